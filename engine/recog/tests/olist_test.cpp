// Object lists: touching letters read as the letters they are, the Part's
// edge cases as one table, costs held at 65535 and a budget held at 0.
// KREL_RECOG_DUMP=<dir> writes each box read as <dir>/olist_<word>_<n>.png
// with the nodes of its cheapest reading outlined.
#include <leptonica/allheaders.h>

#include <array>
#include <cstdlib>

#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/line.h>

#include "olist_int.h"
#include "olist_support.h"

namespace {

const bool registered = recog_env_register();

// The combination slot filled with the test's own for the scope.
struct Combination {
  REC_OLIST_NEEDS saved = rec_olist_needs;
  explicit Combination(int (*fn)(KDL_BOX*, KDL_BOX*, int, int, int) = cheapest_reading) {
    rec_olist_needs.height_groups = fn;
  }
  ~Combination() { rec_olist_needs = saved; }
};

void dump_box(const Bitmap& bm, const std::string& name) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir) return;
  PIX* pix = pixCreate(bm.width, bm.height, 32);
  pixSetAllArbitrary(pix, 0xFFFFFF00);
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (bm.get(x, y)) pixSetPixel(pix, x, y, 0x60606000);
  uint32_t k = 1;
  for (const KDL_BBOX& n : cheapest_nodes()) {
    BOX* b = boxCreate(n.left, n.top, n.right - n.left + 1, n.bottom - n.top + 1);
    const uint32_t c = ((k++ * 2654435761u) & 0x7F7F7F00u) | 0x40404000u;
    pixRenderBoxArb(pix, b, 1, uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8));
    boxDestroy(&b);
  }
  pixWrite((std::string(dir) + "/olist_" + name + ".png").c_str(), pix, IFF_PNG);
  pixDestroy(&pix);
}

std::string first_text(const KDL_BOX* b) {
  return b->guesses ? reinterpret_cast<const char*>(b->guesses->text) : "";
}

struct Reading {
  const char* word;
  const char* not_this;
  bool serif_only;
};

void read_touching(const std::vector<Reading>& cases, bool sans_only_cases,
                   bool scripted_combination = true, std::vector<int> sizes = {33, 42, 50}) {
  ASSERT_STRNE(glyph_font_path(), "");
  ASSERT_STRNE(serif_font_path(), "");
  OlistPage page;
  const std::vector<const char*> fonts = {glyph_font_path(), serif_font_path()};
  learn_letters("acdeilmnorstuh", fonts, {33, 42, 50});
  Combination combine(scripted_combination ? cheapest_reading : rec_olist_needs.height_groups);
  int n = 0;
  for (const char* font : fonts)
    for (int px : sizes)
      for (const Reading& c : cases) {
        const bool serif = font == fonts[1];
        if (!sans_only_cases && c.serif_only && !serif) continue;
        if (sans_only_cases && serif) continue;
        SCOPED_TRACE(std::string(c.word) + " at " + std::to_string(px) + " px in " + font);
        Ink ink(render_touching(font, c.word, px));
        ASSERT_EQ(ink.pieces(), 1u) << "the letters do not touch";
        cheapest_nodes().clear();
        const uint16_t score = rec_word_olists(ink.box, 550, 0, nullptr);
        EXPECT_GT(score, 0);
        std::string all;
        for (const KDL_GUESS* g = ink.box->guesses; g; g = g->next)
          all += std::string(reinterpret_cast<const char*>(g->text)) + "/" + std::to_string(g->score) + "/" +
                 std::to_string(g->source_value) + " ";
        EXPECT_EQ(first_text(ink.box), c.word) << all;
        bool wrong_first = false;
        if (ink.box->guesses) wrong_first = first_text(ink.box) == c.not_this;
        EXPECT_FALSE(wrong_first);
        dump_box(ink.bm, std::string(c.word) + "_" + std::to_string(n++));
      }
}

// "ad" and "ud" are read from their top right corner first: the reading of
// the rest on the left is wired to the node found at the right. So is
// "cl", where "d" fits too: in the sans face its "l" is narrower than a
// cell, found there as the template it is, the "c" read beside it.
TEST(ObjectLists, TouchingLettersReadAsTheirLetters) {
  read_touching({{"rn", "m", false},
                 {"cl", "d", false},
                 {"m", "rn", false},
                 {"ad", "d", false},
                 {"ud", "d", false}},
                false);
}

// The same with the engine's own candidate combination. At 8 points in
// the serif face the "rn" is nearly an "m" (its letters overlap, the arm
// of the "r" joins the stem of the "n"): it reads "rn" when the "n"
// template's readings are not held down by a weakened weight.
TEST(ObjectLists, TouchingLettersReadAsTheirLettersWithTheCombination) {
  read_touching({{"rn", "m", false},
                 {"cl", "d", false},
                 {"m", "rn", false},
                 {"ad", "d", false},
                 {"ud", "d", false}},
                false, false);
}

// The Part's edge cases, one row each.
TEST(ObjectLists, EdgeCases) {
  OlistPage page;
  learn_letters("nmr", {glyph_font_path()}, {42});
  const uint32_t area = word_score_consts.olist_area;

  // A set of another resolution: 0, the box untouched.
  {
    Combination combine;
    Ink ink(render_touching(glyph_font_path(), "rn", 42));
    const KDL_BOX before = *ink.box;
    tmpl_current->x_dpi = 200;
    EXPECT_EQ(rec_word_olists(ink.box, 550, 0, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, ink.box, sizeof before), 0);
    tmpl_current->x_dpi = 300;
    EXPECT_GT(rec_word_olists(ink.box, 550, 0, nullptr), 0) << "and with the page's resolution it reads";
  }

  // A box of one cell gets the budget of 2 by 2 cells.
  struct BudgetCase {
    int width, height, kind;
    uint32_t cells;
  } budgets[] = {{3, 3, 0, 4}, {5, 5, 0, 4}, {6, 3, 0, 4}, {11, 3, 0, 6}, {3, 3, 2, 4}, {20, 30, 0, 24}};
  for (const BudgetCase& b : budgets) {
    KDL_BOX box{};
    box.top = 10, box.bottom = int16_t(10 + b.height - 1), box.left = 10, box.right = int16_t(10 + b.width - 1);
    EXPECT_EQ(rec_olist_budget(&box, b.kind), uint16_t((b.kind == 2 ? 450 : 300) * b.cells / area))
        << b.width << "x" << b.height;
  }

  // The remainder beside a node: a column profile of part columns 0..15,
  // the node's ink in 0..10 at full height, then a low strip in 11..15.
  std::vector<KDL_PROFILE_ENTRY> profile(16);
  for (int x = 0; x < 16; ++x) profile[x] = x <= 10 ? KDL_PROFILE_ENTRY{0, 20} : KDL_PROFILE_ENTRY{5, 8};
  const KDL_BBOX part{0, 20, 0, 15};
  struct RestCase {
    const char* what;
    int16_t node_left, node_right;
    uint16_t cost;
    int want;
    uint16_t want_cost;
  } rests[] = {
      {"two columns left beside it end its reading", 0, 13, 100, 1, 100},
      {"two columns left on the other side", 2, 15, 100, 1, 100},
      {"a rest of area 12 adds 144", 0, 10, 100, 1, 244},
      {"a sum past 65535 is held there", 0, 10, 65500, 1, 65535},
  };
  for (const RestCase& r : rests) {
    SCOPED_TRACE(r.what);
    KDL_BOX node{};
    node.top = 0, node.bottom = 20, node.left = r.node_left, node.right = r.node_right;
    KDL_GUESS* g = rec_guess_alloc();
    ASSERT_NE(g, nullptr);
    g->source_value = r.cost;
    node.guesses = g;
    KDL_BBOX rest{};
    EXPECT_EQ(rec_olist_remainder(&rest, &part, &node, -2, profile.data()), r.want);
    EXPECT_EQ(g->source_value, r.want_cost);
    rec_guess_free(g);
  }
  // A rest worth reading: 0 and the rest set beside the node.
  {
    std::vector<KDL_PROFILE_ENTRY> wide(40);
    for (int x = 0; x < 40; ++x) wide[x] = x == 12 ? KDL_PROFILE_ENTRY{32767, 0} : KDL_PROFILE_ENTRY{2, 18};
    const KDL_BBOX p{0, 20, 0, 39};
    KDL_BOX node{};
    node.top = 0, node.bottom = 20, node.left = 0, node.right = 13;
    KDL_BBOX rest{};
    EXPECT_EQ(rec_olist_remainder(&rest, &p, &node, -2, wide.data()), 0);
    EXPECT_EQ(rest.left, 13);  // the empty column 12 is moved past
    EXPECT_EQ(rest.right, 39);
    EXPECT_EQ(rest.top, 2);
    EXPECT_EQ(rest.bottom, 18);
  }

  // The kind-2 cut: thick strokes joined by thin bridges are cut at the
  // bridges, the pieces at least u = 4 columns apart (no line: u from the
  // thin-stroke width).
  {
    const uint16_t thin_stroke = rec_thin_stroke_width;
    rec_thin_stroke_width = 5;
    Bitmap bm(80, 60);
    bm.fill(10, 10, 19, 49);
    bm.fill(20, 29, 21, 29);  // the bridge, one row high
    bm.fill(22, 10, 31, 49);
    bm.fill(32, 29, 33, 29);
    bm.fill(34, 10, 43, 49);
    Ink ink(std::move(bm));
    ASSERT_EQ(ink.pieces(), 1u);
    KDL_BOX* pieces = rec_olist_thin_pieces(nullptr, ink.box);
    std::vector<std::pair<int, int>> got;
    for (const KDL_BOX* p = pieces; p; p = p->next) {
      got.push_back({p->left, p->right});
      EXPECT_EQ(p->top, 10);
      EXPECT_EQ(p->bottom, 49);
    }
    const std::vector<std::pair<int, int>> want = {{10, 20}, {21, 32}, {33, 43}};
    EXPECT_EQ(got, want);
    rec_box_chain_free(pieces);
    // Without a dip between thick strokes nothing is cut.
    Bitmap solid(80, 60);
    solid.fill(10, 10, 43, 49);
    Ink block(std::move(solid));
    EXPECT_EQ(rec_olist_thin_pieces(nullptr, block.box), nullptr);
    rec_thin_stroke_width = thin_stroke;
  }

  // The split at a right split column r: the box read next keeps columns
  // left..r, the part with the graph takes r + 1..right; at a left split
  // column l the box keeps left..l - 1 and hands l..right on.
  {
    Bitmap bm(80, 40);
    bm.fill(10, 10, 30, 30);
    bm.fill(40, 10, 60, 30);
    for (int right_split : {35, 0}) {
      SCOPED_TRACE(right_split ? "right split" : "left split");
      Ink ink(std::move(Bitmap(bm)));
      ASSERT_EQ(ink.pieces(), 2u);
      KDL_BOX* first = ink.box;
      rec_guess_add(first, reinterpret_cast<const uint8_t*>("rn"), nullptr, 3000, 8);
      KDL_BOX* b = first;
      KDL_BOX* next = nullptr;
      rec_olist_split_box(&b, &next, right_split ? 0 : 36, right_split);
      ASSERT_NE(next, nullptr);
      KDL_BOX* left = right_split ? next : b;
      KDL_BOX* right = right_split ? b : next;
      EXPECT_EQ(left, first);
      EXPECT_EQ(left->next, right);
      EXPECT_EQ(left->right, right_split ? 35 : 35);
      EXPECT_EQ(right->left, 36);
      EXPECT_EQ(right->right, 60);
      KDL_BOX* reading = right_split ? right : left;  // the part the graph belongs to
      KDL_BOX* later = right_split ? left : right;
      EXPECT_EQ(first_text(reading), "rn");
      EXPECT_EQ(later->guesses, nullptr);
      EXPECT_TRUE(left->flags & BOX_WORD_TESTED);
      EXPECT_TRUE(right->flags & BOX_WORD_TESTED);
      ASSERT_EQ(rec_box_comb_count(left), 1);
      ASSERT_EQ(rec_box_comb_count(right), 1);
      EXPECT_EQ(static_cast<KDL_FRAGMENT*>(left->combs->item)->box.left, 10);
      EXPECT_EQ(static_cast<KDL_FRAGMENT*>(right->combs->item)->box.left, 40);
      first->next = nullptr;
      rec_box_free(right);  // the new part; the first stays with the ink
    }
  }
}

TEST(ObjectLists, CostNotesKeepTheThreeCheapest) {
  struct Case {
    std::vector<uint16_t> notes;
    std::array<uint16_t, 3> want;
  } cases[] = {
      {{}, {100, 100, 100}},
      {{80}, {80, 100, 100}},
      {{80, 60}, {60, 80, 85}},
      {{150}, {100, 100, 100}},
      {{100}, {100, 100, 100}},
      {{90, 90, 90, 10}, {10, 35, 35}},
  };
  for (const Case& c : cases) {
    REC_OLIST_COSTS costs{{100, 100, 100}, 25};
    for (uint16_t n : c.notes) rec_olist_cost_note(&costs, n);
    EXPECT_EQ((std::array<uint16_t, 3>{costs.best[0], costs.best[1], costs.best[2]}), c.want);
  }
  REC_OLIST_COSTS top{{65535, 65535, 65535}, 65535 / 4};
  rec_olist_cost_note(&top, 65000);
  EXPECT_EQ(top.best[1], 65535) << "the cap of a later cost is held, not wrapped";
}

// A cost so far above the third best leaves a budget of 0, not a wrapped
// one that would let every template in.
TEST(ObjectLists, BudgetBelowZeroIsHeldAtZero) {
  OlistPage page;
  learn_letters("nmr", {glyph_font_path()}, {42});
  Ink ink(render_touching(glyph_font_path(), "rn", 42));
  KDL_PROFILE_ENTRY* profile = rec_object_profile(ink.box);
  const KDL_BBOX part{ink.box->top, ink.box->bottom, ink.box->left, ink.box->right};
  KDL_COMB* leaves = nullptr;
  REC_OLIST_COSTS costs{{10, 10, 10}, 2};
  KDL_BOX* graph = rec_olist_split(ink.box, &part, &costs, 50, profile, &leaves, 0, 0,
                                   word_score_consts.olist_area);
  ASSERT_NE(olist_cache, nullptr);
  EXPECT_EQ(olist_cache->budget, 0);
  EXPECT_EQ(olist_cache->candidates, nullptr);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->guesses, nullptr) << "an empty node: nothing fits a budget of 0";
  for (KDL_COMB* c = leaves; c;) {
    KDL_COMB* next = c->next;
    rec_comb_free(c);
    c = next;
  }
  rec_box_free(graph);
  rec_profile_free(profile);
  rec_olist_clear();
}

}  // namespace

namespace {

// The estimate at the box: a scripted one whose first entries have the
// confidences of the case; the position rules: scripted, recording what
// they were given.
struct Scripted {
  static inline uint16_t base, upper, middle;
  static inline int16_t column;
  static inline int gap_calls, gap_kind, destroyed;
  static int estimate(KDL_ESTIMATE** out, KDL_CLUSTER*, int16_t at) {
    column = at;
    auto* e = new KDL_ESTIMATE{};
    for (auto [kind, conf] : {std::pair{int(EST_BASE), base}, std::pair{int(EST_UPPER), upper},
                              std::pair{int(EST_MIDDLE), middle}})
      if (conf) e->lists[kind] = new KDL_ESTENTRY{nullptr, 0, 0, 0, 0, conf, 1};
    *out = e;
    return 1;
  }
  static void destroy(KDL_ESTIMATE* e) {
    for (KDL_ESTENTRY* l : e->lists) delete l;
    delete e;
    ++destroyed;
  }
  static int gaps(KDL_CLUSTER*, KDL_BOX* first, int kind, int) {
    ++gap_calls;
    gap_kind = kind;
    EXPECT_NE(first, nullptr);
    return 0;
  }
};

TEST(ObjectLists, TrustedEstimateMarksTheReadings) {
  OlistPage page;
  learn_letters("nmr", {glyph_font_path()}, {42});
  Combination combine;
  rec_olist_needs.estimate = Scripted::estimate;
  rec_olist_needs.estimate_free = Scripted::destroy;
  rec_olist_needs.gap_analysis = Scripted::gaps;
  KDL_CLUSTER cluster{};
  struct Case {
    uint16_t base, upper, middle;
    bool marked;
  } cases[] = {
      {3, 3, 0, true}, {4, 0, 3, true}, {3, 0, 0, false}, {2, 4, 4, false}, {0, 4, 4, false}, {3, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " " + std::to_string(c.upper) + " " + std::to_string(c.middle));
    Scripted::base = c.base, Scripted::upper = c.upper, Scripted::middle = c.middle;
    Scripted::gap_calls = Scripted::destroyed = 0;
    Ink ink(render_touching(glyph_font_path(), "rn", 42));
    EXPECT_GT(rec_word_olists(ink.box, 550, 0, &cluster), 0);
    EXPECT_EQ(Scripted::column, ink.box->left);
    EXPECT_EQ(Scripted::gap_calls, 1);
    EXPECT_EQ(Scripted::gap_kind, 0);
    EXPECT_EQ(Scripted::destroyed, 1);
    ASSERT_NE(ink.box->guesses, nullptr);
    for (const KDL_GUESS* g = ink.box->guesses; g; g = g->next) {
      if (!(g->sources & GSRC_OBJECT_LIST)) continue;
      EXPECT_EQ((g->state & 0x0010) != 0, c.marked) << g->text;
    }
  }
}

}  // namespace

namespace {

// Every reading leaves nothing behind but what it adds to the box: the
// graph, its leaf links, the corner answers and their copies all go, in
// every pass kind (kind 2 extends every node twice). A box split on the
// way becomes two neighbouring boxes, both marked.
TEST(ObjectLists, ReadingsLeaveNothingBehind) {
  OlistPage page;
  const std::vector<const char*> fonts = {glyph_font_path(), serif_font_path()};
  learn_letters("acdeilmnorstuh", fonts, {33, 42, 50});
  KDL_LINE line{};
  line.size_stats.typical_width = 22;
  line.size_stats.typical_height = 24;
  KDL_CLUSTER cluster{};
  cluster.line = &line;
  // Guesses, boxes and comb links of a box chain: what may stay.
  auto held = [](const KDL_BOX* b) {
    int n = 0;
    for (; b; b = b->next) {
      ++n;
      for (const KDL_GUESS* g = b->guesses; g; g = g->next) ++n;
      n += rec_box_comb_count(b);
    }
    return n;
  };
  int read = 0, splits = 0;
  for (const char* font : fonts)
    for (const char* word : {"rnm", "mnu", "chum", "lead", "sou", "rr", "moon", "hammer"})
      for (int kind : {0, 1, 2})
        for (KDL_CLUSTER* c : {static_cast<KDL_CLUSTER*>(nullptr), &cluster}) {
          SCOPED_TRACE(std::string(word) + " kind " + std::to_string(kind));
          Ink ink(render_touching(font, word, 42));
          const int32_t before = mem_count_live(MEM_CAT_RECOGNITION);
          const int kept_before = held(ink.box);
          read += rec_word_olists(ink.box, 550, kind, c) > 0;
          EXPECT_EQ(mem_count_live(MEM_CAT_RECOGNITION) - before, held(ink.box) - kept_before);
          EXPECT_EQ(olist_cache, nullptr);
          if (KDL_BOX* second = ink.box->next) {
            ++splits;
            EXPECT_EQ(ink.box->right + 1, second->left);
            EXPECT_TRUE(ink.box->flags & BOX_WORD_TESTED);
            EXPECT_TRUE(second->flags & BOX_WORD_TESTED);
            rec_box_chain_free(second);
            ink.box->next = nullptr;
          }
        }
  EXPECT_GT(read, 0);
  EXPECT_GT(splits, 0) << "no reading split its box: the split goes unchecked";
}

}  // namespace

namespace {

// The letters of text at pt points (300 dpi), each ink set `closer`
// columns nearer the one before than the face's advances set it (spacing
// as a page at these sizes has it, tightened).
Bitmap render_closer(const char* font, const char* text, int pt, int closer, int margin = 12) {
  GLYPH_LINE line;
  std::vector<int> gaps;  // blank columns between neighbouring inks
  if (glyph_text_line(font, text, pt, 300, 0, &line) == 0)
    for (size_t i = 1; i < line.chars.size(); ++i)
      gaps.push_back(line.chars[i].left - line.chars[i - 1].right - 1 - closer);
  return render_word(font, text, (pt * 300 + 36) / 72, -closer - 1, margin, &gaps);
}

// Words of narrow letters (i, l, t, f) set so close that they touch, in
// three serif faces at 10 to 12 points, with templates learned from the
// faces' letters: the object lists read them as their letters.
TEST(ObjectLists, TouchingNarrowLettersReadAsTheirLetters) {
  OlistPage page;
  const std::vector<const char*> fonts = {serif_font_path(),
                                          "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                                          "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};
  learn_letters("acdeilmnorstuhf", fonts, {42, 46, 50});
  int right = 0, total = 0, empty = 0;
  for (const char* font : fonts)
    for (int pt : {10, 11, 12})
      for (int closer : {1, 2, 3})
        for (const char* word : {"ill", "till", "fill", "tilt", "hill", "lilt", "fit", "lit", "still", "filth"}) {
          Ink ink(render_closer(font, word, pt, closer));
          if (ink.pieces() > 2) continue;  // they do not touch (an i's dot is a piece)
          rec_word_olists(ink.box, 550, 0, nullptr);
          const std::string got = first_text(ink.box);
          total++;
          right += got == word;
          empty += got.empty();
          if (got != word)
            std::printf("%s %dpt %d closer, %s: \"%s\"\n", word, pt, closer, font, got.c_str());
          if (KDL_BOX* second = ink.box->next) {
            rec_box_chain_free(second);
            ink.box->next = nullptr;
          }
        }
  // Measured: 32 of 70 right, 17 read as nothing; 30 and 28 while a box
  // read as nothing was not searched again with the cut past the node (the
  // rest beside a node starts inside the node's serif, so the next
  // letter's corner is not where its template's is); 22 and 38 while the
  // distance at a corner one cell wide was averaged over that one column
  // (an l cut from the letters it touches fell past the distance limit).
  std::printf("touching narrow letters read right: %d of %d, read as nothing %d\n", right, total, empty);
  EXPECT_EQ(total, 70);
  EXPECT_GE(right, 32);
  EXPECT_LE(empty, 17);
}

}  // namespace
