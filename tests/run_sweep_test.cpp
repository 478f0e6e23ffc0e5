// SPDX-License-Identifier: MIT
// Runs of the binary cut short at every libqx call in turn, and runs side by side.
//
// The sweeps: a run of three items and two associations (and a txt one, passed over) is
// killed at the n-th call of each libqx operation, for every n the run reaches, through
// the QX_TEST_FAIL seam. After SIGKILL (no clean-up at all) the database passes SQLite's
// integrity check, every record is there whole or not at all, every icon file is whole,
// and a rerun of the command file finishes with status 0 and the same database as an
// undisturbed run. After SIGTERM the same, and the run kept its request: the command
// file, the files of every item it did not register, and the line that says so.
//
// The concurrency test: eight runs started at once on eight command files while a reader
// dumps the database in a loop.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tests/support/file_check.h"
#include "tests/support/run_world.h"

using namespace e2e;

namespace {

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// Every operation the seam counts. A name the seam does not know makes the value
// malformed, which is ignored as a whole: that run then finishes and adds no point.
const char *const operations[] = {"begin",     "start_write",  "add_namespace", "get_namespace_id",
                                  "get_entry", "alloc_entry",  "add_attribute", "modify_attribute",
                                  "add_entry", "commit_write", "abort_write",   "end",
                                  "set_sync",  "sync"};
#endif

const char *const extensions = "wri=write.exe ^.wri\ndoc=winword.exe ^.doc\ntxt=notepad.exe ^.txt\n";

// A record by its namespace and key, so that databases built apart compare.
using records = std::map<std::string, std::map<std::string, std::string>>;

records by_key(const std::map<std::string, entry> &entries, std::string *duplicate) {
  records out;
  for (const auto &[id, e] : entries) {
    auto key = e.attrs.find(e.ns == "Types" ? "TYPE_NAME" : "FNS_FILENAME");
    std::string name = e.ns + "/" + (key == e.attrs.end() ? "(no key) " + id : key->second);
    if (out.count(name)) *duplicate = name;
    out[name] = e.attrs;
  }
  return out;
}

std::map<std::string, std::string> icons_in(const std::string &folder) {
  std::map<std::string, std::string> icons;
  DIR *d = opendir(folder.c_str());
  if (!d) return icons;
  while (struct dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      icons[e->d_name] = read_file(folder + "/" + e->d_name);
  closedir(d);
  return icons;
}

struct sweep_run {
  run_world w;
  std::vector<item_files> items;
  sweep_run() {
    write_file(w.command_file, w.items(1, 3, &items));
    w.write_win_ini(extensions);
  }
  std::string kept_line() const {
    return "nemvowintegrate: interrupted by SIGTERM; kept " + w.command_file + ", run again to finish\n";
  }
};

// What an undisturbed run leaves: its records and its icon files.
struct reference {
  records db;
  std::map<std::string, std::string> icons;
};

const reference &undisturbed() {
  static reference ref = [] {
    sweep_run r;
    reference out;
    program_result p = r.w.run({r.w.command_file});
    EXPECT_EQ(p.status, 0) << p.err;
    std::string duplicate;
    out.db = by_key(r.w.dump(), &duplicate);
    EXPECT_EQ(duplicate, "");
    out.icons = icons_in(r.w.home + "/.qxtables");
    EXPECT_EQ(out.icons.size(), 6u);
    return out;
  }();
  return ref;
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// The state after an interrupted run: sound database, whole records, whole icons.
void check_interrupted(const sweep_run &r) {
  const reference &ref = undisturbed();
  if (file_exists(r.w.db)) {
    ASSERT_EQ(file_check(r.w.db), "ok");
  }
  std::string error, duplicate;
  records db = by_key(r.w.dump(&error), &duplicate);
  ASSERT_EQ(error, "");
  EXPECT_EQ(duplicate, "") << "a record registered twice";
  for (const auto &[key, attrs] : db) {
    auto want = ref.db.find(key);
    ASSERT_NE(want, ref.db.end()) << key << " is no record of the run";
    EXPECT_EQ(attrs, want->second) << key << " is not whole";
  }
  // The two entries of an item, and of an association, are one record.
  for (const auto &f : r.items)
    EXPECT_EQ(db.count("Types/" + f.name + "-prog"), db.count("Files/" + f.exe)) << f.name;
  for (const char *ext : {"wri", "doc"})
    EXPECT_EQ(db.count(std::string("Types/") + ext + "-file"), db.count(std::string("Files/*.") + ext))
        << ext;
  for (const auto &[name, content] : icons_in(r.w.home + "/.qxtables")) {
    auto want = ref.icons.find(name);
    ASSERT_NE(want, ref.icons.end()) << name << " is no icon of the run";
    EXPECT_EQ(content, want->second) << name << " is not whole";
  }
}
#endif

// The rerun of what the interrupted run left finishes the request.
void check_rerun(const sweep_run &r) {
  if (lock_left_behind()) unlink(lock_path);  // a killed run cannot remove its lock file
  program_result p = r.w.run({r.w.command_file});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_FALSE(file_exists(r.w.command_file));
  for (const auto &f : r.items)
    for (const auto &t : f.temp) EXPECT_FALSE(file_exists(t)) << t;
  std::string duplicate;
  EXPECT_EQ(by_key(r.w.dump(), &duplicate), undisturbed().db);
  EXPECT_EQ(duplicate, "");
  EXPECT_EQ(icons_in(r.w.home + "/.qxtables"), undisturbed().icons);
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// The kept-request rule after SIGTERM: an item's files go only with its record in the
// database, all four together; the command file stays, named on standard error, unless
// the request was done.
void check_kept(const sweep_run &r, const program_result &p) {
  std::string duplicate;
  records db = by_key(r.w.dump(), &duplicate);
  bool all_registered = true;
  for (const auto &f : r.items) {
    SCOPED_TRACE(f.name);
    int left = 0;
    for (const auto &t : f.temp) left += file_exists(t);
    EXPECT_TRUE(left == 0 || left == 4) << left << " of its four files left";
    bool in_db = db.count("Types/" + f.name + "-prog") == 1;
    if (left == 0) {
      EXPECT_TRUE(in_db) << "files removed, record missing";
    }
    all_registered = all_registered && in_db;
  }
  if (file_exists(r.w.command_file)) {
    EXPECT_EQ(p.err, r.kept_line());
  } else {
    EXPECT_TRUE(all_registered) << "command file removed, request not done";
    EXPECT_EQ(p.err, "");
  }
  EXPECT_FALSE(lock_left_behind()) << "the handler releases the lock";
}

// Sweeps every operation with the signal; the number of kill points reached.
int sweep(const std::string &signal) {
  undisturbed();
  int reached = 0;
  for (const char *op : operations) {
    for (int n = 1;; ++n) {
      const std::string point = std::string(op) + ":" + std::to_string(n) + ":" + signal;
      SCOPED_TRACE(point);
      sweep_run r;
      program_result p = r.w.run({r.w.command_file}, point);
      if (p.status == 0) break;  // the run never made that call
      ++reached;
      EXPECT_EQ(p.status, signal == "KILL" ? 128 + SIGKILL : 1) << p.err;
      if (signal == "KILL") {
        // Nothing was cleaned up: every input is still there.
        EXPECT_TRUE(file_exists(r.w.command_file));
        EXPECT_EQ(p.err, "");
      } else {
        check_kept(r, p);
      }
      check_interrupted(r);
      check_rerun(r);
      if (::testing::Test::HasFatalFailure() || n > 200) return reached;
    }
  }
  return reached;
}

TEST(KillSweep, KilledAtEveryLibraryCallTheRunLeavesNothingHalfDone) {
  settle_lock();
  int reached = sweep("KILL");
  std::printf("SIGKILL sweep: %d kill points reached\n", reached);
  EXPECT_GT(reached, 50);
}

TEST(KillSweep, TerminatedAtEveryLibraryCallTheRunKeepsItsRequest) {
  settle_lock();
  int reached = sweep("TERM");
  std::printf("SIGTERM sweep: %d kill points reached\n", reached);
  EXPECT_GT(reached, 50);
}
#endif

// The first run on a fresh database, killed with SIGKILL at the n-th call of each
// system call that writes, syncs or links a file (strace's fault injection), so that
// kills land inside SQLite's own steps and inside the making of the file, which the
// seam cannot reach. Wherever it lands, a rerun finishes and leaves a sound file.
// Skipped without strace or where it cannot trace.
TEST(KillSweep, KilledInsideTheFirstRunsSystemCallsTheRerunFinishes) {
  const char *const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0 ||
      run_program({strace, "-qq", "-o", "/dev/null", "/bin/true"}).status != 0)
    GTEST_SKIP() << "no strace that can trace here";
  settle_lock();
  undisturbed();
  int reached = 0;
  for (const char *call : {"write", "pwrite64", "fsync", "fdatasync", "unlink", "linkat"}) {
    for (int n = 1; n <= 4; ++n) {
      const std::string point = std::string(call) + ":" + std::to_string(n);
      SCOPED_TRACE(point);
      sweep_run r;
      std::vector<std::string> argv{
          strace,
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          std::string("trace=") + call,
          "-e",
          std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
          NEMVOWINTEGRATE_BIN,
          r.w.command_file};
      env_changes env = r.w.env();
      env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under a tracer
      program_result p = run_program(argv, env);
      // The run makes fewer such calls, or this machine has no call of that name.
      if (p.status == 0 || p.err.find("strace: invalid system call") != std::string::npos) break;
      ++reached;
      EXPECT_EQ(p.status, 128 + SIGKILL) << p.err;
      // An icon's temporary file, cut off while written, is the icon writer's to
      // clear away; here only the database is looked at.
      const std::string icons = r.w.home + "/.qxtables";
      for (const auto &icon : icons_in(icons))
        if (icon.first.rfind(".icon-", 0) == 0) unlink((icons + "/" + icon.first).c_str());
      // The rerun comes first, as it would for a user: the integrity check's
      // connection may write, and so would recover what the run's own could not.
      check_rerun(r);
      EXPECT_EQ(file_check(r.w.db), "ok");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  std::printf("system-call sweep: %d kill points reached\n", reached);
  EXPECT_GT(reached, 8);
}

// True once the process catches sig (or has ended): poking it earlier would kill it.
bool catches(pid_t pid, int sig) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  if (status.empty() || status.find("State:\tZ") != std::string::npos) return true;
  size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (sig - 1)) & 1u;
}

// What a reader may see of the run's records: each item's two entries together, each
// type with all its attributes. "" when it is so.
std::string half_records(const std::map<std::string, entry> &db, const std::vector<item_files> &items) {
  for (const auto &f : items) {
    int types = count_entries(db, "Types", "TYPE_NAME", f.name + "-prog");
    int files = count_entries(db, "Files", "FNS_FILENAME", f.exe);
    if (types != files || types > 1)
      return f.name + ": " + std::to_string(types) + " types, " + std::to_string(files) + " files";
    const entry *type = find_entry(db, "Types", "TYPE_NAME", f.name + "-prog");
    if (!type) continue;
    for (const char *attr : {"TYPE_ICON", "TYPE_ICON_MASK", "TYPE_FGCOLOR", "TYPE_BGCOLOR", "TYPE_OPEN"})
      if (!type->attrs.count(attr)) return f.name + ": no " + attr;
  }
  return "";
}

// Eight runs at once, one command file each, on one database, while a reader dumps it
// in a loop: the runs take turns through the lock and all succeed, and no dump fails or
// shows half a record. The waiting runs are woken from their 5-second pauses with
// SIGUSR1, which they ignore (a pause cut short is not made up), so that the test does
// not sit the pauses out.
TEST(Concurrency, EightRunsAndAReader) {
  settle_lock();
  run_world w;
  w.write_win_ini("wri=write.exe ^.wri\n");
  const int runs = 8;
  std::vector<item_files> items;
  std::vector<std::string> command_files;
  for (int k = 0; k < runs; ++k) {
    command_files.push_back(w.inbox + "/install" + std::to_string(k) + ".cmd");
    write_file(command_files.back(), w.items(k * 10, 3, &items));
  }

  std::atomic<bool> done{false};
  std::atomic<int> dumps{0};
  std::string reader_failure;
  std::thread reader([&] {
    while (!done && reader_failure.empty()) {
      std::string error;
      auto db = w.dump(&error);
      std::string half = error.empty() ? half_records(db, items) : "";
      if (!error.empty())
        reader_failure = error;
      else if (!half.empty())
        reader_failure = "half a record: " + half;
      ++dumps;
    }
  });

  std::vector<pid_t> pids;
  temp_dir io;
  for (int k = 0; k < runs; ++k)
    pids.push_back(spawn_program({NEMVOWINTEGRATE_BIN, command_files[static_cast<size_t>(k)]}, w.env(), "",
                                 io / ("err" + std::to_string(k))));
  std::vector<int> status(runs, -1);
  for (int left = runs, rounds = 0; left > 0 && rounds < 30000; ++rounds) {
    for (int k = 0; k < runs; ++k) {
      if (status[static_cast<size_t>(k)] != -1) continue;
      int raw = 0;
      pid_t got = waitpid(pids[static_cast<size_t>(k)], &raw, WNOHANG);
      if (got == pids[static_cast<size_t>(k)]) {
        status[static_cast<size_t>(k)] = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        --left;
      } else if (catches(pids[static_cast<size_t>(k)], SIGUSR1)) {
        kill(pids[static_cast<size_t>(k)], SIGUSR1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  reader.join();

  for (int k = 0; k < runs; ++k) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(status[static_cast<size_t>(k)], 0) << read_file(io / ("err" + std::to_string(k)));
    EXPECT_FALSE(file_exists(command_files[static_cast<size_t>(k)]));
  }
  EXPECT_EQ(reader_failure, "");
  EXPECT_GT(dumps.load(), 0);
  std::printf("%d dumps while the runs went on\n", dumps.load());
  std::string error;
  auto db = w.dump(&error);
  ASSERT_EQ(error, "");
  for (const auto &f : items) {
    EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", f.name + "-prog"), 1) << f.name;
    EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", f.exe), 1) << f.name;
    for (const auto &t : f.temp) EXPECT_FALSE(file_exists(t)) << t;
  }
  EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", "wri-file"), 1);
  EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", "*.wri"), 1);
  EXPECT_EQ(file_check(w.db), "ok");
  EXPECT_FALSE(lock_left_behind());
}

}  // namespace
