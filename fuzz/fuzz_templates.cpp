// fuzz_templates: arbitrary template descriptions through the training
// input check, then, when accepted, into a template set that matching and
// learning use.
//
// Input: 12 header bytes (width lo/hi, height lo/hi, uses, votes 2, text 5)
// then the description's bytes (its header and cells, as training data
// carries them), then, after the first 0xFF byte past 36, a small bitmap
// (8 bytes a row) whose fragments make the box that is matched and learned.
// Nothing may be read outside the description; once the session ends no
// template memory may be left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "fuzz_glyph.h"
#include "core/mem.h"
#include "core/recparams.h"
#include "core/values.h"
#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/span.h"
#include "recog/template.h"

namespace {

#define check(ok)                                                \
  do {                                                           \
    if (!(ok)) {                                                 \
      std::fprintf(stderr, "check at line %d\n", __LINE__);      \
      __builtin_trap();                                          \
    }                                                            \
  } while (0)

bool engine_ready() {
  static const bool ready = [] {
    if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return false;
    eng_opt_reset(eng_startup_options);
    if (rec_fragment_pools_init() != 0 || seg_pools_init() != 0 || rec_guess_pool_init() != 0)
      return false;
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    rec_set_resolution(300, 300);
    return tmpl_init() == 0 && span_pool_reset() != nullptr;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 + 36 || !engine_ready()) return 0;
  const int32_t live = mem_count_live(MEM_CAT_TRAINING);
  tmpl_slots_reset();
  tmpl_current = &tmpl_sets[0];
  tmpl_buckets = tmpl_current->buckets;
  tmpl_current->x_dpi = tmpl_current->y_dpi = 300;

  const uint8_t* p = data + 12;
  size_t rest = size - 12;
  const uint8_t* mark = static_cast<const uint8_t*>(std::memchr(p + 36, 0xFF, rest - 36));
  const size_t desc_size = mark ? size_t(mark - p) : rest;
  KDL_MPD* t = tmpl_mpd_alloc();
  t->width = uint16_t(data[0] | data[1] << 8);
  t->height = uint16_t(data[2] | data[3] << 8);
  t->uses = data[4];
  t->data = tmpl_data_alloc(desc_size);
  check(t->data);
  std::memcpy(t->data, p, desc_size);
  KDL_ALTER* a = tmpl_alter_alloc();
  std::memcpy(a->votes, data + 5, 2);
  std::memcpy(a->text, data + 7, 5);  // the sixth byte stays 0
  t->alternatives = a;
  if (tmpl_data_check(t, desc_size) == 0) {
    KDL_MPD** slot = &tmpl_current->buckets[std::min(t->width / 4, TMPL_BUCKETS - 1)];
    t->next = *slot;
    *slot = t;
    tmpl_current->held = 1;
    tmpl_current->max_height = std::max(tmpl_current->max_height, t->height);
    tmpl_current->max_width = std::max(tmpl_current->max_width, t->width);
  } else {
    tmpl_mpd_free(t);
  }

  // The box: a bitmap of 64 columns from the bytes after the mark.
  if (mark && size_t(data + size - (mark + 1)) >= 8) {
    const size_t rows = std::min<size_t>((data + size - (mark + 1)) / 8, 120);
    std::vector<uint8_t> bits(mark + 1, mark + 1 + rows * 8);
    std::vector<KDL_FRAGMENT*> frags = fuzz_glyph_fragments(bits, rows);
    if (!frags.empty()) {
      KDL_BOX* box = rec_box_from_fragment(frags[0]);
      for (size_t i = 1; box && i < frags.size(); ++i) rec_box_add_fragment(box, frags[i]);
      if (box) {
        rec_box_stroke_width(box);
        KDL_MPD* got[3];
        uint32_t dist[3];
        const int n = word_match_templates(box, 450, 3, word_score_consts.score_area, got, dist);
        check(n >= 0 && n <= 3);
        for (int i = 1; i < n; ++i) check(dist[i - 1] <= dist[i]);
        KDL_GUESS* g = rec_guess_add(box, data + 7, nullptr, 4000, 0);
        if (g) tmpl_learn(box, g, data[4] % 3, int32_t(data[5]));
        word_score_object(box, 1000, data[6] % 3);
        tmpl_prune();
        rec_box_free(box);
      }
    }
    for (KDL_FRAGMENT* f : frags) rec_fragment_free(f);
  }
  tmpl_end_session();
  check(mem_count_live(MEM_CAT_TRAINING) == live);
  check(span_pool.free_count == span_pool.count);
  return 0;
}
