// SPDX-License-Identifier: MIT
#include "bridge/output.h"

#include "qx/qx.h"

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
