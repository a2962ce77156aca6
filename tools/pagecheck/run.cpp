// run.cpp: a page through the engine's entries and the text it reads.
//
//   pc_engine_start, pc_engine_stop, pc_read_g4, pc_read_rows
//   producer: the words out of the line driver into text
#include "run.h"

#include "enginerun.h"

#include <api/acq.h>
#include <api/engine.h>
#include <api/iop.h>
#include <api/prepctl.h>
#include <api/recogctl.h>
#include <core/bytebuf.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <output/text_out.h>
#include <page/band.h>
#include <page/decode.h>
#include <page/prep.h>
#include <page/region.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/guess.h>
#include <recog/lang.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kPiece = 32768;       // bytes a D_LoadImage piece
constexpr uint8_t kReject = 0x89;
constexpr int kTextKind = 102;      // the session's output: plain text

void* host_malloc(size_t n) { return std::malloc(n ? n : 1); }
void host_free(void* b) { std::free(b); }
PC_READ* reading;
doc_producer_fn record_producer;  // the session's own producer
int (*driver_next)(KDL_CLUSTER**, int16_t*);  // the line driver

struct LineBox {
  bool open = false;
  PC_LINE_BOX box{};
};
LineBox line_box;

void line_close(void) {
  if (line_box.open) reading->lines.push_back(line_box.box);
  line_box.open = false;
}

void take_word(const KDL_CLUSTER* w) {
  // For a person: each word's boxes with every candidate (text, score,
  // source flags) on the standard error.
  if (std::getenv("KREL_PAGECHECK_GUESSES")) {
    std::fprintf(stderr, "word %d,%d-%d,%d\n", w->left, w->top, w->right, w->bottom);
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      std::fprintf(stderr, "  box %d,%d %dx%d f=%x:", b->left, b->top, b->right - b->left + 1,
                   b->bottom - b->top + 1, b->flags);
      for (const KDL_GUESS* g = b->guesses; g; g = g->next)
        std::fprintf(stderr, " '%s'%d/%x", reinterpret_cast<const char*>(g->text), g->score, g->sources);
      std::fprintf(stderr, "\n");
    }
  }
  std::string& t = reading->words_text;
  if (!t.empty() && t.back() != '\n' && line_box.open) t.push_back(' ');
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    const KDL_GUESS* g = b->guesses;
    if (g && g->text[0]) {
      for (size_t i = 0; i < sizeof g->text && g->text[i]; i++) t.push_back(char(g->text[i]));
    } else {
      t.push_back(char(kReject));
    }
  }
  reading->words++;
  if (!line_box.open) {
    line_box.open = true;
    line_box.box = {w->top, w->bottom, w->left, w->right};
  } else {
    line_box.box.top = std::min<int>(line_box.box.top, w->top);
    line_box.box.bottom = std::max<int>(line_box.box.bottom, w->bottom);
    line_box.box.left = std::min<int>(line_box.box.left, w->left);
    line_box.box.right = std::max<int>(line_box.box.right, w->right);
  }
}

void end_line(void) {
  line_close();
  std::string& t = reading->words_text;
  if (!t.empty() && t.back() != '\n') t.push_back('\n');
}

// Between the record producer and the line driver: notes each word (its
// text in the driver's order, its line's box) and how the run ended, and
// hands every result on unchanged. The record producer keeps and frees
// the words as it does for any client.
int watch_line_next(KDL_CLUSTER** word, int16_t* region) {
  const int r = driver_next(word, region);
  reading->last = r;
  if (r == 0 && *word) {
    take_word(*word);
  } else if (r == -3) {
    end_line();
  } else if (r == -5) {
    end_line();
    std::string& t = reading->words_text;
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\n\n") != 0) t.push_back('\n');
  } else if (r == -6 || r == -7 || r == -8) {
    reading->stopped = (uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP) != 0;
    end_line();
  }
  return r;
}

// The producer in the output slot: once per recognition run, the
// session's record producer with the line driver watched.
int watched_producer(void) {
  reading->runs++;
  driver_next = doc_producer_calls.line_next;
  reading->driver = driver_next != nullptr;
  if (!reading->driver || !record_producer) return reading->last = -8;
  doc_producer_calls.line_next = watch_line_next;
  const int r = record_producer();
  doc_producer_calls.line_next = driver_next;
  return r;
}

int fail(PC_READ* out, const char* what, int code) {
  out->failed = what;
  out->failed_code = code;
  return code;
}

// The page's text as a client gets it: format analysis and the plain-text
// writer. A page with nothing to write (-590) reads empty.
int page_text(PC_READ* out) {
  KDL_BYTEBUF* buf = BytebufNew(4096, 4096, host_malloc, host_free);
  if (!buf) return -1;
  KDL_IOP iop;
  SetIop(&iop, buf, IOP_KIND_BYTEBUF);
  const int32_t rc = D_GetPageText(&iop, kTextKind, 1);
  out->page_text = rc;
  if (rc > 0) out->text.assign(reinterpret_cast<const char*>(buf->read), size_t(buf->write - buf->read));
  while (!out->text.empty() && out->text.back() == '\0') out->text.pop_back();
  BytebufFree(buf);
  return rc == -590 ? 0 : rc;
}

// Hands `data` to the acquisition in pieces, each in a copy of its own size.
int feed(const uint8_t* data, size_t size, bool last) {
  for (size_t at = 0; at < size;) {
    const size_t n = std::min(kPiece, size - at);
    std::vector<uint8_t> copy(data + at, data + at + n);
    KDL_BYTEBUF bb;
    BytebufInit(&bb, copy.data(), int32_t(n), int32_t(n));
    if (last && at + n == size) bb.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    do {
      int32_t flags = 0;
      const int r = D_LoadImage(&iop, &flags);
      if (r < 0) return r;
    } while (bb.read != bb.write && !(eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE));
    at += n;
    if (eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE) break;
  }
  return 0;
}

// Preparation with zoning, then recognition of the whole page.
int recognise(PC_READ* out) {
  int rc = D_Preprocess(PREP_ZONE);
  if (rc != 0) return fail(out, "D_Preprocess", rc);
  rc = D_ResetRecognition(1);
  if (rc != 0) return fail(out, "D_ResetRecognition", rc);
  *out = PC_READ{};
  out->regions = D_RegionCount(REG_KIND_TEXT);
  reading = out;
  line_box = LineBox{};
  record_producer = doc_producer;
  doc_producer = watched_producer;
  rc = D_Recognize();
  doc_producer = record_producer;
  reading = nullptr;
  out->recognize = rc;
  if (rc == 0) rc = page_text(out);
  out->live_after = mem_count_live(MEM_CAT_RECOGNITION);
  D_RemoveRegion(-777);
  if (out->recognize != 0) return fail(out, "D_Recognize", out->recognize);
  if (rc < 0) return fail(out, "D_GetPageText", rc);
  return 0;
}

// As the server does after a load: region 0, whose attributes new regions
// copy, names the language, so that zoning's regions are read with its
// lexicon.
int region_language(void) {
  if (engine_run_language() <= 0) return 0;
  const TAGOBJ lang{4, engine_run_language(), 0, nullptr};
  return D_SetRegion(0, 1, &lang, nullptr);
}

int announce(int kind, int width, int height, int in_bpr, int strip_rows, int dpi, PC_READ* out) {
  // Every page in a session of its own: what recognition learns on one
  // page (templates, font classes) must not change the reading of the next.
  if (eng_status_get(STATUS_STATE) & STATE_SESSION) {
    int rc = D_EndSession();
    if (rc != 0) return fail(out, "D_EndSession", rc);
    rc = D_StartSession(kTextKind, "pagecheck");
    if (rc != 0) return fail(out, "D_StartSession", rc);
    rc = region_language();
    if (rc < 0) return fail(out, "D_SetRegion", rc);
  }
  int32_t percent = 100;
  const int rc = D_ResetAcquisition(1, kind, &percent, 0, dpi, dpi, 0, 0, height, width, 1, in_bpr,
                                    0, strip_rows, 0, 1, 0);
  return rc != 0 ? fail(out, "D_ResetAcquisition", rc) : 0;
}

}  // namespace

int pc_engine_start(const char* lc_path, const char** what) {
  const ENGINE_RUN run{512 * 1024, false, lc_path, kTextKind, "pagecheck"};
  return engine_run_start(&run, what);
}

void pc_engine_stop(void) { engine_run_stop(); }

int pc_read_g4(const std::vector<std::vector<uint8_t>>& strips, int width, int height,
               int rows_per_strip, int dpi, PC_READ* out) {
  *out = PC_READ{};
  int rc = announce(PREP_KIND_T6, width, height, (width + 7) / 8, rows_per_strip, dpi, out);
  for (size_t s = 0; rc == 0 && s < strips.size(); s++) {
    rc = feed(strips[s].data(), strips[s].size(), s + 1 == strips.size());
    if (rc != 0) fail(out, "D_LoadImage", rc);
  }
  if (rc == 0 && !(eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE)) rc = fail(out, "D_LoadImage", -1);
  return rc == 0 ? recognise(out) : rc;
}

int pc_read_rows(const uint8_t* rows, int width, int height, int dpi, PC_READ* out) {
  *out = PC_READ{};
  const int bpr = (width + 7) / 8;
  int rc = announce(PREP_KIND_RAW, width, height, bpr, height, dpi, out);
  if (rc == 0) {
    rc = feed(rows, size_t(bpr) * size_t(height), true);
    if (rc != 0) fail(out, "D_LoadImage", rc);
  }
  if (rc == 0 && !(eng_status_get(STATUS_STATE) & STATE_PAGE_IMAGE)) rc = fail(out, "D_LoadImage", -1);
  return rc == 0 ? recognise(out) : rc;
}
