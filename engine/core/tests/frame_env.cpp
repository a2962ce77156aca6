// Test environment of the frame tests: a scripted host, pools with room for
// the largest frames, "tempIPmisc", and the statuses (byte order 1).
#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

namespace {

class FrameEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    host_script_install(nullptr);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
    ASSERT_EQ(eng_status_get(STATUS_BYTE_ORDER), 1);
  }
  void TearDown() override {
    mem_tempip_destroy();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};

const auto* env = ::testing::AddGlobalTestEnvironment(new FrameEnv);

}  // namespace
