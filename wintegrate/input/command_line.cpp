// SPDX-License-Identifier: MIT
// Taking Windows command lines apart, by fixed rules with no knowledge of drives or the
// file system; a program path in double quotes is the one quoting they know.
#include <cstring>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

namespace {

// A result buffer of one function: allocated at its first call at the usual size, grown
// when a result would not fit (a result is never cut short), never shrunk or freed.
struct result_buffer {
  char *text;
  std::size_t size;
  std::size_t initial_size;
};

result_buffer executable = {nullptr, 0, 64};
result_buffer filename = {nullptr, 0, 64};
result_buffer extension = {nullptr, 0, 5};
result_buffer patched_str = {nullptr, 0, 256};

// The text given back when a buffer cannot be had at all; writable, as callers may
// lower-case a result in place.
char no_memory_result[1] = "";

// Room for length characters and the terminator in buffer. Null when it cannot be had;
// the buffer then stays as it was.
char *reserve(result_buffer *buffer, std::size_t length) {
  std::size_t needed = length + 1;
  if (buffer->text != nullptr && buffer->size >= needed) return buffer->text;
  std::size_t size = buffer->size == 0 ? buffer->initial_size : buffer->size;
  while (size < needed) size *= 2;
  char *text = static_cast<char *>(input_realloc(buffer->text, size));
  if (text == nullptr) return nullptr;
  buffer->text = text;
  buffer->size = size;
  return text;
}

// The buffer holding the empty text (allocating it at first use).
char *empty_result(result_buffer *buffer) {
  char *text = reserve(buffer, 0);
  if (text == nullptr) return no_memory_result;
  text[0] = '\0';
  return text;
}

void copy_lower(char *to, const char *from, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) to[i] = ascii_lower(from[i]);
  to[length] = '\0';
}

bool has_dot_and_three(const char *text, std::size_t length) {
  return length > 4 && text[length - 4] == '.';
}

// The closing quote of a program path that cmd_line opens with a double quote
// ("C:\PROGRAM FILES\X.EXE" args), as Windows groups it; null for any other line.
const char *quoted_program_end(const char *cmd_line) {
  return cmd_line[0] == '"' ? std::strchr(cmd_line + 1, '"') : nullptr;
}

}  // namespace

char *get_executable_name(const char *cmd_line) {
  char *result = empty_result(&executable);
  if (cmd_line == nullptr || cmd_line[0] == '\0') return result;
  const char *begin = cmd_line;
  const char *end = quoted_program_end(cmd_line);
  if (end != nullptr) begin = cmd_line + 1;
  if (end == nullptr) end = std::strchr(cmd_line, ' ');
  if (end == nullptr) end = cmd_line + std::strlen(cmd_line);
  const char *start = end;
  while (start > begin && start[-1] != '\\') --start;
  std::size_t length = static_cast<std::size_t>(end - start);
  bool keep = length > 3 && start[length - 4] == '.';
  result = reserve(&executable, length + (keep ? 0 : 4));
  if (result == nullptr) return empty_result(&executable);
  copy_lower(result, start, length);
  if (!keep) std::memcpy(result + length, ".exe", 5);
  return result;
}

char *get_filename(const char *cmd_line) {
  char *result = empty_result(&filename);
  if (cmd_line == nullptr || cmd_line[0] == '\0') return result;
  const char *end = cmd_line + std::strlen(cmd_line);
  const char *start = end - 1;
  while (start > cmd_line && start[-1] != '\\' && start[-1] != ' ') --start;
  std::size_t length = static_cast<std::size_t>(end - start);
  result = reserve(&filename, length);
  if (result == nullptr) return empty_result(&filename);
  copy_lower(result, start, length);
  return result;
}

char *get_extension(const char *name) {
  char *result = empty_result(&extension);
  if (name == nullptr || result == no_memory_result) return result;
  std::size_t length = std::strlen(name);
  if (has_dot_and_three(name, length)) std::memcpy(result, name + length - 4, 5);
  return result;
}

int has_extension(const char *name) {
  return name != nullptr && has_dot_and_three(name, std::strlen(name)) ? 1 : 0;
}

const char *has_args(const char *cmd_line) {
  if (cmd_line == nullptr || cmd_line[0] == '\0') return nullptr;
  if (const char *close = quoted_program_end(cmd_line)) {
    const char *at = close + 1;
    if (*at == '\0') return nullptr;
    while (*at == ' ' || *at == '\t') ++at;
    return at;
  }
  const char *at = std::strchr(cmd_line, ' ');
  if (at == nullptr) at = std::strchr(cmd_line, '\t');
  if (at == nullptr) return nullptr;
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

char *patch_slash(const char *text) {
  char *result = empty_result(&patched_str);
  if (text == nullptr || text[0] == '\0') return result;
  std::size_t length = 0;
  for (const char *c = text; *c != '\0'; ++c) length += *c == '\\' ? 2 : 1;
  result = reserve(&patched_str, length);
  if (result == nullptr) return empty_result(&patched_str);
  char *out = result;
  for (const char *c = text; *c != '\0'; ++c) {
    *out++ = *c;
    if (*c == '\\') *out++ = '\\';
  }
  *out = '\0';
  return result;
}
