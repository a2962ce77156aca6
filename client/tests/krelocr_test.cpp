// krelocr_test.cpp: the whole road through the real processes: krelocr
// (and the library in this process) start krelsvc, pages of known text
// go through the client's readers, the server and the engine, and their
// text comes back. A multi-page TIFF of G4 and uncompressed pages read in
// order, each page as good as the engine reads it in-process; the same
// page as PCX, DCX and BMP; a cancel in the middle of a page; the server
// killed in the middle of a run; bad files; the output kinds.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krelapi.h"
#include "pages.h"
#include "run.h"
#include "score.h"

namespace {

// ---- files -------------------------------------------------------------------

std::string file_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  return bool(f);
}

void rm_tree(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    std::string p = dir + "/" + n;
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      rm_tree(p);
    else
      unlink(p.c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

// An uncompressed one-strip bilevel TIFF (0 is white).
bool write_tiff_raw(const std::string &path, const PC_PAGE &p) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr)
    return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, float(PC_DPI));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, float(PC_DPI));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  bool ok = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(p.rows.data()),
                                  tmsize_t(p.rows.size())) >= 0;
  TIFFClose(t);
  return ok;
}

// An uncompressed bilevel TIFF with its directory ahead of the strip, as
// some writers lay it out (0 is white).
std::string tiff_directory_first(const PC_PAGE &p) {
  std::string out = std::string("II*\0", 4);
  auto le16 = [&](uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); };
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      out += char(v >> (8 * i) & 0xFF);
  };
  const uint32_t entries = 9, data_at = 8 + 2 + 12 * entries + 4;
  le32(8);
  le16(entries);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
    le16(tag), le16(type), le32(1);
    if (type == 3)
      le16(value), le16(0);
    else
      le32(value);
  };
  entry(256, 4, uint32_t(p.width));
  entry(257, 4, uint32_t(p.height));
  entry(258, 3, 1);
  entry(259, 3, 1);
  entry(262, 3, 0);
  entry(273, 4, data_at);
  entry(277, 3, 1);
  entry(278, 4, uint32_t(p.height));
  entry(279, 4, uint32_t(p.rows.size()));
  le32(0);
  out.append(reinterpret_cast<const char *>(p.rows.data()), p.rows.size());
  return out;
}

// An 8-bit grey TIFF, white.
bool write_tiff_grey(const std::string &path, int width, int height) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr)
    return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
  std::vector<uint8_t> rows(size_t(width) * size_t(height), 0xFF);
  bool ok = TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) >= 0;
  TIFFClose(t);
  return ok;
}

// A 1-bit, 1-plane PCX page (the usual run-length coding; a set bit is
// white in PCX, black in our rows), rows padded to an even byte count.
std::string pcx_bytes(const PC_PAGE &p) {
  const int stride = p.stride(), line = (stride + 1) & ~1;
  std::string h(128, '\0');
  auto le16 = [&](int at, int v) {
    h[at] = char(v & 0xFF);
    h[at + 1] = char(v >> 8 & 0xFF);
  };
  h[0] = 10;
  h[1] = 5;
  h[2] = 1;
  h[3] = 1;
  le16(8, p.width - 1);
  le16(10, p.height - 1);
  le16(12, PC_DPI);
  le16(14, PC_DPI);
  h[16 + 3] = h[16 + 4] = h[16 + 5] = char(0xFF);  // palette: 0 black, 1 white
  h[65] = 1;
  le16(66, line);
  le16(68, 1);
  std::string out = h;
  std::vector<uint8_t> row(size_t(line), 0xFF);
  for (int y = 0; y < p.height; y++) {
    for (int i = 0; i < stride; i++)
      row[size_t(i)] = uint8_t(~p.rows[size_t(y) * size_t(stride) + size_t(i)]);
    if (p.width % 8 != 0)
      row[size_t(stride - 1)] |= uint8_t(0xFF >> (p.width % 8));
    for (int i = 0; i < line;) {
      int run = 1;
      while (i + run < line && run < 63 && row[size_t(i + run)] == row[size_t(i)])
        run++;
      if (run > 1 || (row[size_t(i)] & 0xC0) == 0xC0)
        out += char(0xC0 | run);
      out += char(row[size_t(i)]);
      i += run;
    }
  }
  return out;
}

// A DCX file of PCX pages: the magic, the page table ended by 0, the pages.
std::string dcx_bytes(const std::vector<std::string> &pages) {
  std::string out;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      out += char(v >> (8 * i) & 0xFF);
  };
  le32(0x3ADE68B1u);
  uint32_t at = uint32_t(4 + 4 * (pages.size() + 1));
  for (const std::string &p : pages) {
    le32(at);
    at += uint32_t(p.size());
  }
  le32(0);
  for (const std::string &p : pages)
    out += p;
  return out;
}

// ---- pages ---------------------------------------------------------------------

#define URW "/usr/share/fonts/opentype/urw-base35/"

// One-column pages of known text in a face the language pack is trained on.
const std::vector<PC_PAGE_SPEC> &road_pages() {
  static const std::vector<PC_PAGE_SPEC> pages = {
      {"first", 2400, 901, 150,
       {{0, URW "NimbusRoman-Regular.otf", 12, false,
         "The river rose slowly through the night, and by morning the low fields "
         "along the road were under water. Nobody in the village could remember "
         "a flood like it."}}},
      {"second", 2400, 901, 150,
       {{0, URW "NimbusRoman-Regular.otf", 12, false,
         "Three boats were taken out before noon to carry bread and blankets to "
         "the farms on the hill, where the families waited on their roofs and "
         "waved to the crews."}}},
      {"third", 2400, 901, 150,
       {{0, URW "NimbusRoman-Regular.otf", 12, false,
         "By the end of the week the water had gone down again, leaving a thin "
         "layer of mud on every floor and a line on the walls to show how high "
         "it had been."}}},
  };
  return pages;
}

bool pc_render_sample(PC_PAGE *out) { return pc_page_render(pc_sample_page(), out); }

double cer_of(const std::string &truth, const std::string &read) {
  return pc_score(pc_from_engine(truth), pc_from_engine(read)).cer;
}

// ---- processes -------------------------------------------------------------------

struct proc_result {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

pid_t spawn(const std::vector<std::string> &args, const std::string &out,
            const std::string &err) {
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0)
      _exit(120);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid)
    return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The children of a process (from /proc).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::istringstream in(file_text(path));
  pid_t c;
  while (in >> c)
    out.push_back(c);
  return out;
}

int32_t app_window_none = 0;

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kroad.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string run = dir_ + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    static int counter = 0;
    setenv("KREL_RUNDIR", run.c_str(), 1);
    setenv("KREL_RPC_BLOCK", ("road" + std::to_string(getpid()) + "-" +
                              std::to_string(++counter)).c_str(), 1);
    // The library finds krelsvc beside itself and the server its pack
    // beside itself, as for any user.
    unsetenv("KREL_SERVER");
    unsetenv("QELDEBUG");
  }
  void TearDown() override {
    if (s_ != nullptr && s_ != KREL_NO_SESSION)
      krel_destroy(s_);
    unsetenv("KREL_RUNDIR");
    unsetenv("KREL_RPC_BLOCK");
    if (std::getenv("KROAD_KEEP") == nullptr) rm_tree(dir_);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // krelocr with the arguments; its exit code, standard output and error.
  proc_result krelocr(std::vector<std::string> args) {
    args.insert(args.begin(), KRELOCR_PATH);
    proc_result r;
    static int n = 0;
    std::string out = path("out" + std::to_string(++n)), err = out + ".err";
    r.status = wait_status(spawn(args, out, err));
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
  }

  static const PC_PAGE &page(int i) {
    static std::vector<PC_PAGE> drawn = [] {
      std::vector<PC_PAGE> v(road_pages().size());
      for (size_t k = 0; k < v.size(); k++)
        pc_page_render(road_pages()[k], &v[k]);
      return v;
    }();
    return drawn[size_t(i)];
  }

  // The in-process text of a page, through the engine's entries.
  static std::string in_process_text(const PC_PAGE &p) {
    static bool started = false;
    if (!started) {
      const char *what = "";
      if (pc_engine_start(KREL_ENGLISH_LC, &what) != 0)
        return "<engine start failed: " + std::string(what) + ">";
      started = true;
    }
    PC_READ r;
    if (pc_read_rows(p.rows.data(), p.width, p.height, PC_DPI, &r) != 0)
      return "<read failed>";
    return r.text;
  }

  // A session of the library in this process (no window of the test's:
  // the library makes its own), with the language loaded and a document.
  void session_open() {
    krel_init_record r{};
    r.app_window = uint32_t(app_window_none);
    r.heap_kb = 512 * 1024;
    r.sweep_interval = 1;
    r.timeout = 60;
    s_ = krel_initialize(&r);
    ASSERT_NE(s_, KREL_NO_SESSION) << krel_get_errno(nullptr);
    int32_t ids[31] = {}, count = 0;
    ASSERT_EQ(krel_get_langs(s_, ids, &count), 0);
    ASSERT_GE(count, 1);
    ASSERT_EQ(krel_load_language(s_, ids[0]), 0);
    std::string text;
    ASSERT_EQ(drive(&text), 0) << krel_get_errno(s_);
    ASSERT_EQ(krel_start_document(s_, 102, "road"), 0) << krel_get_errno(s_);
    sink_ = krel_make_io_token(s_, KREL_TOKEN_VIEW, nullptr);
    ASSERT_GE(sink_, 0);
    ASSERT_EQ(krel_text_sink(s_, sink_), 0);
  }

  // The status loop to the end of the operation, collecting page text; 0
  // or the API error.
  int32_t drive(std::string *text, int max_polls = 200000) {
    for (int i = 0; i < max_polls; i++) {
      status_block b{};
      int32_t r = krel_get_status(s_, &b);
      if (r < 0)
        return krel_get_errno(s_) != 0 ? krel_get_errno(s_) : 667;
      if (b.text_bytes > 0 && sink_ >= 0) {
        std::vector<char> buf(size_t(b.text_bytes));
        int32_t got = krel_get_data(s_, sink_, buf.data(), b.text_bytes);
        if (got < 0)
          return krel_get_errno(s_);
        text->append(buf.data(), size_t(got));
        continue;
      }
      if (r == 0 && (b.state == 0 || b.state == 1))
        return 0;
      if (r == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return -2;
  }

  // Three pages joined with tiffcp: G4, uncompressed, G4.
  std::string three_page_tiff() {
    std::vector<std::string> parts;
    for (int i = 0; i < 3; i++) {
      std::string f = path("part" + std::to_string(i) + ".tif");
      if (i == 1)
        EXPECT_TRUE(write_tiff_raw(f, page(i)));
      else
        EXPECT_EQ(pc_write_g4(f.c_str(), page(i)), 0);
      parts.push_back(f);
    }
    std::string joined = path("three.tif");
    std::string cmd = "tiffcp '" + parts[0] + "' '" + parts[1] + "' '" + parts[2] + "' '" +
                      joined + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return joined;
  }

  std::string dir_;
  session_record *s_ = nullptr;
  int32_t sink_ = -1;
};

// Page texts of a plain output: pages are parted by a form feed.
std::vector<std::string> pages_of(const std::string &out) {
  std::vector<std::string> v;
  size_t at = 0;
  for (;;) {
    size_t ff = out.find('\f', at);
    v.push_back(out.substr(at, ff == std::string::npos ? std::string::npos : ff - at));
    if (ff == std::string::npos)
      break;
    at = ff + 1;
  }
  if (!v.empty() && v.back().find_first_not_of(" \r\n") == std::string::npos)
    v.pop_back();
  return v;
}

// The margin by which the road may read a page worse than the engine does
// in-process (percentage points of the character error rate): the same
// engine on the same pixels should give the same words.
constexpr double kCerMargin = 1.0;

}  // namespace

// G4 and uncompressed pages joined into one file come out page by page in
// file order, each as good as the engine reads it in-process.
TEST_F(Road, MultiPageTiffPageByPageInOrder) {
  const std::string tif = three_page_tiff();
  proc_result r = krelocr({tif});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // quiet when standard error is not a terminal
  std::vector<std::string> got = pages_of(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(road_pages()[size_t(i)].name);
    const PC_PAGE &p = page(i);
    double road = cer_of(p.truth, got[size_t(i)]);
    double in_process = cer_of(p.truth, in_process_text(p));
    EXPECT_LE(road, in_process + kCerMargin) << "road: " << got[size_t(i)]
                                             << "\nin-process: " << in_process_text(p);
    // Each page is its own text, not its neighbour's.
    for (int j = 0; j < 3; j++) {
      if (j != i) {
        EXPECT_LT(road, cer_of(page(j).truth, got[size_t(i)]));
      }
    }
  }
}

// The same page as PCX, DCX and BMP gives the TIFF's text.
TEST_F(Road, PcxDcxAndBmpGiveTheTiffText) {
  const PC_PAGE &p = page(0);
  const std::string tif = path("page.tif");
  ASSERT_EQ(pc_write_g4(tif.c_str(), p), 0);
  proc_result want = krelocr({tif});
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_LT(cer_of(p.truth, want.out), 25.0) << want.out;

  ASSERT_TRUE(write_file(path("page.pcx"), pcx_bytes(p)));
  ASSERT_TRUE(write_file(path("page.dcx"), dcx_bytes({pcx_bytes(p)})));
  std::string cmd = "convert '" + tif + "' -type bilevel 'BMP3:" + path("page.bmp") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char *name : {"page.pcx", "page.dcx", "page.bmp"}) {
    SCOPED_TRACE(name);
    proc_result got = krelocr({path(name)});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
  }
  // A DCX of two pages gives what a TIFF of the same two pages gives (the
  // second page is read after the first in one document, as in any file).
  ASSERT_TRUE(write_file(path("two.dcx"), dcx_bytes({pcx_bytes(page(1)), pcx_bytes(p)})));
  ASSERT_EQ(pc_write_g4(path("second.tif").c_str(), page(1)), 0);
  cmd = "tiffcp '" + path("second.tif") + "' '" + tif + "' '" + path("two.tif") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  proc_result two_tif = krelocr({path("two.tif")});
  ASSERT_EQ(two_tif.status, 0) << two_tif.err;
  proc_result two = krelocr({path("two.dcx")});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, two_tif.out);
  std::vector<std::string> got = pages_of(two.out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(cer_of(page(1).truth, got[0]), 25.0) << got[0];
  EXPECT_LT(cer_of(p.truth, got[1]), 25.0) << got[1];
}

// A cancel in the middle of a page, while it is being prepared and while
// it is being recognised: polls come back to idle and the next page of the
// file comes out as well as the engine reads it.
TEST_F(Road, CancelInTheMiddleOfAPageThenTheNextPage) {
  const std::string tif = three_page_tiff();
  const struct {
    const char *what;
    bool recognising;  // wait until some of the page is recognised
  } cases[] = {{"while preparing", false}, {"while recognising", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    session_open();
    int32_t in = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, tif.c_str());
    ASSERT_GE(in, 0);
    ASSERT_EQ(krel_set_preprocessing(s_, 0x8), 0);  // zoning
    ASSERT_EQ(krel_image_source(s_, KREL_FMT_TIFF, in, 100), 0);
    ASSERT_EQ(krel_read_image(s_, 0, 1), 0) << krel_get_errno(s_);
    ASSERT_EQ(krel_recognize(s_), 0);
    // The page goes over; the server is then busy with it.
    bool now = false;
    for (int i = 0; i < 200000 && !now; i++) {
      status_block b{};
      int32_t r = krel_get_status(s_, &b);
      ASSERT_GE(r, 0) << krel_get_errno(s_);
      ASSERT_FALSE(r == 0 && (b.state == 0 || b.state == 1)) << "the page ended before the cancel";
      const int32_t recognised = krel_get_percent_recognized(s_);
      now = b.state == 2 && b.percent == 100 && (c.recognising ? recognised > 0 : recognised == 0);
    }
    ASSERT_TRUE(now);
    ASSERT_EQ(krel_cancel(s_), 0) << krel_get_errno(s_);
    for (int i = 0; i < 3; i++) {
      status_block b{};
      ASSERT_EQ(krel_get_status(s_, &b), 0) << krel_get_errno(s_);
      EXPECT_TRUE(b.state == 0 || b.state == 1) << b.state;
      EXPECT_EQ(b.text_bytes, 0);
    }
    std::string text;
    ASSERT_EQ(krel_read_image(s_, 0, 2), 0) << krel_get_errno(s_);
    ASSERT_EQ(krel_recognize(s_), 0);
    ASSERT_EQ(drive(&text), 0);
    const PC_PAGE &next = page(1);
    EXPECT_LE(cer_of(next.truth, text), cer_of(next.truth, in_process_text(next)) + kCerMargin)
        << text;
    ASSERT_EQ(krel_destroy(s_), 0);
    s_ = nullptr;
    sink_ = -1;
  }
}

// The server killed while krelocr runs: krelocr says so (685) and exits
// with its server code; the next run starts a new server and reads the
// whole file.
TEST_F(Road, ServerKilledInTheMiddleOfARun) {
  const std::string tif = three_page_tiff();
  const std::string out = path("kill.out"), err = path("kill.err");
  pid_t ocr = spawn({KRELOCR_PATH, tif}, out, err);
  ASSERT_GT(ocr, 0);
  // The first page's text, then the server is killed during the second.
  pid_t server = 0;
  for (int i = 0; i < 20000; i++) {
    std::vector<pid_t> c = children_of(ocr);
    if (!c.empty())
      server = c.front();
    if (server != 0 && file_text(out).find('\f') != std::string::npos)
      break;
    usleep(1000);
  }
  ASSERT_NE(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_EQ(wait_status(ocr), 6);
  const std::string e = file_text(err);
  EXPECT_NE(e.find(tif + ": page 2: "), std::string::npos) << e;
  EXPECT_NE(e.find("(error 685)"), std::string::npos) << e;
  EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
  proc_result again = krelocr({tif});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(pages_of(again.out).size(), 3u);

  // Through the library in this process: the server killed while it
  // recognises; the next call fails with 685, the session's end leaves no
  // dead child behind, and a new session reads the page.
  session_open();
  int32_t in = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, tif.c_str());
  ASSERT_EQ(krel_set_preprocessing(s_, 0x8), 0);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_TIFF, in, 100), 0);
  ASSERT_EQ(krel_read_image(s_, 0, 1), 0) << krel_get_errno(s_);
  ASSERT_EQ(krel_recognize(s_), 0);
  status_block b{};
  for (int i = 0; i < 200000 && !(b.state == 2 && b.percent == 100); i++) {
    b = status_block{};
    ASSERT_GE(krel_get_status(s_, &b), 0) << krel_get_errno(s_);
  }
  std::vector<pid_t> servers = children_of(getpid());
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(kill(servers[0], SIGKILL), 0);
  int32_t r = 0;
  for (int i = 0; i < 1000 && r >= 0; i++) {
    b = status_block{};
    r = krel_get_status(s_, &b);
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(krel_get_errno(s_), 685);
  krel_destroy(s_);
  s_ = nullptr;
  EXPECT_TRUE(children_of(getpid()).empty());
  session_open();
  in = krel_make_io_token(s_, KREL_TOKEN_FILE_READ, tif.c_str());
  ASSERT_EQ(krel_set_preprocessing(s_, 0x8), 0);
  ASSERT_EQ(krel_image_source(s_, KREL_FMT_TIFF, in, 100), 0);
  ASSERT_EQ(krel_read_image(s_, 0, 1), 0) << krel_get_errno(s_);
  ASSERT_EQ(krel_recognize(s_), 0);
  std::string text;
  ASSERT_EQ(drive(&text), 0);
  EXPECT_LE(cer_of(page(0).truth, text), cer_of(page(0).truth, in_process_text(page(0))) + kCerMargin)
      << text;
}

// Files krelocr cannot read: one line naming the file (and the page, once
// one is being read), the reason and the error number, and an exit code
// by kind of fault. Nothing is written to standard output.
TEST_F(Road, BadInputGetsOneLineAndItsExitCode) {
  const PC_PAGE &p = page(0);
  ASSERT_EQ(pc_write_g4(path("good.tif").c_str(), p), 0);
  const std::string good = file_text(path("good.tif"));
  ASSERT_TRUE(write_file(path("empty.tif"), ""));
  // libtiff writes the directory behind the strip: cut, the file has no
  // page left. With the directory first, cut inside the strip.
  ASSERT_TRUE(write_file(path("cut.tif"), good.substr(0, good.size() / 3)));
  ASSERT_TRUE(write_file(path("cut_header.tif"), good.substr(0, 6)));
  std::string raw = tiff_directory_first(p);
  ASSERT_TRUE(write_file(path("cut_strip.tif"), raw.substr(0, raw.size() / 2)));
  ASSERT_TRUE(write_file(path("notes.txt"), "These are notes, not a page.\n"));
  // 8-bit pages: a grey TIFF, and the PCX ImageMagick writes (8 bits a
  // pixel with a palette, even for two colours).
  ASSERT_TRUE(write_tiff_grey(path("grey.tif"), 200, 100));
  std::string cmd = "convert '" + path("good.tif") + "' '" + path("grey.pcx") + "' && " +
                    "convert '" + path("good.tif") + "' -type bilevel 'BMP3:" + path("page.bmp") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string bmp = file_text(path("page.bmp"));
  ASSERT_TRUE(write_file(path("cut.bmp"), bmp.substr(0, bmp.size() / 2)));
  // PCX and DCX pages whose runs end before the last row.
  const std::string pcx = pcx_bytes(p);
  ASSERT_TRUE(write_file(path("cut.pcx"), pcx.substr(0, pcx.size() / 2)));
  const std::string dcx = dcx_bytes({pcx, pcx});
  ASSERT_TRUE(write_file(path("cut.dcx"), dcx.substr(0, dcx.size() - pcx.size() / 2)));
  PC_PAGE wide;
  wide.width = 40000;
  wide.height = 4;
  wide.rows.assign(size_t(wide.stride()) * 4, 0);
  ASSERT_TRUE(write_tiff_raw(path("wide.tif"), wide));
  PC_PAGE tall;
  tall.width = 8;
  tall.height = 33000;
  tall.rows.assign(size_t(tall.height), 0);
  ASSERT_TRUE(write_tiff_raw(path("tall.tif"), tall));

  const char *not_image = "not an image file krelocr reads, or a damaged one (error 673)";
  const char *not_bilevel = "page 1: unsupported image (pages must be 1 bit deep) (error 675)";
  const char *too_large = "page 1: the page is over 32767 pixels on a side, or its header is bad (error 669)";
  const struct {
    const char *file;
    std::string says;  // after "krelocr: FILE: "
    int exit;
    bool first_page = false;  // the first page's text came out before the fault
  } cases[] = {
      {"missing.tif", "cannot open the file (error 671)", 3},
      {"empty.tif", not_image, 4},
      {"cut_header.tif", not_image, 4},
      {"notes.txt", not_image, 4},
      {"cut.tif", "page 1: the file holds no page (error 687)", 4},
      {"cut_strip.tif", "page 1: the file is cut short (error 707)", 4},
      {"cut.bmp", "page 1: the file is cut short (error 707)", 4},
      {"cut.pcx", "page 1: the file is cut short (error 707)", 4},
      {"cut.dcx", "page 2: the file is cut short (error 707)", 4, true},
      {"grey.tif", not_bilevel, 5},
      {"grey.pcx", not_bilevel, 5},
      {"wide.tif", too_large, 5},
      {"tall.tif", too_large, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    proc_result r = krelocr({path(c.file)});
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.err, "krelocr: " + path(c.file) + ": " + c.says + "\n");
    if (c.first_page) {
      EXPECT_EQ(pages_of(r.out).size(), 1u) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
  // The whole file as it was read its page.
  ASSERT_TRUE(write_file(path("whole.tif"), raw));
  proc_result whole = krelocr({path("whole.tif")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_LT(cer_of(p.truth, whole.out), 25.0) << whole.out;
}

// Each output kind: the plain kinds part pages with a form feed, the
// field kind frames its zones, the tagged kinds write their records; -o
// writes to a file and leaves standard output empty; an unknown kind is a
// usage error.
TEST_F(Road, OutputKinds) {
  const PC_PAGE &p = page(0);
  const std::string tif = path("page.tif");
  ASSERT_EQ(pc_write_g4(tif.c_str(), p), 0);
  const struct {
    const char *kind;
    const char *starts;     // the text begins with this
    const char *contains;   // and holds this
    bool words;             // the page's words are in it as text
  } cases[] = {
      {"plain", "", "\f", true},
      {"fields", "<beginfield>", "<endfield>", true},
      {"tagged", "\r\n[a;\"KPAG.10.0\";E;", "[p;1;", false},
      {"tagged-l", "", "[p;1;", false},
      {"fa", "[a\"FA0.10X\";", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    proc_result r = krelocr({"-k", c.kind, tif});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, std::strlen(c.starts), c.starts), 0) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out.substr(0, 200);
    if (c.words) {
      EXPECT_LT(cer_of(p.truth, r.out), 25.0) << r.out;
    }
  }
  proc_result to_file = krelocr({"-o", path("text.txt"), tif});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(file_text(path("text.txt")), krelocr({tif}).out);
  proc_result unknown = krelocr({"-k", "rtf", tif});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown kind \"rtf\""), std::string::npos) << unknown.err;
}

// krelocr on a pseudo-terminal: what it drew there, its exit status.
std::string on_terminal(const std::string &tif, const std::string &out, int *status) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty";
    return "";
  }
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0)
      _exit(120);
    dup2(o, 1);
    execl(KRELOCR_PATH, KRELOCR_PATH, tif.c_str(), static_cast<char *>(nullptr));
    _exit(121);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0)
      break;
    screen.append(buf, size_t(n));
  }
  close(master);
  *status = wait_status(pid);
  return screen;
}

// Pages of the test's text written by libtiff with a reduced-resolution
// image (a blank thumbnail) behind the first: it is not a page.
bool write_tiff_with_thumbnail(const std::string &path, const std::vector<const PC_PAGE *> &pages) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr)
    return false;
  bool ok = true;
  auto directory = [&](uint32_t kind, int w, int h, const uint8_t *rows, size_t bytes) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, kind);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(PC_DPI));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(PC_DPI));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    ok = ok && TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(rows), tmsize_t(bytes)) >= 0 &&
         TIFFWriteDirectory(t);
  };
  const std::vector<uint8_t> thumb(size_t(16) * 50, 0);
  for (size_t i = 0; i < pages.size(); i++) {
    const PC_PAGE &p = *pages[i];
    directory(FILETYPE_PAGE, p.width, p.height, p.rows.data(), p.rows.size());
    if (i == 0)
      directory(FILETYPE_REDUCEDIMAGE, 128, 50, thumb.data(), thumb.size());
  }
  TIFFClose(t);
  return ok;
}

// Standard error a terminal: a progress line for each page, "page n of m"
// with the two percentages, cleared at the end.
TEST_F(Road, ProgressBarOnATerminal) {
  const std::string tif = three_page_tiff();
  const std::string out = path("bar.out");
  int status = -1;
  std::string screen = on_terminal(tif, out, &status);
  EXPECT_EQ(status, 0) << screen;
  for (const char *want : {"page 1 of 3 [", "page 2 of 3 [", "page 3 of 3 [", "received 100%",
                           "recognised"})
    EXPECT_NE(screen.find(want), std::string::npos) << want << "\n" << screen;
  // The last thing written clears the line.
  EXPECT_EQ(screen.substr(screen.size() >= 4 ? screen.size() - 4 : 0), "\r\033[K");
  EXPECT_EQ(pages_of(file_text(out)).size(), 3u);
  // A thumbnail directory is not counted as a page, nor read as one.
  const std::string thumbed = path("thumbnail.tif");
  ASSERT_TRUE(write_tiff_with_thumbnail(thumbed, {&page(0), &page(1)}));
  screen = on_terminal(thumbed, out, &status);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("page 1 of 2 ["), std::string::npos) << screen;
  EXPECT_NE(screen.find("page 2 of 2 ["), std::string::npos) << screen;
  EXPECT_EQ(screen.find(" of 3 ["), std::string::npos) << screen;
  EXPECT_EQ(pages_of(file_text(out)).size(), 2u);
}

// scripts/run without a file draws its sample page and prints the text
// read from it; with a file, that file's text.
TEST_F(Road, ScriptsRunWithoutAndWithAFile) {
  setenv("KREL_RUN_BUILD", KREL_BUILD_DIR, 1);  // this tree, as it is
  setenv("KREL_RUN_OUT", path("run-out").c_str(), 1);
  const std::string script = KREL_SOURCE_DIR "/scripts/run";
  proc_result sample;
  sample.status = wait_status(spawn({"/bin/bash", script}, path("run.out"), path("run.err")));
  sample.out = file_text(path("run.out"));
  sample.err = file_text(path("run.err"));
  ASSERT_EQ(sample.status, 0) << sample.err;
  PC_PAGE drawn;
  ASSERT_TRUE(pc_render_sample(&drawn));
  EXPECT_EQ(file_text(path("run-out/sample.truth.txt")), drawn.truth + "\n");
  EXPECT_LE(cer_of(drawn.truth, sample.out),
            cer_of(drawn.truth, in_process_text(drawn)) + kCerMargin)
      << sample.out;
  EXPECT_NE(sample.err.find("run-out/sample.tif"), std::string::npos) << sample.err;

  const std::string tif = path("first.tif");
  ASSERT_EQ(pc_write_g4(tif.c_str(), page(0)), 0);
  proc_result file;
  file.status = wait_status(spawn({"/bin/bash", script, tif}, path("file.out"), path("file.err")));
  ASSERT_EQ(file.status, 0) << file_text(path("file.err"));
  EXPECT_EQ(file_text(path("file.out")), krelocr({tif}).out);
  unsetenv("KREL_RUN_BUILD");
  unsetenv("KREL_RUN_OUT");
}
