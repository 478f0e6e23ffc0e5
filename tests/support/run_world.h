// SPDX-License-Identifier: MIT
// Fixtures for runs of the real nemvowintegrate binary: a throwaway HOME with its
// .qxtables folder, the database in a temp folder, NEMVODIR with a win.ini, command
// files with their temporary files, and the database read back with `qx dump`.
#ifndef TESTS_SUPPORT_RUN_WORLD_H
#define TESTS_SUPPORT_RUN_WORLD_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programs.h"

namespace e2e {

using namespace test_support;

inline const char *const lock_path = "/tmp/nemvo.qxlock";
// Content of the lock files these tests make by hand; the real protocol's file is empty.
inline const char *const test_lock_tag = "nemvo run-control test lock\n";

// A lock file that no live process holds: what a run that failed to release leaves.
// A file that another live run holds (another test suite running the binary at the
// same time) does not count.
inline bool lock_left_behind() {
  int fd = open(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return file_exists(lock_path);
  bool free_to_take = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free_to_take;
}

// Removes a lock file that an earlier, crashed run of these tests made by hand, then
// waits a little for any other run's lock to go.
inline void settle_lock() {
  if (read_file(lock_path) == test_lock_tag) unlink(lock_path);
  for (int i = 0; i < 300 && file_exists(lock_path) && !lock_left_behind(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A two-colour 32x32 XPM whose rows carry `seed` so icons differ.
inline std::string xpm(int seed) {
  std::string s =
      "/* XPM */\nstatic char *icon[] = {\n\"32 32 2 1\",\n\"X c #000000\",\n"
      "\". c #ffffff\",\n";
  for (int row = 0; row < 32; ++row) {
    std::string line(32, '.');
    for (int col = 0; col < 32; ++col)
      if ((row + col + seed) % 3 == 0) line[col] = 'X';
    s += "\"" + line + "\",\n";
  }
  return s + "};\n";
}

struct item_files {
  std::string name;               // item name, e.g. Prog1
  std::string exe;                // lower-case program file name, e.g. prog1.exe
  std::vector<std::string> temp;  // icon, mask, temp 5, temp 6
};

struct entry {
  std::string ns;
  std::map<std::string, std::string> attrs;
};

struct run_world {
  temp_dir dir;
  std::string home = dir / "home";
  std::string db = dir / "user.qxdb";
  std::string nemvodir = dir / "nemvo";
  std::string inbox = dir / "in";
  std::string command_file = inbox + "/install.cmd";

  run_world() {
    mkdir(home.c_str(), 0700);
    mkdir((home + "/.qxtables").c_str(), 0700);
    mkdir(nemvodir.c_str(), 0700);
    mkdir((nemvodir + "/windows").c_str(), 0700);
    mkdir(inbox.c_str(), 0700);
  }

  env_changes env(const std::string &test_fail = "") const {
    env_changes e{{"HOME", home}, {"QX_USER_DB", db}, {"NEMVODIR", nemvodir}};
    if (test_fail.empty())
      e["-QX_TEST_FAIL"] = "";
    else
      e["QX_TEST_FAIL"] = test_fail;
    return e;
  }

  void write_win_ini(const std::string &extensions) const {
    write_file(nemvodir + "/windows/win.ini",
               "[windows]\nload=\n[Extensions]\n" + extensions + "[fonts]\n");
  }

  // Items Prog<first>..Prog<first+count-1>, each with its XPM files and two more
  // temporary files in the inbox, as AddItem lines for a command file.
  std::string items(int first, int count, std::vector<item_files> *out) const {
    std::string lines;
    for (int i = first; i < first + count; ++i) {
      item_files f;
      f.name = "Prog" + std::to_string(i);
      f.exe = "prog" + std::to_string(i) + ".exe";
      std::string base = inbox + "/" + f.name;
      f.temp = {base + ".xpm", base + "-mask.xpm", base + ".tmp5", base + ".tmp6"};
      write_file(f.temp[0], xpm(i));
      write_file(f.temp[1], xpm(i + 1));
      write_file(f.temp[2], "5");
      write_file(f.temp[3], "6");
      lines += "[AddItem(C:\\APPS\\PROG" + std::to_string(i) + ".EXE," + f.name + "," + f.temp[0] + "," +
               f.temp[1] + "," + f.temp[2] + "," + f.temp[3] + ",0,0,0,0,0)]\n";
      out->push_back(f);
    }
    return lines;
  }

  program_result run(const std::vector<std::string> &args, const std::string &test_fail = "") const {
    std::vector<std::string> argv{NEMVOWINTEGRATE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env(test_fail));
  }

  // Every entry of the database, keyed "NAMESPACE/ID". Empty when the dump fails, and
  // when no run made the file (qx refuses a named file that is not there).
  std::map<std::string, entry> dump(std::string *error = nullptr) const {
    std::map<std::string, entry> entries;
    if (error) error->clear();
    if (!test_support::file_exists(db)) return entries;
    program_result r = run_program({QX_BIN, "dump"}, env());
    if (error) *error = r.status == 0 ? "" : "qx dump: status " + std::to_string(r.status) + ": " + r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> col;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        col.push_back(line.substr(start, tab - start));
      col.push_back(line.substr(start));
      if (col.size() != 5) continue;
      entry &e = entries[col[0] + "/" + col[1]];
      e.ns = col[0];
      e.attrs[col[2]] = col[4];
    }
    return entries;
  }
};

// The entries of namespace ns whose attribute attr has the value value.
inline int count_entries(const std::map<std::string, entry> &entries, const std::string &ns,
                         const std::string &attr, const std::string &value) {
  int n = 0;
  for (const auto &[key, e] : entries) {
    auto it = e.attrs.find(attr);
    n += e.ns == ns && it != e.attrs.end() && it->second == value;
  }
  return n;
}

inline const entry *find_entry(const std::map<std::string, entry> &entries, const std::string &ns,
                               const std::string &attr, const std::string &value) {
  for (const auto &[key, e] : entries) {
    auto it = e.attrs.find(attr);
    if (e.ns == ns && it != e.attrs.end() && it->second == value) return &e;
  }
  return nullptr;
}

}  // namespace e2e

#endif
