// SPDX-License-Identifier: MIT
// The log of batch commits (sync_log.h): which log the commits went to, and its sync
// with fdatasync and fsync alone, which a signal handler may make.
#include "qx/sync_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qx/state.h"

// Descriptors of the log and its folder, opened by the library itself, so that the
// async-signal-safe qx_abort_write can sync them with fdatasync and fsync alone. SQLite
// takes no locks on the log, so these descriptors disturb none when they are closed.
volatile sig_atomic_t qxi_log_fd = -1, qxi_log_dir_fd = -1;
volatile sig_atomic_t qxi_log_unsynced = 0;  // a commit since the last sync of the log

namespace {

void close_fd(volatile sig_atomic_t *slot) {
  int fd = *slot;
  *slot = -1;  // first, so a handler never syncs a descriptor being closed
  if (fd >= 0) close(fd);
}

}  // namespace

void qxi_note_batch_commit() {
  qxi_state &st = qxi_st();
  st.unsynced = true;
  // The log a commit went to: a new one after SQLite removed the old (at its last
  // connection's close) has another inode.
  // SQLite's own name of it: the log lies beside the file a link at st.path leads to.
  const char *db_file = st.db ? sqlite3_db_filename(st.db, "main") : nullptr;
  const char *wal = db_file && db_file[0] ? sqlite3_filename_wal(db_file) : nullptr;
  std::string log = wal && wal[0] ? std::string(wal) : st.path + "-wal";
  struct stat now, held;
  if (stat(log.c_str(), &now) == 0 && (qxi_log_fd < 0 || fstat(qxi_log_fd, &held) != 0 ||
                                       held.st_ino != now.st_ino || held.st_dev != now.st_dev)) {
    int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    std::string folder = log.substr(0, log.rfind('/') + 1);
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close_fd(&qxi_log_fd);
    close_fd(&qxi_log_dir_fd);
    qxi_log_dir_fd = dir;
    qxi_log_fd = fd;
  }
  qxi_log_unsynced = 1;
}

void qxi_forget_log(bool close_them) {
  qxi_log_unsynced = 0;
  if (close_them) {
    close_fd(&qxi_log_fd);
    close_fd(&qxi_log_dir_fd);
  }
}

void qxi_sync_log_now() {
  if (!qxi_log_unsynced || qxi_log_fd < 0) return;
  if (fdatasync(qxi_log_fd) == 0 && (qxi_log_dir_fd < 0 || fsync(qxi_log_dir_fd) == 0))
    qxi_log_unsynced = 0;
}
