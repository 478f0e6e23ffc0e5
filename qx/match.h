// SPDX-License-Identifier: MIT
// How keys are matched: the key kinds of namespaces, ASCII folding, "Files" keys
// classified for their indexes, compiled glob tables and flat key maps.
#ifndef QXI_MATCH_H
#define QXI_MATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/ascii.h"

// How a namespace finds its entries.
enum qxi_key_kind {
  QXI_KEY_NONE,   // no key: lookups find nothing
  QXI_KEY_EXACT,  // "Types": TYPE_NAME, exact
  QXI_KEY_FILE,   // "Files": FNS_FILENAME, exact, folded, "*.EXT", globs
};

// What the key of a "Files" entry is indexed under.
struct qxi_file_key {
  std::string folded;  // ASCII letters lowered
  bool has_ext = false;
  std::string ext;    // folded EXT of a plain "*.EXT" pattern
  bool glob = false;  // any other pattern with * ? or [
};

// ASCII case (convention 4) folds only A-Z, whatever the locale: the rule both programs
// fold by too.
inline char qxi_ascii_lower(char c) { return ascii_lower(c); }
std::string qxi_fold(const char *text, size_t length);
qxi_file_key qxi_classify_file_key(const std::string &key);
qxi_key_kind qxi_kind_of(const std::string &ns_name, const char **key_attribute);

// "Other glob" patterns of a namespace, compiled. Patterns are folded.
struct qxi_glob {
  int64_t id;
  std::string pattern;
};
struct qxi_trie_node {
  std::vector<std::pair<unsigned char, int>> next;
  std::vector<int> ends;  // patterns filed at this node
};
struct qxi_glob_table {
  std::vector<qxi_glob> globs;
  std::vector<qxi_trie_node> prefix, suffix, inner;  // filed by literal start, end, inside
  std::vector<int> always;                           // candidates for every text
  std::array<bool, 256> inner_first{};               // first bytes of the inner runs
  std::unordered_set<int64_t> ids;                   // the entries that are globs
  std::vector<unsigned> seen;                        // scratch of qxi_match_globs
  std::vector<int> candidates;
  unsigned stamp = 0;
};
void qxi_compile_globs(qxi_glob_table *table, std::vector<qxi_glob> globs);
// The id of the newest pattern that fnmatch(3) finds to match folded, or 0.
int64_t qxi_match_globs(qxi_glob_table *table, const std::string &folded);

// Text keys to two entry ids, in one flat table with the keys in one buffer: a probe
// reads one slot and one key, where a node-based map chases three pointers.
struct qxi_key_map {
  struct slot {
    uint64_t hash = 0;
    uint32_t offset = 0, length = 0;
    int64_t first = 0, second = 0;  // 0: none; a slot is used when first or second is set
  };
  std::vector<slot> slots;  // a power of two long, at most half full
  std::string keys;
  size_t used = 0;
  bool full = false;  // the keys passed 4 GB: the map is not to be used
  // The slot of key, made (with both ids 0) when missing.
  slot &at(const char *key, size_t length);
  const slot *find(const char *key, size_t length) const;
  bool empty() const { return used == 0; }
};

#endif
