// The status rules, data transfers, documents and the page preparation
// steps in-process on the real engine.
#include "core/mem.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api.h"
#include "api/acq.h"
#include "api/engine.h"
#include "api/iop.h"
#include "api/train.h"
#include "api_ops.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/values.h"
#include "format/format.h"
#include "page/band.h"
#include "protocol/api_errors.h"
#include "server.h"
#include "sn_driver.h"

namespace {

struct ServerOps : ::testing::Test {
  void SetUp() override {
    host_script_install(nullptr);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 3};
    ASSERT_EQ(tp_initialize(&p), 0);
  }
  void TearDown() override {
    api_state_reset();
    g_op.op_cancel = 0;
    context_reset(CTX_NONE);
    prep_band_frames_free();
    tp_destroy();
    mem_destroy_all();
    doc_record.fields = nullptr;
    eng_status_set(1, 0);
    api_kept_reset();
    eng_host_set(nullptr);
  }
};

// One row per rule of the status block's state: the engine state word,
// the operation flags, the stack above the base and whether the server
// waits in the pump, to words 0, 1, 2, 8 (high half) and 12.
TEST_F(ServerOps, StatusStateRules) {
  struct Case {
    const char* rule;
    uint32_t s;
    int32_t fatal;
    uint16_t cancel, failed;
    int32_t error, engine_code;
    std::vector<int32_t> stack;
    std::vector<int32_t> pending;  // region handles whose output waits
    int32_t last, text;            // kept percentage, pending text bytes
    int32_t state, request, kind, percent, region, api_error;
  } cases[] = {
      {"fatal 13", 0x1000002, 13, 0, 0, 0, 0, {1}, {}, 50, 0, 3, 4, 0, 0, -1, 683},
      {"fatal -130", 0x1000002, -130, 0, 0, 0, 0, {1}, {}, 50, 0, 3, 4, 0, 0, -1, 683},
      {"fatal other", 0x1000002, 5, 0, 0, 0, 0, {1}, {}, 50, 0, 3, 4, 0, 0, -1, 667},
      {"cancel", 0x82, 0, 1, 1, 688, 0, {1, 3}, {}, 50, 0, 4, 0, 0, 0, -1, 0},
      {"stop", 0x86, 0, 0, 0, 0, 0, {1, 3}, {}, 50, 0, 4, 0, 0, 0, -1, 0},
      {"text stop", 0x20a, 0, 0, 0, 0, 0, {1, 4}, {}, 50, 0, 4, 0, 0, 0, -1, 0},
      {"stop in orientation", 0x86, 0, 0, 0, 0, 0, {1, 2, 12}, {}, 50, 0, 2, 0, 0, 30, -1, 0},
      {"failed error", 0x2, 0, 0, 1, 688, 0, {1}, {}, 50, 0, 3, 4, 0, 0, -1, 688},
      {"failed code", 0x2, 0, 0, 1, 688, -130, {1}, {}, 50, 0, 3, 4, 0, 0, -1,
       api_error_translate_server(-130)},
      {"verifier", 0x2082, 0, 0, 0, 0, 0, {1, 3}, {}, 50, 0, 3, 2, 0, 50, -1, 0},
      {"draw", 0x1082, 0, 0, 0, 0, 0, {1, 3}, {}, 50, 0, 3, 4, 0, 50, -1, 0},
      {"image data", 0x32, 0, 0, 0, 0, 0, {1, 2, 5}, {}, 100, 0, 3, 0, 1, 0, -1, 0},
      {"tagged text", 0x32, 0, 0, 0, 0, 0, {1, 10, 5}, {}, 100, 0, 3, 0, 2, 0, -1, 0},
      {"training load", 0x2, 0, 0, 0, 0, 0, {1, 7, 5}, {}, 50, 0, 3, 0, 4, 50, -1, 0},
      {"lexicon", 0x2, 0, 0, 0, 0, 0, {8, 5}, {}, 50, 0, 3, 0, 10, 50, -1, 0},
      {"training save", 0x2, 0, 0, 0, 0, 0, {1, 6, 5}, {}, 50, 0, 3, 1, 4, 50, -1, 0},
      {"format analysis", 0x2, 0, 0, 0, 0, 0, {1, 11, 5}, {}, 50, 0, 3, 1, 3, 50, -1, 0},
      {"regions", 0x2, 0, 0, 0, 0, 0, {1, 9, 5}, {250, 7}, 50, 0, 3, 1, 9, 50, 7, 0},
      {"region 255", 0x2, 0, 0, 0, 0, 0, {1, 9, 5}, {255}, 50, 0, 3, 1, 9, 50, 255, 0},
      {"draw record", 0x82, 0, 0, 0, 0, 0, {1, 3, 13, 5}, {}, 50, 0, 3, 3, 0, 30, -1, 0},
      {"other wait", 0x2, 0, 0, 0, 0, 0, {1, 4, 5}, {}, 50, 0, 3, 4, 0, 50, -1, 0},
      {"recognising", 0x82, 0, 0, 0, 0, 0, {1, 3}, {}, 50, 0, 2, 0, 0, 30, -1, 0},
      {"loading", 0x22, 0, 0, 0, 0, 0, {1, 2}, {}, 50, 0, 2, 0, 0, 50, -1, 0},
      {"operation", 0x2, 0, 0, 0, 0, 0, {1, 4}, {}, 50, 0, 2, 0, 0, 50, -1, 0},
      {"no session", 0x1, 0, 0, 0, 0, 0, {}, {}, 50, 0, 0, 0, 0, 0, -1, 0},
      {"idle with text", 0x2, 0, 0, 0, 0, 0, {1}, {}, 50, 9, 1, 0, 0, 100, -1, 0},
      {"idle", 0x2, 0, 0, 0, 0, 0, {1}, {}, 50, 0, 1, 0, 0, 50, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    context_reset(CTX_NONE);
    for (int32_t code : c.stack) context_push(code);
    api_regions_reset();
    for (int32_t h : c.pending) g_op.op_region_pending[h] = 1;
    g_op.op_cancel = c.cancel;
    g_op.op_failed = c.failed;
    g_op.op_error = c.error;
    g_op.op_engine_code = c.engine_code;
    g_op.last_percent = c.last;
    api_set_error(0, 0);
    status_block b{};
    b.text_bytes = c.text;
    b.percent = 0x2a;  // the acquisition's percentage stays in the low half
    api_status_state(&b, c.s, c.fatal, 30);
    EXPECT_EQ(b.state, c.state);
    EXPECT_EQ(b.request, c.request);
    EXPECT_EQ(b.data_kind, c.kind);
    EXPECT_EQ(b.percent >> 16, c.percent);
    EXPECT_EQ(b.percent & 0xFFFF, 0x2a);
    EXPECT_EQ(b.region_ready, c.region);
    EXPECT_EQ(api_last_error(), c.api_error);
    EXPECT_EQ(g_op.last_percent, c.percent);
  }
  g_op.op_cancel = 0;
  g_op.op_failed = 0;
  // A language load in progress shows the server busy.
  context_reset(CTX_NONE);
  context_push(CTX_DOCUMENT);
  g_op.op_busy = 1;
  status_block b{};
  api_status_state(&b, 0x2, 0, 0);
  EXPECT_EQ(b.state, 2);
  g_op.op_busy = 0;
  api_status_state(&b, 0x2, 0, 0);
  EXPECT_EQ(b.state, 1);
}

// 3000 pending bytes read 1024 at a time; the buffer goes with the last.
TEST_F(ServerOps, PendingTextInPieces) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  g_op.op_text_buffer = BytebufNew(2048, 1024, [](size_t n) { return srv_malloc(n); },
                                   [](void* p) { srv_free(p); });
  ASSERT_NE(g_op.op_text_buffer, nullptr);
  std::string text(3000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + i % 26);
  ASSERT_EQ(BytebufWrite(g_op.op_text_buffer, text.data(), 1, 3000), 3000);
  g_op.op_textout = 1;
  status_block b{};
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.text_bytes, 3000);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(b.percent >> 16, 100);
  std::string got;
  for (uint32_t want : {1024u, 1024u, 952u}) {
    std::vector<char> buf(1024);
    ulong_t length = 1024;
    long_t control = 7;
    ASSERT_EQ(tp_recv_data(2, &length, buf.data(), &control), 0);
    EXPECT_EQ(length, want);
    EXPECT_EQ(control, 0);
    got.append(buf.data(), length);
  }
  EXPECT_EQ(got, text);
  EXPECT_EQ(g_op.op_text_buffer, nullptr);
  EXPECT_EQ(g_op.op_textout, 0);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.text_bytes, 0);
  ulong_t length = 1024;
  long_t control = 0;
  std::vector<char> buf(1024);
  EXPECT_EQ(tp_recv_data(2, &length, buf.data(), &control), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(tp_end_document(), 0);
}

// Documents move the stack between contexts 0 and 1; the polls follow;
// a second start is refused and an end while an operation is open is
// refused.
TEST_F(ServerOps, DocumentsAndTheirPolls) {
  status_block b{};
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 0);
  ASSERT_EQ(tp_start_document(1, nullptr), 0);
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(b.region_ready, -1);
  api_set_error(0, 0);
  EXPECT_EQ(tp_start_document(1, "again"), -1);
  EXPECT_EQ(api_last_error(), API_ERR_ACQREFUSED);
  EXPECT_EQ(context_depth(), 1);
  // A refused start leaves the open document's output kind.
  EXPECT_EQ(tp_start_document(4, "another kind"), -1);
  EXPECT_EQ(g_op.op_output_kind, 1);
  // An end served from an operation's wait (or with one open) is refused
  // and leaves the operation's contexts and the session alone.
  for (int32_t code : {CTX_TAGGED, CTX_TRAIN_SAVE}) {
    context_push(code);
    context_push(CTX_PUMP);
    api_set_error(0, 0);
    EXPECT_EQ(tp_end_document(), -1) << code;
    EXPECT_EQ(api_last_error(), API_ERR_STATE);
    EXPECT_EQ(context_depth(), 3);
    EXPECT_NE(eng_status_get(STATUS_STATE) & STATE_SESSION, 0);
    context_pop();
    EXPECT_EQ(tp_end_document(), -1) << code;
    context_pop();
  }
  ASSERT_EQ(tp_end_document(), 0);
  EXPECT_EQ(context_depth(), 0);
  api_set_error(0, 0);
  EXPECT_EQ(tp_end_document(), -1);
  EXPECT_EQ(api_last_error(), API_ERR_STATE);
  EXPECT_EQ(api_get_status(nullptr), -1);
  EXPECT_EQ(api_last_error(), API_RESULT_NOMEM);
}

// Text output with no document fails for the next poll (3/4/667) and
// posts nothing; a cancel clears the failure.
TEST_F(ServerOps, TextOutputWithNoDocument) {
  async_textout_enable();
  status_block b{};
  api_set_error(0, 0);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(b.request, 4);
  EXPECT_EQ(api_last_error(), API_ERR_GENERAL);
  ASSERT_EQ(tp_cancel(), 0);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 0);
}

// Transfers outside what is served, and region handles the table does not
// cover, are refused with the error in the control word as well.
TEST_F(ServerOps, RefusedTransfers) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  struct Case {
    int32_t kind;
    bool send;
    long_t control;
    int32_t error;
  } cases[] = {
      {7, false, 0, 667}, {1, false, 0, 667}, {99, false, 0, 667}, {3, true, 0, 667},
      {10, true, 0, 688}, {9, false, 256, 684}, {9, false, -1, 684}, {9, false, 1 << 20, 684},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << (c.send ? " send" : " receive"));
    char data[16] = {};
    ulong_t length = sizeof data;
    long_t control = c.control;
    api_set_error(0, 0);
    int32_t rc = c.send ? tp_send_data(c.kind, &length, data, &control)
                        : tp_recv_data(c.kind, &length, data, &control);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(api_last_error(), c.error);
    if (c.kind != 10) {
      EXPECT_EQ(control, c.error);
    }
  }
  // Image data with no page announced: the engine's code comes back.
  char data[8] = {};
  ulong_t length = 8;
  long_t control = 1;
  int32_t rc = tp_send_data(1, &length, data, &control);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(control, rc);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(tp_end_document(), 0);
}

// Image data in two blocks through tp_send_data: the page is complete
// and the engine has it, row for row.
TEST_F(ServerOps, ImageDataInTwoBlocks) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  const int w = 64, h = 64, bpr = 8;
  int32_t percent = 100;
  ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, 300, 300, 0, 0, h, w, 1, bpr, 0, h, 0, 1, 0), 0);
  g_op.op_page_bytes = int64_t(bpr) * h;
  std::vector<char> page(size_t(bpr) * h);
  for (int y = 0; y < h; y++) page[size_t(y) * bpr + size_t(y % bpr)] = char(0x80 >> (y % 8));
  ulong_t length = ulong_t(page.size() / 2);
  long_t control = 0;
  ASSERT_EQ(tp_send_data(1, &length, page.data(), &control), 0);
  EXPECT_EQ(length, page.size() / 2);
  EXPECT_EQ(api_acq_percent(), 50);
  length = ulong_t(page.size() / 2);
  control = 1;
  ASSERT_EQ(tp_send_data(1, &length, page.data() + page.size() / 2, &control), 0);
  EXPECT_EQ(length, page.size() / 2);
  EXPECT_EQ(api_acq_percent(), 100);
  uint8_t* data = nullptr;
  int32_t got_bpr = 0, got_w = 0, got_h = 0;
  ASSERT_EQ(D_GetImage(&data, &got_bpr, &got_w, &got_h), 0);
  ASSERT_EQ(got_h, h);
  ASSERT_GE(got_bpr, bpr);
  for (int y = 0; y < h; y++)
    EXPECT_EQ(std::memcmp(data + size_t(y) * got_bpr, &page[size_t(y) * bpr], bpr), 0) << y;
  // The flip exchanges rows i and h - 1 - i.
  ASSERT_EQ(FlipImageVert(), 0);
  for (int y = 0; y < h; y++)
    EXPECT_EQ(std::memcmp(data + size_t(y) * got_bpr, &page[size_t(h - 1 - y) * bpr], bpr), 0)
        << y;
  status_block b{};
  ASSERT_EQ(api_get_status(&b), 0);
  valid_im v{};
  ASSERT_EQ(tp_get_valid_im(&v), 0);
  EXPECT_EQ(v.width, w);
  EXPECT_EQ(v.height, h);
  api_set_error(0, 0);
  EXPECT_EQ(tp_makeview(0, 0, 32, 32, 64, 16, 0), -1);  // view larger than its area
  EXPECT_EQ(api_last_error(), API_ERR_BADARG);
  EXPECT_EQ(tp_makeview(40, 0, 32, 32, 16, 16, 0), -1);  // beyond the page
  EXPECT_GT(tp_makeview(0, 0, 32, 32, 16, 16, 0), 0);
  EXPECT_EQ(tp_end_document(), 0);
}

TEST_F(ServerOps, PreprocessingFlags) {
  struct Case {
    uint32_t setting, engine;
  } cases[] = {
      {0x1, 0x1},          {0x5, 0x1},           {0x8 | 0x100, 0x104}, {0x200, 0x80},
      {0x400, 0x40},       {0x2000, 0x4000},     {0x4000, 0x1000},     {0x100000, 0x40000},
      {0x40000000, 0},     {0x80000000u, 0},     {0xFFFFFFFFu, 0x6F7FF},
  };
  for (const Case& c : cases) EXPECT_EQ(G_private_pp(c.setting), c.engine) << std::hex << c.setting;
}

// The memory limit during recognition leaves the kept headroom, and goes
// back afterwards; a restore without a raise changes nothing.
TEST_F(ServerOps, MemoryAdjustmentAroundRecognition) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  EXPECT_EQ(api_recognize_memadj(1), 1);  // switch off
  value_item on{0x25, 1, 0, nullptr};
  value_item amount{0x26, 1703936, 0, nullptr};
  ASSERT_EQ(tp_set_value_array(1, &on), 0);
  ASSERT_EQ(tp_set_value_array(1, &amount), 0);
  TAGOBJ max{1, 0, 0, nullptr};
  ASSERT_EQ(D_InspectMemValues(1, &max), 0);
  const int32_t before = max.value;
  int32_t held = 0, headroom = 0, peak = 0;
  ASSERT_EQ(D_GetMemUsage(&held, &headroom, &peak), 0);
  ASSERT_EQ(api_recognize_memadj(1), 0);
  ASSERT_EQ(D_InspectMemValues(1, &max), 0);
  EXPECT_EQ(int64_t(max.value), int64_t(before) + 1703936 - headroom);
  ASSERT_EQ(api_recognize_memadj(0), 0);
  ASSERT_EQ(D_InspectMemValues(1, &max), 0);
  EXPECT_EQ(max.value, before);
  EXPECT_EQ(api_recognize_memadj(0), -1);
  ASSERT_EQ(D_InspectMemValues(1, &max), 0);
  EXPECT_EQ(max.value, before);
  EXPECT_EQ(tp_end_document(), 0);
}

}  // namespace

extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

int count_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

// Lines of the log page holding `text`.
int page_lines_with(const char* text) {
  int n = 0;
  for (int i = 0; i < g_srv_page.next; i++) n += std::strstr(g_srv_page.lines[i], text) != nullptr;
  return n;
}

// A failing read of the acquisition's progress is a failure of its own
// code, not a percentage of all ones.
TEST_F(ServerOps, AcquisitionPercentFailure) {
  EXPECT_EQ(api_acq_percent(), -1);
  EXPECT_EQ(g_op.op_failed, 1);
  EXPECT_EQ(g_op.op_engine_code, -120);
  status_block b{};
  api_set_error(0, 0);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(b.request, 4);
  EXPECT_EQ(b.percent & 0xFFFF, 0);
  EXPECT_EQ(api_last_error(), api_error_translate_server(-120));
}

// With a sweep interval of 4 the progress callback sweeps on its 1st, 5th
// and 9th call, and on a call whose state word differs from the last.
TEST_F(ServerOps, ProgressSweeps) {
  const srv_options kept = g_srv;
  g_srv.log_dest = SRV_LOG_PAGE;
  g_srv.log_level = 3;
  svc_set_aen_message(0, 4);
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  g_op.progress_calls = 0;
  g_op.last_state = uint32_t(eng_status_get(1));
  std::vector<int> swept;
  for (int call = 1; call <= 10; call++) {
    std::memset(&g_srv_page, 0, sizeof g_srv_page);
    api_interact(1);
    if (page_lines_with("C_interact(1)") == 1) swept.push_back(call);
  }
  EXPECT_EQ(swept, (std::vector<int>{1, 5, 9}));
  g_op.last_state = 0x12345;
  std::memset(&g_srv_page, 0, sizeof g_srv_page);
  api_interact(1);
  EXPECT_EQ(page_lines_with("C_interact(1)"), 1);
  EXPECT_EQ(g_op.last_state, uint32_t(eng_status_get(1)));
  EXPECT_EQ(tp_end_document(), 0);
  g_srv = kept;
}

// A thousand document sessions (start, a page sent in two blocks, its
// text taken, end): the live heap and the open descriptors stay.
TEST_F(ServerOps, AThousandDocumentSessions) {
  const int w = 64, h = 64, bpr = 8;
  std::vector<char> page(size_t(bpr) * h);
  for (int y = 0; y < h; y++) page[size_t(y) * bpr + size_t(y % bpr)] = char(0x80 >> (y % 8));
  auto round = [&] {
    ASSERT_EQ(tp_start_document(1, "doc"), 0);
    int32_t percent = 100;
    ASSERT_EQ(D_ResetAcquisition(1, 6, &percent, 0, 300, 300, 0, 0, h, w, 1, bpr, 0, h, 0, 1, 0),
              0);
    g_op.op_page_bytes = int64_t(bpr) * h;
    for (int half = 0; half < 2; half++) {
      ulong_t length = ulong_t(page.size() / 2);
      long_t control = half;
      ASSERT_EQ(tp_send_data(1, &length, page.data() + half * page.size() / 2, &control), 0);
    }
    ASSERT_EQ(api_acq_percent(), 100);
    async_textout_enable();
    ASSERT_EQ(g_op.op_failed, 0);
    for (int i = 0; i < 100 && g_op.op_text_buffer != nullptr; i++) {
      char buf[1024];
      ulong_t length = sizeof buf;
      long_t control = 0;
      ASSERT_EQ(tp_recv_data(2, &length, buf, &control), 0);
    }
    api_text_drop();
    ASSERT_EQ(tp_end_document(), 0);
  };
  for (int i = 0; i < 5; i++) round();
  const int fds = count_fds();
  const size_t bytes = __sanitizer_get_current_allocated_bytes();
  for (int i = 0; i < 1000 && !HasFatalFailure(); i++) round();
  EXPECT_EQ(count_fds(), fds);
  EXPECT_LT(__sanitizer_get_current_allocated_bytes(), bytes + 64 * 1024);
}

}  // namespace

namespace {

// A cancel during a lexicon load pops its two contexts; it clears the
// failure, the requests and the region table; during an operation it
// only marks the cancel, and the pop back to the document clears it and
// frees the pending text.
// Training data saved through tp_recv_data kind 4 and loaded back through
// tp_send_data kind 4, each in the contexts its start pushed; transfers
// outside them refused; bad data ends the load; a cancelled load starts
// the next afresh; a cancelled save drains.
TEST_F(ServerOps, TrainingSavedAndLoadedThroughTransfers) {
  long_t status = 1;
  EXPECT_EQ(tp_save_training(&status), 0);
  EXPECT_EQ(status, -120);  // no document
  ASSERT_EQ(tp_start_document(1, "doc"), 0);

  char piece[2048];
  ulong_t length = sizeof piece;
  long_t control = 0;
  EXPECT_EQ(tp_recv_data(4, &length, piece, &control), -1);
  EXPECT_EQ(control, API_ERR_STATE);
  length = 16;
  EXPECT_EQ(tp_send_data(4, &length, piece, &control), -1);
  EXPECT_EQ(control, API_ERR_STATE);

  ASSERT_EQ(tp_save_training(&status), 0);
  ASSERT_GT(status, 0);
  EXPECT_EQ(context_top(nullptr), CTX_TRAIN_SAVE);
  std::vector<char> block;
  for (;;) {
    length = 7;  // small pieces
    ASSERT_EQ(tp_recv_data(4, &length, piece, &control), 0);
    block.insert(block.end(), piece, piece + length);
    if (length < 7) break;
  }
  EXPECT_EQ(long_t(block.size()), status);
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);

  ASSERT_EQ(tp_load_training(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(context_top(nullptr), CTX_TRAIN_LOAD);
  size_t at = 0;
  int32_t rc = 0;
  while (at < block.size()) {
    length = ulong_t(std::min<size_t>(20, block.size() - at));
    rc = tp_send_data(4, &length, block.data() + at, &control);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(control, 0);
    at += length;
  }
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);

  // A first piece of nothing but the header: the engine's code, load over.
  ASSERT_EQ(tp_load_training(&status), 0);
  length = 8;
  EXPECT_EQ(tp_send_data(4, &length, block.data(), &control), -1);
  EXPECT_EQ(control, TRAIN_ERR_DATA);
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);

  // A load cancelled part-way: its contexts go, the cancel is not left
  // standing, and the next load takes the whole block afresh.
  ASSERT_EQ(tp_load_training(&status), 0);
  length = 20;
  ASSERT_EQ(tp_send_data(4, &length, block.data(), &control), 0);
  ASSERT_EQ(context_top(nullptr), CTX_TRAIN_LOAD);
  ASSERT_EQ(tp_cancel(), 0);
  EXPECT_EQ(context_depth(), 1);
  EXPECT_EQ(api_cancel_requested(), 0);
  status_block poll{};
  ASSERT_EQ(api_get_status(&poll), 0);
  EXPECT_EQ(poll.state, 1);
  ASSERT_EQ(tp_load_training(&status), 0);
  length = ulong_t(block.size());
  EXPECT_EQ(tp_send_data(4, &length, block.data(), &control), 0);
  EXPECT_EQ(control, 0);
  EXPECT_EQ(length, block.size());
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);

  // A cancelled save hands the rest out into the scratch block.
  ASSERT_EQ(tp_save_training(&status), 0);
  ASSERT_EQ(tp_cancel(), 0);
  EXPECT_EQ(context_top(nullptr), CTX_DOCUMENT);
  length = sizeof piece;
  KDL_BYTEBUF bb;
  BytebufInit(&bb, piece, sizeof piece, 0);
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  EXPECT_EQ(D_GetTraining(100, &iop), 0);
  EXPECT_EQ(tp_end_document(), 0);
}

TEST_F(ServerOps, CancelUnwinds) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  context_push(CTX_LEX);
  context_push(CTX_PUMP);
  op_fail_error(API_ERR_STATE);
  g_op.op_textout = g_op.op_recognize = 1;
  g_op.op_region_pending[3] = 1;
  ASSERT_EQ(tp_cancel(), 0);
  EXPECT_EQ(context_depth(), 1);
  EXPECT_EQ(g_op.op_cancel, 0);
  EXPECT_EQ(g_op.op_failed, 0);
  EXPECT_EQ(g_op.op_error, 0);
  EXPECT_EQ(g_op.op_textout + g_op.op_recognize, 0);
  EXPECT_EQ(api_regions_pending(), -1);

  context_push(CTX_TEXTOUT);
  g_op.op_text_buffer = BytebufNew(2048, 1024, [](size_t n) { return srv_malloc(n); },
                                   [](void* p) { srv_free(p); });
  ASSERT_EQ(tp_cancel(), 0);
  EXPECT_EQ(g_op.op_cancel, 1);
  status_block b{};
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 4);
  EXPECT_EQ(context_pop(), CTX_DOCUMENT);
  EXPECT_EQ(g_op.op_cancel, 0);
  EXPECT_EQ(g_op.op_text_buffer, nullptr);
  ASSERT_EQ(api_get_status(&b), 0);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(tp_end_document(), 0);
}

}  // namespace

namespace {

// A cancelled orientation pass puts engine values 10 and 6 back and pops
// its context.
TEST_F(ServerOps, CancelledOrientationRestoresValues) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  ASSERT_EQ(eng_value_set(10, 1), 0);
  ASSERT_EQ(eng_value_set(6, 1), 0);
  const int32_t v10 = eng_value_get(10), v6 = eng_value_get(6);
  ASSERT_NE(v10, 0);
  ASSERT_NE(v6, 0);
  context_push(CTX_ACQUIRE);
  g_op.op_cancel = 1;
  EXPECT_EQ(do_text_orient(0x40000000), -1);
  EXPECT_EQ(eng_value_get(10), v10);
  EXPECT_EQ(eng_value_get(6), v6);
  EXPECT_EQ(context_top(nullptr), CTX_ACQUIRE);
  g_op.op_cancel = 0;
  context_pop();
  EXPECT_EQ(tp_end_document(), 0);
}

}  // namespace

namespace {

// A 64 x 64 page of short bars, 1 bit deep, rows of 8 bytes, and the
// header of its acquisition at 300 dpi in one strip.
std::vector<char> bar_page() {
  std::vector<char> page(8 * 64, 0);
  for (int y = 8; y < 56; y++)
    for (int x = 1; x < 7; x++) page[size_t(y) * 8 + size_t(x)] = char(y % 16 < 10 ? 0xEE : 0);
  return page;
}
acq_params bar_page_header() {
  acq_params header{};
  header.x_res = header.y_res = 300;
  header.width = header.height = 64;
  header.bytes_per_row = 8;
  header.rows_per_strip = 64;
  header.bits_per_sample = 1;
  return header;
}

// A client served through the pump's call source: while the acquisition
// waits it asks for recognition and sends the page whole; in the first
// sweep of recognition's set-up (prepared, not yet running) it may cancel
// or ask for a scanner page (which fails: no driver). A recognition that
// will not end is stopped after many sweeps, and the test fails on it.
enum set_up_call { SETUP_NONE, SETUP_CANCEL, SETUP_SCANNER_PAGE };
struct SetUpClient {
  std::vector<char> page;
  int step = 0;
  set_up_call call = SETUP_NONE;
  bool called = false;
  int sweeps_after = 0;
  bool forced = false;
};
SetUpClient* g_client = nullptr;

// The server's own host, so the engine's progress calls reach the
// server's callback and its sweeps (every call: interval 1).
struct ServerPumped : ServerOps {
  void SetUp() override {
    static const KDL_HOST host = {srv_malloc, srv_free, api_interact};
    eng_host_set(&host);
    eng_status_set(1, 0);
    api_kept_reset();
    init_params p{0, 0, 0, 0x8001, 1};
    ASSERT_EQ(tp_initialize(&p), 0);
  }
};

int32_t set_up_source(int32_t wait) {
  SetUpClient& c = *g_client;
  if (wait) {
    if (c.step == 0) {
      async_recog_enable();
    } else if (c.step == 1) {
      ulong_t length = ulong_t(c.page.size());
      long_t control = 1;
      EXPECT_EQ(tp_send_data(1, &length, c.page.data(), &control), 0);
    } else {
      ADD_FAILURE() << "a wait after the page";
      tp_cancel();
    }
    c.step++;
    return 1;
  }
  const uint32_t s = uint32_t(eng_status_get(STATUS_STATE));
  if (c.call != SETUP_NONE && !c.called && c.step == 2 && (s & STATE_RECOG_PREPARED) &&
      !(s & STATE_RECOG_RUNNING)) {
    c.called = true;
    if (c.call == SETUP_CANCEL) {
      EXPECT_EQ(tp_cancel(), 0);
    } else {
      const ulong_t none = 0;
      async_imgacq_lp(0, 6, nullptr, 100, &none, 0);
    }
    return 1;
  }
  if (c.called && ++c.sweeps_after > 100000 && !c.forced) {
    c.forced = true;
    eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
  }
  return 0;
}

// A call in the first sweep of recognition's set-up, inside D_Recognize
// before its run begins. A cancel stops the recognition, which winds
// itself up: the acquisition ends with the cancel and the poll is back on
// the idle document. A scanner page asked for there fails for the next
// poll and leaves the recognition under way alone. The page after each is
// recognised as on a fresh document.
TEST_F(ServerPumped, CallsDuringRecognitionSetUp) {
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  SetUpClient client;
  client.page = bar_page();
  g_client = &client;
  srv_pump_source_set(set_up_source);
  acq_params header = bar_page_header();
  const ulong_t setting = 0;
  struct Case {
    set_up_call call;
    int32_t state;  // the poll after the acquisition
  } cases[] = {{SETUP_CANCEL, 1}, {SETUP_NONE, 1}, {SETUP_SCANNER_PAGE, 3}, {SETUP_NONE, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "call " << int(k.call));
    client.step = 0;
    client.call = k.call;
    client.called = false;
    async_imgacq_lp(1, 6, &header, 100, &setting, 0);
    EXPECT_EQ(client.called, k.call != SETUP_NONE);
    EXPECT_FALSE(client.forced) << "recognition did not end";
    EXPECT_EQ(context_depth(), 1);
    EXPECT_EQ(api_cancel_requested(), 0);
    EXPECT_EQ(uint32_t(eng_status_get(STATUS_STATE)) &
                  (STATE_RECOG_STOP | STATE_RECOG_PREPARED | STATE_RECOG_RUNNING),
              0u);
    status_block b{};
    ASSERT_EQ(api_get_status(&b), 0);
    EXPECT_EQ(b.state, k.state);
    if (k.state != 1) {
      ASSERT_EQ(tp_cancel(), 0);
    }
  }
  srv_pump_source_set(nullptr);
  g_client = nullptr;
  EXPECT_EQ(tp_end_document(), 0);
}

// A scanner that answers every call and counts them.
int32_t g_driver_calls = 0;
int32_t d_init(uint32_t, uint32_t, sn_trace_fn) { return ++g_driver_calls, 0; }
int32_t d_code(int32_t) { return ++g_driver_calls, 0; }
int32_t d_void() { return ++g_driver_calls, 0; }
int32_t d_addbuf(sn_scan_buffer*) { return ++g_driver_calls, 0; }
int32_t d_inq(int32_t item, int32_t, void* v) {
  ++g_driver_calls;
  const int16_t area[4] = {0, 0, 64, 64};
  if (item == 38) std::memcpy(v, area, 8);
  if (item == 16) {
    const int32_t bits = 1;
    std::memcpy(v, &bits, 4);
  }
  return 1;
}
int32_t d_config(int32_t, int32_t, int32_t, void*) { return ++g_driver_calls, 1; }
int32_t d_get_config(int32_t item, uint32_t* o, void* v) {
  ++g_driver_calls;
  if (item == 15) {
    const int16_t r[2] = {300, 300};
    std::memcpy(v, r, 4);
  }
  if (o) *o = 0;
  return 1;
}

// What the client asks for while the open acquisition waits for its page.
enum nested_call { NESTED_SCANNER_PAGE, NESTED_PREPARE_AGAIN, NESTED_OTHER_HALF };
struct NestedClient {
  std::vector<char> page;
  nested_call call = NESTED_SCANNER_PAGE;
  int waits = 0;
};
NestedClient* g_nested = nullptr;

// The first wait asks for another acquisition; any later wait sends the
// page whole.
int32_t nested_source(int32_t wait) {
  NestedClient& c = *g_nested;
  if (!wait) return 0;
  const ulong_t none = 0;
  acq_params header{};
  if (c.waits++ == 0) {
    if (c.call == NESTED_SCANNER_PAGE) async_imgacq_lp(0, 6, nullptr, 100, &none, 0);
    else async_imgacq_lp(1, 6, &header, 100, &none, c.call == NESTED_PREPARE_AGAIN ? 1 : 2);
  } else {
    ulong_t length = ulong_t(c.page.size());
    long_t control = 1;
    tp_send_data(1, &length, c.page.data(), &control);
  }
  return 1;
}

// An acquisition asked for while another operation is open (here from the
// wait of an acquisition for the client's page) is refused with 688 before
// it changes anything: the scanner is not called, the open acquisition's
// source and page stay its own. The next poll reports the refusal; after
// the cancel the next page comes as on a fresh document.
TEST_F(ServerPumped, AcquisitionAskedForWhileAnotherIsOpen) {
  const sn_driver driver = {d_init, d_code,  d_void,   d_addbuf,     d_void, d_void, d_void,
                            d_inq,  d_config, d_get_config, d_code, d_void, d_code, d_void};
  ASSERT_EQ(tp_start_document(1, "doc"), 0);
  NestedClient client;
  client.page = bar_page();
  g_nested = &client;
  srv_pump_source_set(nested_source);
  acq_params header = bar_page_header();
  const ulong_t setting = 0;
  for (nested_call call : {NESTED_SCANNER_PAGE, NESTED_PREPARE_AGAIN, NESTED_OTHER_HALF}) {
    SCOPED_TRACE(testing::Message() << "nested call " << int(call));
    ASSERT_EQ(sn_driver_attach(&driver), 0);
    g_driver_calls = 0;
    client.call = call;
    client.waits = 0;
    async_imgacq_lp(1, 6, &header, 100, &setting, 0);
    EXPECT_EQ(g_driver_calls, 0);
    EXPECT_EQ(g_op.op_source, 1);
    EXPECT_EQ(context_depth(), 1);
    status_block b{};
    ASSERT_EQ(api_get_status(&b), 0);
    EXPECT_EQ(b.state, 3);
    EXPECT_EQ(b.request, 4);
    EXPECT_EQ(api_last_error(), API_ERR_STATE);
    ASSERT_EQ(tp_cancel(), 0);
    ASSERT_EQ(api_get_status(&b), 0);
    EXPECT_EQ(b.state, 1);
    // The next page arrives whole at its first wait.
    client.waits = 1;
    async_imgacq_lp(1, 6, &header, 100, &setting, 0);
    ASSERT_EQ(api_get_status(&b), 0);
    EXPECT_EQ(b.state, 1);
    EXPECT_EQ(b.percent & 0xFFFF, 100);
    sn_u_unload();
  }
  srv_pump_source_set(nullptr);
  g_nested = nullptr;
  EXPECT_EQ(tp_end_document(), 0);
}

}  // namespace
