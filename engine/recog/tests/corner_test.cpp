// Corner template matching: against a plain matcher that compares every
// template at the corner; the cache serving narrower parts and smaller
// budgets; the cuts of the match list; costs held at 65535; every
// allocation refused in turn.
#include <cstdio>
#include <random>

#include "olist_int.h"
#include "olist_support.h"

namespace {

const bool registered = recog_env_register();

constexpr const char* kLetters = "acdehilmnorstu";

// The page with templates learned from both faces at 8, 10 and 12 points.
struct Learned : OlistPage {
  Learned() {
    learn_letters(kLetters, {glyph_font_path(), serif_font_path()}, {33, 42, 50});
  }
};

KDL_BBOX whole(const KDL_BOX* b) { return {b->top, b->bottom, b->left, b->right}; }

// The corners rec_object_corners finds for a part of the root.
std::vector<KDL_CORNER> corners_of(const KDL_BOX* root, const KDL_PROFILE_ENTRY* profile,
                                   const KDL_BBOX& part) {
  KDL_CORNER set[4];
  rec_object_corners(root, &part, profile + (part.left - root->left), set);
  return {set, set + 4};
}

struct Profile {
  KDL_PROFILE_ENTRY* p;
  explicit Profile(const KDL_BOX* b) : p(rec_object_profile(b)) {}
  ~Profile() { rec_profile_free(p); }
};

TEST(CornerMatch, KeepsThePlainMatchersBestWithTheSameCosts) {
  ASSERT_STRNE(glyph_font_path(), "");
  ASSERT_STRNE(serif_font_path(), "");
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  int compared = 0, answered = 0;
  for (const char* font : {glyph_font_path(), serif_font_path()})
    for (const char* word : {"rn", "cl", "m", "an", "ri", "hon", "dim"}) {
      Ink ink(render_touching(font, word, 42));
      ASSERT_NE(ink.box, nullptr);
      Profile prof(ink.box);
      const KDL_BBOX part = whole(ink.box);
      for (const KDL_CORNER& k : corners_of(ink.box, prof.p, part))
        for (uint32_t budget : {200u, rec_olist_budget(ink.box, 0) + 0u, 5000u, 65535u})
          for (int kind : {0, 2}) {
            SCOPED_TRACE(std::string(word) + " side " + std::to_string(k.side) + " budget " +
                         std::to_string(budget) + " kind " + std::to_string(kind));
            KDL_GUESS* got = rec_corner_match(ink.box, &part, uint16_t(budget), &k, kind, area);
            const auto want = plain_candidates(plain_corner(ink.box, part, budget, k, kind, area));
            EXPECT_EQ(candidates_of(got), want);
            answered += got != nullptr;
            ++compared;
            rec_guess_free_list(got);
          }
    }
  EXPECT_GT(answered, compared / 4) << "too few questions had an answer to compare";
}

TEST(CornerMatch, RandomPartsMatchThePlainMatcher) {
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  std::mt19937 rng(7);
  Ink ink(render_touching(serif_font_path(), "mnhu", 42));
  Profile prof(ink.box);
  for (int i = 0; i < 60; ++i) {
    const int l = ink.box->left + int(rng() % 40), r = ink.box->right - int(rng() % 40);
    if (r - l < 8) continue;
    KDL_BBOX part{ink.box->top, ink.box->bottom, int16_t(l), int16_t(r)};
    const uint16_t budget = uint16_t(100 + rng() % 6000);
    for (const KDL_CORNER& k : corners_of(ink.box, prof.p, part)) {
      KDL_GUESS* got = rec_corner_match(ink.box, &part, budget, &k, 0, area);
      EXPECT_EQ(candidates_of(got), plain_candidates(plain_corner(ink.box, part, budget, k, 0, area)))
          << "part " << l << ".." << r << " side " << k.side;
      rec_guess_free_list(got);
    }
  }
}

// A sans "l" is narrower than a cell. At the top right corner of a "cl"
// whose letters touch, the "l" is found at the cost its own rendering has
// alone: a cell of the ordinary map would reach over the "c" beside it.
TEST(CornerMatch, NarrowTemplatesAreComparedOnTheirOwnColumns) {
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  for (int px : {33, 42, 50}) {
    SCOPED_TRACE(std::to_string(px) + " px");
    auto l_cost = [&](const char* text, int* width) {
      Ink ink(render_touching(glyph_font_path(), text, px));
      Profile prof(ink.box);
      const KDL_BBOX part = whole(ink.box);
      const KDL_CORNER k{1, ink.box->right, ink.box->top};
      KDL_GUESS* got = rec_corner_match(ink.box, &part, 65535, &k, 0, area);
      int cost = -1;
      for (const KDL_GUESS* g = got; g; g = g->next)
        if (g->text[0] == 'l' && cost < 0) {
          cost = g->source_value;
          *width = static_cast<const KDL_MPD*>(g->source)->width;
        }
      rec_guess_free_list(got);
      return cost;
    };
    int alone_width = 0, touching_width = 0;
    const int alone = l_cost("l", &alone_width);
    ASSERT_GE(alone, 0) << "the lone l has no answer";
    EXPECT_LT(alone_width, word_cell_grid.cell_width) << "the case needs an l narrower than a cell";
    EXPECT_EQ(l_cost("cl", &touching_width), alone);
    EXPECT_EQ(touching_width, alone_width);
  }
}

// Counts the calls of the matcher's allocators; refuses the one numbered
// fail_at (0: none).
struct Counting {
  static inline int calls = 0, fail_at = 0, mblks = 0;
  REC_OLIST_MEM saved = rec_olist_mem;
  static bool refuse() { return ++calls == fail_at; }
  Counting(int at = 0) {
    calls = 0;
    mblks = 0;
    fail_at = at;
    rec_olist_mem.alloc = [](size_t n) { return refuse() ? nullptr : mem_alloc_nonfatal(n); };
    rec_olist_mem.mblk = [] {
      ++mblks;
      return refuse() ? nullptr : rec_mblk_alloc();
    };
    rec_olist_mem.olist = [] { return refuse() ? nullptr : rec_olist_alloc(); };
    rec_olist_mem.guess = [] { return refuse() ? nullptr : rec_guess_alloc(); };
  }
  ~Counting() { rec_olist_mem = saved; }
};

std::vector<PlainCandidate> filtered(std::vector<PlainCandidate> v, uint32_t budget, int width) {
  std::erase_if(v, [&](const PlainCandidate& c) {
    return c.cost > budget || static_cast<const KDL_MPD*>(c.tmpl)->width > width;
  });
  return v;
}

// The Part's cases of the cache and the cuts.
TEST(CornerMatch, CacheAndCutCases) {
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  Ink ink(render_touching(glyph_font_path(), "mnrn", 42));
  ASSERT_NE(ink.box, nullptr);
  // The box's ink from column 12 on and row 12 on: the corner (row 20,
  // column 10 on the page) as the Part has it lies just outside; use the
  // same numbers shifted to the ink.
  const int16_t row = int16_t(ink.box->top), col = int16_t(ink.box->left);
  const KDL_CORNER k{0, col, row};
  const KDL_BBOX wide{row, ink.box->bottom, col, int16_t(col + 50)};
  const KDL_BBOX narrow{row, ink.box->bottom, col, int16_t(col + 40)};
  struct Case {
    const char* what;
    uint16_t first_budget, later_budget;
  } cases[] = {
      {"the same budget", 6000, 6000},
      {"a smaller budget", 6000, 2500},
      {"a much smaller budget", 6000, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec_olist_clear();
    KDL_GUESS* fresh = rec_corner_match(ink.box, &wide, c.first_budget, &k, 0, area);
    const auto fresh_list = candidates_of(fresh);
    rec_guess_free_list(fresh);
    ASSERT_FALSE(fresh_list.empty());
    KDL_GUESS* first = rec_olist_lookup(ink.box, &wide, c.first_budget, &k, 0, area);
    EXPECT_EQ(candidates_of(first), fresh_list);
    rec_guess_free_list(first);
    Counting count;
    KDL_GUESS* later = rec_olist_lookup(ink.box, &narrow, c.later_budget, &k, 0, area);
    EXPECT_EQ(Counting::mblks, 0) << "the later question was matched again";
    EXPECT_EQ(candidates_of(later), filtered(fresh_list, c.later_budget, 40));
    rec_guess_free_list(later);
  }
  // A larger budget, a wider part or another corner is not served.
  rec_olist_clear();
  rec_guess_free_list(rec_olist_lookup(ink.box, &narrow, 2000, &k, 0, area));
  for (auto [part, budget, corner] : {std::tuple{wide, 2000, k}, std::tuple{narrow, 3000, k},
                                      std::tuple{narrow, 2000, KDL_CORNER{0, col, int16_t(row + 1)}}}) {
    Counting count;
    rec_guess_free_list(rec_olist_lookup(ink.box, &part, uint16_t(budget), &corner, 0, area));
    EXPECT_GT(Counting::mblks + Counting::calls, 0);
  }
  rec_olist_clear();

  // "." never becomes a candidate: every template gets a "." reading first.
  for (KDL_MPD* b : tmpl_current->buckets)
    for (KDL_MPD* t = b; t; t = t->next) {
      KDL_ALTER* dot = tmpl_alter_alloc();
      ASSERT_NE(dot, nullptr);
      dot->text[0] = '.';
      dot->weight = 100;
      dot->next = t->alternatives;
      t->alternatives = dot;
    }
  const KDL_BBOX all = whole(ink.box);
  for (uint16_t budget : {uint16_t(2000), uint16_t(65535)}) {
    KDL_GUESS* got = rec_corner_match(ink.box, &all, budget, &k, 0, area);
    ASSERT_NE(got, nullptr);
    int matches = 0;
    const void* last = nullptr;
    for (const KDL_GUESS* g = got; g; g = g->next) {
      EXPECT_NE(g->text[0], '.');
      EXPECT_LT(g->source_value, budget);
      EXPECT_EQ(g->sources, GSRC_OBJECT_LIST);
      if (g->source != last) ++matches, last = g->source;
    }
    // After the three other corners at most 5 matches are left.
    EXPECT_LE(matches, 5);
    rec_guess_free_list(got);
  }
}

// With many templates of nearly the same shape the list holds 12 and the
// limit falls to the 12th: the answer is still the plain matcher's.
TEST(CornerMatch, ManyLikeTemplatesKeepTheCap) {
  Learned page;
  learn_letters("nnnnnnnnnnnnnnnnnnnnuuuuuuuu", {glyph_font_path(), serif_font_path()}, {40, 41, 42, 43, 44});
  const uint32_t area = word_score_consts.olist_area;
  Ink ink(render_touching(glyph_font_path(), "nu", 42));
  Profile prof(ink.box);
  const KDL_BBOX part = whole(ink.box);
  int templates = 0;
  for (KDL_MPD* b : tmpl_current->buckets)
    for (KDL_MPD* t = b; t; t = t->next) ++templates;
  ASSERT_GT(templates, 40);
  for (const KDL_CORNER& k : corners_of(ink.box, prof.p, part)) {
    const auto plain = plain_corner(ink.box, part, 65535, k, 2, area);
    EXPECT_LE(plain.size(), 5u);
    KDL_GUESS* got = rec_corner_match(ink.box, &part, 65535, &k, 2, area);
    EXPECT_EQ(candidates_of(got), plain_candidates(plain));
    rec_guess_free_list(got);
  }
}

TEST(CornerMatch, CachedAnswerEqualsAFreshOneFilteredOnRandomParts) {
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  std::mt19937 rng(11);
  Ink ink(render_touching(serif_font_path(), "chum", 42));
  Profile prof(ink.box);
  for (int i = 0; i < 80; ++i) {
    rec_olist_clear();
    const KDL_BBOX box = whole(ink.box);
    const KDL_CORNER k = corners_of(ink.box, prof.p, box)[rng() % 4];
    // The cached part: from the corner to the box's far edges.
    KDL_BBOX p1 = box;
    if (k.side < 2) p1.top = k.row; else p1.bottom = k.row;
    if (k.side % 2 == 0) p1.left = k.column; else p1.right = k.column;
    const uint16_t b1 = uint16_t(500 + rng() % 8000), b2 = uint16_t(rng() % (b1 + 1));
    KDL_BBOX p2 = p1;
    const int w = p1.right - p1.left, h = p1.bottom - p1.top;
    if (k.side % 2 == 0) p2.right = int16_t(p1.right - int(rng() % uint32_t(w / 2 + 1)));
    else p2.left = int16_t(p1.left + int(rng() % uint32_t(w / 2 + 1)));
    if (k.side < 2) p2.bottom = int16_t(p1.bottom - int(rng() % uint32_t(h / 4 + 1)));
    else p2.top = int16_t(p1.top + int(rng() % uint32_t(h / 4 + 1)));
    KDL_GUESS* fresh = rec_corner_match(ink.box, &p1, b1, &k, 0, area);
    const auto want = filtered(candidates_of(fresh), b2, p2.right - p2.left);
    rec_guess_free_list(fresh);
    rec_guess_free_list(rec_olist_lookup(ink.box, &p1, b1, &k, 0, area));
    Counting count;
    KDL_GUESS* got = rec_olist_lookup(ink.box, &p2, b2, &k, 0, area);
    EXPECT_EQ(Counting::mblks, 0);
    EXPECT_EQ(candidates_of(got), want) << "side " << k.side << " budgets " << b1 << ", " << b2;
    rec_guess_free_list(got);
  }
}

// Large templates over a root of nearly their shape: sums pass 65535 in
// the verification. Held there, such matches reach the budget and go,
// where a wrapped sum would keep them as cheap.
TEST(CornerMatch, CostsAreHeldAt65535) {
  OlistPage page;
  learn_letters("oce", {glyph_font_path(), serif_font_path()}, {620, 650});
  const uint32_t area = word_score_consts.olist_area;
  int held = 0;
  for (const char* font : {glyph_font_path(), serif_font_path()})
    for (int px : {620, 650}) {
      // Every fourth row cleared: a lighter copy of the shape, whose cost
      // passes 65535 while its distance stays under the limit.
      Bitmap bm = render_word(font, "o", px, 0);
      for (int y = 0; y < bm.height; y += 4)
        for (int x = 0; x < bm.width; ++x) bm.row(y)[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
      Ink ink(std::move(bm));
      ASSERT_NE(ink.box, nullptr);
      Profile prof(ink.box);
      const KDL_BBOX part = whole(ink.box);
      for (const KDL_CORNER& k : corners_of(ink.box, prof.p, part)) {
        const auto plain = plain_corner(ink.box, part, 65535, k, 2, area, &held);
        KDL_GUESS* got = rec_corner_match(ink.box, &part, 65535, &k, 2, area);
        EXPECT_EQ(candidates_of(got), plain_candidates(plain)) << px << " side " << k.side;
        for (const KDL_GUESS* g = got; g; g = g->next) EXPECT_LT(g->source_value, 65535);
        rec_guess_free_list(got);
      }
    }
  EXPECT_GT(held, 0) << "no sum passed 65535: the case shows nothing";
}

TEST(CornerMatch, EnergyNeverReadsPastTheMapsRows) {
  OlistPage page;
  // A map of 3 rows by 4 columns, exactly that big on the heap.
  std::vector<uint8_t> cells = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  KDL_CELL_MAP map{3, 4, cells.data()};
  struct Case {
    int h, th, tw;
    uint32_t want;
  } cases[] = {
      {20, 20, 10, 0},                      // the template fills the window
      {20, 18, 10, 0},                      // less than half a cell left over
      {15, 5, 10, 9 * 9 + 10 * 10 + 5 * 5 + 6 * 6},  // two rows, two columns
      {400, 6, 99, 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 100 + 121 + 144},  // 79 rows asked
  };
  for (const Case& c : cases)
    EXPECT_EQ(rec_corner_energy(&map, c.h, c.th, c.tw), c.want) << c.h << " " << c.th << " " << c.tw;
}

// Every allocation of a question refused in turn: an empty answer, nothing
// left over, the box and the cache as they were.
TEST(CornerMatch, RefusedAllocationsEndTheQuestionCleanly) {
  Learned page;
  const uint32_t area = word_score_consts.olist_area;
  Ink ink(render_touching(glyph_font_path(), "rnm", 42));
  Profile prof(ink.box);
  const KDL_BBOX part = whole(ink.box);
  const KDL_CORNER k = corners_of(ink.box, prof.p, part)[0];
  const KDL_BOX before = *ink.box;
  auto live = [] {
    int32_t held = 0, headroom = 0, peak = 0;
    mem_usage(&held, &headroom, &peak);
    return std::pair{mem_count_live(MEM_CAT_RECOGNITION), held};
  };
  int sites = 0;
  {
    Counting count;
    KDL_GUESS* ok = rec_olist_lookup(ink.box, &part, 6000, &k, 0, area);
    ASSERT_NE(ok, nullptr);
    rec_guess_free_list(ok);
    sites = Counting::calls;
    rec_olist_clear();
  }
  ASSERT_GT(sites, 5);
  const auto at_start = live();
  for (int at = 1; at <= sites; ++at) {
    SCOPED_TRACE("refused call " + std::to_string(at));
    {
      Counting count(at);
      EXPECT_EQ(rec_olist_lookup(ink.box, &part, 6000, &k, 0, area), nullptr);
    }
    EXPECT_EQ(olist_cache, nullptr) << "an answer cut short was cached";
    EXPECT_EQ(live(), at_start);
    EXPECT_EQ(std::memcmp(&before, ink.box, sizeof before), 0);
  }
  // A cached answer whose copies cannot be had: empty, the cache intact.
  KDL_GUESS* ok = rec_olist_lookup(ink.box, &part, 6000, &k, 0, area);
  ASSERT_NE(ok, nullptr);
  rec_guess_free_list(ok);
  const auto cached = live();
  {
    Counting count(1);
    EXPECT_EQ(rec_olist_lookup(ink.box, &part, 6000, &k, 0, area), nullptr);
  }
  EXPECT_EQ(live(), cached);
  KDL_GUESS* again = rec_olist_lookup(ink.box, &part, 6000, &k, 0, area);
  EXPECT_NE(again, nullptr);
  rec_guess_free_list(again);
  rec_olist_clear();
  EXPECT_EQ(live(), at_start);
}

}  // namespace

namespace {

// The difference the plain way: over the template's cells, its outermost
// extra row and column passed over where the window has no cell.
TEST(CornerMatch, MapDifferenceEqualsThePlainOne) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> cw(64), ct(64);
    for (auto& v : cw) v = uint8_t(rng() % 256);
    for (auto& v : ct) v = uint8_t(rng() % 256);
    const KDL_CELL_MAP w{uint16_t(1 + rng() % 8), uint16_t(1 + rng() % 8), cw.data()};
    const KDL_CELL_MAP t{uint16_t(1 + rng() % 8), uint16_t(1 + rng() % 8), ct.data()};
    uint32_t sum = 0, n = 0;
    for (int r = 0; r < t.rows; ++r)
      for (int c = 0; c < t.columns; ++c) {
        const bool in_w = r < w.rows && c < w.columns;
        const bool outermost = (t.rows > w.rows && r == t.rows - 1) || (t.columns > w.columns && c == t.columns - 1);
        if (!in_w && outermost) continue;
        const int d = int8_t(ct[size_t(r) * t.columns + c]) - (in_w ? int8_t(cw[size_t(r) * w.columns + c]) : 0);
        sum += uint32_t(d * d);
        ++n;
      }
    uint32_t got_n = 0;
    EXPECT_EQ(rec_corner_map_diff(&w, &t, &got_n), sum);
    EXPECT_EQ(got_n, n);
  }
}

}  // namespace

namespace {

// Two templates of one width, the shorter walked first: the map made for
// the shorter window at the other upper corner has too few rows for the
// taller template's map, so it is made again for the taller one. The ink
// is a sparse grid (one pixel a cell) so that both pass the search.
TEST(CornerMatch, VerificationMapFollowsEveryTemplateSize) {
  OlistPage page;
  // Grid pixels over columns 10..29 and rows 10..last_ink, the box's
  // corners set down to row bottom.
  auto shape = [](int last_ink, int bottom) {
    Bitmap bm(60, 80);
    for (int y = 10; y <= last_ink; y += 5)
      for (int x = 10; x < 30; x += 5) bm.set(x, y);
    for (int x : {10, 29})
      for (int y : {10, bottom}) bm.set(x, y);
    if (bottom > 40) {  // two denser cells low in the right half
      bm.fill(21, 26, 23, 28);
      bm.fill(26, 26, 28, 28);
    }
    return bm;
  };
  struct Learn {
    int last_ink, bottom;
    const char* text;
  } learn[] = {{21, 21, "s"}, {29, 59, "t"}};
  for (const Learn& l : learn) {
    Ink ink(shape(l.last_ink, l.bottom));
    ASSERT_NE(ink.box, nullptr);
    KDL_GUESS* g = rec_guess_add(ink.box, reinterpret_cast<const uint8_t*>(l.text), nullptr, 4000, 0);
    tmpl_learn(ink.box, g, 2, 0);
  }
  Ink root(shape(29, 59));
  const KDL_BBOX part = whole(root.box);
  const uint32_t area = word_score_consts.olist_area;
  const KDL_CORNER k{0, root.box->left, root.box->top};
  const auto plain = plain_corner(root.box, part, 65535, k, 2, area);
  ASSERT_EQ(plain.size(), 2u) << "both templates must be verified for the case to show";
  KDL_GUESS* got = rec_corner_match(root.box, &part, 65535, &k, 2, area);
  EXPECT_EQ(candidates_of(got), plain_candidates(plain));
  rec_guess_free_list(got);
}

}  // namespace
