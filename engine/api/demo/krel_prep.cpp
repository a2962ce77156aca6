// krel_prep.cpp: the page-preparation demo. Loads a bilevel page (a PBM
// file or the demo's own sample page) into the engine as a client would,
// prepares it with the engine's steps and writes what they made.
//
//   options:   prep_options, options_parse, usage
//   host:      the demo's host callbacks
//   engine:    engine_start, engine_stop, page_install, page_load
//   steps:     step_negative, step_skew, step_page_run, step_thumbnail
//   output:    out_pbm, out_frame, out_layout, out_zones, out_png_copies, the report lines
#include "pbm.h"
#include "sample.h"

#include <api/acq.h>
#include <api/engine.h>
#include <api/iop.h>
#include <api/prepctl.h>
#include <api/layers.h>
#include <api/page.h>
#include <core/bytebuf.h>
#include <core/frame.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/band.h>
#include <page/blob.h>
#include <page/decode.h>
#include <page/layout.h>
#include <page/pagerot.h>
#include <page/pagetest.h>
#include <page/prep.h>
#include <page/region.h>
#include <page/split.h>
#include <page/thumb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// ---- options ----

struct prep_options {
  const char* input = nullptr;        // PBM file, or null for the sample page
  const char* out_dir = "build/demo-out";
  int x_dpi = 300, y_dpi = 300;
  double sample_skew = 3.0;           // degrees, sample page only
  bool png = true;
  bool two_pages = false;             // the sample page: two facing pages
  bool split = false;                 // a scan of two facing pages is cut
  bool turn = true;                   // a page of vertical lines is turned
  int block = 32768;                  // bytes a block sent to the decoder
};

void usage(FILE* f) {
  std::fputs(
      "usage: krel_prep [options] [page.pbm]\n"
      "Prepares a bilevel page with the engine and reports what each step did.\n"
      "Without a file the demo draws its own sample page (A4, two columns,\n"
      "heading, table, picture, turned by a few degrees).\n"
      "  --dpi N | --dpi XxY  page resolution (default 300)\n"
      "  --out DIR            output directory (default build/demo-out)\n"
      "  --skew DEGREES       turn of the sample page (default 3; it is drawn at\n"
      "                       the smaller of the two resolutions)\n"
      "  --block BYTES        bytes per block handed to the decoder (default 32768)\n"
      "  --split              cut a scan of two facing pages and prepare each\n"
      "  --two-pages          the sample page as two facing pages (with --split)\n"
      "  --no-turn            report vertical text lines, do not turn the page\n"
      "  --no-png             no PNG copies even when convert is installed\n"
      "  --help               this text\n",
      f);
}

bool parse_int(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// 0 to run, 1 after --help, 2 for bad options.
int options_parse(int argc, char** argv, prep_options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 1;
    } else if (a == "--split") {
      o->split = true;
    } else if (a == "--two-pages") {
      o->two_pages = true;
    } else if (a == "--no-turn") {
      o->turn = false;
    } else if (a == "--no-png") {
      o->png = false;
    } else if ((a == "--dpi" || a == "-r") && has_value) {
      const std::string v = argv[++i];
      const size_t x = v.find('x');
      if (x == std::string::npos) {
        if (!parse_int(v.c_str(), 1, 9999, &o->x_dpi)) goto bad;
        o->y_dpi = o->x_dpi;
      } else if (!parse_int(v.substr(0, x).c_str(), 1, 9999, &o->x_dpi) ||
                 !parse_int(v.substr(x + 1).c_str(), 1, 9999, &o->y_dpi)) {
        goto bad;
      }
    } else if ((a == "--out" || a == "-o") && has_value) {
      o->out_dir = argv[++i];
    } else if (a == "--skew" && has_value) {
      char* end = nullptr;
      o->sample_skew = std::strtod(argv[++i], &end);
      if (!end || *end || !(o->sample_skew >= -10 && o->sample_skew <= 10)) goto bad;
    } else if (a == "--block" && has_value) {
      if (!parse_int(argv[++i], 1, 1 << 24, &o->block)) goto bad;
    } else if (!a.empty() && a[0] != '-' && !o->input) {
      o->input = argv[i];
    } else {
      std::fprintf(stderr, "krel_prep: unknown or incomplete option '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
    continue;
  bad:
    std::fprintf(stderr, "krel_prep: bad value for %s\n", a.c_str());
    return 2;
  }
  return 0;
}

// ---- host ----

int demo_fatal_code = 0;
long demo_progress_calls = 0;

void* host_malloc(size_t size) { return std::malloc(size); }
void host_free(void* block) { std::free(block); }
int host_interact(int code) {
  if (code == C_INTERACT_PROGRESS) demo_progress_calls++;
  // The fatal wait ends at once: the failing step sees its null and stops.
  if (code == C_INTERACT_FATAL_WAIT) {
    demo_fatal_code = eng_status_get(STATUS_FATAL_CODE);
    eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  }
  return 0;
}

// ---- timing and report ----

using demo_clock = std::chrono::steady_clock;

double ms_since(demo_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(demo_clock::now() - t0).count();
}

double turn_to_degrees(int32_t a) { return a * 360.0 / 32768.0; }

void report(const char* step, double ms, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(const char* step, double ms, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (ms >= 0)
    std::printf("  %-11s %-62s %8.1f ms\n", step, text, ms);
  else
    std::printf("  %-11s %s\n", step, text);
}

// ---- engine ----

// Start-up as the server does it, with memory enough for a large page,
// and a document session without text output.
int engine_start(void) {
  static const KDL_HOST host = {host_malloc, host_free, host_interact};
  eng_host_set(&host);
  TAGOBJ memory{1, 256 << 20, 0, nullptr};
  int rc = D_StartupKrel(1, &memory);
  if (rc == 0) rc = D_StartSession(0, "krel_prep");
  return rc;
}

void engine_stop(void) {
  prep_band_frames_free();
  if (eng_status_get(STATUS_STATE) & STATE_SESSION) D_EndSession();
  if (eng_status_get(STATUS_STATE) & STATE_STARTED) D_ShutdownKrel();
  mem_tempip_destroy();
  mem_destroy_all();
  eng_host_set(nullptr);
}

// Announces the page to the acquisition: uncompressed rows in blocks of
// `percent` of its height.
int page_install(const DEMO_PBM* img, int x_dpi, int y_dpi, int32_t* percent) {
  return D_ResetAcquisition(1, PREP_KIND_RAW, percent, 0, x_dpi, y_dpi, 0, 0, img->height,
                            img->width, 1, int32_t(img->stride), 0, img->height, 0, 1, 0);
}

// Sends the packed rows to the acquisition in pieces of `block` bytes, as
// the client's data transfer does. Returns the first failure, -1 when the
// page is not complete afterwards, else 0; *pieces counts them.
int page_load(const DEMO_PBM* img, int block, int* pieces) {
  const size_t total = size_t(img->stride) * size_t(img->height);
  *pieces = 0;
  for (size_t at = 0; at < total;) {
    const size_t n = total - at < size_t(block) ? total - at : size_t(block);
    std::vector<uint8_t> copy(img->rows + at, img->rows + at + n);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.data(), int32_t(n), int32_t(n));
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    ++*pieces;
    // A piece that ends one block and begins the next is taken in turns.
    do {
      int32_t flags;
      const int r = D_LoadImage(&iop, &flags);
      if (r < 0) return r;
    } while (bb.read != bb.write && !(eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE));
    at += n;
  }
  return eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE ? 0 : -1;
}

long page_ink(void) {
  long n = 0;
  for (int32_t y = 0; y < eng_page_image.rows; y++) {
    const uint8_t* row = eng_page_image.data + size_t(y) * size_t(eng_page_image.bpr);
    for (int32_t i = 0; i < eng_page_image.bpr; i++) n += __builtin_popcount(row[i]);
  }
  return n;
}

// The five masks as the last band run left them, copied by the driver's
// inspection hook before zoning uses and frees them.
KDL_FRAME* demo_masks[5] = {};
void demo_masks_free() {
  for (KDL_FRAME*& f : demo_masks) frame_release(&f);
}
void demo_keep_masks() {
  KDL_FRAME* masks[5] = {prep_text_mask, prep_text_mask2, prep_picture_mask, prep_hline_mask,
                         prep_vline_mask};
  demo_masks_free();
  for (int i = 0; i < 5; i++) {
    if (!masks[i]) continue;
    const KDL_MARGINS m = {masks[i]->top, masks[i]->bottom, masks[i]->left, masks[i]->right};
    demo_masks[i] = frame_create(masks[i]->width, masks[i]->height, &m);
    if (demo_masks[i]) frame_rasterop(masks[i], demo_masks[i], FRAME_OP_COPY);
  }
}

// The page runs of a preprocessing run, and whether one raised the tiles
// (speckle) note.
int demo_runs, demo_tiles;
int demo_run_steps(KDL_PAGE_IMAGE* page, uint32_t flags) {
  demo_runs++;
  const int rc = prep_run_steps(page, flags);
  if (eng_page_tiles_note) demo_tiles = 1;
  return rc;
}

// ---- output ----

struct out_files {
  std::vector<std::string> written;
  bool failed = false;
};

void out_pbm(out_files* files, const std::string& dir, const std::string& name, const uint8_t* rows,
             int width, int height, size_t stride) {
  const std::string path = dir + "/" + name;
  if (demo_pbm_write(path.c_str(), rows, width, height, stride) == 0) {
    files->written.push_back(path);
  } else {
    std::fprintf(stderr, "krel_prep: cannot write %s\n", path.c_str());
    files->failed = true;
  }
}

// The visible area of a level frame; its share of set pixels in percent.
double frame_coverage(const KDL_FRAME* f) {
  if (!f || f->width == 0 || f->height == 0) return 0;
  long n = 0;
  for (int y = 0; y < f->height; y++)
    for (int x = 0; x < f->width; x++) n += frame_pixel(f, x, y);
  return 100.0 * double(n) / (double(f->width) * f->height);
}

void out_frame(out_files* files, const std::string& dir, const std::string& name,
               const KDL_FRAME* f) {
  if (!f || f->width == 0 || f->height == 0) return;
  const uint8_t* first = f->data + size_t(f->top) * f->bytes_per_row + f->left / 8;
  out_pbm(files, dir, name, first, f->width, f->height, f->bytes_per_row);
}

// ---- the zones ----

// Digits 0..9 in a 3 x 5 cell font, rows top down, bit 2 the left column.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

struct grey_page {
  int w, h;
  std::vector<uint8_t> px;
  void put(int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = v;
  }
  void block(int x, int y, int size, uint8_t v) {
    for (int j = 0; j < size; j++)
      for (int i = 0; i < size; i++) put(x + i, y + j, v);
  }
  // H or F at (x, y) in the digits' cell font, on a white plate.
  void letter(int x, int y, char c, int size) {
    static constexpr uint8_t kH[5] = {5, 5, 7, 5, 5}, kF[5] = {7, 4, 6, 4, 4};
    const uint8_t* rows = c == 'H' ? kH : kF;
    for (int j = -size; j < 6 * size; j++)
      for (int i = -size; i < 4 * size; i++) put(x + i, y + j, 255);
    for (int row = 0; row < 5; row++)
      for (int col = 0; col < 3; col++)
        if (rows[row] & (4 >> col)) block(x + col * size, y + row * size, size, 0);
  }
  // A number at (x, y), each font cell `size` pixels, on a white plate.
  void number(int x, int y, int n, int size) {
    const std::string t = std::to_string(n);
    const int width = int(t.size()) * 4 * size + size;
    for (int j = -size; j < 6 * size; j++)
      for (int i = -size; i < width; i++) put(x + i, y + j, 255);
    for (size_t k = 0; k < t.size(); k++)
      for (int row = 0; row < 5; row++)
        for (int col = 0; col < 3; col++)
          if (kDigits[t[k] - '0'][row] & (4 >> col))
            block(x + int(k) * 4 * size + col * size, y + row * size, size, 0);
  }
};

// ---- the layout ----

constexpr const char* kKindNames[] = {"body", "foot", "head", "caption", "margin", "cell", "table", "heading"};

// layout.txt: the full layout analysis of the text zones, one entry a line
// in reading order. kinds[h] := the kind its entry gives zone h (-1 none).
void out_layout(out_files* files, const std::string& dir, const std::string& tag, std::vector<int>* kinds) {
  kinds->assign(REG_MAX_HANDLE + 1, -1);
  constexpr int kRoom = LAY_MAX_BLOCKS + 1;
  std::vector<KDL_LAYOUT_BLOCK> text(kRoom), graphics(kRoom), rules(kRoom);
  std::vector<KDL_LAYOUT_ENTRY> entries(kRoom);
  int tn = 0, gn = 0, rn = 0, made = 0;
  const int16_t xdpi = int16_t(eng_page_info.x_dpi), ydpi = int16_t(eng_page_info.y_dpi);
  int32_t cursors[8];
  region_cursors_save(cursors);
  lay_blocks_build(text.data(), &tn, graphics.data(), &gn, rules.data(), &rn, xdpi, ydpi, kRoom);
  region_cursors_restore(cursors);
  // Zones carry no line count: take lines of 12 points (10-point text).
  for (int i = 0; i < tn; i++) text[i].lines = int16_t(std::max(1, (text[i].bottom - text[i].top + 1) / 12));
  const int rc = lay_blocks_analyse(text.data(), tn, graphics.data(), gn, rules.data(), rn, entries.data(),
                                    lay_pixels_to_points(eng_page_image.width, xdpi),
                                    lay_pixels_to_points(eng_page_image.rows, ydpi), 1, 0, 0, 1, 0, 0, &made);
  std::string out = "# place zone kind position section-columns column flags flags2 graphic graphic-above followers\n";
  for (int k = 0; rc == 0 && k < made; k++) {
    const KDL_LAYOUT_ENTRY& e = entries[k];
    if (e.id <= REG_MAX_HANDLE) (*kinds)[e.id] = int(e.kind);
    char line[160];
    std::snprintf(line, sizeof line, "%d %d %s %u %u %u 0x%02x 0x%02x %u %d %u\n", k + 1, e.id,
                  e.kind < 8 ? kKindNames[e.kind] : "?", e.position, e.section_columns, e.column, e.flags,
                  e.flags2, e.graphic, e.graphic_above, e.followers);
    out += line;
  }
  std::vector<void*> tables;
  for (int k = 0; k < made; k++)
    if (entries[k].column_table &&
        std::find(tables.begin(), tables.end(), entries[k].column_table) == tables.end())
      tables.push_back(entries[k].column_table);
  for (void* t : tables) mem_free(t);
  const std::string txt = dir + "/" + tag + "layout.txt";
  FILE* f = std::fopen(txt.c_str(), "w");
  const bool ok = f && std::fputs(out.c_str(), f) >= 0;
  if (f) std::fclose(f);
  if (ok) files->written.push_back(txt);
  else files->failed = true;
}

// zones.pgm: the page in light grey, each zone's outline (text black,
// pictures dark grey; framed blocks and tables double, table cells and the
// header band dashed) and, for text, its place in list 267 at its top-left
// corner, running heads and feet marked H and F beside it. zones.txt: one
// line a zone, its class by attribute 2 named and its layout kind.
void out_zones(out_files* files, const std::string& dir, const std::string& tag) {
  const KDL_PAGE_IMAGE& p = eng_page_image;
  if (!p.data || p.width <= 0 || p.rows <= 0) return;
  std::vector<int> kinds;
  out_layout(files, dir, tag, &kinds);
  grey_page g{p.width, p.rows, std::vector<uint8_t>(size_t(p.width) * p.rows, 255)};
  for (int y = 0; y < p.rows; y++) {
    const uint8_t* row = p.data + size_t(y) * p.bpr;
    for (int x = 0; x < p.width; x++)
      if (row[x >> 3] & (0x80 >> (x & 7))) g.px[size_t(y) * g.w + x] = 200;
  }
  const int thick = std::max(1, eng_page_info.x_dpi / 100);
  std::vector<int> order(REG_MAX_HANDLE + 1, 0);
  int n = 0;
  region_rewind(REG_LIST_LINES);
  for (int h; (h = region_next(REG_LIST_LINES)) >= 0;) order[h] = ++n;
  std::string text;
  for (int h = 1; h <= REG_MAX_HANDLE; h++) {
    const KDL_REGION* r = region_record(h);
    if (!r || !r->polygon) continue;
    const KDL_POLYGON& pg = *r->polygon;
    // Header bands and table cells dashed, boxes and tables drawn double.
    const bool dashed = r->attr2 == 0x400 || r->attr2 == 3;
    const int line = r->attr2 == 1 || r->attr2 == 2 ? 2 * thick : thick;
    const uint8_t ink = r->kind == REG_KIND_GRAPHICS ? 90 : 0;
    for (int32_t i = 0; pg.vertices && i < pg.count; i++) {
      const KDL_POINT a = pg.vertices[i], b = pg.vertices[(i + 1) % pg.count];
      const int len = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
      for (int k = 0; k <= len; k++) {
        if (dashed && (k / (4 * thick)) % 2) continue;
        const int x = a.x + (b.x - a.x) * k / std::max(len, 1);
        const int y = a.y + (b.y - a.y) * k / std::max(len, 1);
        g.block(x - line / 2, y - line / 2, line, ink);
      }
    }
    if (order[h]) g.number(pg.box.left + 2 * thick, pg.box.top + 2 * thick, order[h], thick + 1);
    if (kinds[h] == int(LAY_KIND_HEAD) || kinds[h] == int(LAY_KIND_FOOT))
      g.letter(pg.box.left + 2 * thick + int(std::to_string(order[h]).size() + 1) * 4 * (thick + 1),
               pg.box.top + 2 * thick, kinds[h] == int(LAY_KIND_HEAD) ? 'H' : 'F', thick + 1);
    char text_line[160];
    char place[16] = "-";
    if (order[h]) std::snprintf(place, sizeof place, "%d", order[h]);
    const char* cls = r->attr2 == 1 ? "box" : r->attr2 == 2 ? "table" : r->attr2 == 3 ? "cell"
                      : r->attr2 == 4 ? "text2" : r->attr2 == 0x400 ? "band" : "-";
    const char* layout = kinds[h] >= 0 && kinds[h] < 8 ? kKindNames[kinds[h]] : "-";
    std::snprintf(text_line, sizeof text_line, "%s %d %d %d %s %s parent %d box %d %d %d %d vertices",
                  place, h, r->kind, r->attr2, cls, layout, r->parent, pg.box.top, pg.box.bottom,
                  pg.box.left, pg.box.right);
    text.append(text_line);
    for (int32_t i = 0; pg.vertices && i < pg.count; i++) {
      std::snprintf(text_line, sizeof text_line, " %d,%d", pg.vertices[i].x, pg.vertices[i].y);
      text.append(text_line);
    }
    text.push_back('\n');
  }
  const std::string pgm = dir + "/" + tag + "zones.pgm";
  if (demo_pgm_write(pgm.c_str(), g.px.data(), g.w, g.h) == 0) files->written.push_back(pgm);
  else files->failed = true;
  const std::string txt = dir + "/" + tag + "zones.txt";
  FILE* f = std::fopen(txt.c_str(), "w");
  const bool ok = f && std::fputs("# order handle kind attribute-2 class layout parent box top bottom "
                                  "left right vertices x,y ...\n", f) >= 0 &&
                  std::fputs(text.c_str(), f) >= 0;
  if (f) std::fclose(f);
  if (ok) files->written.push_back(txt);
  else files->failed = true;
  report("zones", -1, "%d text zones, %d picture zones", D_RegionCount(REG_KIND_TEXT),
         D_RegionCount(REG_KIND_GRAPHICS));
}

// PNG copies through convert when it is installed; the arguments go
// straight to the program, never through a shell. Only images are copied.
int out_png_copies(const std::vector<std::string>& files) {
  int made = 0;
  for (const std::string& in : files) {
    const size_t dot = in.rfind('.');
    if (in.compare(dot, std::string::npos, ".pbm") != 0 &&
        in.compare(dot, std::string::npos, ".pgm") != 0)
      continue;
    const std::string out = in.substr(0, dot) + ".png";
    const std::string src = in;
    char* args[] = {const_cast<char*>("convert"), const_cast<char*>(src.c_str()),
                    const_cast<char*>(out.c_str()), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "convert", &quiet, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return made;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) made++;
    else if (made == 0) return 0;  // convert is there but fails: stop
  }
  return made;
}

bool make_dirs(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) part += path[i];
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Prepares the current page with the engine's steps in their order and
// writes the prepared page, its masks and its thumbnail with names that
// begin with `tag`. 0, or 1 when a step failed.
int prepare_page(const prep_options& o, const std::string& dir, const std::string& tag,
                 out_files* files) {
  int exit_code = 0;
  int rc = 0;
  demo_clock::time_point t0;

  {
    uint32_t flags = PREP_ZONE | PREP_ORIENT_TURN | PREP_NOISE_TEST | PREP_DESKEW | PREP_BLOB_MODE |
                     PREP_ANALYSE;
    if (!o.turn) flags = (flags & ~uint32_t(PREP_ORIENT_TURN)) | PREP_ORIENT_TEST;

    // Negative page: reported here; the preprocessing run tests it again
    // and inverts a negative page.
    t0 = demo_clock::now();
    int16_t negative = 0;
    rc = prep_negative_test(&eng_page_image, &negative);
    const double ink = 100.0 * double(page_ink()) /
                       (double(eng_page_image.width) * double(eng_page_image.rows));
    report("negative", ms_since(t0), "%s (ink %.1f %% of the page)%s",
           rc != 0 ? "no verdict" : negative ? "negative" : "not negative", ink,
           negative ? ", to be inverted" : "");

    t0 = demo_clock::now();
    int32_t before = 0, confidence = 0;
    prep_skew_to_lib_order();
    prep_detect_skew(&before, &confidence);
    prep_skew_from_lib_order();
    report("skew", ms_since(t0), "measured %+.2f deg (confidence %d)", turn_to_degrees(before),
           confidence);

    // Noise by tiles on the page as it was loaded (no picture mask yet);
    // the band passes judge it again under PREP_NOISE_TEST.
    t0 = demo_clock::now();
    const int speckled = prep_noise_test(nullptr);
    report("noise", ms_since(t0), "%s on the loaded page", speckled ? "speckled" : "not speckled");

    // The preprocessing run: negative test and inversion, skew, the band
    // passes with their masks and tests, and the reruns the notes ask for.
    // The demo counts the page runs and the notes through the step table.
    t0 = demo_clock::now();
    const int32_t width_before = eng_page_image.width;
    demo_runs = demo_tiles = 0;
    prep_steps.run_steps = demo_run_steps;
    prep_band_inspect = demo_keep_masks;
    rc = D_Preprocess(flags | PREP_AUTO_INVERT);
    prep_band_inspect = nullptr;
    prep_steps = prep_steps_default;
    const bool turned = eng_page_image.width != width_before;
    const int reruns = demo_runs > 0 ? demo_runs - 1 : 0;
    const int32_t orient = eng_status_get(9);
    report("page run", ms_since(t0), "status %d, %d rerun%s; lines %s; noise: %s", rc, reruns,
           reruns == 1 ? "" : "s",
           turned ? "vertical, page turned a quarter clockwise"
           : orient > 0 ? "horizontal"
           : orient < 0 ? "vertical (page stands turned)"
                        : "not judged",
           demo_tiles ? "speckled, cleaned" : "no note");
    int32_t after = 0, conf_after = 0;
    prep_skew_to_lib_order();
    prep_detect_skew(&after, &conf_after);
    prep_skew_from_lib_order();
    report("deskew", -1, "turned by %+.2f deg; measured after: %+.2f deg (confidence %d)",
           turn_to_degrees(eng_page_info.deskew), turn_to_degrees(after), conf_after);
    if (rc != 0) exit_code = 1;
    const int32_t top = prep_text_top_get();
    char top_text[48] = "none";
    if (top >= 0) std::snprintf(top_text, sizeof top_text, "row %d", int(top));
    // Class 1 is the one that sets recognition mode 3 (degraded print).
    const int32_t mode = eng_value_get(16);
    report("layout", -1, "blob class %s; header band, top text limit: %s; recognition mode %d",
           !prep_blob_class_done()  ? "not computed"
           : !prep_blob_class_found() ? "0"
           : mode == 3              ? "1"
                                    : "2",
           top_text, int(mode));
    report("found", -1, "pictures %d, text %d, horizontal rules %d, vertical rules %d",
           prep_found_pictures, prep_found_text, prep_found_hlines, prep_found_vlines);
    KDL_FRAME* const* m = demo_masks;
    report("masks", -1, "text %.1f %%, text 2 %.1f %%, picture %.1f %%, rules %.1f %% / %.1f %%",
           frame_coverage(m[0]), frame_coverage(m[1]), frame_coverage(m[2]),
           frame_coverage(m[3]), frame_coverage(m[4]));
    if (m[0])
      report("", -1, "masks are %d x %d pixels, 1/%d of the page side", m[0]->width, m[0]->height,
             m[0]->width ? (eng_page_image.width + m[0]->width / 2) / m[0]->width : 0);
    out_frame(files, dir, tag + "mask-text.pbm", m[0]);
    out_frame(files, dir, tag + "mask-text2.pbm", m[1]);
    out_frame(files, dir, tag + "mask-picture.pbm", m[2]);
    out_frame(files, dir, tag + "mask-hline.pbm", m[3]);
    out_frame(files, dir, tag + "mask-vline.pbm", m[4]);
    demo_masks_free();
    out_zones(files, dir, tag);
  }
  out_pbm(files, dir, tag + "page.pbm", eng_page_image.data, eng_page_image.width, eng_page_image.rows,
          size_t(eng_page_image.bpr));

  // Thumbnail: 64 x 64 grey, ink dark on white.
  {
    t0 = demo_clock::now();
    const int edge = 64;
    std::vector<uint8_t> thumb(thumb_buffer_size(edge, 8));
    const int r = D_GetThumbnail(edge, 8, 255, 1, int32_t(thumb.size()), thumb.data());
    report("thumbnail", ms_since(t0), r > 0 ? "%d x %d grey" : "failed (%d)", r > 0 ? edge : r, edge);
    if (r > 0) {
      const std::string path = dir + "/" + tag + "thumbnail.pgm";
      if (demo_pgm_write(path.c_str(), thumb.data(), edge, edge) == 0) files->written.push_back(path);
      else files->failed = true;
    } else {
      exit_code = 1;
    }
  }
  return exit_code;
}

// ---- the run ----

int run(const prep_options& o) {
  // The page.
  DEMO_PBM img{};
  auto t0 = demo_clock::now();
  int rc;
  char origin[512];
  if (o.input) {
    rc = demo_pbm_read(o.input, &img);
    if (rc != DEMO_PBM_OK) {
      std::fprintf(stderr, "krel_prep: %s: %s\n", o.input, demo_pbm_error_text(rc));
      return 1;
    }
    std::snprintf(origin, sizeof origin, "%s", o.input);
  } else {
    rc = demo_sample_page(o.x_dpi < o.y_dpi ? o.x_dpi : o.y_dpi, o.sample_skew, o.two_pages ? 2 : 1,
                          &img);
    if (rc != DEMO_PBM_OK) {
      std::fprintf(stderr, "krel_prep: the sample page is drawn at 75..600 dpi only%s\n",
                   rc == DEMO_PBM_E_MEMORY ? " (out of memory)" : "");
      return 1;
    }
    std::snprintf(origin, sizeof origin, "sample %s, drawn turned by %.2f degrees",
                  o.two_pages ? "sheet of two A4 pages" : "page, A4", o.sample_skew);
  }
  const double read_ms = ms_since(t0);
  if (!make_dirs(o.out_dir)) {
    std::fprintf(stderr, "krel_prep: cannot make output directory %s\n", o.out_dir);
    demo_pbm_free(&img);
    return 1;
  }
  const std::string dir = o.out_dir;
  out_files files;

  std::printf("krel_prep: %s\n", origin);
  report("input", read_ms, "%d x %d pixels, %d x %d dpi", img.width, img.height, o.x_dpi, o.y_dpi);

  // Start-up.
  t0 = demo_clock::now();
  rc = engine_start();
  if (rc != 0) {
    std::fprintf(stderr, "krel_prep: engine start-up failed (%d)\n", rc);
    engine_stop();
    demo_pbm_free(&img);
    return 1;
  }
  report("start-up", ms_since(t0), "pools, statuses and values, preparation chain");

  int exit_code = 0;
  int32_t percent = 25;
  t0 = demo_clock::now();
  rc = page_install(&img, o.x_dpi, o.y_dpi, &percent);
  if (rc != 0) {
    std::fprintf(stderr, "krel_prep: the engine refused the page (%d)\n", rc);
    engine_stop();
    demo_pbm_free(&img);
    return 1;
  }
  if (prep_normalize_resolution() != 0) {
    std::fprintf(stderr, "krel_prep: resolution %d x %d dpi is not accepted (70..900, alike classes)\n",
                 o.x_dpi, o.y_dpi);
    exit_code = 1;
    goto done;
  }
  {
    int pieces = 0;
    rc = page_load(&img, o.block, &pieces);
    if (rc != 0) {
      std::fprintf(stderr, "krel_prep: page loading failed (%d)\n", rc);
      exit_code = 1;
      goto done;
    }
    report("load", ms_since(t0), "%d rows in %d blocks of %d %%, %d pieces of up to %d bytes",
           eng_page_image.rows, eng_acq.blocks, percent, pieces, o.block);
    report("class", -1, "%d x %d dpi class, working resolution %d x %d dpi%s",
           prep_resolution.nominal_x, prep_resolution.nominal_y, prep_resolution.work_x,
           prep_resolution.work_y, eng_page_low_res() ? ", low resolution" : "");
  }
  out_pbm(&files, dir, "input.pbm", eng_page_image.data, eng_page_image.width, eng_page_image.rows,
          size_t(eng_page_image.bpr));
  {
    int split = 0;
    if (o.split) {
      t0 = demo_clock::now();
      D_SplitImageIn2();
      split = eng_status_get(19);  // 1 once the page was cut in two
      report("split", ms_since(t0), split ? "two pages: left %d x %d" : "one page",
             eng_page_image.width, eng_page_image.rows);
    }
    if (split) {
      std::printf("  -- left page\n");
      exit_code |= prepare_page(o, dir, "left-", &files);
      D_TurnPage();
      std::printf("  -- right page, %d x %d\n", eng_page_image.width, eng_page_image.rows);
      exit_code |= prepare_page(o, dir, "right-", &files);
    } else {
      exit_code |= prepare_page(o, dir, "", &files);
    }
  }

done:
  engine_stop();
  demo_pbm_free(&img);
  if (demo_fatal_code != 0) {
    std::fprintf(stderr, "krel_prep: the engine ran out of memory (%d)\n", demo_fatal_code);
    exit_code = 1;
  }
  if (files.failed) exit_code = 1;
  std::printf("  %-11s", "files");
  for (const std::string& f : files.written) std::printf(" %s", f.substr(f.rfind('/') + 1).c_str());
  std::printf("\n  %-11s %s/\n", "in", dir.c_str());
  if (o.png && !files.written.empty()) {
    const int made = out_png_copies(files.written);
    std::printf("  %-11s %s\n", "png", made ? "PNG copies written beside them" : "convert not available");
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  prep_options o;
  const int rc = options_parse(argc, argv, &o);
  if (rc == 1) return 0;
  if (rc != 0) return 2;
  return run(o);
}
