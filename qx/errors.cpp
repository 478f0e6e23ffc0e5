// SPDX-License-Identifier: MIT
// Results of the store as QX_* codes, and the causes of failures in words
// (qx_last_error, qx_strerror).
#include "qx/errors.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <cstring>

#include "qx/state.h"

// The cause of a failure in words a user can act on. The system's errno comes first:
// it names a full disk or a read-only mount where SQLite says "disk I/O error".
std::string qxi_errno_cause(int e) {
  switch (e) {
    case ENOSPC:
      return "disk full";
    case EDQUOT:
      return "disk quota exceeded";
    case EROFS:
      return "read-only file system";
    case ENOLCK:
      return "no locks available: the file system cannot lock the file";
    case ENODEV:
      return "no shared memory: the file system cannot map the -shm file";
    case EACCES:
    case EPERM:
      return "permission denied";
    default:
      return std::strerror(e);
  }
}

namespace {

std::string sqlite_cause(int rc, int sys_errno, const char *message) {
  if (sys_errno == ENOSPC || sys_errno == EDQUOT || sys_errno == EROFS || sys_errno == ENOLCK ||
      sys_errno == ENODEV || sys_errno == EACCES || sys_errno == EPERM)
    return qxi_errno_cause(sys_errno);
  switch (rc) {
    case SQLITE_FULL:
      return "disk full";
    case SQLITE_BUSY:
    case SQLITE_BUSY_SNAPSHOT:
    case SQLITE_LOCKED:
      return "busy: another process holds the write lock";
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
      // On a shared home the locks of another machine's writer may not reach us: its
      // journal is no proof of a killed one.
      if (qxi_st().shared_nothing_fs)
        return "a journal stays beside the file: a writer of another machine still at work, or a killed "
               "one's that only a process allowed to write can roll back";
      return "a killed writer left a journal that only a process allowed to write can roll back";
    case SQLITE_READONLY_DBMOVED:
      return "the file was moved or removed while open";
    case SQLITE_IOERR_LOCK:
    case SQLITE_IOERR_RDLOCK:
    case SQLITE_IOERR_CHECKRESERVEDLOCK:
    case SQLITE_IOERR_SHMLOCK:
      return "file locking failed";
    default:
      break;
  }
  std::string cause = message && *message ? message : sqlite3_errstr(rc);
  if (sys_errno) cause += std::string(" (") + std::strerror(sys_errno) + ")";
  return cause;
}

// The file a SQLite failure concerns: the -shm for failures of shared memory.
std::string file_of(int rc, const std::string &path) {
  switch (rc) {
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
    case SQLITE_IOERR_SHMLOCK:
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_CANTLOCK:
      return path + "-shm";
    default:
      return path;
  }
}

}  // namespace

void qxi_note_sqlite_error(sqlite3 *db, int rc, const std::string &path) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if ((code & 0xff) != (rc & 0xff)) code = rc;  // the connection's last error is another one
  int sys_errno = db ? sqlite3_system_errno(db) : 0;
  // On a read-only mount SQLite tries a read-only open of what it could not make
  // (the -shm), and that attempt's errno is what it keeps: the mount says more.
  struct statvfs fs;
  int family = code & 0xff;
  if ((family == SQLITE_CANTOPEN || family == SQLITE_READONLY || family == SQLITE_IOERR) &&
      !path.empty() && statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
    sys_errno = EROFS;
  qxi_set_error(file_of(code, path), sqlite_cause(code, sys_errno, db ? sqlite3_errmsg(db) : nullptr));
}

void qxi_set_error(const std::string &file, const std::string &cause) {
  qxi_st().last_error = (file.empty() ? std::string("the database") : file) + ": " + cause;
}

int qxi_code_of(int rc) {
  if (rc == SQLITE_IOERR_SHMMAP) return QX_ERR_NO_SHARED_MEMORY;
  int code;
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return QX_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = QX_ERR_BUSY;
      break;
    case SQLITE_NOMEM:
      code = QX_ERR_NO_MEMORY;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      code = QX_ERR_CORRUPT;
      break;
    case SQLITE_CANTOPEN:
      code = QX_ERR_NO_DATABASE;
      break;
    case SQLITE_TOOBIG:
      code = QX_ERR_TOO_BIG;
      break;
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      code = QX_ERR_BAD_ARGUMENT;
      break;
    default:
      code = QX_ERR_IO;
  }
  return code;
}

int qxi_map_sqlite(int rc) {
  int code = qxi_code_of(rc);
  qxi_state &st = qxi_st();
  if (code != QX_OK) qxi_note_sqlite_error(st.db, rc, st.path);
  return code;
}

extern "C" {

const char *qx_last_error(void) { return qxi_st().last_error.c_str(); }

const char *qx_strerror(int code) {
  switch (code) {
    case QX_OK:
      return "success";
    case QX_ERR_NO_DATABASE:
      return "no database: set HOME or QX_USER_DB, or the file cannot be made";
    case QX_ERR_BUSY:
      return "the database is busy: another process holds its write lock";
    case QX_ERR_IO:
      return "the database could not be read or written";
    case QX_ERR_NOT_BEGUN:
      return "qx_begin has not been called";
    case QX_ERR_NO_WRITE:
      return "no write transaction is open";
    case QX_ERR_NAMESPACE_EXISTS:
      return "the namespace exists already";
    case QX_ERR_BAD_ARGUMENT:
      return "bad argument";
    case QX_ERR_NO_MEMORY:
      return "out of memory";
    case QX_ERR_CORRUPT:
      return "the file is no type database or is damaged";
    case QX_ATTRIBUTE_EXISTS:
      return "the entry has the attribute already";
    case QX_ERR_INJECTED:
      return "failure injected by the test seam";
    case QX_ERR_WRONG_NAMESPACE:
      return "the handle belongs to another namespace";
    case QX_ERR_IN_WRITE:
      return "a write transaction is open already";
    case QX_ERR_NO_ATTRIBUTE:
      return "the entry has no such attribute";
    case QX_ERR_UNKNOWN_DATABASE:
      return "unknown database: only \"user\" can be written";
    case QX_ERR_VERSION:
      return "the database was written by a newer libqx";
    case QX_ERR_TOO_BIG:
      return "the value is longer than the database can store";
    case QX_ERR_REPLACED:
      return "the database file was replaced or removed while in use";
    case QX_ERR_FORKED:
      return "forked while the parent had a transaction open: this process cannot use the database";
    case QX_ERR_NO_LOCKS:
      return "the file system of the database grants no locks (ENOLCK): no writer could be kept from another";
    case QX_ERR_NO_SHARED_MEMORY:
      return "the file system of the database cannot map its -shm file shared (ENODEV), which WAL needs";
    default:
      return "unknown libqx result code";
  }
}

}  // extern "C"
