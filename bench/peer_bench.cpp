// SPDX-License-Identifier: MIT
// libqx and nemvowintegrate side by side with their peers and floors, measured in one
// run, then one table of ratios against the goals. Each pair runs back to back on the
// same data, in a folder on the real disk (bench_dir). The rows:
//   lookup          10^4 file names against 10^5 entries: libqx (qx_get_entry and
//                   qx_get_attribute of FNS_TYPE) against GLib's g_content_type_guess by
//                   name over a shared-mime-info cache of the same globs
//   cold            a fresh process per sample: its own first answer, and the wall time
//                   of a process listing 10^4 mixed names, at 10^3, 10^5 and 10^6 entries
//   disk            the first answer with the page cache emptied before each sample
//   whole process   qx type NAME against a GLib name-only probe and gio info of a file
//   warm            a fresh process that lists 10^4 hits twice and times the second
//                   listing, at 10^3, 10^5 and 10^6 entries; and one that times its first
//   memory          RSS and private dirty of a process that has listed 10^4 names
//   index size      bytes per entry of the index, against GLib's cache
//   write session   one record's session in full sync against SQLite's commit of the same
//                   rows, at 2*10^4 entries; its CPU at 10^6; a rebase's peak memory
//   miss growth     a miss with 0, 10^2 and 10^4 other globs in the database
//   per record      update_quexa on the real libqx against bare SQLite committing the
//                   same rows with the same durability, in CPU time
//   association run nemvowintegrate on a win.ini of 100 lines against xdg-mime install,
//                   desktop-file-install, update-desktop-database and 100 xdg-mime default,
//                   beside bare SQLite writing the same rows one transaction per record
//                   and all in one transaction
//   10-item run     nemvowintegrate with 10 program items and their icons into a
//                   database of 10^3 and of 10^5 entries
//   dump            qx dump against an unsorted scan of the same rows
// GLib reads only the XDG data home of its cache (kept across runs) and an empty folder:
// XDG_DATA_HOME and XDG_DATA_DIRS are set before its first call, and for every child.
// Before any timing, every name of every listing is typed by both sides and checked
// against the type it must get.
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
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/floor.h"
#include "wintegrate/registry/registry.h"

namespace {

const int DB_ENTRIES = 100000;      // entries of the lookup database of the in-process rows
const int OTHER_GLOBS = 100;        // of a lookup database's entries, patterns other than "*.EXT"
const int TYPE_COUNT = 1000;        // mime types the "*.EXT" entries share
const int FOLDER = 10000;           // names looked up per batch
const int GROWTH_NAMES = 100;       // misses per batch in the growth rows
const int GROWTH_EXT = 1000;        // "*.EXT" entries beside the globs in the growth rows
const int RUN_LINES = 100;          // associations of one run
const int RUN_ITEMS = 10;           // program items of the 10-item run
const int REPETITIONS = 5;          // of every benchmark; the table takes the median
const int SESSION_ENTRIES = 20000;  // entries of the database of the write-session row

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
const int GLOB_TYPES = 10;  // mime types the other globs share
std::string glob_type_of(int j) { return "application/x-qg-" + std::to_string(j % GLOB_TYPES); }

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// The j-th name of a kind among ext_count "*.EXT" entries, with the type it must get
// (empty: none). Kinds: 0 a hit by its "*.EXT" pattern, 1 the same in upper case, 2 a
// hit of one "*zqN~" glob (that no other pattern matches), 3 a miss through every step.
std::pair<std::string, std::string> name_of(int kind, int j, int ext_count) {
  int i = static_cast<int>((static_cast<long>(j) * 7919) % ext_count);
  std::string hit = "f" + std::to_string(j) + "." + ext_of(i);
  switch (kind) {
    case 0:
      return {hit, type_of(i)};
    case 1:
      return {upper(hit), type_of(i)};
    case 2: {
      int g = 2 + 4 * (j % (OTHER_GLOBS / 4));
      return {"g" + std::to_string(j) + "zq" + std::to_string(g) + "~", glob_type_of(g)};
    }
    default:
      return {"f" + std::to_string(j) + ".y" + pad5(j), ""};
  }
}

// A lookup database of one size, GLib's cache of the same globs, and the listings the
// probes read (one name a line), with the type each name must get.
struct sized_rec {
  int entries = 0;
  std::string tag;       // in the benchmark names: 1e3, 1e5, 1e6
  std::string db, data;  // the libqx file; GLib's XDG_DATA_HOME (kept across runs)
  std::string mime_xml;  // the package that GLib's cache is made of
  std::string mixed_file, hit_file;
  std::vector<std::string> mixed, mixed_expected, hit, hit_expected;
};

// Everything the rows read, made once before the first benchmark.
struct world_rec {
  std::string root, lookup_db, records_db, floor_db, session_db, home, none_dir;
  std::string schema;                    // a file with the statements of libqx's schema, for run_floor
  std::map<int, std::string> growth_db;  // by the number of other globs
  std::vector<std::string> hit, folded, miss;
  std::vector<std::string> expected;         // the type of hit[j]
  std::map<std::string, sized_rec> by_size;  // the sizes the selected rows need
};
world_rec world;

void begin_on(const std::string &db) {
  setenv("QX_USER_DB", db.c_str(), 1);
  if (qx_begin(nullptr) != QX_OK) bench_fail("qx_begin on " + db + " failed");
}

// ext_count "*.EXT" entries and glob_count other globs, in one write transaction; with
// types, also the "Types" entries they name, as qx check wants of a database (10^6
// entries take 9 s here, 380 MB at the peak).
void fill_database(const std::string &db, int ext_count, int glob_count, bool types) {
  begin_on(db);
  if (qx_start_write("user") != QX_OK) bench_fail("cannot write " + db);
  qx_namespace files = use_namespace("Files");
  qx_namespace type_ns = use_namespace("Types");
  for (int i = 0; i < ext_count; ++i)
    store_entry(files,
                {{"FNS_FILENAME", "str", "*." + ext_of(i)}, {"FNS_TYPE", "refto-Types", type_of(i)}});
  for (int j = 0; j < glob_count; ++j)
    store_entry(files,
                {{"FNS_FILENAME", "str", glob_of(j)}, {"FNS_TYPE", "refto-Types", glob_type_of(j)}});
  std::set<std::string> names;
  for (int i = 0; types && i < ext_count && i < TYPE_COUNT; ++i) names.insert(type_of(i));
  for (int j = 0; types && j < glob_count; ++j) names.insert(glob_type_of(j));
  for (const std::string &name : names) store_entry(type_ns, {{"TYPE_NAME", "type-id", name}});
  if (qx_commit_write(0) != QX_OK) bench_fail("cannot commit " + db);
  qx_end();
}

// The same globs as a shared-mime-info package.
std::string mime_package(int ext_count) {
  std::vector<std::string> globs(TYPE_COUNT);
  for (int i = 0; i < ext_count; ++i) globs[i % TYPE_COUNT] += "<glob pattern=\"*." + ext_of(i) + "\"/>";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (int t = 0; t < TYPE_COUNT; ++t)
    if (!globs[t].empty()) xml += "<mime-type type=\"" + type_of(t) + "\">" + globs[t] + "</mime-type>\n";
  std::map<std::string, std::string> glob_types;
  for (int j = 0; j < OTHER_GLOBS; ++j)
    glob_types[glob_type_of(j)] += "<glob pattern=\"" + glob_of(j) + "\"/>";
  for (auto &[type, patterns] : glob_types)
    xml += "<mime-type type=\"" + type + "\">" + patterns + "</mime-type>\n";
  xml += "</mime-info>\n";
  return xml;
}

// update-mime-database takes time quadratic in the number of globs (7 s for 10^5, 561 s
// for 10^6), so each cache is made once and kept beside the runs' folders, named by a
// hash of its package: a later run with the same globs reads it as it is.
std::string kept_mime_data(const std::string &xml) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : xml) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "glib-%016llx", static_cast<unsigned long long>(hash));
  return std::filesystem::path(world.root).parent_path().string() + "/kept/" + name;
}

// Makes size.data's cache unless a run made it already; made aside and renamed into
// place, so that an interrupted one is never taken for made.
void make_mime_cache(const sized_rec &size) {
  if (std::filesystem::exists(size.data + "/mime/mime.cache")) return;
  std::string work = size.data + ".new" + std::to_string(getpid());
  std::filesystem::remove_all(work);
  make_dirs(work + "/mime/packages");
  write_file(work + "/mime/packages/qx-bench.xml", size.mime_xml);
  std::fprintf(stderr, "bench: making GLib's cache of %d globs in %s (kept for later runs)\n",
               size.entries, size.data.c_str());
  child_result r = run_child({"update-mime-database", work + "/mime"}, {{"XDG_DATA_HOME", work.c_str()}});
  if (r.status != 0) bench_fail("update-mime-database failed");
  std::filesystem::rename(work, size.data);
}

std::vector<env_change> glib_env(const sized_rec &size) {
  return {{"XDG_DATA_HOME", size.data.c_str()}, {"XDG_DATA_DIRS", world.none_dir.c_str()}};
}

void make_listings(sized_rec &size) {
  int ext_count = size.entries - OTHER_GLOBS;
  std::string mixed, hits;
  for (int j = 0; j < FOLDER; ++j) {
    auto [name, type] = name_of(j % 4, j, ext_count);
    size.mixed.push_back(name);
    size.mixed_expected.push_back(type);
    mixed += name + "\n";
    auto [hit, hit_type] = name_of(0, j, ext_count);
    size.hit.push_back(hit);
    size.hit_expected.push_back(hit_type);
    hits += hit + "\n";
  }
  size.mixed_file = world.root + "/mixed" + size.tag + ".names";
  size.hit_file = world.root + "/hit" + size.tag + ".names";
  write_file(size.mixed_file, mixed);
  write_file(size.hit_file, hits);
}

struct size_spec {
  const char *tag;
  int entries;
};
const size_spec SIZES[] = {{"1e3", 1000}, {"1e5", DB_ENTRIES}, {"1e6", 1000000}};

// Whether --benchmark_filter selects the benchmark of that name, as Google Benchmark
// reads the filter (a leading '-' negates it). A filter that is no regular expression
// selects everything here; Google Benchmark names the fault.
bool selected(const std::string &name) {
  std::string filter = benchmark::GetBenchmarkFilter();
  if (filter.empty() || filter == "." || filter == "all") return true;
  bool negated = filter[0] == '-';
  try {
    return std::regex_search(name, std::regex(negated ? filter.substr(1) : filter)) != negated;
  } catch (const std::regex_error &) {
    return true;
  }
}

// Whether a selected row reads the databases of a size: 1e5 is always made, for the
// in-process rows and the answers' check; 1e6 takes the longest to make.
bool size_wanted(const std::string &tag);

void make_world() {
  world.root = bench_dir();
  world.records_db = world.root + "/records.qxdb";
  world.floor_db = world.root + "/floor.sqlite";
  world.home = world.root + "/home";
  make_dirs(world.home + "/.qxtables");
  // GLib reads its data folders once, at its first call: set them before any.
  world.none_dir = world.root + "/xdg-none";
  make_dirs(world.none_dir);
  for (const size_spec &spec : SIZES) {
    if (!size_wanted(spec.tag)) continue;
    sized_rec &size = world.by_size[spec.tag];
    size.entries = spec.entries;
    size.tag = spec.tag;
    size.db = world.root + "/lookup" + size.tag + ".qxdb";
    size.mime_xml = mime_package(size.entries - OTHER_GLOBS);
    size.data = kept_mime_data(size.mime_xml);
  }
  world.lookup_db = world.by_size.at("1e5").db;
  world.session_db = world.root + "/session.qxdb";
  setenv("XDG_DATA_HOME", world.by_size.at("1e5").data.c_str(), 1);
  setenv("XDG_DATA_DIRS", world.none_dir.c_str(), 1);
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
    for (auto &[tag, size] : world.by_size)
      fill_database(size.db, size.entries - OTHER_GLOBS, OTHER_GLOBS, true);
    for (auto &[globs, db] : world.growth_db) fill_database(db, GROWTH_EXT, globs, false);
    fill_database(world.session_db, SESSION_ENTRIES - OTHER_GLOBS, OTHER_GLOBS, true);
    std::exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    bench_fail("the databases could not be written");
  for (auto &[tag, size] : world.by_size) {
    std::string out = world.root + "/check.out";
    if (run_child({QX_BIN, "--db", size.db, "check"}, {}, out).status != 0)
      bench_fail("qx check finds the database of " + tag + " entries unsound: " + read_file(out));
    make_mime_cache(size);
    make_listings(size);
  }
  world.schema = world.root + "/schema.sql";
  write_file(world.schema, floor_schema_of(world.lookup_db));

  for (int j = 0; j < FOLDER; ++j) {
    auto [hit, type] = name_of(0, j, DB_ENTRIES - OTHER_GLOBS);
    world.hit.push_back(hit);
    world.folded.push_back(upper(hit));
    world.miss.push_back(name_of(3, j, DB_ENTRIES - OTHER_GLOBS).first);
    world.expected.push_back(type);
  }
  // gio info reads the file: it must exist.
  make_dirs(world.root + "/files");
  write_file(world.root + "/files/" + world.hit[42], "some text\n");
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

// Ends the run at the first name whose answers differ from the type it must get.
void check_name(const std::string &where, const std::string &name, const std::string &expected,
                const std::string &ours, const std::string *peer) {
  if (ours == expected && (!peer || *peer == expected)) return;
  auto shown = [](const std::string &t) { return t.empty() ? std::string("(none)") : t; };
  bench_fail(where + ": the answers for \"" + name + "\" differ: libqx " + shown(ours) +
             (peer ? ", GLib " + shown(*peer) : std::string()) + ", expected " + shown(expected));
}

// The answers of a probe's listing, NAME TAB TYPE a line, "-" for none.
std::vector<std::string> probe_types(const std::string &probe, const std::string &names_file,
                                     const std::vector<env_change> &env, size_t count) {
  std::string out = world.root + "/types.out";
  if (run_child({probe, "types", names_file}, env, out).status != 0)
    bench_fail(probe + " failed on " + names_file);
  std::vector<std::string> types;
  std::string text = read_file(out);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    std::string type = line.substr(line.find('\t') + 1);
    types.push_back(type == "-" ? "" : type);
  }
  if (types.size() != count)
    bench_fail(probe + " typed " + std::to_string(types.size()) + " of " + std::to_string(count) +
               " names of " + names_file);
  return types;
}

// Both sides must give the same answers, or the rows compare different work: every name
// of every listing, in this process (the in-process rows) and through the probes (the
// cold, warm and memory rows).
void check_answers() {
  begin_on(world.lookup_db);
  qx_reader r = read_files();
  for (int j = 0; j < FOLDER; ++j) {
    for (const std::string *name : {&world.hit[j], &world.folded[j], &world.miss[j]}) {
      const char *ours = qx_type(r, *name);
      std::string peer = glib_type(*name);
      check_name("in process", *name, name == &world.miss[j] ? "" : world.expected[j], ours ? ours : "",
                 &peer);
    }
  }
  qx_end();
  for (auto &[tag, size] : world.by_size) {
    for (auto [file, names, expected] : {std::tuple{&size.mixed_file, &size.mixed, &size.mixed_expected},
                                         std::tuple{&size.hit_file, &size.hit, &size.hit_expected}}) {
      std::vector<std::string> ours =
          probe_types(LIST_PROBE_QX_BIN, *file, {{"QX_USER_DB", size.db.c_str()}}, names->size());
      std::vector<std::string> peer =
          probe_types(LIST_PROBE_GLIB_BIN, *file, glib_env(size), names->size());
      for (size_t j = 0; j < names->size(); ++j)
        check_name(*file, (*names)[j], (*expected)[j], ours[j], &peer[j]);
    }
  }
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

// ---- cold: a fresh process ----

// One sample of a probe that times its own first answer and prints "NS TYPE"; false,
// with the error set, when it found no or a wrong type.
bool time_first_lookup(benchmark::State &state, const std::vector<std::string> &argv,
                       const std::vector<env_change> &env, const std::string &expected) {
  std::string out = world.root + "/probe.out";
  child_result r = run_child(argv, env, out);
  std::string text = read_file(out);
  long long ns = 0;
  char type[256] = "";
  if (r.status != 0 || std::sscanf(text.c_str(), "%lld %255s", &ns, type) != 2 || expected != type) {
    state.SkipWithError(("the probe found no or a wrong type: " + text).c_str());
    return false;
  }
  state.SetIterationTime(static_cast<double>(ns) * 1e-9);
  return true;
}

void first_lookup(benchmark::State &state, std::vector<std::string> argv, std::vector<env_change> env,
                  std::string expected) {
  for (auto _ : state)
    if (!time_first_lookup(state, argv, env, expected)) break;
}

std::vector<env_change> qx_env(const sized_rec &size) { return {{"QX_USER_DB", size.db.c_str()}}; }

// Empties the page cache, so that the next reader finds its files on the disk only.
// Needs root; false when it cannot.
bool drop_page_cache() {
  sync();
  std::FILE *f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  bool ok = std::fputs("3", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// first_lookup with the page cache emptied before each sample: the files of both sides
// are read from the disk.
void disk_first_lookup(benchmark::State &state, std::vector<std::string> argv, std::vector<env_change> env,
                       std::string expected) {
  for (auto _ : state) {
    if (!drop_page_cache()) {
      state.SkipWithError("emptying the page cache needs root (/proc/sys/vm/drop_caches)");
      break;
    }
    if (!time_first_lookup(state, argv, env, expected)) break;
  }
}

long expected_found(const std::vector<std::string> &expected) {
  return static_cast<long>(
      std::count_if(expected.begin(), expected.end(), [](const std::string &t) { return !t.empty(); }));
}

// The wall time of a whole process that lists the mixed names.
void cold_listing(benchmark::State &state, std::string probe, std::string tag) {
  const sized_rec &size = world.by_size.at(tag);
  std::vector<env_change> env = probe == LIST_PROBE_QX_BIN ? qx_env(size) : glib_env(size);
  std::string out = world.root + "/listing.out";
  for (auto _ : state) {
    child_result r = run_child({probe, "list", size.mixed_file}, env, out);
    if (r.status != 0 || std::atol(read_file(out).c_str()) != expected_found(size.mixed_expected)) {
      state.SkipWithError("the listing failed or typed other names");
      break;
    }
    state.SetIterationTime(r.wall);
  }
  state.counters["per"] = 1;
}

// ---- warm: a listing of a fresh process, timed by the process ----

// mode: "warm", the process's second listing (steady state), or "first", its first
// (the session that opens and maps what it reads; the page cache is warm).
void warm_listing(benchmark::State &state, std::string probe, std::string tag, std::string mode) {
  const sized_rec &size = world.by_size.at(tag);
  std::vector<env_change> env = probe == LIST_PROBE_QX_BIN ? qx_env(size) : glib_env(size);
  std::string out = world.root + "/warm.out";
  for (auto _ : state) {
    child_result r = run_child({probe, mode, size.hit_file}, env, out);
    long long ns = 0;
    long found = 0;
    if (r.status != 0 || std::sscanf(read_file(out).c_str(), "%lld %ld", &ns, &found) != 2 ||
        found != FOLDER) {
      state.SkipWithError("the warm listing failed or missed names");
      break;
    }
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }
  state.counters["per"] = FOLDER;
}

// ---- memory of a reader that has listed 10^4 names ----

// listings: how many in a row the process makes before it is measured.
void reader_memory(benchmark::State &state, std::string probe, std::string tag, int listings) {
  const sized_rec &size = world.by_size.at(tag);
  std::vector<env_change> env = probe == LIST_PROBE_QX_BIN ? qx_env(size) : glib_env(size);
  std::string out = world.root + "/memory.out";
  double rss = 0, dirty = 0, peak = 0;
  for (auto _ : state) {
    child_result r = run_child({probe, "memory", size.mixed_file, std::to_string(listings)}, env, out);
    long a = 0, b = 0, c = 0;
    if (r.status != 0 || std::sscanf(read_file(out).c_str(), "%ld %ld %ld", &a, &b, &c) != 3 || a <= 0 ||
        b < 0) {
      state.SkipWithError("the memory probe failed");
      break;
    }
    rss += static_cast<double>(a) * 1024;
    dirty += static_cast<double>(b) * 1024;
    peak += static_cast<double>(c) * 1024;
    state.SetIterationTime(r.wall);
  }
  state.counters["rss"] = benchmark::Counter(rss, benchmark::Counter::kAvgIterations);
  state.counters["private_dirty"] = benchmark::Counter(dirty, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
}

// ---- whole process: qx type NAME, GLib's name-only probe, gio info ----

std::string gio_file() { return world.root + "/files/" + world.hit[42]; }

// argv's process must exit 0 and print the type of world.hit[42].
void whole_process(benchmark::State &state, std::vector<std::string> argv) {
  std::string out = world.root + "/process.out";
  for (auto _ : state) {
    child_result r = run_child(argv, {{"QX_USER_DB", world.lookup_db.c_str()}}, out);
    if (r.status != 0 || read_file(out).find(world.expected[42]) == std::string::npos) {
      state.SkipWithError(("no or a wrong type from " + argv[0] + ": " + read_file(out)).c_str());
      break;
    }
    state.SetIterationTime(r.wall);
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

// ---- one-record write sessions ----

// One new association per session, each a session of its own in full sync as
// update_quexa makes it, on a database of db's size. warm_up sessions come first,
// untimed: the first one after the database was copied makes its index anew, and the
// first of a repetition does what the file of the benchmark before left owed (libqx
// brings an index up before it moves to another file) and marks this file's index.
void session_record(benchmark::State &state, std::string db, int warm_up) {
  setenv("QX_USER_DB", db.c_str(), 1);
  for (int i = 0; i <= warm_up; ++i) {
    ext_list list(next_exts(&tool_counter, 1));
    if (i < warm_up && update_quexa(nullptr, list.recs.data()) != 1)
      bench_fail("update_quexa failed on " + db);
  }
  for (auto _ : state) {
    state.PauseTiming();
    ext_list list(next_exts(&tool_counter, 1));
    state.ResumeTiming();
    if (update_quexa(nullptr, list.recs.data()) != 1) {
      state.SkipWithError("update_quexa failed");
      break;
    }
  }
}

// The same rows committed by bare SQLite, synchronous=FULL: SQLite's own commit.
void session_floor(benchmark::State &state) {
  static floor_db f = [] {
    floor_db made = floor_open(world.root + "/session-floor.sqlite", read_file(world.schema), false);
    floor_record(made, next_ext(&floor_counter));
    return made;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    std::string ext = next_ext(&floor_counter);
    state.ResumeTiming();
    floor_record(f, ext);
  }
}

// A copy of a size's database without its index, for sessions that write.
std::string database_copy(const sized_rec &size, const std::string &name) {
  std::string db = world.root + "/" + name + ".qxdb";
  for (const char *suffix : {"", "-wal", "-shm", "-index", "-index-delta"})
    std::filesystem::remove(db + suffix);
  for (const char *suffix : {"", "-wal"})
    if (std::filesystem::exists(size.db + suffix))
      std::filesystem::copy_file(size.db + suffix, db + suffix);
  return db;
}

// The session CPU at 10^6 entries, on a copy of that database (the first session,
// untimed, makes its index).
void session_record_large(benchmark::State &state) {
  static std::string db = database_copy(world.by_size.at("1e6"), "session1e6");
  session_record(state, db, 1);
}

// The bytes per entry of libqx's index (and delta) of a size, and of GLib's cache.
void index_size(benchmark::State &state, std::string side, std::string tag) {
  const sized_rec &size = world.by_size.at(tag);
  double bytes = 0;
  std::error_code error;
  if (side == "libqx") {
    for (const char *suffix : {"-index", "-index-delta"})
      if (std::filesystem::exists(size.db + suffix))
        bytes += static_cast<double>(std::filesystem::file_size(size.db + suffix));
  } else {
    bytes = static_cast<double>(std::filesystem::file_size(size.data + "/mime/mime.cache", error));
  }
  for (auto _ : state) benchmark::DoNotOptimize(bytes);
  state.counters["bytes"] = bytes / size.entries;
}

// The peak memory of a process whose one write session makes the index anew: a copy of
// the database without one, one association added (REBASE_PROBE prints the peak RSS).
void rebase_memory(benchmark::State &state, std::string tag) {
  double peak = 0;
  std::string out = world.root + "/rebase.out";
  for (auto _ : state) {
    state.PauseTiming();
    std::string db = database_copy(world.by_size.at(tag), "rebase" + tag);
    state.ResumeTiming();
    child_result r = run_child({REBASE_PROBE_BIN, db}, {}, out);
    long kb = std::atol(read_file(out).c_str());
    if (r.status != 0 || kb <= 0 || !std::filesystem::exists(db + "-index")) {
      state.SkipWithError("the rebase probe failed or made no index");
      break;
    }
    peak += static_cast<double>(kb) * 1024;
    state.SetIterationTime(r.wall);
  }
  state.counters["peak_rss"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
}

// ---- a run of 100 associations ----

int run_round = 0;

// The tool pauses 5 s between attempts at its lock file, which other programs of the
// machine (test suites) may hold for a moment: such a wait is the machine's, not the
// tool's. So each run starts when the file is absent, and one that still waited (took
// longer than this) is made again with fresh input, up to three times.
const double LOCK_WAITED = 4.0;

// once makes a run's input and runs the tool on it.
template <class F>
child_result run_tool_sample(F once) {
  for (int attempt = 0;; ++attempt) {
    for (int i = 0; i < 12000 && access("/tmp/nemvo.qxlock", F_OK) == 0; ++i) usleep(5000);
    child_result r = once();
    if (r.status != 0 || r.wall < LOCK_WAITED || attempt == 3) return r;
  }
}

// The nemvowintegrate of another build to compare with ($QX_BENCH_OLD_BUILD/bin, as a
// build tree has it), or empty.
std::string old_tool() {
  const char *dir = getenv("QX_BENCH_OLD_BUILD");
  return dir && *dir ? std::string(dir) + "/bin/nemvowintegrate" : "";
}

void run_tool(benchmark::State &state, std::string tool) {
  for (auto _ : state) {
    std::string dir;
    child_result r = run_tool_sample([&] {
      dir = world.root + "/run" + std::to_string(run_round++);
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
      return run_child({tool, dir + "/commands"}, {{"HOME", (dir + "/home").c_str()},
                                                   {"NEMVODIR", (dir + "/nemvo").c_str()},
                                                   {"QX_USER_DB", nullptr},
                                                   {"QX_TEST_FAIL", nullptr}});
    });
    if (r.status != 0 || access((dir + "/home/.qxtables/user.qxdb").c_str(), F_OK) != 0) {
      state.SkipWithError("nemvowintegrate failed");
      break;
    }
    state.SetIterationTime(r.wall);
  }
}

// The floors of the run: a fresh process commits the same rows into a new file with
// libqx's schema, one transaction per record, unsynced, and syncs the log once; or all of
// them in one transaction with its one sync.
void run_floor(benchmark::State &state, bool one_transaction) {
  for (auto _ : state) {
    std::string dir = world.root + "/floor-run" + std::to_string(run_round++);
    make_dirs(dir);
    std::vector<std::string> argv = {RUN_FLOOR_BIN, dir + "/user.qxdb", world.schema,
                                     std::to_string(RUN_LINES)};
    if (one_transaction) argv.insert(argv.begin() + 1, "--one-transaction");
    child_result r = run_child(argv, {});
    if (r.status != 0) {
      state.SkipWithError("run_floor failed");
      break;
    }
    state.SetIterationTime(r.wall);
  }
}

// ---- a run of 10 program items with icons into a database of 10^3 or 10^5 entries ----

void run_items(benchmark::State &state, std::string tag, std::string tool) {
  const sized_rec &size = world.by_size.at(tag);
  std::string dir = world.root + "/run10-" + tag + (tool == NEMVOWINTEGRATE_BIN ? "" : "-old");
  make_dirs(dir + "/home/.qxtables");
  make_dirs(dir + "/nemvo/windows");
  make_dirs(dir + "/layer");
  write_file(dir + "/nemvo/windows/win.ini", "[Extensions]\n");
  // Into a copy of the lookup database, as the user's database it is; each run adds new
  // programs, so the database grows by 10 items a run, nothing at this size. The copy is
  // a new file: copied over the last repetition's in place, it would keep that one's
  // index, which then no longer shows it.
  std::string db = dir + "/user.qxdb";
  for (const char *suffix : {"", "-wal", "-shm", "-index", "-index-delta"})
    std::filesystem::remove(db + suffix);
  for (const char *suffix : {"", "-wal"})
    if (std::filesystem::exists(size.db + suffix))
      std::filesystem::copy_file(size.db + suffix, db + suffix);
  std::vector<env_change> env = {{"HOME", (dir + "/home").c_str()},
                                 {"NEMVODIR", (dir + "/nemvo").c_str()},
                                 {"QX_USER_DB", db.c_str()},
                                 {"QX_TEST_FAIL", nullptr}};
  auto one_run = [&] {
    return run_tool_sample([&] {
      int round = run_round++;
      std::string commands;
      for (int i = 0; i < RUN_ITEMS; ++i) {
        std::string name = "B" + std::to_string(round) + "I" + std::to_string(i);
        std::string base = dir + "/layer/" + name;
        write_file(base + ".xpm", xpm_text(i));
        write_file(base + "-mask.xpm", xpm_text(i + 1));
        write_file(base + ".tmp5", "");
        write_file(base + ".tmp6", "");
        commands += "[AddItem(C:\\APPS\\" + name + ".EXE /n," + name + "," + base + ".xpm," + base +
                    "-mask.xpm," + base + ".tmp5," + base + ".tmp6,0,0,0,0,0)]\n";
      }
      write_file(dir + "/layer/commands", commands);
      return run_child({tool, dir + "/layer/commands"}, env);
    });
  };
  // A first run, untimed, makes the copy's index, as the user's database has one.
  if (one_run().status != 0) {
    state.SkipWithError("nemvowintegrate failed");
    return;
  }
  for (auto _ : state) {
    child_result r = one_run();
    if (r.status != 0) {
      state.SkipWithError("nemvowintegrate failed");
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
  // Two attributes per file entry, one per type entry.
  long lines = 2L * DB_ENTRIES + TYPE_COUNT + GLOB_TYPES;
  if (ta.size() != tb.size() || std::count(ta.begin(), ta.end(), '\n') != lines)
    bench_fail("qx dump and its floor write different lines");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// ---- the table ----

enum measure { REAL, CPU, CHILD_CPU, RSS, PRIVATE_DIRTY, PEAK_RSS, BYTES };
// AT_MOST: ours/peer at most goal; AT_LEAST: peer/ours at least goal; BOUND: ours itself
// at most goal (MB of memory, bytes of BYTES); NONE, NONE_SPEEDUP: a reference row that explains its neighbour,
// shown as ours/peer or peer/ours, or a row of ours alone, recorded for later changes to
// be judged by.
enum goal_kind { AT_MOST, AT_LEAST, BOUND, NONE, NONE_SPEEDUP };

struct row_rec {
  const char *label, *ours, *peer;  // peer null: a row of ours alone
  measure by;
  goal_kind kind;
  double goal;
};

const row_rec ROWS[] = {
    {"cold: first lookup, 10^3 entries", "cold_first/libqx/1e3", "cold_first/glib/1e3", REAL, AT_MOST,
     0.5},
    {"cold: first lookup, 10^5 entries", "cold_first/libqx/1e5", "cold_first/glib/1e5", REAL, AT_MOST,
     0.5},
    {"cold: first lookup, 10^6 entries", "cold_first/libqx/1e6", "cold_first/glib/1e6", REAL, AT_MOST,
     0.5},
    {"  reference: bare SQLite's first query", "cold_first/bare_sqlite/1e5", "cold_first/glib/1e5", REAL,
     NONE, 0},
    {"disk: first lookup, 10^5 entries, no page cache", "disk_first/libqx/1e5", "disk_first/glib/1e5",
     REAL, AT_MOST, 0.2},
    {"disk: first lookup, 10^6 entries, no page cache", "disk_first/libqx/1e6", "disk_first/glib/1e6",
     REAL, AT_MOST, 0.2},
    {"cold: process listing 10^4 names, 10^3 entries", "cold_list/libqx/1e3", "cold_list/glib/1e3", REAL,
     NONE, 0},
    {"cold: process listing 10^4 names, 10^5 entries", "cold_list/libqx/1e5", "cold_list/glib/1e5", REAL,
     AT_MOST, 0.6},
    {"cold: process listing 10^4 names, 10^6 entries", "cold_list/libqx/1e6", "cold_list/glib/1e6", REAL,
     AT_MOST, 0.5},
    {"process: qx type vs GLib name-only probe", "process/qx_type", "process/glib_probe", REAL, AT_MOST,
     0.6},
    {"process: qx type vs gio info", "process/qx_type", "process/gio_info", REAL, AT_MOST, 0.8},
    {"warm hit, 10^3 entries", "warm_hit/libqx/1e3", "warm_hit/glib/1e3", REAL, AT_MOST, 0.5},
    {"warm hit, 10^5 entries", "warm_hit/libqx/1e5", "warm_hit/glib/1e5", REAL, AT_MOST, 0.3},
    {"warm hit, 10^6 entries", "warm_hit/libqx/1e6", "warm_hit/glib/1e6", REAL, AT_MOST, 0.3},
    {"warm hit growth, libqx 10^6 vs 10^3", "warm_hit/libqx/1e6", "warm_hit/libqx/1e3", REAL, AT_MOST,
     1.5},
    {"  reference: GLib 10^6 vs 10^3", "warm_hit/glib/1e6", "warm_hit/glib/1e3", REAL, NONE, 0},
    {"warm hit, first session, 10^5 entries", "warm_first/libqx/1e5", "warm_first/glib/1e5", REAL, NONE,
     0},
    {"warm hit, first session, 10^6 entries", "warm_first/libqx/1e6", "warm_first/glib/1e6", REAL, AT_MOST,
     0.4},
    {"reader private dirty, 10^6", "memory/libqx/1e6", "memory/glib/1e6", PRIVATE_DIRTY, BOUND, 16},
    {"reader RSS, 10^6", "memory/libqx/1e6", "memory/glib/1e6", RSS, NONE, 0},
    {"  reference: private dirty after 5 listings", "memory/libqx/1e6/listings:5",
     "memory/glib/1e6/listings:5", PRIVATE_DIRTY, NONE, 0},
    {"index size per entry, 10^5 (peer: GLib's cache)", "index_size/libqx/1e5", "index_size/glib/1e5",
     BYTES, BOUND, 64},
    {"index size per entry, 10^6 (peer: GLib's cache)", "index_size/libqx/1e6", "index_size/glib/1e6",
     BYTES, BOUND, 64},
    {"lookup hit, in process, 10^5 entries", "lookup_hit/libqx", "lookup_hit/glib", REAL, AT_MOST, 1.0},
    {"lookup hit, case folded", "lookup_folded/libqx", "lookup_folded/glib", REAL, AT_MOST, 1.0},
    {"lookup miss", "lookup_miss/libqx", "lookup_miss/glib", REAL, AT_MOST, 1.0},
    {"miss, 10^2 other globs vs none", "miss_globs/100", "miss_globs/0", REAL, AT_MOST, 1.5},
    {"miss, 10^4 other globs vs none", "miss_globs/10000", "miss_globs/0", REAL, AT_MOST, 1.5},
    {"per record (CPU), tool vs bare SQLite", "record/update_quexa", "record/bare_sqlite", CPU, AT_MOST,
     1.15},
    {"per record (CPU), both in batch sync", "record_batch/update_quexa", "record_batch/bare_sqlite", CPU,
     AT_MOST, 1.15},
    {"write session, one record, 2*10^4 entries", "session/libqx/2e4", "session/bare_sqlite", REAL,
     AT_MOST, 1.15},
    {"session CPU, one record, 10^6 vs 2*10^4 entries", "session/libqx/1e6", "session/libqx/2e4", CPU,
     AT_MOST, 1.15},
    {"rebase peak memory, 10^5 entries", "rebase/1e5", nullptr, PEAK_RSS, BOUND, 64},
    {"rebase peak memory, 10^6 entries", "rebase/1e6", nullptr, PEAK_RSS, BOUND, 64},
    {"run of 100 associations, xdg way / tool", "run100/nemvowintegrate", "run100/xdg_utils", REAL,
     AT_LEAST, 50},
    {"  reference: xdg way / a transaction a record", "run100/bare_sqlite", "run100/xdg_utils", REAL,
     NONE_SPEEDUP, 0},
    {"  floor: xdg way / one transaction, one sync", "run100/one_transaction", "run100/xdg_utils", REAL,
     NONE_SPEEDUP, 0},
    {"run of 100 associations vs the old build", "run100/nemvowintegrate", "run100/old_build", REAL,
     AT_MOST, 1.0},
    {"10-item run, 10^3 entries", "run10/nemvowintegrate/1e3", nullptr, REAL, NONE, 0},
    {"10-item run, 10^5 entries", "run10/nemvowintegrate/1e5", nullptr, REAL, NONE, 0},
    {"10-item run, 10^3 entries, vs the old build", "run10/nemvowintegrate/1e3", "run10/old_build/1e3",
     REAL, AT_MOST, 1.0},
    {"10-item run, 10^5 entries, vs the old build", "run10/nemvowintegrate/1e5", "run10/old_build/1e5",
     REAL, AT_MOST, 1.0},
    {"qx dump of 10^5 entries vs unsorted scan", "dump/qx", "dump/bare_sqlite", REAL, AT_MOST, 1.1},
};

bool size_wanted(const std::string &tag) {
  if (tag == "1e5") return true;
  for (const row_rec &row : ROWS)
    for (const char *name : {row.ours, row.peer})
      if (name && std::string(name).find("/" + tag) != std::string::npos && selected(name)) return true;
  return false;
}

struct result_rec {
  double real = 0, cpu = 0, child_cpu = 0, per = 1, rss = 0, private_dirty = 0, peak_rss = 0, bytes = 0;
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
      r.rss = counter("rss", 0);
      r.private_dirty = counter("private_dirty", 0);
      r.peak_rss = counter("peak_rss", 0);
      r.bytes = counter("bytes", 0);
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
  if (by == RSS) return r.rss;
  if (by == PRIVATE_DIRTY) return r.private_dirty;
  if (by == PEAK_RSS) return r.peak_rss;
  if (by == BYTES) return r.bytes;
  double total = by == REAL ? r.real : by == CPU ? r.cpu : r.child_cpu;
  return total / r.per;
}

std::string show_value(double v, measure by) {
  char buf[32];
  if (by == BYTES) {
    std::snprintf(buf, sizeof buf, "%.3g B", v);
    return buf;
  }
  if (by != RSS && by != PRIVATE_DIRTY && by != PEAK_RSS) return show_time(v);
  if (v >= 1024.0 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.3g GB", v / (1024.0 * 1024 * 1024));
  else
    std::snprintf(buf, sizeof buf, "%.3g MB", v / (1024 * 1024));
  return buf;
}

// The relative spread of a ratio, from its two sides' spreads; empty when unknown.
std::string spread_of(const result_rec &a, const result_rec &b, measure by) {
  double ca = by == REAL ? a.cv_real : a.cv_cpu, cb = by == REAL ? b.cv_real : b.cv_cpu;
  if ((by != REAL && by != CPU) || ca < 0 || cb < 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.0f%%", 100 * std::sqrt(ca * ca + cb * cb));
  return buf;
}

bool measured(const std::string *name) {
  auto it = results.find(*name);
  return it != results.end() && it->second.error.empty();
}

int print_table() {
  const char *format = "%-48s %12s %12s %9s %7s %8s  %s\n";
  std::printf("\n");
  std::printf(format, "row", "ours", "peer", "ratio", "spread", "goal", "met");
  int missed = 0;
  for (const row_rec &row : ROWS) {
    std::string ours_name = row.ours, peer_name = row.peer ? row.peer : "";
    if (!selected(ours_name) && (!row.peer || !selected(peer_name))) continue;
    if (peer_name.find("/old_build") != std::string::npos && old_tool().empty()) continue;  // none given
    if (!measured(&ours_name) || (row.peer && !measured(&peer_name))) {
      std::printf(format, row.label, "-", "-", "-", "-", "-", "not measured");
      continue;
    }
    const result_rec &ours = results[ours_name];
    double a = value_of(ours, row.by);
    double bound = row.by == BYTES ? row.goal : row.goal * 1024 * 1024;
    char goal[16] = "-";
    if (row.kind != NONE && row.kind != NONE_SPEEDUP)
      std::snprintf(goal, sizeof goal,
                    row.kind == AT_LEAST ? ">=%g"
                    : row.kind == BOUND  ? (row.by == BYTES ? "<=%gB" : "<=%gMB")
                                         : "<=%g",
                    row.goal);
    if (!row.peer) {
      bool met = a <= bound;
      missed += row.kind == BOUND && !met;
      std::printf(format, row.label, show_value(a, row.by).c_str(), "-", "-", "-", goal,
                  row.kind != BOUND ? "(recorded)"
                  : met             ? "yes"
                                    : "NO");
      continue;
    }
    const result_rec &peer = results[peer_name];
    double b = value_of(peer, row.by);
    double ratio = row.kind == AT_LEAST || row.kind == NONE_SPEEDUP ? b / a : a / b;
    bool met = row.kind == AT_LEAST ? ratio >= row.goal
               : row.kind == BOUND  ? a <= bound
                                    : ratio <= row.goal;
    if (row.kind != NONE && row.kind != NONE_SPEEDUP) missed += !met;
    char shown[16];
    std::snprintf(shown, sizeof shown, ratio < 10 ? "%.2f" : "%.3g", ratio);
    std::printf(format, row.label, show_value(a, row.by).c_str(), show_value(b, row.by).c_str(), shown,
                spread_of(ours, peer, row.by).c_str(), goal,
                row.kind == NONE || row.kind == NONE_SPEEDUP ? "(reference)"
                : met                                        ? "yes"
                                                             : "NO");
  }
  std::printf(
      "ours: libqx or the tool; peer: GLib, xdg-utils, bare SQLite, or the row without globs;\n"
      "times per lookup, record, process or run, the median of the repetitions; memory: of one\n"
      "process; spread: of the ratio, from the two sides' coefficients of variation over the\n"
      "repetitions\n");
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
  for (const char *tag : {"1e3", "1e5", "1e6"}) {
    if (!world.by_size.count(tag)) continue;
    std::string t = tag;
    const sized_rec *size = &world.by_size.at(tag);
    std::string name = size->hit[42], type = size->hit_expected[42];
    add(("cold_first/libqx/" + t).c_str(),
        [=](benchmark::State &s) {
          first_lookup(s, {FIRST_LOOKUP_QX_BIN, name}, qx_env(*size), type);
        })
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMicrosecond);
    add(("cold_first/glib/" + t).c_str(),
        [=](benchmark::State &s) {
          first_lookup(s, {FIRST_LOOKUP_GLIB_BIN, name}, glib_env(*size), type);
        })
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMicrosecond);
    if (t == "1e5")
      add("cold_first/bare_sqlite/1e5",
          [=](benchmark::State &s) {
            first_lookup(s, {FIRST_LOOKUP_SQLITE_BIN, size->db, name.substr(name.rfind('.') + 1)}, {},
                         type);
          })
          ->UseManualTime()
          ->Iterations(40)
          ->Unit(benchmark::kMicrosecond);
    add(("cold_list/libqx/" + t).c_str(),
        [t](benchmark::State &s) { cold_listing(s, LIST_PROBE_QX_BIN, t); })
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    add(("cold_list/glib/" + t).c_str(),
        [t](benchmark::State &s) { cold_listing(s, LIST_PROBE_GLIB_BIN, t); })
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    if (t != "1e6")
      for (const std::string &tool : {std::string(NEMVOWINTEGRATE_BIN), old_tool()}) {
        if (tool.empty()) continue;
        std::string row = tool == NEMVOWINTEGRATE_BIN ? "run10/nemvowintegrate/" : "run10/old_build/";
        add((row + t).c_str(), [t, tool](benchmark::State &s) { run_items(s, t, tool); })
            ->UseManualTime()
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond);
      }
    if (t == "1e3") continue;
    for (const char *side : {"libqx", "glib"}) {
      std::string probe = side == std::string("libqx") ? FIRST_LOOKUP_QX_BIN : FIRST_LOOKUP_GLIB_BIN;
      std::vector<env_change> env = side == std::string("libqx") ? qx_env(*size) : glib_env(*size);
      add(("disk_first/" + std::string(side) + "/" + t).c_str(),
          [=](benchmark::State &s) {
            disk_first_lookup(s, {probe, name}, env, type);
          })
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
      std::string sd = side;
      add(("index_size/" + sd + "/" + t).c_str(), [=](benchmark::State &s) {
        index_size(s, sd, t);
      })->Iterations(1);
    }
    add(("rebase/" + t).c_str(), [t](benchmark::State &s) { rebase_memory(s, t); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  add("session/libqx/2e4", [](benchmark::State &s) { session_record(s, world.session_db, 1); })
      ->Iterations(20)
      ->Unit(benchmark::kMicrosecond);
  add("session/bare_sqlite", session_floor)->Iterations(20)->Unit(benchmark::kMicrosecond);
  if (world.by_size.count("1e6"))
    add("session/libqx/1e6", session_record_large)->Iterations(20)->Unit(benchmark::kMicrosecond);
  for (auto &[tag, size] : world.by_size) {
    std::string t = tag;
    for (const char *mode : {"warm", "first"}) {
      std::string m = mode, row = m == "warm" ? "warm_hit/" : "warm_first/";
      add((row + "libqx/" + t).c_str(),
          [t, m](benchmark::State &s) { warm_listing(s, LIST_PROBE_QX_BIN, t, m); })
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
      add((row + "glib/" + t).c_str(),
          [t, m](benchmark::State &s) { warm_listing(s, LIST_PROBE_GLIB_BIN, t, m); })
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (world.by_size.count("1e6")) {
    for (int listings : {1, 5}) {
      std::string suffix = listings == 1 ? "" : "/listings:5";
      add(("memory/libqx/1e6" + suffix).c_str(),
          [listings](benchmark::State &s) { reader_memory(s, LIST_PROBE_QX_BIN, "1e6", listings); })
          ->UseManualTime()
          ->Iterations(2)
          ->Unit(benchmark::kMillisecond);
      add(("memory/glib/1e6" + suffix).c_str(),
          [listings](benchmark::State &s) { reader_memory(s, LIST_PROBE_GLIB_BIN, "1e6", listings); })
          ->UseManualTime()
          ->Iterations(2)
          ->Unit(benchmark::kMillisecond);
    }
  }
  add("process/qx_type",
      [](benchmark::State &s) {
        whole_process(s, {QX_BIN, "type", world.hit[42]});
      })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  add("process/glib_probe",
      [](benchmark::State &s) {
        whole_process(s, {NAME_TYPE_GLIB_BIN, world.hit[42]});
      })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  add("process/gio_info",
      [](benchmark::State &s) {
        whole_process(s, {"gio", "info", gio_file()});
      })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  add("miss_globs", [](benchmark::State &s) { miss_growth(s, static_cast<int>(s.range(0))); })
      ->Arg(0)
      ->Arg(100)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);
  add("run100/nemvowintegrate", [](benchmark::State &s) { run_tool(s, NEMVOWINTEGRATE_BIN); })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  if (!old_tool().empty())
    add("run100/old_build", [](benchmark::State &s) { run_tool(s, old_tool()); })
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
  add("run100/bare_sqlite", [](benchmark::State &s) { run_floor(s, false); })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  add("run100/one_transaction", [](benchmark::State &s) { run_floor(s, true); })
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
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
  for (int phase : {0, 1}) {
    // A phase none of whose rows the filter names is passed over, not reported as a miss.
    bool wanted = false;
    for (const row_rec &row : ROWS)
      for (const char *name : {row.ours, row.peer})
        wanted =
            wanted || (name && (std::strncmp(name, "record", 6) == 0) == (phase == 0) && selected(name));
    if (!wanted) continue;
    benchmark::ClearRegisteredBenchmarks();
    register_benchmarks(phase);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  print_table();
  benchmark::Shutdown();
  return 0;
}
