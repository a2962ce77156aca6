// The region image writer's byte tables against a bit-by-bit reading of
// every byte.
#include <gtest/gtest.h>
#include <core/host.h>
#include <core/mem.h>
#include <output/region_out.h>

namespace {

TEST(BitrunTables, EveryByteAgainstItsBits) {
  host_script_install(nullptr);
  ASSERT_EQ(mem_init(1 << 24, 51200), 0);
  out_bitrun_tables_init();
  ASSERT_NE(out_bitrun_first, nullptr);
  const uint8_t* first = out_bitrun_first;
  out_bitrun_tables_init();  // a second call keeps the tables
  EXPECT_EQ(out_bitrun_first, first);
  for (int b = 0; b < 256; b++) {
    int bits[8];
    // Index 0 is the high bit, so positions count from the left of the byte.
    for (int i = 0; i < 8; i++) bits[i] = (b >> (7 - i)) & 1;
    int f = 8;
    // Scanning down leaves f at the leftmost set bit; byte 0 keeps 8, the value for no run.
    for (int i = 7; i >= 0; i--)
      if (bits[i]) f = i;
    int l = f;
    if (f < 8)
      while (l < 7 && bits[l + 1]) l++;
    // What is left once the first run is cleared: 0x6D (01101101) gives f = 1, l = 2 and rest
    // 0x0D.
    int rest = 0;
    for (int i = 0; i < 8; i++)
      if (bits[i] && !(f < 8 && i >= f && i <= l)) rest |= 0x80 >> i;
    EXPECT_EQ(out_bitrun_first[b], f) << b;
    EXPECT_EQ(out_bitrun_last[b], f < 8 ? l : 8) << b;
    EXPECT_EQ(out_bitrun_rest[b], rest) << b;
  }
  // The free has to null the table pointers as well, which the checks after it rely on.
  out_bitrun_tables_free();
  EXPECT_EQ(out_bitrun_first, nullptr);
  EXPECT_EQ(out_bitrun_last, nullptr);
  mem_destroy_all();
  eng_host_set(nullptr);
}

}  // namespace
