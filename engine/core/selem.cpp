// selem.cpp: structuring elements, the engine's two element sets and the
// registry of compiled routines.
//
//   records:    selem_cells_new, selem_new, selem_free
//   compiling:  selem_compile_erosion, selem_compile_dilation
//   registry:   selem_register, selem_compile_registered, selem_release_code,
//               selem_registry_clear
//   main set:   selem_make_pair, selem_make_vline, selem_set_build,
//               selem_set_register, selem_set_free, selem_set_clear
//   small set:  selem_small_build, selem_small_register, selem_small_free,
//               selem_small_clear
//   both:       selem_init, selem_build_all, selem_free_all
#include "core/selem.h"

#include <pixmill/shrip.h>

#include <cstring>

#include "core/mem.h"

// Entries only borrow their elements; the named variables and the arrays below own them. An
// entry's index is what selem_register returns.
KDL_SELEM_ENTRY selem_registry[SELEM_REGISTRY_SIZE];
int selem_registry_count = 0;

KDL_SELEM* selem_dot;
KDL_SELEM* selem_box2;
KDL_SELEM* selem_box3;
KDL_SELEM* selem_box4;
KDL_SELEM* selem_box5;
KDL_SELEM* selem_box6;
KDL_SELEM* selem_hpair;
// Same two cells as selem_hpair, but with the centre on the right cell instead of the left.
KDL_SELEM* selem_hpair_r;
KDL_SELEM* selem_vpair;
// The three hline3 elements share their cells and differ only in the centre column: 1 here, 2 for
// _r and 0 for _l.
KDL_SELEM* selem_hline3;
KDL_SELEM* selem_hline3_r;
KDL_SELEM* selem_hline3_l;
KDL_SELEM* selem_rect3x2;
KDL_SELEM* selem_rect2x3;
KDL_SELEM* selem_rect4x2;
KDL_SELEM* selem_rect2x4;
KDL_SELEM* selem_rect5x3;
KDL_SELEM* selem_rect3x5;
KDL_SELEM* selem_cross3;
KDL_SELEM* selem_round4;
KDL_SELEM* selem_disc6;
KDL_SELEM* selem_round4x3;
KDL_SELEM* selem_round3x4;
KDL_SELEM* selem_antidiag2;
KDL_SELEM* selem_diag2;

// Slot n holds two points n + 1 apart. The centre is on the left point in this array and on the
// right point in selem_pairs_right.
KDL_SELEM** selem_pairs_left;
KDL_SELEM** selem_pairs_right;
// Indexed by the number of rows, so slot 0 and the heights not listed in vline_rows stay null.
// Check a slot before using it.
KDL_SELEM** selem_vlines;

KDL_SELEM* selem_edge_top;
KDL_SELEM* selem_edge_bottom;
KDL_SELEM* selem_edge_left;
KDL_SELEM* selem_edge_right;
KDL_SELEM* selem_half_top_left;
KDL_SELEM* selem_half_top_right;
KDL_SELEM* selem_half_left_top;
KDL_SELEM* selem_half_left_bottom;
KDL_SELEM* selem_half_bottom_left;
KDL_SELEM* selem_half_bottom_right;
KDL_SELEM* selem_half_right_top;
KDL_SELEM* selem_half_right_bottom;
KDL_SELEM* selem_corner_nw;
KDL_SELEM* selem_corner_ne;
KDL_SELEM* selem_corner_se;
KDL_SELEM* selem_corner_sw;
// The selem_small table fills slots 0 to 22, so SELEM_SMALL_OTHER must be at least 23.
KDL_SELEM* selem_small_other[SELEM_SMALL_OTHER];

namespace {

// One element of a fixed set: where it lives, its shape and keep flags.
struct SELEM_SPEC {
  // Holding the variable's address lets one loop over a table build, register, free or clear the
  // whole set.
  KDL_SELEM** var;
  uint8_t width, height;
  // Digits 0 to 2 are stored as cell values in reading order. The slashes only help the reader,
  // since selem_new skips them, so the digit count must match width x height.
  const char* cells;  // rows separated by '/'
  uint8_t centre_x, centre_y;
  uint8_t separable;
  uint8_t keep;       // SELEM_KEEP_* bits
};

constexpr uint8_t D = SELEM_KEEP_DILATION;
constexpr uint8_t E = SELEM_KEEP_EROSION;

// The main set's named elements, in registration order.
const SELEM_SPEC selem_named[] = {
    {&selem_dot, 1, 1, "1", 0, 0, 1, 0},
    {&selem_box2, 2, 2, "11/11", 0, 0, 1, 0},
    {&selem_box3, 3, 3, "111/111/111", 1, 1, 1, D},
    {&selem_box4, 4, 4, "1111/1111/1111/1111", 1, 1, 1, 0},
    {&selem_box5, 5, 5, "11111/11111/11111/11111/11111", 2, 2, 1, D | E},
    {&selem_box6, 6, 6, "111111/111111/111111/111111/111111/111111", 2, 2, 1, D | E},
    {&selem_hpair, 2, 1, "11", 0, 0, 0, 0},
    {&selem_hpair_r, 2, 1, "11", 1, 0, 0, D | E},
    {&selem_vpair, 1, 2, "1/1", 0, 1, 0, 0},
    {&selem_hline3, 3, 1, "111", 1, 0, 0, D},
    {&selem_hline3_r, 3, 1, "111", 2, 0, 0, D | E},
    {&selem_hline3_l, 3, 1, "111", 0, 0, 0, 0},
    {&selem_rect3x2, 3, 2, "111/111", 1, 0, 1, 0},
    {&selem_rect2x3, 2, 3, "11/11/11", 0, 1, 1, 0},
    {&selem_rect4x2, 4, 2, "1111/1111", 1, 0, 1, 0},
    {&selem_rect2x4, 2, 4, "11/11/11/11", 0, 1, 1, 0},
    {&selem_rect5x3, 5, 3, "11111/11111/11111", 2, 1, 1, 0},
    {&selem_rect3x5, 3, 5, "111/111/111/111/111", 1, 2, 1, 0},
    {&selem_cross3, 3, 3, "010/111/010", 1, 1, 0, 0},
    {&selem_round4, 4, 4, "0110/1111/1111/0110", 1, 1, 0, 0},
    {&selem_disc6, 6, 6, "001100/011110/111111/111111/011110/001100", 2, 2, 0, 0},
    {&selem_round4x3, 4, 3, "0110/1111/0110", 1, 1, 0, 0},
    {&selem_round3x4, 3, 4, "010/111/111/010", 1, 1, 0, 0},
    {&selem_antidiag2, 2, 2, "01/10", 0, 0, 0, 0},
    {&selem_diag2, 2, 2, "10/01", 0, 0, 0, 0},
};
constexpr int SELEM_NAMED = sizeof selem_named / sizeof selem_named[0];
// Adding or removing a row above means changing this count too.
static_assert(SELEM_NAMED == 25);

// The small set, in build and registration order: the thickening
// templates, then the elements no operation uses.
const SELEM_SPEC selem_small[] = {
    {&selem_edge_top, 3, 3, "111/000/020", 1, 1, 0, E},
    {&selem_edge_bottom, 3, 3, "020/000/111", 1, 1, 0, E},
    {&selem_edge_left, 3, 3, "100/102/100", 1, 1, 0, E},
    {&selem_edge_right, 3, 3, "001/201/001", 1, 1, 0, E},
    {&selem_half_top_left, 3, 3, "110/002/020", 1, 1, 0, E},
    {&selem_half_top_right, 3, 3, "011/200/020", 1, 1, 0, E},
    {&selem_half_left_top, 3, 3, "100/102/020", 1, 1, 0, E},
    {&selem_half_left_bottom, 3, 3, "020/102/100", 1, 1, 0, E},
    {&selem_half_bottom_left, 3, 3, "020/002/110", 1, 1, 0, E},
    {&selem_half_bottom_right, 3, 3, "020/200/011", 1, 1, 0, E},
    {&selem_half_right_top, 3, 3, "001/201/020", 1, 1, 0, E},
    {&selem_half_right_bottom, 3, 3, "020/201/001", 1, 1, 0, E},
    {&selem_corner_nw, 3, 3, "110/102/020", 1, 1, 0, 0},
    {&selem_corner_ne, 3, 3, "011/201/020", 1, 1, 0, 0},
    {&selem_corner_se, 3, 3, "020/201/011", 1, 1, 0, 0},
    {&selem_corner_sw, 3, 3, "020/102/110", 1, 1, 0, 0},
    {&selem_small_other[0], 2, 2, "12/11", 0, 1, 0, 0},
    {&selem_small_other[1], 2, 2, "20/12", 0, 1, 0, 0},
    {&selem_small_other[2], 2, 2, "21/11", 1, 1, 0, 0},
    {&selem_small_other[3], 2, 2, "12/20", 0, 0, 0, 0},
    {&selem_small_other[4], 2, 2, "11/12", 0, 0, 0, 0},
    {&selem_small_other[5], 2, 2, "02/21", 1, 1, 0, 0},
    {&selem_small_other[6], 2, 2, "21/02", 1, 0, 0, 0},
    {&selem_small_other[7], 2, 2, "11/21", 1, 0, 0, 0},
    {&selem_small_other[8], 2, 2, "12/21", 1, 0, 0, E},
    {&selem_small_other[9], 2, 2, "21/12", 0, 0, 0, E},
    {&selem_small_other[10], 1, 2, "2/1", 0, 0, 0, 0},
    {&selem_small_other[11], 1, 2, "1/2", 0, 1, 0, 0},
    {&selem_small_other[12], 2, 1, "12", 1, 0, 0, 0},
    {&selem_small_other[13], 2, 1, "21", 0, 0, 0, 0},
    {&selem_small_other[14], 3, 3, "020/212/020", 1, 1, 0, 0},
    {&selem_small_other[15], 3, 3, "102/010/201", 1, 1, 0, 0},
    {&selem_small_other[16], 3, 3, "201/010/102", 1, 1, 0, 0},
    {&selem_small_other[17], 3, 3, "020/212/010", 1, 1, 0, 0},
    {&selem_small_other[18], 3, 3, "010/202/020", 1, 1, 0, 0},
    {&selem_small_other[19], 3, 3, "020/102/020", 1, 1, 0, 0},
    {&selem_small_other[20], 3, 3, "020/201/020", 1, 1, 0, 0},
    {&selem_small_other[21], 4, 6, "2222/2002/2002/2002/2002/2222", 1, 2, 0, E},
    {&selem_small_other[22], 6, 4, "222222/200002/200002/222222", 2, 1, 0, E},
};
constexpr int SELEM_SMALL = sizeof selem_small / sizeof selem_small[0];
static_assert(SELEM_SMALL == 39);

// Kept two-point elements (index n: cells n + 1 apart).
constexpr int pairs_kept_left[] = {1, 2, 3, 4, 5, 6, 9, 12, 14, 18, 19, 20};
// For example, 9 keeps the routines of the element whose points are 10 apart with the centre on
// the right one.
constexpr int pairs_kept_right[] = {1, 2, 4, 5, 6, 8, 9, 14, 19, 20};
// Vertical lines that exist (rows).
constexpr int vline_rows[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                              15, 16, 17, 18, 19, 20, 21, 24, 27, 30, 33, 36, 39};

// Taking the array by reference lets the compiler supply its length, so the lists can grow without
// a separate count.
template <size_t N>
bool listed(const int (&list)[N], int n) {
  for (int v : list)
    if (v == n) return true;
  return false;
}

// The cells flattened row by row into one byte each (mem_alloc), or null.
uint8_t* selem_flatten(const KDL_SELEM* e) {
  // The generators take one contiguous byte block, while the element keeps separately allocated
  // rows of 16-bit cells. The caller releases the block with mem_free.
  uint8_t* flat = static_cast<uint8_t*>(mem_alloc(static_cast<size_t>(e->width) * e->height));
  if (!flat) return nullptr;
  for (int y = 0; y < e->height; ++y)
    for (int x = 0; x < e->width; ++x)
      flat[y * e->width + x] = static_cast<uint8_t>(e->cells[y][x]);
  return flat;
}

// pcgenero and pcgendil share this signature, which is why selem_compile can serve both
// operations.
typedef int (*selem_generator)(int, int, int, int, const uint8_t*, int32_t*, PM_ROUTINE**,
                               int32_t*);

int32_t selem_compile(KDL_SELEM* e, PM_ROUTINE** field, selem_generator gen) {
  if (!e) return 0;
  // The previous routine is released before the generator writes a new one into the same field. A
  // failed recompile therefore doesn't bring the old routine back.
  pcgen_free(field);
  uint8_t* flat = selem_flatten(e);
  if (!flat) return 0;
  // The step goes to the generator by address and is stored back on success, so each compile
  // starts from the value the last one left. Erosion and dilation of an element share this one
  // field.
  int32_t step = static_cast<int32_t>(e->code_step), size = 0;
  int rc = gen(e->width, e->height, e->centre_x, e->centre_y, flat, &step, field, &size);
  mem_free(flat);
  // PIXMILL_ERR_GENERATED is accepted along with PIXMILL_OK, but either counts as success only if
  // a routine was actually delivered.
  if (rc == PIXMILL_OK || rc == PIXMILL_ERR_GENERATED) {
    e->code_step = static_cast<uint32_t>(step);
    // Zero is reserved for failure, so a routine whose reported size isn't positive is returned as
    // 1.
    if (*field) return size > 0 ? size : 1;
  }
  // Reached on a refused code or a missing routine; anything the generator did leave in the field
  // is released.
  pcgen_free(field);
  return 0;
}

// Builds *spec.var; false when memory is short.
bool selem_build_spec(const SELEM_SPEC& s) {
  *s.var = selem_new(s.width, s.height, s.centre_x, s.centre_y, s.cells, s.separable);
  // On failure the variable holds null, which the matching free loop accepts.
  return *s.var != nullptr;
}

void selem_free_array(KDL_SELEM*** array, int count) {
  if (!*array) return;
  // selem_free ignores null slots, so this also handles a partly built array and the gaps in
  // selem_vlines.
  for (int i = 0; i < count; ++i) selem_free(&(*array)[i]);
  mem_free(*array);
  *array = nullptr;
}

}  // namespace

// ---- records ----

uint16_t** selem_cells_new(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  uint16_t** rows = static_cast<uint16_t**>(mem_alloc(sizeof(uint16_t*) * height));
  if (!rows) return nullptr;
  for (int y = 0; y < height; ++y) {
    rows[y] = static_cast<uint16_t*>(mem_alloc(sizeof(uint16_t) * width));
    if (!rows[y]) {
      // Only rows before y were allocated, so only those are undone before the pointer array
      // itself goes.
      for (int i = 0; i < y; ++i) mem_free(rows[i]);
      mem_free(rows);
      return nullptr;
    }
    // Callers rely on a blank grid: selem_make_pair sets just its two end cells and leaves the
    // rest at 0.
    std::memset(rows[y], 0, sizeof(uint16_t) * width);
  }
  return rows;
}

KDL_SELEM* selem_new(int width, int height, int centre_x, int centre_y, const char* rows,
                     int separable) {
  // Zeroed memory starts both routine pointers at null and code_step at 0, the state selem_compile
  // and selem_free expect of an element never compiled.
  KDL_SELEM* e = static_cast<KDL_SELEM*>(mem_calloc(1, sizeof(KDL_SELEM)));
  if (!e) return nullptr;
  e->cells = selem_cells_new(width, height);
  if (!e->cells) {
    mem_free(e);
    return nullptr;
  }
  e->width = static_cast<uint16_t>(width);
  e->height = static_cast<uint16_t>(height);
  e->centre_x = static_cast<uint16_t>(centre_x);
  e->centre_y = static_cast<uint16_t>(centre_y);
  e->separable = static_cast<uint16_t>(separable);
  // Starts at 1 and is dropped to 0 by selem_compile_registered when a wanted routine can't be
  // made.
  e->use_code = 1;
  int i = 0;
  // The index moves on only for accepted digits, and extra digits are ignored. In "010/111/010"
  // with width 3, the fifth digit has i = 4 and lands in cells[1][1]. A null string leaves the
  // grid blank.
  for (const char* p = rows; p && *p && i < width * height; ++p)
    if (*p >= '0' && *p <= '2') {
      e->cells[i / width][i % width] = static_cast<uint16_t>(*p - '0');
      ++i;
    }
  return e;
}

void selem_free(KDL_SELEM** element) {
  if (!element || !*element) return;
  KDL_SELEM* e = *element;
  if (e->cells) {
    // The row count comes from the element itself, so height must not change after selem_new.
    for (int y = 0; y < e->height; ++y) mem_free(e->cells[y]);
    mem_free(e->cells);
  }
  // The element owns its compiled routines, so any pointer to them taken elsewhere ends here.
  pcgen_free(&e->erosion_code);
  pcgen_free(&e->dilation_code);
  mem_free(e);
  *element = nullptr;
}

// ---- compiling ----

int32_t selem_compile_erosion(KDL_SELEM* element) {
  return element ? selem_compile(element, &element->erosion_code, pcgenero) : 0;
}

int32_t selem_compile_dilation(KDL_SELEM* element) {
  return element ? selem_compile(element, &element->dilation_code, pcgendil) : 0;
}

// ---- registry ----

int selem_register(KDL_SELEM* element, int keep_dilation, int keep_erosion) {
  // A full registry refuses the element with -1 and doesn't take it over; otherwise the result is
  // the new entry's index. A null element is accepted and takes a slot, which the loops below
  // skip.
  if (selem_registry_count >= SELEM_REGISTRY_SIZE) return -1;
  KDL_SELEM_ENTRY& entry = selem_registry[selem_registry_count];
  entry.element = element;
  // The arguments are tested only for zero or non-zero, so callers may pass a masked flag bit as
  // well as 1.
  entry.keep = static_cast<uint8_t>((keep_dilation ? SELEM_KEEP_DILATION : 0) |
                                    (keep_erosion ? SELEM_KEEP_EROSION : 0));
  return selem_registry_count++;
}

int selem_compile_registered(void) {
  for (int i = 0; i < selem_registry_count; ++i) {
    KDL_SELEM* e = selem_registry[i].element;
    if (!e) continue;
    // Routines made earlier (a second start-up) are released, not lost.
    pcgen_free(&e->dilation_code);
    pcgen_free(&e->erosion_code);
    // Only kept routines are made here, so an element without keep flags leaves this loop with
    // neither. use_code is not raised again: an element that failed once is passed over until it
    // is rebuilt.
    if ((selem_registry[i].keep & SELEM_KEEP_DILATION) && e->use_code == 1) {
      selem_compile_dilation(e);
      if (!e->dilation_code) e->use_code = 0;
    }
    // If the dilation above failed, use_code is already 0 and the erosion isn't tried. If only the
    // erosion fails, the dilation routine stays in place although use_code becomes 0.
    if ((selem_registry[i].keep & SELEM_KEEP_EROSION) && e->use_code == 1) {
      selem_compile_erosion(e);
      if (!e->erosion_code) e->use_code = 0;
    }
  }
  return 0;
}

int selem_release_code(void) {
  for (int i = 0; i < selem_registry_count; ++i) {
    KDL_SELEM* e = selem_registry[i].element;
    if (!e) continue;
    // This concerns routines compiled outside selem_compile_registered for elements not marked to
    // keep them. Each operation is judged by its own flag, so one routine may go while the other
    // stays.
    if (!(selem_registry[i].keep & SELEM_KEEP_DILATION)) pcgen_free(&e->dilation_code);
    if (!(selem_registry[i].keep & SELEM_KEEP_EROSION)) pcgen_free(&e->erosion_code);
  }
  return 0;
}

void selem_registry_clear(void) {
  // Only the list is emptied; the elements and their routines live on with their owners.
  std::memset(selem_registry, 0, sizeof selem_registry);
  selem_registry_count = 0;
}

// ---- main set ----

int selem_make_pair(int n, int side, int keep_dilation, int keep_erosion) {
  // Side 1 means left; every other value selects the right array.
  KDL_SELEM** array = side == 1 ? selem_pairs_left : selem_pairs_right;
  // An occupied slot is refused rather than overwritten, which would lose the element in it. A
  // null array means selem_set_build hasn't allocated it yet.
  if (!array || n < 0 || n >= SELEM_PAIRS || array[n]) return -1;
  // For n = 3 the element is 5 cells wide with cells 0 and 4 set, and its centre is at 0 on the
  // left side or 4 on the right.
  KDL_SELEM* e = selem_new(n + 2, 1, side == 1 ? 0 : n + 1, 0, nullptr, 0);
  if (!e) return -2;
  e->cells[0][0] = 1;
  e->cells[0][n + 1] = 1;
  // The array takes ownership, and the registry entry made next merely refers to the element.
  array[n] = e;
  selem_register(e, keep_dilation, keep_erosion);
  return 0;
}

int selem_make_vline(int n, int keep_dilation, int keep_erosion) {
  // Unlike the pairs, slot 0 is refused, because n is the height itself. Every height in
  // vline_rows must be below SELEM_VLINES or the whole build fails.
  if (!selem_vlines || n < 1 || n >= SELEM_VLINES || selem_vlines[n]) return -1;
  // Halving rounds down, so an even height puts the centre just below the middle: row 2 of 4,
  // against row 1 of 3.
  KDL_SELEM* e = selem_new(1, n, 0, n / 2, nullptr, 0);
  if (!e) return -2;
  for (int y = 0; y < n; ++y) e->cells[y][0] = 1;
  selem_vlines[n] = e;
  selem_register(e, keep_dilation, keep_erosion);
  return 0;
}

int selem_set_build(void) {
  // These assignments overwrite the old pointers, so an earlier set has to be freed first, as
  // selem_build_all does.
  selem_pairs_left = static_cast<KDL_SELEM**>(mem_calloc(SELEM_PAIRS, sizeof(KDL_SELEM*)));
  selem_pairs_right = static_cast<KDL_SELEM**>(mem_calloc(SELEM_PAIRS, sizeof(KDL_SELEM*)));
  selem_vlines = static_cast<KDL_SELEM**>(mem_calloc(SELEM_VLINES, sizeof(KDL_SELEM*)));
  // Failures here and below leave what was already built in place, for selem_set_free to release.
  if (!selem_pairs_left || !selem_pairs_right || !selem_vlines) return -2;
  for (int n = 0; n < SELEM_PAIRS; ++n) {
    // One list decides both operations: a listed pair keeps its dilation and its erosion, an
    // unlisted one neither.
    int keep = listed(pairs_kept_left, n);
    if (selem_make_pair(n, 1, keep, keep) != 0) return -2;
  }
  for (int n = 0; n < SELEM_PAIRS; ++n) {
    int keep = listed(pairs_kept_right, n);
    if (selem_make_pair(n, 2, keep, keep) != 0) return -2;
  }
  for (int n : vline_rows)
    if (selem_make_vline(n, 1, 1) != 0) return -2;
  // Pairs and lines register themselves as they are made, but these elements don't. They enter the
  // registry later through selem_set_register, behind all pairs and lines.
  for (const SELEM_SPEC& s : selem_named)
    if (!selem_build_spec(s)) return -2;
  return 0;
}

void selem_set_register(void) {
  // Variables still null after a failed build are registered too, and the registry loops step over
  // them.
  for (const SELEM_SPEC& s : selem_named)
    selem_register(*s.var, s.keep & SELEM_KEEP_DILATION, s.keep & SELEM_KEEP_EROSION);
}

void selem_set_free(void) {
  selem_free_array(&selem_pairs_left, SELEM_PAIRS);
  selem_free_array(&selem_pairs_right, SELEM_PAIRS);
  selem_free_array(&selem_vlines, SELEM_VLINES);
  // Freeing resets each variable to null, so calling this again, or before any build, does
  // nothing.
  for (const SELEM_SPEC& s : selem_named) selem_free(s.var);
}

void selem_set_clear(void) {
  // Pointers are dropped without freeing anything, so this suits start-up only. Once elements
  // exist, selem_set_free is the way to let them go.
  selem_pairs_left = selem_pairs_right = selem_vlines = nullptr;
  for (const SELEM_SPEC& s : selem_named) *s.var = nullptr;
}

// ---- small set ----

int selem_small_build(void) {
  // Stops at the first shortage; the elements made before it stay in their variables until
  // selem_small_free.
  for (const SELEM_SPEC& s : selem_small)
    if (!selem_build_spec(s)) return -2;
  return 0;
}

void selem_small_register(void) {
  // The dilation flag is always passed as 0, so selem_compile_registered makes no dilation routine
  // for this set.
  for (const SELEM_SPEC& s : selem_small)
    selem_register(*s.var, 0, s.keep & SELEM_KEEP_EROSION);
}

void selem_small_free(void) {
  for (const SELEM_SPEC& s : selem_small) selem_free(s.var);
}

void selem_small_clear(void) {
  for (const SELEM_SPEC& s : selem_small) *s.var = nullptr;
}

// ---- both sets ----

void selem_init(void) {
  // Call this before the first selem_build_all, not after: that function begins by freeing
  // whatever the pointers refer to, and clearing them later would leak the sets.
  selem_set_clear();
  selem_small_clear();
}

int selem_build_all(void) {
  // Makes a rebuild possible: the old elements are released before their pointers are overwritten,
  // and the registry restarts at index 0.
  selem_free_all();
  int rc = selem_set_build();
  // Registration comes before the result is checked, so even a failed build leaves the named
  // elements' entries in the registry. The small set is not attempted in that case.
  selem_set_register();
  if (rc != 0) return rc;
  rc = selem_small_build();
  selem_small_register();
  // On failure the partial sets remain, and the caller can release them with selem_free_all.
  return rc;
}

void selem_free_all(void) {
  // Between these frees and the clearing of the registry its entries point at released elements,
  // so nothing may walk the registry in that gap.
  selem_set_free();
  selem_small_free();
  selem_registry_clear();
}
