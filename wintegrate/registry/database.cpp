// SPDX-License-Identifier: MIT
// Write transactions on the type database, attribute writes that replace a value already
// there, the frame of one record's write transaction, and update_quexa, which runs a
// frame for every record of both stages.
#include <climits>
#include <cstring>

#include "wintegrate/icon/icon.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

using namespace registry;

int commits_synced_at_once = 1;

namespace {

// Added, or, when that fails (it exists already), looked up.
int get_namespace(const char *name, qx_namespace *ns) {
  if (qx_add_namespace(name, ns) == QX_OK) return 1;
  *ns = qx_get_namespace_id(name);
  return *ns != nullptr;
}

}  // namespace

int open_qx_database(const char *database, qx_namespace *files, qx_namespace *types) {
  if (database == nullptr || database[0] == '\0') return 0;
  if (qx_begin(nullptr) != QX_OK) return 0;
  if (qx_start_write(database) != QX_OK) {
    qx_end();
    return 0;
  }
  if (!get_namespace(schema::files, files) || !get_namespace(schema::types, types)) {
    qx_abort_write(0);
    qx_end();
    return 0;
  }
  return 1;
}

// A failed commit is left as it is: the library has nothing committed to end, and the
// caller ends the run.
int close_qx_database(const char *database) {
  if (database == nullptr || database[0] == '\0') return 0;
  if (qx_commit_write(0) != QX_OK) return 0;
  return qx_end() == QX_OK ? 1 : 0;
}

int add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type, const char *value,
                  int length) {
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

std::optional<std::string> read_attribute(qx_namespace ns, qx_entry entry, qx_attribute id) {
  if (entry == nullptr) return std::nullopt;
  const char *value = qx_get_attribute(ns, entry, id);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int begin_record(record_frame *frame, record_kind kind) {
  if (!open_qx_database(database_name, &frame->files, &frame->types)) return 0;
  frame->fns_type = qx_get_attribute_id(frame->files, schema::fns_type);
  frame->fns_filename = qx_get_attribute_id(frame->files, schema::fns_filename);
  frame->type_icon = qx_get_attribute_id(frame->types, schema::type_icon);
  frame->type_icon_mask = qx_get_attribute_id(frame->types, schema::type_icon_mask);
  if (kind == record_kind::program_item) {
    frame->type_open = qx_get_attribute_id(frame->types, schema::type_open);
  } else {
    frame->type_fgcolor = qx_get_attribute_id(frame->types, schema::type_fgcolor);
    frame->type_bgcolor = qx_get_attribute_id(frame->types, schema::type_bgcolor);
  }
  return 1;
}

int end_record(record_outcome outcome) {
  // A commit synced as it is made must not become durable before the icons it names:
  // after a power cut it would name a file that is not there.
  if (outcome == record_outcome::done && commits_synced_at_once && !sync_icons())
    outcome = record_outcome::abort;
  if (outcome == record_outcome::done) return close_qx_database(database_name);
  // Neither commit nor abort: ending the use leaves this record's writes uncommitted.
  qx_end();
  return 0;
}

}  // namespace registry

int update_quexa(item_rec *commands, ext_rec *extensions) {
  if (commands == nullptr && extensions == nullptr) return 0;

  // The probe shows the database can be written, and adds missing namespaces.
  qx_namespace files = nullptr, types = nullptr;
  if (!open_qx_database(database_name, &files, &types)) return 0;
  if (!close_qx_database(database_name)) return 0;

  for (item_rec *item = commands; item != nullptr; item = item->next) {
    if (skips_transaction(item)) {
      // Nothing of it will ever be registered, so nothing of it is kept for a rerun.
      item->registered = 1;
      continue;
    }
    record_frame frame;
    if (!begin_record(&frame, record_kind::program_item)) return 0;
    if (!end_record(register_item(item, frame))) return 0;
    item->registered = 1;
  }
  for (const ext_rec *rec = extensions; rec != nullptr; rec = rec->next) {
    if (skips_transaction(rec)) continue;
    record_frame frame;
    if (!begin_record(&frame, record_kind::association)) return 0;
    if (!end_record(register_extension(rec, frame))) return 0;
  }
  return 1;
}
