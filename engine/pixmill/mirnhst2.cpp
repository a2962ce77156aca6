// mirnhst2.cpp: row worker of the vertical run histogram.
//
//   mirnhst2, mirnhst2_end
//
// Each row's words are XOR-ed with the previous row's: every set bit is a
// pixel column whose run ends here, so the work follows the run ends, not
// the pixels; unchanged words are skipped whole.
#include <bit>

#include "vrunhist.h"

namespace {

// Closes the run of column c that ends before row r (colour `was`).
inline void vruns_close(PM_VRUNS* s, int c, int r, int was) {
  const int start = s->start[c];
  if (s->mode < 2) {
    if (was == s->mode && r > start && (s->edge || start != s->first_row)) ++s->count[r - start];
  } else if (!was) {  // a black run starts at r
    const int lb = s->last_black[c];
    if (lb > s->first_row) ++s->count[r - lb];
    s->last_black[c] = r;
  }
  s->start[c] = r;
}

}  // namespace

void mirnhst2(PM_VRUNS* s, const PM_WORD* row, int r) {
  for (int j = 0; j < s->words; ++j) {
    const PM_WORD cur = row[j] & s->mask[j];
    PM_WORD d = cur ^ s->prev[j];
    if (!d) continue;
    const PM_WORD was = s->prev[j];
    s->prev[j] = cur;
    while (d) {
      const int i = std::countl_zero(d);
      vruns_close(s, j * 32 + i, r, int((was >> (31 - i)) & 1));
      d &= ~(0x80000000u >> i);
    }
  }
}

void mirnhst2_end(PM_VRUNS* s, int end) {
  if (s->mode == 2 || !s->edge) return;  // every open run touches the bottom side
  for (int j = 0; j < s->words; ++j) {
    const PM_WORD m = s->mask[j];
    for (int i = 0; i < 32; ++i) {
      if (!((m >> (31 - i)) & 1)) continue;
      const int c = j * 32 + i;
      const int was = int((s->prev[j] >> (31 - i)) & 1);
      if (was == s->mode && end > s->start[c]) ++s->count[end - s->start[c]];
    }
  }
}
