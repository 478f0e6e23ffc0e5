// SPDX-License-Identifier: MIT
// Files of the fuzz targets that work through real paths in a folder of their own.
#ifndef FUZZ_SUPPORT_FILES_H
#define FUZZ_SUPPORT_FILES_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz_files {

// A new folder NAME-XXXXXX of the target's own, in $TMPDIR or else in base; "" when it
// cannot be made.
inline std::string make_work_dir(const char *name, const char *base = "/tmp") {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : base) + "/" + name + "-XXXXXX";
  return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// The input as the whole content of path; false when it cannot be written.
inline bool write_input(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

// How many names the folder holds besides "." and ".."; -1 when it cannot be read.
inline int names_in_dir(const std::string &dir) {
  int n = 0;
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  while (struct dirent *e = readdir(d))
    n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
  closedir(d);
  return n;
}

}  // namespace fuzz_files

#endif
