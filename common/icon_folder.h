// SPDX-License-Identifier: MIT
// Where a run puts the icons it converts and qx remove takes them from: one folder of the
// user's home, beside the default database. Registrations store the path as
// "$HOME/.qxtables/NAME".
#ifndef NEMVO_ICON_FOLDER_H
#define NEMVO_ICON_FOLDER_H

#include <string>

// The folder's name within $HOME.
inline constexpr char icon_folder_in_home[] = ".qxtables";

// HOME/.qxtables, or "" when HOME is unset or empty.
inline std::string icon_folder_of(const char *home) {
  return home && *home ? std::string(home) + "/" + icon_folder_in_home : std::string();
}

#endif
