// page_env.h: the engine set-up of a page test program, registered once
// per program: a host (the scripted one unless given), the pools, the
// statuses and the steps the program's tests need, undone in reverse
// order when the program ends.
#pragma once
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/pagerot.h>
#include <page/prep.h>

#include <cstdint>

// Steps beyond the pools and the statuses.
enum PageEnvStep : unsigned {
  PAGE_ENV_TEMPIP = 1u << 0,       // the "tempIPmisc" pool
  PAGE_ENV_VALUES = 1u << 1,       // the values reset
  PAGE_ENV_CHAIN = 1u << 2,        // the start-up and shutdown chains
  PAGE_ENV_MORPH = 1u << 3,        // element sets and routines, run tools, without the chain
  PAGE_ENV_LUT = 1u << 4,          // the halving tables
  PAGE_ENV_ROTATION = 1u << 5,     // the page-turn worker
  PAGE_ENV_BAND_FRAMES = 1u << 6,  // band-driver frames left by a test freed at the end
};

struct PageEnvSetup {
  unsigned steps;
  int32_t pool_bytes = 1 << 30, pool_block = 51200;  // mem_init's arguments
  const KDL_HOST* host = nullptr;                     // nullptr: the scripted host
};

class PageEnv : public ::testing::Environment {
 public:
  explicit PageEnv(const PageEnvSetup& setup) : s_(setup) {}
  void SetUp() override {
    if (s_.host)
      eng_host_set(s_.host);
    else
      host_script_install(nullptr);
    ASSERT_EQ(mem_init(s_.pool_bytes, s_.pool_block), 0);
    if (has(PAGE_ENV_TEMPIP)) mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
    if (has(PAGE_ENV_VALUES)) {
      ASSERT_EQ(eng_values_reset(), 0);
    }
    if (has(PAGE_ENV_CHAIN)) {
      ASSERT_EQ(eng_init_chain(), 0);
    }
    if (has(PAGE_ENV_MORPH)) {
      ASSERT_EQ(frame_morph_select(), 0);
      bitrow_init();
      selem_init();
      ASSERT_EQ(selem_build_all(), 0);
      ASSERT_EQ(selem_compile_registered(), 0);
    }
    if (has(PAGE_ENV_LUT)) {
      ASSERT_EQ(frame_lut_build(), 0);
    }
    if (has(PAGE_ENV_MORPH)) frame_runs_init();
    if (has(PAGE_ENV_ROTATION)) {
      ASSERT_EQ(prep_rotation_init(), 0);
    }
  }
  void TearDown() override {
    if (has(PAGE_ENV_BAND_FRAMES)) prep_band_frames_free();
    if (has(PAGE_ENV_MORPH)) frame_runs_term();
    if (has(PAGE_ENV_MORPH) || has(PAGE_ENV_LUT)) frame_lut_free();
    if (has(PAGE_ENV_MORPH)) selem_free_all();
    if (has(PAGE_ENV_CHAIN)) eng_shutdown_chain();
    if (has(PAGE_ENV_TEMPIP)) mem_tempip_destroy();
    mem_destroy_all();
    eng_host_set(nullptr);
  }

 private:
  bool has(unsigned step) const { return (s_.steps & step) != 0; }
  PageEnvSetup s_;
};

// Registers the set-up for every test of the program; call it once, from
// a namespace-scope initialiser. The framework owns the environment.
inline ::testing::Environment* page_env_register(const PageEnvSetup& setup) {
  return ::testing::AddGlobalTestEnvironment(new PageEnv(setup));
}
