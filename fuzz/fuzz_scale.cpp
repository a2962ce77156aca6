// Page pixels of any content and frames of any size and layout through the
// fills, reductions, expansions, halving and doubling, view scaling (whose
// rectangle and view size come from the host) and scaling to grey: every
// call either works or refuses, and nothing outside the frames is touched.
// Input: 16 header bytes (sizes, layouts, operation codes, thresholds, the
// view rectangle and size as signed 16-bit values), then the pixels.
#include <core/fill.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/reduce.h>
#include <core/scale.h>
#include <core/values.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr KDL_MARGINS kLayouts[4] = {{32, 32, 32, 32}, {0, 0, 0, 0}, {3, 5, 0, 32}, {64, 1, 32, 0}};

KDL_FRAME* make(int w, int h, int layout) { return frame_create(w, h, &kLayouts[layout & 3]); }

// Visible pixels from the input bytes, memory order; the rest stays clear.
void load(KDL_FRAME* f, const uint8_t* data, size_t size) {
  const int bytes = (f->width + 7) / 8;
  size_t at = 0;
  for (int y = 0; y < f->height && at < size; ++y) {
    uint8_t* row = f->data + size_t(f->top + y) * f->bytes_per_row + f->left / 8;
    for (int b = 0; b < bytes && at < size; ++b) row[b] = data[at++];
    if (f->width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - f->width % 8));
  }
}

int16_t s16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = mem_init(-1, -1) == 0 && eng_status_init() == 0 && frame_lut_build() == 0;
  if (!ready || size < 16) return 0;
  const int w = data[0] + 1, h = data[1] % 128 + 1;
  const int layout = data[2] & 3, other = data[2] >> 2 & 3;
  const int op = data[3] % 6 + 1, count = data[4] % 6;
  const int tw = data[5] % 160, th = data[6] % 96;
  const int16_t t1 = int8_t(data[7]), t2 = int8_t(data[8] >> 4), factor = int8_t(data[9]) % 20;
  const int x0 = s16(data + 10) % 600, y0 = s16(data + 12) % 300;
  const int vw = int8_t(data[14]) * 3, vh = int8_t(data[15]) * 2;
  data += 16;
  size -= 16;

  KDL_FRAME* page = make(w, h, layout);
  KDL_FRAME* mask = make(w, h, other);
  KDL_FRAME* target = make(w, h, layout);
  KDL_FRAME* small = make(tw ? tw : 1, th ? th : 1, other);
  KDL_FRAME* view = make(vw > 0 ? vw : 1, vh > 0 ? vh : 1, 1);
  if (page && mask && target && small && view) {
    load(page, data, size);
    load(mask, data + size / 2, size - size / 2);
    frame_seed_fill(page, mask, target, op, count);
    frame_fill_holes(page, target, op);
    frame_reduce2(page, small, t1, 1);
    frame_reduce4(page, small, t1, t2, 1);
    frame_reduce16(page, small, t2, t1, 1, 4, 1);
    frame_expand2(small, page, 1);
    frame_expand8(small, target, 1);
    frame_halve_v(page, small, op);
    frame_halve_h(page, small, count);
    frame_double_v(small, page);
    frame_double_h(small, target);
    frame_view_scale(page, view, x0, y0, int(t1) * 4, int(t2) * 9, vw, vh);
    frame_view_scale(page, view, x0 & 63, y0 & 31, w, h, vw, vh);
    uint8_t *grey = nullptr, *active = nullptr;
    int32_t bpr = 0;
    if (frame_scale_to_gray(page, factor, &grey, &active, &bpr) == 0) mem_free(grey);
  }
  frame_release(&page);
  frame_release(&mask);
  frame_release(&target);
  frame_release(&small);
  frame_release(&view);
  return 0;
}
