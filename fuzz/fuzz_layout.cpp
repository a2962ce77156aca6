// fuzz_layout: arbitrary layout block arrays (inverted and empty boxes,
// every kind, chains, tables with their cells, up to 250 blocks an array)
// through the table grids and the analysis with every option.
//
// Input: byte 0 the options (bits 0..5), bytes 1..3 the text, graphics
// and rule counts, then 13 bytes a block: top, left, bottom, right (16 bits
// each, signed), reach to the left, kind, next, table id, font size; last
// the page width and height. Table blocks (kind 6) get
// a table record; cell blocks (kind 5) name the table id of their bytes.
// Checked: each block's id appears in at most one entry, no more entries
// than text blocks, and every table's column lines are freed once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/host.h"
#include "core/mem.h"
#include "page/layout.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int16_t s16() { return int16_t(uint16_t(byte()) | uint16_t(byte()) << 8); }
};

bool started = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) {
    host_script_install(nullptr);
    started = mem_init(1 << 26, 51200) == 0;
  }
  if (!started || size < 4) return 0;
  Reader r{data, size};
  const int32_t live = mem_count_live(MEM_CAT_ALL);
  const uint8_t opts = r.byte();
  const int counts[3] = {r.byte() % 251, r.byte() % 251, r.byte() % 251};
  std::vector<KDL_LAYOUT_BLOCK> arrays[3];
  std::vector<KDL_LAYOUT_CELL> cells(counts[0]);
  uint16_t words[251] = {};
  for (int a = 0; a < 3; a++) {
    arrays[a].resize(size_t(counts[a]) + 1);
    for (int i = 0; i < counts[a]; i++) {
      KDL_LAYOUT_BLOCK& b = arrays[a][i];
      std::memset(&b, 0, sizeof b);
      lay_block_init(&b, uint16_t(i + 1));
      b.top = r.s16(), b.left = r.s16(), b.bottom = r.s16(), b.right = r.s16();
      b.reach_left = b.left - (r.byte() & 31);
      b.reach_right = b.right;
      const uint8_t kind = r.byte();
      b.kind = a == 0 ? kind % 9 : 8;
      b.source = a == 0 ? 263 : a == 1 ? 264 : 265 + (kind & 1);
      b.next = int16_t(int8_t(r.byte()));
      b.chained = b.next >= 0 && (kind & 0x10);
      const uint8_t table_id = r.byte();
      b.font_size = int16_t(r.byte() % 40);
      b.fixed_pitch = kind >> 7;
      b.section = int16_t(kind % 3);
      if (a == 0) {
        b.item = &words[i];
        if (b.kind == LAY_KIND_TABLE) {
          b.table = static_cast<KDL_LAYOUT_TABLE*>(mem_alloc_nonfatal(sizeof(KDL_LAYOUT_TABLE)));
          if (b.table) std::memset(b.table, 0, sizeof *b.table);
        }
        if (b.kind == LAY_KIND_CELL && (table_id & 0x80) == 0) {
          cells[i] = KDL_LAYOUT_CELL{uint16_t(table_id % 8 + 1), 0, 0, 0, 0, 0, 0, nullptr};
          b.cell = &cells[i];
        }
      }
    }
  }
  // The grids of the tables, each table's column lines freed once.
  std::vector<KDL_LAYOUT_BLOCK>& text = arrays[0];
  std::vector<uint8_t> order(size_t(counts[0]) + 1);
  for (int i = 0; i < counts[0]; i++) {
    if (text[i].kind != LAY_KIND_TABLE || !text[i].table) continue;
    int n = 0;
    if (lay_grid_blocks(text.data(), counts[0], i, order.data(), &n) != 0) continue;
    check(n <= counts[0]);
    uint32_t* lines = nullptr;
    for (int k = 0; k < n; k++) {
      KDL_LAYOUT_CELL* c = text[order[k]].cell;
      check(c != nullptr && c->table_id == text[i].id);
      check(c->row_first <= c->row_last || c->rows == 0);
      if (c->column_lines) lines = c->column_lines;
      c->column_lines = nullptr;
    }
    mem_free(lines);
  }
  std::vector<KDL_LAYOUT_ENTRY> entries(size_t(counts[0]) + 1);
  int made = -1;
  const int rc = lay_blocks_analyse(text.data(), counts[0], arrays[1].data(), counts[1],
                                    arrays[2].data(), counts[2], entries.data(), r.s16(), r.s16(),
                                    opts & 1, (opts >> 1) & 1, (opts >> 2) & 1, (opts >> 3) & 1,
                                    (opts >> 4) & 1, (opts >> 5) & 1, &made);
  check(rc == 0 || rc == -2);
  check(made >= 0 && made <= counts[0]);
  std::set<int> ids;
  for (int k = 0; k < made; k++) check(ids.insert(entries[k].id).second);
  // Table records the entries did not reach, the column tables the entries
  // took (one a section) and the cells' column lines (one a table): then
  // nothing of the analysis is left.
  for (int i = 0; i < counts[0]; i++) mem_free(text[i].table);
  std::set<void*> owned;
  for (int k = 0; k < made; k++)
    if (entries[k].column_table) owned.insert(entries[k].column_table);
  for (int i = 0; i < counts[0]; i++)
    if (text[i].cell && text[i].cell->column_lines) owned.insert(text[i].cell->column_lines);
  for (void* p : owned) mem_free(p);
  check(mem_count_live(MEM_CAT_ALL) == live);
  return 0;
}
