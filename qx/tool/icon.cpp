// qx icon: shows an icon text file in the terminal, or writes it as a PNG.
//
// The icon text format: a header line "/* Format_version=1, Width=W, Height=H, Depth=1,
// Valid_bits_per_item=16", a line "*/", then one line per pixel row of 16-bit words
// written 0xHHHH and separated by commas; the leftmost pixel is the word's top bit and
// a set bit is ink. A mask file has the same format; a mask bit of 0 is outside.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx/tool/commands.h"
#include "qx/tool/tool.h"

namespace {

const char usage_text[] = "usage: qx icon PATH [--mask MASKPATH] [--png OUT.png]\n";

// Bounds that keep a hostile file to some tens of megabytes.
const int max_side = 4096;
const size_t max_line = 64 * 1024;

struct icon_image {
  int width = 0;
  int height = 0;  // as the header says; the rows counted are what is shown
  int rows = 0;
  std::vector<unsigned char> ink;  // rows * width, 1 for a set bit
};

// One line without its line feed: 1 for a line, 0 at the end, -1 for an overlong line,
// -2 for a read error (errno tells).
// NUL bytes are kept, so that the caller can refuse them instead of cutting the line.
int read_text_line(FILE *f, std::string *line) {
  line->clear();
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c == '\n') return 1;
    line->push_back(static_cast<char>(c));
    if (line->size() > max_line) return -1;
  }
  if (std::ferror(f)) return -2;
  return line->empty() ? 0 : 1;
}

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
  if (!(s[0] >= '0' && s[0] <= '9') && !(s[0] == '-' && s[1] >= '0' && s[1] <= '9')) return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  *p = end;
  return true;
}

// Words per row: the converter writes max(1, ceil((width / 4) / 4)), so up to three
// pixels at the end of a row may have no bit (they show as no ink); one word per 16
// pixels, rounded up, is accepted as well.
int min_words(int width) {
  int words = (width / 4 + 3) / 4;
  return words < 1 ? 1 : words;
}
int max_words(int width) {
  int words = (width + 15) / 16;
  return words < 1 ? 1 : words;
}

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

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
  if (img->width < 1 || img->width > max_side)
    return fail(error, "line 1: Width " + std::to_string(img->width) + " is not between 1 and " +
                           std::to_string(max_side));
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
      return fail(error, where + "word " + std::to_string(words.size() + 1) + " is not a hexadecimal word 0xHHHH");
    p += 2;
    unsigned value = 0;
    int digits = 0;
    for (; *p && std::strchr("0123456789abcdefABCDEF", *p); ++p, ++digits) {
      if (digits == 4)
        return fail(error, where + "word " + std::to_string(words.size() + 1) + " has more than 16 bits");
      value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    }
    if (digits == 0 || !(*p == '\0' || *p == ',' || is_blank(*p)))
      return fail(error, where + "word " + std::to_string(words.size() + 1) + " (" +
                             std::string(start, std::strcspn(start, ", \t\r")) +
                             ") is not a hexadecimal word 0xHHHH");
    words.push_back(value);
    while (is_blank(*p)) ++p;
    if (*p == ',') {
      ++p;
      while (is_blank(*p)) ++p;
    } else if (*p) {
      return fail(error, where + "a comma must follow word " + std::to_string(words.size()));
    }
  }
  const int count = static_cast<int>(words.size());
  if (count < min_words(img->width) || count > max_words(img->width)) {
    std::string need = std::to_string(min_words(img->width));
    if (max_words(img->width) != min_words(img->width)) need += " or " + std::to_string(max_words(img->width));
    return fail(error, where + std::to_string(count) + (count == 1 ? " word" : " words") + ", but width " +
                           std::to_string(img->width) + " takes " + need);
  }
  if (img->rows >= max_side) return fail(error, where + "more than " + std::to_string(max_side) + " rows");
  for (int x = 0; x < img->width; ++x) {
    int w = x / 16;
    img->ink.push_back(w < count && (words[static_cast<size_t>(w)] >> (15 - x % 16)) & 1u);
  }
  ++img->rows;
  return true;
}

bool usable_line(int got, const std::string &line, int number, std::string *error) {
  if (got == -2) return fail(error, std::string("line ") + std::to_string(number) + ": " + std::strerror(errno));
  if (got < 0) return fail(error, "line " + std::to_string(number) + " is too long");
  if (line.find('\0') != std::string::npos) return fail(error, "line " + std::to_string(number) + " holds a NUL byte");
  return true;
}

// Reads an icon text file; on failure *error says what is wrong (without the path).
bool load_icon(const char *path, icon_image *img, std::string *error) {
  FILE *f = std::fopen(path, "r");
  if (!f) return fail(error, std::strerror(errno));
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
    if (got != 0) ok = usable_line(got, line, number, error);
    const char *p = line.c_str();
    while (is_blank(*p)) ++p;
    if (ok && (got == 0 || !take(&p, "*/") || !only_blanks(p)))
      ok = fail(error, "line 2: expected \"*/\" closing the header");
  }
  while (ok && (got = read_text_line(f, &line)) != 0) {
    ++number;
    ok = usable_line(got, line, number, error);
    if (ok && !only_blanks(line.c_str())) ok = parse_row(line, number, img, error);
  }
  std::fclose(f);
  return ok;
}

// Ink that shows: inside the mask, when there is one. Rows past the end are empty.
int shown(const icon_image &img, const icon_image *mask, int x, int y) {
  if (y >= img.rows) return 0;
  size_t i = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
  return (img.ink[i] && (!mask || mask->ink[i])) ? 1 : 0;
}

// One character cell per two pixel rows: the upper pixel is the top half of the cell.
bool show_in_terminal(const icon_image &img, const icon_image *mask) {
  static const char *const cells[4] = {" ", "\u2584", "\u2580", "\u2588"};  // none, lower, upper, both
  std::string out;
  for (int y = 0; y < img.rows; y += 2) {
    for (int x = 0; x < img.width; ++x) out += cells[shown(img, mask, x, y) * 2 + shown(img, mask, x, y + 1)];
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// Ink black, no ink white; with a mask, RGBA with the pixels outside it transparent.
// Written to a temporary file beside the target and renamed, so that a failed write
// never leaves a partial PNG under the requested name.
bool write_png(const char *out_path, const icon_image &img, const icon_image *mask, std::string *error) {
  const size_t channels = mask ? 4 : 1;
  std::vector<unsigned char> pixels(static_cast<size_t>(img.rows) * static_cast<size_t>(img.width) * channels);
  for (size_t i = 0; i < static_cast<size_t>(img.rows) * static_cast<size_t>(img.width); ++i) {
    unsigned char shade = img.ink[i] ? 0 : 255;
    if (!mask) {
      pixels[i] = shade;
    } else {
      pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = shade;
      pixels[4 * i + 3] = mask->ink[i] ? 255 : 0;
    }
  }

  std::string tmp = std::string(out_path) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return fail(error, std::strerror(errno));
  mode_t mask_bits = umask(0);
  umask(mask_bits);
  fchmod(fd, 0666 & ~mask_bits);
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    *error = std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.rows);
  image.format = mask ? PNG_FORMAT_RGBA : PNG_FORMAT_GRAY;
  bool ok = png_image_write_to_stdio(&image, f, 0, pixels.data(), 0, nullptr) != 0;
  if (!ok) *error = image.message[0] ? image.message : "cannot encode the PNG";
  png_image_free(&image);
  if (std::fflush(f) != 0 || std::ferror(f)) {
    if (ok) *error = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), out_path) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

int file_error(const char *path, const std::string &what) {
  std::fprintf(stderr, "qx icon: %s: %s\n", path, what.c_str());
  return 1;
}

}  // namespace

int cmd_icon(int argc, char **argv) {
  const char *png_path = nullptr, *mask_path = nullptr;
  const tool_option options[] = {{"--png", &png_path, nullptr}, {"--mask", &mask_path, nullptr}};
  std::vector<const char *> operands;
  int status = parse_options("icon", usage_text, argc, argv, options, 2, &operands);
  if (status != options_go_on) return status;
  if (operands.empty()) return usage_error("icon", usage_text, "no icon file given");
  if (operands.size() > 1) return usage_error("icon", usage_text, "more than one icon file given");
  const char *path = operands[0];

  icon_image img, mask;
  std::string error;
  if (!load_icon(path, &img, &error)) return file_error(path, error);
  if (mask_path) {
    if (!load_icon(mask_path, &mask, &error)) return file_error(mask_path, error);
    if (mask.width != img.width || mask.rows != img.rows)
      return file_error(mask_path, "mask is " + std::to_string(mask.width) + " by " + std::to_string(mask.rows) +
                                       " pixels, but the icon " + path + " is " + std::to_string(img.width) +
                                       " by " + std::to_string(img.rows));
  }
  const icon_image *m = mask_path ? &mask : nullptr;
  if (png_path) {
    if (img.rows == 0) return file_error(path, "no pixel rows, nothing to write as a PNG");
    if (!write_png(png_path, img, m, &error)) return file_error(png_path, error);
    return 0;
  }
  if (!show_in_terminal(img, m)) {
    std::fprintf(stderr, "qx icon: cannot write to standard output\n");
    return 1;
  }
  return 0;
}
