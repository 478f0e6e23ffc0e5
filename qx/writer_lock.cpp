// SPDX-License-Identifier: MIT
// The writer lock of a database on a file system whose clients share no memory.
//
// There SQLite's own locks may not reach the other machines (a mount without lock
// forwarding, a FUSE file system, NFS mounted nolock), and a machine's page cache of
// the file may lag behind another's commit. So every writer first makes the file
// NAME-writer beside the database with O_EXCL, which the server decides for all its
// clients, and writes "HOST PID" into it, HOST being the host name and the kernel's
// boot id. Whoever made it writes; removing it lets the next writer in. It is held
// from qx_start_write to the end of the transaction and never across sessions, so a
// live holder keeps it for milliseconds.
//
// A holder that died (SIGKILL, _exit from a signal handler, a crash) leaves the file
// behind, and its hot journal, which the next writer's SQLite rolls back. Such a file
// is stale, and taken over:
//  - when it names this host (and this boot) and a pid that no longer exists: at once;
//  - otherwise (another host or boot, whose pids we cannot check, or a file whose maker died
//    between the create and the write) when its modification time is more than
//    stale_seconds old. The holder marks the file fresh as it takes it and again
//    before it commits, and confirms then that the file is still its own, so a
//    writer stopped for longer than that (which clocks of machines that share a home
//    disagree by far less) loses its transaction rather than committing over a newer
//    writer's.
// Taking over removes the file only if it is still the one judged stale (same inode,
// same content), then creates it anew with O_EXCL: of two waiters that judge at the
// same moment, one creates and the other waits again.
#include "qx/writer_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qx/qx.h"

namespace {

struct held_lock {
  int fd = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t owner = 0;  // a forked child holds nothing of its parent's
};
held_lock &held = *new held_lock;  // never destroyed: the exit hook may release after static destructors

// The lock as this process holds it: what a child inherited is dropped, the file left.
held_lock &mine() {
  if (held.fd >= 0 && held.owner != getpid()) qxi_writer_lock_forget();
  return held;
}

std::string read_small(int fd) {
  char buf[512];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The machine: its name and the boot id of its kernel, so that two machines of one name
// (containers, "localhost") are not taken for one, nor a machine for itself before a
// reboot, whose pids mean nothing now.
std::string this_host() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) std::strcpy(name, "unknown");
  name[sizeof name - 1] = '\0';
  std::string host = name;
  int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string boot = read_small(fd);
    close(fd);
    host += ":" + boot.substr(0, boot.find('\n'));
  }
  // A blank would split the line; names have none, but be sure.
  for (char &c : host)
    if (c == ' ' || c == '\n') c = '_';
  return host;
}

bool pid_exists(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void pause_ms(long ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// POSIX locks on a file of our own: whether the file system grants them at all.
bool locks_refused(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &fl) != 0) return errno == ENOLCK;
  fl.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &fl);
  return false;
}

// One O_EXCL attempt: QX_OK, or errno of the open in *err.
int attempt(const std::string &path, int *err) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *err = errno;
    return QX_ERR_BUSY;
  }
  if (locks_refused(fd)) {
    close(fd);
    unlink(path.c_str());
    return QX_ERR_NO_LOCKS;
  }
  std::string line = this_host() + " " + std::to_string(static_cast<long>(getpid())) + "\n";
  struct stat st;
  if (pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()) ||
      fstat(fd, &st) != 0) {
    close(fd);
    unlink(path.c_str());
    *err = EIO;
    return QX_ERR_IO;
  }
  held.fd = fd;
  held.path = path;
  held.dev = st.st_dev;
  held.ino = st.st_ino;
  held.owner = getpid();
  return QX_OK;
}

// Removes the file at path when it is a stale lock file; true when it did.
bool remove_if_stale(const std::string &path, long stale_seconds) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool removed = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string content = read_small(fd);
    time_t now = time(nullptr);
    long age = now > st.st_mtime ? static_cast<long>(now - st.st_mtime) : 0;
    if (qxi_writer_lock_is_stale(qxi_parse_writer_lock(content), this_host(), pid_exists, age,
                                 stale_seconds)) {
      struct stat again;
      if (lstat(path.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
          read_small(fd) == content)
        removed = unlink(path.c_str()) == 0;
    }
  }
  close(fd);
  return removed;
}

}  // namespace

std::string qxi_writer_lock_path(const std::string &db_file) { return db_file + "-writer"; }

qxi_lock_holder qxi_parse_writer_lock(const std::string &content) {
  qxi_lock_holder h;
  size_t end = content.find('\n');
  if (end == std::string::npos) return h;  // not written whole yet
  std::string line = content.substr(0, end);
  size_t blank = line.rfind(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 == line.size()) return h;
  const std::string digits = line.substr(blank + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return h;
  h.host = line.substr(0, blank);
  h.pid = std::strtol(digits.c_str(), nullptr, 10);
  h.parsed = h.pid > 0;
  return h;
}

bool qxi_writer_lock_is_stale(const qxi_lock_holder &holder, const std::string &this_host,
                              bool (*pid_alive)(long), long age_seconds, long stale_seconds) {
  if (holder.parsed && holder.host == this_host) return !pid_alive(holder.pid);
  return age_seconds > stale_seconds;
}

int qxi_writer_lock_take(const std::string &lock_path, long wait_ms, long stale_seconds) {
  if (mine().fd >= 0) return QX_OK;
  long start = now_ms();
  long pause = 1;
  for (;;) {
    int err = 0;
    int rc = attempt(lock_path, &err);
    if (rc != QX_ERR_BUSY) return rc;
    if (err != EEXIST) return QX_ERR_IO;
    if (remove_if_stale(lock_path, stale_seconds)) continue;
    if (now_ms() - start >= wait_ms) return QX_ERR_BUSY;
    // As SQLite's own busy wait: short pauses first, since a holder commits in
    // milliseconds, then longer ones.
    pause_ms(pause);
    if (pause < 50) pause *= 2;
  }
}

int qxi_writer_lock_confirm() {
  if (mine().fd < 0) return QX_ERR_BUSY;
  struct stat st;
  if (lstat(held.path.c_str(), &st) != 0 || st.st_dev != held.dev || st.st_ino != held.ino)
    return QX_ERR_BUSY;
  futimens(held.fd, nullptr);  // fresh: a waiter on another host keeps off it
  return QX_OK;
}

void qxi_writer_lock_release() {
  if (mine().fd < 0) return;
  // Only our own file: one taken over from us belongs to its new holder now.
  struct stat st;
  if (lstat(held.path.c_str(), &st) == 0 && st.st_dev == held.dev && st.st_ino == held.ino)
    unlink(held.path.c_str());
  qxi_writer_lock_forget();
}

void qxi_writer_lock_forget() {
  if (held.fd >= 0) close(held.fd);
  held = held_lock();
}

bool qxi_writer_lock_held() { return mine().fd >= 0; }
