// img_source.cpp: the session's image exports: image defaults, binding a
// token as image source with its format's reader, reading a page,
// probing a file's format, views with their coordinate mapping, the
// application's own data transfers and the region exports.
//
//   Sources    krel_image_dflts, krel_image_source, krel_read_image,
//              krel_get_im_format
//   Views      krel_make_view, krel_i2vmp, krel_v2imp
//   Data       krel_get_data, krel_set_data, krel_get_valid_im
//   Regions    krel_set_region, krel_clear_region, krel_reset_region_index,
//              krel_inspect_region
//   Helpers    source_row, raw_compression, find_source, bind_reader
#include <cmath>
#include <cstring>

#include "clnt_wrappers.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "protocol/api_errors.h"

namespace {

// Returning -1 from here lets an export record its error and leave in a single return statement.
int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

// The in-use token of a number, or null with 672 recorded.
io_token *token_of(session_record *s, int32_t number) {
  io_token *t = tok_get(number);
  // A slot can exist without being in use, so a non-null result from tok_get is not enough.
  if (t == nullptr || t->free_flag) {
    map_engine_error(s, API_ERR_BADTOKEN);
    return nullptr;
  }
  return t;
}

// Readers of the file formats a file-read token is bound for.
struct source_row {
  int32_t format;
  // krel_image_source copies this into the token, and krel_read_image finds its source by it.
  int32_t binding;
  tok_data_fn data;
  tok_page_fn page_reader;
  tok_release_fn release;  // null: the reader installs its own
};

// Formats 71 to 74 have no row: they are bound without a page reader, and krel_read_image takes
// the failed lookup as the sign of data that needs no parsing.
constexpr source_row source_rows[] = {
    {IMG_TIFF, KREL_DATA_IMAGE, tiff_src_read, tiff_src_open_page, tiff_src_close},
    {IMG_TAGGED_TEXT, KREL_DATA_TEXT, kpag_src_read, kpag_src_open, kpag_src_close},
    {IMG_PCX, KREL_DATA_IMAGE, tok_send_from_source, pcx_src_open, tok_no_release},
    {IMG_DCX, KREL_DATA_IMAGE, tok_send_from_source, dcx_src_open, nullptr},
    {IMG_BMP, KREL_DATA_IMAGE, tok_send_from_source, bmp_src_open, tok_no_release},
};

const source_row *source_row_of(int32_t format) {
  for (const source_row &r : source_rows)
    if (r.format == format)
      return &r;
  return nullptr;
}

// The compression kind raw page data of a format is sent with (71 to 74).
int32_t raw_compression(int32_t format) {
  switch (format) {
  case 71: return CK_MH;
  case 72: return CK_T4_1D;
  case 73: return CK_T6;
  default: return CK_RAW;
  }
}

// View tokens fall outside this set, so binding a new image source leaves a session's views alone.
bool is_input_kind(int32_t kind) {
  return kind == KREL_TOKEN_FILE_READ || kind == KREL_TOKEN_APP_INPUT ||
         kind == KREL_TOKEN_SCANNER || kind == KREL_TOKEN_SERVER_READ;
}

// The session's bound input token of a data kind, finished or not: a
// source whose last page is complete still reads the next one.
io_token *find_source(const session_record *s, int32_t binding) {
  // The lowest matching slot wins. krel_image_source clears the session's earlier image and text
  // bindings before it sets a new one, so an old source is not picked up here.
  for (int32_t i = 0; i < TOK_SLOTS; i++) {
    io_token *t = tok_get(i);
    if (t != nullptr && !t->free_flag && t->owner == s && t->binding == binding &&
        is_input_kind(t->kind))
      return t;
  }
  return nullptr;
}

// A float as a 32-bit integer, truncated toward zero; false when it does
// not fit (or is not a number).
bool to_int(double v, int32_t *out) {
  // Both bounds are exact in a double and exclusive, because truncation follows: 2147483647.9
  // still fits as 2147483647, while 2147483648.0 does not. The test is negated so that a NaN, for
  // which each comparison is false, is refused too.
  if (!(v > -2147483649.0 && v < 2147483648.0))
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// ---- sources ----------------------------------------------------------------------

extern "C" KREL_API int32_t krel_image_dflts(session_record *s, const acq_params *defaults) {
  if (!session_valid(s) || defaults == nullptr)
    return fail(s, API_ERR_BADARG);
  // krel_read_image sends this copy as the page header for scanner and raw sources; pages of
  // parsed file formats do not use it.
  s->image_defaults = *defaults;
  return 0;
}

// Works in two stages: it first unbinds the session's current sources, then binds the new token
// according to its kind. The first stage is not undone, so when the new token or format is refused
// the session is left without its earlier source.
extern "C" KREL_API int32_t krel_image_source(session_record *s, int32_t format, int32_t number,
                                              int32_t block_size) {
  if (block_size < 1 || block_size > 100)
    return fail(s, API_ERR_BADARG);
  for (int32_t i = 0; i < TOK_SLOTS; i++) {
    io_token *u = tok_get(i);
    if (u != nullptr && !u->free_flag && u->owner == s && is_input_kind(u->kind) &&
        (u->binding == KREL_DATA_IMAGE || u->binding == KREL_DATA_TEXT)) {
      // A server file token is bound on the server too: left bound there,
      // it would feed the next raw page in place of the client's source.
      if (u->kind == KREL_TOKEN_SERVER_READ && u->extra != nullptr)
        clnt_tp_bind_token(s, *static_cast<const int32_t *>(u->extra), 0, 0);
      // The token being bound may itself be among those cleared here, when a source is bound
      // again. It stays in use, and its owner and binding are set afresh below.
      u->binding = 0;
      u->owner = nullptr;
    }
  }
  io_token *t = token_of(s, number);
  if (t == nullptr)
    return -1;
  // Ownership alone does not make the token a source. find_source also compares the binding, which
  // each branch below sets after its own checks have passed.
  t->owner = s;
  t->block_size = block_size;
  if (t->kind == KREL_TOKEN_SCANNER) {
    if (format != 74)
      return fail(s, API_ERR_TOKENKIND);
    t->format = format;
    t->binding = KREL_DATA_IMAGE;
    return 0;
  }
  if (t->kind == KREL_TOKEN_SERVER_READ) {
    // The extra record begins with the server's own number for the token, which is what the remote
    // call needs; the number argument is merely the local slot. Without a record, -1 is passed.
    int32_t server = t->extra != nullptr ? *static_cast<const int32_t *>(t->extra) : -1;
    int32_t r = clnt_tp_bind_token(s, server, KREL_DATA_IMAGE, format);
    // The local binding follows the server's answer, so a refused bind does not set it.
    if (r >= 0)
      t->binding = KREL_DATA_IMAGE;
    return r;
  }
  t->format = format;
  if (format >= 71 && format <= 74) {
    if (t->kind == KREL_TOKEN_FILE_READ) {
      // A buffer left from an earlier binding is kept. An application-input token gets none here,
      // since krel_set_data sends straight from the caller's memory.
      if (t->buffer == nullptr && !img_replace_buffer(t, 4096))
        return fail(s, API_ERR_CLIENTMEM);
    } else if (t->kind != KREL_TOKEN_APP_INPUT) {
      return fail(s, API_ERR_TOKENKIND);
    }
    t->binding = KREL_DATA_IMAGE;
    return 0;
  }
  const source_row *row = source_row_of(format);
  if (row == nullptr || t->kind != KREL_TOKEN_FILE_READ)
    return fail(s, API_ERR_TOKENKIND);
  t->binding = row->binding;
  // Nothing in the file is read yet. The page reader first runs in krel_read_image, so a damaged
  // or mislabelled file is reported there and not at binding.
  t->data = row->data;
  t->page_reader = row->page_reader;
  if (row->release != nullptr)
    t->release = row->release;
  t->end_flag = 0;
  return 0;
}

// Mode 0 sends a page from the bound client token; modes 1 and 2 start the acquisition without
// looking for one. The source kind passed on is 0 for a scanner, 1 for a parsed image file, 2 for
// tagged text and 3 for the rest.
extern "C" KREL_API int32_t krel_read_image(session_record *s, int32_t mode, int32_t page) {
  if (mode < 0 || mode >= 3)
    return fail(s, API_ERR_BADARG);
  if (!session_valid(s))
    return fail(s, API_ERR_BADARG);
  // The page number is set before the source is looked up or read, so it stays set when one of
  // those later steps fails.
  if (clnt_tp_set_pnum(s, page) < 0)
    return -1;
  if (mode != 0)
    return clnt_async_imgacq_lp(s, 1, 0, nullptr, 0, &s->preprocessing, mode) < 0 ? -1 : 0;
  io_token *t = find_source(s, KREL_DATA_IMAGE);
  if (t == nullptr)
    t = find_source(s, KREL_DATA_TEXT);
  if (t == nullptr)
    return fail(s, API_ERR_NOSOURCE);
  acq_params header = s->image_defaults;
  int32_t compression = 0, source_kind;
  if (t->kind == KREL_TOKEN_SCANNER) {
    source_kind = 0;
    compression = raw_compression(t->format);
  } else if (source_row_of(t->format) != nullptr && t->kind == KREL_TOKEN_FILE_READ) {
    // The page reader starts from a zeroed header, so a field it leaves alone goes out as zero and
    // not as a session default.
    header = acq_params{};
    // Running out of pages also ends here: bmp_src_open, for one, clears first_use on its first
    // call and reports API_ERR_NOMORE on the next.
    if (t->page_reader(s, &header, t, &compression) != 0)
      return -1;  // the reader has set the error
    if (t->format == IMG_TAGGED_TEXT) {
      source_kind = 2;
    } else {
      // Image pages must have one bit per sample. Tagged text is not an image and skips this test.
      if (header.bits_per_sample != 1)
        return fail(s, API_ERR_UNSUPPORTED);
      source_kind = 1;
    }
    t->end_flag = 0;  // the new page's data is still to come
  } else {
    source_kind = 3;
    compression = raw_compression(t->format);
  }
  return clnt_async_imgacq_lp(s, source_kind, compression, &header, t->block_size,
                              &s->preprocessing, 0) < 0
             ? -1
             : 0;
}

extern "C" KREL_API int32_t krel_get_im_format(session_record *s, int32_t number) {
  io_token *t = token_of(s, number);
  if (t == nullptr)
    return -1;
  if (t->kind != KREL_TOKEN_FILE_READ || t->stream == nullptr || t->stream->handle == nullptr)
    return fail(s, API_ERR_TOKENKIND);
  tok_data_stream *st = t->stream;
  // The probes move the stream to offset 0, so the position is noted first and put back
  // afterwards. A file that is partly read can therefore be probed without losing its place.
  int64_t here = st->tell(st->handle);
  st->seek(st->handle, 0, 0);
  int32_t format = 0;
  // The first probe that answers 1 decides. Tagged text has no probe, so such a file ends in
  // API_ERR_BADDATA unless another probe matches it.
  for (const image_probe &row : image_probe_table)
    if (row.probe(t) == 1) {
      format = row.format;
      break;
    }
  if (here >= 0)
    st->seek(st->handle, here, 0);
  return format != 0 ? format : fail(s, API_ERR_BADDATA);
}

// ---- views ------------------------------------------------------------------------

namespace {

// The first four fields are a rectangle in image pixels, the last two the size it is scaled to.
// The two mapping calls work from this copy and need no server call.
struct view_record {
  int32_t x, y, width, height;
  int32_t view_width, view_height;
};

// The view record of a view token, or null with 672.
const view_record *view_of(session_record *s, int32_t number) {
  io_token *t = tok_get(number);
  // The binding must be checked before the cast below, because other tokens keep records of a
  // different layout in extra.
  if (t == nullptr || t->free_flag || t->binding != KREL_DATA_VIEW || t->extra == nullptr) {
    map_engine_error(s, API_ERR_BADTOKEN);
    return nullptr;
  }
  return static_cast<const view_record *>(t->extra);
}

// The single-precision scales of a view; false (669) for a zero side.
bool scales_of(session_record *s, const view_record *v, float *xs, float *ys) {
  // A zero view side would divide by zero here, and a zero image side would give a scale of 0 that
  // krel_i2vmp then divides by. As an example, 1700 image pixels shown in 850 view pixels give a
  // scale of 2.
  if (v->width == 0 || v->height == 0 || v->view_width == 0 || v->view_height == 0) {
    map_engine_error(s, API_ERR_BADARG);
    return false;
  }
  *xs = float(v->width) / float(v->view_width);
  *ys = float(v->height) / float(v->view_height);
  return true;
}

}  // namespace

// The server makes the view first; a local token is then set up to hold its geometry. The return
// value is that token's number, while the server's result goes out through size.
extern "C" KREL_API int32_t krel_make_view(session_record *s, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int32_t view_width,
                                           int32_t view_height, int32_t flags, int32_t *size,
                                           int32_t *bytes_per_row) {
  if (flags != 0)
    return fail(s, API_ERR_UNSUPPORTED);
  int32_t r = clnt_tp_makeview(s, x, y, width, height, view_width, view_height, flags);
  if (r < 0) {
    if (size != nullptr)
      *size = 0;
    if (bytes_per_row != nullptr)
      *bytes_per_row = 0;
    return r;
  }
  int32_t align = 0;
  if (clnt_tp_get_value(s, 5, &align) < 0)
    return -1;
  // The alignment is a divisor in the row length below, so zero must be stopped here.
  if (align <= 0)
    return fail(s, API_ERR_GENERAL);  // no row alignment to divide by
  if (size != nullptr)
    *size = r;
  // The width is rounded up to a multiple of the alignment in bits, then turned into bytes at one
  // bit per pixel. A width of 1001 with an alignment of 32 gives 1024 bits, or 128 bytes. The sum
  // is formed in 64 bits so that a large width cannot overflow it.
  if (bytes_per_row != nullptr)
    *bytes_per_row = int32_t((int64_t(view_width) + align - 1) / align * align / 8);
  int32_t n = tok_alloc();
  if (n < 0)
    return fail(s, API_ERR_TOKENSFULL);
  io_token *t = tok_get(n);
  auto *v = static_cast<view_record *>(tok_alloc_mem(sizeof(view_record)));
  t->stream = tok_default_stream();
  if (v == nullptr || t->stream == nullptr) {
    tok_free_mem(v);
    tok_free_stream(t->stream);
    // The slot can be handed out again, so it must not keep a pointer to the freed stream.
    t->stream = nullptr;
    tok_release_slot(n);
    return fail(s, API_ERR_CLIENTMEM);
  }
  *v = {x, y, width, height, view_width, view_height};
  // Until this flag is cleared, token_of and view_of treat the slot as not in use.
  t->free_flag = 0;
  t->kind = KREL_TOKEN_VIEW;
  t->binding = KREL_DATA_VIEW;
  t->owner = s;
  t->data = tok_no_data;
  t->page_reader = tok_no_page;
  // From here on the record belongs to the token, which is why a release call-back is set along
  // with it.
  t->extra = v;
  t->release = tok_free_extra;
  return n;
}

// Subtracts the view's origin and divides by the scale. With an origin of 100 and a scale of 2,
// image x 500 becomes view x 200. Points outside the rectangle are not refused and may come out
// negative or beyond the view's size.
extern "C" KREL_API int32_t krel_i2vmp(session_record *s, int32_t number, int32_t x, int32_t y,
                                       int32_t *view_x, int32_t *view_y) {
  const view_record *v = view_of(s, number);
  float xs, ys;
  if (v == nullptr || !scales_of(s, v, &xs, &ys))
    return -1;
  int32_t vx, vy;
  // The difference is taken in 64 bits, since two 32-bit coordinates can lie further apart than 32
  // bits hold. Both results are checked before either output is written.
  if (!to_int(float(int64_t(x) - v->x) / xs, &vx) || !to_int(float(int64_t(y) - v->y) / ys, &vy))
    return fail(s, API_ERR_BADARG);
  if (view_x != nullptr)
    *view_x = vx;
  if (view_y != nullptr)
    *view_y = vy;
  return 0;
}

// The reverse of krel_i2vmp up to truncation: with origin 100 and scale 2, image x 501 maps to
// view x 200, which maps back to 500.
extern "C" KREL_API int32_t krel_v2imp(session_record *s, int32_t number, int32_t view_x,
                                       int32_t view_y, int32_t *x, int32_t *y) {
  const view_record *v = view_of(s, number);
  float xs, ys;
  if (v == nullptr || !scales_of(s, v, &xs, &ys))
    return -1;
  int32_t ix, iy;
  // The scaled value is truncated before the origin is added, and the order matters for negative
  // origins. View x 3 at scale 0.5 gives 1, and with origin -10 the result is -9; adding first
  // would truncate -8.5 to -8. The second step adds in double, which holds the sum of two 32-bit
  // values exactly.
  if (!to_int(float(view_x) * xs, &ix) || !to_int(float(view_y) * ys, &iy) ||
      !to_int(double(ix) + v->x, &ix) || !to_int(double(iy) + v->y, &iy))
    return fail(s, API_ERR_BADARG);
  if (x != nullptr)
    *x = ix;
  if (y != nullptr)
    *y = iy;
  return 0;
}

// ---- data ------------------------------------------------------------------------------

extern "C" KREL_API int32_t krel_get_data(session_record *s, int32_t number, void *buffer,
                                          int32_t size) {
  io_token *t = token_of(s, number);
  if (t == nullptr)
    return -1;
  if (t->kind != KREL_TOKEN_VIEW)
    return fail(s, API_ERR_TOKENKIND);
  if (size < 0 || (size > 0 && buffer == nullptr))
    return fail(s, API_ERR_BADARG);
  auto *out = static_cast<uint8_t *>(buffer);
  int32_t remaining = size;
  // Fetches pieces of at most 4096 bytes, so 10000 bytes take 4096, 4096 and 1808. A piece that
  // comes back short ends the loop. A size of 0 still makes one call, with length 0.
  for (;;) {
    uint32_t piece = uint32_t(remaining < 4096 ? remaining : 4096);
    int32_t control = t->binding == KREL_DATA_REGION && t->extra != nullptr
                          ? *static_cast<const int32_t *>(t->extra)
                          : 0;
    uint32_t got = piece;
    // A failure in a later piece returns -1, and the count of bytes already placed in the buffer
    // is not reported.
    if (clnt_tp_recv_data(s, t->binding, &got, out + (size - remaining), &control) < 0)
      return -1;
    // Without this limit, a reported length above the request would make remaining negative and
    // throw off the next write position.
    if (got > piece)
      got = piece;
    remaining -= int32_t(got);
    if (got < piece || remaining == 0)
      break;
  }
  return size - remaining;
}

extern "C" KREL_API int32_t krel_set_data(session_record *s, int32_t number, const void *data,
                                          int32_t size) {
  io_token *t = token_of(s, number);
  if (t == nullptr)
    return -1;
  if (t->kind != KREL_TOKEN_APP_INPUT)
    return fail(s, API_ERR_TOKENKIND);
  if (size < 0 || (size > 0 && data == nullptr))
    return fail(s, API_ERR_BADARG);
  // The control word is 1 just for an empty call on an image-bound token. The loop below runs its
  // body before testing for the end, so that word is sent even though there are no bytes.
  const int32_t control = t->binding == KREL_DATA_IMAGE && size == 0 ? 1 : 0;
  auto *in = static_cast<const uint8_t *>(data);
  int32_t remaining = size;
  for (;;) {
    uint32_t piece = uint32_t(remaining < 4096 ? remaining : 4096);
    uint32_t taken = piece;
    // The call gets a pointer to this word and may change it, so each piece starts from a new
    // copy.
    int32_t word = control;
    if (clnt_tp_send_data(s, t->binding, &taken, in + (size - remaining), &word) < 0)
      return -1;
    if (taken > piece)
      taken = piece;
    remaining -= int32_t(taken);
    // A piece taken in part ends the transfer, and the result tells the caller how far it got. If
    // 5000 bytes are offered and the second piece of 904 is taken up to 500, the result is 4596.
    if (taken < piece || remaining == 0)
      break;
  }
  return size - remaining;
}

extern "C" KREL_API int32_t krel_get_valid_im(session_record *s, valid_im *out) {
  return clnt_tp_get_valid_im(s, out);
}

// ---- regions -----------------------------------------------------------------------

extern "C" KREL_API int32_t krel_set_region(session_record *s, int32_t region, int32_t count,
                                            value_item *items, pgon *polygon) {
  // A null list is accepted when the count is 0, which allows a region to be set from its polygon
  // alone.
  if (items == nullptr && count != 0)
    return fail(s, API_ERR_BADARG);
  clnt_clean_items(CLNT_ITEMS_REGION, count, items);
  return clnt_tp_set_region(s, region, count, items, polygon);
}

extern "C" KREL_API int32_t krel_clear_region(session_record *s, int32_t region) {
  return clnt_tp_clear_region(s, region);
}

extern "C" KREL_API int32_t krel_reset_region_index(session_record *s, int32_t list) {
  return clnt_tp_reset_region_index(s, list);
}

extern "C" KREL_API int32_t krel_inspect_region(session_record *s, int32_t region, int32_t count,
                                                value_item *items, pgon *polygon) {
  // These stand in for arguments the caller left out, so the wrapper gets valid pointers for both.
  // Whatever is written to them is dropped on return.
  value_item scratch_item{};
  pgon scratch_polygon{};
  if (items == nullptr) {
    if (count != 0)
      return fail(s, API_ERR_BADARG);
    items = &scratch_item;
  }
  if (polygon == nullptr)
    polygon = &scratch_polygon;
  clnt_clean_items(CLNT_ITEMS_REGION, count, items);
  return clnt_tp_inspect_region(s, region, count, items, polygon);
}
