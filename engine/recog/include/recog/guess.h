// guess.h: guess lists, the candidate texts of one character box.
//
//   record:    KDL_GUESS, source flags GSRC_*, state flags GSTATE_*
//   pool:      rec_guess_pool_init, rec_guess_alloc, rec_guess_free
//   lists:     rec_guess_add, rec_guess_reinsert, rec_guess_merge,
//              rec_guess_combine, rec_guess_insert
//
// A list hangs from a box's guesses link in non-increasing score order;
// among equal scores the guess that came first stands first.
#pragma once
#include <cstdint>

struct KDL_BOX;

// 64-bit: next and the source record are pointers, so the record is 32
// bytes rather than 24.
struct KDL_GUESS {
  KDL_GUESS* next;
  void* source;          // source record, or null
  uint16_t source_value;
  uint16_t score;        // 0..5000
  uint16_t sources;      // source flags
  uint16_t state;        // state flags
  int8_t attr[2];        // tri-state attributes; attr[1] the italic one
  uint8_t text[6];       // up to 5 codes and a NUL
};

enum : uint16_t {
  GSRC_CLASSIFIER = 0x0001,
  GSRC_WORD_BOX = 0x0002,
  GSRC_ACCENT = 0x0004,
  GSRC_OBJECT_LIST = 0x0008,
  GSRC_ALTERNATIVE = 0x0010,
  GSRC_VERIFY = 0x0020,
  GSRC_CODE_LIST = 0x0100,
  GSRC_PAIR_RULE = 0x0200,
};

enum : uint16_t { GSTATE_MERGE_MASK = 0x0006, GSTATE_ABSORB_CLEAR = 0x0030 };
// Position states: the box stands higher or lower than its word's
// references say; a rule lowered the score.
enum : uint16_t { GSTATE_HIGH = 0x0002, GSTATE_LOW = 0x0004, GSTATE_PENALISED = 0x0010 };

enum : uint8_t { GUESS_REJECT = 137 };
enum { GUESS_MAX_SCORE = 5000, GUESS_TEXT_MAX = 5 };

// Creates the "guess" pool (category 4); 0, or -130 without a pool slot.
int rec_guess_pool_init(void);
// A zero-filled guess, or null.
KDL_GUESS* rec_guess_alloc(void);
// Returns one guess to the pool; the caller has unlinked it.
void rec_guess_free(KDL_GUESS* g);
// Frees a whole chain linked through next.
void rec_guess_free_list(KDL_GUESS* g);

// rec_guess_add: adds a candidate (text of at most 5 codes, NUL-terminated;
// longer texts are cut at 5) to the box's list, merging it into equal
// guesses; attr null stands for {0, 0}. Returns the guess that holds it,
// or null when no guess could be had.
KDL_GUESS* rec_guess_add(KDL_BOX* box, const uint8_t* text, const int8_t* attr,
                         int score, uint16_t sources);
// rec_guess_reinsert: puts an unlisted guess back in score order, merging
// it into an equal guess (then it is freed). Returns the holder.
KDL_GUESS* rec_guess_reinsert(KDL_BOX* box, KDL_GUESS* g);
// rec_guess_merge: unlinks and returns, chained through next, every guess
// of the list that absorbs the candidate; null when none.
KDL_GUESS* rec_guess_merge(KDL_BOX* box, const uint8_t* text, const int8_t* attr,
                           int score, uint16_t sources, uint16_t state);
// The score rule of a merge on guess g.
void rec_guess_combine(KDL_GUESS* g, int score, uint16_t sources);
// Inserts each guess of the chain in score order (after equal scores).
void rec_guess_insert(KDL_BOX* box, KDL_GUESS* chain);
