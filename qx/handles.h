// SPDX-License-Identifier: MIT
// The records behind qx.h's opaque handles, the tables of handles given out, and the
// checks every operation makes of its arguments.
#ifndef QXI_HANDLES_H
#define QXI_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qx/match.h"
#include "qx/qx.h"

struct qx_namespace_rec {
  int64_t id = 0;
  std::string name;
  qxi_key_kind kind = QXI_KEY_NONE;
  const char *key_attribute = nullptr;  // the attribute that holds the key, or null
  bool added_in_write = false;          // rolled back with the write transaction
  bool dead = false;                    // its namespace was rolled back: the handle is refused
  std::unordered_map<std::string, std::unique_ptr<qx_attribute_rec>> attributes;
};

struct qx_attribute_rec {
  qx_namespace_rec *ns = nullptr;
  std::string name;
};

struct qxi_pending_attribute {
  std::string name, type, value;
};

struct qx_entry_rec {
  qx_namespace_rec *ns = nullptr;
  int64_t id = 0;           // 0 until stored
  bool of_write = false;    // handed out inside the write transaction: freed at its end
  uint64_t session_no = 0;  // a handle got outside writes: the session it was last given to
  struct qxi_entry_values *values = nullptr;  // its values, while generation is the read memory's
  uint64_t generation = 0;
  std::vector<qxi_pending_attribute> pending;  // attributes of an entry not yet stored
};

// Entry handles got outside writes: one per entry for the connection, live while
// session_no matches, so a folder's lookups in each new session allocate nothing.
struct qxi_handle_pool {
  uint64_t session_no = 0;
  std::unordered_map<int64_t, std::unique_ptr<qx_entry_rec>> handles;
  std::unordered_set<const qx_entry_rec *> handle_set;
};

// What the session has given out. Every handle given out and not yet freed is in one
// set per kind: a handle of one kind passed where another belongs is refused, never
// read as the wrong record.
struct qxi_handles {
  std::vector<std::unique_ptr<qx_namespace_rec>> namespaces;
  std::vector<std::unique_ptr<qx_entry_rec>> session_entries, write_entries;
  std::vector<std::unique_ptr<char[]>> session_values, write_values;
  std::unordered_map<int64_t, qx_entry_rec *> entry_by_id;
  std::unordered_set<const qx_namespace_rec *> live_namespaces;
  std::unordered_set<const qx_entry_rec *> live_entries;
  std::unordered_set<const qx_attribute_rec *> live_attributes;
  qxi_handle_pool pool;
};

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
