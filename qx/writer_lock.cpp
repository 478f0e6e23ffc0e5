// SPDX-License-Identifier: MIT
// The writer lock of a database on a file system whose clients share no memory.
//
// There the order of writers rests on the file system's POSIX locks, which SQLite
// takes: NFS clients with a lock service forward them to the server, and so does a
// FUSE file system that implements them. Where they do not reach the other machines (a
// mount without lock forwarding, NFS mounted nolock), and to say who writes, every
// writer first makes the file NAME-writer beside the database with O_EXCL, which the
// server decides for all its clients, and writes its name into it (writer_lock.h).
// Whoever made it writes; removing it lets the next writer in. It is held from
// qx_start_write to the end of the transaction and never across sessions, so a live
// holder keeps it for milliseconds.
//
// A holder that died (SIGKILL, _exit from a signal handler, a crash) leaves the file
// behind, and its hot journal, which the next writer's SQLite rolls back. Such a file
// is stale, and taken over; one whose holder may be alive never is:
//  - a holder of this host, boot, pid namespace and time namespace is checked: gone,
//    or its pid now another process's (another start time), or the waiter's own pid:
//    stale at once. Containers share the kernel, and so the boot id, and often the host
//    name; a pid of another pid namespace means nothing here.
//  - any other (another host, boot or namespace, an earlier version's file, a file whose
//    maker died between the create and the write) when its modification time is more
//    than stale_seconds old on the file server's clock (or ahead of it, which no refresh
//    sets): the waiter makes a file of its own beside the lock and compares the two
//    times, so a client's clock that is off does not count. The holder marks the file fresh as it takes it and again before it
//    commits (futimens without times: NFS asks the server to set its own time; a
//    rewrite of its line where the file system has no utimens), and confirms then that
//    the file is still its own, so a writer stopped for longer than that loses its
//    transaction rather than committing over a newer writer's. A refresh that fails
//    fails the commit.
// Taking over removes the file only if it is still the one judged stale (same inode,
// content and time), then creates it anew with O_EXCL: of two waiters that judge at the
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
#include <vector>

#include "qx/qx.h"

namespace {

struct held_lock {
  int fd = -1;
  std::string path;
  std::string line;  // what we wrote: a takeover that reuses the inode writes another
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
  char buf[4096];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string read_proc(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text = read_small(fd);
  close(fd);
  return text;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// A field of the lock line: no blank or line feed in it, "-" when unknown.
std::string field(std::string value) {
  if (value.empty()) return "-";
  for (char &c : value)
    if (c == ' ' || c == '\n' || c == '\t') c = '_';
  return value;
}

std::string ns_inode(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? std::to_string(static_cast<unsigned long long>(st.st_ino)) : "-";
}

// Fields of /proc/PID/stat from the state (field 3) on; the name before it may hold
// blanks and parentheses.
std::vector<std::string> stat_fields(const std::string &stat) {
  std::vector<std::string> fields;
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return fields;
  for (at = stat.find_first_not_of(' ', at + 1); at != std::string::npos && at < stat.size();) {
    size_t end = stat.find_first_of(" \n", at);
    fields.push_back(stat.substr(at, end - at));
    if (end == std::string::npos) break;
    at = stat.find_first_not_of(" \n", end);
  }
  return fields;
}

// The start time (field 22) in a /proc/PID/stat text; "" when it is not there.
std::string start_of(const std::string &stat) {
  std::vector<std::string> fields = stat_fields(stat);
  return fields.size() > 19 && fields[19].find_first_not_of("0123456789") == std::string::npos
             ? fields[19]
             : std::string();
}

// What does not change while the process lives: all but the host name, which may.
struct process_facts {
  pid_t pid = 0;
  std::string boot, pidns, timens, start;
  bool proc_is_ours = false;  // /proc shows this pid namespace: its PID folders are ours
};
process_facts &facts = *new process_facts;  // never destroyed, as held

const process_facts &my_facts() {
  pid_t pid = getpid();
  if (facts.pid == pid) return facts;
  facts.pid = pid;
  facts.boot = field(first_line(read_proc("/proc/sys/kernel/random/boot_id")));
  facts.pidns = ns_inode("/proc/self/ns/pid");
  // Start times are read through the reader's time namespace: only one of ours compares.
  facts.timens = ns_inode("/proc/self/ns/time");
  facts.start = field(start_of(read_proc("/proc/self/stat")));
  // A /proc mounted for an enclosing namespace lists this process under more than one
  // pid, and its numbered folders are that namespace's processes.
  std::string status = read_proc("/proc/self/status");
  size_t at = status.find("\nNSpid:");
  std::string pids =
      at == std::string::npos ? "" : status.substr(at + 7, status.find('\n', at + 1) - at - 7);
  size_t first = pids.find_first_not_of(" \t");
  facts.proc_is_ours = first != std::string::npos &&
                       pids.find_first_of(" \t", first) == std::string::npos &&
                       std::strtol(pids.c_str() + first, nullptr, 10) == pid;
  return facts;
}

qxi_pid_seen see_pid(long pid) {
  qxi_pid_seen seen;
  seen.exists = pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  if (seen.exists && my_facts().proc_is_ours)
    seen.start = start_of(read_proc(("/proc/" + std::to_string(pid) + "/stat").c_str()));
  return seen;
}

void pause_ms(long ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

long long mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long ns_of(const struct timespec &t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// The file server's clock, read once per wait: the modification time it gives a file of
// our own made beside the lock, carried on by the monotonic clock.
struct server_clock {
  enum { UNREAD, READ, UNREADABLE } state = UNREAD;
  long long server_ns = 0, mono_at = 0;

  bool now(const std::string &lock_path, long long *ns) {
    if (state == UNREAD) {
      state = UNREADABLE;
      std::string name = lock_path + "-clock-XXXXXX";
      int fd = mkostemp(&name[0], O_CLOEXEC);
      if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
          server_ns = ns_of(st.st_mtim);
          mono_at = mono_ns();
          state = READ;
        }
        close(fd);
        unlink(name.c_str());
      }
    }
    if (state != READ) return false;
    *ns = server_ns + (mono_ns() - mono_at);
    return true;
  }
};

// POSIX locks on a file of our own: whether the file system grants them at all. Asked
// once a process for each device: on NFS each question costs the lock service two round
// trips, and a FUSE server may keep something for every file it was asked of.
bool locks_refused(int fd, dev_t dev) {
  static bool granted = false;
  static dev_t granted_on = 0;
  if (granted && granted_on == dev) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &fl) != 0) return errno == ENOLCK;
  fl.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &fl);
  granted = true;
  granted_on = dev;
  return false;
}

// One O_EXCL attempt: QX_OK, or errno of the open in *err.
int attempt(const std::string &path, int *err) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *err = errno;
    return QX_ERR_BUSY;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    unlink(path.c_str());
    *err = EIO;
    return QX_ERR_IO;
  }
  if (locks_refused(fd, st.st_dev)) {
    close(fd);
    unlink(path.c_str());
    return QX_ERR_NO_LOCKS;
  }
  std::string line = qxi_format_writer_lock(qxi_writer_lock_self());
  if (pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    close(fd);
    unlink(path.c_str());
    *err = EIO;
    return QX_ERR_IO;
  }
  held.fd = fd;
  held.path = path;
  held.line = line;
  held.dev = st.st_dev;
  held.ino = st.st_ino;
  held.owner = getpid();
  return QX_OK;
}

// Sets the file's modification time to the server's now: 0, or the errno of the failure.
// Where the file system has no utimens (FUSE file systems may lack it), rewriting the
// line does it, synced so that an NFS client's cache does not keep the write back.
int refresh(int fd, const std::string &line) {
  if (futimens(fd, nullptr) == 0) return 0;
  if (pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    return errno ? errno : EIO;
  return fdatasync(fd) == 0 ? 0 : errno;
}

// Whether the file at the held path is the one we made. Opened anew, so that an NFS
// client asks the server rather than its cache of the name.
bool still_ours() {
  int fd = open(held.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ours =
      fstat(fd, &st) == 0 && st.st_dev == held.dev && st.st_ino == held.ino && read_small(fd) == held.line;
  close(fd);
  return ours;
}

// Removes the file at path when it is a stale lock file; true when it did.
bool remove_if_stale(const std::string &path, long stale_seconds, server_clock *clock) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool removed = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string content = read_small(fd);
    qxi_lock_verdict verdict =
        qxi_writer_lock_judge(qxi_parse_writer_lock(content), qxi_writer_lock_self(), see_pid);
    bool stale = verdict == QXI_LOCK_STALE;
    long long now = 0;
    if (verdict == QXI_LOCK_BY_AGE && clock->now(path, &now)) {
      long long age_ns = now - ns_of(st.st_mtim);
      stale = qxi_writer_lock_too_old(age_ns / 1000000000LL, stale_seconds);
    }
    struct stat again;
    if (stale && lstat(path.c_str(), &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino && ns_of(again.st_mtim) == ns_of(st.st_mtim) &&
        read_small(fd) == content)
      removed = unlink(path.c_str()) == 0;
  }
  close(fd);
  return removed;
}

bool known(const std::string &value) { return !value.empty() && value != "-"; }

}  // namespace

std::string qxi_writer_lock_path(const std::string &db_file) { return db_file + "-writer"; }

qxi_lock_holder qxi_writer_lock_self() {
  const process_facts &f = my_facts();
  qxi_lock_holder self;
  self.form = qxi_lock_holder::CURRENT;
  char name[256];
  if (gethostname(name, sizeof name) != 0) std::strcpy(name, "unknown");
  name[sizeof name - 1] = '\0';
  self.host = field(name);
  self.boot = f.boot;
  self.pidns = f.pidns;
  self.timens = f.timens;
  self.pid = f.pid;
  self.start = f.start;
  return self;
}

std::string qxi_format_writer_lock(const qxi_lock_holder &h) {
  return "host=" + h.host + " boot=" + h.boot + " pidns=" + h.pidns + " timens=" + h.timens +
         " pid=" + std::to_string(h.pid) + " start=" + h.start + "\n";
}

qxi_lock_holder qxi_parse_writer_lock(const std::string &content) {
  qxi_lock_holder h;
  size_t end = content.find('\n');
  if (end == std::string::npos) return h;  // not written whole yet
  const std::string line = content.substr(0, end);
  auto is_pid = [](const std::string &digits) {
    return !digits.empty() && digits.size() <= 9 &&
           digits.find_first_not_of("0123456789") == std::string::npos &&
           std::strtol(digits.c_str(), nullptr, 10) > 0;
  };
  if (line.compare(0, 5, "host=") != 0) {
    // An earlier version's "NAME:BOOT_ID PID": its pid namespace is not told.
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0 || !is_pid(line.substr(blank + 1))) return h;
    h.host = line.substr(0, blank);
    h.pid = std::strtol(line.c_str() + blank + 1, nullptr, 10);
    h.form = qxi_lock_holder::EARLIER;
    return h;
  }
  // Every key once, in this order, and nothing else: a later version's file that says
  // more is judged by its age.
  static const char *const KEYS[] = {"host", "boot", "pidns", "timens", "pid", "start"};
  std::string values[6];
  size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    size_t blank = line.find(' ', at);
    std::string item = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    size_t eq = item.find('=');
    if (eq == std::string::npos || item.compare(0, eq, KEYS[k]) != 0 || eq + 1 == item.size()) return h;
    values[k] = item.substr(eq + 1);
    if ((blank == std::string::npos) != (k == 5)) return h;
    at = blank + 1;
  }
  if (!is_pid(values[4])) return h;
  h.host = values[0];
  h.boot = values[1];
  h.pidns = values[2];
  h.timens = values[3];
  h.pid = std::strtol(values[4].c_str(), nullptr, 10);
  h.start = values[5];
  h.form = qxi_lock_holder::CURRENT;
  return h;
}

qxi_lock_verdict qxi_writer_lock_judge(const qxi_lock_holder &holder, const qxi_lock_holder &self,
                                       qxi_pid_seen (*see)(long pid)) {
  bool peer = holder.form == qxi_lock_holder::CURRENT && known(self.host) && known(self.boot) &&
              known(self.pidns) && holder.host == self.host && holder.boot == self.boot &&
              holder.pidns == self.pidns && holder.timens == self.timens;
  if (!peer) return QXI_LOCK_BY_AGE;
  // Not held by this process (the caller holds none), so whoever wrote our pid is gone.
  if (holder.pid == self.pid) return QXI_LOCK_STALE;
  qxi_pid_seen seen = see(holder.pid);
  if (!seen.exists) return QXI_LOCK_STALE;
  if (!known(holder.start) || seen.start.empty()) return QXI_LOCK_BY_AGE;
  return seen.start == holder.start ? QXI_LOCK_LIVE : QXI_LOCK_STALE;
}

bool qxi_writer_lock_too_old(long long age_seconds, long stale_seconds) {
  return age_seconds > stale_seconds || age_seconds < -stale_seconds;
}

int qxi_writer_lock_take(const std::string &lock_path, long wait_ms, long stale_seconds) {
  if (mine().fd >= 0) return QX_OK;
  long long start = mono_ns();
  long pause = 1;
  server_clock clock;
  for (;;) {
    int err = 0;
    int rc = attempt(lock_path, &err);
    if (rc != QX_ERR_BUSY) return rc;
    if (err != EEXIST) return QX_ERR_IO;
    if (remove_if_stale(lock_path, stale_seconds, &clock)) continue;
    if (mono_ns() - start >= wait_ms * 1000000LL) return QX_ERR_BUSY;
    // As SQLite's own busy wait: short pauses first, since a holder commits in
    // milliseconds, then longer ones.
    pause_ms(pause);
    if (pause < 50) pause *= 2;
  }
}

int qxi_writer_lock_confirm(int *err) {
  if (mine().fd < 0) return QX_ERR_BUSY;
  // Fresh first, then ours: once both hold, no waiter takes it for stale_seconds.
  int failed = refresh(held.fd, held.line);
  if (!still_ours()) return QX_ERR_BUSY;
  if (failed != 0) {
    *err = failed;
    return QX_ERR_IO;
  }
  return QX_OK;
}

void qxi_writer_lock_release() {
  if (mine().fd < 0) return;
  // Only our own file: one taken over from us belongs to its new holder now.
  if (still_ours()) unlink(held.path.c_str());
  qxi_writer_lock_forget();
}

void qxi_writer_lock_forget() {
  if (held.fd >= 0) close(held.fd);
  held = held_lock();
}

bool qxi_writer_lock_held() { return mine().fd >= 0; }

std::string qxi_writer_lock_held_path() { return mine().fd >= 0 ? held.path : std::string(); }
