// Candidate combination: small random lattices against a brute-force
// enumeration of their paths (same texts, scores and source values), the
// Part's cases, the step limit and the minimum score of 5000.
#include <recog/combine.h>

#include <map>
#include <random>
#include <tuple>

#include "estimate_support.h"

namespace {

// Checks word_height_groups, which joins candidates of neighbouring boxes into texts for an
// enclosing box. In a lattice, alt links the alternatives of one position, next leads to the first
// box of the following position, and each box has its own candidates. The Oracle walks every path
// through random lattices and its readings must equal the function's. Small cases built by hand
// then pin down single rules, and a large lattice runs into the step limit.
const bool registered = est_env_register();

struct Reading {
  int score;
  int source_value;
  bool operator==(const Reading&) const = default;
};
using Readings = std::map<std::string, Reading>;

// Keyed by text, so the order of the candidates plays no part in the comparison.
Readings readings_of(const KDL_BOX* b) {
  Readings r;
  for (const KDL_GUESS* g = b->guesses; g; g = g->next)
    r[reinterpret_cast<const char*>(g->text)] = {g->score, g->source_value};
  return r;
}

// The reference: every path, every choice of one candidate a box, joined
// and scored from the rules as written, equal texts merged.
struct Oracle {
  int kind, min_score, scale;
  const KDL_BOX* target;
  // A path so far. has_source records whether its first candidate had a source, and value is the
  // running source value.
  struct Partial {
    std::string text;
    int score, value;
    bool has_source;
    uint16_t sources;
  };
  std::map<std::string, Partial> joins;

  static uint16_t cc(char c) { return cls_char_class(uint8_t(c)); }
  // The order of the arguments matters: the 0x1800 and 0x2000 classes are refused both ways round,
  // the last two class rules only as written.
  bool refused(char a, char b) const {
    return ((cc(a) & 0x1800) && (cc(b) & 0x2000)) || (a == 'i' && b == 'i') ||
           ((cc(b) & 0x1800) && (cc(a) & 0x2000)) || ((cc(a) & 0x1000) && (cc(b) & 0x0800)) ||
           ((cc(a) & 0x4000) && !(cc(a) & 0x0004) && (cc(b) & 0x1800));
  }
  // Null counts as outside, so the end of the lattice and a box beyond the target's columns end a
  // path in the same way.
  bool inside(const KDL_BOX* b) const { return b && b->left >= target->left && b->right <= target->right; }

  // The partial is passed by value, so each candidate extends its own copy and sibling paths do
  // not disturb one another.
  void walk(Partial p, const KDL_BOX* chain) {
    for (const KDL_BOX* b = chain; b; b = b->alt)
      for (const KDL_GUESS* q = b->guesses; q; q = q->next) {
        Partial x = p;
        // A candidate without a source counts as min_score.
        const int qv = q->source ? q->source_value : min_score;
        // The same floor for a first candidate without a source. has_source is not updated later,
        // but repeating the step changes nothing, as value never falls.
        if (!x.has_source && min_score > x.value) x.value = min_score;
        x.value = kind == 8 ? x.value + qv : std::max(x.value, qv);
        const std::string qt(reinterpret_cast<const char*>(q->text));
        // The first character of the whole text so far is tested, not its last: after "rn" it is r
        // that meets the next candidate. A refused or overlong join drops the path; the shorter
        // text is not recorded.
        if (refused(x.text[0], qt[0]) || x.text.size() + qt.size() > 5) continue;
        // The mean is weighted by length and truncated at each join: "mmm" at 4000 with "n" at
        // 3000 gives 15000 / 4 = 3750.
        x.score = (x.score * int(x.text.size()) + q->score * int(qt.size())) / int(x.text.size() + qt.size());
        x.text += qt;
        x.sources |= q->sources;
        if (inside(b->next)) walk(x, b->next);
        else finish(x);
      }
  }
  void finish(const Partial& x) {
    // Equal texts keep the best score and the smallest value, which may come from different paths.
    // The sources stay those of the first path found, so the order of the walk counts.
    auto [it, fresh] = joins.emplace(x.text, x);
    if (!fresh) {
      it->second.score = std::max(it->second.score, x.score);
      it->second.value = std::min(it->second.value, x.value);
    }
  }
  Readings run(const KDL_BOX* first) {
    // Each alternative of the first position starts its own paths, after moving along next to the
    // first box inside the target.
    for (const KDL_BOX* s = first; s; s = s->alt) {
      const KDL_BOX* b = s;
      while (b && !inside(b)) b = b->next;
      if (!b) continue;
      for (const KDL_GUESS* g = b->guesses; g; g = g->next) {
        Partial p{reinterpret_cast<const char*>(g->text), g->score, g->source_value, g->source != nullptr,
                  g->sources};
        if (inside(b->next)) walk(p, b->next);
        else finish(p);
      }
    }
    Readings out;
    for (auto& [text, g] : joins) {
      long long score = g.score, value = g.value;
      if (kind == 8) {
        long long d = std::max(5000 - min_score, 1), s = scale;
        // The ratio d / s is held as a fraction whose smaller side is 2 and whose larger side is
        // rounded. With d = 1 and s = 300 it is 2 / 600.
        long long num = d > s ? (2 * d + s / 2) / s : 2, den = d > s ? 2 : (2 * s + d / 2) / d;
        num = std::max(num, 1LL);
        den = std::max(den, 1LL);
        const long long scaled = std::min((value * num + den / 2) / den, 5000LL);
        // The scaled distance is turned round, so that small is good, and averaged with the text
        // score.
        long long ds = (5000 - scaled + score) / 2;
        if (g.sources & 0xC0) ds /= 2;
        // The result is raised to min_score if below it, but the text's score is never raised.
        score = std::min(score, std::max<long long>(ds, min_score));
        // The scale in units of 300, rounded and at least 1: 300 gives 1, 450 gives 2. The value
        // is then divided by it with rounding.
        const long long c = std::max((s + 150) / 300, 1LL);
        value = (value + c / 2) / c;
      }
      // Texts of three or more characters lose a quarter of their score, or half if the first and
      // third have class bit 0x4000 and the second has not. 4000 becomes 3000 or 2000.
      if (text.size() >= 3) {
        const bool thin = (cc(text[0]) & 0x4000) && (cc(text[2]) & 0x4000) && !(cc(text[1]) & 0x4000);
        score = thin ? score / 2 : score - score / 4;
      }
      // The minimum is applied after the reductions, so a text can pass while being joined and
      // still be left out.
      if (score >= min_score) out[text] = {int(score), int(value)};
    }
    return out;
  }
};

// A lattice of positions, each a chain of one or two alternative boxes
// whose next link is the next position's first box.
struct Lattice {
  // The lattice owns its boxes and frees them; the target is not part of it and is freed by the
  // caller.
  std::vector<std::vector<KDL_BOX*>> positions;
  ~Lattice() {
    for (auto& p : positions)
      for (KDL_BOX* b : p) rec_box_free(b);
  }
  KDL_BOX* first() { return positions[0][0]; }
};

void random_lattice(std::mt19937& rng, Lattice& l) {
  static const char* kChars = "rnmoil1.,'ICO0";
  // One to four positions, each of one or two boxes with up to three candidates, keep the full
  // enumeration small.
  const int n = 1 + int(rng() % 4);
  l.positions.resize(size_t(n));
  for (int i = 0; i < n; i++) {
    const int alts = 1 + int(rng() % 2);
    for (int a = 0; a < alts; a++) {
      std::vector<Cand> cands;
      std::string used;
      const int k = 1 + int(rng() % 3);
      int score = 4900 - int(rng() % 400);
      for (int j = 0; j < k; j++) {
        std::string t(1, kChars[rng() % 14]);
        if (rng() % 4 == 0) t += kChars[rng() % 14];
        // No two candidates of a box begin with the same character; a skipped one leaves the score
        // as it was.
        if (used.find(t[0]) != std::string::npos) continue;
        used += t[0];
        cands.push_back({t, score, uint16_t(rng() % 3 == 0 ? 0x40 : 0), uint16_t(rng() % 700)});
        // Scores only fall from one candidate to the next, so a box's list is made in descending
        // order.
        score -= int(rng() % 1500);
        if (score < 0) score = 0;
      }
      // Even the fourth position, columns 160 to 175, lies inside the target's 90 to 200, so no
      // path here is cut by the columns.
      KDL_BOX* b = make_box(0, 40, 100 + i * 20, 100 + i * 20 + 15, cands);
      // Some candidates come from a template and carry their distance.
      for (KDL_GUESS* g = b->guesses; g; g = g->next)
        if (rng() % 2) g->source = b;
      l.positions[size_t(i)].push_back(b);
    }
  }
  for (int i = 0; i < n; i++) {
    auto& p = l.positions[size_t(i)];
    for (size_t a = 0; a + 1 < p.size(); a++) p[a]->alt = p[a + 1];
    for (KDL_BOX* b : p) b->next = i + 1 < n ? l.positions[size_t(i + 1)][0] : nullptr;
  }
}

TEST(Combination, MatchesBruteForceOnSmallLattices) {
  Latin latin;
  // The fixed seed gives the same lattices on every run, so a reported round can be repeated.
  std::mt19937 rng(11);
  int checked = 0;
  for (int round = 0; round < 400; round++) {
    Lattice l;
    random_lattice(rng, l);
    const int kind = round % 2 ? 8 : 2;
    const int min_score = int(rng() % 3) * 400 + 1;
    const int scale = kind == 8 ? 50 + int(rng() % 600) : 300;
    KDL_BOX* target = make_box(0, 40, 90, 200, {});
    Oracle o{kind, min_score, scale, target, {}};
    const Readings want = o.run(l.first());
    const int best = word_height_groups(target, l.first(), min_score, scale, kind);
    // Once a limit is reached the search may be incomplete and cannot be compared with the full
    // enumeration, so such rounds are passed over.
    if (word_combine_limits.cap == COMBINE_CAP_START && word_combine_limits.steps <= COMBINE_MAX_STEPS) {
      checked++;
      EXPECT_EQ(readings_of(target), want) << "round " << round;
      // Stays 0 when no text reaches the minimum, and the function must then return 0 as well.
      int top = 0;
      for (auto& [t, r] : want) top = std::max(top, r.score);
      EXPECT_EQ(best, top) << "round " << round;
      for (const KDL_GUESS* g = target->guesses; g; g = g->next) EXPECT_TRUE(g->sources & kind);
    }
    rec_box_free(target);
  }
  // Guards against too many of the 400 rounds being passed over.
  EXPECT_GT(checked, 300);
}

TEST(Combination, PartCases) {
  Latin latin;
  // r then n: the two-letter text with the length-weighted mean score.
  {
    KDL_BOX* r = make_box(0, 30, 100, 110, {{"r", 4000}});
    KDL_BOX* n = make_box(0, 30, 111, 125, {{"n", 3000}});
    r->next = n;
    KDL_BOX* t = make_box(0, 30, 100, 125, {});
    EXPECT_EQ(word_height_groups(t, r, 100, 300, 2), 3500);
    EXPECT_EQ(texts_of(t), std::vector<std::string>{"rn"});
    rec_box_free(t);
    // A box outside the enclosing columns ends the path.
    KDL_BOX* narrow = make_box(0, 30, 100, 115, {});
    word_height_groups(narrow, r, 100, 300, 2);
    EXPECT_EQ(texts_of(narrow), std::vector<std::string>{"r"});
    rec_box_free(narrow);
    rec_box_free(r);
    rec_box_free(n);
  }
  // Never more than 5 characters.
  {
    KDL_BOX* a = make_box(0, 30, 100, 110, {{"mmm", 4000}});
    KDL_BOX* b = make_box(0, 30, 111, 120, {{"nnn", 4000}, {"n", 3000}});
    a->next = b;
    KDL_BOX* t = make_box(0, 30, 100, 125, {});
    word_height_groups(t, a, 100, 300, 2);
    for (const std::string& s : texts_of(t)) EXPECT_LE(s.size(), 5u);
    EXPECT_EQ(texts_of(t), std::vector<std::string>{"mmmn"});
    rec_box_free(t);
    rec_box_free(a);
    rec_box_free(b);
  }
  // Kind 2 keeps the larger source value; kind 8 sums and scales it.
  {
    KDL_BOX* a = make_box(0, 30, 100, 110, {{"o", 4000, 0, 100}});
    KDL_BOX* b = make_box(0, 30, 111, 120, {{"n", 4000, 0, 200}});
    // Without a source, a's value would count as the minimum of 1 and not as 100.
    a->guesses->source = a;
    b->guesses->source = b;
    a->next = b;
    KDL_BOX* t2 = make_box(0, 30, 100, 125, {});
    word_height_groups(t2, a, 1, 300, 2);
    ASSERT_NE(t2->guesses, nullptr);
    EXPECT_EQ(t2->guesses->source_value, 200);
    EXPECT_EQ(t2->guesses->score, 4000);
    KDL_BOX* t8 = make_box(0, 30, 100, 125, {});
    word_height_groups(t8, a, 1, 300, 8);
    ASSERT_NE(t8->guesses, nullptr);
    EXPECT_EQ(t8->guesses->source_value, 300);  // (300 + 0) / 1
    // d = 4999 > 300: 33 / 2; 300 x 33 / 2 = 4950; (5000 - 4950 + 4000) / 2.
    EXPECT_EQ(t8->guesses->score, 2025);
    rec_box_free(t2);
    rec_box_free(t8);
    // A minimum of 5000 leaves the distance range empty: it counts as 1.
    KDL_BOX* full = make_box(0, 30, 100, 125, {});
    a->guesses->score = b->guesses->score = 5000;
    // d is 1, so the fraction is 2 / 600 and the summed distance of 300 scales to 1. (5000 - 1 +
    // 5000) / 2 = 4999 is raised to the minimum of 5000, so the text just stays.
    EXPECT_EQ(word_height_groups(full, a, 5000, 300, 8), 5000);
    rec_box_free(full);
    rec_box_free(a);
    rec_box_free(b);
  }
  // Letters do not join digits; "ii" is refused.
  {
    KDL_BOX* a = make_box(0, 30, 100, 110, {{"i", 4000}, {"1", 3900}});
    KDL_BOX* b = make_box(0, 30, 111, 120, {{"i", 4000}, {"0", 3000}});
    a->next = b;
    KDL_BOX* t = make_box(0, 30, 100, 125, {});
    word_height_groups(t, a, 1, 300, 2);
    // Of the four pairs, "ii" falls to its own rule, and "i0" and "1i" mix a letter with a digit.
    EXPECT_EQ(texts_of(t), std::vector<std::string>{"10"});
    rec_box_free(t);
    rec_box_free(a);
    rec_box_free(b);
  }
}

TEST(Combination, StepLimitKeepsWhatWasCompleted) {
  Latin latin;
  // Five positions of ten alternatives: 11110 steps depth first. Every
  // start but the last reads "o"; the last start's paths come after the
  // 10000th step and are cut off.
  std::vector<std::vector<KDL_BOX*>> pos(5);
  for (int i = 0; i < 5; i++)
    for (int a = 0; a < 10; a++)
      pos[size_t(i)].push_back(make_box(0, 30, 100 + 10 * i, 109 + 10 * i, {{i == 0 && a == 9 ? "c" : "o", 4000}}));
  for (int i = 0; i < 5; i++)
    for (int a = 0; a < 10; a++) {
      if (a < 9) pos[size_t(i)][size_t(a)]->alt = pos[size_t(i)][size_t(a + 1)];
      pos[size_t(i)][size_t(a)]->next = i < 4 ? pos[size_t(i + 1)][0] : nullptr;
    }
  KDL_BOX* t = make_box(0, 30, 100, 149, {});
  // "ooooo" has a mean of 4000 and loses a quarter for its length.
  EXPECT_EQ(word_height_groups(t, pos[0][0], 1, 300, 2), 3000);
  EXPECT_GT(word_combine_limits.steps, COMBINE_MAX_STEPS);
  EXPECT_EQ(word_combine_limits.cap, 1);
  // Only the last start reads "c", so a "coooo" here would mean its paths had been completed.
  EXPECT_EQ(texts_of(t), std::vector<std::string>{"ooooo"});
  rec_box_free(t);
  for (auto& p : pos)
    for (KDL_BOX* b : p) rec_box_free(b);
}

}  // namespace
