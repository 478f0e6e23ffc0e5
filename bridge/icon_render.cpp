// SPDX-License-Identifier: MIT
// A type's icon drawn into RGBA pixels in its colours.
#include "bridge/icon_render.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bridge/lookup.h"

bool parse_color(const char *text, rgb_color *out) {
  int values[3];
  const char *p = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != ' ' && *p != '\t') return false;
      while (*p == ' ' || *p == '\t') ++p;
    }
    int v = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 3) return false;
      v = v * 10 + (*p - '0');
    }
    if (digits == 0 || v > 255) return false;
    values[i] = v;
  }
  if (*p) return false;
  out->red = static_cast<unsigned char>(values[0]);
  out->green = static_cast<unsigned char>(values[1]);
  out->blue = static_cast<unsigned char>(values[2]);
  return true;
}

void render_icon(const icon_image &img, const icon_image *mask, rgb_color ink, rgb_color paper,
                 rgba_image *out) {
  out->width = img.width;
  out->height = img.rows;
  const size_t count = static_cast<size_t>(img.rows) * static_cast<size_t>(img.width);
  out->pixels.assign(count * 4, 0);
  for (size_t i = 0; i < count; ++i) {
    if (mask && !mask->ink[i]) continue;
    const rgb_color &c = img.ink[i] ? ink : paper;
    unsigned char *p = &out->pixels[4 * i];
    p[0] = c.red;
    p[1] = c.green;
    p[2] = c.blue;
    p[3] = 255;
  }
}

bool is_stock_icon_path(const std::string &path) { return path.compare(0, 14, "/etc/qxtables/") == 0; }

type_icon_outcome load_type_icon(qx_entry type, type_icon *out, std::string *error) {
  const char *icon_value = type_attribute(type, "TYPE_ICON");
  const char *mask_value = type_attribute(type, "TYPE_ICON_MASK");
  if (!icon_value || !*icon_value) return type_icon_none;
  struct source {
    const char *attribute;
    std::string path;
    icon_image *image;
  } sources[2] = {
      {"TYPE_ICON", expand_home(icon_value), &out->icon},
      {"TYPE_ICON_MASK", mask_value && *mask_value ? expand_home(mask_value) : "", &out->mask}};
  for (source &s : sources) {
    if (s.path.empty()) continue;
    struct stat st;
    if (is_stock_icon_path(s.path) && stat(s.path.c_str(), &st) != 0 && errno == ENOENT) {
      *error = s.path + ": stock icon, not installed here";
      return type_icon_stock_missing;
    }
    std::string why;
    if (!load_icon(s.path.c_str(), s.image, &why)) {
      *error = std::string(s.attribute) + " " + s.path + ": " + why;
      return type_icon_broken;
    }
  }
  out->has_mask = !sources[1].path.empty();
  const icon_image &img = out->icon;
  if (img.rows == 0) {
    *error = "TYPE_ICON " + sources[0].path + ": no pixel rows";
    return type_icon_broken;
  }
  if (out->has_mask && (out->mask.width != img.width || out->mask.rows != img.rows)) {
    *error = "TYPE_ICON_MASK " + sources[1].path + " is " + std::to_string(out->mask.width) + " by " +
             std::to_string(out->mask.rows) + " pixels, but TYPE_ICON " + sources[0].path + " is " +
             std::to_string(img.width) + " by " + std::to_string(img.rows);
    return type_icon_broken;
  }
  // Without colours the icon shows as qx icon draws a file: black ink on white paper.
  out->ink = {0, 0, 0};
  out->paper = {255, 255, 255};
  const char *names[2] = {"TYPE_FGCOLOR", "TYPE_BGCOLOR"};
  rgb_color *colors[2] = {&out->ink, &out->paper};
  for (int i = 0; i < 2; ++i) {
    const char *value = type_attribute(type, names[i]);
    if (value && !parse_color(value, colors[i])) {
      *error = std::string(names[i]) + " '" + value + "' is not three numbers from 0 to 255";
      return type_icon_broken;
    }
  }
  return type_icon_drawn;
}

type_icon_outcome render_type_icon(qx_entry type, rgba_image *out, std::string *error) {
  type_icon t;
  type_icon_outcome outcome = load_type_icon(type, &t, error);
  if (outcome == type_icon_drawn) render_icon(t.icon, t.has_mask ? &t.mask : nullptr, t.ink, t.paper, out);
  return outcome;
}
