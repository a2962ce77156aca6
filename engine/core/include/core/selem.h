// selem.h: structuring elements, the engine's element sets and the
// registry of compiled element routines.
//
//   record:     KDL_SELEM, selem_cells_new, selem_free
//   compiling:  selem_compile_erosion, selem_compile_dilation
//   registry:   selem_registry, selem_registry_count, selem_register,
//               selem_compile_registered, selem_release_code, selem_registry_clear
//   sets:       selem_init, selem_build_all, selem_free_all,
//               selem_set_build, selem_set_register, selem_set_free, selem_set_clear,
//               selem_small_build, selem_small_register, selem_small_free,
//               selem_small_clear, selem_make_pair, selem_make_vline
//   elements:   the 25 named elements, selem_pairs_left, selem_pairs_right,
//               selem_vlines, the 16 thickening templates, selem_small_other
//
// Start-up calls selem_init, selem_build_all, selem_compile_registered;
// each page's preparation ends with selem_release_code; shutdown calls
// selem_free_all.
#pragma once
#include <cstdint>

struct PM_ROUTINE;

// One structuring element. A cell at column x, row y stands for the pixel
// offset (x - centre_x, y - centre_y) from the pixel under the centre.
// 64-bit: the two routine fields hold routine records (pixmill/shrip.h)
// where 32-bit code held the routines' code addresses.
struct KDL_SELEM {
  uint16_t width;              // cell columns, at least 1
  uint16_t height;             // cell rows, at least 1
  uint16_t centre_x;
  uint16_t centre_y;
  uint16_t** cells;            // height rows of width cells: 0 ignore, 1 hit, 2 miss
  uint16_t separable;          // 1: all hits, a full rectangle (own path: row pass + column pass)
  PM_ROUTINE* erosion_code;    // compiled erosion routine, or null; owned
  PM_ROUTINE* dilation_code;   // compiled dilation routine, or null; owned
  uint32_t use_code;           // 1 while compiled routines may be used
  uint32_t code_step;          // destination bytes one routine call covers in a row (4)
};

// Keep flags of a registry entry: compile at start-up, keep across pages.
enum : uint8_t { SELEM_KEEP_DILATION = 1, SELEM_KEEP_EROSION = 2 };
enum { SELEM_REGISTRY_SIZE = 200 };

struct KDL_SELEM_ENTRY {
  KDL_SELEM* element;  // borrowed; null entries are skipped
  uint8_t keep;        // SELEM_KEEP_* bits
};

extern KDL_SELEM_ENTRY selem_registry[SELEM_REGISTRY_SIZE];
extern int selem_registry_count;

// ---- records ----

// selem_cells_new: a row table of `height` rows of `width` cells, all 0
// (mem_alloc). Null, with nothing left allocated, when memory is short.
uint16_t** selem_cells_new(int width, int height);

// selem_new: a zeroed header (mem_calloc) with cells from the digits of
// `rows` ('0', '1', '2'; any other character is skipped), the given
// centre and separable flag, use_code 1. Null when memory is short.
KDL_SELEM* selem_new(int width, int height, int centre_x, int centre_y, const char* rows,
                     int separable);

// selem_free: frees the cells, both routines and the header; *element :=
// null. A null pointer or element is left alone.
void selem_free(KDL_SELEM** element);

// ---- compiling ----

// selem_compile_erosion: (re)generates the element's erosion routine into
// erosion_code (an earlier routine is released first). Returns the
// routine's size in bytes, or 0 (null element, no memory for the flat
// cells, or the generator refused); on 0 erosion_code is null.
int32_t selem_compile_erosion(KDL_SELEM* element);
// The same for dilation_code.
int32_t selem_compile_dilation(KDL_SELEM* element);

// ---- registry ----

// selem_register: appends an entry (element may be null) with the keep
// flags given as booleans. Returns its index, or -1 when full.
int selem_register(KDL_SELEM* element, int keep_dilation, int keep_erosion);

// selem_compile_registered: for every entry with an element, in index
// order, compiles the routines its keep flags name while use_code is 1; a
// compilation that leaves no routine clears use_code. Returns 0.
int selem_compile_registered(void);

// selem_release_code: frees every routine whose keep flag is clear.
// Returns 0.
int selem_release_code(void);

// selem_registry_clear: empties the registry (the elements stay).
void selem_registry_clear(void);

// ---- sets ----

// selem_init: every set variable and array pointer := null.
void selem_init(void);

// selem_build_all: frees both sets, builds and registers the main set, then
// (when that succeeded) the small set. Returns 0, or -2 when memory was
// short (elements built so far remain; see selem_set_build).
int selem_build_all(void);

// selem_free_all: frees both sets and empties the registry, so that no
// entry refers to a freed element.
void selem_free_all(void);

// Main set: the pair arrays and vertical lines (registered as built) and
// the 25 named elements. selem_set_build returns 0 or -2 (first failing
// allocation; later elements stay null).
int selem_set_build(void);
void selem_set_register(void);
void selem_set_free(void);
void selem_set_clear(void);

// Small set: 39 hit-or-miss elements. selem_small_build returns 0 or -2.
int selem_small_build(void);
void selem_small_register(void);
void selem_small_free(void);
void selem_small_clear(void);

// selem_make_pair: element n (0..30) of a two-point array: width n + 2,
// cells 1 at both ends, centre at the left end (side 1, stored in
// selem_pairs_left) or the right end (else, selem_pairs_right); registered.
// Returns 0, -1 for a bad n, a missing array or an entry already built,
// -2 when memory is short.
int selem_make_pair(int n, int side, int keep_dilation, int keep_erosion);

// selem_make_vline: the vertical line of n rows (1..39), centre row n / 2,
// stored at selem_vlines[n] and registered. Returns 0, -1, or -2.
int selem_make_vline(int n, int keep_dilation, int keep_erosion);

// ---- the elements ----

enum { SELEM_PAIRS = 31, SELEM_VLINES = 40, SELEM_SMALL_OTHER = 23 };

extern KDL_SELEM* selem_dot;
extern KDL_SELEM* selem_box2;
extern KDL_SELEM* selem_box3;
extern KDL_SELEM* selem_box4;
extern KDL_SELEM* selem_box5;
extern KDL_SELEM* selem_box6;
extern KDL_SELEM* selem_hpair;
extern KDL_SELEM* selem_hpair_r;
extern KDL_SELEM* selem_vpair;
extern KDL_SELEM* selem_hline3;
extern KDL_SELEM* selem_hline3_r;
extern KDL_SELEM* selem_hline3_l;
extern KDL_SELEM* selem_rect3x2;
extern KDL_SELEM* selem_rect2x3;
extern KDL_SELEM* selem_rect4x2;
extern KDL_SELEM* selem_rect2x4;
extern KDL_SELEM* selem_rect5x3;
extern KDL_SELEM* selem_rect3x5;
extern KDL_SELEM* selem_cross3;
extern KDL_SELEM* selem_round4;
extern KDL_SELEM* selem_disc6;
extern KDL_SELEM* selem_round4x3;
extern KDL_SELEM* selem_round3x4;
extern KDL_SELEM* selem_antidiag2;
extern KDL_SELEM* selem_diag2;

extern KDL_SELEM** selem_pairs_left;   // SELEM_PAIRS entries
extern KDL_SELEM** selem_pairs_right;  // SELEM_PAIRS entries
extern KDL_SELEM** selem_vlines;       // SELEM_VLINES entries, some null

extern KDL_SELEM* selem_edge_top;
extern KDL_SELEM* selem_edge_bottom;
extern KDL_SELEM* selem_edge_left;
extern KDL_SELEM* selem_edge_right;
extern KDL_SELEM* selem_half_top_left;
extern KDL_SELEM* selem_half_top_right;
extern KDL_SELEM* selem_half_left_top;
extern KDL_SELEM* selem_half_left_bottom;
extern KDL_SELEM* selem_half_bottom_left;
extern KDL_SELEM* selem_half_bottom_right;
extern KDL_SELEM* selem_half_right_top;
extern KDL_SELEM* selem_half_right_bottom;
extern KDL_SELEM* selem_corner_nw;
extern KDL_SELEM* selem_corner_ne;
extern KDL_SELEM* selem_corner_se;
extern KDL_SELEM* selem_corner_sw;
// The small set's elements that no operation uses, in build order.
extern KDL_SELEM* selem_small_other[SELEM_SMALL_OTHER];
