// Tables end to end on tagged pages: a price table amid prose through the
// white classification and the region tab-stop pass, its continuation on
// the session's next page, a row the one-line row pass adds, and the dumps.
#include "tables_support.h"

#include <format/channels.h>

using namespace tables;

namespace {

void block_marks(KDL_DOC_REGION* g) {
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (fa_next_live(l)) l->line_flags |= 0x8;
}

// A row: a name from x 100, a kind right-aligned at 800, a price whose
// decimal point stands at 1100.
LineSpec row(const std::string& name, const std::string& kind, const std::string& price) {
  const int point = int(price.find('.'));
  return {{{name, 100}, {kind, 800 - int(kind.size()) * kCell}, {price, 1100 - point * kCell}}};
}

std::vector<LineSpec> price_page(const std::vector<LineSpec>& rows) {
  std::vector<LineSpec> lines = {{prose("The list below shows what the shop sells this week and what")},
                                 {prose("each of the things costs at the counter of the shop.")}};
  for (const LineSpec& r : rows) lines.push_back(r);
  lines.push_back({prose("Prices include the tax and are valid while the stock lasts.")});
  lines.push_back({prose("Ask at the counter for the prices of the other goods.")});
  return lines;
}

const std::vector<LineSpec> kRows = {row("Tea", "Leafbag", "2.50"), row("Coffee", "Tin", "12.75"),
                                     row("Cake", "Slice", "3.00"), row("Lemonade", "Bottle", "145.20"),
                                     row("Milk", "Pt", "0.99")};

// The analysis the region formatting pass runs on a region, with the
// block marks it would set.
void analyse(KDL_DOC_REGION* g) {
  fa_item_text_pass(g);
  block_marks(g);
  fa_region_tab_pass(g);
}

bool covered(const KDL_DOC_REGION* g, int line) {
  const KDL_TABSET_LIST* list = g->tab_descriptors;
  for (int i = 0; list && i < list->count; ++i)
    if (list->sets[i]->first->line_number <= line && line <= list->sets[i]->last->line_number) return true;
  return false;
}

const std::initializer_list<const char*> kDumpKeys = {"tabset", "stop ", "tpd ", "tabstop", "relation",
                                                      "columns", "tpds", "rows"};

TEST(TablesOnAPage, AFiveRowTableAmidProse) {
  CharClasses classes;
  KDL_DOC_REGION* g = words_page(price_page(kRows));
  analyse(g);
  ASSERT_NE(g->tab_descriptors, nullptr);
  for (int line : {0, 1, 7, 8}) EXPECT_FALSE(covered(g, line)) << line;
  for (int line = 2; line <= 6; ++line) EXPECT_TRUE(covered(g, line)) << line;
  // One table whose rows hold a left, a right and a decimal stop.
  const KDL_TABSET_LIST* list = g->tab_descriptors;
  ASSERT_EQ(relation_count(region_relations(g)), 1);
  const KDL_RELATION* r = region_relations(g);
  int rows = 0;
  for (int i = 0; i < r->nsets; ++i) rows += r->sets[i]->last->line_number - r->sets[i]->first->line_number + 1;
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(r->nsets, list->count);
  const KDL_TABSET* s = list->sets[0];
  ASSERT_EQ(s->count, 3);
  EXPECT_EQ(s->stops[0].type, FA_TAB_LEFT);
  EXPECT_EQ(s->stops[1].type, FA_TAB_RIGHT);
  EXPECT_EQ(s->stops[2].type, FA_TAB_DECIMAL);
  EXPECT_GT(s->descriptor->compid, 0);  // settled: made permanent
  EXPECT_EQ(lines_with(tree_dump(), kDumpKeys),
            "tabset lines 2..6 limits 100..1175 flags 0x0\n"
            "stop 100..300 type 1 misfit 0 align 175 centre -2 flags 0x0\n"
            "stop 625..800 type 2 misfit 0 align 800 centre -2 flags 0x60\n"
            // The decimal points stand at 1100: the separator's position.
            "stop 1025..1175 type 3 misfit 0 align 1099 centre 1117 flags 0x63\n"
            "tpd 1 font 0 inst 1 count 3\n"
            "tabstop 0 type 1 cols 100..300 mean 100\n"
            "tabstop 1 type 2 cols 625..800 mean 800\n"
            "tabstop 2 type 3 cols 1025..1175 mean 1099\n"
            "relation cols 3 tpds 1 sets 1 linked 0\n"
            "columns 100..300 625..800 1025..1175\n"
            "tpds 1\n"
            "rows 2..6\n");

  // The page driver moves the table into the session; the next page goes on
  // with it.
  fa_rel_to_session(g);
  KDL_TPD* p = s->descriptor;
  const uint16_t uses = p->inst;
  ASSERT_EQ(relation_count(session_relations()), 1);
  g = words_page(price_page({row("Bread", "Loaf", "2.20"), row("Butter", "Pack", "1.85"),
                             row("Jam", "Jar", "3.40"), row("Honey", "Honeypot", "6.10"),
                             row("Eggs", "Dozen", "4.25")}),
                 2, false);
  analyse(g);
  ASSERT_NE(g->tab_descriptors, nullptr);
  ASSERT_EQ(relation_count(region_relations(g)), 1);
  EXPECT_EQ(region_relations(g)->linked, 1);
  EXPECT_EQ(g->tab_descriptors->sets[0]->descriptor, p);
  EXPECT_GT(p->inst, uses);
  fa_rel_to_session(g);
  EXPECT_EQ(relation_count(session_relations()), 1);
  EXPECT_EQ(fa_rel_session_of(p), session_relations());
  tables_end_session();
}

// After the table and a line of prose, a line holding only a price under
// the price column: the one-line row pass makes it a row of the table.
TEST(TablesOnAPage, AOneLineRowJoinsTheTable) {
  CharClasses classes;
  std::vector<LineSpec> lines = price_page(kRows);
  lines.insert(lines.begin() + 8, LineSpec{{{"20.74", 1050}}});
  KDL_DOC_REGION* g = words_page(lines);
  analyse(g);
  ASSERT_NE(g->tab_descriptors, nullptr);
  EXPECT_FALSE(covered(g, 8));
  KDL_DOC_LINE* L = nth_line(g, 8);
  ASSERT_NE(fa_paragraph_get(L, FA_NORMAL), nullptr);
  fa_one_line_rows(g);
  EXPECT_EQ(g->paragraphs, nullptr);
  EXPECT_TRUE(covered(g, 8));
  EXPECT_TRUE(L->line_flags & DOC_LINE_SKIP);
  ASSERT_EQ(relation_count(region_relations(g)), 1);
  EXPECT_EQ(region_relations(g)->nsets, g->tab_descriptors->count);
  EXPECT_EQ(lines_with(tree_dump(), kDumpKeys),
            "tabset lines 2..6 limits 100..1175 flags 0x0\n"
            "stop 100..300 type 1 misfit 0 align 175 centre -2 flags 0x0\n"
            "stop 625..800 type 2 misfit 0 align 800 centre -2 flags 0x60\n"
            // The decimal points stand at 1100: the separator's position.
            "stop 1025..1175 type 3 misfit 0 align 1099 centre 1117 flags 0x63\n"
            "tpd 1 font 0 inst 1 count 3\n"
            "tabstop 0 type 1 cols 100..300 mean 100\n"
            "tabstop 1 type 2 cols 625..800 mean 800\n"
            "tabstop 2 type 3 cols 1025..1175 mean 1099\n"
            // The row: one stop over the price column.
            "tabset lines 8..8 limits 1050..1175 flags 0x0\n"
            "stop 1050..1175 type 1 misfit 0 align -2 centre -2 flags 0x20\n"
            "tpd 2 font 0 inst 1 count 1\n"
            "tabstop 0 type 1 cols 1050..1175 mean 1050\n"
            "relation cols 3 tpds 2 sets 2 linked 0\n"
            "columns 100..300 625..800 1025..1175\n"
            "tpds 2 1\n"
            "rows 8..8 2..6\n");
  tables_end_session();
}

}  // namespace

namespace {

// A later pass over a region whose rows are settled (the analysis of a page
// run again) re-types no settled row: a permanent descriptor would take a
// page-local measure that nothing frees.
TEST(TablesOnAPage, SettledRowsAreNotRetyped) {
  KDL_DOC_REGION* g = words_page({{{{"aa", 100}, {"bb", 300}, {"cc", 500}}},
                                  {{{"dd", 100}, {"ee", 300}, {"ff", 500}}},
                                  {{{"gg", 100}, {"hh", 300}, {"ii", 500}}}});
  const std::vector<Col> rows = {{100, 150}, {300, 350}, {500, 550}};
  std::vector<Col> middle = rows;
  middle[1].type = FA_TAB_RIGHT;
  store_row(g, row_set(g, 0, 0, rows));
  KDL_TABSET* b = store_row(g, row_set(g, 1, 1, middle));
  store_row(g, row_set(g, 2, 2, rows));
  fa_tabsets_settle(g->tab_descriptors);
  ASSERT_GT(b->descriptor->compid, 0);
  fa_tabsets_retype(g->tab_descriptors);
  EXPECT_EQ(b->stops[1].type, FA_TAB_RIGHT);
  tables_end_session();
}

}  // namespace

namespace {

// The page driver runs the one-line row pass after each region's
// formatting and then moves the region's tables into the session (the
// formatting pass played: white classification, block marks, tab stops).
TEST(TablesOnAPage, TheDriverMovesTheTableIntoTheSession) {
  CharClasses classes;
  KDL_DOC_REGION* g = words_page(price_page(kRows));
  const FA_PAGE_PASSES saved = fa_page_passes;
  fa_page_passes = {};
  fa_page_passes.format_region = analyse;
  fa_page_passes.one_line_rows = saved.one_line_rows;
  fa_page_passes.rel_to_session = saved.rel_to_session;
  fa_analyse_page(doc_page, 0);
  fa_page_passes = saved;
  ASSERT_NE(g->tab_descriptors, nullptr);
  EXPECT_EQ(region_relations(g), nullptr);
  ASSERT_EQ(relation_count(session_relations()), 1);
  const KDL_RELATION* s = session_relations();
  EXPECT_EQ(s->nsets, 0);
  ASSERT_EQ(s->ntpds, 1);
  EXPECT_EQ(s->tpds[0], g->tab_descriptors->sets[0]->descriptor);
  EXPECT_EQ(columns(s), "100..300 625..800 1025..1175");
  tables_end_session();
}

}  // namespace
