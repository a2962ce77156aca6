// i_erode.cpp: hit-or-miss erosion of the image library.
//
//   entry:        i_erode (routine path or raster path)
//   band driver:  imorph_routine_path (shared with i_dilate), band_columns
//                 (wide code, one-column code or the wide interpreter)
//   raster path:  erode_raster, one raster operation per element cell
//   shifted copy: imorph_shifted (shared with i_dilate)
#include <pixmill/frames.h>
#include <pixmill/shrip.h>
#include <pixmill/shros.h>
#include <pixmill/shrrast.h>

#include <cstdlib>

#include "imorph.h"
#include "pcgen.h"

namespace {

// One band of `rows` rows: every column through the routine. Native code
// takes `lanes` columns per call of its wide entry, the last call
// shifted left to end at the last column (columns it repeats get the same
// words again); fewer columns than lanes take the one-column entry.
// The interpreter takes runs of up to PCGEN_WIDE_COLUMNS columns through
// the wide form, or (without one, or short of PCGEN_WIDE_MIN_COLUMNS
// columns) one column at a time.
void band_columns(const PM_ROUTINE* routine, const uint8_t* srow, uint8_t* drow, int columns,
                  int rows, int src_bpr, int dst_bpr, PM_WORD* scratch) {
  const PM_WORD* s = reinterpret_cast<const PM_WORD*>(srow);
  PM_WORD* d = reinterpret_cast<PM_WORD*>(drow);
  const PM_WORD* end = reinterpret_cast<const PM_WORD*>(drow + ptrdiff_t(rows) * dst_bpr);
  int c = 0;
  if (routine->entry) {
    const int lanes = routine->lanes;
    if (routine->wide_entry && columns >= lanes) {
      for (; c < columns; c += lanes) {
        const int at = c + lanes <= columns ? c : columns - lanes;
        routine->wide_entry(s + at, d + at, src_bpr, dst_bpr, end + at, scratch);
      }
      return;
    }
    for (; c < columns; ++c) routine->entry(s + c, d + c, src_bpr, dst_bpr, end + c, scratch);
    return;
  }
  if (!routine->wide.stmts || columns < PCGEN_WIDE_MIN_COLUMNS) {
    for (; c < columns; ++c)
      pcgen_interpret(&routine->program, s + c, d + c, src_bpr, dst_bpr, end + c, scratch);
    return;
  }
  const int runs = (columns + PCGEN_WIDE_COLUMNS - 1) / PCGEN_WIDE_COLUMNS;
  const int per_run = (columns + runs - 1) / runs;
  for (; c < columns; c += per_run) {
    int at = c, n = columns - c < per_run ? columns - c : per_run;
    if (n < PCGEN_WIDE_MIN_COLUMNS) {  // a short last run ends at the last column
      at = columns - PCGEN_WIDE_MIN_COLUMNS;
      n = PCGEN_WIDE_MIN_COLUMNS;
    }
    pcgen_interpret_wide(&routine->wide, s + at, d + at, src_bpr, dst_bpr, end + at, scratch,
                         n);
  }
}

}  // namespace

int imorph_routine_path(void* dst, const void* src, const PM_ROUTINE* routine, int width,
                        int height, int src_bpr, int dst_bpr, int ew, int eh) {
  const int rows = height - 2 * PIXMILL_FRAME;
  const int active_width = width - 2 * PIXMILL_FRAME;
  const int columns = (width - 33) / 32;
  // Scratch slots of `lanes` words, or of one interpreter run,
  // 32-byte aligned.
  int slot_words = routine->entry ? routine->lanes : pcgen_wide_slot_words(
      columns < PCGEN_WIDE_COLUMNS ? (columns > 0 ? columns : 1) : PCGEN_WIDE_COLUMNS);
  if (slot_words < 1) slot_words = 1;
  const size_t words = static_cast<size_t>(eh + 64) * ew * slot_words + 8;
  void* block = pcgen_calloc(words, sizeof(PM_WORD));
  if (!block) return PIXMILL_ERR_NOMEM;
  PM_WORD* scratch = reinterpret_cast<PM_WORD*>((reinterpret_cast<uintptr_t>(block) + 31) &
                                                ~uintptr_t(31));
  if (rows >= 1 && active_width >= 1) {
    const uint8_t* srow = static_cast<const uint8_t*>(src) + PIXMILL_FRAME * src_bpr + 4;
    uint8_t* drow = static_cast<uint8_t*>(dst) + PIXMILL_FRAME * dst_bpr + 4;
    for (int top = 0; top < rows; top += 64) {
      const int band = rows - top < 64 ? rows - top : 64;
      band_columns(routine, srow, drow, columns, band, src_bpr, dst_bpr, scratch);
      i_frame_maskpad(drow, active_width, band, dst_bpr, 1);
      srow += static_cast<ptrdiff_t>(64) * src_bpr;
      drow += static_cast<ptrdiff_t>(64) * dst_bpr;
    }
  }
  pixmill_free(block);
  return PIXMILL_OK;
}

namespace {

// One raster operation on the active areas (origin 32, 32), no clipping.
void rop(void* dst, int dst_bpr, int x, int y, int w, int h, int op, const void* src,
         int src_bpr, int sx, int sy, int aw, int ah) {
  if (w <= 0 || h <= 0) return;
  i_rastop(dst, aw, ah, PIXMILL_FRAME, PIXMILL_FRAME, x, y, w, h, 1, dst_bpr,
           op | RASTOP_NOCLIP, src, aw, ah, sx, sy, PIXMILL_FRAME, PIXMILL_FRAME, 1, src_bpr);
}

int min_int(int a, int b) { return a < b ? a : b; }
int max_int(int a, int b) { return a > b ? a : b; }

}  // namespace

void imorph_shifted(void* dst, int dst_bpr, const void* src, int src_bpr, int aw, int ah,
                    int dx, int dy, int op, int fill) {
  const int adx = std::abs(dx), ady = std::abs(dy);
  rop(dst, dst_bpr, max_int(dx, 0), max_int(dy, 0), aw - adx, ah - ady, op, src, src_bpr,
      max_int(-dx, 0), max_int(-dy, 0), aw, ah);
  // The strips the moved source does not cover see pixels outside the
  // image, which count as clear. A strip never reaches past the area.
  if (fill < 0) return;
  const int sw = min_int(adx, aw), sh = min_int(ady, ah);
  rop(dst, dst_bpr, dx > 0 ? 0 : aw - sw, 0, sw, ah, fill, nullptr, 0, 0, 0, aw, ah);
  rop(dst, dst_bpr, 0, dy > 0 ? 0 : ah - sh, aw, sh, fill, nullptr, 0, 0, 0, aw, ah);
}

namespace {

void erode_raster(void* dst, const void* src, int width, int height, int src_bpr,
                  int dst_bpr, int ew, int eh, int cx, int cy, const uint8_t* cells) {
  const int aw = width - 2 * PIXMILL_FRAME;
  const int ah = height - 2 * PIXMILL_FRAME;
  if (aw < 1 || ah < 1) return;
  bool first = true;
  for (int y = 0; y < eh; ++y) {
    for (int x = 0; x < ew; ++x) {
      const int cell = cells[y * ew + x];
      if (cell != 1 && cell != 2) continue;
      int op;
      if (first) op = cell == 1 ? RASTOP_SRC : RASTOP_NOTS;
      else op = cell == 1 ? RASTOP_AND : RASTOP_DANDNOTS;
      // Uncovered pixels see clear ones: a hit clears them, a first miss sets them.
      int fill = -1;
      if (cell == 1) fill = RASTOP_CLR;
      else if (first) fill = RASTOP_SET;
      imorph_shifted(dst, dst_bpr, src, src_bpr, aw, ah, cx - x, cy - y, op, fill);
      first = false;
    }
  }
}

}  // namespace

int i_erode(void* dst, const void* src, const PM_ROUTINE* routine, int width, int height,
            int src_bpr, int dst_bpr, int /*step*/, int ew, int eh, int cx, int cy,
            const uint8_t* cells) {
  if (routine)
    return imorph_routine_path(dst, src, routine, width, height, src_bpr, dst_bpr, ew, eh);
  erode_raster(dst, src, width, height, src_bpr, dst_bpr, ew, eh, cx, cy, cells);
  return PIXMILL_OK;
}
