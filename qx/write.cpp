// SPDX-License-Identifier: MIT
// The write operations of qx.h and their steps: each operation changes all it
// should or, on a failure, nothing.
#include <cstring>
#include <initializer_list>
#include <string>

#include "qx/entry_point.h"
#include "qx/errors.h"
#include "qx/handle_checks.h"
#include "qx/index.h"
#include "qx/lookup.h"
#include "qx/match.h"
#include "qx/state.h"
#include "qx/store.h"

namespace {

// Binds key, folded, ext and glob from index first on (null key: no key).
void bind_key(sqlite3_stmt *s, int first, const qx_namespace_rec *ns, const std::string *key) {
  if (!key || ns->kind == QXI_KEY_NONE) {
    sqlite3_bind_int(s, first + 3, 0);
    return;  // the rest stay null
  }
  qxi_bind_text(s, first, *key);
  if (ns->kind != QXI_KEY_FILE) {
    sqlite3_bind_int(s, first + 3, 0);
    return;
  }
  qxi_file_key k = qxi_classify_file_key(*key);
  qxi_bind_text(s, first + 1, k.folded);
  if (k.has_ext) qxi_bind_text(s, first + 2, k.ext);
  sqlite3_bind_int(s, first + 3, k.glob ? 1 : 0);
}

// Runs a write step, marking the transaction lost when SQLite ended it.
int write_step(sqlite3_stmt *s) {
  int rc = sqlite3_step(s);
  int result = rc == SQLITE_DONE || rc == SQLITE_ROW ? QX_OK : qxi_map_sqlite(rc);
  sqlite3_reset(s);
  if (result != QX_OK) qxi_note_failure(result);
  return result;
}

// Undoes a half-done multi-statement write, so a failed operation changes nothing.
int finish_step(int result) {
  if (result == QX_OK) {
    result = qxi_exec(QXI_ST_RELEASE);
    if (result == QX_OK) return QX_OK;
  }
  if (!sqlite3_get_autocommit(qxi_st().db)) {
    qxi_exec(QXI_ST_ROLLBACK_TO);
    qxi_exec(QXI_ST_RELEASE);
  }
  qxi_note_failure(result);
  return result;
}

// A write of several statements failed after rows of it went in: deletes those rows
// (each statement of undo bound to entry and, if not null, attribute name), so the
// failed operation changes nothing. If SQLite ended the transaction, nothing is left
// to undo; if the undo fails, the whole transaction is given up and reported lost
// rather than kept half done.
int undo_rows(int rc, std::initializer_list<qxi_stmt_id> undo, int64_t entry, const char *attribute) {
  qxi_state &st = qxi_st();
  if (sqlite3_get_autocommit(st.db)) {
    qxi_note_failure(rc);
    return rc;
  }
  for (qxi_stmt_id id : undo) {
    sqlite3_stmt *s = qxi_stmt(id);
    sqlite3_bind_int64(s, 1, entry);
    if (attribute) sqlite3_bind_text(s, 2, attribute, -1, SQLITE_STATIC);
    if (write_step(s) != QX_OK) {
      if (!sqlite3_get_autocommit(st.db)) qxi_exec(QXI_ST_ROLLBACK);
      break;
    }
  }
  qxi_note_failure(rc);
  return rc;
}

bool is_glob_key(const qx_namespace_rec *ns, const std::string *key) {
  return key && ns->kind == QXI_KEY_FILE && qxi_classify_file_key(*key).glob;
}

int update_key(const qx_entry_rec *e, const std::string &key) {
  sqlite3_stmt *s = qxi_stmt(QXI_ST_ENTRY_KEY);
  sqlite3_bind_int64(s, 1, e->id);
  bind_key(s, 2, e->ns, &key);
  return write_step(s);
}

enum write_kind { WRITE_ADD, WRITE_MODIFY };

// Common checks of qx_add_attribute and qx_modify_attribute, then the write.
int write_attribute(write_kind kind, qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                    const char *value, int length) {
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  qx_entry_rec *e = entry ? qxi_live_entry(*entry) : nullptr;
  bool arguments_ok = n && e && name && *name && type && qxi_valid_value(value, length);
  int rc = qxi_check_call(st.session, true, st.in_write, arguments_ok, arguments_ok && e->ns == n);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) return st.lost;
  if (!qxi_fits(n, name, type, length)) return QX_ERR_TOO_BIG;
  std::string v(value, static_cast<size_t>(length));

  if (!e->id) {
    for (auto &a : e->pending) {
      if (a.name != name) continue;
      if (kind == WRITE_ADD) return QX_ATTRIBUTE_EXISTS;
      a.type = type;
      a.value = std::move(v);
      return QX_OK;
    }
    if (kind == WRITE_MODIFY) return QX_ERR_NO_ATTRIBUTE;
    e->pending.push_back({name, type, std::move(v)});
    return QX_OK;
  }
  qxi_index_note(e->id);

  bool is_key = n->key_attribute && std::strcmp(name, n->key_attribute) == 0;
  // A new key attribute is undone by deleting it; a replaced one needs its old row
  // back, which only a savepoint keeps.
  bool savepoint = is_key && kind == WRITE_MODIFY;
  if (savepoint) {
    rc = qxi_exec(QXI_ST_SAVEPOINT);
    if (rc != QX_OK) {
      qxi_note_failure(rc);
      return rc;
    }
  }
  sqlite3_stmt *s = qxi_stmt(kind == WRITE_ADD ? QXI_ST_ATTR_ADD : QXI_ST_ATTR_MODIFY);
  sqlite3_bind_int64(s, 1, e->id);
  sqlite3_bind_text(s, 2, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, type, -1, SQLITE_TRANSIENT);
  qxi_bind_text(s, 4, v);
  rc = write_step(s);
  if (rc == QX_OK && sqlite3_changes(st.db) == 0)
    rc = kind == WRITE_ADD ? QX_ATTRIBUTE_EXISTS : QX_ERR_NO_ATTRIBUTE;
  if (!is_key) return rc;
  if (!savepoint) {
    if (rc != QX_OK) return rc;
    if ((rc = update_key(e, v)) != QX_OK) return undo_rows(rc, {QXI_ST_ATTR_DELETE}, e->id, name);
    qxi_keys_written(n, e->id, is_glob_key(n, &v));
    return QX_OK;
  }
  if (rc == QX_OK) rc = update_key(e, v);
  if (rc == QX_ATTRIBUTE_EXISTS || rc == QX_ERR_NO_ATTRIBUTE) {
    finish_step(QX_OK);  // nothing was written; just close the savepoint
    return rc;
  }
  if ((rc = finish_step(rc)) == QX_OK) qxi_keys_written(n, e->id, is_glob_key(n, &v));
  return rc;
}

}  // namespace

extern "C" {

int qx_add_namespace(const char *name, qx_namespace *ns) {
  qxi_entry_point call(QXI_OP_ADD_NAMESPACE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int checked = qxi_check_call(st.session, true, st.in_write, name && *name && ns, true);
  if (checked != QX_OK) return checked;
  if (st.lost != QX_OK) return st.lost;
  if (st.known_namespaces.count(name)) return QX_ERR_NAMESPACE_EXISTS;
  {
    qxi_stmt_use q(QXI_ST_NS_FIND);
    sqlite3_bind_text(q.s, 1, name, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(q.s);
    if (rc == SQLITE_ROW) {
      st.known_namespaces[name] = sqlite3_column_int64(q.s, 0);
      return QX_ERR_NAMESPACE_EXISTS;
    }
    if (rc != SQLITE_DONE) return qxi_map_sqlite(rc);
  }
  sqlite3_stmt *s = qxi_stmt(QXI_ST_NS_ADD);
  sqlite3_bind_text(s, 1, name, -1, SQLITE_TRANSIENT);
  int rc = write_step(s);
  if (rc != QX_OK) return rc;
  int64_t id = sqlite3_last_insert_rowid(st.db);
  st.known_namespaces[name] = id;
  st.namespaces_of_write.push_back(name);
  qxi_index_note(0);
  qx_namespace_rec *n = qxi_namespace_handle(id, name);
  n->added_in_write = true;
  *ns = n;
  return QX_OK;
}

int qx_alloc_entry(qx_namespace ns, qx_entry *entry) {
  qxi_entry_point call(QXI_OP_ALLOC_ENTRY);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  int rc = qxi_check_call(st.session, true, st.in_write, n && entry, true);
  if (rc != QX_OK) return rc;
  *entry = qxi_new_entry(n, 0);
  return QX_OK;
}

int qx_add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                     const char *value, int length) {
  qxi_entry_point call(QXI_OP_ADD_ATTRIBUTE);
  if (call.injected()) return QX_ERR_INJECTED;
  return write_attribute(WRITE_ADD, ns, entry, name, type, value, length);
}

int qx_modify_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                        const char *value, int length) {
  qxi_entry_point call(QXI_OP_MODIFY_ATTRIBUTE);
  if (call.injected()) return QX_ERR_INJECTED;
  return write_attribute(WRITE_MODIFY, ns, entry, name, type, value, length);
}

int qx_add_entry(qx_namespace ns, qx_entry entry) {
  qxi_entry_point call(QXI_OP_ADD_ENTRY);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = qxi_live_ns(ns);
  qx_entry_rec *e = qxi_live_entry(entry);
  int rc = qxi_check_call(st.session, true, st.in_write, n && e, n && e && e->ns == n);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) return st.lost;
  if (e->id) return QX_OK;  // stored already: its writes went in as they were made

  const std::string *key = nullptr;
  if (n->key_attribute)
    for (const auto &a : e->pending)
      if (a.name == n->key_attribute) key = &a.value;
  // No savepoint: the rows are new, so a failure part way is undone by deleting them.
  sqlite3_stmt *s = qxi_stmt(QXI_ST_ENTRY_ADD);
  sqlite3_bind_int64(s, 1, n->id);
  bind_key(s, 2, n, key);
  rc = write_step(s);
  if (rc != QX_OK) return rc;
  int64_t id = sqlite3_last_insert_rowid(st.db);
  for (size_t i = 0; rc == QX_OK && i < e->pending.size(); ++i) {
    const auto &a = e->pending[i];
    s = qxi_stmt(QXI_ST_ATTR_ADD);
    sqlite3_bind_int64(s, 1, id);
    qxi_bind_text(s, 2, a.name);
    qxi_bind_text(s, 3, a.type);
    qxi_bind_text(s, 4, a.value);
    rc = write_step(s);
  }
  if (rc != QX_OK) return undo_rows(rc, {QXI_ST_ATTRS_DELETE, QXI_ST_ENTRY_DELETE}, id, nullptr);
  // A new number is in no table of patterns: only a pattern key changes them.
  if (is_glob_key(n, key)) qxi_keys_written(n, id, true);
  e->id = id;
  e->pending.clear();
  st.entry_by_id[id] = e;
  qxi_index_note(id);
  return QX_OK;
}

}  // extern "C"
