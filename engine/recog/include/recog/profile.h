// profile.h: the ink outline of a box, column by column and row by row,
// and the corner points of a part of a box.
//
//   records:  KDL_PROFILE_ENTRY, KDL_HSPAN, KDL_EXTREME, KDL_CORNER
//   pools:    rec_extents_init
//   profiles: rec_object_profile, rec_object_row_profile, rec_profile_free,
//             rec_box_fit_profile
//   corners:  rec_object_corners
//
// The box's fragments are those its comb links name; their span chains
// give the ink.
#pragma once
#include <core/bbox.h>

#include <cstdint>

struct KDL_BOX;

// One entry of a profile: a column's topmost and bottommost ink row, or a
// row's leftmost and rightmost ink column. No ink: lo 32767, hi 0 (lo > hi).
struct KDL_PROFILE_ENTRY {
  int16_t lo;
  int16_t hi;
};

// A run of columns not yet reached while a column profile is made.
struct KDL_HSPAN {
  KDL_HSPAN* next;
  int16_t first;
  int16_t last;
};

// One step of the envelope of a part seen from one corner.
struct KDL_EXTREME {
  KDL_EXTREME* next;
  int16_t first;
  int16_t last;
  int16_t level;  // a row
};

// One corner point; side 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right, -1 a free entry. A corner set is four of them.
struct KDL_CORNER {
  int16_t side;
  int16_t column;
  int16_t row;
};

enum { CORNER_FREE = -1 };

// Creates the pools "extremes list" and "horizontal spans" (category 4).
// 0, or -130 when a pool cannot be made.
int rec_extents_init(void);

// rec_object_profile: the column profile of a box, right - left + 1
// entries (entry 0 the left column): each column's topmost and bottommost
// ink row within the box's rows. Owned by the caller (rec_profile_free);
// null when the array cannot be had or the box is empty.
KDL_PROFILE_ENTRY* rec_object_profile(const KDL_BOX* box);
// rec_object_row_profile: the row profile, bottom - top + 1 entries (entry
// 0 the top row): each row's leftmost and rightmost ink column within the
// box's columns. Spans outside the box's rows are passed over. Null as above.
KDL_PROFILE_ENTRY* rec_object_row_profile(const KDL_BOX* box);
// Returns a profile to the general pools; null is fine.
void rec_profile_free(KDL_PROFILE_ENTRY* profile);

// rec_box_fit_profile: fits rect (left and right given) to the ink of the
// column profile entries from `profile` (the entry of rect's left column):
// sets top and bottom, narrows left and right past empty columns. 1, or 0
// when no column holds ink (left then lies past right).
int rec_box_fit_profile(KDL_BBOX* rect, const KDL_PROFILE_ENTRY* profile);

// rec_object_corners: the four corners of `part`, a rectangle inside the
// root box, into set[4]; `profile` is the root's column-profile entry of
// part's left column. Sides not found take the part's own corners.
void rec_object_corners(const KDL_BOX* root, const KDL_BBOX* part,
                        const KDL_PROFILE_ENTRY* profile, KDL_CORNER set[4]);
