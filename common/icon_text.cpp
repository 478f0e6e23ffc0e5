// SPDX-License-Identifier: MIT
// The icon text writer and reader.
#include "common/icon_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regular_file.h"

namespace {

// Far more than a row of icon_max_side pixels takes.
const size_t max_line = 64 * 1024;

// One line without its line feed: 1 for a line, 0 at the end, -1 for an overlong line,
// -2 for a read error (errno tells).
// NUL bytes are kept, so that the caller can refuse them instead of cutting the line.
int read_text_line(FILE *f, std::string *line) {
  line->clear();
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c == '\n') return 1;
    line->push_back(static_cast<char>(c));
    // The check follows the append, so a line of exactly 65536 bytes still passes and the next
    // byte makes it overlong. The rest of that line stays unread, so a caller has to stop at -1.
    if (line->size() > max_line) return -1;
  }
  if (std::ferror(f)) return -2;
  // A last line without a line feed still counts as a line; only end of file with nothing gathered
  // is the end.
  return line->empty() ? 0 : 1;
}

// The carriage return counts as a blank, so files with CRLF line ends parse the same way.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool only_blanks(const char *p) {
  while (is_blank(*p)) ++p;
  return *p == '\0';
}

// Skips the literal text at *p; false when it is not there.
bool take(const char **p, const char *text) {
  size_t n = std::strlen(text);
  if (std::strncmp(*p, text, n) != 0) return false;
  *p += n;
  return true;
}

// A decimal int with an optional minus sign, refused when out of range.
bool take_int(const char **p, int *value) {
  const char *s = *p;
  // strtol by itself would skip leading blanks and take a plus sign, so the first characters are
  // checked by hand.
  if (!(s[0] >= '0' && s[0] <= '9') && !(s[0] == '-' && s[1] >= '0' && s[1] <= '9')) return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // Where long is wider than int, a value can fit strtol and still not fit the result, hence both
  // tests.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  *p = end;
  return true;
}

// Returns false so that a parser can set the message and give up in one statement.
bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

// Expects the fields in the exact order and spacing that write_icon_header prints. Syntax is
// checked over the whole line before the values are judged. The width must be in range before
// parse_row uses it to count words and pixels.
bool parse_header(const std::string &line, icon_image *img, std::string *error) {
  const char *p = line.c_str();
  int version = 0, depth = 0, bits = 0;
  if (!take(&p, "/* Format_version=")) return fail(error, "line 1: not an icon header");
  if (!take_int(&p, &version)) return fail(error, "line 1: bad Format_version");
  if (!take(&p, ", Width=") || !take_int(&p, &img->width)) return fail(error, "line 1: bad Width");
  if (!take(&p, ", Height=") || !take_int(&p, &img->height)) return fail(error, "line 1: bad Height");
  if (!take(&p, ", Depth=") || !take_int(&p, &depth)) return fail(error, "line 1: bad Depth");
  if (!take(&p, ", Valid_bits_per_item=") || !take_int(&p, &bits))
    return fail(error, "line 1: bad Valid_bits_per_item");
  if (!only_blanks(p)) return fail(error, "line 1: unexpected text after the header");
  if (version != 1) return fail(error, "line 1: Format_version " + std::to_string(version) + " is not 1");
  if (depth != 1) return fail(error, "line 1: Depth " + std::to_string(depth) + " is not 1");
  if (bits != 16) return fail(error, "line 1: Valid_bits_per_item " + std::to_string(bits) + " is not 16");
  if (img->width < 1 || img->width > icon_max_side)
    return fail(error, "line 1: Width " + std::to_string(img->width) + " is not between 1 and " +
                           std::to_string(icon_max_side));
  return true;
}

// A row line: "0xHHHH" words separated by commas, with a comma after the last allowed.
bool parse_row(const std::string &line, int number, icon_image *img, std::string *error) {
  const std::string where = "line " + std::to_string(number) + ": ";
  std::vector<unsigned> words;
  const char *p = line.c_str();
  while (is_blank(*p)) ++p;
  while (*p) {
    const char *start = p;
    if (!(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')))
      return fail(
          error, where + "word " + std::to_string(words.size() + 1) + " is not a hexadecimal word 0xHHHH");
    p += 2;
    unsigned value = 0;
    int digits = 0;
    // strchr also finds the terminating NUL of its string, so *p is tested first to keep the loop
    // inside the line.
    for (; *p && std::strchr("0123456789abcdefABCDEF", *p); ++p, ++digits) {
      if (digits == 4)
        return fail(error, where + "word " + std::to_string(words.size() + 1) + " has more than 16 bits");
      // Setting bit 0x20 turns an upper case letter into lower case: 'B' becomes 'b', and 'b' -
      // 'a' + 10 is 11.
      value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    }
    if (digits == 0 || !(*p == '\0' || *p == ',' || is_blank(*p)))
      return fail(error, where + "word " + std::to_string(words.size() + 1) + " (" +
                             std::string(start, std::strcspn(start, ", \t\r")) +
                             ") is not a hexadecimal word 0xHHHH");
    words.push_back(value);
    while (is_blank(*p)) ++p;
    // One comma is consumed for each word. After a trailing comma the loop simply ends, while a
    // second comma is refused as a bad word.
    if (*p == ',') {
      ++p;
      while (is_blank(*p)) ++p;
    } else if (*p) {
      return fail(error, where + "a comma must follow word " + std::to_string(words.size()));
    }
  }
  const int count = static_cast<int>(words.size());
  if (count < icon_row_words(img->width) || count > icon_row_words_max(img->width)) {
    std::string need = std::to_string(icon_row_words(img->width));
    if (icon_row_words_max(img->width) != icon_row_words(img->width))
      need += " or " + std::to_string(icon_row_words_max(img->width));
    return fail(error, where + std::to_string(count) + (count == 1 ? " word" : " words") + ", but width " +
                           std::to_string(img->width) + " takes " + need);
  }
  if (img->rows >= icon_max_side)
    return fail(error, where + "more than " + std::to_string(icon_max_side) + " rows");
  // The leftmost pixel is the highest bit: x = 17 reads bit 14 of word 1. Pixels beyond the last
  // word given count as 0, as with width 17 and a single word.
  for (int x = 0; x < img->width; ++x) {
    int w = x / 16;
    img->ink.push_back(w < count && (words[static_cast<size_t>(w)] >> (15 - x % 16)) & 1u);
  }
  ++img->rows;
  return true;
}

// Turns the result of read_text_line into a message. A NUL has to be refused here because the
// parsers work on c_str() and would silently ignore everything after it.
bool usable_line(int got, const std::string &line, int number, std::string *error) {
  if (got == -2)
    return fail(error, std::string("line ") + std::to_string(number) + ": " + std::strerror(errno));
  if (got < 0) return fail(error, "line " + std::to_string(number) + " is too long");
  if (line.find('\0') != std::string::npos)
    return fail(error, "line " + std::to_string(number) + " holds a NUL byte");
  return true;
}

}  // namespace

// The fewest words a row may have. Up to three pixels past a multiple of 16 need no word of their
// own: 17 gives (4 + 3) / 4 = 1, 20 gives (5 + 3) / 4 = 2.
int icon_row_words(int width) {
  int words = (width / 4 + 3) / 4;
  return words < 1 ? 1 : words;
}

// The words that cover every pixel: 17 gives 1 + 1 = 2, where icon_row_words gives 1. parse_row
// accepts either count.
int icon_row_words_max(int width) {
  // Rounded up without overflow: width + 15 could pass INT_MAX.
  int words = width / 16 + (width % 16 > 0);
  return words < 1 ? 1 : words;
}

void write_icon_header(FILE *out, int width, int height) {
  std::fprintf(out, "/* Format_version=%d, Width=%d, Height=%d, Depth=%d, Valid_bits_per_item=%d\n*/\n", 1,
               width, height, 1, 16);
}

void write_icon_row(FILE *out, const uint16_t *words, size_t count) {
  static const char hex[] = "0123456789ABCDEF";
  std::fputc('\t', out);
  for (size_t w = 0; w < count; ++w) {
    std::fputs(w == 0 ? "0x" : ", 0x", out);
    // Four digits from the highest down, zeros included, so 0xA3F is written as 0x0A3F.
    for (int shift = 12; shift >= 0; shift -= 4) std::fputc(hex[(words[w] >> shift) & 0xFu], out);
  }
  std::fputs(",\n", out);
}

// Rows are appended to img and nothing is reset, so img must come in without rows. After a failure
// it may hold the header values and the rows read so far.
bool load_icon(const char *path, icon_image *img, std::string *error) {
  FILE *f = open_regular_file(path);
  if (!f) {
    struct stat st;
    // errno is read before stat can change it. EINVAL is taken to mean a file that is not regular,
    // and stat then tells a directory from the rest.
    if (errno != EINVAL) return fail(error, std::strerror(errno));
    return fail(
        error, stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  std::string line;
  bool ok = true;
  int number = 0;
  int got = read_text_line(f, &line);
  ++number;
  if (got == -2) ok = fail(error, std::strerror(errno));
  if (ok && got == 0) ok = fail(error, "empty file, no icon header");
  if (ok) ok = usable_line(got, line, number, error);
  if (ok) ok = parse_header(line, img, error);
  if (ok) {
    got = read_text_line(f, &line);
    ++number;
    // At the end of the file the line is empty and falls through to the message about the missing
    // closing mark.
    if (got != 0) ok = usable_line(got, line, number, error);
    const char *p = line.c_str();
    while (is_blank(*p)) ++p;
    if (ok && (got == 0 || !take(&p, "*/") || !only_blanks(p)))
      ok = fail(error, "line 2: expected \"*/\" closing the header");
  }
  // Blank lines are skipped but still counted, so messages give the line's number in the file.
  // Negative results enter the loop too, where usable_line reports them and ends it.
  while (ok && (got = read_text_line(f, &line)) != 0) {
    ++number;
    ok = usable_line(got, line, number, error);
    if (ok && !only_blanks(line.c_str())) ok = parse_row(line, number, img, error);
  }
  std::fclose(f);
  return ok;
}
