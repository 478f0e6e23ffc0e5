// SPDX-License-Identifier: MIT
// qx open: opens a file as the desktop would, with its type's TYPE_OPEN, but without a
// shell: the command is split as /bin/sh splits it and $FILE becomes the file's absolute
// path as one argument, so no file name can run a command of its own or pass an option.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/lookup.h"
#include "bridge/open_command.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] open [--print] FILE [ARG...]\n"
    "\n"
    "Runs the open command of FILE's type with FILE's absolute path in place of $FILE\n"
    "and the ARGs after it, without a shell.\n"
    "   --print  print the argument vector instead, one argument per line\n";

// file as an absolute path, as the freedesktop launchers pass %f: a relative name that
// begins with "-" would reach the program as an option. False when the working folder
// cannot be named.
bool absolute_file(const char *file, std::string *path, std::string *error) {
  if (file[0] == '/') {
    *path = file;
    return true;
  }
  char *here = getcwd(nullptr, 0);
  if (here == nullptr) {
    *error = std::string("cannot name the working folder: ") + std::strerror(errno);
    return false;
  }
  *path = std::string(here) + (here[1] != '\0' ? "/" : "") + file;
  std::free(here);
  return true;
}

// The file that runs for name, as execvp would search PATH (its default when unset),
// but never in the working folder: an empty entry, "." or any other relative entry is
// passed over. A name with a slash is used as it is. False with errno set when there
// is none: EACCES when a file was found but cannot be run, else ENOENT.
bool find_program(const std::string &name, std::string *path) {
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  std::string search;
  if (const char *env = std::getenv("PATH")) {
    search = env;
  } else {
    size_t n = confstr(_CS_PATH, nullptr, 0);
    search.resize(n);
    if (n > 0) confstr(_CS_PATH, &search[0], n);
    search.resize(std::strlen(search.c_str()));
  }
  int cause = ENOENT;
  for (size_t start = 0; !name.empty() && start <= search.size();) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0) {
      cause = EACCES;
      continue;
    }
    *path = candidate;
    return true;
  }
  errno = cause;
  return false;
}

}  // namespace

int cmd_open(int argc, char **argv) {
  bool print_only = false;
  const tool_option options[] = {{"--print", nullptr, &print_only}};
  std::vector<const char *> operands;
  int status = parse_options("open", USAGE, argc, argv, options, 1, &operands);
  if (status != options_go_on) return status;
  if (operands.empty()) return usage_error("open", USAGE, "no file given");
  const char *file = operands[0];
  std::string file_path, why;
  if (!absolute_file(file, &file_path, &why)) return fail_with("open", escaped(file) + ": " + why);
  if (!begin_session("open")) return status_trouble;

  file_type found;
  std::string problem;
  int status_of_problem = status_not_found;  // no type or no open command: the query's "none"
  const char *command = nullptr;
  if (!find_file_type(file, &found))
    problem = "no type for this file";
  else if (!found.type)
    problem = "its type " + escaped(found.type_name) + " is not in the database";
  else if (!(command = type_attribute(found.type, "TYPE_OPEN")))
    problem = "its type " + escaped(found.type_name) + " has no open command";
  std::vector<std::string> words;
  if (problem.empty() && !split_open_command(command, file_path, &words, &why)) {
    problem = "the open command of " + escaped(found.type_name) + " " + why + ": " + escaped(command);
    status_of_problem = status_trouble;
  }
  qx_end();
  if (!problem.empty()) {
    fail_with("open", escaped(file) + ": " + problem);
    return status_of_problem;
  }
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
  if (finish_output("open", 0) != 0) return status_trouble;
  std::string program;
  if (!find_program(words[0], &program))
    return fail_with("open", "cannot run " + escaped(words[0]) + ": " + std::strerror(errno));
  // execve, not execvp: execvp hands a file without a "#!" line to /bin/sh.
  execve(program.c_str(), args.data(), environ);
  if (errno == ENOEXEC)
    return fail_with("open", "cannot run " + escaped(program) +
                                 ": not a program (no #! line), and qx open runs no shell");
  return fail_with("open", "cannot run " + escaped(program) + ": " + std::strerror(errno));
}
