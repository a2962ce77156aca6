// Paragraph descriptors and paragraph records: ids, similarity, the alias
// search, and the reference counts of measures under random operations.
#include "format_support.h"

#include <map>
#include <random>
#include <set>

namespace {

KDL_PPD* local_ppd(int type = FA_NORMAL) {
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init_local(d, type);
  d->primfont = 0;
  return d;
}

TEST(Descriptors, PageLocalIdsCountDown) {
  KDL_DOC_REGION* g = lines_page({"first line", "second", "third"});
  KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paras->descriptor->compid, -1);
  EXPECT_EQ(fa_paragraph_get(g->first_line, FA_NORMAL), e);  // the same entry
  KDL_PARA_ENTRY* e3 = fa_paragraph_get(g->last_line, FA_NORMAL);
  EXPECT_EQ(e3->paras->descriptor->compid, -2);
  KDL_PARA* copy = fa_paragraph_split(e->paras);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->descriptor->compid, -3);
  EXPECT_EQ(copy->flush_decision, -3);
  EXPECT_EQ(copy->current_line, g->first_line->next);  // extended to the next line
  EXPECT_EQ(e->paras->next, copy);
  // An entry for the middle line goes between the two.
  KDL_PARA_ENTRY* e2 = fa_paragraph_get(g->first_line->next, FA_CENTERED);
  EXPECT_EQ(e->next, e2);
  EXPECT_EQ(e2->next, e3);
  // A first line's descriptor: left x in slot 1, spacing below.
  KDL_PPD* d = e->paras->descriptor;
  ASSERT_NE(d->ppdfz[1], nullptr);
  EXPECT_EQ(d->ppdfz[1]->mn, 100);
  EXPECT_EQ(d->mnspbelow, 50);
  EXPECT_EQ(d->inst, 1);
  // The split copy learned the line spacing and the next left edge.
  ASSERT_NE(copy->descriptor->ppdfz[0], nullptr);
  EXPECT_EQ(fa_mean(copy->descriptor->ppdfz[0]), 50);
  EXPECT_EQ(copy->descriptor->ppdfz[2]->mn, 100);
  EXPECT_NE(copy->descriptor->ppdfz[1], d->ppdfz[1]);  // page-local: copied
  doc_page_release();
}

// slot 1 and slot 2 with the given means (font 0: quarter cells of 2540).
KDL_PPD* indented(int16_t first, int16_t rest) {
  KDL_PPD* d = local_ppd();
  fa_ppd_add_sample(first, d, 1);
  fa_ppd_add_sample(rest, d, 2);
  return d;
}

TEST(Descriptors, IndentClassesDecideSimilarity) {
  session_begin();
  KDL_PPD* i8 = indented(1045, 1000);  // 165 - 157 = 8 quarter cells
  KDL_PPD* i3 = indented(1013, 1000);  // 3
  KDL_PPD* i7 = indented(1039, 1000);  // 7
  EXPECT_EQ(fa_ppd_similar(i8, i3), 0);
  EXPECT_EQ(fa_ppd_similar(i3, i8), 0);
  EXPECT_EQ(fa_ppd_similar(i8, i7), 1);
  KDL_PPD* tab = indented(1045, 1000);
  fa_ppd_add_sample(1200, tab, 3);
  EXPECT_EQ(fa_ppd_similar(tab, i8), 0);  // slot 3 in one only
  EXPECT_EQ(fa_ppd_similar(i8, tab), 0);
  KDL_PPD* centred = local_ppd(FA_CENTERED);
  EXPECT_EQ(fa_ppd_similar(centred, i8), 0);
  i7->jrule = FA_FLUSH, i8->jrule = FA_RAGGED;
  EXPECT_EQ(fa_ppd_similar(i8, i7), 0);
  i7->jrule = -2;
  i7->bullet = 1, i8->bullet = 0;
  EXPECT_EQ(fa_ppd_similar(i8, i7), 0);
  for (KDL_PPD* d : {i8, i3, i7, tab, centred}) fa_ppd_free(d);
}

// A permanent descriptor made by hand (not through promotion, which would
// merge its measures with the list's).
KDL_PPD* permanent(int inst, int16_t spacing, int16_t below, std::vector<KDL_PERMFZ*>& keep) {
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init(d, FA_NORMAL);
  d->compid = int16_t(++doc_info.descriptor_counter);
  d->primfont = 0;
  d->inst = uint16_t(inst);
  d->mnspbelow = below;
  KDL_PERMFZ* m = fa_permfz_new(0, 0);
  fa_permfz_add(spacing, m);
  d->ppdfz[0] = m;
  keep.push_back(m);
  d->next = doc_info.ppd_head;
  if (doc_info.ppd_head) doc_info.ppd_head->prev = d;
  doc_info.ppd_head = d;
  if (!doc_info.ppd_tail) doc_info.ppd_tail = d;
  return d;
}

TEST(Descriptors, AliasSearch) {
  session_begin();
  std::vector<KDL_PERMFZ*> keep;
  // The descriptor with the highest count among those that cover it has
  // no alias.
  KDL_PPD* small = permanent(2, 50, 50, keep);
  KDL_PPD* big = permanent(5, 50, 50, keep);
  EXPECT_EQ(fa_ppd_alias_root(big), nullptr);
  EXPECT_EQ(fa_ppd_alias_root(small), big);
  fa_ppd_list_free();
  // A spacing of 50 with 30 below keeps A from covering itself; A and B
  // cover each other and B comes first: each search leads to the other and
  // back, which ends it with no alias for either.
  KDL_PPD* a = permanent(5, 50, 30, keep);
  KDL_PPD* b = permanent(5, 45, 50, keep);
  ASSERT_EQ(doc_info.ppd_head, b);
  EXPECT_EQ(fa_ppd_covers(a, a), 0);
  EXPECT_EQ(fa_ppd_covers(a, b), 1);
  EXPECT_EQ(fa_ppd_covers(b, a), 1);
  EXPECT_EQ(fa_ppd_alias_root(a), nullptr);
  EXPECT_EQ(fa_ppd_alias_root(b), nullptr);
  a->mnspbelow = 50;  // now A covers itself and stands after B: A is B's alias
  EXPECT_EQ(fa_ppd_alias_root(b), a);
  EXPECT_EQ(fa_ppd_alias_root(a), nullptr);
  fa_ppd_list_free();
  for (KDL_PERMFZ* m : keep) fa_permfz_free(m);
}

// Every descriptor the test can reach, and who points at each measure.
struct RefScan {
  std::map<KDL_PERMFZ*, int> page, perm;
  std::set<KDL_PERMFZ*> listed;
};
RefScan scan(const KDL_DOC_REGION* g) {
  RefScan s;
  auto count = [&s](const KDL_PPD* d) {
    for (KDL_PERMFZ* m : d->ppdfz)
      if (m) (d->compid <= 0 ? s.page : s.perm)[m]++;
  };
  for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
    for (const KDL_PARA* p = e->paras; p; p = p->next)
      if (p->descriptor->compid <= 0) count(p->descriptor);
  for (const KDL_PPD* d = doc_info.ppd_head; d; d = d->next) count(d);
  for (KDL_PERMFZ* l : doc_info.measure_lists)
    for (KDL_PERMFZ* m = l; m; m = m->link) s.listed.insert(m);
  return s;
}

void check_refs(const KDL_DOC_REGION* g, int step) {
  RefScan s = scan(g);
  std::set<KDL_PERMFZ*> all(s.listed);
  for (auto& [m, n] : s.page) all.insert(m);
  for (auto& [m, n] : s.perm) all.insert(m);
  for (KDL_PERMFZ* m : all) {
    int page = s.page.count(m) ? s.page[m] : 0;
    int perm = s.perm.count(m) ? s.perm[m] : 0;
    ASSERT_EQ(m->page_refs, page) << "step " << step;
    if (m->perm_refs < 0) {
      ASSERT_EQ(perm, 0) << "step " << step;
      ASSERT_EQ(s.listed.count(m), 0u) << "step " << step;
    } else {
      ASSERT_EQ(m->perm_refs, perm) << "step " << step;
      ASSERT_EQ(s.listed.count(m), 1u) << "step " << step;
    }
    ASSERT_GT(page + perm, 0) << "a measure nobody references, step " << step;
  }
}

TEST(Descriptors, ReferenceCountsFollowEveryOperation) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    KDL_DOC_REGION* g = lines_page({"a b", "c", "dd e", "f", "g h i", "j", "k", "l m"});
    std::vector<KDL_DOC_LINE*> lines;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) lines.push_back(l);
    auto paras = [g]() {
      std::vector<KDL_PARA*> v;
      for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
        for (KDL_PARA* p = e->paras; p; p = p->next) v.push_back(p);
      return v;
    };
    for (int step = 0; step < 300; ++step) {
      std::vector<KDL_PARA*> ps = paras();
      int op = int(rng() % 9);
      KDL_PARA* p = ps.empty() ? nullptr : ps[rng() % ps.size()];
      KDL_PPD* perm = doc_info.ppd_head;
      for (int k = int(rng() % 3); perm && k > 0; --k) perm = perm->next;
      if (!p || op == 0) {
        fa_paragraph_get(lines[rng() % lines.size()], rng() % 4 ? FA_NORMAL : FA_CENTERED);
      } else if (op == 1 || op == 2) {
        if (p->descriptor->compid <= 0 || rng() % 2)
          fa_ppd_add_sample(int16_t(900 + rng() % 300), p->descriptor, int(rng() % 5));
        else
          fa_ppd_add_right_end(int16_t(900 + rng() % 300), int16_t(900 + rng() % 300), p->descriptor);
      } else if (op == 3) {
        if (p->descriptor->compid <= 0) fa_paragraph_split(p);
      } else if (op == 4) {
        if (fa_next_live(p->current_line)) fa_paragraph_extend(p);
      } else if (op == 5) {
        if (p->descriptor->compid <= 0) fa_ppd_promote(p->descriptor);
      } else if (op == 6) {
        if (p->descriptor->compid <= 0 && perm) {
          fa_ppd_absorb(p->descriptor, perm);
          p->descriptor = perm;
        }
      } else if (op == 7) {
        fa_ppd_slot_release(p->descriptor, int(rng() % FA_PPD_SLOTS));
      } else {
        if (p->descriptor->compid <= 0) fa_ppd_set_jrule(p->descriptor, 1 + int(rng() % 2));
      }
      check_refs(g, step);
      if (HasFatalFailure()) return;
    }
    doc_page_release();
    fa_end_session(0);
    EXPECT_EQ(pool_live(fa_pool_misc()), 0);
  }
}

}  // namespace

namespace {

// Slots 1 and 2 of the promoted copy share one permanent measure: kinds 1
// to 3 share a list, and promotion merged the second into the first.
const char kGoldenParagraphs[] = R"(page 1 P kind 0 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2100 2970 image 0
  region 1 order 1 origin 2 defined 1 top 0 bottom 9 box 0 0 2000 2000 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 0 current 0 element 0 indent 100 right 180 lines 100 180 cells 11
    line 0 [0..5] start 0 before 5 left 100 right 180 first-left 100 base 100 font 0 key 1 zero 0 flags 0x0 noflags 0 box 100 0 130 10
      text "onetwo"
      white 130..150 pos 3 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 150 0 180 10
    line 1 [6..10] start 6 before 10 left 100 right 150 first-left 100 base 150 font 0 key 1 zero 0 flags 0x0 noflags 0 box 100 0 150 10
      text "three"
    para line 0
      hyp line 0 ended 0 continued 0 decisions -2 -2
        ppd -1 type 1 jrule -2 font 0 inst 1 below 50 marks -2 -2 -2
          slot 1 kind 1 font 0 range 100..100 u 0 count 1 mean 100 refs -1/1
      hyp line 1 ended 0 continued 1 decisions -3 -3
        ppd 1 type 1 jrule -2 font 0 inst 1 below -2 marks -2 -2 -2
          slot 0 kind 0 font 0 range 50..50 u 0 count 1 mean 50 refs 1/0
          slot 1 kind 1 font 0 range 100..100 u 0 count 2 mean 100 refs 2/0
          slot 2 kind 1 font 0 range 100..100 u 0 count 2 mean 100 refs 2/0
          slot 4 kind 4 font 0 range 180..180 u 0 count 1 mean 180 refs 1/0
          slot 5 kind 5 font 0 range 180..180 u 255 count 1 mean 180 refs 1/0
ppd 1 type 1 jrule -2 font 0 inst 1 below -2 marks -2 -2 -2
  slot 0 kind 0 font 0 range 50..50 u 0 count 1 mean 50 refs 1/0
  slot 1 kind 1 font 0 range 100..100 u 0 count 2 mean 100 refs 2/0
  slot 2 kind 1 font 0 range 100..100 u 0 count 2 mean 100 refs 2/0
  slot 4 kind 4 font 0 range 180..180 u 0 count 1 mean 180 refs 1/0
  slot 5 kind 5 font 0 range 180..180 u 255 count 1 mean 180 refs 1/0
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
)";

TEST(Descriptors, DumpShowsParagraphsAndDescriptors) {
  KDL_DOC_REGION* g = lines_page({"one two", "three"});
  KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
  fa_paragraph_split(e->paras);
  fa_ppd_promote(e->paras->next->descriptor);
  EXPECT_EQ(tree_dump(), kGoldenParagraphs);
  doc_page_release();
}

}  // namespace
