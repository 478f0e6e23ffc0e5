// SPDX-License-Identifier: MIT
#include "bench/floor.h"

#include "bench/bench_support.h"

namespace {

sqlite3_stmt *floor_prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    bench_fail(std::string("floor: ") + sql + ": " + sqlite3_errmsg(db));
  return s;
}

void floor_step(sqlite3_stmt *s) {
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) bench_fail(std::string("floor: ") + sqlite3_sql(s) + ": " + sqlite3_errstr(rc));
}

void bind(sqlite3_stmt *s, int i, const std::string *text) {
  if (text)
    sqlite3_bind_text(s, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(s, i);
}

int64_t floor_entry(floor_db &f, int64_t ns, const std::string &key, const std::string *folded,
                    const std::string *ext) {
  sqlite3_bind_int64(f.entry, 1, ns);
  bind(f.entry, 2, &key);
  bind(f.entry, 3, folded);
  bind(f.entry, 4, ext);
  sqlite3_bind_int(f.entry, 5, 0);
  floor_step(f.entry);
  return sqlite3_last_insert_rowid(f.db);
}

void floor_attribute(floor_db &f, int64_t entry, const char *name, const char *type,
                     const std::string &value) {
  sqlite3_bind_int64(f.attribute, 1, entry);
  sqlite3_bind_text(f.attribute, 2, name, -1, SQLITE_STATIC);
  sqlite3_bind_text(f.attribute, 3, type, -1, SQLITE_STATIC);
  bind(f.attribute, 4, &value);
  floor_step(f.attribute);
}

}  // namespace

std::string command_of(const std::string &ext) { return "C:\\APPS\\P" + ext + ".EXE ^." + ext; }
std::string open_of(const std::string &ext) { return "nemvo -s c:\\\\apps\\\\p" + ext + ".exe $FILE"; }

void floor_exec(sqlite3 *db, const std::string &sql) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    bench_fail("floor: " + sql + ": " + (message ? message : "failed"));
}

std::string floor_schema_of(const std::string &path) {
  sqlite3 *source = nullptr;
  if (sqlite3_open_v2(path.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    bench_fail("floor: cannot open " + path);
  sqlite3_stmt *s =
      floor_prepare(source, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  std::string schema;
  while (sqlite3_step(s) == SQLITE_ROW)
    schema += std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))) + ";\n";
  sqlite3_finalize(s);
  sqlite3_close(source);
  if (schema.empty()) bench_fail("floor: no schema in " + path);
  return schema;
}

floor_db floor_open(const std::string &path, const std::string &schema, bool batch, bool keep_open) {
  floor_db f;
  if (sqlite3_open(path.c_str(), &f.db) != SQLITE_OK) bench_fail("floor: cannot open " + path);
  floor_exec(f.db, "PRAGMA journal_mode = WAL");
  floor_exec(f.db, batch ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
  floor_exec(f.db, "BEGIN IMMEDIATE;\n" + schema +
                       "INSERT INTO namespaces(name) VALUES ('Files'), ('Types');\n" +
                       (keep_open ? "" : "COMMIT"));
  f.files = 1;
  f.types = 2;
  f.begin = floor_prepare(f.db, "BEGIN IMMEDIATE");
  f.commit = floor_prepare(f.db, "COMMIT");
  f.entry =
      floor_prepare(f.db, "INSERT INTO entries(ns, key, folded, ext, glob) VALUES (?1, ?2, ?3, ?4, ?5)");
  f.attribute =
      floor_prepare(f.db, "INSERT INTO attributes(entry, name, type, value) VALUES (?1, ?2, ?3, ?4)");
  return f;
}

void floor_record(floor_db &f, const std::string &ext, bool own_transaction) {
  std::string pattern = "*." + ext, type_name = ext + "-file";
  if (own_transaction) floor_step(f.begin);
  int64_t file = floor_entry(f, f.files, pattern, &pattern, &ext);
  floor_attribute(f, file, "FNS_FILENAME", "str", pattern);
  floor_attribute(f, file, "FNS_TYPE", "refto-Types", type_name);
  int64_t type = floor_entry(f, f.types, type_name, nullptr, nullptr);
  floor_attribute(f, type, "TYPE_NAME", "type-id", type_name);
  floor_attribute(f, type, "TYPE_OPEN", "call", open_of(ext));
  floor_attribute(f, type, "TYPE_FGCOLOR", "color", "255 255 160");
  floor_attribute(f, type, "TYPE_BGCOLOR", "color", "38 76 191");
  if (own_transaction) floor_step(f.commit);
}

void floor_commit(floor_db &f) { floor_step(f.commit); }

void floor_sync_log(floor_db &f) {
  sqlite3_file *log = nullptr;
  if (sqlite3_file_control(f.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods || log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
    bench_fail("floor: cannot sync the log");
}

void floor_close(floor_db &f) {
  for (sqlite3_stmt *s : {f.begin, f.commit, f.entry, f.attribute}) sqlite3_finalize(s);
  sqlite3_close(f.db);
  f = floor_db();
}
