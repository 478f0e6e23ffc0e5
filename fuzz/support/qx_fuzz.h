// SPDX-License-Identifier: MIT
// What libqx's fuzz targets share: any broken rule aborts, and the database files live
// in a temp folder of their own, two used in turn so that the one the library last had
// open is never removed under it.
#ifndef FUZZ_SUPPORT_QX_FUZZ_H
#define FUZZ_SUPPORT_QX_FUZZ_H

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/files.h"
#include "qx/qx.h"

namespace qx_fuzz {

inline std::string dir, db_paths[2];
inline unsigned long run_count = 0;

inline void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::abort();
}

inline void check_code(int rc) {
  check(rc >= QX_OK && rc <= QX_ERR_NO_SHARED_MEMORY, "a result that is no qx code");
}

inline int visit_problem(int kind, const char *problem, void *) {
  check(kind == QX_CHECK_PROBLEM || kind == QX_CHECK_NOTE, "a finding of no known kind");
  check(problem != nullptr, "a null problem");
  return 0;
}

inline void remove_database(const std::string &db) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) unlink((db + suffix).c_str());
}

inline void remove_files() {
  qx_abort_write(0);
  qx_end();
  setenv("QX_USER_DB", (dir + "/none").c_str(), 1);
  qx_begin(nullptr);  // lets go of the last file
  qx_end();
  for (const auto &db : db_paths) remove_database(db);
  rmdir(dir.c_str());
}

// The folder, named after the target, removed at exit.
inline void make_folder(const char *target) {
  // /dev/shm by default: a tmpfs, where the syncs of each commit cost nothing.
  struct stat sb;
  dir = fuzz_files::make_work_dir(target, stat("/dev/shm", &sb) == 0 ? "/dev/shm" : "/tmp");
  check(!dir.empty(), "cannot make a folder");
  db_paths[0] = dir + "/a.qxdb";
  db_paths[1] = dir + "/b.qxdb";
  unsetenv("QX_TEST_FAIL");
  std::atexit(remove_files);
}

// The file of the run, once next_database has named it.
inline const std::string &current_database() { return db_paths[(run_count + 1) % 2]; }

// The next file in turn, removed, and named to libqx through QX_USER_DB.
inline const std::string &next_database() {
  const std::string &db = db_paths[run_count++ % 2];
  remove_database(db);
  setenv("QX_USER_DB", db.c_str(), 1);
  return db;
}

}  // namespace qx_fuzz

#endif
