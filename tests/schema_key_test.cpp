// SPDX-License-Identifier: MIT
// The key rule of schema/key_kind.h, which libqx files keys by and the registration,
// the bridge and the tests' double ask: one table, each row labelled by its key.
#include <gtest/gtest.h>

#include <string>

#include "schema/key_kind.h"

namespace {

using schema::key_kind;

TEST(SchemaKey, KindsOfFileKeys) {
  struct row {
    const char *key;
    key_kind kind;
    const char *ext;  // of a plain "*.EXT"
  };
  const row rows[] = {
      {"edit.exe", key_kind::exact, ""},
      {"README", key_kind::exact, ""},
      {"", key_kind::exact, ""},
      {"*.doc", key_kind::ext, "doc"},
      {"*.DOC", key_kind::ext, "DOC"},
      {"*.html", key_kind::ext, "html"},  // any length of EXT
      {"*.tar.gz", key_kind::ext, "tar.gz"},
      {"*.", key_kind::ext, ""},
      {"*.d?c", key_kind::glob, ""},
      {"*.[ch]", key_kind::glob, ""},
      {"*.d\\oc", key_kind::glob, ""},  // a backslash escapes: no plain pattern
      {"*.*", key_kind::glob, ""},
      {"README*", key_kind::glob, ""},
      {"a?b", key_kind::glob, ""},
      {"[classic].exe", key_kind::glob, ""},
      {"\\[classic\\].exe", key_kind::glob, ""},  // escaped: matches only itself, still read by fnmatch
      {"*doc", key_kind::glob, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(schema::kind_of_file_key(r.key), r.kind);
    EXPECT_EQ(schema::ext_of_file_key(r.key), r.ext);
  }
}

TEST(SchemaKey, KeysMadeFromExtensionsAndNames) {
  EXPECT_EQ(schema::ext_key("wri"), "*.wri");
  EXPECT_EQ(schema::ext_key("html"), "*.html");
  EXPECT_EQ(schema::ext_key("tar.gz"), "*.tar.gz");
  for (const char *wild : {"*", "d?c", "[ch]", "d\\oc"}) EXPECT_EQ(schema::ext_key(wild), "") << wild;
  EXPECT_EQ(schema::literal_key("edit.exe"), "edit.exe");
  EXPECT_EQ(schema::literal_key("[classic].exe"), "\\[classic\\].exe");
  EXPECT_EQ(schema::literal_key("a[b]\\c"), "a\\[b\\]\\\\c");
}

}  // namespace
