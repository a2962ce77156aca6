// eststep.cpp: the estimate step and learning from trusted characters.
//
//   step:      est_cluster_step, est_cluster_pass (all_rejected, check_boxes,
//              big_enough, box_confidence, refresh_strength, unsettled,
//              drop_flagged, learn_strong)
//   learning:  est_learn_from_cluster (learnable)
#include <core/values.h>
#include <page/region.h>

#include <cstring>

#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/cluster.h"
#include "recog/confidence.h"
#include "recog/estimate.h"
#include "recog/filter.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/template.h"
#include "recog/vfy.h"

namespace {

// Decides whether a recognised cluster is settled and feeds what it shows into the line estimate
// and the character templates. est_cluster_step runs est_cluster_pass, which flags doubtful boxes,
// filters or drops guesses and picks a learning mode; a nonzero result, or mode 2, opens the way
// to an optional confidence hook. Control travels in bits on clusters, boxes and guesses:
// check_boxes leaves box flags that unsettled reads later in the same pass, and state bits keep a
// guess from being learned twice.
constexpr uint32_t kUnsettled = 0x1000;       // box flag during the check
constexpr uint32_t kBestDropped = 0x80000;    // box flag
constexpr uint16_t kInEstimate = 0x0040;      // state: learned into the estimate
constexpr uint16_t kToDrop = 0x0100;          // state
constexpr uint16_t kStrong = 0x0800, kKnown = 0x1000;  // source strength marks
constexpr uint16_t kStored = GSRC_VERIFY | kStrong | kKnown;
// Bit 0x8 is the one font_class_step sets once a cluster has its font class, so the full set
// cannot be reached before that.
constexpr uint32_t kSteps = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
constexpr uint8_t kSoftHyphen = 173;

bool is_reject(const KDL_GUESS* g) { return g && g->text[0] == GUESS_REJECT; }

// A box without guesses is not a reject, so one such box makes the answer false.
bool all_rejected(const KDL_CLUSTER* c) {
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (!is_reject(b->guesses)) return false;
  return true;
}

bool group_condition(const KDL_CLUSTER* c) { return c->lex_classes > 0 && (c->lex_classes & 0x80000); }

const KDL_ALTER* entry_of(const KDL_GUESS* g) {
  const auto* t = static_cast<const KDL_MPD*>(g->source);
  if (!t) return nullptr;
  for (const KDL_ALTER* a = t->alternatives; a; a = a->next)
    if (std::memcmp(a->votes, g->attr, 2) == 0 && std::memcmp(a->text, g->text, 6) == 0) return a;
  return nullptr;
}

// Both marks are cleared first, so an entry that lost weight loses them too. Weight 45 gives
// kKnown alone, 60 gives both; without a matching entry the guess stays as it was.
void refresh_strength(KDL_GUESS* g) {
  const KDL_ALTER* a = entry_of(g);
  if (!a) return;
  g->score = word_match_score(g->source_value, a, 0);
  g->sources &= uint16_t(~(kStrong | kKnown));
  if (a->weight >= 30) g->sources |= kKnown;
  if (a->weight >= 60) g->sources |= kStrong;
}

// The typical size a reject-marked box is measured against.
void typical_size(const KDL_CLUSTER* c, bool rejected, int* width, int* height) {
  const KDL_LINE* l = c->line;
  if (l && rejected && l->first == c && l->last == c) {
    const KDL_LINE* p = l->prev;
    const KDL_LINE* n = l->next;
    // A rejected cluster alone on its line has only itself behind the line's statistics, so a
    // neighbouring line is used: the one with the larger gap, the previous one on a tie.
    l = !p || (n && n->size_stats.char_gap > p->size_stats.char_gap) ? n : p;
  }
  *width = l ? l->size_stats.typical_width : 0;
  *height = l ? l->size_stats.typical_height : 0;
  // Falls back to 1/32 inch, which is 9 pixels at 300 dpi.
  if (*width == 0 || *height == 0) {
    *width = est_page.x_dpi / 32;
    *height = est_page.y_dpi / 32;
  }
}

bool big_enough(const KDL_BOX* b, const KDL_CLUSTER* c, bool rejected) {
  int w, h;
  typical_size(c, rejected, &w, &h);
  return b->bottom - b->top + 1 > h / 2 || b->right - b->left + 1 > w - w / 4;
}

int box_confidence(const KDL_BOX* b, int mode) {
  const KDL_GUESS* best = b->guesses;
  const KDL_GUESS* second = best->next;
  bool ambiguous = second && second->score + 1000 > best->score && std::memcmp(second->text, best->text, 6) != 0;
  if (!ambiguous && (best->sources & GSRC_ALTERNATIVE)) {
    // An alternative is also ambiguous when a rival alternative's source value is below the best
    // one's plus 20. Outside mode 2 the rival must still have its source.
    for (const KDL_GUESS* g = second; g && !ambiguous; g = g->next)
      ambiguous = (g->sources & GSRC_ALTERNATIVE) && g->source_value < best->source_value + 20 &&
                  (mode == 2 || rec_guess_has_source(g));
  }
  // The cap of 1000 lies below the 3000 that check_boxes asks for, so an ambiguous box cannot pass
  // on confidence.
  return ambiguous && best->score > 1000 ? 1000 : best->score;
}

// Goes through all boxes even after a failure, because unsettled later relies on each box's flag
// being up to date.
bool check_boxes(KDL_CLUSTER* c, bool rejected, int mode) {
  bool passes = true;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    b->flags |= kUnsettled;
    KDL_GUESS* best = b->guesses;
    if (!best) {
      passes = false;
      continue;
    }
    if (is_reject(best)) {
      const bool big = big_enough(b, c, rejected);
      const KDL_GUESS* second = best->next;
      if (big && mode == 2) {
        passes = false;
      } else if (big && second && (second->sources & kStrong) && second->score >= 1000) {
        // The strong runner-up takes the reject's place, but the box stays unsettled and the check
        // fails for this pass.
        b->guesses = best->next;
        rec_guess_free(best);
        passes = false;
      } else {
        b->flags &= ~kUnsettled;
      }
      continue;
    }
    // Mode 2 refreshes even high scores, since the next test reads the marks that refresh_strength
    // sets.
    if (best->score < 3000 || mode == 2) refresh_strength(best);
    if (mode == 2 && !(best->sources & kStored)) {
      passes = false;
      continue;
    }
    if (box_confidence(b, mode) >= 3000 || ((c->flags & CLU_ACCEPTED) && !(c->lex_flags & 0x8)))
      b->flags &= ~kUnsettled;
    else
      passes = false;
  }
  return passes;
}

bool unsettled(KDL_CLUSTER* c, int mode) {
  bool any = false;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!(b->flags & kUnsettled)) continue;
    const KDL_GUESS* best = b->guesses;
    bool settled = false;
    if (best) {
      const uint8_t ch = best->text[0];
      settled = (cls_char_class(ch) & (0x180C | 0x20)) || ch == kSoftHyphen || !best->next;
      if (settled && mode == 2 && !(best->sources & kStored)) {
        // An entry whose key equals this cluster's own word hash does not vouch for the guess.
        const KDL_ALTER* a = entry_of(best);
        settled = a && a->key != int32_t(c->word_hash);
      }
    }
    if (settled) b->flags &= ~kUnsettled;
    else any = true;
  }
  if (any && mode == 2) c->flags &= ~uint32_t(CLU_ACCEPTED);
  return any;
}

bool drop_flagged(KDL_CLUSTER* c) {
  bool dropped = false;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_GUESS* best = b->guesses;
    if (!best || !(best->state & kToDrop)) continue;
    b->guesses = best->next;
    rec_guess_free(best);
    b->flags |= kBestDropped;
    dropped = true;
  }
  // Clearing 0x1 breaks the full step set, so the cluster cannot get past the kSteps test until
  // that bit is set again.
  if (dropped) c->flags &= ~uint32_t(0x1 | CLU_ACCEPTED | 0x200);
  return dropped;
}

bool learnable(const KDL_CLUSTER* c) {
  if (c->flags & 0x20000) return false;
  int chars = 0;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    if (!b->guesses) continue;
    for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++, chars++) {
      const uint8_t ch = b->guesses->text[i];
      if ((cls_char_class(ch) & CHAR_ALNUM) && ch != 'i' && ch != 'l' && ch != 'I' && ch != '1') return true;
    }
  }
  return chars == 1;
}

void learn_strong(KDL_CLUSTER* c) {
  if (!learnable(c)) return;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_GUESS* g = b->guesses;
    if (!g || (g->state & GSTATE_LEARNED) || g->score <= 850) continue;
    // The lead must exceed 400: 1200 over 800 is refused, 1200 over 799 is learned.
    if (g->next && g->score - g->next->score <= 400) continue;
    tmpl_learn(b, g, 0, 0);
    g->state |= GSTATE_LEARNED;
  }
}

void filter(KDL_CLUSTER* c) { cls_filter_cluster(c); }

int region_attr7(const KDL_CLUSTER* c) {
  const KDL_REGION* r = c->region > 0 ? region_record(c->region) : nullptr;
  return r ? r->attr7 : 0;
}

}  // namespace

int est_cluster_step(KDL_CLUSTER** slot, int mode) {
  KDL_CLUSTER* c = *slot;
  if (!c) return 0;
  const int r = est_cluster_pass(c, mode);
  if (!eng_value_get(10)) return r;
  if ((r || mode == 2) && est_hooks.confidence_step && est_hooks.confidence_step(c)) {
    if (eng_vfy_pending) eng_vfy_advance();
    eng_vfy_collect(slot);
    // The slot is read again because collecting may have emptied it; the old pointer c must not be
    // used from here on.
    if (!*slot) return 0;
    est_learn_from_cluster(*slot, 2);
    return 1;
  }
  return r;
}

int est_cluster_pass(KDL_CLUSTER* c, int mode) {
  if (!c->boxes) return 0;
  const bool rejected = all_rejected(c);
  // Leaves out 0x8, so even a finished cluster still waits for its font class at the kSteps test.
  constexpr uint32_t kDone = 0x1 | 0x2 | 0x4 | 0x10 | CLU_ACCEPTED;
  bool failed = false;
  if ((c->flags & CLU_FINISHED) && !rejected) {
    c->flags |= kDone;
  } else if (check_boxes(c, rejected, mode)) {
    if (c->flags & CLU_FINISHED) c->flags |= kDone;
  } else {
    failed = true;
  }
  if ((c->lex_flags & 0x8) && mode != 2) c->flags &= ~uint32_t(CLU_ACCEPTED | 0x200);
  const bool words = c->flags & (CLU_ACCEPTED | 0x200);
  if (!words && mode == 2) filter(c);
  if (c->flags == 0) return 0;
  // Mode 3 feeds the line estimate and gaps but no templates, as the cluster may still be turned
  // down below.
  est_learn_from_cluster(c, 3);
  if (mode != 2 && (c->flags & (CLU_ACCEPTED | 0x200)) && drop_flagged(c)) return 0;
  if (mode == 0) {
    if (!c->line || !c->line->estimate) return 0;
    if (c->flags & 0x200) {
      est_learn_from_cluster(c, 0);
      return 0;
    }
    if ((c->flags & (kSteps | CLU_ACCEPTED)) != (kSteps | CLU_ACCEPTED)) return 0;
    if (c->line->last == c) {
      est_learn_from_cluster(c, 4);
      return 0;
    }
  }
  // An accepted cluster without a font class is learned from now, and the pass ends before the
  // step test could hold it back.
  if ((c->flags & CLU_ACCEPTED) && !(c->flags & CLU_FINISHED) && c->font_class == 0) {
    est_learn_from_cluster(c, 1);
    return 0;
  }
  if ((c->flags & kSteps) != kSteps) return 0;
  if ((c->flags & CLU_ACCEPTED) || (c->fragment_flags & 0x20)) {
    est_learn_from_cluster(c, c->word_hash ? 1 : 0);
  } else if ((region_attr7(c) == 0 && mode != 2) || (mode == 2 && group_condition(c))) {
    learn_strong(c);
  }
  if (c->flags & 0x4000) return 0;
  if (c->fragment_flags & 0x20) return 1;
  if (failed && !(c->flags & CLU_ACCEPTED) && !group_condition(c)) return 0;
  // The order of tests matters: unsettled runs only for an accepted cluster that failed, and in
  // mode 2 it withdraws the acceptance itself.
  if ((c->flags & CLU_ACCEPTED) && failed && unsettled(c, mode) && (mode == 2 || !(c->flags & 0x800))) return 0;
  if (!(c->flags & CLU_ACCEPTED) && (c->flags & 0x800)) return 0;
  // Mode 2 has already filtered such a cluster near the top of the pass.
  if (!(c->flags & (CLU_ACCEPTED | 0x200)) && mode != 2) filter(c);
  return 1;
}

// Modes 3 and 4 skip the templates and 4 also skips the gaps; other modes are handed on to
// tmpl_learn. Without a line estimate, templates can still be learned.
void est_learn_from_cluster(KDL_CLUSTER* c, int learn_mode) {
  if (!c || !learnable(c)) return;
  KDL_ESTIMATE* e = c->line ? c->line->estimate : nullptr;
  bool trusted = false;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_GUESS* g = b->guesses;
    if (!g || (g->sources & GSRC_WORD_BOX) || std::memchr(g->text, GUESS_REJECT, GUESS_TEXT_MAX)) continue;
    trusted = true;
    if (!(g->state & kInEstimate) && e && !(c->flags & CLU_DROP_CAP)) {
      if (!(b->flags & 0x800)) est_merge(c, b, e);
      if (c->fragment_flags & 0x20) est_learn_slant(c, e);
      // Set even when box flag 0x800 kept the box out of the merge, so the guess is not tried
      // again.
      g->state |= kInEstimate;
    }
    if (!(g->state & GSTATE_LEARNED) && learn_mode != 3 && learn_mode != 4) {
      tmpl_learn(b, g, learn_mode, int32_t(c->word_hash));
      g->state |= GSTATE_LEARNED;
    }
  }
  if (learn_mode != 4 && trusted && e && !(c->fragment_flags & 0x20)) est_learn_gaps(c, e);
}
