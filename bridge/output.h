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

// Appends text with backslash, tab and line feed written as \\ \t \n, as qx dump
// writes every field, so that a line of TAB-separated fields always splits.
void append_escaped(std::string *out, const char *text, size_t length);
inline void append_escaped(std::string *out, const std::string &text) {
  append_escaped(out, text.data(), text.size());
}
inline std::string escaped(const std::string &text) {
  std::string out;
  append_escaped(&out, text);
  return out;
}

// What a libqx call's failure code rc says, and the cause libqx gives (the file and
// what failed: "disk full", ...) in parentheses when it has one. Call it before any
// further libqx call but qx_abort_write and qx_end.
std::string library_error(int rc);

// The database file as libqx finds it (qx_database_path): $QX_USER_DB when set and
// not empty (so *named is true: --db sets it), else $HOME/.qxtables/user.qxdb. False
// when neither is there.
bool database_path(std::string *path, bool *named);

#endif
