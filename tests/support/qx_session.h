// Small steps over libqx that tests and benchmarks share.
#ifndef TESTS_SUPPORT_QX_SESSION_H
#define TESTS_SUPPORT_QX_SESSION_H

#include "qx/qx.h"

namespace test_support {

// The namespace as the registration gets it: added, else looked up. Null when neither
// gives a handle.
inline qx_namespace use_namespace(const char *name) {
  qx_namespace ns = nullptr;
  if (qx_add_namespace(name, &ns) == QX_OK) return ns;
  return qx_get_namespace_id(name);
}

}  // namespace test_support

#endif
