// Relations: the similarity and its rules, the column sweep, building,
// settling, the move into the session and the limits over a long session.
#include "tables_support.h"

using namespace tables;

namespace {

// A free-standing relation with columns and rows (rows may be empty).
struct Rel {
  KDL_RELATION r{};
  Rel(std::initializer_list<std::pair<int, int>> cols, std::initializer_list<KDL_TABSET*> rows = {}) {
    for (auto [a, b] : cols) {
      r.lfedge[r.ncols] = int16_t(a);
      r.rtedge[r.ncols++] = int16_t(b);
    }
    for (KDL_TABSET* s : rows) r.sets[r.nsets++] = s;
  }
};

TEST(Relations, SimilarityByCase) {
  std::vector<LineSpec> lines(14, LineSpec{{{"a", 100}}});
  KDL_DOC_REGION* g = words_page(lines);
  KDL_TABSET s0 = row_set(g, 0, 0, {}), s1 = row_set(g, 1, 1, {}), s11 = row_set(g, 11, 11, {});
  KDL_TABSET s2 = row_set(g, 2, 2, {}), s5 = row_set(g, 5, 5, {});
  const std::initializer_list<std::pair<int, int>> three = {{100, 200}, {300, 400}, {500, 600}};
  struct Case {
    const char* what;
    Rel a, b;
    int align, overlap, span, adjacent, total;
  };
  Case cases[] = {
      {"coinciding, neighbouring lines", Rel(three, {&s0}), Rel(three, {&s1}), 100, 100, 100, 100, 600},
      {"coinciding, ten lines apart", Rel(three, {&s1}), Rel(three, {&s11}), 100, 100, 100, 0, 400},
      {"two lines apart", Rel(three, {&s0}), Rel(three, {&s2}), 100, 100, 100, 89, 578},
      {"five lines apart", Rel(three, {&s0}), Rel(three, {&s5}), 100, 100, 100, 56, 512},
      // The middle column of a reaches less than half into b's third.
      {"one column reaching across", Rel(three, {&s0}), Rel({{100, 200}, {300, 520}, {700, 800}}, {&s1}),
       58, 73, 83, 100, 472},
      {"edges 25 apart", Rel({{100, 200}}), Rel({{125, 225}}), 50, 75, 100, 0, 275},
      {"no overlap", Rel({{100, 200}}), Rel({{300, 400}}), 0, 0, 100, 0, 100},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fa_rel_columns_align(&c.a.r, &c.b.r), c.align);
    EXPECT_EQ(fa_rel_columns_overlap(&c.a.r, &c.b.r), c.overlap);
    EXPECT_EQ(fa_rel_columns_dont_span(&c.a.r, &c.b.r), c.span);
    EXPECT_EQ(fa_rel_tables_adjacent(&c.a.r, &c.b.r), c.adjacent);
    EXPECT_EQ(fa_rel_similarity(&c.a.r, &c.b.r), c.total);
  }
  // The limits: 80 columns, 80 descriptors, 100 tab sets together give 0.
  Rel a(three, {&s0}), b(three, {&s1});
  a.r.ncols = 77;
  EXPECT_EQ(fa_rel_similarity(&a.r, &b.r), 0);
  a.r.ncols = 76;
  EXPECT_GT(fa_rel_similarity(&a.r, &b.r), 0);
  a.r.ncols = 3;
  a.r.ntpds = 40, b.r.ntpds = 40;
  EXPECT_EQ(fa_rel_similarity(&a.r, &b.r), 0);
  a.r.ntpds = b.r.ntpds = 0;
  a.r.nsets = 99;
  EXPECT_EQ(fa_rel_similarity(&a.r, &b.r), 0);
  tables_end_session();
}

TEST(Relations, ColumnSweepByCase) {
  session_begin();
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> into, from;
    const char* out;
  };
  const Case cases[] = {
      {"a narrower column inside", {{100, 300}}, {{120, 280}}, "100..300"},
      {"a wide column across a gap", {{100, 300}}, {{100, 180}, {220, 300}}, "100..180 220..300"},
      {"apart", {{100, 200}}, {{300, 400}}, "100..200 300..400"},
      // x at its last column: no next column to reach into.
      {"the last column reaches right", {{100, 200}}, {{150, 400}, {500, 600}}, "100..400 500..600"},
      {"equal", {{100, 200}, {300, 400}}, {{100, 200}, {300, 400}}, "100..200 300..400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KDL_RELATION a{}, b{};
    for (auto [l, r] : c.into) a.lfedge[a.ncols] = int16_t(l), a.rtedge[a.ncols++] = int16_t(r);
    for (auto [l, r] : c.from) b.lfedge[b.ncols] = int16_t(l), b.rtedge[b.ncols++] = int16_t(r);
    // A stale edge past the last column must not be read.
    a.lfedge[a.ncols] = 0;
    b.lfedge[b.ncols] = 0;
    fa_rel_merge(&a, &b, 0);
    EXPECT_EQ(columns(&a), c.out);
  }
  tables_end_session();
}

// The span flag sends the merge through the rebuild, which recomputes the
// columns from the descriptors: a descriptor's split column comes back.
TEST(Relations, ASpanFlagRebuildsWhenResplitIsSet) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}}}, {{{"b", 100}}}});
  KDL_TABSET* wide = store_row(g, row_set(g, 0, 0, {{100, 300}}));
  KDL_TABSET* split = store_row(g, row_set(g, 1, 1, {{100, 180}, {220, 260}, {270, 300}}));
  for (int resplit : {0, 1}) {
    SCOPED_TRACE(resplit);
    KDL_RELATION a{}, b{};
    a.tpds[a.ntpds++] = wide->descriptor;
    a.sets[a.nsets++] = wide;
    a.lfedge[0] = 100, a.rtedge[0] = 300, a.ncols = 1;
    b.tpds[b.ntpds++] = split->descriptor;
    b.sets[b.nsets++] = split;
    // b's columns as an earlier merge left them.
    b.lfedge[0] = 100, b.rtedge[0] = 180, b.lfedge[1] = 220, b.rtedge[1] = 300, b.ncols = 2;
    fa_rel_merge(&a, &b, resplit);
    EXPECT_EQ(columns(&a), resplit ? "100..180 220..260 270..300" : "100..180 220..300");
    EXPECT_EQ(a.ntpds, 2);
    EXPECT_EQ(a.nsets, 2);
  }
  tables_end_session();
}

TEST(Relations, BuildingMergesNeighbouringRows) {
  std::vector<LineSpec> lines(12, LineSpec{{{"a", 100}}});
  KDL_DOC_REGION* g = words_page(lines);
  const std::vector<Col> cols = {{100, 200}, {300, 400}, {500, 600}};
  // Rows 0, 1 and 11 (ten lines from row 1: still merged at 400), and a
  // row of other columns.
  KDL_TABSET* r0 = store_row(g, row_set(g, 0, 0, cols));
  KDL_TABSET* r1 = store_row(g, row_set(g, 1, 1, cols));
  KDL_TABSET* r11 = store_row(g, row_set(g, 11, 11, cols));
  KDL_TABSET* other = store_row(g, row_set(g, 5, 5, {{900, 1000}, {1500, 1900}}));
  fa_rel_build(g->tab_descriptors);
  EXPECT_EQ(fa_rel_current, g->tab_descriptors);
  ASSERT_EQ(relation_count(region_relations(g)), 2);
  KDL_RELATION* t = fa_rel_of_tpd(r0->descriptor);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nsets, 3);
  EXPECT_EQ(fa_rel_of_tpd(r1->descriptor), t);
  EXPECT_EQ(fa_rel_of_tpd(r11->descriptor), t);
  EXPECT_EQ(columns(t), "100..200 300..400 500..600");
  EXPECT_EQ(fa_rel_of_tabset(r1), t);
  // A table needs two rows.
  EXPECT_EQ(fa_rel_of_tabset(other), nullptr);
  KDL_RELATION* o = fa_rel_of_tpd(other->descriptor);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->nsets, 1);
  // Taking rows out: the relation keeps the others, the last one frees it.
  EXPECT_EQ(fa_rel_drop_tabset(r11), t);
  EXPECT_EQ(t->nsets, 2);
  EXPECT_EQ(t->ntpds, 2);
  EXPECT_EQ(fa_rel_drop_tabset(other), nullptr);
  EXPECT_EQ(relation_count(region_relations(g)), 1);
  // A row of the table's columns not in it finds the table by similarity.
  KDL_TABSET loose = row_set(g, 2, 2, cols);
  EXPECT_EQ(fa_rel_of_tabset(&loose), t);
  tables_end_session();
}

TEST(Relations, OneTabSetIsNoTable) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}, {"b", 500}}}});
  KDL_TABSET* s = store_row(g, row_set(g, 0, 0, {{100, 125}, {500, 525}}));
  fa_rel_build(g->tab_descriptors);
  EXPECT_EQ(relation_count(region_relations(g)), 1);
  EXPECT_EQ(fa_rel_of_tabset(s), nullptr);
  tables_end_session();
}

TEST(Relations, ALinkedRelationIsNeverMerged) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}}}, {{{"b", 100}}}});
  const std::vector<Col> cols = {{100, 200}, {300, 400}};
  store_row(g, row_set(g, 0, 0, cols));
  fa_rel_build(g->tab_descriptors);
  ASSERT_EQ(relation_count(region_relations(g)), 1);
  region_relations(g)->linked = 1;
  store_row(g, row_set(g, 1, 1, cols));
  // The new row's candidate scores 600 against the linked relation.
  fa_rel_build(g->tab_descriptors);
  EXPECT_EQ(relation_count(region_relations(g)), 2);
  KDL_RELATION* a = region_relations(g);
  EXPECT_EQ(fa_rel_compatible(a, a->next), 0);
  a->next->linked = 0;
  EXPECT_EQ(fa_rel_compatible(a, a->next), 1);
  tables_end_session();
}

// One page's table goes to the session; the next page's rows of the same
// columns tie to it and merge into it.
TEST(Relations, ATableContinuedOnTheNextPageJoinsTheSessionRelation) {
  const std::vector<Col> cols = {{100, 200}, {300, 400, FA_TAB_RIGHT}, {500, 600, FA_TAB_DECIMAL}};
  std::vector<LineSpec> lines(4, LineSpec{{{"a", 100}}});
  KDL_DOC_REGION* g = words_page(lines, 1);
  store_row(g, row_set(g, 0, 1, cols));
  store_row(g, row_set(g, 2, 3, cols));
  fa_rel_build(g->tab_descriptors);
  ASSERT_EQ(relation_count(region_relations(g)), 1);
  fa_tabsets_settle(g->tab_descriptors);
  // The second row's descriptor matched the first, promoted, one.
  KDL_TPD* p = g->tab_descriptors->sets[0]->descriptor;
  ASSERT_GT(p->compid, 0);
  EXPECT_EQ(g->tab_descriptors->sets[1]->descriptor, p);
  EXPECT_EQ(p->inst, 2);
  fa_rel_to_session(g);
  ASSERT_EQ(relation_count(session_relations()), 1);
  KDL_RELATION* s = session_relations();
  EXPECT_EQ(s->nsets, 0);
  EXPECT_EQ(s->ntpds, 1);
  EXPECT_EQ(fa_rel_session_of(p), s);
  EXPECT_EQ(region_relations(g), nullptr);

  // The next page: the same table goes on.
  g = words_page(std::vector<LineSpec>(3, LineSpec{{{"a", 100}}}), 2, false);
  store_row(g, row_set(g, 0, 2, cols));
  fa_rel_build(g->tab_descriptors);
  // Against a session relation the adjacency rule gives 0.
  EXPECT_EQ(fa_rel_tables_adjacent(s, region_relations(g)), 0);
  fa_tabsets_settle(g->tab_descriptors);
  EXPECT_EQ(g->tab_descriptors->sets[0]->descriptor, p);
  EXPECT_EQ(p->inst, 3);
  EXPECT_EQ(region_relations(g)->linked, 1);  // tied to the session's table
  fa_rel_to_session(g);
  EXPECT_EQ(relation_count(session_relations()), 1);
  EXPECT_EQ(fa_tpd_alias_root(p), nullptr);
  tables_end_session();
}

// A page whose table has a row matching the session's table and a row of
// a new layout: the relation is linked and its new descriptor joins the
// session relation. Over many pages the session relation fills up to its
// limit and later tables stay relations of their own.
TEST(Relations, ALongSessionKeepsEveryRelationWithinItsLimits) {
  const std::vector<Col> cols = {{100, 200}, {300, 400}, {500, 600}};
  int max_tpds = 0, max_cols = 0, relations = 0;
  for (int page = 1; page <= 100; ++page) {
    std::vector<LineSpec> lines(4, LineSpec{{{"a", 100}}});
    KDL_DOC_REGION* g = words_page(lines, page, page == 1);
    store_row(g, row_set(g, 0, 1, cols));
    KDL_TABSET* odd = store_row(g, row_set(g, 2, 3, cols));
    // A leader of its own: this row's descriptor matches no other.
    odd->descriptor->stops[1]->leader[0] = uint8_t(1 + page % 200);
    odd->descriptor->stops[1]->leader[1] = uint8_t(1 + page / 200);
    fa_rel_build(g->tab_descriptors);
    fa_tabsets_settle(g->tab_descriptors);
    fa_rel_to_session(g);
    relations = 0;
    for (KDL_RELATION* r = session_relations(); r; r = r->next, ++relations) {
      max_tpds = std::max<int>(max_tpds, r->ntpds);
      max_cols = std::max<int>(max_cols, r->ncols);
      EXPECT_LE(r->ntpds, FA_REL_TPDS);
      EXPECT_LE(r->ncols, FA_REL_COLS);
      EXPECT_EQ(r->nsets, 0);
    }
  }
  // The first table filled up to where similarity stops tying to it.
  EXPECT_GE(max_tpds, FA_REL_TPDS - 2);
  EXPECT_GT(relations, 1);           // and later ones were kept apart
  EXPECT_EQ(max_cols, 3);
  tables_end_session();
}

// A descriptor that paragraph assembly discards leaves every relation.
TEST(Relations, ADiscardedDescriptorLeavesTheRelations) {
  KDL_DOC_REGION* g = words_page({{{{"a", 100}}}, {{{"b", 100}}}});
  store_row(g, row_set(g, 0, 0, {{100, 200}}));
  fa_rel_build(g->tab_descriptors);
  fa_tabsets_settle(g->tab_descriptors);
  fa_rel_to_session(g);
  KDL_TPD* p = g->tab_descriptors->sets[0]->descriptor;
  ASSERT_EQ(session_relations()->ntpds, 1);
  fa_tabset_remove(g->tab_descriptors, 0);
  fa_tpd_unlink_destroy(p);
  EXPECT_EQ(session_relations()->ntpds, 0);
  EXPECT_EQ(fa_tpd_alias_root(nullptr), nullptr);
  tables_end_session();
}

}  // namespace
