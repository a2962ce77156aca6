// lexicon.h: the lexicon image, its lookups and run-time words, and the
// per-language lexicon records with the lexicon entries.
//
//   records:    KDL_LEX_ENTRY, KDL_LEXICON, KDL_LEX_CURSOR, KDL_LEX_LANGUAGE
//   image:      lex_create, lex_destroy
//   cursors:    lex_cursor_seek, lex_cursor_at, lex_cursor_advance, lex_cursor_byte
//   codes:      lex_code_map, lex_word_to_codes
//   walk:       lex_resolve, lex_find_child, lex_next_sibling, lex_match,
//               lex_word_classes, lex_word_from
//   additions:  lex_begin_additions, lex_insert_word, lex_truncate
//   languages:  lex_init, lex_load_section, lex_release_language, lex_add_words,
//               lex_word_known, lex_language, D_AddToLexicon, D_RemoveLexicon
//
// The image is held exactly as the pack stores it, in pages of 64 KB; words
// added at run time go only to the storage beyond the loaded size, and
// removing them is a truncation to it. Every walk is bounded: a cycle, a
// reference past its table or a position past the storage ends a lookup
// with "not found".
#pragma once
#include <cstdint>

struct KDL_IOP;

struct KDL_LEX_ENTRY {
  uint8_t flags;          // 0x10 takes added words; 0x40, 0x80, 0x08, 0x20 from the descriptor
  uint32_t root;          // storage position of the root node
  uint16_t index;         // tables offset of the first-letter index
  uint32_t loaded_root;   // the root and index as loaded
  uint16_t loaded_index;
  // After lex_begin_additions: the storage position of each code's slot
  // in the new root (N three-byte positions); null otherwise.
  uint8_t* added_index;
  uint8_t desc[32];       // the descriptor as stored (the held values)
};

struct LEX_INDEX;

struct KDL_LEXICON {
  uint8_t header[92];     // the header bytes as read
  uint8_t header_len;     // 72 or 92
  uint8_t n;              // codes of the alphabet
  uint8_t ref_width;      // 2 or 3
  uint8_t t6, t7, t8, t9;
  uint8_t filler;         // filler code
  uint8_t flags;          // bit 0 value fields after child pointers, bit 1 2-byte map entries
  uint8_t dense;          // dense code
  uint8_t* tables;        // the tables area
  uint32_t tables_len;
  uint32_t refs1, refs2;  // tables-area offsets of the reference tables
  // Slot 0's code map (the only one lookups use): characters first..last.
  uint8_t map_first, map_last, map_valid;
  uint32_t map_table;     // tables-area offset of its entries
  uint8_t** pages;        // t9 - t8 slots
  uint32_t* page_len;     // bytes held by each page
  // The loaded storage in one block: pages of the loaded image point into
  // it until additions replace the last one. Lookups below the loaded size
  // read it directly.
  uint8_t* loaded;
  // Slot 0's code map per character: code (255 none) and filler count.
  uint8_t char_code[256];
  uint8_t char_fillers[256];
  uint32_t page_slots;
  KDL_LEX_ENTRY* entries;
  uint32_t entry_count;
  uint32_t size;          // current storage size
  uint32_t loaded_size;   // as loaded, never changed
  uint32_t grow_step;     // 0 until the first addition
  uint32_t append;        // append cursor position; 0 while none
  uint8_t appending;      // 1 once the append area exists
  uint32_t none_pos;      // append-area position of a 0 byte (an empty children list)
  // This build's own: the loaded image's chains for whole-word lookups
  // (lexicon_index.h), built once LEX_INDEX_AFTER of them have walked the
  // image (building takes as long as some hundred thousand walks save, and
  // recognising a page asks for few or none); null until then, and when
  // the image has none or memory was short.
  LEX_INDEX* index;
  uint32_t index_wait;    // whole-word lookups left before the build; 0 done
  uint8_t root_words_added;  // words entered under entry 0 since the last truncation
};
enum : uint32_t { LEX_INDEX_AFTER = 32768 };

struct KDL_LEX_CURSOR {
  KDL_LEXICON* lex;
  uint8_t* page;
  uint32_t page_index;
  uint32_t offset;
};

struct KDL_LEX_LANGUAGE {
  KDL_LEXICON* lexicon;
  KDL_LEX_CURSOR start;
  KDL_LEX_CURSOR saved_start;
  KDL_LEX_CURSOR second;
  uint16_t added;
  uint8_t has_second;     // this build's own: 0 for an image of one entry
};

enum : int32_t { LEX_CLASS_VERIFIED = 0x40000000 };

// ---- image ----

// Reads a lexicon image from the iop's current position; null when the
// data is short or malformed or memory is short (nothing kept).
KDL_LEXICON* lex_create(KDL_IOP* iop);
void lex_destroy(KDL_LEXICON* lex);

// ---- cursors ----

void lex_cursor_seek(uint32_t position, KDL_LEXICON* lex, KDL_LEX_CURSOR* c);
int lex_cursor_at(KDL_LEX_CURSOR* c, uint32_t entry, KDL_LEXICON* lex);
void lex_cursor_advance(KDL_LEX_CURSOR* c, uint32_t n);
// The byte under the cursor; 0 beyond the storage.
uint8_t lex_cursor_byte(const KDL_LEX_CURSOR* c);
inline uint32_t lex_cursor_position(const KDL_LEX_CURSOR* c) { return c->page_index << 16 | c->offset; }

// ---- codes ----

int lex_code_map(uint8_t ch, const KDL_LEXICON* lex, uint8_t* code, uint8_t* fillers);
int lex_word_to_codes(const uint8_t* text, const KDL_LEXICON* lex, uint8_t* buf, int capacity);

// ---- walk ----

void lex_resolve(KDL_LEX_CURSOR* c);
int lex_find_child(uint8_t code, KDL_LEX_CURSOR* c);
int lex_next_sibling(KDL_LEX_CURSOR* c);
int lex_match(uint8_t ch, KDL_LEX_CURSOR* c);
int32_t lex_word_classes(const KDL_LEX_CURSOR* c);
// lex_match for each character of a NUL-terminated word from a copy of the
// cursor, then lex_word_classes; 0 when a character does not match.
int32_t lex_word_from(const KDL_LEX_CURSOR* c, const uint8_t* word);

// ---- additions ----

int lex_begin_additions(KDL_LEXICON* lex, uint32_t entry, uint32_t step);
int lex_insert_word(const uint8_t* word, int32_t classes, KDL_LEXICON* lex, uint32_t entry);
int lex_truncate(KDL_LEXICON* lex, uint32_t entry);

// ---- languages ----

int lex_init(void);
int lex_load_section(uint32_t bit, KDL_IOP* iop);
int lex_release_language(uint32_t bit);
int32_t lex_add_words(const uint8_t* word, uint32_t bit, int32_t classes);
int32_t lex_word_known(uint32_t bits, const uint8_t* word);
// The record of a language bit set's lowest language; null when none.
KDL_LEX_LANGUAGE* lex_language(uint32_t bits);
int32_t D_AddToLexicon(const uint8_t* word, int32_t bit, int32_t classes);
int32_t D_RemoveLexicon(int32_t bit);
