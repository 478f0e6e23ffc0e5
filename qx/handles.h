// SPDX-License-Identifier: MIT
// The records behind qx.h's opaque handles and the tables of handles given out, which
// the session's state holds; handing them out and checking them: handle_checks.h.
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

#endif
