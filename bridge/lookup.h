// SPDX-License-Identifier: MIT
// The desktop's view of a file: which "Files" entry its name finds and which "Types"
// entry that refers to, through the lookups of qx.h. Needs a libqx session (qx_begin).
#ifndef BRIDGE_LOOKUP_H
#define BRIDGE_LOOKUP_H

#include <string>

#include "qx/qx.h"

struct file_type {
  qx_entry file = nullptr;          // the "Files" entry found, null when none
  const char *pattern = nullptr;    // its FNS_FILENAME: the name or pattern that matched
  const char *type_name = nullptr;  // its FNS_TYPE, null when it has none
  qx_entry type = nullptr;          // the "Types" entry of that name, null when none
};

// The last component of a path: what the "Files" entries name. Empty for "dir/".
std::string file_base_name(const char *path);

// Looks up the base name of path in "Files" as the desktop does (exact, ASCII case
// folded, longest "*.EXT", other globs; newest first) and the type its entry names.
// Fills *out as far as it gets; returns true when a "Files" entry with FNS_TYPE was
// found (whether or not that type exists).
bool find_file_type(const char *path, file_type *out);

// A type's attribute by name, or null when it lacks it (or type is null).
const char *type_attribute(qx_entry type, const char *name);

// A stored path with a leading "$HOME" (alone or before "/") replaced by $HOME; other
// paths, and all paths when HOME is unset, as they are.
std::string expand_home(const std::string &path);

#endif
