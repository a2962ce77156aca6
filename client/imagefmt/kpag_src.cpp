// kpag_src.cpp: tagged document text as an image source: its page table,
// found by scanning for page records, and its call-backs.
//
//   Scan       kpag_getc, kpag_scan_pages, kpag_sort_pages, kpag_index_pages
//   Source     kpag_src_open, kpag_src_read, kpag_src_close
#include <cstdint>

#include "clnt_wrappers.h"
#include "imgfmt.h"
#include "protocol/api_errors.h"

namespace {

enum { KPAG_MAX = 500 };  // scan table entries; a text holds at most 499 pages

struct kpag_entry {
  uint32_t offset;
  int32_t page;
};

// The scan table, shared by the whole library while a page table is built.
kpag_entry g_scan[KPAG_MAX];

// A byte reader that knows its position.
struct kpag_reader {
  tok_data_stream *st;
  uint32_t pos;  // of the next byte
  uint8_t buf[512];
  int32_t have, at;
};

// The next byte (0 to 255), or -1 at the end.
int kpag_getc(kpag_reader *r) {
  if (r->at >= r->have) {
    r->have = r->st->read(r->st->handle, sizeof r->buf, r->buf);
    r->at = 0;
    if (r->have <= 0) {
      r->have = 0;
      return -1;
    }
  }
  r->pos++;
  return r->buf[r->at++];
}

// Fills g_scan; *count the page records met. Returns 0 or -4.
int32_t kpag_scan_pages(kpag_reader *r, uint32_t *count, bool *ascending) {
  for (kpag_entry &e : g_scan)
    e = {0, -500};
  *count = 0;
  *ascending = true;
  for (;;) {
    int c = kpag_getc(r);
    if (c < 0)
      break;
    if (c != '[')
      continue;
    uint32_t at = r->pos - 1;
    c = kpag_getc(r);
    if (c < 0)
      return -4;
    if (c == 'p') {
      c = kpag_getc(r);
      if (c == ';')
        c = kpag_getc(r);
      int64_t number = 0;
      for (; c >= 0 && c != ';'; c = kpag_getc(r)) {
        if (c < '0' || c > '9')
          return -4;
        number = number * 10 + (c - '0');
        if (number > INT32_MAX)
          number = INT32_MAX;  // page numbers saturate instead of wrapping
      }
      if (*count > 0 && g_scan[*count - 1].page > number)
        *ascending = false;
      if (*count >= KPAG_MAX - 1)
        return -4;
      g_scan[*count] = {at, int32_t(number)};
      ++*count;
    } else if (c == '[' || (c >= 'A' && c <= 'Z')) {
      continue;
    } else {
      do
        c = kpag_getc(r);
      while (c >= 0 && c != ']');
      if (c < 0)
        return -4;
    }
  }
  return *count == 0 ? -4 : 0;
}

// Stable insertion sort by page number.
void kpag_sort_pages(uint32_t count) {
  for (uint32_t i = 1; i < count; i++) {
    kpag_entry e = g_scan[i];
    uint32_t j = i;
    for (; j > 0 && g_scan[j - 1].page > e.page; j--)
      g_scan[j] = g_scan[j - 1];
    g_scan[j] = e;
  }
}

int32_t fail(session_record *s, int32_t api_error) {
  map_engine_error(s, api_error);
  return -1;
}

}  // namespace

int32_t kpag_index_pages(tok_data_stream *st, kpag_state *k) {
  if (st->seek(st->handle, 0, 0) != 0)
    return -2;
  kpag_reader r{st, 0, {}, 0, 0};
  uint32_t count = 0;
  bool ascending = true;
  if (kpag_scan_pages(&r, &count, &ascending) != 0)
    return -2;
  if (!ascending)
    kpag_sort_pages(count);
  auto *offsets = static_cast<uint32_t *>(tok_alloc_mem(count * 4));
  if (offsets == nullptr)
    return -3;
  for (uint32_t i = 0; i < count; i++)
    offsets[i] = g_scan[i].offset;
  tok_free_mem(k->offsets);
  k->offsets = offsets;
  k->count = count;
  k->next = 0;
  return 0;
}

int32_t kpag_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression) {
  params->width = params->height = 0;
  if (t->first_use) {
    auto *k = static_cast<kpag_state *>(tok_alloc_mem(sizeof(kpag_state)));
    if (k == nullptr)
      return fail(s, API_ERR_NOMEM);
    int32_t rc = kpag_index_pages(t->stream, k);
    if (rc != 0) {
      kpag_src_close(k);
      return fail(s, rc == -3 ? API_ERR_CLIENTMEM : API_ERR_BADDATA);
    }
    if (t->release != nullptr)
      t->release(t->extra);
    t->extra = k;
    t->release = kpag_src_close;
  }
  auto *k = static_cast<kpag_state *>(t->extra);
  if (k == nullptr || k->next >= k->count)
    return fail(s, API_ERR_NOMORE);
  if (t->stream->seek(t->stream->handle, k->offsets[k->next], 0) != 0)
    return fail(s, API_ERR_BADDATA);
  k->next++;
  bool ok = false;
  for (uint32_t size = 32767; !ok && size >= 255; size -= 256)
    ok = img_replace_buffer(t, size);
  if (!ok)
    return fail(s, API_ERR_CLIENTMEM);
  *compression = t->format;
  t->first_use = 0;
  return 0;
}

int32_t kpag_src_read(session_record *s, status_block *status, io_token *t) {
  if (t->buffer == nullptr)
    return fail(s, API_ERR_GENERAL);
  int32_t n = t->stream->read(t->stream->handle, t->piece_size, t->buffer);
  if (n < 0)
    return fail(s, API_ERR_TOKENOPEN);
  uint32_t length = uint32_t(n);
  int32_t word = 0;
  if (clnt_tp_send_data(s, KREL_DATA_TEXT, &length, t->buffer, &word) < 0)
    return fail(s, API_ERR_GENERAL);
  if (status != nullptr)
    status->state = 2;
  return 0;
}

void kpag_src_close(void *extra) {
  auto *k = static_cast<kpag_state *>(extra);
  if (k != nullptr)
    tok_free_mem(k->offsets);
  tok_free_mem(k);
}
