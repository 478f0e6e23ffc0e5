// SPDX-License-Identifier: MIT
// libqx across processes, through the small client qx_test_client: durability after
// a reopen, kills in the middle of a write transaction, two writers at once, signals
// inside a call, and the QX_TEST_FAIL seam, which is read once per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_check.h"
#include "tests/support/programs.h"

namespace {

using test_support::env_changes;
using test_support::program_result;
using test_support::run_program;
using test_support::temp_dir;

class QxProcess : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string db = dir / "user.qxdb";

  program_result client(std::vector<std::string> steps, const std::string &test_fail = "") {
    steps.insert(steps.begin(), QX_TEST_CLIENT);
    env_changes env{{"QX_USER_DB", db}};
    if (test_fail.empty())
      env["-QX_TEST_FAIL"] = "";
    else
      env["QX_TEST_FAIL"] = test_fail;
    return run_program(steps, env);
  }

  // The FNS_TYPE of the entry that a fresh process finds for name, or "(none)".
  std::string find(const std::string &name) {
    program_result r = client({"begin", "ns", "Files", "find", name, "get", "FNS_TYPE"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.rfind("get ");
    if (r.out.find("find found") == std::string::npos || at == std::string::npos) return "(none)";
    return r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
  }

  // Opens the file the way SQLite does after a crash, checks it and counts the rows.
  void expect_sound(long long entries, long long attributes) {
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    auto one = [&](const char *sql) {
      sqlite3_stmt *s = nullptr;
      std::string out;
      if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
      return out;
    };
    EXPECT_EQ(test_support::file_check(db), "ok");
    EXPECT_EQ(one("SELECT count(*) FROM entries"), std::to_string(entries));
    EXPECT_EQ(one("SELECT count(*) FROM attributes"), std::to_string(attributes));
    sqlite3_close(h);
  }
};

TEST_F(QxProcess, ACommittedEntryIsFoundAfterTheFileIsReopened) {
  program_result w = client({"file", "edit.exe", "Editor-prog"});
  ASSERT_EQ(w.out, "file edit.exe 0\n") << w.err;
  EXPECT_EQ(find("edit.exe"), "Editor-prog");
  EXPECT_EQ(find("EDIT.EXE"), "Editor-prog");
}

// However a writer goes away without a commit, nothing of its transaction stays.
TEST_F(QxProcess, AnUncommittedTransactionLeavesNothingWhateverEndsIt) {
  const std::vector<std::string> write = {"begin", "start",        "ns",       "Files", "new",
                                          "set",   "FNS_FILENAME", "lost.exe", "add"};
  struct ending {
    const char *what;
    std::vector<std::string> steps;
  };
  const ending endings[] = {
      {"abort and end", {"abort", "end"}},
      {"end only", {"end"}},
      {"normal exit with the transaction open", {}},
      {"_exit with the transaction open", {"quit"}},
  };
  ASSERT_EQ(client({"file", "kept.exe", "K"}).status, 0);
  for (const auto &e : endings) {
    SCOPED_TRACE(e.what);
    std::vector<std::string> steps = write;
    steps.insert(steps.end(), e.steps.begin(), e.steps.end());
    program_result r = client(steps);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("add 0"), std::string::npos) << r.out;
    EXPECT_EQ(find("lost.exe"), "(none)");
    expect_sound(1, 2);
  }
  EXPECT_EQ(find("kept.exe"), "K");
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// A kill at any point of the third record: the file opens clean, holds the first two
// records whole and nothing of the third; and the next writer gets the lock.
TEST_F(QxProcess, SigkillMidTransactionLosesOnlyThatTransaction) {
  const char *points[] = {
      "start_write:3:KILL",   "add_namespace:3:KILL", "alloc_entry:3:KILL",
      "add_attribute:6:KILL", "add_entry:3:KILL",     "commit_write:3:KILL",
  };
  int n = 0;
  for (const char *point : points) {
    SCOPED_TRACE(point);
    db = dir / ("killed" + std::to_string(n++) + ".qxdb");
    program_result r = client({"file", "one.exe", "1", "file", "two.exe", "2", "file", "three.exe", "3",
                               "file", "four.exe", "4"},
                              point);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out, "file one.exe 0\nfile two.exe 0\n");
    expect_sound(2, 4);
    EXPECT_EQ(find("one.exe"), "1");
    EXPECT_EQ(find("two.exe"), "2");
    EXPECT_EQ(find("three.exe"), "(none)");
    EXPECT_EQ(client({"file", "five.exe", "5"}).out, "file five.exe 0\n");
  }
}
#endif

// The second writer waits for the first one's commit, then writes after it.
TEST_F(QxProcess, TwoWritersAtOnceBothSucceedOneAfterTheOther) {
  std::string held = dir / "held", go = dir / "go", out_a = dir / "a.out", out_b = dir / "b.out";
  env_changes env{{"QX_USER_DB", db}, {"-QX_TEST_FAIL", ""}};
  pid_t a = test_support::spawn_program(
      {QX_TEST_CLIENT, "begin", "start", "ns", "Files", "new", "set", "FNS_FILENAME", "a.exe", "set",
       "FNS_TYPE", "A", "add", "mark", held, "wait", go, "commit", "end"},
      env, out_a);
  for (int i = 0; i < 1000 && !test_support::file_exists(held); ++i) usleep(10000);
  ASSERT_TRUE(test_support::file_exists(held));
  pid_t b = test_support::spawn_program({QX_TEST_CLIENT, "file", "b.exe", "B"}, env, out_b);
  usleep(200000);  // b is now waiting for the write lock
  int status = 0;
  EXPECT_EQ(waitpid(b, &status, WNOHANG), 0) << "b did not wait for a";
  test_support::write_file(go, "");
  EXPECT_EQ(test_support::wait_program(a), 0);
  EXPECT_EQ(test_support::wait_program(b), 0);
  EXPECT_NE(test_support::read_file(out_a).find("commit 0"), std::string::npos);
  EXPECT_EQ(test_support::read_file(out_b), "file b.exe 0\n");
  EXPECT_EQ(find("a.exe"), "A");
  EXPECT_EQ(find("b.exe"), "B");
  expect_sound(2, 4);
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// A handler that calls qx_abort_write and qx_end while a call is under way: the call
// finishes, the next one rolls back, and nothing reaches the file.
TEST_F(QxProcess, AbortAndEndFromAHandlerInsideACall) {
  std::string usr1 = std::to_string(SIGUSR1);
  program_result r =
      client({"trap", usr1, "begin", "start", "ns", "Files", "new", "set", "FNS_FILENAME", "x.exe", "add",
              "find", "x.exe", "commit", "begin", "ns", "Files", "find", "x.exe"},
             "get_entry:1:USR1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("signal handled\nfind found\ncommit 4\nbegin 0\nns 5\nfind none\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(find("x.exe"), "(none)");
}
#endif

TEST_F(QxProcess, AbortAndEndReturnInEveryState) {
  program_result r = client({"abort", "end", "end", "begin", "abort", "end", "end", "abort"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "abort 4\nend 4\nend 4\nbegin 0\nabort 5\nend 0\nend 4\nabort 4\n");
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// Three records in a row under each QX_TEST_FAIL value: which calls fail, which
// signals come, and which values are ignored whole.
TEST_F(QxProcess, TestFailSeam) {
  struct row {
    const char *value;
    int status;
    const char *out;
  };
  const char *all_ok = "file a 0\nfile b 0\nfile c 0\n";
  const row rows[] = {
      {"", 0, all_ok},
      // A failed commit leaves the transaction open; the record calls nothing more.
      {"commit_write:2", 0, "file a 0\nfile b 11\nfile c 13\n"},
      {"commit_write:2:fail", 0, "file a 0\nfile b 11\nfile c 13\n"},
      {"add_attribute:3", 0, "file a 0\nfile b 11\nfile c 0\n"},  // two per record
      {"start_write:1,start_write:3", 0, "file a 11\nfile b 0\nfile c 11\n"},
      {"begin:2,add_entry:2", 0, "file a 0\nfile b 11\nfile c 11\n"},
      {"get_namespace_id:1", 0, "file a 0\nfile b 7\nfile c 0\n"},  // null handle
      {"end:1", 0, "file a 11\nfile b 0\nfile c 0\n"},
      {"begin:2:CHLD", 0, all_ok},  // ignored signal: the call goes on
      {"add_entry:2:TERM", 128 + SIGTERM, "file a 0\n"},
      {"alloc_entry:3:term", 128 + SIGTERM, "file a 0\nfile b 0\n"},
      // Malformed: ignored as a whole.
      {"commit_write:0", 0, all_ok},
      {"commit_write", 0, all_ok},
      {"commit_write:", 0, all_ok},
      {"commit_write:x", 0, all_ok},
      {"commit_write:-1", 0, all_ok},
      {"commit_write:+2", 0, all_ok},
      {"commit_write:2:NOSUCH", 0, all_ok},
      {"commit_write:2:SIGTERM", 0, all_ok},
      {"commit_write:2,", 0, all_ok},
      {",commit_write:2", 0, all_ok},
      {"commit_write:2,bogus:1", 0, all_ok},
      {" commit_write:2", 0, all_ok},
      {"qx_commit_write:2", 0, all_ok},
      {"commit_write:99999999999", 0, all_ok},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.value);
    db = dir / ("seam" + std::to_string(n++) + ".qxdb");
    program_result p = client({"file", "a", "A", "file", "b", "B", "file", "c", "C"}, r.value);
    EXPECT_EQ(p.status, r.status) << p.err;
    EXPECT_EQ(p.out, r.out);
  }
}

// qx_remove_entry under the seam: a failed or killed removal leaves the entry whole.
TEST_F(QxProcess, RemoveEntryFailsOrDiesWithoutATrace) {
  struct row {
    const char *value;
    int status;
    const char *out;
    const char *after;
  };
  const row rows[] = {
      {"", 0, "remove 0\ncommit 0\n", "(none)"},
      {"remove_entry:1", 0, "remove 11\ncommit 0\n", "A"},
      {"remove_entry:1:KILL", 128 + SIGKILL, "", "A"},
      {"commit_write:1:KILL", 128 + SIGKILL, "remove 0\n", "A"},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.value);
    db = dir / ("remove" + std::to_string(n++) + ".qxdb");
    ASSERT_EQ(client({"file", "a.exe", "A", "file", "b.exe", "B"}).status, 0);
    program_result p =
        client({"begin", "start", "ns", "Files", "find", "a.exe", "remove", "commit"}, r.value);
    EXPECT_EQ(p.status, r.status) << p.err;
    size_t at = p.out.find("find found\n");
    ASSERT_NE(at, std::string::npos) << p.out;
    EXPECT_EQ(p.out.substr(at + 11), r.out);
    EXPECT_EQ(find("a.exe"), r.after);
    EXPECT_EQ(find("b.exe"), "B");
    expect_sound(std::string(r.after) == "A" ? 2 : 1, std::string(r.after) == "A" ? 4 : 2);
  }
}
#endif

}  // namespace
