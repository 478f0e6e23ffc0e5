// nemvowintegrate: registers the program items of one command file, and the layer's
// extension associations, in the user's type database; then removes the command file
// and the temporary files it names.
#include <cstdio>

#include "wintegrate/input/input.h"
#include "wintegrate/registry/registry.h"
#include "wintegrate/run/interrupt.h"
#include "wintegrate/run/lock.h"
#include "wintegrate/run/run_state.h"

int main(int argc, char **argv) {
  int status = 1;
  record_command_name(argc > 0 ? argv[0] : nullptr);
  if (argc <= 1) {
    std::fprintf(stderr, "usage: %s filename\n", command_name);
  } else {
    // Recorded before the handler exists, so the handler never sees it half written.
    record_command_file_name(argv[1]);
    install_signal_handler();
    if (exclusive_lock()) {
      parse_command_file(command_file_name, &command_list);
      parse_win_ini(&win_ini_list);
      if (update_quexa(command_list, win_ini_list)) status = 0;
    }
  }
  // Every path that gets here cleans up and releases, whatever happened before.
  clean_up(command_list);
  exclusive_unlock();
  return status;
}
