// tsearch_bench.cpp: the region tab-stop pass over a region of n rows of
// three columns (a name from x 100, a kind right-aligned at 800, a price
// whose decimal point stands at 1100), as the region formatting pass runs
// it. Ours keeps the stops' per-line measures through the candidate
// search; the reference is the same search measuring every candidate from
// scratch. Both must find the same tab sets (the tree dumps are compared).
// Prints `table_search_<n>_rows ours=<ns> ref=<ns> ratio=<ours/ref>`;
// `bench_tsearch ROWS [REPS]` times ours alone.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_util.h"

#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/channels.h"
#include "format/format.h"
#include "format/tabs.h"
#include "output/text_out.h"
#include "page/region.h"

namespace {

constexpr int kCell = 25;  // font 0: a character is one cell

std::string field(int v) { return std::to_string(v); }
std::string field(const std::string& s) {
  std::string t = "\"";
  for (char c : s) t += c == '"' ? std::string("\"\"") : std::string(1, c);
  return t + "\"";
}

struct Page {
  std::string s;
  int k = 0;
  void rec(char letter, std::initializer_list<std::string> fields) {
    s += '[';
    s += letter;
    for (const std::string& f : fields) s += ';' + f;
    if (letter < 'A' || letter > 'Z') s += ']';
  }
  void line(std::initializer_list<std::pair<std::string, int>> words) {
    rec('s', {field(1), field(words.begin()->second), field(0)});
    int end = words.begin()->second;
    bool first = true;
    for (const auto& [text, x] : words) {
      if (!first) rec('h', {field(end), field(x - end)});
      const int right = x + int(text.size()) * kCell;
      rec('v', {field(32)});
      rec('w', {field(1)});
      rec('b', {field(x), field(0), field(right), field(10)});
      for (char c : text) s += c == '[' ? std::string("[[") : std::string(1, c);
      end = right;
      first = false;
    }
    rec('y', {field(end), field(0), field(100 + 50 * k++)});
  }
};

std::string rows_page(int n) {
  static const char* const kNames[] = {"Tea", "Coffee", "Cake", "Lemonade", "Milk", "Bread", "Butter", "Jam"};
  static const char* const kKinds[] = {"Leafbag", "Tin", "Slice", "Bottle", "Pt", "Loaf", "Pack", "Jar"};
  std::mt19937 rng(44);
  Page p;
  p.rec('p', {field(1), "P", field(0), "S", field(0)});
  for (int i = 0; i < n; ++i) {
    const std::string name = kNames[rng() % 8], kind = kKinds[rng() % 8];
    const std::string price = std::to_string(1 + rng() % 300) + "." + std::to_string(10 + rng() % 90);
    const int point = int(price.find('.'));
    p.line({{name, 100}, {kind, 800 - int(kind.size()) * kCell}, {price, 1100 - point * kCell}});
  }
  p.rec('t', {field(1), field(1), field(0), field(10), "A", field(""), field(""), field(""), field(0), field(0),
              field(2000), field(40000), field(0)});
  p.rec('g', {field(3810), field(0), field(0), field(2100), field(2970)});
  return p.s;
}

uint16_t g_classes[256];

KDL_DOC_REGION* load(const std::string& text) {
  doc_tok_free();
  doc_tok_reset();
  doc_page_release();
  fa_end_session(0);
  if (out_session_start(2, "bench") != 0) return nullptr;
  for (char c : text)
    if (doc_tok_feed(static_cast<unsigned char>(c)) == -2) break;
  doc_tok_free();
  for (KDL_DOC_REGION* g = doc_page ? doc_page->first_region : nullptr; g; g = g->next)
    if (g->region_id == 1) {
      for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 0;
      fa_item_text_pass(g);
      // The block marks the region formatting pass sets on aligned lines.
      for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
        if (fa_next_live(l)) l->line_flags |= 0x8;
      return g;
    }
  return nullptr;
}

std::string dump() {
  std::string out;
  doc_tree_dump(
      doc_page, [](void* ctx, const char* t, size_t n) { static_cast<std::string*>(ctx)->append(t, n); }, &out);
  return out;
}

}  // namespace

// With a row count given, runs only ours on that many rows, `reps` times
// (for a profiler).
int profile(int n, int reps) {
  if (n <= 0 || reps <= 0) {
    std::fprintf(stderr, "bench_tsearch: ROWS and REPS are counts above 0\n");
    return 2;
  }
  const std::string text = rows_page(n);
  int64_t total = 0;
  for (int r = 0; r < reps; ++r) {
    KDL_DOC_REGION* g = load(text);
    if (!g) return 2;
    const int64_t t0 = bench::now_ns();
    fa_region_tab_pass(g);
    total += bench::now_ns() - t0;
  }
  std::printf("table_search_%d_rows ours=%lld (mean of %d)\n", n, static_cast<long long>(total / reps), reps);
  return 0;
}

int main(int argc, char** argv) {
  if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0 || eng_values_reset() != 0 || region_init() != 0)
    return 2;
  out_format_hooks_install();
  if (fa_startup() != 0) return 2;
  for (int c = 'A'; c <= 'Z'; ++c) g_classes[c] = 0x0800;
  for (int c = 'a'; c <= 'z'; ++c) g_classes[c] = 0x1000;
  for (int c = '0'; c <= '9'; ++c) g_classes[c] = 0x2000;
  fa_char_class_table = g_classes;
  if (argc > 1) return profile(std::atoi(argv[1]), argc > 2 ? std::atoi(argv[2]) : 1);
  for (int n : {50, 100, 200, 400, 800, 1600}) {
    const std::string text = rows_page(n);
    KDL_DOC_REGION* g = nullptr;
    std::string ours_dump, ref_dump;
    auto prep = [&] { g = load(text); };
    auto run = [&](int off) {
      fa_tabset_memo_off = off;
      if (g) fa_region_tab_pass(g);
      fa_tabset_memo_off = 0;
    };
    const int reps = n >= 800 ? 1 : n >= 400 ? 2 : 3;
    const bench::Timing t = bench::best_pair(prep, [&] { run(0); }, prep, [&] { run(1); }, reps);
    prep();
    run(0);
    ours_dump = dump();
    prep();
    run(1);
    ref_dump = dump();
    bench::expect_same(g && ours_dump == ref_dump && ours_dump.find("tabset") != std::string::npos,
                       "table_search_" + std::to_string(n) + "_rows: tab sets differ from the reference");
    bench::report("table_search_" + std::to_string(n) + "_rows", t.ours, t.ref);
  }
  doc_tok_free();
  doc_page_release();
  fa_end_session(0);
  return bench::exit_code();
}
