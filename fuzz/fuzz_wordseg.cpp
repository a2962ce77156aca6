// fuzz_wordseg: small arbitrary words through word segmentation in every
// pass kind, the box tests and the word pass.
//
// Input: 8 header bytes (x dpi / 4, y dpi / 4, width / 8, rows, typical
// width, typical height, largest template size / 2, answer seed), then the
// word's rows (width / 8 bytes a row, repeated to fill the bitmap). The
// classifier is scripted from the seed and each box's extent (scores,
// texts and requests to grow or merge). Every call stays inside its
// records (the sanitizers watch), the turned trial gives every fragment
// back run for run, and once everything is released the span pool is full
// again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/recparams.h"
#include "core/values.h"
#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/line.h"
#include "recog/sizestats.h"
#include "recog/span.h"
#include "recog/template.h"
#include "recog/wordpass.h"
#include "recog/wordseg.h"

namespace {

#define check(ok)                                           \
  do {                                                      \
    if (!(ok)) {                                            \
      std::fprintf(stderr, "check at line %d\n", __LINE__); \
      __builtin_trap();                                     \
    }                                                       \
  } while (0)

bool engine_ready() {
  static const bool ready = [] {
    if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0 || eng_values_reset() != 0) return false;
    eng_opt_reset(eng_startup_options);
    return rec_fragment_pools_init() == 0 && seg_pools_init() == 0 && rec_guess_pool_init() == 0 &&
           tmpl_init() == 0;
  }();
  return ready;
}

uint32_t seed;

uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  return v ^ (v >> 16);
}

int scripted(KDL_BOX* b, const KDL_CLUSTER*, int level, int, int* reason) {
  const uint32_t h = mix(seed ^ uint32_t(b->left) * 131u ^ uint32_t(b->right) * 7919u ^ uint32_t(b->top) ^
                         uint32_t(level) << 24);
  *reason = int(h >> 30) % 3;
  const int score = int(h % 5001) * int((h >> 13) & 1);
  if (score > 0) {
    const uint8_t text[3] = {uint8_t('a' + (h >> 5) % 26), uint8_t((h >> 9) & 1 ? 'n' : 0), 0};
    rec_guess_add(b, text, nullptr, score, uint16_t(1u << ((h >> 20) % 13)));
  }
  return score;
}

// Every run of every fragment, in list and chain order.
void runs_of(const KDL_CLUSTER* c, std::vector<uint32_t>* out) {
  out->clear();
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) {
    uint32_t prev = 0, cur = f->first_span;
    for (uint32_t guard = f->pixels + 1; cur && guard; guard--) {
      const KDL_SPAN* s = span_at(cur);
      out->push_back(uint32_t(s->row) << 16 ^ uint32_t(s->first) << 8 ^ s->last);
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
    out->push_back(0xFFFFFFFFu);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || !engine_ready()) return 0;
  const int x = 100 + data[0] * 2, y = 100 + data[1] * 2;
  const int width = 8 + (data[2] % 40) * 8, rows = 1 + data[3] % 96;
  seed = data[7];
  TAGOBJ count{3, 20000, 0, nullptr};
  eng_opt_set(&count, eng_startup_options);
  if (!span_pool_reset()) return 0;
  const uint32_t free_before = span_pool.free_count;
  rec_set_resolution(uint16_t(x), uint16_t(y));
  recog_resolution.x_dpi = uint16_t(x);
  recog_resolution.y_dpi = uint16_t(y);
  seg_page_setup();
  word_page_setup();
  word_pass_init();
  word_cell_setup();
  word_score_setup();
  tmpl_slots_reset();
  tmpl_current = &tmpl_sets[0];
  tmpl_buckets = tmpl_current->buckets;
  tmpl_current->x_dpi = uint16_t(x);
  tmpl_current->y_dpi = uint16_t(y);
  tmpl_current->max_width = tmpl_current->max_height = uint16_t(data[6] * 2);
  tmpl_current->min_width = tmpl_current->min_height = uint16_t(data[6] / 8);
  eng_status_set(12, 0);
  seg_calls = seg_calls_default;
  seg_calls.cls_classify_char = scripted;

  const int bpr = ((width + 31) / 32) * 4;
  std::vector<uint8_t> page(size_t(bpr) * size_t(rows));
  for (size_t i = 0; i < page.size(); ++i) page[i] = data[8 + i % (size - 8)];
  KDL_PAGE_IMAGE block{};
  block.data = block.row = page.data();
  block.end = page.data() + page.size();
  block.rows = rows;
  block.bpr = bpr;
  block.width = width;
  block.depth = SPAN_KIND_ROWS;
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 1);
  rec_fragment_set_noise_limits(0, 0, &b);
  b.shortest_kept = 0;
  std::vector<KDL_FRAGMENT*> frags;
  if (span_source_start(&block) == 0) {
    for (int i = 0; i < 4000; i++) {
      KDL_FRAGMENT* f = nullptr;
      if (rec_fragment_next(&f, &b, span_source_next, &block) != 0) break;
      frags.push_back(f);
    }
  }
  rec_fragment_builder_release(&b);
  span_source_release();
  // Left to right, as cluster building hands them over.
  for (size_t i = 1; i < frags.size(); i++)
    for (size_t j = i; j > 0 && frags[j - 1]->box.left > frags[j]->box.left; j--) std::swap(frags[j - 1], frags[j]);

  if (!frags.empty()) {
    KDL_CLUSTER c{};
    KDL_LINE line{};
    KDL_FRAGMENT** t = &c.fragments;
    c.top = c.left = 32767;
    for (KDL_FRAGMENT* f : frags) {
      f->next = nullptr;
      *t = f;
      t = &f->next;
      c.top = std::min(c.top, f->box.top);
      c.bottom = std::max(c.bottom, f->box.bottom);
      c.left = std::min(c.left, f->box.left);
      c.right = std::max(c.right, f->box.right);
      c.fragment_flags |= f->flags;
    }
    line.first = line.last = &c;
    c.line = &line;
    line.size_stats.char_gap = int16_t(data[4] % 8);
    line.size_stats.word_gap = int16_t(data[4] % 8 + 6);
    line.size_stats.typical_width = int16_t(1 + data[4]);
    line.size_stats.typical_height = int16_t(1 + data[5]);
    KDL_CLUSTER* slot = &c;
    for (int kind = 0; kind < 3 && slot; kind++) seg_build_word(&slot, kind);
    check(slot == &c);  // no wide-piece split without its cut
    // The turned trial gives every word back as it was.
    std::vector<uint32_t> before, after;
    runs_of(&c, &before);
    KDL_BOX* const boxes = c.boxes;
    word_pass(&slot, 2);
    runs_of(&c, &after);
    check(before == after);
    check(c.boxes == boxes);
    check(eng_status_get(12) == 2 || eng_status_get(12) == -2);
    rec_box_chain_free(c.boxes);
    for (KDL_FRAGMENT* f = c.fragments; f;) {
      KDL_FRAGMENT* n = f->next;
      rec_fragment_free(f);
      f = n;
    }
  }
  check(span_pool.free_count == free_before);
  seg_calls = seg_calls_default;
  tmpl_slots_reset();
  tmpl_current = nullptr;
  return 0;
}
