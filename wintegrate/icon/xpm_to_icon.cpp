// XPM to icon text conversion.
//
// Accepts the narrow XPM subset the layer writes: C-source layout, at most two colours,
// rows whose line length equals the width. Every pixel character is one pixel; "0" and
// "X" are bit 0, anything else bit 1. The colour definitions are never read.
#include "wintegrate/icon/icon.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wintegrate/input/input.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The four numbers of the values line, read as "%d %d %d %d" would, except that a
// number outside the range of int is refused instead of wrapping silently.
bool parse_values_line(const char *line, int values[4]) {
  const char *p = line;
  for (int k = 0; k < 4; ++k) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    values[k] = static_cast<int>(v);
    p = end;
  }
  return true;
}

// One row line: max(1, ceil(digits / 4)) words, where digit i encodes characters
// 4i..4i+3 and the row computes width / 4 digits; digits past those are "F", as for a
// pixel text that is not there. A width of 32 to 35 gives exactly two words.
void write_row(FILE *icon, const char *row, int width) {
  int digits = width / 4;
  int words = (digits + 3) / 4;
  if (words < 1) words = 1;
  std::fputc('\t', icon);
  for (int w = 0; w < words; ++w) {
    std::fputs(w == 0 ? "0x" : ", 0x", icon);
    for (int d = 0; d < 4; ++d) {
      int i = w * 4 + d;
      char digit = 'F';
      if (i < digits) {
        char pixels[5] = {row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3], '\0'};
        digit = bin2hex(pixels);
      }
      std::fputc(digit, icon);
    }
  }
  std::fputs(",\n", icon);
}

}  // namespace

int power(int base, int exponent) {
  int result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

// Position j counts from the last character leftwards; a position the text does not
// reach stays a 1-bit. Only the first four characters count, so the sum never exceeds 15.
char bin2hex(const char *pixels) {
  int sum = 0;
  if (pixels) {
    size_t n = strnlen(pixels, 4);
    for (size_t k = 0; k < n; ++k) {
      char c = pixels[n - 1 - k];
      if (c == '0' || c == 'X') sum += power(2, static_cast<int>(k));
    }
  }
  return hex_digits[15 - sum];
}

int convert_xpm_to_icon(const char *xpm_path, const char *icon_path) {
  if (!xpm_path || !icon_path) return 0;
  FILE *xpm = std::fopen(xpm_path, "r");
  if (!xpm) return 0;

  // The first line is read raw: no comment skipping, no quote stripping.
  char first[256];
  if (!std::fgets(first, sizeof first, xpm) || !std::strstr(first, "XPM")) {
    std::fclose(xpm);
    return 0;
  }

  // Opening the icon for writing empties it: when it names the XPM file itself (the same
  // path, a link), that would destroy the input. Refused like an icon that cannot be opened.
  struct stat xpm_stat, icon_stat;
  if (fstat(fileno(xpm), &xpm_stat) == 0 && stat(icon_path, &icon_stat) == 0 &&
      xpm_stat.st_dev == icon_stat.st_dev && xpm_stat.st_ino == icon_stat.st_ino) {
    std::fclose(xpm);
    return 0;
  }
  FILE *icon = std::fopen(icon_path, "w");
  if (!icon) {
    std::fclose(xpm);
    return 0;
  }

  // The values line is the first line that starts with a digit; no later line is tried.
  const char *line;
  while ((line = read_line(xpm)) && !is_decimal_digit(line[0])) {
  }
  int values[4];
  if (!line || !parse_values_line(line, values)) {
    std::fclose(icon);
    std::fclose(xpm);
    return 0;
  }
  const int width = values[0], height = values[1], colours = values[2];
  if (colours > 2) {
    std::fclose(icon);
    std::fclose(xpm);
    return 0;
  }

  bool input_left = true;
  for (int i = 0; i < colours && input_left; ++i) input_left = read_line(xpm) != nullptr;

  std::fprintf(icon, "/* Format_version=%d, Width=%d, Height=%d, Depth=%d, Valid_bits_per_item=%d\n*/\n",
               1, width, height, 1, 16);
  if (input_left && width >= 0) {
    while ((line = read_line(xpm))) {
      if (std::strlen(line) == static_cast<size_t>(width)) write_row(icon, line, width);
    }
  }

  // A write that failed (a full disk) is a failed conversion: the caller must not name
  // a truncated icon file.
  bool written = !std::ferror(icon);
  if (std::fclose(icon) != 0) written = false;
  std::fclose(xpm);
  return written ? 1 : 0;
}
