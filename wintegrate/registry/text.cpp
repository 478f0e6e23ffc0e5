// Texts built for the type database: shell-safe open commands and icon file names.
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
