// SPDX-License-Identifier: MIT
// Results of the store in QX_* codes, and the text of qx_last_error: the file, then
// the cause in words a user can act on.
#ifndef QXI_ERRORS_H
#define QXI_ERRORS_H

#include <sqlite3.h>

#include <string>

// The QX_* code of a SQLite result, without a text.
int qxi_code_of(int rc);
// The QX_* code of a SQLite result; a failure also becomes the text of qx_last_error,
// naming the session's file and the cause.
int qxi_map_sqlite(int rc);
// Sets the text of qx_last_error from the failure rc of db (which may be null) on
// the file at path.
void qxi_note_sqlite_error(sqlite3 *db, int rc, const std::string &path);
// Sets the text of qx_last_error: the file, then the cause.
void qxi_set_error(const std::string &file, const std::string &cause);
// An errno value in words: a full disk or a read-only mount named as such.
std::string qxi_errno_cause(int e);

#endif
