// SPDX-License-Identifier: MIT
// XPM to icon text conversion: the row encoding, the accepted subset and what each
// outcome leaves on disk.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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
      {"0X1.", '3'},
      {"XXXX", '0'},
      {"0000", '0'},
      {"1111", 'F'},
      {"....", 'F'},
      {"X...", '7'},
      {"...X", 'E'},
      {"", 'F'},
      {nullptr, 'F'},
      // Short texts: the positions not reached are the high ones, and they stay 1.
      {"X", 'E'},
      {"0X", 'C'},
      {".X.", 'D'},
      // Longer texts: only the first four characters count.
      {"XXXXXXXX", '0'},
      {"....XXXX", 'F'},
      {"X...X", '7'},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.pixels ? r.pixels : "(null)");
    EXPECT_EQ(bin2hex(r.pixels), r.digit);
  }
}

TEST(Convert, WorkedRows) {
  converted c =
      convert(xpm("32 2 2 1", {repeat("X", 16) + repeat(".", 16), "0000111100001111XXXX....XXXX...."}));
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
  EXPECT_FALSE(wrapped.exists);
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
  converted comment =
      convert(xpm("16 1 2 1", {row}, {"\"X c #000000\",", "/* the paper */", "\". c #FFFFFF\","}));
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
      {"hot spot after the four numbers", xpm("16 1 2 1 7 7", {row}), 1,
       icon_header(16, 1) + "\t0x0000,\n"},
      {"text after the four numbers", xpm("16 1 2 1 XPMEXT", {row}), 1,
       icon_header(16, 1) + "\t0x0000,\n"},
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
    EXPECT_EQ(c.exists, r.result == 1);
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

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// What each outcome leaves at the icon path, with and without a file there before, and
// the cause in errno on failure. The icon is whole or as it was: no failure empties it,
// and no temporary file is left beside it. The XPM file is never changed.
TEST(Convert, OutcomeTable) {
  enum class after { untouched, header_alone, converted };
  const std::string good = xpm("16 1 2 1", {repeat("X", 16)});
  struct row {
    const char *name;
    const char *xpm_text;  // null: what make leaves (nothing by default)
    int result;
    int error;  // errno after a failure
    after icon;
    bool (*make)(const std::string &xpm_path);
  } rows[] = {
      {"XPM file missing", nullptr, 0, ENOENT, after::untouched, nullptr},
      {"XPM path under a plain file", nullptr, 0, ENOTDIR, after::untouched,
       [](const std::string &p) {
         test_support::write_file(p.substr(0, p.rfind('/')), "x");
         return true;
       }},
      {"XPM path is a FIFO", nullptr, 0, EINVAL, after::untouched,
       [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"XPM path is a folder", nullptr, 0, EINVAL, after::untouched,
       [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"XPM file empty", "", 0, EINVAL, after::untouched, nullptr},
      {"first line lacks XPM", "/* PNG */\n\"16 1 2 1\",\n", 0, EINVAL, after::untouched, nullptr},
      {"input ends before a values line", "/* XPM */\n", 0, EINVAL, after::untouched, nullptr},
      {"values line of three numbers", "/* XPM */\n\"16 1 2\",\n", 0, EINVAL, after::untouched, nullptr},
      {"three colours", "/* XPM */\n\"16 1 3 1\",\n", 0, EINVAL, after::untouched, nullptr},
      {"input ends among the colour lines", "/* XPM */\n\"16 1 2 1\",\n", 1, 0, after::header_alone,
       nullptr},
      {"conversion completed", good.c_str(), 1, 0, after::converted, nullptr},
  };
  for (const auto &r : rows) {
    for (bool existed : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (existed ? ", icon file there before" : ""));
      temp_dir dir;
      std::string in = dir / "in.xpm";
      const std::string out = dir / "out.icon";
      if (std::strcmp(r.name, "XPM path under a plain file") == 0) in = dir / "plain/in.xpm";
      if (r.xpm_text) write_file(in, r.xpm_text);
      if (r.make) {
        ASSERT_TRUE(r.make(in));
      }
      if (existed) write_file(out, "old icon\n");
      const std::vector<std::string> before = names_in(dir.path);
      alarm(10);  // a conversion that waits on a FIFO fails the test instead of hanging it
      errno = 0;
      EXPECT_EQ(convert_xpm_to_icon(in.c_str(), out.c_str()), r.result);
      int error = errno;
      alarm(0);
      if (r.result == 0) {
        EXPECT_EQ(error, r.error) << std::strerror(error);
      }
      if (r.xpm_text) {
        EXPECT_EQ(read_file(in), r.xpm_text);
      }
      std::vector<std::string> expected_names = before;
      if (r.icon != after::untouched && !existed) {
        expected_names.push_back("out.icon");
        std::sort(expected_names.begin(), expected_names.end());
      }
      EXPECT_EQ(names_in(dir.path), expected_names) << "no temporary file left";
      switch (r.icon) {
        case after::untouched:
          EXPECT_EQ(file_exists(out), existed);
          if (existed) {
            EXPECT_EQ(read_file(out), "old icon\n");
          }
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

// A link planted at the icon path is replaced by the icon; what it points to, or its
// other name, stays as it was.
TEST(Convert, LinkAtTheIconPathIsReplacedNotWrittenThrough) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    temp_dir dir;
    write_file(dir / "in.xpm", xpm("16 1 2 1", {repeat("X", 16)}));
    write_file(dir / "precious", "precious\n");
    const std::string out = dir / "out.icon";
    ASSERT_EQ(hard ? link((dir / "precious").c_str(), out.c_str())
                   : symlink((dir / "precious").c_str(), out.c_str()),
              0);
    EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), out.c_str()), 1);
    EXPECT_EQ(read_file(dir / "precious"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file(out), icon_header(16, 1) + "\t0x0000,\n");
  }
}

// Run in a child: the file size limit makes the icon's writes fail with EFBIG.
TEST(Convert, FailedWriteLeavesTheIconAsItWas) {
  temp_dir dir;
  std::vector<std::string> rows(32, repeat("X", 32));
  write_file(dir / "in.xpm", xpm("32 32 2 1", rows));
  write_file(dir / "out.icon", "old icon\n");
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit = {64, 64};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    int result = convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "out.icon").c_str());
    _exit(result == 0 && errno == EFBIG ? 0 : 91);
  }
  EXPECT_EQ(test_support::wait_program(pid), 0) << "result 0 with EFBIG";
  EXPECT_EQ(read_file(dir / "out.icon"), "old icon\n");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.xpm", "out.icon"}));
}

TEST(Convert, IconFileCannotBeWritten) {
  temp_dir dir;
  write_file(dir / "in.xpm", xpm("16 1 2 1", {repeat("X", 16)}));
  // The icon's folder must exist; none is created.
  errno = 0;
  EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "no/such/out.icon").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file_exists(dir / "no"));
  // A folder at the icon path is not replaced.
  ASSERT_EQ(mkdir((dir / "folder.icon").c_str(), 0700), 0);
  EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "folder.icon").c_str()), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(convert_xpm_to_icon(nullptr, (dir / "out.icon").c_str()), 0);
  EXPECT_EQ(convert_xpm_to_icon((dir / "in.xpm").c_str(), nullptr), 0);
  EXPECT_FALSE(file_exists(dir / "out.icon"));
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder.icon", "in.xpm"}));
}

// Too many open files is a failure with its cause, not a missing XPM.
TEST(Convert, NoDescriptorLeftGivesEmfile) {
  temp_dir dir;
  write_file(dir / "in.xpm", xpm("16 1 2 1", {repeat("X", 16)}));
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  errno = 0;
  int result = convert_xpm_to_icon((dir / "in.xpm").c_str(), (dir / "out.icon").c_str());
  int error = errno;
  for (int fd : taken) close(fd);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, EMFILE);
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
