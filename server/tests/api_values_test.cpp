// The tag/value map over both kingdoms and the start-up and value
// functions, in-process on the real engine.
// The engine's headers come before the protocol's, whose XDR headers
// define mem_alloc and mem_free as macros.
#include "core/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api.h"
#include "api/engine.h"
#include "entry_env.h"
#include "core/host.h"
#include "format/format.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

struct ServerValues : ::testing::Test {
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 3};
    ASSERT_EQ(tp_initialize(&p), 0);
  }
  void TearDown() override {
    entry_teardown();
    api_kept_reset();
  }
};

TEST_F(ServerValues, IntegerTagsAndTheirValueMaps) {
  struct Case {
    long_t tag, value;
    int32_t rc, error;
    uint32_t engine_tag;
    int32_t engine_value;
  } cases[] = {
      {0x5, 8, 0, 0, 5, 8},      {0x5, 16, 0, 0, 5, 16},      {0x5, 32, 0, 0, 5, 32},
      {0x5, 24, -1, 668, 5, 32}, {0x8, 1, 0, 0, 12, 1},       {0x8, 2, -1, 668, 12, 1},
      {0x10, 103, 0, 0, 22, 103}, {0x1b, 1, -1, 668, 0, 0},   {0x7777, 1, -1, 668, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag << " = " << std::dec << c.value);
    api_set_error(0, 0);
    EXPECT_EQ(tp_set_value(c.tag, c.value), c.rc);
    EXPECT_EQ(api_last_error(), c.error);
    if (c.engine_tag) {
      EXPECT_EQ(eng_value_get(c.engine_tag), c.engine_value);
    }
    long_t back = -1;
    if (c.rc == 0) {
      ASSERT_EQ(tp_get_value(c.tag, &back), 0);
      EXPECT_EQ(back, c.value);
    }
  }
  EXPECT_EQ(tp_get_value(0x5, nullptr), -1);
  EXPECT_EQ(api_last_error(), API_ERR_BADARG);
}

TEST_F(ServerValues, KeptValues) {
  // The recognition mode: API 3 before any set, engine value 16 untouched.
  long_t v = 0;
  ASSERT_EQ(tp_get_value(0xa, &v), 0);
  EXPECT_EQ(v, 3);
  const int32_t engine16 = eng_value_get(16);
  ASSERT_EQ(tp_set_value(0xa, 1), 0);
  EXPECT_EQ(api_recog_mode(), 2);
  EXPECT_EQ(eng_value_get(16), engine16);
  ASSERT_EQ(tp_get_value(0xa, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(tp_set_value(0xa, 4), -1);
  // The skew is read only.
  api_set_error(0, 0);
  EXPECT_EQ(tp_set_value(0x22, 5), -1);
  EXPECT_EQ(api_last_error(), API_ERR_SHORTIO);
  eng_status_set(10, 123);
  ASSERT_EQ(tp_get_value(0x22, &v), 0);
  EXPECT_EQ(v, 123);
  // The server's own words.
  struct Case {
    long_t tag;
    int32_t (*reader)();
    int32_t before;
  } kept[] = {{0x20, api_split_pages, 0}, {0x21, api_orient_words, -1},
              {0x24, api_draw_filter, 0}, {0x25, api_memadj, 0}, {0x26, api_memmax, 1703936}};
  for (const Case& c : kept) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.reader(), c.before);
    ASSERT_EQ(tp_set_value(c.tag, 77), 0);
    EXPECT_EQ(c.reader(), 77);
    ASSERT_EQ(tp_get_value(c.tag, &v), 0);
    EXPECT_EQ(v, 77);
  }
}

TEST_F(ServerValues, StringsAndTheScannerKey) {
  // A string tag has no data through tp_set_value. (The stub clears the
  // last error before each call; the test does it by hand.)
  api_set_error(0, 0);
  EXPECT_EQ(tp_set_value(0x11, 0), -1);
  EXPECT_EQ(api_last_error(), API_ERR_BADITEM);
  char text[] = "character set";
  value_item set{0x11, 0, long_t(sizeof text), reinterpret_cast<uint8_t*>(text)};
  ASSERT_EQ(tp_set_value_array(1, &set), 0);
  // A 4-byte read: 4 bytes, no terminator.
  uint8_t buf[8];
  std::memset(buf, 'x', sizeof buf);
  value_item get{0x11, 0, 4, buf};
  ASSERT_EQ(tp_get_value_array(1, &get), 0);
  EXPECT_EQ(get.length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "charx");
  // The scanner key: cut reads, the empty key, a refused allocation.
  EXPECT_STREQ(api_scanner_key(), "");
  char key[] = "Software\\Scanners";
  value_item k{0x10000001, 0, long_t(std::strlen(key)), reinterpret_cast<uint8_t*>(key)};
  ASSERT_EQ(tp_set_value_array(1, &k), 0);
  EXPECT_STREQ(api_scanner_key(), key);
  uint8_t kb[6];
  value_item kr{0x10000001, 0, 6, kb};
  ASSERT_EQ(tp_get_value_array(1, &kr), 0);
  EXPECT_EQ(kr.length, 6);
  EXPECT_EQ(std::memcmp(kb, "Softwa", 6), 0);
  // The third allocation of a set is the key's (after the object array and
  // its buffer).
  KDL_HOST_SCRIPT refuse{3, 1, 1};
  host_script_set(&refuse);
  EXPECT_EQ(tp_set_value_array(1, &k), -1);
  host_script_set(nullptr);
  EXPECT_STREQ(api_scanner_key(), "");
  // Negative lengths are refused.
  value_item bad{0x11, 0, -5, reinterpret_cast<uint8_t*>(text)};
  api_set_error(0, 0);
  EXPECT_EQ(tp_set_value_array(1, &bad), -1);
  EXPECT_EQ(api_last_error(), API_ERR_BADITEM);
}

TEST_F(ServerValues, RegionAttributesMapBothWays) {
  struct Case {
    long_t api_tag, api_value;
    int32_t direction;  // 0 API to engine, 1 engine to API
    int32_t engine_value;
    int32_t rc;
    uint32_t engine_tag;
  } cases[] = {
      {5, 1023, 0, 511, 0, 5},      {5, 0x100000, 0, 0, 0, 5},  {5, 1, 1, 513, 0, 5},
      {9, 2, 0, 3, 0, 9},           {9, 0, 1, 2, -1, 9},        {9, 10, 0, 11, 0, 9},
      {1, 263, 0, 263, 0, 1},       {1, 300, 0, 0, -1, 1},      {12, 4, 0, 4, 0, 14},
      {24, 4, 1, 4, 0, 2},          {24, 5, 0, 0, -1, 2},       {17, 64, 0, 64, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.api_tag << " dir " << c.direction);
    TAGOBJ o{0, 0, 0, nullptr};
    value_item it{c.api_tag, c.api_value, 0, nullptr};
    if (c.direction == 0) {
      EXPECT_EQ(MapTag(&o, &it, TAG_KINGDOM_REGIONS, 0, 1), c.rc);
      EXPECT_EQ(o.tag, c.engine_tag);
      if (c.rc == 0) {
        EXPECT_EQ(o.value, c.engine_value);
      }
    } else {
      o.tag = c.engine_tag;
      o.value = c.engine_value;
      EXPECT_EQ(MapTag(&o, &it, TAG_KINGDOM_REGIONS, 1, 1), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(it.tag, c.api_tag);
        EXPECT_EQ(it.value, c.api_value);
      }
    }
  }
  // Lookups by either side.
  EXPECT_EQ(G_tgmp_ent(16, TAG_KINGDOM_REGIONS, 0)->api_tag, 21u);
  EXPECT_EQ(G_tgmp_ent(0x26, TAG_KINGDOM_VALUES, 1)->engine_tag, 0u);
  EXPECT_EQ(G_tgmp_ent(1, 7, 1), nullptr);
}

TEST(ServerStartup, HeapSizes) {
  host_script_install(nullptr);
  struct Case {
    int32_t heap_kb, rc, memory, spans;
  } cases[] = {
      {8800, 0, 9011200, 120000},
      {4000, 0, 4096000, 120000},  // the span pool stays as it was
      {0, 0, 4096000, 120000},
      {INT32_MAX / 512, -100, 4096000, 120000},  // heap x 1024 would wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heap_kb);
    eng_status_set(1, 0);
    init_params p{c.heap_kb, 0, 0, 0, 0};
    EXPECT_EQ(tp_initialize(&p), c.rc);
    EXPECT_EQ(api_startup_memory(), c.memory);
    EXPECT_EQ(api_startup_spans(), c.spans);
    if (c.rc == 0) {
      EXPECT_EQ(eng_startup_option_get(1), c.memory);
      EXPECT_EQ(eng_startup_option_get(3), c.spans);
      EXPECT_EQ(api_sweep(), 1);
      EXPECT_EQ(eng_value_get(23), 3);
    }
    entry_teardown();
    host_script_install(nullptr);
  }
  eng_host_set(nullptr);
}

}  // namespace
