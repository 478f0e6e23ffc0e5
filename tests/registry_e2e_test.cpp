// End-to-end runs of the binary: written next.
#include <gtest/gtest.h>
