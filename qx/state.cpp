// SPDX-License-Identifier: MIT
// The process's one state record (state.h).
#include "qx/state.h"

qxi_state &qxi_st() {
  // Never destroyed: the exit hook may run after static destructors would have.
  static qxi_state *state = new qxi_state;
  return *state;
}
