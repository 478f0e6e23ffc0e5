// SPDX-License-Identifier: MIT
// The lock that orders the writers of every machine on a file system whose clients
// share no memory; see writer_lock.cpp.
#ifndef QXI_WRITER_LOCK_H
#define QXI_WRITER_LOCK_H

#include <string>

// A lock file whose holder cannot be checked (another host, boot or namespace) is taken
// over when it has not been marked fresh for this long on the file server's clock.
inline constexpr long QXI_WRITER_LOCK_STALE_SECONDS = 600;

// The lock file of the database file at db_file: NAME-writer beside it.
std::string qxi_writer_lock_path(const std::string &db_file);

// Takes the lock file at lock_path, waiting up to wait_ms for a holder that may be
// alive and taking over a stale one (one whose holder cannot be checked when it is
// older than stale_seconds on the file server's clock). QX_OK; QX_ERR_BUSY when it
// stays held; QX_ERR_NO_LOCKS when the file system refuses POSIX locks (ENOLCK), which
// SQLite would take for a busy file; QX_ERR_IO when the file cannot be made.
int qxi_writer_lock_take(const std::string &lock_path, long wait_ms, long stale_seconds);

// Before a commit: marks the file fresh, then checks that the file at the path is still
// this process's. QX_OK; QX_ERR_BUSY when another process has taken it over meanwhile;
// QX_ERR_IO, with errno in *err, when it cannot be marked fresh (neither by utimens nor,
// where the file system lacks that, by rewriting it): a waiter could then take it over
// in the middle of the commit.
int qxi_writer_lock_confirm(int *err);

// Removes the lock file if it is still ours. Nothing when not held.
void qxi_writer_lock_release();

// A forked child drops the parent's lock without touching the file.
void qxi_writer_lock_forget();

bool qxi_writer_lock_held();
// The path of the lock held, empty when none is.
std::string qxi_writer_lock_held_path();

// Who a lock file names, on its first line:
//   host=NAME boot=BOOT_ID pidns=INODE timens=INODE pid=PID start=TICKS
// the host name, the kernel's boot id, the inodes of the holder's pid and time
// namespaces, its pid there and its start time (field 22 of /proc/PID/stat), "-" for
// what could not be read. Earlier versions wrote "NAME:BOOT_ID PID".
struct qxi_lock_holder {
  enum form_t { UNREAD, EARLIER, CURRENT };
  form_t form =
      UNREAD;  // UNREAD: no whole line (its maker may still be writing it), or one not understood
  std::string host, boot, pidns, timens;
  long pid = 0;
  std::string start;
};
qxi_lock_holder qxi_parse_writer_lock(const std::string &content);
std::string qxi_format_writer_lock(const qxi_lock_holder &holder);
// This process, as its lock file names it.
qxi_lock_holder qxi_writer_lock_self();

// A pid of the waiter's own namespace as the waiter sees it: whether a process has it,
// and that process's start time ("" when it cannot be read).
struct qxi_pid_seen {
  bool exists = false;
  std::string start;
};

// The rule for a lock file found held. A holder is provably this process's peer when
// host, boot id, pid namespace and time namespace are all known and the waiter's own;
// it is then stale when its pid is gone, is the waiter's own pid or now belongs to a
// process of another start time, and live when the start time matches. Anything else
// (another host, boot or namespace, an earlier version's file, a start time that cannot
// be read, a file not written whole) is judged by its age alone.
enum qxi_lock_verdict { QXI_LOCK_LIVE, QXI_LOCK_STALE, QXI_LOCK_BY_AGE };
qxi_lock_verdict qxi_writer_lock_judge(const qxi_lock_holder &holder, const qxi_lock_holder &self,
                                       qxi_pid_seen (*see)(long pid));
// The age rule, age_seconds being the file server's clock now less the lock file's
// modification time: stale when older than stale_seconds, or further ahead of the
// server's clock than that, which no refresh sets.
bool qxi_writer_lock_too_old(long long age_seconds, long stale_seconds);

#endif
