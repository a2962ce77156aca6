// Test environment of the page-turn, page-test and thumbnail tests: a host
// whose allocator refuses blocks above a size the tests choose, the pools,
// the statuses and values, and the start-up chain.
#include "pagerot_page.h"

#include "page_support.h"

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

const KDL_HOST capped_host = {capped_malloc, plain_free, counting_interact};

const auto* env = page_env_register(
    {PAGE_ENV_TEMPIP | PAGE_ENV_VALUES | PAGE_ENV_CHAIN | PAGE_ENV_ROTATION, 1 << 30, 51200,
     &capped_host});

}  // namespace
