// The first lookup of a fresh process through libqx, timed by the process itself:
// from nothing open to the type of one file name, as a program that asks once pays it.
// Prints the nanoseconds and the type found; exit status 0 when one was found.
#include <time.h>

#include <cstdio>

#include "qx/qx.h"

namespace {

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILENAME\n", argv[0]);
    return 2;
  }
  long long start = now_ns();
  const char *type = nullptr;
  if (qx_begin(nullptr) == QX_OK) {
    qx_namespace files = qx_get_namespace_id("Files");
    qx_attribute fns_type = qx_get_attribute_id(files, "FNS_TYPE");
    qx_entry entry = qx_get_entry(files, 1, argv[1]);
    if (entry) type = qx_get_attribute(files, entry, fns_type);
  }
  long long elapsed = now_ns() - start;
  std::printf("%lld %s\n", elapsed, type ? type : "-");
  qx_end();
  return type ? 0 : 1;
}
