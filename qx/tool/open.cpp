// qx open: opens a file as the desktop would, with its type's TYPE_OPEN, but without a
// shell: the command is split as /bin/sh splits it and $FILE becomes the file's name as
// one argument, so no file name can run a command of its own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "qx/tool/commands.h"
#include "qx/tool/lookup.h"
#include "qx/tool/open_command.h"
#include "qx/tool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] open [--print] FILE [ARG...]\n"
    "\n"
    "Runs the open command of FILE's type with FILE in place of $FILE and the ARGs\n"
    "after it, without a shell.\n"
    "   --print  print the argument vector instead, one argument per line\n";

}  // namespace

int cmd_open(int argc, char **argv) {
  bool print_only = false;
  const tool_option options[] = {{"--print", nullptr, &print_only}};
  std::vector<const char *> operands;
  int status = parse_options("open", USAGE, argc, argv, options, 1, &operands);
  if (status != options_go_on) return status;
  if (operands.empty()) return usage_error("open", USAGE, "no file given");
  const char *file = operands[0];
  if (!begin_session("open")) return 1;

  file_type found;
  std::string problem;
  const char *command = nullptr;
  if (!find_file_type(file, &found))
    problem = "no type for this file";
  else if (!found.type)
    problem = "its type " + escaped(found.type_name) + " is not in the database";
  else if (!(command = type_attribute(found.type, "TYPE_OPEN")))
    problem = "its type " + escaped(found.type_name) + " has no open command";
  std::vector<std::string> words;
  std::string why;
  if (problem.empty() && !split_open_command(command, file, &words, &why))
    problem = "the open command of " + escaped(found.type_name) + " " + why + ": " + escaped(command);
  qx_end();
  if (!problem.empty()) return fail_with("open", escaped(file) + ": " + problem);
  for (size_t i = 1; i < operands.size(); ++i) words.push_back(operands[i]);

  if (print_only) {
    std::string out;
    for (const std::string &w : words) {
      append_escaped(&out, w);
      out += '\n';
    }
    write_out(out);
    return finish_output("open", 0);
  }
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(&w[0]);
  args.push_back(nullptr);
  if (finish_output("open", 0) != 0) return 1;
  execvp(args[0], args.data());
  return fail_with("open", "cannot run " + escaped(words[0]) + ": " + std::strerror(errno));
}
