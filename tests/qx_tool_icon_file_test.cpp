// SPDX-License-Identifier: MIT
// The qx icon command: terminal drawing, PNG output with and without a mask, and clear
// errors for malformed icon files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/png_read.h"
#include "tests/support/programs.h"
#include "wintegrate/icon/icon.h"

using test_support::file_exists;
using test_support::icon_header;
using test_support::read_file;
using test_support::rgba_image;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

namespace {

test_support::program_result qx_icon(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {QX_BIN, "icon"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// The colour a pixel should have: ink black, paper white, alpha from the mask.
void expect_pixel(const rgba_image &img, unsigned x, unsigned y, bool ink, bool opaque) {
  SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
  const unsigned char *p = img.at(x, y);
  EXPECT_EQ(p[3], opaque ? 255 : 0);
  if (opaque) {
    unsigned char shade = ink ? 0 : 255;
    EXPECT_EQ(p[0], shade);
    EXPECT_EQ(p[1], shade);
    EXPECT_EQ(p[2], shade);
  }
}

size_t count_lines(const std::string &s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

TEST(QxToolIcon, DrawsHalfBlocksInTheTerminal) {
  temp_dir dir;
  // Three rows of four pixels: the odd last row fills only the upper halves.
  write_file(dir / "small.icon", icon_header(4, 3) + "\t0xA000,\n\t0x6000,\n\t0xF000,\n");
  auto r = qx_icon({dir / "small.icon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\u2580\u2584\u2588 \n\u2580\u2580\u2580\u2580\n");

  // With a mask, only ink inside it shows.
  write_file(dir / "small-mask.icon", icon_header(4, 3) + "\t0xF000,\n\t0xF000,\n\t0x3000,\n");
  r = qx_icon({dir / "small.icon", "--mask", dir / "small-mask.icon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\u2580\u2584\u2588 \n  \u2580\u2580\n");

  // Width from the header: 20 pixels take the first four bits of the second word.
  write_file(dir / "wide.icon", icon_header(20, 2) + "\t0x8001, 0xF800,\n\t0x0000, 0x1000,\n");
  r = qx_icon({dir / "wide.icon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\u2580" + std::string(14, ' ') + "\u2580\u2580\u2580\u2580\u2588\n");

  // Width 33 as the converter writes it, two words: the 33rd pixel has no bit. Three
  // words carry it.
  write_file(dir / "w33.icon", icon_header(33, 2) + "\t0xFFFF, 0xFFFF,\n\t0xFFFF, 0xFFFF, 0x8000,\n");
  r = qx_icon({dir / "w33.icon"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string full32;
  for (int i = 0; i < 32; ++i) full32 += "\u2588";
  EXPECT_EQ(r.out, full32 + "\u2584\n");

  // The header alone (an XPM of two characters per pixel): nothing to draw.
  write_file(dir / "empty.icon", icon_header(32, 32));
  r = qx_icon({dir / "empty.icon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(QxToolIcon, WritesPng) {
  temp_dir dir;
  // 20 by 3: set bits in the first and last pixel of each row, and a full middle row.
  write_file(dir / "i.icon",
             icon_header(20, 3) + "\t0x8000, 0x1000,\n\t0xFFFF, 0xF000,\n\t0x0000, 0x0000,\n");
  auto r = qx_icon({dir / "i.icon", "--png", dir / "i.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  rgba_image png = test_support::read_png(read_file(dir / "i.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 20u);
  EXPECT_EQ(png.height, 3u);
  expect_pixel(png, 0, 0, true, true);
  expect_pixel(png, 1, 0, false, true);
  expect_pixel(png, 19, 0, true, true);
  expect_pixel(png, 18, 0, false, true);
  for (unsigned x = 0; x < 20; ++x) expect_pixel(png, x, 1, true, true);
  expect_pixel(png, 7, 2, false, true);

  // The mask's 0 bits are transparent.
  write_file(dir / "m.icon",
             icon_header(20, 3) + "\t0xFFFF, 0xF000,\n\t0x0FFF, 0xF000,\n\t0x0000, 0x0000,\n");
  r = qx_icon({"--mask", dir / "m.icon", dir / "i.icon", "--png=" + (dir / "im.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  png = test_support::read_png(read_file(dir / "im.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 20u);
  EXPECT_EQ(png.height, 3u);
  expect_pixel(png, 0, 0, true, true);
  expect_pixel(png, 0, 1, true, false);
  expect_pixel(png, 3, 1, true, false);
  expect_pixel(png, 4, 1, true, true);
  expect_pixel(png, 5, 2, false, false);
}

// The example icon and mask, through the converter and qx icon: the PNG holds the XPM's
// drawing ("." ink on "X" paper) and is opaque exactly inside the mask ("." inside).
TEST(QxToolIcon, ExampleIconRoundTrip) {
  temp_dir dir;
  const std::string icons = std::string(EXAMPLES_DIR) + "/icons/";
  for (const char *name : {"editor", "paint", "letter"}) {
    SCOPED_TRACE(name);
    const std::string xpm = icons + name + ".xpm", mask_xpm = icons + name + "-mask.xpm";
    ASSERT_EQ(convert_xpm_to_icon(xpm.c_str(), (dir / "i.icon").c_str()), 1);
    ASSERT_EQ(convert_xpm_to_icon(mask_xpm.c_str(), (dir / "m.icon").c_str()), 1);
    auto r = qx_icon({dir / "i.icon", "--mask", dir / "m.icon", "--png", dir / "i.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    rgba_image png = test_support::read_png(read_file(dir / "i.png"));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 32u);
    ASSERT_EQ(png.height, 32u);

    auto pixel_rows = [](const std::string &text) {
      std::vector<std::string> rows;
      size_t pos = 0;
      while ((pos = text.find('"', pos)) != std::string::npos) {
        size_t end = text.find('"', pos + 1);
        std::string s = text.substr(pos + 1, end - pos - 1);
        if (s.size() == 32) rows.push_back(s);
        pos = end + 1;
      }
      return rows;
    };
    std::vector<std::string> ink = pixel_rows(read_file(xpm)), inside = pixel_rows(read_file(mask_xpm));
    ASSERT_EQ(ink.size(), 32u);
    ASSERT_EQ(inside.size(), 32u);
    int inked = 0, opaque = 0;
    for (unsigned y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < 32; ++x) {
        bool is_ink = ink[y][x] == '.', is_inside = inside[y][x] == '.';
        inked += is_ink;
        opaque += is_inside;
        if (is_ink) {
          EXPECT_TRUE(is_inside) << "ink outside the mask at " << x << "," << y;
        }
        expect_pixel(png, x, y, is_ink, is_inside);
      }
    }
    // A drawing, not an empty or a full square.
    EXPECT_GT(inked, 60);
    EXPECT_LT(opaque, 32 * 32);
  }
}

TEST(QxToolIcon, MalformedFilesGiveOneErrorLine) {
  const std::string h32 = icon_header(32, 1);
  struct row {
    const char *name;
    std::string icon;
    const char *error;  // part of the error line
  } rows[] = {
      {"empty file", "", "no icon header"},
      {"no header", "\t0x0000, 0x0000,\n", "line 1: not an icon header"},
      {"width not a number",
       "/* Format_version=1, Width=abc, Height=1, Depth=1, Valid_bits_per_item=16\n*/\n", "bad Width"},
      {"width beyond int",
       "/* Format_version=1, Width=99999999999, Height=1, Depth=1, Valid_bits_per_item=16\n*/\n",
       "bad Width"},
      {"negative width", icon_header(-32, 32), "Width -32 is not between 1 and"},
      {"zero width", icon_header(0, 1) + "\t0xFFFF,\n", "Width 0 is not between 1 and"},
      {"huge width", icon_header(100000, 1), "Width 100000 is not between 1 and"},
      {"depth 2", "/* Format_version=1, Width=16, Height=1, Depth=2, Valid_bits_per_item=16\n*/\n",
       "Depth 2 is not 1"},
      {"8 bits per item", "/* Format_version=1, Width=16, Height=1, Depth=1, Valid_bits_per_item=8\n*/\n",
       "Valid_bits_per_item 8 is not 16"},
      {"text after the header",
       "/* Format_version=1, Width=16, Height=1, Depth=1, Valid_bits_per_item=16 x\n*/\n",
       "unexpected text after the header"},
      {"no closing line",
       "/* Format_version=1, Width=16, Height=1, Depth=1, Valid_bits_per_item=16\n\t0x0000,\n",
       "line 2: expected \"*/\""},
      {"non-hex word", h32 + "\t0x0000, 0xZZZZ,\n", "line 3: word 2 (0xZZZZ) is not a hexadecimal word"},
      {"word without 0x", h32 + "\t0x0000, FFFF,\n", "line 3: word 2 is not a hexadecimal word"},
      {"word of 20 bits", h32 + "\t0x00000, 0x0000,\n", "line 3: word 1 has more than 16 bits"},
      {"missing comma", h32 + "\t0x0000 0x0000,\n", "line 3: a comma must follow word 1"},
      {"too few words", h32 + "\t0x0000,\n", "line 3: 1 word, but width 32 takes 2"},
      {"too many words", h32 + "\t0x0000, 0x0000, 0x0000,\n", "line 3: 3 words, but width 32 takes 2"},
      {"too few words for 33", icon_header(33, 1) + "\t0x0000,\n",
       "line 3: 1 word, but width 33 takes 2 or 3"},
      {"bad later row", h32 + "\t0x0000, 0x0000,\n\t0x0000, 0x0000,\n\t0x0000, 0x000G,\n",
       "line 5: word 2"},
      {"NUL byte in a row", h32 + "\t0x0000," + std::string(1, '\0') + " 0x0000,\n",
       "line 3 holds a NUL byte"},
      {"overlong line", h32 + "\t" + std::string(100000, '0') + "\n", "line 3 is too long"},
  };
  temp_dir dir;
  const std::string path = dir / "bad.icon";
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path, r.icon);
    for (bool png : {false, true}) {
      auto res = png ? qx_icon({path, "--png", dir / "out.png"}) : qx_icon({path});
      EXPECT_EQ(res.status, 2);
      EXPECT_EQ(res.out, "");
      EXPECT_EQ(count_lines(res.err), 1u) << res.err;
      EXPECT_NE(res.err.find("qx icon: " + path + ": "), std::string::npos) << res.err;
      EXPECT_NE(res.err.find(r.error), std::string::npos) << res.err;
      EXPECT_FALSE(file_exists(dir / "out.png"));
    }
  }
}

TEST(QxToolIcon, FileErrors) {
  temp_dir dir;
  write_file(dir / "i.icon", icon_header(16, 2) + "\t0x0000,\n\t0xFFFF,\n");
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string named;  // the file the error line names
    std::string error;
  } rows[] = {
      {"missing icon file", {dir / "none.icon"}, dir / "none.icon", "No such file"},
      {"icon path is a folder", {dir / "sub"}, dir / "sub", "directory"},
      {"missing mask file",
       {dir / "i.icon", "--mask", dir / "none.icon"},
       dir / "none.icon",
       "No such file"},
      {"mask of another size",
       {dir / "i.icon", "--mask", dir / "m.icon"},
       dir / "m.icon",
       "mask is 16 by 1 pixels, but the icon " + (dir / "i.icon") + " is 16 by 2"},
      {"PNG folder missing",
       {dir / "i.icon", "--png", dir / "no/such.png"},
       dir / "no/such.png",
       "No such file"},
      {"PNG of no rows", {dir / "h.icon", "--png", dir / "h.png"}, dir / "h.icon", "no pixel rows"},
      {"PNG over a folder", {dir / "i.icon", "--png", dir / "sub"}, dir / "sub", "directory"},
  };
  write_file(dir / "m.icon", icon_header(16, 1) + "\t0xFFFF,\n");
  write_file(dir / "h.icon", icon_header(16, 16));
  mkdir((dir / "sub").c_str(), 0700);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto res = qx_icon(r.args);
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(count_lines(res.err), 1u) << res.err;
    EXPECT_NE(res.err.find("qx icon: " + r.named + ": "), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(r.error), std::string::npos) << res.err;
  }
  // No temporary file is left behind by the failed writes.
  std::vector<std::string> names;
  DIR *d = opendir(dir.path.c_str());
  for (dirent *e; (e = readdir(d));)
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"h.icon", "i.icon", "m.icon", "sub"}));
}

TEST(QxToolIcon, UsageErrors) {
  temp_dir dir;
  write_file(dir / "i.icon", icon_header(16, 1) + "\t0x0000,\n");
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--png", dir / "o.png"},
      {dir / "i.icon", dir / "i.icon"},
      {dir / "i.icon", "--frobnicate"},
      {dir / "i.icon", "--png"},
      {dir / "i.icon", "--png="},
      {dir / "i.icon", "--mask", dir / "i.icon", "--mask", dir / "i.icon"},
  };
  for (const auto &args : rows) {
    std::string label;
    for (const auto &a : args) label += a + " ";
    SCOPED_TRACE(label);
    auto res = qx_icon(args);
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "");
    EXPECT_NE(res.err.find("usage: qx icon PATH"), std::string::npos) << res.err;
  }
  auto help = qx_icon({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: qx icon PATH"), std::string::npos);
  // After "--" a name that starts with a dash is a path.
  write_file(dir / "-dash.icon", icon_header(16, 1) + "\t0x8000,\n");
  auto full = qx_icon({"--", dir / "-dash.icon"});
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, "\u2580" + std::string(15, ' ') + "\n");
}
