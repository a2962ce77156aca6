// rpc_bench.cpp: one remote call, client to krelsvc, against the bare
// transport underneath: a datagram ping-pong between two processes over
// an AF_UNIX socket pair, carrying the same bytes (the request message
// and record, the reply message and record). Both answers are checked
// before the clock starts; a wrong one fails the program.
//
//   rpc_null   procedure 0: an empty reply
//   rpc_small  tp_enable_aen: a reserved word out, a result of two words back
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "clnt_shm.h"
#include "clnt_stubs.h"
#include "clnt_wrappers.h"
#include "platform/mapping.h"
#include "platform/status.h"

namespace {

constexpr int kCalls = 2000;
constexpr size_t kMessage = 16;  // a posted message: window, number, two words

// The reference: the child answers every datagram with `reply` bytes.
struct pingpong {
  int fd = -1;
  pid_t child = 0;
};

pingpong start_pingpong() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0)
    std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    uint8_t buf[256];
    for (;;) {
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0)
        _exit(0);
      size_t reply = buf[0];  // the reply size the request asks for
      std::memset(buf, 0x5A, reply);
      if (send(sv[1], buf, reply, 0) != ssize_t(reply))
        _exit(1);
    }
  }
  close(sv[1]);
  return {sv[0], pid};
}

// One exchange: `out` bytes there, `back` bytes back, checked.
bool ping(const pingpong &p, size_t out, size_t back) {
  uint8_t buf[256] = {};
  buf[0] = static_cast<uint8_t>(back);
  if (send(p.fd, buf, out, 0) != ssize_t(out))
    return false;
  ssize_t n = recv(p.fd, buf, sizeof buf, 0);
  return n == ssize_t(back) && buf[back - 1] == 0x5A;
}

int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench-rpc.XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    return 1;
  std::string run = std::string(tmpl) + "/run";
  mkdir(run.c_str(), 0700);
  setenv("KREL_RUNDIR", run.c_str(), 1);
  std::string block = "bench-rpc-" + std::to_string(getpid());
  setenv("KREL_RPC_BLOCK", block.c_str(), 1);
  setenv("KREL_SERVER", KRELSVC_PATH, 1);
  unsetenv("QELDEBUG");
  plat_hwnd app = 0;
  if (plat_win_create("BenchRpcApp", "app", app_proc, &app) != PLAT_OK)
    return 1;
  clnt_set_app_window(app);
  clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, nullptr);
  if (h == nullptr)
    return 1;
  clnt_set_timeout(h, 5, 0);
  session_record s{};
  s.handle = h;
  proc_noargs none{};
  auto null_call = [&] {
    return h->ops->call(h, PROC_NULL, clnt_xdr_void, &none, clnt_xdr_void, &none,
                        clnt_get_timeout()) == CLNT_OK;
  };
  auto small_call = [&] { return clnt_tp_enable_aen(&s) == 0 && s.api_error == 0; };
  pingpong pp = start_pingpong();
  // The same bytes: the request message (plus the record's one word), the
  // reply message (plus the result's two words).
  const size_t null_out = kMessage, null_back = kMessage;
  const size_t small_out = kMessage + 4, small_back = kMessage + 8;
  if (!null_call() || !small_call() || !ping(pp, null_out, null_back) ||
      !ping(pp, small_out, small_back)) {
    std::fprintf(stderr, "bench_rpc: a call gave the wrong answer\n");
    return 1;
  }
  bool ok = true;
  auto rounds = [&](auto &&ours, auto &&ref, const char *name) {
    bench::Timing t = bench::interleaved(
        [&] {
          for (int i = 0; i < kCalls; i++)
            ok = ours() && ok;
        },
        [&] {
          for (int i = 0; i < kCalls; i++)
            ok = ref() && ok;
        },
        1, 1, 5);
    bench::report(name, t.ours / kCalls, t.ref / kCalls);
  };
  rounds(null_call, [&] { return ping(pp, null_out, null_back); }, "rpc_null");
  rounds(small_call, [&] { return ping(pp, small_out, small_back); }, "rpc_small");
  clnt_destroy(h);
  close(pp.fd);
  kill(pp.child, SIGTERM);  // a datagram pair does not tell the child
  waitpid(pp.child, nullptr, 0);
  plat_win_destroy(app);
  rmdir(run.c_str());
  rmdir(tmpl);
  if (!ok) {
    std::fprintf(stderr, "bench_rpc: a timed call failed\n");
    return 1;
  }
  return 0;
}
