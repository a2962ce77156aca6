// format_env.cpp: one format-analysis set-up for the whole test program.
#include "format_support.h"

namespace {
::testing::Environment* const env = format_env_register();
}  // namespace
