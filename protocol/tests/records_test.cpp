// Round trips of every procedure's records against layouts written from
// the procedure table, the byte layout in host order, and the edge cases
// of optional objects, strings and fixed vectors.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "protocol/procs.h"
#include "wire.h"

namespace {

// Wire layouts of every procedure's argument and result record, written
// from the procedure table (not from the filters).
const std::string VI = "L L N A{C}";            // value_item
// A{...} carries its own count ahead of its elements, so the vertex count travels twice: once as
// the N field and once for the array. A polygon with one vertex is 1, the four box shorts, 1
// again, then x and y, eight units in all.
const std::string PG = "N S S S S A{S S}";      // pgon
const std::string RES = "L L";                  // api_result

// Describes one procedure's two records as generator text. Every argument record opens with the
// reserved word R. Results open with the two words of RES, except those of 501 and 503, the two
// entries whose result has no error word.
struct layout {
  std::string args, res;
};

// Keyed by procedure number. The map is built on the first call and lives until the program ends,
// so callers may keep references to its entries. A procedure added to the table needs an entry
// here, or the round trip test stops at its size check.
const std::map<int, layout> &layouts() {
  static const std::map<int, layout> m = {
      {1, {"R O{L L L L L}", RES}},
      {2, {"R L L", RES}},
      {3, {"R L", RES + " O{L}"}},
      {4, {"R N A{" + VI + "}", RES}},
      {5, {"R N A{" + VI + "}", RES + " N A{" + VI + "}"}},
      {6, {"R", RES + " V31{L} O{L}"}},
      {7, {"R L", RES}},
      {8, {"R L", RES}},
      {9, {"R L N A{" + VI + "} O{" + PG + "}", RES}},
      {10, {"R L", RES}},
      {11, {"R L", RES}},
      {12, {"R L N A{" + VI + "} O{" + PG + "}", RES + " N A{" + VI + "} O{" + PG + "}"}},
      {13, {"R O{L}", RES + " O{L}"}},
      {14, {"R", RES + " O{V7{L}}"}},
      {15, {"R O{L}", RES + " O{L}"}},
      {16, {"R L L O{V11{L}} L O{L} L", RES}},
      {17, {"R", RES + " O{V13{L}}"}},
      {18, {"R L ON Y O{L}", RES + " O{L} O{L}"}},
      {19, {"R L O{L} O{L}", RES + " ON Y O{L}"}},
      {20, {"R V7{L}", RES}},
      {22, {"R L Z", RES}},
      {23, {"R", RES}},
      {24, {"R V5{L} O{L}", RES + " O{L}"}},
      {25, {"R", RES + " O{V9{L}}"}},
      {26, {"R O{L L}", RES}},
      {27, {"R", RES + " O{V5{L} V40{C}}"}},
      {28, {"R", RES}},
      {30, {"R L", RES + " O{V17{L}}"}},
      {31, {"R", RES}},
      {32, {"R", RES}},
      {33, {"R", RES}},
      {34, {"R", RES}},
      {35, {"R", RES}},
      {36, {"R L", RES}},
      {37, {"R", RES}},
      {38, {"R L", RES}},
      {39, {"R", RES}},
      {40, {"R", RES}},
      {41, {"R", RES}},
      {42, {"R", RES + " O{L L}"}},
      {43, {"R V5{L}", RES + " N Y"}},
      {44, {"R ON A{L}", RES + " O{L}"}},
      {45, {"R O{L}", RES + " ON A{L}"}},
      {46, {"R L Z", RES}},
      {47, {"R L", RES}},
      {48, {"R L L L", RES}},
      {500, {"R O{V36{c}}", RES}},
      // 501 to 503 switch on the item; their own tests cover each shape.
      {501, {"R L L", "L K99 L O{S}"}},
      {502, {"R K99 L L", RES}},
      {503, {"R L L", "L K15 L O{L} O{S S}"}},
      {504, {"R", RES}},
      {505, {"R", RES}},
      {506, {"R", RES}},
      {507, {"R", RES}},
      {508, {"R", RES}},
      {509, {"R L", RES}},
      {510, {"R", RES}},
      {511, {"R L", RES + " N Y"}},
      {512, {"R L", RES}},
      {513, {"R", RES}},
  };
  return m;
}

// With KREL_FUZZ_SEEDS=<dir> set, writes one record as a seed of the
// fuzz target (procedure number, flags, record bytes).
void write_seed(int number, bool result, const std::vector<uint8_t> &rec) {
  const char *dir = std::getenv("KREL_FUZZ_SEEDS");
  if (dir == nullptr)
    return;
  std::string path = std::string(dir) + "/" + std::to_string(number) + (result ? "_res" : "_args");
  FILE *f = std::fopen(path.c_str(), "wb");
  // The assertion returns from this helper only. The caller records the failure and still goes on
  // to its round trips.
  ASSERT_NE(f, nullptr) << path;
  // The number goes low byte first: 501 is 0x1F5, so its result seed starts F5 01 01.
  const uint8_t head[3] = {uint8_t(number), uint8_t(number >> 8), uint8_t(result ? 1 : 0)};
  std::fwrite(head, 1, 3, f);
  std::fwrite(rec.data(), 1, rec.size(), f);
  std::fclose(f);
}

// Decodes `in`, checks it consumed every byte, re-encodes and compares
// bytes, then frees with libtirpc's xdr_free (ASan reports any leak).
void round_trip(proc_filter filter, const std::vector<uint8_t> &in, const std::string &what) {
  record_area rec;
  decode_result d = decode_with(filter, in, rec.get());
  ASSERT_TRUE(d.ok) << what;
  // A filter that stops early could still report success, so the byte count has to match as well.
  // The records come from the layout text, which makes a field missing from the filter show up
  // here.
  EXPECT_EQ(d.consumed, in.size()) << what;
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(filter, rec.get(), &out)) << what;
  EXPECT_EQ(out, in) << what;
  xdr_free(reinterpret_cast<xdrproc_t>(filter), rec.get());
  // The free pass clears what it released: freeing again is harmless.
  xdr_free(reinterpret_cast<xdrproc_t>(filter), rec.get());
}

TEST(Records, EveryProcedureRoundTripsItsArgumentsAndResults) {
  // Equal sizes, together with the lookup of each table entry below, mean that the map holds no
  // number the table lacks.
  ASSERT_EQ(layouts().size(), size_t(PROC_COUNT));
  for (const proc_entry &e : proc_table) {
    auto it = layouts().find(e.number);
    ASSERT_NE(it, layouts().end()) << e.name;
    // The filters write into a fixed buffer, so both record sizes are checked against it before
    // the first decode.
    ASSERT_LE(e.args_size, sizeof(record_area::bytes));
    ASSERT_LE(e.res_size, sizeof(record_area::bytes));
    for (uint32_t seed = 1; seed <= 40; seed++) {
      // Each pair of seed and procedure gets its own generator start, because the step of 7919 is
      // larger than the highest number, 513. Seed 1 of procedure 4 starts at 7923. The starts are
      // fixed, so a failure repeats on the next run.
      wire_gen gen(seed * 7919u + uint32_t(e.number));
      wire a, r;
      gen.run(it->second.args, a);
      gen.run(it->second.res, r);
      // One of the forty seeds is enough for the fuzz target, which gives a single argument and a
      // single result file per procedure.
      if (seed == 3) {
        write_seed(e.number, false, a.b);
        write_seed(e.number, true, r.b);
      }
      round_trip(e.args_filter, a.b, std::string(e.name) + "_args seed " + std::to_string(seed));
      round_trip(e.res_filter, r.b, std::string(e.name) + "_res seed " + std::to_string(seed));
    }
  }
}

TEST(Records, TruncatedRecordsFailAndFreeCleanly) {
  // Every proper prefix of a full record fails to decode; what was
  // decoded so far is released by the free pass.
  for (const proc_entry &e : proc_table) {
    const layout &l = layouts().at(e.number);
    for (const auto &[desc, filter] :
         {std::pair{l.args, e.args_filter}, std::pair{l.res, e.res_filter}}) {
      wire_gen gen(12345u + uint32_t(e.number));
      wire w;
      gen.run(desc, w);
      // XDR data comes in units of four bytes, so the cuts fall between units. The loop starts
      // with an empty input and stops short of the full record: a result of two words is tried at
      // 0 and 4 bytes.
      for (size_t cut = 0; cut < w.size(); cut += 4) {
        std::vector<uint8_t> in(w.b.begin(), w.b.begin() + long(cut));
        record_area rec;
        EXPECT_FALSE(decode_with(filter, in, rec.get()).ok) << e.name << " cut " << cut;
        proc_xdr_free(filter, rec.get());
      }
    }
  }
}

// ---- byte layout ---------------------------------------------------------

TEST(Records, UnitsTravelInHostByteOrder) {
  // The expected bytes below are those of a little-endian host: 0x01020304 becomes 04 03 02 01,
  // and -2, which is 0xFFFFFFFE, becomes FE FF FF FF.
  tp_set_value_args a{0, 0x01020304, -2};
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(as_filter<tp_set_value_args, xdr_tp_set_value_args>, &a, &out));
  const std::vector<uint8_t> host = {0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(out, host);

  // The same filter over libtirpc's memory stream writes big-endian: the
  // stream, not the filter, decides the order.
  char buf[12];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_tp_set_value_args(&x, &a));
  EXPECT_EQ(xdr_getpos(&x), 12u);
  uint32_t w[3];
  std::memcpy(w, buf, 12);
  EXPECT_EQ(w[1], htonl(0x01020304));
  EXPECT_EQ(w[2], htonl(0xFFFFFFFE));
}

TEST(Records, FiltersRunOverLibtirpcMemoryStreams) {
  // Over libtirpc's big-endian memory stream, which does not report the
  // bytes left: records still round trip, and only the caps bound counts.
  char name[] = "doc";
  // The length of 4 counts the terminator of "doc", which is why the decoded bytes can be compared
  // as a string further down. The second item has a negative value and no data.
  value_item items[2] = {{21, 0, 4, reinterpret_cast<uint8_t *>(name)}, {3, -5, 0, nullptr}};
  tp_set_value_array_args a{0, 2, items};
  char buf[256];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_tp_set_value_array_args(&x, &a));
  u_int used = xdr_getpos(&x);
  // Three units for the reserved word, the count and the array's own count, four for the first
  // item's head, four for its bytes and four for the second item's head: 15 units, or 60 bytes.
  EXPECT_EQ(used, (3 + 4 + 4 + 4) * 4u);

  // The record starts zeroed because decoding refuses an item pointer that is already set.
  tp_set_value_array_args b{};
  xdrmem_create(&x, buf, used, XDR_DECODE);
  ASSERT_TRUE(xdr_tp_set_value_array_args(&x, &b));
  ASSERT_EQ(b.count, 2);
  EXPECT_STREQ(reinterpret_cast<char *>(b.items[0].data), "doc");
  EXPECT_EQ(b.items[1].value, -5);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_set_value_array_args), &b);

  // Both counts hold the same value, so the check of one against the other passes and only the cap
  // is left to refuse them. `b` can be decoded into again because the free pass has set its item
  // pointer back to null.
  const uint32_t over_cap[3] = {0, htonl(0x7FFFFFFF), htonl(0x7FFFFFFF)};
  xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint32_t *>(over_cap)), 12, XDR_DECODE);
  EXPECT_FALSE(xdr_tp_set_value_array_args(&x, &b));
  EXPECT_EQ(b.items, nullptr);
}

TEST(Records, ValueItemLayout) {
  // A tag without data: tag, value, length 0, count 0.
  value_item plain{17, 42, 0, nullptr};
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(as_filter<value_item, xdr_value_item>, &plain, &out));
  EXPECT_EQ(out, wire().units({17, 42, 0, 0}).b);

  // Five bytes of data: 16 bytes of head, then one unit per byte.
  uint8_t data[5] = {'a', 'b', 0xC8, 'd', 0};
  value_item item{20, 0, 5, data};
  ASSERT_TRUE(encode_with(as_filter<value_item, xdr_value_item>, &item, &out));
  EXPECT_EQ(out.size(), 36u);
  // 0xC8 has to arrive as 200. Had the byte been treated as a signed char, the unit would hold
  // -56.
  EXPECT_EQ(out, wire().units({20, 0, 5, 5, 'a', 'b', 0xC8, 'd', 0}).b);

  value_item back{};
  ASSERT_TRUE(decode_with(as_filter<value_item, xdr_value_item>, out, &back).ok);
  EXPECT_EQ(back.length, 5);
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(std::memcmp(back.data, data, 5), 0);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_value_item), &back);
  EXPECT_EQ(back.data, nullptr);

  // Every byte value, each a zero-extended unit, as xdr_u_char writes it
  // over libtirpc's own memory stream.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) all[size_t(i)] = uint8_t(i);
  value_item every{1, 0, 256, all.data()};
  ASSERT_TRUE(encode_with(as_filter<value_item, xdr_value_item>, &every, &out));
  wire expect;
  expect.units({1, 0, 256, 256});
  for (int32_t i = 0; i < 256; i++) expect.units({i});
  EXPECT_EQ(out, expect.b);
  // Either buffer has ample room: four head units and 256 byte units take 260 * 4 = 1040 bytes.
  std::vector<char> ours(2048), ref(2048);
  XDR x;
  xdrmem_create(&x, ours.data(), u_int(ours.size()), XDR_ENCODE);
  ASSERT_TRUE(xdr_value_item(&x, &every));
  const u_int ours_n = xdr_getpos(&x);
  xdrmem_create(&x, ref.data(), u_int(ref.size()), XDR_ENCODE);
  // Writes the head by hand for the reference stream. The length appears twice, first as the field
  // and then as the count of the data array. The loop variable is a copy, which gives xdr_int an
  // object whose address it can take.
  for (long_t w : {every.tag, every.value, every.length, every.length})
    ASSERT_TRUE(xdr_int(&x, &w));
  for (uint8_t& b : all) ASSERT_TRUE(xdr_u_char(&x, &b));
  // The positions are compared first, so that the memcmp covers everything both streams wrote and
  // a longer reference can't pass on a matching prefix.
  ASSERT_EQ(ours_n, xdr_getpos(&x));
  EXPECT_EQ(std::memcmp(ours.data(), ref.data(), ours_n), 0);
  value_item again{};
  ASSERT_TRUE(decode_with(as_filter<value_item, xdr_value_item>, out, &again).ok);
  ASSERT_EQ(again.length, 256);
  EXPECT_EQ(std::memcmp(again.data, all.data(), 256), 0);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_value_item), &again);
}

// The XDR library's size counter leaves its operations' x_control
// uninitialised: character arrays are counted through its unit calls,
// never asked for runs, and come to what the memory stream writes.
TEST(Records, SizeCounterCountsCharacterArrays) {
  // At one unit per byte the data takes 20000 bytes. With three units ahead of the item and four
  // for its head, the record comes to 20028 bytes, which fits the 32 KiB buffer.
  std::vector<uint8_t> key(5000, 'k');
  value_item item{0x10000001, 0, long_t(key.size()), key.data()};
  tp_set_value_array_args a{0, 1, &item};
  std::vector<char> buf(32 * 1024);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  ASSERT_TRUE(xdr_tp_set_value_array_args(&x, &a));
  EXPECT_EQ(xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_tp_set_value_array_args), &a),
            xdr_getpos(&x));
}

TEST(Records, ShortsAndCharsTakeAUnitEach) {
  // Shorts and chars are sign-extended, unsigned chars zero-extended.
  pgon poly{1, {-1, 2, -3, 4}, nullptr};
  // The two ends of the range of a short. -32768 has to keep its sign when it is widened to a
  // unit.
  pgon_point v{-32768, 32767};
  poly.vertices = &v;
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(as_filter<pgon, xdr_pgon>, &poly, &out));
  EXPECT_EQ(out, wire().units({1, -1, 2, -3, 4, 1, -32768, 32767}).b);

  draw_info d{};
  d.kind = 3;
  d.name[0] = char(0xE9);  // zero-extended in the draw name
  ASSERT_TRUE(encode_with(as_filter<draw_info, xdr_draw_info>, &d, &out));
  ASSERT_EQ(out.size(), (5 + 40) * 4u);
  int32_t u;
  // The name starts after five units, so its first character is at byte 20.
  std::memcpy(&u, &out[20], 4);
  EXPECT_EQ(u, 0xE9);

  sn_inq_msg m{};
  m.f8a[0] = char(0xE9);  // sign-extended in the inquiry message
  m.f4[3] = 'z';
  ASSERT_TRUE(encode_with(as_filter<sn_inq_msg, xdr_sn_inq_msg>, &m, &out));
  ASSERT_EQ(out.size(), 36u * 4);
  std::memcpy(&u, &out[0], 4);
  // 0xE9 read as a signed char is 233 - 256 = -23, whereas the draw name above sends the same byte
  // as 233.
  EXPECT_EQ(u, -23);
  // The last character of f4 is also the last of the 36 units, at byte 140. Finding it there shows
  // that nothing follows that field and that every character before it took a whole unit.
  std::memcpy(&u, &out[35 * 4], 4);
  EXPECT_EQ(u, 'z');
}

TEST(Records, LargeSendDataCountsAndPads) {
  // 4097 is one more than a multiple of four, so the data needs the full three bytes of padding to
  // reach 4100.
  std::vector<char> data(4097);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char(i * 31 + 7);
  ulong_t len = 4097;
  long_t control = -9;
  tp_send_data_args a{0, 1, &len, data.data(), &control};
  std::vector<uint8_t> out;
  ASSERT_TRUE(encode_with(as_filter<tp_send_data_args, xdr_tp_send_data_args>, &a, &out));
  // reserved, kind, present, length, count, 4100 data bytes, present, control
  ASSERT_EQ(out.size(), 5 * 4 + 4100 + 2 * 4u);
  int32_t u;
  // The count of the data is the fifth unit, at byte 16, and the data itself starts at byte 20.
  // Unlike the bytes of a value item, these are sent packed, not one to a unit.
  std::memcpy(&u, &out[16], 4);
  EXPECT_EQ(u, 4097);
  EXPECT_EQ(std::memcmp(&out[20], data.data(), 4097), 0);
  EXPECT_EQ(out[20 + 4097], 0);
  EXPECT_EQ(out[20 + 4098], 0);
  EXPECT_EQ(out[20 + 4099], 0);

  tp_send_data_args b{};
  ASSERT_TRUE(decode_with(as_filter<tp_send_data_args, xdr_tp_send_data_args>, out, &b).ok);
  ASSERT_NE(b.length, nullptr);
  EXPECT_EQ(*b.length, 4097u);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(std::memcmp(b.data, data.data(), 4097), 0);
  ASSERT_NE(b.control, nullptr);
  EXPECT_EQ(*b.control, -9);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_send_data_args), &b);
  // All three pointers were allocated by the decode. The free pass has to release each one and
  // clear it, otherwise a second pass over the record would free it again.
  EXPECT_EQ(b.length, nullptr);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.control, nullptr);
}

// ---- records built in memory ---------------------------------------------

TEST(Records, RegionWithItemsAndPolygonRoundTrips) {
  char name[] = "hello";
  // The first and third items share one buffer, which encoding only reads. After decoding each has
  // data of its own, and the length of 6 includes the terminator.
  value_item items[3] = {{21, 0, 6, reinterpret_cast<uint8_t *>(name)},
                         {5, 77, 0, nullptr},
                         {22, 0, 1, reinterpret_cast<uint8_t *>(name)}};
  pgon_point verts[4] = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  // The second and fourth numbers of the box are its bottom and right edges, which the checks
  // after decoding read back as 50 and 100.
  pgon poly{4, {0, 50, 0, 100}, verts};
  tp_set_region_args a{0, 7, 3, items, &poly};
  std::vector<uint8_t> out;
  auto f = as_filter<tp_set_region_args, xdr_tp_set_region_args>;
  ASSERT_TRUE(encode_with(f, &a, &out));

  tp_set_region_args b{};
  decode_result d = decode_with(f, out, &b);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.consumed, out.size());
  EXPECT_EQ(b.region, 7);
  ASSERT_EQ(b.count, 3);
  ASSERT_NE(b.items, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(b.items[i].tag, items[i].tag);
    EXPECT_EQ(b.items[i].value, items[i].value);
    ASSERT_EQ(b.items[i].length, items[i].length);
    if (items[i].length > 0) {
      ASSERT_NE(b.items[i].data, nullptr);
      EXPECT_EQ(std::memcmp(b.items[i].data, items[i].data, size_t(items[i].length)), 0);
    } else {
      // An item of length 0 decodes to a null pointer rather than an empty allocation, so code
      // that reads the data has to look at the length first.
      EXPECT_EQ(b.items[i].data, nullptr);
    }
  }
  ASSERT_NE(b.polygon, nullptr);
  EXPECT_EQ(b.polygon->count, 4);
  EXPECT_EQ(b.polygon->box.bottom, 50);
  EXPECT_EQ(b.polygon->box.right, 100);
  ASSERT_NE(b.polygon->vertices, nullptr);
  EXPECT_EQ(b.polygon->vertices[2].x, 100);
  EXPECT_EQ(b.polygon->vertices[2].y, 50);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_set_region_args), &b);
  EXPECT_EQ(b.items, nullptr);
  EXPECT_EQ(b.polygon, nullptr);
}

TEST(Records, StringsRoundTripAndEmptyStringDecodesToTerminator) {
  auto f = as_filter<tp_make_token_args, xdr_tp_make_token_args>;
  // The sizes are 12 bytes for the reserved word, the kind and the string length, plus the
  // characters rounded up to a multiple of four. The terminator isn't sent: "abcd" takes 4 bytes,
  // not 8, and the 14 characters of the last name take 16, giving 28.
  struct {
    const char *name;
    size_t wire_bytes;
  } cases[] = {{"", 12}, {"a", 16}, {"abcd", 16}, {"out/page 1.txt", 28}};
  for (const auto &c : cases) {
    tp_make_token_args a{0, 8, const_cast<char *>(c.name)};
    std::vector<uint8_t> out;
    ASSERT_TRUE(encode_with(f, &a, &out)) << c.name;
    EXPECT_EQ(out.size(), c.wire_bytes) << c.name;
    tp_make_token_args b{};
    ASSERT_TRUE(decode_with(f, out, &b).ok) << c.name;
    // Holds for the empty name too: it decodes to an allocated terminator, never to null, so a
    // reader needs no special case for it.
    ASSERT_NE(b.name, nullptr);
    EXPECT_STREQ(b.name, c.name);
    EXPECT_EQ(b.kind, 8);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_make_token_args), &b);
    EXPECT_EQ(b.name, nullptr);
  }
}

TEST(Records, OptionalObjectsAbsentAndPresentZero) {
  auto f = as_filter<api_get_status_res, xdr_api_get_status_res>;
  api_get_status_res r{};
  // Two result words, then a presence word of 0, which leaves the pointer null.
  decode_result d = decode_with(f, wire().units({0, 0, 0}).b, &r);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(r.status, nullptr);

  wire w;
  // The presence word is now 1 and the 13 words behind it are all zero. This has to produce an
  // object full of zeros, since only the presence word tells an absent status from an empty one.
  w.units({5, 0, 1});
  for (int i = 0; i < 13; i++)
    w.unit(0);
  ASSERT_TRUE(decode_with(f, w.b, &r).ok);
  ASSERT_NE(r.status, nullptr);
  status_block zero{};
  EXPECT_EQ(std::memcmp(r.status, &zero, sizeof zero), 0);
  EXPECT_EQ(r.result.return_value, 5);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_api_get_status_res), &r);
  EXPECT_EQ(r.status, nullptr);
}

TEST(Records, LanguageListAlwaysCarries31Identifiers) {
  tp_get_langs_res r{};
  r.result = {0, 0};
  for (int i = 0; i < KREL_LANG_SLOTS; i++)
    r.langs[i] = 100 + i;
  int32_t count = 2;  // the count does not shorten the vector
  r.count = &count;
  std::vector<uint8_t> out;
  auto f = as_filter<tp_get_langs_res, xdr_tp_get_langs_res>;
  ASSERT_TRUE(encode_with(f, &r, &out));
  // Two result words, 31 identifiers, then the presence word and the value of the count: 35 units,
  // or 140 bytes. A vector shortened to the count of 2 would give 6 units.
  EXPECT_EQ(out.size(), (2 + 31 + 2) * 4u);
  tp_get_langs_res b{};
  ASSERT_TRUE(decode_with(f, out, &b).ok);
  EXPECT_EQ(b.langs[30], 130);
  ASSERT_NE(b.count, nullptr);
  EXPECT_EQ(*b.count, 2);
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_get_langs_res), &b);
}

// Counted fields take their room from the wire's count, so decoding refuses
// one that already points (a reused record): three items never land in a
// one-item array. The field is let go, so the free pass neither walks nor
// frees the caller's room, and the same bytes decode into a zeroed record. A single optional object
// is filled in place.
TEST(Records, DecodeRefusesCountedFieldsThatAlreadyPoint) {
  const char abc[3] = {'a', 'b', 'c'};
  // Two result words, the count and the array's count, then three items of four units each. Their
  // tags are 1, 3 and 5, and their lengths are 0, so no item has data.
  const std::vector<uint8_t> items3 =
      wire().units({0, 0, 3, 3, 1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}).b;
  // Two result words, a present length of 8, the data's count and bytes, and a final 0 for the
  // absent object at the end.
  const std::vector<uint8_t> data8 =
      wire().units({0, 0, 1, 8, 8}).bytes("12345678", 8).units({0}).b;
  const std::vector<uint8_t> name3 = wire().units({0, 1, 3}).bytes(abc, 3).b;
  {
    value_item* one = static_cast<value_item*>(std::calloc(1, sizeof(value_item)));
    tp_get_value_array_res r{};
    r.items = one;
    auto f = as_filter<tp_get_value_array_res, xdr_tp_get_value_array_res>;
    EXPECT_FALSE(decode_with(f, items3, &r).ok);
    EXPECT_EQ(r.items, nullptr);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_get_value_array_res), &r);
    // The refused decode only dropped the pointer, so the room still belongs to the test. Had the
    // free pass released it, this would be a double free.
    std::free(one);
    // The same bytes decode here, which shows that the refusal above came from the pointer already
    // set and not from the input.
    tp_get_value_array_res z{};
    ASSERT_TRUE(decode_with(f, items3, &z).ok);
    ASSERT_EQ(z.count, 3);
    EXPECT_EQ(z.items[2].tag, 5);
    EXPECT_EQ(z.items[2].value, 6);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_get_value_array_res), &z);
  }
  {
    char* room = static_cast<char*>(std::malloc(1));
    tp_recv_data_res r{};
    r.data = room;
    auto f = as_filter<tp_recv_data_res, xdr_tp_recv_data_res>;
    EXPECT_FALSE(decode_with(f, data8, &r).ok);
    EXPECT_EQ(r.data, nullptr);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_recv_data_res), &r);
    std::free(room);
    tp_recv_data_res z{};
    ASSERT_TRUE(decode_with(f, data8, &z).ok);
    ASSERT_NE(z.length, nullptr);
    EXPECT_EQ(*z.length, 8u);
    EXPECT_EQ(std::memcmp(z.data, "12345678", 8), 0);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_recv_data_res), &z);
  }
  {
    char* room = static_cast<char*>(std::malloc(1));
    tp_start_document_args a{};
    a.name = room;
    auto f = as_filter<tp_start_document_args, xdr_tp_start_document_args>;
    EXPECT_FALSE(decode_with(f, name3, &a).ok);
    EXPECT_EQ(a.name, nullptr);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_start_document_args), &a);
    std::free(room);
    tp_start_document_args z{};
    ASSERT_TRUE(decode_with(f, name3, &z).ok);
    EXPECT_STREQ(z.name, "abc");
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tp_start_document_args), &z);
  }
  // The target is a local variable. The record is therefore not given to xdr_free afterwards,
  // which would try to release memory that never came from the heap.
  long_t place = 0;
  tp_get_value_res r{};
  r.value = &place;
  auto f = as_filter<tp_get_value_res, xdr_tp_get_value_res>;
  ASSERT_TRUE(decode_with(f, wire().units({1, 0, 1, 1234}).b, &r).ok);
  EXPECT_EQ(r.value, &place);
  EXPECT_EQ(place, 1234);
}

TEST(Records, EncodingRefusesWhatCannotBeSent) {
  std::vector<uint8_t> out;
  // A count with no data behind it.
  ulong_t len = 8;
  // The length and its data are separate pointers, so a record can claim eight bytes and have
  // none. The encoder has to notice this before it reads through the null pointer.
  tp_send_data_args s{0, 1, &len, nullptr, nullptr};
  EXPECT_FALSE(encode_with(as_filter<tp_send_data_args, xdr_tp_send_data_args>, &s, &out));
  value_item vi{21, 0, 3, nullptr};
  EXPECT_FALSE(encode_with(as_filter<value_item, xdr_value_item>, &vi, &out));
  tp_set_value_array_args va{0, 2, nullptr};
  EXPECT_FALSE(encode_with(as_filter<tp_set_value_array_args, xdr_tp_set_value_array_args>, &va, &out));
  // A missing name, and one longer than the string cap.
  tp_start_document_args sd{0, 1, nullptr};
  auto fsd = as_filter<tp_start_document_args, xdr_tp_start_document_args>;
  EXPECT_FALSE(encode_with(fsd, &sd, &out));
  // One character over the cap is refused, and after pop_back exactly the cap is accepted.
  // `sd.name` stays valid in between, because shortening a string doesn't move its characters.
  std::string longname(XDRX_MAX_STRING + 1, 'x');
  sd.name = longname.data();
  EXPECT_FALSE(encode_with(fsd, &sd, &out, 8192));
  longname.pop_back();
  EXPECT_TRUE(encode_with(fsd, &sd, &out, 8192));
  // A byte count over the cap.
  char one = 0;
  // The buffer really holds one byte, so the size has to be refused before any data is copied.
  // Otherwise the encoder would read far past `one`.
  tp_get_thumb_res th{{0, 0}, int32_t(XDRX_MAX_BYTES + 1), &one};
  EXPECT_FALSE(encode_with(as_filter<tp_get_thumb_res, xdr_tp_get_thumb_res>, &th, &out));
}

}  // namespace
