// SPDX-License-Identifier: MIT
// 100 runs of the binary, each sent SIGTERM at a random moment after its handler is in
// place. After every run the database must open and pass SQLite's integrity check, the
// items must be committed whole and in order (a prefix of the run's items), no lock file
// may be left, and the command file of a run that finished must be gone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>

#include "tests/support/file_check.h"
#include "tests/support/run_world.h"

using namespace e2e;

namespace {

// True once the process catches SIGTERM (or has ended).
bool handler_in_place(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  if (status.empty() || status.find("State:\tZ") != std::string::npos) return true;
  size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  unsigned long long caught = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return caught & (1ull << (SIGTERM - 1));
}

using clock_type = std::chrono::steady_clock;

TEST(RunStress, SigtermAtRandomMomentsNeverDamagesTheDatabaseOrLeavesTheLock) {
  settle_lock();
  run_world w;
  w.write_win_ini("wri=write.exe ^.wri\ndoc=winword.exe ^.doc\n");
  const int items_per_run = 3;

  // How long an undisturbed run takes sets the range of the random moments.
  std::vector<item_files> warmup;
  write_file(w.command_file, w.items(1000, items_per_run, &warmup));
  auto start = clock_type::now();
  ASSERT_EQ(w.run({w.command_file}).status, 0);
  long span_us = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count();
  span_us = std::max(span_us, 2000L);

  std::mt19937 random(20240601);
  int interrupted = 0;
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<item_files> items;
    write_file(w.command_file, w.items(run * 10, items_per_run, &items));
    pid_t pid = spawn_program({NEMVOWINTEGRATE_BIN, w.command_file}, w.env());
    for (int i = 0; i < 25000 && !handler_in_place(pid); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    kill(pid, SIGTERM);
    int status = wait_program(pid);
    ASSERT_TRUE(status == 0 || status == 1) << "status " << status;
    interrupted += status == 1;

    // A run that ends interrupted keeps its request (unless it was done already).
    if (status == 0) {
      EXPECT_FALSE(file_exists(w.command_file));
    }
    EXPECT_FALSE(lock_left_behind());
    ASSERT_EQ(file_check(w.db), "ok");
    std::string error;
    auto db = w.dump(&error);
    ASSERT_EQ(error, "");
    // Each item is there whole or not at all, and only after all earlier ones.
    bool gap = false;
    for (const auto &f : items) {
      int types = count_entries(db, "Types", "TYPE_NAME", f.name + "-prog");
      int files = count_entries(db, "Files", "FNS_FILENAME", f.exe);
      EXPECT_EQ(types, files) << f.name;
      EXPECT_LE(types, 1) << f.name;
      if (types == 0) gap = true;
      EXPECT_FALSE(gap && types == 1) << f.name << " committed after a missing item";
    }
    if (status == 0) {
      for (const auto &f : items)
        EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", f.name + "-prog"), 1) << f.name;
    }
  }
  // The random moments must hit runs in flight, not only finished ones.
  EXPECT_GT(interrupted, 10);
  std::printf("interrupted %d of 100 runs; an undisturbed run took %ld us\n", interrupted, span_us);
}

}  // namespace
