// SPDX-License-Identifier: MIT
// How namespace names map to keys, and how a "Files" key is indexed for lookups.
#include "qx/match.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "schema/key_kind.h"
#include "schema/names.h"

std::string qxi_fold(const char *text, size_t length) {
  std::string out(text, length);
  for (char &c : out) c = qxi_ascii_lower(c);
  return out;
}

qxi_key_kind qxi_kind_of(const std::string &ns_name, const char **key_attribute) {
  if (ns_name == schema::types) {
    *key_attribute = schema::type_name;
    return QXI_KEY_EXACT;
  }
  if (ns_name == schema::files) {
    *key_attribute = schema::fns_filename;
    return QXI_KEY_FILE;
  }
  *key_attribute = nullptr;
  return QXI_KEY_NONE;
}

qxi_file_key qxi_classify_file_key(const std::string &key) {
  qxi_file_key k;
  k.folded = qxi_fold(key.data(), key.size());
  schema::key_kind kind = schema::kind_of_file_key(key);
  k.has_ext = kind == schema::key_kind::ext;
  if (k.has_ext) k.ext = k.folded.substr(2);
  k.glob = kind == schema::key_kind::glob;
  return k;
}

// ---- "Other glob" patterns, compiled once per snapshot ----
//
// Each pattern is filed under one literal part that every text it matches must hold:
// its literal start (a trie walked from the text's start), else its literal end (a
// trie of reversed ends walked from the text's end), else its longest literal run
// inside (a trie walked from every position of the text). A pattern with no literal
// part at all, or one this parser does not fully understand, is a candidate for every
// text. A text's candidates are then tried with fnmatch itself, newest first, so the
// result is fnmatch's by construction; the filing only leaves out patterns that cannot
// match. A miss costs a walk over the text, whatever the number of patterns.

namespace {

// The literal runs of a pattern as fnmatch(3) with flags 0 reads it: * ? and bracket
// expressions are wild; a backslash makes the next character literal. False for forms
// whose reading is not plain (a trailing backslash, a bracket without its end, or with
// a backslash, a class or another bracket inside): such a pattern is tried on every text.
bool literal_runs(const std::string &p, std::vector<std::string> *runs, bool *starts_wild,
                  bool *ends_wild) {
  runs->clear();
  std::string run;
  bool at_start = true, last_wild = false;
  auto wild = [&] {
    if (!run.empty()) runs->push_back(run);
    run.clear();
    if (at_start) *starts_wild = true;
    at_start = false;
    last_wild = true;
  };
  *starts_wild = *ends_wild = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '*' || c == '?') {
      wild();
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a ']' first is a member
      while (j < p.size() && p[j] != ']' && p[j] != '[' && p[j] != '\\') ++j;
      if (j == p.size() || p[j] != ']') return false;
      wild();
      i = j;
      continue;
    }
    if (c == '\\' && ++i == p.size()) return false;
    run += p[i];
    at_start = last_wild = false;
  }
  if (!run.empty()) runs->push_back(run);
  *ends_wild = last_wild;
  return true;
}

int trie_child(std::vector<qxi_trie_node> &trie, int node, unsigned char c) {
  for (const auto &next : trie[static_cast<size_t>(node)].next)
    if (next.first == c) return next.second;
  int child = static_cast<int>(trie.size());
  trie[static_cast<size_t>(node)].next.push_back({c, child});
  trie.emplace_back();
  return child;
}

template <typename It>
void trie_add(std::vector<qxi_trie_node> &trie, It begin, It end, int pattern) {
  if (trie.empty()) trie.emplace_back();
  int node = 0;
  for (It it = begin; it != end; ++it) node = trie_child(trie, node, static_cast<unsigned char>(*it));
  trie[static_cast<size_t>(node)].ends.push_back(pattern);
}

// Adds the patterns filed along the path that text[from..] (or, backwards, text[..from])
// spells out in trie.
void trie_walk(const std::vector<qxi_trie_node> &trie, const std::string &text, size_t from,
               bool backwards, std::vector<int> *out) {
  if (trie.empty()) return;
  int node = 0;
  size_t i = from;
  while (true) {
    for (int p : trie[static_cast<size_t>(node)].ends) out->push_back(p);
    if (backwards ? i == 0 : i >= text.size()) return;
    unsigned char c = static_cast<unsigned char>(backwards ? text[i - 1] : text[i]);
    int child = -1;
    for (const auto &next : trie[static_cast<size_t>(node)].next)
      if (next.first == c) {
        child = next.second;
        break;
      }
    if (child < 0) return;
    node = child;
    backwards ? --i : ++i;
  }
}

}  // namespace

void qxi_compile_globs(qxi_glob_table *table, std::vector<qxi_glob> globs) {
  table->globs = std::move(globs);
  table->prefix.clear();
  table->suffix.clear();
  table->inner.clear();
  table->always.clear();
  table->ids.clear();
  table->inner_first.fill(false);
  table->seen.assign(table->globs.size(), 0);
  table->stamp = 0;
  std::vector<std::string> runs;
  for (size_t i = 0; i < table->globs.size(); ++i) {
    const std::string &p = table->globs[i].pattern;
    int index = static_cast<int>(i);
    table->ids.insert(table->globs[i].id);
    bool starts_wild = false, ends_wild = false;
    if (!literal_runs(p, &runs, &starts_wild, &ends_wild) || runs.empty()) {
      table->always.push_back(index);
      continue;
    }
    // Filed under its longest literal part, the one fewest texts hold; a start or an
    // end of that length is cheaper to look for than a run inside.
    const std::string *longest = &runs.front();
    for (const auto &r : runs)
      if (r.size() > longest->size()) longest = &r;
    if (!starts_wild && runs.front().size() == longest->size()) {
      trie_add(table->prefix, runs.front().begin(), runs.front().end(), index);
    } else if (!ends_wild && runs.back().size() == longest->size()) {
      trie_add(table->suffix, runs.back().rbegin(), runs.back().rend(), index);
    } else {
      trie_add(table->inner, longest->begin(), longest->end(), index);
      table->inner_first[static_cast<unsigned char>((*longest)[0])] = true;
    }
  }
}

int64_t qxi_match_globs(qxi_glob_table *table, const std::string &folded) {
  if (table->globs.empty()) return 0;
  std::vector<int> &candidates = table->candidates;
  candidates.assign(table->always.begin(), table->always.end());
  trie_walk(table->prefix, folded, 0, false, &candidates);
  trie_walk(table->suffix, folded, folded.size(), true, &candidates);
  if (!table->inner.empty())
    for (size_t i = 0; i < folded.size(); ++i)
      if (table->inner_first[static_cast<unsigned char>(folded[i])])
        trie_walk(table->inner, folded, i, false, &candidates);
  if (candidates.empty()) return 0;
  // A pattern is filed once but an inner run can be met at several positions.
  if (++table->stamp == 0) {
    std::fill(table->seen.begin(), table->seen.end(), 0);
    table->stamp = 1;
  }
  size_t kept = 0;
  for (int c : candidates)
    if (table->seen[static_cast<size_t>(c)] != table->stamp) {
      table->seen[static_cast<size_t>(c)] = table->stamp;
      candidates[kept++] = c;
    }
  candidates.resize(kept);
  const auto &globs = table->globs;
  std::sort(candidates.begin(), candidates.end(), [&globs](int a, int b) {
    return globs[static_cast<size_t>(a)].id > globs[static_cast<size_t>(b)].id;
  });
  for (int c : candidates)
    if (fnmatch(globs[static_cast<size_t>(c)].pattern.c_str(), folded.c_str(), 0) == 0)
      return globs[static_cast<size_t>(c)].id;
  return 0;
}

// ---- qxi_key_map ----

namespace {

uint64_t hash_key(const char *key, size_t length) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ull;
  return h | 1;  // never 0, which marks a free slot
}

}  // namespace

const qxi_key_map::slot *qxi_key_map::find(const char *key, size_t length) const {
  if (slots.empty()) return nullptr;
  uint64_t h = hash_key(key, length);
  size_t mask = slots.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const slot &s = slots[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == h && s.length == length && std::memcmp(keys.data() + s.offset, key, length) == 0)
      return &s;
  }
}

qxi_key_map::slot &qxi_key_map::at(const char *key, size_t length) {
  static slot spare;
  if (full || length > UINT32_MAX - keys.size()) {
    full = true;
    spare = slot();
    return spare;
  }
  if ((used + 1) * 2 > slots.size()) {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 16 : old.size() * 2, slot());
    size_t mask = slots.size() - 1;
    for (const slot &s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask;
      while (slots[i].hash != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
  uint64_t h = hash_key(key, length);
  size_t mask = slots.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    slot &s = slots[i];
    if (s.hash == 0) break;
    if (s.hash == h && s.length == length && std::memcmp(keys.data() + s.offset, key, length) == 0)
      return s;
  }
  slot &s = slots[i];
  s.hash = h;
  s.offset = static_cast<uint32_t>(keys.size());
  s.length = static_cast<uint32_t>(length);
  keys.append(key, length);
  ++used;
  return s;
}
