// SPDX-License-Identifier: MIT
// Fuzzes libqx's operations in any order and with any arguments: the input is decoded
// into a sequence of calls (one byte picks the operation, the next ones its arguments
// and handle slots) against a fresh database in a temp folder. Handles may be null,
// stale, of another kind or forged; values may hold NUL bytes or lie about their
// length. Every result must be a known code, a walk's rows must be whole, and
// afterwards nothing may be left open and the file must pass the file check.
// Any crash, sanitizer report or broken rule aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/qx_fuzz.h"
#include "qx/qx.h"
#include "tests/support/file_check.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::check_code;
using qx_fuzz::visit_problem;

// Reads the input front to back; past its end every read gives 0.
struct reader {
  const uint8_t *p, *end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  bool done() const { return p >= end; }
  // A text of up to 15 bytes from the input (NUL bytes included), or one of a few
  // that the library knows.
  std::string text(const char *const *known, size_t count) {
    uint8_t b = byte();
    if (b < 0xc0) return known[b % count];
    std::string s;
    for (size_t n = b & 0x0f; n > 0 && !done(); --n) s += static_cast<char>(byte());
    return s;
  }
};

const char *const NAMESPACES[] = {"Files", "Types", "Misc", ""};
const char *const ATTRIBUTES[] = {"FNS_FILENAME", "FNS_TYPE", "TYPE_NAME", "TYPE_ICON", "TAG", ""};
const char *const TYPES[] = {"str", "type-id", "refto-Types", ""};
const char *const VALUES[] = {"edit.exe", "Editor-prog", "*.wri",    "*.tar.gz", "Make*",
                              "[a-c]*.x", "EDIT.EXE",    "a.tar.gz", "",         "nemvo -s $FILE"};

// Handle slots. A slot holds what the library gave (maybe stale by now), null, or a
// forged pointer the library never gave out.
char forged[64];
qx_namespace namespaces[4];
qx_entry entries[8];
qx_attribute attributes[4];

void clear_slots() {
  for (auto &n : namespaces) n = nullptr;
  for (auto &e : entries) e = nullptr;
  for (auto &a : attributes) a = nullptr;
}

qx_namespace ns_arg(reader &in) {
  uint8_t b = in.byte();
  if (b == 0xff) return reinterpret_cast<qx_namespace>(forged);
  if (b == 0xfe) return reinterpret_cast<qx_namespace>(entries[0]);  // a handle of another kind
  return namespaces[b % 4];
}
qx_entry entry_arg(reader &in) {
  uint8_t b = in.byte();
  if (b == 0xff) return reinterpret_cast<qx_entry>(forged);
  if (b == 0xfe) return reinterpret_cast<qx_entry>(namespaces[0]);
  return entries[b % 8];
}
qx_attribute attribute_arg(reader &in) {
  uint8_t b = in.byte();
  if (b == 0xff) return reinterpret_cast<qx_attribute>(forged);
  if (b == 0xfe) return reinterpret_cast<qx_attribute>(entries[0]);
  return attributes[b % 4];
}

int visit_row(const qx_walk_row *row, void *) {
  check(row->ns && row->name && row->type && row->value, "a walk row with a null field");
  check(std::strlen(row->value) == row->value_length, "a walk value whose length is wrong");
  return 0;
}

// A value write: the value's bytes and the length passed, which may exceed them.
int write_value(reader &in, bool modify) {
  qx_namespace ns = ns_arg(in);
  uint8_t slot = in.byte() % 9;  // 8: no entry address at all
  std::string name = in.text(ATTRIBUTES, 6), type = in.text(TYPES, 4), value = in.text(VALUES, 10);
  int length = static_cast<int>(value.size());
  uint8_t lie = in.byte();
  if (lie == 0xff) length = -1;
  if (lie == 0xfe) length += 1;  // past the text, onto its terminator
  qx_entry *entry = slot == 8 ? nullptr : &entries[slot];
  const char *t = in.byte() == 0xff ? nullptr : type.c_str();
  return modify ? qx_modify_attribute(ns, entry, name.c_str(), t, value.c_str(), length)
                : qx_add_attribute(ns, entry, name.c_str(), t, value.c_str(), length);
}

void run_call(reader &in) {
  int reserved = 0;
  switch (in.byte() % 20) {
    case 0:
      check_code(qx_begin(in.byte() == 0xff ? &reserved : nullptr));
      break;
    case 1: {
      uint8_t b = in.byte();
      check_code(qx_start_write(b == 0xff ? nullptr : b == 0xfe ? "system" : "user"));
      break;
    }
    case 2: {
      std::string name = in.text(NAMESPACES, 4);
      check_code(qx_add_namespace(name.c_str(), &namespaces[in.byte() % 4]));
      break;
    }
    case 3: {
      std::string name = in.text(NAMESPACES, 4);
      namespaces[in.byte() % 4] = qx_get_namespace_id(name.c_str());
      break;
    }
    case 4: {
      qx_namespace ns = ns_arg(in);
      std::string name = in.text(ATTRIBUTES, 6);
      attributes[in.byte() % 4] = qx_get_attribute_id(ns, name.c_str());
      break;
    }
    case 5: {
      qx_namespace ns = ns_arg(in);
      int count = in.byte() == 0xff ? 2 : 1;
      std::string text = in.text(VALUES, 10);
      entries[in.byte() % 8] = qx_get_entry(ns, count, text.c_str());
      break;
    }
    case 6: {
      qx_namespace ns = ns_arg(in);
      qx_entry e = entry_arg(in);
      const char *value = qx_get_attribute(ns, e, attribute_arg(in));
      if (value) check(std::strlen(value) < (1u << 20), "a value without its end");
      break;
    }
    case 7:
      check_code(qx_alloc_entry(ns_arg(in), &entries[in.byte() % 8]));
      break;
    case 8:
      check_code(write_value(in, false));
      break;
    case 9:
      check_code(write_value(in, true));
      break;
    case 10:
      check_code(qx_add_entry(ns_arg(in), entry_arg(in)));
      break;
    case 11:
      check_code(qx_remove_entry(ns_arg(in), entry_arg(in)));
      break;
    case 12:
      check_code(qx_commit_write(in.byte() == 0xff ? 1 : 0));
      break;
    case 13:
      check_code(qx_abort_write(0));
      break;
    case 14:
      check_code(qx_end());
      break;
    case 15:
      check_code(qx_set_sync(in.byte() % 3));
      break;
    case 16:
      check_code(qx_sync());
      break;
    case 17:
      check_code(qx_walk(visit_row, nullptr));
      break;
    case 18:
      check_code(qx_check_file(qx_fuzz::current_database().c_str(), visit_problem, nullptr));
      break;
    case 19:
      check(qx_strerror(static_cast<int8_t>(in.byte())) != nullptr, "qx_strerror gave null");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qx_fuzz::make_folder("qx_calls_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two database files in turn: the one the library last had open is never removed
  // under it, and every input starts from an empty database. qx_begin on the other
  // file lets go of the old connection.
  const std::string &db = qx_fuzz::next_database();
  qx_set_sync(QX_SYNC_FULL);
  clear_slots();

  reader in{data, data + size};
  for (int calls = 0; !in.done() && calls < 200; ++calls) run_call(in);

  // However the calls ended, nothing is left open and the file is sound.
  qx_abort_write(0);
  qx_end();
  clear_slots();
  check(qx_begin(nullptr) == QX_OK, "no session after the calls");
  check(qx_start_write("user") == QX_OK, "a write transaction left open");
  check(qx_commit_write(0) == QX_OK, "an empty commit failed");
  check(qx_sync() == QX_OK, "a sync failed");
  qx_end();
  struct stat sb;
  check(stat(db.c_str(), &sb) != 0 || test_support::file_check(db) == "ok",
        "the file fails the file check");
  return 0;
}
