// Component list tests: collection, statistics, medians, reading, filtering,
// mask collection and the run-based selection, against a breadth-first
// labelling and plain recomputation in the test.
#include <gtest/gtest.h>
#include <core/cc.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../pixmill/tests/ccoracle.h"
#include "../../pixmill/tests/ccpage.h"
#include "frame_support.h"

namespace {

// Frees its list at the end of the scope, also when a failed ASSERT leaves the test early. A null
// list is accepted.
struct ListHolder {
  KDL_CC_LIST* l;
  explicit ListHolder(KDL_CC_LIST* list) : l(list) {}
  ~ListHolder() { cc_list_free(l); }
};

// One component as the reference finds it. The label links it to the per-pixel label map, which
// the mask and selection tests need.
struct OComp {
  uint32_t x, y, w, h, pixels;
  int label;
};

// Components of a frame's visible rectangle (r0..r1, c0..c1) in delivery
// order (last row, then the rightmost run of the last row), positions
// relative to the rectangle; labels per pixel in *lab.
std::vector<OComp> oracle(const KDL_FRAME* f, int conn, int r0, int r1, int c0, int c1,
                          std::vector<std::vector<int>>* lab_out = nullptr) {
  // Moves coordinates relative to the rectangle back to frame coordinates. Both ends of the
  // rectangle are inclusive, hence the + 1 in the sizes.
  auto ink = [&](int x, int y) { return frame_pixel(f, c0 + x, r0 + y) != 0; };
  std::vector<OComp> out;
  for (const auto& c : ccoracle::components(c1 - c0 + 1, r1 - r0 + 1, conn, ink, lab_out))
    out.push_back({uint32_t(c.x0), uint32_t(c.y0), uint32_t(c.x1 - c.x0 + 1),
                   uint32_t(c.y1 - c.y0 + 1), c.pixels, c.label});
  return out;
}

// Computes the eight values in key order: position, size, pixels, box area, density in percent and
// width to height in percent. Divisions round down: a 3 x 2 box with 4 pixels has area 6, density
// 66 and aspect 150. The products are formed in 64 bits.
KDL_CC_FEATURES features(const OComp& c) {
  KDL_CC_FEATURES f{};
  const uint64_t area = uint64_t(c.w) * c.h;
  f.v[0] = c.x, f.v[1] = c.y, f.v[2] = c.w, f.v[3] = c.h, f.v[4] = c.pixels;
  f.v[5] = uint32_t(area);
  f.v[6] = uint32_t(uint64_t(c.pixels) * 100 / area);
  f.v[7] = uint32_t(uint64_t(c.w) * 100 / c.h);
  return f;
}

// A vector compares all eight values at once, and the test library can print it when a comparison
// fails.
std::vector<uint32_t> key_of(const KDL_CC_FEATURES& f) { return {f.v, f.v + 8}; }

// Follows the links from first, so comparing the result with the oracle checks the delivery order
// as well as the content.
std::vector<std::vector<uint32_t>> entries_of(const KDL_CC_LIST* l) {
  std::vector<std::vector<uint32_t>> v;
  for (const KDL_CC_ENTRY* e = l->first; e; e = e->next) {
    KDL_CC_FEATURES f;
    cc_entry_features(e, &f);
    v.push_back(key_of(f));
  }
  return v;
}

std::vector<std::vector<uint32_t>> oracle_entries(const std::vector<OComp>& o) {
  std::vector<std::vector<uint32_t>> v;
  for (auto& c : o) v.push_back(key_of(features(c)));
  return v;
}

// ---- collection ----

TEST(CcList, CollectMatchesOracleOnFramesAndRectangles) {
  for (int conn : {0, 1})
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      FrameHolder fr(70 + int(seed) * 11, 40 + int(seed) * 3);
      fr.fill_random(seed, 30 + int(seed) * 5);
      // Taken before the first pass because collecting changes the rows temporarily; the frame
      // must be identical afterwards.
      const auto before = frame_bytes(fr.f);
      ListHolder whole(cc_list_on_frame(fr.f, nullptr, uint32_t(conn)));
      ASSERT_NE(whole.l, nullptr);
      EXPECT_EQ(cc_list_collect(whole.l), 1);
      const auto want = oracle(fr.f, conn, 0, fr.f->height - 1, 0, fr.f->width - 1);
      EXPECT_EQ(whole.l->count, want.size());
      EXPECT_EQ(entries_of(whole.l), oracle_entries(want)) << conn << " " << seed;
      EXPECT_EQ(frame_bytes(fr.f), before) << "rows are swapped back";
      // The order is first row, last row, first column, last column, all inclusive. The positions
      // in the entries are relative to this rectangle, as in the oracle.
      const uint16_t rect[4] = {3, uint16_t(fr.f->height - 5), 7, uint16_t(fr.f->width - 2)};
      ListHolder part(cc_list_on_frame(fr.f, rect, uint32_t(conn)));
      ASSERT_NE(part.l, nullptr);
      EXPECT_EQ(cc_list_collect(part.l), 1);
      EXPECT_EQ(entries_of(part.l),
                oracle_entries(oracle(fr.f, conn, rect[0], rect[1], rect[2], rect[3])));
    }
}

TEST(CcList, TextPageCollectAndStatistics) {
  // A page of 2480 x 2400: thousands of components whose sums of squared
  // positions leave 32 bits.
  FrameHolder fr(2480, 2400);
  ccpage::draw(2480, 2400, 3, [&](int x, int y) { fr.set(x, y); }, 4, 40);
  for (int conn : {0, 1}) {
    const auto want = oracle(fr.f, conn, 0, 2399, 0, 2479);
    // Makes sure the page really is large enough for the overflow checks below to mean something.
    ASSERT_GT(want.size(), 2000u);
    ListHolder l(cc_list_on_frame(fr.f, nullptr, uint32_t(conn)));
    // Counting scans the frame and fills the statistics but stores no entries, so the later
    // collection on the same list still has to deliver them all.
    EXPECT_EQ(cc_list_count(l.l), int32_t(want.size()));  // a pass of its own
    EXPECT_EQ(l.l->entries_held, 0);
    uint64_t sum[8] = {}, sq[8] = {};
    for (auto& c : want) {
      const auto f = features(c);
      for (int i = 0; i < 8; ++i) sum[i] += f.v[i], sq[i] += uint64_t(f.v[i]) * f.v[i];
    }
    // Confirms that the sums do leave 32 bits: near the right edge one squared position is about
    // 6.1 million, so some 700 such components are enough.
    EXPECT_GT(sq[0], uint64_t(UINT32_MAX));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(l.l->mean.f.v[i], sum[i] / want.size()) << i;
      // The mean of the squares is formed from the full 64-bit sum and then limited to UINT32_MAX,
      // because the field has 32 bits.
      EXPECT_EQ(l.l->squares.f.v[i], std::min<uint64_t>(sq[i] / want.size(), UINT32_MAX)) << i;
    }
    EXPECT_EQ(cc_list_collect(l.l), 1);
    EXPECT_EQ(entries_of(l.l), oracle_entries(want));
  }
}

TEST(CcList, EmptyAreaGivesNoComponentsAndZeroStatistics) {
  FrameHolder fr(64, 20);
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 1));
  EXPECT_EQ(cc_list_count(l.l), 0);
  // Zero components is still a valid measurement, so the statistics can be read and are all zero.
  EXPECT_EQ(l.l->stats_valid, 1);
  for (int sel = 0; sel <= 6; ++sel) {
    // The caller owns the returned copy and must release it with mem_free.
    KDL_CC_FEATURES* f = cc_list_get(l.l, sel);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(key_of(*f), std::vector<uint32_t>(8, 0u)) << sel;
    mem_free(f);
  }
  EXPECT_EQ(cc_list_collect(l.l), 1);
  EXPECT_EQ(l.l->first, nullptr);
  // Selector 8 is the first entry, and an empty list has none.
  EXPECT_EQ(cc_list_get(l.l, 8), nullptr);
}

TEST(CcList, NullListsAndBadRectangles) {
  EXPECT_EQ(cc_list_collect(nullptr), -1);
  EXPECT_EQ(cc_list_collect_mask(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(cc_list_count(nullptr), -1);
  EXPECT_EQ(cc_list_get(nullptr, 0), nullptr);
  EXPECT_EQ(cc_list_filter(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(cc_list_measure(nullptr), 0);
  cc_list_free(nullptr);
  FrameHolder fr(40, 10);
  // The frame has rows 0 to 9, so last row 10 is one too many. The second rectangle begins at row
  // 4 and ends at row 2.
  const uint16_t past[4] = {0, 10, 0, 5}, reversed[4] = {4, 2, 0, 5};
  EXPECT_EQ(cc_list_on_frame(fr.f, past, 0), nullptr);
  EXPECT_EQ(cc_list_on_frame(fr.f, reversed, 0), nullptr);
  EXPECT_EQ(cc_list_on_frame(nullptr, nullptr, 0), nullptr);
  // An area of no columns: nothing to collect, no mask to draw.
  ListHolder e(cc_list_create(fr.f->data, fr.f->bytes_per_row, 32, 32, 0, 5, nullptr, nullptr, 0));
  ASSERT_NE(e.l, nullptr);
  EXPECT_EQ(cc_list_collect(e.l), 1);
  EXPECT_EQ(cc_list_count(e.l), 0);
  // An area without columns can be collected and counted, but a mask for it is refused with -100
  // and none is kept.
  EXPECT_EQ(cc_list_collect_mask(e.l, nullptr, nullptr), -100);
  EXPECT_EQ(e.l->mask, nullptr);
  // Connectivity beyond 1 is the library's bad argument.
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 2));
  // Creating the list accepts the value; the error first appears when the library is called.
  EXPECT_EQ(cc_list_collect(l.l), -8);
}

// ---- statistics ----

TEST(CcList, MaximaKeepTheFirstOfEqualsAndSinglePixelFeatures) {
  FrameHolder fr(60, 20);
  // Each component has its own x, which the checks below use to tell which one was kept.
  fr.set(2, 2);                                  // 1 x 1
  for (int x = 10; x <= 14; ++x) fr.set(x, 5);   // 5 x 1
  for (int x = 20; x <= 24; ++x) fr.set(x, 8);   // 5 x 1, later
  for (int y = 10; y <= 13; ++y) fr.set(40, y);  // 1 x 4
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 1));
  ASSERT_EQ(cc_list_collect(l.l), 1);
  ASSERT_EQ(cc_list_measure(l.l), 0);
  // The two 5 x 1 bars tie in width, pixels and area. The one on row 5 is delivered before the one
  // on row 8, and an equal value must not replace it.
  EXPECT_EQ(l.l->widest.f.v[CC_KEY_X], 10u);
  EXPECT_EQ(l.l->most_pixels.f.v[CC_KEY_X], 10u);
  EXPECT_EQ(l.l->largest_area.f.v[CC_KEY_X], 10u);
  EXPECT_EQ(l.l->tallest.f.v[CC_KEY_X], 40u);
  // All four are full boxes (density 100): the first delivered stays.
  EXPECT_EQ(l.l->densest.f.v[CC_KEY_X], 2u);
  EXPECT_EQ(l.l->densest.f.v[CC_KEY_DENSITY], 100u);
  EXPECT_EQ(l.l->densest.f.v[CC_KEY_ASPECT], 100u);
  // Integer division rounds down: 15 / 4 gives 3, and the squares give 67 / 4 = 16.
  EXPECT_EQ(l.l->mean.f.v[CC_KEY_PIXELS], (1u + 5 + 5 + 4) / 4);
  EXPECT_EQ(l.l->squares.f.v[CC_KEY_PIXELS], (1u + 25 + 25 + 16) / 4);
}

TEST(CcList, MeasureOnceAndFromHeldEntries) {
  FrameHolder fr(40, 10);
  for (int x = 0; x < 6; ++x) fr.set(x, 1);
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 0));
  ASSERT_EQ(cc_list_collect(l.l), 1);
  // A new scan would find two components with a mean width of 8. The checks expect one of width 6,
  // so measuring must use the entries already held.
  for (int x = 20; x < 30; ++x) fr.set(x, 5);  // after collection: not seen
  ASSERT_EQ(cc_list_measure(l.l), 0);
  EXPECT_EQ(l.l->count, 1u);
  EXPECT_EQ(l.l->mean.f.v[CC_KEY_WIDTH], 6u);
  const auto mean = key_of(l.l->mean.f);
  // Measuring again must not add the entries to the sums a second time.
  ASSERT_EQ(cc_list_measure(l.l), 0);
  EXPECT_EQ(key_of(l.l->mean.f), mean);
  EXPECT_EQ(cc_list_count(l.l), 1);
}

TEST(CcList, MediansOfTheRequestedKeys) {
  FrameHolder fr(200, 40);
  fr.fill_random(9, 35);
  const auto want = oracle(fr.f, 1, 0, 39, 0, 199);
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 1));
  // Key 1 is not requested, so its median must stay 0.
  const int flags[8] = {1, 0, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(cc_list_collect_medians(l.l, flags), 0);
  // The entries needed for sorting were made for this call and are gone afterwards.
  EXPECT_EQ(l.l->entries_held, 0);
  EXPECT_EQ(l.l->first, nullptr);
  for (int k = 0; k < 8; ++k) {
    std::vector<uint32_t> v;
    for (auto& c : want) v.push_back(features(c).v[k]);
    std::sort(v.begin(), v.end());
    // The median is the element at index n / 2 of the sorted values, which is the upper of the two
    // middle ones for an even count: 3 for 1, 2, 3, 4.
    EXPECT_EQ(l.l->medians.f.v[k], flags[k] ? v[v.size() / 2] : 0u) << k;
  }
  // Selector 7 reads the medians.
  KDL_CC_FEATURES* m = cc_list_get(l.l, 7);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(key_of(*m), key_of(l.l->medians.f));
  mem_free(m);
}

// ---- reading and filtering ----

TEST(CcList, ReadingEntriesBySelector) {
  FrameHolder fr(40, 10);
  fr.set(3, 3);
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 0));
  ASSERT_EQ(cc_list_collect(l.l), 1);
  KDL_CC_FEATURES* f = cc_list_get(l.l, 8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->v[CC_KEY_X], 3u);
  mem_free(f);
  // Entry n has selector 8 + n, so with a single component 9 is already past the end.
  EXPECT_EQ(cc_list_get(l.l, 9), nullptr);
  EXPECT_EQ(cc_list_get(l.l, 10), nullptr);
  EXPECT_EQ(cc_list_get(l.l, -1), nullptr);
}

TEST(CcList, FilterCopiesPassingEntriesInOrder) {
  FrameHolder fr(300, 60);
  fr.fill_random(4, 40);
  const auto want = oracle(fr.f, 0, 0, 59, 0, 299);
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 0));
  // Filtering works on entries held and does not collect them itself.
  EXPECT_EQ(cc_list_filter(l.l, nullptr, nullptr), nullptr);  // no entries yet
  ASSERT_EQ(cc_list_collect(l.l), 1);
  KDL_CC_FEATURES zero{};
  // A bound of 0 means no limit, for the maximum too, so every entry passes.
  ListHolder all(cc_list_filter(l.l, &zero, &zero));
  ASSERT_NE(all.l, nullptr);
  EXPECT_EQ(entries_of(all.l), entries_of(l.l));
  KDL_CC_FEATURES mn{}, mx{};
  mn.v[CC_KEY_PIXELS] = 3;
  mx.v[CC_KEY_WIDTH] = 6;
  mx.v[CC_KEY_DENSITY] = 80;
  ListHolder some(cc_list_filter(l.l, &mn, &mx));
  ASSERT_NE(some.l, nullptr);
  std::vector<std::vector<uint32_t>> expect;
  for (auto& c : want) {
    const auto f = features(c);
    if (f.v[4] >= 3 && f.v[2] <= 6 && f.v[6] <= 80) expect.push_back(key_of(f));
  }
  ASSERT_FALSE(expect.empty());
  EXPECT_EQ(entries_of(some.l), expect);
  EXPECT_EQ(some.l->count, expect.size());
  // The cursor of the new list rests on its last entry.
  ASSERT_NE(some.l->cursor, nullptr);
  EXPECT_EQ(some.l->cursor->next, nullptr);
  EXPECT_EQ(entries_of(l.l).size(), want.size());  // source unchanged
  // A connected component one pixel wide fills its box and has density 100, so with the density
  // limit of 80 still in force nothing can pass. The result is an empty list that counts as
  // collected, not a null pointer.
  mx.v[CC_KEY_WIDTH] = 1;
  mn.v[CC_KEY_PIXELS] = 2;
  ListHolder none(cc_list_filter(l.l, &mn, &mx));
  ASSERT_NE(none.l, nullptr);
  EXPECT_EQ(none.l->first, nullptr);
  EXPECT_EQ(none.l->cursor, nullptr);
  EXPECT_EQ(none.l->entries_held, 1);
}

TEST(CcList, MaskHoldsExactlyTheComponentsWithinBounds) {
  for (int conn : {0, 1}) {
    FrameHolder fr(230, 70);
    fr.fill_random(11, 38);
    const uint16_t rect[4] = {4, 63, 9, 220};
    std::vector<std::vector<int>> lab;
    const auto want = oracle(fr.f, conn, rect[0], rect[1], rect[2], rect[3], &lab);
    ListHolder l(cc_list_on_frame(fr.f, rect, uint32_t(conn)));
    KDL_CC_FEATURES mn{}, mx{};
    mn.v[CC_KEY_HEIGHT] = 2;
    mx.v[CC_KEY_PIXELS] = 12;
    ASSERT_EQ(cc_list_collect_mask(l.l, &mn, &mx), 1);
    std::vector<bool> keep(want.size() + 1);
    std::vector<int> kept_labels;
    std::vector<std::vector<uint32_t>> expect;
    for (auto& c : want) {
      const auto f = features(c);
      if (f.v[3] >= 2 && f.v[4] <= 12) {
        expect.push_back(key_of(f));
        kept_labels.push_back(c.label);
      }
    }
    ASSERT_FALSE(expect.empty());
    EXPECT_EQ(entries_of(l.l), expect);
    const KDL_FRAME* m = l.l->mask;
    ASSERT_NE(m, nullptr);
    // Inclusive bounds: 220 - 9 + 1 columns and 63 - 4 + 1 rows.
    ASSERT_EQ(m->width, 212);
    ASSERT_EQ(m->height, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 212; ++x) {
        // A negative label is background. Every pixel is compared, so both a missing pixel and one
        // from a rejected component fail the test.
        const int id = lab[size_t(y)][size_t(x)];
        const bool in = id >= 0 && std::find(kept_labels.begin(), kept_labels.end(), id) !=
                                       kept_labels.end();
        ASSERT_EQ(frame_pixel(m, x, y), in ? 1 : 0) << conn << " " << x << "," << y;
      }
  }
}

// ---- out of memory ----

TEST(CcList, LibraryOutOfMemoryIsPassedOn) {
  FrameHolder fr(100, 30);
  fr.fill_random(2, 40);
  const size_t components = oracle(fr.f, 1, 0, 29, 0, 99).size();
  ListHolder l(cc_list_on_frame(fr.f, nullptr, 1));
  ListHolder m(cc_list_on_frame(fr.f, nullptr, 1));
  ListHolder k(cc_list_on_frame(fr.f, nullptr, 1));
  // The lists are created while memory is available, so that the refusal hits the passes and not
  // the creation.
  ASSERT_TRUE(l.l && m.l && k.l);
  const auto before = frame_bytes(fr.f);
  KDL_HOST_SCRIPT refuse{1, -1, 1};
  host_script_set(&refuse);
  const int collect = cc_list_collect(l.l);
  const int32_t count = cc_list_count(m.l);
  const int mask = cc_list_collect_mask(k.l, nullptr, nullptr);
  // The results were stored first, and the host is back to normal before they are checked.
  host_script_set(nullptr);
  EXPECT_EQ(collect, -130);
  EXPECT_EQ(l.l->entries_held, 1);  // whatever was delivered stays
  EXPECT_LT(l.l->count, components);
  EXPECT_EQ(count, -130);
  // The failed pass must not leave statistics marked valid, or the second count would return a
  // partial number without scanning.
  EXPECT_EQ(m.l->stats_valid, 0);
  EXPECT_EQ(mask, -130);
  EXPECT_EQ(frame_bytes(fr.f), before) << "rows are swapped back after a failure";
  // With memory back the same lists work.
  EXPECT_EQ(cc_list_count(m.l), int32_t(components));
  EXPECT_EQ(cc_list_collect(l.l), 1);
  // Collecting again replaces the partial entries; adding to them would give more than the full
  // count.
  EXPECT_EQ(l.l->count, components);
}

// ---- run-based selection ----

// Reference: the same selection pixel by pixel.
std::vector<std::vector<int>> select_reference(const KDL_FRAME* K, const KDL_FRAME* R,
                                               int percent, int longest, int limit,
                                               uint32_t largest, int conn8) {
  // R has twice the resolution of K, so pixel (x, y) of K covers columns 2x and 2x + 1 on rows 2y
  // and 2y + 1 of R.
  std::vector<std::vector<int>> lab;
  const auto comps = oracle(K, conn8, 0, K->height - 1, 0, K->width - 1, &lab);
  std::vector<std::vector<int>> out(K->height, std::vector<int>(K->width, 0));
  for (auto& c : comps) {
    // A component is dropped if either side of its box is below limit or if it has more pixels
    // than largest.
    if (c.w < uint32_t(limit) || c.h < uint32_t(limit) || c.pixels > largest) continue;
    // Counts runs by length. Runs longer than longest are counted as longest, so index 0 stays
    // empty.
    std::vector<uint64_t> cnt(size_t(longest) + 1);
    for (int y = 0; y < K->height; ++y)
      for (int x = 0; x < K->width; ++x) {
        // Continues only at the left end of a run of this component, so that each stretch is
        // measured once.
        if (lab[y][x] != c.label || (x > 0 && lab[y][x - 1] == c.label)) continue;
        int x1 = x;
        while (x1 + 1 < K->width && lab[y][x1 + 1] == c.label) ++x1;
        for (int ry = 2 * y; ry <= 2 * y + 1 && ry < R->height; ++ry) {
          int len = 0;
          // Goes one column past the stretch, where on is false without reading the frame, so that
          // a run reaching the edge is closed and counted too.
          for (int rx = 2 * x; rx <= std::min(2 * x1 + 1, R->width - 1) + 1; ++rx) {
            const bool on = rx <= std::min(2 * x1 + 1, R->width - 1) && frame_pixel(R, rx, ry);
            if (on) {
              ++len;
            } else if (len) {
              ++cnt[size_t(std::min(len, longest))];
              len = 0;
            }
          }
        }
      }
    uint64_t s1 = 0, s2 = 0;
    // s2 / s1 is the mean run length weighted by length, compared with percent / 100 without
    // dividing. One run of 1 and one of 3 give s1 = 4 and s2 = 10, a mean of 2.5, which is kept at
    // 250 percent and dropped at 251. Without any run s1 is 0 and the component is dropped.
    for (int L = 1; L <= longest; ++L) s1 += L * cnt[L], s2 += uint64_t(L) * L * cnt[L];
    if (s1 > 0 && s1 * uint64_t(percent) <= s2 * 100)
      for (int y = 0; y < K->height; ++y)
        for (int x = 0; x < K->width; ++x)
          if (lab[y][x] == c.label) out[y][x] = 1;
  }
  return out;
}

TEST(CcSelect, RandomFramesMatchThePixelReference) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    FrameHolder K(90, 40), R(180, 80);
    K.fill_random(seed, 30);
    R.fill_random(seed + 100, 60);
    for (int conn : {4, 8}) {
      const int percent = 150 + int(seed) * 20, longest = 6;
      KDL_FRAME* T = frame_select_cc_by_runs(K.f, R.f, percent, longest, 1, 30, conn, nullptr);
      ASSERT_NE(T, nullptr);
      // The function takes the connectivity as 4 or 8, while the oracle takes 0 or 1.
      const auto want = select_reference(K.f, R.f, percent, longest, 1, 30, conn == 8);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 90; ++x)
          ASSERT_EQ(frame_pixel(T, x, y), want[y][x]) << seed << " " << conn << " " << x << ","
                                                      << y;
      frame_release(&T);
    }
  }
}

TEST(CcSelect, RunsOfLengthOneKeepAtPercent100Only) {
  FrameHolder K(40, 10), R(80, 20);
  for (int x = 5; x < 15; ++x) K.set(x, 4);  // 10 pixels
  // The bar covers columns 10 to 29 on rows 8 and 9 of R. Every second pixel is set, giving 20
  // runs of length 1 and s1 = s2 = 20. At 100 percent the two sides are equal at 2000 and the bar
  // stays; at 101 it is 2020 against 2000 and the bar goes.
  for (int x = 10; x < 30; x += 2) R.set(x, 8), R.set(x, 9);
  KDL_FRAME* keep = frame_select_cc_by_runs(K.f, R.f, 100, 10, 1, 100, 8, nullptr);
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(frame_count_black(keep), 10);
  frame_release(&keep);
  KDL_FRAME* drop = frame_select_cc_by_runs(K.f, R.f, 101, 10, 1, 100, 8, nullptr);
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(frame_count_black(drop), 0);
  frame_release(&drop);
  // Too many pixels for `largest`.
  KDL_FRAME* big = frame_select_cc_by_runs(K.f, R.f, 100, 10, 1, 9, 8, nullptr);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(frame_count_black(big), 0);
  frame_release(&big);
}

TEST(CcSelect, RefusedFrameCombinations) {
  FrameHolder K(40, 10), R(80, 20);
  // The second frame must be twice the size of the first, the target may be neither of the two
  // sources, and the connectivity must be 4 or 8.
  EXPECT_EQ(frame_select_cc_by_runs(K.f, K.f, 100, 4, 1, 10, 8, nullptr), nullptr);
  EXPECT_EQ(frame_select_cc_by_runs(K.f, R.f, 100, 4, 1, 10, 8, K.f), nullptr);
  EXPECT_EQ(frame_select_cc_by_runs(K.f, R.f, 100, 4, 1, 10, 8, R.f), nullptr);
  EXPECT_EQ(frame_select_cc_by_runs(K.f, R.f, 100, 4, 1, 10, 5, nullptr), nullptr);
  FrameHolder T(40, 10);
  // A target supplied by the caller is returned itself, so it stays with its holder and is not
  // released here.
  EXPECT_EQ(frame_select_cc_by_runs(K.f, R.f, 100, 4, 1, 10, 4, T.f), T.f);
}

}  // namespace

namespace {

// Every object the lists, their entries, the library's pools and the
// selection take is given back.
TEST(CcList, EveryObjectIsReturned) {
  FrameHolder fr(300, 80), runs(600, 160);
  fr.fill_random(31, 35);
  runs.fill_random(32, 50);
  // Taken after both frames exist, so the difference covers just what the lists and the selection
  // allocate. The inner scope destroys the holders before the second count.
  const int32_t before = mem_count_live(MEM_CAT_ALL);
  {
    ListHolder l(cc_list_on_frame(fr.f, nullptr, 1));
    ASSERT_EQ(cc_list_collect(l.l), 1);
    ASSERT_EQ(cc_list_measure(l.l), 0);
    const int flags[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The list already holds entries here, whereas t below has none and must create and drop its
    // own.
    ASSERT_EQ(cc_list_collect_medians(l.l, flags), 0);
    ListHolder g(cc_list_filter(l.l, nullptr, nullptr));
    ListHolder m(cc_list_on_frame(fr.f, nullptr, 0));
    ASSERT_EQ(cc_list_collect_mask(m.l, nullptr, nullptr), 1);
    ASSERT_EQ(cc_list_collect_mask(m.l, nullptr, nullptr), 1);  // again: old mask goes
    ListHolder t(cc_list_on_frame(fr.f, nullptr, 0));
    ASSERT_EQ(cc_list_collect_medians(t.l, flags), 0);  // temporary entries
    mem_free(cc_list_get(l.l, 8));
    KDL_FRAME* sel = frame_select_cc_by_runs(fr.f, runs.f, 120, 8, 1, 50, 8, nullptr);
    ASSERT_NE(sel, nullptr);
    frame_release(&sel);
  }
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), before);
}

}  // namespace
