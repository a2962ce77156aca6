// laypred.cpp: geometry predicates over layout blocks.
//
//   overlap:     lay_block_overlap, lay_above_reach, lay_above, lay_boxes_meet,
//                lay_clearly_above
//   distances:   lay_gap, lay_far_gap, lay_facing_extent, lay_facing_aspect,
//                lay_align_fit, lay_align_misfit, lay_overlap_percent,
//                lay_centre_offset
//   placement:   lay_page_centred, lay_position_class, lay_small_graphic,
//                lay_margin_strip, lay_no_successor
//   separation:  lay_separated, lay_alone_in_band, lay_text_between,
//                lay_merge_blocked, lay_sibling_conflict, lay_has_below,
//                lay_has_above
// Boxes are in points with inclusive edges; width is right - left + 1 and
// height bottom - top + 1. A measure that would divide by an empty width or
// height gives 0.
#include <page/layout.h>
#include <page/region.h>

#include <algorithm>
#include <cstdlib>

namespace {

int32_t width_of(const KDL_LAYOUT_BLOCK* b) { return b->right - b->left + 1; }
int32_t height_of(const KDL_LAYOUT_BLOCK* b) { return b->bottom - b->top + 1; }
// The comparison is strict and edges are inclusive, so boxes sharing an edge line count as
// overlapping, not as apart.
bool wholly_above(const KDL_LAYOUT_BLOCK* b, const KDL_LAYOUT_BLOCK* a) { return b->bottom < a->top; }
bool wholly_below(const KDL_LAYOUT_BLOCK* b, const KDL_LAYOUT_BLOCK* a) { return b->top > a->bottom; }
bool wholly_left(const KDL_LAYOUT_BLOCK* b, const KDL_LAYOUT_BLOCK* a) { return b->right < a->left; }
bool wholly_right(const KDL_LAYOUT_BLOCK* b, const KDL_LAYOUT_BLOCK* a) { return b->left > a->right; }
// A chained block is represented by the first block of its chain, so the searches that use this
// test skip it.
bool head(const KDL_LAYOUT_BLOCK& b) { return b.chained == 0; }
bool flow_kind(const KDL_LAYOUT_BLOCK& b) {
  return b.kind == LAY_KIND_BODY || b.kind == LAY_KIND_TABLE || b.kind == LAY_KIND_HEADING;
}
bool overlap_reach(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  return lay_block_overlap(a->left, a->reach_left, a->right, a->reach_right, b->left, b->reach_left,
                           b->right, b->reach_right, true);
}

}  // namespace

bool lay_block_overlap(int32_t a_left, int32_t a_reach_left, int32_t a_right, int32_t a_reach_right,
                       int32_t b_left, int32_t b_reach_left, int32_t b_right, int32_t b_reach_right,
                       bool with_reach) {
  // The narrower block sets the scale, so a slim column under a wide heading can still count as
  // overlapping.
  const int64_t w = std::min<int64_t>(int64_t(a_right) - a_left, int64_t(b_right) - b_left) + 1;
  // The shared width must reach 28 percent of the narrower block, rounded. For two blocks 100 wide
  // the need is 28: 0 to 99 against 70 to 169 shares 29 and passes, while a left edge at 72 shares
  // 27 and fails.
  const int64_t need = (28 * w + 50) / 100;
  const int64_t overlap = std::min<int64_t>(a_right, b_right) - std::max<int64_t>(a_left, b_left);
  if (overlap >= need) return true;
  if (!with_reach) return false;
  // For blocks lying side by side, the right reach of the left one must get as far as the other's
  // left edge, or the reach cannot join them.
  if ((a_right < b_left && b_left > a_reach_right) || (b_right < a_left && a_left > b_reach_right))
    return false;
  // The second test stretches both blocks to their left reach but keeps their own right edges, and
  // asks for 52 percent. Take 0 to 99 and 120 to 219, with the first reaching right to 120: if the
  // second reaches left to 40, they share 59 of the 52 needed.
  const int64_t w2 =
      std::min<int64_t>(int64_t(a_right) - a_reach_left, int64_t(b_right) - b_reach_left) + 1;
  const int64_t need2 = (52 * w2 + 50) / 100;
  const int64_t overlap2 =
      std::min<int64_t>(a_right, b_right) - std::max<int64_t>(a_reach_left, b_reach_left);
  return overlap2 >= need2;
}

bool lay_above_reach(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // Only the tops are compared, so the upper block may still run down beside or past the start of
  // the lower one.
  return overlap_reach(a, b) && a->top < b->top;
}

bool lay_above(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // The same relation on the boxes alone, for callers that must not let the reach join blocks.
  return lay_block_overlap(a->left, a->reach_left, a->right, a->reach_right, b->left, b->reach_left,
                           b->right, b->reach_right, false) &&
         a->top < b->top;
}

bool lay_boxes_meet(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // The horizontal test uses the left reach of each block, so boxes that do not touch on the page
  // can still meet. The distance functions then report 0 for them.
  return a->top <= b->bottom && b->top <= a->bottom && a->reach_left <= b->right &&
         b->reach_left <= a->right;
}

bool lay_clearly_above(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // Needs more than 4 points between the edges: with a bottom at 100, a top at 105 passes and one
  // at 104 does not.
  return b->top - 4 > a->bottom;
}

int32_t lay_gap(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  if (lay_boxes_meet(a, b)) return 0;
  const int32_t v = wholly_above(b, a) ? a->top - b->bottom : wholly_below(b, a) ? b->top - a->bottom : 0;
  const int32_t h = wholly_left(b, a) ? a->left - b->right : wholly_right(b, a) ? b->left - a->right : 0;
  // The larger of the two distances counts, not the diagonal: 10 points below and 30 to the right
  // gives 30.
  return std::max(v, h);
}

int32_t lay_far_gap(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  if (lay_boxes_meet(a, b)) return 0;
  // Measured to the far edge of b, so its own extent is included. With a ending at 100 and b
  // running from 110 to 130 the result is 30, where lay_gap gives 10.
  const int32_t v = wholly_above(b, a) ? a->top - b->top : wholly_below(b, a) ? b->bottom - a->bottom : 0;
  const int32_t h = wholly_left(b, a) ? a->left - b->left : wholly_right(b, a) ? b->right - a->right : 0;
  return std::max(v, h);
}

int32_t lay_facing_extent(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // Boxes that meet are not treated as side by side, so for them the width is returned.
  const bool beside = b->top <= a->bottom && a->top <= b->bottom && !lay_boxes_meet(a, b);
  return beside ? height_of(a) : width_of(a);
}

int32_t lay_facing_aspect(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  const int32_t w = width_of(b), h = height_of(b);
  if (wholly_above(b, a) || wholly_below(b, a)) return w > 0 ? int32_t(100 * int64_t(h) / w) : 0;
  return h > 0 ? int32_t(100 * int64_t(w) / h) : 0;
}

int32_t lay_align_fit(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // For stacked boxes the left and right edges are compared, otherwise the tops and bottoms. The
  // smaller difference wins, so one well aligned edge is enough for a good fit.
  if (wholly_above(b, a) || wholly_below(b, a))
    return std::min(std::abs(a->left - b->left), std::abs(a->right - b->right));
  return std::min(std::abs(a->top - b->top), std::abs(a->bottom - b->bottom));
}

int32_t lay_align_misfit(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  // The larger difference is returned, so both edges must agree for a small result. The direction
  // is chosen by horizontal overlap here, not by vertical separation as in lay_align_fit.
  if (b->right >= a->left && b->left <= a->right)
    return std::max(std::abs(a->left - b->left), std::abs(a->right - b->right));
  return std::max(std::abs(a->top - b->top), std::abs(a->bottom - b->bottom));
}

int32_t lay_overlap_percent(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  if (!lay_boxes_meet(a, b)) return 0;
  // Boxes may meet through their reach alone; the intersection of the plain boxes can then be
  // negative and is raised to 0.
  const int64_t iw = std::max<int64_t>(std::min(a->right, b->right) - std::max(a->left, b->left) + 1, 0);
  const int64_t ih = std::max<int64_t>(std::min(a->bottom, b->bottom) - std::max(a->top, b->top) + 1, 0);
  const int64_t s = std::min(int64_t(width_of(a)) * height_of(a), int64_t(width_of(b)) * height_of(b));
  if (s <= 0) return 0;
  // The share is taken of the smaller box and rounded: a common area of 500 against boxes of 1000
  // and 10000 gives 50.
  return int32_t((100 * iw * ih + s / 2) / s);
}

int32_t lay_centre_offset(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b) {
  const int32_t w = width_of(b);
  if (w <= 0) return 0;
  // The difference between the left and right margins is twice the distance of the centres. With a
  // from 100 to 199 and b from 120 to 159 the margins are 20 and 40, and 20 over b's width of 40
  // gives 50.
  return int32_t(100 * std::abs(int64_t(b->left - a->left) - (a->right - b->right)) / w);
}

bool lay_page_centred(const KDL_LAYOUT_BLOCK* b, int32_t page_width) {
  // The block's centre may lie up to a tenth of the page width from the page's centre: 61 points
  // on a page of 612.
  return 10 * std::abs(int64_t(b->left + b->right) / 2 - page_width / 2) <= page_width;
}

uint32_t lay_position_class(const KDL_LAYOUT_BLOCK* b, int32_t text_left, int32_t text_right) {
  const int64_t t = int64_t(text_right) - text_left + 1;
  const int64_t d = int64_t(b->left + b->right) / 2 - int64_t(text_right + text_left) / 2;
  // The left edge is tested before the centre, so a block starting in the first 8 percent of the
  // text width is class 1 even if it fills the whole width. For a text width of 500 that means
  // starting less than 40 points in.
  if (100 * int64_t(b->left - text_left) < 8 * t) return 1;
  // Beyond that the centre decides: more than a fifth of the text width to the right is 3, as far
  // to the left is 1, and what lies between is 2.
  if (10 * d > 2 * t) return 3;
  if (10 * d < -2 * t) return 1;
  return 2;
}

bool lay_small_graphic(const KDL_LAYOUT_BLOCK* g, int32_t a, int32_t b, int32_t c) {
  const int64_t w = width_of(g), area = w * height_of(g);
  // The caption inputs pass page width, text width and page height in that order. The graphic must
  // cover less than 60 percent of the page and be at most 92 percent of the page width and 97
  // percent of the text width.
  return 10 * area < 6 * int64_t(a) * c && 100 * w <= 92 * int64_t(a) && 100 * w <= 97 * int64_t(b);
}

bool lay_margin_strip(const KDL_LAYOUT_BLOCK* b, int32_t page_width) {
  // At most 36 points wide, counting both edges, and starting in the last tenth of the page.
  return b->right - b->left < 36 && b->left >= 90 * page_width / 100;
}

bool lay_no_successor(const int32_t* const* matrix, int count, int i) {
  for (int j = 0; j < count; j++)
    if (matrix[i][j]) return false;
  return true;
}

// ---- separation ----

bool lay_separated(const KDL_LAYOUT_BLOCK* a, const KDL_LAYOUT_BLOCK* b,
                   const KDL_LAYOUT_BLOCK* text, int text_count, const KDL_LAYOUT_BLOCK* rules,
                   int rule_count, LAY_SPAN_SCRATCH* sc, bool text_test, bool free_rules,
                   bool owned_rules) {
  // The two blocks are apart if another text block lies between them, or if blocks and rules cover
  // nearly all of the width they share. That shared width runs from ol to orr.
  const int32_t ol = std::max(a->left, b->left), orr = std::min(a->right, b->right);
  // Without shared width or a scratch there is nothing to count; need and open both stay 0, and
  // only the direct text test can then return true.
  const bool span = ol <= orr && sc && sc->open && sc->width > 0;
  auto index = [sc](int32_t x) { return std::clamp<int32_t>(x - sc->text_left, 0, sc->width - 1); };
  int32_t need = 0, lo = 0, hi = -1;
  if (span) {
    lo = index(ol);
    hi = index(orr);
    // The part of the scratch in use is set afresh on each call, so nothing left by an earlier
    // pair matters.
    for (int32_t i = lo; i <= hi; i++) sc->open[i] = 1;
    // At least 14 percent of the narrower block must stay open: 14 points if it is 100 wide.
    need = (14 * (std::min(a->right - a->left, b->right - b->left) + 1) + 50) / 100;
  }
  auto close = [&](int32_t from, int32_t to) {
    // A block or rule outside the shared width arrives with its ends reversed and must be dropped
    // here, before clamping could turn it into a valid slot.
    if (!span || from > to) return;
    for (int32_t i = index(std::max(from, ol)); i <= index(std::min(to, orr)); i++) sc->open[i] = 0;
  };
  for (int i = 0; text_test && i < text_count; i++) {
    const KDL_LAYOUT_BLOCK* c = &text[i];
    if (c == a || c == b || !head(*c) || !flow_kind(*c) || c->section != b->section) continue;
    // A block that follows a and precedes b, reach included, separates them at once, however
    // little of the width it covers.
    if (lay_above_reach(a, c) && lay_above_reach(c, b)) return true;
    // Others count by the width they cover, if they end below a's bottom and start above b's top.
    if (a->bottom < c->bottom && c->top < b->top) close(std::max(c->left, ol), std::min(c->right, orr));
  }
  for (int i = 0; rules && (free_rules || owned_rules) && i < rule_count; i++) {
    const KDL_LAYOUT_BLOCK& c = rules[i];
    if (c.source != REG_KIND_HLINE) continue;
    // Free and owned rules are switched on separately by the caller; the mark comes from
    // lay_rules_own.
    const bool free = c.next == -1;
    if ((free && !free_rules) || (!free && !owned_rules)) continue;
    // Rules get 10 points of slack at either end, so one that slightly overlaps a block's edge
    // still counts as lying between.
    if (c.bottom + 10 > a->bottom && b->top + 10 > c.top) close(std::max(c.left, ol), std::min(c.right, orr));
  }
  int32_t open = 0;
  for (int32_t i = lo; span && i <= hi; i++) open += sc->open[i];
  return open < need;
}

bool lay_alone_in_band(const KDL_LAYOUT_BLOCK* text, int n, int i, int32_t page_width) {
  const KDL_LAYOUT_BLOCK* b = &text[i];
  // Neighbours may intrude by 18 percent of the height: for a block from 100 to 119 that is 3
  // points.
  const int32_t h = height_of(b), m = 18 * h / 100;
  for (int k = 0; k < n; k++) {
    if (k == i) continue;
    const KDL_LAYOUT_BLOCK* c = &text[k];
    const bool top_in = c->top >= b->top && c->top <= b->bottom;
    const bool bottom_in = c->bottom >= b->top && c->bottom <= b->bottom;
    const bool ok = lay_boxes_meet(c, b) && lay_page_centred(c, page_width);
    // A neighbour starting inside the band is accepted only if it meets the block, is centred on
    // the page and starts in that last strip, here at 116 or lower. The next test mirrors this at
    // the upper edge.
    if (top_in && (!ok || c->top < b->bottom - m)) return false;
    if (!top_in && bottom_in && (!ok || c->bottom > b->top + m)) return false;
    // A box that spans the whole band from above to below leaves no room for exceptions.
    if (c->top < b->top && c->bottom > b->bottom) return false;
  }
  return true;
}

bool lay_text_between(const KDL_LAYOUT_BLOCK* g, const KDL_LAYOUT_BLOCK* t,
                      const KDL_LAYOUT_BLOCK* text, int n) {
  // Either block may come first, so both directions are worked out once and the loop looks for a
  // block lying between in the matching one.
  const bool t_above = lay_above_reach(t, g), g_above = lay_above_reach(g, t);
  for (int k = 0; k < n; k++) {
    const KDL_LAYOUT_BLOCK* c = &text[k];
    if (c == t || !head(*c)) continue;
    if (t_above && lay_above_reach(c, g) && lay_above_reach(t, c)) return true;
    if (g_above && lay_above_reach(g, c) && lay_above_reach(c, t)) return true;
  }
  return false;
}

bool lay_merge_blocked(const KDL_LAYOUT_BLOCK* text, int n, int p, int c) {
  const KDL_LAYOUT_BLOCK& P = text[p];
  const KDL_LAYOUT_BLOCK& C = text[c];
  // If c starts further right and the two share at least 10 points of height, they stand side by
  // side and are not one text.
  if (C.left > P.left && P.top + 10 <= C.bottom && C.top + 10 <= P.bottom) return true;
  // Only a c that starts more than 30 points left of p leaves room beside p for a third block;
  // otherwise there is nothing to look for.
  if (P.left - C.left <= 30) return false;
  for (int x = 0; x < n; x++) {
    const KDL_LAYOUT_BLOCK& X = text[x];
    if (x == p || x == c || !flow_kind(X)) continue;
    // Looks for a block level with p that starts left of it and extends at least to c's left edge.
    // Merging would close the text around it, unless it leads into p by its own chain.
    if (!(X.bottom >= P.top && X.top <= P.bottom && X.left < P.left && X.right >= C.left)) continue;
    // Its chain, followed at most n steps, does not reach p.
    bool reaches = false;
    int at = X.next;
    // The step limit ends the walk even if the chain loops, and the range test stops it at -1.
    for (int steps = 0; at >= 0 && at < n && steps < n; steps++, at = text[at].next)
      if (at == p) {
        reaches = true;
        break;
      }
    if (!reaches) return true;
  }
  return false;
}

bool lay_sibling_conflict(const KDL_LAYOUT_BLOCK* text, int c, const uint8_t* children, int count,
                          const uint16_t* in_degree, const int32_t* const* matrix) {
  // Starts at the second child, so the first in the list never raises a conflict.
  for (int k = 1; k < count; k++) {
    const int x = children[k];
    if (x == c) continue;
    if (!(text[c].left > text[x].right)) continue;
    // A sibling lying wholly to the left of c conflicts if it has further predecessors: more than
    // two, or exactly two when c is not one of them.
    if (in_degree[x] > 2 || (in_degree[x] > 1 && matrix[c][x] == 0)) return true;
  }
  return false;
}

bool lay_has_below(const KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int gn,
                   int t) {
  const KDL_LAYOUT_BLOCK* T = &text[t];
  for (int k = 0; k < gn; k++) {
    const KDL_LAYOUT_BLOCK* g = &graphics[k];
    // The top may lie above the text's bottom, giving a negative distance, so an overlapping
    // graphic counts as long as it ends no higher than the text.
    if (overlap_reach(T, g) && g->bottom >= T->bottom && g->top - T->bottom <= 24) return true;
  }
  for (int k = 0; k < n; k++) {
    const KDL_LAYOUT_BLOCK* c = &text[k];
    if (k == t) continue;
    // A caption must start at or below the text's bottom and within 42 points of it; an
    // overlapping one is not accepted here.
    if (c->kind == LAY_KIND_CAPTION && c->top - T->bottom >= 0 && c->top - T->bottom <= 42 &&
        overlap_reach(T, c))
      return true;
    // Flow text of the same section counts at any distance, but only by its plain box, not its
    // reach.
    if (head(*c) && flow_kind(*c) && c->section == T->section && lay_above(T, c)) return true;
  }
  return false;
}

bool lay_has_above(const KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int gn,
                   int t) {
  const KDL_LAYOUT_BLOCK* T = &text[t];
  for (int k = 0; k < gn; k++) {
    const KDL_LAYOUT_BLOCK* g = &graphics[k];
    // Mirrors the graphics test of lay_has_below: the graphic starts no lower than the text and
    // ends at most 24 points above it, overlap included.
    if (overlap_reach(T, g) && T->top >= g->top && T->top - g->bottom <= 24) return true;
  }
  for (int k = 0; k < n; k++) {
    const KDL_LAYOUT_BLOCK* c = &text[k];
    if (k == t) continue;
    // Unlike in lay_has_below, a caption that overlaps the text is accepted, since only its top
    // has to be at or above the text's top.
    if (c->kind == LAY_KIND_CAPTION && T->top >= c->top && T->top - c->bottom <= 42 &&
        overlap_reach(T, c))
      return true;
    if (head(*c) && flow_kind(*c) && c->section == T->section && lay_above(c, T)) return true;
  }
  return false;
}
