// SPDX-License-Identifier: MIT
// Making a new database file whole before it appears at its path (file_create.h).
#include "qx/file_create.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "qx/errors.h"
#include "qx/qx.h"

namespace {

bool write_all(int fd, const std::vector<unsigned char> &data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Where a new file for path goes: path itself, or the target of a link there that
// leads nowhere yet.
std::string creation_target(const std::string &path) {
  std::string target = path;
  for (int depth = 0; depth < 8; ++depth) {
    struct stat sb;
    if (lstat(target.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) return target;
    std::vector<char> buf(static_cast<size_t>(sb.st_size > 0 ? sb.st_size : 255) + 2);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return target;
    std::string link(buf.data(), static_cast<size_t>(n));
    size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
  }
  return target;
}

// Hidden files of creations that a kill cut short, where the file system had no
// O_TMPFILE. Making a file takes milliseconds, so one an hour old is nobody's.
void remove_abandoned(int dfd, const std::string &prefix) {
  int fd = dup(dfd);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  time_t now = time(nullptr);
  while (struct dirent *e = readdir(d)) {
    struct stat sb;
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
        fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) &&
        now - sb.st_mtime > 3600)
      unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

int qxi_create_file(const std::string &at, bool (*make_image)(std::vector<unsigned char> *image)) {
  const std::string path = creation_target(at);
  std::vector<unsigned char> image;
  if (!make_image(&image)) {
    qxi_set_error(path, "cannot build a new database");
    return QX_ERR_NO_MEMORY;
  }
  size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    qxi_set_error(dir, qxi_errno_cause(errno));
    return QX_ERR_NO_DATABASE;
  }
  static unsigned counter = 0;
  const std::string prefix = "." + base + ".new-";
  const std::string hidden = prefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
  remove_abandoned(dfd, prefix);
  bool named = false;
  int fd = openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = openat(dfd, hidden.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    named = true;
  }
  int result = QX_OK;
  auto fail = [&](const std::string &file, int code) {
    if (result == QX_OK) {
      qxi_set_error(file, qxi_errno_cause(errno));
      result = code;
    }
  };
  if (fd < 0)
    fail(dir, errno == ENOSPC || errno == EDQUOT || errno == EROFS ? QX_ERR_IO : QX_ERR_NO_DATABASE);
  if (result == QX_OK && (fchmod(fd, 0600) != 0 || !write_all(fd, image) || fsync(fd) != 0))
    fail(path, QX_ERR_IO);
  if (result == QX_OK) {
    int linked;
    if (named) {
      linked = linkat(dfd, hidden.c_str(), dfd, base.c_str(), 0);
    } else {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      linked = linkat(AT_FDCWD, self.c_str(), dfd, base.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT)  // no /proc
        linked = linkat(fd, "", dfd, base.c_str(), AT_EMPTY_PATH);
    }
    struct stat there;
    if (linked != 0 && errno == EEXIST && fstatat(dfd, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(there.st_mode) && there.st_size == 0) {
      // An empty file holds no database yet: ours takes its place, by a rename that
      // never leaves the path without a file.
      if (!named) {
        linked = linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), dfd, hidden.c_str(),
                        AT_SYMLINK_FOLLOW);
        named = linked == 0;
      }
      if (named) linked = renameat(dfd, hidden.c_str(), dfd, base.c_str());
    } else if (linked != 0 && errno == EEXIST) {
      linked = 0;  // someone else's new file stands there: that one is used
    }
    if (linked != 0) fail(path, QX_ERR_IO);
  }
  if (named) unlinkat(dfd, hidden.c_str(), 0);  // gone already when it was renamed
  if (result == QX_OK && fsync(dfd) != 0 && errno != EINVAL) fail(dir, QX_ERR_IO);
  if (fd >= 0) close(fd);
  close(dfd);
  return result;
}

bool qxi_needs_new_file(const std::string &path) {
  struct stat sb;
  if (stat(path.c_str(), &sb) != 0) return errno == ENOENT;
  return S_ISREG(sb.st_mode) && sb.st_size == 0;
}
