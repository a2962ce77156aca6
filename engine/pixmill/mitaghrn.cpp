// mitaghrn.cpp: one row of horizontal run tags.
//
//   mitaghrn
#include <pixmill/shrpixr.h>

#include <bit>

void mitaghrn(const PM_WORD* src, int x0, int n, uint8_t* dst) {
  const int end = x0 + n;  // exclusive
  auto fill = [&](int a, int b, uint8_t v) {
    for (int x = a; x < b; ++x) *pm_byte_at(dst, x) = v;
  };
  int x = x0;
  while (x < end) {
    // Next set pixel, skipping clear words whole.
    int w = x >> 5;
    uint32_t v = src[w] & (0xFFFFFFFFu >> (x & 31));
    while (!v && (w + 1) * 32 < end) v = src[++w];
    int s = v ? (w << 5) + std::countl_zero(v) : end;
    if (s > end) s = end;
    fill(x, s, 0);
    if (s >= end) break;
    // End of the run.
    w = s >> 5;
    uint32_t c = ~src[w] & (0xFFFFFFFFu >> (s & 31));
    while (!c && (w + 1) * 32 < end) c = ~src[++w];
    int e = c ? (w << 5) + std::countl_zero(c) : end;
    if (e > end) e = end;
    const int len = e - s;
    fill(s, e, uint8_t(len > 255 ? 255 : len));
    x = e;
  }
}
