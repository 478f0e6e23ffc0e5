// SPDX-License-Identifier: MIT
// Which file systems libqx treats as shared by machines that share no memory.
#ifndef QXI_FS_KIND_H
#define QXI_FS_KIND_H

#include <cstdint>
#include <string>

// What statfs(2) tells of the file system that holds a database.
struct qxi_fs_info {
  bool shared_nothing = false;  // clients on other machines: no WAL, writers take the writer lock
  uint32_t magic = 0;           // f_type; 0 when statfs failed
  const char *name = "local";   // a short name for messages: "nfs", "cifs", "fuse", ...
};

// The decision for one f_type value (the table in qx.h, convention 11).
qxi_fs_info qxi_fs_of_magic(uint32_t magic);

// The file system of path, or of its folder while the file does not exist yet. A
// path whose file system cannot be asked counts as local, as before.
qxi_fs_info qxi_fs_of_path(const std::string &path);

#endif
