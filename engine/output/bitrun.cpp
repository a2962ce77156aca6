// bitrun.cpp: the region image writer's byte tables.
//
//   tables:  out_bitrun_first, out_bitrun_last, out_bitrun_rest,
//            out_bitrun_tables_init, out_bitrun_tables_free
#include <output/region_out.h>

#include <core/mem.h>

// All three tables lie in one block that first points to; they split a byte, high bit first, into
// its first run of ones and the rest.
uint8_t* out_bitrun_first = nullptr;
uint8_t* out_bitrun_last = nullptr;
uint8_t* out_bitrun_rest = nullptr;

void out_bitrun_tables_init(void) {
  if (out_bitrun_first) return;
  uint8_t* t = static_cast<uint8_t*>(mem_alloc_nonfatal(3 * 256));
  // On failure the pointers stay null and a later call tries again.
  if (!t) return;
  for (int b = 0; b < 256; b++) {
    int first = 0;
    while (first < 8 && !(b & (0x80 >> first))) first++;
    int last = first;
    while (last + 1 < 8 && (b & (0x80 >> (last + 1)))) last++;
    int rest = b;
    for (int i = first; i <= last && first < 8; i++) rest &= ~(0x80 >> i);
    // 0x6C gives first 1, last 2, rest 0x0C; 0 gives 8, 8, 0.
    t[b] = static_cast<uint8_t>(first);
    t[256 + b] = static_cast<uint8_t>(first < 8 ? last : 8);
    t[512 + b] = static_cast<uint8_t>(rest);
  }
  out_bitrun_first = t;
  out_bitrun_last = t + 256;
  out_bitrun_rest = t + 512;
}

void out_bitrun_tables_free(void) {
  mem_free(out_bitrun_first);
  out_bitrun_first = out_bitrun_last = out_bitrun_rest = nullptr;
}
