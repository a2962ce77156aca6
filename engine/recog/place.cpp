// place.cpp: line placement: which line of its region a word belongs to.
//
//   measures:  line_project, line_hest, line_established, overlap helpers
//   scoring:   line_score, line_choose (scores_collect, line_decide)
//   outcomes:  line_join, line_insert, line_leave, lines_merge,
//              words_merge_overlapping, lines_are_one,
//              line_resolve_ambiguous, line_split_across,
//              clu_split_across_lines, line_drop_cap, line_new_check
//   entry:     line_place
//   fragments: rec_fragment_split_at_row
#include <core/bbox.h>
#include <core/mem.h>
#include <page/region.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/collect.h"
#include "recog/estimate.h"
#include "recog/fragment.h"
#include "recog/line.h"
#include "recog/sizestats.h"
#include "recog/span.h"

// Decides which line of its region a word joins, or whether it founds a new one. line_place
// detaches the word, line_choose scores the region's lines into line_table, and line_decide or
// line_resolve_ambiguous acts on the best entries by joining, merging lines or splitting the word.
// The table is shared state, valid for the word last scored, so the outcome functions must run
// before another word is scored. Joining can merge the word away; the caller's slot is then set to
// null, and the old pointer must not be used again.
LINE_CANDIDATE line_table[LINE_CANDIDATES];

namespace {

// Rows are inclusive: top 10 and bottom 19 give a height of 10.
int hgt(const KDL_CLUSTER* c) { return c->bottom - c->top + 1; }

// Vertical overlap: the smaller bottom minus the larger top.
int vov(int t1, int b1, int t2, int b2) { return std::min(b1, b2) - std::max(t1, t2); }
// There is no +1 here, unlike in hgt: two words sharing exactly one row give 0, and adjoining
// words give -1.
int vov(const KDL_CLUSTER* a, const KDL_CLUSTER* b) { return vov(a->top, a->bottom, b->top, b->bottom); }
bool hov(const KDL_CLUSTER* a, const KDL_CLUSTER* b) {
  return std::min(a->right, b->right) >= std::max(a->left, b->left);
}

// A chain ends at the line's last word, whatever that word's next holds, so walks over a line step
// through here.
KDL_CLUSTER* next_in(const KDL_LINE* l, const KDL_CLUSTER* w) { return w == l->last ? nullptr : w->next; }

int word_count(const KDL_LINE* l) {
  int n = 0;
  for (const KDL_CLUSTER* w = l->first; w; w = next_in(l, w)) n++;
  return n;
}

bool listed(const KDL_LINE* l, int region) {
  KDL_LINE** head = line_region_head(region);
  for (const KDL_LINE* m = head ? *head : nullptr; m; m = m->next)
    if (m == l) return true;
  return false;
}

int middle(const KDL_LINE* l) { return (l->top + l->bottom) / 2; }

// Whether the word is in the line's chain (addresses only: the word may
// be gone).
bool holds(const KDL_LINE* l, const KDL_CLUSTER* c) {
  for (const KDL_CLUSTER* w = l->first; w; w = next_in(l, w))
    if (w == c) return true;
  return false;
}

// Whether the word is in the line's chain from `from` on.
bool chain_holds(const KDL_LINE* l, const KDL_CLUSTER* from, const KDL_CLUSTER* c) {
  for (const KDL_CLUSTER* w = from; w; w = next_in(l, w))
    if (w == c) return true;
  return false;
}

// Whether the word is in this or a later line of a chain of lines.
bool holds_any(const KDL_LINE* l, const KDL_CLUSTER* c) {
  for (; l; l = l->next)
    if (holds(l, c)) return true;
  return false;
}

int class_at(int kind, const KDL_ESTIMATE* e, int x, uint16_t* conf) {
  *conf = 0;
  // With no estimate or no hook the answer is row 0 at confidence 0; callers must look at the
  // confidence before using the row.
  if (!e || !clu_est_calls.class_at) return 0;
  return clu_est_calls.class_at(kind, e, int16_t(x), conf);
}

// The distance of two reference lines, from their first entries.
int ref_distance(const KDL_ESTIMATE* e, int k1, int k2) {
  const KDL_ESTENTRY* a = e->lists[k1];
  const KDL_ESTENTRY* b = e->lists[k2];
  if (!a || !b) return 0;
  // Entries that start less than x_dpi columns apart are compared directly, so rows 100 and 80
  // give 21. Farther apart, the second is first carried along the slope to the first one's column.
  // Without a slope the result is 0, which line_hest takes as unknown.
  if (std::abs(a->start - b->start) < rec_page_res.x_dpi) return a->value - b->value + 1;
  if (e->level != 0) return a->value - line_project(e, b->value, a->start - b->start) + 1;
  return 0;
}

void line_box(KDL_LINE* l, const KDL_CLUSTER* c) {
  KDL_BBOX box{l->top, l->bottom, l->left, l->right};
  const KDL_BBOX cb{c->top, c->bottom, c->left, c->right};
  prep_box_union(&box, &cb);
  l->top = box.top;
  l->bottom = box.bottom;
  l->left = box.left;
  l->right = box.right;
}

void restat(KDL_LINE* l) {
  // The statistics are worked out on a copy, so a result without a typical height leaves the
  // line's previous figures standing.
  KDL_SIZE_STATS s = l->size_stats;
  word_size_stats(l->first, l->last, &s);
  if (s.typical_height != 0) l->size_stats = s;
}

bool bare_box(const KDL_CLUSTER* c) {
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (!b->combs) return true;
  return false;
}

// The rightmost black column in the upper third of the last box.
int drop_cap_edge(const KDL_CLUSTER* c) {
  const KDL_BOX* last = c->boxes;
  while (last && last->next) last = last->next;
  int edge = -1;
  if (last) {
    // A box from row 0 to row 89 gives a limit of 30, so spans on rows 0 to 29 count.
    const int limit = last->top + (last->bottom - last->top + 1) / 3;
    for (const KDL_COMB* k = last->combs; k; k = k->next) {
      const auto* f = static_cast<const KDL_FRAGMENT*>(k->item);
      if (!f) continue;
      uint32_t prev = 0;
      for (uint32_t n = f->first_span; n;) {
        const KDL_SPAN* s = span_at(n);
        if (s->row >= last->top && s->row < limit) edge = std::max(edge, int(s->last));
        const uint32_t next = span_step(prev, n);
        prev = n;
        n = next;
      }
    }
  }
  // With no span in that band, a fifth of the width is taken off the right side: columns 100 to
  // 200 give 180.
  return edge >= 0 ? edge : c->right - (c->right - c->left) / 5;
}

void table_clear() {
  for (LINE_CANDIDATE& e : line_table) e = {};
}

// Keeps the table sorted by falling score. The test is strict, so of two equal scores the line
// entered first stays ahead; the last entry drops off when the table is full. Empty slots hold 0,
// so a score must be positive to enter.
void table_enter(KDL_LINE* l, int s) {
  for (int i = 0; i < LINE_CANDIDATES; i++) {
    if (s > line_table[i].score) {
      for (int j = LINE_CANDIDATES - 1; j > i; j--) line_table[j] = line_table[j - 1];
      line_table[i] = {l, int16_t(s)};
      return;
    }
  }
}

void destroy_est(KDL_ESTIMATE* e) {
  if (e && clu_est_calls.destroy) clu_est_calls.destroy(e);
}

// Sheds the fragments below the tallest one's bottom row and sends them
// back to the page builder's queue.
void drop_cap_shed(KDL_CLUSTER* c) {
  if (clu_fragment_count(c) < 2) return;
  const KDL_FRAGMENT* tallest = c->fragments;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next)
    if (f->box.bottom - f->box.top > tallest->box.bottom - tallest->box.top) tallest = f;
  const int row = tallest->box.bottom;
  bool below = false;
  // Shedding starts only if some shorter fragment lies wholly below the tallest one; otherwise the
  // word is left untouched.
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next)
    if (f != tallest && f->box.bottom - f->box.top < tallest->box.bottom - tallest->box.top && f->box.top > row)
      below = true;
  if (!below) return;
  KDL_FRAGMENT* moved = nullptr;
  KDL_FRAGMENT** moved_tail = &moved;
  for (KDL_FRAGMENT** p = &c->fragments; *p;) {
    KDL_FRAGMENT* f = *p;
    if (f->box.top > row) {
      *p = f->next;
      f->next = nullptr;
      // The flag marks the moved fragments for the comb pass below, which must drop combs pointing
      // at them. It is cleared on those that stay, so that an old mark cannot cost them their
      // comb.
      f->flags |= FRAG_RELEASED;
      *moved_tail = f;
      moved_tail = &f->next;
    } else {
      f->flags &= uint16_t(~FRAG_RELEASED);
      p = &f->next;
    }
  }
  clu_box_from_fragments(c);
  uint16_t ff = 0;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) ff |= f->flags;
  c->fragment_flags = ff;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_BBOX box = BBOX_EMPTY;
    for (KDL_COMB** k = &b->combs; *k;) {
      const auto* f = static_cast<const KDL_FRAGMENT*>((*k)->item);
      if (f && (f->flags & FRAG_RELEASED)) {
        KDL_COMB* gone = *k;
        *k = gone->next;
        rec_comb_free(gone);
      } else {
        if (f) prep_box_union(&box, &f->box);
        k = &(*k)->next;
      }
    }
    // A box that has lost its fragments has no new bounds to take and keeps the old ones.
    if (box.top <= box.bottom) {
      b->top = box.top;
      b->bottom = box.bottom;
      b->left = box.left;
      b->right = box.right;
    }
    b->flags = 0;
  }
  if (!moved) return;
  if (rec_page_builder) {
    KDL_FRAGMENT* t = moved;
    while (t->next) t = t->next;
    // The whole moved chain goes in front of the queue. The queue's tail changes only if the queue
    // was empty, because otherwise its old end is still the end.
    t->next = rec_page_builder->queue_head;
    if (!rec_page_builder->queue_head) rec_page_builder->queue_tail = t;
    rec_page_builder->queue_head = moved;
  } else {
    // Without a page builder nobody would take over the moved fragments, so they are freed here.
    for (KDL_FRAGMENT* f = moved; f;) {
      KDL_FRAGMENT* n = f->next;
      rec_fragment_free(f);
      f = n;
    }
  }
}

// The split of a word's fragments at a row.
struct SplitSource {
  uint32_t* spans;
  uint32_t count, at;
  uint16_t region;
};

int split_producer(KDL_SPAN** span, uint16_t* region, void* context) {
  auto* s = static_cast<SplitSource*>(context);
  if (s->at >= s->count) return SPAN_LIST_END;
  KDL_SPAN* sp = span_at(s->spans[s->at++]);
  sp->link = 0;
  *span = sp;
  *region = s->region;
  return SPAN_OK;
}

// Keeps the list ordered by left edge; a fragment with the same left edge as others goes behind
// them.
void insert_by_left(KDL_FRAGMENT** list, KDL_FRAGMENT* f) {
  while (*list && (*list)->box.left <= f->box.left) list = &(*list)->next;
  f->next = *list;
  *list = f;
}

}  // namespace

// ---- fragments ----

void rec_fragment_split_at_row(KDL_FRAGMENT* f, int row, KDL_FRAGMENT** upper, KDL_FRAGMENT** lower) {
  uint32_t other = 0;
  const uint32_t n = span_chain_count(f->first_span, &other);
  auto* spans = n ? static_cast<uint32_t*>(mem_alloc_nonfatal(n * sizeof(uint32_t))) : nullptr;
  if (!spans) {
    // Without room to split, the fragment goes whole to the side that
    // holds more of it.
    insert_by_left(row - f->box.top > f->box.bottom - row ? upper : lower, f);
    return;
  }
  // Spans on the cut row are freed, which parts what lies above from what lies below. The others
  // are collected by number, to be built into new fragments.
  uint32_t kept = 0, prev = 0;
  for (uint32_t cur = f->first_span; cur;) {
    // The next span is found before this one is unlinked and perhaps freed.
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    if (span_at(cur)->row == row) {
      span_at(cur)->link = 0;
      span_free(span_at(cur));
    } else {
      spans[kept++] = cur;
    }
    cur = next;
  }
  SplitSource src{spans, kept, 0, f->region};
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 1);
  // The flags are saved because the record goes next, while its spans live on in the array.
  // FRAG_CUT must pass to the new pieces, since line_score treats words with cut fragments
  // differently.
  const uint16_t flags = f->flags;
  rec_fragment_record_free(f);
  for (;;) {
    KDL_FRAGMENT* piece = nullptr;
    const int code = rec_fragment_next(&piece, &b, split_producer, &src);
    // No piece together with code 0 means ask again; no piece with another code ends the loop.
    if (!piece) {
      if (code != 0) break;
      continue;
    }
    piece->flags |= uint16_t(flags & FRAG_CUT);
    // No kept span lies on the cut row, so a piece starts either above or below it and its top row
    // settles the side.
    insert_by_left(piece->box.top < row ? upper : lower, piece);
  }
  rec_fragment_builder_release(&b);
  // A stopped builder leaves spans it never took.
  for (uint32_t i = src.at; i < src.count; ++i) {
    span_at(spans[i])->link = 0;
    span_free(span_at(spans[i]));
  }
  mem_free(spans);
}

// ---- measures ----

int line_project(const KDL_ESTIMATE* e, int row, int d) {
  // The slope is the number of columns per row of drift, and the quotient is rounded to nearest,
  // halves away from zero. With slope 40, row 200 moved by 100 columns gives 203, and by -100
  // gives 197. Without a usable slope the row comes back unchanged.
  if (!e || e->level == 0 || e->slope == 0) return row;
  const int s = e->slope;
  int q = d / s;
  const int r = d % s;
  if (2 * std::abs(r) >= std::abs(s)) q += (d < 0) == (s < 0) ? 1 : -1;
  return row + q;
}

int line_hest(const KDL_LINE* l) {
  const KDL_ESTIMATE* e = l ? l->estimate : nullptr;
  if (!e) return 0;
  // The measures are tried in order of preference, a distance of 0 meaning unknown, and scaled to
  // the base-to-middle height: a lower-to-middle distance of 40 counts as 30, and a base-to-upper
  // distance of 24 also as 30.
  if (int d = ref_distance(e, EST_BASE, EST_MIDDLE)) return d;
  if (int d = 3 * ref_distance(e, EST_LOWER, EST_MIDDLE) / 4) return d;
  if (int d = ref_distance(e, EST_LOWER, EST_UPPER)) return d;
  if (int d = 5 * ref_distance(e, EST_BASE, EST_UPPER) / 4) return d;
  // The last resort is three quarters of the box height, less what the slope adds over its width.
  // Rows 100 to 140, width 400 and slope 40 lose 10 rows, leaving 3 * 30 / 4 = 22.
  const int w = e->box.right - e->box.left;
  return 3 * (e->box.bottom - line_project(e, e->box.top, e->slope < 0 ? -w : w)) / 4;
}

int line_established(const KDL_LINE* l) {
  if (!l) return 0;
  // Four words are enough by themselves; a shorter line needs an accepted or CLU_LEX_CLASS word
  // among its first three.
  if (word_count(l) >= 4) return 1;
  int i = 0;
  for (const KDL_CLUSTER* w = l->first; w && i < 3; w = next_in(l, w), i++)
    if (w->flags & (CLU_ACCEPTED | CLU_LEX_CLASS)) return 1;
  return 0;
}

// ---- scoring ----

int line_score(KDL_LINE* l, KDL_CLUSTER* c) {
  // Scores start at 100 between two words and 88 at an end of the line, and fall as the fit gets
  // worse. 0 means no fit. -1 means the word ends above the line, which tells line_choose to stop
  // looking further down.
  const int ct = c->top, cb = c->bottom, lt = l->top, lb = l->bottom;
  const int h = l->estimate ? line_hest(l) : lb - lt + 1;
  const int d = line_drv.distance_limit;
  if (l->last && (l->last->flags & CLU_NEW)) return 0;
  // For a line on rows 100 to 130, a word starting at row 370 or lower is out of reach.
  if (lb <= ct - 8 * (lb - lt)) return 0;
  if (l->first && (l->first->flags & CLU_DROP_CAP)) {
    // A drop cap reaches down past its own line, so the word after it shows whether the line has
    // already ended above this word.
    const KDL_CLUSTER* second = next_in(l, l->first);
    if (second && second->bottom < ct) return 0;
  }
  KDL_CLUSTER* r = nullptr;
  // r becomes the leftmost word starting at or beyond the right edge of c, and lw the word before
  // it. lw may overlap c sideways, so dl can be negative; 32767 stands for a missing neighbour.
  for (KDL_CLUSTER* w = l->last; w && w->left >= c->right; w = w == l->first ? nullptr : w->prev) r = w;
  KDL_CLUSTER* lw = r ? (r == l->first ? nullptr : r->prev) : l->last;
  const bool at_end = !r || !lw;
  const int dr = r ? r->left - c->right : 32767;
  const int dl = lw ? c->left - lw->right : 32767;
  if (r && lw && dr < d && dl < d && std::max(lw->bottom, r->bottom) > cb && std::min(lw->top, r->top) < ct)
    return 100;
  int score = at_end ? 88 : 100;
  const int ol = lw ? vov(c, lw) : 0, orr = r ? vov(c, r) : 0;
  KDL_CLUSTER* n = lw;
  int gap = dl;
  if (ol > 0 || orr > 0) {
    // The left word is the default to compare with. The right one replaces it if it overlaps more
    // in height and is near: with a typical width of 16, dr must be below 18. When neither
    // overlaps, the nearer one is taken.
    if (orr > ol && 9 * l->size_stats.typical_width / 8 > dr) n = r, gap = dr;
  } else if (dr < dl) {
    n = r, gap = dr;
  }
  if (n && (n->flags & CLU_ACCEPTED) && vov(c, n) < 0) return 0;
  if (n && gap < d) {
    // u is the height of the word and its neighbour together. If it fits the line's height, the
    // score stands. With h = 40, a joint height of 70 or more leaves only 1 or 0.
    const int u = std::max(cb, int(n->bottom)) - std::min(ct, int(n->top));
    const int ov = vov(c, n);
    int m = std::min(cb - ct, n->bottom - n->top);
    if (u <= h) return score;
    if (u >= 2 * h - h / 4) return ov > m / 2 ? 1 : 0;
    // The cap keeps tall words from needing more than half a line of overlap. With h = 40 and m =
    // 20, an overlap of 20 keeps the score, 11 to 19 costs 25 points, and -4 to 10 gives 50.
    m = std::min(m, h / 2);
    if (gap > -4) {
      if (ov >= m) return score;
      if (ov > m / 2) return score - 25;
      if (ov > -h / 8) return 50;
      return u <= h + h / 2 ? 50 : 0;
    }
    if (gap > -h) {
      // A low word or neighbour that misses in height is judged box by box, since the neighbour's
      // overall bounds say little about what lies close to it. One box within 2 * m in both
      // directions is enough.
      if (ov < 0 && m < h / 8 && n->boxes) {
        for (const KDL_BOX* b = n->boxes; b; b = b->next)
          if (vov(b->top, b->bottom, ct, cb) > -2 * m &&
              std::min(int(b->right), int(c->right)) - std::max(int(b->left), int(c->left)) > -2 * m)
            return 50;
        return 0;
      }
      if (u <= h + h / 4 + h / 16) return 50;
      return ov > 0 ? 25 : 0;
    }
    bool cut = false;
    for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) cut = cut || (f->flags & FRAG_CUT);
    // Here the word lies deep over its neighbour. That is accepted only for small print, with line
    // and word both under a quarter inch, or for a word with cut fragments.
    const int q = rec_page_res.y_dpi / 4;
    if ((q > h && cb - ct < q) || cut) return u > h + h / 2 || ov <= 0 ? 1 : 50;
    return 0;
  }
  int tp = lt, bp = lb;
  const KDL_ESTIMATE* e = l->estimate;
  if (e && e->level >= 2) {
    // The top is projected to one end of the word and the bottom to the other, chosen by the
    // slope's sign, so that the band covers the line's drift across the word's width.
    if (e->slope >= 0) {
      tp = line_project(e, lt, c->left - l->left);
      bp = line_project(e, lb, c->right - l->right);
    } else {
      tp = line_project(e, lt, c->right - l->right);
      bp = line_project(e, lb, c->left - l->left);
    }
  } else {
    int lgap = c->left - l->right;
    if (lgap < 0) lgap = l->left - c->right;
    if (lgap > d) {
      const int dd = std::min(cb, lb) - std::max(ct, lt);
      if (dd < -h || h <= 0) return 0;
      // Far from a line without a trusted slope, the overlap maps to a low score. With h = 40, an
      // overlap of -40 gives 1, 0 gives 13 and 40 gives 25, all below the 50 that line_decide asks
      // for.
      return 1 + (24 * (dd + h) + h) / (2 * h);
    }
  }
  if (cb < tp) return -1;
  if (ct > bp) return 0;
  // Having no near neighbour costs 12 points, and a poor match with the band another 12: 88
  // becomes 76, then 64.
  score -= 12;
  if ((ct >= tp && cb <= bp) || (ct <= tp && cb >= bp) || std::abs(bp - cb) <= h / 2) return score;
  score -= 12;
  // o is how far the word reaches into the band from the side it sticks out of. With h = 40, more
  // than 20 keeps the score and 10 to 20 gives 25; less gives 0, unless the gap is at least 4 * d.
  const int o = ct < tp ? cb - tp : bp - ct;
  if (o > h / 2) return score;
  return o >= h / 4 || gap >= 4 * d ? 25 : 0;
}

// Returns 1 when the word has been dealt with, 0 when the candidates are too weak or doubtful, and
// -1 when a new line should be tried. line_table must already hold this word's scores.
int line_decide(KDL_CLUSTER** slot, KDL_LINE* old_line) {
  KDL_CLUSTER* c = *slot;
  const int s0 = line_table[0].score, s1 = line_table[1].score;
  if (s0 == 0) return -1;
  if (s0 < 50) return 0;
  // The best line wins outright only by more than 25 points: 88 against 62 joins, 88 against 63
  // goes on as ambiguous.
  if (s0 - s1 > 25) {
    KDL_LINE* l0 = line_table[0].line;
    if (l0->estimate) {
      const int r = line_hest(l0), h = hgt(c);
      int e = h - r;
      const KDL_CLUSTER* p = c->list_prev;
      // A word level with the line's last word, and just before it in the list, is excused its
      // extra height: with r = 40, up to 69 rows.
      if (p && p == l0->last && (p->top == c->top || p->bottom == c->bottom) && 2 * r - r / 4 > h) e = 0;
      // With a line height of 40, a word taller than 60 is turned away, unless it would leave an
      // established line for one that is not.
      if (e > r / 2 && (!line_established(old_line) || line_established(l0))) return 0;
    }
    line_join(slot, l0);
    return 1;
  }
  if (line_established(old_line) && !line_established(line_table[0].line) &&
      !line_established(line_table[1].line))
    return 0;
  return line_resolve_ambiguous(slot) ? 1 : -1;
}

int line_choose(KDL_CLUSTER** slot, KDL_LINE* old_line) {
  KDL_CLUSTER* c = *slot;
  table_clear();
  int positive = 0;
  KDL_LINE** head = line_region_head(c->region);
  for (KDL_LINE* l = head ? *head : nullptr; l; l = l->next) {
    const int s = line_score(l, c);
    // The list is ordered by middle row, so the lines after one that is already below the word are
    // skipped.
    if (s < 0) break;
    if (s > 0) {
      positive++;
      table_enter(l, s);
    }
  }
  if (line_drop_cap(c, positive)) {
    // A drop cap touches several lines but belongs to the first, so the candidate with the
    // smallest bottom is taken rather than the best score.
    KDL_LINE* best = nullptr;
    for (const LINE_CANDIDATE& e : line_table)
      if (e.line && (!best || e.line->bottom < best->bottom)) best = e.line;
    line_join(slot, best);
    return 1;
  }
  return line_decide(slot, old_line);
}

// ---- outcomes ----

int words_merge_overlapping(KDL_CLUSTER* c, KDL_CLUSTER* w) {
  KDL_LINE* l = w->line;
  // An unlinked word is hooked in right behind w, so the loop compares it with the words that
  // followed w. The result is 1 when c itself was destroyed or absorbed.
  if (!c->prev && !c->next && w->next != c) {
    c->prev = w;
    c->next = w->next;
    if (w->next) w->next->prev = c;
    if (l && l->last == w) l->last = c;
    w->next = c;
    c->line = l;
  }
  bool gone = false;
  KDL_CLUSTER* q = c;
  for (KDL_CLUSTER* n = q->next; n && n->left < q->right; n = q->next) {
    if (q->fragment_flags & CLU_FF_LEADER) {
      gone = gone || q == c;
      clu_destroy(q);
      break;
    }
    if (n->fragment_flags & CLU_FF_LEADER) {
      // The loop reads q->next afresh, so it relies on clu_destroy taking n out of the chain.
      clu_destroy(n);
      continue;
    }
    if (bare_box(q)) {
      if (bare_box(n)) break;
      clu_destroy(n);
      continue;
    }
    if (bare_box(n)) {
      gone = gone || q == c;
      clu_destroy(q);
      break;
    }
    gone = gone || q == c;
    // The right word absorbs the left one and becomes the survivor, so it may go on to swallow
    // further neighbours. Its state is set back to ready because its content has changed.
    clu_merge_unsegmented(n, q);
    n->flags &= ~uint32_t(CLU_WORDS_BUILT | CLU_PASS_DONE);
    n->schedule_state = CLU_STATE_READY;
    q = n;
  }
  return gone ? 1 : 0;
}

void line_insert(KDL_CLUSTER* c) {
  KDL_LINE* l = c->line;
  if (!l) {
    l = line_alloc();
    if (!l) return;
    l->first = l->last = c;
    c->line = l;
    l->top = c->top;
    l->bottom = c->bottom;
    l->left = c->left;
    l->right = c->right;
    word_size_stats(c, c, &l->size_stats);
  }
  KDL_LINE** head = line_region_head(c->region);
  if (!head) return;
  KDL_LINE* prev = nullptr;
  KDL_LINE* m = *head;
  // The region's list is kept in order of middle row, equals behind those already there. The line
  // must not be listed yet, which is why line_join unlinks it first.
  while (m && middle(m) <= middle(l)) {
    prev = m;
    m = m->next;
  }
  l->prev = prev;
  l->next = m;
  if (prev) prev->next = l;
  else *head = l;
  if (m) m->prev = l;
  if (l->estimate && l->estimate->level >= 2) return;
  KDL_LINE* up = l->prev;
  KDL_LINE* down = l->next;
  // Searches outward in both directions, upper line first, for the nearest line of level 3 or more
  // and borrows its slope. The borrower gets level 2, enough for line_project to use the slope but
  // too low to lend it on.
  while (up || down) {
    for (KDL_LINE* n : {up, down}) {
      if (!n || !n->estimate || n->estimate->level < 3) continue;
      if (!l->estimate) l->estimate = clu_est_calls.create ? clu_est_calls.create() : nullptr;
      if (l->estimate) {
        l->estimate->slope = n->estimate->slope;
        l->estimate->level = 2;
      }
      return;
    }
    if (up) up = up->prev;
    if (down) down = down->next;
  }
}

int lines_merge(KDL_CLUSTER** slot, KDL_LINE* a, KDL_LINE* b) {
  KDL_CLUSTER* c = *slot;
  const int region = c->region;
  KDL_LINE** head = line_region_head(region);
  // e becomes whichever of the two lines comes first in the list and survives; f and the lines
  // between them are emptied into it.
  KDL_LINE* e = a;
  KDL_LINE* f = b;
  for (KDL_LINE* m = head ? *head : nullptr; m; m = m->next) {
    if (m == a || m == b) {
      e = m;
      f = m == a ? b : a;
      break;
    }
  }
  // The lines after E through F leave the list first.
  KDL_LINE* taken = nullptr;
  KDL_LINE** tail = &taken;
  if (listed(f, region) && listed(e, region)) {
    for (KDL_LINE* m = e->next; m;) {
      KDL_LINE* n = m->next;
      line_list_unlink(m, region);
      *tail = m;
      tail = &m->next;
      if (m == f) break;
      m = n;
    }
  } else {
    if (listed(f, region)) line_list_unlink(f, region);
    *tail = f;
  }
  for (KDL_LINE* m = taken; m;) {
    KDL_LINE* next_line = m->next;
    m->next = nullptr;
    for (KDL_CLUSTER* w = m->first; w;) {
      KDL_CLUSTER* n = next_in(m, w);
      // The word must be stripped of its line, or line_join would see it as placed and call back
      // into this function.
      w->prev = w->next = nullptr;
      w->line = nullptr;
      KDL_CLUSTER* s = w;
      line_join(&s, e);
      if (w == c) *slot = s;
      // Another word's join may have merged c away.
      else if (*slot && !holds(e, *slot) && !chain_holds(m, n, *slot) && !holds_any(next_line, *slot))
        *slot = nullptr;
      if (s && !s->fragments && clu_est_calls.merge && e->estimate)
        for (KDL_BOX* bx = s->boxes; bx; bx = bx->next) clu_est_calls.merge(s, bx, e->estimate);
      w = n;
    }
    m->first = m->last = nullptr;
    line_release(m);
    m = next_line;
  }
  // Succeeds only if the caller's word survived the joins and ended in e.
  return *slot && (*slot)->line == e ? 1 : 0;
}

int line_join(KDL_CLUSTER** slot, KDL_LINE* l) {
  KDL_CLUSTER* c = *slot;
  if (!c || !l) return 0;
  // A word that already has a line brings that whole line along. line_resolve_ambiguous uses this
  // to merge two lines with a second join.
  if (c->line) return lines_merge(slot, c->line, l);
  c->line = l;
  // A drop cap spans several lines, and its box would stretch this one over its neighbours.
  if (!(c->flags & CLU_DROP_CAP)) line_box(l, c);
  KDL_CLUSTER* w = l->first;
  while (w && w->right <= c->left) w = next_in(l, w);
  if (!w) {
    c->prev = l->last;
    c->next = nullptr;
    if (l->last) l->last->next = c;
    else l->first = c;
    l->last = c;
  } else {
    // A drop cap is tested by the edge of its upper third, the part beside the line it joins, so
    // its wider foot does not count as an overlap.
    const int x = (c->flags & CLU_DROP_CAP) ? drop_cap_edge(c) : c->right;
    if (x > w->left) {
      if (words_merge_overlapping(c, w)) {
        *slot = nullptr;
        restat(l);
        return 0;
      }
    } else {
      c->next = w;
      c->prev = w->prev;
      if (w->prev) w->prev->next = c;
      w->prev = c;
      if (l->first == w) l->first = c;
    }
  }
  const int region = c->region;
  // The word may have moved the line's middle row, so the line is taken out and line_insert puts
  // it back in order.
  if (listed(l, region)) line_list_unlink(l, region);
  restat(l);
  line_insert(c);
  return 1;
}

// The neighbours are passed in because c's own links may already belong to its new line. A line
// left empty is unlinked and released, so old must not be used afterwards.
void line_leave(KDL_LINE* old, KDL_CLUSTER* c, KDL_CLUSTER* prev, KDL_CLUSTER* next) {
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  if (!old) return;
  if (old->first == c) old->first = next;
  if (old->last == c) old->last = prev;
  if (old->first) {
    line_recompute(old);
    return;
  }
  // The emptied line leaves whichever list holds it.
  int32_t saved[8];
  // The region walk uses shared cursors; saving them keeps a caller's own walk in place.
  region_cursors_save(saved);
  region_rewind(REG_LIST_LINES);
  for (int h; (h = region_next(REG_LIST_LINES)) > 0;)
    if (listed(old, h)) {
      line_list_unlink(old, h);
      break;
    }
  region_cursors_restore(saved);
  line_release(old);
}

int lines_are_one(KDL_LINE* a, KDL_LINE* b, KDL_CLUSTER* c) {
  const int ha = line_hest(a), hb = line_hest(b);
  // Heights 40 and 34 give a tolerance of 10, and their difference of 6 counts as alike.
  int m = std::max(ha, hb) / 4;
  if (m == 0) m = 4;
  // Two lines of like height, one wholly above the other, are separate lines. Unlike heights leave
  // the question to the words.
  if (a->bottom < b->top && std::abs(ha - hb) < m) return 0;
  int count = 0;
  // Returns false when two words sharing columns speak against a single line: both are accepted,
  // or this is the second pair in which both are taller than m. The count runs on through both
  // loops below.
  auto pair = [&](const KDL_CLUSTER* x, const KDL_CLUSTER* y) {
    if ((x->flags & CLU_ACCEPTED) && (y->flags & CLU_ACCEPTED)) return false;
    if (x->bottom - x->top > m && y->bottom - y->top > m && ++count >= 2) return false;
    return true;
  };
  const KDL_CLUSTER* x = a->first;
  const KDL_CLUSTER* y = b->first;
  while (x && y) {
    if (hov(x, y) && !pair(x, y)) return 0;
    // Stepping past the word that ends first finds the overlapping pairs in one pass over both
    // lines.
    if (x->right < y->right) x = next_in(a, x);
    else y = next_in(b, y);
  }
  for (const KDL_LINE* l : {a, b})
    for (const KDL_CLUSTER* w = l->first; w; w = next_in(l, w))
      if (w != c && hov(c, w) && !pair(c, w)) return 0;
  return 1;
}

int line_split_across(KDL_CLUSTER** slot, int k) {
  KDL_CLUSTER* c = *slot;
  int tallest = 0, gap = 32767;
  for (int i = 0; i < k && i < LINE_CANDIDATES; i++) {
    const KDL_LINE* l = line_table[i].line;
    if (!l) continue;
    tallest = std::max(tallest, l->bottom - l->top + 1);
    int g = c->left - l->right;
    if (g < 0) g = l->left - c->right;
    gap = std::min(gap, std::max(g, 0));
  }
  // A word too far to the side of the candidates is not split: with the tallest line at 40 rows, a
  // gap of 80 columns ends it. line_decide then turns to a new line.
  if (gap >= 2 * tallest) return 0;
  clu_split_across_lines(slot, k);
  return 1;
}

int line_resolve_ambiguous(KDL_CLUSTER** slot) {
  int k = 0;
  while (k < LINE_CANDIDATES && line_table[k].line && line_table[k].score >= 50) k++;
  KDL_LINE* a = line_table[0].line;
  KDL_LINE* b = line_table[1].line;
  // Only two lines next to each other in the list can be merged; otherwise the word is shared out
  // among the candidates.
  if (!a || !b || (a->next != b && b->next != a)) return line_split_across(slot, k);
  KDL_LINE* upper = a->next == b ? a : b;
  KDL_LINE* lower = upper == a ? b : a;
  if (k > 2) return line_split_across(slot, k);
  if (lines_are_one(upper, lower, *slot)) {
    // The first join puts the word in the upper line, so the second finds it placed and merges the
    // lower line in. The slot is checked between them because the first join may have merged the
    // word away.
    if (line_join(slot, upper) && *slot) line_join(slot, lower);
    return 1;
  }
  if (k >= 2) return line_split_across(slot, k);
  line_join(slot, a);
  return 1;
}

int clu_split_across_lines(KDL_CLUSTER** slot, int k) {
  KDL_CLUSTER* c = *slot;
  if (!c->fragments) {
    clu_destroy(c);
    *slot = nullptr;
    return 1;
  }
  if ((c->flags & CLU_ACCEPTED) || (c->fragment_flags & CLU_FF_LEADER) || k < 2) {
    line_join(slot, line_table[0].line);
    return 1;
  }
  clu_boxes_free(c);
  KDL_LINE* lines[LINE_CANDIDATES];
  const int n = std::min(k, int(LINE_CANDIDATES));
  for (int i = 0; i < n; i++) lines[i] = line_table[i].line;
  // The lines are taken from top to bottom; each round cuts off the part for the upper line and
  // carries the rest on to the next pair.
  std::sort(lines, lines + n, [](const KDL_LINE* x, const KDL_LINE* y) { return x->bottom < y->bottom; });
  const int x = (c->left + c->right) / 2;
  KDL_CLUSTER* cur = c;
  bool placed = false;
  for (int i = 0; i + 1 < n; i++) {
    KDL_LINE* u = lines[i];
    KDL_LINE* w = lines[i + 1];
    const bool last_pair = i + 2 == n;
    const int h = line_hest(u) / 2;
    uint16_t cl, cb, cm, cu;
    const int lower_row = class_at(EST_LOWER, u->estimate, x, &cl);
    const int base_row = class_at(EST_BASE, u->estimate, x, &cb);
    int yu;
    // yu estimates where the upper line ends at the word's centre. A confident lower row is used
    // as it is; a better known base row is moved down, so base 200 with h = 20 gives 210. yw does
    // the same for the top of the line below.
    if (cl >= 3) yu = lower_row;
    else if (cl < cb) yu = base_row + h / 2;
    else if (cl == 0) yu = u->bottom;
    else yu = lower_row;
    const int mid_row = class_at(EST_MIDDLE, w->estimate, x, &cm);
    const int up_row = class_at(EST_UPPER, w->estimate, x, &cu);
    int yw;
    if (cm < 3 && cm < cu) yw = up_row - h / 2;
    else if (cm == 0) yw = w->top;
    else yw = mid_row;
    // The cut lies midway: 210 and 230 give 220. With h = 20, a fragment is sawn through only if
    // it starts above row 200 and ends below 240; others go whole to the side holding more of
    // them.
    const int cut = (yu + yw) / 2;
    KDL_FRAGMENT* upper = nullptr;
    KDL_FRAGMENT* lower = nullptr;
    for (KDL_FRAGMENT* f = cur->fragments; f;) {
      KDL_FRAGMENT* next = f->next;
      f->next = nullptr;
      if (f->box.top < cut - h && f->box.bottom > cut + h) rec_fragment_split_at_row(f, cut, &upper, &lower);
      else insert_by_left(cut - f->box.top > f->box.bottom - cut ? &upper : &lower, f);
      f = next;
    }
    cur->fragments = nullptr;
    if (!upper && !lower) {
      clu_destroy(cur);
      if (!placed) *slot = nullptr;
      return 1;
    }
    if (upper) {
      KDL_CLUSTER* low = nullptr;
      if (lower && (low = clu_alloc())) {
        *low = *cur;
        low->line = nullptr;
        low->next = low->prev = nullptr;
        low->list_next = low->list_prev = nullptr;
        low->boxes = nullptr;
        low->flags &= ~CLU_WORDS_BUILT;
        low->fragments = lower;
        clu_box_from_fragments(low);
        const bool cur_listed = cur->list_prev || clu_sched.head == cur;
        clu_sched_insert(cur_listed ? cur : clu_sched.tail, low);
      } else if (lower) {
        // Without a second word to hold them, the lower fragments are given up.
        for (KDL_FRAGMENT* f = lower; f;) {
          KDL_FRAGMENT* nf = f->next;
          rec_fragment_free(f);
          f = nf;
        }
      }
      cur->fragments = upper;
      clu_box_from_fragments(cur);
      KDL_CLUSTER* s = cur;
      line_join(&s, u);
      // The slot follows the caller's word only, and becomes null if the join merged it away.
      if (cur == c) *slot = s;
      placed = true;
      if (!low) return 1;
      if (last_pair) {
        line_join(&low, w);
        return 1;
      }
      cur = low;
    } else {
      cur->fragments = lower;
      clu_box_from_fragments(cur);
      if (last_pair) {
        KDL_CLUSTER* s = cur;
        line_join(&s, w);
        if (cur == c) *slot = s;
      }
    }
  }
  return 1;
}

int line_drop_cap(KDL_CLUSTER* c, int n) {
  if (n < 1 || n > 4) return 0;
  // n counts the lines that scored above zero, including those that dropped off the table.
  const int small = rec_size_thresholds.small_object_height;
  if (c->right - c->left <= small || c->bottom - c->top <= small) return 0;
  const int boxes = clu_box_count(c);
  if (boxes < 1 || boxes > 3) return 0;
  KDL_LINE** head = line_region_head(c->region);
  const int t = head && *head ? (*head)->size_stats.typical_height : 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (b->bottom - b->top < 2 * t) return 0;
  const int h = hgt(c);
  // A word 80 rows high allows lines of up to 40 + 10 + 2 = 52 rows beside it.
  const int lim = h / 2 + h / 8 + 2;
  const int x = drop_cap_edge(c);
  int lines = 0;
  for (const LINE_CANDIDATE& e : line_table) {
    const KDL_LINE* l = e.line;
    if (!l) continue;
    lines++;
    // A candidate must start at or right of the cap's edge, lie near it, stay within the height
    // limit and run on past the cap. One failing line rejects the whole idea.
    if (l->left < x || l->left - c->right > 6 * l->size_stats.typical_height ||
        l->bottom - l->top + 1 > lim || l->right <= c->right)
      return 0;
  }
  if (!lines) return 0;
  drop_cap_shed(c);
  c->flags |= CLU_DROP_CAP;
  return 1;
}

int line_new_check(KDL_CLUSTER* c, KDL_ESTIMATE** out, int mode) {
  *out = nullptr;
  KDL_ESTIMATE* e = nullptr;
  // Mode 0 asks for firm evidence, other modes accept less. On success the caller owns the
  // estimate through out; on failure out stays null.
  if (!clu_est_calls.update || !clu_est_calls.update(&e, c, c->left) || !e) return 0;
  const KDL_ESTENTRY* b = e->lists[EST_BASE];
  const KDL_ESTENTRY* u = e->lists[EST_UPPER];
  const KDL_ESTENTRY* m = e->lists[EST_MIDDLE];
  if (mode == 0 && (!b || b->confidence < 3 || !((u && u->confidence >= 3) || (m && m->confidence >= 3)))) {
    destroy_est(e);
    return 0;
  }
  const int base = b ? b->value : c->bottom;
  int top;
  if (u) top = u->value;
  else if (m) top = base - ((base - m->value) - (base - m->value) / 4);
  else top = c->top;
  const int hh = base - top + 1;
  // A height of 31 allows 46; taller words in the same line are split away from this one below.
  const int lim = hh + hh / 2;
  if (mode == 0 && (c->bottom - c->top > lim || top >= base)) {
    destroy_est(e);
    return 0;
  }
  if (KDL_LINE* l = c->line) {
    bool after = false;
    for (KDL_CLUSTER* w = l->first; w;) {
      if (w == c) {
        after = true;
        w = next_in(l, w);
        continue;
      }
      if (w->bottom - w->top <= lim) {
        w = next_in(l, w);
        continue;
      }
      if (w->flags & CLU_NEW) {
        if (mode == 0) {
          destroy_est(e);
          return 0;
        }
        w = next_in(l, w);
        continue;
      }
      KDL_LINE* nl = line_alloc();
      if (!nl) break;
      // A too tall word behind c takes the rest of the line with it, and one before c takes
      // everything up to itself, so c stays in l in both cases.
      if (after) {
        nl->first = w;
        nl->last = l->last;
        l->last = w->prev;
        if (w->prev) w->prev->next = nullptr;
        w->prev = nullptr;
      } else {
        nl->first = l->first;
        nl->last = w;
        l->first = w->next;
        if (w->next) w->next->prev = nullptr;
        w->next = nullptr;
      }
      line_recompute(nl);
      line_recompute(l);
      word_size_stats(nl->first, nl->last, &nl->size_stats);
      word_size_stats(l->first, l->last, &l->size_stats);
      if (after) break;
      // The front of the line is gone, so the walk starts again at its new first word.
      w = l->first;
    }
  }
  *out = e;
  return 1;
}

// ---- entry ----

int line_place(KDL_CLUSTER** slot, int mode) {
  KDL_CLUSTER* c = *slot;
  KDL_LINE* old = c->line;
  // The old position is saved and the word detached, so that line_join treats it as unplaced.
  // These values serve either line_leave or the restoring step below.
  KDL_CLUSTER* prev = c->prev;
  KDL_CLUSTER* next = c->next;
  c->line = nullptr;
  c->prev = c->next = nullptr;
  const int r = line_choose(slot, old);
  if (r == 1) {
    line_leave(old, c, prev, next);
    return 1;
  }
  if (r == 0 && mode == 1) {
    if (line_table[1].line) {
      bool any_established = false;
      for (LINE_CANDIDATE& e : line_table) {
        // Weak scores are lifted past the threshold of 50, 25 becoming 75, so that
        // line_resolve_ambiguous counts them as candidates.
        if (e.score >= 1 && e.score <= 49) e.score = int16_t(e.score + 50);
        if (e.line && e.score > 0 && line_established(e.line)) any_established = true;
      }
      if ((!line_established(old) || any_established) && line_resolve_ambiguous(slot)) {
        line_leave(old, c, prev, next);
        return 1;
      }
    }
    KDL_LINE* l0 = line_table[0].line;
    if (*slot && l0 && vov(c->top, c->bottom, l0->top, l0->bottom) > 0) {
      line_join(slot, l0);
      line_leave(old, c, prev, next);
      return 1;
    }
  }
  // An empty slot means the word was merged away or destroyed, so there is nothing left to
  // restore.
  if (!*slot) return 1;
  c->line = old;
  c->prev = prev;
  c->next = next;
  // In mode 0 a doubtful word stays where it was and the caller is told that nothing was decided.
  if (r == 0 && mode == 0) return 0;
  KDL_ESTIMATE* e = nullptr;
  if (!line_new_check(c, &e, mode)) return 0;
  line_insert(c);
  KDL_LINE* l = c->line;
  if (!l) {
    destroy_est(e);
    return 0;
  }
  if (!l->estimate) {
    l->estimate = e;
  } else {
    // A line that already has an estimate, perhaps one line_insert made to hold a borrowed slope,
    // keeps that record. It takes over the new box and the first entry of each list present, and
    // the replaced entries are handed to e, so destroying e frees them.
    l->estimate->box = e->box;
    for (int k = 0; k < EST_KINDS; k++) {
      KDL_ESTENTRY* first = e->lists[k];
      if (!first) continue;
      // The line's old list goes with the new estimate's remaining entries.
      KDL_ESTENTRY* old_list = l->estimate->lists[k];
      KDL_ESTENTRY* rest = first->next;
      first->next = nullptr;
      l->estimate->lists[k] = first;
      KDL_ESTENTRY** tail = &rest;
      while (*tail) tail = &(*tail)->next;
      *tail = old_list;
      e->lists[k] = rest;
    }
    destroy_est(e);
  }
  return 1;
}
