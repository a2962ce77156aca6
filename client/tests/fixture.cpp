// fixture.cpp: per-test directories, environment, window and peer.
#include "fixture.h"

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/status.h"
#include "tok.h"

namespace {
// Gives each client test its own directories, block name and application window, and can start a
// peer process that plays the server. SetUp puts these names in the environment, so it must run
// before a peer is started. Tests steer the peer with posted messages and read its log and files
// afterwards. TearDown disconnects while the peer may still be running, then waits for it to exit,
// and removes the block and directories last.
int rm_fn(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}
// Timer messages end here with 0; everything else gets the default handling.
int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}
}  // namespace

void ClientTest::SetUp() {
  char tmpl[] = "/tmp/kcli.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  std::string run = dir_ + "/run";
  peer_dir_ = dir_ + "/peer";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(peer_dir_.c_str(), 0700), 0);
  static int counter = 0;
  // The process id separates test programs running side by side, the counter separates tests
  // within one, as in t1234-1-rpc.
  block_ = "t" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-rpc";
  setenv("KREL_RUNDIR", run.c_str(), 1);
  setenv("KREL_RPC_BLOCK", block_.c_str(), 1);
  setenv("PEER_DIR", peer_dir_.c_str(), 1);
  setenv("KREL_SERVER", PEER_PATH, 1);
  unsetenv("QELDEBUG");
  ASSERT_EQ(plat_win_create("ClientTestApp", "app", app_proc, &app_), PLAT_OK);
  clnt_set_app_window(app_);
  clnt_set_timeout(nullptr, 0, 0);
  // A null handle marks the session as not connected, which disconnect relies on.
  std::memset(&session_, 0, sizeof session_);
}

void ClientTest::TearDown() {
  disconnect();
  tok_reset_table();
  if (peer_win_ != 0 && plat_win_exists(peer_win_))
    plat_post(peer_win_, WM_CLOSE, 0, 0);
  // Let a closing peer finish its exit checks first. One the library
  // terminated is reaped already: its pid may be another process's now.
  if (peer_pid_ > 0 && plat_proc_wait(peer_pid_, 3000, nullptr) == PLAT_ERR_TIMEOUT) {
    // Reached only when the peer is still running after 3 seconds; waitpid then reaps it.
    kill(peer_pid_, SIGKILL);
    waitpid(peer_pid_, nullptr, 0);
  }
  peer_pid_ = 0;
  plat_win_destroy(app_);
  plat_map_unlink(block_.c_str());
  // FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS keeps
  // the walk from following symbolic links.
  nftw(dir_.c_str(), rm_fn, 16, FTW_DEPTH | FTW_PHYS);
  unsetenv("KREL_RUNDIR");
  unsetenv("KREL_RPC_BLOCK");
  unsetenv("QELDEBUG");
}

int32_t ClientTest::start_peer() {
  const char *argv[] = {PEER_PATH, nullptr};
  int32_t pid = 0;
  if (plat_spawn(PEER_PATH, argv, &pid) != PLAT_OK)
    return 0;
  // Stored before the wait for the window, so TearDown still ends a peer whose window never
  // appears.
  peer_pid_ = pid;
  if (plat_proc_wait_window(pid, SHM_SERVER_CLASS, 10000, &peer_win_) != PLAT_OK)
    return 0;
  return pid;
}

bool ClientTest::connect(int32_t seconds, int32_t ms) {
  clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp");
  if (h == nullptr)
    return false;
  session_.handle = h;
  if (peer_win_ == 0)
    plat_win_find(SHM_SERVER_CLASS, SHM_SERVER_TITLE, &peer_win_);
  // Set after the handle exists, so the limits apply to this connection.
  clnt_set_timeout(h, seconds, ms);
  return true;
}

void ClientTest::disconnect() {
  if (session_.handle != nullptr) {
    clnt_destroy(session_.handle);
    // Cleared so that TearDown can call this again after a test has disconnected.
    session_.handle = nullptr;
  }
}

void ClientTest::ctl(uint32_t cmd, int32_t value) {
  ASSERT_EQ(plat_post(peer_win_, PEER_CTL, cmd, static_cast<uint32_t>(value)), PLAT_OK);
  // The ping is posted behind the command, so its answer tells that the peer has got past the
  // command, provided it takes messages in order.
  sync();
}

void ClientTest::sync() {
  // Passes the application window as the place to send the answer.
  ASSERT_EQ(plat_post(peer_win_, PEER_CTL, PC_PING, app_), PLAT_OK);
  for (int i = 0; i < 1000; i++) {
    plat_msg m;
    // Takes only PEER_CTL messages, leaving others queued for the test. With 1000 tries and waits
    // of 10 ms, it gives up after about 10 seconds.
    if (plat_peek(&m, app_, PEER_CTL, PEER_CTL, PLAT_PM_REMOVE) == 1)
      return;
    plat_wait(10);
  }
  FAIL() << "peer did not answer";
}

std::vector<std::string> ClientTest::log_lines() {
  std::vector<std::string> out;
  // A log that does not exist yet gives an empty list.
  std::ifstream f(peer_dir_ + "/log.txt");
  std::string line;
  while (std::getline(f, line))
    out.push_back(line);
  return out;
}

std::string ClientTest::file(const std::string &name) {
  std::ifstream f(peer_dir_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void ClientTest::put_file(const std::string &name, const std::string &bytes) {
  // Replaces a file of the same name.
  std::ofstream f(peer_dir_ + "/" + name, std::ios::binary);
  f << bytes;
}
