// SPDX-License-Identifier: MIT
// The log of batch commits, held open by the library itself, so that the
// async-signal-safe qx_abort_write can make those commits durable.
#ifndef QXI_SYNC_LOG_H
#define QXI_SYNC_LOG_H

#include <signal.h>

// Descriptors of the log and its folder, and whether a commit since the last sync
// of the log is unsynced.
extern volatile sig_atomic_t qxi_log_fd, qxi_log_dir_fd;
extern volatile sig_atomic_t qxi_log_unsynced;

// qxi_note_batch_commit records a commit and the log it went to; qxi_forget_log drops
// that (after a sync, or closing the descriptors with the connection);
// qxi_sync_log_now syncs the log and its folder with fdatasync and fsync only, so it
// is async-signal-safe.
void qxi_note_batch_commit();
void qxi_forget_log(bool close_them);
void qxi_sync_log_now();

#endif
