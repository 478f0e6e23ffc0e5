// Placeholder: command_line.
#include "wintegrate/input/input.h"
