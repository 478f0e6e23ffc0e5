// SPDX-License-Identifier: MIT
// Line reader, the two input readers and the Windows command-line utilities.
//
// Conventions:
// 1. Texts are 8-bit and zero-terminated; lower-casing changes A-Z only.
// 2. Records and their texts come from the heap and are never freed. An empty field of
//    an item_rec, and the empty ext of an ext_rec, is a shared text: never write it.
// 3. A record is linked into a list complete, with next null, by one release store of
//    its pointer: the signal handler may walk command_list at any moment.
// 4. A record or a field copy that cannot be allocated costs its own line, whole;
//    nothing half built is left behind.
// 5. read_line and the utilities with a result buffer give a pointer into a buffer of
//    their own, allocated at first use and overwritten by the next call of the same
//    function (of any caller, for read_line). A result longer than the usual size (255
//    characters for read_line and patch_slash, 63 for get_executable_name and
//    get_filename) is given whole: the buffer grows. Callers copy what they keep.
#ifndef WINTEGRATE_INPUT_INPUT_H
#define WINTEGRATE_INPUT_INPUT_H

#include <cstdio>

#include "common/ascii.h"
#include "common/regular_file.h"
#include "wintegrate/input/records.h"

// The next line of stream, whole however long, its line feed kept (the last line of a
// file may have none). Lines with "/*" in column 1 are passed over; a line beginning
// with a double quote gives the text after it up to the next double quote (the rest of
// the line when there is none). Null at the end of the input, on a read error (also one
// in the middle of a line), for a null stream, and when the line buffer cannot be
// allocated or grown; a line too long for memory is then passed over, never cut.
char *read_line(FILE *stream);
// A trimmed heap copy of text (blank, tab, CR and LF only), allocated to its length.
// Null when nothing is left (null, empty or only those four characters) or when the
// copy cannot be allocated. The caller frees it.
char *removewhitespace(const char *text);

// Appends one item_rec per line whose characters 2 to 8 read "AddItem" in any case to
// the list at *list, in file order. 1 when the file was read to its end; 0 with errno
// set when it cannot be opened (open_regular_file: also when it is no regular file),
// when a read fails (the records before the failure stay in the list), when path or list
// is null (EINVAL), or when the file is not the caller's (EPERM, and then
// command_file_refusal says why): it must be owned by the effective user and writable
// by neither group nor others, since it names the files a run deletes.
int parse_command_file(const char *path, item_rec **list);
// Why the last parse_command_file refused the file it opened, as "is owned by uid N,
// not by uid M" or "can be written by group or others (mode 0666)"; "" when it did not.
const char *command_file_refusal(void);
// The run's reading of its command file, with parse_command_file. "" when the file was
// read, does not exist (ENOENT, ENOTDIR) or is no regular file (EINVAL): the run goes
// on without items. Otherwise
// one line's reason (without the program name and the line feed): *refused is 1 for a
// file that is not the caller's ("command file PATH is owned by ...; nothing done": the
// run deletes nothing), 0 for one that is there but could not be opened or read
// ("command file could not be read: CAUSE": the run fails and keeps the file).
const char *read_command_file(const char *path, item_rec **list, int *refused);
// A new record from one AddItem line: up to eleven comma-separated pieces from character
// 10 on, split strtok-style in place (the line is spent; no piece is empty), missing
// ones empty, registered 0. Null when the record or a copy of a field cannot be
// allocated (nothing is left allocated), or for a null line.
item_rec *parse_add_item(char *line);

// Appends one ext_rec per non-blank line of the first "[Extensions]" section of
// $NEMVODIR/windows/win.ini (NEMVODIR set, even empty), else of
// $HOME/nemvo/windows/win.ini, to the list at *list. 1 when the section was found and
// read to its end, 0 when no path can be formed, the file cannot be opened (as by
// open_regular_file) or it has no such section, or list is null.
int parse_win_ini(ext_rec **list);
// A new record from one trimmed line, split at its first '=': ext trimmed and
// lower-cased, command trimmed, each null when blank; without '=', ext is the empty text
// and command null. The line is left as it is. Null when the record or a copy cannot be
// allocated (nothing is left allocated), or for a null line.
ext_rec *parse_ext(const char *line);

// Windows command-line utilities: fixed rules over the text, backslash as separator, no
// knowledge of drives or the file system; of quoting, only a program path in double
// quotes at the start (get_executable_name, has_args). Null and the empty text give the
// empty text, 0 or null. If a buffer cannot be had, the result is the empty text, never
// a cut piece.

// The program's file name lower-cased: the part after the last backslash before the
// first blank, with ".exe" added unless its fourth character from the end is a dot. A
// command line that opens with a double quote and has a second one names its program
// between the two, blanks and all ("C:\PROGRAM FILES\X.EXE" gives x.exe), as Windows
// reads it.
char *get_executable_name(const char *cmd_line);
// The last word lower-cased: from just after the last blank or backslash before the last
// character, which always belongs to it.
char *get_filename(const char *cmd_line);
// The last four characters as they are when the name is longer than four and they begin
// with a dot; else the empty text.
char *get_extension(const char *name);
// 1 exactly when get_extension gives a non-empty text.
int has_extension(const char *name);
// Into cmd_line: the first character after the first blank (or, with no blank at all,
// the first tab) and the blanks and tabs after it; the end of the text when only those
// follow; null when there is neither a blank nor a tab. For a program path in double
// quotes (as get_executable_name), the same after its closing quote, which nothing
// follows when there are no arguments (null).
const char *has_args(const char *cmd_line);
// text with every backslash written twice. The result may be changed in place.
char *patch_slash(const char *text);

#endif
