// frame.cpp: the frame record and its primitives.
//
//   construction:  frame_init, frame_create, frame_wrap, frame_from_rows,
//                  frame_from_bits, frame_band, frame_release
//   whole buffer:  frame_is_empty, frame_clear, frame_fill, frame_clear_outside
//   ink and order: frame_ink_bbox, frame_swap_bytes, frame_byte_order
//   borders:       frame_fill_border, frame_grow_margins, frame_shrink_margins
//   pixels:        frame_get_pixel, frame_set_pixel, frame_hline
#include <core/errors.h>
#include <core/frame.h>
#include <core/mem.h>
#include <core/values.h>
#include <pixmill/frames.h>

#include <cstring>

namespace {

// The layout a margins model gives a visible size, checked against the
// record's 16-bit fields before anything is allocated.
struct frame_layout {
  // Stride in bytes of one buffer row, side margins included; frame_layout_of makes it a multiple
  // of 4, which the word-wise scans rely on.
  uint16_t bytes_per_row;
  // Rows of the whole buffer, top and bottom margins included, not just the visible height.
  uint16_t rows;
};

// Writes out only on success. Width 100 with side margins of 32 rounds up to 128 + 64 = 192 row
// bits, so 24 bytes per row.
bool frame_layout_of(int width, int height, const KDL_MARGINS* m, frame_layout* out) {
  if (!m || width <= 0 || height <= 0) return false;
  // Side margins must be whole 32-bit words so that the visible area starts on a word; later code
  // divides left by 8 or 32 and drops no remainder.
  if (m->left % 32 || m->right % 32) return false;
  // Row bits and rows are 16-bit quantities: a size they cannot hold is
  // refused here rather than wrapped into a short buffer.
  const long row_bits = ((long(width) + 31) / 32) * 32 + m->left + m->right;
  const long rows = long(m->top) + height + m->bottom;
  if (width > 0xFFFF || height > 0xFFFF || row_bits > 0xFFFF || rows > 0xFFFF) return false;
  out->bytes_per_row = uint16_t(4 * ((row_bits + 31) / 32));
  out->rows = uint16_t(rows);
  return true;
}

// Expects a size that frame_layout_of has accepted, since width and height are narrowed to 16 bits
// here. On failure data is left alone and stays with the caller.
KDL_FRAME* frame_header(int width, int height, const KDL_MARGINS* m, const frame_layout& l,
                        uint8_t* data, uint16_t owns) {
  KDL_FRAME* f = static_cast<KDL_FRAME*>(mem_tempip_alloc(sizeof(KDL_FRAME)));
  if (!f) return nullptr;
  f->data = data;
  f->width = uint16_t(width);
  f->bytes_per_row = l.bytes_per_row;
  f->height = uint16_t(height);
  f->rows = l.rows;
  f->read_col = 0;
  f->read_row = 0;
  f->top = m->top;
  f->bottom = m->bottom;
  f->left = m->left;
  f->right = m->right;
  f->owns_data = owns;
  return f;
}

inline size_t frame_bytes(const KDL_FRAME* f) { return size_t(f->bytes_per_row) * f->rows; }

inline uint8_t* row_of(const KDL_FRAME* f, int r) {
  return f->data + ptrdiff_t(r) * f->bytes_per_row;
}

}  // namespace

int frame_init(void) { return 0; }

int frame_byte_order(void) { return eng_status_get(STATUS_BYTE_ORDER); }

// A refused size and a failed allocation both give nullptr. The new frame is clear, margins
// included, and owns its rows.
KDL_FRAME* frame_create(int width, int height, const KDL_MARGINS* margins) {
  frame_layout l;
  if (!frame_layout_of(width, height, margins, &l)) return nullptr;
  const size_t size = size_t(l.bytes_per_row) * l.rows;
  uint8_t* rows = static_cast<uint8_t*>(mem_tempip_alloc(size));
  if (!rows) return nullptr;
  KDL_FRAME* f = frame_header(width, height, margins, l, rows, 1);
  if (!f) {
    // No header exists to own the rows yet, so they are freed here.
    mem_tempip_free(rows);
    return nullptr;
  }
  std::memset(rows, 0, size);
  return f;
}

// The caller keeps ownership: data must hold bytes_per_row * rows bytes, margins included, and
// outlive the frame.
KDL_FRAME* frame_wrap(int width, int height, const KDL_MARGINS* margins, uint8_t* data) {
  frame_layout l;
  if (!data || !frame_layout_of(width, height, margins, &l)) return nullptr;
  return frame_header(width, height, margins, l, data, 0);
}

KDL_FRAME* frame_from_rows(int width, int height, const KDL_MARGINS* margins,
                           const uint8_t* src, int src_bpr) {
  if (!src) return nullptr;
  KDL_FRAME* f = frame_create(width, height, margins);
  if (!f) return nullptr;
  // Whole words are copied, so each source row must have this many readable bytes: width 33 reads
  // 8. Source bits past the width land in the pad.
  const size_t n = 4 * size_t((width + 31) / 32);
  for (int i = 0; i < height; ++i)
    std::memcpy(row_of(f, f->top + i) + f->left / 8, src + ptrdiff_t(i) * src_bpr, n);
  return f;
}

// Copies whole bytes without shifting, so the result can be wider than asked for and the wanted
// pixels start at column x % 8 of it.
KDL_FRAME* frame_from_bits(const KDL_FRAME* src, int x, int y, int width, int height,
                           const KDL_MARGINS* margins) {
  if (!src || x < 0 || y < 0 || width <= 0 || height <= 0) return nullptr;
  const int b = x / 8;
  // For x = 13 and width = 10 this is 2 + 1 = 3 bytes from byte 1 on: a 24-pixel frame with the
  // wanted pixels at columns 5 to 14.
  const int n = (width + 7) / 8 + (x % 8 ? 1 : 0);
  const int first_byte = src->left / 8 + b;
  // The copy reads whole bytes of each source row; it must stay in the row.
  if (first_byte + n > src->bytes_per_row || src->top + y + height > src->rows) return nullptr;
  KDL_FRAME* f = frame_create(8 * n, height, margins);
  if (!f) return nullptr;
  for (int i = 0; i < height; ++i)
    std::memcpy(row_of(f, f->top + i) + f->left / 8, row_of(src, src->top + y + i) + first_byte,
                size_t(n));
  return f;
}

// Only the header is new; the pixels are shared with the parent, whose buffer must outlive the
// band. first counts buffer rows, so it includes the top margin.
KDL_FRAME* frame_band(const KDL_FRAME* frame, int first, int count) {
  if (!frame || count <= 0 || first < 0 || first + count > frame->rows) return nullptr;
  KDL_FRAME* f = static_cast<KDL_FRAME*>(mem_tempip_alloc(sizeof(KDL_FRAME)));
  if (!f) return nullptr;
  *f = *frame;
  f->data = row_of(frame, first);
  f->rows = uint16_t(count);
  f->read_col = 0;
  f->read_row = 0;
  f->owns_data = 0;
  // The margin parts inside the band, never more than the band holds.
  int top = frame->top - first;
  // Rounded down to a multiple of 32; the margin rows left over count as visible. With top = 64,
  // first = 10 and count = 100, 54 rows remain, which gives a top of 32.
  top = top > 0 ? (top < count ? top : count) & ~31 : 0;
  int bottom = (first + count) - (frame->top + frame->height);
  // Capped at what top leaves over, so the height below cannot go negative.
  bottom = bottom > 0 ? (bottom < count - top ? bottom : count - top) & ~31 : 0;
  f->top = uint16_t(top);
  f->bottom = uint16_t(bottom);
  f->height = uint16_t(count - top - bottom);
  return f;
}

// Clearing the caller's pointer makes a second call harmless. For wrapped frames and bands only
// the header is freed.
void frame_release(KDL_FRAME** frame) {
  if (!frame || !*frame) return;
  KDL_FRAME* f = *frame;
  if (f->owns_data && f->data) mem_tempip_free(f->data);
  mem_tempip_free(f);
  *frame = nullptr;
}

// Tests the margins and pad too, so a set border makes the frame non-empty. Byte order does not
// matter to a zero test.
int frame_is_empty(const KDL_FRAME* frame) {
  const uint32_t* w = reinterpret_cast<const uint32_t*>(frame->data);
  const size_t n = frame_bytes(frame) / 4;
  for (size_t i = 0; i < n; ++i)
    if (w[i]) return 0;
  return 1;
}

void frame_clear(KDL_FRAME* frame) { std::memset(frame->data, 0, frame_bytes(frame)); }

void frame_fill(KDL_FRAME* frame) { std::memset(frame->data, 0xFF, frame_bytes(frame)); }

// Bounds are inclusive buffer coordinates, not relative to the visible area; a bad rectangle is
// refused before anything is written.
int frame_clear_outside(KDL_FRAME* frame, uint16_t first_row, uint16_t first_col,
                        uint16_t last_row, uint16_t last_col) {
  if (first_row > last_row || first_col > last_col || last_row >= frame->rows ||
      last_col >= 8 * frame->bytes_per_row)
    return KDL_ERR_LIBRARY;
  const size_t bpr = frame->bytes_per_row;
  std::memset(frame->data, 0, bpr * first_row);
  std::memset(row_of(frame, last_row + 1), 0, bpr * size_t(frame->rows - last_row - 1));
  const int b0 = first_col / 8, b1 = last_col / 8;
  const uint8_t keep0 = uint8_t(0xFF >> (first_col % 8));
  // If both columns share a byte, both masks apply to it: first_col = last_col = 10 gives 0x3F and
  // 0xE0, which leaves 0x20, pixel 10 alone.
  const uint8_t keep1 = uint8_t(0xFF << (7 - last_col % 8));
  for (int r = first_row; r <= last_row; ++r) {
    uint8_t* row = row_of(frame, r);
    std::memset(row, 0, size_t(b0));
    row[b0] &= keep0;
    row[b1] &= keep1;
    std::memset(row + b1 + 1, 0, bpr - size_t(b1) - 1);
  }
  return 0;
}

void frame_ink_bbox(const KDL_FRAME* frame, uint16_t box[4]) {
  // Stays 0xFFFF throughout when no row has ink. Otherwise the order is first row, last row, first
  // column, last column, relative to the visible area.
  box[0] = box[1] = box[2] = box[3] = 0xFFFF;
  const int wpr = frame->bytes_per_row / 4;
  auto word = [&](int r, int c) {
    return reinterpret_cast<const uint32_t*>(row_of(frame, r))[c];
  };
  auto row_set = [&](int r) {
    for (int c = 0; c < wpr; ++c)
      if (word(r, c)) return true;
    return false;
  };
  const int r0 = frame->top, r1 = frame->top + frame->height - 1;
  int first = -1, last = -1;
  for (int r = r0; r <= r1 && first < 0; ++r)
    if (row_set(r)) first = r;
  if (first < 0) return;
  // Row first is known to have ink, so this search always finds a last row.
  for (int r = r1; r >= first && last < 0; --r)
    if (row_set(r)) last = r;
  box[0] = uint16_t(first - frame->top);
  box[1] = uint16_t(last - frame->top);
  // Columns: OR each word column over the visible rows, inside the margins.
  const int c0 = frame->left / 32, c1 = wpr - frame->right / 32 - 1;
  const bool memory_order = frame_byte_order() == 1;
  auto column = [&](int c) {
    uint32_t w = 0;
    for (int r = r0; r <= r1; ++r) w |= word(r, c);
    return memory_order ? __builtin_bswap32(w) : w;  // top bit = leftmost pixel
  };
  for (int c = c0; c <= c1; ++c) {
    uint32_t w = column(c);
    if (w) {
      // The zero test must come first, as the builtin is undefined for 0. Ink starting at column
      // 37 is in word 1 with 5 leading zeros: 32 + 5.
      box[2] = uint16_t(32 * (c - c0) + __builtin_clz(w));
      break;
    }
  }
  for (int c = c1; c >= c0; --c) {
    uint32_t w = column(c);
    if (w) {
      box[3] = uint16_t(32 * (c - c0) + 31 - __builtin_ctz(w));
      break;
    }
  }
}

// Swaps only the visible rows, at full stride; the margin rows above and below keep their bytes.
void frame_swap_bytes(KDL_FRAME* frame) {
  i_bswap(row_of(frame, frame->top), frame->bytes_per_row, frame->height);
}

void frame_fill_border(KDL_FRAME* frame, int value) {
  const uint8_t fill = value ? 0xFF : 0;
  const size_t bpr = frame->bytes_per_row;
  std::memset(frame->data, fill, bpr * frame->top);
  std::memset(row_of(frame, frame->top + frame->height), fill, bpr * frame->bottom);
  const size_t left_bytes = frame->left / 8, right_bytes = frame->right / 8;
  // Pad: from the pixel after the last visible one to the next word end.
  const int pad_first = frame->left + frame->width;
  // Width 100 with left = 32 has its pad at pixels 132 to 159: the low four bits of byte 16, then
  // bytes 17 to 19. A width that is a multiple of 32 has none.
  const int pad_end = frame->left + ((frame->width + 31) / 32) * 32;
  const int pb = pad_first / 8;
  const uint8_t low = uint8_t(0xFF >> (pad_first % 8));  // pixels from pad_first % 8 on
  for (int r = frame->top; r < frame->top + frame->height; ++r) {
    uint8_t* row = row_of(frame, r);
    std::memset(row, fill, left_bytes);
    std::memset(row + bpr - right_bytes, fill, right_bytes);
    if (pad_first >= pad_end) continue;
    int b = pb;
    if (pad_first % 8) {
      row[b] = value ? uint8_t(row[b] | low) : uint8_t(row[b] & ~low);
      ++b;
    }
    std::memset(row + b, fill, size_t(pad_end / 8 - b));
  }
}

// Moves only the header's view, by 32 rows and one word; nothing is allocated and the stride
// stays, so the buffer must already hold that room, as after frame_shrink_margins.
void frame_grow_margins(KDL_FRAME* frame) {
  frame->top = uint16_t(frame->top + 32);
  frame->bottom = uint16_t(frame->bottom + 32);
  frame->left = uint16_t(frame->left + 32);
  frame->right = uint16_t(frame->right + 32);
  frame->rows = uint16_t(frame->rows + 64);
  frame->data -= 32 * size_t(frame->bytes_per_row) + 4;
}

// Each margin must be at least 32, or the 16-bit fields wrap. An owning frame has to be grown back
// before frame_release, which frees data as it stands.
void frame_shrink_margins(KDL_FRAME* frame) {
  frame->top = uint16_t(frame->top - 32);
  frame->bottom = uint16_t(frame->bottom - 32);
  frame->left = uint16_t(frame->left - 32);
  frame->right = uint16_t(frame->right - 32);
  frame->rows = uint16_t(frame->rows - 64);
  frame->data += 32 * size_t(frame->bytes_per_row) + 4;
}

// Takes buffer coordinates without a range check, and memory-order rows: the top bit of a byte is
// its leftmost pixel.
int frame_get_pixel(const KDL_FRAME* frame, int x, int y) {
  return (row_of(frame, y)[x / 8] >> (7 - x % 8)) & 1;
}

void frame_set_pixel(KDL_FRAME* frame, int x, int y, int value) {
  uint8_t& b = row_of(frame, y)[x / 8];
  const uint8_t bit = uint8_t(0x80 >> (x % 8));
  b = value ? uint8_t(b | bit) : uint8_t(b & ~bit);
}

// Both ends are inclusive buffer columns; a reversed pair draws nothing.
void frame_hline(KDL_FRAME* frame, int x0, int x1, int y) {
  if (x1 < x0) return;
  bitrow_set_range(row_of(frame, y), x0, x1);
}
