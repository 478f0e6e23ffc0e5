// SPDX-License-Identifier: MIT
// qx remove: takes registrations away again. In one write transaction it removes each
// named type (every "Types" entry of that name), every "Files" entry that refers to
// it, and then deletes the icon files under $HOME/.qxtables that the removed types
// named and no remaining type still names (an extension type shares its program's
// icons). It prints what it removed, one line each:
//   removed type NAME / removed file FILENAME / removed icon PATH
// An unknown type is an error and nothing is removed. All of it happens under the lock
// of nemvowintegrate's runs, so that no run re-registers a type between the commit and
// the deletion of its icons.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/lookup.h"
#include "bridge/xdg_sync_hook.h"
#include "common/icon_folder.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"
#include "runlock/lock.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] remove TYPE...\n"
    "\n"
    "Removes each type, every file entry that refers to it, and the icon files under\n"
    "$HOME/.qxtables that only the removed types named; prints what it removed.\n";

// An icon path that lies directly in $HOME/.qxtables, where the registration writes
// them; "" for any other, which qx remove leaves alone.
std::string own_icon_file(const std::string &stored) {
  const std::string folder = icon_folder_of(std::getenv("HOME")) + "/";
  if (folder == "/") return "";
  const std::string path = expand_home(stored);
  if (path.compare(0, folder.size(), folder) != 0) return "";
  const std::string name = path.substr(folder.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "";
  return path;
}

struct removal {
  std::vector<std::string> types, files, icons;  // for the report, in order
};

// Removes the entries inside the open write transaction; false with *error on failure.
bool remove_entries(const std::vector<std::string> &names, const snapshot &stored, removal *done,
                    std::string *error) {
  qx_namespace types = qx_get_namespace_id("Types"), files = qx_get_namespace_id("Files");
  const std::set<std::string> doomed(names.begin(), names.end());
  std::map<std::string, int> type_count;
  std::vector<std::string> file_order;
  std::map<std::string, int> file_count;
  for (const stored_entry &e : stored.entries) {
    const std::string *type = e.ns == "Types"   ? e.value("TYPE_NAME")
                              : e.ns == "Files" ? e.value("FNS_TYPE")
                                                : nullptr;
    if (!type || !doomed.count(*type)) continue;
    if (e.ns == "Types") {
      ++type_count[*type];
      continue;
    }
    const std::string *file = e.value("FNS_FILENAME");
    if (!file) {
      *error = "a file entry of " + escaped(*type) + " has no FNS_FILENAME to find it by";
      return false;
    }
    if (file_count[*file]++ == 0) file_order.push_back(*file);
  }
  for (const std::string &name : names) {
    if (!types || !type_count.count(name)) {
      *error = "no type " + escaped(name) + " in the database";
      return false;
    }
  }
  for (const std::string &name : names) {
    for (int i = 0; i < type_count[name]; ++i) {
      qx_entry e = qx_get_entry(types, 1, name.c_str());
      int rc = e ? qx_remove_entry(types, e) : QX_ERR_IO;
      if (rc != QX_OK) {
        *error = "cannot remove the type " + escaped(name) + ": " + library_error(rc);
        return false;
      }
    }
    done->types.push_back(name);
  }
  const qx_attribute file_name_id = qx_get_attribute_id(files, "FNS_FILENAME");
  const qx_attribute file_type_id = qx_get_attribute_id(files, "FNS_TYPE");
  for (const std::string &file : file_order) {
    for (int i = 0; i < file_count[file]; ++i) {
      // The lookup finds the newest entry of the name; one of a type that stays would
      // hide an older one of a removed type from it.
      qx_entry e = qx_get_entry(files, 1, file.c_str());
      const char *found_name = e ? qx_get_attribute(files, e, file_name_id) : nullptr;
      const char *found_type = e ? qx_get_attribute(files, e, file_type_id) : nullptr;
      if (!found_name || file != found_name || !found_type || !doomed.count(found_type)) {
        *error = "the file entry " + escaped(file) + " of a removed type is hidden behind a newer one" +
                 (found_type ? " of the type " + escaped(found_type) : std::string()) +
                 "; nothing removed";
        return false;
      }
      int rc = qx_remove_entry(files, e);
      if (rc != QX_OK) {
        *error = "cannot remove the file entry " + escaped(file) + ": " + library_error(rc);
        return false;
      }
      done->files.push_back(file);
    }
  }
  // Icons the removed types named that no remaining type names.
  std::set<std::string> kept;
  std::vector<std::string> candidates;
  for (const stored_entry &e : stored.entries) {
    if (e.ns != "Types") continue;
    const std::string *name = e.value("TYPE_NAME");
    bool removed = name && doomed.count(*name);
    for (const char *attribute : {"TYPE_ICON", "TYPE_ICON_MASK"}) {
      const std::string *value = e.value(attribute);
      if (!value) continue;
      if (!removed)
        kept.insert(expand_home(*value));
      else if (!own_icon_file(*value).empty())
        candidates.push_back(own_icon_file(*value));
    }
  }
  for (const std::string &path : candidates)
    if (!kept.count(path) && kept.insert(path).second) done->icons.push_back(path);
  return true;
}

}  // namespace

int cmd_remove(int argc, char **argv) {
  std::vector<const char *> operands;
  int status = parse_options("remove", USAGE, argc, argv, nullptr, 0, &operands);
  if (status != options_go_on) return status;
  if (operands.empty()) return usage_error("remove", USAGE, "no type given");
  std::vector<std::string> names;
  for (const char *name : operands) {
    bool seen = false;
    for (const std::string &n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  release_lock_at_fatal_signals();
  if (!exclusive_lock_as("qx remove"))
    return fail_with("remove", "the lock " NEMVO_LOCK_PATH " was not obtained; nothing removed");
  struct lock_release {
    ~lock_release() { exclusive_unlock(); }
  } release_at_return;
  if (!begin_session("remove")) return status_trouble;
  std::string db_path;
  bool named = false;
  database_path(&db_path, &named);
  // Unknown types are told before a write transaction would create a missing file.
  qx_namespace types = qx_get_namespace_id("Types");
  for (const std::string &name : names)
    if (!types || !qx_get_entry(types, 1, name.c_str())) {
      qx_end();
      return fail_with("remove", "no type " + escaped(name) + " in the database; nothing removed");
    }
  int rc = qx_start_write("user");
  if (rc != QX_OK) {
    qx_end();
    return fail_with("remove",
                     "cannot write to the database " + escaped(db_path) + ": " + library_error(rc));
  }
  snapshot stored;
  removal done;
  std::string error;
  rc = read_snapshot(&stored);
  if (rc != QX_OK) error = "cannot read the database " + escaped(db_path) + ": " + library_error(rc);
  bool ok = rc == QX_OK && remove_entries(names, stored, &done, &error);
  if (ok && (rc = qx_commit_write(0)) != QX_OK) {
    ok = false;
    error = "cannot commit to the database " + escaped(db_path) + ": " + library_error(rc) +
            "; nothing removed";
  }
  if (!ok) qx_abort_write(0);
  qx_end();
  if (!ok) return fail_with("remove", error);

  std::string out;
  for (const std::string &t : done.types) out += "removed type " + escaped(t) + "\n";
  for (const std::string &f : done.files) out += "removed file " + escaped(f) + "\n";
  status = 0;
  for (const std::string &path : done.icons) {
    if (unlink(path.c_str()) == 0) {
      out += "removed icon " + escaped(path) + "\n";
    } else if (errno != ENOENT) {
      fail_with("remove", "cannot delete the icon " + escaped(path) + ": " + std::strerror(errno));
      status = status_trouble;
    }
  }
  write_out(out);
  xs_sync_if_published("qx remove");
  return finish_output("remove", status);
}
