// SPDX-License-Identifier: MIT
#include "qxtool/snapshot.h"

#include <cstring>

#include "qx/qx.h"
#include "schema/names.h"

const std::string *stored_entry::value(const char *name) const {
  for (const stored_attribute &a : attributes)
    if (a.name == name) return &a.value;
  return nullptr;
}

namespace {

int collect(const qx_walk_row *row, void *context) {
  snapshot &s = *static_cast<snapshot *>(context);
  if (s.entries.empty() || s.entries.back().id != row->entry || s.entries.back().ns != row->ns) {
    s.entries.emplace_back();
    s.entries.back().ns = row->ns;
    s.entries.back().id = row->entry;
  }
  s.entries.back().attributes.push_back(
      {row->name, row->type, std::string(row->value, row->value_length)});
  return QX_OK;
}

}  // namespace

int read_snapshot(snapshot *out) {
  *out = snapshot();
  int rc = qx_walk(collect, out);
  if (rc != QX_OK) {
    *out = snapshot();
    return rc;
  }
  for (const stored_entry &e : out->entries)
    if (e.ns == schema::types)
      if (const std::string *name = e.value(schema::type_name)) out->types[*name] = &e;
  return QX_OK;
}
