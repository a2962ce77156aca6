// sizestats.h: size statistics of a run of words.
//
//   record:  KDL_SIZE_STATS
//   entry:   word_size_stats
#pragma once
#include <cstdint>

struct KDL_CLUSTER;

// Seven words, all 0 in a new record.
struct KDL_SIZE_STATS {
  int16_t char_gap;        // typical gap between the characters of a word
  int16_t word_gap;        // the gap from which a gap separates words
  int16_t upper_word_gap;  // word gap + (word gap + 4) / 8 + 1
  int16_t lower_word_gap;  // below it a gap lies surely inside a word
  int16_t typical_width;   // right - left of a character run
  int16_t typical_height;  // bottom - top of a character run
  int16_t spacing;         // 1 fixed pitch, 0 proportional, 2 undecided
};

enum { SPACING_PROPORTIONAL = 0, SPACING_FIXED = 1, SPACING_UNDECIDED = 2 };

// word_size_stats: the statistics of the clusters first .. last (through
// their next links) from their fragments, into *out. Leading clusters
// without fragments or with flag 0x8000 are passed over; when none is
// left, *out keeps its words.
void word_size_stats(const KDL_CLUSTER* first, const KDL_CLUSTER* last, KDL_SIZE_STATS* out);
