// Write transactions on the type database, and attribute writes that replace a value
// already there.
#include <climits>
#include <cstring>

#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

namespace {

// The handle of namespace name in *ns: added, or, when that fails (it exists already),
// looked up. 0 when neither gives a handle.
int get_namespace(const char *name, qx_namespace *ns) {
  if (qx_add_namespace(name, ns) == QX_OK) return 1;
  *ns = qx_get_namespace_id(name);
  return *ns != nullptr;
}

}  // namespace

// 1 with a write transaction open on database and both handles set; 0 with nothing left
// open.
int open_qx_database(const char *database, qx_namespace *files, qx_namespace *types) {
  if (database == nullptr || database[0] == '\0') return 0;
  if (qx_begin(nullptr) != QX_OK) return 0;
  if (qx_start_write(database) != QX_OK) {
    qx_end();
    return 0;
  }
  if (!get_namespace("Files", files) || !get_namespace("Types", types)) {
    qx_abort_write(0);
    qx_end();
    return 0;
  }
  return 1;
}

// 1 when the writes were committed and the use ended. A failed commit is left as it is:
// the library has nothing committed to end, and the caller ends the run.
int close_qx_database(const char *database) {
  if (database == nullptr || database[0] == '\0') return 0;
  if (qx_commit_write(0) != QX_OK) return 0;
  return qx_end() == QX_OK ? 1 : 0;
}

int add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                  const char *value, int length) {
  int result = qx_add_attribute(ns, entry, name, type, value, length);
  if (result == QX_ATTRIBUTE_EXISTS) return qx_modify_attribute(ns, entry, name, type, value, length);
  return result;
}

namespace registry {

int write_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                    const std::string &value) {
  if (value.size() > static_cast<std::size_t>(INT_MAX)) return QX_ERR_BAD_ARGUMENT;
  return add_attribute(ns, entry, name, type, value.c_str(), static_cast<int>(value.size()));
}

}  // namespace registry
