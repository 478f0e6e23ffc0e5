// The qx command: qx [--db PATH] COMMAND [ARGS]. Finds the subcommand and hands it
// the arguments after its name; the subcommand decides the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qx/tool/commands.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "   dump       print every attribute of every entry, one per line:\n"
    "              NAMESPACE TAB ENTRY_ID TAB ATTRIBUTE TAB TYPE TAB VALUE\n"
    "   icon       show an icon text file, or write it as a PNG image\n"
    "\n"
    "Options:\n"
    "   --db PATH  use the database file PATH (as QX_USER_DB does); by default\n"
    "              $QX_USER_DB, else $HOME/.qxtables/user.qxdb\n"
    "   -h, --help show this help\n"
    "\n"
    "See 'qx COMMAND --help' for a command's own options.\n";

// run receives only the words after the command's name, so its argv[0] is the first argument and
// argc may be 0.
struct command {
  const char *name;
  int (*run)(int argc, char **argv);
};

// main searches this table by exact name. USAGE lists the commands separately, so a new row needs
// a line there too.
const command COMMANDS[] = {
    {"dump", cmd_dump},
    {"icon", cmd_icon},
};

int usage_error(const char *message, const char *arg) {
  std::fprintf(stderr, "qx: %s%s\n", message, arg);
  std::fputs(USAGE, stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int i = 1;
  // Stops at the first word without a leading '-', so options after the command's name are left
  // for the subcommand.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(USAGE, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const char *path = nullptr;
    if (std::strcmp(arg, "--db") == 0) {
      if (i + 1 >= argc) return usage_error("option needs a value: ", arg);
      // Takes the next word whatever it looks like, even one starting with '-'; the loop's own ++i
      // then steps past it.
      path = argv[++i];
    } else if (std::strncmp(arg, "--db=", 5) == 0) {
      path = arg + 5;
    } else if (std::strcmp(arg, "--") == 0) {
      // Steps past "--" itself, so the next word is taken as the command even if it starts with
      // '-'.
      ++i;
      break;
    } else {
      return usage_error("unknown option: ", arg);
    }
    // Catches both "--db=" and an empty word after "--db".
    if (!*path) return usage_error("empty database path for ", "--db");
    // The library finds its file through the environment, like every other client.
    if (setenv("QX_USER_DB", path, 1) != 0) {
      std::perror("qx: setenv");
      return 1;
    }
  }
  if (i >= argc) return usage_error("no command given", "");
  // For "qx --db x dump a b", argc is 6 and i is 3, so cmd_dump gets argc 2 and argv starting at
  // "a".
  for (const auto &c : COMMANDS)
    if (std::strcmp(argv[i], c.name) == 0) return c.run(argc - i - 1, argv + i + 1);
  std::fprintf(stderr, "qx: '%s' is not a qx command. See 'qx --help'.\n", argv[i]);
  return 2;
}
