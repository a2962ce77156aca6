// topband.cpp: the header band at the top of the page.
//
//   search:   prep_find_top_band
//   gaps:     prep_top_gaps, prep_top_gap_rows
//   strip:    prep_top_smooth, prep_top_extent
//   band:     prep_top_measure, prep_top_accept, prep_top_confirm
//   effects:  prep_top_thicken, prep_top_limit
//
// The search reads the top rows of the level-1 page: white gaps split them
// into candidate bands; the first band tall enough, with ink and with
// enough vertical strokes is measured on the page itself and confirmed by
// its position, gap and margins.
#include <page/topband.h>

#include <api/page.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/values.h>
#include <page/prep.h>
#include <pixmill/frames.h>

#include <cstdlib>

#include "band_int.h"

namespace {

// The page rows carry no margins of their own, so the frame wrapped around them, and the scratch
// frame that mirrors it, must have none.
constexpr KDL_MARGINS no_margins = {0, 0, 0, 0};

// The sums add up histogram counts, so they are numbers of runs, not lengths. short_peak is a run
// length.
struct RUN_CLASSES {
  int32_t short_sum, medium_sum, long_sum, short_peak;
};

// Short runs 1 .. min(dpi / 100, m - 1) (and the first most frequent of
// them, 0 when none), medium up to min(dpi / 40, m - 1), long up to m - 1.
RUN_CLASSES run_classes(const uint32_t* h, int m, int dpi) {
  RUN_CLASSES r = {0, 0, 0, 0};
  // At 300 dpi with m = 75, short runs are 1 to 3, medium 4 to 7 and long 8 to 74. Bin m itself
  // enters none of the sums.
  const int s_end = dpi / 100 < m - 1 ? dpi / 100 : m - 1;
  const int m_end = dpi / 40 < m - 1 ? dpi / 40 : m - 1;
  uint32_t best = 0;
  for (int i = 1; i <= s_end; ++i) {
    r.short_sum += int32_t(h[i]);
    if (h[i] > best) best = h[i], r.short_peak = i;
  }
  // The start comes from the unclamped limit, so when m cuts the range short this loop is empty
  // and no bin is counted twice.
  for (int i = dpi / 100 + 1; i <= m_end; ++i) r.medium_sum += int32_t(h[i]);
  for (int i = dpi / 40 + 1; i <= m - 1; ++i) r.long_sum += int32_t(h[i]);
  return r;
}

// Thickening applies when short runs outnumber medium and long together. The thinner the commonest
// short run, the larger the result: base 5 with peak 2 gives 5 - 1 = 4. A peak of 0 means no short
// run was found.
int thickening(const RUN_CLASSES& r, int base) {
  if (r.short_peak == 0 || r.short_sum <= r.medium_sum + r.long_sum) return 0;
  return base - (r.short_peak - 1);
}

// Truncates towards zero: 450 pixels at 300 dpi give 150. An unset resolution gives 0 instead of a
// division by zero.
int32_t hundredths(int32_t length, int32_t dpi) { return dpi > 0 ? 100 * length / dpi : 0; }

inline int absdiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

// The caller provides the gaps array. Two gaps have at least one row below the threshold between
// them, so (rows + 1) / 2 entries are enough: five rows hold at most three gaps.
int prep_top_gap_rows(const int32_t* longest, int rows, int threshold, PREP_TOP_GAP* gaps) {
  int n = 0;
  int r = 0;
  while (r < rows) {
    if (longest[r] < threshold) {
      ++r;
      continue;
    }
    int first = r;
    while (r < rows && longest[r] >= threshold) ++r;
    int last = r - 1;
    // Narrowed to the whitest rows: down past rows below 95 % of the
    // gap's widest run, and up to the first row at or below that mark.
    int32_t widest = 0;
    for (int i = first; i <= last; ++i)
      if (longest[i] > widest) widest = longest[i];
    // With rows of 900, 960, 1000 and 940 the mark is 950: first moves to the 960 row and last
    // stops on the 940 row, which stays in the gap. The first < last test keeps at least one row.
    const int32_t t = 95 * widest / 100;
    while (first < last && longest[first] < t) ++first;
    for (int i = first; i < last; ++i)
      if (longest[i] <= t) {
        last = i;
        break;
      }
    // Rows trimmed here are not scanned again, because r already stands past the whole gap. In
    // prep_find_top_band they fall to the band above or to the next one.
    gaps[n].first = int16_t(first);
    gaps[n].last = int16_t(last);
    ++n;
  }
  return n;
}

// Returns the number of gaps, 0 with *gaps null, or -2. A returned array belongs to the caller,
// who frees it with mem_tempip_free.
int prep_top_gaps(KDL_FRAME* strip, int rows, PREP_TOP_GAP** gaps) {
  *gaps = nullptr;
  if (!strip || rows <= 0 || rows > strip->height) return -2;
  const KDL_BBOX box = {0, int16_t(rows - 1), 0, int16_t(strip->width - 1)};
  KDL_RUNHIST_SET* runs = frame_longest_runs(strip, 0, 1, &box);
  if (!runs) return -2;
  PREP_TOP_GAP* g =
      static_cast<PREP_TOP_GAP*>(mem_tempip_alloc(sizeof(PREP_TOP_GAP) * size_t((rows + 1) / 2)));
  if (!g) {
    frame_runhist_set_free(runs);
    return -2;
  }
  // A row counts as white when its longest run covers about 80 % of the width: for a strip 1001
  // pixels wide the threshold is 800.
  const int n = prep_top_gap_rows(runs->arrays[0], rows, 8 * (strip->width - 1) / 10, g);
  frame_runhist_set_free(runs);
  if (n == 0) {
    mem_tempip_free(g);
    return 0;
  }
  *gaps = g;
  return n;
}

KDL_FRAME* prep_top_smooth(KDL_FRAME* strip) {
  if (!strip) return nullptr;
  const KDL_MARGINS m = {strip->top, strip->bottom, strip->left, strip->right};
  KDL_FRAME* s = frame_create(strip->width / 4, strip->height / 4, &m);
  if (!s) return nullptr;
  // Closing writes from s to t and opening from t back to s, so the result ends in s and t is only
  // scratch.
  KDL_FRAME* t = frame_create(s->width, s->height, &m);
  int rc = t ? frame_reduce4(strip, s, 2, 1, FRAME_SWAP_AROUND) : -2;
  if (rc == 0) rc = frame_close_hline(s, t, 4);
  if (rc == 0) rc = frame_open_hline(t, s, 4);
  frame_release(&t);
  // The null result after a failure relies on frame_release clearing the pointer it is given.
  if (rc != 0) frame_release(&s);
  return s;
}

// Rows are counted from the visible top of the smoothed strip. Returns 1 with x0 and x1 set, 0
// when the rows are outside the strip or blank, in which case both are left alone, and -2 on
// failure.
int prep_top_extent(KDL_FRAME* smooth, int first, int count, int32_t* x0, int32_t* x1) {
  if (first < 0) first = 0;
  if (first + count > smooth->height) count = smooth->height - first;
  if (count <= 0) return 0;
  KDL_FRAME* band = frame_band(smooth, smooth->top + first, count);
  if (!band) return -2;
  // The band header's visible area: exactly the rows asked for.
  band->top = 0;
  band->bottom = 0;
  band->height = uint16_t(count);
  band->rows = uint16_t(count);
  uint16_t box[4];
  frame_ink_bbox(band, box);
  frame_release(&band);
  // A box whose first value is 65535 is the answer for a band without ink.
  if (box[0] == 65535) return 0;
  // The shift undoes the level-1 reduction and the further factor of 4 from prep_top_smooth. With
  // reduce_x = 1, column 50 becomes page pixel 400. Both results are the left edge of their
  // column.
  const int shift = prep_resolution.reduce_x + 2;
  *x0 = int32_t(box[2]) << shift;
  *x1 = int32_t(box[3]) << shift;
  return 1;
}

// Besides filling in the run figures this may move first_row, last_row, height and data, so the
// caller must have set the rows and gap_end beforehand.
int prep_top_measure(uint8_t* data, int32_t height, PREP_TOP_BAND* band) {
  const int32_t xdpi = eng_page_info.x_dpi, ydpi = eng_page_info.y_dpi;
  const int bpr = eng_page_image.bpr;
  // Only the middle three quarters are measured: of 40 rows, 5 are skipped and 30 used. A single
  // row leaves q = 0 and fails.
  const int q = 3 * height / 4;
  if (q <= 0 || bpr <= 0) return -2;
  // The histograms need the library's frame around the rows: the middle
  // rows are copied into a frame that has it.
  KDL_FRAME* f = frame_from_rows(bpr * 8, q, &FRAME_MARGINS_LIB,
                                 data + size_t((height - q) / 2) * size_t(bpr), bpr);
  // Histograms reach a quarter inch at the finer of the two resolutions, 75 pixels at 300 dpi,
  // with one more bin for index m.
  const int m = (xdpi > ydpi ? xdpi : ydpi) / 4;
  uint32_t* hh = static_cast<uint32_t*>(mem_tempip_alloc(sizeof(uint32_t) * size_t(m + 1)));
  uint32_t* hv = static_cast<uint32_t*>(mem_tempip_alloc(sizeof(uint32_t) * size_t(m + 1)));
  int rc = f && hh && hv && m >= 2 ? 0 : -2;
  if (rc == 0) {
    for (int i = 0; i <= m; ++i) hh[i] = hv[i] = 0;
    if (frame_rnhst_h(f, hh, m, 1, 1, 0, 0, 0) != 0 || frame_rnhst_v(f, hv, m, 1, 1, 0, 0, 0) != 0)
      rc = -2;
  }
  if (rc == 0) {
    int32_t ink = 0;
    i_cntbit(f->data, f->left, f->top, f->width, f->height, 1, f->bytes_per_row, &ink);
    band->ink = ink;
    const RUN_CLASSES h = run_classes(hh, m, xdpi);
    const RUN_CLASSES v = run_classes(hv, m, ydpi);
    band->h_short = h.short_sum, band->h_medium = h.medium_sum, band->h_long = h.long_sum;
    band->v_short = v.short_sum, band->v_medium = v.medium_sum, band->v_long = v.long_sum;
    band->h_short_peak = h.short_peak;
    band->v_short_peak = v.short_peak;
    // At 300 dpi the bases are 5 across and 6 down.
    band->h_thicken = thickening(h, xdpi / 60);
    band->v_thicken = thickening(v, ydpi / 50);
    if (band->v_thicken > 1) {
      // Widened by half the thickening on each side; not down into the
      // zone-map cell row where the gap ends.
      const int half = band->v_thicken / 2;
      BAND_CLASS c;
      const int ys = band_class_get(&c) == 0 ? band_y_shift(&c) : 0;
      band->first_row = band->first_row - half > 0 ? band->first_row - half : 0;
      // With ys = 5 and gap_end 100, the gap ends in cell row 3. A last_row of 90 plus 2 is still
      // in cell row 2 and is widened; 95 plus 2 would reach row 3, so it stays.
      if ((band->last_row + half) >> ys < band->gap_end >> ys) band->last_row += half;
      // Height and data must follow the moved rows, since prep_find_top_band wraps exactly these
      // rows for thickening. The top and gap_below figures keep their values from before the
      // widening.
      band->height = band->last_row - band->first_row + 1;
      band->data = eng_page_image.data + size_t(band->first_row) * size_t(bpr);
    }
  }
  mem_tempip_free(hh);
  mem_tempip_free(hv);
  frame_release(&f);
  return rc;
}

// Asks for a sixteenth of an inch, 18 rows at 300 dpi, and more than seven vertical runs per row:
// a band of 40 rows needs over 280. The 64-bit sums cannot overflow.
int prep_top_accept(const PREP_TOP_BAND* band) {
  return band->height >= eng_page_info.y_dpi / 16 &&
                 int64_t(7) * band->height <
                     int64_t(band->v_short) + band->v_medium + band->v_long
             ? 1
             : 0;
}

// The first test that decides wins, so their order matters. Margins, top, gap and width are in
// hundredths of an inch, while height is in page rows.
int prep_top_confirm(const PREP_TOP_BAND* b, KDL_FRAME* smooth) {
  const int32_t xdpi = eng_page_info.x_dpi, ydpi = eng_page_info.y_dpi;
  if (b->height > ydpi / 3) return 0;
  // The ink of the quarter inch below the gap.
  const int sh = prep_resolution.reduce_y + 2;
  const int first = b->gap_end >> sh;
  // At 300 dpi with reduce_y = 1 this is 75 >> 3 = 9 rows of the smoothed strip.
  int count = (ydpi / 4) >> sh;
  if (first + count > smooth->height) count = smooth->height - first;
  bool below = false;
  int32_t lm = 0, rm = 0;
  if (count > 0) {
    int32_t x0 = 0, x1 = 0;
    const int e = prep_top_extent(smooth, first, count, &x0, &x1);
    if (e < 0) return 0;
    if (e == 1) {
      below = true;
      lm = hundredths(x0, xdpi);
      rm = hundredths(eng_page_image.width - 1 - x1, xdpi);
    }
  }
  // Both margins must differ for the text below to count as set apart. The values are used only
  // together with below, so the zero margins of an empty area decide nothing.
  const bool apart25 = absdiff(lm, b->left_margin) >= 25 && absdiff(rm, b->right_margin) >= 25;
  const bool apart10 = absdiff(lm, b->left_margin) >= 10 && absdiff(rm, b->right_margin) >= 10;
  if (b->mode == 2) {
    if (b->gap_below < 50 && below && !apart25) return 0;
    if (!(b->top < 15 && b->gap_below > 25)) return 0;
  }
  if (b->mode == 1 && b->gap_below < 50 && below && !apart10) return 0;
  // These modes accept a band starting within 0.15 inch of the top before its strokes or width are
  // looked at.
  if ((b->mode == 3 || b->mode == 4) && b->top < 15) return 1;
  if (b->h_short + b->h_medium < b->h_long || b->v_short + b->v_medium < b->v_long) return 0;
  if (b->width < 100) return 0;
  if (b->top < 20) return 1;
  // From here the band starts lower on the page, so it must be at least two inches wide and no
  // taller than a sixth of an inch, 50 rows at 300 dpi.
  if (b->mode == 1 || b->width < 200 || b->height > ydpi / 6) return 0;
  if ((b->left_margin < 100 && b->right_margin < 100) || b->left_margin < 50 ||
      b->right_margin < 50)
    return 1;
  return 0;
}

// Works through a scratch frame and writes the result back into rows. Those wrap the page image in
// prep_find_top_band, so the page itself changes.
int prep_top_thicken(KDL_FRAME* rows, const PREP_TOP_BAND* band) {
  if (band->h_thicken <= 0 && band->v_thicken <= 0) return 0;
  KDL_FRAME* t = frame_create(rows->width, rows->height, &no_margins);
  if (!t) return -2;
  int rc = band->h_thicken > 1 ? frame_dilate_hline(rows, t, band->h_thicken) : 0;
  // Without horizontal dilation the rows are still copied, because the vertical step reads from t
  // in either case.
  if (band->h_thicken <= 1) frame_rasterop(rows, t, FRAME_OP_COPY);
  if (rc == 0) {
    if (band->v_thicken > 1)
      rc = frame_dilate_vline(t, rows, band->v_thicken);
    else
      frame_rasterop(t, rows, FRAME_OP_COPY);
  }
  frame_release(&t);
  return rc;
}

// Stores the band's last row, after any widening, as the text top that zone_top_band later reads.
void prep_top_limit(const PREP_TOP_BAND* band) { prep_text_top_set(band->last_row); }

// Returns 0 on every path, failures included. The outcome shows in the thickened page rows, the
// text top and, for mode 2, a stored value.
int prep_find_top_band(KDL_FRAME* l1, int mode) {
  const int32_t xdpi = eng_page_info.x_dpi, ydpi = eng_page_info.y_dpi;
  const KDL_PAGE_IMAGE& page = eng_page_image;
  if (!l1 || !page.data || page.bpr <= 0 || xdpi <= 0 || ydpi <= 0 || l1->height < 2) return 0;
  const int ry = prep_resolution.reduce_y;
  const int work_y = prep_resolution.work_y;
  // A band must begin within depth, while the strip reaches further so that its closing gap can be
  // found. With work_y = 150 that is 90 rows against 450, the latter rounded up to 480.
  const int depth = 6 * work_y / 10 < l1->height - 1 ? 6 * work_y / 10 : l1->height - 1;
  int strip_rows = 3 * work_y < l1->height - 1 ? 3 * work_y : l1->height - 1;
  strip_rows = (strip_rows + 31) / 32 * 32;
  if (strip_rows <= 0) return 0;

  // The gap array and the histograms of prep_top_measure come from this store, so it is opened
  // before both and destroyed after the last of them is freed.
  mem_tempip_create();
  PREP_TOP_GAP* gaps = nullptr;
  KDL_FRAME* smooth = nullptr;
  KDL_FRAME* strip = frame_from_bits(l1, 0, 0, l1->width, strip_rows, &FRAME_MARGINS_LIB);
  int n = strip ? prep_top_gaps(strip, strip_rows, &gaps) : -2;
  if (n > 0) smooth = prep_top_smooth(strip);
  PREP_TOP_BAND band = {};
  bool accepted = false;
  bool failed = n < 0 || (n > 0 && !smooth);
  const int32_t least = ydpi / 16;
  for (int i = 0, r = 0; !failed && i < n && r <= depth; ++i) {
    // A strip that starts with white has its first gap at row 0, which leaves no rows here; the
    // loop then just steps past the gap.
    const int rows_l1 = gaps[i].first - r;
    const int32_t height = rows_l1 << ry;
    int32_t x0 = 0, x1 = 0;
    if (rows_l1 > 0 && height > least) {
      // The smoothed strip is four times smaller, so the start is rounded down and the count up:
      // row 10 with 21 rows becomes row 2 with 6 rows.
      const int e = prep_top_extent(smooth, r / 4, (rows_l1 + 3) / 4, &x0, &x1);
      if (e < 0) {
        failed = true;
        break;
      }
      if (e == 1) {
        // Clears what an earlier, refused candidate left behind.
        band = {};
        band.valid = 1;
        band.left_margin = hundredths(x0, xdpi);
        band.right_margin = hundredths(page.width - 1 - x1, xdpi);
        band.width = hundredths(x1 - x0, xdpi);
        band.first_row = r << ry;
        band.last_row = band.first_row + height - 1;
        band.height = height;
        band.data = page.data + size_t(band.first_row) * size_t(page.bpr);
        band.top = hundredths(band.first_row, ydpi);
        band.gap_end = int32_t(gaps[i].last) << ry;
        band.gap_below = hundredths(band.gap_end - band.last_row, ydpi);
        band.mode = mode;
        if (prep_top_measure(band.data, band.height, &band) != 0) {
          failed = true;
          break;
        }
        if (prep_top_accept(&band)) {
          accepted = true;
          break;
        }
      }
    }
    r = gaps[i].last + 1;
  }
  // The band came from the reduced page, so its last row is checked against the real page before
  // the rows are wrapped and changed.
  if (!failed && accepted && band.last_row < page.rows && prep_top_confirm(&band, smooth)) {
    KDL_FRAME* rows = frame_wrap(page.bpr * 8, band.height, &no_margins, band.data);
    if (rows && prep_top_thicken(rows, &band) == 0) {
      // The text top is set only once the thickening has succeeded.
      prep_top_limit(&band);
      if (mode == 2) eng_value_set(16, 3);
    }
    frame_release(&rows);
  }
  mem_tempip_free(gaps);
  frame_release(&smooth);
  frame_release(&strip);
  mem_tempip_destroy();
  return 0;
}
