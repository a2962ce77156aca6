// scan_process_test.cpp: a scanner session from the client library to
// krelsvc and the simulated driver in its process: the driver list under
// the client's key, pages scanned through a scanner token in buffers of
// several line counts (the server's page dump against the file), the text
// against the same page read through a file token, the driver's failures
// as the client's errors, a cancel in the middle of a scan, and the
// driver's trace lines under -s.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clnt_shm.h"
#include "krelapi.h"
#include "platform/msgwin.h"
#include "protocol/api_errors.h"
#include "scan_env.h"
#include "tok.h"

using namespace scan_env;

namespace {

int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}

const char kKey[] = "Software\\Simulated\\Scanners";

class ScanProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.make("kscanp");
    run_ = d_.root + "/run";
    ASSERT_EQ(mkdir(run_.c_str(), 0700), 0);
    static int counter = 0;
    block_ = "sc" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    setenv("KREL_RUNDIR", run_.c_str(), 1);
    setenv("KREL_RPC_BLOCK", block_.c_str(), 1);
    setenv("KREL_SERVER", KRELSVC_PATH, 1);
    setenv("KREL_DRIVER_PATH", SIMSCAN_DIR, 1);
    dump_ = d_.root + "/page_dump.pbm";
    setenv("KREL_PAGE_DUMP", dump_.c_str(), 1);
    unsetenv("QELDEBUG");
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(d_.root.c_str()), 0);  // the server's krelhost.log lands here
    ASSERT_EQ(plat_win_create("ScanTestApp", "app", app_proc, &app_), PLAT_OK);
    page_ = pattern(203, 150);
    write_pbm(d_.root + "/page.pbm", page_);
    ASSERT_TRUE(write_tiff(d_.root + "/page.tif", page_, 4 /* G4 */, 0));
  }
  void TearDown() override {
    close();
    plat_win_destroy(app_);
    tok_reset_table();
    EXPECT_EQ(chdir(old_), 0);
    unsetenv("KREL_RUNDIR");
    unsetenv("KREL_RPC_BLOCK");
    unsetenv("KREL_DRIVER_PATH");
    unsetenv("KREL_PAGE_DUMP");
    unsetenv("QELDEBUG");
    d_.clear();
  }
  // Starts the server (QELDEBUG gives its extra options) and lists the
  // simulated drivers under the client's key.
  void open(const char *options = nullptr, const std::string &file = "libsimscan.so") {
    if (options != nullptr)
      setenv("QELDEBUG", options, 1);
    ASSERT_TRUE(write_key(PLAT_HKEY_CURRENT_USER, kKey, {{"Simulated", file}}));
    krel_init_record r{};
    r.app_window = app_;
    r.notify_message = 0xC321;
    r.sweep_interval = 1;
    r.timeout = 20;
    s_ = krel_initialize(&r);
    ASSERT_NE(s_, KREL_NO_SESSION) << krel_get_errno(nullptr);
    ASSERT_EQ(krel_sn_instl_keystr(s_, kKey), 0);
    ASSERT_EQ(krel_sn_u_scnr_cnt(s_), 1);
    std::vector<char> list(200, 0x55);
    ASSERT_EQ(krel_sn_u_scnr_list(s_, 200, list.data()), 0);
    EXPECT_STREQ(list.data() + 36, "Simulated");
    ASSERT_EQ(krel_start_document(s_, 1, "scan"), 0);
  }
  void close() {
    if (s_ != nullptr && s_ != KREL_NO_SESSION)
      krel_destroy(s_);
    s_ = nullptr;
  }
  // Loads the driver afresh, so that it reads its configuration again.
  void reload(const std::string &config) {
    d_.configure(config);
    ASSERT_EQ(krel_sn_u_unload(s_), 0);
    ASSERT_EQ(krel_sn_u_load(s_, 0), 0);
    d_.forget_calls();
  }
  // Polls until the operation ends: the last status result (0 finished,
  // -1 failed) with the last block.
  int32_t run(status_block *b) {
    for (int i = 0; i < 20000; i++) {
      *b = status_block{};
      int32_t r = krel_get_status(s_, b);
      if (r < 0)
        return r;
      if (r == 0 && (b->state == 1 || b->state == 0) && b->text_bytes == 0)
        return 0;
      if (r == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -2;
  }
  // Reads a page from the bound scanner token, recognises it and writes
  // its text to `text_file`.
  int32_t scan_page(int32_t token, const std::string &text_file, status_block *b) {
    int32_t sink = krel_make_io_token(s_, KREL_TOKEN_FILE_CREATE, text_file.c_str());
    if (sink < 0 || krel_text_sink(s_, sink) != 0)
      return -3;
    std::remove(dump_.c_str());
    if (krel_read_image(s_, 0, 1) != 0)
      return -4;
    if (krel_recognize(s_) != 0)
      return -5;
    int32_t r = run(b);
    krel_free_token(s_, sink);
    (void)token;
    return r;
  }
  std::string file_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string server_log() { return file_text(d_.root + "/krelhost.log"); }
  // The words of a tagged page text: what stands outside its records and
  // line ends (the records carry session state, such as the header once
  // per session and the font table, which grows from page to page).
  static std::string words_of(const std::string &tagged) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (char ch : tagged) {
      if (depth > 0) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted && ch == ']') depth--;
        continue;
      }
      if (ch == '[') depth++;
      else if (ch != '\r' && ch != '\n') out += ch;
    }
    return out;
  }

  dirs d_;
  std::string run_, block_, dump_;
  char old_[4096];
  plat_hwnd app_ = 0;
  session_record *s_ = nullptr;
  page page_;
};

}  // namespace

// A page delivered in buffers of several line counts, in blocks of 30 %
// of its height, reaches the engine as its file holds it.
TEST_F(ScanProcess, ScannedPageMatchesItsFile) {
  open();
  int32_t scanner = krel_make_io_token(s_, KREL_TOKEN_SCANNER, nullptr);
  ASSERT_GE(scanner, 0);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, scanner, 30), 0);
  const struct {
    const char *what, *config;
  } cases[] = {
      {"pbm, whole buffers", "page page.pbm\n"},
      {"pbm, 1 line at a time", "page page.pbm\nlines 1\n"},
      {"tiff, 5 17 64", "page page.tif\nlines 5 17 64\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reload(c.config);
    status_block b{};
    ASSERT_EQ(scan_page(scanner, d_.root + "/scan.txt", &b), 0) << krel_get_errno(s_);
    page got;
    ASSERT_TRUE(read_pbm(dump_, &got));
    EXPECT_EQ(got.w, page_.w);
    EXPECT_EQ(got.h, page_.h);
    EXPECT_EQ(got.bits, page_.bits);
    std::vector<std::string> calls = entries(d_.call_log());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "sn_prescan");
  }
}

// A page of text scanned with the language loaded gives the text the same
// file gives through a file token.
TEST_F(ScanProcess, ScannedTextIsTheTextOfTheFile) {
  // The server finds its language packs in its own directory.
  std::string srv = d_.root + "/srv";
  ASSERT_EQ(mkdir(srv.c_str(), 0700), 0);
  std::string cmd = "cp '" KRELSVC_PATH "' '" ENGLISH_LC "' '" + srv + "/'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  setenv("KREL_SERVER", (srv + "/krelsvc").c_str(), 1);
  cmd = "convert -density 300 -units PixelsPerInch -font " TEXT_FONT
        " -pointsize 12 label:'The quick brown fox jumps\nover the lazy dog 1234'"
        " -bordercolor white -border 90 -threshold 50% -type bilevel -compress Group4 '" +
        d_.root + "/text.tif'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  page text_page;
  ASSERT_TRUE(read_tiff(d_.root + "/text.tif", &text_page));
  open();
  ASSERT_EQ(krel_load_language(s_, 1), 0);
  status_block b{};
  ASSERT_EQ(run(&b), 0) << krel_get_errno(s_);

  int32_t scanner = krel_make_io_token(s_, KREL_TOKEN_SCANNER, nullptr);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, scanner, 30), 0);
  reload("page text.tif\nlines 9 31\n");
  ASSERT_EQ(scan_page(scanner, d_.root + "/scan.txt", &b), 0) << krel_get_errno(s_);
  page got;
  ASSERT_TRUE(read_pbm(dump_, &got));
  EXPECT_EQ(got.bits, text_page.bits);

  int32_t file = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, (d_.root + "/text.tif").c_str());
  ASSERT_GE(file, 0);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_TIFF, file, 30), 0);
  ASSERT_EQ(scan_page(file, d_.root + "/file.txt", &b), 0) << krel_get_errno(s_);
  ASSERT_TRUE(read_pbm(dump_, &got));
  EXPECT_EQ(got.bits, text_page.bits);
  // The same words from both; the second page's records follow on the
  // session state the first page left.
  const std::string scanned = words_of(file_text(d_.root + "/scan.txt"));
  EXPECT_FALSE(scanned.empty());
  EXPECT_EQ(scanned, words_of(file_text(d_.root + "/file.txt")));
  setenv("KREL_SERVER", KRELSVC_PATH, 1);
}

// The driver's failures reach the client as the status loop's error.
TEST_F(ScanProcess, DriverFailuresReachTheClient) {
  open();
  int32_t scanner = krel_make_io_token(s_, KREL_TOKEN_SCANNER, nullptr);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, scanner, 30), 0);
  const struct {
    const char *what, *config;
    int32_t error;
  } cases[] = {
      {"prescan without paper", "result sn_prescan 1\nresult sn_error -17 1 1\n",
       API_ERR_ACQFAILED},
      {"no pages at all", "", API_ERR_ACQFAILED},
      {"area inquiry answering 0", "page page.pbm\nresult sn_inq 0 1 1\n", API_ERR_ENG700},
      {"error mid-scan", "page page.pbm\nlines 8\nerror -9 40\n", API_ERR_ENG700},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reload(c.config);
    ASSERT_EQ(krel_read_image(s_, 0, 1), 0);
    status_block b{};
    EXPECT_EQ(run(&b), -1);
    EXPECT_EQ(b.state, 3);
    EXPECT_EQ(b.request, 4);
    EXPECT_EQ(krel_get_errno(s_), c.error);
    ASSERT_EQ(krel_cancel(s_), 0);
  }
  // The session goes on: the next page scans.
  reload("page page.pbm\n");
  status_block b{};
  EXPECT_EQ(scan_page(scanner, d_.root + "/t.txt", &b), 0);
}

// A cancel in the middle of a scan aborts the driver and deletes every
// buffer it was given; a driver without sn_abort is logged and the cancel
// goes on. The next page scans whole.
TEST_F(ScanProcess, CancelMidScanAbortsAndDeletesEveryBuffer) {
  for (const char *file : {"libsimscan.so", "libsimscan_noabort.so"}) {
    SCOPED_TRACE(file);
    std::remove((d_.root + "/krelhost.log").c_str());
    open("-e 4 -v 1", file);
    int32_t scanner = krel_make_io_token(s_, KREL_TOKEN_SCANNER, nullptr);
    ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, scanner, 10), 0);
    // The scan stalls after two deliveries until it is cancelled.
    reload("page page.pbm\nlines 16\nresult sn_scanned_buf 0 3\n");
    ASSERT_EQ(krel_read_image(s_, 0, 1), 0);
    for (int i = 0; i < 200; i++) {
      int n = 0;
      for (const std::string &e : entries(d_.call_log()))
        n += e == "sn_scanned_buf";
      if (n >= 4)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(krel_cancel(s_), 0);
    std::vector<std::string> calls = d_.call_log();
    int added = 0, deleted = 0, aborted = 0;
    for (const std::string &l : calls) {
      added += l.rfind("sn_addbuf", 0) == 0;
      deleted += l.rfind("sn_delbuf", 0) == 0 && l.find("-> 1") != std::string::npos;
      aborted += l.rfind("sn_abort", 0) == 0;
    }
    EXPECT_GT(added, 1);
    EXPECT_EQ(deleted, added);
    bool has_abort = std::string(file) == "libsimscan.so";
    EXPECT_EQ(aborted > 0, has_abort);
    reload("page page.pbm\nlines 16\n");
    status_block b{};
    ASSERT_EQ(scan_page(scanner, d_.root + "/t.txt", &b), 0) << krel_get_errno(s_);
    page got;
    ASSERT_TRUE(read_pbm(dump_, &got));
    EXPECT_EQ(got.bits, page_.bits);
    close();
    EXPECT_EQ(server_log().find("sn_abort: sn dll not implemented") != std::string::npos,
              !has_abort);
    tok_reset_table();
  }
}

// The driver's trace lines reach the log when their level is at most -s.
TEST_F(ScanProcess, TraceLinesObeyTheTraceLevel) {
  for (const char *options : {"-e 4", "-e 4 -s 3"}) {
    SCOPED_TRACE(options);
    std::remove((d_.root + "/krelhost.log").c_str());
    open(options);
    int32_t scanner = krel_make_io_token(s_, KREL_TOKEN_SCANNER, nullptr);
    ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, scanner, 30), 0);
    reload("page page.pbm\nlines 50\n");
    status_block b{};
    ASSERT_EQ(scan_page(scanner, d_.root + "/t.txt", &b), 0);
    close();
    std::string log = server_log();
    bool three = std::strstr(options, "-s 3") != nullptr;
    EXPECT_NE(log.find("simscan: 1 pages"), std::string::npos);           // level 1
    EXPECT_EQ(log.find("simscan: page 1, 203 x 150") != std::string::npos, three);  // 2
    EXPECT_EQ(log.find("simscan: 50 lines") != std::string::npos, three);           // 3
    tok_reset_table();
  }
}
