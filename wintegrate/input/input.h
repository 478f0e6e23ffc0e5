// Line reader, the two input readers and the Windows command-line utilities.
#ifndef WINTEGRATE_INPUT_INPUT_H
#define WINTEGRATE_INPUT_INPUT_H

#include <cstdio>

#include "wintegrate/input/records.h"

// Line reader: the next line of stream, without comment lines ("/*" in column 1) and
// with a leading double quote and everything from the next one on removed. The result
// lives in a shared buffer until the next call. Null at the end or for a null stream.
char *read_line(FILE *stream);
// A trimmed heap copy of text (blank, tab, CR, LF), or null when nothing is left.
char *removewhitespace(const char *text);

// Command file.
int parse_command_file(const char *path, item_rec **list);
item_rec *parse_add_item(char *line);

// Extension table of win.ini.
int parse_win_ini(ext_rec **list);
ext_rec *parse_ext(const char *line);

// Windows command-line utilities. Results with a buffer stay valid until the next call
// of the same function.
char *get_executable_name(const char *cmd_line);
char *get_filename(const char *cmd_line);
char *get_extension(const char *name);
int has_extension(const char *name);
const char *has_args(const char *cmd_line);
char *patch_slash(const char *text);

#endif
