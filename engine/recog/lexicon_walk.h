// lexicon_walk.h: the tree walk of the lexicon image on storage positions,
// shared by the lookups and the index of the loaded image.
//
//   bytes:      page_byte, be16, be24, be32, table_range
//   walk:       WALK, reference_target, resolve, skip_subtree, next_sibling,
//               step_over, find_child, match, chain_classes, word_classes
//
// Every walk carries a budget of steps: a cycle or a chain that never ends
// runs it out and the walk gives up. A walk notes when it read a byte past
// the loaded image (`beyond`), so that what the index keeps never depends
// on words added later.
#pragma once
#include <cstdint>

#include "recog/lexicon.h"

namespace lexwalk {

#define LEX_HOT inline __attribute__((always_inline))

constexpr int kStepLimit = 1 << 16;  // bytes a walk may visit before it gives up

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | be24(p + 1); }

// The byte at a storage position; 0 beyond the storage.
inline uint8_t page_byte(const KDL_LEXICON* lex, uint32_t pos) {
  const uint32_t p = pos >> 16, off = pos & 0xFFFF;
  if (p >= lex->page_slots || !lex->pages[p] || off >= lex->page_len[p]) return 0;
  return lex->pages[p][off];
}

// A tables-area range [offset, offset + n) given as a section offset.
inline bool table_range(const KDL_LEXICON* lex, uint32_t section_offset, uint64_t n, uint32_t* at) {
  if (section_offset < lex->header_len) return false;
  const uint64_t o = section_offset - lex->header_len;
  if (o + n > lex->tables_len) return false;
  *at = static_cast<uint32_t>(o);
  return true;
}

// A walk keeps the lexicon's byte classes and the loaded block at hand,
// so that a lookup runs in registers.
struct WALK {
  const KDL_LEXICON* lex;
  uint32_t pos;
  int budget;
  const uint8_t* loaded;
  uint32_t loaded_size;
  uint8_t t6, t7, t8, t9, dense, value_fields;
  bool beyond = false;  // a byte past the loaded image was read

  WALK(const KDL_LEXICON* l, uint32_t p, int b)
      : lex(l), pos(p), budget(b), loaded(l->loaded), loaded_size(l->loaded_size), t6(l->t6), t7(l->t7),
        t8(l->t8), t9(l->t9), dense(l->dense), value_fields(l->flags & 1) {}
  LEX_HOT bool spend() { return --budget > 0; }
  LEX_HOT uint8_t at(uint32_t p) {
    if (p < loaded_size) return loaded[p];
    beyond = true;
    return page_byte(lex, p);
  }
  LEX_HOT uint8_t byte() { return at(pos); }
  LEX_HOT uint8_t byte(uint32_t ahead) { return at(pos + ahead); }
  // The position a pointer at pos names.
  LEX_HOT uint32_t pointer_target(uint8_t b) {
    if (pos + 2 < loaded_size)
      return uint32_t(b - t8) << 16 | uint32_t(loaded[pos + 1]) << 8 | loaded[pos + 2];
    return uint32_t(b - t8) << 16 | uint32_t(byte(1)) << 8 | byte(2);
  }
  LEX_HOT uint8_t code_of(uint8_t b) const { return (b - t9) & 0xFC; }
  LEX_HOT bool sibling(uint8_t b) const { return ((b - t9) & 2) != 0; }
  LEX_HOT bool ends(uint8_t b) const { return ((b - t9) & 1) != 0; }
};

// A reference's target, or false when its table entry lies outside the
// tables area.
inline bool reference_target(WALK& w, uint8_t b, uint32_t* target) {
  const KDL_LEXICON* lex = w.lex;
  uint32_t index, table;
  if (b >= lex->t7) {
    index = uint32_t(b - lex->t7) << 8 | w.byte(1);
    table = lex->refs2;
  } else {
    index = b - lex->t6;
    table = lex->refs1;
  }
  uint32_t at;
  const uint32_t width = lex->ref_width;
  if (!table_range(lex, table, uint64_t(index + 1) * width, &at)) return false;
  const uint8_t* e = lex->tables + at + index * width;
  *target = width == 2 ? be16(e) : be24(e);
  return true;
}

// Moves over pointers and references to the node they name; false when
// the walk stands on no node (0, an unusable reference, the budget spent).
LEX_HOT bool resolve(WALK& w) {
  for (;;) {
    const uint8_t b = w.byte();
    if (b >= w.t9) return true;
    if (b == 0 || !w.spend()) return false;
    if (b >= w.t8) {
      w.pos = w.pointer_target(b);
    } else if (b < w.t6 || !reference_target(w, b, &w.pos)) {
      return false;
    }
  }
}

// Bytes of a value field at a position.
LEX_HOT uint32_t value_field_len(WALK& w, uint32_t ahead) {
  if (w.byte(ahead)) return 1;
  return w.byte(ahead + 1) ? 3 : 5;
}

// Steps over the subtree of the node at the walk's position to the item
// after it.
inline bool skip_subtree(WALK& w) {
  w.pos++;
  int pending = 1;
  while (pending > 0) {
    if (!w.spend()) return false;
    const uint8_t b = w.byte();
    if (b >= w.t9) {
      w.pos++;
      if (w.sibling(b)) pending++;
      continue;
    }
    pending--;
    if (b == 0) {
      w.pos++;
    } else if (b >= w.t8) {
      w.pos += w.value_fields ? 3 + value_field_len(w, 3) : 3;
    } else if (b >= w.t7) {
      w.pos += 2;
    } else {
      w.pos++;
    }
  }
  return true;
}

LEX_HOT bool next_sibling(WALK& w) { return skip_subtree(w) && resolve(w); }

// From a node with bit 1 to its next sibling, unresolved: past its
// children item when that is a pointer, a reference or none (the common
// case), else over its subtree.
LEX_HOT bool step_over(WALK& w) {
  const uint8_t k = w.byte(1);
  if (k >= w.t9) return skip_subtree(w);
  if (k >= w.t8)
    w.pos += w.value_fields ? 4 + value_field_len(w, 4) : 4;
  else if (k >= w.t7)
    w.pos += 3;
  else
    w.pos += 2;
  return true;
}

// From the first child (unresolved), the child of a code.
LEX_HOT bool find_child(WALK& w, uint8_t code) {
  for (;;) {
    if (!resolve(w) || !w.spend()) return false;
    const uint8_t b = w.byte();
    const uint8_t c = w.code_of(b);
    if (c == code) return true;
    if (c == w.dense) {
      if (code >= w.dense) return false;
      w.pos++;
      if (!resolve(w)) return false;
      w.pos += code;
      const uint8_t s = w.byte();
      return s >= w.t9 && w.code_of(s) == code;
    }
    if (!w.sibling(b) || !step_over(w)) return false;
  }
}

// One code's step from a node to its child of that code.
LEX_HOT bool step_code(WALK& w, uint8_t code) {
  w.pos++;
  if (w.byte() == 0) return false;
  return find_child(w, code);
}

// One character's step from a node (lex_match on a walk): its fillers,
// then its code.
LEX_HOT bool match(WALK& w, uint8_t ch) {
  const KDL_LEXICON* lex = w.lex;
  const uint8_t code = lex->char_code[ch];
  if (code == 255) {
    w.pos++;  // the walk stops past the node byte, as after a missing child
    return false;
  }
  for (int i = lex->char_fillers[ch]; i > 0; i--)
    if (!step_code(w, lex->filler)) return false;
  return step_code(w, code);
}

// From a word node's children item (unresolved, not 0), the word's class
// set: the children of its code-0 child; negated when the walk ended past
// the loaded image (a word added at run time).
inline int32_t chain_classes(WALK& w) {
  if (!find_child(w, 0)) return 0;
  w.pos++;
  if (w.byte() == 0 || !resolve(w)) return 0;
  uint32_t set = 0;
  for (;;) {
    const uint8_t n = w.byte();
    set |= 1u << ((w.code_of(n) >> 2) & 31);
    if (!w.sibling(n)) break;
    if (!step_over(w) || !resolve(w) || !w.spend()) return 0;
  }
  const bool added = w.pos >= w.loaded_size;
  return static_cast<int32_t>(added ? 0u - set : set);
}

inline int32_t word_classes(WALK& w) {
  const uint8_t b = w.byte();
  if (b < w.t9 || !w.ends(b)) return 0;
  w.pos++;
  if (w.byte() == 0) return 0;
  return chain_classes(w);
}

}  // namespace lexwalk
