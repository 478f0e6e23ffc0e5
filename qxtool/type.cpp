// SPDX-License-Identifier: MIT
// qx type: what type the desktop gives a file name, as `file --mime-type` answers:
//   NAME: TYPE         or   NAME: (none)
// With --long, after each line with a type, the matching "Files" entry's pattern and
// every attribute of the type, one per line: TAB ATTRIBUTE TAB VALUE (icon paths with
// $HOME expanded). Texts are escaped as qx dump escapes them. --brief leaves out the
// name ("TYPE" or "(none)"). --null is for scripts whose names hold anything: each
// name and its type (empty when none) as they are, each followed by a NUL, which
// neither an argument nor a stored value can hold; with --brief only the type.
#include <cstring>
#include <string>
#include <vector>

#include "bridge/lookup.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/snapshot.h"
#include "qxtool/tool.h"

namespace {

const char USAGE[] =
    "usage: qx [--db PATH] type [--long | --brief] [--null] NAME...\n"
    "\n"
    "For each file name, the type the desktop gives it: NAME: TYPE, or NAME: (none).\n"
    "   --long       also the pattern that matched and every attribute of the type\n"
    "   -b, --brief  only the type (or (none)), one line per name\n"
    "   -0, --null   NAME NUL TYPE NUL per name, unescaped, TYPE empty when none\n"
    "                (with --brief: TYPE NUL)\n"
    "Exit status 1 when a name has no type, 2 on trouble.\n";

void append_detail(std::string *out, const std::string &name, const std::string &value) {
  *out += '\t';
  append_escaped(out, name);
  *out += '\t';
  append_escaped(out, value);
  *out += '\n';
}

}  // namespace

int cmd_type(int argc, char **argv) {
  bool long_form = false, brief = false, null = false;
  const tool_option options[] = {{"--long", nullptr, &long_form},
                                 {"--brief", nullptr, &brief},
                                 {"-b", nullptr, &brief},
                                 {"--null", nullptr, &null},
                                 {"-0", nullptr, &null}};
  std::vector<const char *> names;
  int status =
      parse_options("type", USAGE, argc, argv, options, sizeof options / sizeof options[0], &names);
  if (status != options_go_on) return status;
  if (names.empty()) return usage_error("type", USAGE, "no file name given");
  if (long_form && (brief || null))
    return usage_error("type", USAGE, "--long goes with neither --brief nor --null");
  if (!begin_session("type")) return status_trouble;
  snapshot stored;
  if (long_form) {
    int rc = read_snapshot(&stored);
    if (rc != QX_OK) {
      qx_end();
      return database_error("type", rc);
    }
  }
  status = 0;
  for (const char *name : names) {
    file_type found;
    bool typed = find_file_type(name, &found);
    if (!typed) status = status_not_found;
    std::string out;
    if (null) {
      if (!brief) out.append(name).append(1, '\0');
      if (typed) out += found.type_name;
      out += '\0';
    } else {
      if (!brief) {
        append_escaped(&out, name, std::strlen(name));
        out += ": ";
      }
      if (typed)
        append_escaped(&out, found.type_name, std::strlen(found.type_name));
      else
        out += "(none)";
      out += '\n';
    }
    if (!typed) {
      write_out(out);
      continue;
    }
    if (long_form) {
      append_detail(&out, "FNS_FILENAME", found.pattern ? found.pattern : "");
      auto it = stored.types.find(found.type_name);
      if (it != stored.types.end())
        for (const stored_attribute &a : it->second->attributes)
          append_detail(&out, a.name, a.type == "icon-file" ? expand_home(a.value) : a.value);
    }
    write_out(out);
    if (!found.type) {
      fail_with("type",
                escaped(name) + ": its type " + escaped(found.type_name) + " is not in the database");
      status = status_not_found;
    }
  }
  qx_end();
  return finish_output("type", status);
}
