// fuzz_glyph.h: the fragments of rows of a 64-pixel-wide bitmap, for the
// fuzz targets that feed one character image to recognition.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/page.h"
#include "recog/fragment.h"
#include "recog/span.h"

// The bitmap's fragments read through the span source and the fragment
// builder, run to the end of the block as a page's recognition does. The
// caller frees them.
inline std::vector<KDL_FRAGMENT*> fuzz_glyph_fragments(std::vector<uint8_t>& bits, size_t rows) {
  KDL_PAGE_IMAGE block{};
  block.data = block.row = bits.data();
  block.end = bits.data() + bits.size();
  block.rows = int32_t(rows);
  block.bpr = 8;
  block.width = 64;
  block.depth = SPAN_KIND_ROWS;
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, 1);
  std::vector<KDL_FRAGMENT*> frags;
  if (span_source_start(&block) == 0) {
    for (uint32_t i = 0; i <= span_pool.count; ++i) {
      KDL_FRAGMENT* f = nullptr;
      if (rec_fragment_next(&f, &b, span_source_next, &block) != 0) break;
      frags.push_back(f);
    }
  }
  rec_fragment_builder_release(&b);
  return frags;
}
