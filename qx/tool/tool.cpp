/*
 * Shared plumbing for the subcommands: option parsing, error messages with their exit statuses,
 * escaping, and output whose failures are remembered. A command parses its arguments first and
 * goes on only when it gets options_go_on; any other result is its exit status. Text sent through
 * write_out may fail quietly, because the failure is kept in file-level state. The command
 * therefore ends with finish_output, which flushes and turns a failure into status 1.
 */
#include "qx/tool/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qx/qx.h"

namespace {

// The first write error of the process, reported once by finish_output.
int write_errno = 0;
// Kept apart from write_errno, since a failed write may leave errno at 0.
bool write_failed = false;

// The result points into the caller's array, so parse_options can spot a repeated option by
// comparing pointers.
const tool_option *find_option(const tool_option *options, size_t count, const std::string &name) {
  for (size_t i = 0; i < count; ++i)
    if (name == options[i].name) return &options[i];
  return nullptr;
}

}  // namespace

int usage_error(const char *command, const char *usage, const std::string &what) {
  std::fprintf(stderr, "qx %s: %s\n%s", command, what.c_str(), usage);
  return 2;
}

int fail_with(const char *command, const std::string &what) {
  std::fprintf(stderr, "qx %s: %s\n", command, what.c_str());
  return 1;
}

int print_usage(const char *usage) {
  std::fputs(usage, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Operands and option values point into argv and are not copied. Both may be partly filled in when
// an error is returned.
int parse_options(const char *command, const char *usage, int argc, char **argv,
                  const tool_option *options, size_t count, std::vector<const char *> *operands) {
  std::vector<const tool_option *> seen;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    // A lone "-" counts as an operand, as does everything after "--".
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      operands->push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return print_usage(usage);
    const char *eq = std::strchr(arg, '=');
    // "--png=a.png" gives the name "--png" and the value "a.png".
    std::string name = eq ? std::string(arg, static_cast<size_t>(eq - arg)) : std::string(arg);
    const tool_option *o = find_option(options, count, name);
    if (!o) return usage_error(command, usage, "unknown option '" + name + "'");
    for (const tool_option *s : seen)
      if (s == o) return usage_error(command, usage, name + " given twice");
    seen.push_back(o);
    if (o->flag) {
      if (eq) return usage_error(command, usage, name + " takes no value");
      *o->flag = true;
      continue;
    }
    const char *value = nullptr;
    if (eq)
      value = eq + 1;
    else if (i + 1 < argc)
      value = argv[++i];
    // Null when the option is the last word, empty for "--png=".
    if (!value || !*value) return usage_error(command, usage, name + " needs a value");
    *o->value = value;
  }
  return options_go_on;
}

// Goes by length, not a terminator, so NUL bytes in the text are copied through.
void append_escaped(std::string *out, const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\\')
      *out += "\\\\";
    else if (c == '\t')
      *out += "\\t";
    else if (c == '\n')
      *out += "\\n";
    else
      *out += c;
  }
}

bool write_out(const std::string &text) {
  if (write_failed) return false;
  // Cleared so that an older error is not reported as the cause of this write's failure.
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
  // Also catches failures of writes that bypassed write_out; with no errno saved, the message
  // falls back to "write error".
  if (std::ferror(stdout)) write_failed = true;
  if (!write_failed) return status;
  return fail_with(command, std::string("cannot write the output: ") +
                                (write_errno ? std::strerror(write_errno) : "write error"));
}

bool begin_session(const char *command) {
  int rc = qx_begin(nullptr);
  if (rc == QX_OK) return true;
  fail_with(command, std::string("cannot open the database: ") + qx_strerror(rc));
  return false;
}
