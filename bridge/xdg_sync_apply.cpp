// SPDX-License-Identifier: MIT
// qx xdg-sync: applying the changes, written atomically, the index tools run, and the
// manifest written before the work with what the sync is about to own and after it
// with what it owns.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/output.h"
#include "bridge/xdg_sync_menu.h"
#include "bridge/xdg_sync_steps.h"

extern char **environ;

namespace {

// Runs argv without a shell, its standard output onto our standard error. 1 ran and
// succeeded, 0 ran and failed, -1 not found.
int run_tool(const std::vector<std::string> &args, const xs_report &report) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  std::fflush(stdout);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) return -1;
  if (rc != 0) {
    report.notices->push_back(args[0] + ": " + std::strerror(rc));
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

// Merges of mimeapps.list before a sync gives up on a file that keeps changing.
const int max_mimeapps_merges = 5;

// Whether mimeapps.list is still the version that c merged: the same file, and the
// same bytes (a write in place may keep the size and, within a clock tick, the times).
bool mimeapps_unchanged(const xs_changes &c) {
  std::string text, error;
  files::stamp now;
  return files::read_whole(c.mimeapps_path, &text, &error, &now) >= 0 &&
         files::same_stamp(now, c.mimeapps_stamp) && text == c.mimeapps;
}

// Whether posix_spawnp would find the program (PATH unset: the system's default).
bool on_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/bin:/usr/bin";
  for (size_t i = 0; i <= dirs.size();) {
    size_t colon = dirs.find(':', i);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = colon == i ? "." : dirs.substr(i, colon - i);
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    i = colon + 1;
  }
  return false;
}

}  // namespace

#ifdef NEMVO_TEST_SEAM
void (*xs_test_mimeapps_window)(const std::string &path) = nullptr;
#endif

int xs_apply(const xs_request &request, const xs_plan &want, xs_changes &c, const xs_report &report,
             std::string *error) {
  const std::string &data = request.data;
  const bool dry_run = request.dry_run;
  std::string error_text;
  if (!dry_run) {
    for (const char *dir : {"qx", "mime/packages", "applications", "desktop-directories"})
      files::remove_leftovers(data + "/" + dir);
    for (int size : xs_icon_sizes) {
      files::remove_leftovers(data + "/" + files::dir_of(xs_icon_rel(size, "x")));
      files::remove_leftovers(data + "/" + files::dir_of(xs_app_icon_rel(size, "x")));
    }
    files::remove_leftovers(xs_home_path(request, files::dir_of(xs_menu_rel)));
  }
  for (const std::string &rel : c.kept)
    report.notices->push_back("kept " + xs_home_path(request, rel) +
                              ": changed since qx xdg-sync wrote it");
  if (!dry_run) files::remove_leftovers(files::dir_of(c.mimeapps_path));

  const std::map<std::string, std::vector<std::string>> tools = {
      {"mime", {"update-mime-database", data + "/mime"}},
      {"applications", {"update-desktop-database", "-q", data + "/applications"}},
      {"icons", {"gtk-update-icon-cache", "-q", "-t", data + "/icons/hicolor"}},
  };

  if (dry_run) {
    for (const std::string &rel : c.to_write)
      report.lines->push_back("write " + xs_home_path(request, rel));
    for (const std::string &rel : c.to_remove)
      report.lines->push_back("remove " + xs_home_path(request, rel));
    for (const std::string &change : c.default_changes)
      report.lines->push_back(c.mimeapps_path + ": " + change);
    for (const std::string &area : c.to_index) {
      const std::vector<std::string> &args = tools.at(area);
      if (!on_path(args[0])) {
        report.notices->push_back(args[0] + " not found; " + args.back() + " would not be indexed");
        continue;
      }
      std::string line = "run";
      for (const std::string &a : args) line += " " + a;
      report.lines->push_back(line);
    }
    return 0;
  }

  // Before the work: own everything that is there or about to be.
  xs_manifest intent = c.now;
  intent.files.insert(c.old.files.begin(), c.old.files.end());
  intent.defaults.insert(c.old.defaults.begin(), c.old.defaults.end());
  intent.added.insert(c.old.added.begin(), c.old.added.end());
  for (const auto &f : c.old.sums) intent.sums[f.first].insert(f.second.begin(), f.second.end());
  intent.stale = c.to_index;
  std::string intent_text = xs_format_manifest(intent);
  if (intent_text != c.old_manifest_text &&
      !files::write_atomic(c.manifest_path, intent_text, -1, &error_text)) {
    return *error = error_text, status_trouble;
  }
  std::string written_manifest = intent_text != c.old_manifest_text ? intent_text : c.old_manifest_text;

  int status = 0;
  std::vector<std::pair<std::string, const std::string *>> batch;
  for (const std::string &rel : c.to_write)
    batch.push_back({xs_home_path(request, rel), &want.files.at(rel)});
  if (!files::write_all(batch, &error_text)) return *error = error_text, status_trouble;
  for (const std::string &rel : c.to_write) report.lines->push_back("write " + xs_home_path(request, rel));
  for (const std::string &rel : c.to_remove) {
    const std::string path = xs_home_path(request, rel);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return *error = path + ": " + std::strerror(errno), status_trouble;
    }
    report.lines->push_back("remove " + path);
  }
  // Other programs (a file manager setting a default, gio mime) rewrite mimeapps.list
  // without a lock that we could take: ours replaces only the version it was merged
  // from, and a file changed meanwhile is merged again.
  for (int merges = 1; c.merged != c.mimeapps; ++merges) {
    struct stat st;
    int mode = stat(c.mimeapps_path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    const auto still_current = [&c] {
#ifdef NEMVO_TEST_SEAM
      if (xs_test_mimeapps_window) xs_test_mimeapps_window(c.mimeapps_path);
#endif
      return mimeapps_unchanged(c);
    };
    int written = files::write_atomic_if(c.mimeapps_path, c.merged, mode, still_current, &error_text);
    if (written < 0) return *error = error_text, status_trouble;
    if (written > 0) {
      for (const std::string &change : c.default_changes)
        report.lines->push_back(c.mimeapps_path + ": " + change);
      break;
    }
    if (merges == max_mimeapps_merges)
      return *error = c.mimeapps_path + ": changed by another program during each of " +
                      std::to_string(merges) + " merges; left as it is (run qx xdg-sync again)",
             status_trouble;
    if (!xs_merge_mimeapps_file(request, want, &c, error)) return status_trouble;
  }

  c.now.stale.clear();
  for (const std::string &area : c.to_index) {
    const std::vector<std::string> &args = tools.at(area);
    struct stat st;
    if (stat(args.back().c_str(), &st) != 0) continue;  // nothing of ours there to index
    std::string line = "run";
    for (const std::string &a : args) line += " " + a;
    int ran = run_tool(args, report);
    // A tool that is not there did not run: one notice says so, and no "run" line.
    if (ran >= 0) report.lines->push_back(line);
    if (ran == 1) continue;
    c.now.stale.insert(area);
    if (ran < 0) {
      report.notices->push_back(args[0] + " not found; " + args.back() + " is not indexed");
    } else {
      *error = args[0] + " failed on " + args.back();
      status = 1;
    }
  }

  // Off, and done: no manifest, so that no later change publishes again. Should an
  // index tool have failed, the manifest stays for the next sync to finish, marked off.
  if (request.off && status == 0) {
    if (unlink(c.manifest_path.c_str()) != 0 && errno != ENOENT)
      return *error = c.manifest_path + ": " + std::strerror(errno), status_trouble;
    return 0;
  }
  c.now.off = request.off;
  std::string final_text = xs_format_manifest(c.now);
  if (final_text != written_manifest &&
      !files::write_atomic(c.manifest_path, final_text, -1, &error_text)) {
    return *error = error_text, status_trouble;
  }
  return status;
}
