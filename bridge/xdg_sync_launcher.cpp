// SPDX-License-Identifier: MIT
// qx xdg-sync: the program that every launcher runs, named by absolute path so that a
// session whose PATH lacks it (or lacks the layer's folder) still runs it.
#include <unistd.h>

#include <string>

#include "bridge/xdg_sync.h"

std::string xs_launcher_path() {
  // nemvowintegrate syncs too: the qx beside it is the one installed with it.
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", &self[0], self.size());
  if (n > 0 && static_cast<size_t>(n) < self.size()) {
    self.resize(static_cast<size_t>(n));
    const std::string beside = self.substr(0, self.rfind('/') + 1) + "qx";
    if (self.rfind('/') != std::string::npos && access(beside.c_str(), X_OK) == 0) return beside;
  }
  return QX_INSTALLED_QX;
}
