// SPDX-License-Identifier: MIT
// qx xdg-sync: the pieces that turn the type database into files of the freedesktop
// stack (a shared-mime-info package, desktop entries, mimeapps.list lines, a manifest).
// The text builders are pure, so tests check them without a database or a file system.
#ifndef BRIDGE_XDG_SYNC_H
#define BRIDGE_XDG_SYNC_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/icon_render.h"

// ---- what the sync reads from the database ----

struct xs_file_rec {  // a "Files" entry
  long long id = 0;
  std::string filename;  // FNS_FILENAME
  std::string type;      // FNS_TYPE
};

struct xs_type_rec {  // the newest "Types" entry of a name
  long long id = 0;
  std::string name;  // TYPE_NAME
  std::map<std::string, std::string> attrs;
  const std::string *get(const char *attribute) const;
};

// ---- names ----

// The type name made safe: lower-case, every byte outside [a-z0-9.+-] as '-'. Safe names
// that would not fit a file name are cut and given a hash of the whole name.
std::string xs_safe_name(const std::string &type_name);

// Safe names for every type, collisions resolved: in each group of equal safe names the
// oldest type (lowest entry id) keeps the name, the others get "-2", "-3", ... in entry
// order, skipping names that another type has. Keyed by type name.
std::map<std::string, std::string> xs_assign_safe_names(const std::vector<const xs_type_rec *> &types);

std::string xs_mime_type(const std::string &safe);     // application/x-qx-SAFE
std::string xs_icon_name(const std::string &safe);     // application-x-qx-SAFE
std::string xs_desktop_name(const std::string &safe);  // qx-SAFE.desktop

// The type name without its "-prog" or "-file" ending.
std::string xs_display_name(const std::string &type_name);

// ---- the MIME package ----

struct xs_glob {
  std::string pattern;
  int weight = 50;
};

struct xs_mime_rec {
  std::string mime;     // application/x-qx-SAFE
  std::string comment;  // display name, any bytes
  std::string icon;     // icon name; empty: none
  std::vector<xs_glob> globs;
  bool own_icon = false;  // icon is ours: also the generic icon, which GTK looks up first
};

// Globs for the Files entries so that the stack picks what the database lookup picks:
// exact names as literals above every pattern, "*.EXT" above other patterns and
// longer EXT above shorter, other patterns ranked by age (the newest first, as the
// lookup tries them). Only the entry that wins its key is published. Entries whose
// name cannot be written as a glob are left out and named in *skipped.
// type_of_file maps an FNS_TYPE to the MIME type (absent: not published).
void xs_make_globs(const std::vector<xs_file_rec> &files,
                   const std::map<std::string, std::string> &type_of_file,
                   std::map<std::string, std::vector<xs_glob>> *globs_by_mime,
                   std::vector<std::string> *skipped);

// The extensions that the installed shared-mime-info already types: "*.EXT" globs of
// the globs2 files given (highest weight first within a file, earlier files first).
// Keyed by EXT folded to lower case, or "cs:" and EXT as written for a case-sensitive
// glob; the value is the system's MIME type. Our own types (application/x-qx-*) never count.
using xs_system_exts = std::map<std::string, std::string>;
void xs_read_globs2(const std::string &text, xs_system_exts *exts);
// The system's type of a "*.EXT" pattern, or nullptr.
const std::string *xs_system_type(const xs_system_exts &exts, const std::string &pattern);

// As above, but a winning "*.EXT" whose EXT the system types gets no glob: its MIME
// type (ours) maps to the system's type in *adopted instead, so that the opener is
// offered for the system's type and the system keeps typing the files.
void xs_make_globs(const std::vector<xs_file_rec> &files,
                   const std::map<std::string, std::string> &type_of_file, const xs_system_exts &system,
                   std::map<std::string, std::vector<xs_glob>> *globs_by_mime,
                   std::map<std::string, std::set<std::string>> *adopted,
                   std::vector<std::string> *skipped);

// The package file, types in the order given.
std::string xs_package_xml(const std::vector<xs_mime_rec> &types);

// Valid UTF-8 without control characters but tab and line feed: invalid bytes and other
// control characters become U+FFFD.
std::string xs_clean_utf8(const std::string &text);
bool xs_valid_utf8(const std::string &text);

// ---- desktop entries ----

// One word of an open command as qx open splits it: its text without the file, and
// where in that text the file stands (a word that is just the file: "" and {0}).
struct xs_word {
  std::string text;
  std::vector<size_t> file_at;  // offsets into text, in order
};

// The Exec value for an argument vector: every argument quoted by the Desktop Entry
// rules, % as %%, the file as %f, then escaped as a string value. False (and *error)
// when the vector cannot be written so that it comes back as it was.
bool xs_exec_line(const std::vector<xs_word> &words, std::string *exec, std::string *error);

// mimes: the MIME types the entry opens, in order.
std::string xs_desktop_entry(const std::string &name, const std::vector<std::string> &mimes,
                             const std::string &icon, const std::string &exec);

// ---- mimeapps.list ----

// Merges our defaults into the file's text. wanted: MIME type to our entry; owned: the
// lines that the previous sync wrote (MIME type to value). A line of ours that the
// database no longer wants is removed; the user's choice for a type (a value we did not
// write) is kept. Every other byte stays. *now_owned: our lines in the result.
using xs_line_set = std::set<std::pair<std::string, std::string>>;  // (MIME type, value)
std::string xs_merge_mimeapps(const std::string &text, const std::map<std::string, std::string> &wanted,
                              const xs_line_set &owned, xs_line_set *now_owned,
                              std::vector<std::string> *changes);

// Merges our entries into the lists of [Added Associations]: wanted maps a MIME type
// to the entries it should list; owned are the (type, entry) pairs the previous sync
// added. An owned entry no longer wanted leaves its list (the line goes when nothing
// is left of it); every entry the user listed stays, and every other byte.
std::string xs_merge_added(const std::string &text,
                           const std::map<std::string, std::set<std::string>> &wanted,
                           const xs_line_set &owned, xs_line_set *now_owned,
                           std::vector<std::string> *changes);

// ---- the manifest ----

struct xs_manifest {
  std::set<std::string> files;  // paths relative to the data home
  xs_line_set defaults;         // mimeapps.list lines written
  xs_line_set added;            // entries added to [Added Associations]
  std::set<std::string> stale;  // areas whose index tool has not run since a change
  bool off = false;             // taken back: later changes publish nothing
};

std::string xs_format_manifest(const xs_manifest &m);
// Lines that do not parse, or name a file the sync would never write, are dropped.
xs_manifest xs_parse_manifest(const std::string &text);
// Whether rel is a path that the sync writes (and so may remove).
bool xs_owned_path(const std::string &rel);

// ---- pieces shared with the other subcommands ----

// TYPE_OPEN split as qx open splits it. False and *error for a command that does not split.
bool xs_split_open(const std::string &command, std::vector<xs_word> *words, std::string *error);

// The type's icon as qx icon --type draws it. A stock icon is the theme's generic one,
// drawn or not. Needs a libqx session.
enum xs_icon_kind { XS_ICON_DRAWN, XS_ICON_STOCK, XS_ICON_NONE, XS_ICON_FAILED };
xs_icon_kind xs_draw_type_icon(const xs_type_rec &type, rgba_image *image, std::string *error);

// The image fitted into a size x size square, centred, by area averaging.
rgba_image xs_fit_square(const rgba_image &image, int size);

// The sizes of the hicolor theme that the sync writes our icons at.
extern const int xs_icon_sizes[7];

// Pixel art for a size x size square, centred: enlarged by the largest whole factor
// that fits (nearest neighbour, so edges stay sharp), or, when the image is larger than
// the square, reduced by the smallest whole factor that makes it fit, each block of
// pixels taking its darkest opaque pixel, so that one-pixel outlines survive.
rgba_image xs_pixel_art_square(const rgba_image &image, int size);

// ---- running a sync ----

struct xs_request {
  std::string data, config;  // the data and config homes
  bool dry_run = false;      // only tell what would change
  bool off = false;          // take back everything published, and the manifest
};

// Publishes the database (found as libqx finds it) into the homes. Each change is a
// line in *lines, each notice (a file name left out, a missing index tool) one in
// *notices. 0 success; 1 an index tool failed (*error names it; it runs again next
// time); 2 trouble (*error says why, with the path), the database named by QX_USER_DB
// not existing among it (then nothing is changed: a typo must not wipe the publication).
int xs_sync(const xs_request &request, std::vector<std::string> *lines, std::vector<std::string> *notices,
            std::string *error);

// The data and config homes: option, else the XDG variable, else under HOME. False when
// neither is given and HOME is not set.
bool xs_default_homes(const char *data_option, const char *config_option, std::string *data,
                      std::string *config);

#endif
