// Line estimates: lookups between entries, the confidence outside them,
// projection against an exact rational formula, skew from base-line
// pairs, the level, disagreeing top classes, boxes laid along a sloped
// line, the steepest slope at very unequal resolutions, and the estimate
// of a cluster joining a line.
#include <cmath>
#include <random>

#include <page/region.h>

#include "estimate_support.h"

namespace {

const bool registered = est_env_register();

KDL_ESTENTRY* entry(int value, int start, int end, int confidence, int count = 1) {
  KDL_ESTENTRY* n = est_entry_alloc();
  n->value = int16_t(value);
  n->sum = value * count;
  n->start = int16_t(start);
  n->end = int16_t(end);
  n->confidence = uint16_t(confidence);
  n->count = uint16_t(count);
  return n;
}

struct Est {
  KDL_ESTIMATE* e = est_new();
  ~Est() { est_destroy(e); }
  void list(int kind, std::vector<KDL_ESTENTRY*> entries) {
    for (size_t i = 0; i + 1 < entries.size(); i++) entries[i]->next = entries[i + 1];
    e->lists[kind] = entries.empty() ? nullptr : entries[0];
  }
  int entries(int kind) const {
    int n = 0;
    for (const KDL_ESTENTRY* x = e->lists[kind]; x; x = x->next) n++;
    return n;
  }
};

TEST(EstimateLookup, BetweenEntriesAndOutside) {
  Dpi dpi(300, 300);
  struct Case {
    int conf_left, conf_right, column;
    int value, confidence;
  } cases[] = {
      {3, 2, 120, 100, 2},  // higher confidence wins the gap (capped at 2 outside)
      {2, 3, 120, 200, 2},
      {2, 2, 100, 100, 2},  // equal: the nearer
      {2, 2, 140, 200, 2},
      {2, 2, 125, 200, 2},  // exactly halfway: the right one
      {1, 1, 125, 200, 1},
      {4, 4, 30, 100, 4},   // inside keeps its confidence
      {4, 4, 250, 200, 4},
      {4, 4, 5, 100, 2},    // before the first entry
      {4, 4, 400, 200, 2},  // after the last
  };
  for (const Case& c : cases) {
    Est est;
    est.list(EST_BASE, {entry(100, 10, 50, c.conf_left), entry(200, 200, 300, c.conf_right)});
    uint16_t conf = 99;
    EXPECT_EQ(est_class_at(EST_BASE, est.e, int16_t(c.column), &conf), c.value) << c.column;
    EXPECT_EQ(conf, c.confidence) << c.column;
  }
  Est empty;
  uint16_t conf = 7;
  EXPECT_EQ(est_class_at(EST_UPPER, empty.e, 10, &conf), 0);
  EXPECT_EQ(conf, 0);
}

TEST(EstimateLookup, ProjectsAlongTheSlopeButNotGaps) {
  Dpi dpi(300, 300);
  Est est;
  est.e->level = 4;
  est.e->slope = 50;  // one row down every 50 columns
  est.list(EST_BASE, {entry(100, 0, 1000, 4)});
  est.list(EST_GAP, {entry(30, 0, 1000, 3)});
  uint16_t conf;
  EXPECT_EQ(est_class_at(EST_BASE, est.e, 500, &conf), 110);
  EXPECT_EQ(est_class_at(EST_BASE, est.e, 24, &conf), 100);
  EXPECT_EQ(est_class_at(EST_BASE, est.e, 25, &conf), 101);  // half a step rounds away
  EXPECT_EQ(est_class_at(EST_GAP, est.e, 500, &conf), 30);
  est.e->level = 0;
  EXPECT_EQ(est_class_at(EST_BASE, est.e, 500, &conf), 100);
}

// v + (d + h) / s with h = |s| / 2 signed like d, truncated: as an exact
// rational, the integer part toward zero of (2d + sign(d)·2h) / 2s.
TEST(EstimateLookup, ProjectionMatchesExactFormula) {
  std::mt19937 rng(7);
  KDL_ESTIMATE e{};
  e.level = 2;
  for (int i = 0; i < 20000; i++) {
    int32_t s = int32_t(rng() % 65535) - 32767;
    if (s == 0) s = 1;
    const int32_t d = int32_t(rng() % 8001) - 4000, v = int32_t(rng() % 2000);
    e.slope = s;
    const long long h = (std::llabs(s) / 2) * (d < 0 ? -1 : 1);
    const long long num = d + h;
    const long long q = (num < 0) == (s < 0) ? std::llabs(num) / std::llabs(s) : -(std::llabs(num) / std::llabs(s));
    ASSERT_EQ(est_project(&e, v, d), v + q) << "s=" << s << " d=" << d;
  }
}

TEST(EstimatePage, SteepestSlopeIsNeverZero) {
  {
    Dpi dpi(300, 72);  // 4 * 72 / 300 = 0
    EXPECT_EQ(est_page.steepest, 1);
    EXPECT_EQ(est_page.merge_distance, 90);
    EXPECT_EQ(est_page.pair_distance, 150);
    EXPECT_EQ(est_page.skew_length, 1200);
    Latin latin;
    // A word tall enough that a pair of 400 columns and 199 rows is
    // compatible with an established steep slope; the pair brings
    // run / rise to 1 / 200, which rounds to 0 and is raised to the
    // steepest slope: it must not become 0.
    Est est;
    est.e->box = {0, 3000, 0, 1000};
    est.e->run_sum = -399;
    est.e->rise_sum = 1;
    est.e->slope = -399;
    est.e->level = 2;
    est.list(EST_BASE, {entry(100, 0, 20, 3)});
    KDL_BOX* b = make_box(260, 299, 400, 420, {{"n", 4500}});
    est_merge(nullptr, b, est.e);
    EXPECT_EQ(est.e->run_sum, 1);
    EXPECT_EQ(est.e->rise_sum, 200);
    EXPECT_EQ(est.e->slope, 1);
    uint16_t conf;
    EXPECT_EQ(est_class_at(EST_BASE, est.e, 10, &conf), 110);
    rec_box_free(b);
  }
  Dpi dpi(300, 300);
  EXPECT_EQ(est_page.steepest, 4);
}

TEST(EstimateSkew, PairsOnlyBeyondTheirDistance) {
  Dpi dpi(300, 300);
  Latin latin;
  struct Case {
    int second_left;
    bool counted;
  } cases[] = {{100, false}, {150, false}, {160, true}, {400, true}};
  for (const Case& c : cases) {
    Est est;
    KDL_BOX* a = make_box(100, 130, 0, 20, {{"n", 4500}});
    KDL_BOX* b = make_box(101, 131, int16_t(c.second_left), int16_t(c.second_left + 20), {{"n", 4500}});
    est_merge(nullptr, a, est.e);
    est_merge(nullptr, b, est.e);
    EXPECT_EQ(est.e->run_sum != 0, c.counted) << c.second_left;
    EXPECT_EQ(est.e->pair_count != 0, c.counted) << c.second_left;
    if (c.counted) {
      EXPECT_EQ(est.e->rise_sum, 1);
    }
    rec_box_free(a);
    rec_box_free(b);
  }
}

TEST(EstimateSkew, LevelFourFromFourInchesOfRun) {
  Dpi dpi(300, 300);
  Latin latin;
  Est est;
  std::vector<KDL_BOX*> boxes;
  int level_before_four_inches = 0;
  for (int x = 0; x <= 1300; x += 160) {
    boxes.push_back(make_box(100, 130, x, x + 20, {{"n", 4500}}));
    est_merge(nullptr, boxes.back(), est.e);
    if (est.e->run_sum < 1200) level_before_four_inches = std::max<int>(level_before_four_inches, est.e->level);
  }
  EXPECT_GE(est.e->run_sum, 1200);
  EXPECT_EQ(est.e->level, 4);
  EXPECT_EQ(level_before_four_inches, 2);
  EXPECT_EQ(est.e->slope, EST_SLOPE_LEVEL);
  for (KDL_BOX* b : boxes) rec_box_free(b);
}

TEST(EstimateSkew, BoxesAlongASlopedLineGiveItsSlope) {
  Dpi dpi(300, 300);
  Latin latin;
  for (int slope : {40, 100, -60, 300, -200}) {
    Est est;
    std::vector<KDL_BOX*> boxes;
    for (int x = 0; x < 2400; x += 25) {
      const int base = 1000 + int(std::lround(double(x) / slope));
      boxes.push_back(make_box(base - 30, base, x, x + 18, {{x % 50 ? "n" : "h", 4200}}));
      est_merge(nullptr, boxes.back(), est.e);
    }
    EXPECT_EQ(est.e->level, 4) << slope;
    // A slight skew (a dozen rows over the line) is known only roughly;
    // the rows read back still follow the boxes.
    if (2400 / std::abs(slope) >= 20)
      EXPECT_NEAR(est.e->slope, slope, std::abs(slope) / 10.0) << slope;
    else
      EXPECT_NEAR(est.e->slope, slope, std::abs(slope) / 4.0) << slope;
    // The base line read back follows the boxes.
    uint16_t conf;
    for (int x : {100, 1200, 2300})
      EXPECT_NEAR(est_class_at(EST_BASE, est.e, int16_t(x), &conf), 1000 + double(x) / slope, 2) << slope << " at " << x;
    for (KDL_BOX* b : boxes) rec_box_free(b);
  }
}

TEST(EstimateClassify, DisagreeingTopClasses) {
  Dpi dpi(300, 300);
  Latin latin;
  struct Case {
    std::vector<Cand> cands;
    int kinds[EST_KINDS];  // entries expected per list
    int confidence;
  } cases[] = {
      {{{"o", 4000}, {"O", 3000}}, {1, 0, 0, 0, 0}, 4},  // top classes differ, bottoms agree
      {{{"o", 3500}}, {1, 1, 0, 0, 0}, 3},
      {{{"h", 2500}}, {1, 0, 1, 0, 0}, 2},
      {{{"p", 4000}, {"P", 3900}}, {0, 0, 0, 0, 0}, 0},  // nothing agrees
      {{{"g", 4000}, {"q", 3900}}, {0, 1, 0, 1, 0}, 4},
  };
  for (const Case& c : cases) {
    KDL_BOX* b = make_box(10, 40, 5, 25, c.cands);
    KDL_ESTIMATE* one = nullptr;
    const int made = est_classify_box(b, &one);
    int total = 0;
    for (int k = 0; k < EST_KINDS; k++) {
      int n = 0;
      for (const KDL_ESTENTRY* x = one ? one->lists[k] : nullptr; x; x = x->next) {
        n++;
        EXPECT_EQ(x->confidence, c.confidence);
        EXPECT_EQ(x->value, k == EST_BASE || k == EST_LOWER ? 40 : 10);
        EXPECT_EQ(x->start, 5);
        EXPECT_EQ(x->end, 25);
      }
      EXPECT_EQ(n, c.kinds[k]) << c.cands[0].text << " kind " << k;
      total += n;
    }
    EXPECT_EQ(made, total > 0 ? 1 : 0);
    est_destroy(one);
    rec_box_free(b);
  }
  // Boxes the estimate must not learn from.
  KDL_BOX* held = make_box(10, 40, 5, 25, {{"n", 4000}});
  held->flags = 0x800;
  KDL_ESTIMATE* one = nullptr;
  EXPECT_EQ(est_classify_box(held, &one), 0);
  held->flags = 0;
  held->guesses->state = 0x4;
  EXPECT_EQ(est_classify_box(held, &one), 0);
  EXPECT_EQ(one, nullptr);
  rec_box_free(held);
}

TEST(EstimateClasses, TopAndBottomWalks) {
  Latin latin;
  struct Case {
    const char* text;
    uint16_t top, bottom;
  } cases[] = {
      {"o", 0x400, 0x1000}, {"h", 0x200, 0x1000}, {"oh", 0x200, 0x1000}, {"ho", 0x200, 0x1000},
      {"gy", 0x400, 0x2000}, {"go", 0x400, 0x2000}, {".", 0x800, 0x1000}, {"-", 0x800, 0x4000},
      {"-o", 0x400, 0x1000}, {"o'", 0x200, 0x1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(est_top_class(reinterpret_cast<const uint8_t*>(c.text)), c.top) << c.text;
    EXPECT_EQ(est_bottom_class(reinterpret_cast<const uint8_t*>(c.text)), c.bottom) << c.text;
  }
}

TEST(EstimateUpdate, DefaultProjectedAndLearned) {
  Dpi dpi(300, 300);
  Latin latin;
  // No box teaches anything and there is no line: the default estimate.
  {
    Word w({make_box(100, 140, 10, 30, {{"-", 4000}}), make_box(100, 140, 40, 60, {})});
    KDL_ESTIMATE* e = nullptr;
    ASSERT_EQ(est_update(&e, &w.c, 10), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, 0);
    EXPECT_EQ(e->slope, EST_SLOPE_LEVEL);
    ASSERT_NE(e->lists[EST_LOWER], nullptr);
    ASSERT_NE(e->lists[EST_UPPER], nullptr);
    EXPECT_EQ(e->lists[EST_LOWER]->value, 140);
    EXPECT_EQ(e->lists[EST_UPPER]->value, 100);
    EXPECT_EQ(e->lists[EST_UPPER]->start, 10);
    EXPECT_EQ(e->lists[EST_UPPER]->end, 60);
    EXPECT_EQ(e->lists[EST_UPPER]->confidence, 1);
    EXPECT_EQ(e->lists[EST_BASE], nullptr);
    est_destroy(e);
  }
  // A line with a sloped estimate; the new word says nothing: the line's
  // estimate carried to the column, with one entry a list.
  {
    Word w({make_box(100, 140, 900, 930, {{"-", 4000}})});
    Line line({&w}, 20, 30);
    line.l.estimate = est_new();
    line.l.estimate->level = 4;
    line.l.estimate->slope = 100;
    line.l.estimate->lists[EST_BASE] = entry(500, 0, 300, 4, 5);
    KDL_ESTIMATE* e = nullptr;
    ASSERT_EQ(est_update(&e, &w.c, 900), 1);
    ASSERT_NE(e->lists[EST_BASE], nullptr);
    EXPECT_EQ(e->lists[EST_BASE]->value, 509);
    EXPECT_EQ(e->lists[EST_BASE]->start, 900);
    EXPECT_EQ(e->lists[EST_BASE]->end, 900);
    EXPECT_EQ(e->lists[EST_BASE]->count, 5);
    EXPECT_EQ(e->lists[EST_BASE]->sum, 5 * 509);
    EXPECT_EQ(e->lists[EST_BASE]->confidence, 4);  // within 2 inches of the entry's end
    EXPECT_EQ(e->level, 4);
    est_destroy(e);
    ASSERT_EQ(est_update(&e, &w.c, 1000), 1);
    EXPECT_EQ(e->lists[EST_BASE]->confidence, 2);  // beyond
    est_destroy(e);
  }
  // A word that agrees with its line takes the line's better entries.
  {
    Word w({make_box(470, 500, 400, 420, {{"n", 3200}}), make_box(470, 500, 430, 450, {{"o", 3100}})});
    Line line({&w}, 20, 30);
    line.l.estimate = est_new();
    line.l.estimate->level = 4;
    line.l.estimate->slope = EST_SLOPE_LEVEL;
    line.l.estimate->lists[EST_BASE] = entry(500, 0, 300, 4, 5);
    line.l.estimate->lists[EST_UPPER] = entry(460, 0, 300, 4, 5);
    KDL_ESTIMATE* e = nullptr;
    ASSERT_EQ(est_update(&e, &w.c, 400), 1);
    ASSERT_NE(e->lists[EST_BASE], nullptr);
    EXPECT_EQ(e->lists[EST_BASE]->confidence, 4);
    ASSERT_NE(e->lists[EST_UPPER], nullptr);
    EXPECT_EQ(e->lists[EST_UPPER]->value, 460);
    ASSERT_NE(e->lists[EST_MIDDLE], nullptr);
    EXPECT_EQ(e->lists[EST_MIDDLE]->value, 470);
    est_destroy(e);
  }
}

TEST(EstimateGaps, LearnedBetweenAcceptedWords) {
  Dpi dpi(300, 300);
  Latin latin;
  Word a({make_box(100, 130, 0, 20, {{"n", 4000}})});
  Word b({make_box(100, 130, 40, 60, {{"n", 4000}})});
  Word c({make_box(100, 130, 200, 220, {{"n", 4000}})});
  for (Word* w : {&a, &b, &c}) w->c.flags = CLU_ACCEPTED;
  Line line({&a, &b, &c}, 20, 30);
  Est est;
  est.list(EST_BASE, {entry(130, 0, 60, 4)});
  est.list(EST_MIDDLE, {entry(110, 0, 60, 4)});  // height unit 21: gaps up to 31
  est_learn_gaps(&b.c, est.e);
  ASSERT_NE(est.e->lists[EST_GAP], nullptr);
  EXPECT_EQ(est.entries(EST_GAP), 1);
  EXPECT_EQ(est.e->lists[EST_GAP]->value, 20);  // the far gap of 140 is too wide
  EXPECT_EQ(est.e->lists[EST_GAP]->confidence, 3);
  a.c.flags = 0;
  est_learn_gaps(&b.c, est.e);
  EXPECT_EQ(est.e->lists[EST_GAP]->count, 1);
  // Something still pending above the line holds the gaps back.
  a.c.flags = CLU_ACCEPTED;
  est_hooks.line_pending_above = [](int16_t, int16_t) { return 1; };
  est_learn_gaps(&b.c, est.e);
  est_hooks.line_pending_above = nullptr;
  EXPECT_EQ(est.e->lists[EST_GAP]->count, 1);
  est_learn_gaps(&b.c, est.e);
  EXPECT_EQ(est.e->lists[EST_GAP]->count, 2);
}

// A region whose line list holds the given lines, in order, for a scope.
struct ListedRegion {
  int handle = 0;
  explicit ListedRegion(std::vector<KDL_LINE*> lines) {
    if (region_init() == 0) handle = region_create_simple(REG_NEW, 4, 0);
    for (size_t i = 0; i < lines.size(); i++) {
      lines[i]->prev = i ? lines[i - 1] : nullptr;
      lines[i]->next = i + 1 < lines.size() ? lines[i + 1] : nullptr;
    }
    if (KDL_LINE** head = line_region_head(handle)) *head = lines.empty() ? nullptr : lines[0];
  }
  ~ListedRegion() {
    if (KDL_LINE** head = line_region_head(handle)) *head = nullptr;
    region_remove_list(REG_EVERY, 0);
  }
};

TEST(EstimateSkew, EstablishedFromSeparateBaseEntries) {
  Dpi dpi(300, 300);
  Latin latin;
  // Two words, one line each; the second line knows no skew yet. A third
  // line, not listed in the region (a word's line not placed yet), must
  // not be given an estimate: it would pass for a placed line.
  Word w({make_box(80, 100, 0, 20, {{"n", 4500}}), make_box(84, 104, 200, 220, {{"n", 4500}})});
  Word other({make_box(300, 320, 0, 20, {{"n", 4500}})});
  Word unplaced({make_box(500, 520, 0, 20, {{"n", 4500}})});
  Line line({&w}, 20, 20);
  Line below({&other}, 20, 20);
  Line batch({&unplaced}, 20, 20);
  ListedRegion region({&line.l, &below.l});
  ASSERT_GT(region.handle, 0);
  w.c.region = other.c.region = unplaced.c.region = int16_t(region.handle);
  for (KDL_CLUSTER* c : {&w.c, &unplaced.c}) {
    SCOPED_TRACE(c == &w.c ? "a placed word" : "a word whose line is not placed");
    Est est;
    est_merge(c, w.c.boxes, est.e);
    // Four rows apart at 200 columns: too far for one entry of a level line.
    est_merge(c, w.c.boxes->next, est.e);
    EXPECT_EQ(est.entries(EST_BASE), 1);
    EXPECT_EQ(est.e->slope, 50);
    EXPECT_EQ(est.e->level, 2);
    ASSERT_NE(below.l.estimate, nullptr);
    EXPECT_EQ(below.l.estimate->level, 2);
    EXPECT_EQ(below.l.estimate->slope, 50);
    EXPECT_EQ(batch.l.estimate, nullptr);
    uint16_t conf;
    EXPECT_EQ(est_class_at(EST_BASE, est.e, 100, &conf), 102);
    est_destroy(below.l.estimate);
    est_destroy(line.l.estimate);
    below.l.estimate = line.l.estimate = nullptr;
  }
}

TEST(EstimateSkew, LearnedFromAWordsSlant) {
  Dpi dpi(300, 300);
  Latin latin;
  struct Case {
    int first_top, word_top;
    int run, rise;
  } cases[] = {{110, 100, 300, -10}, {100, 100, 300, 0}};
  for (const Case& c : cases) {
    Word w({make_box(c.first_top, 130, 0, 20, {{"n", 4500}}), make_box(c.word_top, 125, 280, 300, {{"h", 4500}})});
    Est est;
    est_learn_slant(&w.c, est.e);
    EXPECT_EQ(est.e->run_sum, c.run);
    EXPECT_EQ(est.e->rise_sum, c.rise);
    EXPECT_EQ(est.e->level, 2);
  }
}

}  // namespace
