// SPDX-License-Identifier: MIT
// Fuzzes the icon text reader of `qx icon`: the input is the icon file, shown in the
// terminal (output thrown away), written as a PNG, and used as its own mask. Any crash,
// sanitizer report or broken rule aborts: a status other than 0 or 2 (a file that cannot
// be read is trouble), a PNG left behind by a failure, or a temporary file left beside
// the PNG.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/files.h"
#include "qxtool/commands.h"

namespace {

std::string dir, icon_path, png_path;
int real_stderr = -1, null_fd = -1;

void check(bool ok, const char *what) {
  if (ok) return;
  dprintf(real_stderr, "icon_reader_fuzz: %s\n", what);
  std::abort();
}

void remove_files() {
  unlink(icon_path.c_str());
  unlink(png_path.c_str());
  rmdir(dir.c_str());
}

// The command's messages would flood the log: standard output and error go to
// /dev/null while it runs; sanitizer reports still reach the real standard error.
int run_icon(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(1);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  int status = cmd_icon(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(real_stderr, 2);
  close(saved_out);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzz_files::make_work_dir("icon_reader_fuzz");
  if (dir.empty()) std::abort();
  icon_path = dir + "/in.icon";
  png_path = dir + "/out.png";
  real_stderr = dup(2);
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  check(real_stderr >= 0 && null_fd >= 0, "cannot set up the output");
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(real_stderr)));
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(fuzz_files::write_input(icon_path, data, size), "cannot write the input file");
  unlink(png_path.c_str());

  int shown = run_icon({icon_path});
  check(shown == 0 || shown == 2, "showing: status neither 0 nor 2");

  int masked = run_icon({icon_path, "--mask", icon_path, "--png", png_path});
  check(masked == 0 || masked == 2, "PNG: status neither 0 nor 2");
  check((masked == 0) == (access(png_path.c_str(), F_OK) == 0), "PNG there exactly when written");
  // A file that can be shown can be its own mask; a PNG needs at least one row.
  if (shown == 2) check(masked == 2, "a PNG of a file that cannot be read");
  check(fuzz_files::names_in_dir(dir) == (masked == 0 ? 2 : 1), "a temporary file left beside the PNG");
  return 0;
}
