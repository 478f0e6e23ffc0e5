// SPDX-License-Identifier: MIT
// The read-only index beside a database (PATH-index, and PATH-index-delta for what
// changed since it was written): what lookups and attribute reads outside write
// transactions need, laid out to be mapped and used as it lies, with no parsing at
// open. Both files have one layout; the reader checks every offset at use, so that a
// damaged or hostile file is only ever taken for a missing one.
//
// A file: the header, then sections at 8-aligned offsets:
//   namespaces  qxi_ix_namespace[count]
//   keys        qxi_ix_key[count], an open-addressing table probed from qxi_ix_slot
//   entries     qxi_ix_entry[count], sorted by id
//   attributes  qxi_ix_attribute[count], each entry's in one run
//   globs       qxi_ix_glob[count], by namespace, newest first
//   strings     bytes; every text is followed by a NUL, so values are handed out as
//               they lie
// Integers are of the machine that wrote the file (byte_order tells another's apart).
#ifndef QXI_INDEX_FORMAT_H
#define QXI_INDEX_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr char QXI_IX_MAGIC[8] = {'Q', 'X', 'I', 'N', 'D', 'E', 'X', '\n'};
constexpr uint32_t QXI_IX_VERSION = 3;
constexpr uint32_t QXI_IX_BYTE_ORDER = 0x01020304;

enum qxi_ix_section {
  QXI_IX_NAMESPACES,
  QXI_IX_KEYS,
  QXI_IX_ENTRIES,
  QXI_IX_ATTRIBUTES,
  QXI_IX_GLOBS,
  QXI_IX_STRINGS,
  QXI_IX_SECTIONS
};

// What a key slot answers: the three steps of qx_get_entry that a table can serve.
enum qxi_ix_key_kind : uint16_t {
  QXI_IX_EXACT = 1,  // "Types" keys; "Files" keys with capitals
  QXI_IX_FOLDED =
      2,           // "Files" keys folded: first = newest whose key is this, second = newest folding to it
  QXI_IX_EXT = 3,  // EXT of a "Files" "*.EXT" key
};

enum qxi_ix_flags : uint32_t {
  QXI_IX_HAS_GLOBS = 1,  // a delta: its glob section replaces the base's
  // Some folded key has no '*' (a name, not a pattern). Without one in the base or its
  // delta, a text without '*' can equal no "Files" key, whatever its case: its
  // exact and folded probes are skipped.
  QXI_IX_NAMED_FILES = 2,
};

inline bool qxi_ix_names_a_file(uint16_t kind, const char *text, size_t length) {
  return kind == QXI_IX_FOLDED && !std::memchr(text, '*', length);
}

// What a commit changes in the database file or in its log, whoever makes it: the size
// and the modification and change times (a change time no copy can set; an empty or
// missing log is all 0s). An index is current only for the stamps it was written at,
// so a commit by a program that does not mark the index, or a file put back at the
// path under a reused inode number, is taken for a change.
struct qxi_ix_db_stamp {
  uint64_t size;
  int64_t mtime_ns, ctime_ns;
  bool operator==(const qxi_ix_db_stamp &o) const {
    return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
  bool operator!=(const qxi_ix_db_stamp &o) const { return !(*this == o); }
};

struct qxi_ix_section_ref {
  uint64_t offset, count;
};

struct qxi_ix_header {
  char magic[8];
  uint32_t version, byte_order;
  // The word writers change in place (index.cpp): the base is current when it equals
  // the generation of the file that completes it (its own, or its delta's).
  uint64_t state;
  uint64_t generation;              // of this file: random, never 0
  uint64_t base;                    // a delta: the generation of its base; a base: 0
  uint64_t db_dev, db_ino;          // the database file it shows (the device is not compared)
  qxi_ix_db_stamp db_file, db_log;  // as they were when this file was written
  uint64_t size;                    // of the whole file
  uint32_t flags, reserved;
  qxi_ix_section_ref sections[QXI_IX_SECTIONS];
};
static_assert(offsetof(qxi_ix_header, state) == 16, "the state word stays where writers pwrite it");

struct qxi_ix_namespace {
  int64_t id;
  uint32_t name_offset, name_length;
};

struct qxi_ix_key {
  uint32_t hash;  // 0: a free slot
  uint16_t kind;  // qxi_ix_key_kind
  uint16_t ns;    // index into the namespaces
  uint32_t key_offset, key_length;
  int64_t first, second;  // entry ids; 0 for none (a delta's slot of 0s: no entry has the key now)
};

enum qxi_ix_entry_flags : uint32_t {
  QXI_IX_REMOVED = 1,  // a delta's: the entry is gone (or no longer keyed)
};

struct qxi_ix_entry {
  int64_t id;
  uint32_t attribute_first, attribute_count;
  uint32_t key_offset, key_length;  // its key, for the writer of the next delta
  uint16_t ns;                      // index into the namespaces
  uint16_t reserved;
  uint32_t flags;
};

struct qxi_ix_attribute {
  uint32_t name_offset, name_length;
  uint32_t type_offset, type_length;
  uint32_t value_offset, value_length;
};

struct qxi_ix_glob {
  int64_t id;
  uint32_t pattern_offset, pattern_length;  // folded, as the entry's folded key
  uint16_t ns;
  uint16_t reserved[3];
};

constexpr size_t QXI_IX_RECORD_SIZE[QXI_IX_SECTIONS] = {sizeof(qxi_ix_namespace), sizeof(qxi_ix_key),
                                                        sizeof(qxi_ix_entry),     sizeof(qxi_ix_attribute),
                                                        sizeof(qxi_ix_glob),      1};

// The hash of a key slot, over the kind, namespace index and text; never 0. Eight
// bytes at a time (a byte-wise hash cost a third of a warm lookup), then MurmurHash3's
// finalizer, since qxi_ix_slot takes the top bits.
inline uint32_t qxi_ix_hash(uint16_t kind, uint16_t ns, const char *text, size_t length) {
  const uint64_t k = 0x9e3779b97f4a7c15ull;
  uint64_t h = (uint64_t(kind) << 48 | uint64_t(ns) << 32 | uint64_t(length & 0xffffffff)) * k;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, text + i, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  if (i < length) {
    uint64_t w = 0;
    std::memcpy(&w, text + i, length - i);
    h = (h ^ w) * k;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  uint32_t folded = static_cast<uint32_t>(h >> 32);
  return folded ? folded : 1;
}

// The first slot of a key with hash among count slots.
inline uint64_t qxi_ix_slot(uint32_t hash, uint64_t count) { return (uint64_t(hash) * count) >> 32; }

#endif
