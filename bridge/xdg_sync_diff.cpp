// SPDX-License-Identifier: MIT
// qx xdg-sync: the changes, what the plan asks for that the data home, the manifest
// and mimeapps.list do not have yet.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/xdg_sync_menu.h"
#include "bridge/xdg_sync_steps.h"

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

}  // namespace

std::string xs_home_path(const xs_request &request, const std::string &rel) {
  return (xs_in_config_home(rel) ? request.config : request.data) + "/" + rel;
}

bool xs_find_changes(const xs_request &request, const xs_plan &want, xs_changes *c, std::string *error) {
  const std::string &data = request.data, &config = request.config;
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
  c->mimeapps_path = files::resolve_link(config + "/mimeapps.list");
  if (files::read_whole(c->mimeapps_path, &c->mimeapps, error) < 0) return false;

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
  c->merged = xs_merge_added(xs_merge_mimeapps(c->mimeapps, want.defaults, c->old.defaults,
                                               &c->now.defaults, &c->default_changes),
                             want.added, c->old.added, &c->now.added, &c->default_changes);

  changed_areas.erase("");
  c->to_index = changed_areas;
  c->to_index.insert(c->old.stale.begin(), c->old.stale.end());
  return true;
}
