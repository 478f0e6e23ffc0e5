// SPDX-License-Identifier: MIT
// The process's one connection and session, as plain records. Touched only by normal
// (non-signal) code; what the two async-signal-safe operations touch is in session.h.
// Every file of the library below the operations reads these; each part is written by
// the file named beside it.
#ifndef QXI_STATE_H
#define QXI_STATE_H

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/handles.h"
#include "qx/qx.h"

// The prepared statements of the connection (store.cpp).
enum qxi_stmt_id {
  QXI_ST_BEGIN,
  QXI_ST_BEGIN_READ,
  QXI_ST_COMMIT,
  QXI_ST_ROLLBACK,
  QXI_ST_SAVEPOINT,
  QXI_ST_RELEASE,
  QXI_ST_ROLLBACK_TO,
  QXI_ST_NS_FIND,
  QXI_ST_NS_ADD,
  QXI_ST_ENTRY_ADD,
  QXI_ST_ENTRY_KEY,
  QXI_ST_FIND_EXACT,
  QXI_ST_FIND_EXT,
  QXI_ST_FIND_GLOBS,
  QXI_ST_ATTR_GET,
  QXI_ST_ATTR_ADD,
  QXI_ST_ATTR_MODIFY,
  QXI_ST_ENTRY_DELETE,
  QXI_ST_ATTRS_DELETE,
  QXI_ST_ATTR_DELETE,
  QXI_ST_MAX_ENTRY,
  QXI_ST_KEYS,
  QXI_ST_ATTRS_OF,
  QXI_ST_NAMESPACES,
  QXI_ST_FIND_KEY_FOLDED,
  QXI_ST_COUNT
};

// The connection and its file (store.cpp; the cause of a failure: errors.cpp).
struct qxi_connection {
  sqlite3 *db = nullptr;
  sqlite3 *inherited = nullptr;  // a parent's connection left alone after fork
  std::string path;              // the session's file (db is open on it, or it does not exist yet)
  bool path_is_default = false;  // $HOME/.qxtables/user.qxdb: its folder is made on first write
  bool read_only = false;        // db is a read-only connection: reopened for the first write
  bool immutable = false;        // db reads the file as immutable (no -shm could be made)
  // The file db is open on, to tell when another stands at the path (qxi_file_moved).
  dev_t file_dev = 0;
  ino_t file_ino = 0;
  std::string last_error;              // the cause of the latest failure of the store (qx_last_error)
  bool forked_in_transaction = false;  // see qxi_settle: this process cannot use the file
  int sync_mode = QX_SYNC_FULL;        // qx_set_sync; kept across sessions
  bool unsynced = false;               // a commit since the log was last synced (batch mode)
  // The file lies on a file system whose clients share no memory (fs_kind.h): the
  // connection for writing keeps a rollback journal, every commit is synced, writers
  // take the writer lock (writer_lock.h) and readers wait out another's journal.
  bool shared_nothing_fs = false;
  int sync_failed = QX_OK;  // a sync made on closing failed: qx_sync reports it
  pid_t owner = 0;          // the process that opened db; a forked child must not use it
  bool schema_ready = false;
  sqlite3_stmt *stmts[QXI_ST_COUNT] = {};
};

// The connection, the session and its handles (session.cpp, handles.cpp), and what
// the connection knows of its file's namespaces, kept across sessions.
struct qxi_state : qxi_connection, qxi_handles {
  bool session = false;
  bool in_write = false;
  bool schema_fresh = false;  // the schema was made in this write transaction
  int lost = QX_OK;           // non-zero: SQLite ended the write transaction on an error

  std::unordered_map<std::string, int64_t> known_namespaces;  // name -> id, seen to exist
  std::vector<std::string> namespaces_of_write;               // added by the open write transaction
  bool exit_hook = false;
};

// Inline, as every operation asks for it several times. Never destroyed: the exit hook
// may run after static destructors would have.
inline qxi_state &qxi_st() {
  static qxi_state *state = new qxi_state;
  return *state;
}

#endif
