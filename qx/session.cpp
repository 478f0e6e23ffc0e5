// SPDX-License-Identifier: MIT
// The session and its write transaction: qx_begin, qx_start_write, qx_commit_write,
// and the two async-signal-safe operations qx_abort_write and qx_end, whose requests
// the next call settles (qxi_settle), or the exit hook.
#include "qx/session.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/entry_point.h"
#include "qx/errors.h"
#include "qx/handle_checks.h"
#include "qx/index.h"
#include "qx/lookup.h"
#include "qx/state.h"
#include "qx/store.h"
#include "qx/sync_log.h"

volatile sig_atomic_t qxi_session_flag = 0;
volatile sig_atomic_t qxi_write_flag = 0;
volatile sig_atomic_t qxi_abort_calls = 0, qxi_end_calls = 0;
volatile sig_atomic_t qxi_abort_seen = 0, qxi_end_seen = 0;
volatile sig_atomic_t qxi_call_depth = 0;

namespace {

// The connection closes: data versions of the next one are not comparable, so all
// that shows the file goes. Entry handles stay while the session lasts (entry ids name
// the same entries in the same file).
void connection_closed() {
  qxi_index_upkeep_now();  // before the connection it needs goes
  qxi_caches_drop();
  qxi_state &st = qxi_st();
  if (!st.session) qxi_free_pool();
}

void exit_hook() {
  // A libqx call that a signal interrupted has left its state half made: leave the
  // file to SQLite's recovery rather than touch it.
  if (qxi_call_depth > 0) return;
  qxi_state &st = qxi_st();
  if (!st.db || st.owner != qxi_pid()) return;
  qxi_settle();
  qxi_rollback_write();  // a write transaction never commits by itself
  qxi_index_end_session(true);
  qxi_close();
}

// SQLite keeps the locks of all a process's connections to a file in one table, which
// fork copies into the child, although the child holds none of those locks. A
// connection the child opened would trust them: the child would write without the
// lock that keeps others from checkpointing and removing the log under it, or wait
// for ever on a write lock nobody holds. So the connection is closed before a fork
// whenever no transaction is open on it (the parent reopens it at its next call);
// a child that inherits one all the same refuses to use the file.
void before_fork() {
  qxi_state &st = qxi_st();
  if (qxi_call_depth > 0 || !st.db || st.owner != qxi_pid()) return;
  qxi_settle();  // an abandon asked for by a signal handler is done first
  if (st.db && !st.in_write && sqlite3_get_autocommit(st.db)) qxi_close();
}

// clear() keeps a hash table's buckets and walks every one of them, so each session
// after one that held 10^5 handles would pay for them at its end; a fresh table has
// none.
template <typename T>
void reset_table(T &table) {
  T().swap(table);
}

// The session's handles name rows of the file they came from: once one is given out,
// the session cannot move to another file.
bool session_bound() { return !qxi_st().namespaces.empty(); }

int replaced(const char *what) {
  qxi_set_error(qxi_st().path, what);
  return QX_ERR_REPLACED;
}

// BEGIN IMMEDIATE on the file that stands at the path. The path is looked at again
// once the write lock is held: a file renamed over it or deleted before then gets no
// write; the session moves to the file at the path unless it holds handles of the
// old one.
int begin_on_file_at_path() {
  qxi_state &st = qxi_st();
  for (int attempt = 0;; ++attempt) {
    bool had = st.db != nullptr;
    dev_t dev = st.file_dev;
    ino_t ino = st.file_ino;
    int rc = qxi_open_for_write();
    if (rc != QX_OK) return rc;
    if (had && (dev != st.file_dev || ino != st.file_ino) && session_bound())
      return replaced("another file stands at the path since the session began: end it and begin again");
    if (st.schema_ready && (rc = qxi_prepare_writes()) != QX_OK) return rc;
    if (st.schema_ready) {
      rc = qxi_exec(QXI_ST_BEGIN);
    } else {
      int src = sqlite3_exec(st.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      rc = qxi_map_sqlite(src);
    }
    if (rc != QX_OK) return rc;
    if (!qxi_file_moved()) return QX_OK;
    sqlite3_exec(st.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (session_bound())
      return replaced("another file stands at the path since the session began: end it and begin again");
    if (attempt == 2) return replaced("the file keeps being replaced");
    qxi_close();
  }
}

}  // namespace

extern "C" {

int qx_begin(void *reserved) {
  qxi_entry_point call(QXI_OP_BEGIN);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  // It makes the session, so the session check does not apply.
  int rc = qxi_check_call(true, false, false, reserved == nullptr, true);
  if (rc != QX_OK) return rc;
  if (st.session) return QX_OK;
  std::string path;
  bool is_default = false;
  rc = qxi_resolve_path(&path, &is_default);
  if (rc != QX_OK) return rc;
  // The environment names another file now, or another file stands at the path (a
  // backup renamed over it, a file deleted and made anew), or none does; an immutable
  // read is a stopgap that each session tries to leave.
  if (st.db && (st.path != path || st.immutable || qxi_file_moved())) qxi_close();
  // A current index answers the reads: SQLite is opened when something needs it.
  bool indexed = qxi_index_begin(path);
  if (!st.db && !indexed) {
    st.path = path;
    struct stat sb;
    // A missing file is an empty database until the first write makes it.
    if (stat(path.c_str(), &sb) == 0 && (rc = qxi_open(path, false, is_default)) != QX_OK) return rc;
  }
  if (st.db && (rc = qxi_check_schema(false)) != QX_OK) {
    qxi_close();
    return rc;
  }
  st.path = path;
  st.path_is_default = is_default;
  // A new session: the last one's handles are refused, its values freed, and the
  // first read looks at the file again.
  ++st.pool.session_no;
  qxi_caches_new_session();
  st.session = true;
  qxi_session_flag = 1;
  return QX_OK;
}

int qx_start_write(const char *database) {
  qxi_entry_point call(QXI_OP_START_WRITE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int rc = qxi_check_call(st.session, false, st.in_write, database != nullptr, true);
  if (rc != QX_OK) return rc;
  if (std::strcmp(database, "user") != 0) return QX_ERR_UNKNOWN_DATABASE;
  if (st.in_write) return QX_ERR_IN_WRITE;
  if ((rc = qxi_lock_writers()) != QX_OK) return rc;
  if ((rc = begin_on_file_at_path()) != QX_OK) {
    qxi_unlock_writers();
    return rc;
  }
  st.in_write = true;
  st.lost = QX_OK;
  qxi_write_flag = 1;
  qxi_index_start_write();
  if ((rc = qxi_check_schema(true)) != QX_OK) {
    qxi_rollback_write();
    return rc;
  }
  return QX_OK;
}

int qx_commit_write(int reserved) {
  qxi_entry_point call(QXI_OP_COMMIT_WRITE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int rc = qxi_check_call(st.session, true, st.in_write, reserved == 0, true);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) {
    // SQLite already rolled it back: say so rather than report a commit.
    int lost = st.lost;
    qxi_rollback_write();
    return lost;
  }
  if (qxi_file_moved()) {
    // Renamed over or deleted since the write began: its commit would go nowhere.
    qxi_rollback_write();
    return replaced(
        "the file was replaced or removed during the write transaction; nothing was committed");
  }
  if ((rc = qxi_confirm_writers()) != QX_OK) {
    // Another writer took the lock over: committing now could overwrite its commit. Or
    // the lock could not be marked fresh: a waiter could take it over mid-commit.
    std::string why = st.last_error;
    qxi_rollback_write();
    st.last_error = why;
    return rc;
  }
  if ((rc = qxi_index_before_commit()) != QX_OK) {
    // Readers could take the index for current after this commit: none is made.
    qxi_rollback_write();
    return rc;
  }
  unsigned before = qxi_data_version();
  rc = qxi_exec(QXI_ST_COMMIT);
  if (rc == QX_OK) qxi_caches_committed(before, qxi_data_version());
  if (rc != QX_OK) {
    // Still open (e.g. busy): the caller may retry or abort. Else it is gone.
    if (sqlite3_get_autocommit(st.db)) qxi_end_write(false);
    return rc;
  }
  qxi_end_write(true);
  // Replaced in the moment before the commit: it went into a file no longer there.
  if (qxi_file_moved())
    return replaced("the file was replaced or removed as the commit was made: it is not there");
  return QX_OK;
}

// Async-signal-safe: reads and bumps sig_atomic_t values, and syncs the log of batch
// commits with fdatasync and fsync only.
int qx_abort_write(int reserved) {
  if (qxi_inject(QXI_OP_ABORT_WRITE)) return QX_ERR_INJECTED;
  qxi_sync_log_now();  // batch commits are durable before a handler removes anything
  int result = qxi_check_call(qxi_session_flag && qxi_end_calls == qxi_end_seen, true,
                              qxi_write_flag && qxi_abort_calls == qxi_abort_seen, reserved == 0, true);
  if (reserved) return result;  // a bad call asks for nothing
  // Asked for even when nothing seems open: a signal may have cut into a qx_start_write
  // that is about to open one.
  qxi_abort_calls = qxi_abort_calls + 1;
  return result;
}

// Async-signal-safe, as qx_abort_write.
int qx_end(void) {
  if (qxi_inject(QXI_OP_END)) return QX_ERR_INJECTED;
  int result = qxi_session_flag && qxi_end_calls == qxi_end_seen ? QX_OK : QX_ERR_NOT_BEGUN;
  qxi_end_calls = qxi_end_calls + 1;
  return result;
}

}  // extern "C"

void qxi_end_write(bool committed) {
  qxi_state &st = qxi_st();
  if (committed && st.sync_mode == QX_SYNC_BATCH && !st.shared_nothing_fs) qxi_note_batch_commit();
  qxi_unlock_writers();
  qxi_caches_end_write(committed);
  qxi_index_end_write(committed);
  for (qx_namespace_rec *ns : st.namespaces) {
    if (ns->added_in_write && !committed) ns->dead = true;
    ns->added_in_write = false;
  }
  if (st.schema_fresh && !committed) qxi_forget_schema();
  st.schema_fresh = false;
  for (qx_entry_rec *e : st.write_entries) {
    if (e->id) {
      auto it = st.entry_by_id.find(e->id);
      if (it != st.entry_by_id.end() && it->second == e) st.entry_by_id.erase(it);
    }
  }
  qxi_free_entries(&st.write_entries);
  st.write_values.clear();
  st.in_write = false;
  st.lost = QX_OK;
  qxi_write_flag = 0;
}

void qxi_rollback_write() {
  qxi_state &st = qxi_st();
  if (!st.in_write) return;
  qxi_rollback_transaction();
  qxi_end_write(false);
}

void qxi_end_session() {
  qxi_state &st = qxi_st();
  qxi_rollback_write();
  qxi_index_end_session(false);
  qxi_free_namespaces();
  qxi_free_entries(&st.session_entries);
  st.session_values.clear();
  reset_table(st.entry_by_id);
  st.session = false;
  qxi_session_flag = 0;
}

void qxi_settle() {
  qxi_state &st = qxi_st();
  st.last_error.clear();  // each call says the cause of its own failure
  pid_t pid = qxi_pid();
  if (st.owner != pid) {
    if (st.owner != 0) {
      // A forked child: the state is the parent's.
      qxi_store_forget_inherited();
      connection_closed();
      st.in_write = false;
      qxi_write_flag = 0;
      qxi_free_entries(&st.write_entries);
      st.write_values.clear();
      st.schema_fresh = false;
      st.lost = QX_OK;
      qxi_end_session();
    }
    st.owner = pid;
  }
  if (!st.exit_hook) {
    st.exit_hook = true;
    qxi_store_on_close(connection_closed);
    std::atexit(exit_hook);
    pthread_atfork(before_fork, nullptr, nullptr);
  }
  sig_atomic_t aborts = qxi_abort_calls, ends = qxi_end_calls;
  if (aborts == qxi_abort_seen && ends == qxi_end_seen) return;
  bool end = ends != qxi_end_seen;
  qxi_abort_seen = aborts;
  qxi_end_seen = ends;
  qxi_rollback_write();
  if (end) qxi_end_session();
}

int qxi_read_whole(bool visitor_given, const std::function<int()> &body) {
  qxi_entry_point call;
  qxi_state &st = qxi_st();
  if (!st.session) return QX_ERR_NOT_BEGUN;
  if (!visitor_given) return QX_ERR_BAD_ARGUMENT;
  if (qxi_ensure_readable()) return body();
  if (st.db && !st.schema_ready) return qxi_check_schema(false);
  return QX_OK;
}
