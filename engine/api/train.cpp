// train.cpp: training data.
//
//   entries:   D_MakeTraining, D_GetTraining, D_LoadTraining
//   state:     train_init, train_reset
//   records:   set_header_xdr, font_xdr, template_xdr, alter_xdr, bitmap
//              head (bitmap_head_xdr)
//   encoding:  train_size_estimate, encode_stream
//   decoding:  train_decode (decode_stream into a Staged set, staged_free,
//              staged_install)
#include "api/train.h"

#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <recog/cellgrid.h>
#include <recog/font.h>
#include <recog/template.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api/hostxdr.h"
#include "api/iop.h"

namespace {

// One block serves both directions at different times: D_MakeTraining fills it for D_GetTraining
// to hand out, and D_LoadTraining gathers a received stream in it. A nonzero expected marks a
// load, and D_GetTraining then hands out nothing.
struct TrainState {
  uint8_t* block;      // the block; for a load only the stream after the header
  int32_t total;       // the block's total length
  int32_t read_pos;    // next byte D_GetTraining hands out
  int32_t left;        // bytes still to hand out
  int32_t expected;    // total length of the block being loaded; 0: no load
  int32_t received;    // bytes of it received, header included
  char head[8];        // the header while its bytes arrive
  int32_t head_have;   // header bytes arrived; a load is under way from 1
  KDL_BYTEBUF buffer;  // fixed buffer over the block while loading
  XDR* xdr;
};

TrainState train;

constexpr int kMaxClasses = FONT_LAST_CLASS - FONT_FIRST_CLASS + 1;

// ---- record filters (both directions) ----

bool triple_xdr(XDR* x, int32_t* a, int32_t* b, int32_t* c) {
  // These filters read or write according to the stream's operation, so the order of the calls
  // here and below is the stream format itself; a swap would change it for saving and loading
  // alike.
  return C_xdr_int(x, a) && C_xdr_int(x, b) && C_xdr_int(x, c);
}
bool measure_xdr(XDR* x, KDL_MEASURE* m) { return triple_xdr(x, &m->sum, &m->mean, &m->count); }
bool votes_xdr(XDR* x, KDL_VOTES* v) { return triple_xdr(x, &v->first, &v->second, &v->total); }

bool short_xdr(XDR* x, uint16_t* v) {
  // The field is unsigned but travels as a signed short: 0xFFFF goes out as -1 and the cast back
  // gives 0xFFFF again.
  short s = short(*v);
  if (!C_xdr_short(x, &s)) return false;
  *v = uint16_t(s);
  return true;
}

// A zero-ended text of a field of `field` bytes as a string of at most
// `max` characters; decoded texts must leave room for their zero byte.
bool text_xdr(XDR* x, char* field, size_t field_size, uint32_t max) {
  char local[TRAIN_NAME_MAX + 1] = {};
  char* p = local;
  if (x->x_op == XDR_ENCODE) std::memcpy(local, field, strnlen(field, field_size - 1));
  if (!C_xdr_string(x, &p, max) || p != local) return false;
  if (x->x_op != XDR_DECODE) return true;
  const size_t n = strnlen(local, sizeof local);
  // A field of 8 bytes takes a decoded text of 7 characters at most; one of 8 is refused rather
  // than cut.
  if (n >= field_size) return false;
  std::memset(field, 0, field_size);
  std::memcpy(field, local, n);
  return true;
}

bool set_header_xdr(XDR* x, KDL_TEMPLATE_SET* s) {
  unsigned long total = s->alternatives_total;
  if (!C_xdr_u_long(x, &total)) return false;
  s->alternatives_total = uint32_t(total);
  for (uint16_t* p : {&s->max_height, &s->min_height, &s->max_width, &s->min_width})
    if (!C_xdr_u_short(x, p)) return false;
  for (uint16_t* p : {&s->held, &s->valid, &s->mode, &s->x_dpi, &s->y_dpi})
    if (!short_xdr(x, p)) return false;
  return true;
}

bool font_xdr(XDR* x, KDL_FONT_CLASS* c) {
  return measure_xdr(x, &c->capital) && measure_xdr(x, &c->ascender) &&
         measure_xdr(x, &c->small) && C_xdr_short(x, &c->size) &&
         measure_xdr(x, &c->width[0]) && measure_xdr(x, &c->width[1]) &&
         measure_xdr(x, &c->width[2]) && C_xdr_int(x, &c->column_width) &&
         C_xdr_short(x, &c->pitch) && votes_xdr(x, &c->pitch_votes) &&
         votes_xdr(x, &c->slant_votes) && votes_xdr(x, &c->serif_votes) &&
         measure_xdr(x, &c->stroke) && text_xdr(x, c->name, sizeof c->name, TRAIN_NAME_MAX) &&
         C_xdr_u_short(x, &c->flags) && C_xdr_u_short(x, &c->merged_into);
}

// Just the plain numbers of a template go here. Its alternatives and its shape follow as records
// of their own, which decoding hangs on the template read last.
bool template_xdr(XDR* x, KDL_MPD* t) {
  return C_xdr_u_short(x, &t->height) && C_xdr_u_short(x, &t->width) &&
         short_xdr(x, &t->distance) && short_xdr(x, &t->fragment_size) &&
         short_xdr(x, &t->fragment_count) && C_xdr_u_short(x, &t->uses);
}

bool alter_xdr(XDR* x, KDL_ALTER* a) {
  // Going through uint32_t first keeps a negative key to 32 bits: -1 becomes 0xFFFFFFFF even where
  // unsigned long has 64 bits, and the casts below turn it back into -1.
  unsigned long key = uint32_t(a->key);
  if (!C_xdr_u_long(x, &key)) return false;
  a->key = int32_t(uint32_t(key));
  return C_xdr_u_short(x, &a->weight) && C_xdr_u_char(x, &a->votes[0]) &&
         C_xdr_u_char(x, &a->votes[1]) &&
         text_xdr(x, reinterpret_cast<char*>(a->text), sizeof a->text, TRAIN_LABEL_MAX);
}

bool bitmap_head_xdr(XDR* x, KDL_OBJECT_DESC* d) {
  if (!C_xdr_u_short(x, &d->density) || !short_xdr(x, &d->stroke)) return false;
  for (KDL_DESC_MAP& m : d->maps)
    if (!C_xdr_u_short(x, &m.rows) || !C_xdr_u_short(x, &m.columns)) return false;
  return true;
}

bool type_xdr(XDR* x, long type) { return C_xdr_long(x, &type); }

// Cell bytes of a description's four maps.
uint64_t desc_cells(const KDL_OBJECT_DESC* d) {
  uint64_t n = 0;
  for (const KDL_DESC_MAP& m : d->maps) n += uint64_t(m.rows) * m.columns;
  return n;
}

bool set_in_use(void) { return tmpl_current && tmpl_current->held; }

// ---- encoding ----

bool encode_stream(XDR* x) {
  long magic = TRAIN_MAGIC, version = TRAIN_VERSION;
  if (!C_xdr_long(x, &magic) || !C_xdr_long(x, &version)) return false;
  // With no set in use the header goes out as zeros and the end record follows at once, so an
  // empty block still has the full frame.
  KDL_TEMPLATE_SET head{};
  const bool use = set_in_use();
  if (use) {
    head = *tmpl_current;
  }
  if (!set_header_xdr(x, &head)) return false;
  if (use) {
    // The run stops at the first empty table entry. As loading numbers the classes from
    // FONT_FIRST_CLASS in stream order, each saved class returns to the index it had.
    for (int k = FONT_FIRST_CLASS; k <= FONT_LAST_CLASS && font_class_table[k]; k++)
      if (!type_xdr(x, TRAIN_REC_FONT) || !font_xdr(x, font_class_table[k])) return false;
    for (KDL_MPD* list : tmpl_current->buckets)
      for (KDL_MPD* t = list; t; t = t->next) {
        if (!t->data) continue;  // a template without its shape is not saved
        if (!type_xdr(x, TRAIN_REC_TEMPLATE) || !template_xdr(x, t)) return false;
        for (KDL_ALTER* a = t->alternatives; a; a = a->next)
          if (!type_xdr(x, TRAIN_REC_ALTER) || !alter_xdr(x, a)) return false;
        auto* d = static_cast<KDL_OBJECT_DESC*>(t->data);
        const uint64_t cells = desc_cells(d);
        if (cells > uint64_t(TRAIN_MAX_LENGTH)) return false;
        long n = long(cells);
        KDL_OBJECT_DESC head_copy = *d;
        if (!type_xdr(x, TRAIN_REC_BITMAP) || !C_xdr_long(x, &n) ||
            !bitmap_head_xdr(x, &head_copy) ||
            !C_xdr_opaque(x, static_cast<char*>(t->data) + sizeof(KDL_OBJECT_DESC), uint32_t(n)))
          return false;
      }
  }
  return type_xdr(x, TRAIN_REC_END);
}

// ---- decoding ----

// A set decoded aside: nothing of it is linked into the engine's sets
// until the whole block has decoded and checked.
struct Staged {
  KDL_TEMPLATE_SET head;
  KDL_FONT_CLASS* classes[kMaxClasses];
  int class_count;
  KDL_MPD* first[TMPL_BUCKETS];
  KDL_MPD* last[TMPL_BUCKETS];
  KDL_MPD* current;
  size_t current_size;  // bytes of the current template's shape data
};

void staged_free(Staged* st) {
  for (int i = 0; i < st->class_count; i++) font_class_free(st->classes[i]);
  for (KDL_MPD* t : st->first)
    while (t) {
      KDL_MPD* next = t->next;
      tmpl_mpd_free(t);
      t = next;
    }
  std::memset(st, 0, sizeof *st);
}

// The slot a set of the header's mode and resolutions goes into: the one
// holding that combination, else the last not in use; -1 when none.
int slot_for(const KDL_TEMPLATE_SET& h) {
  for (int i = 0; i < TMPL_SLOTS; i++)
    if (tmpl_sets[i].mode == h.mode && tmpl_sets[i].x_dpi == h.x_dpi &&
        tmpl_sets[i].y_dpi == h.y_dpi)
      return i;
  for (int i = TMPL_SLOTS - 1; i >= 0; i--)
    if (tmpl_sets[i].held == 0) return i;
  return -1;
}

// The current template is complete: its shape and alternatives must pass.
int close_template(Staged* st) {
  if (!st->current) return 0;
  // The check waits for the next template or the end record, because alternatives may come before
  // or after the shape.
  const int rc = tmpl_data_check(st->current, st->current_size);
  st->current = nullptr;
  st->current_size = 0;
  return rc == KDL_OK ? 0 : TRAIN_ERR_DATA;
}

int read_bitmap(XDR* x, uint32_t length, Staged* st) {
  KDL_MPD* t = st->current;
  // A bitmap needs an open template that has no shape yet; a second one would overwrite the
  // pointer to the first and lose its memory.
  if (!t || t->data) return TRAIN_ERR_DATA;
  long n = 0;
  if (!C_xdr_long(x, &n)) return TRAIN_ERR_DATA;
  const uint32_t pos = C_xdr_getpos(x);
  // The count is held against the bytes left before anything is allocated: with 40 bytes left, a
  // count of 41 is refused, and so is a negative one.
  if (n < 0 || uint64_t(n) > uint64_t(length - pos)) return TRAIN_ERR_DATA;
  auto* d = static_cast<KDL_OBJECT_DESC*>(tmpl_data_alloc(sizeof(KDL_OBJECT_DESC) + size_t(n)));
  if (!d) return KDL_ERR_NOMEM;
  // Attached before the rest is read, so that the error returns below leave the memory with the
  // template, where staged_free can reach it.
  t->data = d;
  if (!bitmap_head_xdr(x, d)) return TRAIN_ERR_DATA;
  uint64_t at = sizeof(KDL_OBJECT_DESC);
  // Four planes of 4 by 5 cells get offsets 0, 20, 40 and 60 past the descriptor and need a count
  // of at least 80; with 79 the last plane is refused.
  for (KDL_DESC_MAP& m : d->maps) {
    m.offset = uint32_t(at);  // the planes lie one after the other
    at += uint64_t(m.rows) * m.columns;
    if (at - sizeof(KDL_OBJECT_DESC) > uint64_t(n)) return TRAIN_ERR_DATA;
  }
  if (!C_xdr_opaque(x, reinterpret_cast<char*>(d) + sizeof(KDL_OBJECT_DESC), uint32_t(n)))
    return TRAIN_ERR_DATA;
  st->current_size = sizeof(KDL_OBJECT_DESC) + size_t(n);
  return 0;
}

int decode_stream(XDR* x, uint32_t length, Staged* st, int* slot) {
  long magic = 0, version = 0;
  if (!C_xdr_long(x, &magic) || !C_xdr_long(x, &version)) return TRAIN_ERR_DATA;
  if (magic != TRAIN_MAGIC || version != TRAIN_VERSION) return TRAIN_ERR_DATA;
  if (!set_header_xdr(x, &st->head)) return TRAIN_ERR_DATA;
  *slot = slot_for(st->head);
  if (*slot < 0) return TRAIN_ERR_NOSLOT;
  while (C_xdr_getpos(x) < length) {
    long type = 0;
    if (!C_xdr_long(x, &type)) return TRAIN_ERR_DATA;
    switch (type) {
      case TRAIN_REC_FONT: {
        if (st->class_count >= kMaxClasses) return TRAIN_ERR_DATA;
        KDL_FONT_CLASS* c = font_class_alloc();
        if (!c) return KDL_ERR_NOMEM;
        std::memset(c, 0, sizeof *c);
        st->classes[st->class_count++] = c;
        if (!font_xdr(x, c)) return TRAIN_ERR_DATA;
        break;
      }
      case TRAIN_REC_TEMPLATE: {
        // The previous template must be closed first, since the check works on st->current and
        // that is about to be replaced.
        if (close_template(st) != 0) return TRAIN_ERR_DATA;
        KDL_MPD* t = tmpl_mpd_alloc();
        if (!t) return KDL_ERR_NOMEM;
        // A bucket covers four widths, so 12 to 15 go to bucket 3. The template is not in any list
        // yet, which is why it is freed here and not by staged_free.
        if (!template_xdr(x, t) || t->width / 4 >= TMPL_BUCKETS) {
          tmpl_mpd_free(t);
          return TRAIN_ERR_DATA;
        }
        const int list = t->width / 4;
        if (st->last[list])
          st->last[list]->next = t;
        else
          st->first[list] = t;
        st->last[list] = t;
        st->current = t;
        break;
      }
      case TRAIN_REC_ALTER: {
        KDL_MPD* t = st->current;
        if (!t) return TRAIN_ERR_DATA;
        KDL_ALTER* a = tmpl_alter_alloc();
        if (!a) return KDL_ERR_NOMEM;
        // Walking to the tail keeps the alternatives in saved order. The new one is linked before
        // it is read, so a failure leaves it on its template.
        KDL_ALTER** tail = &t->alternatives;
        while (*tail) tail = &(*tail)->next;
        *tail = a;
        if (!alter_xdr(x, a)) return TRAIN_ERR_DATA;
        break;
      }
      case TRAIN_REC_BITMAP: {
        const int rc = read_bitmap(x, length, st);
        if (rc != 0) return rc;
        break;
      }
      case TRAIN_REC_END:
        if (C_xdr_getpos(x) != length) return TRAIN_ERR_DATA;
        return close_template(st);
      default:
        return TRAIN_ERR_DATA;
    }
  }
  return TRAIN_ERR_DATA;  // no end record
}

void staged_install(Staged* st, int slot) {
  KDL_TEMPLATE_SET* s = &tmpl_sets[slot];
  s->alternatives_total = st->head.alternatives_total;
  s->max_height = st->head.max_height;
  s->min_height = st->head.min_height;
  s->max_width = st->head.max_width;
  s->min_width = st->head.min_width;
  s->held = st->head.held;
  s->valid = 0;
  s->mode = st->head.mode;
  s->x_dpi = st->head.x_dpi;
  s->y_dpi = st->head.y_dpi;
  // Loaded templates are hung behind those the slot already has, which is why the header fields
  // were copied singly: assigning the whole set would have wiped these lists.
  for (int b = 0; b < TMPL_BUCKETS; b++) {
    if (!st->first[b]) continue;
    KDL_MPD** tail = &s->buckets[b];
    while (*tail) tail = &(*tail)->next;
    *tail = st->first[b];
  }
  for (int i = 0; i < st->class_count; i++) {
    KDL_FONT_CLASS*& entry = font_class_table[FONT_FIRST_CLASS + i];
    font_class_free(entry);
    entry = st->classes[i];
  }
  tmpl_current = s;
  tmpl_buckets = s->buckets;
  // The lists and classes now belong to the engine; clearing st makes a later staged_free on it
  // find nothing.
  std::memset(st, 0, sizeof *st);
}

// The header's total length: blanks, then decimal digits up to its end.
int32_t header_length(const char* h) {
  // Blanks followed by 412 give 412. A blank after the digits, or no digits at all, gives -1,
  // which the caller's test against TRAIN_HEADER also catches.
  int i = 0;
  while (i < TRAIN_HEADER && h[i] == ' ') i++;
  if (i == TRAIN_HEADER) return -1;
  int64_t v = 0;
  for (; i < TRAIN_HEADER; i++) {
    if (h[i] < '0' || h[i] > '9') return -1;
    v = v * 10 + (h[i] - '0');
  }
  return v > TRAIN_MAX_LENGTH ? -1 : int32_t(v);
}

}  // namespace

// Forgets without freeing, so it is for start-up; a block still held would be lost. Once running,
// train_reset clears the same state and frees the block.
void train_init(void) { std::memset(&train, 0, sizeof train); }

void train_reset(void) {
  if (train.xdr) C_xdr_destroy(&train.xdr);
  if (train.block) mem_free(train.block);
  std::memset(&train, 0, sizeof train);
}

int64_t train_size_estimate(void) {
  int64_t bytes = 30, units = 5;
  if (set_in_use()) {
    for (int k = FONT_FIRST_CLASS; k <= FONT_LAST_CLASS && font_class_table[k]; k++) {
      bytes += 154;
      units++;
    }
    for (KDL_MPD* list : tmpl_current->buckets)
      for (KDL_MPD* t = list; t; t = t->next) {
        bytes += 24;
        units++;
        for (KDL_ALTER* a = t->alternatives; a; a = a->next) {
          bytes += 18;
          units++;
        }
        if (t->data) {
          bytes += 40 + int64_t(desc_cells(static_cast<KDL_OBJECT_DESC*>(t->data)));
          units++;
        }
      }
  }
  // For an empty set this gives 2 * 30 + 4 * 6 = 84 bytes, where the encoding needs 52 and the
  // header 8. The excess is spare room; the block's stated length is taken from the stream
  // position afterwards.
  return 2 * bytes + 4 * (units + 1);
}

int32_t train_decode(const uint8_t* stream, uint32_t length) {
  XDR* x = nullptr;
  if (C_xdrmem_create(&x, const_cast<uint8_t*>(stream), length, XDR_OP_DECODE) != 0)
    return TRAIN_ERR_DATA;
  Staged st{};
  int slot = -1;
  const int rc = decode_stream(x, length, &st, &slot);
  C_xdr_destroy(&x);
  if (rc != 0) {
    staged_free(&st);
    return rc;
  }
  staged_install(&st, slot);
  return 0;
}

int32_t D_MakeTraining(void) {
  // Comes before the gate, so even a refused call drops an earlier block or a load half done.
  train_reset();
  const int gate = eng_state_gate(33);
  if (gate != 0) return gate;
  const int64_t size = train_size_estimate();
  if (size > TRAIN_MAX_LENGTH) return KDL_ERR_NOMEM;
  train.block = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(size)));
  if (!train.block) return KDL_ERR_NOMEM;
  if (C_xdrmem_create(&train.xdr, train.block + TRAIN_HEADER, uint32_t(size - TRAIN_HEADER),
                      XDR_OP_ENCODE) != 0 ||
      !encode_stream(train.xdr)) {
    train_reset();
    return TRAIN_ERR_DATA;
  }
  train.total = int32_t(C_xdr_getpos(train.xdr)) + TRAIN_HEADER;
  char head[16];  // the total has at most 8 digits (TRAIN_MAX_LENGTH)
  // Right-aligned in eight places: 412 becomes five blanks and 412, the form header_length reads.
  // It is printed aside because snprintf also writes a zero byte, which would fall on the first
  // byte of the stream.
  std::snprintf(head, sizeof head, "%8d", int(train.total));
  std::memcpy(train.block, head, TRAIN_HEADER);
  C_xdr_destroy(&train.xdr);
  train.read_pos = 0;
  train.left = train.total;
  return train.total;
}

int32_t D_GetTraining(int32_t count, KDL_IOP* iop) {
  if (!iop || !iop->write || !train.block || train.expected || train.left <= 0 || count <= 0)
    return 0;
  const int32_t n = count < train.left ? count : train.left;
  // With 412 bytes, a count of 200 and a writer that takes what it is offered, three calls hand
  // out 200, 200 and 12; the last one frees the block and a fourth returns 0.
  int32_t w = iop->write(train.block + train.read_pos, 1, n, iop->handle);
  if (w <= 0) return 0;
  if (w > n) w = n;
  train.read_pos += w;
  train.left -= w;
  if (train.left == 0) train_reset();
  return w;
}

// Called once for each piece of the block. A positive result from loading is the number of bytes
// still wanted, and 0 means the set has been installed.
int32_t D_LoadTraining(int32_t count, KDL_IOP* iop) {
  const int gate = eng_state_gate(31);
  if (gate != 0) return gate;
  if (!iop || !iop->read || !iop->getc || count < 0) return KDL_ERR_BADARG;
  if (train.expected == 0) {
    // A header cut over several short pieces is gathered; a first piece
    // of exactly the header and nothing after it is refused.
    const bool header_only = train.head_have == 0 && count == TRAIN_HEADER;
    // Clears a finished block waiting for D_GetTraining, but just at the first piece; later header
    // pieces must keep what has arrived.
    if (train.head_have == 0) train_reset();
    // If 3 header bytes came before and 10 come now, 5 complete the header and the other 5 go on
    // to the stream below.
    const int32_t want = count < TRAIN_HEADER - train.head_have ? count : TRAIN_HEADER - train.head_have;
    if (want > 0 && iop->read(train.head + train.head_have, 1, want, iop->handle) != want) {
      train_reset();
      return TRAIN_ERR_DATA;
    }
    train.head_have += want;
    count -= want;
    if (train.head_have < TRAIN_HEADER) {
      if (train.head_have == 0) return TRAIN_ERR_DATA;
      // The 1 stands for the stream, which has at least one byte, as a total no longer than the
      // header is refused.
      return TRAIN_HEADER - train.head_have + 1;  // at least this many
    }
    const int32_t total = header_length(train.head);
    if (total <= TRAIN_HEADER || header_only) {
      train_reset();
      return TRAIN_ERR_DATA;
    }
    train.block = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(total - TRAIN_HEADER)));
    if (!train.block) {
      train_reset();
      return KDL_ERR_NOMEM;
    }
    BytebufInit(&train.buffer, train.block, total - TRAIN_HEADER, 0);
    // From here a nonzero expected sends later calls straight to the stream bytes. received starts
    // with the header counted, so that both are measured on the same scale.
    train.total = train.expected = total;
    train.received = TRAIN_HEADER;
  }
  for (int32_t i = 0; i < count; i++) {
    const int32_t c = iop->getc(iop->handle);
    if (c < 0) break;
    if (train.received < train.expected && BytebufPutc(&train.buffer, c) == 0) train.received++;
  }
  // With a total of 412 and 200 stream bytes after the header, 208 have arrived and 204 are asked
  // for.
  if (train.received < train.expected) return train.expected - train.received;
  const int32_t rc = train_decode(train.block, uint32_t(train.expected - TRAIN_HEADER));
  train_reset();
  return rc;
}
