// SPDX-License-Identifier: MIT
// libqx on file systems whose clients share no memory: which ones are taken for such,
// and the writer lock that orders their writers (its stale rule, takeover, confirm).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qx/fs_kind.h"
#include "qx/qx.h"
#include "qx/writer_lock.h"
#include "tests/support/programs.h"

namespace {

using test_support::env_changes;
using test_support::file_exists;
using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

TEST(FsKind, SharedNothingFileSystemsByMagic) {
  struct row {
    uint32_t magic;
    bool shared_nothing;
    const char *name;
  };
  const row rows[] = {
      {0x0000EF53u, false, "local"},  // ext2/3/4
      {0x58465342u, false, "local"},  // xfs
      {0x9123683Eu, false, "local"},  // btrfs
      {0x01021994u, false, "local"},  // tmpfs
      {0x794C7630u, false, "local"},  // overlayfs
      {0x00000000u, false, "local"},  // statfs failed
      {0x00006969u, true, "nfs"},    {0x0000517Bu, true, "smb"},  {0xFF534D42u, true, "cifs"},
      {0xFE534D42u, true, "smb2"},   {0x5346414Fu, true, "afs"},  {0x6B414653u, true, "afs"},
      {0x00C36400u, true, "ceph"},   {0x65735546u, true, "fuse"},
  };
  for (const row &r : rows) {
    qxi_fs_info info = qxi_fs_of_magic(r.magic);
    EXPECT_EQ(info.shared_nothing, r.shared_nothing) << std::hex << r.magic;
    EXPECT_STREQ(info.name, r.name) << std::hex << r.magic;
  }
}

// The waiter of the rule's table: this host is "here", boot "b", pid namespace 10, time
// namespace 20, pid 50 started at 5000. Of the other pids only 100 (started at 1000) and
// 101 (whose start time cannot be read) live.
qxi_pid_seen seen_in_table(long pid) {
  qxi_pid_seen seen;
  seen.exists = pid == 100 || pid == 101 || pid == 50;
  seen.start = pid == 100 ? "1000" : pid == 50 ? "5000" : "";
  return seen;
}

TEST(WriterLock, ProvablyGoneAtOnceAnythingElseByAge) {
  qxi_lock_holder self;
  self.form = qxi_lock_holder::CURRENT;
  self.host = "here";
  self.boot = "b";
  self.pidns = "10";
  self.timens = "20";
  self.pid = 50;
  self.start = "5000";
  struct row {
    const char *content;
    qxi_lock_verdict verdict;
  };
  const row rows[] = {
      {"host=here boot=b pidns=10 timens=20 pid=100 start=1000\n", QXI_LOCK_LIVE},
      {"host=here boot=b pidns=10 timens=20 pid=100 start=999\n", QXI_LOCK_STALE},  // pid reused
      {"host=here boot=b pidns=10 timens=20 pid=200 start=1\n", QXI_LOCK_STALE},    // gone
      {"host=here boot=b pidns=10 timens=20 pid=50 start=5000\n", QXI_LOCK_STALE},  // the waiter's own pid
      {"host=here boot=b pidns=10 timens=20 pid=101 start=7\n", QXI_LOCK_BY_AGE},   // start unreadable
      {"host=here boot=b pidns=10 timens=20 pid=100 start=-\n",
       QXI_LOCK_BY_AGE},  // its maker could not say
      // Containers: one kernel and host name, a pid of another namespace means nothing here.
      {"host=here boot=b pidns=11 timens=20 pid=200 start=1\n", QXI_LOCK_BY_AGE},
      {"host=here boot=b pidns=10 timens=21 pid=100 start=999\n",
       QXI_LOCK_BY_AGE},  // start times differ there
      {"host=here boot=c pidns=10 timens=20 pid=200 start=1\n", QXI_LOCK_BY_AGE},  // before a reboot
      {"host=there boot=b pidns=10 timens=20 pid=200 start=1\n", QXI_LOCK_BY_AGE},
      {"here:b 200\n", QXI_LOCK_BY_AGE},  // an earlier version's, which says no namespace
      {"here:b 100\n", QXI_LOCK_BY_AGE},
      {"", QXI_LOCK_BY_AGE},  // not written yet: its maker may live
      {"host=here boot=b pidns=10 timens=20 pid=200 start=1", QXI_LOCK_BY_AGE},  // nor whole
      {"host=here boot=b pidns=10 timens=20 pid=200 start=1 more=1\n", QXI_LOCK_BY_AGE},
      {"host=here boot=b pidns=10 timens=20 pid=x start=1\n", QXI_LOCK_BY_AGE},
      {"host=here boot=b pidns=10 timens=20 start=1 pid=200\n", QXI_LOCK_BY_AGE},
  };
  for (const row &r : rows)
    EXPECT_EQ(qxi_writer_lock_judge(qxi_parse_writer_lock(r.content), self, seen_in_table), r.verdict)
        << "'" << r.content << "'";
  // A waiter that cannot tell its own namespace proves nothing.
  self.pidns = "-";
  EXPECT_EQ(
      qxi_writer_lock_judge(qxi_parse_writer_lock("host=here boot=b pidns=- timens=20 pid=200 start=1\n"),
                            self, seen_in_table),
      QXI_LOCK_BY_AGE);
  const char line[] = "host=here boot=b pidns=10 timens=20 pid=100 start=1000\n";
  EXPECT_EQ(qxi_format_writer_lock(qxi_parse_writer_lock(line)), line);
}

TEST(WriterLock, AgeRuleOnTheServersClock) {
  struct row {
    long long age;
    bool stale;
  };
  const row rows[] = {{0, false}, {600, false}, {601, true}, {-600, false}, {-601, true}};
  for (const row &r : rows) EXPECT_EQ(qxi_writer_lock_too_old(r.age, 600), r.stale) << r.age;
}

class WriterLockFile : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string lock = qxi_writer_lock_path(dir / "user.qxdb");
  void TearDown() override { qxi_writer_lock_release(); }

  static std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
  }
  static std::string boot_id() {
    std::string boot = read_file("/proc/sys/kernel/random/boot_id");
    return boot.substr(0, boot.find('\n'));
  }
  static std::string ns(const std::string &kind) {
    struct stat st;
    return stat(("/proc/self/ns/" + kind).c_str(), &st) == 0 ? std::to_string(st.st_ino) : "-";
  }
  // Field 22 of /proc/PID/stat.
  static std::string start_of(long pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int k = 3; k <= 22; ++k) rest >> field;
    return field;
  }
  // A lock line of this host, boot and time namespace, in our pid namespace or pidns.
  static std::string line(long pid, const std::string &start, const std::string &pidns = ns("pid")) {
    return "host=" + host_name() + " boot=" + boot_id() + " pidns=" + pidns + " timens=" + ns("time") +
           " pid=" + std::to_string(pid) + " start=" + start + "\n";
  }
  static std::string mine() { return line(getpid(), start_of(getpid())); }
  // What a child process gets when it tries to take the lock within wait_ms.
  int take_in_child(long wait_ms) const {
    pid_t pid = fork();
    if (pid == 0) _exit(qxi_writer_lock_take(lock, wait_ms, 600));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A pid that no process has: a child that has been reaped.
  static long dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }
  // Sets the file's times that many seconds back on the file system's clock (ahead
  // when negative).
  static void age(const std::string &path, long seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // writer_lock_client's lines for steps on the lock, started through prefix (unshare).
  std::string client(const std::vector<std::string> &steps, const env_changes &env = {},
                     const std::vector<std::string> &prefix = {}) const {
    std::vector<std::string> argv = prefix;
    argv.push_back(WRITER_LOCK_CLIENT);
    argv.push_back(lock);
    argv.insert(argv.end(), steps.begin(), steps.end());
    program_result r = run_program(argv, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The client with client_quirks.c preloaded, set by quirks.
  std::string quirky_client(const std::vector<std::string> &steps, env_changes quirks) const {
    quirks["LD_PRELOAD"] = CLIENT_QUIRKS_LIB;
    const char *asan = std::getenv("ASAN_OPTIONS");
    quirks["ASAN_OPTIONS"] =
        std::string(asan ? asan : "") + ":verify_asan_link_order=0";  // the preload comes first
    return client(steps, quirks);
  }
};

TEST_F(WriterLockFile, HeldFileNamesItsHolderAndKeepsOthersOut) {
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  EXPECT_EQ(read_file(lock), mine());
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(take_in_child(50), QX_ERR_BUSY);
  qxi_writer_lock_release();
  EXPECT_FALSE(file_exists(lock));
  EXPECT_EQ(take_in_child(0), QX_OK);  // the child's own file, left behind by its _exit ...
  EXPECT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);  // ... and taken over: its pid is gone
}

TEST_F(WriterLockFile, StaleFilesAreTakenOverLiveOnesWaitedFor) {
  struct row {
    std::string content;
    long age;
    int result;
  };
  const long parent = getppid();
  const std::string earlier_host = host_name() + ":" + boot_id();
  const row rows[] = {
      {line(dead_pid(), "1"), 0, QX_OK},
      {line(parent, start_of(parent)), 100000, QX_ERR_BUSY},   // alive, however old
      {line(parent, start_of(parent) + "0"), 0, QX_OK},        // its pid is another process's now
      {mine(), 0, QX_OK},                                      // the waiter's own pid: not its lock
      {line(dead_pid(), "1", "4026531999"), 60, QX_ERR_BUSY},  // another pid namespace
      {line(dead_pid(), "1", "4026531999"), 700, QX_OK},
      {earlier_host + " " + std::to_string(dead_pid()) + "\n", 60, QX_ERR_BUSY},  // an earlier version's
      {earlier_host + " " + std::to_string(parent) + "\n", 3600, QX_OK},
      {"host=another-host boot=x pidns=1 timens=1 pid=1 start=1\n", 60, QX_ERR_BUSY},
      {"host=another-host boot=x pidns=1 timens=1 pid=1 start=1\n", 700, QX_OK},
      {"host=another-host boot=x pidns=1 timens=1 pid=1 start=1\n", -700, QX_OK},  // no refresh sets that
      {"", 700, QX_OK},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("'" + r.content + "' age " + std::to_string(r.age));
    write_file(lock, r.content);
    age(lock, r.age);
    EXPECT_EQ(qxi_writer_lock_take(lock, 20, 600), r.result);
    if (r.result == QX_OK)
      EXPECT_EQ(read_file(lock), mine());
    else
      EXPECT_EQ(read_file(lock), r.content);  // a live holder's file is left alone
    qxi_writer_lock_release();
    unlink(lock.c_str());
  }
  // The waiter's clock was read from a file of its own beside the lock, and that is gone.
  EXPECT_EQ(run_program({"/bin/ls", "-A", dir.path}).out, "");
}

TEST_F(WriterLockFile, TakenOverMeanwhileTheCommitIsRefusedAndTheNewFileStays) {
  int err = 0;
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  EXPECT_EQ(qxi_writer_lock_confirm(&err), QX_OK);
  age(lock, 700);
  EXPECT_EQ(qxi_writer_lock_confirm(&err), QX_OK);  // marks it fresh again
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_LT(time(nullptr) - st.st_mtime, 60);
  // Another writer judged it stale and made its own ...
  const std::string other = "host=another-host boot=x pidns=1 timens=1 pid=1 start=1\n";
  unlink(lock.c_str());
  write_file(lock, other);
  EXPECT_EQ(qxi_writer_lock_confirm(&err), QX_ERR_BUSY);
  qxi_writer_lock_release();
  EXPECT_EQ(read_file(lock), other);
  // ... or made it where the server gave it our file's inode again.
  unlink(lock.c_str());
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  int fd = open(lock.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  close(fd);
  EXPECT_EQ(qxi_writer_lock_confirm(&err), QX_ERR_BUSY);
  qxi_writer_lock_release();
  EXPECT_EQ(read_file(lock), other);
}

// Containers on one kernel with one host name: each its own pid namespace, in which the
// other's pids do not exist.
TEST_F(WriterLockFile, AHolderOfAnotherPidNamespaceIsNeverTakenForGone) {
  const std::vector<std::string> container = {"/usr/bin/unshare", "--pid", "--fork", "--uts"};
  if (geteuid() != 0 || run_program({container[0], "--pid", "--fork", "--uts", "/bin/true"}).status != 0)
    GTEST_SKIP() << "needs root and unshare";
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  EXPECT_EQ(client({"take", "50"}, {}, container), "take 2\n");
  EXPECT_EQ(read_file(lock), mine());
  qxi_writer_lock_release();
  // A container's writer that was killed holding it: only the age tells.
  EXPECT_EQ(client({"take", "0", "quit"}, {}, container), "take 0\n");
  const std::string left = read_file(lock);
  EXPECT_NE(left.find(" pid=1 "), std::string::npos) << left;
  EXPECT_EQ(qxi_writer_lock_take(lock, 20, 600), QX_ERR_BUSY);
  EXPECT_EQ(read_file(lock), left);
  age(lock, 700);
  EXPECT_EQ(qxi_writer_lock_take(lock, 20, 600), QX_OK);
}

// The lock file's time is the server's; a client's clock that is off does not count.
TEST_F(WriterLockFile, AgeIsMeasuredOnTheServersClock) {
  struct row {
    long age;   // of the file, on the server's clock
    long skew;  // of the client's clock
    std::string result;
  };
  const row rows[] = {
      {0, 660, "take 2\n"},  // a client 11 minutes fast, a lock just refreshed
      {300, 660, "take 2\n"},
      {700, -660, "take 0\n"},  // a client 11 minutes slow, a lock not refreshed for longer
      {-700, 0, "take 0\n"},    // ahead of the server by more than a refresh gives
  };
  for (const row &r : rows) {
    SCOPED_TRACE("age " + std::to_string(r.age) + " skew " + std::to_string(r.skew));
    write_file(lock, "host=another-host boot=x pidns=1 timens=1 pid=1 start=1\n");
    age(lock, r.age);
    EXPECT_EQ(quirky_client({"take", "20"}, {{"QUIRK_CLOCK_SKEW", std::to_string(r.skew)}}), r.result);
    unlink(lock.c_str());
  }
}

// A lock that cannot be marked fresh could be taken over in the middle of a commit.
// Where the file system has no utimens the line is written again; when that fails too,
// the commit is refused, and the holder's file goes as usual.
TEST_F(WriterLockFile, ARefreshThatFailsRefusesTheCommit) {
  EXPECT_EQ(quirky_client({"take", "0", "age", "700", "confirm", "fresh"}, {{"QUIRK_NO_UTIMENS", "1"}}),
            "take 0\nconfirm 0 0\nfresh yes\n");
  EXPECT_EQ(quirky_client({"take", "0", "confirm", "release"},
                          {{"QUIRK_NO_UTIMENS", "1"}, {"QUIRK_FAIL_SYNC_OF", "-writer"}}),
            "take 0\nconfirm 3 " + std::to_string(EIO) + "\nrelease\n");
  EXPECT_FALSE(file_exists(lock));
}

}  // namespace
