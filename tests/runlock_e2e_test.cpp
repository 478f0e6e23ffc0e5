// SPDX-License-Identifier: MIT
// The run's lock as the programs take it, on the real lock path: qx remove holds a run
// off until its icons are gone, and a run as a plain user passes over another user's
// lock file in the sticky /tmp.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_world.h"

namespace {

using namespace e2e;

// The pid's exit status if it ends within the bound (polled, so that a run that would
// wait out the lock's schedule fails the test instead of hanging it), else -1.
int status_within(pid_t pid, int tenths) {
  for (int i = 0; i < tenths; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
std::string expand_home(const run_world &w, const std::string &stored) {
  return stored.rfind("$HOME/", 0) == 0 ? w.home + stored.substr(5) : stored;
}

TEST(LockE2E, RemoveHoldsARunOffUntilItsIconsAreGone) {
  settle_lock();
  run_world w;
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  ASSERT_EQ(w.run({w.command_file}).status, 0);

  // qx remove stopped after its commit, before it deletes the icons.
  pid_t remover = spawn_program({QX_BIN, "remove", "Prog1-prog"}, w.env("end:1:STOP"),
                                w.dir / "remove.out", w.dir / "remove.err");
  int stopped = 0;
  ASSERT_EQ(waitpid(remover, &stopped, WUNTRACED), remover);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << read_file(w.dir / "remove.err");

  // Meanwhile a run registers the same program again, with new icon inputs.
  items.clear();
  write_file(w.command_file, w.items(1, 1, &items));
  pid_t run = spawn_program({NEMVOWINTEGRATE_BIN, w.command_file}, w.env(), "", w.dir / "run.err");
  int early = status_within(run, 30);
  EXPECT_EQ(early, -1) << "the run went ahead while qx remove held the lock";

  kill(remover, SIGCONT);
  EXPECT_EQ(wait_program(remover), 0) << read_file(w.dir / "remove.err");
  int run_status = early != -1 ? early : wait_program(run);
  EXPECT_EQ(run_status, 0) << read_file(w.dir / "run.err");

  auto db = w.dump();
  const entry *prog = find_entry(db, "Types", "TYPE_NAME", "Prog1-prog");
  ASSERT_NE(prog, nullptr) << "registered again after the removal";
  for (const char *attribute : {"TYPE_ICON", "TYPE_ICON_MASK"}) {
    SCOPED_TRACE(attribute);
    ASSERT_TRUE(prog->attrs.count(attribute));
    EXPECT_TRUE(file_exists(expand_home(w, prog->attrs.at(attribute)))) << "the new icon is kept";
  }
  EXPECT_FALSE(lock_left_behind());
}

TEST(LockE2E, RemoveEndedByASignalLeavesNoLockBehind) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int number : signals) {
    SCOPED_TRACE(strsignal(number));
    settle_lock();
    run_world w;
    std::vector<item_files> items;
    write_file(w.command_file, w.items(1, 1, &items));
    ASSERT_EQ(w.run({w.command_file}).status, 0);
    // After its commit, with the lock held; the signal's default action ends it.
    std::string fail = std::string("end:1:") + sigabbrev_np(number);
    program_result r = run_program({QX_BIN, "remove", "Prog1-prog"}, w.env(fail));
    EXPECT_EQ(r.status, 128 + number) << r.err;
    EXPECT_FALSE(lock_left_behind()) << "a later run would have to take it over";
  }
}
#endif

const uid_t plain_user = 65534;  // nobody

int give_to_plain_user(const char *path, const struct stat *, int, struct FTW *) {
  return lchown(path, plain_user, plain_user);
}

TEST(LockE2E, PlainUsersRunPassesOverAnotherUsersLockFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::vector<std::string> as_plain_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups"};
  std::vector<std::string> probe = as_plain_user;
  probe.push_back(NEMVOWINTEGRATE_BIN);
  probe.push_back("--version");
  if (run_program(probe).status != 0) GTEST_SKIP() << "the plain user cannot run the built program here";
  settle_lock();
  // Root's 0400 lock file, as a killed run of root leaves it. Flocked here all the same,
  // so that root's runs of other suites wait for it instead of taking it over.
  int held = open(lock_path, O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(held, 0) << "the lock path is in use";
  struct stat planted;
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(fchmod(held, 0400), 0);
  ASSERT_EQ(fstat(held, &planted), 0);
  struct remove_planted {
    int fd;
    ino_t ino;
    ~remove_planted() {
      struct stat now;
      if (lstat(lock_path, &now) == 0 && now.st_ino == ino) unlink(lock_path);
      close(fd);
    }
  } cleanup{held, planted.st_ino};

  run_world w;
  std::vector<item_files> items;
  write_file(w.command_file, w.items(1, 1, &items));
  ASSERT_EQ(nftw(w.dir.path.c_str(), give_to_plain_user, 16, FTW_PHYS), 0);
  std::vector<std::string> argv = as_plain_user;
  argv.push_back(NEMVOWINTEGRATE_BIN);
  argv.push_back(w.command_file);
  pid_t run = spawn_program(argv, w.env(), "", w.dir / "run.err");
  int status = status_within(run, 100);
  if (status == -1) {
    kill(run, SIGKILL);
    wait_program(run);
  }
  std::string err = read_file(w.dir / "run.err");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, std::string("nemvowintegrate: the lock file ") + lock_path +
                     " belongs to the user root (uid 0); passed over for this user's own lock " + w.home +
                     "/.qxtables/nemvo.qxlock\n");
  auto db = w.dump();
  EXPECT_NE(find_entry(db, "Types", "TYPE_NAME", "Prog1-prog"), nullptr);
  EXPECT_FALSE(file_exists(w.home + "/.qxtables/nemvo.qxlock")) << "the user's own lock is released";
  struct stat now;
  ASSERT_EQ(lstat(lock_path, &now), 0);
  EXPECT_EQ(now.st_ino, planted.st_ino) << "the other user's file is left alone";
}

}  // namespace
