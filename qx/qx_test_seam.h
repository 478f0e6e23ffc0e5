// SPDX-License-Identifier: MIT
// The test seam of libqx: injected failures and signals. Built only with the CMake
// option NEMVO_TEST_SEAM (the debug and fuzz presets); not installed. Without it the
// hooks compile to nothing, so a released library or program reads no variable and
// carries no code of it.
//
// QX_TEST_FAIL=op:n[:action][,op:n[:action]...], read once at process start. op is an
// operation's name without "qx_": begin, start_write, add_namespace, get_namespace_id,
// get_entry, alloc_entry, add_attribute, modify_attribute, add_entry, remove_entry,
// commit_write, abort_write, end, set_sync, sync. At the n-th call (from 1, counted per
// operation over the whole process) the call fails with QX_ERR_INJECTED (null for the
// two that return handles) when action is "fail" (the default), or first raises the
// signal named by action (a standard name without "SIG": TERM, INT, HUP, KILL, PWR,
// USR1, CHLD, TSTP, ...) and then, if the process lives on, does the call as usual.
// Several items may name one operation. A malformed value (unknown operation or
// signal, n not a number from 1, an empty item, more than 64 items) is ignored as a
// whole.
#ifndef QXI_TEST_SEAM_H
#define QXI_TEST_SEAM_H

// The operations QX_TEST_FAIL can name (their names there: OP_NAMES, inject.cpp).
enum qxi_op {
  QXI_OP_BEGIN,
  QXI_OP_START_WRITE,
  QXI_OP_ADD_NAMESPACE,
  QXI_OP_GET_NAMESPACE_ID,
  QXI_OP_GET_ENTRY,
  QXI_OP_ALLOC_ENTRY,
  QXI_OP_ADD_ATTRIBUTE,
  QXI_OP_MODIFY_ATTRIBUTE,
  QXI_OP_ADD_ENTRY,
  QXI_OP_COMMIT_WRITE,
  QXI_OP_ABORT_WRITE,
  QXI_OP_END,
  QXI_OP_REMOVE_ENTRY,
  QXI_OP_SET_SYNC,
  QXI_OP_SYNC,
  QXI_OP_COUNT
};

#ifdef NEMVO_TEST_SEAM
// Counts the call; raises the signals the rules name for it; true when it must fail.
// Async-signal-safe.
bool qxi_inject(qxi_op op);
// Parses a QX_TEST_FAIL value into the rule table; false (and no rules) when malformed.
bool qxi_parse_test_fail(const char *value);
#else
inline constexpr bool qxi_inject(qxi_op) { return false; }
#endif

#endif
