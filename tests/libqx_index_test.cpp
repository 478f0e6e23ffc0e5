// SPDX-License-Identifier: MIT
// The read-only index beside the database: its answers are the database's, it is
// never stale after a commit of libqx, damage makes readers fall back to SQLite, and
// writers keep it up by a delta rather than a rebuild.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qx/index.h"
#include "qx/index_file.h"
#include "qx/lookup.h"
#include "qx/qx.h"
#include "qx/state.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::put;
using test_support::read_file;
using test_support::run_program;
using test_support::write_file;

class QxIndex : public test_support::qx_file_test {
 protected:
  std::string index = path + "-index";
  std::string delta = index + "-delta";

  void TearDown() override {
    qx_file_test::TearDown();
    qxi_index_enabled = true;
  }

  // The TAG of what a new session finds for text in ns, or "(none)"; from the index
  // or through SQLite.
  std::string answer(const char *ns, const std::string &text, bool from_index) {
    qxi_index_enabled = from_index;
    EXPECT_EQ(qx_begin(nullptr), QX_OK);
    qx_namespace n = qx_get_namespace_id(ns);
    qx_entry e = n ? qx_get_entry(n, 1, text.c_str()) : nullptr;
    const char *tag = e ? qx_get_attribute(n, e, qx_get_attribute_id(n, "TAG")) : nullptr;
    std::string result = tag ? tag : e ? "(no tag)" : "(none)";
    qx_end();
    qxi_index_enabled = true;
    return result;
  }

  // A new session answers from the index without opening SQLite.
  bool served_by_index() {
    EXPECT_EQ(leave_file(), QX_OK);  // closes this process's connection
    setenv("QX_USER_DB", path.c_str(), 1);
    EXPECT_EQ(qx_begin(nullptr), QX_OK);
    qx_namespace f = qx_get_namespace_id("Files");
    if (f) qx_get_entry(f, 1, "anything.exe");
    bool served = qxi_st().db == nullptr;
    qx_end();
    return served;
  }

  // What the file check of qx check reports: its problems, or its notes.
  std::vector<std::string> problems(int wanted = QX_CHECK_PROBLEM) {
    std::pair<int, std::vector<std::string>> found{wanted, {}};
    EXPECT_EQ(qx_begin(nullptr), QX_OK);
    EXPECT_EQ(qx_check_file(
                  path.c_str(),
                  [](int kind, const char *p, void *c) {
                    auto *f = static_cast<std::pair<int, std::vector<std::string>> *>(c);
                    if (kind == f->first) f->second.push_back(p);
                    return 0;
                  },
                  &found),
              QX_OK);
    qx_end();
    return found.second;
  }

  // One record written by a fresh process, which may end without its exit hook.
  void client_writes(const std::string &name, const std::string &tag, bool killed) {
    std::vector<std::string> argv{QX_TEST_CLIENT, "begin", "start", "ns",  "Files", "new", "set",
                                  "FNS_FILENAME", name,    "set",   "TAG", tag,     "add", "commit"};
    argv.push_back(killed ? "quit" : "end");
    test_support::program_result r = run_program(argv, {{"QX_USER_DB", path}, {"-QX_TEST_FAIL", ""}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("commit 0"), std::string::npos) << r.out;
  }

  // What one lookup in the session open finds, as answer() does.
  static std::string answer_in_session(const std::string &text) {
    qx_namespace n = qx_get_namespace_id("Files");
    qx_entry e = n ? qx_get_entry(n, 1, text.c_str()) : nullptr;
    const char *tag = e ? qx_get_attribute(n, e, qx_get_attribute_id(n, "TAG")) : nullptr;
    return tag ? tag : e ? "(no tag)" : "(none)";
  }

  // The state word of the index's header, as readers see it.
  uint64_t state_word() {
    uint64_t word = 0;
    int fd = open(index.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, &word, sizeof word, 16), ssize_t(sizeof word));
    close(fd);
    return word;
  }

  // Whether qx check notes the index stale (readers ask SQLite).
  bool stale() { return problems(QX_CHECK_NOTE).size() == 1; }

  ino_t inode_of(const std::string &file) {
    struct stat sb;
    return stat(file.c_str(), &sb) == 0 ? sb.st_ino : 0;
  }
};

qx_entry find(qx_namespace ns, const char *text) { return qx_get_entry(ns, 1, text); }

bool set_tag(qx_namespace ns, qx_entry e, const char *tag) {
  return qx_modify_attribute(ns, &e, "TAG", "str", tag, static_cast<int>(std::strlen(tag))) == QX_OK;
}

// Every step of a lookup, over a base and deltas on top of it (removals, changed
// values, a changed key, a new pattern), answers as the database does.
TEST_F(QxIndex, AnswersAreTheDatabasesThroughABaseAndItsDeltas) {
  open_write();
  const char *files_rows[][2] = {
      {"readme.txt", "exact-lower"},
      {"README.TXT", "exact-upper"},
      {"ReadMe.Txt", "exact-upper"},
      {"*.doc", "doc-old"},
      {"*.DOC", "doc-new"},
      {"*.tar.gz", "tar-gz"},
      {"*.gz", "gz"},
      {"Makefile*", "make-glob"},
      {"*.[ch]", "c-glob"},
      {"dup.exe", "dup-first"},
      {"dup.exe", "dup-second"},
      {"gone.exe", "gone"},
      {"changed.exe", "before"},
      {"rekeyed.exe", "rekeyed"},
      {"name.", "dot-only"},
  };
  for (auto &r : files_rows) ASSERT_NE(put(files, "FNS_FILENAME", r[0], r[1]), nullptr) << r[0];
  ASSERT_NE(put(types, "TYPE_NAME", "Editor-prog", "editor"), nullptr);
  for (int i = 0; i < 40; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "filler" + std::to_string(i), "f"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  const ino_t base = inode_of(index);
  ASSERT_NE(base, 0u);

  // One session, two transactions: the delta holds both.
  open_write();
  ASSERT_EQ(qx_remove_entry(files, find(files, "gone.exe")), QX_OK);
  ASSERT_EQ(qx_remove_entry(files, find(files, "dup.exe")), QX_OK);  // dup-first wins again
  ASSERT_TRUE(set_tag(files, find(files, "changed.exe"), "after"));
  qx_entry rekeyed = find(files, "rekeyed.exe");
  ASSERT_EQ(qx_modify_attribute(files, &rekeyed, "FNS_FILENAME", "str", "renamed.exe", 11), QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  ASSERT_NE(put(files, "FNS_FILENAME", "*.x?z", "xz-glob"), nullptr);
  ASSERT_NE(put(files, "FNS_FILENAME", "new.bin", "new"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index()) << "the connection's closing wrote the first delta";
  // A second session on top of the first delta.
  open_write();
  ASSERT_EQ(qx_remove_entry(files, find(files, "new.bin")), QX_OK);
  ASSERT_NE(put(files, "FNS_FILENAME", "newer.bin", "newer"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  EXPECT_EQ(inode_of(index), base) << "a small session writes a delta, not a new base";
  EXPECT_TRUE(test_support::file_exists(delta));

  const char *cases[][3] = {
      {"Files", "readme.txt", "exact-lower"},
      {"Files", "README.TXT", "exact-upper"},
      {"Files", "rEADME.txt", "exact-upper"},  // folded: the newest folding to it
      {"Files", "letter.doc", "doc-new"},
      {"Files", "*.doc", "doc-old"},
      {"Files", "a.tar.gz", "tar-gz"},
      {"Files", "X.GZ", "gz"},
      {"Files", "Makefile.am", "make-glob"},
      {"Files", "MAIN.H", "c-glob"},
      {"Files", "a.xyz", "xz-glob"},  // a pattern added in a delta
      {"Files", "dup.exe", "dup-first"},
      {"Files", "gone.exe", "(none)"},
      {"Files", "changed.exe", "after"},
      {"Files", "rekeyed.exe", "(none)"},
      {"Files", "renamed.exe", "rekeyed"},
      {"Files", "new.bin", "(none)"},
      {"Files", "newer.bin", "newer"},
      {"Files", "name.", "dot-only"},
      {"Files", "filler7", "f"},
      {"Files", "main.cc", "(none)"},
      {"Files", "", "(none)"},
      {"Types", "Editor-prog", "editor"},
      {"Types", "editor-prog", "(none)"},
      {"Misc", "x", "(none)"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c[1]);
    EXPECT_EQ(answer(c[0], c[1], true), c[2]);
    EXPECT_EQ(answer(c[0], c[1], false), c[2]);
  }
  EXPECT_TRUE(problems().empty());

  // The reader's tables are the mapped file: no copies in the session's memory.
  ASSERT_TRUE(served_by_index());
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace f = qx_get_namespace_id("Files");
  qx_attribute tag = qx_get_attribute_id(f, "TAG");
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 40; ++i) {
      qx_entry e = find(f, ("filler" + std::to_string(i)).c_str());
      ASSERT_NE(e, nullptr);
      ASSERT_STREQ(qx_get_attribute(f, e, tag), "f");
    }
  EXPECT_FALSE(qxi_lookup_indexed());
  EXPECT_EQ(qxi_lookup_values_held(), 0u);
  qx_end();
}

// Patterns compiled from the base give way to a delta's: a reader that keeps the base
// mapped across sessions matches what the delta says.
TEST_F(QxIndex, APatternOfADeltaReachesAReaderThatKeptTheBase) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "*.[ch]", "c-glob"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "a.xyz", true), "(none)");  // compiles the base's patterns
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "*.x?z", "xz-glob"), nullptr);
  commit_end();
  EXPECT_EQ(answer("Files", "a.xyz", true), "xz-glob");
  EXPECT_EQ(answer("Files", "a.c", true), "c-glob");
}

// Changes past a quarter of the base make a new base, and the delta goes.
TEST_F(QxIndex, ManyChangesMakeANewBase) {
  open_write();
  for (int i = 0; i < 300; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "a" + std::to_string(i), "a"), nullptr);
  commit_end();
  const ino_t base = inode_of(index);
  open_write();
  for (int i = 0; i < 300; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "b" + std::to_string(i), "b"), nullptr);
  commit_end();
  EXPECT_NE(inode_of(index), base);
  EXPECT_FALSE(test_support::file_exists(delta));
  EXPECT_EQ(answer("Files", "b299", true), "b");
  EXPECT_TRUE(served_by_index());
}

// Whatever happened since the index was written, the next session sees every commit
// of libqx: a writer killed before it brought the index up, two commits in a row by
// two processes whose times and sizes say nothing, a commit after a checkpoint.
TEST_F(QxIndex, EveryCommitIsSeenByTheNextSession) {
  ASSERT_TRUE(test_support::write_record("first.exe"));
  ASSERT_TRUE(served_by_index());
  struct stat db_before, index_before;
  ASSERT_EQ(stat(path.c_str(), &db_before), 0);
  ASSERT_EQ(stat(index.c_str(), &index_before), 0);
  auto pin_times = [&] {
    // The files' times as before: nothing but the index's state may tell.
    for (const std::string &file : {path, path + "-wal", index}) {
      struct timespec times[2] = {db_before.st_mtim, db_before.st_mtim};
      utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
  };
  struct row {
    const char *what;
    std::function<void()> before;
    bool killed;
  };
  const row rows[] = {
      {"a writer killed before the upkeep", [] {}, true},
      {"a second one right after", [] {}, true},
      {"after a checkpoint",
       [&] {
         sqlite3 *db = nullptr;
         ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(RESTART)", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       },
       false},
      {"a writer that ends as usual", [] {}, false},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    std::string name = "late" + std::to_string(n++) + ".exe";
    EXPECT_EQ(answer("Files", name, true), "(none)");
    client_writes(name, r.what, r.killed);
    if (r.killed) {
      EXPECT_EQ(problems(QX_CHECK_NOTE).size(), 1u) << "the check notes the index stale";
    }
    pin_times();
    EXPECT_EQ(answer("Files", name, true), r.what);
    EXPECT_EQ(answer("Files", "late0.exe", true), "a writer killed before the upkeep");
  }
  // Times pinned after a write change the stamps the index was written for: stale,
  // until the next write.
  client_writes("last.exe", "last", false);
  EXPECT_TRUE(served_by_index()) << "the last writer made the index current again";
  EXPECT_TRUE(problems().empty());
}

// The index shows one database file: another renamed over it is read through SQLite.
TEST_F(QxIndex, ADatabaseRenamedOverIsNoticed) {
  ASSERT_TRUE(test_support::write_record("old.exe"));
  std::string other = dir / "other.qxdb";
  setenv("QX_USER_DB", other.c_str(), 1);
  ASSERT_TRUE(test_support::write_record("new.exe"));
  setenv("QX_USER_DB", path.c_str(), 1);
  EXPECT_EQ(answer("Files", "old.exe", true), "(no tag)");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(answer("Files", "old.exe", true), "(none)");
  EXPECT_EQ(answer("Files", "new.exe", true), "(no tag)");
  EXPECT_FALSE(served_by_index());
  EXPECT_TRUE(problems().empty());
  EXPECT_EQ(problems(QX_CHECK_NOTE).size(), 1u) << "the index beside it is stale";
}

// A database made anew at the path starts without the index of the one removed
// from there, which its inode number, if reused, would make look current.
TEST_F(QxIndex, ANewDatabaseFileStartsWithoutAnOldIndex) {
  ASSERT_TRUE(test_support::write_record("old.exe"));
  ASSERT_TRUE(served_by_index());
  for (const char *suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);  // makes the file; nothing is committed
  ASSERT_EQ(qx_abort_write(0), QX_OK);
  qx_end();
  EXPECT_FALSE(test_support::file_exists(index));
  EXPECT_EQ(answer("Files", "old.exe", true), "(none)");
}

// A damaged index is taken for a missing one: answers come from SQLite, nothing reads
// outside the file, and the check says so.
TEST_F(QxIndex, ADamagedIndexIsTakenForAMissingOne) {
  open_write();
  for (int i = 0; i < 20; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "f" + std::to_string(i) + ".exe", "t"), nullptr);
  ASSERT_NE(put(files, "FNS_FILENAME", "*.glob?", "g"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  const std::string good = read_file(index);
  ASSERT_GT(good.size(), sizeof(qxi_ix_header));
  qxi_ix_header h;
  std::memcpy(&h, good.data(), sizeof h);
  auto patched = [&](size_t at, uint64_t value, size_t width) {
    std::string s = good;
    std::memcpy(&s[at], &value, width);
    return s;
  };
  auto section_at = [&](qxi_ix_section s) { return static_cast<size_t>(h.sections[s].offset); };
  struct row {
    const char *what;
    std::string content;
  };
  const row rows[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"a section past the end",
       patched(offsetof(qxi_ix_header, sections) + 16 * QXI_IX_DIRECTORY, good.size(), 8)},
      {"every key points outside",
       [&] {
         std::string s = good;
         for (size_t i = 0; i < h.sections[QXI_IX_SLOTS].count; ++i)
           std::memcpy(&s[section_at(QXI_IX_SLOTS) + i * sizeof(qxi_ix_slot) + offsetof(qxi_ix_slot, ref)],
                       "\xff\xff\xff\x7f", 4);
         return s;
       }()},
      {"entries outside",
       [&] {
         std::string s = good;
         for (size_t i = 0; i < h.sections[QXI_IX_DIRECTORY].count; ++i)
           std::memcpy(&s[section_at(QXI_IX_DIRECTORY) + i * 4], "\xff\xff\xff\x7f", 4);
         return s;
       }()},
      {"varints that run on",
       [&] {
         std::string s = good;
         for (size_t i = section_at(QXI_IX_RECORDS); i < section_at(QXI_IX_STRINGS); ++i) s[i] |= '\x80';
         return s;
       }()},
      {"texts without their end",
       [&] {
         std::string s = good;
         for (size_t i = section_at(QXI_IX_RECORDS); i < s.size(); ++i)
           if (s[i] == '\0') s[i] = 'x';
         return s;
       }()},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    write_file(index, r.content);
    chmod(index.c_str(), 0600);
    EXPECT_EQ(answer("Files", "f7.exe", true), "t");
    EXPECT_EQ(answer("Files", "x.globz", true), "g");
    EXPECT_EQ(answer("Files", "none.exe", true), "(none)");
    std::vector<std::string> found = problems();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(index + ": "), std::string::npos) << found[0];
  }
  // The next write makes anew one that no reader can take.
  write_file(index, good.substr(0, 100));
  ASSERT_TRUE(test_support::write_record("after.exe"));
  EXPECT_TRUE(served_by_index());
  EXPECT_TRUE(problems().empty());
}

// An index of an older format is taken for a missing one, without a fault to report,
// and the next write makes one of this format.
TEST_F(QxIndex, AnIndexOfAnotherFormatIsMadeAnewByTheNextWrite) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "kept.exe", "kept"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  std::string old = read_file(index);
  const uint32_t version = QXI_IX_VERSION - 1;
  std::memcpy(&old[offsetof(qxi_ix_header, version)], &version, sizeof version);
  write_file(index, old);
  ASSERT_EQ(chmod(index.c_str(), 0600), 0);
  EXPECT_FALSE(served_by_index());
  EXPECT_EQ(answer("Files", "kept.exe", true), "kept");
  EXPECT_TRUE(problems().empty());
  std::vector<std::string> notes = problems(QX_CHECK_NOTE);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("of format " + std::to_string(version)), std::string::npos) << notes[0];
  ASSERT_TRUE(test_support::write_record("after.exe"));
  EXPECT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "kept.exe", true), "kept");
  EXPECT_TRUE(problems(QX_CHECK_NOTE).empty());
}

// Its answers decide what program opens a file: an index that another user made, or
// that others could change, is not read (a database in a shared folder), the check says
// so, and writes go on and replace it.
TEST_F(QxIndex, AnIndexOthersCouldWriteOrMadeIsNotUsed) {
  ASSERT_TRUE(test_support::write_record("kept.exe", "kept"));
  ASSERT_TRUE(served_by_index());
  struct row {
    const char *what;
    std::function<int()> apply;
  };
  const row rows[] = {
      {"writable by its group", [&] { return chmod(index.c_str(), 0620); }},
      {"writable by others", [&] { return chmod(index.c_str(), 0602); }},
      {"another user's", [&] { return geteuid() == 0 ? chown(index.c_str(), 12345, 12345) : 0; }},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    if (std::string(r.what) == "another user's" && geteuid() != 0) continue;  // needs root
    ASSERT_EQ(r.apply(), 0);
    EXPECT_FALSE(served_by_index());
    EXPECT_EQ(answer("Files", "kept.exe", true), answer("Files", "kept.exe", false));
    std::vector<std::string> found = problems();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("only they may write"), std::string::npos) << found[0];
    ASSERT_TRUE(test_support::write_record("next" + std::to_string(n++) + ".exe"));
    EXPECT_TRUE(served_by_index());
    EXPECT_TRUE(problems().empty());
  }
}

// A commit by a program that does not mark the index (the sqlite3 shell), and a file
// put back at the path under the inode number of the one removed, are noticed: readers
// ask SQLite, the check notes the index stale, and the next write makes it current.
TEST_F(QxIndex, AChangeByAnotherProgramIsNoticed) {
  const std::string insert =
      "INSERT INTO entries(ns, key, folded, ext, glob) VALUES ((SELECT id FROM namespaces "
      "WHERE name = 'Files'), 'foreign.exe', 'foreign.exe', 'exe', 0);";
  const std::string backup = dir / "backup.qxdb";
  struct row {
    const char *what;
    std::function<void()> change;
  };
  const row rows[] = {
      {"the sqlite3 shell",
       [&] {
         test_support::program_result r = run_program({"/usr/bin/sqlite3", path, insert});
         ASSERT_EQ(r.status, 0) << r.err;
       }},
      {"a file removed and put back",
       [&] {
         // Copied back as cp does, into the inode number just freed, its times kept.
         ASSERT_EQ(unlink(path.c_str()), 0);
         write_file(path, read_file(backup));
         struct stat sb;
         ASSERT_EQ(stat(backup.c_str(), &sb), 0);
         struct timespec times[2] = {sb.st_atim, sb.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(test_support::write_record("kept.exe"));
    ASSERT_EQ(leave_file(), QX_OK);
    // The backup: the state with foreign.exe, made through a copy of the file.
    write_file(backup, read_file(path));
    test_support::program_result made = run_program({"/usr/bin/sqlite3", backup, insert});
    ASSERT_EQ(made.status, 0) << made.err;
    setenv("QX_USER_DB", path.c_str(), 1);
    ASSERT_TRUE(served_by_index());
    EXPECT_EQ(answer("Files", "foreign.exe", true), "(none)");
    r.change();
    EXPECT_EQ(answer("Files", "foreign.exe", true), "(no tag)");
    EXPECT_EQ(answer("Files", "kept.exe", true), "(no tag)");
    EXPECT_TRUE(problems().empty());
    EXPECT_EQ(problems(QX_CHECK_NOTE).size(), 1u) << "the index is stale";
    ASSERT_TRUE(test_support::write_record("next.exe"));
    EXPECT_TRUE(served_by_index());
    EXPECT_EQ(answer("Files", "foreign.exe", true), "(no tag)");
    EXPECT_TRUE(problems().empty());
    ASSERT_EQ(leave_file(), QX_OK);
    for (const char *suffix : {"", "-wal", "-shm", "-index", "-index-delta"})
      unlink((path + suffix).c_str());
    setenv("QX_USER_DB", path.c_str(), 1);
  }
}

// The POSIX locks this process holds on the database file and its -shm, as
// /proc/locks lists them: "ID: POSIX ADVISORY READ PID MAJ:MIN:INODE START END".
std::vector<std::string> own_locks(const std::string &db) {
  std::vector<std::string> found;
  struct stat file {
  }, shm{};
  stat(db.c_str(), &file);
  stat((db + "-shm").c_str(), &shm);
  std::istringstream in(read_file("/proc/locks"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, pid, where, start, end;
    fields >> id >> kind >> advisory >> mode >> pid >> where >> start >> end;
    if (kind != "POSIX" || pid != std::to_string(getpid())) continue;
    // MAJ:MIN:INODE, the numbers in hexadecimal, decimal and decimal.
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    auto is = [&](const struct stat &sb) {
      return inode == sb.st_ino && major == ::major(sb.st_dev) && minor == ::minor(sb.st_dev);
    };
    const char *of = is(file) ? "file" : is(shm) ? "shm" : nullptr;
    if (of) found.push_back(std::string(of) + " " + mode + " " + start + "-" + end);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());  // what is held, not how often listed
  return found;
}

// The index code never opens the database or its -shm through a descriptor of its
// own: closing one would drop every POSIX lock the process's connection holds there,
// and a writer that then took itself for the last connection would delete the -shm
// under a long-lived reader. Sessions of every kind leave the connection's locks.
TEST_F(QxIndex, SessionsOfEveryKindKeepTheConnectionsLocks) {
  ASSERT_TRUE(test_support::write_record("first.exe"));
  const std::vector<std::string> held = own_locks(path);
  ASSERT_FALSE(held.empty()) << "the connection stays open between sessions";
  struct row {
    const char *what;
    std::function<void()> session;
  };
  const row rows[] = {
      {"a read answered from the index",
       [&] { EXPECT_EQ(answer("Files", "first.exe", true), "(no tag)"); }},
      {"a read answered by SQLite", [&] { EXPECT_EQ(answer("Files", "first.exe", false), "(no tag)"); }},
      {"a write", [&] { ASSERT_TRUE(test_support::write_record("second.exe")); }},
      {"an abandoned write",
       [&] {
         open_write();
         ASSERT_NE(put(files, "FNS_FILENAME", "third.exe", "t"), nullptr);
         ASSERT_EQ(qx_abort_write(0), QX_OK);
         qx_end();
         qx_get_namespace_id(nullptr);  // any call settles the two above
       }},
      {"a read on a stale index",
       [&] {
         client_writes("fourth.exe", "killed", true);
         EXPECT_EQ(answer("Files", "fourth.exe", true), "killed");
       }},
      {"a write over a stale index", [&] { ASSERT_TRUE(test_support::write_record("fifth.exe")); }},
      {"the file check", [&] { EXPECT_TRUE(problems().empty()); }},
      {"a read after the check", [&] { EXPECT_EQ(answer("Files", "fifth.exe", true), "(no tag)"); }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    r.session();
    EXPECT_EQ(own_locks(path), held);
  }
}

// An index file rewritten in place (cp or rsync --inplace truncate it first) under a
// reader that maps it never crashes the reader: the read that meets a lost page goes
// to SQLite, and the next session maps the file anew. In a child, so that a crash is
// a failure of the row rather than of the test program.
TEST_F(QxIndex, AnIndexRewrittenInPlaceNeverCrashesAReader) {
  open_write();
  for (int i = 0; i < 200; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "f" + std::to_string(i), "base"), nullptr);
  commit_end();
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "d.exe", "delta"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  ASSERT_TRUE(test_support::file_exists(delta));
  for (const std::string &file : {index, delta}) {
    SCOPED_TRACE(file);
    const std::string saved = read_file(file);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto all_right = [] {
        for (int i = 0; i < 200; i += 7)
          if (answer_in_session("f" + std::to_string(i)) != "base") return false;
        return answer_in_session("d.exe") == "delta";
      };
      qx_begin(nullptr);
      bool ok = all_right();                      // mapped and read
      ok = truncate(file.c_str(), 0) == 0 && ok;  // cp's first step
      ok = all_right() && ok;
      qx_end();
      write_file(file, saved);  // and its last
      ok = qx_begin(nullptr) == QX_OK && all_right() && ok;
      qx_end();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "an answer was wrong";
  }
  EXPECT_TRUE(served_by_index());
  EXPECT_TRUE(problems().empty());

  // And cp itself over every index file, again and again, while readers run.
  const std::string saved_index = dir / "saved-index", saved_delta = dir / "saved-delta";
  write_file(saved_index, read_file(index));
  write_file(saved_delta, read_file(delta));
  std::vector<std::string> steps;
  for (int session = 0; session < 150; ++session)
    for (const char *step : {"begin", "ns", "Files", "find", "f7", "get", "TAG", "find", "d.exe", "get",
                             "TAG", "find", "f150", "get", "TAG", "end"})
      steps.push_back(step);
  steps.insert(steps.begin(), QX_TEST_CLIENT);
  std::vector<pid_t> readers;
  for (int i = 0; i < 4; ++i)
    readers.push_back(test_support::spawn_program(steps, {{"QX_USER_DB", path}}));
  for (int round = 0; round < 40; ++round) {
    run_program({"/bin/cp", saved_index, index});
    run_program({"/bin/cp", saved_delta, delta});
  }
  for (pid_t reader : readers) EXPECT_EQ(test_support::wait_program(reader), 0) << "a reader crashed";
}

// An index that claims to be current but holds another answer than the database: the
// check names the first key that differs.
TEST_F(QxIndex, TheCheckNamesTheFirstKeyThatDiffers) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "a.exe", "first"), nullptr);
  ASSERT_NE(put(files, "FNS_FILENAME", "b.exe", "second"), nullptr);
  commit_end();  // one session: a base alone
  ASSERT_TRUE(served_by_index());
  qxi_ix_scoped_view v;
  ASSERT_TRUE(qxi_ix_map(index, &v.base));
  qxi_ix_content c;
  ASSERT_TRUE(qxi_ix_read_all(v.base, &c));
  int64_t a = 0, b = 0;
  for (auto &k : c.keys) {
    if (k.text == "a.exe") a = k.second;
    if (k.text == "b.exe") b = k.second;
  }
  ASSERT_TRUE(a && b);
  for (auto &k : c.keys)
    if (k.text == "b.exe") k.first = k.second = a;  // b.exe would open as a.exe
  std::string image;
  ASSERT_TRUE(qxi_ix_image(c, &image));
  const std::string forged = dir / "forged";
  write_file(forged, image);
  ASSERT_EQ(chmod(forged.c_str(), 0600), 0);
  ASSERT_EQ(rename(forged.c_str(), index.c_str()), 0);
  EXPECT_EQ(answer("Files", "b.exe", true), "first");  // what the forged index says
  std::vector<std::string> found = problems();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(
      found[0].find("Files folded key \"b.exe\": the index gives entry " + std::to_string(a) + "/" +
                    std::to_string(a) + ", the database " + std::to_string(b) + "/" + std::to_string(b)),
      std::string::npos)
      << found[0];
}

// Every kind of slot survives a file: those an entry's record answers for, and those
// it cannot (a folded key whose exact and folding entries differ, "no entry has this
// key now", a winner in another file or removed, an entry whose key does not file as
// the slot's text, one of another namespace); and an entry's values come out as they
// went in, short or long, repeated or not.
TEST_F(QxIndex, EveryKindOfSlotAndValueComesBackAsWritten) {
  qxi_ix_content c;
  c.namespaces = {{1, "Files"}, {2, "Types"}};
  const std::string long_value(70000, 'v');
  c.entries = {
      {5, 1, false, "*.Txt", {{"FNS_TYPE", "string", "text/plain"}, {"NOTE", "string", long_value}}},
      {6, 1, false, "readme", {{"FNS_TYPE", "string", "text/plain"}}},
      {7, 0, true, "", {}},
      {9, 2, false, std::string(300, 'k'), {}},
      {10, 2, false, "text/plain", {{"FNS_TYPE", "string", "text/plain"}}}};
  c.keys = {{1, QXI_IX_FOLDED, "*.txt", 0, 5},
            {1, QXI_IX_EXACT, "*.Txt", 5, 0},
            {1, QXI_IX_EXT, "txt", 5, 0},
            {1, QXI_IX_FOLDED, "readme", 6, 6},
            {1, QXI_IX_FOLDED, "makefile", 3, 8},
            {1, QXI_IX_EXACT, "gone", 0, 0},
            {1, QXI_IX_EXT, "doc", 7, 0},
            {1, QXI_IX_EXACT, "b.exe", 5, 0},
            {2, QXI_IX_EXACT, "*.Txt", 5, 0},
            {1, QXI_IX_FOLDED, "readme.txt", 6, 6},
            {2, QXI_IX_EXACT, std::string(300, 'k'), 9, 0},
            {2, QXI_IX_EXACT, "text/plain", 10, 0}};
  c.globs = {{1, 4, "*.t?t"}};
  c.generation = c.state = 3;
  std::string image;
  ASSERT_TRUE(qxi_ix_image(c, &image));
  const std::string file = dir / "image";
  write_file(file, image);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  qxi_ix_scoped_view v;
  ASSERT_TRUE(qxi_ix_map(file, &v.base));
  qxi_ix_content back;
  ASSERT_TRUE(qxi_ix_read_all(v.base, &back));
  auto keys = [](std::vector<qxi_ix_content::key_rec> k) {
    std::vector<std::tuple<int64_t, uint16_t, std::string, int64_t, int64_t>> t;
    for (const auto &r : k) t.emplace_back(r.ns, r.kind, r.text, r.first, r.second);
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(keys(back.keys), keys(c.keys));
  ASSERT_EQ(back.entries.size(), c.entries.size());
  for (size_t i = 0; i < c.entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].id, c.entries[i].id);
    EXPECT_EQ(back.entries[i].ns, c.entries[i].ns);
    EXPECT_EQ(back.entries[i].removed, c.entries[i].removed);
    EXPECT_EQ(back.entries[i].key, c.entries[i].key);
    EXPECT_EQ(back.entries[i].attributes, c.entries[i].attributes);
  }
  ASSERT_EQ(back.globs.size(), 1u);
  EXPECT_EQ(back.globs[0].pattern, "*.t?t");
  // The lookups read the same from the mapped file.
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "notes.TXT"), 5);
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "*.Txt"), 5);
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "README"), 6);
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "Makefile"), 8);
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "b.exe"), 0);
  EXPECT_EQ(qxi_ix_match(&v, 2, QXI_KEY_EXACT, "*.Txt"), 5);
  EXPECT_EQ(qxi_ix_match(&v, 2, QXI_KEY_EXACT, std::string(300, 'k').c_str()), 9);
  EXPECT_EQ(qxi_ix_match(&v, 2, QXI_KEY_EXACT, "text/plain"), 10);
  const char *value = nullptr;
  ASSERT_EQ(qxi_ix_value(&v, 5, "NOTE", &value), 1);
  EXPECT_EQ(value, long_value);
  ASSERT_EQ(qxi_ix_value(&v, 6, "FNS_TYPE", &value), 1);
  EXPECT_STREQ(value, "text/plain");
  EXPECT_EQ(qxi_ix_value(&v, 6, "NOTE", &value), 0);
  EXPECT_EQ(qxi_ix_value(&v, 7, "FNS_TYPE", &value), 0);
  EXPECT_FALSE(v.damaged);
}

// A base streamed in many short stretches of slots is the file written in one: each
// stretch finds its records in a pass of its own, and its key records follow in order.
TEST_F(QxIndex, AStreamInShortStretchesWritesTheSameFile) {
  qxi_ix_content c;
  c.namespaces = {{1, "Files"}};
  for (int64_t i = 1; i <= 60; ++i) {
    std::string ext = (i % 5 ? "e" : "E") + std::to_string(i), folded = "e" + std::to_string(i);
    c.entries.push_back(
        {10 + i, 1, false, "*." + ext, {{"FNS_TYPE", "t", "type/" + std::to_string(i % 3)}}});
    c.keys.push_back({1, QXI_IX_FOLDED, "*." + folded, i % 5 ? 10 + i : 0, 10 + i});
    c.keys.push_back({1, QXI_IX_EXT, folded, 10 + i, 0});
    if (i % 5 == 0) c.keys.push_back({1, QXI_IX_EXACT, "*." + ext, 10 + i, 0});
    if (i % 6 == 0) c.keys.push_back({1, QXI_IX_FOLDED, "mixed" + std::to_string(i), 3, 4});
  }
  c.generation = c.state = 5;
  std::string whole;
  ASSERT_TRUE(qxi_ix_image(c, &whole));
  std::sort(c.keys.begin(), c.keys.end(), [](const auto &a, const auto &b) {
    return qxi_ix_hash(a.kind, 0, a.text.data(), a.text.size()) <
           qxi_ix_hash(b.kind, 0, b.text.data(), b.text.size());
  });
  const std::string streamed = dir / "streamed";
  int fd = open(streamed.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  qxi_ix_base_writer::counts n;
  n.keys = c.keys.size();
  n.entries = n.attributes = c.entries.size();
  qxi_ix_base_writer w(fd, c.namespaces, n, 4);
  for (const auto &e : c.entries) ASSERT_TRUE(w.add_entry(e));
  for (const auto &k : c.keys) ASSERT_TRUE(w.add_key(k));
  ASSERT_TRUE(w.finish(c));
  close(fd);
  EXPECT_TRUE(read_file(streamed) == whole);
  qxi_ix_scoped_view v;
  ASSERT_TRUE(qxi_ix_map(streamed, &v.base));
  for (int64_t i = 1; i <= 60; ++i)
    EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, ("a.e" + std::to_string(i)).c_str()), 10 + i) << i;
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_FILE, "Mixed6"), 4);
}

// A base written as a stream places each key at its slot or after the one before, in
// order of hash: the keys that run past the table's end wrap to its first free slots,
// and every key is found where a probe looks.
TEST_F(QxIndex, AStreamedBaseFindsKeysThatWrapPastTheTableEnd) {
  const uint64_t count = 8, slots = count + count / 3 + 1;
  std::vector<qxi_ix_content::key_rec> keys;
  int at_end = 0, at_start = 0;
  for (int i = 0; keys.size() < count; ++i) {
    std::string text = "type/" + std::to_string(i);
    uint64_t home = qxi_ix_slot_of(qxi_ix_hash(QXI_IX_EXACT, 0, text.data(), text.size()), slots);
    if ((home == slots - 1 && at_end < 5 && ++at_end) || (home == 0 && at_start < 3 && ++at_start))
      keys.push_back({1, QXI_IX_EXACT, text, 100 + i, 0});
  }
  auto hash = [](const qxi_ix_content::key_rec &k) {
    return qxi_ix_hash(k.kind, 0, k.text.data(), k.text.size());
  };
  std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) { return hash(a) < hash(b); });
  const std::string streamed = dir / "streamed";
  int fd = open(streamed.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  qxi_ix_base_writer::counts n;
  n.keys = count;
  qxi_ix_base_writer w(fd, {{1, "Types"}}, n);
  for (const auto &k : keys) ASSERT_TRUE(w.add_key(k));
  qxi_ix_content header;
  header.generation = header.state = 7;
  ASSERT_TRUE(w.finish(header));
  close(fd);
  qxi_ix_scoped_view v;
  ASSERT_TRUE(qxi_ix_map(streamed, &v.base));
  for (const auto &k : keys)
    EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_EXACT, k.text.c_str()), k.first) << k.text;
  EXPECT_EQ(qxi_ix_match(&v, 1, QXI_KEY_EXACT, "type/none"), 0);
}

// btrfs numbers a file system's device anew at each mount: the same file, under another
// device number, is still the one the index was written for; another inode is not.
TEST_F(QxIndex, TheIndexOutlivesARemountThatRenumbersTheDevice) {
  ASSERT_TRUE(test_support::write_record("kept.exe"));
  ASSERT_EQ(leave_file(), QX_OK);
  qxi_ix_scoped_view v;
  ASSERT_TRUE(qxi_ix_map(index, &v.base));
  qxi_ix_db_state db;
  ASSERT_TRUE(qxi_ix_db_state_of(path, &db));
  ASSERT_TRUE(qxi_ix_current(v, db));
  qxi_ix_db_state remounted = db;
  remounted.dev = makedev(0, minor(db.dev) + 1);
  EXPECT_TRUE(qxi_ix_current(v, remounted));
  qxi_ix_db_state other = db;
  other.ino = db.ino + 1;
  EXPECT_FALSE(qxi_ix_current(v, other));
}

// A database without an index (written by an older libqx, restored, renamed): readers
// leave it so, and the next session that begins a write makes one, commit or not.
TEST_F(QxIndex, TheNextSessionThatMayWriteMakesAMissingIndex) {
  ASSERT_TRUE(test_support::write_record("kept.exe"));
  ASSERT_EQ(leave_file(), QX_OK);
  for (const char *suffix : {"-index", "-index-delta"}) unlink((path + suffix).c_str());
  setenv("QX_USER_DB", path.c_str(), 1);
  EXPECT_FALSE(served_by_index()) << "a reader makes none";
  EXPECT_FALSE(served_by_index());
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  ASSERT_EQ(qx_abort_write(0), QX_OK);
  ASSERT_EQ(qx_end(), QX_OK);
  EXPECT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "kept.exe", true), "(no tag)");
  EXPECT_TRUE(problems().empty());
}

// A base of patterns alone skips the probes of names; a name added in a delta over it
// (or a base with one) is found, in any case.
TEST_F(QxIndex, NamesAddedOverABaseOfPatternsAreFound) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "*.doc", "doc"), nullptr);
  ASSERT_NE(put(types, "TYPE_NAME", "Editor-prog", "editor"), nullptr);
  for (int i = 0; i < 300; ++i)
    ASSERT_NE(put(files, "FNS_FILENAME", "*.e" + std::to_string(i), "f"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "a.doc", true), "doc");
  EXPECT_EQ(answer("Files", "*.DOC", true), "doc");
  EXPECT_EQ(answer("Types", "Editor-prog", true), "editor");
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "Prog.EXE", "prog"), nullptr);
  commit_end();
  ASSERT_TRUE(served_by_index());
  EXPECT_TRUE(test_support::file_exists(delta));
  for (const char *name : {"Prog.EXE", "prog.exe", "PROG.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer("Files", name, true), "prog");
  }
  EXPECT_EQ(answer("Files", "a.doc", true), "doc");
}

// A process keeps its mark across its sessions: their commits find it and mark nothing
// anew, readers ask SQLite meanwhile, and one delta of all their changes is written
// when the first session ends a while after the first that owed it.
TEST_F(QxIndex, SessionsOfAProcessShareOneMarkAndOneUpkeep) {
  ASSERT_TRUE(test_support::write_record("base.exe"));
  ASSERT_TRUE(served_by_index());
  const ino_t base = inode_of(index);
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "one.exe", "one"), nullptr);
  commit_end();
  const uint64_t mark = state_word();
  EXPECT_TRUE(stale()) << "the upkeep is put off";
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "two.exe", "two"), nullptr);
  commit_end();
  EXPECT_EQ(state_word(), mark) << "the second session's commit marked nothing anew";
  EXPECT_EQ(answer("Files", "two.exe", true), "two");
  usleep(1100 * 1000);                  // past the delay
  ASSERT_EQ(qx_begin(nullptr), QX_OK);  // a session that only reads ends it
  ASSERT_EQ(qx_end(), QX_OK);
  EXPECT_FALSE(stale());
  EXPECT_TRUE(problems().empty());
  EXPECT_EQ(inode_of(index), base);
  EXPECT_TRUE(test_support::file_exists(delta));
  ASSERT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "one.exe", true), "one");
  EXPECT_EQ(answer("Files", "two.exe", true), "two");
}

// A writer killed with its upkeep put off, after one session or several, leaves the
// index stale, never current for a database it does not show; the next writer makes it
// current. A writer that exits brings it up itself.
TEST_F(QxIndex, AWriterKilledWithItsUpkeepPutOffLeavesTheIndexStale) {
  struct row {
    const char *what;
    std::vector<std::string> steps;  // of a writer; "quit" ends it without its exit hook
    const char *committed;
  };
  const std::vector<std::string> a{"file", "a.exe", "A"}, b{"file", "b.exe", "B"};
  auto steps = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all{QX_TEST_CLIENT};
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const row rows[] = {
      {"killed after one put-off session", steps({a, {"quit"}}), "a"},
      {"killed after several", steps({a, b, {"begin", "end", "quit"}}), "ab"},
      {"killed after a commit, its session not ended",
       steps({a,
              {"begin", "start", "ns", "Files", "new", "set", "FNS_FILENAME", "b.exe", "add", "commit",
               "quit"}}),
       "ab"},
      {"exits: the exit hook's upkeep", steps({a, b}), "ab"},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    path = dir / ("killed" + std::to_string(n++) + ".qxdb");
    index = path + "-index";
    delta = index + "-delta";
    setenv("QX_USER_DB", path.c_str(), 1);
    ASSERT_TRUE(test_support::write_record("first.exe", "F"));
    ASSERT_TRUE(served_by_index());
    test_support::program_result p = run_program(r.steps, {{"QX_USER_DB", path}, {"-QX_TEST_FAIL", ""}});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const bool clean = r.steps.back() != "quit";
    EXPECT_EQ(stale(), !clean);
    EXPECT_EQ(served_by_index(), clean);
    for (const char *name : {"a", "b"}) {
      bool in = std::strchr(r.committed, *name) != nullptr;
      std::string file = std::string(name) + ".exe";
      EXPECT_EQ(answer("Files", file, true), in ? "(no tag)" : "(none)") << file;
    }
    if (!clean) client_writes("next.exe", "next", false);
    EXPECT_TRUE(served_by_index()) << "the next writer made it current";
    EXPECT_TRUE(problems().empty());
  }
}

// Another process commits while this one's upkeep is put off: it finds the mark not
// its own and makes a new base at its end, which the put-off upkeep finds current and
// leaves as it is.
TEST_F(QxIndex, APutOffUpkeepLeavesAnotherWritersNewBase) {
  ASSERT_TRUE(test_support::write_record("first.exe"));
  ASSERT_TRUE(served_by_index());
  const std::string wrote = dir / "wrote", done = dir / "done";
  pid_t writer =
      test_support::spawn_program({QX_TEST_CLIENT, "file", "a.exe", "A", "mark", wrote, "wait", done},
                                  {{"QX_USER_DB", path}, {"-QX_TEST_FAIL", ""}});
  for (int t = 0; t < 1000 && !test_support::file_exists(wrote); ++t) usleep(10000);
  ASSERT_TRUE(test_support::file_exists(wrote));
  EXPECT_TRUE(stale());
  ASSERT_TRUE(test_support::write_record("b.exe"));
  EXPECT_FALSE(stale()) << "the second writer's end made a new base";
  const ino_t made = inode_of(index);
  write_file(done, "");
  EXPECT_EQ(test_support::wait_program(writer), 0);
  EXPECT_EQ(inode_of(index), made) << "no second new base";
  EXPECT_TRUE(served_by_index());
  EXPECT_EQ(answer("Files", "a.exe", true), "(no tag)");
  EXPECT_EQ(answer("Files", "b.exe", true), "(no tag)");
  EXPECT_TRUE(problems().empty());
}

}  // namespace
