// SPDX-License-Identifier: MIT
// nemvowintegrate: registers the program items of one command file, and the layer's
// extension associations, in the user's type database; then removes the command file
// and the temporary files it names.
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/xdg_sync_hook.h"
#include "qx/qx.h"

#include "runlock/lock.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/run/interrupt.h"
#include "wintegrate/run/run_state.h"

namespace {

const char HELP[] =
    "usage: nemvowintegrate filename\n"
    "       nemvowintegrate --help | --version\n"
    "\n"
    "Registers the program items of a Nemvo command file, and the extension\n"
    "associations of the layer's win.ini, in the user's desktop type database; then\n"
    "deletes the command file and the temporary files it names. A failed run keeps\n"
    "what it did not register and says why in one line on standard error.\n"
    "Exit status 0 when everything was registered, 1 otherwise.\n"
    "See nemvowintegrate(1).\n";

// The two conventional answers, to standard output; 1 when that cannot be written.
int answer(const char *text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// "WHAT (CAUSE)", the cause as libqx names it (the file and what failed), when it did.
std::string with_cause(const char *what, const std::string &cause) {
  return cause.empty() ? std::string(what) : std::string(what) + " (" + cause + ")";
}

}  // namespace

int main(int argc, char **argv) {
  // Only a first argument that is exactly one of these is an option; anything else,
  // "-h" or "--help=x" too, names the command file as before.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) return answer(HELP);
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0)
    return answer("nemvowintegrate " QX_VERSION "\n");
  int status = 1;
  const char *failure = nullptr;  // why the request is kept, while it is
  std::string reason;             // the text failure points into, when built
  bool changed = false;           // something reached the database
  record_command_name(argc > 0 ? argv[0] : nullptr);
  if (argc <= 1) {
    std::fprintf(stderr, "usage: %s filename\n", command_name);
  } else {
    // Recorded before the handler exists, so the handler never sees it half written.
    record_command_file_name(argv[1]);
    record_database_paths();
    install_signal_handler();
    if (exclusive_lock()) {
      remove_stale_icon_temporaries(icon_folder);
      int refused = 0;
      const char *unread = read_command_file(command_file_name, &command_list, &refused);
      // Not the caller's: nothing of it is done and nothing is deleted. Unreadable for
      // now: kept for a rerun, and nothing else is done either.
      if (unread[0]) {
        if (refused)
          std::fprintf(stderr, "nemvowintegrate: %s\n", unread);
        else
          keep_request(command_list, unread);
        exclusive_unlock();
        return 1;
      }
      parse_win_ini(&win_ini_list);
      // One sync for the whole run in place of one per record (libqx's batch mode).
      // Should it not take, each commit is synced as before, after its icons.
      commits_synced_at_once = qx_set_sync(QX_SYNC_BATCH) != QX_OK;
      if (update_quexa(command_list, win_ini_list)) status = 0;
      // Taken before the sync below, which makes a call of its own.
      std::string cause = status == 0 ? "" : qx_last_error();
      for (item_rec *item = command_list; item; item = item->next) changed = changed || item->registered;
      changed = changed || (status == 0 && win_ini_list);
      // The run's commits, and the icons they name, are durable before any input goes;
      // if they cannot be made so, no item counts as registered and the request is kept.
      // The icons first: a file system may make the log durable without the folder of
      // the icons (btrfs syncs one file's changes alone), and a durable commit must
      // never name an icon that a power cut takes back.
      if (!sync_icons())
        reason = "the icons could not be synced";
      else if (qx_sync() != QX_OK)
        reason = with_cause("the type database could not be synced", qx_last_error());
      if (!reason.empty()) {
        status = 1;
        changed = false;
        for (item_rec *item = command_list; item; item = item->next) item->registered = 0;
        failure = reason.c_str();
      } else if (status == 0 || (!command_list && !win_ini_list)) {
        // Nothing at all to register is a failure that loses nothing.
        request_done = 1;
      } else {
        reason = with_cause("registration failed", cause);
        failure = reason.c_str();
      }
    } else {
      failure = "lock " NEMVO_LOCK_PATH " not obtained";
    }
  }
  // Every path that gets here cleans up and releases, whatever happened before; a
  // failed request is kept for a rerun.
  if (failure)
    keep_request(command_list, failure);
  else if (!clean_up(command_list))
    status = 1;
  exclusive_unlock();
  // After the lock, so that other runs need not wait for it; its failure is the desktop's
  // copy falling behind, not the run's.
  if (changed) xs_sync_if_published(command_name);
  return status;
}
