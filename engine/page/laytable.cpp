// laytable.cpp: the grid of a table block's cells.
//
//   lists:  lay_sorted_insert, lay_nearest_line
//   grid:   the edges, row and column lines, spans, overlapping spans, the
//           cells' order and the column positions; lay_grid_blocks
#include <page/layout.h>

#include <core/mem.h>

#include <algorithm>
#include <cstring>

// Turns the cells of one table block into a grid of rows and columns. lay_grid_blocks appends the
// table's cells to the caller's order list, sorts their edges with lay_sorted_insert, joins close
// edges into numbered lines through edge_lines, and reads each cell's span from the numbers of its
// own edges. Row numbers are then adjusted for overlapping spans and the cells put in reading
// order. Last, the buffer of left and right edges is refilled with the column positions that the
// cells share.
void lay_sorted_insert(int32_t value, int32_t* list, int* count) {
  int i = 0;
  while (i < *count && list[i] < value) i++;
  // An edge shared by two cells is stored once, so neighbours meet at one index.
  if (i < *count && list[i] == value) return;
  std::memmove(list + i + 1, list + i, size_t(*count - i) * sizeof *list);
  list[i] = value;
  (*count)++;
}

// The edges that lay_grid_blocks looks up were inserted beforehand, so the first loop meets their
// exact index: 100 in 0, 100, 200 gives 1. An empty list also gives 0, which is then no valid
// index.
int lay_nearest_line(int32_t value, const int32_t* list, int count) {
  if (count <= 0) return 0;
  for (int i = 0; i < count; i++)
    if (value <= list[i]) return i;
  for (int i = 0; i < count - 1; i++)
    if (value - list[i] < list[i + 1] - value) return i;
  return count - 1;
}

namespace {

// Line numbers of sorted edges: an edge that joins the line before it
// lowers its own number and every later one by one. between(prev, v): a
// cell lies between the two; merge_close(i, prev): a close edge's merge.
template <typename Close, typename Merge, typename Between>
void edge_lines(const int32_t* e, int n, uint16_t* line, Close close, Merge merge, Between between) {
  // Numbers start as the edges' own indices and drop by one for each merge at or before them, so
  // they begin at 0 and rise without gaps. Edges 0, 5 and 300 with the first two joined get 0, 0,
  // 1.
  for (int i = 0; i < n; i++) line[i] = uint16_t(i);
  if (n == 0) return;
  int32_t prev = e[0];
  for (int i = 1; i < n; i++) {
    const int32_t v = e[i];
    bool merged;
    if (close(i, prev))
      merged = merge(i, prev) || !between(prev, v);
    else
      merged = false;
    if (merged) {
      for (int k = i; k < n; k++) line[k] = uint16_t(line[k] - 1);
    } else {
      // A line is represented by its first edge; edges merged into it leave prev where it is.
      prev = v;
    }
  }
}

}  // namespace

int lay_grid_blocks(KDL_LAYOUT_BLOCK* blocks, int n, int table_index, uint8_t* order,
                    int* order_count) {
  if (table_index < 0 || table_index >= n) return 0;
  KDL_LAYOUT_BLOCK& tb = blocks[table_index];
  KDL_LAYOUT_TABLE* table = tb.table;
  if (!table) return 0;
  // Entries already in order are kept; this table's cells follow from here.
  const int first = *order_count;
  table->cell_count = table->rows = table->columns = 0;
  for (int i = 0; i < n; i++) {
    KDL_LAYOUT_BLOCK& c = blocks[i];
    if (c.kind != LAY_KIND_CELL) continue;
    if (!c.cell) break;
    if (c.cell->table_id != tb.id || *order_count >= n) continue;
    // A block index is stored in one byte, so indices have to stay below 256.
    order[(*order_count)++] = uint8_t(i);
    table->cell_count++;
  }
  const int cells = *order_count - first;
  if (cells == 0) return 0;
  // Each cell adds at most two edges per axis, which bounds both lists.
  const size_t room = size_t(2 * cells + 1);
  auto* xs = static_cast<uint32_t*>(mem_alloc_nonfatal(room * sizeof(uint32_t)));
  auto* ys = static_cast<int32_t*>(mem_alloc_nonfatal(room * sizeof(int32_t)));
  auto* xl = static_cast<uint16_t*>(mem_alloc_nonfatal(room * sizeof(uint16_t)));
  auto* yl = static_cast<uint16_t*>(mem_alloc_nonfatal(room * sizeof(uint16_t)));
  if (!xs || !ys || !xl || !yl) {
    mem_free(xs), mem_free(ys), mem_free(xl), mem_free(yl);
    return -2;
  }
  int32_t* const x = reinterpret_cast<int32_t*>(xs);
  int nx = 0, ny = 0;
  int32_t least_h = INT32_MAX, least_w = INT32_MAX;
  auto cell_at = [&](int k) -> KDL_LAYOUT_BLOCK& { return blocks[order[first + k]]; };
  for (int k = 0; k < cells; k++) {
    const KDL_LAYOUT_BLOCK& c = cell_at(k);
    lay_sorted_insert(c.top, ys, &ny);
    lay_sorted_insert(c.bottom, ys, &ny);
    lay_sorted_insert(c.left, x, &nx);
    lay_sorted_insert(c.right, x, &nx);
    least_h = std::min(least_h, c.bottom - c.top);
    least_w = std::min(least_w, c.right - c.left);
  }
  // Row lines.
  const int32_t tol = std::max(least_h - 6, 0);
  // With a least height of 20, tol is 14. After a line at 0, an edge at 12 joins it at once. An
  // edge at 16 is close but past tol, so a cell from 0 to 20 keeps it apart, because 20 lies
  // within 16 + 6.
  edge_lines(
      ys, ny, yl, [&](int i, int32_t prev) { return ys[i] < prev + 24 || ys[i] < ys[i - 1] + 9; },
      [&](int i, int32_t prev) { return ys[i] < prev + tol; },
      [&](int32_t prev, int32_t v) {
        for (int k = 0; k < cells; k++)
          if (prev <= cell_at(k).top && cell_at(k).bottom <= v + 6) return true;
        return false;
      });
  // Column lines.
  edge_lines(
      x, nx, xl, [&](int i, int32_t prev) { return x[i] < prev + 24; },
      [&](int i, int32_t prev) { return x[i] < prev + least_w && x[i] >= x[i - 1] + 9; },
      [&](int32_t prev, int32_t v) {
        for (int k = 0; k < cells; k++)
          if (prev <= cell_at(k).left && cell_at(k).right <= v) return true;
        return false;
      });
  // The last edge carries the highest line number, which equals the number of gaps between lines.
  // If all edges fell into one line, the grid still gets one row or column.
  int rows = std::max<int>(yl[ny - 1], 1), columns = std::max<int>(xl[nx - 1], 1);
  // Spans.
  for (int k = 0; k < cells; k++) {
    KDL_LAYOUT_CELL* c = cell_at(k).cell;
    const KDL_LAYOUT_BLOCK& b = cell_at(k);
    c->row_first = uint16_t(std::min<int>(yl[lay_nearest_line(b.top, ys, ny)], rows - 1));
    c->row_last = uint16_t(
        std::min<int>(std::max<int>(yl[lay_nearest_line(b.bottom, ys, ny)] - 1, c->row_first), rows - 1));
    c->column_first = uint16_t(std::min<int>(xl[lay_nearest_line(b.left, x, nx)], columns - 1));
    c->column_last = uint16_t(std::min<int>(
        std::max<int>(xl[lay_nearest_line(b.right, x, nx)] - 1, c->column_first), columns - 1));
    // All cells point at one buffer, which outlives this call on success and so must be freed just
    // once.
    c->column_lines = xs;
  }
  // Cells whose spans overlap: the lower moves down, a row goes in.
  for (int a = 0; a < cells; a++)
    for (int b = a + 1; b < cells; b++) {
      KDL_LAYOUT_CELL* ca = cell_at(a).cell;
      KDL_LAYOUT_CELL* cb = cell_at(b).cell;
      const bool cols = ca->column_first <= cb->column_last && cb->column_first <= ca->column_last;
      const bool rws = ca->row_first <= cb->row_last && cb->row_first <= ca->row_last;
      if (!cols || !rws) continue;
      // Number of shared rows: spans 1 to 3 and 2 to 5 share two.
      const int h = std::min(ca->row_last, cb->row_last) - std::max(ca->row_first, cb->row_first) + 1;
      const int r = std::max(ca->row_first, cb->row_first);
      if (rows + h > 65535) continue;
      rows += h;
      KDL_LAYOUT_CELL* lower = cell_at(a).top < cell_at(b).top ? cb : ca;
      for (int k = 0; k < cells; k++) {
        KDL_LAYOUT_CELL* c = cell_at(k).cell;
        if (c == lower) {
          c->row_first = uint16_t(c->row_first + h);
          c->row_last = uint16_t(c->row_last + h);
          continue;
        }
        if (c->row_first >= r) c->row_first = uint16_t(c->row_first + h);
        if (c->row_last >= r) c->row_last = uint16_t(c->row_last + h);
      }
    }
  table->rows = uint16_t(rows);
  table->columns = uint16_t(columns);
  for (int k = 0; k < cells; k++) {
    cell_at(k).cell->rows = uint16_t(rows);
    cell_at(k).cell->columns = uint16_t(columns);
  }
  // Row by row, left to right.
  for (int i = 0; i < cells; i++) {
    int best = i;
    for (int j = i + 1; j < cells; j++) {
      const KDL_LAYOUT_CELL* cj = cell_at(j).cell;
      const KDL_LAYOUT_CELL* cb = cell_at(best).cell;
      if (cj->row_first < cb->row_first ||
          (cj->row_first == cb->row_first && cj->column_first < cb->column_first))
        best = j;
    }
    std::swap(order[first + i], order[first + best]);
  }
  // Column positions in tenths of a millimetre, over the edges.
  const int positions = std::min<int>(columns + 1, int(room));
  auto* mean = static_cast<uint32_t*>(mem_alloc_nonfatal(size_t(positions) * sizeof(uint32_t)));
  if (!mean) {
    mem_free(ys), mem_free(xl), mem_free(yl);
    // The shared pointers are cleared before the buffer goes, so that no cell keeps a dangling
    // one.
    for (int k = 0; k < cells; k++) cell_at(k).cell->column_lines = nullptr;
    mem_free(xs);
    return -2;
  }
  for (int c = 0; c < positions; c++) {
    int64_t sum = 0, count = 0;
    for (int i = 0; i < nx; i++)
      if (xl[i] == c) sum += x[i], count++;
    // The average is rounded to nearest for positive edges: 100 and 103 give (203 + 1) / 2 = 102.
    // A line without edges, possible when columns was raised to 1, gets 0.
    mean[c] = count ? uint32_t(lay_points_to_tenthmm(int32_t((sum + count / 2) / count))) : 0;
  }
  std::memcpy(xs, mean, size_t(positions) * sizeof(uint32_t));
  mem_free(mean);
  mem_free(ys);
  mem_free(xl);
  mem_free(yl);
  return 0;
}
