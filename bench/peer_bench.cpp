// SPDX-License-Identifier: MIT
// libqx and nemvowintegrate side by side with their peers and floors, measured in one
// run, then one table of ratios against the goals. Each pair runs back to back on the
// same data, in a folder on the real disk (bench_dir). The rows:
//   lookup          10^4 file names against 10^5 entries: libqx (qx_get_entry and
//                   qx_get_attribute of FNS_TYPE) against GLib's g_content_type_guess by
//                   name over a shared-mime-info cache of the same globs
//   first lookup    a fresh process per sample that times its own first answer
//   miss growth     a miss with 0, 10^2 and 10^4 other globs in the database
//   per record      update_quexa on the real libqx against bare SQLite committing the
//                   same rows with the same durability, in CPU time
//   association run nemvowintegrate on a win.ini of 100 lines against xdg-mime install,
//                   desktop-file-install, update-desktop-database and 100 xdg-mime default
//   dump            qx dump against an unsorted scan of the same rows
// GLib reads only the throwaway XDG data home made here: XDG_DATA_HOME and XDG_DATA_DIRS
// are set before its first call.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor.h"
#include "wintegrate/registry/registry.h"

namespace {

const int DB_ENTRIES = 100000;  // entries of the lookup database
const int OTHER_GLOBS = 100;    // of them, patterns other than "*.EXT"
const int EXT_ENTRIES = DB_ENTRIES - OTHER_GLOBS;
const int TYPE_COUNT = 1000;   // mime types the "*.EXT" entries share
const int FOLDER = 10000;      // names looked up per batch
const int GROWTH_NAMES = 100;  // misses per batch in the growth rows
const int GROWTH_EXT = 1000;   // "*.EXT" entries beside the globs in the growth rows
const int RUN_LINES = 100;     // associations of one run
const int REPETITIONS = 5;     // of every benchmark; the table takes the median

std::string pad5(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", n);
  return buf;
}

std::string ext_of(int i) { return "k" + pad5(i); }
std::string type_of(int i) { return "application/x-qb-" + std::to_string(i % TYPE_COUNT); }
// Globs of four shapes (an inner, leading or trailing literal part, a bracket first),
// so no one way of bucketing them has it easy. None matches a name looked up: those
// hold no "zq".
std::string glob_of(int j) {
  std::string n = std::to_string(j);
  switch (j % 4) {
    case 0:
      return "*zq" + n + "?[0-9]";
    case 1:
      return "zq" + n + "*";
    case 2:
      return "*zq" + n + "~";
    default:
      return "[Zz]q" + n + "*.t?t";
  }
}
std::string glob_type_of(int j) { return "application/x-qg-" + std::to_string(j % 10); }

// Everything the rows read, made once before the first benchmark.
struct world_rec {
  std::string root, lookup_db, records_db, floor_db, home, mime_dir;
  std::string schema;                    // a file with the statements of libqx's schema, for run_floor
  std::map<int, std::string> growth_db;  // by the number of other globs
  std::vector<std::string> hit, folded, miss;
  std::vector<std::string> expected;  // the type of hit[j]
};
world_rec world;

void begin_on(const std::string &db) {
  setenv("QX_USER_DB", db.c_str(), 1);
  if (qx_begin(nullptr) != QX_OK) bench_fail("qx_begin on " + db + " failed");
}

// ext_count "*.EXT" entries and glob_count other globs, in one write transaction.
void fill_database(const std::string &db, int ext_count, int glob_count) {
  begin_on(db);
  if (qx_start_write("user") != QX_OK) bench_fail("cannot write " + db);
  qx_namespace files = use_namespace("Files");
  use_namespace("Types");
  for (int i = 0; i < ext_count; ++i)
    store_entry(files,
                {{"FNS_FILENAME", "str", "*." + ext_of(i)}, {"FNS_TYPE", "refto-Types", type_of(i)}});
  for (int j = 0; j < glob_count; ++j)
    store_entry(files,
                {{"FNS_FILENAME", "str", glob_of(j)}, {"FNS_TYPE", "refto-Types", glob_type_of(j)}});
  if (qx_commit_write(0) != QX_OK) bench_fail("cannot commit " + db);
  qx_end();
}

// The same globs as a shared-mime-info package, compiled by update-mime-database.
void make_mime_cache() {
  std::vector<std::string> globs(TYPE_COUNT);
  for (int i = 0; i < EXT_ENTRIES; ++i) globs[i % TYPE_COUNT] += "<glob pattern=\"*." + ext_of(i) + "\"/>";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (int t = 0; t < TYPE_COUNT; ++t)
    xml += "<mime-type type=\"" + type_of(t) + "\">" + globs[t] + "</mime-type>\n";
  std::map<std::string, std::string> glob_types;
  for (int j = 0; j < OTHER_GLOBS; ++j)
    glob_types[glob_type_of(j)] += "<glob pattern=\"" + glob_of(j) + "\"/>";
  for (auto &[type, patterns] : glob_types)
    xml += "<mime-type type=\"" + type + "\">" + patterns + "</mime-type>\n";
  xml += "</mime-info>\n";
  make_dirs(world.mime_dir + "/packages");
  write_file(world.mime_dir + "/packages/qx-bench.xml", xml);
  child_result r = run_child({"update-mime-database", world.mime_dir}, {});
  if (r.status != 0) bench_fail("update-mime-database failed");
}

void make_world() {
  world.root = bench_dir();
  world.lookup_db = world.root + "/lookup.qxdb";
  world.records_db = world.root + "/records.qxdb";
  world.floor_db = world.root + "/floor.sqlite";
  world.home = world.root + "/home";
  make_dirs(world.home + "/.qxtables");
  // GLib reads its data folders once, at its first call: set them before any.
  std::string xdg = world.root + "/xdg";
  world.mime_dir = xdg + "/data/mime";
  make_dirs(xdg + "/none");
  setenv("XDG_DATA_HOME", (xdg + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (xdg + "/none").c_str(), 1);
  setenv("HOME", world.home.c_str(), 1);
  unsetenv("QX_TEST_FAIL");

  std::fprintf(stderr, "bench: data in %s\n", world.root.c_str());
  for (int globs : {0, 100, 10000})
    world.growth_db[globs] = world.root + "/globs" + std::to_string(globs) + ".qxdb";
  // Written by a child, so that this process's libqx never held the 10^5 handles of
  // the fill (the tool's process never does).
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) bench_fail("cannot fork");
  if (child == 0) {
    fill_database(world.lookup_db, EXT_ENTRIES, OTHER_GLOBS);
    for (auto &[globs, db] : world.growth_db) fill_database(db, GROWTH_EXT, globs);
    std::exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    bench_fail("the databases could not be written");
  world.schema = world.root + "/schema.sql";
  write_file(world.schema, floor_schema_of(world.lookup_db));
  make_mime_cache();

  for (int j = 0; j < FOLDER; ++j) {
    int i = static_cast<int>((static_cast<long>(j) * 7919) % EXT_ENTRIES);
    std::string hit = "f" + std::to_string(j) + "." + ext_of(i);
    std::string folded = hit;
    for (char &c : folded) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    world.hit.push_back(hit);
    world.folded.push_back(folded);
    world.miss.push_back("f" + std::to_string(j) + ".y" + pad5(j));
    world.expected.push_back(type_of(i));
  }
}

// ---- lookups ----

struct qx_reader {
  qx_namespace files = nullptr;
  qx_attribute fns_type = nullptr;
};

qx_reader read_files() {
  qx_reader r;
  r.files = qx_get_namespace_id("Files");
  r.fns_type = qx_get_attribute_id(r.files, "FNS_TYPE");
  if (!r.files || !r.fns_type) bench_fail("no Files namespace");
  return r;
}

const char *qx_type(const qx_reader &r, const std::string &name) {
  qx_entry e = qx_get_entry(r.files, 1, name.c_str());
  return e ? qx_get_attribute(r.files, e, r.fns_type) : nullptr;
}

// The type GLib gives, or empty when it knows none.
std::string glib_type(const std::string &name) {
  gboolean uncertain = FALSE;
  char *type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string out = type && std::strcmp(type, "application/octet-stream") != 0 ? type : "";
  g_free(type);
  return out;
}

const std::vector<std::string> &names_of(const std::string &kind) {
  return kind == "hit" ? world.hit : kind == "folded" ? world.folded : world.miss;
}

// Both sides must give the same answers, or the rows compare different work.
void check_answers() {
  begin_on(world.lookup_db);
  qx_reader r = read_files();
  for (int j = 0; j < FOLDER; j += 97) {
    for (const std::string *name : {&world.hit[j], &world.folded[j]}) {
      const char *ours = qx_type(r, *name);
      if (!ours || world.expected[j] != ours) bench_fail("libqx gives no or a wrong type for " + *name);
      if (glib_type(*name) != world.expected[j]) bench_fail("GLib gives no or a wrong type for " + *name);
    }
    if (qx_type(r, world.miss[j]) || !glib_type(world.miss[j]).empty())
      bench_fail("a type found for " + world.miss[j]);
  }
  qx_end();
}

// A folder's worth of lookups in one session, as a file manager listing it would.
void lookup_libqx(benchmark::State &state, std::string kind) {
  const std::vector<std::string> &names = names_of(kind);
  setenv("QX_USER_DB", world.lookup_db.c_str(), 1);
  for (auto _ : state) {
    if (qx_begin(nullptr) != QX_OK) bench_fail("qx_begin failed");
    qx_reader r = read_files();
    long found = 0;
    for (const std::string &name : names) found += qx_type(r, name) != nullptr;
    qx_end();
    benchmark::DoNotOptimize(found);
  }
  state.counters["per"] = static_cast<double>(names.size());
}

void lookup_glib(benchmark::State &state, std::string kind) {
  const std::vector<std::string> &names = names_of(kind);
  for (auto _ : state) {
    long found = 0;
    for (const std::string &name : names) {
      gboolean uncertain = FALSE;
      char *type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
      found += std::strcmp(type, "application/octet-stream") != 0;
      g_free(type);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["per"] = static_cast<double>(names.size());
}

// Misses within one open session: the cost of a miss itself, whatever the library
// prepares once per snapshot paid before the timing starts.
void miss_growth(benchmark::State &state, int globs) {
  begin_on(world.growth_db[globs]);
  qx_reader r = read_files();
  if (qx_type(r, world.miss[0])) bench_fail("a miss found a type");
  for (auto _ : state) {
    long found = 0;
    for (int j = 0; j < GROWTH_NAMES; ++j)
      found += qx_get_entry(r.files, 1, world.miss[j].c_str()) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  qx_end();
  state.counters["per"] = GROWTH_NAMES;
}

// ---- first lookup of a process ----

void first_lookup(benchmark::State &state, std::vector<std::string> argv) {
  std::vector<env_change> env = {{"QX_USER_DB", world.lookup_db.c_str()}};
  std::string out = world.root + "/probe.out";
  for (auto _ : state) {
    child_result r = run_child(argv, env, out);
    std::string text = read_file(out);
    long long ns = 0;
    char type[256] = "";
    if (r.status != 0 || std::sscanf(text.c_str(), "%lld %255s", &ns, type) != 2 ||
        world.expected[42] != type) {
      state.SkipWithError(("the probe found no or a wrong type: " + text).c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }
}

// ---- per record ----

// Three-character extensions, new at every call, never txt (which is skipped).
std::string next_ext(int *counter) {
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    int n = (*counter)++;
    std::string ext = {digits[n / 1296 % 36], digits[n / 36 % 36], digits[n % 36]};
    if (ext != "txt") return ext;
  }
}

struct ext_list {
  std::deque<std::string> texts;
  std::vector<ext_rec> recs;
  explicit ext_list(const std::vector<std::string> &exts) : recs(exts.size()) {
    for (size_t i = 0; i < exts.size(); ++i) {
      texts.push_back(exts[i]);
      recs[i].ext = texts.back().data();
      texts.push_back(command_of(exts[i]));
      recs[i].command = texts.back().data();
      recs[i].next = i + 1 < exts.size() ? &recs[i + 1] : nullptr;
    }
  }
};

int tool_counter = 0, floor_counter = 0;

std::vector<std::string> next_exts(int *counter, int n) {
  std::vector<std::string> exts;
  for (int i = 0; i < n; ++i) exts.push_back(next_ext(counter));
  return exts;
}

// batch: the run in batch sync, made durable by one qx_sync at its end, as
// nemvowintegrate's main does.
void record_tool(benchmark::State &state, bool batch) {
  setenv("QX_USER_DB", world.records_db.c_str(), 1);
#ifdef QX_SYNC_BATCH
  if (qx_set_sync(batch ? QX_SYNC_BATCH : QX_SYNC_FULL) != QX_OK) bench_fail("qx_set_sync failed");
#else
  (void)batch;
#endif
  for (auto _ : state) {
    state.PauseTiming();
    ext_list list(next_exts(&tool_counter, RUN_LINES));
    state.ResumeTiming();
    bool ok = update_quexa(nullptr, list.recs.data()) == 1;
#ifdef QX_SYNC_BATCH
    ok = ok && (!batch || qx_sync() == QX_OK);
#endif
    if (!ok) {
      state.SkipWithError("update_quexa or qx_sync failed");
      break;
    }
  }
#ifdef QX_SYNC_BATCH
  qx_set_sync(QX_SYNC_FULL);
#endif
  state.counters["per"] = RUN_LINES;
}

floor_db open_floor() {
  // libqx makes its schema at its first write: one association does it.
  setenv("QX_USER_DB", world.records_db.c_str(), 1);
  ext_list first(next_exts(&tool_counter, 1));
  if (update_quexa(nullptr, first.recs.data()) != 1) bench_fail("update_quexa failed");
  floor_db f = floor_open(world.floor_db, floor_schema_of(world.records_db), false);
  floor_record(f, next_ext(&floor_counter));
  return f;
}

// batch: commits unsynced (synchronous=NORMAL), then one sync of the log through
// SQLite's own file object for it, as synchronous=FULL syncs it at a commit.
void record_floor(benchmark::State &state, bool batch) {
  static floor_db f = open_floor();
  floor_exec(f.db, batch ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> exts = next_exts(&floor_counter, RUN_LINES);
    state.ResumeTiming();
    for (const std::string &ext : exts) floor_record(f, ext);
    if (batch) floor_sync_log(f);
  }
  floor_exec(f.db, "PRAGMA synchronous = FULL");
  state.counters["per"] = RUN_LINES;
}

// ---- a run of 100 associations ----

int run_round = 0;

void run_tool(benchmark::State &state) {
  for (auto _ : state) {
    std::string dir = world.root + "/run" + std::to_string(run_round++);
    std::string ini = "[Extensions]\n";
    for (int i = 0; i < RUN_LINES; ++i) {
      char ext[8];
      std::snprintf(ext, sizeof ext, "q%02d", i);
      ini += std::string(ext) + "=" + command_of(ext) + "\n";
    }
    make_dirs(dir + "/home");
    make_dirs(dir + "/nemvo/windows");
    write_file(dir + "/nemvo/windows/win.ini", ini);
    write_file(dir + "/commands", "");
    child_result r =
        run_child({NEMVOWINTEGRATE_BIN, dir + "/commands"}, {{"HOME", (dir + "/home").c_str()},
                                                             {"NEMVODIR", (dir + "/nemvo").c_str()},
                                                             {"QX_USER_DB", nullptr},
                                                             {"QX_TEST_FAIL", nullptr}});
    if (r.status != 0 || access((dir + "/home/.qxtables/user.qxdb").c_str(), F_OK) != 0) {
      state.SkipWithError("nemvowintegrate failed");
      break;
    }
    state.SetIterationTime(r.wall);
  }
}

// The floor of the run: a fresh process commits the same rows into a new file with
// libqx's schema, unsynced, and syncs the log once.
void run_floor(benchmark::State &state) {
  for (auto _ : state) {
    std::string dir = world.root + "/floor-run" + std::to_string(run_round++);
    make_dirs(dir);
    child_result r =
        run_child({RUN_FLOOR_BIN, dir + "/user.qxdb", world.schema, std::to_string(RUN_LINES)}, {});
    if (r.status != 0) {
      state.SkipWithError("run_floor failed");
      break;
    }
    state.SetIterationTime(r.wall);
  }
}

void run_xdg(benchmark::State &state) {
  for (auto _ : state) {
    std::string dir = world.root + "/xdg-run" + std::to_string(run_round++);
    std::string src = dir + "/src", data = dir + "/data", config = dir + "/config", none = dir + "/none";
    for (const std::string *d : {&src, &config, &none}) make_dirs(*d);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    std::vector<std::string> desktop_install = {"desktop-file-install", "--dir=" + data + "/applications"};
    std::vector<std::vector<std::string>> defaults;
    for (int i = 0; i < RUN_LINES; ++i) {
      char ext[8];
      std::snprintf(ext, sizeof ext, "q%02d", i);
      std::string type = std::string("application/x-nemvo-") + ext;
      xml += "<mime-type type=\"" + type + "\"><comment>" + ext + " document</comment><glob pattern=\"*." +
             ext + "\"/></mime-type>\n";
      std::string desktop = std::string("nemvo-p") + ext + ".desktop";
      write_file(src + "/" + desktop, std::string("[Desktop Entry]\nType=Application\nName=P") + ext +
                                          "\nExec=nemvo -s c:\\\\\\\\apps\\\\\\\\p" + ext +
                                          ".exe %f\nMimeType=" + type + ";\n");
      desktop_install.push_back(src + "/" + desktop);
      defaults.push_back({"xdg-mime", "default", desktop, type});
    }
    write_file(src + "/nemvo-bench.xml", xml + "</mime-info>\n");
    std::vector<env_change> env = {{"HOME", dir.c_str()},
                                   {"XDG_DATA_HOME", data.c_str()},
                                   {"XDG_CONFIG_HOME", config.c_str()},
                                   {"XDG_DATA_DIRS", none.c_str()},
                                   {"XDG_CONFIG_DIRS", none.c_str()},
                                   {"XDG_CURRENT_DESKTOP", nullptr},
                                   {"DESKTOP_SESSION", nullptr},
                                   {"KDE_FULL_SESSION", nullptr},
                                   {"GNOME_DESKTOP_SESSION_ID", nullptr}};
    std::vector<std::vector<std::string>> commands = {
        {"xdg-mime", "install", "--mode", "user", src + "/nemvo-bench.xml"},
        desktop_install,
        {"update-desktop-database", data + "/applications"}};
    commands.insert(commands.end(), defaults.begin(), defaults.end());
    double wall = 0;
    bool ok = true;
    for (const auto &command : commands) {
      child_result r = run_child(command, env);
      wall += r.wall;
      ok = ok && r.status == 0;
    }
    std::string list = read_file(config + "/mimeapps.list");
    size_t defaults_made = 0;
    for (size_t at = 0; (at = list.find(".desktop\n", at)) != std::string::npos; ++at) ++defaults_made;
    if (!ok || defaults_made != RUN_LINES) {
      state.SkipWithError("an xdg command failed, or mimeapps.list lacks the defaults");
      break;
    }
    state.SetIterationTime(wall);
  }
}

// ---- dump ----

void dump(benchmark::State &state, std::vector<std::string> argv) {
  double cpu = 0;
  for (auto _ : state) {
    child_result r = run_child(argv, {});
    if (r.status != 0) {
      state.SkipWithError("the dump failed");
      break;
    }
    cpu += r.cpu;
    state.SetIterationTime(r.wall);
  }
  state.counters["child_cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

std::vector<std::string> dump_tool_argv() { return {QX_BIN, "--db", world.lookup_db, "dump"}; }
std::vector<std::string> dump_floor_argv() { return {DUMP_FLOOR_BIN, world.lookup_db}; }

// The two dumps write the same lines, in their own orders.
void check_dumps() {
  std::string a = world.root + "/dump.tool", b = world.root + "/dump.floor";
  if (run_child(dump_tool_argv(), {}, a).status != 0 || run_child(dump_floor_argv(), {}, b).status != 0)
    bench_fail("a dump failed");
  std::string ta = read_file(a), tb = read_file(b);
  if (ta.size() != tb.size() || std::count(ta.begin(), ta.end(), '\n') != 2 * DB_ENTRIES)
    bench_fail("qx dump and its floor write different lines");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// ---- the table ----

enum measure { REAL, CPU, CHILD_CPU };

struct row_rec {
  const char *label, *ours, *peer;
  measure by;
  bool speedup;  // goal: peer/ours at least goal; else ours/peer at most goal
  double goal;   // 0: a reference row without a goal, to explain its neighbour
};

const row_rec ROWS[] = {
    {"lookup hit, 10^4 names, 10^5 entries", "lookup_hit/libqx", "lookup_hit/glib", REAL, false, 1.0},
    {"lookup hit, case folded", "lookup_folded/libqx", "lookup_folded/glib", REAL, false, 1.0},
    {"lookup miss", "lookup_miss/libqx", "lookup_miss/glib", REAL, false, 1.0},
    {"first lookup of a process", "first_lookup/libqx", "first_lookup/glib", REAL, false, 2.0},
    {"  reference: bare SQLite's first query", "first_lookup/bare_sqlite", "first_lookup/glib", REAL,
     false, 0},
    {"miss, 10^2 other globs vs none", "miss_globs/100", "miss_globs/0", REAL, false, 1.5},
    {"miss, 10^4 other globs vs none", "miss_globs/10000", "miss_globs/0", REAL, false, 1.5},
    {"per record (CPU), tool vs bare SQLite", "record/update_quexa", "record/bare_sqlite", CPU, false,
     1.15},
    {"per record (CPU), both in batch sync", "record_batch/update_quexa", "record_batch/bare_sqlite", CPU,
     false, 1.15},
    {"run of 100 associations, xdg way / tool", "run100/nemvowintegrate", "run100/xdg_utils", REAL, true,
     50},
    {"  reference: xdg way / bare SQLite run", "run100/bare_sqlite", "run100/xdg_utils", REAL, true, 0},
    {"qx dump of 10^5 entries vs unsorted scan", "dump/qx", "dump/bare_sqlite", REAL, false, 1.1},
};

struct result_rec {
  double real = 0, cpu = 0, child_cpu = 0, per = 1;
  double cv_real = -1, cv_cpu = -1;  // spread of the repetitions (stddev / mean), -1 unknown
  bool median = false;
  std::string error;
};
std::map<std::string, result_rec> results;

// Shows every run as usual and keeps, per benchmark, the median of its repetitions.
class table_reporter : public benchmark::ConsoleReporter {
 public:
  table_reporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      result_rec &r = results[name];
      if (run.error_occurred) {
        r.error = run.error_message;
        continue;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv" &&
          run.aggregate_unit == benchmark::kPercentage) {
        r.cv_real = run.real_accumulated_time;
        r.cv_cpu = run.cpu_accumulated_time;
        continue;
      }
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Aggregate && !median) || (r.median && !median)) continue;
      double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      r.real = run.GetAdjustedRealTime() / unit;
      r.cpu = run.GetAdjustedCPUTime() / unit;
      auto counter = [&](const char *key, double fallback) {
        auto it = run.counters.find(key);
        return it == run.counters.end() ? fallback : it->second.value;
      };
      r.per = counter("per", 1);
      r.child_cpu = counter("child_cpu", 0);
      r.median = median;
    }
  }
};

std::string show_time(double seconds) {
  char buf[32];
  if (seconds >= 1)
    std::snprintf(buf, sizeof buf, "%.3g s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(buf, sizeof buf, "%.3g ms", seconds * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.3g us", seconds * 1e6);
  return buf;
}

double value_of(const result_rec &r, measure by) {
  double total = by == REAL ? r.real : by == CPU ? r.cpu : r.child_cpu;
  return total / r.per;
}

// The relative spread of a ratio, from its two sides' spreads; empty when unknown.
std::string spread_of(const result_rec &a, const result_rec &b, measure by) {
  double ca = by == REAL ? a.cv_real : a.cv_cpu, cb = by == REAL ? b.cv_real : b.cv_cpu;
  if (by == CHILD_CPU || ca < 0 || cb < 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.0f%%", 100 * std::sqrt(ca * ca + cb * cb));
  return buf;
}

int print_table() {
  std::printf("\n%-44s %12s %12s %9s %7s %8s  %s\n", "row", "ours", "peer", "ratio", "spread", "goal",
              "met");
  int missed = 0;
  for (const row_rec &row : ROWS) {
    auto ours = results.find(row.ours), peer = results.find(row.peer);
    if (ours == results.end() || peer == results.end() || !ours->second.error.empty() ||
        !peer->second.error.empty()) {
      std::printf("%-44s %12s %12s %9s %7s %8s  %s\n", row.label, "-", "-", "-", "-", "-", "not measured");
      continue;
    }
    double a = value_of(ours->second, row.by), b = value_of(peer->second, row.by);
    double ratio = row.speedup ? b / a : a / b;
    bool met = row.speedup ? ratio >= row.goal : ratio <= row.goal;
    char goal[16] = "-";
    if (row.goal > 0) {
      missed += !met;
      std::snprintf(goal, sizeof goal, "%s%g", row.speedup ? ">=" : "<=", row.goal);
    }
    char shown[16];
    std::snprintf(shown, sizeof shown, ratio < 10 ? "%.2f" : "%.3g", ratio);
    std::printf("%-44s %12s %12s %9s %7s %8s  %s\n", row.label, show_time(a).c_str(), show_time(b).c_str(),
                shown, spread_of(ours->second, peer->second, row.by).c_str(), goal,
                row.goal <= 0 ? "(reference)"
                : met         ? "yes"
                              : "NO");
  }
  std::printf(
      "ours: libqx or the tool; peer: GLib, xdg-utils, bare SQLite, or the row without globs;\n"
      "times per lookup, record, process or run, the median of the repetitions; spread: of the\n"
      "ratio, from the two sides' coefficients of variation over the repetitions\n");
  return missed;
}

template <class F>
benchmark::internal::Benchmark *add(const char *name, F f) {
  return benchmark::RegisterBenchmark(name, f)->Repetitions(REPETITIONS)->DisplayAggregatesOnly(true);
}

// Phase 0: the per-record rows, in a process whose libqx has seen no more than a
// run of the tool does (the lookup rows' sessions of 10^4 handles would leave their
// traces in its tables). Phase 1: the rest.
void register_benchmarks(int phase) {
  if (phase == 0) {
    for (bool batch : {false, true}) {
      std::string row = batch ? "record_batch/" : "record/";
#ifndef QX_SYNC_BATCH
      if (batch) break;  // a libqx without batch sync
#endif
      add((row + "update_quexa").c_str(), [batch](benchmark::State &s) { record_tool(s, batch); })
          ->Iterations(20)
          ->Unit(benchmark::kMillisecond);
      add((row + "bare_sqlite").c_str(), [batch](benchmark::State &s) { record_floor(s, batch); })
          ->Iterations(20)
          ->Unit(benchmark::kMillisecond);
    }
    return;
  }
  for (const char *kind : {"hit", "folded", "miss"}) {
    std::string k = kind;
    add(("lookup_" + k + "/libqx").c_str(), [k](benchmark::State &s) {
      lookup_libqx(s, k);
    })->Unit(benchmark::kMillisecond);
    add(("lookup_" + k + "/glib").c_str(), [k](benchmark::State &s) {
      lookup_glib(s, k);
    })->Unit(benchmark::kMillisecond);
  }
  add("first_lookup/libqx",
      [](benchmark::State &s) {
        first_lookup(s, {FIRST_LOOKUP_QX_BIN, world.hit[42]});
      })
      ->UseManualTime()
      ->Iterations(40)
      ->Unit(benchmark::kMicrosecond);
  add("first_lookup/glib",
      [](benchmark::State &s) {
        first_lookup(s, {FIRST_LOOKUP_GLIB_BIN, world.hit[42]});
      })
      ->UseManualTime()
      ->Iterations(40)
      ->Unit(benchmark::kMicrosecond);
  add("first_lookup/bare_sqlite",
      [](benchmark::State &s) {
        std::string name = world.hit[42];
        first_lookup(s, {FIRST_LOOKUP_SQLITE_BIN, world.lookup_db, name.substr(name.rfind('.') + 1)});
      })
      ->UseManualTime()
      ->Iterations(40)
      ->Unit(benchmark::kMicrosecond);
  add("miss_globs", [](benchmark::State &s) { miss_growth(s, static_cast<int>(s.range(0))); })
      ->Arg(0)
      ->Arg(100)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);
  add("run100/nemvowintegrate", run_tool)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
  add("run100/bare_sqlite", run_floor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
  add("run100/xdg_utils", run_xdg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  add("dump/qx", [](benchmark::State &s) { dump(s, dump_tool_argv()); })
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  add("dump/bare_sqlite", [](benchmark::State &s) { dump(s, dump_floor_argv()); })
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  // Repetitions of the benchmarks of a phase run interleaved in random order, so that
  // a change of the machine's load during the run falls on both sides of a pair alike.
  // A flag given on the command line comes later and wins.
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  make_world();
  check_answers();
  check_dumps();
  table_reporter reporter;
  std::string filter = benchmark::GetBenchmarkFilter();
  for (int phase : {0, 1}) {
    // A phase none of whose rows the filter names is passed over, not reported as a miss.
    bool wanted = filter.empty() || filter == "." || filter == "all" || filter[0] == '-';
    try {
      for (const row_rec &row : ROWS)
        for (const char *name : {row.ours, row.peer})
          wanted = wanted || ((std::strncmp(name, "record", 6) == 0) == (phase == 0) &&
                              std::regex_search(name, std::regex(filter)));
    } catch (const std::regex_error &) {
      wanted = true;  // Google Benchmark names the fault in the filter
    }
    if (!wanted) continue;
    benchmark::ClearRegisteredBenchmarks();
    register_benchmarks(phase);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  print_table();
  benchmark::Shutdown();
  return 0;
}
