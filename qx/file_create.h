// SPDX-License-Identifier: MIT
// Making a new database file whole before it appears at its path.
#ifndef QXI_FILE_CREATE_H
#define QXI_FILE_CREATE_H

#include <string>
#include <vector>

// Makes a new database file at path (the folder exists), whole before it appears:
// the image that make_image builds is written to a file without a name in the same
// folder (O_TMPFILE, or a hidden name where the file system has none), synced, and
// linked at the path, which never replaces a file that appeared meanwhile (that one
// is used instead); then the folder is synced. A kill at any moment leaves either no
// file at the path or the whole one. An empty file at the path (no database yet) is
// replaced. Mode 0600 whatever the umask: SQLite gives the log and the -shm the mode
// of the database. QX_OK, or a QX_ERR_* code with the text of qx_last_error set.
int qxi_create_file(const std::string &at, bool (*make_image)(std::vector<unsigned char> *image));
// A file to make: none at the path, or an empty one.
bool qxi_needs_new_file(const std::string &path);

#endif
