// SPDX-License-Identifier: MIT
// update_quexa against the recording double: the probe, the program-item stage and the
// extension stage, their call sequences, the values they write and their failure paths.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/qx_double.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

namespace {

using calls_t = std::vector<std::string>;
using test_support::file_exists;
using test_support::read_file;
using test_support::temp_dir;
using test_support::two_row_xpm;
using test_support::write_file;

calls_t seq(std::initializer_list<calls_t> parts) {
  calls_t all;
  for (const calls_t &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One add_attribute line as the double records it, the length worked out.
std::string add(const std::string &entry, const std::string &name, const std::string &type,
                const std::string &value) {
  std::string ns = entry.substr(0, entry.find(':'));
  return "add_attribute " + ns + " " + entry + " " + name + " " + type + " " + value + " " +
         std::to_string(value.size());
}

// Both namespaces exist (the fixture adds them), so every open looks them up.
const calls_t open_calls = {"begin 0",
                            "start_write user",
                            "add_namespace Files",
                            "get_namespace_id Files",
                            "add_namespace Types",
                            "get_namespace_id Types"};
const calls_t close_calls = {"commit_write 0", "end"};
const calls_t probe_calls = seq({open_calls, close_calls});
const calls_t item_ids = {"get_attribute_id Files FNS_TYPE", "get_attribute_id Files FNS_FILENAME",
                          "get_attribute_id Types TYPE_ICON", "get_attribute_id Types TYPE_ICON_MASK",
                          "get_attribute_id Types TYPE_OPEN"};
const calls_t ext_ids = {"get_attribute_id Files FNS_TYPE",     "get_attribute_id Files FNS_FILENAME",
                         "get_attribute_id Types TYPE_ICON",    "get_attribute_id Types TYPE_ICON_MASK",
                         "get_attribute_id Types TYPE_FGCOLOR", "get_attribute_id Types TYPE_BGCOLOR"};

const char *const fg = "255 255 160";
const char *const bg = "38 76 191";
const char *const stock_icon = "/etc/qxtables/icons/default.glyx";
const char *const stock_mask = "/etc/qxtables/icons/default.mask.glyx";

int count(const calls_t &calls, const std::string &op) {
  int n = 0;
  for (const std::string &call : calls)
    if (call == op || call.compare(0, op.size() + 1, op + " ") == 0) ++n;
  return n;
}

class RegistryUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    had_home = std::getenv("HOME") != nullptr;
    if (had_home) saved_home = std::getenv("HOME");
    home = tmp.path + "/home";
    icon_xpm = tmp / "icon.xpm";
    mask_xpm = tmp / "mask.xpm";
    bad_xpm = tmp / "bad.xpm";
    write_file(icon_xpm, two_row_xpm);
    write_file(mask_xpm, two_row_xpm);
    write_file(bad_xpm, "not an image\n");
    fresh();
  }
  void TearDown() override {
    sync_icons();  // as a run does, while the folder is there: a record commits after it
    if (had_home)
      setenv("HOME", saved_home.c_str(), 1);
    else
      unsetenv("HOME");
  }
  // A new start for a test or a table row: an empty database with both namespaces, no
  // records, an empty HOME with its .qxtables folder.
  void fresh() {
    qx_double::reset();
    qx_double::add_namespace("Files");
    qx_double::add_namespace("Types");
    items.clear();
    exts.clear();
    sync_icons();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/.qxtables");
    setenv("HOME", home.c_str(), 1);
  }

  char *text(const char *s) {
    if (s == nullptr) return nullptr;
    texts.emplace_back(s);
    return texts.back().data();
  }
  // Appends a program item (the fields after the mask as the reader leaves them).
  item_rec *item(const char *cmd_line, const char *name, const std::string &icon = "",
                 const std::string &mask = "") {
    items.emplace_back();
    item_rec &r = items.back();
    r.cmd_line = text(cmd_line);
    r.item_name = text(name);
    r.icon_xpm = text(icon.c_str());
    r.mask_xpm = text(mask.c_str());
    r.temp_file_5 = r.temp_file_6 = text("");
    r.spare_7 = r.spare_8 = r.spare_9 = r.spare_10 = r.spare_11 = text("0");
    r.next = nullptr;
    if (items.size() > 1) items[items.size() - 2].next = &r;
    return &r;
  }
  ext_rec *ext(const char *e, const char *command) {
    exts.emplace_back();
    ext_rec &r = exts.back();
    r.ext = text(e);
    r.command = text(command);
    r.next = nullptr;
    if (exts.size() > 1) exts[exts.size() - 2].next = &r;
    return &r;
  }
  int run() {
    return update_quexa(items.empty() ? nullptr : &items.front(), exts.empty() ? nullptr : &exts.front());
  }
  // The calls after the probe.
  calls_t after_probe() const {
    const calls_t &all = qx_double::calls();
    if (all.size() < probe_calls.size()) return {};
    return calls_t(all.begin() + static_cast<long>(probe_calls.size()), all.end());
  }
  // The value of attribute name of the newest entry of ns whose key is key.
  std::optional<std::string> value(const std::string &ns, const std::string &key,
                                   const std::string &name) const {
    const char *key_name = ns == "Types" ? "TYPE_NAME" : "FNS_FILENAME";
    std::vector<int> ids = qx_double::entries(ns);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (qx_double::attribute(*it, key_name) == key) return qx_double::attribute(*it, name);
    return std::nullopt;
  }

  temp_dir tmp;
  std::string home, saved_home, icon_xpm, mask_xpm, bad_xpm;
  bool had_home = false;
  std::deque<std::string> texts;
  std::deque<item_rec> items;
  std::deque<ext_rec> exts;
};

// ---- start and probe ----

TEST_F(RegistryUpdate, BothListsEmptyTouchNothing) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(qx_double::calls().empty());
}

TEST_F(RegistryUpdate, FailingProbeRegistersNothing) {
  struct row {
    const char *label, *op;
    calls_t expected;
  };
  const row rows[] = {
      {"open fails", "begin", {"begin 0"}},
      {"commit fails", "commit_write", seq({open_calls, {"commit_write 0"}})},
      {"end fails", "end", probe_calls},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    item("C:\\APPS\\EDIT.EXE", "Editor");
    ext("doc", "edit.exe ^.doc");
    qx_double::fail(r.op, 1, QX_ERR_IO);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(qx_double::calls(), r.expected);
  }
}

TEST_F(RegistryUpdate, NoItemsRunsTheProbeThenTheExtensions) {
  ext("ini", "notepad.exe");
  EXPECT_EQ(run(), 1);
  calls_t expected = seq({probe_calls, open_calls, ext_ids});
  calls_t calls = qx_double::calls();
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(calls_t(calls.begin(), calls.begin() + static_cast<long>(expected.size())), expected);
}

// ---- program items ----

TEST_F(RegistryUpdate, NewProgramWithIconsInExactOrder) {
  item("C:\\APPS\\EDIT.EXE", "Editor", icon_xpm, mask_xpm);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(qx_double::calls(),
            seq({probe_calls,
                 open_calls,
                 item_ids,
                 {"get_entry Files 1 edit.exe", "alloc_entry Types",
                  add("Types:1", "TYPE_NAME", "type-id", "Editor-prog"),
                  add("Types:1", "TYPE_ICON", "icon-file", "$HOME/.qxtables/Editor.icon"),
                  add("Types:1", "TYPE_ICON_MASK", "icon-file", "$HOME/.qxtables/Editor-mask.icon"),
                  add("Types:1", "TYPE_FGCOLOR", "color", fg), add("Types:1", "TYPE_BGCOLOR", "color", bg),
                  add("Types:1", "TYPE_OPEN", "call", "nemvo -s $FILE"), "add_entry Types Types:1",
                  "alloc_entry Files", add("Files:2", "FNS_TYPE", "refto-Types", "Editor-prog"),
                  add("Files:2", "FNS_FILENAME", "str", "edit.exe"), "add_entry Files Files:2"},
                 close_calls}));
  EXPECT_NE(read_file(home + "/.qxtables/Editor.icon").find("0x0000, 0xFFFF,"), std::string::npos);
  EXPECT_TRUE(file_exists(home + "/.qxtables/Editor-mask.icon"));
}

// The values written for one new item, by the shape of its command line.
TEST_F(RegistryUpdate, NewItemValuesByCommandLine) {
  struct row {
    const char *cmd_line, *name;
    const char *type_name, *file_name, *open;
    bool stock_icons;
  };
  const row rows[] = {
      {"C:\\APPS\\EDIT.EXE /R", "Editor", "Editor-prog", "edit.exe", "nemvo -s edit.exe /R", true},
      {"C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter", "Letter-file", "letter.doc",
       "nemvo -s C:\\\\WORD\\\\WORD.EXE C:\\\\DOCS\\\\LETTER.DOC", false},
      // A program started with another program: the last word is the key and the name.
      {"C:\\A\\RUN.EXE C:\\B\\TOOL.EXE", "Runner", "Runner-prog", "tool.exe",
       "nemvo -s run.exe C:\\\\B\\\\TOOL.EXE", true},
      {"WRITE", "Write", "Write-prog", "write.exe", "nemvo -s $FILE", true},
      {"C:\\BIN\\RUN.BAT", "Batch", "Batch-file", "run.bat", "nemvo -s $FILE", false},
      {"C:\\BIN\\RUN.BAT -x", "Batch", "Batch-file", "run.bat", "nemvo -s run.bat -x", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.cmd_line);
    fresh();
    item(r.cmd_line, r.name);
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(value("Files", r.file_name, "FNS_TYPE"), r.type_name);
    EXPECT_EQ(value("Types", r.type_name, "TYPE_OPEN"), r.open);
    EXPECT_EQ(value("Types", r.type_name, "TYPE_FGCOLOR"), fg);
    EXPECT_EQ(value("Types", r.type_name, "TYPE_BGCOLOR"), bg);
    if (r.stock_icons) {
      EXPECT_EQ(value("Types", r.type_name, "TYPE_ICON"), stock_icon);
      EXPECT_EQ(value("Types", r.type_name, "TYPE_ICON_MASK"), stock_mask);
    } else {
      EXPECT_EQ(count(qx_double::calls(), "add_attribute Types Types:1 TYPE_ICON"), 0);
    }
  }
}

TEST_F(RegistryUpdate, SameTypeReusesBothEntries) {
  int file = qx_double::seed("Files", {{"FNS_TYPE", "Editor-prog"}, {"FNS_FILENAME", "edit.exe"}});
  int type = qx_double::seed("Types", {{"TYPE_NAME", "Editor-prog"}, {"TYPE_OPEN", "nemvo -s old"}});
  item("C:\\APPS\\EDIT.EXE", "Editor");
  ASSERT_EQ(run(), 1);
  // add gives "exists" for each attribute the entries have, and the value is replaced.
  EXPECT_EQ(after_probe(), seq({open_calls,
                                item_ids,
                                {"get_entry Files 1 edit.exe",
                                 "get_attribute Files Files:1 FNS_TYPE",
                                 "get_attribute Files Files:1 FNS_FILENAME",
                                 "get_entry Types 1 Editor-prog",
                                 add("Types:2", "TYPE_NAME", "type-id", "Editor-prog"),
                                 "modify_attribute Types Types:2 TYPE_NAME type-id Editor-prog 11",
                                 "get_attribute Types Types:2 TYPE_ICON",
                                 "get_attribute Types Types:2 TYPE_ICON_MASK",
                                 add("Types:2", "TYPE_ICON", "icon-file", stock_icon),
                                 add("Types:2", "TYPE_ICON_MASK", "icon-file", stock_mask),
                                 add("Types:2", "TYPE_FGCOLOR", "color", fg),
                                 add("Types:2", "TYPE_BGCOLOR", "color", bg),
                                 add("Types:2", "TYPE_OPEN", "call", "nemvo -s $FILE"),
                                 "modify_attribute Types Types:2 TYPE_OPEN call nemvo -s $FILE 14",
                                 "add_entry Types Types:2",
                                 add("Files:1", "FNS_TYPE", "refto-Types", "Editor-prog"),
                                 "modify_attribute Files Files:1 FNS_TYPE refto-Types Editor-prog 11",
                                 add("Files:1", "FNS_FILENAME", "str", "edit.exe"),
                                 "modify_attribute Files Files:1 FNS_FILENAME str edit.exe 8",
                                 "add_entry Files Files:1"},
                                close_calls}));
  EXPECT_EQ(qx_double::attribute(type, "TYPE_OPEN"), "nemvo -s $FILE");
  EXPECT_EQ(qx_double::attribute(file, "FNS_TYPE"), "Editor-prog");
}

TEST_F(RegistryUpdate, SameTypeWhoseTypeEntryIsMissingGetsANewOne) {
  qx_double::seed("Files", {{"FNS_TYPE", "Editor-prog"}, {"FNS_FILENAME", "edit.exe"}});
  item("C:\\APPS\\EDIT.EXE", "Editor");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(qx_double::calls_of("alloc_entry"), (calls_t{"alloc_entry Types"}));
  EXPECT_EQ(qx_double::calls_of("add_entry"),
            (calls_t{"add_entry Types Types:2", "add_entry Files Files:1"}));
}

// An item whose type name is the pattern's type ("doc" gives doc-file) shares that type
// entry, but gets a file entry of its own: the pattern stays "*.doc" for every other
// document. A file entry of the same name, in another case, is not rewritten either.
TEST_F(RegistryUpdate, PatternOfTheSameTypeKeepsItsFileName) {
  struct row {
    const char *label;
    const char *existing_name;  // FNS_FILENAME of the entry the lookup finds
  };
  const row rows[] = {{"pattern", "*.doc"}, {"file name in other case", "LETTER.DOC"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    int pattern = qx_double::seed("Files", {{"FNS_FILENAME", r.existing_name}, {"FNS_TYPE", "doc-file"}});
    int type =
        qx_double::seed("Types", {{"TYPE_NAME", "doc-file"}, {"TYPE_OPEN", "nemvo -s word.exe $FILE"}});
    qx_double::script_lookup("Files", "letter.doc", pattern);
    item("C:\\W\\WORD.EXE C:\\D\\LETTER.DOC", "doc");
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(qx_double::attribute(pattern, "FNS_FILENAME"), r.existing_name);
    EXPECT_EQ(qx_double::calls_of("alloc_entry"), (calls_t{"alloc_entry Files"}));
    EXPECT_EQ(qx_double::stored("Files").size(), 2u);
    EXPECT_EQ(value("Files", "letter.doc", "FNS_TYPE"), "doc-file");
    EXPECT_EQ(qx_double::stored("Types"), std::vector<int>{type});
    EXPECT_EQ(qx_double::attribute(type, "TYPE_OPEN"), "nemvo -s word.exe $FILE");
  }
}

// A document found through the "*.doc" pattern of another type takes over its icons and
// open command, and is tied to a type of its own.
TEST_F(RegistryUpdate, DocumentTakesOverAPatternType) {
  qx_double::seed("Files", {{"FNS_FILENAME", "*.doc"}, {"FNS_TYPE", "doc-file"}});
  int doc_type = qx_double::seed("Types", {{"TYPE_NAME", "doc-file"},
                                           {"TYPE_ICON", "/icons/doc.icon"},
                                           {"TYPE_ICON_MASK", "/icons/doc-mask.icon"},
                                           {"TYPE_OPEN", "nemvo -s word.exe $FILE"}});
  item("C:\\WORD\\WORD.EXE C:\\DOCS\\LETTER.DOC", "Letter");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(after_probe(), seq({open_calls,
                                item_ids,
                                {"get_entry Files 1 letter.doc",
                                 "get_attribute Files Files:1 FNS_TYPE",
                                 "get_attribute Files Files:1 FNS_FILENAME",
                                 "get_entry Types 1 doc-file",
                                 "alloc_entry Types",
                                 add("Types:3", "TYPE_NAME", "type-id", "Letter-file"),
                                 "get_attribute Types Types:2 TYPE_ICON",
                                 "get_attribute Types Types:2 TYPE_ICON_MASK",
                                 add("Types:3", "TYPE_ICON", "icon-file", "/icons/doc.icon"),
                                 add("Types:3", "TYPE_ICON_MASK", "icon-file", "/icons/doc-mask.icon"),
                                 "get_attribute Types Types:2 TYPE_ICON",
                                 "get_attribute Types Types:2 TYPE_ICON_MASK",
                                 add("Types:3", "TYPE_FGCOLOR", "color", fg),
                                 add("Types:3", "TYPE_BGCOLOR", "color", bg),
                                 "get_attribute Types Types:2 TYPE_OPEN",
                                 add("Types:3", "TYPE_OPEN", "call", "nemvo -s word.exe $FILE"),
                                 "add_entry Types Types:3",
                                 "alloc_entry Files",
                                 add("Files:4", "FNS_TYPE", "refto-Types", "Letter-file"),
                                 add("Files:4", "FNS_FILENAME", "str", "letter.doc"),
                                 "add_entry Files Files:4"},
                                close_calls}));
  EXPECT_EQ(qx_double::attribute(doc_type, "TYPE_OPEN"), "nemvo -s word.exe $FILE");
}

// What an item found under another type takes over, and what it gives to that type.
TEST_F(RegistryUpdate, FoundUnderAnotherType) {
  struct row {
    const char *label;
    const char *cmd_line;  // the item is always named New
    std::vector<std::pair<std::string, std::string>> old_type;
    bool xpm;
    const char *new_icon;  // TYPE_ICON of the new type, null: none
    const char *new_open;
    const char *old_icon_after;  // TYPE_ICON of the old type afterwards, null: none
  };
  const std::vector<row> rows = {
      {"document, old type without open command: built from the command line",
       "C:\\W.EXE C:\\D\\A.DOC",
       {{"TYPE_NAME", "Old-file"}},
       false,
       nullptr,
       "nemvo -s C:\\\\W.EXE C:\\\\D\\\\A.DOC",
       nullptr},
      {"document, old type with icon but no mask: no icon taken over",
       "C:\\W.EXE C:\\D\\A.DOC",
       {{"TYPE_NAME", "Old-file"}, {"TYPE_ICON", "/i"}},
       false,
       nullptr,
       "nemvo -s C:\\\\W.EXE C:\\\\D\\\\A.DOC",
       "/i"},
      {"document with its own icons: the old type lacking a mask gets them",
       "C:\\W.EXE C:\\D\\A.DOC",
       {{"TYPE_NAME", "Old-file"}, {"TYPE_ICON", "/i"}},
       true,
       "$HOME/.qxtables/New.icon",
       "nemvo -s C:\\\\W.EXE C:\\\\D\\\\A.DOC",
       "$HOME/.qxtables/New.icon"},
      {"program: open command built anew, old icons kept",
       "C:\\APPS\\EDIT.EXE",
       {{"TYPE_NAME", "Old-prog"}, {"TYPE_ICON", "/i"}, {"TYPE_ICON_MASK", "/m"}, {"TYPE_OPEN", "x"}},
       true,
       "$HOME/.qxtables/New.icon",
       "nemvo -s $FILE",
       "/i"},
      {"program without XPM takes over the old icons",
       "C:\\APPS\\EDIT.EXE",
       {{"TYPE_NAME", "Old-prog"}, {"TYPE_ICON", "/i"}, {"TYPE_ICON_MASK", "/m"}},
       false,
       "/i",
       "nemvo -s $FILE",
       "/i"},
      {"program whose old icon is the generic document glyph gets the stock icons",
       "C:\\APPS\\EDIT.EXE",
       {{"TYPE_NAME", "Old-prog"}, {"TYPE_ICON", "/x/Generic_Doc_glyph.icon"}, {"TYPE_ICON_MASK", "/m"}},
       false,
       stock_icon,
       "nemvo -s $FILE",
       "/x/Generic_Doc_glyph.icon"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    std::string key = r.old_type[0].second.find("-prog") != std::string::npos ? "edit.exe" : "a.doc";
    qx_double::seed("Files", {{"FNS_FILENAME", key}, {"FNS_TYPE", r.old_type[0].second}});
    int old_id = qx_double::seed("Types", r.old_type);
    item(r.cmd_line, "New", r.xpm ? icon_xpm : "", r.xpm ? mask_xpm : "");
    ASSERT_EQ(run(), 1);
    std::string new_type = key == "edit.exe" ? "New-prog" : "New-file";
    auto icon = value("Types", new_type, "TYPE_ICON");
    EXPECT_EQ(icon.has_value(), r.new_icon != nullptr);
    if (r.new_icon != nullptr) {
      EXPECT_EQ(icon, r.new_icon);
    }
    EXPECT_EQ(value("Types", new_type, "TYPE_OPEN"), r.new_open);
    auto old_icon = qx_double::attribute(old_id, "TYPE_ICON");
    EXPECT_EQ(old_icon.has_value(), r.old_icon_after != nullptr);
    if (r.old_icon_after != nullptr) {
      EXPECT_EQ(old_icon, r.old_icon_after);
    }
    // A new file entry for the same name, tied to the new type; the old one stays.
    EXPECT_EQ(qx_double::stored("Files").size(), 2u);
    EXPECT_EQ(value("Files", key, "FNS_TYPE"), new_type);
  }
}

TEST_F(RegistryUpdate, UnrelatedEntryIsNotFound) {
  struct row {
    const char *label;
    std::vector<std::pair<std::string, std::string>> file;
  };
  const std::vector<row> rows = {
      {"pattern longer than five characters", {{"FNS_FILENAME", "*.html"}, {"FNS_TYPE", "html-file"}}},
      {"file name differing in case", {{"FNS_FILENAME", "PAGE.HTM"}, {"FNS_TYPE", "html-file"}}},
      {"entry without a type", {{"FNS_FILENAME", "page.htm"}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    int file = qx_double::seed("Files", r.file);
    qx_double::seed(
        "Types",
        {{"TYPE_NAME", "html-file"}, {"TYPE_OPEN", "x"}, {"TYPE_ICON", "/i"}, {"TYPE_ICON_MASK", "/m"}});
    qx_double::script_lookup("Files", "page.htm", file);
    item("C:\\W.EXE C:\\PAGE.HTM", "Page");
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(count(qx_double::calls(), "get_entry Types"), 0);
    EXPECT_EQ(value("Types", "Page-file", "TYPE_OPEN"), "nemvo -s C:\\\\W.EXE C:\\\\PAGE.HTM");
    EXPECT_EQ(value("Types", "Page-file", "TYPE_ICON"), std::nullopt);
  }
}

TEST_F(RegistryUpdate, IconChoiceWithConversions) {
  struct row {
    const char *label;
    std::string icon, mask;
    bool home_set, qxtables;
    const char *icon_value, *mask_value;  // null: no icon attribute written
  };
  const std::vector<row> rows = {
      {"both convert", icon_xpm, mask_xpm, true, true, "$HOME/.qxtables/Tool.icon",
       "$HOME/.qxtables/Tool-mask.icon"},
      // The icon path is set, so the stock icons are not used either.
      {"mask does not convert", icon_xpm, bad_xpm, true, true, nullptr, nullptr},
      {"no XPM files", "", "", true, true, stock_icon, stock_mask},
      {"missing .qxtables folder", icon_xpm, mask_xpm, true, false, stock_icon, stock_mask},
      {"HOME unset", icon_xpm, mask_xpm, false, true, stock_icon, stock_mask},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    if (!r.qxtables) std::filesystem::remove_all(home + "/.qxtables");
    if (!r.home_set) unsetenv("HOME");
    item("C:\\T\\TOOL.EXE", "Tool", r.icon, r.mask);
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(value("Types", "Tool-prog", "TYPE_ICON"),
              r.icon_value ? std::optional<std::string>(r.icon_value) : std::nullopt);
    EXPECT_EQ(value("Types", "Tool-prog", "TYPE_ICON_MASK"),
              r.mask_value ? std::optional<std::string>(r.mask_value) : std::nullopt);
  }
}

// Only an XPM file that is not there, or no file at all, means "no icon". Any other
// error opening or converting it fails the record as the aborting results do, so that
// the run fails rather than register the stock icon and have the XPM files deleted.
TEST_F(RegistryUpdate, XpmErrorsOtherThanAbsenceFailTheRecord) {
  enum class fault { missing, through_a_file, fifo, folder, link_loop, no_descriptors, icon_is_a_folder };
  struct row {
    const char *label;
    fault kind;
    bool fails;
  };
  const row rows[] = {
      {"missing file", fault::missing, false},
      {"path through a file", fault::through_a_file, false},
      {"FIFO, not waited on", fault::fifo, false},
      {"folder", fault::folder, false},
      {"link loop", fault::link_loop, true},
      {"too many open files", fault::no_descriptors, true},
      {"icon path taken by a folder", fault::icon_is_a_folder, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    std::string xpm = icon_xpm;
    switch (r.kind) {
      case fault::missing:
        xpm = tmp / "none.xpm";
        break;
      case fault::through_a_file:
        xpm = icon_xpm + "/x.xpm";
        break;
      case fault::fifo:
        xpm = tmp / "fifo.xpm";
        ASSERT_EQ(mkfifo(xpm.c_str(), 0600) == 0 || errno == EEXIST, true);
        break;
      case fault::folder:
        xpm = tmp.path;
        break;
      case fault::link_loop:
        xpm = tmp / "loop.xpm";
        ASSERT_EQ(symlink(xpm.c_str(), xpm.c_str()) == 0 || errno == EEXIST, true);
        break;
      case fault::no_descriptors:
        break;
      case fault::icon_is_a_folder:
        std::filesystem::create_directories(home + "/.qxtables/Tool.icon");
        break;
    }
    item("C:\\T\\TOOL.EXE", "Tool", xpm, mask_xpm);
    item("C:\\T\\NEXT.EXE", "Next");
    int result;
    if (r.kind == fault::no_descriptors) {
      // Every descriptor from the lowest free one on is out of reach.
      rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      int lowest = dup(0);
      ASSERT_GE(lowest, 0);
      close(lowest);
      rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(lowest);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      result = run();
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    } else {
      result = run();
    }
    const calls_t &calls = qx_double::calls();
    if (r.fails) {
      EXPECT_EQ(result, 0);
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2], add("Types:1", "TYPE_NAME", "type-id", "Tool-prog"));
      EXPECT_EQ(calls.back(), "end");
      EXPECT_EQ(count(calls, "commit_write"), 1);  // the probe
      EXPECT_EQ(count(calls, "abort_write"), 0);
      EXPECT_EQ(static_cast<int>(items[0].registered), 0);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(value("Types", "Tool-prog", "TYPE_ICON"), stock_icon);
      EXPECT_EQ(value("Types", "Next-prog", "TYPE_NAME"), "Next-prog");
    }
  }
}

TEST_F(RegistryUpdate, ItemsThatRegisterNothingStillCommit) {
  item("", "Empty");
  item("NOTEPAD.EXE README.TXT", "Readme");
  item("C:\\DOCS\\NOTES.TXT", "Notes");
  item("C:\\APPS\\EDIT.EXE", "Editor");
  ASSERT_EQ(run(), 1);
  calls_t nothing = seq({open_calls, item_ids, close_calls});
  calls_t calls = after_probe();
  ASSERT_GT(calls.size(), 3 * nothing.size());
  EXPECT_EQ(calls_t(calls.begin(), calls.begin() + static_cast<long>(3 * nothing.size())),
            seq({nothing, nothing, nothing}));
  EXPECT_EQ(value("Files", "edit.exe", "FNS_TYPE"), "Editor-prog");
  EXPECT_EQ(qx_double::stored("Types").size(), 1u);
}

// Every failure that aborts an item: qx_end alone, result 0, nothing after it.
TEST_F(RegistryUpdate, ItemAbortsEndAlone) {
  struct row {
    const char *label, *op;
    int nth;
    const char *attribute;
    const char *failing_call;
  };
  const row rows[] = {
      {"alloc of the type", "alloc_entry", 1, nullptr, "alloc_entry Types"},
      {"TYPE_NAME write", nullptr, 0, "TYPE_NAME", nullptr},
      {"add of the type", "add_entry", 1, nullptr, "add_entry Types Types:1"},
      {"alloc of the file entry", "alloc_entry", 2, nullptr, "alloc_entry Files"},
      {"add of the file entry", "add_entry", 2, nullptr, "add_entry Files Files:2"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    item("C:\\APPS\\EDIT.EXE", "Editor", icon_xpm, mask_xpm);
    item("C:\\APPS\\PAINT.EXE", "Paint");
    ext("doc", "edit.exe ^.doc");
    if (r.op != nullptr) qx_double::fail(r.op, r.nth, QX_ERR_IO);
    if (r.attribute != nullptr) qx_double::fail_attribute(r.attribute, QX_ERR_IO);
    EXPECT_EQ(run(), 0);
    const calls_t &calls = qx_double::calls();
    ASSERT_GE(calls.size(), 2u);
    std::string failing =
        r.failing_call ? r.failing_call : add("Types:1", "TYPE_NAME", "type-id", "Editor-prog");
    EXPECT_EQ(calls[calls.size() - 2], failing);
    EXPECT_EQ(calls.back(), "end");
    EXPECT_EQ(count(calls, "start_write"), 2);  // the probe and the first item
    EXPECT_EQ(count(calls, "commit_write"), 1);
    EXPECT_EQ(count(calls, "abort_write"), 0);
  }
}

TEST_F(RegistryUpdate, FailingAddForTheThirdItemKeepsTheFirstTwo) {
  item("C:\\A\\ONE.EXE", "One");
  item("C:\\A\\TWO.EXE", "Two");
  item("C:\\A\\THREE.EXE", "Three");
  item("C:\\A\\FOUR.EXE", "Four");
  ext("doc", "one.exe ^.doc");
  qx_double::fail("add_entry", 5, QX_ERR_IO);
  EXPECT_EQ(run(), 0);
  const calls_t &calls = qx_double::calls();
  EXPECT_EQ(calls.back(), "end");
  EXPECT_EQ(calls[calls.size() - 2], "add_entry Types Types:5");
  EXPECT_EQ(count(calls, "commit_write"), 3);
  EXPECT_EQ(count(calls, "get_entry Files 1 four.exe"), 0);
  EXPECT_EQ(count(calls, "get_attribute_id Types TYPE_FGCOLOR"), 0);  // no extension
}

// An item counts as registered once its record is committed, and not before.
TEST_F(RegistryUpdate, RegisteredMarksTheCommittedItems) {
  item("C:\\A\\ONE.EXE", "One");
  item("", "Empty");
  item("C:\\A\\TWO.EXE", "Two");
  item("C:\\A\\THREE.EXE", "Three");
  qx_double::fail("add_entry", 3, QX_ERR_IO);  // the type of Two
  EXPECT_EQ(run(), 0);
  std::vector<int> registered;
  for (const item_rec &r : items) registered.push_back(static_cast<int>(r.registered));
  EXPECT_EQ(registered, (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(RegistryUpdate, IgnoredAttributeFailures) {
  for (const char *attribute : {"TYPE_ICON", "TYPE_ICON_MASK", "TYPE_FGCOLOR", "TYPE_BGCOLOR", "TYPE_OPEN",
                                "FNS_TYPE", "FNS_FILENAME"}) {
    SCOPED_TRACE(attribute);
    fresh();
    qx_double::seed("Files", {{"FNS_FILENAME", "edit.exe"}, {"FNS_TYPE", "Old-prog"}});
    qx_double::seed("Types", {{"TYPE_NAME", "Old-prog"}});  // gets the icons too
    item("C:\\APPS\\EDIT.EXE", "Editor", icon_xpm, mask_xpm);
    item("C:\\APPS\\PAINT.EXE", "Paint");
    ext("doc", "edit.exe ^.doc");
    qx_double::fail_attribute(attribute, QX_ERR_IO);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(count(qx_double::calls(), "commit_write"), 4);  // probe, two items, one extension
    EXPECT_EQ(count(qx_double::calls(), "end"), 4);
  }
}

TEST_F(RegistryUpdate, OpenOrCloseFailureInTheLoopStopsAtOnce) {
  struct row {
    const char *label, *op;
    int nth;
    calls_t tail;  // the last calls
  };
  const row rows[] = {
      {"second item cannot open", "start_write", 3, {"start_write user", "end"}},
      {"second item cannot commit", "commit_write", 3, {"add_entry Files Files:4", "commit_write 0"}},
      {"second item cannot end", "end", 3, {"commit_write 0", "end"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    item("C:\\A\\ONE.EXE", "One");
    item("C:\\A\\TWO.EXE", "Two");
    item("C:\\A\\THREE.EXE", "Three");
    qx_double::fail(r.op, r.nth, QX_ERR_IO);
    EXPECT_EQ(run(), 0);
    calls_t calls = qx_double::calls();
    ASSERT_GE(calls.size(), r.tail.size());
    EXPECT_EQ(calls_t(calls.end() - static_cast<long>(r.tail.size()), calls.end()), r.tail);
    EXPECT_EQ(count(calls, "get_entry Files 1 three.exe"), 0);
  }
}

// Item names that would write outside .qxtables, or onto it.
TEST_F(RegistryUpdate, HostileItemNamesGivePlainIconFiles) {
  struct row {
    const char *name, *stem;
  };
  const row rows[] = {
      {"../../evil", "..%2F..%2Fevil"},
      {"a/b", "a%2Fb"},
      {"/abs", "%2Fabs"},
      {"", "_"},
      {".", "_."},
      {"..", "_.."},
      {"$(id)", "$(id)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    item("C:\\T\\TOOL.EXE", r.name, icon_xpm, mask_xpm);
    ASSERT_EQ(run(), 1);
    std::string type_name = std::string(r.name) + "-prog";
    EXPECT_EQ(value("Types", type_name, "TYPE_ICON"), "$HOME/.qxtables/" + std::string(r.stem) + ".icon");
    EXPECT_EQ(value("Types", type_name, "TYPE_ICON_MASK"),
              "$HOME/.qxtables/" + std::string(r.stem) + "-mask.icon");
    EXPECT_TRUE(file_exists(home + "/.qxtables/" + r.stem + ".icon"));
    EXPECT_TRUE(file_exists(home + "/.qxtables/" + r.stem + "-mask.icon"));
    EXPECT_FALSE(file_exists(tmp.path + "/evil.icon"));
  }
}

// Names that differ meet in no icon file, an icon never being another name's mask; names
// that had a file of their own keep it.
TEST_F(RegistryUpdate, NoTwoItemNamesShareAnIconFile) {
  struct row {
    const char *name, *stem;
  };
  const row rows[] = {
      {"Editor", "Editor"},
      {"a_b", "a_b"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},
      {"a%b", "a%25b"},
      {"a-mask", "a%2Dmask"},
      {"a-mask-mask", "a-mask%2Dmask"},
      {"a%2Dmask", "a%252Dmask"},
      {"mask", "mask"},
      {"-mask", "%2Dmask"},
      {"", "_"},
      {"_", "__"},
      {"__", "___"},
      {".", "_."},
      {"_.", "__."},
      {"..", "_.."},
      {"_..", "__.."},
      {"...", "..."},
      {"_a", "_a"},
      {"a.", "a."},
      {"My Word 6.0", "My Word 6.0"},
  };
  std::set<std::string> files;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(registry::icon_file_stem(r.name), r.stem);
    EXPECT_TRUE(files.insert(std::string(r.stem) + ".icon").second) << "shared";
    EXPECT_TRUE(files.insert(std::string(r.stem) + "-mask.icon").second) << "shared";
  }
  // Registered one after the other, each type names its own pictures.
  fresh();
  item("C:\\T\\AB.EXE", "a/b", icon_xpm, mask_xpm);
  item("C:\\T\\A_B.EXE", "a_b", icon_xpm, mask_xpm);
  item("C:\\T\\X.EXE", "x", icon_xpm, mask_xpm);
  item("C:\\T\\XM.EXE", "x-mask", icon_xpm, mask_xpm);
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(value("Types", "a/b-prog", "TYPE_ICON"), "$HOME/.qxtables/a%2Fb.icon");
  EXPECT_EQ(value("Types", "a_b-prog", "TYPE_ICON"), "$HOME/.qxtables/a_b.icon");
  EXPECT_EQ(value("Types", "x-prog", "TYPE_ICON_MASK"), "$HOME/.qxtables/x-mask.icon");
  EXPECT_EQ(value("Types", "x-mask-prog", "TYPE_ICON"), "$HOME/.qxtables/x%2Dmask.icon");
}

// Outside text in a built open command cannot reach the shell; a taken-over one stays.
TEST_F(RegistryUpdate, HostileCommandLinesAreEscaped) {
  struct row {
    const char *cmd_line, *type_name, *open;
  };
  const row rows[] = {
      {"C:\\APPS\\EDIT.EXE $(rm -rf ~);`id`", "X-prog", "nemvo -s edit.exe \\$\\(rm -rf ~\\)\\;\\`id\\`"},
      {"EDIT.EXE a|b&c>d<e", "X-prog", "nemvo -s edit.exe a\\|b\\&c\\>d\\<e"},
      {"EDIT.EXE 'q' \"d\" *?[x]#", "X-prog", "nemvo -s edit.exe \\'q\\' \"d\" \\*\\?\\[x\\]\\#"},
      {"EDIT.EXE \"d", "X-prog", "nemvo -s edit.exe \\\"d"},
      {"\"C:\\MY APPS\\EDIT.EXE\" \"C:\\MY DOCS\\$X.DOC\"", "X-prog",
       "nemvo -s edit.exe \"C:\\\\MY DOCS\\\\\\$X.DOC\""},
      {"EDIT.EXE a\tb", "X-prog", "nemvo -s edit.exe a\tb"},
      {"C:\\A$B\\X;Y.EXE -p", "X-prog", "nemvo -s x\\;y.exe -p"},
      {"C:\\W.EXE C:\\$(id)\\A.DOC", "X-file", "nemvo -s C:\\\\W.EXE C:\\\\\\$\\(id\\)\\\\A.DOC"},
      {"C:\\W.EXE C:\\D\\A;B.DOC", "X-file", "nemvo -s C:\\\\W.EXE C:\\\\D\\\\A\\;B.DOC"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.cmd_line);
    fresh();
    item(r.cmd_line, "X");
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(value("Types", r.type_name, "TYPE_OPEN"), r.open);
  }
  // Taken over from an existing type: stored as it was.
  fresh();
  qx_double::seed("Files", {{"FNS_FILENAME", "*.doc"}, {"FNS_TYPE", "doc-file"}});
  qx_double::seed("Types", {{"TYPE_NAME", "doc-file"}, {"TYPE_OPEN", "nemvo -s w.exe \"$FILE\""}});
  item("C:\\W.EXE C:\\D\\A;B.DOC", "X");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(value("Types", "X-file", "TYPE_OPEN"), "nemvo -s w.exe \"$FILE\"");
}

TEST_F(RegistryUpdate, LongNamesAndCommandsAreKeptWhole) {
  std::string name(600, 'n');
  std::string cmd =
      "C:\\" + std::string(300, 'D') + "\\" + std::string(200, 'P') + ".EXE " + std::string(2000, '\\');
  item(cmd.c_str(), name.c_str(), icon_xpm, mask_xpm);
  ASSERT_EQ(run(), 1);
  std::string type_name = name + "-prog";
  std::string program = std::string(200, 'p') + ".exe";
  EXPECT_EQ(value("Types", type_name, "TYPE_OPEN"), "nemvo -s " + program + " " + std::string(4000, '\\'));
  EXPECT_EQ(value("Types", type_name, "TYPE_NAME"), type_name);
  EXPECT_EQ(value("Files", program, "FNS_TYPE"), type_name);
}

// ---- extension associations ----

TEST_F(RegistryUpdate, NewAssociationInExactOrder) {
  ext("doc", "C:\\WINWORD\\WINWORD.EXE ^.DOC");
  ASSERT_EQ(run(), 1);
  const char *open = "nemvo -s c:\\\\winword\\\\winword.exe $FILE";
  EXPECT_EQ(after_probe(),
            seq({open_calls,
                 ext_ids,
                 {"get_entry Files 1 *.doc", "get_entry Files 1 winword.exe", "alloc_entry Files",
                  add("Files:1", "FNS_FILENAME", "str", "*.doc"),
                  add("Files:1", "FNS_TYPE", "refto-Types", "doc-file"), "add_entry Files Files:1",
                  "alloc_entry Types", add("Types:2", "TYPE_NAME", "type-id", "doc-file"),
                  add("Types:2", "TYPE_OPEN", "call", open), add("Types:2", "TYPE_FGCOLOR", "color", fg),
                  add("Types:2", "TYPE_BGCOLOR", "color", bg), "add_entry Types Types:2"},
                 close_calls}));
}

TEST_F(RegistryUpdate, OpenCommandMarkerRules) {
  struct row {
    const char *ext, *command, *open;
  };
  const row rows[] = {
      {"wri", "write.exe", "nemvo -s write.exe $FILE"},
      {"doc", "C:\\APPS\\EDIT.EXE ^.doc", "nemvo -s c:\\\\apps\\\\edit.exe $FILE"},
      {"doc", "EDIT.EXE ^.DOC /x", "nemvo -s edit.exe $FILE /x"},
      {"doc", "edit.exe ^.doc ^.doc", "nemvo -s edit.exe $FILE ^.doc"},
      {"doc", "edit.exe ^.docx", "nemvo -s edit.exe $FILEx"},
      {"doc", "edit.exe ^.txt", "nemvo -s edit.exe ^.txt $FILE"},
      {"c", "cc.exe ^.c -o x", "nemvo -s cc.exe $FILE -o x"},
      {"md", "view.exe ^.MD", "nemvo -s view.exe $FILE"},
      {"html", "browse.exe /o ^.html", "nemvo -s browse.exe /o $FILE"},
      {"markdown", "view.exe ^.markdown -r", "nemvo -s view.exe $FILE -r"},
      {"doc", "x.exe $(id) ^.doc;rm -rf ~", "nemvo -s x.exe \\$\\(id\\) $FILE\\;rm -rf ~"},
      {"doc", "x.exe `id`|y", "nemvo -s x.exe \\`id\\`\\|y $FILE"},
      // A double-quoted group stays one, with only $ and ` escaped inside; an unpaired
      // quote is a plain character.
      {"doc", "\"C:\\PROGRAM FILES\\WORD\\WINWORD.EXE\" ^.doc",
       "nemvo -s \"c:\\\\program files\\\\word\\\\winword.exe\" $FILE"},
      {"doc", "\"C:\\A B\\X.EXE\" \"^.doc\" /p", "nemvo -s \"c:\\\\a b\\\\x.exe\" \"$FILE\" /p"},
      {"doc", "\"C:\\$(id) `id`;x\" ^.doc", "nemvo -s \"c:\\\\\\$(id) \\`id\\`;x\" $FILE"},
      {"doc", "\"a b\" \"c ^.doc", "nemvo -s \"a b\" \\\"c $FILE"},
      {"doc", "x.exe \"a;b\"", "nemvo -s x.exe \"a;b\" $FILE"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.ext) + "=" + r.command);
    fresh();
    ext(r.ext, r.command);
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(value("Types", std::string(r.ext) + "-file", "TYPE_OPEN"), r.open);
    EXPECT_EQ(value("Files", std::string("*.") + r.ext, "FNS_TYPE"), std::string(r.ext) + "-file");
  }
}

TEST_F(RegistryUpdate, ExistingPatternKeepsItsType) {
  int file = qx_double::seed("Files", {{"FNS_FILENAME", "*.doc"}, {"FNS_TYPE", "Word-doc"}});
  int type = qx_double::seed("Types",
                             {{"TYPE_NAME", "Word-doc"}, {"TYPE_OPEN", "old"}, {"TYPE_FGCOLOR", "1 2 3"}});
  ext("doc", "edit.exe ^.doc");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(
      after_probe(),
      seq({open_calls,
           ext_ids,
           {"get_entry Files 1 *.doc", "get_attribute Files Files:1 FNS_FILENAME",
            "get_attribute Files Files:1 FNS_TYPE", "get_entry Types 1 Word-doc",
            "get_entry Files 1 edit.exe", add("Types:2", "TYPE_OPEN", "call", "nemvo -s edit.exe $FILE"),
            "modify_attribute Types Types:2 TYPE_OPEN call nemvo -s edit.exe $FILE 23",
            add("Types:2", "TYPE_FGCOLOR", "color", fg),
            "modify_attribute Types Types:2 TYPE_FGCOLOR color 255 255 160 11",
            add("Types:2", "TYPE_BGCOLOR", "color", bg)},
           close_calls}));
  EXPECT_EQ(qx_double::attribute(type, "TYPE_NAME"), "Word-doc");
  EXPECT_EQ(qx_double::attribute(type, "TYPE_OPEN"), "nemvo -s edit.exe $FILE");
  EXPECT_EQ(qx_double::attribute(file, "FNS_TYPE"), "Word-doc");
}

TEST_F(RegistryUpdate, UnusablePatternRegistrationIsReplaced) {
  struct row {
    const char *label;
    std::vector<std::pair<std::string, std::string>> file;
    bool type_exists;
  };
  const std::vector<row> rows = {
      {"pattern differing in case", {{"FNS_FILENAME", "*.DOC"}, {"FNS_TYPE", "Word-doc"}}, true},
      {"pattern without a type", {{"FNS_FILENAME", "*.doc"}}, true},
      {"type not found", {{"FNS_FILENAME", "*.doc"}, {"FNS_TYPE", "Word-doc"}}, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    qx_double::seed("Files", r.file);
    if (r.type_exists) qx_double::seed("Types", {{"TYPE_NAME", "Word-doc"}});
    ext("doc", "edit.exe ^.doc");
    ASSERT_EQ(run(), 1);
    EXPECT_EQ(qx_double::calls_of("alloc_entry"), (calls_t{"alloc_entry Files", "alloc_entry Types"}));
    EXPECT_EQ(count(qx_double::calls(), "add_entry"), 2);
    EXPECT_EQ(value("Types", "doc-file", "TYPE_OPEN"), "nemvo -s edit.exe $FILE");
  }
}

// What the type takes over from the program's own registration.
TEST_F(RegistryUpdate, InheritanceFromTheProgram) {
  struct row {
    const char *label;
    std::vector<std::pair<std::string, std::string>> program_type;  // empty: not registered
    const char *icon, *mask, *fgcolor, *bgcolor;                    // null: not written
  };
  const std::vector<row> rows = {
      {"everything",
       {{"TYPE_ICON", "/i"},
        {"TYPE_ICON_MASK", "/m"},
        {"TYPE_FGCOLOR", "1 2 3"},
        {"TYPE_BGCOLOR", "4 5 6"}},
       "/i",
       "/m",
       "1 2 3",
       "4 5 6"},
      {"stock icon: colours only",
       {{"TYPE_ICON", stock_icon}, {"TYPE_ICON_MASK", stock_mask}, {"TYPE_FGCOLOR", "1 2 3"}},
       nullptr,
       nullptr,
       "1 2 3",
       bg},
      {"only the icon is tested for the stock name",
       {{"TYPE_ICON", "/i"}, {"TYPE_ICON_MASK", stock_mask}},
       "/i",
       stock_mask,
       fg,
       bg},
      {"icon without mask", {{"TYPE_ICON", "/i"}}, nullptr, nullptr, fg, bg},
      {"empty icon", {{"TYPE_ICON", ""}, {"TYPE_ICON_MASK", "/m"}}, nullptr, nullptr, fg, bg},
      {"empty colour is written as it is", {{"TYPE_FGCOLOR", ""}}, nullptr, nullptr, "", bg},
      {"no program registration", {}, nullptr, nullptr, fg, bg},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    if (!r.program_type.empty()) {
      qx_double::seed("Files", {{"FNS_FILENAME", "paint.exe"}, {"FNS_TYPE", "Paint-prog"}});
      auto attributes = r.program_type;
      attributes.insert(attributes.begin(), {"TYPE_NAME", "Paint-prog"});
      qx_double::seed("Types", attributes);
    }
    ext("bmp", "C:\\APPS\\PAINT.EXE ^.BMP");
    ASSERT_EQ(run(), 1);
    auto expect = [](const char *want) { return want ? std::optional<std::string>(want) : std::nullopt; };
    EXPECT_EQ(value("Types", "bmp-file", "TYPE_ICON"), expect(r.icon));
    EXPECT_EQ(value("Types", "bmp-file", "TYPE_ICON_MASK"), expect(r.mask));
    EXPECT_EQ(value("Types", "bmp-file", "TYPE_FGCOLOR"), expect(r.fgcolor));
    EXPECT_EQ(value("Types", "bmp-file", "TYPE_BGCOLOR"), expect(r.bgcolor));
  }
}

TEST_F(RegistryUpdate, ProgramRegisteredByTheItemStageIsInherited) {
  item("C:\\APPS\\PAINT.EXE", "Paint", icon_xpm, mask_xpm);
  ext("bmp", "C:\\APPS\\PAINT.EXE ^.BMP");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(value("Types", "bmp-file", "TYPE_ICON"), "$HOME/.qxtables/Paint.icon");
  EXPECT_EQ(value("Types", "bmp-file", "TYPE_ICON_MASK"), "$HOME/.qxtables/Paint-mask.icon");
  EXPECT_EQ(value("Types", "bmp-file", "TYPE_OPEN"), "nemvo -s c:\\\\apps\\\\paint.exe $FILE");
}

TEST_F(RegistryUpdate, LaterLineForTheSameExtensionWins) {
  ext("doc", "one.exe ^.doc");
  ext("doc", "two.exe ^.doc");
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(qx_double::stored("Files").size(), 1u);
  EXPECT_EQ(qx_double::stored("Types").size(), 1u);
  EXPECT_EQ(value("Types", "doc-file", "TYPE_OPEN"), "nemvo -s two.exe $FILE");
}

TEST_F(RegistryUpdate, RecordsPassedOverOrEmpty) {
  ext("txt", "notepad.exe ^.txt");
  ext("TXT", "notepad.exe");
  ext("", "orphan.exe ^.");
  ext(nullptr, "orphan.exe");
  ext("ini", nullptr);
  ext("bat", "");
  ext(nullptr, nullptr);
  ext("wri", "write.exe");
  ASSERT_EQ(run(), 1);
  calls_t empty = seq({open_calls, ext_ids, close_calls});
  calls_t calls = after_probe();
  ASSERT_GT(calls.size(), 3 * empty.size());
  EXPECT_EQ(calls_t(calls.begin(), calls.begin() + static_cast<long>(3 * empty.size())),
            seq({empty, empty, empty}));
  EXPECT_EQ(count(calls, "start_write"), 4);
  EXPECT_EQ(qx_double::stored("Types").size(), 1u);
  EXPECT_EQ(value("Types", "wri-file", "TYPE_OPEN"), "nemvo -s write.exe $FILE");
}

// Names that no Windows name is are passed over without a write transaction: a win.ini
// key holding a glob, a bracket, a backslash, a slash, a blank or a control character
// ("*" would register "*.*", which captures every dotted file name), and an item whose file name holds a
// glob. A glob in an item's arguments only is no file name.
TEST_F(RegistryUpdate, NamesThatAreNoWindowsNamesArePassedOver) {
  for (const char *key :
       {"*", "d?c", "a/b", "a b", "a\tb", "\x01", "x\x7f", "d[a-z]c", "h[!.]ml", "d]c", "d\\oc"})
    ext(key, "x.exe ^.doc");
  ext("*", nullptr);
  ext("wri", "write.exe");
  item("C:\\A\\*.EXE", "Star");
  item("C:\\W.EXE C:\\D\\?.DOC", "Query");
  item("C:\\A\\EDIT.EXE *.DOC", "Docs");
  item("C:\\A\\EDIT.EXE /x *", "Editor");
  ASSERT_EQ(run(), 1);
  const calls_t &calls = qx_double::calls();
  EXPECT_EQ(count(calls, "start_write"), 3);  // the probe, Editor, wri
  EXPECT_EQ(
      qx_double::calls_of("get_entry Files"),
      (calls_t{"get_entry Files 1 edit.exe", "get_entry Files 1 *.wri", "get_entry Files 1 write.exe"}));
  EXPECT_EQ(value("Files", "edit.exe", "FNS_TYPE"), "Editor-prog");
  EXPECT_EQ(value("Files", "*.wri", "FNS_TYPE"), "wri-file");
  std::vector<int> registered;
  for (const item_rec &r : items) registered.push_back(static_cast<int>(r.registered));
  EXPECT_EQ(registered, (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(RegistryUpdate, AssociationAbortsEndAlone) {
  struct row {
    const char *label, *op;
    int nth;
    const char *failing_call;
    int commits;  // the probe and the records before
  };
  const row rows[] = {
      {"alloc of the pattern", "alloc_entry", 1, "alloc_entry Files", 1},
      {"add of the pattern", "add_entry", 1, "add_entry Files Files:1", 1},
      {"alloc of the type", "alloc_entry", 2, "alloc_entry Types", 1},
      {"add of the type", "add_entry", 2, "add_entry Types Types:2", 1},
      {"add of the third record's type", "add_entry", 6, "add_entry Types Types:6", 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    ext("doc", "edit.exe ^.doc");
    ext("wri", "write.exe");
    ext("bmp", "paint.exe ^.bmp");
    ext("ini", "notepad.exe");
    qx_double::fail(r.op, r.nth, QX_ERR_IO);
    EXPECT_EQ(run(), 0);
    const calls_t &calls = qx_double::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], r.failing_call);
    EXPECT_EQ(calls.back(), "end");
    EXPECT_EQ(count(calls, "abort_write"), 0);
    EXPECT_EQ(count(calls, "commit_write"), r.commits);
    EXPECT_EQ(count(calls, "get_entry Files 1 *.ini"), 0);
  }
}

TEST_F(RegistryUpdate, AssociationAttributeFailuresAreIgnored) {
  for (const char *attribute : {"FNS_FILENAME", "FNS_TYPE", "TYPE_NAME", "TYPE_OPEN", "TYPE_ICON",
                                "TYPE_ICON_MASK", "TYPE_FGCOLOR", "TYPE_BGCOLOR"}) {
    SCOPED_TRACE(attribute);
    fresh();
    qx_double::seed("Files", {{"FNS_FILENAME", "paint.exe"}, {"FNS_TYPE", "Paint-prog"}});
    qx_double::seed("Types", {{"TYPE_NAME", "Paint-prog"}, {"TYPE_ICON", "/i"}, {"TYPE_ICON_MASK", "/m"}});
    ext("bmp", "paint.exe ^.bmp");
    ext("wri", "write.exe");
    qx_double::fail_attribute(attribute, QX_ERR_IO);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(count(qx_double::calls(), "commit_write"), 3);
  }
}

TEST_F(RegistryUpdate, AssociationOpenOrCloseFailureStops) {
  struct row {
    const char *label, *op;
    calls_t tail;
  };
  const row rows[] = {
      {"cannot open", "start_write", {"start_write user", "end"}},
      {"cannot commit", "commit_write", {"add_entry Types Types:2", "commit_write 0"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    fresh();
    ext("doc", "edit.exe ^.doc");
    ext("wri", "write.exe");
    qx_double::fail(r.op, 2, QX_ERR_IO);
    EXPECT_EQ(run(), 0);
    calls_t calls = qx_double::calls();
    ASSERT_GE(calls.size(), r.tail.size());
    EXPECT_EQ(calls_t(calls.end() - static_cast<long>(r.tail.size()), calls.end()), r.tail);
    EXPECT_EQ(count(calls, "get_entry Files 1 *.wri"), 0);
  }
}

}  // namespace
