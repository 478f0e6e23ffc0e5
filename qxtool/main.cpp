// SPDX-License-Identifier: MIT
// The qx command: qx [--db PATH] COMMAND [ARGS]. Finds the subcommand in the table and
// hands it the arguments after its name; the subcommand decides the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/tool.h"

namespace {
int cmd_help(int argc, char **argv);
}

const tool_command tool_commands[] = {
    {"dump", "", "print every attribute of every entry, one per line", cmd_dump},
    {"type", "[--long | --brief] [--null] NAME...", "the type the desktop gives each file name", cmd_type},
    {"open", "[--print] [--notify] FILE [ARG...] | --type TYPE [--item NAME | FILE [ARG...]]",
     "open FILE with its type's open command (or TYPE's), without a shell", cmd_open},
    {"list", "[PATTERN]", "one line per file entry: its name, type and open command", cmd_list},
    {"check", "[--reindex]", "report problems of the database, its entries and their icons", cmd_check},
    {"remove", "TYPE...", "remove types, the file entries of them and the icons only they name",
     cmd_remove},
    {"icon", "PATH [--mask MASK] [--png OUT] | --type TYPE [--png OUT] [--color=WHEN]",
     "draw an icon file or a type's icon in the terminal, or write it as a PNG", cmd_icon},
    {"xdg-sync",
     "[--data-home DIR] [--config-home DIR] [--dry-run] [--off] [--menu | --no-menu]\n"
     "          [--default MIMETYPE] [--check]",
     "publish the types to freedesktop desktops (MIME types, openers, icons, menu\n"
     "          entries); --off takes back what was published, --check says what the\n"
     "          desktop sees",
     cmd_xdg_sync},
    {"help", "[COMMAND]", "show this help, or a command's own", cmd_help},
};
const size_t tool_command_count = sizeof tool_commands / sizeof tool_commands[0];

namespace {

std::string usage_text() {
  std::string text =
      "usage: qx [--db PATH] COMMAND [ARGS]\n"
      "       qx --version\n"
      "\n"
      "Commands:\n";
  for (size_t i = 0; i < tool_command_count; ++i) {
    const tool_command &c = tool_commands[i];
    std::string synopsis = std::string(c.name) + (*c.synopsis ? " " : "") + c.synopsis;
    text += "   " + synopsis + "\n";
    text += "          " + std::string(c.summary) + "\n";
  }
  text +=
      "\n"
      "Options:\n"
      "   --db PATH  use the database file PATH (as QX_USER_DB does); by default\n"
      "              $QX_USER_DB, else $HOME/.qxtables/user.qxdb\n"
      "   -h, --help show this help\n"
      "   --version  show the version\n"
      "\n"
      "Exit status: 0 success; 1 when a query finds nothing (type: a name has no type;\n"
      "open: no type or no open command; check: problems found); 2 on a usage error or\n"
      "trouble (no database at the path given, a file that cannot be read, I/O).\n"
      "See 'qx help COMMAND' or 'qx COMMAND --help' for a command's own options.\n";
  return text;
}

int front_usage_error(const std::string &what) { return usage_error(nullptr, what); }

const std::vector<std::string> front_options = {"--db", "--help", "--version"};

const tool_command *find_command(const char *name) {
  for (size_t i = 0; i < tool_command_count; ++i)
    if (std::strcmp(name, tool_commands[i].name) == 0) return &tool_commands[i];
  return nullptr;
}

int not_a_command(const char *name) {
  std::vector<std::string> names;
  for (size_t i = 0; i < tool_command_count; ++i) names.push_back(tool_commands[i].name);
  const std::string near = nearest_word(name, names);
  return front_usage_error("'" + escaped(name) + "' is not a qx command" +
                           (near.empty() ? "" : "; did you mean '" + near + "'?"));
}

// qx help [COMMAND]: the front end's usage, or the command's own --help.
int cmd_help(int argc, char **argv) {
  if (argc == 0 || (argc == 1 && is_help_option(argv[0]))) return print_usage(usage_text().c_str());
  if (argc > 1) return front_usage_error(std::string("help takes one command, not '") + argv[1] + "'");
  const tool_command *c = find_command(argv[0]);
  if (!c) return not_a_command(argv[0]);
  char help[] = "--help";
  char *args[] = {help, nullptr};
  return c->run(1, args);
}

}  // namespace

// The front end's options take the pieces of parse_options but keep their own rules:
// they end at the first operand, the command's name; --help and --version answer at
// once, whatever follows; a later --db wins over an earlier one; and the messages are
// the front end's ("qx: unknown option: ARG").
int main(int argc, char **argv) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char *arg = argv[i];
    if (is_help_option(arg)) return print_usage(usage_text().c_str());
    if (std::strcmp(arg, "--version") == 0)
      return print_usage((std::string("qx ") + QX_VERSION + "\n").c_str());
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    const option_arg option = split_option(arg);
    if (option.name != "--db")
      return front_usage_error(
          unknown_option(option.name, nearest_word(option.name, front_options), false));
    const char *path = option_value(option, argc, argv, &i);
    if (!path) return front_usage_error(option.name + " needs a value");
    if (!*path) return front_usage_error("empty database path for --db");
    // The library finds its file through the environment, like every other client.
    if (setenv("QX_USER_DB", path, 1) != 0) {
      std::perror("qx: setenv");
      return status_trouble;
    }
  }
  if (i >= argc) {  // a bare qx: the usage, as a reminder
    std::fprintf(stderr, "qx: no command given\n%s", usage_text().c_str());
    return status_trouble;
  }
  const tool_command *c = find_command(argv[i]);
  if (!c) return not_a_command(argv[i]);
  return c->run(argc - i - 1, argv + i + 1);
}
