// SPDX-License-Identifier: MIT
// qx list: one line per "Files" entry, in the order registered:
//   FILENAME TAB TYPE TAB OPEN COMMAND
// escaped as qx dump escapes; a field the entry or its type lacks is empty. With a
// pattern, only the entries whose file name or type matches it (fnmatch, ASCII case
// folded in both).
#include <fnmatch.h>

#include <string>
#include <vector>

#include "common/ascii.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] list [PATTERN]\n"
    "\n"
    "One line per file entry: FILENAME TAB TYPE TAB OPEN COMMAND. With PATTERN (a shell\n"
    "pattern, case ignored), only the entries whose file name or type matches it.\n";

}  // namespace

int cmd_list(int argc, char **argv) {
  std::vector<const char *> operands;
  int status = parse_options("list", USAGE, argc, argv, nullptr, 0, &operands);
  if (status != options_go_on) return status;
  if (operands.size() > 1)
    return usage_error("list", std::string("unexpected argument '") + operands[1] + "'");
  const std::string pattern = operands.empty() ? "" : ascii_folded(operands[0]);
  if (!begin_session("list")) return status_trouble;
  snapshot stored;
  int rc = read_snapshot(&stored);
  qx_end();
  if (rc != QX_OK) return database_error("list", rc);
  std::string out;
  for (const stored_entry &e : stored.entries) {
    if (e.ns != "Files") continue;
    const std::string *file_name = e.value("FNS_FILENAME"), *type_name = e.value("FNS_TYPE");
    const std::string none;
    const std::string &name = file_name ? *file_name : none, &type = type_name ? *type_name : none;
    if (!operands.empty() && fnmatch(pattern.c_str(), ascii_folded(name).c_str(), 0) != 0 &&
        fnmatch(pattern.c_str(), ascii_folded(type).c_str(), 0) != 0)
      continue;
    const std::string *open = nullptr;
    auto t = type_name ? stored.types.find(*type_name) : stored.types.end();
    if (t != stored.types.end()) open = t->second->value("TYPE_OPEN");
    append_escaped(&out, name);
    out += '\t';
    append_escaped(&out, type);
    out += '\t';
    if (open) append_escaped(&out, *open);
    out += '\n';
  }
  write_out(out);
  return finish_output("list", 0);
}
