// Structuring elements: the two sets, the registry and its routines,
// releases per page, and builds that run out of memory.
#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/selem.h>
#include <core/values.h>
#include <pixmill/shrip.h>

#include <string>
#include <vector>

namespace {

// Runs once around all tests of the program. The host comes first because mem_init follows it, and
// teardown goes the other way: elements, then the memory manager, then the host.
class SelemEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    host_script_install(nullptr);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    ASSERT_EQ(eng_status_init(), 0);
  }
  void TearDown() override {
    selem_free_all();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};
// Registering during static initialisation puts the environment in place before the tests run. The
// test library owns the object, so nothing here deletes it.
const auto* env = ::testing::AddGlobalTestEnvironment(new SelemEnv);

// Writes the cells as digits with a slash between rows, the same notation selem_new takes, so a
// pattern can be compared with what was built from it. It holds for cell values 0 to 9.
std::string cells_of(const KDL_SELEM* e) {
  std::string s;
  for (int y = 0; y < e->height; ++y) {
    if (y) s += '/';
    for (int x = 0; x < e->width; ++x) s += char('0' + e->cells[y][x]);
  }
  return s;
}

// Each test gets freshly built sets, because several of them add routines or registry entries that
// would disturb the next one.
class SelemSets : public ::testing::Test {
 protected:
  void SetUp() override {
    selem_init();
    ASSERT_EQ(selem_build_all(), 0);
  }
  void TearDown() override { selem_free_all(); }
};

TEST_F(SelemSets, RegistryHoldsTheSetsInBuildOrder) {
  // The sets lie one after another: 31 left pairs from 0, 31 right pairs from 31, 27 lines from
  // 62, 25 named elements from 89, 16 edges and corners from 114, and 23 small ones from 130,
  // which makes 153. The other tests here use these offsets.
  ASSERT_EQ(selem_registry_count, 153);
  for (int n = 0; n < 31; ++n) {
    EXPECT_EQ(selem_registry[n].element, selem_pairs_left[n]);
    EXPECT_EQ(selem_registry[31 + n].element, selem_pairs_right[n]);
  }
  // selem_vlines is indexed by line height and has gaps, while the registry holds the 27 existing
  // lines without gaps.
  const int vlines[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                        15, 16, 17, 18, 19, 20, 21, 24, 27, 30, 33, 36, 39};
  for (int i = 0; i < 27; ++i) EXPECT_EQ(selem_registry[62 + i].element, selem_vlines[vlines[i]]);
  EXPECT_EQ(selem_registry[89].element, selem_dot);
  EXPECT_EQ(selem_registry[113].element, selem_diag2);
  EXPECT_EQ(selem_registry[114].element, selem_edge_top);
  EXPECT_EQ(selem_registry[129].element, selem_corner_sw);
  EXPECT_EQ(selem_registry[130].element, selem_small_other[0]);
  EXPECT_EQ(selem_registry[152].element, selem_small_other[22]);
  for (int i = 0; i < 153; ++i) EXPECT_NE(selem_registry[i].element, nullptr) << i;
}

TEST_F(SelemSets, KeepFlagsFollowTheTables) {
  // Counted from the tables: 12 + 10 kept pairs and 27 lines with both
  // flags; named D: box3 box5 box6 hpair_r hline3 hline3_r, named E: box5
  // box6 hpair_r hline3_r; small set E: 12 templates, 2 two-by-twos, 2 rings.
  int d = 0, e = 0;
  // An entry with both flags counts in both sums, so d and e together exceed the number of
  // entries.
  for (int i = 0; i < selem_registry_count; ++i) {
    d += (selem_registry[i].keep & SELEM_KEEP_DILATION) != 0;
    e += (selem_registry[i].keep & SELEM_KEEP_EROSION) != 0;
  }
  EXPECT_EQ(d, 22 + 27 + 6);
  EXPECT_EQ(e, 22 + 27 + 4 + 16);
  // The left pairs open the registry, so a pair's number is also its registry index. A keep value
  // of 3 is both flags together.
  const int left_kept[] = {1, 2, 3, 4, 5, 6, 9, 12, 14, 18, 19, 20};
  for (int n : left_kept) EXPECT_EQ(selem_registry[n].keep, 3) << n;
  EXPECT_EQ(selem_registry[0].keep, 0);
  EXPECT_EQ(selem_registry[31 + 3].keep, 0);
  EXPECT_EQ(selem_registry[31 + 8].keep, 3);
  EXPECT_EQ(selem_registry[89 + 2].keep, SELEM_KEEP_DILATION);  // box3
  EXPECT_EQ(selem_registry[89 + 7].keep, 3);                    // hpair_r
  EXPECT_EQ(selem_registry[114 + 12].keep, 0);                  // corner_nw
  EXPECT_EQ(selem_registry[130 + 8].keep, SELEM_KEEP_EROSION);  // 12/21
}

TEST_F(SelemSets, ElementShapes) {
  // The table is local because the selem_ pointers get their values in SetUp; a static table could
  // capture them before the sets exist.
  struct Case {
    KDL_SELEM* e;
    int w, h, cx, cy, sep;
    const char* cells;
  } cases[] = {
      {selem_dot, 1, 1, 0, 0, 1, "1"},
      {selem_box4, 4, 4, 1, 1, 1, "1111/1111/1111/1111"},
      {selem_hpair_r, 2, 1, 1, 0, 0, "11"},
      {selem_vpair, 1, 2, 0, 1, 0, "1/1"},
      {selem_rect5x3, 5, 3, 2, 1, 1, "11111/11111/11111"},
      {selem_disc6, 6, 6, 2, 2, 0, "001100/011110/111111/111111/011110/001100"},
      {selem_round3x4, 3, 4, 1, 1, 0, "010/111/111/010"},
      {selem_antidiag2, 2, 2, 0, 0, 0, "01/10"},
      {selem_edge_left, 3, 3, 1, 1, 0, "100/102/100"},
      {selem_half_bottom_right, 3, 3, 1, 1, 0, "020/200/011"},
      {selem_corner_ne, 3, 3, 1, 1, 0, "011/201/020"},
      {selem_small_other[10], 1, 2, 0, 0, 0, "2/1"},
      {selem_small_other[12], 2, 1, 1, 0, 0, "12"},
      {selem_small_other[21], 4, 6, 1, 2, 0, "2222/2002/2002/2002/2002/2222"},
      {selem_small_other[22], 6, 4, 2, 1, 0, "222222/200002/200002/222222"},
      {selem_pairs_left[0], 2, 1, 0, 0, 0, "11"},
      {selem_pairs_left[3], 5, 1, 0, 0, 0, "10001"},
      {selem_pairs_right[3], 5, 1, 4, 0, 0, "10001"},
      {selem_vlines[4], 1, 4, 0, 2, 0, "1/1/1/1"},
      {selem_vlines[39], 1, 39, 0, 19, 0, nullptr},
  };
  // Centres count from 0 at the top left. Pair n is n + 2 wide with only its end cells set, and
  // its centre is the left end in one set and the right end in the other: pair 3 is 10001 with
  // centre 0 or 4. A line's centre is half its height rounded down, so 39 gives 19.
  for (const Case& c : cases) {
    ASSERT_NE(c.e, nullptr);
    EXPECT_EQ(c.e->width, c.w);
    EXPECT_EQ(c.e->height, c.h);
    EXPECT_EQ(c.e->centre_x, c.cx);
    EXPECT_EQ(c.e->centre_y, c.cy);
    EXPECT_EQ(c.e->separable, c.sep);
    EXPECT_EQ(c.e->use_code, 1u);
    // The longest line has no pattern in the table; only its numbers are compared.
    if (c.cells) {
      EXPECT_EQ(cells_of(c.e), c.cells);
    }
  }
  // These 13 slots and the 27 lines make up the indexes 0 to 39.
  for (int n : {0, 22, 23, 25, 26, 28, 29, 31, 32, 34, 35, 37, 38})
    EXPECT_EQ(selem_vlines[n], nullptr) << n;
}

TEST_F(SelemSets, CompileRegisteredThenReleasePerPage) {
  // Compiling the registry makes exactly the flagged routines, so a pointer is set if and only if
  // its flag is.
  ASSERT_EQ(selem_compile_registered(), 0);
  for (int i = 0; i < selem_registry_count; ++i) {
    const KDL_SELEM_ENTRY& r = selem_registry[i];
    EXPECT_EQ(r.element->dilation_code != nullptr, (r.keep & SELEM_KEEP_DILATION) != 0) << i;
    EXPECT_EQ(r.element->erosion_code != nullptr, (r.keep & SELEM_KEEP_EROSION) != 0) << i;
    if (r.keep) {
      EXPECT_EQ(r.element->code_step, 4u) << i;
    }
  }
  // A page compiles other routines on first use; the release drops them
  // and keeps the flagged kinds.
  ASSERT_GT(selem_compile_erosion(selem_box3), 0);   // flags: D only
  ASSERT_GT(selem_compile_dilation(selem_edge_top), 0);  // flags: E only
  ASSERT_GT(selem_compile_erosion(selem_cross3), 0);  // no flags
  ASSERT_EQ(selem_release_code(), 0);
  // Each element loses just the routine its flags do not name. box5 carries both flags and was not
  // compiled again, so it shows that the release spares what was built at the start.
  EXPECT_EQ(selem_box3->erosion_code, nullptr);
  EXPECT_NE(selem_box3->dilation_code, nullptr);
  EXPECT_EQ(selem_edge_top->dilation_code, nullptr);
  EXPECT_NE(selem_edge_top->erosion_code, nullptr);
  EXPECT_EQ(selem_cross3->erosion_code, nullptr);
  EXPECT_NE(selem_box5->erosion_code, nullptr);
  EXPECT_NE(selem_box5->dilation_code, nullptr);
}

TEST_F(SelemSets, TwoHundredAndFirstRegistrationIsRefused) {
  // Fills the table from 153 to 200 with null entries. The assertion also ends the loop if a
  // registration fails, since the count would then stand still.
  while (selem_registry_count < SELEM_REGISTRY_SIZE)
    ASSERT_GE(selem_register(nullptr, 1, 1), 0);
  KDL_SELEM_ENTRY last = selem_registry[199];
  // The last slot holds a null element, so offering selem_dot makes an overwrite of that slot
  // visible.
  EXPECT_EQ(selem_register(selem_dot, 1, 1), -1);
  EXPECT_EQ(selem_registry_count, SELEM_REGISTRY_SIZE);
  EXPECT_EQ(selem_registry[199].element, last.element);
  // Null entries are skipped by the walks.
  EXPECT_EQ(selem_compile_registered(), 0);
  EXPECT_EQ(selem_release_code(), 0);
}

TEST_F(SelemSets, RebuildStartsAFreshRegistry) {
  ASSERT_EQ(selem_compile_registered(), 0);
  // Builds again without freeing first; the count has to be 153 again, not 306.
  ASSERT_EQ(selem_build_all(), 0);
  EXPECT_EQ(selem_registry_count, 153);
  ASSERT_EQ(selem_compile_registered(), 0);
  selem_free_all();
  EXPECT_EQ(selem_registry_count, 0);
  EXPECT_EQ(selem_dot, nullptr);
  EXPECT_EQ(selem_vlines, nullptr);
  EXPECT_EQ(selem_corner_sw, nullptr);
}

TEST(Selem, FreeAndCompileEdgeCases) {
  KDL_SELEM* none = nullptr;
  // Both a null element and a null pointer to one are accepted.
  selem_free(&none);
  selem_free(nullptr);
  EXPECT_EQ(selem_compile_erosion(nullptr), 0);
  EXPECT_EQ(selem_compile_dilation(nullptr), 0);

  KDL_SELEM* e = selem_new(3, 2, 1, 0, "121/010", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(cells_of(e), "121/010");
  // Compiling again replaces the routine (the leak checker watches the old).
  ASSERT_GT(selem_compile_erosion(e), 0);
  ASSERT_GT(selem_compile_erosion(e), 0);
  ASSERT_GT(selem_compile_dilation(e), 0);
  EXPECT_NE(e->erosion_code, nullptr);
  EXPECT_NE(e->dilation_code, nullptr);
  selem_free(&e);
  EXPECT_EQ(e, nullptr);

  // Centre 33 cells from the right edge: the generators refuse.
  std::string row(34, '0');
  // Only the end cells are set and the centre is cell 0, so the far cell lies at offset 33. A
  // refused compile returns 0 and leaves the routine pointer null.
  row.front() = row.back() = '1';
  KDL_SELEM* wide = selem_new(34, 1, 0, 0, row.c_str(), 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(selem_compile_erosion(wide), 0);
  EXPECT_EQ(wide->erosion_code, nullptr);
  EXPECT_EQ(selem_compile_dilation(wide), 0);
  EXPECT_EQ(wide->dilation_code, nullptr);
  selem_free(&wide);

  uint16_t** cells = selem_cells_new(5, 3);
  ASSERT_NE(cells, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(cells[y][x], 0);
  // Each row is an allocation of its own and is reached through the array, so the rows go first.
  for (int y = 0; y < 3; ++y) mem_free(cells[y]);
  mem_free(cells);
}

// Every possible point of failure of the host during a build: the build
// reports -2 (or succeeds once the failure lies past its last
// allocation), the registry refers to no freed element, and freeing the
// sets releases everything (the leak checker watches).
TEST(Selem, BuildRunningOutOfMemory) {
  // Begins with empty sets, whatever ran before.
  selem_free_all();
  bool completed = false;
  // The failing request moves through 1, 8, 15 and so on up to 1996. The limit ends the loop if
  // the build never succeeds.
  for (int nth = 1; nth < 2000 && !completed; nth += 7) {
    KDL_HOST_SCRIPT script = {nth, -1, 1};
    host_script_set(&script);
    int rc = selem_build_all();
    // The host works normally again before anything is asserted or freed.
    host_script_set(nullptr);
    ASSERT_TRUE(rc == 0 || rc == -2) << rc;
    if (rc == 0) {
      completed = true;
      EXPECT_EQ(selem_registry_count, 153);
    } else {
      // A build that stopped early may have registered any part of the sets, but not more than the
      // full number.
      EXPECT_LE(selem_registry_count, 153);
    }
    // Walks over a partial registry are safe.
    for (int i = 0; i < selem_registry_count; ++i)
      if (selem_registry[i].element) {
        EXPECT_GE(selem_registry[i].element->width, 1);
      }
    // Clears the partial sets so that the next round starts from nothing.
    selem_free_all();
    EXPECT_EQ(selem_registry_count, 0);
  }
  EXPECT_TRUE(completed);
}

}  // namespace
