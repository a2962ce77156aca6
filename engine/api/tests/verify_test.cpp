// Verification: the image and its guards, the result records, the
// verifier's words and commands, and words verified through a scripted
// verifier that answers in C_interact (2).
#include "entry_env.h"

#include <api/iop.h>
#include <api/verify.h>
#include <core/bytebuf.h>
#include <core/recparams.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/fragment.h>
#include <recog/line.h>
#include <recog/span.h>
#include <recog/guess.h>
#include <page/region.h>
#include <recog/lang.h>
#include <recog/lexicon.h>
#include <recog/vfy.h>

#include "lcwrite.h"
#include "lexwrite.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

// The verifier: what it does each time the engine waits for it.
std::function<void()> verifier;
int host_interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(1, -int32_t(STATE_FATAL));
  if (code == 2 && verifier) verifier();
  if (code == 2 && (eng_status_get(1) & STATE_VERIFY_WAIT)) D_VerifierCommandRet(8, 0);  // never hang
  return 0;
}
void* host_malloc(size_t n) { return std::malloc(n); }
void host_free(void* p) { std::free(p); }

struct Verify : ::testing::Test {
  void SetUp() override {
    static const KDL_HOST host = {host_malloc, host_free, host_interact};
    eng_host_set(&host);
    eng_status_set(1, 0);
    ASSERT_EQ(entry_startup(), 0);
    ASSERT_EQ(D_StartSession(1, "doc"), 0);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    verifier = nullptr;
  }
  void TearDown() override {
    verifier = nullptr;
    for (KDL_CLUSTER* c : words) clu_destroy(c);
    words.clear();
    entry_teardown();
  }

  // A word of boxes {left, top, right, bottom, best text, score, doubtful}.
  struct Box {
    int l, t, r, b;
    const char* text;
    int score;
    bool doubtful = false;
  };
  std::vector<KDL_CLUSTER*> words;
  KDL_CLUSTER* word(std::initializer_list<Box> boxes) {
    KDL_CLUSTER* c = clu_alloc();
    EXPECT_NE(c, nullptr);
    KDL_BOX** tail = &c->boxes;
    c->top = c->left = 0x7FFF;
    c->bottom = c->right = -1;
    for (const Box& x : boxes) {
      KDL_BOX* b = rec_box_alloc();
      b->left = int16_t(x.l), b->top = int16_t(x.t), b->right = int16_t(x.r), b->bottom = int16_t(x.b);
      if (x.text) rec_guess_add(b, reinterpret_cast<const uint8_t*>(x.text), nullptr, x.score, GSRC_CLASSIFIER);
      if (x.doubtful) b->flags |= 0x1000;
      *tail = b;
      tail = &b->next;
      c->top = std::min<int16_t>(c->top, b->top), c->bottom = std::max<int16_t>(c->bottom, b->bottom);
      c->left = std::min<int16_t>(c->left, b->left), c->right = std::max<int16_t>(c->right, b->right);
    }
    if (!words.empty()) {
      words.back()->next = c;
      c->prev = words.back();
    }
    words.push_back(c);
    return c;
  }

  static std::string best_texts(const KDL_CLUSTER* c) {
    std::string s;
    for (const KDL_BOX* b = c->boxes; b; b = b->next) {
      s += b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "?";
      s += '|';
    }
    return s;
  }
};

// An I/O record over a growing byte buffer.
struct Buf {
  KDL_BYTEBUF* buf = BytebufNew(256, 256, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
  KDL_IOP iop{};
  Buf() { SetIop(&iop, buf, IOP_KIND_BYTEBUF); }
  ~Buf() { BytebufFree(buf); }
  std::vector<uint32_t> words() const {
    std::vector<uint32_t> w(size_t(buf->write - buf->read) / 4);
    memcpy(w.data(), buf->read, w.size() * 4);
    return w;
  }
  size_t size() const { return size_t(buf->write - buf->read); }
};

// The verifier's typed characters as an I/O record to read from.
struct Typed {
  std::vector<uint32_t> w;
  KDL_BYTEBUF* buf;
  KDL_IOP iop{};
  explicit Typed(const std::string& s) {
    for (char c : s) w.push_back(uint8_t(c));
    buf = BytebufNew(256, 256, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
    if (!w.empty()) BytebufWrite(buf, w.data(), 4, int32_t(w.size()));
    SetIop(&iop, buf, IOP_KIND_BYTEBUF);
  }
  ~Typed() { BytebufFree(buf); }
};

// With KREL_VFY_PBM=<dir> set, each image checked here is also written to
// <dir>/<name>.pbm for a person to open.
void write_pbm(const char* name, const uint8_t* data, int rows, int width, int bpr) {
  const char* dir = std::getenv("KREL_VFY_PBM");
  if (!dir) return;
  const std::string path = std::string(dir) + "/" + name + ".pbm";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fprintf(f, "P4\n%d %d\n", width, rows);
  for (int y = 0; y < rows; ++y) std::fwrite(data + size_t(y) * size_t(bpr), 1, size_t(width + 7) / 8, f);
  std::fclose(f);
}

// Presents the whole word (whole-word verification) and runs `inside`
// while the engine waits; then the verifier answers `command`.
void present_word(KDL_CLUSTER* w, const std::function<void()>& inside, int command = 1, const std::string& typed = "") {
  eng_value_set(12, 1);
  verifier = [&, command] {
    inside();
    if (!typed.empty()) {
      Typed t(typed);
      D_WriteVResults(&t.iop);
    }
    D_VerifierCommandRet(command, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
}

TEST_F(Verify, EntriesWithoutAWaitingWordAnswer120) {
  Buf b;
  int32_t size, sup[9];
  EXPECT_EQ(D_VImageGenerate(0, 0, 0, 0, 0, &size), -120);
  EXPECT_EQ(D_GetVImage(&b.iop), -120);
  EXPECT_EQ(D_ReadVImageSupplement(sup), -120);
  EXPECT_EQ(D_ReadVResults(&b.iop), -120);
  EXPECT_EQ(D_WriteVResults(&b.iop), -120);
  EXPECT_EQ(D_VerifierCommandRet(1, 0), -120);
  // Command 6 outside a wait with verification on raises the advance flag.
  eng_value_set(10, 1);
  EXPECT_EQ(D_VerifierCommandRet(6, 0), 0);
  EXPECT_EQ(eng_vfy_pending, 1);
  eng_vfy_pending = 0;
  eng_value_set(10, 0);
}

TEST_F(Verify, ImageSizesAndGuards) {
  // A word 40 rows high and 100 pixels wide.
  KDL_CLUSTER* w = word({{100, 200, 149, 239, "a", 3000}, {150, 200, 199, 239, "b", 3000}});
  struct Case {
    int32_t align, ruler, rows, width, rc, size;
  } cases[] = {
      {32, 0, 0, 0, 0, 640},  {32, 1, 0, 0, 0, 640}, {8, 0, 0, 0, 0, 520},
      {16, 0, 0, 0, 0, 560},  {32, 0, 10, 0, -100, -1}, {32, 0, 0, 10, -100, -1},
      {12, 0, 0, 0, -100, -1}, {32, 0, 20, 64, 0, 160},
  };
  present_word(w, [&] {
    for (const Case& c : cases) {
      eng_value_set(5, c.align);
      int32_t size = -1;
      EXPECT_EQ(D_VImageGenerate(c.rows, c.width, 0, 0, c.ruler, &size), c.rc) << c.align << " " << c.rows;
      EXPECT_EQ(size, c.size) << c.align << " " << c.rows;
    }
    eng_value_set(5, 32);
    // A factor of 0 would divide by zero in the scale.
    for (uint32_t v : {3u, 4u}) {
      eng_value_set(v, 0);
      int32_t size = -1;
      EXPECT_EQ(D_VImageGenerate(0, 0, 0, 0, 0, &size), -100) << v;
      eng_value_set(v, 1);
    }
    int32_t sup[9];
    ASSERT_EQ(D_ReadVImageSupplement(sup), 0);
    const int32_t want[9] = {100, 200, 100, 40, 100, 200, 100, 40, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sup[i], want[i]) << i;
  });
  eng_values_reset();
}

// The natural-size image of a word in fill mode 0 against a drawing made
// pixel by pixel here: the presented range's boxes as solid outlines two
// pixels thick, the others not drawn.
TEST_F(Verify, ImageMatchesAPixelByPixelDrawing) {
  KDL_CLUSTER* w = word({{100, 200, 119, 229, "a", 3000}, {125, 205, 139, 229, "b", 3000}});
  for (int mode : {0, 1, 2}) {
    present_word(w, [&] {
      eng_value_set(5, 16);
      int32_t size = 0;
      ASSERT_EQ(D_VImageGenerate(0, 0, mode, 0, 0, &size), 0);
      const int rows = 30, width = 40, bpr = 6;
      ASSERT_EQ(size, rows * bpr);
      Buf b;
      ASSERT_EQ(D_GetVImage(&b.iop), 0);
      ASSERT_EQ(b.size(), size_t(size));
      const uint8_t* got = b.buf->read;
      write_pbm(("mode" + std::to_string(mode)).c_str(), got, rows, width, bpr);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          // Whole-word presentation: every box is in the range.
          bool on = false;
          for (const auto& [l, t, r, bt] : {std::array<int, 4>{0, 0, 19, 29}, std::array<int, 4>{25, 5, 39, 29}}) {
            if (x < l || x > r || y < t || y > bt) continue;
            const bool edge = y - t < 2 || bt - y < 2 || x - l < 2 || r - x < 2;
            on = on || (edge && mode != 2);
          }
          const bool bit = (got[y * bpr + (x >> 3)] >> (7 - (x & 7))) & 1;
          ASSERT_EQ(bit, on) << mode << " at " << x << "," << y;
        }
    });
  }
  eng_values_reset();
}

// Bit (x, y) of an image of `bpr` bytes a row.
bool bit_at(const uint8_t* image, int bpr, int x, int y) { return (image[y * bpr + (x >> 3)] >> (7 - (x & 7))) & 1; }

// The ruler of a word whose line has an estimate with learned upper, base
// and lower lines: the image reaches from the upper to the lower line, and
// a tick stands at every point (300 dpi: 4 1/8 rows) from the base line
// that falls inside it: 14 pixels and two rows on the base line, 7 every
// fifth point, 3 the others; the boxes lie right of the ruler.
TEST_F(Verify, RulerTicksFromTheEstimatedBaseLine) {
  KDL_CLUSTER* w = word({{100, 200, 149, 239, "a", 3000}, {150, 200, 199, 239, "b", 3000}});
  KDL_ESTENTRY upper{nullptr, 190 * 4, 190, 100, 199, 3, 4};
  KDL_ESTENTRY base{nullptr, 235 * 6, 235, 100, 199, 4, 6};
  KDL_ESTENTRY lower{nullptr, 250 * 3, 250, 100, 199, 3, 3};
  KDL_ESTIMATE e{};
  e.box = {190, 250, 100, 199};
  e.lists[EST_BASE] = &base, e.lists[EST_UPPER] = &upper, e.lists[EST_LOWER] = &lower;
  e.slope = EST_SLOPE_LEVEL;
  e.level = EST_LEVEL_ESTABLISHED;
  KDL_LINE line{};
  line.estimate = &e;
  w->line = &line;
  present_word(w, [&] {
    eng_value_set(5, 32);
    int32_t size = 0;
    ASSERT_EQ(D_VImageGenerate(0, 0, 0, 0, 1, &size), 0);
    const int rows = 61, width = 114, bpr = 16;  // rows 190..250; 100 + 14 columns
    ASSERT_EQ(size, rows * bpr);
    Buf b;
    ASSERT_EQ(D_GetVImage(&b.iop), 0);
    ASSERT_EQ(b.size(), size_t(size));
    const uint8_t* got = b.buf->read;
    write_pbm("ruler", got, rows, width, bpr);
    // The ticks: the length of the tick on each row (0 none).
    std::vector<int> tick(rows, 0);
    for (int k = -100; k <= 100; ++k) {
      const double at = (235 - 190) + k * 66 / 16.0;  // 300 * 16 / 72: 66 sixteenths of a row a point
      const int row = int(std::floor(at));
      if (row < 0 || row >= rows) continue;
      tick[row] = k == 0 ? 14 : k % 5 == 0 ? 7 : 3;
      if (k == 0 && row + 1 < rows) tick[row + 1] = 14;
    }
    EXPECT_EQ(tick[45], 14);
    EXPECT_EQ(tick[46], 14);
    EXPECT_EQ(tick[24], 7);   // five points above
    EXPECT_EQ(tick[49], 3);   // one below
    EXPECT_EQ(tick[0], 0);    // the eleventh point above lies just outside
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        bool on = x < tick[y];
        for (const auto& [l, t, r, bt] : {std::array<int, 4>{14, 10, 63, 49}, std::array<int, 4>{64, 10, 113, 49}}) {
          if (x < l || x > r || y < t || y > bt) continue;
          on = on || y - t < 2 || bt - y < 2 || x - l < 2 || r - x < 2;
        }
        ASSERT_EQ(bit_at(got, bpr, x, y), on) << "at " << x << "," << y;
      }
  });
  w->line = nullptr;
  eng_values_reset();
}

// Group by group, the boxes outside the presented range (the doubtful
// middle box): not drawn in mode 0 (the image is the range's alone), in
// halftone in mode 1 (0x88 on rows 0 and 1 of every four, 0x22 on rows 2
// and 3), solid in mode 2, where the range is not drawn.
TEST_F(Verify, FillsOutsideThePresentedRange) {
  KDL_CLUSTER* w = word({{100, 200, 119, 229, "c", 4000}, {125, 205, 139, 229, "a", 900, true},
                         {145, 200, 164, 229, "t", 4000}});
  eng_value_set(12, 0);
  eng_value_set(5, 16);
  int shown = 0;
  verifier = [&] {
    ++shown;
    for (int mode : {0, 1, 2}) {
      int32_t size = 0;
      ASSERT_EQ(D_VImageGenerate(0, 0, mode, 0, 0, &size), 0);
      // Mode 0 shows the range's box (15 wide), the others the word's (65).
      const int rows = 30, width = mode == 0 ? 15 : 65, bpr = mode == 0 ? 2 : 10, left = mode == 0 ? 125 : 100;
      ASSERT_EQ(size, rows * bpr) << mode;
      Buf b;
      ASSERT_EQ(D_GetVImage(&b.iop), 0);
      const uint8_t* got = b.buf->read;
      write_pbm(("range" + std::to_string(mode)).c_str(), got, rows, width, bpr);
      struct Drawn {
        int l, t, r, b;
        bool range;
      };
      const Drawn boxes[] = {{100, 200, 119, 229, false}, {125, 205, 139, 229, true}, {145, 200, 164, 229, false}};
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          bool on = false;
          for (const Drawn& d : boxes) {
            const int l = d.l - left, r = d.r - left, t = d.t - 200, bt = d.b - 200;
            if (x < l || x > r || y < t || y > bt) continue;
            if (!(y - t < 2 || bt - y < 2 || x - l < 2 || r - x < 2)) continue;
            const bool half = (y % 4 < 2) ? x % 4 == 0 : x % 4 == 2;
            if (mode == 0) on = on || d.range;
            if (mode == 1) on = on || d.range || half;
            if (mode == 2) on = on || !d.range;
          }
          ASSERT_EQ(bit_at(got, bpr, x, y), on) << mode << " at " << x << "," << y;
        }
    }
    D_VerifierCommandRet(1, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  EXPECT_EQ(shown, 1);
  rec_engine_calls.vfy_submit();
  eng_values_reset();
}

// An image smaller than the word: with the width deciding and the scale
// below 16 sixteenths, the box loses the outer boxes one at each end at a
// time, down to the boxes beside the range, and the scale is taken again:
// 60 columns for boxes 2 to 4 (70 pixels) give 13 sixteenths, where the
// whole word (120) gave 8.
TEST_F(Verify, ANarrowImageLosesTheOuterBoxes) {
  KDL_CLUSTER* w = word({{0, 0, 19, 29, "a", 4000}, {25, 0, 44, 29, "b", 4000}, {50, 0, 69, 29, "c", 900, true},
                         {75, 0, 94, 29, "d", 4000}, {100, 0, 119, 29, "e", 4000}});
  eng_value_set(12, 0);
  eng_value_set(5, 16);
  int shown = 0;
  verifier = [&] {
    ++shown;
    int32_t size = 0;
    ASSERT_EQ(D_VImageGenerate(30, 60, 1, 0, 0, &size), 0);
    const int rows = 30, width = 60, bpr = 8;
    ASSERT_EQ(size, rows * bpr);
    Buf b;
    ASSERT_EQ(D_GetVImage(&b.iop), 0);
    const uint8_t* got = b.buf->read;
    write_pbm("narrowed", got, rows, width, bpr);
    const auto at = [](int v, int origin) { return (v - origin) * 13 / 16; };
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        bool on = false;
        for (int k = 1; k <= 3; ++k) {
          const int l = at(25 * k, 25), r = at(25 * k + 20, 25) - 1, t = 0, bt = at(30, 0) - 1;
          if (x < l || x > r || y < t || y > bt) continue;
          if (!(y - t < 2 || bt - y < 2 || x - l < 2 || r - x < 2)) continue;
          const bool half = (y % 4 < 2) ? x % 4 == 0 : x % 4 == 2;
          on = on || k == 2 || half;
        }
        ASSERT_EQ(bit_at(got, bpr, x, y), on) << "at " << x << "," << y;
      }
    D_VerifierCommandRet(1, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  EXPECT_EQ(shown, 1);
  rec_engine_calls.vfy_submit();
  eng_values_reset();
}

// A box with pieces is drawn as its pieces' pixel runs clipped to the box;
// a box without pieces as its outline.
TEST_F(Verify, BoxesWithPiecesShowTheirPixels) {
  KDL_CLUSTER* w = word({{100, 200, 109, 219, "l", 3000}, {112, 200, 121, 219, "o", 3000}});
  if (!span_pool.array) {
    ASSERT_NE(span_pool_reset(), nullptr);
  }
  struct Run {
    int row, first, last;
  };
  // A stroke leaning right, a run reaching past the box's right side and
  // one on a row below the box.
  std::vector<Run> runs;
  for (int r = 200; r <= 219; ++r) runs.push_back({r, 101 + (r - 200) / 4, 103 + (r - 200) / 4});
  runs.push_back({210, 104, 115});
  runs.push_back({225, 100, 109});
  KDL_FRAGMENT frag{};
  for (const Run& r : runs) {
    KDL_SPAN* sp = span_take();
    ASSERT_NE(sp, nullptr);
    sp->row = uint16_t(r.row), sp->first = uint16_t(r.first), sp->last = uint16_t(r.last);
    span_chain_append(&frag.first_span, &frag.last_span, span_number(sp));
  }
  KDL_COMB* c = rec_comb_alloc();
  ASSERT_NE(c, nullptr);
  c->item = &frag;
  w->boxes->combs = c;
  present_word(w, [&] {
    eng_value_set(5, 32);
    int32_t size = 0;
    ASSERT_EQ(D_VImageGenerate(0, 0, 0, 1, 0, &size), 0);
    const int rows = 20, width = 22, bpr = 4;
    ASSERT_EQ(size, rows * bpr);
    Buf b;
    ASSERT_EQ(D_GetVImage(&b.iop), 0);
    const uint8_t* got = b.buf->read;
    write_pbm("pieces", got, rows, width, bpr);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        bool on = false;
        for (const Run& r : runs)
          on = on || (r.row - 200 == y && x >= r.first - 100 && x <= std::min(r.last, 109) - 100);
        if (x >= 12 && x <= 21) on = on || y < 2 || y > 17 || x < 14 || x > 19;
        ASSERT_EQ(bit_at(got, bpr, x, y), on) << "at " << x << "," << y;
      }
  });
  w->boxes->combs = nullptr;
  rec_comb_free(c);
  span_free_chain(frag.first_span, frag.last_span);
  eng_values_reset();
}

TEST_F(Verify, ResultRecordsReadInPiecesAndRewound) {
  KDL_CLUSTER* before2 = word({{0, 0, 9, 9, "x", 3000}});
  (void)before2;
  word({{20, 0, 29, 9, "y", 3000}, {30, 0, 39, 9, nullptr, 0}});
  KDL_CLUSTER* w = word({{50, 0, 59, 9, "ab", 3000, true}, {60, 0, 69, 9, "c", 2000}});
  word({{80, 0, 89, 9, "z", 3000}});
  present_word(w, [&] {
    Buf b;
    ASSERT_EQ(D_ReadVResults(&b.iop), 0);
    const std::vector<uint32_t> r = b.words();
    // Two words before it, then the word: a box without a guess gives no
    // entry; every character of a box carries its box; the next word is
    // the fourth and stays out.
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0], 512u);
    std::vector<uint32_t> entries(r.begin() + 2, r.end());
    EXPECT_EQ(entries, (std::vector<uint32_t>{'x', 0x20, 'y', 0x20, 'a' | 0x78000000u, 'b' | 0x78000000u,
                                              'c' | 0x48000000u, 0x20}));
    EXPECT_EQ(r[1], entries.size());
    // A second read gives nothing; command 9 rewinds.
    Buf again;
    ASSERT_EQ(D_ReadVResults(&again.iop), 0);
    EXPECT_EQ(again.size(), 0u);
    EXPECT_EQ(D_VerifierCommandRet(9, 0), 0);
    EXPECT_EQ(D_VerifierCommandRet(10, 0), -100);
    EXPECT_TRUE(eng_status_get(1) & STATE_VERIFY_WAIT);
    // In pieces of four bytes through a fixed record.
    std::string whole;
    for (int k = 0; k < 64; ++k) {
      uint8_t piece[4];
      KDL_BYTEBUF fixed{};
      BytebufInit(&fixed, piece, 4, 0);
      KDL_IOP io{};
      SetIop(&io, &fixed, IOP_KIND_BYTEBUF);
      ASSERT_EQ(D_ReadVResults(&io), 0);
      const size_t n = size_t(fixed.write - fixed.read);
      if (n == 0) break;
      whole.append(reinterpret_cast<const char*>(fixed.read), n);
    }
    EXPECT_EQ(whole.size(), r.size() * 4);
    EXPECT_EQ(memcmp(whole.data(), r.data(), whole.size()), 0);
  });
}

TEST_F(Verify, VerifierWordsAreBounded) {
  KDL_CLUSTER* w = word({{0, 0, 9, 9, "a", 3000}});
  eng_value_set(12, 0);
  verifier = [] {
    Typed t(std::string(6, 'x'));  // 24 bytes with whole-word verification off
    EXPECT_EQ(D_WriteVResults(&t.iop), -500);
    D_VerifierCommandRet(1, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  eng_value_set(12, 1);
  verifier = [] {
    Typed t(std::string(700, 'x'));  // more than the area takes
    EXPECT_EQ(D_WriteVResults(&t.iop), -500);
    D_VerifierCommandRet(8, 0);
  };
  slot = nullptr;
  KDL_CLUSTER* w2 = word({{20, 0, 29, 9, "b", 3000}});
  slot = w2;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  eng_values_reset();
}

// Words verified whole: the answer aligned with the boxes and applied when
// the next word is held (or the word is submitted).
TEST_F(Verify, WholeWordAnswers) {
  const struct {
    const char* name;
    std::string typed;
    int command;
    std::string texts;
    bool verified;
  } cases[] = {
      {"accepted unchanged", "", 1, "c|e|t|", true},
      {"another guess typed", "cat", 1, "c|a|t|", true},
      {"a letter no guess had", "cot", 1, "c|o|t|", true},
      // At most five characters a box: 17 on 3 boxes cannot be aligned.
      {"too many characters", "abcdefghijklmnopq", 1, "c|e|t|", false},
  };
  for (const auto& c : cases) {
    KDL_CLUSTER* w = word({{0, 0, 9, 19, "c", 4000}, {12, 5, 21, 19, "e", 900, true}, {24, 0, 33, 19, "t", 4000}});
    // "e" was read, "a" is another guess of the middle box.
    rec_guess_add(w->boxes->next, reinterpret_cast<const uint8_t*>("a"), nullptr, 800, GSRC_CLASSIFIER);
    present_word(w, [] {}, c.command, c.typed);
    ASSERT_EQ(rec_engine_calls.vfy_current(), w) << c.name;
    EXPECT_EQ(rec_engine_calls.vfy_submit(), w);
    EXPECT_EQ(best_texts(w), c.texts) << c.name;
    EXPECT_EQ((w->flags & 0x80) != 0, c.verified) << c.name;
    if (c.verified) {
      for (const KDL_BOX* b = w->boxes; b; b = b->next) {
        EXPECT_EQ(b->guesses->score, 5000) << c.name;
        EXPECT_TRUE(b->guesses->sources & GSRC_VERIFY) << c.name;
        EXPECT_FALSE(b->flags & 0x1000) << c.name;
      }
    }
  }
  eng_values_reset();
}

// Group by group: the first range is the first doubtful box (the first
// box when none is), command 0 moves to the next doubtful group.
TEST_F(Verify, GroupWalk) {
  KDL_CLUSTER* w = word({{0, 0, 9, 19, "c", 4000}, {12, 0, 21, 19, "a", 4000, true},
                         {24, 0, 33, 19, "t", 4000}, {36, 0, 45, 19, "s", 4000, true}});
  eng_value_set(12, 0);
  std::vector<int> firsts;
  int round = 0;
  verifier = [&] {
    Buf b;
    D_ReadVResults(&b.iop);
    for (uint32_t e : b.words())
      if (e & 0x20000000u) firsts.push_back(int(e & 0xFF));
    D_VerifierCommandRet(round++ < 2 ? 0 : 1, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  EXPECT_EQ(firsts, (std::vector<int>{'a', 's'}));
  rec_engine_calls.vfy_submit();
  EXPECT_TRUE(w->flags & 0x80);
  KDL_CLUSTER* sure = word({{60, 0, 69, 19, "o", 4000}, {72, 0, 81, 19, "k", 4000}});
  firsts.clear();
  verifier = [&] {
    Buf b;
    D_ReadVResults(&b.iop);
    for (uint32_t e : b.words())
      if (e & 0x20000000u) firsts.push_back(int(e & 0xFF));
    D_VerifierCommandRet(1, 0);
  };
  slot = sure;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  EXPECT_EQ(firsts, (std::vector<int>{'o'}));
  rec_engine_calls.vfy_submit();
  eng_values_reset();
}

// The alignment against a slow search over every split of the answer
// among the boxes, with the step costs written out again here on a copy of
// the boxes and their guesses: the split applied costs what the cheapest
// split costs, and a word no split fits is left as it was.
struct SBox {
  int16_t left, right, top, bottom;
  std::vector<std::pair<std::string, int>> guesses;  // best first
};

int64_t c_score(int s) { return s > 50 ? s / 250 + 1 : 0; }

int64_t gap2(const SBox& a, const SBox& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

// Whole-word step cost; -1 impossible.
int64_t slow_cost(const std::vector<SBox>& box, int i, int di, const std::string& t) {
  if (di == 1) {
    const SBox& b = box[size_t(i)];
    int64_t cost = -1, top = 0;
    for (const auto& [text, score] : b.guesses) {
      top = std::max<int64_t>(top, score);
      if (cost < 0 && t == text) cost = std::max<int64_t>(0, 4 - c_score(score));
    }
    if (cost < 0) cost = 4 + c_score(int(top));
    if (t.empty()) {
      int64_t near = -1;
      for (size_t k = 0; k < box.size(); ++k)
        if (int(k) != i && (near < 0 || gap2(b, box[k]) < near)) near = gap2(b, box[k]);
      cost = cost - std::max<int64_t>(near, 0) + 2;
    }
    return cost;
  }
  int64_t cost = 0;
  for (int k = i; k < i + di; ++k) {
    cost += 4;
    int64_t near = -1;
    for (int m = i; m < i + di; ++m)
      if (m != k && (near < 0 || gap2(box[size_t(k)], box[size_t(m)]) < near)) near = gap2(box[size_t(k)], box[size_t(m)]);
    cost += std::max<int64_t>(near, 0);
    const auto& g = box[size_t(k)].guesses;
    if (!g.empty() && uint8_t(g[0].first[0]) != GUESS_REJECT) cost += c_score(g[0].second);
  }
  return cost;
}

int64_t slow_best(const std::vector<SBox>& box, const std::string& a, int i, int j) {
  const int B = int(box.size()), C = int(a.size());
  if (i == B && j == C) return 0;
  int64_t best = -1;
  for (int di = 1; di <= 3 && i + di <= B; ++di)
    for (int dj = di == 1 ? 0 : 1; dj <= 5 && j + dj <= C; ++dj) {
      const int64_t c = slow_cost(box, i, di, a.substr(size_t(j), size_t(dj)));
      if (c < 0) continue;
      const int64_t rest = slow_best(box, a, i + di, j + dj);
      if (rest >= 0 && (best < 0 || c + rest < best)) best = c + rest;
    }
  return best;
}

TEST_F(Verify, AlignmentAgainstAnExhaustiveSearch) {
  eng_value_set(12, 1);
  std::srand(7);
  const char* letters = "acelnort";
  for (int round = 0; round < 60; ++round) {
    const int B = 1 + std::rand() % 5, C = std::rand() % 9;
    KDL_CLUSTER* w = clu_alloc();
    KDL_BOX** tail = &w->boxes;
    int x = 0;
    for (int i = 0; i < B; ++i) {
      KDL_BOX* b = rec_box_alloc();
      const int width = 6 + std::rand() % 6;
      b->left = int16_t(x), b->right = int16_t(x + width - 1), b->top = 0, b->bottom = 15;
      x += width + std::rand() % 4;
      const char t[2] = {letters[std::rand() % 8], 0};
      rec_guess_add(b, reinterpret_cast<const uint8_t*>(t), nullptr, 100 + std::rand() % 4900, GSRC_CLASSIFIER);
      *tail = b;
      tail = &b->next;
    }
    std::string answer;
    for (int k = 0; k < C; ++k) answer += letters[std::rand() % 8];
    std::vector<SBox> before;
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      SBox c{b->left, b->right, b->top, b->bottom, {}};
      for (const KDL_GUESS* g = b->guesses; g; g = g->next)
        c.guesses.emplace_back(reinterpret_cast<const char*>(g->text), g->score);
      before.push_back(c);
    }
    const int64_t best = slow_best(before, answer, 0, 0);
    std::vector<VFY_CHAR> block;
    for (size_t k = 0; k < answer.size(); ++k)
      block.push_back(VFY_CHAR{uint16_t(k == 0 ? 1 << 1 : 0), uint8_t(answer[k]), 100});
    block.push_back(VFY_CHAR{0, 0, 0});
    const int rc = eng_vfy_apply(w, block.data(), 1);
    SCOPED_TRACE(testing::Message() << "round " << round << " boxes " << B << " answer " << answer);
    if (best < 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(w->flags & 0x80);
      clu_destroy(w);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // Read the applied split back: each box left covers a run of the
    // original boxes and holds its characters as its settled guess.
    int64_t cost = 0;
    size_t i = 0, j = 0;
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      int di = 0;
      while (i + size_t(di) < before.size() && before[i + size_t(di)].right <= b->right) ++di;
      std::string t = reinterpret_cast<const char*>(b->guesses->text);
      if (t == std::string(1, char(GUESS_REJECT))) t.clear();
      cost += slow_cost(before, int(i), di, answer.substr(j, t.size()));
      EXPECT_EQ(answer.compare(j, t.size(), t), 0);
      i += size_t(di);
      j += t.size();
    }
    EXPECT_EQ(i, before.size());
    EXPECT_EQ(j, answer.size());
    EXPECT_EQ(cost, best);
    clu_destroy(w);
  }
  eng_values_reset();
}

// Command 8 ends the verification without an answer: the word's
// combination links go; the word is still marked verified.
TEST_F(Verify, Command8FreesCombinationLinks) {
  KDL_CLUSTER* w = word({{0, 0, 9, 19, "o", 4000}, {12, 0, 21, 19, "k", 4000, true}});
  for (KDL_BOX* b = w->boxes; b; b = b->next)
    for (int k = 0; k < 2; ++k) {
      KDL_COMB* c = rec_comb_alloc();
      ASSERT_NE(c, nullptr);
      c->next = b->combs;
      b->combs = c;
    }
  present_word(w, [] {}, 8);
  ASSERT_EQ(rec_engine_calls.vfy_submit(), w);
  for (const KDL_BOX* b = w->boxes; b; b = b->next) EXPECT_EQ(b->combs, nullptr);
  EXPECT_EQ(best_texts(w), "o|k|");
  eng_values_reset();
}

// Command 7 adds the answer to the lexicon of the word's region when the
// lexicon does not know it; a known word, or one over 24 characters, adds
// nothing.
TEST_F(Verify, Command7AddsAnUnknownWordToTheLexicon) {
  LcPack p = lc_minimal_pack(3);
  p.lexicon = lex_build_image({{"cat", 1}, {"dog", 1}}).bytes;
  std::vector<uint8_t> bytes = lc_write_pack(p);
  KDL_BYTEBUF in{};
  BytebufInit(&in, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  in.end = 1;
  KDL_IOP iop{};
  SetIop(&iop, &in, IOP_KIND_BYTEBUF);
  const int32_t bit = D_AddLanguage(&iop);
  ASSERT_GT(bit, 0);
  TAGOBJ lang = {4, bit, 0, nullptr};
  ASSERT_GE(D_SetRegion(0, 1, &lang, nullptr), 0);
  ASSERT_EQ(region_get(0, 4), bit);
  auto known = [bit](const std::string& t) { return lex_word_known(uint32_t(bit), reinterpret_cast<const uint8_t*>(t.c_str())); };
  const struct {
    std::string typed;
    int32_t after;  // what the lexicon answers for the typed word afterwards
  } cases[] = {
      {"cot", -0x40000000},  // words added at run time answer their classes negated
      {"dog", 1},  // known: left as it was
      {std::string(25, 'a'), 0},
  };
  for (const auto& c : cases) {
    const int32_t before = known(c.typed);
    KDL_CLUSTER* w = word({{0, 0, 9, 19, "c", 4000}, {12, 5, 21, 19, "a", 900, true}, {24, 0, 33, 19, "t", 4000}});
    w->region = 0;
    present_word(w, [] {}, 7, c.typed);
    rec_engine_calls.vfy_submit();
    EXPECT_EQ(known(c.typed), c.after) << c.typed << " was " << before;
  }
  D_RemoveLanguage(bit);
  eng_values_reset();
}

// 500 typed characters: the area keeps what fits, the rewritten range at
// most 200 records, which the next presentation shows.
TEST_F(Verify, LongAnswersStayInsideTheBlock) {
  KDL_CLUSTER* w = word({{0, 0, 9, 19, "c", 4000}, {12, 5, 21, 19, "a", 900, true}, {24, 0, 33, 19, "t", 4000}});
  eng_value_set(12, 1);
  int round = 0;
  size_t shown = 0;
  verifier = [&] {
    if (round++ == 0) {
      Typed t(std::string(500, 'x'));
      EXPECT_EQ(D_WriteVResults(&t.iop), -500);
      D_VerifierCommandRet(0, 0);  // not an end: the word is shown again
      return;
    }
    Buf b;
    ASSERT_EQ(D_ReadVResults(&b.iop), 0);
    const std::vector<uint32_t> r = b.words();
    for (size_t k = 2; k < r.size(); ++k) shown += (r[k] & 0xFF) == 'x';
    D_VerifierCommandRet(8, 0);
  };
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  verifier = nullptr;
  EXPECT_EQ(round, 2);
  EXPECT_EQ(shown, size_t(VFY_RANGE_CHARS));
  rec_engine_calls.vfy_submit();
  // 200 characters cannot be aligned with three boxes.
  EXPECT_EQ(best_texts(w), "c|a|t|");
  EXPECT_FALSE(w->flags & 0x80);
  eng_values_reset();
}

// A word of more than 100 boxes is not shown and goes on unverified.
TEST_F(Verify, WordsOfOver100BoxesGoOnUnverified) {
  for (int n : {int(VFY_MAX_BOXES), int(VFY_MAX_BOXES) + 1}) {
    KDL_CLUSTER* w = clu_alloc();
    KDL_BOX** tail = &w->boxes;
    for (int i = 0; i < n; ++i) {
      KDL_BOX* b = rec_box_alloc();
      b->left = int16_t(i * 12), b->right = int16_t(i * 12 + 9), b->top = 0, b->bottom = 19;
      rec_guess_add(b, reinterpret_cast<const uint8_t*>("abcde"), nullptr, 900, GSRC_CLASSIFIER);
      *tail = b;
      tail = &b->next;
    }
    w->left = 0, w->right = int16_t(n * 12 - 3), w->top = 0, w->bottom = 19;
    int shown = 0;
    present_word(w, [&] { ++shown; });
    EXPECT_EQ(shown, n <= VFY_MAX_BOXES ? 1 : 0) << n;
    if (rec_engine_calls.vfy_current() == w) rec_engine_calls.vfy_submit();
    EXPECT_EQ((w->flags & 0x80) != 0, n <= VFY_MAX_BOXES) << n;
    clu_destroy(w);
  }
  eng_values_reset();
}

}  // namespace
