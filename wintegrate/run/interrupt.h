// End of a run: the clean-up after a normal run, and the signal handler that does the
// same (plus the release of the lock) when a run is interrupted.
#ifndef WINTEGRATE_RUN_INTERRUPT_H
#define WINTEGRATE_RUN_INTERRUPT_H

#include "wintegrate/input/records.h"

// Removes every record's four temporary files and then the command file (when one is
// recorded). Only a regular file or a symbolic link (the link, not its target) is
// removed, and never the database_file, its -wal, -shm or -journal companion, or a name
// in the icon_folder; anything else named is left alone. Failures are ignored. Always 1.
int clean_up(item_rec *list);

// Fatal signals: abandon the type database work, remove the files as clean_up would,
// release the lock if held, end the process with status 1. Every other
// signal: return at once.
void signal_handler(int signal_number);

// 1 for the signals that take the fatal branch.
int is_fatal_signal(int signal_number);

// Installs signal_handler for every signal the platform lets a process catch, in
// ascending order; those that cannot be caught are passed over.
void install_signal_handler(void);

#endif
