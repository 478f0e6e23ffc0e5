// SPDX-License-Identifier: MIT
// End of a run: the clean-up after a normal run, and the signal handler that does the
// same (plus the release of the lock) when a run is interrupted.
#ifndef WINTEGRATE_RUN_INTERRUPT_H
#define WINTEGRATE_RUN_INTERRUPT_H

#include "wintegrate/input/records.h"

// Removes every record's four temporary files and then the command file (when one is
// recorded): the end of a run whose request is done. Only a regular file or a symbolic
// link (the link, not its target) is removed, and never the database_file, its -wal,
// -shm, -journal or -writer companion, or anything inside the icon_folder; anything else named
// is left alone. A file of another user is left too, with the line "nemvowintegrate:
// PATH belongs to uid N, not to uid M; not deleted" on standard error. Each path is
// resolved once: its folder is opened, and the checks and the removal go through that
// descriptor, so a folder exchanged meanwhile cannot redirect the removal. The icons
// written so far are synced (sync_icons) before the first removal; if that fails,
// nothing is removed. A file that cannot be checked or removed for want of descriptors
// or memory (at the descriptor limit, the way up from its folder is followed by
// "../.." paths, needing none) keeps the command file and the line "nemvowintegrate: an
// input could not be removed (...); kept COMMANDFILE, run again to finish" on standard
// error, and gives 0. Other failures are ignored. 1 otherwise.
int clean_up(item_rec *list);

// The end of a run that failed with work left to do: removes, as clean_up does, only the
// files of the records marked registered, keeps the command file and the files of every
// other record for a rerun, and writes "nemvowintegrate: REASON; kept COMMANDFILE, run
// again to finish" on standard error (nothing when there is no command file to keep).
// Always 1.
int keep_request(item_rec *list, const char *reason);

// Fatal signals: abandon the type database work, remove the temporary icon of a
// conversion in flight, then the files as clean_up does once request_done is 1, else as
// keep_request does with the reason "interrupted by SIGNAME"; release the lock if held,
// end the process with status 1. Every other signal: return at once.
void signal_handler(int signal_number);

// 1 for the signals that take the fatal branch.
int is_fatal_signal(int signal_number);

// Installs signal_handler for every signal the platform lets a process catch, in
// ascending order; those that cannot be caught are passed over.
void install_signal_handler(void);

#endif
