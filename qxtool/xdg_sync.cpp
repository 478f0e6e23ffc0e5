// SPDX-License-Identifier: MIT
// qx xdg-sync: the command. The sync itself is xdg_sync_run.cpp's, shared with the
// programs that keep a published data home up to date.
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/xdg_sync.h"
#include "qx/qx.h"
#include "qxtool/commands.h"
#include "qxtool/tool.h"

namespace {

const char usage_text[] =
    "usage: qx xdg-sync [--data-home DIR] [--config-home DIR] [--dry-run] [--off]\n"
    "\n"
    "Publishes the type database to the freedesktop stack: a MIME package, a desktop\n"
    "entry per type with an open command, icons in the hicolor theme and defaults in\n"
    "mimeapps.list. Once published, nemvowintegrate and qx remove keep it up to date;\n"
    "--off takes back everything published and stops that. DIR defaults:\n"
    "$XDG_DATA_HOME or ~/.local/share, and $XDG_CONFIG_HOME or ~/.config.\n"
    "--dry-run prints what would change.\n";

const char command[] = "xdg-sync";

}  // namespace

int cmd_xdg_sync(int argc, char **argv) {
  const char *data_opt = nullptr, *config_opt = nullptr;
  xs_request request;
  const tool_option options[] = {
      {"--data-home", &data_opt, nullptr},
      {"--config-home", &config_opt, nullptr},
      {"--dry-run", nullptr, &request.dry_run},
      {"--off", nullptr, &request.off},
  };
  std::vector<const char *> operands;
  int parsed = parse_options(command, usage_text, argc, argv, options, sizeof options / sizeof options[0],
                             &operands);
  if (parsed != options_go_on) return parsed;
  if (!operands.empty())
    return usage_error(command, usage_text, std::string("unexpected argument '") + operands[0] + "'");
  if (!xs_default_homes(data_opt, config_opt, &request.data, &request.config))
    return fail_with(command, "HOME is not set; give --data-home and --config-home");

  // The database is checked as every command checks it, and a missing one named
  // outright is trouble before anything is touched. --off needs none.
  if (!request.off) {
    if (!begin_session(command)) return status_trouble;
    qx_end();
  }
  std::vector<std::string> lines, notices;
  std::string error;
  int status = xs_sync(request, &lines, &notices, &error);
  for (const std::string &n : notices) std::fprintf(stderr, "qx xdg-sync: %s\n", n.c_str());
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  write_out(out);
  if (status != 0) {
    fail_with(command, error);
    return finish_output(command, status);
  }
  return finish_output(command, 0);
}
