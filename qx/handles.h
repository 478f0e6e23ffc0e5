// SPDX-License-Identifier: MIT
// The records behind qx.h's opaque handles and the tables of handles given out, which
// the session's state holds; handing them out and checking them: handle_checks.h.
#ifndef QXI_HANDLES_H
#define QXI_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/match.h"
#include "qx/qx.h"

struct qx_namespace_rec {
  bool live = false;  // given out this session (see qxi_slab)
  int64_t id = 0;
  std::string name;
  qxi_key_kind kind = QXI_KEY_NONE;
  const char *key_attribute = nullptr;  // the attribute that holds the key, or null
  bool added_in_write = false;          // rolled back with the write transaction
  bool dead = false;                    // its namespace was rolled back: the handle is refused
  std::unordered_map<std::string, qx_attribute_rec *> attributes;  // of the attribute slab
};

struct qx_attribute_rec {
  bool live = false;
  qx_namespace_rec *ns = nullptr;
  std::string name;
};

struct qxi_pending_attribute {
  std::string name, type, value;
};

// How an entry handle is held: refused (free, or its entry removed), until its write
// transaction or session ends, or pooled (live while session_no is the pool's).
enum qxi_hold : uint8_t { QXI_REFUSED, QXI_HELD, QXI_POOLED };

struct qx_entry_rec {
  qxi_hold hold = QXI_REFUSED;
  qx_namespace_rec *ns = nullptr;
  int64_t id = 0;           // 0 until stored
  bool of_write = false;    // handed out inside the write transaction: freed at its end
  uint64_t session_no = 0;  // a handle got outside writes: the session it was last given to
  struct qxi_entry_values *values = nullptr;  // its values, while generation is the read memory's
  uint64_t generation = 0;
  std::vector<qxi_pending_attribute> pending;  // attributes of an entry not yet stored
};

// The records of one kind of handle, in blocks that stay for the life of the process:
// a pointer is taken for one of them by its address alone, so a pointer that is none
// (forged, of another kind) is refused without being read, and the record of a freed
// handle is still there to say that it is refused. A freed record goes back to its
// default state and may be given out again.
template <typename T>
class qxi_slab {
 public:
  T *take() {
    if (!free_.empty()) {
      T *p = free_.back();
      free_.pop_back();
      return p;
    }
    if (blocks_.empty() || blocks_.back().made == blocks_.back().count) {
      // Each block twice the last: a few blocks to look through at any size.
      size_t count = blocks_.empty() ? 64 : blocks_.back().count * 2;
      blocks_.push_back({static_cast<T *>(::operator new(count * sizeof(T))), count, 0});
    }
    block &b = blocks_.back();
    return new (b.first + b.made++) T();
  }
  void give_back(T *p) {
    *p = T();
    free_.push_back(p);
  }
  // The record at p, or null when p is the address of none of them. Compared as
  // numbers: p may point anywhere, or nowhere.
  T *record_at(const void *p) const {
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    for (size_t i = blocks_.size(); i-- > 0;) {
      const block &b = blocks_[i];
      uintptr_t offset = at - reinterpret_cast<uintptr_t>(b.first);
      if (offset < b.made * sizeof(T)) return offset % sizeof(T) ? nullptr : b.first + offset / sizeof(T);
    }
    return nullptr;
  }

 private:
  struct block {
    T *first;
    size_t count, made;  // records room is made for, and records made
  };
  std::vector<block> blocks_;
  std::vector<T *> free_;
};

// Entry ids to the pool's handles: open addressing, so that a lookup is one probe
// of one array in the common case.
class qxi_id_table {
 public:
  qx_entry_rec *find(int64_t id) const;
  void put(int64_t id, qx_entry_rec *e);
  void erase(int64_t id);
  template <typename F>
  void each(F f) const {
    for (const slot &s : slots_)
      if (s.id) f(s.entry);
  }
  void clear();

 private:
  struct slot {
    int64_t id = 0;  // 0: empty (entry ids start at 1)
    qx_entry_rec *entry = nullptr;
  };
  size_t home(int64_t id) const;
  std::vector<slot> slots_;
  size_t used_ = 0;
};

// Entry handles got outside writes: one per entry for the connection, live while
// session_no matches, so a folder's lookups in each new session allocate nothing.
struct qxi_handle_pool {
  uint64_t session_no = 0;
  qxi_id_table handles;
};

// What the session has given out. Each kind of handle has its own slab, and each
// record says whether it is live: a handle of one kind passed where another belongs
// is refused, never read as the wrong record.
struct qxi_handles {
  qxi_slab<qx_namespace_rec> namespace_slab;
  qxi_slab<qx_attribute_rec> attribute_slab;
  qxi_slab<qx_entry_rec> entry_slab;
  std::vector<qx_namespace_rec *> namespaces;
  std::vector<qx_entry_rec *> session_entries, write_entries;  // given back at their end
  std::vector<std::unique_ptr<char[]>> session_values, write_values;
  std::unordered_map<int64_t, qx_entry_rec *> entry_by_id;
  qxi_handle_pool pool;
};

#endif
