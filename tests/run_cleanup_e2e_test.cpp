// SPDX-License-Identifier: MIT
// What a run of the real binary removes at its end, and what it refuses to: a folder
// exchanged for a link while the run cleans up, icons made durable before their inputs
// go, temporary icons of killed runs, command files and temporary files that are not
// the caller's, a command file that cannot be opened for now.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/run_world.h"
#include "wintegrate/icon/icon.h"

using namespace e2e;

namespace {

class RunCleanUpE2E : public ::testing::Test {
 protected:
  void SetUp() override { settle_lock(); }
  run_world w;
  std::string icons = w.home + "/.qxtables";
};

// The environment of a run whose database lies in the icon folder, where a hostile
// name has both within reach.
env_changes database_in_icon_folder(const run_world &w) {
  env_changes e = w.env();
  e["QX_USER_DB"] = w.home + "/.qxtables/user.qxdb";
  return e;
}

// A process that exchanges a and b (a folder and a link) as fast as it can until
// killed: a name checked under a and then resolved again may lead into b.
pid_t start_exchanging(const std::string &a, const std::string &b) {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(RunCleanUpE2E, AFolderExchangedForALinkNeverLetsTheDatabaseOrAnIconGo) {
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  program_result first = run_program({NEMVOWINTEGRATE_BIN, w.command_file}, database_in_icon_folder(w));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> guarded = {icons + "/user.qxdb", icons + "/Prog1.icon",
                                            icons + "/Prog1-mask.icon"};
  for (const auto &g : guarded) ASSERT_TRUE(file_exists(g)) << g;

  // inbox/x is a real folder with files of the guarded names, inbox/y a link to the
  // icon folder; the two are exchanged all the time while runs name x's files.
  const std::string x = w.inbox + "/x", y = w.inbox + "/y";
  ASSERT_EQ(mkdir(x.c_str(), 0700), 0);
  ASSERT_EQ(symlink(icons.c_str(), y.c_str()), 0);
  int real_x = open(x.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(real_x, 0);
  const char *names[] = {"user.qxdb", "user.qxdb-wal", "Prog1.icon", "Prog1-mask.icon"};
  std::string lines;
  for (int i = 0; i < 20; ++i)
    lines += "[AddItem(C:\\APPS\\HOST" + std::to_string(i) + ".EXE,Host" + std::to_string(i) + ",,," + x +
             "/" + names[i % 4] + "," + x + "/" + names[(i + 1) % 4] + ",0,0,0,0,0)]\n";
  pid_t exchanger = start_exchanging(x, y);
  for (int round = 0; round < 15 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char *name : names) {
      int fd = openat(real_x, name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    write_file(w.command_file, lines);
    program_result r = run_program({NEMVOWINTEGRATE_BIN, w.command_file}, database_in_icon_folder(w));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &g : guarded) EXPECT_TRUE(file_exists(g)) << g;
  }
  stop(exchanger);
  close(real_x);
  program_result dump = run_program({QX_BIN, "dump"}, database_in_icon_folder(w));
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("Prog1-prog"), std::string::npos) << "the first run's record is still there";
}

// The lines of an strace log of a run.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RunCleanUpE2E, IconsAreOnDiskBeforeTheFirstInputIsRemoved) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 3, &items));
  const std::string trace = w.dir / "trace";
  env_changes traced_env = w.env();
  traced_env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  program_result r = run_program({"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                  "trace=fdatasync,fsync,rename,renameat,renameat2,unlink,unlinkat",
                                  NEMVOWINTEGRATE_BIN, w.command_file},
                                 traced_env);
  ASSERT_EQ(r.status, 0) << r.err;
  // Each icon's temporary file is synced before its rename; the icon folder is synced
  // after the last rename and before any input is unlinked.
  std::set<std::string> synced;
  int renamed = 0;
  bool folder_synced = false, input_removed = false;
  for (const std::string &line : lines_of(read_file(trace))) {
    size_t temp = line.find("/.qxtables/.icon-");
    if (line.find("fdatasync(") != std::string::npos && temp != std::string::npos) {
      synced.insert(line.substr(temp, line.find('>', temp) - temp));
    } else if (line.find("rename") != std::string::npos && temp != std::string::npos &&
               line.find("= 0") != std::string::npos) {
      std::string from = line.substr(temp, line.find('"', temp) - temp);
      EXPECT_EQ(synced.count(from), 1u) << "renamed unsynced: " << line;
      EXPECT_FALSE(folder_synced) << "renamed after the folder sync: " << line;
      ++renamed;
    } else if (line.find("fsync(") != std::string::npos && line.find("/.qxtables>") != std::string::npos) {
      EXPECT_FALSE(input_removed) << line;
      folder_synced = true;
    } else if (line.find("unlink") != std::string::npos && line.find(w.inbox) != std::string::npos) {
      EXPECT_TRUE(folder_synced) << "input removed before the icon folder was synced: " << line;
      input_removed = true;
    }
  }
  EXPECT_EQ(renamed, 6) << "an icon and a mask per item";
  EXPECT_TRUE(input_removed);
}

// In batch sync the run syncs the log once at its end, else every commit syncs it: in
// either, the icons renamed before a sync of the database are on disk before it, since a
// file system may make the log durable without the icons' folder (btrfs).
TEST_F(RunCleanUpE2E, IconsAreOnDiskBeforeTheCommitsThatNameThemAre) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  // The third: a fatal signal after the first item's commit, whose clean-up syncs the
  // log (the second item's icons are renamed by then).
  std::vector<const char *> modes = {""};
#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
  modes.push_back("set_sync:1");
  modes.push_back("commit_write:3:TERM");
#endif
  for (const char *mode : modes) {
    SCOPED_TRACE(*mode ? mode : "batch sync");
    run_world v;
    std::vector<item_files> items;
    write_file(v.command_file, v.items(1, 3, &items));
    const std::string trace = v.dir / "trace";
    env_changes traced_env = v.env(mode);
    traced_env["ASAN_OPTIONS"] = "detect_leaks=0";
    program_result r = run_program(
        {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
         "trace=fdatasync,fsync,rename,renameat,renameat2", NEMVOWINTEGRATE_BIN, v.command_file},
        traced_env);
    ASSERT_EQ(r.status, std::string(mode).find("TERM") == std::string::npos ? 0 : 1) << r.err;
    bool renamed_unsynced = false;
    int database_syncs = 0;
    for (const std::string &line : lines_of(read_file(trace))) {
      if (line.find("rename") != std::string::npos &&
          line.find("/.qxtables/.icon-") != std::string::npos && line.find("= 0") != std::string::npos) {
        renamed_unsynced = true;
      } else if (line.find("fsync(") != std::string::npos &&
                 line.find("/.qxtables>") != std::string::npos) {
        renamed_unsynced = false;
      } else if (line.find("sync(") != std::string::npos && line.find(v.db) != std::string::npos) {
        EXPECT_FALSE(renamed_unsynced) << "the database synced before the icons: " << line;
        ++database_syncs;
      }
    }
    EXPECT_GT(database_syncs, 0);
  }
}

// A pid that no process has: that of a child already reaped.
pid_t gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(RunCleanUpE2E, TemporaryIconsOfRunsThatAreGoneAreRemoved) {
  const pid_t gone_id = gone_pid();
  const std::string gone = icon_temporary_prefix(gone_id), alive = icon_temporary_prefix(getpid());
  // The same pid, started at another time: the pid was reused since.
  const std::string start = alive.substr(0, alive.rfind('-', alive.size() - 2) + 1);
  const std::string reused = start + "1-";
  // Of a machine or a pid namespace that is not this one: their pids cannot be judged here.
  std::string other_machine = gone, other_namespace = gone;
  other_machine[6] = other_machine[6] == '0' ? '1' : '0';
  other_namespace.insert(other_namespace.find('-', 6) + 1, "1");
  struct row {
    std::string name;
    bool removed;
  };
  const std::vector<row> rows = {
      {gone + "0", true},
      {gone + "17", true},
      {reused + "0", true},
      {alive + "0", false},  // a run still converting
      {other_machine + "0", false},
      {other_namespace + "0", false},
      {".icon-" + std::to_string(gone_id) + "-0", false},  // an earlier version's: nothing says whose
      {gone, false},
      {gone + "1x", false},
      {gone + "01", false},
      {gone.substr(1) + "0", false},
      {"Prog9.icon", false},
  };
  for (const row &r : rows) write_file(icons + "/" + r.name, "partial");
  const std::string other_users = icons + "/" + gone + "3", link = icons + "/" + gone + "4";
  write_file(other_users, "theirs");
  bool chowned = chown(other_users.c_str(), 65534, 65534) == 0;
  ASSERT_EQ(symlink((w.dir / "elsewhere").c_str(), link.c_str()), 0);
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  program_result run = w.run({w.command_file});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const row &r : rows) EXPECT_EQ(file_exists(icons + "/" + r.name), !r.removed) << r.name;
  if (chowned) {
    EXPECT_TRUE(file_exists(other_users)) << "another user's file";
  }
  struct stat st;
  EXPECT_EQ(lstat(link.c_str(), &st), 0) << "a link is no temporary icon";
  EXPECT_TRUE(file_exists(icons + "/Prog1.icon"));
}

// The temporary icons in the icon folder.
std::vector<std::string> temporaries_in(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (struct dirent *e = readdir(dir))
      if (std::strncmp(e->d_name, ".icon-", 6) == 0) names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// A run whose first rename (its first icon's) stalls for seconds under strace, and the
// temporary it waits to rename, once it is there.
struct stalled_run {
  pid_t pid = -1;
  std::string temporary;
};

stalled_run start_stalled_run(const run_world &w, const std::string &command_file,
                              const std::string &err) {
  env_changes env = w.env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker cannot run under ptrace
  stalled_run r;
  r.pid = spawn_program(
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
       "inject=rename,renameat,renameat2:delay_enter=4000000:when=1", NEMVOWINTEGRATE_BIN, command_file},
      env, "", err);
  for (int i = 0; i < 200 && r.temporary.empty(); ++i) {
    std::vector<std::string> names = temporaries_in(w.home + "/.qxtables");
    if (!names.empty())
      r.temporary = names[0];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return r;
}

// A run world outside /tmp, which a container's private /tmp would hide.
struct world_outside_tmp {
  std::string old_tmpdir;
  std::unique_ptr<run_world> w;
  world_outside_tmp() {
    const char *t = std::getenv("TMPDIR");
    old_tmpdir = t ? t : "";
    setenv("TMPDIR", "/var/tmp", 1);
    w = std::make_unique<run_world>();
  }
  ~world_outside_tmp() {
    w.reset();
    if (old_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
};

TEST_F(RunCleanUpE2E, AnotherPidNamespaceLeavesARunsTemporaryIconAlone) {
  if (geteuid() != 0 || system("strace -V >/dev/null 2>&1") != 0 ||
      system("unshare --pid --fork --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root, strace and unshare";
  world_outside_tmp outside;
  const run_world &v = *outside.w;
  const std::string program = v.dir / "nemvowintegrate", shared_icons = v.home + "/.qxtables";
  ASSERT_EQ(run_program({"/bin/cp", NEMVOWINTEGRATE_BIN, program}).status, 0);
  std::vector<item_files> items;
  write_file(v.command_file, v.items(1, 1, &items));
  const std::string second = v.inbox + "/second.cmd";
  write_file(second, v.items(2, 1, &items));
  stalled_run a = start_stalled_run(v, v.command_file, v.dir / "a.err");
  ASSERT_FALSE(a.temporary.empty()) << "the first run made no temporary icon";
  // A container of this kernel sharing the home: another pid namespace, its own /tmp,
  // so that it need not wait for the first run's lock.
  program_result b = run_program({"/usr/bin/unshare", "--pid", "--fork", "--mount", "--", "/bin/sh", "-c",
                                  "mount -t tmpfs tmpfs /tmp && exec \"$0\" \"$@\"", program, second},
                                 v.env());
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(wait_program(a.pid), 0) << read_file(v.dir / "a.err");
  auto db = v.dump();
  const entry *prog1 = find_entry(db, "Types", "TYPE_NAME", "Prog1-prog");
  ASSERT_NE(prog1, nullptr);
  EXPECT_EQ(prog1->attrs.at("TYPE_ICON"), "$HOME/.qxtables/Prog1.icon") << "not the stock icon";
  EXPECT_TRUE(file_exists(shared_icons + "/Prog1.icon"));
  EXPECT_TRUE(file_exists(shared_icons + "/Prog2.icon"));
  EXPECT_TRUE(temporaries_in(shared_icons).empty());
}

TEST_F(RunCleanUpE2E, AFailedRenameOfTheRunsOwnTemporaryKeepsTheRequest) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  stalled_run a = start_stalled_run(w, w.command_file, w.dir / "a.err");
  ASSERT_FALSE(a.temporary.empty()) << "the run made no temporary icon";
  ASSERT_EQ(unlink((icons + "/" + a.temporary).c_str()), 0);
  EXPECT_EQ(wait_program(a.pid), 1);
  const std::string err = read_file(w.dir / "a.err");
  EXPECT_NE(err.find("; kept " + w.command_file + ", run again to finish"), std::string::npos) << err;
  for (const auto &t : items[0].temp) EXPECT_TRUE(file_exists(t)) << t;
  EXPECT_EQ(count_entries(w.dump(), "Types", "TYPE_NAME", "Prog1-prog"), 0) << "no stock icon registered";
  program_result rerun = w.run({w.command_file});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(find_entry(w.dump(), "Types", "TYPE_NAME", "Prog1-prog")->attrs.at("TYPE_ICON"),
            "$HOME/.qxtables/Prog1.icon");
}

TEST_F(RunCleanUpE2E, ACommandFileThatCannotBeOpenedForNowIsKept) {
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  w.write_win_ini("wri=write.exe ^.wri\n");
  // Standard input, output, error and the lock file: no descriptor is left for the
  // command file. Descriptors the child inherited are closed first.
  program_result r = run_program(
      {"/bin/sh", "-c", "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n 4 && exec \"$0\" \"$@\"",
       NEMVOWINTEGRATE_BIN, w.command_file},
      w.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nemvowintegrate: command file could not be read: Too many open files; kept " +
                       w.command_file + ", run again to finish\n");
  EXPECT_TRUE(file_exists(w.command_file));
  for (const auto &t : items[0].temp) EXPECT_TRUE(file_exists(t)) << t;
  EXPECT_FALSE(lock_left_behind());
  auto db = w.dump();
  EXPECT_EQ(count_entries(db, "Types", "TYPE_NAME", "wri-file"), 0) << "nothing else was done";

  program_result rerun = w.run({w.command_file});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_FALSE(file_exists(w.command_file));
}

// Near the descriptor limit a run either finishes (status 0, every input gone) or keeps
// its request and says so (status 1); it never leaves inputs behind without a word.
TEST_F(RunCleanUpE2E, AtTheDescriptorLimitARunFinishesOrKeepsItsRequestAndSaysSo) {
  for (int limit : {10, 11, 12, 13}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    run_world v;
    std::vector<item_files> items;
    write_file(v.command_file, v.items(1, 1, &items));
    program_result r = run_program({"/bin/sh", "-c",
                                    "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n " +
                                        std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                    NEMVOWINTEGRATE_BIN, v.command_file},
                                   v.env());
    bool left = file_exists(v.command_file);
    for (const auto &t : items[0].temp) left = left || file_exists(t);
    if (r.status == 0) {
      EXPECT_FALSE(left) << "a run that exits 0 removes its inputs";
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(file_exists(v.command_file));
      EXPECT_NE(r.err.find("; kept " + v.command_file + ", run again to finish\n"), std::string::npos)
          << r.err;
      program_result rerun = v.run({v.command_file});
      EXPECT_EQ(rerun.status, 0) << rerun.err;
      for (const auto &t : items[0].temp) EXPECT_FALSE(file_exists(t)) << t;
    }
    EXPECT_TRUE(file_exists(v.home + "/.qxtables/Prog1.icon"));
  }
}

// A command file is refused unless the caller owns it and no one else may write it: it
// names the files the run deletes.
TEST_F(RunCleanUpE2E, ACommandFileThatIsNotTheCallersIsRefusedAndNothingIsDeleted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  struct row {
    const char *label;
    uid_t owner;
    mode_t mode;
    std::string why;  // "" when the file is taken
  };
  const row rows[] = {
      {"another user's", 65534, 0600, "is owned by uid 65534, not by uid 0"},
      {"writable by others", 0, 0646, "can be written by group or others (mode 0646)"},
      {"writable by the group", 0, 0620, "can be written by group or others (mode 0620)"},
      {"the caller's, read by all", 0, 0644, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    run_world here;
    std::vector<item_files> items;
    write_file(here.command_file, here.items(1, 1, &items));
    const std::string precious = here.home + "/precious.txt";
    write_file(precious, "mine");
    write_file(here.command_file, read_file(here.command_file) + "[AddItem(C:\\APPS\\X.EXE,X,,," +
                                      precious + ",,0,0,0,0,0)]\n");
    here.write_win_ini("wri=write.exe ^.wri\n");
    ASSERT_EQ(chown(here.command_file.c_str(), r.owner, 0), 0);
    ASSERT_EQ(chmod(here.command_file.c_str(), r.mode), 0);
    program_result run = here.run({here.command_file});
    if (!r.why.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err,
                "nemvowintegrate: command file " + here.command_file + " " + r.why + "; nothing done\n");
      EXPECT_TRUE(file_exists(here.command_file));
      EXPECT_TRUE(file_exists(precious));
      for (const auto &t : items[0].temp) EXPECT_TRUE(file_exists(t)) << t;
      auto db = here.dump();
      EXPECT_TRUE(db.empty()) << "nothing registered";
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_FALSE(file_exists(here.command_file));
      EXPECT_FALSE(file_exists(precious));
    }
    EXPECT_FALSE(lock_left_behind());
  }
}

// Another user made a shared folder and put a command file in it that names this user's
// file: run as that user (not root), nothing of it is done.
TEST_F(RunCleanUpE2E, AnotherUsersCommandFileDeletesNothingOfTheCaller) {
  if (geteuid() != 0 || system("setpriv --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const uid_t user = 65534;
  ASSERT_EQ(chmod(w.dir.path.c_str(), 0755), 0);
  for (const std::string &own : {w.home, icons}) ASSERT_EQ(chown(own.c_str(), user, user), 0);
  const std::string precious = w.home + "/precious.txt", shared = w.dir / "shared";
  write_file(precious, "mine");
  ASSERT_EQ(chown(precious.c_str(), user, user), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string command_file = shared + "/install.cmd";
  write_file(command_file, "[AddItem(C:\\APPS\\X.EXE,X,,," + precious + ",,0,0,0,0,0)]\n");
  env_changes e = w.env();
  e["QX_USER_DB"] = icons + "/user.qxdb";
  program_result r = run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  NEMVOWINTEGRATE_BIN, command_file},
                                 e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nemvowintegrate: command file " + command_file +
                       " is owned by uid 0, not by uid 65534; nothing done\n");
  EXPECT_EQ(read_file(precious), "mine");
  EXPECT_TRUE(file_exists(command_file));
  EXPECT_FALSE(lock_left_behind());
}

TEST_F(RunCleanUpE2E, ATemporaryFileOfAnotherUserIsNotDeleted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 2, &items));
  const std::string theirs = items[0].temp[2];
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  program_result r = w.run({w.command_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "nemvowintegrate: " + theirs + " belongs to uid 65534, not to uid 0; not deleted\n");
  EXPECT_TRUE(file_exists(theirs));
  for (const auto &f : items)
    for (const auto &t : f.temp)
      if (t != theirs) {
        EXPECT_FALSE(file_exists(t)) << t;
      }
  EXPECT_FALSE(file_exists(w.command_file));
}

}  // namespace
