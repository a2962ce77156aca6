// front_test.cpp: the API front against the scripted peer: opening and
// closing sessions, the error table, the status loop as one table,
// cancelling (time-outs, the budget, a server stuck winding up), every
// forwarding export as one table of what the peer saw, and the binding
// exports' kinds and buffers.
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/process.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "tok.h"

namespace {

using clock_type = std::chrono::steady_clock;
int64_t ms_since(clock_type::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
}

std::string last_line_starting(const std::vector<std::string> &lines, const std::string &head) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(head, 0) == 0)
      return *it;
  return "";
}

int count_lines_starting(const std::vector<std::string> &lines, const std::string &head) {
  int n = 0;
  for (const std::string &l : lines)
    n += l.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

// The procedure numbers of the peer's request lines, in order.
std::vector<int32_t> procs_seen(const std::vector<std::string> &lines) {
  std::vector<int32_t> out;
  for (const std::string &l : lines)
    if (l.rfind("proc=", 0) == 0)
      out.push_back(std::stoi(l.substr(5)));
  return out;
}

// A status block as the peer's script line.
std::string status_line(std::vector<int32_t> w) {
  w.resize(13, 0);
  std::string s;
  for (int32_t v : w)
    s += std::to_string(v) + " ";
  return s + "\n";
}

}  // namespace

class FrontTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    clnt_cancel_reset();
    clnt_set_last_error(0);
  }

  // The request words of the peer's last request (host-order units).
  std::vector<int32_t> last_request() {
    int last = 0;
    if (DIR *d = opendir(peer_dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, "req-", 4) == 0)
          last = std::max(last, std::atoi(e->d_name + 4));
      closedir(d);
    }
    std::string bytes = file("req-" + std::to_string(last) + ".bin");
    std::vector<int32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
  }
  int32_t last_proc() {
    std::string line = last_line_starting(log_lines(), "proc=");
    return line.empty() ? -1 : std::stoi(line.substr(5));
  }
  // Scripts the status blocks the peer answers with.
  void script_status(const std::vector<std::vector<int32_t>> &blocks) {
    std::string text;
    for (const auto &b : blocks)
      text += status_line(b);
    put_file("status.txt", text);
    ctl(PC_STATUS);
  }
  krel_init_record init_record(uint32_t timeout = 5) {
    krel_init_record r{};
    r.handle_arg = 0;
    r.app_window = app_;
    r.notify_message = 0xC123;
    r.heap_kb = 8800;
    r.sweep_interval = 7;
    r.timeout = timeout;
    return r;
  }
  // Waits for the peer process to end; true when it did. A peer slow to
  // close (a loaded machine) is terminated and reaped by the library's
  // close: then it is no child of ours any more, and ended all the same.
  bool peer_ended() {
    if (peer_pid_ <= 0)
      return true;
    int rc = plat_proc_wait(peer_pid_, 5000, nullptr);
    if (rc != PLAT_OK && rc != PLAT_ERR_NOTFOUND)
      return false;
    peer_pid_ = 0;
    peer_win_ = 0;
    return true;
  }

 public:
  // A token of a kind, bound for `binding` in this session.
  int32_t bound_token(int32_t kind, int32_t binding, const char *name = nullptr) {
    if (name == nullptr && kind == KREL_TOKEN_FILE_READ)
      name = "source-file.bin";
    if (name == nullptr && (kind == KREL_TOKEN_FILE_CREATE || kind == KREL_TOKEN_FILE_APPEND))
      name = "sink-file.bin";
    std::string path;
    if (name != nullptr) {
      path = peer_dir_ + "/" + name;
      if (kind == KREL_TOKEN_FILE_READ)
        put_file(name, "source bytes");
    }
    int32_t n = krel_make_io_token(&session_, kind, name != nullptr ? path.c_str() : nullptr);
    if (n < 0)
      return n;
    io_token *t = tok_get(n);
    t->binding = binding;
    t->owner = &session_;
    return n;
  }
};

// ---- sessions ----------------------------------------------------------------

// tp_initialize carries words 2 to 4 under 30 s; later calls use word 5's
// low byte; krel_destroy ends the engine and closes the server.
TEST_F(FrontTest, InitializeSendsTheParametersThenTakesTheTimeout) {
  ASSERT_GT(start_peer(), 0);
  ctl(PC_LATE, 1500);  // the initialising call waits longer than word 5 allows
  krel_init_record r = init_record(0x301);
  session_record *s = krel_initialize(&r);
  ASSERT_NE(s, KREL_NO_SESSION);
  ASSERT_NE(s, nullptr);
  sync();
  EXPECT_EQ(last_proc(), PROC_TP_INITIALIZE);
  // reserved, params present, heap, two zero words, message, sweep.
  EXPECT_EQ(last_request(), (std::vector<int32_t>{0, 1, 8800, 0, 0, 0xC123, 7}));
  EXPECT_EQ(krel_get_errno(s), 0);
  clnt_timeout t = clnt_get_timeout();
  EXPECT_EQ(t.seconds, 1);
  EXPECT_EQ(t.milliseconds, 0);
  ctl(PC_LATE, 1500);
  int32_t v = 0;
  EXPECT_EQ(krel_get_value(s, 1, &v), -1);
  EXPECT_EQ(krel_get_errno(s), API_ERR_TIMEOUT);

  EXPECT_EQ(krel_destroy(s), 0);
  EXPECT_TRUE(peer_ended());
  std::vector<int32_t> procs = procs_seen(log_lines());
  ASSERT_FALSE(procs.empty());
  EXPECT_EQ(procs.back(), PROC_TP_DESTROY);
  EXPECT_EQ(krel_destroy(KREL_NO_SESSION), -1);
  EXPECT_EQ(krel_destroy(nullptr), -1);
}

// A failing start-up closes the server and frees the one-client flag; its
// error is recorded globally (the session is gone: ASan sees no use after
// free).
TEST_F(FrontTest, FailedInitializeClosesTheServerAndKeepsTheErrorGlobally) {
  const struct {
    int32_t rv, err, expect;
  } cases[] = {
      {-1, API_ERR_LANGREFUSED, API_ERR_LANGREFUSED},  // the call's own error
      {-130, 0, API_ERR_NOMEM},                        // translated result
      {-530, 0, API_ERR_ACQCHECK},
      {-1, API_RESULT_NOMEM, API_ERR_NOMEM},
      {-77, 0, API_ERR_GENERAL},  // unknown engine code: kept raw, read as 667
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rv);
    ASSERT_GT(start_peer(), 0);
    ctl(PC_RV, c.rv);
    ctl(PC_ERR, c.err);
    krel_init_record r = init_record();
    EXPECT_EQ(krel_initialize(&r), KREL_NO_SESSION);
    EXPECT_EQ(krel_get_errno(nullptr), c.expect);
    EXPECT_EQ(krel_get_errno(KREL_NO_SESSION), c.expect);
    EXPECT_TRUE(peer_ended());
    EXPECT_EQ(clnt_current_handle(), nullptr);
  }
  // The flag is free: a new session opens (the library starts the server).
  krel_init_record r = init_record();
  session_record *s = krel_initialize(&r);
  ASSERT_NE(s, KREL_NO_SESSION);
  plat_win_find(SHM_SERVER_CLASS, SHM_SERVER_TITLE, &peer_win_);
  EXPECT_EQ(krel_get_errno(nullptr), 0);
  EXPECT_EQ(krel_destroy(s), 0);
}

TEST_F(FrontTest, InitializeWhileAnotherProcessHoldsTheServerGives685) {
  ASSERT_GT(start_peer(), 0);
  const char *argv[] = {PROBE_PATH, "hold", nullptr};
  int32_t probe = 0;
  ASSERT_EQ(plat_spawn(PROBE_PATH, argv, &probe), PLAT_OK);
  struct stat st;
  for (int i = 0; i < 1000 && stat((peer_dir_ + "/probe-holds").c_str(), &st) != 0; i++)
    usleep(10000);
  krel_init_record r = init_record();
  EXPECT_EQ(krel_initialize(&r), KREL_NO_SESSION);
  EXPECT_EQ(krel_get_errno(nullptr), API_ERR_NOSERVER);
  // The other process's server is untouched and was sent nothing.
  EXPECT_TRUE(plat_win_exists(peer_win_));
  EXPECT_TRUE(plat_proc_alive(peer_pid_));
  EXPECT_TRUE(procs_seen(log_lines()).empty());
  kill(probe, SIGKILL);
  waitpid(probe, nullptr, 0);

  // No server program to start: 685 as well.
  setenv("KREL_SERVER", (dir_ + "/missing-server").c_str(), 1);
  plat_post(peer_win_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(peer_ended());
  EXPECT_EQ(krel_initialize(&r), KREL_NO_SESSION);
  EXPECT_EQ(krel_get_errno(nullptr), API_ERR_NOSERVER);
  EXPECT_EQ(krel_initialize(nullptr), KREL_NO_SESSION);
  EXPECT_EQ(krel_get_errno(nullptr), API_ERR_BADARG);
}

// ---- errors ------------------------------------------------------------------

// The translation table and the reading of errors, written out from the
// error numbers' own list.
TEST(SessionErrors, EngineCodesTranslateAndReadBack) {
  const struct {
    int32_t code, recorded, read;
  } cases[] = {
      {-1000, 667, 667}, {-120, 667, 667}, {-101, 668, 668}, {-600, 669, 669},
      {-100, 669, 669},  {-103, 672, 672}, {-510, 673, 673}, {-350, 675, 675},
      {-320, 676, 676},  {-340, 677, 677}, {-300, 678, 678}, {-130, 683, 683},
      {-210, 684, 684},  {-220, 684, 684}, {-230, 684, 684}, {-240, 684, 684},
      {-590, 687, 687},  {-810, 690, 690}, {-360, 691, 691}, {-370, 691, 691},
      {-700, 692, 692},  {-530, 693, 693}, {-400, 697, 697}, {-250, 698, 698},
      {-500, 702, 702},
      // Not in the table: kept as they are; negatives read as 667.
      {0, 0, 0},         {710, 710, 710}, {703, 703, 703}, {-1, -1, 667},
      {-131, -131, 667}, {1001, 1001, 1001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    session_record s{};
    clnt_set_last_error(5);
    EXPECT_EQ(map_engine_error(&s, c.code), 0);
    EXPECT_EQ(s.api_error, c.recorded);
    EXPECT_EQ(clnt_last_error(), c.recorded);
    EXPECT_EQ(session_errno(&s), c.read);
    EXPECT_EQ(krel_get_errno(&s), c.read);
    // Null and -1 sessions: recorded and read globally.
    clnt_set_last_error(5);
    EXPECT_EQ(map_engine_error(nullptr, c.code), 0);
    EXPECT_EQ(session_errno(nullptr), c.read);
    clnt_set_last_error(5);
    EXPECT_EQ(map_engine_error(KREL_NO_SESSION, c.code), 0);
    EXPECT_EQ(session_errno(KREL_NO_SESSION), c.read);
  }
  // A raw -130 left in a session or globally reads as 683.
  session_record s{};
  s.api_error = -130;
  EXPECT_EQ(session_errno(&s), 683);
  clnt_set_last_error(-130);
  EXPECT_EQ(krel_get_errno(nullptr), 683);
  EXPECT_TRUE(is_server_unavailable(685));
  EXPECT_FALSE(is_server_unavailable(703));
  EXPECT_STREQ(ocrapi_get_verstr(), "Lumilex API version 3.1(e) for Win32");
}

// ---- status loop -------------------------------------------------------------

namespace {

// A data call-back with a scripted result that counts its calls.
int g_cb_calls = 0;
int32_t g_cb_result = 0;
int32_t counting_callback(session_record *, status_block *, io_token *) {
  g_cb_calls++;
  return g_cb_result;
}

}  // namespace

// One row per case: the block the peer answers with, the tokens bound
// (a set-up returning the token the loop should name or serve, or -1),
// and what krel_get_status gives.
TEST_F(FrontTest, StatusLoopTable) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  enum { NONE = -2 };  // word 2 after the call: -1, or the named token
  struct row {
    const char *name;
    std::vector<int32_t> block;
    std::function<int32_t(FrontTest *)> bind;  // returns the token bound (or -1)
    int32_t cb_result;
    int32_t ret, word0, word1, error, callbacks;
    bool names_token;  // word 2 holds the bound token's number
  };
  auto source = [](int32_t kind, int32_t binding) {
    return [kind, binding](FrontTest *f) {
      int32_t n = f->bound_token(kind, binding);
      if (n >= 0 && kind != KREL_TOKEN_VIEW && kind != KREL_TOKEN_APP_INPUT)
        tok_get(n)->data = counting_callback;
      return n;
    };
  };
  auto nothing = [](FrontTest *) { return -1; };
  const row rows[] = {
      {"no source", {3, 0, 1}, nothing, 0, -1, 3, 4, 700, 0, false},
      {"no sink", {3, 1, 2}, nothing, 0, -1, 3, 4, 699, 0, false},
      {"source of another kind of data", {3, 0, 1}, source(KREL_TOKEN_APP_INPUT, 10), 0,
       -1, 3, 4, 700, 0, false},
      {"view sink", {3, 1, 5}, source(KREL_TOKEN_VIEW, 5), 0, -1, 3, 1, 0, 0, true},
      {"application-read source", {3, 0, 1}, source(KREL_TOKEN_APP_INPUT, 1), 0, -1, 3, 0, 0,
       0, true},
      {"piece moved", {3, 0, 1}, source(KREL_TOKEN_FILE_READ, 1), 0, 1, 3, 0, 0, 1, false},
      {"source done", {3, 0, 1}, source(KREL_TOKEN_FILE_READ, 1), 1, 0, 3, 0, 0, 1, false},
      {"source failed", {3, 0, 1}, source(KREL_TOKEN_FILE_READ, 1), -1, -1, 3, 4, 0, 1, false},
      {"source failed oddly", {3, 0, 1}, source(KREL_TOKEN_FILE_READ, 1), 7, -1, 3, 4, 0, 1,
       false},
      {"region sink of another region", {3, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
       [](FrontTest *f) {
         int32_t n = f->bound_token(KREL_TOKEN_FILE_CREATE, 9, "region.out");
         io_token *t = tok_get(n);
         t->data = counting_callback;
         t->extra = tok_alloc_mem(4);
         *static_cast<int32_t *>(t->extra) = 5;
         t->release = tok_free_extra;
         return n;
       },
       0, -1, 3, 4, 699, 0, false},
      {"region sink of this region", {3, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
       [](FrontTest *f) {
         int32_t n = f->bound_token(KREL_TOKEN_FILE_CREATE, 9, "region.out");
         io_token *t = tok_get(n);
         t->data = counting_callback;
         t->extra = tok_alloc_mem(4);
         *static_cast<int32_t *>(t->extra) = 5;
         t->release = tok_free_extra;
         return n;
       },
       0, 1, 3, 1, 0, 1, false},
      {"verifier waits", {3, 2}, nothing, 0, -1, 3, 2, 0, 0, false},
      {"draw record waits", {3, 3}, nothing, 0, -1, 3, 3, 0, 0, false},
      {"read the error", {3, 4}, nothing, 0, -1, 3, 4, 0, 0, false},
      {"request 5", {3, 5}, nothing, 0, -1, 3, 5, 0, 0, false},
      {"unknown request", {3, 9}, nothing, 0, -1, 3, 4, 667, 0, false},
      {"busy", {2, 0, 1}, nothing, 0, 0, 2, 0, 0, 0, false},
      {"text pending, file sink", {2, 0, 0, 3000}, source(KREL_TOKEN_FILE_CREATE, 2), 0, 1, 2,
       0, 0, 1, false},
      {"text pending, file sink done", {2, 0, 0, 3000}, source(KREL_TOKEN_FILE_CREATE, 2), 1,
       0, 2, 0, 0, 1, false},
      {"text pending, file sink failed", {2, 0, 0, 3000}, source(KREL_TOKEN_FILE_CREATE, 2),
       -1, -1, 3, 4, 0, 1, false},
      {"text pending, view sink", {2, 0, 0, 3000}, source(KREL_TOKEN_VIEW, 2), 0, 0, 2, 0, 0,
       0, false},
      {"text pending, no sink", {1, 0, 0, 3000}, nothing, 0, 0, 1, 0, 0, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tok_reset_table();
    script_status({r.block});
    int32_t bound = r.bind(this);
    g_cb_calls = 0;
    g_cb_result = r.cb_result;
    session_.api_error = 12345;
    status_block b{};
    EXPECT_EQ(krel_get_status(&session_, &b), r.ret);
    EXPECT_EQ(b.state, r.word0);
    EXPECT_EQ(b.request, r.word1);
    EXPECT_EQ(b.data_kind, r.names_token ? bound : -1);
    EXPECT_EQ(krel_get_errno(&session_), r.error);
    EXPECT_EQ(g_cb_calls, r.callbacks);
  }
}

// Word 8's high half is the share recognised (kept in the session), its
// low half stays; a failed status call marks the block for reading the
// error; no block is 696.
TEST_F(FrontTest, StatusLoopKeepsThePercentagesAndReportsFailures) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  script_status({{1, 0, 0, 0, 0, 0, 0, 0, (40 << 16) | 75}});
  status_block b{};
  EXPECT_EQ(krel_get_status(&session_, &b), 0);
  EXPECT_EQ(b.percent, 75);
  EXPECT_EQ(krel_get_percent_recognized(&session_), 40);

  ctl(PC_RV, -1);
  ctl(PC_ERR, API_RESULT_NOMEM);
  b = status_block{};
  EXPECT_EQ(krel_get_status(&session_, &b), -1);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(b.request, 4);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_NOMEM);
  EXPECT_EQ(krel_get_percent_recognized(&session_), 40);

  // A failed call that still brings a block: word 2 holds no data kind.
  script_status({{3, 1, 5}});
  ctl(PC_ERR, API_ERR_LANGREFUSED);
  b = status_block{};
  EXPECT_EQ(krel_get_status(&session_, &b), -1);
  EXPECT_EQ(b.state, 3);
  EXPECT_EQ(b.request, 4);
  EXPECT_EQ(b.data_kind, -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_LANGREFUSED);

  EXPECT_EQ(krel_get_status(&session_, nullptr), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_CLIENTMEM);
}

// The whole loop with a real file sink: 3000 bytes of page text fetched
// in pieces of 1024 reach the file; the sink is then done.
TEST_F(FrontTest, PendingTextReachesTheFileSinkInPieces) {
  std::string text(3000, '\0');
  for (size_t i = 0; i < text.size(); i++)
    text[i] = static_cast<char>('a' + i % 26);
  put_file("source.bin", text);
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string path = dir_ + "/page.txt";
  int32_t t = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, path.c_str());
  ASSERT_GE(t, 0);
  ASSERT_EQ(krel_text_sink(&session_, t), 0);
  script_status({{2, 0, 0, 3000}, {2, 0, 0, 1976}, {2, 0, 0, 952}, {1, 0, 0, 0}});
  std::vector<int32_t> results;
  for (int i = 0; i < 6; i++) {
    status_block b{};
    results.push_back(krel_get_status(&session_, &b));
  }
  EXPECT_EQ(results, (std::vector<int32_t>{1, 1, 1, 0, 0, 0}));
  std::vector<std::string> lines = log_lines();
  EXPECT_EQ(count_lines_starting(lines, "recv kind=2 want=1024"), 3);
  ASSERT_EQ(krel_free_token(&session_, t), 0);  // flushes the file
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), text);
}

// ---- cancel ------------------------------------------------------------------

TEST_F(FrontTest, CancelGivesUpAfterThreeTimeouts) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 300));
  ctl(PC_STALL);
  auto t0 = clock_type::now();
  EXPECT_EQ(krel_cancel(&session_), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_TIMEOUT);
  EXPECT_GE(ms_since(t0), 850);  // three time-outs of 300 ms
  EXPECT_EQ(clnt_cancel_budget(), 0);
}

// Two late answers use up two attempts; the third succeeds and the budget
// is whole again, so the next cancel takes three time-outs once more.
TEST_F(FrontTest, CancelSuccessRestoresTheBudget) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 400));
  script_status({{4}, {0}});
  ctl(PC_LATE, 600);
  ctl(PC_LATE_N, 2);
  EXPECT_EQ(krel_cancel(&session_), 0);
  EXPECT_EQ(clnt_cancel_budget(), 3);
  sync();
  std::vector<int32_t> procs = procs_seen(log_lines());
  EXPECT_EQ(std::count(procs.begin(), procs.end(), PROC_TP_CANCEL), 3);
  EXPECT_EQ(std::count(procs.begin(), procs.end(), PROC_API_GET_STATUS), 2);

  ctl(PC_STALL);
  auto t0 = clock_type::now();
  EXPECT_EQ(krel_cancel(&session_), -1);
  EXPECT_GE(ms_since(t0), 1150);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_TIMEOUT);
}

// A server that never leaves state 4 is polled with pauses that grow, for
// the call time-out, then given up with 703.
TEST_F(FrontTest, CancelAgainstAServerStuckWindingUpEndsWith703) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(1, 0));
  script_status({{4}});
  auto t0 = clock_type::now();
  EXPECT_EQ(krel_cancel(&session_), -1);
  int64_t took = ms_since(t0);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_TIMEOUT);
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 5000);
  sync();
  int polls = count_lines_starting(log_lines(), "proc=17 ");
  EXPECT_GE(polls, 2);  // pauses that grow: a handful a second, not thousands
  EXPECT_LE(polls, 40);
}

TEST_F(FrontTest, CancelFailuresOtherThanTimeoutsEndAtOnce) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // A state other than idle, finished or winding up.
  script_status({{2}});
  EXPECT_EQ(krel_cancel(&session_), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_GENERAL);
  // tp_cancel refused by the server: no second attempt.
  script_status({{0}});
  ctl(PC_RV, -1);
  ctl(PC_ERR, API_ERR_STATE);
  EXPECT_EQ(krel_cancel(&session_), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_STATE);
  sync();
  std::vector<int32_t> procs = procs_seen(log_lines());
  EXPECT_EQ(std::count(procs.begin(), procs.end(), PROC_TP_CANCEL), 2);
  ctl(PC_RV, 0);
  ctl(PC_ERR, 0);
  EXPECT_EQ(krel_cancel(&session_), 0);
}

// ---- forwarding exports --------------------------------------------------------

// One row per export: the call, the procedure the peer saw, the request
// words (reserved word first), and the export's result with the peer
// returning 42 (early procedures reply before a result: 0).
TEST_F(FrontTest, ForwardersSendTheirCallAndReturnItsResult) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, 42);
  static uint8_t data17[2] = {'a', 'b'};
  static uint8_t stray[4];
  static uint32_t vr[5] = {1, 2, 3, 4, 5};
  static int32_t out[128];
  struct row {
    const char *name;
    std::function<int32_t(session_record *)> call;
    int32_t proc;
    std::vector<int32_t> words;
    int32_t result;
  };
  auto items = [](value_item *it) {
    it[0] = value_item{5, 50, 4, stray};  // an integer tag: its data is dropped
    it[1] = value_item{17, 0, 2, data17};
  };
  const row rows[] = {
      {"set_value", [](session_record *s) { return krel_set_value(s, 5, 7); }, 2, {0, 5, 7}, 42},
      {"get_value", [](session_record *s) { return krel_get_value(s, 5, out); }, 3, {0, 5}, 42},
      {"set_value_array",
       [&](session_record *s) {
         value_item it[2];
         items(it);
         return krel_set_value_array(s, 2, it);
       },
       4, {0, 2, 2, 5, 50, 0, 0, 17, 0, 2, 2, 'a', 'b'}, 42},
      {"get_value_array",
       [&](session_record *s) {
         value_item it[2];
         items(it);
         return krel_get_value_array(s, 2, it);
       },
       5, {0, 2, 2, 5, 50, 0, 0, 17, 0, 2, 2, 'a', 'b'}, 42},
      {"get_langs", [](session_record *s) { return krel_get_langs(s, out, out + 40); }, 6, {0},
       42},
      {"load_language", [](session_record *s) { return krel_load_language(s, 4); }, 7, {0, 4}, 0},
      {"remove_language", [](session_record *s) { return krel_remove_language(s, 4); }, 8,
       {0, 4}, 42},
      {"remove_lexicon", [](session_record *s) { return krel_remove_lexicon(s, 3); }, 38, {0, 3},
       0},
      {"start_document", [](session_record *s) { return krel_start_document(s, 1, "doc"); }, 22,
       {0, 1, 3, 'd' | 'o' << 8 | 'c' << 16}, 42},
      {"end_document", [](session_record *s) { return krel_end_document(s); }, 37, {0}, 42},
      {"recognize without sink", [](session_record *s) { return krel_recognize(s); }, 23, {0}, 0},
      {"get_orientation",
       [](session_record *s) { return krel_get_orientation(s, reinterpret_cast<orientation *>(out)); },
       42, {0}, 42},
      {"vim_gen", [](session_record *s) { return krel_vim_gen(s, 1, 2, 3, 4, 5, out); }, 24,
       {}, 0},
      {"read_vimage_supp",
       [](session_record *s) { return krel_read_vimage_supp(s, reinterpret_cast<vimage_supp *>(out)); },
       25, {0}, 0},
      {"read_vrecres", [](session_record *s) { return krel_read_vrecres(s, out, 17); }, 45,
       {0, 1, 4}, 42},
      {"write_vrecres", [](session_record *s) { return krel_write_vrecres(s, vr, 20); }, 44,
       {0, 1, 5, 5, 1, 2, 3, 4, 5}, 42},
      {"v_cmdret",
       [](session_record *s) {
         vcmd c{9, 8};
         return krel_v_cmdret(s, &c);
       },
       26, {0, 1, 9, 8}, 0},
      {"thumbnail 1 bit", [](session_record *s) { return krel_get_thumbnail(s, 48, 1, 6, 7, out); },
       43, {0, 48, 1, 6, 7, 384}, 42},
      {"thumbnail 8 bits",
       [](session_record *s) {
         static uint8_t thumb[100];
         return krel_get_thumbnail(s, 10, 8, 0, 0, thumb);
       },
       43, {0, 10, 8, 0, 0, 100}, 42},
      {"enable_aen", [](session_record *s) { return krel_enable_aen(s); }, 39, {0}, 42},
      {"disable_aen", [](session_record *s) { return krel_disable_aen(s); }, 40, {0}, 42},
      {"gen_aen", [](session_record *s) { return krel_gen_aen(s); }, 41, {0}, 0},
      {"get_progress",
       [](session_record *s) { return krel_get_progress(s, reinterpret_cast<draw_info *>(out)); },
       27, {0}, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::memset(out, 0, sizeof out);
    int32_t got = r.call(&session_);
    sync();
    EXPECT_EQ(last_proc(), r.proc);
    std::vector<int32_t> words = last_request();
    if (r.proc == 24) {
      ASSERT_GE(words.size(), 7u);
      words.resize(7);  // the word pointer's value was whatever the caller held
      EXPECT_EQ(words, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 1}));
      EXPECT_GE(got, 0);
      io_token *t = tok_get(got);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->kind, KREL_TOKEN_VIEW);
      EXPECT_EQ(t->binding, KREL_DATA_VIMAGE);
      EXPECT_EQ(t->buffer, nullptr);
      continue;
    }
    EXPECT_EQ(words, r.words);
    EXPECT_EQ(got, r.result);
  }
}

// Results the exports map: remove_lexicon 0 or -1, vrecres the bytes,
// progress with no record waiting (-120) a success, recognize always 0
// and a second call when a text sink is bound, the preprocessing word.
TEST_F(FrontTest, ForwardersMapTheirResults) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, -5);
  EXPECT_EQ(krel_remove_lexicon(&session_, 3), -1);
  ctl(PC_RV, 0);
  EXPECT_EQ(krel_remove_lexicon(&session_, 3), 0);
  uint32_t words[8] = {};
  EXPECT_EQ(krel_read_vrecres(&session_, words, 19), 16);  // four whole words
  EXPECT_EQ(words[3], 33u);
  EXPECT_EQ(words[4], 0u);
  EXPECT_EQ(krel_write_vrecres(&session_, words, 8), 8);

  draw_info d{};
  EXPECT_EQ(krel_get_progress(&session_, &d), 0);
  EXPECT_STREQ(d.name, "drawtext");
  ctl(PC_RV, -120);
  ctl(PC_ERR, API_ERR_NODRAW);
  EXPECT_EQ(krel_get_progress(&session_, &d), 0);
  EXPECT_EQ(krel_get_errno(&session_), 0);
  ctl(PC_RV, -130);
  ctl(PC_ERR, 0);
  EXPECT_EQ(krel_get_progress(&session_, &d), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_NOMEM);
  ctl(PC_RV, -1);
  ctl(PC_ERR, API_ERR_STATE);
  EXPECT_EQ(krel_get_progress(&session_, &d), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_STATE);

  // Recognition: 0 whatever the server says; the text output only with a sink.
  EXPECT_EQ(krel_recognize(&session_), 0);
  int32_t sink = krel_make_io_token(&session_, KREL_TOKEN_VIEW, nullptr);
  ASSERT_EQ(krel_text_sink(&session_, sink), 0);
  EXPECT_EQ(krel_recognize(&session_), 0);
  sync();
  std::vector<int32_t> procs = procs_seen(log_lines());
  ASSERT_GE(procs.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(procs.end() - 3, procs.end()),
            (std::vector<int32_t>{23, 23, 28}));

  uint32_t pre = 1;
  EXPECT_EQ(krel_set_preprocessing(&session_, 0x1234), 0);
  EXPECT_EQ(krel_get_preprocessing(&session_, &pre), 0x1234);
  EXPECT_EQ(pre, 0x1234u);
  EXPECT_EQ(session_.preprocessing, 0x1234u);
}

// Value items: tags that carry no data in their family lose a length or
// data pointer in the caller's array; the data tags keep theirs.
TEST(ItemCleaning, OnlyDataTagsKeepTheirData) {
  uint8_t b[4];
  const int32_t tags[] = {1, 16, 17, 20, 21, 23, 24, 25, 26, 0x10000001, 0x10000002};
  const bool value_keeps[] = {false, false, true, true, true, true, true, true, false, true, false};
  const bool region_keeps[] = {false, false, false, false, true, true, false, false, false,
                               false, false};
  for (int32_t family = 0; family < 4; family++) {
    value_item it[11];
    for (int i = 0; i < 11; i++)
      it[i] = value_item{tags[i], 9, 4, b};
    clnt_clean_items(family, 11, it);
    for (int i = 0; i < 11; i++) {
      SCOPED_TRACE(std::to_string(family) + " tag " + std::to_string(tags[i]));
      bool keeps = family == 0 ? value_keeps[i] : family == 1 ? region_keeps[i] : false;
      EXPECT_EQ(it[i].length, keeps ? 4 : 0);
      EXPECT_EQ(it[i].data, keeps ? b : nullptr);
      EXPECT_EQ(it[i].value, 9);
    }
  }
  // Only the length or only the pointer set: both end at zero.
  value_item half[2] = {{1, 0, 3, nullptr}, {2, 0, 0, b}};
  clnt_clean_items(CLNT_ITEMS_VALUE, 2, half);
  EXPECT_EQ(half[0].length, 0);
  EXPECT_EQ(half[1].data, nullptr);
  clnt_clean_items(CLNT_ITEMS_VALUE, 5, nullptr);
}

TEST(Polygons, RectangleFromItsCorner) {
  pgon *p = krel_make_pgon(10, 20, 100, 50);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 4);
  EXPECT_EQ(p->box.top, 20);
  EXPECT_EQ(p->box.bottom, 69);
  EXPECT_EQ(p->box.left, 10);
  EXPECT_EQ(p->box.right, 109);
  const pgon_point want[4] = {{10, 20}, {109, 20}, {109, 69}, {10, 69}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p->vertices[i].x, want[i].x);
    EXPECT_EQ(p->vertices[i].y, want[i].y);
  }
  krel_free_pgon(p);
  krel_free_pgon(nullptr);
}

// ---- binding exports -------------------------------------------------------------

// Kinds each binding takes, what it refuses, and the buffers it gives.
TEST_F(FrontTest, BindingExportsTakeTheirKindsAndGiveBuffers) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  std::string in = dir_ + "/in.bin", out = dir_ + "/out.bin";
  {
    std::ofstream f(in);
    f << "words";
  }
  auto make = [&](int32_t kind) {
    const char *name = kind == 1 ? in.c_str() : kind == 4 || kind == 6 ? out.c_str() : nullptr;
    return krel_make_io_token(&session_, kind, name);
  };
  struct row {
    const char *name;
    int32_t (*bind)(session_record *, int32_t);
    int32_t kind;
    int32_t ret, error, binding, buffer, piece;
  };
  script_status({{1}});  // the engine is finished: the style may be written
  const row rows[] = {
      {"text sink, file", krel_text_sink, 4, 0, 0, 2, 8192, 1024},
      {"text sink, appended file", krel_text_sink, 6, 0, 0, 2, 8192, 1024},
      {"text sink, view", krel_text_sink, 5, 0, 0, 2, 0, 0},
      {"text sink, source", krel_text_sink, 1, -1, 670, 0, 0, 0},
      {"style, file", krel_save_style, 4, 0, 0, 3, 8192, 8192},
      {"style, view", krel_save_style, 5, 0, 0, 3, 0, 0},
      {"style, application input", krel_save_style, 2, -1, 670, 0, 0, 0},
      {"lexicon, file", krel_load_lexicon, 1, 0, 0, 10, 2048, 2048},
      {"lexicon, application input", krel_load_lexicon, 2, 0, 0, 10, 0, 0},
      {"lexicon, view", krel_load_lexicon, 5, -1, 670, 0, 0, 0},
      {"training out, file", krel_save_training, 4, 0, 0, 4, 2048, 2048},
      {"training out, view", krel_save_training, 5, 0, 0, 4, 0, 0},
      {"training out, source", krel_save_training, 1, -1, 670, 0, 0, 0},
      {"training in, file", krel_load_training, 1, -1, 688, 4, 2048, 2048},
      {"training in, application input", krel_load_training, 2, -1, 688, 4, 0, 0},
      {"training in, sink", krel_load_training, 4, -1, 670, 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tok_reset_table();
    int32_t n = make(r.kind);
    ASSERT_GE(n, 0);
    EXPECT_EQ(r.bind(&session_, n), r.ret);
    EXPECT_EQ(krel_get_errno(&session_), r.error);
    io_token *t = tok_get(n);
    EXPECT_EQ(t->binding, r.binding);
    EXPECT_EQ(t->owner, r.ret == 0 || r.binding != 0 ? &session_ : nullptr);
    if (r.buffer == 0) {
      EXPECT_EQ(t->buffer, nullptr);
    } else {
      ASSERT_NE(t->buffer, nullptr);
      EXPECT_EQ(malloc_usable_size(t->buffer), static_cast<size_t>(r.buffer));
      EXPECT_EQ(t->piece_size, r.piece);
    }
    // No token, or a freed one: 672.
    EXPECT_EQ(r.bind(&session_, 300), -1);
    EXPECT_EQ(krel_get_errno(&session_), API_ERR_BADTOKEN);
    ASSERT_EQ(krel_free_token(&session_, n), 0);
    EXPECT_EQ(r.bind(&session_, n), -1);
    EXPECT_EQ(krel_get_errno(&session_), API_ERR_BADTOKEN);
  }
}

TEST_F(FrontTest, TextSinkReplacesTheSessionsEarlierSink) {
  int32_t a = krel_make_io_token(&session_, KREL_TOKEN_VIEW, nullptr);
  int32_t b = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, (dir_ + "/t.txt").c_str());
  ASSERT_EQ(krel_text_sink(&session_, a), 0);
  tok_get(b)->end_flag = 1;
  ASSERT_EQ(krel_text_sink(&session_, b), 0);
  EXPECT_EQ(tok_get(a)->binding, 0);
  EXPECT_EQ(tok_get(a)->owner, nullptr);
  EXPECT_EQ(tok_get(b)->binding, 2);
  EXPECT_EQ(tok_get(b)->end_flag, 0);
  // A refused token still unbinds the earlier sink.
  EXPECT_EQ(krel_text_sink(&session_, 999), -1);
  EXPECT_EQ(tok_get(b)->binding, 0);
}

// The style is started only when the engine is finished; a file token
// must still be open.
TEST_F(FrontTest, SaveStyleNeedsAFinishedEngine) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  int32_t t = krel_make_io_token(&session_, KREL_TOKEN_VIEW, nullptr);
  script_status({{2}});
  EXPECT_EQ(krel_save_style(&session_, t), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_STATE);
  sync();
  EXPECT_EQ(last_proc(), PROC_API_GET_STATUS);
  script_status({{1}});
  EXPECT_EQ(krel_save_style(&session_, t), 0);
  sync();
  EXPECT_EQ(last_proc(), PROC_ASYNC_FACPOUT_LP);

  int32_t f = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, (dir_ + "/s.sty").c_str());
  io_token *ft = tok_get(f);
  bfile_close(static_cast<buffered_file *>(ft->stream->handle));
  ft->stream->handle = nullptr;  // the file is gone
  EXPECT_EQ(krel_save_style(&session_, f), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_BADTOKEN);
}

// Training status words: -120 is 688, the size comes back from the x form;
// a failed call is a failure (it is not cleared into a success).
TEST_F(FrontTest, TrainingStatusWords) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 300));
  int32_t out = krel_make_io_token(&session_, KREL_TOKEN_VIEW, nullptr);
  int32_t in = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  ctl(PC_STATUS_WORD, 1234);
  EXPECT_EQ(krel_save_training(&session_, out), 0);
  EXPECT_EQ(krel_save_trainingx(&session_, out), 1234);
  EXPECT_EQ(krel_get_errno(&session_), 0);
  ctl(PC_STATUS_WORD, -120);
  EXPECT_EQ(krel_save_trainingx(&session_, out), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_STATE);
  ctl(PC_STATUS_WORD, 0);
  EXPECT_EQ(krel_load_training(&session_, in), 0);
  ctl(PC_STATUS_WORD, 3);
  EXPECT_EQ(krel_load_training(&session_, in), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_STATE);

  ctl(PC_STATUS_WORD, 0);
  ctl(PC_STALL);
  EXPECT_EQ(krel_save_training(&session_, out), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_TIMEOUT);
  EXPECT_EQ(krel_load_training(&session_, in), -1);
  EXPECT_EQ(krel_get_errno(&session_), API_ERR_NOSERVER);
}
