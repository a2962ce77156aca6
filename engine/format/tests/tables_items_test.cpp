// Tab items and tables: a tab set that paragraph assembly turns into
// hanging-indent items leaves its table, and the table is rebuilt from
// the rows it keeps.
#include "para_support.h"

#include <format/relations.h>
#include <format/tabs.h>

namespace {

KDL_TABSET row(KDL_DOC_REGION* g, int a, int b, std::initializer_list<std::pair<int, int>> cols) {
  KDL_TABSET s{};
  s.first = nth_line(g, a);
  s.last = nth_line(g, b);
  for (auto [l, r] : cols) s.stops[s.count++] = KDL_TABSET_STOP{int16_t(l), int16_t(r), -2, -2, 0, {0, 0}, FA_TAB_LEFT, 0};
  return s;
}

TEST(TablesTabItems, ItemsLeaveTheirTable) {
  CharClasses classes;
  for (bool other_row : {true, false}) {
    SCOPED_TRACE(other_row);
    KDL_DOC_REGION* g = tagged_region({{"1. aaaa bbbb cccc"},
                                       {"dddd eeee", 140},
                                       {"2. ffff gggg hhhh", 100, 0, 20},
                                       {"iiii", 140},
                                       {"jj kk ll mm"}});
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_flags |= DOC_LINE_SKIP;
    // The permanent paragraph descriptor the items will share.
    auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
    fa_ppd_init_local(p, FA_NORMAL);
    fa_ppd_set_font(p, 0);
    fa_ppd_add_sample(100, p, 1);
    fa_ppd_add_sample(140, p, 3);
    p->inst = 1;
    fa_ppd_promote(p);
    auto* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
    g->tab_descriptors = list;
    KDL_TABSET items = row(g, 0, 3, {{100, 120}, {140, 270}});
    KDL_TABSET* stored = fa_tabset_store(&items, list);
    ASSERT_NE(stored, nullptr);
    KDL_TABSET* rest = nullptr;
    if (other_row) {
      KDL_TABSET r = row(g, 4, 4, {{100, 120}, {140, 180}, {200, 270}});
      rest = fa_tabset_store(&r, list);
    }
    fa_tabsets_give_tpd(list);
    // One table of the rows (as relation building would leave a
    // continued table).
    KDL_RELATION* t = fa_rel_new();
    t->owner = list;
    for (int i = 0; i < list->count; ++i) {
      t->tpds[t->ntpds++] = list->sets[i]->descriptor;
      t->sets[t->nsets++] = list->sets[i];
    }
    t->lfedge[0] = 100, t->rtedge[0] = 120, t->lfedge[1] = 140, t->rtedge[1] = 270, t->ncols = 2;
    list->relations = t;
    fa_rel_current = list;
    fa_tab_items(g);
    ASSERT_EQ(list->count, other_row ? 1 : 0);
    if (other_row) {
      ASSERT_EQ(list->relations, t);
      EXPECT_EQ(t->nsets, 1);
      EXPECT_EQ(t->sets[0], rest);
      ASSERT_EQ(t->ntpds, 1);
      EXPECT_EQ(t->tpds[0], rest->descriptor);
      // Rebuilt from the row it keeps.
      ASSERT_EQ(t->ncols, 3);
      EXPECT_EQ(t->rtedge[1], 180);
    } else {
      EXPECT_EQ(list->relations, nullptr);
    }
    ASSERT_NE(g->paragraphs, nullptr);
    end_session_pool_empty();
    EXPECT_EQ(fa_rel_current, nullptr);
  }
}

}  // namespace
