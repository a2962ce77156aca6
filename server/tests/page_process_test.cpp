// page_process_test.cpp: a page of text through krelsvc, with its
// language loaded, against the same engine entries in this process: the
// page text the client fetches in pieces (data kind 2) and the
// format-analysis output (data kind 3) are the bytes D_GetPageText and
// D_GetFAData give here; a page read by the server from its own file
// token gives the same text; a page cancelled while its image data is
// awaited, and its text, region and format-analysis output cancelled
// midway, leave the server's live heap where whole documents leave it and
// the next page as a fresh server gives it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <api/acq.h>
#include <api/engine.h>
#include <api/iop.h>
#include <api/prepctl.h>
#include <api/recogctl.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <output/style.h>
#include <output/text_out.h>
#include <page/band.h>
#include <page/decode.h>
#include <page/prep.h>
#include <page/region.h>
#include <recog/lang.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginerun.h"
#include "krelapi.h"
#include "pages.h"
#include "platform/msgwin.h"
#include "platform/status.h"

namespace {

constexpr int kHeapKb = 65536;     // both sides' engine heap
constexpr int kOutputKind = 1;     // tagged document text
constexpr size_t kPiece = 4096;    // the client's image pieces
constexpr uint32_t kZoning = 0x8;  // the preprocessing setting that zones the page

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- the engine in this process -----------------------------------------------

void* buf_alloc(size_t n) { return std::malloc(n); }
void buf_free(void* p) { std::free(p); }

struct Reading {
  std::string text, style;
};

// Start-up as the server makes it for a session of kHeapKb, the language
// pack (region 0's language) and a document of kOutputKind; then per
// page the T.6 strips in the client's pieces, zoning, recognition, the
// page text and the format-analysis output (mode 1).
class InProcess {
 public:
  bool start(const char* lc) {
    const ENGINE_RUN run{kHeapKb, true, lc, kOutputKind, "page"};
    return engine_run_start(&run, nullptr) == 0;
  }
  void stop() { engine_run_stop(); }
  bool page(const std::string& tif, Reading* out) {
    std::vector<std::vector<uint8_t>> strips;
    int w = 0, h = 0, rps = 0;
    if (pc_read_g4_strips(tif.c_str(), &strips, &w, &h, &rps) != 0) return false;
    int32_t percent = 100;
    if (D_ResetAcquisition(1, PREP_KIND_T6, &percent, 0, PC_DPI, PC_DPI, 0, 0, h, w, 1,
                           (w + 7) / 8, 0, rps, 0, 1, 0) < 0)
      return false;
    if (D_ResetRecognition(1) < 0) return false;
    for (size_t s = 0; s < strips.size(); s++) {
      const std::vector<uint8_t>& strip = strips[s];
      for (size_t at = 0; at < strip.size();) {
        const size_t n = std::min(kPiece, strip.size() - at);
        KDL_BYTEBUF bb;
        BytebufInit(&bb, const_cast<uint8_t*>(strip.data() + at), int32_t(n), int32_t(n));
        bb.end = s + 1 == strips.size() && at + n == strip.size();
        KDL_IOP iop;
        SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
        for (;;) {
          int32_t flags = 0;
          const int32_t rc = D_LoadImage(&iop, &flags);
          if (rc < 0) return false;
          if (rc > 0 || (flags & 3) != 0) break;
        }
        at += size_t(bb.read - bb.data);
        if (eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE) break;
        if (bb.read == bb.data) return false;
      }
    }
    if (!(eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE)) return false;
    if (D_Preprocess(PREP_ZONE) < 0) return false;
    if (D_Recognize() < 0) return false;
    KDL_BYTEBUF* text = BytebufNew(2048, 1024, buf_alloc, buf_free);
    KDL_IOP iop;
    SetIop(&iop, text, IOP_KIND_BYTEBUF);
    const int32_t rc = D_GetPageText(&iop, kOutputKind, 1);
    out->text.assign(reinterpret_cast<const char*>(text->data), size_t(text->write - text->data));
    BytebufFree(text);
    if (rc < 0 && rc != -590) return false;
    if (D_GetFAOutput(1) < 0) return false;
    std::vector<char> piece(8192);
    out->style.clear();
    for (;;) {
      KDL_BYTEBUF bb;
      BytebufInit(&bb, piece.data(), int32_t(piece.size()), 0);
      KDL_IOP fa;
      SetIop(&fa, &bb, IOP_KIND_BYTEBUF);
      const int32_t n = D_GetFAData(&fa);
      if (n == -590) break;
      if (n < 0) return false;
      out->style.append(piece.data(), size_t(bb.write - bb.data));
      if (bb.write - bb.data < int32_t(piece.size())) break;
    }
    return true;
  }

};

// ---- through the client library and krelsvc --------------------------------------

int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}

class PageProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kpagep.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    PC_PAGE page;
    ASSERT_TRUE(pc_page_render(pc_sample_page(), &page));
    width_ = page.width;
    height_ = page.height;
    rows_ = new std::vector<uint8_t>(page.rows);
    ASSERT_EQ(pc_write_g4(path("page.tif").c_str(), page), 0);
    // The same page as raw rows, twice over: two pages of one file.
    std::ofstream raw(path("page.raw"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(page.rows.data()), std::streamsize(page.rows.size()));
    raw.write(reinterpret_cast<const char*>(page.rows.data()), std::streamsize(page.rows.size()));
    raw.close();
    // The server finds its language pack in its own directory.
    std::string srv = path("srv");
    ASSERT_EQ(mkdir(srv.c_str(), 0700), 0);
    std::string cmd = "cp '" KRELSVC_PATH "' '" ENGLISH_LC "' '" + srv + "/'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    InProcess engine;
    ASSERT_TRUE(engine.start(ENGLISH_LC));
    expected_ = new Reading;
    const bool ok = engine.page(path("page.tif"), expected_);
    engine.stop();
    ASSERT_TRUE(ok);
    ASSERT_FALSE(expected_->text.empty());
    ASSERT_FALSE(expected_->style.empty());
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf '" + *dir_ + "'";
    if (std::getenv("KPAGE_KEEP") == nullptr) {
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    delete dir_;
    delete rows_;
    delete expected_;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  void SetUp() override {
    static int counter = 0;
    std::string run = path("run" + std::to_string(++counter));
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    setenv("KREL_RUNDIR", run.c_str(), 1);
    setenv("KREL_RPC_BLOCK", ("kpage" + std::to_string(getpid()) + "-" +
                              std::to_string(counter)).c_str(), 1);
    setenv("KREL_SERVER", path("srv/krelsvc").c_str(), 1);
    heap_report_ = path("heap" + std::to_string(counter) + ".txt");
    setenv("KREL_HEAP_REPORT", heap_report_.c_str(), 1);
    if (std::getenv("KPAGE_LOG") != nullptr) setenv("QELDEBUG", "-e 4 -v 3", 1);
    else unsetenv("QELDEBUG");
    ASSERT_EQ(plat_win_create("PageTestApp", "app", app_proc, &app_), PLAT_OK);
    krel_init_record r{};
    r.app_window = app_;
    r.notify_message = 0xC321;
    r.heap_kb = kHeapKb;
    r.sweep_interval = 1;
    r.timeout = 60;
    s_ = krel_initialize(&r);
    ASSERT_NE(s_, KREL_NO_SESSION) << krel_get_errno(nullptr);
    ASSERT_EQ(krel_load_language(s_, 1), 0);
    ASSERT_EQ(finish(), 0);
    ASSERT_EQ(krel_start_document(s_, kOutputKind, "page"), 0);
    ASSERT_EQ(krel_set_preprocessing(s_, kZoning), 0);
  }
  void TearDown() override {
    if (s_ != nullptr && s_ != KREL_NO_SESSION) krel_destroy(s_);
    plat_win_destroy(app_);
    unsetenv("KREL_RUNDIR");
    unsetenv("KREL_RPC_BLOCK");
    unsetenv("KREL_SERVER");
    unsetenv("KREL_HEAP_REPORT");
  }

  // The status loop until the operation ends: 0, or the API error.
  int32_t finish() {
    for (long i = 0; i < 400000; i++) {
      status_block b{};
      const int32_t r = krel_get_status(s_, &b);
      if (r < 0) return krel_get_errno(s_) != 0 ? krel_get_errno(s_) : -1;
      if (r == 0 && (b.state == 0 || b.state == 1) && b.text_bytes == 0) return 0;
      if (r == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -2;
  }
  // One page from the bound source into a text file; 0 or the error.
  int32_t page_text(const std::string& out) {
    const int32_t sink = krel_make_io_token(s_, KREL_TOKEN_FILE_CREATE, out.c_str());
    if (sink < 0 || krel_text_sink(s_, sink) != 0) return -3;
    const int32_t rc =
        krel_read_image(s_, 0, 1) == 0 && krel_recognize(s_) == 0 ? finish() : -4;
    krel_free_token(s_, sink);
    return rc;
  }
  int32_t style(const std::string& out) {
    const int32_t sink = krel_make_io_token(s_, KREL_TOKEN_FILE_CREATE, out.c_str());
    if (sink < 0) return -3;
    int32_t rc = krel_save_style(s_, sink) == 0 ? finish() : -4;
    krel_free_token(s_, sink);
    return rc;
  }
  int32_t tiff_page(const std::string& out) {
    const int32_t in = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, path("page.tif").c_str());
    if (in < 0 || krel_image_source(s_, KREL_FMT_TIFF, in, 100) != 0) return -5;
    int32_t rc = page_text(out);
    krel_free_token(s_, in);
    return rc;
  }
  // The poll's words 0 to 2, without moving data.
  std::vector<int32_t> poll_words() {
    status_block b{};
    krel_get_status(s_, &b);
    return {b.state, b.request, b.data_kind};
  }

  // The live heap krelsvc reported after the last operation that ended
  // (its pop back to the document or to nothing); -1 when none. A poll
  // goes first: the server reports after a call's reply has gone.
  long server_heap() {
    poll_words();
    const std::string text = file_text(heap_report_);
    return text.empty() ? -1 : std::stol(text);
  }
  // Ends the document and gives the server's live heap after it.
  long end_document_heap() {
    if (krel_end_document(s_) != 0) return -1;
    return server_heap();
  }
  // A whole page, then a whole style output, each waited for.
  void whole_page(const std::string& name) {
    ASSERT_EQ(tiff_page(path(name + ".txt")), 0) << krel_get_errno(s_);
    EXPECT_EQ(file_text(path(name + ".txt")), expected_->text);
    ASSERT_EQ(style(path(name + "_style.txt")), 0) << krel_get_errno(s_);
    EXPECT_EQ(file_text(path(name + "_style.txt")), expected_->style);
  }
  // The page file as the image source, its page read: *in the file's token.
  void read_page(int32_t* in) {
    *in = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, path("page.tif").c_str());
    ASSERT_GE(*in, 0);
    ASSERT_EQ(krel_image_source(s_, KREL_FMT_TIFF, *in, 100), 0);
    ASSERT_EQ(krel_read_image(s_, 0, 1), 0) << krel_get_errno(s_);
  }
  // After a cancel: the document's end leaves the server's heap where
  // whole documents leave it, and the next document's page and style are
  // a fresh server's.
  void fresh_after_cancel(long settled) {
    const long heap = end_document_heap();
    EXPECT_GE(heap, 0);
    EXPECT_LE(heap, settled + kHeapSlack) << "settled at " << settled;
    ASSERT_EQ(krel_start_document(s_, kOutputKind, "page"), 0);
    whole_page("again");
  }
  // Documents of a whole page until the heap after their end settles:
  // the heap the server holds after a document.
  long settled_heap() {
    long last = -1;
    for (int i = 0; i < 4; i++) {
      whole_page("settle" + std::to_string(i));
      const long heap = end_document_heap();
      EXPECT_EQ(krel_start_document(s_, kOutputKind, "page"), 0);
      if (heap >= 0 && last >= 0 && heap <= last) return heap;
      last = heap;
    }
    return last;
  }
  // The polls until an operation waits for the client (state 3): words 0 to 2.
  std::vector<int32_t> wait_for_request() {
    std::vector<int32_t> w;
    for (int i = 0; i < 2000; i++) {
      w = poll_words();
      if (w[0] == 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return w;
  }

  static constexpr long kHeapSlack = 64 * 1024;
  std::string heap_report_;
  static std::string* dir_;
  static std::vector<uint8_t>* rows_;
  static int width_, height_;
  static Reading* expected_;
  plat_hwnd app_ = 0;
  session_record* s_ = nullptr;
};

std::string* PageProcess::dir_ = nullptr;
std::vector<uint8_t>* PageProcess::rows_ = nullptr;
int PageProcess::width_ = 0, PageProcess::height_ = 0;
Reading* PageProcess::expected_ = nullptr;

}  // namespace

// The page text fetched in pieces and the format-analysis output are the
// bytes the engine's entries give in-process.
TEST_F(PageProcess, TextAndStyleAreTheEnginesOwn) {
  ASSERT_EQ(tiff_page(path("text1.txt")), 0) << krel_get_errno(s_);
  EXPECT_EQ(file_text(path("text1.txt")), expected_->text);
  ASSERT_EQ(style(path("style1.txt")), 0) << krel_get_errno(s_);
  EXPECT_EQ(file_text(path("style1.txt")), expected_->style);
}

// A server file token of raw rows: the server reads the page from its
// file, which holds the page twice; the first reads as the TIFF page
// does in-process, the second gives the same words, and a third finds
// the file ended (673). A file that does not open is refused (671).
TEST_F(PageProcess, PagesFromAServerFileToken) {
  EXPECT_EQ(krel_make_io_token(s_, KREL_TOKEN_SERVER_READ, path("none.raw").c_str()), -1);
  EXPECT_EQ(krel_get_errno(s_), 671);
  const int32_t in = krel_make_io_token(s_, KREL_TOKEN_SERVER_READ, path("page.raw").c_str());
  ASSERT_GE(in, 0) << krel_get_errno(s_);
  acq_params raw{};
  raw.x_res = raw.y_res = PC_DPI;
  raw.width = width_;
  raw.height = height_;
  raw.bytes_per_row = (width_ + 7) / 8;
  raw.rows_per_strip = height_;
  raw.bits_per_sample = 1;
  ASSERT_EQ(krel_image_dflts(s_, &raw), 0);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, in, 100), 0) << krel_get_errno(s_);
  ASSERT_EQ(page_text(path("token1.txt")), 0) << krel_get_errno(s_);
  EXPECT_EQ(file_text(path("token1.txt")), expected_->text);
  ASSERT_EQ(page_text(path("token2.txt")), 0) << krel_get_errno(s_);
  const std::string second = file_text(path("token2.txt"));
  EXPECT_NE(second.find("village"), std::string::npos);
  EXPECT_EQ(page_text(path("token3.txt")), 673);
  EXPECT_EQ(krel_cancel(s_), 0);
  // The client's own raw file in place of the bound server token: the
  // server unbinds its token, so the page comes from the client's file.
  const int32_t own = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, path("page.raw").c_str());
  ASSERT_GE(own, 0) << krel_get_errno(s_);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_RAW, own, 100), 0) << krel_get_errno(s_);
  ASSERT_EQ(page_text(path("own.txt")), 0) << krel_get_errno(s_);
  EXPECT_NE(file_text(path("own.txt")).find("village"), std::string::npos);
  EXPECT_EQ(krel_cancel(s_), 0);
  EXPECT_EQ(krel_free_token(s_, own), 0);
  EXPECT_EQ(krel_free_token(s_, in), 0);
  // The client's own file after the server's: the server's binding is
  // not used for it.
  ASSERT_EQ(tiff_page(path("after.txt")), 0) << krel_get_errno(s_);
  EXPECT_NE(file_text(path("after.txt")).find("village"), std::string::npos);
}

// The format-analysis output cancelled after its first 100 bytes: the
// polls show the output waiting, then the idle document; the server's
// live heap after the document is where whole documents leave it, and the
// next document's page and output are a fresh server's.
TEST_F(PageProcess, CancelledStyleOutput) {
  const long settled = settled_heap();
  ASSERT_GE(settled, 0);
  ASSERT_EQ(tiff_page(path("text.txt")), 0) << krel_get_errno(s_);
  const int32_t view = krel_make_io_token(s_, KREL_TOKEN_VIEW, nullptr);
  ASSERT_GE(view, 0);
  ASSERT_EQ(krel_save_style(s_, view), 0) << krel_get_errno(s_);
  std::vector<int32_t> w;
  for (int i = 0; i < 2000; i++) {
    w = poll_words();
    if (w[0] == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[1], 1);
  EXPECT_EQ(w[2], view);  // the token the application serves
  char piece[100];
  ASSERT_EQ(krel_get_data(s_, view, piece, sizeof piece), 100);
  EXPECT_EQ(std::string(piece, 100), expected_->style.substr(0, 100));
  ASSERT_EQ(krel_cancel(s_), 0) << krel_get_errno(s_);
  EXPECT_EQ(poll_words()[0], 1);
  krel_free_token(s_, view);
  fresh_after_cancel(settled);
}

// A language load answers first and notifies when it has ended: the
// notification comes after the reply, and the poll then shows the idle
// document with the language in place (the page reads as before).
TEST_F(PageProcess, LanguageLoadNotifiesItsEnd) {
  ASSERT_EQ(krel_enable_aen(s_), 0);
  ASSERT_EQ(krel_remove_language(s_, 1), 0) << krel_get_errno(s_);
  plat_msg m{};
  while (plat_peek(&m, app_, 0xC321, 0xC321, PLAT_PM_REMOVE) == 1) {
  }
  ASSERT_EQ(krel_load_language(s_, 1), 0) << krel_get_errno(s_);
  bool notified = false;
  for (int i = 0; i < 2000 && !notified; i++) {
    notified = plat_peek(&m, app_, 0xC321, 0xC321, PLAT_PM_REMOVE) == 1;
    if (!notified) plat_wait(10);
  }
  EXPECT_TRUE(notified);
  EXPECT_EQ(poll_words()[0], 1);
  ASSERT_EQ(tiff_page(path("text.txt")), 0) << krel_get_errno(s_);
  EXPECT_EQ(file_text(path("text.txt")), expected_->text);
}

// An application that polls only when notified, as a windowed one does,
// also after the library moved data: every change it must act on (data
// wanted, data taken, the text waiting, the end) is notified, and the
// page reads as in-process. Recognition and text output asked for while
// the page waits for its data leave the request standing and bring no
// notification of their own.
TEST_F(PageProcess, NotifiedApplicationReadsThePage) {
  ASSERT_EQ(krel_enable_aen(s_), 0);
  plat_msg m{};
  // Waits up to ms for a notification and takes every one waiting.
  auto notified = [&](int ms) {
    bool any = false;
    for (int waited = 0; !any && waited <= ms; waited += 5) {
      while (plat_peek(&m, app_, 0xC321, 0xC321, PLAT_PM_REMOVE) == 1) any = true;
      if (!any && ms > 0) plat_wait(5);
    }
    return any;
  };
  notified(0);
  const std::string out = path("notified.txt");
  const int32_t sink = krel_make_io_token(s_, KREL_TOKEN_FILE_CREATE, out.c_str());
  ASSERT_GE(sink, 0);
  ASSERT_EQ(krel_text_sink(s_, sink), 0);
  int32_t in = -1;
  read_page(&in);
  ASSERT_TRUE(notified(10000));  // the page waits for its data
  ASSERT_EQ(krel_recognize(s_), 0);
  EXPECT_FALSE(notified(200));
  bool done = false;
  for (int polls = 0; polls < 1000 && !done; polls++) {
    status_block b{};
    const int32_t r = krel_get_status(s_, &b);
    ASSERT_GE(r, 0) << krel_get_errno(s_);
    if (polls == 0) {
      EXPECT_EQ(r, 1);  // the request for data still stood: the library served it
    }
    done = r == 0 && (b.state == 0 || b.state == 1) && b.text_bytes == 0;
    if (!done) {
      ASSERT_TRUE(notified(10000)) << "no notification after a poll in state " << b.state;
    }
  }
  EXPECT_TRUE(done);
  krel_free_token(s_, sink);
  krel_free_token(s_, in);
  EXPECT_EQ(file_text(out), expected_->text);
}

// A text region's output (the page recognised without a text sink)
// cancelled after its first 100 bytes: the polls show the region waiting
// for the application, then the idle document;
// the server's live heap after the document is where whole documents
// leave it, and the next document's page and output are a fresh
// server's.
TEST_F(PageProcess, CancelledRegionOutput) {
  const long settled = settled_heap();
  ASSERT_GE(settled, 0);
  int32_t in = -1;
  ASSERT_NO_FATAL_FAILURE(read_page(&in));
  ASSERT_EQ(krel_recognize(s_), 0) << krel_get_errno(s_);
  ASSERT_EQ(finish(), 0);
  krel_free_token(s_, in);
  const int32_t view = krel_make_io_token(s_, KREL_TOKEN_VIEW, nullptr);
  ASSERT_GE(view, 0);
  ASSERT_EQ(krel_get_region(s_, 1, view, 0, nullptr), 1) << krel_get_errno(s_);
  const std::vector<int32_t> w = wait_for_request();
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[1], 1);
  EXPECT_EQ(w[2], view);
  char piece[100];
  ASSERT_EQ(krel_get_data(s_, view, piece, sizeof piece), 100) << krel_get_errno(s_);
  // The region still waits for the application and its output goes on:
  // the page recognised before is not recognised over again.
  EXPECT_EQ(wait_for_request(), w);
  ASSERT_EQ(krel_get_data(s_, view, piece, sizeof piece), 100) << krel_get_errno(s_);
  EXPECT_EQ(wait_for_request(), w);
  ASSERT_EQ(krel_cancel(s_), 0) << krel_get_errno(s_);
  EXPECT_EQ(poll_words()[0], 1);
  krel_free_token(s_, view);
  fresh_after_cancel(settled);
}

// The page's text taken by the application from a view, cancelled after
// its first 100 bytes: the rest is dropped (the poll shows no text
// waiting), the server's live heap after the document is where whole
// documents leave it, and the next page's text is a fresh server's.
TEST_F(PageProcess, CancelledTextOutput) {
  const long settled = settled_heap();
  ASSERT_GE(settled, 0);
  const int32_t view = krel_make_io_token(s_, KREL_TOKEN_VIEW, nullptr);
  ASSERT_GE(view, 0);
  ASSERT_EQ(krel_text_sink(s_, view), 0) << krel_get_errno(s_);
  int32_t in = -1;
  ASSERT_NO_FATAL_FAILURE(read_page(&in));
  ASSERT_EQ(krel_recognize(s_), 0) << krel_get_errno(s_);
  status_block b{};
  for (long i = 0; i < 400000; i++) {
    ASSERT_GE(krel_get_status(s_, &b), 0) << krel_get_errno(s_);
    if ((b.state == 0 || b.state == 1) && b.text_bytes > 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_GT(b.text_bytes, 100);
  krel_free_token(s_, in);
  char piece[100];
  ASSERT_EQ(krel_get_data(s_, view, piece, sizeof piece), 100) << krel_get_errno(s_);
  EXPECT_EQ(std::string(piece, 100), expected_->text.substr(0, 100));
  ASSERT_EQ(krel_cancel(s_), 0) << krel_get_errno(s_);
  ASSERT_EQ(krel_get_status(s_, &b), 0);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(b.text_bytes, 0);
  krel_free_token(s_, view);
  fresh_after_cancel(settled);
}

// A page cancelled while the server waits for its image data (the client
// has sent none yet): the poll shows the idle document, the server's live
// heap after the document is where whole documents leave it, and the
// next page's text is a fresh server's.
TEST_F(PageProcess, CancelledImageDataWait) {
  const long settled = settled_heap();
  ASSERT_GE(settled, 0);
  int32_t in = -1;
  ASSERT_NO_FATAL_FAILURE(read_page(&in));
  ASSERT_EQ(krel_cancel(s_), 0) << krel_get_errno(s_);
  EXPECT_EQ(poll_words()[0], 1);
  krel_free_token(s_, in);
  fresh_after_cancel(settled);
}
