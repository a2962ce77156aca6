// Erosion and dilation: generated routines (native and interpreted, on
// every processor path) and the raster path against a per-pixel
// hit-or-miss oracle.
#include <gtest/gtest.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrip.h>
#include <pixmill/simd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <core/mem.h>

#include "../pcgen.h"

namespace {

class MemEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(mem_init(-1, -1), 0); }
};
const auto* mem_env = ::testing::AddGlobalTestEnvironment(new MemEnv);

// A framed 1-bit image in library order, active area aw x ah.
struct Img {
  int aw, ah, bpr;
  std::vector<uint32_t> words;
  Img(int w, int h, int extra_words = 0)
      : aw(w), ah(h), bpr(4 * ((w + 31) / 32 + 2 + extra_words)),
        words(size_t(bpr / 4) * size_t(h + 64), 0) {}
  int width() const { return aw + 64; }
  int height() const { return ah + 64; }
  void* base() { return words.data(); }
  // Buffer coordinates.
  int bget(int x, int y) const {
    return (words[size_t(y) * (bpr / 4) + x / 32] >> (31 - x % 32)) & 1;
  }
  void bput(int x, int y, int v) {
    uint32_t& w = words[size_t(y) * (bpr / 4) + x / 32];
    uint32_t bit = 1u << (31 - x % 32);
    w = v ? (w | bit) : (w & ~bit);
  }
  // Active coordinates; outside counts as clear.
  int get(int x, int y) const {
    if (x < 0 || y < 0 || x >= aw || y >= ah) return 0;
    return bget(x + 32, y + 32);
  }
  void put(int x, int y, int v) { bput(x + 32, y + 32, v); }
};

struct Elem {
  int w, h, cx, cy;
  std::vector<uint8_t> cells;
  int cell(int x, int y) const { return cells[size_t(y) * w + x]; }
};

Elem parse(int w, int h, int cx, int cy, const std::string& rows) {
  Elem e{w, h, cx, cy, {}};
  for (char c : rows)
    if (c >= '0' && c <= '2') e.cells.push_back(uint8_t(c - '0'));
  EXPECT_EQ(e.cells.size(), size_t(w * h));
  return e;
}

Img random_image(int w, int h, std::mt19937& rng, int extra_words = 0) {
  Img img(w, h, extra_words);
  int density = std::uniform_int_distribution<int>(1, 9)(rng);
  std::uniform_int_distribution<int> d10(0, 9);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.put(x, y, d10(rng) < density);
  return img;
}

// The destination as the oracle sees it: the active area replaced by the
// per-pixel result, everything else as it was.
Img oracle(const Img& src, const Img& dst0, const Elem& e, bool dilate) {
  Img out = dst0;
  bool any = false;
  for (int c : e.cells) any |= dilate ? c == 1 : c != 0;
  if (!any) return out;
  for (int y = 0; y < src.ah; ++y)
    for (int x = 0; x < src.aw; ++x) {
      int v = dilate ? 0 : 1;
      for (int j = 0; j < e.h; ++j)
        for (int i = 0; i < e.w; ++i) {
          int c = e.cell(i, j);
          int ox = i - e.cx, oy = j - e.cy;
          if (dilate) {
            if (c == 1 && src.get(x - ox, y - oy)) v = 1;
          } else if (c == 1) {
            v &= src.get(x + ox, y + oy);
          } else if (c == 2) {
            v &= !src.get(x + ox, y + oy);
          }
        }
      out.put(x, y, v);
    }
  return out;
}

enum Way { RASTER, NATIVE, INTERPRETED };
const char* way_name(Way w) {
  return w == RASTER ? "raster" : w == NATIVE ? "native" : "interpreted";
}

// A way with the processor path it runs on (pixmill/simd.h): native
// routines carry the path's wide code, the interpreter takes its build.
struct WayOnPath {
  Way way;
  int path;
};
std::string run_name(WayOnPath r) {
  return std::string(way_name(r.way)) + (r.way == RASTER ? "" : std::string("/") + pm_path_name(r.path));
}

// The raster path, then native and interpreted routines on every path the
// processor runs.
std::vector<WayOnPath> all_runs() {
  std::vector<WayOnPath> runs = {{RASTER, PM_PATH_SCALAR}};
  for (int p = 0; p < PM_PATH_COUNT; ++p)
    if (pm_path_supported(p)) {
      runs.push_back({NATIVE, p});
      runs.push_back({INTERPRETED, p});
    }
  return runs;
}

// Forces a path for the life of the guard.
struct PathGuard {
  int old;
  explicit PathGuard(int path) : old(pm_path_force(path)) {}
  ~PathGuard() { pm_path_force(old); }
};

// Runs one way; the routine (if any) is generated here. Returns the
// generator's result (0 for the raster path).
int run(WayOnPath how, bool dilate, const Img& src, Img& dst, const Elem& e) {
  PathGuard guard(how.path);
  const Way way = how.way;
  PM_ROUTINE* r = nullptr;
  int32_t step = 0, size = 0;
  if (way != RASTER) {
    int old = pcgen_set_mode(way == NATIVE ? PCGEN_MODE_NATIVE : PCGEN_MODE_INTERPRET);
    int rc = (dilate ? pcgendil : pcgenero)(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &r,
                                             &size);
    pcgen_set_mode(old);
    if (rc != 0) {
      EXPECT_EQ(r, nullptr);
      return rc;
    }
    EXPECT_EQ(step, 4);
    EXPECT_GT(size, 0);
    EXPECT_EQ(pcgen_is_native(r), way == NATIVE ? 1 : 0);
    if (way == NATIVE) {
      EXPECT_EQ(r->lanes, pcgen_wide_lanes(how.path));
    } else {
      EXPECT_NE(r->wide.stmts, nullptr) << "every generated program has a wide form";
    }
  }
  int w = std::min(src.width(), dst.width()), h = std::min(src.height(), dst.height());
  int rc = (dilate ? i_dilate : i_erode)(dst.base(), const_cast<Img&>(src).base(), r, w, h,
                                         src.bpr, dst.bpr, step, e.w, e.h, e.cx, e.cy,
                                         e.cells.data());
  EXPECT_EQ(rc, 0);
  pcgen_free(&r);
  EXPECT_EQ(r, nullptr);
  return 0;
}
int run(Way way, bool dilate, const Img& src, Img& dst, const Elem& e) {
  return run(WayOnPath{way, pm_path_best()}, dilate, src, dst, e);
}

// Compares every way with the oracle over the whole destination buffer.
void check_all(const Elem& e, const Img& src, bool dilate, const std::string& what,
               int dst_extra_words = 0) {
  Img dst0(src.aw, src.ah, dst_extra_words);
  // Junk in the destination's active area; its frame stays clear.
  for (int y = 0; y < dst0.ah; ++y)
    for (int x = 0; x < dst0.aw; ++x) dst0.put(x, y, (x * 7 + y * 3) % 5 == 0);
  Img want = oracle(src, dst0, e, dilate);
  for (WayOnPath how : all_runs()) {
    Img dst = dst0;
    int rc = run(how, dilate, src, dst, e);
    if (rc != 0) {
      ADD_FAILURE() << what << ": generator refused with " << rc << " (" << run_name(how)
                    << ")";
      continue;
    }
    for (int y = 0; y < dst.height(); ++y)
      for (int x = 0; x < dst.bpr * 8; ++x)
        if (dst.bget(x, y) != want.bget(x, y)) {
          ADD_FAILURE() << what << " " << (dilate ? "dilate" : "erode") << " "
                        << run_name(how) << ": first difference at buffer (" << x << ","
                        << y << ") image " << src.aw << "x" << src.ah;
          goto next_way;
        }
  next_way:;
  }
}

struct NamedElem {
  const char* name;
  Elem e;
};

std::vector<NamedElem> fixed_elements() {
  return {
      {"dot", parse(1, 1, 0, 0, "1")},
      {"brick3x3", parse(3, 3, 1, 1, "111 111 111")},
      {"hline7", parse(7, 1, 3, 0, "1111111")},
      {"vline7", parse(1, 7, 0, 3, "1 1 1 1 1 1 1")},
      {"miss_centre", parse(1, 1, 0, 0, "2")},
      {"hit_right1", parse(2, 1, 0, 0, "01")},
      {"hit_left1", parse(2, 1, 1, 0, "10")},
      {"edge_top", parse(3, 3, 1, 1, "111 000 020")},
      {"edge_right", parse(3, 3, 1, 1, "001 201 001")},
      {"corner_se", parse(3, 3, 1, 1, "020 201 011")},
      {"row_hit_miss", parse(5, 1, 2, 0, "12021")},
      {"ring6x4", parse(6, 4, 2, 1, "222222 200002 200002 222222")},
      {"disc6", parse(6, 6, 2, 2, "001100 011110 111111 111111 011110 001100")},
      {"pair_gap", parse(9, 1, 8, 0, "100000001")},
      {"miss_only_row", parse(3, 2, 1, 0, "000 202")},
      {"empty_top_rows", parse(3, 4, 1, 1, "000 000 111 010")},
      // Rows all alike: one combined word per source row.
      {"alike_rows_miss", parse(3, 3, 1, 1, "121 121 121")},
      {"alike_rows_gap", parse(5, 4, 4, 0, "10001 10001 10001 10001")},
      {"alike_rows_ignored", parse(2, 5, 0, 4, "01 01 01 01 01")},
      // Runs of hits through the centre, combined by doubling.
      {"run_right_of_centre", parse(3, 1, 0, 0, "111")},
      {"run_left_of_centre", parse(3, 1, 2, 0, "111")},
      {"run_inside_ignored", parse(7, 2, 3, 1, "0111100 0111100")},
      {"run_odd_split", parse(9, 3, 2, 0, "011111110 011111110 011111110")},
  };
}

TEST(Morph, FixedElementsAllWaysMatchOracle) {
  std::mt19937 rng(11);
  // Widths of fewer columns than a vector, of whole vectors and of vectors
  // with a tail.
  const int sizes[][2] = {{100, 70}, {1, 1}, {31, 64}, {32, 65}, {33, 130}, {64, 63},
                          {256, 40}, {300, 66}, {610, 20}};
  for (const NamedElem& ne : fixed_elements())
    for (auto& s : sizes) {
      Img src = random_image(s[0], s[1], rng);
      check_all(ne.e, src, false, ne.name);
      bool has_hit = false;
      for (int c : ne.e.cells) has_hit |= c == 1;
      if (has_hit) check_all(ne.e, src, true, ne.name);
    }
}

TEST(Morph, BricksOfBenchmarkSizes) {
  std::mt19937 rng(5);
  Img src = random_image(400, 140, rng);
  for (auto [w, h] : {std::pair{3, 3}, {7, 1}, {1, 7}, {11, 11}, {32, 1}, {1, 32}, {63, 2},
                      {33, 3}, {5, 32}}) {
    Elem e{w, h, (w - 1) / 2, (h - 1) / 2, std::vector<uint8_t>(size_t(w * h), 1)};
    check_all(e, src, false, "brick " + std::to_string(w) + "x" + std::to_string(h));
    check_all(e, src, true, "brick " + std::to_string(w) + "x" + std::to_string(h));
  }
}

// Random elements within the generator's limits, centres anywhere.
TEST(Morph, RandomElementsAllWaysMatchOracle) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> size(1, 9), pick(0, 99);
  for (int round = 0; round < 150; ++round) {
    Elem e;
    e.w = size(rng);
    e.h = size(rng);
    e.cx = std::uniform_int_distribution<int>(0, e.w - 1)(rng);
    e.cy = std::uniform_int_distribution<int>(0, e.h - 1)(rng);
    int hit = pick(rng), miss = pick(rng) / 3;
    bool has_hit = false, has_any = false;
    for (int i = 0; i < e.w * e.h; ++i) {
      int p = pick(rng);
      uint8_t c = p < hit / 2 ? 1 : p < hit / 2 + miss ? 2 : 0;
      e.cells.push_back(c);
      has_hit |= c == 1;
      has_any |= c != 0;
    }
    if (!has_any) e.cells[0] = 1, has_hit = true;
    int aw = std::uniform_int_distribution<int>(1, round % 2 ? 120 : 420)(rng);
    int ah = std::uniform_int_distribution<int>(1, 140)(rng);
    Img src = random_image(aw, ah, rng, round % 3 == 0 ? 1 : 0);
    std::string what = "round " + std::to_string(round);
    check_all(e, src, false, what, round % 4 == 1 ? 2 : 0);
    if (has_hit) check_all(e, src, true, what, round % 4 == 2 ? 1 : 0);
  }
}

// Elements reaching exactly 31 cells from the centre in each direction
// compile and agree; 32 cells is refused and the raster path still holds.
TEST(Morph, CentreAtThe31CellLimit) {
  std::mt19937 rng(7);
  Img src = random_image(290, 100, rng);
  struct Case {
    int w, h, cx, cy;
  } cases[] = {{32, 1, 0, 0}, {32, 1, 31, 0}, {1, 32, 0, 0}, {1, 32, 0, 31},
               {32, 32, 0, 31}, {32, 32, 31, 0}, {63, 3, 31, 1}, {3, 63, 1, 31}};
  for (auto c : cases) {
    Elem e{c.w, c.h, c.cx, c.cy, std::vector<uint8_t>(size_t(c.w * c.h), 0)};
    // The far cells in every direction, plus the centre and a miss.
    e.cells[size_t(c.cy) * c.w + 0] = 1;
    e.cells[size_t(c.cy) * c.w + c.w - 1] = 1;
    e.cells[size_t(0) * c.w + c.cx] = 1;
    e.cells[size_t(c.h - 1) * c.w + c.cx] = 1;
    if (c.w * c.h > 4) e.cells[size_t(c.h / 2) * c.w + c.w / 3] = 2;
    std::string what = "limit " + std::to_string(c.w) + "x" + std::to_string(c.h) + " c(" +
                       std::to_string(c.cx) + "," + std::to_string(c.cy) + ")";
    check_all(e, src, false, what);
    check_all(e, src, true, what);
  }
  struct Refused {
    int w, h, cx, cy;
  } refused[] = {{33, 1, 0, 0}, {33, 1, 32, 0}, {1, 33, 0, 0}, {1, 33, 0, 32}};
  for (auto c : refused) {
    Elem e{c.w, c.h, c.cx, c.cy, std::vector<uint8_t>(size_t(c.w * c.h), 1)};
    for (auto gen : {pcgenero, pcgendil}) {
      PM_ROUTINE* r = nullptr;
      int32_t step = -1, size = -1;
      EXPECT_EQ(gen(e.w, e.h, e.cx, e.cy, e.cells.data(), &step, &r, &size),
                PCGEN_ERR_TOOLARGE);
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(step, -1) << "the refusal writes no column step";
    }
    Img want = oracle(src, Img(src.aw, src.ah), e, false);
    Img dst(src.aw, src.ah);
    i_erode(dst.base(), src.base(), nullptr, src.width(), src.height(), src.bpr, dst.bpr, 4,
            e.w, e.h, e.cx, e.cy, e.cells.data());
    EXPECT_EQ(dst.words, want.words) << "raster path of a refused element";
  }
}

// Erosion by a lone miss cell inverts the active area; the frame and the
// pad bits right of the last pixel stay clear on every path.
TEST(Morph, MissCellInvertsActiveAreaOnly) {
  std::mt19937 rng(3);
  Img src = random_image(45, 70, rng);
  Elem e = parse(1, 1, 0, 0, "2");
  for (WayOnPath how : all_runs()) {
    Img dst(45, 70);
    ASSERT_EQ(run(how, false, src, dst, e), 0);
    for (int y = 0; y < dst.height(); ++y)
      for (int x = 0; x < dst.bpr * 8; ++x) {
        bool active = x >= 32 && x < 32 + 45 && y >= 32 && y < 32 + 70;
        int want = active ? !src.bget(x, y) : 0;
        ASSERT_EQ(dst.bget(x, y), want) << run_name(how) << " at (" << x << "," << y << ")";
      }
  }
}

// The routine path writes whole words: it must clear the pad bits of the
// last word even where the destination held set bits there, and leave the
// rest of the frame alone.
TEST(Morph, RoutinePathClearsPadBitsKeepsFrame) {
  std::mt19937 rng(9);
  Img src = random_image(40, 66, rng);
  Elem e = parse(3, 3, 1, 1, "111 111 111");
  Img dst(40, 66);
  std::fill(dst.words.begin(), dst.words.end(), 0xFFFFFFFFu);
  ASSERT_EQ(run(NATIVE, false, src, dst, e), 0);
  Img want = oracle(src, dst, e, false);
  for (int y = 32; y < 32 + 66; ++y)
    for (int x = 32 + 40; x < 32 + 64; ++x) want.bput(x, y, 0);
  EXPECT_EQ(dst.words, want.words);
}

// An element that reaches past a small image: every pixel sees the
// outside for that cell. The raster path must not write past the area.
TEST(Morph, OffsetsLargerThanTheImage) {
  std::mt19937 rng(4);
  Img src = random_image(3, 2, rng);
  for (const char* rows : {"1000000001", "2000000001", "0000000002"}) {
    Elem e = parse(10, 1, 9, 0, rows);
    check_all(e, src, false, rows);
    if (std::string(rows).find('1') != std::string::npos) check_all(e, src, true, rows);
  }
  Elem tall{1, 9, 0, 0, std::vector<uint8_t>(9, 0)};
  tall.cells[0] = 2;
  tall.cells[8] = 2;
  check_all(tall, src, false, "tall miss");
}

// Without executable memory the generators still give a working routine:
// the interpreted piece list.
TEST(Morph, RefusedExecutableMemoryFallsBackToInterpreter) {
  std::mt19937 rng(6);
  Img src = random_image(70, 70, rng);
  Elem e = parse(3, 3, 1, 1, "010 111 010");
  int old = pcexec_refuse(1);
  PM_ROUTINE* r = nullptr;
  int32_t step = 0, size = 0;
  ASSERT_EQ(pcgenero(3, 3, 1, 1, e.cells.data(), &step, &r, &size), 0);
  pcexec_refuse(old);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(pcgen_is_native(r), 0);
  Img dst(70, 70);
  i_erode(dst.base(), src.base(), r, src.width(), src.height(), src.bpr, dst.bpr, step, 3, 3,
          1, 1, e.cells.data());
  EXPECT_EQ(dst.words, oracle(src, Img(70, 70), e, false).words);
  pcgen_free(&r);
}

// One-row elements need neither the scratch window nor a preload; a
// reused routine record is regenerated in place.
TEST(Morph, OneRowPiecesAndRecordReuse) {
  Elem e = parse(5, 1, 2, 0, "11211");
  std::vector<PCGEN_OP> ops(size_t(pcgen_max_ops(5, 1)));
  int32_t count = 0;
  ASSERT_EQ(pcgen_build(PCGEN_ERODE, 5, 1, 2, 0, e.cells.data(), ops.data(), int(ops.size()),
                        &count),
            0);
  for (int i = 0; i < count; ++i) {
    EXPECT_NE(ops[i].piece, PC_WINDOW_STEP);
    EXPECT_NE(ops[i].piece, PC_STORE_SLOT);
    EXPECT_NE(ops[i].piece, PC_ROW_UP);
  }
  EXPECT_EQ(ops[count - 1].piece, PC_RETURN);
  EXPECT_EQ(ops[count - 2].piece, PC_LOOP);
  EXPECT_EQ(ops[count - 2].arg, 0) << "the loop covers the whole routine";

  PM_ROUTINE* r = nullptr;
  int32_t step = 0, size = 0;
  ASSERT_EQ(pcgenero(5, 1, 2, 0, e.cells.data(), &step, &r, &size), 0);
  PM_ROUTINE* first = r;
  Elem brick = parse(3, 3, 1, 1, "111 111 111");
  ASSERT_EQ(pcgendil(3, 3, 1, 1, brick.cells.data(), &step, &r, &size), 0);
  EXPECT_EQ(r, first);
  std::mt19937 rng(8);
  Img src = random_image(50, 50, rng), dst(50, 50);
  i_dilate(dst.base(), src.base(), r, src.width(), src.height(), src.bpr, dst.bpr, step, 3, 3,
           1, 1, brick.cells.data());
  EXPECT_EQ(dst.words, oracle(src, Img(50, 50), brick, true).words);
  pcgen_free(&r);
}

// Elements without a usable cell have no routine; the raster path leaves
// the destination alone.
TEST(Morph, ElementWithoutCellsHasNoRoutine) {
  PM_ROUTINE* r = nullptr;
  int32_t step = 0, size = 0;
  uint8_t none[4] = {0, 0, 0, 0};
  uint8_t misses[4] = {2, 0, 0, 2};
  EXPECT_EQ(pcgenero(2, 2, 0, 0, none, &step, &r, &size), PCGEN_ERR_TOOLARGE);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(pcgendil(2, 2, 0, 0, misses, &step, &r, &size), PCGEN_ERR_TOOLARGE);
  EXPECT_EQ(r, nullptr);
  std::mt19937 rng(2);
  Img src = random_image(20, 20, rng);
  Img dst = random_image(20, 20, rng);
  Img before = dst;
  i_dilate(dst.base(), src.base(), nullptr, src.width(), src.height(), src.bpr, dst.bpr, 4, 2,
           2, 0, 0, misses);
  i_erode(dst.base(), src.base(), nullptr, src.width(), src.height(), src.bpr, dst.bpr, 4, 2,
          2, 0, 0, none);
  EXPECT_EQ(dst.words, before.words);
}

// Every allocation of a generation failing in turn gives the library's
// out-of-memory code, no routine and nothing left allocated (the leak
// checker watches); once the failure lies past the last allocation the
// generation succeeds.
TEST(Morph, AllocationFailuresGiveOutOfMemory) {
  Elem e = parse(3, 3, 1, 1, "121 111 010");
  for (auto gen : {pcgenero, pcgendil}) {
    bool succeeded = false;
    for (int nth = 1; nth < 10 && !succeeded; ++nth) {
      PM_ROUTINE* r = nullptr;
      int32_t step = 0, size = 0;
      pcgen_fail_alloc(nth);
      int rc = gen(3, 3, 1, 1, e.cells.data(), &step, &r, &size);
      pcgen_fail_alloc(0);
      if (rc == PIXMILL_ERR_NOMEM) {
        EXPECT_EQ(r, nullptr) << "failure " << nth;
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_NE(r, nullptr);
        succeeded = true;
        pcgen_free(&r);
      }
    }
    EXPECT_TRUE(succeeded);
  }

  // The band driver's scratch.
  std::mt19937 rng(10);
  Img src = random_image(40, 40, rng), dst = random_image(40, 40, rng);
  Img before = dst;
  using Gen = decltype(&pcgenero);
  using Op = decltype(&i_erode);
  for (auto [gen, op] : {std::pair<Gen, Op>{pcgenero, i_erode}, std::pair<Gen, Op>{pcgendil, i_dilate}}) {
    PM_ROUTINE* r = nullptr;
    int32_t step = 0, size = 0;
    ASSERT_EQ(gen(3, 3, 1, 1, e.cells.data(), &step, &r, &size), 0);
    pcgen_fail_alloc(1);
    EXPECT_EQ(op(dst.base(), src.base(), r, src.width(), src.height(), src.bpr, dst.bpr, step,
                 3, 3, 1, 1, e.cells.data()),
              PIXMILL_ERR_NOMEM);
    pcgen_fail_alloc(0);
    EXPECT_EQ(dst.words, before.words) << "nothing written without a scratch";
    pcgen_free(&r);
  }
}

// The capacity bounds hold for every shape the generators accept: dense
// hit-and-miss cells, rows alike, single columns, at every centre.
TEST(Morph, CapacityHoldsForEveryShape) {
  const int sizes[] = {1, 2, 3, 5, 16, 32, 33, 63};
  for (int w : sizes)
    for (int h : sizes)
      for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<uint8_t> cells(size_t(w * h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            cells[size_t(y * w + x)] = pattern == 0   ? 1
                                       : pattern == 1 ? uint8_t(1 + (x + y) % 2)
                                                      : uint8_t(x % 2 ? 2 : 1);
        for (int cx : {0, (w - 1) / 2, w - 1})
          for (int cy : {0, (h - 1) / 2, h - 1}) {
            if (cx > 31 || cy > 31 || w - 1 - cx > 31 || h - 1 - cy > 31) continue;
            for (auto gen : {pcgenero, pcgendil}) {
              PM_ROUTINE* r = nullptr;
              int32_t step = 0, size = 0;
              ASSERT_EQ(gen(w, h, cx, cy, cells.data(), &step, &r, &size), 0)
                  << w << "x" << h << " c(" << cx << "," << cy << ") pattern " << pattern;
              pcgen_free(&r);
            }
          }
      }
}

// ---- executable memory ----

// A random element with at least one hit cell.
Elem random_element(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(1, 7), pick(0, 9);
  Elem e;
  e.w = size(rng);
  e.h = size(rng);
  e.cx = std::uniform_int_distribution<int>(0, e.w - 1)(rng);
  e.cy = std::uniform_int_distribution<int>(0, e.h - 1)(rng);
  for (int i = 0; i < e.w * e.h; ++i) e.cells.push_back(uint8_t(pick(rng) < 4 ? 1 : pick(rng) < 2 ? 2 : 0));
  e.cells[size_t(e.cy) * e.w + e.cx] = 1;
  return e;
}

// A generated routine with its element and operation.
struct Made {
  Elem e;
  bool dilate;
  PM_ROUTINE* r;
};

Made make(std::mt19937& rng) {
  Made m{random_element(rng), std::uniform_int_distribution<int>(0, 1)(rng) == 1, nullptr};
  int32_t step = 0, size = 0;
  EXPECT_EQ((m.dilate ? pcgendil : pcgenero)(m.e.w, m.e.h, m.e.cx, m.e.cy, m.e.cells.data(),
                                             &step, &m.r, &size),
            0);
  return m;
}

// Runs a kept routine on the image and compares with the oracle.
void expect_runs_right(const Made& m, const Img& src, const std::string& what) {
  Img dst(src.aw, src.ah);
  int rc = (m.dilate ? i_dilate : i_erode)(dst.base(), const_cast<Img&>(src).base(), m.r,
                                           src.width(), src.height(), src.bpr, dst.bpr, 4,
                                           m.e.w, m.e.h, m.e.cx, m.e.cy, m.e.cells.data());
  EXPECT_EQ(rc, 0) << what;
  EXPECT_EQ(dst.words, oracle(src, Img(src.aw, src.ah), m.e, m.dilate).words) << what;
}

// Mappings of this process that are writable and executable at once.
int writable_executable_mappings() {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return -1;
  char line[512];
  int n = 0;
  while (std::fgets(line, sizeof line, f)) {
    char perms[8] = {};
    if (std::sscanf(line, "%*s %7s", perms) == 1 && perms[1] == 'w' && perms[2] == 'x') ++n;
  }
  std::fclose(f);
  return n;
}

// Hundreds of routines share a few chunks, each runs right while others
// come and go, no mapping is ever writable and executable, and the chunks
// go with their last routine whatever the order of release.
TEST(Morph, SharedCodeChunksHoldManyRoutinesFreedInAnyOrder) {
  if (!pcexec_native_isa()) GTEST_SKIP() << "no native code on this machine";
  ASSERT_EQ(pcexec_live_chunks(), 0);
  const int wx_before = writable_executable_mappings();
  std::mt19937 rng(62);
  Img src = random_image(150, 60, rng);
  for (int order = 0; order < 3; ++order) {
    std::vector<Made> made;
    for (int i = 0; i < 400; ++i) made.push_back(make(rng));
    for (const Made& m : made) ASSERT_EQ(pcgen_is_native(m.r), 1);
    EXPECT_GE(pcexec_live_chunks(), 1);
    EXPECT_LE(pcexec_live_chunks(), 40) << "routines are packed, not mapped one by one";
    EXPECT_EQ(writable_executable_mappings(), wx_before);
    // Release in order, in reverse, and shuffled; check some survivors
    // after each tenth.
    if (order == 1) std::reverse(made.begin(), made.end());
    if (order == 2) std::shuffle(made.begin(), made.end(), rng);
    size_t freed = 0;
    while (!made.empty()) {
      pcgen_free(&made.back().r);
      made.pop_back();
      if (++freed % 40 == 0 && !made.empty()) {
        expect_runs_right(made.front(), src, "order " + std::to_string(order) + " first");
        expect_runs_right(made[made.size() / 2], src, "order " + std::to_string(order));
      }
    }
    EXPECT_EQ(pcexec_live_chunks(), 0) << "order " << order;
  }
}

// Without shared chunks each routine has a mapping of its own and runs
// the same; with executable memory refused altogether it is interpreted.
// Routines of the three kinds live side by side and free cleanly.
TEST(Morph, CodeSpaceFallbacksMixWithSharedChunks) {
  if (!pcexec_native_isa()) GTEST_SKIP() << "no native code on this machine";
  std::mt19937 rng(7);
  Img src = random_image(100, 50, rng);
  std::vector<Made> made;
  for (int kind = 0; kind < 3; ++kind) {
    int old_shared = pcexec_refuse_shared(kind == 1);
    int old_refuse = pcexec_refuse(kind == 2);
    for (int i = 0; i < 30; ++i) {
      made.push_back(make(rng));
      EXPECT_EQ(pcgen_is_native(made.back().r), kind == 2 ? 0 : 1) << kind;
      if (kind == 0) {
        EXPECT_NE(made.back().r->code.chunk, nullptr);
      } else if (kind == 1) {
        EXPECT_EQ(made.back().r->code.chunk, nullptr);
      }
    }
    pcexec_refuse(old_refuse);
    pcexec_refuse_shared(old_shared);
  }
  EXPECT_GE(pcexec_live_chunks(), 1);
  std::shuffle(made.begin(), made.end(), rng);
  for (Made& m : made) {
    expect_runs_right(m, src, "mixed");
    pcgen_free(&m.r);
  }
  EXPECT_EQ(pcexec_live_chunks(), 0);
}

// A piece too big to share well gets its own mapping; closing makes it
// executable and drops the writable pointer.
TEST(Morph, CodeSpaceHandles) {
  PCEXEC_CODE big, small;
  ASSERT_EQ(pcexec_open(40000, &big), 0);
  EXPECT_EQ(big.chunk, nullptr);
  EXPECT_EQ(big.write, big.exec);
  ASSERT_EQ(pcexec_open(100, &small), 0);
  EXPECT_NE(small.chunk, nullptr);
  EXPECT_NE(small.write, small.exec) << "written through its own view";
  EXPECT_EQ(small.mapped % 64, 0u);
  std::memset(big.write, 0xC3, 40000);
  std::memset(small.write, 0xC3, 100);
  ASSERT_EQ(pcexec_close(&big), 0);
  ASSERT_EQ(pcexec_close(&small), 0);
  EXPECT_EQ(big.write, nullptr);
  EXPECT_EQ(small.write, nullptr);
  EXPECT_EQ(small.exec[99], 0xC3) << "the executable view shows what was written";
  PCEXEC_CODE none;
  EXPECT_EQ(pcexec_open(0, &none), -1);
  int old = pcexec_refuse(1);
  EXPECT_EQ(pcexec_open(64, &none), -1);
  pcexec_refuse(old);
  EXPECT_EQ(none.exec, nullptr);
  pcexec_release(&none);  // an empty handle releases nothing
  pcexec_release(&small);
  pcexec_release(&big);
  EXPECT_EQ(pcexec_live_chunks(), 0);
}

}  // namespace
