// SPDX-License-Identifier: MIT
// The one line reader behind every text input, and the trimming helper.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

long input_alloc_fail_at = 0;

namespace {

// One line buffer for the whole process: the readers never interleave, so reading
// allocates nothing per line once the buffer has the size of the longest line.
const std::size_t line_buff_initial_size = 256;
char *line_buff = nullptr;
std::size_t line_buff_size = 0;

bool is_trimming(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool injected_failure() { return input_alloc_fail_at > 0 && --input_alloc_fail_at == 0; }

}  // namespace

void *input_alloc(std::size_t size) { return injected_failure() ? nullptr : std::malloc(size); }

void *input_realloc(void *block, std::size_t size) {
  return injected_failure() ? nullptr : std::realloc(block, size);
}

bool trimmed_copy(const char *begin, const char *end, char **copy) {
  *copy = nullptr;
  while (begin < end && is_trimming(*begin)) ++begin;
  if (begin == end) return true;
  // begin holds a kept character, so this stops at it at the latest.
  while (is_trimming(end[-1])) --end;
  std::size_t length = static_cast<std::size_t>(end - begin);
  char *text = static_cast<char *>(input_alloc(length + 1));
  if (text == nullptr) return false;
  std::memcpy(text, begin, length);
  text[length] = '\0';
  *copy = text;
  return true;
}

namespace {

// Room for one more character and the terminator after length characters.
bool room_for_one_more(std::size_t length) {
  if (length + 2 <= line_buff_size) return true;
  std::size_t size = line_buff_size == 0 ? line_buff_initial_size : line_buff_size * 2;
  char *grown = static_cast<char *>(input_realloc(line_buff, size));
  if (grown == nullptr) return false;
  line_buff = grown;
  line_buff_size = size;
  return true;
}

// A line is one record or none, so it is read whole: a piece of it must never pass for
// a line of its own. fgets does the reading, a chunk at a time; the chunk is filled with
// line feeds first, so that the last NUL in it is the terminator fgets wrote even when
// the line itself holds NUL bytes. A chunk is bounded so that a buffer grown for one
// long line costs nothing extra for the short lines after it.
// False at the end of the input, on a read error (also in the middle of a line), and
// when the buffer cannot grow.
bool read_whole_line(FILE *stream) {
  const std::size_t max_chunk = 4096;
  std::size_t length = 0;
  for (;;) {
    if (!room_for_one_more(length)) {
      // The rest of the line is passed over, so a later call starts at a line's start.
      int c;
      while ((c = getc_unlocked(stream)) != EOF && c != '\n') {
      }
      return false;
    }
    char *chunk = line_buff + length;
    std::size_t chunk_size = std::min(line_buff_size - length, max_chunk);
    std::memset(chunk, '\n', chunk_size);
    if (std::fgets(chunk, static_cast<int>(chunk_size), stream) == nullptr) {
      if (length == 0 || std::ferror(stream)) return false;
      line_buff[length] = '\0';  // the last line, without a line feed
      return true;
    }
    char *terminator = static_cast<char *>(memrchr(chunk, '\0', chunk_size));
    length = static_cast<std::size_t>(terminator - line_buff);
    if (terminator[-1] == '\n') return true;
    // Stopped short of the chunk's end without a line feed: end of input or an error.
    if (terminator + 1 < chunk + chunk_size) return !std::ferror(stream);
  }
}

}  // namespace

char *read_line(FILE *stream) {
  if (stream == nullptr) return nullptr;
  if (line_buff == nullptr && !room_for_one_more(0)) return nullptr;
  for (;;) {
    if (!read_whole_line(stream)) return nullptr;
    // Only the first column opens a comment; there is no closing marker to look for.
    if (line_buff[0] == '/' && line_buff[1] == '*') continue;
    if (line_buff[0] == '"') {
      char *text = line_buff + 1;
      // strchr stops at the terminator, so an unclosed quote never reads past the text.
      char *closing = std::strchr(text, '"');
      if (closing != nullptr) *closing = '\0';
      return text;
    }
    return line_buff;
  }
}

char *removewhitespace(const char *text) {
  if (text == nullptr) return nullptr;
  char *copy;
  trimmed_copy(text, text + std::strlen(text), &copy);
  return copy;
}
