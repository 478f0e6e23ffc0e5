// SPDX-License-Identifier: MIT
// qx_walk, in walk order without a sort of the whole database: the entries of each
// namespace are read in rowid order (which is their insertion order), each with its
// attributes through the (entry, name) index, and only the few attributes of one
// entry are put in the order first written. All of it runs in one
// read transaction, so it reads one consistent snapshot.
#include <algorithm>
#include <string>
#include <vector>

#include "qx/errors.h"
#include "qx/session.h"
#include "qx/state.h"
#include "qx/store.h"

namespace {

struct walk_attribute {
  int64_t id = 0;
  std::string name, type, value;
};

const char *text_column(sqlite3_stmt *s, int column) {
  return reinterpret_cast<const char *>(sqlite3_column_text(s, column));
}

// The attributes of one entry, in the order first written (attribute ids grow).
int visit_entry(const char *ns, int64_t entry, std::vector<walk_attribute> &attributes, size_t count,
                int (*visit)(const qx_walk_row *, void *), void *context) {
  std::sort(attributes.begin(), attributes.begin() + static_cast<std::ptrdiff_t>(count),
            [](const walk_attribute &a, const walk_attribute &b) { return a.id < b.id; });
  for (size_t i = 0; i < count; ++i) {
    const walk_attribute &a = attributes[i];
    qx_walk_row row{ns, entry, a.name.c_str(), a.type.c_str(), a.value.c_str(), a.value.size()};
    int rc = visit(&row, context);
    if (rc != QX_OK) return rc;
  }
  return QX_OK;
}

// Every attribute of namespace ns (id), entry by entry.
int walk_namespace(sqlite3_stmt *s, int64_t ns_id, const char *ns,
                   int (*visit)(const qx_walk_row *, void *), void *context) {
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, ns_id);
  std::vector<walk_attribute> attributes;
  size_t count = 0;
  int64_t entry = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    int64_t e = sqlite3_column_int64(s, 0);
    if (count && e != entry) {
      int result = visit_entry(ns, entry, attributes, count, visit, context);
      if (result != QX_OK) return result;
      count = 0;
    }
    entry = e;
    const char *name = text_column(s, 2), *type = text_column(s, 3), *value = text_column(s, 4);
    if (!name || !type || !value) return QX_ERR_CORRUPT;
    if (count == attributes.size()) attributes.emplace_back();
    walk_attribute &a = attributes[count++];
    a.id = sqlite3_column_int64(s, 1);
    a.name.assign(name);
    a.type.assign(type);
    a.value.assign(value, static_cast<size_t>(sqlite3_column_bytes(s, 4)));
  }
  if (rc != SQLITE_DONE) return qxi_map_sqlite(rc);
  return count ? visit_entry(ns, entry, attributes, count, visit, context) : QX_OK;
}

int walk_all(int (*visit)(const qx_walk_row *, void *), void *context) {
  sqlite3 *db = qxi_st().db;
  sqlite3_stmt *namespaces = nullptr, *rows = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT id, name FROM namespaces ORDER BY id", -1, &namespaces, nullptr);
  // NOT INDEXED and CROSS JOIN keep the entries in rowid order, so ORDER BY e.id needs no
  // sort (it keeps the result right should a plan ever differ).
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db,
                            "SELECT e.id, a.id, a.name, a.type, a.value "
                            "FROM entries e NOT INDEXED CROSS JOIN attributes a ON a.entry = e.id "
                            "WHERE e.ns = ?1 ORDER BY e.id",
                            -1, &rows, nullptr);
  int result = rc == SQLITE_OK ? QX_OK : qxi_map_sqlite(rc);
  while (result == QX_OK && (rc = sqlite3_step(namespaces)) == SQLITE_ROW) {
    const char *name = text_column(namespaces, 1);
    if (!name) {
      result = QX_ERR_CORRUPT;
      break;
    }
    std::string ns = name;
    result = walk_namespace(rows, sqlite3_column_int64(namespaces, 0), ns.c_str(), visit, context);
  }
  if (result == QX_OK && rc != SQLITE_DONE) result = qxi_map_sqlite(rc);
  sqlite3_finalize(rows);
  sqlite3_finalize(namespaces);
  return result;
}

}  // namespace

extern "C" int qx_walk(int (*visit)(const qx_walk_row *row, void *context), void *context) {
  return qxi_read_whole(visit != nullptr, [&] {
    // Inside a write transaction the walk is part of it; else one read transaction.
    sqlite3 *db = qxi_st().db;
    bool began = sqlite3_get_autocommit(db);
    int result = began ? qxi_exec(QXI_ST_BEGIN_READ) : QX_OK;
    if (result == QX_OK) result = walk_all(visit, context);
    if (began && !sqlite3_get_autocommit(db)) qxi_exec(QXI_ST_COMMIT);
    return result;
  });
}
