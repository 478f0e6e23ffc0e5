// SPDX-License-Identifier: MIT
// Small texts that several tests build their inputs from.
#ifndef TESTS_SUPPORT_FIXTURES_H
#define TESTS_SUPPORT_FIXTURES_H

#include <string>

namespace test_support {

// The two header lines of an icon text file.
inline std::string icon_header(int width, int height) {
  return "/* Format_version=1, Width=" + std::to_string(width) + ", Height=" + std::to_string(height) +
         ", Depth=1, Valid_bits_per_item=16\n*/\n";
}

// A two-colour XPM of 32 by 2 pixels that the converter accepts.
inline const char *const two_row_xpm =
    "/* XPM */\n"
    "static char *icon[] = {\n"
    "\"32 2 2 1\",\n"
    "\"X c None\",\n"
    "\". c #000000\",\n"
    "\"XXXXXXXXXXXXXXXX................\",\n"
    "\"................XXXXXXXXXXXXXXXX\"\n"
    "};\n";

}  // namespace test_support

#endif
