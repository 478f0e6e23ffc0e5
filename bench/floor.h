// SPDX-License-Identifier: MIT
// The floor of the registration: bare SQLite committing the rows the registration
// commits for a new association (a "Files" entry of 2 attributes and a "Types" entry of
// 4), one transaction each, on a copy of libqx's schema, in WAL.
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

struct floor_db {
  sqlite3 *db = nullptr;
  sqlite3_stmt *begin = nullptr, *commit = nullptr, *entry = nullptr, *attribute = nullptr;
  int64_t files = 0, types = 0;
};

// The statements that make libqx's schema in the file at path, separated by ";\n".
std::string floor_schema_of(const std::string &path);
// Opens path (made when missing) in WAL, synchronous=NORMAL when batch else FULL,
// runs schema (from floor_schema_of) in one transaction and adds the two namespaces.
// keep_open leaves that transaction open, for records written into it (floor_record
// with own_transaction false) and committed by floor_commit.
floor_db floor_open(const std::string &path, const std::string &schema, bool batch,
                    bool keep_open = false);
void floor_exec(sqlite3 *db, const std::string &sql);
// One association's rows, in a write transaction of their own unless own_transaction
// is false (the caller's open one).
void floor_record(floor_db &f, const std::string &ext, bool own_transaction = true);
void floor_commit(floor_db &f);
// One sync of the log, through SQLite's own file object for it, as synchronous=FULL
// syncs it at a commit.
void floor_sync_log(floor_db &f);
void floor_close(floor_db &f);

// The Windows command of an association for ext, and the open command the
// registration makes of it.
std::string command_of(const std::string &ext);
std::string open_of(const std::string &ext);

#endif
