// SPDX-License-Identifier: MIT
// libqx's writer lock in a process of its own, for tests that need another pid, pid
// namespace or clock: writer_lock_client LOCK STEP..., one line per step, "<step>
// <result>", unbuffered.
//
//   take WAIT_MS   qxi_writer_lock_take, stale after 600 seconds as in the library
//   confirm        qxi_writer_lock_confirm: its result, then the errno of a failed refresh
//   release        qxi_writer_lock_release
//   age SECONDS    sets the lock file's times that far back (by the system call, which
//                  no preloaded library changes)
//   fresh          "fresh yes" when the lock file's modification time is within a minute
//   quit           ends at once with _exit(0): the lock file stays, as after a kill
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qx/writer_lock.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string lock = argv[1];
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "take" && i + 1 < argc) {
      std::printf("take %d\n", qxi_writer_lock_take(lock, std::strtol(argv[++i], nullptr, 10), 600));
    } else if (step == "confirm") {
      int err = 0;
      int rc = qxi_writer_lock_confirm(&err);
      std::printf("confirm %d %d\n", rc, err);
    } else if (step == "release") {
      qxi_writer_lock_release();
      std::printf("release\n");
    } else if (step == "age" && i + 1 < argc) {
      struct timespec times[2];
      syscall(SYS_clock_gettime, CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= std::strtol(argv[++i], nullptr, 10);
      times[1] = times[0];
      syscall(SYS_utimensat, AT_FDCWD, lock.c_str(), times, 0);
    } else if (step == "fresh") {
      struct timespec now;
      struct stat st;
      syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
      bool fresh = stat(lock.c_str(), &st) == 0 && now.tv_sec - st.st_mtime < 60;
      std::printf("fresh %s\n", fresh ? "yes" : "no");
    } else if (step == "quit") {
      _exit(0);
    } else {
      std::fprintf(stderr, "writer_lock_client: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  qxi_writer_lock_release();
  return 0;
}
