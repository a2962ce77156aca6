// process_test.cpp: krelsvc in its own process against the client
// library: its log file and end, the wire table (the null procedure,
// numbers outside the program, records of 4100 bytes each way, a result
// of exactly 4096), an error reply in the middle of a request, survival
// of misbehaving clients, and a thousand sessions one after another.
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clnt_shm.h"
#include "clnt_stubs.h"
#include "clnt_wrappers.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/status.h"
#include "protocol/api_errors.h"

// The sanitizer's count of live heap bytes (the test build runs under it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

int rm_tree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return -1;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..")
      std::remove((dir + "/" + n).c_str());
  }
  closedir(d);
  return rmdir(dir.c_str());
}

int count_entries(const char *dir) {
  DIR *d = opendir(dir);
  if (d == nullptr)
    return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    n += e->d_name[0] != '.' ? 1 : 0;
  closedir(d);
  return n;
}

int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}

class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ksrvp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    run_ = dir_ + "/run";
    ASSERT_EQ(mkdir(run_.c_str(), 0700), 0);
    static int counter = 0;
    block_ = "s" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    setenv("KREL_RUNDIR", run_.c_str(), 1);
    setenv("KREL_RPC_BLOCK", block_.c_str(), 1);
    setenv("KREL_SERVER", KRELSVC_PATH, 1);
    unsetenv("QELDEBUG");
    ASSERT_EQ(plat_win_create("ServerTestApp", "app", app_proc, &app_), PLAT_OK);
    clnt_set_app_window(app_);
    clnt_set_timeout(nullptr, 0, 0);
    session_ = session_record{};
  }
  void TearDown() override {
    disconnect();
    plat_win_destroy(app_);
    plat_map_unlink(block_.c_str());
    rm_tree(run_);
    rm_tree(dir_);
    unsetenv("KREL_RUNDIR");
    unsetenv("KREL_RPC_BLOCK");
  }
  bool connect(int32_t seconds = 5, int32_t ms = 0) {
    clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, nullptr);
    if (h == nullptr)
      return false;
    session_.handle = h;
    clnt_set_timeout(h, seconds, ms);
    return true;
  }
  void disconnect() {
    if (session_.handle != nullptr)
      clnt_destroy(session_.handle);
    session_.handle = nullptr;
  }
  int32_t raw_call(int32_t proc, proc_filter argf, void *args, proc_filter resf, void *res) {
    clnt_shm_handle *h = session_.handle;
    return h->ops->call(h, proc, argf, args, resf, res, clnt_get_timeout());
  }
  // The server answers in step: a filled row gives its result.
  void expect_in_step() {
    session_.api_error = 99;
    EXPECT_EQ(clnt_tp_enable_aen(&session_), 0);
    EXPECT_EQ(session_.api_error, 0);
  }
  int run_raw(const char *mode) {
    const char *argv[] = {RAW_CLIENT_PATH, mode, nullptr};
    int32_t pid = 0;
    if (plat_spawn(RAW_CLIENT_PATH, argv, &pid) != PLAT_OK)
      return -1;
    int status = -1;
    if (plat_proc_wait(pid, 30000, &status) != PLAT_OK) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -2;
    }
    return status;
  }
  std::string dir_, run_, block_;
  plat_hwnd app_ = 0;
  session_record session_{};
};

}  // namespace

// Started with "-e 4 -v 3", the server writes its version to krelhost.log
// in its directory; WM_CLOSE ends it with 0.
TEST_F(ServerProcess, LogsItsVersionAndEndsOnClose) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const char *argv[] = {KRELSVC_PATH, "-e", "4", "-v", "3", nullptr};
  int32_t pid = 0;
  ASSERT_EQ(plat_spawn(KRELSVC_PATH, argv, &pid), PLAT_OK);
  ASSERT_EQ(chdir(old), 0);
  plat_hwnd win = 0;
  ASSERT_EQ(plat_proc_wait_window(pid, SHM_SERVER_CLASS, 20000, &win), PLAT_OK);
  ASSERT_EQ(plat_post(win, WM_CLOSE, 0, 0), PLAT_OK);
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 20000, &status), PLAT_OK);
  EXPECT_EQ(status, 0);
  std::ifstream f(dir_ + "/krelhost.log", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // The version line, then a line for each language pack found beside
  // the server (the build places its pack there).
  const std::string log = ss.str(), first = std::string(api_version_text) + "\r\n";
  ASSERT_EQ(log.substr(0, first.size()), first);
  std::istringstream rest(log.substr(first.size()));
  for (std::string line; std::getline(rest, line);)
    EXPECT_EQ(line.rfind("krel: language pack ", 0), 0u) << line;
  std::remove((dir_ + "/krelhost.log").c_str());
}

// A command line with a word that names no option prints the usage on
// standard error and ends with 2 before any window exists (nothing new
// in the run directory); -h and --help, wherever they stand, print it on
// standard output and end with 0. Values that look like options stay values.
TEST_F(ServerProcess, UnknownOptionsPrintTheUsageAndEndBeforeAnyWindow) {
  const struct {
    std::vector<std::string> words;
    int status;
    const char *out, *err;  // expected at the start of each stream
  } cases[] = {
      {{"-x"}, 2, "", "krelsvc: unknown option '-x'\nusage: krelsvc"},
      {{"--verbose"}, 2, "", "krelsvc: unknown option '--verbose'\nusage: krelsvc"},
      {{"-v", "2", "-q9", "-e", "4"}, 2, "", "krelsvc: unknown option '-q9'\nusage: krelsvc"},
      {{"-e", "4", "-W", "H", "x", "-?"}, 2, "", "krelsvc: unknown option '-?'\nusage: krelsvc"},
      {{"-h"}, 0, "usage: krelsvc", ""},
      {{"--help"}, 0, "usage: krelsvc", ""},
      {{"-v", "3", "-h"}, 0, "usage: krelsvc", ""},
      {{"-W", "H", "--help", "-x"}, 0, "usage: krelsvc", ""},
  };
  const int entries = count_entries(run_.c_str());  // the test's own window
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<char *> argv{const_cast<char *>(KRELSVC_PATH)};
    for (const std::string &w : c.words)
      argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KRELSVC_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
    int status = -1;
    if (plat_proc_wait(pid, 20000, &status) != PLAT_OK) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "still running";
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(count_entries(run_.c_str()), entries);
    auto read = [](const std::string &path) {
      std::ifstream f(path, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
    };
    const std::string got_out = read(out), got_err = read(err);
    EXPECT_EQ(got_out.rfind(c.out, 0), 0u) << got_out;
    EXPECT_EQ(got_err.rfind(c.err, 0), 0u) << got_err;
    if (c.out[0] == '\0') {
      EXPECT_EQ(got_out, "");
    }
    if (c.err[0] == '\0') {
      EXPECT_EQ(got_err, "");
    }
    std::remove(out.c_str());
    std::remove(err.c_str());
  }
}

TEST_F(ServerProcess, WireTable) {
  ASSERT_TRUE(connect(2, 0));
  // The null procedure: an empty reply with the version word.
  proc_noargs none{};
  EXPECT_EQ(raw_call(PROC_NULL, clnt_xdr_void, &none, clnt_xdr_void, &none), CLNT_OK);
  EXPECT_EQ(clnt_reply_version(), 196609);

  // A result of exactly 4096 bytes goes out in one block; 4100 needs one
  // handshake. With no engine started the thumbnail is refused (688) and
  // its block comes back zeroed.
  clnt_shm_private *p = session_.handle->priv;
  for (int32_t n : {4080, 4084}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> buf(n + 8, 0xEE);
    EXPECT_EQ(clnt_tp_get_thumb(&session_, 8, 8, 0, 0, n, buf.data()), -1);
    EXPECT_EQ(session_.api_error, API_ERR_STATE);
    EXPECT_EQ(p->stream->chunks, n == 4080 ? 0u : 1u);
    EXPECT_EQ(buf[n - 1], 0);
    EXPECT_EQ(buf[n], 0xEE);
  }
  // An argument record of 4100 bytes: all of its data is decoded (the
  // length word of a data kind not served comes back as the count the
  // server read).
  std::vector<uint8_t> data(4072, 7);
  uint32_t length = 4072;
  int32_t control = 0;
  EXPECT_EQ(clnt_tp_send_data(&session_, 7, &length, data.data(), &control), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(length, 4072u);
  expect_in_step();
  disconnect();

  // Numbers outside the program get no reply: the client's time-out ends
  // the call.
  for (int32_t proc : {21, 29, 600}) {
    SCOPED_TRACE(proc);
    ASSERT_TRUE(connect(0, 500));
    EXPECT_EQ(raw_call(proc, clnt_xdr_void, &none, clnt_xdr_void, &none), CLNT_TIMEDOUT);
    disconnect();
  }
}

namespace {
// A request of several blocks whose reserved word the server refuses.
bool_t bad_then_long(XDR *x, void *) {
  int32_t w = 0x11;
  if (!xdr_int(x, &w))
    return FALSE;
  for (int i = 0; i < 3000; i++) {
    w = i;
    if (!xdr_int(x, &w))
      return FALSE;
  }
  return TRUE;
}
}  // namespace

// The server refuses a record in its first block and answers at once; the
// client stops sending there, reads the error reply and stays in step.
TEST_F(ServerProcess, ErrorReplyInTheMiddleOfARequestKeepsBothInStep) {
  ASSERT_TRUE(connect(3, 0));
  tp_set_value_res res{};
  EXPECT_EQ(raw_call(PROC_TP_SET_VALUE, bad_then_long, nullptr,
                     proc_find(PROC_TP_SET_VALUE)->res_filter, &res),
            CLNT_OK);
  EXPECT_EQ(res.result.return_value, -1);
  EXPECT_EQ(res.result.api_error, API_ERR_GENERAL);
  for (int i = 0; i < 3; i++)
    expect_in_step();
}

// Each misbehaving client leaves a server that serves the next call.
TEST_F(ServerProcess, SurvivesMisbehavingClients) {
  ASSERT_TRUE(connect(5, 0));
  expect_in_step();
  const struct {
    const char *mode;
    int status;
  } cases[] = {{"bad", 0}, {"cap", 0}, {"cut", 0}, {"send", 3}, {"receive", 3}, {"wait", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(run_raw(c.mode), c.status);
    // The raw client's reply, if any, went to its own window.
    usleep(200000);
    expect_in_step();
  }
}

// A quit that ends a chunk wait fails that request (the waiting client
// gets the error reply) and the server still ends, with 0.
TEST_F(ServerProcess, QuitDuringAChunkWaitStillEndsTheServer) {
  ASSERT_TRUE(connect(5, 0));
  expect_in_step();
  int32_t server_pid = session_.handle->priv->spawned_pid;
  plat_hwnd server = session_.handle->priv->server;
  ASSERT_GT(server_pid, 0);
  const char *argv[] = {RAW_CLIENT_PATH, "cut", nullptr};
  int32_t raw = 0;
  ASSERT_EQ(plat_spawn(RAW_CLIENT_PATH, argv, &raw), PLAT_OK);
  usleep(700000);  // the raw client has sent its first block
  ASSERT_EQ(plat_post(server, WM_CLOSE, 0, 0), PLAT_OK);
  int status = -1;
  ASSERT_EQ(plat_proc_wait(server_pid, 10000, &status), PLAT_OK);
  EXPECT_EQ(status, 0);
  int raw_status = -1;
  ASSERT_EQ(plat_proc_wait(raw, 20000, &raw_status), PLAT_OK);
  EXPECT_EQ(raw_status, 0);
  session_.handle->priv->spawned_pid = 0;  // reaped here
  disconnect();
}

namespace {

// A window message as it crosses between processes, built by hand: magic
// "1WMK", target window, message, wparam, lparam, each 32 bits.
std::vector<uint8_t> window_datagram(plat_hwnd to, uint32_t msg, uint32_t wp, uint32_t lp) {
  std::vector<uint8_t> d(20);
  const uint32_t words[] = {0x4B4D5731u, to, msg, wp, lp};
  std::memcpy(d.data(), words, sizeof words);
  return d;
}

// From a child process, sends one datagram to the socket of `to` in run;
// as user 65534 when `foreign` (connected first, while it may still reach
// the directory). The child's exit status: 0 sent.
int send_as(const std::string &run, plat_hwnd to, const std::vector<uint8_t> &d, bool foreign) {
  pid_t child = fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/w%08x", run.c_str(), to);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
      _exit(2);
    if (foreign && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(4);
    _exit(send(fd, d.data(), d.size(), 0) == ssize_t(d.size()) ? 0 : 3);
  }
  int st = 0;
  if (waitpid(child, &st, 0) != child || !WIFEXITED(st))
    return -1;
  return WEXITSTATUS(st);
}

}  // namespace

// A request from another user is dropped unread: the null procedure sent
// by the same user is answered, sent by another it gets no reply; the
// server then serves the next call.
TEST_F(ServerProcess, DropsAnotherUsersRequest) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to send as another user";
  ASSERT_TRUE(connect(5, 0));
  expect_in_step();
  plat_hwnd server = session_.handle->priv->server;
  // The answers go to a window of their own, not the session's.
  plat_hwnd witness = 0;
  ASSERT_EQ(plat_win_create("ServerTestWitness", "w", app_proc, &witness), PLAT_OK);
  const uint32_t msg = plat_register_message(SHM_MESSAGE_NAME) & 0xFFFFu;
  const auto request = window_datagram(server, msg, witness, PROC_NULL);
  plat_msg m;
  ASSERT_EQ(send_as(run_, server, request, false), 0);
  ASSERT_EQ(plat_get_timed(&m, witness, msg, msg, 10000), 1);
  EXPECT_EQ(m.wparam, SHM_REPLY_DONE);
  ASSERT_EQ(send_as(run_, server, request, true), 0);
  EXPECT_EQ(plat_get_timed(&m, witness, msg, msg, 500), PLAT_ERR_TIMEOUT);
  plat_win_destroy(witness);
  for (int i = 0; i < 3; i++)
    expect_in_step();
}

// When no handle came: what became of the server the library started (it
// leaves one that shows no window running; it is ended here).
std::string start_failure() {
  int st = 0;
  const pid_t pid = waitpid(-1, &st, WNOHANG);
  if (pid > 0 && WIFSIGNALED(st))
    return "the started server was ended by signal " + std::to_string(WTERMSIG(st));
  if (pid > 0)
    return "the started server exited with " + std::to_string(WEXITSTATUS(st));
  if (pid == 0) {
    const std::string self = std::to_string(getpid());
    std::ifstream children("/proc/" + self + "/task/" + self + "/children");
    for (pid_t child; children >> child;) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    return "the started server showed no window within the start wait";
  }
  return std::string("no server was started: ") + std::strerror(errno);
}

// Sessions one after another: the client keeps no descriptor, memory,
// window entry, block or child.
TEST_F(ServerProcess, AThousandSessionsLeaveNothingBehind) {
  const int kSessions = 1000;
  auto round = [&] {
    clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, nullptr);
    ASSERT_NE(h, nullptr) << start_failure();
    clnt_destroy(h);
  };
  for (int i = 0; i < 5; i++)
    round();
  int fds = count_entries("/proc/self/fd");
  size_t bytes = __sanitizer_get_current_allocated_bytes();
  for (int i = 0; i < kSessions && !HasFatalFailure(); i++)
    round();
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
  EXPECT_LT(__sanitizer_get_current_allocated_bytes(), bytes + 64 * 1024);
  // Only the application's window is left in the run directory.
  int windows = plat_win_enum([](const plat_win_entry *, void *) { return 0; }, nullptr);
  EXPECT_EQ(windows, 1);
  struct stat st;
  std::string shm = "/dev/shm/krel-" + std::to_string(getuid()) + "-" + block_;
  EXPECT_NE(stat(shm.c_str(), &st), 0);
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

namespace {

// A 64 x 64 bilevel page with a mark in every row.
std::vector<uint8_t> test_page(int w, int h) {
  const int bpr = (w + 7) / 8;
  std::vector<uint8_t> page(size_t(bpr) * h, 0);
  for (int y = 0; y < h; y++) page[size_t(y) * bpr + size_t(y % bpr)] = uint8_t(0x80 >> (y % 8));
  return page;
}

acq_params test_header(int w, int h) {
  acq_params a{};
  a.x_res = a.y_res = 300;
  a.width = w;
  a.height = h;
  a.bytes_per_row = (w + 7) / 8;
  a.rows_per_strip = h;
  a.bits_per_sample = 1;
  return a;
}

}  // namespace

// One page through the server: acquisition waiting for image data, two
// blocks, recognition and text output asked for while loading, the text
// read in pieces of 1024, each poll as the phase table gives it; then a
// cancel while the acquisition waits; repeated document sessions leave
// the server's heap where it was.
TEST_F(ServerProcess, PagePhasesAndCancel) {
  ASSERT_TRUE(connect(20, 0));
  init_params ip{0, 0, 0, 0, 1};
  ASSERT_EQ(clnt_tp_initialize(&session_, &ip), 0);
  status_block b{};
  auto poll = [&] {
    b = status_block{};
    EXPECT_EQ(clnt_api_get_status(&session_, &b), 0);
    return std::vector<int32_t>{b.state, b.request, b.data_kind};
  };
  using V = std::vector<int32_t>;
  EXPECT_EQ(poll(), (V{0, 0, 0}));
  ASSERT_EQ(clnt_tp_start_document(&session_, 1, "doc"), 0);
  EXPECT_EQ(poll(), (V{1, 0, 0}));

  const int w = 64, h = 64;
  std::vector<uint8_t> page = test_page(w, h);
  acq_params hdr = test_header(w, h);
  uint32_t setting = 0;
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 1, 6, &hdr, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  EXPECT_EQ(b.percent & 0xFFFF, 0);
  uint32_t length = uint32_t(page.size() / 2);
  int32_t control = 0;
  ASSERT_EQ(clnt_tp_send_data(&session_, 1, &length, page.data(), &control), 0);
  EXPECT_EQ(length, page.size() / 2);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  EXPECT_EQ(b.percent & 0xFFFF, 50);
  ASSERT_EQ(clnt_async_recog_enable(&session_), 0);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  ASSERT_EQ(clnt_async_textout_enable(&session_), 0);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  length = uint32_t(page.size() / 2);
  control = 1;
  ASSERT_EQ(clnt_tp_send_data(&session_, 1, &length, page.data() + page.size() / 2, &control),
            0);
  for (int i = 0; i < 1000 && poll()[0] == 2; i++) usleep(1000);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(b.percent & 0xFFFF, 100);
  std::string text;
  while (b.text_bytes > 0 && text.size() < 1 << 20) {
    const int32_t before = b.text_bytes;
    char buf[1024];
    length = sizeof buf;
    control = 5;
    ASSERT_EQ(clnt_tp_recv_data(&session_, 2, &length, buf, &control), 0);
    EXPECT_EQ(int32_t(length), before < 1024 ? before : 1024);
    text.append(buf, length);
    poll();
  }
  EXPECT_EQ(b.text_bytes, 0);
  EXPECT_EQ(b.state, 1);

  // Cancel while the acquisition waits for image data.
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 1, 6, &hdr, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  length = uint32_t(page.size() / 2);
  control = 0;
  ASSERT_EQ(clnt_tp_send_data(&session_, 1, &length, page.data(), &control), 0);
  ASSERT_EQ(clnt_tp_cancel(&session_), 0);
  for (int i = 0; i < 1000 && poll()[0] == 4; i++) usleep(1000);
  EXPECT_EQ(poll(), (V{1, 0, 0}));
  EXPECT_EQ(b.percent & 0xFFFF, 0);
  // The next page comes out as from a fresh server.
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 1, 6, &hdr, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 0, 1}));
  ASSERT_EQ(clnt_async_textout_enable(&session_), 0);
  length = uint32_t(page.size());
  control = 1;
  ASSERT_EQ(clnt_tp_send_data(&session_, 1, &length, page.data(), &control), 0);
  for (int i = 0; i < 1000 && poll()[0] == 2; i++) usleep(1000);
  EXPECT_EQ(b.state, 1);
  ASSERT_EQ(clnt_tp_end_document(&session_), 0);
  EXPECT_EQ(poll(), (V{0, 0, 0}));

  // Text output with no document: the next poll shows the failure.
  ASSERT_EQ(clnt_async_textout_enable(&session_), 0);
  EXPECT_EQ(poll(), (V{3, 4, 0}));
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  ASSERT_EQ(clnt_tp_cancel(&session_), 0);
  EXPECT_EQ(poll(), (V{0, 0, 0}));
  // Size 0 with compression kind 6 fails with 667; a 4-bit page with 675.
  ASSERT_EQ(clnt_tp_start_document(&session_, 1, "doc"), 0);
  acq_params none = test_header(0, 0);
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 1, 6, &none, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 4, 0}));
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  ASSERT_EQ(clnt_tp_cancel(&session_), 0);
  acq_params grey = test_header(w, h);
  grey.bits_per_sample = 4;
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 1, 6, &grey, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 4, 0}));
  EXPECT_EQ(session_.api_error, API_ERR_UNSUPPORTED);
  ASSERT_EQ(clnt_tp_cancel(&session_), 0);
  // Kind 78 sets up the tagged-document page and waits for its text.
  ASSERT_EQ(clnt_async_imgacq_lp(&session_, 2, 78, &none, 100, &setting, 0), 0);
  EXPECT_EQ(poll(), (V{3, 0, 2}));
  valid_im v{};
  ASSERT_EQ(clnt_tp_get_valid_im(&session_, &v), 0);
  EXPECT_EQ(v.width, 1728);
  EXPECT_EQ(v.extra[0], 200);
  ASSERT_EQ(clnt_tp_cancel(&session_), 0);
  EXPECT_EQ(poll(), (V{1, 0, 0}));
  ASSERT_EQ(clnt_tp_end_document(&session_), 0);
  ASSERT_EQ(clnt_tp_destroy(&session_), 0);
}
