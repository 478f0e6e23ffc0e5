// SPDX-License-Identifier: MIT
// Opening a file that a program reads, shared by nemvowintegrate and qx: whatever
// stands at the path, the open never waits.
#ifndef COMMON_REGULAR_FILE_H
#define COMMON_REGULAR_FILE_H

#include <cstdio>

// path opened read-only (close-on-exec, no controlling terminal) when it is a regular
// file (a link to one counts), without waiting: a FIFO, a device or a folder is refused
// at once. The descriptor, or -1 with errno set: from open or fstat (ENOENT, ENOTDIR:
// nothing there; EMFILE, EACCES, ...), or EINVAL for a null path or a file that is not
// regular.
int open_regular_fd(const char *path);

// The same, as a text stream for reading; null with errno set as above.
FILE *open_regular_file(const char *path);

#endif
