// span_map.cpp: the zone-map span source, which reads the block's rows
// only inside the runs of the text zone map, region by region.
//
//   span_source_attach (enter_cell_row), span_next_from_map (map_scan,
//   next_element), the cursor written back to the map after each call
//
// The map's runs come grouped by region, then by cell row, then left to
// right; a run's columns are the block's pixels, its row a cell row of
// 2^run_y_shift page rows. Rows are read only inside the block: a cell row
// cut by the block's end continues in the next block from that block's
// first row; the cell rows of a later region that lie wholly above the
// block were behind the reading already and are passed over.
#include <api/page.h>
#include <core/frame.h>
#include <page/zonemap.h>

#include "recog/span.h"
#include "span_int.h"

namespace {

struct MapCursor {
  KDL_CELLMAP* map;
  KDL_CELLRUN* cur;        // current element and the one before it
  KDL_CELLRUN* prev;
  KDL_CELLRUN* row_first;  // first element of the current cell row
  KDL_CELLRUN* row_first_prev;
  int32_t page_row;
  int32_t shift;
  int32_t pos;             // next pixel to scan in the current element
};
MapCursor mc;

enum { kNoMap = -12 };

inline int32_t cell_top(const KDL_CELLRUN* e) { return int32_t(e->row) << mc.shift; }
inline int32_t cell_end(const KDL_CELLRUN* e) { return (int32_t(e->row) + 1) << mc.shift; }

void write_back(void) {
  mc.map->runs_current = mc.cur;
  mc.map->runs_previous = mc.prev;
}

// The element after `e` (coming from `from`) that starts the next cell row.
KDL_CELLRUN* next_cell_row(KDL_CELLRUN** from, KDL_CELLRUN* e) {
  KDL_CELLRUN* p = *from;
  KDL_CELLRUN* n = zone_run_step(p, e);
  while (n && n->row == e->row) {
    p = e;
    e = n;
    n = zone_run_step(p, e);
  }
  *from = e;
  return n;
}

// enter_cell_row: makes e (coming from `from`) the current element and
// the start of its cell row, passing over cell rows that lie wholly above
// the block when `pass_above`. The page row is the cell row's first row, or
// the block's first row when the cell row began in the block before.
// Result: 0 reading, 1 the block is exhausted (e below it, or no element
// left), -1 e lies wholly above the block (not passed over).
int enter_cell_row(const KDL_PAGE_IMAGE* b, KDL_CELLRUN* from, KDL_CELLRUN* e, bool pass_above) {
  while (e && cell_end(e) <= b->y_origin) {
    if (!pass_above) {
      mc.cur = mc.row_first = e;
      mc.prev = mc.row_first_prev = from;
      return -1;
    }
    e = next_cell_row(&from, e);
  }
  mc.cur = mc.row_first = e;
  mc.prev = mc.row_first_prev = from;
  if (!e) return 1;
  mc.page_row = cell_top(e) > b->y_origin ? cell_top(e) : b->y_origin;
  mc.pos = e->x0;
  return mc.page_row - b->y_origin >= b->rows ? 1 : 0;
}

int done_code(const KDL_PAGE_IMAGE* b) { return b->more ? SPAN_BLOCK_DONE : SPAN_PAGE_DONE; }

// map_scan: the next run inside the elements into *run (block columns);
// 0, or 1 when the block is exhausted (the state set).
int map_scan(KDL_PAGE_IMAGE* b, int32_t* row, int32_t* first, int32_t* last, uint16_t* region) {
  for (;;) {
    KDL_CELLRUN* e = mc.cur;
    const int32_t limit = e->x1 + 1 < b->width ? e->x1 + 1 : b->width;
    if (mc.pos < limit) {
      const uint8_t* line = b->data + size_t(mc.page_row - b->y_origin) * size_t(b->bpr);
      uint16_t p = uint16_t(mc.pos);
      if (bitrow_next_set(line, &p, uint16_t(limit)) >= 0) {
        *first = p;
        const int32_t end = bitrow_next_clear(line, &p, uint16_t(limit));
        *last = end < limit ? end : limit - 1;  // the scan reads whole bytes
        *row = mc.page_row;
        *region = e->label;
        mc.pos = *last + 2;  // one past the white pixel that ended the run
        b->row = const_cast<uint8_t*>(line);
        b->reserved9 = mc.pos;
        return 0;
      }
      mc.pos = limit;
    }
    // The element is done on this row: the next one of the cell row, the
    // cell row's next page row, or the next cell row.
    KDL_CELLRUN* n = zone_run_step(mc.prev, e);
    if (n && n->row == e->row) {
      mc.prev = e;
      mc.cur = n;
      mc.pos = n->x0;
      continue;
    }
    if (mc.page_row + 1 < cell_end(e)) {
      mc.cur = mc.row_first;
      mc.prev = mc.row_first_prev;
      mc.pos = mc.cur->x0;
      if (++mc.page_row - b->y_origin >= b->rows) {
        // Cut by the block's end: the next block goes on with this cell row.
        b->reserved13 = SPAN_STATE_DONE;
        return 1;
      }
      continue;
    }
    if (enter_cell_row(b, e, n, true) != 0) {
      b->reserved13 = SPAN_STATE_DONE;
      return 1;
    }
  }
}

}  // namespace

int span_source_attach(KDL_PAGE_IMAGE* b) {
  KDL_CELLMAP* map = zone_text_map;
  if (!b || !map || !map->runs_current) return kNoMap;
  bitrow_init();
  mc.map = map;
  mc.shift = map->run_y_shift < 16 ? map->run_y_shift : 15;
  const int r = enter_cell_row(b, map->runs_previous, map->runs_current, false);
  write_back();
  if (r < 0) {
    b->reserved13 = SPAN_STATE_ABOVE;
    return kNoMap;
  }
  b->reserved13 = r == 0 ? SPAN_STATE_READING : SPAN_STATE_DONE;
  if (r == 0) {
    // A block without rows has no row to point at.
    b->row = b->data ? b->data + size_t(mc.page_row - b->y_origin) * size_t(b->bpr) : nullptr;
    b->reserved9 = mc.pos;
  }
  return 0;
}

int span_next_from_map(KDL_SPAN** span, uint16_t* region, void* context) {
  KDL_PAGE_IMAGE* b = static_cast<KDL_PAGE_IMAGE*>(context);
  if (b->reserved13 != SPAN_STATE_READING) return done_code(b);
  if (span_pool.free_count == 0) return SPAN_NO_FREE;
  int32_t row = 0, first = 0, last = 0;
  const int r = map_scan(b, &row, &first, &last, region);
  write_back();
  if (r != 0) return done_code(b);
  KDL_SPAN* s = span_take();
  s->row = uint16_t(row);
  s->first = uint16_t(first + b->x_origin);
  s->last = uint16_t(last + b->x_origin);
  *span = s;
  return SPAN_OK;
}
