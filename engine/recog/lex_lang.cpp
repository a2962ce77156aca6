// lex_lang.cpp: the lexicon of each loaded language and the lexicon
// entries of the engine.
//
//   slots:    lex_init, lex_language, slot_of
//   loading:  lex_load_section, lex_release_language
//   words:    lex_add_words, D_AddToLexicon, D_RemoveLexicon, lex_word_known
#include <cstring>

#include "core/errors.h"
#include "core/values.h"
#include "recog/lang.h"
#include "recog/lexicon.h"

namespace {

KDL_LEX_LANGUAGE* slots[32];

constexpr uint32_t kStatusLanguages = 14;
constexpr int kGateAddWord = 3;
constexpr uint32_t kGrowStep = 8192;

// The slot a language bit set names: its lowest bit (0 for none).
int slot_of(uint32_t bits) {
  for (int n = 0; n < 32; n++)
    if (bits & (1u << n)) return n;
  return 0;
}

bool one_bit(uint32_t b) { return b != 0 && (b & (b - 1)) == 0; }

}  // namespace

int lex_init(void) {
  std::memset(slots, 0, sizeof slots);
  return 0;
}

KDL_LEX_LANGUAGE* lex_language(uint32_t bits) { return slots[slot_of(bits)]; }

int lex_load_section(uint32_t bit, KDL_IOP* iop) {
  const int n = slot_of(bit);
  if (slots[n]) lex_release_language(bit);
  KDL_LEXICON* lex = lex_create(iop);
  if (!lex) return KDL_ERR_NOMEM;
  auto* rec = static_cast<KDL_LEX_LANGUAGE*>(cls_lang_alloc(sizeof(KDL_LEX_LANGUAGE)));
  if (!rec) {
    lex_destroy(lex);
    return KDL_ERR_NOMEM;
  }
  std::memset(rec, 0, sizeof *rec);
  rec->lexicon = lex;
  lex_cursor_at(&rec->start, 0, lex);
  // An image of one entry has an empty second list.
  rec->has_second = static_cast<uint8_t>(lex_cursor_at(&rec->second, 1, lex));
  rec->saved_start = rec->start;
  slots[n] = rec;
  return 0;
}

int lex_release_language(uint32_t bit) {
  const int n = slot_of(bit);
  KDL_LEX_LANGUAGE* rec = slots[n];
  if (rec) {
    D_RemoveLexicon(static_cast<int32_t>(1u << n));
    lex_destroy(rec->lexicon);
    cls_lang_free(rec);
    slots[n] = nullptr;
  }
  if (n < 31) eng_status_set(kStatusLanguages, -static_cast<int32_t>(1u << n));
  return 0;
}

int32_t lex_add_words(const uint8_t* word, uint32_t bit, int32_t classes) {
  if (!one_bit(bit)) return LANG_ERR_DATA;
  KDL_LEX_LANGUAGE* rec = slots[slot_of(bit)];
  if (!rec || !rec->lexicon) return LANG_ERR_NOT_LOADED;
  if (!word) return KDL_ERR_BADARG;
  if (rec->added == 0) {
    if (!lex_begin_additions(rec->lexicon, 0, kGrowStep)) {
      // The whole language goes, not only its lexicon: a language without
      // its lexicon would keep its other sections under a cleared bit.
      cls_lang_release(bit);
      return KDL_ERR_NOMEM;
    }
    lex_cursor_at(&rec->start, 0, rec->lexicon);
    rec->added = 1;
  }
  const int ok = lex_insert_word(word, classes, rec->lexicon, 0);
  lex_cursor_at(&rec->start, 0, rec->lexicon);
  // A removal always succeeds: a word that cannot be entered is not there.
  return ok || classes == 0 ? 0 : KDL_ERR_NOMEM;
}

int32_t D_AddToLexicon(const uint8_t* word, int32_t bit, int32_t classes) {
  const int gate = eng_state_gate(kGateAddWord);
  if (gate != 0) return gate;
  return lex_add_words(word, static_cast<uint32_t>(bit), classes);
}

int32_t D_RemoveLexicon(int32_t bit) {
  const uint32_t b = static_cast<uint32_t>(bit);
  if (!one_bit(b)) return LANG_ERR_DATA;
  KDL_LEX_LANGUAGE* rec = slots[slot_of(b)];
  if (!rec || !rec->lexicon || rec->added != 1) return 0;
  if (!lex_truncate(rec->lexicon, 0)) return KDL_ERR_NOMEM;
  rec->added = 0;
  rec->start = rec->saved_start;
  return 0;
}

int32_t lex_word_known(uint32_t bits, const uint8_t* word) {
  KDL_LEX_LANGUAGE* rec = slots[slot_of(bits)];
  if (!rec || !rec->lexicon || !word) return 0;
  return lex_word_from(&rec->start, word);
}
