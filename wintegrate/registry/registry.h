// Registration in the type database: write transactions, attribute writes, and the
// registration of program items and extension associations.
#ifndef WINTEGRATE_REGISTRY_REGISTRY_H
#define WINTEGRATE_REGISTRY_REGISTRY_H

#include "qx/qx.h"
#include "wintegrate/input/records.h"

// Opens a write transaction on database and fetches the "Files" and "Types" handles.
int open_qx_database(const char *database, qx_namespace *files, qx_namespace *types);
// Commits and ends the write transaction.
int close_qx_database(const char *database);
// Adds an attribute, or replaces it when the entry already has one.
int add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                  const char *value, int length);
// Probe, program items, then extension associations. 1 when everything went through.
int update_quexa(item_rec *commands, ext_rec *extensions);

#endif
