// SPDX-License-Identifier: MIT
// The one rule for the database's path, which the programs ask for through
// qx_database_path so that they name the file the library opens.
#include "qx/path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <new>

#include "qx/qx.h"

bool qxi_database_path(std::string *path, bool *is_default) {
  const char *db = std::getenv("QX_USER_DB");
  if (db && *db) {
    *path = db;
    *is_default = false;
    return true;
  }
  const char *home = std::getenv("HOME");
  if (!home || !*home) return false;
  *path = std::string(home) + "/.qxtables/user.qxdb";
  *is_default = true;
  return true;
}

extern "C" int qx_database_path(const char **path, int *is_default) {
  static std::string given;  // the text handed out, until the next call
  if (!path) return QX_ERR_BAD_ARGUMENT;
  std::string found;
  bool by_default = false;
  // Building the string may throw, and a C caller cannot handle an exception, so it becomes a
  // result code here.
  try {
    if (!qxi_database_path(&found, &by_default)) return QX_ERR_NO_DATABASE;
  } catch (const std::bad_alloc &) {
    return QX_ERR_NO_MEMORY;
  }
  // Swapped only once the lookup has succeeded, so a failed call leaves the text handed out
  // earlier intact.
  given.swap(found);
  *path = given.c_str();
  if (is_default) *is_default = by_default;
  return QX_OK;
}

std::string qxi_file_uri(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127: 0xC3 gives "%C3", where a
  // negative char would index before hex.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string qxi_index_path(const std::string &db_path) {
  struct stat sb;
  // lstat looks at the link itself; stat would follow it and never report one.
  if (lstat(db_path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
    char *real = realpath(db_path.c_str(), nullptr);
    // realpath gives null for a link that leads nowhere; the index is then named after the link.
    std::string file = real ? real : db_path;
    std::free(real);
    return file + "-index";
  }
  return db_path + "-index";
}
