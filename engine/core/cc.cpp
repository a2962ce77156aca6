// cc.cpp: connected-component lists and the run-based component selection.
//
//   bounds:      cc_bounds_new, cc_bounds_free, cc_features_pass, cc_entry_features
//   lists:       cc_list_create, cc_list_new, cc_list_on_frame, cc_list_free,
//                cc_list_swap_bytes
//   collection:  cc_list_collect, cc_list_collect_mask
//   statistics:  cc_list_measure, cc_list_count, cc_list_collect_medians
//   reading:     cc_list_get, cc_list_filter
//   selection:   frame_select_cc_by_runs
#include <core/cc.h>
#include <core/errors.h>
#include <core/mem.h>
#include <pixmill/frames.h>
#include <pixmill/shrpixr.h>

#include <algorithm>
#include <cstring>

namespace {

// The engine code of a library result.
int cc_library_result(int code) {
  // Only a shortage of memory keeps its own code; other library failures share KDL_ERR_LIBRARY.
  if (code == PIXMILL_OK) return 0;
  return code == PIXMILL_ERR_NOMEM ? KDL_ERR_NOMEM : KDL_ERR_LIBRARY;
}

void cc_entries_free(KDL_CC_LIST* list) {
  for (KDL_CC_ENTRY* e = list->first; e;) {
    // The link must be read before the entry is freed.
    KDL_CC_ENTRY* next = e->next;
    mem_free(e);
    e = next;
  }
  list->first = list->cursor = nullptr;
  // With this at 0, cc_list_measure goes back to the image instead of walking entries.
  list->entries_held = 0;
}

// Appends an entry behind the cursor; false when memory is short.
bool cc_entry_append(KDL_CC_LIST* list, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                     uint32_t pixels) {
  auto* e = static_cast<KDL_CC_ENTRY*>(mem_alloc(sizeof(KDL_CC_ENTRY)));
  if (!e) return false;
  *e = {x, y, w, h, pixels, nullptr};
  // The cursor serves as the tail while a list is built. Callers start from an empty list with a
  // null cursor; appending after cc_list_get has moved the cursor would cut off the entries behind
  // it.
  if (list->cursor)
    list->cursor->next = e;
  else
    list->first = e;
  list->cursor = e;
  ++list->count;
  return true;
}

// Derives the whole feature set from box and pixel count, so stored entries and direct measuring
// give the same values. Density and aspect are truncated percents: 30 pixels in a 10 by 5 box give
// 60 and 200. A zero area or height gives 0 instead of a division by zero.
void cc_features_of(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t pixels,
                    KDL_CC_FEATURES* f) {
  const uint32_t area = w * h;
  f->v[CC_KEY_X] = x;
  f->v[CC_KEY_Y] = y;
  f->v[CC_KEY_WIDTH] = w;
  f->v[CC_KEY_HEIGHT] = h;
  f->v[CC_KEY_PIXELS] = pixels;
  f->v[CC_KEY_AREA] = area;
  f->v[CC_KEY_DENSITY] = area ? uint32_t(uint64_t(pixels) * 100 / area) : 0;
  f->v[CC_KEY_ASPECT] = h ? uint32_t(uint64_t(w) * 100 / h) : 0;
}

// Clears sums and records but not the medians, which cc_list_collect_medians fills separately.
void cc_stats_clear(KDL_CC_LIST* list) {
  KDL_CC_STAT* recs[] = {&list->mean,         &list->squares,     &list->widest,
                         &list->tallest,      &list->largest_area, &list->most_pixels,
                         &list->densest};
  for (KDL_CC_STAT* r : recs) *r = KDL_CC_STAT{};
  std::memset(list->sum, 0, sizeof list->sum);
  std::memset(list->sum_squares, 0, sizeof list->sum_squares);
}

void cc_stats_add(KDL_CC_LIST* list, const KDL_CC_FEATURES& f) {
  for (int i = 0; i < CC_KEY_COUNT; ++i) {
    list->sum[i] += f.v[i];
    list->sum_squares[i] += uint64_t(f.v[i]) * f.v[i];
  }
  // The comparison is strict, so the first of several equally wide components keeps the record.
  // The whole feature set is copied, not just the width.
  if (f.v[CC_KEY_WIDTH] > list->widest.f.v[CC_KEY_WIDTH]) list->widest.f = f;
  if (f.v[CC_KEY_HEIGHT] > list->tallest.f.v[CC_KEY_HEIGHT]) list->tallest.f = f;
  if (f.v[CC_KEY_PIXELS] > list->most_pixels.f.v[CC_KEY_PIXELS]) list->most_pixels.f = f;
  if (f.v[CC_KEY_AREA] > list->largest_area.f.v[CC_KEY_AREA]) list->largest_area.f = f;
  // Multiplying out avoids rounding the new density: 3 pixels of 4 against a record of 70 compares
  // 300 with 280 and wins.
  if (uint64_t(f.v[CC_KEY_PIXELS]) * 100 >
      uint64_t(list->densest.f.v[CC_KEY_DENSITY]) * f.v[CC_KEY_AREA])
    list->densest.f = f;
}

void cc_stats_finish(KDL_CC_LIST* list) {
  for (int i = 0; i < CC_KEY_COUNT; ++i) {
    uint64_t m = list->sum[i], q = list->sum_squares[i];
    // An empty list skips the division and leaves zeros. The second value is the mean of the
    // squares, not the square of the mean.
    if (list->count) m /= list->count, q /= list->count;
    list->mean.f.v[i] = uint32_t(std::min<uint64_t>(m, UINT32_MAX));
    list->squares.f.v[i] = uint32_t(std::min<uint64_t>(q, UINT32_MAX));
  }
  // From here on cc_list_measure returns at once and cc_list_count uses the stored count.
  list->stats_valid = 1;
}

// ---- library callbacks ----

struct CcPass {
  // State handed through the library to the callbacks. nomem records that an append failed, so the
  // caller can report that instead of the library's own code.
  KDL_CC_LIST* list;
  bool nomem;
};

int cc_on_entry(void* user, int col, int row, int w, int h, int32_t pixels, int32_t, int,
                int) {
  auto* p = static_cast<CcPass*>(user);
  KDL_CC_LIST* l = p->list;
  // The library reports positions in the whole image; entries are relative to the area. With
  // area_x = 32, column 40 is stored as 8.
  if (!cc_entry_append(l, uint32_t(col) - l->area_x, uint32_t(row) - l->area_y, uint32_t(w),
                       uint32_t(h), uint32_t(pixels))) {
    p->nomem = true;
    return 1;
  }
  return 0;
}

// Adds each component straight to the statistics without storing an entry, so measuring needs no
// memory per component.
int cc_on_measure(void* user, int col, int row, int w, int h, int32_t pixels, int32_t, int,
                  int) {
  KDL_CC_LIST* l = static_cast<CcPass*>(user)->list;
  KDL_CC_FEATURES f;
  cc_features_of(uint32_t(col) - l->area_x, uint32_t(row) - l->area_y, uint32_t(w),
                 uint32_t(h), uint32_t(pixels), &f);
  ++l->count;
  cc_stats_add(l, f);
  return 0;
}

// Mask collection: rows of the run list are found from the run order.
int cc_on_mask(void* user, int col, int row, int w, int h, const PM_RUN* runs) {
  auto* p = static_cast<CcPass*>(user);
  KDL_CC_LIST* l = p->list;
  uint32_t pixels = 0;
  // Both ends of a run belong to it: first 3 and last 5 are 3 pixels.
  for (const PM_RUN* r = runs; r; r = r->next) pixels += uint32_t(r->last - r->first + 1);
  const uint32_t x = uint32_t(col) - l->area_x, y = uint32_t(row) - l->area_y;
  KDL_CC_FEATURES f;
  cc_features_of(x, y, uint32_t(w), uint32_t(h), pixels, &f);
  // A component outside the bounds is neither listed nor drawn, and the pass goes on.
  if (!cc_features_pass(&f, &l->minimum.f, &l->maximum.f)) return 0;
  if (!cc_entry_append(l, x, y, uint32_t(w), uint32_t(h), pixels)) {
    p->nomem = true;
    return 1;
  }
  KDL_FRAME* m = l->mask;
  // Runs are taken as bottom row first and right to left within a row, so drawing starts on the
  // last row of the box.
  int yy = row + h - 1;
  const PM_RUN* prev = nullptr;
  for (const PM_RUN* r = runs; r; r = r->next) {
    // A run that ends at least one clear pixel left of the previous one is on the same row. The
    // first run of the row above must touch the row below, so it cannot lie that far left. After a
    // run 10 to 12, a run 4 to 7 stays on the row, while 9 to 14 moves up one.
    if (prev && !(r->last < prev->first - 1)) --yy;
    // Turns image columns into mask columns: the area's origin comes off and the mask's own margin
    // is added.
    frame_hline(m, m->left + r->first - int(l->area_x), m->left + r->last - int(l->area_x),
                m->top + yy - int(l->area_y));
    prev = r;
  }
  return 0;
}

// Shared by collecting and measuring, which differ only in the callback. The bytes are swapped
// back before any result is examined, so a failed pass also leaves the image in its former order.
int cc_run_bndbox(KDL_CC_LIST* list, PM_BNDBOX_FN fn, CcPass* pass) {
  cc_list_swap_bytes(list);
  const int code = i_bndbox(list->data, int(list->bytes_per_row), int(list->area_x),
                            int(list->area_y), int(list->area_width), int(list->area_height),
                            1, 1, int(list->connectivity), pass, fn, nullptr);
  cc_list_swap_bytes(list);
  if (pass->nomem) return KDL_ERR_NOMEM;
  return cc_library_result(code);
}

void cc_list_init(KDL_CC_LIST* l, uint8_t* data, uint32_t bpr, uint32_t ax, uint32_t ay,
                  uint32_t aw, uint32_t ah, const KDL_CC_FEATURES* minimum,
                  const KDL_CC_FEATURES* maximum, uint32_t connectivity) {
  *l = KDL_CC_LIST{};
  // A missing bound stays all zero, which cc_features_pass reads as no limit.
  if (minimum) l->minimum.f = *minimum;
  if (maximum) l->maximum.f = *maximum;
  l->connectivity = connectivity;
  l->data = data;
  l->bytes_per_row = bpr;
  l->area_x = ax;
  l->area_y = ay;
  l->area_width = aw;
  l->area_height = ah;
}

}  // namespace

// ---- bounds ----

KDL_CC_FEATURES* cc_bounds_new(void) {
  // Fresh bounds are all zero and let every component through until a field is set.
  auto* b = static_cast<KDL_CC_FEATURES*>(mem_alloc(sizeof(KDL_CC_FEATURES)));
  if (b) *b = KDL_CC_FEATURES{};
  return b;
}

void cc_bounds_free(KDL_CC_FEATURES* bounds) {
  if (bounds) mem_free(bounds);
}

// Tests each feature against both limits. A limit of 0 is switched off, and the limits themselves
// pass: a minimum width of 5 accepts 5. Either bounds pointer may be null.
int cc_features_pass(const KDL_CC_FEATURES* f, const KDL_CC_FEATURES* minimum,
                     const KDL_CC_FEATURES* maximum) {
  for (int i = 0; i < CC_KEY_COUNT; ++i) {
    if (minimum && minimum->v[i] && f->v[i] < minimum->v[i]) return 0;
    if (maximum && maximum->v[i] && f->v[i] > maximum->v[i]) return 0;
  }
  return 1;
}

void cc_entry_features(const KDL_CC_ENTRY* e, KDL_CC_FEATURES* out) {
  cc_features_of(e->x, e->y, e->width, e->height, e->pixels, out);
}

// ---- lists ----

KDL_CC_LIST* cc_list_create(uint8_t* data, uint32_t bytes_per_row, uint32_t area_x,
                            uint32_t area_y, uint32_t area_width, uint32_t area_height,
                            const KDL_CC_FEATURES* minimum, const KDL_CC_FEATURES* maximum,
                            uint32_t connectivity) {
  // Rows must be whole 32-bit words: 12 bytes are accepted, 10 are not. The list keeps the image
  // pointer without copying the pixels, so the image must outlive any later collecting or
  // measuring.
  if (!data || bytes_per_row == 0 || bytes_per_row % 4) return nullptr;
  auto* l = static_cast<KDL_CC_LIST*>(mem_alloc(sizeof(KDL_CC_LIST)));
  if (!l) return nullptr;
  cc_list_init(l, data, bytes_per_row, area_x, area_y, area_width, area_height, minimum,
               maximum, connectivity);
  return l;
}

KDL_CC_LIST* cc_list_new(uint8_t* data, uint32_t bytes_per_row, uint32_t area_x,
                         uint32_t area_y, uint32_t area_width, uint32_t area_height,
                         const KDL_CC_FEATURES* minimum, const KDL_CC_FEATURES* maximum,
                         uint32_t connectivity) {
  return cc_list_create(data, bytes_per_row, area_x, area_y, area_width, area_height, minimum,
                        maximum, connectivity);
}

// rect holds first row, last row, first column and last column, all inclusive and without the
// margins. A null rect takes the whole visible frame.
KDL_CC_LIST* cc_list_on_frame(KDL_FRAME* frame, const uint16_t rect[4], uint32_t connectivity) {
  if (!frame || !frame->data) return nullptr;
  uint32_t r0 = 0, r1 = frame->height, c0 = 0, c1 = frame->width;
  if (rect) {
    if (rect[0] > rect[1] || rect[2] > rect[3] || rect[1] >= frame->height ||
        rect[3] >= frame->width)
      return nullptr;
    // Turns inclusive ends into exclusive ones: rows 10 to 19 become r0 = 10 and r1 = 20, a height
    // of 10.
    r0 = rect[0], r1 = rect[1] + 1u, c0 = rect[2], c1 = rect[3] + 1u;
  }
  // The frame's data starts with its margins, so they are added to get positions in the full
  // bitmap.
  return cc_list_create(frame->data, frame->bytes_per_row, frame->left + c0, frame->top + r0,
                        c1 - c0, r1 - r0, nullptr, nullptr, connectivity);
}

void cc_list_free(KDL_CC_LIST* list) {
  if (!list) return;
  // Entries and mask belong to the list; the image does not and is left alone.
  cc_entries_free(list);
  frame_release(&list->mask);
  mem_free(list);
}

void cc_list_swap_bytes(KDL_CC_LIST* list) {
  // Swaps in place, and only the rows of the area. Calls must come in pairs around a library pass,
  // since a single one leaves the image changed.
  if (!list || frame_byte_order() != 1 || list->area_height == 0) return;
  i_bswap(list->data + size_t(list->area_y) * list->bytes_per_row, int(list->bytes_per_row),
          int(list->area_height));
}

// ---- collection ----

int cc_list_collect(KDL_CC_LIST* list) {
  if (!list) return -1;
  cc_entries_free(list);
  // cc_entries_free leaves the count alone, and appending adds to it, so it must restart at zero.
  list->count = 0;
  CcPass pass{list, false};
  const int rc = cc_run_bndbox(list, cc_on_entry, &pass);
  list->entries_held = 1;
  return rc ? rc : 1;
}

int cc_list_collect_mask(KDL_CC_LIST* list, const KDL_CC_FEATURES* minimum,
                         const KDL_CC_FEATURES* maximum) {
  if (!list) return -1;
  // The bounds are kept in the list because cc_on_mask reads them there. A null argument also
  // removes limits from an earlier call.
  list->minimum.f = minimum ? *minimum : KDL_CC_FEATURES{};
  list->maximum.f = maximum ? *maximum : KDL_CC_FEATURES{};
  cc_entries_free(list);
  list->count = 0;
  frame_release(&list->mask);
  if (!list->area_width || !list->area_height) return KDL_ERR_BADARG;  // no mask to draw
  list->mask = frame_create(int(list->area_width), int(list->area_height), &FRAME_MARGINS_LIB);
  if (!list->mask) return KDL_ERR_NOMEM;
  list->compiled_bounds = &list->minimum.f;
  CcPass pass{list, false};
  cc_list_swap_bytes(list);
  // Uses the run pass instead of the box pass, because drawing the mask needs the runs of each
  // component.
  const int code = i_ccruns(list->data, int(list->bytes_per_row), int(list->area_x),
                            int(list->area_y), int(list->area_width), int(list->area_height),
                            1, 1, int(list->connectivity), &pass, cc_on_mask, nullptr);
  cc_list_swap_bytes(list);
  list->compiled_bounds = nullptr;
  list->entries_held = 1;
  if (pass.nomem) return KDL_ERR_NOMEM;
  const int rc = cc_library_result(code);
  return rc ? rc : 1;
}

// ---- statistics ----

int cc_list_measure(KDL_CC_LIST* list) {
  // Finished statistics are kept, so repeated calls cost nothing. A null list also returns 0.
  if (!list || list->stats_valid) return 0;
  cc_stats_clear(list);
  // Held entries are measured without touching the image, so statistics of a filtered list cover
  // only what passed the filter.
  if (list->entries_held) {
    list->count = 0;
    for (KDL_CC_ENTRY* e = list->first; e; e = e->next) {
      KDL_CC_FEATURES f;
      cc_entry_features(e, &f);
      cc_stats_add(list, f);
      ++list->count;
    }
  } else {
    list->count = 0;
    CcPass pass{list, false};
    const int rc = cc_run_bndbox(list, cc_on_measure, &pass);
    if (rc) {
      // Drops the partial sums of a failed pass. stats_valid is still 0, so the next call tries
      // again.
      cc_stats_clear(list);
      list->count = 0;
      return rc;
    }
  }
  cc_stats_finish(list);
  return 0;
}

// Measures the image only if neither statistics nor entries give a count. A failed pass returns
// its error code in place of the count.
int32_t cc_list_count(KDL_CC_LIST* list) {
  if (!list) return -1;
  if (!list->stats_valid && !list->entries_held) {
    const int rc = cc_list_measure(list);
    if (rc) return rc;
  }
  return int32_t(list->count);
}

int cc_list_collect_medians(KDL_CC_LIST* list, const int flags[CC_KEY_COUNT]) {
  if (!list) return -1;
  // If the list held no entries, they are collected just for this call and dropped again on each
  // way out.
  const bool temporary = !list->entries_held;
  if (temporary) {
    const int rc = cc_list_collect(list);
    if (rc != 1) {
      cc_entries_free(list);
      return rc;
    }
  }
  uint32_t n = 0;
  // Counts by walking the list, so the array size matches exactly what the loops below store.
  for (KDL_CC_ENTRY* e = list->first; e; e = e->next) ++n;
  if (n) {
    auto* values = static_cast<uint32_t*>(mem_alloc(size_t(n) * sizeof(uint32_t)));
    if (!values) {
      if (temporary) cc_entries_free(list);
      return KDL_ERR_NOMEM;
    }
    for (int k = 0; k < CC_KEY_COUNT; ++k) {
      // Features not asked for keep their former median, and null flags select none.
      if (!flags || !flags[k]) continue;
      uint32_t i = 0;
      for (KDL_CC_ENTRY* e = list->first; e; e = e->next) {
        KDL_CC_FEATURES f;
        cc_entry_features(e, &f);
        values[i++] = f.v[k];
      }
      std::sort(values, values + n);
      // An even count takes the upper of the two middle values: 2, 3, 7, 9 gives index 2 and so 7.
      list->medians.f.v[k] = values[n / 2];
    }
    mem_free(values);
  }
  if (temporary) cc_entries_free(list);
  return 0;
}

// ---- reading ----

KDL_CC_FEATURES* cc_list_get(KDL_CC_LIST* list, int selector) {
  if (!list) return nullptr;
  const KDL_CC_STAT* recs[] = {&list->mean,        &list->squares,      &list->widest,
                               &list->tallest,     &list->largest_area, &list->most_pixels,
                               &list->densest,     &list->medians};
  KDL_CC_FEATURES f;
  if (selector >= 0 && selector <= 7) {
    f = recs[selector]->f;
  } else if (selector == 8 || selector == 9) {
    KDL_CC_ENTRY* e = selector == 8 ? list->first : list->cursor;
    if (!e) {
      if (selector == 8) list->cursor = nullptr;
      return nullptr;
    }
    cc_entry_features(e, &f);
    // Right after a collection the cursor is on the last entry, so a walk has to begin with
    // selector 8 and go on with 9 until null.
    list->cursor = e->next;
  } else {
    return nullptr;
  }
  auto* out = static_cast<KDL_CC_FEATURES*>(mem_alloc(sizeof(KDL_CC_FEATURES)));
  if (out) *out = f;
  return out;
}

// Copies the passing entries into a new list and leaves the source and its cursor unchanged. Both
// lists then point at the same image. A list without held entries gives null, not an empty list.
KDL_CC_LIST* cc_list_filter(KDL_CC_LIST* list, const KDL_CC_FEATURES* minimum,
                            const KDL_CC_FEATURES* maximum) {
  if (!list || !list->entries_held) return nullptr;
  KDL_CC_LIST* out = cc_list_create(list->data, list->bytes_per_row, list->area_x,
                                    list->area_y, list->area_width, list->area_height,
                                    minimum, maximum, list->connectivity);
  if (!out) return nullptr;
  for (KDL_CC_ENTRY* e = list->first; e; e = e->next) {
    KDL_CC_FEATURES f;
    cc_entry_features(e, &f);
    if (!cc_features_pass(&f, &out->minimum.f, &out->maximum.f)) continue;
    if (!cc_entry_append(out, e->x, e->y, e->width, e->height, e->pixels)) {
      // Also frees the entries copied so far, so no half-filled list gets out.
      cc_list_free(out);
      return nullptr;
    }
  }
  out->entries_held = 1;
  return out;
}

// ---- run-based selection ----

namespace {

// One set of working data for all components of a pass. A pixel of comp stands for a block of 2 by
// 2 pixels in runs.
struct CcSelect {
  KDL_FRAME* comp;
  KDL_FRAME* runs;
  KDL_FRAME* target;
  uint32_t* counts;  // longest + 1 counters
  int longest;
  int percent;
  uint32_t largest;
};

int cc_on_select(void* user, int col, int row, int w, int h, const PM_RUN* runs) {
  (void)col;
  (void)w;
  auto* s = static_cast<CcSelect*>(user);
  const KDL_FRAME* K = s->comp;
  const KDL_FRAME* R = s->runs;
  uint64_t pixels = 0;
  for (const PM_RUN* r = runs; r; r = r->next) pixels += uint64_t(r->last - r->first + 1);
  // Components above the size limit are left out of the target before any scanning is done.
  if (pixels > s->largest) return 0;
  // The counters are shared between components and must restart for each one.
  std::fill(s->counts, s->counts + s->longest + 1, 0u);
  const int rw = R->width;
  for (const PM_RUN* r = runs; r; r = r->next) {
    const int y = r->row - K->top;  // visible row of K
    const int x0 = r->first - K->left, x1 = r->last - K->left;
    // Row 3 of comp covers rows 6 and 7 of runs; rows outside the runs frame are skipped.
    for (int ry = 2 * y; ry <= 2 * y + 1; ++ry) {
      if (ry < 0 || ry >= R->height) continue;
      const uint8_t* line = R->data + size_t(R->top + ry) * R->bytes_per_row;
      // Columns 5 to 7 of comp become 10 to 15, then are cut to the frame's width.
      const int a = std::max(0, 2 * x0), b = std::min(rw - 1, 2 * x1 + 1);
      if (a > b) continue;
      const uint16_t end = uint16_t(R->left + b + 1);
      uint16_t pos = uint16_t(R->left + a);
      for (;;) {
        const int first = bitrow_next_set(line, &pos, end);
        if (first < 0) break;
        int last = bitrow_next_clear(line, &pos, end);
        // bitrow_next_clear may report a run past the end of the window, which would make it too
        // long.
        if (last > end - 1) last = end - 1;
        int len = last - first + 1;
        // Longer runs share the last counter, which keeps the index in range and makes them weigh
        // no more than longest.
        if (len > s->longest) len = s->longest;
        ++s->counts[len];
        if (pos >= end) break;
      }
    }
  }
  uint64_t s1 = 0, s2 = 0;
  for (int L = 1; L <= s->longest; ++L) {
    s1 += uint64_t(L) * s->counts[L];
    s2 += uint64_t(L) * uint64_t(L) * s->counts[L];
  }
  // s2 / s1 is the mean run length weighted by length, tested against percent / 100. Runs of 2 and
  // 6 give s1 = 8 and s2 = 40, a mean of 5: percent 400 passes as 3200 <= 4000, 600 fails as 4800
  // is more. A component without any runs is not selected.
  if (s1 > 0 && s1 * uint64_t(uint32_t(s->percent)) <= s2 * 100) {
    KDL_FRAME* T = s->target;
    for (const PM_RUN* r = runs; r; r = r->next) {
      const int y = r->row - K->top;
      // A target supplied by the caller may be smaller than comp, so rows and right ends are cut
      // to its size.
      if (y < 0 || y >= T->height) continue;
      const int x0 = r->first - K->left, x1 = std::min<int>(r->last - K->left, T->width - 1);
      if (x0 > x1) continue;
      bitrow_set_range(T->data + size_t(T->top + y) * T->bytes_per_row, T->left + x0,
                       T->left + x1);
    }
  }
  (void)row;
  (void)h;
  return 0;
}

}  // namespace

// Copies to the target those components of comp whose runs in the finer frame are long enough on
// average. Pixels are only added, so whatever a supplied target already holds stays. Returns the
// target, or null on failure.
KDL_FRAME* frame_select_cc_by_runs(KDL_FRAME* comp, KDL_FRAME* runs, int percent, int longest,
                                   int size_limit, uint32_t largest, int connectivity,
                                   KDL_FRAME* target) {
  // The three frames must differ, because the target is written while the other two are still
  // being used.
  if (!comp || !runs || comp == runs || target == comp || target == runs) return nullptr;
  if (connectivity != 4 && connectivity != 8) return nullptr;
  if (longest < 1 || percent < 0) return nullptr;
  // Set only when the target is created here, so the failure paths release that frame and not one
  // the caller supplied.
  KDL_FRAME* made = nullptr;
  if (!target) {
    const KDL_MARGINS m = {comp->top, comp->bottom, comp->left, comp->right};
    made = target = frame_create(comp->width, comp->height, &m);
    if (!target) return nullptr;
  }
  // One counter more than longest, so a run length can be used directly as the index; counter 0
  // stays unused.
  auto* counts = static_cast<uint32_t*>(mem_alloc(size_t(longest + 1) * sizeof(uint32_t)));
  if (!counts) {
    frame_release(&made);
    return nullptr;
  }
  const bool swap = frame_byte_order() == 1;
  // Only comp is swapped, as it is what the library scans. The callback uses its margins but not
  // its pixels, so it can run while the bytes are swapped.
  if (swap) frame_swap_bytes(comp);
  frame_fill_border(runs, 0);
  CcSelect s{comp, runs, target, counts, longest, percent, largest};
  const unsigned limit = size_limit > 0 ? unsigned(size_limit) : 0u;
  const int code = i_ccruns(comp->data, comp->bytes_per_row, comp->left, comp->top,
                            comp->width, comp->height, limit, limit, connectivity == 8 ? 1 : 0,
                            &s, cc_on_select, nullptr);
  if (swap) frame_swap_bytes(comp);
  mem_free(counts);
  // A supplied target keeps the components drawn before the failure, since each is written as soon
  // as it is selected.
  if (code != PIXMILL_OK) {
    frame_release(&made);
    return nullptr;
  }
  return target;
}
