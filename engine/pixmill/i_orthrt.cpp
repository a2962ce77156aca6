// i_orthrt.cpp: rotation by whole quarter turns.
//
//   i_orthrt90     quarter turn clockwise into a second image
//   i_orthrt270    quarter turn counter-clockwise into a second image
//   i_orthrt180    half turn, into a second image or in place
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <cstring>

#include "shrskew.h"

namespace {

// These depths divide both 8 and 32, which keeps the pixels per byte and per word in quarter_turn
// whole.
inline bool depth_ok(int d) { return d == 1 || d == 2 || d == 4 || d == 8; }

inline uint8_t* active(void* base, int bpr, int depth) {
  return static_cast<uint8_t*>(base) + ptrdiff_t(PIXMILL_FRAME) * bpr + 4 * depth;
}

// Turns the source one band of rows at a time; each band supplies one 32-bit word column of the
// destination. Width and height are the source's, frame included.
int quarter_turn(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
                 int depth, bool cw) {
  if (!depth_ok(depth)) return PIXMILL_ERR_DEPTH;
  ORTH_STRIP s{};
  s.src = active(const_cast<void*>(src), src_bpr, depth);
  s.dst = active(dst, dst_bpr, depth);
  s.src_bpr = src_bpr;
  s.dst_bpr = dst_bpr;
  s.w = width - 2 * PIXMILL_FRAME;
  s.h = height - 2 * PIXMILL_FRAME;
  if (s.w <= 0 || s.h <= 0) return PIXMILL_OK;
  s.depth = depth;
  // The source rows whose pixels fill one destination word: 32 rows at depth 1, 4 at depth 8.
  s.band = 32 / depth;
  s.bands = (s.h + s.band - 1) / s.band;
  const int byte_pixels = 8 / depth;
  // The active width rounded up to the pixels of whole source bytes: 101 pixels at depth 1 become
  // 104.
  s.dst_rows = (s.w + byte_pixels - 1) / byte_pixels * byte_pixels;
  void (*strip)(const ORTH_STRIP*);
  // Setup runs once the sizes are in s and before the loop, which steps src_row and dst_col on
  // from the values it finds there.
  if (cw) {
    miorthrt_setup90(&s);
    strip = depth <= 2 ? miorthrt_strip90 : miorth48_strip90;
  } else {
    miorthrt_setup270(&s);
    strip = depth <= 2 ? miorthrt_strip270 : miorth48_strip270;
  }
  for (int b = 0; b < s.bands; ++b) {
    strip(&s);
    // Polled after each band, the last included; on an abort the bands already turned stay in dst.
    if (pixmill_abort()) return PIXMILL_ERR_ABORTED;
    // Bands are taken upwards through the source. Clockwise, the bottom rows become the left
    // columns, so dst_col grows; counter-clockwise they become the right columns, so it shrinks.
    s.src_row -= s.band;
    s.dst_col += cw ? 1 : -1;
  }
  return PIXMILL_OK;
}

}  // namespace

int i_orthrt90(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
               int depth) {
  return quarter_turn(dst, src, width, height, src_bpr, dst_bpr, depth, true);
}

int i_orthrt270(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
                int depth) {
  return quarter_turn(dst, src, width, height, src_bpr, dst_bpr, depth, false);
}

int i_orthrt180(void* dst, const void* src, int width, int height, int src_bpr, int dst_bpr,
                int depth) {
  if (!depth_ok(depth)) return PIXMILL_ERR_DEPTH;
  const int w = width - 2 * PIXMILL_FRAME, h = height - 2 * PIXMILL_FRAME;
  if (w <= 0 || h <= 0) return PIXMILL_OK;
  const int words = (w * depth + 31) / 32;
  // Bits used in the last word, 0 when it is full: 100 pixels at depth 1 give 4, 64 give 0.
  const int shift = (w * depth) % 32;
  uint8_t* d = active(dst, dst_bpr, depth);
  const uint8_t* sr = active(const_cast<void*>(src), src_bpr, depth);
  auto src_row = [&](int i) {
    return reinterpret_cast<const PM_WORD*>(sr + ptrdiff_t(i) * src_bpr);
  };
  auto dst_row = [&](int i) { return reinterpret_cast<PM_WORD*>(d + ptrdiff_t(i) * dst_bpr); };
  // Equal pointers select the in-place path, which addresses rows through dst_bpr alone.
  if (dst != src) {
    for (int i = 0; i < h; ++i) {
      miorthrt_rowrev(dst_row(h - 1 - i), src_row(i), words, shift, depth);
      if (pixmill_abort()) return PIXMILL_ERR_ABORTED;
    }
    return PIXMILL_OK;
  }
  auto* buf = static_cast<PM_WORD*>(pixmill_calloc(size_t(words), sizeof(PM_WORD)));
  if (!buf) return PIXMILL_ERR_NOMEM;
  // Swaps rows in pairs from the outside in, saving the reversed top row in buf before the bottom
  // one overwrites it. With h = 5 the pairs are 0 and 4, then 1 and 3; row 2 meets itself and is
  // reversed through buf.
  for (int top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
    miorthrt_rowrev(buf, dst_row(top), words, shift, depth);
    if (top != bottom) miorthrt_rowrev(dst_row(top), dst_row(bottom), words, shift, depth);
    std::memcpy(dst_row(bottom), buf, size_t(words) * sizeof(PM_WORD));
    // Stopping here leaves the outer rows turned and the inner ones as they were.
    if (pixmill_abort()) {
      pixmill_free(buf);
      return PIXMILL_ERR_ABORTED;
    }
  }
  pixmill_free(buf);
  return PIXMILL_OK;
}
