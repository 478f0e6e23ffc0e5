// SPDX-License-Identifier: MIT
// Texts built for the type database: shell-safe open commands, icon file names, and
// the lookup of a file name by the key that matches only itself.
#include <cstring>

#include "schema/key_kind.h"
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

bool names_file(const std::string &stored, const std::string &name) {
  return stored == schema::literal_key(name) || stored == name;
}

// The escaped key, looked up as text, is found by libqx's exact step, before any
// pattern "*.EXT" that the name itself would meet first.
qx_entry find_file_entry(const record_frame &h, const std::string &name) {
  const std::string key = schema::literal_key(name);
  if (key != name) {
    qx_entry file = qx_get_entry(h.files, 1, key.c_str());
    const char *stored = file != nullptr ? qx_get_attribute(h.files, file, h.fns_filename) : nullptr;
    if (stored != nullptr && key == stored) return file;
  }
  return qx_get_entry(h.files, 1, name.c_str());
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
