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
  item_names names;
  names.program_name = get_executable_name(item->cmd_line);
  names.last_word = get_filename(item->cmd_line);
  names.arguments = has_args(item->cmd_line);
  names.is_text = std::strcmp(get_extension(names.last_word.c_str()), ".txt") == 0;
  names.last_word_has_extension = has_extension(names.last_word.c_str()) == 1;
  names.is_document = names.arguments != nullptr && names.last_word_has_extension;
  names.lookup_key = names.is_document ? names.last_word : names.program_name;
  names.is_program = names.lookup_key.size() >= 4 &&
                     names.lookup_key.compare(names.lookup_key.size() - 4, 4, ".exe") == 0;
  names.type_name = std::string(item->item_name != nullptr ? item->item_name : "") +
                    (names.is_program ? "-prog" : "-file");
  names.file_name = names.last_word_has_extension ? names.last_word : names.program_name;
  names.file_key = schema::literal_key(names.file_name);
  return names;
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
existing_registration find_existing(const item_names &names, const record_frame &frame) {
  existing_registration existing;
  existing.file = find_file_entry(frame, names.lookup_key);
  existing.type = read_attribute(frame.files, existing.file, frame.fns_type);
  if (!existing.type) return existing;
  existing.file_name = read_attribute(frame.files, existing.file, frame.fns_filename);
  if (*existing.type == names.type_name) {
    existing.found = existing.same_type = true;
  } else if (existing.file_name) {
    // The registration's own rule, not the lookup's: a pattern of a three-letter
    // extension ("*.doc", five characters) is taken over; a longer one is not.
    existing.found = (existing.file_name->size() == 5 && existing.file_name->compare(0, 2, "*.") == 0) ||
                     names_file(*existing.file_name, names.lookup_key);
  }
  if (existing.found) existing.old_type = qx_get_entry(frame.types, 1, existing.type->c_str());
  return existing;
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
                 const existing_registration &existing, const record_frame &frame, qx_attribute old_id,
                 std::optional<std::string> *path) {
  *path = std::nullopt;
  FILE *probe = open_regular_file(xpm);
  if (probe == nullptr) {
    if (!is_absent(errno)) return false;
    if (existing.found) *path = read_attribute(frame.types, existing.old_type, old_id);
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
record_outcome write_icons(const item_rec *item, const item_names &names, existing_registration &existing,
                           const record_frame &frame, qx_entry *type_entry) {
  const std::string stem = icon_file_stem(item->item_name);
  std::optional<std::string> icon_path, mask_path;
  if (!choose_icon(item->icon_xpm, stem, ".icon", existing, frame, frame.type_icon, &icon_path) ||
      !choose_icon(item->mask_xpm, stem, "-mask.icon", existing, frame, frame.type_icon_mask, &mask_path))
    return record_outcome::abort;
  if (names.is_program && (!icon_path || icon_path->find("Generic_Doc_glyph") != std::string::npos)) {
    icon_path = default_icon;
    mask_path = default_mask;
  }
  if (!non_empty(icon_path) || !non_empty(mask_path)) return record_outcome::done;
  write_attribute(frame.types, type_entry, schema::type_icon, type_icon_file, *icon_path);
  write_attribute(frame.types, type_entry, schema::type_icon_mask, type_icon_file, *mask_path);
  if (!existing.found || existing.same_type || existing.old_type == nullptr) return record_outcome::done;
  bool old_icon = read_attribute(frame.types, existing.old_type, frame.type_icon).has_value();
  bool old_mask = read_attribute(frame.types, existing.old_type, frame.type_icon_mask).has_value();
  if (old_icon && old_mask) return record_outcome::done;
  write_attribute(frame.types, &existing.old_type, schema::type_icon, type_icon_file, *icon_path);
  write_attribute(frame.types, &existing.old_type, schema::type_icon_mask, type_icon_file, *mask_path);
  return record_outcome::done;
}

// A document keeps the open command of the type it was found under; one taken over is
// stored as it was. A built one has its outside text made shell-safe.
std::string open_command_for(const item_rec *item, const item_names &names,
                             const existing_registration &existing, const record_frame &frame) {
  if (existing.found && !names.is_program) {
    if (std::optional<std::string> taken_over =
            read_attribute(frame.types, existing.old_type, frame.type_open))
      return *taken_over;
  }
  const std::string prefix = std::string(launcher) + " ";
  if (names.arguments == nullptr) return prefix + "$FILE";
  if (names.is_document && !names.is_program)
    return prefix + escape_shell_specials(patch_slash(item->cmd_line));
  return prefix + escape_shell_specials(names.program_name) + " " +
         escape_shell_specials(patch_slash(names.arguments));
}

// The entry found is rewritten only when it is this very file name: a pattern whose
// type the item happens to share ("*.doc" for an item named doc) stays a pattern.
// One stored before names were escaped is rewritten with the escaped key.
record_outcome write_file_entry(const item_names &names, const existing_registration &existing,
                                const record_frame &frame) {
  qx_entry file_entry = nullptr;
  if (existing.found && existing.same_type && existing.file_name &&
      names_file(*existing.file_name, names.file_name))
    file_entry = existing.file;
  else if (qx_alloc_entry(frame.files, &file_entry) != QX_OK)
    return record_outcome::abort;
  write_attribute(frame.files, &file_entry, schema::fns_type, type_refto_types, names.type_name);
  write_attribute(frame.files, &file_entry, schema::fns_filename, type_str, names.file_key);
  if (qx_add_entry(frame.files, file_entry) != QX_OK) return record_outcome::abort;
  return record_outcome::done;
}

}  // namespace

bool skips_transaction(const item_rec *item) {
  if (item->cmd_line == nullptr || item->cmd_line[0] == '\0') return false;
  return name_item(item).file_name.find_first_of("*?") != std::string::npos;
}

record_outcome register_item(const item_rec *item, const record_frame &frame) {
  if (item->cmd_line == nullptr || item->cmd_line[0] == '\0') return record_outcome::done;
  const item_names names = name_item(item);
  if (names.is_text) return record_outcome::done;

  existing_registration existing = find_existing(names, frame);
  qx_entry type_entry = existing.same_type ? existing.old_type : nullptr;
  if (type_entry == nullptr && qx_alloc_entry(frame.types, &type_entry) != QX_OK)
    return record_outcome::abort;
  if (write_attribute(frame.types, &type_entry, schema::type_name, type_type_id, names.type_name) != QX_OK)
    return record_outcome::abort;
  if (write_icons(item, names, existing, frame, &type_entry) == record_outcome::abort)
    return record_outcome::abort;
  write_attribute(frame.types, &type_entry, schema::type_fgcolor, type_color, default_fgcolor);
  write_attribute(frame.types, &type_entry, schema::type_bgcolor, type_color, default_bgcolor);
  write_attribute(frame.types, &type_entry, schema::type_open, type_call,
                  open_command_for(item, names, existing, frame));
  if (qx_add_entry(frame.types, type_entry) != QX_OK) return record_outcome::abort;
  return write_file_entry(names, existing, frame);
}

}  // namespace registry
