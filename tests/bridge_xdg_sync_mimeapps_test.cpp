// SPDX-License-Identifier: MIT
// qx xdg-sync in-process, and the user's mimeapps.list, which other programs rewrite
// whenever they like: a rewrite while a sync merges is never lost, and the file's own
// form stays. Also what a sync says of the index tools it cannot find.
// The sync runs in-process on a database of one type; the test seam opens the window
// between the merge and the rename, so that the rewrite lands there every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"
#include "bridge/xdg_sync_steps.h"
#include "qx/qx.h"
#include "tests/support/programs.h"
#include "tests/support/qx_session.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

const char our_line[] = "application/x-qx-viewer-file=qx-viewer-file.desktop";

void add_text_entry(qx_namespace ns, const std::vector<std::pair<const char *, std::string>> &attrs) {
  ASSERT_TRUE(test_support::add_text_entry(ns, attrs));
}

class XdgSyncMimeapps : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string data = dir / "data", config = dir / "config", list = dir / "config/mimeapps.list";

  void SetUp() override {
    // A type of our own (no system MIME data, so nothing is the system's), and no index
    // tools on PATH: only mimeapps.list matters here.
    for (const char *d : {"data", "config", "home", "no-data-dirs", "no-tools"})
      ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("QX_USER_DB", (dir / "user.qxdb").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "no-data-dirs").c_str(), 1);
    setenv("PATH", (dir / "no-tools").c_str(), 1);
    ASSERT_EQ(qx_begin(nullptr), QX_OK);
    ASSERT_EQ(qx_start_write("user"), QX_OK);
    qx_namespace types = nullptr, names = nullptr;
    ASSERT_EQ(qx_add_namespace("Types", &types), QX_OK);
    ASSERT_EQ(qx_add_namespace("Files", &names), QX_OK);
    add_text_entry(types,
                   {{"TYPE_NAME", "Viewer-file"}, {"TYPE_OPEN", "nemvo -s c:\\apps\\view.exe $FILE"}});
    add_text_entry(names, {{"FNS_FILENAME", "*.qqq"}, {"FNS_TYPE", "Viewer-file"}});
    ASSERT_EQ(qx_commit_write(0), QX_OK);
    ASSERT_EQ(qx_end(), QX_OK);
  }
  void TearDown() override {
#ifdef NEMVO_TEST_SEAM
    xs_test_mimeapps_window = nullptr;
#endif
    window = nullptr;
  }

  // What the other program does in the window, given how often it has been opened.
  static std::function<void(const std::string &, int)> window;
  static int openings;
  static void in_window(const std::string &path) {
    if (window) window(path, ++openings);
  }

  std::vector<std::string> lines, notices;  // of the last sync

  int sync(bool off, std::string *error, bool dry_run = false) {
    openings = 0;
#ifdef NEMVO_TEST_SEAM
    xs_test_mimeapps_window = in_window;
#endif
    xs_request request;
    request.data = data;
    request.config = config;
    request.off = off;
    request.dry_run = dry_run;
    lines.clear();
    notices.clear();
    return xs_sync(request, &lines, &notices, error);
  }
};

std::function<void(const std::string &, int)> XdgSyncMimeapps::window;
int XdgSyncMimeapps::openings = 0;

#ifdef NEMVO_TEST_SEAM  // the window is opened by the test seam, in test builds only
// Another program's rewrite of the whole file, as GLib writes it: a temporary file renamed
// over it.
void rewrite_by_rename(const std::string &path, const std::string &text) {
  write_file(path + ".other", text);
  ASSERT_EQ(rename((path + ".other").c_str(), path.c_str()), 0);
}

// An edit in place that keeps the size (and, within a clock tick, the times).
void rewrite_in_place(const std::string &path, const std::string &from, const std::string &to) {
  std::string text = read_file(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(from.size(), to.size());
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
  close(fd);
}

TEST_F(XdgSyncMimeapps, ARewriteWhileTheSyncMergesIsMergedAgain) {
  struct row {
    const char *label;
    const char *before;  // nullptr: no file
    std::function<void(const std::string &)> rewrite;
    const char *kept;  // what the other program wrote, found in the result
  } rows[] = {
      {"renamed over", "[Default Applications]\ntext/plain=gedit.desktop\n",
       [](const std::string &p) {
         rewrite_by_rename(p, "[Default Applications]\ntext/plain=gedit.desktop\nimage/png=eog.desktop\n");
       },
       "image/png=eog.desktop\n"},
      {"edited in place", "[Default Applications]\ntext/plain=gedit.desktop\n",
       [](const std::string &p) { rewrite_in_place(p, "gedit", "kedit"); }, "text/plain=kedit.desktop\n"},
      {"made where none was", nullptr,
       [](const std::string &p) {
         rewrite_by_rename(p, "[Default Applications]\nimage/png=eog.desktop\n");
       },
       "image/png=eog.desktop\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label);
    unlink(list.c_str());
    if (r.before) write_file(list, r.before);
    window = [&r](const std::string &path, int n) {
      if (n == 1) r.rewrite(path);
    };
    std::string error;
    EXPECT_EQ(sync(false, &error), 0) << error;
    EXPECT_EQ(openings, 2);  // merged again once, and the second merge went in
    std::string after = read_file(list);
    EXPECT_NE(after.find(r.kept), std::string::npos) << after;
    EXPECT_NE(after.find(std::string(our_line) + "\n"), std::string::npos) << after;
    // And --off takes back ours alone.
    window = nullptr;
    EXPECT_EQ(sync(true, &error), 0) << error;
    after = read_file(list);
    EXPECT_NE(after.find(r.kept), std::string::npos) << after;
    EXPECT_EQ(after.find(our_line), std::string::npos) << after;
  }
}

TEST_F(XdgSyncMimeapps, AFileThatKeepsChangingIsLeftAsTheOtherProgramWroteIt) {
  write_file(list, "[Default Applications]\n");
  std::string last;
  window = [&last](const std::string &path, int n) {
    last = "[Default Applications]\ntext/plain=edit" + std::to_string(n) + ".desktop\n";
    rewrite_by_rename(path, last);
  };
  std::string error;
  EXPECT_EQ(sync(false, &error), 2);
  EXPECT_NE(error.find(list + ": changed by another program during each of 5 merges"), std::string::npos)
      << error;
  EXPECT_EQ(read_file(list), last);
  // Nothing of ours was renamed in, and no temporary file of ours stays.
  for (const auto &e : std::filesystem::directory_iterator(config))
    EXPECT_EQ(e.path().filename().string().rfind(".qx-", 0), std::string::npos) << e.path();
  window = nullptr;
  EXPECT_EQ(sync(false, &error), 0) << error;
  EXPECT_EQ(read_file(list), last + our_line + "\n");
}

#endif

TEST_F(XdgSyncMimeapps, AFileWithoutAFinalLineEndKeepsThatFormThroughASyncAndOff) {
  const char *rows[] = {
      "[Default Applications]\ntext/plain=gedit.desktop",
      "[Default Applications]\r\ntext/plain=gedit.desktop\r\n\r\n[Added Associations]\r\nimage/png=eog.desktop;",
      "[Default Applications]\ntext/plain=gedit.desktop\n",  // and one with it keeps it
  };
  for (const std::string before : rows) {
    SCOPED_TRACE(before);
    write_file(list, before);
    std::string error;
    ASSERT_EQ(sync(false, &error), 0) << error;
    std::string after = read_file(list);
    EXPECT_NE(after.find(our_line), std::string::npos) << after;
    EXPECT_EQ(after.back(), before.back()) << after;
    ASSERT_EQ(sync(true, &error), 0) << error;
    EXPECT_EQ(read_file(list), before);
  }
}

// With no index tool on PATH (as here), a sync says once per tool what it could not do,
// and shows no "run" line for a tool that did not run; a dry run tells the same.
TEST_F(XdgSyncMimeapps, AMissingIndexToolIsOneNoticeAndNoRunLine) {
  std::string error;
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "sync");
    ASSERT_EQ(sync(false, &error, dry_run), 0) << error;
    for (const std::string &line : lines) EXPECT_NE(line.rfind("run ", 0), 0u) << line;
    const std::string end = dry_run ? " would not be indexed" : " is not indexed";
    std::vector<std::string> expected = {
        "update-desktop-database not found; " + data + "/applications" + end,
        "update-mime-database not found; " + data + "/mime" + end};
    EXPECT_EQ(notices, expected);
  }
}

}  // namespace
