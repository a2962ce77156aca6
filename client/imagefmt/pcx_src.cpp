// pcx_src.cpp: PCX and DCX page readers and their probes.
//
//   Headers   pcx_read_header, dcx_read_header, dcx_state_free
//   Pages     pcx_open_page, pcx_src_open, dcx_src_open
//   Probes    pcx_probe, dcx_probe
#include <cstring>

#include "imgfmt.h"
#include "protocol/api_errors.h"

namespace {

constexpr uint32_t DCX_MAGIC = 0x3ADE68B1;  // 987654321

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

bool is_file_read(const io_token *t) {
  return t != nullptr && t->kind == KREL_TOKEN_FILE_READ && t->stream != nullptr &&
         t->stream->handle != nullptr;
}

void rewind(io_token *t) { t->stream->seek(t->stream->handle, 0, 0); }

// True when the run-length data from the stream's position decodes to at
// least `need` bytes before the file ends (a run counts only once its value
// byte is there); the stream is put back where it was. The server would
// take a page whose data ends early as far as it goes.
bool pcx_data_complete(tok_data_stream *st, uint64_t need) {
  const int64_t start = st->tell(st->handle);
  uint8_t buf[4096];
  uint64_t have = 0;
  uint32_t run = 0;
  bool value_due = false;
  while (have < need) {
    const int32_t got = st->read(st->handle, int32_t(sizeof buf), buf);
    if (got <= 0)
      break;
    for (int32_t i = 0; i < got && have < need; i++) {
      if (value_due) {
        have += run;
        value_due = false;
      } else if ((buf[i] & 0xC0) == 0xC0) {
        run = buf[i] & 0x3Fu;
        value_due = true;
      } else {
        have++;
      }
    }
  }
  st->seek(st->handle, start, 0);
  return have >= need;
}

// Reads a page at the stream's position: the header, then the data from
// just behind it, which the generic data call-back sends on.
int32_t pcx_open_page(session_record *s, acq_params *params, io_token *t, int32_t *compression) {
  pcx_header h;
  if (pcx_read_header(t->stream, &h) != 0)
    return fail(s, API_ERR_BADDATA);
  if (h.bits_per_pixel != 1 || h.planes != 1)
    return fail(s, API_ERR_UNSUPPORTED);
  params->x_pos = h.x_min;
  params->y_pos = h.y_min;
  params->width = int32_t(h.x_max) - h.x_min + 1;
  params->height = int32_t(h.y_max) - h.y_min + 1;
  params->x_res = h.x_res;
  params->y_res = h.y_res;
  params->bytes_per_row = h.bytes_per_line;
  params->bits_per_sample = 1;
  params->rows_per_strip = params->height;
  params->photometric = 0;
  params->flags = 0;
  // Every row's bytes must be in the file.
  const uint64_t need = params->height > 0 ? uint64_t(params->height) * h.bytes_per_line : 0;
  if (!pcx_data_complete(t->stream, need))
    return fail(s, API_ERR_SHORTIO);
  if (!img_replace_buffer(t, 4096))
    return fail(s, API_ERR_CLIENTMEM);
  *compression = CK_PCX;
  return 0;
}

}  // namespace

bool img_replace_buffer(io_token *t, uint32_t size) {
  tok_free_mem(t->buffer);
  t->buffer = static_cast<uint8_t *>(tok_alloc_mem(size));
  t->piece_size = t->buffer != nullptr ? int32_t(size) : 0;
  return t->buffer != nullptr;
}

int32_t pcx_read_header(tok_data_stream *st, pcx_header *h) {
  uint8_t b[128];
  if (st->read(st->handle, 128, b) != 128)
    return -3;
  if (b[0] != 10)
    return -1;
  if (b[2] != 1)
    return -4;
  h->manufacturer = b[0];
  h->version = b[1];
  h->encoding = b[2];
  h->bits_per_pixel = b[3];
  h->x_min = le16(b + 4);
  h->y_min = le16(b + 6);
  h->x_max = le16(b + 8);
  h->y_max = le16(b + 10);
  h->x_res = le16(b + 12);
  h->y_res = le16(b + 14);
  h->planes = b[65];
  h->bytes_per_line = le16(b + 66);
  return 0;
}

int32_t dcx_read_header(tok_data_stream *st, dcx_state *d) {
  uint8_t m[4];
  if (st->read(st->handle, 4, m) != 4)
    return -3;
  d->magic = le32(m);
  if (d->magic != DCX_MAGIC)
    return -2;
  // Blocks of 8 entries; the table grows with each block read, so its
  // size follows the bytes the file holds. The first 0 ends it, and so
  // does a block that ends early (its unread entries are not entries).
  uint32_t cap = 0, n = 0;
  uint32_t *table = nullptr;
  for (;;) {
    uint8_t block[32];
    int32_t got = st->read(st->handle, 32, block);
    if (got <= 0) {
      tok_free_mem(table);
      return -3;
    }
    auto *bigger = static_cast<uint32_t *>(tok_alloc_mem((cap + 8) * 4));
    if (bigger == nullptr) {
      tok_free_mem(table);
      return -100;
    }
    if (n > 0)
      std::memcpy(bigger, table, n * 4);
    tok_free_mem(table);
    table = bigger;
    cap += 8;
    bool end = got < 32;
    for (int32_t i = 0; i + 4 <= got; i += 4) {
      uint32_t off = le32(block + i);
      if (off == 0) {
        end = true;
        break;
      }
      table[n++] = off;
    }
    if (end)
      break;
  }
  tok_free_mem(d->table);
  d->table = table;
  d->count = n;
  d->next = 0;
  return 0;
}

void dcx_state_free(void *extra) {
  auto *d = static_cast<dcx_state *>(extra);
  if (d != nullptr)
    tok_free_mem(d->table);
  tok_free_mem(d);
}

int32_t pcx_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression) {
  t->release = tok_no_release;
  if (!t->first_use)
    return fail(s, API_ERR_NOMORE);
  if (pcx_open_page(s, params, t, compression) != 0)
    return -1;  // the next call tries again
  t->first_use = 0;
  return 0;
}

int32_t dcx_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression) {
  if (t->first_use) {
    t->first_use = 0;
    auto *d = static_cast<dcx_state *>(tok_alloc_mem(sizeof(dcx_state)));
    if (d == nullptr)
      return fail(s, API_ERR_NOMEM);
    int32_t rc = dcx_read_header(t->stream, d);
    if (rc != 0) {
      dcx_state_free(d);
      return fail(s, rc == -2 ? API_ERR_BADDATA : API_ERR_GENERAL);
    }
    t->extra = d;
    t->release = dcx_state_free;
  }
  auto *d = static_cast<dcx_state *>(t->extra);
  if (d == nullptr || d->next >= d->count)
    return fail(s, API_ERR_NOMORE);
  uint32_t at = d->table[d->next++];
  if (t->stream->seek(t->stream->handle, at, 0) != 0)
    return fail(s, API_ERR_BADDATA);  // a page beyond the file's end
  return pcx_open_page(s, params, t, compression);
}

int32_t pcx_probe(io_token *t) {
  if (!is_file_read(t))
    return 0;
  rewind(t);
  uint8_t b[128];
  bool yes = t->stream->read(t->stream->handle, 128, b) == 128 && b[0] == 10;
  rewind(t);
  return yes;
}

int32_t dcx_probe(io_token *t) {
  if (!is_file_read(t))
    return 0;
  rewind(t);
  dcx_state scratch{};
  int32_t rc = dcx_read_header(t->stream, &scratch);
  tok_free_mem(scratch.table);
  rewind(t);
  return rc != -2 && rc != -3;
}
