// qx type: what type the desktop gives a file name, as `file --mime-type` answers:
//   NAME: TYPE         or   NAME: (none)
// With --long, after each line with a type, the matching "Files" entry's pattern and
// every attribute of the type, one per line: TAB ATTRIBUTE TAB VALUE (icon paths with
// $HOME expanded). Texts are escaped as qx dump escapes them.
#include <cstring>
#include <string>
#include <vector>

#include "qx/qx.h"
#include "qx/tool/commands.h"
#include "qx/tool/lookup.h"
#include "qx/tool/snapshot.h"
#include "qx/tool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] type [--long] NAME...\n"
    "\n"
    "For each file name, the type the desktop gives it: NAME: TYPE, or NAME: (none).\n"
    "   --long  also the pattern that matched and every attribute of the type\n"
    "Exit status 1 when a name has no type.\n";

void append_detail(std::string *out, const std::string &name, const std::string &value) {
  *out += '\t';
  append_escaped(out, name);
  *out += '\t';
  append_escaped(out, value);
  *out += '\n';
}

}  // namespace

int cmd_type(int argc, char **argv) {
  bool long_form = false;
  const tool_option options[] = {{"--long", nullptr, &long_form}};
  std::vector<const char *> names;
  int status = parse_options("type", USAGE, argc, argv, options, 1, &names);
  if (status != options_go_on) return status;
  if (names.empty()) return usage_error("type", USAGE, "no file name given");
  if (!begin_session("type")) return 1;
  snapshot stored;
  if (long_form) {
    int rc = read_snapshot(&stored);
    if (rc != QX_OK) {
      qx_end();
      return fail_with("type", std::string("cannot read the database: ") + qx_strerror(rc));
    }
  }
  status = 0;
  for (const char *name : names) {
    file_type found;
    std::string out;
    append_escaped(&out, name, std::strlen(name));
    out += ": ";
    if (!find_file_type(name, &found)) {
      write_out(out + "(none)\n");
      status = 1;
      continue;
    }
    append_escaped(&out, found.type_name, std::strlen(found.type_name));
    out += '\n';
    if (long_form) {
      append_detail(&out, "FNS_FILENAME", found.pattern ? found.pattern : "");
      auto it = stored.types.find(found.type_name);
      if (it != stored.types.end())
        for (const stored_attribute &a : it->second->attributes)
          append_detail(&out, a.name, a.type == "icon-file" ? expand_home(a.value) : a.value);
    }
    write_out(out);
    if (!found.type) {
      fail_with("type", escaped(name) + ": its type " + escaped(found.type_name) + " is not in the database");
      status = 1;
    }
  }
  qx_end();
  return finish_output("type", status);
}
