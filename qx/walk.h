// SPDX-License-Identifier: MIT
// A walk over every attribute of the database, for the qx command's dump. Part of
// libqx but not of its client contract in qx.h.
#ifndef QX_WALK_H
#define QX_WALK_H

#include <cstddef>

struct qxi_walk_row {
  const char *ns;     // namespace name
  long long entry;    // entry id, in insertion order
  const char *name;   // attribute name
  const char *type;   // attribute type
  const char *value;  // value; value_length bytes and a NUL
  size_t value_length;
};

// Calls visit for every attribute of every stored entry: namespaces in creation order,
// entries in insertion order, attributes in the order first written. The row's texts
// are valid during the call only. Needs qx_begin; works inside or outside a write
// transaction and sees what a read would. A missing or still empty file has no rows.
// Returns QX_OK, a QX_ERR_* code, or the first non-zero result of visit, which ends the walk.
int qxi_walk(int (*visit)(const qxi_walk_row *row, void *context), void *context);

#endif
