// SPDX-License-Identifier: MIT
// Fuzzes the reader of the index beside the database: the input is the file, mapped as
// a reader maps it, taken as a base (and, when its first byte is odd, as its own delta
// too). Lookups of every step, attribute reads, the namespaces and the writer's and
// the check's reads of whole records must stay inside the file; a damaged file may only
// be refused or reported damaged. Any out-of-range read trips the sanitizers.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/files.h"
#include "qx/index_file.h"

namespace {

std::string work_file() {
  static const std::string dir = fuzz_files::make_work_dir("qx_index_fuzz");
  return dir.empty() ? std::string() : dir + "/user.qxdb-index";
}

void read_everything(qxi_ix_view *v) {
  const char *texts[] = {"edit.exe", "EDIT.EXE", "letter.wri", "a.tar.gz", "Makefile", "x", "", "a.b.c.d"};
  for (int64_t ns = 0; ns < 4; ++ns)
    for (const char *text : texts) {
      int64_t id = qxi_ix_match(v, ns, ns % 2 ? QXI_KEY_FILE : QXI_KEY_EXACT, text);
      const char *value = nullptr;
      if (id > 0 && qxi_ix_value(v, id, "FNS_TYPE", &value) == 1 && std::strlen(value) > v->base.size)
        __builtin_trap();  // a value must end inside the file
      qxi_ix_entry_view e;
      qxi_ix_entry_of(v, id > 0 ? id : ns, &e);
    }
  qxi_ix_namespace_id(v, "Files");
  qxi_ix_content all;
  qxi_ix_read_all(v->base, &all);
  qxi_ix_current(*v, qxi_ix_db_state());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = work_file();
  if (path.empty() || !fuzz_files::write_input(path, data, size)) return 0;
  qxi_ix_view v;
  if (qxi_ix_map(path, &v.base)) {
    if (size && (data[0] & 1)) qxi_ix_map(path, &v.delta);
    read_everything(&v);
    qxi_ix_unmap(&v.delta);
    qxi_ix_unmap(&v.base);
  }
  unlink(path.c_str());
  return 0;
}
