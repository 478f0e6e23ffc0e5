// SPDX-License-Identifier: MIT
// Icons as the desktop draws them: a type's icon and mask, read by common/icon_text.h, drawn
// into RGBA pixels in the type's colours, for png_write.h to write.
#ifndef BRIDGE_ICON_RENDER_H
#define BRIDGE_ICON_RENDER_H

#include <string>
#include <vector>

#include "bridge/png_write.h"
#include "common/icon_text.h"
#include "qx/qx.h"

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

#endif
