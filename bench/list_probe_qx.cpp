// SPDX-License-Identifier: MIT
// The listing probe through libqx: one session per listing, qx_get_entry and the
// entry's FNS_TYPE per name. Modes and output: list_probe.h.
#include "qx/qx.h"

#include "list_probe.h"

namespace {

qx_namespace files;
qx_attribute fns_type;

bool begin() {
  if (qx_begin(nullptr) != QX_OK) return false;
  files = qx_get_namespace_id("Files");
  fns_type = qx_get_attribute_id(files, "FNS_TYPE");
  return files && fns_type;
}

std::string type_of(const std::string &name) {
  qx_entry e = qx_get_entry(files, 1, name.c_str());
  const char *type = e ? qx_get_attribute(files, e, fns_type) : nullptr;
  return type ? type : "";
}

void end() { qx_end(); }

}  // namespace

int main(int argc, char **argv) { return probe_main(argc, argv, {begin, type_of, end}); }
