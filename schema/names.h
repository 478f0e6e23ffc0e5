// SPDX-License-Identifier: MIT
// The names of the type database's schema, spelled once for libqx, the registration,
// the freedesktop bridge and the tests' double: the two keyed namespaces and the
// attributes of their entries. Header only, like common/ascii.h, so that libqx, which
// ships alone, carries it without linking anything of the programs.
#ifndef SCHEMA_NAMES_H
#define SCHEMA_NAMES_H

namespace schema {

// "Files": one entry per file name or pattern, keyed on FNS_FILENAME.
constexpr const char *files = "Files";
constexpr const char *fns_filename = "FNS_FILENAME";
constexpr const char *fns_type = "FNS_TYPE";  // the TYPE_NAME of its type

// "Types": one entry per type, keyed on TYPE_NAME.
constexpr const char *types = "Types";
constexpr const char *type_name = "TYPE_NAME";
constexpr const char *type_icon = "TYPE_ICON";
constexpr const char *type_icon_mask = "TYPE_ICON_MASK";
constexpr const char *type_open = "TYPE_OPEN";
constexpr const char *type_fgcolor = "TYPE_FGCOLOR";
constexpr const char *type_bgcolor = "TYPE_BGCOLOR";

}  // namespace schema

#endif
