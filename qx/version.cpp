// SPDX-License-Identifier: MIT
// The library's own version, for programs that compare it with the header they were
// built against.
#include "qx/qx.h"

extern "C" const char *qx_version(void) { return QX_VERSION; }

extern "C" int qx_version_number(void) { return QX_VERSION_NUMBER; }
