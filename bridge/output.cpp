// SPDX-License-Identifier: MIT
#include "bridge/output.h"

#include "qx/qx.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void append_escaped(std::string *out, const char *text, size_t length) {
  bool quote = length > 0 && text[0] == '"';
  for (size_t i = 0; i < length && !quote; ++i) quote = is_control(static_cast<unsigned char>(text[i]));
  if (!quote) {
    out->append(text, length);
    return;
  }
  *out += '"';
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (is_control(c)) {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7)),
                            '\0'};
      *out += octal;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void append_dump_escaped(std::string *out, const char *text, size_t length) {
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

bool database_path(std::string *path, bool *named) {
  const char *found = nullptr;
  int is_default = 0;
  if (qx_database_path(&found, &is_default) != QX_OK) return false;
  *path = found;
  *named = !is_default;
  return true;
}

std::string library_error(int rc) {
  std::string text = qx_strerror(rc);
  const char *cause = qx_last_error();
  if (*cause) text += std::string(" (") + cause + ")";
  return text;
}
