// SPDX-License-Identifier: MIT
// Handles: the records behind qx.h's opaque handles, made and checked here.
#include "qx/handle_checks.h"

#include <cstring>
#include <new>

#include "qx/state.h"

qx_namespace_rec *qxi_live_ns(qx_namespace ns) {
  qxi_state &st = qxi_st();
  if (!ns || !st.live_namespaces.count(ns)) return nullptr;
  return ns->dead ? nullptr : ns;
}

qx_entry_rec *qxi_live_entry(qx_entry e) {
  qxi_state &st = qxi_st();
  if (!e) return nullptr;
  if (st.live_entries.count(e)) return e;
  return st.pool.handle_set.count(e) && e->session_no == st.pool.session_no ? e : nullptr;
}

qx_attribute_rec *qxi_live_attribute(qx_attribute a) {
  return a && qxi_st().live_attributes.count(a) ? a : nullptr;
}

// The checks of every operation, in the order qx.h promises (convention 5): session,
// write transaction, arguments, namespaces of the handles. Reads only its arguments,
// so the async-signal-safe operations use it too.
int qxi_check_call(bool session, bool needs_write, bool in_write, bool arguments_ok, bool namespaces_ok) {
  if (!session) return QX_ERR_NOT_BEGUN;
  if (needs_write && !in_write) return QX_ERR_NO_WRITE;
  if (!arguments_ok) return QX_ERR_BAD_ARGUMENT;
  if (!namespaces_ok) return QX_ERR_WRONG_NAMESPACE;
  return QX_OK;
}

// A text of length bytes: refused when it holds a NUL, which a reader would take for
// its end. strnlen never reads past the caller's terminator.
bool qxi_valid_value(const char *value, int length) {
  return value && length >= 0 &&
         strnlen(value, static_cast<size_t>(length)) == static_cast<size_t>(length);
}

qx_namespace_rec *qxi_namespace_handle(int64_t id, const char *name) {
  qxi_state &st = qxi_st();
  for (auto &ns : st.namespaces)
    if (ns->id == id && !ns->dead) return ns.get();
  auto rec = std::make_unique<qx_namespace_rec>();
  rec->id = id;
  rec->name = name;
  rec->kind = qxi_kind_of(rec->name, &rec->key_attribute);
  qx_namespace_rec *p = rec.get();
  st.live_namespaces.insert(p);
  st.namespaces.push_back(std::move(rec));
  return p;
}

namespace {

std::unique_ptr<qx_entry_rec> entry_rec(qx_namespace_rec *ns, int64_t id) {
  auto rec = std::make_unique<qx_entry_rec>();
  rec->ns = ns;
  rec->id = id;
  return rec;
}

}  // namespace

qx_entry_rec *qxi_new_entry(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  auto rec = entry_rec(ns, id);
  rec->of_write = st.in_write;
  qx_entry_rec *p = rec.get();
  st.live_entries.insert(p);
  if (id) st.entry_by_id[id] = p;
  (st.in_write ? st.write_entries : st.session_entries).push_back(std::move(rec));
  return p;
}

qx_entry_rec *qxi_entry_handle(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  auto it = st.entry_by_id.find(id);
  if (it != st.entry_by_id.end() && it->second->ns == ns) return it->second;
  qxi_handle_pool &pool = st.pool;
  auto pooled = pool.handles.find(id);
  if (pooled != pool.handles.end()) {
    qx_entry_rec *e = pooled->second.get();
    bool live = e->session_no == pool.session_no;
    if (live && e->ns == ns) return e;  // given out already in this session
    if (!st.in_write && (!live || e->ns->id == ns->id)) {
      e->ns = ns;  // namespace handles are the session's own
      e->session_no = pool.session_no;
      return e;
    }
  }
  if (st.in_write) return qxi_new_entry(ns, id);
  auto rec = entry_rec(ns, id);
  rec->session_no = pool.session_no;
  qx_entry_rec *p = rec.get();
  pool.handle_set.insert(p);
  pool.handles[id] = std::move(rec);
  return p;
}

// A copy of a value that stays put until the write transaction (or the session) ends.
const char *qxi_keep_value(const char *text, size_t length) {
  qxi_state &st = qxi_st();
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  const char *p = copy.get();
  (st.in_write ? st.write_values : st.session_values).push_back(std::move(copy));
  return p;
}
