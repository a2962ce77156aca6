// Table cell grid: the emitter calls of the Part's cases, random layouts
// checked by a grid painter, and tables the grid refuses.
#include "format_support.h"

#include <array>
#include <random>

namespace {

// One line of text for each emitter call, in call order, so a whole table can be compared as a
// single string.
std::string calls;
// Four flags per column in the order top, left, bottom, right; 1 keeps that border and 0 drops it
// inside a merged cell.
struct RowCall {
  std::vector<int16_t> flags;
};
// The column counts from 1. The flag is 0 in the row where a cell starts and 1 in the rows it
// continues into.
struct CellCall {
  int column, span, rows, flag;
};
std::vector<RowCall> rows_seen;
// Stays in step with rows_seen: rec_row opens an empty entry and rec_cell appends to the last one.
std::vector<std::vector<CellCall>> cells_seen;  // by row

void rec_begin(int32_t id, int cols, int rows, int zero, const int32_t* ext, int16_t top,
               int16_t left, int16_t right, int16_t bottom) {
  calls += "begin " + std::to_string(id) + " " + std::to_string(cols) + "x" + std::to_string(rows) +
           " " + std::to_string(zero);
  // Each column has a left and a right edge in ext, hence 2 * cols values; two columns print as "
  // 100-150 150-200".
  for (int i = 0; i < 2 * cols; ++i) calls += (i % 2 ? "-" : " ") + std::to_string(ext[i]);
  calls += " box " + std::to_string(top) + " " + std::to_string(left) + " " +
           std::to_string(right) + " " + std::to_string(bottom) + "\n";
}
void rec_row(int zero, int cols, const int16_t* cells) {
  calls += "row " + std::to_string(zero) + " " + std::to_string(cols) + "\n";
  // The flags are copied, so the checks do not depend on the caller's array outliving the call.
  rows_seen.push_back({std::vector<int16_t>(cells, cells + 4 * cols)});
  cells_seen.emplace_back();
}
void rec_cell(int32_t id, int column, int span, int rows, int flag, int a, int b, int c) {
  calls += "cell " + std::to_string(id) + " " + std::to_string(column) + " " +
           std::to_string(span) + " " + std::to_string(rows) + " " + std::to_string(flag) + " " +
           std::to_string(a) + std::to_string(b) + std::to_string(c) + "\n";
  // A cell call may come with no row recorded, and back() on an empty vector is undefined.
  if (!cells_seen.empty()) cells_seen.back().push_back({column, span, rows, flag});
}
void rec_end(void) { calls += "end\n"; }

const FA_TABLE_EMITTERS kRecording = {rec_begin, rec_row, rec_cell, rec_end};

// Installs the recorders for kinds 1 and 2 for the length of a scope and starts with empty
// records. The member initialiser saves out_kind before the constructor body changes it, and the
// destructor puts it back.
struct Emitters {
  uint16_t kind = out_kind;
  Emitters() {
    out_kind = 1;
    fa_table_emitters_by_kind[1] = kRecording;
    fa_table_emitters_by_kind[2] = kRecording;
    calls.clear();
    rows_seen.clear();
    cells_seen.clear();
  }
  ~Emitters() {
    fa_table_emitters_by_kind[1] = fa_table_emitters_by_kind[2] = FA_TABLE_EMITTERS{};
    // The slots are emptied as well, so no recorder stays reachable after the scope ends.
    fa_table_slots = FA_TABLE_EMITTERS{};
    out_kind = kind;
  }
};

// A table of cell regions given as {c0, c1, r0, r1}, in row-major order.
struct Table {
  // The block points into bounds, and the regions point to t and to each other, so a copy of this
  // object would still refer to the original.
  KDL_DOC_TABLE t{};
  std::vector<int32_t> bounds;
  std::vector<KDL_DOC_REGION> regions;
  Table(int cols, int rows, const std::vector<std::array<int16_t, 4>>& cells) {
    // One more bound than columns, because neighbours share an edge: two columns give 100, 150,
    // 200.
    for (int i = 0; i <= cols; ++i) bounds.push_back(100 + 50 * i);
    t.block = bounds.data();
    t.words[0] = uint16_t(cols);
    t.words[1] = uint16_t(rows);
    t.table_region_id = 9;
    t.top = 1, t.left = 2, t.right = 3, t.bottom = 4;
    // Sized once before any address is taken; growing the vector later would break the next links.
    regions.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      KDL_DOC_REGION& g = regions[i];
      g.region_flags = DOC_REGION_CELL;
      g.table = &t;
      // The positions count from 0 and both ends are inclusive, so {0, 0, 0, 1} is one column wide
      // and two rows high.
      for (int k = 0; k < 4; ++k) g.measures[k] = cells[i][size_t(k)];
      g.next = i + 1 < cells.size() ? &regions[i + 1] : nullptr;
    }
  }
  // The walk of a writer: begin at the first region, cells and end for each.
  void write() {
    for (size_t i = 0; i < regions.size(); ++i) {
      KDL_DOC_REGION* g = &regions[i];
      if (i == 0) fa_table_begin(g);
      fa_table_cells(g);
      fa_table_end(g, i + 1 == regions.size());
    }
  }
};

TEST(TableGrid, TwoByTwoOneRegionACell) {
  Emitters e;
  // Must follow the Emitters object, whose constructor sets kind 1.
  out_kind = 2;
  Table t(2, 2, {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}});
  t.write();
  out_kind = 1;
  EXPECT_EQ(calls,
            "begin 9 2x2 0 100-150 150-200 box 1 2 3 4\n"
            "row 0 2\ncell 9 1 1 1 0 020\ncell 9 2 1 1 0 020\n"
            "row 0 2\ncell 9 1 1 1 0 020\ncell 9 2 1 1 0 020\nend\n");
}

TEST(TableGrid, AColumnSpanningBothRows) {
  Emitters e;
  Table t(2, 2, {{0, 0, 0, 1}});
  t.write();
  // The row count of a cell is what remains from the current row down: 2 with flag 0 in the first
  // row, then 1 with flag 1. Column 2 has no region and gets a 1 x 1 filler in both rows.
  EXPECT_EQ(calls,
            "begin 9 2x2 0 100-150 150-200 box 1 2 3 4\n"
            "row 0 2\ncell 9 1 1 2 0 020\ncell 9 2 1 1 0 020\n"
            "row 0 2\ncell 9 1 1 1 1 020\ncell 9 2 1 1 0 020\nend\n");
  ASSERT_EQ(rows_seen.size(), 2u);
  // (0, 0) loses its bottom border, (1, 0) its top; column 1 keeps all.
  EXPECT_EQ(rows_seen[0].flags, (std::vector<int16_t>{1, 1, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(rows_seen[1].flags, (std::vector<int16_t>{0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(TableGrid, RowsLeftEmptyAreFilled) {
  Emitters e;
  // The only region sits in the second column of the first row, so the other five of the six
  // positions, two whole rows among them, must come from fillers.
  Table t(2, 3, {{1, 1, 0, 0}});
  t.write();
  EXPECT_EQ(calls,
            "begin 9 2x3 0 100-150 150-200 box 1 2 3 4\n"
            "row 0 2\ncell 9 1 1 1 0 020\ncell 9 2 1 1 0 020\n"
            "row 0 2\ncell 9 1 1 1 0 020\ncell 9 2 1 1 0 020\n"
            "row 0 2\ncell 9 1 1 1 0 020\ncell 9 2 1 1 0 020\nend\n");
}

// Random layouts: one call per position and row, spans tiling each row,
// every tile naming its region (or a 1 x 1 filler), merged cells keeping
// only their outer borders.
TEST(TableGrid, RandomLayoutsPaintEveryPositionOnce) {
  // A fixed seed gives the same layouts on each run, so a failing round can be repeated.
  std::mt19937 rng(23);
  for (int round = 0; round < 500; ++round) {
    Emitters e;
    int cols = 1 + int(rng() % 6), rows = 1 + int(rng() % 6);
    // Index of the region covering each position in row-major order, or -1 where a filler is
    // expected.
    std::vector<int> owner(size_t(cols * rows), -1);
    std::vector<std::array<int16_t, 4>> cells;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // About three in ten of the free positions stay empty, to mix fillers with regions.
        if (owner[size_t(r * cols + c)] >= 0 || rng() % 10 < 3) continue;
        int w = 1, h = 1;
        int wmax = 1 + int(rng() % 3), hmax = 1 + int(rng() % 3);
        while (w < wmax && c + w < cols && owner[size_t(r * cols + c + w)] < 0) ++w;
        // The width is settled first, so a further row is taken only if it is free across that
        // whole width; this keeps the regions rectangular and apart.
        auto free_row = [&](int rr) {
          for (int x = c; x < c + w; ++x)
            if (owner[size_t(rr * cols + x)] >= 0) return false;
          return true;
        };
        while (h < hmax && r + h < rows && free_row(r + h)) ++h;
        // Marked before the push, while cells.size() is still the index of the new region.
        for (int y = r; y < r + h; ++y)
          for (int x = c; x < c + w; ++x) owner[size_t(y * cols + x)] = int(cells.size());
        cells.push_back({int16_t(c), int16_t(c + w - 1), int16_t(r), int16_t(r + h - 1)});
      }
    // Without a region write() calls nothing, and the row count below could not match.
    if (cells.empty()) continue;
    Table t(cols, rows, cells);
    t.write();
    ASSERT_EQ(cells_seen.size(), size_t(rows)) << calls;
    for (int r = 0; r < rows; ++r) {
      const auto& row = cells_seen[size_t(r)];
      // Positions covered by a span get a call too, so the count is the number of columns, not of
      // tiles.
      ASSERT_EQ(row.size(), size_t(cols)) << calls;
      for (int c = 0; c < cols; ++c) EXPECT_EQ(row[size_t(c)].column, c + 1);
      int c = 0;
      while (c < cols) {
        const CellCall& k = row[size_t(c)];
        int o = owner[size_t(r * cols + c)];
        if (o < 0) {
          EXPECT_EQ(k.span, 1);
          EXPECT_EQ(k.rows, 1);
          EXPECT_EQ(k.flag, 0);
        } else {
          const auto& g = cells[size_t(o)];
          EXPECT_EQ(c, g[0]) << calls;
          EXPECT_EQ(k.span, g[1] - g[0] + 1) << calls;
          // A region on rows 1 to 3 reports 3 in row 1, 2 in row 2 and 1 in row 3.
          EXPECT_EQ(k.rows, g[3] - r + 1) << calls;
          EXPECT_EQ(k.flag, r == g[2] ? 0 : 1) << calls;
        }
        c += k.span;
      }
      // A last span that is too wide would carry c past cols.
      EXPECT_EQ(c, cols) << "the spans tile the row";
      for (int x = 0; x < cols; ++x) {
        const int16_t* f = &rows_seen[size_t(r)].flags[size_t(4 * x)];
        int o = owner[size_t(r * cols + x)];
        if (o < 0) {
          EXPECT_EQ(f[0] + f[1] + f[2] + f[3], 4);
          continue;
        }
        const auto& g = cells[size_t(o)];
        // In a 2 x 2 region the top left position keeps top and left and gives 1, 1, 0, 0; the
        // bottom right one gives 0, 0, 1, 1.
        EXPECT_EQ(f[0], r == g[2] ? 1 : 0);
        EXPECT_EQ(f[1], x == g[0] ? 1 : 0);
        EXPECT_EQ(f[2], r == g[3] ? 1 : 0);
        EXPECT_EQ(f[3], x == g[1] ? 1 : 0);
      }
    }
    EXPECT_EQ(calls.substr(calls.size() - 4), "end\n");
  }
}

// Cells of a tagged page (positions -2, counts 0, no column list) and
// cells outside the grid write no structure; empty slots are never called.
TEST(TableGrid, TablesTheGridRefuses) {
  Emitters e;
  Table untouched(2, 2, {{-2, -2, -2, -2}});
  untouched.t.block = nullptr;
  untouched.t.words[0] = untouched.t.words[1] = 0;
  untouched.write();
  Table no_list(2, 2, {{0, 0, 0, 0}});
  no_list.t.block = nullptr;
  no_list.write();
  // The first region fits and only the second reaches column 2 of a grid that ends at 1. Nothing
  // at all may be written, so the regions have to be checked before the begin call goes out.
  Table outside(2, 2, {{0, 0, 0, 0}, {1, 2, 0, 0}});
  outside.write();
  Table below(2, 2, {{0, 0, 0, 0}, {0, 0, 1, 2}});
  below.write();
  Table reversed(2, 2, {{1, 0, 0, 0}});
  reversed.write();
  // The record is not cleared between the five tables, so this one check covers them all.
  EXPECT_EQ(calls, "");
  // Out of row-major order: nothing indexes past the grid.
  Table disorder(2, 2, {{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 0, 0}});
  disorder.write();
  EXPECT_EQ(calls.substr(0, 5), "begin");
  EXPECT_EQ(calls.substr(calls.size() - 4), "end\n");
  // Kinds without emitters, and slots left empty.
  for (int kind : {0, 3, 13, 102}) {
    // No output is compared in this loop; it passes if the walk returns without calling through a
    // null slot.
    fa_table_slots = FA_TABLE_EMITTERS{};
    out_kind = uint16_t(kind);
    Table t(2, 2, {{0, 1, 0, 1}});
    t.write();
  }
  // Only the cell slot is filled, so the begin, row and end calls must be skipped one by one while
  // the cell still arrives.
  fa_table_emitters_by_kind[2] = FA_TABLE_EMITTERS{nullptr, nullptr, rec_cell, nullptr};
  out_kind = 2;
  calls.clear();
  Table t(1, 1, {{0, 0, 0, 0}});
  t.write();
  EXPECT_EQ(calls, "cell 9 1 1 1 0 020\n");
  out_kind = 1;
}

}  // namespace
