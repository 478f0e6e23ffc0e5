// SPDX-License-Identifier: MIT
// qx xdg-sync in three steps: the plan (what the database asks to be published), the
// changes (what differs from the data home and the manifest) and their application.
#ifndef BRIDGE_XDG_SYNC_STEPS_H
#define BRIDGE_XDG_SYNC_STEPS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"

extern const char xs_manifest_rel[];  // relative to the data home
extern const char xs_package_rel[];

// Where an icon of the given size goes, relative to the data home.
std::string xs_icon_rel(int size, const std::string &icon);

// What the sync wants on disk.
struct xs_plan {
  std::map<std::string, std::string> files;            // path relative to DATA: content
  std::map<std::string, std::string> defaults;         // MIME type: desktop entry
  std::map<std::string, std::set<std::string>> added;  // system MIME type: our entries
  std::vector<std::string> notices;
};

// Reads the database in a session of its own and makes the plan. A libqx status.
int xs_make_plan(xs_plan *p);

// What a sync changes.
struct xs_changes {
  std::string manifest_path, old_manifest_text;
  xs_manifest old, now;                 // the manifest found, and the one after the sync
  std::vector<std::string> to_write;    // relative to DATA: content differs or missing
  std::vector<std::string> to_remove;   // owned before, not wanted now, still there
  std::set<std::string> to_index;       // areas whose index tool runs
  std::string mimeapps_path, mimeapps;  // the file (links resolved) and its text
  std::string merged;                   // its text with our lines
  std::vector<std::string> default_changes;
};

// Compares the plan with the data home, the manifest and mimeapps.list. False and
// *error (with the path) when one cannot be read.
bool xs_find_changes(const xs_request &request, const xs_plan &want, xs_changes *c, std::string *error);

// Where a sync reports: each change a line, each notice one.
struct xs_report {
  std::vector<std::string> *lines, *notices;
};

// Writes the changes (or, for a dry run, only tells them), runs the index tools and
// writes the manifest. The status of xs_sync.
int xs_apply(const xs_request &request, const xs_plan &want, xs_changes &c, const xs_report &report,
             std::string *error);

#endif
