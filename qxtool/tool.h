// SPDX-License-Identifier: MIT
// What the subcommands of the qx command share: the option parser (whose pieces the
// front end uses for its own options), the messages, the session, and the end of
// output; the escaping and the exit statuses come from bridge/output.h.
// Each subcommand takes the arguments after its own name and returns the exit status:
// 0 success, 1 when a query finds nothing (as grep), 2 on a usage error or trouble (one
// line "qx CMD: ..." on standard error).
#ifndef QX_TOOL_TOOL_H
#define QX_TOOL_TOOL_H

#include <cstddef>
#include <string>
#include <vector>

#include "bridge/output.h"

// One option of a subcommand: "--name VALUE" or "--name=VALUE" when value is set, a
// flag without a value when flag is set (exactly one of the two).
struct tool_option {
  const char *name;    // with its dashes: "--png"
  const char **value;  // receives the value; stays as it was when the option is absent
  bool *flag;          // set to true when the option is given
};

// What parse_options leaves to the caller.
const int options_go_on = -1;

// Parses a subcommand's arguments. Options may come before, between and after the
// operands; "--" ends the options, and a lone "-" is an operand. "-h" and "--help"
// print usage to standard output. Two entries that share their flag or value are one
// option under two names ("-b", "--brief"). An unknown option, a missing or empty
// value, a value given to a flag and an option given twice are usage errors:
// "qx COMMAND: ..." and the usage on standard error; an unknown option that looks
// like a file name gets the hint to put -- before it. Returns options_go_on with the
// operands in order, or the exit status to return at once (0 after --help, 2 on a
// usage error or when the help cannot be written).
int parse_options(const char *command, const char *usage, int argc, char **argv,
                  const tool_option *options, size_t count, std::vector<const char *> *operands);

// The pieces of parse_options, for the front end's options before the command name,
// which keep rules of their own (see main.cpp).
// Whether arg asks for the usage: "-h" or "--help".
bool is_help_option(const char *arg);
// An option argument taken apart at its first '=': "--png=a.png" is the name "--png"
// with the value "a.png" in it; "--png" has none (inline_value null).
struct option_arg {
  std::string name;
  const char *inline_value;
};
option_arg split_option(const char *arg);
// The value of an option that takes one: the value in its argument, else the next
// argument, which it uses up (*i moves onto it); null when there is neither.
const char *option_value(const option_arg &option, int argc, char **argv, int *i);

// "qx COMMAND: what" and the usage on standard error ("qx: what" for a null command:
// the front end's own errors); returns 2.
int usage_error(const char *command, const char *usage, const std::string &what);

// "qx COMMAND: what" on standard error; returns status_trouble.
int fail_with(const char *command, const std::string &what);

// Usage text to standard output; 0, or status_trouble when it cannot be written.
int print_usage(const char *usage);

// Whether to colour, from --color=WHEN (null when not given): "always", "never", or
// "auto" (the default): when standard output is a terminal and NO_COLOR is unset or
// empty. Returns false, with *error set, for any other WHEN.
bool color_wanted(const char *when, bool *color, std::string *error);

// Writes text to standard output; false when the write fails.
bool write_out(const std::string &text);

// Flushes standard output at the end of a subcommand. Returns status unchanged when
// everything was written; otherwise reports "qx COMMAND: cannot write the output" and
// returns status_trouble.
int finish_output(const char *command, int status);

// Begins a libqx session for reading. On failure reports, naming the path and the
// cause, "qx COMMAND: cannot open the database PATH: CAUSE", or "no database at PATH"
// for a named file that is not there (the default file of a user who never
// registered anything reads as empty), and returns false.
bool begin_session(const char *command);

// "qx COMMAND: cannot read the database PATH: " and libqx's name of rc; returns
// status_trouble.
int database_error(const char *command, int rc);

#endif
