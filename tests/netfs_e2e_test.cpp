// SPDX-License-Identifier: MIT
// Homes on a file system whose clients share no memory. NFS cannot run here, so two
// bindfs (FUSE) mounts of one folder stand in for two NFS clients: each mount keeps
// its own page cache of the files (a -shm mapped through one is not the other's) and
// its own POSIX locks. Each run goes in a mount namespace of its own with a private
// /tmp, so that each has its own lock file there, as on two machines. Skipped unless
// root with /dev/fuse, bindfs and unshare.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/file_check.h"
#include "tests/support/programs.h"
#include "tests/support/run_world.h"

namespace {

using namespace e2e;

const char BINDFS[] = "/usr/bin/bindfs";
const char UNSHARE[] = "/usr/bin/unshare";

// The journal mode a file is in, read without changing it.
std::string journal_mode(const std::string &db) {
  sqlite3 *h = nullptr;
  std::string mode;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      mode = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return mode;
}

// What qx check notes of the database file itself; its status must be 0.
std::string check_notes(const run_world &w) {
  program_result r = run_program({QX_BIN, "check"}, w.env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string notes;
  for (size_t at = 0; (at = r.out.find("note: database: ", at)) != std::string::npos; ++at)
    notes += r.out.substr(at, r.out.find('\n', at) - at) + "\n";
  return notes;
}

// One folder, real/, mounted twice through bindfs, as a/ and b/; outside /tmp, which
// each run replaces with its own.
class TwoMounts : public ::testing::Test {
 protected:
  std::string old_tmpdir;
  std::unique_ptr<temp_dir> dir;
  std::string program, real, mounts[2];
  bool mounted[2] = {false, false};

  void SetUp() override {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || access(BINDFS, X_OK) != 0 ||
        access(UNSHARE, X_OK) != 0)
      GTEST_SKIP() << "needs root, /dev/fuse, bindfs and unshare";
    const char *t = std::getenv("TMPDIR");
    old_tmpdir = t ? t : "";
    setenv("TMPDIR", "/var/tmp", 1);  // the fixtures' folders too, so the runs see them
    dir = std::make_unique<temp_dir>();
    // The program is run from a copy beside them: a build tree under /tmp would be hidden.
    program = *dir / "nemvowintegrate";
    ASSERT_EQ(run_program({"/bin/cp", NEMVOWINTEGRATE_BIN, program}).status, 0);
    real = *dir / "real";
    mkdir(real.c_str(), 0700);
    for (int m = 0; m < 2; ++m) {
      mounts[m] = *dir / (m ? "b" : "a");
      mkdir(mounts[m].c_str(), 0700);
      program_result r = run_program({BINDFS, real, mounts[m]});
      mounted[m] = r.status == 0;
      if (!mounted[m]) GTEST_SKIP() << "bindfs cannot mount here: " << r.err;
    }
  }
  void TearDown() override {
    for (int m = 0; m < 2; ++m)
      if (mounted[m]) umount2(mounts[m].c_str(), MNT_DETACH);  // bindfs ends with its mount
    dir.reset();
    if (old_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }

  // A run world whose home, and so database, is the shared one as mount m shows it.
  void on_mount(run_world *w, int m) const {
    w->home = mounts[m] + "/home";
    w->db = w->home + "/.qxtables/user.qxdb";
    mkdir(w->home.c_str(), 0700);
    mkdir((w->home + "/.qxtables").c_str(), 0700);
  }
  std::string shared_db() const { return real + "/home/.qxtables/user.qxdb"; }

  // Starts nemvowintegrate on command_file in a mount namespace with its own /tmp.
  pid_t spawn_machine(const run_world &w, const std::string &command_file, const std::string &err) const {
    return spawn_program({UNSHARE, "-m", "sh", "-c", "mount -t tmpfs tmpfs /tmp && exec \"$0\" \"$@\"",
                          program, command_file},
                         w.env(), "", err);
  }
};

TEST_F(TwoMounts, ConcurrentRunsOnTwoMachinesLoseNothingAndCorruptNothing) {
  const int rounds = 3, per_run = 100;
  run_world w[2];
  for (int m = 0; m < 2; ++m) {
    on_mount(&w[m], m);
    w[m].write_win_ini("");
  }
  // The database is made first, by one machine, so that every round has earlier
  // records to lose.
  std::vector<item_files> first;
  write_file(w[0].command_file, w[0].items(90000, 1, &first));
  ASSERT_EQ(wait_program(spawn_machine(w[0], w[0].command_file, *dir / "err-first")), 0)
      << read_file(*dir / "err-first");
  int succeeded = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string cmd[2];
    std::vector<item_files> mine[2];
    pid_t pid[2];
    for (int m = 0; m < 2; ++m) {
      cmd[m] = w[m].inbox + "/install" + std::to_string(round) + ".cmd";
      write_file(cmd[m], w[m].items((round * 2 + m) * 1000, per_run, &mine[m]));
    }
    for (int m = 0; m < 2; ++m) pid[m] = spawn_machine(w[m], cmd[m], *dir / ("err" + std::to_string(m)));
    int status[2];
    for (int m = 0; m < 2; ++m) status[m] = wait_program(pid[m]);
    ASSERT_EQ(file_check(shared_db()).substr(0, 300), "ok");  // the start of a long report
    std::string error;
    auto db = w[0].dump(&error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", first[0].exe), 1);  // earlier records stay
    for (int m = 0; m < 2; ++m) {
      SCOPED_TRACE("machine " + std::to_string(m) + ": " + read_file(*dir / ("err" + std::to_string(m))));
      ASSERT_TRUE(status[m] == 0 || status[m] == 1) << status[m];
      if (status[m] != 0) {
        // A failed run keeps its request.
        std::printf("round %d, machine %d failed: %s", round, m,
                    read_file(*dir / ("err" + std::to_string(m))).c_str());
        EXPECT_TRUE(file_exists(cmd[m]));
        continue;
      }
      ++succeeded;
      EXPECT_FALSE(file_exists(cmd[m]));
      for (const auto &f : mine[m]) {
        EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", f.name + "-prog"), 1) << f.name;
        EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", f.exe), 1) << f.exe;
      }
    }
  }
  // A run may still fail, and keep its request, where a reader meets the other
  // machine's commit: the two mounts share no POSIX locks, as NFS with its lock service
  // would. What may never happen is damage or a loss.
  EXPECT_GT(succeeded, 0);
  EXPECT_EQ(journal_mode(shared_db()), "delete");
  EXPECT_FALSE(file_exists(shared_db() + "-writer"));
}

// The home written on its own disk (the folder under the mounts) is in WAL and stays
// so; written through a mount, its first writer switches it to the rollback journal,
// and qx check says so.
TEST_F(TwoMounts, TheFirstWriterSwitchesAWalDatabaseAndALocalOneStaysWal) {
  run_world local, shared;
  local.home = real + "/home";
  local.db = shared_db();
  mkdir(local.home.c_str(), 0700);
  mkdir((local.home + "/.qxtables").c_str(), 0700);
  local.write_win_ini("");
  std::vector<item_files> before, after;
  for (int k = 0; k < 2; ++k) {
    write_file(local.command_file, local.items(k * 10, 2, &before));
    ASSERT_EQ(local.run({local.command_file}).status, 0);
    EXPECT_EQ(journal_mode(local.db), "wal") << k;
  }
  EXPECT_EQ(check_notes(local), "");
  on_mount(&shared, 0);
  shared.write_win_ini("");
  EXPECT_NE(check_notes(shared).find("journal mode wal on a fuse file system"), std::string::npos);
  write_file(shared.command_file, shared.items(100, 2, &after));
  int status = wait_program(spawn_machine(shared, shared.command_file, *dir / "err"));
  ASSERT_EQ(status, 0) << read_file(*dir / "err");
  EXPECT_EQ(journal_mode(shared_db()), "delete");
  EXPECT_NE(check_notes(shared).find(
                "journal mode delete (rollback journal): the file lies on a fuse file system"),
            std::string::npos);
  auto db = shared.dump();
  for (const auto &f : before) EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", f.exe), 1) << f.exe;
  for (const auto &f : after) EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", f.exe), 1) << f.exe;
}

// The first byte of a file: a journal whose first byte is 0 is not hot (SQLite writes
// its header's magic when it syncs the journal, before it writes the file).
int first_byte(const std::string &path) {
  std::string text = read_file(path);
  return text.empty() ? -1 : static_cast<unsigned char>(text[0]);
}

// Two mounts whose locks do not reach each other: a reader of the second meets the hot
// journal of a writer of the first that is alive in its transaction (which spilled its
// changes into the file). It waits, and says the file is busy, not that a killed writer
// left the journal.
TEST_F(TwoMounts, AReaderMeetingALiveWritersJournalSaysItIsBusy) {
  run_world w[2];
  for (int m = 0; m < 2; ++m) {
    on_mount(&w[m], m);
    w[m].write_win_ini("");
  }
  std::vector<item_files> items;
  write_file(w[0].command_file, w[0].items(1, 1, &items));
  ASSERT_EQ(wait_program(spawn_machine(w[0], w[0].command_file, *dir / "err-first")), 0)
      << read_file(*dir / "err-first");
  const std::string journal = real + "/home/.qxtables/user.qxdb-journal";
  pid_t writer = fork();
  if (writer == 0) {
    setenv("QX_USER_DB", w[0].db.c_str(), 1);
    unsetenv("QX_TEST_FAIL");
    qx_namespace files = nullptr;
    if (qx_begin(nullptr) != QX_OK || qx_start_write("user") != QX_OK ||
        (files = qx_get_namespace_id("Files")) == nullptr)
      _exit(3);
    const std::string filler(2000, 'x');
    // More changed pages than SQLite's page cache holds: it syncs the journal and writes
    // into the file while the transaction is still open.
    for (int i = 0; i < 4000 && first_byte(journal) <= 0; ++i) {
      qx_entry e = nullptr;
      const std::string name = "filler" + std::to_string(i) + filler;
      if (qx_alloc_entry(files, &e) != QX_OK ||
          qx_add_attribute(files, &e, "FNS_FILENAME", "str", name.c_str(),
                           static_cast<int>(name.size())) != QX_OK ||
          qx_add_entry(files, e) != QX_OK)
        _exit(4);
    }
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
  ASSERT_TRUE(WIFSTOPPED(status)) << "writer status " << status;
  EXPECT_GT(first_byte(journal), 0) << "the writer's journal is hot";
  program_result read = run_program({QX_BIN, "dump"}, w[1].env());
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(read.status, 2);
  EXPECT_EQ(read.err.find("killed writer"), std::string::npos) << read.err;
  EXPECT_NE(read.err.find("busy: a writer of another machine is at work"), std::string::npos) << read.err;
}

// Without POSIX locks SQLite takes every lock for one held by another process and
// waits it out; the library finds out first and says so, to readers, writers and runs.
TEST_F(TwoMounts, WithoutLocksReadsAndWritesSaySo) {
  run_world w;
  on_mount(&w, 0);
  w.write_win_ini("");
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  ASSERT_EQ(w.run({w.command_file}).status, 0);  // the file exists, made with locks
  env_changes env = w.env();
  // From a copy beside the program, for the same reason: the run's /tmp is its own.
  const std::string no_locks = *dir / "libno_locks.so";
  ASSERT_EQ(run_program({"/bin/cp", NO_LOCKS_LIB, no_locks}).status, 0);
  env["LD_PRELOAD"] = no_locks;
  const char *asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + ":verify_asan_link_order=0";  // the preload comes first
  program_result read = run_program({QX_BIN, "type", "prog1.exe"}, env);
  EXPECT_EQ(read.status, 2);  // trouble, not "nothing found"
  EXPECT_NE(read.err.find("no locks available"), std::string::npos) << read.err;
  program_result write = run_program({QX_BIN, "remove", "Prog1-prog"}, env);
  EXPECT_EQ(write.status, 2);
  EXPECT_NE(write.err.find("no locks available"), std::string::npos) << write.err;
  write_file(w.command_file, w.items(2, 1, &items));
  program_result run =
      run_program({UNSHARE, "-m", "sh", "-c", "mount -t tmpfs tmpfs /tmp && exec \"$0\" \"$@\"", program,
                   w.command_file},
                  env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("nemvowintegrate: registration failed (" + w.db + ": no locks available", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("; kept " + w.command_file + ", run again to finish\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run_program({QX_BIN, "type", "prog1.exe"}, w.env()).out, "prog1.exe: Prog1-prog\n");
}

// On a file system without utimens the writer lock is marked fresh by writing it again;
// where that fails too, a waiter could take it over in the middle of a commit: no commit
// is made, and the run says why and keeps its request.
TEST_F(TwoMounts, AWriterLockThatCannotBeRefreshedCommitsNothingAndTheRunSaysSo) {
  struct row {
    env_changes quirks;
    int status;
  };
  const row rows[] = {
      {{{"QUIRK_NO_UTIMENS", "1"}}, 0},
      {{{"QUIRK_NO_UTIMENS", "1"}, {"QUIRK_FAIL_SYNC_OF", "-writer"}}, 1},
  };
  const std::string quirks = *dir / "libclient_quirks.so";  // beside the program, as above
  ASSERT_EQ(run_program({"/bin/cp", CLIENT_QUIRKS_LIB, quirks}).status, 0);
  int first = 1;
  for (const row &r : rows) {
    SCOPED_TRACE(r.quirks.size());
    run_world w;
    on_mount(&w, 0);
    w.write_win_ini("");
    std::vector<item_files> items;
    write_file(w.command_file, w.items(first++, 1, &items));
    env_changes env = w.env();
    env.insert(r.quirks.begin(), r.quirks.end());
    env["LD_PRELOAD"] = quirks;
    const char *asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    program_result run =
        run_program({UNSHARE, "-m", "sh", "-c", "mount -t tmpfs tmpfs /tmp && exec \"$0\" \"$@\"", program,
                     w.command_file},
                    env);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_FALSE(file_exists(shared_db() + "-writer"));
    EXPECT_EQ(run_program({QX_BIN, "type", items[0].exe}, w.env()).status, r.status);
    if (r.status == 0) continue;
    EXPECT_NE(run.err.find("-writer: the writer lock cannot be marked fresh (" +
                           std::string(std::strerror(EIO)) + "); nothing was committed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; kept " + w.command_file + ", run again to finish\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(file_exists(w.command_file));
  }
}

}  // namespace
