// SPDX-License-Identifier: MIT
// The floor of qx dump: a bare SQLite scan of the same rows (namespaces, entries and
// attributes joined, in whatever order SQLite finds them, no ORDER BY), written in the
// dump's line format. usage: dump_floor DATABASE
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

void append_escaped(std::string *out, const unsigned char *text, int length) {
  for (int i = 0; i < length; ++i) {
    char c = static_cast<char>(text[i]);
    if (c == '\\')
      *out += "\\\\";
    else if (c == '\t')
      *out += "\\t";
    else if (c == '\n')
      *out += "\\n";
    else
      *out += c;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
    return 2;
  }
  sqlite3 *db = nullptr;
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db,
                            "SELECT n.name, e.id, a.name, a.type, a.value FROM namespaces n "
                            "JOIN entries e ON e.ns = n.id JOIN attributes a ON a.entry = e.id",
                            -1, &s, nullptr);
  std::string line;
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    line.clear();
    for (int column = 0; column < 5; ++column) {
      if (column > 0) line += '\t';
      if (column == 1)
        line += std::to_string(sqlite3_column_int64(s, 1));
      else
        append_escaped(&line, sqlite3_column_text(s, column), sqlite3_column_bytes(s, column));
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) break;
    rc = SQLITE_OK;
  }
  bool ok = rc == SQLITE_DONE && std::fflush(stdout) == 0;
  if (!ok) std::fprintf(stderr, "dump_floor: %s\n", db ? sqlite3_errmsg(db) : "cannot open");
  sqlite3_finalize(s);
  sqlite3_close(db);
  return ok ? 0 : 1;
}
