// SPDX-License-Identifier: MIT
// qx xdg-sync: the pieces it shares with qx open and qx icon --type.
#include "bridge/icon_render.h"
#include "bridge/open_command.h"
#include "bridge/xdg_sync.h"
#include "qx/qx.h"
#include "schema/names.h"

bool xs_split_open(const std::string &command, std::vector<xs_word> *words, std::string *error) {
  // Split as qx open splits, with a file that no stored text can hold (a value never
  // has a NUL), so that where the file lands is where the NULs are.
  const std::string marker(1, '\0');
  std::vector<std::string> split;
  words->clear();
  if (!split_open_command(command, marker, &split, error)) return false;
  for (const std::string &w : split) {
    xs_word word;
    for (char c : w) {
      if (c == '\0')
        word.file_at.push_back(word.text.size());
      else
        word.text += c;
    }
    words->push_back(word);
  }
  return true;
}

xs_icon_kind xs_draw_type_icon(const xs_type_rec &type, rgba_image *image, std::string *error) {
  const std::string *icon = type.get(schema::type_icon);
  if (icon && is_stock_icon_path(*icon)) return XS_ICON_STOCK;
  qx_namespace types = qx_get_namespace_id(schema::types);
  qx_entry entry = types ? qx_get_entry(types, 1, type.name.c_str()) : nullptr;
  if (!entry) {
    *error = "the type is gone from the database";
    return XS_ICON_FAILED;
  }
  switch (render_type_icon(entry, image, error)) {
    case type_icon_drawn:
      return XS_ICON_DRAWN;
    case type_icon_none:
      return XS_ICON_NONE;
    case type_icon_stock_missing:
      return XS_ICON_STOCK;
    case type_icon_broken:
      break;
  }
  return XS_ICON_FAILED;
}
