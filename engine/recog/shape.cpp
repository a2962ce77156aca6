// shape.cpp: shape rules for I, l, 1, i and for period and comma.
//
//   rules:    word_rules_ili (word_ili_demote), word_rules_punct
//             (word_punct_prefer), word_rules_ili_init, word_rules_punct_init
//   shapes:   word_ili_shape (profile, fit_stem, agreement, protrusions,
//             binarize), word_punct_shape_ratio
//   helpers:  rec_gcd, rec_ratio_reduce, rec_median_select
#include "recog/shape.h"

#include <core/recparams.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "recog/box.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/span.h"

const char* const word_ili_strings[16] = {"1", "", "", "", "", "", "", "", "I", "I1", "", "I", "", "", "", "l1i"};

namespace {

constexpr int kMaxRows = 1024;
// Bounds both the work list of word_rules_ili and the flags in word_ili_demote, so the two must
// stay the same size.
constexpr int kWorkList = 256;
constexpr uint16_t kDemoted = 0x0200;

// Outermost ink of each box row, in columns counted from the box's left edge. Both sides of a row
// are set together, so testing left for -1 is enough.
struct Profile {
  int rows = 0;
  std::vector<int32_t> left, right;  // -1 for an empty row
};

// Merges the spans of every fragment in the box into one pair of edges per row. The spans are
// doubly linked through one field, so the walk has to carry the previous number along with the
// current one.
void profile(const KDL_BOX* box, Profile* p) {
  const int h = box->bottom - box->top + 1;
  p->rows = h;
  p->left.assign(size_t(h), -1);
  p->right.assign(size_t(h), -1);
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const auto* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f) continue;
    uint32_t prev = 0, cur = f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      const int r = s->row - box->top;
      const int a = std::max<int>(s->first, box->left) - box->left;
      const int b = std::min<int>(s->last, box->right) - box->left;
      // Clamping to the box turns a span wholly outside its columns into a > b, which drops it
      // here.
      if (r >= 0 && r < h && a <= b) {
        int32_t& l = p->left[size_t(r)];
        int32_t& rr = p->right[size_t(r)];
        if (l < 0 || a < l) l = a;
        if (rr < 0 || b > rr) rr = b;
      }
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
  }
}

// Keeps the sign in the numerator. The rounding in offset divides by these denominators and needs
// them positive.
KDL_FRACTION reduced(int64_t num, int64_t den) {
  if (den < 0) num = -num, den = -den;
  rec_ratio_reduce(&num, &den);
  return {num, den};
}

// A line position: reduced, and rescaled to sixteenths past a denominator
// of 16.
KDL_FRACTION position(int64_t num, int64_t den) {
  KDL_FRACTION f = reduced(num, den);
  if (f.den > 16) {
    while (f.den >= (int64_t(1) << 26)) f.num /= 2, f.den /= 2;
    // The numerator is rescaled while the old denominator is still there, and the division
    // truncates: 100/17 becomes 94/16. The result is not reduced again.
    f.num = f.num * 16 / f.den;
    f.den = 16;
  }
  return f;
}

// round(slope x r + pos - c), halves away from zero.
int64_t offset(const KDL_FRACTION& slope, const KDL_FRACTION& pos, int r, int c) {
  // Brings slope, position and column to one denominator, so the distance is exact until the
  // single rounding below. With num 3 and den 2 that gives (6 + 2) / 4 = 2, and with num -3 it
  // gives -2.
  const int64_t den = slope.den * pos.den;
  const int64_t num = slope.num * r * pos.den + pos.num * slope.den - int64_t(c) * den;
  const int64_t a = num < 0 ? -num : num;
  const int64_t q = (2 * a + den) / (2 * den);
  return num < 0 ? -q : q;
}

// Two parallel edges: at row r they lie at slope x r + left and slope x r + right, with rows
// counted from the top of the box.
struct Stem {
  KDL_FRACTION slope, left, right;
};

// One fit over rows [from, to): false when it gives no stem.
bool fit(const Profile& p, int from, int to, Stem* s) {
  int32_t lmin = INT32_MAX, lmax = -1, rmin = INT32_MAX, rmax = -1;
  bool empty = false;
  for (int r = from; r < to; r++) {
    const int32_t l = p.left[size_t(r)], rr = p.right[size_t(r)];
    if (l < 0) {
      empty = true;
      continue;
    }
    lmin = std::min(lmin, l), lmax = std::max(lmax, l);
    rmin = std::min(rmin, rr), rmax = std::max(rmax, rr);
  }
  // A stem whose edges wander by at most one column, with no empty row, counts as upright and
  // takes the outermost columns. This also serves ranges too short for the least-squares fit
  // below.
  if (!empty && lmax >= 0 && lmax - lmin <= 1 && rmax - rmin <= 1) {
    s->slope = {0, 1};
    s->left = {lmin, 1};
    s->right = {rmax, 1};
    return true;
  }
  // Least squares with one slope shared by both edges, hence the factor 2 in the denominator. Left
  // edges 0, 2, 4, 6 and right edges 10, 12, 14, 16 on rows 0 to 3 give 80/40, slope 2, and
  // positions 0 and 10.
  int64_t n = 0, sr = 0, srr = 0, sl = 0, sR = 0, srlr = 0;
  for (int r = from; r < to; r++) {
    const int64_t l = p.left[size_t(r)], rr = p.right[size_t(r)];
    if (l < 0) continue;
    n++;
    sr += r;
    srr += int64_t(r) * r;
    sl += l;
    sR += rr;
    srlr += r * (l + rr);
  }
  if (n <= 3) return false;
  const int64_t den = 2 * (n * srr - sr * sr);
  if (den == 0) return false;
  s->slope = reduced(n * srlr - sr * (sl + sR), den);
  const int64_t sn = s->slope.num, sd = s->slope.den;
  // Each position is the mean edge minus the slope times the mean row, put over n x sd.
  s->left = position(sd * sl - sn * sr, n * sd);
  s->right = position(sd * sR - sn * sr, n * sd);
  return true;
}

// An empty row never agrees; otherwise both edges must round to within one column of the fitted
// lines.
bool agrees(const Profile& p, const Stem& s, int r) {
  const int32_t l = p.left[size_t(r)], rr = p.right[size_t(r)];
  if (l < 0) return false;
  const int64_t a = offset(s.slope, s.left, r, l), b = offset(s.slope, s.right, r, rr);
  return a >= -1 && a <= 1 && b >= -1 && b <= 1;
}

// Fits the middle third, then at most once more over the stretch from the first to the last
// agreeing row. With 30 rows the first fit covers rows 10 to 19; if 10 and 11 disagree, the second
// covers 12 to 19, which passes the minimum of 7 rows.
bool fit_stem(const Profile& p, Stem* s) {
  const int h = p.rows;
  int from = h / 3, to = 2 * h / 3;
  const int quarter = std::max(h / 4, 4);
  for (int fits = 1;; fits++) {
    if (!fit(p, from, to, s)) return false;
    int first = -1, last = -1, agreeing = 0;
    for (int r = from; r < to; r++)
      if (agrees(p, *s, r)) {
        if (first < 0) first = r;
        last = r;
        agreeing++;
      }
    if (agreeing == to - from) return true;
    if (agreeing == 0) return false;
    // Disagreement lies only inside the range, so trimming the ends would repeat the same fit.
    if (first == from && last == to - 1) return false;
    if (fits == 2) return true;
    from = first;
    to = last + 1;
    if (to - from < quarter) return false;
  }
}

// Sets a bit for each protrusion above half the largest: 5, 0, 4, 1 has half 2 and gives 8 + 2 =
// 10. A value equal to the half is undecided and yields -1, as in 4, 2, 0, 0. A largest value of 1
// counts as no protrusion.
int binarize(const int32_t v[4]) {
  const int32_t m = *std::max_element(v, v + 4);
  if (m <= 1) return 0;
  int index = 0;
  for (int i = 0; i < 4; i++) {
    if (v[i] == m / 2) return -1;
    if (v[i] > m / 2) index |= 8 >> i;
  }
  return index;
}

bool single(const KDL_GUESS* g, char c) { return g->text[0] == uint8_t(c) && g->text[1] == 0; }

// Moves the guesses named in shape behind the others, keeping the order inside each group. Scores
// stay with the positions, not the letters: "1" at 200 before "I" at 180, with shape "1", ends as
// "I" at 200 and "1" at 180.
void word_ili_demote(KDL_GUESS** work, int n, const char* shape) {
  bool demoted[kWorkList] = {};
  for (int i = 0; i < n; i++)
    if (std::strchr(shape, work[i]->text[0])) {
      work[i]->state |= kDemoted;
      demoted[i] = true;
    }
  for (int i = 1; i < n; i++) {
    if (demoted[i]) continue;
    for (int j = i; j > 0 && demoted[j - 1]; j--) {
      // Swapping the scores before the pointers is what leaves each position its old score.
      std::swap(work[j]->score, work[j - 1]->score);
      std::swap(work[j], work[j - 1]);
      std::swap(demoted[j], demoted[j - 1]);
    }
  }
}

uint16_t best_score(const KDL_BOX* box) { return box->guesses ? box->guesses->score : 0; }

// Makes a the stronger reading. When both exist, only the texts trade places, so scores and list
// order stand. When a is missing, b must not be null, which word_rules_punct ensures before
// calling.
void word_punct_prefer(KDL_BOX* box, KDL_GUESS* a, KDL_GUESS* b, char a_char) {
  if (a) {
    if (b && b->score > a->score) std::swap(a->text, b->text);
    return;
  }
  const uint8_t text[2] = {uint8_t(a_char), 0};
  // The added guess beats b by an eighth, up to the cap: 160 gives 180.
  const int score = b->score + b->score / 8;
  rec_guess_add(box, text, nullptr, std::min(score, int(GUESS_MAX_SCORE)), GSRC_CLASSIFIER);
}

}  // namespace

int64_t rec_gcd(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The test on g also covers 0 and 0, whose divisor is 0. A zero numerator reduces to 0/1.
void rec_ratio_reduce(int64_t* a, int64_t* b) {
  const int64_t g = rec_gcd(*a, *b);
  if (g > 1) *a /= g, *b /= g;
}

// Quickselect, which reorders the array in place. An even count gives the upper middle value: 4,
// 1, 3, 2 returns 3.
int32_t rec_median_select(int32_t* a, int n) {
  if (n <= 0) return 0;
  const int k = n / 2;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int32_t pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) std::swap(a[i++], a[j--]);
    }
    // Values up to j are at most the pivot and values from i on at least the pivot; anything
    // between equals it, so a k in that gap is already settled.
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else break;
  }
  return a[k];
}

// Returns 1 only when the index is decided. After a 0 the stem field may still be 1, with the
// lines and protrusions filled in and index -1.
int word_ili_shape(const KDL_BOX* box, KDL_ILI_SHAPE* shape) {
  std::memset(shape, 0, sizeof *shape);
  shape->index = -1;
  const int h = box->bottom - box->top + 1;
  if (h <= 0 || h > kMaxRows) return 0;
  Profile p;
  profile(box, &p);
  Stem s;
  if (!fit_stem(p, &s)) return 0;
  shape->stem = 1;
  shape->slope = s.slope;
  shape->left = s.left;
  shape->right = s.right;
  const int q = h / 4;
  for (int part = 0; part < 2; part++) {
    const int from = part ? h - q : 0, to = part ? h : q;
    int32_t out_left = 0, out_right = 0;
    for (int r = from; r < to; r++) {
      if (p.left[size_t(r)] < 0) continue;
      // Distances outward from the stem are positive on both sides, hence the minus sign for the
      // right edge. Ink inside the line counts as 0; a line at 10 with ink at 7 gives 3 on the
      // left.
      out_left = std::max<int32_t>(out_left, int32_t(offset(s.slope, s.left, r, p.left[size_t(r)])));
      out_right = std::max<int32_t>(out_right, int32_t(-offset(s.slope, s.right, r, p.right[size_t(r)])));
    }
    shape->protrusion[2 * part] = out_left;
    shape->protrusion[2 * part + 1] = out_right;
  }
  shape->index = binarize(shape->protrusion);
  return shape->index >= 0;
}

uint16_t word_rules_ili(KDL_BOX* box) {
  const char* shape = nullptr;
  KDL_GUESS* work[kWorkList];
  int n = 0;
  KDL_GUESS** link = &box->guesses;
  while (KDL_GUESS* g = *link) {
    const bool considered = single(g, 'I') || single(g, 'i') || single(g, 'l') || single(g, '1');
    if (!considered) {
      link = &g->next;
      continue;
    }
    if (!shape) {
      KDL_ILI_SHAPE s;
      // The shape is measured at the first guess that needs it, so a failure here returns before
      // anything has been unlinked.
      if (!word_ili_shape(box, &s)) return best_score(box);
      shape = word_ili_strings[s.index];
    }
    // An "i" takes part only when all four corners protrude; otherwise it keeps its place and
    // score.
    const bool take = g->text[0] != 'i' || std::strcmp(shape, "l1i") == 0;
    if (!take || n >= kWorkList) {
      link = &g->next;
      continue;
    }
    *link = g->next;
    g->next = nullptr;
    if (g->text[0] == 'I' && shape[0] == 'I') rec_guess_free(g);
    else work[n++] = g;
  }
  if (shape) word_ili_demote(work, n, shape);
  for (int i = 0; i < n; i++) rec_guess_reinsert(box, work[i]);
  return best_score(box);
}

// Height over median run length, in 64ths, measured on the first comb only; 0 means nothing could
// be measured.
int32_t word_punct_shape_ratio(const KDL_BOX* box) {
  const auto* f = box->combs ? static_cast<const KDL_FRAGMENT*>(box->combs->item) : nullptr;
  if (!f) return 0;
  std::vector<int32_t> lengths;
  const KDL_SPAN* first = nullptr;
  const KDL_SPAN* last = nullptr;
  uint32_t prev = 0, cur = f->first_span;
  while (cur) {
    const KDL_SPAN* s = span_at(cur);
    lengths.push_back(s->last - s->first + 1);
    if (!first) first = s;
    last = s;
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
  if (lengths.empty()) return 0;
  const int32_t stroke = rec_median_select(lengths.data(), int(lengths.size()));
  const int32_t h = box->bottom - box->top + 1;
  const int32_t x = recog_resolution.x_dpi ? recog_resolution.x_dpi : 1;
  const int32_t y = recog_resolution.y_dpi ? recog_resolution.y_dpi : 1;
  // Converts rows to columns, rounded, so the ratio holds when the two resolutions differ: 10 rows
  // at 200 by 100 dpi become 20 columns.
  const int32_t converted = (h * x + y / 2) / y;
  int32_t ratio = stroke > 0 ? converted * 64 / stroke : 0;
  // Both corrections give 89, just under the period limit of 90 in word_rules_punct, because few
  // rows make the ratio coarse. A block of 4 rows by 2 columns at equal resolutions has 4 x 64 / 2
  // = 128 and would otherwise pass as a comma.
  if (ratio >= 90 && ratio <= 120 && h < 8) ratio = 89;
  if (ratio == 128 && h <= 4 && first->first == last->first && first->last == last->last) ratio = 89;
  return ratio;
}

uint16_t word_rules_punct(KDL_BOX* box) {
  const KDL_GUESS* best = box->guesses;
  if (!best || best->score == 0 || (best->text[0] != '.' && best->text[0] != ',')) return best_score(box);
  if (!box->combs || box->combs->next) return best_score(box);
  KDL_GUESS* comma = nullptr;
  KDL_GUESS* period = nullptr;
  for (KDL_GUESS* g = box->guesses; g; g = g->next) {
    if (!comma && single(g, ',')) comma = g;
    if (!period && single(g, '.')) period = g;
  }
  // The best guess may merely begin with a period or comma, so a guess of exactly that one
  // character still has to be found.
  if (!comma && !period) return best_score(box);
  const int32_t ratio = word_punct_shape_ratio(box);
  // Ratios from 90 to 120 decide nothing and leave the guesses as they are.
  if (ratio > 120) word_punct_prefer(box, comma, period, ',');
  else if (ratio < 90) word_punct_prefer(box, period, comma, '.');
  return best_score(box);
}

void word_rules_ili_init(void) {}
void word_rules_punct_init(void) {}
