// SPDX-License-Identifier: MIT
// The lock file protocol.
//
// Whoever creates the file holds the lock; removing it releases the lock. A run that
// was killed (SIGKILL, a crash, a power cut with a persistent /tmp) cannot remove its
// file, and the bare protocol would then turn away every later run. So the run that
// takes the lock keeps an flock on the file for as long as it holds the lock (the kernel
// drops it when the process dies) and, once it has that flock, gives the file the mode
// NEMVO_LOCK_MODE as the mark of this protocol. A waiting run that finds a marked file
// on which nobody holds an flock, at two attempts in a row and with the same inode,
// removes it and takes the lock at once. A file with any other mode (made by hand, by
// another program, or by a run still between its create and its flock) is waited for
// exactly as before. Marking only after the flock matters: a marked file is never
// unheld while its creator lives, even when the new file reuses the inode number of an
// abandoned one that another waiter has under suspicion.
//
// Another user's file at the fixed path (a run of theirs killed by SIGKILL leaves a 0400
// file that this user can neither open nor remove in a sticky /tmp) would hold every
// run of this user up for the whole schedule. The database is per user, so such a file
// is passed over and the user's runs exclude each other through a lock file of the user
// instead, in $HOME/.qxtables beside the default database and the icons that a run writes
// and qx remove deletes. That place, not $XDG_RUNTIME_DIR, because it is the same for
// every process of the user whatever its session (cron and su have no runtime folder, or
// another one), and runs that pick different files would not exclude each other.
// A run that passes over takes the user's file first and the fixed path after it
// (should the other user's file have gone meanwhile); a run that takes the fixed path and
// then finds the user's file present lets the fixed path go and takes both in that same
// order. So whichever way two runs of one user go, the later one sees the earlier one's
// file, and no two runs ever wait for each other's second file.
//
// A file system that gives no flock (ENOLCK) still gives create-exclusive open, so the
// lock still excludes; only a killed run's file can no longer be told from a live one's.
// That is said at once, naming the file, instead of leaving a wait to be blamed on
// "another process".
#include "runlock/lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

volatile sig_atomic_t qx_lock_file = -1;

static const char lock_path[] = NEMVO_LOCK_PATH;

// The files this run holds: the fixed one and the user's own. Path and identity of each,
// so that a release never removes a lock file that another run has made at the same path
// since. Path and identity are written before fd, and read only while fd is not -1.
enum { shared_lock, user_lock, lock_kinds };
struct held_lock {
  volatile sig_atomic_t fd;
  const char *volatile path;
  volatile dev_t dev;
  volatile ino_t ino;
};
static held_lock held[lock_kinds] = {{-1, nullptr, 0, 0}, {-1, nullptr, 0, 0}};

// qx_lock_file names a held lock file (the fixed one when both are held), -1 for none.
static void publish_held(void) {
  qx_lock_file = held[shared_lock].fd != -1 ? held[shared_lock].fd : held[user_lock].fd;
}

// The creation and the stores into held and qx_lock_file happen with every signal held
// back, so the handler never meets a lock file of this run that is not yet recorded (it
// would leave it behind) nor a half-done release.
static void hold_signals(sigset_t *saved) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, saved);
}

static void let_signals(const sigset_t *saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

// What one taking of the lock has said already, so that each line comes once.
struct lock_notes {
  bool passed_over = false, no_home_said = false;
  bool waiting_said[lock_kinds] = {false, false};
  bool no_locks_said[lock_kinds] = {false, false};
  bool cannot_make_said[lock_kinds] = {false, false};
};

static void say(const lock_plan *plan, const std::string &line) {
  if (!plan->who) return;
  std::fprintf(stderr, "%s: %s\n", plan->who, line.c_str());
  std::fflush(stderr);
}

static void say_no_locks(const lock_plan *plan, lock_notes *notes, int kind, const char *path) {
  if (notes->no_locks_said[kind]) return;
  notes->no_locks_said[kind] = true;
  say(plan, std::string("the file system of ") + path + " gives no locks (" + std::strerror(ENOLCK) +
                "): a lock file left there by a killed run cannot be told from one in use");
}

// One create-exclusive attempt. The descriptor or -1; errno is the open's. *flock_errno
// is the flock's errno when the file was made but not flocked, else 0.
static int attempt_create(int kind, const char *path, int *flock_errno) {
  *flock_errno = 0;
  sigset_t saved;
  hold_signals(&saved);
  // Created unmarked: no waiter looks at it until the mark says its flock is held.
  int fd = open(path, O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0);
  int open_errno = errno;
  if (fd >= 0) {
    // Without the flock the file stays unmarked, and a leftover is waited for as any
    // other lock file.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      fchmod(fd, NEMVO_LOCK_MODE);
    else
      *flock_errno = errno;
    struct stat st;
    if (fstat(fd, &st) == 0) {
      held[kind].dev = st.st_dev;
      held[kind].ino = st.st_ino;
    }
    held[kind].path = path;
    held[kind].fd = fd;
    publish_held();
  }
  let_signals(&saved);
  errno = open_errno;
  return fd;
}

// The file at path when it is a lock file of this protocol that no live process holds:
// a descriptor carrying our own flock on it, its identity in *st. Otherwise -1, with
// *no_locks set when the flock could not even be tried.
static int open_if_abandoned(const char *path, struct stat *st, bool *no_locks) {
  struct stat at_path;
  if (lstat(path, &at_path) != 0) return -1;
  if (!S_ISREG(at_path.st_mode) || (at_path.st_mode & 07777) != NEMVO_LOCK_MODE) return -1;
  // No symlink or FIFO planted in /tmp can make this open follow or block.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || st->st_dev != at_path.st_dev || st->st_ino != at_path.st_ino) {
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *no_locks = errno == ENOLCK;
    close(fd);
    return -1;
  }
  return fd;
}

// Plain sleep; a caught signal ends it early and the rest is dropped.
static void pause_ms(long ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

// "the user NAME (uid N)", or "uid N" when the user has no name here.
static std::string owner_of(uid_t uid) {
  std::string who = "uid " + std::to_string(static_cast<unsigned long>(uid));
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return std::string("the user ") + found->pw_name + " (" + who + ")";
  return who;
}

// The pid that holds an flock on the file at path, from /proc/locks; 0 when unknown (a
// file made by hand, a run between its create and its flock, no /proc).
static long holder_of(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return 0;
  FILE *locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  long found = 0;
  char line[512];
  while (!found && std::fgets(line, sizeof line, locks)) {
    char kind[16];
    long pid;
    unsigned maj, min;
    unsigned long ino;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has "->" in
    // place of FLOCK and is passed over.
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) &&
        ino == st.st_ino && pid > 0)
      found = pid;
  }
  std::fclose(locks);
  return found;
}

enum take_result { taken, not_taken, passed_over };

// The protocol on one file, spending attempts from *attempts_left. With pass_foreign, a
// file at path that belongs to another user ends it at once with passed_over.
static take_result take(const lock_plan *plan, int kind, const char *path, bool pass_foreign,
                        int *attempts_left, lock_notes *notes) {
  bool suspect = false;   // the previous attempt found an abandoned file ...
  dev_t suspect_dev = 0;  // ... with this identity
  ino_t suspect_ino = 0;
  for (; *attempts_left > 0; --*attempts_left) {
    int flock_errno;
    if (attempt_create(kind, path, &flock_errno) >= 0) {
      if (flock_errno == ENOLCK) say_no_locks(plan, notes, kind, path);
      return taken;
    }
    int create_errno = errno;
    bool exists = create_errno == EEXIST;
    if (!exists && create_errno != EINTR && !notes->cannot_make_said[kind]) {
      // A missing or read-only folder: tried again all the same, as it may be mended.
      notes->cannot_make_said[kind] = true;
      say(plan, std::string("cannot make the lock file ") + path + ": " + std::strerror(create_errno));
    }
    struct stat found;
    if (exists && lstat(path, &found) == 0 && found.st_uid != geteuid()) {
      if (pass_foreign) {
        if (!notes->passed_over)
          say(plan, std::string("the lock file ") + path + " belongs to " + owner_of(found.st_uid) +
                        "; passed over for this user's own lock " + plan->user_path);
        notes->passed_over = true;
        return passed_over;
      }
      if (!notes->no_home_said && kind == shared_lock) {
        notes->no_home_said = true;
        say(plan, std::string("the lock file ") + path + " belongs to " + owner_of(found.st_uid) +
                      " and HOME is not set for a lock of this user's own; waiting for it");
      }
    }
    struct stat st;
    bool no_locks = false;
    int fd = exists ? open_if_abandoned(path, &st, &no_locks) : -1;
    if (no_locks) say_no_locks(plan, notes, kind, path);
    if (fd < 0) {
      suspect = false;
    } else if (!suspect || st.st_dev != suspect_dev || st.st_ino != suspect_ino) {
      suspect = true;
      suspect_dev = st.st_dev;
      suspect_ino = st.st_ino;
      close(fd);
    } else {
      // Abandoned twice over. Our flock keeps other waiters off it; remove it only if it
      // is still the file at the path.
      struct stat now;
      if (lstat(path, &now) == 0 && now.st_dev == suspect_dev && now.st_ino == suspect_ino) unlink(path);
      close(fd);
      suspect = false;
      if (attempt_create(kind, path, &flock_errno) >= 0) {
        if (flock_errno == ENOLCK) say_no_locks(plan, notes, kind, path);
        return taken;
      }
    }
    if (exists && plan->say_waiting && !notes->waiting_said[kind] && !suspect) {
      notes->waiting_said[kind] = true;
      long pid = holder_of(path);
      say(plan, std::string("waiting for the lock ") + path + " held by " +
                    (pid > 0 ? "pid " + std::to_string(pid) : std::string("another process")));
    }
    pause_ms(plan->pause_ms);
  }
  return not_taken;
}

// Lets one held file go: closes it, and removes it if it is still the one this run
// made. Compared while our descriptor is open, so that its inode number cannot have been
// reused meanwhile. Async-signal-safe. -1 when not held, else whether it was removed.
static int release_one(int kind) {
  int fd = held[kind].fd;
  if (fd == -1) return -1;
  const char *path = held[kind].path;
  struct stat st;
  bool ours = lstat(path, &st) == 0 && st.st_dev == held[kind].dev && st.st_ino == held[kind].ino;
  close(fd);
  int removed = ours && unlink(path) == 0;
  held[kind].fd = -1;
  publish_held();
  return removed;
}

static void release_guarded(int kind) {
  sigset_t saved;
  hold_signals(&saved);
  release_one(kind);
  let_signals(&saved);
}

static bool present(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

int exclusive_lock_with(const lock_plan *plan) {
  lock_notes notes;
  int attempts_left = plan->attempts;
  const char *user_path = plan->user_path && *plan->user_path ? plan->user_path : nullptr;
  take_result got = take(plan, shared_lock, plan->path, user_path != nullptr, &attempts_left, &notes);
  if (got == not_taken) return 0;
  if (got == taken) {
    if (!user_path || !present(user_path)) return 1;
    // A run of this user holds (or a killed one left) the user's own file: take that
    // first, as it did, then this one again.
    release_guarded(shared_lock);
  }
  if (got == passed_over) {
    // The folder of the user's file: $HOME/.qxtables, which the database's first write
    // would make with the same mode.
    std::string folder(user_path);
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdir(folder.substr(0, slash).c_str(), 0700);
  }
  if (take(plan, user_lock, user_path, false, &attempts_left, &notes) != taken) return 0;
  // Only failed attempts are spent, so the fixed path still gets its try.
  if (take(plan, shared_lock, plan->path, true, &attempts_left, &notes) == not_taken) {
    release_guarded(user_lock);
    return 0;
  }
  return 1;
}

int exclusive_lock_at(const char *path, int attempts, long pause) {
  const lock_plan plan = {path, nullptr, attempts, pause, nullptr, 0};
  return exclusive_lock_with(&plan);
}

// $HOME/NEMVO_USER_LOCK_NAME, kept for the whole process (the handler reads it through
// held); "" without HOME.
static const char *user_lock_path(void) {
  static std::string *path = nullptr;
  if (!path) {
    const char *home = std::getenv("HOME");
    path = new std::string(home && *home ? std::string(home) + "/" NEMVO_USER_LOCK_NAME : "");
  }
  return path->c_str();
}

int exclusive_lock_as(const char *who) {
  const lock_plan plan = {lock_path, user_lock_path(), NEMVO_LOCK_ATTEMPTS, NEMVO_LOCK_PAUSE_MS, who, 1};
  return exclusive_lock_with(&plan);
}

int exclusive_lock(void) {
  const char *who = "nemvowintegrate";
  const lock_plan plan = {lock_path, user_lock_path(), NEMVO_LOCK_ATTEMPTS, NEMVO_LOCK_PAUSE_MS, who, 0};
  return exclusive_lock_with(&plan);
}

int release_held_lock(void) {
  int shared = release_one(shared_lock), user = release_one(user_lock);
  if (shared == -1 && user == -1) return 0;
  return shared != 0 && user != 0;
}

int exclusive_unlock(void) {
  sigset_t saved;
  hold_signals(&saved);
  int result = release_held_lock();
  let_signals(&saved);
  return result;
}

static void release_and_die(int number) {
  release_held_lock();
  // The default disposition is back (SA_RESETHAND): held until the handler returns, the
  // signal then ends the process as it would have.
  raise(number);
}

void release_lock_at_fatal_signals(void) {
  struct sigaction action = {};
  action.sa_handler = release_and_die;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(number, &action, nullptr);
}
