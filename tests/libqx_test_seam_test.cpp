// SPDX-License-Identifier: MIT
// Whether a build carries the QX_TEST_FAIL seam, checked from the outside. A test build
// (NEMVO_TEST_SEAM) obeys the variable; a release or package build ignores it, and
// neither its programs nor libqx hold the variable's name, so nothing installed can be
// made to fail or die by it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <csignal>
#include <string>

#include "tests/support/programs.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::program_result;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;

#ifdef NEMVO_TEST_SEAM
const bool seam_built = true;
#else
const bool seam_built = false;
#endif

TEST(TestSeam, QxObeysTheVariableOnlyInATestBuild) {
  temp_dir dir;
  setenv("QX_USER_DB", (dir / "user.qxdb").c_str(), 1);
  ASSERT_TRUE(test_support::write_record("*.doc", "doc-file"));
  const std::vector<std::string> argv = {QX_BIN, "--db", dir / "user.qxdb", "type", "a.doc"};
  program_result plain = run_program(argv, {{"-QX_TEST_FAIL", ""}});
  program_result seamed = run_program(argv, {{"QX_TEST_FAIL", "get_namespace_id:1:KILL"}});
  EXPECT_TRUE(plain.status == 0 || plain.status == 1) << plain.status << ": " << plain.err;
  const std::string said = plain.out + plain.err;
  EXPECT_NE(said.find("doc-file"), std::string::npos) << "the entry is read: " << said;
  if (seam_built) {
    EXPECT_EQ(seamed.status, 128 + SIGKILL);
  } else {
    EXPECT_EQ(seamed.status, plain.status) << seamed.err;
    EXPECT_EQ(seamed.out, plain.out);
    EXPECT_EQ(seamed.err, plain.err);
  }
}

TEST(TestSeam, TheVariableIsNamedOnlyInATestBuildsFiles) {
  const char *const files[] = {QX_BIN, NEMVOWINTEGRATE_BIN, QX_STATIC_LIB, QX_SHARED_LIB};
  for (const char *file : files) {
    SCOPED_TRACE(file);
    std::string bytes = read_file(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("QX_TEST_FAIL") != std::string::npos, seam_built);
  }
}

}  // namespace
