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

#include "schema/lookup.h"

namespace {

// ---- Writing ----

struct image_builder {
  std::string strings;
  std::unordered_map<std::string, uint32_t> interned;  // names and types, which repeat
  bool too_big = false;

  // The offset of a copy of text (NUL-terminated) in the strings.
  uint32_t add(const std::string &text, bool intern = false) {
    if (intern) {
      auto it = interned.find(text);
      if (it != interned.end()) return it->second;
    }
    uint64_t at = strings.size();
    if (at + text.size() + 1 > UINT32_MAX) {
      too_big = true;
      return 0;
    }
    strings.append(text);
    strings.push_back('\0');
    if (intern) interned.emplace(text, static_cast<uint32_t>(at));
    return static_cast<uint32_t>(at);
  }
};

template <typename T>
void append_records(std::string *image, const std::vector<T> &records) {
  if (!records.empty())
    image->append(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(T));
  while (image->size() % 8) image->push_back('\0');
}

uint32_t length32(const std::string &text) { return static_cast<uint32_t>(text.size()); }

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

// What a section writer holds before it writes.
constexpr size_t STREAM_BUFFER = size_t(1) << 18;
// Names and types repeat across entries; past this many distinct ones they are copied.
constexpr size_t STREAM_INTERNED = 4096;

}  // namespace

qxi_ix_base_writer::qxi_ix_base_writer(int fd, std::vector<qxi_ix_content::ns_rec> namespaces,
                                       const counts &c)
    : fd_(fd), namespaces_(std::move(namespaces)), want_(c) {
  if (namespaces_.size() > 65535 || c.keys > UINT32_MAX / 2) ok_ = false;
  slots_ = c.keys ? c.keys + c.keys / 3 + 1 : 0;
  uint64_t at = sizeof(qxi_ix_header);
  auto place = [&](qxi_ix_section s, uint64_t count) {
    sections_[s] = {at, count};
    at = aligned(at + count * QXI_IX_RECORD_SIZE[s]);
  };
  place(QXI_IX_NAMESPACES, namespaces_.size());
  place(QXI_IX_KEYS, slots_);
  place(QXI_IX_ENTRIES, c.entries);
  place(QXI_IX_ATTRIBUTES, c.attributes);
  place(QXI_IX_GLOBS, c.globs);
  sections_[QXI_IX_STRINGS] = {at, 0};
  keys_.at = sections_[QXI_IX_KEYS].offset;
  entries_.at = sections_[QXI_IX_ENTRIES].offset;
  attributes_.at = sections_[QXI_IX_ATTRIBUTES].offset;
  globs_.at = sections_[QXI_IX_GLOBS].offset;
  strings_.at = at;
  out names;
  names.at = sections_[QXI_IX_NAMESPACES].offset;
  for (const auto &ns : namespaces_) {
    qxi_ix_namespace rec{ns.id, text(ns.name, false), length32(ns.name)};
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
  for (size_t done = 0; ok_ && done < o->buf.size();) {
    ssize_t n = pwrite(fd_, o->buf.data() + done, o->buf.size() - done, static_cast<off_t>(o->at + done));
    if (n < 0 && errno == EINTR) continue;
    ok_ = n > 0;
    if (ok_) done += static_cast<size_t>(n);
  }
  o->at += o->buf.size();
  o->buf.clear();
  return ok_;
}

bool qxi_ix_base_writer::put(out *o, const void *data, size_t n) {
  o->buf.append(static_cast<const char *>(data), n);
  return o->buf.size() < STREAM_BUFFER || flush(o);
}

uint32_t qxi_ix_base_writer::text(const std::string &t, bool intern) {
  if (intern) {
    auto it = interned_.find(t);
    if (it != interned_.end()) return it->second;
  }
  uint64_t at = strings_size_;
  if (at + t.size() + 1 > UINT32_MAX) {
    ok_ = false;
    return 0;
  }
  put(&strings_, t.c_str(), t.size() + 1);
  strings_size_ += t.size() + 1;
  if (intern && interned_.size() < STREAM_INTERNED) interned_.emplace(t, static_cast<uint32_t>(at));
  return static_cast<uint32_t>(at);
}

bool qxi_ix_base_writer::add_entry(const qxi_ix_content::entry_rec &e) {
  int ns = ns_index(e.ns);
  if ((ns < 0 && !e.removed) || have_.entries == want_.entries ||
      want_.attributes - have_.attributes < e.attributes.size() || (have_.entries && e.id <= last_id_))
    return ok_ = false;
  qxi_ix_entry rec{};
  rec.id = e.id;
  rec.ns = static_cast<uint16_t>(ns < 0 ? 0 : ns);
  rec.flags = e.removed ? uint32_t(QXI_IX_REMOVED) : 0u;
  rec.key_offset = text(e.key, false);
  rec.key_length = length32(e.key);
  rec.attribute_first = static_cast<uint32_t>(have_.attributes);
  rec.attribute_count = static_cast<uint32_t>(e.attributes.size());
  for (const auto &a : e.attributes) {
    qxi_ix_attribute r{text(a[0], true), length32(a[0]),    text(a[1], true),
                       length32(a[1]),   text(a[2], false), length32(a[2])};
    put(&attributes_, &r, sizeof r);
  }
  have_.attributes += e.attributes.size();
  ++have_.entries;
  last_id_ = e.id;
  return put(&entries_, &rec, sizeof rec);
}

bool qxi_ix_base_writer::add_glob(const qxi_ix_content::glob_rec &g) {
  int ns = ns_index(g.ns);
  if (ns < 0 || have_.globs == want_.globs) return ok_ = false;
  qxi_ix_glob rec{};
  rec.id = g.id;
  rec.ns = static_cast<uint16_t>(ns);
  rec.pattern_offset = text(g.pattern, false);
  rec.pattern_length = length32(g.pattern);
  ++have_.globs;
  return put(&globs_, &rec, sizeof rec);
}

bool qxi_ix_base_writer::add_key(const qxi_ix_content::key_rec &k) {
  int ns = ns_index(k.ns);
  if (ns < 0 || have_.keys == want_.keys) return ok_ = false;
  qxi_ix_key rec{};
  rec.hash = qxi_ix_hash(k.kind, static_cast<uint16_t>(ns), k.text.data(), k.text.size());
  if (have_.keys && rec.hash < last_hash_) return ok_ = false;
  rec.kind = k.kind;
  rec.ns = static_cast<uint16_t>(ns);
  rec.key_offset = text(k.text, false);
  rec.key_length = length32(k.text);
  rec.first = k.first;
  rec.second = k.second;
  if (qxi_ix_names_a_file(k.kind, k.text.data(), k.text.size())) flags_ |= QXI_IX_NAMED_FILES;
  ++have_.keys;
  last_hash_ = rec.hash;
  // In order of hash, a key's slot is its own or the one after the key before: only
  // those past the end wrap around, into the first free slots (filled at finish).
  static const qxi_ix_key free_slot{};
  for (uint64_t home = qxi_ix_slot(rec.hash, slots_); ok_ && next_slot_ < home; ++next_slot_)
    put(&keys_, &free_slot, sizeof free_slot);
  if (next_slot_ >= slots_) {
    wrapped_.push_back(rec);
    return ok_;
  }
  ++next_slot_;
  return put(&keys_, &rec, sizeof rec);
}

bool qxi_ix_base_writer::finish(const qxi_ix_content &content) {
  if (have_.keys != want_.keys || have_.entries != want_.entries || have_.attributes != want_.attributes ||
      have_.globs != want_.globs)
    ok_ = false;
  static const qxi_ix_key free_slot{};
  for (; ok_ && next_slot_ < slots_; ++next_slot_) put(&keys_, &free_slot, sizeof free_slot);
  for (out *o : {&keys_, &entries_, &attributes_, &globs_, &strings_}) flush(o);
  sections_[QXI_IX_STRINGS].count = strings_size_;
  uint64_t size = sections_[QXI_IX_STRINGS].offset + strings_size_;
  // The gaps between sections are holes, read as the zeros of the padding.
  ok_ = ok_ && ftruncate(fd_, static_cast<off_t>(size)) == 0;
  uint64_t slot = 0;
  for (const qxi_ix_key &rec : wrapped_) {
    for (qxi_ix_key k{}; ok_; ++slot) {
      off_t at = static_cast<off_t>(sections_[QXI_IX_KEYS].offset + slot * sizeof k);
      if (slot >= slots_ || pread(fd_, &k, sizeof k, at) != sizeof k) {
        ok_ = false;
      } else if (!k.hash) {
        ok_ = pwrite(fd_, &rec, sizeof rec, at) == sizeof rec;
        ++slot;
        break;
      }
    }
  }
  qxi_ix_header h = header_of(content);
  h.flags |= flags_;
  for (int s = 0; s < QXI_IX_SECTIONS; ++s) h.sections[s] = sections_[s];
  h.size = size;
  return ok_ && pwrite(fd_, &h, sizeof h, 0) == sizeof h;
}

bool qxi_ix_image(const qxi_ix_content &content, std::string *image) {
  if (content.namespaces.size() > 65535) return false;
  image_builder b;
  auto ns_index = [&content](int64_t id) -> int {
    for (size_t i = 0; i < content.namespaces.size(); ++i)
      if (content.namespaces[i].id == id) return static_cast<int>(i);
    return -1;
  };

  std::vector<qxi_ix_namespace> namespaces;
  for (const auto &ns : content.namespaces)
    namespaces.push_back({ns.id, b.add(ns.name), length32(ns.name)});

  // At most 3 in 4 slots used: a miss ends at a free slot after a short run.
  size_t slots = content.keys.empty() ? 0 : content.keys.size() + content.keys.size() / 3 + 1;
  if (slots > UINT32_MAX) return false;
  std::vector<qxi_ix_key> keys(slots);
  for (const auto &k : content.keys) {
    int ns = ns_index(k.ns);
    if (ns < 0) return false;
    qxi_ix_key rec{};
    rec.hash = qxi_ix_hash(k.kind, static_cast<uint16_t>(ns), k.text.data(), k.text.size());
    rec.kind = k.kind;
    rec.ns = static_cast<uint16_t>(ns);
    rec.key_offset = b.add(k.text);
    rec.key_length = length32(k.text);
    rec.first = k.first;
    rec.second = k.second;
    size_t i = qxi_ix_slot(rec.hash, slots);
    while (keys[i].hash) i = i + 1 == slots ? 0 : i + 1;
    keys[i] = rec;
  }

  std::vector<qxi_ix_entry> entries;
  std::vector<qxi_ix_attribute> attributes;
  entries.reserve(content.entries.size());
  for (const auto &e : content.entries) {
    int ns = ns_index(e.ns);
    if (ns < 0 && !e.removed) return false;
    if (!entries.empty() && entries.back().id >= e.id) return false;  // not sorted
    qxi_ix_entry rec{};
    rec.id = e.id;
    rec.ns = static_cast<uint16_t>(ns < 0 ? 0 : ns);
    rec.flags = e.removed ? uint32_t(QXI_IX_REMOVED) : 0u;
    rec.key_offset = b.add(e.key);
    rec.key_length = length32(e.key);
    if (attributes.size() + e.attributes.size() > UINT32_MAX) return false;
    rec.attribute_first = static_cast<uint32_t>(attributes.size());
    rec.attribute_count = static_cast<uint32_t>(e.attributes.size());
    for (const auto &a : e.attributes)
      attributes.push_back({b.add(a[0], true), length32(a[0]), b.add(a[1], true), length32(a[1]),
                            b.add(a[2]), length32(a[2])});
    entries.push_back(rec);
  }

  std::vector<qxi_ix_glob> globs;
  for (const auto &g : content.globs) {
    int ns = ns_index(g.ns);
    if (ns < 0) return false;
    qxi_ix_glob rec{};
    rec.id = g.id;
    rec.ns = static_cast<uint16_t>(ns);
    rec.pattern_offset = b.add(g.pattern);
    rec.pattern_length = length32(g.pattern);
    globs.push_back(rec);
  }
  if (b.too_big) return false;

  qxi_ix_header h = header_of(content);
  for (const auto &k : content.keys)
    if (qxi_ix_names_a_file(k.kind, k.text.data(), k.text.size())) h.flags |= QXI_IX_NAMED_FILES;
  image->assign(sizeof h, '\0');
  auto section = [&](qxi_ix_section s, size_t count) {
    h.sections[s].offset = image->size();
    h.sections[s].count = count;
  };
  section(QXI_IX_NAMESPACES, namespaces.size());
  append_records(image, namespaces);
  section(QXI_IX_KEYS, keys.size());
  append_records(image, keys);
  section(QXI_IX_ENTRIES, entries.size());
  append_records(image, entries);
  section(QXI_IX_ATTRIBUTES, attributes.size());
  append_records(image, attributes);
  section(QXI_IX_GLOBS, globs.size());
  append_records(image, globs);
  section(QXI_IX_STRINGS, b.strings.size());
  image->append(b.strings);
  h.size = image->size();
  std::memcpy(&(*image)[0], &h, sizeof h);
  return true;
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
  return h.sections[QXI_IX_KEYS].count <= UINT32_MAX && h.sections[QXI_IX_NAMESPACES].count <= 65535;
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

uint64_t qxi_ix_state(const qxi_ix_file &f) {
  if (!f.data) return 0;
  return __atomic_load_n(&reinterpret_cast<const qxi_ix_header *>(f.data)->state, __ATOMIC_ACQUIRE);
}

namespace {

template <typename T>
const T *records(const qxi_ix_file &f, qxi_ix_section s, uint64_t *count) {
  *count = f.data ? f.header()->sections[s].count : 0;
  return f.data ? reinterpret_cast<const T *>(f.data + f.header()->sections[s].offset) : nullptr;
}

// A text of the strings section: inside it and followed by its NUL, or null.
const char *text_at(const qxi_ix_file &f, uint32_t offset, uint32_t length) {
  uint64_t size;
  const char *strings = records<char>(f, QXI_IX_STRINGS, &size);
  if (!strings || uint64_t(offset) + length >= size || strings[uint64_t(offset) + length] != '\0')
    return nullptr;
  return strings + offset;
}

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

// The index of namespace id in f: -1 when f has none such.
int ns_index(const qxi_ix_file &f, int64_t id) {
  uint64_t count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &count);
  for (uint64_t i = 0; i < count; ++i)
    if (ns[i].id == id) return static_cast<int>(i);
  return -1;
}

// The slot of (kind, ns id, text) in f, or null.
const qxi_ix_key *find_key(const qxi_ix_file &f, uint16_t kind, int64_t ns_id, const char *text, size_t n,
                           bool *bad) {
  uint64_t slots;
  const qxi_ix_key *keys = records<qxi_ix_key>(f, QXI_IX_KEYS, &slots);
  int ns = ns_index(f, ns_id);
  if (!slots || ns < 0) return nullptr;
  uint32_t h = qxi_ix_hash(kind, static_cast<uint16_t>(ns), text, n);
  for (uint64_t probes = 0, i = qxi_ix_slot(h, slots); probes < slots;
       ++probes, i = i + 1 == slots ? 0 : i + 1) {
    const qxi_ix_key &k = keys[i];
    if (!k.hash) return nullptr;
    if (k.hash == h && k.kind == kind && k.ns == ns &&
        same_text(f, k.key_offset, k.key_length, text, n, bad))
      return &k;
    if (*bad) return nullptr;
  }
  return nullptr;
}

// The entry record of id in f, or null. Ids are dense as a rule, so the guess by
// offset from the first one hits; otherwise a binary search.
const qxi_ix_entry *find_entry(const qxi_ix_file &f, int64_t id) {
  uint64_t count;
  const qxi_ix_entry *e = records<qxi_ix_entry>(f, QXI_IX_ENTRIES, &count);
  if (!count) return nullptr;
  // In unsigned arithmetic: a damaged file's ids may lie anywhere.
  uint64_t guess = static_cast<uint64_t>(id) - static_cast<uint64_t>(e[0].id);
  if (id >= e[0].id && guess < count && e[guess].id == id) return &e[guess];
  uint64_t lo = 0, hi = count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (e[mid].id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < count && e[lo].id == id ? &e[lo] : nullptr;
}

bool entry_attributes(const qxi_ix_file &f, const qxi_ix_entry &e, const qxi_ix_attribute **first) {
  uint64_t count;
  *first = records<qxi_ix_attribute>(f, QXI_IX_ATTRIBUTES, &count);
  return e.attribute_first <= count && e.attribute_count <= count - e.attribute_first;
}

const qxi_ix_file &file_of_entry(const qxi_ix_view &v, int64_t id, const qxi_ix_entry **e) {
  if (v.delta.data && (*e = find_entry(v.delta, id))) return v.delta;
  *e = find_entry(v.base, id);
  return v.base;
}

// The ids of a key slot: the delta's when it has the key, else the base's.
int key_ids(qxi_ix_view *v, uint16_t kind, int64_t ns, const char *text, size_t n, int64_t *first,
            int64_t *second) {
  bool bad = false;
  const qxi_ix_key *k = v->delta.data ? find_key(v->delta, kind, ns, text, n, &bad) : nullptr;
  if (!k && !bad) k = find_key(v->base, kind, ns, text, n, &bad);
  if (bad) {
    v->damaged = true;
    return -1;
  }
  *first = k ? k->first : 0;
  *second = k ? k->second : 0;
  return k ? 1 : 0;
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
    const char *pattern = text_at(f, g[i].pattern_offset, g[i].pattern_length);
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
  const qxi_ix_entry *e = nullptr;
  const qxi_ix_file &f = file_of_entry(*v, id, &e);
  if (!e || (e->flags & QXI_IX_REMOVED)) return 0;
  const qxi_ix_attribute *a;
  if (!entry_attributes(f, *e, &a)) {
    v->damaged = true;
    return -1;
  }
  bool bad = false;
  for (uint32_t i = 0; i < e->attribute_count; ++i) {
    const qxi_ix_attribute &r = a[e->attribute_first + i];
    if (same_text(f, r.name_offset, r.name_length, name.data(), name.size(), &bad)) {
      const char *t = text_at(f, r.value_offset, r.value_length);
      if (t) {
        *value = t;
        return 1;
      }
      bad = true;
    }
    if (bad) break;
  }
  if (bad) v->damaged = true;
  return bad ? -1 : 0;
}

namespace {

bool read_entry(const qxi_ix_file &f, const qxi_ix_entry &e, qxi_ix_content::entry_rec *out) {
  uint64_t ns_count;
  const qxi_ix_namespace *ns = records<qxi_ix_namespace>(f, QXI_IX_NAMESPACES, &ns_count);
  const qxi_ix_attribute *a;
  const char *key = text_at(f, e.key_offset, e.key_length);
  if (!key || !entry_attributes(f, e, &a) || (e.ns >= ns_count && !(e.flags & QXI_IX_REMOVED)))
    return false;
  out->id = e.id;
  out->ns = e.ns < ns_count ? ns[e.ns].id : 0;
  out->removed = (e.flags & QXI_IX_REMOVED) != 0;
  out->key.assign(key, e.key_length);
  out->attributes.clear();
  for (uint32_t i = 0; i < e.attribute_count; ++i) {
    const qxi_ix_attribute &r = a[e.attribute_first + i];
    const char *name = text_at(f, r.name_offset, r.name_length);
    const char *type = text_at(f, r.type_offset, r.type_length);
    const char *value = text_at(f, r.value_offset, r.value_length);
    if (!name || !type || !value) return false;
    out->attributes.push_back({std::string(name, r.name_length), std::string(type, r.type_length),
                               std::string(value, r.value_length)});
  }
  return true;
}

}  // namespace

int qxi_ix_entry_of(qxi_ix_view *v, int64_t id, qxi_ix_entry_view *out) {
  const qxi_ix_entry *e = nullptr;
  const qxi_ix_file &f = file_of_entry(*v, id, &e);
  if (!e) return 0;
  qxi_ix_content::entry_rec rec;
  if (!read_entry(f, *e, &rec)) {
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
  auto ns_id = [out](uint16_t index, int64_t *id) {
    if (index >= out->namespaces.size()) return false;
    *id = out->namespaces[index].id;
    return true;
  };
  const qxi_ix_key *keys = records<qxi_ix_key>(f, QXI_IX_KEYS, &count);
  for (uint64_t i = 0; i < count; ++i) {
    if (!keys[i].hash) continue;
    const char *text = text_at(f, keys[i].key_offset, keys[i].key_length);
    int64_t id;
    if (!text || !ns_id(keys[i].ns, &id)) return false;
    out->keys.push_back(
        {id, keys[i].kind, std::string(text, keys[i].key_length), keys[i].first, keys[i].second});
  }
  const qxi_ix_entry *entries = records<qxi_ix_entry>(f, QXI_IX_ENTRIES, &count);
  for (uint64_t i = 0; i < count; ++i) {
    qxi_ix_content::entry_rec rec;
    if (!read_entry(f, entries[i], &rec)) return false;
    out->entries.push_back(std::move(rec));
  }
  const qxi_ix_glob *globs = records<qxi_ix_glob>(f, QXI_IX_GLOBS, &count);
  for (uint64_t i = 0; i < count; ++i) {
    const char *pattern = text_at(f, globs[i].pattern_offset, globs[i].pattern_length);
    int64_t id;
    if (!pattern || !ns_id(globs[i].ns, &id)) return false;
    out->globs.push_back({id, globs[i].id, std::string(pattern, globs[i].pattern_length)});
  }
  return true;
}
