// region_tiff.cpp: region output. krel_get_region fetches a region's
// description and starts its output; a graphics region bound to a file
// token with a TIFF format becomes one TIFF page per region, its strips
// written as the server sends them.
//
//   Record      region_record, region_release
//   Page        region_write_page (header, link, first-directory patch,
//               page number, directory), region_fill_directory
//   Call-back   region_tiff_read, region_finish_page
//   Export      krel_get_region
//   Calls       region_rpc (the remote calls used, replaceable for fuzzing)
#include <cstring>

#include "clnt_wrappers.h"
#include "imgfmt.h"
#include "krelapi.h"
#include "protocol/api_errors.h"

namespace {

enum : int32_t { REGION_TEXT = 263, REGION_GRAPHICS = 264 };

region_rpc g_rpc = {clnt_tp_get_region, clnt_tp_recv_data, krel_inspect_region,
                    clnt_async_regnio_lp};

// Offsets within a page, from its base.
enum : uint32_t { DIR_ENTRIES = 16, X_RES_AT = 198, Y_RES_AT = 206, DATA_AT = 214,
                  COUNTS_ENTRY_AT = 2 + 10 * 12 };

// The region-output record (the token's extra record), 26 words; file
// positions are 64-bit here.
struct region_record {
  int32_t index;         // the region handle the status loop matches
  int32_t kind;          // 263 text, 264 graphics
  region_info desc;      // rows per strip, width, height, bytes per row, ...
  uint32_t strips;
  uint32_t *offsets;     // strip offsets, with more than one strip; owned
  uint32_t recorded;     // strips whose start is recorded
  int32_t motorola;      // byte order of the file: 0 Intel, 1 Motorola
  int32_t pages;         // the file's page counter
  int64_t link;          // the link field the next directory goes into
  int64_t base;          // where the current page's directory begins
};

// Words of region_info.
enum { D_ROWS = 0, D_WIDTH, D_HEIGHT, D_BPR, D_XRES, D_YRES, D_BITS, D_LOW, D_HIGH,
       D_PHOTOMETRIC, D_PLAIN, D_WIRE, D_TOP, D_BOTTOM, D_LEFT, D_RIGHT };

int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

void region_release(void *extra) {
  auto *r = static_cast<region_record *>(extra);
  if (r != nullptr)
    tok_free_mem(r->offsets);
  tok_free_mem(r);
}

bool host_motorola() { return !tiff_host_is_intel(); }

// Values in the file's byte order.
uint16_t file16(const region_record *r, uint16_t v) {
  if ((r->motorola != 0) != host_motorola())
    tiff_swap16(&v);
  return v;
}
uint32_t file32(const region_record *r, uint32_t v) {
  if ((r->motorola != 0) != host_motorola())
    tiff_swap32(&v);
  return v;
}

bool write_all(tok_data_stream *st, const void *p, uint32_t n) {
  return st->write(st->handle, int32_t(n), p) == int32_t(n);
}
bool seek_to(tok_data_stream *st, int64_t at) { return st->seek(st->handle, at, 0) == 0; }
bool seek_end(tok_data_stream *st) { return st->seek(st->handle, 0, 2) == 0; }

// A directory entry in the file's byte order: a SHORT with at most two
// values keeps them as two halves in place.
void put_entry(const region_record *r, uint8_t *at, uint16_t tag, uint16_t type, uint32_t count,
               uint32_t value, uint16_t second = 0) {
  uint16_t t = file16(r, tag), y = file16(r, type);
  uint32_t c = file32(r, count);
  std::memcpy(at, &t, 2);
  std::memcpy(at + 2, &y, 2);
  std::memcpy(at + 4, &c, 4);
  if (type == 3 && count <= 2) {
    uint16_t h[2] = {file16(r, uint16_t(value)), file16(r, second)};
    std::memcpy(at + 8, h, 4);
  } else {
    uint32_t v = file32(r, value);
    std::memcpy(at + 8, &v, 4);
  }
}

uint16_t tiff_compression_of(int32_t wire) {
  switch (wire) {
  case 1: return 2;
  case 2:
  case 3: return 3;
  case 4: return 4;
  case 5: return 1;
  case 6: return 32771;
  case 7: return 32773;
  default: return 1;
  }
}

// The sixteen entries of a region's page, and its two rationals.
void region_fill_directory(const region_record *r, uint32_t base, bool later_page,
                           uint32_t page_number, uint8_t *dir, uint8_t *rationals) {
  const int32_t *d = r->desc.word;
  uint32_t width = d[D_WIRE] == 5 ? uint32_t(d[D_BPR]) * 8 : uint32_t(d[D_WIDTH]);
  uint32_t counts = r->strips > 1 ? base + DATA_AT + 4 * r->strips
                                  : uint32_t(d[D_BPR]) * uint32_t(d[D_ROWS]);
  struct row {
    uint16_t tag, type;
    uint32_t count, value;
    uint16_t second;
  };
  const row rows[DIR_ENTRIES] = {
      {254, 4, 1, later_page ? 2u : 0u, 0},
      {256, 3, 1, width, 0},
      {257, 3, 1, uint32_t(d[D_HEIGHT]), 0},
      {258, 3, 1, uint32_t(d[D_BITS]), 0},
      {259, 3, 1, tiff_compression_of(d[D_WIRE]), 0},
      {262, 3, 1, uint32_t(d[D_PHOTOMETRIC]), 0},
      {273, 4, r->strips, base + DATA_AT, 0},
      {274, 3, 1, 1, 0},
      {277, 3, 1, 1, 0},
      {278, 4, 1, uint32_t(d[D_ROWS]), 0},
      {279, 4, r->strips, counts, 0},
      {282, 5, 1, base + X_RES_AT, 0},
      {283, 5, 1, base + Y_RES_AT, 0},
      d[D_WIRE] == 3 ? row{292, 4, 1, 4, 0} : row{284, 3, 1, 1, 0},
      {296, 3, 1, 2, 0},
      {297, 3, 2, page_number, uint16_t(later_page ? 0 : 1)},
  };
  uint16_t n = file16(r, DIR_ENTRIES);
  std::memcpy(dir, &n, 2);
  for (uint32_t i = 0; i < DIR_ENTRIES; i++)
    put_entry(r, dir + 2 + 12 * i, rows[i].tag, rows[i].type, rows[i].count, rows[i].value,
              rows[i].second);
  uint32_t q[4] = {file32(r, uint32_t(d[D_XRES])), file32(r, 1), file32(r, uint32_t(d[D_YRES])),
                   file32(r, 1)};
  std::memcpy(rationals, q, 16);
}

// Sets NewSubfileType bit 1 and counts one more page in the PageNumber of
// the file's first directory (entries found by tag; a directory lacking
// one is left unchanged there).
bool patch_first_directory(tok_data_stream *st, const region_record *r) {
  uint32_t first;
  uint16_t n;
  if (!seek_to(st, 4) || st->read(st->handle, 4, &first) != 4)
    return false;
  first = file32(r, first);
  if (!seek_to(st, first) || st->read(st->handle, 2, &n) != 2)
    return false;
  n = file16(r, n);
  for (uint32_t i = 0; i < n; i++) {
    uint8_t e[12];
    int64_t at = int64_t(first) + 2 + 12 * int64_t(i);
    if (!seek_to(st, at) || st->read(st->handle, 12, e) != 12)
      return true;  // a directory cut short: nothing more to patch
    uint16_t tag, type;
    std::memcpy(&tag, e, 2);
    std::memcpy(&type, e + 2, 2);
    tag = file16(r, tag);
    type = file16(r, type);
    bool changed = false;
    if (tag == 254) {
      if (type == 4) {
        uint32_t v;
        std::memcpy(&v, e + 8, 4);
        v = file32(r, file32(r, v) | 2);
        std::memcpy(e + 8, &v, 4);
      } else {
        uint16_t v;
        std::memcpy(&v, e + 8, 2);
        v = file16(r, uint16_t(file16(r, v) | 2));
        std::memcpy(e + 8, &v, 2);
      }
      changed = true;
    } else if (tag == 297) {
      uint16_t v;
      std::memcpy(&v, e + 10, 2);
      v = file16(r, uint16_t(file16(r, v) + 1));
      std::memcpy(e + 10, &v, 2);
      changed = true;
    }
    if (changed && (!seek_to(st, at) || !write_all(st, e, 12)))
      return false;
  }
  return true;
}

// The page number a region's text value asks for ("TIFF#" and digits),
// or -1 when it asks for none; numbers beyond the 16-bit PageNumber are
// not taken.
int32_t page_number_of_text(const uint8_t *text, int32_t length) {
  if (length < 6 || std::memcmp(text, "TIFF#", 5) != 0 || text[5] < '0' || text[5] > '9')
    return -1;
  int64_t v = 0;
  for (int32_t i = 5; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
    v = v * 10 + (text[i] - '0');
    if (v > 65535)
      return -1;
  }
  return int32_t(v);
}

// Writes a page's header, link and directory (the strips follow).
int32_t region_write_page(session_record *s, io_token *t, region_record *r, int32_t handle,
                          bool first_use) {
  tok_data_stream *st = t->stream;
  // Nothing is written for a page whose strip arrays or sizes cannot be
  // held by the format: ImageWidth and ImageLength are SHORT fields and
  // offsets are 32 bits.
  const int32_t *d = r->desc.word;
  int64_t width = d[D_WIRE] == 5 ? int64_t(d[D_BPR]) * 8 : int64_t(d[D_WIDTH]);
  if (d[D_HEIGHT] < 0 || d[D_HEIGHT] > 65535 || width < 0 || width > 65535 || d[D_BPR] < 0 ||
      d[D_ROWS] < 0)
    return fail(s, API_ERR_UNSUPPORTED);
  bool new_file = false;
  if (first_use) {
    int64_t size = tiff_stream_size(st);
    if (size < 0)
      return fail(s, API_ERR_SHORTIO);
    if (size > 0) {
      tiff_dir_t first{};
      if (tiff_seek_last_link(st) != TRC_OK)
        return fail(s, API_ERR_BADDATA);
      r->link = st->tell(st->handle);
      if (tiff_open_first(st, &first) != TRC_OK)
        return fail(s, API_ERR_BADDATA);
      // Pages go on in the file's own byte order.
      r->motorola = first.intel ? 0 : 1;
      r->pages = int32_t(first.page_count);
      if (!seek_end(st))
        return fail(s, API_ERR_SHORTIO);
    } else {
      new_file = true;
    }
  }
  int64_t start = st->tell(st->handle) + (new_file ? 8 : 0);
  if (start < 0 || start + DATA_AT + 8 * int64_t(r->strips) > 0xFFFFFFFFll)
    return fail(s, API_ERR_CLIENTMEM);  // the strip arrays cannot fit the file's offsets
  uint32_t *offsets = nullptr;
  if (r->strips > 1) {
    offsets = static_cast<uint32_t *>(tok_alloc_mem(r->strips * 4));
    if (offsets == nullptr)
      return fail(s, API_ERR_CLIENTMEM);
  }
  // The page number, asked before anything is written.
  uint8_t text[15] = {};
  value_item item{22, 0, int32_t(sizeof text), text};
  if (g_rpc.inspect(s, handle, 1, &item, nullptr) < 0) {
    tok_free_mem(offsets);
    return fail(s, API_ERR_GENERAL);
  }
  int32_t asked = page_number_of_text(text, item.length < 15 ? item.length : 15);
  if (new_file) {
    uint8_t h[8] = {uint8_t(r->motorola ? 'M' : 'I'), uint8_t(r->motorola ? 'M' : 'I')};
    uint16_t v = file16(r, 42);
    uint32_t f = file32(r, 8);
    std::memcpy(h + 2, &v, 2);
    std::memcpy(h + 4, &f, 4);
    if (!write_all(st, h, 8)) {
      tok_free_mem(offsets);
      return fail(s, API_ERR_SHORTIO);
    }
    r->link = 4;
    r->pages = 0;
  }
  r->base = st->tell(st->handle);
  uint32_t base = uint32_t(r->base), lv = file32(r, base);
  bool ok = seek_to(st, r->link) && write_all(st, &lv, 4) && seek_to(st, r->base);
  bool later = !(first_use && new_file);
  if (ok && later)
    ok = patch_first_directory(st, r) && seek_to(st, r->base);
  if (!ok) {
    tok_free_mem(offsets);
    return fail(s, API_ERR_SHORTIO);
  }
  uint32_t number = uint32_t(r->pages++);
  if (asked >= 0)
    number = uint32_t(asked);
  uint8_t dir[2 + 12 * DIR_ENTRIES], rationals[16];
  region_fill_directory(r, base, later, number, dir, rationals);
  uint32_t zero = 0;
  ok = write_all(st, dir, sizeof dir);
  r->link = st->tell(st->handle);
  ok = ok && write_all(st, &zero, 4) && write_all(st, rationals, 16);
  tok_free_mem(r->offsets);
  r->offsets = offsets;
  r->recorded = 0;
  if (ok && r->strips > 1) {
    uint8_t hole[512] = {};
    for (uint64_t left = 8 * uint64_t(r->strips); ok && left > 0;) {
      uint32_t k = left < sizeof hole ? uint32_t(left) : uint32_t(sizeof hole);
      ok = write_all(st, hole, k);
      left -= k;
    }
    r->offsets[0] = uint32_t(st->tell(st->handle));
    r->recorded = 1;
  }
  return ok ? 0 : fail(s, API_ERR_SHORTIO);
}

// The region's data is complete: the strip sizes go into the directory.
int32_t region_finish_page(session_record *s, io_token *t, region_record *r) {
  tok_data_stream *st = t->stream;
  int64_t end = st->tell(st->handle);
  bool ok;
  if (r->strips <= 1) {
    uint8_t e[12];
    put_entry(r, e, 279, 4, 1, uint32_t(end - (r->base + DATA_AT)));
    ok = seek_to(st, r->base + COUNTS_ENTRY_AT) && write_all(st, e, 12);
  } else {
    if (r->recorded != r->strips || r->offsets == nullptr)
      return fail(s, API_ERR_ENG360);
    ok = seek_to(st, r->base + DATA_AT);
    for (uint32_t i = 0; ok && i < r->strips; i++) {
      uint32_t v = file32(r, r->offsets[i]);
      ok = write_all(st, &v, 4);
    }
    for (uint32_t i = 0; ok && i < r->strips; i++) {
      uint32_t next = i + 1 < r->strips ? r->offsets[i + 1] : uint32_t(end);
      uint32_t v = file32(r, next - r->offsets[i]);
      ok = write_all(st, &v, 4);
    }
  }
  if (!ok || !seek_end(st))
    return fail(s, API_ERR_SHORTIO);
  tok_free_mem(r->offsets);
  r->offsets = nullptr;
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  t->end_flag = 1;
  return 0;
}

// The data call-back of a graphics region's file token.
int32_t region_tiff_read(session_record *s, status_block *status, io_token *t) {
  if (t->kind != KREL_TOKEN_FILE_CREATE || t->buffer == nullptr || t->extra == nullptr)
    return fail(s, API_ERR_GENERAL);
  auto *r = static_cast<region_record *>(t->extra);
  int32_t control = r->index;
  uint32_t length = uint32_t(t->piece_size);
  int32_t rc = g_rpc.recv_data(s, KREL_DATA_REGION, &length, t->buffer, &control);
  if (rc < 0)
    return rc;
  if (length > uint32_t(t->piece_size))
    length = uint32_t(t->piece_size);
  if (!write_all(t->stream, t->buffer, length))
    return fail(s, API_ERR_SHORTIO);
  if (length < uint32_t(t->piece_size)) {
    if (control & 1) {
      if (region_finish_page(s, t, r) != 0)
        return -1;
    } else if (control & 2) {
      if (r->strips <= r->recorded || r->offsets == nullptr)
        return fail(s, API_ERR_GENERAL);
      r->offsets[r->recorded++] = uint32_t(t->stream->tell(t->stream->handle));
    }
  }
  if (status != nullptr)
    status->state = 2;
  return 0;
}

}  // namespace

void region_rpc_set(const region_rpc *calls) {
  g_rpc = calls != nullptr ? *calls
                           : region_rpc{clnt_tp_get_region, clnt_tp_recv_data, krel_inspect_region,
                                        clnt_async_regnio_lp};
}

extern "C" KREL_API int32_t krel_get_region(session_record *s, int32_t handle, int32_t number,
                                            int32_t format, acq_params *info) {
  io_token *t = tok_get(number);
  if (t == nullptr || t->free_flag ||
      (t->kind != KREL_TOKEN_FILE_CREATE && t->kind != KREL_TOKEN_VIEW))
    return fail(s, API_ERR_BADTOKEN);
  bool first_use = t->first_use != 0;
  region_record *r;
  if (first_use) {
    r = static_cast<region_record *>(tok_alloc_mem(sizeof(region_record)));
    if (r == nullptr)
      return fail(s, API_ERR_CLIENTMEM);
    if (t->release != nullptr)
      t->release(t->extra);
    t->format = format;
    t->extra = r;
    t->release = region_release;
  } else {
    if (t->format != format || t->extra == nullptr)
      return fail(s, API_ERR_BADARG);
    r = static_cast<region_record *>(t->extra);
  }
  region_info desc{};
  int32_t index = g_rpc.get_region(s, handle, &desc);
  if (index < 0)
    return -1;
  r->desc = desc;
  t->binding = KREL_DATA_REGION;
  t->owner = s;
  const int32_t *d = desc.word;
  r->kind = d[D_WIDTH] == 0 && d[D_HEIGHT] == 0 ? REGION_TEXT : REGION_GRAPHICS;
  bool tiff = format == 75 || format == 76 || format == 77;
  if (first_use)
    r->motorola = format == 76 || (format == 77 && host_motorola());
  r->index = index;
  if (info != nullptr)
    *info = acq_params{d[D_LEFT], d[D_TOP], d[D_XRES], d[D_YRES], d[D_WIDTH], d[D_HEIGHT],
                       d[D_BPR], d[D_ROWS], d[D_BITS], 0, 0};
  if (t->kind == KREL_TOKEN_FILE_CREATE) {
    uint32_t size = 4096;
    while (!img_replace_buffer(t, size) && size > 512)
      size -= 512;
    if (t->buffer == nullptr)
      return fail(s, API_ERR_CLIENTMEM);
    t->end_flag = 0;
    if (r->kind == REGION_GRAPHICS && tiff) {
      t->data = region_tiff_read;
      // Rows per strip 0 would divide by zero: the region is one strip.
      int64_t rows = d[D_ROWS] > 0 ? d[D_ROWS] : (d[D_HEIGHT] > 0 ? d[D_HEIGHT] : 1);
      if (d[D_ROWS] <= 0)
        r->desc.word[D_ROWS] = int32_t(rows);
      int64_t height = d[D_HEIGHT] > 0 ? d[D_HEIGHT] : 0;
      r->strips = uint32_t((height + rows - 1) / rows);
      if (r->strips == 0)
        r->strips = 1;
      if (region_write_page(s, t, r, handle, first_use) != 0) {
        t->end_flag = 1;  // no page to take data into
        return -1;
      }
    }
  }
  t->first_use = 0;
  if (g_rpc.start(s) < 0)
    return -1;
  return index;
}
