// transport_test.cpp: the shared-block transport against the scripted
// peer: round trips, chunking both ways (checked byte for byte against the
// record written out by hand), version mismatch, stalls and late replies
// with resynchronisation, a dying, missing or ended server, refused
// records, the one-client flag across processes, starting the server and
// closing one that ignores WM_CLOSE.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "clnt_wrappers.h"
#include "shm_stream.h"
#include "fixture.h"
#include "platform/process.h"
#include "platform/status.h"
#include "protocol/api_errors.h"

namespace {

size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// The peer's "proc=" lines.
std::vector<std::string> proc_lines(const std::vector<std::string> &all) {
  std::vector<std::string> out;
  for (const std::string &l : all)
    if (l.rfind("proc=", 0) == 0)
      out.push_back(l);
  return out;
}

// The request record of tp_send_data written out by hand, 32-bit units in
// host order: the reserved word, the data kind, the length present and its
// value, the byte count, the bytes padded with zeros to a multiple of 4, the
// control word present and its value.
std::string flat_send_data(int32_t kind, uint32_t len, const std::string &data, int32_t ctl) {
  std::string out;
  auto unit = [&](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
  unit(0);
  unit(static_cast<uint32_t>(kind));
  unit(1);
  unit(len);
  unit(static_cast<uint32_t>(data.size()));
  out += data;
  out.append(pad4(data.size()) - data.size(), '\0');
  unit(1);
  unit(static_cast<uint32_t>(ctl));
  return out;
}

using clock_type = std::chrono::steady_clock;
long ms_since(clock_type::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count());
}

}  // namespace

TEST_F(ClientTest, CallRoundTripsAndRecordsNoError) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_RV, 42);
  int32_t v = 0;
  session_.api_error = 999;
  EXPECT_EQ(clnt_tp_get_value(&session_, 7, &v), 42);
  EXPECT_EQ(v, 1007);
  EXPECT_EQ(session_.api_error, 0);
  EXPECT_EQ(clnt_last_error(), 0);
  EXPECT_EQ(clnt_reply_version(), API_VERSION_WORD);
}

// Request records of 4096 bytes and less travel in one block; longer
// ones in as many blocks as they fill, reassembled byte for byte.
TEST_F(ClientTest, RequestsTravelInChunksByteExact) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  const size_t sizes[] = {0, 100, 4064, 4068, 4069, 4072, 4073, 8164, 8165, 12000, 40000};
  int seq = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string data = pattern(n, static_cast<int>(n));
    uint32_t len = static_cast<uint32_t>(n);
    int32_t control = 1;
    std::string flat = flat_send_data(1, len, data, control);
    ASSERT_EQ(flat.size(), 28 + pad4(n));
    ASSERT_EQ(clnt_tp_send_data(&session_, 1, &len, data.data(), &control), 0);
    seq++;
    EXPECT_EQ(len, n);  // length taken, from the peer
    EXPECT_EQ(control, 3);
    sync();
    EXPECT_TRUE(file("sent-" + std::to_string(seq) + ".bin") == data);
    EXPECT_TRUE(file("req-" + std::to_string(seq) + ".bin") == flat);
    sync();  // the peer logs after replying
    std::vector<std::string> lines = proc_lines(log_lines());
    ASSERT_EQ(lines.size(), static_cast<size_t>(seq));
    size_t blocks = (flat.size() + 4095) / 4096;
    EXPECT_EQ(lines.back(), "proc=18 in=" + std::to_string(flat.size()) +
                                " chunks_in=" + std::to_string(blocks) + " chunks_out=0");
  }
}

// Replies of 4096 bytes need no handshake; longer ones one 102 per full
// block, and the client acknowledges each.
TEST_F(ClientTest, RepliesTravelInChunksByteExact) {
  const size_t sizes[] = {0, 5, 4068, 4069, 4072, 8164, 8165, 20000, 70001};
  std::string source;
  for (size_t n : sizes)
    source += pattern(n, static_cast<int>(n % 251));
  put_file("source.bin", source);
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  size_t at = 0;
  int seq = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string got(n + 8, '\x5A');
    uint32_t len = static_cast<uint32_t>(n);
    int32_t control = 0;
    ASSERT_EQ(clnt_tp_recv_data(&session_, 2, &len, got.data(), &control), 0);
    seq++;
    ASSERT_EQ(len, n);
    EXPECT_TRUE(got.substr(0, n) == source.substr(at, n));
    EXPECT_EQ(got.substr(n), std::string(8, '\x5A'));  // nothing beyond
    EXPECT_EQ(control, 7);
    at += n;
    size_t reply = 28 + pad4(n);
    sync();  // the peer logs after replying
    std::vector<std::string> lines = proc_lines(log_lines());
    ASSERT_EQ(lines.size(), static_cast<size_t>(seq));
    EXPECT_EQ(lines.back(), "proc=19 in=24 chunks_in=1 chunks_out=" +
                                std::to_string((reply + 4095) / 4096 - 1));
  }
}

TEST_F(ClientTest, WrongVersionGives704AndLeavesOutputs) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_VERSION, API_VERSION_WORD + 1);
  int32_t v = -5;
  EXPECT_EQ(clnt_tp_get_value(&session_, 7, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_VERSION);
  EXPECT_EQ(v, -5);
  ctl(PC_VERSION, 0);
  EXPECT_EQ(clnt_tp_get_value(&session_, 8, &v), 0);
  EXPECT_EQ(v, 1008);
  EXPECT_EQ(session_.api_error, 0);
}

// A late reply to a timed-out call is consumed before the next call's
// arguments go into the block; the next call gets its own answer.
TEST_F(ClientTest, LateReplyIsConsumedBeforeTheNextCall) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 200));
  ctl(PC_LATE, 700);
  int32_t v = -5;
  auto t0 = clock_type::now();
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_GE(ms_since(t0), 190);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  EXPECT_EQ(v, -5);
  clnt_set_timeout(session_.handle, 5, 0);
  EXPECT_EQ(clnt_tp_get_value(&session_, 2, &v), 0);
  EXPECT_EQ(v, 1002);
  EXPECT_EQ(session_.api_error, 0);
  EXPECT_EQ(clnt_tp_get_value(&session_, 3, &v), 0);
  EXPECT_EQ(v, 1003);
}

// The same with a late reply that spans several blocks: every handshake
// of the abandoned reply is answered while resynchronising.
TEST_F(ClientTest, LateChunkedReplyIsDrainedBeforeTheNextCall) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 200));
  ctl(PC_LATE, 600);
  std::string buf(10000, '\0');
  uint32_t len = 10000;
  EXPECT_EQ(clnt_tp_recv_data(&session_, 2, &len, buf.data(), nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  EXPECT_EQ(len, 10000u);
  clnt_set_timeout(session_.handle, 5, 0);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 4, &v), 0);
  EXPECT_EQ(v, 1004);
  sync();
  std::vector<std::string> lines = proc_lines(log_lines());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "proc=19 in=20 chunks_in=1 chunks_out=2");  // no control word
}

// The time-out falls while the client waits to hand over the next block
// of a long request; the next call answers the late handshake and waits
// for the abandoned call's end before its own request.
TEST_F(ClientTest, TimeoutInsideAChunkedRequestRecovers) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 200));
  ctl(PC_SLOW_CHUNK, 600);
  std::string data = pattern(9000, 1);
  uint32_t len = 9000;
  EXPECT_EQ(clnt_tp_send_data(&session_, 1, &len, data.data(), nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  clnt_set_timeout(session_.handle, 5, 0);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 4, &v), 0);
  EXPECT_EQ(v, 1004);
  EXPECT_EQ(clnt_tp_get_value(&session_, 5, &v), 0);
  EXPECT_EQ(v, 1005);
}

TEST_F(ClientTest, StalledServerTimesOutAgainAfterResync) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 150));
  ctl(PC_STALL);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  // The owed reply never comes: resynchronising times out in turn, and
  // nothing new is posted meanwhile.
  EXPECT_EQ(clnt_tp_get_value(&session_, 2, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  sync();
  EXPECT_EQ(proc_lines(log_lines()).size(), 1u);
}

TEST_F(ClientTest, NoTimeoutWaitsForASlowReply) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 0));
  ctl(PC_LATE, 400);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 9, &v), 0);
  EXPECT_EQ(v, 1009);
}

// Timers of other ids on the application's window do not end a call.
TEST_F(ClientTest, OtherTimersAreDroppedWhileWaiting) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 0));
  ASSERT_EQ(plat_timer_set(app_, 5, 10), PLAT_OK);
  ctl(PC_LATE, 200);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 9, &v), 0);
  EXPECT_EQ(v, 1009);
  plat_timer_kill(app_, 5);
}

// A server that dies during a call is noticed without waiting for the
// time-out (none is set here), and every later call fails at once.
TEST_F(ClientTest, ServerDyingDuringACallGives685) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 0));
  ctl(PC_DIE);
  int32_t v = -5;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
  EXPECT_EQ(v, -5);
  auto t0 = clock_type::now();
  EXPECT_EQ(clnt_tp_get_value(&session_, 2, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
  EXPECT_LT(ms_since(t0), 1000);
}

TEST_F(ClientTest, ClosedServerWindowGives685WithoutPosting) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(5, 0));
  ASSERT_EQ(plat_post(peer_win_, WM_CLOSE, 0, 0), PLAT_OK);
  for (int i = 0; i < 400 && plat_win_exists(peer_win_); i++)
    usleep(5000);
  ASSERT_FALSE(plat_win_exists(peer_win_));
  int32_t v = 0;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
  }
  EXPECT_TRUE(proc_lines(log_lines()).empty());
}

TEST_F(ClientTest, ServerEndedReplyForgetsTheServer) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_ENDED);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
  sync();
  EXPECT_EQ(proc_lines(log_lines()).size(), 1u);
}

TEST_F(ClientTest, UnexpectedCodeWhileResynchronisingGives667) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 150));
  ctl(PC_LATE, 400);
  ctl(PC_ODD, 150);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  clnt_set_timeout(session_.handle, 5, 0);
  EXPECT_EQ(clnt_tp_get_value(&session_, 2, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(clnt_tp_get_value(&session_, 3, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
}

// A reply that does not decode is a failure, and the rest of it is
// drained so the next call is in step.
TEST_F(ClientTest, UndecodableReplyFailsAndKeepsInStep) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_GARBAGE);
  value_item items[2] = {};
  items[0].tag = 5;
  EXPECT_EQ(clnt_tp_get_value_array(&session_, 2, items), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(items[0].value, 0);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 6, &v), 0);
  EXPECT_EQ(v, 1006);
}

// A reply with blocks beyond its record: the rest is taken and
// acknowledged, and the next call is in step.
TEST_F(ClientTest, ReplyLongerThanItsRecordIsDrained) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  ctl(PC_PAD, 3 * 4096 + 8);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 5, &v), 0);
  EXPECT_EQ(v, 1005);
  EXPECT_EQ(clnt_tp_get_value(&session_, 6, &v), 0);
  EXPECT_EQ(v, 1006);
  sync();
  std::vector<std::string> lines = proc_lines(log_lines());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "proc=3 in=8 chunks_in=1 chunks_out=3");
}

// An argument record that cannot be encoded is refused before anything
// is posted.
TEST_F(ClientTest, UnencodableArgumentsArePostedNowhere) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  value_item bad[2] = {};
  bad[1].tag = 3;
  bad[1].length = 5;  // five bytes of data announced, none given
  EXPECT_EQ(clnt_tp_set_value_array(&session_, 2, bad), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 6, &v), 0);
  sync();
  std::vector<std::string> lines = proc_lines(log_lines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("proc=3 ", 0), 0u);
}

TEST_F(ClientTest, SecondClientInAnotherProcessIsRefused) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  const char *argv[] = {PROBE_PATH, nullptr};
  int32_t pid = 0;
  ASSERT_EQ(plat_spawn(PROBE_PATH, argv, &pid), PLAT_OK);
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 20000, &status), PLAT_OK);
  EXPECT_EQ(status, 0);
  // The first client and its server are untouched.
  EXPECT_TRUE(plat_win_exists(peer_win_));
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), 0);
  // A second handle in this process is refused as well.
  EXPECT_EQ(clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp"), nullptr);
  // Once the first is gone, another process gets one.
  disconnect();
  ASSERT_GT(start_peer(), 0);
  ASSERT_EQ(plat_spawn(PROBE_PATH, argv, &pid), PLAT_OK);
  ASSERT_EQ(plat_proc_wait(pid, 20000, &status), PLAT_OK);
  EXPECT_EQ(status, 1);
}

TEST_F(ClientTest, DestroyClosesTheServerWithWmClose) {
  int32_t pid = start_peer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(connect());
  disconnect();
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 5000, &status), PLAT_OK);
  EXPECT_EQ(status, 0);  // ended its loop on WM_CLOSE
  peer_pid_ = 0;
  EXPECT_EQ(clnt_current_handle(), nullptr);
}

TEST_F(ClientTest, ServerIgnoringWmCloseIsTerminated) {
  int32_t pid = start_peer();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(connect());
  ctl(PC_IGNORE_CLOSE, 1);
  auto t0 = clock_type::now();
  disconnect();
  EXPECT_LT(ms_since(t0), 2000);
  for (int i = 0; i < 200 && plat_proc_alive(pid); i++)
    usleep(5000);
  EXPECT_FALSE(plat_proc_alive(pid));
  EXPECT_FALSE(plat_win_exists(peer_win_));
  EXPECT_EQ(clnt_terminated_exit_code(), 667);
  // The flag is free again.
  ASSERT_GT(start_peer(), 0);
  EXPECT_TRUE(connect());
}

// With no server window the client starts the program, passing the
// QELDEBUG text (at most 39 characters) split into arguments.
TEST_F(ClientTest, StartsTheServerWithQeldebugArguments) {
  std::string text = "-v 3  -e 1 -W H" + std::string(40, 'a');
  setenv("QELDEBUG", text.c_str(), 1);
  ASSERT_TRUE(connect());
  EXPECT_NE(peer_win_, 0u);
  // 39 characters: "-v 3  -e 1 -W " is 14, so "H" and 24 letters.
  EXPECT_EQ(file("argv.txt"), "-v\n3\n-e\n1\n-W\nH" + std::string(24, 'a') + "\n");
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 2, &v), 0);
  EXPECT_EQ(v, 1002);
}

TEST_F(ClientTest, NoServerToStartGivesNoHandle) {
  setenv("KREL_SERVER", (dir_ + "/missing-server").c_str(), 1);
  EXPECT_EQ(clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp"), nullptr);
  // The flag was given back.
  setenv("KREL_SERVER", PEER_PATH, 1);
  EXPECT_TRUE(connect());
}

TEST_F(ClientTest, NoHandleGives667) {
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  EXPECT_EQ(clnt_tp_get_value(nullptr, 1, &v), -1);
  EXPECT_EQ(clnt_last_error(), API_ERR_GENERAL);
}

// Without a window of this process to take replies, no handle is made
// (a call could never end), and the flag is given back.
TEST_F(ClientTest, NoApplicationWindowGivesNoHandle) {
  ASSERT_GT(start_peer(), 0);
  clnt_set_app_window(0);
  EXPECT_EQ(clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp"), nullptr);
  clnt_set_app_window(peer_win_);  // another process's window
  EXPECT_EQ(clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp"), nullptr);
  clnt_set_app_window(app_);
  EXPECT_TRUE(connect());
}

// A process that ends holding its handle still closes its server when
// the library goes, and the flag frees itself.
TEST_F(ClientTest, UnloadClosesTheServerOfAProcessThatLeftItsHandle) {
  int32_t peer = start_peer();
  ASSERT_GT(peer, 0);
  const char *argv[] = {PROBE_PATH, "leave", nullptr};
  int32_t pid = 0;
  ASSERT_EQ(plat_spawn(PROBE_PATH, argv, &pid), PLAT_OK);
  int status = -1;
  ASSERT_EQ(plat_proc_wait(pid, 20000, &status), PLAT_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(plat_proc_wait(peer, 5000, &status), PLAT_OK);
  EXPECT_EQ(status, 0);
  peer_pid_ = 0;
  ASSERT_GT(start_peer(), 0);
  EXPECT_TRUE(connect());
}

TEST_F(ClientTest, TimeoutSettingAndControlCodes) {
  clnt_set_timeout(nullptr, 2, 500);  // no handle: only stored
  EXPECT_EQ(clnt_get_timeout().seconds, 2);
  EXPECT_EQ(clnt_get_timeout().milliseconds, 500);
  EXPECT_EQ(clnt_control4(nullptr, 1, 2), 0);
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(0, 100));
  EXPECT_EQ(clnt_get_timeout().milliseconds, 100);
  EXPECT_EQ(clnt_control4(nullptr, 1, 2), 0);  // ignored by the handle
  clnt_timeout t = {0, 300};
  EXPECT_EQ(session_.handle->ops->control(session_.handle, 1, &t), 1);
  EXPECT_EQ(session_.handle->priv->timeout_ms, 300u);
  EXPECT_EQ(session_.handle->ops->control(session_.handle, 2, &t), 0);
  // The pair a stub passes decides the wait: 100 ms here.
  ctl(PC_STALL);
  int32_t v = 0;
  EXPECT_EQ(clnt_tp_get_value(&session_, 1, &v), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TIMEOUT);
  EXPECT_EQ(session_.handle->priv->timeout_ms, 100u);
}

namespace {

// A block stream over a plain buffer: each exchange keeps the full block
// (encoding) or hands over the next kept one (decoding).
struct captured_blocks {
  std::vector<uint8_t> block = std::vector<uint8_t>(SHM_BLOCK_SIZE);
  std::vector<std::vector<uint8_t>> sent;
  size_t next = 0;
  bool decoding = false;
};

int capture_chunk(void *ctx) {
  auto *c = static_cast<captured_blocks *>(ctx);
  if (!c->decoding) {
    c->sent.push_back(c->block);
    return 0;
  }
  if (c->next >= c->sent.size())
    return -1;
  c->block = c->sent[c->next++];
  return 0;
}

}  // namespace

// Character arrays go into the block in runs of units; the block is cut
// exactly where single units would cut it. Oracle: the record written out
// by hand (each character a zero-extended 32-bit unit in host order), cut
// every 4096 bytes; decoding the blocks gives the characters back.
TEST(BlockStream, CharacterRunsCutTheBlockWhereSingleUnitsDo) {
  const size_t sizes[] = {0, 1, 1016, 1017, 1018, 1019, 1020, 1021, 2043, 5000, 16384};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    // Two items, so the second item's head must follow the first run.
    std::vector<uint8_t> a(n), b(n / 3 + 1);
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 37 + 11);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(255 - i);
    value_item items[2] = {{0x10000001, 0, long_t(a.size()), a.data()},
                           {7, 3, long_t(b.size()), b.data()}};
    tp_set_value_array_args args{0, 2, items};
    std::string flat;
    auto unit = [&](uint32_t v) { flat.append(reinterpret_cast<const char *>(&v), 4); };
    unit(0);
    unit(2);
    unit(2);
    for (const value_item &it : items) {
      unit(uint32_t(it.tag));
      unit(uint32_t(it.value));
      unit(uint32_t(it.length));
      unit(uint32_t(it.length));
      for (long_t i = 0; i < it.length; i++) unit(it.data[i]);
    }
    auto filter = reinterpret_cast<proc_filter>(xdr_tp_set_value_array_args);
    EXPECT_EQ(shm_count_size(filter, &args), int64_t(flat.size()));

    captured_blocks c;
    shm_stream s;
    shm_stream_init(&s, 0, SHM_BLOCK_SIZE, capture_chunk, &c);
    s.base = c.block.data();  // the view is the buffer: nothing to map
    ASSERT_EQ(shm_stream_begin(&s, SHM_ENCODE), 0);
    ASSERT_TRUE(filter(&s.xdr, &args));
    std::string got;
    for (const auto &blk : c.sent) got.append(blk.begin(), blk.end());
    got.append(c.block.begin(), c.block.begin() + s.pos);
    EXPECT_EQ(c.sent.size(), flat.size() / SHM_BLOCK_SIZE - (flat.size() % SHM_BLOCK_SIZE == 0 ? 1 : 0));
    EXPECT_TRUE(got == flat);

    c.sent.push_back(c.block);  // the last block, as the exchange hands it over
    c.decoding = true;
    c.block = c.sent[c.next++];
    s.base = c.block.data();
    ASSERT_EQ(shm_stream_begin(&s, SHM_DECODE), 0);
    tp_set_value_array_args back{};
    ASSERT_TRUE(filter(&s.xdr, &back));
    EXPECT_EQ(c.next, c.sent.size());
    ASSERT_EQ(back.count, 2);
    ASSERT_EQ(back.items[0].length, long_t(a.size()));
    ASSERT_EQ(back.items[1].length, long_t(b.size()));
    EXPECT_TRUE(a.empty() || std::memcmp(back.items[0].data, a.data(), a.size()) == 0);
    EXPECT_EQ(std::memcmp(back.items[1].data, b.data(), b.size()), 0);
    EXPECT_EQ(back.items[1].tag, 7);
    proc_xdr_free(filter, &back);
    s.base = nullptr;
  }
}
