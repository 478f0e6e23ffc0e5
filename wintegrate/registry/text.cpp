// SPDX-License-Identifier: MIT
// Texts built for the type database: shell-safe open commands, icon file names, and
// file names as keys that match only themselves.
#include <cstring>

#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry_internal.h"

namespace registry {

// The desktop hands an open command to a shell, so outside text must not be able to
// start a substitution, a second command or a redirection when a document is opened.
std::string escape_shell_specials(const std::string &text) {
  static const char specials[] = "\"'`$;&|<>()*?[]#";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c != '\0' && std::strchr(specials, c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// libqx takes a key holding '[' for a glob, and "[classic].exe" would capture "c.exe".
// Escaped, fnmatch reads it back as the one name, as shared-mime-info's readers do.
std::string literal_file_name(const std::string &name) {
  if (name.find('[') == std::string::npos) return name;
  std::string escaped;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool names_file(const std::string &stored, const std::string &name) {
  return stored == literal_file_name(name) || stored == name;
}

// The escaped key, looked up as text, is found by libqx's exact step, before any
// pattern "*.EXT" that the name itself would meet first.
qx_entry find_file_entry(const record_frame &frame, const std::string &name) {
  const std::string key = literal_file_name(name);
  if (key != name) {
    qx_entry file = qx_get_entry(frame.files, 1, key.c_str());
    const char *stored =
        file != nullptr ? qx_get_attribute(frame.files, file, frame.fns_filename) : nullptr;
    if (stored != nullptr && key == stored) return file;
  }
  return qx_get_entry(frame.files, 1, name.c_str());
}

std::string lower_ascii(const std::string &text) {
  std::string lowered = text;
  for (char &c : lowered) c = ascii_lower(c);
  return lowered;
}

// An item name comes from the command file: it must not lead the icon out of the
// .qxtables folder or onto the folder itself.
std::string icon_file_stem(const char *item_name) {
  std::string stem = item_name != nullptr ? item_name : "";
  for (char &c : stem)
    if (c == '/') c = '_';
  if (stem.empty() || stem == "." || stem == "..") stem.insert(0, "_");
  return stem;
}

}  // namespace registry
