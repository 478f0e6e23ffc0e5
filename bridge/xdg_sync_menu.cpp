// SPDX-License-Identifier: MIT
// qx xdg-sync: the texts of the application menu, the launchers of the program items,
// the merged menu file and the .directory file of the submenu.
#include "bridge/xdg_sync_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/ascii.h"

const char xs_menu_rel[] = "menus/applications-merged/qx-nemvo.menu";
const char xs_directory_rel[] = "desktop-directories/qx-nemvo.directory";
const char xs_menu_category[] = "X-Nemvo";

namespace {

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool xs_in_config_home(const std::string &rel) { return starts_with(rel, "menus/"); }

bool xs_menu_file(const std::string &rel) {
  return rel == xs_menu_rel || rel == xs_directory_rel || starts_with(rel, "applications/qx-item_");
}

std::string xs_item_desktop_name(const std::string &safe) { return "qx-item_" + safe + ".desktop"; }
std::string xs_app_icon_name(const std::string &safe) { return "qx-" + safe; }

std::string xs_app_icon_rel(int size, const std::string &icon) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + icon + ".png";
}

bool xs_exact_name(const std::string &filename) {
  // As the lookup (and so the globs) class keys: a backslash escapes in a pattern, so
  // "*.EXT" is plain only without one.
  if (filename.size() >= 2 && filename[0] == '*' && filename[1] == '.' &&
      filename.find_first_of("*?[\\", 2) == std::string::npos)
    return false;
  return filename.find_first_of("*?[") == std::string::npos;
}

std::vector<const xs_file_rec *> xs_program_items(const std::vector<xs_file_rec> &files,
                                                  const std::map<std::string, xs_type_rec> &types) {
  // The lookup finds the newest of names that fold alike, so only that one is an item
  // a user can still reach.
  std::map<std::string, const xs_file_rec *> winner;
  for (const xs_file_rec &f : files) {
    if (f.filename.empty() || !xs_exact_name(f.filename)) continue;
    const xs_file_rec *&w = winner[ascii_folded(f.filename)];
    if (!w || f.id > w->id) w = &f;
  }
  // Program items name their types NAME-prog or NAME-file; another writer's exact names
  // are not ours to put in a menu.
  auto item_type = [](const std::string &t) {
    return t.size() > 5 &&
           (t.compare(t.size() - 5, 5, "-prog") == 0 || t.compare(t.size() - 5, 5, "-file") == 0);
  };
  std::vector<const xs_file_rec *> out;
  for (const auto &kv : winner)
    if (item_type(kv.second->type) && types.count(kv.second->type)) out.push_back(kv.second);
  std::sort(out.begin(), out.end(),
            [](const xs_file_rec *a, const xs_file_rec *b) { return a->id < b->id; });
  return out;
}

std::map<long long, std::string> xs_assign_item_names(
    const std::vector<std::pair<long long, std::string>> &items) {
  std::vector<std::pair<long long, std::string>> by_age = items;
  std::sort(by_age.begin(), by_age.end());
  std::set<std::string> natural, taken;
  for (const auto &i : by_age) natural.insert(xs_safe_name(i.second));
  std::map<long long, std::string> out;
  for (const auto &i : by_age) {
    std::string base = xs_safe_name(i.second), name = base;
    if (base.empty()) base = name = "item";
    for (int n = 2; taken.count(name) || (name != base && natural.count(name)); ++n)
      name = base + "-" + std::to_string(n);
    taken.insert(name);
    out[i.first] = name;
  }
  return out;
}

std::string xs_item_exec(const std::string &type_exec, const std::string &filename) {
  // Plain words only, as the type's launcher, so that the simplest Exec parsers agree.
  if (xs_plain_word(filename, false)) return type_exec + " --item=" + filename;
  static const char hex[] = "0123456789abcdef";
  std::string out = type_exec + " --item-hex=";
  for (unsigned char c : filename) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string xs_item_entry(const xs_menu_item &item) {
  const std::string what = item.document
                               ? "Windows document " + item.filename + ", opened by the Nemvo layer"
                               : "Windows program " + item.filename + ", run by the Nemvo layer";
  std::string out = "[Desktop Entry]\nType=Application\nName=" + xs_desktop_value(item.name) +
                    "\nComment=" + xs_desktop_value(what) + "\n";
  if (!item.icon.empty()) out += "Icon=" + item.icon + "\n";
  if (!item.try_exec.empty()) out += "TryExec=" + xs_desktop_value(item.try_exec) + "\n";
  out += "Exec=" + item.exec + "\nCategories=" + std::string(xs_menu_category) +
         ";\nStartupNotify=true\nTerminal=false\n";
  return out;
}

std::string xs_menu_xml(const std::vector<std::string> &desktop_ids) {
  std::string out =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
      "<!-- Written by qx xdg-sync from the type database; the next sync replaces it. -->\n"
      "<Menu>\n"
      "  <Name>Applications</Name>\n"
      "  <Menu>\n"
      "    <Name>Nemvo</Name>\n"
      "    <Directory>qx-nemvo.directory</Directory>\n"
      "    <Include>\n";
  // Our ids are plain ([a-z0-9._+-]), nothing to escape.
  for (const std::string &id : desktop_ids) out += "      <Filename>" + id + "</Filename>\n";
  out +=
      "    </Include>\n"
      "  </Menu>\n"
      "</Menu>\n";
  return out;
}

std::string xs_directory_entry() {
  return "[Desktop Entry]\n"
         "Type=Directory\n"
         "Name=Windows Programs (Nemvo)\n"
         "Comment=Programs installed under the Nemvo layer\n"
         "Icon=applications-other\n";
}

std::string xs_content_sum(const std::string &content) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
  for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}
