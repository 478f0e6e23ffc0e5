// SPDX-License-Identifier: MIT
// The icon text format, for both programs: nemvowintegrate writes it (the XPM converter)
// into .qxtables, qx reads it to show, render and check an icon.
//
// The format: a header line "/* Format_version=1, Width=W, Height=H, Depth=1,
// Valid_bits_per_item=16", a line "*/", then one line per pixel row: a tab, the row's
// 16-bit words written 0xHHHH (upper-case digits) with ", " between them, and a comma
// after the last; nothing after the last row. The leftmost pixel is the word's top bit
// and a set bit is ink. A mask file has the same format; a mask bit of 0 is outside.
//
// The row rule: a row of W pixels is written in icon_row_words(W) words, that is
// max(1, ceil((W / 4) / 4)): whole hexadecimal digits of four pixels, so up to three
// pixels at the end of a row may have no bit (they show as no ink). The reader accepts
// that, and as well one word per 16 pixels, rounded up (icon_row_words_max).
#ifndef COMMON_ICON_TEXT_H
#define COMMON_ICON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The words a row of width pixels is written in; at least 1, whatever the width.
int icon_row_words(int width);
// The most words the reader takes for a row of width pixels; at least 1.
int icon_row_words_max(int width);

// The writer. Both write to out as stdio does: a failed write shows in ferror(out) and
// fflush(out), which the caller checks before it names the file.
// The two header lines, with width and height as given (the converter writes what its
// input said, a negative width too).
void write_icon_header(FILE *out, int width, int height);
// One row line of count words (count at least 1).
void write_icon_row(FILE *out, const uint16_t *words, size_t count);

// The reader. It takes at most icon_max_side pixels each way (the width, and the rows
// counted), which keeps a hostile file to some tens of megabytes.
const int icon_max_side = 4096;

struct icon_image {
  int width = 0;
  int height = 0;  // as the header says; the rows counted are what is shown
  int rows = 0;
  std::vector<unsigned char> ink;  // rows * width, 1 for a set bit
};

// Reads an icon text file; on failure *error says what is wrong (without the path).
// A FIFO or a device at the path is refused, never waited on.
bool load_icon(const char *path, icon_image *img, std::string *error);

#endif
