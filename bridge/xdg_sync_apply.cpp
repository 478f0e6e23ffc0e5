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
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/files.h"
#include "bridge/output.h"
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

}  // namespace

int xs_apply(const xs_request &request, const xs_plan &want, xs_changes &c, const xs_report &report,
             std::string *error) {
  const std::string &data = request.data;
  const bool dry_run = request.dry_run;
  std::string error_text;
  if (!dry_run) {
    for (const char *dir : {"qx", "mime/packages", "applications"})
      files::remove_leftovers(data + "/" + dir);
    for (int size : xs_icon_sizes)
      files::remove_leftovers(data + "/" + files::dir_of(xs_icon_rel(size, "x")));
  }
  if (!dry_run) files::remove_leftovers(files::dir_of(c.mimeapps_path));

  const std::map<std::string, std::vector<std::string>> tools = {
      {"mime", {"update-mime-database", data + "/mime"}},
      {"applications", {"update-desktop-database", "-q", data + "/applications"}},
      {"icons", {"gtk-update-icon-cache", "-q", "-t", data + "/icons/hicolor"}},
  };

  if (dry_run) {
    for (const std::string &rel : c.to_write) report.lines->push_back("write " + data + "/" + rel);
    for (const std::string &rel : c.to_remove) report.lines->push_back("remove " + data + "/" + rel);
    for (const std::string &change : c.default_changes)
      report.lines->push_back(c.mimeapps_path + ": " + change);
    for (const std::string &area : c.to_index) {
      std::string line = "run";
      for (const std::string &a : tools.at(area)) line += " " + a;
      report.lines->push_back(line);
    }
    return 0;
  }

  // Before the work: own everything that is there or about to be.
  xs_manifest intent = c.now;
  intent.files.insert(c.old.files.begin(), c.old.files.end());
  intent.defaults.insert(c.old.defaults.begin(), c.old.defaults.end());
  intent.added.insert(c.old.added.begin(), c.old.added.end());
  intent.stale = c.to_index;
  std::string intent_text = xs_format_manifest(intent);
  if (intent_text != c.old_manifest_text &&
      !files::write_atomic(c.manifest_path, intent_text, -1, &error_text)) {
    return *error = error_text, status_trouble;
  }
  std::string written_manifest = intent_text != c.old_manifest_text ? intent_text : c.old_manifest_text;

  int status = 0;
  std::vector<std::pair<std::string, const std::string *>> batch;
  for (const std::string &rel : c.to_write) batch.push_back({data + "/" + rel, &want.files.at(rel)});
  if (!files::write_all(batch, &error_text)) return *error = error_text, status_trouble;
  for (const std::string &rel : c.to_write) report.lines->push_back("write " + data + "/" + rel);
  for (const std::string &rel : c.to_remove) {
    const std::string path = data + "/" + rel;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return *error = path + ": " + std::strerror(errno), status_trouble;
    }
    report.lines->push_back("remove " + path);
  }
  if (c.merged != c.mimeapps) {
    struct stat st;
    int mode = stat(c.mimeapps_path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    if (!files::write_atomic(c.mimeapps_path, c.merged, mode, &error_text)) {
      return *error = error_text, status_trouble;
    }
    for (const std::string &change : c.default_changes)
      report.lines->push_back(c.mimeapps_path + ": " + change);
  }

  c.now.stale.clear();
  for (const std::string &area : c.to_index) {
    const std::vector<std::string> &args = tools.at(area);
    struct stat st;
    if (stat(args.back().c_str(), &st) != 0) continue;  // nothing of ours there to index
    std::string line = "run";
    for (const std::string &a : args) line += " " + a;
    report.lines->push_back(line);
    int ran = run_tool(args, report);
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
