/* SPDX-License-Identifier: MIT */
// Preloaded into a program to stand in for a client of a shared home that is not like
// the file server: QUIRK_CLOCK_SKEW=SECONDS puts its wall clock (time, gettimeofday,
// clock_gettime of CLOCK_REALTIME) that far ahead (or behind, when negative) while the
// file times stay the server's; QUIRK_NO_UTIMENS=1 makes futimens and utimensat fail
// with ENOSYS, as a FUSE file system without utimens does; QUIRK_FAIL_SYNC_OF=SUFFIX
// makes fsync and fdatasync of a file whose name ends in SUFFIX fail with EIO, as a
// server that refuses its writes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static long skew(void) {
  const char *s = getenv("QUIRK_CLOCK_SKEW");
  return s ? strtol(s, NULL, 10) : 0;
}

static int no_utimens(void) {
  const char *s = getenv("QUIRK_NO_UTIMENS");
  return s && s[0] == '1';
}

time_t time(time_t *t) {
  time_t (*real)(time_t *) = (time_t(*)(time_t *))dlsym(RTLD_NEXT, "time");
  time_t now = real(NULL) + skew();
  if (t) *t = now;
  return now;
}

int gettimeofday(struct timeval *tv, void *tz) {
  int (*real)(struct timeval *, void *) =
      (int (*)(struct timeval *, void *))dlsym(RTLD_NEXT, "gettimeofday");
  int rc = real(tv, tz);
  if (rc == 0) tv->tv_sec += skew();
  return rc;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  int (*real)(clockid_t, struct timespec *) =
      (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  int rc = real(id, ts);
  if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += skew();
  return rc;
}

int futimens(int fd, const struct timespec times[2]) {
  if (no_utimens()) {
    errno = ENOSYS;
    return -1;
  }
  int (*real)(int, const struct timespec *) =
      (int (*)(int, const struct timespec *))dlsym(RTLD_NEXT, "futimens");
  return real(fd, times);
}

int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  if (no_utimens()) {
    errno = ENOSYS;
    return -1;
  }
  int (*real)(int, const char *, const struct timespec *, int) =
      (int (*)(int, const char *, const struct timespec *, int))dlsym(RTLD_NEXT, "utimensat");
  return real(dirfd, path, times, flags);
}

static int sync_fails(int fd) {
  const char *suffix = getenv("QUIRK_FAIL_SYNC_OF");
  if (!suffix || !*suffix) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  size_t length = strlen(suffix);
  return (size_t)n >= length && strcmp(path + n - length, suffix) == 0;
}

int fsync(int fd) {
  if (sync_fails(fd)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (sync_fails(fd)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}
