// SPDX-License-Identifier: MIT
// The steps of one association of win.ini: its pattern, its type and open command, and
// what the type takes over from the program's own registration.
#include <cstring>
#include <optional>
#include <string>

#include "schema/key_kind.h"
#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/registry/registry_internal.h"

namespace registry {

namespace {

// The "Types" entry that name is registered under in "Files", or null. The "Files"
// entry counts only when its file name is exactly name, or its escaped key (so not a
// pattern or a case-folded match standing in for it), and its type exists.
qx_entry find_registration(const record_frame &frame, const std::string &name) {
  qx_entry file = find_file_entry(frame, name);
  if (file == nullptr) return nullptr;
  const char *filename = qx_get_attribute(frame.files, file, frame.fns_filename);
  if (filename == nullptr || !names_file(filename, name)) return nullptr;
  const char *type = qx_get_attribute(frame.files, file, frame.fns_type);
  if (type == nullptr) return nullptr;
  return qx_get_entry(frame.types, 1, type);
}

// "nemvo -s" and the Windows command, backslashes doubled and lower-cased, with the
// first marker "^.ext" replaced by "$FILE", or " $FILE" appended when there is none.
// The text around the marker comes from win.ini and is made shell-safe; "$FILE" is ours.
std::string build_open_command(const char *command, const std::string &ext) {
  const std::string lowered = lower_ascii(patch_slash(command));
  const std::string marker = lower_ascii("^." + ext);
  std::string::size_type at = lowered.find(marker);
  std::string open_command = std::string(launcher) + " ";
  if (at == std::string::npos) return open_command + escape_shell_specials(lowered) + " $FILE";
  return open_command + escape_shell_specials(lowered, at, marker.size());
}

bool is_txt(const char *ext) { return ext != nullptr && lower_ascii(ext) == "txt"; }

bool is_empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// A key "*" would register the pattern "*.*", which captures every dotted file name
// without a better match, and every glob pattern costs every lookup a scan. A bracket
// makes a class ("d[a-z]c" captures report.doc) and a backslash escapes ("d\oc" is
// doc), so neither can stand in a pattern meant as one extension.
bool is_windows_extension(const char *ext) {
  for (const char *c = ext; c != nullptr && *c != '\0'; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7f || std::strchr("*?/ []\\", u) != nullptr) return false;
  }
  return true;
}

}  // namespace

bool skips_transaction(const ext_rec *rec) {
  return is_txt(rec->ext) || (is_empty(rec->ext) && !is_empty(rec->command)) ||
         !is_windows_extension(rec->ext);
}

record_outcome register_extension(const ext_rec *rec, const record_frame &frame) {
  if (is_empty(rec->command)) return record_outcome::done;
  const std::string ext = rec->ext;
  const std::string program_name = get_executable_name(rec->command);
  const std::string type_name = ext + "-file";
  const std::string pattern = schema::ext_key(ext);  // never empty: skips_transaction refused such ext
  const std::string open_command = build_open_command(rec->command, ext);

  qx_entry type_entry = find_registration(frame, pattern);
  const bool pattern_found = type_entry != nullptr;
  qx_entry program_type = find_registration(frame, program_name);

  std::optional<std::string> icon, mask, fgcolor, bgcolor;
  if (program_type != nullptr) {
    icon = read_attribute(frame.types, program_type, frame.type_icon);
    mask = read_attribute(frame.types, program_type, frame.type_icon_mask);
    fgcolor = read_attribute(frame.types, program_type, frame.type_fgcolor);
    bgcolor = read_attribute(frame.types, program_type, frame.type_bgcolor);
  }

  if (!pattern_found) {
    qx_entry file_entry = nullptr;
    if (qx_alloc_entry(frame.files, &file_entry) != QX_OK) return record_outcome::abort;
    write_attribute(frame.files, &file_entry, schema::fns_filename, type_str, pattern);
    write_attribute(frame.files, &file_entry, schema::fns_type, type_refto_types, type_name);
    if (qx_add_entry(frame.files, file_entry) != QX_OK) return record_outcome::abort;
    if (qx_alloc_entry(frame.types, &type_entry) != QX_OK) return record_outcome::abort;
    write_attribute(frame.types, &type_entry, schema::type_name, type_type_id, type_name);
  }

  write_attribute(frame.types, &type_entry, schema::type_open, type_call, open_command);
  // The stock icon is the desktop's own; documents keep their own default for it.
  if (icon && !icon->empty() && mask && !mask->empty() &&
      icon->find("default.glyx") == std::string::npos) {
    write_attribute(frame.types, &type_entry, schema::type_icon, type_icon_file, *icon);
    write_attribute(frame.types, &type_entry, schema::type_icon_mask, type_icon_file, *mask);
  }
  write_attribute(frame.types, &type_entry, schema::type_fgcolor, type_color,
                  fgcolor ? *fgcolor : std::string(default_fgcolor));
  write_attribute(frame.types, &type_entry, schema::type_bgcolor, type_color,
                  bgcolor ? *bgcolor : std::string(default_bgcolor));

  if (!pattern_found && qx_add_entry(frame.types, type_entry) != QX_OK) return record_outcome::abort;
  return record_outcome::done;
}

}  // namespace registry
