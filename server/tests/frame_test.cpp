// frame_test.cpp: the server frame and host callbacks in-process: the
// option table, the log's destinations, level gate and page, entry and
// exit lines, the server directory, the context stack, the error
// translation, the allocation retry and the big-endian memory stream
// against libtirpc's.
#include <gtest/gtest.h>
#include <rpc/xdr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/acq.h"
#include "api/hostxdr.h"
#include "server.h"

namespace {

// Runs in a directory of its own, so "krelhost.log" is the test's.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ksrvf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    srv_options_reset();
    std::memset(&g_srv_page, 0, sizeof g_srv_page);
  }
  void TearDown() override {
    srv_log_close();
    srv_options_reset();
    ASSERT_EQ(chdir(old_), 0);
    std::remove((dir_ + "/" + SRV_LOG_FILE_NAME).c_str());
    rmdir(dir_.c_str());
  }
  std::string log_file() {
    srv_log_close();
    std::ifstream f(dir_ + "/" + SRV_LOG_FILE_NAME, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir_;
  char old_[4096];
};

}  // namespace

TEST_F(FrameTest, OptionTable) {
  const struct {
    const char *text;
    int32_t level, trace, dest;
    const char *mode;
  } cases[] = {
      {"", 3, 1, 0, ""},
      {"-e 1 -v 2", 2, 1, 1, ""},
      {"-v4", 4, 1, 0, ""},
      {"-W Ixyz", 3, 1, 0, "Ixyz"},
      {"-e4 -e 2", 3, 1, 2, ""},
      {"-s 7 -x 9 word -v-1", -1, 7, 0, ""},
      {"-v 12abc -W", 12, 1, 0, ""},
      {"-Wfoo -W  bar", 3, 1, 0, "bar"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    srv_options_reset();
    EXPECT_EQ(srv_parse_options(c.text, srv_option_table(), 4), 0);
    EXPECT_EQ(g_srv.log_level, c.level);
    EXPECT_EQ(g_srv.trace_level, c.trace);
    EXPECT_EQ(g_srv.log_dest, c.dest);
    EXPECT_STREQ(g_srv.window_mode, c.mode);
  }
  srv_parse_options("-W Ixyz", srv_option_table(), 4);
  EXPECT_EQ(srv_window_mode(), 'I');
  srv_parse_options("-W x", srv_option_table(), 4);
  EXPECT_EQ(srv_window_mode(), 0);
  srv_parse_options("-W H", srv_option_table(), 4);
  EXPECT_EQ(srv_window_mode(), 'H');
}

// The first word naming no option (a lone '-' too); values, even ones
// that begin with '-', and plain words are not options.
TEST_F(FrameTest, UnknownOptionIsTheFirstDashWordNamingNoLetter) {
  const struct {
    const char *text;
    int offset;  // -1: none
  } cases[] = {
      {"", -1},          {"-e 1 -v 2", -1},      {"-v -3 -W -x", -1}, {"word -W H", -1},
      {"-x", 0},         {"-e 4 -x 9 -y", 5},    {"--help", 0},       {"-v 2 -V 2", 5},
      {"-s7 -Wq -ex -kx", 12}, {"  -e  -1  -k", 10}, {"word - -W H", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const char *bad = srv_unknown_option(c.text, srv_option_table(), 4);
    EXPECT_EQ(bad == nullptr ? -1 : int(bad - c.text), c.offset);
  }
  EXPECT_EQ(srv_unknown_option(nullptr, srv_option_table(), 4), nullptr);
}

// A window mode longer than its 80 characters is cut and terminated
// (ASan sees no write past the variable).
TEST_F(FrameTest, LongWindowModeIsCutToEightyCharacters) {
  std::string text = "-W " + std::string(120, 'H') + " -v 2";
  srv_parse_options(text.c_str(), srv_option_table(), 4);
  EXPECT_EQ(std::string(g_srv.window_mode), std::string(80, 'H'));
  EXPECT_EQ(g_srv.log_level, 2);
}

// The log takes literal texts (the line feed is dropped in a copy) and
// writes them with CR LF to the file; lines above the level are dropped.
TEST_F(FrameTest, LogFileTakesLiteralsAndKeepsTheLevelGate) {
  g_srv.log_dest = SRV_LOG_FILE;
  g_srv.log_level = 2;
  srv_log("first line\n", 0);
  srv_log("level two\n", 2);
  srv_log("level three\n", 3);
  srv_log("no line feed", 1);
  EXPECT_EQ(log_file(), "first line\r\nlevel two\r\nno line feed\r\n");
  // Appended, never truncated.
  srv_log("again\n", 0);
  EXPECT_EQ(log_file(), "first line\r\nlevel two\r\nno line feed\r\nagain\r\n");
  // No destination, or one outside 1..4: nothing.
  for (int32_t dest : {0, 5, -1}) {
    g_srv.log_dest = dest;
    srv_log("dropped\n", 0);
  }
  EXPECT_EQ(log_file(), "first line\r\nlevel two\r\nno line feed\r\nagain\r\n");
}

TEST_F(FrameTest, EntryAndExitLinesFollowTheLevel) {
  g_srv.log_dest = SRV_LOG_PAGE;
  const struct {
    int32_t level;
    std::vector<std::string> lines;
  } cases[] = {
      {2, {"17IN", "17OUT"}},
      {3, {"api_get_status() [IN]", "api_get_status() [OUT]"}},
      {4, {}},
      {1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    std::memset(&g_srv_page, 0, sizeof g_srv_page);
    g_srv.log_level = c.level;
    srv_log_in(17, "api_get_status() [IN]");
    srv_log_out(17, "api_get_status() [OUT]");
    std::vector<std::string> got;
    for (int i = 0; i < g_srv_page.next; i++)
      got.push_back(g_srv_page.lines[i]);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(srv_last_proc(), 17);
  }
  // Level 4 still logs failures and level-2 and level-3 lines.
  std::memset(&g_srv_page, 0, sizeof g_srv_page);
  g_srv.log_level = 4;
  srv_log("failure", 1);
  srv_log("found", 2);
  srv_log("name", 3);
  EXPECT_EQ(g_srv_page.next, 3);
}

// The page keeps 80 characters a line and starts again at the top once
// the visible lines are used.
TEST_F(FrameTest, LogPageWrapsAndCutsLongLines) {
  g_srv.log_dest = SRV_LOG_PAGE;
  g_srv_page.visible = 3;
  std::string longline(100, 'x');
  srv_log(longline.c_str(), 0);
  EXPECT_EQ(std::string(g_srv_page.lines[0]), std::string(80, 'x'));
  srv_log("b", 0);
  srv_log("c", 0);
  EXPECT_EQ(g_srv_page.next, 3);
  srv_log("d", 0);
  EXPECT_EQ(g_srv_page.next, 1);
  EXPECT_STREQ(g_srv_page.lines[0], "d");
  EXPECT_STREQ(g_srv_page.lines[1], "");
  // A page shrunk below the index: the next line starts a new page.
  g_srv_page.visible = 100;
  for (int i = 0; i < 5; i++)
    srv_log("e", 0);
  g_srv_page.visible = 2;
  srv_log("f", 0);
  EXPECT_EQ(g_srv_page.next, 1);
  EXPECT_STREQ(g_srv_page.lines[0], "f");
}

TEST(ServerDir, ProgramNameDecides) {
  const struct {
    const char *path, *dir;
  } cases[] = {
      {"/opt/krel/bin/krelsvc", "/opt/krel/bin/"},
      {"/opt/krel/bin/KRELSVC", "/opt/krel/bin/"},
      {"/opt/krel/bin/server", KREL_SERVER_DEFAULT_DIR},
      {"krelsvc", ""},
      {"", KREL_SERVER_DEFAULT_DIR},
  };
  for (const auto &c : cases) {
    char buf[SRV_DIR_MAX];
    srv_server_dir(c.path, buf);
    EXPECT_STREQ(buf, c.dir) << c.path;
  }
  std::string deep = "/" + std::string(200, 'd') + "/krelsvc";
  char buf[SRV_DIR_MAX];
  srv_server_dir(deep.c_str(), buf);
  EXPECT_STREQ(buf, KREL_SERVER_DEFAULT_DIR);
}

TEST_F(FrameTest, ContextStackBoundsAndLogs) {
  g_srv.log_dest = SRV_LOG_PAGE;
  context_reset(CTX_NONE);
  EXPECT_EQ(context_pop(), -1);
  EXPECT_STREQ(g_srv_page.lines[0], "Context stack underflow!!");
  EXPECT_EQ(context_push(CTX_DOCUMENT), CTX_NONE);
  EXPECT_EQ(context_push(CTX_PUMP), CTX_DOCUMENT);
  int32_t in_pump = 0;
  EXPECT_EQ(context_top(&in_pump), CTX_DOCUMENT);
  EXPECT_EQ(in_pump, 1);
  EXPECT_EQ(context_push(CTX_PUMP), CTX_PUMP);
  EXPECT_STREQ(g_srv_page.lines[1], "Pushing redundant value on context stack!!");
  for (int i = context_depth(); i < CONTEXT_MAX; i++)
    context_push(CTX_ACQUIRE + i % 2);
  EXPECT_EQ(context_push(CTX_ACQUIRE), -1);
  EXPECT_EQ(context_depth(), CONTEXT_MAX);
  // Back to the document: a cancel is forgotten and a compaction asked for.
  while (context_depth() > 1)
    context_pop();
  g_op.op_cancel = 1;
  EXPECT_EQ(context_pop(), CTX_NONE);
  EXPECT_EQ(api_cancel_requested(), 0);
  EXPECT_EQ(srv_mem_compact_pending(), 1);
  srv_mem_compact_check();
  EXPECT_EQ(srv_mem_compact_pending(), 0);
}

TEST(ServerErrors, TranslationKeepsTheServersTwoRows) {
  const struct {
    int32_t code, error;
  } cases[] = {{-530, 673}, {-250, -250}, {-130, 683}, {-120, 667}, {0, 0},
               {1001, 1001}, {706, 706}, {-1, -1}, {-590, 687}};
  for (const auto &c : cases) {
    api_set_error(99, c.code);
    EXPECT_EQ(api_last_error(), c.error) << c.code;
  }
  EXPECT_EQ(srv_ips_abort(), 0);
  EXPECT_EQ(srv_noop(nullptr, "%d", 1), 0);
}

// ---- host callbacks ----------------------------------------------------------------

namespace {
int g_refusals_left = 0;
void *refusing_alloc(size_t n) {
  if (g_refusals_left > 0) {
    g_refusals_left--;
    return nullptr;
  }
  return std::malloc(n);
}
}  // namespace

TEST_F(FrameTest, AllocationRetriesOnceAfterCompacting) {
  g_srv.log_dest = SRV_LOG_PAGE;
  srv_host_set_allocator(refusing_alloc);
  // Refused once: compacted, second try succeeds, nothing logged.
  g_refusals_left = 1;
  void *p = srv_malloc(100);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(g_srv_page.next, 0);
  EXPECT_EQ(srv_compactions(), 1);
  srv_free(p);
  // Refused twice: one line, null.
  g_refusals_left = 2;
  EXPECT_EQ(srv_malloc(12345), nullptr);
  ASSERT_EQ(g_srv_page.next, 1);
  EXPECT_STREQ(g_srv_page.lines[0], "C_malloc 12345 bytes failed!!");
  g_refusals_left = 2;
  EXPECT_EQ(srv_calloc(3, 7), nullptr);
  ASSERT_EQ(g_srv_page.next, 2);
  EXPECT_STREQ(g_srv_page.lines[1], "C_calloc 3 nelements 7 elsize failed!!");
  g_refusals_left = 1;
  auto *z = static_cast<uint8_t *>(srv_calloc(4, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(z[i], 0);
  srv_free(z);
  // A product that does not fit is refused without allocating.
  g_refusals_left = 0;
  EXPECT_EQ(srv_calloc(SIZE_MAX / 2, 4), nullptr);
  srv_host_set_allocator(nullptr);
}

namespace {

// A record written through a stream: ints, shorts, a char, bytes, a string.
bool_t sample(XDR *x, int32_t *ints, int16_t *sh, uint8_t *c, char *bytes, char **str) {
  return xdr_int(x, &ints[0]) && xdr_int(x, &ints[1]) && xdr_u_int(x, reinterpret_cast<u_int *>(&ints[2])) &&
         xdr_short(x, sh) && xdr_u_char(x, c) && xdr_opaque(x, bytes, 5) &&
         xdr_string(x, str, 64);
}

}  // namespace

// The memory stream writes what libtirpc's own memory stream writes.
TEST(MemoryXdr, BytesEqualLibtirpcs) {
  int32_t ints[3] = {258, -2, 0x7FFFFFFF};
  int16_t sh = -300;
  uint8_t c = 0xAB;
  char bytes[5] = {'a', 'b', 'c', 'd', 'e'};
  char text[] = "hello xdr";
  char *str = text;
  char ours[128] = {}, theirs[128] = {};
  XDR *x = nullptr;
  ASSERT_TRUE(srv_xdrmem_create(&x, ours, sizeof ours, SRV_XDR_ENCODE));
  ASSERT_TRUE(sample(x, ints, &sh, &c, bytes, &str));
  uint32_t used = srv_xdr_getpos(x);
  srv_xdr_destroy(&x);
  EXPECT_EQ(x, nullptr);
  XDR ref;
  xdrmem_create(&ref, theirs, sizeof theirs, XDR_ENCODE);
  ASSERT_TRUE(sample(&ref, ints, &sh, &c, bytes, &str));
  EXPECT_EQ(used, xdr_getpos(&ref));
  EXPECT_EQ(std::memcmp(ours, theirs, sizeof ours), 0);
  xdr_destroy(&ref);
  // 258 is 00 00 01 02.
  EXPECT_EQ(std::vector<uint8_t>(ours, ours + 4), (std::vector<uint8_t>{0, 0, 1, 2}));

  // Decoding libtirpc's bytes gives the values back; a null string gets
  // the copy handed back.
  int32_t back[3] = {};
  int16_t sh2 = 0;
  uint8_t c2 = 0;
  char bytes2[5] = {};
  ASSERT_TRUE(srv_xdrmem_create(&x, theirs, used, SRV_XDR_DECODE));
  ASSERT_TRUE(srv_xdr_int(x, &back[0]) && srv_xdr_int(x, &back[1]) &&
              srv_xdr_u_int(x, reinterpret_cast<uint32_t *>(&back[2])) &&
              srv_xdr_short(x, &sh2) && srv_xdr_u_char(x, &c2) && srv_xdr_opaque(x, bytes2, 5));
  char *got = nullptr;
  ASSERT_TRUE(srv_xdr_string(x, nullptr, 64, &got));
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "hello xdr");
  std::free(got);
  EXPECT_EQ(back[0], 258);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(sh2, -300);
  EXPECT_EQ(c2, 0xAB);
  EXPECT_EQ(std::memcmp(bytes2, bytes, 5), 0);
  EXPECT_EQ(srv_xdr_getpos(x), used);
  srv_xdr_destroy(&x);
}

TEST(MemoryXdr, RefusesWhatDoesNotFitAndMovesNothing) {
  char buf[8] = {};
  XDR *x = nullptr;
  srv_xdrmem_create(&x, buf, 8, SRV_XDR_ENCODE);
  int32_t v = 7;
  EXPECT_TRUE(srv_xdr_int(x, &v));
  EXPECT_TRUE(srv_xdr_int(x, &v));
  EXPECT_FALSE(srv_xdr_int(x, &v));
  EXPECT_EQ(srv_xdr_getpos(x), 8u);
  char tail[8] = {};
  srv_xdrmem_create(&x, tail, 8, SRV_XDR_ENCODE);
  EXPECT_TRUE(srv_xdr_int(x, &v));
  char five[5] = {'1', '2', '3', '4', '5'};
  EXPECT_FALSE(XDR_PUTBYTES(x, five, 5));
  EXPECT_EQ(srv_xdr_getpos(x), 4u);
  EXPECT_EQ(tail[4], 0);
  srv_xdr_destroy(&x);
  srv_xdr_destroy(&x);  // a cleared place is left alone
}

// With no driver loaded every wrapper writes its line at level 1 and
// gives its answer; the engine's table holds the same wrappers.
TEST(MemoryXdr, TheEngineWritesThroughTheServersStream) {
  srv_host_install();
  uint8_t buf[16] = {};
  XDR *x = nullptr, *server = nullptr;
  ASSERT_EQ(C_xdrmem_create(&x, buf, sizeof buf, XDR_OP_ENCODE), 0);
  ASSERT_TRUE(srv_xdrmem_create(&server, reinterpret_cast<char *>(buf), sizeof buf, SRV_XDR_ENCODE));
  EXPECT_EQ(x, server);  // the server's one static stream
  long v = 258;
  char text[] = "ab";
  char *p = text;
  ASSERT_TRUE(C_xdr_long(x, &v) && C_xdr_string(x, &p, 6));
  EXPECT_EQ(C_xdr_getpos(x), 12u);
  const uint8_t want[12] = {0, 0, 1, 2, 0, 0, 0, 2, 'a', 'b', 0, 0};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  C_xdr_destroy(&x);
  EXPECT_EQ(x, nullptr);
  ASSERT_EQ(C_xdrmem_create(&x, buf, 12, XDR_OP_DECODE), 0);
  long back = 0;
  char *got = nullptr;
  ASSERT_TRUE(C_xdr_long(x, &back) && C_xdr_string(x, &got, 6));
  EXPECT_EQ(back, 258);
  ASSERT_NE(got, nullptr);  // what decoding allocated reaches the caller
  EXPECT_STREQ(got, "ab");
  std::free(got);
  C_xdr_destroy(&x);
  EXPECT_EQ(C_xdrmem_create(&x, nullptr, 4, XDR_OP_ENCODE), -1);
  eng_hostxdr_set(nullptr);
}

TEST_F(FrameTest, ScannerWrappersWithoutADriver) {
  g_srv.log_dest = SRV_LOG_PAGE;
  g_srv.log_level = 3;
  const struct {
    int32_t (*call)();
    int32_t result;
    std::vector<std::string> lines;
  } cases[] = {
      {[] { return sn_open(1); }, -15, {"sn_open: sn dll not loaded"}},
      {sn_close, -15, {"sn_close sn dll not loaded"}},
      {[] { return sn_error(0); }, -15, {"sn_error sn dll not loaded"}},
      {sn_check_paper, -15, {"sn_check_paper: sn dll not loaded"}},
      {[] { return sn_inq(2, 4, nullptr); }, 0, {"sn_inq sn dll not loaded"}},
      {[] { return sn_config(2, 0, 4, nullptr); }, 0, {"sn_config sn dll not loaded"}},
      {[] { return sn_get_config(2, nullptr, nullptr); }, 0, {"sn_get_config sn dll not loaded"}},
      {sn_delbuf, 0, {"sn_delbuf sn dll not loaded"}},
      {sn_scanned_buf, 0, {"sn_scanned_buf sn dll not loaded"}},
      {sn_start, 0, {"sn_start sn dll not loaded"}},
      {[] { return sn_prescan(0); }, 0, {"sn_prescan called", "sn_prescan: sn dll not loaded"}},
      {sn_abort, 0, {"sn_abort called", "sn_abort sn dll not loaded"}},
      {sn_u_unload, 0, {}},
  };
  for (const auto &c : cases) {
    std::memset(&g_srv_page, 0, sizeof g_srv_page);
    EXPECT_EQ(c.call(), c.result);
    std::vector<std::string> got;
    for (int i = 0; i < g_srv_page.next; i++)
      got.push_back(g_srv_page.lines[i]);
    EXPECT_EQ(got, c.lines);
  }
  EXPECT_EQ(sn_no_driver(), 1);
  srv_host_install();
  EXPECT_EQ(eng_scanner_get(), srv_scanner_table());
  EXPECT_EQ(eng_scanner_get()->abort, sn_abort);
  EXPECT_EQ(eng_scanner_get()->delbuf, sn_delbuf);
}
