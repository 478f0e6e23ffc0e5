// SPDX-License-Identifier: MIT
// The read-only index beside the database (index_file.h): readers outside write
// transactions answer from it without opening SQLite; writers mark it stale before
// they commit and bring it up to date once for the sessions of about a second (and
// before their connection goes or the process exits). The protocol is
// convention 12 of qx.h; the steps and why they come in their order: index.cpp.
#ifndef QXI_INDEX_H
#define QXI_INDEX_H

#include <sqlite3.h>
#include <cstdint>

#include <string>
#include <vector>

#include "qx/handles.h"

// qx_begin: looks at the index of the database at db_path; true when the session's
// reads can be answered from it (it is current for the file standing at the path).
bool qxi_index_begin(const std::string &db_path);
// Whether sessions use the index (the writers keep it up either way). Off only in
// tests of the store's own read path, which a database without an index takes.
extern bool qxi_index_enabled;
// Reads outside a write transaction: answered from the index while the session may
// (-1: ask the store). The namespace's id or 0; the entry's id or 0; 1 with *value
// set, or 0 when the entry lacks the attribute.
int64_t qxi_index_namespace(const char *name);
int64_t qxi_index_lookup(const qx_namespace_rec *ns, const char *text);
int qxi_index_value(int64_t entry, const std::string &name, const char **value);
// A write of the open transaction changed entry (0: added a namespace).
void qxi_index_note(int64_t entry);
// A write transaction began: the session's end makes an index when there is none
// current (a database written by an older libqx, restored or renamed), even without
// a commit.
void qxi_index_start_write();
// Before the commit, holding the write lock: marks the index stale, synced. A
// failure (the mark cannot be made nor the index removed) must stop the commit.
int qxi_index_before_commit();
void qxi_index_end_write(bool committed);
// The end of a session (or of the process, at_exit): the upkeep of the index (brought
// up to the database under the write lock) when it is due: at exit, at the end of the
// first session a short while after the first one that owed it, or when it makes a new
// base; otherwise put off, the mark kept for the next session's commits. Never fails:
// a stale index only costs speed. Batch commits not yet synced put it off (at_exit:
// they are synced first, as closing would).
void qxi_index_end_session(bool at_exit);
// The connection is about to close (another file, a fork, the exit): the upkeep owed
// is done now, while it can be.
void qxi_index_upkeep_now();
// For the file check of the database at path, read through db: a problem for an index
// beside it that is damaged or does not match the database, a note for a stale one
// (which no reader uses). The SQLite code of a failed read of the database.
int qxi_index_check(sqlite3 *db, const std::string &path, std::vector<std::string> *problems,
                    std::vector<std::string> *notes);

#endif
