// Framing, byte order and pixel counts against per-pixel oracles.
#include <gtest/gtest.h>
#include <pixmill/pixmill.h>
#include <pixmill/simd.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Pixel x of a library row (32-bit words, top bit leftmost) at depth d.
uint32_t lib_pixel(const uint32_t* row, int x, int d) {
  // The depths used here, 1, 2, 4 and 8, divide 32, so a pixel never straddles two words and one
  // read is enough. Pixel 9 at depth 4 starts at bit 36: word 1, shifted right by 32 - 4 - 4 = 24,
  // which leaves its second nibble from the top.
  int bit = x * d;
  return (row[bit / 32] >> (32 - bit % 32 - d)) & ((1u << d) - 1);
}

// Pixel x of a byte-stream row at depth d.
uint32_t byte_pixel(const uint8_t* row, int x, int d) {
  // The same arithmetic over bytes, which needs no byte swap whatever the host's order. Pixel 3 at
  // depth 2 starts at bit 6, so the shift is 8 - 6 - 2 = 0 and the mask 3 keeps the two lowest
  // bits.
  int bit = x * d;
  return (row[bit / 8] >> (8 - bit % 8 - d)) & ((1u << d) - 1);
}

// A destination buffer for a framed image. The frame is 32 pixels wide on each side, which is
// exactly depth words, so the active area starts on a word boundary. Width 33 at depth 2 takes 66
// bits, hence 3 words, plus 4 frame words: bpr is 28. The extra bytes must be a multiple of 4,
// because rows are addressed in whole words.
struct Framed {
  int width, height, depth, bpr;  // without frame
  std::vector<uint32_t> words;
  Framed(int w, int h, int d, int extra_bytes)
      : width(w), height(h), depth(d),
        bpr(4 * (((w * d + 31) / 32) + 2 * d) + extra_bytes),
        words(size_t(bpr / 4) * size_t(h + 64), 0xA5A5A5A5u) {}
  const uint32_t* row(int r) const { return words.data() + size_t(r) * (bpr / 4); }
};

// Checks a framed image: every active pixel equals the source's, every bit of
// the frame and the pad right of the last pixel is clear, and bytes past the
// framed row (when bpr is wider) keep the 0xA5 fill.
void expect_framed(const Framed& f, const std::vector<uint8_t>& src, size_t src_off,
                   int src_bpr) {
  const int framed_bits = f.width * f.depth + 64 * f.depth;
  // Rounded up to whole words so that the pad is checked as well: 100 pixels at depth 1 give 164
  // framed bits but 6 words, and the 28 bits between must be clear. The unrounded figure serves
  // the failure message alone.
  const int framed_words = (f.width * f.depth + 31) / 32 + 2 * f.depth;
  for (int r = 0; r < f.height + 64; ++r) {
    const uint32_t* row = f.row(r);
    for (int b = 0; b < framed_words * 32; ++b) {
      uint32_t bit = (row[b / 32] >> (31 - b % 32)) & 1;
      // Negative inside the left frame, so it has to be tested before it is divided into a pixel
      // and a bit.
      int active_bit = b - 32 * f.depth;
      bool active = r >= 32 && r < f.height + 32 && active_bit >= 0 &&
                    active_bit < f.width * f.depth;
      uint32_t want = 0;
      if (active) {
        // k counts from the pixel's top bit, matching the order in which b walks the word. At
        // depth 4, active bit 6 is pixel 1, k = 2, which is bit 1 of the pixel's value.
        int x = active_bit / f.depth, k = active_bit % f.depth;
        uint32_t px = byte_pixel(src.data() + src_off + size_t(r - 32) * src_bpr, x, f.depth);
        want = (px >> (f.depth - 1 - k)) & 1;
      }
      ASSERT_EQ(bit, want) << "row " << r << " bit " << b << " of " << framed_bits;
    }
    for (int w = framed_words; w < f.bpr / 4; ++w) ASSERT_EQ(row[w], 0xA5A5A5A5u);
  }
}

TEST(Frame, AddPlacesRowsAndClearsFrameAndPad) {
  std::mt19937 rng(7);
  for (int depth : {1, 2, 4, 8}) {
    for (int width : {1, 7, 31, 32, 33, 100, 129}) {
      // One offset drives three things: the source's misalignment, the spare bytes in its stride
      // and the spare words in the destination's.
      for (size_t off : {0, 1, 3}) {
        const int height = 5;
        const int src_bpr = (width * depth + 7) / 8 + int(off);
        std::vector<uint8_t> src(off + size_t(src_bpr) * height);
        // Random bytes also set bits to the right of the last pixel, so a copy that let source
        // padding through would fail the clear-pad check.
        for (auto& b : src) b = uint8_t(rng());
        Framed f(width, height, depth, 4 * int(off));
        ASSERT_EQ(i_frame_add(src.data() + off, width, height, depth, src_bpr,
                              f.words.data(), f.bpr),
                  0);
        expect_framed(f, src, off, src_bpr);
      }
    }
  }
}

TEST(Frame, AddOf100PixelsInto24BytesPerRow) {
  // 100 one-bit pixels need 13 bytes, or 104 bits, so four set bits follow the last pixel and must
  // not reach the destination. A framed row is 4 + 2 words, 24 bytes, and 2 + 64 rows make 66.
  std::vector<uint8_t> src(13 * 2, 0xFF);
  std::vector<uint32_t> dst(6 * 66, 0x12345678u);
  ASSERT_EQ(i_frame_add(src.data(), 100, 2, 1, 13, dst.data(), 24), 0);
  for (int r = 0; r < 66; ++r) {
    const uint32_t* row = dst.data() + 6 * r;
    bool active = r == 32 || r == 33;
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(row[1], active ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(row[3], active ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(row[4], active ? 0xF0000000u : 0u);  // pixels 96..99 only
    EXPECT_EQ(row[5], 0u);
  }
}

TEST(Frame, AddInPlaceMatchesCopy) {
  std::mt19937 rng(8);
  for (int depth : {1, 8}) {
    for (int src_bpr : {5, 13, 16}) {
      // Three pixels short of a full row, so the source rows carry padding: 5 bytes give 37 pixels
      // at depth 1 and 2 pixels at depth 8.
      const int width = src_bpr * 8 / depth - 3;
      const int height = 9;
      // The in-place call takes no destination stride, so the test has to derive the one it uses:
      // the source stride rounded up to 4 bytes, plus 8 frame bytes per bit of depth. A stride of
      // 13 at depth 1 becomes 16 + 8 = 24.
      const int framed_bpr = ((src_bpr + 3) & ~3) + 8 * depth;
      std::vector<uint8_t> src(size_t(src_bpr) * height);
      for (auto& b : src) b = uint8_t(rng());
      std::vector<uint32_t> copy(size_t(framed_bpr / 4) * (height + 64), 0);
      ASSERT_EQ(i_frame_add(src.data(), width, height, depth, src_bpr, copy.data(),
                            framed_bpr),
                0);
      // The fill differs from the copy's zeros, so a frame word left unwritten shows up as a
      // mismatch.
      std::vector<uint32_t> buf(copy.size(), 0x5A5A5A5Au);
      // The unframed rows sit packed at the start of the buffer, where the framed rows will
      // overlap them.
      std::memcpy(buf.data(), src.data(), src.size());
      ASSERT_EQ(i_frame_add_inplace(buf.data(), width, height, depth, src_bpr), 0);
      // The framed words of each row match; bytes past them are not written.
      const int framed_words = (width * depth + 31) / 32 + 2 * depth;
      // The stride can exceed the framed words: 2 pixels at depth 8 with a 5-byte source fill 1 +
      // 16 = 17 words of an 18-word row.
      for (int r = 0; r < height + 64; ++r)
        for (int w = 0; w < framed_words; ++w)
          ASSERT_EQ(buf[size_t(r) * (framed_bpr / 4) + w], copy[size_t(r) * (framed_bpr / 4) + w])
              << "depth " << depth << " bpr " << src_bpr << " row " << r << " word " << w;
    }
  }
}

TEST(Frame, RemoveRoundTripsAdd) {
  std::mt19937 rng(9);
  for (int depth : {1, 2, 4, 8}) {
    for (int width : {1, 30, 64, 77}) {
      const int height = 6;
      const int src_bpr = (width * depth + 7) / 8;
      std::vector<uint8_t> src(size_t(src_bpr) * height);
      for (auto& b : src) b = uint8_t(rng());
      Framed f(width, height, depth, 0);
      ASSERT_EQ(i_frame_add(src.data(), width, height, depth, src_bpr, f.words.data(), f.bpr),
                0);
      // Out to an odd byte offset with a wider stride; bytes around are kept.
      const int out_bpr = src_bpr + 3;
      std::vector<uint8_t> out(1 + size_t(out_bpr) * height, 0xEE);
      // Removal takes the framed size, hence the 64 added to both dimensions.
      ASSERT_EQ(i_frame_remove(f.words.data(), width + 64, height + 64, depth, f.bpr,
                               out.data() + 1, out_bpr),
                0);
      EXPECT_EQ(out[0], 0xEE);
      for (int r = 0; r < height; ++r) {
        // Compared by pixel, not by byte: adding the frame cleared the source's random pad bits,
        // so the last byte may differ. Width 30 at depth 1 leaves two such bits.
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(byte_pixel(out.data() + 1 + size_t(r) * out_bpr, x, depth),
                    byte_pixel(src.data() + size_t(r) * src_bpr, x, depth));
        for (int k = src_bpr; k < out_bpr; ++k)
          ASSERT_EQ(out[1 + size_t(r) * out_bpr + k], 0xEE);
      }
      // In place: the rows land at the buffer's start.
      std::vector<uint32_t> again = f.words;
      ASSERT_EQ(i_frame_remove_inplace(again.data(), width + 64, height + 64, depth, f.bpr,
                                       src_bpr),
                0);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(again.data());
      for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(byte_pixel(bytes + size_t(r) * src_bpr, x, depth),
                    byte_pixel(src.data() + size_t(r) * src_bpr, x, depth));
    }
  }
}

TEST(Frame, RemoveWithoutBytesPerRowOrRowsDoesNothing) {
  // Far smaller than the sizes passed below, so these calls must return before touching rows.
  std::vector<uint32_t> buf(40, 0xFFFFFFFFu);
  std::vector<uint8_t> out(16, 0x11);
  EXPECT_EQ(i_frame_remove(buf.data(), 100, 100, 1, 0, out.data(), 4), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0x11));
  // A framed height of 64 is all frame and leaves zero active rows.
  EXPECT_EQ(i_frame_remove_inplace(buf.data(), 100, 64, 1, 16, 4), 0);
  EXPECT_EQ(buf, std::vector<uint32_t>(40, 0xFFFFFFFFu));
}

TEST(Frame, MaskPad) {
  const int bpr = 12, rows = 4;
  std::vector<uint32_t> img(3 * rows, 0xFFFFFFFFu);
  img[2 * 3 + 2] = 0x80000000u;  // a row whose pad is already clear
  // At a width that ends on a word boundary nothing is masked, not even the spare third word of
  // each row.
  EXPECT_EQ(i_frame_maskpad(img.data(), 64, rows, bpr, 1), 0);
  EXPECT_EQ(img[2], 0xFFFFFFFFu);  // width 64: no pad
  // Pixel 64 is the top bit of word 2, so one bit of that word survives.
  EXPECT_EQ(i_frame_maskpad(img.data(), 65, rows, bpr, 1), 0);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(img[3 * r + 0], 0xFFFFFFFFu);
    EXPECT_EQ(img[3 * r + 2], 0x80000000u);
  }
  EXPECT_EQ(i_frame_maskpad(img.data(), 65, rows, bpr, 3), PIXMILL_ERR_BADARG);
  // Depth 4, 9 pixels: word 1 keeps its top nibble.
  std::vector<uint32_t> d4(2, 0xFFFFFFFFu);
  EXPECT_EQ(i_frame_maskpad(d4.data(), 9, 1, 8, 4), 0);
  EXPECT_EQ(d4[0], 0xFFFFFFFFu);
  EXPECT_EQ(d4[1], 0xF0000000u);
}

TEST(Frame, ClearClearsExactlyTheFourBands) {
  for (int depth : {1, 2, 8}) {
    // Here the size includes the frame. The part kept is columns 32 to 117 and rows 32 to 57; the
    // right band starts at pixel 118, in the middle of a word at depths 1 and 2.
    const int width = 150, height = 90;
    const int bpr = 4 * ((width * depth + 31) / 32);
    std::vector<uint32_t> img(size_t(bpr / 4) * height, 0xFFFFFFFFu);
    ASSERT_EQ(i_frame_clear(img.data(), width, height, bpr, depth), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        bool frame = y < 32 || y >= height - 32 || x < 32 || x >= width - 32;
        ASSERT_EQ(lib_pixel(img.data() + size_t(y) * (bpr / 4), x, depth),
                  frame ? 0u : (1u << depth) - 1)
            << depth << " " << x << "," << y;
      }
  }
}

// On every processor path: rows of a few words and rows of several
// vectors, whole buffers and the first rows alone.
TEST(Bswap, ReversesEveryWordAndTwiceRestoresOnEveryPath) {
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    const int old = pm_path_force(path);
    // Both counts are odd, so vectors of two or more words leave a tail in each row.
    for (int words : {7, 41}) {
      std::mt19937 rng(3);
      std::vector<uint32_t> rows(size_t(words) * 5);
      for (auto& w : rows) w = rng();
      const auto orig = rows;
      ASSERT_EQ(i_bswap(rows.data(), 4 * words, 5), 0);
      for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], __builtin_bswap32(orig[i])) << pm_path_name(path) << " word " << i;
      ASSERT_EQ(i_bswap(rows.data(), 4 * words, 5), 0);
      EXPECT_EQ(rows, orig);
      // Only the rows asked for.
      ASSERT_EQ(i_bswap(rows.data(), 4 * words, 2), 0);
      EXPECT_TRUE(std::equal(rows.begin() + 2 * words, rows.end(), orig.begin() + 2 * words));
    }
    pm_path_force(old);
  }
}

// Every processor path against the per-pixel count; rows long enough for
// several vectors and a tail, and (4000 pixels) for the scalar count's
// sums over several groups of steps; some images all set.
TEST(Cntbit, MatchesPerPixelCountOnEveryPath) {
  for (int path = 0; path < PM_PATH_COUNT; ++path) {
    if (!pm_path_supported(path)) continue;
    const int old = pm_path_force(path);
    // Seeded anew for each path, so all paths are given the same images and rectangles.
    std::mt19937 rng(11);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 3000; ++trial) {
      const int depth = 1 << uni(0, 3);
      // Dividing by depth bounds the row in bits rather than pixels: the longest rows have 4001
      // pixels at depth 1 and 501 at depth 8.
      const int width_px = uni(1, (trial % 3 == 0 ? 4000 : trial % 3 == 1 ? 300 : 1300) / depth + 1);
      const int rows = uni(1, 6);
      const int wpr = (width_px * depth + 31) / 32 + uni(0, 1);
      std::vector<uint32_t> img(size_t(wpr) * rows);
      // Pad bits and the optional spare word are filled too, so counting past the rectangle
      // changes the result. Outside the all-set trials, about a quarter of the words are zero.
      for (auto& w : img) w = trial % 5 == 0 ? 0xFFFFFFFFu : uni(0, 3) ? rng() : 0;
      const int x = uni(0, width_px - 1), y = uni(0, rows - 1);
      // Width and height may come out as 0, which must count nothing.
      const int w = uni(0, width_px - x), h = uni(0, rows - y);
      int32_t expect = 0;
      // The count is of set bits, not of nonzero pixels: a depth 2 pixel of value 3 adds 2.
      for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
          expect += __builtin_popcount(lib_pixel(img.data() + size_t(r) * wpr, c, depth));
      // A count cannot be negative, so -1 exposes a call that returns 0 without storing a result.
      int32_t got = -1;
      ASSERT_EQ(i_cntbit(img.data(), x, y, w, h, depth, 4 * wpr, &got), 0);
      ASSERT_EQ(got, expect) << pm_path_name(path) << " depth " << depth << " x " << x
                             << " w " << w;
    }
    pm_path_force(old);
  }
}

TEST(Cntbit, SingleWordAndEmptyRectangles) {
  // 0x00100000 is bit 20 from the right, which is pixel 31 - 20 = 11 counted from the left.
  std::vector<uint32_t> img = {0x00100000u, 0xFFFFFFFFu};  // pixel 11 set
  int32_t n = -1;
  ASSERT_EQ(i_cntbit(img.data(), 11, 0, 1, 1, 1, 8, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(i_cntbit(img.data(), 10, 0, 1, 1, 1, 8, &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(i_cntbit(img.data(), 0, 0, 0, 1, 1, 8, &n), 0);
  EXPECT_EQ(n, 0);
  for (int b = 0; b < 256; ++b) ASSERT_EQ(pm_bitcount[b], __builtin_popcount(unsigned(b)));
}

TEST(Hooks, AbortQueryDefaultsToZeroAndTakesAHook) {
  EXPECT_EQ(pixmill_abort(), 0);
  pixmill_abort_fn old = pixmill_set_abort_hook([] { return 1; });
  EXPECT_EQ(pixmill_abort(), 1);
  // Setting a hook returns the one it replaces, so this call both restores the old state and shows
  // that the lambda had been installed.
  EXPECT_EQ(pixmill_set_abort_hook(old) != nullptr, true);
  EXPECT_EQ(pixmill_abort(), 0);
}

}  // namespace
