// SPDX-License-Identifier: MIT
// The qx command as scripts meet it: exit statuses (0 found, 1 nothing found, 2 usage
// or trouble), the forms of qx type for scripts (--brief, --null) on names that hold a
// colon, blanks and line feeds, the error lines that name the path and the cause, and
// --color.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/qx_tool_world.h"

namespace {

using namespace qx_tool_test;

int add_text(qx_namespace ns, qx_entry *e, const char *name, const char *type, const std::string &value) {
  return qx_add_attribute(ns, e, name, type, value.c_str(), static_cast<int>(value.size()));
}

// *.doc is a doc-file, opened by nemvo; bare.txt is a Bare-type, which has no open
// command.
void write_database(const std::string &path) {
  setenv("QX_USER_DB", path.c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_namespace files = nullptr, types = nullptr;
  ASSERT_EQ(qx_add_namespace("Files", &files), QX_OK);
  ASSERT_EQ(qx_add_namespace("Types", &types), QX_OK);
  const char *const rows[][3] = {{"doc-file", "*.doc", "nemvo -s $FILE"},
                                 {"Bare-type", "bare.txt", nullptr}};
  for (const auto &row : rows) {
    qx_entry type = nullptr, file = nullptr;
    ASSERT_EQ(qx_alloc_entry(types, &type), QX_OK);
    ASSERT_EQ(add_text(types, &type, "TYPE_NAME", "type-id", row[0]), QX_OK);
    if (row[2]) {
      ASSERT_EQ(add_text(types, &type, "TYPE_OPEN", "call", row[2]), QX_OK);
    }
    ASSERT_EQ(qx_add_entry(types, type), QX_OK);
    ASSERT_EQ(qx_alloc_entry(files, &file), QX_OK);
    ASSERT_EQ(add_text(files, &file, "FNS_FILENAME", "str", row[1]), QX_OK);
    ASSERT_EQ(add_text(files, &file, "FNS_TYPE", "refto-Types", row[0]), QX_OK);
    ASSERT_EQ(qx_add_entry(files, file), QX_OK);
  }
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_end(), QX_OK);
  unsetenv("QX_USER_DB");
}

std::string label_of(const std::vector<std::string> &args) {
  std::string label;
  for (const std::string &a : args) label += "[" + a + "]";
  return label;
}

TEST(QxToolStatus, QueriesAndTheirFormsForScripts) {
  world w;
  write_database(w.db);
  const std::string nul(1, '\0');
  struct row {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char *err_starts;  // "" for an empty stream
  };
  const row rows[] = {
      // The form for people: names escaped, one line each.
      {{"type", "a: b.doc"}, 0, "a: b.doc: doc-file\n", ""},
      {{"type", "a b\nc.doc", "x.zip"}, 1, "a b\\nc.doc: doc-file\nx.zip: (none)\n", ""},
      // --brief: the type alone, a line per name, in order.
      {{"type", "-b", "a: b.doc", "x y.zip", "bare.txt"}, 1, "doc-file\n(none)\nBare-type\n", ""},
      {{"type", "--brief", "a\nb.doc"}, 0, "doc-file\n", ""},
      // --null: NAME NUL TYPE NUL, unescaped; no type is an empty field.
      {{"type", "-0", "a: b.doc", "a\nb c.doc", "x.zip"},
       1,
       "a: b.doc" + nul + "doc-file" + nul + "a\nb c.doc" + nul + "doc-file" + nul + "x.zip" + nul + nul,
       ""},
      {{"type", "--null", "--brief", "a\\b.doc", "x.zip"}, 1, "doc-file" + nul + nul, ""},
      {{"type", "--", "-a.doc"}, 0, "-a.doc: doc-file\n", ""},
      {{"type", "-a.doc"},
       2,
       "",
       "qx type: unknown option '-a.doc' (use -- before a file name that starts with -)\n"},
      {{"type", "-b", "--brief", "a.doc"}, 2, "", "qx type: --brief given twice\n"},
      {{"type", "--long", "-0", "a.doc"}, 2, "", "qx type: --long goes with neither --brief nor --null\n"},
      {{"type"}, 2, "", "qx type: no file name given\n"},
      // qx open: no type, or a type without an open command, is "nothing found".
      {{"open", "--print", "/x/a: b.doc"}, 0, "nemvo\n-s\n/x/a: b.doc\n", ""},
      {{"open", "--print", "x.zip"}, 1, "", "qx open: x.zip: no type for this file\n"},
      {{"open", "--print", "bare.txt"},
       1,
       "",
       "qx open: bare.txt: its type Bare-type has no open command\n"},
      {{"open", "--print"}, 2, "", "qx open: no file given\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(label_of(r.args));
    program_result p = w.qx(r.args);
    EXPECT_EQ(p.status, r.status) << p.err;
    EXPECT_EQ(p.out, r.out);
    if (*r.err_starts)
      EXPECT_EQ(p.err.rfind(r.err_starts, 0), 0u) << p.err;
    else
      EXPECT_EQ(p.err, "");
  }
}

// Trouble is status 2 with one line that names the path and the cause; the default
// file of a user who never registered anything reads as empty.
TEST(QxToolStatus, TroubleNamesThePathAndTheCause) {
  world w;
  const std::string folder = w.dir / "folder", missing = w.dir / "none/user.qxdb", junk = w.dir / "junk";
  mkdir(folder.c_str(), 0700);
  write_file(junk, std::string(1024, 'x'));
  struct row {
    const char *what;
    env_changes env;
    std::string err;  // the line, after "qx COMMAND: "
  };
  const row rows[] = {
      {"a folder", {{"QX_USER_DB", folder}}, "cannot open the database " + folder + ": is a directory\n"},
      {"a missing file", {{"QX_USER_DB", missing}}, "no database at " + missing + "\n"},
      {"no database file",
       {{"QX_USER_DB", junk}},
       "cannot open the database " + junk + ": " + qx_strerror(QX_ERR_CORRUPT) + " (" + junk +
           ": file is not a database)\n"},
      {"no HOME, no QX_USER_DB",
       {{"-HOME", ""}, {"-QX_USER_DB", ""}},
       "cannot find the database: set HOME or QX_USER_DB, or give --db PATH\n"},
  };
  const std::string data = w.dir / "data", config = w.dir / "config";
  for (const row &r : rows)
    for (const char *command : {"type", "open", "list", "dump", "check", "remove", "xdg-sync"}) {
      SCOPED_TRACE(std::string(r.what) + ": " + command);
      std::vector<std::string> args{command};
      if (std::string(command) == "type" || std::string(command) == "open") args.push_back("a.doc");
      if (std::string(command) == "remove") args.push_back("doc-file");
      if (std::string(command) == "xdg-sync")
        args.insert(args.end(), {"--data-home", data, "--config-home", config});
      program_result p = w.qx(args, r.env);
      EXPECT_EQ(p.status, 2);
      EXPECT_EQ(p.out, "");
      // qx check reads the file with SQLite first, and says so.
      if (std::string(command) == "check" && std::string(r.what) == "no database file")
        EXPECT_EQ(p.err.rfind("qx check: cannot check the database file: " + junk + ": ", 0), 0u) << p.err;
      else if (std::string(command) == "check" && std::string(r.what) == "a folder")
        EXPECT_EQ(p.err, "qx check: cannot check the database file: " + folder + ": is a directory\n");
      else
        EXPECT_EQ(p.err, "qx " + std::string(command) + ": " + r.err);
    }
  EXPECT_FALSE(test_support::file_exists(missing));
  EXPECT_FALSE(test_support::file_exists(data + "/mime"))
      << "xdg-sync published a database that is not there";
  EXPECT_EQ(test_support::read_file(junk), std::string(1024, 'x'));

  // --db names the file as QX_USER_DB does, and no word of HOME comes up.
  program_result named = w.qx({"--db", missing, "type", "a.doc"}, {{"-HOME", ""}});
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err, "qx type: no database at " + missing + "\n");

  program_result fresh = w.qx({"type", "a.doc"}, {{"-QX_USER_DB", ""}});
  EXPECT_EQ(fresh.status, 1) << fresh.err;
  EXPECT_EQ(fresh.out, "a.doc: (none)\n");
  EXPECT_EQ(fresh.err, "");
}

// A type's icon in its colours: --color=always writes the 24-bit escapes to a pipe,
// never and auto (not a terminal) do not, whatever NO_COLOR and COLORTERM say.
TEST(QxToolStatus, ColorWhen) {
  world w;
  w.install(w.item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), "");
  struct row {
    std::vector<std::string> args;
    env_changes env;
    bool colored;
  };
  const row rows[] = {
      {{"--color=always"}, {{"-COLORTERM", ""}}, true},
      {{"--color", "always"}, {{"NO_COLOR", "1"}}, true},
      {{"--color=never"}, {{"COLORTERM", "truecolor"}}, false},
      {{"--color=auto"}, {{"COLORTERM", "truecolor"}, {"NO_COLOR", ""}}, false},
      {{}, {{"COLORTERM", "truecolor"}}, false},
  };
  for (const row &r : rows) {
    std::vector<std::string> args{"icon", "--type", "Editor-prog"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    SCOPED_TRACE(label_of(args));
    program_result p = w.qx(args, r.env);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_FALSE(p.out.empty());
    EXPECT_EQ(p.out.find("38;2;") != std::string::npos, r.colored) << p.out;
  }
  // On a terminal (script(1) gives it one), auto colours unless NO_COLOR has a value.
  const row on_terminal[] = {
      {{}, {{"COLORTERM", "truecolor"}, {"-NO_COLOR", ""}}, true},
      {{}, {{"COLORTERM", "truecolor"}, {"NO_COLOR", ""}}, true},
      {{}, {{"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}}, false},
      {{"--color=never"}, {{"COLORTERM", "truecolor"}}, false},
      {{}, {{"-COLORTERM", ""}}, false},
  };
  for (const row &r : on_terminal) {
    std::string command = std::string(QX_BIN) + " icon --type Editor-prog";
    for (const std::string &a : r.args) command += " " + a;
    env_changes env = r.env;
    SCOPED_TRACE(command + (env.count("NO_COLOR") ? " NO_COLOR=" + env["NO_COLOR"] : ""));
    program_result t =
        test_support::run_program({"/usr/bin/script", "-qec", command, "/dev/null"}, w.merged(env));
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(t.out.find("38;2;") != std::string::npos, r.colored) << t.out;
  }
}

}  // namespace
