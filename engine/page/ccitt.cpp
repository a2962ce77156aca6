// ccitt.cpp: the CCITT T.4/T.6 decoder, fed block by block.
//
//   lifecycle:   ccitt_open, ccitt_reset, ccitt_close
//   decoding:    ccitt_decode (one row)
//   input ring:  ccitt_ring_fill, ccitt_ring_byte
//   bit reader:  ccitt_refill, ccitt_drop, ccitt_mark, ccitt_rollback
//   code words:  ccitt_zeros, ccitt_run
//   rows:        ccitt_row (one- and two-dimensional), ccitt_row_output,
//                ccitt_row_repair, ccitt_bad_row, ccitt_resync
//   state:       ccitt_state_new, ccitt_state_free
//
// Input arrives through the block's read procedure into a ring of three
// buffers. The position where the current row began (the mark) stays in
// the ring until the row is complete, so a row cut off by the end of a
// block is decoded again from its start with the next block. A row whose
// code words would need more than the ring holds is a bad row.
#include "page/ccitt.h"

#include <cstring>

#include "api/iop.h"
#include "api/page.h"
#include "ccitt_tables.h"
#include "core/errors.h"
#include "core/mem.h"
#include "decode_int.h"

namespace {

struct CCITT_BUF {
  CCITT_BUF* next;
  CCITT_BUF* prev;
  uint8_t* data;
  int32_t end;       // bytes held; 0 = empty
  int32_t capacity;  // 13 x (width + 2) bits, whole bytes, multiple of 4
};

// A position in the ring: byte `pos` of `buf`, `bit` bits of it used.
struct CCITT_POS {
  CCITT_BUF* buf;
  int32_t pos;
  int32_t bit;
};

// Why the reader could not get more bits.
enum { DRY_NONE = 0, DRY_INPUT = 1, DRY_FULL = 2 };
// Resynchronisation after a bad row: looking for an end of line, or for
// the tag bit after one (kind 2).
enum { SYNC_NONE = 0, SYNC_EOL = 1, SYNC_TAG = 2 };

enum { CCITT_MAX_WIDTH = 65535, LINE_SPARE = 8, LINE_TERMINATORS = 4 };

struct CCITT_STATE {
  CCITT_BUF ring[3];
  CCITT_BUF* head;    // oldest buffer with data; holds the mark
  CCITT_BUF* tail;    // newest buffer with data; null while the ring is empty
  int32_t nlive;      // buffers with data
  // Bit reader: acc holds the next nbits input bits from its top bit down,
  // every bit below them 0. lbuf/lpos is the next byte to load.
  uint64_t acc;
  int32_t nbits;
  CCITT_BUF* lbuf;
  int32_t lpos;
  int32_t dry;        // DRY_*: why the last refill stopped short
  int32_t no_input;   // this block's read procedure has nothing more
  CCITT_POS mark;     // start of the current row
  int16_t mark_one_d; // one_d as it was at the mark
  int16_t one_d;      // kind 2: the row is coded one-dimensionally
  int16_t kind;
  int16_t sync;       // SYNC_*
  int32_t sync_zeros; // zero bits seen so far while looking for an end of line
  int32_t bad_rows;
  int32_t bad_limit;  // half the page's rows
  // Changing elements of the reference and the coding line; each line ends
  // with LINE_TERMINATORS entries of the width.
  uint32_t* ref;
  uint32_t* cod;
  uint64_t* flips;  // (width + 63) / 64 words, 0 between rows: colour changes
  int32_t line_cap;
  int32_t width;
  int32_t row_bytes;  // (width + 7) / 8
  int32_t bpr;
  uint8_t* page_first;  // the page's first row: a row above exists from here
  KDL_IOP* in;
  uint8_t* ring_mem;
  uint32_t* line_mem;
};

CCITT_STATE* ccitt_cur;       // state of the page being decoded
KDL_PAGE_IMAGE* ccitt_page;   // its descriptor

// ---- input ring ----

// Appends input: to the newest buffer while it has room, else to the next
// empty one. Returns the bytes added; 0 with `dry` set when none came.
int32_t ccitt_ring_fill(CCITT_STATE* s) {
  if (s->no_input) {
    s->dry = DRY_INPUT;
    return 0;
  }
  CCITT_BUF* b;
  if (s->tail && s->tail->end < s->tail->capacity) {
    b = s->tail;
  } else if (s->nlive == 3) {
    s->dry = DRY_FULL;
    return 0;
  } else {
    b = s->tail ? s->tail->next : s->head;
  }
  int32_t room = b->capacity - b->end;
  int32_t n = s->in->read(b->data + b->end, 1, room, s->in->handle);
  if (n <= 0) {
    s->no_input = 1;
    s->dry = DRY_INPUT;
    return 0;
  }
  if (n > room) n = room;  // a procedure that claims more than it was asked
  prep_fill_reverse(b->data + b->end, n);
  if (b != s->tail) {
    s->tail = b;
    s->nlive++;
  }
  b->end += n;
  return n;
}

// The next input byte, or -1 when the ring cannot get one now.
int ccitt_ring_byte(CCITT_STATE* s) {
  for (;;) {
    CCITT_BUF* b = s->lbuf;
    if (s->lpos < b->end) return b->data[s->lpos++];
    if (s->tail && b != s->tail) {
      s->lbuf = b->next;
      s->lpos = 0;
      continue;
    }
    if (ccitt_ring_fill(s) <= 0) return -1;
  }
}

// ---- bit reader ----

struct BITS {
  uint64_t acc;
  int32_t nbits;
};

// A decoding pass keeps the accumulator in locals (D) so that the row
// stores cannot alias it; the slow paths take and give it by value.
struct D {
  CCITT_STATE* s;
  uint64_t acc;
  int32_t nbits;
};

__attribute__((noinline)) BITS ccitt_refill_slow(CCITT_STATE* s, uint64_t acc, int32_t nbits) {
  while (nbits <= 56) {
    int c = ccitt_ring_byte(s);
    if (c < 0) break;
    acc |= static_cast<uint64_t>(c) << (56 - nbits);
    nbits += 8;
  }
  return {acc, nbits};
}

// Tops the accumulator up to at least 57 bits where input allows.
inline void ccitt_refill(D& d) {
  CCITT_STATE* s = d.s;
  const CCITT_BUF* b = s->lbuf;
  int32_t p = s->lpos;
  if (d.nbits <= 48 && p + 8 <= b->end) {
    // As many whole bytes of the next 8 as fit: 1 to 7.
    uint64_t w;
    std::memcpy(&w, b->data + p, 8);
    w = __builtin_bswap64(w);
    const int take = (63 - d.nbits) >> 3;
    d.acc |= (w >> (64 - 8 * take)) << (64 - d.nbits - 8 * take);
    d.nbits += 8 * take;
    p += take;
  }
  while (d.nbits <= 56 && p < b->end) {
    d.acc |= static_cast<uint64_t>(b->data[p++]) << (56 - d.nbits);
    d.nbits += 8;
  }
  s->lpos = p;
  if (d.nbits <= 56) {
    BITS r = ccitt_refill_slow(s, d.acc, d.nbits);
    d.acc = r.acc;
    d.nbits = r.nbits;
  }
}

inline void ccitt_drop(D& d, int n) {
  d.acc <<= n;
  d.nbits -= n;
}

// The position of the next unused bit.
CCITT_POS ccitt_reader_pos(const CCITT_STATE* s, int32_t nbits) {
  CCITT_BUF* b = s->lbuf;
  int32_t p = s->lpos;
  int32_t back = (nbits + 7) / 8;
  while (back > p) {
    back -= p;
    b = b->prev;
    p = b->end;
  }
  return {b, p - back, (8 - nbits % 8) % 8};
}

// The mark := the reader's position; buffers wholly before it are emptied.
void ccitt_mark(D& d) {
  CCITT_STATE* s = d.s;
  s->mark = ccitt_reader_pos(s, d.nbits);
  s->mark_one_d = s->one_d;
  while (s->head != s->mark.buf) {
    s->head->end = 0;
    s->head = s->head->next;
    s->nlive--;
  }
}

// Back to the mark: the row is read again from its start.
void ccitt_rollback(D& d) {
  CCITT_STATE* s = d.s;
  s->lbuf = s->mark.buf;
  s->lpos = s->mark.pos;
  s->one_d = s->mark_one_d;
  d.acc = 0;
  d.nbits = 0;
  if (s->mark.bit) {
    d.acc = static_cast<uint64_t>(s->lbuf->data[s->lpos++]) << 56 << s->mark.bit;
    d.nbits = 8 - s->mark.bit;
  }
}

// ---- code words ----

enum { R_EOL = -1, R_BAD = -2, R_OUT = -3, R_LONG = -4 };

// Counts and uses the zero bits before the next 1 bit, and that bit.
// Returns the count, or -1 when the input ends first.
inline int32_t ccitt_zeros(D& d) {
  int32_t z = 0;
  for (;;) {
    if (d.nbits < 16) ccitt_refill(d);
    if (d.nbits == 0) return -1;
    if (d.acc == 0) {
      z += d.nbits;
      if (z > (1 << 24)) z = 1 << 24;
      d.nbits = 0;
      continue;
    }
    int lz = __builtin_clzll(d.acc);
    d.acc <<= lz;
    ccitt_drop(d, 1);
    d.nbits -= lz;
    return z + lz;
  }
}

// One run of `colour`: make-up codes and a terminating code. Returns the
// run length, R_EOL (an end of line was used), R_BAD (invalid code),
// R_LONG (longer than `left`) or R_OUT (the input ended).
inline int32_t ccitt_run(D& d, int colour, int32_t left) {
  int32_t run = 0;
  for (;;) {
    if (d.nbits < 16) ccitt_refill(d);
    const CCITT_ENTRY* e = &ccitt_runs.primary[colour][d.acc >> 56];
    if (e->next >= 0) {
      e = &ccitt_runs.secondary[colour][e->next][(d.acc >> 51) & 31];
    } else if (e->next == CCITT_ZEROS) {
      int32_t z = ccitt_zeros(d);
      if (z < 0) return R_OUT;
      return z >= 11 ? R_EOL : R_BAD;
    }
    // Bits past the input are zeros: an entry that needs them is undecided.
    if (e->bits > d.nbits) return R_OUT;
    if (e->next == CCITT_INVALID) return R_BAD;
    ccitt_drop(d, e->bits);
    run += e->run;
    if (run > left) return R_LONG;
    if (e->next == CCITT_TERM) return run;
  }
}

// ---- rows ----

enum ROW { ROW_DONE, ROW_OUT, ROW_BAD, ROW_BAD_EOL, ROW_FAIL };

// Decodes the changing elements of one row into s->cod.
ROW ccitt_row(D& d) {
  CCITT_STATE* s = d.s;
  const uint32_t w = static_cast<uint32_t>(s->width);
  uint32_t* c = s->cod;
  uint32_t* const c_end = s->cod + s->line_cap - LINE_TERMINATORS - 1;
  const uint32_t* ref = s->ref;
  uint32_t a0 = 0;
  int colour = 0;
  bool started = false;  // a code of the row was read

  for (;;) {
    if (s->kind != 5 && s->one_d) {
      // One-dimensional: runs alternate from white.
      while (a0 < w) {
        int32_t r = ccitt_run(d, colour, static_cast<int32_t>(w - a0));
        if (r < 0) {
          if (r == R_OUT) return ROW_OUT;
          if (r != R_EOL) return ROW_BAD;
          if (started) return ROW_BAD_EOL;
          if (s->kind == 2) break;  // the tag bit follows
          continue;                 // an end of line before the row
        }
        if (c == c_end) return ROW_BAD;
        started = true;
        a0 += static_cast<uint32_t>(r);
        *c++ = a0;
        colour ^= 1;
      }
      if (a0 >= w) break;
    } else {
      // Two-dimensional against the reference line. pb indexes b1.
      uint32_t pb = 0;
      while (a0 < w) {
        if (d.nbits < 16) ccitt_refill(d);
        if (static_cast<int64_t>(d.acc) < 0) {
          // a1 = b1 is the one-bit code "1": take the whole run of them
          // (the bits below nbits are 0, so the run stops within them).
          // The reference line never falls, so b1 of the next code is
          // always further on (pb never steps back here).
          const int32_t n = __builtin_clzll(~d.acc | 1);  // at most 63: one drop
          int32_t k = 0;
          started = true;
          do {
            const uint32_t a1 = ref[pb];
            k++;
            if (a1 - a0 > w - a0 || c == c_end) {
              ccitt_drop(d, k);
              return a1 < a0 ? ROW_FAIL : ROW_BAD;
            }
            a0 = a1;
            *c++ = a0;
            pb++;
            while (a0 < w && ref[pb] <= a0) pb += 2;
          } while (k < n && a0 < w);
          colour ^= k & 1;
          ccitt_drop(d, k);
          continue;
        }
        const CCITT_MODE m = ccitt_modes.m[d.acc >> 57];
        if (m.mode == CCITT_MODE_ZEROS) {
          int32_t z = ccitt_zeros(d);
          if (z < 0) return ROW_OUT;
          if (z < 11 || s->kind == 5) return ROW_BAD;
          if (started) return ROW_BAD_EOL;
          break;  // an end of line before the row: the tag bit follows
        }
        if (m.bits > d.nbits) return ROW_OUT;
        if (m.mode == CCITT_MODE_EXT) return ROW_BAD;
        ccitt_drop(d, m.bits);
        started = true;
        if (m.mode == CCITT_MODE_V0) {
          int64_t a1 = static_cast<int64_t>(ref[pb]) + m.delta;
          if (a1 < static_cast<int64_t>(a0)) return ROW_FAIL;  // negative run
          if (a1 > static_cast<int64_t>(w)) return ROW_BAD;
          if (c == c_end) return ROW_BAD;
          a0 = static_cast<uint32_t>(a1);
          *c++ = a0;
          colour ^= 1;
          if (pb > 0 && ref[pb - 1] > a0)
            pb--;
          else
            pb++;
        } else if (m.mode == CCITT_MODE_HORIZ) {
          int32_t r1 = ccitt_run(d, colour, static_cast<int32_t>(w - a0));
          if (r1 < 0) return r1 == R_OUT ? ROW_OUT : ROW_BAD;
          int32_t r2 = ccitt_run(d, colour ^ 1, static_cast<int32_t>(w - a0) - r1);
          if (r2 < 0) {
            if (r2 == R_OUT) return ROW_OUT;
            // The pair's first run ended the row: its second must be sound.
            return a0 + static_cast<uint32_t>(r1) == w ? ROW_FAIL : ROW_BAD;
          }
          if (c + 1 >= c_end) return ROW_BAD;
          a0 += static_cast<uint32_t>(r1);
          *c++ = a0;
          a0 += static_cast<uint32_t>(r2);
          *c++ = a0;
        } else {  // pass: a0 moves under b2, nothing is recorded
          a0 = ref[pb + 1];
          pb += 2;
        }
        while (a0 < w && ref[pb] <= a0) pb += 2;
      }
      if (a0 >= w) break;
    }
    // An end of line before the row (kind 2): its tag bit picks the coding.
    if (d.nbits < 1) ccitt_refill(d);
    if (d.nbits < 1) return ROW_OUT;
    s->one_d = static_cast<int16_t>(d.acc >> 63);
    ccitt_drop(d, 1);
  }
  for (int i = 0; i < LINE_TERMINATORS; i++) *c++ = w;
  return ROW_DONE;
}

// Row words: 64 pixels each, the first pixel in the top bit, stored
// most significant byte first; the row's last word may be cut short.
struct ROW_WORDS {
  uint8_t* out;
  int32_t whole;  // words that fit the row whole
  int32_t tail;   // bytes of the cut word (0: none)
};

inline void ccitt_put_word(const ROW_WORDS& r, int32_t i, uint64_t v) {
  uint8_t* q = r.out + 8 * static_cast<size_t>(i);
  if (i < r.whole) {
    v = __builtin_bswap64(v);
    std::memcpy(q, &v, 8);
    return;
  }
  for (int32_t j = 0; j < r.tail; j++) q[j] = static_cast<uint8_t>(v >> (56 - 8 * j));
}

// Writes the coding line's row at the page's write position: each
// changing element flips its pixel's bit in `flips`, and a running XOR
// from the row start turns the flips into pixels; every word of the row is
// written once and `flips` is left clear.
void ccitt_row_output(const CCITT_STATE* s, uint8_t* out) {
  const uint32_t w = static_cast<uint32_t>(s->width);
  const uint32_t* e = s->cod;
  if (e[0] >= w) {
    std::memset(out, 0, static_cast<size_t>(s->row_bytes));
    return;
  }
  uint64_t* const f = s->flips;
  for (; *e < w; e++) f[*e >> 6] ^= 0x8000000000000000ull >> (*e & 63);
  const ROW_WORDS r{out, s->row_bytes >> 3, s->row_bytes & 7};
  const int32_t words = static_cast<int32_t>((w + 63) >> 6);
  uint64_t colour = 0;  // all ones while black runs on from the word before
  for (int32_t i = 0; i < words; i++) {
    uint64_t v = f[i];
    f[i] = 0;
    v ^= v >> 1;
    v ^= v >> 2;
    v ^= v >> 4;
    v ^= v >> 8;
    v ^= v >> 16;
    v ^= v >> 32;
    v ^= colour;
    colour = 0 - (v & 1);
    if (i == words - 1 && (w & 63)) v &= ~0ull << (64 - (w & 63));
    ccitt_put_word(r, i, v);
  }
}

// The row above (white for the page's first row) in place of a bad row.
void ccitt_row_repair(const CCITT_STATE* s, uint8_t* out) {
  if (static_cast<size_t>(out - s->page_first) >= static_cast<size_t>(s->bpr))
    std::memmove(out, out - s->bpr, static_cast<size_t>(s->row_bytes));
  else
    std::memset(out, 0, static_cast<size_t>(s->row_bytes));
}

// Counts a bad row: -510 for kinds 1 and 5 and beyond the limit; else the
// row is repaired and written, and resynchronisation set up.
int ccitt_bad_row(D& d, bool at_eol) {
  CCITT_STATE* s = d.s;
  if (s->kind == 1 || s->kind == 5) return KDL_ERR_DECODE;
  if (++s->bad_rows > s->bad_limit) return KDL_ERR_DECODE;
  ccitt_row_repair(s, ccitt_page->end);
  ccitt_page->end += s->row_bytes;
  s->sync = at_eol ? (s->kind == 2 ? SYNC_TAG : SYNC_NONE) : SYNC_EOL;
  s->sync_zeros = 0;
  ccitt_mark(d);
  return 0;
}

// Resynchronisation: skips to an end of line (kind 2: one tagged
// one-dimensional). Every end of line tagged two-dimensional on the way
// stands for a row that cannot be decoded; it is repaired like a bad row
// so that the rows below keep their places. Returns 1 when a row can be
// decoded, 2 when a repaired row was written, 0 when the input ran out
// (what was skipped stays skipped), or -510.
int ccitt_resync(D& d) {
  CCITT_STATE* s = d.s;
  while (s->sync != SYNC_NONE) {
    if (d.nbits < 16) ccitt_refill(d);
    if (d.nbits == 0) {
      ccitt_mark(d);  // empties the ring behind the reader
      if (s->dry == DRY_FULL) continue;
      return 0;
    }
    if (s->sync == SYNC_EOL) {
      if (d.acc == 0) {
        s->sync_zeros += d.nbits;
        if (s->sync_zeros > (1 << 24)) s->sync_zeros = 1 << 24;
        d.nbits = 0;
        continue;
      }
      int lz = __builtin_clzll(d.acc);
      int32_t z = s->sync_zeros + lz;
      d.acc <<= lz;
      ccitt_drop(d, 1);
      d.nbits -= lz;
      s->sync_zeros = 0;
      if (z >= 11) s->sync = s->kind == 2 ? SYNC_TAG : SYNC_NONE;
    } else {
      int bit = static_cast<int>(d.acc >> 63);
      ccitt_drop(d, 1);
      if (bit) {
        s->one_d = 1;
        s->sync = SYNC_NONE;
      } else {
        s->sync = SYNC_EOL;
        int r = ccitt_bad_row(d, false);
        return r < 0 ? r : 2;
      }
    }
  }
  ccitt_mark(d);
  return 1;
}

CCITT_STATE* ccitt_state_of(const KDL_PAGE_IMAGE* page) {
  return reinterpret_cast<CCITT_STATE*>(page->carry);
}

void ccitt_state_free(CCITT_STATE* s) {
  if (!s) return;
  mem_free(s->ring_mem);
  mem_free(s->line_mem);
  mem_free(s);
}

// Makes the state of a page; null when the geometry is unusable or memory short.
CCITT_STATE* ccitt_state_new(const KDL_PAGE_IMAGE* page, int kind) {
  if (kind < 1 || kind > 5) return nullptr;
  if (page->width < 1 || page->width > CCITT_MAX_WIDTH) return nullptr;
  int32_t row_bytes = (page->width + 7) / 8;
  if (page->bpr < row_bytes) return nullptr;
  CCITT_STATE* s = static_cast<CCITT_STATE*>(mem_alloc_nonfatal(sizeof(CCITT_STATE)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  int32_t capacity = (13 * (page->width + 2) + 7) / 8;
  capacity = (capacity + 3) & ~3;
  s->line_cap = page->width + LINE_SPARE;
  s->ring_mem = static_cast<uint8_t*>(mem_alloc_nonfatal(3 * static_cast<size_t>(capacity + 4)));
  // The two lines, then the row's colour changes on 8-byte words.
  const size_t lines = (2 * static_cast<size_t>(s->line_cap) + 1) & ~static_cast<size_t>(1);
  const size_t words = (static_cast<size_t>(page->width) + 63) / 64;
  const size_t bytes = lines * sizeof(uint32_t) + words * sizeof(uint64_t);
  s->line_mem = static_cast<uint32_t*>(mem_alloc_nonfatal(bytes));
  if (!s->ring_mem || !s->line_mem) {
    ccitt_state_free(s);
    return nullptr;
  }
  std::memset(s->line_mem, 0, bytes);
  s->flips = reinterpret_cast<uint64_t*>(s->line_mem + lines);
  for (int i = 0; i < 3; i++) {
    CCITT_BUF& b = s->ring[i];
    b.next = &s->ring[(i + 1) % 3];
    b.prev = &s->ring[(i + 2) % 3];
    b.data = s->ring_mem + i * static_cast<size_t>(capacity + 4);
    b.capacity = capacity;
  }
  s->ref = s->line_mem;
  s->cod = s->line_mem + s->line_cap;
  s->kind = static_cast<int16_t>(kind);
  s->width = page->width;
  s->row_bytes = row_bytes;
  s->bpr = page->bpr;
  s->page_first = page->row;
  int32_t rows = page->expected > 0 ? page->expected / page->bpr : 0;
  s->bad_limit = rows / 2;
  return s;
}

}  // namespace

int ccitt_open(KDL_PAGE_IMAGE* page, int kind, KDL_IOP* input) {
  ccitt_page = page;
  ccitt_cur = nullptr;
  if (page->phase == PAGE_PHASE_FIRST) {
    // A new page: whatever the word held belongs to no live decoder.
    CCITT_STATE* s = ccitt_state_new(page, kind);
    page->carry = reinterpret_cast<intptr_t>(s);
    if (s) ccitt_reset(page);
  }
  CCITT_STATE* s = ccitt_state_of(page);
  if (!s || IopCheck(input) != 0) return KDL_ERR_DECODE;
  s->in = input;
  s->no_input = 0;
  ccitt_cur = s;
  return 0;
}

void ccitt_reset(KDL_PAGE_IMAGE* page) {
  CCITT_STATE* s = ccitt_state_of(page);
  if (!s) return;
  for (CCITT_BUF& b : s->ring) b.end = 0;
  s->head = &s->ring[0];
  s->tail = nullptr;
  s->nlive = 0;
  s->acc = 0;
  s->nbits = 0;
  s->lbuf = s->head;
  s->lpos = 0;
  s->dry = DRY_NONE;
  s->mark = {s->head, 0, 0};
  for (int i = 0; i < LINE_TERMINATORS; i++) s->ref[i] = static_cast<uint32_t>(s->width);
  s->one_d = s->kind == 5 ? 0 : 1;
  s->mark_one_d = s->one_d;
  s->sync = SYNC_NONE;
  s->sync_zeros = 0;
}

void ccitt_close(KDL_PAGE_IMAGE* page) {
  CCITT_STATE* s = ccitt_state_of(page);
  if (s == ccitt_cur) ccitt_cur = nullptr;
  ccitt_state_free(s);
  page->carry = 0;
}

int ccitt_decode(void) {
  CCITT_STATE* s = ccitt_cur;
  if (!s || !ccitt_page) return KDL_ERR_DECODE;
  D d{s, s->acc, s->nbits};
  int result = 0;
  int r = s->sync != SYNC_NONE ? ccitt_resync(d) : 1;
  if (r < 0) {
    result = r;
  } else if (r == 1) {
    switch (ccitt_row(d)) {
      case ROW_DONE:
        ccitt_row_output(s, ccitt_page->end);
        ccitt_page->end += s->row_bytes;
        if (s->kind == 2 || s->kind == 5) {
          uint32_t* t = s->ref;
          s->ref = s->cod;
          s->cod = t;
        }
        if (s->kind == 1) ccitt_drop(d, d.nbits & 7);  // rows start on a byte
        ccitt_mark(d);
        break;
      case ROW_OUT:
        if (s->dry == DRY_FULL)
          result = ccitt_bad_row(d, false);  // the row is longer than the ring
        else
          ccitt_rollback(d);
        break;
      case ROW_BAD:
        result = ccitt_bad_row(d, false);
        break;
      case ROW_BAD_EOL:
        result = ccitt_bad_row(d, true);
        break;
      case ROW_FAIL:
        result = KDL_ERR_DECODE;
        break;
    }
  }
  s->acc = d.acc;
  s->nbits = d.nbits;
  return result;
}
