// SPDX-License-Identifier: MIT
// qx xdg-sync in three steps: the plan (what the database asks to be published), the
// changes (what differs from the data home and the manifest) and their application.
#ifndef BRIDGE_XDG_SYNC_STEPS_H
#define BRIDGE_XDG_SYNC_STEPS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/xdg_sync.h"

extern const char xs_manifest_rel[];  // relative to the data home
extern const char xs_package_rel[];

// Where an icon of the given size goes, relative to the data home.
std::string xs_icon_rel(int size, const std::string &icon);
// Where a path the sync owns is: under the config home or the data home.
std::string xs_home_path(const xs_request &request, const std::string &rel);
// The folders of a ':'-separated list variable (XDG_DATA_DIRS, PATH), or of fallback
// when it is unset or empty; relative entries are ignored.
std::vector<std::string> xs_env_dirs(const char *variable, const char *fallback);

// What the sync wants on disk.
struct xs_plan {
  std::map<std::string, std::string> files;            // path relative to DATA: content
  std::map<std::string, std::string> defaults;         // MIME type: desktop entry
  std::map<std::string, std::set<std::string>> added;  // system MIME type: our entries
  std::vector<std::string> notices;
  bool no_menu = false;  // the menu setting the plan was made with
  // What qx xdg-sync --check asks the desktop about: a file name for each Files entry,
  // with the type, MIME type, opener and icon the sync publishes for it.
  struct sample {
    std::string name, type, mime;  // mime: ours, or the system's for an extension it types
    bool system = false;
    std::string desktop, icon;  // empty: none
  };
  std::vector<sample> samples;
};

// Reads the database in a session of its own and makes the plan, with the program items
// in the application menu when menu is set. A libqx status.
int xs_make_plan(bool menu, xs_plan *p);

// What a sync changes.
struct xs_changes {
  std::string manifest_path, old_manifest_text;
  xs_manifest old, now;                 // the manifest found, and the one after the sync
  std::vector<std::string> to_write;    // relative to DATA: content differs or missing
  std::vector<std::string> to_remove;   // owned before, not wanted now, still there
  std::vector<std::string> kept;        // files of the menu the user changed: left as they are
  std::set<std::string> to_index;       // areas whose index tool runs
  std::string mimeapps_path, mimeapps;  // the file (links resolved) and its text
  files::stamp mimeapps_stamp;          // the version of it read
  std::string merged;                   // its text with our lines
  std::vector<std::string> default_changes;
};

// Compares the plan with the data home, the manifest and mimeapps.list. False and
// *error (with the path) when one cannot be read.
bool xs_find_changes(const xs_request &request, const xs_plan &want, xs_changes *c, std::string *error);

// Reads mimeapps.list (links resolved) and merges our lines into it: c->mimeapps_path,
// mimeapps, mimeapps_stamp, merged, now.defaults, now.added and default_changes. Again when
// another program changed the file meanwhile. False and *error when it cannot be read.
bool xs_merge_mimeapps_file(const xs_request &request, const xs_plan &want, xs_changes *c,
                            std::string *error);

#ifdef NEMVO_TEST_SEAM
// Tests: called with the path once the merged mimeapps.list is on disk under its
// temporary name, just before the check that the file is still the one merged, so that
// a test rewrites it there as another program would.
extern void (*xs_test_mimeapps_window)(const std::string &path);
#endif

// Where a sync reports: each change a line, each notice one.
struct xs_report {
  std::vector<std::string> *lines, *notices;
};

// Writes the changes (or, for a dry run, only tells them), runs the index tools and
// writes the manifest. The status of xs_sync.
int xs_apply(const xs_request &request, const xs_plan &want, xs_changes &c, const xs_report &report,
             std::string *error);

#endif
