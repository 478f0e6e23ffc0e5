// SPDX-License-Identifier: MIT
// A recording test double of every qx.h operation, linked instead of libqx.
//
// Every call is recorded in order as one line: the operation's name without "qx_", then
// its arguments separated by blanks, texts as they were passed (a value by its first
// length bytes), handles by name:
//   begin 0 | start_write user | add_namespace Files | get_namespace_id Types
//   get_attribute_id Files FNS_TYPE | get_entry Files 1 edit.exe
//   get_attribute Files Files:3 FNS_TYPE | alloc_entry Types
//   add_attribute Types Types:4 TYPE_NAME type-id Editor-prog 11
//   modify_attribute ... (as add_attribute) | add_entry Types Types:4
//   commit_write 0 | abort_write 0 | end
// A namespace prints as its name, an entry as "<namespace>:<id>" (ids count from 1 in
// the order entries are seeded or allocated), null as "null".
//
// Behind the calls sits a small model: namespaces, and entries with their attributes.
// add_namespace fails with QX_ERR_NAMESPACE_EXISTS for a namespace that exists;
// add_attribute gives QX_ATTRIBUTE_EXISTS when the entry has the attribute, and
// modify_attribute replaces it. get_entry finds, newest first, a stored entry whose key
// (TYPE_NAME in "Types", FNS_FILENAME in "Files") equals the text, or in "Files" failing
// that a pattern "*.ext" whose ext equals the text's part after its last dot, ignoring
// case. Writes take effect at once; nothing is rolled back. Every other operation
// succeeds unless a failure is scripted.
#ifndef TESTS_SUPPORT_QX_DOUBLE_H
#define TESTS_SUPPORT_QX_DOUBLE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx_double {

// Forgets every call, script and entry; no namespace exists.
void reset();

// The nth call (from 1, counted since reset) of op gives code; nth 0 means every call.
// For the operations that give a handle (get_namespace_id, get_attribute_id, get_entry)
// a scripted failure gives null, whatever the code.
void fail(const std::string &op, int nth, int code);
// Every add_attribute of the attribute name gives code, nothing written.
void fail_attribute(const std::string &name, int code);

// The database holds namespace name already.
void add_namespace(const std::string &name);
// A stored entry of namespace ns (which then exists) with these attributes, in order;
// the attribute type recorded is "seeded". Gives the entry's id.
int seed(const std::string &ns, const std::vector<std::pair<std::string, std::string>> &attributes);
// get_entry on ns with text gives the entry id (0: null), before any other matching.
void script_lookup(const std::string &ns, const std::string &text, int id);

// The recorded calls, in order.
const std::vector<std::string> &calls();
// Only those of operation op.
std::vector<std::string> calls_of(const std::string &op);
// Only the operation names, in order.
std::vector<std::string> ops();

// The model after the calls.
std::optional<std::string> attribute(int id, const std::string &name);
// Ids of the stored entries of ns, in order of id.
std::vector<int> stored(const std::string &ns);
// Ids of every entry of ns, stored or only allocated.
std::vector<int> entries(const std::string &ns);

}  // namespace qx_double

#endif
