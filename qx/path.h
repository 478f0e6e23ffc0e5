// SPDX-License-Identifier: MIT
// Where the user's database lies, for the library's sessions and qx_database_path.
#ifndef QXI_PATH_H
#define QXI_PATH_H

#include <string>

// $QX_USER_DB when set and not empty (*is_default false), else
// $HOME/.qxtables/user.qxdb (*is_default true: its folder is made on first write).
// False, changing nothing, when neither is there. May throw std::bad_alloc.
bool qxi_database_path(std::string *path, bool *is_default);

#endif
