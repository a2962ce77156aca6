// Run tag, grey comparison and profile tests against per-pixel run lengths,
// the comparison's scaling rule and brute-force walks written here.
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/tagmap.h>

#include <algorithm>
#include <random>
#include <vector>

#include "frame_support.h"

namespace {

// Owns a tag map for one scope. m is null when creation is refused, which tagmap_free accepts.
struct MapHolder {
  KDL_TAGMAP* m;
  MapHolder(int w, int h, int b) : m(tagmap_create(uint16_t(w), uint16_t(h), uint16_t(b))) {}
  ~MapHolder() { tagmap_free(&m); }
};

// A frame of random runs: horizontal and vertical strokes of 1 .. 320
// pixels over sparse noise.
void random_strokes(FrameHolder& fr, uint32_t seed) {
  // A fixed seed gives the same picture on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  const int w = fr.f->width, h = fr.f->height;
  for (int i = 0; i < w * h / 40; ++i) fr.set(int(rng() % unsigned(w)), int(rng() % unsigned(h)));
  for (int i = 0; i < 30; ++i) {
    // Lengths reach past 255, so the cap on tags is exercised as well. Strokes are cut off at the
    // frame's edges, and odd rounds draw downwards.
    const int len = 1 + int(rng() % 320), x = int(rng() % unsigned(w)), y = int(rng() % unsigned(h));
    for (int k = 0; k < len; ++k) {
      if (i & 1) {
        if (y + k < h) fr.set(x, y + k);
      } else if (x + k < w) {
        fr.set(x + k, y);
      }
    }
  }
}

// Length of the run through visible (x, y) within w x h, capped at 255.
int run_at(const KDL_FRAME* f, int x, int y, int w, int h, bool vertical) {
  if (!frame_pixel(f, x, y)) return 0;
  int a = vertical ? y : x, b = a;
  // The limits stop the walk at the edge of the visible area, so pixels in the margins cannot
  // lengthen a run.
  auto on = [&](int p) {
    return vertical ? (p >= 0 && p < h && frame_pixel(f, x, p)) : (p >= 0 && p < w && frame_pixel(f, p, y));
  };
  while (on(a - 1)) --a;
  while (on(b + 1)) ++b;
  // A run from 10 to 309 has 300 pixels and gives 255, the largest value a tag takes.
  return std::min(b - a + 1, 255);
}

// Compares every tag with a run measured pixel by pixel. Coordinates leave the border out, so the
// same check serves maps of any border.
void expect_tags(const KDL_FRAME* f, const KDL_TAGMAP* m, bool vertical) {
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x)
      ASSERT_EQ(tagmap_get(m, x, y), run_at(f, x, y, m->width, m->height, vertical))
          << (vertical ? "v " : "h ") << x << "," << y << " border " << m->border;
}

// Tags need the frame in the library's order.
struct LibraryOrder {
  KDL_FRAME* f;
  // Swaps the frame only if it is in the other order, and the destructor swaps it back. Keep the
  // scope around the tagging calls alone, because the pixel reads that follow expect the frame in
  // its usual order.
  explicit LibraryOrder(KDL_FRAME* fr) : f(fr) {
    if (frame_byte_order() == 1) frame_swap_bytes(f);
  }
  ~LibraryOrder() {
    if (frame_byte_order() == 1) frame_swap_bytes(f);
  }
};

TEST(Tagmap, TagsAreRunLengthsForEveryBorder) {
  uint32_t seed = 1;
  for (int border : {0, 1, 2, 3, 5, 32})
    for (int w : {37, 64, 333}) {
      // A height of 301 leaves room for vertical runs above the cap. Of the widths, 64 ends on a
      // word boundary and 37 and 333 do not.
      const int h = 301;
      FrameHolder fr(w, h);
      random_strokes(fr, seed++);
      MapHolder hm(w, h, border), vm(w, h, border);
      ASSERT_NE(hm.m, nullptr);
      {
        LibraryOrder lo(fr.f);
        ASSERT_EQ(tagmap_tag_hruns(fr.f, hm.m), 0);
        ASSERT_EQ(tagmap_tag_vruns(fr.f, vm.m), 0);
      }
      expect_tags(fr.f, hm.m, false);
      expect_tags(fr.f, vm.m, true);
    }
}

TEST(Tagmap, LongShortAndIsolatedRuns) {
  FrameHolder fr(400, 320);
  for (int x = 10; x < 310; ++x) fr.set(x, 5);      // 300 across
  for (int x = 50; x < 53; ++x) fr.set(x, 20);      // 3 across
  for (int y = 30; y < 35; ++y) fr.set(100, y);     // 5 down
  fr.set(200, 200);                                 // alone
  for (int y = 0; y < 300; ++y) fr.set(390, y + 10);  // 300 down
  MapHolder h(400, 320, 4), v(400, 320, 4);
  {
    LibraryOrder lo(fr.f);
    ASSERT_EQ(tagmap_tag_hruns(fr.f, h.m), 0);
    ASSERT_EQ(tagmap_tag_vruns(fr.f, v.m), 0);
  }
  EXPECT_EQ(tagmap_get(h.m, 10, 5), 255);
  // The last pixel of a long run carries the same capped tag as the first.
  EXPECT_EQ(tagmap_get(h.m, 309, 5), 255);
  EXPECT_EQ(tagmap_get(h.m, 51, 20), 3);
  // Pixel 53 is the first clear one after the run, so it shows a tag written one place too far.
  EXPECT_EQ(tagmap_get(h.m, 53, 20), 0);
  for (int y = 30; y < 35; ++y) EXPECT_EQ(tagmap_get(v.m, 100, y), 5);
  EXPECT_EQ(tagmap_get(v.m, 100, 29), 0);
  // A lone pixel is a run of one in both directions.
  EXPECT_EQ(tagmap_get(h.m, 200, 200), 1);
  EXPECT_EQ(tagmap_get(v.m, 200, 200), 1);
  EXPECT_EQ(tagmap_get(v.m, 390, 10), 255);
  EXPECT_EQ(tagmap_get(v.m, 390, 309), 255);
}

TEST(Tagmap, CreationAndArgumentRefusals) {
  EXPECT_EQ(tagmap_create(10, 0, 2), nullptr);
  EXPECT_EQ(tagmap_create(0, 10, 2), nullptr);
  // Border 32 is accepted elsewhere in these tests, so 33 is the first value refused.
  EXPECT_EQ(tagmap_create(10, 10, 33), nullptr);
  MapHolder m(50, 20, 2);
  ASSERT_NE(m.m, nullptr);
  // A row needs 50 + 2 * 2 = 54 bytes and is padded to 56.
  EXPECT_EQ(m.m->bytes_per_row, 56);
  FrameHolder small(40, 20);
  // The frame is 10 pixels narrower than the map.
  EXPECT_EQ(tagmap_tag_hruns(small.f, m.m), -100);
  EXPECT_EQ(tagmap_tag_vruns(nullptr, m.m), -100);
  // At 64 x 20 the frame is large enough for the map, so the refusal comes from its margins.
  KDL_MARGINS thin = {8, 8, 0, 0};
  KDL_FRAME* t = frame_create(64, 20, &thin);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tagmap_tag_hruns(t, m.m), -100);
  frame_release(&t);
  KDL_TAGMAP* gone = nullptr;
  tagmap_free(&gone);
  tagmap_free(nullptr);
}

// The comparison's rule: the smaller weight over the larger as a 16.16
// ratio scales one side.
bool compare_rule(int A, int B, int a, int b) {
  // Two zero weights would divide by zero below; the answer is then no for every pixel.
  if (a == 0 && b == 0) return false;
  const int s = std::min(a, b), l = std::max(a, b);
  // The ratio is at most 1.0 (65536), and the side with the larger weight stays unscaled. Weights
  // 10 and 8 give 524288 / 10 = 52428. Scaling 5 by it gives 3 rather than 4, so A = 4 beats B = 5
  // although both products are 40.
  const uint64_t ratio = (uint64_t(s) << 16) / uint64_t(l);
  auto scaled = [&](int k) { return int((uint64_t(k) * ratio) >> 16); };
  return a >= b ? scaled(B) < A : B < scaled(A);
}

TEST(Tagmap, CompareFollowsTheScalingRuleAndClearsTheRest) {
  const int w = 211, h = 90;
  FrameHolder fa(w, h), fb(w, h);
  random_strokes(fa, 21);
  random_strokes(fb, 22);
  MapHolder A(w, h, 3), B(w, h, 3);
  {
    // Both frames are tagged in the library's order, and both are swapped back before any mask is
    // read.
    LibraryOrder la(fa.f), lb(fb.f);
    ASSERT_EQ(tagmap_tag_hruns(fa.f, A.m), 0);
    ASSERT_EQ(tagmap_tag_vruns(fb.f, B.m), 0);
  }
  // The pairs cover either side being heavier, equal weights, one or both zero, and a very uneven
  // ratio.
  const int weights[][2] = {{10, 8}, {8, 10}, {1, 1}, {0, 0}, {3, 0}, {0, 5}, {255, 1}, {7, 13}};
  for (auto& wt : weights) {
    FrameHolder mask(w, h);
    frame_fill(mask.f);  // every bit the comparison does not own stays set
    ASSERT_EQ(tagmap_compare(A.m, B.m, wt[0], wt[1], mask.f), 0);
    // The comparison writes the mask in the library's order, so it is swapped before frame_pixel
    // reads it.
    if (frame_byte_order() == 1) frame_swap_bytes(mask.f);
    int set = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int va = tagmap_get(A.m, x, y), vb = tagmap_get(B.m, x, y);
        const bool want = compare_rule(va, vb, wt[0], wt[1]);
        const int got = frame_pixel(mask.f, x, y);
        ASSERT_EQ(got, want ? 1 : 0) << wt[0] << "/" << wt[1] << " " << x << "," << y;
        // Exact for equal weights; otherwise every clear excess is set and
        // every clear shortfall is not.
        const int pa = va * wt[0], pb = vb * wt[1];
        // With equal weights the ratio is exactly 1.0 and nothing is lost to rounding.
        if (wt[0] == wt[1] && wt[0]) {
          ASSERT_EQ(got, va > vb ? 1 : 0);
        }
        // Truncation costs less than one level of the scaled side, which is at most the larger
        // weight in products. With weights 8 and 10, A = 5 and B = 3 give 40 against 30; the pixel
        // stays clear, and the margin of 10 leaves that case out of this check.
        if (pa > pb + std::max(wt[0], wt[1])) {
          ASSERT_EQ(got, 1) << va << " " << vb;
        }
        if (pa + std::max(wt[0], wt[1]) <= pb) {
          ASSERT_EQ(got, 0) << va << " " << vb;
        }
        set += want;
      }
      // The rest of the row's last word is cleared.
      for (int x = w; x < (w + 31) / 32 * 32; ++x) ASSERT_EQ(frame_pixel(mask.f, x, y), 0);
    }
    if (wt[0] == 0) {
      EXPECT_EQ(set, 0);  // A * 0 exceeds nothing
    } else {
      // Makes sure the pictures really produce set pixels, so the loop above has not compared
      // clear pixels only.
      EXPECT_GT(set, 0);
    }
    // Rows above and below the visible area are not written.
    EXPECT_EQ(frame_get_pixel(mask.f, 40, 31), 1);
    EXPECT_EQ(frame_get_pixel(mask.f, 40, 32 + h), 1);
  }
}

TEST(Tagmap, CompareRefusesMismatchedImages) {
  FrameHolder fr(64, 8);
  MapHolder a(64, 8, 0), b(64, 9, 0);
  // The maps differ by one row, and the frame fits the first of them.
  EXPECT_EQ(tagmap_compare(a.m, b.m, 1, 1, fr.f), -100);
  EXPECT_EQ(tagmap_compare(a.m, a.m, 1, 1, nullptr), -100);
}

// ---- profiles ----

struct ProfileHolder {
  // p is null for an empty list, since profile_new refuses a count of 0; the copy is therefore
  // guarded.
  KDL_PROFILE* p;
  explicit ProfileHolder(std::vector<int32_t> v) : p(profile_new(int32_t(v.size()))) {
    if (p) std::copy(v.begin(), v.end(), p->values);
  }
  ~ProfileHolder() { profile_free(p); }
  std::vector<int32_t> prominence() {
    // Prominences are never negative, so a -7 left in the result marks an entry that was not
    // written.
    std::vector<int32_t> out(size_t(p->count), -7);
    profile_prominence(p, out.data(), p->count);
    return out;
  }
};

TEST(Profile, ProminenceExamplesAndBruteForce) {
  EXPECT_EQ(ProfileHolder({1, 5, 1}).prominence(), (std::vector<int32_t>{0, 4, 0}));
  // Each step up here is at most a quarter (4 to 5 is 40 <= 40), yet walking left from 7 still
  // reaches 4, which gives 3. In the first example 1 to 5 is too steep, so the outer values stay
  // at 0.
  EXPECT_EQ(ProfileHolder({4, 5, 6, 7}).prominence(), (std::vector<int32_t>{0, 1, 2, 3}));
  std::mt19937 rng(8);
  for (int t = 0; t < 200; ++t) {
    std::vector<int32_t> v(size_t(1 + rng() % 40));
    // Every fourth profile is shifted down by 10 to bring in negative values. Below zero the rule
    // asks for a drop: from -4 the next value has to be -5 or less.
    for (auto& x : v) x = int32_t(rng() % 50) - (t % 4 == 0 ? 10 : 0);
    ProfileHolder p(v);
    const auto got = p.prominence();
    for (size_t i = 0; i < v.size(); ++i) {
      // Everything reachable from i by steps that climb at most 25 %.
      int32_t low = v[i];
      for (int dir : {-1, 1}) {
        // The index is signed because j + dir becomes -1 at the left end.
        for (long j = long(i); j + dir >= 0 && j + dir < long(v.size()); j += dir) {
          const double next = v[size_t(j + dir)], cur = v[size_t(j)];
          if (!(next * 8 <= cur * 10)) break;
          low = std::min(low, int32_t(next));
        }
      }
      ASSERT_EQ(got[i], v[i] - low) << t << " " << i;
    }
  }
  std::vector<int32_t> untouched(3, 9);
  ProfileHolder p({1, 2, 3});
  // A count of 0 writes nothing.
  profile_prominence(p.p, untouched.data(), 0);
  EXPECT_EQ(untouched, std::vector<int32_t>(3, 9));
}

TEST(Profile, ExtremeNewAndClear) {
  ProfileHolder p({3, 1, 1, 7, 7, 0});
  int32_t v = -1;
  // The fourth argument selects the minimum with 0 and the maximum with 1; the return value is the
  // index. Among equal values the first one wins, here index 1 of 3, 1, 1.
  EXPECT_EQ(profile_extreme(p.p, 0, 2, 0, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(profile_extreme(p.p, 0, 5, 1, &v), 3);
  EXPECT_EQ(v, 7);
  // An end past the profile is cut to its last entry, while a start behind the end, as in the next
  // call, returns -1.
  EXPECT_EQ(profile_extreme(p.p, 0, 99, 0, &v), 5);
  EXPECT_EQ(profile_extreme(p.p, 4, 2, 0, &v), -1);
  profile_clear(p.p);
  EXPECT_EQ(std::vector<int32_t>(p.p->values, p.p->values + 6), std::vector<int32_t>(6, 0));
  EXPECT_EQ(profile_new(0), nullptr);
  KDL_PROFILE* fresh = profile_new(5);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::vector<int32_t>(fresh->values, fresh->values + 5), std::vector<int32_t>(5, 0));
  profile_free(fresh);
  profile_free(nullptr);
}

}  // namespace

namespace {

TEST(Tagmap, EveryObjectIsReturned) {
  // Compares counts instead of expecting zero, because other objects may be live at this point.
  const int32_t before = mem_count_live(MEM_CAT_ALL);
  KDL_TAGMAP* m = tagmap_create(40, 30, 2);
  KDL_PROFILE* p = profile_new(12);
  ASSERT_TRUE(m && p);
  tagmap_free(&m);
  // tagmap_free takes the address and clears the pointer; profile_free takes the pointer itself,
  // so p must not be used after it.
  EXPECT_EQ(m, nullptr);
  profile_free(p);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), before);
}

}  // namespace
