// fuzz_side.h: page sides from input bytes, weighted to small pages.
//
// A page target spends its time in proportion to the page's area, so a
// target whose sides range evenly up to a full page tries few inputs a
// second. A 4-bit scale from the input picks a bound from a table where most
// entries are small; the side is the raw value below that bound and below
// the target's own limit. Scale 15 leaves the raw value whole, so every side
// up to the limit stays reachable, and an input written for the plain
// `raw % limit` reading keeps its page when given scale 15.
#pragma once

#include <cstdint>

namespace fuzz {

inline int side_bound(unsigned scale, int limit) {
  static constexpr int kBounds[16] = {4,  8,   16,  16,  32,  32,  64,   64,
                                      128, 128, 256, 256, 512, 1024, 2048, 1 << 30};
  const int b = kBounds[scale & 15];
  return b < limit ? b : limit;
}

// A side in 0 .. limit - 1: raw below the bound the scale picks.
inline int side(unsigned raw, unsigned scale, int limit) {
  return int(raw % unsigned(side_bound(scale, limit)));
}

}  // namespace fuzz
