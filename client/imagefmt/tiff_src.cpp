// tiff_src.cpp: TIFF page handles, the TIFF image source and the
// sub-picture calls.
//
//   Page handles   krel_first_tiff_handle, krel_next_tiff_handle,
//                  krel_get_tifimhdr, krel_free_tifhndl
//   Image source   tiff_src_state_new, tiff_src_open_page, tiff_src_read,
//                  tiff_src_close, tiff_probe
//   Sub-pictures   udGPSPictList, udGNxtPSPict, udGPSPictInf, udWPSPict,
//                  udSoftStrng
#include <cstring>

#include "clnt_wrappers.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "protocol/api_errors.h"

// A page handle: the file, its stream, the current page, and the
// directories met so far (a chain that loops back ends).
struct tiff_handle {
  buffered_file *file;
  tok_data_stream stream;
  // Holds the last directory read. Its next field is where chain_next goes on from, so the record
  // has to survive between calls.
  tiff_dir_t dir;
  tiff_chain chain;
};

namespace {

// The old-style JPEG flag of the last sub-picture directory read.
int32_t g_jpeg_flag = 0;

// Records the error on the session and gives back -1, so callers can report and return in one
// statement. Functions that return a pointer or 0 ignore the value.
int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

// The next directory of a page chain, unless the chain comes back to one
// it has met.
// `at` (may be null) becomes the offset of the directory read.
int32_t chain_next(tok_data_stream *st, tiff_dir_t *d, tiff_chain *chain, uint32_t *at = nullptr) {
  if (d->next == 0)
    return TRC_NO_MORE;
  // Kept in a local because reading the directory refills d, including next. The visit comes
  // before the read, so a chain such as 8, 400, 8 ends before 8 is read a second time.
  uint32_t offset = d->next;
  int32_t rc = tiff_chain_visit(chain, offset);
  if (rc == TRC_OK)
    rc = tiff_read_next(st, d);
  if (rc == TRC_OK && at != nullptr)
    *at = offset;
  return rc;
}

// The header read leaves the first directory's offset in d->next, so chain_next can load it like
// any later one. That also enters the first directory in the chain, which lets a loop back to it
// be noticed.
int32_t chain_first(tok_data_stream *st, tiff_dir_t *d, tiff_chain *chain, uint32_t *at = nullptr) {
  int32_t rc = tiff_read_header(st, d);
  return rc != TRC_OK ? rc : chain_next(st, d, chain, at);
}

}  // namespace

// ---- page handles ------------------------------------------------------------

extern "C" KREL_API tiff_handle *krel_first_tiff_handle(session_record *s, const char *name) {
  // The chain and directory are not set up here before chain_first uses them, so this relies on
  // tok_alloc_mem handing back zeroed memory.
  auto *h = static_cast<tiff_handle *>(tok_alloc_mem(sizeof(tiff_handle)));
  if (h == nullptr) {
    fail(s, API_ERR_NOMEM);
    return nullptr;
  }
  h->file = bfile_open(name, 0, 0);
  if (h->file == nullptr) {
    tok_free_mem(h);
    fail(s, API_ERR_TOKENOPEN);
    return nullptr;
  }
  tok_file_stream_init(&h->stream, h->file);
  int32_t rc = chain_first(&h->stream, &h->dir, &h->chain);
  if (rc != TRC_OK) {
    fail(s, tiff_handle_error(rc));
    // Once the file is open, cleanup goes through krel_free_tifhndl, which closes it and frees the
    // chain. Before that point only the handle's own memory has to go.
    krel_free_tifhndl(s, h);
    return nullptr;
  }
  return h;
}

// Returns 1 when the handle has moved to another directory and 0 otherwise. The end of the chain
// also gives 0, so the caller has to look at the session error to tell it from a failure.
extern "C" KREL_API int32_t krel_next_tiff_handle(session_record *s, tiff_handle *h) {
  if (h == nullptr) {
    fail(s, API_ERR_BADTOKEN);
    return 0;
  }
  int32_t rc = chain_next(&h->stream, &h->dir, &h->chain);
  if (rc != TRC_OK) {
    fail(s, tiff_handle_error(rc));
    return 0;
  }
  return 1;
}

extern "C" KREL_API int32_t krel_get_tifimhdr(session_record *s, tiff_handle *h,
                                              tifimhdr_t *out) {
  if (h == nullptr || out == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  const tiff_dir_t &d = h->dir;
  out->x_pos = d.x_pos;
  out->y_pos = d.y_pos;
  out->x_res = d.x_res;
  out->y_res = d.y_res;
  out->width = static_cast<int32_t>(d.width);
  out->length = static_cast<int32_t>(d.length);
  out->bytes_per_row = static_cast<int32_t>(d.bytes_per_row);
  out->rows_per_strip = static_cast<int32_t>(d.rows_per_strip);
  out->bits_per_sample = static_cast<int32_t>(d.bits_per_sample);
  out->photometric = static_cast<int32_t>(d.photometric);
  out->flags = d.msb_first ? 0 : 1;
  return 0;
}

extern "C" KREL_API int32_t krel_free_tifhndl(session_record *, tiff_handle *h) {
  if (h == nullptr)
    return 0;
  bfile_close(h->file);
  tiff_chain_free(&h->chain);
  tok_free_mem(h);
  return 0;
}

// ---- the image source -----------------------------------------------------------

tiff_src_state *tiff_src_state_new() {
  auto *st = static_cast<tiff_src_state *>(tok_alloc_mem(sizeof(tiff_src_state)));
  if (st != nullptr)
    st->sub_index = -2;
  return st;
}

// Serves as the token's release routine, hence the void pointer. A null state is accepted because
// the first page open may have failed to make one.
void tiff_src_close(void *extra) {
  auto *st = static_cast<tiff_src_state *>(extra);
  if (st == nullptr)
    return;
  tiff_free_strips(&st->page);
  tok_free_mem(st->sub);
  tok_free_mem(st->sub_list);
  tiff_chain_free(&st->page_chain);
  tiff_chain_free(&st->sub_chain);
  tok_free_mem(st);
}

namespace {

int32_t kind_of_compression(const tiff_dir_t &d) {
  switch (d.compression) {
  case 1: return CK_RAW;
  case 2: return CK_MH;
  case 3: return (d.t4_options & 1) ? CK_T4_2D : CK_T4_1D;
  case 4: return CK_T6;
  case 32771: return CK_RAW_EVEN;
  default: return CK_PACKBITS;  // 32773: the main table refused the rest
  }
}

// The piece size: the largest strip, or 4096 when there are no counts,
// the largest is 0, or it exceeds 4096.
uint32_t piece_size_of(const tiff_dir_t &d) {
  if (!d.counts_present)
    return 4096;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < d.strips; i++)
    if (d.strip_counts[i] > largest)
      largest = d.strip_counts[i];
  return largest == 0 || largest > 4096 ? 4096 : largest;
}

// The state of a token's TIFF source, or null for any other token.
tiff_src_state *source_of(const io_token *t) {
  if (t == nullptr || t->free_flag || t->kind != KREL_TOKEN_FILE_READ ||
      t->page_reader != tiff_src_open_page)
    return nullptr;
  return static_cast<tiff_src_state *>(t->extra);
}

}  // namespace

int32_t tiff_src_open_page(session_record *s, acq_params *params, io_token *t,
                           int32_t *compression) {
  tiff_src_state *st;
  tok_data_stream *io = t->stream;
  int32_t rc;
  if (t->first_use) {
    // Cleared before the allocation, so if that fails the next call takes the other branch and
    // finds no state, and does not start over.
    t->first_use = 0;
    st = tiff_src_state_new();
    if (st == nullptr)
      return fail(s, API_ERR_CLIENTMEM);
    t->extra = st;
    // Set as soon as the state exists, so that a later failure in this function can simply return
    // and leave the state to the token's release.
    t->release = tiff_src_close;
    st->file_size = tiff_stream_size(io);
    rc = chain_first(io, &st->page, &st->page_chain, &st->page_offset);
  } else {
    st = static_cast<tiff_src_state *>(t->extra);
    if (st == nullptr)
      return fail(s, API_ERR_NOMORE);  // the first read could not make the state
    rc = chain_next(io, &st->page, &st->page_chain, &st->page_offset);
  }
  // Reduced-resolution images and masks are not pages.
  while (rc == TRC_OK && (st->page.subfile & (TIFF_SUB_REDUCED | TIFF_SUB_MASK)))
    rc = chain_next(io, &st->page, &st->page_chain, &st->page_offset);
  if (rc != TRC_OK)
    return fail(s, tiff_source_error(rc));
  tiff_dir_t &d = st->page;
  // One record serves all pages, so the strip arrays of the page before are dropped before this
  // page's are made.
  tiff_free_strips(&d);
  rc = tiff_alloc_strips(io, &d, st->file_size);
  if (rc == TRC_NO_MEMORY)
    return fail(s, API_ERR_CLIENTMEM);
  if (rc == TRC_OK)
    rc = tiff_load_strips(io, &d);
  if (rc != TRC_OK)
    return fail(s, API_ERR_NOMORE);
  // A strip that ends past the end of the file: the file was cut short
  // (sent as it stands, the page would come out blank from there on).
  if (st->file_size >= 0 && d.strip_counts != nullptr) {
    for (uint32_t i = 0; i < d.strips; i++)
      if (uint64_t(d.strip_offsets[i]) + d.strip_counts[i] > uint64_t(st->file_size))
        return fail(s, API_ERR_SHORTIO);
  }
  *compression = kind_of_compression(d);
  params->x_pos = d.x_pos;
  params->y_pos = d.y_pos;
  params->x_res = d.x_res;
  params->y_res = d.y_res;
  params->width = static_cast<int32_t>(d.width);
  params->height = static_cast<int32_t>(d.length);
  params->bytes_per_row = static_cast<int32_t>(d.bytes_per_row);
  params->rows_per_strip = static_cast<int32_t>(d.rows_per_strip);
  params->bits_per_sample = static_cast<int32_t>(d.bits_per_sample);
  params->photometric = static_cast<int32_t>(d.photometric);
  params->flags = d.msb_first ? 0 : 1;
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  t->piece_size = 0;
  int32_t size = static_cast<int32_t>(piece_size_of(d));
  uint8_t *buf = static_cast<uint8_t *>(tok_alloc_mem(static_cast<uint32_t>(size)));
  // Under memory pressure the piece shrinks in steps of 256: 4096, 3840 and so on down to 256.
  // Stopping at 256 or below keeps the size positive. A smaller piece only means more reads.
  while (buf == nullptr && size > 256) {
    size -= 256;
    buf = static_cast<uint8_t *>(tok_alloc_mem(static_cast<uint32_t>(size)));
  }
  if (buf == nullptr)
    return fail(s, API_ERR_NOMEM);
  t->buffer = buf;
  t->piece_size = size;
  st->strip = 0;
  st->control = 2;  // the first read seeks to the first strip
  return 0;
}

// Sends one piece and lets the reply steer the next call: bit 1 ends the data, bit 2 moves to the
// next strip, and 0 reads on from the current position. With two strips, a reply of 2 to the first
// piece makes the next call seek to strip_offsets[1].
int32_t tiff_src_read(session_record *s, status_block *status, io_token *t) {
  tiff_src_state *st = static_cast<tiff_src_state *>(t->extra);
  if (t->buffer == nullptr || st == nullptr)
    return fail(s, API_ERR_GENERAL);
  const tiff_dir_t &d = st->page;
  tok_data_stream *io = t->stream;
  int32_t n = 0;
  if (st->strip < d.strips) {
    if ((st->control & 2) && io->seek(io->handle, d.strip_offsets[st->strip], 0) != 0)
      return fail(s, API_ERR_TOKENOPEN);
    // Asks for a full piece whatever the strip has left, so a piece may run past the strip's end.
    // The position moves to another strip only through the reply.
    n = io->read(io->handle, t->piece_size, t->buffer);
    if (n < 0)
      return fail(s, API_ERR_TOKENOPEN);
  }
  // Bit 1 marks the last piece: a short read on the final strip, or n = 0 once the strips are used
  // up. With a piece size of 4096 and three strips, 1000 bytes read at strip 2 give 1, but at
  // strip 0 they give 0. A full piece gives 0 even on the final strip.
  int32_t word = n == t->piece_size ? 0 : (uint64_t(st->strip) + 1 >= d.strips ? 1 : 0);
  uint32_t length = static_cast<uint32_t>(n);
  // The word goes both ways: it carries the last-piece mark out and comes back with the control
  // bits, or with an error code when the send fails.
  if (clnt_tp_send_data(s, KREL_DATA_IMAGE, &length, t->buffer, &word) < 0) {
    t->end_flag = 1;
    switch (word) {
    case -130: return fail(s, API_ERR_NOMEM);
    case -510: return fail(s, API_ERR_BADDATA);
    case -810: return fail(s, API_ERR_ENG810);
    default:
      // A lost server is already recorded on the session, and the general error must not replace
      // it.
      if (session_errno(s) == API_ERR_NOSERVER)
        return -1;
      return fail(s, API_ERR_GENERAL);
    }
  }
  st->control = word;
  if (word & 1)
    t->end_flag = 1;
  if (word & 2)
    st->strip++;
  if (status != nullptr)
    status->state = 2;
  return 0;
}

// Reads only the header, into a scratch record, and rewinds so that the real open starts at offset
// 0. Reader codes other than the three listed still count as TIFF.
int32_t tiff_probe(io_token *t) {
  if (t == nullptr || t->kind != KREL_TOKEN_FILE_READ || t->stream == nullptr ||
      t->stream->handle == nullptr)
    return 0;
  tiff_dir_t scratch{};
  int32_t rc = tiff_read_header(t->stream, &scratch);
  t->stream->seek(t->stream->handle, 0, 0);
  return rc == TRC_SHORT || rc == TRC_BAD_ORDER || rc == TRC_NOT_TIFF ? 0 : 1;
}

// ---- sub-pictures ------------------------------------------------------------------

namespace {

// A reader code of a sub-picture call.
int32_t subpict_fail(session_record *s, int32_t rc) { return fail(s, subpict_error(rc)); }

// Reads the sub-picture directory at `offset` into the state.
int32_t read_sub(session_record *s, io_token *t, tiff_src_state *st, uint32_t offset) {
  int32_t rc = tiff_chain_visit(&st->sub_chain, offset);
  if (rc == TRC_OK)
    rc = tiff_read_sub_ifd(t->stream, st->sub, offset, &g_jpeg_flag);
  if (rc != TRC_OK)
    return subpict_fail(s, rc);
  // Set only after a good read, since udWPSPict uses this offset to find the directory it copies.
  st->sub_offset = offset;
  return 0;
}

}  // namespace

// Returns 0 with a list ready, 1 when the page has no sub-pictures and -1 on failure. The old list
// goes first, so after a failure udGNxtPSPict reports no more entries.
extern "C" KREL_API int32_t udGPSPictList(session_record *s, int32_t token) {
  io_token *t = tok_get(token);
  tiff_src_state *st = source_of(t);
  if (st == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  tok_free_mem(st->sub_list);
  st->sub_list = nullptr;
  st->sub_count = 0;
  const tiff_dir_t &d = st->page;
  if (d.subifd_count == 0) {
    tok_free_mem(st->sub);
    st->sub = nullptr;
    return 1;
  }
  // Offsets outside the entry must lie inside the file before they size
  // the list.
  uint64_t unit = d.subifds_long ? 4 : 2;
  // Up to four bytes of offsets sit in the entry itself: one long or two shorts, which skip the
  // check. Three longs do not fit, so subifds_word + 12 must not pass the file size.
  if (d.subifd_count > 4 / unit &&
      d.subifds_word + uint64_t(d.subifd_count) * unit > uint64_t(st->file_size))
    return fail(s, API_ERR_BADDATA);
  auto *list = static_cast<uint32_t *>(tok_alloc_mem(d.subifd_count * 4u));
  if (list == nullptr)
    return fail(s, API_ERR_CLIENTMEM);
  uint32_t n = d.subifd_count;
  int32_t rc = tiff_read_subifds(t->stream, &d, list, &n);
  if (rc != TRC_OK) {
    tok_free_mem(list);
    return fail(s, rc == TRC_SHORT ? API_ERR_BADDATA : API_ERR_GENERAL);
  }
  // The new record is allocated before the old one is freed, so running out of memory here leaves
  // st->sub usable.
  auto *sub = static_cast<tiff_dir_t *>(tok_alloc_mem(sizeof(tiff_dir_t)));
  if (sub == nullptr) {
    tok_free_mem(list);
    return fail(s, API_ERR_CLIENTMEM);
  }
  *sub = d;
  sub->strip_offsets = sub->strip_counts = nullptr;  // the page's arrays stay the page's
  tok_free_mem(st->sub);
  st->sub = sub;
  st->sub_list = list;
  st->sub_count = n;
  st->sub_index = -1;
  st->sub_offset = st->page_offset;  // the copy stands for the page itself
  return 0;
}

extern "C" KREL_API int32_t udGNxtPSPict(session_record *s, int32_t token) {
  io_token *t = tok_get(token);
  tiff_src_state *st = source_of(t);
  if (st == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  if (st->page.subifd_count == 0 || st->sub_list == nullptr || st->sub == nullptr) {
    st->sub_index = -1;
    return fail(s, API_ERR_NOMORE);
  }
  // A chained sub-picture comes before the next list entry.
  if (st->sub_index >= 0 && st->sub->next != 0)
    return read_sub(s, t, st, st->sub->next);
  st->sub_index++;
  if (st->sub_index >= static_cast<int32_t>(st->sub_count)) {
    // Back to -1, so a further call starts again at the first entry.
    st->sub_index = -1;
    return fail(s, API_ERR_NOMORE);
  }
  // Each list entry starts a fresh chain, so loops are looked for within one entry's chain, and
  // going through the list again is not taken for a loop.
  tiff_chain_free(&st->sub_chain);
  return read_sub(s, t, st, st->sub_list[st->sub_index]);
}

// Needs room for six values. Straight after udGPSPictList they describe the page itself, and after
// udGNxtPSPict the sub-picture it read.
extern "C" KREL_API int32_t udGPSPictInf(session_record *s, int32_t token, int32_t *values,
                                         int32_t *jpeg) {
  tiff_src_state *st = source_of(tok_get(token));
  if (st == nullptr || st->sub == nullptr || values == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  const tiff_dir_t &d = *st->sub;
  values[0] = d.x_pos;
  values[1] = d.y_pos;
  values[2] = d.x_res;
  values[3] = d.y_res;
  values[4] = static_cast<int32_t>(d.width);
  values[5] = static_cast<int32_t>(d.length);
  if (jpeg != nullptr)
    *jpeg = g_jpeg_flag;
  return 0;
}

extern "C" KREL_API int32_t udWPSPict(session_record *s, int32_t source, int32_t destination) {
  io_token *t = tok_get(source);
  tiff_src_state *st = source_of(t);
  if (st == nullptr || st->sub == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  io_token *out = tok_get(destination);
  if (out == nullptr || out->free_flag || out->kind != KREL_TOKEN_FILE_CREATE ||
      out->stream == nullptr || out->stream->handle == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  out->release = tok_no_release;
  // The walk fills a scratch record, so a failure leaves the state as it was.
  tiff_dir_t scratch = *st->sub;
  // The copied pointers still belong to the state's record, so the scratch record must not carry
  // them into the walk.
  scratch.strip_offsets = scratch.strip_counts = nullptr;
  int32_t rc = tiff_write_picture(t->stream, out->stream, &scratch, st->sub_offset);
  return rc == TRC_OK ? 0 : subpict_fail(s, rc);
}

// Reads from the current page's directory, not the sub-picture's. With no buffer or no capacity it
// returns 0 without reading anything.
extern "C" KREL_API int32_t udSoftStrng(session_record *s, int32_t token, char *buffer,
                                        int32_t capacity) {
  io_token *t = tok_get(token);
  tiff_src_state *st = source_of(t);
  if (st == nullptr)
    return fail(s, API_ERR_BADTOKEN);
  if (buffer == nullptr || capacity <= 0)
    return 0;
  uint32_t size = static_cast<uint32_t>(capacity);
  int32_t rc = tiff_read_software(t->stream, &st->page, reinterpret_cast<uint8_t *>(buffer), &size);
  return rc == TRC_OK ? 0 : subpict_fail(s, rc);
}
