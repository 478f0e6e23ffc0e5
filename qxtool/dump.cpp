// SPDX-License-Identifier: MIT
// qx dump: every attribute of the database, one line each, in a stable form that
// scripts and tests read:
//   NAMESPACE TAB ENTRY_ID TAB ATTRIBUTE TAB TYPE TAB VALUE
// Backslash, tab and line feed are written as \\ \t \n, so every line splits into
// exactly five fields. The value is the field that carries them in practice; the
// other texts are escaped the same way, since the library does not forbid them there.
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] = "usage: qx [--db PATH] dump\n";

// Ends the walk on a failed write; no QX_ERR_* code has this value.
const int output_failed = -1;

int print_row(const qx_walk_row *row, void *context) {
  std::string &line = *static_cast<std::string *>(context);
  line.clear();
  append_dump_escaped(&line, row->ns, std::strlen(row->ns));
  line += '\t';
  line += std::to_string(row->entry);
  line += '\t';
  append_dump_escaped(&line, row->name, std::strlen(row->name));
  line += '\t';
  append_dump_escaped(&line, row->type, std::strlen(row->type));
  line += '\t';
  append_dump_escaped(&line, row->value, row->value_length);
  line += '\n';
  // A failed write ends the walk; it is reported once, after.
  return write_out(line) ? QX_OK : output_failed;
}

}  // namespace

int cmd_dump(int argc, char **argv) {
  std::vector<const char *> operands;
  int status = parse_options("dump", USAGE, argc, argv, nullptr, 0, &operands);
  if (status != options_go_on) return status;
  if (!operands.empty())
    return usage_error("dump", std::string("unexpected argument '") + operands[0] + "'");
  if (!begin_session("dump")) return status_trouble;
  std::string line;
  int rc = qx_walk(print_row, &line);
  qx_end();
  if (rc == output_failed) return finish_output("dump", status_trouble);
  if (rc != QX_OK) return database_error("dump", rc);
  return finish_output("dump", 0);
}
