// SPDX-License-Identifier: MIT
// qx check: one line per problem of the database, status 1 when there is any:
//   database: integrity_check: MESSAGE           (SQLite's own checks of the file)
//   database: foreign_key_check: ...
//   Files ID NAME: PROBLEM                       (an entry's problem)
//   Types ID NAME: PROBLEM
// A stock icon under /etc/qxtables/ that is not installed here is no problem of the
// type: it gets a line "note: Types ID NAME: ..." and leaves the status alone. Texts
// are escaped as qx dump escapes them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bridge/icon_render.h"
#include "bridge/lookup.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] check [--reindex]\n"
    "\n"
    "One line per problem: SQLite's integrity_check and foreign_key_check, file entries\n"
    "whose type does not exist, types no file entry refers to, icons and masks that are\n"
    "missing, do not parse or differ in size, colours that are not three numbers 0-255.\n"
    "Exit status 1 when there is a problem.\n"
    "--reindex first makes the read-only index beside the database anew.\n";

struct report {
  std::string out;
  int problems = 0;
  void problem(const std::string &line) {
    out += line + "\n";
    ++problems;
  }
  void note(const std::string &line) { out += "note: " + line + "\n"; }
};

// The database file as libqx finds it, "" when there is none.
std::string database_path() {
  std::string path;
  bool named = false;
  return ::database_path(&path, &named) ? path : "";
}

// A finding of several lines (integrity_check lists one problem a line) is a problem
// line each, every one with the finding's "CHECK: " in front.
int note_finding(int kind, const char *text, void *context) {
  report *r = static_cast<report *>(context);
  const std::string finding = text;
  const size_t colon = finding.find(": ");
  const std::string check = colon == std::string::npos ? "" : finding.substr(0, colon + 2);
  for (size_t i = 0, nl; i <= finding.size(); i = nl + 1) {
    nl = finding.find('\n', i);
    if (nl == std::string::npos) nl = finding.size();
    std::string part = finding.substr(i, nl - i);
    if (i > 0 && part.empty()) continue;
    if (i > 0 && part.compare(0, check.size(), check) != 0) part = check + part;
    const std::string line = "database: " + escaped(part);
    if (kind == QX_CHECK_NOTE)
      r->note(line);
    else
      r->problem(line);
  }
  return QX_OK;
}

// SQLite's checks of the file, which libqx makes on a connection of its own, so that
// they are made also where a session would refuse the file.
bool check_file(report *r, std::string *error) {
  const std::string path = database_path();
  if (path.empty()) return true;  // begin_session says why there is none
  int rc = qx_check_file(path.c_str(), note_finding, r);
  if (rc == QX_OK) return true;
  *error = *qx_last_error() ? qx_last_error() : path + ": " + qx_strerror(rc);
  return false;
}

// The index made anew: removed under the write lock, so that the session's end (at the
// next call into libqx) writes it from the database, as it does for any database
// without one.
bool reindex(std::string *error) {
  const std::string path = database_path();
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return true;  // the check says why
  if (!begin_session("check")) return false;
  int rc = qx_start_write("user");
  if (rc != QX_OK) {
    *error =
        "cannot make the index anew: " + std::string(*qx_last_error() ? qx_last_error() : qx_strerror(rc));
    qx_end();
    return false;
  }
  // Beside the file a link at the path leads to, as libqx names it.
  char *real = realpath(path.c_str(), nullptr);
  const std::string index = std::string(real ? real : path.c_str()) + "-index";
  std::free(real);
  bool removed = true;
  for (const std::string &file : {index, index + "-delta"})
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot make the index anew: " + escaped(file) + ": " + std::strerror(errno);
      removed = false;
    }
  qx_abort_write(0);
  qx_end();
  return removed;
}

std::string label(const stored_entry &e, const std::string *key) {
  return e.ns + " " + std::to_string(e.id) + " " + (key ? escaped(*key) : std::string("(no key)"));
}

void check_type_icons(const stored_entry &e, const std::string &who, report *r) {
  icon_image images[2];
  bool loaded[2] = {false, false};
  const char *names[2] = {"TYPE_ICON", "TYPE_ICON_MASK"};
  for (int i = 0; i < 2; ++i) {
    const std::string *value = e.value(names[i]);
    if (!value) continue;
    const std::string path = expand_home(*value);
    const std::string what = who + ": " + names[i] + " " + escaped(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      if (is_stock_icon_path(path) && errno == ENOENT)
        r->note(what + ": stock icon, not installed here");
      else
        r->problem(what + ": " + std::strerror(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      r->problem(what + ": not a regular file");
      continue;
    }
    std::string why;
    if (!load_icon(path.c_str(), &images[i], &why))
      r->problem(what + ": not an icon: " + escaped(why));
    else
      loaded[i] = true;
  }
  if (loaded[0] && loaded[1] && (images[0].width != images[1].width || images[0].rows != images[1].rows))
    r->problem(who + ": the mask is " + std::to_string(images[1].width) + " by " +
               std::to_string(images[1].rows) + " pixels, the icon " + std::to_string(images[0].width) +
               " by " + std::to_string(images[0].rows));
}

void check_entries(const snapshot &stored, report *r) {
  std::set<std::string> referred;
  for (const stored_entry &e : stored.entries) {
    if (e.ns != "Files") continue;
    const std::string who = label(e, e.value("FNS_FILENAME"));
    const std::string *type = e.value("FNS_TYPE");
    if (!type)
      r->problem(who + ": no FNS_TYPE");
    else if (!stored.types.count(*type))
      r->problem(who + ": FNS_TYPE " + escaped(*type) + " names no type");
    else
      referred.insert(*type);
  }
  for (const stored_entry &e : stored.entries) {
    if (e.ns != "Types") continue;
    const std::string *name = e.value("TYPE_NAME");
    const std::string who = label(e, name);
    if (!name)
      r->problem(who + ": no TYPE_NAME");
    else if (!referred.count(*name))
      r->problem(who + ": no file entry refers to it");
    check_type_icons(e, who, r);
    for (const char *color : {"TYPE_FGCOLOR", "TYPE_BGCOLOR"}) {
      const std::string *value = e.value(color);
      rgb_color c;
      if (value && !parse_color(value->c_str(), &c))
        r->problem(who + ": " + color + " '" + escaped(*value) + "' is not three numbers from 0 to 255");
    }
  }
}

}  // namespace

int cmd_check(int argc, char **argv) {
  std::vector<const char *> operands;
  bool make_index = false;
  const tool_option options[] = {{"--reindex", nullptr, &make_index}};
  int status = parse_options("check", USAGE, argc, argv, options, 1, &operands);
  if (status != options_go_on) return status;
  if (!operands.empty())
    return usage_error("check", std::string("unexpected argument '") + operands[0] + "'");
  report r;
  std::string error;
  if (make_index && !reindex(&error)) return error.empty() ? status_trouble : fail_with("check", error);
  bool ok = check_file(&r, &error);
  if (!ok) error = "cannot check the database file: " + escaped(error);
  struct stat st;
  if (ok && r.problems && stat(database_path().c_str(), &st) != 0 && errno == ENOENT) {
    // A log left without its database: the answer is the damage, not "no database".
    write_out(r.out);
    return finish_output("check", status_not_found);
  }
  if (ok && !begin_session("check")) {
    write_out(r.out);
    return finish_output("check", status_trouble);
  }
  snapshot stored;
  int rc = ok ? read_snapshot(&stored) : QX_OK;
  if (ok) qx_end();
  if (ok && rc != QX_OK) {
    ok = false;
    error = "cannot read the database " + escaped(database_path()) + ": " + library_error(rc);
  }
  if (ok) check_entries(stored, &r);
  // What the file's own checks found comes out also when the entries cannot be read.
  write_out(r.out);
  if (!ok) {
    finish_output("check", status_trouble);
    return fail_with("check", error);
  }
  return finish_output("check", r.problems ? status_not_found : 0);
}
