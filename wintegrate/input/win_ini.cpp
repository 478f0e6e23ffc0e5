// SPDX-License-Identifier: MIT
// Extension table reader: the first [Extensions] section of the layer's win.ini.
#include <cstdlib>
#include <cstring>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

namespace {

// The ext of a line without an equals sign. Records are never freed; never written.
char empty_ext[1] = "";

// base followed by suffix in a heap text; the path is formed whole, whatever its length.
char *join_path(const char *base, const char *suffix) {
  std::size_t base_length = std::strlen(base), suffix_length = std::strlen(suffix);
  char *path = static_cast<char *>(input_alloc(base_length + suffix_length + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, base, base_length);
  std::memcpy(path + base_length, suffix, suffix_length + 1);
  return path;
}

// NEMVODIR, even when empty, wins over HOME; only one place is tried.
char *win_ini_path() {
  if (const char *dir = std::getenv("NEMVODIR")) return join_path(dir, "/windows/win.ini");
  if (const char *home = std::getenv("HOME")) return join_path(home, "/nemvo/windows/win.ini");
  return nullptr;
}

}  // namespace

ext_rec *parse_ext(const char *line) {
  if (line == nullptr) return nullptr;
  ext_rec *rec = static_cast<ext_rec *>(input_alloc(sizeof(ext_rec)));
  if (rec == nullptr) return nullptr;
  rec->ext = empty_ext;
  rec->command = nullptr;
  rec->next = nullptr;
  if (const char *equals = std::strchr(line, '=')) {
    char *ext, *command;
    if (!trimmed_copy(line, equals, &ext)) {
      std::free(rec);
      return nullptr;
    }
    if (!trimmed_copy(equals + 1, equals + 1 + std::strlen(equals + 1), &command)) {
      std::free(ext);
      std::free(rec);
      return nullptr;
    }
    if (ext != nullptr)
      for (char *c = ext; *c != '\0'; ++c) *c = ascii_lower(*c);
    rec->ext = ext;
    rec->command = command;
  }
  return rec;
}

int parse_win_ini(ext_rec **list) {
  if (list == nullptr) return 0;
  char *path = win_ini_path();
  if (path == nullptr) return 0;
  FILE *stream = open_regular_file(path);
  std::free(path);
  if (stream == nullptr) return 0;

  char *line;
  do {
    line = read_line(stream);
    if (line == nullptr) {
      std::fclose(stream);
      return 0;
    }
  } while (std::strncmp(line, "[Extensions]", 12) != 0);

  ext_rec **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  // The section ends at the next line with '[' in the first column, untrimmed.
  while ((line = read_line(stream)) != nullptr && line[0] != '[') {
    char *trimmed = removewhitespace(line);
    if (trimmed == nullptr) continue;
    ext_rec *rec = parse_ext(trimmed);
    std::free(trimmed);
    if (rec == nullptr) continue;
    __atomic_store_n(tail, rec, __ATOMIC_RELEASE);
    tail = &rec->next;
  }
  std::fclose(stream);
  return 1;
}
