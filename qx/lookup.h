// SPDX-License-Identifier: MIT
// Lookups of entries by key and of their values: through SQL inside a write
// transaction, from memory of the committed file outside one.
#ifndef QXI_LOOKUP_H
#define QXI_LOOKUP_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qx/handles.h"

// The values of one entry at one data version.
struct qxi_entry_values {
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
  bool handed_out = false;  // a text of it was given to the session: kept until it ends
};

// The entry of ns that text selects, 0 when none: through SQL, so it sees the open
// write transaction's own writes.
int64_t qxi_match(const qx_namespace_rec *ns, const char *text);
// The same, outside a write transaction: from memory where it can answer.
int64_t qxi_read_lookup(const qx_namespace_rec *ns, const char *text);
// The values of stored entry e at the memory's version, loaded on first use. Null when
// the file cannot be read.
qxi_entry_values *qxi_values_of(qx_entry_rec *e);

// What the memory is told. A write changed the key of entry in ns (glob: its new key
// is an "other glob").
void qxi_keys_written(const qx_namespace_rec *ns, int64_t entry, bool glob);
// A commit took the file from data version before to after.
void qxi_caches_committed(unsigned before, unsigned after);
// The write transaction ended; the connection closed; a session began.
void qxi_caches_end_write(bool committed);
void qxi_caches_drop();
void qxi_caches_new_session();

// Whether the key index of the memory is built, and how many entries' values it holds
// (for tests).
bool qxi_lookup_indexed();
size_t qxi_lookup_values_held();

#endif
