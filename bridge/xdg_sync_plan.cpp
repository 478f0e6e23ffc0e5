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
#include "bridge/xdg_sync_steps.h"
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

void make_plan(const db_contents &db, const xs_system_exts &system, xs_plan *p) {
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

  std::map<std::string, std::string> mime_of;
  for (const xs_type_rec *t : published) mime_of[t->name] = xs_mime_type(safe[t->name]);
  std::map<std::string, std::vector<xs_glob>> globs;
  std::map<std::string, std::set<std::string>> adopted;
  std::vector<std::string> skipped;
  xs_make_globs(files, mime_of, system, &globs, &adopted, &skipped);
  for (const std::string &s : skipped)
    p->notices.push_back("file name not published (no glob can hold it): " + escaped(s));

  std::map<std::string, xs_mime_rec> package;  // by MIME type, for a stable order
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
    // Only extensions the system types: the type is the system's, ours is not published.
    const std::set<std::string> &theirs = adopted[m.mime];
    const bool own_type = !(m.globs.empty() && !theirs.empty());
    const std::string *open = t->get(schema::type_open);
    if (open) {
      std::vector<xs_word> words;
      std::string exec;
      if (!xs_split_open(*open, &words, &error) || !xs_exec_line(words, &exec, &error)) {
        p->notices.push_back(escaped(t->name) + ": no opener published: " + error);
      } else {
        std::vector<std::string> mimes;
        if (own_type) mimes.push_back(m.mime);
        mimes.insert(mimes.end(), theirs.begin(), theirs.end());
        const std::string desktop = xs_desktop_name(s);
        p->files["applications/" + desktop] =
            xs_desktop_entry(m.comment.empty() ? t->name : m.comment, mimes, m.icon, exec);
        if (own_type) p->defaults[m.mime] = desktop;
        for (const std::string &system_mime : theirs) {
          p->added[system_mime].insert(desktop);
          // The default goes to the first of ours only where the user chose none.
          p->defaults.insert({system_mime, desktop});
        }
      }
    }
    if (own_type) package[m.mime] = m;
  }
  if (!package.empty()) {
    std::vector<xs_mime_rec> list;
    for (const auto &kv : package) list.push_back(kv.second);
    p->files[xs_package_rel] = xs_package_xml(list);
  }
}

}  // namespace

std::string xs_icon_rel(int size, const std::string &icon) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/mimetypes/" + icon +
         ".png";
}

int xs_make_plan(xs_plan *p) {
  // The icons are drawn from the entries, so the session lasts until the plan is made.
  db_contents db;
  int rc = qx_begin(nullptr);
  if (rc == QX_OK) rc = qx_walk(collect_row, &db);
  if (rc == QX_OK) make_plan(db, system_extensions(), p);
  qx_end();
  return rc;
}
