// SPDX-License-Identifier: MIT
// Where the user's database lies, for the library's sessions and qx_database_path, and
// how SQLite is told a path as a URI.
#ifndef QXI_PATH_H
#define QXI_PATH_H

#include <string>

// $QX_USER_DB when set and not empty (*is_default false), else
// $HOME/.qxtables/user.qxdb (*is_default true: its folder is made on first write).
// False, changing nothing, when neither is there. May throw std::bad_alloc.
bool qxi_database_path(std::string *path, bool *is_default);

// The index beside the database at db_path (the index files are this and this plus
// "-delta"): beside the file a link at the path leads to, so that two names of a
// database through a link share one.
std::string qxi_index_path(const std::string &db_path);

// "file:" URI of a path, every byte but the unreserved ones and '/' escaped, so that
// no byte of the path is read as a URI's query or escape.
std::string qxi_file_uri(const std::string &path);

#endif
