// SPDX-License-Identifier: MIT
// The session and its write transaction: their ends, done at once or deferred from
// the two async-signal-safe operations to the next call (settle).
#ifndef QXI_SESSION_H
#define QXI_SESSION_H

#include <signal.h>

#include <functional>

// Set by the two async-signal-safe operations, read by normal code. Requests are
// counted, so that one arriving while an earlier one is being handled is not lost.
extern volatile sig_atomic_t qxi_session_flag;  // 1 while a session is open
extern volatile sig_atomic_t qxi_write_flag;    // 1 while a write transaction is open
extern volatile sig_atomic_t qxi_abort_calls, qxi_end_calls;
extern volatile sig_atomic_t qxi_abort_seen, qxi_end_seen;
extern volatile sig_atomic_t qxi_call_depth;  // >0 while a libqx call runs

void qxi_settle();                   // does what qx_abort_write / qx_end asked for
void qxi_rollback_write();           // abandons the write transaction, if any
void qxi_end_write(bool committed);  // frees what the write transaction handed out
void qxi_end_session();
// The frame of an internal read of the whole file (the dump's walk, the file check): the
// session's checks in the order of qx.h, then body on a readable file. A file that exists
// but is no type database says so; a missing or still empty one gives QX_OK, unread.
int qxi_read_whole(bool visitor_given, const std::function<int()> &body);

#endif
