#include "wintegrate/run/interrupt.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "qx/qx.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/run/lock.h"
#include "wintegrate/run/run_state.h"

// The list may be walked by the handler while a reader appends to it: the readers link
// a complete record with a release store, so an acquire load sees it whole.
static item_rec *next_of(item_rec *const *link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }

static bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static bool text_equals(const char *a, const char *b, size_t b_length) {
  for (size_t i = 0; i < b_length; ++i)
    if (a[i] != b[i]) return false;
  return a[b_length] == '\0';
}

// 1 when the name is the database file's name followed by one of SQLite's companion
// suffixes: removing the write-ahead log loses committed records.
static bool is_companion_name(const char *name, const char *database) {
  const char *base = database;
  for (const char *p = database; *p; ++p)
    if (*p == '/') base = p + 1;
  size_t length = strlen(base);
  for (size_t i = 0; i < length; ++i)
    if (name[i] != base[i]) return false;
  const char *suffix = name + length;
  return text_equals(suffix, "-wal", 4) || text_equals(suffix, "-shm", 4) ||
         text_equals(suffix, "-journal", 8);
}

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

// Whether path lies in the folder: one of the folders it names on its way (its own,
// the one above as spelled, and so on up, and the working folder for a relative path)
// is that folder, or one that its own folder (path_folder) lies in on disk, reached
// through "..": a link to a folder below, or a working folder below, names none of
// them. A path too long to look at, or a folder above that cannot be looked at, counts
// as inside.
static bool inside(const char *path, const char *path_folder, const struct stat &folder) {
  struct stat st;
  char up[PATH_MAX];
  size_t used = strlen(path_folder);
  if (used >= PATH_MAX) return true;
  memcpy(up, path_folder, used + 1);
  struct stat below = {};
  for (bool first = true;; first = false) {
    if (stat(up, &st) != 0) return true;
    if (same_file(st, folder)) return true;
    if (!first && same_file(st, below)) break;  // the root: its ".." is itself
    below = st;
    if (used + 3 >= PATH_MAX) return true;
    memcpy(up + used, "/..", 4);
    used += 3;
  }
  if (path[0] != '/' && stat(".", &st) == 0 && same_file(st, folder)) return true;
  char prefix[PATH_MAX];
  for (size_t i = 0; path[i]; ++i) {
    if (path[i] != '/') continue;
    size_t length = i == 0 ? 1 : i;
    if (length >= PATH_MAX) return true;
    memcpy(prefix, path, length);
    prefix[length] = '\0';
    if (stat(prefix, &st) == 0 && same_file(st, folder)) return true;
  }
  return false;
}

// Whether the clean-up may remove path: only a regular file or a symbolic link (unlink
// removes the link, never its target), and never the database, its companion files or
// anything inside the icon folder. Compared by device and inode, so that no spelling of
// a path (a link in it, "..") gets past. Uses only lstat and stat, which are safe in the
// handler.
static bool may_remove(const char *path) {
  struct stat st;
  if (!path || !path[0] || lstat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  struct stat guarded;
  const char *database = database_file;
  if (S_ISREG(st.st_mode) && database[0] && stat(database, &guarded) == 0 &&
      same_file(st, guarded))
    return false;
  char folder[PATH_MAX];
  const char *name = nullptr;
  struct stat in;
  if (!split_folder(path, folder, &name) || stat(folder, &in) != 0) return false;
  const char *icons = icon_folder;
  if (icons[0] && stat(icons, &guarded) == 0 && inside(path, folder, guarded)) return false;
  char database_folder[PATH_MAX];
  const char *database_name = nullptr;
  if (database[0] && is_companion_name(name, database) &&
      split_folder(database, database_folder, &database_name) &&
      stat(database_folder, &guarded) == 0 && same_file(in, guarded))
    return false;
  return true;
}

// A null field (none should be) is passed over.
static void remove_path(const char *path) {
  if (may_remove(path)) unlink(path);
}

// Only the files of registered items when only_registered is set: the others stay for
// the rerun of a kept request.
static void remove_item_files(item_rec *const *head, bool only_registered) {
  for (item_rec *rec = next_of(head); rec; rec = next_of(&rec->next)) {
    if (only_registered && !rec->registered) continue;
    remove_path(rec->icon_xpm);
    remove_path(rec->mask_xpm);
    remove_path(rec->temp_file_5);
    remove_path(rec->temp_file_6);
  }
}

static void remove_command_file(void) { remove_path(command_file_name); }

int clean_up(item_rec *list) {
  remove_item_files(&list, false);
  remove_command_file();
  return 1;
}

// Set before the line about a kept request is written, so that it is written once even
// when a signal comes while it is.
static volatile sig_atomic_t kept_reported = 0;

// Standard error, with write alone: the handler uses it too. The line is built in one
// buffer so that it goes out in one write when it fits.
static void report_kept(const char *reason, const char *reason_end) {
  const char *name = command_file_name;
  struct stat st;
  if (kept_reported || !name[0] || lstat(name, &st) != 0) return;  // nothing kept to name
  kept_reported = 1;
  const char *pieces[] = {"nemvowintegrate: ", reason, reason_end, "; kept ", name, ", run again to finish\n"};
  char line[1024];
  size_t used = 0;
  for (const char *piece : pieces) {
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

int keep_request(item_rec *list, const char *reason) {
  remove_item_files(&list, true);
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
// libqx's abandon and end calls are made so, the rest are unlink, lstat, stat, write,
// close, _exit and plain memory and text functions.
void signal_handler(int signal_number) {
  const char *name = fatal_signal_name(signal_number);
  if (!name) return;  // the disposition stays: nothing to redo
  qx_abort_write(0);
  qx_end();
  remove_icon_in_flight();
  if (request_done) {
    remove_item_files(&command_list, false);
    remove_command_file();
  } else {
    remove_item_files(&command_list, true);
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
