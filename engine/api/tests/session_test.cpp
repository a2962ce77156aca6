// Start-up, shutdown and document sessions: the gate over the entries'
// order, start-up options, output kinds.
#include "entry_env.h"

#include <format/format.h>
#include <page/region.h>

namespace {

struct SessionTest : ::testing::Test {
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
  }
  void TearDown() override { entry_teardown(); }
};

TEST_F(SessionTest, EntriesFollowTheEngineState) {
  // Nothing started: only start-up passes.
  EXPECT_EQ(D_StartSession(1, ""), -120);
  EXPECT_EQ(D_EndSession(), -120);
  EXPECT_EQ(D_ShutdownKrel(), -120);
  ASSERT_EQ(entry_startup(), 0);
  EXPECT_EQ(eng_status_get(1), 0x1);
  EXPECT_EQ(entry_startup(), -120);  // already started
  EXPECT_EQ(D_EndSession(), -120);   // no session
  ASSERT_EQ(D_StartSession(1, "doc"), 0);
  EXPECT_EQ(eng_status_get(1), 0x2);
  EXPECT_EQ(D_StartSession(1, "doc"), -120);  // twice
  eng_status_set(1, int32_t(STATE_RECOG_RUNNING));
  EXPECT_EQ(D_EndSession(), -120);
  eng_status_set(1, -int32_t(STATE_RECOG_RUNNING));
  eng_status_set(1, int32_t(STATE_FATAL));
  EXPECT_EQ(D_EndSession(), -120);
  eng_status_set(1, -int32_t(STATE_FATAL));
  // The session end clears every bit below the fatal one.
  eng_status_set(1, 0x10 | 0x10000);
  EXPECT_EQ(D_EndSession(), 0);
  EXPECT_EQ(eng_status_get(1), 0x1);
  EXPECT_EQ(D_StartSession(3, ""), 0);
  EXPECT_EQ(D_EndSession(), 0);
  EXPECT_EQ(D_ShutdownKrel(), 0);
  EXPECT_EQ(eng_status_get(1), 0x1);
}

TEST_F(SessionTest, OutputKinds) {
  ASSERT_EQ(entry_startup(), 0);
  struct Case {
    int32_t kind, value22;
    int rc;
    int16_t session_kind;
  } cases[] = {
      {5, 102, -100, 0}, {4, 102, -100, 0}, {-2, 102, -100, 0}, {0, 102, 0, 0},
      {1, 102, 0, 1},    {2, 102, 0, 2},    {3, 102, 0, 3},     {13, 102, 0, 13},
      {102, 102, 0, 102}, {103, 102, 0, 103}, {-1, 103, 0, 103}, {-1, 102, 0, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TAGOBJ v{22, c.value22, 0, nullptr};
    ASSERT_EQ(D_SetValues(1, &v), 0);
    EXPECT_EQ(D_StartSession(c.kind, "name"), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(eng_status_get(1), 0x2);
      EXPECT_EQ(out_kind, uint16_t(c.session_kind));
      // Region 0 keeps the kind as given, so -1 is resolved again later.
      EXPECT_EQ(region_get(0, 8), c.kind);
      EXPECT_EQ(D_EndSession(), 0);
    } else {
      EXPECT_EQ(eng_status_get(1), 0x1);
    }
  }
}

TEST_F(SessionTest, StartupOptions) {
  EXPECT_EQ(eng_startup_option_get(5), -9876);
  // An unknown second option: the first stays set, memory is not started.
  TAGOBJ bad[2] = {{3, 1000, 0, nullptr}, {9, 1, 0, nullptr}};
  EXPECT_EQ(D_StartupKrel(2, bad), -101);
  EXPECT_EQ(eng_status_get(1), 0);
  EXPECT_EQ(eng_startup_option_get(3), 1000);
  // Count 0: the defaults, which the next start-up restores first.
  ASSERT_EQ(D_StartupKrel(0, nullptr), 0);
  EXPECT_EQ(eng_startup_option_get(1), 4505600);
  EXPECT_EQ(eng_startup_option_get(2), 51200);
  EXPECT_EQ(eng_startup_option_get(3), 60000);
  EXPECT_EQ(eng_startup_option_get(4), 3200);
  TAGOBJ item{1, 0, 0, nullptr};
  ASSERT_EQ(D_InspectMemValues(1, &item), 0);
  EXPECT_EQ(item.value, 4505600);
  // Options are locked while a session is open.
  ASSERT_EQ(D_StartSession(1, ""), 0);
  TAGOBJ span{3, 5, 0, nullptr};
  EXPECT_EQ(eng_opt_set(&span, eng_startup_options), -120);
}

TEST_F(SessionTest, StartupFailures) {
  // Limits mem_init refuses.
  TAGOBJ reserve[2] = {{1, 100000, 0, nullptr}, {2, 200000, 0, nullptr}};
  EXPECT_EQ(D_StartupKrel(2, reserve), -100);
  EXPECT_EQ(eng_status_get(1), 0);
  // A maximum below the 60,000-byte probe.
  TAGOBJ small[2] = {{1, 60000, 0, nullptr}, {2, 0, 0, nullptr}};
  EXPECT_EQ(D_StartupKrel(2, small), -130);
  EXPECT_EQ(eng_status_get(1), 0);
  mem_destroy_all();
  ASSERT_EQ(entry_startup(), 0);
}

TEST_F(SessionTest, SessionEndFreesThePageAndItsRegions) {
  ASSERT_EQ(entry_startup(), 0);
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(D_StartSession(1, "doc"), 0);
    int32_t percent = 100;
    ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, 300, 300, 0, 0, 100, 100, 1, 13, 0, 100, 0,
                                 1, 0),
              0);
    EXPECT_NE(eng_page_info.buffer, nullptr);
    TAGOBJ kind{1, 263, 0, nullptr};
    ASSERT_GT(D_SetRegion(252, 1, &kind, nullptr), 0);
    ASSERT_EQ(D_EndSession(), 0);
    EXPECT_EQ(D_RegionCount(261), 0);
    EXPECT_EQ(eng_page_info.buffer, nullptr);
    EXPECT_EQ(eng_page_block.image.data, nullptr);
  }
}

}  // namespace
