// box.h: character boxes and their comb links.
//
//   records:  KDL_BOX, KDL_COMB, the box flags BOX_*
//   pools:    seg_pools_init, rec_box_alloc, rec_box_free, rec_comb_alloc,
//             rec_comb_free, rec_comb_new
//   boxes:    rec_box_from_fragment, rec_box_add_fragment, rec_box_chain_free,
//             rec_box_comb_run, rec_box_comb_count, rec_box_stroke_width
//   graphs:   rec_graph_recount, rec_graph_remove
//
// A box is one character position: the union of one or more consecutive
// fragments, which its comb links name. A box owns its links, its guesses
// and its template data; links do not own their fragments.
#pragma once
#include <cstdint>

struct KDL_GUESS;
struct KDL_FRAGMENT;

// One link of a box's fragment list (or of a list the verification code
// keeps with the same record). It does not own its item.
struct KDL_COMB {
  KDL_COMB* next;
  void* item;  // a KDL_FRAGMENT in a box's list
};

struct KDL_BOX {
  int16_t top;
  int16_t bottom;
  int16_t left;
  int16_t right;
  KDL_BOX* next;          // next box of the cluster; in a graph the first successor
  KDL_BOX* alt;           // in a graph the second successor, else null
  KDL_GUESS* guesses;     // candidates, best first
  KDL_COMB* combs;        // the box's fragments, in fragment order
  void* tmpl;             // learned-template data, or null
  uint32_t flags;         // BOX_*
  uint16_t gap_or_refs;   // largest bridged gap; in a graph the reference count
  uint16_t stroke;        // stroke width, 0 until measured
};

enum : uint32_t {
  BOX_CLASSIFIED_0 = 0x1,
  BOX_CLASSIFIED_1 = 0x2,
  BOX_CLASSIFIED_2 = 0x4,
  BOX_TESTED_0 = 0x8,
  BOX_TESTED_1 = 0x10,
  BOX_TESTED_2 = 0x20,
  BOX_TAKE_NEXT = 0x100,
  BOX_MERGE_BEFORE = 0x200,
  BOX_WORD_TESTED = 0x800,
  BOX_RECLASSIFY = 0x1000,
  BOX_STACKED = 0x2000,
  BOX_MULTI = 0x4000,
  BOX_FORCE_CLASSIFY = 0x8000,
  BOX_NO_OBJECT_SCORE = 0x80000,
  BOX_FORCE_NEXT = 0x100000,
  BOX_REPAIR = 0x200000,
};

// ---- pools ----

// Creates the pools "box" and "comb" (category 4, 40 records a block).
// 0, or -130 when a pool cannot be made.
int seg_pools_init(void);
// A zeroed box, or null.
KDL_BOX* rec_box_alloc(void);
// Frees the box's comb links, its guesses, its template data, then the box.
// Fragments are not touched. Null is fine.
void rec_box_free(KDL_BOX* box);
// A zeroed link, or null.
KDL_COMB* rec_comb_alloc(void);
// Returns one link; what it names stays.
void rec_comb_free(KDL_COMB* link);
// A new link {null, fragment}, or null.
KDL_COMB* rec_comb_new(KDL_FRAGMENT* fragment);

// ---- boxes ----

// A new box of the fragment's extent with one link to it; null for a null
// fragment or when an allocation fails.
KDL_BOX* rec_box_from_fragment(KDL_FRAGMENT* fragment);
// Appends a link to the fragment (nothing when none can be had) and grows
// the box to cover it.
void rec_box_add_fragment(KDL_BOX* box, KDL_FRAGMENT* fragment);
// Frees the box and every box after it through next.
void rec_box_chain_free(KDL_BOX* box);
// 0 when the links name consecutive fragments of the chain starting at the
// first one (*count links, *last the last fragment); 1 at the first that
// does not.
int rec_box_comb_run(const KDL_BOX* box, int* count, KDL_FRAGMENT** last);
// The number of comb links.
int rec_box_comb_count(const KDL_BOX* box);
// Measures the box's stroke width from its fragments' runs in the middle
// band of its rows into box->stroke (0 when nothing is counted).
void rec_box_stroke_width(KDL_BOX* box);

// ---- box graphs ----

// Sets every node's reference count (gap_or_refs) to its number of
// predecessors among the nodes reachable from root through next and alt.
void rec_graph_recount(KDL_BOX* root);
// Removes the node in *slot (reachable from root): its next successor
// first while that has no other predecessor, every reference to it
// redirected to its alt successor (a predecessor left with none loses its
// guesses), the node freed; *slot receives its alt successor.
void rec_graph_remove(KDL_BOX** slot, KDL_BOX* root);
