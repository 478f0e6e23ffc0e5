// SPDX-License-Identifier: MIT
// Helpers for tests that run the built programs: throwaway folders, files, and child
// processes with a chosen environment.
#ifndef TESTS_SUPPORT_PROGRAMS_H
#define TESTS_SUPPORT_PROGRAMS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end of
// the scope.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::string path;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);  // empty when the file cannot be read
bool file_exists(const std::string &path);

// A text of qx's output back as stored: as it is, or, when it begins with a double
// quote, unquoted (\\ \" \t \n \ooo).
std::string unquoted(const std::string &text);

// Environment changes for a child: a value sets the variable, a missing value
// (written as the key "-NAME") unsets it.
using env_changes = std::map<std::string, std::string>;

struct program_result {
  int status = -1;       // exit status, or 128 + signal number when killed by a signal
  std::string out, err;  // standard output and standard error
};

// Runs argv[0] (a path) with argv, the current environment changed by env (a key
// "-NAME" unsets NAME), and stdin from /dev/null; waits for it.
program_result run_program(const std::vector<std::string> &argv, const env_changes &env = {});

// Starts the same way without waiting; the child's output goes to the given files (or
// /dev/null when empty). Returns the pid.
pid_t spawn_program(const std::vector<std::string> &argv, const env_changes &env = {},
                    const std::string &out_path = "", const std::string &err_path = "");
// Waits for a child from spawn_program; same status rule as program_result.
int wait_program(pid_t pid);

}  // namespace test_support

#endif
