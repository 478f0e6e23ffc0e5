// SPDX-License-Identifier: MIT
// libqx's store: a file it refuses is left as it was, reads never write, values past
// SQLite's limit are refused as such, forked children, and damage that is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"
#include "tests/support/run_world.h"

namespace {

using test_support::add_text;
using test_support::file_exists;
using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::use_namespace;
using test_support::write_record;

// What qx dump says of the file: its status, output and errors.
std::string dumped(const std::string &db) {
  program_result r = run_program({QX_BIN, "--db", db, "dump"}, {{"-QX_TEST_FAIL", ""}});
  return std::to_string(r.status) + ":" + r.out + r.err;
}

void make_sqlite(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class QxStore : public test_support::qx_file_test {
 protected:
  void TearDown() override {
    qx_file_test::TearDown();
    leave_file();  // so the next test's checks see the file closed
  }
  // Lets go of this test's file, so the checks below see it as another process would.
  void let_go() {
    EXPECT_EQ(leave_file(), QX_OK);
    setenv("QX_USER_DB", path.c_str(), 1);
  }
  // This test's file made anew in folder (to be mounted read-only), with one
  // record, and let go.
  void one_record_in(const std::string &folder) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    path = folder + "/user.qxdb";
    setenv("QX_USER_DB", path.c_str(), 1);
    ASSERT_TRUE(write_record("a.exe", "A"));
    let_go();
  }
  std::vector<std::string> side_files() {
    std::vector<std::string> found;
    for (const char *suffix : {"-wal", "-shm", "-journal"})
      if (file_exists(path + suffix)) found.push_back(path + suffix);
    return found;
  }
};

// A file libqx refuses keeps every byte, whether a session begins on it, a write is
// tried, qx dump reads it or a run registers into it; a sound file is switched to WAL only by a write.
TEST_F(QxStore, AFileThatIsRefusedIsLeftByteForByte) {
  struct row {
    const char *what;
    std::function<void()> make;
    int expected;  // of qx_begin
  };
  const row rows[] = {
      {"foreign tables", [&] { make_sqlite(path, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"); },
       QX_ERR_CORRUPT},
      {"newer version",
       [&] {
         ASSERT_TRUE(write_record("a.exe", "A"));
         let_go();
         make_sqlite(path, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 2");
       },
       QX_ERR_VERSION},
      {"garbage", [&] { test_support::write_file(path, std::string(8192, 'x')); }, QX_ERR_CORRUPT},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    unlink(path.c_str());
    r.make();
    const std::string before = read_file(path);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(qx_begin(nullptr), r.expected);
    EXPECT_EQ(qx_start_write("user"), QX_ERR_NOT_BEGUN);
    qx_end();
    std::string out = dumped(path);
    EXPECT_EQ(out.substr(0, 2), "2:") << out;
    // A run on it fails and keeps its request.
    e2e::run_world w;
    e2e::settle_lock();
    std::vector<e2e::item_files> items;
    test_support::write_file(w.command_file, w.items(1, 1, &items));
    test_support::env_changes env = w.env();
    env["QX_USER_DB"] = path;
    program_result run = run_program({NEMVOWINTEGRATE_BIN, w.command_file}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    let_go();
    EXPECT_TRUE(read_file(path) == before) << "the file changed";
    EXPECT_TRUE(side_files().empty()) << side_files()[0];
  }

  // Our own file, left in rollback mode by some tool: reads leave it so, a write
  // switches it to WAL.
  unlink(path.c_str());
  ASSERT_TRUE(write_record("a.exe", "A"));
  let_go();
  make_sqlite(path, "PRAGMA journal_mode = DELETE");
  const std::string before = read_file(path);
  std::string out = dumped(path);
  EXPECT_EQ(out, "0:Files\t1\tFNS_FILENAME\tstr\ta.exe\nFiles\t1\tFNS_TYPE\tstr\tA\n");
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  files = qx_get_namespace_id("Files");
  EXPECT_NE(qx_get_entry(files, 1, "a.exe"), nullptr);
  qx_end();
  let_go();
  EXPECT_TRUE(read_file(path) == before) << "a read changed the file";
  ASSERT_TRUE(write_record("b.exe", "B"));
  let_go();
  EXPECT_EQ(read_file(path).substr(18, 2), std::string("\2\2")) << "WAL";
}

// Runs argv in a mount namespace of its own in which folder is mounted read-only:
// "STATUS:OUTPUT" (standard output and error together), or "skip" where no private
// mount can be made.
std::string run_on_read_only_mount(const std::string &folder, const std::vector<std::string> &argv) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(77);
    if (open((folder + "/probe").c_str(), O_CREAT | O_WRONLY, 0600) >= 0) _exit(78);
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char *> args;
    for (const auto &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(79);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "no exit status";
  if (WEXITSTATUS(status) == 77) return "skip";
  return std::to_string(WEXITSTATUS(status)) + ":" + got;
}

// A sound database on a read-only mount reads, and checks, as it does anywhere else;
// a write fails and says why.
TEST_F(QxStore, ASoundDatabaseOnAReadOnlyMountCanBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private read-only mount";
  const std::string ro = dir / "ro";
  ASSERT_NO_FATAL_FAILURE(one_record_in(ro));
  for (const char *command : {"dump", "check"}) {
    SCOPED_TRACE(command);
    program_result normal = run_program({QX_BIN, "--db", path, command}, {{"-QX_TEST_FAIL", ""}});
    const std::string expected = std::to_string(normal.status) + ":" + normal.out + normal.err;
    ASSERT_EQ(expected.substr(0, 2), command == std::string("dump") ? "0:" : "1:") << expected;
    std::string got = run_on_read_only_mount(ro, {QX_BIN, "--db", path, command});
    if (got == "skip") GTEST_SKIP() << "no private mounts here";
    EXPECT_EQ(got, expected);
  }
  std::string write = run_on_read_only_mount(ro, {QX_TEST_CLIENT, "file", "b.exe", "B", "why"});
  EXPECT_EQ(write.find("file b.exe 0\n"), std::string::npos) << write;
  EXPECT_NE(write.find("\nwhy " + path + ": read-only file system\n"), std::string::npos) << write;
}

// A read-only mount whose log holds commits and which has no -shm (a writer killed, the
// -shm gone with a reboot or a copy): SQLite cannot read the log there, and an immutable
// read would miss its commits, so readers say exactly that, not that no database exists.
TEST_F(QxStore, ALogWithCommitsAndNoSharedMemoryOnAReadOnlyMountSaysWhatIsWrong) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private read-only mount";
  const std::string ro = dir / "ro";
  ASSERT_NO_FATAL_FAILURE(one_record_in(ro));
  pid_t writer = fork();
  if (writer == 0) _exit(write_record("b.exe", "B") ? 0 : 1);  // no close: the log stays
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(file_exists(path + "-wal"));
  unlink((path + "-shm").c_str());
  std::string got = run_on_read_only_mount(ro, {QX_BIN, "--db", path, "type", "b.exe"});
  if (got == "skip") GTEST_SKIP() << "no private mounts here";
  EXPECT_EQ(got.rfind("2:", 0), 0u) << got;
  EXPECT_EQ(got.find("no database"), std::string::npos) << got;
  EXPECT_NE(
      got.find(path + "-wal: the log holds commits that only a -shm file beside it lets SQLite read"),
      std::string::npos)
      << got;
  EXPECT_EQ(dumped(path).rfind("0:", 0), 0u) << "where it can be written, it reads";
  EXPECT_EQ(run_program({QX_BIN, "--db", path, "type", "b.exe"}, {{"-QX_TEST_FAIL", ""}}).out,
            "b.exe: B\n");
}

// A region of length bytes of 'x' (and no NUL), made of one small page set mapped
// again and again, so a value past SQLite's limit costs no real memory.
struct long_value {
  char *base = nullptr;
  size_t mapped = 0;
  explicit long_value(size_t length) {
    const size_t chunk = size_t(1) << 24;
    mapped = (length + chunk - 1) / chunk * chunk;
    int fd = memfd_create("qx-long-value", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(chunk)) != 0) return;
    void *one = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (one == MAP_FAILED) return;
    std::memset(one, 'x', chunk);
    munmap(one, chunk);
    void *area = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    base = static_cast<char *>(area);
    for (size_t at = 0; at < mapped; at += chunk)
      if (mmap(base + at, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) base = nullptr;
    close(fd);
  }
  ~long_value() {
    if (base) munmap(base, mapped);
  }
};

TEST_F(QxStore, AValuePastSQLitesLimitIsTooBigAndChangesNothing) {
  sqlite3 *probe = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &probe), SQLITE_OK);
  const int limit = sqlite3_limit(probe, SQLITE_LIMIT_LENGTH, -1);
  sqlite3_close(probe);
  long_value big(static_cast<size_t>(limit) + 1);
  ASSERT_NE(big.base, nullptr);

  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  files = use_namespace("Files");
  types = use_namespace("Types");
  qx_entry held = nullptr, stored = nullptr;
  ASSERT_EQ(qx_alloc_entry(types, &held), QX_OK);
  ASSERT_EQ(qx_alloc_entry(files, &stored), QX_OK);
  ASSERT_EQ(add_text(files, &stored, "FNS_FILENAME", "a.exe"), QX_OK);
  ASSERT_EQ(qx_add_entry(files, stored), QX_OK);
  struct row {
    const char *what;
    qx_namespace ns;
    qx_entry *entry;
    const char *name;
    int length;
  };
  const row rows[] = {
      {"held entry", types, &held, "TYPE_OPEN", limit + 1},
      {"stored entry", files, &stored, "FNS_TYPE", limit + 1},
      {"key, which is kept twice", types, &held, "TYPE_NAME", limit / 2 + 1},
      {"stored key", files, &stored, "FNS_FILENAME", limit / 2 + 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(qx_add_attribute(r.ns, r.entry, r.name, "str", big.base, r.length), QX_ERR_TOO_BIG);
    EXPECT_EQ(qx_modify_attribute(r.ns, r.entry, r.name, "str", big.base, r.length), QX_ERR_TOO_BIG);
  }
  ASSERT_EQ(add_text(types, &held, "TYPE_NAME", "T-prog"), QX_OK);
  ASSERT_EQ(qx_add_entry(types, held), QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  qx_end();
  std::string out = dumped(path);
  EXPECT_EQ(out, "0:Files\t1\tFNS_FILENAME\tstr\ta.exe\nTypes\t2\tTYPE_NAME\tstr\tT-prog\n");
  EXPECT_STRNE(qx_strerror(QX_ERR_TOO_BIG), qx_strerror(QX_ERR_BAD_ARGUMENT));
}

// A child forked while the parent had no transaction open has a connection wholly of
// its own: its commit stands even when the parent lets go of the file meanwhile,
// which checkpoints and removes the log of a connection that is the last one.
TEST_F(QxStore, AForkedChildsCommitSurvivesTheParentLettingGo) {
  ASSERT_TRUE(write_record("parent.exe", "P"));  // the parent holds a writing connection
  std::string started = dir / "started", go = dir / "go";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = qx_begin(nullptr) == QX_OK && qx_start_write("user") == QX_OK;
    files = ok ? qx_get_namespace_id("Files") : nullptr;
    qx_entry e = nullptr;
    ok = ok && files && qx_alloc_entry(files, &e) == QX_OK &&
         add_text(files, &e, "FNS_FILENAME", "child.exe") == QX_OK && qx_add_entry(files, e) == QX_OK;
    test_support::write_file(started, "");
    for (int i = 0; i < 1000 && !file_exists(go); ++i) usleep(10000);
    ok = ok && qx_commit_write(0) == QX_OK;
    qx_end();
    _exit(ok ? 0 : 1);
  }
  for (int i = 0; i < 1000 && !file_exists(started); ++i) usleep(10000);
  let_go();
  test_support::write_file(go, "");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string out = dumped(path);
  EXPECT_NE(out.find("child.exe"), std::string::npos) << out;
}

// Forked while the parent's write transaction was open, a child cannot use the file
// (SQLite's locks of the parent's connection would mislead its own): it is told so at
// once, not after the busy wait, and the parent goes on as before.
TEST_F(QxStore, AChildForkedInAWriteTransactionIsRefusedAtOnce) {
  ASSERT_TRUE(write_record("first.exe", "F"));
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto t0 = std::chrono::steady_clock::now();
    int begin = qx_begin(nullptr);
    int again = qx_begin(nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    _exit(begin == QX_ERR_FORKED && again == QX_ERR_FORKED && waited < std::chrono::seconds(2) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  files = qx_get_namespace_id("Files");
  qx_entry e = nullptr;
  ASSERT_EQ(qx_alloc_entry(files, &e), QX_OK);
  ASSERT_EQ(add_text(files, &e, "FNS_FILENAME", "second.exe"), QX_OK);
  ASSERT_EQ(qx_add_entry(files, e), QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  qx_end();
  EXPECT_NE(dumped(path).find("second.exe"), std::string::npos);
}

std::vector<std::string> problems(const std::string &file) {
  std::vector<std::string> found;
  EXPECT_EQ(qx_check_file(
                file.c_str(),
                [](int kind, const char *p, void *ctx) {
                  // A note: the index beside a file changed behind libqx is stale.
                  if (kind == QX_CHECK_PROBLEM) static_cast<std::vector<std::string> *>(ctx)->push_back(p);
                  return 0;
                },
                &found),
            QX_OK);
  return found;
}

// One flipped bit in the index of keys: the entry is no longer found through it.
// quick_check does not look at what an index holds, which is one reason no run
// checks; the file check finds it.
TEST_F(QxStore, AFlippedBitInAnIndexIsFoundByTheFileCheck) {
  for (char c = 'a'; c <= 't'; ++c) ASSERT_TRUE(write_record(std::string(1, c) + "-file.exe", "T"));
  let_go();
  EXPECT_TRUE(problems(path).empty());

  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT rootpage FROM sqlite_master WHERE name = 'entries_by_key'", -1,
                               &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  long root = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);

  std::string bytes = read_file(path);
  const size_t page = 4096;
  size_t at = bytes.find("k-file.exe", (root - 1) * page);
  ASSERT_LT(at, root * page) << "the key is on the index's one page";
  bytes[at] ^= 0x01;  // k -> j
  test_support::write_file(path, bytes);

  std::vector<std::string> found = problems(path);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("entries_by_key"), std::string::npos) << found[0];
  EXPECT_EQ(qx_check_file(
                path.c_str(), [](int, const char *, void *) { return 42; }, nullptr),
            42)
      << "a visitor's result ends the check";

  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA quick_check", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(h);
}

// The file check reads on a connection of its own: the caller's open write
// transaction is neither seen nor disturbed.
TEST_F(QxStore, TheFileCheckLeavesTheCallersTransactionAlone) {
  ASSERT_TRUE(write_record("first.exe", "F"));
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  files = qx_get_namespace_id("Files");
  qx_entry e = nullptr;
  ASSERT_EQ(qx_alloc_entry(files, &e), QX_OK);
  ASSERT_EQ(add_text(files, &e, "FNS_FILENAME", "second.exe"), QX_OK);
  ASSERT_EQ(qx_add_entry(files, e), QX_OK);
  EXPECT_TRUE(problems(path).empty());
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  qx_end();
  EXPECT_NE(dumped(path).find("second.exe"), std::string::npos);
}

// The file check needs no session: it checks also what a session refuses, as SQLite
// sees it, and leaves the file as it was.
TEST_F(QxStore, TheFileCheckOfAMissingOrForeignFile) {
  EXPECT_TRUE(problems(path).empty()) << "missing";
  make_sqlite(path, "CREATE TABLE t(x)");
  const std::string before = read_file(path);
  ASSERT_EQ(qx_begin(nullptr), QX_ERR_CORRUPT);
  EXPECT_TRUE(problems(path).empty()) << "a sound SQLite file";
  EXPECT_EQ(read_file(path), before);
  auto none = [](int, const char *, void *) { return 0; };
  EXPECT_EQ(qx_check_file(nullptr, none, nullptr), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_check_file("", none, nullptr), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_check_file(path.c_str(), nullptr, nullptr), QX_ERR_BAD_ARGUMENT);
  test_support::write_file(path, std::string(4096, 'x'));
  EXPECT_EQ(qx_check_file(path.c_str(), none, nullptr), QX_ERR_CORRUPT);
  EXPECT_EQ(qx_last_error(), path + ": integrity_check: file is not a database");
}

}  // namespace
