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
//
// The steps: the plan (xdg_sync_plan.cpp), the changes against the data home
// (xdg_sync_diff.cpp) and their application (xdg_sync_apply.cpp), here under the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/output.h"
#include "bridge/xdg_sync.h"
#include "bridge/xdg_sync_hook.h"
#include "bridge/xdg_sync_steps.h"
#include "qx/qx.h"

const char xs_manifest_rel[] = "qx/xdg-sync.manifest";

namespace {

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

int xs_sync(const xs_request &request, std::vector<std::string> *lines, std::vector<std::string> *notices,
            std::string *error) {
  const std::string &data = request.data;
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
    if (!files::make_dirs(data + "/qx") ||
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

  // --off wants nothing: everything published goes, and the manifest with it.
  xs_plan want;
  int rc = request.off ? QX_OK : xs_make_plan(&want);
  if (rc != QX_OK) {
    std::string path;
    bool named_path = false;
    database_path(&path, &named_path);
    return *error = "cannot read the database " + escaped(path) + ": " + qx_strerror(rc), status_trouble;
  }
  for (const std::string &n : want.notices) notices->push_back(n);

  xs_changes changes;
  if (!xs_find_changes(request, want, &changes, error)) return status_trouble;
  return xs_apply(request, want, changes, {lines, notices}, error);
}

void xs_sync_if_published(const char *program) {
  xs_request request;
  if (!xs_default_homes(nullptr, nullptr, &request.data, &request.config)) return;
  std::string text, error;
  // Never published, or taken back: nothing to keep.
  if (files::read_whole(request.data + "/" + xs_manifest_rel, &text, &error) <= 0 ||
      xs_parse_manifest(text).off)
    return;
  std::vector<std::string> lines, notices;
  if (xs_sync(request, &lines, &notices, &error) != 0)
    std::fprintf(stderr, "%s: the desktop's copy of the types is not up to date (qx xdg-sync): %s\n",
                 program, error.c_str());
}
