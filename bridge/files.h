// SPDX-License-Identifier: MIT
// Files read whole and written atomically: a temporary file beside the target,
// written, synced and renamed into place.
#ifndef BRIDGE_FILES_H
#define BRIDGE_FILES_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace files {

// What tells one version of a file from another: a rename over it changes the inode,
// a write in place the size or the times.
struct stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
};
bool same_stamp(const stamp &a, const stamp &b);

// 1 read, 0 missing, -1 failed (*error says why, with the path). Never blocks on a
// FIFO or a device put in a file's place. *st (when given): the file read.
int read_whole(const std::string &path, std::string *out, std::string *error, stamp *st = nullptr);

// The folder and its parents, made where missing (0755). False with errno set.
bool make_dirs(const std::string &dir);

// The folder part of path: "." for a bare name, "/" for one at the root.
std::string dir_of(const std::string &path);

// One file, synced and renamed into place (mode < 0: 0666 less the umask). The
// temporary file is removed on failure; *error says why, with the path.
bool write_atomic(const std::string &path, const std::string &content, int mode, std::string *error);

// As write_atomic, but the rename happens only if still_current() holds once the new
// content is on disk: 1 renamed, 0 not (nothing changed), -1 failed.
int write_atomic_if(const std::string &path, const std::string &content, int mode,
                    const std::function<bool()> &still_current, std::string *error);

// Many files (path, content; mode 0666 less the umask), each replacing its target only
// once every one is on disk.
bool write_all(const std::vector<std::pair<std::string, const std::string *>> &files, std::string *error);

// Temporary files that a killed writer left in dir. Only for a caller that holds the
// lock of every writer of dir, so that none is writing its own.
void remove_leftovers(const std::string &dir);

// Where a symbolic link at path points, or path itself.
std::string resolve_link(const std::string &path);

}  // namespace files

#endif
