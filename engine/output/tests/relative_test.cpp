// Pages through the layout passes: whichever form the page-layout pass
// leaves a page's lines in, every writer puts lines, gaps and leaders at
// the page positions the same page gives without that pass.
#include "text_support.h"

#include <format/fa_layout.h>

#include <algorithm>
#include <regex>
#include <tuple>
#include <vector>

namespace {

// Two regions, the lower one with a picture cutting into its upper left
// (its lines beside it get indents for their left x after the pass) and a
// drop capital; gaps and leaders on most lines.
std::string page_with_obstacles() {
  TaggedPage t;
  t.header().page();
  t.fontdef(2, "Serif", 'R', 2540, 10);
  const struct {
    int region, left, right, base;
    bool gaps;
  } lines[] = {
      {1, 100, 1900, 200, true},   {1, 140, 1900, 260, true},   {1, 100, 1500, 320, false},
      {2, 700, 1900, 1000, true},  {2, 600, 1900, 1060, false}, {2, 640, 1900, 1120, true},
      {2, 100, 1900, 1180, true},  {2, 100, 1200, 1240, false},
  };
  bool first[3] = {false, true, true};
  for (const auto& l : lines) {
    t.line(l.region, l.left, 0);
    if (first[l.region]) t.rec('e', {l.region}).font(2);
    if (l.region == 2 && l.base == 1180) t.rec('u', {1150, 100, 180, 1330, 1, -2});
    first[l.region] = false;
    const int mid = (l.left + l.right) / 2;
    t.word(1, l.left, l.base - 30, mid - 200, l.base, "one");
    if (l.gaps) t.gap(mid - 200, 50).leader(".", mid - 150, 150);
    t.word(1, mid, l.base - 30, l.right, l.base, "two").end_line(l.right, 0, l.base);
  }
  t.region(1, 1, 170, 160, 100, 170, 1900, 330);
  t.region(2, 2, 970, 280, 100, 970, 1900, 1250);
  t.rec('x', {9, 7, 50, 950, 550, 1130, "pic"});
  t.end();
  return t.s;
}

using Pos = std::tuple<char, int32_t, int32_t>;

// The page positions the tagged records of kinds 1 and 3 carry: a line's
// start ('s': x origin plus x, y), its end ('y': right edge less margin,
// y) and each gap ('h', 'l': x, width).
std::vector<Pos> tagged_positions(const std::string& s) {
  std::vector<Pos> out;
  const std::regex line_start(R"(\[s;-?\d+;(-?\d+);(-?\d+);(-?\d+))");
  const std::regex line_end(R"(\[y;(-?\d+);(-?\d+);(-?\d+))");
  const std::regex gap(R"(\[(?:h|l;"[^"]*");(-?\d+);(-?\d+))");
  for (std::sregex_iterator m(s.begin(), s.end(), line_start), e; m != e; ++m)
    out.emplace_back('s', std::stoi((*m)[1]) + std::stoi((*m)[2]), std::stoi((*m)[3]));
  for (std::sregex_iterator m(s.begin(), s.end(), line_end), e; m != e; ++m)
    out.emplace_back('y', std::stoi((*m)[1]) - std::stoi((*m)[2]), std::stoi((*m)[3]));
  for (std::sregex_iterator m(s.begin(), s.end(), gap), e; m != e; ++m)
    out.emplace_back('h', std::stoi((*m)[1]), std::stoi((*m)[2]));
  std::sort(out.begin(), out.end());
  return out;
}

// Kind 2 under engine value 24: the zone heads and the lines' and gaps'
// positions ('z', 'r', 'q', 'h'), in order.
std::vector<std::string> fa_positions(const std::string& s) {
  std::vector<std::string> out;
  const std::regex rec(R"(\[[zrqh][0-9;]*\])");
  for (std::sregex_iterator m(s.begin(), s.end(), rec), e; m != e; ++m) out.push_back(m->str());
  return out;
}

struct Written {
  std::string text;
  bool relative = false;  // the page's lines were relative when analysed
  bool indents = false;   // and a line beside the picture had an indent for its left x
};

// The page-layout pass left out for one scope (the driver's step still
// comes, so the analysis's last step does too): the layout pass alone
// makes the page's regions, and their lines keep page positions.
struct PageLayoutLeftOut {
  void (*saved)(KDL_DOC_PAGE*) = fa_page_passes.page_layout;
  PageLayoutLeftOut() { fa_page_passes.page_layout = [](KDL_DOC_PAGE*) {}; }
  ~PageLayoutLeftOut() { fa_page_passes.page_layout = saved; }
};

Written write(int kind, bool page_layout) {
  text_session(kind);
  const std::string src = page_with_obstacles();
  EXPECT_EQ(load_blocks(src, src.size()), 2);
  static Written seen;
  seen = Written{};
  after_analysis([] {
    // Each region one paragraph and each line's first gap its tab, as the
    // region passes would leave them.
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
      if (KDL_PARA_ENTRY* e = fa_paragraph_get(fa_first_live(g), FA_NORMAL))
        e->paras->current_line = fa_last_live(g);
      for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
        l->leading_tab_gap = l->first_white;
    }
    seen.relative = doc_page->lines_relative != 0;
    // The pass widens a body region to the page's text area (here over the
    // picture); the field grid counts its columns from that edge, so the
    // run without the pass takes the edges the pass made.
    static std::vector<std::pair<int16_t, int16_t>> edges;
    if (seen.relative) edges.clear();
    size_t i = 0;
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next, ++i) {
      if (seen.relative) {
        edges.emplace_back(g->least_indent_left, g->greatest_right);
      } else if (i < edges.size()) {
        g->least_indent_left = edges[i].first;
        g->greatest_right = edges[i].second;
      }
    }
    for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
      for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next)
        if ((l->line_flags & DOC_LINE_LEFT_OBSTACLE) && fa_line_place(doc_page, l).left != l->left_x)
          seen.indents = true;
  });
  int32_t rc = 0;
  if (page_layout) {
    seen.text = page_text(kind, &rc);
  } else {
    PageLayoutLeftOut off;
    seen.text = page_text(kind, &rc);
  }
  EXPECT_GT(rc, 0);
  return seen;
}

TEST(RelativeLines, EveryWriterGivesThePagePositionsOfThePageWithoutThePageLayoutPass) {
  eng_values_reset();
  eng_value_set(24, 1);
  for (int kind : {1, 2, 3, 13, 102}) {
    SCOPED_TRACE(kind);
    const Written on = write(kind, true), off = write(kind, false);
    EXPECT_FALSE(off.relative);
    EXPECT_TRUE(on.relative);
    EXPECT_TRUE(on.indents);
    if (kind == 1 || kind == 3) {
      const std::vector<Pos> want = tagged_positions(off.text);
      EXPECT_EQ(want.size(), 8u * 2 + 5);  // a gap with its leader is one white
      EXPECT_EQ(tagged_positions(on.text), want) << off.text << "\n----\n" << on.text;
    } else if (kind == 2) {
      const std::vector<std::string> want = fa_positions(off.text);
      EXPECT_EQ(std::count_if(want.begin(), want.end(), [](auto& r) { return r[1] == 'r'; }), 8) << off.text;
      EXPECT_EQ(fa_positions(on.text), want) << off.text << "\n----\n" << on.text;
    } else {
      // The drawing and the field text are made of page positions only.
      EXPECT_EQ(on.text, off.text);
    }
  }
  eng_values_reset();
}

// The page text runs the page-layout pass once per page: one layout record
// per page of the session, in page order, until the session ends.
TEST(RelativeLines, ThePageTextLeavesOneLayoutRecordPerPage) {
  text_session(1);
  for (char orient : {'L', 'P'}) {
    TaggedPage t;
    if (orient == 'L') t.header();
    t.page(orient == 'L' ? 1 : 2, orient).line(1, 100, 0).rec('e', {1}).text("ab");
    t.end_line(900, 0, 150).region(1, 1, 120, 40, 100, 120, 900, 160).end();
    ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
    int32_t rc = 0;
    page_text(1, &rc);
    EXPECT_GT(rc, 0);
    eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  }
  std::vector<int> landscape;
  for (const KDL_PAGE_LAYOUT* p = doc_info.page_layouts; p; p = p->next) landscape.push_back(p->landscape);
  EXPECT_EQ(landscape, (std::vector<int>{1, 0}));
  fa_end_session(0);
  EXPECT_EQ(doc_info.page_layouts, nullptr);
}

}  // namespace
