// SPDX-License-Identifier: MIT
// The steps of a lookup (qx_get_entry), in their order, written once for every place
// an answer comes from: libqx's mapped index, SQLite (the writer's view and readers
// without an index) and the tests' double. A new step, or another order, is made here.
//
// "Types" keys match exactly. "Files" keys, in this order:
//   1. the key is the text exactly;
//   2. the key is the text ignoring ASCII case;
//   3. a plain "*.EXT" pattern (schema/key_kind.h) whose EXT is, ignoring case, the
//      longest dotted suffix of the text that has one (a.tar.gz tries *.tar.gz, then *.gz);
//   4. any other pattern that matches (fnmatch, case folded).
// In each step the newest entry wins: a later registration overrides an earlier one.
//
// A source answers the steps; each answer is an entry id, 0 for none, or -1 when the
// source cannot answer (a damaged file, a failed read), which ends the lookup with -1:
//   int64_t exact(std::string_view text)   the newest key that is text ("Types")
//   bool keys(std::string_view text, const std::string &folded, bool capitals,
//             int64_t *exact, int64_t *folding)
//       steps 1 and 2 in one probe: the newest key that is text, and the newest that
//       folds to folded; false when the source cannot answer
//   int64_t ext(const char *ext, size_t length)   step 3, for one folded EXT
//   int64_t glob(const std::string &folded)       step 4
#ifndef SCHEMA_LOOKUP_H
#define SCHEMA_LOOKUP_H

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace schema {

// The entry that text finds in a namespace keyed as file names (file_keys) or
// exactly. folded is the caller's buffer, so that a lookup need allocate nothing.
template <typename Source>
int64_t find_entry(Source &source, bool file_keys, std::string_view text, std::string *folded) {
  if (!file_keys) return source.exact(text);
  folded->assign(text.data(), text.size());
  for (char &c : *folded) c = ascii_lower(c);
  int64_t exact = 0, folding = 0;
  if (!source.keys(text, *folded, std::string_view(*folded) != text, &exact, &folding)) return -1;
  if (exact) return exact;
  if (folding) return folding;
  for (size_t dot = folded->find('.'); dot != std::string::npos; dot = folded->find('.', dot + 1))
    if (int64_t id = source.ext(folded->data() + dot + 1, folded->size() - dot - 1)) return id;
  return source.glob(*folded);
}

}  // namespace schema

#endif
