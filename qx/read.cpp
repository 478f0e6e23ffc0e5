// SPDX-License-Identifier: MIT
// The read operations of qx.h: namespaces, attribute names, entries by key and
// their values.
#include <memory>
#include <string>

#include "qx/entry_point.h"
#include "qx/handle_checks.h"
#include "qx/index.h"
#include "qx/lookup.h"
#include "qx/state.h"
#include "qx/store.h"

extern "C" {

qx_namespace qx_get_namespace_id(const char *name) {
  qxi_entry_point call(QXI_OP_GET_NAMESPACE_ID);
  if (call.injected()) return nullptr;
  qxi_state &st = qxi_st();
  if (qxi_check_call(st.session, false, false, name != nullptr, true) != QX_OK) return nullptr;
  if (!st.in_write) {
    int64_t indexed = qxi_index_namespace(name);
    if (indexed >= 0) return indexed ? qxi_namespace_handle(indexed, name) : nullptr;
  }
  if (!qxi_ensure_readable()) return nullptr;
  // Namespaces are never taken out of a file (but with the write that added them), so
  // one seen is known for as long as the connection; one not seen is asked for again.
  auto known = st.known_namespaces.find(name);
  if (known != st.known_namespaces.end() && st.lost == QX_OK)
    return qxi_namespace_handle(known->second, name);
  int64_t id = 0;
  {
    qxi_stmt_use q(QXI_ST_NS_FIND);
    sqlite3_bind_text(q.s, 1, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q.s) != SQLITE_ROW) return nullptr;
    id = sqlite3_column_int64(q.s, 0);
  }
  st.known_namespaces[name] = id;
  return qxi_namespace_handle(id, name);
}

qx_attribute qx_get_attribute_id(qx_namespace ns, const char *name) {
  qxi_entry_point call;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  if (qxi_check_call(st.session, false, false, n && name && *name, true) != QX_OK) return nullptr;
  auto &slot = n->attributes[name];
  if (!slot) {
    slot = std::make_unique<qx_attribute_rec>();
    slot->ns = n;
    slot->name = name;
    st.live_attributes.insert(slot.get());
  }
  return slot.get();
}

qx_entry qx_get_entry(qx_namespace ns, int count, const char *text) {
  qxi_entry_point call(QXI_OP_GET_ENTRY);
  if (call.injected()) return nullptr;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  if (qxi_check_call(st.session, false, false, n && count == 1 && text, true) != QX_OK) return nullptr;
  if (n->kind == QXI_KEY_NONE) return nullptr;
  if (!st.in_write) {
    int64_t indexed = qxi_index_lookup(n, text);
    if (indexed >= 0) return indexed ? qxi_entry_handle(n, indexed) : nullptr;
  }
  if (!qxi_ensure_readable()) return nullptr;
  int64_t id;
  if (st.in_write) {
    id = qxi_match(n, text);  // sees the transaction's own writes
  } else {
    id = qxi_read_lookup(n, text);
  }
  return id ? qxi_entry_handle(n, id) : nullptr;
}

const char *qx_get_attribute(qx_namespace ns, qx_entry entry, qx_attribute attribute) {
  qxi_entry_point call;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  qx_entry_rec *e = qxi_live_entry(entry);
  qx_attribute_rec *a = qxi_live_attribute(attribute);
  bool arguments_ok = n && e && a;
  if (qxi_check_call(st.session, false, false, arguments_ok, arguments_ok && e->ns == n && a->ns == n) !=
      QX_OK)
    return nullptr;
  if (!e->id) {
    for (const auto &p : e->pending)
      if (p.name == a->name) return qxi_keep_value(p.value.data(), p.value.size());
    return nullptr;
  }
  if (!st.in_write) {
    const char *indexed = nullptr;
    if (qxi_index_value(e->id, a->name, &indexed) >= 0) return indexed;
  }
  if (!qxi_ensure_readable()) return nullptr;
  if (!st.in_write) {
    // From the snapshot: the same text for the same value, for as long as the session.
    qxi_entry_values *values = qxi_values_of(e);
    if (!values) return nullptr;
    for (const auto &v : values->attributes)
      if (v.first == a->name) {
        values->handed_out = true;
        return v.second.c_str();
      }
    return nullptr;
  }
  qxi_stmt_use q(QXI_ST_ATTR_GET);
  sqlite3_bind_int64(q.s, 1, e->id);
  qxi_bind_text(q.s, 2, a->name);
  if (sqlite3_step(q.s) != SQLITE_ROW) return nullptr;
  const char *v = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 0));
  int len = sqlite3_column_bytes(q.s, 0);
  return v ? qxi_keep_value(v, static_cast<size_t>(len)) : nullptr;
}

}  // extern "C"
