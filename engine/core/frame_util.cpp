// frame_util.cpp: small operations on frames shared by page preparation,
// zoning, morphology and recognition.
//
//   pixels and counts:  frame_pixel, frame_count_black, frame_column_counts
//   ink rows:           frame_first_ink_row, frame_last_ink_row
//   strips:             frame_strip_in, frame_strip_out
//   run filter:         frame_long_hruns
#include <core/frame.h>
#include <pixmill/bitcount.h>

#include <cstring>

namespace {

inline uint8_t* row_of(const KDL_FRAME* f, int r) {
  return f->data + ptrdiff_t(r) * f->bytes_per_row;
}

inline const uint32_t* words_of(const KDL_FRAME* f, int r) {
  return reinterpret_cast<const uint32_t*>(row_of(f, r));
}

// Tests whole words, so a width of 33 reads two words and set bits beyond the width in the last
// one count as ink.
bool visible_row_has_ink(const KDL_FRAME* f, int r) {
  const uint32_t* w = words_of(f, f->top + r) + f->left / 32;
  const int n = (f->width + 31) / 32;
  for (int i = 0; i < n; ++i)
    if (w[i]) return true;
  return false;
}

// Inner words of a strip: those between its margin words.
inline int strip_words(const KDL_FRAME* s) {
  // For example, 40 bytes per row with 32-pixel side margins gives 10 - 1 - 1 = 8 words.
  return s->bytes_per_row / 4 - s->left / 32 - s->right / 32;
}

}  // namespace

int frame_pixel(const KDL_FRAME* frame, int x, int y) {
  // x and y are relative to the visible area and are not range-checked here; the caller keeps them
  // inside the buffer.
  return bitrow_get(row_of(frame, frame->top + y), frame->left + x);
}

// Counts the whole buffer, so ink in the margins and row padding is included. Summing per byte
// makes the result independent of the byte order within words.
int32_t frame_count_black(const KDL_FRAME* frame) {
  const uint8_t* p = frame->data;
  const size_t n = size_t(frame->bytes_per_row) * frame->rows;
  int32_t count = 0;
  for (size_t i = 0; i < n; ++i) count += pm_bitcount[p[i]];
  return count;
}

int frame_first_ink_row(const KDL_FRAME* frame) {
  for (int r = 0; r < frame->height; ++r)
    if (visible_row_has_ink(frame, r)) return r;
  return -1;
}

int frame_last_ink_row(const KDL_FRAME* frame) {
  for (int r = frame->height - 1; r >= 0; --r)
    if (visible_row_has_ink(frame, r)) return r;
  return -1;
}

// word_offset counts 32-pixel words and block_offset counts 32-row blocks: offsets 3 and 2 place
// the strip 96 pixels right of and 64 rows below the visible origin. The strip alone sets the
// copied size and nothing is clipped, so the frame must have room for it.
void frame_strip_in(const KDL_FRAME* strip, KDL_FRAME* frame, int word_offset,
                    int block_offset) {
  const size_t n = 4 * size_t(strip_words(strip));
  for (int i = 0; i < strip->height; ++i)
    std::memcpy(reinterpret_cast<uint32_t*>(row_of(frame, frame->top + 32 * block_offset + i)) +
                    frame->left / 32 + word_offset,
                words_of(strip, strip->top + i) + strip->left / 32, n);
}

// The reverse of frame_strip_in with the same offsets; here too the strip's size decides how much
// is copied.
void frame_strip_out(const KDL_FRAME* frame, KDL_FRAME* strip, int word_offset,
                     int block_offset) {
  const size_t n = 4 * size_t(strip_words(strip));
  for (int i = 0; i < strip->height; ++i)
    std::memcpy(reinterpret_cast<uint32_t*>(row_of(strip, strip->top + i)) + strip->left / 32,
                words_of(frame, frame->top + 32 * block_offset + i) + frame->left / 32 +
                    word_offset,
                n);
}

KDL_FRAME* frame_long_hruns(KDL_FRAME* frame, int minimum, KDL_FRAME* target) {
  const bool in_place = target == frame;
  if (!target) {
    const KDL_MARGINS m = {frame->top, frame->bottom, frame->left, frame->right};
    target = frame_create(frame->width, frame->height, &m);
    if (!target) return nullptr;
  } else if (!in_place) {
    // The loop only sets long runs in a separate target, so whatever the target held before has to
    // go first.
    frame_clear(target);
  }
  const uint16_t start = frame->left;
  const uint16_t end = uint16_t(frame->left + frame->width);
  for (int r = 0; r < frame->height; ++r) {
    uint8_t* row = row_of(frame, frame->top + r);
    uint8_t* out = row_of(target, target->top + r);
    // pos carries the scan position through both searches, each continuing where the previous one
    // stopped; it must therefore restart on every row.
    uint16_t pos = start;
    int x;
    while ((x = bitrow_next_set(row, &pos, end)) >= 0) {
      int e = bitrow_next_clear(row, &pos, end);
      if (e >= end) e = end - 1;  // a run into the pad ends at the last visible pixel
      if (in_place) {
        // Both branches use the same limit: with x = 40 and minimum 8, e = 48 keeps the run and e
        // = 47 drops it. In place, kept runs need no work.
        if (e < x + minimum) bitrow_clear_range(row, x, e);
      } else if (e >= x + minimum) {
        // Columns are buffer positions, so they are shifted by the difference in left margins: 40
        // becomes 72 when the margins are 32 and 64.
        bitrow_set_range(out, x - frame->left + target->left, e - frame->left + target->left);
      }
    }
  }
  return target;
}

// Adds to the existing counts without clearing them, so calls accumulate. Rows top to bottom are
// inclusive and limited to the visible height.
void frame_column_counts(const KDL_FRAME* frame, int top, int bottom, int left,
                         KDL_COLUMN_COUNTS* counts) {
  // Counting starts on a byte boundary: with a margin of 32 and left 13, byte 5 is first, so
  // counts[0] belongs to visible column 8, not 13.
  const int first_byte = (frame->left + left) / 8;
  int nbytes = counts->columns / 8;
  // Stops at the end of the row, so the next row's pixels are not counted; later columns keep
  // their counts.
  if (first_byte + nbytes > frame->bytes_per_row) nbytes = frame->bytes_per_row - first_byte;
  if (top < 0) top = 0;
  if (bottom > frame->height - 1) bottom = frame->height - 1;
  for (int r = top; r <= bottom; ++r) {
    const uint8_t* b = row_of(frame, frame->top + r) + first_byte;
    for (int k = 0; k < nbytes; ++k) {
      const uint8_t v = b[k];
      if (!v) continue;
      int32_t* c = counts->counts + 8 * k;
      // The highest bit is the leftmost pixel: 0x80 adds one to c[0], 0x01 to c[7].
      for (int j = 0; j < 8; ++j) c[j] += (v >> (7 - j)) & 1;
    }
  }
}
