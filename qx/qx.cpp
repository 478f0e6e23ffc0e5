// SPDX-License-Identifier: MIT
// The operations of qx.h: argument checks, handles and their lifetimes, matching.
// Every operation but qx_abort_write and qx_end opens with a qxi_entry_point.
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include <cstring>
#include <new>

#include "qx/entry_point.h"
#include "qx/internal.h"

namespace {

// Resets a statement when the scope ends, so no read transaction stays open.
struct stmt_use {
  sqlite3_stmt *s;
  explicit stmt_use(qxi_stmt_id id) : s(qxi_stmt(id)) {}
  ~stmt_use() { sqlite3_reset(s); }
  stmt_use(const stmt_use &) = delete;
  stmt_use &operator=(const stmt_use &) = delete;
};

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

qx_namespace_rec *live_ns(qx_namespace ns) {
  qxi_state &st = qxi_st();
  if (!ns || !st.live_namespaces.count(ns)) return nullptr;
  return ns->dead ? nullptr : ns;
}

qx_entry_rec *live_entry(qx_entry e) {
  qxi_state &st = qxi_st();
  if (!e) return nullptr;
  if (st.live_entries.count(e)) return e;
  return st.snap.handle_set.count(e) && e->session_no == st.snap.session_no ? e : nullptr;
}

qx_attribute_rec *live_attribute(qx_attribute a) {
  return a && qxi_st().live_attributes.count(a) ? a : nullptr;
}

// The checks of every operation, in the order qx.h promises (convention 5): session,
// write transaction, arguments, namespaces of the handles. Reads only its arguments,
// so the async-signal-safe operations use it too.
int check_call(bool session, bool needs_write, bool in_write, bool arguments_ok, bool namespaces_ok) {
  if (!session) return QX_ERR_NOT_BEGUN;
  if (needs_write && !in_write) return QX_ERR_NO_WRITE;
  if (!arguments_ok) return QX_ERR_BAD_ARGUMENT;
  if (!namespaces_ok) return QX_ERR_WRONG_NAMESPACE;
  return QX_OK;
}

// A text of length bytes: refused when it holds a NUL, which a reader would take for
// its end. strnlen never reads past the caller's terminator.
bool valid_value(const char *value, int length) {
  return value && length >= 0 &&
         strnlen(value, static_cast<size_t>(length)) == static_cast<size_t>(length);
}

qx_namespace_rec *namespace_handle(int64_t id, const char *name) {
  qxi_state &st = qxi_st();
  for (auto &ns : st.namespaces)
    if (ns->id == id && !ns->dead) return ns.get();
  auto rec = std::make_unique<qx_namespace_rec>();
  rec->id = id;
  rec->name = name;
  rec->kind = qxi_kind_of(rec->name, &rec->key_attribute);
  qx_namespace_rec *p = rec.get();
  st.live_namespaces.insert(p);
  st.namespaces.push_back(std::move(rec));
  return p;
}

qx_entry_rec *new_entry(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  auto rec = std::make_unique<qx_entry_rec>();
  rec->ns = ns;
  rec->id = id;
  rec->of_write = st.in_write;
  qx_entry_rec *p = rec.get();
  st.live_entries.insert(p);
  if (id) st.entry_by_id[id] = p;
  (st.in_write ? st.write_entries : st.session_entries).push_back(std::move(rec));
  return p;
}

qx_entry_rec *entry_handle(qx_namespace_rec *ns, int64_t id) {
  qxi_state &st = qxi_st();
  auto it = st.entry_by_id.find(id);
  if (it != st.entry_by_id.end() && it->second->ns == ns) return it->second;
  qxi_snapshot &snap = st.snap;
  auto pooled = snap.handles.find(id);
  if (pooled != snap.handles.end()) {
    qx_entry_rec *e = pooled->second.get();
    bool live = e->session_no == snap.session_no;
    if (live && e->ns == ns) return e;  // given out already in this session
    if (!st.in_write && (!live || e->ns->id == ns->id)) {
      e->ns = ns;  // namespace handles are the session's own
      e->session_no = snap.session_no;
      return e;
    }
  }
  if (st.in_write) return new_entry(ns, id);
  auto rec = std::make_unique<qx_entry_rec>();
  rec->ns = ns;
  rec->id = id;
  rec->session_no = snap.session_no;
  qx_entry_rec *p = rec.get();
  snap.handle_set.insert(p);
  snap.handles[id] = std::move(rec);
  return p;
}

// A copy of a value that stays put until the write transaction (or the session) ends.
const char *keep_value(const char *text, size_t length) {
  qxi_state &st = qxi_st();
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  const char *p = copy.get();
  (st.in_write ? st.write_values : st.session_values).push_back(std::move(copy));
  return p;
}

void bind_text(sqlite3_stmt *s, int index, const std::string &text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds key, folded, ext and glob from index first on (null key: no key).
void bind_key(sqlite3_stmt *s, int first, const qx_namespace_rec *ns, const std::string *key) {
  if (!key || ns->kind == QXI_KEY_NONE) {
    sqlite3_bind_int(s, first + 3, 0);
    return;  // the rest stay null
  }
  bind_text(s, first, *key);
  if (ns->kind != QXI_KEY_FILE) {
    sqlite3_bind_int(s, first + 3, 0);
    return;
  }
  qxi_file_key k = qxi_classify_file_key(*key);
  bind_text(s, first + 1, k.folded);
  if (k.has_ext) bind_text(s, first + 2, k.ext);
  sqlite3_bind_int(s, first + 3, k.glob ? 1 : 0);
}

int64_t find_one(qxi_stmt_id id, int64_t ns, const char *text, size_t length) {
  stmt_use q(id);
  sqlite3_bind_int64(q.s, 1, ns);
  sqlite3_bind_text(q.s, 2, text, static_cast<int>(length), SQLITE_STATIC);
  return sqlite3_step(q.s) == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

unsigned data_version() {
  unsigned version = 0;
  sqlite3_file_control(qxi_st().db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

// The newest "other glob" of ns that matches folded, 0 when none. Runs inside a read
// or write transaction, where the data version is current. The compiled table serves
// while the version stays; a write transaction that changed a glob key scans instead.
int64_t match_globs(const qx_namespace_rec *ns, const std::string &folded) {
  qxi_state &st = qxi_st();
  if (st.in_write && st.snap.globs_touched) {
    stmt_use q(QXI_ST_FIND_GLOBS);
    sqlite3_bind_int64(q.s, 1, ns->id);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      const char *pattern = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
      if (pattern && fnmatch(pattern, folded.c_str(), 0) == 0) return sqlite3_column_int64(q.s, 0);
    }
    return 0;
  }
  unsigned version = data_version();
  qxi_glob_slot &slot = st.snap.globs[ns->id];
  if (!slot.loaded || slot.version != version) {
    std::vector<qxi_glob> globs;
    stmt_use q(QXI_ST_FIND_GLOBS);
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

// The entry of ns that text selects, 0 when none.
int64_t match(const qx_namespace_rec *ns, const char *text) {
  size_t length = std::strlen(text);
  if (ns->kind != QXI_KEY_FILE) return find_one(QXI_ST_FIND_EXACT, ns->id, text, length);
  // Every keyed "Files" entry has its folded key, and an exact match folds alike: one
  // probe of the folded index answers both steps.
  std::string folded = qxi_fold(text, length);
  int64_t id = 0;
  {
    stmt_use q(QXI_ST_FIND_KEY_FOLDED);
    sqlite3_bind_int64(q.s, 1, ns->id);
    sqlite3_bind_text(q.s, 2, folded.data(), static_cast<int>(length), SQLITE_STATIC);
    sqlite3_bind_text(q.s, 3, text, static_cast<int>(length), SQLITE_STATIC);
    if (sqlite3_step(q.s) == SQLITE_ROW) {
      id = sqlite3_column_int64(q.s, 0);
      if (!id) id = sqlite3_column_int64(q.s, 1);
    }
  }
  if (id) return id;
  // "*.EXT" patterns, longest dotted suffix first: a.tar.gz tries tar.gz, then gz.
  // The suffixes are bound in place, so a name of many dots costs one probe each.
  for (size_t dot = folded.find('.'); dot != std::string::npos; dot = folded.find('.', dot + 1))
    if ((id = find_one(QXI_ST_FIND_EXT, ns->id, folded.data() + dot + 1, length - dot - 1))) return id;
  return match_globs(ns, folded);
}

// ---- Reads outside write transactions ----
//
// They are served from st.snap, memory that shows the file as of one data version.
// Each session's first read (and the first after a write transaction) compares that
// version with the file's; so does every read that has to go to the file anyway (SQL
// lookups before the index is built, values not yet loaded). When the file has moved
// on, the memory is dropped and the snapshot moves forward to the file's state; reads
// between two such checks are answered from memory alone.

// The file has moved on to version: forget what showed the old one. Values handed out
// in this session stay where they are until it ends.
void move_snapshot(unsigned version) {
  qxi_snapshot &snap = qxi_st().snap;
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
  qxi_snapshot &snap = qxi_st().snap;
  unsigned version = data_version();
  if (!snap.known || version != snap.version) move_snapshot(version);
  snap.checked = true;
}

// Compares the snapshot with the file, in a read transaction of its own. False when
// the file cannot be read.
bool check_snapshot() {
  read_snapshot r;
  stmt_use q(QXI_ST_MAX_ENTRY);
  if (sqlite3_step(q.s) != SQLITE_ROW) return false;
  note_version();
  return true;
}

// Builds the key index of every keyed namespace, inside the read transaction of the
// lookup that asked for it (so of the version just noted). Entries come in id order,
// so a later one overwrites an earlier one with the same key: the newest wins.
void build_index() {
  qxi_state &st = qxi_st();
  qxi_snapshot &snap = st.snap;
  std::unordered_map<int64_t, qxi_key_kind> kinds;
  {
    stmt_use q(QXI_ST_NAMESPACES);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      const char *name = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
      const char *key_attribute = nullptr;
      if (name) kinds[sqlite3_column_int64(q.s, 0)] = qxi_kind_of(name, &key_attribute);
    }
  }
  std::unordered_map<int64_t, qxi_ns_index> index;
  stmt_use q(QXI_ST_KEYS);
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
  uint64_t lookups = qxi_st().snap.sql_lookups;
  if (lookups < 64 || lookups % 64 != 0) return false;
  stmt_use q(QXI_ST_MAX_ENTRY);
  return sqlite3_step(q.s) == SQLITE_ROW &&
         static_cast<int64_t>(lookups) * 32 >= sqlite3_column_int64(q.s, 0);
}

int64_t find_in(const qxi_key_map &map, const char *key, size_t length) {
  const qxi_key_map::slot *s = map.find(key, length);
  return s ? s->first : 0;
}

// match() from memory, in the same order of steps; -1 when memory cannot answer.
int64_t match_in_memory(const qx_namespace_rec *ns, const char *text) {
  qxi_snapshot &snap = qxi_st().snap;
  auto found = snap.index.find(ns->id);
  if (found == snap.index.end()) return 0;  // no entry has a key there
  const qxi_ns_index &index = found->second;
  std::string &key = snap.scratch;
  key.assign(text);
  if (ns->kind != QXI_KEY_FILE) return find_in(index.exact, key.data(), key.size());
  bool capitals = false;
  for (char c : key) capitals |= qxi_ascii_lower(c) != c;
  int64_t id = 0;
  if (capitals) {
    if (!index.exact.empty() && (id = find_in(index.exact, key.data(), key.size()))) return id;
    for (char &c : key) c = qxi_ascii_lower(c);
  }
  if (const qxi_key_map::slot *ids = index.folded.find(key.data(), key.size())) {
    if (!capitals && ids->first) return ids->first;
    if (ids->second) return ids->second;
  }
  if (!index.ext.empty())
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
      if ((id = find_in(index.ext, key.data() + dot + 1, key.size() - dot - 1))) return id;
  auto globs = snap.globs.find(ns->id);
  if (globs == snap.globs.end() || !globs->second.loaded || globs->second.version != snap.version)
    return -1;
  return qxi_match_globs(&globs->second.table, key);
}

// A lookup outside a write transaction.
int64_t read_lookup(const qx_namespace_rec *ns, const char *text) {
  qxi_snapshot &snap = qxi_st().snap;
  if (snap.indexed && !snap.checked && !check_snapshot()) return 0;
  if (snap.indexed && snap.checked) {
    int64_t id = match_in_memory(ns, text);
    if (id >= 0) return id;
  }
  read_snapshot r;
  int64_t id = match(ns, text);
  note_version();
  ++snap.sql_lookups;
  if (!snap.indexed && index_worth_it()) build_index();
  return id;
}

// The values of entry e at the snapshot's version, loaded on first use. Null when the
// file cannot be read.
qxi_entry_values *values_of(qx_entry_rec *e) {
  qxi_snapshot &snap = qxi_st().snap;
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
  stmt_use q(QXI_ST_ATTRS_OF);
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

// Runs a write step, marking the transaction lost when SQLite ended it.
int write_step(sqlite3_stmt *s) {
  int rc = sqlite3_step(s);
  int result = rc == SQLITE_DONE || rc == SQLITE_ROW ? QX_OK : qxi_map_sqlite(rc);
  sqlite3_reset(s);
  if (result != QX_OK) qxi_note_failure(result);
  return result;
}

// Undoes a half-done multi-statement write, so a failed operation changes nothing.
int finish_step(int result) {
  if (result == QX_OK) {
    result = qxi_exec(QXI_ST_RELEASE);
    if (result == QX_OK) return QX_OK;
  }
  if (!sqlite3_get_autocommit(qxi_st().db)) {
    qxi_exec(QXI_ST_ROLLBACK_TO);
    qxi_exec(QXI_ST_RELEASE);
  }
  qxi_note_failure(result);
  return result;
}

// A write of several statements failed after rows of it went in: deletes those rows
// (each statement of undo bound to entry and, if not null, attribute name), so the
// failed operation changes nothing. If SQLite ended the transaction, nothing is left
// to undo; if the undo fails, the whole transaction is given up and reported lost
// rather than kept half done.
int undo_rows(int rc, std::initializer_list<qxi_stmt_id> undo, int64_t entry, const char *attribute) {
  qxi_state &st = qxi_st();
  if (sqlite3_get_autocommit(st.db)) {
    qxi_note_failure(rc);
    return rc;
  }
  for (qxi_stmt_id id : undo) {
    sqlite3_stmt *s = qxi_stmt(id);
    sqlite3_bind_int64(s, 1, entry);
    if (attribute) sqlite3_bind_text(s, 2, attribute, -1, SQLITE_STATIC);
    if (write_step(s) != QX_OK) {
      if (!sqlite3_get_autocommit(st.db)) qxi_exec(QXI_ST_ROLLBACK);
      break;
    }
  }
  qxi_note_failure(rc);
  return rc;
}

bool is_glob_key(const qx_namespace_rec *ns, const std::string *key) {
  return key && ns->kind == QXI_KEY_FILE && qxi_classify_file_key(*key).glob;
}

int update_key(const qx_entry_rec *e, const std::string &key) {
  sqlite3_stmt *s = qxi_stmt(QXI_ST_ENTRY_KEY);
  sqlite3_bind_int64(s, 1, e->id);
  bind_key(s, 2, e->ns, &key);
  return write_step(s);
}

enum write_kind { WRITE_ADD, WRITE_MODIFY };

// Common checks of qx_add_attribute and qx_modify_attribute, then the write.
int write_attribute(write_kind kind, qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                    const char *value, int length) {
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  qx_entry_rec *e = entry ? live_entry(*entry) : nullptr;
  bool arguments_ok = n && e && name && *name && type && valid_value(value, length);
  int rc = check_call(st.session, true, st.in_write, arguments_ok, arguments_ok && e->ns == n);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) return st.lost;
  if (!qxi_fits(n, name, type, length)) return QX_ERR_TOO_BIG;
  std::string v(value, static_cast<size_t>(length));

  if (!e->id) {
    for (auto &a : e->pending) {
      if (a.name != name) continue;
      if (kind == WRITE_ADD) return QX_ATTRIBUTE_EXISTS;
      a.type = type;
      a.value = std::move(v);
      return QX_OK;
    }
    if (kind == WRITE_MODIFY) return QX_ERR_NO_ATTRIBUTE;
    e->pending.push_back({name, type, std::move(v)});
    return QX_OK;
  }

  bool is_key = n->key_attribute && std::strcmp(name, n->key_attribute) == 0;
  // A new key attribute is undone by deleting it; a replaced one needs its old row
  // back, which only a savepoint keeps.
  bool savepoint = is_key && kind == WRITE_MODIFY;
  if (savepoint) {
    rc = qxi_exec(QXI_ST_SAVEPOINT);
    if (rc != QX_OK) {
      qxi_note_failure(rc);
      return rc;
    }
  }
  sqlite3_stmt *s = qxi_stmt(kind == WRITE_ADD ? QXI_ST_ATTR_ADD : QXI_ST_ATTR_MODIFY);
  sqlite3_bind_int64(s, 1, e->id);
  sqlite3_bind_text(s, 2, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, type, -1, SQLITE_TRANSIENT);
  bind_text(s, 4, v);
  rc = write_step(s);
  if (rc == QX_OK && sqlite3_changes(st.db) == 0)
    rc = kind == WRITE_ADD ? QX_ATTRIBUTE_EXISTS : QX_ERR_NO_ATTRIBUTE;
  if (!is_key) return rc;
  if (!savepoint) {
    if (rc != QX_OK) return rc;
    if ((rc = update_key(e, v)) != QX_OK) return undo_rows(rc, {QXI_ST_ATTR_DELETE}, e->id, name);
    qxi_keys_written(n, e->id, is_glob_key(n, &v));
    return QX_OK;
  }
  if (rc == QX_OK) rc = update_key(e, v);
  if (rc == QX_ATTRIBUTE_EXISTS || rc == QX_ERR_NO_ATTRIBUTE) {
    finish_step(QX_OK);  // nothing was written; just close the savepoint
    return rc;
  }
  if ((rc = finish_step(rc)) == QX_OK) qxi_keys_written(n, e->id, is_glob_key(n, &v));
  return rc;
}

}  // namespace

// glibc's getpid is a system call, and every operation asks; fork's child handler
// refreshes the copy.
pid_t qxi_pid() {
  static pid_t pid = [] {
    pthread_atfork(nullptr, nullptr, [] { qxi_current_pid = getpid(); });
    return qxi_current_pid = getpid();
  }();
  (void)pid;
  return qxi_current_pid;
}

qx_namespace_rec *qxi_live_ns(qx_namespace ns) { return live_ns(ns); }
int qxi_check_call(bool session, bool needs_write, bool in_write, bool arguments_ok, bool namespaces_ok) {
  return check_call(session, needs_write, in_write, arguments_ok, namespaces_ok);
}
qx_entry_rec *qxi_live_entry(qx_entry e) { return live_entry(e); }

void qxi_entry_removed(qx_entry_rec *e) {
  qxi_state &st = qxi_st();
  if (e->id) {
    auto it = st.entry_by_id.find(e->id);
    if (it != st.entry_by_id.end() && it->second == e) st.entry_by_id.erase(it);
    qxi_keys_written(e->ns, e->id, false);
  }
  st.live_entries.erase(e);
  e->session_no = 0;  // a pooled handle: no session matches
  // Out of the pool too, or the next lookup of its number (which the next entry added
  // may take) would hand the refused handle out again. Its memory stays to the
  // session's end, so no new handle gets its address meanwhile.
  auto pooled = st.snap.handles.find(e->id);
  if (e->id && pooled != st.snap.handles.end() && pooled->second.get() == e) {
    st.snap.handle_set.erase(e);
    st.session_entries.push_back(std::move(pooled->second));
    st.snap.handles.erase(pooled);
  }
}

void qxi_keys_written(const qx_namespace_rec *ns, int64_t entry, bool glob) {
  qxi_snapshot &snap = qxi_st().snap;
  if (glob) {
    snap.globs_touched = true;
    return;
  }
  // Whether the entry was a pattern only a table of the file's version can tell; one
  // compiled now would show this write's state under the committed version's number.
  auto slot = snap.globs.find(ns->id);
  if (slot == snap.globs.end() || !slot->second.loaded || slot->second.version != data_version() ||
      slot->second.table.ids.count(entry))
    snap.globs_touched = true;
}

void qxi_caches_end_write(bool committed) {
  qxi_state &st = qxi_st();
  st.snap.globs_touched = false;
  st.snap.checked = false;  // reads after a write look at the file again
  if (!committed)
    for (const auto &name : st.namespaces_of_write) st.known_namespaces.erase(name);
  st.namespaces_of_write.clear();
}

// The connection closes, also in the middle of a session (before a fork, or to reopen
// for writing): data versions of the next one are not comparable, so all that shows
// the file goes. What the session was given stays: its values until it ends, its
// entry handles (entry ids name the same entries in the same file).
void qxi_caches_drop() {
  qxi_state &st = qxi_st();
  qxi_snapshot &snap = st.snap;
  st.known_namespaces.clear();
  st.namespaces_of_write.clear();
  move_snapshot(0);
  snap.known = false;
  snap.checked = false;
  snap.globs.clear();
  snap.globs_touched = false;
  if (!st.session) {
    snap.handles.clear();
    snap.handle_set.clear();
  }
}

extern "C" {

int qx_begin(void *reserved) {
  qxi_entry_point call(QXI_OP_BEGIN);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  // It makes the session, so the session check does not apply.
  int rc = check_call(true, false, false, reserved == nullptr, true);
  if (rc != QX_OK) return rc;
  if (st.session) return QX_OK;
  std::string path;
  bool is_default = false;
  rc = qxi_resolve_path(&path, &is_default);
  if (rc != QX_OK) return rc;
  // The environment names another file now, or another file stands at the path (a
  // backup renamed over it, a file deleted and made anew), or none does; an immutable
  // read is a stopgap that each session tries to leave.
  if (st.db && (st.path != path || st.immutable || qxi_file_moved())) qxi_close();
  if (!st.db) {
    st.path = path;
    struct stat sb;
    // A missing file is an empty database until the first write makes it.
    if (stat(path.c_str(), &sb) == 0 && (rc = qxi_open(path, false, is_default)) != QX_OK) return rc;
  }
  if (st.db && (rc = qxi_check_schema(false)) != QX_OK) {
    qxi_close();
    return rc;
  }
  st.path = path;
  st.path_is_default = is_default;
  // A new session: the last one's handles are refused, its values freed, and the
  // first read looks at the file again.
  ++st.snap.session_no;
  st.snap.retired.clear();
  st.snap.checked = false;
  st.session = true;
  qxi_session_flag = 1;
  return QX_OK;
}

namespace {

// The session's handles name rows of the file they came from: once one is given out,
// the session cannot move to another file.
bool session_bound() { return !qxi_st().namespaces.empty(); }

int replaced(const char *what) {
  qxi_set_error(qxi_st().path, what);
  return QX_ERR_REPLACED;
}

// BEGIN IMMEDIATE on the file that stands at the path. The path is looked at again
// once the write lock is held: a file renamed over it or deleted before then gets no
// write; the session moves to the file at the path unless it holds handles of the
// old one.
int begin_on_file_at_path() {
  qxi_state &st = qxi_st();
  for (int attempt = 0;; ++attempt) {
    bool had = st.db != nullptr;
    dev_t dev = st.file_dev;
    ino_t ino = st.file_ino;
    int rc = qxi_open_for_write();
    if (rc != QX_OK) return rc;
    if (had && (dev != st.file_dev || ino != st.file_ino) && session_bound())
      return replaced("another file stands at the path since the session began: end it and begin again");
    if (st.schema_ready && (rc = qxi_prepare_writes()) != QX_OK) return rc;
    if (st.schema_ready) {
      rc = qxi_exec(QXI_ST_BEGIN);
    } else {
      int src = sqlite3_exec(st.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      rc = qxi_map_sqlite(src);
    }
    if (rc != QX_OK) return rc;
    if (!qxi_file_moved()) return QX_OK;
    sqlite3_exec(st.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (session_bound())
      return replaced("another file stands at the path since the session began: end it and begin again");
    if (attempt == 2) return replaced("the file keeps being replaced");
    qxi_close();
  }
}

}  // namespace

int qx_start_write(const char *database) {
  qxi_entry_point call(QXI_OP_START_WRITE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int rc = check_call(st.session, false, st.in_write, database != nullptr, true);
  if (rc != QX_OK) return rc;
  if (std::strcmp(database, "user") != 0) return QX_ERR_UNKNOWN_DATABASE;
  if (st.in_write) return QX_ERR_IN_WRITE;
  if ((rc = qxi_lock_writers()) != QX_OK) return rc;
  if ((rc = begin_on_file_at_path()) != QX_OK) {
    qxi_unlock_writers();
    return rc;
  }
  st.in_write = true;
  st.lost = QX_OK;
  qxi_write_flag = 1;
  if ((rc = qxi_check_schema(true)) != QX_OK) {
    qxi_rollback_write();
    return rc;
  }
  return QX_OK;
}

int qx_add_namespace(const char *name, qx_namespace *ns) {
  qxi_entry_point call(QXI_OP_ADD_NAMESPACE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int checked = check_call(st.session, true, st.in_write, name && *name && ns, true);
  if (checked != QX_OK) return checked;
  if (st.lost != QX_OK) return st.lost;
  if (st.known_namespaces.count(name)) return QX_ERR_NAMESPACE_EXISTS;
  {
    stmt_use q(QXI_ST_NS_FIND);
    sqlite3_bind_text(q.s, 1, name, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(q.s);
    if (rc == SQLITE_ROW) {
      st.known_namespaces[name] = sqlite3_column_int64(q.s, 0);
      return QX_ERR_NAMESPACE_EXISTS;
    }
    if (rc != SQLITE_DONE) return qxi_map_sqlite(rc);
  }
  sqlite3_stmt *s = qxi_stmt(QXI_ST_NS_ADD);
  sqlite3_bind_text(s, 1, name, -1, SQLITE_TRANSIENT);
  int rc = write_step(s);
  if (rc != QX_OK) return rc;
  int64_t id = sqlite3_last_insert_rowid(st.db);
  st.known_namespaces[name] = id;
  st.namespaces_of_write.push_back(name);
  qx_namespace_rec *n = namespace_handle(id, name);
  n->added_in_write = true;
  *ns = n;
  return QX_OK;
}

qx_namespace qx_get_namespace_id(const char *name) {
  qxi_entry_point call(QXI_OP_GET_NAMESPACE_ID);
  if (call.injected()) return nullptr;
  qxi_state &st = qxi_st();
  if (check_call(st.session, false, false, name != nullptr, true) != QX_OK) return nullptr;
  if (!qxi_ensure_readable()) return nullptr;
  // Namespaces are never taken out of a file (but with the write that added them), so
  // one seen is known for as long as the connection; one not seen is asked for again.
  auto known = st.known_namespaces.find(name);
  if (known != st.known_namespaces.end() && st.lost == QX_OK) return namespace_handle(known->second, name);
  int64_t id = 0;
  {
    stmt_use q(QXI_ST_NS_FIND);
    sqlite3_bind_text(q.s, 1, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q.s) != SQLITE_ROW) return nullptr;
    id = sqlite3_column_int64(q.s, 0);
  }
  st.known_namespaces[name] = id;
  return namespace_handle(id, name);
}

qx_attribute qx_get_attribute_id(qx_namespace ns, const char *name) {
  qxi_entry_point call;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  if (check_call(st.session, false, false, n && name && *name, true) != QX_OK) return nullptr;
  auto &slot = n->attributes[name];
  if (!slot) {
    slot = std::make_unique<qx_attribute_rec>();
    slot->ns = n;
    slot->name = name;
    st.live_attributes.insert(slot.get());
  }
  return slot.get();
}

qx_entry qx_get_entry(qx_namespace ns, int count, const char *text) {
  qxi_entry_point call(QXI_OP_GET_ENTRY);
  if (call.injected()) return nullptr;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  if (check_call(st.session, false, false, n && count == 1 && text, true) != QX_OK) return nullptr;
  if (n->kind == QXI_KEY_NONE) return nullptr;
  if (!qxi_ensure_readable()) return nullptr;
  int64_t id;
  if (st.in_write) {
    id = match(n, text);  // sees the transaction's own writes
  } else {
    id = read_lookup(n, text);
  }
  return id ? entry_handle(n, id) : nullptr;
}

const char *qx_get_attribute(qx_namespace ns, qx_entry entry, qx_attribute attribute) {
  qxi_entry_point call;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  qx_entry_rec *e = live_entry(entry);
  qx_attribute_rec *a = live_attribute(attribute);
  bool arguments_ok = n && e && a;
  if (check_call(st.session, false, false, arguments_ok, arguments_ok && e->ns == n && a->ns == n) !=
      QX_OK)
    return nullptr;
  if (!e->id) {
    for (const auto &p : e->pending)
      if (p.name == a->name) return keep_value(p.value.data(), p.value.size());
    return nullptr;
  }
  if (!qxi_ensure_readable()) return nullptr;
  if (!st.in_write) {
    // From the snapshot: the same text for the same value, for as long as the session.
    qxi_entry_values *values = values_of(e);
    if (!values) return nullptr;
    for (const auto &v : values->attributes)
      if (v.first == a->name) {
        values->handed_out = true;
        return v.second.c_str();
      }
    return nullptr;
  }
  stmt_use q(QXI_ST_ATTR_GET);
  sqlite3_bind_int64(q.s, 1, e->id);
  bind_text(q.s, 2, a->name);
  if (sqlite3_step(q.s) != SQLITE_ROW) return nullptr;
  const char *v = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 0));
  int len = sqlite3_column_bytes(q.s, 0);
  return v ? keep_value(v, static_cast<size_t>(len)) : nullptr;
}

int qx_alloc_entry(qx_namespace ns, qx_entry *entry) {
  qxi_entry_point call(QXI_OP_ALLOC_ENTRY);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  int rc = check_call(st.session, true, st.in_write, n && entry, true);
  if (rc != QX_OK) return rc;
  *entry = new_entry(n, 0);
  return QX_OK;
}

int qx_add_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                     const char *value, int length) {
  qxi_entry_point call(QXI_OP_ADD_ATTRIBUTE);
  if (call.injected()) return QX_ERR_INJECTED;
  return write_attribute(WRITE_ADD, ns, entry, name, type, value, length);
}

int qx_modify_attribute(qx_namespace ns, qx_entry *entry, const char *name, const char *type,
                        const char *value, int length) {
  qxi_entry_point call(QXI_OP_MODIFY_ATTRIBUTE);
  if (call.injected()) return QX_ERR_INJECTED;
  return write_attribute(WRITE_MODIFY, ns, entry, name, type, value, length);
}

int qx_add_entry(qx_namespace ns, qx_entry entry) {
  qxi_entry_point call(QXI_OP_ADD_ENTRY);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  qx_namespace_rec *n = live_ns(ns);
  qx_entry_rec *e = live_entry(entry);
  int rc = check_call(st.session, true, st.in_write, n && e, n && e && e->ns == n);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) return st.lost;
  if (e->id) return QX_OK;  // stored already: its writes went in as they were made

  const std::string *key = nullptr;
  if (n->key_attribute)
    for (const auto &a : e->pending)
      if (a.name == n->key_attribute) key = &a.value;
  // No savepoint: the rows are new, so a failure part way is undone by deleting them.
  sqlite3_stmt *s = qxi_stmt(QXI_ST_ENTRY_ADD);
  sqlite3_bind_int64(s, 1, n->id);
  bind_key(s, 2, n, key);
  rc = write_step(s);
  if (rc != QX_OK) return rc;
  int64_t id = sqlite3_last_insert_rowid(st.db);
  for (size_t i = 0; rc == QX_OK && i < e->pending.size(); ++i) {
    const auto &a = e->pending[i];
    s = qxi_stmt(QXI_ST_ATTR_ADD);
    sqlite3_bind_int64(s, 1, id);
    bind_text(s, 2, a.name);
    bind_text(s, 3, a.type);
    bind_text(s, 4, a.value);
    rc = write_step(s);
  }
  if (rc != QX_OK) return undo_rows(rc, {QXI_ST_ATTRS_DELETE, QXI_ST_ENTRY_DELETE}, id, nullptr);
  // A new number is in no table of patterns: only a pattern key changes them.
  if (is_glob_key(n, key)) qxi_keys_written(n, id, true);
  e->id = id;
  e->pending.clear();
  st.entry_by_id[id] = e;
  return QX_OK;
}

int qx_commit_write(int reserved) {
  qxi_entry_point call(QXI_OP_COMMIT_WRITE);
  if (call.injected()) return QX_ERR_INJECTED;
  qxi_state &st = qxi_st();
  int rc = check_call(st.session, true, st.in_write, reserved == 0, true);
  if (rc != QX_OK) return rc;
  if (st.lost != QX_OK) {
    // SQLite already rolled it back: say so rather than report a commit.
    int lost = st.lost;
    qxi_rollback_write();
    return lost;
  }
  if (qxi_file_moved()) {
    // Renamed over or deleted since the write began: its commit would go nowhere.
    qxi_rollback_write();
    return replaced(
        "the file was replaced or removed during the write transaction; nothing was committed");
  }
  if ((rc = qxi_confirm_writers()) != QX_OK) {
    // Another writer took the lock over: committing now could overwrite its commit.
    qxi_rollback_write();
    qxi_set_error(st.path, "another writer took the writer lock over; nothing was committed");
    return rc;
  }
  unsigned before = data_version();
  rc = qxi_exec(QXI_ST_COMMIT);
  if (rc == QX_OK && !st.snap.globs_touched) {
    // This commit changed no glob: tables of the version it started from still hold.
    unsigned after = data_version();
    for (auto &slot : st.snap.globs)
      if (slot.second.loaded && slot.second.version == before) slot.second.version = after;
  }
  if (rc != QX_OK) {
    // Still open (e.g. busy): the caller may retry or abort. Else it is gone.
    if (sqlite3_get_autocommit(st.db)) qxi_end_write(false);
    return rc;
  }
  qxi_end_write(true);
  // Replaced in the moment before the commit: it went into a file no longer there.
  if (qxi_file_moved())
    return replaced("the file was replaced or removed as the commit was made: it is not there");
  return QX_OK;
}

// Async-signal-safe: reads and bumps sig_atomic_t values, and syncs the log of batch
// commits with fdatasync and fsync only.
int qx_abort_write(int reserved) {
  if (qxi_inject(QXI_OP_ABORT_WRITE)) return QX_ERR_INJECTED;
  qxi_sync_log_now();  // batch commits are durable before a handler removes anything
  int result = check_call(qxi_session_flag && qxi_end_calls == qxi_end_seen, true,
                          qxi_write_flag && qxi_abort_calls == qxi_abort_seen, reserved == 0, true);
  if (reserved) return result;  // a bad call asks for nothing
  // Asked for even when nothing seems open: a signal may have cut into a qx_start_write
  // that is about to open one.
  qxi_abort_calls = qxi_abort_calls + 1;
  return result;
}

// Async-signal-safe, as qx_abort_write.
int qx_end(void) {
  if (qxi_inject(QXI_OP_END)) return QX_ERR_INJECTED;
  int result = qxi_session_flag && qxi_end_calls == qxi_end_seen ? QX_OK : QX_ERR_NOT_BEGUN;
  qxi_end_calls = qxi_end_calls + 1;
  return result;
}

const char *qx_last_error(void) { return qxi_st().last_error.c_str(); }

const char *qx_strerror(int code) {
  switch (code) {
    case QX_OK:
      return "success";
    case QX_ERR_NO_DATABASE:
      return "no database: set HOME or QX_USER_DB, or the file cannot be made";
    case QX_ERR_BUSY:
      return "the database is busy: another process holds its write lock";
    case QX_ERR_IO:
      return "the database could not be read or written";
    case QX_ERR_NOT_BEGUN:
      return "qx_begin has not been called";
    case QX_ERR_NO_WRITE:
      return "no write transaction is open";
    case QX_ERR_NAMESPACE_EXISTS:
      return "the namespace exists already";
    case QX_ERR_BAD_ARGUMENT:
      return "bad argument";
    case QX_ERR_NO_MEMORY:
      return "out of memory";
    case QX_ERR_CORRUPT:
      return "the file is no type database or is damaged";
    case QX_ATTRIBUTE_EXISTS:
      return "the entry has the attribute already";
    case QX_ERR_INJECTED:
      return "failure injected by the test seam";
    case QX_ERR_WRONG_NAMESPACE:
      return "the handle belongs to another namespace";
    case QX_ERR_IN_WRITE:
      return "a write transaction is open already";
    case QX_ERR_NO_ATTRIBUTE:
      return "the entry has no such attribute";
    case QX_ERR_UNKNOWN_DATABASE:
      return "unknown database: only \"user\" can be written";
    case QX_ERR_VERSION:
      return "the database was written by a newer libqx";
    case QX_ERR_TOO_BIG:
      return "the value is longer than the database can store";
    case QX_ERR_REPLACED:
      return "the database file was replaced or removed while in use";
    case QX_ERR_FORKED:
      return "forked while the parent had a transaction open: this process cannot use the database";
    case QX_ERR_NO_LOCKS:
      return "the file system of the database grants no locks (ENOLCK): no writer could be kept from another";
    case QX_ERR_NO_SHARED_MEMORY:
      return "the file system of the database cannot map its -shm file shared (ENODEV), which WAL needs";
    default:
      return "unknown libqx result code";
  }
}

}  // extern "C"
