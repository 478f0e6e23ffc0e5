// SPDX-License-Identifier: MIT
// Fuzzes the XPM to icon conversion through the real file path: the input is written
// to a file in a per-process folder and converted to another there, and the icon file
// is checked against its format and read back as qx reads it. A failure leaves no icon
// and no temporary file. Any crash, sanitizer report or broken icon file aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/icon_text.h"
#include "fuzz/support/files.h"
#include "wintegrate/icon/icon.h"

namespace {

std::string dir, xpm_path, icon_path;

void remove_files() {
  unlink(xpm_path.c_str());
  unlink(icon_path.c_str());
  rmdir(dir.c_str());
}

std::string read_all(const std::string &path, bool *exists) {
  std::string text;
  FILE *f = std::fopen(path.c_str(), "rb");
  *exists = f != nullptr;
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "xpm_fuzz: %s\n", what);
  std::abort();
}

// What qx can show (a width and a row count within its bounds) its reader takes back.
void check_read_back(int width, int height, size_t rows) {
  if (width < 1 || width > icon_max_side || rows > static_cast<size_t>(icon_max_side)) return;
  icon_image img;
  std::string error;
  check(load_icon(icon_path.c_str(), &img, &error) && img.width == width && img.height == height &&
            static_cast<size_t>(img.rows) == rows,
        "qx cannot read the icon back");
}

// A successful conversion is the header and then rows of max(1, ceil((w/4)/4)) words.
void check_icon(const std::string &icon) {
  int width = 0, height = 0, bits = 0;
  // Whitespace in a scanf format would swallow the first row's tab: find the end by hand.
  size_t end = icon.find("\n*/\n");
  check(end != std::string::npos &&
            std::sscanf(icon.c_str(),
                        "/* Format_version=1, Width=%d, Height=%d, Depth=1, Valid_bits_per_item=%d",
                        &width, &height, &bits) == 3 &&
            bits == 16 &&
            icon.compare(0, end,
                         "/* Format_version=1, Width=" + std::to_string(width) + ", Height=" +
                             std::to_string(height) + ", Depth=1, Valid_bits_per_item=16") == 0,
        "no header");
  const size_t consumed = end + 4;
  size_t pos = consumed;
  check(width >= 0 || pos == icon.size(), "rows for a negative width");
  if (pos == icon.size()) {
    check_read_back(width, height, 0);
    return;
  }
  int words = (width / 4 + 3) / 4;
  if (words < 1) words = 1;
  std::string row = "\t";
  for (int w = 0; w < words; ++w) row += w ? ", 0xHHHH" : "0xHHHH";
  row += ",\n";
  while (pos < icon.size()) {
    check(icon.size() - pos >= row.size(), "short row line");
    for (size_t i = 0; i < row.size(); ++i) {
      char c = icon[pos + i];
      bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      check(row[i] == 'H' ? hex : c == row[i], "malformed row line");
    }
    pos += row.size();
  }
  check_read_back(width, height, (icon.size() - consumed) / row.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzz_files::make_work_dir("xpm_fuzz");
  if (dir.empty()) {
    std::perror("xpm_fuzz: mkdtemp");
    std::abort();
  }
  xpm_path = dir + "/in.xpm";
  icon_path = dir + "/out.icon";
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(fuzz_files::write_input(xpm_path, data, size), "cannot write the input file");
  unlink(icon_path.c_str());

  int result = convert_xpm_to_icon(xpm_path.c_str(), icon_path.c_str());
  bool exists = false;
  std::string input = read_all(xpm_path, &exists);
  check(input.size() == size && (size == 0 || std::memcmp(input.data(), data, size) == 0),
        "the XPM file changed");
  std::string icon = read_all(icon_path, &exists);
  if (result == 1) {
    check_icon(icon);
  } else {
    check(result == 0, "result neither 0 nor 1");
    check(!exists, "a failed conversion left an icon file");
  }
  check(fuzz_files::names_in_dir(dir) == (result == 1 ? 2 : 1), "a temporary file left beside the icon");
  return 0;
}
