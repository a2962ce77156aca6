// i_nirfx2.cpp: rotation in place by a small angle, as a vertical and a
// horizontal shear in one pass over the rows.
//
//   stretch_masks   segments of the vertical shear cut into word masks
//   i_nirfx2        the rotation: ring of output rows, row workers, copy-out
//
// Output row i (in processing order) reads, for each segment j of the row,
// the source row i + y0 - j at a horizontal offset that grows by one pixel
// every 65536 / s_h rows. The rows are built in a ring and copied back once
// no later output row reads them, so no second image is needed.
#include <pixmill/frames.h>
#include <pixmill/fxpmath.h>
#include <pixmill/shros.h>
#include <pixmill/shrskew.h>

#include <cstring>

#include "shrskew.h"

int stretch_masks(int s, PM_WORD** table, int width, int wpr, int depth) {
  *table = nullptr;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (s <= 0 || width <= 0) return PIXMILL_ERR_BADARG;
  const int n = width * depth / 32 + 1;
  // Segment length in pixels with 12 fraction bits; whole pixels at every
  // depth, the fraction spread by an accumulator.
  const int64_t len = (int64_t(1) << 28) / s;
  const int64_t whole = (len >> 12) * depth, frac = len & 4095;
  // One pass counts the entries (the n words reach past the active width,
  // so the width alone does not bound them), the second writes them.
  auto emit = [&](PM_WORD* t) {
    int64_t acc = 0;
    auto next_len = [&]() {
      int64_t l = whole;
      const bool behind = acc < 0;
      acc -= frac;
      if (behind) {
        l += depth;
        acc += 4096;
      }
      return l;
    };
    int64_t seg_end = next_len();
    int64_t e = 0;
    auto put = [&](PM_WORD v) {
      if (t) t[e] = v;
      e++;
    };
    for (int k = 0; k < n; ++k) {
      const int64_t word_start = 32 * int64_t(k), word_end = word_start + 32;
      int64_t start = word_start;
      for (;;) {
        const int64_t end = seg_end < word_end ? seg_end : word_end;
        const int a = int(start - word_start), b = int(end - word_start);
        put((~PM_WORD(0) >> a) & (b == 32 ? ~PM_WORD(0) : ~(~PM_WORD(0) >> b)));
        if (seg_end > word_end) {
          put(PM_WORD(wpr));
          break;
        }
        seg_end += next_len();
        if (end == word_end) {
          put(0);
          break;
        }
        start = end;
      }
    }
    return e;
  };
  auto* t = static_cast<PM_WORD*>(pixmill_calloc(size_t(emit(nullptr)), sizeof(PM_WORD)));
  if (!t) return PIXMILL_ERR_NOMEM;
  emit(t);
  *table = t;
  return PIXMILL_OK;
}

namespace {

struct Ring {
  uint8_t* rows = nullptr;
  int slots = 0;
  int row_bytes = 0;
  PM_WORD* slot(int i) const {
    return reinterpret_cast<PM_WORD*>(rows + ptrdiff_t(i % slots) * row_bytes);
  }
};

inline int64_t round16(int64_t v) { return (v + 32768) >> 16; }

}  // namespace

int i_nirfx2(void* base, int width, int height, int bpr, int angle, int depth, uint8_t smooth,
             uint16_t xres, uint16_t yres) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_DEPTH;
  if (angle < -NIRFX2_MAX_ANGLE || angle > NIRFX2_MAX_ANGLE) return PIXMILL_ERR_ANGLE;
  if (xres != yres && (xres == 0 || yres == 0)) return PIXMILL_ERR_BADARG;
  const int w = width - 2 * PIXMILL_FRAME, h = height - 2 * PIXMILL_FRAME;
  if (angle == 0 || w <= 0 || h <= 0) return PIXMILL_OK;
  uint8_t* origin =
      static_cast<uint8_t*>(base) + ptrdiff_t(PIXMILL_FRAME) * bpr + 4 * depth;
  const int bits = w * depth;
  const int words = (bits + 31) / 32;

  int32_t sn = 0;
  fxp_sin(angle, &sn);
  const int64_t as = sn < 0 ? -int64_t(sn) : sn;
  const int64_t s = 2 * as;  // vertical shear rate, Q16
  if (s <= 2) return PIXMILL_OK;
  // Horizontal rate: the page turns as seen on paper when the pixels are
  // not square.
  const int64_t s_h =
      xres == yres ? s : s * int64_t(xres) * xres / (int64_t(yres) * yres);

  // The ring delays every output row until no later row reads its source
  // row: the full vertical shear, slack for rounding, the row above that
  // smoothing reads, and the rows made at once but the first: their slots'
  // old rows go back before the first of them is made.
  Ring ring;
  ring.row_bytes = 4 * words;
  ring.slots = int((as * w + 16384) / 32768) + h / 32 + 3 + (NIRFX2_ROWS_AT_ONCE - 1);
  ring.rows = static_cast<uint8_t*>(pixmill_alloc(size_t(ring.slots) * ring.row_bytes));
  if (!ring.rows) return PIXMILL_ERR_NOMEM;

  PM_WORD* table = nullptr;
  int rc = stretch_masks(int(s), &table, w, bpr / 4, depth);
  if (rc != PIXMILL_OK) {
    pixmill_free(ring.rows);
    return rc;
  }
  if (pixmill_abort()) {
    pixmill_free(table);
    pixmill_free(ring.rows);
    return PIXMILL_ERR_ABORTED;
  }

  // A negative angle processes the rows from the last one up, which mirrors
  // the scheme.
  NIRFX2_ROW r{};
  r.origin = angle > 0 ? origin : origin + ptrdiff_t(h - 1) * bpr;
  r.stride = angle > 0 ? bpr : -ptrdiff_t(bpr);
  r.rows = h;
  r.bits = bits;
  r.words = words;
  r.depth = depth;
  r.fill = depth == 1 ? 0 : ~PM_WORD(0);
  r.table = table;
  void* plan = nirfx2_plan(&r);
  if (!plan) {
    pixmill_free(table);
    pixmill_free(ring.rows);
    return PIXMILL_ERR_NOMEM;
  }

  // Start offsets: the image turns about its centre.
  const int y0 = int(round16(int64_t(w) * s / 2));
  int64_t xoff = -depth * round16(int64_t(h) * s_h / 2);
  int64_t frac = 0;
  // An offset beyond the row on either side reads nothing but fill.
  const int64_t far = int64_t(bits) + 64;

  auto write_back = [&](int i) {
    std::memcpy(const_cast<uint8_t*>(r.origin) + ptrdiff_t(i) * r.stride, ring.slot(i),
                size_t(ring.row_bytes));
  };
  for (int i = 0; i < h;) {
    const int64_t x = xoff < -far ? -far : xoff > far ? far : xoff;
    // Rows i .. i + n - 1 keep this offset (smoothing reads the row before:
    // one row at a time).
    int n = 0;
    bool moved = false;
    do {
      ++n;
      frac += s_h;
      if (frac >= 65536) {
        xoff += depth * (frac >> 16);
        frac &= 0xFFFF;
        moved = true;
      }
    } while (!moved && !smooth && n < NIRFX2_ROWS_AT_ONCE && i + n < h);
    PM_WORD* out[NIRFX2_ROWS_AT_ONCE];
    for (int t = 0; t < n; ++t) {
      if (i + t >= ring.slots) write_back(i + t - ring.slots);
      out[t] = ring.slot(i + t);
    }
    if (!smooth || i == 0)
      minirt1_rows(&r, i + y0, x, out, n);
    else if (depth == 1)
      minirt2(&r, i + y0, x, out[0], ring.slot(i - 1));
    else
      minirt2_deep(&r, i + y0, x, out[0], ring.slot(i - 1));
    i += n;
  }
  for (int i = h > ring.slots ? h - ring.slots : 0; i < h; ++i) write_back(i);

  i_frame_maskpad(origin, w, h, bpr, depth);
  pixmill_free(plan);
  pixmill_free(table);
  pixmill_free(ring.rows);
  return PIXMILL_OK;
}
