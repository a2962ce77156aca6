// thumb.cpp: thumbnails of the current page.
//
//   entry:      D_GetThumbnail
//   maker:      thumb_make, thumb_reset, thumb_buffer_size
//   copy:       thumb_band_init, thumb_copy_create, thumb_copy_free,
//               thumb_temps_create, thumb_temps_free, thumb_extend,
//               thumb_reduce_band, thumb_copy
//   scaling:    thumb_scale
#include "page/thumb.h"

#include <cstring>

#include "api/page.h"
#include "core/errors.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/reduce.h"
#include "core/values.h"
#include "page/prep.h"
#include "page/zonemap.h"

namespace {

constexpr int kGateThumbnail = 18;
// A multiple of every copy factor from 4 to 32, so a full piece always reduces to whole copy rows:
// 512 / 32 = 16, 512 / 4 = 128.
constexpr int kBandRows = 512;
// 32256 rows, the most whole pieces an int16_t row count can hold; 64 pieces would be 32768.
constexpr int kMaxBandRows = 63 * kBandRows;
constexpr int kSmallPage = 256;
constexpr int kSetMean = 78;  // a 1-bit pixel is set from this mean up
constexpr KDL_MARGINS kNoMargins = {0, 0, 0, 0};

// How one band goes into the copy, by resolution class.
enum THUMB_KIND {
  THUMB_R4,        // 100 x 100: reduce by 4
  THUMB_H2_R4,     // 200 x 100: halve across, reduce by 4
  THUMB_V2_R4,     // 100 x 200: halve down, reduce by 4
  THUMB_R8,        // 200 x 200
  THUMB_R16,       // 300, 400 and the 200 / 400 pairs
  THUMB_R16_R2,    // 600: reduce by 16 into a temporary, then by 2
};

struct THUMB_CLASS {
  int32_t nominal_x, nominal_y;  // 0: any
  int8_t fx, fy;                 // copy factors
  THUMB_KIND kind;
};

// Searched from the top, so the row of zeros has to stay last: it matches any resolution, and 600
// or an unlisted pair such as 300 x 200 ends there.
constexpr THUMB_CLASS thumb_classes[] = {
    {100, 100, 4, 4, THUMB_R4},    {200, 100, 8, 4, THUMB_H2_R4},
    {100, 200, 4, 8, THUMB_V2_R4}, {200, 200, 8, 8, THUMB_R8},
    {300, 300, 16, 16, THUMB_R16}, {400, 400, 16, 16, THUMB_R16},
    {200, 400, 16, 16, THUMB_R16}, {400, 200, 16, 16, THUMB_R16},
    {0, 0, 32, 32, THUMB_R16_R2},
};

// Kept between calls so that a growing page is reduced bit by bit. copy and cls are set and
// cleared together; rows_done counts copy rows, and times cls->fy it gives the next page row to
// read.
struct THUMB_STATE {
  int16_t rows_done = 0;  // rows of the reduced copy built so far
  int16_t rebuild = 1;    // the copy must be made anew at the next call
  int16_t complete = 0;   // the page was seen complete
  KDL_FRAME* copy = nullptr;
  const THUMB_CLASS* cls = nullptr;
  KDL_FRAME* temp = nullptr;  // between two reduction steps
  // Source rows the temporary was made for, not its own height; stays 0 for the kinds that reduce
  // in one step.
  int temp_rows = 0;
};

THUMB_STATE thumb;

// The grey means written by the scaler, one byte a thumbnail pixel.
uint8_t thumb_grey[64 * 64];

// No edge may exceed 64 without enlarging thumb_grey, which thumb_scale fills with edge bytes to a
// row.
bool edge_ok(int edge) { return edge == 32 || edge == 48 || edge == 64; }

const THUMB_CLASS* class_of(int32_t nx, int32_t ny) {
  for (const THUMB_CLASS& c : thumb_classes)
    if ((c.nominal_x == nx && c.nominal_y == ny) || c.nominal_x == 0) return &c;
  return nullptr;
}


// The zone maps' y cell shifts: 0 when both maps exist, else -1.
int zone_shifts(int* text_shift, int* graphics_shift) {
  if (!zone_text_map || !zone_graphics_map) return -1;
  *text_shift = zone_text_map->y_shift;
  *graphics_shift = zone_graphics_map->y_shift;
  return 0;
}

}  // namespace

// Rows of 1-bit thumbnails are padded to 4 bytes: edge 48 takes 2 words, 8 bytes a row, 384 in
// all, against 48 x 48 = 2304 at depth 8. 0 means an unsupported edge or depth, and callers test
// for it.
size_t thumb_buffer_size(int edge, int depth) {
  if (!edge_ok(edge)) return 0;
  if (depth == 1) return size_t((edge + 31) / 32) * 4 * size_t(edge);
  if (depth == 8) return size_t(edge) * size_t(edge);
  return 0;
}

// Null while no copy exists. The frame stays owned here and is gone once thumb_make finishes a
// thumbnail, so the pointer must not be kept.
const KDL_FRAME* thumb_copy(void) { return thumb.copy; }

int thumb_reset(void) {
  thumb_temps_free();
  thumb_copy_free();
  thumb.rows_done = 0;
  thumb.rebuild = 1;
  thumb.complete = 0;
  return 0;
}

// ---- the reduced copy ----

void thumb_copy_free(void) {
  frame_release(&thumb.copy);
  thumb.cls = nullptr;
}

// Replaces any earlier copy. On failure copy and cls are both left null, which the reduction steps
// test before they run.
int thumb_copy_create(const KDL_PAGE_IMAGE* page) {
  thumb_copy_free();
  if (prep_normalize_resolution() != 0) return -1;
  const THUMB_CLASS* c = class_of(prep_resolution.nominal_x, prep_resolution.nominal_y);
  if (!c) return -1;
  // The page's full row width and its height rounded up to 32.
  const int32_t total = eng_page_info.height > page->rows ? eng_page_info.height : page->rows;
  const int64_t width = int64_t(page->bpr) * 8 / c->fx;
  // Rounding to 32 makes the height divide by each factor and leaves a row for a last partial
  // cell: 3301 page rows become 3328, or 208 copy rows at factor 16, of which 207 get filled.
  const int64_t height = (int64_t(total) + 31) / 32 * 32 / c->fy;
  if (width <= 0 || height <= 0 || width > 65535 - 64 || height > 65535 - 64) return -1;
  thumb.copy = frame_create(int(width), int(height), &kNoMargins);
  if (!thumb.copy) return -2;
  thumb.cls = c;
  return 0;
}

void thumb_temps_free(void) {
  frame_release(&thumb.temp);
  thumb.temp_rows = 0;
}

// Sized for a piece of the given width and rows; only the two-step kinds need it, the others
// return 0 without a frame. For THUMB_R16_R2, 512 rows give 32 here and 16 in the copy.
int thumb_temps_create(int width, int rows) {
  thumb_temps_free();
  if (!thumb.cls) return 0;
  int tw = 0, th = 0;
  switch (thumb.cls->kind) {
    case THUMB_H2_R4:
      tw = width / 2, th = rows;
      break;
    case THUMB_V2_R4:
      tw = width, th = rows / 2;
      break;
    case THUMB_R16_R2:
      tw = width / 16, th = rows / 16;
      break;
    default:
      return 0;
  }
  thumb.temp = frame_create(tw, th, &kNoMargins);
  if (!thumb.temp) return -2;
  thumb.temp_rows = rows;
  return 0;
}

// Writes through a band frame laid over the copy, starting at copy row target. The source height
// must be a multiple of fy, and a two-step kind needs thumb.temp already made for that height.
int thumb_reduce_band(KDL_FRAME* src, int target) {
  if (!thumb.copy || !thumb.cls || !src) return -1;
  const int fy = thumb.cls->fy;
  KDL_FRAME* dst = frame_band(thumb.copy, target, src->height / fy);
  if (!dst) return -1;
  int r = 0;
  switch (thumb.cls->kind) {
    case THUMB_R4:
      r = frame_reduce4(src, dst, 2, 2, FRAME_SWAP_AROUND);
      break;
    case THUMB_H2_R4:
      r = frame_halve_h(src, thumb.temp, 2);
      if (r == 0) r = frame_reduce4(thumb.temp, dst, 2, 2, FRAME_SWAP_AROUND);
      break;
    case THUMB_V2_R4:
      r = frame_halve_v(src, thumb.temp, FRAME_OP_OR);
      if (r == 0) r = frame_reduce4(thumb.temp, dst, 2, 2, FRAME_SWAP_AROUND);
      break;
    case THUMB_R8:
      r = frame_reduce8(src, dst, 1, 2, 2, FRAME_SWAP_AROUND);
      break;
    case THUMB_R16:
      r = frame_reduce16(src, dst, 2, 1, 1, 3, FRAME_SWAP_AROUND);
      break;
    case THUMB_R16_R2: {
      // Both steps in the library's order; the band and its copy rows are
      // swapped around them here.
      const bool swap = frame_byte_order() == 1;
      if (swap) frame_swap_bytes(src);
      r = frame_reduce16(src, thumb.temp, 2, 2, 1, 1, FRAME_SWAP_KEPT);
      if (r == 0) r = frame_reduce2(thumb.temp, dst, 3, FRAME_SWAP_KEPT);
      // The source may be wrapped over the page's own rows, so it is swapped back even when a step
      // failed. The copy rows are swapped only after success.
      if (swap) {
        frame_swap_bytes(src);
        if (r == 0) frame_swap_bytes(dst);
      }
      break;
    }
  }
  frame_release(&dst);
  return r;
}

// Resumes where the copy stopped: rows_done 2016 at factor 16 starts at page row 32256. page->data
// must therefore still hold the page from row 0 on. Rows that made no whole cell last time are
// read again.
void thumb_band_init(const KDL_PAGE_IMAGE* page, KDL_THUMB_BAND* band) {
  const int fy = thumb.cls ? thumb.cls->fy : 1;
  const int32_t start = int32_t(thumb.rows_done) * fy;
  const int32_t left = page->rows > start ? page->rows - start : 0;
  band->first = page->data + size_t(start) * size_t(page->bpr);
  band->bpr = static_cast<int16_t>(page->bpr);
  // At most 63 pieces of 512 rows at a time, so that no piece but the
  // page's last is rounded up to whole cells.
  band->rows = static_cast<int16_t>(left > kMaxBandRows ? kMaxBandRows : left);
  band->size = page->bpr * band->rows;
  band->rows_done = thumb.rows_done;
  band->zero1 = band->zero2 = 0;
}

// Cuts the band into pieces of up to 512 rows and reduces each into the copy. Rows short of a
// whole cell are left for a later call, unless complete is set, when blank rows fill the cell.
int thumb_extend(KDL_THUMB_BAND* band, int complete) {
  if (!thumb.copy || !thumb.cls) return -1;
  int text_shift = 0, graphics_shift = 0;
  if (zone_shifts(&text_shift, &graphics_shift) != 0) return -1;
  if (text_shift != graphics_shift) return -9;
  const int step = thumb.cls->fy;
  const int width = band->bpr * 8;
  int remaining = band->rows;
  uint8_t* first = band->first;
  int result = 0;
  bool last = false;
  while (remaining > 0 && !last && result == 0) {
    C_interact(C_INTERACT_PROGRESS);
    int n;
    if (remaining > kBandRows) {
      n = kBandRows;
      // A tail shorter than one cell joins this piece: with step 16 and 520 rows left, n becomes
      // 528 and the loop ends here.
      if (complete && remaining - n < step) {
        n = (remaining + step - 1) / step * step;
        last = true;
      }
    } else {
      last = true;
      // With 100 rows left and step 16, a complete page takes 112 and an incomplete one 96,
      // leaving 4 for the next call.
      n = complete ? (remaining + step - 1) / step * step : remaining / step * step;
      if (n == 0) break;
    }
    if (n != thumb.temp_rows) {
      result = thumb_temps_create(width, n);
      if (result) break;
    }
    const int have = remaining < n ? remaining : n;
    KDL_FRAME* rows = nullptr;
    if (have == n) {
      rows = frame_wrap(width, n, &kNoMargins, first);
    } else {
      // The last cell row reaches past the page: blank rows complete it.
      rows = frame_create(width, n, &kNoMargins);
      // Copied as one block, so it relies on the new frame's rows being exactly band->bpr bytes
      // long.
      if (rows) std::memcpy(rows->data, first, size_t(have) * size_t(band->bpr));
    }
    if (!rows) {
      result = -2;
      break;
    }
    result = thumb_reduce_band(rows, band->rows_done);
    frame_release(&rows);
    if (result) break;
    band->rows_done = static_cast<int16_t>(band->rows_done + n / step);
    first += size_t(have) * size_t(band->bpr);
    remaining -= have;
  }
  // Stored after a failure too; a failed piece leaves the loop before it is counted.
  thumb.rows_done = band->rows_done;
  thumb_temps_free();
  return result;
}

// ---- scaling ----

int thumb_scale(const KDL_FRAME* frame, int edge, int depth, int background, int invert,
                uint8_t* buffer) {
  int W = frame ? frame->width : 0, H = frame ? frame->height : 0;
  const bool empty = W == 0 || H == 0;
  // Gives the allocation and the divisions below non-zero sizes.
  if (empty) W = H = edge;
  uint8_t* grey = static_cast<uint8_t*>(mem_alloc(size_t(W) * size_t(H)));
  if (!grey) return -2;
  if (empty) {
    std::memset(grey, 255, size_t(W) * size_t(H));
  } else {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) grey[size_t(y) * W + x] = frame_pixel(frame, x, y) ? 255 : 0;
  }
  // Replicate a picture smaller than the edge.
  if (W < edge || H < edge) {
    const int kw = W >= edge ? 1 : (edge + W - 1) / W;
    const int kh = H >= edge ? 1 : (edge + H - 1) / H;
    // One factor for both axes keeps the proportions: 20 x 200 at edge 64 needs 4 across and 1
    // down, so it becomes 80 x 800.
    const int k = kw > kh ? kw : kh;
    uint8_t* big = static_cast<uint8_t*>(mem_alloc(size_t(W) * k * size_t(H) * k));
    if (!big) {
      mem_free(grey);
      return -2;
    }
    for (int y = 0; y < H * k; y++)
      for (int x = 0; x < W * k; x++)
        big[size_t(y) * W * k + x] = grey[size_t(y / k) * W + x / k];
    mem_free(grey);
    grey = big;
    W *= k;
    H *= k;
  }
  int ow, oh;
  // The longer side fills the edge and the shorter is rounded up, so it never reaches 0: 80 x 800
  // at edge 64 gives 7 x 64.
  if (H < W) {
    ow = edge;
    oh = int((int64_t(H) * edge + W - 1) / W);
  } else {
    oh = edge;
    ow = int((int64_t(W) * edge + H - 1) / H);
  }
  // Cells are kx by ky pixels, and the remainder is spread as gaps between them. For W = 207 and
  // ow = 64, kx is 3 and 15 columns remain; carry_x adds one at a time over the 63 steps, so the
  // last cell starts at 204 and ends at 207. Both sides are at least the edge by now, so cells is
  // never 0.
  const int kx = W / ow, ky = H / oh;
  const int qx = ow > 1 ? (W % ow) / (ow - 1) : 0, rx = ow > 1 ? (W % ow) % (ow - 1) : 0;
  const int qy = oh > 1 ? (H % oh) / (oh - 1) : 0, ry = oh > 1 ? (H % oh) % (oh - 1) : 0;
  const uint32_t cells = uint32_t(kx) * uint32_t(ky);
  int y0 = 0, carry_y = 0;
  for (int j = 0; j < oh; j++) {
    int x0 = 0, carry_x = 0;
    for (int i = 0; i < ow; i++) {
      uint32_t sum = 0;
      for (int y = y0; y < y0 + ky && y < H; y++)
        for (int x = x0; x < x0 + kx && x < W; x++) sum += grey[size_t(y) * W + x];
      thumb_grey[j * edge + i] = uint8_t(sum / cells);
      x0 += kx + qx;
      carry_x += rx;
      if (ow > 1 && carry_x >= ow - 1) {
        x0++;
        carry_x -= ow - 1;
      }
    }
    y0 += ky + qy;
    carry_y += ry;
    if (oh > 1 && carry_y >= oh - 1) {
      y0++;
      carry_y -= oh - 1;
    }
  }
  mem_free(grey);

  const size_t size = thumb_buffer_size(edge, depth);
  const uint8_t invert_mask = invert ? 0xFF : 0;
  if (depth == 1) {
    const uint8_t bg = background ? 0xFF : 0;
    const size_t stride = size_t((edge + 31) / 32) * 4;
    // Fills the whole square first; the picture sits at the top left, and what lies right of ow or
    // below oh keeps the background.
    std::memset(buffer, bg, size);
    for (int j = 0; j < oh; j++) {
      uint8_t* row = buffer + size_t(j) * stride;
      const uint8_t* means = thumb_grey + j * edge;
      int i = 0;
      for (; i + 8 <= ow; i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; k++)
          if (means[i + k] >= kSetMean) b |= uint8_t(0x80 >> k);
        row[i / 8] = b ^ invert_mask;
      }
      const int n = ow - i;
      if (n > 0) {
        uint8_t b = 0;
        for (int k = 0; k < n; k++)
          if (means[i + k] >= kSetMean) b |= uint8_t(0x80 >> k);
        // Splits the row's last byte: with n = 5, top is 0xF8 for the picture and bg >> 5 fills
        // the low 3 bits. Inversion thus leaves the background alone.
        const uint8_t top = uint8_t(0xFF00u >> n);
        row[i / 8] = uint8_t(((b ^ invert_mask) & top) | (bg >> n));
      }
    }
  } else {
    const uint8_t bg = background ? uint8_t(background & 0xFF) : 0;
    std::memset(buffer, bg, size);
    for (int j = 0; j < oh; j++) {
      uint8_t* row = buffer + size_t(j) * edge;
      for (int i = 0; i < ow; i++) {
        const uint8_t m = thumb_grey[j * edge + i];
        row[i] = invert ? uint8_t(255 - m) : m;
      }
    }
  }
  return int(size);
}

// ---- the maker and the entry ----

int thumb_make(const KDL_PAGE_IMAGE* page, int edge, int depth, int background, int invert,
               uint8_t* buffer, size_t size) {
  int text_shift = 0, graphics_shift = 0;
  if (zone_shifts(&text_shift, &graphics_shift) != 0) return -1;
  const size_t need = thumb_buffer_size(edge, depth);
  if (!page || !buffer || need == 0 || size < need) return -1;
  if (!page->data || page->bpr <= 0 || page->rows < 0 || page->width < 0 ||
      page->width > page->bpr * 8)
    return -1;

  // Scaled straight from the page: even factor 4 would cut a side of 255 to 63 pixels, under the
  // largest edge. The kept state is not touched.
  if (page->rows < kSmallPage || page->width < kSmallPage) {
    if (page->rows > 65535 || page->width > 65535 || page->bpr > 65535) return -1;
    // A header over the page rows as they lie, with the page's own row length.
    KDL_FRAME rows{};
    rows.data = page->data;
    rows.width = uint16_t(page->width);
    rows.bytes_per_row = uint16_t(page->bpr);
    rows.height = rows.rows = uint16_t(page->rows);
    return thumb_scale(&rows, edge, depth, background, invert, buffer);
  }

  int result = 0;
  // The reduction tables are built once for each copy and stay until the thumbnail is finished or
  // a step fails.
  if (thumb.rebuild) {
    result = frame_lut_build();
    if (result == 0) result = thumb_copy_create(page);
    thumb.rows_done = 0;
    thumb.rebuild = 0;
  }
  if (result == 0 && !thumb.copy) result = -1;
  if (page->more == 0) thumb.complete = 1;
  // A band holds at most kMaxBandRows rows: taller pages take more than one.
  for (bool more_bands = true; result == 0 && more_bands;) {
    KDL_THUMB_BAND band;
    thumb_band_init(page, &band);
    const int16_t before = thumb.rows_done;
    const bool capped = band.rows == kMaxBandRows;
    // A capped band is never treated as the page's end, so no blank rows land in the middle. At
    // factor 16, 40000 rows take two rounds: 32256 rows to 2016 copy rows, then 7744 to 484.
    result = thumb_extend(&band, capped ? 0 : thumb.complete);
    more_bands = capped && thumb.rows_done != before;
  }
  // Keeps the copy for the next call; failures go on to the cleanup below, so the next call starts
  // afresh.
  if (result == 0 && thumb.complete == 0) return 0;

  C_interact(C_INTERACT_PROGRESS);
  frame_lut_free();
  if (result == 0) result = thumb_scale(thumb.copy, edge, depth, background, invert, buffer);
  thumb_copy_free();
  thumb.rebuild = 1;
  thumb.complete = 0;
  thumb.rows_done = 0;
  return result;
}

// A bad edge or depth gives need 0 and passes the size test; thumb_make then refuses it, and
// prep_map_error turns its code into the caller's.
int D_GetThumbnail(int edge, int depth, int background, int invert, int32_t size,
                   uint8_t* buffer) {
  const int gate = eng_state_gate(kGateThumbnail);
  if (gate != 0) return gate;
  const size_t need = thumb_buffer_size(edge, depth);
  if (need != 0 && (size < 0 || size_t(size) < need)) return KDL_ERR_BADARG;
  const int r = thumb_make(&eng_page_image, edge, depth, background, invert, buffer,
                           size < 0 ? 0 : size_t(size));
  return r < 0 ? prep_map_error(r) : r;
}
