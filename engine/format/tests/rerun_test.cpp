// The page analysis run again on a page: after a whole run nothing changes;
// after a cancel the run goes on where the first one stopped and ends as a
// single run would.
#include "tables_support.h"

#include <functional>
#include <vector>

using namespace tables;

namespace {

// A price table amid prose in one region.
void price_page() {
  const auto row = [](const std::string& name, const std::string& kind, const std::string& price) {
    const int point = int(price.find('.'));
    return LineSpec{{{name, 100}, {kind, 800 - int(kind.size()) * kCell}, {price, 1100 - point * kCell}}};
  };
  words_page({{prose("The list below shows what the shop sells this week and what")},
              {prose("each of the things costs at the counter of the shop.")},
              row("Tea", "Leafbag", "2.50"), row("Coffee", "Tin", "12.75"), row("Cake", "Slice", "3.00"),
              row("Lemonade", "Bottle", "145.20"), row("Milk", "Pt", "0.99"),
              {prose("Prices include the tax and are valid while the stock lasts.")},
              {prose("Ask at the counter for the prices of the other goods.")}});
}

// Two regions of prose, the first with a speck before one line and a
// lower line set off by one, a rule and a picture.
void two_regions() {
  session_begin();
  TaggedPage t;
  t.page();
  t.fontdef(2, "Times", 'R', 1000, 10);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (int k = 0; k < 6; ++k) {
    const int y = 140 + 60 * k, x = k == 2 ? 60 : 100;
    t.line(1, x, 0).font(2);
    int right = x;
    if (k == 2) t.word(1, 60, y - 30, 70, y, "|").gap(70, 30), right = 100;
    for (int i = 0; i < 4; ++i) {
      const std::string w = words[(k + i) % 6];
      if (i) t.gap(right, 30), right += 30;
      t.word(1, right, y - 30, right + 20 * int(w.size()), y, w);
      right += 20 * int(w.size());
    }
    t.end_line(right + (k > 3 ? 1 : 0), 0, y + (k == 4 ? 1 : 0));
  }
  t.rec('t', {1, 1, 100, 400, 'A', "", "", "", 60, 100, 900, 500, 0});
  for (int k = 0; k < 3; ++k) {
    const int y = 740 + 60 * k;
    t.line(2, 1000, 0).font(2).word(1, 1000, y - 30, 1200, y, "omega" + std::to_string(k));
    t.gap(1200, 30).word(1, 1230, y - 30, 1400, y, "psi").end_line(1400, 0, y);
  }
  t.rec('t', {2, 2, 700, 200, 'A', "", "", "", 1000, 700, 1400, 900, 0});
  t.rec('x', {9, 7, 1000, 100, 1800, 600, "pic"});
  t.rec('r', {100, 1000, 'H', 1600, 's', 3, 0, 0});
  t.end(3700);
  ASSERT_EQ(tagged_load(t.s), -2);
}

struct Config {
  int full, image, kind;
};
const Config kConfigs[] = {{1, 1, 0}, {1, 0, 2}, {0, 0, 0}, {1, 1, 102}, {0, 1, 1}};

struct Result {
  std::string dump;
  uint16_t flow, cfont;
  int misc, markup;
};

Result analyse(const Config& c) {
  doc_page->image_flag = uint16_t(c.image);
  const uint16_t kind = out_kind;
  out_kind = uint16_t(c.kind);
  fa_analyse_page(doc_page, c.full);
  out_kind = kind;
  return {tree_dump(), doc_page->single_flow, doc_info.cfont, pool_live(fa_pool_misc()),
          pool_live(fa_pool_markup())};
}

void expect_same(const Result& a, const Result& b, const std::string& what) {
  EXPECT_EQ(a.dump, b.dump) << what;
  EXPECT_EQ(a.flow, b.flow) << what;
  EXPECT_EQ(a.cfont, b.cfont) << what;
  EXPECT_EQ(a.misc, b.misc) << what;
  EXPECT_EQ(a.markup, b.markup) << what;
}

const std::pair<const char*, std::function<void()>> kPages[] = {{"price", price_page},
                                                                 {"two regions", two_regions}};

TEST(AnalysisRunAgain, ASecondRunChangesNothing) {
  CharClasses classes;
  LayoutFontValues fonts;
  for (const auto& [name, load] : kPages)
    for (const Config& c : kConfigs) {
      const std::string what = std::string(name) + " full " + std::to_string(c.full) + " image " +
                               std::to_string(c.image) + " kind " + std::to_string(c.kind);
      load();
      const Result first = analyse(c);
      EXPECT_EQ(doc_page->lines_relative, c.full ? 1 : 0) << what;
      expect_same(first, analyse(c), what);
      if (!c.full) {
        // The page text after the region path: the page passes run once.
        const Result page_text = analyse(Config{1, c.image, c.kind});
        EXPECT_EQ(doc_page->lines_relative, 1) << what;
        expect_same(page_text, analyse(Config{1, c.image, c.kind}), what + " then full");
      }
      tables_end_session();
    }
}

// The real passes, each followed by a count that sets the cancel bit at the
// chosen pass call.
FA_PAGE_PASSES real_passes;
int calls = 0, cancel_at = 0;
void counted() {
  if (++calls == cancel_at) eng_status_set(STATUS_STATE, STATE_PAGE_TEXT);
}
const FA_PAGE_PASSES kCounted = {
    [](KDL_DOC_PAGE* p) { real_passes.deskew(p), counted(); },
    [](KDL_DOC_PAGE* p) { real_passes.merge_classes(p), counted(); },
    [](KDL_DOC_REGION* g) { real_passes.line_fonts(g), counted(); },
    [](KDL_DOC_PAGE* p, int full) { real_passes.cleanup(p, full), counted(); },
    [](KDL_DOC_PAGE* p) { real_passes.layout(p), counted(); },
    [](KDL_DOC_PAGE* p) { real_passes.page_layout(p), counted(); },
    [](KDL_DOC_REGION* g) { real_passes.format_region(g), counted(); },
    [](KDL_DOC_REGION* g) { real_passes.one_line_rows(g), counted(); },
    [](KDL_DOC_REGION* g) { real_passes.rel_to_session(g), counted(); },
};

// After a cancel at any pass call, a second run leaves the page as the
// stopped one left it; a cancel before the first pass stops nothing.
TEST(AnalysisRunAgain, ASecondRunAfterACancelChangesNothing) {
  CharClasses classes;
  LayoutFontValues fonts;
  real_passes = fa_page_passes;
  fa_page_passes = kCounted;
  for (const auto& [name, load] : kPages)
    for (const Config& c : kConfigs) {
      load();
      calls = cancel_at = 0;
      analyse(c);
      const int total = calls;
      tables_end_session();
      for (int n = 1; n <= total; ++n) {
        const std::string what = std::string(name) + " full " + std::to_string(c.full) + " kind " +
                                 std::to_string(c.kind) + " cancel at " + std::to_string(n);
        load();
        calls = 0;
        cancel_at = n;
        const Result stopped = analyse(c);
        eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
        cancel_at = 0;
        calls = 0;
        expect_same(stopped, analyse(c), what);
        EXPECT_EQ(calls, 0) << what;
        tables_end_session();
      }
    }
  fa_page_passes = real_passes;
}

// The real passes, each call recorded with the cancel bit at its start and
// at its end.
struct PassCall {
  int pass;  // 0..8 in table order
  bool set_before, set_after;
  const KDL_DOC_REGION* region;
};
std::vector<PassCall> pass_calls;
bool cancel_set() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }
template <int P, typename F>
void recorded(F f, const KDL_DOC_REGION* g = nullptr) {
  const bool before = cancel_set();
  f();
  pass_calls.push_back({P, before, cancel_set(), g});
}
const FA_PAGE_PASSES kRecorded = {
    [](KDL_DOC_PAGE* p) { recorded<0>([&] { real_passes.deskew(p); }); },
    [](KDL_DOC_PAGE* p) { recorded<1>([&] { real_passes.merge_classes(p); }); },
    [](KDL_DOC_REGION* g) { recorded<2>([&] { real_passes.line_fonts(g); }, g); },
    [](KDL_DOC_PAGE* p, int full) { recorded<3>([&] { real_passes.cleanup(p, full); }); },
    [](KDL_DOC_PAGE* p) { recorded<4>([&] { real_passes.layout(p); }); },
    [](KDL_DOC_PAGE* p) { recorded<5>([&] { real_passes.page_layout(p); }); },
    [](KDL_DOC_REGION* g) { recorded<6>([&] { real_passes.format_region(g); }, g); },
    [](KDL_DOC_REGION* g) { recorded<7>([&] { real_passes.one_line_rows(g); }, g); },
    [](KDL_DOC_REGION* g) { recorded<8>([&] { real_passes.rel_to_session(g); }, g); },
};

// The host sets the cancel bit at the Nth progress call of the analysis
// (the passes call it too): no pass starts after the driver's next check
// (only the rest of the page passes and the first region's formatting may
// start with the bit set), and every region with the formatted mark had
// its three region passes end before the bit was set.
TEST(AnalysisRunAgain, ACancelFromTheHostStopsAtTheNextCheck) {
  CharClasses classes;
  LayoutFontValues fonts;
  real_passes = fa_page_passes;
  fa_page_passes = kRecorded;
  for (const auto& [name, load] : kPages)
    for (const Config& c : {Config{1, 1, 0}, Config{0, 0, 0}}) {
      load();
      const int base = host_script_counts()->interacts[C_INTERACT_PROGRESS];
      analyse(c);
      const int total = host_script_counts()->interacts[C_INTERACT_PROGRESS] - base;
      tables_end_session();
      ASSERT_GT(total, 2);
      const int step = total > 300 ? total / 300 : 1;
      for (int n = 1; n <= total; n += step) {
        const std::string what = std::string(name) + " full " + std::to_string(c.full) + " cancel at " +
                                 std::to_string(n) + " of " + std::to_string(total);
        load();
        pass_calls.clear();
        host_script_cancel_at(host_script_counts()->interacts[C_INTERACT_PROGRESS] + n);
        analyse(c);
        host_script_cancel_at(0);
        EXPECT_TRUE(cancel_set()) << what;
        eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
        bool region_started = false;
        for (const PassCall& k : pass_calls) {
          if (k.set_before) {
            EXPECT_TRUE(k.pass <= 5 || (k.pass == 6 && !region_started)) << what << " pass " << k.pass;
          }
          region_started = region_started || k.pass >= 6;
        }
        for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
          if (!(g->format_flags & 0x02)) continue;
          int ended = 0;
          for (const PassCall& k : pass_calls)
            if (k.region == g && k.pass >= 6) ended += k.set_after ? 0 : 1;
          EXPECT_EQ(ended, 3) << what << " region " << g->region_id;
        }
        tables_end_session();
      }
    }
  fa_page_passes = real_passes;
}

// A region that a later page end links to a page already laid out is laid
// out as the others were: its lines become relative to it, and every line
// of the page still stands where the tagged text put it.
TEST(AnalysisRunAgain, ARegionJoiningALaidOutPageIsLaidOut) {
  CharClasses classes;
  LayoutFontValues fonts;
  struct Place {
    int left, right, baseline;
  };
  std::vector<std::pair<int, Place>> expected;  // region id, place
  auto region_text = [&](TaggedPage& t, int id, int x, int y0) {
    for (int k = 0; k < 3; ++k) {
      const int y = y0 + 60 * k, left = x + (k == 1 ? 40 : 0);
      t.line(id, left, 0).font(2).word(1, left, y - 30, left + 200, y, "omega" + std::to_string(k));
      t.gap(left + 200, 30).word(1, left + 230, y - 30, left + 400, y, "psi").end_line(left + 400, 0, y);
      expected.push_back({id, Place{left, left + 400, y}});
    }
    t.rec('t', {id, id, y0 - 40, 200, 'A', "", "", "", x, y0 - 40, x + 440, y0 + 160, 0});
  };
  auto places = [&](const char* what) {
    size_t i = 0;
    for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
      for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l), ++i) {
        ASSERT_LT(i, expected.size()) << what;
        const FA_LINE_PLACE p = fa_line_place(doc_page, l);
        EXPECT_EQ(g->region_id, expected[i].first) << what << " line " << i;
        EXPECT_EQ(p.left, expected[i].second.left) << what << " line " << i;
        EXPECT_EQ(p.right, expected[i].second.right) << what << " line " << i;
        EXPECT_EQ(p.baseline, expected[i].second.baseline) << what << " line " << i;
      }
    EXPECT_EQ(i, expected.size()) << what;
  };
  session_begin();
  TaggedPage a;
  a.page();
  a.fontdef(2, "Times", 'R', 1000, 10);
  region_text(a, 1, 100, 140);
  a.end();
  ASSERT_EQ(tagged_load(a.s), -2);
  fa_analyse_page(doc_page, 1);
  ASSERT_EQ(doc_page->lines_relative, 1);
  places("one region");
  TaggedPage b;
  region_text(b, 2, 1000, 740);
  b.end();
  ASSERT_EQ(tagged_load(b.s), -2);
  const KDL_DOC_REGION* joined = page_region(2);
  ASSERT_NE(joined, nullptr);
  fa_analyse_page(doc_page, 1);
  EXPECT_EQ(joined->lines_laid_out, 1);
  EXPECT_EQ(joined->least_line_left, 1000);
  EXPECT_EQ(fa_first_live(joined)->left_x, 0);  // relative to the region
  places("a region joined");
  // A further run changes nothing.
  const std::string dump = tree_dump();
  fa_analyse_page(doc_page, 1);
  EXPECT_EQ(tree_dump(), dump);
  places("run again");
  tables_end_session();
}

}  // namespace
