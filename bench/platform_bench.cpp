// platform_bench.cpp: a message window post-and-reply round trip between
// two processes, against a bare datagram-socket ping-pong between two
// processes, in one run.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "platform/msgwin.h"
#include "platform/status.h"

namespace {

// Each side forks an echo child, runs WARM untimed exchanges, then times REPS batches of ROUNDS
// exchanges, one outstanding at a time, and returns the lowest batch mean in nanoseconds, or -1 on
// failure. main sets the run directory in the environment before any fork, so the children inherit
// it. It then runs both sides three times in turn and reports the minimum of each.
constexpr uint32_t PING = WM_USER + 1, PONG = WM_USER + 2;
constexpr int WARM = 2000, ROUNDS = 20000, REPS = 7;

using bench::now_ns;

// ours: the child answers every PING with a PONG to the window in wparam.
double bench_ours() {
  int pfd[2];
  if (pipe(pfd) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    plat_hwnd me;
    if (plat_win_create("BenchEcho", "echo", nullptr, &me) != PLAT_OK) _exit(2);
    if (write(pfd[1], &me, sizeof me) != sizeof me) _exit(3);
    plat_msg m;
    while (plat_get(&m, 0, 0, 0) > 0) {
      if (m.msg == PING) plat_post(m.wparam, PONG, me, m.lparam + 1);
      else if (m.msg == WM_CLOSE) break;
    }
    _exit(0);
  }
  plat_hwnd me, peer;
  if (plat_win_create("BenchApp", "app", nullptr, &me) != PLAT_OK) return -1;
  // Blocks until the child has created its window and written the handle, so the first PING has a
  // target.
  if (read(pfd[0], &peer, sizeof peer) != sizeof peer) return -1;
  close(pfd[0]);
  close(pfd[1]);
  plat_msg m;
  double best = 1e30;
  for (int i = 0; i < WARM; i++) {
    plat_post(peer, PING, me, i);
    plat_get(&m, me, PONG, PONG);
  }
  for (int r = 0; r < REPS; r++) {
    int64_t t0 = now_ns();
    for (int i = 0; i < ROUNDS; i++) {
      if (plat_post(peer, PING, me, static_cast<uint32_t>(i)) != PLAT_OK) return -1;
      // The reply must carry the counter plus one: i = 7 expects 8, so a stale or mismatched PONG
      // ends the run.
      if (plat_get(&m, me, PONG, PONG) != 1 || m.lparam != static_cast<uint32_t>(i) + 1) return -1;
    }
    // Mean per round trip: a batch of 100,000,000 ns gives 5000. The minimum over batches drops
    // those slowed by other load.
    best = std::min(best, static_cast<double>(now_ns() - t0) / ROUNDS);
  }
  // Ends the child's loop, without which waitpid would not return.
  plat_post(peer, WM_CLOSE, 0, 0);
  waitpid(child, nullptr, 0);
  plat_win_destroy(me);
  return best;
}

sockaddr_un addr_of(const std::string &path) {
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  return a;
}

// ref: the same exchange over two bound datagram sockets, nothing more.
double bench_ref(const std::string &dir) {
  sockaddr_un pa = addr_of(dir + "/ref-parent"), ca = addr_of(dir + "/ref-child");
  int ps = socket(AF_UNIX, SOCK_DGRAM, 0), cs = socket(AF_UNIX, SOCK_DGRAM, 0);
  // Both names are bound before the fork, so the first datagram already has a destination and the
  // child inherits cs.
  if (bind(ps, reinterpret_cast<sockaddr *>(&pa), sizeof pa) != 0 ||
      bind(cs, reinterpret_cast<sockaddr *>(&ca), sizeof ca) != 0)
    return -1;
  pid_t child = fork();
  if (child == 0) {
    // Word 2 carries the message and word 4 the counter. Datagrams keep their boundaries, so one
    // recv takes one whole 20-byte message.
    uint32_t buf[5];
    for (;;) {
      if (recv(cs, buf, sizeof buf, 0) != sizeof buf) _exit(2);
      if (buf[2] == WM_CLOSE) _exit(0);
      buf[2] = PONG;
      buf[4]++;
      sendto(cs, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&pa), sizeof pa);
    }
  }
  close(cs);
  uint32_t buf[5] = {0, 0, PING, 0, 0};
  double best = 1e30;
  auto one = [&](uint32_t i) {
    // The previous reply was received into this same buffer and left PONG here.
    buf[2] = PING;
    buf[4] = i;
    sendto(ps, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&ca), sizeof ca);
    return recv(ps, buf, sizeof buf, 0) == sizeof buf && buf[4] == i + 1;
  };
  for (int i = 0; i < WARM; i++) one(static_cast<uint32_t>(i));
  for (int r = 0; r < REPS; r++) {
    int64_t t0 = now_ns();
    for (int i = 0; i < ROUNDS; i++)
      if (!one(static_cast<uint32_t>(i))) return -1;
    best = std::min(best, static_cast<double>(now_ns() - t0) / ROUNDS);
  }
  buf[2] = WM_CLOSE;
  sendto(ps, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&ca), sizeof ca);
  waitpid(child, nullptr, 0);
  close(ps);
  // Closing a socket leaves its bound path behind. The next call binds the same two names and
  // would fail, and rmdir in main needs an empty directory.
  unlink(pa.sun_path);
  unlink(ca.sun_path);
  return best;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  setenv("KREL_RUNDIR", dir.c_str(), 1);
  // Alternate the two so that both see the same machine load.
  double ours = 1e30, ref = 1e30;
  for (int i = 0; i < 3; i++) {
    double o = bench_ours(), r = bench_ref(dir);
    if (o < 0 || r < 0) {
      fprintf(stderr, "bench_platform: exchange failed\n");
      return 1;
    }
    ours = std::min(ours, o);
    ref = std::min(ref, r);
  }
  rmdir(tmpl);
  bench::report("post_reply_roundtrip", ours, ref, 2);
  return 0;
}
