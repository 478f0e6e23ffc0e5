// SPDX-License-Identifier: MIT
// The index beside the database, kept up by writers and mapped by readers.
//
// The state word (offset 16 of PATH-index) is what makes a stale answer impossible:
// - A base is current when its state equals its own generation, or the generation of
//   the delta PATH-index-delta made for it. Any other value is stale.
// - Before its first commit into a current index, a writer, holding SQLite's write
//   lock, writes its own random token there (pwrite, then fdatasync before the
//   commit): so no commit of libqx is ever made while the index claims to be current,
//   and after a power loss an index never claims to be current for a newer database.
//   Every reader's next qx_begin sees the word in its shared mapping. Finding the word
//   not current already (another writer's token, a killed writer's), the writer writes
//   0: the changes since the index are then not all its own.
// - The mark outlives the session: while the process keeps its connection, the word
//   still holding its token (same inode) lets later commits skip the mark and its
//   sync, and the entries they change join the ones noted. The upkeep below is put
//   off from the session's end to the end of the first session a second after the
//   first that owed it, to the connection's close (another file, a fork) or to exit,
//   and done at once when it would make a new base anyway. Crash rule: the mark is
//   synced before the first commit it covers, so a writer killed at any point, or a
//   power loss, leaves the index stale and never current for a newer database;
//   readers (this process's too) use SQLite until the next writing session's upkeep.
// - The upkeep first empties the log into the file (a
//   checkpoint that waits for no reader), so that the last connection's close copies
//   nothing and leaves the stamps below as they are. Then it takes the write lock
//   again, so that no commit slips in between what it reads and what it renames in.
//   If the word still holds its
//   token, the changes since are exactly the entries it noted: it writes a delta of
//   them (and of the previous delta), synced, renames it in, and only then points the
//   word at it. Otherwise, or when the delta would grow past delta_limit, it
//   writes a new base from the database, unless another writer's upkeep made the
//   index current meanwhile. Batch commits are synced before the word can claim them.
// - Readers check the word, the files' identities and the database's inode (not its
//   device, which btrfs numbers anew at each mount) and the stamps (size, modification
//   and change times) of the file and its log that the index's last file was written
//   for, all by stat: a commit by another program,
//   or a file put back under a reused inode, changes them. Nothing here opens the
//   database or its log: closing such a descriptor would drop the POSIX locks of the
//   process's own connection. A session that began on a current index answers from
//   it to its end, as a snapshot (convention 7), and falls back to SQLite for good
//   when a record turns out damaged or a page of the files was lost (index_file.h).
// Not on file systems whose clients share no memory: another machine's pwrite does not
// reach this machine's mapping, so there readers never use the index and writers
// remove it.
#include "qx/index.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "qx/errors.h"
#include "qx/fs_kind.h"
#include "qx/index_file.h"
#include "qx/match.h"
#include "qx/path.h"
#include "qx/state.h"
#include "qx/store.h"

namespace {

struct index_state {
  pid_t owner = 0;
  std::string path;  // of the base the view maps
  qxi_ix_view view;
  bool reads = false;  // this session answers from the view
  uint64_t state = 0;  // the base's state word when the session began
  // The writer's side, for the session.
  uint64_t token = 0;
  bool wrote = false;        // a commit in this session
  bool may_write = false;    // a write transaction in this session
  bool marked = false;       // the base at the path holds token
  bool own_changes = false;  // ... and was current before: changed holds every change since
  uint64_t before_mark = 0;  // the state it held then
  dev_t marked_dev = 0;
  ino_t marked_ino = 0;
  std::vector<int64_t> of_write;  // noted by the open write transaction
  std::set<int64_t> changed;      // committed since the upkeep was last done
  // The upkeep is owed (put off from a session's end) since pending_since, CLOCK_MONOTONIC.
  bool pending = false;
  int64_t pending_since = 0;
  // Of the files marked: the base's entries and the delta's, to tell when the next
  // delta would have to be a new base.
  uint64_t base_entries = 0;
  uint64_t delta_entries = 0;
};

index_state &ix() {
  static index_state *s = new index_state;  // never destroyed: the exit hook uses it
  return *s;
}

uint64_t random_word() {
  uint64_t word = 0;
  if (getrandom(&word, sizeof word, GRND_NONBLOCK) != sizeof word) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    word = (uint64_t(t.tv_sec) * 1000000007ull) ^ uint64_t(t.tv_nsec) ^ (uint64_t(getpid()) << 40);
  }
  return word ? word : 1;
}

// A forked child starts with nothing of the parent's index state.
index_state &owned() {
  index_state &s = ix();
  if (s.owner != qxi_pid()) {
    qxi_ix_unmap(&s.view.base);
    qxi_ix_unmap(&s.view.delta);
    s.view.globs.clear();
    s.view.damaged = false;
    s.reads = s.wrote = s.may_write = s.marked = s.own_changes = s.pending = false;
    s.of_write.clear();
    s.changed.clear();
    s.owner = qxi_pid();
    s.token = 0;  // drawn at the first mark: a reader never pays for it
  }
  return s;
}

std::string delta_path(const std::string &index) { return index + "-delta"; }

// The database file an index path belongs to (the one a link at the path leads to).
std::string db_file_of(const std::string &index) { return index.substr(0, index.size() - 6); }

// Keeps view's file f mapped on the file at path: remapped when another stands there,
// unmapped when none does.
void follow(qxi_ix_view *v, qxi_ix_file *f, const std::string &path) {
  if (!f->data) {
    // Patterns compiled without this file may be the ones it replaces.
    if (qxi_ix_map(path, f)) v->globs.clear();
    return;
  }
  struct stat sb;
  if (stat(path.c_str(), &sb) != 0) {
    if (f->data) v->globs.clear();
    qxi_ix_unmap(f);
    return;
  }
  // The same file, also in size (one cut short in place would fault on its lost pages),
  // and still one that only this user may change.
  // A mapping that lost a page to a file cut short holds zeros there now.
  if (f->data && sb.st_dev == f->dev && sb.st_ino == f->ino && size_t(sb.st_size) == f->size &&
      qxi_ix_trusted(sb) && !qxi_ix_faulted(*f) && qxi_ix_still_valid(*f) && !qxi_ix_faulted(*f))
    return;
  v->globs.clear();
  qxi_ix_unmap(f);
  qxi_ix_map(path, f);
}

// The kind of a file system stays while it is mounted: asked once per device.
bool on_shared_nothing(const std::string &db_path, dev_t dev) {
  static dev_t known = 0;
  static bool shared_nothing = false;
  if (!known || known != dev) {
    shared_nothing = qxi_fs_of_path(db_path).shared_nothing;
    known = dev;
  }
  return shared_nothing;
}

// ---- SQL of the writer and the check ----

struct query {
  sqlite3_stmt *s = nullptr;
  explicit query(const char *sql, sqlite3 *db = qxi_st().db) {
    sqlite3_prepare_v3(db, sql, -1, 0, &s, nullptr);
  }
  ~query() { sqlite3_finalize(s); }
  query(const query &) = delete;
  query &operator=(const query &) = delete;
  bool ok() const { return s != nullptr; }
  std::string text(int column) const {
    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
  }
};

struct key_id {
  int64_t ns;
  uint16_t kind;
  std::string text;
  bool operator<(const key_id &o) const {
    return std::tie(ns, kind, text) < std::tie(o.ns, o.kind, o.text);
  }
  bool operator==(const key_id &o) const { return ns == o.ns && kind == o.kind && text == o.text; }
};
struct key_id_hash {
  size_t operator()(const key_id &k) const {
    return std::hash<std::string>()(k.text) ^ (size_t(k.ns) * 0x9e3779b97f4a7c15ull) ^
           (size_t(k.kind) << 48);
  }
};

// What an entry's key is filed under in the tables.
void keys_of(qxi_key_kind kind, int64_t ns, const std::string &key, std::set<key_id> *out, bool *glob) {
  if (kind == QXI_KEY_EXACT) {
    out->insert({ns, QXI_IX_EXACT, key});
    return;
  }
  if (kind != QXI_KEY_FILE) return;
  qxi_file_key k = qxi_classify_file_key(key);
  if (k.folded != key) out->insert({ns, QXI_IX_EXACT, key});
  out->insert({ns, QXI_IX_FOLDED, k.folded});
  if (k.has_ext) out->insert({ns, QXI_IX_EXT, k.ext});
  if (k.glob && glob) *glob = true;
}

bool read_namespaces(qxi_ix_content *c, std::map<int64_t, qxi_key_kind> *kinds,
                     sqlite3 *db = qxi_st().db) {
  query q("SELECT id, name FROM namespaces ORDER BY id", db);
  if (!q.ok()) return false;
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(q.s, 0);
    std::string name = q.text(1);
    const char *key_attribute = nullptr;
    (*kinds)[id] = qxi_kind_of(name, &key_attribute);
    c->namespaces.push_back({id, name});
  }
  return rc == SQLITE_DONE;
}

bool read_globs(qxi_ix_content *c, sqlite3 *db = qxi_st().db) {
  query q("SELECT ns, id, folded FROM entries WHERE glob = 1 AND key IS NOT NULL ORDER BY ns, id DESC",
          db);
  if (!q.ok()) return false;
  int rc;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW)
    c->globs.push_back({sqlite3_column_int64(q.s, 0), sqlite3_column_int64(q.s, 1), q.text(2)});
  return rc == SQLITE_DONE;
}

// The whole content of a base, from the database (inside a transaction).
bool read_everything(qxi_ix_content *c, sqlite3 *db = qxi_st().db) {
  std::map<int64_t, qxi_key_kind> kinds;
  if (!read_namespaces(c, &kinds, db) || !read_globs(c, db)) return false;
  query entries("SELECT id, ns, key FROM entries WHERE key IS NOT NULL ORDER BY id", db);
  query attributes("SELECT entry, name, type, value FROM attributes ORDER BY entry", db);
  if (!entries.ok() || !attributes.ok()) return false;
  // Each key's slot in c->keys: a whole file's keys, so hashed rather than sorted.
  std::unordered_map<key_id, size_t, key_id_hash> slot_of;
  {
    query count("SELECT count(*) FROM entries WHERE key IS NOT NULL", db);
    if (count.ok() && sqlite3_step(count.s) == SQLITE_ROW) {
      size_t keyed = static_cast<size_t>(std::max<int64_t>(0, sqlite3_column_int64(count.s, 0)));
      slot_of.reserve(keyed * 2);
      c->keys.reserve(keyed * 2);
      c->entries.reserve(keyed);
    }
  }
  int rc, arc = sqlite3_step(attributes.s);
  while ((rc = sqlite3_step(entries.s)) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(entries.s, 0), ns = sqlite3_column_int64(entries.s, 1);
    auto kind = kinds.find(ns);
    if (kind == kinds.end() || kind->second == QXI_KEY_NONE) continue;
    qxi_ix_content::entry_rec e;
    e.id = id;
    e.ns = ns;
    e.key = entries.text(2);
    while (arc == SQLITE_ROW && sqlite3_column_int64(attributes.s, 0) < id)
      arc = sqlite3_step(attributes.s);
    while (arc == SQLITE_ROW && sqlite3_column_int64(attributes.s, 0) == id) {
      e.attributes.push_back({attributes.text(1), attributes.text(2), attributes.text(3)});
      arc = sqlite3_step(attributes.s);
    }
    // Entries come in id order: a later one overwrites an earlier one, the newest wins.
    std::set<key_id> filed;
    keys_of(kind->second, ns, e.key, &filed, nullptr);
    for (const key_id &k : filed) {
      auto at = slot_of.emplace(k, c->keys.size());
      if (at.second) c->keys.push_back({k.ns, k.kind, k.text, 0, 0});
      qxi_ix_content::key_rec &ids = c->keys[at.first->second];
      if (k.kind != QXI_IX_FOLDED) {
        ids.first = id;
      } else {
        ids.second = id;
        if (k.text == e.key) ids.first = id;
      }
    }
    c->entries.push_back(std::move(e));
  }
  return rc == SQLITE_DONE && (arc == SQLITE_DONE || arc == SQLITE_ROW);
}

// The statements of a delta, prepared once for all its entries and keys.
struct delta_queries {
  query folded{
      "SELECT max(CASE WHEN key = ?2 THEN id END), max(id) FROM entries WHERE ns = ?1 AND folded = ?2"};
  query ext{"SELECT max(id), 0 FROM entries WHERE ns = ?1 AND ext = ?2"};
  query exact{"SELECT max(id), 0 FROM entries WHERE ns = ?1 AND key = ?2"};
  query entry{"SELECT ns, key FROM entries WHERE id = ?1"};
  query attributes{"SELECT name, type, value FROM attributes WHERE entry = ?1"};
  bool ok() const { return folded.ok() && ext.ok() && exact.ok() && entry.ok() && attributes.ok(); }
};

const query &fresh(const query &q) {
  sqlite3_reset(q.s);
  sqlite3_clear_bindings(q.s);
  return q;
}

// The answer of the database for one key slot, as the lookups of lookup.cpp ask it.
bool resolve(delta_queries &d, const key_id &k, int64_t *first, int64_t *second) {
  *first = *second = 0;
  const query &q = fresh(k.kind == QXI_IX_FOLDED ? d.folded : k.kind == QXI_IX_EXT ? d.ext : d.exact);
  sqlite3_bind_int64(q.s, 1, k.ns);
  sqlite3_bind_text(q.s, 2, k.text.data(), static_cast<int>(k.text.size()), SQLITE_STATIC);
  if (sqlite3_step(q.s) != SQLITE_ROW) return false;
  *first = sqlite3_column_int64(q.s, 0);
  *second = sqlite3_column_int64(q.s, 1);
  return true;
}

// Entry id as the database has it now: false when it cannot be read. A missing or
// unkeyed entry comes back removed.
bool read_entry(delta_queries &d, int64_t id, const std::map<int64_t, qxi_key_kind> &kinds,
                qxi_ix_content::entry_rec *e) {
  *e = qxi_ix_content::entry_rec();
  e->id = id;
  const query &q = fresh(d.entry);
  sqlite3_bind_int64(q.s, 1, id);
  int rc = sqlite3_step(q.s);
  if (rc == SQLITE_DONE) {
    e->removed = true;
    return true;
  }
  if (rc != SQLITE_ROW) return false;
  e->ns = sqlite3_column_int64(q.s, 0);
  auto kind = kinds.find(e->ns);
  if (sqlite3_column_type(q.s, 1) == SQLITE_NULL || kind == kinds.end() || kind->second == QXI_KEY_NONE) {
    e->removed = true;
    e->ns = 0;
    return true;
  }
  e->key = q.text(1);
  const query &a = fresh(d.attributes);
  sqlite3_bind_int64(a.s, 1, id);
  while ((rc = sqlite3_step(a.s)) == SQLITE_ROW)
    e->attributes.push_back({a.text(0), a.text(1), a.text(2)});
  return rc == SQLITE_DONE;
}

// ---- Files ----

// A file made anew under path's temporary name: fixed, since only the holder of the
// write lock writes it. -1 when it cannot be made.
int open_temp(const std::string &path) {
  std::string temp = path + ".tmp";
  // Made anew, never opened: a file or link someone else put at the name is not written.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    close(fd);
    unlink(temp.c_str());
    return -1;
  }
  return fd;
}

// Syncs and closes the temporary file fd of path and, when ok, renames it to path.
bool finish_temp(const std::string &path, int fd, bool ok) {
  std::string temp = path + ".tmp";
  ok = ok && fdatasync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Writes image whole under the temporary name, synced, and renames it to path.
bool write_file(const std::string &path, const std::string &image) {
  int fd = open_temp(path);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < image.size();) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return finish_temp(path, fd, ok);
}

bool write_state(const std::string &path, dev_t dev, ino_t ino, uint64_t state, bool sync) {
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat sb;
  bool ok = fstat(fd, &sb) == 0 && sb.st_dev == dev && sb.st_ino == ino &&
            pwrite(fd, &state, sizeof state, offsetof(qxi_ix_header, state)) == sizeof state &&
            (!sync || fdatasync(fd) == 0);
  ok = close(fd) == 0 && ok;
  return ok;
}

// The first bytes of the file at path, as a header and unchecked, and its stat, read
// with pread (a writer maps nothing); false when there are not as many.
bool read_raw_header(const std::string &path, qxi_ix_header *h, struct stat *sb) {
  *sb = {};
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = fstat(fd, sb) == 0 && pread(fd, h, sizeof *h, 0) == sizeof *h;
  close(fd);
  return ok;
}

// What stands at the index path: its header, if it is one this libqx reads.
bool read_header(const std::string &path, qxi_ix_header *h, dev_t *dev, ino_t *ino) {
  struct stat sb;
  bool ok = read_raw_header(path, h, &sb) && qxi_ix_trusted(sb) &&
            std::memcmp(h->magic, QXI_IX_MAGIC, sizeof h->magic) == 0 && h->version == QXI_IX_VERSION &&
            h->byte_order == QXI_IX_BYTE_ORDER && h->size == uint64_t(sb.st_size);
  *dev = sb.st_dev;
  *ino = sb.st_ino;
  return ok;
}

// The entries the file of header h holds.
uint64_t entries_in(const qxi_ix_header &h) { return h.sections[QXI_IX_DIRECTORY].count; }

// Whether the base of header h (at index path) was current for db: its state is its
// own generation or that of the delta there made for it, and that file was written
// for the database as it stands.
bool was_current(const std::string &index, const qxi_ix_header &h, const qxi_ix_db_state &db) {
  if (h.base != 0) return false;
  if (h.state == h.generation) return qxi_ix_written_for(h, db);
  qxi_ix_header d;
  dev_t dev;
  ino_t ino;
  return read_header(delta_path(index), &d, &dev, &ino) && d.generation == h.state &&
         d.base == h.generation && qxi_ix_written_for(d, db);
}

void stamp(qxi_ix_content *c, const qxi_ix_db_state &db) {
  c->db_dev = db.dev;
  c->db_ino = db.ino;
  c->db_file = db.file;
  c->db_log = db.log;
}

// ---- A new base, streamed from the database ----
//
// Never the whole content in memory: the entries and their attributes come from SQLite
// in id order, and the key slots, each the answer of a GROUP BY over the entries' key
// columns (the ones the delta's queries ask), sorted by their hash in SQLite's sorter,
// which spills to temporary files past its cache. Counted first, so that every section
// has its place in the file before its first record.

// The namespaces of kind as an SQL list of ids, "(NULL)" when none.
std::string ns_list(const std::map<int64_t, qxi_key_kind> &kinds, std::initializer_list<qxi_key_kind> of) {
  std::string list;
  for (const auto &k : kinds)
    if (std::find(of.begin(), of.end(), k.second) != of.end())
      list += (list.empty() ? "" : ",") + std::to_string(k.first);
  return "(" + (list.empty() ? std::string("NULL") : list) + ")";
}

// The SQL functions of the key queries: the folded text and the EXT of a "Files" key
// as qxi_classify_file_key makes them (the check reads the keys so, whatever the
// columns of another program's rows say), and the hash of a slot, for ORDER BY.
void sql_folded(sqlite3_context *context, int, sqlite3_value **argv) {
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  if (!text) return sqlite3_result_null(context);
  std::string folded = qxi_fold(text, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void sql_ext(sqlite3_context *context, int, sqlite3_value **argv) {
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  if (!text) return sqlite3_result_null(context);
  qxi_file_key k =
      qxi_classify_file_key(std::string(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  if (!k.has_ext) return sqlite3_result_null(context);
  sqlite3_result_text(context, k.ext.data(), static_cast<int>(k.ext.size()), SQLITE_TRANSIENT);
}

void sql_key_hash(sqlite3_context *context, int, sqlite3_value **argv) {
  const auto *namespaces =
      static_cast<const std::vector<qxi_ix_content::ns_rec> *>(sqlite3_user_data(context));
  int64_t id = sqlite3_value_int64(argv[1]);
  size_t ns = 0;
  while (ns < namespaces->size() && (*namespaces)[ns].id != id) ++ns;
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[2]));
  if (ns == namespaces->size() || !text) return sqlite3_result_int64(context, 0);
  size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
  sqlite3_result_int64(context, qxi_ix_hash(static_cast<uint16_t>(sqlite3_value_int64(argv[0])),
                                            static_cast<uint16_t>(ns), text, n));
}

// The functions on the writer's connection for one base.
struct sql_functions {
  sqlite3 *db;
  bool ok;
  explicit sql_functions(sqlite3 *connection, const std::vector<qxi_ix_content::ns_rec> *namespaces)
      : db(connection) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    ok = sqlite3_create_function(db, "qxi_folded", 1, flags, nullptr, sql_folded, nullptr, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_function(db, "qxi_ext", 1, flags, nullptr, sql_ext, nullptr, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_function(db, "qxi_key_hash", 3, flags,
                                 const_cast<void *>(static_cast<const void *>(namespaces)), sql_key_hash,
                                 nullptr, nullptr) == SQLITE_OK;
  }
  ~sql_functions() {
    sqlite3_create_function(db, "qxi_folded", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    sqlite3_create_function(db, "qxi_ext", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    sqlite3_create_function(db, "qxi_key_hash", 3, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  }
  sql_functions(const sql_functions &) = delete;
  sql_functions &operator=(const sql_functions &) = delete;
};

bool count_of(const std::string &sql, uint64_t *n) {
  query q(sql.c_str());
  if (!q.ok() || sqlite3_step(q.s) != SQLITE_ROW) return false;
  *n = static_cast<uint64_t>(std::max<int64_t>(0, sqlite3_column_int64(q.s, 0)));
  return true;
}

bool stream_base(int fd, const qxi_ix_db_state &db) {
  qxi_ix_content c;
  std::map<int64_t, qxi_key_kind> kinds;
  if (!read_namespaces(&c, &kinds)) return false;
  std::string keyed = ns_list(kinds, {QXI_KEY_EXACT, QXI_KEY_FILE}),
              files = ns_list(kinds, {QXI_KEY_FILE}), exact = ns_list(kinds, {QXI_KEY_EXACT});
  std::string entries_sql = "FROM entries WHERE key IS NOT NULL AND ns IN " + keyed;
  sql_functions functions(qxi_st().db, &c.namespaces);
  if (!functions.ok) return false;
  std::string f =
      "(SELECT id, ns, key, qxi_folded(key) AS folded, qxi_ext(key) AS ext FROM entries "
      "WHERE key IS NOT NULL AND ns IN " +
      files + ")";
  std::string keys_sql =
      "SELECT 1 AS kind, ns, key AS text, max(id) AS first, 0 AS second FROM entries "
      "WHERE key IS NOT NULL AND ns IN " +
      exact + " GROUP BY ns, key UNION ALL SELECT 1, ns, key, max(id), 0 FROM " + f +
      " WHERE key != folded GROUP BY ns, key UNION ALL "
      "SELECT 2, ns, folded, max(CASE WHEN key = folded THEN id END), max(id) FROM " +
      f + " GROUP BY ns, folded UNION ALL SELECT 3, ns, ext, max(id), 0 FROM " + f +
      " WHERE ext IS NOT NULL GROUP BY ns, ext";
  static_assert(QXI_IX_EXACT == 1 && QXI_IX_FOLDED == 2 && QXI_IX_EXT == 3, "the kinds of keys_sql");
  qxi_ix_base_writer::counts n;
  if (!count_of("SELECT count(*) " + entries_sql, &n.entries) ||
      !count_of("SELECT count(*) FROM attributes WHERE entry IN (SELECT id " + entries_sql + ")",
                &n.attributes) ||
      !count_of("SELECT count(*) FROM entries WHERE glob = 1 AND key IS NOT NULL", &n.globs) ||
      !count_of("SELECT count(*) FROM (" + keys_sql + ")", &n.keys))
    return false;
  qxi_ix_base_writer w(fd, c.namespaces, n);

  query entries(("SELECT id, ns, key " + entries_sql + " ORDER BY id").c_str());
  query attributes("SELECT entry, name, type, value FROM attributes ORDER BY entry");
  if (!entries.ok() || !attributes.ok()) return false;
  int rc, arc = sqlite3_step(attributes.s);
  qxi_ix_content::entry_rec e;
  while ((rc = sqlite3_step(entries.s)) == SQLITE_ROW) {
    e.id = sqlite3_column_int64(entries.s, 0);
    e.ns = sqlite3_column_int64(entries.s, 1);
    e.key = entries.text(2);
    e.attributes.clear();
    while (arc == SQLITE_ROW && sqlite3_column_int64(attributes.s, 0) < e.id)
      arc = sqlite3_step(attributes.s);
    while (arc == SQLITE_ROW && sqlite3_column_int64(attributes.s, 0) == e.id) {
      e.attributes.push_back({attributes.text(1), attributes.text(2), attributes.text(3)});
      arc = sqlite3_step(attributes.s);
    }
    if (!w.add_entry(e)) return false;
  }
  if (rc != SQLITE_DONE || (arc != SQLITE_DONE && arc != SQLITE_ROW)) return false;

  {
    query globs(
        "SELECT ns, id, folded FROM entries WHERE glob = 1 AND key IS NOT NULL ORDER BY ns, id DESC");
    if (!globs.ok()) return false;
    while ((rc = sqlite3_step(globs.s)) == SQLITE_ROW)
      if (!w.add_glob({sqlite3_column_int64(globs.s, 0), sqlite3_column_int64(globs.s, 1), globs.text(2)}))
        return false;
    if (rc != SQLITE_DONE) return false;
  }

  bool ok;
  {
    query keys(("SELECT qxi_key_hash(kind, ns, text) AS h, * FROM (" + keys_sql + ") ORDER BY h").c_str());
    ok = keys.ok();
    qxi_ix_content::key_rec k;
    while (ok && (rc = sqlite3_step(keys.s)) == SQLITE_ROW) {
      k.kind = static_cast<uint16_t>(sqlite3_column_int(keys.s, 1));
      k.ns = sqlite3_column_int64(keys.s, 2);
      k.text = keys.text(3);
      k.first = sqlite3_column_int64(keys.s, 4);
      k.second = sqlite3_column_int64(keys.s, 5);
      ok = w.add_key(k);
    }
    ok = ok && rc == SQLITE_DONE;
  }
  c.generation = c.state = random_word();
  stamp(&c, db);
  return ok && w.finish(c);
}

// A new base from the database.
bool write_base(const std::string &index, const qxi_ix_db_state &db) {
  int fd = open_temp(index);
  if (fd < 0 || !finish_temp(index, fd, stream_base(fd, db))) return false;
  unlink(delta_path(index).c_str());  // of the old base: its generation no longer matches
  return true;
}

// How many entries a delta may hold over a base of base_entries. Each session rewrites
// the delta (about 2 us per entry), and a new base costs about 5 us per entry of the
// database: for sessions of about 20 entries, the sum per session is least at about
// 10 sqrt(base_entries) (3,000 at 10^5 entries: a new base every 150 runs).
uint64_t delta_limit(uint64_t base_entries) {
  return std::max<uint64_t>(256, static_cast<uint64_t>(10 * std::sqrt(static_cast<double>(base_entries))));
}

// A delta of the previous one and the changes of this session, over the base that the
// writer marked; false when it would pass delta_limit (a new base is due).
bool write_delta(const std::string &index, const index_state &s, const qxi_ix_db_state &db) {
  // What the old files say is read through their mappings: a page lost meanwhile
  // would read as zeros, so then a new base is made instead.
  uint64_t faults = qxi_ix_fault_count();
  qxi_ix_scoped_view old;
  if (!qxi_ix_map(index, &old.base)) return false;
  const qxi_ix_header *b = old.base.header();
  if (old.base.dev != s.marked_dev || old.base.ino != s.marked_ino) return false;
  qxi_ix_content previous;
  bool had_delta = s.before_mark != b->generation;
  if (had_delta) {
    if (!qxi_ix_map(delta_path(index), &old.delta) || old.delta.header()->generation != s.before_mark ||
        old.delta.header()->base != b->generation || !qxi_ix_read_all(old.delta, &previous))
      return false;
  }
  uint64_t base_entries = entries_in(*b);
  qxi_ix_content c;
  std::map<int64_t, qxi_key_kind> kinds;
  if (!read_namespaces(&c, &kinds)) return false;
  // Only this session committed since the previous delta (the mark was its alone):
  // what that delta holds stands, but where the session's changes reach.
  std::map<int64_t, qxi_ix_content::entry_rec> entries;
  for (auto &e : previous.entries) entries[e.id] = std::move(e);
  std::set<key_id> affected;
  bool globs = false;
  delta_queries d;
  if (!d.ok()) return false;
  for (int64_t id : s.changed) {
    if (!id) continue;  // a namespace: the delta holds them all anyway
    // Where the tables had it before: those keys may answer otherwise now.
    qxi_ix_entry_view was;
    int found = qxi_ix_entry_of(&old, id, &was);
    if (found < 0) return false;
    auto kind = kinds.find(was.ns);
    if (found && !was.removed && kind != kinds.end())
      keys_of(kind->second, was.ns, was.key, &affected, &globs);
    qxi_ix_content::entry_rec now;
    if (!read_entry(d, id, kinds, &now)) return false;
    if (!now.removed) keys_of(kinds[now.ns], now.ns, now.key, &affected, &globs);
    entries[id] = std::move(now);
  }
  if (entries.size() > delta_limit(base_entries)) return false;
  std::map<key_id, std::pair<int64_t, int64_t>> keys;
  for (const auto &k : previous.keys) keys[{k.ns, k.kind, k.text}] = {k.first, k.second};
  for (const key_id &k : affected) {
    int64_t first, second;
    if (!resolve(d, k, &first, &second)) return false;
    keys[k] = {first, second};
  }
  for (const auto &k : keys)
    c.keys.push_back({k.first.ns, k.first.kind, k.first.text, k.second.first, k.second.second});
  for (auto &e : entries) c.entries.push_back(std::move(e.second));
  // Without a previous delta the base's patterns stand unless this session changed one.
  c.has_globs = globs || (had_delta && previous.has_globs);
  if (globs && !read_globs(&c)) return false;
  if (!globs) c.globs = std::move(previous.globs);
  c.generation = random_word();
  c.base = b->generation;
  stamp(&c, db);
  std::string image;
  if (qxi_ix_fault_count() != faults || !qxi_ix_image(c, &image) || !write_file(delta_path(index), image))
    return false;
  // Only now may the base claim the new state; unsynced, since losing it only makes
  // the index stale.
  return write_state(index, s.marked_dev, s.marked_ino, c.generation, false);
}

void reset_writer(index_state &s) {
  s.wrote = s.may_write = s.marked = s.own_changes = s.pending = false;
  s.changed.clear();
  s.of_write.clear();
  s.token = 0;
}

}  // namespace

namespace {

// The index path of db_path, and in *db the database file's state (false: none).
bool index_path_of(const std::string &db_path, std::string *index, qxi_ix_db_state *db) {
  // Beside the file SQLite opens: two names of a database through a link share one.
  struct stat sb;
  if (lstat(db_path.c_str(), &sb) != 0) return false;
  *index = S_ISLNK(sb.st_mode) ? qxi_index_path(db_path) : db_path + "-index";
  return qxi_ix_db_state_of(db_file_of(*index), db);
}

}  // namespace

bool qxi_index_enabled = true;

bool qxi_index_begin(const std::string &db_path) {
  index_state &s = owned();
  s.reads = false;
  // The process's own mark stands, its upkeep put off: the index shows none of its
  // commits since, so its sessions read SQLite without a look at the files.
  if (s.pending && qxi_st().db && qxi_st().path == db_path) return false;
  qxi_ix_db_state db;
  std::string index;
  if (!qxi_index_enabled || !index_path_of(db_path, &index, &db) || on_shared_nothing(db_path, db.dev))
    return false;
  if (index != s.path) {
    qxi_ix_unmap(&s.view.base);
    qxi_ix_unmap(&s.view.delta);
    s.view.globs.clear();
    s.path = index;
  }
  s.view.damaged = false;
  follow(&s.view, &s.view.base, index);
  if (!s.view.base.data) return false;
  if (qxi_ix_state(s.view.base) != s.view.base.header()->generation) {
    follow(&s.view, &s.view.delta, delta_path(index));
  } else if (s.view.delta.data) {
    s.view.globs.clear();
    qxi_ix_unmap(&s.view.delta);
  }
  s.state = qxi_ix_state(s.view.base);
  s.reads = qxi_ix_current(s.view, db);
  return s.reads;
}

namespace {

// The session answers from the view until a record turns out damaged or a writer
// marks the index (then, as a read of the file would, it moves on to SQLite's state).
bool reading() {
  index_state &s = owned();
  if (!s.reads || qxi_st().in_write) return false;
  if (s.view.damaged || qxi_ix_state(s.view.base) != s.state) s.reads = false;
  return s.reads;
}

// The answer of one read from the view, unless a record was damaged or a page of the
// files was lost under it meanwhile (then -1, and the session goes on in SQLite).
template <typename Read>
int64_t from_view(Read read) {
  if (!reading()) return -1;
  uint64_t faults = qxi_ix_fault_count();
  int64_t answer = read(&ix().view);
  if (qxi_ix_fault_count() != faults) ix().view.damaged = true;
  if (answer < 0 || ix().view.damaged) {
    ix().reads = false;
    return -1;
  }
  return answer;
}

}  // namespace

int64_t qxi_index_namespace(const char *name) {
  return from_view([name](qxi_ix_view *v) { return qxi_ix_namespace_id(v, name); });
}

int64_t qxi_index_lookup(const qx_namespace_rec *ns, const char *text) {
  return from_view([ns, text](qxi_ix_view *v) { return qxi_ix_match(v, ns->id, ns->kind, text); });
}

int qxi_index_value(int64_t entry, const std::string &name, const char **value) {
  return static_cast<int>(from_view(
      [entry, &name, value](qxi_ix_view *v) { return int64_t(qxi_ix_value(v, entry, name, value)); }));
}

void qxi_index_note(int64_t entry) { owned().of_write.push_back(entry); }

void qxi_index_start_write() { owned().may_write = true; }

int qxi_index_before_commit() {
  index_state &s = owned();
  qxi_state &st = qxi_st();
  if (s.of_write.empty()) return QX_OK;  // the commit changes nothing
  s.reads = false;                       // from now on the index does not show what this session sees
  s.wrote = true;
  std::string index = qxi_index_path(st.path);
  if (st.shared_nothing_fs) {
    unlink(index.c_str());
    unlink(delta_path(index).c_str());
    return QX_OK;
  }
  qxi_ix_header h;
  dev_t dev;
  ino_t ino;
  if (!read_header(index, &h, &dev, &ino)) {
    // None, or none that can be read now: a file there that may yet be taken for
    // current goes, or nothing is committed. One that no reader trusts (another
    // user's) may stay. The session's end writes a new base.
    struct stat sb;
    if (lstat(index.c_str(), &sb) == 0 && unlink(index.c_str()) != 0 && errno != ENOENT &&
        qxi_ix_trusted(sb)) {
      qxi_set_error(index, "the index cannot be read, marked stale or removed");
      return QX_ERR_IO;
    }
    s.marked = false;
    return QX_OK;
  }
  if (s.marked && dev == s.marked_dev && ino == s.marked_ino && h.state == s.token) return QX_OK;
  if (!s.token) s.token = random_word();
  qxi_ix_db_state db;
  bool current = qxi_ix_db_state_of(db_file_of(index), &db) && was_current(index, h, db);
  // Changes before this mark went into a file that is gone: the one here was made
  // from the database after them.
  if (current) s.changed.clear();
  uint64_t mark = current ? s.token : 0;
  if (!write_state(index, dev, ino, mark, true) && unlink(index.c_str()) != 0 && errno != ENOENT) {
    qxi_set_error(index, "the index cannot be marked stale or removed");
    return QX_ERR_IO;
  }
  s.marked = true;
  s.own_changes = current;
  s.before_mark = h.state;
  s.marked_dev = dev;
  s.marked_ino = ino;
  s.base_entries = entries_in(h);
  s.delta_entries = 0;
  qxi_ix_header d;
  if (current && h.state != h.generation && read_header(delta_path(index), &d, &dev, &ino))
    s.delta_entries = entries_in(d);
  return QX_OK;
}

void qxi_index_end_write(bool committed) {
  index_state &s = owned();
  if (committed) s.changed.insert(s.of_write.begin(), s.of_write.end());
  s.of_write.clear();
}

namespace {

// How long the upkeep may be put off after the first session that owed it: readers of
// other processes ask SQLite meanwhile, so it is short; long enough that a process
// writing record after record pays for it once in many sessions.
constexpr int64_t upkeep_delay_ns = 1000000000;

int64_t now_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the upkeep owed is due at the end of this session rather than later.
bool upkeep_due(const index_state &s, bool at_exit) {
  if (at_exit || !s.wrote) return true;  // nothing committed: only a missing index to make
  // A new base is due anyway: none could be marked, the mark is not only this
  // process's, or the delta would pass its limit. Putting it off saves nothing.
  if (!s.marked || !s.own_changes || s.changed.size() + s.delta_entries > delta_limit(s.base_entries))
    return true;
  return s.pending && now_ns() - s.pending_since >= upkeep_delay_ns;
}

// The upkeep owed, kept for a later session's end.
void put_off(index_state &s) {
  if (!s.pending) s.pending_since = now_ns();
  s.pending = true;
  s.may_write = false;
}

// The log emptied into the file, then, under the write lock, the index brought up to
// the database: a delta of the entries changed when the mark is this process's alone,
// else a new base, unless another writer's upkeep made it current meanwhile.
// last_chance: the connection goes or the process exits, so it waits for the lock.
void upkeep(index_state &s, bool last_chance) {
  qxi_state &st = qxi_st();
  std::string index = qxi_index_path(st.path);
  if (!s.wrote) {
    // Nothing committed: a current index stays as it is. The checkpoint below could
    // copy a log that a reader kept from being emptied into the file, and so make
    // the index stale for nothing.
    qxi_ix_db_state db;
    qxi_ix_header h;
    dev_t dev;
    ino_t ino;
    if (qxi_ix_db_state_of(db_file_of(index), &db) && read_header(index, &h, &dev, &ino) && h.state != 0 &&
        was_current(index, h, db)) {
      reset_writer(s);
      return;
    }
  }
  // The log emptied first, where no reader is in the way (none is waited for): the
  // last connection's close then has nothing to copy into the file, which would
  // change the stamps the index is written for.
  sqlite3_busy_timeout(st.db, 0);
  sqlite3_wal_checkpoint_v2(st.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Another writer at work: a session's end does not wait for it, but tries again at
  // the next; the last chance waits as a write would.
  if (last_chance) sqlite3_busy_timeout(st.db, QXI_BUSY_TIMEOUT_MS);
  int rc = sqlite3_exec(st.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(st.db, QXI_BUSY_TIMEOUT_MS);
  if (rc != SQLITE_OK) {
    if (!last_chance && (rc & 0xff) == SQLITE_BUSY && s.wrote) return put_off(s);
    reset_writer(s);
    return;
  }
  qxi_ix_db_state db;
  if (!qxi_file_moved() && qxi_ix_db_state_of(db_file_of(index), &db)) {
    qxi_ix_header h;
    dev_t dev;
    ino_t ino;
    bool have = read_header(index, &h, &dev, &ino);
    bool mine = have && s.marked && s.own_changes && dev == s.marked_dev && ino == s.marked_ino &&
                h.state == s.token && h.db_ino == uint64_t(db.ino);
    bool current = have && !mine && h.state != 0 && was_current(index, h, db);
    if (!current && !(mine && write_delta(index, s, db))) write_base(index, db);
  }
  sqlite3_exec(st.db, "ROLLBACK", nullptr, nullptr, nullptr);
  reset_writer(s);
}

// Whether the connection can bring the index up now.
bool can_keep_up(const qxi_state &st) {
  return st.db && !st.read_only && !st.shared_nothing_fs && !st.in_write && st.schema_ready;
}

}  // namespace

void qxi_index_end_session(bool at_exit) {
  index_state &s = owned();
  qxi_state &st = qxi_st();
  // A session that only could have written makes the index when none is current.
  if (!s.wrote && !s.may_write && !s.pending) return;
  if (!can_keep_up(st)) {
    reset_writer(s);
    return;
  }
  // Batch commits not yet synced: an index that claimed them could outlive them in a
  // power loss. The upkeep waits for the session that ends with them synced (the
  // index stays marked meanwhile, so readers ask SQLite).
  // At exit the connection's closing would sync them next: that is done first.
  if (at_exit) qxi_sync_log();
  if (!st.unsynced && upkeep_due(s, at_exit)) return upkeep(s, at_exit);
  // Put off, the mark kept: the next session's commits sync nothing before they are
  // made, and their entries join the ones noted.
  put_off(s);
}

void qxi_index_upkeep_now() {
  index_state &s = owned();
  if (!s.pending) return;
  qxi_state &st = qxi_st();
  if (!can_keep_up(st) || st.unsynced) {
    // The connection goes without it: the index stays marked, and readers ask SQLite
    // until the next writer's session makes it current.
    reset_writer(s);
    return;
  }
  upkeep(s, true);
}

int qxi_index_check(sqlite3 *connection, const std::string &path, std::vector<std::string> *problems,
                    std::vector<std::string> *notes) {
  std::string index = qxi_index_path(path);
  struct stat sb;
  qxi_ix_db_state db;
  if (lstat(index.c_str(), &sb) != 0 || !qxi_ix_db_state_of(db_file_of(index), &db)) return SQLITE_OK;
  auto problem = [&](const std::string &what) {
    problems->push_back(index + ": " + what + "; remove it and the next write makes it anew");
    return SQLITE_OK;
  };
  qxi_ix_scoped_view v;
  if (!qxi_ix_trusted(sb))
    return problem("not a regular file of the user's own that only they may write: not used");
  if (!qxi_ix_map(index, &v.base)) {
    // One of another format (an older libqx's) is no fault: it is made anew as any.
    qxi_ix_header h;
    struct stat raw;
    bool other = read_raw_header(index, &h, &raw) &&
                 std::memcmp(h.magic, QXI_IX_MAGIC, sizeof h.magic) == 0 && h.version != QXI_IX_VERSION;
    if (!other) return problem("damaged: not an index this libqx reads");
    notes->push_back(index + ": of format " + std::to_string(h.version) + ", not " +
                     std::to_string(QXI_IX_VERSION) +
                     ": readers ask the database until the next write makes it anew");
    return SQLITE_OK;
  }
  if (qxi_ix_state(v.base) != v.base.header()->generation) qxi_ix_map(delta_path(index), &v.delta);
  // The database first: an index still current after it was read shows that state,
  // since every commit of libqx marks the index stale before it is made.
  qxi_ix_content base, delta, expected;
  int rc = sqlite3_exec(connection, "SAVEPOINT qxi_index_check", nullptr, nullptr, nullptr);
  bool read = rc == SQLITE_OK && read_everything(&expected, connection);
  sqlite3_exec(connection, "RELEASE qxi_index_check", nullptr, nullptr, nullptr);
  if (!read)
    return rc != SQLITE_OK                            ? rc
           : sqlite3_errcode(connection) != SQLITE_OK ? sqlite3_errcode(connection)
                                                      : SQLITE_IOERR;
  // Marked by a writer that did not live to bring it up, or made for a file since
  // replaced: readers do not use it, and the next write makes it anew.
  if (!qxi_ix_current(v, db)) {
    notes->push_back(index + ": stale: readers ask the database until the next write makes it current");
    return SQLITE_OK;
  }
  // The tables as a reader sees them, against the database's.
  uint64_t faults = qxi_ix_fault_count();
  if (!qxi_ix_read_all(v.base, &base) || (v.delta.data && !qxi_ix_read_all(v.delta, &delta)))
    return problem("damaged: a record points outside the file");
  if (qxi_ix_fault_count() != faults) return problem("cut short while it was read");
  std::map<key_id, std::pair<int64_t, int64_t>> keys, want;
  for (const auto &k : base.keys) keys[{k.ns, k.kind, k.text}] = {k.first, k.second};
  for (const auto &k : delta.keys) keys[{k.ns, k.kind, k.text}] = {k.first, k.second};
  for (auto it = keys.begin(); it != keys.end();)
    it = it->second.first == 0 && it->second.second == 0 ? keys.erase(it) : std::next(it);
  for (const auto &k : expected.keys) want[{k.ns, k.kind, k.text}] = {k.first, k.second};
  std::map<int64_t, const qxi_ix_content::entry_rec *> entries, want_entries;
  for (const auto &e : base.entries) entries[e.id] = &e;
  for (const auto &e : delta.entries) entries[e.id] = &e;
  for (auto it = entries.begin(); it != entries.end();)
    it = it->second->removed ? entries.erase(it) : std::next(it);
  for (const auto &e : expected.entries) want_entries[e.id] = &e;
  auto sorted = [](std::vector<std::array<std::string, 3>> a) {
    std::sort(a.begin(), a.end());
    return a;
  };
  auto ns_name = [&expected](int64_t id) {
    for (const auto &n : expected.namespaces)
      if (n.id == id) return n.name;
    return std::to_string(id);
  };
  auto ids = [](std::pair<int64_t, int64_t> p) {
    return p.first || p.second ? std::to_string(p.first) + (p.second ? "/" + std::to_string(p.second) : "")
                               : std::string("none");
  };
  static const char *const kind_names[] = {"", "key", "folded key", "*.EXT of"};
  // The first difference, in the order of the keys, then the entries, then the patterns.
  std::string differs;
  for (auto i = keys.begin(), w = want.begin(); differs.empty() && (i != keys.end() || w != want.end());) {
    bool take_i = w == want.end() || (i != keys.end() && i->first < w->first);
    bool take_w = i == keys.end() || (w != want.end() && w->first < i->first);
    const key_id &k = take_i ? i->first : w->first;
    std::pair<int64_t, int64_t> has = take_w ? std::make_pair(int64_t(0), int64_t(0)) : i->second;
    std::pair<int64_t, int64_t> wanted = take_i ? std::make_pair(int64_t(0), int64_t(0)) : w->second;
    if (has != wanted)
      differs = ns_name(k.ns) + " " + kind_names[k.kind < 4 ? k.kind : 0] + " \"" + k.text +
                "\": the index gives entry " + ids(has) + ", the database " + ids(wanted);
    if (!take_w) ++i;
    if (!take_i) ++w;
  }
  for (auto i = entries.begin(), w = want_entries.begin();
       differs.empty() && (i != entries.end() || w != want_entries.end());) {
    int64_t id = i == entries.end()        ? w->first
                 : w == want_entries.end() ? i->first
                                           : std::min(i->first, w->first);
    bool in_index = i != entries.end() && i->first == id,
         in_db = w != want_entries.end() && w->first == id;
    if (!in_index || !in_db) {
      differs = "entry " + std::to_string(id) + (in_index ? " is gone from the database" : " is missing");
    } else if (w->second->ns != i->second->ns || w->second->key != i->second->key ||
               sorted(w->second->attributes) != sorted(i->second->attributes)) {
      differs = "entry " + std::to_string(id) + " (\"" + w->second->key + "\"): its " +
                (w->second->key != i->second->key ? "key" : "attributes") + " differ";
    }
    if (in_index) ++i;
    if (in_db) ++w;
  }
  const auto &globs = delta.has_globs && v.delta.data ? delta.globs : base.globs;
  for (size_t i = 0; differs.empty() && i < std::max(globs.size(), expected.globs.size()); ++i) {
    const qxi_ix_content::glob_rec *g = i < globs.size() ? &globs[i] : nullptr;
    const qxi_ix_content::glob_rec *e = i < expected.globs.size() ? &expected.globs[i] : nullptr;
    if (g && e && g->ns == e->ns && g->id == e->id && g->pattern == e->pattern) continue;
    const qxi_ix_content::glob_rec *named = e ? e : g;
    differs = ns_name(named->ns) + " pattern \"" + named->pattern + "\" (entry " +
              std::to_string(named->id) + ") is " +
              (e ? "missing from the index" : "gone from the database");
  }
  if (!differs.empty())
    return problem("does not match the database (changed by a program other than libqx?): " + differs);
  return SQLITE_OK;
}
