// zonemap.cpp: the zone maps.
//
//   life cycle:   zone_maps_create, zone_maps_free, zone_map_new, zone_map_free,
//                 zone_map_cells_free, zone_map_cells_alloc, zone_map_shifts,
//                 zone_map_reset, zone_map_cells_clear, zone_map_rewind
//   cells:        zone_map_extent_add
//   drawing in:   zone_map_from_frame, zone_map_or_frame, zone_map_mark_box,
//                 zone_map_fill_border, zone_map_overlay, zone_map_merge_apart
//   drawing out:  zone_map_to_frame, zone_map_split_to_frames
//   runs:         zone_map_build_runs, zone_map_order_runs, zone_map_turn_half,
//                 zone_map_run_next
//   tracing:      zone_map_trace_outer, zone_map_trace_inner, zone_map_label
#include <page/zonemap.h>

#include <api/page.h>
#include <core/frame.h>
#include <core/mem.h>
#include <page/prep.h>
#include <page/region.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

// Holds page zones as grids of labelled cells, one byte a cell inside a border ring, and turns
// them into run lists or draws them into frames. A map starts without cells, so
// zone_map_cells_alloc or zone_map_reset must supply them before anything is drawn in.
// zone_map_label then spreads labels through marked shapes with the help of the tracer, and
// zone_map_build_runs trades the cells for a run list and frees them. Drawing out reads the runs
// when there are some and the cells otherwise. Both global maps get the same size and shifts from
// zone_maps_create, which first releases the old pair.
KDL_CELLMAP* zone_text_map = nullptr;
KDL_CELLMAP* zone_graphics_map = nullptr;

namespace {

// Cell shifts by nominal class; any other pair 4, 4.
struct SHIFT_CLASS {
  int32_t nx, ny;
  // Powers of two: a shift of 3 makes a cell 8 pixels across, so pixel x lies in cell x >> 3.
  int x_shift, y_shift;
};
constexpr SHIFT_CLASS kShiftClasses[] = {
    {100, 100, 1, 1}, {200, 100, 2, 1}, {100, 200, 1, 2}, {200, 200, 2, 2},
    {300, 300, 3, 3}, {200, 400, 3, 3}, {400, 200, 3, 3}, {400, 400, 3, 3},
};

// The largest int16_t, the type the extent is stored in, so the first std::min against it takes
// the new value.
constexpr int16_t kExtentEmpty = 32767;

// Leaves top and left above bottom and right, which is how an empty extent is recognised. Plain
// zeros would not do, as they describe an extent holding cell 0, 0.
void extent_clear(KDL_CELLMAP* m) {
  m->ext_top = m->ext_left = kExtentEmpty;
  m->ext_bottom = m->ext_right = 0;
}

// Bytes from one cell row to the next. The border counts on both sides: 320 columns with a border
// of 1 give 322.
size_t stride_of(const KDL_CELLMAP* m) { return size_t(m->width) + 2u * m->border; }
size_t cells_size(const KDL_CELLMAP* m) {
  return stride_of(m) * (size_t(m->height) + 2u * m->border);
}

// The runs live in one block, so freeing runs_buffer frees the whole list. The head and both
// cursors point into that block and must go with it.
void runs_release(KDL_CELLMAP* m) {
  mem_free(m->runs_buffer);
  m->runs_head = m->runs_buffer = m->runs_current = m->runs_previous = nullptr;
  m->run_count = 0;
}

// The visible row y of a frame and the bit of visible pixel x in it.
const uint8_t* frame_row(const KDL_FRAME* f, int y) {
  return f->data + size_t(f->top + y) * f->bytes_per_row;
}
uint8_t* frame_row_w(KDL_FRAME* f, int y) { return f->data + size_t(f->top + y) * f->bytes_per_row; }
// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 with mask 0x20. Here x counts
// from the start of the stored row, so callers add the frame's left margin first.
inline bool bit_at(const uint8_t* row, int x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }

// The interior extent held to the map: false when it is empty.
bool extent_box(const KDL_CELLMAP* m, int* top, int* left, int* bottom, int* right) {
  *top = std::max<int>(m->ext_top, 0);
  *left = std::max<int>(m->ext_left, 0);
  *bottom = std::min<int>(m->ext_bottom, m->height - 1);
  *right = std::min<int>(m->ext_right, m->width - 1);
  // An empty extent fails here too, since its top stays far above its bottom after the clamping.
  return *top <= *bottom && *left <= *right;
}

// Calls span(row, first column, last column, label) for each run of the
// cells inside the extent, row by row, left to right.
template <typename Span>
void cell_runs(const KDL_CELLMAP* m, Span span) {
  int top, left, bottom, right;
  if (!m->cells || !extent_box(m, &top, &left, &bottom, &right)) return;
  const size_t stride = stride_of(m);
  for (int y = top; y <= bottom; y++) {
    // The border is skipped in both directions, so row[0] is interior column 0 and row[-1] would
    // be a border cell.
    const uint8_t* row = m->cells + size_t(y + m->border) * stride + m->border;
    int x = left;
    while (x <= right) {
      const uint8_t v = row[x];
      if (!zone_cell_labelled(v)) {
        x++;
        continue;
      }
      // A run ends where the label changes as well as at a gap: cells 5 5 7 give one run of label
      // 5 over columns 0 to 1 and one of label 7 at column 2.
      const int x0 = x;
      while (x + 1 <= right && row[x + 1] == v) x++;
      span(y, x0, x, v);
      x++;
    }
  }
}

// Calls span(cell row, first column, last column, label) for each run of
// the list, its values brought to cells by the current class's shifts.
template <typename Span>
void list_runs(const KDL_CELLMAP* m, Span span) {
  int xs = 0, ys = 0;
  zone_map_shifts(&xs, &ys);
  // Runs made by zone_map_build_runs hold x in pixels and rows in cells, with run_x_shift 0 and
  // run_y_shift the map's own shift. At shifts 3, 3 this gives dx = 3 and dy = 0, so x 16 to 39
  // becomes columns 2 to 4 and the row stays. The floor of 0 avoids a negative shift.
  const int dx = std::max(xs - int(m->run_x_shift), 0);
  const int dy = std::max(ys - int(m->run_y_shift), 0);
  const KDL_CELLRUN* prev = nullptr;
  const KDL_CELLRUN* cur = m->runs_head;
  for (uint32_t i = 0; cur && i < m->run_count; i++) {
    span(cur->row >> dy, cur->x0 >> dx, cur->x1 >> dx, cur->label);
    // A link gives the next run only together with the run just left, so prev has to trail cur by
    // exactly one.
    const KDL_CELLRUN* next = zone_run_step(prev, cur);
    prev = cur;
    cur = next;
  }
}

// Sets visible pixels c0..c1 of row y, held to the frame.
void frame_span(KDL_FRAME* f, int y, int c0, int c1) {
  if (!f || !f->data || y < 0 || y >= f->height) return;
  c0 = std::max(c0, 0);
  c1 = std::min(c1, int(f->width) - 1);
  if (c0 > c1) return;
  // The clipping above is in visible pixels; left is added last because the bit row also contains
  // the margin.
  bitrow_set_range(frame_row_w(f, y), f->left + c0, f->left + c1);
}

// Shared by both ways of drawing out: target picks the frame for a label and may return null to
// skip that run. Pixels are set and none are cleared, so what a frame already holds remains. A map
// whose zone_count is zero draws nothing, whatever its cells contain.
template <typename Target>
void map_to_frames(const KDL_CELLMAP* m, Target target) {
  if (!m || m->zone_count <= 0) return;
  auto draw = [&](int y, int c0, int c1, int label) {
    frame_span(target(label), y, c0, c1);
  };
  // The run list comes first because building it frees the cells.
  if (m->run_count > 0)
    list_runs(m, draw);
  else
    cell_runs(m, draw);
}

// Links elements 0..n-1 of the block in order; the head and cursor at 0.
void runs_link(KDL_CELLMAP* m, uint32_t n) {
  KDL_CELLRUN* b = m->runs_buffer;
  for (uint32_t i = 0; i < n; i++) {
    const uintptr_t prev = i > 0 ? reinterpret_cast<uintptr_t>(&b[i - 1]) : 0;
    const uintptr_t next = i + 1 < n ? reinterpret_cast<uintptr_t>(&b[i + 1]) : 0;
    // The link is the XOR of both neighbours' addresses, with 0 standing for no neighbour: element
    // 1 of 3 holds &b[0] ^ &b[2], and a lone element holds 0. The list can therefore be walked
    // from either end, but moving or copying a run makes its link useless until the block is
    // linked again.
    b[i].link = prev ^ next;
  }
  m->run_count = n;
  m->runs_head = n ? b : nullptr;
  m->runs_current = m->runs_head;
  m->runs_previous = nullptr;
}

}  // namespace

// ---- life cycle ----

int zone_map_shifts(int* x_shift, int* y_shift) {
  // These stay in force when the resolution cannot be normalised as well as when its pair is not
  // in the table. The result is 0 in both cases, and either pointer may be null.
  int xs = 4, ys = 4;
  if (prep_normalize_resolution() == 0) {
    for (const SHIFT_CLASS& c : kShiftClasses)
      if (c.nx == prep_resolution.nominal_x && c.ny == prep_resolution.nominal_y) {
        xs = c.x_shift;
        ys = c.y_shift;
        break;
      }
  }
  if (x_shift) *x_shift = xs;
  if (y_shift) *y_shift = ys;
  return 0;
}

// Makes a map without cells or runs; width and height are in cells and may be 0. Sizes beyond
// 65535 are refused because the fields are 16 bits wide. The caller owns the result and releases
// it with zone_map_free.
KDL_CELLMAP* zone_map_new(int width, int height, int x_shift, int y_shift) {
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;
  auto* m = static_cast<KDL_CELLMAP*>(mem_alloc_nonfatal(sizeof(KDL_CELLMAP)));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->width = uint16_t(width);
  m->height = uint16_t(height);
  m->border = 1;
  m->x_shift = uint16_t(x_shift);
  m->y_shift = uint16_t(y_shift);
  m->run_x_shift = 0;
  m->run_y_shift = uint16_t(y_shift);
  // The zeroing above would otherwise leave an extent that covers cell 0, 0.
  extent_clear(m);
  return m;
}

// The pointer is cleared because a null cells pointer is how the other functions know that the map
// has no grid.
void zone_map_cells_free(KDL_CELLMAP* map) {
  if (!map) return;
  mem_free(map->cells);
  map->cells = nullptr;
}

void zone_map_free(KDL_CELLMAP** map) {
  if (!map || !*map) return;
  zone_map_cells_free(*map);
  runs_release(*map);
  mem_free(*map);
  *map = nullptr;
}

void zone_maps_free(void) {
  zone_map_free(&zone_text_map);
  zone_map_free(&zone_graphics_map);
}

// Returns 0, or -2 when a map cannot be allocated; a text map made before the second one failed
// stays until the next zone_maps_free. No cells are allocated here.
int zone_maps_create(void) {
  zone_maps_free();
  int xs, ys;
  zone_map_shifts(&xs, &ys);
  const int64_t bpr = eng_page_image.bpr > 0 ? eng_page_image.bpr : 0;
  int64_t rows = eng_page_info.height > 0 ? eng_page_info.height : 0;
  // Page rows are rounded up to a multiple of 32 before the shift. With shifts of 3, a page 3300
  // rows high counts as 3328 and gives 416 cell rows, and 320 bytes per row give 2560 >> 3 = 320
  // columns.
  rows = (rows + 31) / 32 * 32;
  const int64_t w = std::min<int64_t>((bpr * 8) >> xs, 65535);
  const int64_t h = std::min<int64_t>(rows >> ys, 65535);
  zone_text_map = zone_map_new(int(w), int(h), xs, ys);
  if (!zone_text_map) return -2;
  zone_graphics_map = zone_map_new(int(w), int(h), xs, ys);
  return zone_graphics_map ? 0 : -2;
}

// Leaves the map with a zeroed grid, border included, reusing a block it already has. A map of
// zero width or height gets none and the result is -2.
int zone_map_cells_alloc(KDL_CELLMAP* map) {
  if (!map || map->width == 0 || map->height == 0) return -2;
  if (!map->cells) {
    map->cells = static_cast<uint8_t*>(mem_alloc_nonfatal(cells_size(map)));
    if (!map->cells) return -2;
    // Without this a stale flag would make the clear below skip the new block.
    map->cells_clear = 0;
  }
  zone_map_cells_clear(map);
  return 0;
}

// cells_clear records that the grid is known to be all zero, which saves repeated clearing of
// large maps. The functions of zonemap that draw or trace into cells lower it first; a writer that
// left it raised would have its cells survive the next clear.
void zone_map_cells_clear(KDL_CELLMAP* map) {
  if (!map || !map->cells || map->cells_clear) return;
  std::memset(map->cells, 0, cells_size(map));
  map->cells_clear = 1;
}

// Starts the map over: no zones and an empty extent. Cells and runs that are not asked for keep
// their old contents.
int zone_map_reset(KDL_CELLMAP* map, int with_cells, int with_runs) {
  if (!map) return -2;
  map->zone_count = 0;
  extent_clear(map);
  if (with_runs) runs_release(map);
  return with_cells ? zone_map_cells_alloc(map) : 0;
}

// Both cursors have to be reset together, because zone_run_step decodes a link with the previous
// run, and the head's previous is null.
void zone_map_rewind(void) {
  if (!zone_text_map) return;
  zone_text_map->runs_current = zone_text_map->runs_head;
  zone_text_map->runs_previous = nullptr;
}

// Grows the extent to take in the box, given in cells. Coordinates are clamped rather than
// refused, so a box reaching past an edge counts up to that edge; a box still inverted after
// clamping is dropped.
void zone_map_extent_add(KDL_CELLMAP* map, const KDL_BBOX* b) {
  if (!map || !b || map->width == 0 || map->height == 0) return;
  const int top = std::clamp<int>(b->top, 0, map->height - 1);
  const int bottom = std::clamp<int>(b->bottom, 0, map->height - 1);
  const int left = std::clamp<int>(b->left, 0, map->width - 1);
  const int right = std::clamp<int>(b->right, 0, map->width - 1);
  if (top > bottom || left > right) return;
  map->ext_top = int16_t(std::min<int>(map->ext_top, top));
  map->ext_left = int16_t(std::min<int>(map->ext_left, left));
  map->ext_bottom = int16_t(std::max<int>(map->ext_bottom, bottom));
  map->ext_right = int16_t(std::max<int>(map->ext_right, right));
}

// ---- drawing into a map ----

namespace {

// cell := fn(cell, pixel) over the interior rows top..bottom and columns
// left..right (held to the map); pixels beyond the frame are clear.
template <typename Fn>
void frame_into_cells(const KDL_FRAME* f, KDL_CELLMAP* m, int top, int bottom, int left, int right,
                      Fn fn) {
  if (!m || !m->cells) return;
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, int(m->height) - 1);
  right = std::min(right, int(m->width) - 1);
  // Lowered even when the range turns out empty or no pixel is set; the cost is at most one
  // needless clear later.
  m->cells_clear = 0;
  const size_t stride = stride_of(m);
  // A null frame or one without data has size 0, so its pixels all read as clear.
  const int fw = f && f->data ? f->width : 0, fh = f && f->data ? f->height : 0;
  for (int y = top; y <= bottom; y++) {
    uint8_t* row = m->cells + size_t(y + m->border) * stride + m->border;
    const uint8_t* src = y < fh ? frame_row(f, y) : nullptr;
    for (int x = left; x <= right; x++) {
      const bool set = src && x < fw && bit_at(src, f->left + x);
      row[x] = fn(row[x], set);
    }
  }
}

}  // namespace

// Takes one frame pixel per cell, so the frame must already be at cell scale. Clear pixels write
// 0, which wipes the old interior; a null frame empties it. The border, the extent and zone_count
// are left alone.
void zone_map_from_frame(const KDL_FRAME* frame, KDL_CELLMAP* map, int label) {
  if (!map) return;
  const uint8_t v = uint8_t(label);
  frame_into_cells(frame, map, 0, map->height - 1, 0, map->width - 1,
                   [v](uint8_t, bool set) { return set ? v : uint8_t(0); });
}

// Unlike zone_map_from_frame, clear pixels keep the cell, so several frames can be laid over one
// another and a later label wins where they meet.
void zone_map_or_frame(const KDL_FRAME* frame, KDL_CELLMAP* map, int label) {
  if (!map) return;
  const uint8_t v = uint8_t(label);
  frame_into_cells(frame, map, 0, map->height - 1, 0, map->width - 1,
                   [v](uint8_t c, bool set) { return set ? v : c; });
}

void zone_map_mark_box(const KDL_FRAME* frame, KDL_CELLMAP* map, const KDL_BBOX* box, int label) {
  if (!map || !box) return;
  const uint8_t v = uint8_t(label);
  frame_into_cells(frame, map, box->top, box->bottom, box->left, box->right,
                   [v](uint8_t c, bool set) { return set ? v : c; });
}

// Writes the ring around the interior and nothing inside it. The tracer leaves visited marks in
// this ring, so its contents do not last through a trace.
void zone_map_fill_border(KDL_CELLMAP* map, int value) {
  if (!map || !map->cells) return;
  map->cells_clear = 0;
  const size_t stride = stride_of(map);
  const size_t rows = size_t(map->height) + 2u * map->border;
  const uint8_t v = uint8_t(value);
  for (size_t y = 0; y < rows; y++) {
    uint8_t* row = map->cells + y * stride;
    if (y < map->border || y >= rows - map->border) {
      std::memset(row, v, stride);
    } else {
      std::memset(row, v, map->border);
      std::memset(row + stride - map->border, v, map->border);
    }
  }
}

// Where both maps have a label, a wins. Each result depends on the two cells at the same index
// alone, so out may be a or b itself. The maps must agree in width and height or nothing happens,
// and labels are copied without renumbering.
void zone_map_overlay(const KDL_CELLMAP* a, const KDL_CELLMAP* b, KDL_CELLMAP* out) {
  if (!a || !b || !out || !a->cells || !b->cells || !out->cells) return;
  if (a->width != b->width || a->height != b->height || out->width != a->width ||
      out->height != a->height)
    return;
  const size_t n = cells_size(a);
  for (size_t i = 0; i < n; i++)
    out->cells[i] = zone_cell_labelled(a->cells[i]) ? a->cells[i] : b->cells[i];
  out->cells_clear = 0;
  out->zone_count = int16_t(a->zone_count + b->zone_count);
}

// Puts the zones of a into b and clears b's own cells that touch them above, below, left or right,
// leaving a gap between old and new. With a = 1 0 0 and b = 0 2 2, b becomes 1 0 2. Diagonal
// contact does not clear a cell.
void zone_map_merge_apart(const KDL_CELLMAP* a, KDL_CELLMAP* b) {
  if (!a || !b || !a->cells || !b->cells || a->width != b->width || a->height != b->height)
    return;
  const size_t stride = stride_of(a);
  const size_t rows = size_t(a->height) + 2u * a->border;
  const uint8_t* ac = a->cells;
  for (size_t y = 0; y < rows; y++) {
    for (size_t x = 0; x < stride; x++) {
      const size_t i = y * stride + x;
      if (zone_cell_labelled(ac[i])) {
        b->cells[i] = ac[i];
      } else if (zone_cell_labelled(b->cells[i])) {
        // The neighbours are read from a, which does not change, so cells of b already rewritten
        // cannot spread the gap further.
        const bool near = (x > 0 && zone_cell_labelled(ac[i - 1])) ||
                          (x + 1 < stride && zone_cell_labelled(ac[i + 1])) ||
                          (y > 0 && zone_cell_labelled(ac[i - stride])) ||
                          (y + 1 < rows && zone_cell_labelled(ac[i + stride]));
        if (near) b->cells[i] = 0;
      }
    }
  }
  b->cells_clear = 0;
  b->zone_count = int16_t(b->zone_count + a->zone_count);
}

// ---- drawing a map into frames ----

void zone_map_to_frame(const KDL_CELLMAP* map, KDL_FRAME* frame) {
  map_to_frames(map, [frame](int) { return frame; });
}

void zone_map_split_to_frames(const KDL_CELLMAP* map, const uint8_t table[256], KDL_FRAME* first,
                              KDL_FRAME* second) {
  // Labels with a nonzero table entry go to second and the rest to first; without a table all of
  // them go to first.
  map_to_frames(map, [&](int label) { return table && table[label & 0xFF] ? second : first; });
}

// ---- run lists ----

int zone_map_build_runs(KDL_CELLMAP* map, int32_t list) {
  if (!map || !map->cells) return 0;
  runs_release(map);
  uint32_t n = 0;
  // The first pass counts and the second fills. Both walk the same unchanged cells and extent, so
  // the block is exactly large enough.
  cell_runs(map, [&n](int, int, int, int) { n++; });
  if (n > 0) {
    map->runs_buffer = static_cast<KDL_CELLRUN*>(mem_alloc_nonfatal(size_t(n) * sizeof(KDL_CELLRUN)));
    if (!map->runs_buffer) return -2;
    const int xs = map->x_shift;
    uint32_t i = 0;
    cell_runs(map, [&](int y, int c0, int c1, int label) {
      KDL_CELLRUN& r = map->runs_buffer[i++];
      r.link = 0;
      r.row = uint16_t(y);
      // The run is widened from cells to inclusive pixels: at shift 3, columns 2 to 4 become x 16
      // to 39, which is (4 << 3) + 7. Values beyond 16 bits are held at 65535.
      r.x0 = uint16_t(std::min<int64_t>(int64_t(c0) << xs, 65535));
      r.x1 = uint16_t(std::min<int64_t>((int64_t(c1) << xs) + (1 << xs) - 1, 65535));
      r.label = uint16_t(label);
    });
  }
  runs_link(map, n);
  map->run_x_shift = 0;
  map->run_y_shift = map->y_shift;
  // From here the run list is the map's content. When the block could not be allocated the
  // function has already returned -2 with the cells still in place.
  zone_map_cells_free(map);
  return zone_map_order_runs(map, list);
}

// Regroups the runs in the order in which the region list names their labels, keeping the present
// order within each label. Returns 0, -2 when there is no memory for the copy, in which case the
// list is unchanged, or -9 when some label is not in the list. The region list's cursor is moved.
int zone_map_order_runs(KDL_CELLMAP* map, int32_t list) {
  if (!map) return 0;
  const uint32_t n = map->run_count;
  // The handles of the list in their order (each once).
  int16_t rank[256];
  std::fill(std::begin(rank), std::end(rank), int16_t(-1));
  int nh = 0;
  region_rewind(list);
  for (int guard = 0; guard < 256; guard++) {
    const int h = region_next(list);
    if (h < 0) break;
    if (h > 255 || rank[h] >= 0) continue;
    // Ranks are dense and follow the list: handles 7, 3 give rank[7] = 0 and rank[3] = 1, and a
    // handle that comes again keeps its first rank.
    rank[h] = int16_t(nh++);
  }
  if (n == 0) return 0;
  auto* copy = static_cast<KDL_CELLRUN*>(mem_alloc_nonfatal(size_t(n) * sizeof(KDL_CELLRUN)));
  if (!copy) return -2;
  // The list as it is walked now.
  uint32_t m = 0;
  const KDL_CELLRUN* prev = nullptr;
  for (const KDL_CELLRUN* cur = map->runs_head; cur && m < n;) {
    // The output goes into the block the runs are read from, so they are copied out first. Links
    // are followed because walking order can differ from block order, as it does after
    // zone_map_turn_half.
    copy[m++] = *cur;
    const KDL_CELLRUN* next = zone_run_step(prev, cur);
    prev = cur;
    cur = next;
  }
  // Places by group, each group in its present order; the runs of no
  // listed handle after them.
  uint32_t start[257] = {};
  uint32_t orphans = 0;
  for (uint32_t i = 0; i < m; i++) {
    const int r = copy[i].label < 256 ? rank[copy[i].label] : -1;
    if (r >= 0)
      start[r + 1]++;
    else
      orphans++;
  }
  // Counts were stored one place up, so the running sum makes start[g] the first place of group g.
  // For labels 3, 7, 3 with ranks 1, 0, 1 the counts 0, 1, 2 become 0, 1, 3: label 7 goes to place
  // 0 and label 3 to places 1 and 2.
  for (int g = 0; g < nh; g++) start[g + 1] += start[g];
  KDL_CELLRUN* out = map->runs_buffer;
  uint32_t orphan_at = 0;
  if (orphans > 0) {
    // Only the runs of no listed region stay.
    for (uint32_t i = 0; i < m; i++) {
      const int r = copy[i].label < 256 ? rank[copy[i].label] : -1;
      if (r < 0) out[orphan_at++] = copy[i];
    }
    mem_free(copy);
    runs_link(map, orphan_at);
    return -9;
  }
  uint32_t at[256];
  for (int g = 0; g < nh; g++) at[g] = start[g];
  for (uint32_t i = 0; i < m; i++) out[at[rank[copy[i].label]]++] = copy[i];
  mem_free(copy);
  runs_link(map, m);
  return 0;
}

// Turns the map by 180 degrees in place. Rows are mirrored in cells and run x in pixels, which is
// why page_width is passed separately. A null forward keeps the labels; otherwise each label is
// replaced through the table. Returns -1, with nothing changed, when the list is empty.
int zone_map_turn_half(KDL_CELLMAP* map, const uint8_t* forward, int page_width) {
  if (!map || map->run_count == 0 || !map->runs_head) return -1;
  const int rows = map->height;
  const int w = page_width;
  KDL_CELLRUN* prev = nullptr;
  KDL_CELLRUN* cur = map->runs_head;
  KDL_CELLRUN* tail = nullptr;
  for (uint32_t i = 0; cur && i < map->run_count; i++) {
    if (forward) cur->label = forward[cur->label & 0xFF];
    cur->row = uint16_t(std::max(rows - 1 - int(cur->row), 0));
    // The ends change places so that x0 stays the left one: with a width of 2560, a run from 16 to
    // 39 becomes 2520 to 2543.
    const int x0 = w - 1 - int(cur->x1), x1 = w - 1 - int(cur->x0);
    cur->x0 = uint16_t(std::clamp(x0, 0, 65535));
    cur->x1 = uint16_t(std::clamp(x1, 0, 65535));
    tail = cur;
    KDL_CELLRUN* next = zone_run_step(prev, cur);
    prev = cur;
    cur = next;
  }
  // An empty extent is left as it is; mirroring its marker values would turn it into one that
  // looks filled.
  if (map->ext_top <= map->ext_bottom && map->ext_left <= map->ext_right) {
    const int t = map->ext_top, b = map->ext_bottom, l = map->ext_left, r = map->ext_right;
    map->ext_top = int16_t(std::max(rows - 1 - b, 0));
    map->ext_bottom = int16_t(std::max(rows - 1 - t, 0));
    map->ext_left = int16_t(std::max(int(map->width) - 1 - r, 0));
    map->ext_right = int16_t(std::max(int(map->width) - 1 - l, 0));
  }
  // XOR links read the same both ways, so starting at the old tail reverses the list without
  // touching a link. The mirrored rows then come top to bottom again.
  map->runs_head = tail;
  map->runs_current = tail;
  map->runs_previous = nullptr;
  return 0;
}

// Hands out the runs one at a time and returns null at the end. The run belongs to the map, and
// its link must stay untouched while the cursors are in use.
KDL_CELLRUN* zone_map_run_next(KDL_CELLMAP* map) {
  if (!map || !map->runs_current) return nullptr;
  KDL_CELLRUN* cur = map->runs_current;
  map->runs_current = zone_run_step(map->runs_previous, cur);
  map->runs_previous = cur;
  return cur;
}

// ---- tracing ----

namespace {

// Directions are 0 right, 1 up, 2 left and 3 down, with y growing downwards. Adding 1 turns
// counter-clockwise and adding 3 clockwise.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, -1, 0, 1};

// A trace's walk may not take more steps than this: a closed walk passes
// each cell side at most once in each direction.
size_t walk_bound(const KDL_CELLMAP* m) { return 8 * cells_size(m) + 64; }

// Makes room by doubling, from 64 upwards, and copies the points over. On failure it returns false
// and the old block is still valid and owned by buf.
bool vertex_append(ZONE_VERTEX_BUFFER* buf, int32_t* n, int x, int y) {
  if (*n >= buf->capacity) {
    const int64_t cap = std::max<int64_t>(64, int64_t(buf->capacity) * 2);
    if (cap > INT32_MAX / int64_t(sizeof(KDL_POINT))) return false;
    auto* v = static_cast<KDL_POINT*>(mem_alloc_nonfatal(size_t(cap) * sizeof(KDL_POINT)));
    if (!v) return false;
    if (*n > 0) std::memcpy(v, buf->vertices, size_t(*n) * sizeof(KDL_POINT));
    mem_free(buf->vertices);
    buf->vertices = v;
    buf->capacity = int32_t(cap);
  }
  buf->vertices[(*n)++] = {int16_t(x), int16_t(y)};
  return true;
}

// The walk of both tracers. `outer`: vertices into buf (may be null for
// the inner trace). stop_dir: the probe direction whose failure at the
// start cell ends the walk.
int trace_walk(KDL_CELLMAP* m, int sx, int sy, int d, int stop_dir, int label, bool outer,
               ZONE_VERTEX_BUFFER* buf, KDL_POLYGON* out) {
  const uint8_t lab = uint8_t(label);
  const ptrdiff_t stride = ptrdiff_t(stride_of(m));
  const ptrdiff_t step[4] = {1, -stride, -1, stride};
  uint8_t* base = zone_map_cell(m, 0, 0);
  // The last recorded heading. It starts as up, so a first move to the right already counts as a
  // corner and records the start cell.
  int x = sx, y = sy, r = 1;
  int32_t n = 0;
  KDL_BBOX box = {int16_t(sy), int16_t(sy), int16_t(sx), int16_t(sx)};
  auto add = [&](int vx, int vy) {
    if (!outer) return true;
    if (!vertex_append(buf, &n, vx, vy)) return false;
    box.top = int16_t(std::min<int>(box.top, vy));
    box.bottom = int16_t(std::max<int>(box.bottom, vy));
    box.left = int16_t(std::min<int>(box.left, vx));
    box.right = int16_t(std::max<int>(box.right, vx));
    return true;
  };
  m->cells_clear = 0;
  const size_t bound = walk_bound(m);
  for (size_t steps = 0;; steps++) {
    if (steps > bound) return -3;
    // The border is never entered: it holds no labels, so a probe there
    // fails and the walk turns.
    uint8_t* here = base + ptrdiff_t(y) * stride + x;
    uint8_t* nb = here + step[d];
    const bool nb_in = x + kDx[d] >= 0 && x + kDx[d] < m->width && y + kDy[d] >= 0 &&
                       y + kDy[d] < m->height;
    if (nb_in && zone_cell_labelled(*nb)) {
      // A change of heading puts a vertex at the cell being left. Vertices are cell positions, so
      // a bar of cells 0 and 1 in row 0 gives (0,0), (1,0), (1,0), (0,0) and a box whose right is
      // 1.
      if (outer && d != r) {
        if (!add(x, y)) return -2;
        r = d;
      }
      x += kDx[d];
      y += kDy[d];
      *nb = lab;
      // After a move the search resumes one turn counter-clockwise, and each failed probe turns it
      // clockwise, which keeps the walk along the edge of the shape.
      d = (d + 1) & 3;
      continue;
    }
    const bool at_start = x == sx && y == sy;
    *nb = ZONE_CELL_VISITED;
    // A blocked probe one turn clockwise of the heading is a corner turned without moving. A
    // single cell makes four of these and so yields four equal vertices.
    if (outer && d == ((r + 3) & 3)) {
      if (!add(x, y)) return -2;
      r = d;
    }
    // Position alone cannot end the walk, since a shape one cell thick may pass its start more
    // than once; the blocked probe in stop_dir marks the real closing.
    if (at_start && d == stop_dir) break;
    d = (d + 3) & 3;
  }
  *(base + ptrdiff_t(sy) * stride + sx) = lab;
  if (outer) {
    out->count = n;
    // The outline borrows the buffer's block, so the next trace into the same buffer overwrites or
    // replaces it. After a failed walk out is not written.
    out->vertices = buf->vertices;
    out->box = box;
  }
  return 0;
}

}  // namespace

int zone_map_trace_outer(KDL_CELLMAP* map, int x, int y, int label, ZONE_VERTEX_BUFFER* buf,
                         KDL_POLYGON* out) {
  if (!map || !map->cells || !buf || !out || x < 0 || y < 0 || x >= map->width ||
      y >= map->height)
    return -3;
  // Starts to the right and ends on a blocked probe upwards. The cell above the start must
  // therefore be unlabelled, or the walk runs into its bound and returns -3.
  return trace_walk(map, x, y, 0, 1, label, true, buf, out);
}

// Relabels the cells along an edge without recording vertices. direction names the unlabelled side
// of the start cell; probing begins one turn clockwise of it and finishes on it, so that neighbour
// ends up marked as visited.
int zone_map_trace_inner(KDL_CELLMAP* map, int x, int y, int direction, int label) {
  if (!map || !map->cells || x < 0 || y < 0 || x >= map->width || y >= map->height) return -3;
  const int c = direction & 3;
  return trace_walk(map, x, y, (c + 3) & 3, c, label, false, nullptr, nullptr);
}

// Scans row by row and asks next_label for a label at each marked cell it meets. A negative answer
// is returned as it is, 0 stops the scan with result 1, and a finished scan returns 0.
int zone_map_label(KDL_CELLMAP* map, zone_label_fn next_label, void* context) {
  if (!map || !map->cells || !next_label) return 0;
  map->cells_clear = 0;
  for (int y = 0; y < map->height; y++) {
    int x = 0;
    while (x < map->width) {
      uint8_t* c = zone_map_cell(map, x, y);
      if (!zone_cell_labelled(*c)) {
        x++;
        continue;
      }
      if (*c == ZONE_CELL_MARKED) {
        const int label = next_label(context, map, x, y);
        if (label < 0) return label;
        if (label == 0) return 1;
        // The callback may already have labelled the cell by tracing from it, and that label is
        // then kept.
        if (*c == ZONE_CELL_MARKED) *c = uint8_t(label);
      }
      const uint8_t label = *c;
      // The label runs on to the right until the first unlabelled cell, replacing what the cells
      // held.
      while (x + 1 < map->width && zone_cell_labelled(*zone_map_cell(map, x + 1, y))) {
        x++;
        *zone_map_cell(map, x, y) = label;
      }
      // An empty cell here, rather than a visited one, means this edge has not been walked yet.
      // Tracing it carries the label down the edge, so later rows meet it at their left end
      // instead of a bare mark, and the visited marks stop the edge from being traced again.
      if (x + 1 < map->width && *zone_map_cell(map, x + 1, y) == ZONE_CELL_EMPTY) {
        const int rc = zone_map_trace_inner(map, x, y, 0, label);
        if (rc < 0) return rc;
      }
      x++;
    }
  }
  return 0;
}
