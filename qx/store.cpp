// The SQLite store under libqx: finding and opening the file, the schema, prepared
// statements, and the deferred ending of write transactions and sessions.
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qx/internal.h"

volatile sig_atomic_t qxi_session_flag = 0;
volatile sig_atomic_t qxi_write_flag = 0;
volatile sig_atomic_t qxi_abort_calls = 0, qxi_end_calls = 0;
volatile sig_atomic_t qxi_abort_seen = 0, qxi_end_seen = 0;
volatile sig_atomic_t qxi_call_depth = 0;
volatile pid_t qxi_current_pid = 0;

qxi_state &qxi_st() {
  // Never destroyed: the exit hook may run after static destructors would have.
  static qxi_state *state = new qxi_state;
  return *state;
}

namespace {

const int SCHEMA_VERSION = 1;
// A writer waits this long for another process's write transaction to end.
const int BUSY_TIMEOUT_MS = 10000;

struct schema_object {
  const char *type, *name, *sql;
};

// Entries are numbered in insertion order; a removed entry's number may go to the next
// one added when it was the newest, which keeps the order. key holds the value of
// the namespace's key attribute; folded, ext and glob index "Files" lookups. The
// indexes end in the rowid, so "newest first" needs no sort.
const schema_object SCHEMA[] = {
    {"table", "attributes",
     "CREATE TABLE attributes(id INTEGER PRIMARY KEY, entry INTEGER NOT NULL, name TEXT NOT "
     "NULL, type TEXT NOT NULL, value TEXT NOT NULL, UNIQUE(entry, name))"},
    {"table", "entries",
     "CREATE TABLE entries(id INTEGER PRIMARY KEY, ns INTEGER NOT NULL, key TEXT, folded "
     "TEXT, ext TEXT, glob INTEGER NOT NULL DEFAULT 0)"},
    {"index", "entries_by_ext", "CREATE INDEX entries_by_ext ON entries(ns, ext) WHERE ext IS NOT NULL"},
    {"index", "entries_by_folded", "CREATE INDEX entries_by_folded ON entries(ns, folded) WHERE folded IS NOT NULL"},
    {"index", "entries_by_key", "CREATE INDEX entries_by_key ON entries(ns, key)"},
    {"index", "entries_globs", "CREATE INDEX entries_globs ON entries(ns) WHERE glob = 1"},
    {"table", "namespaces", "CREATE TABLE namespaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"},
};

const char *const STATEMENTS[QX_ST_COUNT] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT qxi_step",
    "RELEASE qxi_step",
    "ROLLBACK TO qxi_step",
    "SELECT id FROM namespaces WHERE name = ?1",
    "INSERT INTO namespaces(name) VALUES (?1)",
    "INSERT INTO entries(ns, key, folded, ext, glob) VALUES (?1, ?2, ?3, ?4, ?5)",
    "UPDATE entries SET key = ?2, folded = ?3, ext = ?4, glob = ?5 WHERE id = ?1",
    "SELECT id FROM entries WHERE ns = ?1 AND key = ?2 ORDER BY id DESC LIMIT 1",
    "SELECT id FROM entries WHERE ns = ?1 AND ext = ?2 ORDER BY id DESC LIMIT 1",
    "SELECT id, folded FROM entries WHERE ns = ?1 AND glob = 1 ORDER BY id DESC",
    "SELECT value FROM attributes WHERE entry = ?1 AND name = ?2",
    ("INSERT INTO attributes(entry, name, type, value) VALUES (?1, ?2, ?3, ?4) "
     "ON CONFLICT(entry, name) DO NOTHING"),
    "UPDATE attributes SET type = ?3, value = ?4 WHERE entry = ?1 AND name = ?2",
    "DELETE FROM entries WHERE id = ?1",
    "DELETE FROM attributes WHERE entry = ?1",
    "DELETE FROM attributes WHERE entry = ?1 AND name = ?2",
    "SELECT max(id) FROM entries",
    "SELECT id, ns, key, folded, ext, glob FROM entries WHERE key IS NOT NULL ORDER BY id",
    "SELECT name, value FROM attributes WHERE entry = ?1",
    "SELECT id, name FROM namespaces",
    ("SELECT max(CASE WHEN key = ?3 THEN id END), max(id) FROM entries "
     "WHERE ns = ?1 AND folded = ?2"),
};

void finalize_statements() {
  qxi_state &st = qxi_st();
  for (auto &s : st.stmts) {
    sqlite3_finalize(s);
    s = nullptr;
  }
}

// Every statement, as a write transaction begins, so that one that cannot be prepared
// fails qx_start_write rather than a write half way. Reads prepare theirs at first use
// (qxi_stmt), so a process that looks a few names up prepares only what it runs.
int prepare_statements() {
  qxi_state &st = qxi_st();
  for (int i = 0; i < QX_ST_COUNT; ++i) {
    if (st.stmts[i]) continue;
    int rc = sqlite3_prepare_v3(st.db, STATEMENTS[i], -1, SQLITE_PREPARE_PERSISTENT,
                                &st.stmts[i], nullptr);
    if (rc != SQLITE_OK) {
      finalize_statements();
      return qxi_map_sqlite(rc);
    }
  }
  return QX_OK;
}

// Runs a parameterless statement that gives integers (PRAGMA user_version, counts): the
// first column into *out, the second into *second when given. One statement reads one
// snapshot, so columns read together never straddle another process's commit.
int query_int(const char *sql, int64_t *out, int64_t *second = nullptr) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(qxi_st().db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(s, 0);
      if (second) *second = sqlite3_column_int64(s, 1);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(s);
  return rc == SQLITE_OK ? QX_OK : qxi_map_sqlite(rc);
}

int exec_sql(const char *sql) {
  int rc = sqlite3_exec(qxi_st().db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? QX_OK : qxi_map_sqlite(rc);
}

// The file holds our schema and nothing else: no triggers, views or changed tables
// that would run or break on our writes.
int verify_schema() {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(qxi_st().db,
                              "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                              "ORDER BY name",
                              -1, &s, nullptr);
  if (rc != SQLITE_OK) return qxi_map_sqlite(rc);
  size_t i = 0, n = sizeof SCHEMA / sizeof SCHEMA[0];
  int result = QX_OK;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char *type = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
    const char *sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
    if (i >= n || !type || !name || !sql || std::strcmp(type, SCHEMA[i].type) != 0 ||
        std::strcmp(name, SCHEMA[i].name) != 0 || std::strcmp(sql, SCHEMA[i].sql) != 0) {
      result = QX_ERR_CORRUPT;
      break;
    }
    ++i;
  }
  if (result == QX_OK && rc != SQLITE_DONE) result = qxi_map_sqlite(rc);
  if (result == QX_OK && i != n) result = QX_ERR_CORRUPT;
  sqlite3_finalize(s);
  return result;
}

int create_schema() {
  for (const auto &o : SCHEMA) {
    int rc = exec_sql(o.sql);
    if (rc != QX_OK) return rc;
  }
  return exec_sql("PRAGMA user_version = 1");
}

void exit_hook() {
  // A libqx call that a signal interrupted has left its state half made: leave the
  // file to SQLite's recovery rather than touch it.
  if (qxi_call_depth > 0) return;
  qxi_state &st = qxi_st();
  if (!st.db || st.owner != qxi_pid()) return;
  qxi_settle();
  qxi_rollback_write();  // a write transaction never commits by itself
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

}  // namespace

int qxi_map_sqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return QX_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return QX_ERR_BUSY;
    case SQLITE_NOMEM:
      return QX_ERR_NO_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return QX_ERR_CORRUPT;
    case SQLITE_CANTOPEN:
      return QX_ERR_NO_DATABASE;
    case SQLITE_TOOBIG:
      return QX_ERR_TOO_BIG;
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return QX_ERR_BAD_ARGUMENT;
    default:
      return QX_ERR_IO;
  }
}

int qxi_resolve_path(std::string *path, bool *is_default) {
  // The session's file is looked up first thing in a session: a process that cannot
  // use any file says so there.
  if (qxi_st().forked_in_transaction) return QX_ERR_FORKED;
  const char *db = std::getenv("QX_USER_DB");
  if (db && *db) {
    *path = db;
    *is_default = false;
    return QX_OK;
  }
  const char *home = std::getenv("HOME");
  if (!home || !*home) return QX_ERR_NO_DATABASE;
  *path = std::string(home) + "/.qxtables/user.qxdb";
  *is_default = true;
  return QX_OK;
}

namespace {

void configure(sqlite3 *db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Checks each b-tree cell's size as a page is read: a damaged page is reported as
  // corrupt rather than followed. Costs nothing measurable.
  sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
}

// "file:" URI of a path, every byte but the unreserved ones and '/' escaped.
std::string file_uri(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

int install(sqlite3 *db, const std::string &path, bool read_only) {
  qxi_state &st = qxi_st();
  st.db = db;
  st.path = path;
  st.owner = qxi_pid();
  st.read_only = read_only;
  st.schema_ready = false;
  configure(db);
  return QX_OK;
}

// A read-only connection: no read changes the file, a foreign one's header or a
// journal included (SQLite refuses to roll a hot journal back instead).
int open_read_only(const std::string &file) {
  const std::string path = file;  // file may be the state's own path, which closing clears
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return qxi_map_sqlite(rc);
  }
  install(db, path, true);
  int64_t version = 0;
  rc = query_int("PRAGMA user_version", &version);
  if (rc != QX_ERR_NO_DATABASE) return QX_OK;  // other failures are the schema check's to report
  // A WAL file needs its -shm beside it, which cannot be made on a read-only mount.
  // There nobody can change the file either, so it is read as immutable, provided
  // no log holds commits that only the -shm would tell how to read.
  qxi_close();
  struct statvfs fs;
  struct stat wal;
  if (statvfs(path.c_str(), &fs) != 0 || !(fs.f_flag & ST_RDONLY)) return QX_ERR_NO_DATABASE;
  if (stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return QX_ERR_IO;
  db = nullptr;
  rc = sqlite3_open_v2((file_uri(path) + "?immutable=1").c_str(), &db,
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return qxi_map_sqlite(rc);
  }
  return install(db, path, true);
}

}  // namespace

int qxi_open(const std::string &file, bool create, bool is_default) {
  if (!create) return open_read_only(file);
  qxi_state &st = qxi_st();
  const std::string path = file;
  // Whatever is there is checked before anything may change it: on a read-only
  // connection, so that a foreign file or one of a newer version is left byte for
  // byte as it was. Only a verified or empty file is then switched to WAL.
  struct stat sb;
  if (!st.db && stat(path.c_str(), &sb) == 0 && sb.st_size > 0) {
    int rc = open_read_only(path);
    if (rc != QX_OK) return rc;
  }
  if (st.db) {
    int rc = qxi_check_schema(false);
    qxi_close();
    if (rc != QX_OK) return rc;
  }
  if (is_default) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return QX_ERR_NO_DATABASE;
  }
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return qxi_map_sqlite(rc);
  }
  install(db, path, false);
  // Checked again on this connection: the file may have been replaced meanwhile.
  int result = qxi_check_schema(false);
  // WAL: readers never wait for the writer and a commit is one appended record.
  if (result == QX_OK) result = exec_sql("PRAGMA journal_mode = WAL");
  if (result == QX_OK) result = qxi_apply_sync();
  if (result != QX_OK) {
    qxi_close();
    return result;
  }
  return QX_OK;
}

int qxi_open_for_write() {
  qxi_state &st = qxi_st();
  if (st.db && !st.read_only) return QX_OK;
  return qxi_open(st.path, true, st.path_is_default);
}

// synchronous=FULL syncs the log at every commit, so a committed record survives a
// power loss, not only a crash of the process. NORMAL (batch mode) leaves the log
// unsynced until qxi_sync_log; SQLite's WAL stays consistent under it.
int qxi_apply_sync() {
  return exec_sql(qxi_st().sync_mode == QX_SYNC_BATCH ? "PRAGMA synchronous = NORMAL"
                                                       : "PRAGMA synchronous = FULL");
}

// The log is synced through SQLite's own file object for it, with the same call
// synchronous=FULL makes at a commit: one fdatasync makes every frame appended before
// it durable (and the folder's entry of a log made since, which SQLite syncs with the
// first sync of a new log). No checkpoint, so a reader's snapshot cannot hold it up.
int qxi_sync_log() {
  qxi_state &st = qxi_st();
  if (!st.unsynced) return QX_OK;
  if (!st.db || st.read_only) return QX_ERR_IO;  // the commits' connection is gone unsynced
  sqlite3_file *log = nullptr;
  int rc = sqlite3_file_control(st.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc == SQLITE_OK && log && log->pMethods) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) return qxi_map_sqlite(rc) == QX_OK ? QX_ERR_IO : qxi_map_sqlite(rc);
  st.unsynced = false;
  qxi_forget_log(false);
  return QX_OK;
}

void qxi_close() {
  qxi_state &st = qxi_st();
  // Commits of batch mode are made durable before their connection goes.
  if (st.unsynced && st.db && !st.read_only) {
    int rc = qxi_sync_log();
    if (rc != QX_OK && st.sync_failed == QX_OK) st.sync_failed = rc;
    st.unsynced = false;
  }
  qxi_forget_log(true);
  qxi_caches_drop();
  finalize_statements();
  if (st.db) sqlite3_close_v2(st.db);
  st.db = nullptr;
  st.read_only = false;
  st.schema_ready = false;
}

int qxi_check_schema(bool may_create) {
  qxi_state &st = qxi_st();
  if (st.schema_ready) return QX_OK;
  // Both from one snapshot: read apart, a first writer's commit of the schema between
  // them would look like version 0 with tables, someone else's database.
  int64_t version = 0, objects = 0;
  int rc = query_int("SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)",
                     &version, &objects);
  if (rc != QX_OK) return rc;
  if (version > SCHEMA_VERSION) return QX_ERR_VERSION;
  if (version == 0) {
    if (objects != 0) return QX_ERR_CORRUPT;  // someone else's database
    if (!may_create) return QX_OK;            // still empty: reads find nothing
    rc = create_schema();
    if (rc != QX_OK) return rc;
    st.schema_fresh = true;
  } else if (version != SCHEMA_VERSION || (rc = verify_schema()) != QX_OK) {
    return rc != QX_OK ? rc : QX_ERR_CORRUPT;
  }
  if (may_create && (rc = prepare_statements()) != QX_OK) return rc;
  st.schema_ready = true;
  return QX_OK;
}

int qxi_prepare_writes() { return prepare_statements(); }

bool qxi_ensure_readable() {
  qxi_state &st = qxi_st();
  if (!st.db) {
    // Another process may have made the file since qx_begin.
    struct stat sb;
    if (stat(st.path.c_str(), &sb) != 0) return false;
    if (qxi_open(st.path, false, false) != QX_OK) return false;
  }
  return qxi_check_schema(false) == QX_OK && st.schema_ready;
}

int qxi_read_whole(bool visitor_given, const std::function<int()> &body) {
  qxi_call_depth = qxi_call_depth + 1;
  qxi_settle();
  qxi_state &st = qxi_st();
  int result = QX_OK;
  if (!st.session) {
    result = QX_ERR_NOT_BEGUN;
  } else if (!visitor_given) {
    result = QX_ERR_BAD_ARGUMENT;
  } else if (qxi_ensure_readable()) {
    result = body();
  } else if (st.db && !st.schema_ready) {
    result = qxi_check_schema(false);
  }
  qxi_call_depth = qxi_call_depth - 1;
  return result;
}

bool qxi_fits(const qx_namespace_rec *ns, const char *name, const char *type, int length) {
  // A generous bound for a record's header and the other columns.
  const int64_t overhead = 64;
  int64_t limit = sqlite3_limit(qxi_st().db, SQLITE_LIMIT_LENGTH, -1);
  int64_t row = int64_t(length) + int64_t(std::strlen(name)) + int64_t(std::strlen(type)) + overhead;
  bool is_key = ns->key_attribute && std::strcmp(name, ns->key_attribute) == 0;
  return row <= limit && (!is_key || 2 * int64_t(length) + overhead <= limit);
}

sqlite3_stmt *qxi_stmt(qxi_stmt_id id) {
  qxi_state &st = qxi_st();
  sqlite3_stmt *s = st.stmts[id];
  if (!s && st.db && st.schema_ready &&
      sqlite3_prepare_v3(st.db, STATEMENTS[id], -1, SQLITE_PREPARE_PERSISTENT, &st.stmts[id], nullptr) == SQLITE_OK)
    s = st.stmts[id];
  if (!s) return nullptr;  // SQLite refuses a null statement (SQLITE_MISUSE): the read fails
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return s;
}

int qxi_exec(qxi_stmt_id id) {
  sqlite3_stmt *s = qxi_stmt(id);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? QX_OK : qxi_map_sqlite(rc);
}

void qxi_note_failure(int rc) {
  qxi_state &st = qxi_st();
  if (st.in_write && st.db && sqlite3_get_autocommit(st.db) && st.lost == QX_OK)
    st.lost = rc != QX_OK ? rc : QX_ERR_IO;
}

void qxi_end_write(bool committed) {
  qxi_state &st = qxi_st();
  if (committed && st.sync_mode == QX_SYNC_BATCH) qxi_note_batch_commit();
  qxi_caches_end_write(committed);
  for (auto &ns : st.namespaces) {
    if (ns->added_in_write && !committed) ns->dead = true;
    ns->added_in_write = false;
  }
  if (st.schema_fresh && !committed) {
    finalize_statements();
    st.schema_ready = false;
  }
  st.schema_fresh = false;
  for (auto &e : st.write_entries) {
    st.live_entries.erase(e.get());
    if (e->id) {
      auto it = st.entry_by_id.find(e->id);
      if (it != st.entry_by_id.end() && it->second == e.get()) st.entry_by_id.erase(it);
    }
  }
  st.write_entries.clear();
  st.write_values.clear();
  st.in_write = false;
  st.lost = QX_OK;
  qxi_write_flag = 0;
}

void qxi_rollback_write() {
  qxi_state &st = qxi_st();
  if (!st.in_write) return;
  if (st.db && !sqlite3_get_autocommit(st.db) && st.stmts[QX_ST_ROLLBACK])
    qxi_exec(QX_ST_ROLLBACK);
  else if (st.db && !sqlite3_get_autocommit(st.db))
    exec_sql("ROLLBACK");
  qxi_end_write(false);
}

// clear() keeps a hash table's buckets and walks every one of them, so each session
// after one that held 10^5 handles would pay for them at its end; a fresh table has
// none.
template <typename T>
void reset_table(T &table) {
  T().swap(table);
}

void qxi_end_session() {
  qxi_state &st = qxi_st();
  qxi_rollback_write();
  st.namespaces.clear();
  st.session_entries.clear();
  st.session_values.clear();
  reset_table(st.entry_by_id);
  reset_table(st.live_namespaces);
  reset_table(st.live_entries);
  reset_table(st.live_attributes);
  st.session = false;
  qxi_session_flag = 0;
}

void qxi_settle() {
  qxi_state &st = qxi_st();
  pid_t pid = qxi_pid();
  if (st.owner != pid) {
    if (st.owner != 0) {
      // A forked child: the state is the parent's. An inherited connection is left
      // alone (closing it could disturb the parent's files), and then this process
      // cannot use the file at all (see before_fork).
      if (st.db) {
        st.inherited = st.db;  // kept reachable: it is the parent's, not a leak
        st.forked_in_transaction = true;
      }
      st.db = nullptr;
      qxi_caches_drop();
      for (auto &s : st.stmts) s = nullptr;
      st.schema_ready = false;
      st.read_only = false;
      st.path.clear();
      st.in_write = false;
      qxi_write_flag = 0;
      st.write_entries.clear();
      st.write_values.clear();
      st.schema_fresh = false;
      st.lost = QX_OK;
      st.unsynced = false;  // the parent's commits, the parent's to sync
      qxi_forget_log(true);
      st.sync_failed = QX_OK;
      qxi_end_session();
    }
    st.owner = pid;
  }
  if (!st.exit_hook) {
    st.exit_hook = true;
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
