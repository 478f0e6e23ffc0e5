// SPDX-License-Identifier: MIT
// qx open: opens a file as the desktop would, with its type's TYPE_OPEN, but without a
// shell: the command is split as /bin/sh splits it and $FILE becomes the file's absolute
// path as one argument, so no file name can run a command of its own or pass an option.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bridge/lookup.h"
#include "bridge/open_command.h"
#include "bridge/xdg_sync.h"
#include "common/ascii.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] open [--print] [--notify] FILE [ARG...]\n"
    "       qx [--db PATH] open [--print] [--notify] --type TYPE [FILE [ARG...]]\n"
    "       qx [--db PATH] open [--print] [--notify] --type TYPE --item NAME\n"
    "\n"
    "Runs the open command of FILE's type (or of TYPE) with FILE's absolute path in place\n"
    "of $FILE and the ARGs after it, without a shell.\n"
    "   --print       print the argument vector instead, one argument per line\n"
    "   --type TYPE   open with TYPE's command; a program's type opens a document with\n"
    "                 that program; without FILE, a command that takes none\n"
    "   --type-hex H  the same, the type name's bytes in hexadecimal\n"
    "   --item NAME   with --type and no FILE: start the program item NAME (a file name\n"
    "                 as registered) as the menu does, NAME as it is for $FILE; a\n"
    "                 program by the association that names its full path, if any\n"
    "   --item-hex H  the same, the name's bytes in hexadecimal\n"
    "   --notify      also tell a failure in a desktop notification (notify-send)\n";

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
// is none: EACCES when a file was found but cannot be run, else ENOENT; *searched is
// the PATH searched.
bool find_program(const std::string &name, std::string *path, std::string *searched) {
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  std::string &search = *searched;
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

bool decode_hex(const char *hex, std::string *out) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  out->clear();
  size_t n = std::strlen(hex);
  if (n == 0 || n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// A desktop notification, for launchers started from a file manager, whose standard
// error nobody reads. Nothing when notify-send is not installed.
void notify(const std::string &summary, const std::string &body) {
  std::string markup;  // notification servers read the body as markup
  for (char c : body)
    markup += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  std::vector<std::string> args = {"notify-send", "--app-name=qx", "--icon=dialog-error", summary, markup};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ends_with(const std::string &s, const char *suffix) {
  size_t n = std::strlen(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// The open command of a document opened with a program type's program: that of an
// association that runs the program (its file name, as a "Files" entry of the type
// names it; only: that one file name, folded), the oldest one that takes the file,
// else the oldest. Empty when none.
std::string association_command(const std::string &program_type, int *rc, const std::string &only = "") {
  snapshot db;
  if ((*rc = read_snapshot(&db)) != QX_OK) return "";
  std::set<std::string> programs;
  if (!only.empty()) programs.insert(only);
  for (const stored_entry &e : db.entries) {
    const std::string *name = e.value("FNS_FILENAME"), *type = e.value("FNS_TYPE");
    if (only.empty() && e.ns == "Files" && name && type && *type == program_type &&
        name->find_first_of("*?[") == std::string::npos)
      programs.insert(ascii_folded(*name));
  }
  std::string fallback;
  for (const stored_entry &e : db.entries) {
    const std::string *name = e.value("TYPE_NAME"), *open = e.value("TYPE_OPEN");
    if (e.ns != "Types" || !name || !open || *name == program_type || db.types[*name] != &e) continue;
    std::vector<xs_word> words;
    std::string error;
    if (!xs_split_open(*open, &words, &error) || !programs.count(xs_program_file(words))) continue;
    for (const xs_word &w : words)
      if (!w.file_at.empty()) return *open;
    if (fallback.empty()) fallback = *open;
  }
  return fallback;
}

}  // namespace

int cmd_open(int argc, char **argv) {
  bool print_only = false, notify_too = false;
  const char *type_opt = nullptr, *hex_opt = nullptr, *item_opt = nullptr, *item_hex_opt = nullptr;
  const tool_option options[] = {
      {"--print", nullptr, &print_only}, {"--notify", nullptr, &notify_too},
      {"--type", &type_opt, nullptr},    {"--type-hex", &hex_opt, nullptr},
      {"--item", &item_opt, nullptr},    {"--item-hex", &item_hex_opt, nullptr}};
  std::vector<const char *> operands;
  int status =
      parse_options("open", USAGE, argc, argv, options, sizeof options / sizeof options[0], &operands);
  if (status != options_go_on) return status;
  std::string type_name;
  const bool by_type = type_opt || hex_opt;
  if (type_opt && hex_opt)
    return usage_error("open", "--type and --type-hex both name the type; give one");
  if (type_opt) type_name = type_opt;
  if (hex_opt && !decode_hex(hex_opt, &type_name))
    return usage_error("open", "--type-hex needs pairs of hexadecimal digits");
  // A menu entry names the program item it starts: no file comes with it.
  std::string item;
  const bool item_given = item_opt || item_hex_opt;
  if (item_opt && item_hex_opt)
    return usage_error("open", "--item and --item-hex both name the item; give one");
  if (item_given && (!by_type || !operands.empty()))
    return usage_error("open", "--item goes with --type and takes no file");
  if (item_opt) item = item_opt;
  if (item_hex_opt && !decode_hex(item_hex_opt, &item))
    return usage_error("open", "--item-hex needs pairs of hexadecimal digits");
  if (!by_type && operands.empty()) return usage_error("open", "no file given");
  const char *file = operands.empty() ? nullptr : operands[0];
  // Every failure from here on is also a notification when asked for.
  const std::string subject = file ? file_base_name(file) : xs_display_name(type_name);
  auto fail = [&](int code, const std::string &what) {
    fail_with("open", what);
    if (notify_too) notify("Cannot open " + subject, what);
    return code;
  };
  std::string file_path, why;
  if (file && !absolute_file(file, &file_path, &why))
    return fail(status_trouble, escaped(file) + ": " + why);
  if (!begin_session("open")) {
    if (notify_too) notify("Cannot open " + subject, "the type database cannot be read");
    return status_trouble;
  }

  std::string problem, command;
  int status_of_problem = status_not_found;  // no type or no open command: the query's "none"
  const std::string who = file ? escaped(file) : escaped(type_name);
  if (!by_type) {
    file_type found;
    const char *open = nullptr;
    if (!find_file_type(file, &found))
      problem = "no type for this file";
    else if (!found.type)
      problem = "its type " + escaped(found.type_name) + " is not in the database";
    else if (!(open = type_attribute(found.type, "TYPE_OPEN")))
      problem = "its type " + escaped(found.type_name) + " has no open command";
    if (open) command = open, type_name = found.type_name;
  } else {
    qx_namespace types = qx_get_namespace_id("Types");
    qx_entry type = types ? qx_get_entry(types, 1, type_name.c_str()) : nullptr;
    const char *open = type ? type_attribute(type, "TYPE_OPEN") : nullptr;
    if (!type)
      problem = "no type " + escaped(type_name) + " in the database";
    else if (!open)
      problem = "the type " + escaped(type_name) + " has no open command";
    else
      command = open;
  }
  // A program's type runs the program file it is given: a document given to it, or
  // none at all (a menu), goes to the program through an association of it instead, so
  // that no document is ever run as a program.
  std::vector<xs_word> parts;
  bool takes_file = false;
  if (problem.empty() && xs_split_open(command, &parts, &why))
    for (const xs_word &w : parts) takes_file = takes_file || !w.file_at.empty();
  // A program item: its program started by the full path that an association of it
  // names, else the item's command with its own name for $FILE, as for a document item.
  bool item_as_file = false;
  if (problem.empty() && item_given) {
    item_as_file = true;
    if (ends_with(type_name, "-prog") && takes_file) {
      int rc = QX_OK;
      const std::string by_path = association_command(type_name, &rc, ascii_folded(item));
      if (rc != QX_OK) {
        qx_end();
        return fail(status_trouble, "cannot read the database: " + library_error(rc));
      }
      if (!by_path.empty() && xs_split_open(by_path, &parts, &why)) {
        command = by_path, item_as_file = false;
        takes_file = false;
        for (const xs_word &w : parts) takes_file = takes_file || !w.file_at.empty();
      }
    }
    if (item_as_file) file_path = item;
  }
  if (problem.empty() && by_type && !item_given && ends_with(type_name, "-prog")) {
    file_type found;
    const bool own =
        file && find_file_type(file, &found) && found.type_name && type_name == found.type_name;
    if (!own && (file || takes_file)) {
      int rc = QX_OK;
      command = association_command(type_name, &rc);
      if (rc != QX_OK) {
        qx_end();
        return fail(status_trouble, "cannot read the database: " + library_error(rc));
      }
      if (command.empty())
        problem = escaped(type_name) +
                  " runs its own program file, and no association says how that program " +
                  (file ? "opens documents" : "starts without one");
      else if (xs_split_open(command, &parts, &why))
        for (const xs_word &w : parts) takes_file = takes_file || !w.file_at.empty();
    }
  }
  std::vector<std::string> words;
  if (problem.empty() && !split_open_command(command, file_path, &words, &why)) {
    problem = "the open command of " + escaped(type_name) + " " + why + ": " + escaped(command);
    status_of_problem = status_trouble;
  }
  if (problem.empty() && !file && !item_as_file && takes_file) {
    // Without a file, a word that is the file alone goes; one with more in it cannot.
    std::vector<std::string> kept;
    for (size_t i = 0; i < parts.size() && problem.empty(); ++i) {
      if (parts[i].file_at.empty())
        kept.push_back(words[i]);
      else if (!(parts[i].text.empty() && parts[i].file_at.size() == 1) || !ends_with(type_name, "-prog"))
        problem = "the open command of " + escaped(type_name) + " needs a file";
    }
    words = kept;
  }
  qx_end();
  if (!problem.empty()) return fail(status_of_problem, who + ": " + problem);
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
  std::string program, searched;
  // As a shell says it: 127 not found, 126 found but not runnable.
  if (!find_program(words[0], &program, &searched)) {
    if (errno == EACCES)
      return fail(126, "cannot run " + escaped(words[0]) + ": " + std::strerror(EACCES));
    return fail(127, "cannot run " + escaped(words[0]) + ": not found on PATH (" +
                         (searched.empty() ? std::string("empty") : escaped(searched)) + ")");
  }
  // execve, not execvp: execvp hands a file without a "#!" line to /bin/sh.
  execve(program.c_str(), args.data(), environ);
  if (errno == ENOEXEC)
    return fail(
        126, "cannot run " + escaped(program) + ": not a program (no #! line), and qx open runs no shell");
  return fail(errno == ENOENT ? 127 : 126, "cannot run " + escaped(program) + ": " + std::strerror(errno));
}
