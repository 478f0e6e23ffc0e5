// SPDX-License-Identifier: MIT
// qx xdg-sync's texts: names, globs and weights, Exec quoting, the mimeapps.list merge
// and the manifest. What the real freedesktop tools make of them is
// bridge_xdg_sync_e2e_test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"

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

TEST(XdgSyncExec, ArgumentsAreQuotedSoNothingBecomesCodeOrAFieldCode) {
  struct row {
    const char *label;
    std::vector<xs_word> words;
    const char *exec;  // the value as written in the file; null: refused
  } rows[] = {
      {"plain", {text("nemvo"), text("-s"), file()}, "nemvo -s %f"},
      {"blank and quotes",
       {text("nemvo"), text("a b"), text("it's"), file()},
       "nemvo \"a b\" \"it's\" %f"},
      {"shell characters",
       {text("nemvo"), text("$(x);`y`|&<>#*?~()"), file()},
       "nemvo \"\\\\$(x);\\\\`y\\\\`|&<>#*?~()\" %f"},
      {"backslash and double quote",
       {text("nemvo"), text("c:\\apps\\\"e\""), file()},
       "nemvo \"c:\\\\\\\\apps\\\\\\\\\\\\\"e\\\\\"\" %f"},
      {"percent, quoted or not",
       {text("nemvo"), text("50%"), text("%f x"), file()},
       "nemvo 50%% \"%%f x\" %f"},
      {"empty argument", {text("nemvo"), text(""), file()}, "nemvo \"\" %f"},
      {"line feed and tab", {text("nemvo"), text("a\nb\tc"), file()}, "nemvo \"a\\nb\\tc\" %f"},
      {"UTF-8 kept", {text("nemvo"), text("\xc3\xa9"), file()}, "nemvo \xc3\xa9 %f"},
      {"no file: a script keeps the last three arguments, with or without a file",
       {text("nemvo"), text("-s"), text("paint.exe")},
       "/bin/sh -c \"shift \\\\$((\\\\$# - 3)); exec \\\\\"\\\\$@\\\\\"\" qx %f nemvo -s paint.exe"},
      {"file twice and inside a word: taken only when the launcher passes one",
       {text("nemvo"), file(), {"--in=.bak", {5}}},
       "/bin/sh -c \"f=; [ \\\\$# -le 3 ] || { f=\\\\$1; shift; }; exec \\\\\"\\\\${1}\\\\\" \\\\\"\\\\$f\\\\\" "
       "\\\\\"\\\\${2}\\\\$f\\\\${3}\\\\\"\" qx %f nemvo --in= .bak"},
      {"program with =",
       {text("a=b"), file()},
       "/bin/sh -c \"f=; [ \\\\$# -le 1 ] || { f=\\\\$1; shift; }; exec \\\\\"\\\\${1}\\\\\" \\\\\"\\\\$f\\\\\"\" qx %f a=b"},
      {"control character", {text("nemvo"), text("a\x01"), file()}, nullptr},
      {"not UTF-8", {text("nemvo"), text("\xe9"), file()}, nullptr},
      {"no words", {}, nullptr},
  };
  for (const row &r : rows) {
    std::string exec, error;
    bool ok = xs_exec_line(r.words, &exec, &error);
    if (!r.exec) {
      EXPECT_FALSE(ok) << r.label << ": " << exec;
      EXPECT_FALSE(error.empty()) << r.label;
      continue;
    }
    EXPECT_TRUE(ok) << r.label << ": " << error;
    EXPECT_EQ(exec, r.exec) << r.label;
  }
}

TEST(XdgSyncEntry, DesktopEntryFields) {
  EXPECT_EQ(xs_desktop_entry(" Ed\\it\n\xff", {"application/x-qx-e"}, "application-x-qx-e", "nemvo %f"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=\\sEd\\\\it\\n\xef\xbf\xbd\n"
            "NoDisplay=true\n"
            "MimeType=application/x-qx-e;\n"
            "Icon=application-x-qx-e\n"
            "Exec=nemvo %f\n");
  EXPECT_EQ(xs_desktop_entry("E", {"m/e"}, "", "x"),
            "[Desktop Entry]\nType=Application\nName=E\nNoDisplay=true\nMimeType=m/e;\nExec=x\n");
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
  m.defaults = {{"application/x-qx-a", "qx-a.desktop"}};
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
      "default text plain=qx-a.desktop\ndefault application/x-qx-a=firefox.desktop\nstale /tmp\nfile\n");
  EXPECT_TRUE(bad.files.empty());
  EXPECT_TRUE(bad.defaults.empty());
  EXPECT_TRUE(bad.stale.empty());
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
  } rows[] = {{16, 0, 1, 2}, {24, 4, 1, 2}, {48, 8, 1, 1}, {64, 0, 2, 1}, {256, 0, 8, 1}};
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
