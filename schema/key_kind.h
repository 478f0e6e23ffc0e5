// SPDX-License-Identifier: MIT
// What a "Files" key is, as the lookup reads it: an exact name, a plain "*.EXT"
// pattern (found by the longest dotted suffix of a name), or another glob pattern
// (fnmatch, case folded). libqx files keys by it; the registration, the freedesktop
// bridge and the tests' double ask it rather than judge a key themselves. Header only.
#ifndef SCHEMA_KEY_KIND_H
#define SCHEMA_KEY_KIND_H

#include <string>
#include <string_view>

namespace schema {

enum class key_kind { exact, ext, glob };

// A backslash escapes in a pattern, so "*.EXT" is plain only without one; an empty
// EXT ("*.") is plain too, and matches a name that ends in a dot.
inline key_kind kind_of_file_key(std::string_view key) {
  if (key.size() >= 2 && key[0] == '*' && key[1] == '.' &&
      key.find_first_of("*?[\\", 2) == std::string_view::npos)
    return key_kind::ext;
  return key.find_first_of("*?[") == std::string_view::npos ? key_kind::exact : key_kind::glob;
}

// The EXT of a plain "*.EXT" key, as it stands (not folded); empty for any other key.
inline std::string_view ext_of_file_key(std::string_view key) {
  return kind_of_file_key(key) == key_kind::ext ? key.substr(2) : std::string_view();
}

// The key that stands for every name ending in ".EXT": "*." + EXT. Empty when no plain
// pattern can say it (EXT holds * ? [ or a backslash), so that nothing registers a
// glob in its place.
inline std::string ext_key(std::string_view ext) {
  std::string key = "*.";
  key.append(ext);
  return kind_of_file_key(key) == key_kind::ext ? key : std::string();
}

// name as a "Files" key that matches only itself. A key holding '[' is a glob, and
// "[classic].exe" would capture "c.exe": such a name gets a backslash before every
// '[', ']' and backslash, which fnmatch (and shared-mime-info's readers) read back as
// the one name. Any other name stays as it is ('*' and '?' stand in no Windows name).
inline std::string literal_key(const std::string &name) {
  if (name.find('[') == std::string::npos) return name;
  std::string escaped;
  for (char c : name) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace schema

#endif
