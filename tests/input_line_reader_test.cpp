// SPDX-License-Identifier: MIT
// The line reader's comment, quote and whole-line rules, and trimming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

namespace {

// Every line read_line gives for content, up to its null.
std::vector<std::string> all_lines(const std::string &content) {
  std::vector<std::string> lines;
  // fmemopen refuses a zero size; an empty file is a stream already at its end.
  FILE *stream =
      content.empty() ? std::tmpfile() : fmemopen(const_cast<char *>(content.data()), content.size(), "r");
  if (stream == nullptr) {
    ADD_FAILURE() << "cannot open a stream";
    return lines;
  }
  while (const char *line = read_line(stream)) lines.emplace_back(line);
  std::fclose(stream);
  return lines;
}

struct line_case {
  const char *label;
  std::string content;
  std::vector<std::string> lines;
};

TEST(ReadLine, CommentQuoteAndWholeLineRules) {
  const std::string a255(255, 'a');
  const line_case cases[] = {
      {"empty file", "", {}},
      {"line feed only", "\n", {"\n"}},
      {"every line a comment", "/* one\n/*two\n/*\n", {}},
      {"comment marker after a blank", " /* x\n", {" /* x\n"}},
      {"comment marker later in the line", "x/*y\n", {"x/*y\n"}},
      {"no closing comment marker", "/* start\nmiddle */\nend\n", {"middle */\n", "end\n"}},
      {"xpm row", "\"ab\",\n", {"ab"}},
      {"two quotes", "\"\"\n", {""}},
      {"lone quote", "\"\n", {"\n"}},
      {"quote without closing quote", "\"abc\n", {"abc\n"}},
      {"text after the closing quote dropped", "\"a\"b\"c\n", {"a"}},
      {"quote not in the first column", "a\"b\"\n", {"a\"b\"\n"}},
      {"comment test before quote test", "/*\"x\"\n\"/*y\"\n", {"/*y"}},
      {"carriage return kept", "a\r\n", {"a\r\n"}},
      {"last line without line feed", "a\nlast", {"a\n", "last"}},
      {"300 characters in one line", std::string(300, 'x') + "\n", {std::string(300, 'x') + "\n"}},
      {"255 characters and line feed", a255 + "\n", {a255 + "\n"}},
      {"254 characters and line feed", std::string(254, 'b') + "\n", {std::string(254, 'b') + "\n"}},
      {"100000 characters then a short line",
       std::string(100000, 'y') + "\nz\n",
       {std::string(100000, 'y') + "\n", "z\n"}},
      // What stands after character 255 is part of the line, not a line of its own.
      {"comment marker after character 255", a255 + "/*tail\nnext\n", {a255 + "/*tail\n", "next\n"}},
      {"quote after character 255", a255 + "\"q\"x\n", {a255 + "\"q\"x\n"}},
      {"long quoted line", "\"" + std::string(600, 'q') + "\",\n", {std::string(600, 'q')}},
      {"long comment line", "/*" + std::string(600, 'c') + "\nnext\n", {"next\n"}},
      {"long last line without line feed", "a\n" + std::string(700, 'l'), {"a\n", std::string(700, 'l')}},
      // A NUL byte ends the text handed back, but not the line.
      {"NUL inside a line", std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
      // The unclosed quote of the second line must not find the quote the first line
      // left further on in the buffer.
      {"stale quote beyond the terminator", "012345\"789\n\"ab\n", {"012345\"789\n", "ab\n"}},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(all_lines(c.content), c.lines);
  }
}

TEST(ReadLine, NullStreamGivesNull) { EXPECT_EQ(read_line(nullptr), nullptr); }

// A failed buffer allocation reads as the end of the input; a later call tries again.
// Runs in a fresh process, where the buffer does not exist yet.
TEST(ReadLine, BufferAllocationFailureIsEndOfInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char content[] = "one\n";
        FILE *stream = fmemopen(content, std::strlen(content), "r");
        input_alloc_fail_at = 1;
        bool first_null = read_line(stream) == nullptr;
        const char *line = read_line(stream);
        bool second_ok = line != nullptr && std::strcmp(line, "one\n") == 0;
        std::fclose(stream);
        std::fprintf(stderr, "first_null=%d second_ok=%d\n", first_null, second_ok);
        std::exit(first_null && second_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A line too long for memory is passed over whole: null, and the next call starts at
// the following line, never at the rest of the long one. In a fresh process, so that
// the buffer's first growth is the failing allocation.
TEST(ReadLine, GrowthFailureLosesTheLineNotItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string content = std::string(600, 'a') + "[AddItem(x)]\nnext\n";
        FILE *stream = fmemopen(content.data(), content.size(), "r");
        input_alloc_fail_at = 2;  // the first allocation is the buffer itself
        bool first_null = read_line(stream) == nullptr;
        const char *line = read_line(stream);
        bool second_ok = line != nullptr && std::strcmp(line, "next\n") == 0;
        std::fclose(stream);
        std::fprintf(stderr, "first_null=%d second_ok=%d\n", first_null, second_ok);
        std::exit(first_null && second_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct trim_case {
  const char *label;
  const char *text;
  const char *result;  // null for a null result
};

TEST(RemoveWhitespace, TrimsExactlyBlankTabCrLf) {
  const trim_case cases[] = {
      {"null", nullptr, nullptr},
      {"empty", "", nullptr},
      {"trimming characters only", " \t\r\n \n", nullptr},
      {"both ends", "  a b \r\n", "a b"},
      {"form feed kept", "a\f", "a\f"},
      {"vertical tab kept", "\va\v", "\va\v"},
      {"inner run kept", " a\t\r\nb ", "a\t\r\nb"},
      {"one character", "x", "x"},
      {"one character among blanks", " \tx\t ", "x"},
  };
  for (const trim_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string before = c.text ? c.text : "";
    char *result = removewhitespace(c.text);
    if (c.result == nullptr) {
      EXPECT_EQ(result, nullptr);
    } else {
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, c.result);
    }
    if (c.text) {
      EXPECT_EQ(before, c.text);
    }
    std::free(result);
  }
}

}  // namespace
