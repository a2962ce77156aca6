// Object profiles and corner points: the profiles and the fit against a
// per-pixel reference on boxes over drawn fragments, the corner cases,
// and the profile that cannot be allocated.
#include <recog/box.h>
#include <recog/profile.h>

#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

// A box over the given fragments with its own extent.
struct Box {
  KDL_BOX box{};
  std::vector<KDL_COMB> combs;
  Box(const std::vector<KDL_FRAGMENT*>& frags, KDL_BBOX extent) {
    combs.resize(frags.size());
    for (size_t i = 0; i < frags.size(); ++i)
      combs[i] = {i + 1 < frags.size() ? &combs[i + 1] : nullptr, frags[i]};
    box.combs = frags.empty() ? nullptr : combs.data();
    box.top = extent.top, box.bottom = extent.bottom, box.left = extent.left, box.right = extent.right;
  }
};

// Pixels of the fragments, from their chains.
Bitmap ink_of(const std::vector<KDL_FRAGMENT*>& frags, int w, int h) {
  Bitmap ink(w, h);
  for (const KDL_FRAGMENT* f : frags)
    for (const SpanRun& r : chain_runs(f->first_span))
      for (int x = r.first; x <= r.last; ++x) ink.set(x, r.row);
  return ink;
}

std::vector<std::pair<int, int>> column_reference(const Bitmap& ink, const KDL_BOX& b) {
  std::vector<std::pair<int, int>> out;
  for (int x = b.left; x <= b.right; ++x) {
    int lo = 32767, hi = 0;
    for (int y = std::max<int>(b.top, 0); y <= b.bottom && y < ink.height; ++y)
      if (x >= 0 && x < ink.width && ink.get(x, y)) lo = std::min(lo, y), hi = std::max(hi, y);
    out.push_back({lo, hi});
  }
  return out;
}

std::vector<std::pair<int, int>> row_reference(const Bitmap& ink, const KDL_BOX& b) {
  std::vector<std::pair<int, int>> out;
  for (int y = b.top; y <= b.bottom; ++y) {
    int lo = 32767, hi = 0;
    for (int x = std::max<int>(b.left, 0); x <= b.right && x < ink.width; ++x)
      if (y >= 0 && y < ink.height && ink.get(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
    out.push_back({lo, hi});
  }
  return out;
}

std::vector<std::pair<int, int>> entries(const KDL_PROFILE_ENTRY* p, int n) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) out.push_back({p[i].lo, p[i].hi});
  return out;
}

TEST(ObjectProfile, ProfilesAndFitEqualThePixelReference) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 40; ++trial) {
    Bitmap bm(60, 50);
    for (int k = 0; k < 6; ++k) {  // blobs and strokes
      const int x0 = int(rng() % 55), y0 = int(rng() % 45);
      const int x1 = std::min(59, x0 + int(rng() % 12)), y1 = std::min(49, y0 + int(rng() % 15));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (rng() % 4) bm.set(x, y);
    }
    Fragments frags(bm);
    if (frags.list.empty()) continue;
    // Some of the fragments, under boxes of their extent and of random
    // windows (reaching above, below and beside their ink).
    std::vector<KDL_FRAGMENT*> some;
    KDL_BBOX extent = BBOX_EMPTY;
    for (KDL_FRAGMENT* f : frags.list)
      if (rng() % 2 || some.empty()) {
        some.push_back(f);
        prep_box_union(&extent, &f->box);
      }
    const Bitmap ink = ink_of(some, 60, 50);
    std::vector<KDL_BBOX> windows = {extent};
    for (int w = 0; w < 4; ++w) {
      const int16_t t = int16_t(rng() % 50), l = int16_t(rng() % 60);
      windows.push_back({t, int16_t(std::min(49, t + int(rng() % 30))), l,
                         int16_t(std::min(59, l + int(rng() % 30)))});
    }
    for (const KDL_BBOX& win : windows) {
      Box b(some, win);
      const int n = win.right - win.left + 1, rows = win.bottom - win.top + 1;
      KDL_PROFILE_ENTRY* col = rec_object_profile(&b.box);
      KDL_PROFILE_ENTRY* row = rec_object_row_profile(&b.box);
      ASSERT_NE(col, nullptr);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(entries(col, n), column_reference(ink, b.box)) << "trial " << trial;
      EXPECT_EQ(entries(row, rows), row_reference(ink, b.box)) << "trial " << trial;
      // The fit of every run of columns, against the reference's columns.
      for (int a = 0; a < n; a += 3) {
        const int z = a + int(rng() % unsigned(n - a));
        KDL_BBOX rect{0, 0, int16_t(win.left + a), int16_t(win.left + z)};
        const auto ref = column_reference(ink, b.box);
        int left = -1, right = -1, top = 32767, bottom = 0;
        for (int i = a; i <= z; ++i)
          if (ref[size_t(i)].first <= ref[size_t(i)].second) {
            if (left < 0) left = i;
            right = i;
            top = std::min(top, ref[size_t(i)].first), bottom = std::max(bottom, ref[size_t(i)].second);
          }
        const int got = rec_box_fit_profile(&rect, col + a);
        if (left < 0) {
          EXPECT_EQ(got, 0);
          EXPECT_GT(rect.left, rect.right);
        } else {
          EXPECT_EQ(got, 1);
          EXPECT_EQ((std::tuple<int, int, int, int>{rect.top, rect.bottom, rect.left, rect.right}),
                    (std::tuple<int, int, int, int>{top, bottom, win.left + left, win.left + right}));
        }
      }
      rec_profile_free(col);
      rec_profile_free(row);
    }
  }
}

TEST(ObjectProfile, RectangleEmptyColumnRowZeroAndNoLinks) {
  Bitmap bm(20, 12);
  bm.fill(2, 0, 5, 8);    // touches page row 0
  bm.fill(9, 3, 12, 10);
  Fragments frags(bm);
  ASSERT_EQ(frags.list.size(), 2u);
  Box b(frags.list, {0, 10, 2, 12});
  KDL_PROFILE_ENTRY* col = rec_object_profile(&b.box);
  for (int x = 2; x <= 12; ++x) {
    const auto e = col[x - 2];
    const std::pair<int, int> want = x <= 5 ? std::pair(0, 8) : x <= 8 ? std::pair(32767, 0) : std::pair(3, 10);
    EXPECT_EQ(std::pair(int(e.lo), int(e.hi)), want) << x;
  }
  // Ink on page row 0 only still fits.
  KDL_BBOX rect{0, 0, 2, 5};
  Box top_row({frags.list[0]}, {0, 0, 2, 5});
  KDL_PROFILE_ENTRY* flat = rec_object_profile(&top_row.box);
  EXPECT_EQ(rec_box_fit_profile(&rect, flat), 1);
  EXPECT_EQ((std::tuple<int, int, int, int>{rect.top, rect.bottom, rect.left, rect.right}),
            (std::tuple<int, int, int, int>{0, 0, 2, 5}));
  // A box without links: all empty.
  Box none({}, {0, 5, 0, 3});
  KDL_PROFILE_ENTRY* empty = rec_object_profile(&none.box);
  for (int i = 0; i < 4; ++i) EXPECT_GT(empty[i].lo, empty[i].hi);
  rec_profile_free(col);
  rec_profile_free(flat);
  rec_profile_free(empty);
}

TEST(ObjectProfile, ProfileThatCannotBeAllocatedIsNull) {
  Bitmap bm(40, 10);
  bm.fill(1, 1, 38, 8);
  Fragments frags(bm);
  Box b(frags.list, {0, 9, 0, 39});
  const KDL_HOST_SCRIPT refuse{1, -1, 1};
  host_script_set(&refuse);
  KDL_PROFILE_ENTRY* col = rec_object_profile(&b.box);
  KDL_PROFILE_ENTRY* row = rec_object_row_profile(&b.box);
  host_script_set(nullptr);
  eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  EXPECT_EQ(col, nullptr);
  EXPECT_EQ(row, nullptr);
}

// ---- corners ----

std::vector<std::tuple<int, int, int>> corners(const KDL_BOX& root, KDL_BBOX part,
                                               const KDL_PROFILE_ENTRY* profile) {
  KDL_CORNER set[4];
  rec_object_corners(&root, &part, profile + (part.left - root.left), set);
  std::vector<std::tuple<int, int, int>> out;
  for (const KDL_CORNER& c : set) out.push_back({c.side, c.column, c.row});
  return out;
}

TEST(ObjectCorners, PartCases) {
  rec_set_resolution(300, 300);
  // A flat top: corners 0 and 1 at that row at the first probe; the
  // bottom of a triangle-free block: 2 and 3 at its bottom row.
  Bitmap bm(30, 30);
  bm.fill(5, 4, 14, 12);
  Fragments flat(bm);
  Box root(flat.list, flat.list[0]->box);
  KDL_PROFILE_ENTRY* p = rec_object_profile(&root.box);
  EXPECT_EQ(corners(root.box, flat.list[0]->box, p),
            (std::vector<std::tuple<int, int, int>>{{0, 5, 4}, {1, 14, 4}, {2, 5, 12}, {3, 14, 12}}));
  // The same part touching only the root's right side: 0 1 2 3 becomes
  // 1 3 2 0.
  KDL_BOX wide = root.box;
  wide.left = 0;
  KDL_PROFILE_ENTRY* pw = rec_object_profile(&wide);
  EXPECT_EQ(corners(wide, flat.list[0]->box, pw),
            (std::vector<std::tuple<int, int, int>>{{1, 14, 4}, {3, 14, 12}, {2, 5, 12}, {0, 5, 4}}));
  // Touching only the left side: the left corners come first.
  KDL_BOX wider = root.box;
  wider.right = 29;
  KDL_PROFILE_ENTRY* pr = rec_object_profile(&wider);
  EXPECT_EQ(corners(wider, flat.list[0]->box, pr),
            (std::vector<std::tuple<int, int, int>>{{0, 5, 4}, {2, 5, 12}, {1, 14, 4}, {3, 14, 12}}));
  rec_profile_free(p);
  rec_profile_free(pw);
  rec_profile_free(pr);
}

TEST(ObjectCorners, StepsOfAnOutlineAndEmptyParts) {
  rec_set_resolution(300, 300);
  // An "L": a tall left stem, a foot to the right; its top-right corner is
  // the foot's top, found once a probe reaches into the foot.
  Bitmap bm(40, 40);
  bm.fill(2, 2, 5, 30);
  bm.fill(6, 24, 25, 30);
  Fragments l(bm);
  ASSERT_EQ(l.list.size(), 1u);
  Box root(l.list, l.list[0]->box);
  KDL_PROFILE_ENTRY* p = rec_object_profile(&root.box);
  const auto got = corners(root.box, l.list[0]->box, p);
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{0, 2, 2}, {2, 2, 30}, {3, 25, 30}, {1, 25, 24}}));
  // A part without ink takes its own four corners.
  Box empty({}, {0, 9, 0, 9});
  KDL_PROFILE_ENTRY* pe = rec_object_profile(&empty.box);
  EXPECT_EQ(corners(empty.box, {2, 7, 1, 8}, pe),
            (std::vector<std::tuple<int, int, int>>{{0, 1, 2}, {1, 8, 2}, {2, 1, 7}, {3, 8, 7}}));
  rec_profile_free(p);
  rec_profile_free(pe);
}

}  // namespace
