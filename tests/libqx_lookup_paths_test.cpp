// SPDX-License-Identifier: MIT
// One table of lookups, answered through every place an answer can come from: SQLite
// outside a write, the writer's own view inside one, a fresh index, and a base with
// deltas written by later sessions (patterns in the base under a later delta, patterns
// in a delta over a base, deltas over deltas). Each path must give the table's answer,
// and the file check must find the index to match the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/index.h"
#include "qx/qx.h"
#include "qx/state.h"
#include "tests/support/file_check.h"
#include "tests/support/qx_file_test.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::put;

enum key_class { EXACT, EXT, GLOB };

struct record {
  const char *ns, *key, *tag;
  key_class kind;
};

// Keys that compete for one text are of one class, so every split below keeps their
// order of insertion: "newest" is the same in every path.
const record RECORDS[] = {
    {"Files", "readme.txt", "exact-lower", EXACT},
    {"Files", "README.TXT", "exact-upper", EXACT},
    {"Files", "ReadMe.Txt", "exact-upper2", EXACT},
    {"Files", "dup.exe", "dup-first", EXACT},
    {"Files", "dup.exe", "dup-second", EXACT},
    {"Files", "name.", "dot-only", EXACT},
    {"Types", "Editor-prog", "editor", EXACT},
    {"Files", "*.doc", "doc-old", EXT},
    {"Files", "*.DOC", "doc-new", EXT},
    {"Files", "*.tar.gz", "tar-gz", EXT},
    {"Files", "*.gz", "gz", EXT},
    {"Files", "*.html", "html", EXT},
    {"Files", "README*", "readme-glob", GLOB},
    {"Files", "d?5.dat", "d5", GLOB},
    {"Files", "zq5*", "zq5", GLOB},
    {"Files", "*.[ch]", "c-glob", GLOB},
};

const char *const CASES[][3] = {
    {"Files", "readme.txt", "exact-lower"},
    {"Files", "README.TXT", "exact-upper"},
    {"Files", "ReadMe.Txt", "exact-upper2"},
    {"Files", "rEADME.txt", "exact-upper2"},  // folded: the newest folding to it
    {"Files", "dup.exe", "dup-second"},
    {"Files", "DUP.EXE", "dup-second"},
    {"Files", "name.", "dot-only"},
    {"Files", "letter.doc", "doc-new"},
    {"Files", "*.doc", "doc-old"},  // the key itself, exactly
    {"Files", "a.tar.gz", "tar-gz"},
    {"Files", "X.GZ", "gz"},
    {"Files", "page.HTML", "html"},
    {"Files", "README.md", "readme-glob"},
    {"Files", "readme.doc", "doc-new"},  // *.EXT before other globs
    {"Files", "dx5.dat", "d5"},
    {"Files", "zq5.txt", "zq5"},
    {"Files", "zq5.c", "c-glob"},  // the newest pattern that matches
    {"Files", "MAIN.H", "c-glob"},
    {"Files", "none.bin", "(none)"},
    {"Files", "", "(none)"},
    {"Files", "x.exe", "(none)"},
    {"Types", "Editor-prog", "editor"},
    {"Types", "editor-prog", "(none)"},
    {"Misc", "readme.txt", "(none)"},
};

enum reader { SQLITE, WRITER, INDEX };

struct path_case {
  const char *name;
  reader read;
  // The session (1, 2, 3) each class of record is written in; the unrelated entry
  // x.bin goes into session extra (0: none).
  int exact, ext, glob, extra;
};

const path_case PATHS[] = {
    {"sqlite", SQLITE, 1, 1, 1, 0},
    {"writers_view", WRITER, 1, 1, 1, 0},
    {"fresh_index", INDEX, 1, 1, 1, 0},
    {"patterns_in_the_base_then_a_delta", INDEX, 1, 1, 1, 2},
    {"patterns_in_a_delta_over_a_base", INDEX, 1, 2, 2, 0},
    {"globs_in_a_delta_then_another", INDEX, 1, 1, 2, 3},
    {"each_class_a_session", INDEX, 1, 2, 3, 0},
    {"exts_in_the_last_delta", INDEX, 1, 3, 2, 0},
};

class QxLookupPaths : public test_support::qx_file_test, public ::testing::WithParamInterface<path_case> {
 protected:
  void TearDown() override {
    qx_file_test::TearDown();
    qxi_index_enabled = true;
  }

  void write_session(int session) {
    const path_case &p = GetParam();
    open_write();
    for (const record &r : RECORDS) {
      int in = r.kind == EXACT ? p.exact : r.kind == EXT ? p.ext : p.glob;
      if (in != session) continue;
      qx_namespace ns = std::string(r.ns) == "Files" ? files : types;
      ASSERT_NE(put(ns, std::string(r.ns) == "Files" ? "FNS_FILENAME" : "TYPE_NAME", r.key, r.tag),
                nullptr)
          << r.key;
    }
    if (p.extra == session) {
      ASSERT_NE(put(files, "FNS_FILENAME", "x.bin", "extra"), nullptr);
    }
    commit_end();
  }

  // The TAG of the entry that a lookup of text in ns finds, or "(none)".
  static std::string tag_of(const char *ns, const char *text) {
    qx_namespace n = qx_get_namespace_id(ns);
    qx_entry e = n ? qx_get_entry(n, 1, text) : nullptr;
    const char *tag = e ? qx_get_attribute(n, e, qx_get_attribute_id(n, "TAG")) : nullptr;
    return tag ? tag : e ? "(no tag)" : "(none)";
  }
};

TEST_P(QxLookupPaths, EveryPathAnswersAsTheTable) {
  const path_case &p = GetParam();
  for (int session = 1; session <= 3; ++session) write_session(session);
  ASSERT_EQ(leave_file(), QX_OK);  // a fresh reader, as a new process would be
  setenv("QX_USER_DB", path.c_str(), 1);
  qxi_index_enabled = p.read == INDEX;
  ASSERT_EQ(qx_begin(nullptr), QX_OK);
  if (p.read == WRITER) {
    ASSERT_EQ(qx_start_write("user"), QX_OK);
  }
  for (const auto &c : CASES) EXPECT_EQ(tag_of(c[0], c[1]), c[2]) << c[0] << " " << c[1];
  if (p.read == INDEX) {
    EXPECT_EQ(qxi_st().db, nullptr) << "answered from the index alone";
  }
  if (p.read == WRITER) {
    ASSERT_EQ(qx_abort_write(0), QX_OK);
  }
  qx_end();
  qxi_index_enabled = true;
  EXPECT_EQ(test_support::file_check(path), "ok");
}

INSTANTIATE_TEST_SUITE_P(, QxLookupPaths, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<path_case> &row) { return row.param.name; });

}  // namespace
