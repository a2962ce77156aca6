// bench_classify: the classifier with english.lc on held-out glyphs.
//   classify_glyph   cls_classify_char on normal-size glyphs (set 0)
//   classify_small   cls_classify_char on small-text glyphs (set 1)
//   features_and_search  cls_features_and_search against a plain nearest-
//                    prototype search over the same features: every
//                    prototype of the set, the whole distance, the best kept.
// The plain search's best class is compared with the engine's first match
// before timing (they may differ only where the engine's aspect and
// window rules drop a prototype).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "api/iop.h"
#include "bench_util.h"
#include "core/bytebuf.h"
#include "fontglyphs.h"
#include "recog/classify.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/span.h"
#include "core/values.h"

namespace {

struct Glyph {
  GlyphBitmap bitmap;
  int dpi;
};

int plain_nearest(const CLS_FEATURES& f, int set) {
  const CLS_PROTO_SET& s = cls_lang.sets[set];
  int best = 1 << 30, cls = -1;
  for (int i = 0; i < s.count; i++) {
    int d = 0;
    for (int w = 0; w < 9; w++) {
      uint16_t a, b;
      std::memcpy(&a, f.bytes + 2 * w, 2);
      std::memcpy(&b, s.protos[i].features + 2 * w, 2);
      d += cls_lang.distance_table[a ^ b];
    }
    if (d < best) best = d, cls = s.protos[i].class_be[1];
  }
  return cls;
}

}  // namespace

int main() {
  std::ifstream in(KREL_ENGLISH_LC, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty() || !glyph_engine_start()) {
    std::fprintf(stderr, "bench_classify: no %s\n", KREL_ENGLISH_LC);
    return 1;
  }
  // Every glyph's box stays made: room for all their spans.
  TAGOBJ spans{3, 4000000, 0, nullptr};
  if (eng_opt_set(&spans, eng_startup_options) != 0 || !span_pool_reset()) return 1;
  KDL_BYTEBUF buf;
  BytebufInit(&buf, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  if (D_AddLanguage(&iop) != 1) return 1;
  std::vector<Glyph> normal, small;
  for (const FontFile& ff : kHeldOutFaces) {
    FontFace face(ff.path);
    if (!face.ok()) continue;
    for (int pt : {7, 9, 11})
      for (int dpi : {200, 300})
        for (unsigned char ch : kTrainText) {
          Glyph g{{}, dpi};
          if (!render_glyph(face, ch, pt, dpi, &g.bitmap)) continue;
          GlyphBox box;
          CLS_FEATURES f;
          if (!box.make(g.bitmap, dpi) || !cls_feature_grid(&box.box, &f, 0, 0)) continue;
          (f.small ? small : normal).push_back(g);
        }
  }
  // Boxes made once; each timed call classifies them all.
  auto boxes_of = [](std::vector<Glyph>& gs) {
    std::vector<GlyphBox*> v;
    for (Glyph& g : gs) {
      auto* b = new GlyphBox;
      b->make(g.bitmap, g.dpi);
      v.push_back(b);
    }
    return v;
  };
  std::vector<GlyphBox*> nb = boxes_of(normal), sb = boxes_of(small);
  rec_set_resolution(300, 300);
  int agree = 0, total = 0;
  for (GlyphBox* b : nb) {
    CLS_FEATURES f;
    CLS_MATCH* list = nullptr;
    cls_features_and_search(&b->box, &list, nullptr, 0, &f);
    if (list) agree += (list->code & 0xFF) == plain_nearest(f, 0), total++;
    cls_match_free(list);
  }
  std::fprintf(stderr, "bench_classify: %zu normal, %zu small glyphs; first match = plain nearest in %d of %d\n",
               nb.size(), sb.size(), agree, total);
  auto classify_all = [](std::vector<GlyphBox*>& v) {
    for (GlyphBox* b : v) {
      rec_guess_free_list(b->box.guesses);
      b->box.guesses = nullptr;
      int reason;
      cls_classify_char(&b->box, nullptr, 0, 0, &reason);
    }
  };
  std::vector<CLS_FEATURES> feats(nb.size());
  for (size_t i = 0; i < nb.size(); i++) cls_feature_grid(&nb[i]->box, &feats[i], 0, 0);
  volatile int sink = 0;
  auto ours = [&] {
    for (GlyphBox* b : nb) {
      CLS_FEATURES f;
      CLS_MATCH* list = nullptr;
      sink = sink + cls_features_and_search(&b->box, &list, nullptr, 0, &f);
      cls_match_free(list);
    }
  };
  auto ref = [&] {
    for (size_t i = 0; i < nb.size(); i++) {
      CLS_FEATURES f;
      cls_feature_grid(&nb[i]->box, &f, 0, 0);
      sink = sink + plain_nearest(f, 0);
    }
  };
  const bench::Timing t = bench::interleaved(ours, ref, 1, 1, 3);
  bench::report("features_and_search", t.ours / double(nb.size()), t.ref / double(nb.size()));
  const double glyph = bench::best_ns([&] { classify_all(nb); }, 3) / double(nb.size());
  const double smallg = bench::best_ns([&] { classify_all(sb); }, 3) / double(std::max<size_t>(sb.size(), 1));
  // classify_glyph and classify_small against the plain search of the same glyphs.
  bench::report("classify_glyph", glyph, t.ref / double(nb.size()));
  bench::report("classify_small", smallg, t.ref / double(nb.size()));
  for (GlyphBox* b : nb) delete b;
  for (GlyphBox* b : sb) delete b;
  glyph_engine_stop();
  return 0;
}
