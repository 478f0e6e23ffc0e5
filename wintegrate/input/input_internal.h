// SPDX-License-Identifier: MIT
// Shared pieces of the input readers, not part of their interface.
#ifndef WINTEGRATE_INPUT_INPUT_INTERNAL_H
#define WINTEGRATE_INPUT_INPUT_INTERNAL_H

#include <cstddef>

// Every heap block of the readers and utilities comes from here, so that tests can
// reach the out-of-memory paths: when input_alloc_fail_at is n > 0, the n-th allocation
// from then on fails (once) and the count goes back to 0. 0 means no failure.
extern long input_alloc_fail_at;
void *input_alloc(std::size_t size);
void *input_realloc(void *block, std::size_t size);

// The text [begin, end) without its leading and trailing blanks, tabs, CRs and LFs.
// Sets *copy to a heap copy, or to null when nothing is left; returns false only when
// the copy cannot be allocated.
bool trimmed_copy(const char *begin, const char *end, char **copy);

#endif
