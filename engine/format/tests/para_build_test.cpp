// Paragraph building, the justification runs and the segmentation search.
#include "para_support.h"

#include <pthread.h>

namespace {

// The search over the region's list as assembly runs it; the arrays are
// freed again after `look` saw the best chain.
template <class F>
void search(KDL_DOC_REGION* g, F look) {
  FA_SEARCH& st = fa_search;
  st.region = g;
  st.size = 0;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) st.size = std::max<int>(st.size, l->line_number);
  st.size += 2;
  st.chain = fa_para_array_new(g);
  st.best = fa_para_array_new(g);
  ASSERT_NE(st.chain, nullptr);
  ASSERT_NE(st.best, nullptr);
  fa_segment_search(g);
  look(st.best);
  fa_para_array_free(st.chain);
  fa_para_array_free(st.best);
  st.chain = st.best = nullptr;
}

int chain_length(KDL_PARA* const* chain) {
  int n = 0;
  while (chain[n]) ++n;
  return n;
}

// A hypothesis at each line (decisions d, justification j) and, when
// `alt`, a second one reaching the next line with the same decisions.
void hand_list(KDL_DOC_REGION* g, int16_t d, int16_t j, bool alt) {
  for (KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l)) {
    KDL_PARA* p = fa_paragraph_get(l, FA_NORMAL)->paras;
    p->flush_decision = p->ragged_decision = d;
    p->ended = 1;
    if (j != -2) fa_ppd_set_jrule(p->descriptor, j);
    if (alt && fa_next_shown(l)) {
      KDL_PARA* c = fa_paragraph_split(p);
      c->flush_decision = c->ragged_decision = d;
      c->ended = 1;
    }
  }
}

TEST(ParagraphBuilding, OneShownLineGivesOneParagraph) {
  CharClasses classes;
  struct {
    const char* name;
    std::vector<LineDef> lines;
    uint32_t skip_from;  // lines from this one carry the skip mark
  } cases[] = {
      {"one line", {{"aa bb"}}, 99},
      {"one shown line of three", {{"aa bb"}, {"cc"}, {"dd"}}, 1},
  };
  for (const auto& c : cases) {
    KDL_DOC_REGION* g = para_page(c.lines);
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      if (l->line_number >= c.skip_from) l->line_flags |= DOC_LINE_SKIP;
    fa_paragraphs_build(g);
    ASSERT_NE(g->paragraphs, nullptr) << c.name;
    EXPECT_EQ(g->paragraphs->next, nullptr) << c.name;
    const KDL_PARA* p = g->paragraphs->paras;
    EXPECT_EQ(p->next, nullptr) << c.name;
    EXPECT_EQ(p->current_line, g->first_line) << c.name;
    EXPECT_EQ(p->ended, 1) << c.name;
    EXPECT_EQ(p->flush_decision, -4) << c.name;
    EXPECT_EQ(p->ragged_decision, -4) << c.name;
    end_session_pool_empty();
  }
}

// Every hypothesis of a plain region is decided: one chain, scored by both
// passes alike, and the tie goes to RAGGED.
TEST(ParagraphBuilding, DecidedRegionHasOneChainAndTiesGoRagged) {
  CharClasses classes;
  KDL_DOC_REGION* g = para_page({{"aaaa bbbb cccc"}, {"aaaa bbbb cccc"}, {"aaaa bbbb cccc"}, {"aa"}});
  fa_paragraphs_build(g);
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
    for (KDL_PARA* h = e->paras; h; h = h->next) {
      EXPECT_TRUE(fa_para_decision(h) == -3 || fa_para_decision(h) == -4);
      EXPECT_EQ(h->descriptor->jrule, -2);
    }
  search(g, [&](KDL_PARA* const* best) {
    EXPECT_EQ(fa_search.pass_evaluated[FA_RAGGED], 1);
    EXPECT_EQ(fa_search.pass_evaluated[FA_FLUSH], 1);
    EXPECT_EQ(fa_search.pass_best[FA_RAGGED], fa_search.pass_best[FA_FLUSH]);
    ASSERT_GE(chain_length(best), 1);
    for (int i = 0; best[i]; ++i) EXPECT_EQ(best[i]->descriptor->jrule, FA_RAGGED);
  });
  end_session_pool_empty();
}

// Justification runs over complete paragraphs.
TEST(ParagraphBuilding, JustificationRuns) {
  CharClasses classes;
  struct Case {
    const char* name;
    std::vector<int16_t> jrule, decision;  // by line, one paragraph a line
    std::vector<int16_t> expect;
  } cases[] = {
      {"all FLUSH runs turn the undecided FLUSH", {1, -2, 1, -2}, {-4, 300, -4, -4}, {1, 1, 1, 1}},
      {"all RAGGED runs", {-2, 2, -2, 2}, {300, -4, -4, -4}, {2, 2, 2, 2}},
      {"an undecided complete paragraph passed over in a run", {1, -2, 1}, {-4, -4, -4}, {1, 1, 1}},
      {"runs of both kinds leave the paragraphs outside them", {-2, 1, 1, -2, 2, -2}, {300, -4, -4, 300, -4, 300},
       {-2, 1, 1, -2, 2, -2}},
  };
  for (const Case& c : cases) {
    std::vector<LineDef> lines(c.jrule.size(), LineDef{"aa bb"});
    KDL_DOC_REGION* g = para_page(lines);
    size_t k = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++k) {
      KDL_PARA* p = fa_paragraph_get(l, FA_NORMAL)->paras;
      p->flush_decision = p->ragged_decision = c.decision[k];
      p->ended = 1;
      if (c.jrule[k] != -2) fa_ppd_set_jrule(p->descriptor, c.jrule[k]);
    }
    fa_jrule_runs(g);
    k = 0;
    for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next, ++k)
      EXPECT_EQ(e->paras->descriptor->jrule, c.expect[k]) << c.name << " line " << k;
    end_session_pool_empty();
  }
}

// Many undecided hypotheses: each pass stops at its limit; a RAGGED pass
// cut off (outside flush regions) raises its best by 100 a cut, to 30000.
TEST(SegmentSearch, LimitsAndTheRaggedRaise) {
  CharClasses classes;
  struct Case {
    int16_t cls;
    uint16_t kind;
    int32_t ragged_limit, flush_limit;
    bool raised;
  } cases[] = {
      {0, 1, 60, 60, true},  {2, 1, 400, 60, true}, {1, 1, 60, 400, false},
      {0, 2, 240, 240, true}, {2, 2, 1600, 240, true},
  };
  for (const Case& c : cases) {
    std::vector<LineDef> lines(20, LineDef{"aa bb"});
    KDL_DOC_REGION* g = para_page(lines);
    g->align_class = c.cls;
    hand_list(g, 300, -2, true);
    const uint16_t kind = out_kind;
    out_kind = c.kind;
    search(g, [&](KDL_PARA* const* best) {
      EXPECT_EQ(fa_search.pass_limit[FA_RAGGED], c.ragged_limit) << c.cls << "/" << c.kind;
      EXPECT_EQ(fa_search.pass_limit[FA_FLUSH], c.flush_limit) << c.cls << "/" << c.kind;
      EXPECT_EQ(fa_search.pass_evaluated[FA_RAGGED], c.ragged_limit) << c.cls << "/" << c.kind;
      EXPECT_EQ(fa_search.pass_evaluated[FA_FLUSH], c.flush_limit) << c.cls << "/" << c.kind;
      EXPECT_LT(fa_search.pass_best[FA_FLUSH], 30000);
      if (c.raised) {
        EXPECT_EQ(fa_search.pass_best[FA_RAGGED], 30000);
        for (int i = 0; best[i]; ++i) EXPECT_EQ(best[i]->descriptor->jrule, FA_RAGGED);
      } else {
        EXPECT_LT(fa_search.pass_best[FA_RAGGED], 30000);
      }
      EXPECT_GE(chain_length(best), 1);
    });
    out_kind = kind;
    end_session_pool_empty();
  }
}

// A cancel the host sets at a progress call of the search ends it; the
// assembly stops before pruning and frees its arrays.
TEST(SegmentSearch, CancelFromTheHostEndsTheSearch) {
  CharClasses classes;
  for (int call : {1, 2}) {
    std::vector<LineDef> lines(8, LineDef{"aa bb"});
    KDL_DOC_REGION* g = para_page(lines);
    hand_list(g, 300, -2, true);
    host_script_cancel_at(host_script_counts()->interacts[C_INTERACT_PROGRESS] + call);
    fa_paragraphs_assemble(g);
    EXPECT_NE(eng_status_get(STATUS_STATE) & STATE_PAGE_TEXT, 0);
    EXPECT_EQ(fa_search.pass_evaluated[FA_FLUSH], 0) << call;
    if (call == 2) {
      EXPECT_GT(fa_search.pass_evaluated[FA_RAGGED], 0);
    }
    EXPECT_NE(g->paragraphs->paras->next, nullptr) << "pruned after a cancel at call " << call;
    EXPECT_EQ(fa_search.chain, nullptr);
    EXPECT_EQ(fa_search.best, nullptr);
    host_script_cancel_at(0);
    eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
    end_session_pool_empty();
  }
}

// A chain of 2000 one-line paragraphs is searched on a small thread stack:
// the enumeration keeps its own stack.
TEST(SegmentSearch, LongChainOnASmallStack) {
  CharClasses classes;
  std::vector<LineDef> lines(2000, LineDef{"a"});
  KDL_DOC_REGION* g = para_page(lines);
  ASSERT_NE(g, nullptr);
  hand_list(g, -4, -2, false);
  struct Arg {
    KDL_DOC_REGION* g;
    int length;
  } arg{g, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* a) -> void* {
                  auto* p = static_cast<Arg*>(a);
                  search(p->g, [&](KDL_PARA* const* best) { p->length = chain_length(best); });
                  return nullptr;
                },
                &arg),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(arg.length, 2000);
  end_session_pool_empty();
}

// Right edges by kind.
TEST(SegmentSearch, RightEdgeCompare) {
  session_begin();
  auto m4 = [](std::initializer_list<int> xs) {
    KDL_PERMFZ* m = fa_permfz_new(4, 0);
    for (int x : xs) fa_permfz_add(int16_t(x), m);
    return m;
  };
  auto m5 = [](int lo, int hi) {
    KDL_PERMFZ* m = fa_permfz_new(5, 0);
    m->mn = m->mx = int16_t(lo);
    m->u = int16_t(hi);
    m->count = 1;
    m->xavg = lo;
    return m;
  };
  struct Case {
    const char* name;
    KDL_PERMFZ *a, *b;
    int expect;
  } cases[] = {
      {"flush edges that fit each other", m4({1000}), m4({1005}), 0},
      {"flush edge left of the other", m4({900}), m4({1000}), -1},
      {"flush edge right of the other", m4({1000}), m4({900}), 1},
      // Q(16) = 101: within 202 of [800, 850].
      {"flush edge near a ragged range", m4({1000}), m5(800, 850), 0},
      {"flush edge far from a ragged range", m4({1100}), m5(800, 850), 1},
      // The range widened by 50 on both sides.
      {"ragged range holding a flush edge", m5(800, 850), m4({890}), 0},
      {"ragged range left of a flush edge", m5(800, 850), m4({1000}), -1},
      {"no samples", fa_permfz_new(4, 0), m4({100}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fa_right_edge_compare(c.a, c.b), c.expect) << c.name;
    fa_permfz_free(c.a);
    fa_permfz_free(c.b);
  }
  EXPECT_EQ(fa_right_edge_compare(nullptr, nullptr), 0);
  end_session_pool_empty();
}

}  // namespace
