// SPDX-License-Identifier: MIT
// libqx within one process: lifetimes, matching, argument checks, deferred rollback.
// Each test has its own file through QX_USER_DB (the library looks the file up again
// at every new session). Tests that need a fresh process are in libqx_process_test.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qx/index.h"
#include "qx/lookup.h"
#include "qx/match.h"
#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::add_text;
using test_support::file_exists;
using test_support::put;
using test_support::temp_dir;
using test_support::use_namespace;

std::string value_of(qx_namespace ns, qx_entry e, const char *name) {
  const char *v = qx_get_attribute(ns, e, qx_get_attribute_id(ns, name));
  return v ? v : "(none)";
}

// TAG of the entry that text finds in namespace ns_name, read in a session of its own.
std::string lookup(const char *ns_name, const std::string &text) {
  EXPECT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace ns = qx_get_namespace_id(ns_name);
  qx_entry e = ns ? qx_get_entry(ns, 1, text.c_str()) : nullptr;
  std::string tag = e ? value_of(ns, e, "TAG") : "(none)";
  EXPECT_EQ(qx_end(), QX_OK);
  return tag;
}

struct row {
  std::string ns, name, type, value;
  long long entry;
};

std::vector<row> walk_all() {
  std::vector<row> rows;
  EXPECT_EQ(qx_begin(nullptr), QX_OK);
  int rc = qx_walk(
      [](const qx_walk_row *r, void *ctx) {
        static_cast<std::vector<row> *>(ctx)->push_back(
            {r->ns, r->name, r->type, std::string(r->value, r->value_length), r->entry});
        return 0;
      },
      &rows);
  EXPECT_EQ(rc, QX_OK);
  qx_end();
  return rows;
}

class QxApi : public test_support::qx_file_test {};

TEST_F(QxApi, MissingFileReadsAsEmptyUntilTheFirstWrite) {
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  EXPECT_EQ(qx_get_namespace_id("Files"), nullptr);
  EXPECT_EQ(qx_end(), QX_OK);
  EXPECT_FALSE(file_exists(path)) << "a read created the file";

  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "a.exe", "A"), nullptr);
  commit_end();
  EXPECT_TRUE(file_exists(path));
  EXPECT_EQ(lookup("Files", "a.exe"), "A");
}

TEST_F(QxApi, DefaultPathMakesAPrivateFolderAndNoHomeIsAnError) {
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("QX_USER_DB");
  setenv("HOME", dir.path.c_str(), 1);
  open_write();
  commit_end();
  struct stat sb;
  ASSERT_EQ(stat((dir / ".qxtables").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_TRUE(file_exists(dir / ".qxtables/user.qxdb"));

  unsetenv("HOME");
  EXPECT_EQ(qx_begin(nullptr), QX_ERR_NO_DATABASE);
  setenv("HOME", old_home.c_str(), 1);
}

// The path handed out is the file that a session then writes, whichever rule gives it.
TEST_F(QxApi, DatabasePathNamesTheFileTheLibraryUses) {
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string named = dir / "named.qxdb", home = dir / "home",
                    by_default = home + "/.qxtables/user.qxdb";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  struct env_case {
    const char *name;
    const char *db, *home;  // null: unset
    int rc;
    std::string path;
    int is_default;
  };
  const env_case cases[] = {
      {"QX_USER_DB set", named.c_str(), home.c_str(), QX_OK, named, 0},
      {"QX_USER_DB set, no HOME", named.c_str(), nullptr, QX_OK, named, 0},
      {"QX_USER_DB empty", "", home.c_str(), QX_OK, by_default, 1},
      {"QX_USER_DB unset", nullptr, home.c_str(), QX_OK, by_default, 1},
      {"neither", nullptr, nullptr, QX_ERR_NO_DATABASE, "", -1},
      {"both empty", "", "", QX_ERR_NO_DATABASE, "", -1},
  };
  for (const env_case &c : cases) {
    SCOPED_TRACE(c.name);
    c.db ? setenv("QX_USER_DB", c.db, 1) : unsetenv("QX_USER_DB");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    const char *given = "unchanged";
    int is_default = -1;
    ASSERT_EQ(qx_database_path(&given, &is_default), c.rc);
    EXPECT_EQ(is_default, c.is_default);
    if (c.rc != QX_OK) {
      EXPECT_STREQ(given, "unchanged");
      EXPECT_EQ(qx_begin(nullptr), c.rc);
      continue;
    }
    EXPECT_EQ(given, c.path);
    unlink(c.path.c_str());
    open_write();
    commit_end();
    EXPECT_TRUE(file_exists(given)) << "the session wrote elsewhere";
  }
  setenv("HOME", old_home.c_str(), 1);
  const char *given = nullptr;
  EXPECT_EQ(qx_database_path(&given, nullptr), QX_OK) << "is_default may be left out";
  EXPECT_EQ(qx_database_path(nullptr, nullptr), QX_ERR_BAD_ARGUMENT);
}

// How a write transaction ends decides what stays.
TEST_F(QxApi, OnlyACommitKeepsTheWrites) {
  struct ending {
    const char *name;
    std::function<void()> finish;
    bool kept;
  };
  const ending endings[] = {
      {"commit",
       [] {
         EXPECT_EQ(qx_commit_write(0), QX_OK);
         EXPECT_EQ(qx_end(), QX_OK);
       },
       true},
      {"abort",
       [] {
         EXPECT_EQ(qx_abort_write(0), QX_OK);
         EXPECT_EQ(qx_end(), QX_OK);
       },
       false},
      {"end-only", [] { EXPECT_EQ(qx_end(), QX_OK); }, false},
  };
  for (const auto &e : endings) {
    SCOPED_TRACE(e.name);
    std::string key = std::string(e.name) + ".exe";
    open_write();
    qx_namespace extra = nullptr;
    ASSERT_EQ(qx_add_namespace((std::string("Extra-") + e.name).c_str(), &extra), QX_OK);
    ASSERT_NE(put(files, "FNS_FILENAME", key, e.name), nullptr);
    e.finish();
    EXPECT_EQ(lookup("Files", key), e.kept ? e.name : "(none)");
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    EXPECT_EQ(qx_get_namespace_id((std::string("Extra-") + e.name).c_str()) != nullptr, e.kept);
    qx_end();
  }
}

TEST_F(QxApi, NamespaceOfAnAbandonedTransactionIsRefused) {
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_namespace ns = nullptr;
  ASSERT_EQ(qx_add_namespace("Files", &ns), QX_OK);
  ASSERT_EQ(qx_abort_write(0), QX_OK);
  // The session goes on, but the namespace is gone with the transaction.
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_entry e = nullptr;
  EXPECT_EQ(qx_alloc_entry(ns, &e), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_get_namespace_id("Files"), nullptr);
  qx_namespace again = nullptr;
  EXPECT_EQ(qx_add_namespace("Files", &again), QX_OK);
  EXPECT_EQ(qx_commit_write(0), QX_OK);
}

// Add gives QX_ATTRIBUTE_EXISTS, then modify replaces value and type; on an entry
// held in memory, one just stored, and one found again in a later transaction.
TEST_F(QxApi, AttributeExistsThenModify) {
  enum stage { PENDING, STORED, FOUND };
  for (stage s : {PENDING, STORED, FOUND}) {
    SCOPED_TRACE(s);
    std::string key = "k" + std::to_string(s);
    open_write();
    qx_entry e = nullptr;
    ASSERT_EQ(qx_alloc_entry(files, &e), QX_OK);
    ASSERT_EQ(add_text(files, &e, "FNS_FILENAME", key), QX_OK);
    if (s != PENDING) {
      ASSERT_EQ(qx_add_entry(files, e), QX_OK);
    }
    if (s == FOUND) {
      commit_end();
      open_write();
      e = qx_get_entry(files, 1, key.c_str());
      ASSERT_NE(e, nullptr);
    }
    ASSERT_EQ(qx_add_attribute(files, &e, "FNS_TYPE", "str", "old", 3), QX_OK);
    EXPECT_EQ(qx_add_attribute(files, &e, "FNS_TYPE", "str", "new", 3), QX_ATTRIBUTE_EXISTS);
    EXPECT_EQ(value_of(files, e, "FNS_TYPE"), "old");
    EXPECT_EQ(qx_modify_attribute(files, &e, "FNS_TYPE", "refto-Types", "newer", 5), QX_OK);
    EXPECT_EQ(value_of(files, e, "FNS_TYPE"), "newer");
    EXPECT_EQ(qx_modify_attribute(files, &e, "MISSING", "str", "x", 1), QX_ERR_NO_ATTRIBUTE);
    if (s == PENDING) {
      ASSERT_EQ(qx_add_entry(files, e), QX_OK);
    }
    commit_end();
  }
  std::vector<row> rows = walk_all();
  ASSERT_EQ(rows.size(), 6u);
  for (const auto &r : rows) {
    if (r.name != "FNS_TYPE") continue;
    EXPECT_EQ(r.type, "refto-Types");
    EXPECT_EQ(r.value, "newer");
  }
}

// The walk against the database's own sort: namespaces by creation, entries by
// insertion, attributes by first write, with namespaces interleaved, names written
// out of alphabetical order, attributes added to old entries later and values replaced.
TEST_F(QxApi, WalkOrderIsTheSortedOrderOfTheRows) {
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const char *names[] = {"Z", "TAG", "A", "FNS_TYPE", "M", "B"};
  for (int round = 0; round < 4; ++round) {
    open_write();
    qx_namespace spaces[] = {files, types, use_namespace(("Ns" + std::to_string(round)).c_str())};
    for (int i = 0; i < 30; ++i) {
      qx_namespace ns = spaces[next(3)];
      qx_entry e = nullptr;
      if (next(3) == 0) {  // an older entry gets more
        e = qx_get_entry(ns, 1, ("k" + std::to_string(next(30))).c_str());
        if (!e) continue;
      } else {
        ASSERT_EQ(qx_alloc_entry(ns, &e), QX_OK);
        ASSERT_EQ(add_text(ns, &e, ns == types ? "TYPE_NAME" : "FNS_FILENAME", "k" + std::to_string(i)),
                  QX_OK);
      }
      for (int k = 0, n = static_cast<int>(next(4)); k < n; ++k) {
        const char *name = names[next(6)];
        if (add_text(ns, &e, name, "v" + std::to_string(i)) == QX_ATTRIBUTE_EXISTS) {
          ASSERT_EQ(qx_modify_attribute(ns, &e, name, "t", "w", 1), QX_OK);
        }
      }
      ASSERT_EQ(qx_add_entry(ns, e), QX_OK);
    }
    commit_end();
  }
  std::vector<row> walked = walk_all();
  std::vector<row> sorted;
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT n.name, e.id, a.name, a.type, a.value FROM namespaces n "
                               "JOIN entries e ON e.ns = n.id JOIN attributes a ON a.entry = e.id "
                               "ORDER BY n.id, e.id, a.id",
                               -1, &s, nullptr),
            SQLITE_OK);
  auto text = [s](int i) {
    return std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
  };
  while (sqlite3_step(s) == SQLITE_ROW)
    sorted.push_back({text(0), text(2), text(3), text(4), sqlite3_column_int64(s, 1)});
  sqlite3_finalize(s);
  sqlite3_close(db);
  ASSERT_GT(sorted.size(), 100u);
  ASSERT_EQ(walked.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(walked[i].ns, sorted[i].ns);
    EXPECT_EQ(walked[i].entry, sorted[i].entry);
    EXPECT_EQ(walked[i].name, sorted[i].name);
    EXPECT_EQ(walked[i].type, sorted[i].type);
    EXPECT_EQ(walked[i].value, sorted[i].value);
  }
}

TEST_F(QxApi, FilesMatchingExactThenFoldedThenExtensionThenGlob) {
  open_write();
  const char *keys[][2] = {
      {"readme.txt", "exact-lower"},
      {"README.TXT", "exact-upper"},
      {"*.doc", "doc-old"},
      {"*.DOC", "doc-new"},
      {"*.gz", "gz"},
      {"*.tar.gz", "tar-gz"},
      {"Make*", "make-glob"},
      {"*.[ch]", "c-glob"},
      {"dup.exe", "dup-first"},
      {"dup.exe", "dup-second"},
      {"*.", "dot-only"},
      {"[", "bad-glob"},
  };
  for (auto &k : keys) ASSERT_NE(put(files, "FNS_FILENAME", k[0], k[1]), nullptr) << k[0];
  commit_end();
  const char *cases[][2] = {
      {"readme.txt", "exact-lower"},
      {"README.TXT", "exact-upper"},
      {"ReadMe.Txt", "exact-upper"},  // both fold to it: the newest wins
      {"letter.doc", "doc-new"},      // *.doc and *.DOC fold alike: the newest wins
      {"LETTER.Doc", "doc-new"},
      {"*.doc", "doc-old"},    // a pattern is found as itself first
      {"a.tar.gz", "tar-gz"},  // the longest dotted suffix first
      {"a.b.gz", "gz"},
      {"X.GZ", "gz"},
      {"Makefile", "make-glob"},
      {"MAKEFILE.am", "make-glob"},
      {"main.c", "c-glob"},
      {"MAIN.H", "c-glob"},
      {"dup.exe", "dup-second"},
      {"name.", "dot-only"},
      {"notes", "(none)"},
      {"", "(none)"},
      {"main.cc", "(none)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(lookup("Files", c[0]), c[1]);
  }
}

// Sessions read through SQLite, as on a database without a current index beside it,
// while one of these lives.
struct without_index {
  without_index() { qxi_index_enabled = false; }
  ~without_index() { qxi_index_enabled = true; }
};

// Lookups enough to make the session's snapshot build its index of keys.
void warm_up(qx_namespace ns) {
  for (int i = 0; i < 300; ++i) qx_get_entry(ns, 1, ("filler" + std::to_string(i % 50) + ".bin").c_str());
  ASSERT_TRUE(qxi_lookup_indexed()) << "the index was not built";
}

// The same table as above and Types' exact keys, answered from the index in memory.
TEST_F(QxApi, LookupsFromMemoryFindWhatTheFileFinds) {
  without_index sql_reads;
  open_write();
  const char *keys[][2] = {
      {"readme.txt", "exact-lower"},
      {"README.TXT", "exact-upper"},
      {"*.doc", "doc-old"},
      {"*.DOC", "doc-new"},
      {"*.gz", "gz"},
      {"*.tar.gz", "tar-gz"},
      {"Make*", "make-glob"},
      {"*.[ch]", "c-glob"},
      {"dup.exe", "dup-first"},
      {"dup.exe", "dup-second"},
      {"*.", "dot-only"},
      {"[", "bad-glob"},
      {"*z*", "z-old"},
      {"*Z*", "z-new"},
  };
  for (auto &k : keys) ASSERT_NE(put(files, "FNS_FILENAME", k[0], k[1]), nullptr) << k[0];
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "filler" + std::to_string(i) + ".bin", "f"), nullptr);
  ASSERT_NE(put(types, "TYPE_NAME", "Editor-prog", "editor"), nullptr);
  commit_end();
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace f = qx_get_namespace_id("Files"), t = qx_get_namespace_id("Types");
  warm_up(f);
  const char *cases[][3] = {
      {"Files", "readme.txt", "exact-lower"},
      {"Files", "ReadMe.Txt", "exact-upper"},
      {"Files", "LETTER.Doc", "doc-new"},
      {"Files", "*.doc", "doc-old"},
      {"Files", "a.tar.gz", "tar-gz"},
      {"Files", "a.b.gz", "gz"},
      {"Files", "MAKEFILE.am", "make-glob"},
      {"Files", "MAIN.H", "c-glob"},
      {"Files", "dup.exe", "dup-second"},
      {"Files", "name.", "dot-only"},
      {"Files", "lazy", "z-new"},
      {"Files", "notes", "(none)"},
      {"Files", "", "(none)"},
      {"Files", "main.cc", "(none)"},
      {"Types", "Editor-prog", "editor"},
      {"Types", "editor-prog", "(none)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
    qx_namespace ns = std::strcmp(c[0], "Files") == 0 ? f : t;
    qx_entry e = qx_get_entry(ns, 1, c[1]);
    EXPECT_EQ(e ? value_of(ns, e, "TAG") : "(none)", c[2]);
  }
  EXPECT_TRUE(qxi_lookup_indexed());
  qx_end();
}

// A folder's lookups in one session hand out one handle per entry and one text per
// value, however often they are asked for; the next session refuses the old ones.
TEST_F(QxApi, RepeatedLookupsShareOneHandleAndOneText) {
  without_index sql_reads;
  open_write();
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "filler" + std::to_string(i) + ".bin", "f"), nullptr);
  commit_end();
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "from the index" : "through SQL");
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    qx_namespace f = qx_get_namespace_id("Files");
    qx_attribute tag = qx_get_attribute_id(f, "TAG");
    if (indexed) warm_up(f);
    qx_entry e = qx_get_entry(f, 1, "filler7.bin");
    const char *v = qx_get_attribute(f, e, tag);
    ASSERT_TRUE(e && v);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(qx_get_entry(f, 1, "FILLER7.BIN"), e);
      EXPECT_EQ(qx_get_attribute(f, e, tag), v);
    }
    EXPECT_STREQ(v, "f");
    qx_end();
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    qx_namespace f2 = qx_get_namespace_id("Files");
    EXPECT_EQ(qx_get_attribute(f2, e, qx_get_attribute_id(f2, "TAG")), nullptr)
        << "a handle of the last session";
    qx_end();
  }
}

// Reads served from memory show the session's snapshot; a read that has to go to the
// file and finds it changed moves the snapshot forward, and the next session starts
// from the file's state. Texts handed out stay as they were for the whole session.
// The other writer is a second connection of this process: a fork would close ours.
TEST_F(QxApi, ASnapshotMovesForwardOnlyWhereItReadsTheFile) {
  without_index sql_reads;
  open_write();
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "filler" + std::to_string(i) + ".bin", "f"), nullptr);
  ASSERT_NE(put(files, "FNS_FILENAME", "kept.exe", "old"), nullptr);
  commit_end();
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace f = qx_get_namespace_id("Files");
  qx_attribute tag = qx_get_attribute_id(f, "TAG");
  warm_up(f);
  qx_entry kept = qx_get_entry(f, 1, "kept.exe");
  const char *old_value = qx_get_attribute(f, kept, tag);
  ASSERT_STREQ(old_value, "old");

  {  // another connection commits a new entry and changes kept.exe
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char *sql =
        "BEGIN IMMEDIATE;"
        "UPDATE attributes SET value = 'new' WHERE name = 'TAG' AND entry = "
        "  (SELECT id FROM entries WHERE key = 'kept.exe');"
        "INSERT INTO entries(ns, key, folded, ext, glob) "
        "  VALUES ((SELECT id FROM namespaces WHERE name = 'Files'), 'late.exe', 'late.exe', NULL, 0);"
        "INSERT INTO attributes(entry, name, type, value) VALUES (last_insert_rowid(), 'TAG', 'str', 'late');"
        "COMMIT;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  EXPECT_EQ(qx_get_entry(f, 1, "late.exe"), nullptr) << "served from the snapshot in memory";
  EXPECT_STREQ(qx_get_attribute(f, kept, tag), "old");
  // filler3's values were never loaded: reading them goes to the file, which moved on.
  qx_entry filler = qx_get_entry(f, 1, "filler3.bin");
  ASSERT_NE(filler, nullptr);
  EXPECT_STREQ(qx_get_attribute(f, filler, tag), "f");
  EXPECT_STREQ(qx_get_attribute(f, kept, tag), "new");
  EXPECT_STREQ(old_value, "old") << "a text handed out never changes";
  EXPECT_NE(qx_get_entry(f, 1, "late.exe"), nullptr);
  qx_end();
  EXPECT_EQ(lookup("Files", "late.exe"), "late");
}

TEST_F(QxApi, TypesMatchExactlyAndOtherNamespacesNotAtAll) {
  open_write();
  ASSERT_NE(put(types, "TYPE_NAME", "Editor-prog", "editor"), nullptr);
  ASSERT_NE(put(types, "TYPE_NAME", "*.doc", "pattern-type"), nullptr);
  qx_namespace misc = use_namespace("Misc");
  ASSERT_NE(put(misc, "FNS_FILENAME", "x", "misc"), nullptr);
  commit_end();
  const char *cases[][3] = {
      {"Types", "Editor-prog", "editor"}, {"Types", "editor-prog", "(none)"},
      {"Types", "Editor*", "(none)"},     {"Types", "a.doc", "(none)"},
      {"Types", "*.doc", "pattern-type"}, {"Misc", "x", "(none)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
    EXPECT_EQ(lookup(c[0], c[1]), c[2]);
  }
}

TEST_F(QxApi, WritingTheKeyAttributeMovesTheEntry) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "old.exe", "moved"), nullptr);
  commit_end();

  open_write();
  qx_entry e = qx_get_entry(files, 1, "old.exe");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qx_modify_attribute(files, &e, "FNS_FILENAME", "str", "new.exe", 7), QX_OK);
  EXPECT_EQ(qx_get_entry(files, 1, "old.exe"), nullptr) << "own writes are seen at once";
  EXPECT_EQ(qx_get_entry(files, 1, "NEW.EXE"), e);
  // A key added later makes an entry findable.
  qx_entry keyless = put(types, "OTHER", "x", "late");
  ASSERT_NE(keyless, nullptr);
  EXPECT_EQ(qx_get_entry(types, 1, "Late-file"), nullptr);
  ASSERT_EQ(add_text(types, &keyless, "TYPE_NAME", "Late-file"), QX_OK);
  EXPECT_EQ(qx_get_entry(types, 1, "Late-file"), keyless);
  commit_end();
  EXPECT_EQ(lookup("Files", "old.exe"), "(none)");
  EXPECT_EQ(lookup("Files", "new.exe"), "moved");
}

TEST_F(QxApi, ReadsSeeCommittedStatePlusOwnWrites) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "committed.exe", "c"), nullptr);
  commit_end();

  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "mine.exe", "m"), nullptr);
  qx_entry held = nullptr;
  ASSERT_EQ(qx_alloc_entry(files, &held), QX_OK);
  ASSERT_EQ(add_text(files, &held, "FNS_FILENAME", "held.exe"), QX_OK);
  EXPECT_NE(qx_get_entry(files, 1, "committed.exe"), nullptr);
  EXPECT_NE(qx_get_entry(files, 1, "mine.exe"), nullptr);
  EXPECT_EQ(qx_get_entry(files, 1, "held.exe"), nullptr) << "not added yet";
  EXPECT_EQ(value_of(files, held, "FNS_FILENAME"), "held.exe");
  // An entry from a lookup takes writes without qx_add_entry; adding it gives 0.
  qx_entry found = qx_get_entry(files, 1, "committed.exe");
  ASSERT_EQ(add_text(files, &found, "EXTRA", "x"), QX_OK);
  EXPECT_EQ(qx_add_entry(files, found), QX_OK);
  commit_end();

  ASSERT_EQ(qx_begin(nullptr), QX_OK);  // reads without a write transaction
  qx_namespace f = qx_get_namespace_id("Files");
  qx_entry e = qx_get_entry(f, 1, "committed.exe");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(value_of(f, e, "EXTRA"), "x");
  EXPECT_EQ(qx_get_entry(f, 1, "held.exe"), nullptr) << "never added, so never stored";
  qx_end();
}

TEST_F(QxApi, ValuesStayValidToTheEndOfTheTransaction) {
  open_write();
  qx_entry program = put(types, "TYPE_NAME", "Editor-prog", "first");
  qx_entry pending = nullptr;
  ASSERT_EQ(qx_alloc_entry(types, &pending), QX_OK);
  ASSERT_EQ(add_text(types, &pending, "TAG", "held"), QX_OK);
  qx_attribute tag = qx_get_attribute_id(types, "TAG");
  const char *stored_old = qx_get_attribute(types, program, tag);
  const char *pending_old = qx_get_attribute(types, pending, tag);
  ASSERT_TRUE(stored_old && pending_old);
  ASSERT_EQ(qx_modify_attribute(types, &program, "TAG", "str", "second", 6), QX_OK);
  ASSERT_EQ(qx_modify_attribute(types, &pending, "TAG", "str", "changed", 7), QX_OK);
  for (int i = 0; i < 100; ++i) qx_get_attribute(types, program, tag);  // churn
  EXPECT_STREQ(stored_old, "first");
  EXPECT_STREQ(pending_old, "held");
  EXPECT_STREQ(qx_get_attribute(types, program, tag), "second");
  // A value handed out is good as the value of a later write.
  qx_entry copy = nullptr;
  ASSERT_EQ(qx_alloc_entry(types, &copy), QX_OK);
  ASSERT_EQ(qx_add_attribute(types, &copy, "TYPE_NAME", "type-id", stored_old,
                             static_cast<int>(std::strlen(stored_old))),
            QX_OK);
  ASSERT_EQ(qx_add_entry(types, copy), QX_OK);
  ASSERT_EQ(qx_add_entry(types, pending), QX_OK);
  commit_end();
  EXPECT_EQ(lookup("Types", "first"), "(none)") << "copy has no TAG";
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace t = qx_get_namespace_id("Types");
  EXPECT_NE(qx_get_entry(t, 1, "first"), nullptr);
  qx_end();
}

// Every bad call gives its own code and changes nothing: afterwards the transaction
// commits exactly the one entry written properly.
TEST_F(QxApi, BadArgumentsGiveDistinctCodesAndChangeNothing) {
  struct bad_call {
    const char *what;
    int expected;
    std::function<int()> call;
  };
  // Outside any session.
  ASSERT_EQ(qx_end(), QX_ERR_NOT_BEGUN);
  qx_get_namespace_id(nullptr);
  qx_namespace none = nullptr;
  qx_entry no_entry = nullptr;
  const bad_call unbegun[] = {
      {"start_write", QX_ERR_NOT_BEGUN, [] { return qx_start_write("user"); }},
      {"add_namespace", QX_ERR_NOT_BEGUN, [&] { return qx_add_namespace("Files", &none); }},
      {"alloc_entry", QX_ERR_NOT_BEGUN, [&] { return qx_alloc_entry(none, &no_entry); }},
      {"add_attribute", QX_ERR_NOT_BEGUN, [&] { return add_text(none, &no_entry, "A", "v"); }},
      {"add_entry", QX_ERR_NOT_BEGUN, [&] { return qx_add_entry(none, no_entry); }},
      {"commit_write", QX_ERR_NOT_BEGUN, [] { return qx_commit_write(0); }},
      {"abort_write", QX_ERR_NOT_BEGUN, [] { return qx_abort_write(0); }},
      {"commit_write reserved", QX_ERR_NOT_BEGUN, [] { return qx_commit_write(1); }},
      {"abort_write reserved", QX_ERR_NOT_BEGUN, [] { return qx_abort_write(1); }},
      {"end", QX_ERR_NOT_BEGUN, [] { return qx_end(); }},
      {"begin reserved", QX_ERR_BAD_ARGUMENT,
       [] {
         int x;
         return qx_begin(&x);
       }},
  };
  for (const auto &c : unbegun) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }

  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  const bad_call no_write[] = {
      {"add_namespace", QX_ERR_NO_WRITE, [&] { return qx_add_namespace("Files", &none); }},
      {"alloc_entry", QX_ERR_NO_WRITE, [&] { return qx_alloc_entry(none, &no_entry); }},
      {"modify_attribute", QX_ERR_NO_WRITE,
       [&] { return qx_modify_attribute(none, &no_entry, "A", "t", "v", 1); }},
      {"commit_write", QX_ERR_NO_WRITE, [] { return qx_commit_write(0); }},
      {"commit_write reserved", QX_ERR_NO_WRITE, [] { return qx_commit_write(1); }},
      {"abort_write reserved", QX_ERR_NO_WRITE, [] { return qx_abort_write(1); }},
      {"abort_write", QX_ERR_NO_WRITE, [] { return qx_abort_write(0); }},
      {"unknown database", QX_ERR_UNKNOWN_DATABASE, [] { return qx_start_write("system"); }},
      {"null database", QX_ERR_BAD_ARGUMENT, [] { return qx_start_write(nullptr); }},
  };
  for (const auto &c : no_write) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
  qx_get_namespace_id(nullptr);  // settles the abort above: no transaction to abandon

  open_write();
  qx_entry good = nullptr, type_entry = nullptr;
  ASSERT_EQ(qx_alloc_entry(files, &good), QX_OK);
  ASSERT_EQ(add_text(files, &good, "FNS_FILENAME", "good.exe"), QX_OK);
  ASSERT_EQ(qx_alloc_entry(types, &type_entry), QX_OK);
  int on_stack = 0;
  qx_namespace forged_ns = reinterpret_cast<qx_namespace>(&on_stack);
  qx_entry forged_entry = reinterpret_cast<qx_entry>(&on_stack);
  qx_entry null_entry = nullptr;
  // Handles of one kind where another belongs.
  qx_attribute tag_id = qx_get_attribute_id(files, "TAG");
  qx_namespace entry_as_ns = reinterpret_cast<qx_namespace>(good);
  qx_namespace attribute_as_ns = reinterpret_cast<qx_namespace>(tag_id);
  qx_entry ns_as_entry = reinterpret_cast<qx_entry>(files);
  qx_entry attribute_as_entry = reinterpret_cast<qx_entry>(tag_id);
  const bad_call in_write[] = {
      {"start twice", QX_ERR_IN_WRITE, [] { return qx_start_write("user"); }},
      {"namespace exists", QX_ERR_NAMESPACE_EXISTS,
       [&] {
         qx_namespace n;
         return qx_add_namespace("Files", &n);
       }},
      {"namespace null name", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_namespace n;
         return qx_add_namespace(nullptr, &n);
       }},
      {"namespace empty name", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_namespace n;
         return qx_add_namespace("", &n);
       }},
      {"namespace null out", QX_ERR_BAD_ARGUMENT, [] { return qx_add_namespace("New", nullptr); }},
      {"alloc null ns", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_entry e;
         return qx_alloc_entry(nullptr, &e);
       }},
      {"alloc forged ns", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_entry e;
         return qx_alloc_entry(forged_ns, &e);
       }},
      {"alloc null out", QX_ERR_BAD_ARGUMENT, [&] { return qx_alloc_entry(files, nullptr); }},
      {"attr null name", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, nullptr, "t", "v", 1); }},
      {"attr empty name", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "", "t", "v", 1); }},
      {"attr null type", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "A", nullptr, "v", 1); }},
      {"attr null value", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "A", "t", nullptr, 0); }},
      {"attr negative length", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "A", "t", "v", -1); }},
      {"attr length past the text", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "A", "t", "v", 2); }},
      {"attr NUL inside", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &good, "A", "t", "a\0b", 3); }},
      {"attr null entry address", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, nullptr, "A", "t", "v", 1); }},
      {"attr null entry", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &null_entry, "A", "t", "v", 1); }},
      {"attr forged entry", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &forged_entry, "A", "t", "v", 1); }},
      {"attr other namespace", QX_ERR_WRONG_NAMESPACE,
       [&] { return qx_add_attribute(files, &type_entry, "A", "t", "v", 1); }},
      {"modify other namespace", QX_ERR_WRONG_NAMESPACE,
       [&] { return qx_modify_attribute(types, &good, "FNS_FILENAME", "t", "v", 1); }},
      {"modify missing", QX_ERR_NO_ATTRIBUTE,
       [&] { return qx_modify_attribute(files, &good, "A", "t", "v", 1); }},
      {"alloc entry as ns", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_entry e;
         return qx_alloc_entry(entry_as_ns, &e);
       }},
      {"alloc attribute as ns", QX_ERR_BAD_ARGUMENT,
       [&] {
         qx_entry e;
         return qx_alloc_entry(attribute_as_ns, &e);
       }},
      {"attr entry as ns", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(entry_as_ns, &good, "A", "t", "v", 1); }},
      {"attr ns as entry", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_add_attribute(files, &ns_as_entry, "A", "t", "v", 1); }},
      {"modify attribute as entry", QX_ERR_BAD_ARGUMENT,
       [&] { return qx_modify_attribute(files, &attribute_as_entry, "FNS_FILENAME", "t", "v", 1); }},
      {"add ns as entry", QX_ERR_BAD_ARGUMENT, [&] { return qx_add_entry(files, ns_as_entry); }},
      {"add entry as ns", QX_ERR_BAD_ARGUMENT, [&] { return qx_add_entry(entry_as_ns, good); }},
      {"add null entry", QX_ERR_BAD_ARGUMENT, [&] { return qx_add_entry(files, nullptr); }},
      {"add other namespace", QX_ERR_WRONG_NAMESPACE, [&] { return qx_add_entry(files, type_entry); }},
      {"commit reserved", QX_ERR_BAD_ARGUMENT, [] { return qx_commit_write(1); }},
      {"abort reserved", QX_ERR_BAD_ARGUMENT, [] { return qx_abort_write(1); }},
  };
  for (const auto &c : in_write) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
  }
  // The calls that hand out pointers give null.
  qx_attribute type_tag = qx_get_attribute_id(types, "TAG");
  EXPECT_EQ(qx_get_entry(files, 2, "good.exe"), nullptr);
  EXPECT_EQ(qx_get_entry(files, 1, nullptr), nullptr);
  EXPECT_EQ(qx_get_entry(forged_ns, 1, "x"), nullptr);
  EXPECT_EQ(qx_get_attribute_id(files, ""), nullptr);
  EXPECT_EQ(qx_get_attribute_id(nullptr, "A"), nullptr);
  EXPECT_EQ(qx_get_attribute(files, good, type_tag), nullptr);
  EXPECT_EQ(qx_get_attribute(files, forged_entry, qx_get_attribute_id(files, "A")), nullptr);
  EXPECT_EQ(qx_get_entry(entry_as_ns, 1, "good.exe"), nullptr);
  EXPECT_EQ(qx_get_attribute_id(entry_as_ns, "A"), nullptr);
  EXPECT_EQ(qx_get_attribute(entry_as_ns, good, tag_id), nullptr);
  EXPECT_EQ(qx_get_attribute(files, attribute_as_entry, tag_id), nullptr);
  EXPECT_EQ(qx_get_attribute(files, good, reinterpret_cast<qx_attribute>(good)), nullptr);

  ASSERT_EQ(qx_add_entry(files, good), QX_OK);
  commit_end();
  std::vector<row> rows = walk_all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ns, "Files");
  EXPECT_EQ(rows[0].name, "FNS_FILENAME");
  EXPECT_EQ(rows[0].value, "good.exe");
}

void abandon_from_handler(int) {
  qx_abort_write(0);
  qx_end();
}

// The signal path only marks; the next call rolls back and ends the session.
TEST_F(QxApi, DeferredRollbackAfterAbortAndEndFromASignalHandler) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = abandon_from_handler;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "kept.exe", "kept"), nullptr);
  commit_end();
  open_write();
  qx_entry e = put(files, "FNS_FILENAME", "lost.exe", "lost");
  ASSERT_NE(e, nullptr);
  raise(SIGUSR1);
  EXPECT_EQ(qx_commit_write(0), QX_ERR_NOT_BEGUN) << "the session ended with the signal";
  EXPECT_EQ(qx_get_entry(files, 1, "kept.exe"), nullptr) << "old handles are refused";
  EXPECT_EQ(lookup("Files", "lost.exe"), "(none)");
  EXPECT_EQ(lookup("Files", "kept.exe"), "kept");

  // Twice in a row, and with nothing open: both return, nothing breaks.
  raise(SIGUSR1);
  raise(SIGUSR1);
  EXPECT_EQ(qx_end(), QX_ERR_NOT_BEGUN);
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "after.exe", "after"), nullptr);
  commit_end();
  EXPECT_EQ(lookup("Files", "after.exe"), "after");
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(QxApi, AbortWithoutEndKeepsTheSession) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "gone.exe", "gone"), nullptr);
  EXPECT_EQ(qx_abort_write(0), QX_OK);
  EXPECT_EQ(qx_abort_write(0), QX_ERR_NO_WRITE) << "already marked";
  EXPECT_EQ(qx_commit_write(0), QX_ERR_NO_WRITE);
  EXPECT_EQ(qx_get_entry(files, 1, "gone.exe"), nullptr);
  EXPECT_EQ(qx_end(), QX_OK);
  EXPECT_EQ(qx_end(), QX_ERR_NOT_BEGUN);
}

TEST_F(QxApi, FilesThatAreNoTypeDatabaseAreRefused) {
  auto make_sqlite = [](const std::string &p, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  struct bad_file {
    const char *what;
    std::function<void(const std::string &)> make;
    int expected;
  };
  const bad_file files_[] = {
      {"garbage", [](const std::string &p) { test_support::write_file(p, std::string(4096, 'x')); },
       QX_ERR_CORRUPT},
      {"foreign tables", [&](const std::string &p) { make_sqlite(p, "CREATE TABLE t(x)"); },
       QX_ERR_CORRUPT},
      {"newer version", [&](const std::string &p) { make_sqlite(p, "PRAGMA user_version = 99"); },
       QX_ERR_VERSION},
      {"an extra trigger",
       [&](const std::string &p) {
         setenv("QX_USER_DB", p.c_str(), 1);
         ASSERT_EQ(qx_begin(nullptr), QX_OK);
         ASSERT_EQ(qx_start_write("user"), QX_OK);
         ASSERT_EQ(qx_commit_write(0), QX_OK);
         qx_end();
         setenv("QX_USER_DB", (p + ".other").c_str(), 1);
         qx_begin(nullptr);  // lets go of p
         qx_end();
         make_sqlite(p, "CREATE TRIGGER t AFTER INSERT ON entries BEGIN SELECT 1; END");
       },
       QX_ERR_CORRUPT},
      {"empty file", [](const std::string &p) { test_support::write_file(p, ""); }, QX_OK},
  };
  for (const auto &f : files_) {
    SCOPED_TRACE(f.what);
    std::string p = dir / (std::string(f.what) + ".qxdb");
    f.make(p);
    setenv("QX_USER_DB", p.c_str(), 1);
    EXPECT_EQ(qx_begin(nullptr), f.expected);
    if (f.expected == QX_OK) {
      EXPECT_EQ(qx_get_namespace_id("Files"), nullptr);
      open_write();
      commit_end();
    }
    qx_end();
  }
}

// A forked child leaves the parent's connection alone and opens its own.
TEST_F(QxApi, AForkedChildUsesAConnectionOfItsOwn) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "parent.exe", "parent"), nullptr);
  commit_end();
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace f = qx_get_namespace_id("Files");
  qx_entry parent = qx_get_entry(f, 1, "parent.exe");
  ASSERT_NE(parent, nullptr);
  const char *parent_tag = qx_get_attribute(f, parent, qx_get_attribute_id(f, "TAG"));
  ASSERT_STREQ(parent_tag, "parent");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = qx_get_entry(f, 1, "parent.exe") == nullptr;  // the parent's handles are not its own
    ok = ok && qx_begin(nullptr) == QX_OK && qx_start_write("user") == QX_OK;
    qx_namespace cf = qx_get_namespace_id("Files");
    ok = ok && cf && put(cf, "FNS_FILENAME", "child.exe", "child") && qx_commit_write(0) == QX_OK;
    qx_end();
    std::exit(ok ? 0 : 1);  // runs the exit hook in the child
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  qx_entry child = qx_get_entry(f, 1, "child.exe");
  ASSERT_NE(child, nullptr);
  // The fork closed the connection; what the session was given lives on.
  EXPECT_STREQ(parent_tag, "parent");
  EXPECT_EQ(qx_get_entry(f, 1, "parent.exe"), parent);
  EXPECT_EQ(value_of(f, child, "TAG"), "child");
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  ASSERT_NE(put(f, "FNS_FILENAME", "after.exe", "after"), nullptr);
  commit_end();
  EXPECT_EQ(lookup("Files", "after.exe"), "after");
}

// The newest pattern that fnmatch finds to match, trying every one: what the compiled
// table must give.
int64_t newest_match(const std::vector<qxi_glob> &globs, const std::string &text) {
  int64_t best = 0;
  for (const auto &g : globs)
    if (g.id > best && fnmatch(g.pattern.c_str(), text.c_str(), 0) == 0) best = g.id;
  return best;
}

void expect_same_as_fnmatch(const std::vector<qxi_glob> &globs, const std::vector<std::string> &texts) {
  qxi_glob_table table;
  qxi_compile_globs(&table, globs);
  for (const auto &t : texts) {
    std::string patterns;
    for (const auto &g : globs) patterns += " " + g.pattern;
    EXPECT_EQ(qxi_match_globs(&table, t), newest_match(globs, t))
        << "text '" << t << "' patterns" << patterns;
  }
}

TEST(QxGlobs, CompiledTableMatchesAsFnmatchOnATable) {
  const char *patterns[] = {
      "Make*",        "*.[ch]", "README*",    "*~",    "#*#",   "core.*", "*zq1?[0-9]",
      "zq2*",         "*zq3~",  "[z]q4*.t?t", "*",     "?",     "??",     "[",
      "a[",           "[]]",    "[]a]*",      "[!a]*", "[^a]x", "[!]",    "[a-c]d",
      "[[:digit:]]*", "[\\]]x", "\\*",        "x\\",   "\\[x]", "a\\?b",  "a*b*c",
      "**",           "*x*",    "*.tar.*",    "a?c*d", "",
  };
  std::vector<qxi_glob> globs;
  int64_t id = 1;
  for (const char *p : patterns) globs.push_back({id++, p});
  const char *texts[] = {
      "makefile", "Makefile", "main.c", "main.h", "main.cc", "readme",   "readme.txt", "notes~", "#x#",
      "core.1",   "core",     "azq15",  "zq2",    "xzq3~",   "zq4a.txt", "x",          "xy",     "[",
      "a[",       "]",        "]a",     "b",      "bx",      "ax",       "c",          "bd",     "1",
      "\\]x",     "]x",       "*",      "x\\",    "[x]",     "a?b",      "axb",        "abc",    "aXbYc",
      "a.tar.gz", "abcd",     "",       ".",      "..",      "-",
  };
  std::vector<std::string> t(std::begin(texts), std::end(texts));
  expect_same_as_fnmatch(globs, t);
  // Each pattern alone, so an earlier match does not hide a wrong answer of a later one.
  for (const auto &g : globs) {
    SCOPED_TRACE(g.pattern);
    expect_same_as_fnmatch({g}, t);
  }
}

TEST(QxGlobs, CompiledTableMatchesAsFnmatchOnRandomPatterns) {
  unsigned seed = 2024;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const std::string pattern_chars = "ab.*?[]!^-\\:", text_chars = "ab.[]!^-\\*?:";
  auto random_text = [&](const std::string &chars, unsigned longest) {
    std::string s;
    for (unsigned i = 0, n = next(longest + 1); i < n; ++i)
      s += chars[next(static_cast<unsigned>(chars.size()))];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<qxi_glob> globs;
    for (unsigned i = 0, n = 1 + next(30); i < n; ++i)
      globs.push_back({1 + next(1000), random_text(pattern_chars, 7)});
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back(random_text(text_chars, 7));
    // Texts that some pattern matches, so the hits are tried as well as the misses.
    for (const auto &g : globs) {
      std::string t;
      for (char c : g.pattern) t += c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' ? 'a' : c;
      texts.push_back(t);
    }
    expect_same_as_fnmatch(globs, texts);
    if (HasFailure()) break;
  }
}

TEST(QxStrerror, NamesEveryCodeDistinctly) {
  std::vector<std::string> seen;
  for (int code = 0; code <= QX_ERR_NO_SHARED_MEMORY; ++code) {
    const char *text = qx_strerror(code);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 3u);
    for (const auto &s : seen) EXPECT_NE(s, text) << code;
    seen.push_back(text);
  }
  EXPECT_NE(qx_strerror(-1), nullptr);
  EXPECT_NE(qx_strerror(12345), nullptr);
}

}  // namespace
