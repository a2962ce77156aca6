// Frame-layer raster operations against a per-pixel oracle.
#include <gtest/gtest.h>
#include <core/frame.h>

#include <algorithm>
#include <random>
#include <vector>

#include "frame_support.h"

namespace {

// Frame-layer words are in library order: the top bit of a native word is
// the leftmost pixel.
int lib_pixel(const std::vector<uint32_t>& w, int wpr, int x, int y) {
  // Bit 31 of a word is its leftmost pixel, so x = 33 reads word 1 of the row, shifted down by 30.
  // Both x and y count from the buffer's corner, margins included.
  return (w[size_t(y) * wpr + x / 32] >> (31 - x % 32)) & 1;
}

// Copies the whole buffer, margins included, so a snapshot taken before a call survives an
// operation that writes into the same frame.
std::vector<uint32_t> words(const KDL_FRAME* f) {
  const uint32_t* p = reinterpret_cast<const uint32_t*>(f->data);
  return std::vector<uint32_t>(p, p + f->bytes_per_row / 4 * f->rows);
}

// Margins and the bits past the visible width get noise too, so a stray write or a missing clear
// there shows up in the comparison.
void randomize(KDL_FRAME* f, std::mt19937& rng) {
  uint32_t* p = reinterpret_cast<uint32_t*>(f->data);
  for (int i = 0; i < f->bytes_per_row / 4 * f->rows; ++i) p[i] = rng();
}

// Works on single pixels: s and d must be 0 or 1, because ! is logical and would not invert a
// whole word.
int apply(int op, int s, int d) {
  switch (op) {
    case 1: return s;
    case 2: return d | s;
    case 3: return d & s;
    case 4: return !s;
    case 5: return d | !s;
    case 6: return d & !s;
    case 7: return d ^ s;
    default: return d;
  }
}

TEST(FrameBlit, MatchesOracleForEveryOpAndDisplacement) {
  std::mt19937 rng(53);
  for (int trial = 0; trial < 1500; ++trial) {
    FrameHolder s(frame_create(1 + int(rng() % 100), 1 + int(rng() % 4), &kLib));
    // The target takes the source's margins, so both buffers have the same words per row and one
    // wpr serves for both.
    const KDL_MARGINS m = {s->top, s->bottom, s->left, s->right};
    FrameHolder t(frame_create(s->width, s->height, &m));
    randomize(s.get(), rng);
    randomize(t.get(), rng);
    const int rows = s->rows;
    const int op = int(rng() % 9);  // 0 and 8 do nothing
    // Ranges from -31 to 31, always less than one word. The vertical range below includes both
    // -rows and rows, where no source row lands in the target.
    const int dx = int(rng() % 63) - 31;
    const int dy = int(rng() % (2 * rows + 1)) - rows;
    const bool whole = rng() & 1;
    const bool same = trial % 5 == 0;  // source and target one frame
    KDL_FRAME* target = same ? s.get() : t.get();
    // Both snapshots must precede the blit: when source and target are one frame, the call
    // overwrites its own source.
    const auto src_before = words(s.get()), dst_before = words(target);
    const int wpr = s->bytes_per_row / 4, W = 32 * wpr;
    // The oracle checks all W columns in both cases, so a width of W - 1 must still process the
    // last word in full.
    frame_blit(s.get(), target, dx, dy, whole ? W : W - 1, rows, op);
    const auto got = words(target);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < W; ++x) {
        int sx = x - dx, sy = y - dy;
        // Pixels shifted in from outside the source count as 0. With dx = 5, column 3 looks at
        // source column -2, so op 1 clears it and op 4 sets it.
        int sv = sx >= 0 && sx < W && sy >= 0 && sy < rows ? lib_pixel(src_before, wpr, sx, sy) : 0;
        int want = op >= 1 && op <= 7 ? apply(op, sv, lib_pixel(dst_before, wpr, x, y))
                                      : lib_pixel(dst_before, wpr, x, y);
        ASSERT_EQ(lib_pixel(got, wpr, x, y), want)
            << "op " << op << " dx " << dx << " dy " << dy << " same " << same << " at " << x
            << "," << y;
      }
  }
}

TEST(FrameBlit, RefusedDisplacements) {
  std::mt19937 rng(59);
  FrameHolder s(frame_create(50, 3, &kLib)), t(frame_create(50, 3, &kLib));
  randomize(s.get(), rng);
  randomize(t.get(), rng);
  const auto before = words(t.get());
  // Each of these four calls breaks one limit by a single step: 32 columns either way, rows + 1,
  // and op 9. The target must stay untouched.
  frame_blit(s.get(), t.get(), 32, 0, 1, s->rows, 1);
  frame_blit(s.get(), t.get(), -32, 0, 1, s->rows, 1);
  frame_blit(s.get(), t.get(), 0, s->rows + 1, 1, s->rows, 1);
  frame_blit(s.get(), t.get(), 0, 0, 1, s->rows, 9);
  EXPECT_EQ(words(t.get()), before);
  // dy = rows under copy: every row vacated, so the target is cleared.
  frame_blit(s.get(), t.get(), 0, s->rows, 8 * s->bytes_per_row, s->rows, 1);
  EXPECT_EQ(frame_is_empty(t.get()), 1);
}

// Without displacement the bit order does not matter; the border clear after
// ops 4 and 7 works on frames in memory order, as frames are held.
TEST(FrameRasterop, WholeBuffersAndBorder) {
  std::mt19937 rng(61);
  FrameHolder s(frame_create(70, 5, &kLib)), t(frame_create(70, 5, &kLib));
  FrameHolder sb(frame_create(70, 5, &kLib)), tb(frame_create(70, 5, &kLib));
  const size_t bytes = size_t(s->bytes_per_row) * s->rows;
  for (int op = 0; op <= 8; ++op) {
    randomize(s.get(), rng);
    randomize(t.get(), rng);
    // The old contents are kept as frames, not word lists, because the oracle reads them with
    // frame_get_pixel.
    std::copy(s->data, s->data + bytes, sb->data);
    std::copy(t->data, t->data + bytes, tb->data);
    frame_rasterop(s.get(), t.get(), op);
    for (int y = 0; y < t->rows; ++y)
      for (int x = 0; x < 8 * t->bytes_per_row; ++x) {
        // The visible area in buffer coordinates: 5 rows from row 32 and 70 columns from column
        // 32, so it ends before 37 and 102.
        bool visible = y >= 32 && y < 37 && x >= 32 && x < 102;
        int d = frame_get_pixel(tb.get(), x, y);
        // Op 5 leaves the target as it was here, unlike in frame_blit, where it gives d | !s.
        int want = (op == 5 || op < 1 || op > 7) ? d : apply(op, frame_get_pixel(sb.get(), x, y), d);
        if ((op == 4 || op == 7) && !visible) want = 0;
        ASSERT_EQ(frame_get_pixel(t.get(), x, y), want) << "op " << op << " at " << x << "," << y;
      }
  }
  // XOR of a frame onto itself clears it, border included.
  randomize(s.get(), rng);
  frame_rasterop(s.get(), s.get(), 7);
  EXPECT_EQ(frame_is_empty(s.get()), 1);
}

TEST(FrameAligned, CopyAndAndNotOverVisibleWords) {
  std::mt19937 rng(67);
  // The margins differ from the source's, so each frame must be addressed with its own offsets.
  // The left margin of 64 keeps the visible area starting on a word boundary.
  const KDL_MARGINS other = {3, 40, 64, 32};
  FrameHolder s(frame_create(45, 6, &kLib)), t(frame_create(45, 6, &other));
  for (int pass = 0; pass < 2; ++pass) {
    randomize(s.get(), rng);
    randomize(t.get(), rng);
    const auto tb = words(t.get());
    if (pass == 0) frame_copy_aligned(s.get(), t.get());
    else frame_andnot_aligned(s.get(), t.get());
    const auto got = words(t.get());
    const int twpr = t->bytes_per_row / 4;
    for (int y = 0; y < t->rows; ++y)
      for (int x = 0; x < 32 * twpr; ++x) {
        int vx = x - t->left, vy = y - t->top;
        int d = lib_pixel(tb, twpr, x, y);
        // A width of 45 needs two words, so columns 45 to 63 change as well, although they lie
        // right of the visible area. Everything else must keep its old value.
        bool in = vy >= 0 && vy < 6 && vx >= 0 && vx < 64;  // two whole words
        int sv = in ? lib_pixel(words(s.get()), s->bytes_per_row / 4, s->left + vx, s->top + vy) : 0;
        int want = !in ? d : pass == 0 ? sv : d & !sv;
        ASSERT_EQ(lib_pixel(got, twpr, x, y), want) << pass << " at " << x << "," << y;
      }
  }
}

TEST(FrameWordOp, EveryOperation) {
  const uint32_t s[] = {0xF0F0F0F0u, 0x0000FFFFu};
  struct Case { int op; uint32_t r0, r1; };
  // The two words hold different patterns, so mixing up their positions would show. For word 0, op
  // 6 gives 0x0F000F00 and op 7 gives 0x0FF00FF0.
  const uint32_t d0 = 0xFF00FF00u, d1 = 0x12345678u;
  const Case cases[] = {
      {1, s[0], s[1]},
      {2, d0 | s[0], d1 | s[1]},
      {3, d0 & s[0], d1 & s[1]},
      {4, ~s[0], ~s[1]},
      {5, d0 | ~s[0], d1 | ~s[1]},
      {6, d0 & ~s[0], d1 & ~s[1]},
      {7, d0 ^ s[0], d1 ^ s[1]},
      {0, d0, d1},
      {8, d0, d1},
  };
  for (const Case& c : cases) {
    // The target is rebuilt for each case because the call changes it in place. Ops 0 and 8 must
    // leave it as it is.
    uint32_t d[] = {d0, d1};
    frame_word_op(s, d, 2, c.op);
    EXPECT_EQ(d[0], c.r0) << c.op;
    EXPECT_EQ(d[1], c.r1) << c.op;
  }
}

}  // namespace
