// Test environment of the page-turn, page-test and thumbnail tests: a host
// whose allocator refuses blocks above a size the tests choose, the pools,
// the statuses and values, and the start-up chain.
#include "pagerot_page.h"

#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/pagerot.h>
#include <page/prep.h>

#include <cstdlib>

size_t test_host_cap = SIZE_MAX;
int test_host_interacts[8];

namespace {

void* capped_malloc(size_t size) { return size > test_host_cap ? nullptr : std::malloc(size); }

void plain_free(void* block) { std::free(block); }

int counting_interact(int code) {
  test_host_interacts[code >= 0 && code < 8 ? code : 0]++;
  // The fatal wait ends at once: the engine goes on with its null.
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}

class PageRotEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    static const KDL_HOST host = {capped_malloc, plain_free, counting_interact};
    eng_host_set(&host);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
    ASSERT_EQ(eng_values_reset(), 0);
    ASSERT_EQ(eng_init_chain(), 0);
    ASSERT_EQ(prep_rotation_init(), 0);
  }
  void TearDown() override {
    eng_shutdown_chain();
    mem_tempip_destroy();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};

const auto* env = ::testing::AddGlobalTestEnvironment(new PageRotEnv);

}  // namespace
