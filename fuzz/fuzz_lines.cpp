// fuzz_lines: small arbitrary pages through the span source, object
// collection and line segmentation into cluster building, the scheduler,
// line placement and the line driver. The steps and the estimates are
// scripted: word segmentation makes one box per fragment, the estimate of
// a word is flat over its box, and a word is complete by estimate as the
// input's mode byte says.
//
// Input: 12 header bytes (x dpi / 4, y dpi / 4, width / 2, rows / 2,
// region top, bottom, left, right / 2 each, pool size, mode, stop call,
// spare) then the page's rows (width / 8 bytes a row, repeated to fill
// the page). The driver ends within a bounded number of calls and every
// word it hands out lies in the page (but for the underscore words line
// analysis lays along rule pieces). A run that was not stopped and in
// which every word completes leaves nothing once the lines and the
// scheduler are released: no recognition record, every span back.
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
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/collect.h"
#include "recog/estimate.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/line.h"
#include "recog/rulestroke.h"
#include "recog/segment.h"
#include "recog/span.h"

namespace {

#define check(ok)                                           \
  do {                                                      \
    if (!(ok)) {                                            \
      std::fprintf(stderr, "check at line %d\n", __LINE__); \
      __builtin_trap();                                     \
    }                                                       \
  } while (0)

int mode_byte;
int stop_at;
int progress_calls;

int interact(int code) {
  if (code == 1 && stop_at > 0 && ++progress_calls >= stop_at)
    eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
  if (code == 6) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}

bool engine_ready() {
  static const bool ready = [] {
    static const KDL_HOST host = {nullptr, nullptr, interact};
    eng_host_set(&host);
    if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return false;
    eng_opt_reset(eng_startup_options);
    if (region_init() != 0) return false;
    return rec_fragment_pools_init() == 0 && seg_pools_init() == 0 && rec_guess_pool_init() == 0 &&
           clu_pool_init() == 0 && clu_sched_init() == 0 && line_pool_init() == 0;
  }();
  return ready;
}

int boxes_step(void* slot, int) {
  KDL_CLUSTER* c = *static_cast<KDL_CLUSTER**>(slot);
  if (!c->boxes)
    for (KDL_FRAGMENT* f = c->fragments; f; f = f->next) {
      KDL_BOX* b = rec_box_from_fragment(f);
      if (!b) break;
      const uint8_t t[2] = {uint8_t((mode_byte & 0x10) && f->pixels % 3 == 0 ? GUESS_REJECT : 'a'), 0};
      rec_guess_add(b, t, nullptr, 4000, GSRC_CLASSIFIER);
      KDL_BOX** tail = &c->boxes;
      while (*tail) tail = &(*tail)->next;
      *tail = b;
    }
  if (!(mode_byte & 0x20)) c->flags |= CLU_WORDS_BUILT;
  c->flags |= CLU_LEX_DONE | ((mode_byte & 0x40) ? CLU_ACCEPTED : 0u);
  return 0;
}

int complete(KDL_CLUSTER** slot, int mode) {
  switch (mode_byte & 3) {
    case 0: return ((*slot)->flags & CLU_WORDS_BUILT) ? 1 : 0;
    case 1: return 0;
    case 2: return mode == 1 ? 1 : 0;
    default: return (*slot)->passes > 1 ? 1 : 0;
  }
}

KDL_ESTENTRY* entry(int value, int start, int end) {
  auto* x = new KDL_ESTENTRY{};
  x->value = int16_t(value);
  x->start = int16_t(start);
  x->end = int16_t(end);
  x->confidence = 3;
  x->count = 1;
  return x;
}

int update(KDL_ESTIMATE** out, KDL_CLUSTER* c, int16_t) {
  auto* e = new KDL_ESTIMATE{};
  e->box = {c->top, c->bottom, c->left, c->right};
  e->slope = (mode_byte & 0x80) ? int16_t(40) : int16_t(0x7FFF);
  e->level = (mode_byte & 0x80) ? 3 : 0;
  e->lists[EST_BASE] = entry(c->bottom, c->left, c->right);
  e->lists[EST_UPPER] = entry(c->top, c->left, c->right);
  *out = e;
  return 1;
}

void destroy(KDL_ESTIMATE* e) {
  for (KDL_ESTENTRY*& head : e->lists)
    while (head) {
      KDL_ESTENTRY* n = head->next;
      delete head;
      head = n;
    }
  delete e;
}

KDL_ESTIMATE* create() {
  auto* e = new KDL_ESTIMATE{};
  e->slope = 0x7FFF;
  return e;
}

int fixed_pools_live() {
  int n = 0;
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = mem_pool_get(h);
    if (p && (p->category & MEM_CAT_RECOGNITION) && p->object_size != -1) n += p->live;
  }
  return n;
}

void cleanup() {
  clu_sched_reset();
  line_pool_destroy();
  span_source_release();
  rec_segment_buckets_free();
  rec_segment_chains_clear();
  rec_fragment_builder_release(&rec_page_fragments);
  rec_piece_lists_free();
  rec_piece_aux_free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13 || !engine_ready()) return 0;
  const int x = data[0] * 4, y = data[1] * 4;
  const int width = 8 + (data[2] % 64) * 8, rows = 1 + data[3] % 128;
  TAGOBJ count{3, 200 + data[8] * 40, 0, nullptr};
  eng_opt_set(&count, eng_startup_options);
  if (!span_pool_reset()) return 0;
  mode_byte = data[9];
  stop_at = data[10] % 64;
  progress_calls = 0;
  rec_set_resolution(uint16_t(x), uint16_t(y));
  recog_resolution.x_dpi = uint16_t(x);
  recog_resolution.y_dpi = uint16_t(y);
  recog_page_params.min_char_size = 5;
  recog_page_params.max_char_size = 72;
  eng_page_info.x_dpi = x;
  eng_page_info.y_dpi = y;
  eng_page_image.width = width;

  const int16_t top = int16_t(data[4] * 2 - 40), bottom = int16_t(data[5] * 2);
  const int16_t left = int16_t(data[6] * 2 - 40), right = int16_t(data[7] * 2);
  KDL_POINT v[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  KDL_POLYGON poly{4, {top, bottom, left, right}, v};
  TAGOBJ kind{1, REG_KIND_TEXT, 0, nullptr};
  const int region = region_create(REG_NEW, 1, &kind, right > left && bottom > top ? &poly : nullptr);

  const int bpr = width / 8;
  std::vector<uint8_t> page(size_t(bpr) * size_t(rows));
  for (size_t i = 0; i < page.size(); ++i) page[i] = data[12 + i % (size - 12)];
  KDL_PAGE_IMAGE block{};
  block.data = block.row = page.data();
  block.end = page.data() + page.size();
  block.rows = rows;
  block.bpr = bpr;
  block.width = width;
  block.depth = SPAN_KIND_ROWS;

  for (CLU_STEP& s : cluster_step_table) s.routine = nullptr;
  cluster_step_table[0].routine = boxes_step;
  clu_est_calls = {};
  clu_est_calls.cluster_step = complete;
  clu_est_calls.update = update;
  clu_est_calls.destroy = destroy;
  clu_est_calls.create = create;
  eng_value_set(16, (mode_byte & 0x08) ? 3 : 0);
  clu_sched.page_rows = rows;
  clu_page_clear();
  clu_page_reset();
  clu_page_mode_setup();
  rec_piece_page_setup();
  line_page_setup();
  rec_candidate_sink = clu_from_fragments;
  bool whole = false;
  if (span_source_start(&block) == 0) {
    if (region > 0) span_region = uint16_t(region);
    int calls = 0, code = 0;
    int16_t h = 0;
    for (; calls < 20000; ++calls) {
      KDL_CLUSTER* w = nullptr;
      code = line_next(&w, &h);
      if (w) {
        // Words of the page's fragments lie in it; line analysis may add
        // underscore words along rule pieces, which are fitted lines.
        check(w->left <= w->right && w->top <= w->bottom);
        bool underscores = false;
        for (const KDL_BOX* b = w->boxes; b; b = b->next)
          underscores = underscores || (b->guesses && b->guesses->text[0] == '_');
        check(underscores || (w->left >= 0 && w->right < width && w->top >= 0 && w->bottom < rows));
        check(!w->next && !w->prev);
        clu_forget_output(w);
        clu_destroy(w);
      }
      if (code == -6 || code == -7 || code == -8) break;
    }
    check(calls < 20000);
    whole = region > 0 && stop_at == 0 && (mode_byte & 0x23) == 0 && code == SPAN_PAGE_DONE;
  }
  cleanup();
  if (whole) {
    check(fixed_pools_live() == 0);
    check(span_pool.free_count == span_pool.count);
  }
  // The end of recognition: every recognition record goes.
  for (int h = 1; h <= MEM_MAX_POOLS; h++) {
    const KDL_POOL* p = mem_pool_get(h);
    if (p && (p->category & MEM_CAT_RECOGNITION) && p->object_size != -1) mem_pool_clear(h);
  }
  rec_candidate_sink = nullptr;
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
  if (region > 0) region_remove(region);
  rec_page_builder = nullptr;
  clu_bld = {};
  return 0;
}
