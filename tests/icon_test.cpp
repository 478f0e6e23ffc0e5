// XPM to icon text conversion: the row encoding, the accepted subset and what each
// outcome leaves on disk.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/programs.h"
#include "wintegrate/icon/icon.h"

using test_support::file_exists;
using test_support::icon_header;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

namespace {


// An XPM file in the C-source layout, with the given values line and quoted rows.
std::string xpm(const std::string &values, const std::vector<std::string> &rows,
                const std::vector<std::string> &colours = {"\"X c #000000\",", "\". c #FFFFFF\","}) {
  std::string s = "/* XPM */\nstatic char *icon[] = {\n/* width height ncolors chars_per_pixel */\n\"" +
                  values + "\",\n/* colors */\n";
  for (const auto &c : colours) s += c + "\n";
  s += "/* pixels */\n";
  for (const auto &r : rows) s += "\"" + r + "\",\n";
  return s + "};\n";
}

struct converted {
  int result;
  bool exists;
  std::string icon;
};

converted convert(const std::string &xpm_text) {
  temp_dir dir;
  write_file(dir / "in.xpm", xpm_text);
  int r = convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "out.icon").c_str());
  return {r, file_exists(dir / "out.icon"), read_file(dir / "out.icon")};
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(Power, RepeatedMultiplication) {
  EXPECT_EQ(power(2, 3), 8);
  EXPECT_EQ(power(3, 2), 9);
  EXPECT_EQ(power(7, 1), 7);
  EXPECT_EQ(power(2, 0), 1);
  EXPECT_EQ(power(2, -1), 1);
  EXPECT_EQ(power(0, 0), 1);
}

TEST(Bin2hex, PixelCharactersToDigit) {
  struct row {
    const char *pixels;
    char digit;
  } rows[] = {
      {"0X1.", '3'}, {"XXXX", '0'}, {"0000", '0'}, {"1111", 'F'}, {"....", 'F'},
      {"X...", '7'}, {"...X", 'E'}, {"", 'F'},     {nullptr, 'F'},
      // Short texts: the positions not reached are the high ones, and they stay 1.
      {"X", 'E'}, {"0X", 'C'}, {".X.", 'D'},
      // Longer texts: only the first four characters count.
      {"XXXXXXXX", '0'}, {"....XXXX", 'F'}, {"X...X", '7'},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.pixels ? r.pixels : "(null)");
    EXPECT_EQ(bin2hex(r.pixels), r.digit);
  }
}

TEST(Convert, WorkedRows) {
  converted c = convert(xpm("32 2 2 1", {repeat("X", 16) + repeat(".", 16),
                                         "0000111100001111XXXX....XXXX...."}));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.icon, icon_header(32, 2) + "\t0x0000, 0xFFFF,\n\t0x0F0F, 0x0F0F,\n");
}

TEST(Convert, FullThirtyTwoSquare) {
  std::vector<std::string> rows;
  std::string expected = icon_header(32, 32);
  for (int i = 0; i < 32; ++i) {
    // A diagonal of ink ("." is bit 1) on X.
    std::string r(32, 'X');
    r[static_cast<size_t>(i)] = '.';
    rows.push_back(r);
    unsigned hi = i < 16 ? 0x8000u >> i : 0, lo = i >= 16 ? 0x8000u >> (i - 16) : 0;
    char line[32];
    std::snprintf(line, sizeof line, "\t0x%04X, 0x%04X,\n", hi, lo);
    expected += line;
  }
  converted c = convert(xpm("32 32 2 1", rows));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.icon, expected);
}

// Rows of other widths: one word per 16 pixels (at least one), digits the row does not
// compute are F, and the pixels after the last whole group of four are not encoded.
TEST(Convert, RowWidths) {
  struct row {
    int width;
    std::string pixels;
    std::string line;
  } rows[] = {
      {16, "X.X.XXXX....0000", "\t0x50F0,\n"},
      {32, repeat("X", 4) + repeat(".", 28), "\t0x0FFF, 0xFFFF,\n"},
      {33, repeat("X", 32) + ".", "\t0x0000, 0x0000,\n"},
      {35, repeat("X", 35), "\t0x0000, 0x0000,\n"},
      {48, repeat("X", 40) + repeat(".", 8), "\t0x0000, 0x0000, 0x00FF,\n"},
      {8, "XXXX.X.X", "\t0x0AFF,\n"},
      {6, "XXXXXX", "\t0x0FFF,\n"},
      // The closing "};" and its line feed are three characters long: a row as well.
      {3, "XXX", "\t0xFFFF,\n\t0xFFFF,\n"},
      {1, "X", "\t0xFFFF,\n"},
      {20, repeat("X", 20), "\t0x0000, 0x0FFF,\n"},
      {64, repeat("X.", 32), "\t0x5555, 0x5555, 0x5555, 0x5555,\n"},
      {253, repeat("X", 253), "\t" + repeat("0x0000, ", 15) + "0x000F,\n"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE("width " + std::to_string(r.width));
    converted c = convert(xpm(std::to_string(r.width) + " 1 2 1", {r.pixels}));
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.icon, icon_header(r.width, 1) + r.line);
  }
}

TEST(Convert, OnlyLinesOfTheWidthAreRows) {
  // Two characters per pixel: rows of 64 characters never equal the width 32.
  converted two = convert(xpm("32 2 2 2", {repeat("XX", 32), repeat("..", 32)}));
  EXPECT_EQ(two.result, 1);
  EXPECT_EQ(two.icon, icon_header(32, 2));

  // A row without its closing quote keeps its line feed: 33 characters, passed over.
  std::string text = xpm("32 2 2 1", {repeat(".", 32)});
  text += "\"" + repeat("X", 32) + "\n};\n";
  converted unclosed = convert(text);
  EXPECT_EQ(unclosed.result, 1);
  EXPECT_EQ(unclosed.icon, icon_header(32, 2) + "\t0xFFFF, 0xFFFF,\n");

  // An unquoted line keeps its line feed, which counts towards the length and is a
  // pixel of bit 1.
  std::string plain = xpm("8 1 2 1", {});
  plain.insert(plain.size() - 3, "XXXXXXX\n");
  converted unquoted = convert(plain);
  EXPECT_EQ(unquoted.result, 1);
  EXPECT_EQ(unquoted.icon, icon_header(8, 1) + "\t0x01FF,\n");

}

// A values line starts with a digit, so the width can only turn negative by wrapping
// a number beyond int; such a number is refused rather than wrapped.
TEST(Convert, NegativeWidth) {
  converted signed_width = convert(xpm("-32 32 2 1", {repeat("X", 32)}));
  EXPECT_EQ(signed_width.result, 0);  // no values line at all
  EXPECT_EQ(signed_width.icon, "");
  converted wrapped = convert(xpm("4294967264 32 2 1", {repeat("X", 32)}));
  EXPECT_EQ(wrapped.result, 0);
  EXPECT_TRUE(wrapped.exists);
  EXPECT_EQ(wrapped.icon, "");
}

TEST(Convert, HeightIsTheNumberRead) {
  converted fewer = convert(xpm("16 5 2 1", {repeat("X", 16)}));
  EXPECT_EQ(fewer.result, 1);
  EXPECT_EQ(fewer.icon, icon_header(16, 5) + "\t0x0000,\n");
  converted more = convert(xpm("16 1 2 1", {repeat("X", 16), repeat(".", 16)}));
  EXPECT_EQ(more.result, 1);
  EXPECT_EQ(more.icon, icon_header(16, 1) + "\t0x0000,\n\t0xFFFF,\n");
}

TEST(Convert, ColourLines) {
  const std::string row = repeat("X", 16);
  // A comment between colour lines is no colour line: the row after them is still a row.
  converted comment = convert(xpm("16 1 2 1", {row}, {"\"X c #000000\",", "/* the paper */", "\". c #FFFFFF\","}));
  EXPECT_EQ(comment.result, 1);
  EXPECT_EQ(comment.icon, icon_header(16, 1) + "\t0x0000,\n");

  // Colour lines are thrown away whatever they hold, even a line of the row's width.
  converted swallowed = convert(xpm("16 1 2 1", {row}, {"\"" + row + "\",", "\"" + row + "\","}));
  EXPECT_EQ(swallowed.result, 1);
  EXPECT_EQ(swallowed.icon, icon_header(16, 1) + "\t0x0000,\n");

  converted one = convert(xpm("16 1 1 1", {row}, {"\"X c #000000\","}));
  EXPECT_EQ(one.result, 1);
  EXPECT_EQ(one.icon, icon_header(16, 1) + "\t0x0000,\n");

  // No colour lines at all: the line right after the values line is already a row.
  converted none = convert(xpm("16 1 0 1", {row}, {}));
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.icon, icon_header(16, 1) + "\t0x0000,\n");
  converted negative = convert(xpm("16 1 -3 1", {row}, {}));
  EXPECT_EQ(negative.result, 1);
  EXPECT_EQ(negative.icon, icon_header(16, 1) + "\t0x0000,\n");
}

TEST(Convert, ValuesLine) {
  const std::string row = repeat("X", 16);
  struct row_case {
    const char *name;
    std::string text;
    int result;
    std::string icon;
  } rows[] = {
      {"hot spot after the four numbers", xpm("16 1 2 1 7 7", {row}), 1, icon_header(16, 1) + "\t0x0000,\n"},
      {"text after the four numbers", xpm("16 1 2 1 XPMEXT", {row}), 1, icon_header(16, 1) + "\t0x0000,\n"},
      {"two numbers", xpm("16 1", {row}), 0, ""},
      {"a word among the numbers", xpm("16 1 two 1", {row}), 0, ""},
      // sscanf would wrap these into int; they are refused instead.
      {"width beyond int", xpm("4294967312 1 2 1", {row}), 0, ""},
      {"colours below int", xpm("16 1 -9999999999 1", {row}), 0, ""},
      {"three colours", xpm("16 1 3 1", {row}, {"\"a\",", "\"b\",", "\"c\","}), 0, ""},
      // The first line starting with a digit is the values line; no later one is tried.
      {"no search past a bad values line",
       "/* XPM */\n1 is a number\n\"16 1 2 1\",\n\"a\",\n\"b\",\n\"" + row + "\",\n", 0, ""},
      {"input ends before a values line", "/* XPM */\nstatic char *icon[] = {\n};\n", 0, ""},
      {"input ends among the colour lines", "/* XPM */\n\"16 1 2 1\",\n\"X c #000000\",\n", 1,
       icon_header(16, 1)},
      {"input ends right after the colour lines", xpm("16 1 2 1", {}), 1, icon_header(16, 1)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    converted c = convert(r.text);
    EXPECT_EQ(c.result, r.result);
    EXPECT_TRUE(c.exists);
    EXPECT_EQ(c.icon, r.icon);
  }
}

TEST(Convert, FirstLine) {
  const std::string rest = "\"16 1 2 1\",\n\"a\",\n\"b\",\n\"" + repeat("X", 16) + "\",\n";
  EXPECT_EQ(convert("! any text with XPM in it\n" + rest).result, 1);
  EXPECT_EQ(convert("XPM\n" + rest).result, 1);
  // The first line is never a values line, even when it holds the numbers.
  EXPECT_EQ(convert("XPM \"16 1 2 1\",\n\"a\",\n").result, 0);
  converted lower = convert("/* xpm */\n" + rest);
  EXPECT_EQ(lower.result, 0);
  EXPECT_FALSE(lower.exists);
  // The first line is raw: a comment marker does not hide it, and it is never stripped.
  EXPECT_EQ(convert("/* XPM */" + std::string(300, ' ') + "\n" + rest).result, 1);
  // Only the first 255 characters are the first line; "XPM" after them is too late.
  converted late = convert(std::string(260, ' ') + "XPM\n" + rest);
  EXPECT_EQ(late.result, 0);
  EXPECT_FALSE(late.exists);
  // The rest of a long first line is read as the next line, here the values line.
  converted split = convert("/* XPM */" + std::string(246, ' ') + "16 1 2 1\n\"a\",\n\"b\",\n\"" +
                            repeat("X", 16) + "\",\n");
  EXPECT_EQ(split.result, 1);
  EXPECT_EQ(split.icon, icon_header(16, 1) + "\t0x0000,\n");
}

// What each outcome leaves at the icon path, with and without a file there before; the
// XPM file is never changed.
TEST(Convert, OutcomeTable) {
  enum class after { untouched, empty, header_alone, converted };
  const std::string good = xpm("16 1 2 1", {repeat("X", 16)});
  struct row {
    const char *name;
    const char *xpm_text;  // null: no XPM file
    int result;
    after icon;
  } rows[] = {
      {"XPM file missing", nullptr, 0, after::untouched},
      {"XPM file empty", "", 0, after::untouched},
      {"first line lacks XPM", "/* PNG */\n\"16 1 2 1\",\n", 0, after::untouched},
      {"input ends before a values line", "/* XPM */\n", 0, after::empty},
      {"values line of three numbers", "/* XPM */\n\"16 1 2\",\n", 0, after::empty},
      {"three colours", "/* XPM */\n\"16 1 3 1\",\n", 0, after::empty},
      {"input ends among the colour lines", "/* XPM */\n\"16 1 2 1\",\n", 1, after::header_alone},
      {"conversion completed", good.c_str(), 1, after::converted},
  };
  for (const auto &r : rows) {
    for (bool existed : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (existed ? ", icon file there before" : ""));
      temp_dir dir;
      const std::string in = dir / "in.xpm", out = dir / "out.icon";
      if (r.xpm_text) write_file(in, r.xpm_text);
      if (existed) write_file(out, "old icon\n");
      EXPECT_EQ(convert_xpm_to_icon(in.c_str(), out.c_str()), r.result);
      if (r.xpm_text) {
        EXPECT_EQ(read_file(in), r.xpm_text);
      }
      switch (r.icon) {
        case after::untouched:
          EXPECT_EQ(file_exists(out), existed);
          if (existed) {
            EXPECT_EQ(read_file(out), "old icon\n");
          }
          break;
        case after::empty:
          EXPECT_TRUE(file_exists(out));
          EXPECT_EQ(read_file(out), "");
          break;
        case after::header_alone:
          EXPECT_EQ(read_file(out), icon_header(16, 1));
          break;
        case after::converted:
          EXPECT_EQ(read_file(out), icon_header(16, 1) + "\t0x0000,\n");
          break;
      }
    }
  }
}

TEST(Convert, IconFileCannotBeWritten) {
  temp_dir dir;
  write_file(dir / "in.xpm", xpm("16 1 2 1", {repeat("X", 16)}));
  // The icon's folder must exist; none is created.
  EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "no/such/out.icon").c_str()), 0);
  EXPECT_FALSE(file_exists(dir / "no"));
  // A write that fails is no success: the caller would name a truncated icon file.
  if (file_exists("/dev/full")) {
    EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), "/dev/full"), 0);
  }
  EXPECT_EQ(convert_xpm_to_icon(nullptr, (dir / "out.icon").c_str()), 0);
  EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), nullptr), 0);
  EXPECT_FALSE(file_exists(dir / "out.icon"));
}

TEST(Convert, IconPathNamingTheXpmFileLeavesItUnchanged) {
  temp_dir dir;
  const std::string input = xpm("16 1 2 1", {repeat("X", 16)});
  write_file(dir / "in.xpm", input);
  ASSERT_EQ(link((dir / "in.xpm").c_str(), (dir / "hard.icon").c_str()), 0);
  ASSERT_EQ(symlink((dir / "in.xpm").c_str(), (dir / "soft.icon").c_str()), 0);
  for (const std::string &icon : {dir / "in.xpm", dir / "hard.icon", dir / "soft.icon"}) {
    SCOPED_TRACE(icon);
    EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), icon.c_str()), 0);
    EXPECT_EQ(read_file(dir / "in.xpm"), input);
  }
}

TEST(Convert, ExampleIcons) {
  // Every example icon and mask converts to 32 rows of two words.
  for (const char *name : {"editor", "editor-mask", "paint", "paint-mask", "letter", "letter-mask"}) {
    SCOPED_TRACE(name);
    temp_dir dir;
    const std::string in = std::string(EXAMPLES_DIR) + "/icons/" + name + ".xpm";
    ASSERT_EQ(convert_xpm_to_icon(in.c_str(), (dir / "out.icon").c_str()), 1);
    std::string icon = read_file(dir / "out.icon");
    ASSERT_EQ(icon.compare(0, icon_header(32, 32).size(), icon_header(32, 32)), 0);
    size_t lines = 0;
    for (char c : icon) lines += c == '\n';
    EXPECT_EQ(lines, 34u);
  }
}
