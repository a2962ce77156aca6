// Differential fuzzing of the morphology kernels: an element (size, centre,
// cells) and a small framed image come from the input; erosion and
// dilation through native code, the interpreter and the raster path must
// give the same destination, and the generators must refuse exactly the
// elements that reach beyond 31 cells or have no usable cell.
#include <core/mem.h>
#include <pixmill/pixmill.h>
#include <pixmill/shrip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

bool ready = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!ready) {
    if (mem_init(-1, -1) != 0) return 0;
    ready = true;
  }
  Reader in{data, size};
  const int w = 1 + in.byte() % 40, h = 1 + in.byte() % 40;
  const int cx = in.byte() % w, cy = in.byte() % h;
  const int aw = 1 + in.byte() % 100, ah = 1 + in.byte() % 100;
  // Cell shapes: random, all hits, rows alike, or one run copied to every
  // row (the generators have special forms for the last three).
  const int shape = in.byte() % 4;
  std::vector<uint8_t> cells(size_t(w * h));
  const int x0 = in.byte() % w, x1 = x0 + in.byte() % (w - x0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t& c = cells[size_t(y * w + x)];
      if (shape == 0) c = in.byte() % 3;
      else if (shape == 1) c = 1;
      else if (shape == 2) c = y == 0 ? in.byte() % 3 : cells[size_t(x)];
      else c = x >= x0 && x <= x1 ? 1 : 0;
    }
  bool any = false, hit = false;
  for (uint8_t c : cells) {
    any |= c != 0;
    hit |= c == 1;
  }
  const int bpr = 4 * ((aw + 31) / 32 + 2), rows = ah + 64;
  std::vector<uint32_t> src(size_t(bpr / 4) * rows, 0);
  for (int y = 0; y < ah; ++y)
    for (int x = 0; x < aw; x += 8) {
      uint32_t bits = in.byte();
      for (int i = 0; i < 8 && x + i < aw; ++i)
        if (bits & (0x80u >> i))
          src[size_t(y + 32) * (bpr / 4) + (x + i + 32) / 32] |= 0x80000000u >> ((x + i) % 32);
    }
  const bool within = cx <= 31 && cy <= 31 && w - 1 - cx <= 31 && h - 1 - cy <= 31;

  for (int dilate = 0; dilate < 2; ++dilate) {
    auto gen = dilate ? pcgendil : pcgenero;
    auto op = dilate ? i_dilate : i_erode;
    std::vector<uint32_t> raster(src.size(), 0);
    op(raster.data(), src.data(), nullptr, aw + 64, rows, bpr, bpr, 4, w, h, cx, cy,
       cells.data());
    for (int mode : {PCGEN_MODE_NATIVE, PCGEN_MODE_INTERPRET}) {
      pcgen_set_mode(mode);
      PM_ROUTINE* r = nullptr;
      int32_t step = 0, bytes = 0;
      const int rc = gen(w, h, cx, cy, cells.data(), &step, &r, &bytes);
      pcgen_set_mode(PCGEN_MODE_NATIVE);
      const bool usable = dilate ? hit : any;
      if (!within || !usable) {
        if (rc != PCGEN_ERR_TOOLARGE || r) std::abort();
        continue;
      }
      if (rc != 0 || !r) std::abort();
      std::vector<uint32_t> out(src.size(), 0);
      if (op(out.data(), src.data(), r, aw + 64, rows, bpr, bpr, step, w, h, cx, cy,
             cells.data()) != 0)
        std::abort();
      pcgen_free(&r);
      if (out != raster) std::abort();
    }
  }
  return 0;
}
