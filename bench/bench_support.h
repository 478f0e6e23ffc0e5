// SPDX-License-Identifier: MIT
// What the benchmarks share: a data folder on the real disk, child processes timed
// from outside, and the libqx helpers the fixtures write with.
#ifndef BENCH_BENCH_SUPPORT_H
#define BENCH_BENCH_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "qx/qx.h"

// A fresh folder for this process under $QX_BENCH_DIR (else /var/tmp), removed at
// exit (by this process, not by a forked child) unless QX_BENCH_KEEP is set. A folder
// on a memory file system (tmpfs, ramfs), where a sync costs nothing, is refused: the
// process ends with a message.
const std::string &bench_dir();

// Makes every folder of path; aborts with a message when it cannot.
void make_dirs(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// Environment changes for a child: a value sets the variable, a null value removes it.
using env_change = std::pair<std::string, const char *>;

struct child_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  double wall = 0;  // seconds from spawn to exit
  double cpu = 0;   // user and system seconds of the child
};

// Runs argv[0] (a path, or a name looked up in PATH) with the environment changed as given, stdout to out_path
// (/dev/null when empty), stderr inherited; waits for it.
child_result run_child(const std::vector<std::string> &argv, const std::vector<env_change> &env,
                       const std::string &out_path = "");

std::string read_file(const std::string &path);

// The handle of a namespace, added when missing. Needs a write transaction.
qx_namespace use_namespace(const char *name);
struct bench_attribute {
  const char *name, *type;
  std::string value;
};
// Stores one new entry of ns with its attributes. Needs a write transaction; ends the
// process on failure.
void store_entry(qx_namespace ns, const std::vector<bench_attribute> &attributes);

// A 32x32 XPM icon of two colours, its pattern varied by seed.
std::string xpm_text(int seed);

// Ends the process with a message on stderr.
[[noreturn]] void bench_fail(const std::string &message);

#endif
