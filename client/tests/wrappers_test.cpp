// wrappers_test.cpp: the call wrappers against the scripted peer: the
// error mapping of all 60 as one table, transport failures, and the copy
// rules (never more than the caller's buffer holds or than arrived).
#include <set>
#include <string>

#include <unistd.h>

#include "fixture.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "wrapper_table.h"

namespace {

std::string last_proc_line(const std::vector<std::string> &lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind("proc=", 0) == 0)
      return *it;
  return "";
}

}  // namespace

TEST(WrapperTable, CoversEveryProcedureOnce) {
  std::set<int32_t> seen;
  for (const wrapper_row &r : wrapper_rows) {
    const proc_entry *e = proc_find(r.number);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_STREQ(e->name, r.name);
    seen.insert(r.number);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(PROC_COUNT));
}

TEST(WrapperStatus, CallStatusesMapToApiErrors) {
  const struct {
    int32_t status, error;
  } cases[] = {{3, 685}, {4, 685}, {8, 685}, {15, 685}, {5, 703}, {9, 704},
               {1, 667}, {12, 667}, {16, 667}, {2, 667}};
  for (const auto &c : cases) {
    session_record s{};
    int32_t ret = 5;
    EXPECT_EQ(rpc_failure_to_error(&s, c.status, &ret, sizeof ret), -1);
    EXPECT_EQ(s.api_error, c.error) << c.status;
    EXPECT_EQ(ret, -1);
  }
}

// Every wrapper, against results carrying each kind of API error: the
// session's error, the global error and the result.
TEST_F(ClientTest, EveryWrapperMapsTheResultError) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  const int32_t errors[] = {0, API_ERR_LANGREFUSED, API_RESULT_NOMEM, -130, -530};
  ctl(PC_RV, 42);
  for (int32_t err : errors) {
    ctl(PC_ERR, err);
    for (const wrapper_row &r : wrapper_rows) {
      SCOPED_TRACE(std::string(r.name) + " error " + std::to_string(err));
      const proc_entry *e = proc_find(r.number);
      session_.api_error = 12345;
      clnt_set_last_error(12345);
      int32_t got = r.call(&session_);
      sync();  // the peer logs after replying
      EXPECT_EQ(last_proc_line(log_lines()).rfind("proc=" + std::to_string(r.number) + " ", 0), 0u);
      if (e->early) {
        // The reply carries no result: return value and error stay 0.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(session_.api_error, 0);
        EXPECT_EQ(clnt_last_error(), 0);
      } else if (!e->res_has_error) {
        EXPECT_EQ(got, 42);
        EXPECT_EQ(session_.api_error, 0);
        EXPECT_EQ(clnt_last_error(), 0);
      } else if (err == API_RESULT_NOMEM) {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(session_.api_error, API_ERR_NOMEM);
      } else {
        EXPECT_EQ(got, 42);
        EXPECT_EQ(session_.api_error, api_error_translate(err));
        EXPECT_EQ(clnt_last_error(), err);  // the global keeps the raw word
      }
    }
  }
}

TEST_F(ClientTest, EveryWrapperReportsTransportFailures) {
  // No handle at all.
  for (const wrapper_row &r : wrapper_rows) {
    session_.api_error = 0;
    EXPECT_EQ(r.call(&session_), -1) << r.name;
    EXPECT_EQ(session_.api_error, API_ERR_GENERAL) << r.name;
  }
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // A reply with another version word.
  ctl(PC_VERSION, 0x30002);
  for (const wrapper_row &r : wrapper_rows) {
    session_.api_error = 0;
    EXPECT_EQ(r.call(&session_), -1) << r.name;
    EXPECT_EQ(session_.api_error, API_ERR_VERSION) << r.name;
  }
  // The server gone.
  ASSERT_EQ(plat_post(peer_win_, WM_CLOSE, 0, 0), PLAT_OK);
  for (int i = 0; i < 400 && plat_win_exists(peer_win_); i++)
    usleep(5000);
  for (const wrapper_row &r : wrapper_rows) {
    session_.api_error = 0;
    EXPECT_EQ(r.call(&session_), -1) << r.name;
    EXPECT_EQ(session_.api_error, API_ERR_NOSERVER) << r.name;
  }
}

TEST_F(ClientTest, OutputsAreCopiedOnlyWhereAsked) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, 9);
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, nullptr), 9);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), 9);
  EXPECT_EQ(v, 1001);

  valid_im vi{};
  EXPECT_EQ(clnt_tp_get_valid_im(&session_, &vi), 9);
  EXPECT_EQ(vi.x, 1);
  EXPECT_EQ(vi.extra[2], 7);
  status_block sb{};
  EXPECT_EQ(clnt_api_get_status(&session_, &sb), 9);
  EXPECT_EQ(sb.state, 10);
  EXPECT_EQ(sb.region_ready, 22);
  draw_info d{};
  EXPECT_EQ(clnt_tp_getdraw(&session_, &d), 9);
  EXPECT_EQ(d.right, 5);
  EXPECT_STREQ(d.name, "drawtext");
  region_info ri{};
  EXPECT_EQ(clnt_tp_get_region(&session_, 3, &ri), 9);
  EXPECT_EQ(ri.word[16], 48);
  orientation o{};
  EXPECT_EQ(clnt_api_get_orientation(&session_, &o), 9);
  EXPECT_EQ(o.value[0], 90);
  vimage_supp vs{};
  EXPECT_EQ(clnt_tp_readvimagesupplement(&session_, &vs), 9);
  EXPECT_EQ(vs.word[8], 9);
  int32_t ids[32];
  ids[31] = -7;  // one word past the 31
  int32_t count = 0;
  EXPECT_EQ(clnt_tp_get_langs(&session_, ids, &count), 9);
  EXPECT_EQ(ids[0], 100);
  EXPECT_EQ(ids[30], 130);
  EXPECT_EQ(ids[31], -7);
  EXPECT_EQ(count, 7);
  int32_t word = 0;
  EXPECT_EQ(clnt_tp_vimagegenerate(&session_, 1, 2, 3, 4, 5, &word), 9);
  EXPECT_EQ(word, 15);
  int32_t st = 0;
  EXPECT_EQ(clnt_tp_save_training(&session_, &st), 9);
  EXPECT_EQ(st, 55);
  uint32_t option = 0;
  int16_t pair[3] = {0, 0, -1};
  EXPECT_EQ(clnt_tp_sn_get_config(&session_, 15, 4, &option, pair), 9);
  EXPECT_EQ(option, 0xABCDu);
  EXPECT_EQ(pair[0], 3);
  EXPECT_EQ(pair[1], 4);
  EXPECT_EQ(pair[2], -1);
  uint32_t n = 2;
  const uint32_t words[2] = {5, 6};
  EXPECT_EQ(clnt_tp_send_vrecres(&session_, &n, words), 9);
  EXPECT_EQ(n, 2u);
}

// Three items come back into a caller's array of five: only the first
// three change; lengths drop to what arrived and only that is copied.
TEST_F(ClientTest, ItemsAreCopiedUpToTheShorterLength) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_NITEMS, 3);
  uint8_t b0[10], b1[2];
  std::memset(b0, '.', sizeof b0);
  std::memset(b1, '.', sizeof b1);
  value_item items[5] = {};
  for (int i = 0; i < 5; i++) {
    items[i].tag = i + 1;
    items[i].value = -100 - i;
  }
  items[0].length = 10;
  items[0].data = b0;
  items[1].length = 2;
  items[1].data = b1;
  // items[2] asks for no data (a buffer announced with no pointer would
  // not encode: the caller's items travel as they are).
  EXPECT_EQ(clnt_tp_get_value_array(&session_, 5, items), 0);
  EXPECT_EQ(items[0].value, 10);
  EXPECT_EQ(items[0].length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b0), 10), "wxyz......");
  EXPECT_EQ(items[1].length, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b1), 2), "wx");
  EXPECT_EQ(items[2].value, 30);
  EXPECT_EQ(items[2].length, 0);
  for (int i = 3; i < 5; i++) {
    EXPECT_EQ(items[i].value, -100 - i);
    EXPECT_EQ(items[i].length, 0);
  }
}

TEST_F(ClientTest, PolygonVerticesAreCopiedUpToTheCallersCount) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_NVERT, 6);
  ctl(PC_NITEMS, 0);
  pgon_point v[5] = {};
  v[4] = {-9, -9};
  pgon p{};
  p.count = 4;
  p.vertices = v;
  EXPECT_EQ(clnt_tp_inspect_region(&session_, 1, 0, nullptr, &p), 0);
  EXPECT_EQ(p.count, 4);
  EXPECT_EQ(p.box.top, 1);
  EXPECT_EQ(p.box.right, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(v[i].x, i);
    EXPECT_EQ(v[i].y, 2 * i);
  }
  EXPECT_EQ(v[4].x, -9);
  // Fewer vertices than the caller has room for: the count drops.
  ctl(PC_NVERT, 2);
  p.count = 4;
  EXPECT_EQ(clnt_tp_inspect_region(&session_, 1, 0, nullptr, &p), 0);
  EXPECT_EQ(p.count, 2);
  // No vertex buffer: the count stays 0, the box is still copied.
  pgon q{};
  EXPECT_EQ(clnt_tp_inspect_region(&session_, 1, 0, nullptr, &q), 0);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q.box.bottom, 2);
}

// A server that returns more than was asked cannot write past the
// caller's buffer; the returned length says what was copied.
TEST_F(ClientTest, OversizedRepliesAreCutToTheCallersBuffer) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_OVERGIVE, 1);
  uint8_t buf[64];

  std::memset(buf, 0xEE, sizeof buf);
  uint32_t len = 16;
  EXPECT_EQ(clnt_tp_recv_data(&session_, 2, &len, buf, nullptr), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(buf[16], 0xEE);

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(clnt_tp_get_thumb(&session_, 4, 8, 0, 0, 16, buf), 0);
  EXPECT_EQ(buf[15], 15);
  EXPECT_EQ(buf[16], 0xEE);

  uint32_t words[8];
  std::fill(words, words + 8, 0xEEEEEEEEu);
  uint32_t cap = 4;
  EXPECT_EQ(clnt_tp_get_vrecres(&session_, &cap, words), 0);
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(words[3], 33u);
  EXPECT_EQ(words[4], 0xEEEEEEEEu);

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(clnt_tp_sn_u_scnr_list(&session_, 5, buf), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "alpha");
  EXPECT_EQ(buf[5], 0xEE);

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(clnt_tp_sn_inq(&session_, 2, 8, buf), 0);
  int16_t shorts[4];
  std::memcpy(shorts, buf, 8);
  EXPECT_EQ(shorts[0], 1);
  EXPECT_EQ(shorts[3], 4);
  EXPECT_EQ(buf[8], 0xEE);
}
