// SPDX-License-Identifier: MIT
// The lock between runs, and between a run and every other program of ours that deletes
// or rewrites files in .qxtables (qx remove): the existence of one file, made with
// create-exclusive open. One module, linked by each of those programs.
#ifndef RUNLOCK_LOCK_H
#define RUNLOCK_LOCK_H

#include <csignal>

#define NEMVO_LOCK_PATH "/tmp/nemvo.qxlock"

// The user's own lock file, under $HOME. Taken, in the same way, when the file at
// NEMVO_LOCK_PATH belongs to another user: the database is per user, so runs of
// different users need not exclude each other.
#define NEMVO_USER_LOCK_NAME ".qxtables/nemvo.qxlock"

// Descriptor of the lock file while this process holds the lock, -1 otherwise.
extern volatile sig_atomic_t qx_lock_file;

// How long a run waits for the lock: this many attempts, this far apart.
#define NEMVO_LOCK_ATTEMPTS 240
#define NEMVO_LOCK_PAUSE_MS 5000L

// Up to NEMVO_LOCK_ATTEMPTS attempts, NEMVO_LOCK_PAUSE_MS apart, on NEMVO_LOCK_PATH
// (passing over another user's file there for $HOME/NEMVO_USER_LOCK_NAME). 1 when this
// run now holds the lock (qx_lock_file is a descriptor of it), 0 when every attempt
// failed. Says on standard
// error, once each, as "nemvowintegrate", that another user's file was passed over and
// that a file system gives no locks; nothing about waiting.
int exclusive_lock(void);

// exclusive_lock for another program of ours; who names it in the lines on standard
// error ("qx remove"), which also say, once, that it waits and for whom.
int exclusive_lock_as(const char *who);

// Everything exclusive_lock fixes, for the tests.
struct lock_plan {
  const char *path;       // the lock of every run on the machine
  const char *user_path;  // the user's own lock file; null or "" when there is none
  int attempts;           // failed attempts in all, whichever file they are made on
  long pause_ms;          // after every failed attempt (the last included)
  const char *who;        // names the program in lines on standard error; null: none
  int say_waiting;        // also say, once, that the lock is held by someone else
};

// Takes plan->path, or plan->user_path in its place when another user owns what stands
// at plan->path. A run of the user that finds the user's own lock file present takes
// that first, then plan->path: whichever way two runs of one user go, they exclude each
// other. A pause cut short by a caught signal is not made up.
int exclusive_lock_with(const struct lock_plan *plan);

// exclusive_lock_with on path alone, without a user's lock and without messages.
int exclusive_lock_at(const char *path, int attempts, long pause_ms);

// For a program without a signal handler of its own (qx remove): from now on SIGHUP,
// SIGINT, SIGQUIT and SIGTERM release the held lock before their default action ends the
// process, so that no waiting run has to take a left file over.
void release_lock_at_fatal_signals(void);

// Closes and removes the lock files this run holds. 1 when the lock was held and every
// file of it removed; 0 when not held or when a file at its path was no longer ours.
int exclusive_unlock(void);

// The release itself, async-signal-safe, for the signal handler; signals are not held
// back here. Same result as exclusive_unlock.
int release_held_lock(void);

// Permission bits that mark a lock file as made by this protocol; see lock.cpp.
#define NEMVO_LOCK_MODE 0400

#endif
