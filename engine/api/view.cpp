// view.cpp: views of the page.
//
//   entries:  D_MakeView, D_GetView
//   life:     eng_view_free
#include "api/view.h"

#include "api/acq.h"

#include <core/frame.h>
#include <core/scale.h>
#include <core/values.h>
#include <page/prep.h>

#include <cstring>

namespace {

KDL_FRAME* view;
int32_t view_bpr;     // bytes per row after alignment
int64_t view_read;    // bytes delivered

// Compacts the rows in place to `bpr` bytes each.
void rows_compact(KDL_FRAME* f, int32_t bpr) {
  for (int32_t y = 1; y < f->height; y++)
    std::memmove(f->data + size_t(y) * size_t(bpr), f->data + size_t(y) * f->bytes_per_row,
                 size_t(bpr));
}

}  // namespace

void eng_view_free(void) {
  if (view) frame_release(&view);
  view = nullptr;
  view_read = 0;
}

int D_MakeView(int32_t x, int32_t y, int32_t area_w, int32_t area_h, int32_t view_w,
               int32_t view_h) {
  const int gate = eng_state_gate(34);
  if (gate != 0) return gate;
  int rc = 0;
  const KDL_PAGE_IMAGE& p = eng_page_image;
  const KDL_MARGINS none{};
  KDL_FRAME* page = p.data && p.rows > 0 ? frame_wrap(p.bpr * 8, p.rows, &none, p.data) : nullptr;
  if (!page) rc = -2;
  if (rc == 0) {
    eng_view_free();
    view = view_w > 0 && view_h > 0 ? frame_create(view_w, view_h, &none) : nullptr;
    if (!view) rc = -2;
  }
  if (rc == 0) {
    rc = frame_view_scale(page, view, x, y, area_w, area_h, view_w, view_h);
    if (rc != 0) eng_view_free();
  }
  if (page) frame_release(&page);
  if (rc == 0) {
    // Rows of whole 32-bit words, or compacted to 8 or 16 bits; any other
    // alignment would leave no row size.
    const int32_t a = eng_value_get(5);
    if (a == 32) {
      view_bpr = view->bytes_per_row;
    } else if (a == 8 || a == 16) {
      view_bpr = (view_w + a - 1) / a * a / 8;
      rows_compact(view, view_bpr);
      view->width = uint16_t(view_bpr * 8);
    } else {
      rc = -12;
      eng_view_free();
    }
  }
  if (rc != 0) return prep_set_result(rc);
  view_read = 0;
  return int(int64_t(view->height) * view_bpr);
}

int D_GetView(int32_t maximum, uint8_t* buffer) {
  const int gate = eng_state_gate(21);
  if (gate != 0) return gate;
  if (!view) return 0;
  const int64_t left = int64_t(view->height) * view_bpr - view_read;
  const int64_t n = maximum < 0 ? 0 : (left < maximum ? left : maximum);
  if (n > 0 && buffer) std::memcpy(buffer, view->data + view_read, size_t(n));
  view_read += n;
  if (left - n == 0) eng_view_free();
  return int(n);
}
