// SPDX-License-Identifier: MIT
// Command file reader: one item_rec per AddItem line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

namespace {

const int field_count = 11;

// The text of every field the line has no piece for. Records are never freed, so one
// shared text serves them all; it is never written.
char empty_field[1] = "";

// Characters 2 to 8 read "AddItem" in any case. The terminator matches no letter, so a
// short line stops the comparison by itself.
bool is_add_item(const char *line) {
  static const char word[] = "additem";
  for (int i = 0; i < 7; ++i)
    if (line[i] == '\0' || ascii_lower(line[i + 1]) != word[i]) return false;
  return true;
}

char *copy_text(const char *text) {
  std::size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(input_alloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

item_rec *parse_add_item(char *line) {
  if (line == nullptr) return nullptr;
  item_rec *rec = static_cast<item_rec *>(input_alloc(sizeof(item_rec)));
  if (rec == nullptr) return nullptr;
  char **fields[field_count] = {&rec->cmd_line,    &rec->item_name,   &rec->icon_xpm, &rec->mask_xpm,
                                &rec->temp_file_5, &rec->temp_file_6, &rec->spare_7,  &rec->spare_8,
                                &rec->spare_9,     &rec->spare_10,    &rec->spare_11};
  for (char **field : fields) *field = empty_field;
  rec->registered = 0;
  rec->next = nullptr;

  // The fields begin at character 10, after "[AddItem(".
  char *cursor = line;
  for (int i = 0; i < 9 && *cursor != '\0'; ++i) ++cursor;
  if (cursor - line < 9) return rec;

  for (int k = 0; k < field_count; ++k) {
    while (*cursor == ',') ++cursor;
    if (*cursor == '\0') break;
    char *piece = cursor;
    while (*cursor != '\0' && *cursor != ',') ++cursor;
    if (*cursor == ',') *cursor++ = '\0';
    char *copy = copy_text(piece);
    if (copy == nullptr) {
      for (int j = 0; j < k; ++j) std::free(*fields[j]);
      std::free(rec);
      return nullptr;
    }
    *fields[k] = copy;
  }
  return rec;
}

namespace {

std::string refusal;

// The file names what the run deletes, so it must be one that no other user wrote: the
// caller's own, and writable by no one else.
bool is_callers(FILE *stream) {
  struct stat st;
  if (fstat(fileno(stream), &st) != 0) return false;
  if (st.st_uid != geteuid()) {
    refusal = "is owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid());
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    refusal = std::string("can be written by group or others (mode ") + mode + ")";
    return false;
  }
  return true;
}

}  // namespace

const char *command_file_refusal(void) { return refusal.c_str(); }

int parse_command_file(const char *path, item_rec **list) {
  refusal.clear();
  if (path == nullptr || list == nullptr) {
    errno = EINVAL;
    return 0;
  }
  FILE *stream = open_regular_file(path);
  if (stream == nullptr) return 0;
  if (!is_callers(stream)) {
    std::fclose(stream);
    errno = EPERM;
    return 0;
  }
  item_rec **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  char *line;
  while ((line = read_line(stream)) != nullptr) {
    if (!is_add_item(line)) continue;
    item_rec *rec = parse_add_item(line);
    if (rec == nullptr) continue;
    // The signal handler walks the list at any moment: the record must be complete in
    // memory before the one store that makes it reachable.
    __atomic_store_n(tail, rec, __ATOMIC_RELEASE);
    tail = &rec->next;
  }
  // A read error is no end of the file: the items after it would be lost with the file.
  int failed = std::ferror(stream);
  int cause = errno;
  std::fclose(stream);
  if (failed) {
    errno = cause ? cause : EIO;
    return 0;
  }
  return 1;
}

const char *read_command_file(const char *path, item_rec **list, int *refused) {
  static std::string why;
  *refused = 0;
  errno = 0;
  if (parse_command_file(path, list)) return "";
  int cause = errno;
  if (!refusal.empty()) {
    *refused = 1;
    why = std::string("command file ") + path + " " + refusal + "; nothing done";
    return why.c_str();
  }
  // Nothing there, or nothing a command file can be (a FIFO, a folder): the run goes on
  // with the extensions alone, as it always has.
  if (cause == ENOENT || cause == ENOTDIR || cause == EINVAL) return "";
  why = std::string("command file could not be read: ") + std::strerror(cause ? cause : EIO);
  return why.c_str();
}
