// Line segments and candidates: the Part's cases (strip 12, overlap 5
// against 6, the 40 dot segments, a line over three strips emitted once,
// ten packed fragments near a large object) and two lines kept apart.
#include <api/page.h>
#include <core/recparams.h>
#include <page/region.h>
#include <recog/cluster.h>
#include <recog/collect.h>
#include <recog/rulestroke.h>

#include <cstring>

#include <leptonica/allheaders.h>

#include <cstdlib>
#include <string>

#include "ccpage.h"
#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

std::vector<std::vector<KDL_FRAGMENT*>> candidates;
void sink(KDL_FRAGMENT* list) {
  std::vector<KDL_FRAGMENT*> c;
  for (KDL_FRAGMENT* f = list; f; f = f->next) c.push_back(f);
  candidates.push_back(c);
}

struct Page {
  int region = -1;
  Page() {
    EXPECT_EQ(region_init(), 0);
    rec_set_resolution(300, 300);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    recog_page_params.min_char_size = 5;
    recog_page_params.max_char_size = 72;
    eng_page_image.width = 2480;
    rec_collect_page_reset();
    rec_piece_page_setup();
    KDL_POINT v[4] = {{0, 0}, {2479, 0}, {2479, 3499}, {0, 3499}};
    KDL_POLYGON poly{4, {0, 3499, 0, 2479}, v};
    TAGOBJ kind{1, REG_KIND_TEXT, 0, nullptr};
    region = region_create(REG_NEW, 1, &kind, &poly);
    candidates.clear();
    rec_candidate_sink = sink;
  }
  ~Page() {
    rec_segment_chains_clear();
    for (auto& c : candidates)
      for (KDL_FRAGMENT* f : c) rec_fragment_free(f);
    candidates.clear();
    rec_candidate_sink = nullptr;
    rec_piece_lists_free();
    rec_piece_aux_free();
    if (region > 0) region_remove(region);
    rec_page_builder = nullptr;
    eng_page_image.width = 0;
  }
};

// KREL_RECOG_DUMP=<dir>: the page in grey with each candidate's boxes in a
// colour of its own, the pieces in red and the large objects in blue, as
// <dir>/collection.png.
void dump_collection(const Bitmap& bm) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir) return;
  PIX* pix = pixCreate(bm.width, bm.height, 32);
  pixSetAllArbitrary(pix, 0xFFFFFF00);
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (bm.get(x, y)) pixSetPixel(pix, x, y, 0xB0B0B000);
  auto rect = [&](int t, int b, int l, int r, l_uint32 colour) {
    BOX* box = boxCreate(l, t, r - l + 1, b - t + 1);
    pixRenderBoxArb(pix, box, 2, uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8));
    boxDestroy(&box);
  };
  uint32_t k = 1;
  for (auto& c : candidates) {
    const l_uint32 colour = ((k * 2654435761u) & 0x7F7F7F00u) | 0x20202000u;
    for (KDL_FRAGMENT* f : c) rect(f->box.top, f->box.bottom, f->box.left, f->box.right, colour);
    ++k;
  }
  for (const KDL_PIECE* p = rec_pieces_h; p; p = p->next)
    pixRenderLineArb(pix, p->x1, p->y1, p->x2, p->y2, 3, 255, 0, 0);
  for (const KDL_PIECE* p = rec_pieces_v; p; p = p->next)
    pixRenderLineArb(pix, p->x1, p->y1, p->x2, p->y2, 3, 255, 0, 0);
  for (const KDL_FRAGMENT* l = rec_large_list; l; l = l->next)
    rect(l->box.top, l->box.bottom, l->box.left, l->box.right, 0x0000FF00);
  pixWrite((std::string(dir) + "/collection.png").c_str(), pix, IFF_PNG);
  pixDestroy(&pix);
}

int count_list(const KDL_PIECE* p) {
  int n = 0;
  for (; p; p = p->next) ++n;
  return n;
}

KDL_FRAGMENT* frag(int top, int left, int h, int w, uint16_t region, uint32_t pixels = 0) {
  KDL_FRAGMENT* f = rec_fragment_alloc();
  std::memset(f, 0, sizeof *f);
  f->box = {int16_t(top), int16_t(top + h - 1), int16_t(left), int16_t(left + w - 1)};
  f->pixels = pixels ? pixels : uint32_t(h * w / 2);
  f->region = region;
  return f;
}

// A closed band holding the fragments, processed.
int process(std::vector<KDL_FRAGMENT*> frags, int code, int last_row = 3499) {
  KDL_BAND band{};
  band.code = code;
  band.last_row = int16_t(last_row);
  band.row_limit = int16_t(last_row);
  for (KDL_FRAGMENT* f : frags) {
    f->next = nullptr;
    if (band.tail) {
      band.tail->next = f;
    } else {
      band.head = f;
    }
    band.tail = f;
  }
  return rec_band_process(&band);
}

TEST(Segments, StripOfAColumn) {
  Page page;
  EXPECT_EQ(rec_unit_thresholds.strip, 200);
  EXPECT_EQ(rec_segment_strip(2450), 12);
  EXPECT_EQ(rec_segment_strip(199), 0);
  EXPECT_EQ(rec_segment_strip(200), 1);
}

TEST(Segments, OverlapOf5RefusedOf6Accepted) {
  Page page;
  const uint16_t r = uint16_t(page.region);
  KDL_SEGMENT* s = rec_segment_new(frag(1000, 500, 25, 20, r));  // 24 rows: bottom - top
  ASSERT_NE(s, nullptr);
  KDL_FRAGMENT* five = frag(1019, 530, 21, 15, r);  // overlaps rows 1019..1024: 5
  EXPECT_EQ(rec_segment_find_overlap(five), nullptr);
  KDL_FRAGMENT* six = frag(1018, 530, 21, 15, r);  // 6, and 14 rows below the segment
  EXPECT_EQ(rec_segment_find_overlap(six), s);
  rec_fragment_free(five);
  rec_fragment_free(six);
}

TEST(Segments, FortyDotSegmentsAreCulled) {
  Page page;
  const uint16_t r = uint16_t(page.region);
  std::vector<KDL_FRAGMENT*> dots;
  for (int i = 0; i < 40; ++i) dots.push_back(frag(1000 + 3 * i, 1010 + (i % 2) * 60, 2, 2, r));
  for (KDL_FRAGMENT* f : dots) rec_segment_new(f);
  rec_segments_tidy(32767);
  int left = 0;
  for (KDL_SEGMENT* s : rec_strips)
    for (; s; s = s->chain_next) ++left;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(Segments, LineOverThreeStripsIsEmittedOnceFromItsLeftmostSegment) {
  Page page;
  const uint16_t r = uint16_t(page.region);
  std::vector<KDL_FRAGMENT*> line;
  for (int x = 420; x < 980; x += 28) line.push_back(frag(1000, x, 30, 20, r));
  EXPECT_EQ(process(line, 1, 1299), 0);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].size(), line.size());
  for (size_t i = 1; i < candidates[0].size(); ++i)
    EXPECT_LT(candidates[0][i - 1]->box.left, candidates[0][i]->box.left);
}

TEST(Segments, TwoLinesFiftyRowsApartStaySeparate) {
  Page page;
  const uint16_t r = uint16_t(page.region);
  std::vector<KDL_FRAGMENT*> lines;
  for (int y : {1000, 1050})
    for (int x = 420; x < 800; x += 28) lines.push_back(frag(y, x, 30, 20, r));
  EXPECT_EQ(process(lines, 1, 1299), 0);
  ASSERT_EQ(candidates.size(), 2u);
  for (auto& c : candidates) {
    for (KDL_FRAGMENT* f : c) EXPECT_EQ(f->box.top, c[0]->box.top);
  }
}

TEST(Segments, TenPackedFragmentsNearALargeObjectGoOn) {
  Page page;
  const uint16_t r = uint16_t(page.region);
  rec_large_add(frag(1035, 300, 400, 600, r, 200000));
  ASSERT_NE(rec_large_list, nullptr);
  // Ten touching letters with 1 hole each (packed), just above the object.
  std::vector<KDL_FRAGMENT*> packed;
  for (int i = 0; i < 10; ++i) {
    KDL_FRAGMENT* f = frag(1000, 400 + 21 * i, 30, 20, r);
    f->holes = 1;
    packed.push_back(f);
  }
  process(packed, 1, 1299);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].size(), 10u);
  // Three loose ones near it are dropped, their spans freed.
  candidates.clear();
  std::vector<KDL_FRAGMENT*> loose;
  for (int i = 0; i < 3; ++i) loose.push_back(frag(1000, 700 + 40 * i, 30, 20, r));
  process(loose, 1, 1299);
  EXPECT_TRUE(candidates.empty());
}

TEST(Collection, DrawnPageGivesOneCandidatePerLineAndGivesEverySpanBack) {
  // Lines of letters, an underline, a table rule and a large filled box.
  Page page;
  Bitmap bm(2400, 1400);
  std::vector<int> line_tops;
  for (int top = 200; top + 40 < 900; top += 60) {
    line_tops.push_back(top);
    for (int x = 300; x < 1700; x += 26)
      if ((x / 26) % 7 != 3)  // word gaps
        bm.fill(x, top, x + 17, top + 29);
  }
  bm.fill(300, 935, 1700, 937);    // a rule under the text
  bm.fill(250, 1000, 2100, 1003);  // a table rule
  bm.fill(600, 1050, 1300, 1299);  // a large filled box, within the height limit
  // A last line, so that the box closes before the end flush.
  line_tops.push_back(1330);
  for (int x = 300; x < 560; x += 26) bm.fill(x, 1330, x + 17, 1359);
  KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0);
  eng_page_info.x_dpi = eng_page_info.y_dpi = 300;
  ASSERT_EQ(span_source_start(&block), 0);
  // The page's one text region is the page region of the fixture.
  span_region = uint16_t(page.region);
  int code = 0, calls = 0;
  while (calls++ < 10000) {
    code = rec_collect_objects();
    if (code == SPAN_PAGE_DONE || code == SPAN_BLOCK_DONE || code == -5 || code == SPAN_LIST_END) break;
  }
  EXPECT_EQ(code, SPAN_PAGE_DONE);
  // One candidate per drawn line, left to right, its fragments of that line.
  std::vector<int> tops;
  for (auto& c : candidates) {
    ASSERT_FALSE(c.empty());
    for (size_t i = 1; i < c.size(); ++i) EXPECT_LT(c[i - 1]->box.left, c[i]->box.left);
    for (KDL_FRAGMENT* f : c) EXPECT_EQ(f->box.top, c[0]->box.top);
    tops.push_back(c[0]->box.top);
  }
  std::sort(tops.begin(), tops.end());
  EXPECT_EQ(tops, line_tops);
  EXPECT_EQ(count_list(rec_pieces_h), 2);
  ASSERT_NE(rec_large_list, nullptr);
  EXPECT_EQ(rec_large_list->box.top, 1050);
  dump_collection(bm);
  span_source_release();
  rec_segment_buckets_free();
  rec_segment_chains_clear();
  for (auto& c : candidates)
    for (KDL_FRAGMENT* f : c) rec_fragment_free(f);
  candidates.clear();
  rec_fragment_builder_release(&rec_page_fragments);
  rec_piece_aux_free();
  EXPECT_EQ(span_pool.free_count, span_pool.count);
  eng_page_info.x_dpi = eng_page_info.y_dpi = 0;
}

TEST(Collection, SmallSpanPoolEndsThePageWithHostCode5) {
  ASSERT_TRUE(set_span_count(3000));  // below the low-water mark of 3200
  {
    Page page;
    Bitmap bm(800, 400);
    for (int x = 50; x < 700; x += 26) bm.fill(x, 100, x + 17, 129);
    KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0);
    ASSERT_EQ(span_source_start(&block), 0);
    span_region = uint16_t(page.region);
    const int before = host_script_counts()->interacts[5];
    int code = 0, calls = 0;
    while (calls++ < 100) {
      code = rec_collect_objects();
      if (code == SPAN_PAGE_DONE) break;
    }
    EXPECT_EQ(code, SPAN_PAGE_DONE);
    EXPECT_LT(calls, 100);
    EXPECT_GT(host_script_counts()->interacts[5], before);
    eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
    span_source_release();
    rec_segment_buckets_free();
    rec_fragment_builder_release(&rec_page_fragments);
    EXPECT_EQ(span_pool.free_count, span_pool.count);
  }
  ASSERT_TRUE(set_span_count(60000));
}

// Low on spans with clusters waiting in the scheduler: collection goes on
// (code -1, the scheduler finishes them) and the host hears nothing; with
// none waiting the host hears code 5 and a stop is requested.
TEST(Collection, LowSpansWithClustersWaitingGoOn) {
  ASSERT_TRUE(set_span_count(3000));  // below the low-water mark of 3200
  KDL_CLUSTER waiting{};
  const int before = host_script_counts()->interacts[5];
  clu_sched.head = clu_sched.tail = &waiting;
  int code = 0;
  EXPECT_EQ(rec_memory_check(&code), 1);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(host_script_counts()->interacts[5], before);
  EXPECT_FALSE(uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP);
  clu_sched.head = clu_sched.tail = nullptr;
  EXPECT_EQ(rec_memory_check(&code), 0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(host_script_counts()->interacts[5], before + 1);
  EXPECT_TRUE(uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP);
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
  ASSERT_TRUE(set_span_count(60000));
  EXPECT_EQ(rec_memory_check(&code), 1);
  EXPECT_EQ(code, 0);
}

}  // namespace
