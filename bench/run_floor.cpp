// SPDX-License-Identifier: MIT
// The floor of a run of the tool: a fresh process makes a new database with libqx's
// schema and commits the rows of count associations (q00, q01, ...), one transaction
// each, unsynced, then syncs the log once, as the tool's batch sync does.
// usage: run_floor DATABASE SCHEMA_FILE COUNT
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "bench/floor.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATABASE SCHEMA_FILE COUNT\n", argv[0]);
    return 2;
  }
  floor_db f = floor_open(argv[1], read_file(argv[2]), true);
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    char ext[16];
    std::snprintf(ext, sizeof ext, "q%02d", i);
    floor_record(f, ext);
  }
  floor_sync_log(f);
  floor_close(f);
  return 0;
}
