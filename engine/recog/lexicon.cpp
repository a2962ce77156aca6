// lexicon.cpp: the lexicon image: loading, cursors, lookups and the words
// added at run time.
//
//   storage:    page_resize, lex_alloc (walks read the loaded block
//               directly; the walk itself is in lexicon_walk.h)
//   image:      lex_create (header, tables area, pages, code map, entries,
//               the index of lexicon_index.cpp), lex_destroy
//   cursors:    lex_cursor_seek, lex_cursor_at, lex_cursor_advance, lex_cursor_byte
//   codes:      lex_code_map, lex_word_to_codes
//   walk:       lex_resolve, lex_find_child, lex_next_sibling, lex_match,
//               lex_word_classes; lex_word_from (index_run through the
//               index where it holds the chains, the walk elsewhere)
//   additions:  grow, reserve, put, put_pointer, lex_begin_additions,
//               lex_insert_word, lex_truncate
#include "recog/lexicon.h"

#include <algorithm>
#include <cstring>

#include "lexicon_index.h"
#include "lexicon_walk.h"
#include "recog/lang.h"

using namespace lexwalk;

namespace {

constexpr uint32_t kPage = 65536;

void* lex_alloc(size_t n) {
  void* p = cls_lang_alloc(n ? n : 1);
  if (p) std::memset(p, 0, n ? n : 1);
  return p;
}

WALK walk_from(const KDL_LEX_CURSOR* c) { return WALK(c->lex, lex_cursor_position(c), kStepLimit); }

bool is_node(const KDL_LEXICON* lex, uint8_t b) { return b >= lex->t9; }
uint8_t node_code(const KDL_LEXICON* lex, uint8_t b) { return (b - lex->t9) & 0xFC; }
bool node_ends(const KDL_LEXICON* lex, uint8_t b) { return ((b - lex->t9) & 1) != 0; }
bool node_sibling(const KDL_LEXICON* lex, uint8_t b) { return ((b - lex->t9) & 2) != 0; }
// A node byte with its bit 0 or bit 1 set or cleared.
uint8_t node_with(const KDL_LEXICON* lex, uint8_t b, unsigned bit, bool on) {
  const unsigned v = unsigned(b - lex->t9);
  return static_cast<uint8_t>(lex->t9 + (on ? (v | bit) : (v & ~bit)));
}

// ---- storage growth for additions ----

// A page that lies in the loaded block belongs to it.
bool page_owned(const KDL_LEXICON* lex, uint32_t p) {
  const uint8_t* pg = lex->pages[p];
  return pg && !(lex->loaded && pg >= lex->loaded && pg < lex->loaded + lex->loaded_size);
}

void page_free(KDL_LEXICON* lex, uint32_t p) {
  if (page_owned(lex, p)) cls_lang_free(lex->pages[p]);
  lex->pages[p] = nullptr;
  lex->page_len[p] = 0;
}

bool page_resize(KDL_LEXICON* lex, uint32_t p, uint32_t len) {
  if (p >= lex->page_slots) return false;
  if (lex->pages[p] && lex->page_len[p] == len) return true;
  uint8_t* np = static_cast<uint8_t*>(lex_alloc(len));
  if (!np) return false;
  if (lex->pages[p]) {
    std::memcpy(np, lex->pages[p], std::min(len, lex->page_len[p]));
    if (page_owned(lex, p)) cls_lang_free(lex->pages[p]);
  }
  lex->pages[p] = np;
  lex->page_len[p] = len;
  return true;
}

bool grow(KDL_LEXICON* lex, uint32_t step) {
  const uint64_t target = uint64_t(lex->size) + std::max<uint32_t>(step, 1);
  if (((target - 1) >> 16) >= lex->page_slots) return false;
  for (uint32_t p = lex->size >> 16; p <= (target - 1) >> 16; p++) {
    const uint32_t len = p == (target - 1) >> 16 ? uint32_t((target - 1) & 0xFFFF) + 1 : kPage;
    if (!page_resize(lex, p, len)) return false;
  }
  lex->size = static_cast<uint32_t>(target);
  return true;
}

// n bytes at the append cursor, all in one page; false when the storage
// cannot grow.
bool reserve(KDL_LEXICON* lex, uint32_t n, uint32_t* pos) {
  if (n > kPage) return false;
  uint32_t at = lex->append;
  if ((at & 0xFFFF) + n > kPage) at = ((at >> 16) + 1) << 16;
  while (uint64_t(at) + n > lex->size)
    if (!grow(lex, std::max(lex->grow_step, n))) return false;
  lex->append = at + n;
  *pos = at;
  return true;
}

// Writes one byte of the append area; the loaded image is never written.
void put(KDL_LEXICON* lex, uint32_t pos, uint8_t b) {
  if (pos < lex->loaded_size) return;
  const uint32_t p = pos >> 16, off = pos & 0xFFFF;
  if (p < lex->page_slots && lex->pages[p] && off < lex->page_len[p]) lex->pages[p][off] = b;
}

void put_pointer(KDL_LEXICON* lex, uint32_t pos, uint32_t target) {
  put(lex, pos, static_cast<uint8_t>(lex->t8 + (target >> 16)));
  put(lex, pos + 1, static_cast<uint8_t>(target >> 8));
  put(lex, pos + 2, static_cast<uint8_t>(target));
}

// The position of the children of the node at pos (its children item
// resolved), or 0 with *none set when it has none.
uint32_t children_of(KDL_LEXICON* lex, uint32_t pos, bool* none) {
  WALK w(lex, pos + 1, kStepLimit);
  *none = true;
  if (w.byte() == 0) return 0;
  if (!resolve(w)) return 0;
  const uint32_t at = w.pos;
  if (at == lex->none_pos && lex->appending) return 0;
  *none = false;
  return at;
}

bool entry_ok(const KDL_LEXICON* lex, uint32_t e) { return lex && e < lex->entry_count; }

// ---- reading the image ----

bool read_exact(KDL_IOP* iop, void* dst, size_t n) { return n == 0 || cls_read_bytes(dst, n, iop); }

bool build_code_map(KDL_LEXICON* lex) {
  const uint32_t map_off = be16(lex->header + 20);
  uint32_t at;
  if (map_off == 0 || !table_range(lex, map_off, 10, &at)) return false;
  const uint32_t size = lex->tables[at];
  if (size < 10) return false;
  uint32_t records = lex->header_len > 72 ? lex->header[82] : 1;
  if (records == 0) records = 1;
  uint32_t all;
  if (!table_range(lex, map_off, uint64_t(size) * records, &all)) return false;
  const uint32_t width = (lex->flags & 2) ? 2 : 1;
  for (uint32_t i = 0; i < records; i++) {
    const uint8_t* r = lex->tables + all + i * size;
    const uint8_t first = r[5];
    const uint8_t last = r[1] ? r[1] : static_cast<uint8_t>(first + r[7] - 1);
    const uint32_t covered = last >= first ? uint32_t(last - first) + 1 : 0;
    uint32_t table = 0;
    if (covered && !table_range(lex, be16(r + 8), uint64_t(covered) * width, &table)) return false;
    if (r[3] == 0 && !lex->map_valid) {
      lex->map_first = first;
      lex->map_last = last;
      lex->map_table = table;
      lex->map_valid = covered ? 1 : 0;
    }
  }
  return true;
}

bool build_entries(KDL_LEXICON* lex) {
  const uint32_t count = lex->header[47];
  uint32_t list;
  if (count == 0 || !table_range(lex, be16(lex->header + 42), uint64_t(count) * 2, &list)) return false;
  lex->entries = static_cast<KDL_LEX_ENTRY*>(lex_alloc(sizeof(KDL_LEX_ENTRY) * count));
  if (!lex->entries) return false;
  lex->entry_count = count;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t at;
    if (!table_range(lex, be16(lex->tables + list + 2 * i), 32, &at)) return false;
    KDL_LEX_ENTRY& e = lex->entries[i];
    std::memcpy(e.desc, lex->tables + at, 32);
    const uint8_t f = e.desc[7];
    e.flags = static_cast<uint8_t>(((f & 0x08) ? 0x80 : 0) | ((f & 0x04) ? 0x40 : 0) |
                                   ((f & 0x20) ? 0x08 : 0) | ((f & 0x10) ? 0x20 : 0) |
                                   ((e.desc[19] & 0x02) ? 0x10 : 0));
    e.root = e.loaded_root = be24(e.desc + 9);
    e.index = e.loaded_index = be16(e.desc + 2);
    uint32_t index_at;
    if (e.root >= lex->size) return false;
    if (e.index && !table_range(lex, e.index, uint64_t(lex->n) * 3, &index_at)) return false;
  }
  return true;
}

}  // namespace

// ---- image ----

KDL_LEXICON* lex_create(KDL_IOP* iop) {
  auto* lex = static_cast<KDL_LEXICON*>(lex_alloc(sizeof(KDL_LEXICON)));
  if (!lex) return nullptr;
  uint8_t* h = lex->header;
  bool ok = read_exact(iop, h, 72);
  lex->header_len = 72;
  if (ok && h[32] > 72) {
    ok = read_exact(iop, h + 72, 20);
    lex->header_len = 92;
  }
  if (ok) {
    lex->n = h[4];
    lex->ref_width = h[5] == 2 ? 2 : 3;
    lex->t6 = h[6], lex->t7 = h[7], lex->t8 = h[8], lex->t9 = h[9];
    lex->refs1 = be16(h + 12);
    lex->refs2 = be16(h + 14);
    lex->filler = h[23];
    lex->flags = h[34];
    lex->dense = h[35];
    lex->size = lex->loaded_size = be32(h + 68);
    const uint32_t end = be16(h + 18);
    ok = lex->t6 <= lex->t7 && lex->t7 <= lex->t8 && lex->t8 <= lex->t9 && end >= lex->header_len;
    if (ok) {
      lex->tables_len = end - lex->header_len;
      lex->tables = static_cast<uint8_t*>(lex_alloc(lex->tables_len));
      ok = lex->tables && read_exact(iop, lex->tables, lex->tables_len);
    }
  }
  if (ok) {
    // Pages 0 to size >> 16; the last holds size & 0xFFFF bytes, which
    // must not be none.
    lex->page_slots = lex->t9 - lex->t8;
    const uint32_t pages = (lex->size >> 16) + 1;
    ok = (lex->size & 0xFFFF) != 0 && pages <= lex->page_slots;
    if (ok) {
      lex->pages = static_cast<uint8_t**>(lex_alloc(sizeof(uint8_t*) * lex->page_slots));
      lex->page_len = static_cast<uint32_t*>(lex_alloc(sizeof(uint32_t) * lex->page_slots));
      ok = lex->pages && lex->page_len;
    }
    if (ok) {
      lex->loaded = static_cast<uint8_t*>(lex_alloc(lex->size));
      ok = lex->loaded != nullptr;
    }
    for (uint32_t p = 0; ok && p < pages; p++) {
      const uint32_t len = p + 1 == pages ? (lex->size & 0xFFFF) : kPage;
      lex->pages[p] = lex->loaded + (p << 16);
      lex->page_len[p] = len;
      ok = read_exact(iop, lex->pages[p], len);
    }
  }
  if (ok) ok = build_code_map(lex) && build_entries(lex);
  if (ok)
    for (int ch = 0; ch < 256; ch++) {
      uint8_t code = 255, k = 0;
      if (!lex_code_map(static_cast<uint8_t>(ch), lex, &code, &k)) code = 255, k = 0;
      lex->char_code[ch] = code;
      lex->char_fillers[ch] = k;
    }
  lex->index_wait = LEX_INDEX_AFTER;
  if (!ok) {
    lex_destroy(lex);
    return nullptr;
  }
  return lex;
}

void lex_destroy(KDL_LEXICON* lex) {
  if (!lex) return;
  lex_index_free(lex);
  if (lex->entries)
    for (uint32_t i = 0; i < lex->entry_count; i++) cls_lang_free(lex->entries[i].added_index);
  cls_lang_free(lex->entries);
  if (lex->pages && lex->page_len)
    for (uint32_t p = 0; p < lex->page_slots; p++) page_free(lex, p);
  cls_lang_free(lex->pages);
  cls_lang_free(lex->loaded);
  cls_lang_free(lex->page_len);
  cls_lang_free(lex->tables);
  cls_lang_free(lex);
}

// ---- cursors ----

void lex_cursor_seek(uint32_t position, KDL_LEXICON* lex, KDL_LEX_CURSOR* c) {
  c->lex = lex;
  c->page_index = position >> 16;
  c->offset = position & 0xFFFF;
  c->page = c->page_index < lex->page_slots ? lex->pages[c->page_index] : nullptr;
}

int lex_cursor_at(KDL_LEX_CURSOR* c, uint32_t entry, KDL_LEXICON* lex) {
  if (!entry_ok(lex, entry)) return 0;
  lex_cursor_seek(lex->entries[entry].root, lex, c);
  return 1;
}

void lex_cursor_advance(KDL_LEX_CURSOR* c, uint32_t n) {
  lex_cursor_seek(lex_cursor_position(c) + n, c->lex, c);
}

uint8_t lex_cursor_byte(const KDL_LEX_CURSOR* c) {
  return c->lex ? page_byte(c->lex, lex_cursor_position(c)) : 0;
}

// ---- codes ----

int lex_code_map(uint8_t ch, const KDL_LEXICON* lex, uint8_t* code, uint8_t* fillers) {
  if (!lex->map_valid || ch < lex->map_first || ch > lex->map_last) return 0;
  const uint32_t i = ch - lex->map_first;
  if (lex->flags & 2) {
    const uint8_t* e = lex->tables + lex->map_table + 2 * i;
    *code = e[0];
    *fillers = e[1];
  } else {
    const uint8_t v = lex->tables[lex->map_table + i];
    if (v == 255) return 0;  // a 1-byte entry of 255 is no code either
    *code = v & 0xFC;
    *fillers = v & 3;
  }
  return *code != 255;
}

int lex_word_to_codes(const uint8_t* text, const KDL_LEXICON* lex, uint8_t* buf, int capacity) {
  int n = 0;
  for (; *text; text++) {
    uint8_t code, k;
    if (!lex_code_map(*text, lex, &code, &k)) return 0;
    if (n + k + 2 >= capacity) return 0;
    for (int i = 0; i < k; i++) buf[n++] = lex->filler;
    buf[n++] = code;
  }
  if (n + 1 > capacity) return 0;
  buf[n] = 255;
  return 1;
}

// ---- walk ----

// The walks move the cursor as far as they got, found or not.
void lex_resolve(KDL_LEX_CURSOR* c) {
  if (!c->lex) return;
  WALK w = walk_from(c);
  resolve(w);
  lex_cursor_seek(w.pos, c->lex, c);
}

int lex_find_child(uint8_t code, KDL_LEX_CURSOR* c) {
  if (!c->lex) return 0;
  WALK w = walk_from(c);
  const bool found = find_child(w, code);
  lex_cursor_seek(w.pos, c->lex, c);
  return found ? 1 : 0;
}

int lex_next_sibling(KDL_LEX_CURSOR* c) {
  if (!c->lex) return 0;
  WALK w = walk_from(c);
  const bool found = next_sibling(w);
  lex_cursor_seek(w.pos, c->lex, c);
  return found ? 1 : 0;
}

int lex_match(uint8_t ch, KDL_LEX_CURSOR* c) {
  if (!c->lex) return 0;
  WALK w = walk_from(c);
  const bool found = match(w, ch);
  lex_cursor_seek(w.pos, c->lex, c);
  return found ? 1 : 0;
}

int32_t lex_word_classes(const KDL_LEX_CURSOR* at) {
  if (!at->lex) return 0;
  WALK w = walk_from(at);
  return word_classes(w);
}

namespace {

// Where a word's walk goes on after index_run: the character, the codes
// of it still to take (-1 all), the node reached.
struct RESUME {
  const uint8_t* word;
  int left;
  uint32_t pos;
};

// The index's steps for the codes of a word from v (a chain record's
// value): true with the word's class set in *classes when the word ends
// or a code is no child; false when a node's children are not indexed
// (*at says where the walk goes on).
__attribute__((noinline)) bool index_run(const KDL_LEXICON* lex, uint32_t v, const uint8_t* word, RESUME* at,
                                         int32_t* classes) {
  const LEX_INDEX* ix = lex->index;
  const uint8_t* chains = ix->chains;
  const uint8_t* char_code = lex->char_code;
  const uint8_t* char_fillers = lex->char_fillers;
  const uint8_t filler = lex->filler;
  *classes = 0;
  int k = -1;  // codes of the character before `word` still to take: fillers, then `code`
  uint8_t code = 0;
  if (ix->pairs && word[0]) {
    // The first two codes from the root in one look.
    const uint8_t code0 = char_code[word[0]];
    const int f0 = char_fillers[word[0]];
    if (code0 == 255) return true;
    uint8_t c1 = code0, c2 = 1;  // 1: a word of one code
    int left = -1;
    const uint8_t* next = word + 1;
    if (f0) {
      c1 = filler;
      c2 = f0 > 1 ? filler : code0;
      left = f0 - 2;
      code = code0;
    } else if (word[1]) {
      code = char_code[word[1]];
      const int f1 = char_fillers[word[1]];
      if (code == 255) return true;
      c2 = f1 ? filler : code;
      left = f1 - 1;
      next = word + 2;
    }
    if (!((c1 | c2) & 3) && (ix->pair_rows >> (c1 >> 2) & 1)) {
      v = ix->pairs[uint32_t(c1) << 4 | c2 >> 2];
      if (!v) return true;
      word = next;
      k = left;
      if (v & LEX_IX_WALK) {
        *at = {k >= 0 ? word - 1 : word, k, lex_index_walk_position(ix, v)};
        return false;
      }
    }
  }
  for (;;) {
    for (; k >= 0; k--) {
      const uint8_t c = k ? filler : code;
      if (c & 3) return true;  // no node byte has such a code
      v = lex_index_child(chains, v & LEX_IX_LOW, c);
      if (!v) return true;
      if (v & LEX_IX_WALK) {
        *at = {k ? word - 1 : word, k - 1, lex_index_walk_position(ix, v)};
        return false;
      }
    }
    const uint8_t ch = *word;
    if (!ch) {
      if (v & LEX_IX_ENDS) *classes = lex_index_classes(ix, v & LEX_IX_LOW);
      return true;
    }
    code = char_code[ch];
    k = char_fillers[ch];
    word++;
    if (code == 255) return true;
  }
}

}  // namespace

// A word's class set from a cursor, matched character by character
// without moving the cursor: lex_match for each character (each with the
// step budget of its own call), then lex_word_classes. Where the walk
// reaches a chain of the loaded image that the index holds, each code is
// one look into the chain's record until a node whose children the index
// does not hold; the walk goes on from that node.
int32_t lex_word_from(const KDL_LEX_CURSOR* at, const uint8_t* word) {
  KDL_LEXICON* lex = at->lex;
  if (!lex) return 0;
  // Short of memory the build leaves no index: lookups walk.
  if (lex->index_wait && --lex->index_wait == 0) lex_index_build(lex);
  const LEX_INDEX* ix = lex->index;
  const uint32_t start = lex_cursor_position(at);
  // A word whose key the filter lacks is none of entry 0's; from the
  // loaded root, the word table holds each word of letters (and
  // apostrophes) it accepts.
  if (ix && ix->filter && !ix->filter_stale && start == lex->entries[0].root) {
    int32_t classes;
    if (lex_index_quick(ix, word, start == ix->root, &classes)) return classes;
  }
  int first_left = -1;  // codes of the first character still to take, -1 all
  uint32_t pos = start;
  if (ix && start == ix->root && ix->root_value) {
    RESUME r;
    int32_t classes;
    if (index_run(lex, ix->root_value, word, &r, &classes)) return classes;
    word = r.word;
    first_left = r.left;
    pos = r.pos;
  }
  WALK w(lex, pos, kStepLimit);
  // The index value of the node reached; 0 while walking.
  uint32_t v = 0;
  for (; *word; word++) {
    const uint8_t code = lex->char_code[*word];
    if (code == 255) return 0;
    w.budget = kStepLimit;
    int k = lex->char_fillers[*word];
    if (first_left >= 0) k = first_left, first_left = -1;
    for (; k >= 0; k--) {
      const uint8_t c = k ? lex->filler : code;
      if (c & 3) return 0;  // no node byte has such a code
      uint32_t chain;
      if (v) {
        chain = v & LEX_IX_LOW;
      } else {
        w.pos++;
        if (w.byte() == 0 || !resolve(w)) return 0;
        if (!ix || w.pos >= w.loaded_size || !(chain = lex_index_chain(ix, w.pos))) {
          if (!find_child(w, c)) return 0;
          continue;
        }
      }
      v = lex_index_child(ix, chain, c);
      if (!v) return 0;
      if (v & LEX_IX_WALK) {
        w.pos = lex_index_walk_position(ix, v);
        v = 0;
      }
    }
  }
  if (v) return (v & LEX_IX_ENDS) ? lex_index_classes(ix, v & LEX_IX_LOW) : 0;
  w.budget = kStepLimit;
  return word_classes(w);
}

// ---- additions ----

int lex_begin_additions(KDL_LEXICON* lex, uint32_t entry, uint32_t step) {
  if (!entry_ok(lex, entry)) return 0;
  KDL_LEX_ENTRY& e = lex->entries[entry];
  lex->grow_step = std::max(lex->grow_step, step);
  if (!(e.flags & 0x10)) return 0;
  const uint8_t dense = lex->dense;
  if (dense < 4 || (dense & 3) || lex->t9 + dense > 255) return 0;
  if (!lex->appending) {
    lex->append = lex->size;
    lex->appending = 1;
    if (!grow(lex, lex->grow_step)) return 0;
    uint32_t none;
    if (!reserve(lex, 1, &none)) return 0;
    put(lex, none, 0);
    lex->none_pos = none;
  }
  const uint8_t root_byte = page_byte(lex, e.root);
  if (!is_node(lex, root_byte)) return 0;
  // The root's children become one dense table of a slot per code.
  uint8_t table[256] = {};
  for (uint32_t s = 0; s < dense; s += 4) table[s] = static_cast<uint8_t>(lex->t9 + dense);
  int highest = -1;
  WALK w(lex, e.root + 1, kStepLimit);
  bool more = w.byte() != 0 && resolve(w);
  while (more) {
    const uint32_t at = w.pos;
    const uint8_t b = w.byte();
    const uint8_t code = node_code(lex, b);
    if (code == dense) {
      // A dense root already: its slots are copied as they stand.
      WALK tw(lex, w.pos + 1, kStepLimit);
      if (resolve(tw)) {
        const uint32_t base = tw.pos;
        for (uint32_t s = 0; s < dense; s += 4) {
          const uint8_t sb = page_byte(lex, base + s);
          if (!is_node(lex, sb) || node_code(lex, sb) == dense || table[s] != lex->t9 + dense) continue;
          for (int k = 0; k < 4; k++) table[s + k] = page_byte(lex, base + s + k);
          highest = std::max<int>(highest, s);
        }
      }
    } else if (code < dense && table[code] == lex->t9 + dense) {
      table[code] = node_with(lex, b, 2, false);
      bool none;
      const uint32_t kids = children_of(lex, at, &none);
      if (!none) {
        table[code + 1] = static_cast<uint8_t>(lex->t8 + (kids >> 16));
        table[code + 2] = static_cast<uint8_t>(kids >> 8);
        table[code + 3] = static_cast<uint8_t>(kids);
      }
      highest = std::max<int>(highest, code);
    }
    more = node_sibling(lex, b) && next_sibling(w);
  }
  for (int s = 0; s < highest; s += 4)
    if (is_node(lex, table[s]) && node_code(lex, table[s]) != dense) table[s] = node_with(lex, table[s], 2, true);
  uint32_t pos;
  if (!reserve(lex, 2 + dense, &pos)) return 0;
  put(lex, pos, root_byte);
  put(lex, pos + 1, static_cast<uint8_t>(lex->t9 + dense));
  for (uint32_t s = 0; s < dense; s++) put(lex, pos + 2 + s, table[s]);
  // The new first-letter index: each code's slot (0 for a code past the
  // dense table).
  auto* index = static_cast<uint8_t*>(lex_alloc(3u * lex->n));
  if (!index) return 0;
  for (uint32_t i = 0; i < lex->n; i++) {
    const uint32_t slot = 4 * i < dense ? pos + 2 + 4 * i : 0;
    index[3 * i] = static_cast<uint8_t>(slot >> 16);
    index[3 * i + 1] = static_cast<uint8_t>(slot >> 8);
    index[3 * i + 2] = static_cast<uint8_t>(slot);
  }
  cls_lang_free(e.added_index);
  e.added_index = index;
  e.root = pos;
  e.flags = static_cast<uint8_t>((e.flags & 0x3F) | 0x40);
  return 1;
}

namespace {

// A new node of `code` in the append area: its children item points at
// `kids` (the empty list when none), and when `sibling` is set the old
// children of the parent follow it as its next sibling.
bool new_node(KDL_LEXICON* lex, uint8_t code, bool ends, uint32_t kids, bool has_kids,
              uint32_t sibling, bool has_sibling, uint32_t* pos) {
  const uint32_t vf = (lex->flags & 1) ? 1 : 0;
  if (lex->t9 + code + 3 > 255) return false;
  if (!reserve(lex, 4 + vf + (has_sibling ? 3 : 0), pos)) return false;
  put(lex, *pos, static_cast<uint8_t>(lex->t9 + code + (ends ? 1 : 0) + (has_sibling ? 2 : 0)));
  put_pointer(lex, *pos + 1, has_kids ? kids : lex->none_pos);
  if (vf) put(lex, *pos + 4, 1);
  if (has_sibling) put_pointer(lex, *pos + 4 + vf, sibling);
  return true;
}

// The children item of a node of the append area now names `target`.
void relink(KDL_LEXICON* lex, uint32_t node, uint32_t target) { put_pointer(lex, node + 1, target); }

}  // namespace

int lex_insert_word(const uint8_t* word, int32_t classes, KDL_LEXICON* lex, uint32_t entry) {
  if (!entry_ok(lex, entry) || !lex->appending) return 0;
  KDL_LEX_ENTRY& e = lex->entries[entry];
  if (e.root < lex->loaded_size) return 0;
  uint8_t codes[160];
  if (!lex_word_to_codes(word, lex, codes, sizeof codes)) return 0;
  if (entry == 0 && classes != 0) {
    // The filter holds the word from here on, before any node changes.
    lex->root_words_added = 1;
    if (lex->index) lex_filter_add(lex->index, codes);
  }
  const uint8_t dense = lex->dense;
  uint32_t node = e.root;  // the last matched node, always in the append area
  int i = 0;
  if (codes[0] != 255) {
    // The root's dense table holds a slot for every code.
    if (codes[0] >= dense) return 0;
    node = e.root + 2 + codes[0];
    const uint8_t sb = page_byte(lex, node);
    if (node_code(lex, sb) != codes[0]) put(lex, node, static_cast<uint8_t>(lex->t9 + codes[0]));
    i = 1;
  }
  for (; codes[i] != 255; i++) {
    bool none;
    const uint32_t kids = children_of(lex, node, &none);
    uint32_t found = 0;
    bool have = false;
    if (!none) {
      WALK w(lex, kids, kStepLimit);
      if (find_child(w, codes[i])) {
        found = w.pos;
        have = true;
      }
    }
    if (have && found >= lex->loaded_size) {
      node = found;
      continue;
    }
    // A new node shadows the loaded one of the same code and takes over its
    // children and its word end.
    bool old_none = true;
    uint32_t old_kids = 0;
    bool old_end = false;
    if (have) {
      old_kids = children_of(lex, found, &old_none);
      old_end = node_ends(lex, page_byte(lex, found));
    }
    uint32_t pos;
    if (!new_node(lex, codes[i], old_end, old_kids, !old_none, kids, !none, &pos)) return 0;
    relink(lex, node, pos);
    node = pos;
  }
  const uint8_t nb = page_byte(lex, node);
  if (classes == 0) {
    put(lex, node, node_with(lex, nb, 1, false));
    return 1;
  }
  if (codes[0] == 255) e.flags = static_cast<uint8_t>((e.flags & 0x3F) | 0x80);
  put(lex, node, node_with(lex, nb, 1, true));
  // The class list: a node of code 0 with one node per class bit, then the
  // node's other children. The root keeps it in its code-0 slot.
  const uint32_t bits = static_cast<uint32_t>(classes);
  int count = 0, top = 0;
  for (int b = 0; b < 32; b++)
    if (bits & (1u << b)) count++, top = b;
  if (lex->t9 + 4 * top + 3 > 255) return 0;
  bool none = true;
  uint32_t other = 0;
  if (node != e.root) {
    other = children_of(lex, node, &none);
    if (!none) {
      // An older class list of the word is dropped.
      const uint8_t first = page_byte(lex, other);
      if (is_node(lex, first) && node_code(lex, first) == 0) {
        if (!node_sibling(lex, first)) {
          none = true;
        } else {
          WALK w(lex, other, kStepLimit);
          if (next_sibling(w))
            other = w.pos;
          else
            none = true;
        }
      }
    }
  }
  uint32_t pos;
  if (!reserve(lex, 1 + 2 * count + (none ? 0 : 3), &pos)) return 0;
  uint32_t at = pos;
  put(lex, at++, static_cast<uint8_t>(lex->t9 + (none ? 0 : 2)));
  int left = count;
  for (int b = 0; b < 32; b++) {
    if (!(bits & (1u << b))) continue;
    left--;
    put(lex, at++, static_cast<uint8_t>(lex->t9 + 4 * b + 1 + (left ? 2 : 0)));
    put(lex, at++, 0);
  }
  if (!none) put_pointer(lex, at, other);
  if (node == e.root) {
    // Slot 0 of the dense table: code 0, children the class nodes.
    const uint32_t slot = e.root + 2;
    put(lex, slot, lex->t9);
    put_pointer(lex, slot + 1, pos + 1);
    return 1;
  }
  relink(lex, node, pos);
  return 1;
}

int lex_truncate(KDL_LEXICON* lex, uint32_t entry) {
  if (!entry_ok(lex, entry)) return 0;
  if (!lex->appending) return 1;
  // The page of the loaded end goes back to its part of the loaded block.
  const uint32_t last = lex->loaded_size >> 16;
  for (uint32_t p = last; p < lex->page_slots; p++) page_free(lex, p);
  lex->pages[last] = lex->loaded + (last << 16);
  lex->page_len[last] = lex->loaded_size & 0xFFFF;
  lex->size = lex->loaded_size;
  // Every entry returns to its loaded root: nothing past the loaded size
  // is left to name.
  for (uint32_t i = 0; i < lex->entry_count; i++) {
    KDL_LEX_ENTRY& e = lex->entries[i];
    e.root = e.loaded_root;
    e.index = e.loaded_index;
    cls_lang_free(e.added_index);
    e.added_index = nullptr;
    e.flags = static_cast<uint8_t>((e.flags & 0x3F) | (e.desc[7] & 0x08 ? 0x80 : 0) |
                                   (e.desc[7] & 0x04 ? 0x40 : 0));
  }
  lex->appending = 0;
  lex->append = 0;
  lex->none_pos = 0;
  lex->root_words_added = 0;
  if (lex->index) lex->index->filter_stale = 0;  // the loaded words are all in it
  return 1;
}
