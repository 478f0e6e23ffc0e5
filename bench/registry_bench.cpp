// SPDX-License-Identifier: MIT
// Cost of one registration run: update_quexa over 100 program items with XPM icons and
// 100 associations, against the real libqx in a temp database. The synced commit of
// each record's write transaction dominates, so the times are wall-clock times.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "wintegrate/registry/registry.h"

namespace {

const int record_count = 100;

// A throwaway HOME (with .qxtables) and database for the whole process: libqx keeps one
// connection per process.
struct bench_world {
  std::string dir;
  bench_world() {
    dir = bench_dir();
    std::filesystem::create_directories(dir + "/home/.qxtables");
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("QX_USER_DB", (dir + "/user.qxdb").c_str(), 1);
    unsetenv("QX_TEST_FAIL");
    for (int i = 0; i < record_count; ++i) {
      std::FILE *f = std::fopen(xpm(i).c_str(), "w");
      std::string text = xpm_text(i);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  std::string xpm(int i) const { return dir + "/icon" + std::to_string(i) + ".xpm"; }
};

bench_world &world() {
  static bench_world w;
  return w;
}

// The two lists of one run; tag makes every name new.
struct run_lists {
  std::deque<std::string> texts;
  std::deque<item_rec> items;
  std::deque<ext_rec> exts;

  char *text(const std::string &s) {
    texts.push_back(s);
    return texts.back().data();
  }

  explicit run_lists(const std::string &tag) {
    for (int i = 0; i < record_count; ++i) {
      std::string program = "P" + tag + "_" + std::to_string(i);
      item_rec r{};
      r.cmd_line = text("C:\\APPS\\" + program + ".EXE /n");
      r.item_name = text(program);
      r.icon_xpm = r.mask_xpm = text(world().xpm(i));
      r.temp_file_5 = r.temp_file_6 = r.spare_7 = r.spare_8 = r.spare_9 = r.spare_10 = r.spare_11 =
          text("");
      items.push_back(r);
      if (i > 0) items[items.size() - 2].next = &items.back();

      std::string ext = "e" + tag + "x" + std::to_string(i);
      ext_rec e{};
      e.ext = text(ext);
      e.command = text("C:\\APPS\\" + program + ".EXE ^." + ext);
      exts.push_back(e);
      if (i > 0) exts[exts.size() - 2].next = &exts.back();
    }
  }
  int run() { return update_quexa(&items.front(), &exts.front()); }
};

// Every run registers 100 new programs and 100 new extensions.
void BM_update_quexa_new_records(benchmark::State &state) {
  world();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    run_lists lists("n" + std::to_string(round++));
    state.ResumeTiming();
    if (lists.run() != 1) state.SkipWithError("update_quexa failed");
  }
  state.SetItemsProcessed(state.iterations() * 2 * record_count);
}
BENCHMARK(BM_update_quexa_new_records)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same command file and win.ini registered again: every record is found and reused.
void BM_update_quexa_same_records(benchmark::State &state) {
  run_lists lists("same");
  if (lists.run() != 1) state.SkipWithError("update_quexa failed");
  for (auto _ : state)
    if (lists.run() != 1) state.SkipWithError("update_quexa failed");
  state.SetItemsProcessed(state.iterations() * 2 * record_count);
}
BENCHMARK(BM_update_quexa_same_records)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
