// SPDX-License-Identifier: MIT
// The listing probe through GLib: g_content_type_guess by name only per name, over the
// shared-mime-info cache of XDG_DATA_HOME. Modes and output: list_probe.h.
#include <gio/gio.h>

#include "list_probe.h"

namespace {

bool begin() { return true; }

std::string type_of(const std::string &name) {
  gboolean uncertain = FALSE;
  char *type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string out = type && std::strcmp(type, "application/octet-stream") != 0 ? type : "";
  g_free(type);
  return out;
}

void end() {}

}  // namespace

int main(int argc, char **argv) { return probe_main(argc, argv, {begin, type_of, end}); }
