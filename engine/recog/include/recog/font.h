// font.h: font classes of the page's words and their measurements.
//
//   records:   KDL_MEASURE, KDL_VOTES, KDL_FONT_CLASS, FONT_* flags,
//              font_class_table
//   measures:  font_measure_add, font_measure_merge, font_measure_clear,
//              font_votes_add, font_votes_first_wins
//   pool:      font_pool_init, font_class_alloc, font_class_free,
//              font_class_init, font_class_table_clear, font_class_free_all
//   step:      font_class_step, font_neighbour_class, font_line_class,
//              font_next_free, font_class_match, font_class_absorb,
//              font_set_votes, font_cmp_* (the five aspects),
//              font_heights_compatible, font_percent_diff
//   finish:    font_classes_finish (font_assign_families, font_class_size,
//              font_class_widths, font_sizes_group, font_bold_decide,
//              font_classes_merge)
//   queries:   font_first_class, font_class_exists, font_classes_differ,
//              font_const_69, font_is_bold, font_is_italic, font_flag_q,
//              font_is_fixed, font_size_value, font_aux_value,
//              font_width_percent, font_metric_1..3, font_metric, font_name,
//              rec_px_to_decimm
//   measuring: font_word_measure, font_class_stats, the glyph and its
//              statistics (KDL_FONT_GLYPH, KDL_FONT_PIECE, KDL_FONT_STATS,
//              font_scale_shift, font_glyph_runs, font_glyph_free,
//              font_glyph_measure, font_stroke_pieces, font_pieces_measure,
//              font_piece_ends, font_profile_slant, font_top_bottom_slant,
//              font_line_fit, font_slope_bin, font_shape_decide,
//              font_serif_decide)
//
// A word is measured into a temporary class, compared with the classes of
// the page so far and merged into the one it matches (or a new one). At
// the end of the page the classes' measures become font descriptions:
// size in points, bold, italic, serif, pitch, column and set width.
// Classes live in the pool "font_estimate" until the session ends.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_GUESS;
struct KDL_LINE;

// {sum, mean, count}; samples stop once a value or the sum passes 10^9.
struct KDL_MEASURE {
  int32_t sum;
  int32_t mean;
  int32_t count;
};

// Votes for a first side, for a second side, and all votes cast
// (undecided ones included). The first side wins when first > second.
struct KDL_VOTES {
  int32_t first;
  int32_t second;
  int32_t total;
};

struct KDL_FONT_CLASS {
  KDL_MEASURE capital;   // pixels; metric 1
  KDL_MEASURE ascender;  // pixels; metric 2
  KDL_MEASURE small;     // pixels (x-height); metric 3
  int16_t size;          // 10 new; pixels, then points after the finish; < 0 takes an earlier size
  KDL_MEASURE width[3];  // character widths of three groups, pixels
  int32_t column_width;  // hundredths of a tenth of a millimetre
  int16_t pitch;         // characters per inch when fixed, else 0
  int16_t set_width;     // percent, 50..200
  KDL_VOTES pitch_votes; // fixed / proportional
  KDL_VOTES slant_votes; // italic / upright
  KDL_VOTES serif_votes; // serif / sans serif
  KDL_MEASURE stroke;    // stroke width x 1024
  char name[20];         // "T" new; the family letter after the finish
  uint16_t flags;        // FONT_*
  uint16_t merged_into;  // 0xFFFF new; the class it was merged into
};

enum : uint16_t {
  FONT_UPRIGHT = 0x2,
  FONT_ITALIC = 0x4,
  FONT_BOLD = 0x8,
  FONT_SERIF = 0x10,
  FONT_SANS = 0x20,
  FONT_FIXED = 0x200,
};

enum {
  FONT_TABLE_SIZE = 64,
  FONT_LEADER_CLASS = 1,  // words with fragment flag 0x1000
  FONT_FIRST_CLASS = 2,
  FONT_LAST_CLASS = 62,
  FONT_NO_FREE = 63,      // what font_next_free returns when 2..62 are taken
  FONT_MIN_SCORE = 1200,  // a box's best reading counts from this score
  FONT_MEASURE_LIMIT = 1000000000,
  FONT_NOT_MERGED = 0xFFFF,
};

// Classes by number (0 none, 1 fragment-flag words, 2..62 ordinary).
extern KDL_FONT_CLASS* font_class_table[FONT_TABLE_SIZE];

// ---- measures ----

// Adds sample v: nothing when v or the sum exceeds 10^9; the mean is
// rounded and recomputed only when v differs from it.
void font_measure_add(KDL_MEASURE* m, int32_t v);
// Merges b into a: nothing when either sum exceeds 10^9 or b has no count.
void font_measure_merge(KDL_MEASURE* a, const KDL_MEASURE* b);
void font_measure_clear(KDL_MEASURE* m);
void font_votes_add(KDL_VOTES* v, int32_t first, int32_t second, int32_t total);
inline bool font_votes_first_wins(const KDL_VOTES& v) { return v.first > v.second; }
inline bool font_votes_second_wins(const KDL_VOTES& v) { return v.second > v.first; }

// ---- pool and table ----

// Creates the pool "font_estimate" (category 8, 6 classes a block). 0, or
// -130 when no pool can be made. Called by tmpl_init.
int font_pool_init(void);
// A new class: measures and votes 0, size 10, name "T", flags 0, merged
// into 0xFFFF; null when the pool has no memory.
KDL_FONT_CLASS* font_class_alloc(void);
// Returns a class to the pool; null is ignored.
void font_class_free(KDL_FONT_CLASS* c);
// Sets up *c as a new class (the temporary class of a word).
void font_class_init(KDL_FONT_CLASS* c);
// Table entries 0..62 := none (the classes are not freed).
void font_class_table_clear(void);
// Frees every class of entries 0..62 and clears them.
void font_class_free_all(void);

// ---- the step ----

// font_class_step: the font-class step of the cluster step table. slot is
// a KDL_CLUSTER**; mode 2 is the last pass. Sets the word's class, its
// flag 0x8 and its votes when a class is chosen. Returns 0.
int font_class_step(void* slot, int mode);

// The class the word's neighbours in its line agree on (0 none); on the
// last pass the nearest classed word of the line when they give none.
int font_neighbour_class(const KDL_CLUSTER* w, bool last);
// The class of the first classed word of the line (drop capitals passed
// over); 0 for a drop capital or when none.
int font_line_class(const KDL_CLUSTER* w);
// The first free class number from 2; 63 when 2..62 are taken.
int font_next_free(void);

// Inputs of a class choice for word w measured into t.
struct FONT_MATCH_ARGS {
  const KDL_FONT_CLASS* t;
  int n;      // first free class number
  bool last;  // last pass
  int c1, c2; // measured boxes, letters and digits of their readings
  int a, b;   // neighbour class and line class (0 none)
  int h;      // greatest box height of the word
  const KDL_CLUSTER* w;
};
// The class number chosen, or 0 for none.
int font_class_match(const FONT_MATCH_ARGS* m);
// Merges t into class k (made when it does not exist; status 21 counts
// it). The class, or null when it could not be made.
KDL_FONT_CLASS* font_class_absorb(const KDL_FONT_CLASS* t, int k, KDL_LINE* line);
// The slant and serif votes of class k into the word and the best reading
// of each of its boxes (non-zero votes only).
void font_set_votes(KDL_CLUSTER* w, int k);

// 100 x (larger - smaller) / smaller of two means; 0 when either is 0.
int32_t font_percent_diff(int32_t a, int32_t b);
bool font_heights_compatible(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, int h);
// The five aspects of a class choice, each -1000..1000.
int font_cmp_heights(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, int h);
int font_cmp_slant(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k);
int font_cmp_pitch(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k);
int font_cmp_serif(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, const KDL_LINE* line);
int font_cmp_stroke(const KDL_FONT_CLASS* t, const KDL_FONT_CLASS* k, bool last, int heights,
                    int c2);

// ---- the finish ----

// The classes' measures into font descriptions, then size grouping, bold
// and merging. Called by the record producer before its font records.
void font_classes_finish(void);
void font_class_size(KDL_FONT_CLASS* c);
void font_class_widths(KDL_FONT_CLASS* c);
void font_sizes_group(void);
void font_bold_decide(void);
void font_classes_merge(void);

// ---- queries (class k must exist; 0 otherwise) ----

int font_first_class(void);
int font_class_exists(int k);
// 0 when a = b or the larger was merged into the smaller; 1 otherwise and
// whenever a or b is not positive.
int font_classes_differ(int a, int b);
// The percentage of the capital height a small letter is taken to have.
int font_const_69(void);
int font_is_bold(int k);
int font_is_italic(int k);
int font_flag_q(int k);
int font_is_fixed(int k);
int font_size_value(int k);
int font_aux_value(int k);
int font_width_percent(int k, int deflt);
// Means of the capital, ascender and small height in tenths of a mm.
int font_metric_1(int k);
int font_metric_2(int k);
int font_metric_3(int k);
// Metric 1, 2 or 3 of class k (0 for another number).
int font_metric(int k, int which);
// The class's name, "" when it does not exist.
const char* font_name(int k);
// Pixels at the page's y resolution into tenths of a millimetre, rounded.
int32_t rec_px_to_decimm(int32_t v);

// ---- measuring a word ----

// Heights, widths and pitch votes of the word's measured boxes into t.
void font_word_measure(const KDL_CLUSTER* w, KDL_FONT_CLASS* t);
// Stroke samples, direct votes and the glyph statistics of the word's
// boxes, then the slant and serif decisions, into t.
void font_class_stats(const KDL_CLUSTER* w, KDL_FONT_CLASS* t, int c1, int h);
// True when the box's best reading takes part: score >= 1200 and a first
// character that is a letter or digit. *r receives it.
bool font_box_qualifies(const KDL_BOX* b, const KDL_GUESS** r);

// The glyph scale shift for a greatest box height h.
int font_scale_shift(int h);

// One run of a glyph, relative to the box and divided by 2^s.
struct KDL_FONT_RUN {
  int16_t first;  // first column
  int16_t end;    // one past the last column
  int16_t row;
  int16_t length; // end - first
  int16_t spare;
};

// The runs of one character image (owned; font_glyph_free).
struct KDL_FONT_GLYPH {
  KDL_FONT_RUN* runs;
  int32_t count;
  int16_t width;
  int16_t height;
};

enum { FONT_MAX_PIECES = 100, FONT_MAX_ROW_RUNS = 100, FONT_BINS = 200 };

// A vertical stroke piece: runs of consecutive rows that match.
struct KDL_FONT_PIECE {
  int16_t min_first, max_end;
  int16_t first_row, end_row;  // end one past the last
  int16_t width;               // max end - min first
  int16_t pred_count, pred[2];
  int16_t succ_count, succ[2];
  int16_t row_count;
  int32_t* rows;               // run index of each row; glyph height entries
  bool used;
};

// The eight shape histograms of a word.
enum {
  FONT_A_STROKE_SLANT,
  FONT_A_EDGE_SLANT,
  FONT_A_HEAD_WIDTH,
  FONT_A_FOOT_WIDTH,
  FONT_A_HEAD_SPAN,
  FONT_A_FOOT_SPAN,
  FONT_A_TOP_BOTTOM,
  FONT_A_FOOT_CORRECTION,
  FONT_HISTOGRAMS
};
struct KDL_FONT_STATS {
  int32_t a[FONT_HISTOGRAMS][FONT_BINS];
};

// Glyph of box b at shift s from its tallest overlapping fragment. 0 with
// the glyph, 1 when there is none (g->count 0), -130 out of memory.
int font_glyph_runs(const KDL_BOX* b, int s, KDL_FONT_GLYPH* g);
void font_glyph_free(KDL_FONT_GLYPH* g);
// The glyph's shape statistics into st, with the reference heights ms and
// mc and the reading's and the character's group words.
void font_glyph_measure(const KDL_FONT_GLYPH* g, int ms, int mc, uint16_t rg, uint16_t cg,
                        KDL_FONT_STATS* st);
// Splits the glyph into pieces (an array of 100 whose rows point into
// row_store, 100 x height entries). The number made, or -1 when a row has
// 100 runs or more or memory is short.
int font_stroke_pieces(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pieces, int32_t* row_store);
void font_pieces_measure(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pieces, int np, int ms, int mc,
                         uint16_t rg, uint16_t cg, KDL_FONT_STATS* st);
// r[0..3]: head width, foot width, head span, foot span (-1 none).
void font_piece_ends(const KDL_FONT_GLYPH* g, KDL_FONT_PIECE* pieces, int p, int32_t cl,
                     int32_t cr, uint16_t rg, uint16_t cg, int r[4]);
void font_profile_slant(const KDL_FONT_GLYPH* g, int ms, uint16_t groups, KDL_FONT_STATS* st);
void font_top_bottom_slant(const KDL_FONT_GLYPH* g, KDL_FONT_STATS* st);

// A fitted line: slope (columns per row x 1024), centre x 1024, deviation.
struct FONT_FIT {
  int32_t slope;
  int32_t centre;
  int32_t deviation;
};
// Fits n values (n odd, centred positions); slope 9999 when n is 1.
FONT_FIT font_line_fit(const int32_t* y, int n);
// (slope + 1032) >> 4, limited to 0..199.
int font_slope_bin(int32_t slope);

enum { FONT_DECIDE_UPRIGHT = 0, FONT_DECIDE_ITALIC = 1, FONT_DECIDE_SANS = 0, FONT_DECIDE_SERIF = 1 };
// Italic, upright or -1 undecided, from the three slant histograms.
int font_shape_decide(const KDL_FONT_STATS* st);
// Serif, sans, or -1 / -2 undecided (-2: evidence between the two bands).
int font_serif_decide(const KDL_FONT_STATS* st, int32_t sw, int slant);
