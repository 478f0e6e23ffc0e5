// SPDX-License-Identifier: MIT
// The first lookup of a fresh process through libqx, timed by the process itself:
// from nothing open to the type of one file name, as a program that asks once pays it.
// Prints the nanoseconds and the type found; exit status 0 when one was found.
// --steps also prints the time of each call on stderr.
#include <cstdio>
#include <cstring>

#include "qx/qx.h"

#include "probe_clock.h"

int main(int argc, char **argv) {
  bool steps = argc == 3 && std::strcmp(argv[1], "--steps") == 0;
  if (argc != 2 && !steps) {
    std::fprintf(stderr, "usage: %s [--steps] FILENAME\n", argv[0]);
    return 2;
  }
  const char *name = argv[argc - 1];
  long long at[6] = {now_ns()};
  const char *type = nullptr;
  if (qx_begin(nullptr) == QX_OK) {
    at[1] = now_ns();
    qx_namespace files = qx_get_namespace_id("Files");
    at[2] = now_ns();
    qx_attribute fns_type = qx_get_attribute_id(files, "FNS_TYPE");
    at[3] = now_ns();
    qx_entry entry = qx_get_entry(files, 1, name);
    at[4] = now_ns();
    if (entry) type = qx_get_attribute(files, entry, fns_type);
  }
  at[5] = now_ns();
  std::printf("%lld %s\n", at[5] - at[0], type ? type : "-");
  // Where the time went, for a reader of the table.
  if (steps && type)
    std::fprintf(stderr,
                 "qx_begin %lld, qx_get_namespace_id %lld, qx_get_attribute_id %lld, qx_get_entry %lld, "
                 "qx_get_attribute %lld (ns)\n",
                 at[1] - at[0], at[2] - at[1], at[3] - at[2], at[4] - at[3], at[5] - at[4]);
  qx_end();
  return type ? 0 : 1;
}
