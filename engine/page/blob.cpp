// blob.cpp: the blob class of a page.
//
//   state:    prep_blob_class_reset, prep_blob_class_done, prep_blob_class_found
//   class:    prep_blob_class, prep_blob_limit_low, prep_blob_limit_high,
//             prep_blob_cell_order
//   outlines: prep_blob_measure, prep_blob_trace
//
// A few cells of about one inch with the most ink and no picture or solid
// area are sampled; the outlines of their blobs are walked with chain
// codes, and the share of short diagonal steps gives the class.
#include <page/blob.h>

#include <api/page.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/reduce.h>
#include <pixmill/frames.h>

#include <cstdlib>
#include <cstring>

namespace {

// 0 means no class; 1 and 2 come from blob_class_compute. The value is kept between calls until
// prep_blob_class_reset.
int32_t blob_class_value = 0;
// Kept apart from the value because a finished computation may also give 0.
int16_t blob_class_is_done = 0;

// Grid record of the spread selection.
struct BLOB_GRID {
  // Ink of a candidate cell; 0 for a cell that is not a candidate.
  int32_t count;
  // 1 once the spread selection has stopped at the cell, candidate or not.
  int16_t taken;
};

// Pixels outside the window read as white without touching memory, so a walk may probe neighbours
// beyond the cell. The top bit of a byte is its leftmost pixel.
inline int walk_pixel(const PREP_BLOB_WALK* w, int x, int y) {
  if (x < w->left || x > w->right || y < w->top || y > w->bottom) return 0;
  return (w->rows[size_t(y) * size_t(w->bpr) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

// Window width rounded up to bytes: 200 pixels give (199 + 8) / 8 = 25.
inline int visited_row_bytes(const PREP_BLOB_WALK* w) { return (w->right - w->left + 8) / 8; }

// Bits are placed relative to the window's corner, so one cell-sized buffer serves each cell in
// turn. There is no range check: x and y must lie in the window.
inline void visit(PREP_BLOB_WALK* w, int x, int y) {
  const int cx = x - w->left;
  const int cy = y - w->top;
  w->visited[size_t(cy) * size_t(visited_row_bytes(w)) + size_t(cx >> 3)] |=
      uint8_t(0x80 >> (cx & 7));
}

inline int is_visited(const PREP_BLOB_WALK* w, int x, int y) {
  const int cx = x - w->left;
  const int cy = y - w->top;
  return (w->visited[size_t(cy) * size_t(visited_row_bytes(w)) + size_t(cx >> 3)] >>
          (7 - (cx & 7))) & 1;
}

// Set pixels of page rows y .. y + h - 1, bytes x / 8 .. (x + w) / 8 - 1.
int32_t count_page_cell(const uint8_t* rows, int bpr, int x, int y, int w, int h) {
  // Whole bytes are counted, which is exact only because the cell origins and sizes are multiples
  // of 8.
  int32_t n = 0;
  for (int r = y; r < y + h; ++r) {
    const uint8_t* p = rows + size_t(r) * size_t(bpr);
    for (int b = x / 8; b < (x + w) / 8; ++b) n += __builtin_popcount(p[b]);
  }
  return n;
}

// Set pixels of E over the cell's rectangle (E in library order), clipped
// to E's visible area.
int32_t count_exclusion(const KDL_FRAME* e, int ex, int ey, int ew, int eh) {
  if (ex >= e->width || ey >= e->height) return 0;
  if (ex + ew > e->width) ew = e->width - ex;
  if (ey + eh > e->height) eh = e->height - ey;
  if (ew <= 0 || eh <= 0) return 0;
  int32_t n = 0;
  i_cntbit(e->data, e->left + ex, e->top + ey, ew, eh, 1, e->bytes_per_row, &n);
  return n;
}

// E := (P reduced by 2, opened by lines of 8 across and down) OR M.
KDL_FRAME* exclusion_mask(KDL_FRAME* mask, KDL_FRAME* page) {
  // E takes the mask's size and margins. The opening keeps only ink at least 8 reduced pixels long
  // across and then down, so thin strokes vanish and solid areas remain. The caller releases E.
  const KDL_MARGINS m = {mask->top, mask->bottom, mask->left, mask->right};
  KDL_FRAME* e = frame_create(mask->width, mask->height, &m);
  if (!e) return nullptr;
  int rc = frame_reduce2(page, e, 1, FRAME_SWAP_AROUND);
  if (rc == 0) rc = frame_open_hline(e, e, 8);
  if (rc == 0) rc = frame_open_vline(e, e, 8);
  if (rc != 0) {
    frame_release(&e);
    return nullptr;
  }
  frame_rasterop(mask, e, FRAME_OP_OR);
  return e;
}

int blob_class_compute(KDL_FRAME* mask, KDL_FRAME* page, int cap) {
  const int32_t xdpi = eng_page_info.x_dpi;
  const int32_t ydpi = eng_page_info.y_dpi;
  const KDL_PAGE_IMAGE& img = eng_page_image;
  if (!mask || !page || cap < 1 || !img.data || img.bpr <= 0 || img.width <= 0 || img.rows <= 0)
    return 0;
  // Cell size: one inch rounded up to whole bytes.
  const int cw = (xdpi + 7) / 8 * 8;
  const int ch = (ydpi + 7) / 8 * 8;
  if (cw <= 0 || ch <= 0) return 0;
  // Sizes are padded to multiples of 32: a width of 2550 becomes 2560. The padded width must still
  // fit in a row's bytes.
  const int pw = (img.width + 31) / 32 * 32;
  const int ph = (img.rows + 31) / 32 * 32;
  // Cells are read inside the rows present and the 32 reserve rows after.
  if (pw > img.bpr * 8 || mask->width == 0 || mask->height == 0) return 0;
  // Page pixels per mask pixel, used to scale cell rectangles down to E.
  const int sx = pw / mask->width;
  const int sy = ph / mask->height;
  if (sx < 1 || sy < 1) return 0;
  // The margin is one cell on a large page, else 64 pixels. At 300 dpi a cell is 304 wide; with pw
  // 2560, x0 is 304 and nx is (2560 - 608) / 304 = 6.
  const int x0 = pw > 3 * cw ? cw : 64;
  const int y0 = ph > 3 * ch ? ch : 64;
  const int nx = (pw - 2 * x0) / cw;
  const int ny = (ph - 2 * y0) / ch;
  if (nx < 1 || ny < 1) return 0;
  const int n = nx * ny;

  KDL_FRAME* e = exclusion_mask(mask, page);
  PREP_BLOB_CELL_REC* cells =
      static_cast<PREP_BLOB_CELL_REC*>(mem_tempip_alloc(sizeof(PREP_BLOB_CELL_REC) * size_t(n)));
  BLOB_GRID* grid = static_cast<BLOB_GRID*>(mem_tempip_alloc(sizeof(BLOB_GRID) * size_t(n)));
  const int vbytes = cw / 8;
  uint8_t* visited = static_cast<uint8_t*>(mem_tempip_alloc(size_t(vbytes) * size_t(ch)));
  int result = 0;
  if (e && cells && grid && visited) {
    // Must come before the first count_exclusion, which expects E in library order.
    if (frame_byte_order() == 1) frame_swap_bytes(e);
    for (int row = 0; row < ny; ++row) {
      for (int col = 0; col < nx; ++col) {
        const int k = row * nx + col;
        const int x = x0 + col * cw;
        const int y = y0 + row * ch;
        cells[k].index = k;
        // One excluded pixel is enough to give the cell count 0, and a 0 can never exceed the
        // threshold below.
        cells[k].count = count_exclusion(e, x / sx, y / sy, cw / sx, ch / sy) != 0
                             ? 0
                             : count_page_cell(img.data, img.bpr, x, y, cw, ch);
      }
    }
    std::qsort(cells, size_t(n), sizeof(PREP_BLOB_CELL_REC), prep_blob_cell_order);
    // Candidates need more than a tenth of the ink of the fullest cell: with 5000 on top, 501
    // passes and 500 does not. If all counts are 0, k stays 0 and so does the class.
    const int32_t t = cells[0].count / 10;
    int k = 0;
    while (k < n && cells[k].count > t) ++k;
    if (k > 0) {
      // Up to four times cap candidates go into the selection, and at most cap of them are
      // measured.
      const int m = k < 4 * cap ? k : 4 * cap;
      const int s = m < cap ? m : cap;
      for (int i = 0; i < n; ++i) grid[i] = {0, 0};
      // Puts the sorted candidates back at their page positions, so that the selection can stride
      // over the page.
      for (int i = 0; i < m; ++i) grid[cells[i].index].count = cells[i].count;
      // The cells to measure, by index.
      int* chosen = static_cast<int*>(mem_tempip_alloc(sizeof(int) * size_t(s)));
      int chosen_n = 0;
      if (!chosen) {
        // No room to choose: the class stays 0.
      } else if (m <= cap) {
        for (int i = 0; i < m; ++i) chosen[chosen_n++] = cells[i].index;
      } else {
        // With nx 6, ny 9 and cap 4 the step is 6 * 2 + 1 = 13, so the cells tried are 13, 26, 39,
        // 52, then 65 % 54 = 11. A step of 0 also works, since the search for an untaken cell
        // moves c on.
        const int step = nx * (ny / cap) + nx / cap;
        int c = step % n;
        int seen = 0;
        // While seen < n an untaken cell exists, so the inner search ends. This branch has more
        // than cap candidates, so s of them are found.
        while (seen < n && chosen_n < s) {
          // The first cell not yet visited at or after c, wrapping.
          while (grid[c].taken) c = (c + 1) % n;
          grid[c].taken = 1;
          ++seen;
          if (grid[c].count != 0) chosen[chosen_n++] = c;
          c = (c + step) % n;
        }
      }
      int64_t sum = 0;
      for (int i = 0; i < chosen_n; ++i) {
        const int idx = chosen[i];
        const int x = x0 + (idx % nx) * cw;
        const int y = y0 + (idx / nx) * ch;
        // The bits are relative to the cell, so marks of the previous cell would hide outlines in
        // this one.
        std::memset(visited, 0, size_t(vbytes) * size_t(ch));
        sum += prep_blob_measure(img.data, img.bpr * 8, visited, x, y, x + cw - 1, y + ch - 1);
      }
      mem_tempip_free(chosen);
      // Shares of 20, 35 and 30 give 85 / 3 = 28, class 1 under a low limit of 30. A mean above
      // the high limit leaves class 0.
      const int64_t mean = s > 0 ? sum / s : 0;
      if (chosen_n > 0 && mean <= prep_blob_limit_low(xdpi, ydpi))
        result = 1;
      else if (chosen_n > 0 && mean <= prep_blob_limit_high(xdpi, ydpi))
        result = 2;
    }
  }
  frame_release(&e);
  mem_tempip_free(cells);
  mem_tempip_free(grid);
  mem_tempip_free(visited);
  return result;
}

}  // namespace

void prep_blob_class_reset(void) {
  blob_class_value = 0;
  blob_class_is_done = 0;
}

int prep_blob_class_done(void) { return blob_class_is_done; }

int prep_blob_class_found(void) { return blob_class_value != 0 ? 1 : 0; }

// One axis at 350 is enough: 300 by 400 gives 40.
int prep_blob_limit_low(int32_t x_dpi, int32_t y_dpi) {
  return x_dpi >= 350 || y_dpi >= 350 ? 40 : 30;
}

int prep_blob_limit_high(int32_t, int32_t) { return 55; }

// Sorts by falling count. Comparing instead of subtracting avoids overflow.
int prep_blob_cell_order(const void* a, const void* b) {
  const int32_t ca = static_cast<const PREP_BLOB_CELL_REC*>(a)->count;
  const int32_t cb = static_cast<const PREP_BLOB_CELL_REC*>(b)->count;
  return ca > cb ? -1 : ca < cb ? 1 : 0;
}

int prep_blob_class(KDL_FRAME* mask, KDL_FRAME* page, int cap) {
  if (blob_class_is_done) return blob_class_value;
  // Without its frames the class is not made; a later call may make it.
  if (!mask || !page) return 0;
  // Set whatever the computation returns, so a 0 is kept too and later calls ignore their
  // arguments until a reset.
  blob_class_is_done = 1;
  blob_class_value = blob_class_compute(mask, page, cap);
  return blob_class_value;
}

// Returns (2u - t - v) * 100 / (t + u + v), from -100 to 200, or 0 without any short runs. For t
// 10, u 30, v 10 it is 40 * 100 / 50 = 80. The caller clears visited and makes sure that rows
// reach down to y1.
int prep_blob_measure(const uint8_t* rows, int width, uint8_t* visited, int x0, int y0, int x1,
                      int y1) {
  if (!rows || !visited || width < 8 || x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= width)
    return 0;
  PREP_BLOB_WALK w = {rows, width / 8, visited, x0, y0, x1, y1, 0, 0, 0};
  int32_t tt = 0, uu = 0, vv = 0;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* row = rows + size_t(y) * size_t(w.bpr);
    int prev = 0;  // the previous pixel of the scan; white before x0
    int x = x0;
    while (x <= x1) {
      // Skips eight white pixels at once; prev must become white so that ink starting the next
      // byte counts as an edge.
      if ((x & 7) == 0 && row[x >> 3] == 0) {
        prev = 0;
        x += 8;
        continue;
      }
      const int p = (row[x >> 3] >> (7 - (x & 7))) & 1;
      // A walk starts at ink with white on its left that no earlier walk touched, so an outline is
      // not walked again from its other left edges.
      if (p && !prev && !is_visited(&w, x, y)) {
        w.t = w.u = w.v = 0;
        const int32_t steps = prep_blob_trace(&w, x, y);
        // Outlines under 20 steps, such as specks, add nothing to the totals.
        if (steps >= 20 && steps <= 1000000000) {
          tt += w.t;
          uu += w.u;
          vv += w.v;
        }
      }
      prev = p;
      ++x;
    }
  }
  const int64_t sum = int64_t(tt) + uu + vv;
  return int(((2 * int64_t(uu) - tt - vv) * 100) / (sum != 0 ? sum : 1));
}

// Follows the outline with white on the right hand, starting at ink whose left neighbour is white.
// Returns the steps and adds the diagonal runs of length 1, 2 and 3 to t, u and v.
int32_t prep_blob_trace(PREP_BLOB_WALK* w, int x, int y) {
  const int sx = x, sy = y;
  // A walk is a function of (position, direction); past this many steps it
  // repeats a state and can no longer reach its end.
  const int64_t limit =
      4 * int64_t(w->right - w->left + 1) * int64_t(w->bottom - w->top + 1) + 8;
  int dir = 6;
  // run starts at 1 and the first code raises it to 2, so the first segment's run is one more than
  // its codes.
  int32_t steps = 1, segments = 1, run = 1;
  int prev = -1, first = -1, first_run = 0;
  visit(w, x, y);
  for (;;) {
    // The start must be reached again heading down. The segment test stops the loop from ending
    // before its first step. A lone pixel turns through codes 7, 1, 3, 5 and ends with steps 5.
    if (x == sx && y == sy && dir == 6 && segments != 1) break;
    if (steps > limit) return PREP_BLOB_WALK_GIVEN_UP;
    int code;
    // Headings are 0 right, 2 up, 4 left, 6 down. With white ahead the walk turns left on the spot
    // and records a diagonal code; with ink ahead but white ahead to the right it goes straight;
    // with ink at both it moves diagonally and turns right.
    switch (dir) {
      case 0:
        if (!walk_pixel(w, x + 1, y) || x >= w->right) {
          dir = 2, code = 1;
        } else if (!walk_pixel(w, x + 1, y + 1) || y >= w->bottom) {
          ++x, code = 0;
        } else {
          ++x, ++y, dir = 6, code = 7;
        }
        break;
      case 2:
        if (!walk_pixel(w, x, y - 1) || y <= w->top) {
          dir = 4, code = 3;
        } else if (!walk_pixel(w, x + 1, y - 1) || x >= w->right) {
          --y, code = 2;
        } else {
          ++x, --y, dir = 0, code = 1;
        }
        break;
      case 4:
        if (!walk_pixel(w, x - 1, y) || x <= w->left) {
          dir = 6, code = 5;
        } else if (!walk_pixel(w, x - 1, y - 1) || y <= w->top) {
          --x, code = 4;
        } else {
          --x, --y, dir = 2, code = 3;
        }
        break;
      default:  // 6
        if (!walk_pixel(w, x, y + 1) || y >= w->bottom) {
          dir = 0, code = 7;
        } else if (!walk_pixel(w, x - 1, y + 1) || x <= w->left) {
          ++y, code = 6;
        } else {
          --x, ++y, dir = 4, code = 5;
        }
        break;
    }
    visit(w, x, y);
    if (prev < 0) prev = first = code;
    if (code == prev) {
      ++run;
    } else {
      // The first segment is held back and settled after the loop. Later ones count when they
      // close, if their code is odd, meaning diagonal, and the run is at most 3.
      if (segments == 1) {
        first_run = run;
      } else if (run <= 3 && (prev & 1)) {
        if (run == 1) ++w->t;
        else if (run == 2) ++w->u;
        else ++w->v;
      }
      run = 1;
      ++segments;
      prev = code;
    }
    ++steps;
  }
  // Settles the first segment. Heading down, its code is 5, 6 or 7, so anything but 6 is diagonal
  // and goes by first_run; 4 or more adds nothing.
  if (first == 6) {
    ++w->t;
  } else if (first_run == 2) {
    ++w->u;
  } else if (first_run == 3) {
    ++w->v;
  }
  return steps;
}
