// update_quexa: the probe of the type database, then one write transaction per program
// item, then the extension associations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "wintegrate/icon/icon.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

using namespace registry;

namespace {

struct item_handles {
  qx_namespace files = nullptr, types = nullptr;
  qx_attribute fns_type = nullptr, fns_filename = nullptr;
  qx_attribute type_icon = nullptr, type_icon_mask = nullptr, type_open = nullptr;
};

std::optional<std::string> read_attribute(qx_namespace ns, qx_entry entry, qx_attribute id) {
  if (entry == nullptr) return std::nullopt;
  const char *value = qx_get_attribute(ns, entry, id);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool non_empty(const std::optional<std::string> &text) { return text && !text->empty(); }

bool can_open_for_reading(const char *path) {
  if (path == nullptr || path[0] == '\0') return false;
  FILE *stream = std::fopen(path, "r");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

// The stored path of one icon or mask, or none. An XPM file that can be opened is
// converted into $HOME/.qxtables/<stem><suffix>; the path is stored with "$HOME"
// unexpanded, and only when the conversion wrote the file. Without a usable HOME there
// is nowhere to write, so nothing is converted. An XPM file that cannot be opened takes
// over attribute old_id of the existing type old_type, when the item was found.
std::optional<std::string> choose_icon(const char *xpm, const std::string &stem,
                                       const char *suffix, bool found, qx_namespace types,
                                       qx_entry old_type, qx_attribute old_id) {
  if (!can_open_for_reading(xpm))
    return found ? read_attribute(types, old_type, old_id) : std::nullopt;
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  std::string file = "/.qxtables/" + stem + suffix;
  if (convert_xpm_to_icon(xpm, (home + file).c_str()) != 1) return std::nullopt;
  return "$HOME" + file;
}

enum class item_outcome { done, abort };

// Steps of one item inside its open write transaction. abort: the caller ends the use
// of the database without a commit.
item_outcome register_item(const item_rec *item, const item_handles &h) {
  if (item->cmd_line == nullptr || item->cmd_line[0] == '\0') return item_outcome::done;

  const std::string program_name = get_executable_name(item->cmd_line);
  const std::string last_word = get_filename(item->cmd_line);
  const char *arguments = has_args(item->cmd_line);
  if (std::strcmp(get_extension(last_word.c_str()), ".txt") == 0) return item_outcome::done;

  const bool last_word_has_extension = has_extension(last_word.c_str()) == 1;
  const bool is_document = arguments != nullptr && last_word_has_extension;
  const std::string &lookup_key = is_document ? last_word : program_name;
  const bool is_program =
      lookup_key.size() >= 4 && lookup_key.compare(lookup_key.size() - 4, 4, ".exe") == 0;
  const std::string item_name = item->item_name != nullptr ? item->item_name : "";
  const std::string type_name = item_name + (is_program ? "-prog" : "-file");

  // An existing "Files" entry relates to the item when it already refers to this type,
  // when it is a pattern "*.xyz", or when its file name is exactly the key.
  bool found = false, same_type = false;
  qx_entry existing = qx_get_entry(h.files, 1, lookup_key.c_str());
  std::optional<std::string> existing_type = read_attribute(h.files, existing, h.fns_type);
  std::optional<std::string> existing_name;
  if (existing_type) {
    existing_name = read_attribute(h.files, existing, h.fns_filename);
    if (*existing_type == type_name) {
      found = same_type = true;
    } else if (existing_name) {
      found = (existing_name->size() == 5 && existing_name->compare(0, 2, "*.") == 0) ||
              *existing_name == lookup_key;
    }
  }

  qx_entry old_type = nullptr, type_entry = nullptr, file_entry = nullptr;
  if (found) {
    old_type = qx_get_entry(h.types, 1, existing_type->c_str());
    if (same_type) type_entry = old_type;
  }
  if (type_entry == nullptr && qx_alloc_entry(h.types, &type_entry) != QX_OK)
    return item_outcome::abort;
  if (write_attribute(h.types, &type_entry, "TYPE_NAME", type_type_id, type_name) != QX_OK)
    return item_outcome::abort;

  const std::string stem = icon_file_stem(item->item_name);
  std::optional<std::string> icon_path = choose_icon(item->icon_xpm, stem, ".icon", found,
                                                     h.types, old_type, h.type_icon);
  std::optional<std::string> mask_path = choose_icon(item->mask_xpm, stem, "-mask.icon", found,
                                                     h.types, old_type, h.type_icon_mask);
  if (is_program && (!icon_path || icon_path->find("Generic_Doc_glyph") != std::string::npos)) {
    icon_path = default_icon;
    mask_path = default_mask;
  }

  if (non_empty(icon_path) && non_empty(mask_path)) {
    write_attribute(h.types, &type_entry, "TYPE_ICON", type_icon_file, *icon_path);
    write_attribute(h.types, &type_entry, "TYPE_ICON_MASK", type_icon_file, *mask_path);
    // An earlier type of the same file name gets the icon only when it lacks one.
    if (found && !same_type && old_type != nullptr) {
      bool old_icon = read_attribute(h.types, old_type, h.type_icon).has_value();
      bool old_mask = read_attribute(h.types, old_type, h.type_icon_mask).has_value();
      if (!old_icon || !old_mask) {
        write_attribute(h.types, &old_type, "TYPE_ICON", type_icon_file, *icon_path);
        write_attribute(h.types, &old_type, "TYPE_ICON_MASK", type_icon_file, *mask_path);
      }
    }
  }

  write_attribute(h.types, &type_entry, "TYPE_FGCOLOR", type_color, default_fgcolor);
  write_attribute(h.types, &type_entry, "TYPE_BGCOLOR", type_color, default_bgcolor);

  // A document keeps the open command of the type it was found under; one taken over is
  // stored as it was. A built one has its outside text made shell-safe.
  std::optional<std::string> open_command;
  if (found && !is_program) open_command = read_attribute(h.types, old_type, h.type_open);
  if (!open_command) {
    if (arguments == nullptr)
      open_command = std::string(launcher) + " $FILE";
    else if (is_document && !is_program)
      open_command = std::string(launcher) + " " + escape_shell_specials(patch_slash(item->cmd_line));
    else
      open_command = std::string(launcher) + " " + escape_shell_specials(program_name) + " " +
                     escape_shell_specials(patch_slash(arguments));
  }
  write_attribute(h.types, &type_entry, "TYPE_OPEN", type_call, *open_command);

  if (qx_add_entry(h.types, type_entry) != QX_OK) return item_outcome::abort;

  // The entry found is rewritten only when it is this very file name: a pattern whose
  // type the item happens to share ("*.doc" for an item named doc) stays a pattern.
  const std::string &file_name = last_word_has_extension ? last_word : program_name;
  if (found && same_type && existing_name == file_name)
    file_entry = existing;
  else if (qx_alloc_entry(h.files, &file_entry) != QX_OK)
    return item_outcome::abort;
  write_attribute(h.files, &file_entry, "FNS_TYPE", type_refto_types, type_name);
  write_attribute(h.files, &file_entry, "FNS_FILENAME", type_str, file_name);
  if (qx_add_entry(h.files, file_entry) != QX_OK) return item_outcome::abort;
  return item_outcome::done;
}

}  // namespace

// 1 when the probe, every program item and every extension association went through.
// A failure ends the call at once; the records committed before it stay.
int update_quexa(item_rec *commands, ext_rec *extensions) {
  if (commands == nullptr && extensions == nullptr) return 0;

  // The probe shows the database can be written, and adds missing namespaces.
  qx_namespace files = nullptr, types = nullptr;
  if (!open_qx_database(database_name, &files, &types)) return 0;
  if (!close_qx_database(database_name)) return 0;

  for (const item_rec *item = commands; item != nullptr; item = item->next) {
    item_handles h;
    if (!open_qx_database(database_name, &h.files, &h.types)) return 0;
    h.fns_type = qx_get_attribute_id(h.files, "FNS_TYPE");
    h.fns_filename = qx_get_attribute_id(h.files, "FNS_FILENAME");
    h.type_icon = qx_get_attribute_id(h.types, "TYPE_ICON");
    h.type_icon_mask = qx_get_attribute_id(h.types, "TYPE_ICON_MASK");
    h.type_open = qx_get_attribute_id(h.types, "TYPE_OPEN");
    if (register_item(item, h) == item_outcome::abort) {
      // Neither commit nor abort: ending the use leaves this item's writes uncommitted.
      qx_end();
      return 0;
    }
    if (!close_qx_database(database_name)) return 0;
  }
  return register_extensions(extensions);
}
