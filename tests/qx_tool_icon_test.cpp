// SPDX-License-Identifier: MIT
// qx icon --type on databases written by nemvowintegrate: a type's icon drawn as the
// desktop draws it (ink in the foreground colour, paper in the background colour,
// outside the mask transparent), as a PNG and in the terminal, and what it says of
// stock icons, types without icons and broken ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/qx_tool_world.h"
#include "tests/support/png_read.h"

extern char **environ;

namespace {

using namespace qx_tool_test;

// The quoted pixel rows of an XPM file: the converter's bit is 1 for every character
// but "X" and "0".
std::vector<std::string> xpm_rows(const std::string &xpm) {
  std::vector<std::string> rows;
  for (const std::string &line : split_lines(xpm)) {
    size_t open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    std::string text = line.substr(open + 1, close - open - 1);
    if (text.size() == 32) rows.push_back(text);
  }
  return rows;
}

bool bit(char c) { return c != 'X' && c != '0'; }

// Runs qx with standard output on a pseudo-terminal and returns what it wrote there.
std::string run_on_terminal(const world &w, const std::vector<std::string> &args, const env_changes &env) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pty)";
  std::string slave = ptsname(master);
  std::vector<std::string> argv{QX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  env_changes e = w.merged(env);
  std::vector<std::string> vars;
  for (char **p = environ; *p; ++p) {
    std::string v = *p, key = v.substr(0, v.find('='));
    if (!e.count(key) && !e.count("-" + key)) vars.push_back(v);
  }
  for (const auto &[k, v] : e)
    if (k[0] != '-') vars.push_back(k + "=" + v);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    std::vector<char *> cargv, cenv;
    for (auto &a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (auto &v : vars) cenv.push_back(&v[0]);
    cenv.push_back(nullptr);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

class QxToolIconType : public ::testing::Test {
 protected:
  void SetUp() override { install_bundled_example(&w); }
  world w;
};

// The bundled Editor: every pixel as its XPM files say, in the type's colours.
TEST_F(QxToolIconType, PngOfTheBundledEditor) {
  const std::string png = w.dir / "editor.png";
  program_result r = w.qx({"icon", "--type", "Editor-prog", "--png", png});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  test_support::rgba_image img = test_support::read_png(test_support::read_file(png));
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.width, 32u);
  ASSERT_EQ(img.height, 32u);
  std::vector<std::string> icon = xpm_rows(read_example("icons/editor.xpm"));
  std::vector<std::string> mask = xpm_rows(read_example("icons/editor-mask.xpm"));
  ASSERT_EQ(icon.size(), 32u);
  ASSERT_EQ(mask.size(), 32u);
  int counts[3] = {0, 0, 0};  // outside, ink, paper
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const unsigned char *p = &img.pixels[(y * 32 + x) * 4];
      std::vector<int> got(p, p + 4);
      if (!bit(mask[y][x])) {
        EXPECT_EQ(got[3], 0);
        ++counts[0];
      } else if (bit(icon[y][x])) {
        EXPECT_EQ(got, (std::vector<int>{255, 255, 160, 255}));
        ++counts[1];
      } else {
        EXPECT_EQ(got, (std::vector<int>{38, 76, 191, 255}));
        ++counts[2];
      }
    }
  for (int c : counts) EXPECT_GT(c, 0);
  // "-" writes the same PNG to standard output.
  program_result out = w.qx({"icon", "--type=Editor-prog", "--png", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, test_support::read_file(png));
  // An extension type shows its program's icon in the same colours.
  program_result doc = w.qx({"icon", "--type", "doc-file", "--png", "-"});
  EXPECT_EQ(doc.out, out.out);
}

// In a plain terminal, the same half blocks as qx icon of the icon and mask files.
TEST_F(QxToolIconType, HalfBlocksWithoutColour) {
  const std::string icons = w.home + "/.qxtables/";
  program_result by_file = w.qx({"icon", icons + "Paint.icon", "--mask", icons + "Paint-mask.icon"});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  program_result by_type = w.qx({"icon", "--type", "Paint-prog"}, {{"COLORTERM", "truecolor"}});
  EXPECT_EQ(by_type.status, 0) << by_type.err;
  EXPECT_EQ(by_type.out, by_file.out);
  EXPECT_EQ(by_type.out.find('\x1b'), std::string::npos);
  // An icon file's PNG also goes to standard output with "-".
  const std::string png = w.dir / "paint.png";
  ASSERT_EQ(w.qx({"icon", icons + "Paint.icon", "--mask", icons + "Paint-mask.icon", "--png", png}).status,
            0);
  program_result to_out =
      w.qx({"icon", icons + "Paint.icon", "--mask", icons + "Paint-mask.icon", "--png", "-"});
  EXPECT_EQ(to_out.status, 0) << to_out.err;
  EXPECT_EQ(to_out.out, test_support::read_file(png));
  EXPECT_TRUE(test_support::read_png(to_out.out).ok);
  EXPECT_NE(by_type.out.find("\u2580"), std::string::npos);
}

TEST_F(QxToolIconType, ColourOnATerminalThatTakesIt) {
  struct row {
    env_changes env;
    bool colour;
  };
  const row rows[] = {
      {{{"COLORTERM", "truecolor"}, {"-NO_COLOR", ""}}, true},
      {{{"COLORTERM", "24bit"}, {"-NO_COLOR", ""}}, true},
      {{{"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}}, false},
      {{{"-COLORTERM", ""}, {"-NO_COLOR", ""}}, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.colour ? "colour" : "plain");
    std::string out = run_on_terminal(w, {"icon", "--type", "Editor-prog"}, r.env);
    EXPECT_EQ(out.find("38;2;255;255;160") != std::string::npos, r.colour) << out;
    EXPECT_EQ(out.find("48;2;38;76;191") != std::string::npos, r.colour) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, r.colour) << out;
    EXPECT_EQ(split_lines(out).size(), 16u);  // two pixel rows a line
  }
}

TEST(QxToolIconTypeErrors, WhatCannotBeDrawn) {
  world w;
  w.install(w.item("C:\\APPS\\EDIT.EXE", "Editor") + w.item_with_icons("C:\\APPS\\PAINT.EXE", "Paint"),
            "wri=write.exe\n");
  ASSERT_EQ(unlink((w.home + "/.qxtables/Paint-mask.icon").c_str()), 0);
  struct stat st;
  const bool stock_here = stat("/etc/qxtables/icons/default.glyx", &st) == 0;
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const row rows[] = {
      {{"icon", "--type", "wri-file"}, 2, "qx icon: wri-file: the type has no icon\n"},
      {{"icon", "--type", "nope", "--png", "-"}, 2, "qx icon: no type nope in the database\n"},
      {{"icon", "--type", "Paint-prog"},
       2,
       "qx icon: Paint-prog: TYPE_ICON_MASK " + w.home +
           "/.qxtables/Paint-mask.icon: No such file or directory\n"},
      {{"icon", "--type", "Editor-prog", "x.icon"}, 2, "qx icon: --type takes no icon file\n"},
      {{"icon", "--type", "Editor-prog", "--mask", "m.icon"}, 2, "qx icon: --type takes no --mask"},
      {{"icon", "--type"}, 2, "qx icon: --type needs a value\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.err);
    program_result p = w.qx(r.args);
    EXPECT_EQ(p.status, r.status);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.rfind(r.err, 0), 0u) << p.err;
  }
  if (!stock_here) {
    program_result p = w.qx({"icon", "--type", "Editor-prog", "--png", w.dir / "e.png"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err,
              "qx icon: Editor-prog: /etc/qxtables/icons/default.glyx: stock icon, not installed here\n");
    EXPECT_FALSE(test_support::file_exists(w.dir / "e.png"));
  }
}

}  // namespace
