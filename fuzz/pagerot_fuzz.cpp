// fuzz_pagerot: a page of arbitrary size, resolution and rows through the
// turns, the negative and noise tests, the skew step and the thumbnail.
//
// Input: an 8-byte header, then the page rows (repeated to fill the page).
//   0..1   width in pixels - 1 (little-endian, low 11 bits: up to 2048);
//          top 4 bits of byte 1 its scale
//   2..3   rows (little-endian, low 10 bits: 0 .. 1023); top 4 bits of
//          byte 3 their scale
//   4      bits 0..1 extra row words; bits 2..3 fill rows the buffer lacks
//          (0: room for the rounded rows, else that many x 8 rows fewer);
//          bit 4 more rows to come
//   5      x resolution (index into a table); 6 y resolution
//   7      bits 0..2 first turn (none, clockwise, counter-clockwise, half,
//          two at once); bit 3 skew step with deskew; bits 4..5 thumbnail
//          edge; bit 6 thumbnail depth 8; bit 7 noise test
// The page buffer is exactly as large as its rows and reserves; guard bytes
// around it must stay as they were, and a successful turn followed by its
// opposite must give the rows back. The scales (fuzz_side.h) make most
// pages small; scale 15 takes the sizes whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/page.h"
#include "core/frame.h"
#include "core/mem.h"
#include "core/values.h"
#include "fuzz_side.h"
#include "page/pagerot.h"
#include "page/pagetest.h"
#include "page/prep.h"
#include "page/thumb.h"
#include "page/zonemap.h"

namespace {

constexpr uint8_t kGuard = 0x5A;
constexpr size_t kGuardBytes = 64;
constexpr int kDpi[16] = {0, 50, 70, 98, 100, 149, 151, 200, 204, 240, 300, 400, 475, 600, 900, 901};

bool start() {
  if (mem_init(-1, -1) != 0) return false;
  mem_tempip_create();
  if (eng_status_init() != 0) return false;
  eng_values_reset();
  if (eng_init_chain() != 0) return false;
  // Zone maps of 8 x 8 pixel cells; the thumbnail reads only their shifts.
  zone_text_map = zone_map_new(1, 1, 3, 3);
  zone_graphics_map = zone_map_new(1, 1, 3, 3);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = start();
  if (!started || size < 8) return 0;
  const int width = 1 + fuzz::side((data[0] | data[1] << 8) & 2047, data[1] >> 4, 2048);
  const int rows = fuzz::side((data[2] | data[3] << 8) & 1023, data[3] >> 4, 1024);
  const int bpr = ((width + 31) / 32 + (data[4] & 3)) * 4;
  const int lacking = (data[4] >> 2 & 3) * 8;
  const int more = data[4] >> 4 & 1;
  const int x_dpi = kDpi[data[5] & 15], y_dpi = kDpi[data[6] & 15];
  const int op = data[7];
  data += 8;
  size -= 8;

  const int rounded = (rows + 31) / 32 * 32;
  int capacity = rounded - lacking;
  if (capacity < rows) capacity = rows;
  const size_t buffer_bytes = size_t(bpr) * size_t(capacity + 64);
  std::vector<uint8_t> mem(buffer_bytes + 2 * kGuardBytes, kGuard);
  uint8_t* buffer = mem.data() + kGuardBytes;
  std::memset(buffer, 0, buffer_bytes);
  uint8_t* first = buffer + size_t(bpr) * 32;
  for (size_t i = 0; i < size_t(rows) * bpr && size > 0; i++) first[i] = data[i % size];
  // The pad right of the width is blank, as the decoders leave it.
  for (int y = 0; y < rows; y++)
    for (int x = width; x < bpr * 8; x++) first[size_t(y) * bpr + x / 8] &= uint8_t(~(0x80 >> (x % 8)));

  eng_page_image = KDL_PAGE_IMAGE{};
  eng_page_image.data = first;
  eng_page_image.rows = rows;
  eng_page_image.bpr = bpr;
  eng_page_image.width = width;
  eng_page_image.end = first + size_t(rows) * bpr;
  eng_page_image.row = eng_page_image.end;
  eng_page_image.more = more;
  eng_page_info = KDL_PAGE_INFO{};
  eng_page_info.x_dpi = x_dpi;
  eng_page_info.y_dpi = y_dpi;
  eng_page_info.height = rows;
  eng_page_info.buffer = buffer;
  eng_page_info.buffer_size = int32_t(buffer_bytes);
  prep_page_ready = 1;
  thumb_reset();

  auto guards = [&] {
    for (size_t i = 0; i < kGuardBytes; i++)
      if (mem[i] != kGuard || mem[kGuardBytes + buffer_bytes + i] != kGuard) abort();
  };

  int16_t flag = 0;
  prep_negative_test(&eng_page_image, &flag);

  if (op & 0x80) {
    KDL_FRAME* mask = frame_create((width + 127) / 128 * 32, (rows + 127) / 128 * 32 + 1,
                                   &FRAME_MARGINS_LIB);
    if (mask) {
      if (size > 0 && (data[0] & 1)) frame_set_pixel(mask, mask->left, mask->top, 1);
      prep_noise_test(mask);
      frame_release(&mask);
    }
  }

  static const uint32_t turns[5] = {0, PREP_TURN_A, PREP_TURN_B, PREP_TURN_HALF,
                                    PREP_TURN_A | PREP_TURN_HALF};
  const int t = (op & 7) % 5;
  const std::vector<uint8_t> before(first, first + size_t(rows) * bpr);
  KDL_PAGE_IMAGE d = eng_page_image;
  if (prep_rotate_page(&d, turns[t]) == 0 && t >= 1 && t <= 3) {
    static const uint32_t back[4] = {0, PREP_TURN_B, PREP_TURN_A, PREP_TURN_HALF};
    if (prep_rotate_page(&d, back[t]) == 0) {
      if (d.data != first || d.bpr != bpr) abort();
      if (!before.empty() && std::memcmp(before.data(), first, before.size()) != 0) abort();
    }
  }
  guards();

  if (op & 8) prep_skew_step(PREP_DESKEW);
  guards();

  static const int edges[4] = {32, 48, 64, 40};
  const int edge = edges[op >> 4 & 3], depth = (op & 0x40) ? 8 : 1;
  std::vector<uint8_t> thumb(4096 + kGuardBytes, kGuard);
  const size_t need = thumb_buffer_size(edge, depth);
  const int r = thumb_make(&eng_page_image, edge, depth, 1, op & 1, thumb.data(), need ? need : 4096);
  if (r > 0 && size_t(r) != need) abort();
  for (size_t i = need ? need : 4096; i < thumb.size(); i++)
    if (thumb[i] != kGuard) abort();
  guards();
  thumb_reset();
  return 0;
}
