// collect.cpp: object collection's thresholds, region bands and the flush
// watch.
//
//   thresholds:  rec_size_thresholds_set, rec_unit_thresholds_set, rec_size_class
//   bands:       rec_bands_start, rec_segment_enter, rec_bands_close,
//                rec_band_evaluate, rec_band_denoise, rec_segment_buckets_free
//   watch:       rec_flush_watch
//
// A resolution of 0 gives bands and columns of one pixel, never a
// division by zero.
#include "recog/collect.h"

#include <core/errors.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <page/region.h>

#include <cstring>

#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/rulestroke.h"
#include "recog/segment.h"
#include "recog/span.h"
#include <api/page.h>

// Collects a page's fragments into horizontal bands of the current region and hands finished bands
// on for processing. rec_collect_objects draws fragments from the builder, rec_classify_object
// decides which stay, and rec_segment_enter files those in a band and adds their pixels to a grid
// of cells. When the flush watch fires, the region changes or the source ends, bands are closed
// and evaluated, and process_band removes noise before calling rec_band_process. Everything works
// on the globals below, and rec_collect_page_reset has to set the thresholds before bands are
// started.
KDL_SIZE_THRESHOLDS rec_size_thresholds;
KDL_UNIT_THRESHOLDS rec_unit_thresholds;
KDL_BANDS rec_bands;
KDL_FLUSH_WATCH rec_flush;
KDL_FRAG_BUILDER rec_page_fragments;

namespace {

inline int32_t at_least_one(int32_t v) { return v > 0 ? v : 1; }

// Rows outside the region are clamped to the first or last band. The last band can be taller than
// the rest: with top 100, height 300 and 3 bands, row 1050 computes to 3 and is put in band 2. At
// least one band must exist.
int band_of(int row) {
  const int i = (row - rec_bands.top) / at_least_one(rec_size_thresholds.band_height);
  return i < 0 ? 0 : i >= rec_bands.count ? rec_bands.count - 1 : i;
}

int column_of(int x) {
  const int i = (x - rec_bands.left) / at_least_one(rec_size_thresholds.column_width);
  return i < 0 ? 0 : i >= rec_bands.columns ? rec_bands.columns - 1 : i;
}

}  // namespace

// With 300 dpi both ways, a minimum size of 8 and a maximum of 24, the small object height is 15,
// the thin stroke width 8, the largest character height 100, the tall object height 150 and the
// largest object width 160.
void rec_size_thresholds_set(void) {
  const int32_t X = rec_page_res.x_dpi, Y = rec_page_res.y_dpi;
  const int32_t s = recog_page_params.min_char_size, L = recog_page_params.max_char_size;
  KDL_SIZE_THRESHOLDS& t = rec_size_thresholds;
  t.small_object_height = Y * s / 152;
  // Low resolutions get a floor, as the division leaves too few pixels: at 200 dpi and size 5 the
  // result 6 is raised to 7. Above 200 dpi no floor applies.
  if (Y <= 150 && t.small_object_height < 3) t.small_object_height = 3;
  if (Y > 150 && Y <= 200 && t.small_object_height < 7) t.small_object_height = 7;
  t.thin_stroke_width = X * s / 288;
  if (t.thin_stroke_width < 4) t.thin_stroke_width = 4;
  t.largest_char_height = L * Y / 72;
  t.tall_object_height = t.largest_char_height + t.largest_char_height / 2;
  t.char_width_unit = 4 * L * X / 360;
  t.largest_object_width = 2 * t.char_width_unit;
  t.min_segment_height = X / 44;
  t.band_height = Y;
  t.column_width = X;
  const int32_t half = recog_resolution.y_dpi / 2;
  // The larger of half the recognition resolution and the largest character height: 150 against
  // 100 gives 150.
  t.line_height_limit = half > t.largest_char_height ? half : t.largest_char_height;
  rec_fragment_set_max_height(t.line_height_limit);
  rec_small_object_height = uint16_t(t.small_object_height);
  rec_thin_stroke_width = uint16_t(t.thin_stroke_width);
  rec_min_segment_height = uint16_t(t.min_segment_height);
}

// At 300 dpi the strip is 200, from which come 100, 50, 75, 150 and 2599; rows_hundredth is 3.
// Fractions are cut off at each division.
void rec_unit_thresholds_set(void) {
  const int32_t U = 2 * rec_page_res.x_dpi / 3;
  KDL_UNIT_THRESHOLDS& u = rec_unit_thresholds;
  u.strip = U;
  u.half = U / 2;
  u.quarter = U / 4;
  u.three_eighths = U / 4 + U / 8;
  u.three_quarters = U - U / 4;
  u.thirteen = 13 * U - 1;
  u.rows_hundredth = rec_page_res.y_dpi / 100;
}

// Classes double in size: 0 and 1 pixels give class 1, 2 to 3 give 2, 4 to 7 give 3, and so on up
// to 11 for 1024 and more. The result stays within 1 to 11, and callers subtract 1 to index the
// class array.
int rec_size_class(uint32_t pixels) {
  if (pixels >= 2048) return 11;
  int c = 1;
  while (pixels >= 2 && c < 11) {
    pixels /= 2;
    c++;
  }
  return c;
}

// Frees the fragments still held along with the bands. The final clearing sets the count to 0, so
// calling it again, or before any bands exist, does nothing.
void rec_segment_buckets_free(void) {
  for (int i = 0; i < rec_bands.count; i++) {
    KDL_BAND& b = rec_bands.bands[i];
    KDL_FRAGMENT* f = b.head;
    while (f) {
      KDL_FRAGMENT* next = f->next;
      rec_fragment_free(f);
      f = next;
    }
    if (b.grid) mem_free(b.grid);
  }
  if (rec_bands.bands) mem_free(rec_bands.bands);
  std::memset(&rec_bands, 0, sizeof rec_bands);
}

// Discards the bands of the previous region together with their fragments, so those must have been
// processed before. A region without a polygon gets a single band and column.
int rec_bands_start(uint16_t region) {
  rec_segment_buckets_free();
  std::memset(&rec_flush, 0, sizeof rec_flush);
  const KDL_REGION* r = region_record(region);
  KDL_BBOX box = r && r->polygon ? r->polygon->box : KDL_BBOX{0, 0, 0, 0};
  if (box.bottom < box.top) box.bottom = box.top;
  if (box.right < box.left) box.right = box.left;
  const int32_t Y = at_least_one(rec_size_thresholds.band_height);
  const int32_t X = at_least_one(rec_size_thresholds.column_width);
  const int32_t height = box.bottom - box.top, width = box.right - box.left;
  // A remainder shorter than a quarter band joins the last band instead of forming its own. With a
  // band height of 300, 660 rows give 585 / 300 + 1 = 2 bands, while 680 rows give 605 / 300 + 1 =
  // 3.
  int32_t bands = (height + 1 - Y / 4) / Y + 1, columns = (width + 1 - X / 4) / X + 1;
  if (bands < 1) bands = 1;
  if (columns < 1) columns = 1;
  KDL_BAND* list = static_cast<KDL_BAND*>(mem_calloc(size_t(bands), sizeof(KDL_BAND)));
  if (!list) return KDL_ERR_NOMEM;
  for (int i = 0; i < bands; i++) {
    list[i].grid = static_cast<KDL_BAND_CELL*>(mem_calloc(size_t(columns), sizeof(KDL_BAND_CELL)));
    // The last row is inclusive, so a region starting at row 100 with height 300 has its first
    // band end at 399. The last band takes whatever remains down to the region's bottom.
    const int last = i + 1 == bands ? box.bottom : box.top + (i + 1) * Y - 1;
    list[i].last_row = int16_t(last > 32767 ? 32767 : last);
    if (!list[i].grid) {
      // Entry i has no grid, so only the grids before it are released.
      for (int j = 0; j < i; j++) mem_free(list[j].grid);
      mem_free(list);
      return KDL_ERR_NOMEM;
    }
  }
  // Published only once every allocation has succeeded; after a failure rec_bands stays empty,
  // which the other functions handle through its count.
  rec_bands.bands = list;
  rec_bands.count = bands;
  rec_bands.columns = columns;
  rec_bands.top = box.top;
  rec_bands.bottom = box.bottom;
  rec_bands.left = box.left;
  rec_bands.right = box.right;
  rec_bands.region = region;
  // Set after the watch was cleared above; it is the amount of held pixels a peak must exceed to
  // count.
  rec_flush.half_width = width / 2;
  return KDL_OK;
}

// Takes ownership of f. It is filed under the band of its top row only, at the tail, so arrival
// order is kept.
void rec_segment_enter(KDL_FRAGMENT* f) {
  if (!rec_bands.count) {
    rec_fragment_free(f);  // no band to hold it
    return;
  }
  KDL_BAND& b = rec_bands.bands[band_of(f->box.top)];
  f->next = nullptr;
  if (b.tail) {
    b.tail->next = f;
  } else {
    b.head = f;
  }
  b.tail = f;
  // Fragments of another region are held in the list but left out of the statistics, as
  // rec_band_denoise does not judge them either.
  if (f->region != rec_bands.region) return;
  const int c = rec_size_class(f->pixels);
  // Each cell the box touches gets the full pixel count, not a share: 500 pixels across two
  // columns add 500 to both.
  for (int i = band_of(f->box.top); i <= band_of(f->box.bottom); i++)
    for (int j = column_of(f->box.left); j <= column_of(f->box.right); j++) {
      KDL_BAND_CELL& cell = rec_bands.bands[i].grid[j];
      cell.total += f->pixels;
      cell.classes[c - 1] += f->pixels;
    }
}

// Gives each cell a verdict: noise drops all its fragments, mask drops those with fewer pixels
// than its value, and both at 0 keep everything.
void rec_band_evaluate(KDL_BAND* band) {
  band->done = 1;
  const bool mode3 = eng_value_get(16) == 3;
  for (int j = 0; j < rec_bands.columns; j++) {
    KDL_BAND_CELL& c = band->grid[j];
    c.noise = 0;
    c.mask = 0;
    if (c.total < 16) {
      c.noise = 1;
      continue;
    }
    // Without weight in classes 1 to 4, that is fragments under 16 pixels, there is nothing small
    // to filter.
    if (!(c.classes[0] | c.classes[1] | c.classes[2] | c.classes[3])) continue;
    int k = 1;
    uint64_t tail = 0;
    // Sums from the largest class down until more than a third of the weight is reached; k is the
    // class where that happens.
    for (int cls = 11; cls >= 1; cls--) {
      tail += c.classes[cls - 1];
      if (tail > c.total / 3) {
        k = cls;
        break;
      }
    }
    // Fragments of 8 pixels or more hold at most a third of the weight, so the whole cell counts
    // as noise.
    if (k < 4) {
      c.noise = 1;
      continue;
    }
    if (k <= 6) continue;
    // The mask 1 << j2 removes classes 1 to j2. Take k = 9 and a total of 9000: if class 4 holds
    // 2500, at least a quarter, j2 is 4 and the mask 16. Otherwise j2 is 3 and the mask 8, but if
    // classes 1 to 3 hold just 90, or 10 per thousand, j2 falls to 1 and the mask to 2. In mode 3
    // the bound is 5, so 10 leaves the mask at 8.
    int j2 = k - 6;
    if (c.total / 4 <= c.classes[k - 5 - 1]) {
      j2 = k - 5;
    } else if (k < 11) {
      uint64_t small = 0;
      for (int cls = 1; cls <= k - 6; cls++) small += c.classes[cls - 1];
      if (1000 * small / c.total < uint64_t(mode3 ? 5 : 12)) j2 = k - 8 > 0 ? k - 8 : 0;
    }
    c.mask = uint16_t(1u << j2);
  }
}

// Evaluates each open band that ends at or above row and tells whether there was one. With bands
// ending at 399 and 699 and row 500, the first is evaluated and the second gets row limit 500. Row
// 32767 closes them all, since last_row is capped there.
int rec_bands_close(int row, int code) {
  int evaluated = 0;
  for (int i = 0; i < rec_bands.count; i++) {
    KDL_BAND& b = rec_bands.bands[i];
    if (!b.done) {
      if (b.last_row >= row) b.row_limit = int16_t(row > 32767 ? 32767 : row);
      if (b.last_row <= row) {
        rec_band_evaluate(&b);
        evaluated = 1;
      }
    }
    // Only the last band carries the caller's code; the ones before it get 1.
    b.code = i + 1 == rec_bands.count ? code : 1;
  }
  return evaluated;
}

void rec_band_denoise(KDL_BAND* band) {
  const int index = int(band - rec_bands.bands);
  // A band cut short by low memory was never evaluated, so it borrows the verdicts of the band
  // above. The first band has none above and is left unfiltered.
  if (!band->done && band->code == -1 && index > 0) {
    const KDL_BAND& above = rec_bands.bands[index - 1];
    for (int j = 0; j < rec_bands.columns; j++) {
      band->grid[j].noise = above.grid[j].noise;
      band->grid[j].mask = above.grid[j].mask;
    }
    band->done = 1;
  }
  if (!band->done) return;
  // Walking by the address of the link lets the head be removed like any other fragment.
  KDL_FRAGMENT** p = &band->head;
  KDL_FRAGMENT* last = nullptr;
  while (*p) {
    KDL_FRAGMENT* f = *p;
    if (f->region == rec_bands.region) {
      // The column of the box's centre decides alone, even if the fragment spans several cells.
      const KDL_BAND_CELL& c = band->grid[column_of((f->box.left + f->box.right) / 2)];
      if (c.noise || c.mask > f->pixels) {
        *p = f->next;
        rec_fragment_free(f);
        continue;
      }
    }
    last = f;
    p = &f->next;
  }
  // The old tail may have been freed; an emptied band gets null, which rec_segment_enter needs in
  // order to set the head again.
  band->tail = last;
}

// Looks for a dip in the held pixels, a peak, a fall below half of it, then a renewed rise, and
// returns 1 at the rise. With half_width 500, the values 2000, 900, 300, 700 set the peak, arm the
// watch, lower the valley to 300 and fire, as 700 exceeds 600.
int rec_flush_watch(int row, uint32_t held, int pending_top) {
  (void)row;
  KDL_FLUSH_WATCH& w = rec_flush;
  const int64_t h = held;
  if (!w.armed) {
    if (h > w.peak && h > w.half_width) {
      w.peak = h;
    } else if (h < w.peak / 2 && w.peak / 2 > w.valley) {
      w.armed = w.peak;
      w.valley = h;
      w.rising = -1;
    }
    return 0;
  }
  if (h < w.valley) {
    w.valley = h;
    return 0;
  }
  if (h > 2 * w.valley && 2 * w.valley < w.armed) {
    w.rising = w.valley;
    w.flush_row = pending_top;
    // Disarms the watch for the next peak. The valley is kept, so the next arming needs half the
    // new peak to exceed it.
    w.armed = 0;
    w.peak = 0;
    return 1;
  }
  return 0;
}

namespace {

// A rule cut out of the fragment by its projection profile; what is left
// goes to the head of the page builder's queue, so that it is classified
// next.
int split_by_profile(KDL_FRAGMENT* fragment, int direction) {
  KDL_FRAG_BUILDER& q = rec_page_fragments;
  const int r = rec_split_by_profile(fragment, direction, &q.queue_head);
  // A split into an empty queue sets only the head, so the tail is found here.
  if (r && q.queue_head && !q.queue_tail) {
    KDL_FRAGMENT* t = q.queue_head;
    while (t->next) t = t->next;
    q.queue_tail = t;
  }
  return r;
}

}  // namespace

// Returns 1 if the caller is to keep f. On 0 the fragment has been freed, split or passed on, and
// the caller must not touch it again.
int rec_classify_object(KDL_FRAGMENT* f) {
  const KDL_SIZE_THRESHOLDS& t = rec_size_thresholds;
  const int h = f->box.bottom - f->box.top + 1, w = f->box.right - f->box.left + 1;
  const KDL_REGION* r = region_record(f->region);
  if (r && r->attr2 == 4) {
    if (h <= t.tall_object_height) return 1;
    rec_fragment_free(f);
    return 0;
  }
  if ((f->flags & FRAG_CUT) && (f->flags & FRAG_RELEASED) && split_by_profile(f, w > h ? 0 : 1))
    return 0;
  // Tall and thin: with a thin stroke width of 8, an object 5 wide and 100 high passes, as 100 /
  // 16 is 6. Wider candidates below must be split by their profile to count.
  if (w < h / 16 && w < t.thin_stroke_width) {
    rec_piece_create(f, 1);
    return 0;
  }
  if ((w < h / 16 || (w < h / 8 && h > t.largest_char_height)) && split_by_profile(f, 1)) return 0;
  if (h < w / 16 && h < t.small_object_height) {
    if (h < 2 && f->box.top < 4) {
      rec_fragment_free(f);  // a speck at the page's top edge
    } else {
      rec_piece_create(f, 0);
    }
    return 0;
  }
  if ((h < w / 16 || (h < w / 8 && w > t.char_width_unit)) && split_by_profile(f, 0)) return 0;
  if (h <= t.tall_object_height && w <= t.largest_object_width) {
    if (f->holes > 15) {
      rec_large_add(f);
      return 0;
    }
    if (f->flags & FRAG_CUT) {
      if (rec_large_near(f)) {
        rec_large_add(f);
      } else {
        rec_piece_create(f, 1);
      }
      return 0;
    }
    return 1;
  }
  // Only objects over a size limit get here. Tall ones are split or go to the large objects; the
  // others can still be kept below.
  if (h > w) {
    if (!split_by_profile(f, 1)) rec_large_add(f);
    return 0;
  }
  if (split_by_profile(f, 0)) return 0;
  if (w > 2 * t.char_width_unit || (w > t.largest_object_width && h > t.tall_object_height / 2)) {
    rec_large_add(f);
    return 0;
  }
  // A near-square object slightly over the height limit still stays: 155 wide and 152 high against
  // limits of 160 and 150.
  return 1;
}

void collect_state_clear(void);

// The builder is initialised before its noise limits are set.
void rec_collect_page_reset(void) {
  const bool four = eng_status_get(23) == 2 && eng_value_get(16) != 3;
  rec_fragment_builder_init(&rec_page_fragments, four ? 0 : 1);
  rec_page_builder = &rec_page_fragments;
  rec_piece_aux_page_setup();
  rec_segment_chains_clear();
  rec_unit_thresholds_set();
  rec_size_thresholds_set();
  rec_segment_buckets_free();
  std::memset(&rec_flush, 0, sizeof rec_flush);
  rec_fragment_set_noise_limits(rec_page_res.x_dpi / 100, rec_page_res.y_dpi / 100, &rec_page_fragments);
  collect_state_clear();
}

// ---- collection ----

namespace {

struct CollectState {
  uint16_t last_started;   // the last region whose bands were started
  KDL_FRAGMENT* pushed;    // a new region's fragment waiting for the bands to close
  uint16_t latch;          // low memory was answered once
  // Lets the flush watch run once for a run of fragments ending on the same row.
  int32_t last_bottom;
};
CollectState cs;

KDL_BAND* first_band_with_fragments(void) {
  for (int i = 0; i < rec_bands.count; i++)
    if (rec_bands.bands[i].head) return &rec_bands.bands[i];
  return nullptr;
}

// Takes the topmost band that holds fragments, or the last band if none does. A code already set
// on the band wins over the argument.
int process_band(int code) {
  KDL_BAND* b = first_band_with_fragments();
  if (!b) {
    if (!rec_bands.count) return code ? code : SPAN_BLOCK_DONE;
    b = &rec_bands.bands[rec_bands.count - 1];
  }
  if (b->code == 0) {
    b->code = code ? code : 1;
  } else if (code == SPAN_BLOCK_DONE && !b->head) {
    return SPAN_BLOCK_DONE;
  }
  rec_band_denoise(b);
  return rec_band_process(b);
}

}  // namespace

// Returns 0 when collecting must stop. With 1, a code of -1 means memory is low and the caller
// should process what it holds; 0 means carry on.
int rec_memory_check(int* code) {
  *code = 0;
  const uint32_t state = uint32_t(eng_status_get(STATUS_STATE));
  // Once a stop is requested the fragment source ends the page (-6).
  if (state & STATE_RECOG_STOP) return 1;
  const bool spans_low = span_pool.free_count < span_pool.low_water;
  if (!spans_low && !mem_is_low()) return 1;
  *code = -1;
  // With clusters waiting, the scheduler finishes them first.
  if (clu_sched_waiting()) return 1;
  // Only general memory is low: after the interaction either a stop has been requested or
  // collecting resumes. Low spans with no cluster waiting end in a stop instead.
  if (!spans_low) {
    C_interact(4);
    if (uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP) return 0;
    *code = 0;
    return 1;
  }
  C_interact(5);
  eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
  return 0;
}

int rec_collect_objects(void) {
  if (rec_bands.region) {
    // Bands already evaluated are worked off first, one a call, before more fragments are read.
    KDL_BAND* b = first_band_with_fragments();
    if (b && b->done) return process_band(0);
  }
  int code = 0;
  do {
    KDL_BAND* b = first_band_with_fragments();
    int mem = 0;
    if (!rec_memory_check(&mem)) return -1;
    if (mem == -1) {
      // A second low-memory answer in a row gives up with -1; the latch is released as soon as a
      // check finds no shortage.
      if (cs.latch) return -1;
      // The first answer to low memory processes what is collected.
      cs.latch = 1;
      if (b) {
        b->code = -1;
        return process_band(-1);
      }
      return -1;
    }
    cs.latch = 0;
    KDL_FRAGMENT* f = nullptr;
    bool taken_back = false;
    if (cs.pushed) {
      f = cs.pushed;
      cs.pushed = nullptr;
      taken_back = true;
      code = 0;
    } else {
      code = rec_fragment_next(&f, &rec_page_fragments, span_source_next, span_source_block);
    }
    if (f && (!rec_bands.count || (f->region != rec_bands.region && f->region != cs.last_started))) {
      if (rec_bands.count && rec_bands.region && !taken_back) {
        // The bands of the region close first; the fragment waits, and is
        // taken back only once (a fragment just taken back starts its bands).
        rec_bands_close(32767, FRAG_REGION_CHANGE);
        cs.pushed = f;
        return process_band(0);
      }
      // The fragment has not been entered anywhere yet, so it is freed here.
      if (rec_bands_start(f->region) != KDL_OK) {
        rec_fragment_free(f);
        return -1;
      }
      cs.last_started = f->region;
    }
    if (f) {
      // Read before classification, which may free the fragment.
      const int bottom = f->box.bottom;
      if (rec_classify_object(f)) rec_segment_enter(f);
      if (bottom != cs.last_bottom) {
        cs.last_bottom = bottom;
        if (rec_flush_watch(bottom, rec_page_fragments.pixels_held,
                            rec_fragment_pending_top(&rec_page_fragments)) &&
            rec_bands_close(rec_flush.flush_row, FRAG_REGION_CHANGE))
          return process_band(0);
      }
      code = 0;
      continue;
    }
    // The source gave no fragment, so its code is left on the first band with content, where
    // process_band finds it.
    if (b || (b = first_band_with_fragments())) b->code = code;
  } while (code == 0 || code == FRAG_REGION_CHANGE);
  if (code == -5 || code == SPAN_PAGE_DONE || code == SPAN_LIST_END) {
    // Without bands there is nothing to close, and the end code goes straight to the caller.
    if (!rec_bands.count) return code;
    rec_bands_close(32767, code);
  } else if (code == SPAN_BLOCK_DONE && !rec_bands.count) {
    return SPAN_BLOCK_DONE;
  }
  return process_band(code);
}

void collect_state_clear(void) {
  // The waiting fragment belongs to this state alone and would be lost by the clearing.
  if (cs.pushed) rec_fragment_free(cs.pushed);
  std::memset(&cs, 0, sizeof cs);
}
