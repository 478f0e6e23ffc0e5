// SPDX-License-Identifier: MIT
// Differential fuzzing of the lookup: the input is decoded into write sessions of
// adds, changed types, changed keys and removals over keys of every kind (exact names
// in mixed case, nested "*.EXT" patterns, globs with * ? and [), some in several
// transactions, some abandoned. After each session every probe is answered twice: from
// the index beside the database and, with the index out of use, by SQLite; the two must
// name the same entry, the index must be current once the process has let go of the
// file after a commit (its upkeep may be put off until then, across sessions), and the
// file check must find nothing wrong. A mismatch aborts naming the first text that
// differs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/qx_fuzz.h"
#include "qx/index.h"
#include "qx/qx.h"
#include "tests/support/file_check.h"

namespace {

using qx_fuzz::check;

// Keys that compete for the same texts, so that every step and "newest wins" is met.
const char *const KEYS[] = {
    "readme.txt", "README.TXT", "ReadMe.txt", "a.tar.gz", "A.TAR.GZ", "*.gz",    "*.GZ",      "*.tar.gz",
    "*.TAR.GZ",   "*.txt",      "*.TXT",      "*.",       "name.",    "README*", "read*.txt", "*.t?t",
    "*.[ch]",     "[Rr]eadme*", "*.x\\yz",    "*.xyz",    "a?c.gz",   "*",       "main.c",    "MAIN.C",
    "*.C",        "Makefile*",  "makefile",   "*.tar.*",  "[!a]*.gz", "x.[",     "x.exe",     "X.EXE"};
constexpr size_t KEY_COUNT = sizeof KEYS / sizeof *KEYS;

// Texts looked up: the keys themselves and names that the patterns reach.
const char *const PROBES[] = {
    "readme.txt", "README.TXT",  "ReadMe.Txt", "rEADME.txt", "a.tar.gz", "A.TAR.GZ",  "b.tar.gz",
    "x.gz",       "X.GZ",        "notes.txt",  "NOTES.TXT",  "name.",    "other.",    "README",
    "README.md",  "readme.TXT",  "a.c",        "a.h",        "main.c",   "MAIN.C",    "Makefile",
    "makefile",   "Makefile.am", "x.xyz",      "x.x\\yz",    "abc.gz",   "a.tar.bz2", "x.[",
    "x.exe",      "X.EXE",       "x.EXE",      "plain",      "",         "*.gz",      "*.TXT",
    "README*",    "Types-0",     "Types-1",    "types-1"};

struct reader {
  const uint8_t *p, *end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  bool done() const { return p >= end; }
};

qx_namespace use_ns(const char *name) {
  qx_namespace ns = qx_get_namespace_id(name);
  if (!ns) qx_add_namespace(name, &ns);
  return ns;
}

int set(qx_namespace ns, qx_entry *e, const char *name, const std::string &value, bool modify) {
  int length = static_cast<int>(value.size());
  return modify ? qx_modify_attribute(ns, e, name, "str", value.c_str(), length)
                : qx_add_attribute(ns, e, name, "str", value.c_str(), length);
}

unsigned serial = 0;  // tags tell entries apart across the whole run

// One write transaction of 1 to 8 changes; committed or abandoned. True when it
// committed a change.
bool transaction(reader &in) {
  bool changed = false;
  if (qx_start_write("user") != QX_OK) return false;
  qx_namespace files = use_ns("Files"), types = use_ns("Types");
  check(files && types, "no namespaces in a write transaction");
  for (int n = in.byte() % 8 + 1; n > 0 && !in.done(); --n) {
    uint8_t op = in.byte() % 6;
    std::string key = KEYS[in.byte() % KEY_COUNT];
    std::string tag = "t" + std::to_string(++serial);
    if (op <= 1) {  // a new entry (twice as often)
      qx_entry e = nullptr;
      check(qx_alloc_entry(files, &e) == QX_OK, "alloc failed");
      check(set(files, &e, "FNS_FILENAME", key, false) == QX_OK, "key write failed");
      check(set(files, &e, "TAG", tag, false) == QX_OK, "tag write failed");
      check(qx_add_entry(files, e) == QX_OK, "add failed");
      changed = true;
    } else if (op == 2) {  // a type
      qx_entry e = nullptr;
      check(qx_alloc_entry(types, &e) == QX_OK, "alloc failed");
      check(set(types, &e, "TYPE_NAME", "Types-" + std::to_string(in.byte() % 2), false) == QX_OK,
            "type write failed");
      check(set(types, &e, "TAG", tag, false) == QX_OK, "tag write failed");
      check(qx_add_entry(types, e) == QX_OK, "add failed");
      changed = true;
    } else {
      // On the entry a lookup finds: its type changed, its key changed, or removed.
      qx_entry e = qx_get_entry(files, 1, PROBES[in.byte() % (sizeof PROBES / sizeof *PROBES)]);
      if (!e) continue;
      if (op == 3) check(set(files, &e, "TAG", tag, true) == QX_OK, "modify failed");
      if (op == 4) check(set(files, &e, "FNS_FILENAME", key, true) == QX_OK, "rekey failed");
      if (op == 5) check(qx_remove_entry(files, e) == QX_OK, "remove failed");
      changed = true;
    }
  }
  if (in.byte() % 4 == 0) {
    qx_abort_write(0);
    return false;
  }
  check(qx_commit_write(0) == QX_OK, "commit failed");
  return changed;
}

// What a lookup of text in ns finds, as its TAG (or "-" for none).
std::string answer(const char *ns, const char *text) {
  qx_namespace n = qx_get_namespace_id(ns);
  qx_entry e = n ? qx_get_entry(n, 1, text) : nullptr;
  const char *tag = e ? qx_get_attribute(n, e, qx_get_attribute_id(n, "TAG")) : nullptr;
  return e ? (tag ? tag : "(untagged)") : "-";
}

std::vector<std::string> answers(const std::string &db, bool from_index, bool *served) {
  qxi_index_enabled = from_index;
  std::vector<std::string> out;
  check(qx_begin(nullptr) == QX_OK, "no session");
  if (served) *served = qxi_index_begin(db);
  for (const char *text : PROBES) out.push_back(answer("Files", text));
  for (const char *text : PROBES) out.push_back(answer("Types", text));
  qx_end();
  qxi_index_enabled = true;
  return out;
}

// A session on another file: the process lets go of db, and so does the upkeep it put off.
void let_go(const std::string &db) {
  setenv("QX_USER_DB", (qx_fuzz::dir + "/none").c_str(), 1);
  check(qx_begin(nullptr) == QX_OK, "no session elsewhere");
  qx_end();
  setenv("QX_USER_DB", db.c_str(), 1);
}

void compare(const std::string &db, bool written, bool left) {
  if (left) let_go(db);
  bool served = false;
  std::vector<std::string> indexed = answers(db, true, &served), direct = answers(db, false, nullptr);
  check(!written || !left || served, "the index is stale after the process let go of the file");
  for (size_t i = 0; i < indexed.size(); ++i) {
    if (indexed[i] == direct[i]) continue;
    size_t probes = sizeof PROBES / sizeof *PROBES;
    std::fprintf(stderr, "qx_lookup_diff_fuzz: %s \"%s\": the index gives %s, SQLite %s\n",
                 i < probes ? "Files" : "Types", PROBES[i % probes], indexed[i].c_str(),
                 direct[i].c_str());
    check(false, "the index answers otherwise than the database");
  }
  std::string verdict = test_support::file_check(db);
  if (verdict != "ok") std::fprintf(stderr, "qx_lookup_diff_fuzz: %s", verdict.c_str());
  check(verdict == "ok", "the file fails the file check");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qx_fuzz::make_folder("qx_lookup_diff_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &db = qx_fuzz::next_database();
  reader in{data, data + size};
  bool written = false;  // a session committed a change: from then on an index stands
  for (int sessions = 0; !in.done() && sessions < 12; ++sessions) {
    check(qx_begin(nullptr) == QX_OK, "no session");
    for (int t = in.byte() % 3 + 1; t > 0 && !in.done(); --t) written |= transaction(in);
    qx_end();
    struct stat sb;
    // Every other session lets go of the file: the rest leave their upkeep put off.
    if (stat(db.c_str(), &sb) == 0) compare(db, written, sessions % 2 == 0);
  }
  return 0;
}
