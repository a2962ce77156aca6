// i_frame.cpp: adding, removing and clearing the library's 32-pixel frame.
//
//   i_frame_add, i_frame_add_inplace        byte-stream rows -> framed image
//   i_frame_remove, i_frame_remove_inplace  framed image -> byte-stream rows
//   i_frame_maskpad                         clear the bits right of the last pixel
//   i_frame_clear                           clear the four frame bands
#include <pixmill/frames.h>
#include <pixmill/shrrast.h>

#include <cstring>

#include "rmask.h"

namespace {

// Rounds up to whole bytes, so 10 pixels at depth 1 take (10 + 7) / 8 = 2 bytes.
inline int bytes_of(int pixels, int depth) { return (pixels * depth + 7) / 8; }

// Writes the active rows first and blanks the top and bottom bands last. Both public add functions
// end here; src and dst may be the same buffer, which is why the order of the steps matters.
int frame_add_rows(const uint8_t* src, int width, int height, int depth, int src_bpr,
                   uint8_t* dst, int dst_bpr) {
  const int count = bytes_of(width, depth);
  // The left frame in bytes: 32 pixels of depth bits each are 32 * depth / 8 = 4 * depth.
  const int offset = 4 * depth;
  // Indexed by the position of the row's last used bit in its word: width 100 at depth 1 gives 99
  // & 31 = 3.
  const PM_WORD mask = pm_rmask[(width * depth - 1) & 31];
  for (int i = height - 1; i >= 0; --i)
    miframe_in(dst + ptrdiff_t(i + PIXMILL_FRAME) * dst_bpr, src + ptrdiff_t(i) * src_bpr,
               count, offset, mask);
  // Top and bottom bands over the framed width, width + 64 pixels.
  const size_t framed = 4 * size_t(((width + 2 * PIXMILL_FRAME) * depth + 31) / 32);
  // Must follow the row loop: in place, the top band covers memory that held source rows. With
  // height 0 only these 64 blank rows are written.
  for (int r = 0; r < PIXMILL_FRAME; ++r) {
    std::memset(dst + ptrdiff_t(r) * dst_bpr, 0, framed);
    std::memset(dst + ptrdiff_t(height + PIXMILL_FRAME + r) * dst_bpr, 0, framed);
  }
  return PIXMILL_OK;
}

}  // namespace

int i_frame_add(const void* src, int width, int height, int depth, int src_bpr, void* dst,
                int dst_bpr) {
  if (src_bpr == 0 || width <= 0 || height < 0) return PIXMILL_OK;
  return frame_add_rows(static_cast<const uint8_t*>(src), width, height, depth, src_bpr,
                        static_cast<uint8_t*>(dst), dst_bpr);
}

int i_frame_add_inplace(void* buf, int width, int height, int depth, int src_bpr) {
  if (src_bpr == 0 || width <= 0 || height < 0) return PIXMILL_OK;
  // The source row rounded up to a 4-byte word plus 4 * depth bytes of frame on each side: src_bpr
  // 13 at depth 1 gives 16 + 8 = 24. The buffer needs room for height + 64 rows of this size.
  const int framed_bpr = ((src_bpr + 3) & ~3) + 8 * depth;
  uint8_t* b = static_cast<uint8_t*>(buf);
  // Framed row i + 32 starts past the end of source row i, and the rows
  // below it were moved already, so last-to-first never loses a row.
  return frame_add_rows(b, width, height, depth, src_bpr, b, framed_bpr);
}

int i_frame_remove(const void* base, int width, int height, int depth, int bpr, void* dst,
                   int dst_bpr) {
  if (bpr == 0) return PIXMILL_OK;
  // Width and height include the frame. The clamps keep at least one row and one pixel, so a
  // height of 64 still copies one row, where the in-place variant returns without copying.
  const int rows = height - 64 > 1 ? height - 64 : 1;
  const int count = bytes_of(width - 64 > 1 ? width - 64 : 1, depth);
  const uint8_t* active = static_cast<const uint8_t*>(base) + ptrdiff_t(PIXMILL_FRAME) * bpr +
                          4 * depth;
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < rows; ++i)
    miframe_out(d + ptrdiff_t(i) * dst_bpr, active + ptrdiff_t(i) * bpr, count);
  return PIXMILL_OK;
}

int i_frame_remove_inplace(void* base, int width, int height, int depth, int bpr,
                           int dst_bpr) {
  if (height - 64 < 1 || bpr == 0) return PIXMILL_OK;
  const int count = bytes_of(width - 64 > 1 ? width - 64 : 1, depth);
  uint8_t* b = static_cast<uint8_t*>(base);
  const uint8_t* active = b + ptrdiff_t(PIXMILL_FRAME) * bpr + 4 * depth;
  // First to last, the reverse of adding: while dst_bpr is no larger than bpr, each row lands
  // ahead of the source rows still to be read.
  for (int i = 0; i < height - 64; ++i)
    miframe_out(b + ptrdiff_t(i) * dst_bpr, active + ptrdiff_t(i) * bpr, count);
  return PIXMILL_OK;
}

// Here base points at the first active pixel and width leaves out the frame, unlike in
// i_frame_clear.
int i_frame_maskpad(void* base, int width, int rows, int bpr, int depth) {
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return PIXMILL_ERR_BADARG;
  if (width <= 0 || rows <= 0) return PIXMILL_OK;
  const int word = (width - 1) * depth / 32;
  // Bit position of the last pixel's final bit within its word. Width 6 at depth 8 gives word 5 *
  // 8 / 32 = 1 and bit (5 % 4) * 8 + 7 = 15.
  const int last_bit = ((width - 1) % (32 / depth)) * depth + depth - 1;
  // The last pixel ends its word, so there are no pad bits to clear.
  if (last_bit == 31) return PIXMILL_OK;
  const PM_WORD keep = pm_rmask[last_bit];
  return miframe_maskrow(static_cast<PM_WORD*>(base) + word, bpr, rows, keep, ~keep);
}

// The top and bottom bands take the full width; the side bands cover just the rows between them,
// so the corners are not cleared twice. At height 200 the sides start at row 32 and run for 136
// rows.
int i_frame_clear(void* base, int width, int height, int bpr, int depth) {
  const int op = RASTOP_CLR | RASTOP_NOCLIP;
  const int f = PIXMILL_FRAME;
  i_rastop(base, width, height, 0, 0, 0, 0, width, f, depth, bpr, op, nullptr, 0, 0, 0, 0, 0,
           0, depth, 0);
  i_rastop(base, width, height, 0, 0, 0, f, f, height - 2 * f, depth, bpr, op, nullptr, 0, 0,
           0, 0, 0, 0, depth, 0);
  i_rastop(base, width, height, 0, 0, width - f, f, f, height - 2 * f, depth, bpr, op, nullptr,
           0, 0, 0, 0, 0, 0, depth, 0);
  i_rastop(base, width, height, 0, 0, 0, height - f, width, f, depth, bpr, op, nullptr, 0, 0,
           0, 0, 0, 0, depth, 0);
  return PIXMILL_OK;
}
