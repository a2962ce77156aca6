// Rule pieces and large objects: thresholds at 300 dpi; drawn rules become
// pieces with their ends; joins and the width cap; the edge fit against a
// floating-point least-squares fit; the slope limit; large-object merges.
#include <api/page.h>
#include <core/recparams.h>
#include <recog/rulestroke.h>

#include <array>
#include <cmath>
#include <cstring>

#include "recog_support.h"

namespace {

const bool registered = recog_env_register();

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
  EXPECT_EQ((std::vector<int>{l.tx, l.ty, l.tmin, l.margin, l.region_margin, l.gap}),
            (std::vector<int>{7, 7, 3, 10, 30, 33}));
}

TEST(Pieces, DrawnRulesBecomePiecesWithTheirEnds) {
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
        EXPECT_LE(std::abs(p->x1 - (100 + (t - 1) / 2)), 2) << t;
        EXPECT_LE(std::abs(p->x2 - (100 + (t - 1) / 2)), 2) << t;
      }
      EXPECT_EQ(span_pool.free_count, span_pool.count);
    }
}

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
  };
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
    rec_piece_enter(piece(0, 300, 200, 302, 9, 0));
    EXPECT_EQ(rec_pieces_h->width, 3);
  }
}

TEST(Rules, FitAgreesWithLeastSquares) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 10 + int(rng() % 1200);
    const double slope = (int(rng() % 97) - 48) / 256.0;
    const int origin = 500;
    std::vector<KDL_PROFILE_ENTRY> prof(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int v = origin + 20 + int(std::lround(slope * i)) + int(rng() % 3) - 1;
      prof[size_t(i)] = {int16_t(v - 3), int16_t(v)};
      if (rng() % 20 == 0) prof[size_t(i)] = {32767, 0};
    }
    const KDL_RULE_FIT fit = rec_rule_fit(prof.data(), 1, n, origin);
    // The same entries, least squares in doubles.
    const int step = n < 40 ? 1 : (n + 20) / 40, trim = n / 16;
    double N = 0, si = 0, sv = 0, sii = 0, siv = 0;
    for (int i = trim; i < n - trim; i += step) {
      const int v = prof[size_t(i)].hi;
      if (v == 0 || v == 32767) continue;
      N += 1, si += i, sv += v - origin, sii += double(i) * i, siv += double(i) * (v - origin);
    }
    const double want = 256 * (N * siv - si * sv) / (N * sii - si * si);
    EXPECT_LE(std::fabs(fit.slope - want), 1.0) << "n " << n;
    // The start from the fit's own (whole) slope.
    const double start = (sv - si * fit.slope / 256) / N + origin;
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
      acc += slope;
      if (acc > 256) value++, acc -= 256;
    }
    const KDL_RULE_FIT fit{100, int16_t(slope)};
    EXPECT_EQ(rec_rule_accept(&fit, prof.data(), n, 1, 0), slope == 48 ? 3 : -1) << slope;
  }
}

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
    for (const B& b : c.added) rec_large_add(object(b[0], b[1], b[2], b[3]));
    EXPECT_EQ(large_boxes(), c.want) << c.what;
  }
  {
    // Neighbours of one chain within G join into one object; near tests.
    Page page;
    KDL_FRAGMENT* a = object(500, 600, 500, 600);
    a->next = object(500, 600, 630, 700);
    a->next->next = object(500, 600, 900, 950);
    rec_large_add(a);
    EXPECT_EQ(large_boxes(), (std::vector<B>{{500, 600, 500, 700}, {500, 600, 900, 950}}));
    KDL_FRAGMENT* near = object(605, 610, 705, 710);
    KDL_FRAGMENT* far = object(700, 710, 705, 710);
    EXPECT_EQ(rec_large_near(near), 1);
    EXPECT_EQ(rec_large_near(far), 0);
    rec_fragment_free(near);
    rec_fragment_free(far);
  }
}

}  // namespace
