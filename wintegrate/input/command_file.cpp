// Placeholder: command_file.
#include "wintegrate/input/input.h"
