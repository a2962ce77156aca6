// decode.cpp: page data decoding by compression kind.
//
//   entry:        prep_image_decode (dispatch by kind), prep_image_discard
//   fill order:   prep_fill_table, prep_fill_reversal, prep_fill_reverse
//   row decoders: CCITT rows (through page/ccitt.h), raw rows, PackBits
//                 rows, PCX-style rows
//   row helpers:  the bound of one call, row completion
//
// Every decoder writes only within the bytes the call may produce, so a
// damaged stream can never write past the rows the page expects.
#include "page/decode.h"

#include <cstring>

#include "api/iop.h"
#include "api/page.h"
#include "core/errors.h"
#include "core/mem.h"
#include "decode_int.h"
#include "page/ccitt.h"

namespace {

constexpr uint8_t prep_reverse_bits(unsigned c) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++)
    if (c & (1u << i)) r |= 0x80u >> i;
  return static_cast<uint8_t>(r);
}

}  // namespace

const uint8_t prep_fill_table[256] = {
#define R(c) prep_reverse_bits(c)
#define R4(c) R(c), R(c + 1), R(c + 2), R(c + 3)
#define R16(c) R4(c), R4(c + 4), R4(c + 8), R4(c + 12)
#define R64(c) R16(c), R16(c + 16), R16(c + 32), R16(c + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};
int prep_fill_reversal;

void prep_fill_reverse(uint8_t* data, int32_t count) {
  if (!prep_fill_reversal) return;
  for (int32_t i = 0; i < count; i++) data[i] = prep_fill_table[data[i]];
}

namespace {

// The PCX-style decoder's pending run, kept between blocks.
struct PCX_PENDING {
  int32_t value;
  int32_t count;
  int16_t known;  // value already read
};

// What one call works with.
struct CALL {
  KDL_PAGE_IMAGE* page;
  KDL_IOP* in;
  int32_t* strip_rows;
  uint32_t want;  // bytes the call may still produce
  int32_t ib;     // input bytes per row
};

// Bytes still open in the current row.
int32_t prep_row_open(const KDL_PAGE_IMAGE* p) {
  return p->bpr - static_cast<int32_t>(p->end - p->row);
}

// Appends n decoded bytes' worth of bookkeeping.
void prep_wrote(CALL& c, int32_t n) {
  c.page->end += n;
  c.page->expected -= n;
  c.want -= static_cast<uint32_t>(n);
}

// Pads the row from its decoded bytes to bpr and counts it.
void prep_row_complete(CALL& c) {
  KDL_PAGE_IMAGE* p = c.page;
  int32_t pad = prep_row_open(p);
  std::memset(p->end, 0, static_cast<size_t>(pad));
  prep_wrote(c, pad);
  p->row = p->end;
  p->rows++;
  (*c.strip_rows)--;
}

// Bytes the row still takes from the input.
int32_t prep_row_input_left(const CALL& c) {
  return c.ib - static_cast<int32_t>(c.page->end - c.page->row);
}

// ---- CCITT rows ----

int prep_rows_ccitt(CALL& c) {
  KDL_PAGE_IMAGE* p = c.page;
  while (c.want >= static_cast<uint32_t>(p->bpr)) {
    uint8_t* before = p->end;
    if (ccitt_decode() < 0) return KDL_ERR_DECODE;
    if (p->end == before) break;  // the input ran out
    int32_t n = static_cast<int32_t>(p->end - before);
    p->end = before;
    prep_wrote(c, n);
    prep_row_complete(c);
  }
  return 0;
}

// ---- raw rows ----

int prep_rows_raw(CALL& c) {
  KDL_PAGE_IMAGE* p = c.page;
  if (p->depth > 1) return KDL_ERR_DECODE;
  while (c.want > 0) {
    if (static_cast<uint32_t>(prep_row_open(p)) > c.want) return KDL_ERR_DECODE;
    int32_t ask = prep_row_input_left(c);
    if (ask > 0) {
      int32_t n = c.in->read(p->end, 1, ask, c.in->handle);
      if (n <= 0) break;
      if (n > ask) n = ask;
      prep_fill_reverse(p->end, n);
      prep_wrote(c, n);
      if (n < ask) break;
    }
    prep_row_complete(c);
  }
  return 0;
}

// ---- PackBits rows ----

int prep_rows_packbits(CALL& c) {
  KDL_PAGE_IMAGE* p = c.page;
  while (c.want > 0) {
    if (static_cast<uint32_t>(prep_row_open(p)) > c.want) return KDL_ERR_DECODE;
    while (prep_row_input_left(c) > 0) {
      int32_t h;
      if (p->carry) {
        h = p->carry > 0 ? static_cast<int32_t>(p->carry) - 1 : static_cast<int32_t>(p->carry);
        p->carry = 0;
      } else {
        int b = c.in->getc(c.in->handle);
        if (b < 0) return 0;
        h = static_cast<int8_t>(b);
      }
      int32_t left = prep_row_input_left(c);
      if (h >= 0) {
        int32_t count = h + 1;
        if (count > left) return KDL_ERR_DECODE;  // the run passes the row end
        int32_t n = c.in->read(p->end, 1, count, c.in->handle);
        if (n < 0) n = 0;
        if (n > count) n = count;
        prep_wrote(c, n);
        if (n < count) {
          p->carry = count - n;  // literal bytes still owed
          return 0;
        }
      } else if (h != -128) {
        int32_t count = 1 - h;
        if (count > left) return KDL_ERR_DECODE;
        int v = c.in->getc(c.in->handle);
        if (v < 0) {
          p->carry = h;  // the value byte is still to come
          return 0;
        }
        std::memset(p->end, v, static_cast<size_t>(count));
        prep_wrote(c, count);
      }
    }
    prep_row_complete(c);
  }
  return 0;
}

// ---- PCX-style rows ----

PCX_PENDING* prep_pcx_pending(KDL_PAGE_IMAGE* p) { return reinterpret_cast<PCX_PENDING*>(p->carry); }

void prep_pcx_forget(KDL_PAGE_IMAGE* p) {
  mem_free(prep_pcx_pending(p));
  p->carry = 0;
}

// Keeps a run for the next call. -510 when the record cannot be had.
int prep_pcx_keep(KDL_PAGE_IMAGE* p, int32_t count, int32_t value, int known) {
  PCX_PENDING* r = prep_pcx_pending(p);
  if (!r) r = static_cast<PCX_PENDING*>(mem_alloc_nonfatal(sizeof(PCX_PENDING)));
  if (!r) return KDL_ERR_DECODE;
  r->count = count;
  r->value = value;
  r->known = static_cast<int16_t>(known);
  p->carry = reinterpret_cast<intptr_t>(r);
  return 0;
}

int prep_rows_pcx(CALL& c) {
  KDL_PAGE_IMAGE* p = c.page;
  int32_t count = 0, value = 0;
  if (PCX_PENDING* r = prep_pcx_pending(p)) {
    count = r->count;
    value = r->value;
    int known = r->known;
    prep_pcx_forget(p);
    if (!known) {
      value = c.in->getc(c.in->handle);
      if (value < 0) return prep_pcx_keep(p, count, 0, 0);
    }
  }
  for (;;) {
    // Write the run in hand, row by row.
    while (count > 0) {
      if (c.want == 0) return prep_pcx_keep(p, count, value, 1);
      if (static_cast<uint32_t>(prep_row_open(p)) > c.want) return KDL_ERR_DECODE;
      int32_t left = prep_row_input_left(c);
      int32_t n = count < left ? count : left;
      std::memset(p->end, value ^ 0xFF, static_cast<size_t>(n));
      prep_wrote(c, n);
      count -= n;
      if (prep_row_input_left(c) == 0) prep_row_complete(c);
    }
    if (c.want == 0) return 0;
    int b = c.in->getc(c.in->handle);
    if (b < 0) return 0;
    if ((b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      value = c.in->getc(c.in->handle);
      if (value < 0) return prep_pcx_keep(p, count, 0, 0);
    } else {
      count = 1;
      value = b;
    }
  }
}

// ---- dispatch ----

enum FAMILY { FAM_NONE, FAM_CCITT, FAM_RAW, FAM_PACKBITS, FAM_PCX };

// Decoder family by compression kind.
constexpr FAMILY kind_family[] = {
    FAM_NONE,  FAM_CCITT, FAM_CCITT,    FAM_CCITT, FAM_CCITT, FAM_CCITT,
    FAM_RAW,   FAM_RAW,   FAM_PACKBITS, FAM_NONE,  FAM_NONE,  FAM_PCX,
};

FAMILY prep_family_of(int kind) {
  if (kind < 0 || kind >= static_cast<int>(sizeof kind_family / sizeof kind_family[0]))
    return FAM_NONE;
  return kind_family[kind];
}

// The bytes a call may produce: the rows left in the strip (less what the
// open row holds) and the bytes the page still expects, the smaller.
uint32_t prep_call_bound(const KDL_PAGE_IMAGE* p, int32_t strip_rows) {
  int64_t expected = p->expected > 0 ? p->expected : 0;
  if (strip_rows < 0) return static_cast<uint32_t>(expected);
  int64_t strip = static_cast<int64_t>(strip_rows) * p->bpr - (p->end - p->row);
  if (strip < 0) strip = 0;
  return static_cast<uint32_t>(strip < expected ? strip : expected);
}

// The page being decoded: the decoder family and input bytes per row its
// first block set. Later blocks must bring the same, since the state word
// and the open row are the family's and follow that row width. One page
// is decoded at a time (as the CCITT decoder keeps its current state).
struct PAGE_INPUT {
  FAMILY family;  // FAM_NONE: no page open
  int32_t ib;
};
PAGE_INPUT page_input;

// Frees what a finished or failed page keeps.
void prep_state_release(KDL_PAGE_IMAGE* p, FAMILY f) {
  if (f == FAM_CCITT)
    ccitt_close(p);
  else if (f == FAM_PCX)
    prep_pcx_forget(p);
  else if (f == FAM_PACKBITS)
    p->carry = 0;
}

}  // namespace

int prep_image_decode(KDL_PAGE_IMAGE* page, int kind, int ib, int32_t* strip_rows,
                      KDL_IOP* input, int16_t fill_order) {
  FAMILY f = prep_family_of(kind);
  if (!page || !strip_rows || f == FAM_NONE || IopCheck(input) != 0) return KDL_ERR_DECODE;
  if (page->bpr <= 0 || !page->end || !page->row || page->end < page->row ||
      page->end - page->row > page->bpr)
    return KDL_ERR_DECODE;
  if (f != FAM_CCITT && (ib <= 0 || ib > page->bpr)) return KDL_ERR_DECODE;
  // A block of another family or row width than the page's first is
  // refused; the page keeps its state for a block that matches.
  if (page->phase == PAGE_PHASE_FIRST || page_input.family == FAM_NONE) page_input = {f, ib};
  if (f != page_input.family || (f != FAM_CCITT && ib != page_input.ib)) return KDL_ERR_DECODE;
  if (f != FAM_CCITT && page->end - page->row > ib) return KDL_ERR_DECODE;

  if (page->phase == PAGE_PHASE_FIRST) {
    prep_fill_reversal = fill_order != 0;
    page->row = page->end;
    if (f == FAM_CCITT) {
      ccitt_open(page, kind, input);
    } else {
      page->carry = 0;
    }
  }
  page->phase = PAGE_PHASE_BUSY;
  uint8_t* start = page->end;
  CALL c{page, input, strip_rows, prep_call_bound(page, *strip_rows), ib};
  int r;
  switch (f) {
    case FAM_CCITT:
      // Nothing to decode (a complete page or strip) needs no decoder.
      r = c.want < static_cast<uint32_t>(page->bpr) ? 0 : ccitt_open(page, kind, input);
      if (r == 0) r = prep_rows_ccitt(c);
      break;
    case FAM_RAW: r = prep_rows_raw(c); break;
    case FAM_PACKBITS: r = prep_rows_packbits(c); break;
    default: r = prep_rows_pcx(c); break;
  }
  if (r < 0) {
    // A failed page keeps nothing: the next call starts afresh.
    prep_state_release(page, f);
    prep_fill_reversal = 0;
    page->phase = PAGE_PHASE_CALLED;
    return KDL_ERR_DECODE;
  }
  page->phase = PAGE_PHASE_CALLED;
  if (page->more == 0 && page->expected <= 0) {
    prep_state_release(page, f);
    prep_fill_reversal = 0;
    page->phase = PAGE_PHASE_DONE;
    page_input.family = FAM_NONE;
  } else if (*strip_rows == 0 && f == FAM_CCITT) {
    ccitt_reset(page);
  }
  return static_cast<int>(page->end - start);
}

void prep_image_discard(KDL_PAGE_IMAGE* page, int kind) {
  if (!page) return;
  // The state is the family's the page opened with, whatever `kind` says.
  const FAMILY f = page_input.family != FAM_NONE ? page_input.family : prep_family_of(kind);
  page_input.family = FAM_NONE;
  if (!page->carry) return;
  prep_state_release(page, f);
  page->carry = 0;
  prep_fill_reversal = 0;
}
