// miorth48.cpp: strip workers of the quarter turns at depths 4 and 8.
//
//   miorth48_strip90, miorth48_strip270
#include "orthstrip.h"

void miorth48_strip90(const ORTH_STRIP* s) {
  if (s->depth == 4)
    orth_strip<4, true>(s);
  else
    orth_strip<8, true>(s);
}

void miorth48_strip270(const ORTH_STRIP* s) {
  if (s->depth == 4)
    orth_strip<4, false>(s);
  else
    orth_strip<8, false>(s);
}
