// tiff_src_test.cpp: TIFF page handles, the TIFF image source against the
// scripted peer (pieces sent, the server's control words, send failures),
// and the sub-picture calls.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "img_fixture.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "mem_stream.h"
#include "protocol/api_errors.h"

namespace {

using B = tiff_builder;
using entries = std::vector<B::entry>;

// A piece the peer took: the length, the last-piece flag the client sent,
// and the bytes.
struct piece {
  uint32_t len;
  int32_t flag;
  std::vector<uint8_t> data;
};

// Fixture whose tests call a token's page_reader and data callbacks directly. Tests that send need
// start_peer and connect first; tests that stop at the directory or at the sub-picture calls run
// without a peer.
class TiffSource : public ClientTest {
 protected:
  scratch_dir dir;

  // A file-read token over `bytes`, bound as a TIFF image source.
  int32_t source(const std::vector<uint8_t> &bytes, const std::string &name = "src.tif") {
    // The default name is overwritten by the next call, so tests that reuse it free the earlier
    // token first.
    write_file(dir.file(name), bytes);
    int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, dir.file(name).c_str());
    // EXPECT is used because a gtest ASSERT contains a bare return and cannot compile in a
    // function that returns a value.
    EXPECT_GE(n, 0);
    io_token *t = tok_get(n);
    t->format = 77;
    t->binding = KREL_DATA_IMAGE;
    t->owner = &session_;
    // The three callbacks split the work: page_reader moves to the next page and fills the
    // parameters, data sends one piece per call, and release is the close hook.
    t->page_reader = tiff_src_open_page;
    t->data = tiff_src_read;
    t->release = tiff_src_close;
    return n;
  }

  // Each successful call moves the token on to a later page, and the end of the chain shows as -1
  // with the reason in session_.api_error. The parameters are zeroed first so that values left
  // from an earlier page cannot satisfy an expectation.
  int32_t open_page(int32_t n, acq_params *p, int32_t *kind) {
    *p = acq_params{};
    return tok_get(n)->page_reader(&session_, p, tok_get(n), kind);
  }

  // The pieces the peer has taken so far, in order.
  std::vector<piece> pieces() {
    // Directory iteration has no defined order, so the numbers are gathered first and sorted as
    // integers. Sorting the names would put sent-10 before sent-2.
    std::vector<piece> out;
    std::vector<int> seqs;
    for (const auto &e : std::filesystem::directory_iterator(peer_dir_)) {
      std::string f = e.path().filename();
      // rfind with position 0 is a prefix test. After it, stoi reads the digits from offset 5 and
      // stops at the dot, so sent-12.bin gives 12.
      if (f.rfind("sent-", 0) == 0)
        seqs.push_back(std::stoi(f.substr(5)));
    }
    std::sort(seqs.begin(), seqs.end());
    std::vector<int32_t> flags;
    // The flag is not in the saved file, so it is taken from the peer's log; the 8 skips the text
    // "control=".
    for (const std::string &l : log_lines())
      if (l.rfind("send kind=1 ", 0) == 0)
        flags.push_back(std::stoi(l.substr(l.find("control=") + 8)));
    // Files and log lines are paired by position, so flags fit their pieces only while no sent
    // file has been removed. clear_pieces leaves the log alone, and expect_page_sent therefore
    // does not look at flags. A piece without a log line gets -99.
    for (size_t i = 0; i < seqs.size(); i++) {
      std::string d = file("sent-" + std::to_string(seqs[i]) + ".bin");
      out.push_back({uint32_t(d.size()), i < flags.size() ? flags[i] : -99,
                     std::vector<uint8_t>(d.begin(), d.end())});
    }
    return out;
  }
  // Removes the files of an earlier page so that pieces() returns just what is sent afterwards.
  void clear_pieces() {
    for (const auto &e : std::filesystem::directory_iterator(peer_dir_))
      if (e.path().filename().string().rfind("sent-", 0) == 0)
        std::filesystem::remove(e.path());
  }

  // Reads one page through the source as the server would take it: the
  // control words scripted from the strip sizes (libtiff's), the pieces
  // gathered per strip, decoded and compared with the bitmap.
  void expect_page_sent(int32_t n, TIFF *ref, const Bitmap &bm) {
    // The caller must keep ref on the same page that the token opens next. A failed ASSERT in here
    // returns from this helper alone, and the calling test carries on.
    acq_params p;
    int32_t kind = 0;
    ASSERT_EQ(open_page(n, &p, &kind), 0);
    EXPECT_EQ(p.width, bm.w);
    EXPECT_EQ(p.height, bm.h);
    EXPECT_EQ(p.bits_per_sample, 1);
    io_token *t = tok_get(n);
    // libtiff hands back a pointer to its own array, which holds until ref changes directory or
    // closes, so it is read here and not freed.
    uint64_t *counts = nullptr;
    ASSERT_EQ(TIFFGetField(ref, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    uint32_t strips = TIFFNumberOfStrips(ref);
    std::vector<int> per_strip;
    for (uint32_t s = 0; s < strips; s++) {
      // Rounds up to whole pieces: 10000 bytes at a piece size of 4096 give (10000 + 4095) / 4096
      // = 3. The max keeps one piece for a strip whose count is 0.
      int k = std::max<int>(1, int((counts[s] + uint64_t(t->piece_size) - 1) / uint64_t(t->piece_size)));
      per_strip.push_back(k);
      // The words must be queued before the first data call. A strip of three pieces gets 0, 0, 2
      // when another strip follows and 0, 0, 3 when it is the last of the page.
      for (int i = 0; i < k; i++)
        ctl(PC_SEND_CONTROL, i + 1 < k ? 0 : (s + 1 < strips ? 2 : 3));
    }
    clear_pieces();
    status_block status{};
    // The guard turns a source that does not set end_flag into failed expectations below instead
    // of a test that hangs.
    int guard = 0;
    // One token serves several pages, and a flag still set from the page before would end the loop
    // without sending anything.
    t->end_flag = 0;
    while (!t->end_flag && guard++ < 10000)
      ASSERT_EQ(t->data(&session_, &status, t), 0);
    EXPECT_EQ(status.state, 2);
    std::vector<piece> got = pieces();
    std::vector<std::vector<uint8_t>> data;
    size_t at = 0;
    for (uint32_t s = 0; s < strips; s++) {
      std::vector<uint8_t> strip;
      // Pieces carry no strip number, so they are given out by the piece counts worked out above.
      // The running index at must end exactly on the number received, which catches both lost and
      // surplus pieces.
      for (int i = 0; i < per_strip[s]; i++, at++) {
        ASSERT_LT(at, got.size());
        strip.insert(strip.end(), got[at].data.begin(), got[at].data.end());
      }
      // A strip may come out longer than its count because its last piece can read on past the
      // strip's end, so this is not a test for equality.
      ASSERT_GE(strip.size(), counts[s]);
      data.push_back(strip);
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(decode_differs(bm, kind, p.bytes_per_row, data, p.rows_per_strip,
                             int16_t(p.flags & 1)),
              -1);
  }
};

}  // namespace

// Runs the same two pages through several compressions, strip heights and bit orders. The second
// page is 97 pixels wide, so its rows take 13 bytes with 7 padding bits, and opening it through
// the same token also tests the step from page to page.
TEST_F(TiffSource, PagesSentDecodeToTheirBitmaps) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  Bitmap a = bitmap_text(300, 120, 21), b = bitmap_text(97, 50, 22);
  write_file(dir.file("a.tif"), raw_tiff(a, false, 50));
  write_file(dir.file("b.tif"), raw_tiff(b, true));
  const char *configs[] = {"-c none",   "-c g3",          "-c g3:2d -r 32", "-c g4",
                           "-c packbits -r 7", "-c g4 -f lsb2msb -B", "-c none -f lsb2msb"};
  // The -r option sets the rows per strip, which varies the strip count: 120 rows give 4 strips at
  // 32 rows and 18 strips at 7.
  for (const char *opts : configs) {
    SCOPED_TRACE(opts);
    std::string out = dir.file("out.tif");
    ASSERT_TRUE(run_tool(std::string("tiffcp ") + opts + " " + dir.file("a.tif") + " " +
                         dir.file("b.tif") + " " + out));
    int32_t n = source(read_file(out), "src.tif");
    TIFF *ref = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(ref, nullptr);
    expect_page_sent(n, ref, a);
    // The libtiff handle has to move in step with the token, since expect_page_sent takes the
    // strip counts from ref.
    ASSERT_EQ(TIFFReadDirectory(ref), 1);
    expect_page_sent(n, ref, b);
    TIFFClose(ref);
    acq_params p;
    int32_t kind;
    // Cleared so that the code checked below can only come from the open that runs off the end.
    session_.api_error = 0;
    EXPECT_EQ(open_page(n, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    EXPECT_EQ(krel_free_token(&session_, n), 0);
  }
}

namespace {

// Three pages of 16 x 8; the middle one's NewSubfileType is `middle`.
std::vector<uint8_t> three_pages(uint32_t middle, bool loop = false) {
  B b(false);
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i < 3; i++) {
    uint32_t strip = b.blob(std::vector<uint8_t>(16, uint8_t(i)));
    // The width is 16 + i, so the pages measure 16, 17 and 18 pixels across and a test can tell
    // from the width which one was opened.
    at.push_back(b.ifd({B::L(254, {i == 1 ? middle : 0}), B::L(256, {16 + i}), B::L(257, {8}),
                        B::L(273, {strip}), B::L(279, {16})}));
    if (i > 0)
      b.link(at[i - 1], at[i]);
  }
  // The last page links back to the second rather than the first, so the loop does not pass
  // through the start of the chain.
  if (loop)
    b.link(at[2], at[1]);
  b.first(at[0]);
  return b.out;
}

// Compression 5 makes h_compression return TRC_UNSUPPORTED. No strip data is written because the
// directory walk fails before strips matter.
std::vector<uint8_t> page_bytes_lzw() {
  B b(false);
  b.first(b.ifd({B::L(256, {8}), B::L(257, {8}), B::S(259, {5}), B::L(273, {8}), B::L(279, {8})}));
  return b.out;
}

}  // namespace

TEST_F(TiffSource, ReducedResolutionAndMaskPagesAreSkipped) {
  // In NewSubfileType, 1 is the reduced-resolution bit and 4 the mask bit. Either one must make
  // the source pass over the 17-pixel page, so the second open lands on width 18.
  for (uint32_t middle : {1u, 4u}) {
    int32_t n = source(three_pages(middle));
    acq_params p;
    int32_t kind;
    ASSERT_EQ(open_page(n, &p, &kind), 0);
    EXPECT_EQ(p.width, 16);
    ASSERT_EQ(open_page(n, &p, &kind), 0);
    EXPECT_EQ(p.width, 18);
    EXPECT_EQ(open_page(n, &p, &kind), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
    krel_free_token(&session_, n);
  }
  // The page handles deliver every directory.
  write_file(dir.file("three.tif"), three_pages(1));
  tiff_handle *h = krel_first_tiff_handle(&session_, dir.file("three.tif").c_str());
  ASSERT_NE(h, nullptr);
  tifimhdr_t hd{};
  std::vector<int32_t> widths;
  // krel_first_tiff_handle already stands on page one, so the header is read before the first
  // step; a plain while loop would lose width 16.
  do {
    ASSERT_EQ(krel_get_tifimhdr(&session_, h, &hd), 0);
    widths.push_back(hd.width);
  } while (krel_next_tiff_handle(&session_, h) == 1);
  EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
  EXPECT_EQ(widths, (std::vector<int32_t>{16, 17, 18}));
  EXPECT_EQ(krel_free_tifhndl(&session_, h), 0);
}

TEST_F(TiffSource, PageChainsThatLoopBackEnd) {
  int32_t n = source(three_pages(0, true));
  acq_params p;
  int32_t kind;
  // The chain runs 1, 2, 3, 2. Three opens succeed, and the fourth meets an offset already
  // visited, which gives API_ERR_GENERAL rather than the API_ERR_NOMORE of a normal end.
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(open_page(n, &p, &kind), 0);
  EXPECT_EQ(open_page(n, &p, &kind), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  write_file(dir.file("loop.tif"), three_pages(0, true));
  tiff_handle *h = krel_first_tiff_handle(&session_, dir.file("loop.tif").c_str());
  ASSERT_NE(h, nullptr);
  int pages = 1;
  // The limit of 10 keeps the test finite if the loop in the file is not noticed.
  while (krel_next_tiff_handle(&session_, h) == 1 && pages < 10)
    pages++;
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
  krel_free_tifhndl(&session_, h);
}

TEST_F(TiffSource, PageHandlesReportHeadersAndOpenErrors) {
  B b(true);
  uint32_t strip = b.blob(std::vector<uint8_t>(40, 0));
  // No ResolutionUnit is given, so inches apply. The position x is 1/1 inch at 200 dpi = 200, and
  // y is 2/1 inch at 100 dpi = 200. RowsPerStrip is absent too and falls back to the length, 4.
  b.first(b.ifd({B::L(256, {80}), B::L(257, {4}), B::S(262, {1}), B::S(266, {2}),
                 B::L(273, {strip}), B::L(279, {40}), B::R(282, 200, 1), B::R(283, 100, 1),
                 B::R(286, 1, 1), B::R(287, 2, 1)}));
  write_file(dir.file("h.tif"), b.out);
  tiff_handle *h = krel_first_tiff_handle(&session_, dir.file("h.tif").c_str());
  ASSERT_NE(h, nullptr);
  tifimhdr_t hd{};
  ASSERT_EQ(krel_get_tifimhdr(&session_, h, &hd), 0);
  EXPECT_EQ(hd.x_pos, 200);
  EXPECT_EQ(hd.y_pos, 200);
  EXPECT_EQ(hd.x_res, 200);
  EXPECT_EQ(hd.y_res, 100);
  EXPECT_EQ(hd.width, 80);
  EXPECT_EQ(hd.length, 4);
  EXPECT_EQ(hd.bytes_per_row, 10);
  EXPECT_EQ(hd.rows_per_strip, 4);
  EXPECT_EQ(hd.bits_per_sample, 1);
  EXPECT_EQ(hd.photometric, 1);
  EXPECT_EQ(hd.flags, 1u);
  krel_free_tifhndl(&session_, h);
  struct ocase {
    std::vector<uint8_t> bytes;
    int32_t error;
  };
  // The first case fails on the byte-order mark, the second has a good header whose first
  // directory offset is 0, and the third reaches a directory with a compression that is refused.
  const std::vector<ocase> cases = {
      {{'P', 'K', 3, 4, 0, 0, 0, 0}, API_ERR_BADDATA},
      {{'I', 'I', 42, 0, 0, 0, 0, 0}, API_ERR_NOMORE},
      {page_bytes_lzw(), API_ERR_UNSUPPORTED},
  };
  for (const ocase &c : cases) {
    write_file(dir.file("bad.tif"), c.bytes);
    session_.api_error = 0;
    EXPECT_EQ(krel_first_tiff_handle(&session_, dir.file("bad.tif").c_str()), nullptr);
    EXPECT_EQ(session_.api_error, c.error);
  }
  EXPECT_EQ(krel_first_tiff_handle(&session_, dir.file("missing.tif").c_str()), nullptr);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENOPEN);
}

TEST_F(TiffSource, LongStripGoesInPiecesReadStraightOn) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect());
  // One strip of 10000 bytes: 100 rows of 800 pixels.
  std::vector<uint8_t> strip(10000);
  // The i / 251 term makes the 4096-byte blocks differ. With i * 7 alone the bytes repeat every
  // 256, so a piece sent twice or in the wrong order would go unnoticed.
  for (size_t i = 0; i < strip.size(); i++)
    strip[i] = uint8_t(i * 7 + i / 251);
  B b(false);
  uint32_t at = b.blob(strip);
  b.first(b.ifd({B::L(256, {800}), B::L(257, {100}), B::L(273, {at}), B::L(279, {10000})}));
  int32_t n = source(b.out);
  acq_params p;
  int32_t kind = 0;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  EXPECT_EQ(kind, 6);
  io_token *t = tok_get(n);
  // The strip's count of 10000 does not raise the buffer above 4096 bytes, which is why three
  // sends are scripted below.
  EXPECT_EQ(t->piece_size, 4096);
  ctl(PC_SEND_CONTROL, 0);
  ctl(PC_SEND_CONTROL, 0);
  ctl(PC_SEND_CONTROL, 3);
  status_block status{};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(t->data(&session_, &status, t), 0);
    EXPECT_EQ(t->end_flag, i == 2 ? 1 : 0);
  }
  std::vector<piece> got = pieces();
  ASSERT_EQ(got.size(), 3u);
  // Two full pieces carry 8192 bytes and leave 1808 of the strip. The third read may go on past
  // the strip until the file ends, so its length is only bounded here.
  EXPECT_EQ(got[0].len, 4096u);
  EXPECT_EQ(got[1].len, 4096u);
  EXPECT_LT(got[2].len, 4096u);
  EXPECT_EQ(got[0].flag, 0);
  EXPECT_EQ(got[1].flag, 0);
  EXPECT_EQ(got[2].flag, 1);  // a short read of the last strip
  std::vector<uint8_t> all;
  for (const piece &x : got)
    all.insert(all.end(), x.data.begin(), x.data.end());
  // Cuts off whatever the last read took from beyond the strip.
  all.resize(10000);
  EXPECT_EQ(all, strip);
  krel_free_token(&session_, n);
  // Without StripByteCounts the buffer is 4096 bytes; a small strip's
  // count sizes it.
  B c(false);
  c.first(c.ifd({B::L(256, {800}), B::L(257, {100}), B::L(273, {8})}));
  n = source(c.out, "nocounts.tif");
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  EXPECT_EQ(tok_get(n)->piece_size, 4096);
  krel_free_token(&session_, n);
  B d(false);
  at = d.blob(std::vector<uint8_t>(300, 0));
  // Three rows of 800 pixels take 3 * 100 = 300 bytes, and that count becomes the buffer size
  // because it is below 4096.
  d.first(d.ifd({B::L(256, {800}), B::L(257, {3}), B::L(273, {at}), B::L(279, {300})}));
  n = source(d.out, "small.tif");
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  EXPECT_EQ(tok_get(n)->piece_size, 300);
}

TEST_F(TiffSource, SendFailuresMapTheServersWord) {
  ASSERT_GT(start_peer(), 0);
  ASSERT_TRUE(connect(1, 0));
  Bitmap bm = bitmap_text(64, 20, 3);
  std::vector<uint8_t> file = raw_tiff(bm);
  ctl(PC_RV, -1);
  struct fcase {
    int32_t word, error;
  };
  // Each word gets a new token, since a failed send sets end_flag and ends that page. The word -5
  // stands for codes without an error of their own, which come out as API_ERR_GENERAL.
  for (fcase c : {fcase{-130, API_ERR_NOMEM}, fcase{-510, API_ERR_BADDATA},
                  fcase{-810, API_ERR_ENG810}, fcase{-5, API_ERR_GENERAL}}) {
    int32_t n = source(file);
    acq_params p;
    int32_t kind;
    ASSERT_EQ(open_page(n, &p, &kind), 0);
    ctl(PC_SEND_CONTROL, c.word);
    io_token *t = tok_get(n);
    EXPECT_EQ(t->data(&session_, nullptr, t), -1);
    EXPECT_EQ(session_.api_error, c.error) << c.word;
    EXPECT_EQ(t->end_flag, 1);
    krel_free_token(&session_, n);
  }
  // A server that went away keeps 685.
  int32_t n = source(file);
  acq_params p;
  int32_t kind;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  ctl(PC_DIE);
  io_token *t = tok_get(n);
  EXPECT_EQ(t->data(&session_, nullptr, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSERVER);
  // No buffer: 667.
  tok_free_mem(t->buffer);
  // Setting the pointer to null creates the case under test and also leaves no pointer to the
  // freed block in the token.
  t->buffer = nullptr;
  EXPECT_EQ(t->data(&session_, nullptr, t), -1);
  EXPECT_EQ(session_.api_error, API_ERR_GENERAL);
}

TEST_F(TiffSource, ProbeKnowsTiffHeadersAndRewinds) {
  struct pcase {
    std::vector<uint8_t> bytes;
    int32_t want;
  };
  // The rejected inputs are a header cut to five bytes, a version of 43, and bytes that start with
  // neither II nor MM.
  const std::vector<pcase> cases = {
      {three_pages(0), 1},
      {{'M', 'M', 0, 42, 0, 0, 0, 0}, 1},  // no directory: still TIFF
      {{'I', 'I', 42, 0, 8}, 0},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, 0},
      {{10, 5, 1, 1, 0, 0, 0, 0}, 0},
  };
  for (const pcase &c : cases) {
    write_file(dir.file("p.bin"), c.bytes);
    int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, dir.file("p.bin").c_str());
    io_token *t = tok_get(n);
    // Starts the stream off zero, so the probe must find the header by itself and the tell of 0
    // below proves a rewind.
    t->stream->seek(t->stream->handle, 3, 0);
    EXPECT_EQ(tiff_probe(t), c.want);
    EXPECT_EQ(t->stream->tell(t->stream->handle), 0);
    krel_free_token(&session_, n);
  }
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  EXPECT_EQ(tiff_probe(tok_get(n)), 0);
}

// ---- sub-pictures -------------------------------------------------------------------

namespace {

struct pic {
  int w, h;
  uint32_t x_in_halves;  // XPosition in half inches
};

// A page of 64 x 40 with Software and SubIFDs naming `list` pictures;
// the first picture's directory links to one more (`chained`).
std::vector<uint8_t> page_with_pictures(const std::vector<Bitmap> &pics, bool chained,
                                        bool loop = false) {
  B b(false);
  std::vector<uint32_t> dirs;
  // XPosition is (i + 1) / 2 inch at 100 dpi, so pictures 0, 1 and 2 sit at x = 50, 100 and 150,
  // each with y = 100. The positions identify the pictures in the tests.
  for (size_t i = 0; i < pics.size(); i++) {
    const Bitmap &bm = pics[i];
    uint32_t strip = b.blob(bm.bits);
    dirs.push_back(b.ifd({B::L(256, {uint32_t(bm.w)}), B::L(257, {uint32_t(bm.h)}),
                          B::S(262, {0}), B::L(273, {strip}), B::L(278, {uint32_t(bm.h)}),
                          B::L(279, {uint32_t(bm.bits.size())}), B::R(282, 100, 1),
                          B::R(283, 100, 1), B::R(286, uint32_t(i + 1), 2), B::R(287, 1, 1)}));
  }
  // With chained set, the last picture is kept out of the list and can be reached only through the
  // first one's next offset. Three pictures then come out in the order 0, 2, 1.
  std::vector<uint32_t> list(dirs.begin(), dirs.end() - (chained ? 1 : 0));
  if (chained)
    b.link(dirs[0], dirs.back());
  if (loop)
    b.link(dirs.back(), dirs[0]);
  uint32_t strip = b.blob(std::vector<uint8_t>(320, 0));
  b.first(b.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {strip}), B::L(279, {320}),
                 B::R(282, 300, 1), B::R(283, 300, 1), B::A(305, "KREL test scanner"),
                 B::L(330, list)}));
  return b.out;
}

std::vector<int32_t> info(session_record *s, int32_t n, int32_t *jpeg = nullptr) {
  // Slots start at -7 so that one left unwritten shows up in the comparison. A failed call returns
  // an empty vector, which cannot equal the six expected values.
  std::vector<int32_t> v(6, -7);
  int32_t j = -1;
  if (udGPSPictInf(s, n, v.data(), &j) != 0)
    return {};
  if (jpeg != nullptr)
    *jpeg = j;
  return v;
}

}  // namespace

TEST_F(TiffSource, SubPictureListNextAndInfo) {
  std::vector<Bitmap> pics = {bitmap_text(24, 10, 1), bitmap_text(40, 12, 2),
                              bitmap_text(16, 16, 3)};
  int32_t n = source(page_with_pictures(pics, true));
  // Before the first page: no source state.
  EXPECT_EQ(udGPSPictList(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  acq_params p;
  int32_t kind;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  // Before a list: Next fails with 687 every time, Info with 672.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(udGNxtPSPict(&session_, n), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
  }
  EXPECT_EQ(udGPSPictInf(&session_, n, std::vector<int32_t>(6).data(), nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  ASSERT_EQ(udGPSPictList(&session_, n), 0);
  // After the list call but before the first Next, the info describes the page itself: 300 dpi and
  // 64 by 40.
  EXPECT_EQ(info(&session_, n), (std::vector<int32_t>{0, 0, 300, 300, 64, 40}));
  // The list has two entries; the first one's chain is followed first.
  const std::vector<std::vector<int32_t>> order = {
      {50, 100, 100, 100, 24, 10}, {150, 100, 100, 100, 16, 16}, {100, 100, 100, 100, 40, 12}};
  // The second round shows that running off the end rewinds the walk, so the next call starts
  // again at the first picture.
  for (int round = 0; round < 2; round++) {
    for (const auto &want : order) {
      ASSERT_EQ(udGNxtPSPict(&session_, n), 0);
      int32_t jpeg = -1;
      EXPECT_EQ(info(&session_, n, &jpeg), want);
      EXPECT_EQ(jpeg, 0);
    }
    EXPECT_EQ(udGNxtPSPict(&session_, n), -1);
    EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
  }
  // Software: a short capacity copies only that many bytes.
  char buf[40];
  // The filler makes stray writes visible: with a capacity of 4, the fifth byte must still be x.
  // It also means the later STREQ passes only if a terminator was written.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(udSoftStrng(&session_, n, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 5), "KRELx");
  EXPECT_EQ(udSoftStrng(&session_, n, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "KREL test scanner");
  krel_free_token(&session_, n);
  // A page without SubIFDs or Software.
  n = source(raw_tiff(pics[0]), "plain.tif");
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  // A page without sub-pictures returns 1, which callers can tell from both success (0) and
  // failure (-1).
  EXPECT_EQ(udGPSPictList(&session_, n), 1);
  EXPECT_EQ(udGNxtPSPict(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(udSoftStrng(&session_, n, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(TiffSource, SubPictureListLongerThanTheFileIsRefused) {
  B b(false);
  uint32_t strip = b.blob(std::vector<uint8_t>(320, 0));
  // The entry claims 0x40000000 LONGs. Four bytes for each makes 2^32, which would wrap to 0 in
  // 32-bit arithmetic, so the size has to be checked in wider terms before anything is allocated.
  b.first(b.ifd({B::L(256, {64}), B::L(257, {40}), B::L(273, {strip}), B::L(279, {320}),
                 B::raw_entry(330, B::LONG, 0x40000000u, 8)}));
  int32_t n = source(b.out);
  acq_params p;
  int32_t kind;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  EXPECT_EQ(udGPSPictList(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
  EXPECT_EQ(udGNxtPSPict(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
}

TEST_F(TiffSource, SubPictureChainsThatLoopBackEnd) {
  std::vector<Bitmap> pics = {bitmap_text(24, 10, 1), bitmap_text(16, 16, 3)};
  int32_t n = source(page_with_pictures(pics, true, true));
  acq_params p;
  int32_t kind;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  ASSERT_EQ(udGPSPictList(&session_, n), 0);
  ASSERT_EQ(udGNxtPSPict(&session_, n), 0);
  ASSERT_EQ(udGNxtPSPict(&session_, n), 0);
  // The third step leads back to the first picture. Sub-picture calls report this as
  // API_ERR_BADDATA, while the same loop among pages gives API_ERR_GENERAL.
  EXPECT_EQ(udGNxtPSPict(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADDATA);
}

TEST_F(TiffSource, SubPictureWrittenToAFileToken) {
  std::vector<Bitmap> pics = {bitmap_text(37, 21, 4), bitmap_text(40, 12, 2)};
  int32_t n = source(page_with_pictures(pics, false));
  acq_params p;
  int32_t kind;
  ASSERT_EQ(open_page(n, &p, &kind), 0);
  int32_t out = krel_make_io_token(&session_, KREL_TOKEN_FILE_CREATE, dir.file("pic.tif").c_str());
  ASSERT_GE(out, 0);
  // The needed order is page, list, Next, then write. The refused calls before the good one must
  // leave the output token usable.
  EXPECT_EQ(udWPSPict(&session_, n, out), -1);  // no list yet
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  ASSERT_EQ(udGPSPictList(&session_, n), 0);
  ASSERT_EQ(udGNxtPSPict(&session_, n), 0);
  EXPECT_EQ(udWPSPict(&session_, n, n), -1);  // a file-read token
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  ASSERT_EQ(udWPSPict(&session_, n, out), 0);
  // Freeing the token comes before the file is read back, so that libtiff opens a finished file.
  ASSERT_EQ(krel_free_token(&session_, out), 0);
  std::string name = dir.file("pic.tif");
  ASSERT_TRUE(run_tool("tiffdump " + name));
  TIFF *t = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  ASSERT_EQ(w, 37u);
  ASSERT_EQ(h, 21u);
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
  for (uint32_t y = 0; y < h; y++) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    ASSERT_EQ(std::memcmp(row.data(), pics[0].row(int(y)), size_t(pics[0].row_bytes())), 0) << y;
  }
  TIFFClose(t);
}
