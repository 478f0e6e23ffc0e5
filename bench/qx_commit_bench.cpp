// SPDX-License-Identifier: MIT
// What a record costs the type database: one write transaction with one entry of a
// few attributes and its commit (a synced WAL append), and the lookups a record makes.
// The file lives in bench_dir(), on the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "qx/qx.h"

namespace {

// A fresh database file for the process.
struct bench_db {
  std::string path;
  bench_db() {
    path = bench_dir() + "/user.qxdb";
    setenv("QX_USER_DB", path.c_str(), 1);
  }
};

bench_db &db() {
  static bench_db d;
  return d;
}

int add(qx_namespace ns, qx_entry *e, const char *name, const std::string &value) {
  return qx_add_attribute(ns, e, name, "str", value.c_str(), static_cast<int>(value.size()));
}

// One record as the registration writes it: begin, write transaction, the namespaces,
// a "Types" entry with five attributes, commit, end.
void write_record(long n) {
  std::string name = "Item" + std::to_string(n) + "-prog";
  if (qx_begin(nullptr) || qx_start_write("user")) std::abort();
  qx_namespace files = use_namespace("Files"), types = use_namespace("Types");
  qx_entry t = nullptr, f = nullptr;
  if (!files || !types || qx_alloc_entry(types, &t)) std::abort();
  add(types, &t, "TYPE_NAME", name);
  add(types, &t, "TYPE_ICON", "$HOME/.qxtables/" + name + ".icon");
  add(types, &t, "TYPE_FGCOLOR", "255 255 160");
  add(types, &t, "TYPE_BGCOLOR", "38 76 191");
  add(types, &t, "TYPE_OPEN", "nemvo -s $FILE");
  if (qx_add_entry(types, t) || qx_alloc_entry(files, &f)) std::abort();
  add(files, &f, "FNS_TYPE", name);
  add(files, &f, "FNS_FILENAME", "item" + std::to_string(n) + ".exe");
  if (qx_add_entry(files, f) || qx_commit_write(0) || qx_end()) std::abort();
}

void BM_commit_one_record(benchmark::State &state) {
  db();
  long n = 0;
  for (auto _ : state) write_record(n++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_commit_one_record)->Unit(benchmark::kMicrosecond);

// Lookups in a database of state.range(0) records, in one read session.
void BM_lookup(benchmark::State &state, const char *what) {
  static long filled = 0;
  db();
  while (filled < state.range(0)) write_record(2000000 + filled++);
  if (qx_begin(nullptr)) std::abort();
  qx_namespace files = qx_get_namespace_id("Files");
  long i = 0;
  for (auto _ : state) {
    std::string text = std::strcmp(what, "exact") == 0
                           ? "item" + std::to_string(2000000 + i % state.range(0)) + ".exe"
                           : "missing" + std::to_string(i) + ".doc";  // every step, no match
    benchmark::DoNotOptimize(qx_get_entry(files, 1, text.c_str()));
    ++i;
  }
  qx_end();
}
BENCHMARK_CAPTURE(BM_lookup, exact, "exact")->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_lookup, miss_all_steps, "miss")->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
