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
#include "wintegrate/run/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "wintegrate/run/run_state.h"

static const char lock_path[] = NEMVO_LOCK_PATH;
static const int lock_attempts = 240;
static const long lock_pause_ms = 5000;

// Path and identity of the file this run created, so that a release never removes a
// lock file that another run has made at the same path since. Written before
// qx_lock_file, and read only while it is not -1.
static const char *volatile held_path;
static volatile dev_t held_dev;
static volatile ino_t held_ino;

int exclusive_lock(void) { return exclusive_lock_at(lock_path, lock_attempts, lock_pause_ms); }

// The creation and the store into qx_lock_file happen with every signal held back, so
// the handler never meets a lock file of this run that is not yet recorded (it would
// leave it behind) nor a half-done release.
static void hold_signals(sigset_t *saved) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, saved);
}

static void let_signals(const sigset_t *saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

// One create-exclusive attempt. The descriptor or -1 lands in qx_lock_file; errno is
// the open's.
static int attempt_create(const char *path) {
  sigset_t saved;
  hold_signals(&saved);
  // Created unmarked: no waiter looks at it until the mark says its flock is held.
  int fd = open(path, O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0);
  int open_errno = errno;
  if (fd >= 0) {
    // Without the flock the file stays unmarked, and a leftover is waited for as any
    // other lock file.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) fchmod(fd, NEMVO_LOCK_MODE);
    struct stat st;
    if (fstat(fd, &st) == 0) {
      held_dev = st.st_dev;
      held_ino = st.st_ino;
    }
    held_path = path;
  }
  qx_lock_file = fd;
  let_signals(&saved);
  errno = open_errno;
  return fd;
}

// The file at path when it is a lock file of this protocol that no live process holds:
// a descriptor carrying our own flock on it, its identity in *st. Otherwise -1.
static int open_if_abandoned(const char *path, struct stat *st) {
  struct stat at_path;
  if (lstat(path, &at_path) != 0) return -1;
  if (!S_ISREG(at_path.st_mode) || (at_path.st_mode & 07777) != NEMVO_LOCK_MODE) return -1;
  // No symlink or FIFO planted in /tmp can make this open follow or block.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || st->st_dev != at_path.st_dev || st->st_ino != at_path.st_ino ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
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

int exclusive_lock_at(const char *path, int attempts, long pause) {
  bool suspect = false;  // the previous attempt found an abandoned file ...
  dev_t suspect_dev = 0;  // ... with this identity
  ino_t suspect_ino = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt_create(path) >= 0) return 1;
    bool exists = errno == EEXIST;
    struct stat st;
    int fd = exists ? open_if_abandoned(path, &st) : -1;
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
      if (lstat(path, &now) == 0 && now.st_dev == suspect_dev && now.st_ino == suspect_ino)
        unlink(path);
      close(fd);
      suspect = false;
      if (attempt_create(path) >= 0) return 1;
    }
    pause_ms(pause);
  }
  return 0;
}

int release_held_lock(void) {
  int fd = qx_lock_file;
  if (fd == -1) return 0;
  // Remove the file only if it is still the one this run made. Compared while our
  // descriptor is open, so that its inode number cannot have been reused meanwhile.
  const char *path = held_path;
  struct stat st;
  bool ours = lstat(path, &st) == 0 && st.st_dev == held_dev && st.st_ino == held_ino;
  close(fd);
  int removed = ours && unlink(path) == 0;
  qx_lock_file = -1;
  return removed;
}

int exclusive_unlock(void) {
  sigset_t saved;
  hold_signals(&saved);
  int result = release_held_lock();
  let_signals(&saved);
  return result;
}
