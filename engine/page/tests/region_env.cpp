// Test environment of the geometry, region and preparation tests: a
// scripted host, the pools, "tempIPmisc" and the statuses.
#include "page_support.h"

namespace {

const auto* env = page_env_register({PAGE_ENV_TEMPIP});

}  // namespace
