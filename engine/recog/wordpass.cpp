// wordpass.cpp: the word pass, which judges whether the page stands upright.
//
//   state:  word_pass_state, word_pass_init, word_page_setup
//   pass:   word_pass (judge_line, trial), word_pass_turn (turn_spans),
//           word_pass_score
#include "recog/wordpass.h"

#include <core/recparams.h>
#include <core/values.h>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/span.h"
#include "recog/wordseg.h"

KDL_WORD_PASS word_pass_state;

namespace {

constexpr uint32_t kWordPassDone = 0x40;  // cluster flag
constexpr uint16_t kOutsideText = 0x1000; // cluster fragment flag
constexpr uint32_t kStatusTurn = 12;
constexpr int kDecides = 5;

// The spans of one fragment turned; the chain's two ends exchange places,
// so that it runs in row and column order again.
void turn_spans(KDL_FRAGMENT* f, int w, int h) {
  uint32_t prev = 0, cur = f->first_span;
  for (uint32_t guard = f->pixels + 1; cur && guard; guard--) {
    KDL_SPAN* s = span_at(cur);
    const int first = s->first, last = s->last;
    s->row = uint16_t(h - s->row);
    s->first = uint16_t(w - last);
    s->last = uint16_t(w - first);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  const uint32_t t = f->first_span;
  f->first_span = f->last_span;
  f->last_span = t;
}

void turn_box(int16_t* top, int16_t* bottom, int16_t* left, int16_t* right, int w, int h) {
  const int t = *top, b = *bottom, l = *left, r = *right;
  *left = int16_t(w - r);
  *right = int16_t(w - l);
  *top = int16_t(h - b);
  *bottom = int16_t(h - t);
}

// One word read turned: what it scores that way. The word comes back as it
// was, boxes, flag words and all.
int trial(KDL_CLUSTER* c, int kind) {
  KDL_BOX* const kept = c->boxes;
  const uint32_t flags = c->flags;
  const uint16_t fragment_flags = c->fragment_flags;
  c->boxes = nullptr;
  c->flags &= ~CLU_ACCEPTED;
  // The cluster's right and bottom, grown over any fragment past them, so
  // that nothing turns to a negative position.
  int w = c->right + 1, h = c->bottom + 1;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) {
    if (f->box.right + 1 > w) w = f->box.right + 1;
    if (f->box.bottom + 1 > h) h = f->box.bottom + 1;
  }
  word_pass_turn(c, w, h);
  KDL_CLUSTER* slot = c;
  seg_build_word_trial(&slot, kind);
  const int score = word_pass_score(c);
  rec_box_chain_free(c->boxes);
  c->boxes = nullptr;
  word_pass_turn(c, w, h);
  c->boxes = kept;
  c->flags = flags;
  c->fragment_flags = fragment_flags;
  return score;
}

}  // namespace

int word_pass_init(void) {
  word_pass_state.balance = 0;
  return 0;
}

int word_page_setup(void) {
  word_pass_state.eight_points = uint16_t(recog_resolution.y_dpi * 8 / 72);
  return 0;
}

void word_pass_turn(KDL_CLUSTER* c, int w, int h) {
  turn_box(&c->top, &c->bottom, &c->left, &c->right, w, h);
  KDL_FRAGMENT* reversed = nullptr;
  for (KDL_FRAGMENT* f = c->fragments; f;) {
    KDL_FRAGMENT* next = f->next;
    turn_box(&f->box.top, &f->box.bottom, &f->box.left, &f->box.right, w, h);
    turn_spans(f, w, h);
    f->next = reversed;
    reversed = f;
    f = next;
  }
  c->fragments = reversed;
}

int word_pass_score(const KDL_CLUSTER* c) {
  int good = 0, bad = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    const KDL_GUESS* g = b->guesses;
    if (!g) {
      bad++;
      continue;
    }
    if (g->score <= 2500) continue;
    for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; i++)
      if (!(cls_guess_class(g->text[i]) & 0x0080)) good++;
  }
  int score = good - bad;
  if (score < 0) score = 0;
  return (c->flags & CLU_ACCEPTED) ? 2 * score : score;
}

int word_pass_step(void* slot, int mode) {
  word_pass(static_cast<KDL_CLUSTER**>(slot), mode);
  return 0;
}

void word_pass(KDL_CLUSTER** slot, int kind) {
  KDL_CLUSTER* c = slot ? *slot : nullptr;
  if (!c) return;
  c->flags |= kWordPassDone;
  KDL_LINE* line = c->line;
  if ((c->fragment_flags & kOutsideText) || eng_status_get(kStatusTurn) != 0 || !line ||
      (line->flags & LINE_WORD_PASS_DONE))
    return;
  line->flags |= LINE_WORD_PASS_DONE;
  for (const KDL_CLUSTER* w = line->first; w; w = w == line->last ? nullptr : w->next)
    word_pass_state.balance += word_pass_score(w);
  if (word_pass_state.balance >= kDecides) {
    eng_status_set(kStatusTurn, 2);
    return;
  }
  for (KDL_CLUSTER* w = line->first; w; w = w == line->last ? nullptr : w->next) {
    word_pass_state.balance -= trial(w, kind);
    if (word_pass_state.balance <= -kDecides) {
      eng_status_set(kStatusTurn, -2);
      return;
    }
  }
  if (kind == 2) eng_status_set(kStatusTurn, word_pass_state.balance >= 0 ? 2 : -2);
}
