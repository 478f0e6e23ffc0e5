// SPDX-License-Identifier: MIT
#include "bench/bench_support.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/qx_session.h"

extern char **environ;

void bench_fail(const std::string &message) {
  std::fprintf(stderr, "bench: %s\n", message.c_str());
  std::exit(2);
}

namespace {

std::string made_dir;
pid_t made_by = 0;

// Only by the process that made it: a forked helper's exit leaves it alone.
void remove_made_dir() {
  if (made_dir.empty() || getpid() != made_by || getenv("QX_BENCH_KEEP")) return;
  std::error_code ignored;
  std::filesystem::remove_all(made_dir, ignored);
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

const std::string &bench_dir() {
  if (!made_dir.empty()) return made_dir;
  const char *base = getenv("QX_BENCH_DIR");
  std::string parent = base && *base ? base : "/var/tmp";
  make_dirs(parent);
  struct statfs fs;
  if (statfs(parent.c_str(), &fs) != 0) bench_fail("cannot stat " + parent + ": " + std::strerror(errno));
  // Syncs on a memory file system cost nothing, which would flatter every write.
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
    bench_fail(parent + " is on a memory file system; point QX_BENCH_DIR at a folder on the disk");
  std::string pattern = parent + "/qx-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) bench_fail("cannot make a folder in " + parent + ": " + std::strerror(errno));
  made_dir = buf.data();
  made_by = getpid();
  std::atexit(remove_made_dir);
  return made_dir;
}

void make_dirs(const std::string &path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) bench_fail("cannot make " + path + ": " + error.message());
}

void write_file(const std::string &path, const std::string &content) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (!f) bench_fail("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !ok) bench_fail("cannot write " + path);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

child_result run_child(const std::vector<std::string> &argv, const std::vector<env_change> &env,
                       const std::string &out_path) {
  std::vector<std::string> env_texts;
  for (char **e = environ; *e; ++e) {
    std::string text = *e;
    std::string name = text.substr(0, text.find('='));
    bool changed = false;
    for (const env_change &c : env) changed = changed || c.first == name;
    if (!changed) env_texts.push_back(text);
  }
  for (const env_change &c : env)
    if (c.second) env_texts.push_back(c.first + "=" + c.second);
  std::vector<char *> envp, args;
  for (std::string &t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copy = argv;
  for (std::string &a : arg_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = out_path.empty() ? "/dev/null" : out_path;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  child_result result;
  double start = now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) bench_fail("cannot run " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) bench_fail("cannot wait for " + argv[0]);
  result.wall = now() - start;
  result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

qx_namespace use_namespace(const char *name) {
  qx_namespace ns = test_support::use_namespace(name);
  if (!ns) bench_fail(std::string("cannot use the namespace ") + name);
  return ns;
}

void store_entry(qx_namespace ns, const std::vector<bench_attribute> &attributes) {
  qx_entry e = nullptr;
  int rc = qx_alloc_entry(ns, &e);
  for (const bench_attribute &a : attributes)
    if (rc == QX_OK)
      rc = qx_add_attribute(ns, &e, a.name, a.type, a.value.c_str(), static_cast<int>(a.value.size()));
  if (rc == QX_OK) rc = qx_add_entry(ns, e);
  if (rc != QX_OK) bench_fail(std::string("cannot store an entry: ") + qx_strerror(rc));
}

std::string xpm_text(int seed) {
  std::string s = "/* XPM */\nstatic char *icon[] = {\n\"32 32 2 1\",\n\"X c None\",\n\". c #000000\",\n";
  for (int row = 0; row < 32; ++row) {
    std::string line(32, '.');
    for (int col = 0; col < 32; ++col)
      if ((row * col + seed) % 5 == 0) line[static_cast<std::size_t>(col)] = 'X';
    s += "\"" + line + "\",\n";
  }
  return s + "};\n";
}
