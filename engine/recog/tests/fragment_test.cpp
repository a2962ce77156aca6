// Fragment builder: fragments equal the reference library's components on
// random and text pages, the builder's own rules as a table of drawn
// cases, blocks and markers, span shortage and stop.
#include <leptonica/allheaders.h>

#include <recog/line.h>

#include "ccpage.h"
#include "recog_support.h"

namespace {

// Drives the fragment builder with drawn bitmaps or hand-made span lists and compares the
// fragments that come out with leptonica's components, with literal tables, or with the input
// itself. A test sets up a builder, starts a block or a producer, drains fragments and codes,
// releases the builder and then looks at the results. Many tests end by comparing the span pool's
// free count with its size, which shows a lost span. The pool, the status word, the page
// resolution and the height limit outlive a single builder, so code that changes them has to put
// them back for what runs next.
const bool registered = recog_env_register();

// One component reduced to its inclusive box edges and pixel count. Both sides of a comparison are
// sorted with the defaulted ordering, so member order is the sort key (top first, pixels last) and
// the order in which fragments are emitted does not matter.
struct Comp {
  int top, bottom, left, right;
  uint32_t pixels;
  bool operator==(const Comp&) const = default;
  auto operator<=>(const Comp&) const = default;
};

// Components by the reference library: boxes and pixel counts.
std::vector<Comp> reference(const Bitmap& bm, int connectivity) {
  // pixCreate gives an all-white image, so only black pixels need to be set.
  PIX* pix = pixCreate(bm.width, bm.height, 1);
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (bm.get(x, y)) pixSetPixel(pix, x, y, 1);
  PIXA* pixa = nullptr;
  BOXA* boxa = pixConnComp(pix, &pixa, connectivity);
  // A second leptonica routine that finds boxes only; its count must agree with the first before
  // the reference is relied on.
  BOXA* bb = pixConnCompBB(pix, connectivity);
  std::vector<Comp> out;
  EXPECT_EQ(boxaGetCount(boxa), boxaGetCount(bb));
  for (int i = 0; i < boxaGetCount(boxa); ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
    // L_CLONE returns another handle on the same image, which needs its own pixDestroy in addition
    // to the one made by pixaDestroy.
    PIX* p = pixaGetPix(pixa, i, L_CLONE);
    l_int32 count = 0;
    pixCountPixels(p, &count, nullptr);
    pixDestroy(&p);
    // leptonica gives origin and size while fragments hold inclusive edges, hence the minus one: x
    // = 2 with w = 3 becomes left 2, right 4.
    out.push_back({y, y + h - 1, x, x + w - 1, uint32_t(count)});
  }
  boxaDestroy(&boxa);
  boxaDestroy(&bb);
  pixaDestroy(&pixa);
  pixDestroy(&pix);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Comp> comps(const std::vector<Frag>& frags) {
  std::vector<Comp> out;
  for (const Frag& f : frags) out.push_back({f.top, f.bottom, f.left, f.right, f.pixels});
  std::sort(out.begin(), out.end());
  return out;
}

// Checks what every fragment must hold against the page: its chain in
// (row, last column) order with its box and pixel count, and all chains
// together drawing the page exactly once.
void check_chains(const Bitmap& bm, const std::vector<Frag>& frags, int x0 = 0, int y0 = 0) {
  // Every run is painted into this empty page. A pixel painted twice stops the check at once, and
  // a missing or extra one shows up in the final byte comparison. x0 and y0 are the page offset
  // carried by the spans and are subtracted before painting.
  Bitmap back(bm.width, bm.height);
  for (const Frag& f : frags) {
    uint32_t pixels = 0;
    // Extremes that any real run replaces; a fragment with an empty chain would keep them and fail
    // the box comparison.
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    for (size_t i = 0; i < f.runs.size(); ++i) {
      const SpanRun& r = f.runs[i];
      if (i) {
        const SpanRun& p = f.runs[i - 1];
        // A fatal assertion only leaves this function, which is why it must return void; the
        // calling test carries on with its next statement.
        ASSERT_TRUE(p.row < r.row || (p.row == r.row && p.last < r.first)) << "chain order";
      }
      pixels += uint32_t(r.last - r.first + 1);
      top = std::min(top, r.row), bottom = std::max(bottom, r.row);
      left = std::min(left, r.first), right = std::max(right, r.last);
      for (int x = r.first; x <= r.last; ++x) {
        ASSERT_FALSE(back.get(x - x0, r.row - y0)) << "pixel in two spans";
        back.set(x - x0, r.row - y0);
      }
    }
    EXPECT_EQ(pixels, f.pixels);
    EXPECT_EQ((std::tuple{top, bottom, left, right}), (std::tuple{f.top, f.bottom, f.left, f.right}));
  }
  EXPECT_EQ(back.bytes, bm.bytes) << "the spans drawn back are not the page";
}

// Draws one random number per pixel in row order, so seed and size fix the page. The remainder
// runs from 0 to 99, so a percent of 15 blackens about 15 pixels in 100.
Bitmap random_bitmap(std::mt19937& rng, int w, int h, int percent) {
  Bitmap bm(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (int(rng() % 100) < percent) bm.set(x, y);
  return bm;
}

TEST(FragmentBuilder, RandomBitmapsEqualTheReferenceComponents) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; ++trial) {
    // Sizes start at 1, so pages of a single row or column can occur, and widths up to 90 are
    // mostly not multiples of 8.
    const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 60);
    Bitmap bm = random_bitmap(rng, w, h, 15 + int(rng() % 50));
    for (uint32_t conn : {8u, 0u}) {
      const Drain d = collect(bm, conn);
      // Codes leave out the zeros that stand for fragments, so a single entry means the page ended
      // without a span shortage or a region change on the way.
      ASSERT_EQ(d.codes, std::vector<int>{SPAN_PAGE_DONE});
      EXPECT_EQ(comps(d.frags), reference(bm, conn ? 8 : 4)) << "trial " << trial << " conn " << conn;
      check_chains(bm, d.frags);
      // Connectivity 0 asks the builder for 4-connected components, and each fragment must carry
      // that choice in its flags.
      for (const Frag& f : d.frags) EXPECT_EQ(bool(f.flags & FRAG_FOUR), conn == 0);
    }
    // The pool is full again only if every span handed out for both connectivities has come back.
    EXPECT_EQ(span_pool.free_count, span_pool.count);
  }
}

TEST(FragmentBuilder, TextPageEqualsTheReferenceComponents) {
  Bitmap bm(900, 700);
  ccpage::draw(900, 700, 3, [&](int x, int y) { bm.set(x, y); }, 2, 20);
  for (uint32_t conn : {8u, 0u}) {
    // The page is placed at column 40, row 1000, so the fragments come out in shifted coordinates;
    // they are moved back before the comparison, while check_chains gets the same offset.
    const Drain d = collect(bm, conn, false, 40, 1000);
    ASSERT_EQ(d.codes, std::vector<int>{SPAN_PAGE_DONE});
    std::vector<Comp> ours = comps(d.frags);
    for (Comp& c : ours) c.top -= 1000, c.bottom -= 1000, c.left -= 40, c.right -= 40;
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, reference(bm, conn ? 8 : 4));
    check_chains(bm, d.frags, 40, 1000);
  }
}

// ---- the builder's rules, drawn ----

struct RuleCase {
  const char* what;
  // The first row sets the bitmap's width and the others are read to that width, so all rows of a
  // case must be equally long.
  std::vector<const char*> rows;  // '#' black
  uint32_t conn;
  int dpi;        // page resolution (low resolution keeps isolated single pixels)
  // This is the argument as passed, not the limit named in the label: the case for limits 1 passes
  // 3 and the one for limits 2 passes 4.
  int noise;      // size passed for both noise limits
  int height;     // height limit, 0: none
  std::vector<std::tuple<int, int, int>> want;  // (pixels, holes, cut flag) by top, left
};

// Runs one drawn case through a fresh builder and reduces the fragments to the table's triples,
// sorted so that they line up with the expected list.
std::vector<std::tuple<int, int, int>> rule_result(const RuleCase& c) {
  Bitmap bm(int(std::strlen(c.rows[0])), int(c.rows.size()));
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (c.rows[size_t(y)][x] == '#') bm.set(x, y);
  eng_page_info.x_dpi = eng_page_info.y_dpi = c.dpi;
  KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, c.conn);
  rec_fragment_set_noise_limits(c.noise, c.noise, &b);
  RulesOff off;
  // The limit is set without naming a builder, so it comes after RulesOff is constructed; a height
  // of 0 leaves in force whatever applies at that point.
  if (c.height) rec_fragment_set_max_height(c.height);
  EXPECT_EQ(span_source_start(&block), 0);
  Drain d = drain(&b, span_source_next, &block);
  rec_fragment_builder_release(&b);
  // The resolution is global and decides whether single pixels survive, so it must not carry over
  // into the next case.
  eng_page_info.x_dpi = eng_page_info.y_dpi = 0;
  std::vector<std::tuple<int, int, int>> out;
  std::vector<Frag> frags = sorted(d.frags);
  // The masked flag is not reduced to a bool, so the 1 in the table is the value of the FRAG_CUT
  // bit itself.
  for (const Frag& f : frags) out.push_back({int(f.pixels), f.holes, f.flags & FRAG_CUT});
  return out;
}

TEST(FragmentBuilder, RulesOfTheBuilderAsDrawnCases) {
  // The rows hold 5 + 4 + 2 + 2 + 4 + 5 = 22 pixels, the count expected under both connectivities.
  const std::vector<const char*> ring = {".#####.", "##...##", "#.....#", "#.....#", "##...##", ".#####."};
  // Two full bars joined by two legs, with 6 + 4 * gap + 6 pixels: 16, 20 and 24 for gaps of 1, 2
  // and 3 rows. Only the last counts as a hole, so the enclosed white area must be at least three
  // rows high here.
  auto gap_rows = [](int gap) {
    std::vector<const char*> r = {"######"};
    for (int i = 0; i < gap; ++i) r.push_back("##..##");
    r.push_back("######");
    return r;
  };
  // The pixels touch only at corners: one fragment of 5 when 8-connected, five fragments of 1 when
  // 4-connected. At 300 dpi those five singles all disappear and the expected list is empty.
  const std::vector<const char*> stairs = {"#....", ".#...", "..#..", "...#.", "....#"};
  // The same corner contact with pairs, so the 4-connected pieces have 2 pixels each and survive
  // at 300 dpi, where single pixels do not.
  const std::vector<const char*> stairs2 = {"##......", "..##....", "....##..", "......##"};
  // Neighbouring cases pin both sides of a threshold, such as 229 against 230 dpi for a lone
  // pixel. The seven-row bar with limit 3 splits into 3 + 3 + 1 rows, and the short last piece
  // carries the cut flag as well.
  const RuleCase cases[] = {
      {"O of six rows: one hole", ring, 8, 300, 0, 0, {{22, 1, 0}}},
      {"O, 4-connected: one hole", ring, 0, 300, 0, 0, {{22, 1, 0}}},
      {"gap of 1 row: no hole", gap_rows(1), 8, 300, 0, 0, {{16, 0, 0}}},
      {"gap of 2 rows: no hole", gap_rows(2), 8, 300, 0, 0, {{20, 0, 0}}},
      {"gap of 3 rows: a hole", gap_rows(3), 8, 300, 0, 0, {{24, 1, 0}}},
      {"staircase 8-connected, low resolution", stairs, 8, 200, 0, 0, {{5, 0, 0}}},
      {"staircase 4-connected, low resolution", stairs, 0, 200, 0, 0,
       {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {"staircase of single pixels dropped at 300 dpi", stairs, 0, 300, 0, 0, {}},
      {"staircase of pairs 8-connected", stairs2, 8, 300, 0, 0, {{8, 0, 0}}},
      {"staircase of pairs 4-connected", stairs2, 0, 300, 0, 0,
       {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
      {"isolated pixel dropped at 230 dpi", {"...", ".#.", "..."}, 8, 230, 0, 0, {}},
      {"isolated pixel kept at 229 dpi", {"...", ".#.", "..."}, 8, 229, 0, 0, {{1, 0, 0}}},
      {"1x1 discarded, 2x1 kept with noise limits 1 at 300 dpi", {"#...##", "......"}, 8, 300, 3, 0,
       {{2, 0, 0}}},
      {"the noise limit alone drops the 1x1 at low resolution", {"#...##", "......"}, 8, 229, 3, 0,
       {{2, 0, 0}}},
      {"noise limits 0 keep the 1x1 at low resolution", {"#...##", "......"}, 8, 229, 0, 0,
       {{1, 0, 0}, {2, 0, 0}}},
      {"noise limits 2 drop a 2x2", {"##.", "##."}, 8, 300, 4, 0, {}},
      {"tall bar cut at the height limit", {"#", "#", "#", "#", "#", "#", "#"}, 8, 229, 0, 3,
       {{3, 0, 1}, {3, 0, 1}, {1, 0, 1}}},
      {"two runs below one run join, no hole", {"#####", "##.##", "#####"}, 8, 300, 0, 0,
       {{14, 0, 0}}},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(rule_result(c), c.want) << c.what;
}

TEST(FragmentBuilder, TallBarFirstPieceEndsAtTheLimit) {
  Bitmap bm(4, 50);
  // The corners are inclusive: columns 1 to 2, rows 0 to 49. With a limit of 20 this gives rows
  // 0-19, 20-39 and 40-49.
  bm.fill(1, 0, 2, 49);
  RulesOff off;
  KDL_PAGE_IMAGE block = block_of(bm, 0, 50, 0);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  rec_fragment_set_max_height(20);
  ASSERT_EQ(span_source_start(&block), 0);
  const Drain d = drain(&b, span_source_next, &block);
  rec_fragment_builder_release(&b);
  const std::vector<Frag> f = sorted(d.frags);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(std::tuple(f[0].top, f[0].bottom), std::tuple(0, 19));
  EXPECT_EQ(std::tuple(f[1].top, f[1].bottom), std::tuple(20, 39));
  EXPECT_EQ(std::tuple(f[2].top, f[2].bottom), std::tuple(40, 49));
  for (const Frag& g : f) EXPECT_TRUE(g.flags & FRAG_CUT);
}

// A producer of fixed spans with their regions, then a code.
struct ListProducer {
  std::vector<std::tuple<int, int, int, int>> spans;  // row, first, last, region
  size_t next = 0;
  // Returned by every call made after the list has run out.
  int end = SPAN_PAGE_DONE;
  int stop_after = -1;  // sets the stop bit after this many spans
  // Static with a context pointer because drain takes a plain function. A return of 0 means that a
  // span and its region were handed over; any other value is a code and leaves both outputs
  // untouched.
  static int produce(KDL_SPAN** span, uint16_t* region, void* context) {
    ListProducer* p = static_cast<ListProducer*>(context);
    // Tested before the span is delivered, and that span still goes out. With 7, the bit is set on
    // the eighth call and eight spans reach the builder.
    if (p->stop_after >= 0 && int(p->next) == p->stop_after)
      eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
    if (p->next >= p->spans.size()) return p->end;
    KDL_SPAN* s = span_take();
    // Leaves before next is advanced, so the same span is offered again on a later call.
    if (!s) return SPAN_NO_FREE;
    auto [row, first, last, reg] = p->spans[p->next++];
    s->row = uint16_t(row), s->first = uint16_t(first), s->last = uint16_t(last);
    *span = s;
    *region = uint16_t(reg);
    return 0;
  }
};

TEST(FragmentBuilder, RegionChangeEmitsTheOldRegionThenMinusFour) {
  ListProducer p;
  p.spans = {{0, 0, 3, 1}, {1, 0, 3, 1}, {1, 10, 12, 1}, {2, 0, 3, 2}, {3, 0, 3, 2}, {3, 20, 21, 2}};
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  const Drain d = drain(&b, ListProducer::produce, &p);
  rec_fragment_builder_release(&b);
  // The two components of region 1 come out first, then the change code, then the two of region 2,
  // although the rows 1 and 2 hold overlapping runs.
  ASSERT_EQ(d.events, (std::vector<int>{0, 0, FRAG_REGION_CHANGE, 0, 0, SPAN_PAGE_DONE}));
  EXPECT_EQ(d.frags[0].region, 1);
  EXPECT_EQ(d.frags[1].region, 1);
  // Row 2 follows row 1 but a new region starts afresh: no join.
  EXPECT_EQ(std::tuple(d.frags[2].top, d.frags[2].bottom, d.frags[2].region), std::tuple(2, 3, 2));
  EXPECT_EQ(d.frags[3].region, 2);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(FragmentBuilder, StreamsOutOfOrderKeepChainsSorted) {
  ListProducer p;
  // A run repeated, one overlapping the row's last, a row going back.
  p.spans = {{0, 0, 3, 1}, {0, 0, 3, 1}, {0, 2, 6, 1}, {0, 9, 9, 1}, {1, 0, 9, 1},
             {0, 1, 4, 1}, {1, 2, 2, 1}, {2, 2, 5, 1}};
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  const Drain d = drain(&b, ListProducer::produce, &p);
  rec_fragment_builder_release(&b);
  uint32_t pixels = 0;
  for (const Frag& f : d.frags) {
    for (size_t i = 1; i < f.runs.size(); ++i)
      EXPECT_TRUE(f.runs[i - 1].row < f.runs[i].row ||
                  (f.runs[i - 1].row == f.runs[i].row && f.runs[i - 1].last < f.runs[i].first));
    pixels += f.pixels;
  }
  // The second and third spans add nothing: the repeat of 0-3 and the run 2-6 that overlaps it are
  // dropped. The rows that go back are kept, so 33 pixels offered become 24.
  EXPECT_EQ(pixels, 4u + 1u + 10u + 4u + 1u + 4u);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(FragmentBuilder, StopEmitsEveryOpenComponentThenMinusSix) {
  ListProducer p;
  for (int r = 0; r < 10; ++r) p.spans.push_back({r, 0, 2, 1}), p.spans.push_back({r, 6, 8, 1});
  p.stop_after = 7;
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  const Drain d = drain(&b, ListProducer::produce, &p);
  rec_fragment_builder_release(&b);
  // A negative value takes the bit away again. The status word is global, so a stop left set would
  // reach the following tests.
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
  ASSERT_EQ(d.events, (std::vector<int>{0, 0, SPAN_PAGE_DONE}));
  // Eight spans of 3 pixels make 24: rows 0 to 3 of both bars, which were still open when the stop
  // came.
  EXPECT_EQ(d.frags[0].pixels + d.frags[1].pixels, uint32_t(p.stop_after + 1) * 3u);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(FragmentBuilder, SpanShortageCutsComponentsOfMoreThan999Spans) {
  // Fewer spans than the long bar's 1500 rows, each of which needs one, so the bar cannot be held
  // whole.
  ASSERT_TRUE(set_span_count(1100));
  Bitmap bm(8, 1500);
  bm.fill(2, 0, 4, 1499);
  bm.fill(6, 0, 6, 10);  // a short bar that stays whole
  RulesOff off;
  KDL_PAGE_IMAGE block = block_of(bm, 0, bm.height, 0);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 0);
  rules_off(&b);
  ASSERT_EQ(span_source_start(&block), 0);
  Drain d;
  // Each pass drains until the pool runs short or the page ends, then resumes with the same
  // builder and block. The bound keeps a builder that makes no progress from looping forever.
  for (int guard = 0; guard < 100; ++guard) {
    Drain part = drain(&b, span_source_next, &block, {SPAN_PAGE_DONE, SPAN_NO_FREE});
    d.frags.insert(d.frags.end(), part.frags.begin(), part.frags.end());
    d.codes.insert(d.codes.end(), part.codes.begin(), part.codes.end());
    if (part.codes.back() == SPAN_PAGE_DONE) break;
  }
  rec_fragment_builder_release(&b);
  ASSERT_EQ(d.codes.back(), SPAN_PAGE_DONE);
  EXPECT_GE(std::count(d.codes.begin(), d.codes.end(), SPAN_NO_FREE), 1);
  std::vector<Frag> bars;
  for (const Frag& f : d.frags)
    if (f.left == 2) bars.push_back(f);
  bars = sorted(bars);
  ASSERT_GE(bars.size(), 2u);
  // Holds the row at which the next piece must begin. Starting at 0 and ending at 1500, it proves
  // that the pieces cover the bar without a gap or an overlap.
  int row = 0;
  for (const Frag& f : bars) {
    EXPECT_TRUE(f.flags & FRAG_CUT);
    EXPECT_EQ(f.top, row);  // the pieces follow one another
    EXPECT_EQ(f.pixels, uint32_t(3 * (f.bottom - f.top + 1)));
    row = f.bottom + 1;
  }
  EXPECT_EQ(row, 1500);
  // Only a component with more than 999 spans may be cut for a shortage, so the first piece must
  // be longer than that.
  EXPECT_GT(bars[0].runs.size(), 999u);
  check_chains(bm, d.frags);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
  // The pool is shared, so the small size must not stay in force for later tests.
  ASSERT_TRUE(set_span_count(60000));
}

TEST(FragmentBuilder, BlocksCutAtAnyRowGiveTheSameFragments) {
  std::mt19937 rng(5);
  Bitmap bm = random_bitmap(rng, 50, 40, 45);
  const std::vector<Comp> whole = comps(collect(bm, 8).frags);
  for (int cut = 1; cut < bm.height; ++cut) {
    // The last argument is 1 for a block with another to follow and 0 for the final one, which is
    // why the first ends with SPAN_BLOCK_DONE and the second with SPAN_PAGE_DONE.
    KDL_PAGE_IMAGE blocks[2] = {block_of(bm, 0, cut, 1), block_of(bm, cut, bm.height, 0)};
    // One builder serves both blocks, so components that cross the cut stay open between them and
    // must come out joined.
    KDL_FRAG_BUILDER b;
    rec_fragment_builder_init(&b, 8);
    rules_off(&b);
    RulesOff off;
    Drain d;
    for (KDL_PAGE_IMAGE& block : blocks) {
      ASSERT_EQ(span_source_start(&block), 0);
      Drain part = drain(&b, span_source_next, &block, {SPAN_PAGE_DONE, SPAN_BLOCK_DONE});
      d.frags.insert(d.frags.end(), part.frags.begin(), part.frags.end());
      d.codes.insert(d.codes.end(), part.codes.begin(), part.codes.end());
    }
    rec_fragment_builder_release(&b);
    EXPECT_EQ(d.codes, (std::vector<int>{SPAN_BLOCK_DONE, SPAN_PAGE_DONE})) << cut;
    EXPECT_EQ(comps(d.frags), whole) << "cut at " << cut;
  }
}

TEST(FragmentBuilder, PageBuilderMarksFlushedFragmentsAndPendingTop) {
  Bitmap bm(20, 6);
  bm.fill(0, 0, 3, 1);   // closes before the end
  bm.fill(8, 2, 10, 5);  // open until the flush
  KDL_PAGE_IMAGE block = block_of(bm, 0, 6, 0);
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 8);
  rules_off(&b);
  // The global points at a local builder, so it is cleared below before that builder is released.
  rec_page_builder = &b;
  ASSERT_EQ(span_source_start(&block), 0);
  // Nothing is open before the first row is read, and -1 says so.
  EXPECT_EQ(rec_fragment_pending_top(&b), -1);
  const Drain d = drain(&b, span_source_next, &block);
  rec_page_builder = nullptr;
  rec_fragment_builder_release(&b);
  ASSERT_EQ(d.frags.size(), 2u);
  // The first bar ends at row 1 with white below it, so it closes by itself; the second reaches
  // the last row and comes out only in the final flush.
  EXPECT_FALSE(d.frags[0].flags & FRAG_FLUSHED);
  EXPECT_TRUE(d.frags[1].flags & FRAG_FLUSHED);
  EXPECT_EQ(b.pixels_held, 0u);
}

}  // namespace

// A builder released in the middle of a block, with components open and
// rows still unread, gives every span back, the runs the source read ahead
// of it too, whatever it had handed out: widths, densities, both
// connectivities, noise rules and height cuts.
TEST(FragmentBuilder, ReleasedMidBlockGivesEverySpanBack) {
  std::mt19937 rng(24);
  for (int trial = 0; trial < 200; ++trial) {
    const int h = 8 + int(rng() % 200);
    // Odd trials use a fixed width of 64, even ones multiples of 8 from 8 to 240.
    const int w = trial % 2 ? 64 : 8 * (1 + int(rng() % 30));
    Bitmap bm = random_bitmap(rng, w, h, 10 + int(rng() % 80));
    KDL_PAGE_IMAGE block = block_of(bm, 0, h, 0);
    KDL_FRAG_BUILDER b;
    rec_fragment_builder_init(&b, trial % 3 != 0);
    if (trial % 4 == 0) rec_fragment_set_noise_limits(2, 2, &b);
    rec_fragment_set_max_height(trial % 5 == 0 ? 10 : 200);
    ASSERT_EQ(span_source_start(&block), 0);
    // May be 0, and may also exceed what the page yields, so releases at the very start and after
    // the end are covered too.
    const int stop_after = int(rng() % 200);
    const Drain d = drain(&b, span_source_next, &block, {SPAN_PAGE_DONE}, stop_after);
    rec_fragment_builder_release(&b);
    EXPECT_EQ(span_pool.free_count, span_pool.count) << "trial " << trial << " after " << d.events.size();
    // The limit outlives the builder, and every fifth trial lowers it to 10.
    rec_fragment_set_max_height(200);
    ASSERT_NE(span_pool_reset(), nullptr);
  }
}

// A fragment cut at a row: the row's spans go back to the pool, every other
// span goes to a piece above or below the row; with recognition stopped the
// builder takes nothing, and the spans it never took go back too.
TEST(FragmentSplit, EverySpanOffTheRowGoesToAPieceOrBackToThePool) {
  for (const bool stopped : {false, true}) {
    // A four-pixel column with a wide bar at each end, all one component with a single run per
    // row: 40 runs, of which 20 lie above row 20, one on it and 19 below.
    Bitmap bm(24, 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 24; ++x)
        if ((x >= 10 && x <= 13) || (y < 4 && x > 2) || (y > 35 && x < 20)) bm.set(x, y);
    Fragments fr(bm);
    ASSERT_EQ(fr.list.size(), 1u);
    KDL_FRAGMENT* f = fr.list[0];
    // The split takes the fragment over, so the helper's list must let go of it first.
    fr.list.clear();
    std::vector<SpanRun> want;
    uint32_t on_row = 0;
    // The runs are copied now because the fragment must not be read once it has been split.
    for (const SpanRun& r : chain_runs(f->first_span)) {
      if (r.row == 20) ++on_row;
      else want.push_back(r);
    }
    if (stopped) eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
    KDL_FRAGMENT *upper = nullptr, *lower = nullptr;
    rec_fragment_split_at_row(f, 20, &upper, &lower);
    if (stopped) eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
    std::vector<SpanRun> got;
    for (KDL_FRAGMENT* list : {upper, lower})
      for (KDL_FRAGMENT* p = list; p;) {
        for (const SpanRun& r : chain_runs(p->first_span)) {
          // Row 20 itself would pass this test in the lower list; the comparison with want is what
          // catches it.
          EXPECT_EQ(r.row < 20, list == upper) << r.row;
          got.push_back(r);
        }
        // The link is read before the piece is freed, since the piece is gone afterwards.
        KDL_FRAGMENT* next = p->next;
        rec_fragment_free(p);
        p = next;
      }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (stopped) {
      // With recognition stopped neither list holds a run, so the pool check below shows that the
      // split itself gave all 40 spans back.
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, want);
      EXPECT_NE(upper, nullptr);
      EXPECT_NE(lower, nullptr);
    }
    EXPECT_EQ(on_row, 1u);
    EXPECT_EQ(span_pool.free_count, span_pool.count) << "stopped " << stopped;
  }
}
