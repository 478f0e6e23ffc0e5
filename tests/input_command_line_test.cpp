// SPDX-License-Identifier: MIT
// The Windows command-line utilities: the worked rules, their result buffers, and
// results longer than the usual buffer sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

namespace {

const char *none = nullptr;

struct command_line_case {
  const char *cmd_line;
  const char *executable;
  const char *filename;
  const char *args;  // none for a null result of has_args
};

TEST(CommandLine, ExecutableFilenameAndArgs) {
  const command_line_case cases[] = {
      {"C:\\WINDOWS\\NOTEPAD.EXE", "notepad.exe", "notepad.exe", none},
      {"C:\\APPS\\EDIT.EXE /p", "edit.exe", "/p", "/p"},
      {"C:\\APPS\\EDIT.EXE C:\\DOCS\\NOTES.TXT", "edit.exe", "notes.txt", "C:\\DOCS\\NOTES.TXT"},
      {"NOTEPAD.EXE README.TXT", "notepad.exe", "readme.txt", "README.TXT"},
      {"WRITE", "write.exe", "write", none},
      {"C:\\BIN\\RUN.BAT", "run.bat", "run.bat", none},
      {"A.B", "a.b.exe", "a.b", none},
      {"C:\\X\\.BAT", ".bat", ".bat", none},
      {"C:\\X\\BAT", "bat.exe", "bat", none},
      {"NOTES.TEXT", "notes.text.exe", "notes.text", none},
      {"C:\\PROGRAM FILES\\X.EXE", "program.exe", "x.exe", "FILES\\X.EXE"},
      // A program path in double quotes is one, as Windows groups it.
      {"\"C:\\PROGRAM FILES\\X.EXE\" ^.DOC", "x.exe", "^.doc", "^.DOC"},
      {"\"C:\\PROGRAM FILES\\X.EXE\"", "x.exe", "x.exe\"", none},
      {"\"C:\\PROGRAM FILES\\WRITE\"  /p", "write.exe", "/p", "/p"},
      {"\"C:\\PROGRAM FILES\\X.EXE\" ", "x.exe", "x.exe\" ", ""},
      {"\"C:\\NO CLOSE\\X.EXE /p", "no.exe", "/p", "CLOSE\\X.EXE /p"},
      {"EDIT.EXE\tA.TXT", "edit.exe\ta.txt", "edit.exe\ta.txt", "A.TXT"},
      {"EDIT.EXE\tA.TXT B", "edit.exe\ta.txt", "b", "B"},
      {"EDIT.EXE \t A.TXT", "edit.exe", "a.txt", "A.TXT"},
      {" X.EXE", ".exe", "x.exe", "X.EXE"},
      {"C:\\APPS\\", ".exe", "apps\\", none},
      {"EDIT.EXE ", "edit.exe", "edit.exe ", ""},
      {"EDIT.EXE  ", "edit.exe", " ", ""},
      {"EDIT.EXE\t", "edit.exe\t.exe", "edit.exe\t", ""},
      {"C:/APPS/EDIT.EXE", "c:/apps/edit.exe", "c:/apps/edit.exe", none},
      {"\\", ".exe", "\\", none},
      {"\xC4PP.EXE \xD6L.TXT", "\xC4pp.exe", "\xD6l.txt", "\xD6L.TXT"},
      {"", "", "", none},
      {nullptr, "", "", none},
  };
  for (const command_line_case &c : cases) {
    SCOPED_TRACE(c.cmd_line ? "\"" + std::string(c.cmd_line) + "\"" : "null");
    std::string before = c.cmd_line ? c.cmd_line : "";
    EXPECT_STREQ(get_executable_name(c.cmd_line), c.executable);
    EXPECT_STREQ(get_filename(c.cmd_line), c.filename);
    const char *args = has_args(c.cmd_line);
    if (c.args == none) {
      EXPECT_EQ(args, nullptr);
    } else {
      ASSERT_NE(args, nullptr);
      // A pointer into the argument itself, not a copy.
      EXPECT_GE(args, c.cmd_line);
      EXPECT_LE(args, c.cmd_line + std::strlen(c.cmd_line));
      EXPECT_STREQ(args, c.args);
    }
    if (c.cmd_line) {
      EXPECT_EQ(before, c.cmd_line);
    }
  }
}

TEST(CommandLine, ExtensionOfAName) {
  const struct {
    const char *name;
    const char *extension;
  } cases[] = {
      {"notepad.exe", ".exe"},
      {"a.txt", ".txt"},
      {"README.TXT", ".TXT"},
      {".txt", ""},
      {"notes.text", ""},
      {"x.c", ""},
      {"readme", ""},
      {"ab.c.d", ".c.d"},
      {"a.b.c", ".b.c"},
      {"x..ab", "..ab"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_STREQ(get_extension(c.name), c.extension);
    // The two decide alike.
    EXPECT_EQ(has_extension(c.name), c.extension[0] != '\0' ? 1 : 0);
  }
}

TEST(CommandLine, PatchSlashDoublesEveryBackslash) {
  const struct {
    const char *text;
    const char *patched;
  } cases[] = {
      {"C:\\APPS\\EDIT.EXE /p", "C:\\\\APPS\\\\EDIT.EXE /p"},
      {"\\\\SERVER\\SHARE\\A.EXE", "\\\\\\\\SERVER\\\\SHARE\\\\A.EXE"},
      {"/usr/bin/x", "/usr/bin/x"},
      {"\\", "\\\\"},
      {"MiXeD", "MiXeD"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    EXPECT_STREQ(patch_slash(c.text), c.patched);
  }
}

// Each call overwrites the result of the same function only.
TEST(CommandLine, ResultBuffersAreSeparate) {
  const char *executable = get_executable_name("C:\\A\\ONE.EXE X.TXT");
  const char *filename = get_filename("C:\\A\\ONE.EXE X.TXT");
  const char *extension = get_extension("X.TXT");
  const char *patched = patch_slash("C:\\A");
  const char *executable_again = get_executable_name("TWO");
  EXPECT_EQ(executable_again, executable);  // the same buffer, overwritten
  EXPECT_STREQ(executable, "two.exe");
  EXPECT_STREQ(filename, "x.txt");
  EXPECT_STREQ(extension, ".TXT");
  EXPECT_STREQ(patched, "C:\\\\A");
  EXPECT_STREQ(get_filename("B.DOC"), "b.doc");
  EXPECT_STREQ(get_extension("b.doc"), ".doc");
  EXPECT_STREQ(patch_slash("\\x"), "\\\\x");
  EXPECT_STREQ(executable, "two.exe");
  // A caller may lower-case a result in place.
  char *lowered = patch_slash("A\\B");
  for (char *c = lowered; *c; ++c) *c = ascii_lower(*c);
  EXPECT_STREQ(lowered, "a\\\\b");
}

// Null and empty give the empty text at the very first call (a fresh process, where no
// buffer exists yet) as well as after calls with other texts.
TEST(CommandLine, NullAndEmptyFromTheFirstCallOn) {
  for (const char *first : {static_cast<const char *>(nullptr), ""}) {
    SCOPED_TRACE(first ? "empty first" : "null first");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          int failures = 0;
          auto check = [&](const char *what, const char *text) {
            std::string arg = first ? "empty" : "null";
            auto expect_empty = [&](const char *name, const char *result) {
              if (result == nullptr || result[0] != '\0') {
                std::fprintf(stderr, "%s: %s(%s) is not empty\n", what, name, arg.c_str());
                ++failures;
              }
            };
            expect_empty("get_executable_name", get_executable_name(text));
            expect_empty("get_filename", get_filename(text));
            expect_empty("get_extension", get_extension(text));
            expect_empty("patch_slash", patch_slash(text));
            if (has_extension(text) != 0 || has_args(text) != nullptr) {
              std::fprintf(stderr, "%s: has_extension or has_args(%s)\n", what, arg.c_str());
              ++failures;
            }
          };
          check("first call", first);
          get_executable_name("C:\\A\\B.EXE C:\\D.TXT");
          get_filename("C:\\A\\B.EXE C:\\D.TXT");
          get_extension("D.TXT");
          patch_slash("C:\\A");
          check("after other texts", first);
          check("after other texts", first ? nullptr : "");
          std::exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Results longer than the usual buffer sizes (63, 63, 255 characters) come back whole,
// and shorter ones after them are right too.
TEST(CommandLine, LongResultsComeBackWhole) {
  const std::string name60(60, 'N'), name60_lower(60, 'n');
  struct {
    const char *label;
    std::string cmd_line, executable, filename;
  } cases[] = {
      {"63 characters with .exe", "C:\\" + std::string(59, 'N'), std::string(59, 'n') + ".exe",
       std::string(59, 'n')},
      {"64 characters with .exe", "C:\\" + name60 + " ARG", name60_lower + ".exe", "arg"},
      {"long program name with extension", "C:\\" + std::string(300, 'P') + ".EXE",
       std::string(300, 'p') + ".exe", std::string(300, 'p') + ".exe"},
      {"long last word", "EDIT.EXE C:\\DOCS\\" + std::string(200, 'W') + ".TXT", "edit.exe",
       std::string(200, 'w') + ".txt"},
      {"very long command line", std::string(5000, 'Z') + " " + std::string(5000, 'Y'),
       std::string(5000, 'z') + ".exe", std::string(5000, 'y')},
      {"short after long", "C:\\S.EXE T", "s.exe", "t"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(std::string(get_executable_name(c.cmd_line.c_str())), c.executable);
    EXPECT_EQ(std::string(get_filename(c.cmd_line.c_str())), c.filename);
  }
  const std::string slashes(255, '\\');
  EXPECT_EQ(std::string(patch_slash(slashes.c_str())), std::string(510, '\\'));
  const std::string mixed = "C:\\" + std::string(300, 'a') + "\\B";
  EXPECT_EQ(std::string(patch_slash(mixed.c_str())), "C:\\\\" + std::string(300, 'a') + "\\\\B");
  EXPECT_STREQ(patch_slash("x\\y"), "x\\\\y");
}

// When a longer buffer cannot be had, the result is the empty text, never a cut piece;
// the next call works as before.
TEST(CommandLine, GrowthFailureGivesEmptyNotCut) {
  get_executable_name("A");  // the buffers exist
  get_filename("A");
  patch_slash("A");
  // Longer than any result before, so that every buffer has to grow.
  const std::string long_name(1 << 20, 'L');
  input_alloc_fail_at = 1;
  EXPECT_STREQ(get_executable_name(long_name.c_str()), "");
  input_alloc_fail_at = 1;
  EXPECT_STREQ(get_filename(long_name.c_str()), "");
  input_alloc_fail_at = 1;
  EXPECT_STREQ(patch_slash(long_name.c_str()), "");
  input_alloc_fail_at = 0;
  EXPECT_EQ(std::string(get_executable_name(long_name.c_str())), std::string(1 << 20, 'l') + ".exe");
  EXPECT_STREQ(get_filename("C:\\X.EXE"), "x.exe");
}

}  // namespace
