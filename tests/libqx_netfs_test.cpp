// SPDX-License-Identifier: MIT
// libqx on file systems whose clients share no memory: which ones are taken for such,
// and the writer lock that orders their writers (its stale rule, takeover, confirm).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "qx/fs_kind.h"
#include "qx/qx.h"
#include "qx/writer_lock.h"
#include "tests/support/programs.h"

namespace {

using test_support::file_exists;
using test_support::read_file;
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

bool alive_100(long pid) { return pid == 100; }

TEST(WriterLock, StaleRule) {
  struct row {
    const char *content;
    long age;
    bool stale;
  };
  // This host is "here"; of its pids only 100 lives. Stale age: 600 seconds.
  const row rows[] = {
      {"here 100\n", 0, false},       // live holder here
      {"here 100\n", 100000, false},  // live holder here, however old
      {"here 200\n", 0, true},        // holder here is gone: at once
      {"there 100\n", 600, false},    // another host: by age only
      {"there 200\n", 601, true},
      {"", 0, false},  // not written yet: its maker may live
      {"", 601, true},
      {"here 200", 0, false},  // a line not written whole counts as unwritten
      {"here x\n", 0, false},
      {"here -5\n", 601, true},
      {"100\n", 0, false},  // no host: by age
  };
  for (const row &r : rows)
    EXPECT_EQ(qxi_writer_lock_is_stale(qxi_parse_writer_lock(r.content), "here", alive_100, r.age, 600),
              r.stale)
        << "'" << r.content << "' age " << r.age;
}

class WriterLockFile : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string lock = qxi_writer_lock_path(dir / "user.qxdb");
  void TearDown() override { qxi_writer_lock_release(); }

  // The host name and the kernel's boot id.
  std::string host() const {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string boot = read_file("/proc/sys/kernel/random/boot_id");
    return std::string(name) + ":" + boot.substr(0, boot.find('\n'));
  }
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
  void age(const std::string &path, long seconds) const {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
};

TEST_F(WriterLockFile, HeldFileNamesHostAndPidAndKeepsOthersOut) {
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  EXPECT_EQ(read_file(lock), host() + " " + std::to_string(getpid()) + "\n");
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
  const row rows[] = {
      {host() + " " + std::to_string(dead_pid()) + "\n", 0, QX_OK},
      {host() + " " + std::to_string(getppid()) + "\n", 100000, QX_ERR_BUSY},
      {"another-host 1\n", 60, QX_ERR_BUSY},
      {"another-host 1\n", 700, QX_OK},
      {host().substr(0, host().find(':')) + ":another-boot " + std::to_string(dead_pid()) + "\n", 60,
       QX_ERR_BUSY},
      {"", 700, QX_OK},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("'" + r.content + "' age " + std::to_string(r.age));
    write_file(lock, r.content);
    age(lock, r.age);
    EXPECT_EQ(qxi_writer_lock_take(lock, 20, 600), r.result);
    if (r.result == QX_OK)
      EXPECT_EQ(read_file(lock), host() + " " + std::to_string(getpid()) + "\n");
    else
      EXPECT_EQ(read_file(lock), r.content);  // a live holder's file is left alone
    qxi_writer_lock_release();
    unlink(lock.c_str());
  }
}

TEST_F(WriterLockFile, TakenOverMeanwhileTheCommitIsRefusedAndTheNewFileStays) {
  ASSERT_EQ(qxi_writer_lock_take(lock, 0, 600), QX_OK);
  EXPECT_EQ(qxi_writer_lock_confirm(), QX_OK);
  age(lock, 700);
  EXPECT_EQ(qxi_writer_lock_confirm(), QX_OK);  // marks it fresh again
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_LT(time(nullptr) - st.st_mtime, 60);
  // Another writer judged it stale and made its own.
  unlink(lock.c_str());
  write_file(lock, "another-host 1\n");
  EXPECT_EQ(qxi_writer_lock_confirm(), QX_ERR_BUSY);
  qxi_writer_lock_release();
  EXPECT_EQ(read_file(lock), "another-host 1\n");
}

}  // namespace
