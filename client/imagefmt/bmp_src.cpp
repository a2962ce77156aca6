// bmp_src.cpp: the BMP page reader (1 bit, uncompressed) and its probe.
//
//   Headers      bmp_read_file_header, bmp_read_info_header
//   Resolution   bmp_dpi_of_ppm, bmp_round_dpi, bmp_guess_dpi
//   Page         bmp_src_open
//   Probe        bmp_probe
#include <cstdint>

#include "imgfmt.h"
#include "protocol/api_errors.h"

namespace {

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

bool read_exact(tok_data_stream *st, void *buf, int32_t n) {
  return st->read(st->handle, n, buf) == n;
}

// Dots per inch of pixels per metre, ((ppm x 4 + 4) x 25) / 3937, formed
// in 64 bits so that no stored value overflows it.
int32_t bmp_dpi_of_ppm(int32_t ppm) {
  int64_t dpi = ((int64_t(ppm) * 4 + 4) * 25) / 3937;
  return int32_t(dpi);  // |ppm| < 2^31 keeps |dpi| below 2^26
}

int32_t bmp_round_dpi(int64_t v) { return v < 80 ? 72 : int32_t((v + 50) / 100 * 100); }

}  // namespace

int32_t bmp_read_file_header(tok_data_stream *st, bmp_file_header *h) {
  uint8_t b[14];
  if (!read_exact(st, b, 14))
    return -3;
  h->type = le16(b);
  h->size = le32(b + 2);
  h->data_offset = le32(b + 10);
  return h->type == 19778 ? 0 : -10;  // "BM"
}

int32_t bmp_read_info_header(tok_data_stream *st, bmp_info_header *h) {
  uint8_t b[40];
  if (!read_exact(st, b, 4))
    return -3;
  h->size = le32(b);
  if (h->size == 40) {
    if (!read_exact(st, b + 4, 36))
      return -3;
    h->width = int32_t(le32(b + 4));
    h->height = int32_t(le32(b + 8));
    h->planes = le16(b + 12);
    h->bits_per_pixel = le16(b + 14);
    h->compression = le32(b + 16);
    h->x_ppm = int32_t(le32(b + 24));
    h->y_ppm = int32_t(le32(b + 28));
    return 0;
  }
  if (h->size == 12) {
    if (!read_exact(st, b + 4, 8))
      return -3;
    h->width = le16(b + 4);
    h->height = le16(b + 6);
    h->planes = le16(b + 8);
    h->bits_per_pixel = le16(b + 10);
    h->compression = 0;
    h->x_ppm = h->y_ppm = 0;
    return 0;
  }
  return -10;
}

void bmp_guess_dpi(int32_t w, int32_t h, int32_t *x_res, int32_t *y_res) {
  int64_t a = int64_t(110) * w / h, b = int64_t(140) * w / h;
  if ((a >= 84 && a <= 86) || (b >= 84 && b <= 86)) {
    *x_res = *y_res = bmp_round_dpi(w / 8);
  } else if (w >= 1691 && w <= 1709 && ((h >= 1091 && h <= 1109) || (h >= 1391 && h <= 1409))) {
    *x_res = 200;
    *y_res = 100;
  } else {
    // The first of 100, 200, 300, ... with w / dpi at most 10 (h / dpi at
    // most 15), found without stepping.
    *x_res = int32_t(100 * (w > 0 ? int64_t(w) / 1100 + 1 : 1));
    *y_res = int32_t(100 * (h > 0 ? int64_t(h) / 1600 + 1 : 1));
  }
}

int32_t bmp_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression) {
  t->release = tok_no_release;
  if (!t->first_use)
    return fail(s, API_ERR_NOMORE);
  t->first_use = 0;
  tok_data_stream *st = t->stream;
  bmp_file_header fh;
  bmp_info_header ih;
  if (bmp_read_file_header(st, &fh) != 0 || bmp_read_info_header(st, &ih) != 0)
    return fail(s, API_ERR_BADDATA);
  if (ih.planes != 1 || ih.bits_per_pixel != 1 || ih.compression != 0)
    return fail(s, API_ERR_UNSUPPORTED);
  uint8_t palette[8];
  int32_t entry = ih.size == 40 ? 4 : 3;
  if (!read_exact(st, palette, 2 * entry))
    return fail(s, API_ERR_BADDATA);
  // A negative height means rows stored top-down: the page goes on with
  // the height made positive and the bottom-up flag clear.
  int64_t height = ih.height;
  uint32_t flags = 2;
  if (height < 0) {
    height = -height;
    flags = 0;
  }
  if (height > INT32_MAX)
    return fail(s, API_ERR_BADDATA);
  params->x_pos = params->y_pos = 0;
  params->width = ih.width;
  params->height = int32_t(height);
  params->bits_per_sample = 1;
  params->x_res = ih.size == 40 ? bmp_dpi_of_ppm(ih.x_ppm) : 0;
  params->y_res = ih.size == 40 ? bmp_dpi_of_ppm(ih.y_ppm) : 0;
  params->bytes_per_row = int32_t((int64_t(ih.width) + 31) / 32 * 4);
  params->rows_per_strip = params->height;
  params->photometric = palette[0] == 0 ? 1 : 0;  // entry 0's blue
  params->flags = flags;
  if (params->x_res == 0 || params->y_res == 0) {
    if (params->height == 0)
      return fail(s, API_ERR_UNSUPPORTED);
    bmp_guess_dpi(params->width, params->height, &params->x_res, &params->y_res);
  }
  if (!img_replace_buffer(t, 4096))
    return fail(s, API_ERR_CLIENTMEM);
  *compression = CK_RAW;
  // Rows the file does not hold: it was cut short (sent as it stands, the
  // page would come out blank where they are missing).
  const int64_t need = int64_t(fh.data_offset) + int64_t(params->bytes_per_row) * height;
  if (st->seek(st->handle, 0, 2) == 0 && st->tell(st->handle) < need)
    return fail(s, API_ERR_SHORTIO);
  if (st->seek(st->handle, fh.data_offset, 0) != 0)
    return fail(s, API_ERR_BADDATA);  // pixel data beyond the file's end
  return 0;
}

int32_t bmp_probe(io_token *t) {
  if (t == nullptr || t->kind != KREL_TOKEN_FILE_READ || t->stream == nullptr ||
      t->stream->handle == nullptr)
    return 0;
  tok_data_stream *st = t->stream;
  st->seek(st->handle, 0, 0);
  bmp_file_header h;
  bool yes = bmp_read_file_header(st, &h) == 0;
  st->seek(st->handle, 0, 0);
  return yes;
}
