// SPDX-License-Identifier: MIT
// qx list, qx check and qx remove on databases written by nemvowintegrate. Problems
// that the registration never writes are made by damaging such a database afterwards:
// one attribute changed through libqx, or a page of the file overwritten.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/qx_tool_world.h"
#include "tests/support/fixtures.h"

namespace {

using namespace qx_tool_test;
using test_support::file_exists;

// Replaces one attribute of the newest entry of ns with key, through libqx.
void damage_attribute(const world &w, const char *ns, const char *key, const char *attribute,
                      const std::string &value) {
  setenv("QX_USER_DB", w.db.c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_namespace n = qx_get_namespace_id(ns);
  qx_entry e = qx_get_entry(n, 1, key);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qx_modify_attribute(n, &e, attribute, "str", value.c_str(), static_cast<int>(value.size())),
            QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_end(), QX_OK);
}

std::string dump_text(const world &w) { return w.qx({"dump"}).out; }

TEST(QxToolList, OneLinePerFileEntry) {
  world w;
  install_bundled_example(&w);
  const char *const edit = "edit.exe\tEditor-prog\tnemvo -s $FILE\n";
  const char *const paint = "paint.exe\tPaint-prog\tnemvo -s paint.exe /n\n";
  const char *const letter =
      "letter.wri\tLetter-file\tnemvo -s C:\\\\APPS\\\\WRITE.EXE C:\\\\DOCS\\\\LETTER.WRI\n";
  const char *const doc = "*.doc\tdoc-file\tnemvo -s c:\\\\apps\\\\edit.exe $FILE\n";
  const char *const bmp = "*.bmp\tbmp-file\tnemvo -s c:\\\\apps\\\\paint.exe $FILE\n";
  const char *const wri = "*.wri\twri-file\tnemvo -s write.exe $FILE\n";
  const char *const ini = "*.ini\tini-file\tnemvo -s notepad.exe $FILE\n";
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"list"}, std::string(edit) + paint + letter + doc + bmp + wri + ini},
      {{"list", "*-PROG"}, std::string(edit) + paint},
      {{"list", "*.DOC"}, doc},
      {{"list", "LETTER*"}, letter},
      {{"list", "*.[bw]*"}, std::string(letter) + bmp + wri},
      {{"list", "--", "*.ini"}, ini},
      {{"list", "nothing"}, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args.back());
    program_result p = w.qx(r.args);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, r.out);
    EXPECT_EQ(p.err, "");
  }
  EXPECT_EQ(w.qx({"list", "a", "b"}).status, 2);
  // The default file of a user who never registered anything lists nothing.
  world empty;
  program_result none = empty.qx({"list"}, {{"-QX_USER_DB", ""}});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST(QxToolCheck, WhatTheRegistrationWritesIsClean) {
  for (const scenario &s : registration_scenarios()) {
    SCOPED_TRACE(s.what);
    world w;
    s.install(&w);
    if (::testing::Test::HasFatalFailure()) return;
    program_result p = w.qx({"check"});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(p.err, "");
    // Only the stock icons of a program without one of its own may be noted.
    for (const std::string &line : split_lines(p.out))
      EXPECT_EQ(
          line.rfind("note: ", 0) == 0 && line.find("stock icon, not installed here") != std::string::npos,
          true)
          << line;
    if (std::string(s.what) == "bundled example" || std::string(s.what) == "hostile names and commands") {
      EXPECT_EQ(p.out, "");
    }
  }
}

TEST(QxToolCheck, ReportsEachProblem) {
  struct row {
    const char *what;
    void (*damage)(const world &w);
    std::vector<std::string> lines;  // H stands for $HOME/.qxtables/
  };
  const row rows[] = {
      {"missing icon",
       [](const world &w) { unlink((w.home + "/.qxtables/Paint.icon").c_str()); },
       {"Types 3 Paint-prog: TYPE_ICON H/Paint.icon: No such file or directory",
        "Types 10 bmp-file: TYPE_ICON H/Paint.icon: No such file or directory"}},
      {"mask that is no icon",
       [](const world &w) { write_file(w.home + "/.qxtables/Letter-mask.icon", "GIF89a"); },
       {"Types 5 Letter-file: TYPE_ICON_MASK H/Letter-mask.icon: not an icon: line 1: not an icon header"}},
      {"mask of another size",
       [](const world &w) {
         write_file(w.home + "/.qxtables/Editor-mask.icon",
                    test_support::icon_header(16, 1) + "\t0xFFFF,\n");
       },
       {"Types 1 Editor-prog: the mask is 16 by 1 pixels, the icon 32 by 32",
        "Types 8 doc-file: the mask is 16 by 1 pixels, the icon 32 by 32"}},
      {"bad colours",
       [](const world &w) {
         damage_attribute(w, "Types", "Paint-prog", "TYPE_FGCOLOR", "255 255");
         damage_attribute(w, "Types", "wri-file", "TYPE_BGCOLOR", "38 76 256");
       },
       {"Types 3 Paint-prog: TYPE_FGCOLOR '255 255' is not three numbers from 0 to 255",
        "Types 12 wri-file: TYPE_BGCOLOR '38 76 256' is not three numbers from 0 to 255"}},
      {"file entry of no type",
       [](const world &w) { damage_attribute(w, "Files", "edit.exe", "FNS_TYPE", "Gone\tprog"); },
       {"Files 2 edit.exe: FNS_TYPE \"Gone\\tprog\" names no type",
        "Types 1 Editor-prog: no file entry refers to it"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    world w;
    install_bundled_example(&w);
    r.damage(w);
    program_result p = w.qx({"check"});
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_EQ(p.err, "");
    std::string expected;
    for (std::string line : r.lines) {
      const std::string folder = w.home + "/.qxtables/";
      for (size_t at = 0; (at = line.find("H/", at)) != std::string::npos; at += folder.size())
        line.replace(at, 2, folder);
      expected += line + "\n";
    }
    EXPECT_EQ(p.out, expected);
  }
}

// A damaged index page: SQLite's integrity_check says so, and the entries, which the
// walk reads without that index, are still checked.
TEST(QxToolCheck, ReportsWhatIntegrityCheckFinds) {
  world w;
  install_bundled_example(&w);
  ASSERT_EQ(w.qx({"check"}).status, 0);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(w.db.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'entries_by_key'", -1,
                               &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  long page = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  int page_size = 0;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  page_size = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  // The page's cells, past its header, turned to noise.
  FILE *f = std::fopen(w.db.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, (page - 1) * page_size + page_size / 2, SEEK_SET);
  std::string noise(static_cast<size_t>(page_size / 2), '\x5a');
  std::fwrite(noise.data(), 1, noise.size(), f);
  std::fclose(f);
  program_result p = w.qx({"check"});
  EXPECT_EQ(p.status, 1);
  std::vector<std::string> lines = split_lines(p.out);
  ASSERT_FALSE(lines.empty()) << p.err;
  for (const std::string &line : lines) {
    if (line.rfind("note: ", 0) == 0) continue;  // the index beside it, stale after the write behind libqx
    EXPECT_EQ(line.rfind("database: integrity_check: ", 0), 0u) << line;
  }
}

// An index missing (a database restored or renamed) or damaged: --reindex makes it
// anew from the database, and the check finds it sound.
TEST(QxToolCheck, ReindexMakesTheIndexAnew) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "missing");
    world w;
    install_bundled_example(&w);
    const std::string index = w.db + "-index";
    ASSERT_TRUE(file_exists(index));
    unlink(index.c_str());
    if (damaged) {
      write_file(index, std::string(4096, 'x'));
      ASSERT_EQ(chmod(index.c_str(), 0600), 0);
      EXPECT_EQ(w.qx({"check"}).status, 1);
    }
    program_result p = w.qx({"check", "--reindex"});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(p.out.find("index"), std::string::npos) << p.out;
    EXPECT_TRUE(file_exists(index));
    EXPECT_EQ(w.qx({"check"}).out, p.out);
  }
}

TEST(QxToolCheck, AFileThatIsNoDatabase) {
  world w;
  write_file(w.db, std::string(4096, 'x'));
  program_result p = w.qx({"check"});
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.rfind("qx check: cannot check the database file: ", 0), 0u) << p.err;
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
  EXPECT_EQ(test_support::read_file(w.db), std::string(4096, 'x'));
  EXPECT_EQ(w.qx({"check", "extra"}).status, 2);
}

// A log left beside a database file that has gone is damage, not an empty database.
TEST(QxToolCheck, ALogWithoutItsDatabase) {
  for (const char *suffix : {"-wal", "-journal"}) {
    SCOPED_TRACE(suffix);
    world w;
    write_file(w.db + suffix, std::string(512, 'x'));
    program_result p = w.qx({"check"});
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_EQ(p.out, "database: " + w.db + suffix + ": a log without its database file " + w.db + "\n");
  }
}

// A FIFO where a file is read: no command waits for a writer. The alarm ends a test
// that would hang.
TEST(QxTools, AFifoIsNeverWaitedOn) {
  world w;
  install_bundled_example(&w);
  const std::string icon = w.home + "/.qxtables/Paint.icon";
  ASSERT_EQ(unlink(icon.c_str()), 0);
  ASSERT_EQ(mkfifo(icon.c_str(), 0600), 0);
  alarm(30);
  program_result check = w.qx({"check"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out, "Types 3 Paint-prog: TYPE_ICON " + icon + ": not a regular file\n" +
                           "Types 10 bmp-file: TYPE_ICON " + icon + ": not a regular file\n");
  program_result shown = w.qx({"icon", "--type", "Paint-prog"});
  EXPECT_EQ(shown.status, 2);
  EXPECT_EQ(shown.err, "qx icon: Paint-prog: TYPE_ICON " + icon + ": not a regular file\n");
  program_result synced =
      w.qx({"xdg-sync", "--data-home", w.dir / "data", "--config-home", w.dir / "config"},
           {{"PATH", w.dir / "no-tools"}});
  EXPECT_NE(synced.err.find(icon + ": not a regular file"), std::string::npos) << synced.err;
  // Nor where the database stands.
  ASSERT_EQ(rename(w.db.c_str(), (w.db + ".moved").c_str()), 0);
  ASSERT_EQ(mkfifo(w.db.c_str(), 0600), 0);
  program_result fifo_db = w.qx({"check"});
  EXPECT_EQ(fifo_db.status, 2);
  EXPECT_EQ(fifo_db.err, "qx check: cannot check the database file: " + w.db + ": not a regular file\n");
  alarm(0);
}

// A file entry whose type has gone: each command says so in its own way.
TEST(QxTools, FileEntryOfAMissingType) {
  world w;
  w.install(w.item("C:\\APPS\\EDIT.EXE /R", "Editor"), "");
  damage_attribute(w, "Files", "edit.exe", "FNS_TYPE", "Gone");
  program_result type = w.qx({"type", "edit.exe"});
  EXPECT_EQ(type.status, 1);
  EXPECT_EQ(type.out, "edit.exe: Gone\n");
  EXPECT_EQ(type.err, "qx type: edit.exe: its type Gone is not in the database\n");
  program_result open = w.qx({"open", "--print", "edit.exe"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.out, "");
  EXPECT_EQ(open.err, "qx open: edit.exe: its type Gone is not in the database\n");
  EXPECT_EQ(w.qx({"list"}).out, "edit.exe\tGone\t\n");
}

// An open command that a shell would run as two programs is refused, not split.
TEST(QxTools, OpenCommandWithAShellOperator) {
  world w;
  w.install("", "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
  damage_attribute(w, "Types", "doc-file", "TYPE_OPEN", "nemvo -s $FILE; touch PWNED");
  for (bool print : {true, false}) {
    std::vector<std::string> args{"open", "a.doc"};
    if (print) args.push_back("--print");
    program_result p = w.qx(args, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(
        p.err,
        "qx open: a.doc: the open command of doc-file holds an unquoted ';', which a shell would take "
        "as an operator: nemvo -s $FILE; touch PWNED\n");
  }
}

TEST(QxToolRemove, TypesTheirFileEntriesAndTheIconsOnlyTheyName) {
  world w;
  install_bundled_example(&w);
  const std::string icons = w.home + "/.qxtables/";
  // doc-file shares the Editor's icons: they stay while it does.
  program_result first = w.qx({"remove", "Editor-prog"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "removed type Editor-prog\nremoved file edit.exe\n");
  EXPECT_TRUE(file_exists(icons + "Editor.icon"));
  program_result second = w.qx({"remove", "doc-file", "Letter-file", "doc-file"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(
      second.out,
      "removed type doc-file\nremoved type Letter-file\nremoved file letter.wri\nremoved file *.doc\n"
      "removed icon " +
          icons + "Letter.icon\nremoved icon " + icons +
          "Letter-mask.icon\n"
          "removed icon " +
          icons + "Editor.icon\nremoved icon " + icons + "Editor-mask.icon\n");
  for (const char *name : {"Editor.icon", "Editor-mask.icon", "Letter.icon", "Letter-mask.icon"})
    EXPECT_FALSE(file_exists(icons + name)) << name;
  for (const char *name : {"Paint.icon", "Paint-mask.icon"})
    EXPECT_TRUE(file_exists(icons + name)) << name;
  EXPECT_EQ(w.qx({"list"}).out,
            "paint.exe\tPaint-prog\tnemvo -s paint.exe /n\n"
            "*.bmp\tbmp-file\tnemvo -s c:\\\\apps\\\\paint.exe $FILE\n"
            "*.wri\twri-file\tnemvo -s write.exe $FILE\n"
            "*.ini\tini-file\tnemvo -s notepad.exe $FILE\n");
  EXPECT_EQ(w.qx({"type", "memo.doc", "edit.exe"}).out, "memo.doc: (none)\nedit.exe: (none)\n");
  program_result check = w.qx({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST(QxToolRemove, RefusesAndRemovesNothing) {
  world w;
  w.install(w.item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
  // The same file name registered again under another type: its newer entry hides the
  // older one of Editor-prog from the lookup.
  w.install(w.item("C:\\APPS\\EDIT.EXE", "Other"), "");
  const std::string before = dump_text(w);
  struct row {
    std::vector<std::string> args;
    env_changes env;
    int status;
    std::string err;
  };
  const row rows[] = {
      {{"remove", "nope"}, {}, 2, "qx remove: no type nope in the database; nothing removed\n"},
      {{"remove", "doc-file", "nope"},
       {},
       2,
       "qx remove: no type nope in the database; nothing removed\n"},
      {{"remove", "Editor-prog"},
       {},
       2,
       "qx remove: the file entry edit.exe of a removed type is hidden behind a newer one of the type Other-prog; "
       "nothing removed\n"},
#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
      {{"remove", "doc-file", "Editor-prog"},
       {{"QX_TEST_FAIL", "remove_entry:2"}},
       2,
       "qx remove: cannot remove the type Editor-prog: "},
      {{"remove", "doc-file"},
       {{"QX_TEST_FAIL", "start_write:1"}},
       2,
       "qx remove: cannot write to the database " + w.db + ": "},
      {{"remove", "doc-file"},
       {{"QX_TEST_FAIL", "commit_write:1"}},
       2,
       "qx remove: cannot commit to the database " + w.db + ": "},
#endif
      {{"remove"}, {}, 2, "qx remove: no type given\nTry 'qx remove --help' for more information.\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.err);
    program_result p = w.qx(r.args, r.env);
    EXPECT_EQ(p.status, r.status);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.rfind(r.err, 0), 0u) << p.err;
    EXPECT_EQ(dump_text(w), before);
    EXPECT_TRUE(file_exists(w.home + "/.qxtables/Editor.icon"));
  }
  // Both types at once reach both entries of the name.
  program_result both = w.qx({"remove", "Editor-prog", "Other-prog"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(
      both.out,
      "removed type Editor-prog\nremoved type Other-prog\nremoved file edit.exe\nremoved file edit.exe\n");
  world empty;
  EXPECT_EQ(empty.qx({"remove", "Editor-prog"}).status, 2);
  EXPECT_FALSE(file_exists(empty.db));
}

// The entries of a dump without their numbers, as a sorted list of their lines.
std::vector<std::string> content(const world &w) {
  std::map<std::string, std::string> entries;  // "NS ID" -> its attribute lines
  for (const dump_row &r : w.dump())
    entries[r.ns + " " + r.id] += r.attribute + "\t" + r.type + "\t" + r.value + "\n";
  std::vector<std::string> out;
  for (const auto &[key, lines] : entries) out.push_back(key.substr(0, key.find(' ')) + "\n" + lines);
  std::sort(out.begin(), out.end());
  return out;
}

// Removing a registration and registering it again gives what registering it once
// gave: the same dump when it was the newest, the same entries otherwise.
TEST(QxToolRemove, ThenRegisteringAgainIsAsRegisteringOnce) {
  for (bool newest : {true, false}) {
    SCOPED_TRACE(newest ? "newest" : "registered before another");
    world once, again;
    for (world *w : {&once, &again}) {
      if (newest) w->install(w->item("C:\\APPS\\PAINT.EXE /n", "Paint"), "");
      w->install(w->item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
      if (!newest) w->install(w->item("C:\\APPS\\PAINT.EXE /n", "Paint"), "");
    }
    program_result r = again.qx({"remove", "doc-file", "Editor-prog"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(again.home + "/.qxtables/Editor.icon"));
    again.install(again.item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
    if (newest) {
      EXPECT_EQ(dump_text(again), dump_text(once));
    }
    EXPECT_EQ(content(again), content(once));
    EXPECT_EQ(test_support::read_file(again.home + "/.qxtables/Editor.icon"),
              test_support::read_file(once.home + "/.qxtables/Editor.icon"));
  }
}

}  // namespace
