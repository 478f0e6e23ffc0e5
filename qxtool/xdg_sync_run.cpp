// SPDX-License-Identifier: MIT
// The sync of qx xdg-sync, also run by nemvowintegrate and qx remove once a data home
// has been published to: publishes the type database to the freedesktop stack, so that desktops
// that read shared-mime-info, desktop entries, the hicolor theme and mimeapps.list see
// the same types, icons and open commands as ours.
//
// It is a function of the database alone and writes only what it owns: files named
// qx-* (and application-x-qx-* icons), its own lines of mimeapps.list, and the manifest
// DATA/qx/xdg-sync.manifest that lists both. Every file goes to a temporary name and is
// renamed into place, and only when its content changes, so a second sync of an
// unchanged database changes nothing. The manifest is written before the work with what
// the sync is about to own and after it with what it owns, so that an interrupted sync
// leaves nothing the next one would not recognise and remove.
//
// Extensions that the installed shared-mime-info already types stay the system's: for
// them the opener is offered for the system's type (MimeType=, [Added Associations],
// and the default only where the user has none), and no glob of ours competes.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "qx/walk.h"
#include "qxtool/tool.h"
#include "qxtool/xdg_sync.h"
#include "qxtool/xdg_sync_hook.h"

extern char **environ;

namespace {

const char manifest_rel[] = "qx/xdg-sync.manifest";
const char package_rel[] = "mime/packages/qx-types.xml";

int read_whole(const std::string &path, std::string *out, std::string *error);

struct db_contents {
  std::map<long long, std::map<std::string, std::string>> files, types;
};

int collect_row(const qxi_walk_row *row, void *context) {
  db_contents &db = *static_cast<db_contents *>(context);
  std::map<long long, std::map<std::string, std::string>> *ns = nullptr;
  if (std::strcmp(row->ns, "Files") == 0)
    ns = &db.files;
  else if (std::strcmp(row->ns, "Types") == 0)
    ns = &db.types;
  if (ns) (*ns)[row->entry][row->name] = std::string(row->value, row->value_length);
  return QX_OK;
}

// What the sync wants on disk.
struct plan {
  std::map<std::string, std::string> files;            // path relative to DATA: content
  std::map<std::string, std::string> defaults;         // MIME type: desktop entry
  std::map<std::string, std::set<std::string>> added;  // system MIME type: our entries
  std::vector<std::string> notices;
};

std::string area_of(const std::string &rel) {
  if (rel.compare(0, 5, "mime/") == 0) return "mime";
  if (rel.compare(0, 13, "applications/") == 0) return "applications";
  return "icons";
}

// Where the sync reports; set for the length of one xs_sync.
std::vector<std::string> *out_lines, *out_notices;

void write_line(const std::string &line) { out_lines->push_back(line); }

void notice(const std::string &text) { out_notices->push_back(text); }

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
    if (read_whole(dir + "/mime/globs2", &text, &error) > 0) xs_read_globs2(text, &exts);
  }
  return exts;
}

std::string icon_rel(int size, const std::string &icon) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/mimetypes/" + icon +
         ".png";
}

void make_plan(const db_contents &db, const xs_system_exts &system, plan *p) {
  std::vector<xs_file_rec> files;
  for (const auto &e : db.files) {
    auto name = e.second.find("FNS_FILENAME"), type = e.second.find("FNS_TYPE");
    if (name == e.second.end() || type == e.second.end()) continue;
    files.push_back({e.first, name->second, type->second});
  }
  // The newest entry of a name is the one the lookup finds.
  std::map<std::string, xs_type_rec> types;
  for (const auto &e : db.types) {
    auto name = e.second.find("TYPE_NAME");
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
          if (!(ok = encode_png(scaled, &pngs[icon_rel(size, xs_icon_name(s))], &error))) break;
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
    const std::string *open = t->get("TYPE_OPEN");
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
    p->files[package_rel] = xs_package_xml(list);
  }
}

// ---- files ----

// 1 read, 0 missing, -1 failed (*error says why, with the path). Never blocks on a
// FIFO or a device put in a file's place.
int read_whole(const std::string &path, std::string *out, std::string *error) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  ssize_t n = 0;
  if (fstat(fd, &st) != 0) {
    n = -1;
  } else if (!S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return -1;
  } else {
    char buf[65536];
    while ((n = read(fd, buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
  }
  if (n < 0) *error = path + ": " + std::strerror(errno);
  close(fd);
  return n < 0 ? -1 : 1;
}

bool make_dirs(const std::string &dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string dir_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A file written under a temporary name beside its target, waiting to be renamed.
struct staged_file {
  std::string tmp, path;
};

// Writes content to a temporary file beside path (mode < 0: 0666 less the umask),
// synced when sync is set.
bool stage_file(const std::string &path, const std::string &content, int mode, bool sync, staged_file *out,
                std::string *error) {
  const std::string dir = dir_of(path);
  if (!make_dirs(dir)) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  std::string tmp = dir + "/.qx-xdg-sync-XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (mode < 0) {
    mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<int>(0666 & ~mask);
  }
  bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok && sync) ok = fsync(fd) == 0;
  // Otherwise start the write-back now, so that the sync of the batch finds it done.
  if (ok && !sync) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *error = path + ": " + std::strerror(saved);
    return false;
  }
  *out = {tmp, path};
  return true;
}

bool commit_file(const staged_file &f, std::string *error) {
  if (rename(f.tmp.c_str(), f.path.c_str()) == 0) return true;
  *error = f.path + ": " + std::strerror(errno);
  unlink(f.tmp.c_str());
  return false;
}

// One file, synced and renamed into place.
bool write_atomic(const std::string &path, const std::string &content, int mode, std::string *error) {
  staged_file f;
  return stage_file(path, content, mode, true, &f, error) && commit_file(f, error);
}

// Many files: all staged with their write-back started, then each synced (by then
// mostly a wait for what is under way), then the renames, so that none replaces its
// target before every one is on disk.
bool write_all(const std::vector<std::pair<std::string, const std::string *>> &files, std::string *error) {
  std::vector<staged_file> staged;
  bool ok = true;
  for (const auto &f : files) {
    staged_file s;
    if (!(ok = stage_file(f.first, *f.second, -1, false, &s, error))) break;
    staged.push_back(s);
  }
  for (size_t i = 0; ok && i < staged.size(); ++i) {
    int fd = open(staged[i].tmp.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && fsync(fd) == 0;
    if (!ok) *error = staged[i].path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
  }
  size_t done = 0;
  for (; ok && done < staged.size(); ++done) ok = commit_file(staged[done], error);
  for (size_t i = done; i < staged.size(); ++i) unlink(staged[i].tmp.c_str());
  return ok;
}

// Temporary files that a killed sync left behind. Only called under the lock, so no
// other sync is writing its own.
void remove_leftovers(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d))
    if (std::strncmp(e->d_name, ".qx-xdg-sync-", 13) == 0) unlinkat(dirfd(d), e->d_name, 0);
  closedir(d);
}

// mimeapps.list is often a link into a folder of dotfiles: write where it points.
std::string resolve_link(const std::string &path) {
  char buf[PATH_MAX];
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), buf)) return buf;
  return path;
}

// Runs argv without a shell, its standard output onto our standard error. 1 ran and
// succeeded, 0 ran and failed, -1 not found.
int run_tool(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  std::fflush(stdout);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) return -1;
  if (rc != 0) {
    notice(args[0] + ": " + std::strerror(rc));
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

// The folder an XDG variable names, or the fallback under HOME; relative paths in the
// variable are ignored, as the base directory rules say.
bool xdg_dir(const char *option, const char *variable, const char *fallback, std::string *out) {
  if (option) {
    *out = option;
    return true;
  }
  const char *v = std::getenv(variable);
  if (v && v[0] == '/') {
    *out = v;
    return true;
  }
  const char *home = std::getenv("HOME");
  if (!home || home[0] != '/') return false;
  *out = std::string(home) + "/" + fallback;
  return true;
}

}  // namespace

bool xs_default_homes(const char *data_option, const char *config_option, std::string *data,
                      std::string *config) {
  return xdg_dir(data_option, "XDG_DATA_HOME", ".local/share", data) &&
         xdg_dir(config_option, "XDG_CONFIG_HOME", ".config", config);
}

namespace {

int sync_locked(const xs_request &request, std::string *error);

}  // namespace

int xs_sync(const xs_request &request, std::vector<std::string> *lines, std::vector<std::string> *notices,
            std::string *error) {
  out_lines = lines;
  out_notices = notices;
  int status = sync_locked(request, error);
  out_lines = out_notices = nullptr;
  return status;
}

namespace {

int sync_locked(const xs_request &request, std::string *error) {
  const std::string &data = request.data, &config = request.config;
  const bool dry_run = request.dry_run;
  // A database named outright that is not there is a mistake, not an empty database:
  // publishing it would take back everything. Only the default path may be missing.
  std::string named_file;
  bool named = false;
  struct stat named_st;
  if (!request.off && database_path(&named_file, &named) && named &&
      stat(named_file.c_str(), &named_st) != 0) {
    const int cause = errno;
    *error = "no database at " + named_file +
             (cause == ENOENT ? "" : std::string(": ") + std::strerror(cause)) + "; nothing changed";
    return status_trouble;
  }

  // One sync at a time per data home, from the database read to the last write, so
  // that the later of two syncs writes the later database. A dry run writes nothing.
  int lock_fd = -1;
  if (!dry_run) {
    const std::string lock_path = data + "/qx/xdg-sync.lock";
    if (!make_dirs(data + "/qx") ||
        (lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) < 0)
      return *error = lock_path + ": " + std::strerror(errno), status_trouble;
    while (flock(lock_fd, LOCK_EX) != 0)
      if (errno != EINTR) {
        *error = lock_path + ": " + std::strerror(errno);
        close(lock_fd);
        return status_trouble;
      }
  }
  // Released with the descriptor, whichever way this returns.
  struct fd_closer {
    int fd;
    ~fd_closer() {
      if (fd >= 0) close(fd);
    }
  } lock_closer{lock_fd};

  // The icons are drawn from the entries, so the session lasts until the plan is made.
  // --off wants nothing: everything published goes, and the manifest with it.
  db_contents db;
  plan want;
  int rc = QX_OK;
  if (!request.off) {
    rc = qx_begin(nullptr);
    if (rc == QX_OK) rc = qxi_walk(collect_row, &db);
    if (rc == QX_OK) make_plan(db, system_extensions(), &want);
    qx_end();
  }
  if (rc != QX_OK) {
    std::string path;
    bool named_path = false;
    database_path(&path, &named_path);
    return *error = "cannot read the database " + escaped(path) + ": " + qx_strerror(rc), status_trouble;
  }
  for (const std::string &n : want.notices) notice(n);

  std::string text, error_text;
  const std::string manifest_path = data + "/" + manifest_rel;
  if (read_whole(manifest_path, &text, &error_text) < 0) return *error = error_text, status_trouble;
  const std::string old_manifest_text = text;
  xs_manifest old = xs_parse_manifest(text);

  // What changes: files to write (content differs), files to remove (owned before,
  // not wanted now), and the mimeapps.list text.
  std::vector<std::string> to_write, to_remove;
  std::set<std::string> changed_areas;
  for (const auto &f : want.files) {
    int got = read_whole(data + "/" + f.first, &text, &error_text);
    if (got < 0) return *error = error_text, status_trouble;
    if (got == 0 || text != f.second) {
      to_write.push_back(f.first);
      changed_areas.insert(area_of(f.first));
    }
  }
  for (const std::string &rel : old.files) {
    if (want.files.count(rel)) continue;
    struct stat st;
    if (lstat((data + "/" + rel).c_str(), &st) != 0) continue;
    to_remove.push_back(rel);
    changed_areas.insert(area_of(rel));
  }
  const std::string mimeapps_path = resolve_link(config + "/mimeapps.list");
  std::string mimeapps;
  if (read_whole(mimeapps_path, &mimeapps, &error_text) < 0) return *error = error_text, status_trouble;
  if (!dry_run) {
    for (const char *dir : {"qx", "mime/packages", "applications"}) remove_leftovers(data + "/" + dir);
    for (int size : xs_icon_sizes) remove_leftovers(data + "/" + dir_of(icon_rel(size, "x")));
  }
  if (!dry_run) remove_leftovers(dir_of(mimeapps_path));
  xs_manifest now;
  for (const auto &f : want.files) now.files.insert(f.first);
  std::vector<std::string> default_changes;
  const std::string merged = xs_merge_added(
      xs_merge_mimeapps(mimeapps, want.defaults, old.defaults, &now.defaults, &default_changes),
      want.added, old.added, &now.added, &default_changes);

  std::set<std::string> to_index = changed_areas;
  to_index.insert(old.stale.begin(), old.stale.end());
  const std::map<std::string, std::vector<std::string>> tools = {
      {"mime", {"update-mime-database", data + "/mime"}},
      {"applications", {"update-desktop-database", "-q", data + "/applications"}},
      {"icons", {"gtk-update-icon-cache", "-q", "-t", data + "/icons/hicolor"}},
  };

  if (dry_run) {
    for (const std::string &rel : to_write) write_line("write " + data + "/" + rel);
    for (const std::string &rel : to_remove) write_line("remove " + data + "/" + rel);
    for (const std::string &c : default_changes) write_line(mimeapps_path + ": " + c);
    for (const std::string &area : to_index) {
      std::string line = "run";
      for (const std::string &a : tools.at(area)) line += " " + a;
      write_line(line);
    }
    return 0;
  }

  // Before the work: own everything that is there or about to be.
  xs_manifest intent = now;
  intent.files.insert(old.files.begin(), old.files.end());
  intent.defaults.insert(old.defaults.begin(), old.defaults.end());
  intent.added.insert(old.added.begin(), old.added.end());
  intent.stale = to_index;
  std::string intent_text = xs_format_manifest(intent);
  if (intent_text != old_manifest_text && !write_atomic(manifest_path, intent_text, -1, &error_text)) {
    return *error = error_text, status_trouble;
  }
  std::string written_manifest = intent_text != old_manifest_text ? intent_text : old_manifest_text;

  int status = 0;
  std::vector<std::pair<std::string, const std::string *>> batch;
  for (const std::string &rel : to_write) batch.push_back({data + "/" + rel, &want.files.at(rel)});
  if (!write_all(batch, &error_text)) return *error = error_text, status_trouble;
  for (const std::string &rel : to_write) write_line("write " + data + "/" + rel);
  for (const std::string &rel : to_remove) {
    const std::string path = data + "/" + rel;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return *error = path + ": " + std::strerror(errno), status_trouble;
    }
    write_line("remove " + path);
  }
  if (merged != mimeapps) {
    struct stat st;
    int mode = stat(mimeapps_path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    if (!write_atomic(mimeapps_path, merged, mode, &error_text)) {
      return *error = error_text, status_trouble;
    }
    for (const std::string &c : default_changes) write_line(mimeapps_path + ": " + c);
  }

  now.stale.clear();
  for (const std::string &area : to_index) {
    const std::vector<std::string> &args = tools.at(area);
    struct stat st;
    if (stat(args.back().c_str(), &st) != 0) continue;  // nothing of ours there to index
    std::string line = "run";
    for (const std::string &a : args) line += " " + a;
    write_line(line);
    int ran = run_tool(args);
    if (ran == 1) continue;
    now.stale.insert(area);
    if (ran < 0) {
      notice(args[0] + " not found; " + args.back() + " is not indexed");
    } else {
      *error = args[0] + " failed on " + args.back();
      status = 1;
    }
  }

  // Off, and done: no manifest, so that no later change publishes again. Should an
  // index tool have failed, the manifest stays for the next sync to finish, marked off.
  if (request.off && status == 0) {
    if (unlink(manifest_path.c_str()) != 0 && errno != ENOENT)
      return *error = manifest_path + ": " + std::strerror(errno), status_trouble;
    return 0;
  }
  now.off = request.off;
  std::string final_text = xs_format_manifest(now);
  if (final_text != written_manifest && !write_atomic(manifest_path, final_text, -1, &error_text)) {
    return *error = error_text, status_trouble;
  }
  return status;
}

}  // namespace

void xs_sync_if_published(const char *program) {
  xs_request request;
  if (!xs_default_homes(nullptr, nullptr, &request.data, &request.config)) return;
  std::string text, error;
  // Never published, or taken back: nothing to keep.
  if (read_whole(request.data + "/" + manifest_rel, &text, &error) <= 0 || xs_parse_manifest(text).off)
    return;
  std::vector<std::string> lines, notices;
  if (xs_sync(request, &lines, &notices, &error) != 0)
    std::fprintf(stderr, "%s: the desktop's copy of the types is not up to date (qx xdg-sync): %s\n",
                 program, error.c_str());
}
