// fuzz_fonts: character images from arbitrary bitmaps through the font
// measurements: the glyph of a box, its stroke pieces, profiles and fits,
// then a word of such boxes through the font-class step and the finish.
//
// Input: 4 header bytes (scale shift, small and capital reference height,
// group words' bits), then a bitmap of 64 columns (8 bytes a row, at most
// 400 rows). Nothing may be read or written outside the glyph, its pieces
// or the histograms; every class and glyph is freed at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "fuzz_glyph.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/span.h"
#include "recog/template.h"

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
    if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return false;
    eng_opt_reset(eng_startup_options);
    if (rec_fragment_pools_init() != 0 || seg_pools_init() != 0 || rec_guess_pool_init() != 0)
      return false;
    rec_set_resolution(300, 300);
    for (int c = 'A'; c <= 'Z'; c++) {
      cls_lang.char_class[c] = 0x0800;
      cls_lang.guess_class[c] = uint16_t(0x0220 | (c & 0x7) << 12);
      cls_lang.char_font_code[c] = uint16_t(c * 37 & 0x063F);
    }
    return tmpl_init() == 0 && span_pool_reset() != nullptr;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + 8 || !engine_ready()) return 0;
  const int32_t live = mem_count_live(MEM_CAT_TRAINING);
  const size_t rows = std::min<size_t>((size - 4) / 8, 400);
  std::vector<uint8_t> bits(data + 4, data + 4 + rows * 8);
  std::vector<KDL_FRAGMENT*> frags = fuzz_glyph_fragments(bits, rows);

  // One glyph straight through the measurements.
  if (!frags.empty()) {
    KDL_BOX* box = rec_box_from_fragment(frags[0]);
    for (size_t i = 1; box && i < frags.size(); ++i) rec_box_add_fragment(box, frags[i]);
    if (box) {
      KDL_FONT_GLYPH g{};
      const int s = data[0] % 9;
      if (font_glyph_runs(box, s, &g) == 0) {
        check(g.count > 0 && g.height > 0);
        for (int i = 0; i < g.count; i++) {
          check(g.runs[i].first >= 0 && g.runs[i].first <= g.runs[i].end);
          check(g.runs[i].row >= 0 && (i == 0 || g.runs[i].row >= g.runs[i - 1].row));
        }
        KDL_FONT_STATS st{};
        const uint16_t groups = uint16_t((data[3] & 0x3F) | (data[3] & 0xC0) << 3);
        font_glyph_measure(&g, data[1], data[2], groups, uint16_t(groups ^ 0x19), &st);
        font_glyph_measure(&g, data[1], data[2], 0, groups, &st);
        const int slant = font_shape_decide(&st);
        check(slant >= -1 && slant <= 1);
        const int serif = font_serif_decide(&st, int32_t(data[1]) << 10, slant);
        check(serif >= -2 && serif <= 1);
      }
      font_glyph_free(&g);
      rec_box_free(box);
    }
  }

  // A word: one box per fragment, read as capitals, through the step.
  KDL_LINE line{};
  KDL_CLUSTER w{};
  w.line = &line;
  line.first = line.last = &w;
  line.size_stats.spacing = int16_t(data[0] % 3);
  KDL_BOX** tail = &w.boxes;
  for (size_t i = 0; i < frags.size() && i < 40; i++) {
    KDL_BOX* x = rec_box_from_fragment(frags[i]);
    if (!x) break;
    rec_box_stroke_width(x);
    const uint8_t text[2] = {uint8_t('A' + (data[1] + i) % 26), 0};
    const int8_t attr[2] = {int8_t(data[2] % 3 - 1), int8_t(data[3] % 3 - 1)};
    rec_guess_add(x, text, attr, 1000 + (data[0] + int(i) * 131) % 4000, GSRC_CLASSIFIER);
    *tail = x;
    tail = &x->next;
  }
  KDL_CLUSTER* slot = &w;
  font_class_step(&slot, 1);
  w.flags = 0;
  font_class_step(&slot, 2);
  font_classes_finish();
  for (int k = 1; k <= FONT_LAST_CLASS; k++)
    if (font_class_exists(k)) {
      check(font_size_value(k) >= 4);
      check(font_width_percent(k, 100) >= 50 && font_width_percent(k, 100) <= 200);
      check(font_aux_value(k) > 0);
    }
  rec_box_chain_free(w.boxes);
  for (KDL_FRAGMENT* f : frags) rec_fragment_free(f);
  tmpl_end_session();
  check(mem_count_live(MEM_CAT_TRAINING) == live);
  check(span_pool.free_count == span_pool.count);
  return 0;
}
