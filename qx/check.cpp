// SPDX-License-Identifier: MIT
// The check behind qx check: integrity_check and foreign_key_check, row by row.
#include "qx/check.h"

#include <string>

#include "qx/errors.h"
#include "qx/session.h"
#include "qx/state.h"

namespace {

// Runs sql and hands visit each row's columns, joined by blanks; a single "ok" row is
// integrity_check's way of saying there is nothing to report.
int each_row(const char *sql, int (*visit)(const char *, void *), void *context) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(qxi_st().db, sql, -1, &s, nullptr);
  int result = QX_OK;
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char *text = sqlite3_column_text(s, i);
      if (i) line += ' ';
      line += text ? reinterpret_cast<const char *>(text) : "NULL";
    }
    if (line == "ok" && sqlite3_column_count(s) == 1) {
      rc = SQLITE_OK;
      continue;
    }
    if ((result = visit(line.c_str(), context)) != QX_OK) break;
    rc = SQLITE_OK;
  }
  if (result == QX_OK && rc != SQLITE_DONE) result = qxi_map_sqlite(rc);
  sqlite3_finalize(s);
  return result;
}

}  // namespace

int qxi_check_file(int (*visit)(const char *problem, void *context), void *context) {
  return qxi_read_whole(visit != nullptr, [&] {
    int result = each_row("PRAGMA integrity_check", visit, context);
    if (result == QX_OK) result = each_row("PRAGMA foreign_key_check", visit, context);
    return result;
  });
}
