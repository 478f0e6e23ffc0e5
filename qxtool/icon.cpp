// SPDX-License-Identifier: MIT
// qx icon: draws an icon text file, or a type's icon as the desktop draws it, in the
// terminal or as a PNG.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/icon_render.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/tool.h"

namespace {

const char usage_text[] =
    "usage: qx icon PATH [--mask MASKPATH] [--png OUT.png]\n"
    "       qx [--db PATH] icon --type TYPE [--png OUT.png] [--color=WHEN]\n"
    "\n"
    "Draws an icon text file (a set bit is ink; outside the mask left out), or the icon\n"
    "of a type as the desktop draws it: ink in TYPE_FGCOLOR, paper in TYPE_BGCOLOR,\n"
    "outside the mask transparent. A type's icon shows in its colours (24-bit) with\n"
    "--color=always, and with --color=auto (the default) in a terminal that takes them\n"
    "(COLORTERM truecolor or 24bit, NO_COLOR unset or empty).\n"
    "   --png OUT     write a PNG instead; - for standard output\n"
    "   --color=WHEN  auto, always or never\n";

// Ink that shows: inside the mask, when there is one. Rows past the end are empty.
int shown(const icon_image &img, const icon_image *mask, int x, int y) {
  if (y >= img.rows) return 0;
  size_t i = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
  return (img.ink[i] && (!mask || mask->ink[i])) ? 1 : 0;
}

// One character cell per two pixel rows: the upper pixel is the top half of the cell.
bool show_in_terminal(const icon_image &img, const icon_image *mask) {
  static const char *const cells[4] = {" ", "\u2584", "\u2580", "\u2588"};  // none, lower, upper, both
  std::string out;
  for (int y = 0; y < img.rows; y += 2) {
    for (int x = 0; x < img.width; ++x)
      out += cells[shown(img, mask, x, y) * 2 + shown(img, mask, x, y + 1)];
    out += '\n';
  }
  return write_out(out);
}

int file_error(const char *path, const std::string &what);

// A type's icon in 24-bit colour: one cell per two pixel rows, the upper pixel in the
// foreground of an upper half block, the lower one in its background; outside blank.
bool show_in_color(const rgba_image &img) {
  auto inside = [&](int x, int y) {
    return y < img.height && img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 3] != 0;
  };
  auto color = [&](int x, int y) {
    const unsigned char *p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
    return std::to_string(p[0]) + ";" + std::to_string(p[1]) + ";" + std::to_string(p[2]);
  };
  std::string out;
  for (int y = 0; y < img.height; y += 2) {
    for (int x = 0; x < img.width; ++x) {
      bool up = inside(x, y), low = inside(x, y + 1);
      if (up && low)
        out += "\x1b[38;2;" + color(x, y) + ";48;2;" + color(x, y + 1) + "m\u2580";
      else if (up)
        out += "\x1b[0;38;2;" + color(x, y) + "m\u2580";
      else if (low)
        out += "\x1b[0;38;2;" + color(x, y + 1) + "m\u2584";
      else
        out += "\x1b[0m ";
    }
    out += "\x1b[0m\n";
  }
  return write_out(out);
}

bool terminal_takes_24_bit_color() {
  const char *colorterm = std::getenv("COLORTERM");
  return colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

int show_type_icon(const char *type_name, const char *png_path, const char *color_when) {
  bool color = false;
  std::string error;
  if (!color_wanted(color_when, &color, &error)) return usage_error("icon", usage_text, error);
  // auto asks the terminal too: the icon is drawn in 24-bit colour or not at all.
  if (color && (!color_when || std::strcmp(color_when, "auto") == 0))
    color = terminal_takes_24_bit_color();
  if (!begin_session("icon")) return status_trouble;
  qx_namespace types = qx_get_namespace_id("Types");
  qx_entry type = types ? qx_get_entry(types, 1, type_name) : nullptr;
  type_icon t;
  type_icon_outcome outcome = type ? load_type_icon(type, &t, &error) : type_icon_broken;
  qx_end();
  const std::string name = escaped(type_name);
  if (!type) return fail_with("icon", "no type " + name + " in the database");
  if (outcome == type_icon_none) return fail_with("icon", name + ": the type has no icon");
  if (outcome != type_icon_drawn) return fail_with("icon", name + ": " + escaped(error));
  const icon_image *mask = t.has_mask ? &t.mask : nullptr;
  if (!png_path && !color) {
    show_in_terminal(t.icon, mask);
    return finish_output("icon", 0);
  }
  rgba_image img;
  render_icon(t.icon, mask, t.ink, t.paper, &img);
  if (!png_path) {
    show_in_color(img);
    return finish_output("icon", 0);
  }
  if (!write_png(png_path, img, &error))
    return std::strcmp(png_path, "-") == 0 ? finish_output("icon", status_trouble)
                                           : file_error(png_path, error);
  return finish_output("icon", 0);
}

int file_error(const char *path, const std::string &what) {
  std::fprintf(stderr, "qx icon: %s: %s\n", path, what.c_str());
  return status_trouble;
}

}  // namespace

int cmd_icon(int argc, char **argv) {
  const char *png_path = nullptr, *mask_path = nullptr, *type_name = nullptr, *color_when = nullptr;
  const tool_option options[] = {{"--png", &png_path, nullptr},
                                 {"--mask", &mask_path, nullptr},
                                 {"--type", &type_name, nullptr},
                                 {"--color", &color_when, nullptr}};
  std::vector<const char *> operands;
  int status = parse_options("icon", usage_text, argc, argv, options, 4, &operands);
  if (status != options_go_on) return status;
  if (type_name) {
    if (!operands.empty()) return usage_error("icon", usage_text, "--type takes no icon file");
    if (mask_path)
      return usage_error("icon", usage_text, "--type takes no --mask: the type names its mask");
    return show_type_icon(type_name, png_path, color_when);
  }
  bool color = false;
  std::string error;
  if (!color_wanted(color_when, &color, &error)) return usage_error("icon", usage_text, error);
  if (operands.empty()) return usage_error("icon", usage_text, "no icon file given");
  if (operands.size() > 1) return usage_error("icon", usage_text, "more than one icon file given");
  const char *path = operands[0];

  icon_image img, mask;
  if (!load_icon(path, &img, &error)) return file_error(path, error);
  if (mask_path) {
    if (!load_icon(mask_path, &mask, &error)) return file_error(mask_path, error);
    if (mask.width != img.width || mask.rows != img.rows)
      return file_error(mask_path, "mask is " + std::to_string(mask.width) + " by " +
                                       std::to_string(mask.rows) + " pixels, but the icon " + path +
                                       " is " + std::to_string(img.width) + " by " +
                                       std::to_string(img.rows));
  }
  const icon_image *m = mask_path ? &mask : nullptr;
  if (png_path) {
    if (img.rows == 0) return file_error(path, "no pixel rows, nothing to write as a PNG");
    rgba_image pixels;
    render_icon(img, m, rgb_color{0, 0, 0}, rgb_color{255, 255, 255}, &pixels);
    if (!write_png(png_path, pixels, &error))
      return std::strcmp(png_path, "-") == 0 ? finish_output("icon", status_trouble)
                                             : file_error(png_path, error);
    return finish_output("icon", 0);
  }
  show_in_terminal(img, m);
  return finish_output("icon", 0);
}
