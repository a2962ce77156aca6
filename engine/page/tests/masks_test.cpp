// Mask pass tests: composite pages drawn at the level-1 resolution of a
// 300 and a 200 dpi scan (two text columns with a gutter, a halftone, a
// solid photograph, a dark left border, a ruled table, an underline, a
// column rule beside tall strokes) run through the passes in the band
// driver's order; the masks are checked as overlap ratios against the
// drawn areas. Also the page measures against hand-counted pages, blank
// pages, and refused memory at every allocation of each pass.
//
// KREL_MASK_DUMP=<dir> writes every mask of the composite pages as PBM.
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <gtest/gtest.h>
#include <api/page.h>
#include <page/band.h>
#include <page/masks.h>
#include <page/region.h>
#include <page/prep.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "page_support.h"

namespace {

const auto* env =
    page_env_register({PAGE_ENV_TEMPIP | PAGE_ENV_MORPH | PAGE_ENV_LUT | PAGE_ENV_BAND_FRAMES});

struct Box {
  int x0, y0, x1, y1;  // inclusive, level-1 pixels
};

void fill_box(KDL_FRAME* f, const Box& b) {
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x)
      if (x >= 0 && y >= 0 && x < f->width && y < f->height)
        frame_set_pixel(f, f->left + x, f->top + y, 1);
}

void set_px(KDL_FRAME* f, int x, int y, int v) {
  if (x >= 0 && y >= 0 && x < f->width && y < f->height)
    frame_set_pixel(f, f->left + x, f->top + y, v);
}

int px(const KDL_FRAME* f, int x, int y) { return frame_pixel(f, x, y); }

[[maybe_unused]] std::vector<uint8_t> pixels(const KDL_FRAME* f) {
  std::vector<uint8_t> v;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) v.push_back(uint8_t(px(f, x, y)));
  return v;
}

// Fraction of the box's pixels (level-1 box, scaled to the frame's level
// by `shift` halvings) set in the frame.
double cover(const KDL_FRAME* f, const Box& b, int shift) {
  const int x0 = b.x0 >> shift, x1 = b.x1 >> shift, y0 = b.y0 >> shift, y1 = b.y1 >> shift;
  long set = 0, all = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (x >= f->width || y >= f->height) continue;
      ++all;
      set += px(f, x, y);
    }
  return all ? double(set) / double(all) : 0.0;
}

double cover_all(const KDL_FRAME* f, const std::vector<Box>& boxes, int shift) {
  double set = 0, all = 0;
  for (const Box& b : boxes) {
    const double n = double(((b.x1 >> shift) - (b.x0 >> shift) + 1)) *
                     double(((b.y1 >> shift) - (b.y0 >> shift) + 1));
    set += cover(f, b, shift) * n;
    all += n;
  }
  return all ? set / all : 0.0;
}

void dump_pbm(const KDL_FRAME* f, const std::string& name) {
  const char* dir = std::getenv("KREL_MASK_DUMP");
  if (!dir || !*dir || !f) return;
  const std::string path = std::string(dir) + "/" + name + ".pbm";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fprintf(out, "P4\n%d %d\n", f->width, f->height);
  std::vector<uint8_t> row(size_t((f->width + 7) / 8));
  for (int y = 0; y < f->height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < f->width; ++x)
      if (px(f, x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    std::fwrite(row.data(), 1, row.size(), out);
  }
  std::fclose(out);
}

// ---- the composite page ----

struct Rng {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

struct Page {
  int r = 0;  // level-1 resolution, dpi
  Frame l1;
  std::vector<Box> text_lines;  // ink boxes of text lines (columns and cells)
  std::vector<Box> col_lines;   // text lines of the two columns only
  Box gutter{};                 // white gutter between the columns
  Box halftone{}, photo{}, border{};
  std::vector<Box> hrules, vrules;
  std::vector<Box> stems;  // tall strokes beside the column rule
  Page(int res, int w, int h) : r(res), l1(w, h) {}
  int in(double inches) const { return int(inches * r + 0.5); }
};

// One glyph of the pseudo-text in a cell at (x, base - height).
void glyph(KDL_FRAME* f, Rng& g, int x, int base, int cw, int xh, int asc) {
  const int w = cw - 2 > 2 ? cw - 2 : 2;
  switch (g.below(5)) {
    case 0:  // o
      fill_box(f, {x, base - xh + 1, x + w - 1, base - xh + 1});
      fill_box(f, {x, base, x + w - 1, base});
      fill_box(f, {x, base - xh + 1, x, base});
      fill_box(f, {x + w - 1, base - xh + 1, x + w - 1, base});
      break;
    case 1:  // l
      fill_box(f, {x + w / 2, base - asc + 1, x + w / 2, base});
      break;
    case 2:  // n
      fill_box(f, {x, base - xh + 1, x, base});
      fill_box(f, {x + w - 1, base - xh + 2, x + w - 1, base});
      fill_box(f, {x, base - xh + 1, x + w - 2, base - xh + 1});
      break;
    case 3:  // e
      fill_box(f, {x, base - xh + 1, x + w - 1, base - xh + 1});
      fill_box(f, {x, base - xh / 2, x + w - 1, base - xh / 2});
      fill_box(f, {x, base, x + w - 1, base});
      fill_box(f, {x, base - xh + 1, x, base});
      break;
    default:  // i with a dot
      fill_box(f, {x + w / 2, base - xh + 2, x + w / 2, base});
      set_px(f, x + w / 2, base - xh, 1);
      break;
  }
}

// Lines of words between x0 and x1 from y0 for n lines; their ink boxes.
std::vector<Box> paragraph(Page& p, Rng& g, int x0, int x1, int y0, int n) {
  const int cw = p.in(0.075), xh = p.in(0.07), asc = p.in(0.1), pitch = p.in(0.17);
  std::vector<Box> out;
  for (int i = 0; i < n; ++i) {
    const int base = y0 + asc + i * pitch;
    int x = x0;
    int last = x0;
    while (true) {
      const int len = 2 + g.below(6);
      if (x + len * cw > x1) break;
      for (int c = 0; c < len; ++c) glyph(p.l1.f, g, x + c * cw, base, cw, xh, asc);
      last = x + len * cw - 1;
      x += (len + 1) * cw;
    }
    out.push_back({x0, base - asc + 1, last, base});
  }
  return out;
}

Page* make_page(int r) {
  // Letter size at the level-1 resolution, width a multiple of 64 and
  // height of 16 so that every level divides evenly.
  const int w = ((int(8.5 * r) + 63) / 64) * 64;
  const int h = ((11 * r + 15) / 16) * 16;
  Page* p = new Page(r, w, h);
  KDL_FRAME* f = p->l1.f;
  Rng g{uint32_t(r) * 7919u};

  p->border = {0, 0, p->in(0.25), h - 1};
  fill_box(f, p->border);

  // Two columns with a gutter; a column rule in the gutter beside a stack
  // of tall strokes ending the lines of the first column.
  const int c1x0 = p->in(1.0), c1x1 = p->in(4.0), c2x0 = p->in(4.5), c2x1 = p->in(7.5);
  const int ty0 = p->in(1.0), lines = 22;
  auto a = paragraph(*p, g, c1x0, c1x1 - p->in(0.1), ty0, lines);
  auto b = paragraph(*p, g, c2x0, c2x1, ty0, lines);
  const int ty1 = a.back().y1;
  const int stem_x = c1x1 - p->in(0.03);
  for (const Box& l : a) {
    Box s = {stem_x, l.y0 - 1, stem_x, l.y1 + 1};
    fill_box(f, s);
    p->stems.push_back(s);
  }
  const int rule_x = c1x1 + p->in(0.12);
  p->vrules.push_back({rule_x, ty0, rule_x, ty1});
  fill_box(f, p->vrules.back());
  for (auto* v : {&a, &b})
    for (const Box& l : *v) {
      p->text_lines.push_back(l);
      p->col_lines.push_back(l);
    }
  p->gutter = {rule_x + p->in(0.08), ty0, c2x0 - p->in(0.08), ty1};

  // Underline below the fourth line of the second column.
  const Box ul = {b[3].x0, b[3].y1 + 2, b[3].x0 + p->in(1.5), b[3].y1 + 2};
  fill_box(f, ul);
  p->hrules.push_back(ul);

  // Halftone: dense on the left, a lighter screen on the right.
  p->halftone = {c1x0, p->in(5.5), c1x1, p->in(7.5)};
  fill_box(f, p->halftone);
  const int mid = (p->halftone.x0 + p->halftone.x1) / 2;
  for (int y = p->halftone.y0; y <= p->halftone.y1; ++y)
    for (int x = p->halftone.x0; x <= p->halftone.x1; ++x) {
      const int period = x < mid ? 40 : 3;
      if ((x % period) == 0 && (y % period) == 0) set_px(f, x, y, 0);
    }
  // Solid photograph with a white shape inside.
  p->photo = {c2x0, p->in(5.5), c2x1, p->in(7.5)};
  fill_box(f, p->photo);
  const int cx = (p->photo.x0 + p->photo.x1) / 2, cy = (p->photo.y0 + p->photo.y1) / 2;
  const int rad = p->in(0.4);
  for (int y = cy - rad; y <= cy + rad; ++y)
    for (int x = cx - rad; x <= cx + rad; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) set_px(f, x, y, 0);

  // Ruled table: 4 rows, 4 columns, a short word in every cell.
  const int tx0 = p->in(1.0), tx1 = p->in(7.5), ty = p->in(8.0), rh = p->in(0.35);
  for (int i = 0; i <= 4; ++i) {
    p->hrules.push_back({tx0, ty + i * rh, tx1, ty + i * rh});
    fill_box(f, p->hrules.back());
  }
  for (int i = 0; i <= 4; ++i) {
    const int x = tx0 + i * (tx1 - tx0) / 4;
    p->vrules.push_back({x, ty, x, ty + 4 * rh});
    fill_box(f, p->vrules.back());
  }
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const int x = tx0 + col * (tx1 - tx0) / 4 + p->in(0.1);
      auto cell = paragraph(*p, g, x, x + p->in(1.0), ty + row * rh + p->in(0.08), 1);
      p->text_lines.push_back(cell[0]);
    }
  return p;
}

struct PassRun {
  Frame l1, work_l1, l2, work_l2, dense, light;
  Frame pic, text, text2, hline, vline;
  PREP_MASK_ENV env{};
  uint16_t pictures = 0, textfound = 0, horizontal = 0, vertical = 0;
  int rc_graphics = 0, rc_lines = 0, rc_despeckle = 0, rc_refine = 0, rc_text = 0;

  explicit PassRun(const KDL_FRAME* page, int r, int large)
      : l1(page->width, page->height),
        work_l1(page->width, page->height),
        l2(page->width / 2, page->height / 2),
        work_l2(page->width / 2, page->height / 2),
        dense(page->width / 4, page->height / 4),
        light(page->width / 4, page->height / 4),
        pic(page->width / 2, page->height / 2),
        text(page->width / 2, page->height / 2),
        text2(page->width / 2, page->height / 2),
        hline(page->width / 2, page->height / 2),
        vline(page->width / 2, page->height / 2) {
    frame_rasterop(page, l1.f, FRAME_OP_COPY);
    // The driver builds the halving tables at a page's first band and
    // frees them when its passes end.
    EXPECT_EQ(frame_lut_build(), 0);
    env = {r, r, uint16_t(large), l1.f, work_l2.f, pic.f, text.f, text2.f, hline.f, vline.f};
    // The level-3 pair as the band workers make it for the 300 and 200
    // dpi classes.
    const bool c300 = r < 90;
    EXPECT_EQ(frame_reduce4(l1.f, light.f, 2, c300 ? 3 : 4, FRAME_SWAP_AROUND), 0);
    EXPECT_EQ(frame_reduce4(l1.f, dense.f, 4, 4, FRAME_SWAP_AROUND), 0);
  }

  // The passes in the band driver's order, zoning asked for.
  void all(const std::string& tag = "") {
    if (!tag.empty()) {
      dump_pbm(dense.f, tag + "_dense");
      dump_pbm(light.f, tag + "_light");
    }
    rc_graphics = prep_find_graphics(&env, dense.f, light.f, pic.f, &pictures);
    if (!tag.empty()) dump_pbm(pic.f, tag + "_picture_found");
    if (rc_graphics == 0 && pictures) {
      ASSERT_EQ(frame_expand2(pic.f, work_l1.f, FRAME_SWAP_AROUND), 0);
      frame_rasterop(work_l1.f, l1.f, FRAME_OP_ANDNOT);
    }
    rc_lines = prep_find_lines(&env, l1.f, work_l1.f, &horizontal, &vertical);
    ASSERT_EQ(frame_reduce2(l1.f, l2.f, 1, FRAME_SWAP_AROUND), 0);
    rc_despeckle = prep_despeckle_l2(&env, l2.f);
    if (pictures) rc_refine = prep_refine_graphics(&env, pic.f, l2.f);
    rc_text = prep_find_text(&env, l2.f, pictures ? pic.f : nullptr, &textfound);
  }

  void dump(const std::string& tag) {
    dump_pbm(l1.f, tag + "_l1");
    dump_pbm(l2.f, tag + "_l2");
    dump_pbm(pic.f, tag + "_picture");
    dump_pbm(text.f, tag + "_text");
    dump_pbm(text2.f, tag + "_text2");
    dump_pbm(hline.f, tag + "_hline");
    dump_pbm(vline.f, tag + "_vline");
  }
};

class CompositePage : public ::testing::TestWithParam<int> {};

TEST_P(CompositePage, MasksCoverWhatWasDrawn) {
  const int dpi = GetParam();
  const int r = dpi == 300 ? 75 : 100;
  std::unique_ptr<Page> page(make_page(r));
  dump_pbm(page->l1.f, "page" + std::to_string(dpi));
  PassRun run(page->l1.f, r, 0);
  run.all("dpi" + std::to_string(dpi));
  run.dump("dpi" + std::to_string(dpi));
  ASSERT_EQ(run.rc_graphics, 0);
  ASSERT_EQ(run.rc_lines, 0);
  ASSERT_EQ(run.rc_despeckle, 0);
  ASSERT_EQ(run.rc_refine, 0);
  ASSERT_EQ(run.rc_text, 0);
  EXPECT_EQ(run.pictures, 1);
  EXPECT_EQ(run.textfound, 1);
  EXPECT_EQ(run.horizontal, 1);
  EXPECT_EQ(run.vertical, 1);

  // Pictures: both pictures, no text, no table, and the border is gone.
  EXPECT_GE(cover(run.pic.f, page->halftone, 1), 0.85);
  EXPECT_GE(cover(run.pic.f, page->photo, 1), 0.85);
  EXPECT_LE(cover_all(run.pic.f, page->text_lines, 1), 0.02);
  EXPECT_LE(cover(run.pic.f, page->border, 1), 0.05);

  // Text: the columns are covered, the gutter stays open, pictures out.
  EXPECT_GE(cover_all(run.text.f, page->col_lines, 1), 0.7);
  EXPECT_LE(cover(run.text.f, page->gutter, 1), 0.1);
  EXPECT_LE(cover(run.text.f, page->halftone, 1), 0.1);
  EXPECT_LE(cover(run.text.f, page->photo, 1), 0.1);

  // Rules: every drawn rule is in its mask, text is not, nor the strokes.
  EXPECT_GE(cover_all(run.hline.f, page->hrules, 1), 0.95);
  EXPECT_GE(cover_all(run.vline.f, page->vrules, 1), 0.95);
  EXPECT_LE(cover_all(run.hline.f, page->col_lines, 1), 0.03);
  EXPECT_LE(cover_all(run.vline.f, page->text_lines, 1), 0.03);
  EXPECT_LE(cover_all(run.vline.f, page->stems, 1), 0.1);

  // The level-1 page has lost every rule pixel and everything under the
  // rule masks.
  long left = 0, under = 0;
  for (const auto* v : {&page->hrules, &page->vrules})
    for (const Box& b : *v)
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) left += px(run.l1.f, x, y);
  for (int y = 0; y < run.l1.f->height; ++y)
    for (int x = 0; x < run.l1.f->width; ++x)
      if (px(run.l1.f, x, y) && (px(run.hline.f, x / 2, y / 2) || px(run.vline.f, x / 2, y / 2)))
        ++under;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(under, 0);
}

INSTANTIATE_TEST_SUITE_P(Scans, CompositePage, ::testing::Values(300, 200));

// Level sizes that are no multiple of 8: the quarter and eighth maps of the
// text pass round up, and their expansions back are cut to the page.
TEST(CompositePageOddSize, PassesRunOnSizesThatDoNotDivide) {
  std::unique_ptr<Page> page(make_page(75));
  const int w = page->l1.f->width - 20, h = page->l1.f->height - 12;  // level 2: 310 x 406
  Frame cut(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px(page->l1.f, x, y)) set_px(cut.f, x, y, 1);
  PassRun run(cut.f, 75, 0);
  run.all();
  EXPECT_EQ(run.rc_graphics, 0);
  EXPECT_EQ(run.rc_lines, 0);
  EXPECT_EQ(run.rc_despeckle, 0);
  EXPECT_EQ(run.rc_refine, 0);
  ASSERT_EQ(run.rc_text, 0);
  EXPECT_GE(cover_all(run.text.f, page->col_lines, 1), 0.7);
  EXPECT_LE(cover(run.text.f, page->gutter, 1), 0.1);
  EXPECT_GE(cover(run.pic.f, page->photo, 1), 0.85);
}

// The stronger elements take other branches; the masks still hold.
TEST(CompositePageLarge, PicturesAndRulesWithLargeElements) {
  std::unique_ptr<Page> page(make_page(75));
  PassRun run(page->l1.f, 75, 1);
  run.all();
  ASSERT_EQ(run.rc_graphics, 0);
  ASSERT_EQ(run.rc_lines, 0);
  ASSERT_EQ(run.rc_text, 0);
  EXPECT_GE(cover(run.pic.f, page->photo, 1), 0.85);
  EXPECT_GE(cover(run.pic.f, page->halftone, 1), 0.5);
  EXPECT_LE(cover_all(run.pic.f, page->text_lines, 1), 0.02);
  EXPECT_GE(cover_all(run.hline.f, page->hrules, 1), 0.9);
  EXPECT_LE(cover_all(run.hline.f, page->col_lines, 1), 0.03);
  EXPECT_LE(cover(run.text.f, page->photo, 1), 0.1);
}

// Vertical (horizontal) runs of the given lengths, one per column (row)
// block, none touching the frame's edge.
KDL_FRAME* runs_frame(const std::vector<std::pair<int, int>>& runs, int vertical) {
  // Each entry: count of runs and their length; runs laid one after the
  // other along lines with one clear pixel between, lines 2 apart.
  const int span = 400;
  KDL_FRAME* f = frame_create(span + 2, span + 2, &FRAME_MARGINS_LIB);
  int line = 1, pos = 1;
  for (const auto& [count, len] : runs)
    for (int i = 0; i < count; ++i) {
      if (pos + len >= span) {
        line += 2;
        pos = 1;
      }
      for (int k = 0; k < len; ++k) {
        if (vertical)
          set_px(f, line, pos + k, 1);
        else
          set_px(f, pos + k, line, 1);
      }
      pos += len + 1;
    }
  return f;
}

TEST(PageMeasures, PeaksAndQuantileOfHandCountedRuns) {
  struct Case {
    const char* name;
    int (*fn)(KDL_FRAME*);
    int vertical;
    std::vector<std::pair<int, int>> runs;
    int want;
  };
  const Case cases[] = {
      {"vgap of 5", prep_text_vgap_peak, 1, {{300, 5}, {20, 11}}, 5},
      {"vgap of 11", prep_text_vgap_peak, 1, {{30, 5}, {200, 11}}, 11},
      // Runs of 1 fold into 2 and the peak at 2 is damped by a third.
      {"vgap of 2 damped", prep_text_vgap_peak, 1, {{90, 2}, {80, 7}}, 7},
      {"vgap blank", prep_text_vgap_peak, 1, {}, 18},
      // Three-bin smoothing with ties to the larger index: 8 alone peaks at 9.
      {"hgap of 8", prep_text_hgap_peak, 0, {{200, 8}}, 9},
      {"hgap of 4 and 5", prep_text_hgap_peak, 0, {{100, 4}, {50, 5}}, 5},
      {"hgap blank", prep_text_hgap_peak, 0, {}, 15},
      {"q92 short", prep_stroke_q92, 1, {{100, 3}, {5, 12}}, 3},
      {"q92 long tail", prep_stroke_q92, 1, {{90, 3}, {15, 12}}, 12},
      {"q92 blank", prep_stroke_q92, 1, {}, 1},
  };
  for (const Case& c : cases) {
    KDL_FRAME* f = runs_frame(c.runs, c.vertical);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(c.fn(f), c.want) << c.name;
    frame_release(&f);
  }
}

TEST(BlankPage, NothingFoundAndMasksKept) {
  Frame page(256, 256);
  PassRun run(page.f, 100, 0);
  // Marks in the masks that the passes must leave alone on a blank page.
  set_px(run.pic.f, 5, 5, 1);
  set_px(run.text.f, 7, 7, 1);
  set_px(run.text2.f, 9, 9, 1);
  const auto pic = pixels(run.pic.f), text = pixels(run.text.f), text2 = pixels(run.text2.f);
  run.all();
  EXPECT_EQ(run.rc_graphics, 0);
  EXPECT_EQ(run.pictures, 0);
  EXPECT_EQ(pixels(run.pic.f), pic);
  EXPECT_EQ(run.rc_lines, 0);
  EXPECT_EQ(run.horizontal, 0);
  EXPECT_EQ(run.vertical, 0);
  EXPECT_EQ(frame_count_black(run.hline.f), 0);
  EXPECT_EQ(frame_count_black(run.vline.f), 0);
  EXPECT_EQ(frame_count_black(run.l1.f), 0);
  EXPECT_EQ(run.rc_text, 0);
  EXPECT_EQ(run.textfound, 0);
  EXPECT_EQ(pixels(run.text.f), text);
  EXPECT_EQ(pixels(run.text2.f), text2);
}

// A table grid: once the rule masks cross, the horizontal rules leave the
// text mask; a lone rule under text stays in it.
TEST(TextMask, CrossingRulesLeaveTheTextMask) {
  std::unique_ptr<Page> page(make_page(100));
  PassRun run(page->l1.f, 100, 0);
  run.all();
  ASSERT_EQ(run.rc_text, 0);
  std::vector<Box> table_rules(page->hrules.begin() + 1, page->hrules.end());
  EXPECT_LE(cover_all(run.text.f, table_rules, 1), 0.05);
}

// Large bold text whose lines end in a stack of tall strokes, beside a
// column rule: the text-line ink holds the text, not the rule, and the
// strokes leave the vertical mask while the rule stays.
TEST(LineMasks, TallStrokesOfTextLinesLeaveTheVerticalMask) {
  const int r = 75;
  Frame pg(640, 640);
  KDL_FRAME* f = pg.f;
  Rng g{5};
  const int xh = 48, pitch = 64, sw = 8, cw = 32;
  std::vector<Box> lines, stems;
  for (int i = 0; i < 6; ++i) {
    const int top = 60 + i * pitch;
    int x = 60;
    for (int c = 0; c < 10; ++c, x += cw + 8) {
      if (c % 4 == 3) continue;  // word gaps
      fill_box(f, {x, top, x + sw - 1, top + xh - 1});
      fill_box(f, {x + cw - sw, top + (g.below(2) ? 0 : 10), x + cw - 1, top + xh - 1});
      fill_box(f, {x, top, x + cw - 1, top + sw - 1});
      if (g.below(2)) fill_box(f, {x, top + xh - sw, x + cw - 1, top + xh - 1});
    }
    const Box stem = {x, top - 10, x + sw - 1, top + xh - 1};
    fill_box(f, stem);
    stems.push_back(stem);
    lines.push_back({60, top, x + sw - 1, top + xh - 1});
  }
  const Box rule = {stems[0].x1 + 24, 40, stems[0].x1 + 24 + 1, 440};
  fill_box(f, rule);
  PassRun run(f, r, 0);
  int status = 1;
  KDL_FRAME* ink = prep_text_line_ink(&run.env, run.l1.f, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(ink, nullptr);
  dump_pbm(ink, "tall_ink");
  EXPECT_GE(cover_all(ink, lines, 1), 0.3);
  EXPECT_LE(cover(ink, rule, 1), 0.05);
  frame_release(&ink);
  ASSERT_EQ(prep_find_lines(&run.env, run.l1.f, run.work_l1.f, &run.horizontal, &run.vertical),
            0);
  dump_pbm(run.vline.f, "tall_vline");
  EXPECT_EQ(run.vertical, 1);
  EXPECT_GE(cover(run.vline.f, rule, 1), 0.9);
  EXPECT_LE(cover_all(run.vline.f, stems, 1), 0.1);
}

// A vertical rule too short for the length test stays when it meets a
// horizontal rule and goes when it stands alone.
TEST(LineMasks, ShortVerticalRuleKeptOnlyAtACrossing) {
  const int r = 75;
  for (bool crossing : {true, false}) {
    SCOPED_TRACE(crossing ? "crossing" : "alone");
    Frame page(640, 640);
    const Box h = {100, 300, 500, 300};
    const Box v = {300, crossing ? 300 : 310, 300, (crossing ? 300 : 310) + 70};
    if (crossing) fill_box(page.f, h);
    fill_box(page.f, v);
    PassRun run(page.f, r, 0);
    ASSERT_EQ(prep_find_lines(&run.env, run.l1.f, run.work_l1.f, &run.horizontal, &run.vertical),
              0);
    EXPECT_EQ(run.vertical, 1);
    if (crossing)
      EXPECT_GE(cover(run.vline.f, v, 1), 0.9);
    else
      EXPECT_LE(cover(run.vline.f, v, 1), 0.1);
  }
}

// Every work frame, list and byte image of the passes goes back: a second
// run (element routines compiled by the first) leaves as many live objects
// as it found.
TEST(PassMemory, NothingLeftBehind) {
  std::unique_ptr<Page> page(make_page(75));
  {
    PassRun warm(page->l1.f, 75, 0);
    warm.all();
  }
  PassRun run(page->l1.f, 75, 0);
  const int32_t live = mem_count_live(0xFFFFFFFFu);
  run.all();
  EXPECT_EQ(run.pictures, 1);
  EXPECT_EQ(mem_count_live(0xFFFFFFFFu), live);
}

// ---- through the band driver ----

// The composite page scanned at 200 dpi: every level-1 pixel of the drawn
// page becomes a 2 x 2 block of the page buffer (32 reserve rows above and
// below), so that the driver's level 1 is the drawn page.
PageBuffer scanned_page(const KDL_FRAME* l1) {
  PageBuffer scan(l1->width * 2 / 8, l1->height * 2);
  for (int y = 0; y < scan.height; ++y)
    for (int x = 0; x < scan.width(); ++x)
      if (px(l1, x / 2, y / 2)) scan.set(x, y);
  return scan;
}

// What the driver's inspection hook sees: rule pixels left at level 1.
long rule_pixels_left = -1;
const Page* inspected_page = nullptr;
// Copies of the five masks as the last pass left them (zoning frees them).
KDL_FRAME* kept_masks[5] = {};
void keep_masks() {
  KDL_FRAME* masks[5] = {prep_text_mask, prep_text_mask2, prep_picture_mask, prep_hline_mask,
                         prep_vline_mask};
  for (int i = 0; i < 5; i++) {
    frame_release(&kept_masks[i]);
    if (!masks[i]) continue;
    const KDL_MARGINS m = {masks[i]->top, masks[i]->bottom, masks[i]->left, masks[i]->right};
    kept_masks[i] = frame_create(masks[i]->width, masks[i]->height, &m);
    if (kept_masks[i]) frame_rasterop(masks[i], kept_masks[i], FRAME_OP_COPY);
  }
}
void kept_masks_free() {
  for (KDL_FRAME*& f : kept_masks) frame_release(&f);
}
void count_rules_left() {
  keep_masks();
  rule_pixels_left = 0;
  for (const auto* v : {&inspected_page->hrules, &inspected_page->vrules})
    for (const Box& b : *v)
      for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) rule_pixels_left += px(prep_page_l1, x, y);
}

// A new page for the driver, with the usual elements.
void new_page(int x_dpi, int y_dpi, const PageBuffer& scan) {
  prep_large_elements = 0;
  band_new_page(x_dpi, y_dpi, scan.height, scan.bpr);
}

TEST(BandDriverMasks, ZoningRunBuildsEveryMask) {
  std::unique_ptr<Page> page(make_page(100));
  PageBuffer scan = scanned_page(page->l1.f);
  new_page(200, 200, scan);
  KDL_PAGE_IMAGE d = scan.descriptor(scan.height);
  inspected_page = page.get();
  prep_band_inspect = count_rules_left;
  const int rc = prep_run_band_passes(&d, PREP_ZONE, 0);
  prep_band_inspect = nullptr;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(prep_found_pictures, 1);
  EXPECT_EQ(prep_found_text, 1);
  EXPECT_EQ(prep_found_hlines, 1);
  EXPECT_EQ(prep_found_vlines, 1);
  EXPECT_EQ(rule_pixels_left, 0);
  EXPECT_EQ(prep_picture_mask, nullptr) << "zoning used the masks and freed them";
  KDL_FRAME* const text = kept_masks[0];
  KDL_FRAME* const picture = kept_masks[2];
  ASSERT_NE(picture, nullptr);
  dump_pbm(picture, "driver_picture");
  dump_pbm(text, "driver_text");
  EXPECT_GE(cover(picture, page->halftone, 1), 0.85);
  EXPECT_GE(cover(picture, page->photo, 1), 0.85);
  EXPECT_LE(cover(picture, page->border, 1), 0.05);
  EXPECT_LE(cover_all(picture, page->text_lines, 1), 0.02);
  EXPECT_GE(cover_all(text, page->col_lines, 1), 0.7);
  EXPECT_LE(cover(text, page->gutter, 1), 0.1);
  EXPECT_GE(cover_all(kept_masks[3], page->hrules, 1), 0.95);
  EXPECT_GE(cover_all(kept_masks[4], page->vrules, 1), 0.95);
  EXPECT_GT(D_RegionCount(REG_KIND_TEXT), 0);
  EXPECT_GT(D_RegionCount(REG_KIND_GRAPHICS), 0);
  kept_masks_free();
  prep_band_frames_free();
}

// Without zoning the picture and rule masks are made, the text mask is not.
TEST(BandDriverMasks, RunWithoutZoningLeavesTheTextMaskEmpty) {
  std::unique_ptr<Page> page(make_page(100));
  PageBuffer scan = scanned_page(page->l1.f);
  new_page(200, 200, scan);
  KDL_PAGE_IMAGE d = scan.descriptor(scan.height);
  ASSERT_EQ(prep_run_band_passes(&d, 0, 0), 0);
  EXPECT_EQ(prep_found_pictures, 1);
  EXPECT_EQ(prep_found_text, 0);
  EXPECT_EQ(prep_found_hlines, 1);
  ASSERT_NE(prep_text_mask, nullptr);
  EXPECT_EQ(frame_count_black(prep_text_mask), 0);
  EXPECT_GE(cover(prep_picture_mask, page->photo, 1), 0.85);
  prep_band_frames_free();
}

// ---- refused memory ----

struct Image {
  std::vector<uint8_t> bytes;
  static Image of(const KDL_FRAME* f) { return {pixels(f)}; }
  bool operator==(const Image& o) const { return bytes == o.bytes; }
};

void copy_into(const KDL_FRAME* src, KDL_FRAME* dst) { frame_rasterop(src, dst, FRAME_OP_COPY); }

// Runs one pass again and again with the host refusing every allocation
// from the n-th on, for every n up to the allocations of an unhindered
// run. A run that reports success must give the outputs of the unhindered
// run; a failing one must report a negative code and, where the pass
// promises it, leave its outputs as they were. Returns the failing runs.
template <typename Setup, typename Pass, typename Outputs>
int refuse_sweep(const char* name, Setup setup, Pass pass, Outputs outputs,
                 const std::vector<Image>& inputs_kept) {
  setup();
  const int before = host_script_counts()->mallocs;
  const int want_rc = pass();
  const int calls = host_script_counts()->mallocs - before;
  EXPECT_EQ(want_rc, 0) << name;
  const std::vector<Image> want = outputs();
  int failures = 0;
  for (int n = 1; n <= calls + 1; ++n) {
    setup();
    const KDL_HOST_SCRIPT script = {n, -1, 1};
    host_script_set(&script);
    const int rc = pass();
    host_script_set(nullptr);
    eng_status_set(STATUS_STATE, 0);
    if (rc == 0) {
      EXPECT_TRUE(outputs() == want) << name << ": success with a refused allocation " << n;
    } else {
      EXPECT_LT(rc, 0) << name;
      ++failures;
      if (!inputs_kept.empty()) {
        EXPECT_TRUE(outputs() == inputs_kept) << name << ": outputs changed by failing run " << n;
      }
    }
  }
  return failures;
}

TEST(RefusedMemory, EveryPassReportsItsFailure) {
  std::unique_ptr<Page> page(make_page(75));
  PassRun ref(page->l1.f, 75, 0);
  Frame dense0(ref.dense.f->width, ref.dense.f->height),
      light0(ref.dense.f->width, ref.dense.f->height);
  copy_into(ref.dense.f, dense0.f);
  copy_into(ref.light.f, light0.f);
  PassRun run(page->l1.f, 75, 0);
  run.all();
  ASSERT_EQ(run.pictures, 1);
  PassRun w(page->l1.f, 75, 0);  // the frames the sweeps work in

  // Pictures: the mask stays as it was when the pass fails.
  int fails = refuse_sweep(
      "graphics",
      [&] {
        copy_into(dense0.f, w.dense.f);
        copy_into(light0.f, w.light.f);
        frame_clear(w.pic.f);
      },
      [&] { return prep_find_graphics(&w.env, w.dense.f, w.light.f, w.pic.f, &w.pictures); },
      [&] { return std::vector<Image>{Image::of(w.pic.f)}; },
      {Image::of(ref.hline.f)} /* a clear level-2 frame */);
  EXPECT_GT(fails, 0);

  // Rules, from the level-1 page with the pictures removed.
  Frame l1_in(page->l1.f->width, page->l1.f->height);
  copy_into(page->l1.f, l1_in.f);
  ASSERT_EQ(frame_expand2(run.pic.f, w.work_l1.f, FRAME_SWAP_AROUND), 0);
  frame_rasterop(w.work_l1.f, l1_in.f, FRAME_OP_ANDNOT);
  // The masks are built in the driver's frames; a failure may leave them
  // half made, so only the result code is held to.
  fails = refuse_sweep(
      "lines",
      [&] {
        copy_into(l1_in.f, w.l1.f);
        frame_clear(w.hline.f);
        frame_clear(w.vline.f);
      },
      [&] { return prep_find_lines(&w.env, w.l1.f, w.work_l1.f, &w.horizontal, &w.vertical); },
      [&] {
        return std::vector<Image>{Image::of(w.l1.f), Image::of(w.hline.f), Image::of(w.vline.f)};
      },
      {});
  EXPECT_GT(fails, 0);

  // Despeckling leaves the page as it was when it fails.
  Frame l2_in(ref.l2.f->width, ref.l2.f->height);
  ASSERT_EQ(frame_reduce2(run.l1.f, l2_in.f, 1, FRAME_SWAP_AROUND), 0);
  fails = refuse_sweep(
      "despeckle",
      [&] {
        copy_into(l2_in.f, w.l2.f);
        copy_into(run.hline.f, w.hline.f);
        copy_into(run.vline.f, w.vline.f);
      },
      [&] { return prep_despeckle_l2(&w.env, w.l2.f); },
      [&] { return std::vector<Image>{Image::of(w.l2.f)}; }, {Image::of(l2_in.f)});
  EXPECT_GT(fails, 0);

  // Refinement leaves mask and page as they were when it fails.
  Frame pic_in(ref.pic.f->width, ref.pic.f->height);
  ASSERT_EQ(prep_find_graphics(&ref.env, ref.dense.f, ref.light.f, pic_in.f, &ref.pictures), 0);
  copy_into(l2_in.f, ref.l2.f);
  ASSERT_EQ(prep_despeckle_l2(&run.env, ref.l2.f), 0);
  fails = refuse_sweep(
      "refine",
      [&] {
        copy_into(pic_in.f, w.pic.f);
        copy_into(ref.l2.f, w.l2.f);
      },
      [&] { return prep_refine_graphics(&w.env, w.pic.f, w.l2.f); },
      [&] {
        return std::vector<Image>{Image::of(w.pic.f), Image::of(w.l2.f)};
      },
      {Image::of(pic_in.f), Image::of(ref.l2.f)});
  EXPECT_GT(fails, 0);

  // Text: both masks stay as they were when it fails.
  Frame l2_text(ref.l2.f->width, ref.l2.f->height);
  copy_into(run.l2.f, l2_text.f);
  copy_into(run.l1.f, w.l1.f);
  fails = refuse_sweep(
      "text",
      [&] {
        copy_into(run.pic.f, w.pic.f);
        copy_into(run.hline.f, w.hline.f);
        copy_into(run.vline.f, w.vline.f);
        frame_clear(w.text.f);
        frame_clear(w.text2.f);
      },
      [&] { return prep_find_text(&w.env, l2_text.f, w.pic.f, &w.textfound); },
      [&] {
        return std::vector<Image>{Image::of(w.text.f), Image::of(w.text2.f)};
      },
      {Image::of(ref.hline.f), Image::of(ref.hline.f)} /* clear */);
  EXPECT_GT(fails, 0);
}

}  // namespace
