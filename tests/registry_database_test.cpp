// SPDX-License-Identifier: MIT
// open_qx_database, close_qx_database and add_attribute against the recording double.
#include <gtest/gtest.h>

#include "tests/support/qx_double.h"
#include "wintegrate/registry/registry.h"

namespace {

using calls_t = std::vector<std::string>;

class RegistryDatabase : public ::testing::Test {
 protected:
  void SetUp() override { qx_double::reset(); }
  qx_namespace files = nullptr, types = nullptr;
};

TEST_F(RegistryDatabase, NullOrEmptyNameMakesNoCall) {
  EXPECT_EQ(open_qx_database(nullptr, &files, &types), 0);
  EXPECT_EQ(open_qx_database("", &files, &types), 0);
  EXPECT_EQ(close_qx_database(nullptr), 0);
  EXPECT_EQ(close_qx_database(""), 0);
  EXPECT_TRUE(qx_double::calls().empty());
}

TEST_F(RegistryDatabase, FreshDatabaseAddsBothNamespaces) {
  ASSERT_EQ(open_qx_database("user", &files, &types), 1);
  EXPECT_EQ(qx_double::calls(),
            (calls_t{"begin 0", "start_write user", "add_namespace Files", "add_namespace Types"}));
  ASSERT_NE(files, nullptr);
  ASSERT_NE(types, nullptr);
  EXPECT_NE(files, types);
}

TEST_F(RegistryDatabase, ExistingFilesIsLookedUpAndTypesAdded) {
  qx_double::add_namespace("Files");
  ASSERT_EQ(open_qx_database("user", &files, &types), 1);
  EXPECT_EQ(qx_double::calls(), (calls_t{"begin 0", "start_write user", "add_namespace Files",
                                         "get_namespace_id Files", "add_namespace Types"}));
  EXPECT_NE(files, nullptr);
  EXPECT_NE(types, nullptr);
}

TEST_F(RegistryDatabase, BothExistingAreLookedUp) {
  qx_double::add_namespace("Files");
  qx_double::add_namespace("Types");
  ASSERT_EQ(open_qx_database("user", &files, &types), 1);
  EXPECT_EQ(qx_double::ops(), (calls_t{"begin", "start_write", "add_namespace", "get_namespace_id",
                                       "add_namespace", "get_namespace_id"}));
}

// Each failure point of opening, and exactly what follows it.
TEST_F(RegistryDatabase, OpenFailuresLeaveNothingOpen) {
  struct row {
    const char *label;
    const char *op;
    int nth;
    calls_t expected;
  };
  const row rows[] = {
      {"begin fails", "begin", 1, {"begin 0"}},
      {"start_write fails", "start_write", 1, {"begin 0", "start_write user", "end"}},
      {"Files neither added nor found",
       "get_namespace_id",
       1,
       {"begin 0", "start_write user", "add_namespace Files", "get_namespace_id Files", "abort_write 0",
        "end"}},
      {"Types neither added nor found",
       "get_namespace_id",
       2,
       {"begin 0", "start_write user", "add_namespace Files", "get_namespace_id Files",
        "add_namespace Types", "get_namespace_id Types", "abort_write 0", "end"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    qx_double::reset();
    qx_double::fail("add_namespace", 0, QX_ERR_IO);
    qx_double::add_namespace("Files");
    qx_double::add_namespace("Types");
    qx_double::fail(r.op, r.nth, QX_ERR_IO);
    EXPECT_EQ(open_qx_database("user", &files, &types), 0);
    EXPECT_EQ(qx_double::calls(), r.expected);
  }
}

TEST_F(RegistryDatabase, NamespaceFailureAfterStartWriteAbortsThenEnds) {
  // add fails with another code than "exists" and the namespace is not there either.
  qx_double::fail("add_namespace", 2, QX_ERR_IO);
  EXPECT_EQ(open_qx_database("user", &files, &types), 0);
  EXPECT_EQ(qx_double::calls(),
            (calls_t{"begin 0", "start_write user", "add_namespace Files", "add_namespace Types",
                     "get_namespace_id Types", "abort_write 0", "end"}));
}

TEST_F(RegistryDatabase, CloseCommitsThenEnds) {
  struct row {
    const char *label;
    const char *op;
    int expected_result;
    calls_t expected;
  };
  const row rows[] = {
      {"both succeed", nullptr, 1, {"commit_write 0", "end"}},
      {"failed commit does not end", "commit_write", 0, {"commit_write 0"}},
      {"failed end after a commit", "end", 0, {"commit_write 0", "end"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    qx_double::reset();
    if (r.op != nullptr) qx_double::fail(r.op, 1, QX_ERR_IO);
    EXPECT_EQ(close_qx_database("user"), r.expected_result);
    EXPECT_EQ(qx_double::calls(), r.expected);
  }
}

TEST_F(RegistryDatabase, NewAttributeIsAddedWithOneCall) {
  int id = qx_double::seed("Types", {{"TYPE_NAME", "a-prog"}});
  qx_namespace ns = qx_get_namespace_id("Types");
  qx_entry entry = qx_get_entry(ns, 1, "a-prog");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(add_attribute(ns, &entry, "TYPE_OPEN", "call", "nemvo -s $FILE", 14), 0);
  EXPECT_EQ(qx_double::calls_of("add_attribute"),
            (calls_t{"add_attribute Types Types:1 TYPE_OPEN call nemvo -s $FILE 14"}));
  EXPECT_TRUE(qx_double::calls_of("modify_attribute").empty());
  EXPECT_EQ(qx_double::attribute(id, "TYPE_OPEN"), "nemvo -s $FILE");
}

TEST_F(RegistryDatabase, ExistingAttributeIsModifiedAndItsResultReturned) {
  for (int modify_result : {QX_OK, QX_ERR_IO}) {
    SCOPED_TRACE(modify_result);
    qx_double::reset();
    int id = qx_double::seed("Types", {{"TYPE_NAME", "a-prog"}, {"TYPE_OPEN", "old"}});
    qx_namespace ns = qx_get_namespace_id("Types");
    qx_entry entry = qx_get_entry(ns, 1, "a-prog");
    if (modify_result != QX_OK) qx_double::fail("modify_attribute", 1, modify_result);
    EXPECT_EQ(add_attribute(ns, &entry, "TYPE_OPEN", "call", "new value", 3), modify_result);
    EXPECT_EQ(qx_double::calls_of("add_attribute"),
              (calls_t{"add_attribute Types Types:1 TYPE_OPEN call new 3"}));
    EXPECT_EQ(qx_double::calls_of("modify_attribute"),
              (calls_t{"modify_attribute Types Types:1 TYPE_OPEN call new 3"}));
    EXPECT_EQ(qx_double::attribute(id, "TYPE_OPEN"), modify_result == QX_OK ? "new" : "old");
  }
}

TEST_F(RegistryDatabase, OtherAddFailuresAreReturnedWithoutModify) {
  for (int code : {QX_ERR_IO, QX_ERR_NO_WRITE, 9, 11, 99, -1}) {
    SCOPED_TRACE(code);
    qx_double::reset();
    qx_double::seed("Types", {{"TYPE_NAME", "a-prog"}});
    qx_namespace ns = qx_get_namespace_id("Types");
    qx_entry entry = qx_get_entry(ns, 1, "a-prog");
    qx_double::fail("add_attribute", 1, code);
    EXPECT_EQ(add_attribute(ns, &entry, "TYPE_OPEN", "call", "x", 1), code);
    EXPECT_TRUE(qx_double::calls_of("modify_attribute").empty());
  }
}

}  // namespace
