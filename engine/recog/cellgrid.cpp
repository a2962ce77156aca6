// cellgrid.cpp: the cell grid, object descriptions and object scoring.
//
//   grid:     word_cell_setup, word_cell_count, word_cell_window,
//             word_cell_window_meets, word_cell_fill (fill_spans),
//             word_cell_map_mirror, word_cell_maps, rec_box_quadrants,
//             word_describe_object, word_desc_map, word_cell_map_diff
//   scoring:  word_score_setup, word_score_area, word_score_page_start,
//             word_match_templates (in_window, compare, insert),
//             word_score_object, word_match_score, word_score_add_guesses,
//             tmpl_text_key, rec_guess_has_source
#include "recog/cellgrid.h"

#include <core/recparams.h>
#include <core/values.h>
#include <page/prep.h>

#include <cstring>

#include "recog/alt.h"
#include "recog/box.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/span.h"
#include "recog/template.h"

// Cells start at one pixel square, so the divisions by cw() and ch() are never by zero before
// word_cell_setup runs. The 99 fits its formula: 1 * 100 - 1.
KDL_CELL_GRID word_cell_grid = {1, 1, 99};
KDL_SCORE_CONSTS word_score_consts = {1, 1, 1, 1, 1, 1, 1, 1};
// Learning counters shared by word_score_page_start, which resets them, and word_score_object,
// which counts and ends the learning.
KDL_SCORE_PAGE word_score_page;

namespace {

// Fills unused distance slots. It lies far above the 300 and 450 that word_score_object allows as
// distances.
constexpr uint32_t kNoDistance = 100000;

inline int cw() { return word_cell_grid.cell_width; }
inline int ch() { return word_cell_grid.cell_height; }

// Adds span s's pixels of the window to the map's cells of its row.
uint32_t fill_span(const KDL_SPAN* s, const KDL_CELL_WINDOW* w) {
  const int a = s->first > w->left ? s->first : w->left;
  const int b = s->last < w->right ? s->last : w->right;
  if (a > b) return 0;
  KDL_CELL_MAP* m = w->map;
  // The caller has already skipped rows outside the window. Division rounds toward zero, so a row
  // just above the top would otherwise land in cell row 0.
  const int r = (s->row - w->top) / ch();
  if (r < 0 || r >= m->rows) return 0;
  uint8_t* row = m->cells + size_t(r) * m->columns;
  uint32_t n = 0;
  for (int x = a; x <= b;) {
    const int c = (x - w->left) / cw();
    const int cell_end = w->left + (c + 1) * cw() - 1;
    const int to = cell_end < b ? cell_end : b;
    if (c >= m->columns) break;
    const int add = to - x + 1;
    const int v = row[c] + add;
    row[c] = uint8_t(v > CELL_COUNT_MAX ? CELL_COUNT_MAX : v);  // counts hold at 127
    // The full run is counted even when the cell itself stopped at its maximum, so the density
    // worked out from this total does not suffer from the cap.
    n += uint32_t(add);
    x = to + 1;
  }
  return n;
}

void reverse_columns(KDL_CELL_MAP* m) {
  for (int r = 0; r < m->rows; r++) {
    uint8_t* row = m->cells + size_t(r) * m->columns;
    for (int i = 0, j = m->columns - 1; i < j; i++, j--) {
      const uint8_t t = row[i];
      row[i] = row[j];
      row[j] = t;
    }
  }
}

void reverse_rows(KDL_CELL_MAP* m) {
  for (int i = 0, j = m->rows - 1; i < j; i++, j--)
    for (int c = 0; c < m->columns; c++) {
      uint8_t* a = m->cells + size_t(i) * m->columns + c;
      uint8_t* b = m->cells + size_t(j) * m->columns + c;
      const uint8_t t = *a;
      *a = *b;
      *b = t;
    }
}

// Corners are numbered 0 top left, 1 top right, 2 bottom left and 3 bottom right, the same order
// as the boxes from rec_box_quadrants.
inline bool right_corner(int corner) { return corner == 1 || corner == 3; }
inline bool bottom_corner(int corner) { return corner == 2 || corner == 3; }

// ---- template search ----

struct Results {
  KDL_MPD** t;
  uint32_t* d;
  uint32_t* key;
  int n;
  int held;
};

inline int clamp_slack(int slack, int lo, int hi) { return slack < lo ? lo : slack > hi ? hi : slack; }

// The box already read this template exactly with a learned reading.
bool learned_from(const KDL_BOX* box, const KDL_MPD* t) {
  for (const KDL_GUESS* g = box->guesses; g; g = g->next)
    if ((g->state & GSTATE_LEARNED) && g->source == t) return true;
  return false;
}

// Cells word_cell_map_diff adds for maps of these sizes (extra 1).
uint32_t diff_cells(const KDL_CELL_MAP& a, const KDL_CELL_MAP& b) {
  const int ra = a.rows, ca = a.columns, rb = b.rows, cb = b.columns;
  uint32_t n = 0;
  for (int r = 0; r < (ra > rb ? ra : rb); r++)
    for (int c = 0; c < (ca > cb ? ca : cb); c++) {
      const bool in_a = r < ra && c < ca, in_b = r < rb && c < cb;
      if (in_a && in_b) {
        n++;
      } else if (in_a) {
        n += !((ra > rb && r == ra - 1) || (ca > cb && c == ca - 1));
      } else if (in_b) {
        n += !((rb > ra && r == rb - 1) || (cb > ca && c == cb - 1));
      }
    }
  return n;
}

// compare: the template's distance to the box, or a value above cutoff
// when it is rejected. A map whose difference exceeds the limit rejects
// it; so does a distance that can no longer come under the cutoff: the
// sums so far over all the cells the four maps will add (a partial
// distance over the cells so far could reject a template whose whole
// distance is within the cutoff).
uint32_t compare(const KDL_OBJECT_DESC* box_desc, const KDL_OBJECT_DESC* t_desc, uint32_t limit,
                 uint32_t area, uint32_t cutoff, uint32_t* total) {
  KDL_CELL_MAP a[4], b[4];
  uint64_t all = 0;
  for (int i = 0; i < 4; i++) {
    a[i] = word_desc_map(box_desc, i);
    b[i] = word_desc_map(t_desc, i);
    all += diff_cells(a[i], b[i]);
  }
  uint64_t D = 0, C = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t c = 0;
    const uint32_t d = word_cell_map_diff(&a[i], &b[i], 1, &c);
    // On rejection *total stays as the caller set it; it is written only when the four maps have
    // been added up.
    if (d > limit) return cutoff + 1;
    D += d;
    C += c;
    // D can only grow, so dividing the sum so far by the final cell count gives a lower bound on
    // the final distance. With area 50, 200 cells and D at 900 it is (45000 + 100) / 200 = 225,
    // and a cutoff of 224 ends the comparison here.
    if (all && (area * D + all / 2) / all > cutoff) return cutoff + 1;
  }
  *total = uint32_t(D);
  return C ? uint32_t((area * D + C / 2) / C) : 0;
}

void insert(Results* r, KDL_MPD* t, uint32_t distance, uint32_t key) {
  // Stopping at an equal distance puts the new template in front of the ones it ties with.
  int i = 0;
  while (i < r->held && r->d[i] < distance) i++;
  // The same text is held just before the insertion point with a smaller distance. The newcomer
  // takes its slot although it is farther away; the caller's cutoff kept it below the next held
  // distance, so the order still holds.
  if (i > 0 && r->key[i - 1] == key) {
    r->t[i - 1] = t;
    r->d[i - 1] = distance;
    return;
  }
  if (i >= r->n) return;
  // j ends on the slot to overwrite: the one with the same text, else the first free one, else the
  // last one, whose template drops out. The held count grows only in the free-slot case.
  int j = i;
  while (j < r->held && j < r->n - 1 && r->key[j] != key) j++;
  if (j >= r->held && r->held < r->n) r->held++;
  for (int k = j; k > i; k--) {
    r->t[k] = r->t[k - 1];
    r->d[k] = r->d[k - 1];
    r->key[k] = r->key[k - 1];
  }
  r->t[i] = t;
  r->d[i] = distance;
  r->key[i] = key;
}

}  // namespace

// ---- grid ----

void word_cell_setup(void) {
  const int w = (recog_resolution.x_dpi + 32) / 65, h = (recog_resolution.y_dpi + 32) / 65;
  word_cell_grid.cell_width = uint16_t(w > 1 ? w : 1);
  word_cell_grid.cell_height = uint16_t(h > 1 ? h : 1);
  word_cell_grid.limit = uint16_t(word_cell_grid.cell_height * 100 - 1);
}

// Part cells count as whole ones: 12 pixels in cells of 5 need (12 + 4) / 5 = 3. An inverted box
// gives 0. The return value is 8 more than the number of cells, while word_describe_object uses
// just the rows and columns.
uint16_t word_cell_count(const KDL_BBOX* box, uint16_t* rows, uint16_t* columns) {
  const int h = box->bottom - box->top + 1, w = box->right - box->left + 1;
  const int r = h > 0 ? (h + ch() - 1) / ch() : 0, c = w > 0 ? (w + cw() - 1) / cw() : 0;
  *rows = uint16_t(r);
  *columns = uint16_t(c);
  return uint16_t(r * c + 8);
}

// The window is a whole number of cells and is pinned to the given corner, so any excess sticks
// out on the opposite sides. With 12 pixels and cells of 5 it is 15 pixels wide: corner 0 reaches
// 3 pixels too far right, corner 3 too far left. For the quadrants of an object the excess thus
// falls toward its middle. map's rows and columns must be set beforehand.
void word_cell_window(const KDL_BBOX* box, int corner, KDL_CELL_MAP* map, KDL_CELL_WINDOW* w) {
  const int height = map->rows * ch(), width = map->columns * cw();
  w->map = map;
  w->corner = uint16_t(corner);
  if (bottom_corner(corner)) {
    w->bottom = box->bottom;
    w->top = int16_t(box->bottom - (height - 1));
  } else {
    w->top = box->top;
    w->bottom = int16_t(box->top + height - 1);
  }
  if (right_corner(corner)) {
    w->right = box->right;
    w->left = int16_t(box->right - (width - 1));
  } else {
    w->left = box->left;
    w->right = int16_t(box->left + width - 1);
  }
}

int word_cell_window_meets(const KDL_CELL_WINDOW* w, const KDL_BBOX* r) {
  return r->left <= w->right && r->right >= w->left && r->top <= w->bottom && r->bottom >= w->top;
}

// Returns the pixels added, and adds to whatever the map already holds, so the map must be cleared
// first. from_bottom just changes the end from which a fragment's spans are walked; the counts
// come out the same.
uint32_t word_cell_fill(const KDL_BOX* object, const KDL_CELL_WINDOW* w, int from_bottom) {
  uint32_t total = 0;
  for (const KDL_COMB* c = object->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f || !word_cell_window_meets(w, &f->box)) continue;
    uint32_t prev = 0, cur = from_bottom ? f->last_span : f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      // link holds the previous and next span numbers combined by exclusive or, so the same step
      // walks the chain from either end. prev and cur must move on before the row tests, since a
      // continue would otherwise lose the place.
      const uint32_t next = s->link ^ prev;
      prev = cur;
      cur = next;
      if (from_bottom ? s->row > w->bottom : s->row < w->top) continue;
      // Spans are taken to be in row order, so once the walk has left the window on the far side
      // nothing later in the fragment can fall in it.
      if (from_bottom ? s->row < w->top : s->row > w->bottom) break;
      total += fill_span(s, w);
    }
  }
  return total;
}

// With orientation 0 this turns the map so that cell 0 is the object's outer corner: corner 1
// reverses columns, corner 2 rows, corner 3 both. In the other orientations rows and columns swap
// roles, so corner 1 reverses rows and corner 2 columns.
void word_cell_map_mirror(const KDL_CELL_WINDOW* w) {
  const bool turned = recog_resolution.orientation != 0;
  const int c = w->corner;
  if (turned ? bottom_corner(c) : right_corner(c)) reverse_columns(w->map);
  if (turned ? right_corner(c) : bottom_corner(c)) reverse_rows(w->map);
}

void word_cell_maps(const KDL_BOX* object, const KDL_BBOX* box, int corner, KDL_CELL_MAP* map,
                    uint32_t* count) {
  std::memset(map->cells, 0, size_t(map->rows) * map->columns);
  KDL_CELL_WINDOW w;
  word_cell_window(box, corner, map, &w);
  const bool turned = recog_resolution.orientation != 0;
  const bool from_bottom = turned ? right_corner(corner) : bottom_corner(corner);
  *count = word_cell_fill(object, &w, from_bottom ? 1 : 0);
  if (corner != 0) word_cell_map_mirror(&w);
}

// Neighbouring quadrants share the middle row and column. For top 10 and bottom 21 the middle is
// 15, giving rows 10 to 15 and 15 to 21, so pixels on row 15 count in both halves.
void rec_box_quadrants(const KDL_BBOX* b, KDL_BBOX* q0, KDL_BBOX* q1, KDL_BBOX* q2, KDL_BBOX* q3) {
  const int16_t mr = int16_t((b->top + b->bottom) / 2), mc = int16_t((b->left + b->right) / 2);
  *q0 = {b->top, mr, b->left, mc};
  *q1 = {b->top, mr, mc, b->right};
  *q2 = {mr, b->bottom, b->left, mc};
  *q3 = {mr, b->bottom, mc, b->right};
}

// The map is a view into the description's own bytes at m.offset, not a copy. It is valid as long
// as the description is, and writing to its cells changes the description, as word_describe_object
// does.
KDL_CELL_MAP word_desc_map(const KDL_OBJECT_DESC* desc, int i) {
  const KDL_DESC_MAP& m = desc->maps[i];
  return {m.rows, m.columns,
          const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(desc) + m.offset)};
}

// Builds one block holding the header followed by the cells of the four quadrant maps, located by
// byte offsets. Sizes are summed first because everything is allocated at once. Returns null when
// there is no memory.
KDL_OBJECT_DESC* word_describe_object(const KDL_BOX* box) {
  const KDL_BBOX whole = {box->top, box->bottom, box->left, box->right};
  KDL_BBOX q[4];
  rec_box_quadrants(&whole, &q[0], &q[1], &q[2], &q[3]);
  uint16_t rows[4], cols[4];
  size_t size = sizeof(KDL_OBJECT_DESC);
  for (int i = 0; i < 4; i++) {
    word_cell_count(&q[i], &rows[i], &cols[i]);
    size += size_t(rows[i]) * cols[i];
  }
  KDL_OBJECT_DESC* d = static_cast<KDL_OBJECT_DESC*>(tmpl_data_alloc(size));
  if (!d) return nullptr;
  uint32_t offset = sizeof(KDL_OBJECT_DESC);
  uint64_t black = 0, area = 0;
  for (int i = 0; i < 4; i++) {
    d->maps[i] = {rows[i], cols[i], offset};
    offset += uint32_t(rows[i]) * cols[i];
    KDL_CELL_MAP m = word_desc_map(d, i);
    uint32_t count = 0;
    word_cell_maps(box, &q[i], i, &m, &count);
    black += count;
    area += uint64_t(rows[i]) * ch() * cols[i] * cw();
  }
  // Density is in 512ths of the window area, rounded: 300 black pixels in 900 give (153600 + 450)
  // / 900 = 171. Overlaps between windows count twice in both black and area, so the ratio stays
  // consistent.
  d->density = uint16_t(area ? (black * 512 + area / 2) / area : 0);
  d->stroke = box->stroke;
  return d;
}

// Sums the squared differences of the cells; a cell present in one map alone is compared with
// zero. The outermost row or column of the larger map is left out, so maps that differ by one row
// are compared on their shared cells. For a this needs extra 1, for b it holds whatever extra is.
uint32_t word_cell_map_diff(const KDL_CELL_MAP* a, const KDL_CELL_MAP* b, int extra, uint32_t* cells) {
  const int ra = a->rows, ca = a->columns, rb = b->rows, cb = b->columns;
  const int rows = ra > rb ? ra : rb, cols = ca > cb ? ca : cb;
  uint32_t sum = 0, n = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      const bool in_a = r < ra && c < ca, in_b = r < rb && c < cb;
      int v;
      if (in_a && in_b) {
        // The signed casts keep their value because cell counts stop at 127.
        v = int8_t(a->cells[size_t(r) * ca + c]) - int8_t(b->cells[size_t(r) * cb + c]);
      } else if (in_a) {
        if (extra == 1 && ((ra > rb && r == ra - 1) || (ca > cb && c == ca - 1))) continue;
        v = int8_t(a->cells[size_t(r) * ca + c]);
      } else if (in_b) {
        if ((rb > ra && r == rb - 1) || (cb > ca && c == cb - 1)) continue;
        v = int8_t(b->cells[size_t(r) * cb + c]);
      } else {
        // Reached when one map is taller and the other wider: the corner beyond both belongs to
        // neither.
        continue;
      }
      sum += uint32_t(v * v);
      n++;
    }
  if (cells) *cells = n;
  return sum;
}

// ---- scoring ----

uint32_t word_score_area(int n, int n_mode3) {
  const int use = eng_value_get(16) == 3 ? n_mode3 : n;
  const uint64_t cell = uint64_t(cw()) * ch();
  const uint64_t k = uint64_t(use > 0 ? use : 1) * cell * cell;
  const uint64_t v = (300000 + k / 2) / k;
  return uint32_t(v > 0 ? v : 1);
}

void word_score_setup(void) {
  const int x = recog_resolution.x_dpi, y = recog_resolution.y_dpi;
  if (!x || !y) return;
  KDL_SCORE_CONSTS& s = word_score_consts;
  // At 300 dpi the small slack is (300 + 65) / 130 = 2 pixels and the large one 315 / 30 = 10.
  // They bound the size tolerance in word_match_templates.
  s.small_slack_y = uint16_t((y + 65) / 130);
  s.large_slack_y = uint16_t((y + 15) / 30);
  s.small_slack_x = uint16_t((x + 65) / 130);
  s.large_slack_x = uint16_t((x + 15) / 30);
  s.min_height = s.large_slack_y;
  s.min_width = s.large_slack_x;
  s.score_area = word_score_area(23, 23);
  s.olist_area = word_score_area(23, 23);
}

void word_score_page_start(void) {
  word_score_page.scored = 0;
  word_score_page.exact = 0;
  // Learning runs on pages that start without held templates. The score areas are not touched
  // here; word_score_setup sets their starting values.
  word_score_page.learning = !tmpl_current || tmpl_current->held == 0 ? 1 : 0;
  word_score_page.half_inch = uint16_t(recog_resolution.y_dpi / 2);
}

// Alternatives are added up, so their order does not change the key. One alternative "A" with vote
// 0 gives 16777216 + 65 + 4096 = 16781377. At most six letters of a text count.
uint32_t tmpl_text_key(const KDL_MPD* t) {
  uint32_t key = 0;
  for (const KDL_ALTER* a = t->alternatives; a; a = a->next) {
    key += 16777216u + uint32_t(int32_t(int8_t(a->votes[0])) * 65536);
    for (int i = 0; i < 6 && a->text[i]; i++) key += uint32_t(a->text[i]) + 4096u;
  }
  return key;
}

// Returns how many of the n slots were filled, nearest first. n may be at most 16, the size of
// keys. The early returns leave the output arrays unwritten, so callers must look at the result
// before reading them.
int word_match_templates(KDL_BOX* box, uint32_t max_distance, int n, uint32_t area,
                         KDL_MPD** templates, uint32_t* distances) {
  const KDL_TEMPLATE_SET* set = tmpl_current;
  if (!set || n <= 0 || n > 16) return 0;
  const int bh = box->bottom - box->top, bw = box->right - box->left;
  if (bh > set->max_height + set->max_height / 4 || bw > set->max_width + set->max_width / 4)
    return 0;
  // Cells of another resolution cover a different part of an inch, so their counts cannot be
  // compared.
  if (set->x_dpi != recog_resolution.x_dpi || set->y_dpi != recog_resolution.y_dpi) return 0;
  uint32_t keys[16];
  Results r{templates, distances, keys, n, 0};
  for (int i = 0; i < n; i++) templates[i] = nullptr, distances[i] = kNoDistance, keys[i] = 0;
  // The description is built once and kept in the box; later calls reuse it and word_score_object
  // reads its density.
  if (!box->tmpl) box->tmpl = word_describe_object(box);
  const KDL_OBJECT_DESC* desc = static_cast<const KDL_OBJECT_DESC*>(box->tmpl);
  if (!desc) return 0;
  uint64_t M = 0;
  for (const KDL_DESC_MAP& m : desc->maps)
    if (uint64_t(m.rows) * m.columns > M) M = uint64_t(m.rows) * m.columns;
  const uint64_t md = M * max_distance;
  // The largest difference one map may have: one and a half times what a full-size map would show
  // at max_distance. With 12 cells, distance 300 and area 21 it is (3600 + 1800) / 21 = 257.
  const uint32_t limit = uint32_t((md + md / 2) / (area ? area : 1));
  const KDL_SCORE_CONSTS& k = word_score_consts;
  const int h = bh + 1, w = bw + 1;
  // An eighth of the size, held between the small and large slack. At 300 dpi a height of 40
  // allows 5 pixels, so 35 to 45.
  const int sy = clamp_slack(h / 8, k.small_slack_y, k.large_slack_y);
  const int sx = clamp_slack(w / 8, k.small_slack_x, k.large_slack_x);
  const int h_lo = h - sy > 0 ? h - sy : 0, h_hi = h + sy;
  const int w_lo = w - sx > 0 ? w - sx : 0, w_hi = w + sx;
  const bool small = h * w < k.min_height * k.min_width || h < k.min_height / 2 || w < k.min_width / 2;
  // One pixel weighs more in a small shape, so its density may differ by more.
  const int spread = small ? 80 : 45;
  const int d_lo = desc->density > spread ? desc->density - spread : 0, d_hi = desc->density + spread;
  const int b_lo = w_lo / 4, b_hi = (w_hi / 4 < TMPL_BUCKETS - 1) ? w_hi / 4 : TMPL_BUCKETS - 1;
  const int centre = w / 4;
  // The width lists from w / 4 outwards: w/4, +1, -1, +2, -2, ...
  int order[2 * TMPL_BUCKETS + 1], lists = 0;
  // Widths closest to the box come first, so good matches can lower the cutoff before the farther
  // lists are compared.
  for (int off = 0; centre + off <= b_hi || centre - off >= b_lo; off++) {
    if (centre + off >= b_lo && centre + off <= b_hi) order[lists++] = centre + off;
    if (off && centre - off >= b_lo && centre - off <= b_hi) order[lists++] = centre - off;
    if (lists >= 2 * TMPL_BUCKETS) break;
  }
  for (int li = 0; li < lists; li++) {
    const int bucket = order[li];
    for (KDL_MPD* t = set->buckets[bucket]; t; t = t->next) {
      const KDL_OBJECT_DESC* td = static_cast<const KDL_OBJECT_DESC*>(t->data);
      if (!td || t->height < h_lo || t->height > h_hi || t->width < w_lo || t->width > w_hi) continue;
      if (td->density < d_lo || td->density > d_hi) continue;
      const uint32_t key = tmpl_text_key(t);
      const uint32_t worst = r.held < n ? max_distance : r.d[n - 1];
      int64_t cutoff = worst;
      for (int i = 0; i < r.held; i++) {
        if (r.key[i] != key) continue;
        const bool held_uses = r.t[i]->uses > 0, new_uses = t->uses > 0;
        // A template with uses may replace an unused one of the same text although up to 79
        // farther, but must stay nearer than the next held one. Held at 120 with the next at 170,
        // the cutoff is 169.
        if (!held_uses && new_uses) {
          const int64_t second = int64_t(r.d[i]) + 80;
          cutoff = i + 1 < r.held ? (r.d[i + 1] < second ? r.d[i + 1] : second) - 1
                                  : (second < worst ? second : worst) - 1;
        } else if (held_uses == new_uses) {
          cutoff = int64_t(r.d[i]) - 1;
        } else {
          cutoff = int64_t(r.d[i]) > 80 ? int64_t(r.d[i]) - 80 : 0;
        }
        break;
      }
      if (cutoff < 0) continue;
      uint32_t total = 0;
      const uint32_t distance = compare(desc, td, limit, area, uint32_t(cutoff), &total);
      if (distance > cutoff) continue;
      // total is tested rather than distance, because rounding can give distance 0 for maps that
      // still differ a little.
      if (total == 0 && learned_from(box, t)) continue;
      // On a tie with the last slot of a full list, the template with more uses wins.
      if (r.held == n && distance == worst && t->uses <= r.t[n - 1]->uses) continue;
      insert(&r, t, distance, key);
    }
  }
  int found = 0;
  while (found < n && templates[found]) found++;
  return found;
}

// The score falls 15 points per unit of distance: distance 100 and weight 20 give 3520. Weights up
// to 15 also cap it, so a template seldom confirmed cannot score high: weight 2 with threshold
// 1000 stops at 1600.
uint16_t word_match_score(uint32_t distance, const KDL_ALTER* alt, int threshold) {
  const int w = alt->weight;
  const int cap = w <= 15 ? (w * 300 + threshold < 5000 ? w * 300 + threshold : 5000) : 5000;
  int64_t score = 5000 - 15 * int64_t(distance) + w;
  if (score < 0) score = 0;
  if (score < threshold) score = threshold;
  if (score > cap) score = cap;
  return uint16_t(score);
}

// Tells whether the guess's source template still reads as the guess does: the same two attribute
// bytes and the same text in its first six letters.
int rec_guess_has_source(const KDL_GUESS* g) {
  const KDL_MPD* t = static_cast<const KDL_MPD*>(g->source);
  if (!t) return 0;
  for (const KDL_ALTER* a = t->alternatives; a; a = a->next)
    if (std::memcmp(a->votes, g->attr, 2) == 0 && std::strncmp(reinterpret_cast<const char*>(a->text),
                                                                reinterpret_cast<const char*>(g->text), 6) == 0)
      return 1;
  return 0;
}

uint16_t word_score_add_guesses(KDL_BOX* box, int count, KDL_MPD** templates,
                                const uint32_t* distances, int threshold, uint16_t flags) {
  uint16_t best = 0;
  for (int i = 0; i < count; i++) {
    KDL_MPD* t = templates[i];
    for (const KDL_ALTER* a = t->alternatives; a; a = a->next) {
      const uint16_t score = word_match_score(distances[i], a, threshold);
      if (score < threshold) continue;
      // A shape learned as several letters is one letter off another such
      // pair at half a letter's distance ("ru" against "rn"): it reads only
      // as near as learning takes such readings.
      if (a->text[1] && distances[i] > TMPL_LETTERS_REACH) continue;
      uint16_t sources = flags;
      // The marks add up: a weight of 60 or more sets both bits.
      if (a->weight >= 30) sources |= 0x1000;
      if (a->weight >= 60) sources |= 0x0800;
      KDL_GUESS* g = rec_guess_add(box, a->text, reinterpret_cast<const int8_t*>(a->votes), score, sources);
      if (!g) continue;
      // A guess keeps a source that already reads the same. Templates arrive nearest first, so
      // that is the nearer one.
      if (!rec_guess_has_source(g)) {
        g->source = t;
        g->source_value = uint16_t(distances[i] > 0xFFFF ? 0xFFFF : distances[i]);
      }
      cls_add_alternatives(box, g, score, threshold);
      if (score > best) best = score;
    }
  }
  return best;
}

uint16_t word_score_object(KDL_BOX* box, int threshold, int kind) {
  KDL_MPD* t[3];
  uint32_t d[3];
  const int matches =
      word_match_templates(box, kind == 2 ? 450 : 300, 3, word_score_consts.score_area, t, d);
  if (!matches) return 0;
  KDL_SCORE_PAGE& p = word_score_page;
  if (p.learning) {
    p.scored++;
    const KDL_OBJECT_DESC* desc = static_cast<const KDL_OBJECT_DESC*>(box->tmpl);
    const KDL_BBOX b = {box->top, box->bottom, box->left, box->right};
    if (d[0] == 0 && desc && desc->density < 310 && box->bottom - box->top > 10 &&
        !prep_box_outside_limits(&b) && box->bottom > p.half_inch) {
      p.exact++;
      // Enough exact repeats show a page of identical shapes: more than 10, and over 300/1024 of
      // the objects that matched. 11 exact of 37 give 304 and pass, 11 of 38 give 296 and do not.
      if (p.exact > 10 && uint64_t(p.exact) * 1024 / p.scored > 300) {
        // The larger factor makes distances much stricter, 480 instead of 21 for 5x5 cells. It
        // takes effect from the next object, since this one's distances are already worked out.
        word_score_consts.score_area = word_score_area(1, 1);
        word_score_consts.olist_area = word_score_area(6, 6);
        p.learning = 0;
      }
    }
  }
  return word_score_add_guesses(box, matches, t, d, threshold, 0x0010);
}
