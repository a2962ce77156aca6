// frame_rotate.cpp: quarter turns of frames through the image library, and
// the long-vertical-run filter built on them.
//
//   frame_rotate90, frame_rotate270, frame_long_vruns
#include <core/frame_rotate.h>
#include <pixmill/shrskew.h>

namespace {

KDL_MARGINS margins_of(const KDL_FRAME* f) { return {f->top, f->bottom, f->left, f->right}; }

// Every side needs 32 pixels because framed_base steps 32 rows and one word outside the visible
// area, and rotate passes the library sizes enlarged by 64.
bool lib_margins(const KDL_FRAME* f) {
  return f->top >= 32 && f->bottom >= 32 && f->left >= 32 && f->right >= 32;
}

// The library's framed base: 32 rows and one word before the visible area.
uint8_t* framed_base(const KDL_FRAME* f) {
  // With top 40 and left 64 this gives row 8, byte 4: 64 / 32 - 1 = 1 word into the row.
  return f->data + ptrdiff_t(f->top - 32) * f->bytes_per_row + 4 * (f->left / 32 - 1);
}

typedef int (*orth_fn)(void*, const void*, int, int, int, int, int);

KDL_FRAME* rotate(KDL_FRAME* src, KDL_FRAME* target, orth_fn turn) {
  if (!src || !lib_margins(src)) return nullptr;
  if (target && (target->width != src->height || target->height != src->width ||
                 !lib_margins(target)))
    return nullptr;
  KDL_FRAME* made = nullptr;
  if (!target) {
    const KDL_MARGINS m = margins_of(src);
    target = made = frame_create(src->height, src->width, &m);
    if (!target) return nullptr;
  }
  const bool swap = frame_byte_order() == 1;
  // The source is reversed in place despite being an input, so nothing else may read it during the
  // turn. The second swap comes before rc is checked, so a failed turn also leaves the source as
  // it was.
  if (swap) frame_swap_bytes(src);
  const int rc = turn(framed_base(target), framed_base(src), src->width + 64, src->height + 64,
                      src->bytes_per_row, target->bytes_per_row, 1);
  if (swap) frame_swap_bytes(src);
  if (rc != PIXMILL_OK) {
    // made is still null when the caller supplied the target, so only a frame created here is
    // given up.
    frame_release(&made);
    return nullptr;
  }
  if (swap) frame_swap_bytes(target);
  return target;
}

}  // namespace

KDL_FRAME* frame_rotate90(KDL_FRAME* src, KDL_FRAME* target) {
  return rotate(src, target, i_orthrt90);
}

KDL_FRAME* frame_rotate270(KDL_FRAME* src, KDL_FRAME* target) {
  return rotate(src, target, i_orthrt270);
}

KDL_FRAME* frame_long_vruns(KDL_FRAME* frame, int minimum, KDL_FRAME* target) {
  KDL_FRAME* turned = frame_rotate90(frame, nullptr);
  if (!turned) return nullptr;
  KDL_FRAME* result = nullptr;
  // Vertical runs lie along rows after the first turn. Passing turned as its own target erases the
  // short ones in place, and the opposite turn restores the original orientation.
  if (frame_long_hruns(turned, minimum, turned)) result = frame_rotate270(turned, target);
  frame_release(&turned);
  return result;
}
