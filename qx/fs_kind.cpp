// SPDX-License-Identifier: MIT
// Finding out whether a database lies on a file system whose clients share no memory.
//
// WAL keeps its index in a -shm file that every connection maps; on NFS, SMB, AFS,
// Ceph or FUSE each machine (each FUSE mount, even) maps its own page cache of it, so
// two writers on two machines each believe they own the log and the file is
// corrupted. SQLite says WAL does not work over a network file system. There the
// store uses the rollback journal instead. One statfs per open, so it costs a local
// database nothing worth measuring.
#include "qx/fs_kind.h"

#include <sys/vfs.h>

namespace {

struct known_fs {
  uint32_t magic;
  const char *name;
};

// The f_type values of <linux/magic.h> and the file systems' own headers, spelled out
// so that the build needs no kernel headers.
const known_fs SHARED_NOTHING[] = {
    {0x00006969u, "nfs"},   // NFS_SUPER_MAGIC
    {0x0000517Bu, "smb"},   // SMB_SUPER_MAGIC
    {0xFF534D42u, "cifs"},  // CIFS_SUPER_MAGIC
    {0xFE534D42u, "smb2"},  // SMB2_SUPER_MAGIC
    {0x5346414Fu, "afs"},   // AFS_SUPER_MAGIC (OpenAFS)
    {0x6B414653u, "afs"},   // AFS_FS_MAGIC (the kernel's kAFS)
    {0x00C36400u, "ceph"},  // CEPH_SUPER_MAGIC
    {0x65735546u, "fuse"},  // FUSE_SUPER_MAGIC: sshfs, bindfs, ... whatever is behind it
};

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

qxi_fs_info qxi_fs_of_magic(uint32_t magic) {
  qxi_fs_info info;
  info.magic = magic;
  for (const known_fs &fs : SHARED_NOTHING) {
    if (fs.magic != magic) continue;
    info.shared_nothing = true;
    info.name = fs.name;
  }
  return info;
}

qxi_fs_info qxi_fs_of_path(const std::string &path) {
  struct statfs fs;
  // statfs follows a link at the path, as SQLite does when it opens the file. A file
  // (or folder) not made yet will be made in the nearest folder that exists.
  std::string at = path;
  while (statfs(at.c_str(), &fs) != 0) {
    if (at == "/" || at == ".") return qxi_fs_info();
    at = folder_of(at);
  }
  // f_type is a signed word; on 32-bit systems the high magics come sign-extended.
  return qxi_fs_of_magic(static_cast<uint32_t>(fs.f_type));
}
