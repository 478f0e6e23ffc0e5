// SPDX-License-Identifier: MIT
// qx xdg-sync --check: what the desktop sees of each registration, asked of GLib itself
// (loaded when the check runs, so that nothing else of ours needs it), beside what the
// sync publishes, with the reason wherever the two differ.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/lookup.h"
#include "bridge/output.h"
#include "bridge/xdg_sync.h"
#include "bridge/xdg_sync_steps.h"
#include "qx/qx.h"

namespace {

// The few GLib calls the check makes; GLib's types are opaque here.
struct glib {
  void *handle = nullptr;
  char *(*content_type_guess)(const char *, const unsigned char *, size_t, int *);
  void *(*default_for_type)(const char *, int);
  const char *(*app_id)(void *);
  void *(*all_for_type)(const char *);
  void *(*desktop_app_new)(const char *);
  void *(*content_type_icon)(const char *);
  const char *const *(*themed_icon_names)(void *);
  unsigned long (*themed_icon_type)();
  int (*type_is_a)(void *, unsigned long);
  void (*object_unref)(void *);
  void (*free)(void *);
  void (*list_free_full)(void *, void (*)(void *));
};
struct glist {
  void *data;
  glist *next, *prev;
};

template <typename T>
bool bind(void *handle, const char *name, T *fn) {
  *fn = reinterpret_cast<T>(dlsym(handle, name));
  return *fn != nullptr;
}

bool load_glib(glib *g) {
  g->handle = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  return g->handle && bind(g->handle, "g_content_type_guess", &g->content_type_guess) &&
         bind(g->handle, "g_app_info_get_default_for_type", &g->default_for_type) &&
         bind(g->handle, "g_app_info_get_id", &g->app_id) &&
         bind(g->handle, "g_app_info_get_all_for_type", &g->all_for_type) &&
         bind(g->handle, "g_desktop_app_info_new", &g->desktop_app_new) &&
         bind(g->handle, "g_content_type_get_icon", &g->content_type_icon) &&
         bind(g->handle, "g_themed_icon_get_names", &g->themed_icon_names) &&
         bind(g->handle, "g_themed_icon_get_type", &g->themed_icon_type) &&
         bind(g->handle, "g_type_check_instance_is_a", &g->type_is_a) &&
         bind(g->handle, "g_object_unref", &g->object_unref) && bind(g->handle, "g_free", &g->free) &&
         bind(g->handle, "g_list_free_full", &g->list_free_full);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The file that GTK's default theme chain, Adwaita then hicolor, has for an icon name at
// 48 pixels (a 48x48 folder of any context, else a scalable one), each theme looked up
// in the data home's icons first, then each data folder's; empty when none has it.
std::string icon_48(const std::string &name, const std::string &data) {
  std::vector<std::string> bases = {data + "/icons"};
  for (const std::string &dir : xs_env_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    bases.push_back(dir + "/icons");
  for (const char *theme : {"Adwaita", "hicolor"})
    for (const std::string &base : bases)
      for (const char *size : {"48x48", "scalable"}) {
        const std::string dir = base + "/" + theme + "/" + size;
        DIR *d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> contexts;
        while (dirent *e = readdir(d))
          if (e->d_name[0] != '.') contexts.push_back(e->d_name);
        closedir(d);
        std::sort(contexts.begin(), contexts.end());
        for (const std::string &context : contexts)
          for (const char *ext : {".png", ".svg"}) {
            const std::string path = dir + "/" + context + "/" + name + ext;
            if (exists(path)) return path;
          }
      }
  return "";
}

// Whether PATH has the program (a name without a slash), as qx open looks for it.
bool on_path(const std::string &program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  for (const std::string &dir : xs_env_dirs("PATH", "/usr/bin:/bin"))
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

int xs_check(const xs_request &request, std::vector<std::string> *lines, std::string *error) {
  xs_plan want;
  int rc = xs_make_plan(false, &want);  // the file types; the menu is not asked about
  if (rc != QX_OK)
    return *error = std::string("cannot read the database: ") + qx_strerror(rc), status_trouble;
  glib g;
  if (!load_glib(&g))
    return *error = "GLib (libgio-2.0.so.0) cannot be loaded, so what the desktop sees cannot be asked",
           status_trouble;
  std::string manifest_text, mimeapps, read_error;
  const bool published =
      files::read_whole(request.data + "/" + xs_manifest_rel, &manifest_text, &read_error) > 0 &&
      !xs_parse_manifest(manifest_text).off;
  files::read_whole(files::resolve_link(request.config + "/mimeapps.list"), &mimeapps, &read_error);

  // The program each type's command runs, from the database.
  std::map<std::string, std::string> program_of;
  if (qx_begin(nullptr) == QX_OK) {
    qx_namespace types = qx_get_namespace_id("Types");
    for (const xs_plan::sample &s : want.samples) {
      qx_entry t = types ? qx_get_entry(types, 1, s.type.c_str()) : nullptr;
      const char *open = t ? type_attribute(t, "TYPE_OPEN") : nullptr;
      std::vector<xs_word> words;
      std::string why;
      if (open && xs_split_open(open, &words, &why) && !words.empty() && words[0].file_at.empty())
        program_of[s.type] = words[0].text;
    }
  }
  qx_end();

  bool differs = false;
  std::set<std::string> missing;  // programs of the commands that PATH lacks
  if (!published) {
    lines->push_back("not published in " + request.data +
                     ": the desktop sees none of it until qx xdg-sync");
    differs = true;
  }
  for (const xs_plan::sample &s : want.samples) {
    std::vector<std::string> why;
    int uncertain = 0;
    char *guessed = g.content_type_guess(s.name.c_str(), nullptr, 0, &uncertain);
    const std::string mime = guessed ? guessed : "";
    g.free(guessed);
    if (mime != s.mime)
      why.push_back(published ? "the desktop types it " + mime + ", the sync publishes " + s.mime +
                                    " (a system glob or pattern that the stack weighs above ours)"
                              : "the desktop types it " + mime + ": not published");
    const bool system_type = mime == s.mime && s.system;

    std::string default_app = "none";
    if (void *app = g.default_for_type(mime.c_str(), 0)) {
      default_app = g.app_id(app) ? g.app_id(app) : "?";
      g.object_unref(app);
    }
    if (system_type) {
      const std::vector<std::string> mine = xs_listed_entries(mimeapps, "Default Applications", mime);
      if (default_app != s.desktop)
        why.push_back(mime + " is a system type: our opener is offered for it, not made its default");
      else if (!mine.empty() && mine[0] == s.desktop)
        why.push_back(mime + " is a system type, and you made our opener its default");
      else
        why.push_back(mime +
                      " is a system type that nothing else here opens: the desktop takes our opener, "
                      "which the sync never makes its default");
    }
    std::string opener = "none";
    if (!s.desktop.empty()) {
      bool listed = false;
      glist *all = static_cast<glist *>(g.all_for_type(mime.c_str()));
      for (glist *l = all; l; l = l->next)
        if (g.app_id(l->data) && s.desktop == g.app_id(l->data)) listed = true;
      if (all) g.list_free_full(all, g.object_unref);
      void *app = g.desktop_app_new(s.desktop.c_str());
      if (app) g.object_unref(app);
      if (!app && !exists(request.data + "/applications/" + s.desktop)) {
        opener = s.desktop + " hidden";
        if (published) why.push_back(s.desktop + " is missing from " + request.data + "/applications");
      } else if (!app) {
        opener = s.desktop + " hidden";
        why.push_back(s.desktop + " is hidden: the program it runs (TryExec) is not there");
      } else {
        opener = s.desktop + (listed ? " offered" : " not offered for " + mime);
        if (!listed) why.push_back(s.desktop + " is not listed for " + mime);
      }
      if (!s.system && app && default_app != s.desktop) {
        const std::vector<std::string> mine = xs_listed_entries(mimeapps, "Default Applications", mime);
        why.push_back(!mine.empty() && mine[0] != s.desktop
                          ? "your own default for " + mime + " is " + mine[0]
                          : "the default for " + mime + " is " + default_app);
      }
      auto program = program_of.find(s.type);
      if (program != program_of.end() && !on_path(program->second)) {
        why.push_back(program->second + " is not on PATH: opening it fails (status 127)");
        missing.insert(program->second);
      }
    }
    std::string icon = "none";
    std::string found_name;
    if (void *gicon = g.content_type_icon(mime.c_str())) {
      if (g.type_is_a(gicon, g.themed_icon_type())) {
        for (const char *const *n = g.themed_icon_names(gicon); n && *n; ++n) {
          const std::string path = icon_48(*n, request.data);
          if (!path.empty()) {
            found_name = *n;
            icon = found_name + " (" + path + ")";
            break;
          }
        }
      }
      g.object_unref(gicon);
    }
    if (!s.icon.empty() && found_name != s.icon)
      why.push_back("the theme finds " + (found_name.empty() ? std::string("no icon") : found_name) +
                    " at 48 px, not ours (" + s.icon + ")");
    lines->push_back(escaped(s.name) + " (" + escaped(s.type) + "): type " + mime + ", default " +
                     default_app + ", opener " + opener + ", icon at 48 px " + icon);
    for (const std::string &w : why) lines->push_back("  differs: " + w);
    differs = differs || !why.empty();
  }
  for (const std::string &program : missing)
    lines->push_back(program + " is not on PATH (" +
                     escaped(std::getenv("PATH") ? std::getenv("PATH") : "") +
                     "): is the layer installed, and its folder on the PATH of the session?");
  return differs ? status_not_found : 0;
}
