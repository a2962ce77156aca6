// zone.h: automatic zoning of a page: masks and host regions become zones
// of the region store with polygon outlines, kept in the zone maps.
//
//   change flags:  zone_kind_flags_clear, zone_kind_mark, zone_kinds_mark_present,
//                  zone_kind_flags, zone_text_count
//   state:         zone_host_text_unchanged, zone_text_coarsened
//   forwarding:    zone_label_forward, zone_label_forward_reset, zone_label_final
//   host regions:  zone_draw_kind, zone_map_draw_regions, zone_map_check_polygons,
//                  zone_map_extend_by_list, zone_host_text_join
//   masks:         zone_map_to_regions, zone_text_to_regions
//   page:          zone_page, zone_top_band, zone_turn_half
//
// Zoning is the band driver's last pass under PREP_ZONE. It draws the host's
// regions into the maps, removes every region, and makes zones from the
// mask frames of the band driver (prep_text_mask, prep_text_mask2,
// prep_picture_mask, prep_hline_mask, prep_vline_mask, one pixel a cell),
// bound to the host's areas; exclusion regions cut areas out. Region
// attribute 2 of a zone: 4 for text starting in the second text mask, 1
// for text in a ruled grid found while coarsening, 0x400 for the header
// band zone.
#pragma once
#include <core/bbox.h>

#include <cstdint>

#include <core/frame.h>

struct KDL_CELLMAP;

// ---- change flags ----

// Index of each kind's flag in zone_kind_flags.
enum { ZONE_FLAG_TEXT = 0, ZONE_FLAG_GRAPHICS = 1, ZONE_FLAG_HLINE = 2, ZONE_FLAG_VLINE = 3 };

// zone_kind_flags_clear: the zoned text total and the four change flags := 0
// (part of the new-page reset).
void zone_kind_flags_clear(void);
// zone_kind_mark: the flag of kind 263, 264, 265 or 266 := 1; 262 raises the
// text flag when list 263 holds regions and the graphics flag when list 264
// does; other kinds nothing. The region store calls it when a region gets a
// polygon and when one is removed.
void zone_kind_mark(int32_t kind);
// zone_kinds_mark_present: the text (graphics) flag := 1 when list 263
// (264) holds regions.
void zone_kinds_mark_present(void);
// The four change flags (ZONE_FLAG_*), for readers and tests.
const uint16_t* zone_kind_flags(void);
// zone_text_count: host text regions drawn into the text map since the last
// reset.
uint32_t zone_text_count(void);

// 1 when the text flag was clear as zone_page began (enables the header
// band zone); 1 once a text zoning had to coarsen the text mask.
extern uint16_t zone_host_text_unchanged;
extern uint16_t zone_text_coarsened;

// ---- label forwarding ----

// Entry i: the label zone i was joined into; i: it stands; 0: dropped.
extern uint8_t zone_label_forward[256];
// zone_label_forward_reset: every entry names itself.
void zone_label_forward_reset(void);
// zone_label_final: follows the entries from `label` to one that names
// itself; at most 256 steps, 0 when they end in a loop.
int zone_label_final(int label);

// ---- host regions ----

// zone_draw_kind: draws the changed host regions of `kind` (263, 264, 265,
// 266) into its map (text, rules: the text map; graphics: the graphics map)
// and lowers the kind's flag. 0 at once when no flag is set. Text is first
// joined (zone_host_text_join) on a page that was not deskewed while
// engine value 19 is 0. Region cursors are kept. Result through
// prep_set_result: 0, -130 (memory), -250 (a polygon outside its map),
// -800 (anything else).
int zone_draw_kind(int32_t kind);
// zone_map_draw_regions: resets the map (cells made), draws every region of
// `kind` in the order of list 268 with its handle as label (later ones over
// earlier), cuts out the exclusion regions drawn before each and, for text,
// the cells where a vertical rule meets a horizontal one from the side, and
// builds the runs (text by list 267, graphics by 264). 0, -2, -7 (a
// polygon that does not fit the map), -9 (ordering) or a drawing failure.
int zone_map_draw_regions(int32_t kind, KDL_CELLMAP* map);
// zone_map_check_polygons: 0 when every region of `list` has its box, in
// cells, inside the map and equal to the box of its vertices in cells; -7.
int zone_map_check_polygons(int32_t list, KDL_CELLMAP* map);
// zone_map_extend_by_list: the extent widened by every region's box in cells.
void zone_map_extend_by_list(int32_t list, KDL_CELLMAP* map);
// zone_host_text_join: joins host text regions (in list 267's order) that
// overlap their next one a little from above into one union outline.
// 0, -2, -4 (the store refused a polygon) or the union's failure.
int zone_host_text_join(void);

// ---- masks into zones ----

// zone_map_to_regions: each 4-connected area of mask AND limit becomes a
// region of `kind` with its traced outline in page pixels, labelled in the
// map. When the region table runs full, the regions of the kind go, the
// mask is dilated by 3 rows and zoning repeats; a repeat that can make no
// region or no longer changes the mask ends it with -4. The mask is
// changed. 0, -2, -4 (sizes differ, a polygon refused, no room), or a
// trace's failure.
int zone_map_to_regions(KDL_FRAME* mask, KDL_FRAME* limit, KDL_CELLMAP* map, int32_t kind);
// zone_text_to_regions: as zone_map_to_regions for text with the forced
// text F (mask := mask AND limit OR F); a full table first joins the ruled
// grids into the mask (once, when both rule masks hold pixels), then
// dilates it by 3 x 3 (zone_text_coarsened := 1). Attribute 2 as in the
// file comment.
int zone_text_to_regions(KDL_FRAME* mask, KDL_FRAME* mask2, KDL_FRAME* limit, KDL_FRAME* forced,
                         KDL_CELLMAP* map);

// ---- the page ----

// zone_page: zones the page from the masks whose found flags are set (a
// flag whose mask frame is missing counts as clear). Frees the band
// driver's mask frames. 0, -4 (a host kind could not be drawn, before any
// region is removed; or the store refused a region), -2, -9, or a later
// step's status.
int zone_page(uint16_t pictures_found, uint16_t text_found, uint16_t hlines_found,
              uint16_t vlines_found);
// zone_top_band: with a top text limit, a zone of `kind` over the rows above
// it (attribute 2 = 0x400) and the zones there cut below it. 0 or -2.
int zone_top_band(KDL_CELLMAP* map, int32_t kind);
// zone_turn_half: after a half turn of the page, the regions and both
// maps' runs turned with it. 0, -1 (nothing to turn), -9 (ordering).
int zone_turn_half(void);
