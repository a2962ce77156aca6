// micntbit.cpp: the bit-count table and the row worker of i_cntbit.
#include <pixmill/bitcount.h>
#include <pixmill/frames.h>

namespace {

inline int32_t count_word(PM_WORD w, const uint8_t* t) {
  return t[w & 0xFF] + t[(w >> 8) & 0xFF] + t[(w >> 16) & 0xFF] + t[w >> 24];
}

}  // namespace

extern const uint8_t pm_bitcount[256];
const uint8_t pm_bitcount[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
    B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

int32_t micntbit(const PM_WORD* word, int nwords, PM_WORD lmask, PM_WORD rmask,
                 const uint8_t* table) {
  if (nwords <= 0) return 0;
  if (nwords == 1) return count_word(word[0] & lmask & rmask, table);
  int32_t n = count_word(word[0] & lmask, table) + count_word(word[nwords - 1] & rmask, table);
  // Middle words two at a time: page rows are mostly white, so a pair of
  // zero words costs one test.
  int i = 1;
  for (; i + 1 < nwords - 1; i += 2) {
    const PM_WORD a = word[i], b = word[i + 1];
    if (a | b) n += count_word(a, table) + count_word(b, table);
  }
  if (i < nwords - 1) n += count_word(word[i], table);
  return n;
}
