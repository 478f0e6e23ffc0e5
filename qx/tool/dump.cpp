// Placeholder: qx dump.
#include "qx/tool/commands.h"
int cmd_dump(int, char **) { return 1; }
