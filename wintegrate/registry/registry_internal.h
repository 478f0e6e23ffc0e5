// Shared by the two registration stages: the schema's names, and the texts built for
// open commands and icon files.
#ifndef WINTEGRATE_REGISTRY_REGISTRY_INTERNAL_H
#define WINTEGRATE_REGISTRY_REGISTRY_INTERNAL_H

#include <string>

#include "qx/qx.h"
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

// add_attribute with the length of value. A value too long for the library's int length
// is refused as a failed write rather than stored cut short.
int write_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                    const std::string &value);

// text with a backslash put before every character that a shell would act on (quotes,
// substitution, separators, redirections, globs, comments). Blanks, tabs and backslashes
// stay as they are: blanks and tabs separate arguments, backslashes were doubled already.
std::string escape_shell_specials(const std::string &text);

// Only A to Z are lowered; every other byte stays.
std::string lower_ascii(const std::string &text);

// item_name as a plain file name inside the .qxtables folder: "/" becomes "_", and an
// empty name, "." or ".." gets a leading "_".
std::string icon_file_stem(const char *item_name);

// The extension loop over list; 1 when every record went through.
int register_extensions(ext_rec *list);

}  // namespace registry

#endif
