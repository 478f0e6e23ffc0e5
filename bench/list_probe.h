// SPDX-License-Identifier: MIT
// The body of the listing probes, one program per library (list_probe_qx,
// list_probe_glib): a fresh process that types every name of a file of names, one a line,
// as a file manager listing a folder does. usage: PROBE MODE NAMES_FILE [LISTINGS], where
// MODE is
//   list    one listing; prints how many names have a type (the caller times the process)
//   types   one listing; prints NAME TAB TYPE per name, "-" for none (answers compared)
//   warm    one listing to warm up, then a second one timed by the process; prints its ns
//   first   one listing timed by the process, from nothing open; prints its ns
//   memory  LISTINGS listings (1 unless given), then prints the process's RSS, private
//           dirty and peak RSS in kB
// Exit status 0, or 2 on a usage error or when the library cannot be read.
#ifndef BENCH_LIST_PROBE_H
#define BENCH_LIST_PROBE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "probe_clock.h"

// One library's side: a session over a listing, and the type of one name in it.
struct probe_side {
  bool (*begin)();
  // The type of name, or empty when it has none.
  std::string (*type_of)(const std::string &name);
  void (*end)();
};

namespace probe_detail {

inline long listing(const probe_side &side, const std::vector<std::string> &names, std::FILE *out) {
  if (!side.begin()) return -1;
  long found = 0;
  for (const std::string &name : names) {
    std::string type = side.type_of(name);
    found += !type.empty();
    if (out) std::fprintf(out, "%s\t%s\n", name.c_str(), type.empty() ? "-" : type.c_str());
  }
  side.end();
  return found;
}

// The kB of a "Key: N kB" line of a /proc file, -1 when it has none.
inline long proc_kb(const char *path, const char *key) {
  std::ifstream in(path);
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

}  // namespace probe_detail

inline int probe_main(int argc, char **argv, const probe_side &side) {
  std::string mode = argc > 1 ? argv[1] : "";
  long listings = argc == 4 && mode == "memory" ? std::atol(argv[3]) : 1;
  if ((argc != 3 && !(argc == 4 && mode == "memory")) || listings < 1) {
    std::fprintf(stderr,
                 "usage: %s list|types|warm|first|memory NAMES_FILE, or memory NAMES_FILE LISTINGS\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> names;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  if (!in.eof() || names.empty()) {
    std::fprintf(stderr, "%s: cannot read names from %s\n", argv[0], argv[2]);
    return 2;
  }
  long found = 0;
  if (mode == "list" || mode == "memory") {
    for (long i = 0; i < listings && found >= 0; ++i) found = probe_detail::listing(side, names, nullptr);
    if (found >= 0 && mode == "list") std::printf("%ld\n", found);
    if (found >= 0 && mode == "memory")
      std::printf("%ld %ld %ld\n", probe_detail::proc_kb("/proc/self/smaps_rollup", "Rss"),
                  probe_detail::proc_kb("/proc/self/smaps_rollup", "Private_Dirty"),
                  probe_detail::proc_kb("/proc/self/status", "VmHWM"));
  } else if (mode == "types") {
    found = probe_detail::listing(side, names, stdout);
  } else if (mode == "first") {
    long long start = now_ns();
    found = probe_detail::listing(side, names, nullptr);
    if (found >= 0) std::printf("%lld %ld\n", now_ns() - start, found);
  } else if (mode == "warm") {
    found = probe_detail::listing(side, names, nullptr);
    long long start = now_ns();
    if (found >= 0) found = probe_detail::listing(side, names, nullptr);
    if (found >= 0) std::printf("%lld %ld\n", now_ns() - start, found);
  } else {
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
    return 2;
  }
  if (found < 0) {
    std::fprintf(stderr, "%s: cannot read the type database\n", argv[0]);
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

#endif
