// Tab stops: line spans and the value test, the stop evaluation, white
// classification, tab descriptors, tab sets and the region tab-stop pass.
#include "format_support.h"

#include <format/tabs.h>

#include <cstring>
#include <functional>
#include <utility>

namespace {

// Font 0 has column width 2540: a cell is 25.4 units, a quarter cell 6.35.
constexpr int kCell = 25;

// A word at x, one cell a character.
struct W {
  std::string text;
  int x;
};
struct LineSpec {
  std::vector<W> words;
  int baseline = 0;  // 0: 100 + 50 k
};

// A page of one region (id 1) whose lines hold the words at their places;
// every line has line font 0.
KDL_DOC_REGION* words_page(const std::vector<LineSpec>& lines) {
  session_begin();
  TaggedPage t;
  t.page();
  int k = 0;
  for (const LineSpec& l : lines) {
    t.line(1, l.words.front().x, 0);
    int end = l.words.front().x;
    bool first = true;
    for (const W& w : l.words) {
      if (!first) t.gap(end, w.x - end);
      const int right = w.x + int(w.text.size()) * kCell;
      t.word(1, w.x, 0, right, 10, w.text);
      end = right;
      first = false;
    }
    t.end_line(end, 0, l.baseline ? l.baseline : 100 + 50 * k);
    ++k;
  }
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
  tagged_load(t.s);
  KDL_DOC_REGION* g = page_region(1);
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 0;
  return g;
}

KDL_DOC_LINE* nth_line(KDL_DOC_REGION* g, int n) {
  KDL_DOC_LINE* l = g->first_line;
  while (l && n-- > 0) l = l->next;
  return l;
}

KDL_DOC_WHITE* nth_white(KDL_DOC_LINE* l, int n) {
  KDL_DOC_WHITE* w = l->first_white;
  while (w && n-- > 0) w = w->next;
  return w;
}

KDL_TABSET_STOP interval(int left, int right, int type = FA_TAB_LEFT) {
  KDL_TABSET_STOP s{};
  s.left = int16_t(left);
  s.right = int16_t(right);
  s.align_x = s.centre_x = -2;
  s.type = int16_t(type);
  return s;
}

// ---- spans and values ----

TEST(LineSpan, IntervalsOnALine) {
  // "ab" at 100..150, "cdef" at 300..400, "g" at 500..525.
  KDL_DOC_REGION* g = words_page({{{{"ab", 100}, {"cdef", 300}, {"g", 500}}}});
  KDL_DOC_LINE* L = g->first_line;
  KDL_DOC_WHITE* w0 = nth_white(L, 0);
  KDL_DOC_WHITE* w1 = nth_white(L, 1);
  const int calls = host_script_counts()->interacts[1];
  struct Case {
    int lo, hi;
    int first, last;
    KDL_DOC_WHITE *before, *after;
  } cases[] = {
      {280, 420, 2, 5, w0, w1},     // the middle word
      {90, 160, 0, 1, nullptr, w0},  // the first word
      {280, 600, 2, 6, w0, nullptr}, // to the line's end
      {600, 700, 7, 6, nullptr, nullptr},  // right of the line: empty after its last
      {10, 90, 0, -1, nullptr, nullptr},   // left of it: empty at its start
      {170, 200, 2, 1, w0, w0},            // ends inside a white: empty, that white after
  };
  for (const Case& c : cases) {
    KDL_TABSET_STOP s = interval(c.lo, c.hi);
    KDL_LINE_SPAN span{};
    fa_line_span(&s, L, &span);
    EXPECT_EQ(span.first, c.first) << c.lo << ".." << c.hi;
    EXPECT_EQ(span.last, c.last) << c.lo << ".." << c.hi;
    EXPECT_EQ(span.before, c.before) << c.lo << ".." << c.hi;
    EXPECT_EQ(span.after, c.after) << c.lo << ".." << c.hi;
  }
  EXPECT_EQ(host_script_counts()->interacts[1] - calls, int(std::size(cases)));
}

TEST(LineSpan, ValueTest) {
  CharClasses classes;
  const struct {
    const char* text;
    int value, separator;
    int offset;  // alignment x - end x
  } cases[] = {
      {"123.45", 1, 1, -76},  // (3 x 2540 + 50) / 100 left of the end
      {"1.2.3", 0, 1, -51},
      {"ok", 0, 0, 0},
      {"1ok0o", 1, 0, 0},     // 'o' counts as a digit in five characters or more
      {"1ok", 0, 0, 0},
      {"(12)", 1, 0, 0},
      {"Ab12", 1, 0, 0},      // half digits; only lower case first refuses
      {"Abc12", 0, 0, 0},     // too few digits
      {"--", 1, 0, 0},        // an empty value: every character a digit
      {"a12", 0, 0, 0},       // lower case first
  };
  for (const auto& c : cases) {
    KDL_DOC_REGION* g = words_page({{{{c.text, 100}}}});
    KDL_DOC_LINE* L = g->first_line;
    KDL_TABSET_STOP s = interval(50, 1000);
    KDL_LINE_SPAN span{};
    fa_line_span(&s, L, &span);
    int value = -1, sep = -1;
    const int16_t x = fa_value_span(&span, &value, &sep);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(sep, c.separator) << c.text;
    if (c.value) {
      EXPECT_EQ(x - span.end_x, c.offset) << c.text;
    }
    doc_page_release();
  }
}

TEST(LineSpan, AValueSpansAtMostTwoWords) {
  CharClasses classes;
  KDL_DOC_REGION* g = words_page({{{{"12", 100}, {"34", 200}, {"56", 300}}}});
  KDL_LINE_SPAN span{};
  int value, sep;
  for (auto [hi, want] : {std::pair{160, 1}, {260, 1}, {360, 0}}) {
    KDL_TABSET_STOP s = interval(50, hi);
    fa_line_span(&s, g->first_line, &span);
    fa_value_span(&span, &value, &sep);
    EXPECT_EQ(value, want) << hi;
  }
}

// ---- stop evaluation ----

// A column of four lines, each "x" then a word placed by `place`.
KDL_DOC_REGION* column_page(const std::vector<std::string>& items, const std::function<int(const std::string&)>& place) {
  std::vector<LineSpec> lines;
  for (const std::string& s : items) lines.push_back({{{"x", 100}, {s, place(s)}}});
  lines.push_back({{{"end", 100}, {"of", 1500}}});  // the region reaches further right
  return words_page(lines);
}

TEST(StopEvaluation, ChoosesTheTypeThatFits) {
  CharClasses classes;
  const std::vector<std::string> numbers = {"1", "22", "333", "4444"};
  const struct {
    const char* name;
    std::vector<std::string> items;
    std::function<int(const std::string&)> place;
    int type;
  } cases[] = {
      {"left", {"a", "bbbbb", "cc", "dddd"}, [](const std::string&) { return 400; }, FA_TAB_LEFT},
      {"right", {"a", "bb", "ccc", "dddd"}, [](const std::string& s) { return 700 - int(s.size()) * kCell; },
       FA_TAB_RIGHT},
      // Whole numbers aligned right are aligned at their (unwritten) point.
      {"integers", numbers, [](const std::string& s) { return 700 - int(s.size()) * kCell; }, FA_TAB_DECIMAL},
      {"decimal", {"1.5", "22.25", "3.125", "444.0"},
       [](const std::string& s) { return 500 - int(s.find('.')) * kCell; }, FA_TAB_DECIMAL},
      {"centre", {"a", "bbbbbbb", "ccc", "ddddd"},
       [](const std::string& s) { return 600 - int(s.size()) * kCell / 2; }, FA_TAB_CENTRE},
  };
  for (const auto& c : cases) {
    KDL_DOC_REGION* g = column_page(c.items, c.place);
    int16_t lo = 0x7FFF, hi = -1;
    for (int i = 0; i < 4; ++i) {
      KDL_DOC_WHITE* w = nth_white(nth_line(g, i), 0);
      lo = std::min<int16_t>(lo, w->end);
      hi = std::max<int16_t>(hi, nth_line(g, i)->right_x);
    }
    KDL_TABSET_STOP s = interval(lo, hi);
    fa_stop_evaluate(&s, g->first_line, 3);
    EXPECT_EQ(s.type, c.type) << c.name;
    EXPECT_LE(s.misfit, 20) << c.name;
    doc_page_release();
  }
}

// The misfits are summed wide: 400 lines of misfit 100 give 100, where a
// 16-bit sum wraps past about 324 lines.
TEST(StopEvaluation, MeanMisfitOverManyLines) {
  std::vector<LineSpec> lines;
  for (int i = 0; i < 400; ++i) lines.push_back({{{"abc", 900}}, 100 + 5 * i});
  KDL_DOC_REGION* g = words_page(lines);
  ASSERT_EQ(nth_line(g, 399)->line_number, 399);
  KDL_TABSET_STOP s = interval(100, 1200);
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) fa_line_span(&s, l, &l->span);
  EXPECT_EQ(fa_stop_misfit(g->first_line, 399), 100);
  doc_page_release();
}

// ---- whites ----

struct WhiteCase {
  const char* name;
  std::vector<W> words;
  std::vector<uint16_t> flags;  // per white
  uint32_t line_flags;          // of 0x3
};

TEST(Whites, ClassifiedLineByLine) {
  CharClasses classes;
  const WhiteCase cases[] = {
      {"two numbers", {{"12", 100}, {"34", 200}}, {0x0001 | 0x0004 | 0x0020}, 0x1},
      {"narrow white", {{"12", 100}, {"34", 150 + 20}}, {0}, 0x1},
      {"first word ends in a comma", {{"12,", 100}, {"34", 250}}, {0x0020}, 0x1},
      {"seven cells apart", {{"ab", 100}, {"cd", 150 + 7 * kCell + 5}}, {0x0020}, 0},
      {"three words wide apart", {{"ab", 100}, {"cd", 150 + 7 * kCell + 5}, {"ef", 500}}, {0x0060, 0x0020}, 0},
  };
  for (const WhiteCase& c : cases) {
    KDL_DOC_REGION* g = words_page({{c.words}});
    fa_whites_classify(g);
    KDL_DOC_LINE* L = g->first_line;
    int i = 0;
    for (KDL_DOC_WHITE* w = L->first_white; w; w = w->next, ++i) {
      ASSERT_LT(size_t(i), c.flags.size()) << c.name;
      EXPECT_EQ(w->flag_word, c.flags[size_t(i)]) << c.name << " white " << i;
    }
    EXPECT_EQ(L->line_flags & 0x3, c.line_flags) << c.name;
    doc_page_release();
  }
}

// A plain gap among underscore blanks is a form line's blank (0x40) once
// two blanks stand beside it; the blanks never get it from the count.
TEST(Whites, FormLineBlanks) {
  for (int blanks : {2, 1}) {
    session_begin();
    TaggedPage t;
    t.page().line(1, 100, 0).word(1, 100, 0, 150, 10, "ab").gap(150, 50);
    t.word(1, 200, 0, 250, 10, "cd");
    int x = 250;
    for (int b = 0; b < blanks; ++b) {
      t.leader("_", x, 100).word(1, x + 100, 0, x + 150, 10, "ef");
      x += 150;
    }
    t.end_line(x, 0, 100).rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
    tagged_load(t.s);
    KDL_DOC_LINE* L = page_region(1)->first_line;
    ASSERT_NE(nth_white(L, blanks), nullptr);
    ASSERT_EQ(nth_white(L, 1)->leader_marks[0], '_');
    fa_whites_classify(page_region(1));
    EXPECT_EQ((nth_white(L, 0)->flag_word & 0x40) != 0, blanks == 2) << blanks;
    for (int b = 1; b <= blanks; ++b) EXPECT_EQ(nth_white(L, b)->flag_word & 0x40, 0) << b;
    doc_page_release();
  }
}

TEST(Whites, VerticalRuleAndTheChain) {
  session_begin();
  TaggedPage t;
  t.page().line(1, 100, 0).word(1, 100, 0, 150, 10, "ab").gap(150, 60).word(1, 210, 0, 260, 10, "cd");
  t.gap(260, 10).word(1, 270, 0, 320, 10, "ef");
  t.end_line(320, 0, 100).rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0});
  t.rec('r', {180, 90, 'V', 100, 's', 2, 0, 0}).end();
  tagged_load(t.s);
  KDL_DOC_REGION* g = page_region(1);
  KDL_DOC_LINE* L = g->first_line;
  L->line_font = 0;
  fa_whites_classify(g);
  EXPECT_EQ(nth_white(L, 0)->flag_word, 0x0080 | 0x0020);
  EXPECT_EQ(nth_white(L, 1)->flag_word, 0);  // narrower than a cell: nothing
  EXPECT_EQ(L->flagged_whites, nth_white(L, 0));
  EXPECT_EQ(nth_white(L, 0)->chain_link, nullptr);
  doc_page_release();
}

// ---- descriptors ----

KDL_TPD* tpd_with(std::initializer_list<std::pair<int, int>> stops, int font = 0) {
  KDL_TPD* d = fa_tpd_new_local(font);
  for (auto [x, type] : stops) {
    auto* s = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
    memset(s, 0, sizeof *s);
    fa_tabstop_init(s);
    s->tstype = int16_t(type);
    s->lfcol = int16_t(x);
    s->rtcol = int16_t(x + 100);
    d->stops[d->count] = s;
    fa_tabstop_measure_new(int16_t(x), d, d->count, type);
    d->count++;
  }
  return d;
}

TEST(TabDescriptors, Matching) {
  session_begin();
  KDL_TPD* a = tpd_with({{100, 1}, {500, 2}});
  const struct {
    const char* name;
    std::function<void(KDL_TPD*)> change;
    int match;
  } cases[] = {
      {"equal", [](KDL_TPD*) {}, 1},
      {"a type not known", [](KDL_TPD* b) { b->stops[1]->tstype = -2; }, 1},
      {"types 1 and 2", [](KDL_TPD* b) { b->stops[1]->tstype = 1; }, 0},
      {"one leader differs", [](KDL_TPD* b) { b->stops[0]->leader[0] = '.'; }, 0},
      {"a stop elsewhere", [](KDL_TPD* b) { fa_tabstop_measure_new(900, b, 1, 2); }, 0},
      {"no spacing measure", [](KDL_TPD* b) { fa_tpd_add_spacing(50, b); }, 1},
  };
  for (const auto& c : cases) {
    KDL_TPD* b = tpd_with({{100, 1}, {500, 2}});
    c.change(b);
    EXPECT_EQ(fa_tpd_match(a, b), c.match) << c.name;
    fa_tpd_destroy(b);
  }
  fa_tpd_add_spacing(50, a);
  KDL_TPD* far = tpd_with({{100, 1}, {500, 2}});
  fa_tpd_add_spacing(300, far);
  EXPECT_EQ(fa_tpd_match(a, far), 0);
  fa_tpd_destroy(far);
  fa_tpd_destroy(a);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

TEST(TabDescriptors, IdsAreSharedWithParagraphDescriptors) {
  KDL_DOC_REGION* g = words_page({{{{"ab", 100}}}});
  KDL_TPD* a = fa_tpd_new_local(0);
  KDL_PPD* p = fa_ppd_new(g->first_line, FA_NORMAL);
  KDL_TPD* b = fa_tpd_new_local(0);
  EXPECT_EQ(a->compid, -1);
  EXPECT_EQ(p->compid, -2);
  EXPECT_EQ(b->compid, -3);
  fa_tpd_destroy(a);
  fa_tpd_destroy(b);
  fa_ppd_free(p);
  doc_page_release();
}

TEST(TabDescriptors, MergeIntoAPermanentOne) {
  session_begin();
  KDL_TPD* into = tpd_with({{100, 1}, {300, 1}, {850, 1}});
  into->stops[2]->lfcol = 850;
  fa_tpd_promote(into);
  KDL_TPD* other = tpd_with({{1000, 1}});
  fa_tpd_promote(other);
  ASSERT_EQ(doc_info.tpd_head, other);
  KDL_TPD* from = tpd_with({{100, 1}, {300, 1}, {850, 1}});
  from->stops[1]->rtcol = 900;
  from->inst = 3;
  into->stops[1]->rtcol = 900;
  ASSERT_TRUE(fa_tpd_match(from, into));
  fa_tpd_merge_destroy(from, into);
  EXPECT_EQ(into->stops[1]->rtcol, 850);  // a column never reaches into the next
  EXPECT_EQ(into->inst, 4);
  EXPECT_EQ(doc_info.tpd_head, into);
  EXPECT_EQ(into->stops[0]->measure->count, 2);
  EXPECT_GT(into->compid, 0);
  EXPECT_EQ(fa_tpd_find_permanent(into), into);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(doc_info.tpd_head, nullptr);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

// ---- tab sets ----

KDL_TABSET set_over(KDL_DOC_LINE* first, KDL_DOC_LINE* last, std::initializer_list<std::pair<int, int>> stops) {
  KDL_TABSET s{};
  s.first = first;
  s.last = last;
  for (auto [x, type] : stops) {
    KDL_TABSET_STOP& t = s.stops[s.count++];
    t = interval(x, x + 200, type);
  }
  return s;
}

TEST(TabSets, TheListHoldsSixtyInLineOrder) {
  std::vector<LineSpec> lines;
  for (int i = 0; i < 61; ++i) lines.push_back({{{"a", 100}}});
  KDL_DOC_REGION* g = words_page(lines);
  auto* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
  memset(list, 0, sizeof *list);
  // Stored from the last line up: each goes before the later ones.
  for (int i = 60; i >= 1; --i) {
    KDL_TABSET s = set_over(nth_line(g, i), nth_line(g, i), {{100, 1}});
    ASSERT_NE(fa_tabset_store(&s, list), nullptr) << i;
  }
  KDL_TABSET s = set_over(g->first_line, g->first_line, {{100, 1}});
  EXPECT_EQ(fa_tabset_store(&s, list), nullptr);
  ASSERT_EQ(list->count, 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(list->sets[i]->first->line_number, i + 1);
  EXPECT_EQ(fa_tabset_list_last_line(list), nth_line(g, 60));
  fa_tabset_remove(list, 0);
  EXPECT_EQ(list->count, 59);
  EXPECT_EQ(list->sets[0]->first->line_number, 2);
  g->tab_descriptors = list;
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

// Lines three line heights apart become one-line tab sets with their own
// descriptors; two apart stay one.
TEST(TabSets, WideSpacingSplitsIntoOneLineSets) {
  const int16_t lh = 41;  // font 0
  for (int apart : {3, 2}) {
    std::vector<LineSpec> lines;
    for (int i = 0; i < 3; ++i) lines.push_back({{{"a", 100}, {"b", 500}}, 200 + i * apart * lh});
    KDL_DOC_REGION* g = words_page(lines);
    KDL_TABSET_LIST out{};
    KDL_TABSET s = set_over(g->first_line, nth_line(g, 2), {{100, 1}, {500, 1}});
    ASSERT_NE(fa_tabset_store(&s, &out), nullptr);
    fa_tabsets_give_tpd(&out);
    ASSERT_NE(out.sets[0]->descriptor, nullptr);
    fa_tabsets_to_region(&out, g);
    KDL_TABSET_LIST* list = g->tab_descriptors;
    ASSERT_NE(list, nullptr);
    if (apart == 3) {
      ASSERT_EQ(list->count, 3);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->sets[i]->first, list->sets[i]->last);
        EXPECT_TRUE(list->sets[i]->flags & 0x1);
        ASSERT_NE(list->sets[i]->descriptor, nullptr);
        EXPECT_EQ(list->sets[i]->descriptor->ivspfz, nullptr);
        EXPECT_EQ(list->sets[i]->descriptor->count, 2);
        for (int j = 0; j < i; ++j) EXPECT_NE(list->sets[i]->descriptor, list->sets[j]->descriptor);
      }
      EXPECT_EQ(fa_mean(list->sets[2]->descriptor->stops[1]->measure), 500);
    } else {
      ASSERT_EQ(list->count, 1);
      EXPECT_EQ(list->sets[0]->flags, 0);
      EXPECT_EQ(list->sets[0]->last, nth_line(g, 2));
    }
    for (int i = 0; i < out.count; ++i) fa_tabset_free(out.sets[i]);
    doc_page_release();
    fa_end_session(0);
    EXPECT_EQ(pool_live(fa_pool_misc()), 0) << apart;
  }
}

// A full list: the tab sets not stored, and the one-line copies of a split,
// are freed with their descriptors.
TEST(TabSets, WhatAFullListRefusesIsFreed) {
  std::vector<LineSpec> lines;
  for (int i = 0; i < 64; ++i) lines.push_back({{{"a", 100}, {"b", 500}}, 200 + i * 150});
  KDL_DOC_REGION* g = words_page(lines);
  KDL_TABSET_LIST out{};
  KDL_TABSET s = set_over(g->first_line, nth_line(g, 63), {{100, 1}, {500, 1}});
  fa_tabset_store(&s, &out);
  KDL_TABSET t = set_over(nth_line(g, 63), nth_line(g, 63), {{100, 1}});
  fa_tabset_store(&t, &out);
  fa_tabsets_give_tpd(&out);
  fa_tabsets_to_region(&out, g);
  EXPECT_EQ(g->tab_descriptors->count, 60);
  for (int i = 0; i < out.count; ++i) fa_tabset_free(out.sets[i]);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

TEST(TabSets, CompletedThenUnplacedStopsDropped) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}, {"b", 400}, {"c", 700}}}, {{{"a", 100}, {"c", 700}}}});
  KDL_TABSET_LIST* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
  memset(list, 0, sizeof *list);
  g->tab_descriptors = list;
  KDL_TABSET abc = set_over(g->first_line, g->first_line, {{100, 1}, {400, 1}, {700, 1}});
  KDL_TABSET ac = set_over(nth_line(g, 1), nth_line(g, 1), {{100, 1}, {700, 1}});
  fa_tabset_store(&abc, list);
  fa_tabset_store(&ac, list);
  fa_tabsets_give_tpd(list);
  ASSERT_EQ(fa_tabset_subset(list->sets[0], list->sets[1]), 1);
  EXPECT_EQ(fa_tabset_subset(list->sets[1], list->sets[0]), 0);
  fa_tabsets_complete(list);
  KDL_TABSET* b = list->sets[1];
  ASSERT_EQ(b->count, 3);
  ASSERT_EQ(b->descriptor->count, 3);
  EXPECT_EQ(b->stops[1].left, 400);
  EXPECT_EQ(b->descriptor->stops[1]->measure, nullptr);
  EXPECT_EQ(b->descriptor->stops[1]->tstype, -2);
  EXPECT_EQ(fa_mean(b->descriptor->stops[2]->measure), 700);
  fa_tabsets_drop_unplaced(list);
  EXPECT_EQ(b->count, 2);
  EXPECT_EQ(b->descriptor->count, 2);
  EXPECT_EQ(b->stops[1].left, 700);
  EXPECT_EQ(fa_mean(b->descriptor->stops[1]->measure), 700);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

// A middle row typed left between rows typed right at the same stop is
// typed right when that fits it within 30 of its old misfit.
TEST(TabSets, MiddleRowRetyped) {
  CharClasses classes;
  std::vector<LineSpec> lines;
  for (const char* n : {"1", "22", "333"}) lines.push_back({{{"a", 100}, {"b", 300}, {n, 700 - int(strlen(n)) * kCell}}});
  KDL_DOC_REGION* g = words_page(lines);
  KDL_TABSET_LIST* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
  memset(list, 0, sizeof *list);
  g->tab_descriptors = list;
  for (int i = 0; i < 3; ++i) {
    KDL_DOC_LINE* l = nth_line(g, i);
    KDL_TABSET s = set_over(l, l, {{100, 1}, {300, 1}, {625, i == 1 ? 1 : 2}});
    s.stops[2].left = int16_t(nth_white(l, 1)->end);
    s.stops[2].right = 700;
    s.stops[2].misfit = int16_t(i == 1 ? 40 : 0);
    fa_tabset_store(&s, list);
  }
  fa_tabsets_give_tpd(list);
  // The rows' right stops sample their right edge, the middle row's left.
  KDL_TABSET* mid = list->sets[1];
  fa_tabstop_measure_new(700, mid->descriptor, 2, 1);
  fa_tabsets_retype(list);
  EXPECT_EQ(mid->stops[2].type, FA_TAB_RIGHT);
  EXPECT_EQ(mid->descriptor->stops[2]->tstype, FA_TAB_RIGHT);
  EXPECT_LT(mid->stops[2].misfit, 40 + 30);
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

TEST(TabSets, AtTabStop) {
  CharClasses classes;
  // "ab" 100, "12" 400 (right stop ending 450), "3.5" 600 (decimal).
  KDL_DOC_REGION* g = words_page({{{{"ab", 100}, {"12", 400}, {"3.5", 600}}}});
  KDL_DOC_LINE* L = g->first_line;
  fa_whites_classify(g);
  KDL_TABSET none = set_over(L, L, {});
  int index = -1;
  EXPECT_EQ(fa_at_tab_stop(nullptr, L, &none, &index), 0);
  EXPECT_EQ(index, 0);
  KDL_TABSET s = set_over(L, L, {{90, FA_TAB_LEFT}, {300, FA_TAB_RIGHT}, {560, FA_TAB_CENTRE}});
  s.stops[0].right = 160;
  s.stops[1].right = 455;
  s.stops[2].right = 700;
  EXPECT_EQ(fa_at_tab_stop(nullptr, L, &s, &index), 1);
  EXPECT_EQ(index, 0);
  // The right stop holds through the word after it, at the centre stop.
  EXPECT_EQ(fa_at_tab_stop(nth_white(L, 0), L, &s, &index), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(fa_at_tab_stop(nth_white(L, 1), L, &s, &index), 1);
  EXPECT_EQ(index, 2);
  // Without the centre stop the recursion fails and so does the right stop.
  s.count = 2;
  EXPECT_EQ(fa_at_tab_stop(nth_white(L, 0), L, &s, &index), 0);
  EXPECT_EQ(index, 2);
  doc_page_release();
}

// ---- the region pass ----

struct Scripted {
  static inline std::vector<std::vector<std::pair<int, int>>> sets;  // line ranges by range
  static inline int ranges = 0;
};

TEST(RegionTabPass, ScriptedStructurePass) {
  std::vector<LineSpec> lines;
  for (int i = 0; i < 8; ++i) lines.push_back({{{"a", 100}, {"b", 500}}});
  KDL_DOC_REGION* g = words_page(lines);
  Scripted::ranges = 0;
  const FA_TAB_CALLS saved = fa_tab_calls;
  fa_tab_calls = {};
  // Ranges of four lines; the first holds a tab set over lines 1-2 and a
  // one-line set (line 3), which is dropped; the next range starts at 3.
  fa_tab_calls.range_build = [](KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last) {
    *range = reinterpret_cast<KDL_RANGE*>(line);
    KDL_DOC_LINE* l = line;
    for (int i = 0; i < 3 && fa_next_live(l); ++i) l = fa_next_live(l);
    *last = l;
    ++Scripted::ranges;
    return 1;
  };
  fa_tab_calls.structure_pass = [](KDL_RANGE* range, KDL_TABSET_LIST* out) {
    KDL_DOC_LINE* first = reinterpret_cast<KDL_DOC_LINE*>(range);
    if (first->line_number != 0) return;
    for (auto [a, b] : {std::pair{1, 2}, std::pair{3, 3}}) {
      KDL_TABSET s{};
      KDL_DOC_LINE* l = first;
      while (l->line_number < a) l = l->next;
      s.first = l;
      while (l->line_number < b) l = l->next;
      s.last = l;
      s.count = 2;
      s.stops[0] = interval(100, 125);
      s.stops[1] = interval(500, 525);
      fa_tabset_store(&s, out);
    }
  };
  fa_region_tab_pass(g);
  fa_tab_calls = saved;
  ASSERT_NE(g->tab_descriptors, nullptr);
  ASSERT_EQ(g->tab_descriptors->count, 1);
  EXPECT_EQ(g->tab_descriptors->sets[0]->first->line_number, 1);
  EXPECT_EQ(g->tab_descriptors->sets[0]->last->line_number, 2);
  ASSERT_NE(g->tab_descriptors->sets[0]->descriptor, nullptr);
  EXPECT_EQ(g->tab_descriptors->sets[0]->descriptor->count, 2);
  EXPECT_EQ(Scripted::ranges, 3);  // 0-3, 3-6, 7
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}

// A tab set ending after the last paragraph makes the page one flow.
TEST(RegionTabPass, TabSetAfterTheLastParagraphIsOneFlow) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}}}, {{{"b", 100}, {"c", 500}}}});
  KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
  ASSERT_NE(e, nullptr);
  auto* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
  memset(list, 0, sizeof *list);
  g->tab_descriptors = list;
  KDL_TABSET s = set_over(nth_line(g, 1), nth_line(g, 1), {{100, 1}, {500, 1}});
  fa_tabset_store(&s, list);
  EXPECT_EQ(fa_tabset_last_line(list), nth_line(g, 1));
  nth_line(g, 1)->line_font = 7;  // the tab set's last line gives the font
  doc_page->single_flow = 0;
  doc_info.cfont = 0;
  const FA_PAGE_PASSES saved = fa_page_passes;
  fa_page_passes = {};
  fa_analyse_page(doc_page, 0);
  fa_page_passes = saved;
  EXPECT_EQ(doc_page->single_flow, 1);
  EXPECT_EQ(doc_info.cfont, 7);
  doc_page_release();
}

}  // namespace

// ---- a tagged page, dumped ----

namespace {

// A structure pass for the dumps and the fuzz target: one tab set over the
// whole range, a stop at each word of its first line, each evaluated.
void first_line_columns(KDL_RANGE* range, KDL_TABSET_LIST* out) {
  KDL_DOC_LINE* first = reinterpret_cast<KDL_DOC_LINE*>(range);
  KDL_TABSET s{};
  s.first = first;
  s.last = first;
  for (KDL_DOC_LINE* l = fa_next_live(first); l; l = fa_next_live(l)) s.last = l;
  int16_t left = first->left_x;
  for (KDL_DOC_WHITE* w = first->first_white;; w = w->next) {
    if (s.count == FA_TAB_STOPS) break;
    KDL_TABSET_STOP& t = s.stops[s.count++];
    t = interval(left, w ? w->start : first->right_x);
    if (!w) break;
    left = w->end;
  }
  for (int k = 0; k < s.count; ++k) fa_stop_evaluate(&s.stops[k], s.first, s.last->line_number);
  s.left = fa_lines_left(s.first, s.last->line_number);
  s.right = fa_lines_right(s.first, s.last->line_number);
  fa_tabset_store(&s, out);
}

int whole_region(KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last) {
  *range = reinterpret_cast<KDL_RANGE*>(line);
  *last = fa_last_live(line->region);
  return 1;
}

std::string lines_with(const std::string& dump, std::initializer_list<const char*> keys) {
  std::string out;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    const size_t lead = line.find_first_not_of(' ');
    for (const char* k : keys)
      if (lead != std::string::npos && line.compare(lead, strlen(k), k) == 0) out += line.substr(lead) + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace

// A price list: white flags, first-word flags, the tab set, its stops and
// its descriptor in the tree's dump.
TEST(TabsDump, APriceList) {
  CharClasses classes;
  KDL_DOC_REGION* g = words_page({{{{"Tea", 100}, {"2.50", 600}}},
                                  {{{"Coffee", 100}, {"12.75", 575}}},
                                  {{{"Cake", 100}, {"3.00", 600}}}});
  fa_item_text_pass(g);
  const FA_TAB_CALLS saved = fa_tab_calls;
  fa_tab_calls = {};
  fa_tab_calls.range_build = whole_region;
  fa_tab_calls.structure_pass = first_line_columns;
  fa_region_tab_pass(g);
  fa_tab_calls = saved;
  EXPECT_EQ(lines_with(tree_dump(), {"white flags", "first word", "tabset", "stop", "tpd", "tabstop"}),
            // A value after a wide white; "2.50" also reads as a numbered item.
            "white flags 0x23\n"
            "white flags 0x23\n"
            "white flags 0x23\n"
            "tabset lines 0..2 limits 100..700 flags 0x0\n"
            "stop 100..175 type 1 misfit 0 align 175 centre 154 flags 0x0\n"
            // The separator (3 x 2540 + 50) / 100 = 76 left of the end at 700.
            "stop 600..700 type 3 misfit 0 align 624 centre 646 flags 0x0\n"
            "tpd -1 font 0 inst 1 count 2\n"
            "tabstop 0 type 1 cols 100..175 mean 100\n"
            "tabstop 1 type 3 cols 600..700 mean 624\n");
  doc_page_release();
  fa_end_session(0);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
}
