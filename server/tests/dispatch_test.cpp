// dispatch_test.cpp: the dispatcher in-process: the test is the client
// (a window of its own and the block), the server window lives in the
// same process and each request is handed to it directly. Replies are
// read from the client window's queue and decoded from the block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

plat_handle g_map = 0;
plat_hwnd g_client = 0;
uint32_t g_msg = 0;

int no_chunk(void *) { return -1; }

class DispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string run = std::string("/tmp/ksrvd.") + std::to_string(getpid());
    mkdir(run.c_str(), 0700);
    setenv("KREL_RUNDIR", run.c_str(), 1);
    static std::string block = "srvd-" + std::to_string(getpid());
    setenv("KREL_RPC_BLOCK", block.c_str(), 1);
    ASSERT_EQ(plat_map_create(shm_block_name(), SHM_BLOCK_SIZE, &g_map), PLAT_OK);
    ASSERT_EQ(plat_win_create("DispatchClient", "client", nullptr, &g_client), PLAT_OK);
    srv_options_reset();
    ASSERT_EQ(srv_window_create(), 1);
    g_msg = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  }
  static void TearDownTestSuite() {
    plat_win_destroy(srv_window());
    plat_win_destroy(g_client);
    plat_map_close(g_map);
  }
  void SetUp() override {
    drain();
    g_op = op_status{};
    for (const svc_row &r : svc_rows)
      if (r.number != PROC_TP_ENABLE_AEN && r.number != PROC_TP_DISABLE_AEN &&
          r.number != PROC_API_SEND_AEN && r.number != PROC_TP_SN_U_UNLOAD)
        svc_api_set(r.number, nullptr);
  }

  // Encodes args into the block (one block) and hands the request over.
  void request(int32_t proc, proc_filter f, void *args) {
    if (f != nullptr)
      write_block(f, args);
    srv_on_rpc_message(srv_window(), g_client, static_cast<uint32_t>(proc) & 0xFFFFu);
  }
  void write_block(proc_filter f, void *args) {
    shm_stream s;
    shm_stream_init(&s, g_map, SHM_BLOCK_SIZE, no_chunk, nullptr);
    ASSERT_EQ(shm_stream_begin(&s, SHM_ENCODE), 0);
    ASSERT_TRUE(f(&s.xdr, args));
    shm_stream_end(&s);
  }
  uint8_t *view() {
    void *v = nullptr;
    plat_map_view(g_map, &v);
    views_.push_back(v);
    return static_cast<uint8_t *>(v);
  }
  void TearDown() override {
    for (void *v : views_)
      plat_map_unview(g_map, v);
  }
  // The reply messages waiting at the client window.
  std::vector<plat_msg> replies() {
    std::vector<plat_msg> out;
    plat_msg m;
    while (plat_peek(&m, g_client, 0, 0, PLAT_PM_REMOVE) == 1)
      out.push_back(m);
    return out;
  }
  void drain() { replies(); }
  // Decodes the block with a result filter; the caller frees.
  bool read_result(proc_filter f, void *res) {
    shm_stream s;
    shm_stream_init(&s, g_map, SHM_BLOCK_SIZE, no_chunk, nullptr);
    if (shm_stream_begin(&s, SHM_DECODE) != 0)
      return false;
    bool ok = f(&s.xdr, res);
    shm_stream_end(&s);
    return ok;
  }
  std::vector<void *> views_;
};

}  // namespace

TEST_F(DispatchTest, NullProcedureRepliesWithTheVersionAndDecodesNothing) {
  uint8_t *v = view();
  std::memset(v, 0x5A, 16);
  request(PROC_NULL, nullptr, nullptr);
  std::vector<plat_msg> r = replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].msg, g_msg);
  EXPECT_EQ(r[0].wparam, SHM_REPLY_DONE);
  EXPECT_EQ(r[0].lparam, 196609u);
  EXPECT_EQ(v[0], 0x5A);
  EXPECT_EQ(v[15], 0x5A);
}

TEST_F(DispatchTest, NumbersOutsideTheProgramGetNoReply) {
  for (int32_t proc : {21, 29, 600, 49, 499, 514, -3}) {
    proc_noargs a{};
    request(proc, reinterpret_cast<proc_filter>(xdr_tp_end_document_args), &a);
    EXPECT_TRUE(replies().empty()) << proc;
  }
}

// A row without its API function still answers, with -1, 667 and its
// outputs; the blocks are freed after the reply.
TEST_F(DispatchTest, EmptyRowsAnswerWithTheirOutputs) {
  tp_get_thumb_args a{};
  a.buffer_size = 16;
  request(PROC_TP_GET_THUMB, proc_find(PROC_TP_GET_THUMB)->args_filter, &a);
  std::vector<plat_msg> r = replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].wparam, SHM_REPLY_DONE);
  tp_get_thumb_res res{};
  ASSERT_TRUE(read_result(proc_find(PROC_TP_GET_THUMB)->res_filter, &res));
  EXPECT_EQ(res.result.return_value, -1);
  EXPECT_EQ(res.result.api_error, API_ERR_GENERAL);
  EXPECT_EQ(res.size, 16);
  proc_xdr_free(proc_find(PROC_TP_GET_THUMB)->res_filter, &res);
  EXPECT_EQ(svc_outputs_held(), 0);

  // Every row answers, from an empty argument record (names given).
  for (const svc_row &row : svc_rows) {
    SCOPED_TRACE(row.number);
    const proc_entry *e = proc_find(row.number);
    std::vector<uint8_t> args(proc_args_max, 0);
    static char name[] = "doc";
    if (row.number == PROC_TP_START_DOCUMENT)
      reinterpret_cast<tp_start_document_args *>(args.data())->name = name;
    if (row.number == PROC_TP_MAKE_TOKEN)
      reinterpret_cast<tp_make_token_args *>(args.data())->name = name;
    request(row.number, e->args_filter, args.data());
    std::vector<plat_msg> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wparam, SHM_REPLY_DONE);
    EXPECT_EQ(svc_outputs_held(), 0);
  }
}

// A scanner value shape larger than the length asked for is read from a
// block of the shape's size (ASan watches the result encoding).
TEST_F(DispatchTest, ScannerValueBlocksHoldTheItemsShape) {
  for (int32_t item : {7, 15, 16, 38, 2, 1}) {
    tp_sn_inq_args a{};
    a.item = item;
    a.length = 1;
    request(PROC_TP_SN_INQ, proc_find(PROC_TP_SN_INQ)->args_filter, &a);
    ASSERT_EQ(replies().size(), 1u);
    tp_sn_get_config_args g{};
    g.item = item == 7 ? 16 : item;
    g.length = 1;
    request(PROC_TP_SN_GET_CONFIG, proc_find(PROC_TP_SN_GET_CONFIG)->args_filter, &g);
    ASSERT_EQ(replies().size(), 1u);
  }
}

namespace {
int32_t value_fn(void *av, void *rv) {
  auto *a = static_cast<tp_get_value_args *>(av);
  auto *r = static_cast<tp_get_value_res *>(rv);
  *r->value = a->tag * 2;
  api_set_error(0, a->tag == 1 ? -530 : a->tag == 2 ? -250 : 0);
  return 5;
}
}  // namespace

TEST_F(DispatchTest, FilledSlotsServeAndTheirErrorsTranslate) {
  svc_api_set(PROC_TP_GET_VALUE, value_fn);
  const struct {
    int32_t tag, error;
  } cases[] = {{1, 673}, {2, -250}, {9, 0}};
  for (const auto &c : cases) {
    tp_get_value_args a{};
    a.tag = c.tag;
    request(PROC_TP_GET_VALUE, proc_find(PROC_TP_GET_VALUE)->args_filter, &a);
    ASSERT_EQ(replies().size(), 1u);
    tp_get_value_res r{};
    ASSERT_TRUE(read_result(proc_find(PROC_TP_GET_VALUE)->res_filter, &r));
    EXPECT_EQ(r.result.return_value, 5);
    EXPECT_EQ(r.result.api_error, c.error);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(*r.value, c.tag * 2);
    proc_xdr_free(proc_find(PROC_TP_GET_VALUE)->res_filter, &r);
  }
}

// An argument record that does not decode, and a result that does not
// encode, both get the error reply: -1, 667, no outputs.
TEST_F(DispatchTest, UndecodableRequestsAndUnencodableResultsGetTheErrorReply) {
  uint8_t *v = view();
  const int32_t bad[] = {1, 7};  // reserved word with a low byte set
  std::memcpy(v, bad, sizeof bad);
  srv_on_rpc_message(srv_window(), g_client, PROC_TP_GET_VALUE);
  std::vector<plat_msg> r = replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].wparam, SHM_REPLY_DONE);
  tp_get_value_res res{};
  ASSERT_TRUE(read_result(proc_find(PROC_TP_GET_VALUE)->res_filter, &res));
  EXPECT_EQ(res.result.return_value, -1);
  EXPECT_EQ(res.result.api_error, API_ERR_GENERAL);
  EXPECT_EQ(res.value, nullptr);

  // A count above its cap.
  const int32_t huge[] = {0, 0x7FFFFFFF, 0x7FFFFFFF};
  std::memcpy(v, huge, sizeof huge);
  srv_on_rpc_message(srv_window(), g_client, PROC_TP_SET_VALUE_ARRAY);
  ASSERT_EQ(replies().size(), 1u);
  api_result head{};
  ASSERT_TRUE(read_result(reinterpret_cast<proc_filter>(xdr_api_result), &head));
  EXPECT_EQ(head.return_value, -1);
  EXPECT_EQ(head.api_error, API_ERR_GENERAL);

  svc_api_set(PROC_TP_GET_THUMB, [](void *, void *rv) -> int32_t {
    auto *r = static_cast<tp_get_thumb_res *>(rv);
    r->data = nullptr;  // 16 bytes announced, none there
    return 3;
  });
  tp_get_thumb_args a{};
  a.buffer_size = 16;
  request(PROC_TP_GET_THUMB, proc_find(PROC_TP_GET_THUMB)->args_filter, &a);
  ASSERT_EQ(replies().size(), 1u);
  tp_get_thumb_res t{};
  ASSERT_TRUE(read_result(proc_find(PROC_TP_GET_THUMB)->res_filter, &t));
  EXPECT_EQ(t.result.return_value, -1);
  EXPECT_EQ(t.result.api_error, API_ERR_GENERAL);
  EXPECT_EQ(t.size, 0);
  proc_xdr_free(proc_find(PROC_TP_GET_THUMB)->res_filter, &t);
}

namespace {
int g_early_saw_reply = -1;
int32_t early_fn(void *, void *) {
  plat_msg m;
  g_early_saw_reply = plat_peek(&m, g_client, g_msg, g_msg, PLAT_PM_NOREMOVE) == 1 &&
                      m.wparam == SHM_REPLY_DONE;
  return 0;
}
}  // namespace

TEST_F(DispatchTest, EarlyProceduresReplyBeforeTheirStubRuns) {
  for (int32_t proc : {PROC_ASYNC_RECOG_ENABLE, PROC_TP_LOAD_LANGUAGE, PROC_ASYNC_IMGACQ_LP}) {
    svc_api_set(proc, early_fn);
    g_early_saw_reply = -1;
    std::vector<uint8_t> args(proc_args_max, 0);
    request(proc, proc_find(proc)->args_filter, args.data());
    EXPECT_EQ(g_early_saw_reply, 1) << proc;
    EXPECT_EQ(replies().size(), 1u);
  }
}

TEST_F(DispatchTest, NotificationFollowsItsFlag) {
  svc_set_aen_message(0xC555, 0);
  EXPECT_EQ(svc_sweep_interval(), 1);
  svc_set_aen_message(0xC555, -4);
  EXPECT_EQ(svc_sweep_interval(), 1);
  svc_set_aen_message(0xC555, 6);
  EXPECT_EQ(svc_sweep_interval(), 6);
  proc_noargs a{};
  proc_filter f = proc_find(PROC_API_SEND_AEN)->args_filter;
  request(PROC_API_SEND_AEN, f, &a);
  std::vector<plat_msg> r = replies();
  ASSERT_EQ(r.size(), 1u);  // only the empty reply
  EXPECT_EQ(r[0].msg, g_msg);
  request(PROC_TP_ENABLE_AEN, proc_find(PROC_TP_ENABLE_AEN)->args_filter, &a);
  EXPECT_EQ(replies().size(), 1u);
  request(PROC_API_SEND_AEN, f, &a);
  r = replies();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].msg, 0xC555u);
  EXPECT_EQ(r[1].wparam, 0u);
  request(PROC_TP_DISABLE_AEN, proc_find(PROC_TP_DISABLE_AEN)->args_filter, &a);
  replies();
  request(PROC_API_SEND_AEN, f, &a);
  EXPECT_EQ(replies().size(), 1u);
}

namespace {
int g_polls_in_pump = 0;
int32_t status_fn(void *, void *) {
  int32_t in_pump = 0;
  context_top(&in_pump);
  g_polls_in_pump += in_pump;
  return 0;
}
}  // namespace

// The waiting pump serves status polls and waits on; it ends after
// another call, or after a poll once a cancel is asked for.
TEST_F(DispatchTest, WaitingPumpEndsAfterACallOtherThanAPoll) {
  svc_api_set(PROC_API_GET_STATUS, status_fn);
  write_block(proc_find(PROC_API_GET_STATUS)->args_filter, std::vector<uint8_t>(64, 0).data());
  plat_hwnd srv = srv_window();
  context_reset(CTX_NONE);
  for (int32_t proc : {17, 17, 39, 17})
    ASSERT_EQ(plat_post(srv, g_msg, g_client, static_cast<uint32_t>(proc)), PLAT_OK);
  g_polls_in_pump = 0;
  srv_message_pump(1);
  EXPECT_EQ(g_polls_in_pump, 2);
  EXPECT_EQ(replies().size(), 3u);
  EXPECT_EQ(context_depth(), 0);
  // The last poll is still queued; with a cancel asked for, a poll ends it.
  g_op.op_cancel = 1;
  ASSERT_EQ(plat_post(srv, g_msg, g_client, 17), PLAT_OK);
  srv_message_pump(1);
  EXPECT_EQ(replies().size(), 1u);
  plat_msg m;
  EXPECT_EQ(plat_peek(&m, srv, 0, 0, PLAT_PM_NOREMOVE), 1);  // one more poll waits
  // A sweep serves one call at most.
  srv_message_pump(0);
  EXPECT_EQ(replies().size(), 1u);
  EXPECT_EQ(plat_peek(&m, srv, 0, 0, PLAT_PM_NOREMOVE), 0);
  g_op.op_cancel = 0;
}
