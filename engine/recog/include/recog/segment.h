// segment.h: line segments and text-line candidates.
//
//   records:  KDL_SEGMENT, the flags SEG_*, the 13 strip chains rec_strips
//   pool:     rec_segment_pool_init, rec_segment_alloc, rec_segment_free
//   bands:    rec_band_process
//   segments: rec_segment_find_overlap, rec_segment_extend, rec_segment_new,
//             rec_segments_tidy, rec_segments_emit, rec_segment_merge,
//             rec_segment_release, rec_fragment_merge,
//             rec_segment_heights_similar, rec_segment_heights_differ,
//             rec_segment_chains_clear
//   sink:     rec_candidate_sink
//
// The page is cut into 13 vertical strips 2/3 inch wide (the last takes
// the rest); a segment gathers the fragments of one text line of one
// region within a strip, and segments linked across the strips become one
// left-to-right fragment list: a text-line candidate.
#pragma once
#include <cstdint>

struct KDL_FRAGMENT;
struct KDL_BAND;

struct KDL_SEGMENT {
  int16_t top, bottom, left, right;
  KDL_SEGMENT* chain_next;  // smaller or equal bottom row
  KDL_SEGMENT* chain_prev;
  KDL_SEGMENT* right_link;  // continuation in the strip to the right
  KDL_SEGMENT* left_link;
  KDL_FRAGMENT* head;       // fragments by left column
  KDL_FRAGMENT* tail;
  uint16_t count;
  uint16_t region;
  uint16_t flags;           // SEG_*
};

enum : uint16_t {
  SEG_CONTINUED = 0x4,  // continued from the left (emission marker)
  SEG_COVERED = 0x8,    // two dense segments inside its height
  SEG_CORNER = 0x20,    // begins at the region's top-left corner
  SEG_DENSE = 0x40,
  SEG_LARGE = 0x100,    // holds a large fragment
};

enum { SEG_STRIPS = 13 };

// The chain heads, largest bottom first.
extern KDL_SEGMENT* rec_strips[SEG_STRIPS];

// Where a finished candidate goes: cluster building's clu_from_fragments
// (a slot until cluster building is built). With no sink the candidate's
// fragments are freed. The sink owns the list it is given.
extern void (*rec_candidate_sink)(KDL_FRAGMENT* list);
// The row of the last emission: nothing of a region above it is still to
// come from collection.
extern int32_t rec_collect_frontier;

int rec_segment_pool_init(void);
KDL_SEGMENT* rec_segment_alloc(void);
void rec_segment_free(KDL_SEGMENT* s);
// Releases every segment of every chain with its fragments.
void rec_segment_chains_clear(void);

// Processes a closed band into segments and candidates; 0 to go on, or
// the band's end code.
int rec_band_process(KDL_BAND* band);

KDL_SEGMENT* rec_segment_find_overlap(const KDL_FRAGMENT* f);
void rec_segment_extend(KDL_FRAGMENT* f, KDL_SEGMENT* s, KDL_FRAGMENT** cut_list);
KDL_SEGMENT* rec_segment_new(KDL_FRAGMENT* f);
void rec_segments_tidy(int row);
int rec_segments_emit(int row);
void rec_segment_merge(KDL_SEGMENT* into, KDL_SEGMENT* from);
void rec_segment_release(KDL_SEGMENT* s, int with_fragments);
// Two lists by left column (a's first on equal columns); *tail the new tail.
KDL_FRAGMENT* rec_fragment_merge(KDL_FRAGMENT* a, KDL_FRAGMENT* b, KDL_FRAGMENT** tail);
int rec_segment_heights_similar(const KDL_SEGMENT* a, const KDL_SEGMENT* b);
int rec_segment_heights_differ(const KDL_SEGMENT* a, const KDL_SEGMENT* b);
// The strip of a column (middle column / U, at most 12).
int rec_segment_strip(int column);
