// SPDX-License-Identifier: MIT
// Internals of libqx shared by its source files. Not for clients: they see qx/qx.h only.
#ifndef QXI_INTERNAL_H
#define QXI_INTERNAL_H

#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qx/qx.h"
#include "qx/qx_test_seam.h"

// How a namespace finds its entries.
enum qxi_key_kind {
  QXI_KEY_NONE,   // no key: lookups find nothing
  QXI_KEY_EXACT,  // "Types": TYPE_NAME, exact
  QXI_KEY_FILE,   // "Files": FNS_FILENAME, exact, folded, "*.EXT", globs
};

struct qx_namespace_rec {
  int64_t id = 0;
  std::string name;
  qxi_key_kind kind = QXI_KEY_NONE;
  const char *key_attribute = nullptr;  // the attribute that holds the key, or null
  bool added_in_write = false;          // rolled back with the write transaction
  bool dead = false;                    // its namespace was rolled back: the handle is refused
  std::unordered_map<std::string, std::unique_ptr<qx_attribute_rec>> attributes;
};

struct qx_attribute_rec {
  qx_namespace_rec *ns = nullptr;
  std::string name;
};

struct qxi_pending_attribute {
  std::string name, type, value;
};

struct qx_entry_rec {
  qx_namespace_rec *ns = nullptr;
  int64_t id = 0;           // 0 until stored
  bool of_write = false;    // handed out inside the write transaction: freed at its end
  uint64_t session_no = 0;  // a handle got outside writes: the session it was last given to
  struct qxi_entry_values *values = nullptr;  // its values, while generation is the snapshot's
  uint64_t generation = 0;
  std::vector<qxi_pending_attribute> pending;  // attributes of an entry not yet stored
};

// What the key of a "Files" entry is indexed under.
struct qxi_file_key {
  std::string folded;  // ASCII letters lowered
  bool has_ext = false;
  std::string ext;    // folded EXT of a plain "*.EXT" pattern
  bool glob = false;  // any other pattern with * ? or [
};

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

// "Other glob" patterns of a namespace, compiled (match.cpp). Patterns are folded.
struct qxi_glob {
  int64_t id;
  std::string pattern;
};
struct qxi_trie_node {
  std::vector<std::pair<unsigned char, int>> next;
  std::vector<int> ends;  // patterns filed at this node
};
struct qxi_glob_table {
  std::vector<qxi_glob> globs;
  std::vector<qxi_trie_node> prefix, suffix, inner;  // filed by literal start, end, inside
  std::vector<int> always;                           // candidates for every text
  std::array<bool, 256> inner_first{};               // first bytes of the inner runs
  std::unordered_set<int64_t> ids;                   // the entries that are globs
  std::vector<unsigned> seen;                        // scratch of qxi_match_globs
  std::vector<int> candidates;
  unsigned stamp = 0;
};
void qxi_compile_globs(qxi_glob_table *table, std::vector<qxi_glob> globs);
// The id of the newest pattern that fnmatch(3) finds to match folded, or 0.
int64_t qxi_match_globs(qxi_glob_table *table, const std::string &folded);

// What reads outside write transactions are served from (qx.cpp): memory that shows
// the file as of one data version (SQLITE_FCNTL_DATA_VERSION, which moves with every
// commit, ours or another process's). Kept across sessions of the connection.
// Text keys to two entry ids, in one flat table with the keys in one buffer: a probe
// reads one slot and one key, where a node-based map chases three pointers.
struct qxi_key_map {
  struct slot {
    uint64_t hash = 0;
    uint32_t offset = 0, length = 0;
    int64_t first = 0, second = 0;  // 0: none; a slot is used when first or second is set
  };
  std::vector<slot> slots;  // a power of two long, at most half full
  std::string keys;
  size_t used = 0;
  bool full = false;  // the keys passed 4 GB: the map is not to be used
  // The slot of key, made (with both ids 0) when missing.
  slot &at(const char *key, size_t length);
  const slot *find(const char *key, size_t length) const;
  bool empty() const { return used == 0; }
};

// "Files" keys by their folded form, which answers both the exact and the folded step
// of a text without capitals in one probe; exact keys with capitals apart. "Types"
// keys are all in exact.
struct qxi_ns_index {
  qxi_key_map exact;   // key -> newest entry id (first)
  qxi_key_map folded;  // folded key -> first: newest whose key is it, second: newest folding to it
  qxi_key_map ext;     // EXT of "*.EXT" -> newest entry id (first)
};
struct qxi_entry_values {
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
  bool handed_out = false;  // a text of it was given to the session: kept until it ends
};
struct qxi_glob_slot {
  bool loaded = false;
  unsigned version = 0;  // the data version its patterns are of
  qxi_glob_table table;
};
struct qxi_snapshot {
  bool known = false;
  unsigned version = 0;      // the data version that index and values show
  uint64_t generation = 1;   // moves with every change of what the memory shows
  bool checked = false;      // version compared with the file in this session since the last write
  uint64_t sql_lookups = 0;  // lookups made through SQL at this version
  bool indexed = false;
  std::unordered_map<int64_t, qxi_ns_index> index;                        // by namespace id
  std::unordered_map<int64_t, std::unique_ptr<qxi_entry_values>> values;  // by entry id
  std::vector<std::unique_ptr<qxi_entry_values>> retired;  // handed out this session, since moved on
  std::unordered_map<int64_t, qxi_glob_slot> globs;        // by namespace id
  bool globs_touched = false;                              // the open write transaction changed a glob key
  uint64_t session_no = 0;
  // Entry handles got outside writes: one per entry for the connection, live while
  // session_no matches, so a folder's lookups in each new session allocate nothing.
  std::unordered_map<int64_t, std::unique_ptr<qx_entry_rec>> handles;
  std::unordered_set<const qx_entry_rec *> handle_set;
  std::string scratch;
};

// The process's one connection and session. Touched only by normal (non-signal) code.
struct qxi_state {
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

  bool session = false;
  bool in_write = false;
  bool schema_fresh = false;  // the schema was made in this write transaction
  int lost = QX_OK;           // non-zero: SQLite ended the write transaction on an error

  std::vector<std::unique_ptr<qx_namespace_rec>> namespaces;
  std::vector<std::unique_ptr<qx_entry_rec>> session_entries, write_entries;
  std::vector<std::unique_ptr<char[]>> session_values, write_values;
  std::unordered_map<int64_t, qx_entry_rec *> entry_by_id;
  // What the connection knows of its file, kept across sessions (qxi_caches_*).
  std::unordered_map<std::string, int64_t> known_namespaces;  // name -> id, seen to exist
  std::vector<std::string> namespaces_of_write;               // added by the open write transaction
  qxi_snapshot snap;
  // Every handle given out and not yet freed, one set per kind: a handle of one kind
  // passed where another belongs is refused, never read as the wrong record.
  std::unordered_set<const qx_namespace_rec *> live_namespaces;
  std::unordered_set<const qx_entry_rec *> live_entries;
  std::unordered_set<const qx_attribute_rec *> live_attributes;
  bool exit_hook = false;
};

qxi_state &qxi_st();

// Set by the two async-signal-safe operations, read by normal code. Requests are
// counted, so that one arriving while an earlier one is being handled is not lost.
extern volatile sig_atomic_t qxi_session_flag;  // 1 while a session is open
extern volatile sig_atomic_t qxi_write_flag;    // 1 while a write transaction is open
extern volatile sig_atomic_t qxi_abort_calls, qxi_end_calls;
extern volatile sig_atomic_t qxi_abort_seen, qxi_end_seen;
extern volatile sig_atomic_t qxi_call_depth;  // >0 while a libqx call runs

// The process id, without a system call. Async-signal-safe once set.
extern volatile pid_t qxi_current_pid;
pid_t qxi_pid();

// Connection caches (qx.cpp). The store calls these when a write transaction ends and
// when the connection is closed or left to a parent after fork.
void qxi_caches_end_write(bool committed);
void qxi_caches_drop();
// A write changed the key of entry in ns (glob: its new key is an "other glob").
void qxi_keys_written(const qx_namespace_rec *ns, int64_t entry, bool glob);
// The checks of every operation in the order qx.h promises: session, write
// transaction, arguments, namespaces of the handles. Async-signal-safe.
int qxi_check_call(bool session, bool needs_write, bool in_write, bool arguments_ok, bool namespaces_ok);
// Live handles of each kind, or null (the checks of every operation).
qx_namespace_rec *qxi_live_ns(qx_namespace ns);
qx_entry_rec *qxi_live_entry(qx_entry e);
// The entry of e is gone: its handle is refused from now on (its memory stays).
void qxi_entry_removed(qx_entry_rec *e);

// Matching helpers. ASCII case (convention 4) folds only A-Z, whatever the locale.
inline char qxi_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string qxi_fold(const char *text, size_t length);
qxi_file_key qxi_classify_file_key(const std::string &key);
qxi_key_kind qxi_kind_of(const std::string &ns_name, const char **key_attribute);

// Store (store.cpp).
// The QX_* code of a SQLite result; a failure also becomes the text of qx_last_error,
// naming the session's file and the cause.
int qxi_map_sqlite(int rc);
// Sets the text of qx_last_error: the file, then the cause.
void qxi_set_error(const std::string &file, const std::string &cause);
// The file at the session's path is not the one db is open on (another stands there,
// or none does). False when no connection is open.
bool qxi_file_moved();
int qxi_resolve_path(std::string *path, bool *is_default);
// Without create, a read-only connection; with it, a connection for writing, made
// only after the file there (if any) passed the schema check on a read-only one.
int qxi_open(const std::string &path, bool create, bool is_default);
int qxi_open_for_write();  // the session's file, for writing, unless open so already
int qxi_apply_sync();      // the sync mode, on a connection open for writing
int qxi_sync_log();        // one sync of the log when a commit since the last one is unsynced
// Batch commits, for the signal path: qxi_note_batch_commit records a commit and the
// log it went to; qxi_forget_log drops that (after a sync, or closing the descriptors
// with the connection); qxi_sync_log_now syncs the log and its folder with fdatasync
// and fsync only, so it is async-signal-safe.
void qxi_note_batch_commit();
void qxi_forget_log(bool close_them);
void qxi_sync_log_now();
void qxi_close();
int qxi_check_schema(bool may_create);  // QX_OK also when the file is still empty
void qxi_rollback_write();              // abandons the write transaction, if any
void qxi_end_write(bool committed);     // frees what the write transaction handed out
void qxi_end_session();
void qxi_settle();                       // does what qx_abort_write / qx_end asked for
sqlite3_stmt *qxi_stmt(qxi_stmt_id id);  // prepared at first use; null if it cannot be
int qxi_exec(qxi_stmt_id id);            // runs a statement without results
void qxi_note_failure(int rc);           // marks the write transaction lost if SQLite ended it
bool qxi_ensure_readable();              // the file is open and has a schema
int qxi_prepare_writes();                // the statements of writes, once the schema is ready
// The writer lock around a write transaction on a shared-nothing file system: taken
// before the file is opened for writing (QX_OK at once elsewhere), confirmed before
// the commit, released when the transaction ends (qxi_end_write).
int qxi_lock_writers();
int qxi_confirm_writers();
void qxi_unlock_writers();
// The frame of an internal read of the whole file (the dump's walk, the file check): the
// session's checks in the order of qx.h, then body on a readable file. A file that exists
// but is no type database says so; a missing or still empty one gives QX_OK, unread.
int qxi_read_whole(bool visitor_given, const std::function<int()> &body);
// Whether an attribute of this length can be stored: the row of a value holds its name
// and type too, and a key is kept twice more in its entry's row.
bool qxi_fits(const qx_namespace_rec *ns, const char *name, const char *type, int length);

#endif
