// The language-pack tests' environment, registered once for the program.
#include "lang_support.h"

namespace {
const auto* env = ::testing::AddGlobalTestEnvironment(new LangEnv);
}  // namespace
