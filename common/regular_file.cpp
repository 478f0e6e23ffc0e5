// SPDX-License-Identifier: MIT
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Opening a FIFO for reading waits for a writer, for ever if none comes, while the
// caller may hold a lock that others wait on; O_NONBLOCK makes it return at once, and
// fstat then refuses it. On a regular file O_NONBLOCK changes nothing.
int open_regular_fd(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int cause = 0;
  if (fstat(fd, &st) != 0)
    cause = errno;
  else if (!S_ISREG(st.st_mode))
    cause = EINVAL;
  if (cause == 0) return fd;
  close(fd);
  errno = cause;
  return -1;
}

FILE *open_regular_file(const char *path) {
  int fd = open_regular_fd(path);
  if (fd < 0) return nullptr;
  FILE *stream = fdopen(fd, "r");
  if (stream == nullptr) {
    int cause = errno;
    close(fd);
    errno = cause;
  }
  return stream;
}
