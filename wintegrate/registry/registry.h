// SPDX-License-Identifier: MIT
// Registration in the type database: write transactions, attribute writes, and the
// registration of program items and extension associations.
#ifndef WINTEGRATE_REGISTRY_REGISTRY_H
#define WINTEGRATE_REGISTRY_REGISTRY_H

#include "qx/qx.h"
#include "wintegrate/input/records.h"

// Opens a write transaction on database and fetches the "Files" and "Types" handles
// (each added, else looked up). 1 with the transaction open; 0 with nothing left open,
// also for a null or empty name (then without any library call).
int open_qx_database(const char *database, qx_namespace *files, qx_namespace *types);
// Commits and ends the write transaction. 0 for a null or empty name (no call), for a
// failed commit (the use is then not ended), and for a failed end after a commit.
int close_qx_database(const char *database);
// Adds an attribute, or replaces it when the entry already has one; the library's code.
// entry is the caller's own variable, handed on to the library.
int add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type, const char *value,
                  int length);
// 1 (the default) while each commit is synced as it is made: the icons renamed into
// place for a record are then synced before its commit (sync_icons), which fails the
// record when they cannot be. 0 in libqx's batch sync, where the run syncs the icons
// once before its qx_sync.
extern int commits_synced_at_once;
// Probe, program items, then extension associations, each record in a write
// transaction of its own but those passed over without one (txt, no extension, names
// that no Windows name is). Sets an item's registered once its record is committed, or
// when it is passed over. 1 when everything went through; 0 at the first failure, with
// the records committed before it kept. Both lists null: 0, the database untouched.
int update_quexa(item_rec *commands, ext_rec *extensions);

#endif
