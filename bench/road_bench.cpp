// bench_road: a page file recognised to plain text through the client
// library and the server process, against the engine doing the same
// entries in this process.
//
//   road_<page>  ours: in an open session (not timed: the language
//                loaded, zoning asked for, a document started, a view
//                token bound as the text sink), a file token on the page's
//                G4 TIFF, krel_read_image, krel_recognize and the status
//                loop until the page's text has been fetched from the view
//                into memory. ref: the same page's
//                TIFF strips read from the file, then the entries krelsvc
//                makes for it (acquisition in the client's 4096-byte
//                pieces, zoning, recognition, the page text of kind 102) in the
//                engine started here with the same values. The two texts
//                must be the same.
//
//   road_vs_tesseract_<page>  ours: the process `krelocr FILE` on the
//                page's TIFF (it opens its own session, so a server start
//                is part of it); ref: `tesseract FILE stdout` with
//                OMP_THREAD_LIMIT=1 on the same file. Each must exit 0 with
//                text on its standard output.
//
// Pages: the small sample page and a two-column A4 page at 300 dpi.
// ROAD_BENCH_KEEP=DIR keeps the run's files and writes both texts there.
#include "bench_util.h"

#include "enginerun.h"
#include "pages.h"

#include <api/acq.h>
#include <api/engine.h>
#include <api/iop.h>
#include <api/prepctl.h>
#include <api/recogctl.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <output/text_out.h>
#include <page/band.h>
#include <page/decode.h>
#include <page/prep.h>
#include <page/region.h>
#include <recog/lang.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "platform/msgwin.h"
#include "platform/status.h"

extern char** environ;

namespace {

constexpr int kHeapKb = 65536;   // both sides' engine heap
constexpr int kOutputKind = 102;  // plain text
constexpr size_t kPiece = 4096;  // the client's largest image piece
constexpr uint32_t kZoning = 0x8;  // the preprocessing setting that zones the page
constexpr int kReps = 25;          // each side's best of, alternating

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- the engine in this process ----------------------------------------

void* buf_alloc(size_t n) { return std::malloc(n); }
void buf_free(void* p) { std::free(p); }

// Start-up as the server makes it for a session of kHeapKb: the memory
// and span maxima, then its values after start-up; the language pack and
// a document session of kind 102.
bool engine_start(const char* lc) {
  const ENGINE_RUN run{kHeapKb, true, lc, kOutputKind, "page"};
  return engine_run_start(&run, nullptr) == 0;
}

void engine_stop() { engine_run_stop(); }

// One page file to its text: the strips read, acquisition of T.6 data in
// pieces, recognition, the page text.
bool engine_page(const std::string& tif, std::string* text) {
  std::vector<std::vector<uint8_t>> strips;
  int w = 0, h = 0, rps = 0;
  if (pc_read_g4_strips(tif.c_str(), &strips, &w, &h, &rps) != 0) return false;
  int32_t percent = 100;
  if (D_ResetAcquisition(1, PREP_KIND_T6, &percent, 0, PC_DPI, PC_DPI, 0, 0, h, w, 1, (w + 7) / 8, 0,
                         rps, 0, 1, 0) < 0)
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
  KDL_BYTEBUF* out = BytebufNew(2048, 1024, buf_alloc, buf_free);
  KDL_IOP iop;
  SetIop(&iop, out, IOP_KIND_BYTEBUF);
  const int32_t rc = D_GetPageText(&iop, kOutputKind, 1);
  text->assign(reinterpret_cast<const char*>(out->data), size_t(out->write - out->data));
  BytebufFree(out);
  return rc >= 0 || rc == -590;
}

// ---- through the client library and the server --------------------------

int32_t app_proc(plat_hwnd w, uint32_t m, uint32_t wp, uint32_t lp) {
  return m == WM_TIMER ? 0 : plat_def_proc(w, m, wp, lp);
}

constexpr uint32_t kNotify = 0xC321;  // the application's notification message
constexpr int kWaitMs = 50;           // the longest wait for one

// Takes every notification waiting; true when there was one.
bool drain_notifications(plat_hwnd app) {
  bool any = false;
  plat_msg m{};
  while (plat_peek(&m, app, kNotify, kNotify, PLAT_PM_REMOVE) == 1) any = true;
  return any;
}

// The status loop until the operation ends, the page text that arrives
// for the view token `sink` appended to *text. While the server is busy
// the application waits for its notification (a state change), as a
// windowed application would, instead of asking again at once. The
// notifications waiting when it asks are answered by that question: they
// are taken first, so that only a later one brings the next.
bool finish(session_record* s, plat_hwnd app, int32_t sink = -1, std::string* text = nullptr) {
  char piece[4096];
  for (long i = 0; i < 1000000; i++) {
    drain_notifications(app);
    status_block b{};
    const int32_t r = krel_get_status(s, &b);
    if (r < 0) return false;
    const bool ended = r == 0 && (b.state == 0 || b.state == 1);
    if (b.text_bytes > 0 && sink >= 0) {
      const int32_t got = krel_get_data(s, sink, piece, std::min<int32_t>(b.text_bytes, sizeof piece));
      if (got < 0) return false;
      text->append(piece, size_t(got));
      // The operation had ended and its last text has been taken.
      if (ended && got == b.text_bytes) return true;
      continue;
    }
    if (ended && b.text_bytes == 0) return true;
    if (r == 1) continue;  // the library moved data: asked again at once
    // Busy: the next state change brings a notification.
    plat_msg m{};
    if (plat_peek(&m, app, kNotify, kNotify, PLAT_PM_NOREMOVE) != 1) plat_wait(kWaitMs);
  }
  return false;
}

// An application's session: the language loaded, zoning asked for, a
// document started and a view token bound as the page-text sink, once;
// then per page a file token on the page file, read and recognised.
struct Road {
  plat_hwnd app = 0;
  session_record* s = nullptr;
  int32_t sink = -1;

  bool open() {
    if (plat_win_create("RoadBenchApp", "app", app_proc, &app) != PLAT_OK) return false;
    krel_init_record r{};
    r.app_window = app;
    r.notify_message = int32_t(kNotify);
    r.heap_kb = kHeapKb;
    r.sweep_interval = 1;
    r.timeout = 60;
    s = krel_initialize(&r);
    if (s == KREL_NO_SESSION) return false;
    if (krel_enable_aen(s) != 0 || krel_load_language(s, 1) != 0 || !finish(s, app) ||
        krel_set_preprocessing(s, kZoning) != 0 || krel_start_document(s, kOutputKind, "page") != 0)
      return false;
    sink = krel_make_io_token(s, KREL_TOKEN_VIEW, nullptr);
    return sink >= 0 && krel_text_sink(s, sink) == 0;
  }
  void close() {
    if (s != nullptr && s != KREL_NO_SESSION) krel_destroy(s);
    if (app != 0) plat_win_destroy(app);
  }
  bool page(const std::string& tif, std::string* text) {
    text->clear();
    const int32_t in = krel_make_io_token(s, KREL_TOKEN_FILE_READ, tif.c_str());
    const bool ok = in >= 0 && krel_image_source(s, KREL_FMT_TIFF, in, 100) == 0 &&
                    krel_read_image(s, 0, 1) == 0 && krel_recognize(s) == 0 &&
                    finish(s, app, sink, text);
    if (in >= 0) krel_free_token(s, in);
    return ok;
  }
};

#ifdef KRELOCR_PATH
// ---- programs as processes ----------------------------------------------

// Runs args (argv[0] from PATH) with extra environment words, standard
// output into out_path and standard error thrown away, never through a
// shell. True on a clean exit; *ns the wall time from spawn to exit.
bool run_program(std::vector<std::string> args, const std::vector<std::string>& extra_env,
                 const std::string& out_path, double* ns) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store(extra_env);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  for (char** e = environ; e && *e; e++) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int64_t t0 = bench::now_ns();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return false;
  int status = 0;
  const bool waited = waitpid(pid, &status, 0) == pid;
  *ns = double(bench::now_ns() - t0);
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

#define URW "/usr/share/fonts/opentype/urw-base35/"
#define DJV "/usr/share/fonts/truetype/dejavu/"

const char* const kParagraphs[] = {
    "The harbour was built in the last years of the old century, when the "
    "town still lived from the sea. Its two walls of grey stone enclose a "
    "basin deep enough for the coastal steamers of the time, and the quay "
    "along the north side was lined with warehouses, a customs house and a "
    "row of narrow inns.",
    "Trade moved to the railway within a generation. The steamers came less "
    "often, the warehouses were let to carpenters and boat builders, and the "
    "customs house became a school. The inns remained, and so did the "
    "fishermen, whose boats still fill the inner basin on winter evenings.",
    "Today the harbour master keeps a small office at the end of the east "
    "wall. He records every boat that enters or leaves, the depth of water "
    "at the bar twice a day, and the state of the lights. His books go back "
    "to the year the walls were finished.",
    "Visitors who walk out along the wall at low tide can see the old "
    "mooring rings, worn smooth by a hundred years of ropes, and the marks "
    "of the great storm that broke the outer end in the spring of the wet "
    "year. The repair is easy to find: the new stone is lighter.",
    "The lifeboat station stands just inside the entrance. Its crew are "
    "volunteers, most of them fishermen, and they train every week in all "
    "weathers. A board in the boat house lists every launch since the "
    "station opened, with the names of the boats and the lives saved.",
    "In summer the basin is busy with small sailing boats, and the school "
    "on the quay runs courses for children. The old crane by the slipway "
    "still works and is used once a year to lift the lifeboat out for its "
    "overhaul, watched by half the town.",
};

// An A4 page at 300 dpi: a heading across the page, then two columns of
// paragraphs in the faces the language pack was trained on.
const PC_PAGE_SPEC& a4_two_column_page() {
  static const PC_PAGE_SPEC page = [] {
    PC_PAGE_SPEC p{"a4_two_column", 2480, 3508, 200, {}};
    p.blocks.push_back({0, DJV "DejaVuSans-Bold.ttf", 14, false, "Notes on the Old Harbour"});
    for (int column = 1; column <= 2; column++)
      for (int i = 0; i < 6; i++)
        p.blocks.push_back({column, column == 1 ? URW "NimbusRoman-Regular.otf" : DJV "DejaVuSans.ttf",
                            10, false, kParagraphs[(i + 3 * (column - 1)) % 6]});
    return p;
  }();
  return page;
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/bench_road_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  // The server: the one built beside the library, with the pack copied
  // beside it (it reads its packs from its own directory); a run
  // directory and a shared block of this run's own.
  const std::string srv = std::string(dir) + "/srv";
  mkdir(srv.c_str(), 0700);
  const std::string copy = "cp '" KRELSVC_PATH "' '" KREL_ENGLISH_LC "' '" + srv + "/'";
  if (std::system(copy.c_str()) != 0) return 1;
  const std::string run = std::string(dir) + "/run";
  mkdir(run.c_str(), 0700);
  setenv("KREL_RUNDIR", run.c_str(), 1);
  setenv("KREL_RPC_BLOCK", ("road-bench-" + std::to_string(getpid())).c_str(), 1);
  setenv("KREL_SERVER", (srv + "/krelsvc").c_str(), 1);
  unsetenv("QELDEBUG");
  if (chdir(dir) != 0) return 1;  // the server's log lands here

  const std::vector<std::pair<std::string, const PC_PAGE_SPEC*>> pages = {
      {"sample", &pc_small_page()}, {"a4_two_column", &a4_two_column_page()}};

  Road road;
  if (!road.open()) {
    std::fprintf(stderr, "bench_road: no session (API error %d)\n", krel_get_errno(road.s));
    road.close();
    return 1;
  }
  if (!engine_start(KREL_ENGLISH_LC)) {
    std::fprintf(stderr, "bench_road: the engine did not start\n");
    road.close();
    return 1;
  }
  std::vector<std::string> lines;
  for (const auto& [name, spec] : pages) {
    PC_PAGE page;
    const std::string tif = std::string(dir) + "/" + name + ".tif";
    if (!pc_page_render(*spec, &page) || pc_write_g4(tif.c_str(), page) != 0) {
      bench::expect_same(false, "drawing " + name);
      continue;
    }
    bool ours_ok = true, ref_ok = true;
    std::string ours_text, ref_text;
    const bench::Timing t = bench::best_pair(
        [] {}, [&] { ours_ok = road.page(tif, &ours_text) && ours_ok; }, [&] { ref_text.clear(); },
        [&] { ref_ok = engine_page(tif, &ref_text) && ref_ok; }, kReps);
    bench::expect_same(ours_ok, "the page " + name + " through the server");
    bench::expect_same(ref_ok, "the page " + name + " in-process");
    if (std::getenv("ROAD_BENCH_KEEP")) {
      std::ofstream(std::string(std::getenv("ROAD_BENCH_KEEP")) + "/" + name + ".ours.txt") << ours_text;
      std::ofstream(std::string(std::getenv("ROAD_BENCH_KEEP")) + "/" + name + ".ref.txt") << ref_text;
    }
    bench::expect_same(!ref_text.empty() && ours_text == ref_text,
                       "the texts of " + name + " (" + std::to_string(ours_text.size()) + " and " +
                           std::to_string(ref_text.size()) + " bytes)");
    char line[200];
    std::snprintf(line, sizeof line, "road_%s ours=%.0f ref=%.0f ratio=%.3f", name.c_str(), t.ours,
                  t.ref, t.ours / t.ref);
    lines.push_back(line);
  }
  road.close();
  engine_stop();
#ifdef KRELOCR_PATH
  // The whole program against the reference program, best of three; our
  // session is closed, as a second client would be refused.
  for (const auto& [name, spec] : pages) {
    const std::string tif = std::string(dir) + "/" + name + ".tif";
    char line[200];
    double ocr = 1e30, tess = 1e30;
    bool ocr_ok = true, tess_ok = true;
    const std::string ocr_out = std::string(dir) + "/" + name + ".krelocr.txt";
    const std::string tess_out = std::string(dir) + "/" + name + ".tesseract.txt";
    for (int rep = 0; rep < 3; rep++) {
      double ns = 0;
      ocr_ok = run_program({KRELOCR_PATH, tif}, {}, ocr_out, &ns) && ocr_ok;
      ocr = std::min(ocr, ns);
      tess_ok = run_program({"tesseract", tif, "stdout"}, {"OMP_THREAD_LIMIT=1"}, tess_out, &ns) && tess_ok;
      tess = std::min(tess, ns);
    }
    bench::expect_same(ocr_ok && !read_file(ocr_out).empty(), "krelocr on " + name);
    bench::expect_same(tess_ok && !read_file(tess_out).empty(), "tesseract on " + name);
    std::snprintf(line, sizeof line, "road_vs_tesseract_%s ours=%.0f ref=%.0f ratio=%.3f", name.c_str(), ocr,
                  tess, ocr / tess);
    lines.push_back(line);
  }
#else
  // Slot: road_vs_tesseract_<page> runs once the build has krelocr.
#endif
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  if (!std::getenv("ROAD_BENCH_KEEP")) std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return bench::exit_code();
}
