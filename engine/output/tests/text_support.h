// text_support.h: what the text-output tests share.
//   set-up:     the document model's environment (format_support.h), a
//               session in the engine state the entries need
//   records:    BufIop (an I/O-procedure record over a byte buffer, growing
//               or fixed), page_text (D_GetPageText into a string),
//               load_blocks (D_LoadDocument block by block)
//   analysis:   after_analysis (the tree as format analysis leaves it)
//   regions:    StreamStandIn (the record stream's open page and region
//               entries, played by the test)
#pragma once
#include "../../format/tests/format_support.h"

#include <api/iop.h>
#include <core/bytebuf.h>
#include <output/kpag.h>
#include <output/region_out.h>
#include <output/text_out.h>

#include <cstdlib>
#include <functional>
#include <vector>
#include <map>
#include <string>

// An I/O-procedure record over a byte buffer: growing (cap 0) or fixed.
struct BufIop {
  KDL_IOP iop{};
  KDL_BYTEBUF fixed{};
  KDL_BYTEBUF* buf = nullptr;
  std::string block;
  explicit BufIop(int cap = 0, const std::string& input = "") {
    if (cap > 0) {
      block.assign(size_t(cap), '\0');
      BytebufInit(&fixed, block.data(), cap, 0);
      buf = &fixed;
    } else {
      buf = BytebufNew(4096, 4096, [](size_t n) { return std::malloc(n); },
                       [](void* p) { std::free(p); });
      if (!input.empty()) BytebufWrite(buf, input.data(), 1, int32_t(input.size()));
    }
    SetIop(&iop, buf, IOP_KIND_BYTEBUF);
  }
  ~BufIop() {
    if (buf != &fixed) BytebufFree(buf);
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(buf->read), size_t(buf->write - buf->read));
  }
};

inline uint32_t state_word() { return uint32_t(eng_status_get(STATUS_STATE)); }

// What a test sets on the tree as format analysis leaves it (kinds,
// paragraphs, table grids), which the layout passes would otherwise make
// afresh: queued, and run in order once format analysis has run its last
// pass on the next page it analyses (its "regions" step, or "pagelayout"
// for the kinds whose analysis stops there). The page's lines then stand
// in the form the passes left them in. text_session drops what a test
// queued and never reached.
inline std::vector<std::function<void()>>& after_analysis_queue() {
  static std::vector<std::function<void()>> q;
  return q;
}
inline void after_analysis_drop() {
  after_analysis_queue().clear();
  fa_step_hook = nullptr;
}
// Runs what is queued now (for a writer called without an analysis). The
// paragraphs the region pass built are dropped first: what is queued sets
// the regions' paragraphs itself.
inline void after_analysis_run() {
  const auto q = std::move(after_analysis_queue());
  after_analysis_drop();
  if (!q.empty() && doc_page)
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
      while (g->paragraphs) g->paragraphs = doc_para_list_free(g->paragraphs);
  for (const auto& f : q) f();
}
inline void after_analysis(std::function<void()> fn) {
  if (!fn) return;
  after_analysis_queue().push_back(std::move(fn));
  fa_step_hook = [](const KDL_DOC_PAGE*, const char* step) {
    const std::string s = step;
    const bool stops_early = out_kind == 3 || out_kind == 102 || out_kind == 103;
    if (s == "regions" || (stops_early && s == "pagelayout")) after_analysis_run();
  };
}

// A session of `kind` with the engine in session state (and acquisition
// set up, for the document load).
inline void text_session(int kind = 1) {
  after_analysis_drop();
  eng_status_set(STATUS_STATE, 0);
  session_begin(kind);
  eng_status_set(STATUS_STATE, int32_t(STATE_SESSION | STATE_ACQUISITION));
  out_reset(0);
}

// Page text of kind `kind` as a string; *rc gets the result.
inline std::string page_text(int kind, int32_t* rc = nullptr, int16_t number = 1) {
  BufIop out;
  int32_t r = D_GetPageText(&out.iop, kind, number);
  if (rc) *rc = r;
  return r > 0 ? out.text() : std::string();
}

// Loads s with D_LoadDocument in blocks of `block` bytes; the flags of the
// last call.
inline int32_t load_blocks(const std::string& s, size_t block, int32_t* rc = nullptr) {
  int32_t flags = 0;
  for (size_t at = 0; at < s.size(); at += block) {
    BufIop in(0, s.substr(at, block));
    int32_t r = D_LoadDocument(&in.iop, &flags);
    if (rc) *rc = r;
    if (r != 0 || (flags & 2)) break;
  }
  return flags;
}

// The record stream's entries as region output sees them, played by the
// test: one per engine region naming a document region. (The stream's page
// is open while doc_info.page_open is set.)
struct StreamStandIn {
  static inline std::map<int, KDL_DOC_REGION*> regions;
  static inline std::map<int, uint16_t> finished;
  KDL_DOC_REGION* (*saved)(int, uint16_t**) = out_format_calls.stream_region;
  StreamStandIn() {
    regions.clear();
    finished.clear();
    out_format_calls.stream_region = [](int h, uint16_t** fin) -> KDL_DOC_REGION* {
      auto it = regions.find(h);
      if (it == regions.end()) return nullptr;
      *fin = &finished[h];
      return it->second;
    };
  }
  ~StreamStandIn() {
    out_format_calls.stream_region = saved;
    regions.clear();
  }
};
