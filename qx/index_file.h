// SPDX-License-Identifier: MIT
// The index files of index_format.h: what a writer puts in one (qxi_ix_content, made
// into the bytes of a file by qxi_ix_image) and the reader's view of a mapped base and
// its delta. No SQLite here: index.cpp connects these to the store.
#ifndef QXI_INDEX_FILE_H
#define QXI_INDEX_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/index_format.h"
#include "qx/match.h"

// ---- Writing ----

struct qxi_ix_content {
  struct ns_rec {
    int64_t id;
    std::string name;
  };
  struct entry_rec {
    int64_t id = 0, ns = 0;
    bool removed = false;
    std::string key;
    std::vector<std::array<std::string, 3>> attributes;  // name, type, value
  };
  struct key_rec {
    int64_t ns;
    uint16_t kind;
    std::string text;
    int64_t first, second;
  };
  struct glob_rec {
    int64_t ns, id;
    std::string pattern;
  };
  std::vector<ns_rec> namespaces;
  std::vector<entry_rec> entries;  // by id
  std::vector<key_rec> keys;       // each (ns, kind, text) once
  std::vector<glob_rec> globs;     // by namespace, newest first
  bool has_globs = true;           // a delta without globs leaves the base's in force
  uint64_t state = 0, generation = 0, base = 0, db_dev = 0, db_ino = 0;
  qxi_ix_db_stamp db_file{}, db_log{};
};

// The database file as it stands now: what an index must have been written for.
struct qxi_ix_db_state {
  dev_t dev = 0;
  ino_t ino = 0;
  qxi_ix_db_stamp file{}, log{};
};
// By stat of the file (the one a link leads to) and of its log, never by opening
// them: closing a descriptor of the file would drop every POSIX lock this process's
// SQLite connection holds on it. False when the file is missing.
bool qxi_ix_db_state_of(const std::string &db_file, qxi_ix_db_state *out);

// The bytes of a file holding content. False when it cannot be laid out (texts past
// 4 GB, more than 65535 namespaces, an entry of an unknown namespace).
bool qxi_ix_image(const qxi_ix_content &content, std::string *image);

// A base written straight to a file, section by section, for databases of any size:
// it holds a buffer per section, the strings that repeat (a bounded number of them)
// and the keys of one stretch of slots, never the content. The counts are known
// before (the caller counts them); the entries come first, in id order, then the
// globs, then the keys in order of their hash (qxi_ix_hash, so that each lands at its
// slot or just after the one before, as it would in any order). The records that the
// slots of a stretch lead to are found by one pass over the entries written.
class qxi_ix_base_writer {
 public:
  struct counts {
    uint64_t keys = 0, entries = 0, attributes = 0, globs = 0;
  };
  // Over fd (an empty file open for writing and reading), for a base of namespaces;
  // stretch: the keys of one stretch (0: as many as a stretch holds at most).
  qxi_ix_base_writer(int fd, std::vector<qxi_ix_content::ns_rec> namespaces, const counts &c,
                     size_t stretch = 0);
  bool add_entry(const qxi_ix_content::entry_rec &e);
  bool add_glob(const qxi_ix_content::glob_rec &g);
  bool add_key(const qxi_ix_content::key_rec &k);
  // The index of namespace id among the namespaces (for qxi_ix_hash), -1 when none.
  int ns_index(int64_t id) const;
  // Writes what is left and the header; false when any step failed or the records
  // added are not the counts announced.
  bool finish(const qxi_ix_content &header);

 private:
  struct out {
    uint64_t at = 0;  // where buf goes in the file
    std::string buf;
  };
  // A key whose slot is placed but whose answer is not yet found.
  struct pending {
    int64_t id;              // the entry whose record may answer for it, 0 when none can
    uint64_t slot;           // in the stretch, or in the table for a key that wrapped
    uint32_t key, key_size;  // its key record's fields, in keys_text_ (or wrapped_text_)
    uint32_t ref;
    uint16_t kind;
  };
  bool put(out *o, const void *data, size_t n);
  bool flush(out *o);
  void text(std::string *rec, const std::string &t, bool intern);
  bool append_record(const std::string &rec, uint32_t *at);
  bool resolve(std::vector<pending> *keys);
  bool write_stretch();
  int fd_;
  size_t stretch_size_;
  bool ok_ = true, keys_begun_ = false;
  std::vector<qxi_ix_content::ns_rec> namespaces_;
  counts want_, have_;
  uint64_t slots_ = 0, next_slot_ = 0, stretch_ = 0;  // the stretch's first slot
  uint32_t last_hash_ = 0;
  int64_t last_id_ = 0;
  uint32_t flags_ = 0;
  std::vector<qxi_ix_slot> stretch_slots_;
  std::vector<pending> stretch_keys_, wrapped_;
  std::string keys_text_, wrapped_text_;
  qxi_ix_section_ref sections_[QXI_IX_SECTIONS]{};
  out directory_, globs_, records_;
  uint64_t records_size_ = 0, entries_end_ = 0;
  std::string strings_;
  std::unordered_map<std::string, uint32_t> interned_;
};

// ---- Reading ----

// One mapped file. Its header is checked (qxi_ix_valid) and copied, so that bounds
// hold even if the file is rewritten in place while mapped; records are checked at use.
//
// A file cut short under its mapping (cp or rsync --inplace over it, which truncate
// first) would raise SIGBUS at the next read of a lost page. libqx's SIGBUS handler
// (installed at the first map; a fault elsewhere goes on to the handler before it, or
// to the default action) puts a page of zeros in the lost one's place and counts the
// fault: the reads that met it are dropped (qxi_ix_fault_count), the view goes on in
// SQLite, and the next session maps the file anew.
struct qxi_ix_file {
  const unsigned char *data = nullptr;
  size_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  int region = -1;       // its slot among the mappings the handler knows
  uint32_t lookups = 0;  // while read page by page (qxi_ix_map)
  // The entry the last lookup found here and where its values lie in the records, so
  // that reading them after it finds them at once.
  mutable int64_t last_id = 0;
  mutable uint64_t last_at = 0;
  // The name of the attribute last read and its reference in the strings (0: none).
  mutable std::string name;
  mutable uint64_t name_ref = 0;
  qxi_ix_header copy{};
  const qxi_ix_header *header() const { return &copy; }
};

// Whether size bytes at data hold a header this reader knows, whose sections lie inside.
bool qxi_ix_valid(const void *data, size_t size);
// Whether a file may be read as an index: a regular file of the process's own user that
// no one else may write. Its answers decide what program opens a file, so an index
// another user planted or could change (a database in a shared folder) is not used.
bool qxi_ix_trusted(const struct stat &sb);
// Maps the regular file at path (read-only, shared), or leaves f empty: false when it is
// missing, not trusted or not valid.
bool qxi_ix_map(const std::string &path, qxi_ix_file *f);
void qxi_ix_unmap(qxi_ix_file *f);
// The header as it is now in the file is still valid and the same as when mapped.
bool qxi_ix_still_valid(const qxi_ix_file &f);
// The state word, read as it is now in the file's shared pages.
uint64_t qxi_ix_state(const qxi_ix_file &f);
// How many lost pages of mapped index files the process has met so far; whether f
// lost one since it was mapped.
uint64_t qxi_ix_fault_count();
bool qxi_ix_faulted(const qxi_ix_file &f);

// A base with its delta (if its state names one): lookups see the delta first.
struct qxi_ix_view {
  qxi_ix_file base, delta;
  bool damaged = false;  // a record pointed outside its file: the view serves no more
  std::unordered_map<int64_t, qxi_glob_table> globs;  // compiled at first use, by namespace id
  std::string scratch;
};

// A view of the caller's own, unmapped when it goes out of scope.
struct qxi_ix_scoped_view : qxi_ix_view {
  qxi_ix_scoped_view() = default;
  qxi_ix_scoped_view(const qxi_ix_scoped_view &) = delete;
  qxi_ix_scoped_view &operator=(const qxi_ix_scoped_view &) = delete;
  ~qxi_ix_scoped_view() {
    qxi_ix_unmap(&base);
    qxi_ix_unmap(&delta);
  }
};

// Whether the view shows the database db as of now: the base's state names the base
// itself (no delta) or the mapped delta, made for this base, and the file that
// completes the index was written for db's identity and stamps.
bool qxi_ix_current(const qxi_ix_view &v, const qxi_ix_db_state &db);
// The same for the header of the file that completes an index.
bool qxi_ix_written_for(const qxi_ix_header &h, const qxi_ix_db_state &db);

// The lookups. Each gives -1 when the files are damaged (and sets v->damaged).
// The id of namespace name, or 0.
int64_t qxi_ix_namespace_id(qxi_ix_view *v, const char *name);
// The entry that qx_get_entry finds for text in namespace ns of kind, 0 when none.
int64_t qxi_ix_match(qxi_ix_view *v, int64_t ns, qxi_key_kind kind, const char *text);
// The value of attribute name of entry id: 1 with *value set, 0 when it has none.
int qxi_ix_value(qxi_ix_view *v, int64_t id, const std::string &name, const char **value);

// Raw access for the writer of the next delta and for the check. An entry's record as
// the view has it (the delta's, else the base's); false when neither has one.
struct qxi_ix_entry_view {
  int64_t id = 0, ns = 0;
  bool removed = false;
  std::string key;
  std::vector<std::array<std::string, 3>> attributes;
};
int qxi_ix_entry_of(qxi_ix_view *v, int64_t id, qxi_ix_entry_view *out);
// Every record of one file (for the writer and the check); false when damaged.
bool qxi_ix_read_all(const qxi_ix_file &f, qxi_ix_content *out);

#endif
