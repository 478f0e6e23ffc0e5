// SPDX-License-Identifier: MIT
#include "bridge/lookup.h"
#include "schema/names.h"

#include <cstdlib>
#include <cstring>

std::string file_base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool find_file_type(const char *path, file_type *out) {
  *out = file_type();
  qx_namespace files = qx_get_namespace_id(schema::files);
  std::string name = file_base_name(path);
  if (!files || name.empty()) return false;
  out->file = qx_get_entry(files, 1, name.c_str());
  if (!out->file) return false;
  out->pattern = qx_get_attribute(files, out->file, qx_get_attribute_id(files, schema::fns_filename));
  out->type_name = qx_get_attribute(files, out->file, qx_get_attribute_id(files, schema::fns_type));
  if (!out->type_name) return false;
  qx_namespace types = qx_get_namespace_id(schema::types);
  if (types) out->type = qx_get_entry(types, 1, out->type_name);
  return true;
}

const char *type_attribute(qx_entry type, const char *name) {
  qx_namespace types = qx_get_namespace_id(schema::types);
  if (!types || !type) return nullptr;
  return qx_get_attribute(types, type, qx_get_attribute_id(types, name));
}

std::string expand_home(const std::string &path) {
  const char *home = std::getenv("HOME");
  if (!home || path.compare(0, 5, "$HOME") != 0 || (path.size() > 5 && path[5] != '/')) return path;
  return home + path.substr(5);
}
