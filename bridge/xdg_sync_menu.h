// SPDX-License-Identifier: MIT
// qx xdg-sync: the program items in the desktop's application menu. Every item the
// registration wrote (a "Files" entry of an exact name) gets a visible launcher that
// runs it as its type opens it; the launchers sit together in a submenu of the layer's
// programs, made by a menu file merged into the user's applications menu and a
// .directory file that names it. The text builders are pure.
#ifndef BRIDGE_XDG_SYNC_MENU_H
#define BRIDGE_XDG_SYNC_MENU_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"

// The menu file, relative to the config home; every other path is relative to the data home.
extern const char xs_menu_rel[];       // menus/applications-merged/qx-nemvo.menu
extern const char xs_directory_rel[];  // desktop-directories/qx-nemvo.directory
extern const char xs_menu_category[];  // the Categories value of the launchers

// Whether a path the sync owns belongs to the config home rather than the data home.
bool xs_in_config_home(const std::string &rel);
// Whether it is a file of the menu, which a menu editor may change in place: such a
// change is the user's and is kept.
bool xs_menu_file(const std::string &rel);

std::string xs_item_desktop_name(const std::string &safe);  // qx-item_SAFE.desktop
std::string xs_app_icon_name(const std::string &safe);      // qx-SAFE (the type's safe name)
std::string xs_app_icon_rel(int size, const std::string &icon);

// Whether a "Files" name is exact, as the lookup classes keys: neither "*.EXT" nor
// another pattern. Program items register exact names; associations register patterns.
bool xs_exact_name(const std::string &filename);

// The program items: the exact names that win their key (folded, the newest entry),
// whose type is in types and named as the registration names an item's type (NAME-prog,
// NAME-file). In entry order.
std::vector<const xs_file_rec *> xs_program_items(const std::vector<xs_file_rec> &files,
                                                  const std::map<std::string, xs_type_rec> &types);

// Safe launcher names for items (entry id, item name): the item name made safe as a
// type name is, the oldest item keeping a name that several share, the others "-2",
// "-3", ... in entry order. Keyed by entry id.
std::map<long long, std::string> xs_assign_item_names(
    const std::vector<std::pair<long long, std::string>> &items);

// The Exec value of an item's launcher: the launcher of its type (xs_launcher_exec,
// without a file) that starts the item by its registered file name:
//   QX [--db=DB] open --notify --type=TYPE --item=NAME   (--item-hex=HEX for other names)
std::string xs_item_exec(const std::string &type_exec, const std::string &filename);

struct xs_menu_item {
  std::string name;      // Name=, any bytes
  std::string filename;  // the item's file name, for the comment
  bool document = false;
  std::string icon;      // icon name; empty: none
  std::string exec;      // from xs_item_exec
  std::string try_exec;  // the program it runs, as TryExec
};
std::string xs_item_entry(const xs_menu_item &item);

// The menu file: the submenu of the layer's programs, holding the launchers given.
std::string xs_menu_xml(const std::vector<std::string> &desktop_ids);
std::string xs_directory_entry();

// A string value of a desktop file (the text made valid UTF-8, escaped), and one
// argument of an Exec value, quoted as the Desktop Entry rules want.
std::string xs_desktop_value(const std::string &text);
std::string xs_exec_arg(const std::string &arg);

// A sum of a file's content, as the manifest records what the sync wrote.
std::string xs_content_sum(const std::string &content);

#endif
