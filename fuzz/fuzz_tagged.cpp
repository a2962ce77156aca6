// fuzz_tagged: arbitrary bytes as tagged document text, fed character by
// character through the tokenizer and the record interpreter as the
// engine's document load feeds them, page after page (the tokenizer's
// buffer released after every page end or discard, as the load does).
//
// Input: the first byte picks the output kind (1, 2 or the structure kind
// 500) and whether a page image is present; the rest is the text. After
// each page end and after the input the tree is dumped and its table-cell
// regions walked through the table grid with recording emitters (bit 0x8
// of the first byte lays the tables out from their coordinates first); at
// the end the page is released and the session ended, and both pools of
// the document model must then be empty.
#include <cstddef>
#include <cstdint>

#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/format.h"
#include "output/text_out.h"
#include "page/region.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The fatal wait ends at once: the record is dropped and the text goes on.
int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}
void* host_malloc(size_t n) { return __builtin_malloc(n); }
void host_free(void* p) { __builtin_free(p); }

bool started = false;
void start() {
  static const KDL_HOST host = {host_malloc, host_free, interact};
  eng_host_set(&host);
  check(mem_init(1 << 30, 1 << 20) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  check(region_init() == 0);
  out_format_hooks_install();
  check(fa_startup() == 0);
  started = true;
}

int live(int pool) {
  static int n;
  n = 0;
  mem_pool_for_each(pool, [](void*) { ++n; });
  return n;
}

size_t dumped;
void sink(void*, const char*, size_t n) { dumped += n; }

// Recording emitters: they count what they are given and read every
// border flag of a row, so an index past the grid shows.
long emitted;
void em_begin(int32_t, int cols, int, int, const int32_t* ext, int16_t, int16_t, int16_t, int16_t) {
  for (int i = 0; i < 2 * cols; ++i) emitted += ext[i] & 1;
}
void em_row(int, int cols, const int16_t* cells) {
  for (int i = 0; i < 4 * cols; ++i) emitted += cells[i];
}
void em_cell(int32_t, int, int, int, int, int, int, int) { ++emitted; }
void em_end(void) { ++emitted; }

// The tables of the page as the writers walk them. A table the text never
// laid out (counts 0, no column list) first gets counts, boundaries and
// cell positions made from its own and its cells' coordinates, which may
// fall outside the grid.
void walk_tables(KDL_DOC_PAGE* page, uint8_t mode) {
  for (KDL_DOC_TABLE* t = page->first_table; t; t = t->next) {
    if (!(mode & 0x8) || t->block) continue;
    int cols = 1 + (t->left & 0xFFFF) % 6, rows = 1 + (t->top & 0xFFFF) % 6;
    auto* b = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(cols + 1)));
    if (!b) continue;
    for (int i = 0; i <= cols; ++i) b[i] = t->left + 10 * i;
    t->block = b;
    t->words[0] = uint16_t(cols);
    t->words[1] = uint16_t(rows);
  }
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (!(mode & 0x8) || !(g->region_flags & DOC_REGION_CELL)) continue;
    int16_t v[4] = {g->box_left, g->box_right, g->box_top, g->box_bottom};
    for (int k = 0; k < 4; ++k) g->measures[k] = int16_t((v[k] & 0xFF) % 8 - 1);
  }
  static const FA_TABLE_EMITTERS rec = {em_begin, em_row, em_cell, em_end};
  const uint16_t kind = out_kind;
  out_kind = (mode & 0x10) ? 1 : 2;
  fa_table_emitters_by_kind[1] = (mode & 0x20) ? FA_TABLE_EMITTERS{} : rec;
  fa_table_emitters_by_kind[2] = rec;
  const KDL_DOC_TABLE* open = nullptr;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    bool cell = (g->region_flags & DOC_REGION_CELL) != 0;
    if (!cell) continue;
    if (g->table != open) fa_table_begin(g);
    open = g->table;
    fa_table_cells(g);
    const KDL_DOC_REGION* n = g->next;
    bool last = !n || !(n->region_flags & DOC_REGION_CELL) || n->table != g->table;
    fa_table_end(g, last ? 1 : 0);
    if (last) open = nullptr;
  }
  out_kind = kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  if (size == 0) return 0;
  static const uint16_t kinds[] = {1, 2, DOC_KIND_STRUCTURE};
  const uint8_t mode = data[0];
  check(out_session_start(1, "fuzz") == 0);
  eng_status_set(STATUS_STATE, (mode & 0x4) ? int32_t(STATE_PAGE_IMAGE) : -int32_t(STATE_PAGE_IMAGE));
  out_kind = kinds[mode % 3];
  for (size_t i = 1; i < size; ++i) {
    int r = doc_tok_feed(data[i]);
    if (r == -2 || r == -3) {
      doc_tok_free();
      doc_tree_dump(doc_page, sink, nullptr);
      walk_tables(doc_page, mode);
    }
  }
  doc_tok_free();
  doc_tree_dump(doc_page, sink, nullptr);
  walk_tables(doc_page, mode);
  out_kind = 1;
  doc_page_free(doc_page);
  fa_end_session(0);
  check(live(fa_pool_misc()) == 0);
  check(live(fa_pool_markup()) == 0);
  check(fa_fonts[0].column_width == 2540);
  for (int i = 1; i < FA_FONTS; ++i) check(fa_fonts[i].column_width == FA_EMPTY_FONT);
  return 0;
}
