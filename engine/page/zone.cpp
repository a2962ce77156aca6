// zone.cpp: the zoning hub.
//
//   state:         change flags, zoned text total, zone_host_text_unchanged,
//                  zone_text_coarsened, zone_label_forward
//   flags:         zone_kind_flags_clear, zone_kind_mark, zone_kinds_mark_present,
//                  zone_kind_flags, zone_text_count
//   forwarding:    zone_label_forward_reset, zone_label_final
//   host regions:  zone_draw_kind, zone_map_draw_regions, zone_map_check_polygons,
//                  zone_map_extend_by_list, zone_host_text_join
//   masks:         the labelling pass, zone_map_to_regions, zone_text_to_regions
//   page:          zone_page and its steps, zone_top_band, zone_turn_half
#include <page/zone.h>

#include <api/page.h>
#include <core/fill.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/morph.h>
#include <core/selem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/geom.h>
#include <page/layout.h>
#include <page/pgondraw.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/zonemap.h>
#include <page/zonestep.h>

#include <algorithm>
#include <cstring>

// Set at the start of zone_page: 1 when the text flag was clear, 0 when host text was marked as
// changed. With 0 the header band is not added.
uint16_t zone_host_text_unchanged = 0;
// Reset by zone_text_to_regions and set to 1 once its text mask has been dilated to save regions.
// Joining the grids alone does not set it.
uint16_t zone_text_coarsened = 0;
// Maps a label to the label it was joined into; a label that maps to itself is final. Chains are
// followed by zone_label_final.
uint8_t zone_label_forward[256];

namespace {

// One entry per ZONE_FLAG index, non-zero while that kind still has to be drawn into its map.
uint16_t kind_flags[4] = {0, 0, 0, 0};
// A running total: each successful text drawing adds its count, and flags_clear leaves it alone.
// Only zone_kind_flags_clear sets it back to 0.
uint32_t zoned_text = 0;

constexpr int32_t kVertexBuffer = 5000;  // the outline buffer's first size

void flags_clear() { std::memset(kind_flags, 0, sizeof kind_flags); }

bool any_flag() { return kind_flags[0] | kind_flags[1] | kind_flags[2] | kind_flags[3]; }

// A frame of `like`'s size and margins, or null.
KDL_FRAME* frame_like(const KDL_FRAME* like) {
  const KDL_MARGINS m = {like->top, like->bottom, like->left, like->right};
  return frame_create(like->width, like->height, &m);
}

// Raster operations here combine frames buffer to buffer, so callers test this first. A null frame
// fails, so the test also covers optional masks.
bool same_layout(const KDL_FRAME* a, const KDL_FRAME* b) {
  return a && b && a->width == b->width && a->height == b->height &&
         a->bytes_per_row == b->bytes_per_row && a->rows == b->rows && a->top == b->top &&
         a->left == b->left;
}

// Compares the whole buffers, margins included, using the sizes of a. Both frames must have the
// same layout, as frame_like gives them.
bool frames_equal(const KDL_FRAME* a, const KDL_FRAME* b) {
  return std::memcmp(a->data, b->data, size_t(a->bytes_per_row) * a->rows) == 0;
}

// Clears the frame outside the map's area at its top-left.
void clear_outside_map(KDL_FRAME* f, const KDL_CELLMAP* map) {
  if (!f || !map || map->width == 0 || map->height == 0) return;
  // The limits are inclusive and count the margins: with top 4, a map of 100 rows and a frame of
  // 80 the last row kept is 83.
  const int last_row = std::min<int>(f->top + map->height, f->top + f->height) - 1;
  const int last_col = std::min<int>(f->left + map->width, f->left + f->width) - 1;
  frame_clear_outside(f, f->top, f->left, uint16_t(last_row), uint16_t(last_col));
}

// A region's box reduced to cells.
KDL_BBOX box_in_cells(const KDL_BBOX& b, const KDL_CELLMAP* m) {
  // The edges stay inclusive: with y_shift 5 a bottom of 95 becomes cell row 2. Negative edges
  // stay negative, which zone_map_check_polygons relies on.
  return {int16_t(b.top >> m->y_shift), int16_t(b.bottom >> m->y_shift),
          int16_t(b.left >> m->x_shift), int16_t(b.right >> m->x_shift)};
}

const KDL_POLYGON* region_polygon(int32_t h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->polygon : nullptr;
}

int32_t region_kind(int32_t h) {
  const KDL_REGION* r = region_record(h);
  return r ? r->kind : 0;
}

bool mask_holds_ink(const KDL_FRAME* f) { return f && !frame_is_empty(f); }

// The cells where a horizontal rule meets a vertical rule from the side:
// (vertical dilated across by 3) AND NOT vertical AND horizontal, into out.
int rule_junctions(KDL_FRAME* h, KDL_FRAME* v, KDL_FRAME* out) {
  const int rc = frame_dilate_hline(v, out, 3);
  if (rc != 0) return rc;
  // Taking the vertical rule's own cells out leaves just the cells beside it, so cutting at the
  // junctions does not break the vertical rule. The out frame is overwritten and must be neither
  // input.
  frame_rasterop(v, out, FRAME_OP_ANDNOT);
  frame_rasterop(h, out, FRAME_OP_AND);
  return 0;
}

}  // namespace

// ---- flags ----

void zone_kind_flags_clear(void) {
  zoned_text = 0;
  flags_clear();
}

void zone_kind_mark(int32_t kind) {
  switch (kind) {
    case REG_KIND_TEXT: kind_flags[ZONE_FLAG_TEXT] = 1; break;
    case REG_KIND_GRAPHICS: kind_flags[ZONE_FLAG_GRAPHICS] = 1; break;
    case REG_KIND_VLINE: kind_flags[ZONE_FLAG_VLINE] = 1; break;
    case REG_KIND_HLINE: kind_flags[ZONE_FLAG_HLINE] = 1; break;
    // An exclusion is cut out of text as well as graphics, so both kinds may need drawing again.
    case REG_KIND_EXCLUDE: zone_kinds_mark_present(); break;
    default: break;
  }
}

// Sets flags for kinds that have regions but does not clear the others.
void zone_kinds_mark_present(void) {
  if (D_RegionCount(REG_KIND_TEXT) > 0) kind_flags[ZONE_FLAG_TEXT] = 1;
  if (D_RegionCount(REG_KIND_GRAPHICS) > 0) kind_flags[ZONE_FLAG_GRAPHICS] = 1;
}

// Gives the live array, so later marks and drawings show through the pointer.
const uint16_t* zone_kind_flags(void) { return kind_flags; }

// The total over all text drawings since the last zone_kind_flags_clear, not the number of regions
// now present.
uint32_t zone_text_count(void) { return zoned_text; }

// ---- forwarding ----

void zone_label_forward_reset(void) {
  // Makes each label its own final label, the state needed before a step that records joins.
  for (int i = 0; i < 256; i++) zone_label_forward[i] = uint8_t(i);
}

// Follows the chain to its end: with 3 to 5 and 5 to 9, label 3 gives 9. The step limit ends a
// walk round a loop in the table, for which the answer is 0.
int zone_label_final(int label) {
  int l = label & 0xFF;
  for (int steps = 0; steps < 256; steps++) {
    const int next = zone_label_forward[l];
    if (next == l) return l;
    l = next;
  }
  return 0;
}

// ---- host regions ----

int zone_map_check_polygons(int32_t list, KDL_CELLMAP* map) {
  // Tests the whole list before anything is drawn. Each outline's box must lie inside the map and
  // agree with the box of its own vertices, otherwise the result is -7.
  if (!map) return -7;
  region_rewind(list);
  for (int h; (h = region_next(list)) >= 0;) {
    const KDL_POLYGON* p = region_polygon(h);
    if (!p || p->count <= 0 || !p->vertices) continue;  // nothing to draw
    const KDL_BBOX b = box_in_cells(p->box, map);
    if (b.top < 0 || b.left < 0 || b.bottom >= map->height || b.right >= map->width) return -7;
    KDL_BBOX v = BBOX_EMPTY;
    for (int32_t i = 0; i < p->count; i++) {
      // The comparison is made in cells, so small pixel differences pass: with x_shift 5, a box
      // edge of 64 and a vertex at 70 both fall in column 2.
      const int x = p->vertices[i].x >> map->x_shift, y = p->vertices[i].y >> map->y_shift;
      v.top = int16_t(std::min<int>(v.top, y));
      v.bottom = int16_t(std::max<int>(v.bottom, y));
      v.left = int16_t(std::min<int>(v.left, x));
      v.right = int16_t(std::max<int>(v.right, x));
    }
    if (std::memcmp(&v, &b, sizeof v) != 0) return -7;
  }
  return 0;
}

// Widens the map's used extent by the box of each region in the list. It does no range check;
// zone_map_draw_regions runs zone_map_check_polygons first.
void zone_map_extend_by_list(int32_t list, KDL_CELLMAP* map) {
  if (!map) return;
  region_rewind(list);
  for (int h; (h = region_next(list)) >= 0;) {
    const KDL_POLYGON* p = region_polygon(h);
    if (!p) continue;
    const KDL_BBOX b = box_in_cells(p->box, map);
    zone_map_extent_add(map, &b);
  }
}

// Draws one region at a time into a scratch frame and marks its cells with the region's handle.
// Exclusions gather in a second frame, which is put into the map last. Returns 0 or the first
// failure.
int zone_map_draw_regions(int32_t kind, KDL_CELLMAP* map) {
  int rc = zone_map_reset(map, 1, 0);
  if (rc != 0) return rc;
  rc = zone_map_check_polygons(kind, map);
  if (rc != 0) return rc;
  zone_map_extend_by_list(kind, map);
  KDL_FRAME* draw = frame_create(map->width, map->height, &FRAME_MARGINS_LIB);
  KDL_FRAME* excl = frame_create(map->width, map->height, &FRAME_MARGINS_LIB);
  if (!draw || !excl) {
    frame_release(&draw);
    frame_release(&excl);
    return -2;
  }
  bool excluded = false;
  region_rewind(REG_LIST_DRAW);
  // Walks the common drawing list, not the list of one kind, so that exclusions are met at their
  // place among the regions.
  for (int h; rc == 0 && (h = region_next(REG_LIST_DRAW)) >= 0;) {
    const int32_t k = region_kind(h);
    if (k != kind && k != REG_KIND_EXCLUDE) continue;
    const KDL_POLYGON* p = region_polygon(h);
    if (!p) continue;
    // A copy of the header: the drawing brings its box to cells.
    KDL_POLYGON copy = *p;
    rc = zone_pgon_draw(&copy, draw, map->x_shift, map->y_shift);
    C_interact(C_INTERACT_PROGRESS);
    if (rc != 0) break;
    if (k == REG_KIND_EXCLUDE) {
      frame_rasterop(draw, excl, FRAME_OP_OR);
      excluded = true;
    } else {
      // Cuts exclusions met so far out of this region. Regions marked before an exclusion are
      // dealt with by the final pass of excl over the map.
      if (excluded) frame_rasterop(excl, draw, FRAME_OP_ANDNOT);
      zone_map_mark_box(draw, map, &copy.box, h);
      map->zone_count = int16_t(map->zone_count + 1);
    }
    // The next region needs an empty scratch frame, or it would take over the cells of this one.
    frame_clear(draw);
  }
  // For text, the cells where horizontal rules meet vertical ones are shut out as well. This needs
  // ink in both masks and the map's exact size.
  if (rc == 0 && kind == REG_KIND_TEXT && mask_holds_ink(prep_hline_mask) &&
      mask_holds_ink(prep_vline_mask) && same_layout(prep_hline_mask, prep_vline_mask) &&
      prep_hline_mask->width == map->width && prep_hline_mask->height == map->height) {
    KDL_FRAME* j = frame_like(prep_vline_mask);
    if (!j) {
      rc = -2;
    } else {
      rc = rule_junctions(prep_hline_mask, prep_vline_mask, j);
      if (rc == 0 && !frame_is_empty(j)) {
        if (same_layout(j, excl)) {
          frame_rasterop(j, excl, FRAME_OP_OR);
        } else {
          // With different layouts the cells are carried over one by one. Positions in excl
          // include its margins, so they are added for the write.
          for (int y = 0; y < map->height; y++)
            for (int x = 0; x < map->width; x++)
              if (frame_pixel(j, x, y)) frame_set_pixel(excl, x + excl->left, y + excl->top, 1);
        }
        excluded = true;
      }
      frame_release(&j);
    }
  }
  // Writes 0 over the gathered cells, also where an earlier region had already put its handle.
  if (rc == 0 && excluded) zone_map_or_frame(excl, map, 0);
  frame_release(&draw);
  frame_release(&excl);
  if (rc != 0) return rc;
  const int32_t order = kind == REG_KIND_GRAPHICS ? int32_t(REG_KIND_GRAPHICS) : int32_t(REG_LIST_LINES);
  return zone_map_build_runs(map, order);
}

// A kind is drawn only while its flag is set, and the flag is cleared only on success, so a failed
// drawing is tried again by the next call. The region cursors are saved and restored because the
// drawing walks the same lists as the caller may.
int zone_draw_kind(int32_t kind) {
  if (!any_flag()) return 0;
  int32_t cursors[8];
  region_cursors_save(cursors);
  int rc = 0;
  switch (kind) {
    case REG_KIND_TEXT:
      if (!kind_flags[ZONE_FLAG_TEXT]) break;
      // Host text is joined before it is drawn, so the map receives the joined outlines. A failed
      // join stops the drawing and leaves the flag set.
      if (eng_page_info.deskew == 0 && eng_value_get(19) == 0 && zone_host_text_join() != 0)
        rc = -4;
      if (rc == 0) rc = zone_map_draw_regions(REG_KIND_TEXT, zone_text_map);
      if (rc == 0) {
        // A negative count is taken as 0 before it is added to the unsigned total.
        zoned_text += uint32_t(std::max(region_count_set(REG_KIND_TEXT), 0));
        kind_flags[ZONE_FLAG_TEXT] = 0;
      }
      break;
    case REG_KIND_HLINE:
    case REG_KIND_VLINE: {
      // Both kinds of rule go into the text map and share this branch; the reference picks the
      // flag to test and clear.
      uint16_t& f = kind_flags[kind == REG_KIND_HLINE ? ZONE_FLAG_HLINE : ZONE_FLAG_VLINE];
      if (!f) break;
      rc = zone_map_draw_regions(kind, zone_text_map);
      if (rc == 0) f = 0;
      break;
    }
    case REG_KIND_GRAPHICS:
      if (!kind_flags[ZONE_FLAG_GRAPHICS]) break;
      rc = zone_map_draw_regions(REG_KIND_GRAPHICS, zone_graphics_map);
      if (rc == 0) kind_flags[ZONE_FLAG_GRAPHICS] = 0;
      break;
    default: break;
  }
  region_cursors_restore(cursors);
  return prep_set_result(rc);
}

// Joins neighbours in line order when one continues the other downwards. The upper region keeps
// its handle and takes the joined outline, the lower one is removed, and the result can be joined
// again with the next.
int zone_host_text_join(void) {
  struct host_text {
    int32_t handle;
    KDL_POLYGON pgon;
  };
  // The array is sized by the number of text regions, and the n < room test below stops the
  // collection when it is full.
  const int room = std::max(D_RegionCount(REG_KIND_TEXT), 0);
  if (room == 0) return 0;
  auto* recs = static_cast<host_text*>(mem_alloc_nonfatal(size_t(room) * sizeof(host_text)));
  if (!recs) return -2;
  int n = 0;
  region_rewind(REG_LIST_LINES);
  for (int h; n < room && (h = region_next(REG_LIST_LINES)) >= 0;) {
    if (region_has_flags(h, REG_FLAG_HOST) <= 0) continue;
    const KDL_POLYGON* p = region_polygon(h);
    if (!p) continue;
    recs[n++] = {h, *p};
  }
  const int32_t xdpi = eng_page_info.x_dpi, ydpi = eng_page_info.y_dpi;
  int rc = 0;
  int a = 0;
  for (int b = 1; rc == 0 && b < n; b++) {
    const KDL_BBOX& A = recs[a].pgon.box;
    const KDL_BBOX& B = recs[b].pgon.box;
    // Negative when B starts below A's last row. At 300 dpi the overlap must stay under 100 rows
    // and under half of either height. For A in rows 0 to 200 and B in rows 180 to 400 it is 20.
    const int overlap = A.bottom - B.top;
    // The larger shift of the two side edges. Lefts of 50 and 60 with rights of 1000 and 980 give
    // 20; three times that is well below the narrower width of 920, so the columns match.
    const int spread = std::max(std::abs(A.left - B.left), std::abs(A.right - B.right));
    const int narrower = std::min(A.right - A.left, B.right - B.left);
    const bool join = zone_pgon_crosses(&recs[a].pgon, &recs[b].pgon) && A.top < B.top &&
                      overlap < ydpi / 3 && 2 * overlap < A.bottom - A.top &&
                      2 * overlap < B.bottom - B.top && spread < xdpi / 3 &&
                      3 * spread < narrower;
    if (!join) {
      // The chain ends here, and the next candidate is compared with b.
      a = b;
      continue;
    }
    KDL_POLYGON u{};
    rc = zone_pgon_union(&recs[b].pgon, &recs[a].pgon, &u);
    if (rc != 0) break;
    region_remove(recs[b].handle);
    if (region_create(recs[a].handle, 0, nullptr, &u) < 0) rc = -4;
    // The joined outline's vertices are released here, so the record is read back from the region
    // store instead of being taken from u.
    mem_free(u.vertices);
    if (rc == 0) {
      const KDL_POLYGON* p = region_polygon(recs[a].handle);
      if (p) recs[a].pgon = *p;
    }
  }
  mem_free(recs);
  return rc;
}

// ---- masks into zones ----

namespace {

// The labelling pass's state for the callback.
struct label_pass {
  int32_t kind;
  // One vertex buffer serves all traces of all passes. The function that made it also frees it.
  ZONE_VERTEX_BUFFER buf;
  int16_t made;         // regions made in this pass
  bool full;            // the region table refused a new region
  int status;           // -4 or a trace's failure
  const KDL_FRAME* mask2;    // text: the second text mask
  const KDL_FRAME* grid;     // text: the grids joined in, or null
};

// Called by zone_map_label for an unlabelled area found at cell x, y. Makes a region with the
// traced outline and returns its handle as the label, 0 when the region table is full, or a
// negative failure.
int new_area(void* ctx, KDL_CELLMAP* map, int x, int y) {
  auto* p = static_cast<label_pass*>(ctx);
  // The region comes before its outline because the trace needs the handle as the label to write.
  const int h = region_create_simple(REG_NEW, 1, p->kind);
  if (h <= 0) {
    p->full = true;
    return 0;
  }
  KDL_POLYGON out{};
  int rc = zone_map_trace_outer(map, x, y, h, &p->buf, &out);
  if (rc == 0) {
    // The trace works in cells, while regions hold page pixels.
    zone_pgon_scale(&out, 0, 0, map->x_shift, map->y_shift);
    if (region_create(h, 0, nullptr, &out) < 0) rc = -4;
  }
  if (rc == 0 && p->kind == REG_KIND_TEXT) {
    // Attribute 2 is decided at the area's starting cell alone. The second text mask goes before
    // the grid, and an area in neither gets no such attribute.
    int attr2 = 0;
    if (p->mask2 && frame_pixel(p->mask2, x, y))
      attr2 = 4;
    else if (p->grid && frame_pixel(p->grid, x, y))
      attr2 = 1;
    if (attr2 && region_create_simple(h, 2, attr2) < 0) rc = -4;
  }
  if (rc != 0) {
    p->status = rc;
    return rc;
  }
  // The callers use this count to tell a table that was full from the start from one that filled
  // up during the pass.
  p->made++;
  map->zone_count = int16_t(map->zone_count + 1);
  return h;
}

// One pass: the mask drawn as marked cells and labelled. 0 when done, 1
// when the table ran full (the kind's regions then removed), or a failure.
int label_mask(KDL_FRAME* mask, KDL_CELLMAP* map, label_pass* p, int16_t zones_before) {
  zone_map_from_frame(mask, map, ZONE_CELL_MARKED);
  C_interact(C_INTERACT_PROGRESS);
  // Clears the border cells before labelling, so that no marked area touches the edge of the map.
  zone_map_fill_border(map, 0);
  // These fields belong to a single pass and start anew; the buffer and the grid carry over to the
  // next one.
  p->made = 0;
  p->full = false;
  p->status = 0;
  const int rc = zone_map_label(map, new_area, p);
  if (rc < 0) return rc;
  if (!p->full) return 0;
  // A pass that ran out of handles is undone as a whole, and the zone count returns to its value
  // before the pass, since new_area raised it for each region made.
  region_remove_list(p->kind, 0);
  map->zone_count = zones_before;
  return 1;
}

// A coarser mask for the next pass: 0 when it changed, -4 when it did not
// (another pass could make no more room), or the dilation's failure.
int coarsen(KDL_FRAME* mask, KDL_FRAME* work, int (*dilate)(KDL_FRAME*, KDL_FRAME*)) {
  const int rc = dilate(mask, work);
  if (rc != 0) return rc;
  if (frames_equal(mask, work)) return -4;
  // The result replaces the caller's mask, so the page's own masks can come out of zoning coarser
  // than they went in.
  frame_rasterop(work, mask, FRAME_OP_COPY);
  return 0;
}

// Used for rules and pictures: neighbours above and below grow together while the width stays.
int dilate_rows3(KDL_FRAME* s, KDL_FRAME* d) { return frame_dilate_vline(s, d, 3); }
// Used for text, which grows in both directions.
int dilate_box3(KDL_FRAME* s, KDL_FRAME* d) { return frame_dilate(s, d, selem_box3); }

// On failure the capacity is 0 and the pointer null, so the callers can run their common cleanup.
bool buffer_make(ZONE_VERTEX_BUFFER* b) {
  b->vertices = static_cast<KDL_POINT*>(mem_alloc_nonfatal(kVertexBuffer * sizeof(KDL_POINT)));
  b->capacity = b->vertices ? kVertexBuffer : 0;
  return b->vertices != nullptr;
}

}  // namespace

// Labels the mask and, when the regions do not fit, dilates it and starts over until they do.
// Returns 0, -2 without memory or cells, -4 when sizes differ or a coarser mask cannot help, or a
// step's failure.
int zone_map_to_regions(KDL_FRAME* mask, KDL_FRAME* limit, KDL_CELLMAP* map, int32_t kind) {
  if (!mask || !map || mask->width != map->width || mask->height != map->height) return -4;
  if (!map->cells) return -2;
  label_pass p{};
  p.kind = kind;
  KDL_FRAME* work = frame_like(mask);
  if (!work || !buffer_make(&p.buf)) {
    frame_release(&work);
    mem_free(p.buf.vertices);
    return -2;
  }
  const int16_t zones_before = map->zone_count;
  int rc = 0;
  for (;;) {
    // Applied on each pass, because the dilation may have grown the mask past the limit. A limit
    // of another layout is left out.
    if (limit && same_layout(limit, mask)) frame_rasterop(limit, mask, FRAME_OP_AND);
    rc = label_mask(mask, map, &p, zones_before);
    if (rc != 1) break;
    // No region fitted at all: a coarser mask cannot help.
    rc = p.made == 0 ? -4 : coarsen(mask, work, dilate_rows3);
    if (rc != 0) break;
  }
  C_interact(C_INTERACT_PROGRESS);
  mem_free(p.buf.vertices);
  frame_release(&work);
  return rc;
}

// The text form of zone_map_to_regions. When regions run out it first joins the ruled grids into
// the mask, once, and then dilates. Areas of forced text are added back before each pass.
int zone_text_to_regions(KDL_FRAME* mask, KDL_FRAME* mask2, KDL_FRAME* limit, KDL_FRAME* forced,
                         KDL_CELLMAP* map) {
  if (!mask || !map || mask->width != map->width || mask->height != map->height) return -4;
  if (!map->cells) return -2;
  zone_text_coarsened = 0;
  label_pass p{};
  p.kind = REG_KIND_TEXT;
  // Read cell by cell in new_area, so it needs the same size but not the same layout.
  p.mask2 = mask2 && mask2->width == mask->width && mask2->height == mask->height ? mask2 : nullptr;
  KDL_FRAME* w1 = frame_like(mask);
  KDL_FRAME* w2 = frame_like(mask);
  if (!w1 || !w2 || !buffer_make(&p.buf)) {
    frame_release(&w1);
    frame_release(&w2);
    mem_free(p.buf.vertices);
    return -2;
  }
  KDL_FRAME* const h = prep_hline_mask;
  KDL_FRAME* const v = prep_vline_mask;
  const bool rules = mask_holds_ink(h) && mask_holds_ink(v) && same_layout(h, mask) &&
                     same_layout(v, mask);
  bool grid_joined = false;
  const int16_t zones_before = map->zone_count;
  int rc = 0;
  for (;;) {
    // The limit comes first and forced text second, so forced cells stay in even where the limit
    // would remove them.
    if (limit && same_layout(limit, mask)) frame_rasterop(limit, mask, FRAME_OP_AND);
    if (forced && same_layout(forced, mask)) frame_rasterop(forced, mask, FRAME_OP_OR);
    rc = label_mask(mask, map, &p, zones_before);
    if (rc != 1) break;
    if (p.made == 0) {
      rc = -4;
      break;
    }
    // Joining a ruled table with its contents turns many small areas into one, which saves regions
    // without blurring the text elsewhere. It needs both kinds of rule in the mask's layout and is
    // tried before any dilation.
    if (!grid_joined && rules) {
      // The grids: the rules with what they enclose, and the enclosed cells
      // reached from inside.
      grid_joined = true;
      frame_rasterop(h, w2, FRAME_OP_COPY);
      frame_rasterop(v, w2, FRAME_OP_OR);
      rc = frame_fill_holes(w2, w1, 4);
      KDL_FRAME* t = rc == 0 ? frame_like(mask) : nullptr;
      if (rc == 0 && !t) rc = -2;
      if (rc == 0) {
        // Leaves in t just the cells the rules enclose: the filled shape w1 less the rules w2.
        // They are the seeds for the fill below.
        frame_rasterop(w1, t, FRAME_OP_COPY);
        frame_rasterop(w2, t, FRAME_OP_ANDNOT);
        frame_rasterop(w1, mask, FRAME_OP_OR);
        // The frame that held the rules now receives the fill, so it must be empty.
        frame_clear(w2);
        rc = frame_seed_fill(t, w1, w2, SEED_FILL_4, 4);
        if (rc == 0) frame_rasterop(w2, mask, FRAME_OP_OR);
      }
      frame_release(&t);
      if (rc != 0) break;
      // From here w2 is read by new_area and must stay unchanged. The dilations therefore work in
      // w1.
      p.grid = w2;
      // The rules are now part of the text mask, so their own zones in the graphics map and their
      // regions are dropped before the next pass.
      rc = zone_map_reset(zone_graphics_map, 1, 0);
      if (rc != 0) break;
      region_remove_list(REG_KIND_HLINE, 0);
      region_remove_list(REG_KIND_VLINE, 0);
    } else {
      rc = coarsen(mask, w1, dilate_box3);
      if (rc != 0) break;
      zone_text_coarsened = 1;
    }
  }
  // With the grids joined, the junction cells are set back to 0 in the finished map, as
  // zone_map_draw_regions does for host text.
  if (rc == 0 && grid_joined) {
    rc = rule_junctions(h, v, w1);
    if (rc == 0) zone_map_or_frame(w1, map, 0);
  }
  C_interact(C_INTERACT_PROGRESS);
  mem_free(p.buf.vertices);
  frame_release(&w1);
  frame_release(&w2);
  return rc;
}

// ---- the page ----

int zone_top_band(KDL_CELLMAP* map, int32_t kind) {
  // The row stored by prep_top_limit. Zero or less means there is no header band, and the map
  // stays as it is.
  const int32_t top = prep_text_top_get();
  if (!map || top <= 0 || map->height == 0 || map->width == 0) return 0;
  // The cell row that holds the band's last pixel row, kept inside the map: row 90 with y_shift 5
  // gives 2.
  const int r = std::min<int>(top >> map->y_shift, map->height - 1);
  ZONE_VERTEX_BUFFER buf{};
  if (!buffer_make(&buf)) return -2;
  uint32_t counts[256] = {};
  // Counts the labels in the band's rows before they are overwritten; afterwards there would be no
  // trace of which regions reached into it.
  if (map->cells)
    for (int y = 0; y <= r; y++)
      for (int x = 0; x < map->width; x++) counts[*zone_map_cell(map, x, y)]++;
  const int w = eng_page_image.width;
  // The last pixel row of cell row r: for r = 2 and y_shift 5 it is 64 + 32 - 1 = 95, so the band
  // ends on a cell boundary.
  const int yb = (r << map->y_shift) + (1 << map->y_shift) - 1;
  KDL_POINT rect[4] = {{0, 0}, {int16_t(w - 1), 0}, {int16_t(w - 1), int16_t(yb)}, {0, int16_t(yb)}};
  const KDL_POLYGON band = {4, {0, int16_t(yb), 0, int16_t(w - 1)}, rect};
  const TAGOBJ items[2] = {{1, kind, 0, nullptr}, {2, 0x400, 0, nullptr}};
  const int h = region_create(REG_NEW, 2, items, &band);
  // Without a free region the header band is left out. This is not an error, and the map has not
  // been touched yet.
  if (h <= 0) {
    mem_free(buf.vertices);
    return 0;
  }
  map->zone_count = int16_t(map->zone_count + 1);
  if (map->cells)
    for (int y = 0; y <= r; y++)
      for (int x = 0; x < map->width; x++) *zone_map_cell(map, x, y) = uint8_t(h);
  // Each region that had cells in the band is cut back to start below it.
  for (int label = 1; label <= REG_MAX_HANDLE; label++) {
    if (!counts[label] || label == h) continue;
    const KDL_POLYGON* p = region_polygon(label);
    if (!p || p->count <= 0 || !p->vertices) continue;
    // The vertices are copied in afresh for each region, so the old buffer can be dropped without
    // keeping its contents.
    if (p->count > buf.capacity) {
      mem_free(buf.vertices);
      buf.vertices = static_cast<KDL_POINT*>(mem_alloc_nonfatal(size_t(p->count) * sizeof(KDL_POINT)));
      buf.capacity = buf.vertices ? p->count : 0;
      if (!buf.vertices) break;
    }
    KDL_POLYGON c = {p->count, p->box, buf.vertices};
    std::memcpy(c.vertices, p->vertices, size_t(p->count) * sizeof(KDL_POINT));
    int moved = 0;
    // Vertices inside the band move to the first row below it. With yb = 95, a box from row 40 to
    // 200 gets its upper two vertices at 96.
    for (int32_t i = 0; i < c.count; i++)
      if (c.vertices[i].y < yb + 1) c.vertices[i].y = int16_t(yb + 1), moved++;
    // If all vertices moved, the region lay wholly within the band and nothing of it is left.
    if (moved == c.count) {
      region_remove(label);
      map->zone_count = int16_t(map->zone_count - 1);
      continue;
    }
    if (moved == 0) continue;
    // Moved vertices can fall together or in line, so the outline is simplified and its box taken
    // again before the region is updated.
    zone_pgon_simplify(&c);
    zone_pgon_bbox(&c);
    region_create(label, 0, nullptr, &c);
  }
  mem_free(buf.vertices);
  return 0;
}

namespace {

// The layout analysis over the zones with every option off; each entry's
// place in the order becomes its region's attribute 10, so list 267
// follows it. 0, -2 (arrays refused), -5 (the store refused an attribute).
int zone_layout_order() {
  // One allocation holds three block arrays of kRoom entries each, for text, graphics and rules in
  // that order.
  constexpr int kRoom = LAY_MAX_BLOCKS + 1;
  auto* blocks = static_cast<KDL_LAYOUT_BLOCK*>(mem_alloc_nonfatal(3 * kRoom * sizeof(KDL_LAYOUT_BLOCK)));
  auto* entries = static_cast<KDL_LAYOUT_ENTRY*>(mem_alloc_nonfatal(kRoom * sizeof(KDL_LAYOUT_ENTRY)));
  if (!blocks || !entries) {
    mem_free(blocks);
    mem_free(entries);
    return -2;
  }
  KDL_LAYOUT_BLOCK* text = blocks;
  KDL_LAYOUT_BLOCK* graphics = blocks + kRoom;
  KDL_LAYOUT_BLOCK* rules = blocks + 2 * kRoom;
  int tn = 0, gn = 0, rn = 0, made = 0;
  const int16_t xdpi = int16_t(eng_page_info.x_dpi), ydpi = int16_t(eng_page_info.y_dpi);
  int32_t cursors[8];
  // The caller's region cursors are kept, since building the blocks and storing the order may walk
  // the lists.
  region_cursors_save(cursors);
  lay_blocks_build(text, &tn, graphics, &gn, rules, &rn, xdpi, ydpi, kRoom);
  int rc = lay_blocks_analyse(text, tn, graphics, gn, rules, rn, entries,
                              lay_pixels_to_points(eng_page_image.width, xdpi),
                              lay_pixels_to_points(eng_page_image.rows, ydpi), 0, 0, 0, 0, 0, 0,
                              &made);
  // The order is stored only after a successful analysis, so a failure there leaves the earlier
  // attributes in place.
  if (rc == 0) rc = lay_order_to_regions(text, tn, entries, made);
  region_cursors_restore(cursors);
  mem_free(entries);
  mem_free(blocks);
  return rc;
}

// Kind 263 for every region of `list`.
void regions_become_text(int32_t list) {
  const TAGOBJ text = {1, REG_KIND_TEXT, 0, nullptr};
  int handles[REG_MAX_HANDLE + 1];
  int n = 0;
  region_rewind(list);
  // The handles are collected first because changing a region's kind takes it out of the list
  // being walked.
  for (int h; n <= REG_MAX_HANDLE && (h = region_next(list)) >= 0;) handles[n++] = h;
  for (int i = 0; i < n; i++) region_create(handles[i], 1, &text, nullptr);
}

// The masks zoning reads: a flag counts only with its frame.
struct page_masks {
  bool P, T, H, V;
};

// Steps 5 to 8 of zone_page: the zones of the masks, bound by the host
// areas now in the maps. table: the handles of forced text.
int zone_masks(const page_masks& m, uint8_t* table) {
  int rc = 0;
  KDL_FRAME* picture_limit = nullptr;
  KDL_CELLMAP* const tm = zone_text_map;
  KDL_CELLMAP* const gm = zone_graphics_map;
  // 5. The picture limit.
  if (m.P) {
    picture_limit = frame_like(prep_picture_mask);
    if (!picture_limit) rc = -2;
    if (rc == 0) {
      // Pictures are confined to the host's graphics areas when there are any; otherwise the whole
      // map area is open to them. This is read before the reset below removes those areas.
      if (gm->zone_count > 0)
        zone_map_to_frame(gm, picture_limit);
      else
        frame_fill(picture_limit);
      clear_outside_map(picture_limit, gm);
    }
  }
  // 6.
  if (rc == 0) rc = zone_map_reset(gm, 1, 1);
  // 7. Text and rules.
  if (m.T || m.H || m.V) {
    // Gives the size for the limit and forced frames, taken from the text mask when it exists.
    KDL_FRAME* like = prep_text_mask ? prep_text_mask : m.H ? prep_hline_mask : prep_vline_mask;
    KDL_FRAME* limit = nullptr;
    KDL_FRAME* forced = nullptr;
    if (rc == 0) {
      limit = frame_like(like);
      forced = frame_like(like);
      if (!limit || !forced) rc = -2;
    }
    if (rc == 0) {
      // Host text areas are split by the table: handles marked there belong to forced text.
      // Without host areas the limit is wide open.
      if (tm->zone_count > 0)
        zone_map_split_to_frames(tm, table, limit, forced);
      else
        frame_fill(limit);
      clear_outside_map(limit, tm);
      clear_outside_map(forced, tm);
    }
    if (rc == 0) rc = zone_map_reset(tm, 1, 1);
    // Rules are labelled before text. When both kinds exist each gets its own map, because a cell
    // holds one label and the rules cross; the two are then merged into the graphics map so that
    // the text map is free for text.
    if (rc == 0 && m.H) rc = zone_map_to_regions(prep_hline_mask, limit, gm, REG_KIND_HLINE);
    if (rc == 0 && m.V)
      rc = zone_map_to_regions(prep_vline_mask, limit, m.H ? tm : gm, REG_KIND_VLINE);
    if (rc == 0 && m.H && m.V) zone_map_merge_apart(tm, gm);
    if (rc == 0 && m.T) rc = zone_text_to_regions(prep_text_mask, prep_text_mask2, limit, forced, tm);
    if (rc == 0 && (m.H || m.V)) {
      // Lays the rules over the text zones, after which the graphics map is no longer needed for
      // them.
      zone_map_overlay(tm, gm, tm);
      zone_map_cells_free(gm);
    }
    frame_release(&limit);
    frame_release(&forced);
    if (rc == 0) {
      // The text map now holds labels of all three kinds, so its extent must cover each of them.
      zone_map_extend_by_list(REG_KIND_HLINE, tm);
      zone_map_extend_by_list(REG_KIND_VLINE, tm);
      zone_map_extend_by_list(REG_KIND_TEXT, tm);
    }
  } else if (rc == 0) {
    rc = zone_map_reset(tm, 0, 1);
  }
  // 8. Pictures.
  if (rc == 0 && m.P) {
    // The graphics map may have served for the rules above, so it is reset before pictures are
    // labelled into it.
    rc = zone_map_reset(gm, 1, 1);
    if (rc == 0) rc = zone_map_to_regions(prep_picture_mask, picture_limit, gm, REG_KIND_GRAPHICS);
    if (rc == 0) zone_map_extend_by_list(REG_KIND_GRAPHICS, gm);
  } else if (rc == 0) {
    rc = zone_map_reset(gm, 0, 1);
  }
  frame_release(&picture_limit);
  return rc;
}

}  // namespace

// Runs the steps in order and skips most of what follows once rc is non-zero; releasing the table
// and the band frames takes place either way. Host regions are drawn first, then removed, so that
// their areas can bound the zones made from the masks.
int zone_page(uint16_t pictures_found, uint16_t text_found, uint16_t hlines_found,
              uint16_t vlines_found) {
  const page_masks m = {pictures_found && prep_picture_mask, text_found && prep_text_mask,
                        hlines_found && prep_hline_mask, vlines_found && prep_vline_mask};
  const bool text_or_rules = m.T || m.H || m.V;
  int rc = zone_text_map && zone_graphics_map ? 0 : -2;
  // 1, 2. The host's regions into the maps.
  zone_host_text_unchanged = kind_flags[ZONE_FLAG_TEXT] ? 0 : 1;
  // A successful text drawing clears the text flag, which is why zone_host_text_unchanged had to
  // be set before this loop.
  for (int32_t k : {REG_KIND_TEXT, REG_KIND_HLINE, REG_KIND_VLINE, REG_KIND_GRAPHICS}) {
    if (rc != 0) break;
    if (zone_draw_kind(k) != 0) rc = -4;
  }
  // 3. The handles of host text taken in whole.
  uint8_t* table = nullptr;
  if (rc == 0 && text_or_rules) {
    table = static_cast<uint8_t*>(mem_alloc_nonfatal(256));
    if (!table) rc = -2;
    if (table) {
      // Indexed by label. It must be filled while the regions still exist: after their removal the
      // maps hold just the handles, with no attributes to look up.
      std::memset(table, 0, 256);
      region_rewind(REG_KIND_TEXT);
      for (int h; (h = region_next(REG_KIND_TEXT)) >= 0;) {
        const int32_t a = region_get(h, 2);
        if (a == 1 || a == 2) table[h & 0xFF] = 1;
      }
    }
  }
  // 4. The host's regions live on as areas of the maps only.
  if (rc == 0) region_remove_list(REG_LIST_ALL, 0);
  // 5 to 8.
  if (rc == 0) rc = zone_masks(m, table);
  mem_free(table);
  // 9. The zone steps; the rules become text.
  if (rc == 0 && text_or_rules) {
    // The zone steps start with each label standing for itself.
    zone_label_forward_reset();
    rc = zone_steps_run();
    if (rc == 0) rc = zone_step_smooth();
    if (rc == 0) {
      regions_become_text(REG_KIND_HLINE);
      regions_become_text(REG_KIND_VLINE);
    }
  }
  // 10. The header band.
  if (rc == 0 && zone_host_text_unchanged) rc = zone_top_band(zone_text_map, REG_KIND_TEXT);
  zone_map_extend_by_list(REG_KIND_TEXT, zone_text_map);
  // 11. The reading order into attribute 10.
  if (rc == 0 && text_or_rules) rc = zone_layout_order();
  // 12. The runs.
  if (rc == 0) rc = zone_map_build_runs(zone_text_map, REG_LIST_LINES);
  if (rc == 0) rc = zone_map_build_runs(zone_graphics_map, REG_KIND_GRAPHICS);
  // 13.
  prep_band_frames_free();
  // Once either map holds a zone, no kind counts as waiting to be drawn. With no zones at all the
  // flags stay as they are.
  const int zones = (zone_text_map ? zone_text_map->zone_count : 0) +
                    (zone_graphics_map ? zone_graphics_map->zone_count : 0);
  if (zones != 0) flags_clear();
  return rc;
}

namespace {

// Sorts the first group of consecutive runs with `label` by row, then x0,
// exchanging the row and x fields (selection sort along the list).
void runs_group_sort(KDL_CELLMAP* map, int label) {
  // Moving along the run list takes the previous run as well as the current one, so the two are
  // advanced together throughout.
  const KDL_CELLRUN* prev = nullptr;
  KDL_CELLRUN* cur = map->runs_head;
  while (cur && cur->label != label) {
    KDL_CELLRUN* next = zone_run_step(prev, cur);
    prev = cur;
    cur = next;
  }
  for (; cur && cur->label == label;) {
    KDL_CELLRUN* next = zone_run_step(prev, cur);
    const KDL_CELLRUN* jp = cur;
    for (KDL_CELLRUN* j = next; j && j->label == label;) {
      // Values are exchanged and the runs stay where they are, so the step pointers remain valid.
      // From (5, 10), (3, 4), (3, 1) the first round brings (3, 1) to the front.
      if (j->row < cur->row || (j->row == cur->row && j->x0 < cur->x0)) {
        std::swap(cur->row, j->row);
        std::swap(cur->x0, j->x0);
        std::swap(cur->x1, j->x1);
      }
      KDL_CELLRUN* jn = zone_run_step(jp, j);
      jp = j;
      j = jn;
    }
    prev = cur;
    cur = next;
  }
}

}  // namespace

// Turns a zoned page by 180 degrees: regions first, then the maps, the reading order and the runs.
// Returns -1 when there are no regions, runs or zones, otherwise 0 or a step's failure.
int zone_turn_half(void) {
  KDL_CELLMAP* const tm = zone_text_map;
  KDL_CELLMAP* const gm = zone_graphics_map;
  const bool runs = (tm && tm->run_count > 0) || (gm && gm->run_count > 0);
  if (D_RegionCount(REG_LIST_ALL) <= 0 || !runs) return -1;
  // 2. The regions turn; joins of the turned page are followed.
  region_rotate180();
  zone_label_forward_reset();
  // Comes after the reset so that the joins it records are the ones read below.
  zone_step_small_absorb();
  uint8_t final_label[256];
  bool merged[256] = {};
  int merged_count = 0;
  for (int l = 0; l < 256; l++) {
    // Cell values above REG_MAX_HANDLE are not region handles and keep their value.
    const int f = l <= REG_MAX_HANDLE ? zone_label_final(l) : l;
    final_label[l] = uint8_t(f);
    // Marks the labels that others were joined into, each counted once: 3 to 5 and 4 to 5 give one
    // merged label, 5.
    if (f != l && !merged[f]) merged[f] = true, merged_count++;
  }
  // 3. The maps.
  const int w = eng_page_image.width;
  zone_map_turn_half(tm, final_label, w);
  zone_map_turn_half(gm, final_label, w);
  // 4. The layout blocks and reading order anew.
  const int order_rc = zone_layout_order();
  if (order_rc != 0) return order_rc;
  // 5. The order of the runs.
  if (gm) zone_map_order_runs(gm, REG_KIND_GRAPHICS);
  const int rc = tm ? zone_map_order_runs(tm, REG_LIST_LINES) : 0;
  // A merged label's group holds runs of several former labels, so its rows may be out of order.
  // The sort has to follow zone_map_order_runs, because it handles just the first unbroken group
  // of a label.
  if (tm && merged_count > 0)
    for (int label = 1; label < 256; label++)
      if (merged[label]) runs_group_sort(tm, label);
  // 6.
  const int zones = (tm ? tm->zone_count : 0) + (gm ? gm->zone_count : 0);
  if (zones == 0) return -1;
  if (rc == 0) flags_clear();
  return rc;
}
