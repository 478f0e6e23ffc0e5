// SPDX-License-Identifier: MIT
// qx_check_file: SQLite's own checks of a database file, on a read-only connection of
// the call's own, so that a file the session would refuse (or a file that is not the
// session's) is still checked, and the session's connection is left as it was.
//
// The findings of an attempt are kept until it is the last: an attempt that fails on a
// killed writer's journal or on a -shm that cannot be made is made again (once) after
// the journal is rolled back, or on the file read as immutable, and what the failed
// attempt found is not reported twice.
#include <errno.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qx/entry_point.h"
#include "qx/errors.h"
#include "qx/fs_kind.h"
#include "qx/index.h"
#include "qx/path.h"
#include "qx/state.h"
#include "qx/store.h"

namespace {

struct finding {
  int kind;
  std::string text;
};
using findings = std::vector<finding>;

// Why a check could not be made: the code, and the text of qx_last_error.
struct failure {
  int code = QX_OK;
  std::string cause;
};

// A log or journal beside a missing database file: the file was deleted or moved away
// from its log, and whatever the log holds is lost to every reader.
void orphan_logs(const std::string &path, findings *found) {
  for (const char *suffix : {"-wal", "-journal"}) {
    struct stat st;
    const std::string log = path + suffix;
    if (lstat(log.c_str(), &st) == 0)
      found->push_back({QX_CHECK_PROBLEM, log + ": a log without its database file " + path});
  }
}

// Runs a pragma whose rows are problems, except a single "ok" (integrity_check's way
// of saying there is nothing to report). The SQLite code on failure.
int run_pragma(sqlite3 *db, const char *pragma, findings *found) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char *text = sqlite3_column_text(s, i);
      if (i) row += ' ';
      row += text ? reinterpret_cast<const char *>(text) : "NULL";
    }
    if (row != "ok") found->push_back({QX_CHECK_PROBLEM, std::string(pragma) + ": " + row});
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The journal mode of a file that lies where clients share no memory: a note, since
// it is how libqx means it to be there. (A connection to a file read as immutable
// reports "delete" whatever the file is in, so local files get none.)
void note_journal(sqlite3 *db, const std::string &path, findings *found) {
  sqlite3_stmt *s = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    mode = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  qxi_fs_info fs = qxi_fs_of_path(path);
  if (mode.empty() || !fs.shared_nothing) return;
  std::string line = "journal mode " + mode;
  if (mode == "wal")
    line += " on a " + std::string(fs.name) +
            " file system, whose clients share no memory: the next writer "
            "switches it to the rollback journal once no other process has the file open";
  else
    line += " (rollback journal): the file lies on a " + std::string(fs.name) +
            " file system, whose clients share no memory; writers take " + path + "-writer";
  found->push_back({QX_CHECK_NOTE, line});
}

// The checks of the file, one after the other; a further check of the file goes here.
// The SQLite code of the first that cannot be made, and *what names it.
int run_checks(sqlite3 *db, const std::string &path, findings *found, std::string *what) {
  for (const char *pragma : {"integrity_check", "foreign_key_check"}) {
    int rc = run_pragma(db, pragma, found);
    if (rc != SQLITE_OK) {
      *what = std::string(pragma) + ": " + sqlite3_errmsg(db);
      return rc;
    }
  }
  note_journal(db, path, found);
  std::vector<std::string> problems, notes;
  int rc = qxi_index_check(db, path, &problems, &notes);
  for (std::string &line : problems) found->push_back({QX_CHECK_PROBLEM, std::move(line)});
  for (std::string &line : notes) found->push_back({QX_CHECK_NOTE, std::move(line)});
  if (rc != SQLITE_OK) *what = "the index beside it: " + std::string(sqlite3_errmsg(db));
  return rc;
}

// What keeps a read-only connection from reading: a journal left hot by a killed
// writer, or no -shm to be had beside a WAL file, where the file is read as immutable
// unless a log holds commits.
enum class retry { none, recover, immutable };
retry how_to_retry(sqlite3 *db, const std::string &path) {
  int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY) return retry::recover;
  struct stat wal;
  if (qxi_no_shared_memory(code, sqlite3_system_errno(db)) &&
      !(stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0))
    return retry::immutable;
  return retry::none;
}

// The file's checks. A missing file is an empty database with nothing to check,
// unless a log of it is left.
failure check_path(const std::string &path, findings *found) {
  failure f;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      orphan_logs(path, found);
      return f;
    }
  } else if (S_ISDIR(st.st_mode)) {
    return {QX_ERR_IO, path + ": is a directory"};
  } else if (!S_ISREG(st.st_mode)) {
    return {QX_ERR_IO, path + ": not a regular file"};  // SQLite would wait on a FIFO put there
  }
  bool immutable = false;
  for (int attempt = 0;; ++attempt) {
    sqlite3 *db = nullptr;
    const std::string name = immutable ? qxi_file_uri(path) + "?immutable=1" : path;
    int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::string what;
    findings of_attempt;
    if (rc != SQLITE_OK) {
      what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    } else {
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_timeout(db, QXI_BUSY_TIMEOUT_MS);
      rc = run_checks(db, path, &of_attempt, &what);
    }
    retry again = rc == SQLITE_OK || attempt > 0 || !db ? retry::none : how_to_retry(db, path);
    sqlite3_close(db);
    if (again == retry::recover && !qxi_recover_journal(path)) again = retry::none;
    if (again == retry::none) {
      if (rc != SQLITE_OK) return {qxi_map_sqlite(rc), path + ": " + what};
      for (finding &one : of_attempt) found->push_back(std::move(one));
      return f;
    }
    immutable = again == retry::immutable;
  }
}

}  // namespace

extern "C" int qx_check_file(const char *path, int (*visit)(int kind, const char *text, void *context),
                             void *context) {
  qxi_entry_point call;
  if (qxi_st().forked_in_transaction) return QX_ERR_FORKED;
  if (!path || !*path || !visit) return QX_ERR_BAD_ARGUMENT;
  findings found;
  failure f;
  try {
    f = check_path(path, &found);
  } catch (const std::bad_alloc &) {
    return QX_ERR_NO_MEMORY;
  }
  if (f.code != QX_OK) {
    qxi_st().last_error = f.cause;  // the checked file's, not the session's
    return f.code;
  }
  for (const finding &one : found) {
    int rc = visit(one.kind, one.text.c_str(), context);
    if (rc != QX_OK) return rc;
  }
  return QX_OK;
}
