// Placeholder: the XPM converter.
#include "wintegrate/icon/icon.h"
