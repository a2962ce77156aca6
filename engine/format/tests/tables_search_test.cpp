// The table search with the stops' per-line measures kept against the same
// search measuring every candidate from scratch: on random tables, prose
// and mixes of the two, and on the price table of the page tests, both give
// the same tab sets and leave the channels alike.
#include "tables_support.h"

#include <format/channels.h>

#include <random>

using namespace tables;

namespace {

struct MemoOff {
  MemoOff() { fa_tabset_memo_off = 1; }
  ~MemoOff() { fa_tabset_memo_off = 0; }
};

std::string word(std::mt19937& r, int min, int max) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  const int n = min + int(r() % uint32_t(max - min + 1));
  std::string w(1, char('A' + r() % 26));
  while (int(w.size()) < n) w += kLetters[r() % 26];
  return w;
}

std::string number(std::mt19937& r, int whole) {
  std::string s = std::to_string(1 + r() % 9);
  while (int(s.size()) < whole) s += char('0' + r() % 10);
  return s + "." + char('0' + r() % 10) + char('0' + r() % 10);
}

// A block of table rows: 2 to 5 columns, each left-aligned, right-aligned
// (at its edge) or decimal (the point at a fixed x), with holes, ragged
// cells and, now and then, a row shifted or a prose line in between.
void table_block(std::mt19937& r, std::vector<LineSpec>& lines, int min_rows = 3, int more_rows = 12) {
  const int columns = 2 + int(r() % 4);
  int type[5], at[5];
  int x = 100 + int(r() % 60);
  for (int c = 0; c < columns; ++c) {
    type[c] = c == 0 ? FA_TAB_LEFT : int(1 + r() % 3);
    at[c] = x;
    x += 9 * kCell + 40 + int(r() % 110);
  }
  const int rows = min_rows + int(r() % uint32_t(more_rows));
  for (int i = 0; i < rows; ++i) {
    if (r() % 12 == 0) {
      lines.push_back({prose(word(r, 2, 7) + " " + word(r, 2, 9) + " " + word(r, 1, 5))});
      continue;
    }
    const int shift = r() % 10 == 0 ? int(r() % 80) - 40 : 0;
    LineSpec l;
    for (int c = 0; c < columns; ++c) {
      if (c > 0 && r() % 7 == 0) continue;
      const int jitter = r() % 5 == 0 ? int(r() % 11) - 5 : 0;
      const int left = at[c] + shift + jitter;
      if (type[c] == FA_TAB_DECIMAL) {
        const int whole = 1 + int(r() % 4);
        l.words.push_back({number(r, whole), left + (4 - whole) * kCell});
      } else {
        const std::string w = r() % 9 == 0 ? number(r, 1 + int(r() % 3)) : word(r, 1, 9);
        l.words.push_back({w, type[c] == FA_TAB_LEFT ? left : left + (9 - int(w.size())) * kCell});
      }
    }
    lines.push_back(l);
  }
}

void prose_block(std::mt19937& r, std::vector<LineSpec>& lines) {
  const int n = 1 + int(r() % 4);
  for (int i = 0; i < n; ++i) {
    std::string text;
    for (int k = 0, words = 3 + int(r() % 9); k < words; ++k) text += (k ? " " : "") + word(r, 1, 8);
    lines.push_back({prose(text, 100 + (r() % 4 == 0 ? 50 : 0))});
  }
}

std::vector<LineSpec> random_page(std::mt19937& r) {
  std::vector<LineSpec> lines;
  for (int b = 0, blocks = 1 + int(r() % 4); b < blocks && lines.size() < 30; ++b) {
    if (r() % 3 == 0)
      prose_block(r, lines);
    else
      table_block(r, lines);
  }
  return lines;
}

// The block marks of the region formatting pass, a few of them missing.
void block_marks(KDL_DOC_REGION* g, std::mt19937* r) {
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (fa_next_live(l) && (!r || (*r)() % 10 != 0)) l->line_flags |= 0x8;
}

std::string set_text(const KDL_TABSET* s) {
  std::string t = "lines " + std::to_string(s->first->line_number) + ".." + std::to_string(s->last->line_number) +
                  " limits " + std::to_string(s->left) + ".." + std::to_string(s->right) + " flags " +
                  std::to_string(s->flags) + "\n";
  for (int k = 0; k < s->count; ++k) {
    const KDL_TABSET_STOP& p = s->stops[k];
    t += "  " + std::to_string(p.left) + ".." + std::to_string(p.right) + " type " + std::to_string(p.type) +
         " misfit " + std::to_string(p.misfit) + " align " + std::to_string(p.align_x) + " centre " +
         std::to_string(p.centre_x) + " flags " + std::to_string(p.flags) + " leader " + std::to_string(p.leader[0]) +
         "\n";
  }
  return t;
}

// The structure pass over the range from the region's first line: the tab
// sets found, the channels as the search left them, and the progress calls
// it made.
struct Pass {
  std::string sets, channels;
  int calls = 0;
};

Pass structure_pass(KDL_DOC_REGION* g) {
  Pass p;
  KDL_RANGE r;
  if (!fa_range_build(fa_first_live(g), &r, 1)) {
    fa_range_free(&r);
    return p;
  }
  KDL_TABSET_LIST out{};
  const int before = host_script_counts()->interacts[1];
  fa_structure_pass(&r, &out);
  p.calls = host_script_counts()->interacts[1] - before;
  for (int i = 0; i < out.count; ++i) {
    p.sets += set_text(out.sets[i]);
    fa_tabset_free(out.sets[i]);
  }
  for (const KDL_WHITE_CHANNEL* c = r.closed; c; c = c->next)
    p.channels += std::to_string(c->left) + ".." + std::to_string(c->right) + " w " + std::to_string(c->wleft) + ".." +
                  std::to_string(c->wright) + " flags " + std::to_string(c->flags) + " active " +
                  std::to_string(c->active) + "\n";
  fa_range_free(&r);
  return p;
}

// The region tab-stop pass (channels, structure pass, review, relations)
// on a fresh page: the tab-set and relation lines of the tree's dump.
std::string region_pass(const std::vector<LineSpec>& spec, uint32_t seed) {
  std::mt19937 marks(seed);
  KDL_DOC_REGION* g = words_page(spec);
  fa_item_text_pass(g);
  block_marks(g, &marks);
  fa_region_tab_pass(g);
  const std::string dump =
      lines_with(tree_dump(), {"tabset", "stop ", "tpd ", "tabstop", "relation", "columns", "tpds", "rows"});
  tables_end_session();
  return dump;
}

// The structure pass over a region with the kept measures and without
// them (the old search): the same tab sets and channels.
struct KeptAndFresh {
  Pass kept, fresh;
};
KeptAndFresh structure_both_ways(KDL_DOC_REGION* g) {
  fa_item_text_pass(g);
  block_marks(g, nullptr);
  KeptAndFresh r;
  r.kept = structure_pass(g);
  {
    MemoOff off;
    r.fresh = structure_pass(g);
  }
  EXPECT_EQ(r.kept.sets, r.fresh.sets);
  EXPECT_EQ(r.kept.channels, r.fresh.channels);
  return r;
}

// The region pass's tab sets with the kept measures and without them.
void expect_region_pass_both_ways(const std::vector<LineSpec>& spec, uint32_t seed) {
  const std::string kept = region_pass(spec, seed);
  std::string fresh;
  {
    MemoOff off;
    fresh = region_pass(spec, seed);
  }
  EXPECT_EQ(kept, fresh);
}

// A page whose tables the kept measures must find, as the search without
// them does, in the structure pass and in the region pass.
void expect_tables_both_ways(const std::vector<LineSpec>& spec, uint32_t seed) {
  EXPECT_NE(structure_both_ways(words_page(spec)).kept.sets, "");
  tables_end_session();
  expect_region_pass_both_ways(spec, seed);
}

const std::vector<LineSpec> kPriceRows = {
    {{{"Tea", 100}, {"Leafbag", 800 - 7 * kCell}, {"2.50", 1100 - 1 * kCell}}},
    {{{"Coffee", 100}, {"Tin", 800 - 3 * kCell}, {"12.75", 1100 - 2 * kCell}}},
    {{{"Cake", 100}, {"Slice", 800 - 5 * kCell}, {"3.00", 1100 - 1 * kCell}}},
    {{{"Lemonade", 100}, {"Bottle", 800 - 6 * kCell}, {"145.20", 1100 - 3 * kCell}}},
    {{{"Milk", 100}, {"Pt", 800 - 2 * kCell}, {"0.99", 1100 - 1 * kCell}}}};

TEST(TableSearch, KeptMeasuresFindTheSameTabSets) {
  CharClasses classes;
  std::vector<std::vector<LineSpec>> pages;
  std::vector<LineSpec> price = {{prose("The list below shows what the shop sells this week")}};
  price.insert(price.end(), kPriceRows.begin(), kPriceRows.end());
  price.push_back({prose("Prices include the tax and are valid while the stock lasts.")});
  pages.push_back(price);
  std::mt19937 r(44);
  for (int i = 0; i < 120; ++i) pages.push_back(random_page(r));
  int found = 0, fewer_calls = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const KeptAndFresh p = structure_both_ways(words_page(pages[i]));
    found += !p.kept.sets.empty();
    fewer_calls += p.kept.calls < p.fresh.calls;
    tables_end_session();
    expect_region_pass_both_ways(pages[i], uint32_t(i));
  }
  // The pages hold tables, and the kept measures were used: a line's span
  // measured once makes one progress call where the search made many.
  EXPECT_GT(found, 60);
  EXPECT_GT(fewer_calls, 60);
}

// Tall tables (tall candidates take their measures from running sums and
// the channels' tracks): ragged, jittered and decimal columns, holes,
// shifted rows and prose between.
TEST(TableSearch, KeptMeasuresOnTallRandomTables) {
  CharClasses classes;
  std::mt19937 r(4400);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    std::vector<LineSpec> spec;
    table_block(r, spec, 25, 30);
    if (i % 2) prose_block(r, spec);
    table_block(r, spec, 12, 20);
    expect_tables_both_ways(spec, uint32_t(i));
  }
}

// Tall tables whose ragged columns hold cells of a few lengths, skewed at
// random, so that their middles stand near six quarter cells from the
// running mean: some runs stray late, some only just stay.
TEST(TableSearch, KeptCentreFitsNearTheirLimit) {
  CharClasses classes;
  std::mt19937 r(4401);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    std::vector<LineSpec> spec;
    const int rows = 40 + int(r() % 120);
    int least[2], spread[2], weight[2][8];
    for (int c = 0; c < 2; ++c) {
      least[c] = 2 + int(r() % 3);
      spread[c] = 2 + int(r() % 5);
      for (int k = 0; k <= spread[c]; ++k) weight[c][k] = 1 + int(r() % 6);
    }
    auto cell_length = [&](int c) {
      int total = 0;
      for (int k = 0; k <= spread[c]; ++k) total += weight[c][k];
      int pick = int(r() % uint32_t(total)), k = 0;
      while (pick >= weight[c][k]) pick -= weight[c][k++];
      return least[c] + k;
    };
    for (int row = 0; row < rows; ++row) {
      auto jitter = [&] { return r() % 3 == 0 ? int(r() % 13) - 6 : 0; };
      const int name_length = cell_length(0), kind_length = cell_length(1);
      const std::string name = word(r, name_length, name_length);
      const std::string kind = word(r, kind_length, kind_length);
      spec.push_back({{{name, 100 + jitter()},
                       {kind, 800 - int(kind.size()) * kCell + jitter()},
                       {number(r, 1 + int(r() % 3)), 1000 + jitter()}}});
    }
    expect_tables_both_ways(spec, uint32_t(i));
  }
}

// Tall tables whose decimal points stand at two places a little apart, in
// turn or at random: no point lies near their mean, the nearest stand on
// both sides of it, and the first line decides.
TEST(TableSearch, KeptDecimalFitsBetweenTwoPlaces) {
  CharClasses classes;
  std::mt19937 r(4402);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    std::vector<LineSpec> spec;
    const int rows = 16 + int(r() % 60), apart = 16 + 2 * int(r() % 10), odd = int(r() % 3);
    const int flip = int(r() % 2), mixed = int(r() % 2);
    for (int row = 0; row < rows; ++row) {
      const int whole = 1 + int(r() % 3);
      const bool second = mixed ? r() % 2 != 0 : (row + flip) % 2 != 0;
      const int point = 1000 + (second ? apart : 0) + (r() % 8 == 0 ? odd : 0);
      spec.push_back({{{word(r, 2, 8), 100}, {number(r, whole), point - whole * kCell}}});
    }
    expect_tables_both_ways(spec, uint32_t(i));
  }
}

// Whether some order of c middles, each the least A or the greatest B
// (both there), after n lines of sum S, holds one farther than six from the
// rounded running mean of the lines before it. Middles between the two
// reach neither a farther mean nor a farther distance.
bool some_order_strays(int64_t S, int64_t n, int c, int64_t A, int64_t B, int32_t six) {
  for (uint32_t mask = 0; mask < (1u << c); ++mask) {
    if (A != B && (mask == 0 || mask + 1 == (1u << c))) continue;
    int64_t sum = S, k = n;
    for (int t = 0; t < c; ++t) {
      const int64_t x = (mask >> t & 1) ? B : A;
      if (std::abs(x - (sum + k / 2) / k) > six) return true;
      sum += x;
      ++k;
    }
  }
  return false;
}

// The centre fit's block test against every order of the block's lines:
// it takes a block exactly when no order strays, on blocks near the limit
// (the extremes a unit or two from six off the means) after few or many
// lines.
TEST(TableSearch, CentreBlocksAreTakenExactlyWhenNoOrderStrays) {
  std::mt19937 r(4403);
  int taken = 0, refused = 0;
  for (int run = 0; run < 20000; ++run) {
    const int32_t six = 6 + int32_t(r() % 40);
    const int64_t n = 1 + r() % (r() % 2 ? 4 : 60), mean = 200 + r() % 2000;
    const int64_t S = mean * n + int64_t(r() % uint32_t(n));
    const int c = 1 + int(r() % 9);
    int64_t A = mean + int64_t(r() % uint32_t(2 * six + 7)) - six - 3;
    int64_t B = c == 1 ? A : A + int64_t(r() % uint32_t(2 * six + 4));
    if (r() % 4 == 0) B = mean + six + int64_t(r() % 5) - 2, A = B - int64_t(r() % uint32_t(2 * six + 4));
    if (c == 1) A = B;
    const bool want = !some_order_strays(S, n, c, A, B, six);
    ASSERT_EQ(fa_centre_block_stays(S, n, c, A, B, six), int(want))
        << "S " << S << " n " << n << " c " << c << " A " << A << " B " << B << " six " << six;
    (want ? taken : refused)++;
  }
  EXPECT_GT(taken, 3000);
  EXPECT_GT(refused, 3000);
}

// The decimal separator of the engine's values (none: the point).
struct Separator {
  explicit Separator(const char* s) { set(s); }
  ~Separator() { set(nullptr); }
  static void set(const char* s) {
    TAGOBJ item{35, 0, s ? int32_t(strlen(s)) : 0, const_cast<char*>(s)};
    eng_opt_set(&item, eng_value_table);
  }
};

// A tall column of amounts with decimal commas, analysed with the point,
// then the comma, then the point again as the separator: each analysis
// keeps the measures of its own, and only the comma aligns the column at
// its separators.
TEST(TableSearch, KeptMeasuresTakeEachAnalysisSeparator) {
  CharClasses classes;
  std::mt19937 r(4404);
  std::vector<LineSpec> spec;
  for (int row = 0; row < 24; ++row) {
    const int whole = 1 + int(r() % 3);
    std::string amount = number(r, whole);
    amount[size_t(whole)] = ',';
    spec.push_back({{{word(r, 2, 8), 100}, {amount, 1000 - whole * kCell}}});
  }
  const char* const separators[] = {".", ",", "."};
  std::string sets[3];
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(separators[k]);
    Separator separator(separators[k]);
    sets[k] = structure_both_ways(words_page(spec)).kept.sets;
    tables_end_session();
    expect_region_pass_both_ways(spec, uint32_t(k));
  }
  EXPECT_NE(sets[0], sets[1]);
  EXPECT_EQ(sets[0], sets[2]);
}

// A tall table of conforming rows: every start line grows a candidate to
// the last row, the case the kept measures are for.
TEST(TableSearch, KeptMeasuresOnATallTable) {
  CharClasses classes;
  std::vector<LineSpec> spec;
  for (int i = 0; i < 36; ++i) spec.push_back(kPriceRows[size_t(i) % kPriceRows.size()]);
  const KeptAndFresh p = structure_both_ways(words_page(spec));
  EXPECT_NE(p.kept.sets, "");
  EXPECT_LT(p.kept.calls * 4, p.fresh.calls);
  tables_end_session();
}

}  // namespace
