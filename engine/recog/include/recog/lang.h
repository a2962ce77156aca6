// lang.h: the language pack: its file format readers, the loaded language
// and its tables, the language pools, and the load and release entries.
//
//   records:    CLS_ALT_ENTRY, CLS_EXPANSION_ROW, KDL_PROTOTYPE, CLS_TREE_NODE,
//               CLS_PROTO_SET, CLS_ALTMAP_ENTRY, CLS_LANGUAGE, cls_lang
//   class bits: CHAR_UPPER, CHAR_LOWER, CHAR_DIGIT, CHAR_ALNUM
//   pools:      cls_lang_pools_init, cls_lang_alloc, cls_lang_free
//   readers:    cls_read_be16, cls_read_be32, cls_read_tag, cls_read_lang_header,
//               cls_read_bytes
//   sections:   lex_load_section, cls_load_attrs, cls_load_prototypes,
//               cls_load_altmap, cls_load_chartables, cls_load_xdata,
//               cls_load_fset, cls_load_confidence_nets
//   entries:    D_AddLanguage, D_RemoveLanguage, cls_lang_remove_all,
//               cls_lang_release, cls_lang_slot_free, cls_lang_ready
//   seams:      CLS_LANG_HOOKS, cls_lang_hooks (parts filled by later work)
//
// All language data lives in the two language pools (category 512) and is
// released by cls_lang_release. Every count read from a file allocates only
// as its bytes arrive, and every index a later reader follows is checked
// at load.
#pragma once
#include <cstddef>
#include <cstdint>

struct KDL_IOP;
struct KDL_NET;

// char_class bits with a fixed meaning.
enum : uint16_t {
  CHAR_UPPER = 0x0800,  // upper-case letter
  CHAR_LOWER = 0x1000,  // lower-case letter
  CHAR_DIGIT = 0x2000,  // digit
  CHAR_LETTER = 0x1800, // letter of either case
  CHAR_ALNUM = 0x3800,  // letter or digit
};

// Load results besides the language bit.
enum {
  LANG_ERR_IOP = -1,        // incomplete KDL_IOP
  LANG_ERR_LOADED = -300,   // a language is loaded already
  LANG_ERR_DATA = -320,     // bad or short data
  LANG_ERR_NOT_LOADED = -340,
  LANG_ERR_PROTO = -360,    // bad 's' section
};

// Section mask bits, by letter.
enum : uint32_t {
  SECT_M = 0x01, SECT_A = 0x02, SECT_S = 0x04, SECT_T = 0x08,
  SECT_C = 0x10, SECT_X = 0x20, SECT_F = 0x40, SECT_N = 0x80,
  SECT_ALL = 0xFF,
};

// A listed or forced alternative ('a' section), 6 raw bytes: the text
// (NUL-terminated when shorter than 4), the source code, the piece count.
struct CLS_ALT_ENTRY {
  uint8_t text[4];
  uint8_t source;
  int8_t pieces;
};
static_assert(sizeof(CLS_ALT_ENTRY) == 6);

// One item of an expansion row: 4 text bytes, a big-endian u16 piece count.
struct CLS_EXPANSION_ITEM {
  uint8_t text[4];
  uint8_t pieces_be[2];
};
// An expansion row: 12 items, 72 raw bytes; a first text byte 0 ends it.
struct CLS_EXPANSION_ROW {
  CLS_EXPANSION_ITEM item[12];
};
static_assert(sizeof(CLS_EXPANSION_ROW) == 72);

// A prototype ('s' section), 22 raw bytes: the 144-bit feature vector as
// nine big-endian words, the class code (big-endian), the distance
// threshold and the shape byte.
struct KDL_PROTOTYPE {
  uint8_t features[18];
  uint8_t class_be[2];
  uint8_t threshold;
  uint8_t shape;
};
static_assert(sizeof(KDL_PROTOTYPE) == 22);

// A decision tree node. A leaf holds `count` prototype numbers; an inner
// node 144 cell weights, A, B (two-value nodes) and two children. Score
// and queue link are the search's working fields.
struct CLS_TREE_NODE {
  uint8_t flags;           // bit 0 leaf, bit 2 two-value node
  int32_t score;
  CLS_TREE_NODE* queue;
  uint16_t count;          // leaf: prototype numbers
  uint16_t* protos;        // leaf: the numbers (in the set's leaf blocks)
  uint8_t* weights;        // inner: 144 bytes (in the set's weight block)
  uint32_t a, b;
  CLS_TREE_NODE* child[2];
};

enum : uint8_t { TREE_LEAF = 0x01, TREE_TWO_VALUE = 0x04 };

// One prototype set: 0 normal text, 1 small text, 2 supplementary.
struct CLS_PROTO_SET {
  KDL_PROTOTYPE* protos;
  uint16_t count;
  CLS_TREE_NODE* tree;     // null: scan every prototype; else the root of
                           // an array of `nodes` (language pools)
  uint16_t nodes;          // nodes of the tree
  uint8_t* weights;        // the inner nodes' weights, 144 bytes each
  void* leaf_blocks;       // chained blocks of the leaves' numbers
  uint8_t* marks;          // one byte per prototype
  uint8_t stamp;
};

// An alternative map entry for a longer text ('t' section): the handler
// number and the text (NUL-terminated within the 6 bytes once loaded).
struct CLS_ALTMAP_ENTRY {
  int16_t handler;
  uint8_t text[7];
};

// The loaded language. One per engine; zero while none is loaded.
// The per-character tables are arrays of the record; variable tables come
// from the language pools.
struct CLS_LANGUAGE {
  uint32_t bit;             // the language bit while loading or loaded, else 0
  uint32_t complete;        // 1 after a complete load
  uint32_t sections;        // mask of the sections read
  // 'a'
  uint8_t* universal;       // NUL-terminated (a NUL is added after the stored bytes)
  uint32_t universal_len;
  CLS_ALT_ENTRY* listed;
  uint32_t listed_count;
  CLS_ALT_ENTRY* forced;
  uint32_t forced_count;
  CLS_EXPANSION_ROW* expansion;
  uint32_t expansion_count;
  uint8_t* attrs;           // 256 x {piece count, alternative flags}
  // 's'
  CLS_PROTO_SET sets[3];
  // 't'
  int16_t handlers[256];
  CLS_ALTMAP_ENTRY* altmap;
  uint32_t altmap_count;
  // 'c'
  uint16_t char_class[256];
  uint16_t guess_class[256];
  uint8_t char_fold[256];
  uint16_t char_font_code[256];
  uint8_t defaults[6];
  // 'x': entries of 4 bytes and 4 zero bytes after them
  uint8_t* pairs;
  uint32_t pair_count;
  // 'f'
  uint8_t fset[128];
  // 'n'
  KDL_NET* net_a;
  KDL_NET* net_b;
  uint8_t* net_scratch;     // 4 bytes per input of the larger network
  // built after loading
  uint8_t* distance_table;  // 65536 bytes
};

extern CLS_LANGUAGE cls_lang;

// Attribute flags of the 'a' section.
enum : uint8_t {
  ATTR_FORCED = 0x04, ATTR_UNIVERSAL = 0x10, ATTR_PLUS32 = 0x20,
  ATTR_MINUS32 = 0x40, ATTR_LISTED = 0x80,
};

// Handler numbers run -1 (none) to 38.
enum { ALT_HANDLER_COUNT = 39 };

// ---- seams for later parts ----

// The lexicon and the accent network as the filter and the release reach
// them; tests put their own in. A null entry means the part is not there.
struct CLS_LANG_HOOKS {
  // lex_word_known (language bits, word) -> class set, 0 when unknown.
  int32_t (*lex_word_known)(uint32_t bits, const uint8_t* word);
  // lex_cluster_step (cluster slot, mode); the word check installs it.
  int (*lex_cluster_step)(void* slot, int mode);
  // Releases the accent network and its buffers (cls_accent_net_free).
  void (*accent_free)(void);
};
extern CLS_LANG_HOOKS cls_lang_hooks;

// ---- pools ----

// Creates "languages large" and "languages small" once; 0, or -130 when
// no pool slot is left.
int cls_lang_pools_init(void);
// A block of n bytes: "languages small" below 16 bytes, else "languages
// large"; not cleared; null when out of memory or before the pools exist.
void* cls_lang_alloc(size_t n);
// Returns a block of cls_lang_alloc; null is ignored.
void cls_lang_free(void* block);

// ---- readers ----

// count big-endian values, one read call each; stops at the first read
// that does not return 1 and returns that read's result (1 when all came).
int32_t cls_read_be16(uint16_t* dst, int count, KDL_IOP* iop);
int32_t cls_read_be32(uint32_t* dst, int count, KDL_IOP* iop);
// One tag word: its last byte as a signed value in *dst; 0 read and -320
// when not one byte came.
int cls_read_tag(KDL_IOP* iop, int32_t* dst);
// The six header words; the language number in *dst. 0 or -320.
int cls_read_lang_header(KDL_IOP* iop, int32_t* dst);
// n raw bytes; 1 when all came, else 0.
int cls_read_bytes(void* dst, size_t n, KDL_IOP* iop);
// count items of `item` bytes into a new language block, with `extra` zero
// bytes after them; *out the block (null for an empty read without extra).
// Up to 8 MB the block is taken whole; past that (or when the whole one is
// refused) it grows only as the bytes arrive. 0, -320 short, -130 no memory.
int cls_read_grow(KDL_IOP* iop, size_t item, uint32_t count, size_t extra, void** out);

// ---- section readers (0 or an error) ----
int lex_load_section(uint32_t bit, KDL_IOP* iop);
int cls_load_attrs(KDL_IOP* iop);
int cls_load_prototypes(KDL_IOP* iop);
int cls_load_altmap(KDL_IOP* iop);
int cls_load_chartables(KDL_IOP* iop);
int cls_load_xdata(KDL_IOP* iop);
int cls_load_fset(KDL_IOP* iop);
int cls_load_confidence_nets(KDL_IOP* iop);
void cls_free_confidence_nets(void);
void cls_free_prototype_sets(void);

// ---- entries ----

// Loads a language pack (state gate 1). The language bit, or -120, -1,
// -300, -320, -360, -130. Language numbers run 0 to 30: bit 31 could not
// be returned as a positive result.
int32_t D_AddLanguage(KDL_IOP* iop);
// Releases a language (state gate 45): 0, -340 when the bit is not loaded.
int32_t D_RemoveLanguage(int32_t bit);
// Releases every loaded language, lowest bit first.
void cls_lang_remove_all(void);
// Releases the data of one language; nothing when its bit is not set.
void cls_lang_release(uint32_t bit);
// True only when no language at all is loaded.
bool cls_lang_slot_free(uint32_t bit);
// The language bit of the language recognition may use: loaded completely;
// 0 while none is, also after a failed load that left its bit set.
uint32_t cls_lang_ready(void);

// Table lookups of the loaded language (zero tables when none is).
inline uint16_t cls_char_class(uint8_t c) { return cls_lang.char_class[c]; }
inline uint16_t cls_guess_class(uint8_t c) { return cls_lang.guess_class[c]; }
