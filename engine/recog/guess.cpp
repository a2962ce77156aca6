// guess.cpp: guess lists.
//
//   pool:    rec_guess_pool_init, rec_guess_alloc, rec_guess_free, rec_guess_free_list
//   adding:  rec_guess_add, rec_guess_reinsert
//   steps:   rec_guess_merge, rec_guess_combine, rec_guess_insert
#include "recog/guess.h"

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "recog/box.h"
#include "recog/lang.h"

namespace {

// Zero until rec_guess_pool_init has run; rec_guess_alloc tests it and returns null while there is
// no pool.
int pool_guess;

constexpr int8_t kNoAttr[2] = {0, 0};

// The text cut to 5 codes, NUL-terminated.
void text_copy(uint8_t dst[6], const uint8_t* src) {
  int i = 0;
  for (; i < GUESS_TEXT_MAX && src[i]; i++) dst[i] = src[i];
  // The tail must be zeroed, because rec_guess_merge compares all 6 bytes of two texts.
  for (; i < 6; i++) dst[i] = 0;
}

// Only 1 against -1 in the same slot conflicts; a 0 on either side agrees with anything.
bool contradicts(const int8_t* a, const int8_t* b) {
  for (int i = 0; i < 2; i++)
    if ((a[i] == 1 && b[i] == -1) || (a[i] == -1 && b[i] == 1)) return true;
  return false;
}

}  // namespace

int rec_guess_pool_init(void) {
  pool_guess = mem_pool_create("guess", MEM_CAT_RECOGNITION, 0, sizeof(KDL_GUESS), 80, nullptr);
  return pool_guess ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_GUESS* rec_guess_alloc(void) {
  auto* g = static_cast<KDL_GUESS*>(pool_guess ? mem_pool_alloc(pool_guess) : nullptr);
  if (g) std::memset(g, 0, sizeof *g);
  return g;
}

void rec_guess_free(KDL_GUESS* g) {
  if (g) mem_pool_free(pool_guess, g);
}

void rec_guess_free_list(KDL_GUESS* g) {
  while (g) {
    // The successor is read first, since the record is gone after the free.
    KDL_GUESS* next = g->next;
    rec_guess_free(g);
    g = next;
  }
}

// When g already has all the given sources, the higher score wins, so the same evidence does not
// count twice. Otherwise the scores reinforce each other without passing the maximum: two scores
// of half the maximum give three quarters of it.
void rec_guess_combine(KDL_GUESS* g, int score, uint16_t sources) {
  const int a = g->score;
  if ((g->sources & sources) == sources) {
    if (score > a) g->score = static_cast<uint16_t>(score);
  } else {
    g->sources |= sources;
    g->score = static_cast<uint16_t>(a + score - a * score / GUESS_MAX_SCORE);
  }
  g->state &= static_cast<uint16_t>(~GSTATE_ABSORB_CLEAR);
}

// Unlinks every matching guess from the box, updates it and returns them as a chain, or null.
// Their scores may have changed, so the caller has to put the chain back with rec_guess_insert to
// keep the list sorted. Several can match: attribute 0 fits both a guess with 1 and one with -1.
KDL_GUESS* rec_guess_merge(KDL_BOX* box, const uint8_t* text, const int8_t* attr, int score,
                           uint16_t sources, uint16_t state) {
  uint8_t t[6];
  text_copy(t, text);
  if (!attr) attr = kNoAttr;
  KDL_GUESS* chain = nullptr;
  KDL_GUESS** tail = &chain;
  KDL_GUESS** link = &box->guesses;
  while (KDL_GUESS* g = *link) {
    const bool qualifies = std::memcmp(g->text, t, 6) == 0 &&
                           ((g->state ^ state) & GSTATE_MERGE_MASK) == 0 &&
                           !contradicts(g->attr, attr);
    if (!qualifies) {
      link = &g->next;
      continue;
    }
    // A zero attribute says nothing and leaves the guess's own value in place.
    for (int i = 0; i < 2; i++)
      if (attr[i] != 0) g->attr[i] = attr[i];
    rec_guess_combine(g, score, sources);
    *link = g->next;
    // link stays where it is, as it already leads to the following guess.
    g->next = nullptr;
    *tail = g;
    tail = &g->next;
  }
  return chain;
}

void rec_guess_insert(KDL_BOX* box, KDL_GUESS* chain) {
  while (chain) {
    KDL_GUESS* g = chain;
    chain = chain->next;
    // Passing equal scores too puts a newcomer behind them: 70 put into 90, 70, 50 lands just
    // before 50.
    KDL_GUESS** link = &box->guesses;
    while (*link && (*link)->score >= g->score) link = &(*link)->next;
    g->next = *link;
    *link = g;
  }
}

KDL_GUESS* rec_guess_add(KDL_BOX* box, const uint8_t* text, const int8_t* attr, int score,
                         uint16_t sources) {
  if (!box || !text) return nullptr;
  if (score < 0) score = 0;
  if (score > GUESS_MAX_SCORE) score = GUESS_MAX_SCORE;
  // A character normally made of several pieces scores more on a box of
  // several pieces.
  if (box->combs && box->combs->next && text[0] && !text[1] &&
      (cls_guess_class(text[0]) & 0x0001)) {
    // For example, 80 becomes 90.
    score += score / 8;
    if (score > GUESS_MAX_SCORE) score = GUESS_MAX_SCORE;
  }
  // State 0 limits the merge to guesses with no GSTATE_MERGE_MASK bit set.
  KDL_GUESS* chain = rec_guess_merge(box, text, attr, score, sources, 0);
  if (!chain) {
    chain = rec_guess_alloc();
    if (!chain) return nullptr;
    chain->sources = sources;
    chain->score = static_cast<uint16_t>(score);
    const int8_t* a = attr ? attr : kNoAttr;
    chain->attr[0] = a[0];
    chain->attr[1] = a[1];
    text_copy(chain->text, text);
  }
  rec_guess_insert(box, chain);
  return chain;
}

// g must already be unlinked from the box, since its next is cleared here. It may be freed, so
// callers go on with the returned guess.
KDL_GUESS* rec_guess_reinsert(KDL_BOX* box, KDL_GUESS* g) {
  g->next = nullptr;
  KDL_GUESS* chain = rec_guess_merge(box, g->text, g->attr, g->score, g->sources, g->state);
  if (!chain) {
    rec_guess_insert(box, g);
    return g;
  }
  rec_guess_free(g);
  rec_guess_insert(box, chain);
  return chain;
}
