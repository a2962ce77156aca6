// The host's XDR callbacks: the memory stream's bounds and byte order, an
// int decoded without touching its neighbours, a string decoded into a
// null pointer reaching the caller, and a replaced table.
#include "api/hostxdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs the host's XDR callbacks over memory streams on small local buffers and checks the results,
// the bytes and the stream position. Encoded data is usually read back through a second stream
// created over the same buffer, since a stream works in one direction. A refused call leaves the
// position where it was, so the checks after it still describe the earlier items. The last test
// replaces the shared callback table and resets it with null, so that later streams get the
// default callbacks again.
TEST(HostXdr, LongsAreBigEndianAndBoundedByTheBuffer) {
  uint8_t buf[8] = {};
  XDR* x = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_ENCODE), 0);
  ASSERT_NE(x, nullptr);
  // 258 is 0x0102, so its word is 00 00 01 02; -2 in two's complement is FF FF FF FE.
  long v = 258, w = -2;
  EXPECT_TRUE(C_xdr_long(x, &v));
  EXPECT_TRUE(C_xdr_long(x, &w));
  EXPECT_FALSE(C_xdr_long(x, &v));
  EXPECT_EQ(C_xdr_getpos(x), 8u);
  const uint8_t want[8] = {0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);
  C_xdr_destroy(&x);
  EXPECT_EQ(x, nullptr);

  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_DECODE), 0);
  long a = 0;
  unsigned long b = 0;
  EXPECT_TRUE(C_xdr_long(x, &a));
  // The word written from -2 must come back as 0xFFFFFFFE, not sign-extended, even where long has
  // 64 bits.
  EXPECT_TRUE(C_xdr_u_long(x, &b));
  EXPECT_EQ(a, 258);
  EXPECT_EQ(b, 0xFFFFFFFEul);
  C_xdr_destroy(&x);
}

TEST(HostXdr, BytesThatDoNotFitAreNotCopied) {
  uint8_t buf[8];
  std::memset(buf, 0xAA, sizeof buf);
  XDR* x = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_ENCODE), 0);
  int v = 7;
  ASSERT_TRUE(C_xdr_int(x, &v));
  char five[5] = {1, 2, 3, 4, 5};
  // Only 4 of the 8 bytes are left after the int, and the 0xAA fill shows that not even a part of
  // the five was stored.
  EXPECT_FALSE(C_xdr_opaque(x, five, 5));
  EXPECT_EQ(C_xdr_getpos(x), 4u);
  for (int i = 4; i < 8; i++) EXPECT_EQ(buf[i], 0xAA) << i;
  C_xdr_destroy(&x);
}

TEST(HostXdr, AnIntDecodesIntoFourBytesOnly) {
  uint8_t buf[4] = {0x80, 0, 0, 1};
  struct {
    int value;
    int guard[3];
  } rec;
  // The guards lie right after the value, so a decoder storing an 8-byte long through the int
  // pointer would change the first one.
  rec.guard[0] = rec.guard[1] = rec.guard[2] = 0x5A5A5A5A;
  XDR* x = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_DECODE), 0);
  ASSERT_TRUE(C_xdr_int(x, &rec.value));
  EXPECT_EQ(rec.value, int(0x80000001u));
  for (int g : rec.guard) EXPECT_EQ(g, 0x5A5A5A5A);
  C_xdr_destroy(&x);
}

TEST(HostXdr, StringsRoundTripAndANullTargetGetsTheAllocation) {
  uint8_t buf[32] = {};
  XDR* x = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_ENCODE), 0);
  char text[] = "abcde";
  char* p = text;
  ASSERT_TRUE(C_xdr_string(x, &p, 6));
  EXPECT_EQ(C_xdr_getpos(x), 12u);  // length word, 5 bytes, 3 of padding
  char seven[] = "abcdefg";
  // Seven characters exceed the limit of 6, so the call fails although 20 bytes of the buffer are
  // still free.
  p = seven;
  EXPECT_FALSE(C_xdr_string(x, &p, 6));
  C_xdr_destroy(&x);

  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_DECODE), 0);
  // A null target makes the decoder allocate the string; the caller then owns it and releases it
  // with std::free.
  char* got = nullptr;
  ASSERT_TRUE(C_xdr_string(x, &got, 6));
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "abcde");
  std::free(got);
  C_xdr_destroy(&x);

  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_DECODE), 0);
  char small[4];
  p = small;
  EXPECT_FALSE(C_xdr_string(x, &p, 3));  // longer than allowed
  EXPECT_FALSE(C_xdr_string(x, nullptr, 6));
  C_xdr_destroy(&x);
}

TEST(HostXdr, ShortsAndCharsTakeFourBytesEach) {
  uint8_t buf[12] = {};
  XDR* x = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_ENCODE), 0);
  short s = -3;
  unsigned short u = 0xBEEF;
  unsigned char c = 0x7F;
  ASSERT_TRUE(C_xdr_short(x, &s) && C_xdr_u_short(x, &u) && C_xdr_u_char(x, &c));
  // The short -3 is sign-extended to its word, while 0xBEEF and 0x7F are filled up with zeros.
  const uint8_t want[12] = {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0xBE, 0xEF, 0, 0, 0, 0x7F};
  EXPECT_EQ(std::memcmp(buf, want, 12), 0);
  C_xdr_destroy(&x);
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_DECODE), 0);
  // As each small value took a whole word, the twelve bytes also decode as three ints.
  int v[3] = {};
  ASSERT_TRUE(C_xdr_vector(x, reinterpret_cast<char*>(v), 3, sizeof(int),
                           reinterpret_cast<xdrproc_t>(xdr_int)));
  EXPECT_EQ(v[0], -3);
  EXPECT_EQ(v[1], 0xBEEF);
  EXPECT_EQ(v[2], 0x7F);
  C_xdr_destroy(&x);
}

int creates;
// Counts the call and fails, so both the count and the -1 show that the installed table was used.
int counting_create(XDR** place, void*, uint32_t, int) {
  creates++;
  *place = nullptr;
  return -1;
}

TEST(HostXdr, AnInstalledTableIsUsedUntilReset) {
  XDR* x = nullptr;
  uint8_t buf[4];
  EXPECT_EQ(C_xdrmem_create(&x, nullptr, 4, XDR_OP_ENCODE), -1);
  EXPECT_EQ(C_xdrmem_create(nullptr, buf, 4, XDR_OP_ENCODE), -1);
  EXPECT_EQ(C_xdrmem_create(&x, buf, 4, 7), -1);
  EXPECT_EQ(x, nullptr);

  KDL_HOST_XDR table = {counting_create, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  eng_hostxdr_set(nullptr);
  ASSERT_EQ(C_xdrmem_create(&x, buf, 4, XDR_OP_ENCODE), 0);
  eng_hostxdr_set(&table);
  creates = 0;
  EXPECT_EQ(C_xdrmem_create(&x, buf, 4, XDR_OP_ENCODE), -1);
  EXPECT_EQ(creates, 1);
  eng_hostxdr_set(nullptr);
  // The default creates the stream again, and the count stays at 1.
  EXPECT_EQ(C_xdrmem_create(&x, buf, 4, XDR_OP_ENCODE), 0);
  EXPECT_EQ(creates, 1);
  C_xdr_destroy(&x);
}

}  // namespace
