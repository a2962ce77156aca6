// segrepair.cpp: repairs of a cluster's box list after segmentation.
//
//   rejects:   seg_mark_rejects
//   runs:      seg_merge_unsure_runs (merge_run), seg_check_merge,
//              seg_replace_run
//   wide:      seg_find_wide_piece, seg_split_wide_piece (release_empty)
//   leaders:   seg_find_repeated_mark, seg_collapse_run
//   regroup:   seg_regroup_old_split
//   scratch:   rec_box_scratch_reset, rec_box_scratch_add,
//              rec_box_scratch_drop
//   guesses:   rec_guesses_unsure, rec_guess_text_cmp
#include "recog/wordseg.h"

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/sizestats.h"
#include "recog/template.h"

namespace {

// Repairs the boxes of one cluster after segmentation: it adds reject guesses to doubtful boxes,
// merges runs of unsure ones, splits a fragment as wide as the cluster and reduces a row of
// repeated marks to one. Merges are first built in a scratch box, scored and checked, and replace
// the originals when they pass. Boxes refer to fragments through links, while the cluster's list
// holds the fragments, so boxes or links must go before the fragments they name. Outside steps are
// called through seg_calls, whose entries are tested for null before use.
constexpr uint16_t kLeader = 0x20;  // fragment flag: member of a leader run
// A longer run ends the whole repair in seg_merge_unsure_runs, not just the work on that run.
constexpr int kRunLimit = 50;
constexpr int kNear = 4;            // pixels between boxes of one run
const uint8_t kReject[2] = {GUESS_REJECT, 0};

KDL_FRAGMENT* first_fragment(const KDL_BOX* b) {
  return b && b->combs ? static_cast<KDL_FRAGMENT*>(b->combs->item) : nullptr;
}

KDL_FRAGMENT* last_fragment(const KDL_BOX* b) {
  const KDL_COMB* c = b ? b->combs : nullptr;
  if (!c) return nullptr;
  while (c->next) c = c->next;
  return static_cast<KDL_FRAGMENT*>(c->item);
}

// True for a text of exactly this one character.
bool text_is(const KDL_GUESS* g, char ch) { return g->text[0] == uint8_t(ch) && g->text[1] == 0; }

bool has_large_fragment(const KDL_BOX* b) {
  for (const KDL_COMB* c = b->combs; c; c = c->next)
    if (static_cast<const KDL_FRAGMENT*>(c->item)->flags & FRAG_SIZED) return true;
  return false;
}

// Merges the run of len boxes from *first on; the box after the run.
// Returns -1 when the run was too long (the repair ends), else the number
// of merges made.
int merge_run(KDL_CLUSTER* c, KDL_BOX* first, int len, int kind) {
  const int t = seg_kinds[kind].object_threshold, floor = 2 * t;
  int merged = 0;
  KDL_BOX scratch;
  rec_box_scratch_reset(&scratch);
  while (len >= 2 && first) {
    int m = len;
    bool scored = false;
    while (m >= 2) {
      // Each attempt starts from an empty scratch, or links and guesses of the longer one would
      // remain.
      rec_box_scratch_drop(&scratch);
      KDL_BOX* b = first;
      bool ok = true;
      for (int i = 0; i < m && b && ok; i++, b = b->next) ok = rec_box_scratch_add(&scratch, b) == 0;
      if (ok && seg_calls.word_score_object) seg_calls.word_score_object(&scratch, t, kind);
      if (ok && scratch.guesses) {
        scored = true;
        break;
      }
      m--;
    }
    if (!scored) {
      rec_box_scratch_drop(&scratch);
      first = first->next;
      len--;
      continue;
    }
    KDL_GUESS* g = scratch.guesses;
    // A guess whose source has no uses yet is lifted to twice the object threshold.
    if (g->source && static_cast<const KDL_MPD*>(g->source)->uses == 0 && g->score < floor)
      g->score = uint16_t(floor);
    KDL_BOX* made = rec_box_alloc();
    if (!made) {
      rec_box_scratch_drop(&scratch);
      break;
    }
    *made = scratch;
    made->next = nullptr;
    // Reset, not drop: the links and guesses now belong to made, and dropping them would free them
    // under it.
    rec_box_scratch_reset(&scratch);
    rec_box_stroke_width(made);
    if (seg_check_merge(made, first, m)) {
      seg_replace_run(c, first, m, made);
      merged++;
      len -= m;
      first = made->next;
    } else {
      // A rejected merge frees only the new box; the originals were not touched.
      rec_box_free(made);
      first = first->next;
      len--;
    }
  }
  rec_box_scratch_drop(&scratch);
  return merged;
}

// Unlinks the line from its neighbours and its region's list; releases it.
void release_line(KDL_LINE* line, int16_t region) {
  line_list_unlink(line, region);
  if (seg_calls.line_release) seg_calls.line_release(line);
}

}  // namespace

// ---- rejects ----

void seg_mark_rejects(KDL_CLUSTER* c) {
  int limit;
  if (c->line) {
    const int s = c->line->size_stats.word_gap;
    limit = s + s / 2;
  } else {
    limit = (c->bottom - c->top) / 2;
  }
  KDL_BOX* prev = nullptr;
  for (KDL_BOX* b = c->boxes; b; prev = b, b = b->next) {
    if (!b->combs) continue;
    const KDL_GUESS* g = b->guesses;
    // A good score spares a box unless it reads as a dot, or as a dash touching the cluster's top
    // or bottom edge.
    if (g && g->score >= 3750 && !text_is(g, '.') &&
        !(text_is(g, '-') && (b->top <= c->top || b->bottom >= c->bottom)))
      continue;
    if (has_large_fragment(b)) continue;
    const KDL_BOX* next = b->next;
    // Measures the space between the neighbours, with the box itself in it. The first and last box
    // lack a neighbour and are marked without this test.
    if (!prev || !next || next->left - prev->right < limit)
      rec_guess_add(b, kReject, nullptr, 50, GSRC_WORD_BOX);
  }
}

// ---- unsure runs ----

int seg_merge_unsure_runs(KDL_CLUSTER* c, int kind) {
  // Clamped because merge_run uses it as an index into seg_kinds.
  kind = kind < 0 ? 0 : kind > 2 ? 2 : kind;
  int merged = 0;
  KDL_BOX* a = c->boxes;
  while (a && a->next) {
    KDL_BOX* b = a->next;
    if (b->left - a->right > kNear || !a->combs || !b->combs) {
      a = b;
      continue;
    }
    int len;
    KDL_BOX* end;  // the run's last box
    // When b is unsure the run goes on through unsure boxes and takes in the first sure one after
    // them. When only a is unsure the run is just the pair.
    if (rec_guesses_unsure(b)) {
      len = 2;
      end = b;
      for (KDL_BOX* x = b->next; x && x->combs && x->left - end->right <= kNear; x = x->next) {
        len++;
        end = x;
        if (!rec_guesses_unsure(x)) break;
      }
    } else if (rec_guesses_unsure(a)) {
      len = 2;
      end = b;
    } else {
      a = b;
      continue;
    }
    if (len > kRunLimit) return merged ? 1 : 0;
    // The box behind the run is not touched by merge_run, so it serves to find the place again
    // after boxes of the run have been freed.
    KDL_BOX* const after = end->next;
    merged += merge_run(c, a, len, kind);
    // Go on with the box before what followed the run.
    KDL_BOX* p = c->boxes;
    while (p && p->next != after) p = p->next;
    // Starting again from the same box would repeat the same run, so the walk moves on by one.
    if (!p || p == a) {
      a = a->next;
      if (!after) break;
      continue;
    }
    a = p;
  }
  return merged ? 1 : 0;
}

// Decides whether a merged box may replace its m originals. Its own guesses are put aside while
// word_height_groups adds guesses drawn from the originals. The merge fails if its first guess has
// no sure source and one of those added is sure and has the same text. Both sets of guesses are on
// the box afterwards.
int seg_check_merge(KDL_BOX* box, KDL_BOX* first, int m) {
  KDL_GUESS* aside = box->guesses;
  box->guesses = nullptr;
  KDL_BOX* last = first;
  for (int i = 1; i < m && last->next; i++) last = last->next;
  KDL_BOX* const cut = last->next;
  // The list is cut behind the run so that the call sees only these boxes; the link is restored
  // before returning.
  last->next = nullptr;
  if (seg_calls.word_height_groups) seg_calls.word_height_groups(box, first, 0, 300, 2);
  bool pass = true;
  constexpr uint16_t kSure = GSRC_SURE_A | GSRC_SURE_B;
  if (aside && !(aside->sources & kSure))
    for (const KDL_GUESS* g = box->guesses; g; g = g->next)
      if ((g->sources & kSure) && rec_guess_text_cmp(g->text, aside->text) == 0) pass = false;
  // Drops the other source bits of these guesses. It has to follow the test above, which needs the
  // sure bits.
  for (KDL_GUESS* g = box->guesses; g; g = g->next)
    if (g->sources & GSRC_WORD_BOX) g->sources = GSRC_WORD_BOX;
  while (aside) {
    KDL_GUESS* next = aside->next;
    aside->next = nullptr;
    rec_guess_reinsert(box, aside);
    aside = next;
  }
  last->next = cut;
  return pass ? 1 : 0;
}

// Frees count boxes from first on and puts box in their place. If first is not in the cluster
// nothing changes, and box still belongs to the caller.
void seg_replace_run(KDL_CLUSTER* c, KDL_BOX* first, int count, KDL_BOX* box) {
  KDL_BOX** slot = &c->boxes;
  while (*slot && *slot != first) slot = &(*slot)->next;
  if (!*slot) return;
  KDL_BOX* b = first;
  for (int i = 0; i < count && b; i++) {
    KDL_BOX* next = b->next;
    rec_box_free(b);
    b = next;
  }
  box->next = b;
  *slot = box;
}

// ---- wide pieces ----

KDL_FRAGMENT* seg_find_wide_piece(const KDL_CLUSTER* c) {
  const int w = c->right - c->left;
  if (w < 2 * (c->bottom - c->top)) return nullptr;
  KDL_FRAGMENT* piece = nullptr;
  for (KDL_FRAGMENT* f = c->fragments; f && !piece; f = f->next)
    if (f->box.right - f->box.left >= w - w / 8) piece = f;
  if (!piece) return nullptr;
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (!b->guesses)
      for (const KDL_COMB* k = b->combs; k; k = k->next)
        if (k->item == piece) return piece;
  return nullptr;
}

// Splits that fragment and puts the pieces back into the cluster. On 1 the cluster has lost its
// boxes, and *slot may be null because the cluster itself was destroyed, so callers must read it
// again. On 0 the cluster is unchanged.
int seg_split_wide_piece(KDL_CLUSTER** slot, int kind) {
  if (kind != 2 || !slot || !*slot || !seg_calls.rec_split_by_profile) return 0;
  KDL_CLUSTER* c = *slot;
  KDL_FRAGMENT* piece = seg_find_wide_piece(c);
  if (!piece) return 0;
  // The piece leaves the list before the split, which may free it.
  KDL_FRAGMENT** at = &c->fragments;
  while (*at != piece) at = &(*at)->next;
  *at = piece->next;
  KDL_FRAGMENT* after = piece->next;
  piece->next = nullptr;
  KDL_FRAGMENT* pieces = nullptr;
  if (!seg_calls.rec_split_by_profile(piece, 0, &pieces)) {
    piece->next = after;
    *at = piece;
    return 0;
  }
  // The boxes may refer to the fragment that was just split, so they are all freed.
  rec_box_chain_free(c->boxes);
  c->boxes = nullptr;
  while (pieces) {
    KDL_FRAGMENT* p = pieces;
    pieces = p->next;
    KDL_FRAGMENT** s = &c->fragments;
    while (*s && (*s)->box.left <= p->box.left) s = &(*s)->next;
    p->next = *s;
    *s = p;
  }
  if (!c->fragments) {
    if (!seg_calls.clu_destroy) return 1;  // no release yet: the empty cluster stays
    // Line and region are copied out first, as c cannot be read once it is destroyed. The line is
    // released if it has no cluster left.
    KDL_LINE* line = c->line;
    const int16_t region = c->region;
    *slot = nullptr;
    seg_calls.clu_destroy(c);
    if (line && !line->first) release_line(line, region);
    return 1;
  }
  KDL_BBOX u = c->fragments->box;
  for (const KDL_FRAGMENT* f = c->fragments->next; f; f = f->next) {
    if (f->box.top < u.top) u.top = f->box.top;
    if (f->box.bottom > u.bottom) u.bottom = f->box.bottom;
    if (f->box.left < u.left) u.left = f->box.left;
    if (f->box.right > u.right) u.right = f->box.right;
  }
  c->top = u.top;
  c->bottom = u.bottom;
  c->left = u.left;
  c->right = u.right;
  return 1;
}

// ---- leaders ----

KDL_BOX* seg_find_repeated_mark(const KDL_CLUSTER* c) {
  KDL_SEG_TALLY tally[4] = {};
  int used = 0, n = 0, m = 0, k = 0;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    n++;
    if (!b->guesses) {
      m++;
      continue;
    }
    const uint8_t ch = b->guesses->text[0];
    if (!(cls_guess_class(ch) & 0x0100)) continue;
    k++;
    int i = 0;
    while (i < used && tally[i].code != ch) i++;
    if (i == used) {
      if (used == 4) continue;
      tally[used++] = {ch, nullptr, 0};
    }
    tally[i].last = b;
    tally[i].count++;
  }
  const KDL_SEG_TALLY* mark = nullptr;
  for (int i = 0; i < used; i++)
    if (tally[i].count > 2 && (!mark || tally[i].count > mark->count)) mark = &tally[i];
  if (!mark) return nullptr;
  // Unread boxes count for about three eighths of a mark. With 12 boxes, 4 marks and 8 unread, 6 <
  // 4 + 2 + 1 holds. Twenty of the same mark are enough by themselves.
  if ((n >= 4 && n / 2 < k + m / 4 + m / 8) || mark->count >= 20) return mark->last;
  return nullptr;
}

// Reduces a cluster of repeated marks to one box with one link and one fragment. Without such a
// mark it clears the leader flag on the cluster and on each box's first fragment. The cluster's
// own edges are not changed, so it still covers the whole run.
void seg_collapse_run(KDL_CLUSTER* c) {
  KDL_BOX* r = seg_find_repeated_mark(c);
  if (!r) {
    for (KDL_BOX* b = c->boxes; b; b = b->next)
      if (KDL_FRAGMENT* f = first_fragment(b)) f->flags &= uint16_t(~kLeader);
    c->fragment_flags &= uint16_t(~kLeader);
    return;
  }
  KDL_FRAGMENT* keep = first_fragment(r);
  if (!keep) return;
  // R's links go first: they name fragments about to be freed.
  for (KDL_COMB* k = r->combs->next; k;) {
    KDL_COMB* next = k->next;
    rec_comb_free(k);
    k = next;
  }
  r->combs->next = nullptr;
  for (KDL_BOX* b = c->boxes; b;) {
    KDL_BOX* next = b->next;
    if (b != r) rec_box_free(b);
    b = next;
  }
  r->next = nullptr;
  c->boxes = r;
  for (KDL_FRAGMENT* f = c->fragments; f;) {
    KDL_FRAGMENT* next = f->next;
    if (f != keep) rec_fragment_free(f);
    f = next;
  }
  keep->next = nullptr;
  c->fragments = keep;
}

// ---- regrouping ----

void seg_regroup_old_split(KDL_BOX* box, KDL_BOX* old) {
  const KDL_FRAGMENT* first = first_fragment(box);
  const KDL_FRAGMENT* last = last_fragment(box);
  if (!first) return;
  KDL_BOX* from = old;
  while (from && first_fragment(from) != first) from = from->next;
  if (!from) return;
  int count = 0;
  KDL_BOX* end = nullptr;
  for (KDL_BOX* b = from; b; b = b->next) {
    if (!b->guesses) return;
    count++;
    if (last_fragment(b) == last) {
      end = b;
      break;
    }
  }
  if (!end || count < 2 || !seg_calls.word_height_groups) return;
  KDL_BOX* const cut = end->next;
  end->next = nullptr;
  seg_calls.word_height_groups(box, from, 500, 1, 8);
  end->next = cut;
}

// ---- scratch boxes ----

void rec_box_scratch_reset(KDL_BOX* s) {
  *s = KDL_BOX{};
  s->top = s->left = 32767;
  s->bottom = s->right = 0;
}

// Widens s to cover b and links b's fragments to it, each once even if several boxes share it. New
// links are made, so b keeps its own. On -130 the links made so far stay in s, and the caller must
// still drop it.
int rec_box_scratch_add(KDL_BOX* s, const KDL_BOX* b) {
  if (b->top < s->top) s->top = b->top;
  if (b->left < s->left) s->left = b->left;
  if (b->bottom > s->bottom) s->bottom = b->bottom;
  if (b->right > s->right) s->right = b->right;
  KDL_COMB** tail = &s->combs;
  while (*tail) tail = &(*tail)->next;
  for (const KDL_COMB* k = b->combs; k; k = k->next) {
    bool linked = false;
    for (const KDL_COMB* x = s->combs; x && !linked; x = x->next) linked = x->item == k->item;
    if (linked) continue;
    KDL_COMB* n = rec_comb_new(static_cast<KDL_FRAGMENT*>(k->item));
    if (!n) return -130;
    *tail = n;
    tail = &n->next;
  }
  return 0;
}

// Frees what the scratch owns: links, guesses and template. The fragments are not freed, as the
// links only refer to them.
void rec_box_scratch_drop(KDL_BOX* s) {
  for (KDL_COMB* k = s->combs; k;) {
    KDL_COMB* next = k->next;
    rec_comb_free(k);
    k = next;
  }
  rec_guess_free_list(s->guesses);
  if (s->tmpl) tmpl_data_free(s->tmpl);
  rec_box_scratch_reset(s);
}

// ---- candidates ----

int rec_guesses_unsure(const KDL_BOX* b) {
  for (const KDL_GUESS* g = b->guesses; g; g = g->next)
    if (g->sources & (GSRC_SURE_A | GSRC_SURE_B)) return 0;
  return 1;
}

// Compares two texts as if reject characters were not there: with R for the reject, "aRb" equals
// "ab". Reading stops after GUESS_TEXT_MAX + 1 bytes, where a text without a final zero is taken
// to end. Returns -1, 0 or 1.
int rec_guess_text_cmp(const uint8_t* a, const uint8_t* b) {
  int i = 0, j = 0;
  constexpr int kLen = GUESS_TEXT_MAX + 1;
  for (;;) {
    while (i < kLen && a[i] == GUESS_REJECT) i++;
    while (j < kLen && b[j] == GUESS_REJECT) j++;
    const uint8_t x = i < kLen ? a[i] : 0, y = j < kLen ? b[j] : 0;
    if (x != y) return x > y ? 1 : -1;
    if (x == 0) return 0;
    i++;
    j++;
  }
}
