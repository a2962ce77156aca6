// lexicon_index.h: an index of the loaded image's sibling chains, built
// once many whole-word lookups have walked the image, that lets a lookup
// take each code in one look.
//
//   record:   LEX_INDEX, its chain records and child values
//   build:    lex_index_build, lex_index_free
//   lookups:  lex_index_chain (position -> chain), lex_index_child (chain,
//             code -> value), lex_index_classes; `pairs` (the root's first
//             two codes -> value)
//   filter:   lex_key_push, lex_key_end, lex_key_letters, lex_filter_key,
//             lex_filter_may_hold,
//             lex_filter_add (a word entered at run time)
//   words:    LEX_WORD_SLOT, lex_words_find, lex_index_quick (the filter and
//             the word table in one pass over a word)
//
// The image stays as stored; the index only repeats what a walk of the
// loaded image finds. A chain enters the index only when its whole walk
// (its siblings, a dense node's table, the class set of its word) stays
// inside the loaded image and well inside the step budget; any other chain
// is walked as before, so every answer is the walk's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct KDL_LEXICON;

// A chain record is named by half the offset (never 0) of its codes in
// `chains` (every record's size is even); records are laid out depth
// first, so that a word's records follow one another. Before the codes,
// unaligned:
//   u32 more        with LEX_IX_MORE: the record that holds the siblings
//                   after these (the chain goes on through a pointer there,
//                   as to the marks shared by every word end)
//   u32 classes     with LEX_IX_CLASSES: the class set of a word whose node
//                   has this chain as its children
//   u8  flags       LEX_IX_CLASSES, LEX_IX_MORE, LEX_IX_TABLE
//   u8  count       children listed: siblings in chain order, then the
//                   codes a dense node's table holds (the dense node last
//                   of the siblings)
// Then the children, each code once (a later sibling of a code is never
// found):
//   u8  codes[count], then u24 values[count], in order; or, with
//       LEX_IX_TABLE (more than 16 children), u24 values[64] by code / 4
//       (0 for a code that is not a child).
//
// A value (24 bits, little-endian) names what a code leads to: 0 nothing
// (the code is not a child); else LEX_IX_ENDS when the node ends a word,
// and either LEX_IX_WALK and the place in `walks` of the node's storage
// position (its children are not indexed: the walk goes on from there) or
// the record of its children's chain.
struct LEX_INDEX {
  uint8_t* chains;    // chain records, with 16 bytes of slack after the last
  uint32_t* walks;    // storage positions of the LEX_IX_WALK values
  uint32_t* keys;     // storage position + 1 of each chain's first node; 0 empty
  uint32_t* offsets;  // that chain's record, 0 when it is not indexed
  uint32_t mask;      // hash slots - 1
  // Entry 0's loaded root and its value (0 when its children are not
  // indexed), so that a lookup from there starts in the index.
  uint32_t root;
  uint32_t root_value;
  // The value of each pair of codes from that root, by code / 4 of the
  // first * 64 + code / 4 of the second, for the first codes of
  // `pair_rows` (by code / 4): those that lead to no child or to a child
  // whose children are indexed. Null when no root record.
  uint32_t* pairs;
  uint64_t pair_rows;
  // A negative filter of the whole words entry 0's root accepts: bits of
  // each word's key (lex_filter_key), three in one 64-bit word. A word
  // whose bits are not all set is not there; one whose bits are goes on to
  // the lookup. Words entered at run time set their bits; removals leave
  // them. Null when the image does not suit one.
  uint64_t* filter;
  uint32_t filter_mask;  // filter words - 1
  // The codes a key takes: by code / 4, those of letters after each count
  // of fillers; bit n of filler_letters, a filler after n of them.
  uint64_t letter_codes[4];
  uint8_t filler_letters;
  uint8_t filler_code;
  // Set while entry 0 holds words entered when no filter took their
  // bits (before the index was built); cleared by the truncation.
  uint8_t filter_stale;
  // Per character: its letter (fillers * 64 + code / 4) when all its
  // codes are a letter's, else LEX_KEY_STOP with the fillers a key takes
  // of it (LEX_KEY_FILLERS); the apostrophe has LEX_KEY_INNER and its
  // letter too; character 0 has LEX_KEY_END.
  uint16_t key_of[256];
  // The words of letters and apostrophes (none first or last) of up to
  // LEX_WORD_MOST characters that entry 0's loaded root accepts, with
  // their class sets, by their keys; null with the filter, or when two
  // such characters take the same codes.
  struct LEX_WORD_SLOT {
    uint8_t text[12];  // zero after the word; text[0] 0 in an empty slot
    int32_t classes;
  } * words;
  uint32_t words_mask;  // slots - 1
};

enum : uint32_t {
  LEX_IX_ENDS = 0x800000u,
  LEX_IX_WALK = 0x400000u,
  LEX_IX_LOW = 0x3FFFFFu,
};
enum : uint8_t { LEX_IX_CLASSES = 1, LEX_IX_MORE = 2, LEX_IX_TABLE = 4 };

// The key of a word: its letters up to the first code that is no
// letter's (a letter is its fillers, then its code after as many fillers),
// their count and the fillers taken before that code, so that every word
// spelt on with marks, digits or other signs after its letters shares the
// key of those letters. Each letter turns the key by a byte.
enum : uint16_t { LEX_KEY_STOP = 0x100, LEX_KEY_END = 0x200, LEX_KEY_INNER = 0x400, LEX_KEY_FILLERS = 0x3000 };
enum : uint32_t { LEX_WORD_MOST = 12 };

inline uint64_t lex_key_push(uint64_t h, uint8_t letter) { return (h << 8 | h >> 56) ^ letter; }

inline uint64_t lex_key_end(uint64_t h, uint64_t letters, uint32_t fillers) {
  return h ^ (letters << 2 | fillers) * 0x9E3779B97F4A7C15ull;
}

// The letters from p on: their key in *h, the first code that is not a
// letter's in *t; returns where that code stands.
inline const uint8_t* lex_key_letters(const uint16_t* key_of, const uint8_t* p, uint64_t* h,
                                      uint16_t* t) {
  uint64_t k = 0;
  uint16_t c;
  while (!((c = key_of[*p]) & LEX_KEY_STOP)) {
    k = lex_key_push(k, uint8_t(c));
    p++;
  }
  *h = k;
  *t = c;
  return p;
}

inline uint64_t lex_filter_key(const LEX_INDEX* ix, const uint8_t* word) {
  uint64_t h;
  uint16_t t;
  const uint8_t* p = lex_key_letters(ix->key_of, word, &h, &t);
  return lex_key_end(h, uint64_t(p - word), (t & LEX_KEY_FILLERS) >> 12);
}

// A key's place: the filter word from its top bits, three bits of that
// word from its low ones.
inline uint64_t lex_filter_mix(uint64_t key) {
  const uint64_t m = key * 0xD6E8FEB86659FD93ull;
  return m ^ m >> 32;
}

inline uint64_t lex_filter_bits(uint64_t m) { return 1ull << (m & 63) | 1ull << (m >> 6 & 63) | 1ull << (m >> 12 & 63); }

inline bool lex_filter_holds_key(const LEX_INDEX* ix, uint64_t key) {
  const uint64_t m = lex_filter_mix(key);
  const uint64_t bits = lex_filter_bits(m);
  return (ix->filter[(m >> 44) & ix->filter_mask] & bits) == bits;
}

inline bool lex_filter_may_hold(const LEX_INDEX* ix, const uint8_t* word) {
  return lex_filter_holds_key(ix, lex_filter_key(ix, word));
}

// The class set of a word of the table's (len characters, its key); 0
// when the table lacks it.
inline int32_t lex_words_find(const LEX_INDEX* ix, uint64_t key, const uint8_t* word, size_t len) {
  const LEX_INDEX::LEX_WORD_SLOT* slots = ix->words;
  for (uint32_t i = uint32_t(lex_filter_mix(key) >> 20) & ix->words_mask;; i = (i + 1) & ix->words_mask) {
    const LEX_INDEX::LEX_WORD_SLOT& s = slots[i];
    if (!s.text[0]) return 0;
    if (std::memcmp(s.text, word, len) == 0 && (len == LEX_WORD_MOST || !s.text[len])) return s.classes;
  }
}

// The filter, then the word table (`table`: the lookup starts at the
// loaded root), in one pass over the word: true with *classes the answer
// when either settles it; false when the lookup must go on.
inline bool lex_index_quick(const LEX_INDEX* ix, const uint8_t* word, bool table, int32_t* classes) {
  const uint16_t* key_of = ix->key_of;
  uint64_t h;
  uint16_t t;
  const uint8_t* p = lex_key_letters(key_of, word, &h, &t);
  *classes = 0;
  if (!lex_filter_holds_key(ix, lex_key_end(h, uint64_t(p - word), (t & LEX_KEY_FILLERS) >> 12))) return true;
  if (!table || !ix->words) return false;
  if (t & LEX_KEY_INNER) {
    // Apostrophes inside: the table's key goes on over the whole word.
    if (p == word) return false;
    while (!((t = key_of[*p]) & LEX_KEY_STOP) || (t & LEX_KEY_INNER)) {
      h = lex_key_push(h, uint8_t(t));
      p++;
    }
    if (key_of[p[-1]] & LEX_KEY_INNER) return false;
  }
  const size_t len = size_t(p - word);
  if (!(t & LEX_KEY_END) || len == 0 || len > LEX_WORD_MOST) return false;
  *classes = lex_words_find(ix, lex_key_end(h, len, 0), word, len);
  return true;
}

// Sets the bits of a key.
inline void lex_filter_set(LEX_INDEX* ix, uint64_t key) {
  const uint64_t m = lex_filter_mix(key);
  ix->filter[(m >> 44) & ix->filter_mask] |= lex_filter_bits(m);
}

// A word entered under entry 0 at run time, as its node codes (ending in
// 255): its key's bits are set.
void lex_filter_add(LEX_INDEX* ix, const uint8_t* codes);

// Builds lex->index over the loaded image. Returns 1, the index left null
// when the image does not suit one (lookups walk the image then); 0 when
// memory is short.
int lex_index_build(KDL_LEXICON* lex);
void lex_index_free(KDL_LEXICON* lex);

inline uint32_t lex_index_hash(uint32_t key, uint32_t mask) {
  const uint32_t h = key * 0x9E3779B1u;
  return (h ^ h >> 15) & mask;
}

// The record offset of the chain whose first node is at pos; 0 when that
// chain is not indexed.
inline uint32_t lex_index_chain(const LEX_INDEX* ix, uint32_t pos) {
  const uint32_t key = pos + 1;
  for (uint32_t i = lex_index_hash(key, ix->mask);; i = (i + 1) & ix->mask) {
    const uint32_t k = ix->keys[i];
    if (k == key) return ix->offsets[i];
    if (k == 0) return 0;
  }
}

inline uint32_t lex_index_load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A value; the byte after it is always there (a record's next field, or
// the slack after the last record).
inline uint32_t lex_index_value(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return lex_index_load32(p) & 0xFFFFFFu;
#else
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
#endif
}

// The storage position a LEX_IX_WALK value names.
inline uint32_t lex_index_walk_position(const LEX_INDEX* ix, uint32_t v) { return ix->walks[v & LEX_IX_LOW]; }

// The value of a code (a multiple of 4) in the chain at `chain` of the
// records; 0 when it is not a child.
inline uint32_t lex_index_child(const uint8_t* chains, uint32_t chain, uint8_t code) {
  for (;;) {
    const uint8_t* r = chains + 2 * size_t(chain);
    const uint32_t flags = r[-2];
    uint32_t v;
    if (flags & LEX_IX_TABLE) {
      v = lex_index_value(r + 3 * size_t(code >> 2));
    } else {
      const size_t n = r[-1];
      const uint8_t* values = r + n;
#if defined(__SSE2__)
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(code))))) &
                         ((1u << n) - 1);  // n is at most 16 here
      v = m ? lex_index_value(values + 3 * size_t(static_cast<uint32_t>(__builtin_ctz(m)))) : 0;
#else
      v = 0;
      for (size_t i = 0; i < n; i++)
        if (r[i] == code) {
          v = lex_index_value(values + 3 * i);
          break;
        }
#endif
    }
    if (v || !(flags & LEX_IX_MORE)) return v;
    chain = lex_index_load32(r - 6 - ((flags & LEX_IX_CLASSES) << 2));
  }
}

inline uint32_t lex_index_child(const LEX_INDEX* ix, uint32_t chain, uint8_t code) {
  return lex_index_child(ix->chains, chain, code);
}

// The class set held for a word whose node has the chain as its children.
inline int32_t lex_index_classes(const LEX_INDEX* ix, uint32_t chain) {
  const uint8_t* r = ix->chains + 2 * size_t(chain);
  return (r[-2] & LEX_IX_CLASSES) ? static_cast<int32_t>(lex_index_load32(r - 6)) : 0;
}
