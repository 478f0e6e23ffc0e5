// SPDX-License-Identifier: MIT
// Records of the two inputs. The signal handler walks command_list at any moment, so a
// record is linked in only once it is complete, with next already null.
#ifndef WINTEGRATE_INPUT_RECORDS_H
#define WINTEGRATE_INPUT_RECORDS_H

#include <csignal>

// One AddItem line of the command file. Every field holds a text, possibly empty.
struct item_rec {
  char *cmd_line;
  char *item_name;
  char *icon_xpm;
  char *mask_xpm;
  char *temp_file_5;
  char *temp_file_6;
  char *spare_7;
  char *spare_8;
  char *spare_9;
  char *spare_10;
  char *spare_11;
  // 0 when read; 1 once the item's record is committed (or it needed no write at all).
  // A run that fails keeps the files of the items still at 0 for a rerun; the signal
  // handler reads it, so it changes only by this one store.
  volatile sig_atomic_t registered;
  item_rec *next;
};

// One line of the [Extensions] section of win.ini. ext and command may be null.
struct ext_rec {
  char *ext;
  char *command;
  ext_rec *next;
};

#endif
