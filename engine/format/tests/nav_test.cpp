// Tree navigation and character-cell measures, with the list-marker
// classification they lean on.
#include "format_support.h"

#include <algorithm>
#include <random>

namespace {

TEST(Navigation, LiveAndShownWalks) {
  KDL_DOC_REGION* g = lines_page({"a", "b", "c", "d"});
  ASSERT_NE(g, nullptr);
  KDL_DOC_LINE* l[4];
  int i = 0;
  for (KDL_DOC_LINE* x = g->first_line; x; x = x->next) l[i++] = x;
  // An empty line has first_index -1 and is passed over by the live walks. The shown walks also
  // pass over skip-marked lines, so a is neither live nor shown, while c is live but not shown.
  l[0]->first_index = -1;            // empty
  l[2]->line_flags |= DOC_LINE_SKIP;  // skip-marked
  EXPECT_EQ(fa_first_live(g), l[1]);
  EXPECT_EQ(fa_last_live(g), l[3]);
  EXPECT_EQ(fa_next_live(l[1]), l[2]);
  EXPECT_EQ(fa_next_shown(l[1]), l[3]);
  EXPECT_EQ(fa_prev_shown(l[3]), l[1]);
  EXPECT_EQ(fa_prev_live(l[1]), nullptr);
  EXPECT_EQ(fa_first_shown(g), l[1]);
  EXPECT_EQ(fa_last_shown(g), l[3]);
  EXPECT_EQ(fa_next_live(nullptr), nullptr);
  l[1]->first_index = l[3]->first_index = -1;
  EXPECT_EQ(fa_first_live(g), l[2]);  // the live walks see the skip-marked line
  EXPECT_EQ(fa_last_live(g), l[2]);
  EXPECT_EQ(fa_first_shown(g), nullptr);
  EXPECT_EQ(fa_last_shown(g), nullptr);
  l[2]->first_index = -1;
  EXPECT_EQ(fa_first_live(g), nullptr);
  EXPECT_EQ(fa_last_live(g), nullptr);
  EXPECT_EQ(fa_dominant_font(g), 1);  // no live line
  doc_page_release();
}

TEST(Navigation, CellsBetweenByCase) {
  session_begin();
  fa_fonts[3].column_width = 0;     // as an 'f' record can leave it
  fa_fonts[4].column_width = -500;
  fa_fonts[5].column_width = 1270;
  // The count falls as the column width grows: 254 units make 10 cells in font 0 but 20 in font 5.
  // Part of a cell is dropped, so 20 units in font 0 make none. The flag lifts a result below one
  // to 1, be the span empty or reversed, the font out of range or its width 0.
  struct Case {
    int16_t x0, x1;
    int flag, font, cells;
  } cases[] = {
      {0, 254, 0, 0, 10}, {100, 100, 1, 0, 1}, {100, 100, 0, 0, 0}, {100, 90, 1, 0, 1},
      {0, 254, 0, 70, 0}, {0, 254, 1, 70, 1},  {0, 254, 0, 9, 0},   {0, 254, 0, 3, 0},
      {0, 254, 1, 3, 1},  {0, 254, 0, 4, 0},   {0, 254, 0, 5, 20},  {0, 20, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fa_cells_between(c.x0, c.x1, c.flag, c.font), c.cells)
        << c.x0 << " " << c.x1 << " " << c.flag << " " << c.font;
}

TEST(Navigation, WhitesCountAsAtLeastOneSpace) {
  KDL_DOC_REGION* g = lines_page({"ab cd ef gh"});
  KDL_DOC_LINE* l = g->first_line;
  for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) w->end = int16_t(w->start + 5);  // narrower than a cell
  EXPECT_EQ(fa_cells_in_range(l, -1, 100), 3);
  // The range leaves out its lower bound and takes in its upper one: the whites sit at 2, 4 and 6,
  // so 2 to 6 counts two and 6 to 100 none.
  EXPECT_EQ(fa_cells_in_range(l, 2, 6), 2);  // whites at positions 4 and 6
  EXPECT_EQ(fa_cells_in_range(l, 6, 100), 0);
  l->first_white->end = l->first_white->start + 508;
  EXPECT_EQ(fa_cells_in_range(l, -1, 2), 20);
  doc_page_release();
}

TEST(Navigation, FontAndRegionIdAtPosition) {
  session_begin();
  TaggedPage t;
  t.page().fontdef(1, "A", 'R', 2540, 10).fontdef(2, "B", 'R', 2540, 10);
  t.line(1, 0, 0).font(1).text("ab").font(2).text("cd").font(3).text("e").end_line(9, 0, 9);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 9, 9, 0}).end();
  ASSERT_EQ(tagged_load(t.s), -2);
  KDL_DOC_REGION* g = page_region(1);
  ASSERT_NE(g->first_font_change, nullptr);
  ASSERT_NE(g->first_font_change->next, nullptr);
  EXPECT_EQ(g->start_font, 1);
  g->first_font_change->next->value = 70;  // an invalid font keeps the one before
  struct Case {
    int16_t pos, font;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {30, 2}};
  // A change takes effect at its own position, so position 2 already reads font 2. The entry at 4
  // holds 70 and is passed over, which carries font 2 on to position 30.
  for (const Case& c : cases) EXPECT_EQ(fa_font_at_pos(g, c.pos), c.font) << c.pos;
  g->start_font = 9;  // an empty entry: start from 0
  EXPECT_EQ(fa_font_at_pos(g, 1), 0);
  g->start_element = 1;
  auto* e = static_cast<KDL_DOC_CHANGE*>(fa_alloc(sizeof(KDL_DOC_CHANGE)));
  e->value = 77;
  e->position = 3;
  g->first_element_change = g->last_element_change = e;
  EXPECT_EQ(fa_region_id_at_pos(g, 2), 1);
  EXPECT_EQ(fa_region_id_at_pos(g, 3), 77);
  doc_page_release();
}

TEST(Navigation, WordsOfALine) {
  CharClasses classes;
  KDL_DOC_REGION* g = lines_page({"$ Big word", "one", "Cap Tail-", "x"});
  KDL_DOC_LINE* l = g->first_line;
  // "$" 100..110, gap 110..130, "Big" 130..160, gap 160..180, "word" 180..220
  EXPECT_EQ(fa_words_overlapping(l, 105, 135), 2);
  EXPECT_EQ(fa_words_overlapping(l, 0, 1000), 3);
  EXPECT_EQ(fa_words_overlapping(g->first_line->next, 0, 1000), 1);  // no whites: one word
  EXPECT_EQ(fa_words_overlapping(g->first_line->next, 200, 300), 0);
  KDL_TEXT_CELL* cell;
  KDL_DOC_WHITE* white;
  // The word has to begin inside the range. From 125, "Big" at 130 qualifies and the gap after it
  // is returned as the white; from 135 it has already begun, so "word" is taken, which has no
  // white after it.
  fa_word_within(l, 125, 170, &cell, &white);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->code, 'B');
  EXPECT_EQ(white, l->first_white->next);
  fa_word_within(l, 175, 500, &cell, &white);
  EXPECT_EQ(cell->code, 'w');
  EXPECT_EQ(white, nullptr);
  fa_word_within(l, 135, 500, &cell, &white);
  EXPECT_EQ(cell->code, 'w');
  fa_word_within(l, 300, 500, &cell, &white);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(fa_white_after_x(l, 0), l->first_white);
  // The right edge of the white decides: 165 lies inside the gap 160..180 and still finds it,
  // while 180 equals that edge and finds nothing.
  EXPECT_EQ(fa_white_after_x(l, 165), l->first_white->next);
  EXPECT_EQ(fa_white_after_x(l, 180), nullptr);
  EXPECT_EQ(fa_prev_white(l->first_white->next), l->first_white);
  EXPECT_EQ(fa_prev_white(l->first_white), nullptr);
  EXPECT_EQ(fa_single_char_before(l->first_white), 1);  // "$"
  EXPECT_EQ(fa_single_char_before(l->first_white->next), 0);
  EXPECT_EQ(fa_count_lower(l), 6);
  EXPECT_EQ(fa_count_capitals(l), 1);
  EXPECT_EQ(fa_count_capitalised_words(l), 1);
  KDL_DOC_LINE* l3 = l->next->next;
  EXPECT_EQ(fa_count_capitalised_words(l3), 2);
  EXPECT_EQ(fa_line_ends_hyphen(l3), 1);
  EXPECT_EQ(fa_line_ends_hyphen(l), 0);
  EXPECT_EQ(fa_line_ends_hyphen(l3->next), 0);
  // An 'H' mark one past the last character counts as an ending hyphen too, though the text of
  // this line is just "x".
  auto* h = static_cast<KDL_DOC_MARK*>(fa_alloc(sizeof(KDL_DOC_MARK)));
  h->letter = 'H';
  h->position = uint16_t(l3->next->last_index + 1);
  l3->next->first_mark = l3->next->last_mark = h;
  EXPECT_EQ(fa_line_ends_hyphen(l3->next), 1);
  doc_page_release();
}

TEST(Navigation, LineEndIfJoined) {
  KDL_DOC_REGION* g = lines_page({"abc", "de fg"}, 0);
  // The result is where the line would end with the next line's first word pulled up: its own
  // right edge, one space in its own font, then the width of that word.
  KDL_DOC_LINE* l = g->first_line;
  // right 130, one cell 25, the next line's first word 100..120
  EXPECT_EQ(fa_line_end_if_joined(l), 130 + 25 + 20);
  fa_fonts[6].column_width = 0;  // counts no cell
  l->line_font = 6;
  EXPECT_EQ(fa_line_end_if_joined(l), 130 + 20);
  fa_fonts[6].column_width = -700;
  EXPECT_EQ(fa_line_end_if_joined(l), 130 + 20);
  l->line_font = 0;
  // The space is added even here; just the width of the word drops out.
  EXPECT_EQ(fa_line_end_if_joined(l->next), 160 + 25);  // no next line
  doc_page_release();
}

TEST(Navigation, SpacingDecisionsAndSmallHelpers) {
  KDL_DOC_REGION* g = lines_page({"a", "b", "c", "d"});
  KDL_DOC_LINE* l = g->first_line;
  EXPECT_EQ(fa_spacing_regular(l), 1);  // no line before
  EXPECT_EQ(fa_spacing_regular(l->next), 1);
  // The shift changes one gap by +11 and the next by -11, so the distances around the third line
  // differ by 22 and those around the second by 11. A quotient of 1 still passes as regular, 2
  // does not.
  l->next->next->baseline += 11;         // d1 - d2 = 22: (88 + 20) / 41 = 2
  EXPECT_EQ(fa_spacing_regular(l->next), 1);  // |d1 - d2| = 11: (44 + 20) / 41 = 1
  EXPECT_EQ(fa_spacing_regular(l->next->next), 0);
  EXPECT_EQ(fa_count_code88(l, 0, 0), 0);
  g->text[2].code = DOC_OBJECT_CODE;
  EXPECT_EQ(fa_count_code88(l, 0, 3), 1);
  EXPECT_EQ(fa_count_code88(l, 3, 0), 0);
  KDL_PARA p{};
  KDL_PPD d{};
  p.descriptor = &d;
  p.flush_decision = -4;
  p.ragged_decision = 300;
  // With jrule -2 the descriptor is undecided and the justification passed in picks the decision.
  // Once jrule is ragged it overrides the argument, so FA_FLUSH still returns 300.
  d.jrule = -2;
  EXPECT_EQ(fa_para_end_decision(&p, FA_FLUSH), -4);
  EXPECT_EQ(fa_para_end_decision(&p, FA_RAGGED), 300);
  d.jrule = FA_RAGGED;
  EXPECT_EQ(fa_para_end_decision(&p, FA_FLUSH), 300);
  EXPECT_EQ(fa_equal16(0x10005, 5), 1);
  EXPECT_EQ(fa_equal16(6, 5), 0);
  doc_page_release();
}

TEST(Navigation, DominantFontTiesGoLow) {
  KDL_DOC_REGION* g = lines_page({"a", "b", "c", "d", "e", "f", "g"});
  int16_t fonts[] = {5, 3, 5, 3, 0, 3, 5};
  int i = 0;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = fonts[i++];
  EXPECT_EQ(fa_dominant_font(g), 3);
  // Fonts 0, 3 and 5 now have two lines each. The answer is 3, so font 0 is kept out of the choice
  // even where its low number would win the tie.
  g->first_line->line_font = 70;  // not counted
  g->first_line->next->line_font = 0;
  EXPECT_EQ(fa_dominant_font(g), 3);
  EXPECT_EQ(fa_all_regions_formatted(doc_page), 0);
  g->format_flags |= 0x02;
  EXPECT_EQ(fa_all_regions_formatted(doc_page), 1);
  doc_page_release();
}

TEST(Navigation, SecondaryLinesTakenByKey) {
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_text()), -2);
  ASSERT_EQ(tagged_load(TaggedPage().line(1, 0, 0).text("p").end_line(9, 0, 9).line(1, 0, 0)
                            .text("q").end_line(9, 0, 9).end().s), -2);
  KDL_DOC_REGION* g = page_region(1);
  KDL_DOC_LINE* s1 = g->first_secondary;
  KDL_DOC_LINE* s2 = s1->next;
  // With both secondary lines keyed 7 the call returns the later one and clears the key of the
  // earlier, so a second call finds nothing left to take.
  s1->anchor_key = s2->anchor_key = 7;
  g->first_line->anchor_key = 7;
  EXPECT_EQ(fa_take_keyed(g->first_line, nullptr), s2);
  EXPECT_EQ(s1->anchor_key, 0);
  EXPECT_EQ(fa_take_keyed(g->first_line, nullptr), nullptr);
  // Given a white, the lookup uses its key in place of the line's. Key 0 means no key: s1 has
  // anchor_key 0 by now and still must not match.
  g->first_line->first_white->key = 0;
  EXPECT_EQ(fa_take_keyed(g->first_line, g->first_line->first_white), nullptr);
  doc_page_release();
}

TEST(Navigation, InterpolateByCase) {
  // The result is the part of n covered by p on the way from a to b, cut to a whole number: 7 * 3
  // / 10 gives 2. The range may run downwards and p is held to its ends. When a equals b, a p
  // below gives 0 and p at it gives n. The last case spans 65535, more than an int16_t holds: 2768
  // * 1000 / 65535 gives 42.
  struct Case {
    int16_t p, a, b, n, r;
  } cases[] = {{5, 0, 10, 100, 50}, {2, 10, 0, 100, 80}, {0, 10, 0, 100, 100},
               {-1, 0, 10, 100, 0}, {3, 4, 4, 100, 0},   {4, 4, 4, 100, 100},
               {7, 0, 10, 3, 2},    {12, 0, 10, 100, 100}, {-30000, -32768, 32767, 1000, 42}};
  for (const Case& c : cases) EXPECT_EQ(fa_interpolate(c.p, c.a, c.b, c.n), c.r) << c.p << " " << c.a << " " << c.b;
}

std::vector<KDL_TEXT_CELL> cells(const char* s) { return cells_of(s); }

TEST(ListMarkers, ItemKindsByCase) {
  CharClasses classes;
  // Punctuation makes a number a marker: "1." and "1.2" are kind 6, a bare "1990" is none. A lone
  // "I" is refused but "II" is taken. A lower-case word with one closing colon is kind 9.
  struct Case {
    const char* item;
    int kind;
  } cases[] = {
      {"1.", 6},   {"a)", 6},    {"(a)", 6},   {"iii.", 6}, {"1.2", 6},  {"12.3", 6},
      {"10-", 6},  {"***", 3},   {"+", 4},     {"++", 4},   {"o", 5},    {"-", 5},
      {"e.g.", 0}, {"1990", 0},  {"note:", 9}, {"100-5", 8}, {"I", 0},   {"II", 6},
      {"iv)", 6},  {"a:b:", 0},  {"word", 0},  {"", 0},     {"12345", 0}, {"1,234.5", 0},
      {"(12)", 6}, {"1.2.3", 6}, {"Note:", 0},
  };
  for (const Case& c : cases) {
    auto v = cells(c.item);
    EXPECT_EQ(fa_item_marker_kind(v.data(), int(v.size())), c.kind) << c.item;
  }
  struct Bullet {
    const char* item;
    int kind;
  } bullets[] = {{"-x", 1}, {"\x85", 1}, {"*", 2}, {"\xB0", 2}, {"\x86", 2}, {">a", 2}, {"a", 0}, {"", 0}};
  for (const Bullet& b : bullets) {
    auto v = cells(b.item);
    EXPECT_EQ(fa_bullet_kind(v.data(), int(v.size())), b.kind) << b.item;
  }
  // The letters are checked singly, not as a numeral: "xvil" is no proper number and passes, "xvm"
  // fails on its m. A count of 0 passes too, so callers must rule out empty input themselves.
  auto r = cells("xvil");
  EXPECT_EQ(fa_all_roman(r.data(), 4), 1);
  EXPECT_EQ(fa_all_roman(r.data(), 0), 1);
  auto nr = cells("xvm");
  EXPECT_EQ(fa_all_roman(nr.data(), 3), 0);
}

TEST(ListMarkers, MarkerOrEmptyValue) {
  CharClasses classes;
  struct Case {
    const char* item;
    int result;
  } cases[] = {{"N/A", 1}, {"n.a.", 0}, {"a.", 0},   {"1.", 1},   {"-", 1},   {"---", 1},
               {"-0-", 1}, {"NONE", 1}, {"None", 1}, {"nOne", 0}, {"n/A", 1}, {"N/AA", 0},
               {"***", 1}, {"abc", 0}};
  for (const Case& c : cases) {
    auto v = cells(c.item);
    EXPECT_EQ(fa_marker_or_empty(v.data(), int(v.size())), c.result) << c.item;
  }
  KDL_DOC_REGION* g = lines_page({"1. item", "plain text", "- dash"});
  EXPECT_EQ(fa_line_starts_item(g->first_line), 1);
  EXPECT_EQ(fa_line_starts_item(g->first_line->next), 0);
  EXPECT_EQ(fa_line_starts_item(g->last_line), 1);
  doc_page_release();
}

int comparisons = 0;
int counting_cmp(const void* a, const void* b) {
  ++comparisons;
  return fa_cmp_i16(a, b);
}

struct Keyed {
  // The key has to stay the first member, because fa_cmp_i16 is handed the address of the whole
  // element and reads an int16_t there.
  int16_t key;
  char tag;
};

TEST(Sort, GapSortOrdersByTheComparator) {
  session_begin();
  int16_t one = 5;
  comparisons = 0;
  fa_sort(&one, 1, sizeof one, counting_cmp);
  fa_sort(&one, 0, sizeof one, counting_cmp);
  EXPECT_EQ(comparisons, 0);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    // Sizes run from 0 to 100 over 41 possible keys, so longer lists are bound to hold ties. Their
    // order is left open here, hence the separate checks of keys and pairs.
    int n = int(rng() % 101);
    std::vector<Keyed> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = {int16_t(int(rng() % 41) - 20), char('a' + i % 26)};
    std::vector<Keyed> before = v;
    fa_sort(v.data(), n, sizeof(Keyed), fa_cmp_i16);
    std::vector<int16_t> got, want;
    for (const Keyed& k : v) got.push_back(k.key);
    for (const Keyed& k : before) want.push_back(k.key);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A permutation: every (key, tag) pair still there.
    auto pairs = [](std::vector<Keyed> x) {
      std::vector<std::pair<int16_t, char>> p;
      for (const Keyed& k : x) p.push_back({k.key, k.tag});
      std::sort(p.begin(), p.end());
      return p;
    };
    EXPECT_EQ(pairs(v), pairs(before));
  }
}

// Equal keys: the order worked by hand (gaps 3, then 1).
TEST(Sort, EqualKeysKeepTheGapSortsOrder) {
  session_begin();
  // The gap 3 pass swaps 3a with 1d and leaves the other pairs, giving d b c a e f. The gap 1 pass
  // then moves 2f in front of both 3s. Input order is not kept for equal keys: d ends up before b.
  Keyed v[] = {{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}, {2, 'f'}};
  fa_sort(v, 6, sizeof(Keyed), fa_cmp_i16);
  std::string tags;
  for (const Keyed& k : v) tags += k.tag;
  EXPECT_EQ(tags, "dbcfae");
  // Four elements must not start at gap 3, which would swap a and d and end in "dbca". Here both
  // 1s just move forward and equal keys keep their input order.
  Keyed w[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}};
  fa_sort(w, 4, sizeof(Keyed), fa_cmp_i16);
  tags.clear();
  for (const Keyed& k : w) tags += k.tag;
  EXPECT_EQ(tags, "bdac");
}

}  // namespace
