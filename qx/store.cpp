// SPDX-License-Identifier: MIT
// The SQLite store under libqx: finding and opening the file, the schema, prepared
// statements, the sync mode and the writer lock of shared homes.
#include "qx/store.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx/errors.h"
#include "qx/file_create.h"
#include "qx/fs_kind.h"
#include "qx/path.h"
#include "qx/state.h"
#include "qx/sync_log.h"
#include "qx/writer_lock.h"

volatile pid_t qxi_current_pid = 0;

// glibc's getpid is a system call, and every operation asks; fork's child handler
// refreshes the copy.
pid_t qxi_pid() {
  static pid_t pid = [] {
    pthread_atfork(nullptr, nullptr, [] { qxi_current_pid = getpid(); });
    return qxi_current_pid = getpid();
  }();
  (void)pid;
  return qxi_current_pid;
}

namespace {

void (*on_close)() = nullptr;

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
    {"index", "entries_by_folded",
     "CREATE INDEX entries_by_folded ON entries(ns, folded) WHERE folded IS NOT NULL"},
    {"index", "entries_by_key", "CREATE INDEX entries_by_key ON entries(ns, key)"},
    {"index", "entries_globs", "CREATE INDEX entries_globs ON entries(ns) WHERE glob = 1"},
    {"table", "namespaces", "CREATE TABLE namespaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"},
};

// The SQL of each statement beside its id, in the order of qxi_stmt_id (checked below).
struct statement {
  qxi_stmt_id id;
  const char *sql;
};

constexpr statement STATEMENTS[] = {
    {QXI_ST_BEGIN, "BEGIN IMMEDIATE"},
    {QXI_ST_BEGIN_READ, "BEGIN"},
    {QXI_ST_COMMIT, "COMMIT"},
    {QXI_ST_ROLLBACK, "ROLLBACK"},
    {QXI_ST_SAVEPOINT, "SAVEPOINT qxi_step"},
    {QXI_ST_RELEASE, "RELEASE qxi_step"},
    {QXI_ST_ROLLBACK_TO, "ROLLBACK TO qxi_step"},
    {QXI_ST_NS_FIND, "SELECT id FROM namespaces WHERE name = ?1"},
    {QXI_ST_NS_ADD, "INSERT INTO namespaces(name) VALUES (?1)"},
    {QXI_ST_ENTRY_ADD, "INSERT INTO entries(ns, key, folded, ext, glob) VALUES (?1, ?2, ?3, ?4, ?5)"},
    {QXI_ST_ENTRY_KEY, "UPDATE entries SET key = ?2, folded = ?3, ext = ?4, glob = ?5 WHERE id = ?1"},
    {QXI_ST_FIND_EXACT, "SELECT id FROM entries WHERE ns = ?1 AND key = ?2 ORDER BY id DESC LIMIT 1"},
    {QXI_ST_FIND_EXT, "SELECT id FROM entries WHERE ns = ?1 AND ext = ?2 ORDER BY id DESC LIMIT 1"},
    {QXI_ST_FIND_GLOBS, "SELECT id, folded FROM entries WHERE ns = ?1 AND glob = 1 ORDER BY id DESC"},
    {QXI_ST_ATTR_GET, "SELECT value FROM attributes WHERE entry = ?1 AND name = ?2"},
    {QXI_ST_ATTR_ADD,
     "INSERT INTO attributes(entry, name, type, value) VALUES (?1, ?2, ?3, ?4) "
     "ON CONFLICT(entry, name) DO NOTHING"},
    {QXI_ST_ATTR_MODIFY, "UPDATE attributes SET type = ?3, value = ?4 WHERE entry = ?1 AND name = ?2"},
    {QXI_ST_ENTRY_DELETE, "DELETE FROM entries WHERE id = ?1"},
    {QXI_ST_ATTRS_DELETE, "DELETE FROM attributes WHERE entry = ?1"},
    {QXI_ST_ATTR_DELETE, "DELETE FROM attributes WHERE entry = ?1 AND name = ?2"},
    {QXI_ST_MAX_ENTRY, "SELECT max(id) FROM entries"},
    {QXI_ST_KEYS, "SELECT id, ns, key, folded, ext, glob FROM entries WHERE key IS NOT NULL ORDER BY id"},
    {QXI_ST_ATTRS_OF, "SELECT name, value FROM attributes WHERE entry = ?1"},
    {QXI_ST_NAMESPACES, "SELECT id, name FROM namespaces"},
    {QXI_ST_FIND_KEY_FOLDED,
     "SELECT max(CASE WHEN key = ?3 THEN id END), max(id) FROM entries "
     "WHERE ns = ?1 AND folded = ?2"},
};

constexpr bool statements_in_order() {
  for (int i = 0; i < QXI_ST_COUNT; ++i)
    if (STATEMENTS[i].id != i) return false;
  return true;
}
static_assert(sizeof STATEMENTS / sizeof STATEMENTS[0] == QXI_ST_COUNT && statements_in_order(),
              "STATEMENTS has one entry per qxi_stmt_id, in its order");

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
  for (int i = 0; i < QXI_ST_COUNT; ++i) {
    if (st.stmts[i]) continue;
    int rc =
        sqlite3_prepare_v3(st.db, STATEMENTS[i].sql, -1, SQLITE_PREPARE_PERSISTENT, &st.stmts[i], nullptr);
    if (rc != SQLITE_OK) {
      finalize_statements();
      return qxi_map_sqlite(rc);
    }
  }
  return QX_OK;
}

// A read-only connection that meets a hot journal cannot roll it back and says
// SQLITE_READONLY_ROLLBACK. On a shared-nothing file system that is, as a rule, the
// journal of a writer on another machine whose locks do not reach us: waited out as a
// busy file would be. Elsewhere the locks would have shown a live writer, so it is
// the journal of a dead one, which only a writer can roll back. There too, a journal
// that the other machine's commit deleted between SQLite's look and its open gives
// SQLITE_CANTOPEN: the same wait, and the next look finds it gone.
bool another_machines_journal(int rc) {
  return rc == SQLITE_READONLY_ROLLBACK || (rc & 0xff) == SQLITE_CANTOPEN;
}

int step_past_journal(sqlite3_stmt *s) {
  long waited = 0, pause = 1;
  int rc;
  while (another_machines_journal(rc = sqlite3_step(s)) && qxi_st().shared_nothing_fs &&
         waited < QXI_BUSY_TIMEOUT_MS) {
    sqlite3_reset(s);
    sqlite3_sleep(static_cast<int>(pause));
    waited += pause;
    if (pause < 50) pause *= 2;
  }
  return rc;
}

// Runs a parameterless statement that gives integers (PRAGMA user_version, counts): the
// first column into *out, the second into *second when given. One statement reads one
// snapshot, so columns read together never straddle another process's commit.
int query_int(const char *sql, int64_t *out, int64_t *second = nullptr) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(qxi_st().db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = step_past_journal(s);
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
  for (rc = step_past_journal(s); rc == SQLITE_ROW; rc = sqlite3_step(s)) {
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

}  // namespace

int qxi_resolve_path(std::string *path, bool *is_default) {
  // The session's file is looked up first thing in a session: a process that cannot
  // use any file says so there.
  if (qxi_st().forked_in_transaction) return QX_ERR_FORKED;
  return qxi_database_path(path, is_default) ? QX_OK : QX_ERR_NO_DATABASE;
}

bool qxi_file_moved() {
  qxi_state &st = qxi_st();
  if (!st.db) return false;
  struct stat sb;
  if (stat(st.path.c_str(), &sb) != 0) return errno == ENOENT || errno == ENOTDIR;
  return sb.st_dev != st.file_dev || sb.st_ino != st.file_ino;
}

namespace {

void configure(sqlite3 *db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, QXI_BUSY_TIMEOUT_MS);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Checks each b-tree cell's size as a page is read: a damaged page is reported as
  // corrupt rather than followed. Costs nothing measurable.
  sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
}

// ---- Opening ----
//
// How a connection is opened is decided here alone, so that what the file system
// allows (shared memory, locks, the journal) is chosen in one place:
// - open_connection: a connection on the file that stands at the path, with its
//   device and inode recorded, so that a later replacement is noticed.
// - open_read_only: reads; recovers what a killed writer left when a connection
//   that may write can, and falls back to an immutable read where no -shm can be made.
// - qxi_open with create: a missing file is first made whole (file_create.h), so that
//   no kill ever leaves a half-made database at the path.

// The journal of a new file, and of every connection that writes.
const char *journal_mode() { return qxi_st().shared_nothing_fs ? "DELETE" : "WAL"; }

void install(sqlite3 *db, const std::string &path, bool read_only, bool immutable,
             const struct stat &file) {
  qxi_state &st = qxi_st();
  st.db = db;
  st.path = path;
  st.owner = qxi_pid();
  st.read_only = read_only;
  st.immutable = immutable;
  st.schema_ready = false;
  st.file_dev = file.st_dev;
  st.file_ino = file.st_ino;
  configure(db);
}

// A connection on the file at path, made the process's one. The file is stat'ed
// before and after SQLite opens it (which it does at once): when both name the same
// file, that is the one the connection holds.
int open_connection(const std::string &path, int flags, bool immutable) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat before, after;
    if (stat(path.c_str(), &before) != 0) {
      qxi_set_error(path, qxi_errno_cause(errno));
      return QX_ERR_NO_DATABASE;
    }
    sqlite3 *db = nullptr;
    const std::string name = immutable ? qxi_file_uri(path) + "?immutable=1" : path;
    int rc = sqlite3_open_v2(name.c_str(), &db,
                             flags | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0), nullptr);
    if (rc != SQLITE_OK) {
      qxi_note_sqlite_error(db, rc, path);
      sqlite3_close_v2(db);
      return qxi_code_of(rc);
    }
    if (stat(path.c_str(), &after) == 0 && after.st_dev == before.st_dev &&
        after.st_ino == before.st_ino) {
      install(db, path, (flags & SQLITE_OPEN_READONLY) != 0, immutable, after);
      return QX_OK;
    }
    sqlite3_close_v2(db);  // replaced while it was opened: once more, on the new one
  }
  qxi_set_error(path, "the file keeps being replaced");
  return QX_ERR_BUSY;
}

// A killed writer left a hot journal (or a log to recover) that a read-only
// connection may not put right: a connection that may write does, with its first
// read, as SQLite's recovery always would. It does not checkpoint on closing, so a
// log stays as it was for the readers.
bool recover_as_writer(const std::string &path) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, QXI_BUSY_TIMEOUT_MS);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return rc == SQLITE_OK;
}

// recover_as_writer where no writer of another machine can be at work: on a shared
// home, whose locks may not reach the other machines, only while holding the writer
// lock (the journal is then a dead writer's, not a live one's to roll back under it).
// *writer_at_work: the writer lock stayed held, so the journal is a live writer's.
bool recover_safely(const std::string &path, bool shared_nothing, bool *writer_at_work = nullptr) {
  if (writer_at_work) *writer_at_work = false;
  if (!shared_nothing || qxi_writer_lock_held()) return recover_as_writer(path);
  char *real = realpath(path.c_str(), nullptr);
  std::string file = real ? real : path;
  std::free(real);
  int taken =
      qxi_writer_lock_take(qxi_writer_lock_path(file), QXI_BUSY_TIMEOUT_MS, QXI_WRITER_LOCK_STALE_SECONDS);
  if (taken != QX_OK) {
    if (writer_at_work) *writer_at_work = taken == QX_ERR_BUSY;
    return false;
  }
  bool recovered = recover_as_writer(path);
  qxi_writer_lock_release();
  return recovered;
}

// The first read failed because no -shm could be made or mapped beside a WAL file: a
// read-only mount, a full disk, a folder the process may not write.
bool no_shared_memory(int code, int sys_errno) {
  switch (code) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_CANTLOCK:
    case SQLITE_FULL:
      return true;
    default:
      return sys_errno == ENOSPC || sys_errno == EDQUOT || sys_errno == EROFS || sys_errno == EACCES;
  }
}

// What this machine caches of the file may predate another machine's commit: its
// attributes are fetched anew and its cached pages dropped, as an NFS client does when
// it takes a lock. Called when no connection holds a lock on the file, so closing this
// descriptor drops none.
void drop_cached(const std::string &file) {
  struct statx sx;
  statx(AT_FDCWD, file.c_str(), AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME, &sx);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// Whether the file system of path refuses POSIX locks (ENOLCK), which SQLite would take
// for a lock held by another process and wait out. Asked before any connection is
// open on the file: closing the descriptor would drop the process's locks on it.
bool locks_refused(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;  // the open that follows says why
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  bool refused = fcntl(fd, F_GETLK, &fl) != 0 && errno == ENOLCK;
  close(fd);
  return refused;
}

// The journal mode that PRAGMA journal_mode = mode leaves the file in ("wal", "delete").
std::string set_journal_mode(const char *mode) {
  sqlite3_stmt *s = nullptr;
  std::string result;
  std::string sql = std::string("PRAGMA journal_mode = ") + mode;
  if (sqlite3_prepare_v2(qxi_st().db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char *text = sqlite3_column_text(s, 0);
    if (text) result = reinterpret_cast<const char *>(text);
  }
  sqlite3_finalize(s);
  return result;
}

// WAL where the clients of the file system share memory; elsewhere the rollback
// journal. SQLite switches a WAL file only when no other connection has it open,
// and a writer never goes on in WAL there: its -shm would not be another machine's.
int choose_journal(const std::string &path) {
  qxi_state &st = qxi_st();
  st.shared_nothing_fs = qxi_fs_of_path(path).shared_nothing;
  if (!st.shared_nothing_fs) return exec_sql("PRAGMA journal_mode = WAL");
  return set_journal_mode("DELETE") == "delete" ? QX_OK : QX_ERR_BUSY;
}

// A read-only connection: no read changes the file, a foreign one's header or a
// journal included (see recover_as_writer for the one exception).
int open_read_only(const std::string &file) {
  const std::string path = file;  // file may be the state's own path, which closing clears
  bool shared_nothing = qxi_fs_of_path(path).shared_nothing;
  if (shared_nothing && locks_refused(path)) {
    qxi_set_error(path, qxi_errno_cause(ENOLCK));
    return QX_ERR_NO_LOCKS;
  }
  if (shared_nothing) drop_cached(path);
  for (int attempt = 0;; ++attempt) {
    int rc = open_connection(path, SQLITE_OPEN_READONLY, false);
    if (rc != QX_OK) return rc;
    qxi_st().shared_nothing_fs = shared_nothing;
    int64_t version = 0;
    rc = query_int("PRAGMA user_version", &version);
    if (rc == QX_OK) return QX_OK;
    qxi_state &st = qxi_st();
    int code = sqlite3_extended_errcode(st.db);
    int sys_errno = sqlite3_system_errno(st.db);
    if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY) {
      qxi_close();
      bool writer_at_work = false;
      if (attempt == 0 && recover_safely(path, shared_nothing, &writer_at_work)) continue;
      if (writer_at_work) {
        // Not a killed writer's: another machine's writer is in its transaction, whose
        // locks do not reach this one.
        qxi_set_error(path, "busy: a writer of another machine is at work (its journal is there)");
        return QX_ERR_BUSY;
      }
      return rc;  // its message says what is wrong
    }
    if (!no_shared_memory(code, sys_errno)) return QX_OK;  // the schema check's to report
    // Without a -shm nobody else has the file open in WAL mode, so it is read as an
    // immutable file, provided no log holds commits that only a -shm would tell how
    // to read. Reopened at every session, so a writer that comes later is seen.
    qxi_close();
    struct stat wal;
    if (stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
      // SQLite reads a log read-only only through a -shm that exists or can be made;
      // an immutable read would pass the log's commits over. What to do, said exactly.
      struct statvfs fs;
      const bool read_only_mount = statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
      const std::string why = read_only_mount ? qxi_errno_cause(EROFS)
                              : sys_errno == EACCES || sys_errno == ENOSPC
                                  ? qxi_errno_cause(sys_errno)
                                  : "its folder cannot be written";
      qxi_set_error(
          path + "-wal",
          "the log holds commits that only a -shm file beside it lets SQLite read, and none can be "
          "made here (" +
              why + "): open the database once where it can be written, which folds the log into it");
      return QX_ERR_IO;
    }
    return open_connection(path, SQLITE_OPEN_READONLY, true);
  }
}

// The whole image of a new database: the schema committed, the version set, and the
// journal mode in its header (bytes 18 and 19 are 2 for WAL, 1 for a rollback
// journal), built in memory.
bool build_image(std::vector<unsigned char> *image) {
  sqlite3 *mem = nullptr;
  bool ok =
      sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  for (const auto &o : SCHEMA) ok = ok && sqlite3_exec(mem, o.sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(mem, "PRAGMA user_version = 1", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_int64 size = 0;
  unsigned char *bytes = ok ? sqlite3_serialize(mem, "main", &size, 0) : nullptr;
  ok = bytes && size >= 100;
  if (ok) {
    image->assign(bytes, bytes + size);
    unsigned char version = std::strcmp(journal_mode(), "WAL") == 0 ? 2 : 1;
    (*image)[18] = (*image)[19] = version;
  }
  sqlite3_free(bytes);
  sqlite3_close(mem);
  return ok;
}

}  // namespace

bool qxi_recover_journal(const std::string &path) {
  return recover_safely(path, qxi_fs_of_path(path).shared_nothing);
}

bool qxi_no_shared_memory(int code, int sys_errno) { return no_shared_memory(code, sys_errno); }

int qxi_open(const std::string &file, bool create, bool is_default) {
  if (!create) return open_read_only(file);
  qxi_state &st = qxi_st();
  const std::string path = file;
  // Whatever is there is checked before anything may change it: on a read-only
  // connection, so that a foreign file or one of a newer version is left byte for
  // byte as it was. Only a verified or new file is switched to WAL.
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
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      qxi_set_error(dir, qxi_errno_cause(errno));
      return QX_ERR_NO_DATABASE;
    }
  }
  st.shared_nothing_fs = qxi_fs_of_path(path).shared_nothing;  // the new file's journal
  if (qxi_needs_new_file(path)) {
    // An index left by a database once at the path could be taken for this file's, if
    // the new file gets the old one's inode number.
    const std::string index = qxi_index_path(path);
    for (const std::string &stale : {index, index + "-delta"})
      if (unlink(stale.c_str()) != 0 && errno != ENOENT) {
        qxi_set_error(stale, qxi_errno_cause(errno));
        return QX_ERR_IO;
      }
    int rc = qxi_create_file(path, build_image);
    if (rc != QX_OK) return rc;
  }
  // Never SQLITE_OPEN_CREATE: a file that vanished meanwhile is not made in place.
  int rc = open_connection(path, SQLITE_OPEN_READWRITE, false);
  if (rc != QX_OK) return rc;
  // Checked again on this connection: the file may have been replaced meanwhile.
  int result = qxi_check_schema(false);
  // WAL: readers never wait for the writer and a commit is one appended record.
  if (result == QX_OK) result = choose_journal(path);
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
// A rollback journal is always synced: NORMAL would not keep it consistent.
int qxi_apply_sync() {
  qxi_state &st = qxi_st();
  return exec_sql(st.sync_mode == QX_SYNC_BATCH && !st.shared_nothing_fs ? "PRAGMA synchronous = NORMAL"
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
  if (on_close) on_close();
  finalize_statements();
  if (st.db) sqlite3_close_v2(st.db);
  st.db = nullptr;
  st.read_only = false;
  st.immutable = false;
  st.file_dev = 0;
  st.file_ino = 0;
  st.shared_nothing_fs = false;
  st.schema_ready = false;
}

int qxi_check_schema(bool may_create) {
  qxi_state &st = qxi_st();
  if (st.schema_ready) return QX_OK;
  // Both from one snapshot: read apart, a first writer's commit of the schema between
  // them would look like version 0 with tables, someone else's database.
  int64_t version = 0, objects = 0;
  int rc = query_int(
      "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)",
      &version, &objects);
  if (rc != QX_OK) return rc;
  if (version > QXI_SCHEMA_VERSION) return QX_ERR_VERSION;
  if (version == 0) {
    if (objects != 0) return QX_ERR_CORRUPT;  // someone else's database
    if (!may_create) return QX_OK;            // still empty: reads find nothing
    rc = create_schema();
    if (rc != QX_OK) return rc;
    st.schema_fresh = true;
  } else if (version != QXI_SCHEMA_VERSION || (rc = verify_schema()) != QX_OK) {
    return rc != QX_OK ? rc : QX_ERR_CORRUPT;
  }
  if (may_create && (rc = prepare_statements()) != QX_OK) return rc;
  st.schema_ready = true;
  return QX_OK;
}

int qxi_prepare_writes() { return prepare_statements(); }

int qxi_lock_writers() {
  qxi_state &st = qxi_st();
  // The kind is known once a connection for writing is open; before that, asked here.
  bool shared_nothing =
      st.db && !st.read_only ? st.shared_nothing_fs : qxi_fs_of_path(st.path).shared_nothing;
  if (!shared_nothing) return QX_OK;
  if (st.path_is_default) {
    std::string dir = st.path.substr(0, st.path.rfind('/'));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return QX_ERR_NO_DATABASE;
  }
  // Beside the file that SQLite opens, where its journal lies too.
  char *real = realpath(st.path.c_str(), nullptr);
  std::string file = real ? real : st.path;
  std::free(real);
  const std::string lock = qxi_writer_lock_path(file);
  int rc = qxi_writer_lock_take(lock, QXI_BUSY_TIMEOUT_MS, QXI_WRITER_LOCK_STALE_SECONDS);
  if (rc == QX_ERR_NO_LOCKS) qxi_set_error(lock, qxi_errno_cause(ENOLCK));
  if (rc == QX_ERR_BUSY) qxi_set_error(lock, "busy: a writer of another process or machine holds it");
  if (rc == QX_ERR_IO) qxi_set_error(lock, "the writer lock file cannot be made");
  if (rc != QX_OK) return rc;
  drop_cached(file);
  return QX_OK;
}

int qxi_confirm_writers() {
  if (!qxi_writer_lock_held()) return QX_OK;
  int err = 0;
  int rc = qxi_writer_lock_confirm(&err);
  if (rc == QX_ERR_BUSY)
    qxi_set_error(qxi_st().path, "another writer took the writer lock over; nothing was committed");
  else if (rc != QX_OK)
    qxi_set_error(qxi_writer_lock_held_path(), "the writer lock cannot be marked fresh (" +
                                                   qxi_errno_cause(err) + "); nothing was committed");
  return rc;
}

void qxi_unlock_writers() { qxi_writer_lock_release(); }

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
      sqlite3_prepare_v3(st.db, STATEMENTS[id].sql, -1, SQLITE_PREPARE_PERSISTENT, &st.stmts[id],
                         nullptr) == SQLITE_OK)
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

void qxi_store_on_close(void (*hook)()) { on_close = hook; }

unsigned qxi_data_version() {
  unsigned version = 0;
  sqlite3_file_control(qxi_st().db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

void qxi_forget_schema() {
  finalize_statements();
  qxi_st().schema_ready = false;
}

void qxi_rollback_transaction() {
  qxi_state &st = qxi_st();
  if (st.db && !sqlite3_get_autocommit(st.db) && st.stmts[QXI_ST_ROLLBACK])
    qxi_exec(QXI_ST_ROLLBACK);
  else if (st.db && !sqlite3_get_autocommit(st.db))
    exec_sql("ROLLBACK");
}

void qxi_store_forget_inherited() {
  qxi_state &st = qxi_st();
  // An inherited connection is left alone (closing it could disturb the parent's
  // files), and then this process cannot use the file at all (see before_fork).
  if (st.db) {
    st.inherited = st.db;  // kept reachable: it is the parent's, not a leak
    st.forked_in_transaction = true;
  }
  st.db = nullptr;
  qxi_writer_lock_forget();  // the parent's
  st.shared_nothing_fs = false;
  for (auto &s : st.stmts) s = nullptr;
  st.schema_ready = false;
  st.read_only = false;
  st.immutable = false;
  st.path.clear();
  st.unsynced = false;  // the parent's commits, the parent's to sync
  qxi_forget_log(true);
  st.sync_failed = QX_OK;
}
