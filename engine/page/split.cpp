// split.cpp: splitting a scan of two facing pages and turning between them.
//
//   entries:   D_SplitImageIn2, D_TurnPage
//   detection: prep_split_detect, split_vertical_rules,
//              split_horizontal_rules, split_find_gutters,
//              split_level_shifts
//   cut:       split_page_cut, split_page_select
//
// The detection looks at level 3: the text's extent without solid areas,
// rules and their neighbours, white gutters in the middle third (a fold
// rule inside one moves the cuts to its sides), rules at the outer edges
// (mirrored to the other page) and horizontal rules at the top and bottom.
#include <page/split.h>
#include <page/zonemap.h>

#include <api/page.h>
#include <core/bbox.h>
#include <core/cc.h>
#include <core/fill.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/tagmap.h>
#include <core/values.h>
#include <page/band.h>
#include <page/decode.h>
#include <page/pagerot.h>
#include <page/prep.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

KDL_SPLIT prep_split = {0, 0, 0, 0, 0, 0, 1, 0};
KDL_SPLIT_HALVES prep_split_halves = {};

namespace {

enum : uint32_t { STATUS_SPLIT = 19 };

KDL_FRAME* frame_new(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  return frame_create(w, h, &FRAME_MARGINS_LIB);
}

// Distance of a column range from a column: 0 when it spans it, else the
// distance of its nearer side.
int32_t centre_distance(int32_t left, int32_t right, int32_t centre) {
  if (left <= centre && centre <= right) return 0;
  return left > centre ? left - centre : centre - right;
}

int32_t split_centre = 0;

int box_centre_order(const void* a, const void* b) {
  const KDL_BBOX* x = static_cast<const KDL_BBOX*>(a);
  const KDL_BBOX* y = static_cast<const KDL_BBOX*>(b);
  const int32_t dx = centre_distance(x->left, x->right, split_centre);
  const int32_t dy = centre_distance(y->left, y->right, split_centre);
  return dx < dy ? -1 : dx > dy ? 1 : 0;
}

int gutter_centre_order(const void* a, const void* b) {
  const PREP_GUTTER* x = static_cast<const PREP_GUTTER*>(a);
  const PREP_GUTTER* y = static_cast<const PREP_GUTTER*>(b);
  const int32_t dx = centre_distance(x->first, x->last, split_centre);
  const int32_t dy = centre_distance(y->first, y->last, split_centre);
  return dx < dy ? -1 : dx > dy ? 1 : 0;
}

// The component boxes of a frame (8-connected), in list order. *n := the
// count; null with *n 0 when there are none; -2 in *rc on failure.
KDL_BBOX* component_boxes(KDL_FRAME* f, int* n, int* rc) {
  *n = 0;
  KDL_CC_LIST* list = cc_list_on_frame(f, nullptr, 1);
  if (!list || cc_list_collect(list) != 1) {
    cc_list_free(list);
    *rc = -2;
    return nullptr;
  }
  int count = 0;
  for (KDL_CC_ENTRY* e = list->first; e; e = e->next) ++count;
  KDL_BBOX* boxes = nullptr;
  if (count > 0) {
    boxes = static_cast<KDL_BBOX*>(mem_tempip_alloc(sizeof(KDL_BBOX) * size_t(count)));
    if (!boxes) {
      cc_list_free(list);
      *rc = -2;
      return nullptr;
    }
    int i = 0;
    for (KDL_CC_ENTRY* e = list->first; e; e = e->next, ++i)
      boxes[i] = {int16_t(e->y), int16_t(e->y + e->height - 1), int16_t(e->x),
                  int16_t(e->x + e->width - 1)};
  }
  cc_list_free(list);
  *n = count;
  return boxes;
}

// The work frames of one detection; all released by release().
struct SPLIT_WORK {
  KDL_FRAME *s3, *s1, *n1, *v3, *e3, *q3, *seed, *grown, *k3, *x3, *y3;
  KDL_BBOX *boxes_v, *boxes_h;
  PREP_GUTTER* gutters;
  KDL_RUNHIST_SET* runs;
  KDL_PROFILE* profile;
  void release() {
    for (KDL_FRAME** f : {&s3, &s1, &n1, &v3, &e3, &q3, &seed, &grown, &k3, &x3, &y3})
      frame_release(f);
    mem_tempip_free(boxes_v);
    mem_tempip_free(boxes_h);
    mem_tempip_free(gutters);
    frame_runhist_set_free(runs);
    profile_free(profile);
  }
};

int ilog2(int v) {
  int s = 0;
  while (v >= 2) v >>= 1, ++s;
  return s;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The decision on the work frames; fills prep_split on success.
int detect(SPLIT_WORK& w, KDL_FRAME* p1, KDL_FRAME* d3, KDL_FRAME* l3) {
  const int W1 = p1->width, H1 = p1->height;
  const int W3 = d3->width, H3 = d3->height;
  if (W3 != W1 / 4 || H3 != H1 / 4 || l3->width != W3 || l3->height != H3) return -2;
  // Solid areas and the page without them.
  w.s3 = frame_new(W3, H3);
  w.s1 = frame_new(W1, H1);
  w.n1 = frame_new(W1, H1);
  if (!w.s3 || !w.s1 || !w.n1) return -2;
  if (frame_erode(d3, w.s3, selem_box6) != 0) return -2;
  if (frame_expand4(w.s3, w.s1, FRAME_SWAP_AROUND) != 0) return -2;
  frame_rasterop(p1, w.n1, FRAME_OP_COPY);
  frame_rasterop(w.s1, w.n1, FRAME_OP_ANDNOT);
  frame_release(&w.s1);
  // Rules.
  w.v3 = split_vertical_rules(w.n1);
  w.e3 = split_horizontal_rules(w.n1);
  w.q3 = frame_new(W3, H3);
  if (!w.v3 || !w.e3 || !w.q3) return -2;
  if (frame_reduce4(w.n1, w.q3, 2, 3, FRAME_SWAP_AROUND) != 0) return -2;
  frame_release(&w.n1);
  // What touches solids or vertical rules leaves the text.
  w.seed = frame_new(W3, H3);
  w.grown = frame_new(W3, H3);
  if (!w.seed || !w.grown) return -2;
  if (frame_dilate(w.s3, w.seed, selem_box6) != 0) return -2;
  frame_rasterop(w.v3, w.seed, FRAME_OP_OR);
  if (frame_seed_fill(w.seed, l3, w.grown, SEED_FILL_8, 4) != 0) return -2;
  frame_rasterop(w.grown, w.q3, FRAME_OP_ANDNOT);
  w.k3 = frame_new(W3, H3);
  w.x3 = frame_new(W3, H3);
  w.y3 = frame_new(W3, H3);
  if (!w.k3 || !w.x3 || !w.y3) return -2;
  frame_rasterop(w.q3, w.k3, FRAME_OP_COPY);
  frame_rasterop(w.e3, w.k3, FRAME_OP_ANDNOT);
  // Text extent across and down.
  uint16_t bx[4], by[4];
  if (frame_close_hline(w.k3, w.x3, 20) != 0 || frame_open_hline(w.x3, w.x3, 10) != 0) return -2;
  frame_ink_bbox(w.x3, bx);
  if (frame_dilate_hline(w.k3, w.y3, 20) != 0 || frame_dilate_vline(w.y3, w.y3, 20) != 0 ||
      frame_erode_vline(w.y3, w.y3, 20) != 0 || frame_erode_hline(w.y3, w.y3, 20) != 0 ||
      frame_open(w.y3, w.y3, selem_box2) != 0)
    return -2;
  frame_ink_bbox(w.y3, by);
  if (bx[0] == 65535 || by[0] == 65535) return 1;
  const int32_t c0 = bx[2], c1 = bx[3], r0 = by[0], r1 = by[1];
  if (r1 - r0 < 25 || c1 - c0 < 25) return 1;
  const int32_t centre = (c0 + c1 + 1) / 2;
  const int32_t third = (c1 - c0 + 1) / 3;
  const int32_t lo = c0 + third, hi = c1 - third;
  split_centre = centre;

  int rc = 0, nv = 0, nh = 0;
  w.boxes_v = component_boxes(w.v3, &nv, &rc);
  if (rc == 0) w.boxes_h = component_boxes(w.e3, &nh, &rc);
  if (rc != 0) return -2;
  if (nv > 1) std::qsort(w.boxes_v, size_t(nv), sizeof(KDL_BBOX), box_centre_order);
  int k = 0;
  while (k < nv && w.boxes_v[k].left >= lo && w.boxes_v[k].right <= hi) ++k;

  // Gutters: columns of the middle third white over nearly the whole text.
  const KDL_BBOX mid = {int16_t(r0), int16_t(r1), int16_t(lo), int16_t(hi)};
  w.runs = frame_longest_runs(w.q3, 0, 0, &mid);
  const int ncols = hi - lo + 1;
  w.gutters = static_cast<PREP_GUTTER*>(mem_tempip_alloc(sizeof(PREP_GUTTER) * size_t((ncols + 1) / 2 + 1)));
  if (!w.runs || !w.gutters) return -2;
  const int32_t h = r1 - r0;
  int32_t t = 95 * (h + 1) / 100;
  int ng = split_find_gutters(w.runs->arrays[0], ncols, t, w.gutters);
  while (ng == 0 && t - 1 > 9 * (h - 1) / 10) {
    --t;
    ng = split_find_gutters(w.runs->arrays[0], ncols, t, w.gutters);
  }
  const int32_t t_last = t - 1 > 0 ? t - 1 : 1;
  for (int i = 0; i < ng; ++i) w.gutters[i].first += lo, w.gutters[i].last += lo;
  if (ng > 1) std::qsort(w.gutters, size_t(ng), sizeof(PREP_GUTTER), gutter_centre_order);

  int32_t left_cut, right_cut;
  if (ng == 0) {
    const int32_t count = (c1 / 8) * 8 + 8;
    w.profile = profile_new(count);
    if (!w.profile) return -2;
    KDL_COLUMN_COUNTS cc = {w.profile->values, count};
    frame_column_counts(w.q3, r0, r1, 0, &cc);
    int32_t value = 0, cut;
    if (k > 0) {
      cut = profile_extreme(w.profile, w.boxes_v[0].left - 5, w.boxes_v[0].right + 5, 0, &value);
    } else {
      cut = profile_extreme(w.profile, lo, hi, 0, &value);
      if (value > (r1 - r0 + 1) / 10) return 1;
    }
    if (cut < 0) return 1;
    left_cut = right_cut = cut;
  } else {
    int best = -1;
    int32_t best_score = 0;
    const KDL_BBOX* best_rule = nullptr;
    for (int i = 0; i < ng; ++i) {
      const PREP_GUTTER& g = w.gutters[i];
      const KDL_BBOX* rule = nullptr;
      int32_t rule_d = 0;
      for (int j = 0; j < k; ++j) {
        const KDL_BBOX& b = w.boxes_v[j];
        const int32_t d = (b.right >= g.first && b.left <= g.last)
                              ? 0
                              : std::min(std::abs(b.right - g.first), std::abs(b.left - g.last));
        if (d < 5 && (!rule || d < rule_d)) rule = &b, rule_d = d;
      }
      const int32_t bonus = rule ? 20 * (rule->bottom - rule->top) / t_last - rule_d : 0;
      const int32_t score = centre_distance(g.first, g.last, centre) - bonus -
                            std::min(2 * (g.last - g.first + 1), int32_t(20));
      if (score < 10000 && (best < 0 || score < best_score)) {
        best = i, best_score = score, best_rule = rule;
      }
    }
    if (best < 0) {
      best = 0;
      best_rule = nullptr;
      // The first gutter's own rule, found as above.
      for (int j = 0; j < k; ++j) {
        const KDL_BBOX& b = w.boxes_v[j];
        const PREP_GUTTER& g = w.gutters[0];
        const int32_t d = (b.right >= g.first && b.left <= g.last)
                              ? 0
                              : std::min(std::abs(b.right - g.first), std::abs(b.left - g.last));
        if (d < 5 && !best_rule) best_rule = &b;
      }
    }
    const PREP_GUTTER& g = w.gutters[best];
    const int32_t half = std::min((g.last - g.first) / 2, int32_t(2));
    if (best_rule && best_rule->left - g.first >= half && g.last - best_rule->right >= half) {
      left_cut = clamp(best_rule->left - 1, g.first, g.last);
      right_cut = clamp(best_rule->right + 1, g.first, g.last);
    } else {
      left_cut = right_cut = (g.first + g.last) / 2;
    }
  }

  // Outer edges: rules beyond the text, mirrored to the other side.
  bool has_m1 = false, has_m2 = false;
  int32_t m1 = 0, m2 = 0;
  for (int j = 0; j < nv; ++j) {
    const KDL_BBOX& b = w.boxes_v[j];
    if (c0 - b.right > 3 && (!has_m1 || b.right + 1 > m1)) has_m1 = true, m1 = b.right + 1;
    if (b.left - c1 > 3 && (!has_m2 || b.left - 1 < m2)) has_m2 = true, m2 = b.left - 1;
  }
  const int32_t a = has_m1 ? m1 : c0 - 1;
  const int32_t bb = has_m2 ? m2 : c1 + 1;
  const int32_t wmax = std::max(left_cut - a, bb - right_cut);
  const int32_t left1 = has_m1 ? std::max(a, int32_t(0))
                                : has_m2 ? std::max(left_cut - wmax, int32_t(0)) : 0;
  const int32_t right2 = has_m2 ? std::min(bb, int32_t(W3 - 1))
                                 : has_m1 ? std::min(right_cut + wmax, int32_t(W3 - 1)) : W3 - 1;

  // Top and bottom from horizontal rules across a cut or outside the pages.
  int32_t top = 0, bottom = H3 - 1;
  bool top_done = false, bottom_done = false;
  int32_t above = -1, below = -1;
  for (int j = 0; j < nh; ++j) {
    const KDL_BBOX& b = w.boxes_h[j];
    const bool straddles = (b.left < left_cut && left_cut < b.right) ||
                           (b.left < right_cut && right_cut < b.right);
    const bool inside = b.left > left1 && b.right < right2;
    if (!straddles && inside) continue;
    if (!top_done) {
      if (b.top <= r0 && r0 <= b.bottom + 1) {
        top = r0 - 1;
        top_done = true;
      } else if (r0 - b.bottom > 0 && (above < 0 || r0 - b.bottom < r0 - w.boxes_h[above].bottom)) {
        above = j;
      }
    }
    if (!bottom_done) {
      if (b.top - 1 <= r1 && r1 <= b.bottom) {
        // The rule's top row, but never above the last text row.
        bottom = std::max(int32_t(b.top + 1), r1 + 1);
        bottom_done = true;
      } else if (b.top - r1 > 0 && (below < 0 || b.top - r1 < w.boxes_h[below].top - r1)) {
        below = j;
      }
    }
  }
  if (!top_done && above >= 0) top = w.boxes_h[above].bottom + 1;
  if (!bottom_done && below >= 0) bottom = w.boxes_h[below].top - 1;
  top = clamp(top, 0, H3 - 1);
  bottom = clamp(bottom, top, H3 - 1);

  int sx = 0, sy = 0;
  split_level_shifts(W3, H3, &sx, &sy);
  // Level-3 rows and columns past the page's own (its height and width
  // rounded up to 32) are cut back to the page.
  const int32_t last_row = eng_page_image.rows - 1;
  const int32_t last_col = eng_page_image.bpr * 8 - 1;
  prep_split.top = std::min(top << sy, last_row);
  prep_split.bottom = std::min(bottom << sy, last_row);
  prep_split.left1 = std::min(left1 << sx, last_col);
  prep_split.right1 = std::min(left_cut << sx, last_col);
  prep_split.left2 = std::min(right_cut << sx, last_col);
  prep_split.right2 = std::min(right2 << sx, last_col);
  prep_split.mode = 2;
  return 0;
}

// Writes `count` bytes (null src: zeros) at offset `at` of the right half's
// region, whose first `swap` bytes live in the swap block.
void right_put(uint8_t* region, uint8_t* block, size_t swap, size_t at, const uint8_t* src,
               size_t count) {
  while (count > 0) {
    size_t n = count;
    uint8_t* dst;
    if (at < swap) {
      if (at + n > swap) n = swap - at;
      dst = block + at;
    } else {
      dst = region + at;
    }
    if (src) {
      std::memcpy(dst, src, n);
      src += n;
    } else {
      std::memset(dst, 0, n);
    }
    at += n;
    count -= n;
  }
}

}  // namespace

int split_find_gutters(const int32_t* runs, int n, int32_t t, PREP_GUTTER* gutters) {
  int count = 0;
  bool open = false;
  for (int c = 0; c < n; ++c) {
    if (runs[c] >= t) {
      if (!open) gutters[count].first = c, open = true;
    } else if (open) {
      gutters[count++].last = c - 1;
      open = false;
    }
  }
  if (open) gutters[count++].last = n - 1;
  return count;
}

void split_level_shifts(int w3, int h3, int* sx, int* sy) {
  const int pw = (eng_page_image.width + 31) / 32 * 32;
  const int ph = (eng_page_image.rows + 31) / 32 * 32;
  *sx = w3 > 0 && pw / w3 >= 1 ? ilog2(pw / w3) : 0;
  *sy = h3 > 0 && ph / h3 >= 1 ? ilog2(ph / h3) : 0;
}

KDL_FRAME* split_vertical_rules(KDL_FRAME* n1) {
  const int W = n1->width, H = n1->height;
  KDL_FRAME* a = frame_new(W, H / 2);
  KDL_FRAME* b = frame_new(W, H / 4);
  KDL_FRAME* c = frame_new(W, H / 4);
  KDL_FRAME* d = frame_new(W / 2, H / 4);
  KDL_FRAME* v = frame_new(W / 4, H / 4);
  int rc = a && b && c && d && v ? 0 : -2;
  if (rc == 0) rc = frame_halve_v(n1, a, FRAME_OP_AND);
  if (rc == 0) rc = frame_halve_v(a, b, FRAME_OP_AND);
  if (rc == 0) rc = frame_open_vline(b, c, 5);
  if (rc == 0) rc = frame_dilate_hline(c, c, 2);
  if (rc == 0) rc = frame_close_vline(c, c, 8);
  if (rc == 0) rc = frame_open_vline(c, c, 16);
  if (rc == 0) rc = frame_dilate_hline(c, c, 3);
  if (rc == 0) rc = frame_close_vline(c, c, 30);
  if (rc == 0) rc = frame_open_vline(c, c, 50);
  if (rc == 0) {
    frame_rasterop(b, c, FRAME_OP_AND);
    rc = frame_open_vline(c, c, 5);
  }
  if (rc == 0) rc = frame_halve_h(c, d, 2);
  if (rc == 0) rc = frame_halve_h(d, v, 2);
  frame_release(&a);
  frame_release(&b);
  frame_release(&c);
  frame_release(&d);
  if (rc != 0) frame_release(&v);
  return v;
}

KDL_FRAME* split_horizontal_rules(KDL_FRAME* n1) {
  const int W = n1->width, H = n1->height;
  KDL_FRAME* a = frame_new(W / 2, H);
  KDL_FRAME* b = frame_new(W / 4, H);
  KDL_FRAME* c = frame_new(W / 4, H / 2);
  KDL_FRAME* e = frame_new(W / 4, H / 4);
  int rc = a && b && c && e ? 0 : -2;
  if (rc == 0) rc = frame_halve_h(n1, a, 3);
  if (rc == 0) rc = frame_halve_h(a, b, 3);
  if (rc == 0) rc = frame_open_hline(b, b, 10);
  if (rc == 0) rc = frame_close_hline(b, b, 2);
  if (rc == 0) rc = frame_open_hline(b, b, 50);
  if (rc == 0) rc = frame_halve_v(b, c, FRAME_OP_OR);
  if (rc == 0) rc = frame_halve_v(c, e, FRAME_OP_OR);
  frame_release(&a);
  frame_release(&b);
  frame_release(&c);
  if (rc != 0) frame_release(&e);
  return e;
}

int prep_split_detect(KDL_FRAME* l1, KDL_FRAME* dense, KDL_FRAME* light) {
  // Nothing of an earlier page may stand for this one.
  prep_split.mode = 1;
  if (!l1 || !dense || !light) return -2;
  mem_tempip_create();
  SPLIT_WORK w = {};
  const int rc = detect(w, l1, dense, light);
  w.release();
  mem_tempip_destroy();
  if (rc != 0) prep_split.mode = 1;
  return rc < 0 ? -2 : 0;
}

void split_page_select(uint8_t* first, int32_t bpr, int32_t rows) {
  KDL_PAGE_IMAGE& p = eng_page_image;
  p.data = first;
  p.rows = rows;
  p.bpr = bpr;
  p.width = bpr * 8;
  p.end = first + size_t(bpr) * size_t(rows);
  p.row = p.end;
  p.expected = 0;
  eng_page_info.height = rows;
  // The zone maps cover the page that is current now.
  zone_maps_create();
}

int split_page_cut(int32_t top, int32_t bottom, int32_t left1, int32_t right1, int32_t left2,
                   int32_t right2, uint8_t* first, int32_t bpr, int32_t height) {
  if (!first || bpr <= 0 || height <= 0 || top < 0 || bottom < top || bottom >= height ||
      left1 < 0 || right1 < left1 || left2 < 0 || right2 < left2 || right1 >= bpr * 8 ||
      right2 >= bpr * 8)
    return -2;
  const int32_t h = bottom - top + 1;
  const int32_t R = (bottom - top + 32) / 32 * 32;
  const int32_t R2 = R + 32;
  const int32_t off1 = left1 / 8, off2 = left2 / 8;
  const int32_t bytes1 = (right1 + 7) / 8 - off1 + 1;
  const int32_t bytes2 = (right2 + 7) / 8 - off2 + 1;
  const int32_t bpr1 = (bytes1 + 3) / 4 * 4, bpr2 = (bytes2 + 3) / 4 * 4;
  // Bytes taken from each page row: whole bytes, inside the row.
  const int32_t take1 = std::min(bytes1, bpr - off1);
  const int32_t take2 = std::min(bytes2, bpr - off2);
  const size_t page_bytes = size_t(bpr) * size_t(height);
  const size_t left_bytes = size_t(R2) * size_t(bpr1);
  const size_t right_bytes = size_t(R2) * size_t(bpr2);
  // Each half lies within the page rows.
  if (left_bytes > page_bytes || right_bytes > page_bytes || take1 <= 0 || take2 <= 0) return -2;
  uint8_t* const end = first + page_bytes;
  uint8_t* const region = end - right_bytes;  // the right half's place
  const size_t swap = first + left_bytes > region ? size_t(first + left_bytes - region) : 0;

  uint8_t* block = nullptr;
  if (swap > 0) {
    block = static_cast<uint8_t*>(mem_imlife_alloc(swap));
    if (!block) return -2;
  }
  // The right half's rows, before the left half is packed over them.
  uint8_t* temp = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(h) * size_t(take2)));
  if (!temp) {
    mem_free(block);
    return -2;
  }
  for (int32_t i = 0; i < h; ++i)
    std::memcpy(temp + size_t(i) * size_t(take2),
                first + size_t(top + i) * size_t(bpr) + size_t(off2), size_t(take2));
  // The left half from the top: each row moves to an address at or before
  // its source, so the rows below are still unread.
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* dst = first + size_t(i) * size_t(bpr1);
    std::memmove(dst, first + size_t(top + i) * size_t(bpr) + size_t(off1), size_t(take1));
    std::memset(dst + take1, 0, size_t(bpr1 - take1));
  }
  std::memset(first + size_t(h) * size_t(bpr1), 0, size_t(R2 - h) * size_t(bpr1));
  // The right half: cleared reserve and fill rows, then its rows; the part
  // over the left half goes to the swap block.
  right_put(region, block, swap, 0, nullptr, size_t(32 + R - h) * size_t(bpr2));
  for (int32_t i = 0; i < h; ++i) {
    const size_t at = size_t(32 + R - h + i) * size_t(bpr2);
    right_put(region, block, swap, at, temp + size_t(i) * size_t(take2), size_t(take2));
    right_put(region, block, swap, at + size_t(take2), nullptr, size_t(bpr2 - take2));
  }
  mem_free(temp);

  KDL_SPLIT_HALVES& s = prep_split_halves;
  s.data1 = first;
  s.data2 = end - size_t(R) * size_t(bpr2);
  s.swap_size = int32_t(swap);
  s.swap_block = block;
  s.swap_area = region;
  s.bpr1 = bpr1;
  s.bpr2 = bpr2;
  s.rows1 = s.rows2 = R;
  s.current = 0;
  return 0;
}

int D_SplitImageIn2(void) {
  prep_split.mode = 1;
  prep_split.angle = 0;
  prep_page_to_lib_order();
  int32_t angle = 0, confidence = 0;
  prep_detect_skew(&angle, &confidence);
  // A skew beyond 45 units either way is taken out before the detection.
  if ((angle > 45 || angle < -45) && prep_deskew(angle, 0) == 0) prep_split.angle = angle;
  prep_page_from_lib_order();
  prep_bands_reset();

  KDL_PAGE_IMAGE wide = eng_page_image;
  const size_t reserve = size_t(32) * size_t(wide.bpr);
  wide.data -= reserve;
  wide.end += reserve;
  wide.rows += 64;
  wide.more = 0;
  prep_split.mode = 1;
  prep_run_band_passes(&wide, 0, PREP_BAND_SPLIT_ONLY);
  eng_new_page_reset();

  int cut = -1;
  if (prep_split.mode == 2) {
    const KDL_SPLIT& s = prep_split;
    cut = split_page_cut(s.top, s.bottom, s.left1, s.right1, s.left2, s.right2,
                         eng_page_image.data, eng_page_image.bpr, eng_page_image.rows);
  }
  if (cut == 0) {
    split_page_select(prep_split_halves.data1, prep_split_halves.bpr1, prep_split_halves.rows1);
    eng_status_set(STATUS_SPLIT, 1);
  } else {
    // No bounds for this page, or a cut that could not be made: one page.
    prep_split.mode = 1;
    eng_status_set(STATUS_SPLIT, 0);
  }
  return 0;
}

int D_TurnPage(void) {
  KDL_SPLIT_HALVES& s = prep_split_halves;
  if (prep_split.mode != 2) return 1;
  // Only while the current page is still the half the split made: a page
  // acquired since has another image and no swap block (it went with the
  // image-lifetime pool).
  const KDL_PAGE_IMAGE& p = eng_page_image;
  const bool left = s.current == 0;
  if (p.data != (left ? s.data1 : s.data2) || p.bpr != (left ? s.bpr1 : s.bpr2) ||
      p.rows != (left ? s.rows1 : s.rows2)) {
    prep_split.mode = 1;
    return 1;
  }
  if (s.swap_size > 0) std::swap_ranges(s.swap_area, s.swap_area + s.swap_size, s.swap_block);
  if (s.current == 0) {
    split_page_select(s.data2, s.bpr2, s.rows2);
    s.current = 1;
  } else {
    split_page_select(s.data1, s.bpr1, s.rows1);
    s.current = 0;
  }
  eng_new_page_reset();
  return s.current + 1;
}
