// SPDX-License-Identifier: MIT
// Small steps over libqx that tests and benchmarks share.
#ifndef TESTS_SUPPORT_QX_SESSION_H
#define TESTS_SUPPORT_QX_SESSION_H

#include <string>
#include <utility>
#include <vector>

#include "qx/qx.h"

namespace test_support {

// The namespace as the registration gets it: added, else looked up. Null when neither
// gives a handle.
inline qx_namespace use_namespace(const char *name) {
  qx_namespace ns = nullptr;
  if (qx_add_namespace(name, &ns) == QX_OK) return ns;
  return qx_get_namespace_id(name);
}

inline int add_text(qx_namespace ns, qx_entry *e, const char *name, const std::string &value) {
  return qx_add_attribute(ns, e, name, "str", value.c_str(), static_cast<int>(value.size()));
}

// A stored entry of text attributes, in the open write transaction; false when a call
// fails.
inline bool add_text_entry(qx_namespace ns,
                           const std::vector<std::pair<const char *, std::string>> &attrs) {
  qx_entry e = nullptr;
  if (qx_alloc_entry(ns, &e) != QX_OK) return false;
  for (const auto &a : attrs)
    if (add_text(ns, &e, a.first, a.second) != QX_OK) return false;
  return qx_add_entry(ns, e) == QX_OK;
}

// A stored entry with a key attribute and a second attribute "TAG".
inline qx_entry put(qx_namespace ns, const char *key_name, const std::string &key,
                    const std::string &tag) {
  qx_entry e = nullptr;
  if (qx_alloc_entry(ns, &e) != QX_OK) return nullptr;
  if (add_text(ns, &e, key_name, key) != QX_OK || add_text(ns, &e, "TAG", tag) != QX_OK) return nullptr;
  return qx_add_entry(ns, e) == QX_OK ? e : nullptr;
}

// One whole "Files" record in a write transaction of its own, with an FNS_TYPE unless
// type is empty; true when committed.
inline bool write_record(const std::string &file_name, const std::string &type = "") {
  if (qx_begin(nullptr) != QX_OK) return false;
  if (qx_start_write("user") != QX_OK) {
    qx_end();
    return false;
  }
  qx_namespace files = use_namespace("Files");
  qx_entry e = nullptr;
  bool ok = files && qx_alloc_entry(files, &e) == QX_OK &&
            add_text(files, &e, "FNS_FILENAME", file_name) == QX_OK &&
            (type.empty() || add_text(files, &e, "FNS_TYPE", type) == QX_OK) &&
            qx_add_entry(files, e) == QX_OK && qx_commit_write(0) == QX_OK;
  qx_end();
  return ok;
}

}  // namespace test_support

#endif
