// Placeholder: line_reader.
#include "wintegrate/input/input.h"
