// combine.cpp: candidate combination.
//
//   entry:    word_height_groups
//   working:  cap_count, merge_duplicates, extend, enumerate, score_and_add
#include "recog/combine.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "recog/box.h"
#include "recog/guess.h"
#include "recog/lang.h"

// Joins candidates of neighbouring boxes into guesses for one target box. The boxes form a graph:
// next continues a chain, alt offers an alternative. The possible joins are counted first, and a
// per-box cap is lowered while they are too many. A recursive walk then grows private copies of
// guesses, equal results are merged, and the rest are rescored and added to the target. These
// limits are global and restart with each call of the entry.
KDL_COMBINE_LIMITS word_combine_limits = {COMBINE_CAP_START, 0};

namespace {

int text_length(const uint8_t* t) {
  int n = 0;
  while (n < GUESS_TEXT_MAX && t[n]) n++;
  return n;
}

bool within(const KDL_BOX* t, const KDL_BOX* b) {
  return b && b->left >= t->left && b->right <= t->right;
}

bool same(const KDL_GUESS* a, const KDL_GUESS* b) {
  return std::memcmp(a->text, b->text, GUESS_TEXT_MAX) == 0 && a->attr[0] == b->attr[0] &&
         a->attr[1] == b->attr[1];
}

// Two candidates of equal text and attributes become one: the higher
// score, the lower source value.
void merge_into(KDL_GUESS* keep, const KDL_GUESS* gone) {
  if (gone->score > keep->score) keep->score = gone->score;
  if (gone->source_value < keep->source_value) keep->source_value = gone->source_value;
}

// The earlier of two equal candidates survives in its place, so the list is not reordered even
// where its score rises.
void merge_duplicates(KDL_BOX* box) {
  for (KDL_GUESS* g = box->guesses; g; g = g->next) {
    KDL_GUESS** link = &g->next;
    while (KDL_GUESS* d = *link) {
      if (!same(g, d)) {
        link = &d->next;
        continue;
      }
      merge_into(g, d);
      *link = d->next;
      rec_guess_free(d);
    }
  }
}

// m of a box: 1 plus its further candidates, among the first K, below
// 15/16 of the best.
int spread(const KDL_BOX* b, int cap) {
  if (!b->guesses) return 1;
  const int best = b->guesses->score;
  int m = 1, i = 1;
  // With a best of 4000 the bound is 3750: followers of 3900 and 3700 under a cap of 3 give m = 2.
  for (const KDL_GUESS* g = b->guesses->next; g && i < cap; g = g->next, i++)
    if (g->score < best - best / 16) m++;
  return m;
}

// Multiplies m along next and sums over alt: a box of m = 2 before one of m = 3 counts 6. Counting
// breaks off past the limit, so a large result only means too many.
int cap_count(const KDL_BOX* chain, int cap) {
  int sum = 0;
  for (const KDL_BOX* b = chain; b && sum <= COMBINE_COUNT_LIMIT; b = b->alt) {
    const int m = spread(b, cap);
    sum += b->next ? m * cap_count(b->next, cap) : m;
  }
  return sum;
}

KDL_GUESS* copy_of(const KDL_GUESS* g) {
  KDL_GUESS* c = rec_guess_alloc();
  if (!c) return nullptr;
  *c = *g;
  c->next = nullptr;
  return c;
}

bool refused(uint8_t a, uint8_t b) {
  const uint16_t ca = cls_char_class(a), cb = cls_char_class(b);
  if ((ca & CHAR_LETTER) && (cb & CHAR_DIGIT)) return true;
  if (b == 'i' && a == 'i') return true;
  if ((cb & CHAR_LETTER) && (ca & CHAR_DIGIT)) return true;
  if ((ca & CHAR_LOWER) && (cb & CHAR_UPPER)) return true;
  if ((ca & 0x4000) && !(ca & 0x0004) && (cb & CHAR_LETTER)) return true;
  return false;
}

// Extends p by q: false when the join is refused (p then means nothing).
bool extend(KDL_GUESS* p, const KDL_GUESS* q, int kind, int min_score) {
  // A side without a source is charged at least min_score. Kind 8 adds the two values, other kinds
  // keep the larger: 300 and 200 give 500 or 300.
  const uint32_t qv = q->source ? q->source_value : uint32_t(min_score);
  if (!p->source && min_score > p->source_value) p->source_value = uint16_t(min_score);
  uint32_t v = kind == 8 ? uint32_t(p->source_value) + qv : (p->source_value > qv ? p->source_value : qv);
  p->source_value = uint16_t(v > 0xFFFF ? 0xFFFF : v);
  if (refused(p->text[0], q->text[0])) return false;
  const int lp = text_length(p->text), lq = text_length(q->text);
  if (lp + lq > GUESS_TEXT_MAX) return false;
  std::memcpy(p->text + lp, q->text, size_t(lq));
  p->text[lp + lq] = 0;
  // Scores are weighted by text length: two characters at 4000 and one at 1000 give 3000. The test
  // avoids dividing by zero for two empty texts.
  if (lp + lq > 0) p->score = uint16_t((int(p->score) * lp + int(q->score) * lq) / (lp + lq));
  p->sources |= q->sources;
  return true;
}

struct Search {
  const KDL_BOX* target;
  int kind, min_score, cap;
  std::vector<KDL_GUESS*> done;
};

// Continues p (owned) through the chain starting at n.
void enumerate(Search& s, KDL_GUESS* p, KDL_BOX* n) {
  // Steps add up over all starts of one call; past the maximum the unfinished join is dropped, not
  // kept as a result.
  if (++word_combine_limits.steps > COMBINE_MAX_STEPS) {
    rec_guess_free(p);
    return;
  }
  for (KDL_BOX* b = n; b; b = b->alt) {
    merge_duplicates(b);
    int i = 0;
    for (const KDL_GUESS* q = b->guesses; q && i < s.cap; q = q->next, i++) {
      // Each candidate extends its own copy, because extend changes the source value even when it
      // refuses.
      KDL_GUESS* x = copy_of(p);
      if (!x) continue;
      if (!extend(x, q, s.kind, s.min_score)) {
        rec_guess_free(x);
        continue;
      }
      if (within(s.target, b->next)) enumerate(s, x, b->next);
      else s.done.push_back(x);
    }
  }
  rec_guess_free(p);
}

int score_and_add(KDL_BOX* target, KDL_GUESS* g, int m, int s, int kind) {
  int score = g->score;
  if (kind == 8) {
    // A minimum of 5000 leaves no distance range; it counts as 1.
    int64_t d = 5000 - m;
    if (d < 1) d = 1;
    const int64_t sc = s < 1 ? 1 : s;
    int64_t num, den;
    // The ratio d / sc is held as a rounded fraction: minimum 1000 and scale 1000 give 8/2, so a
    // source value of 500 becomes 2000. With a score of 4000 the average is then (3000 + 4000) / 2
    // = 3500, taken because it is lower.
    if (d > sc) num = (2 * d + sc / 2) / sc, den = 2;
    else num = 2, den = (2 * sc + d / 2) / d;
    if (num < 1) num = 1;
    if (den < 1) den = 1;
    int64_t scaled = (int64_t(g->source_value) * num + den / 2) / den;
    if (scaled > 5000) scaled = 5000;
    int64_t ds = (5000 - scaled + score) / 2;
    if (g->sources & 0xC0) ds /= 2;
    if (ds < m) ds = m;
    if (ds < score) score = int(ds);
    int64_t c = (sc + 150) / 300;
    if (c < 1) c = 1;
    g->source_value = uint16_t((g->source_value + c / 2) / c);
  }
  // This reduction follows the floor at m, so a longer text can still fail the minimum below.
  if (text_length(g->text) >= 3) {
    const uint8_t* t = g->text;
    if ((cls_char_class(t[0]) & 0x4000) && (cls_char_class(t[2]) & 0x4000) && !(cls_char_class(t[1]) & 0x4000))
      score /= 2;
    else
      score -= score / 4;
  }
  if (score < m) return 0;
  KDL_GUESS* r = rec_guess_add(target, g->text, g->attr, score, uint16_t(g->sources | kind));
  if (!r) return 0;
  if (r->source_value == 0) r->source_value = g->source_value;
  return r->score;
}

}  // namespace

int word_height_groups(KDL_BOX* target, KDL_BOX* first, int min_score, int scale, int kind) {
  word_combine_limits.steps = 0;
  int cap = COMBINE_CAP_START;
  while (cap > 1 && cap_count(first, cap) >= COMBINE_COUNT_LIMIT) cap--;
  // Stored before the target test, so a call with a null target still sets the limits.
  word_combine_limits.cap = cap;
  if (!target) return 0;
  Search s{target, kind, min_score, cap, {}};
  for (KDL_BOX* start = first; start; start = start->alt) {
    KDL_BOX* b = start;
    while (b && !within(target, b)) b = b->next;
    if (!b) continue;
    merge_duplicates(b);
    // The cap does not apply here: every candidate of the first box starts a join.
    for (const KDL_GUESS* g = b->guesses; g; g = g->next) {
      KDL_GUESS* p = copy_of(g);
      if (!p) continue;
      if (within(target, b->next)) enumerate(s, p, b->next);
      else s.done.push_back(p);
    }
  }
  // Equal joins become one, in the order first found.
  std::vector<KDL_GUESS*> joins;
  std::unordered_map<std::string, size_t> seen;
  for (KDL_GUESS* g : s.done) {
    std::string key(reinterpret_cast<const char*>(g->text), GUESS_TEXT_MAX);
    key.push_back(char(g->attr[0]));
    key.push_back(char(g->attr[1]));
    auto [it, fresh] = seen.emplace(key, joins.size());
    if (fresh) {
      joins.push_back(g);
    } else {
      merge_into(joins[it->second], g);
      rec_guess_free(g);
    }
  }
  int best = 0;
  for (KDL_GUESS* g : joins) {
    const int r = score_and_add(target, g, min_score, scale, kind);
    if (r > best) best = r;
    rec_guess_free(g);
  }
  return best;
}
