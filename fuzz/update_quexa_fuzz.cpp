// SPDX-License-Identifier: MIT
// Fuzzes the registration end to end on the real libqx: the input up to its first NUL
// byte is a command file, the rest the text of win.ini. Both are read by the readers and
// registered by update_quexa into a fresh database in a temp folder, which is the working
// folder during the call and holds the XPM files icon.xpm and mask.xpm for inputs to name. Then the database
// must pass SQLite's integrity check, no write transaction may be left open, and a
// reported success must have registered what the rules say it registers. Any crash,
// sanitizer report or broken rule aborts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/files.h"
#include "qx/qx.h"
#include "tests/support/file_check.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"

namespace {

std::string dir, icons, command_path, win_ini_path, db_paths[2];
unsigned long run_count = 0;
int start_folder = -1;

void check(bool ok, const char *what) {
  if (ok) return;
  if (fchdir(start_folder) != 0) std::perror("update_quexa_fuzz: fchdir");
  std::fprintf(stderr, "update_quexa_fuzz: %s\n", what);
  std::abort();
}

void remove_database(const std::string &db) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) unlink((db + suffix).c_str());
}

void empty_folder(const std::string &folder) {
  DIR *d = opendir(folder.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      unlink((folder + "/" + e->d_name).c_str());
  closedir(d);
}

void remove_files() {
  qx_end();
  for (const auto &db : db_paths) remove_database(db);
  empty_folder(icons);
  rmdir(icons.c_str());
  rmdir((dir + "/home").c_str());
  unlink(win_ini_path.c_str());
  rmdir((dir + "/windows").c_str());
  for (const char *name : {"commands", "icon.xpm", "mask.xpm"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

void write_input(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot write an input file");
  if (size) std::fwrite(data, 1, size, f);
  check(std::fclose(f) == 0, "cannot write an input file");
}

std::string xpm(char ink) {
  std::string s =
      "/* XPM */\nstatic char *icon[] = {\n\"32 32 2 1\",\n\"X c #000000\",\n\". c #ffffff\",\n";
  for (int row = 0; row < 32; ++row) {
    std::string line(32, '.');
    for (int col = row % 4; col < 32; col += 4) line[static_cast<size_t>(col)] = ink;
    s += "\"" + line + "\",\n";
  }
  return s + "};\n";
}

bool plain_word(const char *text) {
  if (!text || !text[0]) return false;
  for (const char *p = text; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

// The type that "Files" gives for text, with its open command; "" when there is none.
std::string open_command_of(qx_namespace files, qx_namespace types, const std::string &text) {
  qx_entry file = qx_get_entry(files, 1, text.c_str());
  const char *type =
      file ? qx_get_attribute(files, file, qx_get_attribute_id(files, "FNS_TYPE")) : nullptr;
  qx_entry type_entry = type ? qx_get_entry(types, 1, type) : nullptr;
  const char *open =
      type_entry ? qx_get_attribute(types, type_entry, qx_get_attribute_id(types, "TYPE_OPEN")) : nullptr;
  return open ? open : "";
}

// What a success promises, for the inputs whose outcome does not depend on the rules
// for odd names: every association of a plain lower-case extension but txt has its
// pattern, and the pattern's type opens through the layer.
void check_registered(const ext_rec *extensions) {
  check(qx_begin(nullptr) == QX_OK, "no session after a success");
  qx_namespace files = qx_get_namespace_id("Files"), types = qx_get_namespace_id("Types");
  check(files != nullptr && types != nullptr, "a success without the namespaces");
  for (const ext_rec *e = extensions; e; e = e->next) {
    if (!plain_word(e->ext) || std::strcmp(e->ext, "txt") == 0 || !e->command) continue;
    std::string open = open_command_of(files, types, std::string("*.") + e->ext);
    check(open.rfind("nemvo -s ", 0) == 0, "an association missing after a success");
  }
  qx_end();
}

}  // namespace

// Crash files go where libFuzzer puts them by default, the folder it was started in,
// not the temp folder that is the working folder during a call.
void keep_artifacts_here(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return;
  char *cwd = getcwd(nullptr, 0);
  check(cwd != nullptr, "no working folder");
  static std::string option = std::string("-artifact_prefix=") + cwd + "/";
  std::free(cwd);
  static std::vector<char *> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(&option[0]);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  start_folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(start_folder >= 0, "no working folder");
  keep_artifacts_here(argc, argv);
  dir = fuzz_files::make_work_dir("update_quexa_fuzz");
  check(!dir.empty(), "cannot make a folder");
  icons = dir + "/home/.qxtables";
  check(mkdir((dir + "/home").c_str(), 0700) == 0 && mkdir(icons.c_str(), 0700) == 0 &&
            mkdir((dir + "/windows").c_str(), 0700) == 0,
        "cannot make a folder");
  command_path = dir + "/commands";
  win_ini_path = dir + "/windows/win.ini";
  db_paths[0] = dir + "/a.qxdb";
  db_paths[1] = dir + "/b.qxdb";
  std::string icon = xpm('X'), mask = xpm('0');
  write_input(dir + "/icon.xpm", reinterpret_cast<const uint8_t *>(icon.data()), icon.size());
  write_input(dir + "/mask.xpm", reinterpret_cast<const uint8_t *>(mask.data()), mask.size());
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("NEMVODIR", dir.c_str(), 1);
  unsetenv("QX_TEST_FAIL");
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  size_t command_size = nul ? static_cast<size_t>(nul - data) : size;
  write_input(command_path, data, command_size);
  if (nul)
    write_input(win_ini_path, nul + 1, size - command_size - 1);
  else
    unlink(win_ini_path.c_str());

  // Two database files in turn: the one the library last had open is never removed
  // under it, and every input starts from an empty database.
  const std::string &db = db_paths[run_count++ % 2];
  remove_database(db);
  empty_folder(icons);
  setenv("QX_USER_DB", db.c_str(), 1);

  item_rec *items = nullptr;
  ext_rec *extensions = nullptr;
  check(chdir(dir.c_str()) == 0, "cannot enter the folder");
  parse_command_file(command_path.c_str(), &items);
  parse_win_ini(&extensions);
  int result = update_quexa(items, extensions);
  check(fchdir(start_folder) == 0, "cannot go back to the working folder");
  check(result == 0 || result == 1, "result neither 0 nor 1");
  if (!items && !extensions) check(result == 0, "success with nothing to register");

  // Nothing is left open: a new write transaction can start at once.
  check(qx_begin(nullptr) == QX_OK, "no session after the registration");
  check(qx_start_write("user") == QX_OK, "a write transaction left open");
  qx_abort_write(0);
  qx_end();
  struct stat st;
  if (stat(db.c_str(), &st) == 0)
    check(test_support::file_check(db) == "ok", "the database fails its integrity check");
  if (result == 1) check_registered(extensions);

  // The records are the process's, never freed in a run; here each input's go.
  while (items) {
    for (char *text : {items->cmd_line, items->item_name, items->icon_xpm, items->mask_xpm,
                       items->temp_file_5, items->temp_file_6, items->spare_7, items->spare_8,
                       items->spare_9, items->spare_10, items->spare_11})
      if (text && text[0] != '\0') std::free(text);
    item_rec *next = items->next;
    std::free(items);
    items = next;
  }
  while (extensions) {
    if (extensions->ext && extensions->ext[0] != '\0') std::free(extensions->ext);
    std::free(extensions->command);
    ext_rec *next = extensions->next;
    std::free(extensions);
    extensions = next;
  }
  return 0;
}
