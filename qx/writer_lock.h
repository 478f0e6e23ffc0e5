// SPDX-License-Identifier: MIT
// The lock that orders the writers of every machine on a file system whose clients
// share no memory; see writer_lock.cpp.
#ifndef QXI_WRITER_LOCK_H
#define QXI_WRITER_LOCK_H

#include <string>

// A lock file of another host (whose pid cannot be checked) is taken over when it has
// not been marked fresh for this long.
inline constexpr long QXI_WRITER_LOCK_STALE_SECONDS = 600;

// The lock file of the database file at db_file: NAME-writer beside it.
std::string qxi_writer_lock_path(const std::string &db_file);

// Takes the lock file at lock_path, waiting up to wait_ms for a live holder and
// taking over a stale one (older than stale_seconds when its holder cannot be
// checked). QX_OK; QX_ERR_BUSY when it stays held; QX_ERR_NO_LOCKS when the file
// system refuses POSIX locks (ENOLCK), which SQLite would take for a busy file;
// QX_ERR_IO when the file cannot be made.
int qxi_writer_lock_take(const std::string &lock_path, long wait_ms, long stale_seconds);

// Before a commit: QX_OK when the file at the path is still this process's, which it
// then marks fresh; QX_ERR_BUSY when another process has taken it over meanwhile.
int qxi_writer_lock_confirm();

// Removes the lock file if it is still ours. Nothing when not held.
void qxi_writer_lock_release();

// A forked child drops the parent's lock without touching the file.
void qxi_writer_lock_forget();

bool qxi_writer_lock_held();

// Who a lock file names: "HOST PID" on its first line.
struct qxi_lock_holder {
  bool parsed = false;
  std::string host;
  long pid = 0;
};
qxi_lock_holder qxi_parse_writer_lock(const std::string &content);

// The rule for a lock file found held: stale when it names this host and a pid that
// pid_alive says is gone; otherwise (another host, or a file not yet written or not
// ours) when it is older than stale_seconds.
bool qxi_writer_lock_is_stale(const qxi_lock_holder &holder, const std::string &this_host,
                              bool (*pid_alive)(long), long age_seconds, long stale_seconds);

#endif
