// SPDX-License-Identifier: MIT
// Every stored entry with its attributes, read in one walk (one consistent snapshot),
// for the subcommands that look at the whole database.
#ifndef QX_TOOL_SNAPSHOT_H
#define QX_TOOL_SNAPSHOT_H

#include <map>
#include <string>
#include <vector>

struct stored_attribute {
  std::string name, type, value;
};

struct stored_entry {
  std::string ns;
  long long id = 0;
  std::vector<stored_attribute> attributes;  // in the order first written
  // The value of an attribute, or null when the entry lacks it.
  const std::string *value(const char *name) const;
};

struct snapshot {
  std::vector<stored_entry> entries;  // namespaces in creation order, entries in insertion order
  // The newest "Types" entry of each TYPE_NAME: the one a lookup finds.
  std::map<std::string, const stored_entry *> types;
};

// Reads the database into *out. Needs a libqx session; returns QX_OK or a QX_ERR_* code.
int read_snapshot(snapshot *out);

#endif
