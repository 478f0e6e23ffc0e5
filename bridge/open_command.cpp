// SPDX-License-Identifier: MIT
#include "bridge/open_command.h"

#include <cstring>

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of "$FILE" or "${FILE}" at command[i], or 0.
size_t file_reference(const std::string &command, size_t i) {
  if (command.compare(i, 7, "${FILE}") == 0) return 7;
  if (command.compare(i, 5, "$FILE") == 0 && (i + 5 == command.size() || !is_name_char(command[i + 5])))
    return 5;
  return 0;
}

bool refuse(std::string *error, const std::string &what) {
  *error = what;
  return false;
}

std::string operator_error(char c) {
  if (c == '\n') return "holds an unquoted line feed, which a shell would take as the end of the command";
  return std::string("holds an unquoted '") + c + "', which a shell would take as an operator";
}

}  // namespace

bool split_open_command(const std::string &command, const std::string &file,
                        std::vector<std::string> *words, std::string *error) {
  words->clear();
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;  // also true for a word made only of empty quotes
  const size_t n = command.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i + 1 == n) {
        word += c;  // a backslash at the very end stays, as in sh
      } else if (command[i + 1] != '\n') {
        word += command[++i];
      } else {
        ++i;
        continue;  // a continued line joins the word on both sides
      }
      in_word = true;
    } else if (c == '\'') {
      size_t close = command.find('\'', i + 1);
      if (close == std::string::npos) return refuse(error, "has an unclosed single quote");
      word.append(command, i + 1, close - i - 1);
      i = close;
      in_word = true;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < n && command[j] != '"'; ++j) {
        const char d = command[j];
        if (d == '\\' && j + 1 < n && command[j + 1] != '\0' && std::strchr("$`\"\\\n", command[j + 1])) {
          if (command[j + 1] != '\n') word += command[j + 1];
          ++j;
        } else if (d == '`' || (d == '$' && j + 1 < n && command[j + 1] == '(')) {
          return refuse(error, "holds a command substitution, which qx does not run");
        } else if (size_t len = d == '$' ? file_reference(command, j) : 0) {
          word += file;
          j += len - 1;
        } else {
          word += d;
        }
      }
      if (j >= n) return refuse(error, "has an unclosed double quote");
      i = j;
      in_word = true;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '`' || (c == '$' && i + 1 < n && command[i + 1] == '(')) {
      return refuse(error, "holds a command substitution, which qx does not run");
    } else if (c != '\0' && std::strchr(";&|<>()\n", c)) {
      return refuse(error, operator_error(c));
    } else if (size_t len = c == '$' ? file_reference(command, i) : 0) {
      word += file;
      i += len - 1;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  if (out.empty()) return refuse(error, "has no program to run");
  *words = out;
  return true;
}
