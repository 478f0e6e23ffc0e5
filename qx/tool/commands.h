// Subcommands of the qx command. Each takes the arguments after its own name and
// returns the exit status: 0 success, 1 failure (one line on standard error), 2 usage.
#ifndef QX_TOOL_COMMANDS_H
#define QX_TOOL_COMMANDS_H

int cmd_dump(int argc, char **argv);
int cmd_icon(int argc, char **argv);

#endif
