// The scanner records whose value follows the item number: each shape's
// wire units, round trip, and the bytes a caller may copy out.
#include <gtest/gtest.h>

#include "protocol/procs.h"
#include "wire.h"

namespace {

// Runs the scanner records, whose value changes shape with the item number, through decoding, size
// calculation and encoding. A table of hand-written records drives the main test: each is decoded
// by the filter of its procedure, measured with sn_value_size and encoded back to the same bytes.
// The size is checked separately from the length field because the two can differ. The other tests
// look at the decoded shorts, at a value of which only one byte is sent, and at the inquiry
// message.
struct shape_case {
  int proc;         // 501 result, 502 arguments, 503 result
  int item;
  wire in;          // a complete record
  uint32_t value_size;  // sn_value_size of the decoded value
};

// Each record is complete down to its last unit, since the test also checks that decoding used up
// the input.
std::vector<shape_case> cases() {
  std::vector<shape_case> v;
  // tp_sn_inq result: return value, item, length, value by item.
  v.push_back({501, 2, wire().units({0, 2, 6, 3, -1, 2, 3}), 6});
  // The odd length of 5 gives 5 / 2 = 2 shorts, so 4 bytes may be copied, not 5.
  v.push_back({501, 12, wire().units({0, 12, 5, 2, 7, 8}), 4});
  v.push_back({501, 7, wire().units({0, 7, 12, 1, 1, 2, 3, 4, 5, 6}), 12});
  // The length still says 12, but the presence word is 0. With no value there is nothing to copy,
  // hence size 0.
  v.push_back({501, 7, wire().units({0, 7, 12, 0}), 0});
  // This item counts pairs of shorts: 8 / 4 = 2 pairs, which are four units on the wire and 8
  // bytes in memory.
  v.push_back({501, 8, wire().units({0, 8, 8, 2, 1, 2, 3, 4}), 8});
  v.push_back({501, 14, wire().units({0, 14, 0, 0}), 0});
  v.push_back({501, 15, wire().units({1, 15, 6, 1, 9, -9, 9}), 6});
  v.push_back({501, 16, wire().units({1, 16, 4, 1, 0x12345678}), 4});
  v.push_back({501, 19, wire().units({1, 19, 4, 1, 3, 4}), 4});
  v.push_back({501, 21, wire().units({1, 21, 4, 1, 3, 4}), 4});
  v.push_back({501, 22, wire().units({1, 22, 4, 1, 3, 4}), 4});
  v.push_back({501, 38, wire().units({1, 38, 8, 1, 1, 2, 3, 4}), 8});
  v.push_back({501, 1, wire().units({1, 1, 2, 1, -300}), 2});
  // An item of one short whose length word says more: only 2 bytes copy.
  v.push_back({501, 3, wire().units({1, 3, 100, 1, 5}), 2});
  // tp_sn_config arguments: reserved, item, option, length, value by item.
  v.push_back({502, 11, wire().units({0, 11, 7, 0, 1, 2, 2, 3}).bytes("xyz", 3), uint32_t(sizeof(sn_blob))});
  v.push_back({502, 11, wire().units({0, 11, 7, 0, 0}), 0});
  // Here the data has a count of its own, equal to the length, followed by packed bytes.
  v.push_back({502, 14, wire().units({0, 14, 0, 5, 5}).bytes("hello", 5), 5});
  v.push_back({502, 15, wire().units({0, 15, 0, 4, 1, 10, 20}), 4});
  v.push_back({502, 20, wire().units({0, 20, 0, 4, 1, 10, 20}), 4});
  v.push_back({502, 16, wire().units({0, 16, 0, 8, 1, 1, 2, 3, 4}), 8});
  v.push_back({502, 18, wire().units({0, 18, 0, 8, 0}), 0});
  // These items carry no value, so the record ends after the length. The size is 0 even though the
  // length says 4.
  for (int item : {12, 13, 17, 19, 10, 21, 0})
    v.push_back({502, item, wire().units({0, item, 3, 4}), 0});
  // tp_sn_get_config result: return value, item, length, opt option, value.
  v.push_back({503, 15, wire().units({0, 15, 4, 1, 77, 1, 5, 6}), 4});
  v.push_back({503, 20, wire().units({0, 20, 4, 0, 0}), 0});
  v.push_back({503, 16, wire().units({0, 16, 8, 1, 1, 1, 1, 2, 3, 4}), 8});
  v.push_back({503, 18, wire().units({0, 18, 8, 0, 1, 1, 2, 3, 4}), 8});
  // One byte is sent whatever the length says, so the size is 1 while the length is 4.
  v.push_back({503, 3, wire().units({0, 3, 4, 1, 9, 1}).bytes("Q", 1), 1});
  v.push_back({503, 3, wire().units({0, 3, 4, 1, 9, 0}), 0});
  v.push_back({503, 3, wire().units({0, 3, 0, 0}), 0});  // length 0: nothing further
  return v;
}

TEST(ScannerRecords, EveryShapeRoundTrips) {
  for (const shape_case &c : cases()) {
    const proc_entry *e = proc_find(c.proc);
    proc_filter f = c.proc == 502 ? e->args_filter : e->res_filter;
    std::string what = std::to_string(c.proc) + " item " + std::to_string(c.item);
    record_area rec;
    decode_result d = decode_with(f, c.in.b, rec.get());
    ASSERT_TRUE(d.ok) << what;
    EXPECT_EQ(d.consumed, c.in.size()) << what;

    int32_t item, length;
    const void *value;
    // The value sits in a different record type for each procedure, so the cast has to match the
    // filter chosen above.
    if (c.proc == 501) {
      auto *r = static_cast<tp_sn_inq_res *>(rec.get());
      item = r->item, length = r->length, value = r->value;
    } else if (c.proc == 502) {
      auto *r = static_cast<tp_sn_config_args *>(rec.get());
      item = r->item, length = r->length, value = r->value;
    } else {
      auto *r = static_cast<tp_sn_get_config_res *>(rec.get());
      item = r->item, length = r->length, value = r->value;
    }
    EXPECT_EQ(item, c.item) << what;
    EXPECT_EQ(sn_value_size(c.proc, item, length, value), c.value_size) << what;

    std::vector<uint8_t> out;
    ASSERT_TRUE(encode_with(f, rec.get(), &out)) << what;
    EXPECT_EQ(out, c.in.b) << what;
    xdr_free(reinterpret_cast<xdrproc_t>(f), rec.get());
  }
}

TEST(ScannerRecords, ValuesDecodeToTheirShorts) {
  const proc_entry *e = proc_find(PROC_TP_SN_INQ);
  record_area rec;
  ASSERT_TRUE(decode_with(e->res_filter, wire().units({0, 8, 8, 2, -1, 2, -3, 4}).b, rec.get()).ok);
  auto *r = static_cast<tp_sn_inq_res *>(rec.get());
  // On the wire each short takes a unit, but in memory they lie next to each other, so the two
  // pairs read as one array of four.
  const int16_t *s = static_cast<const int16_t *>(r->value);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[0], -1);
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(s[2], -3);
  EXPECT_EQ(s[3], 4);
  proc_xdr_free(e->res_filter, rec.get());
  // `r` points into `rec`, which outlives the free pass. Only the value was released, and its
  // pointer was cleared.
  EXPECT_EQ(r->value, nullptr);
}

TEST(ScannerRecords, ServerSendsOneByteOfALongerConfigValue) {
  // The server's value block is as long as the requested length, but only
  // its first byte travels in the result.
  char block[4] = {'A', 'B', 'C', 'D'};
  tp_sn_get_config_res r{0, 3, 4, nullptr, block};
  std::vector<uint8_t> out;
  const proc_entry *e = proc_find(PROC_TP_SN_GET_CONFIG);
  ASSERT_TRUE(encode_with(e->res_filter, &r, &out));
  EXPECT_EQ(out, wire().units({0, 3, 4, 0, 1}).bytes("A", 1).b);
}

TEST(ScannerRecords, InquiryMessageAndBlobRoundTrip) {
  sn_inq_msg m{};
  std::memcpy(m.f8a, "VENDOR01", 8);
  // All 16 characters are used and no terminator is stored, so the fields are compared as bytes
  // and not as strings.
  std::memcpy(m.f16, "model-xyz-000001", 16);
  m.f4[0] = char(-5);
  tp_sn_get_inq_msg_args a{0, &m};
  const proc_entry *e = proc_find(PROC_TP_SN_GET_INQ_MSG);
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(e->args_filter, &a, &out));
  // The reserved word and the presence word, then one unit for each of the 36 characters: 152
  // bytes.
  EXPECT_EQ(out.size(), (2 + 36) * 4u);
  record_area rec;
  ASSERT_TRUE(decode_with(e->args_filter, out, rec.get()).ok);
  auto *b = static_cast<tp_sn_get_inq_msg_args *>(rec.get());
  ASSERT_NE(b->msg, nullptr);
  EXPECT_EQ(std::memcmp(b->msg, &m, sizeof m), 0);
  proc_xdr_free(e->args_filter, rec.get());
}

}  // namespace
