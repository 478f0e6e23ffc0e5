// SPDX-License-Identifier: MIT
// Reading back what `qx dump` prints: one line per attribute, five tab-separated fields,
// the last three escaped.
#ifndef TESTS_SUPPORT_QX_DUMP_H
#define TESTS_SUPPORT_QX_DUMP_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// One line of `qx dump`, its fields unescaped.
struct dump_row {
  std::string ns, id, attribute, type, value;
};

inline std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The rows of a dump's output; a line without five fields fails the test.
inline std::vector<dump_row> parse_dump(const std::string &out) {
  std::vector<dump_row> rows;
  for (const std::string &line : split_lines(out)) {
    std::vector<std::string> f;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    f.push_back(line.substr(start));
    if (f.size() != 5) {
      ADD_FAILURE() << "bad dump line: " << line;
      continue;
    }
    rows.push_back({f[0], f[1], unescape(f[2]), unescape(f[3]), unescape(f[4])});
  }
  return rows;
}

}  // namespace test_support

#endif
