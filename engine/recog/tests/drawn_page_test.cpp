// A drawn page through the span source, object collection and line
// segmentation into cluster building, the scheduler and the line driver,
// with the steps and the estimates scripted: every word comes out once, in
// its line, lines top to bottom, then the region end; a stop at any
// progress call gives -6; the clean-up leaves no recognition record behind.
//
// KREL_RECOG_DUMP=<dir>: <dir>/lines.png with the lines and words the
// driver handed out outlined, and <dir>/lines.txt with the line_next
// results.
#include <api/page.h>
#include <core/host.h>
#include <core/recparams.h>
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/collect.h>
#include <recog/line.h>
#include <recog/rulestroke.h>

#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_script.h"

namespace {

const bool registered = cluster_env_register();

struct Box {
  int top, bottom, left, right;
  bool operator==(const Box&) const = default;
};

// Row 0 of the step table: one box per fragment, its candidate the
// fragment's number on the line's letters.
int boxes_step(void* slot, int) {
  KDL_CLUSTER* c = *static_cast<KDL_CLUSTER**>(slot);
  if (!c->boxes)
    for (KDL_FRAGMENT* f = c->fragments; f; f = f->next) {
      KDL_BOX* b = rec_box_from_fragment(f);
      if (!b) break;
      const uint8_t t[2] = {uint8_t('a' + (f->box.left / 26) % 26), 0};
      rec_guess_add(b, t, nullptr, 4000, GSRC_CLASSIFIER);
      KDL_BOX** tail = &c->boxes;
      while (*tail) tail = &(*tail)->next;
      *tail = b;
    }
  c->flags |= CLU_WORDS_BUILT;
  return 0;
}

// Complete once its words are built.
int complete_when_built(KDL_CLUSTER** slot, int) { return (*slot)->flags & CLU_WORDS_BUILT ? 1 : 0; }

class DrawnPage : public ClusterTest {
 protected:
  Bitmap bm{2400, 1200};
  int region = 0;
  std::vector<std::vector<Box>> drawn;  // words by line, top to bottom
  KDL_PAGE_IMAGE block{};

  void SetUp() override {
    ClusterTest::SetUp();
    region_remove_list(REG_EVERY, 0);
    for (int top = 150; top + 40 < 1000; top += 70) {
      std::vector<Box> words;
      int x = 300;
      for (int w = 0; w < 5 + (top / 70) % 3; w++) {
        const int letters = 2 + (w + top / 70) % 4;
        for (int i = 0; i < letters; i++) bm.fill(x + 26 * i, top, x + 26 * i + 17, top + 29);
        words.push_back({top, top + 29, x, x + 26 * (letters - 1) + 17});
        x += 26 * letters + 60;
      }
      drawn.push_back(words);
    }
    start_page();
  }

  void start_page() {
    rec_set_resolution(300, 300);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    recog_page_params.min_char_size = 5;
    recog_page_params.max_char_size = 72;
    eng_page_image.width = bm.width;
    eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
    clu_sched.page_rows = bm.height;
    clu_page_clear();
    clu_page_reset();
    clu_page_mode_setup();
    rec_piece_page_setup();
    line_page_setup();
    region = ScriptPage::make_region(0, 0, bm.width - 1, bm.height - 1);
    rec_candidate_sink = clu_from_fragments;
    for (CLU_STEP& s : cluster_step_table) s.routine = nullptr;
    cluster_step_table[0].routine = boxes_step;
    clu_est_calls.update = script_est_update;
    clu_est_calls.destroy = script_est_destroy;
    clu_est_calls.cluster_step = complete_when_built;
    // The page's one block: the fragment source ends the page with -6.
    block = block_of(bm, 0, bm.height, 0);
    ASSERT_EQ(span_source_start(&block), 0);
    span_region = uint16_t(region);
  }

  // What the end of recognition frees.
  void cleanup() {
    clu_sched_reset();
    line_pool_destroy();
    span_source_release();
    rec_segment_buckets_free();
    rec_segment_chains_clear();
    rec_fragment_builder_release(&rec_page_fragments);
    rec_piece_aux_free();
    rec_piece_lists_free();
  }

  void TearDown() override {
    cleanup();
    rec_candidate_sink = nullptr;
    rec_page_builder = nullptr;
    region_remove_list(REG_EVERY, 0);
    eng_page_image.width = 0;
    eng_page_info.x_dpi = eng_page_info.y_dpi = 0;
    host_script_stop_after(0);
    ClusterTest::TearDown();
  }

  struct Result {
    int code;
    Box box;
  };
  static std::vector<Result> drive() {
    std::vector<Result> out;
    int16_t h = 0;
    for (int i = 0; i < 1000; i++) {
      KDL_CLUSTER* w = nullptr;
      const int r = line_next(&w, &h);
      out.push_back({r, w ? Box{w->top, w->bottom, w->left, w->right} : Box{}});
      if (w) {
        clu_forget_output(w);
        clu_destroy(w);
      }
      if (r == -6 || r == -7 || r == -8) break;
    }
    return out;
  }

  void dump(const std::vector<Result>& results) {
    const char* dir = std::getenv("KREL_RECOG_DUMP");
    if (!dir) return;
    PIX* pix = pixCreate(bm.width, bm.height, 32);
    pixSetAllArbitrary(pix, 0xFFFFFF00);
    for (int y = 0; y < bm.height; ++y)
      for (int x = 0; x < bm.width; ++x)
        if (bm.get(x, y)) pixSetPixel(pix, x, y, 0xA0A0A000);
    auto rect = [&](const Box& b, int width, uint8_t r, uint8_t g, uint8_t bl) {
      BOX* box = boxCreate(b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1);
      pixRenderBoxArb(pix, box, width, r, g, bl);
      boxDestroy(&box);
    };
    std::string text;
    Box line{32767, 0, 32767, 0};
    for (const Result& r : results) {
      char buf[96];
      if (r.code == 0) {
        std::snprintf(buf, sizeof buf, "0 word %d %d %d %d\n", r.box.top, r.box.bottom, r.box.left, r.box.right);
        rect(r.box, 2, 0, 0, 255);
        line = {std::min(line.top, r.box.top - 4), std::max(line.bottom, r.box.bottom + 4),
                std::min(line.left, r.box.left - 4), std::max(line.right, r.box.right + 4)};
      } else {
        std::snprintf(buf, sizeof buf, "%d\n", r.code);
        if (r.code == -3 && line.top <= line.bottom) rect(line, 3, 255, 0, 0);
        line = {32767, 0, 32767, 0};
      }
      text += buf;
    }
    pixWrite((std::string(dir) + "/lines.png").c_str(), pix, IFF_PNG);
    pixDestroy(&pix);
    if (FILE* f = std::fopen((std::string(dir) + "/lines.txt").c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  }
};

TEST_F(DrawnPage, EveryWordOnceInItsLineTopToBottom) {
  const std::vector<Result> results = drive();
  dump(results);
  std::vector<std::vector<Box>> lines(1);
  for (const Result& r : results) {
    if (r.code == 0) lines.back().push_back(r.box);
    else if (r.code == -3) lines.emplace_back();
  }
  // After the last line the region is reported, then the page ends with
  // the fragment source's end of page; nothing is left to free by then.
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(results[results.size() - 2].code, -5);
  EXPECT_EQ(results.back().code, -6);
  lines.pop_back();
  EXPECT_EQ(lines, drawn);
  cleanup();
  EXPECT_EQ(fixed_pools_live(), 0);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST_F(DrawnPage, AStopAtAnyProgressCallGivesMinus6) {
  static int cleanups_whole;
  cleanups_whole = 0;
  rec_engine_calls.recognition_cleanup = [] { cleanups_whole++; };
  drive();
  EXPECT_EQ(cleanups_whole, 0);
  const int calls = host_script_counts()->interacts[1];
  ASSERT_GT(calls, 10);
  // Every stop point in the first twenty, then every seventh.
  for (int n = 1; n <= calls; n += n < 20 ? 1 : 7) {
    SCOPED_TRACE(n);
    cleanup();
    region_remove_list(REG_EVERY, 0);
    clu_bld = {};
    start_page();
    host_script_install(nullptr);
    host_script_stop_after(n);
    static int cleanups;
    cleanups = 0;
    rec_engine_calls.recognition_cleanup = [] { cleanups++; };
    const std::vector<Result> got = drive();
    EXPECT_EQ(got.back().code, -6);
    // The stop, not the page's end: the scheduler ran the clean-up.
    EXPECT_EQ(cleanups, 1);
    host_script_stop_after(0);
    eng_status_set(1, -4);
    cleanup();
    EXPECT_EQ(fixed_pools_live(), 0);
    EXPECT_EQ(span_pool.free_count, span_pool.count);
  }
}

}  // namespace
