// Conversion of a two-colour XPM file into the desktop's icon text format.
#ifndef WINTEGRATE_ICON_ICON_H
#define WINTEGRATE_ICON_ICON_H

// 1 when xpm_path passed the checks and icon_path was written to the end of the input.
int convert_xpm_to_icon(const char *xpm_path, const char *icon_path);
// The hexadecimal digit of up to four pixel characters ("0" and "X" are bit 0).
char bin2hex(const char *pixels);
// base to the power exponent; 1 for an exponent of 0 or less.
int power(int base, int exponent);

#endif
