// SPDX-License-Identifier: MIT
// Handing out the session's handles (handles.h) and finding them live, and the checks
// every operation makes of its arguments.
#ifndef QXI_HANDLE_CHECKS_H
#define QXI_HANDLE_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "qx/handles.h"
#include "qx/qx.h"

// The checks of every operation in the order qx.h promises (convention 5): session,
// write transaction, arguments, namespaces of the handles. Reads only its arguments,
// so the async-signal-safe operations use it too.
int qxi_check_call(bool session, bool needs_write, bool in_write, bool arguments_ok, bool namespaces_ok);
// A text of length bytes: refused when it holds a NUL, which a reader would take for
// its end.
bool qxi_valid_value(const char *value, int length);
// Live handles of each kind, or null.
qx_namespace_rec *qxi_live_ns(qx_namespace ns);
qx_entry_rec *qxi_live_entry(qx_entry e);
qx_attribute_rec *qxi_live_attribute(qx_attribute a);
// The session's handle of namespace id, made on first use.
qx_namespace_rec *qxi_namespace_handle(int64_t id, const char *name);
// A new handle of entry id (0: not stored yet), freed with the write transaction
// when one is open, else with the session.
qx_entry_rec *qxi_new_entry(qx_namespace_rec *ns, int64_t id);
// The handle of stored entry id: the one given out already, or one from the pool.
qx_entry_rec *qxi_entry_handle(qx_namespace_rec *ns, int64_t id);
// A copy of a value that stays put until the write transaction (or the session) ends.
const char *qxi_keep_value(const char *text, size_t length);

#endif
