// Placeholder: win_ini.
#include "wintegrate/input/input.h"
