// SPDX-License-Identifier: MIT
// Laying out and reading the index files of index_format.h.
#include "qx/index_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "schema/key_kind.h"
#include "schema/lookup.h"

namespace {

// Reads a record of one section; bad once a read would step outside it.
struct cursor {
  const unsigned char *p = nullptr, *end = nullptr;
  bool bad = true;
  uint64_t varint() {
    if (p != end && *p < 0x80 && !bad) return *p++;  // most are one byte
    uint64_t v = 0;
    for (int shift = 0; !bad; shift += 7) {
      if (p == end || shift > 63) break;
      unsigned char b = *p++;
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    bad = true;
    return 0;
  }
  // n bytes followed by a NUL.
  const char *text(uint64_t n) {
    if (bad || n >= uint64_t(end - p) || p[n] != 0) {
      bad = true;
      return nullptr;
    }
    const char *t = reinterpret_cast<const char *>(p);
    p += n + 1;
    return t;
  }
};

// ---- Writing ----

qxi_ix_header header_of(const qxi_ix_content &content) {
  qxi_ix_header h{};
  std::memcpy(h.magic, QXI_IX_MAGIC, sizeof h.magic);
  h.version = QXI_IX_VERSION;
  h.byte_order = QXI_IX_BYTE_ORDER;
  h.state = content.state;
  h.generation = content.generation;
  h.base = content.base;
  h.db_dev = content.db_dev;
  h.db_ino = content.db_ino;
  h.db_file = content.db_file;
  h.db_log = content.db_log;
  h.flags = content.has_globs ? uint32_t(QXI_IX_HAS_GLOBS) : 0u;
  return h;
}

uint64_t aligned(uint64_t at) { return (at + 7) & ~uint64_t(7); }

void put_varint(std::string *out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void pad4(std::string *out) {
  while (out->size() % 4) out->push_back('\0');
}

bool pwrite_all(int fd, const char *data, size_t n, uint64_t at) {
  for (size_t done = 0; done < n;) {
    ssize_t w = pwrite(fd, data + done, n - done, static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool pread_all(int fd, void *data, size_t n, uint64_t at) {
  for (size_t done = 0; done < n;) {
    ssize_t r = pread(fd, static_cast<char *>(data) + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

inline bool folds_to(const char *key, const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (qxi_ascii_lower(key[i]) != text[i]) return false;
  return true;
}

// Whether an entry's key is filed as text under kind (the rules of keys_of). A reader
// need not ask whether an EXT's key is a plain pattern (strict): the writer leads an
// EXT slot only to such an entry.
inline __attribute__((always_inline)) bool files_as(uint16_t kind, const char *key, uint64_t length,
                                                    const char *text, size_t n, bool strict = true) {
  switch (kind) {
    case QXI_IX_EXACT:
      return length == n && std::memcmp(key, text, n) == 0;
    case QXI_IX_FOLDED:
      return length == n && folds_to(key, text, n);
    case QXI_IX_EXT:
      return length == n + 2 && key[0] == '*' && key[1] == '.' && folds_to(key + 2, text, n) &&
             (!strict || schema::kind_of_file_key(std::string_view(key, length)) == schema::key_kind::ext);
    default:
      return false;
  }
}

// What a section writer holds before it writes.
constexpr size_t STREAM_BUFFER = size_t(1) << 18;
// Texts that repeat across entries (names, types, type names as values) are kept once;
// past this many distinct ones, or longer ones, they lie in their records.
constexpr size_t INTERNED = 4096;
constexpr size_t INTERNED_LENGTH = 255;
// The keys of one stretch of slots: each stretch costs a pass over the entries.
constexpr size_t STRETCH_KEYS = size_t(1) << 18;
// Records lie at offsets of 4-byte units below the key-record bit.
constexpr uint64_t RECORDS_LIMIT = uint64_t(QXI_IX_KEY_RECORD) * 4;
// A slot whose answer is not found yet.
constexpr uint32_t UNRESOLVED = UINT32_MAX;

}  // namespace

qxi_ix_base_writer::qxi_ix_base_writer(int fd, std::vector<qxi_ix_content::ns_rec> namespaces,
                                       const counts &c, size_t stretch)
    : fd_(fd),
      stretch_size_(stretch ? stretch : STRETCH_KEYS),
      namespaces_(std::move(namespaces)),
      want_(c) {
  if (namespaces_.size() > 65535 || c.keys > UINT32_MAX / 2) ok_ = false;
  // At most 3 in 4 slots used: a miss ends at a free slot after a short run.
  slots_ = c.keys ? c.keys + c.keys / 3 + 1 : 0;
  uint64_t at = sizeof(qxi_ix_header);
  auto place = [&](qxi_ix_section s, uint64_t count) {
    sections_[s] = {at, count};
    at = aligned(at + count * QXI_IX_RECORD_SIZE[s]);
  };
  place(QXI_IX_NAMESPACES, namespaces_.size());
  place(QXI_IX_SLOTS, slots_);
  place(QXI_IX_DIRECTORY, c.entries);
  place(QXI_IX_GLOBS, c.globs);
  sections_[QXI_IX_RECORDS] = {at, 0};
  directory_.at = sections_[QXI_IX_DIRECTORY].offset;
  globs_.at = sections_[QXI_IX_GLOBS].offset;
  records_.at = at;
  out names;
  names.at = sections_[QXI_IX_NAMESPACES].offset;
  for (const auto &ns : namespaces_) {
    // The strings section starts with the names, as uint32_t length, text, NUL.
    qxi_ix_namespace rec{ns.id, static_cast<uint32_t>(strings_.size() + 4),
                         static_cast<uint32_t>(ns.name.size())};
    uint32_t n = rec.name_length;
    strings_.append(reinterpret_cast<const char *>(&n), 4);
    strings_.append(ns.name).push_back('\0');
    pad4(&strings_);
    put(&names, &rec, sizeof rec);
  }
  flush(&names);
}

int qxi_ix_base_writer::ns_index(int64_t id) const {
  for (size_t i = 0; i < namespaces_.size(); ++i)
    if (namespaces_[i].id == id) return static_cast<int>(i);
  return -1;
}

bool qxi_ix_base_writer::flush(out *o) {
  ok_ = ok_ && pwrite_all(fd_, o->buf.data(), o->buf.size(), o->at);
  o->at += o->buf.size();
  o->buf.clear();
  return ok_;
}

bool qxi_ix_base_writer::put(out *o, const void *data, size_t n) {
  o->buf.append(static_cast<const char *>(data), n);
  return o->buf.size() < STREAM_BUFFER || flush(o);
}

// A text of a record: a reference to its one copy in the strings, or inline.
void qxi_ix_base_writer::text(std::string *rec, const std::string &t, bool intern) {
  auto it = interned_.find(t);
  if (it == interned_.end() && intern && interned_.size() < INTERNED && t.size() <= INTERNED_LENGTH) {
    uint32_t n = static_cast<uint32_t>(t.size());
    it = interned_.emplace(t, static_cast<uint32_t>(strings_.size() / 4)).first;
    strings_.append(reinterpret_cast<const char *>(&n), 4);
    strings_.append(t).push_back('\0');
    pad4(&strings_);
  }
  if (it != interned_.end()) {
    put_varint(rec, uint64_t(it->second) << 1 | 1);
    return;
  }
  put_varint(rec, uint64_t(t.size()) << 1);
  rec->append(t).push_back('\0');
}

bool qxi_ix_base_writer::append_record(const std::string &rec, uint32_t *at) {
  if (records_size_ + rec.size() >= RECORDS_LIMIT) return ok_ = false;
  *at = static_cast<uint32_t>(records_size_ / 4);
  records_size_ += rec.size();
  return put(&records_, rec.data(), rec.size());
}

bool qxi_ix_base_writer::add_entry(const qxi_ix_content::entry_rec &e) {
  int ns = ns_index(e.ns);
  if ((ns < 0 && !e.removed) || keys_begun_ || have_.entries == want_.entries ||
      want_.attributes - have_.attributes < e.attributes.size() || (have_.entries && e.id <= last_id_))
    return ok_ = false;
  std::string rec;
  put_varint(&rec, static_cast<uint64_t>(e.id));
  put_varint(&rec, uint64_t(ns < 0 ? 0 : ns) << 1 | (e.removed ? 1 : 0));
  put_varint(&rec, e.key.size());
  rec.append(e.key).push_back('\0');
  put_varint(&rec, e.attributes.size());
  for (const auto &a : e.attributes) {
    text(&rec, a[0], true);
    text(&rec, a[1], true);
    text(&rec, a[2], true);
  }
  pad4(&rec);
  uint32_t at;
  if (!append_record(rec, &at)) return false;
  have_.attributes += e.attributes.size();
  ++have_.entries;
  last_id_ = e.id;
  return put(&directory_, &at, sizeof at);
}

bool qxi_ix_base_writer::add_glob(const qxi_ix_content::glob_rec &g) {
  int ns = ns_index(g.ns);
  if (ns < 0 || keys_begun_ || have_.globs == want_.globs) return ok_ = false;
  std::string pattern = g.pattern;
  pattern.push_back('\0');
  pad4(&pattern);
  qxi_ix_glob rec{};
  rec.id = g.id;
  rec.ns = static_cast<uint16_t>(ns);
  rec.pattern_length = static_cast<uint32_t>(g.pattern.size());
  if (!append_record(pattern, &rec.pattern_at)) return false;
  ++have_.globs;
  return put(&globs_, &rec, sizeof rec);
}

bool qxi_ix_base_writer::add_key(const qxi_ix_content::key_rec &k) {
  int ns = ns_index(k.ns);
  if (ns < 0 || have_.keys == want_.keys) return ok_ = false;
  uint32_t hash = qxi_ix_hash(k.kind, static_cast<uint16_t>(ns), k.text.data(), k.text.size());
  if ((have_.keys && hash < last_hash_) || k.kind < QXI_IX_EXACT || k.kind > QXI_IX_EXT)
    return ok_ = false;
  if (!keys_begun_) {
    // The entries are all written: the passes that find their records read them back.
    keys_begun_ = true;
    stretch_keys_.reserve(std::min<uint64_t>(want_.keys, stretch_size_));
    stretch_slots_.reserve(std::min<uint64_t>(slots_, 2 * stretch_size_));
    flush(&directory_);
    flush(&records_);
    entries_end_ = records_size_;
  }
  if (qxi_ix_names_a_file(k.kind, k.text.data(), k.text.size())) flags_ |= QXI_IX_NAMED_FILES;
  ++have_.keys;
  last_hash_ = hash;
  // One entry answers for the key when it is the slot's one id (a folded key's exact
  // id is then its own, when its key is the folded text, or none).
  int64_t id = k.kind == QXI_IX_FOLDED ? (k.first == 0 || k.first == k.second ? k.second : 0)
                                       : (k.second == 0 ? k.first : 0);
  std::string *fields = next_slot_ >= slots_ ? &wrapped_text_ : &keys_text_;
  pending p{id, 0, static_cast<uint32_t>(fields->size()), 0, UNRESOLVED, k.kind};
  put_varint(fields, static_cast<uint64_t>(ns));
  put_varint(fields, static_cast<uint64_t>(k.first));
  put_varint(fields, static_cast<uint64_t>(k.second));
  put_varint(fields, k.text.size());
  fields->append(k.text).push_back('\0');
  if (fields->size() > UINT32_MAX / 2) return ok_ = false;
  p.key_size = static_cast<uint32_t>(fields->size() - p.key);
  // In order of hash, a key's slot is its own or the one after the key before: only
  // those past the end wrap around, into the first free slots (filled at finish).
  for (uint64_t home = qxi_ix_slot_of(hash, slots_); ok_ && next_slot_ < home && next_slot_ < slots_;
       ++next_slot_) {
    if (stretch_slots_.size() >= 2 * stretch_size_) write_stretch();
    stretch_slots_.push_back({0, 0});
  }
  if (next_slot_ >= slots_) {
    p.slot = hash;  // placed at finish
    wrapped_.push_back(p);
    return ok_;
  }
  p.slot = stretch_slots_.size();
  stretch_slots_.push_back({hash, 0});
  ++next_slot_;
  stretch_keys_.push_back(p);
  if (stretch_keys_.size() >= stretch_size_ || stretch_slots_.size() >= 2 * stretch_size_)
    return write_stretch();
  return ok_;
}

namespace {

// The id, the namespace word and the key's length and place at the head of an entry
// record in [p, end); false when they do not fit.
bool record_head(const unsigned char *p, const unsigned char *end, uint64_t *id, uint64_t *word,
                 uint64_t *key_length, const unsigned char **key) {
  cursor c{p, end, false};
  *id = c.varint();
  *word = c.varint();
  *key_length = c.varint();
  *key = c.p;
  return !c.bad;
}

}  // namespace

// Finds the record that answers for each of keys (one pass over the entries, in id
// order, against the keys sorted by id), else writes its key record.
bool qxi_ix_base_writer::resolve(std::vector<pending> *keys) {
  const std::string &fields = keys == &wrapped_ ? wrapped_text_ : keys_text_;
  // By id, each with its key's place: sorted as they lie, not through the keys.
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(keys->size());
  for (uint32_t i = 0; i < keys->size(); ++i)
    if ((*keys)[i].id > 0) order.push_back({uint64_t((*keys)[i].id), i});
  std::sort(order.begin(), order.end());
  constexpr uint64_t BLOCK = 16384;
  std::vector<uint32_t> directory;
  std::string window;
  uint64_t window_at = 0;
  const uint64_t records_at = sections_[QXI_IX_RECORDS].offset;
  size_t next = 0;
  for (uint64_t i = 0; ok_ && next < order.size() && i < have_.entries; ++i) {
    if (i % BLOCK == 0) {
      directory.resize(std::min(BLOCK, have_.entries - i));
      ok_ = pread_all(fd_, directory.data(), directory.size() * 4,
                      sections_[QXI_IX_DIRECTORY].offset + i * 4);
      if (!ok_) break;
    }
    uint64_t at = uint64_t(directory[i % BLOCK]) * 4, id, word;
    // An id, its namespace word and its key's length take at most 30 bytes.
    if (at < window_at || at + 30 > window_at + window.size()) {
      window_at = at;
      window.resize(std::min<uint64_t>(STREAM_BUFFER, entries_end_ - std::min(at, entries_end_)));
      ok_ = !window.empty() && pread_all(fd_, &window[0], window.size(), records_at + at);
      if (!ok_) break;
    }
    const auto *w = reinterpret_cast<const unsigned char *>(window.data());
    const unsigned char *key;
    uint64_t key_length;
    if (!record_head(w + (at - window_at), w + window.size(), &id, &word, &key_length, &key))
      return ok_ = false;
    if (key + key_length >= w + window.size()) {
      // A long key: read again from the record's start.
      uint64_t need = uint64_t(key - w) - (at - window_at) + key_length + 1;
      window_at = at;
      window.resize(std::min<uint64_t>(need, entries_end_ - at));
      ok_ = pread_all(fd_, &window[0], window.size(), records_at + at);
      w = reinterpret_cast<const unsigned char *>(window.data());
      if (!ok_ || !record_head(w, w + window.size(), &id, &word, &key_length, &key) ||
          key + key_length >= w + window.size())
        return ok_ = false;
    }
    while (next < order.size() && order[next].first < id) ++next;
    for (; next < order.size() && order[next].first == id; ++next) {
      pending &k = (*keys)[order[next].second];
      // The key's own fields: namespace, first, second, length, text.
      const auto *all = reinterpret_cast<const unsigned char *>(fields.data());
      cursor c{all + k.key, all + fields.size(), false};
      uint64_t v[4];
      for (uint64_t &x : v) x = c.varint();
      const char *text = reinterpret_cast<const char *>(c.p),
                 *record_key = reinterpret_cast<const char *>(key);
      // Only where the record's key files as the slot's text, and a folded slot's exact
      // id is the entry's own exactly when its key is that text.
      bool own = key_length == v[3] && std::memcmp(record_key, text, v[3]) == 0;
      if (!(word & 1) && (word >> 1) == v[0] && files_as(k.kind, record_key, key_length, text, v[3]) &&
          (k.kind != QXI_IX_FOLDED || own == (v[1] != 0)))
        k.ref = static_cast<uint32_t>(at / 4);
    }
  }
  for (pending &k : *keys) {
    if (!ok_ || k.ref != UNRESOLVED) continue;
    std::string rec = fields.substr(k.key, k.key_size);
    pad4(&rec);
    uint32_t at;
    if (!append_record(rec, &at)) break;
    k.ref = QXI_IX_KEY_RECORD | at;
  }
  return ok_;
}

bool qxi_ix_base_writer::write_stretch() {
  if (!resolve(&stretch_keys_)) return false;
  for (const pending &k : stretch_keys_) stretch_slots_[k.slot].ref = k.ref;
  ok_ = ok_ && pwrite_all(fd_, reinterpret_cast<const char *>(stretch_slots_.data()),
                          stretch_slots_.size() * sizeof(qxi_ix_slot),
                          sections_[QXI_IX_SLOTS].offset + stretch_ * sizeof(qxi_ix_slot));
  stretch_ += stretch_slots_.size();
  stretch_slots_.clear();
  stretch_keys_.clear();
  keys_text_.clear();
  return ok_;
}

bool qxi_ix_base_writer::finish(const qxi_ix_content &content) {
  if (have_.keys != want_.keys || have_.entries != want_.entries || have_.attributes != want_.attributes ||
      have_.globs != want_.globs)
    ok_ = false;
  if (!keys_begun_) {
    keys_begun_ = true;
    flush(&directory_);
    flush(&records_);
    entries_end_ = records_size_;
  }
  for (; ok_ && next_slot_ < slots_; ++next_slot_) stretch_slots_.push_back({0, 0});
  write_stretch();
  resolve(&wrapped_);
  for (out *o : {&directory_, &globs_, &records_}) flush(o);
  sections_[QXI_IX_RECORDS].count = records_size_;
  sections_[QXI_IX_STRINGS] = {aligned(sections_[QXI_IX_RECORDS].offset + records_size_), strings_.size()};
  uint64_t size = sections_[QXI_IX_STRINGS].offset + strings_.size();
  ok_ = ok_ && pwrite_all(fd_, strings_.data(), strings_.size(), sections_[QXI_IX_STRINGS].offset);
  // The gaps between sections are holes, read as the zeros of the padding.
  ok_ = ok_ && ftruncate(fd_, static_cast<off_t>(size)) == 0;
  uint64_t slot = 0;
  for (const pending &k : wrapped_) {
    for (qxi_ix_slot s{}; ok_; ++slot) {
      uint64_t at = sections_[QXI_IX_SLOTS].offset + slot * sizeof s;
      if (slot >= slots_ || !pread_all(fd_, &s, sizeof s, at)) {
        ok_ = false;
      } else if (!s.hash) {
        s = {static_cast<uint32_t>(k.slot), k.ref};
        ok_ = pwrite_all(fd_, reinterpret_cast<const char *>(&s), sizeof s, at);
        ++slot;
        break;
      }
    }
  }
  qxi_ix_header h = header_of(content);
  h.flags |= flags_;
  for (int s = 0; s < QXI_IX_SECTIONS; ++s) h.sections[s] = sections_[s];
  h.size = size;
  return ok_ && pwrite_all(fd_, reinterpret_cast<const char *>(&h), sizeof h, 0);
}

bool qxi_ix_image(const qxi_ix_content &content, std::string *image) {
  // One layout, one writer: the base writer over a file in memory, the keys in its order.
  qxi_ix_base_writer::counts n;
  n.keys = content.keys.size();
  n.entries = content.entries.size();
  n.globs = content.globs.size();
  for (const auto &e : content.entries) n.attributes += e.attributes.size();
  int fd = memfd_create("qx-index", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool ok;
  {
    qxi_ix_base_writer w(fd, content.namespaces, n);
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = 0; i < content.keys.size(); ++i) {
      const auto &k = content.keys[i];
      int ns = w.ns_index(k.ns);
      order.push_back(
          {ns < 0 ? 0 : qxi_ix_hash(k.kind, static_cast<uint16_t>(ns), k.text.data(), k.text.size()), i});
    }
    std::sort(order.begin(), order.end());
    ok = true;
    for (const auto &e : content.entries) ok = ok && w.add_entry(e);
    for (const auto &g : content.globs) ok = ok && w.add_glob(g);
    for (const auto &o : order) ok = ok && w.add_key(content.keys[o.second]);
    ok = ok && w.finish(content);
  }
  struct stat sb;
  ok = ok && fstat(fd, &sb) == 0;
  if (ok) {
    image->assign(static_cast<size_t>(sb.st_size), '\0');
    ok = image->empty() || pread_all(fd, &(*image)[0], image->size(), 0);
  }
  close(fd);
  return ok;
}

// ---- Reading ----

bool qxi_ix_valid(const void *data, size_t size) {
  if (!data || size < sizeof(qxi_ix_header)) return false;
  qxi_ix_header h;
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.magic, QXI_IX_MAGIC, sizeof h.magic) != 0 || h.version != QXI_IX_VERSION ||
      h.byte_order != QXI_IX_BYTE_ORDER || h.size != size || h.generation == 0)
    return false;
  for (int s = 0; s < QXI_IX_SECTIONS; ++s) {
    const qxi_ix_section_ref &r = h.sections[s];
    if (r.offset % 8 || r.offset < sizeof h || r.offset > size) return false;
    if (r.count > (size - r.offset) / QXI_IX_RECORD_SIZE[s]) return false;
  }
  return h.sections[QXI_IX_SLOTS].count <= UINT32_MAX && h.sections[QXI_IX_NAMESPACES].count <= 65535;
}

namespace {

qxi_ix_db_stamp stamp_of(const struct stat &sb) {
  auto ns = [](const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {uint64_t(sb.st_size), ns(sb.st_mtim), ns(sb.st_ctim)};
}

}  // namespace

bool qxi_ix_db_state_of(const std::string &db_file, qxi_ix_db_state *out) {
  *out = qxi_ix_db_state();
  struct stat sb;
  if (stat(db_file.c_str(), &sb) != 0) return false;
  out->dev = sb.st_dev;
  out->ino = sb.st_ino;
  out->file = stamp_of(sb);
  if (stat((db_file + "-wal").c_str(), &sb) == 0 && sb.st_size > 0) out->log = stamp_of(sb);
  return true;
}

// A shared mapping shows later writes to the file, so one that other users may write could change
// after it was checked. The owner must be the effective user; a file owned by root is refused for
// anyone else.
bool qxi_ix_trusted(const struct stat &sb) {
  return S_ISREG(sb.st_mode) && sb.st_uid == geteuid() && (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// ---- Surviving a file cut short under its mapping ----

struct region {
  volatile uintptr_t start;  // 0: a free slot
  volatile size_t size;
  volatile sig_atomic_t faulted;
};
region regions[16];
volatile sig_atomic_t faults = 0;
struct sigaction before_ours;
uintptr_t page_size = 4096;

void on_bus(int sig, siginfo_t *info, void *context) {
  if (info && info->si_code > 0) {  // raised by a fault, not sent
    uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (region &r : regions) {
      uintptr_t start = r.start;
      if (!start || at < start || at - start >= r.size) continue;
      void *page = reinterpret_cast<void *>(at & ~(page_size - 1));
      if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        break;
      r.faulted = 1;
      faults = faults + 1;
      return;  // the read is made again, of zeros
    }
  }
  // Not a page of ours: as though this handler were not there.
  if ((before_ours.sa_flags & SA_SIGINFO) && before_ours.sa_sigaction) {
    before_ours.sa_sigaction(sig, info, context);
  } else if (before_ours.sa_handler != SIG_DFL && before_ours.sa_handler != SIG_IGN) {
    before_ours.sa_handler(sig);
  } else {
    sigaction(SIGBUS, &before_ours, nullptr);
    if (!info || info->si_code <= 0) raise(sig);  // a fault comes again by itself
  }
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  long size = sysconf(_SC_PAGESIZE);
  if (size > 0) page_size = static_cast<uintptr_t>(size);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &before_ours);
}

int add_region(const void *start, size_t size) {
  install_handler();
  for (int i = 0; i < 16; ++i)
    if (!regions[i].start) {
      regions[i].size = size;
      regions[i].faulted = 0;
      regions[i].start = reinterpret_cast<uintptr_t>(start);
      return i;
    }
  return -1;  // mapped unguarded: more views at once than a process ever holds
}

}  // namespace

uint64_t qxi_ix_fault_count() { return static_cast<uint64_t>(faults); }

bool qxi_ix_faulted(const qxi_ix_file &f) { return f.region >= 0 && regions[f.region].faulted; }

// Files from this size on are read page by page at first.
constexpr size_t RANDOM_FROM = size_t(1) << 20;
// Lookups after which they are read as usual.
constexpr uint32_t RANDOM_LOOKUPS = 8;

bool qxi_ix_map(const std::string &path, qxi_ix_file *f) {
  *f = qxi_ix_file();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat sb;
  bool ok =
      fstat(fd, &sb) == 0 && qxi_ix_trusted(sb) && sb.st_size >= static_cast<off_t>(sizeof(qxi_ix_header));
  void *map =
      ok ? mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  f->data = static_cast<const unsigned char *>(map);
  f->size = static_cast<size_t>(sb.st_size);
  // A lookup touches a few scattered pages: read-around on the faults of a large file
  // not in the page cache would read whole windows of it for each. After a few
  // lookups (a listing), whole windows are cheaper again (qxi_ix_match).
  if (f->size >= RANDOM_FROM && madvise(map, f->size, MADV_RANDOM) == 0) f->lookups = 1;
  f->region = add_region(map, f->size);  // before the first read of it
  uint64_t faults_before = qxi_ix_fault_count();
  std::memcpy(&f->copy, map, sizeof f->copy);
  if (!qxi_ix_valid(map, f->size) || qxi_ix_fault_count() != faults_before) {
    qxi_ix_unmap(f);
    return false;
  }
  f->dev = sb.st_dev;
  f->ino = sb.st_ino;
  return true;
}

// For a mapping kept over time: false when the header has been altered in place since qxi_ix_map,
// apart from its state.
bool qxi_ix_still_valid(const qxi_ix_file &f) {
  if (!f.data || !qxi_ix_valid(f.data, f.size)) return false;
  // All but the state word, which writers change.
  qxi_ix_header now;
  std::memcpy(&now, f.data, sizeof now);
  now.state = f.copy.state;
  return std::memcmp(&now, &f.copy, sizeof now) == 0;
}

void qxi_ix_unmap(qxi_ix_file *f) {
  if (f->region >= 0) regions[f->region].start = 0;
  if (f->data) munmap(const_cast<unsigned char *>(f->data), f->size);
  *f = qxi_ix_file();
}

// Reads the live word in the mapping on each call, not the copy taken when mapping. No valid file
// has generation 0, so the 0 for an absent file matches none.
uint64_t qxi_ix_state(const qxi_ix_file &f) {
  if (!f.data) return 0;
  return __atomic_load_n(&reinterpret_cast<const qxi_ix_header *>(f.data)->state, __ATOMIC_ACQUIRE);
}

namespace {

// Points straight into the mapping without checks: bounds and alignment rest on qxi_ix_valid
// having passed, and T must be the record type of section s.
template <typename T>
const T *records(const qxi_ix_file &f, qxi_ix_section s, uint64_t *count) {
  *count = f.data ? f.header()->sections[s].count : 0;
  return f.data ? reinterpret_cast<const T *>(f.data + f.header()->sections[s].offset) : nullptr;
}

// The records of f from the 4-byte unit at.
cursor record_at(const qxi_ix_file &f, uint64_t at) {
  uint64_t size;
  const unsigned char *r = records<unsigned char>(f, QXI_IX_RECORDS, &size);
  cursor c;
  if (r && at < size / 4) c = {r + at * 4, r + size, false};
  return c;
}

// A text of the strings section (uint32_t length, text, NUL) at the 4-byte unit at.
bool string_at(const qxi_ix_file &f, uint64_t at, const char **text, uint64_t *length) {
  uint64_t size;
  const unsigned char *s = records<unsigned char>(f, QXI_IX_STRINGS, &size);
  if (!s || at >= size / 4 || at * 4 + 4 > size) return false;
  uint32_t n;
  std::memcpy(&n, s + at * 4, 4);
  uint64_t from = at * 4 + 4;
  if (n >= size - from || s[from + n] != 0) return false;
  *text = reinterpret_cast<const char *>(s + from);
  *length = n;
  return true;
}

// A text field of an entry record: a string of the strings section or inline.
inline bool field(const qxi_ix_file &f, cursor *c, const char **text, uint64_t *length) {
  uint64_t v = c->varint();
  if (c->bad) return false;
  if (v & 1) {
    if (!string_at(f, v >> 1, text, length)) c->bad = true;
    return !c->bad;
  }
  *length = v >> 1;
  *text = c->text(*length);
  return !c->bad;
}

// The head of an entry record; rest is left at its attribute count.
struct entry_head {
  uint64_t at = 0;
  int64_t id = 0;
  uint64_t ns = 0;
  bool removed = false;
  const char *key = nullptr;
  uint64_t key_length = 0;
  cursor rest;
};

bool read_head(const qxi_ix_file &f, uint64_t at, entry_head *e) {
  cursor c = record_at(f, at);
  uint64_t id = c.varint(), word = c.varint(), n = c.varint();
  const char *key = c.text(n);
  if (c.bad) return false;
  *e = {at, static_cast<int64_t>(id), word >> 1, (word & 1) != 0, key, n, c};
  return true;
}

// A text of the strings section by offset and length (the namespaces' names).
const char *text_at(const qxi_ix_file &f, uint32_t offset, uint32_t length) {
  uint64_t size;
  const char *strings = records<char>(f, QXI_IX_STRINGS, &size);
  // The NUL must lie inside the section too, hence >=. In 10 bytes of strings, offset 4 with
  // length 5 has its NUL at 9 and passes; length 6 would need byte 10 and fails.
  if (!strings || uint64_t(offset) + length >= size || strings[uint64_t(offset) + length] != '\0')
    return nullptr;
  return strings + offset;
}

// Sets *bad when the text cannot be read but never clears it, so callers start it at false.
// Lengths are compared first, so most mismatches never touch the strings.
bool same_text(const qxi_ix_file &f, uint32_t offset, uint32_t length, const char *text, size_t n,
               bool *bad) {
  if (length != n) return false;
  const char *t = text_at(f, offset, length);
  if (!t) {
    *bad = true;
    return false;
  }
  return std::memcmp(t, text, n) == 0;
}

// A glob's pattern in the records.
const char *pattern_at(const qxi_ix_file &f, const qxi_ix_glob &g) {
  cursor c = record_at(f, g.pattern_at);
  return c.text(g.pattern_length);
}

// The index of namespace id in f: -1 when f has none such.
int ns_index(const qxi_ix_file &f, int64_t id) {
  uint64_t count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &count);
  for (uint64_t i = 0; i < count; ++i)
    if (ns[i].id == id) return static_cast<int>(i);
  return -1;
}

// What a slot answers, and the record it leads to (an entry's unit, or none).
struct key_answer {
  int64_t first = 0, second = 0;
  bool direct = false;
  uint64_t values = 0;  // where the entry's values lie in the records
};

// The answer of a slot whose hash matched, for kind and namespace index ns: 1 with
// *out set, 0 when the slot is another key's, -1 when damaged. text is the key's
// (for read_all: null, and every slot is taken).
int slot_answer(const qxi_ix_file &f, const qxi_ix_slot &s, uint16_t kind, uint64_t ns, const char *text,
                size_t n, key_answer *out, std::string *key = nullptr, uint64_t *key_ns = nullptr) {
  if (s.ref & QXI_IX_KEY_RECORD) {
    cursor c = record_at(f, s.ref & ~QXI_IX_KEY_RECORD);
    uint64_t kns = c.varint(), first = c.varint(), second = c.varint(), length = c.varint();
    const char *t = c.text(length);
    if (c.bad) return -1;
    if (key) {
      key->assign(t, length);
      *key_ns = kns;
    } else if (kns != ns || length != n || std::memcmp(t, text, n) != 0) {
      return 0;
    }
    out->first = static_cast<int64_t>(first);
    out->second = static_cast<int64_t>(second);
    out->direct = false;
    return 1;
  }
  entry_head e;
  if (!read_head(f, s.ref, &e) || e.removed || e.id <= 0) return -1;
  if (key) {
    // The text it is filed under, as the writer made it from the key.
    *key_ns = e.ns;
    if (kind == QXI_IX_EXACT) {
      key->assign(e.key, e.key_length);
    } else if (kind == QXI_IX_FOLDED) {
      *key = qxi_fold(e.key, e.key_length);
    } else if (kind == QXI_IX_EXT && e.key_length >= 2 &&
               schema::kind_of_file_key(std::string_view(e.key, e.key_length)) == schema::key_kind::ext) {
      *key = qxi_fold(e.key + 2, e.key_length - 2);
    } else {
      return -1;
    }
    text = key->data();
    n = key->size();
  } else if (e.ns != ns || !files_as(kind, e.key, e.key_length, text, n, false)) {
    return 0;
  }
  bool own = e.key_length == n && std::memcmp(e.key, text, n) == 0;
  out->first = kind != QXI_IX_FOLDED || own ? e.id : 0;
  out->second = kind == QXI_IX_FOLDED ? e.id : 0;
  out->direct = true;
  return 1;
}

// The slot of (kind, ns id, text) in f: 1 with *out set, 0 when none, -1 when damaged.
int find_key(const qxi_ix_file &f, uint16_t kind, int64_t ns_id, const char *text, size_t n,
             key_answer *out) {
  uint64_t slots;
  const qxi_ix_slot *s = records<qxi_ix_slot>(f, QXI_IX_SLOTS, &slots);
  int ns = ns_index(f, ns_id);
  if (!slots || ns < 0) return 0;
  uint32_t h = qxi_ix_hash(kind, static_cast<uint16_t>(ns), text, n);
  for (uint64_t probes = 0, i = qxi_ix_slot_of(h, slots); probes < slots;
       ++probes, i = i + 1 == slots ? 0 : i + 1) {
    const qxi_ix_slot slot = s[i];
    if (!slot.hash) return 0;
    if (slot.hash != h) continue;
    if (slot.ref & QXI_IX_KEY_RECORD) {
      if (int r = slot_answer(f, slot, kind, static_cast<uint64_t>(ns), text, n, out)) return r;
      continue;
    }
    // The common case, inline: the slot leads to the entry that answers.
    cursor c = record_at(f, slot.ref);
    uint64_t id = c.varint(), word = c.varint(), length = c.varint();
    const char *key = c.text(length);
    if (c.bad || (word & 1) || id == 0 || id > uint64_t(INT64_MAX)) return -1;
    if ((word >> 1) != uint64_t(ns) || !files_as(kind, key, length, text, n, false)) continue;
    bool folded = kind == QXI_IX_FOLDED;
    int64_t entry = static_cast<int64_t>(id);
    out->first = !folded || std::memcmp(key, text, n) == 0 ? entry : 0;  // of length n, as files_as found
    out->second = folded ? entry : 0;
    out->direct = true;
    out->values = static_cast<uint64_t>(c.p - (f.data + f.header()->sections[QXI_IX_RECORDS].offset));
    return 1;
  }
  return 0;
}

// The record of entry id in f: 1 with *e set, 0 when none, -1 when damaged. Ids are
// dense as a rule, so the guess by offset from the first one hits; otherwise a binary
// search.
int find_entry(const qxi_ix_file &f, int64_t id, entry_head *e, bool values_only) {
  if (values_only && id && f.last_id == id) {
    // As the lookup left it: an entry of this file, not removed, its values next.
    uint64_t size;
    const unsigned char *r = records<unsigned char>(f, QXI_IX_RECORDS, &size);
    *e = entry_head();
    e->id = id;
    e->rest = {r + f.last_at, r + size, false};
    return 1;
  }
  uint64_t count;
  const uint32_t *d = records<uint32_t>(f, QXI_IX_DIRECTORY, &count);
  if (!count) return 0;
  entry_head first;
  if (!read_head(f, d[0], &first)) return -1;
  // In unsigned arithmetic: a damaged file's ids may lie anywhere.
  uint64_t guess = static_cast<uint64_t>(id) - static_cast<uint64_t>(first.id);
  if (id >= first.id && guess < count) {
    if (!read_head(f, d[guess], e)) return -1;
    if (e->id == id) return 1;
  }
  uint64_t lo = 0, hi = count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (!read_head(f, d[mid], e)) return -1;
    if (e->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count) return 0;
  if (!read_head(f, d[lo], e)) return -1;
  return e->id == id ? 1 : 0;
}

// The record of entry id as the view has it: the delta's, else the base's.
// values_only: only e->rest and e->removed are wanted.
int entry_in_view(const qxi_ix_view &v, int64_t id, const qxi_ix_file **f, entry_head *e,
                  bool values_only) {
  if (v.delta.data) {
    *f = &v.delta;
    if (int r = find_entry(v.delta, id, e, values_only)) return r;
  }
  *f = &v.base;
  return find_entry(v.base, id, e, values_only);
}

// The ids of a key slot: the delta's when it has the key, else the base's.
int key_ids(qxi_ix_view *v, uint16_t kind, int64_t ns, const char *text, size_t n, int64_t *first,
            int64_t *second) {
  key_answer a;
  const qxi_ix_file *f = &v->delta;
  int r = v->delta.data ? find_key(v->delta, kind, ns, text, n, &a) : 0;
  if (r == 0) {
    f = &v->base;
    r = find_key(v->base, kind, ns, text, n, &a);
  }
  if (r < 0) {
    v->damaged = true;
    return -1;
  }
  if (r && a.direct) {
    f->last_id = a.second ? a.second : a.first;
    f->last_at = a.values;
  }
  *first = r ? a.first : 0;
  *second = r ? a.second : 0;
  return r;
}

// The compiled "other glob" patterns of namespace ns: the delta's when it carries them.
qxi_glob_table *globs_of(qxi_ix_view *v, int64_t ns_id) {
  auto found = v->globs.find(ns_id);
  if (found != v->globs.end()) return &found->second;
  const qxi_ix_file &f =
      v->delta.data && (v->delta.header()->flags & QXI_IX_HAS_GLOBS) ? v->delta : v->base;
  int ns = ns_index(f, ns_id);
  uint64_t count;
  const qxi_ix_glob *g = records<qxi_ix_glob>(f, QXI_IX_GLOBS, &count);
  std::vector<qxi_glob> globs;
  for (uint64_t i = 0; ns >= 0 && i < count; ++i) {
    if (g[i].ns != ns) continue;
    const char *pattern = pattern_at(f, g[i]);
    if (!pattern) {
      v->damaged = true;
      return nullptr;
    }
    globs.push_back({g[i].id, std::string(pattern, g[i].pattern_length)});
  }
  qxi_glob_table &table = v->globs[ns_id];
  qxi_compile_globs(&table, std::move(globs));
  return &table;
}

}  // namespace

bool qxi_ix_written_for(const qxi_ix_header &h, const qxi_ix_db_state &db) {
  // Not the device: btrfs numbers it anew at each mount. The inode and the change
  // times, which no copy can set, are the file's own across mounts.
  return h.db_ino == uint64_t(db.ino) && h.db_file == db.file && h.db_log == db.log;
}

bool qxi_ix_current(const qxi_ix_view &v, const qxi_ix_db_state &db) {
  if (!v.base.data || v.damaged) return false;
  const qxi_ix_header *b = v.base.header();
  if (b->base != 0 || b->db_ino != uint64_t(db.ino)) return false;
  uint64_t state = qxi_ix_state(v.base);
  if (state == b->generation) return qxi_ix_written_for(*b, db);
  if (!v.delta.data) return false;
  const qxi_ix_header *d = v.delta.header();
  return state == d->generation && d->base == b->generation && qxi_ix_written_for(*d, db);
}

int64_t qxi_ix_namespace_id(qxi_ix_view *v, const char *name) {
  // A delta holds every namespace: they are few.
  const qxi_ix_file &f = v->delta.data ? v->delta : v->base;
  uint64_t count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &count);
  size_t n = std::strlen(name);
  bool bad = false;
  // An unreadable name does not stop the search: a later match is still returned, and only a
  // search without one reports the damage.
  for (uint64_t i = 0; i < count; ++i)
    if (same_text(f, ns[i].name_offset, ns[i].name_length, name, n, &bad)) return ns[i].id;
  if (bad) v->damaged = true;
  return bad ? -1 : 0;
}

namespace {

// The steps of schema/lookup.h, answered from the tables.
struct index_source {
  qxi_ix_view *v;
  int64_t ns;
  int64_t exact(std::string_view text) {
    int64_t first = 0, second = 0;
    return key_ids(v, QXI_IX_EXACT, ns, text.data(), text.size(), &first, &second) < 0 ? -1 : first;
  }
  bool keys(std::string_view text, const std::string &folded, bool capitals, int64_t *exact_id,
            int64_t *folding) {
    int64_t first = 0, second = 0;
    auto named = [](const qxi_ix_file &f) { return f.data && (f.header()->flags & QXI_IX_NAMED_FILES); };
    if (!named(v->base) && !named(v->delta) && text.find('*') == std::string_view::npos) {
      *exact_id = *folding = 0;  // only patterns are keyed, and text is none
      return true;
    }
    // Keys with capitals are filed as they are; the folded slot answers for the rest.
    if (capitals && key_ids(v, QXI_IX_EXACT, ns, text.data(), text.size(), exact_id, &second) < 0)
      return false;
    if (key_ids(v, QXI_IX_FOLDED, ns, folded.data(), folded.size(), &first, folding) < 0) return false;
    if (!capitals) *exact_id = first;
    return true;
  }
  int64_t ext(const char *text, size_t length) {
    int64_t first = 0, second = 0;
    return key_ids(v, QXI_IX_EXT, ns, text, length, &first, &second) < 0 ? -1 : first;
  }
  int64_t glob(const std::string &folded) {
    qxi_glob_table *globs = globs_of(v, ns);
    if (!globs) return -1;
    return globs->globs.empty() ? 0 : qxi_match_globs(globs, folded);
  }
};

}  // namespace

int64_t qxi_ix_match(qxi_ix_view *v, int64_t ns, qxi_key_kind kind, const char *text) {
  if (v->damaged || kind == QXI_KEY_NONE) return v->damaged ? -1 : 0;
  qxi_ix_file &b = v->base;
  if (b.lookups && ++b.lookups > RANDOM_LOOKUPS) {
    madvise(const_cast<unsigned char *>(b.data), b.size, MADV_NORMAL);
    b.lookups = 0;
  }
  index_source source{v, ns};
  // Folded in a buffer the view keeps: a lookup allocates nothing.
  return schema::find_entry(source, kind == QXI_KEY_FILE, text, &v->scratch);
}

int qxi_ix_value(qxi_ix_view *v, int64_t id, const std::string &name, const char **value) {
  if (v->damaged) return -1;
  const qxi_ix_file *f;
  entry_head e;
  int r = entry_in_view(*v, id, &f, &e, true);
  if (r == 0 || (r > 0 && e.removed)) return 0;
  cursor c = e.rest;
  uint64_t count = r > 0 ? c.varint() : 0;
  // Names are kept once in the strings: once one is met, its reference tells it apart.
  bool known = f->name_ref && f->name == name;
  for (uint64_t i = 0; r > 0 && !c.bad && i < count; ++i) {
    uint64_t n = c.varint();
    bool wanted;
    if (known && (n & 1)) {
      wanted = n == f->name_ref;
    } else {
      const char *t;
      uint64_t length = n >> 1;
      if (n & 1 ? !string_at(*f, n >> 1, &t, &length) : !(t = c.text(length))) break;
      wanted = length == name.size() && std::memcmp(t, name.data(), length) == 0;
      if (wanted && (n & 1)) {
        f->name = name;
        f->name_ref = n;
      }
    }
    // The type is passed over; a reference to the strings is not handed out, so not read.
    uint64_t type = c.varint();
    if (!(type & 1)) c.text(type >> 1);
    if (c.bad) break;
    if (!wanted) {
      uint64_t skipped = c.varint();
      if (!(skipped & 1)) c.text(skipped >> 1);
      continue;
    }
    const char *text;
    uint64_t text_length;
    if (!field(*f, &c, &text, &text_length)) break;
    *value = text;
    return 1;
  }
  if (r > 0 && !c.bad) return 0;
  v->damaged = true;
  return -1;
}

namespace {

bool read_entry(const qxi_ix_file &f, const entry_head &e, qxi_ix_content::entry_rec *out) {
  uint64_t ns_count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &ns_count);
  if (e.ns >= ns_count && !e.removed) return false;
  out->id = e.id;
  out->ns = e.removed ? 0 : ns[e.ns].id;
  out->removed = e.removed;
  out->key.assign(e.key, e.key_length);
  out->attributes.clear();
  cursor c = e.rest;
  uint64_t count = c.varint();
  for (uint64_t i = 0; !c.bad && i < count; ++i) {
    const char *t[3];
    uint64_t n[3];
    for (int j = 0; j < 3; ++j) field(f, &c, &t[j], &n[j]);
    if (c.bad) break;
    out->attributes.push_back({std::string(t[0], n[0]), std::string(t[1], n[1]), std::string(t[2], n[2])});
  }
  return !c.bad;
}

}  // namespace

int qxi_ix_entry_of(qxi_ix_view *v, int64_t id, qxi_ix_entry_view *out) {
  const qxi_ix_file *f;
  entry_head e;
  int r = entry_in_view(*v, id, &f, &e, false);
  if (r == 0) return 0;
  qxi_ix_content::entry_rec rec;
  if (r < 0 || !read_entry(*f, e, &rec)) {
    v->damaged = true;
    return -1;
  }
  out->id = rec.id;
  out->ns = rec.ns;
  out->removed = rec.removed;
  out->key = std::move(rec.key);
  out->attributes = std::move(rec.attributes);
  return 1;
}

bool qxi_ix_read_all(const qxi_ix_file &f, qxi_ix_content *out) {
  *out = qxi_ix_content();
  if (!f.data) return false;
  const qxi_ix_header *h = f.header();
  out->state = qxi_ix_state(f);
  out->generation = h->generation;
  out->base = h->base;
  out->db_dev = h->db_dev;
  out->db_ino = h->db_ino;
  out->db_file = h->db_file;
  out->db_log = h->db_log;
  out->has_globs = (h->flags & QXI_IX_HAS_GLOBS) != 0;
  uint64_t count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &count);
  for (uint64_t i = 0; i < count; ++i) {
    const char *name = text_at(f, ns[i].name_offset, ns[i].name_length);
    if (!name) return false;
    out->namespaces.push_back({ns[i].id, std::string(name, ns[i].name_length)});
  }
  auto ns_id = [out](uint64_t index, int64_t *id) {
    if (index >= out->namespaces.size()) return false;
    *id = out->namespaces[index].id;
    return true;
  };
  const qxi_ix_slot *slots = records<qxi_ix_slot>(f, QXI_IX_SLOTS, &count);
  for (uint64_t i = 0; i < count; ++i) {
    if (!slots[i].hash) continue;
    uint16_t kind = slots[i].hash & 3;
    if (kind < QXI_IX_EXACT) return false;
    key_answer a;
    std::string text;
    uint64_t index = 0;
    int64_t id;
    if (slot_answer(f, slots[i], kind, 0, nullptr, 0, &a, &text, &index) != 1 || !ns_id(index, &id))
      return false;
    out->keys.push_back({id, kind, std::move(text), a.first, a.second});
  }
  const uint32_t *directory = records<uint32_t>(f, QXI_IX_DIRECTORY, &count);
  for (uint64_t i = 0; i < count; ++i) {
    entry_head e;
    qxi_ix_content::entry_rec rec;
    if (!read_head(f, directory[i], &e) || !read_entry(f, e, &rec)) return false;
    out->entries.push_back(std::move(rec));
  }
  const qxi_ix_glob *globs = records<qxi_ix_glob>(f, QXI_IX_GLOBS, &count);
  for (uint64_t i = 0; i < count; ++i) {
    const char *pattern = pattern_at(f, globs[i]);
    int64_t id;
    if (!pattern || !ns_id(globs[i].ns, &id)) return false;
    out->globs.push_back({id, globs[i].id, std::string(pattern, globs[i].pattern_length)});
  }
  return true;
}
