// SPDX-License-Identifier: MIT
// Lookups of entries and their values (lookup.h), and the memory of the committed
// file that serves them outside write transactions.
#include "qx/lookup.h"

#include <fnmatch.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "qx/match.h"
#include "qx/state.h"
#include "qx/store.h"
#include "schema/lookup.h"

namespace {

// What reads outside write transactions are served from: memory that shows the file
// as of one data version. Kept across sessions of the connection.

// "Files" keys by their folded form, which answers both the exact and the folded step
// of a text without capitals in one probe; exact keys with capitals apart. "Types"
// keys are all in exact.
struct qxi_ns_index {
  qxi_key_map exact;   // key -> newest entry id (first)
  qxi_key_map folded;  // folded key -> first: newest whose key is it, second: newest folding to it
  qxi_key_map ext;     // EXT of "*.EXT" -> newest entry id (first)
};
struct qxi_glob_slot {
  bool loaded = false;
  unsigned version = 0;  // the data version its patterns are of
  qxi_glob_table table;
};
struct qxi_snapshot {
  bool known = false;
  unsigned version = 0;      // the data version that index and values show
  uint64_t generation = 1;   // moves with every change of what the memory shows
  bool checked = false;      // version compared with the file in this session since the last write
  uint64_t sql_lookups = 0;  // lookups made through SQL at this version
  bool indexed = false;
  std::unordered_map<int64_t, qxi_ns_index> index;                        // by namespace id
  std::unordered_map<int64_t, std::unique_ptr<qxi_entry_values>> values;  // by entry id
  std::vector<std::unique_ptr<qxi_entry_values>> retired;  // handed out this session, since moved on
  std::unordered_map<int64_t, qxi_glob_slot> globs;        // by namespace id
  bool globs_touched = false;                              // the open write transaction changed a glob key
  std::string scratch;
};

qxi_snapshot &snapshot() {
  // Never destroyed: the exit hook may run after static destructors would have.
  static qxi_snapshot *snap = new qxi_snapshot;
  return *snap;
}

// One read transaction around the several statements of a lookup: one snapshot for
// all its steps, and one lock cycle instead of one per statement. Inside a write
// transaction the reads are part of it already.
struct read_snapshot {
  bool began = false;
  read_snapshot() {
    sqlite3 *db = qxi_st().db;
    if (db && sqlite3_get_autocommit(db)) began = qxi_exec(QXI_ST_BEGIN_READ) == QX_OK;
  }
  ~read_snapshot() {
    if (began && !sqlite3_get_autocommit(qxi_st().db)) qxi_exec(QXI_ST_COMMIT);
  }
  read_snapshot(const read_snapshot &) = delete;
  read_snapshot &operator=(const read_snapshot &) = delete;
};

int64_t find_one(qxi_stmt_id id, int64_t ns, const char *text, size_t length) {
  qxi_stmt_use q(id);
  sqlite3_bind_int64(q.s, 1, ns);
  sqlite3_bind_text(q.s, 2, text, static_cast<int>(length), SQLITE_STATIC);
  return sqlite3_step(q.s) == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

// The newest "other glob" of ns that matches folded, 0 when none. Runs inside a read
// or write transaction, where the data version is current. The compiled table serves
// while the version stays; a write transaction that changed a glob key scans instead.
int64_t match_globs(const qx_namespace_rec *ns, const std::string &folded) {
  qxi_state &st = qxi_st();
  if (st.in_write && snapshot().globs_touched) {
    qxi_stmt_use q(QXI_ST_FIND_GLOBS);
    sqlite3_bind_int64(q.s, 1, ns->id);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      const char *pattern = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
      if (pattern && fnmatch(pattern, folded.c_str(), 0) == 0) return sqlite3_column_int64(q.s, 0);
    }
    return 0;
  }
  unsigned version = qxi_data_version();
  qxi_glob_slot &slot = snapshot().globs[ns->id];
  if (!slot.loaded || slot.version != version) {
    std::vector<qxi_glob> globs;
    qxi_stmt_use q(QXI_ST_FIND_GLOBS);
    sqlite3_bind_int64(q.s, 1, ns->id);
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      const char *pattern = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
      if (pattern) globs.push_back({sqlite3_column_int64(q.s, 0), pattern});
    }
    qxi_compile_globs(&slot.table, std::move(globs));
    slot.loaded = rc == SQLITE_DONE;  // a failed read is not kept as the truth
    slot.version = version;
  }
  return qxi_match_globs(&slot.table, folded);
}

// The steps of schema/lookup.h, answered through SQL: inside a write transaction they
// see its own writes.
struct sql_source {
  const qx_namespace_rec *ns;
  int64_t exact(std::string_view text) {
    return find_one(QXI_ST_FIND_EXACT, ns->id, text.data(), text.size());
  }
  // Every keyed "Files" entry has its folded key, and an exact match folds alike: one
  // probe of the folded index answers both steps.
  bool keys(std::string_view text, const std::string &folded, bool, int64_t *exact_id, int64_t *folding) {
    qxi_stmt_use q(QXI_ST_FIND_KEY_FOLDED);
    sqlite3_bind_int64(q.s, 1, ns->id);
    sqlite3_bind_text(q.s, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    sqlite3_bind_text(q.s, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(q.s) == SQLITE_ROW) {
      *exact_id = sqlite3_column_int64(q.s, 0);
      *folding = sqlite3_column_int64(q.s, 1);
    }
    return true;
  }
  // The suffixes are bound in place, so a name of many dots costs one probe each.
  int64_t ext(const char *text, size_t length) { return find_one(QXI_ST_FIND_EXT, ns->id, text, length); }
  int64_t glob(const std::string &folded) { return match_globs(ns, folded); }
};

// The entry of ns that text selects, 0 when none.
int64_t match_sql(const qx_namespace_rec *ns, const char *text) {
  sql_source source{ns};
  std::string folded;
  return schema::find_entry(source, ns->kind == QXI_KEY_FILE, text, &folded);
}

// ---- Reads outside write transactions ----
//
// They are served from the snapshot, memory that shows the file as of one data version.
// Each session's first read (and the first after a write transaction) compares that
// version with the file's; so does every read that has to go to the file anyway (SQL
// lookups before the index is built, values not yet loaded). When the file has moved
// on, the memory is dropped and the snapshot moves forward to the file's state; reads
// between two such checks are answered from memory alone.

// The file has moved on to version: forget what showed the old one. Values handed out
// in this session stay where they are until it ends.
void move_snapshot(unsigned version) {
  qxi_snapshot &snap = snapshot();
  ++snap.generation;
  for (auto &v : snap.values)
    if (v.second->handed_out) snap.retired.push_back(std::move(v.second));
  snap.values.clear();
  snap.index.clear();
  snap.indexed = false;
  snap.sql_lookups = 0;
  snap.version = version;
  snap.known = true;
}

// Inside a read transaction that has read the file: notes the file's version.
void note_version() {
  qxi_snapshot &snap = snapshot();
  unsigned version = qxi_data_version();
  if (!snap.known || version != snap.version) move_snapshot(version);
  snap.checked = true;
}

// Compares the snapshot with the file, in a read transaction of its own. False when
// the file cannot be read.
bool check_snapshot() {
  read_snapshot r;
  qxi_stmt_use q(QXI_ST_MAX_ENTRY);
  if (sqlite3_step(q.s) != SQLITE_ROW) return false;
  note_version();
  return true;
}

// Builds the key index of every keyed namespace, inside the read transaction of the
// lookup that asked for it (so of the version just noted). Entries come in id order,
// so a later one overwrites an earlier one with the same key: the newest wins.
void build_index() {
  qxi_snapshot &snap = snapshot();
  std::unordered_map<int64_t, qxi_key_kind> kinds;
  {
    qxi_stmt_use q(QXI_ST_NAMESPACES);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      const char *name = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
      const char *key_attribute = nullptr;
      if (name) kinds[sqlite3_column_int64(q.s, 0)] = qxi_kind_of(name, &key_attribute);
    }
  }
  std::unordered_map<int64_t, qxi_ns_index> index;
  qxi_stmt_use q(QXI_ST_KEYS);
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    auto kind = kinds.find(sqlite3_column_int64(q.s, 1));
    if (kind == kinds.end() || kind->second == QXI_KEY_NONE) continue;
    int64_t id = sqlite3_column_int64(q.s, 0);
    qxi_ns_index &ns = index[kind->first];
    auto text = [&q](int column) {
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(q.s, column));
      return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(q.s, column))) : std::string();
    };
    std::string key = text(2);
    if (kind->second != QXI_KEY_FILE) {
      ns.exact.at(key.data(), key.size()).first = id;
      continue;
    }
    std::string folded = qxi_fold(key.data(), key.size());
    qxi_key_map::slot &ids = ns.folded.at(folded.data(), folded.size());
    ids.second = id;
    if (folded == key)
      ids.first = id;
    else
      ns.exact.at(key.data(), key.size()).first = id;
    if (sqlite3_column_type(q.s, 4) != SQLITE_NULL) {
      std::string ext = text(4);
      ns.ext.at(ext.data(), ext.size()).first = id;
    }
  }
  if (rc != SQLITE_DONE) return;  // lookups go on through SQL
  for (const auto &ns : index)
    if (ns.second.exact.full || ns.second.folded.full || ns.second.ext.full) return;
  snap.index = std::move(index);
  snap.indexed = true;
  // And the compiled patterns of the same version, for the last step.
  for (const auto &kind : kinds)
    if (kind.second == QXI_KEY_FILE) {
      qx_namespace_rec ns;
      ns.id = kind.first;
      match_globs(&ns, std::string());
    }
}

// The index pays for itself once the lookups through SQL would have cost about as
// much as reading every key (one lookup costs about what reading 32 keys does); a
// process that looks up a few names never builds it. Asked every 64 lookups.
bool index_worth_it() {
  uint64_t lookups = snapshot().sql_lookups;
  if (lookups < 64 || lookups % 64 != 0) return false;
  qxi_stmt_use q(QXI_ST_MAX_ENTRY);
  return sqlite3_step(q.s) == SQLITE_ROW &&
         static_cast<int64_t>(lookups) * 32 >= sqlite3_column_int64(q.s, 0);
}

int64_t find_in(const qxi_key_map &map, const char *key, size_t length) {
  const qxi_key_map::slot *s = map.find(key, length);
  return s ? s->first : 0;
}

// The steps of schema/lookup.h, answered from memory.
struct memory_source {
  const qxi_ns_index &index;
  qxi_glob_slot *globs;  // null: not compiled at the snapshot's version
  int64_t exact(std::string_view text) { return find_in(index.exact, text.data(), text.size()); }
  bool keys(std::string_view text, const std::string &folded, bool capitals, int64_t *exact_id,
            int64_t *folding) {
    // Keys with capitals are filed as they are; the folded map answers for the rest.
    if (capitals && !index.exact.empty()) *exact_id = find_in(index.exact, text.data(), text.size());
    if (const qxi_key_map::slot *ids = index.folded.find(folded.data(), folded.size())) {
      if (!capitals) *exact_id = ids->first;
      *folding = ids->second;
    }
    return true;
  }
  int64_t ext(const char *text, size_t length) {
    return index.ext.empty() ? 0 : find_in(index.ext, text, length);
  }
  int64_t glob(const std::string &folded) { return globs ? qxi_match_globs(&globs->table, folded) : -1; }
};

// A lookup from memory; -1 when memory cannot answer.
int64_t match_in_memory(const qx_namespace_rec *ns, const char *text) {
  qxi_snapshot &snap = snapshot();
  auto found = snap.index.find(ns->id);
  if (found == snap.index.end()) return 0;  // no entry has a key there
  auto globs = snap.globs.find(ns->id);
  bool compiled =
      globs != snap.globs.end() && globs->second.loaded && globs->second.version == snap.version;
  memory_source source{found->second, compiled ? &globs->second : nullptr};
  return schema::find_entry(source, ns->kind == QXI_KEY_FILE, text, &snap.scratch);
}

}  // namespace

// A lookup outside a write transaction.
int64_t qxi_read_lookup(const qx_namespace_rec *ns, const char *text) {
  qxi_snapshot &snap = snapshot();
  if (snap.indexed && !snap.checked && !check_snapshot()) return 0;
  if (snap.indexed && snap.checked) {
    int64_t id = match_in_memory(ns, text);
    if (id >= 0) return id;
  }
  read_snapshot r;
  int64_t id = match_sql(ns, text);
  note_version();
  ++snap.sql_lookups;
  if (!snap.indexed && index_worth_it()) build_index();
  return id;
}

// The values of entry e at the snapshot's version, loaded on first use. Null when the
// file cannot be read.
qxi_entry_values *qxi_values_of(qx_entry_rec *e) {
  qxi_snapshot &snap = snapshot();
  if (!snap.checked && !check_snapshot()) return nullptr;
  if (e->generation == snap.generation) return e->values;
  int64_t entry = e->id;
  auto it = snap.values.find(entry);
  if (it != snap.values.end()) {
    e->values = it->second.get();
    e->generation = snap.generation;
    return e->values;
  }
  read_snapshot r;
  auto values = std::make_unique<qxi_entry_values>();
  qxi_stmt_use q(QXI_ST_ATTRS_OF);
  sqlite3_bind_int64(q.s, 1, entry);
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 0));
    const char *value = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
    if (name && value)
      values->attributes.emplace_back(
          name, std::string(value, static_cast<size_t>(sqlite3_column_bytes(q.s, 1))));
  }
  if (rc != SQLITE_DONE) return nullptr;
  note_version();  // may move the snapshot on: these values are of the file's version
  qxi_entry_values *p = values.get();
  snap.values[entry] = std::move(values);
  e->values = p;
  e->generation = snap.generation;
  return p;
}

void qxi_keys_written(const qx_namespace_rec *ns, int64_t entry, bool glob) {
  qxi_snapshot &snap = snapshot();
  if (glob) {
    snap.globs_touched = true;
    return;
  }
  // Whether the entry was a pattern only a table of the file's version can tell; one
  // compiled now would show this write's state under the committed version's number.
  auto slot = snap.globs.find(ns->id);
  if (slot == snap.globs.end() || !slot->second.loaded || slot->second.version != qxi_data_version() ||
      slot->second.table.ids.count(entry))
    snap.globs_touched = true;
}

void qxi_caches_end_write(bool committed) {
  qxi_state &st = qxi_st();
  snapshot().globs_touched = false;
  snapshot().checked = false;  // reads after a write look at the file again
  if (!committed)
    for (const auto &name : st.namespaces_of_write) st.known_namespaces.erase(name);
  st.namespaces_of_write.clear();
}

// The connection closes: data versions of the next one are not comparable, so all that
// shows the file goes. Values the session was given stay until it ends.
void qxi_caches_drop() {
  qxi_state &st = qxi_st();
  qxi_snapshot &snap = snapshot();
  st.known_namespaces.clear();
  st.namespaces_of_write.clear();
  move_snapshot(0);
  snap.known = false;
  snap.checked = false;
  snap.globs.clear();
  snap.globs_touched = false;
}

void qxi_caches_committed(unsigned before, unsigned after) {
  // A commit that changed no glob: tables of the version it started from still hold.
  qxi_snapshot &snap = snapshot();
  if (snap.globs_touched) return;
  for (auto &slot : snap.globs)
    if (slot.second.loaded && slot.second.version == before) slot.second.version = after;
}

// What the last session was given goes, and the first read looks at the file again.
void qxi_caches_new_session() {
  qxi_snapshot &snap = snapshot();
  snap.retired.clear();
  snap.checked = false;
}

int64_t qxi_match(const qx_namespace_rec *ns, const char *text) { return match_sql(ns, text); }

bool qxi_lookup_indexed() { return snapshot().indexed; }
size_t qxi_lookup_values_held() { return snapshot().values.size(); }
