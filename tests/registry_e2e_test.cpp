// SPDX-License-Identifier: MIT
// Registration through the real binary and libqx: command files and win.ini in a
// throwaway HOME, the database read back with `qx dump`.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/qx_dump.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::env_changes;
using test_support::file_exists;
using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::two_row_xpm;
using test_support::write_file;

// One line of `qx dump`, its value unescaped.
struct dump_line {
  std::string ns;
  int id;
  std::string attribute, type, value;
};

using entry_t = std::vector<std::string>;  // "ATTRIBUTE type value", in stored order

class world {
 public:
  world() {
    home = dir / "home";
    std::filesystem::create_directories(home + "/.qxtables");
    std::filesystem::create_directories(dir / "nemvo/windows");
    std::filesystem::create_directories(dir / "db");
    db = dir / "db/user.qxdb";
    command_file = dir / "install.cmd";
  }

  // An AddItem line; with icons, fresh XPM files for it (the run deletes them).
  std::string item(const std::string &cmd_line, const std::string &name, bool icons) {
    std::string tag = "i" + std::to_string(++items);
    std::string icon = dir / (tag + ".xpm"), mask = dir / (tag + "-mask.xpm");
    if (icons) {
      write_file(icon, two_row_xpm);
      write_file(mask, two_row_xpm);
    }
    std::string t5 = dir / (tag + ".tmp5"), t6 = dir / (tag + ".tmp6");
    write_file(t5, "");
    write_file(t6, "");
    return "[AddItem(" + cmd_line + "," + name + "," + icon + "," + mask + "," + t5 + "," + t6 +
           ",0,0,0,0,0)]\n";
  }

  program_result run(const std::string &command_lines, const std::string &win_ini, env_changes env = {}) {
    write_file(command_file, command_lines);
    write_file(dir / "nemvo/windows/win.ini", "[Extensions]\n" + win_ini);
    env["HOME"] = home;
    env["NEMVODIR"] = dir / "nemvo";
    env["QX_USER_DB"] = db;
    if (env.count("QX_TEST_FAIL") == 0) env["-QX_TEST_FAIL"] = "";
    return run_program({NEMVOWINTEGRATE_BIN, command_file}, env);
  }

  std::vector<dump_line> dump() const {
    program_result r = run_program({QX_BIN, "--db", db, "dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<dump_line> lines;
    for (const test_support::dump_row &row : test_support::parse_dump(r.out))
      lines.push_back({row.ns, std::stoi(row.id), row.attribute, row.type, row.value});
    return lines;
  }

  // Ids of the entries of ns whose attribute has value, in order.
  std::vector<int> find(const std::string &ns, const std::string &attribute,
                        const std::string &value) const {
    std::vector<int> ids;
    for (const dump_line &l : dump())
      if (l.ns == ns && l.attribute == attribute && l.value == value) ids.push_back(l.id);
    return ids;
  }

  // The single entry of ns whose key attribute is key ({} when none; a failure when
  // there are several).
  entry_t entry(const std::string &ns, const std::string &key) const {
    const char *key_attribute = ns == "Types" ? "TYPE_NAME" : "FNS_FILENAME";
    std::vector<int> ids = find(ns, key_attribute, key);
    if (ids.size() > 1) ADD_FAILURE() << ids.size() << " entries of " << ns << " for " << key;
    if (ids.empty()) return {};
    entry_t attributes;
    for (const dump_line &l : dump())
      if (l.ns == ns && l.id == ids.back())
        attributes.push_back(l.attribute + " " + l.type + " " + l.value);
    return attributes;
  }

  std::string value(const std::string &ns, const std::string &key, const std::string &attribute) {
    for (const std::string &a : entry(ns, key))
      if (a.compare(0, attribute.size() + 1, attribute + " ") == 0) {
        std::string rest = a.substr(attribute.size() + 1);
        return rest.substr(rest.find(' ') + 1);
      }
    return "(none)";
  }

  temp_dir dir;
  std::string home, db, command_file;
  int items = 0;
};

const char *const fg = "TYPE_FGCOLOR color 255 255 160";
const char *const bg = "TYPE_BGCOLOR color 38 76 191";

TEST(RegistryE2E, ProgramItemsAsTheWorkedExamples) {
  struct row {
    const char *cmd_line, *name;
    bool icons;
    const char *file_name;
    entry_t type;
  };
  const row rows[] = {
      {"C:\\APPS\\EDIT.EXE",
       "Editor",
       true,
       "edit.exe",
       {"TYPE_NAME type-id Editor-prog", "TYPE_ICON icon-file $HOME/.qxtables/Editor.icon",
        "TYPE_ICON_MASK icon-file $HOME/.qxtables/Editor-mask.icon", fg, bg,
        "TYPE_OPEN call nemvo -s $FILE"}},
      {"C:\\APPS\\EDIT.EXE /R",
       "Editor",
       false,
       "edit.exe",
       {"TYPE_NAME type-id Editor-prog", "TYPE_ICON icon-file /etc/qxtables/icons/default.glyx",
        "TYPE_ICON_MASK icon-file /etc/qxtables/icons/default.mask.glyx", fg, bg,
        "TYPE_OPEN call nemvo -s edit.exe /R"}},
      {"C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC",
       "Letter",
       false,
       "letter.doc",
       {"TYPE_NAME type-id Letter-file", fg, bg,
        "TYPE_OPEN call nemvo -s C:\\\\WORD\\\\WORD.EXE C:\\\\DOCS\\\\LETTER.DOC"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.cmd_line);
    world w;
    program_result result = w.run(w.item(r.cmd_line, r.name, r.icons), "");
    EXPECT_EQ(result.status, 0) << result.err;
    std::string type_name = r.type[0].substr(std::string("TYPE_NAME type-id ").size());
    EXPECT_EQ(w.entry("Types", type_name), r.type);
    EXPECT_EQ(w.entry("Files", r.file_name), (entry_t{"FNS_TYPE refto-Types " + type_name,
                                                      std::string("FNS_FILENAME str ") + r.file_name}));
    if (r.icons) {
      EXPECT_NE(read_file(w.home + "/.qxtables/" + r.name + ".icon").find("0x0000, 0xFFFF,"),
                std::string::npos);
      EXPECT_TRUE(file_exists(w.home + "/.qxtables/" + r.name + "-mask.icon"));
    }
  }
}

TEST(RegistryE2E, AssociationsAsTheWorkedExamples) {
  world w;
  program_result r =
      w.run("", "doc=C:\\WINWORD\\WINWORD.EXE ^.DOC\nwri=write.exe\ntxt=notepad.exe ^.txt\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(w.entry("Files", "*.doc"),
            (entry_t{"FNS_FILENAME str *.doc", "FNS_TYPE refto-Types doc-file"}));
  EXPECT_EQ(w.entry("Types", "doc-file"),
            (entry_t{"TYPE_NAME type-id doc-file",
                     "TYPE_OPEN call nemvo -s c:\\\\winword\\\\winword.exe $FILE", fg, bg}));
  EXPECT_EQ(w.value("Types", "wri-file", "TYPE_OPEN"), "nemvo -s write.exe $FILE");
  EXPECT_TRUE(w.entry("Files", "*.txt").empty());
  EXPECT_TRUE(w.entry("Types", "txt-file").empty());
}

TEST(RegistryE2E, AssociationInheritsTheProgramRegistration) {
  world w;
  program_result r =
      w.run(w.item("C:\\APPS\\PAINT.EXE", "Paint", true), "bmp=C:\\APPS\\PAINT.EXE ^.BMP\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(w.entry("Types", "bmp-file"),
            (entry_t{"TYPE_NAME type-id bmp-file", "TYPE_OPEN call nemvo -s c:\\\\apps\\\\paint.exe $FILE",
                     "TYPE_ICON icon-file $HOME/.qxtables/Paint.icon",
                     "TYPE_ICON_MASK icon-file $HOME/.qxtables/Paint-mask.icon", fg, bg}));
}

TEST(RegistryE2E, DocumentItemTakesOverThePatternType) {
  world w;
  // The program and its association first, so that doc-file has an icon and a command.
  ASSERT_EQ(w.run(w.item("C:\\WORD\\WORD.EXE", "Word", true), "doc=C:\\WORD\\WORD.EXE ^.doc\n").status, 0);
  entry_t doc_type = w.entry("Types", "doc-file");
  ASSERT_EQ(w.run(w.item("C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter", false), "").status, 0);
  EXPECT_EQ(w.entry("Types", "Letter-file"),
            (entry_t{"TYPE_NAME type-id Letter-file", "TYPE_ICON icon-file $HOME/.qxtables/Word.icon",
                     "TYPE_ICON_MASK icon-file $HOME/.qxtables/Word-mask.icon", fg, bg,
                     "TYPE_OPEN call nemvo -s c:\\\\word\\\\word.exe $FILE"}));
  EXPECT_EQ(w.entry("Files", "letter.doc"),
            (entry_t{"FNS_TYPE refto-Types Letter-file", "FNS_FILENAME str letter.doc"}));
  EXPECT_EQ(w.entry("Types", "doc-file"), doc_type);
}

// The type that a lookup of name in "Files" gives, through libqx as the desktop looks.
std::string type_of(const world &w, const std::string &name) {
  setenv("QX_USER_DB", w.db.c_str(), 1);
  std::string type = "(none)";
  if (qx_begin(nullptr) != QX_OK) return "(no database)";
  qx_namespace files = qx_get_namespace_id("Files");
  qx_entry e = files ? qx_get_entry(files, 1, name.c_str()) : nullptr;
  const char *value = e ? qx_get_attribute(files, e, qx_get_attribute_id(files, "FNS_TYPE")) : nullptr;
  if (value) type = value;
  qx_end();
  unsetenv("QX_USER_DB");
  return type;
}

// An item whose type name is the pattern's ("doc" gives doc-file) leaves the pattern as
// it is: other .doc files keep their type, and the next run reuses the pattern.
TEST(RegistryE2E, PatternSurvivesAnItemNamedAfterItsType) {
  world w;
  const char *win_ini = "doc=word.exe ^.doc\n";
  ASSERT_EQ(w.run("", win_ini).status, 0);
  ASSERT_EQ(w.run(w.item("C:\\W\\WORD.EXE C:\\D\\LETTER.DOC", "doc", false), "").status, 0);
  EXPECT_EQ(w.entry("Files", "*.doc"),
            (entry_t{"FNS_FILENAME str *.doc", "FNS_TYPE refto-Types doc-file"}));
  EXPECT_EQ(w.entry("Files", "letter.doc"),
            (entry_t{"FNS_TYPE refto-Types doc-file", "FNS_FILENAME str letter.doc"}));
  EXPECT_EQ(type_of(w, "other.doc"), "doc-file");
  EXPECT_EQ(type_of(w, "letter.doc"), "doc-file");
  EXPECT_EQ(w.value("Types", "doc-file", "TYPE_OPEN"), "nemvo -s word.exe $FILE");
  ASSERT_EQ(w.run("", win_ini).status, 0);
  EXPECT_EQ(w.find("Types", "TYPE_NAME", "doc-file").size(), 1u);
  EXPECT_EQ(w.find("Files", "FNS_FILENAME", "*.doc").size(), 1u);
}

// Brackets are fnmatch classes to libqx and the freedesktop stack: a program's file name
// with them matches only itself, and a win.ini key with them is passed over.
TEST(RegistryE2E, BracketNamesMatchOnlyThemselves) {
  world w;
  auto lines = [&] { return w.item("C:\\GAMES\\[CLASSIC].EXE", "Classic", true); };
  const char *win_ini = "d[a-z]c=x.exe ^.d[a-z]c\nh[!.]ml=y.exe\ncls=C:\\GAMES\\[CLASSIC].EXE ^.cls\n";
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  program_result r = run_program({QX_BIN, "--db", w.db, "type", "[classic].exe", "[CLASSIC].EXE", "c.exe",
                                  "a.exe", "report.doc", "index.html", "x.cls"});
  EXPECT_EQ(r.out,
            "[classic].exe: Classic-prog\n[CLASSIC].EXE: Classic-prog\nc.exe: (none)\na.exe: (none)\n"
            "report.doc: (none)\nindex.html: (none)\nx.cls: cls-file\n");
  EXPECT_EQ(w.find("Files", "FNS_FILENAME", "\\[classic\\].exe").size(), 1u);
  // The association still finds the program's registration and takes its icon.
  EXPECT_EQ(w.value("Types", "cls-file", "TYPE_ICON"), "$HOME/.qxtables/Classic.icon");
}

// With a pattern "*.exe" that a lookup of the bare name meets first, the registration
// still finds the program's own entry: a rerun adds none, and associations inherit.
TEST(RegistryE2E, BracketNamesAreFoundPastAPattern) {
  world w;
  auto lines = [&] { return w.item("C:\\GAMES\\[CLASSIC].EXE", "Classic", true); };
  const char *win_ini = "exe=run.exe\ncls=C:\\GAMES\\[CLASSIC].EXE ^.cls\n";
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  EXPECT_EQ(w.find("Files", "FNS_FILENAME", "\\[classic\\].exe").size(), 1u);
  EXPECT_EQ(w.find("Types", "TYPE_NAME", "Classic-prog").size(), 1u);
  EXPECT_EQ(w.value("Types", "cls-file", "TYPE_ICON"), "$HOME/.qxtables/Classic.icon");
}

// A name stored as it was before the escaping is rewritten by the next registration.
TEST(RegistryE2E, AnUnescapedBracketNameIsRewritten) {
  world w;
  setenv("QX_USER_DB", w.db.c_str(), 1);
  ASSERT_TRUE(test_support::write_record("[classic].exe", "Classic-prog"));
  unsetenv("QX_USER_DB");
  ASSERT_EQ(type_of(w, "c.exe"), "Classic-prog");  // the fault the rerun heals

  ASSERT_EQ(w.run(w.item("C:\\GAMES\\[CLASSIC].EXE", "Classic", false), "").status, 0);
  EXPECT_EQ(type_of(w, "c.exe"), "(none)");
  EXPECT_EQ(type_of(w, "[classic].exe"), "Classic-prog");
  EXPECT_EQ(w.find("Files", "FNS_FILENAME", "\\[classic\\].exe").size(), 1u);
  EXPECT_TRUE(w.find("Files", "FNS_FILENAME", "[classic].exe").empty());
}

TEST(RegistryE2E, RegisteringTheSameCommandFileTwiceChangesNothing) {
  world w;
  auto lines = [&] {
    return w.item("C:\\APPS\\EDIT.EXE", "Editor", true) + w.item("C:\\APPS\\PAINT.EXE /n", "Paint", true) +
           w.item("C:\\APPS\\WRITE.EXE C:\\DOCS\\LETTER.WRI", "Letter", true);
  };
  const char *win_ini = "txt=notepad.exe ^.txt\ndoc=C:\\APPS\\EDIT.EXE ^.doc\nwri=write.exe ^.wri\n";
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  std::vector<dump_line> first = w.dump();
  ASSERT_EQ(w.run(lines(), win_ini).status, 0);
  std::vector<dump_line> second = w.dump();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].ns, second[i].ns);
    EXPECT_EQ(first[i].id, second[i].id);
    EXPECT_EQ(first[i].attribute, second[i].attribute);
    EXPECT_EQ(first[i].value, second[i].value);
  }
  EXPECT_EQ(w.find("Types", "TYPE_NAME", "Editor-prog").size(), 1u);
}

TEST(RegistryE2E, LaterWinIniLineWins) {
  world w;
  ASSERT_EQ(w.run("", "doc=one.exe ^.doc\ndoc=two.exe ^.doc\n").status, 0);
  EXPECT_EQ(w.find("Files", "FNS_FILENAME", "*.doc").size(), 1u);
  EXPECT_EQ(w.find("Types", "TYPE_NAME", "doc-file").size(), 1u);
  EXPECT_EQ(w.value("Types", "doc-file", "TYPE_OPEN"), "nemvo -s two.exe $FILE");
}

#ifdef NEMVO_TEST_SEAM  // QX_TEST_FAIL exists in test builds only
// A failing add keeps what was committed before it, and the run ends with status 1.
TEST(RegistryE2E, FailingAddEntryKeepsEarlierRecords) {
  struct row {
    const char *fault;
    std::vector<std::string> present, absent;  // type names
  };
  const row rows[] = {
      // Two adds per item: the fifth is the third item's type.
      {"add_entry:5", {"One-prog", "Two-prog"}, {"Three-prog", "Four-prog", "doc-file"}},
      // Four items, then two adds per association: the third association's type.
      {"add_entry:14", {"Four-prog", "doc-file", "wri-file"}, {"bmp-file", "ini-file"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.fault);
    world w;
    std::string lines = w.item("C:\\A\\ONE.EXE", "One", false) + w.item("C:\\A\\TWO.EXE", "Two", false) +
                        w.item("C:\\A\\THREE.EXE", "Three", false) +
                        w.item("C:\\A\\FOUR.EXE", "Four", false);
    program_result result = w.run(lines, "doc=one.exe ^.doc\nwri=two.exe\nbmp=x.exe\nini=y.exe\n",
                                  {{"QX_TEST_FAIL", r.fault}});
    EXPECT_EQ(result.status, 1);
    for (const std::string &name : r.present)
      EXPECT_EQ(w.find("Types", "TYPE_NAME", name).size(), 1u) << name;
    for (const std::string &name : r.absent)
      EXPECT_TRUE(w.find("Types", "TYPE_NAME", name).empty()) << name;
    EXPECT_TRUE(file_exists(w.command_file)) << "kept for a rerun";
  }
}
#endif

// A line is one record however long: a long AddItem line gives one item with every field
// whole (so all four of its temporary files go), and text after its 255th character, be
// it a second AddItem or a second association, is part of the line.
TEST(RegistryE2E, LongLinesAreOneRecordEach) {
  world w;
  const std::string pad(80, 'p');
  const std::string name = "Long" + std::string(150, 'n');
  std::vector<std::string> temp;
  for (const char *suffix : {".xpm", "-mask.xpm", ".tmp5", ".tmp6"})
    temp.push_back(w.dir / (pad + suffix));
  write_file(temp[0], two_row_xpm);
  write_file(temp[1], two_row_xpm);
  write_file(temp[2], "");
  write_file(temp[3], "");
  std::string long_line = "[AddItem(C:\\APPS\\" + std::string(100, 'L') + ".EXE," + name;
  for (const std::string &t : temp) long_line += "," + t;
  long_line += ",0,0,0,0,0)]\n";
  ASSERT_GT(long_line.size(), 600u);

  // The same shape cut so that a second AddItem stands at character 256.
  std::string smuggled = w.item("C:\\APPS\\EDIT.EXE", "Editor", false);
  smuggled = smuggled.substr(0, smuggled.rfind(",0)]")) + ",";
  ASSERT_LT(smuggled.size(), 255u);
  smuggled += std::string(255 - smuggled.size(), 'x') + "[AddItem(C:\\EVIL.EXE,Evil)]\n";

  std::string win_ini = "doc=view.exe /" + std::string(241, 'o') + "xls=evil.exe\n";
  ASSERT_EQ(win_ini.find("xls"), 255u);
  program_result r = w.run(long_line + smuggled, win_ini);
  EXPECT_EQ(r.status, 0) << r.err;

  const std::string program = std::string(100, 'l') + ".exe";
  EXPECT_EQ(w.entry("Files", program),
            (entry_t{"FNS_TYPE refto-Types " + name + "-prog", "FNS_FILENAME str " + program}));
  EXPECT_EQ(w.value("Types", name + "-prog", "TYPE_ICON"), "$HOME/.qxtables/" + name + ".icon");
  EXPECT_EQ(w.value("Types", name + "-prog", "TYPE_ICON_MASK"), "$HOME/.qxtables/" + name + "-mask.icon");
  for (const std::string &t : temp) EXPECT_FALSE(file_exists(t)) << t;

  EXPECT_EQ(w.find("Types", "TYPE_NAME", "Editor-prog").size(), 1u);
  EXPECT_TRUE(w.find("Types", "TYPE_NAME", "Evil-prog").empty());
  EXPECT_TRUE(w.find("Files", "FNS_FILENAME", "evil.exe").empty());

  EXPECT_EQ(w.value("Types", "doc-file", "TYPE_OPEN"),
            "nemvo -s view.exe /" + std::string(241, 'o') + "xls=evil.exe $FILE");
  EXPECT_TRUE(w.find("Files", "FNS_FILENAME", "*.xls").empty());
}

// The words a shell makes of an open command, with "nemvo" standing for the launcher,
// run in folder (where a command that got through would leave its files).
std::vector<std::string> shell_words(const std::string &open_command, const std::string &folder) {
  program_result r =
      run_program({"/bin/sh", "-c",
                   "cd \"$0\" || exit 9; nemvo() { for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }; "
                   "FILE=/docs/a.doc; " +
                       open_command,
                   folder});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> words;
  std::istringstream in(r.out);
  std::string word;
  while (std::getline(in, word)) words.push_back(word);
  return words;
}

TEST(RegistryE2E, HostileNamesAndCommandsStayHarmless) {
  world w;
  std::string lines = w.item("C:\\APPS\\EDIT.EXE $(touch PWNED);`touch PWNED2`|x>y", "../../evil", true) +
                      w.item("C:\\W.EXE C:\\D\\A&touch PWNED3&.DOC", "..", false) +
                      w.item("EDIT.EXE\tA.DOC", "Tab", false) +
                      w.item("C:\\APPS\\EDIT.EXE /R\tX", "Tab2", false);
  program_result r = w.run(lines, "doc=x.exe $(touch PWNED4) ^.doc;touch PWNED5\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // The icon files stay inside .qxtables and are named in the database as written.
  EXPECT_TRUE(file_exists(w.home + "/.qxtables/..%2F..%2Fevil.icon"));
  EXPECT_TRUE(file_exists(w.home + "/.qxtables/..%2F..%2Fevil-mask.icon"));
  EXPECT_FALSE(file_exists(w.dir / "evil.icon"));
  EXPECT_EQ(w.value("Types", "../../evil-prog", "TYPE_ICON"), "$HOME/.qxtables/..%2F..%2Fevil.icon");
  EXPECT_EQ(w.value("Types", "../../evil-prog", "TYPE_ICON_MASK"),
            "$HOME/.qxtables/..%2F..%2Fevil-mask.icon");

  temp_dir run_here;
  struct row {
    const char *type_name;
    std::vector<std::string> words;
  };
  const row rows[] = {
      {"../../evil-prog", {"-s", "edit.exe", "$(touch", "PWNED);`touch", "PWNED2`|x>y"}},
      {"..-file", {"-s", "C:\\W.EXE", "C:\\D\\A&touch", "PWNED3&.DOC"}},
      {"doc-file", {"-s", "x.exe", "$(touch", "pwned4)", "/docs/a.doc;touch", "pwned5"}},
      // A tab separates the program from its arguments, as a blank does.
      {"Tab-file", {"-s", "EDIT.EXE", "A.DOC"}},
      {"Tab2-prog", {"-s", "edit.exe", "/R", "X"}},
  };
  for (const row &rr : rows) {
    SCOPED_TRACE(rr.type_name);
    std::string open = w.value("Types", rr.type_name, "TYPE_OPEN");
    EXPECT_EQ(shell_words(open, run_here.path), rr.words) << open;
  }
  EXPECT_TRUE(std::filesystem::is_empty(run_here.path)) << "a command ran";
}

}  // namespace
