// SPDX-License-Identifier: MIT
// GLib's answer to "qx type NAME": the type of one file name by name only
// (g_content_type_guess over the shared-mime-info cache), printed as NAME TAB TYPE.
// Exit status 0 when it has one, 1 when not, as qx type's.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILENAME\n", argv[0]);
    return 2;
  }
  gboolean uncertain = FALSE;
  char *type = g_content_type_guess(argv[1], nullptr, 0, &uncertain);
  bool found = type && std::strcmp(type, "application/octet-stream") != 0;
  std::printf("%s\t%s\n", argv[1], found ? type : "-");
  g_free(type);
  return found ? 0 : 1;
}
