// box.h: character boxes and their comb links.
//
//   records:  KDL_BOX, KDL_COMB, the box flags BOX_*
//
// A box is one character position: the union of one or more consecutive
// fragments, which its comb links name. The box operations come with the
// segmentation pools.
#pragma once
#include <cstdint>

struct KDL_GUESS;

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
