// SPDX-License-Identifier: MIT
// The read-only index beside a database (PATH-index, and PATH-index-delta for what
// changed since it was written): what lookups and attribute reads outside write
// transactions need, laid out to be mapped and used as it lies, with no parsing at
// open. Both files have one layout; the reader checks every offset, length and varint
// at use, so that a damaged or hostile file is only ever taken for a missing one.
//
// A file: the header, then sections at 8-aligned offsets:
//   namespaces  qxi_ix_namespace[count]
//   slots       qxi_ix_slot[count], an open-addressing table probed from qxi_ix_slot_of
//               (linear, at most 3 in 4 used): 8 to a cache line
//   directory   uint32_t[count]: each entry's record (in 4-byte units of the records),
//               in id order, for lookups by id
//   globs       qxi_ix_glob[count], by namespace, newest first
//   records     bytes: entry records in id order, then glob patterns and key records,
//               each 4-aligned
//   strings     bytes: names, types and repeated values, each once, as
//               uint32_t length, text, NUL (4-aligned); and the namespaces' names
// A slot leads straight to the record of the entry that answers for its key, which
// holds the key text (the slot is verified against it, by the rule of its kind) and
// the entry's attributes together: one or two cache lines per hit. An entry record:
//   varint id, varint (namespace index << 1 | removed), varint key length, key, NUL,
//   varint attribute count, then per attribute varint name and varint type (string
//   references) and varint value: (reference << 1 | 1) for a string, else
//   (length << 1) and the text inline, NUL-terminated.
// What one entry cannot say goes through a key record, which the slot's top bit
// marks: a folded key whose newest exact and newest folding entries differ, a delta's
// "no entry has this key now", a winner that lies in another file. A key record:
//   varint namespace index, varint first, varint second, varint text length, text, NUL.
// Texts end in a NUL, so values are handed out as they lie. Integers are of the
// machine that wrote the file (byte_order tells another's apart).
#ifndef QXI_INDEX_FORMAT_H
#define QXI_INDEX_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr char QXI_IX_MAGIC[8] = {'Q', 'X', 'I', 'N', 'D', 'E', 'X', '\n'};
constexpr uint32_t QXI_IX_VERSION = 4;
constexpr uint32_t QXI_IX_BYTE_ORDER = 0x01020304;

enum qxi_ix_section {
  QXI_IX_NAMESPACES,
  QXI_IX_SLOTS,
  QXI_IX_DIRECTORY,
  QXI_IX_GLOBS,
  QXI_IX_RECORDS,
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

// A slot: the hash of its key (0: free; its low two bits are the kind, so that a slot
// of one kind is never taken for another's) and where its answer lies.
struct qxi_ix_slot {
  uint32_t hash;
  uint32_t ref;  // QXI_IX_KEY_RECORD | offset, or offset, in 4-byte units of the records
};
constexpr uint32_t QXI_IX_KEY_RECORD = 0x80000000u;

enum qxi_ix_entry_flags : uint32_t {
  QXI_IX_REMOVED = 1,  // a delta's: the entry is gone (or no longer keyed)
};

struct qxi_ix_glob {
  int64_t id;
  uint32_t pattern_at,
      pattern_length;  // in 4-byte units of the records; folded, as the entry's folded key
  uint16_t ns;
  uint16_t reserved[3];
};

constexpr size_t QXI_IX_RECORD_SIZE[QXI_IX_SECTIONS] = {
    sizeof(qxi_ix_namespace), sizeof(qxi_ix_slot), sizeof(uint32_t), sizeof(qxi_ix_glob), 1, 1};

// The hash of a key slot, over the kind, namespace index and text; never 0 (the kind
// is its low two bits). Eight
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
    // Byte by byte: a copy of a variable length is a call.
    uint64_t w = 0;
    for (size_t j = 0; i + j < length; ++j)
      w |= uint64_t(static_cast<unsigned char>(text[i + j])) << (8 * j);
    h = (h ^ w) * k;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return (static_cast<uint32_t>(h >> 32) & ~3u) | (kind & 3u);
}

// The first slot of a key with hash among count slots.
inline uint64_t qxi_ix_slot_of(uint32_t hash, uint64_t count) { return (uint64_t(hash) * count) >> 32; }

#endif
