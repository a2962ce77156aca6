// miframe.cpp: row workers of the framing operations.
//
//   miframe_in       byte-stream row -> framed library row, pad cleared
//   miframe_out      library row -> byte-stream row at any alignment
//   miframe_maskrow  pad mask of one word column
//
// A byte-stream row holds pixel 0 in the top bits of its first byte; a
// library row is 32-bit words read as integers, top bit leftmost.
#include <pixmill/frames.h>

#include <cstring>

namespace {

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}

}  // namespace

void miframe_in(void* dst, const void* src, int count, int offset, PM_WORD rmask) {
  uint8_t* row = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  std::memset(row, 0, size_t(offset));
  PM_WORD* w = reinterpret_cast<PM_WORD*>(row + offset);
  const int whole = count / 4;
  for (int i = 0; i < whole; ++i) w[i] = load_be32(s + 4 * i);
  int nwords = whole;
  if (count % 4) {
    uint8_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, s + 4 * whole, size_t(count % 4));
    w[whole] = load_be32(tail);
    nwords = whole + 1;
  }
  if (nwords > 0) w[nwords - 1] &= rmask;
  std::memset(w + nwords, 0, size_t(offset));
}

void miframe_out(void* dst, const void* src, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const PM_WORD* w = static_cast<const PM_WORD*>(src);
  const int whole = count / 4;
  for (int i = 0; i < whole; ++i) store_be32(d + 4 * i, w[i]);
  if (count % 4) {
    uint8_t tail[4];
    store_be32(tail, w[whole]);
    std::memcpy(d + 4 * whole, tail, size_t(count % 4));
  }
}

int miframe_maskrow(PM_WORD* word, int bpr, int rows, PM_WORD keep, PM_WORD test) {
  uint8_t* p = reinterpret_cast<uint8_t*>(word);
  for (int r = 0; r < rows; ++r, p += bpr) {
    PM_WORD* w = reinterpret_cast<PM_WORD*>(p);
    if (*w & test) *w &= keep;
  }
  return 0;
}
