// zonemap.h: the page's two zone maps, their cells, their run lists and the
// outline tracers.
//
//   records:      KDL_CELLMAP, KDL_CELLRUN, cell values ZONE_CELL_*
//   globals:      zone_text_map, zone_graphics_map
//   life cycle:   zone_maps_create, zone_maps_free, zone_map_new, zone_map_free,
//                 zone_map_cells_free, zone_map_cells_alloc, zone_map_shifts,
//                 zone_map_reset, zone_map_cells_clear, zone_map_rewind
//   cells:        zone_map_cell, zone_map_extent_add
//   drawing in:   zone_map_from_frame, zone_map_or_frame, zone_map_mark_box,
//                 zone_map_fill_border, zone_map_overlay, zone_map_merge_apart
//   drawing out:  zone_map_to_frame, zone_map_split_to_frames
//   runs:         zone_map_build_runs, zone_map_order_runs, zone_map_turn_half
//   walking:      zone_run_step, zone_map_run_next, zone_map_run_first
//   tracing:      ZONE_VERTEX_BUFFER, zone_map_trace_outer, zone_map_trace_inner,
//                 zone_map_label
//
// A zone map is a byte image of the page, one cell for 2^x_shift by
// 2^y_shift page pixels, each cell empty or holding the handle of the region
// that owns it. The text map holds text and rule zones, the graphics map
// picture zones. Cells exist only while zoning draws; afterwards a map keeps
// its labelled runs, one element per maximal stretch of one label in a cell
// row, linked by one exclusive-or word each.
#pragma once
#include <core/bbox.h>

#include <cstddef>
#include <cstdint>

struct KDL_FRAME;

enum : uint8_t {
  ZONE_CELL_EMPTY = 0,
  ZONE_CELL_MARKED = 0xFE,   // marked, no label yet
  ZONE_CELL_VISITED = 0xFF,  // background probed by a trace; the border
};

// A cell value that names a zone: neither empty nor visited (0xFE counts).
inline bool zone_cell_labelled(uint8_t v) { return v != ZONE_CELL_EMPTY && v != ZONE_CELL_VISITED; }

// One run. 64-bit: the link is the exclusive-or of two pointers, so it is
// pointer-sized rather than a 32-bit word.
struct KDL_CELLRUN {
  uintptr_t link;  // previous element XOR next element (null counts as 0)
  uint16_t row;    // cell row (in 2^run_y_shift page rows)
  uint16_t x0;     // first page pixel: first column << x_shift
  uint16_t x1;     // last page pixel of the last column
  uint16_t label;  // region handle
};

// One map. 64-bit: the five list words are pointers. The run count is
// 32 bits here: a page of combs can hold more than 65535 runs.
struct KDL_CELLMAP {
  uint8_t* cells;              // (width + 2 border) x (height + 2 border), or null
  KDL_CELLRUN* runs_head;      // first element, or null
  KDL_CELLRUN* runs_buffer;    // the one block of all elements
  KDL_CELLRUN* runs_current;   // the cursor: the next element a walk reads
  KDL_CELLRUN* runs_previous;  // the element before the cursor (null at the head)
  uint32_t run_count;
  uint16_t height;       // interior, cells
  uint16_t width;
  uint16_t border;       // always 1
  uint16_t cells_clear;  // 1 while the cells are known to be all zero
  uint16_t x_shift;
  uint16_t y_shift;
  uint16_t run_x_shift;  // shifts of the run values: 0 (pixels) once built
  uint16_t run_y_shift;  // and y_shift (cell rows)
  int16_t zone_count;    // zones entered since the last reset
  // Label extent in interior cells; empty: 32767, 32767, 0, 0. Order:
  // top, left, bottom, right (not KDL_BBOX's).
  int16_t ext_top;
  int16_t ext_left;
  int16_t ext_bottom;
  int16_t ext_right;
};

// The page's maps; null before the first page and after zone_maps_free.
extern KDL_CELLMAP* zone_text_map;
extern KDL_CELLMAP* zone_graphics_map;

// ---- life cycle ----

// zone_maps_create: frees both maps and makes them anew for the current
// page: width (page bytes per row x 8) >> x_shift, height (page height
// rounded up to 32) >> y_shift, no cells, no runs. 0, or -2 when memory is
// short (the text map comes first; when it fails no graphics map is made).
int zone_maps_create(void);
// zone_maps_free: both maps freed, both pointers null.
void zone_maps_free(void);

// zone_map_new: a map with no cells and no runs, or null (no memory).
KDL_CELLMAP* zone_map_new(int width, int height, int x_shift, int y_shift);
// zone_map_free: cells, run block, record; *map := null. Null is ignored.
void zone_map_free(KDL_CELLMAP** map);
// zone_map_cells_free: releases the cells only.
void zone_map_cells_free(KDL_CELLMAP* map);
// zone_map_cells_alloc: the cells when there are none, then all cleared.
// 0, or -2 for no map, a width or height of 0, or no memory.
int zone_map_cells_alloc(KDL_CELLMAP* map);

// zone_map_shifts: the cell shifts of the current page's resolution class
// (16 x 16 pixels for a class the resolution check refuses). Returns 0.
int zone_map_shifts(int* x_shift, int* y_shift);

// zone_map_reset: zone count 0 and an empty extent; with_cells: the cells
// made (when missing) and cleared; with_runs: the run list released. 0, or
// the cell allocation's -2.
int zone_map_reset(KDL_CELLMAP* map, int with_cells, int with_runs);
// zone_map_cells_clear: every cell (border too) := 0 unless known clear.
void zone_map_cells_clear(KDL_CELLMAP* map);
// zone_map_rewind: the text map's cursor back to its head.
void zone_map_rewind(void);

// ---- cells ----

// The cell byte of interior cell (x, y); x and y may be -1 .. width / height
// (the border). The map must have cells.
inline uint8_t* zone_map_cell(KDL_CELLMAP* map, int x, int y) {
  const size_t stride = size_t(map->width) + 2u * map->border;
  return map->cells + (size_t(y + map->border) * stride + size_t(x + map->border));
}

// zone_map_extent_add: widens the label extent by a box in cells (top,
// bottom, left, right as KDL_BBOX), held to the interior.
void zone_map_extent_add(KDL_CELLMAP* map, const KDL_BBOX* cells);

// ---- drawing into a map ----
// Frames are at cell resolution, one pixel a cell, in visible coordinates;
// cells beyond the frame count as clear pixels. Each sets cells_clear 0.

// zone_map_from_frame: each interior cell := label where the pixel is set,
// else 0.
void zone_map_from_frame(const KDL_FRAME* frame, KDL_CELLMAP* map, int label);
// zone_map_or_frame: cells under set pixels := label (0 erases); others kept.
void zone_map_or_frame(const KDL_FRAME* frame, KDL_CELLMAP* map, int label);
// zone_map_mark_box: within the box (cells, inclusive, held to the map's
// interior), cells under set pixels := label.
void zone_map_mark_box(const KDL_FRAME* frame, KDL_CELLMAP* map, const KDL_BBOX* box, int label);
// zone_map_fill_border: every border cell := value.
void zone_map_fill_border(KDL_CELLMAP* map, int value);
// zone_map_overlay: over the whole array, out := a where a names a zone,
// else b; out's zone count := a's + b's. out may be a. The three maps must
// share their size and have cells.
void zone_map_overlay(const KDL_CELLMAP* a, const KDL_CELLMAP* b, KDL_CELLMAP* out);
// zone_map_merge_apart: where a names a zone b takes it; where b names one
// and a does not, b's cell := 0 when a 4-neighbour in a names a zone. b's
// zone count grows by a's.
void zone_map_merge_apart(const KDL_CELLMAP* a, KDL_CELLMAP* b);

// ---- drawing a map into frames ----
// Nothing when the zone count is 0 or less. With a run list the runs are
// drawn (their values brought to cells by the current class's shifts less
// the run shifts), else the labelled cells inside the extent. Pixels beyond
// the frame are skipped.

void zone_map_to_frame(const KDL_CELLMAP* map, KDL_FRAME* frame);
// zone_map_split_to_frames: runs whose label's table byte is non-zero go to
// `second`, the others to `first` (table: 256 bytes by label).
void zone_map_split_to_frames(const KDL_CELLMAP* map, const uint8_t table[256], KDL_FRAME* first,
                              KDL_FRAME* second);

// ---- run lists ----

// zone_map_build_runs: the runs of the cells inside the extent, row by row,
// left to right, into one block; the cells are released and the list
// ordered by region list `list` (zone_map_order_runs). Needs cells (else 0,
// nothing done) and an empty run list. 0, -2 when the block cannot be had
// (the cells are kept, no list is made), or the ordering's -9.
int zone_map_build_runs(KDL_CELLMAP* map, int32_t list);
// zone_map_order_runs: for each handle of region list `list` in turn (the
// list is rewound first), the runs with that label move, in their order, to
// the end of a new list. Runs whose label the list never gave make -9 and
// are then all the map keeps; otherwise 0 with the cursor at the head. -2
// when the work copy cannot be had (the list is left as it was).
int zone_map_order_runs(KDL_CELLMAP* map, int32_t list);
// zone_map_turn_half: the runs of a page turned by 180 degrees (page width
// `page_width` pixels): each label replaced by forward[label] (null: kept),
// row := height - 1 - row, x0, x1 mirrored, the extent mirrored, the list
// reversed (its tail becomes the head, cursor there). -1 without runs.
int zone_map_turn_half(KDL_CELLMAP* map, const uint8_t* forward, int page_width);

// ---- walking a run list ----

// zone_run_step: the neighbour of `cur` on the side away from `from` (from
// null: cur is an end and the other side is taken). Null past the end.
inline KDL_CELLRUN* zone_run_step(const KDL_CELLRUN* from, const KDL_CELLRUN* cur) {
  return cur ? reinterpret_cast<KDL_CELLRUN*>(cur->link ^ reinterpret_cast<uintptr_t>(from))
             : nullptr;
}
// zone_map_run_next: the element at the cursor, the cursor moved past it;
// null at the end of the list (the cursor then stays).
KDL_CELLRUN* zone_map_run_next(KDL_CELLMAP* map);
// zone_map_run_first: the head of the list, for walks that keep no cursor:
// step on with zone_run_step(nullptr, head), then (head, second), and so on.
inline KDL_CELLRUN* zone_map_run_first(const KDL_CELLMAP* map) {
  return map ? map->runs_head : nullptr;
}

// ---- tracing ----

// A vertex buffer that a trace may grow. The vertices come from the engine's
// allocator (mem_alloc_nonfatal); the owner frees them with mem_free.
struct ZONE_VERTEX_BUFFER {
  KDL_POINT* vertices;
  int32_t capacity;
};

// zone_map_trace_outer: traces the outer outline of the marked area whose
// first cell in raster order is (x, y) (interior cells), writing `label`
// into the boundary cells and 0xFF into the background cells probed; the
// outline goes to *out (cells, clockwise, start at (x, y); its vertex array
// is buf's, which the trace grows as the outline needs). 0, -2 when the
// buffer cannot grow, -3 when the walk does not close within its bound.
int zone_map_trace_outer(KDL_CELLMAP* map, int x, int y, int label, ZONE_VERTEX_BUFFER* buf,
                         KDL_POLYGON* out);
// zone_map_trace_inner: traces the rim of a hole from cell (x, y) with the
// hole in `direction` (0 east, 1 north, 2 west, 3 south), labelling and
// marking as the outer trace. 0, or -3 when the walk does not close.
int zone_map_trace_inner(KDL_CELLMAP* map, int x, int y, int direction, int label);

// Called by zone_map_label for each new area, at its first cell (x, y):
// returns the label for it (1..250), 0 to stop the scan, or a negative
// status that ends the labelling.
typedef int (*zone_label_fn)(void* context, KDL_CELLMAP* map, int x, int y);

// zone_map_label: labels the marked map (cells 0xFE, border 0): scans the
// interior row by row; at an unlabelled marked cell asks `next_label` for
// the area's label (the callback traces its outer outline with
// zone_map_trace_outer; a cell it leaves unlabelled gets the label); a run
// takes the label of its first cell up to the first empty or visited cell,
// and an empty one there starts the trace of the hole's rim. 0 when the
// scan ended, 1 when the callback stopped it, or a negative status from
// the callback or a trace.
int zone_map_label(KDL_CELLMAP* map, zone_label_fn next_label, void* context);
