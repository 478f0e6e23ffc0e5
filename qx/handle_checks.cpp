// SPDX-License-Identifier: MIT
// Handles: the records behind qx.h's opaque handles, made and checked here.
#include "qx/handle_checks.h"

#include <cstring>
#include <new>

#include "qx/state.h"

qx_namespace_rec *qxi_live_ns(qx_namespace ns) {
  qx_namespace_rec *n = qxi_st().namespace_slab.record_at(ns);
  return n && n->live && !n->dead ? n : nullptr;
}

qx_entry_rec *qxi_live_entry(qx_entry e) {
  qxi_state &st = qxi_st();
  qx_entry_rec *r = st.entry_slab.record_at(e);
  if (!r) return nullptr;
  if (r->hold == QXI_HELD) return r;
  return r->hold == QXI_POOLED && r->session_no == st.pool.session_no ? r : nullptr;
}

qx_attribute_rec *qxi_live_attribute(qx_attribute a) {
  qx_attribute_rec *r = qxi_st().attribute_slab.record_at(a);
  return r && r->live ? r : nullptr;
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
  for (qx_namespace_rec *ns : st.namespaces)
    if (ns->id == id && !ns->dead) return ns;
  qx_namespace_rec *p = st.namespace_slab.take();
  p->live = true;
  p->id = id;
  p->name = name;
  p->kind = qxi_kind_of(p->name, &p->key_attribute);
  st.namespaces.push_back(p);
  return p;
}

qx_attribute_rec *qxi_attribute_handle(qx_namespace_rec *ns, const char *name) {
  qx_attribute_rec *&slot = ns->attributes[name];
  if (!slot) {
    slot = qxi_st().attribute_slab.take();
    slot->live = true;
    slot->ns = ns;
    slot->name = name;
  }
  return slot;
}

namespace {

qx_entry_rec *entry_rec(qx_namespace_rec *ns, int64_t id, qxi_hold hold) {
  qx_entry_rec *rec = qxi_st().entry_slab.take();
  rec->hold = hold;
  rec->ns = ns;
  rec->id = id;
  return rec;
}

}  // namespace

qx_entry_rec *qxi_new_entry(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  qx_entry_rec *p = entry_rec(ns, id, QXI_HELD);
  p->of_write = st.in_write;
  if (id) st.entry_by_id[id] = p;
  (st.in_write ? st.write_entries : st.session_entries).push_back(p);
  return p;
}

qx_entry_rec *qxi_entry_handle(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  auto it = st.entry_by_id.find(id);
  if (it != st.entry_by_id.end() && it->second->ns == ns) return it->second;
  qxi_handle_pool &pool = st.pool;
  qx_entry_rec *e = pool.handles.find(id);
  if (e) {
    bool live = e->session_no == pool.session_no;
    if (live && e->ns == ns) return e;  // given out already in this session
    if (!st.in_write && (!live || e->ns->id == ns->id)) {
      e->ns = ns;  // namespace handles are the session's own
      e->session_no = pool.session_no;
      return e;
    }
  }
  if (st.in_write) return qxi_new_entry(ns, id);
  if (e) st.session_entries.push_back(e);  // given out this session: freed at its end
  qx_entry_rec *p = entry_rec(ns, id, QXI_POOLED);
  p->session_no = pool.session_no;
  pool.handles.put(id, p);
  return p;
}

void qxi_free_entries(std::vector<qx_entry_rec *> *entries) {
  qxi_state &st = qxi_st();
  for (qx_entry_rec *e : *entries) st.entry_slab.give_back(e);
  entries->clear();
}

void qxi_free_pool() {
  qxi_state &st = qxi_st();
  st.pool.handles.each([&](qx_entry_rec *e) { st.entry_slab.give_back(e); });
  st.pool.handles.clear();
}

void qxi_free_namespaces() {
  qxi_state &st = qxi_st();
  for (qx_namespace_rec *ns : st.namespaces) {
    for (auto &a : ns->attributes) st.attribute_slab.give_back(a.second);
    st.namespace_slab.give_back(ns);
  }
  st.namespaces.clear();
}

// Fibonacci hashing: consecutive ids spread over the table.
size_t qxi_id_table::home(int64_t id) const {
  return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9e3779b97f4a7c15ull) >> 32) &
         (slots_.size() - 1);
}

qx_entry_rec *qxi_id_table::find(int64_t id) const {
  if (slots_.empty()) return nullptr;
  size_t mask = slots_.size() - 1;
  for (size_t i = home(id);; i = (i + 1) & mask) {
    const slot &s = slots_[i];
    if (s.id == id) return s.entry;
    if (!s.id) return nullptr;
  }
}

void qxi_id_table::put(int64_t id, qx_entry_rec *e) {
  if (2 * (used_ + 1) > slots_.size()) {  // at most half full: short runs
    std::vector<slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    used_ = 0;
    for (const slot &s : old)
      if (s.id) put(s.id, s.entry);
  }
  size_t mask = slots_.size() - 1;
  size_t i = home(id);
  while (slots_[i].id && slots_[i].id != id) i = (i + 1) & mask;
  if (!slots_[i].id) ++used_;
  slots_[i] = {id, e};
}

// Linear probing's deletion: the later slots of the run move back into the gap, so no
// lookup stops short of its id.
void qxi_id_table::erase(int64_t id) {
  if (slots_.empty()) return;
  size_t mask = slots_.size() - 1;
  size_t i = home(id);
  while (slots_[i].id != id) {
    if (!slots_[i].id) return;
    i = (i + 1) & mask;
  }
  for (size_t j = (i + 1) & mask; slots_[j].id; j = (j + 1) & mask) {
    size_t h = home(slots_[j].id);
    // slot j may fill the gap at i unless its home lies in (i, j], cyclically.
    bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = slot();
  --used_;
}

// A fresh array, as the session's tables: clearing would keep one sized for the
// largest pool ever held.
void qxi_id_table::clear() {
  std::vector<slot>().swap(slots_);
  used_ = 0;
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
