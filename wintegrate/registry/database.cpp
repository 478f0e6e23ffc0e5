// Placeholder: write transactions and attribute writes.
#include "wintegrate/registry/registry.h"
