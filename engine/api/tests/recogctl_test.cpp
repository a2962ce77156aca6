// Recognition control over a fake record producer: blocks recognised once
// each, stops, the page set-up's choice of span source, languages, the
// recognition mode, draw feedback and the start-up chain's undo.
#include "entry_env.h"

#include "api/iop.h"
#include "api/recogctl.h"

#include <core/bbox.h>
#include <core/bytebuf.h>
#include <format/format.h>
#include <page/region.h>
#include <recog/clupass.h>
#include <recog/fragment.h>
#include <recog/lineanal.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A host with plain memory whose interaction callback the test sets.
std::function<void(int)> on_interact;
void* plain_malloc(size_t n) { return std::malloc(n ? n : 1); }
void plain_free(void* b) { std::free(b); }
int test_interact(int code) {
  if (code == 6) eng_status_set(1, -int32_t(STATE_FATAL));
  if (on_interact) on_interact(code);
  return 0;
}

// The fake producer: counts its runs and does what the test asks.
int producer_runs;
std::function<void()> on_produce;
int fake_producer(void) {
  producer_runs++;
  if (on_produce) on_produce();
  return 0;
}

struct RecogTest : ::testing::Test {
  void SetUp() override {
    static const KDL_HOST host = {plain_malloc, plain_free, test_interact};
    eng_host_set(&host);
    eng_status_set(1, 0);
    ASSERT_EQ(entry_startup(), 0);
    ASSERT_EQ(D_StartSession(1, ""), 0);
    doc_producer = fake_producer;
    producer_runs = 0;
    on_produce = nullptr;
    on_interact = nullptr;
  }
  void TearDown() override {
    on_produce = nullptr;
    on_interact = nullptr;
    doc_producer = nullptr;
    entry_teardown();
  }

  // Announces a page of w x h at dpi in blocks of `percent`.
  void announce(int w, int h, int32_t percent, int32_t dpi = 300) {
    ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, dpi, dpi, 0, 0, h, w, 1, (w + 7) / 8, 0, h, 0,
                                 1, 0),
              0);
  }
  // Sends `rows` rows of the page (blank but for a mark per row).
  void send_rows(int w, int rows) {
    std::vector<uint8_t> bits(size_t((w + 7) / 8) * rows, 0);
    for (int y = 0; y < rows; y++) bits[size_t(y) * ((w + 7) / 8)] = 0x80;
    KDL_BYTEBUF bb;
    BytebufInit(&bb, bits.data(), int32_t(bits.size()), int32_t(bits.size()));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    while (bb.read != bb.write && !(eng_status_get(1) & STATE_PAGE_IMAGE)) {
      int32_t flags;
      ASSERT_GE(D_LoadImage(&iop, &flags), 0);
    }
  }
  void load(int w, int h, int32_t dpi = 300) {
    announce(w, h, 100, dpi);
    send_rows(w, h);
    ASSERT_TRUE(eng_status_get(1) & STATE_PAGE_IMAGE);
  }
};

// A host text region covering the page but for `short_by` pixels.
int text_region(int w, int h, int short_by, int32_t languages = 0) {
  KDL_POINT v[4] = {{0, 0}, {int16_t(w - 1 - short_by), 0},
                    {int16_t(w - 1 - short_by), int16_t(h - 1)}, {0, int16_t(h - 1)}};
  KDL_POLYGON pg{4, {0, int16_t(h - 1), 0, int16_t(w - 1 - short_by)}, v};
  TAGOBJ items[3] = {{1, 263, 0, nullptr}, {4, languages, 0, nullptr}, {7, 1, 0, nullptr}};
  return D_SetRegion(252, languages ? 3 : 1, items, &pg);
}

TEST_F(RecogTest, EachLoadedBlockIsRecognisedOnce) {
  announce(64, 128, 25);  // four blocks of 32 rows
  ASSERT_EQ(eng_acq.blocks, 4);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  EXPECT_TRUE(eng_status_get(1) & STATE_RECOG_PREPARED);
  send_rows(64, 32);
  ASSERT_EQ(D_Recognize(), 0);
  EXPECT_EQ(producer_runs, 1);
  EXPECT_TRUE(eng_status_get(1) & STATE_RECOG_PREPARED);  // more blocks to come
  send_rows(64, 64);
  ASSERT_EQ(D_Recognize(), 0);
  EXPECT_EQ(producer_runs, 3);
  ASSERT_EQ(D_Recognize(), 0);  // nothing new loaded
  EXPECT_EQ(producer_runs, 3);
  send_rows(64, 32);
  ASSERT_TRUE(eng_status_get(1) & STATE_PAGE_IMAGE);
  ASSERT_EQ(D_Recognize(), 0);
  EXPECT_EQ(producer_runs, 4);
  EXPECT_EQ(eng_acq.head, &eng_page_block);
  EXPECT_TRUE(eng_page_block.flags & ACQ_BLOCK_RECOGNISED);
  EXPECT_EQ(eng_status_get(1) & 0x30C4, 0);
  EXPECT_EQ(D_Recognize(), -120);
  // A complete page is recognised in one run (a host region covering the
  // page: from the bitmap).
  load(64, 128);
  ASSERT_GT(text_region(64, 128, 0), 0);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  producer_runs = 0;
  ASSERT_EQ(D_Recognize(), 0);
  EXPECT_EQ(producer_runs, 1);
}

TEST_F(RecogTest, AStopEndsTheRun) {
  load(64, 64);
  ASSERT_GT(text_region(64, 64, 0), 0);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  on_produce = [] { EXPECT_EQ(D_CancelRecognition(), 0); };
  EXPECT_EQ(D_Recognize(), -140);
  EXPECT_EQ(eng_status_get(1) & 0x30C4, 0);
  EXPECT_EQ(D_CancelRecognition(), -120);
}

TEST_F(RecogTest, RecognitionModeFollowsTheResolution) {
  struct Case {
    int32_t dpi, mode, before, after;
  } cases[] = {{200, 1, 2, 3}, {300, 1, 2, 2}, {300, 3, 2, 3}, {200, 2, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, mode " << c.mode);
    load(64, 64, c.dpi);
    eng_value_set(16, c.before);
    ASSERT_EQ(D_ResetRecognition(c.mode), 0);
    EXPECT_EQ(eng_value_get(16), c.after);
    ASSERT_EQ(D_Recognize(), 0);
  }
}

TEST_F(RecogTest, PageSetUpChoosesTheSpanSource) {
  struct Case {
    int short_by;
    int16_t zone_path;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {40, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.short_by);
    load(256, 200);
    ASSERT_GT(text_region(256, 200, c.short_by), 0);
    ASSERT_EQ(D_ResetRecognition(2), 0);
    ASSERT_EQ(D_Recognize(), 0);
    EXPECT_EQ(eng_recog_zone_path(), c.zone_path);
    ASSERT_EQ(D_RemoveRegion(-777), 0);
  }
  // No region: the engine makes a page region, taken from the zone maps
  // of a complete page.
  load(256, 200);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  ASSERT_EQ(D_Recognize(), 0);
  EXPECT_EQ(eng_recog_zone_path(), 1);
  EXPECT_EQ(D_RegionCount(263), 1);
}

TEST_F(RecogTest, TextRegionsNeedTheirLanguages) {
  load(256, 200);
  ASSERT_GT(text_region(256, 200, 0, 0x2), 0);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  EXPECT_EQ(D_Recognize(), -340);
  EXPECT_EQ(producer_runs, 0);
  EXPECT_EQ(eng_status_get(1) & 0x30C4, 0);
  eng_status_set(14, 0x2);  // the language loaded
  ASSERT_EQ(D_ResetRecognition(2), 0);
  EXPECT_EQ(D_Recognize(), 0);
  EXPECT_EQ(producer_runs, 1);
}

TEST_F(RecogTest, DrawFeedback) {
  load(64, 64);
  const KDL_BBOX box{10, 20, 30, 40};
  // Off: nothing waits.
  bool waited = false;
  on_interact = [&](int code) { waited |= code == 3; };
  eng_draw_box(1, &box);
  const char* abc[] = {"a", nullptr, "b"};
  eng_draw_text(&box, 7, 3, abc);
  EXPECT_FALSE(waited);
  EXPECT_EQ(eng_status_get(1) & STATE_DRAW_WAIT, 0);
  // On: a host that takes each record while the engine waits.
  TAGOBJ v{6, 1, 0, nullptr};
  ASSERT_EQ(D_SetValues(1, &v), 0);
  std::vector<KDL_DRAW> got;
  on_interact = [&](int code) {
    if (code != 3) return;
    KDL_DRAW d;
    ASSERT_EQ(D_GetDraw(&d), 0);
    got.push_back(d);
  };
  eng_draw_box(4, &box);
  eng_draw_text(&box, 7, 3, abc);
  std::vector<const char*> many(60, "xy");
  eng_draw_text(&box, 8, 60, many.data());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, 4);
  EXPECT_EQ(got[0].top, 10);
  EXPECT_EQ(got[0].right, 40);
  EXPECT_EQ(got[1].kind, 2);
  EXPECT_EQ(got[1].value, 7);
  EXPECT_STREQ(got[1].text, "a~b");
  EXPECT_EQ(std::strlen(got[2].text), 43u);
  EXPECT_EQ(D_GetDraw(nullptr), -120);  // nothing waits now
  // A host that cancels ends the wait and the recognition.
  ASSERT_GT(text_region(64, 64, 0), 0);
  ASSERT_EQ(D_ResetRecognition(2), 0);
  on_interact = [](int code) {
    if (code == 3) {
      EXPECT_EQ(D_CancelRecognition(), 0);
    }
  };
  on_produce = [&] { eng_draw_box(1, &box); };
  EXPECT_EQ(D_Recognize(), -140);
  EXPECT_EQ(eng_status_get(1) & (0x30C4 | STATE_DRAW_WAIT), 0);
}

// The cluster pass's size tolerance and line analysis's default band are
// the page's own: a page reads the same whatever page ran before it.
TEST_F(RecogTest, PassStateFollowsEachPage) {
  struct Page {
    int w, h;
    int32_t dpi;
  } pages[] = {{200, 120, 200}, {320, 160, 400}, {200, 120, 200}};
  int16_t tolerance[3];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    load(pages[i].w, pages[i].h, pages[i].dpi);
    ASSERT_EQ(D_ResetRecognition(2), 0);
    EXPECT_EQ(line_analysis_state.band_left, 0);
    EXPECT_EQ(line_analysis_state.band_right, pages[i].w);
    ASSERT_EQ(D_Recognize(), 0);
    tolerance[i] = clu_pass_state.size_tolerance;
    EXPECT_EQ(tolerance[i], rec_small_object_height / 4 + 1);
  }
  EXPECT_NE(tolerance[0], tolerance[1]);
  EXPECT_EQ(tolerance[0], tolerance[2]);
}

// A step that makes a pool and one that fails after it.
int pool_step(void) { return mem_pool_create("test step", MEM_CAT_RECOGNITION, 0, 16, 8, nullptr) > 0 ? 0 : -130; }
int failing_step(void) { return -130; }

TEST_F(RecogTest, StartUpChainUndoesItsStepsOnAFailure) {
  auto pools = [] {
    int n = 0;
    for (int h = 1; h <= MEM_MAX_POOLS; h++) n += mem_pool_get(h) != nullptr;
    return n;
  };
  const int before = pools();
  for (int at = 1; at < eng_recognition_step_count; at++) {
    SCOPED_TRACE(eng_recognition_steps[at].name);
    ENG_STEP saved[64];
    std::memcpy(saved, eng_recognition_steps, sizeof(ENG_STEP) * size_t(eng_recognition_step_count));
    // The real steps would make their pools a second time: only the two
    // test steps run.
    for (int i = 0; i < eng_recognition_step_count; i++) eng_recognition_steps[i].run = nullptr;
    eng_recognition_steps[at - 1].run = pool_step;
    eng_recognition_steps[at].run = failing_step;
    const int rc = eng_recognition_init();
    std::memcpy(eng_recognition_steps, saved, sizeof(ENG_STEP) * size_t(eng_recognition_step_count));
    EXPECT_EQ(rc, -130);
    EXPECT_EQ(pools(), before);
  }
}

}  // namespace
