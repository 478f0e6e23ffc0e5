// SPDX-License-Identifier: MIT
#include "tests/support/qx_double.h"

#include <fnmatch.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string_view>

#include "common/ascii.h"
#include "qx/qx.h"
#include "schema/key_kind.h"
#include "schema/lookup.h"
#include "schema/names.h"

struct qx_namespace_rec {
  std::string name;
};
struct qx_attribute_rec {
  std::string ns, name;
};
struct qx_entry_rec {
  int id = 0;
  std::string ns;
  bool stored = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order first written
};

namespace {

struct model {
  std::vector<std::string> calls;
  std::map<std::string, int> counts;                    // calls per operation
  std::map<std::pair<std::string, int>, int> scripted;  // (op, nth) -> code
  std::map<std::string, int> failing_attributes;
  std::map<std::pair<std::string, std::string>, int> lookups;  // (ns, text) -> id
  std::deque<qx_namespace_rec> namespaces;                     // deques keep handles stable
  std::deque<qx_attribute_rec> attribute_ids;
  std::deque<qx_entry_rec> entries;
  std::deque<std::string> values;  // texts handed out by get_attribute live to reset
};

model &state() {
  static model m;
  return m;
}

std::string name_of(qx_namespace ns) { return ns != nullptr ? ns->name : "null"; }
std::string name_of(qx_entry entry) {
  return entry != nullptr ? entry->ns + ":" + std::to_string(entry->id) : "null";
}
std::string name_of(qx_attribute id) { return id != nullptr ? id->name : "null"; }
std::string text_of(const char *text) { return text != nullptr ? text : "null"; }

// Records the call and gives its scripted result, or QX_OK.
int record(const std::string &op, const std::string &arguments) {
  model &m = state();
  m.calls.push_back(arguments.empty() ? op : op + " " + arguments);
  int n = ++m.counts[op];
  auto it = m.scripted.find({op, n});
  if (it == m.scripted.end()) it = m.scripted.find({op, 0});
  return it != m.scripted.end() ? it->second : QX_OK;
}

qx_namespace find_namespace(const std::string &name) {
  for (auto &ns : state().namespaces)
    if (ns.name == name) return &ns;
  return nullptr;
}

qx_namespace make_namespace(const std::string &name) {
  if (qx_namespace ns = find_namespace(name)) return ns;
  state().namespaces.push_back({name});
  return &state().namespaces.back();
}

qx_entry new_entry(const std::string &ns) {
  model &m = state();
  qx_entry_rec entry;
  entry.id = static_cast<int>(m.entries.size()) + 1;
  entry.ns = ns;
  m.entries.push_back(entry);
  return &m.entries.back();
}

qx_entry entry_by_id(int id) {
  model &m = state();
  if (id < 1 || id > static_cast<int>(m.entries.size())) return nullptr;
  return &m.entries[static_cast<std::size_t>(id - 1)];
}

const std::string *value_of(const qx_entry_rec &entry, const std::string &name) {
  for (const auto &[key, value] : entry.attributes)
    if (key == name) return &value;
  return nullptr;
}

// The steps of schema/lookup.h over the stored entries of one namespace, newest first.
struct double_source {
  const std::string &ns;
  const char *key;
  template <typename Match>
  int64_t newest(Match match) {
    model &m = state();
    for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
      const std::string *value = value_of(*it, key);
      if (it->stored && it->ns == ns && value != nullptr && match(*value)) return it->id;
    }
    return 0;
  }
  int64_t exact(std::string_view text) {
    return newest([&](const std::string &k) { return k == text; });
  }
  bool keys(std::string_view text, const std::string &folded, bool, int64_t *exact_id, int64_t *folding) {
    *exact_id = exact(text);
    *folding = newest([&](const std::string &k) { return ascii_folded(k) == folded; });
    return true;
  }
  int64_t ext(const char *text, size_t length) {
    return newest([&](const std::string &k) {
      return schema::kind_of_file_key(k) == schema::key_kind::ext &&
             ascii_folded(std::string(schema::ext_of_file_key(k))) == std::string_view(text, length);
    });
  }
  int64_t glob(const std::string &folded) {
    return newest([&](const std::string &k) {
      return schema::kind_of_file_key(k) == schema::key_kind::glob &&
             fnmatch(ascii_folded(k).c_str(), folded.c_str(), 0) == 0;
    });
  }
};

qx_entry match(const std::string &ns, const std::string &text) {
  model &m = state();
  auto scripted = m.lookups.find({ns, text});
  if (scripted != m.lookups.end()) return entry_by_id(scripted->second);
  const char *key = ns == schema::types   ? schema::type_name
                    : ns == schema::files ? schema::fns_filename
                                          : nullptr;
  if (key == nullptr) return nullptr;
  double_source source{ns, key};
  std::string folded;
  int64_t id = schema::find_entry(source, ns == schema::files, text, &folded);
  return id > 0 ? entry_by_id(static_cast<int>(id)) : nullptr;
}

std::string write_arguments(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                            const char *value, int length) {
  std::string shown = value == nullptr ? "null"
                      : length < 0     ? "(negative length)"
                                       : std::string(value, static_cast<std::size_t>(length));
  return name_of(ns) + " " + name_of(entry != nullptr ? *entry : nullptr) + " " + text_of(name) + " " +
         text_of(type) + " " + shown + " " + std::to_string(length);
}

}  // namespace

namespace qx_double {

void reset() { state() = model(); }

void fail(const std::string &op, int nth, int code) { state().scripted[{op, nth}] = code; }

void fail_attribute(const std::string &name, int code) { state().failing_attributes[name] = code; }

void add_namespace(const std::string &name) { make_namespace(name); }

int seed(const std::string &ns, const std::vector<std::pair<std::string, std::string>> &attributes) {
  make_namespace(ns);
  qx_entry entry = new_entry(ns);
  entry->stored = true;
  entry->attributes = attributes;
  return entry->id;
}

void script_lookup(const std::string &ns, const std::string &text, int id) {
  state().lookups[{ns, text}] = id;
}

const std::vector<std::string> &calls() { return state().calls; }

std::vector<std::string> calls_of(const std::string &op) {
  std::vector<std::string> found;
  for (const std::string &call : state().calls)
    if (call == op || call.compare(0, op.size() + 1, op + " ") == 0) found.push_back(call);
  return found;
}

std::vector<std::string> ops() {
  std::vector<std::string> names;
  for (const std::string &call : state().calls) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

std::optional<std::string> attribute(int id, const std::string &name) {
  qx_entry entry = entry_by_id(id);
  if (entry == nullptr) return std::nullopt;
  const std::string *value = value_of(*entry, name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::vector<int> stored(const std::string &ns) {
  std::vector<int> ids;
  for (const auto &entry : state().entries)
    if (entry.ns == ns && entry.stored) ids.push_back(entry.id);
  return ids;
}

std::vector<int> entries(const std::string &ns) {
  std::vector<int> ids;
  for (const auto &entry : state().entries)
    if (entry.ns == ns) ids.push_back(entry.id);
  return ids;
}

}  // namespace qx_double

extern "C" {

int qx_begin(void *reserved) { return record("begin", reserved == nullptr ? "0" : "non-null"); }

int qx_start_write(const char *database) { return record("start_write", text_of(database)); }

int qx_add_namespace(const char *name, qx_namespace *ns) {
  int result = record("add_namespace", text_of(name));
  if (result != QX_OK) return result;
  if (name == nullptr || ns == nullptr) return QX_ERR_BAD_ARGUMENT;
  if (find_namespace(name) != nullptr) return QX_ERR_NAMESPACE_EXISTS;
  *ns = make_namespace(name);
  return QX_OK;
}

qx_namespace qx_get_namespace_id(const char *name) {
  if (record("get_namespace_id", text_of(name)) != QX_OK || name == nullptr) return nullptr;
  return find_namespace(name);
}

qx_attribute qx_get_attribute_id(qx_namespace ns, const char *name) {
  if (record("get_attribute_id", name_of(ns) + " " + text_of(name)) != QX_OK) return nullptr;
  if (ns == nullptr || name == nullptr) return nullptr;
  for (auto &id : state().attribute_ids)
    if (id.ns == ns->name && id.name == name) return &id;
  state().attribute_ids.push_back({ns->name, name});
  return &state().attribute_ids.back();
}

qx_entry qx_get_entry(qx_namespace ns, int count, const char *text) {
  if (record("get_entry", name_of(ns) + " " + std::to_string(count) + " " + text_of(text)) != QX_OK)
    return nullptr;
  if (ns == nullptr || text == nullptr) return nullptr;
  return match(ns->name, text);
}

const char *qx_get_attribute(qx_namespace ns, qx_entry entry, qx_attribute attribute) {
  if (record("get_attribute", name_of(ns) + " " + name_of(entry) + " " + name_of(attribute)) != QX_OK)
    return nullptr;
  if (ns == nullptr || entry == nullptr || attribute == nullptr) return nullptr;
  const std::string *value = value_of(*entry, attribute->name);
  if (value == nullptr) return nullptr;
  state().values.push_back(*value);
  return state().values.back().c_str();
}

int qx_alloc_entry(qx_namespace ns, qx_entry *entry) {
  int result = record("alloc_entry", name_of(ns));
  if (result != QX_OK) return result;
  if (ns == nullptr || entry == nullptr) return QX_ERR_BAD_ARGUMENT;
  *entry = new_entry(ns->name);
  return QX_OK;
}

int qx_add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                     const char *value, int length) {
  int result = record("add_attribute", write_arguments(ns, entry, name, type, value, length));
  if (result != QX_OK) return result;
  if (name != nullptr) {
    auto failing = state().failing_attributes.find(name);
    if (failing != state().failing_attributes.end()) return failing->second;
  }
  if (ns == nullptr || entry == nullptr || *entry == nullptr || name == nullptr || type == nullptr ||
      value == nullptr || length < 0)
    return QX_ERR_BAD_ARGUMENT;
  if (value_of(**entry, name) != nullptr) return QX_ATTRIBUTE_EXISTS;
  (*entry)->attributes.emplace_back(name, std::string(value, static_cast<std::size_t>(length)));
  return QX_OK;
}

int qx_modify_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                        const char *value, int length) {
  int result = record("modify_attribute", write_arguments(ns, entry, name, type, value, length));
  if (result != QX_OK) return result;
  if (ns == nullptr || entry == nullptr || *entry == nullptr || name == nullptr || type == nullptr ||
      value == nullptr || length < 0)
    return QX_ERR_BAD_ARGUMENT;
  for (auto &[key, old] : (*entry)->attributes)
    if (key == name) {
      old.assign(value, static_cast<std::size_t>(length));
      return QX_OK;
    }
  return QX_ERR_NO_ATTRIBUTE;
}

int qx_add_entry(qx_namespace ns, qx_entry entry) {
  int result = record("add_entry", name_of(ns) + " " + name_of(entry));
  if (result != QX_OK) return result;
  if (ns == nullptr || entry == nullptr) return QX_ERR_BAD_ARGUMENT;
  entry->stored = true;
  return QX_OK;
}

int qx_commit_write(int reserved) { return record("commit_write", std::to_string(reserved)); }

int qx_abort_write(int reserved) { return record("abort_write", std::to_string(reserved)); }

int qx_end(void) { return record("end", ""); }

const char *qx_strerror(int code) { return code == QX_OK ? "ok" : "scripted failure"; }

}  // extern "C"
