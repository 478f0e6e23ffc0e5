// SPDX-License-Identifier: MIT
// qx xdg-sync: the plan, what the database asks to be published.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/output.h"
#include "bridge/xdg_sync_menu.h"
#include "bridge/xdg_sync_steps.h"
#include "common/ascii.h"
#include "qx/qx.h"
#include "schema/names.h"

const char xs_package_rel[] = "mime/packages/qx-types.xml";

namespace {

struct db_contents {
  std::map<long long, std::map<std::string, std::string>> files, types;
};

int collect_row(const qx_walk_row *row, void *context) {
  db_contents &db = *static_cast<db_contents *>(context);
  std::map<long long, std::map<std::string, std::string>> *ns = nullptr;
  if (std::strcmp(row->ns, schema::files) == 0)
    ns = &db.files;
  else if (std::strcmp(row->ns, schema::types) == 0)
    ns = &db.types;
  if (ns) (*ns)[row->entry][row->name] = std::string(row->value, row->value_length);
  return QX_OK;
}

// The installed shared-mime-info's "*.EXT" globs, from the globs2 of every
// XDG_DATA_DIRS entry (the data home is not the system's, and holds our own package).
xs_system_exts system_extensions() {
  const char *dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  xs_system_exts exts;
  for (size_t i = 0; i <= list.size();) {
    size_t colon = list.find(':', i);
    std::string dir = list.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    i = colon == std::string::npos ? list.size() + 1 : colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string text, error;
    if (files::read_whole(dir + "/mime/globs2", &text, &error) > 0) xs_read_globs2(text, &exts);
  }
  return exts;
}

// The program items as menu entries: a visible launcher each, the icons of their types
// in the apps context, and the submenu that holds them.
void plan_menu(const std::vector<xs_file_rec> &files, const std::map<std::string, xs_type_rec> &types,
               const std::map<std::string, std::string> &safe,
               const std::map<std::string, xs_mime_rec> &icon_of, const std::string &launcher,
               const std::string &db_path, xs_plan *p) {
  std::vector<const xs_file_rec *> items = xs_program_items(files, types);
  std::vector<std::pair<long long, std::string>> named;
  for (const xs_file_rec *f : items) named.push_back({f->id, xs_display_name(types.at(f->type).name)});
  std::map<long long, std::string> names = xs_assign_item_names(named);
  std::vector<std::string> ids;
  for (const xs_file_rec *f : items) {
    const xs_type_rec &t = types.at(f->type);
    const std::string *open = t.get("TYPE_OPEN");
    std::vector<xs_word> words;
    xs_menu_item item;
    std::string error;
    // qx open would refuse the entry: no menu entry that only fails.
    if (!open) {
      p->notices.push_back(escaped(f->filename) + ": no menu entry: its type " + escaped(t.name) +
                           " has no open command");
      continue;
    }
    if (!xs_split_open(*open, &words, &error)) {
      p->notices.push_back(escaped(f->filename) + ": no menu entry: the open command " + error);
      continue;
    }
    item.exec = xs_item_exec(xs_launcher_exec(launcher, db_path, t.name, false), f->filename);
    item.try_exec = launcher;
    item.name = xs_display_name(t.name);
    if (item.name.empty()) item.name = f->filename;
    item.filename = f->filename;
    item.document = !(t.name.size() > 5 && t.name.compare(t.name.size() - 5, 5, "-prog") == 0);
    auto icon = icon_of.find(t.name);
    if (icon != icon_of.end() && icon->second.own_icon) {
      // The type's own drawing, also in the apps context where menus look.
      const std::string &s = safe.at(t.name);
      item.icon = xs_app_icon_name(s);
      for (int size : xs_icon_sizes)
        p->files[xs_app_icon_rel(size, item.icon)] = p->files.at(xs_icon_rel(size, xs_icon_name(s)));
    } else if (icon != icon_of.end()) {
      item.icon = icon->second.icon;
    }
    const std::string id = xs_item_desktop_name(names.at(f->id));
    p->files["applications/" + id] = xs_item_entry(item);
    ids.push_back(id);
  }
  if (ids.empty()) return;
  p->files[xs_menu_rel] = xs_menu_xml(ids);
  p->files[xs_directory_rel] = xs_directory_entry();
}

void make_plan(const db_contents &db, const xs_system_exts &system, bool menu, xs_plan *p) {
  std::vector<xs_file_rec> files;
  for (const auto &e : db.files) {
    auto name = e.second.find(schema::fns_filename), type = e.second.find(schema::fns_type);
    if (name == e.second.end() || type == e.second.end()) continue;
    files.push_back({e.first, name->second, type->second});
  }
  // The newest entry of a name is the one the lookup finds.
  std::map<std::string, xs_type_rec> types;
  for (const auto &e : db.types) {
    auto name = e.second.find(schema::type_name);
    if (name == e.second.end()) continue;
    xs_type_rec &t = types[name->second];
    if (e.first > t.id) t = {e.first, name->second, e.second};
  }
  std::vector<const xs_type_rec *> published;
  std::set<std::string> referred;
  for (const xs_file_rec &f : files) referred.insert(f.type);
  for (const auto &t : types)
    if (referred.count(t.first)) published.push_back(&t.second);
  std::map<std::string, std::string> safe = xs_assign_safe_names(published);

  // Openers are named after the program people know: the item name of a registered
  // program, found by its file name; an association is a type that a pattern names.
  std::map<std::string, std::string> programs;
  std::set<std::string> associations;
  for (const xs_file_rec &f : files) {
    if (f.filename.find_first_of("*?[") != std::string::npos) {
      associations.insert(f.type);
    } else if (f.type.size() > 5 && f.type.compare(f.type.size() - 5, 5, "-prog") == 0) {
      std::string folded;
      for (char c : f.filename) folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      programs[folded] = xs_display_name(f.type);
    }
  }
  std::string db_path;
  bool db_named = false;
  if (!database_path(&db_path, &db_named) || !db_named) db_path.clear();
  const std::string launcher = xs_launcher_path();

  std::map<std::string, std::string> mime_of;
  for (const xs_type_rec *t : published) mime_of[t->name] = xs_mime_type(safe[t->name]);
  std::map<std::string, std::vector<xs_glob>> globs;
  std::map<std::string, std::set<std::string>> adopted;
  std::vector<std::string> skipped;
  xs_make_globs(files, mime_of, system, &globs, &adopted, &skipped);
  for (const std::string &s : skipped)
    p->notices.push_back("file name not published (no glob can hold it): " + escaped(s));

  std::map<std::string, xs_mime_rec> package;  // by MIME type, for a stable order
  std::map<std::string, xs_mime_rec> icon_of;  // by type name
  for (const xs_type_rec *t : published) {
    const std::string &s = safe[t->name];
    xs_mime_rec m;
    m.mime = xs_mime_type(s);
    m.comment = xs_display_name(t->name);
    m.globs = globs[m.mime];
    rgba_image image;
    std::string error;
    switch (xs_draw_type_icon(*t, &image, &error)) {
      case XS_ICON_DRAWN: {
        std::map<std::string, std::string> pngs;
        bool ok = true;
        for (int size : xs_icon_sizes) {
          // The size the icon was drawn at is the drawing itself, byte for byte as qx icon --type.
          rgba_image scaled =
              image.width == size && image.height == size ? image : xs_pixel_art_square(image, size);
          if (!(ok = encode_png(scaled, &pngs[xs_icon_rel(size, xs_icon_name(s))], &error))) break;
        }
        if (ok) {
          m.icon = xs_icon_name(s);
          m.own_icon = true;
          p->files.insert(pngs.begin(), pngs.end());
        } else {
          p->notices.push_back(escaped(t->name) + ": icon not published: " + error);
        }
        break;
      }
      case XS_ICON_STOCK:
        m.icon = "application-x-executable";
        break;
      case XS_ICON_NONE:
        break;
      case XS_ICON_FAILED:
        p->notices.push_back(escaped(t->name) + ": icon not published: " + error);
        break;
    }
    icon_of[t->name] = m;
    // Only extensions the system types: the type is the system's, ours is not published.
    const std::set<std::string> &theirs = adopted[m.mime];
    const bool own_type = !(m.globs.empty() && !theirs.empty());
    const std::string *open = t->get(schema::type_open);
    if (open) {
      std::vector<xs_word> words;
      // qx open would refuse a command that does not split: no opener that only fails.
      if (!xs_split_open(*open, &words, &error)) {
        p->notices.push_back(escaped(t->name) + ": no opener published: the open command " + error);
      } else {
        std::vector<std::string> mimes;
        if (own_type) mimes.push_back(m.mime);
        mimes.insert(mimes.end(), theirs.begin(), theirs.end());
        const std::string desktop = xs_desktop_name(s);
        p->files["applications/" + desktop] =
            xs_desktop_entry(xs_opener_name(t->name, associations.count(t->name) > 0, words, programs),
                             mimes, m.icon, xs_launcher_exec(launcher, db_path, t->name), launcher);
        if (own_type) p->defaults[m.mime] = desktop;
        // A system type's default stays the system's: ours is only offered.
        for (const std::string &system_mime : theirs) p->added[system_mime].insert(desktop);
      }
    }
    if (own_type) package[m.mime] = m;
  }
  // One sample name per Files entry, the newest entry's for a name: "*.EXT" as
  // "example.EXT", other patterns with x for each wildcard.
  std::map<std::string, xs_plan::sample> samples;
  for (const xs_file_rec &f : files) {
    auto mime = mime_of.find(f.type);
    if (mime == mime_of.end() || f.filename.find('[') != std::string::npos) continue;
    xs_plan::sample x;
    x.type = f.type;
    x.name = f.filename.compare(0, 2, "*.") == 0 ? "example" + f.filename.substr(1) : f.filename;
    for (char &c : x.name)
      if (c == '*' || c == '?') c = 'x';
    const std::string *theirs =
        f.filename.compare(0, 2, "*.") == 0 ? xs_system_type(system, f.filename) : nullptr;
    x.system = theirs != nullptr;
    x.mime = theirs ? *theirs : mime->second;
    const std::string desktop = xs_desktop_name(safe[f.type]);
    if (p->files.count("applications/" + desktop)) x.desktop = desktop;
    auto m = package.find(mime->second);
    if (m != package.end() && m->second.own_icon) x.icon = m->second.icon;
    samples[ascii_folded(x.name)] = x;
  }
  for (const auto &kv : samples) p->samples.push_back(kv.second);
  if (!package.empty()) {
    std::vector<xs_mime_rec> list;
    for (const auto &kv : package) list.push_back(kv.second);
    p->files[xs_package_rel] = xs_package_xml(list);
  }
  if (menu) plan_menu(files, types, safe, icon_of, launcher, db_path, p);
}

}  // namespace

std::string xs_icon_rel(int size, const std::string &icon) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/mimetypes/" + icon +
         ".png";
}

int xs_make_plan(bool menu, xs_plan *p) {
  // The icons are drawn from the entries, so the session lasts until the plan is made.
  db_contents db;
  int rc = qx_begin(nullptr);
  if (rc == QX_OK) rc = qx_walk(collect_row, &db);
  if (rc == QX_OK) make_plan(db, system_extensions(), menu, p);
  qx_end();
  return rc;
}
