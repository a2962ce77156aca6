// filter.cpp: character kinds and the cluster filter.
//
//   kinds:    cls_text_of_kind, cls_box_of_kind, cls_promote_kind, cls_vote_kinds
//   rules:    cls_pair_rules, cls_fill_missing
//   driver:   cls_filter_cluster
#include "recog/filter.h"

#include <cstring>

#include "core/values.h"
#include "page/region.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"
#include "recog/lang.h"

namespace {

// Improves the guesses of a cluster with language and region knowledge. cls_filter_cluster first
// tries pair rules, then, if switched on, filling a single empty box from the lexicon; success in
// either ends the work. Otherwise it promotes guesses of the kind the region asks for, or lets
// runs of letters and digits vote on their kind. Guesses are added or moved to the front but not
// removed, and list order carries the ranking, so a box's first guess is its current reading.
constexpr uint32_t kRegionLanguage = 4, kRegionKinds = 5;
constexpr uint32_t kValueCodeList = 17;
// The masks share no bit and together cover all 32, so each set bit counts for one side. A value
// of 4 means letters, 2 means digits, and 6 neither.
constexpr uint32_t kLettersMask = 0xFFFFFF05u, kDigitsMask = 0xFAu;
constexpr int kMaxWord = 24;

// A missing region gives 0, which the callers take as no language and no restriction on kinds.
int32_t region_word(int16_t region, uint32_t tag) {
  return region_record(region) ? region_get(region, tag) : 0;
}

bool single(const KDL_GUESS* g) { return g->text[0] && !g->text[1]; }

// The lexicon step on the cluster in mode 2 through the installed seam.
bool lexicon_accepts(KDL_CLUSTER* cluster) {
  if (!cls_lang_hooks.lex_cluster_step) return false;
  KDL_CLUSTER* slot = cluster;
  cls_lang_hooks.lex_cluster_step(&slot, 2);
  if (!slot || !(slot->flags & CLU_ACCEPTED)) return false;
  // The acceptance is taken back off the cluster and passed on only as the return value.
  slot->flags &= ~CLU_ACCEPTED;
  return true;
}

}  // namespace

// An empty text passes for any mask, since no character contradicts it.
bool cls_text_of_kind(const KDL_GUESS* g, uint16_t mask) {
  for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; i++)
    if (!(cls_char_class(g->text[i]) & mask)) return false;
  return true;
}

// Rivals up to 1000 points behind must be of the kind too. With the best at 3000, a rival of
// another kind at 2000 spoils the box; one at 1999 does not.
bool cls_box_of_kind(const KDL_BOX* box, uint16_t mask) {
  const KDL_GUESS* first = box->guesses;
  if (!first || !cls_text_of_kind(first, mask)) return false;
  for (const KDL_GUESS* g = first->next; g; g = g->next)
    if (first->score - g->score <= 1000 && !cls_text_of_kind(g, mask)) return false;
  return true;
}

void cls_promote_kind(uint16_t mask, KDL_BOX* box) {
  KDL_GUESS* first = box->guesses;
  if (!first || cls_text_of_kind(first, mask)) return;
  for (KDL_GUESS** link = &first->next; *link; link = &(*link)->next) {
    KDL_GUESS* g = *link;
    if (!cls_text_of_kind(g, mask)) continue;
    *link = g->next;
    g->next = first;
    // Taking over the former best's score keeps the list in falling order after the move.
    g->score = first->score;
    box->guesses = g;
    return;
  }
}

KDL_BOX* cls_vote_kinds(KDL_BOX* box) {
  auto in_run = [](const KDL_BOX* b) {
    return b && b->guesses && cls_text_of_kind(b->guesses, CHAR_ALNUM);
  };
  int n = 0, d = 0, u = 0, l = 0;
  KDL_BOX* end = box;
  for (; in_run(end); end = end->next) {
    // A box of mixed kinds counts here but in none of the other tallies, so d + u + l can be less
    // than n.
    n++;
    if (cls_box_of_kind(end, CHAR_DIGIT))
      d++;
    else if (cls_box_of_kind(end, CHAR_UPPER))
      u++;
    else if (cls_box_of_kind(end, CHAR_LOWER))
      l++;
  }
  const int half = n / 2;
  for (KDL_BOX* b = box; b != end; b = b->next) {
    const bool first_of_run = b == box;
    if (l > d + u) {
      // The first box of a run may stay a capital. With one capital and four small letters, half
      // is 2, so the boxes after the first are pushed to lower case and the first only to a
      // letter.
      cls_promote_kind(!first_of_run && l > half ? CHAR_LOWER : CHAR_LETTER, b);
    } else if (d < u + l && !cls_box_of_kind(b, CHAR_DIGIT)) {
      cls_promote_kind(u > l ? CHAR_UPPER : CHAR_LETTER, b);
    } else if (d && u && l) {
      // With all three kinds present, a letter in the less frequent case is taken for a misread
      // digit.
      if ((u > l && cls_text_of_kind(b->guesses, CHAR_LOWER)) ||
          (l > u && cls_text_of_kind(b->guesses, CHAR_UPPER)))
        cls_promote_kind(CHAR_DIGIT, b);
    } else if (d > 0 && !cls_box_of_kind(b, CHAR_LETTER)) {
      cls_promote_kind(CHAR_DIGIT, b);
    }
  }
  return end;
}

int cls_pair_rules(KDL_CLUSTER* cluster) {
  KDL_BOX* first = cluster->boxes;
  if (!first || !first->next) return 0;
  if (!first->next->next) {
    const KDL_GUESS* g = first->next->guesses;
    if (g && (cls_char_class(g->text[0]) & 0x0002)) return 0;
  }
  bool added = false;
  for (KDL_BOX* left = first; left->next; left = left->next) {
    KDL_BOX* right = left->next;
    bool has_l[256] = {}, has_r[256] = {};
    int lowest = -1;
    const int8_t* attr = nullptr;
    for (const KDL_GUESS* g = left->guesses; g; g = g->next)
      if (single(g)) {
        has_l[g->text[0]] = true;
        // Ends as the score of the last single-character guess; -1 means the left box has none.
        lowest = g->score;
      }
    for (const KDL_GUESS* g = right->guesses; g; g = g->next)
      if (single(g)) {
        has_r[g->text[0]] = true;
        attr = g->attr;
      }
    if (lowest < 0) continue;
    int8_t pair_attr[2] = {0, 0};
    if (attr) std::memcpy(pair_attr, attr, 2);
    for (uint32_t i = 0; i < cls_lang.pair_count; i++) {
      const uint8_t* e = cls_lang.pairs + 4 * i;
      if (!e[0]) break;
      // Each entry is read as left, right and replacement. It applies only if both boxes offer
      // their character and the left one lacks the replacement.
      if (!has_l[e[0]] || !has_r[e[1]] || has_l[e[2]] || !e[2]) continue;
      const uint8_t text[2] = {e[2], 0};
      if (rec_guess_add(left, text, pair_attr, lowest > 0 ? lowest - 1 : 0, GSRC_PAIR_RULE))
        added = true;
      // Prevents a second copy and also lets a later entry build on the character just added.
      has_l[e[2]] = true;
    }
  }
  // The added guesses stay in the box even when the lexicon refuses.
  return added && lexicon_accepts(cluster) ? 1 : 0;
}

int cls_fill_missing(KDL_CLUSTER* cluster) {
  if (cluster->flags & CLU_DROP_CAP) return 0;
  const uint32_t lang = static_cast<uint32_t>(region_word(cluster->region, kRegionLanguage));
  if (!lang || !cls_lang_hooks.lex_word_known) return 0;
  uint8_t word[kMaxWord + 2];
  int len = 0, gap = -1;
  KDL_BOX* gap_box = nullptr;
  for (KDL_BOX* b = cluster->boxes; b; b = b->next) {
    if (!b->guesses) {
      if (gap_box) return 0;  // more than one gap
      gap_box = b;
      gap = len;
      if (len >= kMaxWord) return 0;
      // The zero holds the gap's place until a candidate is written there. Positions count
      // characters, not boxes, as one guess can hold several.
      word[len++] = 0;
      continue;
    }
    for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
      if (len >= kMaxWord) return 0;
      word[len++] = b->guesses->text[i];
    }
  }
  if (!gap_box || len <= 3) return 0;
  word[len] = 0;
  auto upper = [&](int i) { return i >= 0 && i < len && i != gap && (cls_char_class(word[i]) & CHAR_UPPER); };
  // A capital is tried when the character after the gap is one, or the first two are: "_BC" and
  // "AB_d" qualify, "A_cd" does not.
  const bool capital = upper(gap + 1) || (upper(0) && upper(1));
  for (int i = 0; i < 126 && cls_lang.fset[i]; i++) {
    uint8_t c = cls_lang.fset[i];
    if (capital && c >= 32) c = static_cast<uint8_t>(c - 32);
    word[gap] = c;
    // The first candidate that makes a known word wins, so the order of the language's set decides
    // between several.
    if (cls_lang_hooks.lex_word_known(lang, word) == 0) continue;
    const uint8_t text[2] = {c, 0};
    rec_guess_add(gap_box, text, nullptr, 0, GSRC_CODE_LIST);
    return 1;
  }
  return 0;
}

void cls_filter_cluster(KDL_CLUSTER* cluster) {
  if (cls_pair_rules(cluster)) return;
  if (eng_value_get(kValueCodeList) != 0 && cls_fill_missing(cluster))
    return;
  const uint32_t kinds = static_cast<uint32_t>(region_word(cluster->region, kRegionKinds));
  const bool letters = (kinds & kLettersMask) && !(kinds & kDigitsMask);
  const bool digits = (kinds & kDigitsMask) && !(kinds & kLettersMask);
  bool gap = false;
  for (KDL_BOX* b = cluster->boxes; b; b = b->next) {
    if (!b->guesses) {
      gap = true;
      continue;
    }
    if (letters) cls_promote_kind(CHAR_LETTER, b);
    if (digits) cls_promote_kind(CHAR_DIGIT, b);
  }
  // A gap must end the work here, because the loop below reads each box's first guess without a
  // null check.
  if (letters || digits || gap) return;
  // cls_vote_kinds gets a box that belongs to a run, so it returns a later box or null and the
  // loop moves on.
  for (KDL_BOX* b = cluster->boxes; b;)
    b = cls_text_of_kind(b->guesses, CHAR_ALNUM) ? cls_vote_kinds(b) : b->next;
}
