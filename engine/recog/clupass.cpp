// clupass.cpp: the cluster pass.
//
//   state:     clu_pass_init, clu_pass_page_setup
//   step:      clu_pass
//   splits:    clu_pass_words, clu_split_gaps, clu_split_widest,
//              clu_try_split, split_commit, clu_space_threshold
//   joins:     clu_join_limits, clu_join_forward, clu_join_backward
//              (join_walk), clu_single_char_word, clu_number_continues,
//              clu_mostly_digits
//   fillers:   clu_filler_run, clu_filler_mark, clu_filler_at_end
//   words:     clu_join_next, clu_join_hyphenated, clu_hyphen_sides
//
// Every attempt saves the cluster record first; a refused one puts it back
// byte for byte and cuts the box links it made.
#include "recog/clupass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/estimate.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/lexcheck.h"
#include "recog/line.h"
#include "recog/vfy.h"

// Decides where the words of a line begin and end, by trial: a cluster's box list is cut at wide
// gaps or merged with its neighbours', the lexicon check reads the result, and it is kept or put
// back. clu_pass handles one cluster at a time: splits come first, joins follow only when nothing
// was split, and the steps for drop capitals, hyphenated words and non-text come last. Trials
// relink the real boxes instead of copying them, so each way out must leave the links right. The
// filler guess and the size tolerance live in clu_pass_state and must be set by clu_pass_init
// beforehand.
CLU_PASS_STATE clu_pass_state;
CLU_PASS_CALLS clu_pass_calls;

namespace {

// The order counts: clu_filler_mark takes the first of these characters that is frequent enough.
constexpr char kFillers[] = ".*-=+~";
// The box and split limits size the local arrays of the split code. kMaxMerges bounds only the
// merges still waiting for acceptance, since a commit in join_walk starts the count again.
constexpr int kMaxBoxes = 120, kMaxSplits = 24, kMaxMerges = 16;
constexpr uint8_t kSoftHyphen = 173;

uint16_t cc(uint8_t c) { return cls_char_class(c); }
// The test for zero is needed because strchr also finds the terminating zero, which would make an
// empty guess a filler.
bool is_filler(uint8_t ch) { return ch && std::strchr(kFillers, ch); }
int text_len(const KDL_GUESS* g) { return int(strnlen(reinterpret_cast<const char*>(g->text), GUESS_TEXT_MAX)); }
uint8_t last_char(const KDL_GUESS* g) {
  const int n = text_len(g);
  return n ? g->text[n - 1] : 0;
}
KDL_BOX* last_box(const KDL_CLUSTER* c) {
  KDL_BOX* b = c->boxes;
  while (b && b->next) b = b->next;
  return b;
}
int box_count(const KDL_CLUSTER* c) {
  int n = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) n++;
  return n;
}
int width(const KDL_BOX* b) { return b->right - b->left; }

// A shallow copy: boxes, guesses and fragments stay shared with the original. Putting the record
// back therefore undoes no change to a box's next link or to a neighbour, and callers must mend
// those themselves.
void save(KDL_CLUSTER* to, const KDL_CLUSTER* from) { std::memcpy(static_cast<void*>(to), from, sizeof *to); }

void show(int kind, const KDL_CLUSTER* c) { rec_draw_box(kind, c); }

void lexicon_step(KDL_CLUSTER* c, int kind) {
  KDL_CLUSTER* s = c;
  lex_cluster_step(&s, kind);
}
void word_check(KDL_CLUSTER* c, int kind) {
  KDL_CLUSTER* s = c;
  lex_check_cluster(&s, kind);
}
// The sign test comes first because a negative lex_classes, once cast to unsigned, would have its
// high bits set and could match a class it does not have.
bool classes_have(const KDL_CLUSTER* c, uint32_t bits) { return c->lex_classes > 0 && (uint32_t(c->lex_classes) & bits); }

// The gap between neighbouring boxes; with_state adds what the split by
// gaps adds for a box read in a merged state.
int box_gap(const KDL_CLUSTER* c, const KDL_BOX* prev, const KDL_BOX* next, bool with_state) {
  // Negative when the boxes overlap. The additions are in eighths, rounded down: a letter box 24
  // rows high adds 3, and a merged-state gap of 16 becomes 18, while one under 8 gains nothing.
  int gap = next->left - prev->right;
  if (c->font_votes[1] == 1 && prev->guesses && next->guesses) {
    const uint8_t ch = next->guesses->text[0];
    if ((cc(ch) & CHAR_LETTER) && (cls_guess_class(ch) & 0x2000)) gap += (next->bottom - next->top + 1) / 8;
  }
  if (with_state && prev->guesses && (prev->guesses->state & 0x0002) &&
      !(next->guesses && (next->guesses->state & 0x0002)))
    gap += gap / 8;
  return gap;
}

// ---- split commit ----

void box_from_boxes(KDL_CLUSTER* c) {
  if (!c->boxes) return;
  int16_t top = 32767, bottom = -32768;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    top = std::min(top, b->top);
    bottom = std::max(bottom, b->bottom);
  }
  c->top = top;
  c->bottom = bottom;
  // Left and right come from the end boxes alone, so the list has to run from left to right; top
  // and bottom are taken over all boxes.
  c->left = c->boxes->left;
  c->right = last_box(c)->right;
}

// Gives each piece the fragments its boxes name, in box order, each once;
// fragments no box names are freed.
void fragments_by_boxes(KDL_CLUSTER* const* pieces, int count, KDL_FRAGMENT* all) {
  // The list is copied to a vector first because handing out the fragments overwrites the next
  // links it is walked by.
  std::vector<KDL_FRAGMENT*> owned;
  for (KDL_FRAGMENT* f = all; f; f = f->next) owned.push_back(f);
  std::vector<bool> taken(owned.size(), false);
  for (int k = 0; k < count; k++) {
    KDL_FRAGMENT** tail = &pieces[k]->fragments;
    for (const KDL_BOX* b = pieces[k]->boxes; b; b = b->next)
      for (const KDL_COMB* l = b->combs; l; l = l->next) {
        const auto it = std::find(owned.begin(), owned.end(), static_cast<KDL_FRAGMENT*>(l->item));
        // A fragment named by boxes of two pieces goes to the earlier piece, so it never hangs in
        // two lists.
        if (it == owned.end() || taken[size_t(it - owned.begin())]) continue;
        taken[size_t(it - owned.begin())] = true;
        *tail = *it;
        tail = &(*it)->next;
      }
    *tail = nullptr;
  }
  for (size_t i = 0; i < owned.size(); i++)
    if (!taken[i]) {
      owned[i]->next = nullptr;
      rec_fragment_free(owned[i]);
    }
}

// The cluster keeps the first piece; every further piece (box lists
// starting at firsts[k]) becomes a new cluster after it in the line and in
// the waiting list.
void split_commit(KDL_CLUSTER* c, KDL_BOX* const* firsts, int pieces, int kind) {
  // The fragments are held aside until the pieces exist, and are then dealt out by
  // fragments_by_boxes.
  KDL_FRAGMENT* all = c->fragments;
  c->fragments = nullptr;
  c->font_class = 0;
  c->flags &= ~0x8u;
  // Copied to the new pieces below, this bit makes clu_pass skip the joins for them, which could
  // otherwise undo the split.
  c->fragment_flags |= 0x400;
  lexicon_step(c, kind);
  KDL_CLUSTER* made[kMaxSplits + 1] = {c};
  int count = 1;
  KDL_CLUSTER* prev = c;
  for (int k = 1; k < pieces; k++) {
    KDL_CLUSTER* n = clu_alloc();
    if (!n) {
      // No record: the rest stays with the piece before.
      last_box(prev)->next = firsts[k];
      break;
    }
    n->boxes = firsts[k];
    n->line = c->line;
    n->retry_templates = c->retry_templates;
    n->flags = c->flags;
    n->fragment_flags = c->fragment_flags;
    n->region = c->region;
    n->serial = c->serial;
    n->schedule_state = c->schedule_state;
    n->font_class = 0;
    clu_sched_insert(prev, n);
    // The new record takes over prev's successor before prev->next is overwritten; the line's last
    // pointer moves along when the piece was split off the line's last word.
    n->prev = prev;
    n->next = prev->next;
    if (prev->next) prev->next->prev = n;
    prev->next = n;
    if (c->line && c->line->last == prev) c->line->last = n;
    lexicon_step(n, kind);
    made[count++] = n;
    prev = n;
  }
  for (int k = 0; k < count; k++) box_from_boxes(made[k]);
  fragments_by_boxes(made, count, all);
}

// ---- joins ----

struct JOIN_SIDE {
  bool forward;
  int16_t* permission;
};

KDL_CLUSTER* neighbour(const KDL_CLUSTER* c, bool forward) { return forward ? c->next : c->prev; }
// The facing box of the neighbour: its first box forward, its last backward.
const KDL_BOX* facing_box(const KDL_CLUSTER* n, bool forward) { return forward ? n->boxes : last_box(n); }
// More than twice as high as wide: at a height of 30, a width of 14 passes and 15 does not.
bool tall_box(const KDL_BOX* b) { return b && b->bottom - b->top > 2 * (b->right - b->left); }

// Merges neighbours into c one by one. Merges over tight gaps commit without the lexicon; after a
// looser one the walk may go on over further words until a check accepts the whole, and then all
// pending merges commit together. Whatever is still pending at the end is undone. The permission
// lets a merge commit unchecked and is cleared by the first commit, so it serves once.
void join_walk(KDL_CLUSTER* c, CLU_JOIN_LIMITS* lim, int kind, JOIN_SIDE side) {
  KDL_LINE* line = c->line;
  KDL_CLUSTER saved;
  save(&saved, c);
  KDL_CLUSTER* saved_first = line ? line->first : nullptr;
  KDL_CLUSTER* saved_last = line ? line->last : nullptr;
  KDL_CLUSTER* merged[kMaxMerges];
  // The last box of each list joined in: a merge puts the lists in order of
  // their left edges, which a walk backward over overlapping words does not
  // foretell, so an undo cuts after every list's last box.
  KDL_BOX* own_last = last_box(c);
  KDL_BOX* links[kMaxMerges];
  KDL_BOX* their_boxes[kMaxMerges];  // each merged word's own box list
  int n = -1;
  bool loose = false, filler = false;
  KDL_CLUSTER* N = neighbour(c, side.forward);
  int single = 0;
  // Here c itself is tested, and further down each word merged in. Once set, the mark stays for
  // the rest of the walk, and acceptance then needs lexicon class 0x20 as well.
  if (N) single = clu_single_char_word(c, side.forward ? N->left - c->right : c->left - N->right, lim->limit);
  const int typical_height = line ? line->size_stats.typical_height : 0;
  for (; N; N = neighbour(c, side.forward)) {
    if ((N->flags & CLU_DROP_CAP) || (N->fragment_flags & 0x20)) break;
    // Boxes released by a merge cannot be brought back: no walk on without
    // boxes on both sides unless the permission commits at once.
    if ((!N->boxes || !c->boxes) && !*side.permission) break;
    const int gap = side.forward ? N->left - c->right : c->left - N->right;
    bool number = false;
    // Past the limit a gap needs a reason: two tall boxes facing each other (forward only), the
    // permission, a number that goes on within the extended limit, or a filler facing c within the
    // far limit. The filler case also opens clu_filler_run as a way to commit.
    if (gap > lim->limit) {
      bool allowed = false;
      if (side.forward && tall_box(last_box(c)) && tall_box(N->boxes) && gap < typical_height) allowed = true;
      else if (*side.permission) allowed = true;
      else if (gap <= lim->extended &&
               (side.forward ? clu_number_continues(c, N) : clu_number_continues(N, c)))
        allowed = number = true;
      else if (gap <= lim->far_limit && N->boxes && clu_filler_at_end(facing_box(N, side.forward)))
        allowed = filler = true;
      if (!allowed) break;
    }
    // Tested before n grows, so the arrays hold at most 16 pending merges; when they are full the
    // walk ends and those merges are undone.
    if (n >= kMaxMerges - 1) break;
    n++;
    if (!single && !number) single = clu_single_char_word(N, gap, lim->limit);
    // These must be noted before clu_merge_pair, which changes the lists they describe.
    links[n] = last_box(N);
    merged[n] = N;
    their_boxes[n] = N->boxes;
    clu_merge_pair(c, N);
    if (gap > lim->tight) loose = true;
    word_check(c, kind);
    const bool accepted = (c->flags & 0x480) && (!single || classes_have(c, 0x20));
    if (!loose || *side.permission || accepted || (filler && clu_filler_run(c))) {
      *side.permission = 0;
      KDL_CLUSTER* slots[kMaxMerges + 1] = {c};
      for (int i = 0; i <= n; i++) slots[i + 1] = merged[i];
      if (side.forward) {
        if (accepted) lexicon_step(c, kind);
        else c->flags &= ~CLU_WORDS_BUILT;
      }
      clu_absorb_reset(c, slots, n + 1);
      if (!side.forward) {
        if (accepted) lexicon_step(c, kind);
        else c->flags &= ~CLU_WORDS_BUILT;
      }
      // The committed state becomes the new point of return, line ends included, so a later undo
      // takes back only the merges made after it.
      save(&saved, c);
      own_last = last_box(c);
      if (line) saved_first = line->first, saved_last = line->last;
      loose = false;
      n = -1;
    }
  }
  if (n < 0) return;
  // Uncommitted merges: the record as saved, the words linked as they were.
  save(c, &saved);
  if (own_last) own_last->next = nullptr;
  for (int i = 0; i <= n; i++) {
    links[i]->next = nullptr;
    merged[i]->boxes = their_boxes[i];
  }
  // The record brought back c's own links, but its neighbours still need mending: the word beyond
  // the last merged one must point to that word again, and the first merged word to c.
  if (side.forward) {
    if (merged[n]->next) merged[n]->next->prev = merged[n];
    merged[0]->prev = c;
  } else {
    if (merged[n]->prev) merged[n]->prev->next = merged[n];
    merged[0]->next = c;
  }
  if (line) line->first = saved_first, line->last = saved_last;
}

// ---- hyphenated words ----

bool one_box_short(const KDL_CLUSTER* w) { return !w->boxes->next && text_len(w->boxes->guesses) <= 1; }

}  // namespace

// ---- state ----

int clu_pass_init(void) {
  // The template for the guesses clu_filler_mark puts in front of a box's own. Its text is all
  // zero, so setting the first character gives a terminated string.
  clu_pass_state.filler = KDL_GUESS{};
  clu_pass_state.filler.score = GUESS_MAX_SCORE;
  clu_pass_state.filler.sources = GSRC_CODE_LIST;
  clu_pass_page_setup();
  clu_pass_state.list_mark = 0;
  return 0;
}

// Has to run again whenever rec_small_object_height changes. A height of 10 gives a tolerance of
// 3.
void clu_pass_page_setup(void) { clu_pass_state.size_tolerance = int16_t(rec_small_object_height / 4 + 1); }

// ---- the step ----

int clu_pass(void* slot, int kind) {
  KDL_CLUSTER** s = static_cast<KDL_CLUSTER**>(slot);
  KDL_CLUSTER* c = *s;
  if (!c) return 0;
  if ((!c->line || !c->line->estimate) && clu_pass_calls.line_place) {
    // The call gets the slot, not the cluster, and may change or clear it, hence the second read.
    clu_pass_calls.line_place(s, 1);
    if (!(c = *s)) return 0;
  }
  if (!c->boxes || !c->line) return 0;
  if (c->line->last && (c->line->last->flags & 0x100)) return 0;
  c->flags |= 0x10;
  if (c->fragment_flags & 0x20) return 0;
  bool shown = false;
  int split = 0;
  if (!(c->flags & (CLU_ACCEPTED | CLU_DROP_CAP))) {
    show(1, c);
    shown = true;
    split = clu_pass_words(s, kind);
    c = *s;
  }
  // Joins are for words neither split now nor marked 0x400 by an earlier split. Accepted words are
  // left alone unless flag 0x200 is set.
  if (!split && !(c->fragment_flags & 0x400) && !(c->flags & CLU_DROP_CAP) &&
      (!(c->flags & CLU_ACCEPTED) || (c->flags & 0x200))) {
    CLU_JOIN_LIMITS lim;
    // Measured once, before any join: the backward walk uses the same limits even when the forward
    // walk has made the word longer.
    clu_join_limits(c, &lim);
    clu_join_forward(s, &lim, kind);
    clu_join_backward(s, &lim, kind);
    c = *s;
  }
  if (c->boxes) {
    if ((c->flags & 0x400) && !(c->flags & CLU_ACCEPTED)) clu_kind_harmonize(c);
    if (c->flags & CLU_DROP_CAP) clu_join_next(c, kind);
    if (!(c->flags & CLU_ACCEPTED)) clu_join_hyphenated(c, kind);
    if (!(c->flags & (0x800 | CLU_ACCEPTED)) && clu_not_text(c, kind)) clu_mark_not_text(c);
  }
  if (shown) show(1, c);
  return 0;
}

// ---- splits ----

int clu_pass_words(KDL_CLUSTER** slot, int kind) {
  KDL_CLUSTER* c = *slot;
  const uint32_t saved = c->flags;
  KDL_BOX* remembered = nullptr;
  // Three results: 1 is a split, 0 lets the widest gap be tried, and -1 (under 3 boxes, or 120 and
  // more) rules out both ways.
  int r = clu_split_gaps(c, kind, &remembered);
  if (r == 0) r = clu_split_widest(c, kind, remembered);
  if (r == 0) c->flags = saved;
  return r == 1;
}

// With a lower word gap of 12 and a gap estimate of 30 from more than three samples, 30 exceeds 24
// and the threshold becomes 15; a font vote of 1 takes off (15 + 2) / 4 = 4, leaving 11. The
// smallest segment height less one is the floor.
int clu_space_threshold(const KDL_CLUSTER* c) {
  const KDL_LINE* line = c->line;
  int t = line ? line->size_stats.lower_word_gap : 0;
  const KDL_ESTENTRY* e = line && line->estimate ? line->estimate->lists[EST_GAP] : nullptr;
  if (e && e->count > 3 && e->value > 2 * t) t = e->value / 2;
  if (c->font_votes[1] == 1) t -= (t + 2) / 4;
  return std::max(t, int(rec_min_segment_height) - 1);
}

int clu_split_gaps(KDL_CLUSTER* c, int kind, KDL_BOX** remembered) {
  KDL_BOX* boxes[kMaxBoxes];
  int n = 0;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    if (n == kMaxBoxes) return -1;
    boxes[n++] = b;
  }
  if (n < 3 || n >= kMaxBoxes) return -1;
  if (n < 5) return 0;
  const int t = clu_space_threshold(c), T = t + t / 4;
  int gaps[kMaxBoxes];
  for (int i = 0; i + 1 < n; i++) gaps[i] = box_gap(c, boxes[i], boxes[i + 1], true);
  KDL_BOX* split[kMaxSplits];
  int count = 0, i = 0;
  for (; i + 1 < n && count < kMaxSplits; i++) {
    // A cut must stand out by half again, plus one, over the gaps on both sides. With t at 12, a
    // gap of 12 between gaps of 6 and 7 passes, as those ask for 10 and 11. At the ends T = 15
    // stands in for the missing neighbour, so an end gap needs 15 + 7 + 1 = 23.
    const int g = gaps[i], p = i ? gaps[i - 1] : T, x = i + 2 < n ? gaps[i + 1] : T;
    if (g >= t && g >= p + p / 2 + 1 && g >= x + x / 2 + 1) split[count++] = boxes[i];
  }
  // A lone candidate is about to be tried, so it is noted to keep clu_split_widest from repeating
  // the same unforced attempt.
  if (count == 1) *remembered = split[0];
  // The test on i makes sure every gap was looked at; when the split array fills up before the
  // end, nothing is tried.
  if (count > 0 && i == n - 1) return clu_try_split(c, split, count, 0, kind);
  return 0;
}

int clu_split_widest(KDL_CLUSTER* c, int kind, const KDL_BOX* remembered) {
  if (!c->line || !c->boxes) return 0;
  const KDL_SIZE_STATS& st = c->line->size_stats;
  const int w = st.typical_width;
  const int space = clu_space_threshold(c);
  // The floor a gap must exceed. With a typical width of 40, a character gap of 15 or more (10 +
  // 5) is too wide to tell letters from words, and the space threshold takes its place.
  const int L = st.char_gap >= w / 4 + w / 8 ? space : st.char_gap;
  int widest = L, runner = 32767, n = 1;
  KDL_BOX* split = nullptr;
  for (KDL_BOX* prev = c->boxes; prev->next; prev = prev->next) {
    KDL_BOX* next = prev->next;
    n++;
    if (!prev->guesses || !next->guesses) continue;
    if ((cc(prev->guesses->text[0]) & 0x4000) || (cc(next->guesses->text[0]) & 0x4000)) continue;
    if (!next->next && !(cc(next->guesses->text[0]) & CHAR_ALNUM)) continue;
    const int gap = box_gap(c, prev, next, false);
    // Equality is let in on purpose: a second gap as wide as the widest brings runner level with
    // it, and the test after the loop then refuses. Only a single widest gap above L is ever
    // tried.
    if (gap >= widest) {
      runner = widest;
      widest = gap;
      split = prev;
    }
  }
  if (!split || widest <= runner) return 0;
  if (split == c->boxes && split->guesses && text_len(split->guesses) <= 1) return 0;
  // After a character of class 0x8000 the split is forced: it needs neither the space threshold
  // nor five boxes, and starts with one acceptance to its credit.
  if (split->guesses && (cls_guess_class(last_char(split->guesses)) & 0x8000)) return clu_try_split(c, &split, 1, 1, kind);
  if (widest >= space && n >= 5 && split != remembered) return clu_try_split(c, &split, 1, 0, kind);
  return 0;
}

// Cuts the list after each box in split and checks every piece as a word of its own. Piece 0 is c
// itself, so the checks write into its record; the others are scratch records, and split_commit
// makes the real ones.
int clu_try_split(KDL_CLUSTER* c, KDL_BOX* const* split, int count, int forced, int kind) {
  if (count < 1 || count > kMaxSplits) return 0;
  KDL_CLUSTER saved;
  save(&saved, c);
  const int pieces = count + 1;
  KDL_BOX* firsts[kMaxSplits + 1] = {c->boxes};
  for (int i = 0; i < count; i++) firsts[i + 1] = split[i]->next;
  KDL_CLUSTER scratch[kMaxSplits + 1];
  KDL_CLUSTER* piece[kMaxSplits + 1] = {c};
  for (int k = 1; k < pieces; k++) {
    scratch[k] = KDL_CLUSTER{};
    scratch[k].flags = c->flags;
    scratch[k].region = c->region;
    scratch[k].boxes = firsts[k];
    piece[k] = &scratch[k];
  }
  for (int i = 0; i < count; i++) split[i]->next = nullptr;

  int checked = 0, accepted = 0, classes2 = 0, one_char = 0, shorts = 0, fewest = 25;
  bool empty_box = false;
  for (int k = 0; k < pieces; k++) {
    KDL_CLUSTER* p = piece[k];
    if (k > 0 && p->boxes && p->boxes->combs) {
      const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(p->boxes->combs->item);
      // The piece's first fragment begins left of the cut box's right edge, so the two overlap.
      // Leaving the loop keeps checked below pieces, which refuses the split.
      if (f && split[k - 1]->right > f->box.left) break;
    }
    int chars = 0;
    for (const KDL_BOX* b = p->boxes; b; b = b->next) {
      if (b->guesses) chars += text_len(b->guesses);
      else chars++, empty_box = true;
    }
    if (chars <= 3) shorts++;
    fewest = std::min(fewest, chars);
    word_check(p, kind);
    checked++;
    if (!(p->flags & CLU_ACCEPTED)) continue;
    p->flags &= ~CLU_ACCEPTED;
    accepted++;
    if (classes_have(p, 0x2)) classes2++;
    if (p->boxes && !p->boxes->next && p->boxes->guesses && text_len(p->boxes->guesses) == 1) one_char++;
    // An accepted piece that ends in a character of class 0x0200 before the cut counts twice,
    // unless its lexicon class is 0x2.
    if (k < pieces - 1 && !classes_have(p, 0x2) && split[k]->guesses &&
        (cc(last_char(split[k]->guesses)) & 0x0200))
      accepted++;
  }
  bool hyphen = false;
  for (int k = 1; k < pieces && !hyphen; k++) {
    const KDL_BOX* last = k < pieces - 1 ? split[k] : last_box(piece[k]);
    const KDL_BOX* after = k < pieces - 1 ? firsts[k + 1] : nullptr;
    for (const KDL_BOX* b : {last, after})
      if (b && b->guesses && (cc(b->guesses->text[0]) & 0x0008)) hyphen = true;
  }
  if (forced) accepted++;
  // Two pieces need one acceptance, or two when a piece has fewer than 3 characters. Five pieces
  // need two, but four when several are short and kind is not 2; even then three are enough, by
  // the accepted > 2 test below.
  int needed = pieces / 2 + (fewest < 3 ? 1 : 0);
  if (shorts > 1 && kind != 2) needed = count;
  const bool ok = checked == pieces && !hyphen && (kind == 2 || !empty_box) &&
                  (accepted >= needed || accepted > 2) && classes2 <= accepted / 2 &&
                  (classes2 == 0 || one_char == 0) && (!(saved.flags & 0x4000) || accepted == pieces);
  if (ok) {
    split_commit(c, firsts, pieces, kind);
    return 1;
  }
  // The box links are rejoined separately because the saved record holds only the head of the
  // list.
  for (int i = 0; i < count; i++) split[i]->next = firsts[i + 1];
  save(c, &saved);
  return 0;
}

// ---- joins ----

int clu_mostly_digits(const KDL_CLUSTER* c) {
  int n = 0, d = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    n++;
    if (b->guesses && (cc(b->guesses->text[0]) & 0x2080)) d++;
  }
  // A strict majority by each box's first guess: 3 of 5 pass, 2 of 4 do not. Boxes without guesses
  // count against, and an empty word gives 0.
  return 2 * d > n;
}

void clu_join_limits(const KDL_CLUSTER* c, CLU_JOIN_LIMITS* out) {
  const KDL_SIZE_STATS st = c->line ? c->line->size_stats : KDL_SIZE_STATS{};
  const int u = st.upper_word_gap, w = st.typical_width;
  // For a word gap of 8 and a width of 32, limit is 8 + 1 + 1 = 10, tight 2 + 1 + 1 = 4 and
  // far_limit 32, or 40 with fixed spacing. In a mostly digit word extended grows to 18 + 4 = 22
  // and far_limit to 48, while tight keeps its value.
  int limit = u + u / 8 + 1, extended = limit;
  const bool fixed = c->font_class && font_is_fixed(c->font_class);
  int far_limit = (st.spacing != 0 || fixed) ? w + w / 4 : w;
  const int tight = std::min(limit / 4 + limit / 8 + 1, w & ~1);
  int left = 0, right = 0;
  bool marks = c->boxes != nullptr;
  for (const KDL_BOX* b = c->boxes; b && marks; b = b->next)
    marks = b->guesses && (cc(b->guesses->text[0]) & 0x4020) == 0x4000;
  if (marks) {
    const int w1 = st.spacing != 0 ? w + w / 8 : w;
    // A word made up of marks may lean on its nearer neighbour if that is less than about a width
    // away and the first mark's class allows that side. A missing neighbour counts as 32767 away,
    // and equal distances give no permission.
    const int before = c->prev ? c->left - c->prev->right : 32767;
    const int after = c->next ? c->next->left - c->right : 32767;
    const uint16_t k = cc(c->boxes->guesses->text[0]);
    if (after > before && w1 > before) left = (k & 0x0002) ? 1 : 0;
    else if (after < before && after < w1) right = (k & 0x0001) ? 1 : 0;
  }
  if ((c->flags & 0x200) || clu_mostly_digits(c)) {
    const int w2 = w + w / 8;
    far_limit = w + (w + 1) / 2;
    limit = std::max(w2 / 4, limit);
    extended = std::max(w2 / 2 + w2 / 8, limit);
  }
  *out = CLU_JOIN_LIMITS{int16_t(tight), int16_t(limit), int16_t(extended), int16_t(far_limit), int16_t(left),
                         int16_t(right)};
}

void clu_join_forward(KDL_CLUSTER** slot, CLU_JOIN_LIMITS* lim, int kind) {
  join_walk(*slot, lim, kind, JOIN_SIDE{true, &lim->right_permission});
}
void clu_join_backward(KDL_CLUSTER** slot, CLU_JOIN_LIMITS* lim, int kind) {
  join_walk(*slot, lim, kind, JOIN_SIDE{false, &lim->left_permission});
}

// The gap must also reach three quarters of the limit, 5 + 2 = 7 for a limit of 10; a closer
// single character is not treated as a separate word.
int clu_single_char_word(const KDL_CLUSTER* w, int gap, int limit) {
  return w->boxes && !w->boxes->next && w->boxes->guesses && (cc(w->boxes->guesses->text[0]) & 0x0020) &&
         gap >= limit / 2 + limit / 4;
}

int clu_number_continues(const KDL_CLUSTER* first, const KDL_CLUSTER* second) {
  const KDL_BOX* last = last_box(first);
  if (!last || !second->boxes) return 0;
  int match = 0;
  // Any guess of the facing boxes will do, not just the best. A digit may be followed by a digit
  // or a class 0x0040 mark, but a mark only by a digit, so two marks never continue a number.
  for (const KDL_GUESS* g = last->guesses; g && !match; g = g->next) {
    const uint16_t k = cc(last_char(g));
    if (k & CHAR_DIGIT) match = 1;
    else if (k & 0x00C0) match = 2;
  }
  if (!match) return 0;
  for (const KDL_GUESS* g = second->boxes->guesses; g; g = g->next) {
    const uint16_t k = cc(g->text[0]);
    if ((k & CHAR_DIGIT) || (match == 1 && (k & 0x0040))) return 1;
  }
  return 0;
}

// ---- fillers ----

int clu_filler_at_end(const KDL_BOX* box) {
  // Looks through all guesses, whereas clu_filler_run goes by the best character alone.
  for (const KDL_GUESS* g = box ? box->guesses : nullptr; g; g = g->next)
    if (is_filler(g->text[0])) return 1;
  return 0;
}

int clu_filler_run(KDL_CLUSTER* c) {
  if (!c->boxes || !(c->fragment_flags & 0x44)) return 0;
  const KDL_BOX* cur = c->boxes;
  while (cur && !(is_filler(clu_best_char(cur)) && cur->next && is_filler(clu_best_char(cur->next)))) cur = cur->next;
  if (!cur) return 0;
  const int tol = clu_pass_state.size_tolerance;
  int count = 1;
  while (is_filler(clu_best_char(cur)) && cur->next) {
    const KDL_BOX* n = cur->next;
    // Fillers of one run must match in size and height on the line. With a tolerance of 3, widths
    // of 4 and 6 still pass: they differ by 2, and half the narrower is 2.
    const int dw = std::abs(width(n) - width(cur));
    if (rec_box_comb_count(n) > 1 || std::abs(n->top - cur->top) > tol || std::abs(n->bottom - cur->bottom) > tol ||
        dw > std::min(std::min(width(n), width(cur)) / 2, tol))
      return 0;
    count++;
    cur = n;
  }
  // One filler in an adjoining word counts too, so two boxes here can make the required three. The
  // next word is asked only when the previous one does not help.
  if (c->prev && clu_filler_at_end(last_box(c->prev))) count++;
  else if (c->next && clu_filler_at_end(c->next->boxes)) count++;
  if (count < 3) return 0;
  clu_filler_mark(c);
  return 1;
}

void clu_filler_mark(KDL_CLUSTER* c) {
  c->fragment_flags &= uint16_t(~0x100);
  const int n = box_count(c);
  const bool beside = (c->fragment_flags & 0x40) || (c->prev && (c->prev->fragment_flags & 0x120)) ||
                      (c->next && (c->next->fragment_flags & 0x120));
  uint8_t mark = 0;
  if (beside && n >= 3)
    for (const char* m = kFillers; *m && !mark; m++) {
      int k = 0;
      for (const KDL_BOX* b = c->boxes; b; b = b->next) k += clu_best_char(b) == uint8_t(*m);
      // Half, rounded down, is enough: 2 of 5 boxes.
      if (k >= n / 2) mark = uint8_t(*m);
    }
  if (!mark) return;
  c->flags |= 0x1080;
  c->fragment_flags |= 0x100;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    if (clu_best_char(b) == mark) continue;
    KDL_GUESS* g = rec_guess_alloc();
    if (!g) continue;
    *g = clu_pass_state.filler;
    g->text[0] = mark;
    // The mark goes in front and the box's own guesses stay behind it. A box for which no guess
    // can be allocated keeps its reading.
    g->next = b->guesses;
    b->guesses = g;
  }
}

// ---- drop capitals and hyphenated words ----

void clu_join_next(KDL_CLUSTER* c, int kind) {
  // Checks a drop capital together with the word after it. The two stay separate clusters, but if
  // the lexicon accepts the whole, both carry its hash and classes. The capital's last box is
  // linked to the next word only for the check and is cut loose again either way.
  KDL_CLUSTER* n = c->next;
  if ((c->prev && (c->prev->flags & CLU_DROP_CAP)) || !n || (n->flags & CLU_DROP_CAP) || !c->boxes) return;
  KDL_CLUSTER scratch;
  save(&scratch, c);
  KDL_BOX* last = last_box(c);
  last->next = n->boxes;
  word_check(&scratch, kind);
  if (scratch.flags & CLU_ACCEPTED) {
    lexicon_step(&scratch, kind);
    c->flags |= 0x18081;
    n->flags = (n->flags | 0x10081) & ~CLU_DROP_CAP;
    for (KDL_CLUSTER* w : {c, n}) {
      w->word_hash = scratch.word_hash;
      w->lex_classes = scratch.lex_classes;
      w->lex_flags = 0;
    }
  }
  last->next = nullptr;
}

int clu_hyphen_sides(const KDL_CLUSTER* a, const KDL_CLUSTER* b) {
  if (!a->boxes || !a->boxes->next || !b->boxes) return 0;
  // Stops at the box before the last, since the last one holds the hyphen; a therefore needs at
  // least two boxes.
  const KDL_BOX* before = a->boxes;
  while (before->next && before->next->next) before = before->next;
  return (cc(clu_best_char(before)) & CHAR_LETTER) && (cc(clu_best_char(b->boxes)) & CHAR_LETTER);
}

void clu_join_hyphenated(KDL_CLUSTER* c, int kind) {
  const KDL_LINE* line = c->line;
  if (!line) return;
  KDL_CLUSTER *a = nullptr, *b = nullptr;
  // The line's first word is paired with the end of the line before, its last word with the start
  // of the next. A word alone on its line is first as well as last and looks only backward.
  if (line->first == c) {
    a = line->prev ? line->prev->last : nullptr;
    b = c;
  } else if (line->last == c) {
    a = c;
    b = line->next ? line->next->first : nullptr;
  }
  if (!a || !b || a == b || !a->boxes || !b->boxes || !a->boxes->guesses || !b->boxes->guesses) return;
  // one_box_short reads the first box's guess without a test, so the null checks above must come
  // before it.
  if (one_box_short(a) || one_box_short(b)) return;
  KDL_BOX* end = last_box(a);
  KDL_GUESS* g = end->guesses;
  while (g && !(cc(last_char(g)) & 0x0008)) g = g->next;
  if (!g) return;
  const int pos = text_len(g) - 1;
  const uint8_t old = g->text[pos];
  // The hyphen is changed in the guess itself so that the check sees a soft one. It stays that way
  // when the joined word is accepted and is put back otherwise.
  g->text[pos] = kSoftHyphen;
  // Must come before the lists are linked: clu_hyphen_sides walks to the end of a, and would run
  // on into b.
  const bool sides = clu_hyphen_sides(a, b);
  KDL_CLUSTER scratch{};
  scratch.region = c->region;
  scratch.fragment_flags = c->fragment_flags;
  scratch.boxes = a->boxes;
  scratch.prev = a->prev;
  scratch.next = b->next;
  end->next = b->boxes;
  word_check(&scratch, kind);
  if ((scratch.flags & CLU_ACCEPTED) && sides) {
    lexicon_step(&scratch, kind);
    for (KDL_CLUSTER* w : {a, b}) {
      w->flags |= scratch.flags & 0x81;
      w->word_hash = scratch.word_hash;
      w->lex_classes = scratch.lex_classes;
    }
    // When just one half has a font class, the other takes it over; the maximum picks the one that
    // is not zero.
    if (!a->font_class != !b->font_class) {
      a->font_class = b->font_class = std::max(a->font_class, b->font_class);
      a->flags |= 0x8;
      b->flags |= 0x8;
    }
  } else {
    g->text[pos] = old;
  }
  end->next = nullptr;
}
