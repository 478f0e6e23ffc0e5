// SPDX-License-Identifier: MIT
// Files read whole and written atomically: a temporary file beside the target,
// written, synced and renamed into place, so that a reader sees the old content or
// the new one, never a part.
#include "bridge/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace files {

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

namespace {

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

}  // namespace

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

}  // namespace files
