// SPDX-License-Identifier: MIT
// Subcommands of the qx command and the one table that drives both the dispatch and
// `qx --help`. Each takes the arguments after its own name and returns the exit status
// (qxtool/tool.h).
#ifndef QX_TOOL_COMMANDS_H
#define QX_TOOL_COMMANDS_H

#include <cstddef>

int cmd_dump(int argc, char **argv);
int cmd_icon(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_check(int argc, char **argv);
int cmd_remove(int argc, char **argv);
int cmd_open(int argc, char **argv);
int cmd_type(int argc, char **argv);
int cmd_xdg_sync(int argc, char **argv);

struct tool_command {
  const char *name;
  const char *synopsis;  // the arguments, as `qx --help` lists them
  const char *summary;   // one line
  int (*run)(int argc, char **argv);
};

extern const tool_command tool_commands[];
extern const size_t tool_command_count;

#endif
