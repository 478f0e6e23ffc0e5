// Conversion of a two-colour XPM file into the desktop's icon text format.
#ifndef WINTEGRATE_ICON_ICON_H
#define WINTEGRATE_ICON_ICON_H

// Converts xpm_path into icon_path: the header, then one row line per input line whose
// length equals the width, max(1, ceil((width / 4) / 4)) 16-bit words each. 1 when the
// input passed the checks and the icon file was written to the end of the input; 0
// otherwise (also when writing the icon file failed). A rejected first line leaves
// icon_path untouched; a rejected values line or more than two colours leaves it empty.
// Never changes xpm_path and creates no folders.
int convert_xpm_to_icon(const char *xpm_path, const char *icon_path);
// The hexadecimal digit of up to four pixel characters ("0" and "X" are bit 0, the
// leftmost character the top bit). Positions not reached are 1-bits, so an empty or null
// text gives 'F'; of a longer text only the first four characters count.
char bin2hex(const char *pixels);
// base to the power exponent; 1 for an exponent of 0 or less.
int power(int base, int exponent);

#endif
