#include <gtest/gtest.h>
#include "protocol/api_errors.h"
TEST(ApiErrors, Placeholder) { EXPECT_EQ(api_version_word(api_version_string, nullptr), API_VERSION_WORD); }
