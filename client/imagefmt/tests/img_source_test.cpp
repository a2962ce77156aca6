// img_source_test.cpp: the session's image exports against the scripted
// peer: binding image sources, reading pages (what the acquisition call
// carries), probing formats, a TIFF page driven through the status loop,
// views and their coordinate mapping, the application's data transfers
// and the region exports.
#include <gtest/gtest.h>
#include <tiffio.h>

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

// Runs the session's exports against a scripted peer process. The peer writes a text line per
// request to a log and the data of each send to a numbered file, and the tests read both back. Log
// and files grow through a test, so checks take the last line or count from a remembered position.
class ImageExports : public ClientTest {
 protected:
  scratch_dir dir;

  // Goes through a real file because the file-read token is opened by path. The caller frees the
  // token; calls with the same name overwrite the file, so the tests free one token before they
  // make the next.
  int32_t file_token(const std::vector<uint8_t> &bytes, const std::string &name) {
    write_file(dir.file(name), bytes);
    int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, dir.file(name).c_str());
    EXPECT_GE(n, 0);
    return n;
  }
  std::vector<std::string> lines_starting(const std::string &head) {
    std::vector<std::string> out;
    // rfind with position 0 can match at the start of the line and nowhere else, which makes it a
    // prefix test.
    for (const std::string &l : log_lines())
      if (l.rfind(head, 0) == 0)
        out.push_back(l);
    return out;
  }
  // The data of every tp_send_data the peer took, in order.
  std::vector<std::string> sent() {
    std::vector<int> seqs;
    for (const auto &e : std::filesystem::directory_iterator(peer_dir_)) {
      std::string f = e.path().filename();
      // stoi stops at the first character that is no digit, so "sent-12.bin" yields 12.
      if (f.rfind("sent-", 0) == 0)
        seqs.push_back(std::stoi(f.substr(5)));
    }
    // Directory iteration has no defined order, and sorting the names as text would put sent-10
    // before sent-2. Sorting the numbers restores the order of sending.
    std::sort(seqs.begin(), seqs.end());
    std::vector<std::string> out;
    for (int q : seqs)
      out.push_back(file("sent-" + std::to_string(q) + ".bin"));
    return out;
  }
  void connect_peer() {
    ASSERT_GT(start_peer(), 0);
    ASSERT_TRUE(connect());
  }
};

// A small valid PCX page: 16 x 8 pixels, one plane, 200 dpi, 2 bytes per row. The 32 data bytes of
// 0xC1 read as 16 pairs, a run of length 1 followed by the value 0xC1, which gives exactly the 2 x
// 8 = 16 row bytes needed.
std::vector<uint8_t> pcx_file() {
  std::vector<uint8_t> b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 1, b[8] = 15, b[10] = 7, b[12] = 200, b[14] = 200;
  b[65] = 1, b[66] = 2;
  b.resize(160, 0xC1);
  return b;
}

}  // namespace

TEST_F(ImageExports, BindingTable) {
  struct bcase {
    const char *what;
    int32_t kind;  // token kind
    int32_t format;
    int32_t rc, error;
    int32_t binding;
    tok_data_fn data;
    tok_page_fn reader;
    int32_t piece;
  };
  // A null data or reader pointer in a row means that the loop does not check that field; it does
  // not claim that the token's pointer is null. The scanner row of format 74 relies on this.
  const std::vector<bcase> cases = {
      {"TIFF", 1, 77, 0, 0, 1, tiff_src_read, tiff_src_open_page, 0},
      {"tagged text", 1, 78, 0, 0, 2, kpag_src_read, kpag_src_open, 0},
      {"PCX", 1, 79, 0, 0, 1, tok_send_from_source, pcx_src_open, 0},
      {"DCX", 1, 80, 0, 0, 1, tok_send_from_source, dcx_src_open, 0},
      {"BMP", 1, 81, 0, 0, 1, tok_send_from_source, bmp_src_open, 0},
      {"raw file", 1, 73, 0, 0, 1, tok_send_from_source, tok_no_page, 4096},
      {"raw from the application", 2, 71, 0, 0, 1, tok_no_data, tok_no_page, 0},
      {"raw to a created file", 4, 72, -1, 670, 0, nullptr, nullptr, 0},
      {"TIFF from the application", 2, 77, -1, 670, 0, nullptr, nullptr, 0},
      {"region TIFF is not a source", 1, 75, -1, 670, 0, nullptr, nullptr, 0},
      {"unknown format", 1, 99, -1, 670, 0, nullptr, nullptr, 0},
      {"scanner, format 74", 3, 74, 0, 0, 1, nullptr, nullptr, 0},
      {"scanner, format 73", 3, 73, -1, 670, 0, nullptr, nullptr, 0},
  };
  write_file(dir.file("f.bin"), {1, 2, 3});
  for (const bcase &c : cases) {
    SCOPED_TRACE(c.what);
    // Kind 1 needs an existing file to read and kind 4 a path to create. The other kinds take no
    // path and get a null pointer.
    std::string keep = c.kind == 1 ? dir.file("f.bin") : c.kind == 4 ? dir.file("out.bin") : "";
    int32_t n = krel_make_io_token(&session_, c.kind, keep.empty() ? nullptr : keep.c_str());
    ASSERT_GE(n, 0);
    // Cleared so that the code checked below comes from the binding call and not from an earlier
    // row.
    session_.api_error = 0;
    EXPECT_EQ(krel_image_source(&session_, c.format, n, 40), c.rc);
    io_token *t = tok_get(n);
    EXPECT_EQ(session_.api_error, c.error);
    // Owner and block size are checked for refused rows too: the call stores both even when it
    // then rejects the format, and binding stays 0 in that case.
    EXPECT_EQ(t->owner, &session_);
    EXPECT_EQ(t->block_size, 40);
    EXPECT_EQ(t->binding, c.binding);
    if (c.data != nullptr) {
      EXPECT_EQ(t->data, c.data);
    }
    if (c.reader != nullptr) {
      EXPECT_EQ(t->page_reader, c.reader);
    }
    EXPECT_EQ(t->piece_size, c.piece);
    krel_free_token(&session_, n);
  }
  // Block sizes, missing tokens.
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  // The two values just outside the accepted range. Block sizes 10, 25, 40, 50 and 100 are
  // accepted elsewhere in these tests.
  for (int32_t block : {0, 101}) {
    EXPECT_EQ(krel_image_source(&session_, 74, n, block), -1);
    EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  }
  // No token 250 has been made, so the lookup fails with its own code, different from that of a
  // bad block size.
  EXPECT_EQ(krel_image_source(&session_, 74, 250, 10), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  // A second binding unbinds the first source.
  int32_t m = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  // A session has one image source at a time. Binding m must clear both the binding and the owner
  // of n, while n itself stays a valid token that tok_get still finds.
  ASSERT_EQ(krel_image_source(&session_, 74, n, 10), 0);
  ASSERT_EQ(krel_image_source(&session_, 74, m, 10), 0);
  EXPECT_EQ(tok_get(n)->binding, 0);
  EXPECT_EQ(tok_get(n)->owner, nullptr);
  EXPECT_EQ(tok_get(m)->binding, 1);
}

TEST_F(ImageExports, ReadImageTellsTheServerWhatComes) {
  connect_peer();
  session_.preprocessing = 0x55;
  // These eleven values come back unchanged in the header of the raw and scanner rows below, since
  // such data says nothing about its own size. The TIFF and PCX rows show values from their files
  // instead.
  acq_params defaults = {1, 2, 300, 200, 64, 32, 8, 32, 1, 1, 0};
  ASSERT_EQ(krel_image_dflts(&session_, &defaults), 0);
  // No source is bound yet, and still the answer is BADARG: the mode is checked before the source
  // is looked for.
  EXPECT_EQ(krel_read_image(&session_, 3, 1), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  EXPECT_EQ(krel_read_image(&session_, 0, 1), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOSOURCE);
  // Mode 1 works without a bound source. Its log line is the first "acq" entry and is checked
  // after the table, with block 0 and no header.
  ASSERT_EQ(krel_read_image(&session_, 1, 4), 0);
  // Files: a G4 TIFF page at 200 dpi placed at 1/2 inch, an 8-bit TIFF
  // page, a tagged text, a PCX page, raw T.6 data.
  tiff_builder b(false);
  uint32_t strip = b.blob(std::vector<uint8_t>(20, 0));
  // Where the expected header comes from: 1/2 inch at 200 dpi is x position 100, 100 pixels take
  // 13 bytes per row, and with no rows-per-strip entry the strip covers all 30 rows. The strip
  // holds zeros because this test looks at the request and does not decode the page.
  b.first(b.ifd({tiff_builder::L(256, {100}), tiff_builder::L(257, {30}), tiff_builder::S(259, {4}),
                 tiff_builder::S(262, {1}), tiff_builder::S(266, {2}), tiff_builder::L(273, {strip}),
                 tiff_builder::L(279, {20}), tiff_builder::R(282, 200, 1),
                 tiff_builder::R(283, 200, 1), tiff_builder::R(286, 1, 2)}));
  tiff_builder e(false);
  strip = e.blob(std::vector<uint8_t>(16, 0));
  // 8 bits per sample, which the reader refuses although the file is otherwise a complete TIFF.
  e.first(e.ifd({tiff_builder::L(256, {4}), tiff_builder::L(257, {4}), tiff_builder::S(258, {8}),
                 tiff_builder::L(273, {strip}), tiff_builder::L(279, {16})}));
  std::string text = "[p;1;P]page";
  struct rcase {
    const char *what;
    int32_t kind, format;
    std::vector<uint8_t> bytes;
    int32_t rc, error;
    std::string acq;
  };
  // For refused rows the acq text is empty and the log is not compared. Rows of kind 1 carry file
  // bytes; the application and scanner rows have none and send the session's defaults.
  const std::vector<rcase> cases = {
      {"TIFF", 1, 77, b.out, 0, 0,
       "acq source=1 compression=5 block=25 pre=85 mode=0 header=100,0,200,200,100,30,13,30,1,1,1"},
      {"8-bit TIFF", 1, 77, e.out, -1, 675, ""},
      {"tagged text", 1, 78, std::vector<uint8_t>(text.begin(), text.end()), 0, 0,
       "acq source=2 compression=78 block=25 pre=85 mode=0 header=0,0,0,0,0,0,0,0,0,0,0"},
      {"PCX", 1, 79, pcx_file(), 0, 0,
       "acq source=1 compression=11 block=25 pre=85 mode=0 header=0,0,200,200,16,8,2,8,1,0,0"},
      {"raw T.6 file", 1, 73, {1, 2, 3}, 0, 0,
       "acq source=3 compression=5 block=25 pre=85 mode=0 header=1,2,300,200,64,32,8,32,1,1,0"},
      {"raw from the application", 2, 74, {}, 0, 0,
       "acq source=3 compression=6 block=25 pre=85 mode=0 header=1,2,300,200,64,32,8,32,1,1,0"},
      {"scanner", 3, 74, {}, 0, 0,
       "acq source=0 compression=6 block=25 pre=85 mode=0 header=1,2,300,200,64,32,8,32,1,1,0"},
  };
  for (const rcase &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t n = c.kind == 1 ? file_token(c.bytes, "page.bin")
                            : krel_make_io_token(&session_, c.kind, nullptr);
    ASSERT_EQ(krel_image_source(&session_, c.format, n, 25), 0);
    session_.api_error = 0;
    EXPECT_EQ(krel_read_image(&session_, 0, 7), c.rc);
    EXPECT_EQ(session_.api_error, c.error);
    std::vector<std::string> acq = lines_starting("acq ");
    // The log keeps the lines of earlier rows, so the last "acq" line belongs to this one.
    if (c.rc == 0) {
      ASSERT_FALSE(acq.empty());
      EXPECT_EQ(acq.back(), c.acq);
    }
    krel_free_token(&session_, n);
  }
  std::vector<std::string> acq = lines_starting("acq ");
  ASSERT_FALSE(acq.empty());
  // The line of the mode 1 read made before the table, which shows that it went out ahead of the
  // file reads.
  EXPECT_EQ(acq.front(), "acq source=1 compression=0 block=0 pre=85 mode=1 header=none");
  std::vector<std::string> pnum = lines_starting("pnum ");
  // Page number 4 was given with the mode 1 read and 7 with the reads of the table.
  ASSERT_GE(pnum.size(), 2u);
  EXPECT_EQ(pnum[1], "pnum 4");
  EXPECT_EQ(pnum.back(), "pnum 7");
}

TEST_F(ImageExports, TiffPageThroughTheStatusLoopReachesTheServerByteForByte) {
  connect_peer();
  Bitmap a = bitmap_text(700, 300, 5);
  write_file(dir.file("raw.tif"), raw_tiff(a));
  std::string g4 = dir.file("g4.tif");
  // 64 rows per strip cut the 300 rows into five strips, so the test covers the change from one
  // strip to the next as well as the end of the page.
  ASSERT_TRUE(run_tool("tiffcp -c g4 -r 64 " + dir.file("raw.tif") + " " + g4));
  std::vector<std::vector<uint8_t>> strips;
  TIFF *ref = TIFFOpen(g4.c_str(), "r");
  ASSERT_NE(ref, nullptr);
  // libtiff serves as the independent reference. The raw call returns the compressed bytes as they
  // stand in the file, which is what the server should receive.
  for (uint32_t s = 0; s < TIFFNumberOfStrips(ref); s++) {
    std::vector<uint8_t> d(size_t(TIFFRawStripSize(ref, s)));
    ASSERT_EQ(TIFFReadRawStrip(ref, s, d.data(), tmsize_t(d.size())), tmsize_t(d.size()));
    strips.push_back(d);
  }
  TIFFClose(ref);
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_FILE_READ, g4.c_str());
  ASSERT_EQ(krel_get_im_format(&session_, n), 77);
  ASSERT_EQ(krel_image_source(&session_, 77, n, 50), 0);
  ASSERT_EQ(krel_read_image(&session_, 0, 1), 0);
  // The server asks for image data until the page is complete.
  put_file("status.txt", "3 0 1 0 0 0 0 0 0 0 0 0 0\n");
  // From here the test scripts the peer's answers before the loop runs: the status reply first,
  // then a control value for each piece that the client is expected to send.
  ctl(PC_STATUS);
  int32_t piece = tok_get(n)->piece_size;
  std::vector<int> per_strip;
  for (size_t s = 0; s < strips.size(); s++) {
    // Rounds up to whole pieces, with at least one for an empty strip. With a piece size of 4096,
    // a strip of 5000 bytes takes (5000 + 4095) / 4096 = 2 pieces.
    int k = std::max<int>(1, int((strips[s].size() + size_t(piece) - 1) / size_t(piece)));
    per_strip.push_back(k);
    // Control is 0 while more of the strip follows, 2 on the last piece of a strip and 3 on the
    // last piece of the page. The sequence must match the client's sends one for one, or strips
    // and answers drift apart.
    for (int i = 0; i < k; i++)
      ctl(PC_SEND_CONTROL, i + 1 < k ? 0 : (s + 1 < strips.size() ? 2 : 3));
  }
  int calls = 0;
  status_block st{};
  // end_flag is set by the client when the page is through. The bound of 1000 calls turns a page
  // that never ends into a failed test instead of a hang.
  while (!tok_get(n)->end_flag && calls < 1000) {
    ASSERT_EQ(krel_get_status(&session_, &st), 1);
    calls++;
  }
  std::vector<std::string> got = sent();
  size_t at = 0;
  for (size_t s = 0; s < strips.size(); s++) {
    std::string joined;
    for (int i = 0; i < per_strip[s]; i++)
      joined += got.at(at++);
    // The sent pieces may be longer than the strip together, so the length is a lower bound and
    // the comparison covers the strip's own bytes.
    ASSERT_GE(joined.size(), strips[s].size());
    EXPECT_EQ(std::vector<uint8_t>(joined.begin(), joined.begin() + long(strips[s].size())), strips[s])
        << "strip " << s;
  }
  // Every recorded send has been assigned to a strip; a surplus send would leave at below the
  // number of files.
  EXPECT_EQ(at, got.size());
  // The next page: none.
  EXPECT_EQ(krel_read_image(&session_, 0, 2), -1);
  EXPECT_EQ(session_.api_error, API_ERR_NOMORE);
}

TEST_F(ImageExports, FormatProbeKeepsThePosition) {
  // The magic 0x3ADE68B1 with its low byte first, followed by an empty page table.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0};
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct fcase {
    std::vector<uint8_t> bytes;
    int32_t format;
  };
  for (const fcase &c : {fcase{raw_tiff(bitmap_text(8, 8, 1)), 77}, fcase{pcx_file(), 79},
                         fcase{dcx, 80}, fcase{bmp, 81},
                         fcase{{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, -1}}) {
    int32_t n = file_token(c.bytes, "probe.bin");
    io_token *t = tok_get(n);
    // Position 5 is neither the start of the file nor its end, so a probe that rewinds or reads on
    // without restoring the position is noticed. The smallest file here has 8 bytes, so the seek
    // is valid for all of them.
    ASSERT_EQ(t->stream->seek(t->stream->handle, 5, 0), 0);
    session_.api_error = 0;
    EXPECT_EQ(krel_get_im_format(&session_, n), c.format);
    EXPECT_EQ(session_.api_error, c.format < 0 ? API_ERR_BADDATA : 0);
    EXPECT_EQ(t->stream->tell(t->stream->handle), 5);
    krel_free_token(&session_, n);
  }
  // A token of the wrong kind and a token that does not exist give different codes.
  int32_t n = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  EXPECT_EQ(krel_get_im_format(&session_, n), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENKIND);
  EXPECT_EQ(krel_get_im_format(&session_, 255), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
}

TEST_F(ImageExports, ViewsAndTheirMapping) {
  connect_peer();
  int32_t size = -1, bpr = -1;
  EXPECT_EQ(krel_make_view(&session_, 0, 0, 10, 10, 5, 5, 1, &size, &bpr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_UNSUPPORTED);
  // A negative result from the peer is handed on as it is. size and bpr start at -1, so the zeros
  // show that the call clears both on failure.
  ctl(PC_RV, -7);
  EXPECT_EQ(krel_make_view(&session_, 0, 0, 10, 10, 5, 5, 0, &size, &bpr), -7);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(bpr, 0);
  // The peer's return value becomes the view's size, and the scripted 32 is the row alignment in
  // bits. 100 pixels round up to four 32-bit words, hence the 16 bytes per row checked below.
  ctl(PC_RV, 5000);
  ctl(PC_GET_VALUE, 32);
  // The image area starts at (3, 7) and is 1000 x 400; the view is 250 x 100, so one view pixel
  // covers 4 x 4 image pixels.
  int32_t v = krel_make_view(&session_, 3, 7, 1000, 400, 250, 100, 0, &size, &bpr);
  ASSERT_GE(v, 0);
  EXPECT_EQ(size, 5000);
  int32_t other = krel_make_view(&session_, 0, 0, 100, 100, 100, 100, 0, &size, &bpr);
  ASSERT_GE(other, 0);
  EXPECT_EQ(bpr, 16);  // 100 pixels at 32-bit alignment
  EXPECT_EQ(tok_get(v)->kind, KREL_TOKEN_VIEW);
  EXPECT_EQ(tok_get(v)->binding, KREL_DATA_VIEW);
  int32_t vx = 0, vy = 0, x = 0, y = 0;
  // The origin is taken off before scaling: (403 - 3) * 250 / 1000 = 100, and (7 - 7) gives 0.
  ASSERT_EQ(krel_i2vmp(&session_, v, 403, 7, &vx, &vy), 0);
  EXPECT_EQ(vx, 100);
  EXPECT_EQ(vy, 0);
  // The way back scales first and then adds the origin: 100 * 1000 / 250 + 3 = 403 and 50 * 400 /
  // 100 + 7 = 207.
  ASSERT_EQ(krel_v2imp(&session_, v, 100, 50, &x, &y), 0);
  EXPECT_EQ(x, 403);
  EXPECT_EQ(y, 207);
  // Round trips land within one scale step.
  for (int32_t px = 3; px < 1003; px += 7) {
    // The division rounds down, so a round trip never moves right and loses at most 3 pixels.
    // Image x 10 becomes (10 - 3) * 250 / 1000 = 1 and returns as 1 * 4 + 3 = 7.
    ASSERT_EQ(krel_i2vmp(&session_, v, px, 100, &vx, &vy), 0);
    ASSERT_EQ(krel_v2imp(&session_, v, vx, vy, &x, &y), 0);
    EXPECT_LE(x, px);
    EXPECT_GT(x, px - 4);
  }
  // A zero side, a result beyond 32 bits, a token that is no view.
  int32_t flat = krel_make_view(&session_, 0, 0, 0, 10, 0, 5, 0, &size, &bpr);
  ASSERT_GE(flat, 0);
  EXPECT_EQ(krel_i2vmp(&session_, flat, 1, 1, &vx, &vy), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  // One view pixel stands for INT32_MAX image pixels, so view x 4 maps to a value beyond 32 bits
  // and must be refused, not wrapped.
  int32_t huge = krel_make_view(&session_, 0, 0, INT32_MAX, 10, 1, 10, 0, &size, &bpr);
  ASSERT_GE(huge, 0);
  EXPECT_EQ(krel_v2imp(&session_, huge, 4, 1, &x, &y), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  int32_t in = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  EXPECT_EQ(krel_i2vmp(&session_, in, 1, 1, &vx, &vy), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADTOKEN);
  EXPECT_EQ(krel_free_token(&session_, v), 0);
}

TEST_F(ImageExports, ApplicationDataGoesInPiecesOf4096) {
  connect_peer();
  int32_t in = krel_make_io_token(&session_, KREL_TOKEN_APP_INPUT, nullptr);
  ASSERT_EQ(krel_image_source(&session_, 74, in, 100), 0);
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i * 5 + 1);
  struct scase {
    int32_t size;
    std::vector<std::string> sends;
  };
  // Length 0 still sends one empty message, marked control=1. A full 4096 bytes is not followed by
  // an empty message, and 4097 leaves a second piece of one byte.
  const std::vector<scase> cases = {
      {0, {"send kind=1 len=0 control=1"}},
      {4095, {"send kind=1 len=4095 control=0"}},
      {4096, {"send kind=1 len=4096 control=0"}},
      {4097, {"send kind=1 len=4096 control=0", "send kind=1 len=1 control=0"}},
      {10000,
       {"send kind=1 len=4096 control=0", "send kind=1 len=4096 control=0",
        "send kind=1 len=1808 control=0"}},
  };
  size_t before = 0;
  std::string all_sent;
  for (const scase &c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(krel_set_data(&session_, in, data.data(), c.size), c.size);
    std::vector<std::string> sends = lines_starting("send ");
    // before counts the lines logged for earlier cases; the lines after it belong to this call.
    ASSERT_EQ(sends.size(), before + c.sends.size());
    EXPECT_EQ(std::vector<std::string>(sends.begin() + long(before), sends.end()), c.sends);
    before = sends.size();
    all_sent.append(reinterpret_cast<const char *>(data.data()), size_t(c.size));
  }
  std::string got;
  // The payloads in order must equal the inputs in order, which shows that no byte is lost,
  // repeated or moved at a piece boundary.
  for (const std::string &d : sent())
    got += d;
  EXPECT_EQ(got, all_sent);
  // Fetching for a view token: the same pieces.
  ctl(PC_RV, 1);
  ctl(PC_GET_VALUE, 8);
  int32_t size, bpr;
  int32_t v = krel_make_view(&session_, 0, 0, 10, 10, 10, 10, 0, &size, &bpr);
  ASSERT_GE(v, 0);
  // One byte more than the largest request. The 0xEE at the end must survive, which shows that the
  // call stays within the length it was given.
  std::vector<uint8_t> buf(10001, 0xEE);
  for (int32_t n : {0, 4095, 4096, 4097, 10000})
    EXPECT_EQ(krel_get_data(&session_, v, buf.data(), n), n);
  EXPECT_EQ(buf[10000], 0xEE);
  std::vector<std::string> recvs = lines_starting("recv ");
  // The five requests take 1, 1, 1, 2 and 3 receive calls, cut at 4096 like the sends. The last
  // one asks for 10000 - 8192 = 1808 bytes.
  ASSERT_EQ(recvs.size(), 1u + 1 + 1 + 2 + 3);
  // Compares the front of the line, up to the requested length. What follows depends on the peer's
  // answer.
  EXPECT_EQ(recvs[0].substr(0, 21), "recv kind=5 want=0 ga");
  EXPECT_EQ(recvs.back().substr(0, 24), "recv kind=5 want=1808 ga");
  // Wrong kinds.
  EXPECT_EQ(krel_get_data(&session_, in, buf.data(), 4), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENKIND);
  EXPECT_EQ(krel_set_data(&session_, v, buf.data(), 4), -1);
  EXPECT_EQ(session_.api_error, API_ERR_TOKENKIND);
}

TEST_F(ImageExports, RegionExportsCleanTheirItems) {
  connect_peer();
  // A count of 2 with a null item array is refused, while a count of 0 needs no array.
  EXPECT_EQ(krel_inspect_region(&session_, 1, 2, nullptr, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  EXPECT_EQ(krel_inspect_region(&session_, 1, 0, nullptr, nullptr), 0);
  // Tag 5 carries no data: a stray length and pointer are cleared before
  // the items are encoded.
  uint8_t stray[64] = {};
  uint8_t text[4] = {'a', 'b', 'c', 0};
  value_item items[2] = {{5, 9, 64, stray}, {22, 0, 4, text}};
  EXPECT_EQ(krel_set_region(&session_, 3, 2, items, nullptr), 0);
  // The clearing happens in the caller's own array, so items handed to krel_set_region can come
  // back changed.
  EXPECT_EQ(items[0].length, 0);
  EXPECT_EQ(items[0].data, nullptr);
  EXPECT_EQ(krel_set_region(&session_, 3, 1, nullptr, nullptr), -1);
  EXPECT_EQ(session_.api_error, API_ERR_BADARG);
  EXPECT_EQ(krel_clear_region(&session_, 3), 0);
  EXPECT_EQ(krel_reset_region_index(&session_, 1), 0);
  // Starts out zeroed, so the 1 found in x was written by the call.
  valid_im vi{};
  EXPECT_EQ(krel_get_valid_im(&session_, &vi), 0);
  EXPECT_EQ(vi.x, 1);
}
