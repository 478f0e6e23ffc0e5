// SPDX-License-Identifier: MIT
// A small libqx client for tests that need a fresh process: its own QX_TEST_FAIL, its
// own connection, a kill in the middle of a write. Runs its arguments as steps and
// prints one line per library call, "<step> <result>", unbuffered, so a killed run
// leaves what it did so far.
//
//   begin | start | commit | abort | end     the operation, result code printed
//   ns NAME             look the namespace up, or add it when missing; makes it current
//   new                 qx_alloc_entry in the current namespace; makes it the current entry
//   set NAME VALUE      qx_add_attribute on the current entry (type "str")
//   mod NAME VALUE      qx_modify_attribute
//   add                 qx_add_entry of the current entry
//   remove              qx_remove_entry of the current entry
//   find TEXT           qx_get_entry; a found entry becomes current
//   get NAME            qx_get_attribute of the current entry
//   file NAME TYPE      one whole record, as the registration writes it: begin, start,
//                       Files, an entry with FNS_FILENAME and FNS_TYPE, commit, end
//   why                 prints qx_last_error(), the cause of the latest failure
//   mark PATH           creates the file PATH (tells a waiting test where the run is)
//   wait PATH           waits (up to 10 s) until the file PATH exists
//   trap SIGNAL         a handler for SIGNAL (a number) that calls qx_abort_write(0)
//                       and qx_end() and returns, as a signal path would before _exit
//   quit                ends at once with _exit(0), skipping the exit hooks
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/qx.h"

namespace {

qx_namespace current_ns = nullptr;
qx_entry current_entry = nullptr;

void on_signal(int) {
  qx_abort_write(0);
  qx_end();
  const char msg[] = "signal handled\n";
  ssize_t n = write(1, msg, sizeof msg - 1);
  (void)n;
}

int use_namespace(const char *name) {
  int rc = qx_add_namespace(name, &current_ns);
  if (rc == QX_ERR_NAMESPACE_EXISTS) {
    current_ns = qx_get_namespace_id(name);
    rc = current_ns ? QX_OK : QX_ERR_BAD_ARGUMENT;
  }
  return rc;
}

int set(const char *name, const char *value) {
  return qx_add_attribute(current_ns, &current_entry, name, "str", value,
                          static_cast<int>(std::strlen(value)));
}

// First failing code of a whole record, 0 when it committed.
int write_record(const char *file_name, const char *type_name) {
  int rc = qx_begin(nullptr);
  if (rc) return rc;
  if ((rc = qx_start_write("user"))) {
    qx_end();
    return rc;
  }
  if ((rc = use_namespace("Files")) || (rc = qx_alloc_entry(current_ns, &current_entry)) ||
      (rc = set("FNS_FILENAME", file_name)) || (rc = set("FNS_TYPE", type_name)) ||
      (rc = qx_add_entry(current_ns, current_entry))) {
    qx_abort_write(0);
    qx_end();
    return rc;
  }
  if ((rc = qx_commit_write(0))) return rc;
  return qx_end();
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto arg = [&](int k) -> const char * {
      if (i + k >= argc) {
        std::fprintf(stderr, "qx_test_client: %s needs %d arguments\n", step.c_str(), k);
        std::exit(2);
      }
      return argv[i + k];
    };
    if (step == "begin") {
      std::printf("begin %d\n", qx_begin(nullptr));
    } else if (step == "start") {
      std::printf("start %d\n", qx_start_write("user"));
    } else if (step == "commit") {
      std::printf("commit %d\n", qx_commit_write(0));
    } else if (step == "abort") {
      std::printf("abort %d\n", qx_abort_write(0));
    } else if (step == "end") {
      std::printf("end %d\n", qx_end());
    } else if (step == "ns") {
      // Looked up first, so that it works in a read as well.
      current_ns = qx_get_namespace_id(arg(1));
      std::printf("ns %d\n", current_ns ? QX_OK : use_namespace(arg(1)));
      i += 1;
    } else if (step == "new") {
      std::printf("new %d\n", qx_alloc_entry(current_ns, &current_entry));
    } else if (step == "set" || step == "mod") {
      const char *name = arg(1), *value = arg(2);
      int rc = step == "set" ? set(name, value)
                             : qx_modify_attribute(current_ns, &current_entry, name, "str", value,
                                                   static_cast<int>(std::strlen(value)));
      std::printf("%s %d\n", step.c_str(), rc);
      i += 2;
    } else if (step == "add") {
      std::printf("add %d\n", qx_add_entry(current_ns, current_entry));
    } else if (step == "remove") {
      std::printf("remove %d\n", qx_remove_entry(current_ns, current_entry));
    } else if (step == "find") {
      qx_entry e = qx_get_entry(current_ns, 1, arg(1));
      if (e) current_entry = e;
      std::printf("find %s\n", e ? "found" : "none");
      i += 1;
    } else if (step == "get") {
      const char *v = qx_get_attribute(current_ns, current_entry, qx_get_attribute_id(current_ns, arg(1)));
      std::printf("get %s\n", v ? v : "(none)");
      i += 1;
    } else if (step == "file") {
      std::printf("file %s %d\n", arg(1), write_record(arg(1), arg(2)));
      i += 2;
    } else if (step == "why") {
      std::printf("why %s\n", qx_last_error());
    } else if (step == "mark") {
      int fd = open(arg(1), O_WRONLY | O_CREAT, 0600);
      if (fd >= 0) close(fd);
      i += 1;
    } else if (step == "wait") {
      for (int t = 0; t < 1000 && access(arg(1), F_OK) != 0; ++t) usleep(10000);
      i += 1;
    } else if (step == "trap") {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = on_signal;
      sigaction(std::atoi(arg(1)), &sa, nullptr);
      i += 1;
    } else if (step == "quit") {
      _exit(0);
    } else {
      std::fprintf(stderr, "qx_test_client: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
