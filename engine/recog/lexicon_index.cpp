// lexicon_index.cpp: the index of the loaded image's sibling chains.
//
//   chains:   FLAT, flatten (one chain's siblings and dense slots, its class
//             set), children_start
//   table:    TABLE, table_find, table_add (chain starts, grown by doubling)
//   build:    build (chains found from the entries' roots depth first, laid
//             out in that order), lex_index_build, lex_index_free
//   filter:   letter_codes, chain_children, spelling_of, build_filter (the
//             keys of every word from entry 0's root, and the table of its
//             words of letters), lex_filter_add
//
// Each walk of the build has a small budget of its own, far below the
// lookups' step limit, so that a chain the index holds is one a lookup
// walks to its end; the whole build has a budget too, in proportion to
// the storage, after which the image is left without an index.
#include "lexicon_index.h"

#include <algorithm>
#include <vector>

#include "lexicon_walk.h"
#include "recog/lang.h"

using namespace lexwalk;

namespace {

constexpr int kChainSteps = 1024;   // a chain's walk, and its class set's
constexpr int kResolveSteps = 64;   // a children item to its chain
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One chain of the loaded image as a lookup walks it.
struct FLAT {
  uint32_t count;
  uint8_t codes[255 + 64];
  uint32_t nodes[255 + 64];  // node positions
  uint32_t dense_at;         // the dense node's place, or count when none
  uint32_t more;             // where the chain goes on through a pointer, or kNone
  int32_t classes;           // the class set of a word whose children this is
  int spent;                 // steps of the walks
};

// Each code once, where the walk finds it first (a later sibling of the
// same code is never found).
void order_children(FLAT* f) {
  uint64_t seen = 0;
  uint32_t n = 0, dense_at = kNone;
  for (uint32_t k = 0; k < f->count; k++) {
    const uint64_t bit = 1ull << (f->codes[k] >> 2);
    if (seen & bit) continue;
    seen |= bit;
    if (k == f->dense_at) dense_at = n;
    f->codes[n] = f->codes[k];
    f->nodes[n++] = f->nodes[k];
  }
  f->count = n;
  f->dense_at = dense_at == kNone ? n : dense_at;
}

// The siblings from `start` (a node) to the last, to one reached through
// a pointer or a reference (where the chain goes on), or to the first
// dense node and then the children its table holds; false when the walk
// leaves the loaded image, runs out of its budget or does not end cleanly.
bool flatten(const KDL_LEXICON* lex, uint32_t start, FLAT* f) {
  WALK w(lex, start, kChainSteps);
  f->count = 0;
  f->dense_at = kNone;
  f->more = kNone;
  bool ok = true;
  for (;;) {
    if (!resolve(w) || !w.spend() || f->count == 255) {
      ok = false;
      break;
    }
    const uint8_t b = w.byte();
    const uint8_t c = w.code_of(b);
    f->codes[f->count] = c;
    f->nodes[f->count++] = w.pos;
    if (c == w.dense) {
      f->dense_at = f->count - 1;
      w.pos++;
      if (!resolve(w)) {
        ok = false;
        break;
      }
      for (uint32_t s = 0; ok && s < w.dense; s += 4) {
        const uint8_t sb = w.at(w.pos + s);
        if (sb < w.t9 || w.code_of(sb) != s) continue;
        ok = f->count < 255;
        f->codes[f->count] = static_cast<uint8_t>(s);
        f->nodes[f->count++] = w.pos + s;
      }
      break;
    }
    if (!w.sibling(b)) break;
    if (!step_over(w)) {
      ok = false;
      break;
    }
    if (w.byte() < w.t9) {
      ok = resolve(w);
      f->more = w.pos;
      break;
    }
  }
  if (f->dense_at == kNone) f->dense_at = f->count;
  order_children(f);
  f->spent = kChainSteps - w.budget;
  if (!ok || w.beyond) return false;
  WALK cw(lex, start, kChainSteps);
  f->classes = chain_classes(cw);
  f->spent += kChainSteps - cw.budget;
  return !cw.beyond && cw.budget > 0;
}

// The first node of the children of the node at q, when its children
// item leads to one inside the loaded image.
bool children_start(const KDL_LEXICON* lex, uint32_t q, uint32_t* start, int* spent) {
  WALK w(lex, q + 1, kResolveSteps);
  const bool ok = w.byte() != 0 && resolve(w) && !w.beyond;
  *spent += kResolveSteps - w.budget;
  *start = w.pos;
  return ok;
}

// Chain starts (position + 1) to a number, open addressing.
struct TABLE {
  uint32_t* keys = nullptr;
  uint32_t* values = nullptr;
  uint32_t mask = 0;
  uint32_t used = 0;
};

void table_free(TABLE* t) {
  cls_lang_free(t->keys);
  cls_lang_free(t->values);
  *t = TABLE{};
}

bool table_alloc(TABLE* t, uint32_t slots) {
  t->keys = static_cast<uint32_t*>(cls_lang_alloc(sizeof(uint32_t) * slots));
  t->values = static_cast<uint32_t*>(cls_lang_alloc(sizeof(uint32_t) * slots));
  if (!t->keys || !t->values) return false;
  std::memset(t->keys, 0, sizeof(uint32_t) * slots);
  t->mask = slots - 1;
  t->used = 0;
  return true;
}

uint32_t* table_find(const TABLE* t, uint32_t pos, bool* found) {
  const uint32_t key = pos + 1;
  for (uint32_t i = lex_index_hash(key, t->mask);; i = (i + 1) & t->mask) {
    if (t->keys[i] == key || t->keys[i] == 0) {
      *found = t->keys[i] == key;
      return t->values + i;
    }
  }
}

// Adds pos with value v unless present; *v gets the value held. False
// when memory is short.
bool table_add(TABLE* t, uint32_t pos, uint32_t* v, bool* added) {
  if (4 * (t->used + 1) > 3 * (t->mask + 1)) {
    TABLE bigger;
    if (!table_alloc(&bigger, 2 * (t->mask + 1))) {
      table_free(&bigger);
      return false;
    }
    for (uint32_t i = 0; i <= t->mask; i++) {
      if (!t->keys[i]) continue;
      bool found;
      uint32_t* slot = table_find(&bigger, t->keys[i] - 1, &found);
      bigger.keys[slot - bigger.values] = t->keys[i];
      *slot = t->values[i];
    }
    bigger.used = t->used;
    table_free(t);
    *t = bigger;
  }
  bool found;
  uint32_t* slot = table_find(t, pos, &found);
  *added = !found;
  if (found) {
    *v = *slot;
    return true;
  }
  t->keys[slot - t->values] = pos + 1;
  *slot = *v;
  t->used++;
  return true;
}

constexpr uint32_t kListMost = 16;  // children a record lists; more take a table

uint32_t header_size(const FLAT& f) { return 2 + (f.classes ? 4 : 0) + (f.more != kNone ? 4 : 0); }
// Both even, so that a record is named by half its offset.
uint32_t body_size(const FLAT& f) { return f.count > kListMost ? 3 * 64 : 4 * f.count; }

enum : uint8_t { kPending, kFlat, kFailed };

struct CHAIN {
  uint32_t start;
  uint32_t more;    // the chain that holds the siblings after these, or kNone
  uint32_t offset;  // its record's offset once indexed
  uint16_t header, body;  // its record's sizes
  uint8_t state;
};

constexpr int kMoreHops = 8;  // records a chain may go on through

enum BUILT { kBuilt, kUnsuited, kNoMemory };

// ---- filter ----

constexpr uint32_t kKeyDepth = 255;     // codes of a key; deeper, the image gets no filter
constexpr uint32_t kFilterMost = 32768;  // filter words (256 KB)

bool latin1_letter(int ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= 0xC0 && ch != 0xD7 && ch != 0xF7);
}

// The codes of letters after each count of fillers, and the counts after
// which a filler may follow (an accented letter's code after its fillers
// may be a digit's or a mark's without them).
struct LETTERS {
  uint64_t codes[4];
  uint8_t fillers;
};

LETTERS letter_codes(const KDL_LEXICON* lex) {
  LETTERS l{};
  for (int ch = 0; ch < 256; ch++) {
    const uint8_t code = lex->char_code[ch], k = lex->char_fillers[ch];
    if (!latin1_letter(ch) || code == 255 || (code & 3) || code == lex->filler || k > 3) continue;
    if (k && (lex->filler & 3)) continue;
    l.codes[k] |= 1ull << (code >> 2);
    l.fillers |= uint8_t((1u << k) - 1);
  }
  return l;
}

// One code of a key from a count of fillers: false when it ends the key.
bool key_step(const LETTERS& l, uint8_t filler, uint8_t c, uint32_t* fillers) {
  if (c == filler) {
    if (!(l.fillers >> *fillers & 1)) return false;
    ++*fillers;
    return true;
  }
  if ((c & 3) || !(l.codes[*fillers] >> (c >> 2) & 1)) return false;
  *fillers = 0;
  return true;
}

// The children of the chain at `chain` as lex_index_child finds them:
// each code once, the first record that holds it first. False when the
// chain goes on through more records than the build allows.
bool chain_children(const uint8_t* chains, uint32_t chain, uint8_t* codes, uint32_t* values, uint32_t* count) {
  uint64_t seen = 0;
  uint32_t n = 0;
  for (int hop = 0;; hop++) {
    if (hop > kMoreHops) return false;
    const uint8_t* r = chains + 2 * size_t(chain);
    const uint32_t flags = r[-2], listed = r[-1];
    auto take = [&](uint8_t c, uint32_t v) {
      if (!v || (seen >> (c >> 2) & 1)) return;
      seen |= 1ull << (c >> 2);
      codes[n] = c;
      values[n++] = v;
    };
    if (flags & LEX_IX_TABLE)
      for (uint32_t a = 0; a < 64; a++) take(uint8_t(4 * a), lex_index_value(r + 3 * a));
    else
      for (uint32_t i = 0; i < listed; i++) take(r[i], lex_index_value(r + listed + 3 * i));
    if (!(flags & LEX_IX_MORE)) break;
    chain = lex_index_load32(r - 6 - ((flags & LEX_IX_CLASSES) << 2));
  }
  *count = n;
  return true;
}

// The word table's characters: each letter's code after its fillers
// names one letter, and the apostrophe (no fillers, a code no letter
// takes without fillers) goes between them. False when they do not.
struct SPELLING {
  uint8_t letter_of[256];  // by letter (fillers * 64 + code / 4); 0 none
  int inner;               // the apostrophe's code, or -1
};

bool spelling_of(const KDL_LEXICON* lex, const LETTERS& l, const uint16_t* key_of, SPELLING* sp) {
  std::memset(sp->letter_of, 0, sizeof sp->letter_of);
  for (int ch = 1; ch < 256; ch++) {
    const uint16_t t = key_of[ch];
    if (!latin1_letter(ch) || (t & LEX_KEY_STOP)) continue;
    if (sp->letter_of[t & 0xFF]) return false;
    sp->letter_of[t & 0xFF] = uint8_t(ch);
  }
  sp->inner = -1;
  const uint8_t a = lex->char_code[uint8_t('\'')];
  if (a != 255 && !lex->char_fillers[uint8_t('\'')] && !(a & 3) && a != lex->filler && !(l.codes[0] >> (a >> 2) & 1))
    sp->inner = a;
  return true;
}

// The filter of every word entry 0's root accepts, and the table of its
// words of letters and apostrophes, from the index alone: the keys of the
// letters' paths that end a word or go on with a code that is no letter's,
// and the paths of letters and apostrophes that end a word. The image gets
// neither (lookups go on without them) when such a path leads to a node
// whose children the index does not hold, runs deeper than a key, or the
// paths are too many to follow; no table when its characters do not each
// take codes of their own.
BUILT build_filter(const KDL_LEXICON* lex, LEX_INDEX* ix, uint64_t room) {
  if (!ix->root_value) return kBuilt;
  // A character whose code is the filler code would leave a count of
  // fillers to the next one: no key of characters can follow that.
  for (int ch = 0; ch < 256; ch++)
    if (lex->char_code[ch] == lex->filler) return kBuilt;
  const LETTERS letters = letter_codes(lex);
  // Each character's letter, or where its codes stop a key.
  uint16_t key_of[256];
  for (int ch = 0; ch < 256; ch++) {
    const uint8_t code = lex->char_code[ch];
    uint32_t fillers = 0;
    uint16_t t = ch ? uint16_t(LEX_KEY_STOP) : uint16_t(LEX_KEY_STOP | LEX_KEY_END);
    if (ch && code != 255) {
      int k = lex->char_fillers[ch];
      for (; k >= 0; k--)
        if (!key_step(letters, lex->filler, k ? lex->filler : code, &fillers)) break;
      t = k < 0 ? uint16_t(lex->char_fillers[ch] << 6 | code >> 2) : uint16_t(LEX_KEY_STOP | fillers << 12);
    }
    key_of[ch] = t;
  }
  SPELLING sp;
  const bool table = spelling_of(lex, letters, key_of, &sp);
  if (table && sp.inner >= 0) key_of[uint8_t('\'')] = uint16_t(LEX_KEY_STOP | LEX_KEY_INNER | sp.inner >> 2);
  struct ITEM {
    uint32_t value, depth, fillers, letters;
    uint64_t key;
    bool inner;  // past an apostrophe: the table's path only
    uint8_t text[LEX_WORD_MOST];
  };
  struct WORD {
    uint64_t key;
    LEX_INDEX::LEX_WORD_SLOT slot;
  };
  ITEM first{ix->root_value, 0, 0, 0, 0, false, {}};
  std::vector<ITEM> stack = {first};
  std::vector<uint64_t> keys;
  std::vector<WORD> words;
  uint64_t visits = 4ull * lex->loaded_size + (1u << 20);
  uint8_t codes[64];
  uint32_t values[64];
  while (!stack.empty()) {
    const ITEM it = stack.back();
    stack.pop_back();
    if (visits-- == 0) return kBuilt;
    if (it.value & LEX_IX_WALK) {
      // Only a node without children may stand where the index ends (its
      // words have no class set).
      const uint32_t q = lex_index_walk_position(ix, it.value);
      if (q + 1 >= lex->loaded_size || lex->loaded[q + 1] != 0) return kBuilt;
      if (!it.inner) keys.push_back(lex_key_end(it.key, it.letters, it.fillers));
      continue;
    }
    const uint32_t chain = it.value & LEX_IX_LOW;
    uint32_t n;
    if (!chain_children(ix->chains, chain, codes, values, &n)) return kBuilt;
    bool key = (it.value & LEX_IX_ENDS) != 0;
    if (key && table && !it.fillers && it.letters && it.letters <= LEX_WORD_MOST &&
        it.text[it.letters - 1] != '\'') {
      const int32_t classes = lex_index_classes(ix, chain);
      WORD w{lex_key_end(it.key, it.letters, 0), {{}, classes}};
      std::memcpy(w.slot.text, it.text, it.letters);
      if (classes) words.push_back(w);
    }
    for (uint32_t i = 0; i < n; i++) {
      uint32_t fillers = it.fillers;
      ITEM next = it;
      next.value = values[i];
      next.depth = it.depth + 1;
      if (key_step(letters, lex->filler, codes[i], &fillers)) {
        if (it.depth == kKeyDepth) return kBuilt;
        if (it.inner && it.letters == LEX_WORD_MOST) continue;  // longer than the table's words
        next.fillers = fillers;
        if (!fillers) {
          const uint8_t letter = uint8_t(it.fillers << 6 | codes[i] >> 2);
          if (it.letters < LEX_WORD_MOST) next.text[it.letters] = sp.letter_of[letter];
          next.letters = it.letters + 1;
          next.key = lex_key_push(it.key, letter);
        }
        stack.push_back(next);
        continue;
      }
      key = true;  // a code that is no letter's goes on from these letters
      if (table && int(codes[i]) == sp.inner && !it.fillers && it.letters && it.letters < LEX_WORD_MOST) {
        next.inner = true;
        next.text[it.letters] = '\'';
        next.letters = it.letters + 1;
        next.key = lex_key_push(it.key, uint8_t(codes[i] >> 2));
        stack.push_back(next);
      }
    }
    if (key && !it.inner) keys.push_back(lex_key_end(it.key, it.letters, it.fillers));
  }
  // Six bits or more a key (three of them a key's), up to the largest
  // filter: small enough to stay in a core's cache beside the records.
  uint32_t fwords = 8;
  while (fwords < kFilterMost && 64ull * fwords < 6ull * keys.size()) fwords *= 2;
  // The table at most two thirds full.
  uint32_t slots = 8;
  while (2ull * slots < 3ull * words.size()) slots *= 2;
  const uint64_t slot_bytes = table ? sizeof(LEX_INDEX::LEX_WORD_SLOT) * uint64_t(slots) : 0;
  if (8ull * fwords + slot_bytes > room) return kBuilt;
  ix->filter = static_cast<uint64_t*>(cls_lang_alloc(8ull * fwords));
  if (!ix->filter) return kNoMemory;
  std::memset(ix->filter, 0, 8ull * fwords);
  ix->filter_mask = fwords - 1;
  std::memcpy(ix->letter_codes, letters.codes, sizeof letters.codes);
  ix->filler_code = lex->filler;
  ix->filler_letters = letters.fillers;
  for (uint64_t k : keys) lex_filter_set(ix, k);
  std::memcpy(ix->key_of, key_of, sizeof key_of);
  if (!table) return kBuilt;
  ix->words = static_cast<LEX_INDEX::LEX_WORD_SLOT*>(cls_lang_alloc(slot_bytes));
  if (!ix->words) return kNoMemory;
  std::memset(ix->words, 0, slot_bytes);
  ix->words_mask = slots - 1;
  for (const WORD& w : words) {
    uint32_t i = uint32_t(lex_filter_mix(w.key) >> 20) & ix->words_mask;
    while (ix->words[i].text[0]) i = (i + 1) & ix->words_mask;
    ix->words[i] = w.slot;
  }
  return kBuilt;
}

BUILT build(KDL_LEXICON* lex, LEX_INDEX* ix) {
  for (int ch = 0; ch < 256; ch++)
    if (lex->char_fillers[ch] > 3) return kUnsuited;  // a character's walk could exceed the budget
  // The whole build's budget of steps, and the size the index may take.
  const uint64_t budget = 64ull * lex->loaded_size + (1u << 20);
  const uint64_t max_bytes = 16ull * lex->loaded_size + (1u << 20);
  uint64_t spent = 0;
  TABLE t;
  std::vector<CHAIN> chains;
  std::vector<uint32_t> pending, order;
  FLAT f;
  if (!table_alloc(&t, 1024)) {
    table_free(&t);
    return kNoMemory;
  }
  bool memory = true;
  auto add_chain = [&](uint32_t start, uint32_t* index) {
    uint32_t v = static_cast<uint32_t>(chains.size());
    bool added;
    if (!table_add(&t, start, &v, &added)) return memory = false;
    if (added) {
      chains.push_back({start, kNone, 0, 0, 0, kPending});
      pending.push_back(v);
    }
    *index = v;
    return true;
  };
  // The chain of a node's children, when its children item leads to one.
  auto reach = [&](uint32_t q) {
    int s = 0;
    uint32_t start, index;
    const bool found = children_start(lex, q, &start, &s);
    spent += uint32_t(s);
    return !found || add_chain(start, &index);
  };
  // Every chain a lookup from an entry's root may reach, depth first: the
  // last child of a chain (the heaviest, as the builder orders them) first.
  bool ok = true;
  for (uint32_t e = 0; ok && e < lex->entry_count; e++)
    if (lex->entries[e].loaded_root < lex->loaded_size) ok = reach(lex->entries[e].loaded_root);
  while (ok && !pending.empty()) {
    const uint32_t i = pending.back();
    pending.pop_back();
    const bool flat = flatten(lex, chains[i].start, &f);
    spent += uint32_t(f.spent);
    chains[i].state = flat ? kFlat : kFailed;
    if (!flat) continue;
    order.push_back(i);
    chains[i].header = uint16_t(header_size(f));
    chains[i].body = uint16_t(body_size(f));
    uint32_t more = kNone;
    if (f.more != kNone) ok = add_chain(f.more, &more);
    chains[i].more = more;
    for (uint32_t k = 0; ok && k < f.count; k++)
      if (k != f.dense_at) ok = reach(f.nodes[k]);  // a dense node's children are its table
    ok = ok && spent <= budget;
  }
  // A chain is indexed when it and the few records it goes on through are.
  uint64_t size = 0;
  for (uint32_t i : order) {
    uint32_t j = i;
    int hops = 0;
    while (chains[j].state == kFlat && chains[j].more != kNone && hops < kMoreHops) j = chains[j].more, hops++;
    if (chains[j].state == kFailed || chains[j].more != kNone) chains[i].state = kFailed;
  }
  for (uint32_t i : order) {
    if (chains[i].state != kFlat) continue;
    size += chains[i].header;
    chains[i].offset = static_cast<uint32_t>(size);  // the record's codes
    size += chains[i].body;
  }
  const uint64_t bytes = size + 16 + 8ull * (t.mask + 1) + sizeof(LEX_INDEX);
  ok = ok && size / 2 <= LEX_IX_LOW && bytes <= max_bytes;
  if (ok) {
    ix->chains = static_cast<uint8_t*>(cls_lang_alloc(size + 16));
    ok = memory = ix->chains != nullptr;
  }
  if (!ok) {
    table_free(&t);
    return memory ? kUnsuited : kNoMemory;
  }
  std::memset(ix->chains, 0, size + 16);
  // The table now names each chain's record (0: not indexed).
  for (uint32_t i = 0; i <= t.mask; i++)
    if (t.keys[i]) t.values[i] = chains[t.values[i]].state == kFlat ? chains[t.values[i]].offset / 2 : 0;
  std::vector<uint32_t> walks;
  auto walk_value = [&](uint32_t q) {
    walks.push_back(q);
    return uint32_t(LEX_IX_WALK) | uint32_t(walks.size() - 1);
  };
  auto value_of = [&](uint32_t q) -> uint32_t {
    int s = 0;
    uint32_t start, chain = 0;
    bool found = false;
    if (children_start(lex, q, &start, &s)) chain = *table_find(&t, start, &found);
    const uint8_t b = lex->loaded[q];
    const uint32_t ends = b >= lex->t9 && ((b - lex->t9) & 1) ? uint32_t(LEX_IX_ENDS) : 0u;
    return ends | (found && chain ? chain : walk_value(q));
  };
  auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
  auto put24 = [](uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
  };
  for (uint32_t i : order) {
    if (chains[i].state != kFlat) continue;
    flatten(lex, chains[i].start, &f);
    uint8_t* r = ix->chains + chains[i].offset;
    r[-1] = static_cast<uint8_t>(f.count);
    const bool table = f.count > kListMost;
    r[-2] = static_cast<uint8_t>((f.classes ? LEX_IX_CLASSES : 0) | (f.more != kNone ? LEX_IX_MORE : 0) |
                                 (table ? LEX_IX_TABLE : 0));
    if (f.classes) put32(r - 6, uint32_t(f.classes));
    if (f.more != kNone) put32(r - 6 - (f.classes ? 4 : 0), chains[chains[i].more].offset / 2);
    auto value = [&](uint32_t k) { return k == f.dense_at ? walk_value(f.nodes[k]) : value_of(f.nodes[k]); };
    if (table) {
      for (uint32_t k = 0; k < f.count; k++) put24(r + 3 * (f.codes[k] >> 2), value(k));
    } else {
      std::memcpy(r, f.codes, f.count);
      for (uint32_t k = 0; k < f.count; k++) put24(r + f.count + 3 * k, value(k));
    }
  }
  ix->keys = t.keys;
  ix->offsets = t.values;
  ix->mask = t.mask;
  ix->root = lex->entries[0].loaded_root;
  if (ix->root < lex->loaded_size && lex->loaded[ix->root] >= lex->t9) {
    const uint32_t v = value_of(ix->root);
    ix->root_value = v & LEX_IX_WALK ? 0 : v;
  }
  if (walks.size() > LEX_IX_LOW + 1ull) return kUnsuited;
  // The walk and pair tables count in the index's size too.
  const uint64_t tables = sizeof(uint32_t) * (walks.size() + 1) + (ix->root_value ? sizeof(uint32_t) * 64 * 64 : 0);
  if (bytes + tables > max_bytes) return kUnsuited;
  ix->walks = static_cast<uint32_t*>(cls_lang_alloc(sizeof(uint32_t) * (walks.size() + 1)));
  if (!ix->walks) return kNoMemory;
  std::copy(walks.begin(), walks.end(), ix->walks);
  if (ix->root_value) {
    ix->pairs = static_cast<uint32_t*>(cls_lang_alloc(sizeof(uint32_t) * 64 * 64));
    if (!ix->pairs) return kNoMemory;
    for (uint32_t a = 0; a < 64; a++) {
      const uint32_t va = lex_index_child(ix, ix->root_value & LEX_IX_LOW, uint8_t(4 * a));
      if (!(va & LEX_IX_WALK)) ix->pair_rows |= 1ull << a;
      for (uint32_t b = 0; b < 64; b++)
        ix->pairs[a << 6 | b] = va && !(va & LEX_IX_WALK) ? lex_index_child(ix, va & LEX_IX_LOW, uint8_t(4 * b)) : 0;
    }
  }
  return build_filter(lex, ix, max_bytes - bytes - tables);
}

}  // namespace

int lex_index_build(KDL_LEXICON* lex) {
  lex_index_free(lex);
  if (!lex->loaded || lex->loaded_size == 0) return 1;
  auto* ix = static_cast<LEX_INDEX*>(cls_lang_alloc(sizeof(LEX_INDEX)));
  if (!ix) return 0;
  std::memset(ix, 0, sizeof *ix);
  const BUILT b = build(lex, ix);
  ix->filter_stale = lex->root_words_added;
  lex->index = ix;
  if (b != kBuilt) lex_index_free(lex);
  return b == kNoMemory ? 0 : 1;
}

void lex_index_free(KDL_LEXICON* lex) {
  LEX_INDEX* ix = lex->index;
  if (!ix) return;
  cls_lang_free(ix->chains);
  cls_lang_free(ix->walks);
  cls_lang_free(ix->keys);
  cls_lang_free(ix->offsets);
  cls_lang_free(ix->pairs);
  cls_lang_free(ix->filter);
  cls_lang_free(ix->words);
  cls_lang_free(ix);
  lex->index = nullptr;
}

void lex_filter_add(LEX_INDEX* ix, const uint8_t* codes) {
  if (!ix->filter) return;
  LETTERS l;
  std::memcpy(l.codes, ix->letter_codes, sizeof l.codes);
  l.fillers = ix->filler_letters;
  uint64_t key = 0, letters = 0;
  uint32_t fillers = 0;
  for (; *codes != 255; codes++) {
    const uint32_t before = fillers;
    if (!key_step(l, ix->filler_code, *codes, &fillers)) break;
    if (!fillers) key = lex_key_push(key, uint8_t(before << 6 | *codes >> 2)), letters++;
  }
  lex_filter_set(ix, lex_key_end(key, letters, fillers));
}
