// SPDX-License-Identifier: MIT
// RGBA pixels and their PNG form.
#ifndef BRIDGE_PNG_WRITE_H
#define BRIDGE_PNG_WRITE_H

#include <string>
#include <vector>

// Pixels row by row, four bytes each: red, green, blue, alpha (0 transparent).
struct rgba_image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// img as an RGBA PNG in memory; false with libpng's reason when it refuses.
bool encode_png(const rgba_image &img, std::string *png, std::string *error);

// Writes img as an RGBA PNG to path, or to standard output for "-". A file is written
// beside the target and renamed into place, so that a failed write never leaves a
// partial PNG under the requested name.
bool write_png(const char *path, const rgba_image &img, std::string *error);

#endif
