// SPDX-License-Identifier: MIT
// The lock file between runs, on lock paths in a temp folder with a short schedule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "runlock/lock.h"
#include "tests/support/programs.h"
#include "wintegrate/run/run_state.h"

using test_support::file_exists;
using test_support::temp_dir;

// The file system as one without locks: while set, flock fails with this errno. The
// lock code's calls come here, being linked into this program.
static int flock_fails_with = 0;

extern "C" int flock(int fd, int operation) {
  if (flock_fails_with) {
    errno = flock_fails_with;
    return -1;
  }
  using flock_fn = int (*)(int, int);
  static flock_fn real = reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"));
  return real(fd, operation);
}

namespace {

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A child process that takes the lock by plan (at path alone without one) and then
// waits until it is killed.
pid_t start_holder(const std::string &path, const lock_plan *plan = nullptr) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    char ok = (plan ? exclusive_lock_with(plan) : exclusive_lock_at(path.c_str(), 1, 0)) ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = '0';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  return ok == '1' ? pid : -1;
}

void kill_holder(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_lock_file = -1;
    path = dir / "nemvo.qxlock";
  }
  void TearDown() override {
    if (qx_lock_file != -1) close(qx_lock_file);
    qx_lock_file = -1;
  }
  temp_dir dir;
  std::string path;
};

TEST_F(LockTest, FirstAttemptSucceedsAtOnceAndReleaseRemovesTheFile) {
  auto start = clock_type::now();
  ASSERT_EQ(exclusive_lock_at(path.c_str(), 240, 5000), 1);
  EXPECT_LT(elapsed_ms(start), 2500) << "no pause before or after a successful attempt";
  ASSERT_NE(qx_lock_file, -1);

  // The file carries the mark and our flock while we hold the lock.
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(NEMVO_LOCK_MODE));
  EXPECT_EQ(st.st_size, 0);
  int probe = open(path.c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);

  EXPECT_EQ(exclusive_unlock(), 1);
  EXPECT_EQ(qx_lock_file, -1);
  EXPECT_FALSE(file_exists(path));
}

TEST_F(LockTest, MarkIsSetWhateverTheUmask) {
  mode_t old = umask(0777);
  int got = exclusive_lock_at(path.c_str(), 1, 0);
  umask(old);
  ASSERT_EQ(got, 1);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(NEMVO_LOCK_MODE));
  EXPECT_EQ(exclusive_unlock(), 1);
}

// What a waiting run does with the file it finds at the lock path.
enum class found { unmarked, held_by_live_run, left_by_killed_run, symlink_to_left, no_folder };

struct waiting_case {
  const char *label;
  found what;
  int attempts;
  int expect_result;
  bool expect_same_file_stays;  // the file found is still at the path afterwards
};

const waiting_case waiting_cases[] = {
    {"unmarked file, nobody holds it", found::unmarked, 3, 0, true},
    {"marked file, holder alive", found::held_by_live_run, 3, 0, true},
    {"marked file of a killed run, seen once", found::left_by_killed_run, 1, 0, true},
    {"marked file of a killed run, seen twice", found::left_by_killed_run, 2, 1, false},
    {"marked file of a killed run, many attempts", found::left_by_killed_run, 5, 1, false},
    {"symlink to a killed run's file", found::symlink_to_left, 3, 0, true},
    {"lock folder missing (cannot create)", found::no_folder, 3, 0, false},
};

TEST_F(LockTest, WaitingRunTellsAbandonedLockFilesFromLiveOnes) {
  const long pause = 20;
  for (const waiting_case &c : waiting_cases) {
    SCOPED_TRACE(c.label);
    temp_dir here;
    std::string lock = here / "nemvo.qxlock";
    pid_t live = -1;
    switch (c.what) {
      case found::unmarked:
        test_support::write_file(lock, "");
        chmod(lock.c_str(), 0600);
        break;
      case found::held_by_live_run:
        live = start_holder(lock);
        ASSERT_GT(live, 0);
        break;
      case found::left_by_killed_run:
        kill_holder(start_holder(lock));
        break;
      case found::symlink_to_left:
        kill_holder(start_holder(here / "target"));
        ASSERT_EQ(symlink((here / "target").c_str(), lock.c_str()), 0);
        break;
      case found::no_folder:
        lock = here / "missing/nemvo.qxlock";
        break;
    }
    ino_t before = inode_of(lock);
    // Kept open so that a removal shows (no links left) even if the inode is reused.
    int found_fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW);

    auto start = clock_type::now();
    int got = exclusive_lock_at(lock.c_str(), c.attempts, pause);
    long took = elapsed_ms(start);

    EXPECT_EQ(got, c.expect_result);
    if (got) {
      EXPECT_NE(qx_lock_file, -1);
      struct stat old_file;
      ASSERT_EQ(fstat(found_fd, &old_file), 0);
      EXPECT_EQ(old_file.st_nlink, 0u) << "the abandoned file was removed";
      EXPECT_LT(took, c.attempts * pause + 1500);
      EXPECT_EQ(exclusive_unlock(), 1);
    } else {
      EXPECT_EQ(qx_lock_file, -1);
      EXPECT_GE(took, c.attempts * pause) << "a pause after every failed attempt";
    }
    if (c.expect_same_file_stays) {
      EXPECT_EQ(inode_of(lock), before);
    }
    if (c.what == found::symlink_to_left) {
      EXPECT_TRUE(file_exists(here / "target"));
    }
    if (found_fd >= 0) close(found_fd);
    kill_holder(live);
  }
}

TEST_F(LockTest, LockFileRemovedWhileWaitingIsTakenAtTheNextAttempt) {
  test_support::write_file(path, "");
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    unlink(path.c_str());
  });
  // Attempts at about 0, 100, 200, 300 ms: the one after the removal succeeds.
  int got = exclusive_lock_at(path.c_str(), 4, 100);
  remover.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(exclusive_unlock(), 1);
}

void on_usr1(int) {}

TEST_F(LockTest, PauseCutShortByACaughtSignalIsNotMadeUp) {
  struct sigaction action = {}, old = {};
  action.sa_handler = on_usr1;
  sigaction(SIGUSR1, &action, &old);
  test_support::write_file(path, "");
  pthread_t waiter = pthread_self();
  std::thread poker([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter, SIGUSR1);
  });
  auto start = clock_type::now();
  int got = exclusive_lock_at(path.c_str(), 2, 1000);
  long took = elapsed_ms(start);
  poker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got, 0);
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 1800) << "the cut pause was made up";
  EXPECT_TRUE(file_exists(path));
}

TEST_F(LockTest, ReleaseWithoutHoldingRemovesNothing) {
  test_support::write_file(path, "");  // another run's lock file
  EXPECT_EQ(exclusive_unlock(), 0);
  EXPECT_TRUE(file_exists(path));
  EXPECT_EQ(qx_lock_file, -1);
}

TEST_F(LockTest, ReleaseAfterSomeoneElseRemovedTheFile) {
  ASSERT_EQ(exclusive_lock_at(path.c_str(), 1, 0), 1);
  int fd = qx_lock_file;
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(exclusive_unlock(), 0);
  EXPECT_EQ(qx_lock_file, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LockTest, ReleaseLeavesALockFileThatAnotherRunMadeSince) {
  ASSERT_EQ(exclusive_lock_at(path.c_str(), 1, 0), 1);
  ASSERT_EQ(unlink(path.c_str()), 0);
  pid_t other = start_holder(path);
  ASSERT_GT(other, 0);
  ino_t theirs = inode_of(path);
  EXPECT_EQ(exclusive_unlock(), 0);
  EXPECT_EQ(qx_lock_file, -1);
  EXPECT_EQ(inode_of(path), theirs);
  kill_holder(other);
}

// Standard error of fn, through a file put in place of descriptor 2 for the call.
std::string stderr_of(const std::function<void()> &fn) {
  temp_dir here;
  std::string file = here / "err";
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDERR_FILENO);
  close(fd);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return test_support::read_file(file);
}

const uid_t other_uid = 65534;  // nobody

// What another user can leave at the fixed path, none of it ours to open or remove.
enum class foreign { left_0400_file, symlink, fifo, folder };

struct foreign_case {
  const char *label;
  foreign what;
};

const foreign_case foreign_cases[] = {
    {"0400 file of a killed run", foreign::left_0400_file},
    {"symbolic link", foreign::symlink},
    {"FIFO", foreign::fifo},
    {"folder", foreign::folder},
};

// Makes what at path, owned by other_uid; false when this process may not give it away.
bool plant(foreign what, const std::string &path) {
  switch (what) {
    case foreign::left_0400_file:
      test_support::write_file(path, "");
      chmod(path.c_str(), NEMVO_LOCK_MODE);
      break;
    case foreign::symlink:
      if (symlink("elsewhere", path.c_str()) != 0) return false;
      break;
    case foreign::fifo:
      if (mkfifo(path.c_str(), 0600) != 0) return false;
      break;
    case foreign::folder:
      if (mkdir(path.c_str(), 0700) != 0) return false;
      break;
  }
  return lchown(path.c_str(), other_uid, other_uid) == 0;
}

TEST_F(LockTest, AnotherUsersFileAtTheFixedPathIsPassedOverForTheUsersOwnLock) {
  if (geteuid() == other_uid) GTEST_SKIP() << "runs as the other user";
  for (const foreign_case &c : foreign_cases) {
    SCOPED_TRACE(c.label);
    temp_dir here;
    std::string shared = here / "nemvo.qxlock", home = here / "home";
    std::string user = home + "/.qxtables/nemvo.qxlock";  // its folder is not there yet
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    if (!plant(c.what, shared)) GTEST_SKIP() << "cannot give a file to uid " << other_uid;
    ino_t before = inode_of(shared);

    // One attempt: passing over needs no wait.
    const lock_plan plan = {shared.c_str(), user.c_str(), 1, 0, "nemvowintegrate", 0};
    int got = 0;
    std::string err = stderr_of([&] { got = exclusive_lock_with(&plan); });
    EXPECT_EQ(got, 1);
    EXPECT_EQ(err, "nemvowintegrate: the lock file " + shared +
                       " belongs to the user nobody (uid 65534); passed over for this user's own lock " +
                       user + "\n");
    struct stat st;
    ASSERT_EQ(lstat(user.c_str(), &st), 0) << "the user's own lock file is held";
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(NEMVO_LOCK_MODE));
    EXPECT_EQ(exclusive_unlock(), 1);
    EXPECT_FALSE(file_exists(user));
    EXPECT_EQ(inode_of(shared), before) << "the other user's file is left alone";
  }
}

// A run of the user already holds, or a killed one left, the user's own lock file; what
// a second taking of the user's lock finds at the fixed path by then.
enum class then_at_fixed { still_foreign, gone, gone_and_holder_killed };

struct two_runs_case {
  const char *label;
  then_at_fixed what;
  int expect_result;
};

const two_runs_case two_runs_cases[] = {
    {"the other user's file still there", then_at_fixed::still_foreign, 0},
    {"the other user's file gone since", then_at_fixed::gone, 0},
    {"gone, and the first run killed", then_at_fixed::gone_and_holder_killed, 1},
};

TEST_F(LockTest, RunsOfOneUserExcludeEachOtherWhicheverFileEachTakes) {
  if (geteuid() == other_uid) GTEST_SKIP() << "runs as the other user";
  for (const two_runs_case &c : two_runs_cases) {
    SCOPED_TRACE(c.label);
    temp_dir here;
    std::string shared = here / "nemvo.qxlock", user = here / "nemvo.user.qxlock";
    if (!plant(foreign::left_0400_file, shared)) GTEST_SKIP() << "cannot give a file to uid " << other_uid;
    const lock_plan plan = {shared.c_str(), user.c_str(), 3, 20, nullptr, 0};
    pid_t first = start_holder("", &plan);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(file_exists(user));
    int first_file = open(user.c_str(), O_RDONLY);
    if (c.what != then_at_fixed::still_foreign) unlink(shared.c_str());
    if (c.what == then_at_fixed::gone_and_holder_killed) kill_holder(first);

    int got = exclusive_lock_with(&plan);
    EXPECT_EQ(got, c.expect_result);
    if (got) {
      struct stat old_file;
      ASSERT_EQ(fstat(first_file, &old_file), 0);
      EXPECT_EQ(old_file.st_nlink, 0u) << "the killed run's file was taken over";
      EXPECT_TRUE(file_exists(shared)) << "the fixed path is this user's again";
      EXPECT_TRUE(file_exists(user));
      EXPECT_EQ(exclusive_unlock(), 1);
    } else {
      EXPECT_EQ(qx_lock_file, -1);
      if (c.what == then_at_fixed::gone) {
        EXPECT_FALSE(file_exists(shared)) << "let go again";
      }
    }
    close(first_file);
    if (c.what != then_at_fixed::gone_and_holder_killed) kill_holder(first);
  }
}

TEST_F(LockTest, WaitingIsSaidOnceNamingTheHolder) {
  enum class holder { live_run, by_hand, no_folder };
  struct row {
    const char *label;
    holder what;
  } rows[] = {{"held by a live run", holder::live_run},
              {"made by hand", holder::by_hand},
              {"its folder missing", holder::no_folder}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    temp_dir here;
    std::string lock = here / (r.what == holder::no_folder ? "missing/nemvo.qxlock" : "nemvo.qxlock");
    pid_t live = r.what == holder::live_run ? start_holder(lock) : 0;
    if (r.what == holder::by_hand) test_support::write_file(lock, "");
    const lock_plan plan = {lock.c_str(), nullptr, 3, 10, "qx remove", 1};
    int got = 1;
    std::string err = stderr_of([&] { got = exclusive_lock_with(&plan); });
    EXPECT_EQ(got, 0);
    std::string line = "qx remove: waiting for the lock " + lock + " held by ";
    switch (r.what) {
      case holder::live_run:
        line += "pid " + std::to_string(live);
        break;
      case holder::by_hand:
        line += "another process";
        break;
      case holder::no_folder:
        line = "qx remove: cannot make the lock file " + lock + ": " + std::strerror(ENOENT);
        break;
    }
    EXPECT_EQ(err, line + "\n");
    kill_holder(live);
  }
}

TEST_F(LockTest, FileSystemWithoutLocksIsSaidAtOnce) {
  struct row {
    const char *label;
    bool left_by_killed_run;  // else nothing at the path
    int expect_result;
  } rows[] = {{"taking the lock: it excludes all the same", false, 1},
              {"a marked file found: cannot be judged", true, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    temp_dir here;
    std::string lock = here / "nemvo.qxlock";
    if (r.left_by_killed_run) kill_holder(start_holder(lock));
    const lock_plan plan = {lock.c_str(), nullptr, 3, 10, "nemvowintegrate", 0};
    int got = -1;
    flock_fails_with = ENOLCK;
    std::string err = stderr_of([&] { got = exclusive_lock_with(&plan); });
    flock_fails_with = 0;
    EXPECT_EQ(got, r.expect_result);
    EXPECT_EQ(err, "nemvowintegrate: the file system of " + lock + " gives no locks (" +
                       std::strerror(ENOLCK) +
                       "): a lock file left there by a killed run cannot be told from one in use\n");
    if (got) {
      struct stat st;
      ASSERT_EQ(lstat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0u) << "unmarked, so never taken over";
      EXPECT_EQ(exclusive_unlock(), 1);
    }
  }
}

}  // namespace
