// SPDX-License-Identifier: MIT
// The version and help answers: libqx's version against its header, and
// nemvowintegrate --help / --version through the binary, which must act before
// anything else (no lock, no file read or deleted), while every other argument still
// names the command file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "qx/qx.h"
#include "tests/support/run_world.h"

using namespace e2e;

namespace {

TEST(Version, LibraryAndHeaderAgreeAndTheTextIsTheNumbers) {
  EXPECT_STREQ(qx_version(), QX_VERSION);
  EXPECT_EQ(std::string(QX_VERSION), std::to_string(QX_VERSION_MAJOR) + "." +
                                         std::to_string(QX_VERSION_MINOR) + "." +
                                         std::to_string(QX_VERSION_PATCH));
  EXPECT_EQ(qx_version_number(), QX_VERSION_NUMBER);
  EXPECT_EQ(QX_VERSION_NUMBER, QX_VERSION_MAJOR * 1000000 + QX_VERSION_MINOR * 1000 + QX_VERSION_PATCH);
}

class Answers : public ::testing::Test {
 protected:
  void SetUp() override { settle_lock(); }
};

TEST_F(Answers, HelpAndVersionAnswerAndTouchNothing) {
  struct row {
    std::vector<std::string> args;  // "@" stands for a real command file
    std::string out_prefix;
    bool whole;  // out_prefix is the whole output
  };
  const row rows[] = {
      {{"--version"}, "nemvowintegrate " QX_VERSION "\n", true},
      {{"--help"}, "usage: nemvowintegrate filename\n", false},
      {{"--version", "@"}, "nemvowintegrate " QX_VERSION "\n", true},
      {{"--help", "@"}, "usage: nemvowintegrate filename\n", false},
  };
  for (const row &r : rows) {
    std::string label = r.args[0] + (r.args.size() > 1 ? " FILE" : "");
    run_world w;
    std::vector<item_files> items;
    write_file(w.command_file, w.items(1, 1, &items));
    std::vector<std::string> args = r.args;
    for (auto &a : args)
      if (a == "@") a = w.command_file;
    bool lock_before = file_exists(lock_path);
    program_result res = w.run(args);
    EXPECT_EQ(res.status, 0) << label;
    EXPECT_EQ(res.err, "") << label;
    if (r.whole) {
      EXPECT_EQ(res.out, r.out_prefix) << label;
    } else {
      EXPECT_EQ(res.out.compare(0, r.out_prefix.size(), r.out_prefix), 0) << label << ": " << res.out;
    }
    EXPECT_TRUE(file_exists(w.command_file)) << label;
    for (const auto &t : items[0].temp) EXPECT_TRUE(file_exists(t)) << label << ": " << t;
    EXPECT_FALSE(file_exists(w.db)) << label;
    if (!lock_before) {
      EXPECT_FALSE(file_exists(lock_path)) << label;
    }
  }
}

// Near misses are file names: the run reads that file from the working folder,
// registers its item and deletes it, printing nothing.
TEST_F(Answers, AnyOtherArgumentIsTheCommandFile) {
  const char *const names[] = {"-h", "--help=x", "--HELP", "--versio", "--version ", "./--help"};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const char *name : names) {
    run_world w;
    std::vector<item_files> items;
    std::string file = w.inbox + "/" + name;
    write_file(file, w.items(1, 1, &items));
    ASSERT_EQ(chdir(w.inbox.c_str()), 0);
    program_result res = w.run({name});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(res.status, 0) << name << ": " << res.err;
    EXPECT_EQ(res.out, "") << name;
    EXPECT_FALSE(file_exists(file)) << name;
    EXPECT_EQ(count_entries(w.dump(), "Types", "TYPE_NAME", "Prog1-prog"), 1) << name;
  }
}

}  // namespace
