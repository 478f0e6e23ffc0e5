// SPDX-License-Identifier: MIT
// qx_remove_entry: takes a stored entry and all its attributes out of the database,
// inside the write transaction.
//
// The handle is refused from the removal on, but its memory is kept until the time
// the handle would have ended anyway (the transaction's end, or qx_end for one got
// outside a write), so no handle given out meanwhile can take its address.
#include "qx/entry_point.h"
#include "qx/errors.h"
#include "qx/handle_checks.h"
#include "qx/index.h"
#include "qx/lookup.h"
#include "qx/state.h"
#include "qx/store.h"

namespace {

// Both deletes or neither: a failure between them must not leave attributes of no
// entry, or an entry stripped of some of them.
int delete_rows(int64_t id) {
  int rc = qxi_exec(QXI_ST_SAVEPOINT);
  if (rc != QX_OK) {
    qxi_note_failure(rc);
    return rc;
  }
  for (qxi_stmt_id step : {QXI_ST_ATTRS_DELETE, QXI_ST_ENTRY_DELETE}) {
    sqlite3_stmt *s = qxi_stmt(step);
    sqlite3_bind_int64(s, 1, id);
    int src = sqlite3_step(s);
    sqlite3_reset(s);
    if (src != SQLITE_DONE) {
      rc = qxi_map_sqlite(src);
      break;
    }
  }
  if (rc == QX_OK && (rc = qxi_exec(QXI_ST_RELEASE)) == QX_OK) return QX_OK;
  if (!sqlite3_get_autocommit(qxi_st().db)) {
    qxi_exec(QXI_ST_ROLLBACK_TO);
    qxi_exec(QXI_ST_RELEASE);
  }
  qxi_note_failure(rc);
  return rc;
}

// The entry of e is gone: its handle is refused from now on (its memory stays).
void entry_removed(qx_entry_rec *e) {
  qxi_state &st = qxi_st();
  if (e->id) {
    auto it = st.entry_by_id.find(e->id);
    if (it != st.entry_by_id.end() && it->second == e) st.entry_by_id.erase(it);
    qxi_keys_written(e->ns, e->id, false);
    qxi_index_note(e->id);
  }
  st.live_entries.erase(e);
  e->session_no = 0;  // a pooled handle: no session matches
  // Out of the pool too, or the next lookup of its number (which the next entry added
  // may take) would hand the refused handle out again. Its memory stays to the
  // session's end, so no new handle gets its address meanwhile.
  auto pooled = st.pool.handles.find(e->id);
  if (e->id && pooled != st.pool.handles.end() && pooled->second.get() == e) {
    st.pool.handle_set.erase(e);
    st.session_entries.push_back(std::move(pooled->second));
    st.pool.handles.erase(pooled);
  }
}

}  // namespace

extern "C" int qx_remove_entry(qx_namespace ns, qx_entry entry) {
  qxi_entry_point call(QXI_OP_REMOVE_ENTRY);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  qx_entry_rec *e = qxi_live_entry(entry);
  int checked = qxi_check_call(st.session, true, st.in_write, n && e, n && e && e->ns == n);
  if (checked != QX_OK) return checked;
  if (st.lost != QX_OK) return st.lost;
  if (e->id) {
    int rc = delete_rows(e->id);
    if (rc != QX_OK) return rc;
  }
  e->pending.clear();
  entry_removed(e);
  return QX_OK;
}
