// SPDX-License-Identifier: MIT
#include "qxtool/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ascii.h"
#include "qx/qx.h"

namespace {

// The first write error of the process, reported once by finish_output.
int write_errno = 0;
bool write_failed = false;

const tool_option *find_option(const tool_option *options, size_t count, const std::string &name) {
  for (size_t i = 0; i < count; ++i)
    if (name == options[i].name) return &options[i];
  return nullptr;
}

// Two table entries with the same target are one option under two names.
bool same_option(const tool_option *a, const tool_option *b) {
  return a == b || (a->flag && a->flag == b->flag) || (a->value && a->value == b->value);
}

// An argument a user more likely meant as a file: it has a dot or a slash in it.
bool looks_like_file_name(const std::string &arg) {
  return arg.find('.') != std::string::npos || arg.find('/') != std::string::npos;
}

// strerror's text as the rest of a message: "permission denied".
std::string cause_of(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = ascii_lower(text[0]);
  return text;
}

// Why the file at path cannot be a database, as far as the file system tells: a
// folder, a file that cannot be opened for reading. Empty when it looks usable.
std::string file_cause(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return cause_of(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return cause_of(errno);
  close(fd);
  return "";
}

}  // namespace

int usage_error(const char *command, const char *usage, const std::string &what) {
  if (command)
    std::fprintf(stderr, "qx %s: %s\n%s", command, what.c_str(), usage);
  else
    std::fprintf(stderr, "qx: %s\n%s", what.c_str(), usage);
  return status_trouble;
}

int fail_with(const char *command, const std::string &what) {
  std::fprintf(stderr, "qx %s: %s\n", command, what.c_str());
  return status_trouble;
}

int print_usage(const char *usage) {
  std::fputs(usage, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : status_trouble;
}

bool color_wanted(const char *when, bool *color, std::string *error) {
  if (!when || std::strcmp(when, "auto") == 0) {
    const char *no_color = std::getenv("NO_COLOR");
    *color = isatty(STDOUT_FILENO) && !(no_color && *no_color);
  } else if (std::strcmp(when, "always") == 0) {
    *color = true;
  } else if (std::strcmp(when, "never") == 0) {
    *color = false;
  } else {
    *error = std::string("--color takes auto, always or never, not '") + when + "'";
    return false;
  }
  return true;
}

bool is_help_option(const char *arg) {
  return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

option_arg split_option(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  if (!eq) return {arg, nullptr};
  return {std::string(arg, static_cast<size_t>(eq - arg)), eq + 1};
}

const char *option_value(const option_arg &option, int argc, char **argv, int *i) {
  if (option.inline_value) return option.inline_value;
  if (*i + 1 < argc) return argv[++*i];
  return nullptr;
}

int parse_options(const char *command, const char *usage, int argc, char **argv,
                  const tool_option *options, size_t count, std::vector<const char *> *operands) {
  std::vector<const tool_option *> seen;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      operands->push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    if (is_help_option(arg)) return print_usage(usage);
    const option_arg split = split_option(arg);
    const std::string &name = split.name;
    const tool_option *o = find_option(options, count, name);
    if (!o)
      return usage_error(
          command, usage,
          "unknown option '" + name + "'" +
              (looks_like_file_name(arg) ? " (use -- before a file name that starts with -)" : ""));
    for (const tool_option *s : seen)
      if (same_option(s, o)) return usage_error(command, usage, name + " given twice");
    seen.push_back(o);
    if (o->flag) {
      if (split.inline_value) return usage_error(command, usage, name + " takes no value");
      *o->flag = true;
      continue;
    }
    const char *value = option_value(split, argc, argv, &i);
    if (!value || !*value) return usage_error(command, usage, name + " needs a value");
    *o->value = value;
  }
  return options_go_on;
}

bool write_out(const std::string &text) {
  if (write_failed) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
  write_failed = true;
  write_errno = errno;
  return false;
}

int finish_output(const char *command, int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 && !write_failed) {
    write_failed = true;
    write_errno = errno;
  }
  if (std::ferror(stdout)) write_failed = true;
  if (!write_failed) return status;
  return fail_with(command, std::string("cannot write the output: ") +
                                (write_errno ? std::strerror(write_errno) : "write error"));
}

bool begin_session(const char *command) {
  std::string path;
  bool named = false;
  if (!database_path(&path, &named)) {
    fail_with(command, "cannot find the database: set HOME or QX_USER_DB, or give --db PATH");
    return false;
  }
  int rc = qx_begin(nullptr);
  struct stat st;
  if (rc == QX_OK && (!named || stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)))
    return true;
  if (rc == QX_OK) {
    // A named file that is not there is a mistake in the name, not an empty database.
    qx_end();
    fail_with(command, "no database at " + escaped(path));
    return false;
  }
  std::string cause = file_cause(path);
  if (cause.empty()) cause = library_error(rc);
  fail_with(command, "cannot open the database " + escaped(path) + ": " + cause);
  return false;
}

int database_error(const char *command, int rc) {
  std::string path;
  bool named = false;
  database_path(&path, &named);
  return fail_with(command, "cannot read the database " + escaped(path) + ": " + library_error(rc));
}
