// SPDX-License-Identifier: MIT
#include "wintegrate/run/interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "qx/qx.h"
#include "runlock/lock.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/run/run_state.h"

// The list may be walked by the handler while a reader appends to it: the readers link
// a complete record with a release store, so an acquire load sees it whole.
static item_rec *next_of(item_rec *const *link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }

// Whether the clean-up may remove a named file, and its removal. A path is resolved once:
// its folder is opened, the folder and the entry are looked at through that descriptor,
// and the entry is unlinked through it, so that a folder renamed or exchanged for a link
// between the check and the removal cannot make the name removed another than the one
// checked. Only open, stat, fstat, fstatat, openat, unlinkat, close and write: all safe in
// the signal handler.

struct identity {
  dev_t dev;
  ino_t ino;
};

static bool is(const struct stat &st, const identity &id) {
  return st.st_dev == id.dev && st.st_ino == id.ino;
}

static identity identity_of(const struct stat &st) { return identity{st.st_dev, st.st_ino}; }

// What the clean-up never removes, as it stands at the start of one walk.
struct guard {
  bool has_icons, has_database, has_database_folder;
  identity icons, database, database_folder;
  const char *database_name;  // the database's file name, without its folder
};

// The folder part of path into folder (PATH_MAX bytes), "." when it has none; 0 when
// it does not fit, and then the path is too long to be removed anyway. *name: the rest.
static int split_folder(const char *path, char *folder, const char **name) {
  const char *slash = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/') slash = p;
  *name = slash ? slash + 1 : path;
  if (!slash) {
    folder[0] = '.';
    folder[1] = '\0';
    return 1;
  }
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= PATH_MAX) return 0;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return 1;
}

static guard look_at_guarded(void) {
  guard g = {};
  struct stat st;
  const char *icons = icon_folder;
  if (icons[0] && stat(icons, &st) == 0) {
    g.has_icons = true;
    g.icons = identity_of(st);
  }
  const char *database = database_file;
  if (!database[0]) return g;
  if (stat(database, &st) == 0) {
    g.has_database = true;
    g.database = identity_of(st);
  }
  char folder[PATH_MAX];
  if (split_folder(database, folder, &g.database_name) && stat(folder, &st) == 0) {
    g.has_database_folder = true;
    g.database_folder = identity_of(st);
  }
  return g;
}

// Folders already placed, inside the icon folder or not, so that each folder of a run is
// looked at once, not once per file. Valid for the icon folder in verdicts_for. The
// handler may interrupt an update: an entry counts only once verdict_count covers it,
// and the handler never returns to the code it interrupted.
struct folder_verdict {
  identity folder;
  bool inside;
};
static folder_verdict verdicts[256];
static volatile sig_atomic_t verdict_count = 0;
static identity verdicts_for;

static int cached_verdict(const struct stat &st) {
  for (sig_atomic_t i = 0; i < verdict_count; ++i)
    if (is(st, verdicts[i].folder)) return verdicts[i].inside;
  return -1;
}

static void cache_verdict(const identity &folder, bool inside) {
  sig_atomic_t n = verdict_count;
  if (n >= static_cast<sig_atomic_t>(sizeof verdicts / sizeof verdicts[0])) return;
  verdicts[n] = folder_verdict{folder, inside};
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  verdict_count = n + 1;
}

// The status of the folder depth levels above the one open at fd ("..", "../..", ...),
// looked at through fd without a descriptor of its own: the way up when no descriptor is
// left. 0, or -1 when it cannot be had (a path longer than PATH_MAX).
static int stat_above(int fd, int depth, struct stat *st) {
  char path[PATH_MAX];
  if (depth <= 0 || static_cast<size_t>(depth) * 3 > sizeof path) return -1;
  for (int i = 0; i < depth; ++i) memcpy(path + 3 * i, "../", 3);
  path[3 * depth - 1] = '\0';
  return fstatat(fd, path, st, 0);
}

// Set when a check or a removal of the clean-up failed for the system's want of
// descriptors or memory, not for the file: the file stays and the run must say so.
static volatile sig_atomic_t removal_failed = 0;

static bool is_want_of_resources(int cause) {
  return cause == EMFILE || cause == ENFILE || cause == ENOMEM;
}

// Whether the folder open at fd (st its status) is the icon folder or lies below it on
// disk: its ".." chain up to the root passes through the icon folder, whatever spelling
// or link reached it. A folder above that cannot be opened counts as inside; at the
// descriptor limit the chain is followed through fd by "../.." paths instead.
static bool folder_inside(int fd, const struct stat &st, const identity &icons) {
  if (verdict_count > 0 && !(verdicts_for.dev == icons.dev && verdicts_for.ino == icons.ino))
    verdict_count = 0;
  verdicts_for = icons;
  identity passed[64];
  size_t passed_count = 0;
  struct stat here = st;
  int current = fd;
  bool inside = false, by_path = false;
  for (int depth = 0;; ++depth) {
    if (is(here, icons)) {
      inside = true;
      break;
    }
    int known = cached_verdict(here);
    if (known >= 0) {
      inside = known == 1;
      break;
    }
    if (passed_count < sizeof passed / sizeof passed[0]) passed[passed_count++] = identity_of(here);
    struct stat above;
    int up = -1;
    if (!by_path) {
      up = depth < 4096 ? openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
      by_path = up < 0 && is_want_of_resources(errno);
      if (current != fd) close(current);
      current = by_path ? fd : up;
    }
    if (by_path) {
      if (stat_above(fd, depth + 1, &above) != 0) {
        removal_failed = 1;
        return true;
      }
    } else if (up < 0 || fstat(up, &above) != 0) {
      if (up >= 0) close(up);
      return true;
    }
    if (is(above, identity_of(here))) break;  // the root: its ".." is itself
    here = above;
  }
  if (current != fd) close(current);
  for (size_t i = 0; i < passed_count; ++i) cache_verdict(passed[i], inside);
  return inside;
}

static bool text_equals(const char *a, const char *b, size_t b_length) {
  for (size_t i = 0; i < b_length; ++i)
    if (a[i] != b[i]) return false;
  return a[b_length] == '\0';
}

// 1 when the name is the database file's name followed by one of SQLite's companion
// suffixes, or libqx's writer lock: removing the write-ahead log loses committed
// records, removing the lock lets a second writer in.
static bool is_companion_name(const char *name, const char *database_name) {
  size_t length = strlen(database_name);
  for (size_t i = 0; i < length; ++i)
    if (name[i] != database_name[i]) return false;
  const char *suffix = name + length;
  return text_equals(suffix, "-wal", 4) || text_equals(suffix, "-shm", 4) ||
         text_equals(suffix, "-journal", 8) || text_equals(suffix, "-writer", 7);
}

// Standard error, with write alone: the handler uses it too. The line is built in one
// buffer so that it goes out in one write when it fits.
static void write_line(const char *const *pieces, size_t count) {
  char line[1024];
  size_t used = 0;
  for (size_t k = 0; k < count; ++k) {
    const char *piece = pieces[k];
    for (size_t length = strlen(piece); length > 0;) {
      if (used == sizeof line) {
        if (write(STDERR_FILENO, line, used) < 0) return;
        used = 0;
      }
      size_t take = length < sizeof line - used ? length : sizeof line - used;
      memcpy(line + used, piece, take);
      used += take;
      piece += take;
      length -= take;
    }
  }
  for (size_t done = 0; done < used;) {
    ssize_t written = write(STDERR_FILENO, line + done, used - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// value in decimal, at the end of buffer (24 bytes).
static const char *decimal(unsigned long value, char *buffer) {
  char *p = buffer + 23;
  *p = '\0';
  do *--p = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  return p;
}

// A file of another user is never the caller's to delete, whoever named it.
static void report_not_owned(const char *path, uid_t owner) {
  char owner_digits[24], own_digits[24];
  const char *pieces[] = {"nemvowintegrate: ", path,
                          " belongs to uid ",  decimal(owner, owner_digits),
                          ", not to uid ",     decimal(geteuid(), own_digits),
                          "; not deleted\n"};
  write_line(pieces, sizeof pieces / sizeof pieces[0]);
}

// Whether the entry name (status st) of the folder open at fd (status in) may go: only a
// regular file or a symbolic link (unlinkat removes the link, never its target), of the
// caller's, and never the database, its companion files or anything inside the icon
// folder. Compared by device and inode, so that no spelling of a path gets past.
static bool may_remove(const char *path, int fd, const struct stat &in, const char *name,
                       const struct stat &st, const guard &g) {
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && g.has_database && is(st, g.database)) return false;
  if (g.has_icons && folder_inside(fd, in, g.icons)) return false;
  if (g.has_database_folder && is(in, g.database_folder) && is_companion_name(name, g.database_name))
    return false;
  if (st.st_uid != geteuid()) {
    report_not_owned(path, st.st_uid);
    return false;
  }
  return true;
}

// A null or empty path (an empty field) is passed over, as is one that ends in "/".
static void remove_path(const char *path, const guard &g) {
  char folder[PATH_MAX];
  const char *name = nullptr;
  if (!path || !path[0] || !split_folder(path, folder, &name) || !name[0]) return;
  int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (is_want_of_resources(errno)) removal_failed = 1;
    return;
  }
  struct stat in, st;
  if (fstat(fd, &in) == 0 && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      may_remove(path, fd, in, name, st, g) && unlinkat(fd, name, 0) != 0 && is_want_of_resources(errno))
    removal_failed = 1;
  close(fd);
}

// Only the files of registered items when only_registered is set: the others stay for
// the rerun of a kept request. The icons written so far are made durable first: after a
// power cut a committed record must not name an icon whose XPM is gone; if they cannot
// be, every input stays.
static void remove_request_files(item_rec *const *head, bool only_registered, bool command_file) {
  if (!sync_icons()) return;
  guard g = look_at_guarded();
  for (item_rec *rec = next_of(head); rec; rec = next_of(&rec->next)) {
    if (only_registered && !rec->registered) continue;
    remove_path(rec->icon_xpm, g);
    remove_path(rec->mask_xpm, g);
    remove_path(rec->temp_file_5, g);
    remove_path(rec->temp_file_6, g);
  }
  // A file left for want of descriptors is left for a rerun: the command file that names
  // it stays.
  if (command_file && !removal_failed) remove_path(command_file_name, g);
}

static void report_kept(const char *reason, const char *reason_end);

int clean_up(item_rec *list) {
  remove_request_files(&list, false, true);
  if (!removal_failed) return 1;
  report_kept("an input could not be removed", " (too many open files, or no memory)");
  return 0;
}

// Set before the line about a kept request is written, so that it is written once even
// when a signal comes while it is.
static volatile sig_atomic_t kept_reported = 0;

static void report_kept(const char *reason, const char *reason_end) {
  const char *name = command_file_name;
  struct stat st;
  if (kept_reported || !name[0] || lstat(name, &st) != 0) return;  // nothing kept to name
  kept_reported = 1;
  const char *pieces[] = {"nemvowintegrate: ", reason, reason_end,
                          "; kept ",           name,   ", run again to finish\n"};
  write_line(pieces, sizeof pieces / sizeof pieces[0]);
}

int keep_request(item_rec *list, const char *reason) {
  remove_request_files(&list, true, false);
  report_kept(reason, "");
  return 1;
}

struct fatal_signal {
  int number;
  const char *name;
};

static const fatal_signal fatal_signals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"},
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
    {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
};

static const char *fatal_signal_name(int signal_number) {
  for (const fatal_signal &s : fatal_signals)
    if (s.number == signal_number) return s.name;
  return nullptr;
}

int is_fatal_signal(int signal_number) { return fatal_signal_name(signal_number) != nullptr; }

// Runs with every other signal held back (sa_mask is full), so the fatal branch is never
// entered twice and always reaches _exit. It calls only async-signal-safe functions:
// libqx's abandon and end calls are made so, the rest are open, openat, fstat, fstatat,
// stat, lstat, fsync, unlink, unlinkat, write, close, _exit and plain memory and text
// functions.
void signal_handler(int signal_number) {
  const char *name = fatal_signal_name(signal_number);
  if (!name) return;  // the disposition stays: nothing to redo
  // The icons before the log, which the abandon syncs: a commit made durable there must
  // not name an icon that a power cut takes back. Should this fail, the clean-up below
  // tries again and, failing, removes nothing.
  sync_icons();
  qx_abort_write(0);
  qx_end();
  remove_icon_in_flight();
  if (request_done) {
    remove_request_files(&command_list, false, true);
    if (removal_failed) report_kept("interrupted by ", name);
  } else {
    remove_request_files(&command_list, true, false);
    report_kept("interrupted by ", name);
  }
  release_held_lock();
  _exit(1);
}

void install_signal_handler(void) {
  struct sigaction action = {};
  action.sa_handler = signal_handler;
  sigfillset(&action.sa_mask);
  // No SA_RESETHAND: the handler stays in force after every delivery. SA_RESTART: an
  // ignored signal never cuts a read short, which would look like the end of the input.
  action.sa_flags = SA_RESTART;
#ifdef SIGRTMAX
  const int last = SIGRTMAX;
#else
  const int last = NSIG - 1;
#endif
  // Every number, named or not: SIGKILL, SIGSTOP and the C library's reserved
  // thread-support signals refuse, which is ignored; the platform's signals outside the
  // fatal set (SIGSTKFLT, the real-time ones) are caught and ignored like the rest.
  for (int number = 1; number <= last; ++number) sigaction(number, &action, nullptr);
}
