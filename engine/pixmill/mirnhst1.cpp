// mirnhst1.cpp: row worker and shared parts of the run histograms.
//
//   mirnhst1, pm_runhist_check, pm_runhist_add
//
// Run boundaries are found a word at a time: a word XOR-ed with itself
// moved one pixel right (the previous word's last pixel shifted in) has a
// bit wherever a pixel differs from its left neighbour; clear words of it
// are skipped whole.
#include <bit>

#include "runhist.h"

int pm_runhist_check(const void* base, int bpr, int x, int y, int width, int height,
                     const uint32_t* histogram, int bins, int step, int mode, int edge) {
  if (!base || !histogram || bins < 1 || step < 1) return PIXMILL_ERR_BADARG;
  if (mode < 0 || mode > 2 || (mode == 2 && edge)) return PIXMILL_ERR_BADARG;
  if (bpr <= 0 || bpr % 4 || x < 0 || y < 0 || width < 0 || height < 0)
    return PIXMILL_ERR_BADARG;
  if (int64_t(x) + width > int64_t(bpr) * 8) return PIXMILL_ERR_BADARG;
  return PIXMILL_OK;
}

void pm_runhist_add(const uint32_t* count, int extent, uint32_t* histogram, int bins, int tail,
                    int weight) {
  const int b = bins < extent + 1 ? bins : extent + 1;
  for (int L = 0; L < b; ++L) histogram[L] += weight ? count[L] * uint32_t(L) : count[L];
  if (tail)
    for (int L = b; L <= extent; ++L)
      histogram[bins - 1] += weight ? count[L] * uint32_t(L) : count[L];
}

void mirnhst1(const PM_WORD* row, int x, int width, int mode, int edge, uint32_t* count) {
  if (width <= 0) return;
  const int end = x + width;  // exclusive
  int s = x;                  // start of the current run
  int colour = int((row[x >> 5] >> (31 - (x & 31))) & 1);
  // Mode 2: start of the previous black run; one starting at column x is
  // cut by the area's side and begins no counted distance.
  int last_black = colour ? x : -1;
  auto close = [&](int e) {
    if (mode < 2) {
      if (colour == mode && (edge || s != x)) ++count[e - s];
    } else if (!colour) {  // a black run starts at e
      if (last_black > x) ++count[e - last_black];
      last_black = e;
    }
    s = e;
    colour ^= 1;
  };
  const int fw = x >> 5, lw = (end - 1) >> 5;
  uint32_t carry = fw > 0 ? (row[fw - 1] & 1u) : 0u;
  for (int w = fw; w <= lw; ++w) {
    const uint32_t v = row[w];
    uint32_t t = v ^ ((v >> 1) | (carry << 31));
    carry = v & 1u;
    if (w == fw) t &= 0x7FFFFFFFu >> (x & 31);  // boundaries after column x only
    if (w == lw && ((end - 1) & 31) != 31) t &= ~(0xFFFFFFFFu >> (((end - 1) & 31) + 1));
    while (t) {
      const int i = std::countl_zero(t);
      close((w << 5) + i);
      t &= ~(0x80000000u >> i);
    }
  }
  // The last run ends at the area's right side.
  if (mode < 2 && colour == mode && edge) ++count[end - s];
}
