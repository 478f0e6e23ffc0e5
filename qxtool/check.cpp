// SPDX-License-Identifier: MIT
// qx check: one line per problem of the database, status 1 when there is any:
//   database: integrity_check: MESSAGE           (SQLite's own checks of the file)
//   database: foreign_key_check: ...
//   Files ID NAME: PROBLEM                       (an entry's problem)
//   Types ID NAME: PROBLEM
// A stock icon under /etc/qxtables/ that is not installed here is no problem of the
// type: it gets a line "note: Types ID NAME: ..." and leaves the status alone. Texts
// are escaped as qx dump escapes them.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qx/fs_kind.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/icon_render.h"
#include "qxtool/lookup.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] check\n"
    "\n"
    "One line per problem: SQLite's integrity_check and foreign_key_check, file entries\n"
    "whose type does not exist, types no file entry refers to, icons and masks that are\n"
    "missing, do not parse or differ in size, colours that are not three numbers 0-255.\n"
    "Exit status 1 when there is a problem.\n";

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

// Runs a pragma whose rows are problems, except a single "ok"; false when it cannot.
bool run_pragma(sqlite3 *db, const char *pragma, report *r, std::string *error) {
  sqlite3_stmt *s = nullptr;
  int rc = sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const unsigned char *text = sqlite3_column_text(s, i);
      if (i) row += ' ';
      row += text ? reinterpret_cast<const char *>(text) : "NULL";
    }
    if (row != "ok") r->problem(std::string("database: ") + pragma + ": " + escaped(row));
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) *error = std::string(pragma) + ": " + sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

// A log or journal beside a missing database file: the file was deleted or moved away
// from its log, and whatever the log holds is lost to every reader.
void check_orphan_logs(const std::string &path, report *r) {
  for (const char *suffix : {"-wal", "-journal"}) {
    struct stat st;
    const std::string log = path + suffix;
    if (lstat(log.c_str(), &st) == 0)
      r->problem("database: " + escaped(log) + ": a log without its database file " + escaped(path));
  }
}

// "file:" URI of a path, every byte but the unreserved ones and '/' escaped.
std::string file_uri(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// What keeps a read-only connection from reading: a journal left hot by a killed
// writer (which libqx recovers when it opens the file), or no -shm to be had beside a
// WAL file (read-only media, a full disk), where the file is read as immutable, as
// libqx does, unless a log holds commits.
enum class retry { none, recovered, immutable };
retry how_to_retry(sqlite3 *db, const std::string &path) {
  int code = sqlite3_extended_errcode(db);
  int e = sqlite3_system_errno(db);
  if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY) return retry::recovered;
  bool no_shm = code == SQLITE_CANTOPEN || code == SQLITE_IOERR_SHMOPEN || code == SQLITE_IOERR_SHMSIZE ||
                code == SQLITE_IOERR_SHMMAP || code == SQLITE_READONLY_CANTINIT ||
                code == SQLITE_READONLY_CANTLOCK || code == SQLITE_FULL || e == ENOSPC || e == EROFS ||
                e == EACCES || e == EDQUOT;
  struct stat wal;
  if (no_shm && !(stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0)) return retry::immutable;
  return retry::none;
}

// The journal mode of a file that lies where clients share no memory: a note, since
// it is how libqx means it to be there. (A connection to a file read as immutable
// reports "delete" whatever the file is in, so local files get none.)
void note_journal(sqlite3 *db, const std::string &path, report *r) {
  sqlite3_stmt *s = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    mode = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  qxi_fs_info fs = qxi_fs_of_path(path);
  if (mode.empty() || !fs.shared_nothing) return;
  std::string line = "database: journal mode " + mode;
  if (fs.shared_nothing && mode == "wal")
    line += " on a " + std::string(fs.name) +
            " file system, whose clients share no memory: the next writer "
            "switches it to the rollback journal once no other process has the file open";
  else if (fs.shared_nothing)
    line += " (rollback journal): the file lies on a " + std::string(fs.name) +
            " file system, whose clients share no memory; writers take " + escaped(path) + "-writer";
  r->note(line);
}

// SQLite's checks of the file, on a read-only connection of its own. A missing file is
// an empty database with nothing to check, unless a log of it is left.
bool check_file(report *r, std::string *error) {
  const std::string path = database_path();
  struct stat st;
  if (path.empty()) return true;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      check_orphan_logs(path, r);
      return true;
    }
  } else if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";  // SQLite would wait on a FIFO put there
    return false;
  }
  bool immutable = false;
  for (int attempt = 0;; ++attempt) {
    sqlite3 *db = nullptr;
    const std::string name = immutable ? file_uri(path) + "?immutable=1" : path;
    int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    bool ok = rc == SQLITE_OK;
    if (!ok) *error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (ok) {
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_timeout(db, 10000);
    }
    report first = *r;
    ok =
        ok && run_pragma(db, "integrity_check", r, error) && run_pragma(db, "foreign_key_check", r, error);
    if (ok) note_journal(db, path, r);
    retry again = ok || attempt > 0 || !db ? retry::none : how_to_retry(db, path);
    sqlite3_close(db);
    if (again == retry::none) {
      if (!ok && error->rfind(path + ": ", 0) != 0) *error = path + ": " + *error;
      return ok;
    }
    *r = first;
    error->clear();
    if (again == retry::recovered && qx_begin(nullptr) == QX_OK) qx_end();
    immutable = again == retry::immutable;
  }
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
  int status = parse_options("check", USAGE, argc, argv, nullptr, 0, &operands);
  if (status != options_go_on) return status;
  if (!operands.empty())
    return usage_error("check", USAGE, std::string("unexpected argument '") + operands[0] + "'");
  report r;
  std::string error;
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
