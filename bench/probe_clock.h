// SPDX-License-Identifier: MIT
// The clock of the first-lookup probes: each fresh process times its own first call.
#ifndef BENCH_PROBE_CLOCK_H
#define BENCH_PROBE_CLOCK_H

#include <time.h>

inline long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

#endif
