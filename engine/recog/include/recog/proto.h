// proto.h: the prototype classifier's shared tables.
//
//   distance:  cls_build_distance_table, cls_free_distance_table, cls_distance_entry
#pragma once
#include <bit>
#include <cstdint>

// Builds cls_lang.distance_table: for a 16-bit XOR word x, popcount(x) plus
// the pairs of vertically and horizontally adjacent differing cells of its
// 4 by 4 block; stored at the byte-swapped index when status 16 is 1.
// 0, or -130 when out of memory.
int cls_build_distance_table(void);
void cls_free_distance_table(void);
// The table's cost of one XOR word, from the formula (test oracle and the
// table's builder).
constexpr int cls_distance_entry(uint16_t x) {
  auto pop = [](unsigned v) { return std::popcount(v); };
  return pop(x) + pop(x & (unsigned(x) << 4) & 0xFFFFu) + pop(x & (unsigned(x) << 1) & 0xEEEEu);
}
