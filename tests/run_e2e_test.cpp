// SPDX-License-Identifier: MIT
// Whole runs of the nemvowintegrate binary: the run sequence, what a run removes and
// keeps, the lock in /tmp, and signals delivered at chosen moments (through libqx's
// QX_TEST_FAIL seam, or from outside while the run waits for the lock).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "tests/support/run_world.h"

using namespace e2e;

namespace {

class RunE2E : public ::testing::Test {
 protected:
  void SetUp() override { settle_lock(); }
  run_world w;
};

// The inputs of a run of two items, with the win.ini associations wri and txt.
struct two_item_run {
  std::vector<item_files> items;
  explicit two_item_run(const run_world &w) {
    write_file(w.command_file, "/* written by the installer */\n" + w.items(1, 2, &items));
    w.write_win_ini("wri=write.exe ^.wri\ntxt=notepad.exe ^.txt\n");
  }
  int temp_files_left() const {
    int left = 0;
    for (const auto &f : items)
      for (const auto &t : f.temp) left += file_exists(t);
    return left;
  }
};

// Every path under root, sorted.
std::vector<std::string> tree(const std::string &root) {
  std::vector<std::string> paths;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool registered(const std::map<std::string, entry> &db, const item_files &f) {
  return count_entries(db, "Types", "TYPE_NAME", f.name + "-prog") == 1 &&
         count_entries(db, "Files", "FNS_FILENAME", f.exe) == 1;
}

bool absent(const std::map<std::string, entry> &db, const item_files &f) {
  return count_entries(db, "Types", "TYPE_NAME", f.name + "-prog") == 0 &&
         count_entries(db, "Files", "FNS_FILENAME", f.exe) == 0;
}

// A Windows program path in double quotes is one argument when the desktop opens a
// document, and nothing in it reaches a shell (qx open --print: one argument a line,
// backslashes written twice).
TEST_F(RunE2E, AQuotedWindowsPathStaysOneArgumentOfTheOpenCommand) {
  w.write_win_ini(
      "doc=\"C:\\PROGRAM FILES\\WORD\\WINWORD.EXE\" ^.doc\n"
      "wri=\"C:\\MY APPS\\WRITE.EXE\" /p \"^.wri\"\n"
      "xyz=\"C:\\$(TOUCH X)\\`ID`;A.EXE\" ^.xyz\n"
      "abc=ODD.EXE \"^.abc\n");
  write_file(w.command_file, "");
  program_result run = w.run({w.command_file});
  ASSERT_EQ(run.status, 0) << run.err;
  struct row {
    const char *file, *argv;
  };
  const row rows[] = {
      {"/d/a.doc", "nemvo\n-s\nc:\\\\program files\\\\word\\\\winword.exe\n/d/a.doc\n"},
      {"/d/a.wri", "nemvo\n-s\nc:\\\\my apps\\\\write.exe\n/p\n/d/a.wri\n"},
      {"/d/a.xyz", "nemvo\n-s\nc:\\\\$(touch x)\\\\`id`;a.exe\n/d/a.xyz\n"},
      {"/d/a.abc", "nemvo\n-s\nodd.exe\n\"/d/a.abc\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    program_result printed = run_program({QX_BIN, "open", "--print", r.file}, w.env());
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, r.argv);
  }
}

TEST_F(RunE2E, NoArgumentPrintsTheUsageLineAndTouchesNothing) {
  bool lock_before = file_exists(lock_path);
  std::vector<std::string> before = tree(w.dir.path);
  program_result r = w.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("usage: ") + NEMVOWINTEGRATE_BIN + " filename\n");
  EXPECT_EQ(r.out, "");
  if (!lock_before) {
    EXPECT_FALSE(file_exists(lock_path));
  }
  EXPECT_EQ(tree(w.dir.path), before) << "no file created";
}

TEST_F(RunE2E, NoArgumentsAtAllStillGiveAUsageLine) {
  // Some kernels hand the program an empty argument 0 in place of none at all; either
  // way the run must end with a usage line and status 1.
  temp_dir io;
  pid_t pid = fork();
  if (pid == 0) {
    int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    char *argv[] = {nullptr};
    char *envp[] = {nullptr};
    execve(NEMVOWINTEGRATE_BIN, argv, envp);
    _exit(127);
  }
  EXPECT_EQ(wait_program(pid), 1);
  std::string err = read_file(io / "err");
  EXPECT_TRUE(err == "usage: nemvowintegrate filename\n" || err == "usage:  filename\n") << err;
}

TEST_F(RunE2E, NormalRunRegistersEverythingAndRemovesItsInputs) {
  two_item_run in(w);
  program_result r = w.run({w.command_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(w.command_file));
  EXPECT_EQ(in.temp_files_left(), 0);
  EXPECT_FALSE(lock_left_behind());

  for (const auto &f : in.items) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(read_file(w.home + "/.qxtables/" + f.name + ".icon").rfind("/* Format_version=1", 0), 0u);
    EXPECT_TRUE(file_exists(w.home + "/.qxtables/" + f.name + "-mask.icon"));
  }
  std::string error;
  auto db = w.dump(&error);
  ASSERT_EQ(error, "");
  for (const auto &f : in.items) EXPECT_TRUE(registered(db, f)) << f.name;
  const entry *prog = find_entry(db, "Types", "TYPE_NAME", "Prog1-prog");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(prog->attrs.at("TYPE_ICON"), "$HOME/.qxtables/Prog1.icon");
  EXPECT_EQ(prog->attrs.at("TYPE_OPEN"), "nemvo -s $FILE");
  const entry *wri = find_entry(db, "Types", "TYPE_NAME", "wri-file");
  ASSERT_NE(wri, nullptr);
  EXPECT_EQ(wri->attrs.at("TYPE_OPEN"), "nemvo -s write.exe $FILE");
  EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", "*.wri"), 1);
  EXPECT_EQ(count_entries(db, "Files", "FNS_FILENAME", "*.txt"), 0);
}

TEST_F(RunE2E, ArgumentsAfterTheFirstAreIgnored) {
  two_item_run in(w);
  std::vector<item_files> other;
  std::string other_file = w.inbox + "/other.cmd";
  write_file(other_file, w.items(7, 1, &other));
  program_result r = w.run({w.command_file, other_file, "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(w.command_file));
  EXPECT_TRUE(file_exists(other_file));
  for (const auto &t : other[0].temp) EXPECT_TRUE(file_exists(t)) << t;
  auto db = w.dump();
  EXPECT_TRUE(registered(db, in.items[0]));
  EXPECT_TRUE(absent(db, other[0]));
}

TEST_F(RunE2E, CommandFilePathLongerThanTheFixedArrayIsReadAndRemoved) {
  std::string folder = w.inbox;
  while (folder.size() < 1100) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  std::string path = folder + "/install.cmd";
  ASSERT_GT(path.size(), 1023u);
  std::vector<item_files> items;
  write_file(path, w.items(1, 1, &items));
  // A path cut to the fixed array's size must not be the one acted on: plant a
  // command file there.
  std::string cut = path.substr(0, 1023);
  std::vector<item_files> decoy;
  write_file(cut, w.items(9, 1, &decoy));
  program_result r = w.run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(path));
  EXPECT_TRUE(file_exists(cut));
  auto db = w.dump();
  EXPECT_TRUE(registered(db, items[0]));
  EXPECT_TRUE(absent(db, decoy[0]));
}

// What the command file names is removed only when it can be a temporary file: here
// the database, an icon the run wrote and a FIFO stay, and a FIFO named as the command
// file is neither waited on nor removed.
TEST_F(RunE2E, CleanUpLeavesWhatIsNoTemporaryFile) {
  std::vector<item_files> items;
  w.items(1, 1, &items);
  const std::string icon = w.home + "/.qxtables/Prog1.icon";
  const std::string fifo = w.inbox + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const item_files &f = items[0];
  write_file(w.command_file,
             "[AddItem(C:\\APPS\\PROG1.EXE,Prog1," + f.temp[0] + "," + f.temp[1] + "," + w.db + "," +
                 icon + ",0,0,0,0,0)]\n[AddItem(C:\\APPS\\PROG2.EXE,Prog2,,," + fifo + ",,0,0,0,0,0)]\n");
  program_result r = w.run({w.command_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(w.command_file));
  EXPECT_FALSE(file_exists(f.temp[0]));
  EXPECT_FALSE(file_exists(f.temp[1]));
  EXPECT_EQ(read_file(icon).rfind("/* Format_version=1", 0), 0u);
  EXPECT_TRUE(file_exists(fifo));
  std::string error;
  auto db = w.dump(&error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(registered(db, f));

  w.write_win_ini("wri=write.exe ^.wri\n");
  r = w.run({fifo});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST_F(RunE2E, NeitherItemsNorExtensionsFailsAndStillRemovesTheCommandFile) {
  write_file(w.command_file, "[ShowGroup(Main,1)]\n");
  program_result r = w.run({w.command_file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(w.command_file));
  EXPECT_FALSE(lock_left_behind());
}

// The line of a run that kept its request.
std::string kept_line(const run_world &w, const std::string &reason) {
  return "nemvowintegrate: " + reason + "; kept " + w.command_file + ", run again to finish\n";
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// A run that fails with work left keeps its request: the command file and the files of
// every item not registered stay, the committed items' files go, one line says so. The
// rerun of the kept file registers the rest, each record once, and removes everything.
TEST_F(RunE2E, FailedRunKeepsItsRequestAndARerunFinishesIt) {
  struct row {
    const char *fault;
    const char *reason;
    int committed;  // items registered by the failed run
  };
  const row rows[] = {
      {"start_write:1", "registration failed", 0},  // the probe
      // Two entries per item: the third addition is the second item's type.
      {"add_entry:3", "registration failed", 1},
      {"add_entry:3:TERM", "interrupted by SIGTERM", 1},
      {"commit_write:3", "registration failed", 1},  // probe, first item, second item
      {"commit_write:4:HUP", "interrupted by SIGHUP", 2},
      // The third item is committed; the association's write fails.
      {"add_entry:7", "registration failed", 3},
      {"add_attribute:1:INT", "interrupted by SIGINT", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.fault);
    run_world here;
    std::vector<item_files> items;
    write_file(here.command_file, here.items(1, 3, &items));
    here.write_win_ini("wri=write.exe ^.wri\n");
    program_result failed = here.run({here.command_file}, r.fault);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, kept_line(here, r.reason));
    EXPECT_TRUE(file_exists(here.command_file));
    for (int i = 0; i < 3; ++i)
      for (const auto &t : items[static_cast<size_t>(i)].temp)
        EXPECT_EQ(file_exists(t), i >= r.committed) << t;
    EXPECT_FALSE(lock_left_behind());
    auto db = here.dump();
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(i < r.committed ? registered(db, items[static_cast<size_t>(i)])
                                  : absent(db, items[static_cast<size_t>(i)]))
          << items[static_cast<size_t>(i)].name;
    EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", "wri-file"), 0);

    program_result rerun = here.run({here.command_file});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.err, "");
    EXPECT_FALSE(file_exists(here.command_file));
    for (const auto &f : items)
      for (const auto &t : f.temp) EXPECT_FALSE(file_exists(t)) << t;
    db = here.dump();
    for (const auto &f : items) {
      EXPECT_TRUE(registered(db, f)) << f.name;
      // A committed item, named again, keeps the icon it was given.
      EXPECT_EQ(find_entry(db, "Types", "TYPE_NAME", f.name + "-prog")->attrs.at("TYPE_ICON"),
                "$HOME/.qxtables/" + f.name + ".icon");
    }
    EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", "wri-file"), 1);
  }
}

TEST_F(RunE2E, FatalSignalsEndTheRunWithStatusOneAndKeepTheRequest) {
  for (const char *sig : {"HUP", "PWR", "INT", "QUIT", "ABRT", "SEGV", "XFSZ"}) {
    SCOPED_TRACE(sig);
    run_world here;
    two_item_run in(here);
    // The first item's type is being added: nothing of the run is committed.
    program_result r = here.run({here.command_file}, std::string("add_entry:1:") + sig);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, kept_line(here, std::string("interrupted by SIG") + sig));
    EXPECT_TRUE(file_exists(here.command_file));
    EXPECT_EQ(in.temp_files_left(), 8);
    EXPECT_FALSE(lock_left_behind());
    std::string error;
    auto db = here.dump(&error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(absent(db, in.items[0]));
    EXPECT_TRUE(absent(db, in.items[1]));
  }
}

TEST_F(RunE2E, IgnoredSignalsInQuickSuccessionChangeNothing) {
  for (const char *sig :
       {"TSTP", "PIPE", "CHLD", "USR1", "TRAP", "WINCH", "TTIN", "TTOU", "CONT", "ALRM", "USR2"}) {
    SCOPED_TRACE(sig);
    run_world here;
    two_item_run in(here);
    std::string s = sig;
    std::string plan = "add_attribute:1:" + s + ",add_attribute:2:" + s + ",add_attribute:3:" + s +
                       ",add_entry:1:" + s + ",add_entry:2:" + s + ",commit_write:2:" + s;
    program_result r = here.run({here.command_file}, plan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(here.command_file));
    EXPECT_EQ(in.temp_files_left(), 0);
    EXPECT_FALSE(lock_left_behind());
    auto db = here.dump();
    EXPECT_TRUE(registered(db, in.items[0]));
    EXPECT_TRUE(registered(db, in.items[1]));
    EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", "wri-file"), 1);
  }
}
#endif

// Makes the lock file by hand, as another program would (no mark, no flock).
bool take_lock_by_hand() {
  for (int i = 0; i < 600; ++i) {
    int fd = open(lock_path, O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd >= 0) {
      bool ok =
          write(fd, test_lock_tag, strlen(test_lock_tag)) == static_cast<ssize_t>(strlen(test_lock_tag));
      close(fd);
      return ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Waits until the process sleeps in a pause (after its first failed attempt).
bool wait_for_pause(pid_t pid) {
  std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int i = 0; i < 1000; ++i) {
    if (read_file(wchan).find("nanosleep") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(RunE2E, SigintWhileWaitingForTheLockKeepsTheRequest) {
  two_item_run in(w);
  ASSERT_TRUE(take_lock_by_hand());
  struct remove_hand_lock {
    ~remove_hand_lock() {
      if (read_file(lock_path) == test_lock_tag) unlink(lock_path);
    }
  } guard;
  pid_t pid = spawn_program({NEMVOWINTEGRATE_BIN, w.command_file}, w.env(), "", w.dir / "err");
  bool paused = wait_for_pause(pid);
  kill(pid, SIGINT);
  EXPECT_TRUE(paused);
  EXPECT_EQ(wait_program(pid), 1);
  EXPECT_TRUE(file_exists(w.command_file));
  EXPECT_EQ(read_file(w.dir / "err"), kept_line(w, "interrupted by SIGINT"));
  EXPECT_EQ(in.temp_files_left(), 8) << "never read, so kept";
  EXPECT_EQ(read_file(lock_path), test_lock_tag) << "the other run's lock stays";
  EXPECT_FALSE(file_exists(w.db));
}

}  // namespace
