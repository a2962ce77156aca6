// Test environment of the geometry, region and preparation tests: a
// scripted host, the pools, "tempIPmisc" and the statuses.
#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

namespace {

class RegionEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    host_script_install(nullptr);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
  }
  void TearDown() override {
    mem_tempip_destroy();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};

const auto* env = ::testing::AddGlobalTestEnvironment(new RegionEnv);

}  // namespace
