// SPDX-License-Identifier: MIT
// Fuzzes the input readers on hostile files: the input is read as a command file, as the
// [Extensions] section of a win.ini and line by line through every command-line
// utility, with each result checked against its rules. Any crash, sanitizer report or
// broken rule aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wintegrate/input/input.h"

namespace {

std::string dir, command_path, win_ini_path;

void remove_files() {
  unlink(command_path.c_str());
  unlink(win_ini_path.c_str());
  rmdir((dir + "/windows").c_str());
  rmdir(dir.c_str());
}

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "input_fuzz: %s\n", what);
  std::abort();
}

void write_input(const std::string &path, const std::string &prefix, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write the input file");
  std::fputs(prefix.c_str(), f);
  if (size) std::fwrite(data, 1, size, f);
  check(std::fclose(f) == 0, "cannot write the input file");
}

bool trimming(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool upper(const char *text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') return true;
  return false;
}

void check_utilities(const char *text) {
  size_t length = std::strlen(text);
  const char *executable = get_executable_name(text);
  const char *filename = get_filename(text);
  const char *extension = get_extension(text);
  check(!upper(executable) && !upper(filename), "upper case in a lower-cased result");
  size_t filename_length = std::strlen(filename);
  check(length == 0 ? filename_length == 0 : filename_length >= 1 && filename_length <= length,
        "get_filename not a last word");
  check(has_extension(text) == (extension[0] != '\0' ? 1 : 0), "has_extension and get_extension differ");
  check(extension[0] == '\0' || (std::strlen(extension) == 4 && extension[0] == '.'), "bad extension");
  const char *args = has_args(text);
  check(args == nullptr || (args > text && args <= text + length), "has_args outside its argument");
  size_t backslashes = 0;
  for (const char *c = text; *c; ++c) backslashes += *c == '\\';
  check(std::strlen(patch_slash(text)) == length + backslashes, "patch_slash cut short");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/input_fuzz-XXXXXX";
  check(mkdtemp(&pattern[0]) != nullptr, "cannot make a folder");
  dir = pattern;
  check(mkdir((dir + "/windows").c_str(), 0700) == 0, "cannot make a folder");
  command_path = dir + "/commands";
  win_ini_path = dir + "/windows/win.ini";
  setenv("NEMVODIR", dir.c_str(), 1);
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_input(command_path, "", data, size);
  item_rec *items = nullptr;
  check(parse_command_file(command_path.c_str(), &items) == 1, "command file not read");
  while (items) {
    char *texts[] = {items->cmd_line,    items->item_name,   items->icon_xpm, items->mask_xpm,
                     items->temp_file_5, items->temp_file_6, items->spare_7,  items->spare_8,
                     items->spare_9,     items->spare_10,    items->spare_11};
    for (char *text : texts) {
      check(text != nullptr && std::strlen(text) <= size && !std::strchr(text, ','), "bad field");
      check_utilities(text);
      if (text[0] != '\0') std::free(text);
    }
    item_rec *next = items->next;
    std::free(items);
    items = next;
  }

  write_input(win_ini_path, "[Extensions]\n", data, size);
  ext_rec *exts = nullptr;
  check(parse_win_ini(&exts) == 1, "section not read");
  while (exts) {
    for (char *text : {exts->ext, exts->command}) {
      if (text == nullptr) continue;
      size_t length = std::strlen(text);
      check(length <= size, "field longer than the input");
      check(length == 0 || (!trimming(text[0]) && !trimming(text[length - 1])), "not trimmed");
      check_utilities(text);
    }
    check(exts->ext == nullptr || !upper(exts->ext), "ext not lower-cased");
    check(exts->command == nullptr || exts->command[0] != '\0', "empty command");
    if (exts->ext && exts->ext[0] != '\0') std::free(exts->ext);
    std::free(exts->command);
    ext_rec *next = exts->next;
    std::free(exts);
    exts = next;
  }
  return 0;
}
