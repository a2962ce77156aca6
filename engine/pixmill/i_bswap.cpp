// i_bswap.cpp: byte order of library rows: reverses the four bytes of
// every 32-bit word in place.
#include <pixmill/frames.h>

int i_bswap(void* base, int bpr, int rows) {
  if (bpr <= 0 || rows <= 0) return PIXMILL_OK;
  uint8_t* row = static_cast<uint8_t*>(base);
  const int words = bpr / 4;
  for (int r = 0; r < rows; ++r, row += bpr) {
    PM_WORD* w = reinterpret_cast<PM_WORD*>(row);
    for (int i = 0; i < words; ++i) w[i] = __builtin_bswap32(w[i]);
  }
  return PIXMILL_OK;
}
