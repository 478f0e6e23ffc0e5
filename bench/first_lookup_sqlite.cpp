// SPDX-License-Identifier: MIT
// The floor of a first lookup on SQLite: a fresh process opens the database file with
// bare SQLite and runs one query for the type of a "*.EXT" pattern, timed by itself. No
// schema check, no statements prepared ahead. usage: first_lookup_sqlite DATABASE EXT
// Prints the nanoseconds and the type found; exit status 0 when one was found.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "probe_clock.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE EXT\n", argv[0]);
    return 2;
  }
  long long start = now_ns();
  sqlite3 *db = nullptr;
  sqlite3_stmt *s = nullptr;
  std::string type;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT a.value FROM entries e JOIN attributes a ON a.entry = e.id AND "
                         "a.name = 'FNS_TYPE' WHERE e.ns = 1 AND e.ext = ?1 ORDER BY e.id DESC LIMIT 1",
                         -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, argv[2], -1, SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW) type = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
  }
  long long elapsed = now_ns() - start;
  std::printf("%lld %s\n", elapsed, type.empty() ? "-" : type.c_str());
  sqlite3_finalize(s);
  sqlite3_close(db);
  return type.empty() ? 1 : 0;
}
