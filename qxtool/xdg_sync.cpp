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
    "                   [--menu | --no-menu] [--default MIMETYPE] [--check]\n"
    "\n"
    "Publishes the type database to the freedesktop stack: a MIME package, a desktop\n"
    "entry per type with an open command, icons in the hicolor theme and defaults in\n"
    "mimeapps.list, and the program items as entries of the application menu, in a\n"
    "submenu of their own. Once published, nemvowintegrate and qx remove keep it up to\n"
    "date; --off takes back everything published and stops that. --no-menu takes the\n"
    "menu entries back and publishes only the types from then on, until --menu.\n"
    "DIR defaults: $XDG_DATA_HOME or ~/.local/share, and $XDG_CONFIG_HOME or ~/.config.\n"
    "--dry-run prints what would change. --default makes our opener the default for\n"
    "MIMETYPE, a system type it is offered for (a line of your own from then on).\n"
    "--check says what the desktop sees of each registration and where that differs\n"
    "(status 1), changing nothing.\n";

const char command[] = "xdg-sync";

}  // namespace

int cmd_xdg_sync(int argc, char **argv) {
  const char *data_opt = nullptr, *config_opt = nullptr, *default_opt = nullptr;
  xs_request request;
  bool menu = false, no_menu = false, check = false;
  const tool_option options[] = {
      {"--data-home", &data_opt, nullptr},
      {"--config-home", &config_opt, nullptr},
      {"--dry-run", nullptr, &request.dry_run},
      {"--off", nullptr, &request.off},
      {"--default", &default_opt, nullptr},
      {"--check", nullptr, &check},
      {"--menu", nullptr, &menu},
      {"--no-menu", nullptr, &no_menu},
  };
  std::vector<const char *> operands;
  int parsed = parse_options(command, usage_text, argc, argv, options, sizeof options / sizeof options[0],
                             &operands);
  if (parsed != options_go_on) return parsed;
  if (!operands.empty())
    return usage_error(command, std::string("unexpected argument '") + operands[0] + "'");
  if (menu && no_menu) return usage_error(command, "--menu and --no-menu contradict each other");
  if (menu || no_menu) request.menu = menu ? 1 : 0;
  if (default_opt && request.off) return usage_error(command, "--default and --off go against each other");
  if (default_opt) request.make_default.push_back(default_opt);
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
  if (check) {
    if (request.off || request.dry_run || default_opt)
      return usage_error(command, "--check changes nothing and takes no other option");
    int checked = xs_check(request, &lines, &error);
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    write_out(out);
    if (checked == status_trouble) fail_with(command, error);
    return finish_output(command, checked);
  }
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
