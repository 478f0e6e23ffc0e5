// SPDX-License-Identifier: MIT
// The steps of one program item: its names, an existing registration it relates to, its
// icons, its open command, and the file entry that ties its file name to its type.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/icon_folder.h"
#include "schema/key_kind.h"
#include "wintegrate/icon/icon.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

namespace registry {

namespace {

// The working values of one item, worked out from its command line and name alone.
struct item_names {
  std::string program_name, last_word;
  const char *arguments;  // into the command line; null when it has none
  bool is_text;           // the last word ends in ".txt": nothing to register
  bool last_word_has_extension, is_document, is_program;
  std::string lookup_key, type_name;
  std::string file_name;  // the name the item's file entry registers
  std::string file_key;   // file_name as the FNS_FILENAME written, matching only itself
};

item_names name_item(const item_rec *item) {
  item_names n;
  n.program_name = get_executable_name(item->cmd_line);
  n.last_word = get_filename(item->cmd_line);
  n.arguments = has_args(item->cmd_line);
  n.is_text = std::strcmp(get_extension(n.last_word.c_str()), ".txt") == 0;
  n.last_word_has_extension = has_extension(n.last_word.c_str()) == 1;
  n.is_document = n.arguments != nullptr && n.last_word_has_extension;
  n.lookup_key = n.is_document ? n.last_word : n.program_name;
  n.is_program = n.lookup_key.size() >= 4 && n.lookup_key.compare(n.lookup_key.size() - 4, 4, ".exe") == 0;
  n.type_name =
      std::string(item->item_name != nullptr ? item->item_name : "") + (n.is_program ? "-prog" : "-file");
  n.file_name = n.last_word_has_extension ? n.last_word : n.program_name;
  n.file_key = schema::literal_key(n.file_name);
  return n;
}

// The "Files" entry that the item's lookup key finds, and how it relates to the item.
struct existing_registration {
  qx_entry file = nullptr;
  std::optional<std::string> type, file_name;  // its FNS_TYPE and FNS_FILENAME
  bool found = false, same_type = false;
  qx_entry old_type = nullptr;  // the "Types" entry of its type, when found
};

// The entry relates to the item when it already refers to this type, when it is a
// pattern "*.xyz", or when its file name is exactly the key.
existing_registration find_existing(const item_names &n, const record_frame &h) {
  existing_registration e;
  e.file = find_file_entry(h, n.lookup_key);
  e.type = read_attribute(h.files, e.file, h.fns_type);
  if (!e.type) return e;
  e.file_name = read_attribute(h.files, e.file, h.fns_filename);
  if (*e.type == n.type_name) {
    e.found = e.same_type = true;
  } else if (e.file_name) {
    e.found = schema::kind_of_file_key(*e.file_name) == schema::key_kind::ext ||
              names_file(*e.file_name, n.lookup_key);
  }
  if (e.found) e.old_type = qx_get_entry(h.types, 1, e.type->c_str());
  return e;
}

bool non_empty(const std::optional<std::string> &text) { return text && !text->empty(); }

// Only an XPM file that is not there or is no file at all, an XPM refused for its
// content, or an icon name too long for the folder mean "no icon": each stays so on
// every rerun. Any other failure (too many open files, I/O, no room for the icon) is the
// system's, not the item's: taking it for a missing icon would register the stock icon
// and let the run delete the XPM files as done.
bool is_absent(int cause) {
  return cause == ENOENT || cause == ENOTDIR || cause == EINVAL || cause == ENAMETOOLONG;
}

// The stored path of one icon or mask into *path, or none. An XPM file that can be
// opened is converted into $HOME/.qxtables/<stem><suffix>; the path is stored with
// "$HOME" unexpanded, and only when the conversion wrote the file. Without a usable HOME
// there is nowhere to write, so nothing is converted. An XPM file that cannot be opened
// takes over attribute old_id of the existing type, when the item was found. False
// when opening or converting failed otherwise: the record fails.
bool choose_icon(const char *xpm, const std::string &stem, const char *suffix,
                 const existing_registration &e, const record_frame &h, qx_attribute old_id,
                 std::optional<std::string> *path) {
  *path = std::nullopt;
  FILE *probe = open_regular_file(xpm);
  if (probe == nullptr) {
    if (!is_absent(errno)) return false;
    if (e.found) *path = read_attribute(h.types, e.old_type, old_id);
    return true;
  }
  std::fclose(probe);
  const std::string folder = icon_folder_of(std::getenv("HOME"));
  if (folder.empty()) return true;
  const std::string file = std::string("/") + icon_folder_in_home + "/" + stem + suffix;
  if (convert_xpm_to_icon(xpm, (folder + "/" + stem + suffix).c_str()) == 1) {
    *path = "$HOME" + file;
    return true;
  }
  // The converter names its causes as the probe does; a missing .qxtables folder is one
  // of them.
  return is_absent(errno);
}

// Icon and mask of the item's type, converted, taken over, or the stock ones for a
// program; both or neither are written. An earlier type of the same file name gets
// them too when it lacks one of its own.
record_outcome write_icons(const item_rec *item, const item_names &n, existing_registration &e,
                           const record_frame &h, qx_entry *type_entry) {
  const std::string stem = icon_file_stem(item->item_name);
  std::optional<std::string> icon_path, mask_path;
  if (!choose_icon(item->icon_xpm, stem, ".icon", e, h, h.type_icon, &icon_path) ||
      !choose_icon(item->mask_xpm, stem, "-mask.icon", e, h, h.type_icon_mask, &mask_path))
    return record_outcome::abort;
  if (n.is_program && (!icon_path || icon_path->find("Generic_Doc_glyph") != std::string::npos)) {
    icon_path = default_icon;
    mask_path = default_mask;
  }
  if (!non_empty(icon_path) || !non_empty(mask_path)) return record_outcome::done;
  write_attribute(h.types, type_entry, schema::type_icon, type_icon_file, *icon_path);
  write_attribute(h.types, type_entry, schema::type_icon_mask, type_icon_file, *mask_path);
  if (!e.found || e.same_type || e.old_type == nullptr) return record_outcome::done;
  bool old_icon = read_attribute(h.types, e.old_type, h.type_icon).has_value();
  bool old_mask = read_attribute(h.types, e.old_type, h.type_icon_mask).has_value();
  if (old_icon && old_mask) return record_outcome::done;
  write_attribute(h.types, &e.old_type, schema::type_icon, type_icon_file, *icon_path);
  write_attribute(h.types, &e.old_type, schema::type_icon_mask, type_icon_file, *mask_path);
  return record_outcome::done;
}

// A document keeps the open command of the type it was found under; one taken over is
// stored as it was. A built one has its outside text made shell-safe.
std::string open_command_for(const item_rec *item, const item_names &n, const existing_registration &e,
                             const record_frame &h) {
  if (e.found && !n.is_program) {
    if (std::optional<std::string> taken_over = read_attribute(h.types, e.old_type, h.type_open))
      return *taken_over;
  }
  const std::string prefix = std::string(launcher) + " ";
  if (n.arguments == nullptr) return prefix + "$FILE";
  if (n.is_document && !n.is_program) return prefix + escape_shell_specials(patch_slash(item->cmd_line));
  return prefix + escape_shell_specials(n.program_name) + " " +
         escape_shell_specials(patch_slash(n.arguments));
}

// The entry found is rewritten only when it is this very file name: a pattern whose
// type the item happens to share ("*.doc" for an item named doc) stays a pattern.
// One stored before names were escaped is rewritten with the escaped key.
record_outcome write_file_entry(const item_names &n, const existing_registration &e,
                                const record_frame &h) {
  qx_entry file_entry = nullptr;
  if (e.found && e.same_type && e.file_name && names_file(*e.file_name, n.file_name))
    file_entry = e.file;
  else if (qx_alloc_entry(h.files, &file_entry) != QX_OK)
    return record_outcome::abort;
  write_attribute(h.files, &file_entry, schema::fns_type, type_refto_types, n.type_name);
  write_attribute(h.files, &file_entry, schema::fns_filename, type_str, n.file_key);
  if (qx_add_entry(h.files, file_entry) != QX_OK) return record_outcome::abort;
  return record_outcome::done;
}

}  // namespace

bool skips_transaction(const item_rec *item) {
  if (item->cmd_line == nullptr || item->cmd_line[0] == '\0') return false;
  return name_item(item).file_name.find_first_of("*?") != std::string::npos;
}

record_outcome register_item(const item_rec *item, const record_frame &h) {
  if (item->cmd_line == nullptr || item->cmd_line[0] == '\0') return record_outcome::done;
  const item_names n = name_item(item);
  if (n.is_text) return record_outcome::done;

  existing_registration e = find_existing(n, h);
  qx_entry type_entry = e.same_type ? e.old_type : nullptr;
  if (type_entry == nullptr && qx_alloc_entry(h.types, &type_entry) != QX_OK) return record_outcome::abort;
  if (write_attribute(h.types, &type_entry, schema::type_name, type_type_id, n.type_name) != QX_OK)
    return record_outcome::abort;
  if (write_icons(item, n, e, h, &type_entry) == record_outcome::abort) return record_outcome::abort;
  write_attribute(h.types, &type_entry, schema::type_fgcolor, type_color, default_fgcolor);
  write_attribute(h.types, &type_entry, schema::type_bgcolor, type_color, default_bgcolor);
  write_attribute(h.types, &type_entry, schema::type_open, type_call, open_command_for(item, n, e, h));
  if (qx_add_entry(h.types, type_entry) != QX_OK) return record_outcome::abort;
  return write_file_entry(n, e, h);
}

}  // namespace registry
