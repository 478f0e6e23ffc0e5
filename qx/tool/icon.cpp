// Placeholder: qx icon.
#include "qx/tool/commands.h"
int cmd_icon(int, char **) { return 1; }
