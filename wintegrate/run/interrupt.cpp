#include "wintegrate/run/interrupt.h"

#include <unistd.h>

#include <csignal>

#include "qx/qx.h"
#include "wintegrate/run/lock.h"
#include "wintegrate/run/run_state.h"

// The list may be walked by the handler while a reader appends to it: the readers link
// a complete record with a release store, so an acquire load sees it whole.
static item_rec *next_of(item_rec *const *link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }

// unlink only: safe in the handler. A null field (none should be) is passed over.
static void remove_path(const char *path) {
  if (path) unlink(path);
}

static void remove_item_files(item_rec *const *head) {
  for (item_rec *rec = next_of(head); rec; rec = next_of(&rec->next)) {
    remove_path(rec->icon_xpm);
    remove_path(rec->mask_xpm);
    remove_path(rec->temp_file_5);
    remove_path(rec->temp_file_6);
  }
}

static void remove_command_file(void) {
  const char *name = command_file_name;
  if (name && name[0]) unlink(name);
}

int clean_up(item_rec *list) {
  remove_item_files(&list);
  remove_command_file();
  return 1;
}

int is_fatal_signal(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGABRT:
#ifdef SIGEMT
    case SIGEMT:
#endif
    case SIGFPE:
    case SIGBUS:
    case SIGSEGV:
    case SIGTERM:
#ifdef SIGPWR
    case SIGPWR:
#endif
    case SIGXCPU:
    case SIGXFSZ:
      return 1;
    default:
      return 0;
  }
}

// Runs with every other signal held back (sa_mask is full), so the fatal branch is never
// entered twice and always reaches _exit. It calls only async-signal-safe functions:
// libqx's abandon and end calls are made so, the rest are unlink, lstat, close, _exit.
void signal_handler(int signal_number) {
  if (signal_number == SIGTRAP) return;
  if (!is_fatal_signal(signal_number)) return;  // the disposition stays: nothing to redo
  qx_abort_write(0);
  qx_end();
  remove_item_files(&command_list);
  remove_command_file();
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
