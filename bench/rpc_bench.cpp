// rpc_bench.cpp: one remote call, client to krelsvc, against the bare
// transport underneath: a datagram ping-pong between two processes over
// an AF_UNIX socket pair, carrying the same bytes (the request message
// and record, the reply message and record). Both answers are checked
// before the clock starts; a wrong one fails the program.
//
//   rpc_null   procedure 0: an empty reply
//   rpc_small  tp_enable_aen: a reserved word out, a result of two words back
//   rpc_values_16k  a 16 KB scanner key (tag 0x10000001) set with
//              tp_set_value_array and read back with tp_get_value_array,
//              in the engine tp_initialize started; ref: the same blocks
//              over a second socket pair, 4096-byte datagrams each
//              answered by a message, the reply's blocks likewise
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

// The reference for records of several blocks: the child takes each
// 4096-byte block and answers it with a message; a block marked as a
// request's last asks for n blocks back, each sent after the last was
// answered.
constexpr size_t kBlock = 4096;

pingpong start_blocks() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0)
    std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    std::vector<uint8_t> buf(kBlock, 0x33);
    for (;;) {
      ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
      if (n <= 0)
        _exit(0);
      if (size_t(n) == kBlock && buf[1] != 0xFF) {  // a block of a request: answered
        if (send(sv[1], buf.data(), kMessage, 0) != ssize_t(kMessage))
          _exit(1);
        continue;
      }
      const int blocks = buf[0];  // the last block, asking for blocks back
      for (int i = 0; i < blocks; i++) {
        std::memset(buf.data(), 0x5A, kBlock);
        if (send(sv[1], buf.data(), kBlock, 0) != ssize_t(kBlock))
          _exit(1);
        if (i + 1 < blocks && recv(sv[1], buf.data(), kMessage, 0) != ssize_t(kMessage))
          _exit(1);
      }
    }
  }
  close(sv[1]);
  return {sv[0], pid};
}

// `blocks` request blocks there, each answered.
bool blocks_out(const pingpong &p, int blocks) {
  std::vector<uint8_t> buf(kBlock, 0x11);
  for (int i = 0; i < blocks; i++) {
    if (send(p.fd, buf.data(), kBlock, 0) != ssize_t(kBlock) ||
        recv(p.fd, buf.data(), kMessage, 0) != ssize_t(kMessage))
      return false;
  }
  return true;
}

// A request's last block asking for `blocks` reply blocks, each but the
// last answered.
bool blocks_back(const pingpong &p, int blocks) {
  std::vector<uint8_t> buf(kBlock, 0);
  buf[0] = uint8_t(blocks);
  buf[1] = 0xFF;
  if (send(p.fd, buf.data(), kBlock, 0) != ssize_t(kBlock))
    return false;
  for (int i = 0; i < blocks; i++) {
    if (recv(p.fd, buf.data(), kBlock, 0) != ssize_t(kBlock) || buf[kBlock - 1] != 0x5A)
      return false;
    if (i + 1 < blocks && send(p.fd, buf.data(), kMessage, 0) != ssize_t(kMessage))
      return false;
  }
  return true;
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
  // The 16 KB key: set, then read back into a buffer of its size.
  init_params ip{0, 0, 0, 0, 1};
  if (clnt_tp_initialize(&s, &ip) != 0) {
    std::fprintf(stderr, "bench_rpc: tp_initialize failed (%d)\n", int(s.api_error));
    return 1;
  }
  constexpr size_t kKey = 16 * 1024;
  std::vector<uint8_t> key(kKey), back(kKey + 1);
  for (size_t i = 0; i < kKey; i++)
    key[i] = uint8_t('a' + i % 26);
  auto values_call = [&] {
    value_item set{0x10000001, 0, long_t(kKey), key.data()};
    if (clnt_tp_set_value_array(&s, 1, &set) != 0)
      return false;
    value_item get{0x10000001, 0, long_t(back.size()), back.data()};
    return clnt_tp_get_value_array(&s, 1, &get) == 0 && get.length == long_t(kKey + 1) &&
           std::memcmp(back.data(), key.data(), kKey) == 0;
  };
  // The blocks each record takes on the wire, from the size its filter
  // encodes: the set's arguments, the read's arguments (the buffer goes
  // along) and the read's result.
  value_item set_item{0x10000001, 0, long_t(kKey), key.data()};
  value_item get_item{0x10000001, 0, long_t(back.size()), back.data()};
  tp_set_value_array_args set_args{0, 1, &set_item};
  tp_get_value_array_args get_args{0, 1, &get_item};
  tp_get_value_array_res get_res{{0, 0}, 1, &get_item};
  auto blocks_of = [](unsigned long bytes) { return int((bytes + kBlock - 1) / kBlock); };
  const int set_blocks = blocks_of(xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_tp_set_value_array_args), &set_args));
  const int get_blocks = blocks_of(xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_tp_get_value_array_args), &get_args));
  const int res_blocks = blocks_of(xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_tp_get_value_array_res), &get_res));
  pingpong pb = start_blocks();
  auto values_ref = [&] {
    return blocks_out(pb, set_blocks) && blocks_out(pb, get_blocks - 1) &&
           blocks_back(pb, res_blocks);
  };
  pingpong pp = start_pingpong();
  // The same bytes: the request message (plus the record's one word), the
  // reply message (plus the result's two words).
  const size_t null_out = kMessage, null_back = kMessage;
  const size_t small_out = kMessage + 4, small_back = kMessage + 8;
  if (!null_call() || !small_call() || !ping(pp, null_out, null_back) ||
      !ping(pp, small_out, small_back) || !values_call() || !values_ref()) {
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
  {
    bench::Timing t = bench::interleaved(
        [&] {
          for (int i = 0; i < kCalls / 10; i++)
            ok = values_call() && ok;
        },
        [&] {
          for (int i = 0; i < kCalls / 10; i++)
            ok = values_ref() && ok;
        },
        1, 1, 5);
    bench::report("rpc_values_16k", t.ours / (kCalls / 10), t.ref / (kCalls / 10));
  }
  clnt_tp_destroy(&s);
  clnt_destroy(h);
  close(pb.fd);
  kill(pb.child, SIGTERM);
  waitpid(pb.child, nullptr, 0);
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
