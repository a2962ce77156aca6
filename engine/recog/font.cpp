// font.cpp: font classes.
//
//   measures:  font_measure_add, font_measure_merge, font_measure_clear,
//              font_votes_add
//   pool:      font_pool_init, font_class_alloc, font_class_free,
//              font_class_init, font_class_table_clear, font_class_free_all
//   step:      font_class_step (font_neighbour_class, font_line_class,
//              font_next_free, font_class_match, font_class_absorb,
//              font_set_votes)
//   aspects:   font_percent_diff, font_heights_compatible, font_cmp_heights,
//              font_cmp_slant, font_cmp_pitch, font_cmp_serif, font_cmp_stroke
//   finish:    font_classes_finish (font_assign_families, font_class_size,
//              font_class_widths, font_sizes_group, font_bold_decide,
//              font_classes_merge)
//   queries:   font_first_class, font_class_exists, font_classes_differ,
//              font_const_69, the accessors, rec_px_to_decimm
#include "recog/font.h"

#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>

#include <cstring>
#include <initializer_list>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"

// Sorts clusters into numbered font classes and turns the collected measures into font properties.
// font_class_step measures a cluster into a temporary class, font_class_match compares that with
// the classes in this shared table, and font_class_absorb merges it into the chosen or newly made
// one. A cluster left undecided keeps its done flag clear, so a later call can try again, and mode
// 2 forces a choice. After the clusters are sorted, font_classes_finish derives size, widths,
// style and merges, which the queries then read. The pool must be set up before a class can be
// made.
KDL_FONT_CLASS* font_class_table[FONT_TABLE_SIZE];

namespace {

int pool_font;

constexpr uint32_t kFontDone = 0x8;
constexpr uint16_t kFragLeader = 0x20;
constexpr uint16_t kFragSpecial = 0x1000;
// Five aspects give at most 1000 each, so four full ones (4000) are not enough: all five must
// contribute.
constexpr int kEvidenceNeeded = 4050;
constexpr int kLastPassScore = 3700;

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Any number outside the table gives null, which lets the queries take unchecked class numbers.
KDL_FONT_CLASS* cls(int k) { return k >= 0 && k < FONT_TABLE_SIZE ? font_class_table[k] : nullptr; }

bool drop_cap(const KDL_CLUSTER* w) { return (w->flags & CLU_DROP_CAP) != 0; }

bool merged_earlier(const KDL_FONT_CLASS* c, int k) {
  return c->merged_into != FONT_NOT_MERGED && c->merged_into < k;
}

bool has_height(const KDL_FONT_CLASS* c) {
  return c->capital.count > 0 || c->ascender.count > 0 || c->small.count > 0;
}

// Evidence of a temporary class when no class exists yet.
int evidence(const KDL_FONT_CLASS* t) {
  // Heights, stroke and the three votes add 1000 each, with stroke counting only beside a height.
  // The sum moves in steps of 1000, so kEvidenceNeeded demands all of them.
  int e = 0;
  if (t->capital.mean > 0 || t->ascender.mean > 0 || t->small.mean > 0) {
    e += 1000;
    if (t->stroke.mean > 0) e += 1000;
  }
  for (const KDL_VOTES* v : {&t->slant_votes, &t->pitch_votes, &t->serif_votes})
    if (v->first > 0 || v->second > 0) e += 1000;
  return e;
}

// A class made for number k; null when the pool has no memory.
KDL_FONT_CLASS* class_make(int k) {
  // An existing class is returned as it is; only a free number within range takes a new record
  // from the pool.
  if (KDL_FONT_CLASS* c = cls(k)) return c;
  if (k <= 0 || k > FONT_LAST_CLASS) return nullptr;
  KDL_FONT_CLASS* c = font_class_alloc();
  if (!c) return nullptr;
  font_class_table[k] = c;
  eng_status_set(21, 1);
  return c;
}

void class_set(KDL_CLUSTER* w, int k) {
  w->font_class = uint16_t(k);
  // The flag makes font_class_step skip this cluster from now on, so its measures enter a class
  // once.
  w->flags |= kFontDone;
}

}  // namespace

// ---- measures ----

void font_measure_add(KDL_MEASURE* m, int32_t v) {
  // Both limits are checked before anything changes, so a refused sample leaves count, sum and
  // mean in step.
  if (v > FONT_MEASURE_LIMIT || m->sum > FONT_MEASURE_LIMIT) return;
  m->count++;
  m->sum += v;
  // The mean is rounded to nearest: samples 10 and 11 give (21 + 1) / 2 = 11.
  if (v != m->mean) m->mean = (m->sum + m->count / 2) / m->count;
}

void font_measure_merge(KDL_MEASURE* a, const KDL_MEASURE* b) {
  // Refusing an empty source also keeps the division below from meeting a zero count.
  if (b->sum > FONT_MEASURE_LIMIT || a->sum > FONT_MEASURE_LIMIT || b->count <= 0) return;
  a->count += b->count;
  a->sum += b->sum;
  a->mean = (a->sum + a->count / 2) / a->count;
}

void font_measure_clear(KDL_MEASURE* m) { *m = KDL_MEASURE{0, 0, 0}; }

void font_votes_add(KDL_VOTES* v, int32_t first, int32_t second, int32_t total) {
  v->first += first;
  v->second += second;
  v->total += total;
}

// ---- pool and table ----

int font_pool_init(void) {
  pool_font = mem_pool_create("font_estimate", MEM_CAT_TRAINING, 1, sizeof(KDL_FONT_CLASS), 6,
                              mem_oom_ignore);
  return pool_font ? KDL_OK : KDL_ERR_NOMEM;
}

void font_class_init(KDL_FONT_CLASS* c) {
  std::memset(c, 0, sizeof *c);
  c->size = 10;
  c->name[0] = 'T';
  // The zero left by memset would look like a merge into a lower number, and font_class_match
  // would pass over the class.
  c->merged_into = FONT_NOT_MERGED;
}

KDL_FONT_CLASS* font_class_alloc(void) {
  if (!pool_font || !mem_pool_get(pool_font)) return nullptr;
  auto* c = static_cast<KDL_FONT_CLASS*>(mem_pool_alloc(pool_font));
  if (c) font_class_init(c);
  return c;
}

void font_class_free(KDL_FONT_CLASS* c) {
  if (c) mem_pool_free(pool_font, c);
}

// Forgets the records without giving them back to the pool; font_class_free_all does both.
void font_class_table_clear(void) {
  for (int k = 0; k <= FONT_LAST_CLASS; k++) font_class_table[k] = nullptr;
}

void font_class_free_all(void) {
  for (int k = 0; k <= FONT_LAST_CLASS; k++) {
    font_class_free(font_class_table[k]);
    font_class_table[k] = nullptr;
  }
}

// ---- the step ----

int font_neighbour_class(const KDL_CLUSTER* w, bool last) {
  if (drop_cap(w)) return 0;
  const int p = w->prev && !drop_cap(w->prev) ? w->prev->font_class : 0;
  const int n = w->next && !drop_cap(w->next) ? w->next->font_class : 0;
  int a = 0;
  // Neighbours that agree, or a single known one, decide: 3 and 0 give 3, while 3 and 4 give 0.
  if (p == n || p == 0 || n == 0) a = p ? p : n;
  if (a == 0 && last) {
    // On the last pass the nearest class ahead is taken first and the search backward runs only if
    // none is found, so neighbours 3 and 4 now give the following 4.
    for (const KDL_CLUSTER* x = w->next; x && !a; x = x->next) a = x->font_class;
    for (const KDL_CLUSTER* x = w->prev; x && !a; x = x->prev) a = x->font_class;
  }
  return a;
}

int font_line_class(const KDL_CLUSTER* w) {
  if (drop_cap(w) || !w->line) return 0;
  const KDL_CLUSTER* x = w->line->first;
  while (x && (x->font_class == 0 || drop_cap(x))) x = x->next;
  return x ? x->font_class : 0;
}

int font_next_free(void) {
  for (int k = FONT_FIRST_CLASS; k <= FONT_LAST_CLASS; k++)
    if (!font_class_table[k]) return k;
  return FONT_NO_FREE;
}

int32_t font_percent_diff(int32_t a, int32_t b) {
  // An unknown value of zero counts as no difference.
  if (a == 0 || b == 0 || a == b) return 0;
  const int64_t hi = a > b ? a : b, lo = a > b ? b : a;
  // The base is the smaller value: 20 against 25 gives 100 * 5 / 20 = 25.
  return int32_t(100 * (hi - lo) / lo);
}

bool font_heights_compatible(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, int h) {
  auto tall = [](const KDL_FONT_CLASS* c) { return c->capital.mean ? c->capital.mean : c->ascender.mean; };
  // A small letter should be between half and the full height of the tall letters; an unknown tall
  // height passes.
  auto within = [](int32_t v, int32_t x) { return x == 0 || (v >= x / 2 && v <= x); };
  if (t->small.mean > 0) {
    if (!within(t->small.mean, tall(k))) return false;
  } else if (k->small.mean > 0) {
    if (!within(k->small.mean, tall(t))) return false;
  }
  const int32_t c = k->capital.mean;
  // The class's capitals must lie between 7/8 and 3/2 of the tallest box: 35 to 60 for a box of
  // 40. Without capitals, small letters from half to 5/4 of it will do.
  if (c > 0) return c >= h - (h >> 3) && c <= h + (h >> 1);
  if (k->small.mean > 0) return k->small.mean >= (h >> 1) && k->small.mean <= h + (h >> 2);
  return true;
}

int font_cmp_heights(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, int h) {
  const KDL_MEASURE* tm[3] = {&t->capital, &t->ascender, &t->small};
  const KDL_MEASURE* km[3] = {&k->capital, &k->ascender, &k->small};
  int64_t weight = 0, sum = 0;
  for (int i = 0; i < 3; i++) {
    // Each height kind weighs as much as the lesser of its two sample counts, so a kind missing on
    // one side drops out.
    const int32_t w = tm[i]->count < km[i]->count ? tm[i]->count : km[i]->count;
    if (w <= 0) continue;
    weight += w;
    sum += int64_t(font_percent_diff(tm[i]->mean, km[i]->mean)) * w;
  }
  if (weight > 0) {
    const int64_t m = sum / weight;
    // Zero difference scores 1000, 9 percent 750 and 18 percent 501. From 19 percent on the result
    // is negative, which rules the class out in font_class_match.
    int64_t v = 500 * (18 - m) / 18;
    if (v == 0) v = 1;
    if (v > 0) v += 500;
    return int(v < -1000 ? -1000 : v > 1000 ? 1000 : v);
  }
  // Reached when no height kind is shared. Only two classes that both have heights, and whose
  // proportions clash, are told apart here.
  if (!has_height(t) || !has_height(k) || font_heights_compatible(t, k, h)) return 0;
  return -1000;
}

int font_cmp_slant(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k) {
  const bool ti = font_votes_first_wins(t->slant_votes), tu = font_votes_second_wins(t->slant_votes);
  const bool ki = font_votes_first_wins(k->slant_votes), ku = font_votes_second_wins(k->slant_votes);
  if ((ti && ku) || (tu && ki)) return -1000;
  if ((ti && ki) || (tu && ku)) return 1000;
  return 0;
}

int font_cmp_pitch(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k) {
  const bool tf = font_votes_first_wins(t->pitch_votes), tp = font_votes_second_wins(t->pitch_votes);
  const bool kf = font_votes_first_wins(k->pitch_votes), kp = font_votes_second_wins(k->pitch_votes);
  // Unlike slant, an undecided pitch counts as full agreement; only opposite winners speak against
  // the class.
  return (tf && kp) || (tp && kf) ? -1000 : 1000;
}

int font_cmp_serif(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, const KDL_LINE* line) {
  int32_t d = t->serif_votes.first - t->serif_votes.second;
  if (line) {
    const int32_t e = line->serif_votes - line->sans_votes;
    const bool same_sign = (e > 0 && d > 0) || (e < 0 && d < 0);
    // The line's votes replace the cluster's when they outweigh them and the cluster's are level
    // or point the other way.
    if (e != 0 && !same_sign && abs32(e) > abs32(d)) d = e;
  }
  const int32_t kd = k->serif_votes.first - k->serif_votes.second;
  // The margin must reach half the cluster's total: votes of 5 to 1 in a total of 6 count, 4 to 2
  // do not.
  if (d == 0 || kd == 0 || 2 * int64_t(abs32(d)) < t->serif_votes.total) return 0;
  return (d > 0) == (kd > 0) ? 1000 : -1000;
}

int font_cmp_stroke(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, bool last, int heights,
                    int c2) {
  const int32_t limit = eng_value_get(16) == 3 ? 2500 : 1500;
  // Before the last pass, stroke is compared only when heights gave a verdict and there are at
  // least two stroke samples and half as many as c2.
  if (!last && (heights == 0 || t->stroke.count < c2 / 2 || t->stroke.count < 2)) return 0;
  if (t->stroke.mean < limit && k->stroke.mean < limit) return 0;
  int32_t m = font_percent_diff(t->stroke.mean, k->stroke.mean);
  // No difference can also mean an unknown stroke, so it gives no verdict.
  if (m == 0) return 0;
  if (m > 100) m = 100;
  // A difference of 18 percent gives 250 and one of 54 gives -250.
  int32_t v = 500 * (36 - m) / 36;
  if (v == 0) v = 1;
  if (last) {
    if (v >= -250 && v <= -1 && (t->stroke.count < limit || k->stroke.count < limit)) v = 0;
  } else if (v >= 1 && v <= 499) {
    // Before the last pass an agreeing stroke is neutral, so here it can only speak against a
    // class.
    v = 0;
  }
  return clamp(v, -1000, 1000);
}

// Returns the chosen class number, which may be the next free one for a new class, or 0 to leave
// the cluster for a later pass.
int font_class_match(const FONT_MATCH_ARGS* m) {
  const KDL_FONT_CLASS* t = m->t;
  if (m->w && (m->w->fragment_flags & kFragSpecial)) return FONT_LEADER_CLASS;
  if (m->n == FONT_FIRST_CLASS) {
    if (m->last) return FONT_FIRST_CLASS;
    return m->c1 >= 5 && evidence(t) >= kEvidenceNeeded ? FONT_FIRST_CLASS : 0;
  }
  // Kept apart so that aspects without a verdict can show what a class might still reach, without
  // counting as agreement.
  int32_t score[FONT_TABLE_SIZE] = {}, neutral[FONT_TABLE_SIZE] = {};
  bool live[FONT_TABLE_SIZE] = {};
  const KDL_LINE* line = m->w ? m->w->line : nullptr;
  for (int k = FONT_FIRST_CLASS; k < m->n && k < FONT_TABLE_SIZE; k++) {
    const KDL_FONT_CLASS* c = cls(k);
    if (!c || merged_earlier(c, k)) continue;
    live[k] = true;
    int heights = 0;
    // Heights, slant, pitch, serif, stroke; each favours b or a on a tie.
    for (int aspect = 0; aspect < 5 && live[k]; aspect++) {
      int r = 0, favoured = m->b;
      switch (aspect) {
        case 0: r = heights = font_cmp_heights(t, c, m->h); break;
        case 1: r = font_cmp_slant(t, c), favoured = m->a; break;
        case 2: r = font_cmp_pitch(t, c); break;
        case 3: r = font_cmp_serif(t, c, line); break;
        default: r = font_cmp_stroke(t, c, m->last, heights, m->c2), favoured = m->a; break;
      }
      // One contrary aspect removes the class whatever the others say. An aspect without a verdict
      // counts as agreement only for the class favoured by the neighbours.
      if (r < 0) live[k] = false;
      else if (r == 0) (k == favoured ? score[k] : neutral[k]) += 1000;
      else score[k] += r;
    }
  }
  int best = 0, second = 0, total = 0;
  for (int k = FONT_FIRST_CLASS; k < m->n && k < FONT_TABLE_SIZE; k++) {
    if (!live[k]) continue;
    // On equal scores the higher class number wins here, while the combined total below keeps the
    // lower one.
    if (!best || score[k] >= score[best]) {
      second = best;
      best = k;
    } else if (!second || score[k] > score[second]) {
      second = k;
    }
    if (!total || score[k] + neutral[k] > score[total] + neutral[total]) total = k;
  }
  auto sc = [&](int k) { return k ? score[k] : 0; };
  const int32_t d = sc(best) - sc(second);
  const bool b_live = m->b > 0 && m->b < FONT_TABLE_SIZE && live[m->b];
  // The class suggested by the surroundings wins over a better scoring one once it has enough
  // evidence of its own.
  if (b_live && best != m->b && score[m->b] >= kEvidenceNeeded) {
    best = m->b;
  } else {
    // Two well supported classes leave the cluster open until the last pass.
    if (!m->last && sc(second) >= kEvidenceNeeded) return 0;
    if (m->last && b_live && second == m->b && score[m->b] >= kLastPassScore) best = m->b;
  }
  const int32_t s = sc(best);
  const int32_t greatest = total ? score[total] + neutral[total] : 0;
  if (best && s >= kEvidenceNeeded) return best;
  if (best && s > kLastPassScore && best == m->b) return best;
  if (best && m->b == 0 && d > kLastPassScore) return best;
  // The last pass must give a number, so it goes from the best score through the combined total
  // and a new class to whatever is left.
  if (m->last) {
    if (best && s >= kLastPassScore) return best;
    if (total && greatest >= kLastPassScore) return total;
    if (m->n < FONT_NO_FREE) return m->n;
    if (best) return best;
    if (total) return total;
    return FONT_LAST_CLASS;
  }
  // A class that could fit once its neutral aspects are known holds back the founding of a new
  // one.
  if (total && greatest >= kEvidenceNeeded) return 0;
  // Fewer than five good boxes are too little to found a class.
  if (m->c1 < 5) return 0;
  if (m->n < FONT_NO_FREE) return m->n;
  return best;
}

KDL_FONT_CLASS* font_class_absorb(const KDL_FONT_CLASS* t, int k, KDL_LINE* line) {
  KDL_FONT_CLASS* c = class_make(k);
  if (!c) return nullptr;
  font_measure_merge(&c->capital, &t->capital);
  font_measure_merge(&c->ascender, &t->ascender);
  font_measure_merge(&c->small, &t->small);
  font_votes_add(&c->slant_votes, t->slant_votes.first, t->slant_votes.second, t->slant_votes.total);
  // The italic flag follows the combined votes after each merge, so it can also be withdrawn.
  if (font_votes_first_wins(c->slant_votes)) c->flags |= FONT_ITALIC;
  else c->flags &= uint16_t(~FONT_ITALIC);
  for (int i = 0; i < 3; i++) font_measure_merge(&c->width[i], &t->width[i]);
  font_votes_add(&c->pitch_votes, t->pitch_votes.first, t->pitch_votes.second, t->pitch_votes.total);
  font_votes_add(&c->serif_votes, t->serif_votes.first, t->serif_votes.second, t->serif_votes.total);
  font_measure_merge(&c->stroke, &t->stroke);
  if (line) {
    // The line gathers the votes as well, and font_cmp_serif reads them for its later clusters.
    line->serif_votes += t->serif_votes.first;
    line->sans_votes += t->serif_votes.second;
  }
  return c;
}

void font_set_votes(KDL_CLUSTER* w, int k) {
  const KDL_FONT_CLASS* c = cls(k);
  if (!c) return;
  auto vote = [](const KDL_VOTES& v) -> int8_t {
    // A vote needs more than one and a half times the other side plus one: 5 to 2 decides, 4 to 2
    // does not. Undecided votes leave earlier marks in place.
    if (v.second + v.second / 2 + 1 < v.first) return 1;
    if (v.first + v.first / 2 + 1 < v.second) return -1;
    return 0;
  };
  const int8_t serif = vote(c->serif_votes), slant = vote(c->slant_votes);
  const int8_t votes[2] = {serif, slant};
  for (int i = 0; i < 2; i++) {
    if (!votes[i]) continue;
    w->font_votes[i] = votes[i];
    for (KDL_BOX* b = w->boxes; b; b = b->next)
      if (b->guesses) b->guesses->attr[i] = votes[i];
  }
}

int font_class_step(void* slot, int mode) {
  KDL_CLUSTER* w = slot ? *static_cast<KDL_CLUSTER**>(slot) : nullptr;
  if (!w || (w->flags & kFontDone)) return 0;
  const bool last = mode == 2;
  int a = font_neighbour_class(w, last), b;
  if (a != 0) {
    // A number below the first ordinary class, such as the leader class, is no use as a hint, and
    // the line is not asked in its place.
    if (a < FONT_FIRST_CLASS) a = 0;
    b = a;
  } else {
    b = font_line_class(w);
    if (b < FONT_FIRST_CLASS) b = 0;
  }
  if (b != 0 && (w->fragment_flags & kFragLeader)) {
    class_set(w, b);
    return 0;
  }
  int c1 = 0, c2 = 0, h = 0;
  for (const KDL_BOX* x = w->boxes; x; x = x->next) {
    // Both edges belong to the box, hence the added one. The tallest box is found over all boxes,
    // even those without a usable guess.
    const int hb = x->bottom - x->top + 1;
    if (hb > h) h = hb;
    const KDL_GUESS* r = x->guesses;
    if (!r || r->score < FONT_MIN_SCORE) continue;
    if (!(r->state & GSTATE_MERGE_MASK)) c1++;
    for (int i = 0; i < GUESS_TEXT_MAX && r->text[i]; i++)
      if (cls_char_class(r->text[i]) & 0x3800) c2++;
  }
  const int n = font_next_free();
  if (c1 == 0) {
    if (b != 0) {
      // Without a good box there is nothing to measure, so the cluster takes the surrounding class
      // and adds nothing to it.
      class_set(w, b);
    } else if (last && class_make(FONT_FIRST_CLASS)) {
      class_set(w, FONT_FIRST_CLASS);
      font_set_votes(w, FONT_FIRST_CLASS);
    }
    return 0;
  }
  KDL_FONT_CLASS t;
  font_class_init(&t);
  font_word_measure(w, &t);
  font_class_stats(w, &t, c1, h);
  const FONT_MATCH_ARGS args{&t, n, last, c1, c2, a, b, h, w};
  const int k = font_class_match(&args);
  // If no class was chosen or its record could not be made, the done flag stays clear and the
  // cluster remains open.
  if (k && font_class_absorb(&t, k, w->line)) {
    class_set(w, k);
    font_set_votes(w, k);
  }
  return 0;
}

// ---- the finish ----

void font_class_size(KDL_FONT_CLASS* c) {
  if (c->capital.mean <= 0) {
    if (c->small.mean > 0) {
      // Capitals are taken as 1.45 times the small letters: a small height of 20 gives 2950 / 100
      // = 29.
      c->capital.mean = (c->small.mean * 145 + 50) / 100;
    } else if (c->ascender.mean > 0) {
      font_measure_add(&c->capital, c->ascender.mean);
    } else {
      font_measure_add(&c->ascender, 30);
      font_measure_add(&c->capital, 30);
    }
  }
  if (c->small.mean <= 0) c->small.mean = (c->capital.mean * 69 + 50) / 100;
  if (c->ascender.mean <= 0) c->ascender.mean = c->capital.mean;
  const int64_t n = int64_t(c->capital.count) + c->small.count;
  // Works from the sampled sums, not the means filled in above. One capital of 20 and one small
  // letter of 14 give 29 each, so the size is 29, still in pixels. Without samples the default
  // size stays.
  if (n > 0)
    c->size = int16_t(((int64_t(c->capital.sum) * 145 + 50) / 100 + (int64_t(c->small.sum) * 210 + 50) / 100) / n);
}

void font_class_widths(KDL_FONT_CLASS* c) {
  const KDL_MEASURE &w1 = c->width[0], &w2 = c->width[1], &w3 = c->width[2];
  const bool fixed = font_votes_first_wins(c->pitch_votes);
  const int64_t n = int64_t(w1.count) + w2.count;
  int64_t w = 0;
  // The third group's count is checked before it divides: a class without
  // width samples keeps the default cell.
  if (n > 0) w = (w1.sum + (int64_t(w2.sum) * 11 + 5) / 10 + n / 2) / n;
  else if (w3.count > 0) w = ((int64_t(w3.sum) * 18 + 5) / 10 + w3.count / 2) / w3.count;
  w = (w * 11 + 5) / 10;
  const uint16_t xdpi = rec_page_res.x_dpi;
  // The width is turned into thousandths of a millimetre, 25400 to the inch. A cell of 25 pixels
  // at 300 dpi gives 2116, and a fixed pitch of 26458 / 2116 = 12 per inch.
  const int64_t col = xdpi ? w * 25400 / xdpi : 0;
  if (col > 0 && col <= INT32_MAX) {
    c->column_width = int32_t(col);
    c->pitch = fixed ? int16_t((25400 + col / 2) / col) : 0;
  } else {
    c->column_width = 2540;
    c->pitch = 0;
  }
  // Expected widths in percent of the size. The serif flag must already be set, and the size must
  // still be in pixels like the sums.
  const int f1 = fixed ? 62 : (c->flags & FONT_SERIF) ? 69 : 59;
  const int f2 = fixed ? 54 : (c->flags & FONT_SERIF) ? 43 : 41;
  const int64_t D = (int64_t(f1) * w1.count + int64_t(f2) * w2.count) * c->size;
  // The measured width as a percentage of the expected one. Ten serif samples of the first group,
  // 20 wide at size 29, give 100. The result is kept within 50 to 200.
  const int64_t sw = D > 0 ? (10000 * (int64_t(w1.sum) + w2.sum) + D / 2) / D : 100;
  c->set_width = int16_t(sw < 50 ? 50 : sw > 200 ? 200 : sw);
}

namespace {

void font_assign_families(void) {
  for (int k = FONT_LEADER_CLASS; k <= FONT_LAST_CLASS; k++) {
    KDL_FONT_CLASS* c = cls(k);
    if (!c) continue;
    // Style flags are rebuilt from the final votes, including the italic flag kept up during the
    // merges.
    c->flags = 0;
    font_class_size(c);
    const bool serif = font_votes_first_wins(c->serif_votes);
    const bool fixed = font_votes_first_wins(c->pitch_votes);
    c->flags |= serif ? FONT_SERIF : FONT_SANS;
    font_class_widths(c);
    if (fixed) c->flags |= FONT_FIXED;
    c->flags |= font_votes_first_wins(c->slant_votes) ? FONT_ITALIC : FONT_UPRIGHT;
    std::memset(c->name, 0, sizeof c->name);
    // Fixed pitch comes before serif in choosing the letter.
    c->name[0] = fixed ? 'C' : serif ? 'T' : 'H';
  }
}

// Whether lo lies within pct percent of hi (the larger), truncated.
bool within_percent(int32_t a, int32_t b, int pct) {
  const int64_t hi = a > b ? a : b, lo = a > b ? b : a;
  // The base is the larger value, unlike in font_percent_diff: 20 against 25 is 20 percent here.
  return hi == 0 || 100 * (hi - lo) / hi <= pct;
}

}  // namespace

void font_sizes_group(void) {
  for (int i = FONT_FIRST_CLASS; i <= FONT_LAST_CLASS; i++) {
    const KDL_FONT_CLASS* ci = cls(i);
    if (!ci || ci->size < 0) continue;
    for (int j = i + 1; j <= FONT_LAST_CLASS; j++) {
      KDL_FONT_CLASS* cj = cls(j);
      if (!cj || cj->size < 0) continue;
      if (ci->capital.mean > 0 && cj->capital.mean > 0 &&
          !within_percent(ci->capital.mean, cj->capital.mean, 12))
        continue;
      if (!within_percent(ci->size, cj->size, 11)) continue;
      // A negative size marks a class as joined and keeps it from joining or leading another
      // group. Sizes 30 and 27 differ by 10 percent, so the second becomes -30.
      cj->size = int16_t(-ci->size);
    }
  }
  const int32_t ydpi = rec_page_res.y_dpi;
  for (int k = FONT_LEADER_CLASS; k <= FONT_LAST_CLASS; k++) {
    KDL_FONT_CLASS* c = cls(k);
    if (!c) continue;
    const int32_t v = c->size < 0 ? -c->size : c->size;
    // Pixels become points only after grouping, so joined classes get the same value: 30 pixels at
    // 300 dpi give 2310 / 300 = 7. Without a resolution the number stays as it is.
    const int32_t pt = ydpi ? (v * 72 + ydpi / 2) / ydpi : v;
    c->size = int16_t(pt < 4 ? 4 : pt);
  }
}

void font_bold_decide(void) {
  int64_t sum = 0, count = 0;
  int64_t r[FONT_TABLE_SIZE] = {};
  for (int k = FONT_LEADER_CLASS; k <= FONT_LAST_CLASS; k++) {
    KDL_FONT_CLASS* c = cls(k);
    if (!c) continue;
    c->flags &= uint16_t(~FONT_BOLD);
    const int32_t size = c->size > 1 ? c->size : 1;
    r[k] = c->stroke.mean / size;
    // Large sizes get half as much again on their ratio and stay out of the average, so headings
    // do not shift the norm for body text.
    if (c->size >= 18) {
      r[k] += r[k] / 2;
    } else {
      sum += c->stroke.sum / size;
      count += c->stroke.count;
    }
  }
  if (count <= 0) return;
  const int64_t m = (sum + count / 2) / count;
  // Bold begins 19 percent above the average: an average of 100 puts the threshold at 119.
  const int64_t t = m + m * 19 / 100;
  for (int k = FONT_LEADER_CLASS; k <= FONT_LAST_CLASS; k++)
    if (KDL_FONT_CLASS* c = cls(k); c && r[k] >= t) c->flags |= FONT_BOLD;
}

// A class not merged yet carries 0, or FONT_NOT_MERGED as every class the
// page made does; either takes part.
namespace {
bool unmerged(const KDL_FONT_CLASS* c) { return c->merged_into == 0 || c->merged_into == FONT_NOT_MERGED; }
}  // namespace

void font_classes_merge(void) {
  for (int i = FONT_FIRST_CLASS; i <= FONT_LAST_CLASS; i++) {
    KDL_FONT_CLASS* ci = cls(i);
    if (!ci || !unmerged(ci)) continue;
    // The lead class points to itself, which also keeps it from being taken into another group.
    ci->merged_into = uint16_t(i);
    for (int j = i + 1; j <= FONT_LAST_CLASS; j++) {
      KDL_FONT_CLASS* cj = cls(j);
      if (cj && unmerged(cj) && cj->size == ci->size && cj->flags == ci->flags &&
          std::strncmp(cj->name, ci->name, sizeof ci->name) == 0)
        cj->merged_into = uint16_t(i);
    }
  }
}

// The order is binding: widths need pixel sizes, the bold decision needs sizes in points, and
// merging compares the final sizes, flags and names.
void font_classes_finish(void) {
  font_assign_families();
  font_sizes_group();
  font_bold_decide();
  font_classes_merge();
}

// ---- queries ----

int font_first_class(void) { return FONT_FIRST_CLASS; }
int font_const_69(void) { return 69; }
int font_class_exists(int k) { return cls(k) != nullptr; }

int font_classes_differ(int a, int b) {
  // Zero stands for no class and differs from everything, even from another zero.
  if (a <= 0 || b <= 0) return 1;
  if (a == b) return 0;
  // A merge points to the lower number, so only the higher class has to be looked up.
  const int hi = a > b ? a : b, lo = a > b ? b : a;
  const KDL_FONT_CLASS* c = cls(hi);
  return c && c->merged_into == lo ? 0 : 1;
}

int font_is_bold(int k) { return cls(k) && (cls(k)->flags & FONT_BOLD) ? 1 : 0; }
int font_is_italic(int k) { return cls(k) && (cls(k)->flags & FONT_ITALIC) ? 1 : 0; }
int font_flag_q(int k) { return cls(k) && (cls(k)->flags & FONT_SERIF) ? 1 : 0; }
int font_is_fixed(int k) { return cls(k) && (cls(k)->flags & FONT_FIXED) ? 1 : 0; }
int font_size_value(int k) { return cls(k) ? cls(k)->size : 0; }
int font_aux_value(int k) { return cls(k) ? cls(k)->column_width : 0; }

int font_width_percent(int k, int deflt) {
  const KDL_FONT_CLASS* c = cls(k);
  // The set width is zero until font_class_widths has run, and the caller's default is used until
  // then.
  return c && c->set_width > 0 ? c->set_width : deflt;
}

int32_t rec_px_to_decimm(int32_t v) {
  const int64_t y = rec_page_res.y_dpi;
  // Gives tenths of a millimetre, 254 to the inch, rounded to nearest: 300 pixels at 300 dpi give
  // 254.
  return y ? int32_t((int64_t(v) * 254 + y / 2) / y) : 0;
}

int font_metric_1(int k) { return cls(k) ? rec_px_to_decimm(cls(k)->capital.mean) : 0; }
int font_metric_2(int k) { return cls(k) ? rec_px_to_decimm(cls(k)->ascender.mean) : 0; }
int font_metric_3(int k) { return cls(k) ? rec_px_to_decimm(cls(k)->small.mean) : 0; }

// Selectors 1, 2 and 3 stand for capital, ascender and small height; others give 0.
int font_metric(int k, int which) {
  static constexpr int (*kMetrics[])(int) = {font_metric_1, font_metric_2, font_metric_3};
  return which >= 1 && which <= 3 ? kMetrics[which - 1](k) : 0;
}

// The pointer leads into the class record, so it must not be used after the class is freed.
const char* font_name(int k) { return cls(k) ? cls(k)->name : ""; }
