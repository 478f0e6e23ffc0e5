// SPDX-License-Identifier: MIT
// One write session on the database at DB (whose index is missing, so that the session's
// end makes it anew): one association added. Prints the process's peak RSS in kB.
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/list_probe.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  setenv("QX_USER_DB", argv[1], 1);
  if (qx_begin(nullptr) != QX_OK || qx_start_write("user") != QX_OK)
    bench_fail("cannot write the database");
  qx_namespace files = use_namespace("Files");
  store_entry(files,
              {{"FNS_FILENAME", "str", "*.rebase-probe"}, {"FNS_TYPE", "refto-Types", "text/plain"}});
  if (qx_commit_write(0) != QX_OK || qx_end() != QX_OK) bench_fail("cannot commit");
  // qx_end only marks the session over; the next call ends it, index upkeep included.
  qx_get_namespace_id(nullptr);
  std::printf("%ld\n", probe_detail::proc_kb("/proc/self/status", "VmHWM"));
  return 0;
}
