// SPDX-License-Identifier: MIT
// The first lookup of a fresh process through GLib, timed by the process itself: the
// type of one file name from the shared-mime-info cache, by name only.
// Prints the nanoseconds and the type found; exit status 0 when one was found.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "probe_clock.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILENAME\n", argv[0]);
    return 2;
  }
  long long start = now_ns();
  gboolean uncertain = FALSE;
  char *type = g_content_type_guess(argv[1], nullptr, 0, &uncertain);
  long long elapsed = now_ns() - start;
  bool found = type && std::strcmp(type, "application/octet-stream") != 0;
  std::printf("%lld %s\n", elapsed, found ? type : "-");
  g_free(type);
  return found ? 0 : 1;
}
