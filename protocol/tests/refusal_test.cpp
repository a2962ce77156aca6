// Decoding refuses bad counts before allocating, and refuses argument
// records whose reserved word has a nonzero lowest byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/procs.h"
#include "wire.h"

namespace {

// A refused decode: the filter fails, the pointer that a count would have
// sized is still null (nothing was allocated for it), and the free pass
// releases whatever came before.
struct refusal {
  const char *what;
  int proc;       // table entry whose filter runs
  bool args;      // argument filter (else result)
  wire in;
  bool tell_left; // stream reports the bytes left
  std::function<const void *(void *)> field;  // the pointer that must stay null
};

std::vector<refusal> refusals() {
  const int32_t big = 0x7FFFFFFF;
  std::vector<refusal> v;
  auto add = [&](const char *what, int proc, bool args, wire in, bool tell,
                 std::function<const void *(void *)> f) {
    v.push_back({what, proc, args, std::move(in), tell, std::move(f)});
  };
  auto items4 = [](void *r) -> const void * { return static_cast<tp_set_value_array_args *>(r)->items; };
  auto sdata = [](void *r) -> const void * { return static_cast<tp_send_data_args *>(r)->data; };
  auto rdata = [](void *r) -> const void * { return static_cast<tp_recv_data_res *>(r)->data; };
  auto name = [](void *r) -> const void * { return static_cast<tp_make_token_args *>(r)->name; };
  auto words = [](void *r) -> const void * { return static_cast<tp_send_vrecres_args *>(r)->words; };
  auto thumb = [](void *r) -> const void * { return static_cast<tp_get_thumb_res *>(r)->data; };
  auto first_item_data = [](void *r) -> const void * {
    auto *a = static_cast<tp_set_value_array_args *>(r);
    return a->items == nullptr ? nullptr : a->items[0].data;
  };
  auto vertices = [](void *r) -> const void * {
    auto *a = static_cast<tp_set_region_args *>(r);
    return a->polygon == nullptr ? nullptr : a->polygon->vertices;
  };
  auto snval = [](void *r) -> const void * { return static_cast<tp_sn_inq_res *>(r)->value; };
  auto blobdata = [](void *r) -> const void * {
    auto *a = static_cast<tp_sn_config_args *>(r);
    return a->value == nullptr ? nullptr : static_cast<sn_blob *>(a->value)->data;
  };
  auto cfgbytes = [](void *r) -> const void * { return static_cast<tp_sn_config_args *>(r)->value; };

  // Counts larger than the field that precedes them.
  add("item array over its count", 4, true, wire().units({0, 1, 2}), true, items4);
  add("item data over its length", 4, true, wire().units({0, 1, 1, 21, 0, 2, 3, 'a', 'b', 'c'}),
      true, first_item_data);
  add("vertices over their count", 9, true,
      wire().units({0, 1, 0, 0, 1, 2, 0, 0, 0, 0, 3, 1, 1, 2, 2, 3, 3}), true, vertices);
  add("data over its length", 18, true, wire().units({0, 1, 1, 4, 5, 0, 0}), true, sdata);
  add("data without a length", 18, true, wire().units({0, 1, 0, 4, 0}), true, sdata);
  add("received data over its length", 19, false, wire().units({0, 0, 1, 3, 4, 0}), true, rdata);
  add("words over their count", 44, true, wire().units({0, 1, 1, 2, 7, 8}), true, words);
  add("words without a count", 44, true, wire().units({0, 0, 1, 7}), true, words);
  add("thumbnail over its size", 43, false, wire().units({0, 0, 10, 11, 0, 0, 0}), true, thumb);
  add("scanner shorts other than length / 2", 501, false,
      wire().units({0, 2, 6, 4, 1, 2, 3, 4}), true, snval);
  add("scanner pairs other than length / 4", 501, false,
      wire().units({0, 8, 8, 3, 1, 2, 3, 4, 5, 6}), true, snval);
  add("scanner array with a negative length", 501, false, wire().units({0, 2, -4, 0}), true, snval);
  add("blob over a times b", 502, true, wire().units({0, 11, 0, 6, 1, 2, 3, 7, 0, 0}), true,
      blobdata);
  add("blob with negative sides", 502, true, wire().units({0, 11, 0, 6, 1, -2, -3, 6, 0, 0}),
      true, blobdata);
  add("config bytes other than the length", 502, true, wire().units({0, 14, 0, 4, 8, 0, 0}),
      true, cfgbytes);

  // Counts over the caps, with no bytes-left answer from the stream.
  add("item array over the cap", 4, true, wire().units({0, big, big}), false, items4);
  add("data over the cap", 18, true, wire().units({0, 1, 1, -1, int32_t(XDRX_MAX_BYTES + 1)}),
      false, sdata);
  add("words over the cap", 44, true, wire().units({0, 1, -1, int32_t(XDRX_MAX_BYTES)}), false,
      words);
  add("string over the cap", 46, true, wire().units({0, 8, int32_t(XDRX_MAX_STRING + 1)}), false,
      name);
  add("string of 4 GiB", 46, true, wire().units({0, 8, -1}), false, name);

  // Counts within the caps but over the bytes left.
  add("item array over the bytes left", 4, true, wire().units({0, 1000, 1000, 0, 0, 0, 0}), true,
      items4);
  add("data over the bytes left", 18, true, wire().units({0, 1, 1, 1000, 1000, 0, 0}), true,
      sdata);
  add("string over the bytes left", 46, true, wire().units({0, 8, 100, 0x41414141}), true, name);
  add("words over the bytes left", 44, true, wire().units({0, 1, 500, 500, 1, 2}), true, words);
  return v;
}

TEST(Refusals, BadCountsAreRefusedBeforeAllocation) {
  for (const refusal &r : refusals()) {
    const proc_entry *e = proc_find(r.proc);
    ASSERT_NE(e, nullptr) << r.what;
    proc_filter f = r.args ? e->args_filter : e->res_filter;
    record_area rec;
    EXPECT_FALSE(decode_with(f, r.in.b, rec.get(), r.tell_left).ok) << r.what;
    EXPECT_EQ(r.field(rec.get()), nullptr) << r.what << ": allocated before refusing";
    proc_xdr_free(f, rec.get());
  }
}

TEST(Refusals, SameCountsWithinBoundsAreAccepted) {
  // Controls for the cases above: the boundary values decode.
  struct ok_case {
    const char *what;
    int proc;
    bool args;
    wire in;
  } cases[] = {
      {"item array at its count", 4, true, wire().units({0, 2, 2, 1, 2, 0, 0, 3, 4, 0, 0})},
      {"item data shorter than its length", 4, true, wire().units({0, 1, 1, 21, 0, 3, 2, 'a', 'b'})},
      {"data at its length", 18, true, wire().units({0, 1, 1, 4, 4}).bytes("abcd", 4).unit(0)},
      {"data shorter than its length", 18, true, wire().units({0, 1, 1, 9, 3}).bytes("abc", 3).unit(0)},
      {"scanner shorts for an odd length", 501, false, wire().units({0, 2, 7, 3, 1, 2, 3})},
      {"blob at a times b", 502, true, wire().units({0, 11, 0, 6, 1, 2, 3, 6}).bytes("abcdef", 6)},
      {"string at the cap", 46, true,
       wire().units({0, 8, int32_t(XDRX_MAX_STRING)}).bytes(std::string(XDRX_MAX_STRING, 'n').data(),
                                                            XDRX_MAX_STRING)},
  };
  for (const auto &c : cases) {
    const proc_entry *e = proc_find(c.proc);
    proc_filter f = c.args ? e->args_filter : e->res_filter;
    record_area rec;
    decode_result d = decode_with(f, c.in.b, rec.get());
    EXPECT_TRUE(d.ok) << c.what;
    EXPECT_EQ(d.consumed, c.in.size()) << c.what;
    proc_xdr_free(f, rec.get());
  }
}

TEST(Refusals, ReservedWordLowestByteMustBeZero) {
  struct {
    int32_t word;
    bool accepted;
  } words[] = {{0, true},  {0x100, true},    {int32_t(0xFFFFFF00), true}, {1, false},
               {0x80, false}, {0xFF, false}, {0x12345601, false}};
  for (const proc_entry &e : proc_table) {
    for (const auto &w : words) {
      // The shortest argument record of the procedure: its reserved word,
      // then zero units (absent objects, zero counts, empty strings);
      // the scanner config item 0 carries nothing further.
      wire in;
      in.unit(w.word);
      for (int i = 0; i < 40; i++)
        in.unit(0);
      record_area rec;
      decode_result d = decode_with(e.args_filter, in.b, rec.get());
      EXPECT_EQ(d.ok, w.accepted) << e.name << " word " << std::hex << w.word;
      proc_xdr_free(e.args_filter, rec.get());
    }
  }
}

TEST(Refusals, ResultRecordsHaveNoReservedWord) {
  // A result's first word is the return value: any value decodes.
  const proc_entry *e = proc_find(PROC_TP_SET_VALUE);
  record_area rec;
  EXPECT_TRUE(decode_with(e->res_filter, wire().units({1, 0}).b, rec.get()).ok);
  EXPECT_EQ(static_cast<tp_set_value_res *>(rec.get())->result.return_value, 1);
}

}  // namespace
