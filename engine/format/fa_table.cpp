// fa_table.cpp: the cell grid of the table being written and the calls of
// the output kind's table emitters.
//
//   entries:   fa_table_begin, fa_table_cells, fa_table_end
//   workers:   grid_make, grid_free, table_usable, emit_cell, emit_row,
//              fill_row
//
// One grid at a time, from the begin of a table to its end with last set.
// The grid refuses a table it cannot hold (no column list, counts of 0, a
// cell region of the table outside the counts): such a table, and every
// region of it, writes nothing. The emitters are called only through
// filled slots.
#include <format/format.h>

#include <core/mem.h>

#include <cstring>

FA_TABLE_EMITTERS fa_table_emitters_by_kind[3] = {};
FA_TABLE_EMITTERS fa_table_slots = {};

namespace {

struct Grid {
  const KDL_DOC_TABLE* table;
  int16_t* pending;  // rows still covered per column
  int16_t* width;    // column span of the cell that started in each column
  int16_t row;       // -1 before the first row
  int16_t col;
  int16_t cols, rows;
  int16_t* cells;    // rows x cols x 4 border flags
};
Grid* grid = nullptr;

void grid_free(void) {
  if (!grid) return;
  mem_free(grid->pending);
  mem_free(grid->width);
  mem_free(grid->cells);
  mem_free(grid);
  grid = nullptr;
}

bool in_table(const KDL_DOC_REGION* g, const KDL_DOC_TABLE* t) {
  return g && (g->region_flags & DOC_REGION_CELL) && g->table == t;
}

bool cell_inside(const KDL_DOC_REGION* g, int cols, int rows) {
  const int16_t* m = g->measures;
  return m[DOC_CELL_C0] >= 0 && m[DOC_CELL_C0] <= m[DOC_CELL_C1] && m[DOC_CELL_C1] < cols &&
         m[DOC_CELL_R0] >= 0 && m[DOC_CELL_R0] <= m[DOC_CELL_R1] && m[DOC_CELL_R1] < rows;
}

// A table the grid can hold: counts above 0, a column list, every cell
// region of it from this one on inside the counts.
bool table_usable(const KDL_DOC_REGION* first) {
  const KDL_DOC_TABLE* t = first->table;
  if (!t || !t->block) return false;
  int cols = t->words[0], rows = t->words[1];
  if (cols < 1 || rows < 1 || cols > 32767 || rows > 32767) return false;
  for (const KDL_DOC_REGION* g = first; g; g = g->next)
    if (in_table(g, t) && !cell_inside(g, cols, rows)) return false;
  return true;
}

bool grid_make(const KDL_DOC_TABLE* t) {
  grid = static_cast<Grid*>(mem_calloc(1, sizeof(Grid)));
  if (!grid) return false;
  grid->table = t;
  grid->cols = int16_t(t->words[0]);
  grid->rows = int16_t(t->words[1]);
  grid->row = -1;
  grid->pending = static_cast<int16_t*>(mem_calloc(size_t(grid->cols), sizeof(int16_t)));
  grid->width = static_cast<int16_t*>(mem_calloc(size_t(grid->cols), sizeof(int16_t)));
  grid->cells = static_cast<int16_t*>(
      mem_calloc(size_t(grid->rows) * size_t(grid->cols) * 4, sizeof(int16_t)));
  if (!grid->pending || !grid->width || !grid->cells) {
    grid_free();
    return false;
  }
  for (size_t i = 0; i < size_t(grid->rows) * size_t(grid->cols) * 4; ++i) grid->cells[i] = 1;
  return true;
}

int16_t* cell_flags(int r, int c) { return grid->cells + (size_t(r) * size_t(grid->cols) + size_t(c)) * 4; }

// The grid of region g's table, when g belongs to the table being written.
bool active(const KDL_DOC_REGION* g) { return grid && g && in_table(g, grid->table); }

void emit_cell(int32_t id, int rows, int span, int flag) {
  int c = grid->col;
  if (c < 0 || c >= grid->cols) return;
  if (rows > 0) {
    grid->pending[c] = int16_t(rows);
    grid->width[c] = int16_t(span);
  } else {
    flag = 1;
  }
  if (grid->pending[c] <= 0) {
    grid->pending[c] = 1;
    grid->width[c] = 1;
    flag = 0;
  }
  if (fa_table_slots.cell) fa_table_slots.cell(id, c + 1, grid->width[c], grid->pending[c], flag, 0, 2, 0);
  if (grid->pending[c] > 0) grid->pending[c]--;
  grid->col++;
}

void fill_row(int32_t id) {
  while (grid->row >= 0 && grid->col < grid->cols) emit_cell(id, 0, 0, 0);
}

void next_row(void) {
  grid->row++;
  if (fa_table_slots.row) fa_table_slots.row(0, grid->cols, cell_flags(grid->row, 0));
  grid->col = 0;
}

}  // namespace

void fa_table_begin(const KDL_DOC_REGION* region) {
  if (!region || !(region->region_flags & DOC_REGION_CELL)) return;
  grid_free();
  if (out_kind == 1 || out_kind == 2) fa_table_slots = fa_table_emitters_by_kind[out_kind];
  if (!table_usable(region)) return;
  const KDL_DOC_TABLE* t = region->table;
  if (!grid_make(t)) return;
  for (const KDL_DOC_REGION* g = region; g; g = g->next) {
    if (!in_table(g, t)) continue;
    const int16_t* m = g->measures;
    for (int r = m[DOC_CELL_R0]; r <= m[DOC_CELL_R1]; ++r) {
      for (int c = m[DOC_CELL_C0]; c <= m[DOC_CELL_C1]; ++c) {
        int16_t* f = cell_flags(r, c);  // top, left, bottom, right
        if (c != m[DOC_CELL_C0]) f[1] = 0;
        if (c != m[DOC_CELL_C1]) f[3] = 0;
        if (r != m[DOC_CELL_R0]) f[0] = 0;
        if (r != m[DOC_CELL_R1]) f[2] = 0;
      }
    }
  }
  auto* extents = static_cast<int32_t*>(mem_calloc(size_t(grid->cols) * 2, sizeof(int32_t)));
  if (!extents) {
    grid_free();
    return;
  }
  const auto* bounds = static_cast<const int32_t*>(t->block);
  for (int i = 0; i < grid->cols; ++i) {
    extents[2 * i] = bounds[i];
    extents[2 * i + 1] = bounds[i + 1];
  }
  if (fa_table_slots.begin)
    fa_table_slots.begin(t->table_region_id, grid->cols, grid->rows, 0, extents, t->top, t->left,
                         t->right, t->bottom);
  mem_free(extents);
}

void fa_table_cells(const KDL_DOC_REGION* region) {
  if (!active(region)) return;
  const int16_t* m = region->measures;
  const int32_t id = grid->table->table_region_id;
  while (m[DOC_CELL_R0] > grid->row && grid->row < grid->rows - 1) {
    fill_row(id);
    next_row();
  }
  while (m[DOC_CELL_C0] > grid->col) emit_cell(id, 0, 0, 1);
  emit_cell(id, m[DOC_CELL_R1] - m[DOC_CELL_R0] + 1, m[DOC_CELL_C1] - m[DOC_CELL_C0] + 1, 0);
}

void fa_table_end(const KDL_DOC_REGION* region, int last) {
  if (!active(region)) return;
  const int16_t* m = region->measures;
  const int32_t id = grid->table->table_region_id;
  while (m[DOC_CELL_C1] >= grid->col && grid->col < grid->cols)
    emit_cell(id, m[DOC_CELL_R1] - m[DOC_CELL_R0] + 1, m[DOC_CELL_C1] - grid->col + 1, 1);
  if (!last) return;
  fill_row(id);
  while (grid->row < grid->rows - 1) {
    next_row();
    fill_row(id);
  }
  if (fa_table_slots.end) fa_table_slots.end();
  grid_free();
}
