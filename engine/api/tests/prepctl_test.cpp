// Preprocessing control over recording fakes of the page layer's steps,
// then with the real steps; views of the page.
#include "entry_env.h"

#include "api/iop.h"
#include "api/prepctl.h"
#include "api/view.h"

#include <core/bytebuf.h>
#include <page/prep.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- recording fakes ----

struct Call {
  std::string step;
  uint32_t flags;
};
std::vector<Call> calls;
std::string notes;     // per page run: 'o' orientation, 'd' deskewed, 't' tiles, '-' none
size_t note_at;
int16_t negative_page;
int rotate_result;

int fake_run(KDL_PAGE_IMAGE*, uint32_t flags) {
  calls.push_back({"run", flags});
  const char n = note_at < notes.size() ? notes[note_at] : '-';
  note_at++;
  if (n == 'o') eng_page_orient_note = 1;
  if (n == 'd') eng_page_deskewed_note = 1;
  if (n == 't') eng_page_tiles_note = 1;
  return 0;
}
int fake_rotate(KDL_PAGE_IMAGE*, uint32_t flags) {
  calls.push_back({"rotate", flags});
  return rotate_result;
}
int fake_skew(uint32_t flags) {
  calls.push_back({"skew", flags});
  return 0;
}
int fake_negative(const KDL_PAGE_IMAGE*, int16_t* flag) {
  calls.push_back({"negative", 0});
  *flag = negative_page;
  return 0;
}

std::string trace() {
  std::string t;
  char buf[48];
  for (const Call& c : calls) {
    std::snprintf(buf, sizeof buf, "%s%s%s", t.empty() ? "" : " ", c.step.c_str(), "");
    t += buf;
    if (c.step == "run" || c.step == "rotate" || c.step == "skew") {
      std::snprintf(buf, sizeof buf, ":%x", c.flags);
      t += buf;
    }
  }
  return t;
}

// A small page loaded in one block, with the fakes installed.
struct PrepFake : EntryEngine {
  void SetUp() override {
    EntryEngine::SetUp();
    int32_t percent = 100;
    ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, 300, 300, 0, 0, 64, 64, 1, 8, 0, 64, 0, 1, 0),
              0);
    std::vector<uint8_t> rows(8 * 64, 0);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, rows.data(), int32_t(rows.size()), int32_t(rows.size()));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    int32_t flags;
    ASSERT_EQ(D_LoadImage(&iop, &flags), 0);
    ASSERT_TRUE(eng_status_get(1) & STATE_PAGE_IMAGE);
    prep_steps = {fake_run, fake_rotate, fake_skew, fake_negative};
    calls.clear();
    note_at = 0;
    negative_page = 0;
    rotate_result = 0;
  }
  void TearDown() override {
    prep_steps = prep_steps_default;
    EntryEngine::TearDown();
  }
};

TEST_F(PrepFake, StepsAndRerunsAsTheFlagsAndNotesSay) {
  struct Case {
    uint32_t flags;
    const char* notes;
    int16_t negative;
    const char* trace;
  } cases[] = {
      // Light runs: the page run alone, flags as given.
      {0x100, "", 0, "run:100"},
      {0x1, "", 0, "run:1"},
      // Full runs.
      {0x4, "", 0, "run:4"},
      {0x800, "", 1, "negative run:800"},           // negative, not inverted
      {0x4800, "", 1, "negative run:4900"},         // negative, inverted
      {0x4800, "", 0, "negative run:4800"},
      {0x100 | 0x800, "", 0, "negative run:800"},   // positive: no inversion
      {0x18, "", 0, "rotate:18 run:0"},              // turn refused: no skew step
      {0x8 | 0x2000, "", 0, "rotate:2008 skew:2000 run:0"},
      {0x2000 | 0x1000, "", 0, "run:3000"},          // the band passes deskew
      // Reruns: orientation, deskewed and tiles keep their masks.
      {0x1000 | 0x2000 | 0x8000 | 0x4, "o", 0, "run:b004 rotate:8 skew:a004 run:8004"},
      {0x1000 | 0x2000 | 0x200 | 0x4, "d", 0, "run:3204 run:204"},
      {0x2000 | 0x1000 | 0x8000 | 0x4, "t", 0, "run:b004 run:2005"},
      {0x2000 | 0x1000 | 0x4, "oooo", 0, "run:3004 rotate:8 skew:2004 run:4 rotate:8 run:4 rotate:8 run:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " notes " << c.notes);
    calls.clear();
    notes = c.notes;
    note_at = 0;
    negative_page = c.negative;
    EXPECT_EQ(D_Preprocess(c.flags), 0);
    EXPECT_EQ(trace(), c.trace);
    EXPECT_EQ(eng_status_get(1) & STATE_PREPROCESSING, 0);
  }
}

TEST_F(PrepFake, ARefusedTurnEndsTheReruns) {
  notes = "o";
  rotate_result = -10;
  EXPECT_EQ(D_Preprocess(0x1000 | 0x4), -10);
  EXPECT_EQ(trace(), "run:1004 rotate:8");
  // The zoned flag comes only with a run that ends well.
  EXPECT_EQ(eng_page_zoned(), 0);
  calls.clear();
  notes = "";
  note_at = 0;
  EXPECT_EQ(D_Preprocess(0x4), 0);
  EXPECT_EQ(eng_page_zoned(), 1);
}

TEST_F(PrepFake, BlockPrepassTakesOnlyItsThreeSteps) {
  KDL_IMAGE_BLOCK block = eng_page_block;
  EXPECT_EQ(prep_block_prepass(&block, 0x2), -810);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(prep_block_prepass(&block, 0x1 | 0x40 | 0x100), 0);
  EXPECT_EQ(trace(), "run:141");
  EXPECT_EQ(eng_value_get(16), 3);
}

// ---- the real steps ----

using PrepReal = EntryEngine;

// Loads a page of w x h pixels from `bits` (rows of (w + 7) / 8 bytes) in
// blocks of `percent` with pre-pass flags `prepass`.
void load_page(const std::vector<uint8_t>& bits, int w, int h, int32_t percent, int32_t prepass,
               int32_t y_dpi = 300) {
  ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, prepass, 300, y_dpi, 0, 0, h, w, 1, (w + 7) / 8, 0, h,
                               0, 1, 0),
            0);
  std::vector<uint8_t> copy = bits;
  KDL_BYTEBUF bb;
  BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  for (int i = 0; i < 1000 && !(eng_status_get(1) & STATE_PAGE_IMAGE); i++) {
    int32_t flags;
    ASSERT_GE(D_LoadImage(&iop, &flags), 0);
  }
  ASSERT_TRUE(eng_status_get(1) & STATE_PAGE_IMAGE);
}

std::vector<uint8_t> page_bits(void) {
  const KDL_PAGE_IMAGE& p = eng_page_image;
  const int rb = (p.width + 7) / 8;
  std::vector<uint8_t> out(size_t(rb) * size_t(p.rows));
  for (int y = 0; y < p.rows; y++) std::memcpy(&out[size_t(y) * rb], p.data + size_t(y) * p.bpr, size_t(rb));
  return out;
}

TEST_F(PrepReal, QuarterTurnsThereAndBackGiveThePageBack) {
  // Sides of whole 32-pixel words: a turn pads a side up to one.
  const int w = 256, h = 96;
  std::vector<uint8_t> bits(size_t(w / 8) * h);
  uint32_t seed = 99;
  for (auto& b : bits) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  load_page(bits, w, h, 100, 0, 200);
  ASSERT_EQ(page_bits(), bits);
  ASSERT_EQ(D_Preprocess(0x8), 0);
  EXPECT_EQ(eng_page_image.width, h);
  EXPECT_EQ(eng_page_image.rows, w);
  EXPECT_EQ(eng_page_info.height, w);
  EXPECT_EQ(eng_page_info.x_dpi, 200);
  EXPECT_EQ(eng_page_info.y_dpi, 300);
  EXPECT_NE(page_bits(), bits);
  ASSERT_EQ(D_Preprocess(0x10), 0);
  EXPECT_EQ(eng_page_image.width, w);
  EXPECT_EQ(eng_page_image.rows, h);
  EXPECT_EQ(eng_page_info.x_dpi, 300);
  EXPECT_EQ(eng_page_info.y_dpi, 200);
  EXPECT_EQ(page_bits(), bits);
}

TEST_F(PrepReal, PrepassInOneBlockOrSeveral) {
  const int w = 640, h = 600;
  std::vector<uint8_t> bits(size_t(w / 8) * h, 0);
  for (int y = 100; y < 500; y += 20)
    for (int x = 10; x < 70; x++) bits[size_t(y) * (w / 8) + size_t(x)] = 0xFF;
  // One block: the band passes run while loading; the analysis pass is
  // then done.
  load_page(bits, w, h, 100, 0x40);
  EXPECT_EQ(eng_page_prepass, 0);
  EXPECT_EQ(eng_page_analysed, 1);
  EXPECT_EQ(prep_analysis_pass(), 0);
  // Several blocks: the pre-pass flag rises, no band passes, no analysis.
  load_page(bits, w, h, 10, 0x40);
  EXPECT_EQ(eng_page_prepass, 1);
  EXPECT_EQ(eng_page_analysed, 0);
  EXPECT_EQ(prep_analysis_pass(), 0);
  EXPECT_EQ(eng_page_analysed, 0);
  // A pre-pass flag the block pre-pass does not take ends the load.
  int32_t percent = 100;
  ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0x100, 300, 300, 0, 0, 8, 32, 1, 4, 0, 8, 0, 1, 0),
            0);
  eng_acq.prepass = 0x2;
  std::vector<uint8_t> rows(32, 0);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, rows.data(), 32, 32);
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  int32_t flags;
  EXPECT_EQ(D_LoadImage(&iop, &flags), -810);
  EXPECT_EQ(eng_status_get(1) & 0x130, 0);
}

// ---- views ----

TEST_F(PrepReal, ViewRowsFollowTheAlignment) {
  std::vector<uint8_t> bits(size_t(400 / 8) * 300, 0xFF);
  load_page(bits, 400, 300, 100, 0);
  struct Case {
    int32_t align;
    int bytes_per_row;
  } cases[] = {{32, 16}, {16, 14}, {8, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    TAGOBJ v{5, c.align, 0, nullptr};
    ASSERT_EQ(D_SetValues(1, &v), 0);
    ASSERT_EQ(D_MakeView(0, 0, 200, 100, 100, 50), 50 * c.bytes_per_row);
    std::vector<uint8_t> got(size_t(50 * c.bytes_per_row) + 8, 0xEE);
    ASSERT_EQ(D_GetView(int32_t(got.size()), got.data()), 50 * c.bytes_per_row);
    // An all-set area: every pixel of the 100 is set, the padding after
    // them clear; nothing written past the bytes returned.
    for (int y = 0; y < 50; y++)
      for (int x = 0; x < c.bytes_per_row * 8; x++) {
        const bool set = got[size_t(y * c.bytes_per_row + x / 8)] & (0x80 >> (x % 8));
        ASSERT_EQ(set, x < 100) << x << "," << y;
      }
    EXPECT_EQ(got[size_t(50 * c.bytes_per_row)], 0xEE);
    EXPECT_EQ(D_GetView(100, got.data()), 0);  // freed with its last byte
  }
  // Alignments other than 8, 16 and 32 have no row size.
  for (int32_t a : {0, 4, 24, 64}) {
    SCOPED_TRACE(a);
    TAGOBJ v{5, a, 0, nullptr};
    ASSERT_EQ(D_SetValues(1, &v), 0);
    EXPECT_EQ(D_MakeView(0, 0, 200, 100, 100, 50), -600);
  }
}

TEST_F(PrepReal, ViewComesOutInPieces) {
  std::vector<uint8_t> bits(size_t(800 / 8) * 500, 0);
  for (size_t i = 0; i < bits.size(); i += 3) bits[i] = 0x5A;
  load_page(bits, 800, 500, 100, 0);
  // 10,000 bytes: 320 pixels (40 bytes) by 250 rows.
  ASSERT_EQ(D_MakeView(0, 0, 640, 500, 320, 250), 10000);
  std::vector<uint8_t> whole;
  uint8_t buf[4096];
  for (int expect : {4096, 4096, 1808, 0}) {
    const int n = D_GetView(4096, buf);
    EXPECT_EQ(n, expect);
    whole.insert(whole.end(), buf, buf + (n > 0 ? n : 0));
  }
  // Pieces of a size that is no multiple of the row continue exactly.
  ASSERT_EQ(D_MakeView(0, 0, 640, 500, 320, 250), 10000);
  std::vector<uint8_t> odd;
  for (int n; (n = D_GetView(777, buf)) > 0;) odd.insert(odd.end(), buf, buf + n);
  EXPECT_EQ(odd, whole);
  // An area beyond the page reads nothing outside it.
  EXPECT_LT(D_MakeView(600, 400, 400, 200, 100, 50), 0);
  EXPECT_EQ(D_GetView(4096, buf), 0);
}

}  // namespace
