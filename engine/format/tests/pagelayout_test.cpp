// Page-layout pass: lines beside pictures and drop capitals, full-width
// pictures, the page's extents and its page-layout record, coordinates
// relative to the region with their bounds, and the spans of groups.
#include "format_support.h"

#include <array>
#include <functional>
#include <map>

namespace {

struct Ln {
  int left, right, base;
};

// Region 1 of the given lines in font 2 (10 points: ascent 24, descent 5).
// extra: records added after each line's begin (by line index).
void region_page(const std::vector<Ln>& lines, char orient = 'P',
                 const std::vector<std::pair<size_t, std::string>>& extra = {}) {
  session_begin();
  TaggedPage t;
  t.page(1, orient);
  t.fontdef(2, "Times", 'R', 2540, 10);
  for (size_t k = 0; k < lines.size(); ++k) {
    const Ln& l = lines[k];
    t.line(1, l.left, 0).font(2);
    for (const auto& [at, text] : extra)
      if (at == k) t.s += text;
    t.word(1, l.left, l.base - 30, l.right, l.base, "word").end_line(l.right, 0, l.base);
  }
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2900, 0});
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  for (KDL_DOC_LINE* l = page_region(1)->first_line; l; l = l->next) l->line_font = 2;
}

void add_graphic(int left, int top, int right, int bottom) {
  auto* x = static_cast<KDL_DOC_GRAPHIC*>(fa_alloc(sizeof(KDL_DOC_GRAPHIC)));
  x->region_id = 9;
  x->left = int16_t(left), x->top = int16_t(top), x->right = int16_t(right), x->bottom = int16_t(bottom);
  if (doc_page->last_graphic)
    doc_page->last_graphic->next = x;
  else
    doc_page->first_graphic = x;
  doc_page->last_graphic = x;
}

std::vector<uint32_t> line_flags(uint32_t mask) {
  std::vector<uint32_t> out;
  for (const KDL_DOC_LINE* l = page_region(1)->first_line; l; l = l->next) out.push_back(l->line_flags & mask);
  return out;
}

TEST(PageLayout, APictureAtTheUpperLeftMarksTheLinesBesideItAndThoseAlignedAbove) {
  LayoutFontValues fonts;
  region_page({{600, 1500, 200}, {600, 1500, 260}, {600, 1500, 320}, {100, 1500, 380}, {100, 1500, 440}});
  add_graphic(50, 230, 550, 340);
  fa_page_layout(doc_page);
  const KDL_DOC_REGION* g = page_region(1);
  EXPECT_EQ(g->format_flags & 0x08, 0x08);
  EXPECT_EQ(g->format_flags & 0x20, 0);
  const uint32_t L = DOC_LINE_LEFT_OBSTACLE;
  EXPECT_EQ(line_flags(L | DOC_LINE_RIGHT_OBSTACLE), (std::vector<uint32_t>{L, L, L, 0, 0}));
  doc_page_release();
}

TEST(PageLayout, AFullWidthPictureBetweenTwoLinesSplitsTheRegion) {
  LayoutFontValues fonts;
  region_page({{100, 1500, 200}, {100, 1500, 260}, {100, 1500, 500}, {100, 1500, 560}});
  add_graphic(150, 300, 1450, 450);
  fa_page_layout(doc_page);
  const KDL_DOC_REGION* g = page_region(1);
  EXPECT_EQ(g->format_flags & 0x20, 0x20);
  EXPECT_EQ(g->format_flags & 0x18, 0);
  const uint32_t A = DOC_LINE_PICTURE_AFTER, B = DOC_LINE_PICTURE_BEFORE;
  EXPECT_EQ(line_flags(A | B), (std::vector<uint32_t>{0, A, B, 0}));
  std::vector<int> gaps;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) gaps.push_back(l->picture_gap);
  EXPECT_EQ(gaps, (std::vector<int>{0, 150, 150, 0}));
  // The graphics area and the page's record hold the picture.
  EXPECT_EQ(doc_page->graphics_left, 150);
  EXPECT_EQ(doc_page->graphics_bottom, 450);
  ASSERT_NE(doc_info.page_layouts, nullptr);
  EXPECT_EQ(doc_info.page_layouts->graphics_top, 300);
  doc_page_release();
}

TEST(PageLayout, ADropCapitalMarksTheLinesBesideItAndSkipsTheLineAfterThem) {
  LayoutFontValues fonts;
  const std::string cap = "[u;150;100;180;330;1;-2]";
  region_page({{100, 900, 200}, {200, 900, 260}, {205, 900, 320}, {100, 900, 380}, {100, 900, 440}},
              'P', {{0, cap}, {3, cap}});
  fa_page_layout(doc_page);
  const KDL_DOC_REGION* g = page_region(1);
  const uint32_t L = DOC_LINE_LEFT_OBSTACLE;
  EXPECT_EQ(line_flags(L), (std::vector<uint32_t>{0, L, L, 0, 0}));
  EXPECT_EQ(g->first_line->drop_capital->value, 3);
  // The line directly after the last marked one is not examined.
  EXPECT_EQ(g->first_line->next->next->next->drop_capital->value, -2);
  doc_page_release();
}

TEST(PageLayout, PageRecordsOnePerPageLandscapeMarkedAndFreedAtSessionEnd) {
  LayoutFontValues fonts;
  region_page({{300, 900, 200}, {320, 900, 260}}, 'L');
  fa_page_layout(doc_page);
  const KDL_DOC_REGION* g = page_region(1);
  EXPECT_EQ(g->first_line->left_x, 0);
  EXPECT_EQ(g->first_line->next->left_x, 20);
  EXPECT_EQ(g->first_line->baseline, 24);  // relative to the region's top
  EXPECT_EQ(doc_page->lines_relative, 1);
  EXPECT_EQ(doc_page->graphics_left, -1);
  ASSERT_NE(doc_info.page_layouts, nullptr);
  const KDL_PAGE_LAYOUT* p = doc_info.page_layouts;
  EXPECT_EQ(p->landscape, 1);
  EXPECT_EQ(p->graphics_left, -1);
  EXPECT_EQ(p->graphics_bottom, -1);
  EXPECT_EQ(p->zone_top, 176);
  EXPECT_EQ(p->zone_bottom, 265);
  EXPECT_EQ(p->frame_left, 300);
  EXPECT_EQ(p->next, nullptr);
  // A second page in the same session appends its own record.
  doc_page_release();
  TaggedPage t;
  t.page(2, 'P').fontdef(2, "Times", 'R', 2540, 10);
  t.line(1, 100, 0).font(2).word(1, 100, 170, 400, 200, "x").end_line(400, 0, 200);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2900, 0}).end();
  ASSERT_EQ(tagged_load(t.s), -2);
  fa_page_layout(doc_page);
  ASSERT_NE(doc_info.page_layouts->next, nullptr);
  EXPECT_EQ(doc_info.page_layouts->next->landscape, 0);
  EXPECT_EQ(doc_info.page_layouts->next->next, nullptr);
  // An empty page gets none.
  doc_page_release();
  TaggedPage e;
  e.page(3, 'P').end();
  ASSERT_EQ(tagged_load(e.s), -2);
  fa_page_layout(doc_page);
  EXPECT_EQ(doc_info.page_layouts->next->next, nullptr);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(doc_info.page_layouts, nullptr);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

TEST(PageLayout, ABoxWhollyBelowTheRegionStillMarksItAsTheOpenCaseHasIt) {
  LayoutFontValues fonts;
  region_page({{100, 900, 200}, {100, 900, 260}});
  add_graphic(50, 1500, 600, 1700);
  fa_page_layout(doc_page);
  EXPECT_EQ(page_region(1)->format_flags & 0x08, 0x08);
  EXPECT_EQ(line_flags(DOC_LINE_LEFT_OBSTACLE), (std::vector<uint32_t>{0, 0}));
  doc_page_release();
}

TEST(PageLayout, ColumnPositionsOfATableAreRewrittenOnlyWithinTheirBlocks) {
  LayoutFontValues fonts;
  region_page({{100, 900, 200}});
  KDL_DOC_REGION* head = page_region(1);
  head->region_flags |= 0x0001;
  head->kind_word = 2;
  head->extra_count = 2;
  auto* cols = static_cast<int32_t*>(mem_calloc(4, sizeof(int32_t)));  // 2 entries of 8 bytes
  cols[0] = 40, cols[2] = 70;
  head->extra = cols;
  // A cell region after it, of a table whose block holds 3 positions while
  // its column count claims 10.
  auto* cell = static_cast<KDL_DOC_REGION*>(fa_alloc(sizeof(KDL_DOC_REGION)));
  *cell = KDL_DOC_REGION{};
  cell->region_id = 2;
  cell->region_flags = DOC_REGION_CELL;
  cell->least_line_left = cell->least_indent_left = cell->greatest_right = -2;
  auto* table = static_cast<KDL_DOC_TABLE*>(fa_alloc(sizeof(KDL_DOC_TABLE)));
  table->table_region_id = 4;
  table->words[0] = 10;
  table->block_count = 3;
  auto* pos = static_cast<int32_t*>(mem_calloc(3, sizeof(int32_t)));
  pos[0] = 100, pos[1] = 200, pos[2] = 300;
  table->block = pos;
  doc_page->first_table = doc_page->last_table = table;
  cell->table = table;
  head->next = cell;
  doc_page->last_region = cell;
  struct Case {
    int16_t layout_word;
    std::vector<int32_t> want;
  };
  for (const Case& c : {Case{5, {100, 200, 300}}, Case{-1, {100, 200, 300}}, Case{1, {30, 130, 230}}}) {
    // Each case lays the page out afresh.
    pos[0] = 100, pos[1] = 200, pos[2] = 300;
    head->lines_laid_out = cell->lines_laid_out = 0;
    cell->layout_word = c.layout_word;
    fa_lines_to_region(doc_page);
    EXPECT_EQ(std::vector<int32_t>(pos, pos + 3), c.want) << c.layout_word;
  }
  doc_page_release();
}

TEST(PageLayout, GroupsShareTheirVerticalSpan) {
  LayoutFontValues fonts;
  session_begin();
  TaggedPage t;
  t.page().fontdef(2, "Times", 'R', 2540, 10);
  for (int id = 1; id <= 4; ++id) {
    const int y = 200 * id;
    t.line(id, 100, 0).font(2).word(1, 100, y - 30, 400, y, "x").end_line(400, 0, y);
    t.rec('t', {id, id, y - 30, 40, 'A', "", "", "", 100, y - 30, 400, y + 10, 0});
  }
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  page_region(1)->region_flags |= 0x0001;
  page_region(3)->region_flags |= 0x0001;
  for (int id = 1; id <= 4; ++id) {
    page_region(id)->top = int16_t(100 * id);
    page_region(id)->bottom = int16_t(100 * id + 50);
  }
  fa_region_spans(doc_page);
  EXPECT_EQ(page_region(1)->span_top, 100);
  EXPECT_EQ(page_region(2)->span_bottom, 250);
  EXPECT_EQ(page_region(1)->span_bottom, 250);
  EXPECT_EQ(page_region(3)->span_top, 300);
  EXPECT_EQ(page_region(4)->span_bottom, 450);
  doc_page_release();
}

// ---- the lines' page positions after the pass ----

struct Placed {
  int32_t left, right, baseline;
  std::vector<std::array<int32_t, 4>> whites;  // start, end, leader start, leader end
  bool operator==(const Placed&) const = default;
};

// Every line of the page at its page position: as the line holds it while
// `before`, else through fa_line_place.
std::vector<Placed> placed(bool before) {
  std::vector<Placed> out;
  for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
    for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
      const FA_LINE_PLACE p = fa_line_place(doc_page, l);
      Placed q{p.left, p.right, p.baseline, {}};
      if (before) {
        EXPECT_EQ(p.dx, 0);
        EXPECT_EQ(p.dy, 0);
        q = Placed{l->left_x, l->right_x, l->baseline, {}};
      }
      for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        const bool leader = w->leader_marks[0] != 0;
        q.whites.push_back({w->start + p.dx, w->end + p.dx, leader ? w->leader_start + p.dx : 0,
                            leader ? w->leader_end + p.dx : 0});
      }
      out.push_back(q);
    }
  return out;
}

// The page-layout pass moves lines, whites and leaders into their regions'
// frames and turns the left x of lines beside a left obstacle into
// indents; fa_line_place gives back the page positions they had before.
TEST(PageLayout, LinePlacesGiveThePagePositionsTheLinesHadBeforeThePass) {
  struct Line {
    int region, left, right, base;
    bool gap;    // a gap and a leader after the first word
    std::string before;  // records after the line's begin
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::array<int, 4>> graphics;  // left, top, right, bottom
    std::function<void()> tree;
    std::function<void()> after;  // what the pass must have done
  };
  const std::string cap = "[u;150;100;180;330;1;-2]";
  const uint32_t L = DOC_LINE_LEFT_OBSTACLE;
  const Case cases[] = {
      {"two regions with gaps and leaders",
       {{1, 100, 900, 200, true, ""}, {1, 140, 880, 260, true, ""}, {2, 1100, 1900, 200, true, ""}},
       {}, nullptr,
       [] {
         EXPECT_EQ(page_region(1)->first_line->next->left_x, 40);
         EXPECT_EQ(page_region(2)->first_line->baseline, 24);
       }},
      // Beside the picture the first line's left x becomes 1, the second
      // takes the indent from the first and the third its difference.
      {"lines beside a picture at the upper left",
       {{1, 700, 1500, 200, true, ""}, {1, 600, 1500, 260, false, ""}, {1, 640, 1500, 320, true, ""},
        {1, 100, 1500, 380, true, ""}},
       {{50, 170, 550, 340}}, nullptr,
       [] {
         std::vector<int> lefts;
         std::vector<uint32_t> flags;
         for (const KDL_DOC_LINE* l = page_region(1)->first_line; l; l = l->next) {
           lefts.push_back(l->left_x);
           flags.push_back(l->line_flags & DOC_LINE_LEFT_OBSTACLE);
         }
         EXPECT_EQ(flags, (std::vector<uint32_t>{L, L, L, 0}));
         EXPECT_EQ(lefts, (std::vector<int>{100, 1, 40, 0}));
       }},
      {"a drop capital",
       {{1, 100, 900, 200, false, cap}, {1, 200, 900, 260, true, ""}, {1, 205, 900, 320, false, ""},
        {1, 100, 900, 380, false, ""}},
       {}, nullptr,
       [] { EXPECT_EQ(page_region(1)->first_line->next->left_x, 1); }},
      // A body region of kind word 1 takes the page's text area for its
      // frame.
      {"a region widened to the text area",
       {{1, 100, 600, 200, false, ""}, {2, 1000, 1900, 600, true, ""}, {2, 1050, 1900, 660, false, ""}},
       {},
       [] { page_region(2)->kind_word = 1; },
       [] {
         EXPECT_EQ(page_region(2)->least_line_left, 100);
         EXPECT_EQ(page_region(2)->first_line->left_x, 900);
       }},
      // A line that is not live stays where it was.
      {"a line that is not live",
       {{1, 100, 900, 200, true, ""}, {1, 300, 900, 260, true, ""}, {1, 120, 900, 320, false, ""}},
       {},
       [] { page_region(1)->first_line->next->first_index = -1; },
       [] { EXPECT_EQ(page_region(1)->first_line->next->left_x, 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutFontValues fonts;
    session_begin();
    TaggedPage t;
    t.page().fontdef(2, "Times", 'R', 2540, 10);
    std::map<int, std::array<int, 4>> boxes;
    for (const Line& l : c.lines) {
      t.line(l.region, l.left, 0).font(2);
      t.s += l.before;
      const int mid = (l.left + l.right) / 2;
      t.word(1, l.left, l.base - 30, mid - 100, l.base, "word");
      if (l.gap) t.gap(mid - 100, 40).leader(".", mid - 60, 60);
      t.word(1, mid, l.base - 30, l.right, l.base, "two").end_line(l.right, 0, l.base);
      auto& b = boxes.try_emplace(l.region, std::array<int, 4>{l.left, l.base - 30, l.right, l.base})
                    .first->second;
      b = {std::min(b[0], l.left), std::min(b[1], l.base - 30), std::max(b[2], l.right),
           std::max(b[3], l.base)};
    }
    for (const auto& [id, b] : boxes) t.region(id, id, b[1], b[3] - b[1], b[0], b[1], b[2], b[3]);
    t.end();
    ASSERT_EQ(tagged_load(t.s), -2);
    for (const auto& g : c.graphics) add_graphic(g[0], g[1], g[2], g[3]);
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
      for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 2;
    if (c.tree) c.tree();
    const std::vector<Placed> want = placed(true);
    fa_page_layout(doc_page);
    ASSERT_EQ(doc_page->lines_relative, 1);
    EXPECT_EQ(placed(false), want);
    c.after();
    doc_page_release();
  }
}

}  // namespace
