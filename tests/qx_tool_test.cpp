// SPDX-License-Identifier: MIT
// The qx command: the dump format scripts rely on, and the front end's usage and
// exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/programs.h"

namespace {

using test_support::program_result;
using test_support::run_program;
using test_support::temp_dir;

int add_text(qx_namespace ns, qx_entry *e, const char *name, const char *type, const std::string &value) {
  return qx_add_attribute(ns, e, name, type, value.c_str(), static_cast<int>(value.size()));
}

class QxTool : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string db = dir / "user.qxdb";
  program_result qx(std::vector<std::string> args, test_support::env_changes env = {}) {
    args.insert(args.begin(), QX_BIN);
    env.emplace("-QX_TEST_FAIL", "");
    return run_program(args, env);
  }
};

TEST_F(QxTool, DumpPrintsEveryAttributeInItsStableForm) {
  setenv("QX_USER_DB", db.c_str(), 1);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  qx_namespace files = nullptr, types = nullptr;
  ASSERT_EQ(qx_add_namespace("Files", &files), QX_OK);
  ASSERT_EQ(qx_add_namespace("Types", &types), QX_OK);
  // The Types entry comes first, yet Files was made first: namespace order rules.
  qx_entry type = nullptr, file = nullptr;
  ASSERT_EQ(qx_alloc_entry(types, &type), QX_OK);
  ASSERT_EQ(add_text(types, &type, "TYPE_NAME", "type-id", "Editor-prog"), QX_OK);
  ASSERT_EQ(add_text(types, &type, "TYPE_OPEN", "call", "nemvo -s C:\\\\APPS\\\\EDIT.EXE\t$FILE\nx"),
            QX_OK);
  ASSERT_EQ(add_text(types, &type, "TYPE_FGCOLOR", "color", ""), QX_OK);
  ASSERT_EQ(qx_add_entry(types, type), QX_OK);
  ASSERT_EQ(qx_alloc_entry(files, &file), QX_OK);
  ASSERT_EQ(add_text(files, &file, "FNS_TYPE", "str", "wrong"), QX_OK);
  ASSERT_EQ(add_text(files, &file, "FNS_FILENAME", "str", "edit.exe"), QX_OK);
  ASSERT_EQ(qx_add_entry(files, file), QX_OK);
  // A modify keeps the attribute's place and takes the new type.
  ASSERT_EQ(qx_modify_attribute(files, &file, "FNS_TYPE", "refto-Types", "Editor-prog", 11), QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_end(), QX_OK);

  const std::string expected =
      "Files\t2\tFNS_TYPE\trefto-Types\tEditor-prog\n"
      "Files\t2\tFNS_FILENAME\tstr\tedit.exe\n"
      "Types\t1\tTYPE_NAME\ttype-id\tEditor-prog\n"
      "Types\t1\tTYPE_OPEN\tcall\tnemvo -s C:\\\\\\\\APPS\\\\\\\\EDIT.EXE\\t$FILE\\nx\n"
      "Types\t1\tTYPE_FGCOLOR\tcolor\t\n";
  program_result by_option = qx({"--db", db, "dump"}, {{"-QX_USER_DB", ""}});
  EXPECT_EQ(by_option.status, 0) << by_option.err;
  EXPECT_EQ(by_option.err, "");
  EXPECT_EQ(by_option.out, expected);
  program_result by_env = qx({"dump"}, {{"QX_USER_DB", db}});
  EXPECT_EQ(by_env.out, expected);
  EXPECT_EQ(qx({"--db=" + db, "dump"}).out, expected);
}

// A named file that is not there is a mistake in the name; the default file of a
// user who never registered anything is an empty database. Neither is created.
TEST_F(QxTool, DumpOfAMissingFileCreatesNothing) {
  program_result r = qx({"--db", db, "dump"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qx dump: no database at " + db + "\n");
  EXPECT_FALSE(test_support::file_exists(db));
  EXPECT_FALSE(test_support::file_exists(db + "-wal"));

  r = qx({"dump"}, {{"HOME", dir.path}, {"-QX_USER_DB", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(test_support::file_exists(dir / ".qxtables"));
}

TEST_F(QxTool, DumpFailuresAreOneLineOnStandardError) {
  test_support::write_file(db, std::string(1024, 'x'));
  struct row {
    const char *what;
    std::vector<std::string> args;
    test_support::env_changes env;
  };
  const row rows[] = {
      {"not a database", {"--db", db, "dump"}, {}},
      {"no HOME, no QX_USER_DB", {"dump"}, {{"-HOME", ""}, {"-QX_USER_DB", ""}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    program_result p = qx(r.args, r.env);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    ASSERT_FALSE(p.err.empty());
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    EXPECT_EQ(p.err.rfind("qx dump: ", 0), 0u) << p.err;
  }
}

TEST_F(QxTool, FrontEndUsageAndExitStatus) {
  struct row {
    std::vector<std::string> args;
    int status;
    const char *out_starts, *err_has;  // "" for an empty stream
  };
  const row rows[] = {
      {{}, 2, "", "usage: qx [--db PATH] COMMAND"},
      {{"--help"}, 0, "usage: qx [--db PATH] COMMAND", ""},
      {{"-h"}, 0, "usage: qx [--db PATH] COMMAND", ""},
      {{"--db", "x", "--help"}, 0, "usage: qx [--db PATH] COMMAND", ""},
      {{"bogus"}, 2, "", "qx: 'bogus' is not a qx command\nTry 'qx --help' for more information.\n"},
      {{"typ"}, 2, "", "qx: 'typ' is not a qx command; did you mean 'type'?\n"},
      {{"xdg"}, 2, "", "qx: 'xdg' is not a qx command; did you mean 'xdg-sync'?\n"},
      {{"lsit", "x"}, 2, "", "qx: 'lsit' is not a qx command; did you mean 'list'?\n"},
      {{"q"}, 2, "", "qx: 'q' is not a qx command\n"},
      {{"--db"}, 2, "", "qx: --db needs a value\n"},
      {{"--db", ""}, 2, "", "empty database path"},
      {{"--db=", "dump"}, 2, "", "empty database path"},
      {{"--frob", "dump"}, 2, "", "qx: unknown option '--frob'\nTry 'qx --help' for more information.\n"},
      {{"--versoin"}, 2, "", "qx: unknown option '--versoin'; did you mean '--version'?\n"},
      {{"--db", "x"}, 2, "", "no command given"},
      {{"dump", "extra"},
       2,
       "",
       "qx dump: unexpected argument 'extra'\nTry 'qx dump --help' for more information.\n"},
      {{"type", "--lon", "a"}, 2, "", "qx type: unknown option '--lon'; did you mean '--long'?\n"},
      {{"dump", "--help"}, 0, "usage: qx [--db PATH] dump", ""},
      {{"--version"}, 0, "qx " QX_VERSION "\n", ""},
      {{"help"}, 0, "usage: qx [--db PATH] COMMAND", ""},
      {{"help", "dump"}, 0, "usage: qx [--db PATH] dump", ""},
      {{"help", "icon"}, 0, "usage: qx icon PATH", ""},
      {{"help", "help"}, 0, "usage: qx [--db PATH] COMMAND", ""},
      {{"help", "bogus"}, 2, "", "'bogus' is not a qx command"},
      {{"help", "dump", "icon"}, 2, "", "help takes one command"},
  };
  for (const auto &r : rows) {
    std::string label;
    for (const auto &a : r.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    program_result p = qx(r.args, {{"QX_USER_DB", db}});
    EXPECT_EQ(p.status, r.status);
    if (*r.out_starts)
      EXPECT_EQ(p.out.rfind(r.out_starts, 0), 0u) << p.out;
    else
      EXPECT_EQ(p.out, "");
    if (*r.err_has)
      EXPECT_NE(p.err.find(r.err_has), std::string::npos) << p.err;
    else
      EXPECT_EQ(p.err, "");
  }
  EXPECT_FALSE(test_support::file_exists(db));
}

// Every command of the table has a synopsis line in qx --help and answers --help.
TEST_F(QxTool, HelpListsEveryCommandOfTheTable) {
  program_result help = qx({"--help"});
  ASSERT_EQ(help.status, 0);
  for (const char *line : {"   dump\n", "   icon PATH", "   help [COMMAND]\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(help.out.find(line), std::string::npos) << help.out;
  }
  std::istringstream in(help.out);
  std::string line;
  bool in_commands = false;
  while (std::getline(in, line)) {
    if (line == "Commands:") in_commands = true;
    if (line.empty()) in_commands = false;
    if (!in_commands || line.compare(0, 3, "   ") != 0 || line[3] == ' ') continue;
    std::string name = line.substr(3, line.find(' ', 3) - 3);
    SCOPED_TRACE(name);
    program_result own = qx({name, "--help"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.err, "");
    EXPECT_FALSE(own.out.empty());
  }
}

// The one option parser, seen through qx icon: values in both forms, options after
// operands, "--", and the usage errors.
TEST_F(QxTool, OptionParser) {
  test_support::write_file(
      dir / "i.icon",
      "/* Format_version=1, Width=16, Height=1, Depth=1, Valid_bits_per_item=16\n*/\n\t0x8000,\n");
  test_support::write_file(dir / "-d.icon", test_support::read_file(dir / "i.icon"));
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err_has;  // "" for an empty stream
    const char *png;      // a file that must exist afterwards, or ""
  };
  const std::string i = dir / "i.icon", png = dir / "o.png";
  const row rows[] = {
      {{"--png", png, i}, 0, "", "o.png"},
      {{"--png=" + png, i}, 0, "", "o.png"},
      {{i, "--png", png}, 0, "", "o.png"},
      {{i, "--mask=" + i, "--png", png}, 0, "", "o.png"},
      {{"--", dir / "-d.icon"}, 0, "", ""},
      {{"-d.icon"},
       2,
       "qx icon: unknown option '-d.icon' (use -- before a file name that starts with -)\n",
       ""},
      {{i, "--frob"}, 2, "qx icon: unknown option '--frob'\n", ""},
      {{i, "--color=rainbow"}, 2, "qx icon: --color takes auto, always or never, not 'rainbow'\n", ""},
      {{i, "--frob=1"}, 2, "qx icon: unknown option '--frob'", ""},
      {{i, "--png"}, 2, "qx icon: --png needs a value", ""},
      {{i, "--png="}, 2, "qx icon: --png needs a value", ""},
      {{i, "--png", png, "--png", png}, 2, "qx icon: --png given twice", ""},
      {{i, i}, 2, "qx icon: more than one icon file given", ""},
      {{"--png", png}, 2, "qx icon: no icon file given", ""},
  };
  for (const auto &r : rows) {
    std::string label;
    for (const auto &a : r.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    std::remove(png.c_str());
    std::vector<std::string> args{"icon"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    program_result p = qx(args);
    EXPECT_EQ(p.status, r.status) << p.err;
    if (!r.err_has.empty()) {
      EXPECT_EQ(p.err.rfind(r.err_has, 0), 0u) << p.err;
      // One line, and where to read more: not the whole usage.
      EXPECT_NE(p.err.find("\nTry 'qx icon --help' for more information.\n"), std::string::npos) << p.err;
      EXPECT_EQ(p.err.find("usage:"), std::string::npos) << p.err;
    } else {
      EXPECT_EQ(p.err, "");
    }
    if (*r.png) {
      EXPECT_TRUE(test_support::file_exists(dir / r.png));
    }
  }
}

}  // namespace
