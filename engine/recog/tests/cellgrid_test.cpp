// The cell grid and object scoring: grid sizes by resolution; maps,
// windows and mirroring against a per-pixel count for every corner; the map
// difference against a plain one; saturated counts; the template search
// against a brute-force search; its uses rules; another resolution.
#include <core/recparams.h>
#include <recog/cellgrid.h>

#include <cstring>
#include <map>

#include "recog_support.h"

namespace {

// Works out cell maps, map differences, densities and template matches a second time in a slow,
// plain way and compares them with the library's results. The cell size and scoring constants are
// globals derived from the page resolution, so a Resolution has to be alive while maps are made or
// templates matched. Random bitmaps are cut into fragments and joined into one box, whose four
// corner maps form its description. Set stores such descriptions as templates in the current set,
// where word_match_templates looks for them. Fixed seeds give the same random cases on each run.
const bool registered = recog_env_register();

// The page resolution for the scope; grid and scoring set up for it.
struct Resolution {
  // The resolution has to be stored before the two setup calls, which derive the grid and the
  // scoring constants for it.
  Resolution(int x, int y) {
    recog_resolution.x_dpi = uint16_t(x);
    recog_resolution.y_dpi = uint16_t(y);
    word_cell_setup();
    word_score_setup();
  }
  // Going back to 0 dpi leaves a grid of one-pixel cells with limit 99, as the 0 case of the size
  // test shows.
  ~Resolution() {
    recog_resolution.x_dpi = recog_resolution.y_dpi = 0;
    word_cell_setup();
  }
};

TEST(CellGrid, SizesByResolution) {
  // Each row fits a cell of dpi / 65 rounded to the nearest whole number, at least 1: 97 gives
  // 1.49 and so 1, 98 gives 1.51 and so 2. The limit is 100 cells less 1, such as 5 * 100 - 1 =
  // 499.
  const struct {
    int dpi, cell, limit;
  } cases[] = {{300, 5, 499}, {200, 3, 299}, {72, 1, 99}, {0, 1, 99}, {400, 6, 599},
               {600, 9, 899}, {97, 1, 99}, {98, 2, 199}, {1200, 18, 1799}};
  for (const auto& c : cases) {
    Resolution r(c.dpi, c.dpi);
    EXPECT_EQ(word_cell_grid.cell_width, c.cell) << c.dpi;
    EXPECT_EQ(word_cell_grid.cell_height, c.cell) << c.dpi;
    EXPECT_EQ(word_cell_grid.limit, c.limit) << c.dpi;
  }
  Resolution r(200, 300);
  EXPECT_EQ(word_cell_grid.cell_width, 3);
  EXPECT_EQ(word_cell_grid.cell_height, 5);
  KDL_BBOX box{10, 21, 5, 11};  // 12 rows, 7 columns
  uint16_t rows = 0, cols = 0;
  // Partly filled cells count: 12 rows in cells of 5 and 7 columns in cells of 3 both round up to
  // 3. The result is the 9 cells plus 8, which is 17.
  EXPECT_EQ(word_cell_count(&box, &rows, &cols), 3 * 3 + 8);
  EXPECT_EQ(std::pair(int(rows), int(cols)), std::pair(3, 3));
}

// The per-pixel map of the ink at a corner of the box: counts of the
// window's cells, mirrored so that cell 0 is the corner, held at 127.
std::vector<int> pixel_map(const Bitmap& ink, const KDL_BBOX& box, int corner, int* rows_out,
                           int* cols_out) {
  const int cw = word_cell_grid.cell_width, ch = word_cell_grid.cell_height;
  const int h = box.bottom - box.top + 1, w = box.right - box.left + 1;
  const int rows = (h + ch - 1) / ch, cols = (w + cw - 1) / cw;
  // The window starts at the chosen corner and sticks out past the opposite side when the size is
  // not a multiple of the cell. Rows 10 to 21 in cells of 5 need 15 rows, so from the bottom
  // corner the window begins at row 7.
  const int top = corner >= 2 ? box.bottom - rows * ch + 1 : box.top;
  const int left = corner % 2 ? box.right - cols * cw + 1 : box.left;
  std::vector<int> m(size_t(rows * cols), 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Ink inside the window counts even where it lies outside the box. Positions off the bitmap
      // count as blank, since the window can start at a negative row or column.
      int n = 0;
      for (int y = top + r * ch; y < top + (r + 1) * ch; ++y)
        for (int x = left + c * cw; x < left + (c + 1) * cw; ++x)
          if (x >= 0 && y >= 0 && x < ink.width && y < ink.height && ink.get(x, y)) ++n;
      // With three rows and a bottom corner, window row 2 becomes map row 0, so the corner cell
      // comes first. Right-hand corners turn the columns round in the same way.
      const int mr = corner >= 2 ? rows - 1 - r : r, mc = corner % 2 ? cols - 1 - c : c;
      m[size_t(mr * cols + mc)] = std::min(n, 127);
    }
  *rows_out = rows;
  *cols_out = cols;
  return m;
}

TEST(CellGrid, MapsOfEveryCornerEqualThePixelCount) {
  std::mt19937 rng(3);
  for (int dpi : {300, 200, 400}) {
    Resolution res(dpi, dpi);
    for (int trial = 0; trial < 25; ++trial) {
      Bitmap bm(80, 80);
      for (int k = 0; k < 5; ++k) {
        const int x0 = 5 + int(rng() % 60), y0 = 5 + int(rng() % 60);
        // The end is drawn anew at each step, so the patches come out ragged and may be empty. The
        // start is at most 64 and the length at most 13, which keeps them inside the 80 pixels.
        for (int y = y0; y < y0 + int(rng() % 14); ++y)
          for (int x = x0; x < x0 + int(rng() % 14); ++x)
            if (rng() % 3) bm.set(x, y);
      }
      Fragments frags(bm);
      // A bitmap that stayed blank has no fragments to make a box from.
      if (frags.list.empty()) continue;
      // The box takes in all the fragments, so the object's ink is the bitmap's ink and pixel_map
      // can count on the bitmap directly.
      KDL_BOX* object = box_over(frags.list);
      const KDL_BBOX full = {object->top, object->bottom, object->left, object->right};
      KDL_BBOX q[4];
      rec_box_quadrants(&full, &q[0], &q[1], &q[2], &q[3]);
      for (int corner = 0; corner < 4; ++corner) {
        for (const KDL_BBOX& box : {full, q[corner]}) {
          int rows = 0, cols = 0;
          const std::vector<int> want = pixel_map(bm, box, corner, &rows, &cols);
          // 0xEE is above the highest count of 127, so a cell the library failed to write cannot
          // pass for a right one.
          std::vector<uint8_t> cells(size_t(rows * cols), 0xEE);
          KDL_CELL_MAP map{uint16_t(rows), uint16_t(cols), cells.data()};
          uint32_t count = 0;
          word_cell_maps(object, &box, corner, &map, &count);
          EXPECT_EQ(std::vector<int>(cells.begin(), cells.end()), want)
              << "dpi " << dpi << " trial " << trial << " corner " << corner;
        }
      }
      // The description holds the four quadrant maps, each at its corner.
      KDL_OBJECT_DESC* d = word_describe_object(object);
      ASSERT_NE(d, nullptr);
      uint64_t black = 0, area = 0;
      for (int i = 0; i < 4; ++i) {
        int rows = 0, cols = 0;
        const std::vector<int> want = pixel_map(bm, q[i], i, &rows, &cols);
        const KDL_CELL_MAP m = word_desc_map(d, i);
        EXPECT_EQ(std::vector<int>(m.cells, m.cells + size_t(m.rows) * m.columns), want);
        // The area is that of the whole windows, with the parts that stick out of the quadrants,
        // so the black pixels below are counted over the same windows.
        area += uint64_t(rows) * cols * word_cell_grid.cell_width * word_cell_grid.cell_height;
      }
      // Density from the pixels the maps' windows hold.
      for (int i = 0; i < 4; ++i) {
        int rows = 0, cols = 0;
        pixel_map(bm, q[i], i, &rows, &cols);
        const int ch = word_cell_grid.cell_height, cw = word_cell_grid.cell_width;
        const int top = i >= 2 ? q[i].bottom - rows * ch + 1 : q[i].top;
        const int left = i % 2 ? q[i].right - cols * cw + 1 : q[i].left;
        for (int y = top; y < top + rows * ch; ++y)
          for (int x = left; x < left + cols * cw; ++x)
            if (x >= 0 && y >= 0 && x < bm.width && y < bm.height && bm.get(x, y)) ++black;
      }
      // Density is the black share in 512ths, rounded to nearest: 300 black pixels of 1000 give
      // (153600 + 500) / 1000 = 154.
      EXPECT_EQ(d->density, (black * 512 + area / 2) / area);
      tmpl_data_free(d);
      rec_box_free(object);
    }
  }
}

TEST(CellGrid, CountsHoldAt127AboveThe747DpiCell) {
  const struct {
    // A cell of 11 by 11 holds 121 pixels and fits. One of 12 by 12 holds 144 and shows 127.
    int dpi, cell_count;
  } cases[] = {{747, 121}, {748, 127}, {1008, 127}, {300, 25}};
  for (const auto& c : cases) {
    Resolution res(c.dpi, c.dpi);
    const int cell = word_cell_grid.cell_width;
    Bitmap bm(4 * cell, 4 * cell);
    bm.fill(0, 0, 4 * cell - 1, 4 * cell - 1);
    Fragments frags(bm);
    KDL_BOX* object = box_over(frags.list);
    KDL_BBOX box = {object->top, object->bottom, object->left, object->right};
    std::vector<uint8_t> cells(16);
    KDL_CELL_MAP map{4, 4, cells.data()};
    uint32_t count = 0;
    word_cell_maps(object, &box, 0, &map, &count);
    for (uint8_t v : cells) EXPECT_EQ(v, c.cell_count) << c.dpi;
    // The total is not held down with the cells. With 12 by 12 cells it is 16 * 144 = 2304,
    // although the map adds up to only 16 * 127 = 2032.
    EXPECT_EQ(count, uint32_t(16 * cell * cell));
    rec_box_free(object);
  }
}

// The difference the plain way: every cell of either map, the extra rows
// and columns as the rule says.
uint32_t plain_diff(const KDL_CELL_MAP& a, const KDL_CELL_MAP& b, int extra, uint32_t* cells) {
  // Cell bytes are read as signed, so 200 counts as -56. Positions outside the map read as 0.
  auto at = [](const KDL_CELL_MAP& m, int r, int c) -> int {
    return r < m.rows && c < m.columns ? int8_t(m.cells[r * m.columns + c]) : 0;
  };
  uint32_t sum = 0, n = 0;
  for (int r = 0; r < std::max(a.rows, b.rows); ++r)
    for (int c = 0; c < std::max(a.columns, b.columns); ++c) {
      const bool ia = r < a.rows && c < a.columns, ib = r < b.rows && c < b.columns;
      // When one map has more rows and the other more columns, some positions lie in neither map.
      // They add nothing to the sum or to the cell count.
      if (!ia && !ib) continue;
      // The two sides are treated differently. If a has 4 rows and b has 2, row 2 is compared with
      // 0 and row 3 is left out only when extra is 1. If b is the larger one, its last row is left
      // out whatever extra is.
      if (ia && !ib && extra == 1 && ((a.rows > b.rows && r == a.rows - 1) || (a.columns > b.columns && c == a.columns - 1)))
        continue;
      if (ib && !ia && ((b.rows > a.rows && r == b.rows - 1) || (b.columns > a.columns && c == b.columns - 1)))
        continue;
      const int d = at(a, r, c) * ia - at(b, r, c) * ib;
      sum += uint32_t(d * d);
      ++n;
    }
  *cells = n;
  return sum;
}

TEST(CellGrid, MapDifferenceEqualsThePlainOne) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> ca(64), cb(64);
    for (auto& v : ca) v = uint8_t(rng() % 256);
    // The full byte range is used, beyond the 127 a real map reaches, so that the signed reading
    // is tested too.
    for (auto& v : cb) v = uint8_t(rng() % 256);
    KDL_CELL_MAP a{uint16_t(1 + rng() % 8), uint16_t(1 + rng() % 8), ca.data()};
    KDL_CELL_MAP b{uint16_t(1 + rng() % 8), uint16_t(1 + rng() % 8), cb.data()};
    for (int extra : {0, 1}) {
      uint32_t n1 = 0, n2 = 0;
      EXPECT_EQ(word_cell_map_diff(&a, &b, extra, &n1), plain_diff(a, b, extra, &n2));
      EXPECT_EQ(n1, n2);
    }
  }
  // One cell larger each way, the extra cells outermost: equal.
  std::vector<uint8_t> big = {5, 6, 9, 7, 8, 9, 9, 9, 9}, small = {5, 6, 7, 8};
  KDL_CELL_MAP a{3, 3, big.data()}, b{2, 2, small.data()};
  uint32_t n = 0;
  EXPECT_EQ(word_cell_map_diff(&a, &b, 1, &n), 0u);
  // Only the four shared cells are compared. The five cells of the extra row and column are left
  // out of the count as well as the sum.
  EXPECT_EQ(n, 4u);
}

// ---- template search ----

// A template from a drawn glyph-like box, appended to the current set.
struct Set {
  KDL_TEMPLATE_SET* set;
  Set() {
    tmpl_slots_reset();
    set = &tmpl_sets[0];
    set->x_dpi = recog_resolution.x_dpi;
    set->y_dpi = recog_resolution.y_dpi;
    tmpl_current = set;
    tmpl_buckets = set->buckets;
  }
  ~Set() { tmpl_end_session(); }
  KDL_MPD* add(KDL_BOX* box, const char* text, uint16_t uses, int8_t serif = 0) {
    KDL_MPD* t = tmpl_mpd_alloc();
    t->data = word_describe_object(box);
    t->height = uint16_t(box->bottom - box->top + 1);
    t->width = uint16_t(box->right - box->left + 1);
    t->uses = uses;
    KDL_ALTER* a = tmpl_alter_alloc();
    std::strncpy(reinterpret_cast<char*>(a->text), text, 5);
    a->votes[0] = uint8_t(serif);
    t->alternatives = a;
    // The bucket is the width divided by 4: widths 14 and 15 go to bucket 3, 16 to 18 to bucket 4.
    // Templates of nearly equal width can thus lie in neighbouring buckets. New ones go to the end
    // of the chain.
    KDL_MPD** tail = &set->buckets[t->width / 4];
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    // The template is linked in by hand, so the set's largest sizes and its count have to be
    // brought up to date here.
    set->max_height = std::max(set->max_height, t->height);
    set->max_width = std::max(set->max_width, t->width);
    set->held++;
    return t;
  }
};

// A random blob in a box of about w x h at (x, y) of the bitmap.
void blob(Bitmap& bm, std::mt19937& rng, int x, int y, int w, int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (r == 0 || c == 0 || r == h - 1 || c == w - 1 || rng() % 3) bm.set(x + c, y + r);
}

TEST(ObjectScoring, SearchKeepsWhatABruteForceSearchKeeps) {
  Resolution res(300, 300);
  std::mt19937 rng(44);
  for (int trial = 0; trial < 20; ++trial) {
    Set set;
    Bitmap bm(900, 60);
    const int n_t = 40;
    std::vector<std::pair<int, int>> sizes;
    // The loop makes one blob more than there are templates, and the last one is the probe. Blobs
    // are at most 18 wide and start 21 apart, so they never touch.
    for (int i = 0; i <= n_t; ++i) {
      const int w = 14 + int(rng() % 5), h = 22 + int(rng() % 4);
      blob(bm, rng, 5 + 21 * i, 5, w, h);
    }
    Fragments frags(bm);
    // One box per blob over all its fragments.
    std::vector<std::vector<KDL_FRAGMENT*>> per(size_t(n_t + 1));
    // Each fragment starts less than 21 columns after its blob's left edge, so the division gives
    // the blob's index even for loose bits inside the frame.
    for (KDL_FRAGMENT* f : frags.list) per[size_t((f->box.left - 5) / 21)].push_back(f);
    std::vector<KDL_BOX*> boxes;
    for (auto& p : per) boxes.push_back(box_over(p));
    const char* texts[] = {"a", "b", "c", "d", "e"};
    std::vector<KDL_MPD*> templates;
    // Forty templates share five texts, so keys repeat and the search has to pick the best of
    // each. Zero uses keep the uses rules out of this test.
    for (int i = 0; i < n_t; ++i) templates.push_back(set.add(boxes[size_t(i)], texts[rng() % 5], 0));
    KDL_BOX* probe = boxes.back();
    const uint32_t area = word_score_consts.score_area, maxd = 450;
    KDL_MPD* got[3];
    uint32_t dist[3];
    const int found = word_match_templates(probe, maxd, 3, area, got, dist);
    // Brute force: same windows and limit, best distance per key.
    const KDL_OBJECT_DESC* pd = static_cast<const KDL_OBJECT_DESC*>(probe->tmpl);
    const int h = probe->bottom - probe->top + 1, w = probe->right - probe->left + 1;
    const KDL_SCORE_CONSTS& k = word_score_consts;
    // The allowed size difference is an eighth of the probe's size, held between the small and
    // large slack. A height of 24 gives 3 before the bounds apply.
    const int sy = std::clamp(h / 8, int(k.small_slack_y), int(k.large_slack_y));
    const int sx = std::clamp(w / 8, int(k.small_slack_x), int(k.large_slack_x));
    uint64_t M = 0;
    for (const KDL_DESC_MAP& m : pd->maps) M = std::max<uint64_t>(M, uint64_t(m.rows) * m.columns);
    // A single corner map may differ by one and a half times the overall maximum, scaled by the
    // probe's largest map. With 9 cells and 450 this is 6075 / area.
    const uint32_t limit = uint32_t((M * maxd + M * maxd / 2) / area);
    std::map<uint32_t, uint32_t> best;  // key -> distance
    for (KDL_MPD* t : templates) {
      const KDL_OBJECT_DESC* td = static_cast<const KDL_OBJECT_DESC*>(t->data);
      if (t->height < h - sy || t->height > h + sy || t->width < w - sx || t->width > w + sx) continue;
      if (std::abs(int(td->density) - int(pd->density)) > 45) continue;
      uint64_t D = 0, C = 0;
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) {
        const KDL_CELL_MAP a = word_desc_map(pd, i), b = word_desc_map(td, i);
        uint32_t c = 0;
        const uint32_t d = word_cell_map_diff(&a, &b, 1, &c);
        // One corner over the limit rules the template out, however well the other three fit.
        if (d > limit) ok = false;
        D += d, C += c;
      }
      if (!ok) continue;
      // The distance is the mean squared difference per compared cell, scaled by area and rounded
      // to nearest.
      const uint32_t d = uint32_t((area * D + C / 2) / C);
      if (d > maxd) continue;
      const uint32_t key = tmpl_text_key(t);
      if (!best.count(key) || d < best[key]) best[key] = d;
    }
    std::vector<uint32_t> want;
    for (auto [key, d] : best) want.push_back(d);
    std::sort(want.begin(), want.end());
    if (want.size() > 3) want.resize(3);
    // Distances are compared rather than templates, so two candidates at the same distance cannot
    // upset the result.
    std::vector<uint32_t> have(dist, dist + found);
    EXPECT_EQ(have, want) << "trial " << trial;
    std::set<uint32_t> keys;
    for (int i = 0; i < found; ++i) keys.insert(tmpl_text_key(got[i]));
    EXPECT_EQ(int(keys.size()), found) << "one result per key";
    for (KDL_BOX* b : boxes) rec_box_free(b);
  }
}

TEST(ObjectScoring, UsesRulesAndAnotherResolution) {
  Resolution res(300, 300);
  std::mt19937 rng(2);
  Bitmap bm(200, 60);
  blob(bm, rng, 5, 5, 16, 24);
  Fragments frags(bm);
  KDL_BOX* box = rec_box_from_fragment(frags.list[0]);
  struct Case {
    const char* what;
    uint16_t first_uses, second_uses;
    int delta;  // the second template's first cell differs by this much
    const char* first_text;
    const char* second_text;
    int want_count;
    int want_first;  // which template stands first: 1 or 2
  } cases[] = {
      {"equal key, neither used: the nearer stays", 0, 0, 5, "a", "a", 1, 1},
      {"equal key, only the farther used and within 80: it takes the place", 0, 5, 5, "a", "a", 1, 2},
      {"equal key, only the farther used, beyond 80: the nearer stays", 0, 5, 12, "a", "a", 1, 1},
      {"equal key, only the nearer used: it stays", 5, 0, 5, "a", "a", 1, 1},
      {"equal key, both used: the nearer stays", 5, 5, 5, "a", "a", 1, 1},
      {"different keys: both", 0, 0, 5, "a", "b", 2, 1},
  };
  for (const Case& c : cases) {
    Set set;
    // This template is described from the probe's own box, so its distance is 0 and it is the
    // nearer one in each case.
    KDL_MPD* t1 = set.add(box, c.first_text, c.first_uses);
    KDL_MPD* t2 = set.add(box, c.second_text, c.second_uses);
    KDL_CELL_MAP m = word_desc_map(static_cast<KDL_OBJECT_DESC*>(t2->data), 0);
    // The map points into the template's own data, so this changes the stored template. Cells hold
    // at most 25 at 300 dpi, and choosing the direction by 20 keeps the value from going below 0.
    // The squared difference is 25 for a delta of 5 and 144 for 12.
    m.cells[0] = uint8_t(m.cells[0] > 20 ? m.cells[0] - c.delta : m.cells[0] + c.delta);
    KDL_MPD* got[3];
    uint32_t dist[3];
    const int n = word_match_templates(box, 450, 3, word_score_consts.score_area, got, dist);
    EXPECT_EQ(n, c.want_count) << c.what;
    if (n) {
      EXPECT_EQ(got[0], c.want_first == 1 ? t1 : t2) << c.what;
    }
    // The description the search left on the box is freed and cleared after each case, so the
    // rec_box_free at the end does not free it a second time.
    tmpl_data_free(box->tmpl);
    box->tmpl = nullptr;
  }
  {
    Set set;
    set.add(box, "a", 0);
    // The template matches the box exactly, but its set now claims 200 dpi against the page's 300,
    // so the search must return nothing.
    set.set->x_dpi = 200;
    KDL_MPD* got[3];
    uint32_t dist[3];
    EXPECT_EQ(word_match_templates(box, 450, 3, word_score_consts.score_area, got, dist), 0);
    tmpl_data_free(box->tmpl);
    box->tmpl = nullptr;
  }
  rec_box_free(box);
}

}  // namespace
