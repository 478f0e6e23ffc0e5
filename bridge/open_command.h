// SPDX-License-Identifier: MIT
// An open command (TYPE_OPEN) turned into the argument vector that /bin/sh would give,
// for running without a shell.
#ifndef BRIDGE_OPEN_COMMAND_H
#define BRIDGE_OPEN_COMMAND_H

#include <string>
#include <vector>

// Splits command as /bin/sh splits a simple command: blanks and tabs separate words; a
// backslash takes the next character literally (a backslash and a line feed vanish);
// single quotes keep everything up to the next one; double quotes group, and inside
// them a backslash escapes only $ ` " \ and the line feed; "#" at the start of a word
// begins a comment. "$FILE" and "${FILE}", bare or in double quotes, are replaced by
// file as part of the word they stand in, never split or expanded further, whatever
// file holds; every other "$" is literal, and so are glob characters and "~".
// Refused, with *error saying why: an unquoted line feed or one of ; & | < > ( ), a
// backquote or "$(" outside single quotes (a shell would run another command, redirect
// or substitute), an unclosed quote, and a command without a word. Returns true with
// the words in *words (cleared first), or false leaving *words empty.
bool split_open_command(const std::string &command, const std::string &file,
                        std::vector<std::string> *words, std::string *error);

#endif
