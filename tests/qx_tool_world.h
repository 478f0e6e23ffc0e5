// SPDX-License-Identifier: MIT
// Databases for the qx command's tests, written by the real nemvowintegrate from small
// command files in a throwaway HOME; the qx command run on them; the dump read back.
#ifndef TESTS_QX_TOOL_WORLD_H
#define TESTS_QX_TOOL_WORLD_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/qx_dump.h"

namespace qx_tool_test {

using test_support::env_changes;
using test_support::program_result;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

using test_support::dump_row;
using test_support::split_lines;
using test_support::unescape;

// Sets up a throwaway home, fills a database by running nemvowintegrate on a generated command
// file and win.ini, and reads the result back through qx dump. A test calls item() for the command
// lines, passes them to install(), and then looks at the database with qx(), dump() or value().
// All runs share the environment from env(), which is what makes the installer and qx use the same
// database. The scenario table at the end pairs a label with a function that performs such
// installs on a world the caller supplies.
struct world {
  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  temp_dir dir;
  std::string home = dir / "home";
  std::string db = dir / "user.qxdb";
  std::string nemvodir = dir / "nemvo";
  // Counts on across install() calls, so a later item never reuses the file names of an earlier
  // one.
  int items = 0;

  world() {
    // mkdir makes one level at a time, so each parent comes before its child.
    mkdir(home.c_str(), 0700);
    mkdir((home + "/.qxtables").c_str(), 0700);
    mkdir(nemvodir.c_str(), 0700);
    mkdir((nemvodir + "/windows").c_str(), 0700);
  }

  env_changes env() const {
    return {{"HOME", home}, {"QX_USER_DB", db}, {"NEMVODIR", nemvodir}, {"-QX_TEST_FAIL", ""}};
  }

  // env() with more changes on top; "-NAME" in more drops NAME.
  env_changes merged(const env_changes &more) const {
    env_changes e = env();
    for (const auto &[k, v] : more) {
      // Without the erase, a change "-QX_USER_DB" would stand next to the QX_USER_DB that env()
      // sets, and the map would ask for both setting and dropping it.
      if (!k.empty() && k[0] == '-') e.erase(k.substr(1));
      e[k] = v;
    }
    return e;
  }

  // An AddItem line; with icons, the given XPM files copied in (the run deletes them).
  std::string item(const std::string &cmd_line, const std::string &name, const std::string &icon_xpm = "",
                   const std::string &mask_xpm = "") {
    // The first item gets the tag i1 and so names i1.xpm, i1-mask.xpm, i1.tmp5 and i1.tmp6. The
    // line names the two XPM paths even when no icon was given and those files do not exist.
    std::string tag = dir / ("i" + std::to_string(++items));
    if (!icon_xpm.empty()) write_file(tag + ".xpm", icon_xpm);
    if (!mask_xpm.empty()) write_file(tag + "-mask.xpm", mask_xpm);
    write_file(tag + ".tmp5", "");
    write_file(tag + ".tmp6", "");
    return "[AddItem(" + cmd_line + "," + name + "," + tag + ".xpm," + tag + "-mask.xpm," + tag +
           ".tmp5," + tag + ".tmp6,0,0,0,0,0)]\n";
  }
  std::string item_with_icons(const std::string &cmd_line, const std::string &name) {
    return item(cmd_line, name, test_support::two_row_xpm, test_support::two_row_xpm);
  }

  // One run of nemvowintegrate; a failed run fails the test.
  void install(const std::string &command_lines, const std::string &extensions) {
    write_file(dir / "install.cmd", command_lines);
    // Each install replaces win.ini, so associations from an earlier call are not read again. The
    // [fonts] heading closes the section.
    write_file(nemvodir + "/windows/win.ini", "[windows]\n[Extensions]\n" + extensions + "[fonts]\n");
    program_result r = run_program({NEMVOWINTEGRATE_BIN, dir / "install.cmd"}, env());
    // A failed ASSERT returns from install() only; the caller goes on with its next statement.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  program_result qx(const std::vector<std::string> &args, env_changes more = {}) const {
    std::vector<std::string> argv{QX_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, merged(more));
  }

  std::vector<dump_row> dump() const {
    program_result r = qx({"dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    return test_support::parse_dump(r.out);
  }

  // The value of an attribute of the newest entry of ns whose key is key, "" when none.
  std::string value(const std::string &ns, const std::string &key, const std::string &attribute) const {
    const std::string key_attribute = ns == "Types" ? "TYPE_NAME" : "FNS_FILENAME";
    std::vector<dump_row> rows = dump();
    std::string id;
    // There is no break, so the last matching entry wins. A second pass is needed because an
    // attribute can be stored ahead of the key, as FNS_TYPE often is. With no match id stays empty
    // and the result is "", the same as for a missing attribute or an empty value.
    for (const dump_row &r : rows)
      if (r.ns == ns && r.attribute == key_attribute && r.value == key) id = r.id;
    for (const dump_row &r : rows)
      if (r.ns == ns && r.id == id && r.attribute == attribute) return r.value;
    return "";
  }
};

// The registrations that the tests of the registration write: the worked examples, the
// bundled example and the hostile inputs, each in a database of its own.
struct scenario {
  const char *what;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*install)(world *w);
};

inline std::string read_example(const std::string &name) {
  return test_support::read_file(std::string(EXAMPLES_DIR) + "/" + name);
}

inline void install_bundled_example(world *w) {
  std::string lines;
  for (const char *name : {"editor", "paint", "letter"}) {
    write_file(w->dir / (std::string(name) + ".xpm"), read_example(std::string("icons/") + name + ".xpm"));
    write_file(w->dir / (std::string(name) + "-mask.xpm"),
               read_example(std::string("icons/") + name + "-mask.xpm"));
  }
  // The temporary files say "edit" where the icons say "editor", hence two lists.
  for (const char *name : {"edit", "paint", "letter"}) {
    write_file(w->dir / (std::string(name) + ".tmp5"), "");
    write_file(w->dir / (std::string(name) + ".tmp6"), "");
  }
  std::string cmd = read_example("install.cmd");
  // Each search starts again at the front, so the loop ends only because the directory path does
  // not itself contain the marker.
  for (size_t at; (at = cmd.find("@DIR@")) != std::string::npos;) cmd.replace(at, 5, w->dir.path);
  std::string ini = read_example("nemvo/windows/win.ini");
  // 13 is the length of "[Extensions]" and its newline. Only the lines between the headings are
  // passed on, since install() writes both headings itself; the example must contain them in this
  // order.
  size_t from = ini.find("[Extensions]\n") + 13, to = ini.find("[fonts]");
  w->install(cmd, ini.substr(from, to - from));
}

inline const std::vector<scenario> &registration_scenarios() {
  static const std::vector<scenario> all = {
      {"program with icons",
       [](world *w) { w->install(w->item_with_icons("C:\\APPS\\EDIT.EXE", "Editor"), ""); }},
      {"program with arguments",
       [](world *w) { w->install(w->item("C:\\APPS\\EDIT.EXE /R", "Editor"), ""); }},
      {"document item",
       [](world *w) { w->install(w->item("C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter"), ""); }},
      {"associations",
       [](world *w) {
         w->install("", "doc=C:\\WINWORD\\WINWORD.EXE ^.DOC\nwri=write.exe\ntxt=notepad.exe ^.txt\n");
       }},
      {"association inheriting a program",
       [](world *w) {
         w->install(w->item_with_icons("C:\\APPS\\PAINT.EXE", "Paint"), "bmp=C:\\APPS\\PAINT.EXE ^.BMP\n");
       }},
      {"document item taking over a pattern type",
       [](world *w) {
         // The order matters: the first run creates the pattern type with its icon and command,
         // which the document item of the second run then takes over.
         w->install(w->item_with_icons("C:\\WORD\\WORD.EXE", "Word"), "doc=C:\\WORD\\WORD.EXE ^.doc\n");
         w->install(w->item("C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter"), "");
       }},
      {"hostile names and commands",
       [](world *w) {
         // The commands and names hold shell syntax and "../". Each touch has a different file
         // name, so a file that appears tells which text a shell has run.
         w->install(
             w->item_with_icons("C:\\APPS\\EDIT.EXE $(touch PWNED);`touch PWNED2`|x>y", "../../evil") +
                 w->item("C:\\W.EXE C:\\D\\A&touch PWNED3&.DOC", ".."),
             "doc=x.exe $(touch PWNED4) ^.doc;touch PWNED5\n");
       }},
      {"bundled example", install_bundled_example},
  };
  return all;
}

}  // namespace qx_tool_test

#endif
