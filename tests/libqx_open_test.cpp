// SPDX-License-Identifier: MIT
// How libqx opens the database file and follows the one at the path: a new file is
// whole before it appears, a journal left hot by a killed first write is recovered, a
// long-lived process moves to a file renamed over the database or made anew, no
// commit is reported into a file no longer at the path, the files are private, and a
// failure says its cause.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"
#include "tests/support/run_world.h"

namespace {

using test_support::env_changes;
using test_support::file_exists;
using test_support::program_result;
using test_support::run_program;
using test_support::spawn_program;
using test_support::use_namespace;
using test_support::wait_program;
using test_support::write_record;

class QxOpen : public test_support::qx_file_test {
 protected:
  void TearDown() override {
    qx_file_test::TearDown();
    leave_file();
  }
  env_changes env() const { return {{"QX_USER_DB", path}, {"-QX_TEST_FAIL", ""}}; }
  program_result qx(const std::vector<std::string> &args) const {
    std::vector<std::string> argv{QX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env());
  }
  // The FNS_TYPE that this process finds for name in a session of its own.
  static std::string find(const std::string &name) {
    if (qx_begin(nullptr) != QX_OK) return "(begin failed)";
    std::string found = "(none)";
    qx_namespace ns = qx_get_namespace_id("Files");
    qx_entry e = ns ? qx_get_entry(ns, 1, name.c_str()) : nullptr;
    const char *v = e ? qx_get_attribute(ns, e, qx_get_attribute_id(ns, "FNS_TYPE")) : nullptr;
    if (v) found = v;
    qx_end();
    return found;
  }
  // A database at file with one record, written and let go in this process.
  void make_database(const std::string &file, const std::string &name) {
    setenv("QX_USER_DB", file.c_str(), 1);
    ASSERT_TRUE(write_record(name, "T-" + name));
    let_go();
  }
  // Lets go of the file, as another process would see it, and names it again.
  void let_go() {
    leave_file();
    setenv("QX_USER_DB", path.c_str(), 1);
  }
  void remove_database(const std::string &file) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) unlink((file + suffix).c_str());
  }
};

// Waits (bounded) until a child has made the file at mark.
bool wait_for(const std::string &mark) {
  for (int i = 0; i < 1000 && !file_exists(mark); ++i) usleep(10000);
  return file_exists(mark);
}

// The names in a folder, sorted, each followed by a blank.
std::string names_in(const std::string &folder) {
  std::set<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
        names.insert(e->d_name);
    closedir(d);
  }
  std::string out;
  for (const auto &n : names) out += n + " ";
  return out;
}

mode_t mode_of(const std::string &file) {
  struct stat sb;
  return stat(file.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

// The state a writer killed inside the transaction that made the file leaves: the file
// and a hot rollback journal. A read-only connection cannot roll it back.
void make_hot_journal(const std::string &file) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(1);
    sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; CREATE TABLE namespaces(x);", nullptr, nullptr,
                 nullptr);
    for (int i = 0; i < 200; ++i)
      sqlite3_exec(db, "INSERT INTO namespaces VALUES (randomblob(500))", nullptr, nullptr, nullptr);
    _exit(0);  // no rollback, no unlock but the kernel's
  }
  ASSERT_EQ(wait_program(pid), 0);
  ASSERT_TRUE(file_exists(file + "-journal"));
}

TEST_F(QxOpen, AJournalLeftHotByAKilledFirstWriteIsRecovered) {
  make_hot_journal(path);
  // Readers read it (as an empty database) before any writer came.
  program_result dump = qx({"dump"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "");
  make_hot_journal(path);
  program_result check = qx({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out + check.err, "");
  make_hot_journal(path);
  ASSERT_TRUE(write_record("a.exe", "A")) << qx_last_error();
  EXPECT_FALSE(file_exists(path + "-journal"));
  let_go();
  EXPECT_EQ(find("a.exe"), "A");
  check = qx({"check"});
  EXPECT_EQ(check.status, 1) << check.err;  // its one problem: a file entry of no type
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.out, "Files 1 a.exe: FNS_TYPE A names no type\n");
}

// The first write makes the file under no name: nothing is ever at the path but a
// whole database, and an empty file there (made by someone, or left by an older
// version) is replaced by one.
TEST_F(QxOpen, ANewFileIsWholeWhenItAppears) {
  for (bool empty_first : {false, true}) {
    SCOPED_TRACE(empty_first ? "an empty file at the path" : "no file at the path");
    remove_database(path);
    if (empty_first) test_support::write_file(path, "");
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    ASSERT_EQ(qx_start_write("user"), QX_OK);
    // Inside the first write transaction, before any record: another connection
    // finds the schema committed and the file in WAL mode.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT (SELECT user_version FROM pragma_user_version), "
                                 "(SELECT count(*) FROM sqlite_master), "
                                 "(SELECT journal_mode FROM pragma_journal_mode)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    EXPECT_EQ(sqlite3_column_int(s, 1), 9);  // with the indexes of UNIQUE
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 2)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(qx_abort_write(0), QX_OK);
    EXPECT_EQ(qx_end(), QX_OK);
    EXPECT_EQ(names_in(dir.path), "user.qxdb user.qxdb-shm user.qxdb-wal ");
  }
}

// Where a file system has no O_TMPFILE the new file is built under a hidden name; one
// that a kill left an hour ago goes with the next file made, a recent one stays.
TEST_F(QxOpen, AHiddenFileOfAKilledCreationGoesWithTheNextOne) {
  const std::string old_one = dir / ".user.qxdb.new-1-1", recent = dir / ".user.qxdb.new-2-1";
  test_support::write_file(old_one, "half");
  test_support::write_file(recent, "half");
  struct timespec times[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_one.c_str(), times, 0), 0);
  ASSERT_TRUE(write_record("a.exe", "A"));
  EXPECT_FALSE(file_exists(old_one));
  EXPECT_TRUE(file_exists(recent));
}

// Under umask 022 in a folder of mode 0755 the database, its log and its -shm are
// the user's alone.
TEST_F(QxOpen, TheDatabaseAndItsCompanionsArePrivate) {
  std::string open_dir = dir / "open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
  path = open_dir + "/user.qxdb";
  setenv("QX_USER_DB", path.c_str(), 1);
  mode_t old = umask(022);
  bool written = write_record("a.exe", "A");
  umask(old);
  ASSERT_TRUE(written) << qx_last_error();
  // The connection stays open, and with it the log and the -shm.
  for (const char *suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(file_exists(path + suffix));
    EXPECT_EQ(mode_of(path + suffix), 0600u);
  }
}

// A long-lived client (one process, one connection, a session per batch) across a
// backup renamed over the database and a database deleted and made anew: each new
// session reads the file at the path, and its commit lands there.
TEST_F(QxOpen, ALongLivedClientFollowsTheFileAtThePath) {
  make_database(path, "a.exe");
  const std::string backup = dir / "backup.qxdb";
  make_database(backup, "b.exe");
  const std::string m1 = dir / "m1", g1 = dir / "g1", m2 = dir / "m2", g2 = dir / "g2";
  const std::string out = dir / "out";
  pid_t pid =
      spawn_program({QX_TEST_CLIENT, "begin", "ns",    "Files", "find",  "a.exe", "end",   "mark", m1,
                     "wait",         g1,      "begin", "ns",    "Files", "find",  "b.exe", "find", "a.exe",
                     "end",          "file",  "c.exe", "C",     "mark",  m2,      "wait",  g2,     "begin",
                     "ns",           "Files", "find",  "b.exe", "end",   "file",  "e.exe", "E"},
                    env(), out);
  ASSERT_TRUE(wait_for(m1));
  ASSERT_EQ(rename(backup.c_str(), path.c_str()), 0);  // the backup comes back
  test_support::write_file(g1, "");
  ASSERT_TRUE(wait_for(m2));
  // Deleted with its companions, and made anew by another process.
  remove_database(path);
  EXPECT_EQ(find("b.exe"), "(none)");
  program_result other = run_program({QX_TEST_CLIENT, "file", "d.exe", "D"}, env());
  EXPECT_EQ(other.out, "file d.exe 0\n");
  let_go();
  test_support::write_file(g2, "");
  EXPECT_EQ(wait_program(pid), 0);
  EXPECT_EQ(test_support::read_file(out),
            "begin 0\nns 0\nfind found\nend 0\n"
            "begin 0\nns 0\nfind found\nfind none\nend 0\nfile c.exe 0\n"
            "begin 0\nns 0\nfind none\nend 0\nfile e.exe 0\n");
  EXPECT_EQ(find("d.exe"), "D");
  EXPECT_EQ(find("e.exe"), "E");
  EXPECT_EQ(find("c.exe"), "(none)");  // it went to the file deleted since
}

// A file renamed over the database during a write transaction gets no commit reported:
// before the commit nothing is written, and the session's handles stay with the old
// file, so the next write transaction of the session is refused too.
TEST_F(QxOpen, NoCommitIsReportedIntoAFileNoLongerAtThePath) {
  make_database(path, "a.exe");
  const std::string backup = dir / "backup.qxdb";
  make_database(backup, "b.exe");
  open_write();
  ASSERT_NE(test_support::put(files, "FNS_FILENAME", "x.exe", "X"), nullptr);
  ASSERT_EQ(rename(backup.c_str(), path.c_str()), 0);
  EXPECT_EQ(qx_commit_write(0), QX_ERR_REPLACED);
  EXPECT_NE(std::string(qx_last_error()).find(path + ": "), std::string::npos) << qx_last_error();
  EXPECT_EQ(qx_start_write("user"), QX_ERR_REPLACED);
  EXPECT_EQ(qx_end(), QX_OK);
  EXPECT_EQ(find("x.exe"), "(none)");
  EXPECT_EQ(find("b.exe"), "T-b.exe");
  ASSERT_TRUE(write_record("y.exe", "Y"));
  EXPECT_EQ(find("y.exe"), "Y");
}

// A failure names the file or folder and the system's cause.
TEST_F(QxOpen, AFailureSaysItsCauseAndTheFile) {
  const std::string gone = dir / "gone";
  setenv("QX_USER_DB", (gone + "/user.qxdb").c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  EXPECT_EQ(qx_last_error(), std::string());
  EXPECT_EQ(qx_start_write("user"), QX_ERR_NO_DATABASE);
  EXPECT_EQ(std::string(qx_last_error()), gone + ": No such file or directory");
  EXPECT_EQ(qx_end(), QX_OK);  // an ending leaves the cause as it was
  EXPECT_EQ(std::string(qx_last_error()), gone + ": No such file or directory");
}

// A database on a full disk (a 1 MB tmpfs, filled up after a clean run removed the
// -shm): readers still answer, qx check checks, and the failing run says the disk is
// full, naming the file. Needs root and a mount namespace of its own.
TEST_F(QxOpen, OnAFullDiskReadersAnswerAndTheRunSaysWhy) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  e2e::settle_lock();
  e2e::run_world w;
  std::vector<e2e::item_files> items;
  test_support::write_file(w.command_file, w.items(1, 1, &items));
  w.write_win_ini("");
  const std::string full = dir / "full";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  const char script[] =
      "mount -t tmpfs -o size=1m tmpfs \"$FULL\" || exit 77\n"
      "export QX_USER_DB=\"$FULL/user.qxdb\"\n"
      "\"$CLIENT\" begin start ns Types new set TYPE_NAME A add ns Files new set FNS_FILENAME a.exe "
      "set FNS_TYPE A add commit end >/dev/null\n"
      "cat /dev/zero >\"$FULL/fill\" 2>/dev/null\n"
      "\"$QX\" type a.exe; echo \"type $?\"\n"
      "\"$QX\" check; echo \"check $?\"\n"
      "\"$NEMVO\" \"$CMD\" 2>&1; echo \"run $?\"\n";
  env_changes env = w.env();
  env["FULL"] = full;
  env["CLIENT"] = QX_TEST_CLIENT;
  env["QX"] = QX_BIN;
  env["NEMVO"] = NEMVOWINTEGRATE_BIN;
  env["CMD"] = w.command_file;
  program_result r = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, env);
  if (r.status == 77) GTEST_SKIP() << "no tmpfs mount here: " << r.err;
  const std::string db = full + "/user.qxdb";
  EXPECT_EQ(r.out, "a.exe: A\ntype 0\ncheck 0\nnemvowintegrate: registration failed (" + db +
                       "-shm: disk full); kept " + w.command_file + ", run again to finish\nrun 1\n")
      << r.err;
}

}  // namespace
