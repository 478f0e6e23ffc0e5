// SPDX-License-Identifier: MIT
// Fuzzes libqx on database files it did not write: the input is the file. The file
// check reads it, a session is begun on it, lookups and a walk read it, and a write
// transaction adds a record. A file that qx_begin refuses must be left byte for byte
// as it was; a file accepted may turn out damaged, but every call must give a known
// code and nothing may crash or trip a sanitizer. Any broken rule aborts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/files.h"
#include "fuzz/support/qx_fuzz.h"
#include "qx/qx.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::check_code;
using qx_fuzz::visit_problem;

bool same_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string got;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got.size() == size && (size == 0 || std::memcmp(got.data(), data, size) == 0);
}

int visit_row(const qx_walk_row *row, void *) {
  check(row->ns && row->name && row->type && row->value, "a walk row with a null field");
  // A file written elsewhere may hold NUL bytes inside a value: the length counts them.
  check(row->value[row->value_length] == '\0' && std::strlen(row->value) <= row->value_length,
        "a walk value whose length is wrong");
  return 0;
}

// Reads what a desktop and the registration read.
void read_some() {
  qx_namespace files = qx_get_namespace_id("Files");
  qx_namespace types = qx_get_namespace_id("Types");
  qx_attribute type_of = files ? qx_get_attribute_id(files, "FNS_TYPE") : nullptr;
  qx_attribute icon = types ? qx_get_attribute_id(types, "TYPE_ICON") : nullptr;
  for (const char *name : {"edit.exe", "EDIT.EXE", "letter.wri", "a.tar.gz", "Makefile", "x"}) {
    qx_entry e = files ? qx_get_entry(files, 1, name) : nullptr;
    const char *type = e ? qx_get_attribute(files, e, type_of) : nullptr;
    qx_entry t = type && types ? qx_get_entry(types, 1, type) : nullptr;
    const char *path = t ? qx_get_attribute(types, t, icon) : nullptr;
    if (path) check(std::strlen(path) < (1u << 24), "a value without its end");
  }
}

// One record as the registration writes it.
void write_record() {
  if (qx_start_write("user") != QX_OK) return;
  qx_namespace files = nullptr;
  if (qx_add_namespace("Files", &files) != QX_OK) files = qx_get_namespace_id("Files");
  qx_entry e = files ? qx_get_entry(files, 1, "new.exe") : nullptr;
  if (files && !e && qx_alloc_entry(files, &e) != QX_OK) e = nullptr;
  if (e) {
    check_code(qx_add_attribute(files, &e, "FNS_FILENAME", "str", "new.exe", 7));
    check_code(qx_add_attribute(files, &e, "FNS_TYPE", "refto-Types", "New-prog", 8));
    check_code(qx_add_entry(files, e));
  }
  check_code(qx_commit_write(0));
  qx_end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qx_fuzz::make_folder("qx_file_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two files in turn, so the one the library last had open is never replaced under it.
  const std::string &db = qx_fuzz::next_database();
  check(fuzz_files::write_input(db, data, size), "cannot write the input");

  // The file check reads what a session may refuse, and changes nothing either way.
  check_code(qx_check_file(db.c_str(), visit_problem, nullptr));
  int begun = qx_begin(nullptr);
  check_code(begun);
  if (begun == QX_OK) {
    read_some();
    check_code(qx_walk(visit_row, nullptr));
    qx_end();
    if (qx_begin(nullptr) == QX_OK) write_record();
    qx_abort_write(0);
    qx_end();
  } else {
    check(qx_start_write("user") == QX_ERR_NOT_BEGUN, "a write without a session");
    check(same_file(db, data, size), "a refused file was changed");
  }
  return 0;
}
