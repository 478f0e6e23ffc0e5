// SPDX-License-Identifier: MIT
// The opening of every libqx call but qx_abort_write and qx_end, which a signal
// handler may make and so do none of it.
#ifndef QXI_ENTRY_POINT_H
#define QXI_ENTRY_POINT_H

#include "qx/qx_test_seam.h"
#include "qx/session.h"

// For the object's lifetime the call counts as in progress, so that the exit hook and
// the fork handler leave the state of a call that a signal cut into alone. First the
// object settles what qx_abort_write and qx_end asked for; then, given an operation,
// it counts the call for the test seam, and injected() says whether to fail it.
// Calls the seam does not name pass none.
class qxi_entry_point {
 public:
  qxi_entry_point() {
    qxi_call_depth = qxi_call_depth + 1;
    qxi_settle();
  }
  explicit qxi_entry_point(qxi_op op) : qxi_entry_point() { injected_ = qxi_inject(op); }
  ~qxi_entry_point() { qxi_call_depth = qxi_call_depth - 1; }
  qxi_entry_point(const qxi_entry_point &) = delete;
  qxi_entry_point &operator=(const qxi_entry_point &) = delete;

  bool injected() const { return injected_; }

 private:
  bool injected_ = false;
};

#endif
