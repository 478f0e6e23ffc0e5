// SPDX-License-Identifier: MIT
// qx xdg-sync: the changes, what the plan asks for that the data home, the manifest
// and mimeapps.list do not have yet.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/xdg_sync_menu.h"
#include "bridge/xdg_sync_steps.h"
#include "common/ascii.h"

namespace {

// The index tool's area of a file; "" for files that none indexes.
std::string area_of(const std::string &rel) {
  if (rel.compare(0, 5, "mime/") == 0) return "mime";
  if (rel.compare(0, 13, "applications/") == 0) return "applications";
  if (rel.compare(0, 6, "icons/") == 0) return "icons";
  return "";
}

// A file of the menu whose content is none the sync wrote: a menu editor's (or the
// user's) change, which stays. Only a file the manifest has sums for can tell.
bool changed_by_user(const xs_manifest &old, const std::string &rel, const std::string &content) {
  auto sums = old.sums.find(rel);
  return xs_menu_file(rel) && sums != old.sums.end() && !sums->second.count(xs_content_sum(content));
}

std::string read_or_empty(const std::string &path) {
  std::string text, error;
  return files::read_whole(path, &text, &error) > 0 ? text : "";
}

bool is_ours(const std::string &entry) { return entry.compare(0, 3, "qx-") == 0; }

// The type and its parents, nearest first, as GLib tries them: the subclasses of the
// shared-mime-info of every data folder, text/plain under every text/ type, and
// application/octet-stream under everything.
std::vector<std::string> type_and_parents(const std::string &mime,
                                          const std::vector<std::string> &data_dirs) {
  std::multimap<std::string, std::string> parent_of;
  for (const std::string &dir : data_dirs) {
    const std::string text = read_or_empty(dir + "/mime/subclasses");
    for (size_t i = 0; i < text.size();) {
      size_t nl = text.find('\n', i);
      std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
      i = nl == std::string::npos ? text.size() : nl + 1;
      size_t blank = line.find(' ');
      if (blank != std::string::npos) parent_of.insert({line.substr(0, blank), line.substr(blank + 1)});
    }
  }
  std::vector<std::string> out = {mime};
  for (size_t i = 0; i < out.size(); ++i) {
    auto range = parent_of.equal_range(out[i]);
    for (auto it = range.first; it != range.second; ++it)
      if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  if (mime.compare(0, 5, "text/") == 0 && std::find(out.begin(), out.end(), "text/plain") == out.end())
    out.push_back("text/plain");
  if (mime.compare(0, 6, "inode/") != 0 &&
      std::find(out.begin(), out.end(), "application/octet-stream") == out.end())
    out.push_back("application/octet-stream");
  return out;
}

// The application the desktop gives a system type when the user chose none and ours
// is not there, so that a sync can keep it. GLib tries the type, then each parent: the
// defaults named for it, then the applications listed for it; a desktop entry in the
// user's data home comes before the system's, so ours, listed for the type itself,
// would come before every parent's and every system entry that comes later. Empty
// when the system names a default for the type itself (which comes before ours) or
// nothing else opens it.
std::string system_default(const std::string &mime, const std::string &user_list,
                           const std::string &data) {
  // Desktop-specific lists first, as GLib reads XDG_CURRENT_DESKTOP: lower case, ':'-separated.
  std::string current = std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "";
  std::vector<std::string> lists;
  const std::vector<std::string> data_dirs = xs_env_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  for (size_t i = 0; i <= current.size();) {
    size_t colon = current.find(':', i);
    std::string name =
        ascii_folded(current.substr(i, colon == std::string::npos ? std::string::npos : colon - i));
    i = colon == std::string::npos ? current.size() + 1 : colon + 1;
    if (name.empty()) continue;
    for (const std::string &dir : xs_env_dirs("XDG_CONFIG_DIRS", "/etc/xdg"))
      lists.push_back(dir + "/" + name + "-mimeapps.list");
    for (const std::string &dir : data_dirs)
      lists.push_back(dir + "/applications/" + name + "-mimeapps.list");
  }
  for (const std::string &dir : xs_env_dirs("XDG_CONFIG_DIRS", "/etc/xdg"))
    lists.push_back(dir + "/mimeapps.list");
  for (const std::string &dir : data_dirs) lists.push_back(dir + "/applications/mimeapps.list");
  std::vector<std::string> system_lists;
  for (const std::string &list : lists) system_lists.push_back(read_or_empty(list));
  for (const std::string &text : system_lists)
    if (!xs_listed_entries(text, "Default Applications", mime).empty()) return "";

  std::vector<std::string> app_dirs = {data + "/applications"};
  for (const std::string &dir : data_dirs) app_dirs.push_back(dir + "/applications");
  std::vector<std::string> caches;
  for (const std::string &dir : app_dirs) caches.push_back(read_or_empty(dir + "/mimeinfo.cache"));
  for (const std::string &type : type_and_parents(mime, data_dirs)) {
    std::vector<std::string> candidates;
    auto add = [&candidates](const std::vector<std::string> &more) {
      candidates.insert(candidates.end(), more.begin(), more.end());
    };
    if (type != mime) add(xs_listed_entries(user_list, "Default Applications", type));  // the user's own
    for (const std::string &text : system_lists)
      add(xs_listed_entries(text, "Default Applications", type));
    add(xs_listed_entries(user_list, "Added Associations", type));
    for (const std::string &text : caches) add(xs_listed_entries(text, "MIME Cache", type));
    const std::vector<std::string> removed = xs_listed_entries(user_list, "Removed Associations", type);
    for (const std::string &entry : candidates) {
      if (is_ours(entry) || std::find(removed.begin(), removed.end(), entry) != removed.end()) continue;
      for (const std::string &dir : app_dirs) {
        struct stat st;
        if (stat((dir + "/" + entry).c_str(), &st) == 0) return entry;
      }
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> xs_env_dirs(const char *variable, const char *fallback) {
  const char *v = std::getenv(variable);
  std::string list = v && *v ? v : fallback;
  std::vector<std::string> out;
  for (size_t i = 0; i <= list.size();) {
    size_t colon = list.find(':', i);
    std::string dir = list.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    i = colon == std::string::npos ? list.size() + 1 : colon + 1;
    if (!dir.empty() && dir[0] == '/') out.push_back(dir);
  }
  return out;
}

bool xs_merge_mimeapps_file(const xs_request &request, const xs_plan &want, xs_changes *c,
                            std::string *error) {
  // Resolved each time: a link changed meanwhile is followed as the other program left it.
  c->mimeapps_path = files::resolve_link(request.config + "/mimeapps.list");
  if (files::read_whole(c->mimeapps_path, &c->mimeapps, error, &c->mimeapps_stamp) < 0) return false;
  c->now.defaults.clear();
  c->now.added.clear();
  c->default_changes.clear();
  // Where ours is offered for a system type, the desktop's default stays what it was.
  std::map<std::string, std::string> defaults = want.defaults;
  for (const auto &a : want.added) {
    // The user's own line for it stands, and must not pass for ours by naming the same.
    bool users = false;
    for (const std::string &value : xs_listed_entries(c->mimeapps, "Default Applications", a.first))
      users = users || !c->old.defaults.count({a.first, value});
    if (users) continue;
    const std::string kept = system_default(a.first, c->mimeapps, request.data);
    if (!kept.empty()) defaults.insert({a.first, kept});
  }
  // A line that names an opener of ours no longer published goes, whoever wrote it (a
  // file manager's "set as default", --default): it could only point at nothing.
  xs_line_set owned = c->old.defaults, owned_added = c->old.added;
  for (const auto &e : xs_section_entries(c->mimeapps, "Default Applications"))
    if (is_ours(e.second) && !want.files.count("applications/" + e.second)) owned.insert(e);
  for (const auto &e : xs_section_entries(c->mimeapps, "Added Associations"))
    if (is_ours(e.second) && !want.files.count("applications/" + e.second)) owned_added.insert(e);
  // Asked outright: ours replaces whatever the line names, and the line is the user's.
  for (const std::string &mime : request.make_default) {
    std::string ours;
    auto added = want.added.find(mime);
    if (added != want.added.end() && !added->second.empty()) ours = *added->second.begin();
    auto own = want.defaults.find(mime);
    if (own != want.defaults.end() && is_ours(own->second)) ours = own->second;
    if (ours.empty()) {
      *error = "no opener of ours is offered for " + mime + "; nothing changed";
      return false;
    }
    defaults[mime] = ours;
    for (const std::string &value : xs_listed_entries(c->mimeapps, "Default Applications", mime))
      owned.insert({mime, value});
  }
  c->merged = xs_merge_added(
      xs_merge_mimeapps(c->mimeapps, defaults, owned, &c->now.defaults, &c->default_changes), want.added,
      owned_added, &c->now.added, &c->default_changes);
  for (const std::string &mime : request.make_default) c->now.defaults.erase({mime, defaults[mime]});
  // A file that ends without a line end keeps that form, through a sync and --off alike:
  // our lines go before its end, and the line end the merge gave its last line goes again.
  if (!c->mimeapps.empty() && c->mimeapps.back() != '\n' && c->merged != c->mimeapps &&
      !c->merged.empty() && c->merged.back() == '\n')
    c->merged.pop_back();
  return true;
}

std::string xs_home_path(const xs_request &request, const std::string &rel) {
  return (xs_in_config_home(rel) ? request.config : request.data) + "/" + rel;
}

bool xs_find_changes(const xs_request &request, const xs_plan &want, xs_changes *c, std::string *error) {
  const std::string &data = request.data;
  std::string text;
  c->manifest_path = data + "/" + xs_manifest_rel;
  if (files::read_whole(c->manifest_path, &text, error) < 0) return false;
  c->old_manifest_text = text;
  c->old = xs_parse_manifest(text);

  // What changes: files to write (content differs), files to remove (owned before,
  // not wanted now), and the mimeapps.list text.
  std::set<std::string> changed_areas;
  for (const auto &f : want.files) {
    int got = files::read_whole(xs_home_path(request, f.first), &text, error);
    if (got < 0) return false;
    if (got > 0 && text != f.second && changed_by_user(c->old, f.first, text)) {
      c->kept.push_back(f.first);
    } else if (got == 0 || text != f.second) {
      c->to_write.push_back(f.first);
      changed_areas.insert(area_of(f.first));
    }
  }
  for (const std::string &rel : c->old.files) {
    if (want.files.count(rel)) continue;
    struct stat st;
    const std::string path = xs_home_path(request, rel);
    if (lstat(path.c_str(), &st) != 0) continue;
    if (xs_menu_file(rel)) {
      if (files::read_whole(path, &text, error) < 0) return false;
      if (changed_by_user(c->old, rel, text)) {
        c->kept.push_back(rel);
        continue;
      }
    }
    c->to_remove.push_back(rel);
    changed_areas.insert(area_of(rel));
  }
  if (!xs_merge_mimeapps_file(request, want, c, error)) return false;

  for (const auto &f : want.files) {
    c->now.files.insert(f.first);
    if (xs_menu_file(f.first)) c->now.sums[f.first] = {xs_content_sum(f.second)};
  }
  // The user's changes stay recognised as theirs for as long as they are there.
  for (const std::string &rel : c->kept) {
    c->now.files.insert(rel);
    c->now.sums[rel] = c->old.sums.at(rel);
  }
  c->now.no_menu = want.no_menu;
  changed_areas.erase("");
  c->to_index = changed_areas;
  c->to_index.insert(c->old.stale.begin(), c->old.stale.end());
  return true;
}
