// SPDX-License-Identifier: MIT
// The SQLite store under libqx: finding and opening the file, the schema, prepared
// statements, the sync mode and the writer lock of shared homes.
#ifndef QXI_STORE_H
#define QXI_STORE_H

#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <string>

#include "qx/state.h"

// The version of the schema, kept in the file's user_version (bytes 60-63 of its header).
inline constexpr int QXI_SCHEMA_VERSION = 1;

// A connection waits this long for another process's transaction to end (SQLite's busy
// timeout, and the wait for a writer lock or another machine's journal).
inline constexpr int QXI_BUSY_TIMEOUT_MS = 10000;

// The process id, without a system call. Async-signal-safe once set.
extern volatile pid_t qxi_current_pid;
pid_t qxi_pid();

// Called whenever the connection closes, also in the middle of a session (before a
// fork, or to reopen for writing): whoever keeps memory of the file drops it there.
void qxi_store_on_close(void (*hook)());

// The file at the session's path is not the one db is open on (another stands there,
// or none does). False when no connection is open.
bool qxi_file_moved();
int qxi_resolve_path(std::string *path, bool *is_default);
// Without create, a read-only connection; with it, a connection for writing, made
// only after the file there (if any) passed the schema check on a read-only one.
int qxi_open(const std::string &path, bool create, bool is_default);
int qxi_open_for_write();  // the session's file, for writing, unless open so already
// What a read-only connection of its own (the file check's) does where the session's
// would recover or fall back: a killed writer's journal at path rolled back as the
// session's open rolls it back (false when it cannot be); and whether a failed first
// read means that no -shm can be had beside the file, so that it is read as immutable.
bool qxi_recover_journal(const std::string &path);
bool qxi_no_shared_memory(int code, int sys_errno);
int qxi_apply_sync();  // the sync mode, on a connection open for writing
int qxi_sync_log();    // one sync of the log when a commit since the last one is unsynced
void qxi_close();
// A forked child's state is the parent's: the store lets go of the parent's
// connection (left alone, so as not to disturb the parent's files), lock and log.
void qxi_store_forget_inherited();
int qxi_check_schema(bool may_create);  // QX_OK also when the file is still empty
// The schema made by a write transaction that was rolled back is gone: its
// statements go too, and the next write checks the file again.
void qxi_forget_schema();
void qxi_rollback_transaction();         // the connection's open transaction, if any
sqlite3_stmt *qxi_stmt(qxi_stmt_id id);  // prepared at first use; null if it cannot be
int qxi_exec(qxi_stmt_id id);            // runs a statement without results
void qxi_note_failure(int rc);           // marks the write transaction lost if SQLite ended it
bool qxi_ensure_readable();              // the file is open and has a schema
int qxi_prepare_writes();                // the statements of writes, once the schema is ready
// The file's data version (SQLITE_FCNTL_DATA_VERSION), which moves with every commit,
// ours or another process's.
unsigned qxi_data_version();
// The writer lock around a write transaction on a shared-nothing file system: taken
// before the file is opened for writing (QX_OK at once elsewhere), confirmed and marked
// fresh before the commit (a failure says why in qx_last_error), released when the
// transaction ends (qxi_end_write).
int qxi_lock_writers();
int qxi_confirm_writers();
void qxi_unlock_writers();
// Whether an attribute of this length can be stored: the row of a value holds its name
// and type too, and a key is kept twice more in its entry's row.
bool qxi_fits(const qx_namespace_rec *ns, const char *name, const char *type, int length);

// Resets a statement when the scope ends, so no read transaction stays open.
struct qxi_stmt_use {
  sqlite3_stmt *s;
  explicit qxi_stmt_use(qxi_stmt_id id) : s(qxi_stmt(id)) {}
  ~qxi_stmt_use() { sqlite3_reset(s); }
  qxi_stmt_use(const qxi_stmt_use &) = delete;
  qxi_stmt_use &operator=(const qxi_stmt_use &) = delete;
};

inline void qxi_bind_text(sqlite3_stmt *s, int index, const std::string &text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

#endif
