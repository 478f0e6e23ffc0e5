// SPDX-License-Identifier: MIT
// ASCII case folding as the type database defines it, for libqx, nemvowintegrate and
// qx alike: A-Z to a-z, every other byte as it is, whatever the locale. Header only, so
// libqx, which ships alone, carries it without linking anything of the programs.
#ifndef COMMON_ASCII_H
#define COMMON_ASCII_H

#include <string>

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_folded(std::string text) {
  for (char &c : text) c = ascii_lower(c);
  return text;
}

#endif
