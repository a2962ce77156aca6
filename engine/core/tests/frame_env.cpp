// Test environment of the frame tests: a scripted host, pools with room for
// the largest frames, "tempIPmisc", and the statuses (byte order 1).
#include <gtest/gtest.h>

#include "frame_support.h"

namespace {

class FrameEnv : public ::testing::Environment {
 public:
  void SetUp() override { frame_env_setup(); }
  void TearDown() override { frame_env_teardown(); }
};

const auto* env = ::testing::AddGlobalTestEnvironment(new FrameEnv);

}  // namespace
