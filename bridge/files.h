// SPDX-License-Identifier: MIT
// Files read whole and written atomically: a temporary file beside the target,
// written, synced and renamed into place.
#ifndef BRIDGE_FILES_H
#define BRIDGE_FILES_H

#include <string>
#include <utility>
#include <vector>

namespace files {

// 1 read, 0 missing, -1 failed (*error says why, with the path). Never blocks on a
// FIFO or a device put in a file's place.
int read_whole(const std::string &path, std::string *out, std::string *error);

// The folder and its parents, made where missing (0755). False with errno set.
bool make_dirs(const std::string &dir);

// The folder part of path: "." for a bare name, "/" for one at the root.
std::string dir_of(const std::string &path);

// One file, synced and renamed into place (mode < 0: 0666 less the umask). The
// temporary file is removed on failure; *error says why, with the path.
bool write_atomic(const std::string &path, const std::string &content, int mode, std::string *error);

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
