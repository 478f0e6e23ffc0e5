// SPDX-License-Identifier: MIT
// Process-wide state of one run. The signal handler reads command_file_name,
// database_file, icon_folder and command_list at any moment, so each changes only by a
// single store of a complete value: the three paths once, before the handler is
// installed; the list heads by the readers' release stores of fully built records. The
// held lock is the lock's own (runlock/lock.h).
#ifndef WINTEGRATE_RUN_RUN_STATE_H
#define WINTEGRATE_RUN_RUN_STATE_H

#include <csignal>

#include "wintegrate/input/records.h"

// Invocation name, for the usage line only. Never null.
extern const char *command_name;
// The command file's path, whole; "" while none is recorded. Never null.
extern const char *command_file_name;
extern item_rec *command_list;
extern ext_rec *win_ini_list;
// 1 once nothing of the request is left to do (everything registered, or nothing to
// register); until then an interrupted run keeps the request for a rerun.
extern volatile sig_atomic_t request_done;
// What the clean-up never removes from: the type database file as libqx finds it
// ($QX_USER_DB, else $HOME/.qxtables/user.qxdb; where a link there leads, as SQLite
// follows it) and the folder $HOME/.qxtables. ""
// when there is none (no HOME). Never null.
extern const char *database_file;
extern const char *icon_folder;

// Name shown by the usage line when the process was started without any argument.
#define NEMVO_FIXED_COMMAND_NAME "nemvowintegrate"

// Copy argument 0 (null when the argument count is 0) into command_name.
void record_command_name(const char *argument);
// Copy argument 1 into command_file_name. Call once, before the handler is installed.
void record_command_file_name(const char *argument);
// Set database_file and icon_folder from the environment. Call once, before the handler
// is installed.
void record_database_paths(void);

#endif
