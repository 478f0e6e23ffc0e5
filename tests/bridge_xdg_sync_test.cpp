// SPDX-License-Identifier: MIT
// qx xdg-sync's texts: names, globs and weights, launchers, the menu, the mimeapps.list
// merge and the manifest. What the real freedesktop tools make of them is
// bridge_xdg_sync_e2e_test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"
#include "bridge/xdg_sync_menu.h"

namespace {

xs_word text(const std::string &t) { return {t, {}}; }
xs_word file() { return {"", {0}}; }

TEST(XdgSyncNames, SafeNamesAndCollisions) {
  struct row {
    const char *name;
    const char *safe;
  } rows[] = {
      {"Editor-prog", "editor-prog"},
      {"doc-file", "doc-file"},
      {"My App+1.0_x/y z", "my-app+1.0-x-y-z"},
      {"\xc3\xa9t\xc3\xa9-file", "--t---file"},
      {"", ""},
  };
  for (const row &r : rows) EXPECT_EQ(xs_safe_name(r.name), r.safe) << r.name;
  // A long name is cut and keeps a hash of the whole, so two long names stay apart.
  std::string a(300, 'a'), b = a + "b";
  EXPECT_EQ(xs_safe_name(a).size(), 100u);
  EXPECT_NE(xs_safe_name(a), xs_safe_name(b));

  // The oldest keeps the name; the others count up past names that are taken.
  xs_type_rec t1{5, "Editor-prog", {}}, t2{2, "editor-prog", {}}, t3{9, "EDITOR-PROG", {}},
      t4{1, "editor-prog-2", {}};
  std::map<std::string, std::string> got = xs_assign_safe_names({&t1, &t2, &t3, &t4});
  EXPECT_EQ(got["editor-prog"], "editor-prog");
  EXPECT_EQ(got["editor-prog-2"], "editor-prog-2");
  EXPECT_EQ(got["Editor-prog"], "editor-prog-3");
  EXPECT_EQ(got["EDITOR-PROG"], "editor-prog-4");
  // The same set in another order gives the same names.
  EXPECT_EQ(xs_assign_safe_names({&t4, &t3, &t2, &t1}), got);

  EXPECT_EQ(xs_display_name("Editor-prog"), "Editor");
  EXPECT_EQ(xs_display_name("doc-file"), "doc");
  EXPECT_EQ(xs_display_name("-prog"), "-prog");
  EXPECT_EQ(xs_display_name("plain"), "plain");
}

TEST(XdgSyncGlobs, WinnersAndWeightsFollowTheLookup) {
  std::vector<xs_file_rec> files = {
      {1, "edit.exe", "E"},  {2, "*.doc", "D"},    {3, "*.DOC", "D2"},  // newest *.doc wins
      {4, "*.gz", "G"},      {5, "*.tar.gz", "T"}, {6, "x*", "X"},
      {7, "[ab]*", "AB"},    {8, "a\\b.doc", "E"}, {9, "EDIT.EXE", "E2"},  // folded, newest wins
      {10, "*.bmp", "gone"}, {11, "", "E"},        {12, "bad\nname", "E"},
  };
  std::map<std::string, std::string> mime = {{"E", "m/e"}, {"D", "m/d"}, {"D2", "m/d2"}, {"G", "m/g"},
                                             {"T", "m/t"}, {"X", "m/x"}, {"AB", "m/ab"}, {"E2", "m/e2"}};
  std::map<std::string, std::vector<xs_glob>> got;
  std::vector<std::string> skipped;
  xs_make_globs(files, mime, &got, &skipped);
  struct row {
    const char *mime;
    const char *pattern;
    int weight;
  } rows[] = {
      {"m/e2", "EDIT.EXE", 100}, {"m/d2", "*.DOC", 89}, {"m/g", "*.gz", 88},
      {"m/t", "*.tar.gz", 92},   {"m/ab", "[ab]*", 85}, {"m/x", "x*", 84},
  };
  size_t total = 0;
  for (const auto &kv : got) total += kv.second.size();
  EXPECT_EQ(total, sizeof rows / sizeof rows[0]);
  for (const row &r : rows) {
    ASSERT_EQ(got[r.mime].size(), 1u) << r.mime;
    EXPECT_EQ(got[r.mime][0].pattern, r.pattern) << r.mime;
    EXPECT_EQ(got[r.mime][0].weight, r.weight) << r.mime;
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{"a\\b.doc", "bad\nname"}));
}

TEST(XdgSyncGlobs, ExtensionsTheSystemTypesStayTheSystems) {
  xs_system_exts system;
  xs_read_globs2(
      "# comment\n80:text/html:*.html\n50:application/xhtml+xml:*.html\n50:image/png:*.png\n"
      "50:text/x-c++src:*.C:cs\n50:text/x-csrc:*.c\n60:application/x-qx-old:*.zzq\n50:text/x-readme:README*\n"
      "bad line\n50:x/y:*.a*b\n",
      &system);
  EXPECT_EQ(
      system,
      (xs_system_exts{
          {"html", "text/html"}, {"png", "image/png"}, {"cs:C", "text/x-c++src"}, {"c", "text/x-csrc"}}));
  std::vector<xs_file_rec> files = {{1, "*.PNG", "P"},      {2, "*.html", "H"},  {3, "*.zzq", "Z"},
                                    {4, "readme.txt", "R"}, {5, "*.html", "H2"}, {6, "*.C", "C"}};
  std::map<std::string, std::string> mime = {{"P", "m/p"}, {"H", "m/h"}, {"H2", "m/h2"},
                                             {"Z", "m/z"}, {"R", "m/r"}, {"C", "m/c"}};
  std::map<std::string, std::vector<xs_glob>> globs;
  std::map<std::string, std::set<std::string>> adopted;
  std::vector<std::string> skipped;
  xs_make_globs(files, mime, system, &globs, &adopted, &skipped);
  // Unknown extensions and exact names keep globs of ours; the newest *.html wins its key.
  EXPECT_EQ(adopted, (std::map<std::string, std::set<std::string>>{
                         {"m/p", {"image/png"}}, {"m/h2", {"text/html"}}, {"m/c", {"text/x-c++src"}}}));
  ASSERT_EQ(globs.size(), 2u);
  EXPECT_EQ(globs["m/z"][0].pattern, "*.zzq");
  EXPECT_EQ(globs["m/r"][0].pattern, "readme.txt");
}

TEST(XdgSyncPackage, OurOwnIconIsAlsoTheGenericOne) {
  xs_mime_rec t{"application/x-qx-a", "A", "application-x-qx-a", {}, true};
  EXPECT_NE(xs_package_xml({t}).find("    <icon name=\"application-x-qx-a\"/>\n"
                                     "    <generic-icon name=\"application-x-qx-a\"/>\n"),
            std::string::npos);
  t.own_icon = false;  // a stock icon: the stack's generic icon stays
  EXPECT_EQ(xs_package_xml({t}).find("generic-icon"), std::string::npos);
}

TEST(XdgSyncPackage, EscapesTextAndKeepsOrder) {
  xs_mime_rec t{
      "application/x-qx-a", "A & <b> \"c\"\x01\xff", "application-x-qx-a", {{"*.a&b", 89}, {"x\ty", 100}}};
  EXPECT_EQ(xs_package_xml({t}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- Written by qx xdg-sync from the type database; the next sync replaces it. -->\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"application/x-qx-a\">\n"
            "    <comment>A &amp; &lt;b&gt; \"c\"\xef\xbf\xbd\xef\xbf\xbd</comment>\n"
            "    <icon name=\"application-x-qx-a\"/>\n"
            "    <glob pattern=\"*.a&amp;b\" weight=\"89\"/>\n"
            "    <glob pattern=\"x&#9;y\" weight=\"100\"/>\n"
            "  </mime-type>\n"
            "</mime-info>\n");
}

TEST(XdgSyncExec, LaunchersNeedNoQuotingAndNoShell) {
  struct row {
    const char *label;
    std::string qx, db, type;
    bool with_file;
    const char *exec;  // the value as written in the file
  } rows[] = {
      {"plain", "/usr/bin/qx", "", "doc-file", true, "/usr/bin/qx open --notify --type=doc-file %f"},
      {"database named", "/usr/bin/qx", "/home/u/my.qxdb", "Editor-prog", true,
       "/usr/bin/qx --db=/home/u/my.qxdb open --notify --type=Editor-prog %f"},
      {"a menu: no file", "/usr/bin/qx", "", "Editor-prog", false,
       "/usr/bin/qx open --notify --type=Editor-prog"},
      // Blanks, quotes, %, $, backslashes and slashes in a type name: its bytes in hex.
      {"hostile type", "/usr/bin/qx", "", "My \"App\" 50% $x\\/-prog", true,
       "/usr/bin/qx open --notify --type-hex=4d792022417070222035302520247"
       "85c2f2d70726f67 %f"},
      {"option-like type", "/usr/bin/qx", "", "-rf", true, "/usr/bin/qx open --notify --type=-rf %f"},
      // Only GLib's parser takes a quoted path; the simplest ones cannot, as qx(1) says.
      {"blank in a path", "/opt/my apps/qx", "/a b/db", "t", true,
       "\"/opt/my apps/qx\" \"--db=/a b/db\" open --notify --type=t %f"},
      {"percent in a path", "/opt/50%/qx", "", "t", true, "/opt/50%%/qx open --notify --type=t %f"},
  };
  for (const row &r : rows)
    EXPECT_EQ(xs_launcher_exec(r.qx, r.db, r.type, r.with_file), r.exec) << r.label;
  EXPECT_EQ(xs_launcher_path().front(), '/');
}

TEST(XdgSyncNames, OpenersAreNamedAfterTheWindowsProgram) {
  const std::map<std::string, std::string> programs = {{"edit.exe", "Editor"}};
  struct row {
    const char *type;
    bool association;
    std::vector<xs_word> words;
    const char *name;
  } rows[] = {
      {"doc-file", true, {text("nemvo"), text("-s"), text("c:\\apps\\EDIT.EXE"), file()}, "Editor"},
      {"wri-file", true, {text("nemvo"), text("-s"), text("write.exe"), file()}, "Write (write.exe)"},
      {"x-file",
       true,
       {text("nemvo"), text("-s"), text("C:/Tools/View.Exe"), text("/p"), file()},
       "View (view.exe)"},
      {"y-file", true, {text("nemvo"), text("-s"), text("readme"), file()}, "Readme (readme)"},
      {"Editor-prog", false, {text("nemvo"), text("-s"), file()}, "Editor"},
      {"Letter-file",
       false,
       {text("nemvo"), text("-s"), text("C:\\APPS\\WRITE.EXE"), text("C:\\L.WRI")},
       "Letter"},
      {"z-file", true, {text("nemvo"), text("-s"), file()}, "z"},  // the file runs: no program to name
  };
  for (const row &r : rows)
    EXPECT_EQ(xs_opener_name(r.type, r.association, r.words, programs), r.name) << r.type;
  EXPECT_EQ(xs_program_file({text("nemvo"), text("-s"), text("--x"), text("A\\B.EXE")}), "b.exe");
  EXPECT_EQ(xs_program_file({text("nemvo")}), "");
}

TEST(XdgSyncMimeapps, ListedEntriesOfASection) {
  const std::string text =
      "[Default Applications]\nimage/png=a.desktop\n[Added Associations]\nimage/png=b.desktop; c.desktop;\n"
      "image/pngx=x.desktop\n[MIME Cache]\nimage/png=d.desktop;\n[Added Associations]\n image/png = e.desktop\n";
  EXPECT_EQ(xs_listed_entries(text, "Added Associations", "image/png"),
            (std::vector<std::string>{"b.desktop", "c.desktop", "e.desktop"}));
  EXPECT_EQ(xs_listed_entries(text, "MIME Cache", "image/png"), std::vector<std::string>{"d.desktop"});
  EXPECT_TRUE(xs_listed_entries(text, "Removed Associations", "image/png").empty());
}

TEST(XdgSyncEntry, DesktopEntryFields) {
  EXPECT_EQ(
      xs_desktop_entry(" Ed\\it\n\xff", {"application/x-qx-e"}, "application-x-qx-e", "/q open %f", "/q"),
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=\\sEd\\\\it\\n\xef\xbf\xbd\n"
      "Comment=Windows program, run by the Nemvo layer\n"
      "NoDisplay=true\n"
      "MimeType=application/x-qx-e;\n"
      "Icon=application-x-qx-e\n"
      "TryExec=/q\n"
      "Exec=/q open %f\n");
  EXPECT_EQ(xs_desktop_entry("E", {"m/e"}, "", "x"),
            "[Desktop Entry]\nType=Application\nName=E\nComment=Windows program, run by the Nemvo layer\n"
            "NoDisplay=true\nMimeType=m/e;\nExec=x\n");
}

TEST(XdgSyncMimeapps, OurLinesChangeAndEveryOtherByteStays) {
  const std::map<std::string, std::string> want = {{"application/x-qx-a", "qx-a.desktop"},
                                                   {"application/x-qx-b", "qx-b.desktop"}};
  const xs_line_set owned = {{"application/x-qx-a", "qx-old-a.desktop"},
                             {"application/x-qx-gone", "qx-gone.desktop"}};
  struct row {
    const char *label;
    std::string before;
    std::string after;
    xs_line_set now;
  } rows[] = {
      {"no file",
       "",
       "[Default Applications]\napplication/x-qx-a=qx-a.desktop\napplication/x-qx-b=qx-b.desktop\n",
       {{"application/x-qx-a", "qx-a.desktop"}, {"application/x-qx-b", "qx-b.desktop"}}},
      {"other sections, no defaults, no last line end",
       "[Added Associations]\r\nx/y=z.desktop;",
       "[Added Associations]\r\nx/y=z.desktop;\n\n[Default Applications]\n"
       "application/x-qx-a=qx-a.desktop\napplication/x-qx-b=qx-b.desktop\n",
       {{"application/x-qx-a", "qx-a.desktop"}, {"application/x-qx-b", "qx-b.desktop"}}},
      {"ours replaced and removed, the user's choice kept, added after the last line",
       "# c\n[Default Applications]\r\ntext/plain = gedit.desktop\r\n"
       "application/x-qx-a = qx-old-a.desktop\napplication/x-qx-gone=qx-gone.desktop\n"
       "application/x-qx-b=mine.desktop;\n\n[Other]\napplication/x-qx-gone=qx-gone.desktop\n",
       "# c\n[Default Applications]\r\ntext/plain = gedit.desktop\r\n"
       "application/x-qx-a=qx-a.desktop\napplication/x-qx-b=mine.desktop;\n\n"
       "[Other]\napplication/x-qx-gone=qx-gone.desktop\n",
       {{"application/x-qx-a", "qx-a.desktop"}}},
      {"a user's line that names another entry of a gone type stays",
       "[Default Applications]\napplication/x-qx-gone=mine.desktop\n",
       "[Default Applications]\napplication/x-qx-gone=mine.desktop\n"
       "application/x-qx-a=qx-a.desktop\napplication/x-qx-b=qx-b.desktop\n",
       {{"application/x-qx-a", "qx-a.desktop"}, {"application/x-qx-b", "qx-b.desktop"}}},
      {"already as wanted: unchanged, duplicates of ours dropped",
       "[Default Applications]\napplication/x-qx-a=qx-a.desktop\napplication/x-qx-a=qx-a.desktop\n"
       "application/x-qx-b=qx-b.desktop",
       "[Default Applications]\napplication/x-qx-a=qx-a.desktop\napplication/x-qx-b=qx-b.desktop",
       {{"application/x-qx-a", "qx-a.desktop"}, {"application/x-qx-b", "qx-b.desktop"}}},
  };
  for (const row &r : rows) {
    xs_line_set now;
    std::vector<std::string> changes;
    EXPECT_EQ(xs_merge_mimeapps(r.before, want, owned, &now, &changes), r.after) << r.label;
    EXPECT_EQ(now, r.now) << r.label;
  }
  // Nothing wanted, nothing owned: the text comes back as it was.
  xs_line_set now;
  std::vector<std::string> changes;
  const std::string odd =
      "[Default Applications]\nx/y=z\n\n\n  # keep\r\n[Default Applications]\nno equals\n";
  EXPECT_EQ(xs_merge_mimeapps(odd, {}, {}, &now, &changes), odd);
  EXPECT_TRUE(changes.empty());
}

TEST(XdgSyncMimeapps, AddedAssociationsTakeOnlyOurEntries) {
  const std::map<std::string, std::set<std::string>> want = {{"image/png", {"qx-p.desktop"}},
                                                             {"text/html", {"qx-h.desktop"}}};
  const xs_line_set owned = {{"image/png", "qx-p.desktop"}, {"image/bmp", "qx-b.desktop"}};
  struct row {
    const char *label;
    std::string before;
    std::string after;
  } rows[] = {
      {"no file", "", "[Added Associations]\nimage/png=qx-p.desktop;\ntext/html=qx-h.desktop;\n"},
      {"appended to the user's lists, ours gone from another, other sections alone",
       "[Default Applications]\nimage/bmp=qx-b.desktop\n[Added Associations]\r\nimage/png=eog.desktop;\n"
       "image/bmp=mine.desktop;qx-b.desktop;\n# note\n[Removed Associations]\ntext/html=x.desktop;\n",
       "[Default Applications]\nimage/bmp=qx-b.desktop\n[Added Associations]\r\nimage/png=eog.desktop;qx-p.desktop;\n"
       "image/bmp=mine.desktop;\n# note\ntext/html=qx-h.desktop;\n[Removed Associations]\ntext/html=x.desktop;\n"},
      {"a list of ours alone goes whole; already there stays as written",
       "[Added Associations]\nimage/bmp=qx-b.desktop;\ntext/html = qx-h.desktop\nimage/png=qx-p.desktop;qx-p.desktop;\n",
       "[Added Associations]\ntext/html = qx-h.desktop\nimage/png=qx-p.desktop;\n"},
  };
  for (const row &r : rows) {
    xs_line_set now;
    std::vector<std::string> changes;
    EXPECT_EQ(xs_merge_added(r.before, want, owned, &now, &changes), r.after) << r.label;
    EXPECT_EQ(now, (xs_line_set{{"image/png", "qx-p.desktop"}, {"text/html", "qx-h.desktop"}})) << r.label;
  }
  xs_line_set now;
  std::vector<std::string> changes;
  const std::string theirs = "[Added Associations]\nimage/png=eog.desktop;\n";
  EXPECT_EQ(xs_merge_added(theirs, {}, owned, &now, &changes), theirs);
  EXPECT_TRUE(changes.empty());
}

TEST(XdgSyncManifest, RoundTripAndOnlyOurPaths) {
  xs_manifest m;
  m.files = {"applications/qx-a.desktop", "icons/hicolor/16x16/mimetypes/application-x-qx-a.png",
             "icons/hicolor/32x32/mimetypes/application-x-qx-a.png", "mime/packages/qx-types.xml"};
  // The system's default kept for a type ours is offered for is a line of ours too.
  m.defaults = {{"application/x-qx-a", "qx-a.desktop"}, {"image/png", "org.gnome.eog.desktop"}};
  m.stale = {"icons"};
  m.added = {{"image/png", "qx-a.desktop"}};
  m.off = true;
  xs_manifest back = xs_parse_manifest(xs_format_manifest(m));
  EXPECT_EQ(back.added, m.added);
  EXPECT_TRUE(back.off);
  EXPECT_EQ(back.files, m.files);
  EXPECT_EQ(back.defaults, m.defaults);
  EXPECT_EQ(back.stale, m.stale);
  // A damaged or hostile manifest never makes the sync remove a file it does not own.
  xs_manifest bad = xs_parse_manifest(
      "file ../../.bashrc\nfile applications/firefox.desktop\nfile applications/qx-../../x.desktop\n"
      "file applications/qx-a/b.desktop\nfile mime/packages/other.xml\nfile icons/hicolor/32x32/mimetypes/x.png\n"
      "default text plain=qx-a.desktop\ndefault application/x-qx-a=firefox.desktop\n"
      "default image/png=../x.desktop\ndefault image/png=a b.desktop\nstale /tmp\nfile\n");
  EXPECT_TRUE(bad.files.empty());
  EXPECT_TRUE(bad.defaults.empty());
  EXPECT_TRUE(bad.stale.empty());
}

TEST(XdgSyncManifest, MenuSumsAndTheSettingRoundTrip) {
  xs_manifest m;
  m.files = {"applications/qx-item_a.desktop", "applications/qx-item_a-2.desktop",
             "icons/hicolor/48x48/apps/qx-a-prog.png", "menus/applications-merged/qx-nemvo.menu",
             "desktop-directories/qx-nemvo.directory"};
  m.sums = {{"applications/qx-item_a.desktop", {xs_content_sum("one"), xs_content_sum("two")}},
            {"menus/applications-merged/qx-nemvo.menu", {xs_content_sum("")}}};
  m.no_menu = true;
  xs_manifest back = xs_parse_manifest(xs_format_manifest(m));
  EXPECT_EQ(back.files, m.files);
  EXPECT_EQ(back.sums, m.sums);
  EXPECT_TRUE(back.no_menu);
  EXPECT_FALSE(xs_parse_manifest(xs_format_manifest(xs_manifest())).no_menu);
  EXPECT_NE(xs_content_sum("a"), xs_content_sum("b"));
  // Sums of files the sync never writes, and malformed ones, are dropped.
  xs_manifest bad = xs_parse_manifest(
      "sum 0123456789abcdef ../x\nsum 0123456789abcdef menus/applications-merged/mine.menu\n"
      "sum xyz applications/qx-item_a.desktop\nsum 0123456789abcdeg applications/qx-item_a.desktop\n"
      "file applications/qx-item_../a.desktop\nfile icons/hicolor/48x48/apps/firefox.png\n"
      "file desktop-directories/mine.directory\nmenu of\n");
  EXPECT_TRUE(bad.sums.empty());
  EXPECT_TRUE(bad.files.empty());
  EXPECT_FALSE(bad.no_menu);
}

TEST(XdgSyncMenu, ProgramItemsAreTheExactNamesOfItemTypesThatWin) {
  std::map<std::string, xs_type_rec> types;
  for (const char *t : {"Editor-prog", "Letter-file", "doc-file", "other", "Gone-prog"})
    types[t] = {1, t, {}};
  types.erase("Gone-prog");
  std::vector<xs_file_rec> files = {
      {1, "edit.exe", "Editor-prog"},   {2, "*.doc", "doc-file"},   {3, "letter.wri", "Letter-file"},
      {4, "a*.exe", "Editor-prog"},     {5, "plain.name", "other"}, {6, "gone.exe", "Gone-prog"},
      {7, "LETTER.WRI", "Letter-file"}, {8, "*.d\\oc", "doc-file"}, {9, "", "Editor-prog"},
  };
  std::vector<const xs_file_rec *> items = xs_program_items(files, types);
  std::vector<long long> ids;
  for (const xs_file_rec *f : items) ids.push_back(f->id);
  // A pattern is an association, "other" no item's type, Gone-prog not there; of the
  // two spellings of letter.wri the newest is the one the lookup finds.
  EXPECT_EQ(ids, (std::vector<long long>{1, 7}));
}

TEST(XdgSyncMenu, ItemNamesStayApartAndSafe) {
  std::map<long long, std::string> got = xs_assign_item_names({{7, "Editor"},
                                                               {3, "Editor"},
                                                               {9, "editor"},
                                                               {1, "editor-2"},
                                                               {4, "a/b ../c"},
                                                               {5, ""},
                                                               {6, "\xe9"}});
  EXPECT_EQ(got[1], "editor-2");
  EXPECT_EQ(got[3], "editor");
  EXPECT_EQ(got[7], "editor-3");
  EXPECT_EQ(got[9], "editor-4");
  EXPECT_EQ(got[4], "a-b-..-c");
  EXPECT_EQ(got[5], "item");
  EXPECT_EQ(got[6], "-");
  EXPECT_EQ(xs_item_desktop_name(got[4]), "qx-item_a-b-..-c.desktop");
  // Every launcher name is ours, and never one of a type's opener.
  EXPECT_TRUE(xs_owned_path("applications/" + xs_item_desktop_name(got[7])));
  EXPECT_TRUE(xs_menu_file("applications/qx-item_editor.desktop"));
  EXPECT_FALSE(xs_menu_file("applications/qx-item-prog.desktop"));
}

TEST(XdgSyncMenu, ALauncherNamesItsItemInPlainWords) {
  EXPECT_EQ(xs_item_exec("/usr/bin/qx open --notify --type=Editor-prog", "edit.exe"),
            "/usr/bin/qx open --notify --type=Editor-prog --item=edit.exe");
  // What the simplest Exec parsers would split or unquote goes in hexadecimal.
  EXPECT_EQ(xs_item_exec("Q", "a b\"%$.exe"), "Q --item-hex=6120622225242e657865");
  EXPECT_EQ(xs_item_exec("Q", "-x"), "Q --item=-x");
}

TEST(XdgSyncMenu, LauncherMenuAndDirectoryTexts) {
  xs_menu_item item;
  item.name = " Ed\\it\n\xff";
  item.filename = "edit.exe";
  item.icon = "qx-editor-prog";
  item.exec = "nemvo -s edit.exe";
  EXPECT_EQ(xs_item_entry(item),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=\\sEd\\\\it\\n\xef\xbf\xbd\n"
            "Comment=Windows program edit.exe, run by the Nemvo layer\n"
            "Icon=qx-editor-prog\n"
            "Exec=nemvo -s edit.exe\n"
            "Categories=X-Nemvo;\n"
            "StartupNotify=true\n"
            "Terminal=false\n");
  item.document = true;
  item.icon.clear();
  const std::string doc = xs_item_entry(item);
  EXPECT_NE(doc.find("\nComment=Windows document edit.exe, opened by the Nemvo layer\n"),
            std::string::npos);
  EXPECT_EQ(doc.find("Icon="), std::string::npos);
  const std::string menu = xs_menu_xml({"qx-item_a.desktop", "qx-item_b.desktop"});
  EXPECT_NE(menu.find("<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>Nemvo</Name>\n"
                      "    <Directory>qx-nemvo.directory</Directory>\n    <Include>\n"
                      "      <Filename>qx-item_a.desktop</Filename>\n"
                      "      <Filename>qx-item_b.desktop</Filename>\n    </Include>\n"),
            std::string::npos)
      << menu;
  EXPECT_NE(xs_directory_entry().find("\nType=Directory\n"), std::string::npos);
}

TEST(XdgSyncIcon, FitKeepsTheAspectAndTransparency) {
  // 4x2: left half opaque red, right half transparent.
  rgba_image img;
  img.width = 4;
  img.height = 2;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      unsigned char px[4] = {255, 0, 0, static_cast<unsigned char>(x < 2 ? 255 : 0)};
      img.pixels.insert(img.pixels.end(), px, px + 4);
    }
  rgba_image out = xs_fit_square(img, 8);
  ASSERT_EQ(out.pixels.size(), 8u * 8u * 4u);
  auto at = [&](int x, int y, int c) {
    return out.pixels[(static_cast<size_t>(y) * 8 + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)];
  };
  EXPECT_EQ(at(0, 0, 3), 0);    // above the image: the band that centres it
  EXPECT_EQ(at(0, 2, 3), 255);  // left half
  EXPECT_EQ(at(0, 2, 0), 255);
  EXPECT_EQ(at(7, 2, 3), 0);  // right half
  EXPECT_EQ(at(0, 6, 3), 0);  // below
  std::string png, error;
  ASSERT_TRUE(encode_png(out, &png, &error)) << error;
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace

namespace {

// A size x size image of transparent pixels with a one-pixel black vertical line at
// column line_x and an opaque white fill right of it.
rgba_image line_art(int size, int line_x) {
  rgba_image img;
  img.width = img.height = size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      unsigned char px[4] = {0, 0, 0, 0};
      if (x == line_x)
        px[3] = 255;
      else if (x > line_x)
        px[0] = px[1] = px[2] = px[3] = 255;
      img.pixels.insert(img.pixels.end(), px, px + 4);
    }
  return img;
}

const unsigned char *pixel_at(const rgba_image &img, int x, int y) {
  return &img.pixels[(static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) *
                     4];
}

}  // namespace

TEST(XdgSyncIcon, PixelArtKeepsEdgesSharpAndThinLinesVisible) {
  const rgba_image art = line_art(32, 9);  // an odd column: averaging would halve it
  struct row {
    int size, offset, scale_up, scale_down;  // where the drawing lands and how it is scaled
  } rows[] = {{16, 0, 1, 2}, {32, 0, 1, 1}, {64, 0, 2, 1}, {256, 0, 8, 1}};
  for (const row &r : rows) {
    rgba_image out = xs_pixel_art_square(art, r.size);
    ASSERT_EQ(out.pixels.size(), static_cast<size_t>(r.size) * static_cast<size_t>(r.size) * 4) << r.size;
    for (int y = 0; y < r.size; ++y)
      for (int x = 0; x < r.size; ++x) {
        const unsigned char *p = pixel_at(out, x, y);
        int sx = x - r.offset, sy = y - r.offset;
        bool inside = sx >= 0 && sy >= 0 && sx < 32 * r.scale_up / r.scale_down &&
                      sy < 32 * r.scale_up / r.scale_down;
        // Every pixel is one of the drawing's three, never a blend.
        const unsigned char *want = nullptr;
        static const unsigned char clear[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 255},
                                   white[4] = {255, 255, 255, 255};
        if (!inside)
          want = clear;
        else if (r.scale_down > 1)
          want = sx * 2 == 8 ? black : sx * 2 > 8 ? white : clear;  // the block holding column 9
        else
          want = sx / r.scale_up == 9 ? black : sx / r.scale_up > 9 ? white : clear;
        ASSERT_TRUE(std::equal(p, p + 4, want)) << "size " << r.size << " at " << x << "," << y;
      }
  }
}

// Sizes between whole factors: the drawing fills the square as at 64 and 128 pixels.
// Reduced (24), every pixel is one of the drawing's and the line one column wide in
// full colour; enlarged (48), edges blend over one pixel at most.
TEST(XdgSyncIcon, BetweenWholeFactorsTheDrawingFillsTheSquare) {
  const rgba_image art = line_art(32, 9);
  static const unsigned char clear[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 255},
                             white[4] = {255, 255, 255, 255};
  for (int size : {24, 48}) {
    SCOPED_TRACE(size);
    rgba_image out = xs_pixel_art_square(art, size);
    ASSERT_EQ(out.width, size);
    for (int y : {0, size - 1}) {
      EXPECT_TRUE(std::equal(pixel_at(out, 0, y), pixel_at(out, 0, y) + 4, clear));
      EXPECT_TRUE(std::equal(pixel_at(out, size - 1, y), pixel_at(out, size - 1, y) + 4, white));
    }
    int black_columns = 0, blended_columns = 0;
    for (int x = 0; x < size; ++x) {
      const unsigned char *p = pixel_at(out, x, size / 2);
      for (int y = 0; y < size; ++y)
        ASSERT_TRUE(std::equal(p, p + 4, pixel_at(out, x, y))) << x << "," << y;
      if (std::equal(p, p + 4, black))
        ++black_columns;
      else if (!std::equal(p, p + 4, white) && !std::equal(p, p + 4, clear))
        ++blended_columns;
    }
    EXPECT_EQ(black_columns, 1) << "the line, in full colour";
    EXPECT_EQ(blended_columns, size == 24 ? 0 : 1) << "blends beside it";
  }
}

// A light ink on a dark paper (the icons nemvowintegrate converts: yellow on blue) keeps
// its thin lines when reduced: the rarer colour is the line, not the darker one.
TEST(XdgSyncIcon, ReducedLinesKeepTheirColourLightOrDark) {
  rgba_image art;
  art.width = art.height = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool line = x == 9 || y == 20;
      const unsigned char px[4] = {static_cast<unsigned char>(line ? 255 : 38),
                                   static_cast<unsigned char>(line ? 255 : 76),
                                   static_cast<unsigned char>(line ? 160 : 191), 255};
      art.pixels.insert(art.pixels.end(), px, px + 4);
    }
  for (int size : {16, 24}) {
    SCOPED_TRACE(size);
    rgba_image out = xs_pixel_art_square(art, size);
    int line_columns = 0, line_rows = 0;
    for (int i = 0; i < size; ++i) {
      line_columns += pixel_at(out, i, 0)[0] == 255;
      line_rows += pixel_at(out, 0, i)[0] == 255;
    }
    EXPECT_EQ(line_columns, 1);
    EXPECT_EQ(line_rows, 1);
  }
}
