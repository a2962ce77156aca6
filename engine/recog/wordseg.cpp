// wordseg.cpp: the word segmentation step.
//
//   tables:    seg_kinds, seg_calls (seg_calls_default), seg_page,
//              seg_counters
//   step:      seg_page_setup, seg_build_word, seg_build_word_trial (run;
//              cut_for_the_word: cut_on_a_copy, box_copy, may_hold_two)
//   building:  seg_needs_rebuild (reads_badly), seg_scan_init, seg_next_box,
//              seg_fragment_joins, seg_rebuild_boxes (take_box),
//              seg_leading_group, seg_repair_box, seg_reclassify_boxes,
//              seg_mark_box_shapes
//   classify:  seg_box_is_flat, seg_box_switches, seg_classify_word
//              (reads_apart, tests_apart)
#include "recog/wordseg.h"

#include <algorithm>

#include <core/values.h>

#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/classify.h"
#include "recog/combine.h"
#include "recog/cluster.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lexcheck.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/olist.h"
#include "recog/posrules.h"
#include "recog/rulestroke.h"
#include "recog/shape.h"
#include "recog/sizestats.h"
#include "recog/template.h"
#include "recog/wordpass.h"

#include <core/recparams.h>

const SEG_KIND seg_kinds[3] = {
    {550, 550, 1250, 0, BOX_CLASSIFIED_0, BOX_TESTED_0},
    {500, 500, 2000, 1250, BOX_CLASSIFIED_1, BOX_TESTED_1},
    {500, 500, 1000, 1250, BOX_CLASSIFIED_2, BOX_TESTED_2},
};

const SEG_CALLS seg_calls_default = {
    cls_classify_char,
    cls_classify_accent,
    word_score_object,
    word_box_tests,
    word_rules_ili,
    word_rules_punct,
    word_height_groups,
    word_gap_analysis,
    rec_split_by_profile,
    clu_destroy,
    line_release,
    font_is_italic,
    rec_box_from_fragment,
    lex_word_accepted,
};
SEG_CALLS seg_calls = seg_calls_default;

KDL_SEG_PAGE seg_page;
uint32_t seg_counters[3][3];

namespace {

constexpr uint16_t kLeader = 0x20;         // cluster fragment flag: a leader run
constexpr uint16_t kSegmentAgain = 0x2000; // cluster fragment flag
constexpr uint32_t kCluKindZero = 0x800;   // cluster flag: built in pass kind 0
constexpr uint32_t kAsksChange = BOX_TAKE_NEXT | BOX_MERGE_BEFORE;
constexpr int kRepairDepth = 64;           // repairs of one position, at most
constexpr uint32_t kNoClassify = 0x400;    // box flag: not classified by width

int clamp_kind(int kind) { return kind < 0 ? 0 : kind > 2 ? 2 : kind; }

KDL_FRAGMENT* first_fragment(const KDL_BOX* b) {
  return b && b->combs ? static_cast<KDL_FRAGMENT*>(b->combs->item) : nullptr;
}

KDL_FRAGMENT* last_fragment(const KDL_BOX* b) {
  const KDL_COMB* c = b ? b->combs : nullptr;
  if (!c) return nullptr;
  while (c->next) c = c->next;
  return static_cast<KDL_FRAGMENT*>(c->item);
}

int best_score(const KDL_BOX* b) { return b->guesses ? b->guesses->score : 0; }

int fragment_count(const KDL_CLUSTER* c) {
  int n = 0;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) n++;
  return n;
}

// Appends a link to the fragment and grows the box; false when no link.
bool box_append(KDL_BOX* box, KDL_FRAGMENT* f) {
  KDL_COMB* c = rec_comb_new(f);
  if (!c) return false;
  KDL_COMB** tail = &box->combs;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  if (f->box.top < box->top) box->top = f->box.top;
  if (f->box.left < box->left) box->left = f->box.left;
  if (f->box.bottom > box->bottom) box->bottom = f->box.bottom;
  if (f->box.right > box->right) box->right = f->box.right;
  return true;
}

// A box whose one-letter reading stands apart from the rest of its word: a
// capital after a lower-case letter, or an accented letter among plain
// ones. Two touching letters often read so: the tops of two l's pass for
// the arms of a capital, the dot of an i beside its neighbour for a mark.
bool reads_apart(const KDL_CLUSTER* c, const KDL_BOX* box) {
  const KDL_GUESS* g = box->guesses;
  if (!g || g->text[1] || !(cls_char_class(g->text[0]) & CHAR_LETTER)) return false;
  bool lower_before = false, seen = false, accented = false;
  int plain = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    if (b == box) {
      seen = true;
      continue;
    }
    if (!b->guesses) continue;
    for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
      const uint8_t ch = b->guesses->text[i];
      const uint16_t cls = cls_char_class(ch);
      if (!(cls & CHAR_LETTER)) continue;
      if (!seen && (cls & CHAR_LOWER)) lower_before = true;
      if (ch >= 0x80)
        accented = true;
      else
        plain++;
    }
  }
  if ((cls_char_class(g->text[0]) & CHAR_UPPER) && lower_before) return true;
  return g->text[0] >= 0xC0 && !accented && plain >= 2;
}

// In the later passes a box that reads apart in a word the word check did
// not accept gets the box tests whatever its score.
bool tests_apart(const KDL_CLUSTER* c, const KDL_BOX* box, int kind) {
  return kind != 0 && !(c->flags & CLU_ACCEPTED) && !(box->flags & seg_kinds[kind].tests_bit) &&
         !seg_box_is_flat(box) && reads_apart(c, box);
}

// Some box reads badly: no candidate, a best score of 0, two neighbours
// both below 900, or an object-list best on several fragments while the
// verifier control (engine value 10) is set.
bool reads_badly(const KDL_CLUSTER* c) {
  const bool control = recog_params.control != 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!b->guesses || b->guesses->score == 0) return true;
    if (b->next && b->next->guesses && b->guesses->score < 900 && b->next->guesses->score < 900)
      return true;
    if (control && (b->guesses->sources & GSRC_OBJECT_LIST) && rec_box_comb_count(b) > 1) return true;
  }
  return false;
}

// A copy of the box: its links to the same fragments and its candidates;
// no template data. Null when a record cannot be had.
KDL_BOX* box_copy(const KDL_BOX* b) {
  KDL_BOX* n = rec_box_alloc();
  if (!n) return nullptr;
  n->top = b->top;
  n->bottom = b->bottom;
  n->left = b->left;
  n->right = b->right;
  n->flags = b->flags;
  n->gap_or_refs = b->gap_or_refs;
  n->stroke = b->stroke;
  KDL_COMB** t = &n->combs;
  for (const KDL_COMB* k = b->combs; k; k = k->next) {
    KDL_COMB* x = rec_comb_new(static_cast<KDL_FRAGMENT*>(k->item));
    if (!x) {
      rec_box_free(n);
      return nullptr;
    }
    *t = x;
    t = &x->next;
  }
  KDL_GUESS** g = &n->guesses;
  for (const KDL_GUESS* s = b->guesses; s; s = s->next) {
    KDL_GUESS* x = rec_guess_alloc();
    if (!x) {
      rec_box_free(n);
      return nullptr;
    }
    *x = *s;
    x->next = nullptr;
    *g = x;
    g = &x->next;
  }
  return n;
}

// A box read as one letter that may be two touching ones: at least half as
// wide as it is high, not flat, not yet cut in this kind.
bool may_hold_two(const KDL_BOX* b, int kind) {
  const KDL_GUESS* g = b->guesses;
  if (!b->combs || !g || g->text[1] || !(cls_char_class(g->text[0]) & CHAR_LETTER)) return false;
  if (b->flags & seg_kinds[kind].tests_bit) return false;
  return 2 * (b->right - b->left + 1) >= b->bottom - b->top + 1 && !seg_box_is_flat(b);
}

// The box in *slot cut by the box tests on a copy in its place. The copy
// stays when the word check then accepts the word and each box of the cut
// reads above `floor`; otherwise the box is put back as it was. True when
// the copy stayed.
bool cut_on_a_copy(KDL_CLUSTER* c, KDL_BOX** slot, int kind, const KDL_SIZE_STATS* stats, int floor) {
  KDL_BOX* const b = *slot;
  KDL_BOX* const rest = b->next;
  KDL_BOX* const copy = box_copy(b);
  if (!copy) return false;
  const uint32_t tested = seg_kinds[kind].tests_bit;
  b->flags |= tested;
  copy->flags |= tested;
  copy->next = rest;
  *slot = copy;
  seg_calls.word_box_tests(copy, seg_kinds[kind].list_threshold, kind, c, stats);
  KDL_BOX* end = copy;
  int weakest = copy->guesses ? copy->guesses->score : 0;
  for (; end->next && end->next != rest; end = end->next)
    weakest = std::min(weakest, end->next->guesses ? int(end->next->guesses->score) : 0);
  if (weakest > floor && seg_calls.lex_word_accepted(c, kind)) {
    b->next = nullptr;
    rec_box_free(b);
    for (KDL_BOX* x = copy;; x = x->next) {
      rec_box_stroke_width(x);
      if (x == end) break;
    }
    seg_mark_box_shapes(c);
    return true;
  }
  end->next = nullptr;
  rec_box_chain_free(copy);
  *slot = b;
  return false;
}

// Touching letters read as one letter inside its prototype's reach, so that
// no score sends the box to the box tests: each box that may hold two is
// cut on a copy, kept when the word check accepts the word so read and
// - in the later passes, the word check did not accept the word before: the
//   first cut that makes the word a word;
// - otherwise (the first pass, or a word accepted as it was read) when the
//   cut reads better than the letter: "fl" read "H" makes "How" of "flow".
void cut_for_the_word(KDL_CLUSTER* c, int kind) {
  if (!seg_calls.word_box_tests || !seg_calls.lex_word_accepted || !c->boxes) return;
  bool any = false;
  for (const KDL_BOX* b = c->boxes; b && !any; b = b->next) any = may_hold_two(b, kind);
  if (!any) return;
  // The first pass keeps only cuts that read better, whatever the word
  // check says of the word as read: it is asked only in the later passes.
  const bool any_cut = kind != 0 && !(c->flags & CLU_ACCEPTED) && seg_calls.lex_word_accepted(c, kind) == 0;
  KDL_SEG_SCAN scan;
  KDL_SIZE_STATS scratch;
  seg_scan_init(c, kind, &scan, &scratch);
  for (KDL_BOX** slot = &c->boxes; *slot; slot = &(*slot)->next) {
    if (!may_hold_two(*slot, kind)) continue;
    // Nothing reads better than the best score.
    const int floor = any_cut ? -1 : (*slot)->guesses->score;
    if (floor >= GUESS_MAX_SCORE) continue;
    if (cut_on_a_copy(c, slot, kind, scan.statistics, floor) && any_cut) return;
  }
}

void run(KDL_CLUSTER** slot, int kind, bool trial) {
  seg_page.join_slack = uint16_t(rec_page_res.x_dpi / 150);
  seg_page.thin_height = uint16_t(rec_page_res.y_dpi / 100);
  if (!slot || !*slot) return;
  kind = clamp_kind(kind);
  KDL_CLUSTER* c = *slot;
  if (kind == 0) c->flags |= kCluKindZero;
  else c->flags &= ~kCluKindZero;
  if (seg_needs_rebuild(c, kind)) {
    seg_rebuild_boxes(c, kind);
    if (!trial && (c->fragment_flags & kLeader)) seg_collapse_run(c);
  } else {
    seg_reclassify_boxes(c, kind);
  }
  if (!trial && seg_split_wide_piece(slot, kind) && *slot) seg_rebuild_boxes(*slot, kind);
  c = *slot;
  if (c && !trial) cut_for_the_word(c, kind);
  if (c) {
    c->flags |= CLU_WORDS_BUILT;
    c->fragment_flags &= uint16_t(~kSegmentAgain);
  }
}

// A candidate that is not in a list may be a chain the box tests made.
void free_candidate(KDL_BOX* b) { rec_box_chain_free(b); }

}  // namespace

// ---- the step ----

// The reset comes before the page's own set-up: the page resolution record
// (filled by acquisition) holds this page's resolution already.
int seg_page_setup(void) {
  seg_page.eight_points = uint16_t(recog_resolution.y_dpi * 8 / 72);
  return 0;
}

void seg_build_word(KDL_CLUSTER** slot, int kind) { run(slot, kind, false); }

int seg_build_word_step(void* slot, int mode) {
  seg_build_word(static_cast<KDL_CLUSTER**>(slot), mode);
  return 0;
}

void seg_build_word_trial(KDL_CLUSTER** slot, int kind) { run(slot, kind, true); }

// ---- building ----

int seg_needs_rebuild(const KDL_CLUSTER* c, int kind) {
  if (!c->fragments) return 0;
  // A cluster with fragments and no boxes has nothing to re-classify: in
  // kind 2 the test below would find no box reading badly and keep it
  // empty (a turned trial would then score nothing).
  if (!c->boxes) return 1;
  if (kind == 1) return 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (!b->combs || !b->combs->item || (b->flags & (BOX_FORCE_NEXT | BOX_REPAIR))) return 0;
  if (kind != 2) return 1;
  return reads_badly(c) ? 1 : 0;
}

void seg_scan_init(KDL_CLUSTER* c, int kind, KDL_SEG_SCAN* scan, KDL_SIZE_STATS* scratch) {
  *scan = KDL_SEG_SCAN{};
  if (c->line) {
    scan->statistics = &c->line->size_stats;
  } else {
    *scratch = KDL_SIZE_STATS{};
    word_size_stats(c, c, scratch);
    scan->statistics = scratch;
  }
  const KDL_SIZE_STATS* s = scan->statistics;
  const int gap = s->char_gap, width = s->typical_width;
  int tolerance, longest;
  switch (clamp_kind(kind)) {
    case 0:
      if (eng_value_get(16) == 3) tolerance = gap / 2;
      else tolerance = width < seg_page.eight_points ? 0 : -4;
      longest = width + width / 2;
      break;
    case 1:
      tolerance = gap / 2 + 1;
      longest = 2 * width - 1;
      break;
    default:
      tolerance = (gap + 1) / 2;
      longest = 2 * width;
      break;
  }
  if (c->flags & CLU_DROP_CAP) longest = 8 * width;
  scan->tolerance = int16_t(tolerance < -32768 ? -32768 : tolerance > 32767 ? 32767 : tolerance);
  scan->longest = uint16_t(longest < 0 ? 0 : longest > 65535 ? 65535 : longest);
  scan->current = c->fragments;
}

int seg_fragment_joins(const KDL_BOX* box, const KDL_FRAGMENT* f, int force, const KDL_SEG_SCAN* scan,
                       int* gap_out) {
  const int gap = f->box.left - box->right;
  *gap_out = gap;
  if (force > scan->count) return 1;
  const int joined = (f->box.right > box->right ? f->box.right : box->right) - box->left;
  const int fh = f->box.bottom - f->box.top, bh = box->bottom - box->top;
  const int lo_h = fh < bh ? fh : bh, hi_h = fh < bh ? bh : fh;
  const bool flat_pair = 3 * lo_h < hi_h;
  const int fw = f->box.right - f->box.left, bw = box->right - box->left;
  const int m = fw < bw ? fw : bw;
  const int need = (m + 2) / 4 + m / 8;
  bool mark_above = false;
  if (fh <= seg_page.thin_height && f->box.bottom < box->bottom - bh / 2) {
    const KDL_FRAGMENT* n = f->next;
    mark_above = !n || gap <= 0 || gap < n->box.left - f->box.right;
  }
  if (-gap >= need) return 1;
  if (scan->tolerance >= gap || mark_above || (flat_pair && gap <= seg_page.join_slack))
    return joined <= scan->longest ? 1 : 0;
  return 0;
}

KDL_BOX* seg_next_box(int max_fragments, int force, KDL_SEG_SCAN* scan) {
  if (!scan->current) return nullptr;
  KDL_BOX* box = seg_calls.rec_box_from_fragment(scan->current);
  if (!box) return nullptr;
  scan->count = 1;
  scan->last = scan->current;
  int widest = 0, gap = 0;
  while (scan->last->next && scan->count < max_fragments &&
         seg_fragment_joins(box, scan->last->next, force, scan, &gap)) {
    if (!box_append(box, scan->last->next)) break;
    if (gap > widest) widest = gap;
    scan->count++;
    scan->last = scan->last->next;
  }
  box->gap_or_refs = uint16_t(widest > 65535 ? 65535 : widest);
  return box;
}

int seg_leading_group(const KDL_BOX* box, int count, int kind) {
  if (clamp_kind(kind) == 2) return count <= 1 ? 0 : 1;
  const KDL_COMB* c = box->combs;
  if (!c) return 0;
  KDL_BBOX g = static_cast<const KDL_FRAGMENT*>(c->item)->box;
  int n = 1;
  for (c = c->next; c; c = c->next) {
    const KDL_BBOX& f = static_cast<const KDL_FRAGMENT*>(c->item)->box;
    const int hov = (g.right < f.right ? g.right : f.right) - (g.left > f.left ? g.left : f.left);
    const int vov = (g.bottom < f.bottom ? g.bottom : f.bottom) - (g.top > f.top ? g.top : f.top);
    const int gh = g.bottom - g.top, fh = f.bottom - f.top;
    const int half = (gh < fh ? gh : fh) / 2;
    const int reach = hov + hov / 2 + 1;
    const bool stacked = vov < half;
    const bool covering = hov > 0 && (reach >= g.right - g.left || reach >= f.right - f.left);
    if (hov < 0 || !(stacked || covering)) break;
    if (f.top < g.top) g.top = f.top;
    if (f.bottom > g.bottom) g.bottom = f.bottom;
    if (f.left < g.left) g.left = f.left;
    if (f.right > g.right) g.right = f.right;
    n++;
  }
  return count - n;
}

KDL_BOX* seg_repair_box(KDL_CLUSTER* cluster, KDL_BOX* box, KDL_SEG_SCAN* scan, int kind,
                        KDL_BOX*** tail, const KDL_SIZE_STATS* statistics) {
  for (int depth = 0; depth < kRepairDepth; depth++) {
    int reach = rec_page_res.y_dpi / 60;
    if (box->flags & BOX_REPAIR) reach *= 2;
    KDL_BOX* made = nullptr;
    bool tried = false;
    if (box->flags & BOX_TAKE_NEXT) {
      KDL_FRAGMENT* next = scan->last ? scan->last->next : nullptr;
      int n = 0;
      KDL_FRAGMENT* last = nullptr;
      if (next && next->box.left - box->right <= reach && rec_box_comb_run(box, &n, &last) == 0) {
        scan->current = first_fragment(box);
        free_candidate(box);
        made = seg_next_box(n + 1, n + 1, scan);
        tried = true;
      }
    } else {
      // The box before it: the last box of the list that ends at *tail.
      KDL_BOX** prev_slot = nullptr;
      for (KDL_BOX** s = &cluster->boxes; *s; s = &(*s)->next)
        if (&(*s)->next == *tail) prev_slot = s;
      KDL_BOX* prev = prev_slot ? *prev_slot : nullptr;
      int n1 = 0, n2 = 0;
      KDL_FRAGMENT* last1 = nullptr;
      KDL_FRAGMENT* last2 = nullptr;
      if (prev && box->left - prev->right <= reach && rec_box_comb_run(prev, &n1, &last1) == 0 &&
          rec_box_comb_run(box, &n2, &last2) == 0 && last1->next == first_fragment(box)) {
        *prev_slot = nullptr;
        *tail = prev_slot;
        scan->current = first_fragment(prev);
        free_candidate(prev);
        free_candidate(box);
        made = seg_next_box(n1 + n2, n1 + n2, scan);
        tried = true;
      }
    }
    if (!tried) return box;
    if (!made) return nullptr;
    box = made;
    seg_classify_word(cluster, box, kind, scan, statistics);
    if (!(box->flags & kAsksChange)) return box;
  }
  return box;
}

namespace {

// Step 3 of a rebuild at one position: the box taken there, or null when
// no box could be made.
KDL_BOX* take_box(KDL_CLUSTER* c, int kind, KDL_SEG_SCAN* scan, KDL_BOX*** tail,
                  const KDL_SIZE_STATS* stats) {
  const bool control = recog_params.control != 0;
  bool first_try = true;
  KDL_BOX* best = nullptr;
  KDL_FRAGMENT* best_last = nullptr;
  int best_score_so_far = 900, max_fragments = 5;
  KDL_FRAGMENT* const start = scan->current;
  for (;;) {
    scan->current = start;
    KDL_BOX* cand = seg_next_box(max_fragments, 0, scan);
    if (!cand) {
      free_candidate(best);
      return nullptr;
    }
    const int score = seg_classify_word(c, cand, kind, scan, stats);
    if (cand->flags & kAsksChange) {
      free_candidate(best);
      return seg_repair_box(c, cand, scan, kind, tail, stats);
    }
    if (first_try) {
      best = cand;
      best_last = scan->last;
      best_score_so_far = kind == 2 ? score : 900;
    } else if (kind == 2 && score > best_score_so_far) {
      free_candidate(best);
      best = cand;
      best_last = scan->last;
      best_score_so_far = score;
    }
    const bool weak = score < 900 || !cand->guesses ||
                      (control && (cand->guesses->sources & GSRC_CLASSIFIER) &&
                       (cand->flags & BOX_WORD_TESTED));
    if (weak && scan->count > 1) {
      const int k = seg_leading_group(cand, scan->count, kind);
      if (k != 0) {
        if (cand != best) free_candidate(cand);
        first_try = false;
        max_fragments = scan->count - k;
        continue;
      }
    }
    if (weak) {
      if (cand != best) free_candidate(cand);
      scan->last = best_last;
      return best;
    }
    if (best && best != cand) free_candidate(best);
    return cand;
  }
}

}  // namespace

void seg_rebuild_boxes(KDL_CLUSTER* c, int kind) {
  kind = clamp_kind(kind);
  KDL_BOX* old = c->boxes;
  c->boxes = nullptr;
  KDL_BOX** tail = &c->boxes;
  KDL_SEG_SCAN scan;
  KDL_SIZE_STATS scratch;
  seg_scan_init(c, kind, &scan, &scratch);
  const KDL_SIZE_STATS* stats = scan.statistics;
  const bool one_only = !(c->fragment_flags & kLeader) && fragment_count(c) > 72;
  while (scan.current) {
    KDL_BOX* taken = take_box(c, kind, &scan, &tail, stats);
    if (!taken) break;
    *tail = taken;
    // The box tests may have made a chain; every box of it is measured.
    for (KDL_BOX* b = taken; b; b = b->next) {
      rec_box_stroke_width(b);
      tail = &b->next;
    }
    scan.current = scan.last ? scan.last->next : nullptr;
    if (old) seg_regroup_old_split(taken, old);
    if (one_only) break;
  }
  if (kind == 2) {
    seg_mark_rejects(c);
    seg_merge_unsure_runs(c, kind);
  }
  seg_mark_box_shapes(c);
  rec_box_chain_free(old);
}

void seg_reclassify_boxes(KDL_CLUSTER* c, int kind) {
  kind = clamp_kind(kind);
  KDL_SEG_SCAN scan;
  KDL_SIZE_STATS scratch;
  seg_scan_init(c, kind, &scan, &scratch);
  const KDL_SIZE_STATS* stats = scan.statistics;
  constexpr uint32_t kAsk = BOX_RECLASSIFY | BOX_NO_OBJECT_SCORE | BOX_FORCE_NEXT | BOX_REPAIR;
  KDL_BOX** slot = &c->boxes;
  while (*slot) {
    KDL_BOX* b = *slot;
    const bool asks = b->combs && ((b->flags & kAsk) || (b->guesses && b->guesses->sources == GSRC_OBJECT_LIST) ||
                                   tests_apart(c, b, kind));
    if (!asks) {
      slot = &b->next;
      continue;
    }
    if (b->flags & BOX_REPAIR) {
      // The box leaves the list for the repair; what follows it is put
      // back behind the result.
      KDL_BOX* rest = b->next;
      b->next = nullptr;
      *slot = nullptr;
      KDL_BOX** t = slot;
      scan.current = first_fragment(b);
      scan.last = last_fragment(b);
      scan.count = uint16_t(rec_box_comb_count(b));
      KDL_BOX* r = seg_repair_box(c, b, &scan, kind, &t, stats);
      if (!r) {
        *t = rest;
        slot = t;
        continue;
      }
      *t = r;
      KDL_BOX* end = r;
      for (KDL_BOX* x = r; x; x = x->next) {
        rec_box_stroke_width(x);
        x->flags &= ~(BOX_FORCE_NEXT | BOX_REPAIR);
        end = x;
      }
      end->next = rest;
      slot = &end->next;
      continue;
    }
    KDL_BOX* const rest = b->next;
    seg_classify_word(c, b, kind, &scan, stats);
    // The box tests may have put a chain in the box's place, ending at rest.
    KDL_BOX* x = b;
    for (;;) {
      x->flags &= ~(BOX_FORCE_NEXT | BOX_REPAIR);
      if (!x->next || x->next == rest) break;
      x = x->next;
    }
    slot = &x->next;
  }
  if (kind == 2) {
    seg_mark_rejects(c);
    seg_merge_unsure_runs(c, kind);
    seg_mark_box_shapes(c);
  }
}

void seg_mark_box_shapes(KDL_CLUSTER* c) {
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    b->flags &= ~(BOX_MULTI | BOX_STACKED);
    const KDL_COMB* k = b->combs;
    if (!k) continue;
    if (k->next) b->flags |= BOX_MULTI;
    int top = static_cast<const KDL_FRAGMENT*>(k->item)->box.top;
    int bottom = static_cast<const KDL_FRAGMENT*>(k->item)->box.bottom;
    for (k = k->next; k; k = k->next) {
      const KDL_BBOX& f = static_cast<const KDL_FRAGMENT*>(k->item)->box;
      if (f.bottom < top || f.top > bottom) {
        b->flags |= BOX_STACKED;
        continue;
      }
      if (f.top < top) top = f.top;
      if (f.bottom > bottom) bottom = f.bottom;
    }
  }
}

// ---- classification ----

int seg_box_is_flat(const KDL_BOX* b) {
  const int64_t w = b->right - b->left + 1, h = b->bottom - b->top + 1;
  return w * rec_page_res.y_dpi > 13 * h * rec_page_res.x_dpi ? 1 : 0;
}

uint32_t seg_box_switches(const KDL_CLUSTER* c, const KDL_BOX* b, int kind, const KDL_SEG_SCAN* scan,
                          const KDL_SIZE_STATS* stats) {
  kind = clamp_kind(kind);
  const SEG_KIND& k = seg_kinds[kind];
  uint32_t sw = SEG_SW_OBJECT;
  const bool flat = seg_box_is_flat(b) != 0;
  const int width = b->right - b->left, height = b->bottom - b->top;
  // The width limit: longest x 1.5 (x 1.125 more in kind 2), none for a
  // box lower than half the typical height.
  bool narrow = true;
  if (!stats || height >= stats->typical_height / 2) {
    int64_t limit_8 = int64_t(scan->longest) * 12;  // eighths
    if (kind == 2) limit_8 = limit_8 * 9 / 8;
    narrow = int64_t(width) * 8 <= limit_8;
  }
  bool classify = narrow && !(b->flags & (k.classified_bit | kNoClassify));
  if (classify && kind == 0) {
    // Two pieces side by side: a later piece that starts at or past the
    // earlier one's right edge while they share most of their rows.
    for (const KDL_COMB* x = b->combs; x && x->next && classify; x = x->next) {
      const KDL_BBOX& p = static_cast<const KDL_FRAGMENT*>(x->item)->box;
      const KDL_BBOX& q = static_cast<const KDL_FRAGMENT*>(x->next->item)->box;
      const int ov = (p.bottom < q.bottom ? p.bottom : q.bottom) - (p.top > q.top ? p.top : q.top);
      const int ph = p.bottom - p.top, qh = q.bottom - q.top;
      const int taller = ph > qh ? ph : qh;
      if (2 * ov > taller && q.left - p.right >= 0) classify = false;
    }
  }
  if (classify) sw |= SEG_SW_CLASSIFY;
  const bool bridged = b->gap_or_refs != 0;
  if (!(c->flags & CLU_ACCEPTED) && !bridged && tmpl_current && tmpl_current->alternatives_total > 20 &&
      !flat)
    sw |= SEG_SW_LISTS;
  if (kind != 0 && !flat && !bridged && !(c->flags & CLU_ACCEPTED)) sw |= SEG_SW_TESTS;
  return sw;
}

uint16_t seg_classify_word(KDL_CLUSTER* c, KDL_BOX* box, int kind, const KDL_SEG_SCAN* scan,
                           const KDL_SIZE_STATS* stats) {
  kind = clamp_kind(kind);
  const SEG_KIND& k = seg_kinds[kind];
  const uint32_t sw = seg_box_switches(c, box, kind, scan, stats);
  int best = best_score(box);
  if (!(box->flags & BOX_NO_OBJECT_SCORE) && seg_calls.word_score_object) {
    seg_counters[kind][0]++;
    const int s = seg_calls.word_score_object(box, k.object_threshold, kind);
    if (s > best) best = s;
  }
  constexpr uint32_t kAllClassified = BOX_CLASSIFIED_0 | BOX_CLASSIFIED_1 | BOX_CLASSIFIED_2;
  const bool digit_first = box->guesses && (cls_char_class(box->guesses->text[0]) & CHAR_DIGIT);
  const bool classify = ((sw & SEG_SW_CLASSIFY) && best < k.classify_below) ||
                        ((box->flags & BOX_FORCE_CLASSIFY) && !(box->flags & kAllClassified)) ||
                        (box->flags & (BOX_NO_OBJECT_SCORE | BOX_FORCE_NEXT)) ||
                        (digit_first && !(box->flags & k.classified_bit));
  if (classify && seg_calls.cls_classify_char) {
    seg_counters[kind][1]++;
    int reason = 0;
    const int s = seg_calls.cls_classify_char(box, c, kind, 0, &reason);
    if (s > best) best = s;
    box->flags &= ~kAsksChange;
    if (s == 0 && reason) box->flags |= reason == 1 ? BOX_TAKE_NEXT : BOX_MERGE_BEFORE;
    box->flags |= k.classified_bit;
    box->flags &= ~BOX_NO_OBJECT_SCORE;
  }
  if ((sw & SEG_SW_LISTS) && best < k.lists_below && !(box->flags & kAsksChange) &&
      rec_olist_calls.word_olists) {
    seg_counters[kind][2]++;
    const int s = rec_olist_calls.word_olists(box, k.list_threshold, kind, c);
    if (s > best) best = s;
  }
  if (((best < k.lists_below && (sw & SEG_SW_TESTS)) || tests_apart(c, box, kind)) && !(box->flags & k.tests_bit) &&
      !(box->flags & kAsksChange) && seg_calls.word_box_tests) {
    box->flags |= k.tests_bit;
    seg_calls.word_box_tests(box, k.list_threshold, kind, c, stats);
  }
  box->flags &= ~BOX_FORCE_CLASSIFY;
  if (seg_calls.word_rules_ili) seg_calls.word_rules_ili(box);
  uint16_t result = seg_calls.word_rules_punct ? seg_calls.word_rules_punct(box) : uint16_t(best_score(box));
  if ((eng_status_get(14) & 0x1000) && seg_calls.cls_classify_accent) {
    seg_calls.cls_classify_accent(box);
    if (box->guesses) result = box->guesses->score;
  }
  return result;
}
