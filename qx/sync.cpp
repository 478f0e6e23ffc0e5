// SPDX-License-Identifier: MIT
// Batch sync: commits that are atomic but not synced one by one, and one sync of the
// log that makes all of them durable (qx.h, convention 8).
#include "qx/entry_point.h"
#include "qx/state.h"
#include "qx/store.h"

extern "C" {

int qx_set_sync(int mode) {
  qxi_entry_point call(QXI_OP_SET_SYNC);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  if (mode != QX_SYNC_FULL && mode != QX_SYNC_BATCH) return QX_ERR_BAD_ARGUMENT;
  if (st.in_write) return QX_ERR_IN_WRITE;
  int old = st.sync_mode;
  st.sync_mode = mode;
  if (st.db && !st.read_only) {
    int rc = qxi_apply_sync();
    if (rc != QX_OK) {
      st.sync_mode = old;
      return rc;
    }
  }
  return QX_OK;
}

int qx_sync(void) {
  qxi_entry_point call(QXI_OP_SYNC);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int rc = qxi_sync_log();
  if (st.sync_failed != QX_OK) {
    if (rc == QX_OK) rc = st.sync_failed;
    st.sync_failed = QX_OK;
  }
  return rc;
}

}  // extern "C"
