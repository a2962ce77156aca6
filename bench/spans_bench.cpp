// Fragments of a page: the span source and the fragment builder against
// the reference library's component boxes, on the component benchmark's
// rendered 300-dpi A4 text page (2480 x 3508, 1 bit), one line per
// connectivity. Both count the same components before the clock starts.
#include <leptonica/allheaders.h>

#include <api/page.h>
#include <core/mem.h>
#include <core/values.h>
#include <recog/fragment.h>
#include <recog/span.h>

#include <cstdio>
#include <vector>

#include "bench_pix.h"
#include "ccpage.h"

namespace {

constexpr int kWidth = bench::kA4Width, kHeight = bench::kA4Height;

// Every fragment of the page, each freed as it comes; their number.
size_t fragments(KDL_PAGE_IMAGE* page, uint32_t connectivity) {
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, connectivity);
  rec_fragment_set_noise_limits(0, 0, &b);
  b.shortest_kept = 0;
  if (span_source_start(page) != 0) return 0;
  size_t n = 0;
  for (;;) {
    KDL_FRAGMENT* f = nullptr;
    if (rec_fragment_next(&f, &b, span_source_next, page) != 0) break;
    ++n;
    rec_fragment_free(f);
  }
  rec_fragment_builder_release(&b);
  return n;
}

}  // namespace

int main() {
  if (mem_init(1 << 30, 51200) != 0 || eng_status_init() != 0) return 1;
  eng_opt_reset(eng_startup_options);
  if (rec_fragment_pools_init() != 0 || !span_pool_reset()) return 1;
  rec_fragment_set_max_height(0x7FFF);

  PIX* pix = pixCreate(kWidth, kHeight, 1);
  ccpage::draw(kWidth, kHeight, 1, bench::pix_setter(pix));
  // The page's own rows: bytes with the leftmost pixel in the top bit.
  const int wpl = pixGetWpl(pix), bpr = wpl * 4;
  std::vector<uint8_t> rows(size_t(bpr) * kHeight);
  const l_uint32* words = pixGetData(pix);
  for (size_t i = 0; i < size_t(wpl) * kHeight; ++i)
    for (int k = 0; k < 4; ++k) rows[i * 4 + size_t(k)] = uint8_t(words[i] >> (24 - 8 * k));
  KDL_PAGE_IMAGE page{};
  page.data = page.row = rows.data();
  page.end = rows.data() + rows.size();
  page.rows = kHeight;
  page.bpr = bpr;
  page.width = kWidth;
  page.depth = SPAN_KIND_ROWS;

  int status = 0;
  for (int conn : {8, 4}) {
    size_t ours = 0, ref = 0;
    auto run_ours = [&] { ours = fragments(&page, conn == 8 ? 1 : 0); };
    auto run_ref = [&] {
      BOXA* boxa = pixConnCompBB(pix, conn);
      ref = size_t(boxaGetCount(boxa));
      boxaDestroy(&boxa);
    };
    run_ours();
    run_ref();
    if (ours != ref) {
      std::fprintf(stderr, "fragments_%d: %zu components against %zu\n", conn, ours, ref);
      status = 1;
    }
    const bench::Timing t = bench::interleaved(run_ours, run_ref, 5, 3, 2);
    bench::report(conn == 8 ? "fragments_8" : "fragments_4", t);
  }
  pixDestroy(&pix);
  span_pool_release();
  return status;
}
