// page_helpers.cpp: whole-page operations around decoding.
//
//   doubling:    prep_double_rows, prep_double_columns
//   word order:  prep_page_to_lib_order, prep_page_from_lib_order
#include <cstring>

#include "api/page.h"
#include "core/frame.h"
#include "page/decode.h"
#include "page/zonemap.h"

namespace {

// Each pixel of a byte twice: 16 pixels, first pixel in the top bit.
constexpr uint16_t prep_double_bits(unsigned b) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++)
    if (b & (0x80u >> i)) r |= 0xC000u >> (2 * i);
  return static_cast<uint16_t>(r);
}

struct DOUBLE_TABLE {
  uint16_t t[256];
};

constexpr DOUBLE_TABLE prep_build_double_table() {
  DOUBLE_TABLE d{};
  for (unsigned b = 0; b < 256; b++) d.t[b] = prep_double_bits(b);
  return d;
}

constexpr DOUBLE_TABLE double_table = prep_build_double_table();

// The view laid over the page while it is in the library's word order.
KDL_FRAME* lib_view;

}  // namespace

int prep_double_rows(void) {
  KDL_PAGE_IMAGE& p = eng_page_image;
  if (!p.data || p.rows <= 0 || p.bpr <= 0) return 1;
  const size_t bpr = static_cast<size_t>(p.bpr);
  // From the last row up, so that no row is overwritten before it is copied.
  for (int32_t i = p.rows - 1; i >= 0; i--) {
    const uint8_t* src = p.data + i * bpr;
    std::memmove(p.data + (2 * static_cast<size_t>(i) + 1) * bpr, src, bpr);
    if (i > 0) std::memmove(p.data + 2 * static_cast<size_t>(i) * bpr, src, bpr);
  }
  p.rows *= 2;
  eng_page_info.height = p.rows;
  p.end = p.data + static_cast<size_t>(p.rows) * bpr;
  p.row = p.end;
  zone_maps_create();
  return 1;
}

int prep_double_columns(void) {
  KDL_PAGE_IMAGE& p = eng_page_image;
  if (!p.data || p.rows <= 0 || p.bpr <= 0) return 1;
  const int32_t half = p.bpr / 2;
  for (int32_t r = 0; r < p.rows; r++) {
    uint8_t* row = p.data + static_cast<size_t>(r) * static_cast<size_t>(p.bpr);
    // Right to left: byte i goes to bytes 2i and 2i + 1, never over an unread byte.
    for (int32_t i = half - 1; i >= 0; i--) {
      uint16_t d = double_table.t[row[i]];
      row[2 * i] = static_cast<uint8_t>(d >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(d);
    }
  }
  p.width *= 2;
  zone_maps_create();
  return 1;
}

void prep_page_to_lib_order(void) {
  if (frame_byte_order() != 1 || lib_view) return;
  KDL_PAGE_IMAGE& p = eng_page_image;
  if (!p.data || p.rows <= 0 || p.bpr <= 0) return;
  const KDL_MARGINS none = {0, 0, 0, 0};
  lib_view = frame_wrap(p.bpr * 8, p.rows, &none, p.data);
  if (lib_view) frame_swap_bytes(lib_view);
}

void prep_page_from_lib_order(void) {
  if (frame_byte_order() != 1 || !lib_view) return;
  frame_swap_bytes(lib_view);
  frame_release(&lib_view);
}
