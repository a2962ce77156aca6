// miorthrt.cpp: row workers of the quarter turns at depths 1 and 2 and of
// the half turn.
//
//   miorthrt_setup90, miorthrt_setup270     first band and word column
//   miorthrt_strip90, miorthrt_strip270     one destination word column
//   miorthrt_rowrev                         one reversed row
#include "orthstrip.h"

void miorthrt_setup90(ORTH_STRIP* s) {
  s->src_row = s->h - 1;
  s->dst_col = 0;
}

void miorthrt_setup270(ORTH_STRIP* s) {
  s->src_row = (s->bands - 1) * s->band;
  s->dst_col = s->bands - 1;
}

void miorthrt_strip90(const ORTH_STRIP* s) {
  if (s->depth == 1)
    orth_strip<1, true>(s);
  else
    orth_strip<2, true>(s);
}

void miorthrt_strip270(const ORTH_STRIP* s) {
  if (s->depth == 1)
    orth_strip<1, false>(s);
  else
    orth_strip<2, false>(s);
}

namespace {

template <int D>
void rowrev(PM_WORD* dst, const PM_WORD* src, int words, int shift) {
  if (shift == 0) {
    for (int k = 0; k < words; ++k) dst[k] = orth_reverse<D>(src[words - 1 - k]);
    return;
  }
  // Reversed word k is (reversed source word words - 1 - k); the row's first
  // pixel sits 32 - shift bits into reversed word 0.
  PM_WORD cur = orth_reverse<D>(src[words - 1]);
  for (int k = 0; k < words; ++k) {
    PM_WORD next = k + 1 < words ? orth_reverse<D>(src[words - 2 - k]) : 0;
    dst[k] = (cur << (32 - shift)) | (next >> shift);
    cur = next;
  }
}

}  // namespace

void miorthrt_rowrev(PM_WORD* dst, const PM_WORD* src, int words, int shift, int depth) {
  switch (depth) {
    case 1: rowrev<1>(dst, src, words, shift); break;
    case 2: rowrev<2>(dst, src, words, shift); break;
    case 4: rowrev<4>(dst, src, words, shift); break;
    default: rowrev<8>(dst, src, words, shift); break;
  }
}
