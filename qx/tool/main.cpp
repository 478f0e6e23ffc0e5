// Placeholder dispatcher: the qx command's front end replaces this file.
#include <cstdio>
#include <cstring>

#include "qx/tool/commands.h"

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "dump") == 0) return cmd_dump(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "icon") == 0) return cmd_icon(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: qx [--db PATH] COMMAND\n");
  return 2;
}
