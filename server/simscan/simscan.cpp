// simscan.cpp: a simulated scanner-driver library. It "scans" pages from
// image files into the buffers it is given, so that the server's driver
// path, its failures and a whole scan can be run without a scanner.
//
//   Configuration  sim_configure (the file named by $KREL_SIMSCAN_CONFIG)
//   Pages          sim_read_pbm, sim_read_tiff, sim_page_current
//   Calls          sim_finish (count, override, call log)
//   Entry points   sn_init, sn_open, sn_close, sn_addbuf, sn_scanned_buf,
//                  sn_delbuf, sn_start, sn_inq, sn_config, sn_get_config,
//                  sn_error, sn_check_paper, sn_prescan, sn_abort
//
// Configuration, one directive a line ('#' starts a comment):
//   page <file>      a page (PBM P4 or 1-bit TIFF); pages are scanned in order
//   dpi <x> <y>      resolution of pages whose file gives none (default 200)
//   lines <n>...     lines per delivery, used in turn (default: a full buffer)
//   log <file>       call log: one line a call, "<entry> <arguments> -> <result>"
//   result <entry> <value> [<from> [<to>]]
//                    the entry answers value on its calls from..to (counted
//                    from 1; no from: every call; no to: every later call)
//   error <code> <lines>
//                    sn_error answers code once <lines> lines were delivered
//
// Buffers are filled in the order they were added; a delivery continues
// where the last one ended in the same buffer, and reports at offset 12 the
// lines it added and at 18 the bytes per line. Lines are rows of the page
// padded to whole 32-bit words, 1 bits black, first pixel in the high bit.
// sn_error(1) reports the error state and clears it. When no page is left,
// sn_prescan and sn_start fail and the error state is -17 (no paper).
//
// Built three times: complete, without sn_prescan and sn_abort
// (SIMSCAN_NO_ABORT), and without sn_inq (SIMSCAN_NO_INQ).
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/acq.h"
#include "sn_driver.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum sim_entry : int {
  E_INIT, E_OPEN, E_CLOSE, E_ADDBUF, E_SCANNED_BUF, E_DELBUF, E_START, E_INQ, E_CONFIG,
  E_GET_CONFIG, E_ERROR, E_CHECK_PAPER, E_PRESCAN, E_ABORT, E_COUNT
};
constexpr const char *entry_names[E_COUNT] = {
    "sn_init",  "sn_open",   "sn_close",      "sn_addbuf", "sn_scanned_buf",
    "sn_delbuf", "sn_start", "sn_inq",        "sn_config", "sn_get_config",
    "sn_error", "sn_check_paper", "sn_prescan", "sn_abort"};

enum : int32_t { SIDE_MAX = 32767, NO_PAPER = -17, BAD_BUFFER = -4, BAD_PAGE = -5 };
constexpr size_t FILE_MAX = size_t(64) << 20;

struct sim_page {
  int32_t width = 0, height = 0;
  int32_t x_dpi = 0, y_dpi = 0;  // 0: the configured resolution
  int32_t bpr = 0;               // delivered bytes per line: whole 32-bit words
  std::vector<uint8_t> rows;     // height * bpr
};

struct sim_override {
  int entry;
  int32_t value;
  int64_t from, to;
};

struct sim_buffer {
  sn_scan_buffer *record;
  uint8_t *data;
  uint32_t capacity;
  uint32_t filled;
};

struct sim_state {
  std::vector<std::string> pages;
  size_t page_index = 0;
  bool page_loaded = false;
  sim_page page;
  int32_t x_dpi = 200, y_dpi = 200;
  std::vector<int32_t> lines;
  size_t lines_next = 0;
  std::string log;
  std::vector<sim_override> overrides;
  int64_t calls[E_COUNT] = {};
  sn_trace_fn trace = nullptr;
  bool open = false, scanning = false;
  int32_t next_row = 0;
  std::vector<sim_buffer> buffers;
  int32_t error = 0;
  int32_t error_code = 0;  // the "error" directive
  int64_t error_lines = -1;
  int64_t delivered = 0;
};

sim_state *g = nullptr;

void trace(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void trace(int32_t level, const char *format, ...) {
  if (g == nullptr || g->trace == nullptr)
    return;
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  g->trace(line, level);
}

// An override for the entry's next call, or null.
const sim_override *sim_override_next(int entry) {
  const sim_override *found = nullptr;
  int64_t n = g->calls[entry] + 1;
  for (const sim_override &o : g->overrides)
    if (o.entry == entry && n >= o.from && n <= o.to)
      found = &o;
  return found;
}

// Counts the call, applies an override and writes the log line.
int32_t sim_finish(int entry, int32_t result, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t sim_finish(int entry, int32_t result, const char *format, ...) {
  if (g == nullptr)
    return result;
  if (const sim_override *o = sim_override_next(entry))
    result = o->value;
  g->calls[entry]++;
  if (!g->log.empty()) {
    char args[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    if (FILE *f = std::fopen(g->log.c_str(), "a")) {
      std::fprintf(f, "%s%s%s -> %d\n", entry_names[entry], args[0] ? " " : "", args, result);
      std::fclose(f);
    }
  }
  return result;
}

// ---- configuration ---------------------------------------------------------------

int entry_of(const char *name) {
  for (int i = 0; i < E_COUNT; i++)
    if (std::strcmp(entry_names[i], name) == 0)
      return i;
  return -1;
}

bool to_int(const char *s, int64_t *out) {
  if (s == nullptr)
    return false;
  char *end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != 0)
    return false;
  *out = v;
  return true;
}

void sim_configure(sim_state *s) {
  const char *path = std::getenv("KREL_SIMSCAN_CONFIG");
  if (path == nullptr)
    return;
  FILE *f = std::fopen(path, "r");
  if (f == nullptr)
    return;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (char *hash = std::strchr(line, '#'))
      *hash = 0;
    std::vector<char *> w;
    for (char *t = std::strtok(line, " \t\r\n"); t != nullptr && w.size() < 16;
         t = std::strtok(nullptr, " \t\r\n"))
      w.push_back(t);
    if (w.empty())
      continue;
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : nullptr; };
    int64_t a = 0, b = 0, c = 0, d = 0;
    if (std::strcmp(w[0], "page") == 0 && arg(1)) {
      s->pages.push_back(w[1]);
    } else if (std::strcmp(w[0], "dpi") == 0 && to_int(arg(1), &a) && to_int(arg(2), &b) &&
               a > 0 && b > 0 && a <= SIDE_MAX && b <= SIDE_MAX) {
      s->x_dpi = int32_t(a), s->y_dpi = int32_t(b);
    } else if (std::strcmp(w[0], "lines") == 0) {
      for (size_t i = 1; i < w.size(); i++)
        if (to_int(w[i], &a) && a > 0 && a <= SIDE_MAX)
          s->lines.push_back(int32_t(a));
    } else if (std::strcmp(w[0], "log") == 0 && arg(1)) {
      s->log = w[1];
    } else if (std::strcmp(w[0], "result") == 0 && arg(1) && entry_of(w[1]) >= 0 &&
               to_int(arg(2), &a)) {
      sim_override o{entry_of(w[1]), int32_t(a), 1, INT64_MAX};
      if (to_int(arg(3), &c))
        o.from = c;
      if (to_int(arg(4), &d))
        o.to = d;
      s->overrides.push_back(o);
    } else if (std::strcmp(w[0], "error") == 0 && to_int(arg(1), &a) && to_int(arg(2), &b)) {
      s->error_code = int32_t(a);
      s->error_lines = b;
    }
  }
  std::fclose(f);
}

// ---- pages -----------------------------------------------------------------------

bool read_file(const char *path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr)
    return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (out->size() + n > FILE_MAX) {
      std::fclose(f);
      return false;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
  std::fclose(f);
  return true;
}

bool page_size_ok(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= SIDE_MAX && h <= SIDE_MAX; }

void page_allocate(sim_page *p, int32_t w, int32_t h) {
  p->width = w;
  p->height = h;
  p->bpr = (w + 31) / 32 * 4;
  p->rows.assign(size_t(p->bpr) * size_t(h), 0);
}

// A PBM number: skips blanks and comments; false at the end or on a
// number that does not fit.
bool pbm_number(const std::vector<uint8_t> &b, size_t *at, int64_t *out) {
  size_t i = *at;
  for (;;) {
    while (i < b.size() && std::strchr(" \t\r\n", b[i]) != nullptr)
      i++;
    if (i < b.size() && b[i] == '#') {
      while (i < b.size() && b[i] != '\n')
        i++;
      continue;
    }
    break;
  }
  int64_t v = 0;
  size_t start = i;
  while (i < b.size() && b[i] >= '0' && b[i] <= '9' && v <= SIDE_MAX)
    v = v * 10 + (b[i++] - '0');
  if (i == start || v > SIDE_MAX)
    return false;
  *at = i;
  *out = v;
  return true;
}

bool sim_read_pbm(const std::vector<uint8_t> &b, sim_page *p) {
  size_t at = 2;
  int64_t w = 0, h = 0;
  if (!pbm_number(b, &at, &w) || !pbm_number(b, &at, &h) || !page_size_ok(w, h))
    return false;
  if (at >= b.size())
    return false;
  at++;  // the one blank before the raster
  const size_t row = size_t((w + 7) / 8);
  if (b.size() - at < row * size_t(h))
    return false;
  page_allocate(p, int32_t(w), int32_t(h));
  for (int64_t y = 0; y < h; y++)
    std::memcpy(p->rows.data() + size_t(y) * size_t(p->bpr), b.data() + at + size_t(y) * row, row);
  return true;
}

bool sim_read_tiff(const char *path, sim_page *p) {
  TIFF *t = TIFFOpen(path, "r");
  if (t == nullptr)
    return false;
  uint32_t w = 0, h = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
  float xr = 0, yr = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  bool ok = bits == 1 && samples == 1 && page_size_ok(w, h) && !TIFFIsTiled(t) &&
            TIFFScanlineSize(t) >= tmsize_t((w + 7) / 8);
  if (ok) {
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr)) {
      TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
      double k = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      if (xr * k >= 1 && yr * k >= 1 && xr * k <= double(SIDE_MAX) && yr * k <= double(SIDE_MAX)) {
        p->x_dpi = int32_t(xr * k + 0.5);
        p->y_dpi = int32_t(yr * k + 0.5);
      }
    }
    page_allocate(p, int32_t(w), int32_t(h));
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    const size_t row = (w + 7) / 8;
    for (uint32_t y = 0; ok && y < h; y++) {
      ok = TIFFReadScanline(t, line.data(), y, 0) == 1;
      uint8_t *dst = p->rows.data() + size_t(y) * size_t(p->bpr);
      for (size_t i = 0; ok && i < row; i++)
        dst[i] = photometric == PHOTOMETRIC_MINISBLACK ? uint8_t(~line[i]) : line[i];
      // Bits past the width stay white.
      if (ok && (w & 7) != 0)
        dst[row - 1] &= uint8_t(0xFF << (8 - (w & 7)));
    }
  }
  TIFFClose(t);
  return ok;
}

// The page to be scanned next, read on first use; null when none is
// left or its file cannot be read (error state set).
const sim_page *sim_page_current() {
  if (g->page_loaded)
    return &g->page;
  if (g->page_index >= g->pages.size()) {
    g->error = NO_PAPER;
    return nullptr;
  }
  const char *path = g->pages[g->page_index].c_str();
  std::vector<uint8_t> bytes;
  sim_page p;
  bool ok = read_file(path, &bytes);
  if (ok && bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '4')
    ok = sim_read_pbm(bytes, &p);
  else if (ok)
    ok = sim_read_tiff(path, &p);
  if (!ok) {
    g->error = BAD_PAGE;
    trace(1, "simscan: page %s cannot be read\n", path);
    return nullptr;
  }
  if (p.x_dpi == 0)
    p.x_dpi = g->x_dpi, p.y_dpi = g->y_dpi;
  g->page = std::move(p);
  g->page_loaded = true;
  return &g->page;
}

void page_done() {
  g->scanning = false;
  g->page_loaded = false;
  g->page = sim_page{};
  g->page_index++;
}

void put16(sn_scan_buffer *b, int at, int16_t v) { std::memcpy(b->bytes + at, &v, 2); }

// Delivers the next lines into the first buffer not yet full; the lines
// delivered (0 when none).
int32_t deliver() {
  if (!g->scanning || !g->page_loaded)
    return 0;
  sim_buffer *b = nullptr;
  for (sim_buffer &x : g->buffers)
    if (x.filled + uint32_t(g->page.bpr) <= x.capacity) {
      b = &x;
      break;
    }
  if (b == nullptr) {
    if (!g->buffers.empty())
      g->error = BAD_BUFFER;
    return 0;
  }
  int64_t n = (b->capacity - b->filled) / uint32_t(g->page.bpr);
  if (!g->lines.empty()) {
    int64_t want = g->lines[g->lines_next++ % g->lines.size()];
    if (want < n)
      n = want;
  }
  if (n > g->page.height - g->next_row)
    n = g->page.height - g->next_row;
  std::memcpy(b->data + b->filled, g->page.rows.data() + size_t(g->next_row) * size_t(g->page.bpr),
              size_t(n) * size_t(g->page.bpr));
  b->filled += uint32_t(n) * uint32_t(g->page.bpr);
  put16(b->record, SN_BUF_LINES, int16_t(n));
  put16(b->record, SN_BUF_LINE_BYTES, int16_t(g->page.bpr));
  g->next_row += int32_t(n);
  g->delivered += n;
  trace(3, "simscan: %d lines\n", int(n));
  if (g->error_lines >= 0 && g->delivered >= g->error_lines) {
    g->error = g->error_code;
    g->error_lines = -1;
  }
  if (g->next_row >= g->page.height) {
    trace(2, "simscan: page %d scanned\n", int(g->page_index + 1));
    page_done();
  }
  return int32_t(n);
}

}  // namespace

// ---- entry points ------------------------------------------------------------------

SIM_EXPORT int32_t sn_init(uint32_t window, uint32_t instance, sn_trace_fn trace_cb) {
  delete g;
  g = new sim_state;
  g->trace = trace_cb;
  sim_configure(g);
  trace(1, "simscan: %d pages\n", int(g->pages.size()));
  return sim_finish(E_INIT, 0, "%u %u", window, instance);
}

SIM_EXPORT int32_t sn_open(int32_t code) {
  if (g == nullptr)
    return -1;
  g->open = true;
  return sim_finish(E_OPEN, 0, "%d", code);
}

SIM_EXPORT int32_t sn_close(void) {
  if (g == nullptr)
    return -1;
  int32_t r = sim_finish(E_CLOSE, 0, "%s", "");
  delete g;
  g = nullptr;
  return r;
}

SIM_EXPORT int32_t sn_addbuf(sn_scan_buffer *record) {
  if (g == nullptr)
    return -1;
  uint32_t capacity = 0;
  uint64_t address = 0;
  if (record != nullptr) {
    std::memcpy(&capacity, record->bytes + SN_BUF_CAPACITY, 4);
    std::memcpy(&address, record->bytes + SN_BUF_ADDRESS, 8);
  }
  int32_t r = 0;
  if (record == nullptr || address == 0) {
    g->error = BAD_BUFFER;
    r = -1;
  } else {
    put16(record, SN_BUF_LINES, 0);
    g->buffers.push_back({record, reinterpret_cast<uint8_t *>(uintptr_t(address)), capacity, 0});
  }
  return sim_finish(E_ADDBUF, r, "%u", capacity);
}

SIM_EXPORT int32_t sn_scanned_buf(void) {
  if (g == nullptr)
    return 0;
  // A call whose answer is given by an override delivers nothing.
  int32_t n = sim_override_next(E_SCANNED_BUF) != nullptr ? 0 : deliver();
  return sim_finish(E_SCANNED_BUF, n > 0 ? 1 : 0, "%d", n);
}

SIM_EXPORT int32_t sn_delbuf(void) {
  if (g == nullptr)
    return 0;
  int32_t r = 0;
  if (!g->buffers.empty()) {
    g->buffers.pop_back();
    r = 1;
  }
  return sim_finish(E_DELBUF, r, "%d", int(g->buffers.size()));
}

SIM_EXPORT int32_t sn_start(void) {
  if (g == nullptr)
    return -1;
  const sim_page *p = sim_page_current();
  int32_t r = p != nullptr ? 0 : g->error;
  if (p != nullptr) {
    g->scanning = true;
    g->next_row = 0;
    trace(2, "simscan: page %d, %d x %d\n", int(g->page_index + 1), int(p->width),
          int(p->height));
  }
  return sim_finish(E_START, r, "%s", "");
}

#ifndef SIMSCAN_NO_INQ
SIM_EXPORT int32_t sn_inq(int32_t item, int32_t length, void *value) {
  if (g == nullptr)
    return 0;
  const sim_page *p = sim_page_current();
  int32_t r = 0;
  auto *v = static_cast<uint8_t *>(value);
  if (p != nullptr && v != nullptr) {
    if (item == 38 && length >= 8) {
      const int16_t area[4] = {0, 0, int16_t(p->height), int16_t(p->width)};
      std::memcpy(v, area, 8);
      r = 1;
    } else if (item == 37 && length >= 2) {
      const int16_t bpr = int16_t(p->bpr);
      std::memcpy(v, &bpr, 2);
      r = 1;
    } else if (item == 16 && length >= 4) {
      const int32_t bits = 1;
      std::memcpy(v, &bits, 4);
      r = 1;
    }
  }
  return sim_finish(E_INQ, r, "%d %d", item, length);
}
#endif

SIM_EXPORT int32_t sn_config(int32_t item, int32_t option, int32_t length, void *) {
  if (g == nullptr)
    return 0;
  return sim_finish(E_CONFIG, 1, "%d %d %d", item, option, length);
}

SIM_EXPORT int32_t sn_get_config(int32_t item, uint32_t *option, void *value) {
  if (g == nullptr)
    return 0;
  const sim_page *p = sim_page_current();
  int32_t r = 0;
  if (p != nullptr && item == 15 && value != nullptr) {
    const int16_t res[2] = {int16_t(p->x_dpi), int16_t(p->y_dpi)};
    std::memcpy(value, res, 4);
    if (option != nullptr)
      *option = 0;
    r = 1;
  } else if (p != nullptr && item == 27) {
    if (option != nullptr)
      *option = 0;  // 1 bits are black
    r = 1;
  }
  return sim_finish(E_GET_CONFIG, r, "%d", item);
}

SIM_EXPORT int32_t sn_error(int32_t code) {
  if (g == nullptr)
    return -1;
  int32_t r = g->error;
  if (code == 1)
    g->error = 0;
  return sim_finish(E_ERROR, r, "%d", code);
}

SIM_EXPORT int32_t sn_check_paper(void) {
  if (g == nullptr)
    return 0;
  return sim_finish(E_CHECK_PAPER, g->page_index < g->pages.size() ? 1 : 0, "%s", "");
}

#ifndef SIMSCAN_NO_ABORT
SIM_EXPORT int32_t sn_prescan(int32_t value) {
  if (g == nullptr)
    return -1;
  return sim_finish(E_PRESCAN, sim_page_current() != nullptr ? 0 : 1, "%d", value);
}

SIM_EXPORT int32_t sn_abort(void) {
  if (g == nullptr)
    return 0;
  g->scanning = false;
  return sim_finish(E_ABORT, 0, "%s", "");
}
#endif
