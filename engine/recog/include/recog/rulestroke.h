// rulestroke.h: rule pieces and large objects of the page.
//
//   records:  KDL_PIECE, the page lists rec_pieces_h, rec_pieces_v,
//             rec_large_list, the thresholds KDL_PIECE_LIMITS
//   pieces:   rec_piece_page_setup, rec_piece_lists_free, rec_piece_create,
//             rec_piece_enter, rec_piece_thickness
//   rules:    KDL_RULE_FIT, rec_rule_fit, rec_rule_accept, rec_rule_thickness
//   cutting:  rec_split_by_profile, rec_rule_cut, KDL_SPAN_FEED_STATE,
//             rec_span_feed_set, rec_span_feed_next
//   large:    rec_piece_aux_page_setup, rec_piece_aux_free, rec_large_add,
//             rec_large_near
//
// A rule piece is a straight stroke reduced to its two end points and its
// width; new pieces join pieces that continue them or run parallel close
// by. Large objects keep only their boxes and merge when they overlap.
#pragma once
#include <cstdint>

struct KDL_FRAGMENT;
struct KDL_PROFILE_ENTRY;
struct KDL_SPAN;

struct KDL_PIECE {
  KDL_PIECE* next;
  int16_t x1, y1;         // first end point (column, row)
  int16_t x2, y2;         // second end point
  uint16_t width;         // thickness across the piece
  uint16_t second_width;  // 0 when made
  uint16_t flags;         // PIECE_*: the source fragment's flags
  uint16_t direction;     // 0 horizontal, 1 vertical
  uint16_t region;        // region handle of the source fragment
};

enum : uint16_t {
  PIECE_CUT = 0x1,         // cut from a larger component
  PIECE_THICK = 0x40,
  PIECE_UNDERLINE = 0x200, // serves as a word's underline
};

// Newest first.
extern KDL_PIECE* rec_pieces_h;
extern KDL_PIECE* rec_pieces_v;
// Large objects: fragments keeping only their boxes, linked through next.
extern KDL_FRAGMENT* rec_large_list;

struct KDL_PIECE_LIMITS {
  int32_t tx, ty;     // X / 40, Y / 40
  int32_t tmin;       // resolution record's y dpi / 90
  int32_t margin;     // M = X / 30
  int32_t region_margin;  // R = X / 10
  int32_t gap;        // G = X / 9
};
extern KDL_PIECE_LIMITS rec_piece_limits;

// Frees both piece lists, sets Tx, Ty and Tmin.
void rec_piece_page_setup(void);
void rec_piece_lists_free(void);
// A piece of the fragment in direction d (0 horizontal, 1 vertical),
// entered into its list; the fragment is freed.
void rec_piece_create(KDL_FRAGMENT* fragment, int direction);
// Joins p with the pieces of its list it continues or runs close beside,
// caps its width, and puts it at the list's head.
void rec_piece_enter(KDL_PIECE* p);
int rec_piece_thickness(const KDL_PIECE* p);

// A straight fit of one edge of a profile: start value and slope in 1/256
// pixel an entry (256: no fit).
struct KDL_RULE_FIT {
  int16_t start;
  int16_t slope;
};
// Fits the edge (0 near: lo, 1 far: hi) of n entries whose values are
// relative to `origin`.
KDL_RULE_FIT rec_rule_fit(const KDL_PROFILE_ENTRY* profile, int edge, int n, int origin);
// The rule's thickness when the edge follows the fit closely enough, else
// -1. d: 0 horizontal (tolerance Ty), 1 vertical (Tx).
int rec_rule_accept(const KDL_RULE_FIT* fit, const KDL_PROFILE_ENTRY* profile, int n, int edge, int d);
int rec_rule_thickness(const KDL_PROFILE_ENTRY* profile, int n);

// rec_split_by_profile: looks for a straight rule along direction d (0
// horizontal, 1 vertical) on the far edge of the fragment's projection
// profile, then on the near edge, and cuts it out (rec_rule_cut). 1 when
// the fragment was consumed (the rule's piece entered, what is left
// rebuilt into fragments pushed at the head of *list, or the fragment
// dropped at the page edge); 0 when it is untouched.
int rec_split_by_profile(KDL_FRAGMENT* fragment, int direction, KDL_FRAGMENT** list);
// rec_rule_cut: cuts the rule of thickness p (profile entries n, the first
// one at column or row e0) out of the fragment. Strokes crossing a
// horizontal rule keep their pixels inside it. Rebuilt pieces thinner than
// Tmin across the rule are freed; the others get FRAG_RELEASED and the
// fragment's FRAG_CUT. 1 when consumed; 0, untouched, when the cut would
// take nothing away or its records or spans cannot be had.
int rec_rule_cut(KDL_FRAGMENT* fragment, const KDL_PROFILE_ENTRY* profile, int d, int n, int e0, int p,
                 KDL_FRAGMENT** list);

// The span feed: a chain handed out span by span (each unlinked) to a
// fragment builder, then SPAN_LIST_END.
struct KDL_SPAN_FEED_STATE {
  uint32_t head, tail;  // what is left of the chain
  uint16_t region;
};
void rec_span_feed_set(KDL_SPAN_FEED_STATE* feed, uint32_t head, uint32_t tail, uint16_t region);
// A span_producer over a KDL_SPAN_FEED_STATE.
int rec_span_feed_next(KDL_SPAN** span, uint16_t* region, void* feed);

// Frees the large-object list, sets M, R and G.
void rec_piece_aux_page_setup(void);
void rec_piece_aux_free(void);
// Enters the chain (linked through next) into the large-object list: page
// margins, end-flush and sparse fragments dropped, neighbours joined, each
// object merged with the objects it overlaps. The chain is consumed.
void rec_large_add(KDL_FRAGMENT* chain);
// 1 when the chain's box widened by M overlaps a large object.
int rec_large_near(const KDL_FRAGMENT* chain);
