// SPDX-License-Identifier: MIT
// qx type and qx open on databases written by nemvowintegrate: the desktop's lookup of
// a file name, and its open command run without a shell against a stand-in launcher
// that records its argument vector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/qx_tool_world.h"

namespace {

using namespace qx_tool_test;

// A folder with a stand-in "nemvo" that writes its arguments, each ended by a NUL, to
// $RECORD and adds a line to $RECORD.runs for every run.
struct launcher {
  temp_dir bin;
  std::string record = bin / "argv";
  launcher() {
    write_file(bin / "nemvo",
               "#!/bin/sh\nprintf '%s\\0' \"$@\" >\"$RECORD\"\necho run >>\"$RECORD.runs\"\n");
    chmod((bin / "nemvo").c_str(), 0755);
  }
  env_changes env() const { return {{"PATH", bin.path + ":" + std::getenv("PATH")}, {"RECORD", record}}; }
  // The arguments of the last run, and how many runs there were since the last call.
  std::vector<std::string> take(int *runs) {
    std::vector<std::string> args;
    std::string text = test_support::read_file(record);
    for (size_t start = 0, nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
      args.push_back(text.substr(start, nul - start));
    *runs = static_cast<int>(split_lines(test_support::read_file(record + ".runs")).size());
    std::remove(record.c_str());
    std::remove((record + ".runs").c_str());
    return args;
  }
};

// qx run in folder (env -C), so that a command that got through would leave its files there.
program_result qx_in(const world &w, const std::string &folder, std::vector<std::string> args,
                     env_changes env) {
  args.insert(args.begin(), {"-C", folder, QX_BIN});
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, w.merged(env));
}

TEST(QxToolType, FindsTheEntryTheDesktopFinds) {
  world w;
  w.install(w.item_with_icons("C:\\APPS\\EDIT.EXE", "Editor") +
                w.item("C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter"),
            "doc=C:\\APPS\\EDIT.EXE ^.doc\ntxt=notepad.exe\n");
  struct row {
    const char *name, *line;
  };
  const row rows[] = {
      {"edit.exe", "edit.exe: Editor-prog"},
      {"EDIT.EXE", "EDIT.EXE: Editor-prog"},
      {"/some/dir/Edit.Exe", "/some/dir/Edit.Exe: Editor-prog"},
      {"letter.doc", "letter.doc: Letter-file"},
      {"memo.DOC", "memo.DOC: doc-file"},
      {"a b\nc.doc", "a b\\nc.doc: doc-file"},
      {"notes.txt", "notes.txt: (none)"},
      {"noext", "noext: (none)"},
      {"docs.doc/", "docs.doc/: (none)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    program_result p = w.qx({"type", r.name});
    EXPECT_EQ(p.out, std::string(r.line) + "\n");
    EXPECT_EQ(p.status, std::string(r.line).find("(none)") == std::string::npos ? 0 : 1);
    EXPECT_EQ(p.err, "");
  }
  // Several names: one line each, in order; status 1 when any found nothing.
  program_result all = w.qx({"type", "x.doc", "--", "-y.doc"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "x.doc: doc-file\n-y.doc: doc-file\n");
  EXPECT_EQ(w.qx({"type", "x.doc", "x.zip", "edit.exe"}).out,
            "x.doc: doc-file\nx.zip: (none)\nedit.exe: Editor-prog\n");
  EXPECT_EQ(w.qx({"type", "x.doc", "x.zip"}).status, 1);
}

TEST(QxToolType, LongFormShowsThePatternAndEveryAttribute) {
  world w;
  w.install(w.item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
  program_result p = w.qx({"type", "--long", "memo.doc", "edit.exe", "x.zip"});
  EXPECT_EQ(p.status, 1) << p.err;
  const std::string icons = w.home + "/.qxtables/Editor";
  EXPECT_EQ(p.out,
            "memo.doc: doc-file\n"
            "\tFNS_FILENAME\t*.doc\n"
            "\tTYPE_NAME\tdoc-file\n"
            "\tTYPE_OPEN\tnemvo -s c:\\\\\\\\apps\\\\\\\\edit.exe $FILE\n"
            "\tTYPE_ICON\t" +
                icons +
                ".icon\n"
                "\tTYPE_ICON_MASK\t" +
                icons +
                "-mask.icon\n"
                "\tTYPE_FGCOLOR\t255 255 160\n"
                "\tTYPE_BGCOLOR\t38 76 191\n"
                "edit.exe: Editor-prog\n"
                "\tFNS_FILENAME\tedit.exe\n"
                "\tTYPE_NAME\tEditor-prog\n"
                "\tTYPE_ICON\t" +
                icons +
                ".icon\n"
                "\tTYPE_ICON_MASK\t" +
                icons +
                "-mask.icon\n"
                "\tTYPE_FGCOLOR\t255 255 160\n"
                "\tTYPE_BGCOLOR\t38 76 191\n"
                "\tTYPE_OPEN\tnemvo -s $FILE\n"
                "x.zip: (none)\n");
  // Without HOME the stored form shows.
  program_result no_home = w.qx({"type", "--long", "edit.exe"}, {{"-HOME", ""}});
  EXPECT_NE(no_home.out.find("\tTYPE_ICON\t$HOME/.qxtables/Editor.icon\n"), std::string::npos)
      << no_home.out;
}

TEST(QxToolType, EmptyDatabaseAndUsage) {
  world w;
  program_result p = w.qx({"type", "a.doc"}, {{"-QX_USER_DB", ""}});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "a.doc: (none)\n");
  EXPECT_FALSE(test_support::file_exists(w.home + "/.qxtables/user.qxdb"));
  program_result none = w.qx({"type"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("qx type: no file name given\nusage: qx [--db PATH] type", 0), 0u) << none.err;
  EXPECT_EQ(w.qx({"type", "--long=1", "a"}).status, 2);
}

// Hostile file names reach the launcher as one argument each, exactly as given, and
// nothing else runs.
TEST(QxToolOpen, HostileFileNamesAreOneArgument) {
  world w;
  w.install("", "doc=C:\\APPS\\EDIT.EXE ^.doc\nwri=write.exe\n");
  launcher l;
  temp_dir here;
  const std::vector<std::string> doc{"-s", "c:\\apps\\edit.exe"}, wri{"-s", "write.exe"};
  const std::string H = here.path + "/";  // the working folder, where relative names lie
  struct row {
    std::vector<std::string> args;  // after "qx open"
    std::vector<std::string> expected;
  };
  auto with = [](std::vector<std::string> v, const std::vector<std::string> &more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const row rows[] = {
      {{"a b.doc"}, with(doc, {H + "a b.doc"})},
      {{"  lead and\ttab .doc"}, with(doc, {H + "  lead and\ttab .doc"})},
      {{"it's \"quoted\" \\.doc"}, with(doc, {H + "it's \"quoted\" \\.doc"})},
      {{"$(touch PWNED).doc"}, with(doc, {H + "$(touch PWNED).doc"})},
      {{"`touch PWNED`.doc"}, with(doc, {H + "`touch PWNED`.doc"})},
      {{"x; touch PWNED; y.doc"}, with(doc, {H + "x; touch PWNED; y.doc"})},
      {{"x && touch PWNED || y | z > out.doc"}, with(doc, {H + "x && touch PWNED || y | z > out.doc"})},
      {{"line\nbreak\n.doc"}, with(doc, {H + "line\nbreak\n.doc"})},
      // A relative name is made absolute, so one that begins with "-" is no option.
      {{"--", "-rf.doc"}, with(doc, {H + "-rf.doc"})},
      {{"--", "--help.wri"}, with(wri, {H + "--help.wri"})},
      {{"$HOME/*.doc"}, with(doc, {H + "$HOME/*.doc"})},
      {{"${FILE}$FILE.doc"}, with(doc, {H + "${FILE}$FILE.doc"})},
      {{"/a dir/$(x)/n.wri"}, with(wri, {"/a dir/$(x)/n.wri"})},
      {{"m.doc", "--", "-x", "two words", "$(touch PWNED)"},
       with(doc, {H + "m.doc", "-x", "two words", "$(touch PWNED)"})},
  };
  for (const row &r : rows) {
    std::string label;
    for (const auto &a : r.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    std::vector<std::string> args{"open"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    program_result p = qx_in(w, here.path, args, l.env());
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    int runs = 0;
    EXPECT_EQ(l.take(&runs), r.expected);
    EXPECT_EQ(runs, 1);
    // --print gives the same vector, one escaped argument per line.
    args.insert(args.begin() + 1, "--print");
    program_result printed = qx_in(w, here.path, args, l.env());
    EXPECT_EQ(printed.status, 0) << printed.err;
    std::vector<std::string> lines = split_lines(printed.out);
    std::vector<std::string> unescaped;
    for (const std::string &line : lines) unescaped.push_back(unescape(line));
    EXPECT_EQ(unescaped, with({"nemvo"}, r.expected));
    EXPECT_EQ(lines.size(), r.expected.size() + 1) << "a line feed not escaped";
    l.take(&runs);
    EXPECT_EQ(runs, 0) << "--print ran the launcher";
  }
  EXPECT_TRUE(std::filesystem::is_empty(here.path)) << "a command ran";
}

// What a shell gives for command, with FILE set to file and the launcher on PATH.
std::vector<std::string> shell_vector(const std::string &command, const std::string &file, launcher *l,
                                      const std::string &folder, int *runs) {
  program_result r =
      run_program({"/bin/sh", "-c", "cd \"$0\" || exit 9; FILE=$1; " + command, folder, file}, l->env());
  EXPECT_EQ(r.status, 0) << r.err;
  return l->take(runs);
}

// Every stored command of the registrations' worked examples, the bundled example and
// the hostile inputs opens with the vector /bin/sh gives it.
TEST(QxToolOpen, EveryStoredCommandOpensAsAShellSplitsIt) {
  for (const scenario &s : registration_scenarios()) {
    SCOPED_TRACE(s.what);
    world w;
    s.install(&w);
    if (::testing::Test::HasFatalFailure()) return;
    launcher l;
    temp_dir here;
    int checked = 0;
    for (const dump_row &row : w.dump()) {
      if (row.ns != "Files" || row.attribute != "FNS_FILENAME") continue;
      // A file that the entry's name or pattern matches, in a folder.
      std::string file =
          "/docs/" + (row.value.compare(0, 2, "*.") == 0 ? "a" + row.value.substr(1) : row.value);
      SCOPED_TRACE(file);
      ASSERT_EQ(file.find_first_of(" \t\n*?["), std::string::npos)
          << "a shell would split the name itself";
      std::string type_name = w.value("Files", row.value, "FNS_TYPE");
      std::string command = w.value("Types", type_name, "TYPE_OPEN");
      int qx_runs = 0, sh_runs = 0;
      program_result p = qx_in(w, here.path, {"open", file}, l.env());
      EXPECT_EQ(p.status, 0) << p.err;
      std::vector<std::string> opened = l.take(&qx_runs);
      EXPECT_EQ(opened, shell_vector(command, file, &l, here.path, &sh_runs)) << command;
      EXPECT_EQ(qx_runs, 1);
      EXPECT_EQ(sh_runs, 1);
      ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(std::filesystem::is_empty(here.path)) << "a command ran";
  }
}

// qx open runs the program itself: never one that the working folder offers through
// PATH, and never a file without "#!" through /bin/sh as execvp would.
TEST(QxToolOpen, RunsNoProgramFromTheWorkingFolderOrThroughAShell) {
  world w;
  w.install("", "wri=write.exe\n");
  temp_dir here, bin;
  const std::string ran = bin / "ran";
  const std::string script = "#!/bin/sh\necho here >>" + ran + "\n";
  for (const std::string &dir : {here.path, here / "sub"}) {
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/nemvo", script);
    chmod((dir + "/nemvo").c_str(), 0755);
  }
  mkdir((bin / "plain").c_str(), 0755);
  write_file(bin / "plain/nemvo", "echo shell >>" + ran + "\n");  // no #! line
  chmod((bin / "plain/nemvo").c_str(), 0755);
  struct row {
    const char *label;
    std::string path, err;
  };
  const std::string not_found = "qx open: cannot run nemvo: No such file or directory\n";
  const row rows[] = {
      {"empty PATH", "", not_found},
      {"empty entry first", ":/nonexistent", not_found},
      {"empty entry last", "/nonexistent:", not_found},
      {"dot", "/nonexistent:.", not_found},
      {"relative entry", "sub", not_found},
      {"no #! line", bin / "plain",
       "qx open: cannot run " + bin / "plain/nemvo" +
           ": not a program (no #! line), and qx open runs no shell\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    program_result p = qx_in(w, here.path, {"open", "x.wri"}, {{"PATH", r.path}});
    EXPECT_EQ(p.status, 2);  // trouble: the program cannot be run
    EXPECT_EQ(p.err, r.err);
    EXPECT_FALSE(test_support::file_exists(ran)) << test_support::read_file(ran);
    std::remove(ran.c_str());
  }
  // The same program found on an absolute entry runs.
  program_result p = qx_in(w, here.path, {"open", "x.wri"}, {{"PATH", "/nonexistent::" + here / "sub"}});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(test_support::read_file(ran), "here\n");
}

TEST(QxToolOpen, Failures) {
  world w;
  w.install(w.item("C:\\APPS\\EDIT.EXE", "Editor"), "doc=C:\\APPS\\EDIT.EXE ^.doc\n");
  launcher l;
  struct row {
    std::vector<std::string> args;
    env_changes env;
    int status;
    const char *err;
  };
  const row rows[] = {
      {{"open", "x.zip"}, {}, 1, "qx open: x.zip: no type for this file\n"},
      {{"open", "a\nb.zip"}, {}, 1, "qx open: a\\nb.zip: no type for this file\n"},
      {{"open", "x.doc"},
       {{"PATH", "/nonexistent"}},
       2,
       "qx open: cannot run nemvo: No such file or directory\n"},
      {{"open"}, {}, 2, "qx open: no file given\nusage: qx [--db PATH] open"},
      {{"open", "--print=yes", "x.doc"}, {}, 2, "qx open: --print takes no value\n"},
      {{"open", "-x.doc"},
       {},
       2,
       "qx open: unknown option '-x.doc' (use -- before a file name that starts with -)\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.err);
    env_changes env = l.env();
    for (const auto &[k, v] : r.env) env[k] = v;
    program_result p = w.qx(r.args, env);
    EXPECT_EQ(p.status, r.status);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.rfind(r.err, 0), 0u) << p.err;
    int runs = 0;
    l.take(&runs);
    EXPECT_EQ(runs, 0);
  }
}

}  // namespace
