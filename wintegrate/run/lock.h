// The lock between runs: the existence of one file, made with create-exclusive open.
#ifndef WINTEGRATE_RUN_LOCK_H
#define WINTEGRATE_RUN_LOCK_H

#define NEMVO_LOCK_PATH "/tmp/nemvo.qxlock"

// Up to 240 attempts on NEMVO_LOCK_PATH, 5 seconds apart. 1 when this run now holds
// the lock (qx_lock_file is its descriptor), 0 when every attempt failed. No message.
int exclusive_lock(void);

// exclusive_lock with a chosen path and schedule: attempts tries, a pause of pause_ms
// after every failed one (the last included). A pause cut short by a caught signal is
// not made up.
int exclusive_lock_at(const char *path, int attempts, long pause_ms);

// Closes and removes the lock file if this run holds it. 1 when the lock was held and
// its file removed; 0 when not held or when the file at the path was no longer ours.
int exclusive_unlock(void);

// The release itself, async-signal-safe, for the signal handler; signals are not held
// back here. Same result as exclusive_unlock.
int release_held_lock(void);

// Permission bits that mark a lock file as made by this protocol; see lock.cpp.
#define NEMVO_LOCK_MODE 0400

#endif
