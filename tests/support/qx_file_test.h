// SPDX-License-Identifier: MIT
// A libqx test with a database file of its own, named through QX_USER_DB (the library
// looks the file up again at every new session).
#ifndef TESTS_SUPPORT_QX_FILE_TEST_H
#define TESTS_SUPPORT_QX_FILE_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_session.h"

namespace test_support {

class qx_file_test : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string path = dir / "user.qxdb";
  qx_namespace files = nullptr, types = nullptr;

  void SetUp() override { setenv("QX_USER_DB", path.c_str(), 1); }
  void TearDown() override {
    qx_abort_write(0);
    qx_end();
    qx_get_namespace_id(nullptr);  // any call settles the two above
  }
  // A session on another file lets go of this test's one; what its begin returned.
  int leave_file() {
    setenv("QX_USER_DB", (dir / "elsewhere.qxdb").c_str(), 1);
    int rc = qx_begin(nullptr);
    qx_end();
    return rc;
  }
  // begin + start_write, with "Files" and "Types" at hand.
  void open_write() {
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    ASSERT_EQ(qx_start_write("user"), QX_OK);
    files = use_namespace("Files");
    types = use_namespace("Types");
    ASSERT_TRUE(files && types);
  }
  void commit_end() {
    ASSERT_EQ(qx_commit_write(0), QX_OK);
    ASSERT_EQ(qx_end(), QX_OK);
  }
};

}  // namespace test_support

#endif
