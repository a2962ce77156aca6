// cellgrid.h: the cell grid, object descriptions and object scoring.
//
//   records:   KDL_CELL_MAP, KDL_CELL_WINDOW, KDL_OBJECT_DESC,
//              KDL_DESC_MAP, the grid and scoring words
//   grid:      word_cell_setup, word_cell_count, word_cell_window,
//              word_cell_window_meets, word_cell_fill, word_cell_map_mirror,
//              word_cell_maps, rec_box_quadrants, word_describe_object,
//              word_desc_map, word_cell_map_diff
//   scoring:   word_score_setup, word_score_area, word_score_page_start,
//              word_match_templates, word_score_object, word_match_score,
//              word_score_add_guesses, tmpl_text_key, rec_guess_has_source
//
// A box is described by four quadrant maps of black-pixel counts on a
// coarse grid (about 1/65 inch a cell), each anchored at its own corner of
// the box and mirrored so that its first cell is that corner.
#pragma once
#include <core/bbox.h>

#include <cstddef>
#include <cstdint>

struct KDL_BOX;
struct KDL_GUESS;
struct KDL_MPD;
struct KDL_ALTER;

// A map of rows x columns cell counts, row by row. Counts hold at 127.
struct KDL_CELL_MAP {
  uint16_t rows;
  uint16_t columns;
  uint8_t* cells;
};

// A map placed on a box at one of its corners (0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right).
struct KDL_CELL_WINDOW {
  KDL_CELL_MAP* map;
  int16_t top, bottom, left, right;
  uint16_t corner;
};

// One map of a description: its size and where its cells lie, as a byte
// offset from the description's start (so that the description moves and
// saves as one block).
struct KDL_DESC_MAP {
  uint16_t rows;
  uint16_t columns;
  uint32_t offset;
};

// An object description: 4 + the sum of (8 + rows x columns) bytes; the
// cells of the four maps follow the header, map 0 first.
struct KDL_OBJECT_DESC {
  uint16_t density;  // black pixels x 512 / the maps' pixel area, rounded
  uint16_t stroke;   // the box's stroke width
  KDL_DESC_MAP maps[4];
};
static_assert(sizeof(KDL_OBJECT_DESC) == 36, "a description's header is 36 bytes");

enum { CELL_COUNT_MAX = 127 };

// The grid (word_cell_setup) and the scoring constants (word_score_setup).
struct KDL_CELL_GRID {
  uint16_t cell_width, cell_height;
  uint16_t limit;  // cell height x 100 - 1: the largest box a template takes
};
struct KDL_SCORE_CONSTS {
  uint16_t small_slack_y, large_slack_y, small_slack_x, large_slack_x;
  uint16_t min_height, min_width;
  uint32_t score_area, olist_area;
};
struct KDL_SCORE_PAGE {
  uint32_t scored, exact;
  uint16_t learning;
  uint16_t half_inch;
};
extern KDL_CELL_GRID word_cell_grid;
extern KDL_SCORE_CONSTS word_score_consts;
extern KDL_SCORE_PAGE word_score_page;

// ---- grid ----

// Cell width and height (dpi + 32) / 65, at least 1, and the size limit,
// from the resolution record.
void word_cell_setup(void);
// Rows and columns of a box's map (ceil of its height and width by the
// cell's); the result rows x columns + 8.
uint16_t word_cell_count(const KDL_BBOX* box, uint16_t* rows, uint16_t* columns);
// The window of the map's size placed on the box at the corner.
void word_cell_window(const KDL_BBOX* box, int corner, KDL_CELL_MAP* map, KDL_CELL_WINDOW* window);
// 1 when rect overlaps the window (edges inclusive).
int word_cell_window_meets(const KDL_CELL_WINDOW* window, const KDL_BBOX* rect);
// Adds the pixels of the object's fragments inside the window to its map's
// cells (walked from the top, or from the bottom with from_bottom);
// returns the pixels counted.
uint32_t word_cell_fill(const KDL_BOX* object, const KDL_CELL_WINDOW* window, int from_bottom);
// Reverses columns (corners on the right) and rows (corners at the bottom).
void word_cell_map_mirror(const KDL_CELL_WINDOW* window);
// Clears the map, places it at the box's corner, fills it from the object
// (from the bottom for the lower corners) and mirrors it unless corner 0.
void word_cell_maps(const KDL_BOX* object, const KDL_BBOX* box, int corner, KDL_CELL_MAP* map,
                    uint32_t* count);
// The quadrants, split at the middle row and column (both halves hold them).
void rec_box_quadrants(const KDL_BBOX* box, KDL_BBOX* q0, KDL_BBOX* q1, KDL_BBOX* q2,
                       KDL_BBOX* q3);
// A new description of the box (tmpl_data_alloc), or null.
KDL_OBJECT_DESC* word_describe_object(const KDL_BOX* box);
// Map i of a description as a cell map.
KDL_CELL_MAP word_desc_map(const KDL_OBJECT_DESC* desc, int i);
// Sum of squared cell differences of a over b from their first cells (cells
// as signed 8-bit values); cells only one map has count as their own
// square but for its outermost extra row and column (b's always, a's only
// with extra 1). *cells: the cells added.
uint32_t word_cell_map_diff(const KDL_CELL_MAP* a, const KDL_CELL_MAP* b, int extra, uint32_t* cells);

// ---- scoring ----

// Slacks, minimum sizes and area factors, when both resolutions are set.
void word_score_setup(void);
// (300000 + K/2) / K, K = n x (cell area)^2, at least 1; in recognition
// mode 3 the second argument stands for n.
uint32_t word_score_area(int n, int n_mode3);
// Page counters cleared; learning flag and half an inch set.
void word_score_page_start(void);
// The n nearest templates of the current set (one per text key), nearest
// first, into templates and distances; the number found.
int word_match_templates(KDL_BOX* box, uint32_t max_distance, int n, uint32_t area,
                         KDL_MPD** templates, uint32_t* distances);
// Scores the box against the templates; the best score added, or 0.
uint16_t word_score_object(KDL_BOX* box, int threshold, int kind);
uint16_t word_match_score(uint32_t distance, const KDL_ALTER* alt, int threshold);
uint16_t word_score_add_guesses(KDL_BOX* box, int count, KDL_MPD** templates,
                                const uint32_t* distances, int threshold, uint16_t flags);
uint32_t tmpl_text_key(const KDL_MPD* t);
int rec_guess_has_source(const KDL_GUESS* g);
