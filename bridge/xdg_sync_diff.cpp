// SPDX-License-Identifier: MIT
// qx xdg-sync: the changes, what the plan asks for that the data home, the manifest
// and mimeapps.list do not have yet.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/xdg_sync_steps.h"

namespace {

std::string area_of(const std::string &rel) {
  if (rel.compare(0, 5, "mime/") == 0) return "mime";
  if (rel.compare(0, 13, "applications/") == 0) return "applications";
  return "icons";
}

}  // namespace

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
    int got = files::read_whole(data + "/" + f.first, &text, error);
    if (got < 0) return false;
    if (got == 0 || text != f.second) {
      c->to_write.push_back(f.first);
      changed_areas.insert(area_of(f.first));
    }
  }
  for (const std::string &rel : c->old.files) {
    if (want.files.count(rel)) continue;
    struct stat st;
    if (lstat((data + "/" + rel).c_str(), &st) != 0) continue;
    c->to_remove.push_back(rel);
    changed_areas.insert(area_of(rel));
  }
  c->mimeapps_path = files::resolve_link(config + "/mimeapps.list");
  if (files::read_whole(c->mimeapps_path, &c->mimeapps, error) < 0) return false;

  for (const auto &f : want.files) c->now.files.insert(f.first);
  c->merged = xs_merge_added(xs_merge_mimeapps(c->mimeapps, want.defaults, c->old.defaults,
                                               &c->now.defaults, &c->default_changes),
                             want.added, c->old.added, &c->now.added, &c->default_changes);

  c->to_index = changed_areas;
  c->to_index.insert(c->old.stale.begin(), c->old.stale.end());
  return true;
}
