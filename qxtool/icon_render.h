// SPDX-License-Identifier: MIT
// Icons as the desktop draws them: the icon text files a type names, read into bits,
// and a type's icon and mask drawn into RGBA pixels in the type's colours.
//
// The icon text format: a header line "/* Format_version=1, Width=W, Height=H, Depth=1,
// Valid_bits_per_item=16", a line "*/", then one line per pixel row of 16-bit words
// written 0xHHHH and separated by commas; the leftmost pixel is the word's top bit and
// a set bit is ink. A mask file has the same format; a mask bit of 0 is outside.
#ifndef QX_TOOL_ICON_RENDER_H
#define QX_TOOL_ICON_RENDER_H

#include <string>
#include <vector>

#include "qx/qx.h"

struct icon_image {
  int width = 0;
  int height = 0;  // as the header says; the rows counted are what is shown
  int rows = 0;
  std::vector<unsigned char> ink;  // rows * width, 1 for a set bit
};

// Reads an icon text file; on failure *error says what is wrong (without the path).
bool load_icon(const char *path, icon_image *img, std::string *error);

// Pixels row by row, four bytes each: red, green, blue, alpha (0 transparent).
struct rgba_image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

struct rgb_color {
  unsigned char red = 0, green = 0, blue = 0;
};

// A colour as stored: three decimal numbers from 0 to 255 separated by blanks.
bool parse_color(const char *text, rgb_color *out);

// Ink in ink, no ink in paper, outside the mask (when there is one) transparent. The
// mask must have the icon's width and rows.
void render_icon(const icon_image &img, const icon_image *mask, rgb_color ink, rgb_color paper,
                 rgba_image *out);

// The stock icons the desktop ships; a path there may be missing on this machine.
bool is_stock_icon_path(const std::string &path);

// What render_type_icon found.
enum type_icon_outcome {
  type_icon_drawn,          // *out holds the icon
  type_icon_none,           // the type names no icon
  type_icon_stock_missing,  // a stock icon that is not installed here; *error names it
  type_icon_broken,         // *error says what is wrong (an unreadable icon, a bad colour, ...)
};

// What a type's icon is drawn from.
struct type_icon {
  icon_image icon, mask;
  bool has_mask = false;
  rgb_color ink, paper;
};

// Reads a "Types" entry's icon: TYPE_ICON with TYPE_ICON_MASK ($HOME in both
// expanded; no mask means all inside), the colours TYPE_FGCOLOR and TYPE_BGCOLOR
// (black and white when absent). Needs a libqx session; type must not be null.
type_icon_outcome load_type_icon(qx_entry type, type_icon *out, std::string *error);

// Draws a "Types" entry's icon as the desktop does: ink in TYPE_FGCOLOR, paper in
// TYPE_BGCOLOR, outside the mask transparent; load_type_icon, then render_icon.
type_icon_outcome render_type_icon(qx_entry type, rgba_image *out, std::string *error);

// img as an RGBA PNG in memory; false with libpng's reason when it refuses.
bool encode_png(const rgba_image &img, std::string *png, std::string *error);

// Writes img as an RGBA PNG to path, or to standard output for "-". A file is written
// beside the target and renamed into place, so that a failed write never leaves a
// partial PNG under the requested name.
bool write_png(const char *path, const rgba_image &img, std::string *error);

#endif
