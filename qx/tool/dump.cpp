// qx dump: every attribute of the database, one line each, in a stable form that
// scripts and tests read:
//   NAMESPACE TAB ENTRY_ID TAB ATTRIBUTE TAB TYPE TAB VALUE
// Backslash, tab and line feed are written as \\ \t \n, so every line splits into
// exactly five fields. The value is the field that carries them in practice; the
// other texts are escaped the same way, since the library does not forbid them there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qx/qx.h"
#include "qx/tool/commands.h"
#include "qx/walk.h"

namespace {

const char USAGE[] = "usage: qx [--db PATH] dump\n";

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

int print_row(const qxi_walk_row *row, void *context) {
  std::string &line = *static_cast<std::string *>(context);
  line.clear();
  append_escaped(&line, row->ns, std::strlen(row->ns));
  line += '\t';
  line += std::to_string(row->entry);
  line += '\t';
  append_escaped(&line, row->name, std::strlen(row->name));
  line += '\t';
  append_escaped(&line, row->type, std::strlen(row->type));
  line += '\t';
  append_escaped(&line, row->value, row->value_length);
  line += '\n';
  // A failed write ends the walk; it is reported once, after.
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() ? QX_OK : QX_ERR_IO;
}

}  // namespace

int cmd_dump(int argc, char **argv) {
  if (argc == 1 && (std::strcmp(argv[0], "-h") == 0 || std::strcmp(argv[0], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc != 0) {
    std::fprintf(stderr, "qx dump: unexpected argument '%s'\n%s", argv[0], USAGE);
    return 2;
  }
  int rc = qx_begin(nullptr);
  if (rc != QX_OK) {
    std::fprintf(stderr, "qx dump: cannot open the database: %s\n", qx_strerror(rc));
    return 1;
  }
  std::string line;
  errno = 0;
  rc = qxi_walk(print_row, &line);
  qx_end();
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (rc == QX_OK && !written) rc = QX_ERR_IO;
  if (rc != QX_OK) {
    if (!written)
      std::fprintf(stderr, "qx dump: cannot write the output: %s\n",
                   errno ? std::strerror(errno) : "write error");
    else
      std::fprintf(stderr, "qx dump: cannot read the database: %s\n", qx_strerror(rc));
    return 1;
  }
  return 0;
}
