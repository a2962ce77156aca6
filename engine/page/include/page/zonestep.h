// zonestep.h: the zone step chain that cleans up the zones zoning made.
//
//   records:   ZONE_RECORD, zone_records_build, zone_records_sort
//   measures:  ZONE_MEASURES, zone_measures
//   joins:     zone_join
//   chain:     zone_steps_run
//   steps:     zone_step_smooth, zone_step_graphics_merge, zone_step_graphics_absorb,
//              zone_step_boxes, zone_step_line_join, zone_step_text_merge,
//              zone_step_rule_join, zone_step_small_absorb
//
// Each step works on the regions of the region store: it smooths outlines,
// joins a zone into another (the joined zone's region goes, the other gets
// an outline covering both, the label forwarding table records the join
// and the text map's zone count drops by one) or reshapes zones. At the end
// of the chain the maps' cells are rewritten to the labels that finally own
// them; a non-graphics zone that ended in a graphics zone moves its cells
// into the graphics map. Region attribute 2 of a zone, added here: 1 a
// framed block, 2 a table candidate, 3 a table cell (a sub-region of its
// table); these keep out of the ordinary text joins. Every step returns 0,
// -2 (its arrays refused; nothing changed), -4 (the store refused an
// outline) or the failing outline operation's status; joins made before a
// failure stay.
#pragma once
#include <core/bbox.h>

#include <cstdint>

// One zone a step considers. 64-bit: the polygon header holds a pointer.
struct ZONE_RECORD {
  uint16_t handle;
  int32_t area;   // box area (bottom - top) x (right - left); 0: joined away
  uint32_t kind;  // region kind
  KDL_POLYGON pgon;  // the region's header as the store holds it
};

// The page measures of the steps, in page pixels.
struct ZONE_MEASURES {
  int32_t xdpi, ydpi;
  int32_t text_w, text_h;  // the text map's label extent in pixels, less 1
};

// zone_measures: the page's resolution and the text map's extent.
ZONE_MEASURES zone_measures(void);

// zone_records_build: one record per region of each list in `lists` (n
// lists, in that order) into a new array from the engine's allocator
// (freed with mem_free) with room for `extra` more; *count := records.
// Null when refused.
ZONE_RECORD* zone_records_build(const int32_t* lists, int n, int extra, int* count);
// zone_records_sort: `order` := pointers to the records by box area,
// ascending (a binary heap, 1-based; not stable).
void zone_records_sort(ZONE_RECORD* records, int count, ZONE_RECORD** order);

// zone_join: joins b into a: the outline of b merged with a's box (or
// a's outline with b's box, the smaller by height, or by width with axis
// 1), b's forwarding entry := a's, the text map's zone count one less, b's
// region removed and b's area 0, a's region given the merged outline and
// a's header read again. 0, -4, or the merge's status.
int zone_join(ZONE_RECORD* a, ZONE_RECORD* b, int axis);

// zone_steps_run: the chain (smooth, graphics merge, graphics absorb,
// boxes, line join, text merge, rule join when the horizontal-rule mask
// holds pixels and prep_large_elements is 0, small absorb, text merge),
// then the maps' cells rewritten when any zone was joined or dropped.
int zone_steps_run(void);

int zone_step_smooth(void);
int zone_step_graphics_merge(void);
int zone_step_graphics_absorb(void);
int zone_step_boxes(void);
int zone_step_line_join(void);
int zone_step_text_merge(void);
int zone_step_rule_join(void);
int zone_step_small_absorb(void);
