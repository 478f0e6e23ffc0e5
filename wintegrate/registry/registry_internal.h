// SPDX-License-Identifier: MIT
// Shared by the two registration stages: the schema's names, and the texts built for
// open commands and icon files.
#ifndef WINTEGRATE_REGISTRY_REGISTRY_INTERNAL_H
#define WINTEGRATE_REGISTRY_REGISTRY_INTERNAL_H

#include <optional>
#include <string>

#include "qx/qx.h"
#include "schema/names.h"  // the namespaces and attributes
#include "wintegrate/input/records.h"

namespace registry {

constexpr const char *database_name = "user";

// Attribute types of the schema.
constexpr const char *type_str = "str";
constexpr const char *type_refto_types = "refto-Types";
constexpr const char *type_type_id = "type-id";
constexpr const char *type_icon_file = "icon-file";
constexpr const char *type_color = "color";
constexpr const char *type_call = "call";

constexpr const char *default_fgcolor = "255 255 160";
constexpr const char *default_bgcolor = "38 76 191";
constexpr const char *default_icon = "/etc/qxtables/icons/default.glyx";
constexpr const char *default_mask = "/etc/qxtables/icons/default.mask.glyx";
constexpr const char *launcher = "nemvo -s";

// One record's write transaction: the two namespaces and the attribute ids its steps
// read, all fetched anew in every transaction. Ids a stage does not fetch stay null.
struct record_frame {
  qx_namespace files = nullptr, types = nullptr;
  qx_attribute fns_type = nullptr, fns_filename = nullptr;
  qx_attribute type_icon = nullptr, type_icon_mask = nullptr, type_open = nullptr;
  qx_attribute type_fgcolor = nullptr, type_bgcolor = nullptr;
};

// Which attribute ids a record reads: a program item FNS_TYPE, FNS_FILENAME, TYPE_ICON,
// TYPE_ICON_MASK and TYPE_OPEN; an association the same first four, then TYPE_FGCOLOR
// and TYPE_BGCOLOR. Fetched in that order; the results are not tested.
enum class record_kind { program_item, association };

// How a record's steps end: done, to be committed; abort, to be left uncommitted.
enum class record_outcome { done, abort };

// Opens the record's write transaction on "user" and fills *frame. 1 with the
// transaction open; 0 with nothing left open (open_qx_database has ended it).
int begin_record(record_frame *frame, record_kind kind);
// Ends the record's write transaction. done: commits and ends it (close_qx_database);
// abort: ends the use of the database alone, neither committing nor aborting, so the
// record's writes are not committed. 1 exactly when the record was committed and ended.
int end_record(record_outcome outcome);

// The value of attribute id of entry, copied; none for a null entry or a missing value.
std::optional<std::string> read_attribute(qx_namespace ns, qx_entry entry, qx_attribute id);

// The steps of one program item inside its open write transaction, in the item's own
// file; an item with an empty command line, or one whose last word ends in ".txt",
// writes nothing and is done.
record_outcome register_item(const item_rec *item, const record_frame &frame);
// The steps of one association inside its open write transaction; one without a
// command writes nothing and is done.
record_outcome register_extension(const ext_rec *rec, const record_frame &frame);
// An association passed over without a write transaction: the extension txt (stays with
// the desktop's own editor), a command with no extension, which would name the pattern
// "*." and the type "-file", and an extension holding '*', '?', '/', a blank or a
// control character, which no Windows extension holds, or '[', ']' or a backslash,
// which would make its pattern "*.EXT" a glob that captures other extensions.
bool skips_transaction(const ext_rec *rec);
// An item passed over without a write transaction: one whose file name (the program
// name or the last word, as its file entry would hold it) holds '*' or '?', which no
// Windows file name holds. Its "Files" entry would be a glob pattern matching other
// files.
bool skips_transaction(const item_rec *item);

// add_attribute with the length of value. A value too long for the library's int length
// is refused as a failed write rather than stored cut short.
int write_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                    const std::string &value);

// text with a backslash put before every character that a shell would act on (quotes,
// substitution, separators, redirections, globs, comments), but for a double-quoted group
// (a double quote up to the next one), which stays a group with only its "$" and "`"
// escaped, so that /bin/sh and qx open read it as one argument, as Windows does. A
// double quote without a partner is a plain character. Blanks, tabs and backslashes
// stay as they are: blanks and tabs separate arguments, backslashes were doubled already.
// The marker_size characters at marker_at, when given, become "$FILE", inside a group or
// not, and hold no quote that counts.
std::string escape_shell_specials(const std::string &text,
                                  std::string::size_type marker_at = std::string::npos,
                                  std::string::size_type marker_size = 0);

// Whether the stored FNS_FILENAME registers the file name: its literal key
// (schema::literal_key), or name
// itself as registrations made before the escaping stored it.
bool names_file(const std::string &stored, const std::string &name);
// The "Files" entry that a lookup of name finds, as qx_get_entry; for a name that is
// stored escaped, its escaped entry first when there is one.
qx_entry find_file_entry(const record_frame &frame, const std::string &name);

// Only A to Z are lowered; every other byte stays.
std::string lower_ascii(const std::string &text);

// item_name as a plain file name inside the .qxtables folder, one of its own: two names
// never share a stem, and no stem followed by ".icon" is another's followed by
// "-mask.icon". "/" becomes %2F and "%" %25, a final "-mask" "%2Dmask", and a name of
// "_" alone followed by nothing, "." or ".." (the empty name too) gets one more "_" in
// front; every other name stays as it is.
std::string icon_file_stem(const char *item_name);

}  // namespace registry

#endif
