// SPDX-License-Identifier: MIT
// QX_TEST_FAIL: failures and signals injected into chosen calls, for tests that drive
// the real binaries through their error and interruption paths (qx_test_seam.h). Built
// only into test builds.
//
// The variable is parsed once, before main, so that the check made inside
// qx_abort_write and qx_end (which may run in a signal handler) only reads a
// fixed table and bumps a counter.
#include <signal.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/qx_test_seam.h"

namespace {

const int MAX_RULES = 64;

struct rule {
  int op;
  long n;
  int sig;  // 0: fail the call
};

rule rules[MAX_RULES];
int rule_count = 0;
volatile sig_atomic_t calls[QXI_OP_COUNT];

// Each operation's name in QX_TEST_FAIL, beside its id, in the order of qxi_op (checked
// below).
struct op_name {
  qxi_op op;
  const char *name;
};

constexpr op_name OP_NAMES[] = {
    {QXI_OP_BEGIN, "begin"},
    {QXI_OP_START_WRITE, "start_write"},
    {QXI_OP_ADD_NAMESPACE, "add_namespace"},
    {QXI_OP_GET_NAMESPACE_ID, "get_namespace_id"},
    {QXI_OP_GET_ENTRY, "get_entry"},
    {QXI_OP_ALLOC_ENTRY, "alloc_entry"},
    {QXI_OP_ADD_ATTRIBUTE, "add_attribute"},
    {QXI_OP_MODIFY_ATTRIBUTE, "modify_attribute"},
    {QXI_OP_ADD_ENTRY, "add_entry"},
    {QXI_OP_COMMIT_WRITE, "commit_write"},
    {QXI_OP_ABORT_WRITE, "abort_write"},
    {QXI_OP_END, "end"},
    {QXI_OP_REMOVE_ENTRY, "remove_entry"},
    {QXI_OP_SET_SYNC, "set_sync"},
    {QXI_OP_SYNC, "sync"},
};

constexpr bool op_names_in_order() {
  for (int i = 0; i < QXI_OP_COUNT; ++i)
    if (OP_NAMES[i].op != i) return false;
  return true;
}
static_assert(sizeof OP_NAMES / sizeof OP_NAMES[0] == QXI_OP_COUNT && op_names_in_order(),
              "OP_NAMES has one entry per qxi_op, in its order");

struct signal_name {
  const char *name;
  int number;
};

const signal_name SIGNALS[] = {
    {"HUP", SIGHUP},       {"INT", SIGINT},   {"QUIT", SIGQUIT},   {"ILL", SIGILL},   {"TRAP", SIGTRAP},
    {"ABRT", SIGABRT},     {"IOT", SIGABRT},  {"BUS", SIGBUS},     {"FPE", SIGFPE},   {"KILL", SIGKILL},
    {"USR1", SIGUSR1},     {"SEGV", SIGSEGV}, {"USR2", SIGUSR2},   {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},
    {"TERM", SIGTERM},     {"CHLD", SIGCHLD}, {"CONT", SIGCONT},   {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},
    {"TTIN", SIGTTIN},     {"TTOU", SIGTTOU}, {"URG", SIGURG},     {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ},
    {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"WINCH", SIGWINCH}, {"SYS", SIGSYS},
#ifdef SIGPOLL
    {"POLL", SIGPOLL},
#endif
#ifdef SIGIO
    {"IO", SIGIO},
#endif
#ifdef SIGPWR
    {"PWR", SIGPWR},
#endif
#ifdef SIGEMT
    {"EMT", SIGEMT},
#endif
#ifdef SIGSTKFLT
    {"STKFLT", SIGSTKFLT},
#endif
#ifdef SIGCLD
    {"CLD", SIGCLD},
#endif
};

// One "op:n[:action]" item of length len.
bool parse_item(const char *item, size_t len, rule *out) {
  std::string text(item, len);
  size_t c1 = text.find(':');
  if (c1 == std::string::npos) return false;
  size_t c2 = text.find(':', c1 + 1);
  std::string op = text.substr(0, c1);
  std::string count = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  std::string action = c2 == std::string::npos ? "fail" : text.substr(c2 + 1);

  out->op = -1;
  for (int i = 0; i < QXI_OP_COUNT; ++i)
    if (op == OP_NAMES[i].name) out->op = i;
  if (out->op < 0) return false;

  if (count.empty() || count.size() > 10) return false;
  long n = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > INT_MAX) return false;
  out->n = n;

  if (strcasecmp(action.c_str(), "fail") == 0) {
    out->sig = 0;
    return true;
  }
  for (const auto &s : SIGNALS) {
    if (strcasecmp(action.c_str(), s.name) == 0) {
      out->sig = s.number;
      return true;
    }
  }
  return false;
}

__attribute__((constructor)) void read_test_fail() {
  const char *value = std::getenv("QX_TEST_FAIL");
  if (value) qxi_parse_test_fail(value);
}

}  // namespace

bool qxi_parse_test_fail(const char *value) {
  rule parsed[MAX_RULES];
  int count = 0;
  rule_count = 0;
  if (!*value) return true;
  const char *p = value;
  for (;;) {
    const char *comma = std::strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (count == MAX_RULES || !parse_item(p, len, &parsed[count])) return false;
    ++count;
    if (!comma) break;
    p = comma + 1;
  }
  for (int i = 0; i < count; ++i) rules[i] = parsed[i];
  rule_count = count;
  return true;
}

bool qxi_inject(qxi_op op) {
  long n = calls[op] + 1;
  if (n <= INT_MAX) calls[op] = static_cast<sig_atomic_t>(n);
  bool fail = false;
  for (int i = 0; i < rule_count; ++i) {
    if (rules[i].op != op || rules[i].n != n) continue;
    if (rules[i].sig)
      raise(rules[i].sig);
    else
      fail = true;
  }
  return fail;
}
