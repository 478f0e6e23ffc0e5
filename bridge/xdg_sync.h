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

// mimes: the MIME types the entry opens, in order. launcher: the program Exec runs,
// as TryExec (empty: none).
std::string xs_desktop_entry(const std::string &name, const std::vector<std::string> &mimes,
                             const std::string &icon, const std::string &exec,
                             const std::string &launcher = "");

// ---- launchers ----
// Every desktop entry runs one program, qx, by absolute path and without a shell:
//   QX [--db=DB] open --notify --type=TYPE %f      (--type-hex=HEX for other names)
// with words that need no quoting, so that the simplest Exec parsers (xdg-open's own,
// which splits at blanks and keeps quotes and backslashes) run it as GLib does.

// The qx that launchers run: qx beside the running program (nemvowintegrate and qx are
// installed side by side), else the installed one.
std::string xs_launcher_path();

// Whether text is made only of [A-Za-z0-9._+-] (with '/' when path is set): a word that
// every Exec parser passes on as it is.
bool xs_plain_word(const std::string &text, bool path);

// The Exec value of a launcher. db: the database named outright (empty: libqx's
// default). with_file: ends in %f (a menu entry of a program runs without one).
std::string xs_launcher_exec(const std::string &qx, const std::string &db, const std::string &type_name,
                             bool with_file = true);

// The file name of the Windows program that an open command runs, lower-cased: the
// first word after the command's own program that is not an option, after its last
// backslash or slash. Empty when that word is the file (a program's own type) or the
// command has none.
std::string xs_program_file(const std::vector<xs_word> &words);

// The name people know an opener by: a program item's type by the item's name; an
// association by the Windows program that opens it, the registered program's item name
// when there is one ("Write"), else its file name made readable ("Write (write.exe)").
// programs: registered program file names (lower case) to their item names.
std::string xs_opener_name(const std::string &type_name, bool association,
                           const std::vector<xs_word> &words,
                           const std::map<std::string, std::string> &programs);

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

// The entries that a mimeapps.list or mimeinfo.cache text lists for mime in the named
// section ("Default Applications", "Added Associations", "Removed Associations",
// "MIME Cache"), in order, every such line of every such section.
std::vector<std::string> xs_listed_entries(const std::string &text, const std::string &section,
                                           const std::string &mime);
// Every (MIME type, entry) that the named section lists.
std::vector<std::pair<std::string, std::string>> xs_section_entries(const std::string &text,
                                                                    const std::string &section);

// ---- the manifest ----

struct xs_manifest {
  std::set<std::string> files;  // paths relative to the data home
  xs_line_set defaults;         // mimeapps.list lines written
  xs_line_set added;            // entries added to [Added Associations]
  std::set<std::string> stale;  // areas whose index tool has not run since a change
  bool off = false;             // taken back: later changes publish nothing
  // Files of the menu: the sums of the contents the sync wrote. Another content there is
  // the user's edit (a menu editor hiding an entry), kept as it is.
  std::map<std::string, std::set<std::string>> sums;
  bool no_menu = false;  // the setting: program items get no menu entries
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

// Pixel art for a size x size square, centred, its longer side filling the square:
// enlarged by a whole factor by nearest neighbour, so edges stay sharp; between whole
// factors (32 to 48) by nearest neighbour to the next one, then area averaging down;
// reduced, each output pixel keeping the telling one of the pixels whose centres fall
// in it (opaque first, then the colour rarest in the image), so that one-pixel lines,
// light or dark, survive.
rgba_image xs_pixel_art_square(const rgba_image &image, int size);

// ---- running a sync ----

struct xs_request {
  std::string data, config;  // the data and config homes
  bool dry_run = false;      // only tell what would change
  bool off = false;          // take back everything published, and the manifest
  int menu = -1;             // menu entries for program items: 1 on, 0 off, -1 as the manifest says
  // MIME types whose default becomes our opener, a line of the user's own from then on
  // (as a file manager writes it), which later syncs keep.
  std::vector<std::string> make_default;
};

// Publishes the database (found as libqx finds it) into the homes. Each change is a
// line in *lines, each notice (a file name left out, a missing index tool) one in
// *notices. 0 success; 1 an index tool failed (*error names it; it runs again next
// time); 2 trouble (*error says why, with the path), the database named by QX_USER_DB
// not existing among it (then nothing is changed: a typo must not wipe the publication).
int xs_sync(const xs_request &request, std::vector<std::string> *lines, std::vector<std::string> *notices,
            std::string *error);

// What the desktop stack resolves for each registration (a sample name's type, its
// default application, whether our opener is offered or hidden, the icon GTK's default
// themes have at 48 px), asked of GLib, and where that differs from what the sync
// publishes, with the reason. A line each in *lines. 0 all agree, 1 something differs,
// 2 trouble (*error: the database cannot be read, GLib cannot be loaded).
int xs_check(const xs_request &request, std::vector<std::string> *lines, std::string *error);

// The data and config homes: option, else the XDG variable, else under HOME. False when
// neither is given and HOME is not set.
bool xs_default_homes(const char *data_option, const char *config_option, std::string *data,
                      std::string *config);

#endif
