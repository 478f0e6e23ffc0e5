// SPDX-License-Identifier: MIT
// The verdict on a database file for the tests and fuzz targets that damage or
// interrupt runs: libqx's own check of the file, the one qx check makes.
#ifndef TESTS_SUPPORT_FILE_CHECK_H
#define TESTS_SUPPORT_FILE_CHECK_H

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "qx/qx.h"

namespace test_support {

// "ok" when qx_check_file finds no problem in the file at db (notes are no problems);
// else one line per problem, or why the file could not be checked. A missing file is
// not ok: what is judged is a file that a run must have left.
inline std::string file_check(const std::string &db) {
  struct stat st;
  if (stat(db.c_str(), &st) != 0) return db + ": " + std::strerror(errno);
  std::string problems;
  int rc = qx_check_file(
      db.c_str(),
      [](int kind, const char *text, void *context) {
        if (kind != QX_CHECK_NOTE) *static_cast<std::string *>(context) += std::string(text) + "\n";
        return 0;
      },
      &problems);
  if (rc != QX_OK) return std::string(qx_strerror(rc)) + ": " + qx_last_error();
  return problems.empty() ? "ok" : problems;
}

}  // namespace test_support

#endif
