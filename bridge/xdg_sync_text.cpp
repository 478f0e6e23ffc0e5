// SPDX-License-Identifier: MIT
// qx xdg-sync: the texts it writes. Pure functions over plain records; the database is
// read by the plan (xdg_sync_plan.cpp), the data home by the changes and their
// application (xdg_sync_diff.cpp, xdg_sync_apply.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bridge/xdg_sync.h"
#include "bridge/xdg_sync_menu.h"
#include "common/ascii.h"
#include "schema/key_kind.h"

namespace {

// Longest safe name kept whole: "x-qx-" and it stay within the 127 bytes of a media
// subtype, and every file name built from it within 255.
const size_t max_safe = 100;

bool is_safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}

uint32_t fnv1a(const std::string &text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when it is not one.
size_t utf8_length(const unsigned char *s, size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((s[i] & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xe0 && s[1] < 0xa0) return 0;
  if (c == 0xed && s[1] > 0x9f) return 0;
  if (c == 0xf0 && s[1] < 0x90) return 0;
  if (c == 0xf4 && s[1] > 0x8f) return 0;
  return len;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void append_xml_escaped(std::string *out, const std::string &text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += attribute ? "&quot;" : "\"";
        break;
      // A parser turns a literal tab in an attribute into a blank.
      case '\t':
        *out += attribute ? "&#9;" : "\t";
        break;
      default:
        *out += c;
    }
  }
}

// A value of type string or localestring: backslash and the control characters that have
// an escape, and a leading blank that the reader would strip.
std::string escape_value(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

// Characters that make the Desktop Entry rules quote an argument.
bool needs_quotes(const std::string &arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

std::string quote_arg(const std::string &arg) {
  std::string out;
  if (!needs_quotes(arg)) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // Field codes are expanded anywhere in the line, quoted or not.
  std::string escaped;
  for (char c : out) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// The lines of a text with their line ends, so that every line left alone comes back
// byte for byte.
std::vector<std::string> lines_with_ends(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < text.size();) {
    size_t nl = text.find('\n', i);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(i, end - i));
    i = end;
  }
  return lines;
}

std::string trim(const std::string &text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

bool safe_tail(const std::string &s, size_t from, size_t end) {
  if (end <= from) return false;
  for (size_t i = from; i < end; ++i)
    if (!is_safe_char(s[i])) return false;
  return true;
}

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool ends_with(const std::string &s, const char *suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// "PREFIX" safe-name "SUFFIX" for the given parts.
bool has_safe_middle(const std::string &s, const char *prefix, const char *suffix) {
  return starts_with(s, prefix) && ends_with(s, suffix) &&
         safe_tail(s, std::strlen(prefix), s.size() - std::strlen(suffix));
}

}  // namespace

std::string xs_desktop_value(const std::string &text) { return escape_value(xs_clean_utf8(text)); }
std::string xs_exec_arg(const std::string &arg) { return quote_arg(arg); }

const std::string *xs_type_rec::get(const char *attribute) const {
  auto it = attrs.find(attribute);
  return it == attrs.end() ? nullptr : &it->second;
}

std::string xs_safe_name(const std::string &type_name) {
  std::string out;
  for (char c : ascii_folded(type_name)) out += is_safe_char(c) ? c : '-';
  if (out.size() > max_safe) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(fnv1a(type_name)));
    out = out.substr(0, max_safe - std::strlen(hash)) + hash;
  }
  return out;
}

std::map<std::string, std::string> xs_assign_safe_names(const std::vector<const xs_type_rec *> &types) {
  std::vector<const xs_type_rec *> by_age = types;
  std::sort(by_age.begin(), by_age.end(),
            [](const xs_type_rec *a, const xs_type_rec *b) { return a->id < b->id; });
  std::set<std::string> natural, taken;
  for (const xs_type_rec *t : by_age) natural.insert(xs_safe_name(t->name));
  std::map<std::string, std::string> out;
  for (const xs_type_rec *t : by_age) {
    std::string base = xs_safe_name(t->name), name = base;
    for (int n = 2; taken.count(name) || (name != base && natural.count(name)); ++n)
      name = base + "-" + std::to_string(n);
    taken.insert(name);
    out[t->name] = name;
  }
  return out;
}

std::string xs_mime_type(const std::string &safe) { return "application/x-qx-" + safe; }
std::string xs_icon_name(const std::string &safe) { return "application-x-qx-" + safe; }
std::string xs_desktop_name(const std::string &safe) { return "qx-" + safe + ".desktop"; }

std::string xs_display_name(const std::string &type_name) {
  for (const char *ending : {"-prog", "-file"})
    if (ends_with(type_name, ending) && type_name.size() > std::strlen(ending))
      return type_name.substr(0, type_name.size() - std::strlen(ending));
  return type_name;
}

bool xs_valid_utf8(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_length(s + i, text.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string xs_clean_utf8(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_length(s + i, text.size() - i);
    if (len == 0 || (len == 1 && is_control(s[i]) && s[i] != '\t' && s[i] != '\n')) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

void xs_read_globs2(const std::string &text, xs_system_exts *exts) {
  // Lines are WEIGHT:TYPE:PATTERN[:FLAGS[:...]], the heaviest first; a pattern holds no
  // colon. The first type seen for a key is the one the system gives.
  for (size_t i = 0; i < text.size();) {
    size_t nl = text.find('\n', i);
    std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
    i = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    size_t c3 = line.find(':', c2 + 1);
    std::string type = line.substr(c1 + 1, c2 - c1 - 1);
    std::string pattern = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
    std::string flags = c3 == std::string::npos ? "" : line.substr(c3 + 1);
    if (starts_with(type, "application/x-qx-") || type.find('/') == std::string::npos) continue;
    if (schema::ext_of_file_key(pattern).empty()) continue;
    bool case_sensitive = false;
    for (size_t f = 0; f <= flags.size();) {
      size_t comma = flags.find_first_of(",:", f);
      if (flags.substr(f, comma == std::string::npos ? std::string::npos : comma - f) == "cs")
        case_sensitive = true;
      if (comma == std::string::npos) break;
      f = comma + 1;
    }
    std::string key = case_sensitive ? "cs:" + pattern.substr(2) : ascii_folded(pattern.substr(2));
    exts->insert({key, type});
  }
}

const std::string *xs_system_type(const xs_system_exts &exts, const std::string &pattern) {
  if (schema::ext_of_file_key(pattern).empty()) return nullptr;
  // A case-sensitive glob of the same spelling is the more specific of the two.
  auto it = exts.find("cs:" + pattern.substr(2));
  if (it == exts.end()) it = exts.find(ascii_folded(pattern.substr(2)));
  return it == exts.end() ? nullptr : &it->second;
}

void xs_make_globs(const std::vector<xs_file_rec> &files,
                   const std::map<std::string, std::string> &type_of_file,
                   std::map<std::string, std::vector<xs_glob>> *globs_by_mime,
                   std::vector<std::string> *skipped) {
  std::map<std::string, std::set<std::string>> adopted;
  xs_make_globs(files, type_of_file, xs_system_exts(), globs_by_mime, &adopted, skipped);
}

void xs_make_globs(const std::vector<xs_file_rec> &files,
                   const std::map<std::string, std::string> &type_of_file, const xs_system_exts &system,
                   std::map<std::string, std::vector<xs_glob>> *globs_by_mime,
                   std::map<std::string, std::set<std::string>> *adopted,
                   std::vector<std::string> *skipped) {
  // The entry that wins each key, as the lookup's steps see keys: an exact name by its
  // folded form (the exact step can only pick among spellings the stack folds anyway),
  // "*.EXT" by its folded EXT, another pattern by its folded text.
  std::map<std::pair<schema::key_kind, std::string>, const xs_file_rec *> winner;
  for (const xs_file_rec &f : files) {
    if (f.filename.empty()) continue;
    std::string folded = ascii_folded(f.filename);
    const xs_file_rec *&w = winner[{schema::kind_of_file_key(folded), folded}];
    if (!w || f.id > w->id) w = &f;
  }
  std::vector<std::pair<long long, std::pair<std::string, std::string>>> globs;  // age rank of patterns
  for (const auto &kv : winner) {
    const xs_file_rec &f = *kv.second;
    auto mime = type_of_file.find(f.type);
    if (mime == type_of_file.end()) continue;
    const std::string &pattern = f.filename;  // as stored: the globs match without case anyway
    bool writable = xs_valid_utf8(pattern);
    for (unsigned char c : pattern)
      if (is_control(c) && c != '\t') writable = false;
    // GLib matches no literal with a backslash, escaped or not.
    if (kv.first.first == schema::key_kind::exact && pattern.find('\\') != std::string::npos)
      writable = false;
    if (!writable) {
      skipped->push_back(f.filename);
      continue;
    }
    if (kv.first.first == schema::key_kind::exact) {
      (*globs_by_mime)[mime->second].push_back({pattern, 100});
    } else if (kv.first.first == schema::key_kind::ext) {
      // A system type stays the system's: no glob of ours competes with it.
      if (const std::string *theirs = xs_system_type(system, pattern)) {
        (*adopted)[mime->second].insert(*theirs);
        continue;
      }
      int length = static_cast<int>(pattern.size()) - 2;
      (*globs_by_mime)[mime->second].push_back({pattern, 86 + std::min(length, 13)});
    } else {
      globs.push_back({f.id, {mime->second, pattern}});
    }
  }
  // Other patterns: the lookup tries the newest first, so it weighs most; all of them
  // stay above every pattern of the system database (80 at most) and below "*.EXT".
  std::sort(globs.begin(), globs.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (size_t rank = 0; rank < globs.size(); ++rank)
    (*globs_by_mime)[globs[rank].second.first].push_back(
        {globs[rank].second.second, std::max(81, 85 - static_cast<int>(rank))});
}

std::string xs_package_xml(const std::vector<xs_mime_rec> &types) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Written by qx xdg-sync from the type database; the next sync replaces it. -->\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const xs_mime_rec &t : types) {
    out += "  <mime-type type=\"" + t.mime + "\">\n    <comment>";
    append_xml_escaped(&out, xs_clean_utf8(t.comment), false);
    out += "</comment>\n";
    if (!t.icon.empty()) out += "    <icon name=\"" + t.icon + "\"/>\n";
    // GTK tries every name of a type in the current theme before hicolor, the generic
    // name among them: ours must come first there too, or the theme's generic icon wins.
    if (!t.icon.empty() && t.own_icon) out += "    <generic-icon name=\"" + t.icon + "\"/>\n";
    for (const xs_glob &g : t.globs) {
      out += "    <glob pattern=\"";
      append_xml_escaped(&out, g.pattern, true);
      out += "\" weight=\"" + std::to_string(g.weight) + "\"/>\n";
    }
    out += "  </mime-type>\n";
  }
  out += "</mime-info>\n";
  return out;
}

std::string xs_desktop_entry(const std::string &name, const std::vector<std::string> &mimes,
                             const std::string &icon, const std::string &exec,
                             const std::string &launcher) {
  std::string out =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      escape_value(xs_clean_utf8(name)) +
      "\n"
      "Comment=Windows program, run by the Nemvo layer\n"
      "NoDisplay=true\n"
      "MimeType=";
  for (const std::string &m : mimes) out += m + ";";
  out += "\n";
  if (!icon.empty()) out += "Icon=" + icon + "\n";
  if (!launcher.empty()) out += "TryExec=" + escape_value(launcher) + "\n";
  out += "Exec=" + exec + "\n";
  return out;
}

bool xs_plain_word(const std::string &text, bool path) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '+' || c == '-' || (path && c == '/')))
      return false;
  return true;
}

std::string xs_launcher_exec(const std::string &qx, const std::string &db, const std::string &type_name,
                             bool with_file) {
  // A path that is not plain is quoted for GLib's parser; the simplest parsers cannot
  // take it, which qx(1) says.
  std::string line = xs_plain_word(qx, true) ? qx : quote_arg(qx);
  if (!db.empty()) line += " " + (xs_plain_word(db, true) ? "--db=" + db : quote_arg("--db=" + db));
  line += " open --notify";
  if (xs_plain_word(type_name, false)) {
    line += " --type=" + type_name;
  } else {
    static const char hex[] = "0123456789abcdef";
    line += " --type-hex=";
    for (unsigned char c : type_name) {
      line += hex[c >> 4];
      line += hex[c & 15];
    }
  }
  if (with_file) line += " %f";
  return escape_value(line);
}

std::string xs_program_file(const std::vector<xs_word> &words) {
  for (size_t i = 1; i < words.size(); ++i) {
    const xs_word &w = words[i];
    if (!w.file_at.empty()) return "";  // the file itself is what runs
    if (w.text.empty() || w.text[0] == '-') continue;
    size_t cut = w.text.find_last_of("\\/");
    return ascii_folded(cut == std::string::npos ? w.text : w.text.substr(cut + 1));
  }
  return "";
}

std::string xs_opener_name(const std::string &type_name, bool association,
                           const std::vector<xs_word> &words,
                           const std::map<std::string, std::string> &programs) {
  const std::string program = association ? xs_program_file(words) : "";
  if (program.empty()) {
    std::string shown = xs_display_name(type_name);
    return shown.empty() ? type_name : shown;
  }
  auto registered = programs.find(program);
  if (registered != programs.end() && !registered->second.empty()) return registered->second;
  // "write.exe" as "Write (write.exe)": the name without its extension, capitalised.
  std::string stem = program.substr(0, program.rfind('.') == 0 ? std::string::npos : program.rfind('.'));
  if (stem.empty()) stem = program;
  if (stem[0] >= 'a' && stem[0] <= 'z') stem[0] = static_cast<char>(stem[0] - 'a' + 'A');
  return stem + " (" + program + ")";
}

std::string xs_merge_mimeapps(const std::string &text, const std::map<std::string, std::string> &wanted,
                              const xs_line_set &owned, xs_line_set *now_owned,
                              std::vector<std::string> *changes) {
  const std::vector<std::string> lines = lines_with_ends(text);
  std::set<std::string> handled;
  std::vector<std::string> out;
  bool in_defaults = false, in_first = false, seen_defaults = false;
  long insert_at = -1;  // in out: after the last line of the first [Default Applications]
  for (const std::string &raw : lines) {
    std::string content = trim(raw.back() == '\n' ? raw.substr(0, raw.size() - 1) : raw);
    if (!content.empty() && content[0] == '[') {
      in_defaults = content == "[Default Applications]";
      in_first = in_defaults && !seen_defaults;
      seen_defaults = seen_defaults || in_defaults;
      out.push_back(raw);
      if (in_first) insert_at = static_cast<long>(out.size());
      continue;
    }
    size_t eq = content.find('=');
    if (in_defaults && !content.empty() && content[0] != '#' && eq != std::string::npos) {
      std::string key = trim(content.substr(0, eq)), value = trim(content.substr(eq + 1));
      auto want = wanted.find(key);
      bool ours = owned.count({key, value}) || (want != wanted.end() && want->second == value);
      if (ours && (want == wanted.end() || handled.count(key))) {
        changes->push_back("remove " + key + "=" + value);
        continue;
      }
      handled.insert(key);  // ours, or the user's choice, which stands
      if (ours && want->second != value) {
        changes->push_back("replace " + key + "=" + value + " by " + key + "=" + want->second);
        out.push_back(key + "=" + want->second + "\n");
      } else {
        out.push_back(raw);
      }
      if (ours) now_owned->insert({key, want->second});
    } else {
      out.push_back(raw);
    }
    if (in_first && !content.empty()) insert_at = static_cast<long>(out.size());
  }
  std::vector<std::string> added;
  for (const auto &kv : wanted) {
    if (handled.count(kv.first)) continue;
    added.push_back(kv.first + "=" + kv.second + "\n");
    changes->push_back("add " + kv.first + "=" + kv.second);
    now_owned->insert(kv);
  }
  if (!added.empty()) {
    if (insert_at < 0) {
      if (!out.empty() && out.back().back() != '\n') out.back() += '\n';
      if (!out.empty()) out.push_back("\n");
      out.push_back("[Default Applications]\n");
      insert_at = static_cast<long>(out.size());
    } else if (out[static_cast<size_t>(insert_at) - 1].back() != '\n') {
      out[static_cast<size_t>(insert_at) - 1] += '\n';  // a last line without its line end
    }
    out.insert(out.begin() + insert_at, added.begin(), added.end());
  }
  std::string result;
  for (const std::string &l : out) result += l;
  return result;
}

std::string xs_merge_added(const std::string &text,
                           const std::map<std::string, std::set<std::string>> &wanted,
                           const xs_line_set &owned, xs_line_set *now_owned,
                           std::vector<std::string> *changes) {
  const std::vector<std::string> lines = lines_with_ends(text);
  std::set<std::string> handled;
  std::vector<std::string> out;
  bool in_added = false, in_first = false, seen = false;
  long insert_at = -1;  // in out: after the last line of the first [Added Associations]
  for (const std::string &raw : lines) {
    std::string content = trim(raw.back() == '\n' ? raw.substr(0, raw.size() - 1) : raw);
    if (!content.empty() && content[0] == '[') {
      in_added = content == "[Added Associations]";
      in_first = in_added && !seen;
      seen = seen || in_added;
      out.push_back(raw);
      if (in_first) insert_at = static_cast<long>(out.size());
      continue;
    }
    size_t eq = content.find('=');
    if (!in_added || content.empty() || content[0] == '#' || eq == std::string::npos) {
      out.push_back(raw);
      if (in_first && !content.empty()) insert_at = static_cast<long>(out.size());
      continue;
    }
    std::string key = trim(content.substr(0, eq)), value = trim(content.substr(eq + 1));
    auto want = wanted.find(key);
    std::vector<std::string> list, kept;
    for (size_t i = 0; i <= value.size();) {
      size_t semi = value.find(';', i);
      std::string item = trim(value.substr(i, semi == std::string::npos ? std::string::npos : semi - i));
      if (!item.empty()) list.push_back(item);
      if (semi == std::string::npos) break;
      i = semi + 1;
    }
    bool first_line = !handled.count(key);
    std::set<std::string> present;
    for (const std::string &item : list) {
      bool wanted_here = want != wanted.end() && want->second.count(item);
      // Ours no longer wanted, or a second copy of a wanted one: it goes.
      if ((owned.count({key, item}) && !wanted_here) ||
          (wanted_here && (!first_line || present.count(item)))) {
        changes->push_back("remove " + key + "=" + item + " from [Added Associations]");
        continue;
      }
      present.insert(item);
      kept.push_back(item);
    }
    if (first_line && want != wanted.end()) {
      for (const std::string &d : want->second) {
        now_owned->insert({key, d});
        if (present.count(d)) continue;
        kept.push_back(d);
        changes->push_back("add " + key + "=" + d + " to [Added Associations]");
      }
    }
    handled.insert(key);
    if (kept == list) {
      out.push_back(raw);
    } else if (!kept.empty()) {
      std::string line = key + "=";
      for (const std::string &k : kept) line += k + ";";
      out.push_back(line + "\n");
    }
    if (in_first) insert_at = static_cast<long>(out.size());
  }
  std::vector<std::string> added;
  for (const auto &kv : wanted) {
    if (handled.count(kv.first) || kv.second.empty()) continue;
    std::string line = kv.first + "=";
    for (const std::string &d : kv.second) {
      line += d + ";";
      now_owned->insert({kv.first, d});
      changes->push_back("add " + kv.first + "=" + d + " to [Added Associations]");
    }
    added.push_back(line + "\n");
  }
  if (!added.empty()) {
    if (insert_at < 0) {
      if (!out.empty() && out.back().back() != '\n') out.back() += '\n';
      if (!out.empty()) out.push_back("\n");
      out.push_back("[Added Associations]\n");
      insert_at = static_cast<long>(out.size());
    } else if (out[static_cast<size_t>(insert_at) - 1].back() != '\n') {
      out[static_cast<size_t>(insert_at) - 1] += '\n';
    }
    out.insert(out.begin() + insert_at, added.begin(), added.end());
  }
  std::string result;
  for (const std::string &l : out) result += l;
  return result;
}

std::vector<std::pair<std::string, std::string>> xs_section_entries(const std::string &text,
                                                                    const std::string &section) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in_section = false;
  for (const std::string &raw : lines_with_ends(text)) {
    std::string content = trim(raw.back() == '\n' ? raw.substr(0, raw.size() - 1) : raw);
    if (!content.empty() && content[0] == '[') {
      in_section = content == "[" + section + "]";
      continue;
    }
    size_t eq = content.find('=');
    if (!in_section || content[0] == '#' || eq == std::string::npos) continue;
    const std::string key = trim(content.substr(0, eq)), value = content.substr(eq + 1);
    for (size_t i = 0; i <= value.size();) {
      size_t semi = value.find(';', i);
      std::string item = trim(value.substr(i, semi == std::string::npos ? std::string::npos : semi - i));
      if (!item.empty()) out.push_back({key, item});
      if (semi == std::string::npos) break;
      i = semi + 1;
    }
  }
  return out;
}

std::vector<std::string> xs_listed_entries(const std::string &text, const std::string &section,
                                           const std::string &mime) {
  std::vector<std::string> out;
  for (const auto &e : xs_section_entries(text, section))
    if (e.first == mime) out.push_back(e.second);
  return out;
}

std::string xs_format_manifest(const xs_manifest &m) {
  std::string out =
      "# qx xdg-sync: what the last sync wrote, removed by a later one when the database drops it\n";
  for (const std::string &f : m.files) out += "file " + f + "\n";
  for (const auto &d : m.defaults) out += "default " + d.first + "=" + d.second + "\n";
  for (const auto &d : m.added) out += "added " + d.first + "=" + d.second + "\n";
  for (const auto &f : m.sums)
    for (const std::string &sum : f.second) out += "sum " + sum + " " + f.first + "\n";
  for (const std::string &s : m.stale) out += "stale " + s + "\n";
  if (m.no_menu) out += "menu off\n";
  if (m.off) out += "off\n";
  return out;
}

bool xs_owned_path(const std::string &rel) {
  if (rel == "mime/packages/qx-types.xml" || has_safe_middle(rel, "applications/qx-", ".desktop") ||
      has_safe_middle(rel, "applications/qx-item_", ".desktop") || rel == xs_menu_rel ||
      rel == xs_directory_rel)
    return true;
  for (int size : xs_icon_sizes) {
    const std::string dir = "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size);
    if (has_safe_middle(rel, (dir + "/mimetypes/application-x-qx-").c_str(), ".png") ||
        has_safe_middle(rel, (dir + "/apps/qx-").c_str(), ".png"))
      return true;
  }
  return false;
}

namespace {

// A MIME type as mimeapps.list keys it: media/subtype of plain characters.
bool is_media_type(const std::string &text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr(".+-_", c) != nullptr;
    if (!plain && i != slash) return false;
  }
  return true;
}

bool is_desktop_id(const std::string &text) {
  return text.size() > 8 && text.compare(text.size() - 8, 8, ".desktop") == 0 &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
             std::string::npos;
}

}  // namespace

xs_manifest xs_parse_manifest(const std::string &text) {
  xs_manifest m;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
    i = nl == std::string::npos ? text.size() : nl + 1;
    if (starts_with(line, "file ")) {
      std::string rel = line.substr(5);
      if (xs_owned_path(rel)) m.files.insert(rel);
    } else if (starts_with(line, "default ")) {
      std::string rest = line.substr(8);
      size_t eq = rest.find('=');
      if (eq == std::string::npos) continue;
      std::string mime = rest.substr(0, eq), value = rest.substr(eq + 1);
      // Ours, or the system's default that a sync wrote so that ours does not become it.
      if (is_media_type(mime) && (has_safe_middle(value, "qx-", ".desktop") ||
                                  (!starts_with(mime, "application/x-qx-") && is_desktop_id(value))))
        m.defaults.insert({mime, value});
    } else if (starts_with(line, "added ")) {
      std::string rest = line.substr(6);
      size_t eq = rest.find('=');
      if (eq == std::string::npos) continue;
      std::string mime = rest.substr(0, eq), value = rest.substr(eq + 1);
      if (is_media_type(mime) && has_safe_middle(value, "qx-", ".desktop")) m.added.insert({mime, value});
    } else if (starts_with(line, "sum ")) {
      size_t blank = line.find(' ', 4);
      if (blank != 20) continue;
      std::string sum = line.substr(4, 16), rel = line.substr(21);
      if (sum.find_first_not_of("0123456789abcdef") == std::string::npos && xs_owned_path(rel))
        m.sums[rel].insert(sum);
    } else if (line == "menu off") {
      m.no_menu = true;
    } else if (line == "off") {
      m.off = true;
    } else if (starts_with(line, "stale ")) {
      std::string area = line.substr(6);
      if (area == "mime" || area == "applications" || area == "icons") m.stale.insert(area);
    }
  }
  return m;
}
