// What a run of the real binary removes at its end, and what it refuses to: a folder
// exchanged for a link while the run cleans up, temporary files that are not the
// caller's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "tests/support/run_world.h"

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
  for (int round = 0; round < 25 && !HasFailure(); ++round) {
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
