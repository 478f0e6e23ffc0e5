// SPDX-License-Identifier: MIT
// SQLite's own verdict on a database file, for the tests and fuzz targets that damage
// or interrupt runs.
#ifndef TESTS_SUPPORT_SQLITE_CHECK_H
#define TESTS_SUPPORT_SQLITE_CHECK_H

#include <sqlite3.h>

#include <string>

namespace test_support {

// "ok" when PRAGMA integrity_check finds nothing wrong; else what it or the open says.
inline std::string integrity_check(const std::string &db) {
  sqlite3 *handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string why = handle ? sqlite3_errmsg(handle) : "cannot open";
    sqlite3_close(handle);
    return why;
  }
  std::string result;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW)
      result += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
  } else {
    result = sqlite3_errmsg(handle);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return result;
}

}  // namespace test_support

#endif
