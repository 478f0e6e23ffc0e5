// SPDX-License-Identifier: MIT
// Texts built for the type database: shell-safe open commands, icon file names, and
// the lookup of a file name by the key that matches only itself.
#include <cstring>

#include "schema/key_kind.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry_internal.h"

namespace registry {

namespace {

// Where the double quote at text[i] that opens a group closes: the next double quote
// outside the marker; npos when there is none, and the quote is then a plain character.
std::string::size_type closing_quote(const std::string &text, std::string::size_type i,
                                     std::string::size_type marker_at,
                                     std::string::size_type marker_size) {
  for (std::string::size_type j = i + 1; j < text.size(); ++j) {
    if (j == marker_at) {
      j += marker_size - 1;
      continue;
    }
    if (text[j] == '"') return j;
  }
  return std::string::npos;
}

}  // namespace

// The desktop hands an open command to a shell, so outside text must not be able to
// start a substitution, a second command or a redirection when a document is opened.
// A Windows command line groups with double quotes ("C:\PROGRAM FILES\X.EXE" is one
// argument): such a group stays a double-quoted group, inside which only "$" and "`"
// still act, so only those get a backslash there; backslashes were doubled already,
// which a shell reads back inside double quotes as outside them.
std::string escape_shell_specials(const std::string &text, std::string::size_type marker_at,
                                  std::string::size_type marker_size) {
  static const char specials[] = "\"'`$;&|<>()*?[]#";
  std::string escaped;
  escaped.reserve(text.size());
  std::string::size_type group_end = std::string::npos;  // the closing quote, inside a group
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == marker_at) {
      escaped += "$FILE";
      i += marker_size - 1;
      continue;
    }
    if (group_end != std::string::npos) {
      if (i == group_end)
        group_end = std::string::npos;
      else if (c == '$' || c == '`')
        escaped += '\\';
      escaped += c;
      continue;
    }
    if (c == '"' && (group_end = closing_quote(text, i, marker_at, marker_size)) != std::string::npos) {
      escaped += c;
      continue;
    }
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
qx_entry find_file_entry(const record_frame &frame, const std::string &name) {
  const std::string key = schema::literal_key(name);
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
// .qxtables folder or onto the folder itself, and no two names may share a file. "/"
// and the escape "%" itself are written %2F and %25; a name ending in "-mask" gets its
// "-" as %2D, so that its icon never is another name's mask; a name made only of "_"
// and then maybe "." or ".." gets one more "_" in front, which takes "", "." and ".."
// to "_", "_." and "_.." and "_" on to "__". Any other name is its own stem, the file
// name runs have always given it. Reversible: undo the "_", then the %XX.
std::string icon_file_stem(const char *item_name) {
  std::string stem;
  for (const char *c = item_name != nullptr ? item_name : ""; *c != '\0'; ++c) {
    if (*c == '/')
      stem += "%2F";
    else if (*c == '%')
      stem += "%25";
    else
      stem += *c;
  }
  const std::string mask = "-mask";
  if (stem.size() >= mask.size() && stem.compare(stem.size() - mask.size(), mask.size(), mask) == 0)
    stem.replace(stem.size() - mask.size(), 1, "%2D");
  const std::string::size_type underscores = stem.find_first_not_of('_');
  const std::string rest = underscores == std::string::npos ? "" : stem.substr(underscores);
  if (rest.empty() || rest == "." || rest == "..") stem.insert(0, "_");
  return stem;
}

}  // namespace registry
