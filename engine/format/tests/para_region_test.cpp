// The region formatting pass: block and list marks, the alignment class
// and the region's measures; centred lines; leading tab gaps and tab items.
#include "para_support.h"

#include <random>

namespace {

uint32_t flags_of(KDL_DOC_REGION* g, int line) { return nth_line(g, line)->line_flags; }

// ---- block and list marks ----

TEST(RegionPass, BlockMarks) {
  CharClasses classes;
  struct Case {
    const char* name;
    std::vector<LineDef> lines;
    std::vector<int> marked;  // by line: 1 with the block mark
    int block_first, block_last;  // fa_next_block from line 0; -1 none
  } cases[] = {
      {"two aligned lines", {{"aa"}, {"bb"}}, {0, 0}, -1, -1},
      {"three aligned lines", {{"aa"}, {"bb"}, {"cc"}}, {1, 1, 0}, 0, 2},
      {"five even lines, then a larger gap",
       {{"aa"}, {"bb"}, {"cc"}, {"dd"}, {"ee"}, {"ff", 100, 450}},
       {1, 1, 1, 1, 0, 0}, 0, 4},
      {"an indented third line", {{"aa"}, {"bb"}, {"cc", 160}, {"dd", 160}}, {0, 0, 0, 0}, -1, -1},
      {"a block after an indented line", {{"aa", 160}, {"bb"}, {"cc"}, {"dd"}}, {0, 1, 1, 0}, 1, 3},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page(c.lines);
    fa_block_marks(g);
    for (size_t k = 0; k < c.marked.size(); ++k)
      EXPECT_EQ((flags_of(g, int(k)) & DOC_LINE_BLOCK) != 0, c.marked[k] == 1) << c.name << " line " << k;
    KDL_DOC_LINE* last = nullptr;
    KDL_DOC_LINE* first = fa_next_block(g->first_line, &last);
    if (c.block_first < 0) {
      EXPECT_EQ(first, nullptr) << c.name;
    } else {
      ASSERT_NE(first, nullptr) << c.name;
      EXPECT_EQ(first->line_number, c.block_first) << c.name;
      EXPECT_EQ(last->line_number, c.block_last) << c.name;
    }
    end_session_pool_empty();
  }
}

TEST(RegionPass, ListMarks) {
  CharClasses classes;
  auto repeat = [](int n, const char* text) { return std::vector<LineDef>(size_t(n), LineDef{text}); };
  std::vector<LineDef> sixteen = repeat(16, "Aa bb");
  for (int i = 0; i < 4; ++i) sixteen.insert(sixteen.begin() + 5 * i, LineDef{"aa bb"});
  std::vector<LineDef> fifteen = repeat(15, "Aa bb");
  for (int i = 0; i < 5; ++i) fifteen.insert(fifteen.begin() + 4 * i, LineDef{"aa bb"});
  struct Case {
    const char* name;
    std::vector<LineDef> lines;
    int h_mark_line;  // -1 none
    bool list;
  } cases[] = {
      {"three lines of capitalised words", {{"Alpha One"}, {"Beta Two"}, {"Gamma Three"}}, -1, true},
      {"one of them ending in a comma", {{"Alpha One"}, {"Beta Two,"}, {"Gamma Three"}}, -1, false},
      {"three lines opening a bracket", {{"(a) One"}, {"(b) Two,"}, {"(c) Three"}}, -1, true},
      {"with a hyphenation mark", {{"(a) One"}, {"(b) Two"}, {"(c) Three"}}, 0, false},
      {"running text", {{"alpha one"}, {"beta two"}, {"gamma three"}}, -1, false},
      {"16 of 20 capitals", sixteen, -1, true},
      {"15 of 20 capitals", fifteen, -1, false},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page(c.lines);
    if (c.h_mark_line >= 0) mark_after_line(nth_line(g, c.h_mark_line), 'H');
    fa_block_marks(g);
    fa_list_marks(g);
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      EXPECT_EQ((l->line_flags & DOC_LINE_LIST) != 0, c.list) << c.name << " line " << l->line_number;
    EXPECT_EQ(g->list_region, 0) << c.name;
    end_session_pool_empty();
  }
}

TEST(RegionPass, ListRegion) {
  CharClasses classes;
  for (int dollars : {8, 7}) {
    std::vector<LineDef> lines = {{"Head"}};
    for (int i = 0; i < 10; ++i) lines.push_back(LineDef{i < dollars ? "$5 aa" : "aa bb", 100 + 37 * i});
    KDL_DOC_REGION* g = para_page(lines);
    fa_list_region(g);
    EXPECT_EQ(g->list_region, dollars == 8 ? 1 : 0) << dollars;
    EXPECT_EQ((flags_of(g, 0) & DOC_LINE_LIST) != 0, false) << "the first line is never marked";
    EXPECT_EQ((flags_of(g, 10) & DOC_LINE_LIST) != 0, dollars == 8) << dollars;
    end_session_pool_empty();
  }
}

// ---- region values ----

TEST(RegionPass, AlignmentClass) {
  CharClasses classes;
  struct Case {
    const char* name;
    std::vector<int> right;  // right x by line
    uint32_t flag;           // set on the first `flagged` lines
    int flagged;
    int16_t expect;
  } cases[] = {
      // 1000, 996, 993, 992 are one group, without three consecutive lines;
      // a line at 991 opens a group of its own, one at 992 joins and makes
      // lines 0, 1, 2 consecutive.
      {"991 opens a group", {1000, 991, 996, 200, 993, 992}, 0, 0, 2},
      {"992 joins the group", {1000, 992, 996, 200, 993, 992}, 0, 0, 1},
      {"three lines", {500, 500, 500}, 0, 0, 2},
      {"five flush lines", {500, 500, 500, 500, 500}, 0, 0, 1},
      {"centred lines", {900, 863, 826, 789, 752, 715, 678, 641, 604, 567, 530, 493}, DOC_LINE_CENTRED, 10, 3},
      {"listed lines", {900, 863, 826, 789, 752, 715, 678, 641, 604, 567, 530, 493}, DOC_LINE_LIST, 10, 4},
      {"few listed lines", {900, 863, 826, 789, 752, 715, 678, 641, 604, 567, 530, 493}, DOC_LINE_LIST, 9, 2},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page(std::vector<LineDef>(c.right.size(), LineDef{"aa"}));
    for (size_t k = 0; k < c.right.size(); ++k) {
      nth_line(g, int(k))->right_x = int16_t(c.right[k]);
      if (int(k) < c.flagged) nth_line(g, int(k))->line_flags |= c.flag;
    }
    EXPECT_EQ(fa_alignment_class(g), c.expect) << c.name;
    end_session_pool_empty();
  }
}

// Hand-made paragraphs sharing measures: the spacing measure used most
// (at least twice, the smaller mean on equal uses), the left margin (the
// smaller mean of the most used first-line and other-lines measures) and
// the right edge; the page references stay as they were.
TEST(RegionPass, RegionMeasures) {
  CharClasses classes;
  KDL_DOC_REGION* g = para_page(std::vector<LineDef>(5, LineDef{"aa"}));
  auto measure = [](int kind, std::initializer_list<int> xs) {
    KDL_PERMFZ* m = fa_permfz_new(kind, 0);
    for (int x : xs) fa_permfz_add(int16_t(x), m);
    return m;
  };
  KDL_PERMFZ* s50 = measure(0, {50, 50});
  KDL_PERMFZ* s48 = measure(0, {48});
  KDL_PERMFZ* s40 = measure(0, {40});
  KDL_PERMFZ* first = measure(1, {140, 140});
  KDL_PERMFZ* others = measure(2, {100, 100, 100});
  KDL_PERMFZ* edge = measure(4, {900});
  KDL_PERMFZ* spacing[5] = {s50, s48, s50, s48, s40};
  for (int k = 0; k < 5; ++k) {
    KDL_PPD* d = fa_paragraph_get(nth_line(g, k), FA_NORMAL)->paras->descriptor;
    KDL_PERMFZ* slots[3][2] = {{spacing[k], nullptr}, {k == 0 ? first : nullptr, nullptr},
                               {k == 1 ? others : nullptr, nullptr}};
    for (int s = 0; s < 3; ++s)
      if (slots[s][0]) {
        fa_ppd_slot_release(d, s);
        d->ppdfz[s] = slots[s][0];
        slots[s][0]->page_refs++;
      }
    if (k == 2) {
      d->ppdfz[4] = edge;
      edge->page_refs++;
    }
  }
  const uint16_t refs50 = s50->page_refs, refs48 = s48->page_refs;
  EXPECT_EQ(fa_region_spacing(g), s48);
  EXPECT_EQ(s50->page_refs, refs50);
  EXPECT_EQ(s48->page_refs, refs48);
  g->align_class = 3;
  EXPECT_EQ(fa_region_left_margin(g), nullptr);
  EXPECT_EQ(fa_region_right_edge(g), nullptr);
  g->align_class = 2;
  EXPECT_EQ(fa_region_left_margin(g), others);
  EXPECT_EQ(fa_region_right_edge(g), nullptr);
  g->align_class = 1;
  EXPECT_EQ(fa_region_right_edge(g), edge);
  end_session_pool_empty();
}

// A spacing measure used once is never the region's.
TEST(RegionPass, SpacingUsedOnceIsNotTaken) {
  CharClasses classes;
  KDL_DOC_REGION* g = para_page({{"aa"}, {"bb", 100, 200}, {"cc", 100, 400}});
  for (int k = 0; k < 3; ++k) hyp_at(g, k, k);
  EXPECT_EQ(fa_region_spacing(g), nullptr);
  end_session_pool_empty();
}

// ---- centring ----

TEST(CentredLines, CentreFit) {
  CharClasses classes;
  struct Case {
    const char* name;
    int lo, hi, left, right, pct;
    int expect;
  } cases[] = {
      {"margins 300 and 340 (53 %)", 0, 1000, 300, 340, 10, 1},
      {"margins 330 and 400 (54 %, truncated)", 0, 1000, 330, 400, 10, 1},
      {"margins 200 and 440 (68 %, 38 quarter cells)", 0, 1000, 200, 440, 10, 2},
      {"margins 440 and 200: right of centre", 0, 1000, 440, 200, 10, 3},
      {"margins 300 and 360", 0, 1000, 300, 360, 10, 1},
      {"a margin below the share", 0, 1000, 50, 400, 10, 0},
      {"a window of 79 quarter cells", 0, 500, 200, 200, 10, 0},
      {"a window of 80 quarter cells", 0, 508, 200, 200, 10, 1},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page({{"aa"}, {"bb"}, {"cc"}});
    KDL_DOC_LINE* l = nth_line(g, 0);
    l->left_x = int16_t(c.lo + c.left);
    l->right_x = int16_t(c.hi - c.right);
    EXPECT_EQ(fa_centre_fit(l, int16_t(c.lo), int16_t(c.hi), c.pct), c.expect) << c.name;
    end_session_pool_empty();
  }
}

TEST(CentredLines, CentredLike) {
  CharClasses classes;
  struct Case {
    const char* name;
    LineDef a, b;
    int expect;
  } cases[] = {
      {"same left x", {"aaaa bbbb cccc"}, {"aaaa"}, 0},
      {"one centre", {"aaaa bbbb cccc"}, {"aaaa bbbb", 130}, 1},
      {"centres 30 apart", {"aaaa bbbb cccc"}, {"aaaa bbbb", 160}, 0},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page({c.a, c.b, {"cc"}});
    EXPECT_EQ(fa_centred_like(nth_line(g, 0), nth_line(g, 1)), c.expect) << c.name;
    end_session_pool_empty();
  }
}

// A title in a font above 14 points at the top of the region, ten cells
// wide or more: its centring stands. As a narrow line it is rejected.
TEST(CentredLines, TitleAboveFourteenPointsStands) {
  CharClasses classes;
  FontsSaved fonts;
  for (bool wide : {true, false}) {
    KDL_DOC_REGION* g = para_page({{wide ? "The Annual Report" : "The", 300},
                                   {"aaaa bbbb cccc dddd eeee ffff"},
                                   {"aaaa bbbb cccc dddd eeee ffff"},
                                   {"aaaa bbbb cccc dddd eeee ffff"}});
    fa_fonts[1] = fa_fonts[0];
    fa_fonts[1].point_size = 16;
    nth_line(g, 0)->line_font = 1;
    KDL_PARA_ENTRY* e = fa_paragraph_get(nth_line(g, 0), FA_NORMAL);
    hyp_at(g, 1, 3);
    nth_line(g, 0)->centred = 1;
    EXPECT_EQ(fa_centred_reject(e, nullptr), 0) << wide;
    end_session_pool_empty();
  }
}

// A centred title over a flush paragraph becomes a one-line CENTERED
// paragraph through the region pass.
TEST(CentredLines, TitleSplitOffByTheRegionPass) {
  CharClasses classes;
  const std::string full = "aaaa bbbb cccc dddd eeee ffff";
  KDL_DOC_REGION* g = tagged_region({{"the title", 235}, {full}, {full}, {full}, {full}, {full}, {"aaaa"}});
  fa_region_format(g);
  ASSERT_NE(g->paragraphs, nullptr);
  EXPECT_EQ(g->paragraphs->paras->descriptor->type, FA_CENTERED);
  EXPECT_NE(flags_of(g, 0) & DOC_LINE_CENTRED, 0u);
  ASSERT_NE(g->paragraphs->next, nullptr);
  EXPECT_EQ(g->paragraphs->next->paras->descriptor->type, FA_NORMAL);
  EXPECT_EQ(coverage_fault(g), "");
  end_session_pool_empty();
}

// ---- leading tab gaps ----

TEST(TabGaps, SameLabelKind) {
  CharClasses classes;
  struct Case {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"3.", "4.", 1}, {"iv)", "v)", 1}, {"a.", "b.", 1}, {"iv", "x", 1},
      {"12", "7", 1},  {"3.", "b)", 0},  {"Note", "See", 0}, {"iv)", "v.", 0},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = para_page({{std::string(c.a) + " aaaa"}, {std::string(c.b) + " bbbb"}, {"cc"}});
    EXPECT_EQ(fa_same_label_kind(nth_line(g, 0)->first_white, nth_line(g, 1)->first_white), c.expect)
        << c.a << " / " << c.b;
    end_session_pool_empty();
  }
}

TEST(TabGaps, FindTheLeadingTabGap) {
  CharClasses classes;
  struct Case {
    const char* name;
    std::vector<TaggedLine> lines;
    int first, cur;   // the hypothesis
    int white;        // the white found on the first line; -1 none
    std::function<void(KDL_DOC_REGION*)> setup;
  } cases[] = {
      // A marker and a gap of 20 (3 quarter cells, more than 2).
      {"numbered marker", {{"1. aaaa bbbb"}, {"cccc"}}, 0, 0, 0, nullptr},
      // A gap of 12 (2 quarter cells) after the marker.
      {"numbered marker, narrow gap", {{"1. aaaa bbbb", 100, 0, 12}, {"cccc"}}, 0, 0, -1, nullptr},
      // "iii." ends before the second white: 20 (3) is not enough, 60 (9) is.
      {"marker before the second white, 20", {{"i ii. aaaa bbbb", 100, 0, 12}, {"cccc"}}, 0, 0, -1, nullptr},
      {"marker before the second white, 60", {{"i ii. aaaa bbbb", 100, 0, 12}, {"cccc"}}, 0, 0, 1,
       [](KDL_DOC_REGION* g) {
         KDL_DOC_LINE* l = nth_line(g, 0);
         KDL_DOC_WHITE* w = nth_white(l, 1);
         const int dx = 40;
         w->end = int16_t(w->end + dx);
         for (KDL_DOC_WHITE* x = w->next; x; x = x->next) {
           x->start = int16_t(x->start + dx);
           x->end = int16_t(x->end + dx);
         }
         l->right_x = int16_t(l->right_x + dx);
       }},
      // A two-line hanging indent: the second line starts behind the gap.
      {"hanging indent", {{"Note aaaa bbbb cccc", 100, 0, 60}, {"cccc dddd eeee", 200}}, 0, 1, 0, nullptr},
      // The two lines centred like each other: no gap.
      {"centred like each other", {{"Note aaaa bbbb cccc", 100, 0, 60}, {"cccccc", 200}}, 0, 1, -1, nullptr},
      {"a form blank", {{"Name aaaa bbbb cccc"}, {"dddd"}}, 0, 0, 1,
       [](KDL_DOC_REGION* g) { nth_white(nth_line(g, 0), 1)->flag_word |= FA_WHITE_VERY_WIDE; }},
      {"plain words", {{"Name aaaa bbbb cccc"}, {"dddd"}}, 0, 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = tagged_region(c.lines);
    region_extent(g);
    if (c.setup) c.setup(g);
    KDL_PARA* h = hyp_at(g, c.first, c.cur);
    KDL_DOC_LINE* l = nth_line(g, c.first);
    EXPECT_EQ(fa_tab_gap_find(l, h), c.white < 0 ? nullptr : nth_white(l, c.white)) << c.name;
    end_session_pool_empty();
  }
}

// The first paragraph of a region that continues the last paragraph of
// the region formatted before gets no leading tab gap.
TEST(TabGaps, ContinuedFromThePreviousRegion) {
  CharClasses classes;
  for (uint16_t continued : {uint16_t(1), uint16_t(0)}) {
    KDL_DOC_REGION* g = tagged_region({{"1. aaaa bbbb"}, {"cccc"}});
    KDL_PARA before{};
    before.continued = continued;
    KDL_PARA_ENTRY before_entry{};
    before_entry.paras = &before;
    KDL_DOC_REGION previous{};
    previous.paragraphs = &before_entry;
    fa_last_formatted_region = &previous;
    hyp_at(g, 0, 0);
    fa_tab_gaps(g);
    fa_last_formatted_region = nullptr;
    KDL_DOC_LINE* l = nth_line(g, 0);
    EXPECT_EQ(l->leading_tab_gap, continued ? nullptr : l->first_white) << continued;
    EXPECT_EQ(g->paragraphs->paras->descriptor->ppdfz[3] != nullptr, continued == 0) << continued;
    end_session_pool_empty();
  }
}

// A two-line hanging indent through the region pass: the first line keeps
// its gap and the descriptor the text position behind it.
TEST(TabGaps, HangingIndentThroughTheRegionPass) {
  CharClasses classes;
  KDL_DOC_REGION* g = tagged_region({{"Note aaaa bbbb cccc dddd", 100, 0, 60},
                                     {"eeee ffff gggg hhhh", 200},
                                     {"Next aaaa bbbb cccc dddd", 100, 250},
                                     {"eeee", 200, 300}});
  fa_region_format(g);
  ASSERT_NE(g->paragraphs, nullptr);
  KDL_DOC_LINE* l = nth_line(g, 0);
  EXPECT_EQ(l->leading_tab_gap, l->first_white);
  const KDL_PPD* d = g->paragraphs->paras->descriptor;
  ASSERT_NE(d->ppdfz[3], nullptr);
  EXPECT_EQ(fa_mean(d->ppdfz[3]), 200);
  EXPECT_EQ(coverage_fault(g), "");
  end_session_pool_empty();
}

// ---- tab items ----

// A two-column tab set over "1. text" items becomes hanging-indent
// paragraphs sharing one permanent descriptor; the tab set's own
// descriptor, permanent and used twice, loses one use.
TEST(TabItems, TwoColumnTabSetBecomesParagraphs) {
  CharClasses classes;
  for (bool fits : {true, false}) {
    KDL_DOC_REGION* g = tagged_region({{"1. aaaa bbbb cccc"},
                                       {"dddd eeee", 140},
                                       {"2. ffff gggg hhhh", 100, 0, fits ? 20 : 80},
                                       {"iiii", 140}});
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_flags |= DOC_LINE_SKIP;
    // The permanent descriptor the items will share.
    auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
    fa_ppd_init_local(p, FA_NORMAL);
    fa_ppd_set_font(p, 0);
    fa_ppd_add_sample(100, p, 1);
    fa_ppd_add_sample(140, p, 3);
    p->inst = 1;
    fa_ppd_promote(p);
    KDL_TPD* tpd = fa_tpd_new_local(0);
    fa_tpd_promote(tpd);
    tpd->inst = 2;
    auto* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
    g->tab_descriptors = list;
    KDL_TABSET set{};
    set.first = nth_line(g, 0);
    set.last = nth_line(g, 3);
    set.count = 2;
    set.stops[0] = KDL_TABSET_STOP{100, 120, -2, -2, 0, {0, 0}, FA_TAB_LEFT, 0};
    set.stops[1] = KDL_TABSET_STOP{140, 270, -2, -2, 0, {0, 0}, FA_TAB_LEFT, 0};
    set.descriptor = tpd;
    ASSERT_NE(fa_tabset_store(&set, list), nullptr);
    fa_tab_items(g);
    if (fits) {
      EXPECT_EQ(list->count, 0);
      EXPECT_EQ(tpd->inst, 1);
      ASSERT_NE(g->paragraphs, nullptr);
      ASSERT_NE(g->paragraphs->next, nullptr);
      EXPECT_EQ(g->paragraphs->paras->descriptor, p);
      EXPECT_EQ(g->paragraphs->next->paras->descriptor, p);
      EXPECT_EQ(g->paragraphs->paras->current_line, nth_line(g, 1));
      EXPECT_EQ(g->paragraphs->next->paras->current_line, nth_line(g, 3));
      EXPECT_EQ(nth_line(g, 0)->leading_tab_gap, nth_line(g, 0)->first_white);
      EXPECT_EQ(p->inst, 4);
    } else {
      // The second item's text starts 60 right of the first one's.
      EXPECT_EQ(list->count, 1);
      EXPECT_EQ(tpd->inst, 2);
      EXPECT_EQ(g->paragraphs, nullptr);
    }
    EXPECT_EQ(coverage_fault(g), "");
    end_session_pool_empty();
  }
}

// A paragraph whose first line has gaps but no leading tab gap takes the
// descriptor of a similar paragraph with one when its label is of the same
// kind ("3." and "4.").
TEST(TabItems, HangingTabMatch) {
  CharClasses classes;
  KDL_DOC_REGION* g = tagged_region({{"3. aaaa bbbb", 100, 0, 40}, {"cccc", 140, 150}, {"4. dddd eeee", 100, 250, 40}});
  KDL_PARA* a = hyp_at(g, 0, 1);
  KDL_PARA* b = hyp_at(g, 2, 2);
  nth_line(g, 0)->leading_tab_gap = nth_line(g, 0)->first_white;
  fa_ppd_add_sample(nth_line(g, 0)->first_white->end, a->descriptor, 3);
  fa_paragraphs_commit(g);
  KDL_PPD* da = a->descriptor;
  ASSERT_GT(da->compid, 0);
  ASSERT_NE(b->descriptor, da);
  EXPECT_EQ(fa_hanging_tab_match(b->entry, g), 1);
  EXPECT_EQ(b->descriptor, da);
  EXPECT_EQ(nth_line(g, 2)->leading_tab_gap, nth_line(g, 2)->first_white);
  end_session_pool_empty();
}

// ---- the pass over random regions ----

// After the pass every shown line is in exactly one paragraph, in line
// order; the session's end leaves nothing in the pool.
TEST(RegionPass, ParagraphsCoverEveryShownLineOnce) {
  CharClasses classes;
  std::mt19937 rng(42);
  const char* words[] = {"1.", "a)", "-", "(b)", "The", "word", "of", "text,", "end.", "EXAM-", "ok:", "$4", "iv)"};
  for (int round = 0; round < 150; ++round) {
    std::vector<TaggedLine> lines;
    const int n = 1 + int(rng() % 12);
    int base = 100;
    for (int k = 0; k < n; ++k) {
      TaggedLine l;
      const int w = 1 + int(rng() % 6);
      for (int i = 0; i < w; ++i) l.text += std::string(i ? " " : "") + words[rng() % 13];
      l.x = 100 + int(rng() % 4) * 40 + (rng() % 5 == 0 ? 300 : 0);
      base += 30 + int(rng() % 4) * 20;
      l.base = base;
      l.gap0 = 20 + int(rng() % 3) * 30;
      lines.push_back(l);
    }
    KDL_DOC_REGION* g = tagged_region(lines);
    ASSERT_NE(g, nullptr);
    g->region_kind = uint16_t(1 + rng() % 3);
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      if (rng() % 9 == 0) l->line_flags |= DOC_LINE_SKIP;
    fa_region_format(g);
    EXPECT_EQ(coverage_fault(g), "") << "round " << round;
    end_session_pool_empty();
  }
}

// A cancel during the first assembly: the region keeps no measure.
TEST(RegionPass, CancelledAssemblyLeavesNoRegionMeasures) {
  CharClasses classes;
  const std::string full = "aaaa bbbb cccc";
  KDL_DOC_REGION* g = tagged_region({{full}, {full}, {full}, {full}, {full}, {"aa"}});
  host_script_cancel_at(host_script_counts()->interacts[C_INTERACT_PROGRESS] + 1);
  fa_region_format(g);
  host_script_cancel_at(0);
  eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
  EXPECT_EQ(g->align_class, 0);
  EXPECT_EQ(g->left_margin, nullptr);
  EXPECT_EQ(g->spacing, nullptr);
  end_session_pool_empty();
}

}  // namespace
