// Region store: handles and designators, lists and cursors, the attribute
// table, failed updates, polygons from the host, sub-regions, host-set
// counts, the language word, removal, region output through the
// placeholder writer, whole-page regions, half turns and the file check.
#include <gtest/gtest.h>
#include <api/iop.h>
#include <api/page.h>
#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <output/region_out.h>
#include <page/region.h>
#include <page/region_output.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "page_support.h"

namespace {

// The fixture gives each test a started session and an empty store over a 1700 x 2200 page at 200
// dpi with its origin at 0, so the half-turn tests can count on 1699 and 2199 as the last column
// and row. Tests make regions through the host entry with make, read list order back with walk,
// and change status bits or page fields freely, because SetUp writes them again.
class RegionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests rely on three forms of this call: 0 clears the state word, a positive value adds
    // its bits to those already set, and a negative value takes its bits away. The word is
    // therefore cleared first, so that no bit from an earlier test survives the next line.
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    ASSERT_EQ(region_init(), 0);
    eng_page_info.x_dpi = 200;
    eng_page_info.y_dpi = 200;
    eng_page_image.width = 1700;
    eng_page_image.rows = 2200;
    eng_page_image.x_origin = 0;
    eng_page_image.y_origin = 0;
    eng_page_image.depth = 1;
  }
  void TearDown() override {
    // Some tests end with recognition marked as running or with no session, so the state is put
    // right before the regions are removed. Values written to region 0 can outlive a removal of
    // everything, so tests that expect defaults such as 102 for attribute 8 depend on region_init
    // in SetUp.
    eng_status_set(STATUS_STATE, 0);
    eng_status_set(STATUS_STATE, STATE_STARTED | STATE_SESSION);
    region_remove_list(REG_EVERY, 0);
  }
  static int make(int32_t kind, std::vector<TAGOBJ> more = {}) {
    // The kind goes in as the first item, ahead of the caller's own. The result is the new handle
    // or a negative error, which lets tests compare it directly with the handle they expect.
    more.insert(more.begin(), TAGOBJ{1, kind, 0, nullptr});
    return D_SetRegion(REG_NEW, static_cast<int32_t>(more.size()), more.data(), nullptr);
  }
  // Rewinds the cursor of this list and leaves it at the end, so a following region_next on the
  // same list gives -1. Pass only list designators: region_next hands a plain handle straight
  // back, and with one the loop would not end.
  static std::vector<int> walk(int32_t list) {
    std::vector<int> out;
    region_rewind(list);
    for (int h; (h = region_next(list)) > 0;) out.push_back(h);
    return out;
  }
};

TEST_F(RegionStore, NewRegionsTakeTheLowestFreeHandle) {
  EXPECT_EQ(make(REG_KIND_TEXT), 1);
  EXPECT_EQ(D_RemoveRegion(1), 1);
  EXPECT_EQ(make(REG_KIND_TEXT), 1);
  for (int h = 2; h <= 10; h++) ASSERT_EQ(make(REG_KIND_TEXT), h);
  // The holes are made in descending order, 7 then 3, yet they are filled as 3 then 7 before 11 is
  // used. The choice therefore follows the handle number and not the order of removal.
  ASSERT_EQ(D_RemoveRegion(7), 7);
  ASSERT_EQ(D_RemoveRegion(3), 3);
  EXPECT_EQ(make(REG_KIND_GRAPHICS), 3);
  EXPECT_EQ(make(REG_KIND_GRAPHICS), 7);
  EXPECT_EQ(make(REG_KIND_GRAPHICS), 11);
  for (int h = 12; h <= REG_MAX_HANDLE; h++) ASSERT_EQ(make(REG_KIND_TEXT), h);
  // A full store refuses with an error and keeps the regions it has. The count equals the highest
  // handle because region 0 is not counted.
  EXPECT_EQ(make(REG_KIND_TEXT), KDL_ERR_NOREGION);
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), REG_MAX_HANDLE);
}

TEST_F(RegionStore, DesignatorsOutsideTheRangesResolveToNothing) {
  // The values sit on both sides of the handle range 0 to 250 and of the list designators that
  // start at 261. REG_EVERY belongs here too: removal and rewinding accept it, but it names no
  // single region or cursor.
  for (int32_t d : {251, 253, 260, 269, 1000, -1, -776, int(REG_EVERY)}) {
    EXPECT_EQ(region_next(d), -1) << d;
    EXPECT_EQ(region_get(d, 1), KDL_ERR_NOREGION) << d;
    EXPECT_EQ(D_ProcessRegion(d), KDL_ERR_NOREGION) << d;
  }
  // The store is empty here, so region_next returns a handle in range without looking for its
  // record. Code that takes a handle from it must still check that the region exists.
  for (int32_t d : {0, 1, 17, 250}) EXPECT_EQ(region_next(d), d);
  // A handle without a record is no region.
  EXPECT_EQ(region_get(17, 1), KDL_ERR_NOREGION);
  EXPECT_EQ(D_RemoveRegion(17), KDL_ERR_NOREGION);
  EXPECT_EQ(D_RemoveRegion(0), KDL_ERR_NOREGION);
}

TEST_F(RegionStore, KindListsWalkInHandleOrderWithCursors) {
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  ASSERT_EQ(make(REG_KIND_GRAPHICS), 2);
  ASSERT_EQ(make(REG_KIND_TEXT), 3);
  ASSERT_EQ(make(REG_KIND_HLINE), 4);
  EXPECT_EQ(walk(REG_KIND_TEXT), (std::vector<int>{1, 3}));
  EXPECT_EQ(walk(REG_KIND_GRAPHICS), (std::vector<int>{2}));
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(walk(REG_KIND_EXCLUDE), (std::vector<int>{}));
  // At the end the cursor stays; rewinding starts again.
  EXPECT_EQ(region_next(REG_KIND_TEXT), -1);
  EXPECT_EQ(D_ResetSequencer(REG_KIND_TEXT), 0);
  EXPECT_EQ(region_next(REG_KIND_TEXT), 1);
  // Cursors are one per list, saved and restored together.
  region_rewind(REG_LIST_ALL);
  int32_t saved[8];
  // At this point the text cursor is past region 1 and the full list is at its start. The two
  // calls after the save move them to 3 and 1, and the same two answers after the restore show
  // that both positions came back.
  region_cursors_save(saved);
  EXPECT_EQ(region_next(REG_LIST_ALL), 1);
  EXPECT_EQ(region_next(REG_KIND_TEXT), 3);
  region_cursors_restore(saved);
  EXPECT_EQ(region_next(REG_KIND_TEXT), 3);
  EXPECT_EQ(region_next(REG_LIST_ALL), 1);
  D_ResetSequencer(REG_EVERY);
  EXPECT_EQ(region_next(REG_KIND_TEXT), 1);
  EXPECT_EQ(region_next(REG_LIST_ALL), 1);

  // Lists are given by number here. Designators 262 to 266 add up to 0 + 2 + 1 + 0 + 1 = 4, the
  // count of 261, so each region is counted under one kind. 267 and 268 have no count of their own
  // and give an error.
  struct Count {
    int32_t list;
    int n;
  } counts[] = {{261, 4}, {262, 0}, {263, 2}, {264, 1}, {265, 0}, {266, 1},
                {267, KDL_ERR_NOREGION}, {268, KDL_ERR_NOREGION}, {260, KDL_ERR_NOREGION}};
  for (const auto& c : counts) EXPECT_EQ(D_RegionCount(c.list), c.n) << c.list;
}

TEST_F(RegionStore, SortedListsFollowTheirKeys) {
  ASSERT_EQ(make(REG_KIND_TEXT, {{10, 5, 0, nullptr}, {3, 9, 0, nullptr}}), 1);
  ASSERT_EQ(make(REG_KIND_TEXT, {{10, 3, 0, nullptr}, {3, 2, 0, nullptr}}), 2);
  ASSERT_EQ(make(REG_KIND_GRAPHICS), 3);  // keys 3 and 10 are its handle
  ASSERT_EQ(make(REG_KIND_TEXT), 4);
  // The line list sorts text regions by attribute 10, here 3, 4 and 5 for regions 2, 4 and 1, and
  // leaves out the graphics region. The drawing list sorts by attribute 3, here 2, 3, 4 and 9 for
  // regions 2, 3, 4 and 1.
  EXPECT_EQ(walk(REG_LIST_LINES), (std::vector<int>{2, 4, 1}));
  EXPECT_EQ(walk(REG_LIST_DRAW), (std::vector<int>{2, 3, 4, 1}));
  // Changing a key re-sorts.
  const TAGOBJ key = {10, 0, 0, nullptr};
  // Only attribute 10 of region 1 changes, from 5 to 0, which puts it ahead of the keys 3 and 4.
  // The return value is the handle, so a successful update of region 1 gives 1.
  ASSERT_EQ(D_SetRegion(1, 1, &key, nullptr), 1);
  EXPECT_EQ(walk(REG_LIST_LINES), (std::vector<int>{1, 2, 4}));
}

// The attribute table: each tag's default on a new region, and whether the
// host can set it.
TEST_F(RegionStore, AttributeDefaultsAndSetRules) {
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  struct Attr {
    uint32_t tag;
    int32_t def;       // integer default (handle 1: attributes 3 and 10)
    int set_rc;        // D_SetRegion of the value 77 (stored in every case)
  } attrs[] = {
      {1, 263, 1},      {2, 0, 1},     {23, 0x200, 1}, {3, 1, 1},
      {24, 0, 1},       {25, 0, 1},    {5, 0x1FFFFF, 1}, {6, 0x7FFFFFFF, 1},
      {7, 1, 1},        {4, 0, 1},     {8, 102, 1},    {9, 1, 1},
      {10, 1, 1},       {11, 100, 1},  {12, -1, 1},    {13, -1, 1},
      {15, 64, 1},      {14, 1, -220},  // 14 other than 1 asks for the scaled-output check
  };
  for (const auto& a : attrs) {
    // The item starts with 12345, a value that is no default in the table, so a call that
    // succeeded without filling it in would be noticed.
    TAGOBJ item = {a.tag, 12345, 0, nullptr};
    ASSERT_EQ(D_InspectRegion(1, 1, &item, nullptr), 1) << a.tag;
    EXPECT_EQ(item.value, a.def) << "default of " << a.tag;
    EXPECT_EQ(region_get(1, a.tag), a.def) << a.tag;
    if (a.tag == 24 || a.tag == 25 || a.tag == 1) continue;  // lists, kinds: below
    const TAGOBJ set = {a.tag, 77, 0, nullptr};
    EXPECT_EQ(D_SetRegion(1, 1, &set, nullptr), a.set_rc) << a.tag;
    // An error code does not mean that the value was dropped: attribute 14 answers -220 and still
    // holds 77. For attribute 23 the 0x200 bit survives a host write, so writing 0x4D reads back
    // as 0x24D.
    EXPECT_EQ(region_get(1, a.tag), a.tag == 23 ? (77 | 0x200) : 77) << a.tag;
  }
  // Pointer words are the engine's: refused from the host, null on a new
  // region (the polygon word points at the inline polygon).
  for (uint32_t tag : {20u, 21u, 22u}) {
    // The address is made up and must never be followed. If the store accepted it, later reads or
    // the release of the region would work on memory that the store does not own.
    const TAGOBJ set = {tag, 0, 0, reinterpret_cast<void*>(0x1234)};
    EXPECT_EQ(D_SetRegion(1, 1, &set, nullptr), KDL_ERR_BADARG) << tag;
  }
  EXPECT_EQ(region_get_ptr(1, 20), nullptr);
  EXPECT_EQ(region_get_ptr(1, 22), nullptr);
  EXPECT_EQ(region_get_ptr(1, 21), region_record(1)->polygon);
  // Strings are copied in and out, cut to the caller's buffer.
  char text[] = "column one";
  const TAGOBJ str = {16, 0, 10, text};
  // Region 1 still has attribute 14 at 77 from the loop above, yet this update succeeds, so
  // setting a string does not bring back the scaled-output error.
  ASSERT_EQ(D_SetRegion(1, 1, &str, nullptr), 1);
  text[0] = 'X';  // the store keeps its own copy
  char back[32] = {};
  TAGOBJ get = {16, 0, sizeof back, back};
  ASSERT_EQ(D_InspectRegion(1, 1, &get, nullptr), 1);
  EXPECT_STREQ(back, "column one");
  // The given length of 10 leaves out the terminator, while the length read back counts it: 10
  // characters and the closing zero make 11.
  EXPECT_EQ(get.length, 11);
  char small[4] = {};
  TAGOBJ cut = {16, 0, sizeof small, small};
  ASSERT_EQ(D_InspectRegion(1, 1, &cut, nullptr), 1);
  // All four bytes hold text, so a cut string has no terminator. The length is passed explicitly
  // because reading it as a C string would run past the buffer.
  EXPECT_EQ(std::string(small, 4), "colu");
  // A string that was never set is not an error: the call returns the handle and reports length 0.
  TAGOBJ none = {17, 0, sizeof back, back};
  ASSERT_EQ(D_InspectRegion(1, 1, &none, nullptr), 1);
  EXPECT_EQ(none.length, 0);
  // Unknown tags.
  const TAGOBJ bad = {99, 1, 0, nullptr};
  EXPECT_EQ(D_SetRegion(1, 1, &bad, nullptr), KDL_ERR_NOITEM);
  TAGOBJ badget = {99, 0, 0, nullptr};
  EXPECT_EQ(D_InspectRegion(1, 1, &badget, nullptr), KDL_ERR_NOITEM);
  EXPECT_EQ(region_get(1, 99), KDL_ERR_NOITEM);
  EXPECT_EQ(region_get(1, 16), KDL_ERR_NOITEM);  // not an integer
}

TEST_F(RegionStore, NewRegionsCopyRegionZero) {
  // A result of 0 is success here, since it is the handle of region 0. Its values serve as the
  // template for new regions, except that attributes 3 and 10 become the new region's own handle,
  // as the checks below show.
  ASSERT_EQ(region_create_simple(0, 8, 3), 0);
  ASSERT_EQ(region_create_simple(0, 4, 0x40), 0);
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  EXPECT_EQ(region_get(1, 8), 3);
  EXPECT_EQ(region_get(1, 4), 0x40);
  EXPECT_EQ(region_get(1, 3), 1);
  EXPECT_EQ(region_get(1, 10), 1);
  // Region 0 is in no list and has no parent.
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{1}));
  const TAGOBJ parent = {24, 1, 0, nullptr};
  // The parent word is ignored without an error: the call returns handle 0, and the word still
  // reads 0 afterwards.
  ASSERT_EQ(D_SetRegion(0, 1, &parent, nullptr), 0);
  EXPECT_EQ(region_get(0, 24), 0);
  // The output kind of the session survives removing every region.
  EXPECT_EQ(D_RemoveRegion(REG_EVERY), 0);
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 0);
  EXPECT_EQ(region_get(0, 8), 3);
}

TEST_F(RegionStore, LockedAndFailedUpdatesChangeNothing) {
  Poly box = rect(10, 20, 110, 220);
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &box.p), 1);
  char name[] = "kept";
  const TAGOBJ str = {17, 0, 4, name};
  ASSERT_EQ(D_SetRegion(1, 1, &str, nullptr), 1);

  // Looks at each part that an update could have touched: kind, an integer attribute, vertices and
  // box, a string, and membership of the kind list. The fatal check on the vertex count leaves
  // only this lambda, and the test carries on after it.
  auto unchanged = [&]() {
    EXPECT_EQ(region_get(1, 1), REG_KIND_TEXT);
    EXPECT_EQ(region_get(1, 11), 100);
    const KDL_POLYGON* p = region_record(1)->polygon;
    ASSERT_EQ(p->count, 4);
    EXPECT_EQ(p->vertices[2].x, 110);
    EXPECT_EQ(p->vertices[2].y, 220);
    EXPECT_EQ(p->box.bottom, 220);
    EXPECT_STREQ(static_cast<char*>(region_get_ptr(1, 17)), "kept");
    EXPECT_EQ(walk(REG_KIND_TEXT), (std::vector<int>{1}));
  };
  // Locked while recognition or region graphics preparation runs.
  for (uint32_t bit : {STATE_RECOG_RUNNING, STATE_REGION_GRAPHICS}) {
    eng_status_set(STATUS_STATE, static_cast<int32_t>(bit));
    const TAGOBJ kind = {1, REG_KIND_GRAPHICS, 0, nullptr};
    // This calls region_create directly, so the refusal is shown to come from the store function
    // itself and not only from the state check at the host entry.
    EXPECT_EQ(region_create(1, 1, &kind, nullptr), KDL_ERR_STATE);
    eng_status_set(STATUS_STATE, -static_cast<int32_t>(bit));
    unchanged();
  }
  // A bad item after good ones, with and without a new polygon.
  Poly other = rect(0, 0, 5, 5);
  // The first three items are valid and would change the kind, attribute 11 and the string, which
  // would become "kep". Only the fourth is unknown. An update that applied items one by one would
  // leave those changes behind, so nothing may take effect until the whole list is accepted.
  const TAGOBJ items[] = {{1, REG_KIND_GRAPHICS, 0, nullptr}, {11, 5, 0, nullptr},
                          {17, 0, 3, name}, {99, 0, 0, nullptr}};
  EXPECT_EQ(D_SetRegion(1, 4, items, nullptr), KDL_ERR_NOITEM);
  unchanged();
  EXPECT_EQ(D_SetRegion(1, 4, items, &other.p), KDL_ERR_NOITEM);
  unchanged();
  // A failed new region leaves no region behind.
  EXPECT_EQ(D_SetRegion(REG_NEW, 4, items, &other.p), KDL_ERR_NOITEM);
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 1);
  // The handle that the failed call would have used must have no record, or it would be lost to
  // later regions.
  EXPECT_EQ(region_record(2), nullptr);
}

TEST_F(RegionStore, HostPolygonsAreCheckedCopiedAndReadBack) {
  Poly l({{0, 0}, {40, 0}, {40, 10}, {80, 10}, {80, 50}, {0, 50}});
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &l.p), 1);
  l.v[1].x = 999;  // the store has its own copy
  std::vector<KDL_POINT> buf(2, KDL_POINT{-1, -1});
  // On the way in, count is the room in the caller's array; on the way out it is the number of
  // vertices written. With room for 2 of the 6 vertices the call still succeeds, and the box
  // describes the whole outline, so right is 80 although no copied vertex reaches it.
  KDL_POLYGON out = {2, {}, buf.data()};
  ASSERT_EQ(D_InspectRegion(1, 0, nullptr, &out), 1);
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(out.vertices, buf.data());
  EXPECT_EQ(buf[1].x, 40);
  EXPECT_EQ(out.box.right, 80);
  std::vector<KDL_POINT> big(10, KDL_POINT{-1, -1});
  KDL_POLYGON all = {10, {}, big.data()};
  ASSERT_EQ(D_InspectRegion(1, 0, nullptr, &all), 1);
  EXPECT_EQ(all.count, 6);
  EXPECT_EQ(big[6].x, -1);  // nothing written past the vertices
  // With no room the vertex pointer may be null, which lets a caller ask for the box alone.
  KDL_POLYGON zero = {0, {}, nullptr};
  ASSERT_EQ(D_InspectRegion(1, 0, nullptr, &zero), 1);
  EXPECT_EQ(zero.count, 0);
  // Status 15 is the largest vertex count.
  EXPECT_EQ(eng_status_get(15), 6);
  // A region without a polygon has the empty default.
  ASSERT_EQ(make(REG_KIND_TEXT), 2);
  const KDL_POLYGON* d = region_record(2)->polygon;
  // The empty polygon still has a polygon record, so readers can follow the pointer without a null
  // check. Its box is inverted, with top 32767 below bottom -1, and covers no row.
  EXPECT_EQ(d->count, 0);
  EXPECT_EQ(d->box.top, 32767);
  EXPECT_EQ(d->box.bottom, -1);

  // Outlines that are not simple and rectilinear are refused, and nothing
  // is made or changed.
  Poly diagonal({{0, 0}, {10, 0}, {10, 10}, {2, 12}});
  // The edge from (20, 10) to (0, 10) crosses the edge at x = 10 in the point (10, 10). All its
  // sides are horizontal or vertical, so only a test for crossing sides can refuse it.
  Poly crossing({{0, 0}, {10, 0}, {10, 20}, {20, 20}, {20, 10}, {0, 10}});
  Poly three({{0, 0}, {10, 0}, {10, 10}});
  // The count claims four million vertices over an array of two. The refusal has to come from the
  // count, because checking the outline itself would read far beyond the array.
  KDL_POLYGON lying = {4000000, {0, 1, 0, 1}, buf.data()};
  const KDL_POLYGON* refused[] = {&diagonal.p, &crossing.p, &three.p, &lying};
  for (const KDL_POLYGON* p : refused) {
    EXPECT_EQ(D_SetRegion(REG_NEW, 0, nullptr, p), KDL_ERR_BADARG);
    EXPECT_EQ(D_SetRegion(1, 0, nullptr, p), KDL_ERR_BADARG);
  }
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 2);
  EXPECT_EQ(region_record(1)->polygon->count, 6);
}

TEST_F(RegionStore, SetRegionArgumentChecks) {
  struct Case {
    std::vector<TAGOBJ> items;
    int rc;
  } cases[] = {
      {{{2, 2, 0, nullptr}}, KDL_ERR_BADARG},
      {{{2, 3, 0, nullptr}}, KDL_ERR_BADARG},
      {{{2, 1, 0, nullptr}}, 1},
      {{{9, 2, 0, nullptr}}, KDL_ERR_BADARG},
      {{{9, 3, 0, nullptr}}, 1},
  };
  for (auto& c : cases) {
    // The 1 in the accepted cases is the new handle. It stays 1 from case to case only because the
    // store is emptied after each.
    EXPECT_EQ(D_SetRegion(REG_NEW, static_cast<int32_t>(c.items.size()), c.items.data(), nullptr),
              c.rc);
    region_remove_list(REG_EVERY, 0);
  }
  EXPECT_EQ(D_SetRegion(REG_NEW, -1, nullptr, nullptr), KDL_ERR_BADARG);
  // A null item array is accepted only with a count of 0, as the next line shows.
  EXPECT_EQ(D_SetRegion(REG_NEW, 2, nullptr, nullptr), KDL_ERR_BADARG);
  EXPECT_EQ(D_SetRegion(REG_NEW, 0, nullptr, nullptr), 1);
}

TEST_F(RegionStore, ScaledOutputNeedsMatchingDivisors) {
  eng_page_info.x_dpi = 300;
  eng_page_info.y_dpi = 200;
  struct Case {
    int32_t a14, a9, a12, a13;
    int rc;
  } cases[] = {
      {4, 8, 150, 100, 1},     // halves
      {4, 8, 75, 50, 1},       // quarters
      {4, 8, 100, 100, -220},  // a third of x
      {4, 8, 150, 50, -220},   // quotients differ
      {4, 8, 300, 200, -220},  // quotient 1
      {3, 8, 150, 100, -220},
      {4, 7, 150, 100, -220},
      {4, 8, 0, 0, -220},      // no division by zero
      {4, 8, -150, -100, -220},
  };
  // The page is 300 x 200 dpi, so 150 and 100 give the quotients 2 and 2, and 75 and 50 give 4 and
  // 4; both pass. 100 and 100 give 3 and 2, and 150 and 50 give 2 and 4, so they fail. Attribute
  // 14 at 3 or attribute 9 at 7 fails even with good divisors.
  for (const auto& c : cases) {
    const TAGOBJ items[] = {{14, c.a14, 0, nullptr}, {9, c.a9, 0, nullptr},
                            {12, c.a12, 0, nullptr}, {13, c.a13, 0, nullptr}};
    // Unlike a bad item, a failed scaling check comes back as an error although the region now
    // exists. A host that gets -220 is not told the handle and must not conclude that nothing was
    // made.
    EXPECT_EQ(D_SetRegion(REG_NEW, 4, items, nullptr), c.rc) << c.a12 << "," << c.a13;
    // The region stays as made either way.
    EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 1);
    region_remove_list(REG_EVERY, 0);
  }
  const TAGOBJ one = {14, 1, 0, nullptr};  // 1 asks for no check
  EXPECT_EQ(D_SetRegion(REG_NEW, 1, &one, nullptr), 1);
}

TEST_F(RegionStore, SubRegionsGoWithTheirParent) {
  Poly big = rect(0, 0, 100, 100);
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &big.p), 1);
  Poly a = rect(10, 10, 40, 40), b = rect(50, 50, 90, 90);
  const TAGOBJ parent = {24, 1, 0, nullptr};
  ASSERT_EQ(D_SetRegion(REG_NEW, 1, &parent, &a.p), 2);
  ASSERT_EQ(D_SetRegion(REG_NEW, 1, &parent, &b.p), 3);
  ASSERT_EQ(make(REG_KIND_TEXT), 4);
  EXPECT_EQ(region_find_containing(1, 60, 70, 60, 70), 3);
  EXPECT_EQ(region_find_containing(1, 20, 30, 20, 30), 2);
  // The searched range 20 to 60 leaves sub-region 2, which ends at 40, so no sub-region holds it
  // whole. The result 0 means none was found, while a handle without a record is an error.
  EXPECT_EQ(region_find_containing(1, 20, 60, 20, 30), 0);
  EXPECT_EQ(region_find_containing(4, 20, 30, 20, 30), 0);
  EXPECT_EQ(region_find_containing(9, 20, 30, 20, 30), KDL_ERR_NOREGION);
  // Removing a sub-region leaves its parent.
  EXPECT_EQ(D_RemoveRegion(2), 2);
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(region_find_containing(1, 20, 30, 20, 30), 0);
  // Removing the parent takes the rest with it.
  EXPECT_EQ(D_RemoveRegion(1), 1);
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{4}));
}

TEST_F(RegionStore, ParentWordsFromTheHostCannotMisleadTheChains) {
  for (int h = 1; h <= 5; h++) ASSERT_EQ(make(REG_KIND_TEXT), h);
  struct Case {
    int32_t handle, tag, value;
  } cases[] = {
      {1, 24, 9999}, {2, 24, -5}, {3, 24, 3},  // out of range, negative, itself
      {4, 24, 5},    {5, 24, 4},               // each other's parent
      {2, 25, 12345}, {3, 25, 1},              // chain words set directly
  };
  // Each update is accepted and returns its handle, however wrong the word. What matters is that
  // no bad link enters the chains: a loop would keep a search or a removal running, and 9999 would
  // lead outside the table.
  for (const auto& c : cases) {
    const TAGOBJ item = {uint32_t(c.tag), c.value, 0, nullptr};
    ASSERT_EQ(D_SetRegion(c.handle, 1, &item, nullptr), c.handle);
  }
  for (int h = 1; h <= 5; h++) EXPECT_GE(region_find_containing(h, 0, 0, 0, 0), 0);
  EXPECT_EQ(D_RemoveRegion(3), 3);
  EXPECT_EQ(D_RemoveRegion(4), 4);
  // Region 5 named region 4 as its parent, yet it outlives it, because 4 had already named 5 and
  // the second link would have closed a loop. Region 1 also stays, so the chain word written into
  // region 3 did not make it a child.
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(D_RemoveRegion(REG_EVERY), 0);
  EXPECT_EQ(D_RegionCount(REG_LIST_ALL), 0);
}

TEST_F(RegionStore, HostSetCountsFollowHostRegions) {
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  ASSERT_EQ(make(REG_KIND_GRAPHICS), 2);
  ASSERT_EQ(region_create_simple(REG_NEW, 1, REG_KIND_TEXT), 3);  // the engine's own
  const TAGOBJ again = {11, 5, 0, nullptr};
  ASSERT_EQ(D_SetRegion(1, 1, &again, nullptr), 1);  // a change is no new region
  EXPECT_EQ(region_count_set(REG_LIST_ALL), 2);
  EXPECT_EQ(region_count_set(REG_KIND_TEXT), 1);
  EXPECT_EQ(region_count_set(REG_KIND_GRAPHICS), 1);
  EXPECT_EQ(region_count_set(267), KDL_ERR_NOREGION);
  const TAGOBJ kind = {1, REG_KIND_GRAPHICS, 0, nullptr};
  ASSERT_EQ(D_SetRegion(1, 1, &kind, nullptr), 1);
  // Region 3 is still a text region, but the engine made it, so the host's text count drops to 0.
  // The count moves with the kind of region 1 without a new region being made.
  EXPECT_EQ(region_count_set(REG_KIND_TEXT), 0);
  EXPECT_EQ(region_count_set(REG_KIND_GRAPHICS), 2);
  ASSERT_EQ(D_RemoveRegion(2), 2);
  EXPECT_EQ(region_count_set(REG_LIST_ALL), 1);
  // A match returns the handle and not a plain 1; the whole-page test below gets 2 for region 2.
  // No match gives 0.
  EXPECT_EQ(region_has_flags(1, REG_FLAG_HOST), 1);
  EXPECT_EQ(region_has_flags(3, REG_FLAG_HOST), 0);
  EXPECT_EQ(region_has_flags(9, REG_FLAG_HOST), KDL_ERR_NOREGION);
}

TEST_F(RegionStore, LanguageWordJoinsTextRegionsThatAskForIt) {
  ASSERT_EQ(make(REG_KIND_TEXT, {{4, 0x1, 0, nullptr}}), 1);
  ASSERT_EQ(make(REG_KIND_TEXT, {{4, 0x4, 0, nullptr}, {7, 0, 0, nullptr}}), 2);
  ASSERT_EQ(make(REG_KIND_GRAPHICS, {{4, 0x8, 0, nullptr}}), 3);
  ASSERT_EQ(make(REG_KIND_TEXT, {{4, 0x10, 0, nullptr}}), 4);
  // Region 2 has attribute 7 at 0 and region 3 is not text, so only 0x1 and 0x10 are joined. The
  // later values lose 0x10 and then 0x1, which shows that the word is built afresh after a change
  // or removal and not only added to.
  EXPECT_EQ(region_current_get(), 0x11);
  const TAGOBJ lang = {4, 0x2, 0, nullptr};
  ASSERT_EQ(D_SetRegion(4, 1, &lang, nullptr), 4);
  EXPECT_EQ(region_current_get(), 0x3);
  ASSERT_EQ(D_RemoveRegion(1), 1);
  EXPECT_EQ(region_current_get(), 0x2);
}

// A KDL_IOP over a byte buffer of `room` bytes.
struct Sink {
  // The buffer points into this block and the KDL_IOP points at the buffer, so a Sink must stay
  // where it was built; a copy would still write into the original. Room must not exceed 64, as
  // nothing here compares it with the block.
  uint8_t block[64] = {};
  KDL_BYTEBUF buf{};
  KDL_IOP iop{};
  explicit Sink(int room) {
    BytebufInit(&buf, block, room, 0);
    SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(buf.data), buf.write - buf.data);
  }
};

TEST_F(RegionStore, TextRegionOutputHandsOutItsBytes) {
  // Region text buffers come from the document model's pool.
  if (!fa_pool_misc()) {
    ASSERT_EQ(fa_pools_create(), 0);
  }
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  Sink sink(64);
  EXPECT_EQ(D_ProcessRegion(1), KDL_ERR_NOOUTPUT);
  EXPECT_EQ(D_GetRegion(1, 10, &sink.iop), KDL_ERR_NOOUTPUT);
  ASSERT_EQ(D_ResetRegionOutput(1), 1);
  auto* out = static_cast<KDL_REGION_OUTPUT*>(region_get_ptr(1, 20));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->output_kind, 102);
  EXPECT_EQ(D_ProcessRegion(1), 0);
  // The test writes into the region's output buffer itself, in place of recognition. The 11 bytes
  // then come out as 6, as 5 although 100 are asked for, and as 0 once the buffer is empty.
  ASSERT_EQ(BytebufWrite(out->buf, "region text", 1, 11), 11);
  EXPECT_EQ(D_GetRegion(1, 6, &sink.iop), 6);
  EXPECT_EQ(D_GetRegion(1, 100, &sink.iop), 5);
  EXPECT_EQ(D_GetRegion(1, 100, &sink.iop), 0);
  EXPECT_EQ(sink.text(), "region text");
  // The running bit must be gone when D_GetRegion returns, since D_ProcessRegion is refused for as
  // long as it is set.
  EXPECT_EQ(eng_status_get(STATUS_STATE) & STATE_REGION_TEXT, 0);
  // A full sink takes what fits; the rest stays pending.
  ASSERT_EQ(BytebufWrite(out->buf, "abcdef", 1, 6), 6);
  Sink small(4);
  // The sink holds 4 of the 6 pending bytes, and only those 4 count as read, so the next call
  // starts at "e".
  EXPECT_EQ(D_GetRegion(1, 100, &small.iop), 4);
  EXPECT_EQ(small.text(), "abcd");
  Sink rest(8);
  EXPECT_EQ(D_GetRegion(1, 100, &rest.iop), 2);
  EXPECT_EQ(rest.text(), "ef");
  // Processing is refused while region text output runs.
  eng_status_set(STATUS_STATE, STATE_REGION_TEXT);
  EXPECT_EQ(D_ProcessRegion(1), KDL_ERR_STATE);
  eng_status_set(STATUS_STATE, -static_cast<int32_t>(STATE_REGION_TEXT));
  // A new kind releases the output.
  const TAGOBJ kind = {1, REG_KIND_GRAPHICS, 0, nullptr};
  ASSERT_EQ(D_SetRegion(1, 1, &kind, nullptr), 1);
  EXPECT_EQ(region_get_ptr(1, 20), nullptr);
  EXPECT_EQ(region_get(1, 23) & 0xC000, 0xC000);
  EXPECT_EQ(D_GetRegion(1, 10, &sink.iop), KDL_ERR_NOOUTPUT);
}

// A graphics output record the store can hang, run and free, for the
// store's own tests (the coded pictures are the output tests').
int fake_graphics_new(int handle, KDL_REGION* region) {
  auto* out = static_cast<KDL_REGION_OUTPUT*>(mem_alloc_nonfatal(sizeof(KDL_REGION_OUTPUT)));
  if (!out) return KDL_ERR_NOMEM;
  *out = KDL_REGION_OUTPUT{REG_KIND_GRAPHICS, handle, 0, nullptr};
  // The region now owns the record. It stays allocated until fake_graphics_free runs, which is why
  // the two functions must be installed together.
  region->output = out;
  return 0;
}
int fake_image_write(KDL_REGION_OUTPUT*) { return 0; }
int32_t fake_image_get(KDL_REGION_OUTPUT*, int32_t, const KDL_IOP*) { return KDL_ERR_NOMORE; }
void fake_graphics_free(int handle) {
  KDL_REGION* r = region_record(handle);
  // A missing region or output is accepted, and the pointer is cleared after the release, so a
  // second call for the same handle does nothing.
  if (r && r->output) {
    mem_free(r->output);
    r->output = nullptr;
  }
}
KDL_REGION_OUTPUT_OPS fake_graphics_ops(void) {
  // Starting from a copy of the real table keeps text output working while the four graphics
  // entries are replaced.
  KDL_REGION_OUTPUT_OPS ops = *out_region_ops();
  ops.graphics_new = fake_graphics_new;
  ops.image_write = fake_image_write;
  ops.image_get = fake_image_get;
  ops.graphics_free = fake_graphics_free;
  return ops;
}

TEST_F(RegionStore, GraphicsRegionOutputNeedsAPageImage) {
  // The table is installed by address and has to outlive its use, hence the static storage. The
  // real one is put back at the end of the test, because the installed table is shared by the
  // tests that follow.
  static const KDL_REGION_OUTPUT_OPS fake = fake_graphics_ops();
  const KDL_REGION_OUTPUT_OPS* real = region_output_set(&fake);
  ASSERT_EQ(make(REG_KIND_GRAPHICS), 1);
  ASSERT_EQ(make(REG_KIND_EXCLUDE), 2);
  // The same call fails for two different reasons: the graphics region lacks a page image, which
  // can be cured by setting the state bit, while an excluded region can have no output at all.
  EXPECT_EQ(D_ResetRegionOutput(1), KDL_ERR_STATE);
  EXPECT_EQ(D_ResetRegionOutput(2), KDL_ERR_NOREGION);
  eng_status_set(STATUS_STATE, STATE_PAGE_IMAGE);
  ASSERT_EQ(D_ResetRegionOutput(1), 1);
  EXPECT_EQ(eng_status_get(STATUS_STATE) & STATE_REGION_GRAPHICS, 0);
  EXPECT_EQ(D_ProcessRegion(1), 0);
  Sink sink(64);
  EXPECT_EQ(D_GetRegion(1, 10, &sink.iop), KDL_ERR_NOMORE);
  EXPECT_EQ(D_ProcessRegion(2), KDL_ERR_NOOUTPUT);
  // Removal frees the output record with the region.
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  ASSERT_EQ(D_RemoveRegion(1), 1);
  EXPECT_LT(mem_count_live(MEM_CAT_ALL), live);
  region_output_set(real);
}

// The store reaches output only through the installed table: without one
// it makes no output records, and the chains skip the writers' tables.
TEST_F(RegionStore, OutputGoesThroughTheInstalledTable) {
  EXPECT_EQ(region_output_ops(), out_region_ops());
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  ASSERT_EQ(make(REG_KIND_GRAPHICS), 2);
  eng_status_set(STATUS_STATE, STATE_PAGE_IMAGE);
  const KDL_REGION_OUTPUT_OPS* ops = region_output_set(nullptr);
  EXPECT_EQ(ops, out_region_ops());
  // Without a table a text region reports success with its handle but gets no record, whereas a
  // graphics region reports the lack of output. Callers therefore cannot take the handle as proof
  // that a record exists.
  EXPECT_EQ(D_ResetRegionOutput(1), 1);
  EXPECT_EQ(region_get_ptr(1, 20), nullptr);
  EXPECT_EQ(D_ProcessRegion(1), KDL_ERR_NOOUTPUT);
  EXPECT_EQ(D_ResetRegionOutput(2), KDL_ERR_NOOUTPUT);
  EXPECT_EQ(region_get_ptr(2, 20), nullptr);
  // Removal asks the installed table to free the record.
  static const KDL_REGION_OUTPUT_OPS fake = fake_graphics_ops();
  region_output_set(&fake);
  ASSERT_EQ(D_ResetRegionOutput(2), 2);
  ASSERT_NE(region_get_ptr(2, 20), nullptr);
  // The lambda below has to convert to a plain function pointer and so cannot capture; a static
  // counter is what it can reach. It is set to 0 separately because a static keeps its value if
  // the test is repeated in one process.
  static int frees;
  frees = 0;
  KDL_REGION_OUTPUT_OPS counting = fake;
  counting.graphics_free = [](int handle) {
    frees++;
    fake_graphics_free(handle);
  };
  region_output_set(&counting);
  ASSERT_EQ(D_RemoveRegion(2), 2);
  EXPECT_EQ(frees, 1);
  region_output_set(ops);
}

TEST_F(RegionStore, EntriesPassTheStateGate) {
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  eng_status_set(STATUS_STATE, 0);
  eng_status_set(STATUS_STATE, STATE_STARTED);  // no session
  Sink sink(8);
  TAGOBJ item = {1, 0, 0, nullptr};
  EXPECT_EQ(D_InspectRegion(1, 1, &item, nullptr), KDL_ERR_STATE);
  EXPECT_EQ(D_RemoveRegion(1), KDL_ERR_STATE);
  EXPECT_EQ(D_ResetSequencer(REG_EVERY), KDL_ERR_STATE);
  EXPECT_EQ(D_ResetRegionOutput(1), KDL_ERR_STATE);
  EXPECT_EQ(D_ProcessRegion(1), KDL_ERR_STATE);
  EXPECT_EQ(D_GetRegion(1, 1, &sink.iop), KDL_ERR_STATE);
  EXPECT_EQ(region_make_page(REG_KIND_TEXT), KDL_ERR_STATE);
  // The result 2 shows that the store kept region 1 while there was no session, and that the
  // refusals above did not remove it.
  EXPECT_EQ(D_SetRegion(REG_NEW, 0, nullptr, nullptr), 2);  // needs only the start
  eng_status_set(STATUS_STATE, STATE_RECOG_RUNNING);
  EXPECT_EQ(D_SetRegion(REG_NEW, 0, nullptr, nullptr), KDL_ERR_STATE);
}

TEST_F(RegionStore, WholePageRegionsAndPurge) {
  eng_page_image.x_origin = 4;
  eng_page_image.y_origin = 8;
  ASSERT_EQ(make(REG_KIND_TEXT), 1);
  const int h = region_make_page(REG_KIND_TEXT);
  ASSERT_EQ(h, 2);
  const KDL_POLYGON* p = region_record(h)->polygon;
  ASSERT_EQ(p->count, 4);
  EXPECT_EQ(p->vertices[0].x, 4);
  EXPECT_EQ(p->vertices[0].y, 8);
  // Corners are inclusive, so the far one is origin + extent - 1: x runs from 4 to 1703 and y from
  // 8 to 2207.
  EXPECT_EQ(p->vertices[2].x, 4 + 1700 - 1);
  EXPECT_EQ(p->vertices[2].y, 8 + 2200 - 1);
  EXPECT_EQ(p->box.bottom, 8 + 2200 - 1);
  EXPECT_EQ(region_get(h, 3), -1);
  EXPECT_EQ(region_has_flags(h, REG_FLAG_ENGINE), h);
  // Attribute 3 is -1, which sorts the page region ahead of region 1 with its key of 1, although
  // it was made later.
  EXPECT_EQ(walk(REG_LIST_DRAW).front(), h);
  ASSERT_EQ(region_make_page(REG_KIND_GRAPHICS), 3);
  region_purge(REG_KIND_TEXT);
  // The purge takes only regions that are both made by the engine and of the given kind. Text
  // region 1 stays because the host made it, and region 3 stays because it is graphics.
  EXPECT_EQ(walk(REG_LIST_ALL), (std::vector<int>{1, 3}));
}

TEST_F(RegionStore, HalfTurnMovesBoxesAndVertices) {
  Poly l({{0, 0}, {40, 0}, {40, 10}, {80, 10}, {80, 50}, {0, 50}});
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &l.p), 1);
  ASSERT_EQ(region_next(REG_LIST_ALL), 1);
  region_rotate180();
  const KDL_POLYGON* p = region_record(1)->polygon;
  // The turn maps x to 1699 - x and y to 2199 - y, so opposite sides of the box change places: the
  // old bottom 50 becomes the new top 2149. Vertices keep their index, and (80, 10) at index 3
  // becomes (1619, 2189).
  EXPECT_EQ(p->box.top, 2199 - 50);
  EXPECT_EQ(p->box.bottom, 2199);
  EXPECT_EQ(p->box.left, 1699 - 80);
  EXPECT_EQ(p->box.right, 1699);
  EXPECT_EQ(p->vertices[3].x, 1699 - 80);
  EXPECT_EQ(p->vertices[3].y, 2199 - 10);
  EXPECT_EQ(region_next(REG_LIST_ALL), -1);  // the cursor was kept
  region_rotate180();
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(p->vertices[i].x, l.v[i].x);
    EXPECT_EQ(p->vertices[i].y, l.v[i].y);
  }
}

// The exact half turn of one coordinate on the 1700 x 2200 page, held to
// the 16-bit range.
int16_t turn_held(int extent, int c) {
  // The subtraction is done in int, before the value is narrowed. For width 1700 and x = -32768 it
  // gives 34467, which does not fit 16 bits and is held at 32767.
  return int16_t(std::clamp(extent - 1 - c, int(INT16_MIN), int(INT16_MAX)));
}

// Regions lying partly or wholly off the page near the 16-bit limits: a
// half turn leaves representable coordinates, the part of the region that
// stays representable as a valid clockwise outline, or no outline at all
// where none is left (the box kept, held to the range).
TEST_F(RegionStore, HalfTurnOfRegionsOffThePageStaysRepresentable) {
  struct Case {
    const char* what;
    std::vector<KDL_POINT> outline;
    std::vector<KDL_POINT> turned;  // empty: the outline is dropped
  };
  // Only coordinates far to the left or top overflow: x below -31068 or y below -30568 turns into
  // more than 32767. The notch lies wholly beyond that line, so cutting removes it. The two arms
  // are joined only beyond it, so cutting would leave two pieces, and the outline is dropped.
  const std::vector<Case> cases = {
      {"far beyond the right and bottom: exact",
       {{32000, 32000}, {32767, 32000}, {32767, 32767}, {32000, 32767}},
       {{1699 - 32000, 2199 - 32000}, {1699 - 32767, 2199 - 32000},
        {1699 - 32767, 2199 - 32767}, {1699 - 32000, 2199 - 32767}}},
      {"straddling the left edge from the limit",
       {{-32768, 0}, {100, 0}, {100, 50}, {-32768, 50}},
       {{32767, 2199}, {1599, 2199}, {1599, 2149}, {32767, 2149}}},
      {"straddling the top-left corner from both limits",
       {{-32768, -32768}, {10, -32768}, {10, 20}, {-32768, 20}},
       {{32767, 32767}, {1689, 32767}, {1689, 2179}, {32767, 2179}}},
      {"a notch beyond the limit folds away",
       {{-32768, 0}, {100, 0}, {100, 50}, {-32768, 50}, {-32768, 30}, {-32500, 30},
        {-32500, 20}, {-32768, 20}},
       {{32767, 2199}, {1599, 2199}, {1599, 2149}, {32767, 2149}}},
      {"a step whose corner lies beyond the limit",
       {{-32768, 0}, {-32100, 0}, {-32100, 10}, {200, 10}, {200, 40}, {-32768, 40}},
       {{32767, 2189}, {1499, 2189}, {1499, 2159}, {32767, 2159}}},
      {"wholly beyond the top-left limits",
       {{-32768, -32768}, {-32000, -32768}, {-32000, -32000}, {-32768, -32000}},
       {}},
      {"arms on the page joined beyond the limit",
       {{-32700, 0}, {100, 0}, {100, 10}, {-32000, 10}, {-32000, 20}, {100, 20}, {100, 30},
        {-32700, 30}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    region_remove_list(REG_EVERY, 0);
    Poly given(c.outline);
    // The input is checked first, so that a failure further down points to the turn and not to a
    // bad outline in the table.
    ASSERT_EQ(zone_pgon_check(&given.p), 0);
    ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &given.p), 1);
    region_rotate180();
    const KDL_POLYGON* p = region_record(1)->polygon;
    const KDL_BBOX b = given.p.box;
    // The expected box comes from the original box and not from the cut outline, and the two can
    // differ. In the step case the outline ends at y = 2189, while the box still reaches 2199.
    EXPECT_EQ(p->box.top, turn_held(2200, b.bottom));
    EXPECT_EQ(p->box.bottom, turn_held(2200, b.top));
    EXPECT_EQ(p->box.left, turn_held(1700, b.right));
    EXPECT_EQ(p->box.right, turn_held(1700, b.left));
    std::vector<KDL_POINT> got(p->vertices, p->vertices + p->count);
    ASSERT_EQ(got.size(), c.turned.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].x, c.turned[i].x) << i;
      EXPECT_EQ(got[i].y, c.turned[i].y) << i;
    }
    // This runs for a dropped outline too, so a count of 0 must pass the check. A half turn keeps
    // the direction of an outline, which is why the area has to stay positive.
    EXPECT_EQ(zone_pgon_check(p), 0);
    if (p->count > 0) {
      EXPECT_GT(zone_pgon_area(p), 0) << "no longer clockwise";
    }
    EXPECT_EQ(eng_status_get(15), p->count);  // the largest vertex count follows
  }
}

// Two half turns give every on-page region back exactly, box and
// vertices, also beside a region that had to be cut at the limits.
TEST_F(RegionStore, TwoHalfTurnsGiveOnPageRegionsBack) {
  // The fixed seed gives the same outlines on every run, so a failure can be repeated.
  std::mt19937 rng(180);
  std::vector<Poly> given;
  for (int i = 0; i < 12; i++) {
    std::vector<KDL_POINT> v = skyline_outline(rng, 6, 150, 300, 400 + 100 * (i % 6));
    for (KDL_POINT& q : v) {
      q.x = int16_t(q.x + 60 * i);
      q.y = int16_t(q.y + 110 * i);
    }
    given.emplace_back(v);
    ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &given.back().p), i + 1);
  }
  Poly page = rect(0, 0, 1699, 2199);
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &page.p), 13);
  given.push_back(page);
  // Region 14 is left out of the exact comparisons because it cannot come back whole. Its left
  // edge at -32768 is held at 32767 by the first turn, and the second brings it to -31068.
  Poly cut = rect(-32768, 0, 100, 50);
  ASSERT_EQ(D_SetRegion(REG_NEW, 0, nullptr, &cut.p), 14);
  region_rotate180();
  // Checking the position after the first turn matters, since a turn that did nothing would also
  // pass the comparison after the second.
  for (size_t i = 0; i < given.size(); i++) {
    const KDL_POLYGON* p = region_record(int(i) + 1)->polygon;
    ASSERT_EQ(p->count, given[i].p.count);
    for (int32_t k = 0; k < p->count; k++) {
      EXPECT_EQ(p->vertices[k].x, 1699 - given[i].v[k].x);
      EXPECT_EQ(p->vertices[k].y, 2199 - given[i].v[k].y);
    }
  }
  region_rotate180();
  for (size_t i = 0; i < given.size(); i++) {
    SCOPED_TRACE(i);
    const KDL_POLYGON* p = region_record(int(i) + 1)->polygon;
    const KDL_POLYGON& g = given[i].p;
    EXPECT_EQ(p->box.top, g.box.top);
    EXPECT_EQ(p->box.bottom, g.box.bottom);
    EXPECT_EQ(p->box.left, g.box.left);
    EXPECT_EQ(p->box.right, g.box.right);
    ASSERT_EQ(p->count, g.count);
    for (int32_t k = 0; k < p->count; k++) {
      EXPECT_EQ(p->vertices[k].x, g.vertices[k].x);
      EXPECT_EQ(p->vertices[k].y, g.vertices[k].y);
    }
  }
  const KDL_POLYGON* c = region_record(14)->polygon;
  EXPECT_EQ(zone_pgon_check(c), 0);
  EXPECT_GT(zone_pgon_area(c), 0);
}

TEST_F(RegionStore, RemovalsReturnEveryRecordToThePool) {
  // The count is taken after region_init, so what the store keeps for itself is on both sides of
  // the comparison. It must match exactly after polygons, strings, an output record and
  // sub-regions have been released.
  const int32_t before = mem_count_live(MEM_CAT_ALL);
  char name[] = "words";
  for (int i = 0; i < 40; i++) {
    Poly s = rect(i, i, i + 10, i + 10);
    // Kinds alternate, and every third region after the first becomes a sub-region of region 1.
    // Those go with their parent, so removing everything must cope with handles that are already
    // gone. Region 2 is text, so its output below needs no page image.
    const TAGOBJ items[] = {{1, i % 2 ? REG_KIND_TEXT : REG_KIND_GRAPHICS, 0, nullptr},
                            {16, 0, 5, name}, {24, i > 0 && i % 3 == 0 ? 1 : 0, 0, nullptr}};
    ASSERT_GT(D_SetRegion(REG_NEW, 3, items, &s.p), 0);
  }
  ASSERT_EQ(D_ResetRegionOutput(2), 2);
  EXPECT_EQ(D_RemoveRegion(REG_EVERY), 0);
  EXPECT_EQ(mem_count_live(MEM_CAT_ALL), before);
}

TEST(RegionFiles, FileCheck) {
  char path[] = "/tmp/region_file_check_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(eng_file_check(path, 0), 0);
  EXPECT_EQ(eng_file_check(path, 2), 0);
  // The superuser can write to a file whatever its mode bits say, so the read-only check would
  // fail for a reason unrelated to the code. For other users, mode 0 passes on the read-only file
  // and mode 2 is refused.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path, 0444), 0);
    EXPECT_EQ(eng_file_check(path, 0), 0);
    EXPECT_EQ(eng_file_check(path, 2), -1);
  }
  unlink(path);
  EXPECT_EQ(eng_file_check(path, 0), -1);
  EXPECT_EQ(eng_file_check(nullptr, 0), -1);
  EXPECT_EQ(eng_file_check("", 0), -1);
}

}  // namespace
