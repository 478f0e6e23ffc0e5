// SPDX-License-Identifier: MIT
// The splitting of an open command for qx open, compared row by row with what /bin/sh
// makes of the same command with FILE set: quotes, backslashes, comments, and $FILE as
// one argument; and the commands it refuses because a shell would run more than one
// program, redirect or substitute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/open_command.h"
#include "tests/support/programs.h"

namespace {

using test_support::program_result;
using test_support::run_program;

// The words /bin/sh gives command with FILE=file, printed by a function named run.
std::vector<std::string> shell_words(const std::string &command, const std::string &file) {
  program_result r = run_program(
      {"/bin/sh", "-c", "run() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }; FILE=$0; " + command,
       file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> words;
  for (size_t start = 0, nul; (nul = r.out.find('\0', start)) != std::string::npos; start = nul + 1)
    words.push_back(r.out.substr(start, nul - start));
  return words;
}

TEST(SplitOpenCommand, SplitsAsTheShellDoes) {
  const char *const file = "/docs/a.doc";
  const char *const rows[] = {
      "run -s $FILE",
      "run  -s\t\t$FILE  ",
      "run c:\\\\apps\\\\edit.exe $FILE",
      "run \\$FILE \\$\\(x\\) \\`y\\` \\; \\& \\| \\< \\> \\( \\) \\# \\\\",
      "run 'single $FILE \\ \" ; `x`' \"double $FILE \\$ \\\" \\\\ \\x \\a ' ;\"",
      "run ''  \"\" x''y\"\"z",
      "run $FILE.bak pre$FILE \"${FILE}\" ${FILE}x",
      "run a# b #comment $FILE ; rm x",
      "run a\\\nb \"c\\\nd\"",
      "run tail\\",
      // Windows paths in double quotes, as nemvowintegrate stores them.
      "run -s \"c:\\\\program files\\\\word\\\\winword.exe\" $FILE",
      "run -s \"c:\\\\my apps\\\\x.exe\" /p \"$FILE\" \\\"odd",
      "run -s \"c:\\\\\\$(touch x) \\`id\\`;|&<>()*?[]#'\" $FILE",
  };
  for (const char *command : rows) {
    SCOPED_TRACE(command);
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(split_open_command(command, file, &words, &error)) << error;
    std::vector<std::string> expected = shell_words(command, file);
    expected.insert(expected.begin(), "run");
    EXPECT_EQ(words, expected);
  }
}

// Where qx open stays literal and a shell would expand: other variables, "~", globs.
TEST(SplitOpenCommand, OnlyFileIsExpanded) {
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(
      split_open_command("run $HOME $FILEX $ $1 ~ ~/x *.doc a?b [ab] \"$HOME\"", "f", &words, &error));
  EXPECT_EQ(words, (std::vector<std::string>{"run", "$HOME", "$FILEX", "$", "$1", "~", "~/x", "*.doc",
                                             "a?b", "[ab]", "$HOME"}));
}

TEST(SplitOpenCommand, FileIsOneWordWhateverItHolds) {
  const std::string file = "a b\t'\"$(touch x)`y`;|&<>\\\n*?[*] -rf";
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(split_open_command("run $FILE \"$FILE\" x${FILE}y", file, &words, &error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"run", file, file, "x" + file + "y"}));
}

TEST(SplitOpenCommand, RefusesWhatAShellWouldRunOtherwise) {
  struct row {
    const char *command, *error;
  };
  const row rows[] = {
      {"run $FILE; rm x", "holds an unquoted ';'"},
      {"run $FILE & x", "holds an unquoted '&'"},
      {"run $FILE | x", "holds an unquoted '|'"},
      {"run <x", "holds an unquoted '<'"},
      {"run >x", "holds an unquoted '>'"},
      {"(run)", "holds an unquoted '('"},
      {"run x)", "holds an unquoted ')'"},
      {"run $FILE\nrm x", "holds an unquoted line feed"},
      {"run $(rm x)", "holds a command substitution"},
      {"run `rm x`", "holds a command substitution"},
      {"run \"$(rm x)\"", "holds a command substitution"},
      {"run \"`rm x`\"", "holds a command substitution"},
      {"run 'x", "has an unclosed single quote"},
      {"run \"x", "has an unclosed double quote"},
      {"run \"x\\\"", "has an unclosed double quote"},
      {"", "has no program to run"},
      {" \t ", "has no program to run"},
      {"#run", "has no program to run"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.command);
    std::vector<std::string> words{"left over"};
    std::string error;
    EXPECT_FALSE(split_open_command(r.command, "f", &words, &error));
    EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
    EXPECT_TRUE(words.empty());
  }
}

}  // namespace
