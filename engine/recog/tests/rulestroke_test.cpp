// Rule pieces and large objects: thresholds at 300 dpi; drawn rules become
// pieces with their ends; joins and the width cap; the edge fit against a
// floating-point least-squares fit; the slope limit; large-object merges.
#include <api/page.h>
#include <core/recparams.h>
#include <recog/rulestroke.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <recog/collect.h>

#include "recog_support.h"

namespace {

// This initialiser runs before main, so the scripted host, the memory and the span and fragment
// pools are set up by the environment before the first test allocates a piece or an object. The
// tests share those pools and lists, and for that reason each builds a Page of its own.
const bool registered = recog_env_register();

// Holds the 300 dpi page state for one scope. Resolution and page width are set before the two
// set-up calls. The destructor frees the lists and zeroes the globals, so a case that opens a new
// Page starts with no pieces or objects from the one before.
struct Page {
  Page() {
    rec_set_resolution(300, 300);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    eng_page_image.width = 2480;
    rec_piece_page_setup();
    rec_piece_aux_page_setup();
  }
  ~Page() {
    rec_piece_lists_free();
    rec_piece_aux_free();
    rec_set_resolution(0, 0);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 0;
    eng_page_image.width = 0;
  }
};

int count(const KDL_PIECE* p) {
  int n = 0;
  for (; p; p = p->next) ++n;
  return n;
}

TEST(Pieces, ThresholdsAt300Dpi) {
  Page page;
  const KDL_PIECE_LIMITS& l = rec_piece_limits;
  // These limits are the basis of the distances in the later tables: a change here moves the cases
  // that sit on either side of a limit.
  EXPECT_EQ((std::vector<int>{l.tx, l.ty, l.tmin, l.margin, l.region_margin, l.gap}),
            (std::vector<int>{7, 7, 3, 10, 30, 33}));
}

TEST(Pieces, DrawnRulesBecomePiecesWithTheirEnds) {
  // Both directions are drawn from 20 to 350 along the rule and 1 to 6 pixels thick. The long ends
  // must be exact, while the position across the rule may be 2 pixels off.
  for (int d : {0, 1})
    for (int t = 1; t <= 6; ++t) {
      Page page;
      Bitmap bm(400, 400);
      if (d == 0) {
        bm.fill(20, 100, 350, 100 + t - 1);
      } else {
        bm.fill(100, 20, 100 + t - 1, 350);
      }
      Fragments frags(bm);
      ASSERT_EQ(frags.list.size(), 1u);
      rec_piece_create(frags.list[0], d);
      frags.list.clear();  // freed by the piece
      const KDL_PIECE* p = d ? rec_pieces_v : rec_pieces_h;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->direction, d);
      if (d == 0) {
        EXPECT_EQ(std::pair(int(p->x1), int(p->x2)), std::pair(20, 350));
        EXPECT_LE(std::abs(p->y1 - 100), 2) << t;
        EXPECT_LE(std::abs(p->y2 - (100 + t - 1)), 2) << t;
      } else {
        EXPECT_EQ(std::pair(int(p->y1), int(p->y2)), std::pair(20, 350));
        // A vertical piece has both x ends near the middle of the rule, not at its two sides: 6
        // columns from 100 give 100 + 5 / 2 = 102, so 100 to 104 pass.
        EXPECT_LE(std::abs(p->x1 - (100 + (t - 1) / 2)), 2) << t;
        EXPECT_LE(std::abs(p->x2 - (100 + (t - 1) / 2)), 2) << t;
      }
      // With the fragment handed over and the builder released, each span must be back in the
      // pool; a lower free count means the piece kept or lost some.
      EXPECT_EQ(span_pool.free_count, span_pool.count);
    }
}

// Makes a piece by hand, without a fragment behind it. The zero fill leaves its link null and its
// flags clear. Once entered it belongs to the page's lists, so the tests do not free it.
KDL_PIECE* piece(int x1, int y1, int x2, int y2, int width, int d) {
  KDL_PIECE* p = static_cast<KDL_PIECE*>(mem_alloc(sizeof(KDL_PIECE)));
  std::memset(p, 0, sizeof *p);
  p->x1 = int16_t(x1), p->y1 = int16_t(y1), p->x2 = int16_t(x2), p->y2 = int16_t(y2);
  p->width = uint16_t(width);
  p->direction = uint16_t(d);
  return p;
}

TEST(Pieces, JoinsAndTheWidthCap) {
  const struct {
    const char* what;
    std::vector<std::array<int, 5>> pieces;  // x1 y1 x2 y2 width, entered in order
    int d, count;
  } cases[] = {
      {"collinear, ends 13 columns apart: one", {{0, 100, 200, 100, 3}, {213, 101, 400, 101, 3}}, 0, 1},
      {"collinear, ends 14 columns apart: two", {{0, 100, 200, 100, 3}, {214, 100, 400, 100, 3}}, 0, 2},
      {"collinear, rows 14 apart: two", {{0, 100, 200, 100, 3}, {205, 114, 400, 114, 3}}, 0, 2},
      {"parallel, 5 rows apart: absorbed", {{0, 100, 400, 100, 3}, {50, 105, 300, 105, 3}}, 0, 1},
      {"parallel, 12 rows apart: two", {{0, 100, 400, 100, 3}, {50, 112, 300, 112, 3}}, 0, 2},
      {"vertical collinear: one", {{100, 0, 100, 200, 3}, {101, 210, 101, 400, 3}}, 1, 1},
      {"vertical parallel 20 columns apart: two", {{100, 0, 100, 400, 3}, {120, 0, 120, 400, 3}}, 1, 2},
      // The new piece (14 thick at row 1000) meets the one at row 1100
      // first: its middle moves to 1007 and stays moved, so the one at
      // 1018 is 4 rows from 1014 and absorbed (from 1007 it would be 11).
      {"parallel after a parallel test: the moved middle absorbs",
       {{1000, 1018, 1400, 1018, 2}, {1000, 1100, 1400, 1100, 2}, {1000, 1000, 1400, 1000, 14}}, 0, 2},
  };
  // Order matters within a case, since each entry is tested against the pieces already there. The
  // new Page per case keeps the lists apart, and only the list of the case's own direction is
  // counted.
  for (const auto& c : cases) {
    Page page;
    for (const auto& q : c.pieces) rec_piece_enter(piece(q[0], q[1], q[2], q[3], q[4], c.d));
    EXPECT_EQ(count(c.d ? rec_pieces_v : rec_pieces_h), c.count) << c.what;
  }
  {
    // The first piece keeps its width; later ones are capped by their ends.
    Page page;
    rec_piece_enter(piece(0, 100, 200, 100, 9, 0));
    EXPECT_EQ(rec_pieces_h->width, 9);
    // The second piece lies 200 rows away, so nothing joins. Its ends are 2 rows apart, and its
    // width of 9 is cut to 2 + 1 = 3. Reading the list's head works because the newest piece
    // stands there.
    rec_piece_enter(piece(0, 300, 200, 302, 9, 0));
    EXPECT_EQ(rec_pieces_h->width, 3);
  }
}

TEST(Rules, FitAgreesWithLeastSquares) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 10 + int(rng() % 1200);
    // Slopes run from -48 to 48 in 256ths of a row per column, the range the acceptance test below
    // allows.
    const double slope = (int(rng() % 97) - 48) / 256.0;
    const int origin = 500;
    std::vector<KDL_PROFILE_ENTRY> prof(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // The offset of 20 above the origin of 500 keeps values clear of 0, which marks an empty
      // entry. The worst case is column 1208 at slope -48: 520 - 227 - 1 = 292.
      const int v = origin + 20 + int(std::lround(slope * i)) + int(rng() % 3) - 1;
      prof[size_t(i)] = {int16_t(v - 3), int16_t(v)};
      // About one entry in twenty becomes an empty column, low end above high end, which the fit
      // has to pass over.
      if (rng() % 20 == 0) prof[size_t(i)] = {32767, 0};
    }
    const KDL_RULE_FIT fit = rec_rule_fit(prof.data(), 1, n, origin);
    // The same entries, least squares in doubles.
    const int step = n < 40 ? 1 : (n + 20) / 40, trim = n / 16;
    // The reference must sample the same columns as the fit. The step is n / 40 rounded, and a
    // sixteenth is left off at each end: for n = 1200 the step is 30 and the trim 75, giving the
    // 35 columns 75, 105, up to 1095.
    double N = 0, si = 0, sv = 0, sii = 0, siv = 0;
    for (int i = trim; i < n - trim; i += step) {
      const int v = prof[size_t(i)].hi;
      if (v == 0 || v == 32767) continue;
      N += 1, si += i, sv += v - origin, sii += double(i) * i, siv += double(i) * (v - origin);
    }
    // The usual least-squares slope, scaled by 256 to the unit of the fit. The values were taken
    // relative to the origin, which leaves the slope unchanged.
    const double want = 256 * (N * siv - si * sv) / (N * sii - si * si);
    EXPECT_LE(std::fabs(fit.slope - want), 1.0) << "n " << n;
    // The start from the fit's own (whole) slope.
    const double start = (sv - si * fit.slope / 256) / N + origin;
    // Using the unrounded slope here would be too strict: a slope off by 1 / 256 moves the start
    // by 600 / 256, about 2.3 rows, when the mean column is 600, which is more than the 1 allowed.
    EXPECT_LE(std::fabs(fit.start - start), 1.0) << "n " << n;
  }
}

TEST(Rules, SlopeOf48Accepted49Refused) {
  Page page;
  const int n = 400;
  for (int slope : {48, 49}) {
    std::vector<KDL_PROFILE_ENTRY> prof(static_cast<size_t>(n));
    int value = 100, acc = 0;
    for (int i = 0; i < n; ++i) {
      prof[size_t(i)] = {int16_t(value - 3), int16_t(value)};
      // Builds a staircase that follows the fit's own slope, so that the entries agree with the
      // line and the slope alone decides. At 48 the sum reaches 288 after six columns, the value
      // goes up by one and 32 is carried on.
      acc += slope;
      if (acc > 256) value++, acc -= 256;
    }
    const KDL_RULE_FIT fit{100, int16_t(slope)};
    EXPECT_EQ(rec_rule_accept(&fit, prof.data(), n, 1, 0), slope == 48 ? 3 : -1) << slope;
  }
}

// An object with a box and a solid pixel count but no spans, which is enough for rules that look
// at boxes. The caller owns it until it passes it to rec_large_add.
KDL_FRAGMENT* object(int top, int bottom, int left, int right) {
  KDL_FRAGMENT* f = rec_fragment_alloc();
  std::memset(f, 0, sizeof *f);
  f->box = {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)};
  f->pixels = uint32_t((bottom - top + 1) * (right - left + 1));
  return f;
}

std::vector<std::array<int, 4>> large_boxes() {
  std::vector<std::array<int, 4>> out;
  for (const KDL_FRAGMENT* f = rec_large_list; f; f = f->next)
    out.push_back({f->box.top, f->box.bottom, f->box.left, f->box.right});
  // Sorted so that the table does not depend on list order; the order itself is checked against
  // the model further down.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LargeObjects, MergesAsATable) {
  using B = std::array<int, 4>;
  const struct {
    const char* what;
    std::vector<B> added;  // each added alone, in order
    std::vector<B> want;
  } cases[] = {
      {"inside an existing one: freed", {{500, 900, 500, 900}, {600, 700, 600, 700}}, {{500, 900, 500, 900}}},
      {"containing an existing one: replaces it", {{600, 700, 600, 700}, {500, 900, 500, 900}},
       {{500, 900, 500, 900}}},
      {"apart: both", {{500, 600, 500, 600}, {800, 900, 800, 900}}, {{500, 600, 500, 600}, {800, 900, 800, 900}}},
      {"overlapping alike: merged", {{500, 700, 500, 700}, {600, 800, 600, 800}}, {{500, 800, 500, 800}}},
      {"small beside a large one: merged", {{500, 900, 500, 900}, {905, 910, 600, 605}}, {{500, 910, 500, 900}}},
      {"at the page's left margin: dropped", {{500, 600, 100, 300}}, {}},
  };
  for (const auto& c : cases) {
    Page page;
    // The merge cases follow the arithmetic of LargeModel below. For the two alike boxes the union
    // has area 300 * 300 = 90000 and each box 40000, so each adds 50000, less than 3 * 40000, and
    // they merge. The small box starts 5 rows below the large one, within the margin of 10.
    for (const B& b : c.added) rec_large_add(object(b[0], b[1], b[2], b[3]));
    EXPECT_EQ(large_boxes(), c.want) << c.what;
  }
  {
    // Neighbours of one chain within G join into one object; near tests.
    Page page;
    // Here one call gets a chain of three. The first two are 30 columns apart and join; the third
    // is 200 columns further on and stays alone.
    KDL_FRAGMENT* a = object(500, 600, 500, 600);
    a->next = object(500, 600, 630, 700);
    a->next->next = object(500, 600, 900, 950);
    rec_large_add(a);
    EXPECT_EQ(large_boxes(), (std::vector<B>{{500, 600, 500, 700}, {500, 600, 900, 950}}));
    KDL_FRAGMENT* near = object(605, 610, 705, 710);
    KDL_FRAGMENT* far = object(700, 710, 705, 710);
    // The near object begins 5 rows below and 5 columns right of the joined box, inside the margin
    // of 10 both ways; the far one is 100 rows below. The test only asks about them and never adds
    // them, so it frees them itself.
    EXPECT_EQ(rec_large_near(near), 1);
    EXPECT_EQ(rec_large_near(far), 0);
    rec_fragment_free(near);
    rec_fragment_free(far);
  }
}

// ---- cutting rules out of fragments ----

// The page and the object thresholds the cut reads, at 300 dpi.
struct CutPage : Page {
  // The saved values are taken by the member initialisers, after Page is built and before the body
  // below overwrites the globals. They must stay initialisers, or the destructor would put the
  // test's values back.
  KDL_SIZE_THRESHOLDS saved = rec_size_thresholds;
  int32_t rows = eng_page_image.rows;
  CutPage() {
    eng_page_image.rows = 3000;
    rec_size_thresholds.small_object_height = 9;
    rec_size_thresholds.thin_stroke_width = 5;
    rec_size_thresholds.largest_char_height = 300;
  }
  ~CutPage() {
    rec_size_thresholds = saved;
    eng_page_image.rows = rows;
  }
};

// The three vectors run in parallel, one entry per fragment left after the cut. A result of 0
// means the fragment was not cut.
struct Cut {
  int result;
  std::vector<std::array<int, 4>> pieces;  // top, bottom, left, right; sorted
  std::vector<uint32_t> pixels;            // in the same order
  std::vector<uint16_t> flags;
};

// The one fragment of the bitmap (with `flags` added) through the cut.
Cut cut_drawn(Bitmap& bm, int d, uint16_t flags = 0) {
  Fragments frags(bm);
  EXPECT_EQ(frags.list.size(), 1u);
  KDL_FRAGMENT* f = frags.list[0];
  // The cut takes the fragment over, so the holder must forget it or it would be freed twice. If
  // the cut declines, the fragment goes through the same checks below and is freed there.
  frags.list.clear();
  f->flags |= flags;
  KDL_FRAGMENT* list = nullptr;
  Cut c;
  c.result = rec_split_by_profile(f, d, &list);
  if (!c.result) {
    list = f;  // untouched: it is judged like a piece
  }
  std::vector<KDL_FRAGMENT*> got;
  for (KDL_FRAGMENT* g = list; g; g = g->next) got.push_back(g);
  std::sort(got.begin(), got.end(), [](const KDL_FRAGMENT* a, const KDL_FRAGMENT* b) {
    return std::tie(a->box.left, a->box.top) < std::tie(b->box.left, b->box.top);
  });
  for (KDL_FRAGMENT* g : got) {
    c.pieces.push_back({g->box.top, g->box.bottom, g->box.left, g->box.right});
    uint32_t n = 0;
    // Recounts the pixels from the spans, since a cut that shortens spans must also correct the
    // stored count. Stepping along the chain needs both the previous and the current index.
    for (uint32_t prev = 0, cur = g->first_span; cur;) {
      const KDL_SPAN* s = span_at(cur);
      n += uint32_t(s->last - s->first + 1);
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
    EXPECT_EQ(n, g->pixels);
    c.pixels.push_back(n);
    c.flags.push_back(g->flags);
  }
  for (KDL_FRAGMENT* g : got) rec_fragment_free(g);
  return c;
}

using B4 = std::array<int, 4>;

TEST(RuleCut, UnderlineTouchedByLettersKeepsTheDescenderThroughIt) {
  // A rule three rows thick (200..202) under three strokes that stand on
  // it, a two-row bump, and a descender that crosses it (160..230).
  CutPage page;
  Bitmap bm(600, 400);
  bm.fill(20, 200, 420, 202);
  bm.fill(50, 150, 54, 199);    // stands on the rule
  bm.fill(100, 170, 106, 199);  // stands on the rule
  bm.fill(200, 198, 210, 199);  // a bump two rows high above the band
  bm.fill(300, 160, 304, 230);  // crosses it
  // FRAG_CUT is set on the way in to show that it is carried over to the leftovers and to the
  // rule's own piece.
  const Cut c = cut_drawn(bm, 0, FRAG_CUT);
  ASSERT_EQ(c.result, 1);
  // Strokes from above lose the row above the rule; the bump, thinner than
  // Tmin once cut, is gone; the descender stays whole.
  EXPECT_EQ(c.pieces, (std::vector<B4>{{150, 198, 50, 54}, {170, 198, 100, 106}, {160, 230, 300, 304}}));
  // Width times remaining rows: 150 to 198 is 49 rows, 170 to 198 is 29, and the uncut descender
  // from 160 to 230 is 71.
  EXPECT_EQ(c.pixels, (std::vector<uint32_t>{5 * 49, 7 * 29, 5 * 71}));
  for (uint16_t f : c.flags) EXPECT_EQ(f & (FRAG_RELEASED | FRAG_CUT), FRAG_RELEASED | FRAG_CUT);
  ASSERT_NE(rec_pieces_h, nullptr);
  const KDL_PIECE& p = *rec_pieces_h;
  const std::vector<int> ends = {p.x1, p.x2, p.y1, p.y2, p.width, p.direction};
  // The ends lie on the middle row, 201, of the band 200 to 202.
  EXPECT_EQ(ends, (std::vector<int>{20, 420, 201, 201, 2, 0}));
  EXPECT_EQ(p.flags & FRAG_CUT, FRAG_CUT);
  EXPECT_EQ(span_pool.free_count, span_pool.count);
}

TEST(RuleCut, RulesAlongAndAcrossTheRows) {
  const struct {
    const char* what;
    std::vector<B4> fills;  // left, top, right, bottom
    int d;
    int result;
    std::vector<B4> pieces;  // top, bottom, left, right
    int piece_lists;         // horizontal, vertical pieces made (10 h + v)
  } cases[] = {
      {"a bare rule: no piece of it is left", {{20, 200, 420, 202}}, 0, 1, {}, 10},
      {"a slanted rule (1 in 8)", {{20, 200, 420, 202}}, 0, 1, {}, 10},
      {"a vertical rule with a stroke touching from the left keeps the stroke",
       {{500, 100, 502, 600}, {470, 300, 499, 304}}, 1, 1, {{300, 304, 470, 500}}, 1},
      {"a vertical rule with strokes on both sides keeps the longer part of each row",
       {{500, 100, 502, 600}, {470, 300, 499, 304}, {503, 400, 540, 404}}, 1, 1,
       {{300, 304, 470, 500}, {400, 404, 502, 540}}, 1},
      {"a ladder with more holes than thin strokes across it: untouched",
       {{100, 100, 101, 221}, {128, 100, 129, 221}, {100, 100, 129, 101}, {100, 110, 129, 111},
        {100, 120, 129, 121}, {100, 130, 129, 131}, {100, 140, 129, 141}, {100, 150, 129, 151},
        {100, 160, 129, 161}, {100, 170, 129, 171}, {100, 180, 129, 181}, {100, 190, 129, 191},
        {100, 200, 129, 201}, {100, 210, 129, 211}, {100, 220, 129, 221}},
       0, 0, {{100, 221, 100, 129}}, 0},
      {"a stroke falling 1 in 2 is no rule: untouched", {}, 0, 0, {{110, 212, 20, 220}}, 0},
      {"a rule near the page's bottom is dropped with its fragment", {{20, 2950, 420, 2952}}, 0, 1, {}, 0},
      {"a vertical rule near the left edge is dropped", {{40, 100, 42, 600}}, 1, 1, {}, 0},
  };
  // In the vertical cases a kept stroke reaches one column into the rule: the left stroke ends at
  // 500 and the right one starts at 502, for a rule from 500 to 502. The ladder's 13 rungs between
  // two uprights enclose 12 holes.
  for (const auto& k : cases) {
    CutPage page;
    Bitmap bm(700, 3000);
    for (const B4& f : k.fills) bm.fill(f[0], f[1], f[2], f[3]);
    // Slanted drawings are picked by words in the case's description, so rewording one changes
    // what is drawn. This one replaces the flat rule from the table. A fall of 1 in 8 is 32 / 256,
    // below the limit of 48; 1 in 2 is 128 / 256, above it.
    if (std::string(k.what).find("slanted") != std::string::npos) {
      bm = Bitmap(700, 3000);
      for (int x = 20; x <= 420; ++x) bm.fill(x, 200 + (x - 20) / 8, x, 202 + (x - 20) / 8);
    }
    if (std::string(k.what).find("1 in 2") != std::string::npos)
      for (int x = 20; x <= 220; ++x) bm.fill(x, 110 + (x - 20) / 2, x, 112 + (x - 20) / 2);
    const Cut c = cut_drawn(bm, k.d);
    EXPECT_EQ(c.result, k.result) << k.what;
    EXPECT_EQ(c.pieces, k.pieces) << k.what;
    // Packs both counts into one number, so 10 is one horizontal piece and 1 one vertical piece.
    // The rules dropped near a page edge give 0 although the cut reports 1.
    EXPECT_EQ(10 * count(rec_pieces_h) + count(rec_pieces_v), k.piece_lists) << k.what;
    EXPECT_EQ(span_pool.free_count, span_pool.count) << k.what;
  }
}

}  // namespace

// The large-object list against the merge rules walked over a plain list
// (no regions here): thousands of objects of every size in random order,
// each added alone, give the same list in the same order, and the near
// test agrees.
struct ModelBox {
  // Edges are inclusive and in the same order as the arguments of object().
  int top, bottom, left, right;
  bool operator==(const ModelBox&) const = default;
};

struct LargeModel {
  std::vector<ModelBox> list;  // head first
  int M = 10;
  static bool overlap(const ModelBox& a, const ModelBox& b) {
    return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
  }
  static bool inside(const ModelBox& i, const ModelBox& o) {
    return i.top >= o.top && i.bottom <= o.bottom && i.left >= o.left && i.right <= o.right;
  }
  // Uses differences of the edges without adding one, so a box from 500 to 700 counts as 200 wide
  // and a box one pixel wide has area 0. The merge test depends on this.
  static int64_t area(const ModelBox& b) { return int64_t(b.right - b.left) * (b.bottom - b.top); }
  void add(ModelBox c) {
    // Checked once, on the object as it arrives and before any merging; the upper limit is 2330 on
    // the 2480 wide page.
    if (c.left < 150 || c.right > 2480 - 150) return;
    // Widened by M on each side, and the overlap test includes the edges, so an object whose edge
    // is 10 away is met and one 11 away is not.
    ModelBox search{c.top - M, c.bottom + M, c.left - M, c.right + M};
    for (size_t i = 0; i < list.size();) {
      const ModelBox l = list[i];
      if (!overlap(l, search)) {
        i++;
        continue;
      }
      // Containment is settled before the area rule. An object inside a listed one vanishes; a
      // listed one inside it is erased, and the index stays put because the next entry moves into
      // its place.
      if (inside(c, l)) return;
      if (inside(l, c)) {
        list.erase(list.begin() + long(i));
        continue;
      }
      const ModelBox u{std::min(c.top, l.top), std::max(c.bottom, l.bottom), std::min(c.left, l.left),
                       std::max(c.right, l.right)};
      auto small = [&](const ModelBox& b) { return b.bottom - b.top < M && b.right - b.left < M; };
      // Two boxes merge when either is under M both ways, or when the union adds to each less than
      // three times the other's area. This keeps apart boxes whose union would be mostly empty
      // space.
      if (small(c) || small(l) || (area(u) - area(c) < 3 * area(l) && area(u) - area(l) < 3 * area(c))) {
        list.erase(list.begin() + long(i));
        c = u;
        // After a merge the search box is the bare union without the margin, so later boxes must
        // really touch it. The walk restarts because the grown box may reach entries already
        // passed; it ends because each restart removes one.
        search = u;
        i = 0;
        continue;
      }
      i++;
    }
    // New and merged objects go to the head, and the comparison with the real list relies on this
    // order.
    list.insert(list.begin(), c);
  }
  bool near(const ModelBox& b) const {
    const ModelBox w{b.top - M, b.bottom + M, b.left - M, b.right + M};
    for (const ModelBox& l : list)
      if (overlap(l, w)) return true;
    return false;
  }
};

TEST(LargeObjects, ManyObjectsFollowThePlainWalk) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 4; ++trial) {
    Page page;
    LargeModel model;
    const int n = trial < 2 ? 800 : 4000;
    for (int i = 0; i < n; ++i) {
      // Specks mostly, some medium objects, now and then a large one.
      const int kind = int(rng() % 200);
      // Of 200 kinds, 190 are specks of at most 6, below M and so merged with whatever they meet;
      // 9 are medium and one is large.
      const int w = kind < 190 ? 1 + int(rng() % 6) : kind < 199 ? 20 + int(rng() % 120) : 300 + int(rng() % 600);
      const int h = kind < 190 ? 1 + int(rng() % 6) : kind < 199 ? 20 + int(rng() % 120) : 300 + int(rng() % 600);
      // Mostly in reading order, as collection hands them out.
      const int top = trial % 2 ? int(rng() % 3300) : (i * 3300 / n + int(rng() % 40));
      // Left edges from 100 to 2399 put some objects past either side margin, so the drop rule is
      // exercised as well.
      const int left = 100 + int(rng() % 2300);
      const ModelBox b{top, top + h, left, std::min(left + w, 2470)};
      rec_large_add(object(b.top, b.bottom, b.left, b.right));
      model.add(b);
      // The whole list is compared at every 97th object and after the last, which keeps thousands
      // of additions affordable while still placing a difference within 97 steps.
      if (i % 97 == 0 || i + 1 == n) {
        std::vector<ModelBox> got;
        for (const KDL_FRAGMENT* f = rec_large_list; f; f = f->next)
          got.push_back({f->box.top, f->box.bottom, f->box.left, f->box.right});
        ASSERT_EQ(got, model.list) << "trial " << trial << " object " << i;
        const ModelBox probe{int(rng() % 3300), 0, 150 + int(rng() % 2000), 0};
        // The probe is a 5 by 5 box made from the random top and left only. It is not added to
        // either list, so asking about it does not disturb the walk.
        const ModelBox p{probe.top, probe.top + 5, probe.left, probe.left + 5};
        KDL_FRAGMENT* f = object(p.top, p.bottom, p.left, p.right);
        EXPECT_EQ(rec_large_near(f), model.near(p) ? 1 : 0);
        rec_fragment_free(f);
      }
    }
  }
}
