// SPDX-License-Identifier: MIT
// The floor of a run of the tool: a fresh process makes a new database with libqx's
// schema and commits the rows of count associations (q00, q01, ...), one transaction
// each, unsynced, then syncs the log once, as the tool's batch sync does.
// --one-transaction writes the schema and every record in a single transaction instead,
// with its one sync of the log: what SQLite can reach at all for the same rows.
// usage: run_floor [--one-transaction] DATABASE SCHEMA_FILE COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_support.h"
#include "bench/floor.h"

int main(int argc, char **argv) {
  bool one = argc == 5 && std::strcmp(argv[1], "--one-transaction") == 0;
  if (argc != 4 && !one) {
    std::fprintf(stderr, "usage: %s [--one-transaction] DATABASE SCHEMA_FILE COUNT\n", argv[0]);
    return 2;
  }
  char **arg = argv + (one ? 2 : 1);
  floor_db f = floor_open(arg[0], read_file(arg[1]), true, one);
  int count = std::atoi(arg[2]);
  for (int i = 0; i < count; ++i) {
    char ext[16];
    std::snprintf(ext, sizeof ext, "q%02d", i);
    floor_record(f, ext, !one);
  }
  if (one) floor_commit(f);
  floor_sync_log(f);
  floor_close(f);
  return 0;
}
