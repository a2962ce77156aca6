// region.h: the region store.
//
//   records:      KDL_REGION, eng_region_attr_table, kinds REG_KIND_*,
//                 designators REG_*, flags REG_FLAG_*
//   entries:      D_SetRegion, D_InspectRegion, D_RemoveRegion,
//                 D_ResetSequencer, D_ResetRegionOutput, D_ProcessRegion,
//                 D_GetRegion, D_RegionCount
//   store:        region_init, region_create, region_create_simple,
//                 region_next, region_inspect, region_get, region_get_ptr,
//                 region_attr, region_mark, region_has_flags, region_record
//   regions:      region_make_page, region_remove, region_remove_list,
//                 region_purge, region_rotate180, region_find_containing
//   lists:        region_rewind, region_cursors_save, region_cursors_restore,
//                 region_count_set, region_current_get
//   output:       region_output_release, region_graphics_prepare
//   files:        eng_file_check
//
// Regions have handles 1 to 250; region 0 holds the session's defaults
// for new regions. Designators name a region (0 to 250), a new region
// (252) or a list with a cursor (261 to 268). Every record lives in the
// pool "region" with its polygon kept inline behind it.
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct TAGOBJ;
struct KDL_OPTION;
struct KDL_IOP;

enum : int32_t {
  REG_KIND_EXCLUDE = 262,
  REG_KIND_TEXT = 263,
  REG_KIND_GRAPHICS = 264,
  REG_KIND_VLINE = 265,
  REG_KIND_HLINE = 266,
};

enum : int32_t {
  REG_MAX_HANDLE = 250,
  REG_NEW = 252,         // a new region with the lowest free handle
  REG_LIST_ALL = 261,    // all regions, handle order; 262..266 by kind
  REG_LIST_LINES = 267,  // text regions by attribute 10
  REG_LIST_DRAW = 268,   // all regions by attribute 3
  REG_EVERY = -777,      // every list or every region (rewind, removal)
};

// Flag word bits (attribute 23).
enum : int32_t {
  REG_FLAG_ENGINE = 0x100,    // made by the engine
  REG_FLAG_HOST = 0x200,      // set by the host
  REG_FLAG_CLUSTERS = 0x4000, // recognition builds clusters in it
  REG_FLAG_LINES = 0x8000,    // recognition's line store; region text output
};

// One region. The attribute tag of each word in brackets.
// 64-bit: the output, line and polygon words and the three strings are
// pointers, so the record is not 25 32-bit words; the order is kept.
struct KDL_REGION {
  void* output;          // [20] KDL_REGION_OUTPUT in progress, or null
  void* lines;           // [22] cleared when text output is released
  KDL_POLYGON* polygon;  // [21] the inline polygon behind the record
  int32_t flags;         // [23] REG_FLAG_*
  int32_t handle;
  int32_t kind;          // [1] REG_KIND_*
  int32_t attr2;         // [2]
  int32_t parent;        // [24] handle of the region this is a part of, or 0
  int32_t next_sub;      // [25] chain of sub-regions (rebuilt by list updates)
  int32_t attr3;         // [3] sort key of list 268
  int32_t attr5;         // [5]
  int32_t attr6;         // [6]
  int32_t attr7;         // [7] nonzero: attribute 4 joins the language word
  int32_t attr4;         // [4] language bits
  int32_t attr8;         // [8] output kind
  int32_t attr9;         // [9]
  int32_t attr10;        // [10] sort key of list 267
  int32_t attr11;        // [11]
  int32_t attr12;        // [12]
  int32_t attr13;        // [13]
  int32_t attr15;        // [15]
  int32_t attr14;        // [14]
  char* str16;           // [16] engine copies of the string attributes
  char* str17;           // [17]
  char* str18;           // [18]
};

// The attribute table: tag, kind, default, lock 0x480 (recognition or
// region graphics preparation running); targets are the words of the
// store's working record.
extern KDL_OPTION eng_region_attr_table[];

// ---- engine entries (state gate first; -120 when refused) ----

// D_SetRegion (gate 49): creates (252) or changes the region named.
//   count, items   attributes to apply in order (borrowed)
//   polygon        outline copied into the region, or null (borrowed)
// Refused with -100: a negative count, a null array with items, tag 2
// with value 2 or 3, tag 9 with value 2, the pointer tags 20, 21 and 22,
// and a polygon zone_pgon_check refuses. A new region is flagged 0x200.
// With a tag-14 item other than 1 the region must have attribute 14 = 4,
// 9 = 8 and 12, 13 dividing the page's x and y dpi by one quotient of 2, 4
// or 8; else -220 (the region stays as made). Result: the handle, or the
// error of region_create.
int D_SetRegion(int32_t designator, int32_t count, const TAGOBJ* items,
                const KDL_POLYGON* polygon);

// D_InspectRegion (gate 26): region_inspect. -100 for a negative count or
// a null array with items.
int D_InspectRegion(int32_t designator, int32_t count, TAGOBJ* items, KDL_POLYGON* polygon);

// D_RemoveRegion (gate 47): region_remove; -777 removes every region but
// region 0 (result 0); region 0 gives -220.
int D_RemoveRegion(int32_t designator);

// D_ResetSequencer (gate 43): region_rewind. Returns 0.
int D_ResetSequencer(int32_t designator);

// D_ResetRegionOutput (gate 41): starts a text region's output
// (out_region_reset with attribute 8) or, with a page image (state
// 0x10000, else -120), a graphics region's (region_graphics_prepare, then
// out_region_output_new). Other kinds -220. The handle, or an error.
int D_ResetRegionOutput(int32_t designator);

// D_ProcessRegion (gate 36): -240 without an output record; text: -120
// while region text output runs (state 0x200), else out_region_process
// with 0x200 set around it; graphics: out_region_image_write. Other kinds
// -220.
int D_ProcessRegion(int32_t designator);

// D_GetRegion (gate 16): hands at most `count` pending output bytes to
// `iop` (borrowed) through out_region_get (text, state 0x200 set around
// it) or out_region_image_get (graphics). -240 without an output record,
// -220 for other kinds. The bytes handed over, or an error (-590: no more).
int D_GetRegion(int32_t designator, int32_t count, const KDL_IOP* iop);

// D_RegionCount (no gate): the count of list 261 to 266; -220 otherwise.
int D_RegionCount(int32_t list);

// ---- store ----

// region_init: start-up. Makes the pool "region" (kept while it lives),
// removes every region including region 0, makes region 0 from the
// table's defaults, rewinds the cursors, clears the language word.
// 0, or -130 when the pool or region 0 cannot be made.
int region_init(void);

// region_create: creates or changes the region the designator resolves
// to; a new region starts as a copy of region 0 (or of the defaults) with
// its handle as attributes 3 and 10. Attributes apply in order with the
// table's set rule; tag 21 names a polygon to copy, like `polygon`. A
// failure of any kind leaves every region as it was. Result: the handle;
// -220 bad designator, -130 no memory, -101 unknown tag, -120 locked.
int region_create(int32_t designator, int32_t count, const TAGOBJ* items,
                  const KDL_POLYGON* polygon);

// region_create_simple: region_create with the one integer attribute.
int region_create_simple(int32_t designator, uint32_t tag, int32_t value);

// region_next: resolves a designator: 0..250 to itself, 252 to the lowest
// free handle (1 up to highest in use + 1, at most 250), a list to its next
// region (advancing the cursor). -1 when there is none.
int region_next(int32_t designator);

// region_inspect: reads attributes into items (strings into the callers'
// buffers), stopping at the first error; with `polygon` (its count the
// capacity of its vertex array) copies the box and at most that many
// vertices and sets the count copied; the vertex pointer stays. Result:
// the handle, -220, or the first error.
int region_inspect(int32_t designator, int32_t count, TAGOBJ* items, KDL_POLYGON* polygon);

// The integer attribute `tag`; -220 bad designator, -101 no such integer tag.
int32_t region_get(int32_t designator, uint32_t tag);
// The pointer or string attribute; null when none or for a bad designator.
void* region_get_ptr(int32_t designator, uint32_t tag);
// The attribute's word (an integer or a pointer); 0 for a bad designator.
intptr_t region_attr(int32_t designator, uint32_t tag);
// ORs bits into the flag word. The handle, or -220.
int region_mark(int32_t designator, int32_t bits);
// The handle when the flag word has any of the bits, 0 when not, -220 for
// a bad designator.
int region_has_flags(int32_t designator, int32_t bits);
// The record of a handle, or null. Borrowed; valid until the region
// changes or goes.
KDL_REGION* region_record(int32_t handle);

// region_make_page (gate 32): a new region of `kind` over the whole page
// (the page's origin, width and rows), attribute 3 = -1, flagged 0x100.
// The handle or an error.
int region_make_page(int32_t kind);

// region_remove: removes the region (a region that is no part of another
// takes its sub-regions with it) and updates the lists. Region 0 cannot
// be removed here. The handle, or -220.
int region_remove(int32_t designator);
// region_remove_list: removes every region of list 261..266 (-777: all),
// and region 0 too when `with_zero` is nonzero; lists updated.
void region_remove_list(int32_t list, int with_zero);
// region_purge: removes the engine-made (0x100) regions of `kind`.
void region_purge(int32_t kind);
// region_rotate180: turns every region's box and polygon by a half turn
// inside the page (its width and rows); cursors kept. Turned coordinates
// are held to the 16-bit range: an outline reaching beyond it is cut at
// its edge and, when no simple outline is left, dropped (count 0, the box
// kept); status 15 then follows.
void region_rotate180(void);
// region_find_containing: the first sub-region of `parent` whose box holds
// the given box; 0 when none, -220 for a bad parent.
int region_find_containing(int32_t parent, int top, int bottom, int left, int right);

// ---- lists ----

// Rewinds one list's cursor (261..268) or all (-777); others are ignored.
void region_rewind(int32_t list);
void region_cursors_save(int32_t cursors[8]);
void region_cursors_restore(const int32_t cursors[8]);
// The number of regions set by the host (flag 0x200): all (261) or of the
// kind 262..266; -220 otherwise.
int region_count_set(int32_t list);
// The page's language word: the OR of attribute 4 over the text regions
// whose attribute 7 is not 0.
int32_t region_current_get(void);

// ---- output ----

// region_output_release: a text region's line word is cleared and flags
// 0x4000 and 0x8000 set; its output record is freed by its owner and the
// output word cleared.
void region_output_release(int32_t handle);
// region_graphics_prepare: with a page image (state 0x10000) of depth
// above 0, draws the regions of `kind` into their zone map with state
// 0x400 set around it. 0 or the drawing's result.
int region_graphics_prepare(int32_t kind);

// eng_file_check: 0 when `path` names an existing file and, with mode bit
// 2 (writing), one that may be written; else -1.
int eng_file_check(const char* path, int32_t mode);
