// fuzz_cc: components, run histograms, run tags and component lists over
// arbitrary bitmaps, areas and arguments.
//
// Input: 16 header bytes (width, height, area x, y, width, height,
// connectivity, mode, edge, tail, step, bins, box top, bottom, left, right)
// then the bitmap's bytes, repeated to fill it. Every call must stay within
// its buffers (the sanitizers watch) and delivered components must lie in
// their area with pixel counts that match their run lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cc.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/runs.h"
#include "core/tagmap.h"
#include "core/values.h"
#include "pixmill/shrpixr.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Area {
  int x, y, w, h;
};

int on_box(void* user, int col, int row, int w, int h, int32_t pixels, int32_t runs, int rc,
           int rr) {
  const Area* a = static_cast<const Area*>(user);
  check(col >= a->x && row >= a->y && w >= 1 && h >= 1);
  check(col + w <= a->x + a->w && row + h <= a->y + a->h);
  check(pixels >= runs && runs >= h && int64_t(pixels) <= int64_t(w) * h);
  check(rr == row && rc >= col && rc < col + w);
  return 0;
}

int on_runs(void* user, int col, int row, int w, int h, const PM_RUN* runs) {
  const Area* a = static_cast<const Area*>(user);
  check(col >= a->x && row >= a->y && col + w <= a->x + a->w && row + h <= a->y + a->h);
  for (const PM_RUN* r = runs; r; r = r->next)
    check(r->first >= col && r->last < col + w && r->first <= r->last && r->row >= row &&
          r->row < row + h);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  static bool ready = false;
  if (!ready) {
    host_script_install(nullptr);
    mem_init(1 << 28, 51200);
    mem_tempip_create();
    eng_status_init();
    ready = true;
  }
  const uint8_t* h = data;
  const int w = 1 + h[0] % 200, ht = 1 + h[1] % 120;
  // A framed library image of the bitmap.
  const int bpr = ((w + 64 + 31) / 32) * 4;
  const int rows = ht + 64;
  std::vector<uint32_t> words(size_t(bpr / 4) * size_t(rows), 0);
  auto* bytes = reinterpret_cast<uint8_t*>(words.data());
  const uint8_t* bits = data + 16;
  const size_t nbits = size - 16;
  size_t k = 0;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x, ++k)
      if ((bits[(k / 8) % nbits] >> (k % 8)) & 1)
        words[size_t(y + 32) * size_t(bpr / 4) + size_t((x + 32) / 32)] |=
            0x80000000u >> ((x + 32) % 32);
  (void)bytes;
  // Areas may reach past the image: the library must refuse or stay inside.
  Area a{h[2] % (w + 70), h[3] % (ht + 70), h[4] % (w + 70), h[5] % (ht + 70)};
  if (a.y + a.h > rows) a.h = rows - a.y;
  if (a.h < 0) a.h = 0;
  const int conn = h[6] % 3;
  const int rc1 = i_bndbox(words.data(), bpr, a.x, a.y, a.w, a.h, 1 + h[12] % 3, 1 + h[13] % 3,
                           conn, &a, on_box, nullptr);
  check(rc1 == 0 || rc1 == 2);
  const int rc2 = i_ccruns(words.data(), bpr, a.x, a.y, a.w, a.h, 1, 1, conn, &a, on_runs,
                           nullptr);
  check(rc2 == rc1);
  const int bins = h[11] % 40;
  std::vector<uint32_t> hist(size_t(bins > 0 ? bins : 1));
  const int step = h[10] % 4;
  for (auto fn : {i_rnhst1, i_rnhst2}) {
    const int rc = fn(words.data(), bpr, a.x, a.y, a.w, a.h, hist.data(), bins, step, h[7] % 4,
                      h[8] % 2, h[9] % 2, h[12] % 2);
    check(rc == 0 || rc == 2);
  }
  // Tags and comparison on the framed image.
  std::vector<uint8_t> t1(size_t(w + 64) * size_t(rows)), t2(t1.size());
  check(i_tagrun_h(words.data(), bpr, w + 64, rows, t1.data(), w + 64) == 0);
  check(i_tagrun_v(words.data(), bpr, w + 64, rows, t2.data(), w + 64) == 0);
  std::vector<uint32_t> mask(words.size());
  check(i_cmpgry(t1.data(), w + 64, h[14] % 20, t2.data(), w + 64, h[15] % 20, w + 64, rows, 8,
                 mask.data(), bpr) == 0);

  // The engine layer over a frame of the bitmap.
  KDL_FRAME* f = frame_from_rows(w, ht, &FRAME_MARGINS_LIB,
                                 bytes + size_t(32) * size_t(bpr) + 4, bpr);
  if (f) {
    if (frame_byte_order() == 1) frame_swap_bytes(f);  // rows came in library order
    const uint16_t rect[4] = {uint16_t(h[12] % ht), uint16_t(h[13] % ht), uint16_t(h[14] % w),
                              uint16_t(h[15] % w)};
    KDL_CC_LIST* l = cc_list_on_frame(f, rect, uint32_t(conn));
    if (l) {
      KDL_CC_FEATURES mn{}, mx{};
      mn.v[h[7] % 8] = h[8];
      mx.v[h[9] % 8] = h[10];
      const int rc = cc_list_collect_mask(l, &mn, &mx);
      check(rc == 1 || rc == -8);
      const int flags[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      cc_list_collect_medians(l, flags);
      cc_list_measure(l);
      KDL_CC_LIST* g = cc_list_filter(l, nullptr, &mx);
      for (int s = 0; s < 11; ++s) mem_free(cc_list_get(g ? g : l, s));
      cc_list_free(g);
      cc_list_free(l);
    }
    const int32_t thr[3] = {1, h[11] % 7, 3};
    KDL_RUNHIST* rh = nullptr;
    if (frame_runhist_h(f, thr, 1 + h[6] % 3, &rh) == 0) frame_runhist_free(rh);
    if (frame_runhist_v(f, thr, 1 + h[6] % 3, &rh) == 0) frame_runhist_free(rh);
    const KDL_BBOX box = {int16_t(h[12] % (ht + 3)), int16_t(h[13] % (ht + 3)),
                          int16_t(h[14] % (w + 3)), int16_t(h[15] % (w + 3))};
    frame_runhist_set_free(frame_longest_runs(f, h[7] & 1, h[8] & 1, &box));
    std::vector<uint32_t> fh(41);
    frame_rnhst_h(f, fh.data(), 40, 1 + step, h[7] % 3, h[8] % 2, 1, 0);
    frame_rnhst_v(f, fh.data(), 40, 1 + step, h[7] % 3, 0, 1, 0);
    KDL_TAGMAP* m = tagmap_create(uint16_t(w), uint16_t(ht), uint16_t(h[9] % 33));
    if (m) {
      check(tagmap_tag_hruns(f, m) == 0);
      check(tagmap_tag_vruns(f, m) == 0);
      tagmap_free(&m);
    }
    frame_release(&f);
  }
  return 0;
}
