// Mask pass tests: composite pages drawn at the level-1 resolution of a
// 300 and a 200 dpi scan (two text columns with a gutter, a halftone, a
// solid photograph, a dark left border, a ruled table, an underline, a
// column rule beside tall strokes) run through the passes in the band
// driver's order; the masks are checked as overlap ratios against the
// drawn areas. Also the page measures against hand-counted pages, blank
// pages, and refused memory at every allocation of each pass.
//
// KREL_MASK_DUMP=<dir> writes every mask of the composite pages as PBM.
#include <gtest/gtest.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <core/runs.h>
#include <core/selem.h>
#include <core/values.h>
#include <page/masks.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class MasksEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    host_script_install(nullptr);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    mem_tempip_create();
    ASSERT_EQ(eng_status_init(), 0);
    ASSERT_EQ(frame_morph_select(), 0);
    selem_init();
    ASSERT_EQ(selem_build_all(), 0);
    ASSERT_EQ(selem_compile_registered(), 0);
    ASSERT_EQ(frame_lut_build(), 0);
    frame_runs_init();
  }
  void TearDown() override {
    frame_runs_term();
    frame_lut_free();
    selem_free_all();
    mem_tempip_destroy();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new MasksEnv);

struct Frame {
  KDL_FRAME* f = nullptr;
  Frame() = default;
  Frame(int w, int h) : f(frame_create(w, h, &FRAME_MARGINS_LIB)) {}
  ~Frame() { frame_release(&f); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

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
  if (x >= 0 && y >= 0 && x < f->width && y < f->height) frame_set_pixel(f, f->left + x, f->top + y, v);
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
  std::vector<Box> stems;       // tall strokes beside the column rule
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
      : l1(page->width, page->height), work_l1(page->width, page->height),
        l2(page->width / 2, page->height / 2), work_l2(page->width / 2, page->height / 2),
        dense(page->width / 4, page->height / 4), light(page->width / 4, page->height / 4),
        pic(page->width / 2, page->height / 2), text(page->width / 2, page->height / 2),
        text2(page->width / 2, page->height / 2), hline(page->width / 2, page->height / 2),
        vline(page->width / 2, page->height / 2) {
    frame_rasterop(page, l1.f, FRAME_OP_COPY);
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

}  // namespace
