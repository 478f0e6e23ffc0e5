// The one line reader behind every text input, and the trimming helper.
#include <cstdlib>
#include <cstring>

#include "wintegrate/input/input.h"
#include "wintegrate/input/input_internal.h"

long input_alloc_fail_at = 0;

namespace {

// One line buffer for the whole process: the readers never interleave, so reading
// allocates nothing per line.
const int line_buff_size = 256;
char *line_buff = nullptr;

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

// The next line of stream, comment lines passed over and a quoted line cut to the text
// between its quotes. A line longer than 255 characters comes in pieces, each treated as
// a line of its own. Null at the end of the input, on a read error, for a null stream,
// or when the buffer cannot be allocated (callers take it as the end of the input).
char *read_line(FILE *stream) {
  if (stream == nullptr) return nullptr;
  if (line_buff == nullptr) {
    line_buff = static_cast<char *>(input_alloc(line_buff_size));
    if (line_buff == nullptr) return nullptr;
  }
  for (;;) {
    if (std::fgets(line_buff, line_buff_size, stream) == nullptr) return nullptr;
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

// A heap copy of text without its leading and trailing blanks, tabs, CRs and LFs; null
// for a text that holds nothing else, and also when the copy cannot be allocated.
char *removewhitespace(const char *text) {
  if (text == nullptr) return nullptr;
  char *copy;
  trimmed_copy(text, text + std::strlen(text), &copy);
  return copy;
}
