// The one line reader behind every text input, and the trimming helper.
#include <cstdlib>
#include <cstring>

#include "wintegrate/input/input.h"

namespace {

// One line buffer for the whole process: the readers never interleave, so reading
// allocates nothing per line.
const int line_buff_size = 256;
char *line_buff = nullptr;

bool is_trimming(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The next line of stream, comment lines passed over and a quoted line cut to the text
// between its quotes. A line longer than 255 characters comes in pieces, each treated as
// a line of its own. Null at the end of the input, on a read error, for a null stream,
// or when the buffer cannot be allocated (callers take it as the end of the input).
char *read_line(FILE *stream) {
  if (stream == nullptr) return nullptr;
  if (line_buff == nullptr) {
    line_buff = static_cast<char *>(std::malloc(line_buff_size));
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
// for a text that holds nothing else (or when the copy cannot be allocated).
char *removewhitespace(const char *text) {
  if (text == nullptr) return nullptr;
  const char *start = text;
  while (*start != '\0' && is_trimming(*start)) ++start;
  if (*start == '\0') return nullptr;
  const char *end = start + std::strlen(start);  // one past the last character
  while (end - 1 > start && is_trimming(end[-1])) --end;
  size_t length = static_cast<size_t>(end - start);
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, start, length);
  copy[length] = '\0';
  return copy;
}
