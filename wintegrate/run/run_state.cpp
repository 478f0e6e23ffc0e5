// SPDX-License-Identifier: MIT
#include "wintegrate/run/run_state.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/icon_folder.h"
#include "qx/qx.h"

const char *command_name = "";
const char *command_file_name = "";
item_rec *command_list = nullptr;
ext_rec *win_ini_list = nullptr;
volatile sig_atomic_t request_done = 0;
const char *database_file = "";
const char *icon_folder = "";

static char command_name_store[1024];
static char command_file_name_store[1024];

// An argument is never cut short: one that does not fit the fixed array gets a heap
// copy, and when even that cannot be had the argument itself is used (argv lives as
// long as the process).
static const char *copy_whole(char *store, size_t size, const char *argument) {
  size_t length = std::strlen(argument);
  if (length < size) {
    std::memcpy(store, argument, length + 1);
    return store;
  }
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (!copy) return argument;
  std::memcpy(copy, argument, length + 1);
  return copy;
}

void record_command_name(const char *argument) {
  command_name = argument ? copy_whole(command_name_store, sizeof command_name_store, argument)
                          : NEMVO_FIXED_COMMAND_NAME;
}

void record_command_file_name(const char *argument) {
  if (!argument) return;
  command_file_name = copy_whole(command_file_name_store, sizeof command_file_name_store, argument);
}

// Kept for the life of the process: the handler may read them at any moment.
static const char *keep(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (!copy) return "";
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// libqx's own lookup, so that the file the run writes to is the one guarded.
void record_database_paths(void) {
  const std::string folder = icon_folder_of(std::getenv("HOME"));
  icon_folder = folder.empty() ? "" : keep(folder);
  const char *path = nullptr;
  if (qx_database_path(&path, nullptr) != QX_OK) return;
  std::string file = path;
  // SQLite follows a link at the path and keeps its log beside the file it leads to:
  // that file's companions are the ones to guard.
  char *resolved = realpath(file.c_str(), nullptr);
  if (resolved) file = resolved;
  std::free(resolved);
  database_file = keep(file);
}
