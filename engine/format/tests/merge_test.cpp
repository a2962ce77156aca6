// Region merge: the cases of lines side by side, interleaved and refused,
// renumbered positions and inserted font changes; random pairs of regions
// against the test's own pairing by baseline; a merge that fails leaves
// both regions as they were.
#include <map>
#include <random>
#include <set>

#include "format_support.h"

namespace {

// One word of a test line: its text and the font changed to before it
// (-1: none).
struct W {
  std::string text;
  int font = -1;
};
// One line of a test region: the x where its first word starts, its baseline, and its words from
// left to right.
struct L {
  int left;
  int base;
  std::vector<W> words;
  bool mark = false;  // a 'B' mark before the last word
};

// Lays the words out with 10 units a character and gaps of 20. For a line at 100 with "abc" and
// "de", the words take 100 to 130 and 150 to 170, and the line ends at 170. The tests below rely
// on these sums for their expected x values.
void region_lines(TaggedPage& t, int id, const std::vector<L>& lines) {
  for (const L& l : lines) {
    t.line(id, l.left, 0);
    int x = l.left;
    for (size_t i = 0; i < l.words.size(); ++i) {
      const W& w = l.words[i];
      if (i > 0) t.gap(x, 20), x += 20;
      // The font change is written after the gap and before the word, so it takes effect at the
      // word's first character.
      if (w.font >= 0) t.font(w.font);
      if (l.mark && i + 1 == l.words.size()) t.mark('B');
      t.word(1, x, l.base - 40, x + int(w.text.size()) * 10, l.base, w.text);
      x += int(w.text.size()) * 10;
    }
    t.end_line(x, 0, l.base);
  }
}

// A page with region 1 (lines a) and region 2 (lines b), fonts 1 to 6
// defined; a font before a region's first word is its start font.
void two_regions(const std::vector<L>& a, const std::vector<L>& b) {
  session_begin();
  TaggedPage t;
  t.page();
  for (int f = 1; f <= 6; ++f) t.fontdef(f, "Times", 'R', 1000, 10 + f);
  region_lines(t, 1, a);
  region_lines(t, 2, b);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 900, 2000, 0});
  t.rec('t', {2, 2, 0, 10, 'A', "", "", "", 1000, 0, 2000, 2000, 0});
  t.end();
  // A failed ASSERT leaves only this helper, not the test that called it, so some callers check
  // the region pointers again before using them.
  ASSERT_EQ(tagged_load(t.s), -2);
}

// Returns the characters of a line's cells. Both indexes are inclusive, and the bound on
// cell_count keeps the loop inside the text if last_index runs past it.
std::string line_text(const KDL_DOC_REGION* g, const KDL_DOC_LINE* l) {
  std::string s;
  for (int i = l->first_index; i <= l->last_index && i < g->cell_count; ++i) s += char(g->text[i].code);
  return s;
}

TEST(RegionMerge, SideBySideLinesBecomeOneLineWithAWhiteAtTheFirstCellOfB) {
  two_regions({{100, 1000, {{"abc"}, {"de"}}}}, {{1200, 1010, {{"xyz"}}}});
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  ASSERT_TRUE(a && b);
  // The baselines 1000 and 1010 are 10 apart, below the limit of 15, so the two lines count as
  // one.
  EXPECT_EQ(fa_lines_side_by_side(a->first_line, b->first_line), 1);
  ASSERT_EQ(fa_text_merge(doc_page, a, b), 0);
  // A successful merge takes B off the page, so b must not be used from here on.
  EXPECT_EQ(page_region(2), nullptr);
  EXPECT_EQ(doc_page->last_region, a);
  ASSERT_EQ(a->first_line, a->last_line);
  const KDL_DOC_LINE* l = a->first_line;
  EXPECT_EQ(line_text(a, l), "abcdexyz");
  EXPECT_EQ(l->right_x, 1230);
  // The first white is A's own gap between "abc" and "de"; the one made by the merge comes after
  // it.
  const KDL_DOC_WHITE* w = l->first_white->next;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->start, 170);   // A's right x
  EXPECT_EQ(w->end, 1200);    // B's left x
  EXPECT_EQ(w->position, 5);  // B's first cell
  EXPECT_EQ(w->line, l);
  EXPECT_EQ(a->cell_count, 8);
  EXPECT_EQ(a->greatest_line_right, 1230);
  EXPECT_EQ(a->least_line_left, 100);
}

TEST(RegionMerge, BaselinesFifteenApartInterleaveWithAFirst) {
  // A distance of 15 is the first that no longer joins lines, so each keeps its own line even
  // though B lies to the right.
  two_regions({{100, 1000, {{"abc"}}}}, {{1200, 1015, {{"xyz"}}}});
  KDL_DOC_REGION* a = page_region(1);
  ASSERT_EQ(fa_text_merge(doc_page, a, page_region(2)), 0);
  ASSERT_NE(a->first_line, a->last_line);
  EXPECT_EQ(line_text(a, a->first_line), "abc");
  EXPECT_EQ(line_text(a, a->last_line), "xyz");
  // A's three cells take indexes 0 to 2, so B's line is renumbered to start at 3.
  EXPECT_EQ(a->last_line->first_index, 3);
  EXPECT_EQ(a->last_line->line_number, 1);
}

TEST(RegionMerge, OneBaselineWithBNotToTheRightIsRefusedUnchanged) {
  // B's word box lies right of A, so the merge is asked; its line starts at A's.
  two_regions({{100, 1000, {{"abc"}}}}, {{100, 1000, {{"xyz"}}}});
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  b->first_line->word_left = 2000;
  a->greatest_right = 500;
  // The dump is taken after the two fields are changed by hand, so any difference found later
  // comes from the merge itself.
  const std::string before = tree_dump();
  EXPECT_EQ(fa_text_merge(doc_page, a, b), -1);
  EXPECT_EQ(tree_dump(), before);
}

TEST(RegionMerge, LinesAt100And200WithBAt150GiveThreeLinesInBaselineOrder) {
  two_regions({{100, 100, {{"aa"}}}, {100, 200, {{"ccc"}, {"dd"}}}}, {{1200, 150, {{"bbbb"}}}});
  KDL_DOC_REGION* a = page_region(1);
  // Kept as a value because the merge renumbers the white. It stands at cell 5, after "aa" and
  // "ccc", and moves to 9 once the four cells of "bbbb" go in ahead of it.
  const int16_t a2_white = a->last_line->first_white->position;
  ASSERT_EQ(fa_text_merge(doc_page, a, page_region(2)), 0);
  std::vector<std::string> texts;
  std::vector<int> numbers;
  for (const KDL_DOC_LINE* l = a->first_line; l; l = l->next) {
    texts.push_back(line_text(a, l));
    numbers.push_back(l->line_number);
    EXPECT_EQ(l->region, a);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"aa", "bbbb", "cccdd"}));
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(a->last_line->first_white->position, a2_white + 4);
  // Walking back by prev checks the backward links as well; the loop above follows only next.
  EXPECT_EQ(a->last_line->prev->prev, a->first_line);
}

TEST(RegionMerge, AMovedLineStartingInAnotherFontGetsAChangeAtItsFirstCell) {
  two_regions({{100, 100, {{"aaa", 3}}}}, {{1200, 300, {{"bb", 5}}}});
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  ASSERT_EQ(a->start_font, 3);
  ASSERT_EQ(b->first_line->starting_font, 5);
  // B's font is held only in its line's starting_font, with no change record to carry over.
  // Without a new record the moved cells would be read in A's font 3.
  ASSERT_EQ(b->first_font_change, nullptr);
  ASSERT_EQ(fa_text_merge(doc_page, a, b), 0);
  const KDL_DOC_CHANGE* c = a->first_font_change;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 5);
  EXPECT_EQ(c->position, 3);
  EXPECT_EQ(c->line, a->last_line);
  EXPECT_EQ(c->next, nullptr);
  // Cells 2 and 3 lie on either side of the inserted change, which shows that it starts exactly at
  // B's first cell and not one early.
  EXPECT_EQ(fa_font_at_pos(a, 2), 3);
  EXPECT_EQ(fa_font_at_pos(a, 3), 5);
}

TEST(RegionMerge, PreconditionAndPairingEdges) {
  two_regions({{100, 100, {{"a"}}}}, {{100, 50, {{"b"}}}});
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  // B above A and to its left: not asked.
  b->least_indent_left = 50;
  EXPECT_EQ(fa_merge_allowed(a, b), 0);
  EXPECT_EQ(fa_merge_allowed(a, nullptr), 0);
  // A missing region and a region merged with itself are both refused with -1.
  EXPECT_EQ(fa_text_merge(doc_page, a, nullptr), -1);
  EXPECT_EQ(fa_text_merge(doc_page, a, a), -1);
  EXPECT_EQ(fa_line_pairs(a, b, nullptr), -1);
  FA_LINE_PAIR pairs[3];
  // The baselines 50 and 100 are too far apart to pair, so each line gets an entry of its own. B's
  // line comes first because it is higher up, although A is the first argument.
  EXPECT_EQ(fa_line_pairs(a, b, pairs), 2);
  EXPECT_EQ(pairs[0].b, b->first_line);
  EXPECT_EQ(pairs[1].a, a->first_line);
}

// ---- random pairs against the test's own pairing ----

struct Expected {
  // The ids stand in reading order, with A's cells before B's where two lines are joined.
  std::vector<uint16_t> ids;  // cell ids of one merged line
};

// Each cell is tagged before the merge, and what belongs to it (font, whites, marks) is recorded
// by tag. Afterwards the same facts are looked up by tag again, so the check holds however the
// merge renumbers positions.
TEST(RegionMerge, RandomPairsKeepTextWhitesMarksAndFontsAtTheirCharacters) {
  std::mt19937 rng(4117);
  for (int round = 0; round < 150; ++round) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<L> la, lb;
    for (auto* lines : {&la, &lb}) {
      const int n = pick(1, 5);
      int base = pick(50, 90);
      // A's lines end at 290 at the most (130, plus 12 characters and two gaps), well short of
      // 1200. B is thus to the right in every round, and no pair is refused for its place.
      const int left = lines == &la ? 100 : 1200;
      for (int i = 0; i < n; ++i) {
        L l{left + pick(0, 30), base, {}, pick(0, 1) == 1};
        const int words = pick(1, 3);
        for (int k = 0; k < words; ++k) {
          std::string w(size_t(pick(1, 4)), char('a' + pick(0, 25)));
          l.words.push_back(W{w, pick(0, 2) == 0 ? pick(1, 6) : -1});
        }
        // A line's starting font 0 counts as unset in the tree: each
        // region starts in a font of its own.
        if (i == 0) l.words[0].font = pick(1, 6);
        lines->push_back(l);
        // Steps from 8 to 60 let neighbouring lines of one region come closer than 15, so a line
        // may have two candidates in the other region and the order of pairing matters.
        base += pick(8, 60);
      }
    }
    two_regions(la, lb);
    KDL_DOC_REGION* a = page_region(1);
    KDL_DOC_REGION* b = page_region(2);
    ASSERT_TRUE(a && b);
    // Every cell gets its own id; the font, and what points at it, recorded.
    std::map<uint16_t, int16_t> font_of;
    for (int i = 0; i < a->cell_count; ++i) {
      // The attribute field serves as the cell's identity. A region has at most 60 cells here (5
      // lines of 3 words of 4 letters), so the ranges from 1000 and from 20000 cannot overlap.
      a->text[i].attribute = uint16_t(1000 + i);
      font_of[uint16_t(1000 + i)] = fa_font_at_pos(a, int16_t(i));
    }
    for (int i = 0; i < b->cell_count; ++i) {
      b->text[i].attribute = uint16_t(20000 + i);
      font_of[uint16_t(20000 + i)] = fa_font_at_pos(b, int16_t(i));
    }
    // Turns a position into the id of the cell there, or -1 outside the text, so that a position
    // past the last cell can still be compared.
    auto id_at = [](const KDL_DOC_REGION* g, int pos) -> int {
      return pos >= 0 && pos < g->cell_count ? g->text[pos].attribute : -1;
    };
    // Multisets keep duplicates, so a record that was lost or doubled at a shared cell still shows
    // up.
    std::multiset<int> white_ids, mark_ids;
    for (const KDL_DOC_REGION* g : {a, b})
      for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
        for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) white_ids.insert(id_at(g, w->position));
        for (const KDL_DOC_MARK* m = l->first_mark; m; m = m->next) mark_ids.insert(id_at(g, m->position));
      }
    // The pairing by baseline.
    std::vector<Expected> expect;
    const KDL_DOC_LINE* x = a->first_line;
    const KDL_DOC_LINE* y = b->first_line;
    auto ids = [](const KDL_DOC_REGION* g, const KDL_DOC_LINE* l, std::vector<uint16_t>& out) {
      for (int i = l->first_index; i <= l->last_index; ++i) out.push_back(g->text[i].attribute);
    };
    // Walks both line lists once, from the top. With baselines 60 and 70 the two lines join; with
    // 60 and 75 A's line stands alone, and A's next line is then compared with 75.
    while (x || y) {
      Expected e;
      if (x && y && std::abs(x->baseline - y->baseline) < 15) {
        ids(a, x, e.ids), ids(b, y, e.ids);
        // Each joined pair adds one white at B's first cell, which neither region had before the
        // merge.
        white_ids.insert(id_at(b, y->first_index));  // the joining white
        x = x->next, y = y->next;
      } else if (x && (!y || x->baseline < y->baseline)) {
        ids(a, x, e.ids);
        x = x->next;
      } else {
        ids(b, y, e.ids);
        y = y->next;
      }
      expect.push_back(e);
    }

    const std::string before = tree_dump();
    ASSERT_EQ(fa_text_merge(doc_page, a, b), 0) << round << "\n" << before;
    size_t k = 0;
    std::multiset<int> white_after, mark_after;
    for (const KDL_DOC_LINE* l = a->first_line; l; l = l->next, ++k) {
      // Stops the test before expect[k] is read out of range if the merge made too many lines; too
      // few are caught by the count after the loop.
      ASSERT_LT(k, expect.size());
      std::vector<uint16_t> got;
      ids(a, l, got);
      EXPECT_EQ(got, expect[k].ids) << "round " << round << " line " << k;
      for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        EXPECT_EQ(w->line, l);
        white_after.insert(id_at(a, w->position));
      }
      for (const KDL_DOC_MARK* m = l->first_mark; m; m = m->next) mark_after.insert(id_at(a, m->position));
    }
    EXPECT_EQ(k, expect.size());
    EXPECT_EQ(white_after, white_ids) << round;
    EXPECT_EQ(mark_after, mark_ids) << round;
    for (int i = 0; i < a->cell_count; ++i)
      EXPECT_EQ(fa_font_at_pos(a, int16_t(i)), font_of[a->text[i].attribute]) << round << " cell " << i;
    int16_t last = -1;
    for (const KDL_DOC_CHANGE* c = a->first_font_change; c; c = c->next) {
      // Changes must stand in order of position; two at the same position are allowed.
      EXPECT_GE(c->position, last) << round;
      last = c->position;
      if (!c->next) {
        // The tail pointer has to name the real last record, including when that one was added by
        // the merge.
        EXPECT_EQ(c, a->last_font_change);
      }
    }
  }
  doc_page_release();
}

// ---- failures ----

int refuse_at = -1, calls = 0;
void* counted_record(size_t n) { return calls++ == refuse_at ? nullptr : fa_alloc(n); }
void* counted_white() { return calls++ == refuse_at ? nullptr : fa_markup_alloc(); }
void* counted_scratch(size_t n) { return calls++ == refuse_at ? nullptr : mem_alloc(n); }

TEST(RegionMerge, EachRefusedAllocationLeavesBothRegionsAsTheyWere) {
  // The hooks are global, so the saved set must be put back after the loop or later merges would
  // run on the counting ones.
  const FA_MERGE_MEMORY saved = fa_merge_memory;
  fa_merge_memory = FA_MERGE_MEMORY{counted_record, counted_white, counted_scratch};
  int merged_at = -1;
  // Refuses request 0, then 1, and so on, until the merge finishes without reaching the refused
  // number. If a merge makes n requests, the run with refuse_at equal to n succeeds, and merged_at
  // becomes n. The bound of 200 ends the loop if no run succeeds.
  for (refuse_at = 0; refuse_at < 200 && merged_at < 0; ++refuse_at) {
    // The input is chosen to need every kind of request: baselines 100 and 105 join and call for a
    // white, and the differing fonts call for new changes. It is built anew for each round.
    two_regions({{100, 100, {{"aa", 1}, {"b", 4}}}, {100, 200, {{"cc"}}}},
                {{1200, 105, {{"dd", 3}, {"d", 5}}}, {1200, 300, {{"ee", 2}}}});
    const std::string before = tree_dump();
    const int misc = pool_live(fa_pool_misc()), markup = pool_live(fa_pool_markup());
    // Reset after the page is loaded, so the numbering starts at the merge's own first request.
    calls = 0;
    const int rc = fa_text_merge(doc_page, page_region(1), page_region(2));
    if (rc == 0) {
      merged_at = refuse_at;
      break;
    }
    EXPECT_EQ(tree_dump(), before) << "refused call " << refuse_at;
    // The live counts show that whatever was allocated before the refusal was given back, which
    // the dump of the tree could not reveal.
    EXPECT_EQ(pool_live(fa_pool_misc()), misc) << refuse_at;
    EXPECT_EQ(pool_live(fa_pool_markup()), markup) << refuse_at;
  }
  fa_merge_memory = saved;
  // Text, pairs, plan, three arrays, two views, lines, a white, changes.
  EXPECT_GT(merged_at, 10);
  doc_page_release();
}

TEST(RegionMerge, AMergedCellCountOver32767IsRefused) {
  session_begin();
  TaggedPage t;
  t.page();
  // 20000 + 12768 = 32768 cells, one more than an int16_t can hold.
  t.line(1, 100, 0).text(std::string(20000, 'a')).end_line(800, 0, 100);
  t.line(2, 1200, 0).text(std::string(12768, 'b')).end_line(1800, 0, 100);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 900, 2000, 0});
  t.rec('t', {2, 2, 0, 10, 'A', "", "", "", 1000, 0, 2000, 2000, 0});
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  ASSERT_EQ(a->cell_count + b->cell_count, 32768);
  const std::string before = tree_dump();
  EXPECT_EQ(fa_text_merge(doc_page, a, b), -1);
  EXPECT_EQ(tree_dump(), before);
  // The line's last indexes are shortened along with the count, because the lines must cover the
  // text exactly or the merge is refused for that reason instead. The sum is now 32767, the
  // largest that fits.
  b->cell_count = 12767;  // one less: merged
  b->first_line->before_index = 12766;
  b->first_line->last_index = 12766;
  EXPECT_EQ(fa_text_merge(doc_page, a, b), 0);
  EXPECT_EQ(a->cell_count, 32767);
  doc_page_release();
}

TEST(RegionMerge, RegionsWithParagraphsOrLinesThatDoNotPartitionTheTextAreLeftAlone) {
  two_regions({{100, 100, {{"aa"}}}}, {{1200, 300, {{"bb"}}}});
  KDL_DOC_REGION* a = page_region(1);
  KDL_DOC_REGION* b = page_region(2);
  // The line now starts at cell 1, leaving cell 0 in no line.
  b->first_line->start_index = 1;  // cells not from the start of the text
  const std::string before = tree_dump();
  EXPECT_EQ(fa_text_merge(doc_page, a, b), -1);
  EXPECT_EQ(tree_dump(), before);
  b->first_line->start_index = 0;
  KDL_PARA_ENTRY entry{};
  // The entry lives on this test's stack, so the pointer is cleared before the merge that goes
  // through and before the page is released.
  a->paragraphs = &entry;
  EXPECT_EQ(fa_text_merge(doc_page, a, b), -1);
  a->paragraphs = nullptr;
  // With both conditions undone the same pair merges, so each refusal above came from the one
  // field changed.
  EXPECT_EQ(fa_text_merge(doc_page, a, b), 0);
  doc_page_release();
}

}  // namespace
