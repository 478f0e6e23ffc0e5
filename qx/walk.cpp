// The walk behind qx dump: one statement, so it reads one consistent snapshot.
#include "qx/walk.h"

#include "qx/internal.h"

int qxi_walk(int (*visit)(const qxi_walk_row *row, void *context), void *context) {
  qxi_call_depth = qxi_call_depth + 1;
  qxi_settle();
  qxi_state &st = qxi_st();
  int result = QX_OK;
  if (!st.session) {
    result = QX_ERR_NOT_BEGUN;
  } else if (!visit) {
    result = QX_ERR_BAD_ARGUMENT;
  } else if (qxi_ensure_readable()) {
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(st.db,
                                "SELECT n.name, e.id, a.name, a.type, a.value "
                                "FROM namespaces n JOIN entries e ON e.ns = n.id "
                                "JOIN attributes a ON a.entry = e.id "
                                "ORDER BY n.id, e.id, a.id",
                                -1, &s, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
      qxi_walk_row row;
      row.ns = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      row.entry = sqlite3_column_int64(s, 1);
      row.name = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
      row.type = reinterpret_cast<const char *>(sqlite3_column_text(s, 3));
      row.value = reinterpret_cast<const char *>(sqlite3_column_text(s, 4));
      row.value_length = static_cast<size_t>(sqlite3_column_bytes(s, 4));
      if (!row.ns || !row.name || !row.type || !row.value) {
        rc = SQLITE_CORRUPT;
        break;
      }
      if ((result = visit(&row, context)) != QX_OK) break;
      rc = SQLITE_OK;
    }
    if (result == QX_OK && rc != SQLITE_DONE) result = qxi_map_sqlite(rc);
    sqlite3_finalize(s);
  } else if (st.db && !st.schema_ready) {
    result = qxi_check_schema(false);  // a damaged or foreign file says so; an empty one has no rows
  }
  qxi_call_depth = qxi_call_depth - 1;
  return result;
}
