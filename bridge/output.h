// SPDX-License-Identifier: MIT
// What the qx command and the bridge share in what they report: the exit statuses, the
// escaping of texts in output and messages, the database's path as libqx finds it, and
// libqx's cause of a failure.
#ifndef BRIDGE_OUTPUT_H
#define BRIDGE_OUTPUT_H

#include <cstddef>
#include <string>

// The exit statuses every subcommand keeps to.
const int status_not_found = 1;  // a query's answer is "none" (qx type, qx open, qx check)
const int status_trouble = 2;    // a usage error, or trouble: no database, unreadable file, I/O

// Appends text as it is stored, unless that would be ambiguous: a text that holds a tab,
// a line feed or another control byte (below 0x20, or 0x7f), or that begins with a
// double quote, is written in double quotes, with \\ \" \t \n for a backslash, a double
// quote, a tab and a line feed and \ooo (three octal digits) for another control byte,
// as git quotes a path. So a line of TAB-separated fields always splits, and
// c:\apps\edit.exe shows as c:\apps\edit.exe. Every output and message but qx dump's.
void append_escaped(std::string *out, const char *text, size_t length);
inline void append_escaped(std::string *out, const std::string &text) {
  append_escaped(out, text.data(), text.size());
}
inline std::string escaped(const std::string &text) {
  std::string out;
  append_escaped(&out, text);
  return out;
}

// Appends text with every backslash, tab and line feed written as \\ \t \n: qx dump's
// stable form, which scripts read.
void append_dump_escaped(std::string *out, const char *text, size_t length);

// What a libqx call's failure code rc says, and the cause libqx gives (the file and
// what failed: "disk full", ...) in parentheses when it has one. Call it before any
// further libqx call but qx_abort_write and qx_end.
std::string library_error(int rc);

// The database file as libqx finds it (qx_database_path): $QX_USER_DB when set and
// not empty (so *named is true: --db sets it), else $HOME/.qxtables/user.qxdb. False
// when neither is there.
bool database_path(std::string *path, bool *named);

#endif
