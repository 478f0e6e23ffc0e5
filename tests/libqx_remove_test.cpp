// SPDX-License-Identifier: MIT
// qx_remove_entry: what a lookup finds afterwards inside and outside the transaction,
// what becomes of the handle and of texts already read, its checks, and that removing
// a record and writing it again gives the database it had.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::add_text;
using test_support::put;

std::string tag_of(qx_namespace ns, qx_entry e) {
  const char *v = e ? qx_get_attribute(ns, e, qx_get_attribute_id(ns, "TAG")) : nullptr;
  return v ? v : "(none)";
}

// TAG of what text finds in "Files", in a session of its own.
std::string lookup(const std::string &text) {
  EXPECT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace ns = qx_get_namespace_id("Files");
  std::string tag = ns ? tag_of(ns, qx_get_entry(ns, 1, text.c_str())) : "(none)";
  EXPECT_EQ(qx_end(), QX_OK);
  return tag;
}

// TAG of what text finds in "Files", as another process sees it.
std::string lookup_elsewhere(const std::string &text) {
  test_support::program_result r = test_support::run_program(
      {QX_TEST_CLIENT, "begin", "ns", "Files", "find", text, "get", "TAG"}, {{"-QX_TEST_FAIL", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t at = r.out.rfind("get ");
  if (r.out.find("find found") == std::string::npos || at == std::string::npos) return "(none)";
  return r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
}

// The whole database as qx dump sees it, one line per attribute.
std::vector<std::string> dump() {
  std::vector<std::string> rows;
  EXPECT_EQ(qx_begin(nullptr), QX_OK);
  EXPECT_EQ(qx_walk(
                [](const qx_walk_row *r, void *ctx) {
                  static_cast<std::vector<std::string> *>(ctx)->push_back(
                      std::string(r->ns) + " " + std::to_string(r->entry) + " " + r->name + " " +
                      std::string(r->value, r->value_length));
                  return 0;
                },
                &rows),
            QX_OK);
  qx_end();
  return rows;
}

class QxRemove : public test_support::qx_file_test {
 protected:
  // Three "Files" entries that letter.doc can find, oldest first.
  void seed() {
    open_write();
    ASSERT_NE(put(files, "FNS_FILENAME", "*.doc", "pattern"), nullptr);
    ASSERT_NE(put(files, "FNS_FILENAME", "letter.doc", "older"), nullptr);
    ASSERT_NE(put(files, "FNS_FILENAME", "letter.doc", "newer"), nullptr);
    commit_end();
  }
};

TEST_F(QxRemove, LookupsInsideFindTheNextMatchAndOthersSeeItAtCommit) {
  seed();
  open_write();
  qx_entry newer = qx_get_entry(files, 1, "letter.doc");
  ASSERT_EQ(tag_of(files, newer), "newer");
  const char *text = qx_get_attribute(files, newer, qx_get_attribute_id(files, "TAG"));
  ASSERT_EQ(qx_remove_entry(files, newer), QX_OK);
  EXPECT_EQ(tag_of(files, qx_get_entry(files, 1, "letter.doc")), "older");

  // Outside: another process still sees the committed state until the commit.
  EXPECT_EQ(lookup_elsewhere("letter.doc"), "newer");

  // The handle is refused; the text read before stays and serves as a value.
  EXPECT_EQ(qx_get_attribute(files, newer, qx_get_attribute_id(files, "TAG")), nullptr);
  EXPECT_EQ(add_text(files, &newer, "X", "x"), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_add_entry(files, newer), QX_ERR_BAD_ARGUMENT);
  EXPECT_EQ(qx_remove_entry(files, newer), QX_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(text, "newer");
  qx_entry older = qx_get_entry(files, 1, "LETTER.DOC");
  ASSERT_EQ(qx_remove_entry(files, older), QX_OK);
  EXPECT_EQ(tag_of(files, qx_get_entry(files, 1, "letter.doc")), "pattern");
  ASSERT_NE(put(files, "FNS_FILENAME", "copy.doc", text), nullptr);
  commit_end();

  EXPECT_EQ(lookup_elsewhere("letter.doc"), "pattern");
  EXPECT_EQ(lookup("letter.doc"), "pattern");
  EXPECT_EQ(lookup("copy.doc"), "newer");
  for (const auto &r : dump()) {
    EXPECT_EQ(r.find("older"), std::string::npos) << r;
    EXPECT_EQ(r.find("letter.doc"), std::string::npos) << r;
  }
}

TEST_F(QxRemove, AnAbandonedRemovalLeavesTheEntryButEndsTheHandle) {
  seed();
  std::vector<std::string> before = dump();
  for (bool end_only : {false, true}) {
    SCOPED_TRACE(end_only ? "end only" : "abort");
    open_write();
    qx_entry e = qx_get_entry(files, 1, "letter.doc");
    ASSERT_EQ(qx_remove_entry(files, e), QX_OK);
    if (!end_only) {
      ASSERT_EQ(qx_abort_write(0), QX_OK);
      ASSERT_EQ(qx_start_write("user"), QX_OK);
      EXPECT_EQ(qx_remove_entry(files, e), QX_ERR_BAD_ARGUMENT) << "the handle stays refused";
      qx_entry again = qx_get_entry(files, 1, "letter.doc");
      EXPECT_EQ(tag_of(files, again), "newer");
      EXPECT_NE(again, nullptr);
    }
    qx_end();
    EXPECT_EQ(dump(), before);
  }
}

// A handle first got outside the write transaction that removes its entry stays
// refused in the same session, also once the removed newest entry's number goes to the
// next one added: it never comes back, and never names that other entry.
TEST_F(QxRemove, AReadHandleOfARemovedEntryStaysRefused) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "only.doc", "first"), nullptr);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  qx_entry read = qx_get_entry(files, 1, "only.doc");
  ASSERT_EQ(tag_of(files, read), "first");
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  ASSERT_EQ(qx_remove_entry(files, qx_get_entry(files, 1, "only.doc")), QX_OK);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  ASSERT_EQ(qx_start_write("user"), QX_OK);
  ASSERT_NE(put(files, "FNS_FILENAME", "other.doc", "second"), nullptr);
  ASSERT_EQ(qx_commit_write(0), QX_OK);
  qx_entry other = qx_get_entry(files, 1, "other.doc");
  EXPECT_EQ(tag_of(files, other), "second");
  EXPECT_NE(other, read);
  EXPECT_EQ(qx_get_attribute(files, read, qx_get_attribute_id(files, "TAG")), nullptr);
  EXPECT_EQ(qx_get_entry(files, 1, "only.doc"), nullptr);
  ASSERT_EQ(qx_end(), QX_OK);
}

// A pattern removed (found by its own text, so no pattern was read yet) and the
// removal abandoned: the lookups that the write made without it leave nothing behind,
// and the pattern is found again, in the session and in the next.
TEST_F(QxRemove, AnAbandonedRemovalOfAPatternLeavesItFound) {
  open_write();
  ASSERT_NE(put(files, "FNS_FILENAME", "letter*.txt", "pattern"), nullptr);
  commit_end();
  open_write();
  ASSERT_EQ(qx_remove_entry(files, qx_get_entry(files, 1, "letter*.txt")), QX_OK);
  EXPECT_EQ(tag_of(files, qx_get_entry(files, 1, "letter1.txt")), "(none)");
  ASSERT_EQ(qx_abort_write(0), QX_OK);
  EXPECT_EQ(tag_of(files, qx_get_entry(files, 1, "letter1.txt")), "pattern");
  ASSERT_EQ(qx_end(), QX_OK);
  EXPECT_EQ(lookup("letter2.txt"), "pattern");
}

// A removed newest record written again gives the same rows and numbers; the order
// of entries holds after removals in the middle too.
TEST_F(QxRemove, RemovingAndWritingAgainGivesTheSameDatabase) {
  auto record = [&](const char *type, const char *file) {
    qx_entry t = put(types, "TYPE_NAME", type, "t");
    qx_entry f = put(files, "FNS_FILENAME", file, type);
    ASSERT_TRUE(t && f);
  };
  open_write();
  record("Editor-prog", "edit.exe");
  commit_end();
  open_write();
  record("Paint-prog", "paint.exe");
  commit_end();
  std::vector<std::string> once = dump();

  open_write();
  ASSERT_EQ(qx_remove_entry(types, qx_get_entry(types, 1, "Paint-prog")), QX_OK);
  ASSERT_EQ(qx_remove_entry(files, qx_get_entry(files, 1, "paint.exe")), QX_OK);
  commit_end();
  EXPECT_EQ(dump().size(), once.size() / 2);
  open_write();
  record("Paint-prog", "paint.exe");
  commit_end();
  EXPECT_EQ(dump(), once);

  open_write();
  ASSERT_EQ(qx_remove_entry(files, qx_get_entry(files, 1, "edit.exe")), QX_OK);
  ASSERT_NE(put(files, "FNS_FILENAME", "PAINT.EXE", "latest"), nullptr);
  commit_end();
  EXPECT_EQ(lookup("paint.exe"), "Paint-prog") << "exact beats folded";
  EXPECT_EQ(lookup("Paint.exe"), "latest") << "folded: the newest wins";
  EXPECT_EQ(lookup("edit.exe"), "(none)");
}

TEST_F(QxRemove, AnEntryNotYetAddedIsDropped) {
  open_write();
  qx_entry held = nullptr;
  ASSERT_EQ(qx_alloc_entry(files, &held), QX_OK);
  ASSERT_EQ(add_text(files, &held, "FNS_FILENAME", "held.exe"), QX_OK);
  ASSERT_EQ(qx_remove_entry(files, held), QX_OK);
  EXPECT_EQ(qx_add_entry(files, held), QX_ERR_BAD_ARGUMENT);
  ASSERT_NE(put(files, "FNS_FILENAME", "kept.exe", "kept"), nullptr);
  commit_end();
  std::vector<std::string> rows = dump();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Files 1 FNS_FILENAME kept.exe");
}

// The order of convention 5; every refusal changes nothing.
TEST_F(QxRemove, ChecksComeInTheOrderOfTheConventions) {
  seed();
  std::vector<std::string> before = dump();
  int on_stack = 0;
  qx_namespace forged_ns = reinterpret_cast<qx_namespace>(&on_stack);
  qx_entry forged = reinterpret_cast<qx_entry>(&on_stack);

  EXPECT_EQ(qx_remove_entry(nullptr, nullptr), QX_ERR_NOT_BEGUN);
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  qx_namespace f = qx_get_namespace_id("Files");
  qx_entry found = qx_get_entry(f, 1, "letter.doc");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(qx_remove_entry(f, found), QX_ERR_NO_WRITE);
  EXPECT_EQ(qx_remove_entry(nullptr, nullptr), QX_ERR_NO_WRITE);
  qx_end();

  open_write();
  qx_entry e = qx_get_entry(files, 1, "letter.doc");
  qx_entry type_entry = put(types, "TYPE_NAME", "T-prog", "t");
  struct bad_call {
    const char *what;
    qx_namespace ns;
    qx_entry entry;
    int expected;
  };
  const bad_call calls[] = {
      {"null namespace", nullptr, e, QX_ERR_BAD_ARGUMENT},
      {"null entry", files, nullptr, QX_ERR_BAD_ARGUMENT},
      {"forged namespace", forged_ns, e, QX_ERR_BAD_ARGUMENT},
      {"forged entry", files, forged, QX_ERR_BAD_ARGUMENT},
      {"entry of another namespace", files, type_entry, QX_ERR_WRONG_NAMESPACE},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qx_remove_entry(c.ns, c.entry), c.expected);
  }
  ASSERT_EQ(qx_remove_entry(types, type_entry), QX_OK);
  EXPECT_EQ(tag_of(files, qx_get_entry(files, 1, "letter.doc")), "newer");
  commit_end();
  EXPECT_EQ(dump(), before);
}

}  // namespace
