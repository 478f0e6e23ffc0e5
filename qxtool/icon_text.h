// SPDX-License-Identifier: MIT
// The icon text files a type names, read into bits.
//
// The icon text format: a header line "/* Format_version=1, Width=W, Height=H, Depth=1,
// Valid_bits_per_item=16", a line "*/", then one line per pixel row of 16-bit words
// written 0xHHHH and separated by commas; the leftmost pixel is the word's top bit and
// a set bit is ink. A mask file has the same format; a mask bit of 0 is outside.
#ifndef QX_TOOL_ICON_TEXT_H
#define QX_TOOL_ICON_TEXT_H

#include <string>
#include <vector>

struct icon_image {
  int width = 0;
  int height = 0;  // as the header says; the rows counted are what is shown
  int rows = 0;
  std::vector<unsigned char> ink;  // rows * width, 1 for a set bit
};

// Reads an icon text file; on failure *error says what is wrong (without the path).
bool load_icon(const char *path, icon_image *img, std::string *error);

#endif
