// SPDX-License-Identifier: MIT
// The command file and win.ini readers: records, lists, environment, allocation failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/items.h"
#include "tests/support/programs.h"
#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

using test_support::free_items;
using test_support::temp_dir;
using test_support::write_file;

namespace {

using fields = std::vector<std::string>;  // the eleven texts of an item_rec, in order

// Copies the texts out, so the result stays valid after the record is freed. A null pointer
// becomes "<null>" and thus differs from the empty text that an unused field must hold.
fields fields_of(const item_rec *rec) {
  const char *texts[] = {rec->cmd_line,    rec->item_name,   rec->icon_xpm, rec->mask_xpm,
                         rec->temp_file_5, rec->temp_file_6, rec->spare_7,  rec->spare_8,
                         rec->spare_9,     rec->spare_10,    rec->spare_11};
  fields result;
  for (const char *text : texts) result.push_back(text ? text : "<null>");
  return result;
}

// Lets a table row name just the fields that its line fills; the rest are expected to be empty
// texts, not null.
fields padded(fields given) {
  given.resize(11, "");
  return given;
}

// Follows next from the head, so the order of the list is compared too; a null list gives an empty
// vector.
std::vector<fields> items_of(const item_rec *list) {
  std::vector<fields> result;
  for (; list; list = list->next) result.push_back(fields_of(list));
  return result;
}

using opt = std::optional<std::string>;  // nullopt for an absent field
// Keeps an absent text apart from an empty one, as the parser does: a line without an equals sign
// has an empty ext, a line that starts with one has no ext.
struct assoc {
  opt ext, command;
  bool operator==(const assoc &o) const { return ext == o.ext && command == o.command; }
};
// GoogleTest uses this operator to print both sides when a comparison of associations fails.
std::ostream &operator<<(std::ostream &out, const assoc &a) {
  return out << "{" << (a.ext ? "\"" + *a.ext + "\"" : "absent") << ", "
             << (a.command ? "\"" + *a.command + "\"" : "absent") << "}";
}

std::vector<assoc> assocs_of(const ext_rec *list) {
  std::vector<assoc> result;
  for (; list; list = list->next)
    result.push_back(
        {list->ext ? opt(list->ext) : std::nullopt, list->command ? opt(list->command) : std::nullopt});
  return result;
}

// Frees a list from parse_ext or parse_win_ini. An empty ext is not passed to free, so it is
// treated as text that the record does not own; a null command is fine, since free ignores null.
void free_exts(ext_rec *list) {
  while (list) {
    // Read before the record is freed, because list->next is gone afterwards.
    ext_rec *next = list->next;
    if (list->ext && list->ext[0] != '\0') std::free(list->ext);
    std::free(list->command);
    std::free(list);
    list = next;
  }
}

// Makes sure the line buffer exists, so that allocation counts start with the readers.
void warm_up_line_buffer() {
  FILE *stream = std::tmpfile();
  std::fputs("x\n", stream);
  // A stream that was just written must be repositioned before it is read, and the line is at its
  // start.
  std::rewind(stream);
  read_line(stream);
  std::fclose(stream);
}

// ---- command file ----

struct add_item_case {
  const char *label;
  std::string line;
  fields expected;  // padded to eleven with empty texts
};

TEST(ParseAddItem, SplitsLikeStrtokFromCharacterTen) {
  // The nine characters up to the parenthesis are skipped unchecked, then runs of commas separate
  // the fields, so no field can be empty between two others. The closing parenthesis, bracket and
  // line feed are not removed and stay in the last field. After eleven fields the rest is dropped:
  // in the third row h is lost. A line that ends too early still gives a record, with all fields
  // empty.
  const add_item_case cases[] = {
      {"eleven fields",
       "[AddItem(C:\\APPS\\EDIT.EXE,Editor,/tmp/a1.xpm,/tmp/a2.xpm,/tmp/a3,/tmp/a4,0,0,0,0,0)]\n",
       {"C:\\APPS\\EDIT.EXE", "Editor", "/tmp/a1.xpm", "/tmp/a2.xpm", "/tmp/a3", "/tmp/a4", "0", "0", "0",
        "0", "0)]\n"}},
      {"comma run and fewer fields",
       "[additem(C:\\APPS\\EDIT.EXE,,My Editor,/tmp/a1.xpm)]\n",
       {"C:\\APPS\\EDIT.EXE", "My Editor", "/tmp/a1.xpm)]\n"}},
      {"leading comma, blanks kept, more than eleven",
       "[AddItem(,X.EXE, Name ,i,m,a,b,c,d,e,f,g,h)]\n",
       {"X.EXE", " Name ", "i", "m", "a", "b", "c", "d", "e", "f", "g"}},
      {"line feed after the parenthesis", "[AddItem(\n", {"\n"}},
      {"line ends before character ten", "[AddItem\n", {}},
      {"exactly nine characters", "[AddItem(", {}},
      {"one character after the parenthesis", "[AddItem(a", {"a"}},
      {"commas only", "[AddItem(,,,,", {}},
      {"trailing commas", "[AddItem(a,b,,,", {"a", "b"}},
  };
  for (const add_item_case &c : cases) {
    SCOPED_TRACE(c.label);
    // The parser takes a plain char pointer, so it gets a terminated copy of its own that it may
    // write to.
    std::vector<char> line(c.line.begin(), c.line.end());
    line.push_back('\0');
    item_rec *rec = parse_add_item(line.data());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(fields_of(rec), padded(c.expected));
    EXPECT_EQ(static_cast<int>(rec->registered), 0);
    EXPECT_EQ(rec->next, nullptr);
    free_items(rec);
  }
}

// A row holds the whole content of a file and the records expected from it, in file order.
struct command_file_case {
  const char *label;
  std::string content;
  std::vector<fields> items;  // each padded to eleven
};

TEST(ParseCommandFile, ReadsAddItemLinesInOrder) {
  // 9 characters for the opening, 2 for A and its comma and 244 for the b run make 255, so
  // whatever is appended starts just past that length.
  const std::string first_piece = "[AddItem(A," + std::string(244, 'b');  // 255 characters
  fields long_fields;
  std::string long_line = "[AddItem(";
  // Builds eleven fields of 54 characters, each of a different letter, so that a cut or swapped
  // field shows. With 10 commas, 9 characters in front and 3 behind, the line has 616 characters.
  for (int k = 0; k < 11; ++k) {
    long_fields.push_back(std::string(54, static_cast<char>('a' + k)));
    long_line += (k ? "," : "") + long_fields.back();
  }
  // The expected last field needs the closing characters too, because the parser leaves them
  // there.
  long_fields.back() += ")]\n";
  long_line += ")]\n";
  // A line counts when its characters 2 to 8 spell AddItem in any case, which is why a line that
  // starts with the A is passed over. A line of just eight characters still matches and gives a
  // record of empty fields, hence the one empty row for "[AddItem".
  const command_file_case cases[] = {
      {"empty file", "", {}},
      {"no AddItem lines", "[Other(a,b)]\nAddItem(a,b)\n\n", {}},
      {"any case, characters 1 and 9 free",
       "[AddItem(a)]\n(additem[b)]\nxADDITEMyc\n[aDdItEm d\n",
       {{"a)]\n"}, {"b)]\n"}, {"c\n"}, {"d\n"}}},
      {"other lines between items change nothing",
       "[AddItem(one,1)]\njunk\n[Exec(x)]\n[AddItem(two,2)]\n",
       {{"one", "1)]\n"}, {"two", "2)]\n"}}},
      {"comment line naming AddItem", "/*AddItem(a,b)]\n/*[AddItem(a,b)]\n[AddItem(c)]\n", {{"c)]\n"}}},
      {"quoted line read without its quotes", "\"[AddItem(a,b)]\",\n", {{"a", "b)]"}}},
      {"too short to name AddItem", "[AddIte\n[AddItem", {{}}},
      {"last line without line feed", "[AddItem(a,b)]", {{"a", "b)]"}}},
      // A line is one record however long: what stands after character 255, even a
      // second AddItem, is part of its last field.
      {"AddItem after character 255 is no second record",
       first_piece + "?AddItem(tail)]\n",
       {{"A", std::string(244, 'b') + "?AddItem(tail)]\n"}}},
      {"fields after character 255",
       first_piece + "more,fields)]\n",
       {{"A", std::string(244, 'b') + "more", "fields)]\n"}}},
      {"600-character line, every field whole", long_line, {long_fields}},
  };
  temp_dir dir;
  for (const command_file_case &c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "commands", c.content);
    item_rec *list = nullptr;
    // The result is 1 as soon as the file could be read, even when it holds no record; an empty
    // list alone does not mean failure.
    EXPECT_EQ(parse_command_file((dir / "commands").c_str(), &list), 1);
    std::vector<fields> expected;
    for (const fields &f : c.items) expected.push_back(padded(f));
    EXPECT_EQ(items_of(list), expected);
    free_items(list);
  }
}

TEST(ParseCommandFile, MissingFileGivesZeroAndEmptyList) {
  temp_dir dir;
  item_rec *list = nullptr;
  // 0 tells a file that cannot be opened from an empty one, for which the result is 1.
  EXPECT_EQ(parse_command_file((dir / "absent").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(parse_command_file(nullptr, &list), 0);
}

// A record or a field copy that cannot be allocated costs its own line, whole; the other
// line still comes through, and nothing of the failed one is left (the leak checker).
TEST(ParseCommandFile, AllocationFailureCostsOneWholeLine) {
  temp_dir dir;
  write_file(dir / "commands", "[AddItem(C:\\A.EXE,A,i,m,t5,t6,7,8,9,10,11)]\n[AddItem(C:\\B.EXE,B,i)]\n");
  const fields a = padded({"C:\\A.EXE", "A", "i", "m", "t5", "t6", "7", "8", "9", "10", "11)]\n"});
  const fields b = padded({"C:\\B.EXE", "B", "i)]\n"});
  // Otherwise the line buffer could be allocated during the first round and shift the count by
  // one.
  warm_up_line_buffer();
  // Allocations: record A, its 11 fields, record B, its 3 fields.
  for (long n = 1; n <= 17; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    item_rec *list = nullptr;
    input_alloc_fail_at = n;
    EXPECT_EQ(parse_command_file((dir / "commands").c_str(), &list), 1);
    // Switched off at once, because in round 17 the count has not run out and would hit a later
    // allocation.
    input_alloc_fail_at = 0;
    std::vector<fields> expected;
    // A comes through when the failure lies after its twelfth allocation; B is lost for 13 to 16
    // alone. With n = 5 a field of A fails, so the list holds just B.
    if (n > 12) expected.push_back(a);
    if (n <= 12 || n > 16) expected.push_back(b);
    EXPECT_EQ(items_of(list), expected);
    free_items(list);
  }
}

// ---- win.ini ----

struct ext_case {
  const char *label;
  const char *line;  // as it stands in the section, before trimming
  assoc expected;
};

TEST(ParseExt, SplitsAtTheFirstEqualsSign) {
  // The text before the first equals sign is trimmed and lower-cased, the text after it is trimmed
  // and keeps its case. A side with nothing in it is absent, but a line without the sign gives an
  // empty ext. In the last row [ and @ are the neighbours of Z and A in ASCII, so a range that is
  // one too wide would show.
  const ext_case cases[] = {
      {"plain", "txt=notepad.exe ^.txt", {"txt", "notepad.exe ^.txt"}},
      {"blanks around both sides",
       "  Doc = C:\\WINWORD\\WINWORD.EXE ^.DOC  ",
       {"doc", "C:\\WINWORD\\WINWORD.EXE ^.DOC"}},
      {"later equals signs in the command", "wri=write.exe ^.wri=x", {"wri", "write.exe ^.wri=x"}},
      {"nothing before the equals sign", "=notepad.exe", {std::nullopt, "notepad.exe"}},
      {"nothing after the equals sign", "bmp=", {"bmp", std::nullopt}},
      {"no equals sign", "garbage", {"", std::nullopt}},
      {"semicolon is no comment", ";old=x", {";old", "x"}},
      {"blanks and tabs around a lone equals sign", " \t=\t ", {std::nullopt, std::nullopt}},
      {"inner blanks kept", "B M P\t=\tA  B", {"b m p", "A  B"}},
      {"only A to Z lower-cased", "\xC4Z[@=X", {"\xC4z[@", "X"}},
  };
  for (const ext_case &c : cases) {
    SCOPED_TRACE(c.label);
    // Trimmed first, because parse_ext expects a line in that state, without blanks at its ends.
    char *trimmed = removewhitespace(c.line);
    ASSERT_NE(trimmed, nullptr);
    std::string before = trimmed;
    ext_rec *rec = parse_ext(trimmed);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(assocs_of(rec), std::vector<assoc>{c.expected});
    EXPECT_EQ(rec->next, nullptr);
    // parse_ext must leave its argument as it was; the record and the trimmed line are then freed
    // separately, so neither may point into the other.
    EXPECT_EQ(before, trimmed);
    free_exts(rec);
    std::free(trimmed);
  }
  EXPECT_EQ(removewhitespace(" \t \t"), nullptr);  // a blank line gives no record at all
}

// Points NEMVODIR and HOME where a test wants them and puts them back afterwards.
class WinIni : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"NEMVODIR", "HOME"}) {
      const char *value = std::getenv(name);
      // Unset is stored as nullopt, since a variable that is set but empty means something else to
      // the reader.
      saved.push_back(value ? opt(value) : std::nullopt);
    }
  }
  void TearDown() override {
    // The order must match the one in SetUp, because the saved values are found by position.
    const char *names[] = {"NEMVODIR", "HOME"};
    for (int i = 0; i < 2; ++i)
      if (saved[i])
        setenv(names[i], saved[i]->c_str(), 1);
      else
        unsetenv(names[i]);
  }
  // nullopt removes the variable, while an empty string sets it to the empty text.
  static void set_env(const char *name, const opt &value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Writes content as $base/windows/win.ini.
  static void write_win_ini(const std::string &base, const std::string &content) {
    std::string windows = base + "/windows";
    std::string command = "mkdir -p '" + windows + "'";
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(std::system(command.c_str()), 0);
    write_file(windows + "/win.ini", content);
  }
  std::vector<opt> saved;
  temp_dir dir;
};

// The result tells whether the section was found and not whether it holds records: an empty
// section gives 1 and no records.
struct section_case {
  const char *label;
  std::string content;
  int result;
  std::vector<assoc> records;
};

TEST_F(WinIni, ReadsTheFirstExtensionsSection) {
  // The header must fill the first twelve characters of a line in exactly this case; what follows
  // on that line is ignored. The section runs until a line that starts with a bracket, so " [x]"
  // is an ordinary line without an equals sign. In the last row 2 + 253 characters come before
  // "d=e", which puts a second equals sign past character 255 where it must not start a new
  // association.
  const section_case cases[] = {
      {"records in line order, blank lines none",
       "[windows]\nrun=\n\n[Extensions]\ntxt=notepad.exe ^.txt\n\n \t\r\nwri=write.exe ^.wri\n",
       1,
       {{"txt", "notepad.exe ^.txt"}, {"wri", "write.exe ^.wri"}}},
      {"header in other case", "[extensions]\na=b\n", 0, {}},
      {"blank before the header", " [Extensions]\na=b\n", 0, {}},
      {"no header at all", "a=b\n", 0, {}},
      {"empty file", "", 0, {}},
      {"text after the twelfth character", "[Extensions] more\r\na=b\n", 1, {{"a", "b"}}},
      {"empty section before another", "[Extensions]\n[fonts]\na=b\n", 1, {}},
      {"empty section at the end", "[Extensions]", 1, {}},
      {"lone bracket ends the section", "[Extensions]\na=b\n[\nc=d\n", 1, {{"a", "b"}}},
      {"bracket after a blank does not end it",
       "[Extensions]\na=b\n [x]\nc=d\n[y]\ne=f\n",
       1,
       {{"a", "b"}, {"", std::nullopt}, {"c", "d"}}},
      {"second section not read", "[Extensions]\na=b\n[fonts]\nx=y\n[Extensions]\nc=d\n", 1, {{"a", "b"}}},
      {"comment and quoted lines", "[Extensions]\n/*c=d\n\"E=f\"junk\n", 1, {{"e", "f"}}},
      {"300-character line is one association",
       "[Extensions]\nk=" + std::string(253, 'c') + "d=e" + std::string(42, 'f') + "\n",
       1,
       {{"k", std::string(253, 'c') + "d=e" + std::string(42, 'f')}}},
  };
  set_env("NEMVODIR", dir.path);
  for (const section_case &c : cases) {
    SCOPED_TRACE(c.label);
    write_win_ini(dir.path, c.content);
    ext_rec *list = nullptr;
    EXPECT_EQ(parse_win_ini(&list), c.result);
    EXPECT_EQ(assocs_of(list), c.records);
    free_exts(list);
  }
}

TEST_F(WinIni, LocationFromTheEnvironment) {
  // NEMVODIR is used as it stands, while /nemvo is added to HOME, so the two files go to different
  // depths. Their records name their origin and show which one was read.
  write_win_ini(dir / "nemvodir", "[Extensions]\nfrom=nemvodir\n");
  write_win_ini(dir / "home/nemvo", "[Extensions]\nfrom=home\n");
  struct location_case {
    const char *label;
    opt nemvodir, home;
    int result;
    std::vector<assoc> records;
  };
  const location_case cases[] = {
      {"NEMVODIR first", dir / "nemvodir", dir / "home", 1, {{"from", "nemvodir"}}},
      {"HOME when NEMVODIR is unset", std::nullopt, dir / "home", 1, {{"from", "home"}}},
      {"HOME not tried when the file is missing under NEMVODIR", dir / "none", dir / "home", 0, {}},
      {"file missing under HOME", std::nullopt, dir / "none", 0, {}},
      {"neither set", std::nullopt, std::nullopt, 0, {}},
  };
  for (const location_case &c : cases) {
    SCOPED_TRACE(c.label);
    set_env("NEMVODIR", c.nemvodir);
    set_env("HOME", c.home);
    ext_rec *list = nullptr;
    EXPECT_EQ(parse_win_ini(&list), c.result);
    EXPECT_EQ(assocs_of(list), c.records);
    free_exts(list);
  }
}

// Empty counts as set: the path is /windows/win.ini and HOME is not consulted.
TEST_F(WinIni, EmptyNemvodirIsSet) {
  // With such a file on the machine the outcome would depend on its content.
  if (test_support::file_exists("/windows/win.ini")) GTEST_SKIP() << "/windows/win.ini exists";
  // A valid file waits under HOME, so a reader that wrongly fell back to it would return 1.
  write_win_ini(dir / "home/nemvo", "[Extensions]\nfrom=home\n");
  // An empty string and not nullopt, so that set_env sets the variable instead of removing it.
  set_env("NEMVODIR", std::string());
  set_env("HOME", dir / "home");
  ext_rec *list = nullptr;
  EXPECT_EQ(parse_win_ini(&list), 0);
  EXPECT_EQ(list, nullptr);
}

// The path is formed whole, however long.
TEST_F(WinIni, LongNemvodirPath) {
  // Each round adds a slash and 200 letters until the path has at least 1500 characters. The
  // length is spread over several folders because file systems commonly limit one name to 255
  // bytes.
  std::string base = dir.path;
  while (base.size() < 1500) base += "/" + std::string(200, 'd');
  write_win_ini(base, "[Extensions]\nlong=path.exe\n");
  set_env("NEMVODIR", base);
  ext_rec *list = nullptr;
  EXPECT_EQ(parse_win_ini(&list), 1);
  EXPECT_EQ(assocs_of(list), (std::vector<assoc>{{"long", "path.exe"}}));
  free_exts(list);
}

TEST_F(WinIni, AllocationFailureCostsOneWholeLine) {
  write_win_ini(dir.path, "[Extensions]\nA=b\nc=D\n");
  set_env("NEMVODIR", dir.path);
  warm_up_line_buffer();
  // Allocations: the path; per line its trimmed copy, the record, ext and command.
  for (long n = 1; n <= 10; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    ext_rec *list = nullptr;
    input_alloc_fail_at = n;
    // Without the path no file can be opened, so the result is 0; a later failure loses a line but
    // not the result 1.
    EXPECT_EQ(parse_win_ini(&list), n == 1 ? 0 : 1);
    input_alloc_fail_at = 0;
    std::vector<assoc> expected;
    if (n > 5) expected.push_back({"a", "b"});
    // The second line survives a failure in the first one. With n = 3 the record for A cannot be
    // had, and the list holds just c and D.
    if (n > 1 && (n <= 5 || n > 9)) expected.push_back({"c", "D"});
    EXPECT_EQ(assocs_of(list), expected);
    free_exts(list);
  }
}

// Both readers on a command file and a win.ini that are each of the kind named, under
// folder: the rows that came out other than expected, one line each on stderr.
int readers_on_special_files(const std::string &folder) {
  struct row {
    const char *label;
    int result;  // of both readers
  };
  const row rows[] = {{"regular file", 1}, {"link to a regular file", 1},
                      {"FIFO", 0},         {"link to a FIFO", 0},
                      {"folder", 0},       {"character device", 0}};
  // One content serves both readers: the command file reader passes over the section, and the
  // win.ini reader skips the lines before the header.
  const std::string content = "[AddItem(a)]\n[Extensions]\nk=v\n";
  int failures = 0;
  for (const row &r : rows) {
    // The reference points into the array, so the difference is the row number and gives each row
    // a folder of its own.
    const std::string base = folder + "/" + std::to_string(&r - rows);
    const std::string path = base + "/windows/win.ini";
    mkdir(base.c_str(), 0700);
    mkdir((base + "/windows").c_str(), 0700);
    const std::string label = r.label;
    bool made = true;
    if (label == "regular file") {
      write_file(path, content);
    } else if (label == "link to a regular file") {
      write_file(base + "/real", content);
      made = symlink((base + "/real").c_str(), path.c_str()) == 0;
    } else if (label == "FIFO") {
      made = mkfifo(path.c_str(), 0600) == 0;
    } else if (label == "link to a FIFO") {
      made = mkfifo((base + "/fifo").c_str(), 0600) == 0 &&
             symlink((base + "/fifo").c_str(), path.c_str()) == 0;
    } else if (label == "folder") {
      made = mkdir(path.c_str(), 0700) == 0;
    } else {
      // Opened like a regular file, /dev/null would read as empty and the command file reader
      // would return 1, so the expected 0 shows that it was refused.
      made = symlink("/dev/null", path.c_str()) == 0;
    }
    item_rec *items = nullptr;
    ext_rec *exts = nullptr;
    // parse_win_ini takes no path, so it is led to the same file through the environment.
    setenv("NEMVODIR", base.c_str(), 1);
    // -1 is neither of the expected results, so a row whose file could not be made is reported as
    // a failure and not passed over.
    int command_result = made ? parse_command_file(path.c_str(), &items) : -1;
    int win_ini_result = made ? parse_win_ini(&exts) : -1;
    // Besides both results, each list must hold something exactly when 1 is expected.
    if (command_result != r.result || win_ini_result != r.result ||
        (items == nullptr) != (r.result == 0) || (exts == nullptr) != (r.result == 0)) {
      std::fprintf(stderr, "%s: command file %d, win.ini %d\n", r.label, command_result, win_ini_result);
      ++failures;
    }
    free_items(items);
    free_exts(exts);
  }
  return failures;
}

// A command file or win.ini that is no regular file cannot be opened: a FIFO without a
// writer must not hold the run, and the machine-wide lock, for ever. In a child that an
// alarm ends, so that a reader that waits fails the test rather than hanging it.
TEST_F(WinIni, InputsThatAreNoRegularFileCannotBeOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The alarm is set before the readers run; if one blocks, the signal ends the child and the
  // expected exit code 0 is missed. The inner parentheses keep the comma expression together as
  // one macro argument.
  EXPECT_EXIT((alarm(20), std::exit(readers_on_special_files(dir.path))), ::testing::ExitedWithCode(0),
              "");
}

// ---- both inputs of a run ----

TEST_F(WinIni, ReadsASmallCommandFileAndWinIni) {
  const std::string data = TEST_DATA_DIR "/input";
  set_env("NEMVODIR", data + "/nemvo");
  // HOME points to the test's own folder, so that the home folder of the user cannot play a part.
  set_env("HOME", dir.path);
  item_rec *items = nullptr;
  ext_rec *exts = nullptr;
  EXPECT_EQ(parse_command_file((data + "/install.cmd").c_str(), &items), 1);
  EXPECT_EQ(parse_win_ini(&exts), 1);
  EXPECT_EQ(
      items_of(items),
      (std::vector<fields>{padded({"C:\\APPS\\EDIT.EXE", "Editor", "/tmp/edit.xpm", "/tmp/edit-mask.xpm",
                                   "/tmp/edit.5", "/tmp/edit.6", "0", "0", "0", "0", "0)]\n"}),
                           padded({"C:\\APPS\\WRITE.EXE C:\\DOCS\\LETTER.WRI", "Letter Writer",
                                   "/tmp/letter.xpm", "/tmp/letter-mask.xpm", "/tmp/letter.5",
                                   "/tmp/letter.6", "0", "0", "0", "0", "0)]\n"})}));
  // The last record has an empty ext and no command, which is what a line without an equals sign
  // gives.
  EXPECT_EQ(assocs_of(exts), (std::vector<assoc>{{"txt", "notepad.exe ^.txt"},
                                                 {"doc", "C:\\APPS\\EDIT.EXE ^.DOC"},
                                                 {"wri", "write.exe ^.wri"},
                                                 {"", std::nullopt}}));
  free_items(items);
  free_exts(exts);
}

}  // namespace
