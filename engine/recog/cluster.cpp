// cluster.cpp: the cluster record, its pool and release, the waiting list
// of the scheduler, the step table and the merge services.
//
//   pool:     clu_pool_init, clu_alloc, clu_destroy, clu_forget_output
//   list:     clu_sched_unlink, clu_sched_insert, clu_sched_waiting
//   steps:    cluster_step_table, clu_est_calls
//   merging:  clu_merge_pair, clu_boxes_concat, clu_merge_into,
//             clu_merge_keep_font, clu_absorb_reset, clu_absorb,
//             clu_merge_unsegmented, clu_boxes_free, counts, boxes,
//             clu_free_work
#include "recog/cluster.h"

#include <core/bbox.h>
#include <core/errors.h>
#include <core/mem.h>

#include <cstring>

#include "recog/box.h"
#include "recog/clupass.h"
#include "recog/estimate.h"
#include "recog/font.h"
#include "recog/fragment.h"
#include "recog/lexcheck.h"
#include "recog/line.h"
#include "recog/posrules.h"
#include "recog/segment.h"
#include "recog/template.h"
#include "recog/vfy.h"
#include "recog/wordpass.h"
#include "recog/wordseg.h"

namespace {

// Manages cluster records from pool to release and joins them in pairs. A cluster sits in two
// independent chains: next/prev, which runs across lines, and list_next/list_prev, the waiting
// list held in clu_sched. A merge moves boxes, fragments and the bounding box into the surviving
// cluster, then passes the emptied record to clu_destroy, which takes it out of both chains, its
// line, and the shared clu_sched and clu_bld states. clu_pool_init has to succeed before clu_alloc
// can return a record.
int gap_rules_step(void* slot, int mode) { return word_gap_rules(static_cast<KDL_CLUSTER**>(slot), mode); }

}  // namespace

// The cluster pass and the gap rules each fill two rows, and the two gap-rule rows carry different
// numbers, so a row is told apart by its position and not by its function.
CLU_STEP cluster_step_table[CLU_STEPS] = {
    {seg_build_word_step, 0, 0x1001, 0x86},  // seg_build_word
    {gap_rules_step, 0, 0x1004, 0},       // word_gap_rules
    {clu_pass, 0x2, 0x1010, 0},           // cluster pass
    {word_pass_step, 0x2, 0x1040, 0},     // word_pass
    {lex_cluster_step, 0, 0x1002, 0},     // lexicon step
    {clu_pass, 0x2, 0x1010, 0},           // cluster pass
    {gap_rules_step, 0x80, 0x1000, 0},    // word_gap_rules
    {font_class_step, 0, 0x8, 0},         // font classes
};

CLU_EST_CALLS clu_est_calls = {
    est_cluster_step, est_learn_from_cluster, est_update, est_merge, est_new, est_destroy, est_class_at,
};
CLU_SCHED clu_sched;
CLU_BUILD clu_bld;

namespace {

int pool_cluster;

KDL_BBOX box_of(const KDL_CLUSTER* c) { return {c->top, c->bottom, c->left, c->right}; }

void set_box(KDL_CLUSTER* c, const KDL_BBOX& b) {
  c->top = b.top;
  c->bottom = b.bottom;
  c->left = b.left;
  c->right = b.right;
}

// Only a changes; b keeps its own box, which callers may still need.
void grow(KDL_CLUSTER* a, const KDL_CLUSTER* b) {
  KDL_BBOX box = box_of(a);
  const KDL_BBOX other = box_of(b);
  prep_box_union(&box, &other);
  set_box(a, box);
}

// With one chain empty the other is returned unchanged, so two empty chains give null.
KDL_FRAGMENT* merge_fragments(KDL_FRAGMENT* a, KDL_FRAGMENT* b) {
  if (!a) return b;
  if (!b) return a;
  KDL_FRAGMENT* tail = nullptr;
  return rec_fragment_merge(a, b, &tail);
}

}  // namespace

// ---- pool ----

int clu_pool_init(void) {
  pool_cluster = mem_pool_create("cluster", MEM_CAT_RECOGNITION, 1, sizeof(KDL_CLUSTER), 80, nullptr);
  return pool_cluster ? KDL_OK : KDL_ERR_NOMEM;
}

// Gives null both before the pool exists and when the pool has no record to give. The zero fill
// matters because clu_destroy follows every link and chain in the record, and null means there is
// nothing to undo.
KDL_CLUSTER* clu_alloc(void) {
  if (!pool_cluster) return nullptr;
  auto* c = static_cast<KDL_CLUSTER*>(mem_pool_alloc(pool_cluster));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

// Moves the builder on to the next cluster of the same line, or to null at the line's end. It
// reads cluster->next, so it has to run while the record is still intact.
void clu_forget_output(KDL_CLUSTER* cluster) {
  if (!cluster || clu_bld.current != cluster) return;
  KDL_CLUSTER* n = cluster->next;
  clu_bld.current = n && n->line == cluster->line ? n : nullptr;
}

// Frees the fragments and boxes still attached to c, so a caller that has handed either chain to
// another cluster must null the pointer first.
void clu_destroy(KDL_CLUSTER* c) {
  if (!c) return;
  if (eng_vfy_is_current(c)) eng_vfy_drop(0);
  if (clu_sched.shown == c) {
    rec_draw_box(1, c);
    clu_sched.shown = nullptr;
  }
  clu_sched_unlink(c);
  // Building must not hand out a record that is gone.
  clu_forget_output(c);
  KDL_CLUSTER* n = c->next;
  KDL_CLUSTER* p = c->prev;
  if (p) p->next = n;
  if (n) n->prev = p;
  // The line's ends fall back to a neighbour only if that neighbour lies on the same line, since
  // next and prev may lead into another one. Removing a line's sole cluster leaves both ends null.
  if (KDL_LINE* l = c->line) {
    if (l->first == c) l->first = n && n->line == l ? n : nullptr;
    if (l->last == c) l->last = p && p->line == l ? p : nullptr;
  }
  for (KDL_FRAGMENT* f = c->fragments; f;) {
    KDL_FRAGMENT* next = f->next;
    rec_fragment_free(f);
    f = next;
  }
  rec_box_chain_free(c->boxes);
  mem_pool_free(pool_cluster, c);
}

// ---- waiting list ----

void clu_sched_unlink(KDL_CLUSTER* c) {
  // A cluster that is not waiting has null links and is neither head nor tail, so it passes
  // through unchanged; clu_destroy relies on this.
  if (!c) return;
  if (c->list_prev) c->list_prev->list_next = c->list_next;
  else if (clu_sched.head == c) clu_sched.head = c->list_next;
  if (c->list_next) c->list_next->list_prev = c->list_prev;
  else if (clu_sched.tail == c) clu_sched.tail = c->list_prev;
  c->list_next = c->list_prev = nullptr;
}

// A null after puts c at the head. c must not be waiting already, because its old links are
// overwritten without being mended.
void clu_sched_insert(KDL_CLUSTER* after, KDL_CLUSTER* c) {
  if (!c) return;
  if (after) {
    c->list_prev = after;
    c->list_next = after->list_next;
    after->list_next = c;
  } else {
    c->list_prev = nullptr;
    c->list_next = clu_sched.head;
    clu_sched.head = c;
  }
  // No successor means c is the new tail, which also covers insertion into an empty list.
  if (c->list_next) c->list_next->list_prev = c;
  else clu_sched.tail = c;
}

int clu_sched_waiting(void) { return clu_sched.head != nullptr; }

// ---- boxes and counts ----

int clu_fragment_count(const KDL_CLUSTER* c) {
  int n = 0;
  for (const KDL_FRAGMENT* f = c ? c->fragments : nullptr; f; f = f->next) n++;
  return n;
}

int clu_box_count(const KDL_CLUSTER* c) {
  int n = 0;
  for (const KDL_BOX* b = c ? c->boxes : nullptr; b; b = b->next) n++;
  return n;
}

// A cluster without boxes ends up with BBOX_EMPTY as its bounds.
void clu_box_recompute(KDL_CLUSTER* c) {
  KDL_BBOX box = BBOX_EMPTY;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    const KDL_BBOX bb{b->top, b->bottom, b->left, b->right};
    prep_box_union(&box, &bb);
  }
  set_box(c, box);
}

void clu_box_from_fragments(KDL_CLUSTER* c) {
  KDL_BBOX box = BBOX_EMPTY;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) prep_box_union(&box, &f->box);
  set_box(c, box);
}

void clu_boxes_free(KDL_CLUSTER* c) {
  if (!c) return;
  rec_box_chain_free(c->boxes);
  c->boxes = nullptr;
}

// Strips the templates, combs and fragments but keeps the boxes themselves and their order. Every
// freed pointer is nulled, so a later clu_destroy does not free it twice.
void clu_free_work(KDL_CLUSTER* c) {
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    tmpl_data_free(b->tmpl);
    b->tmpl = nullptr;
    for (KDL_COMB* k = b->combs; k;) {
      KDL_COMB* next = k->next;
      rec_comb_free(k);
      k = next;
    }
    b->combs = nullptr;
  }
  for (KDL_FRAGMENT* f = c->fragments; f;) {
    KDL_FRAGMENT* next = f->next;
    rec_fragment_free(f);
    f = next;
  }
  c->fragments = nullptr;
}

// ---- merging ----

void clu_boxes_concat(KDL_CLUSTER* left, KDL_CLUSTER* right) {
  // left must be the cluster further left, as its chain comes first. Ownership of the right chain
  // passes over, hence the null in right->boxes.
  if (left->boxes && right->boxes) {
    KDL_BOX* b = left->boxes;
    while (b->next) b = b->next;
    b->next = right->boxes;
    right->boxes = nullptr;
  } else {
    // One side unsegmented: the joined word is segmented afresh.
    clu_boxes_free(left);
    clu_boxes_free(right);
  }
}

void clu_merge_pair(KDL_CLUSTER* a, KDL_CLUSTER* b) {
  // For adjacent clusters only a's own link changes here; the neighbour beyond b is linked back to
  // a when clu_destroy removes b.
  if (a->next == b) a->next = b->next;
  else if (a->prev == b) a->prev = b->prev;
  else if (b->left <= a->left) a->prev = b->prev;
  else a->next = b->next;
  // Keeps the boxes in left-to-right order: with a->left 120 and b->left 80, the chain is built on
  // b and then handed to a. Equal edges count a as the left one.
  if (a->left <= b->left) {
    clu_boxes_concat(a, b);
  } else {
    clu_boxes_concat(b, a);
    a->boxes = b->boxes;
    b->boxes = nullptr;
  }
  // Has to follow the comparison above, because growing a moves its left edge to the smaller of
  // the two.
  grow(a, b);
  a->fragment_flags |= b->fragment_flags;
}

// Takes slots 0 to last inclusive, skips null entries and a itself, and nulls each slot whose
// cluster it destroys.
void clu_absorb(KDL_CLUSTER* a, KDL_CLUSTER** slots, int last) {
  // Verification is dropped before any fragment moves, and also when a itself is the current
  // cluster and stands in the slots.
  for (int i = 0; i <= last; i++)
    if (slots[i] && eng_vfy_is_current(slots[i])) {
      eng_vfy_drop(0);
      break;
    }
  for (int i = 0; i <= last; i++) {
    KDL_CLUSTER* s = slots[i];
    if (!s || s == a) continue;
    a->fragments = merge_fragments(a->fragments, s->fragments);
    a->fragment_flags |= s->fragment_flags;
    // The pointer is cleared without freeing, so the boxes must already have been handed over, as
    // clu_merge_pair does.
    s->boxes = nullptr;
    s->fragments = nullptr;
    slots[i] = nullptr;
    clu_destroy(s);
  }
}

// Clears the font result first, so the joined cluster counts as not yet classed.
void clu_absorb_reset(KDL_CLUSTER* a, KDL_CLUSTER** slots, int last) {
  a->font_class = 0;
  a->font_votes[0] = a->font_votes[1] = 0;
  a->flags &= ~CLU_FONT_DONE;
  clu_absorb(a, slots, last);
}

void clu_merge_into(KDL_CLUSTER** a, KDL_CLUSTER** b) {
  // Joining a chain to itself would close it into a loop, so equal clusters are refused with an
  // error.
  if (*a == *b) {
    err_raise(2, 1001);
    return;
  }
  clu_merge_pair(*a, *b);
  // Redirected before b is destroyed; otherwise clu_forget_output would move the builder past the
  // merged cluster to b's successor.
  if (clu_bld.current == *b) clu_bld.current = *a;
  clu_absorb_reset(*a, b, 0);
}

void clu_merge_keep_font(KDL_CLUSTER** a, KDL_CLUSTER** b) {
  if (*a == *b) {
    err_raise(2, 1001);
    return;
  }
  KDL_CLUSTER* ca = *a;
  KDL_CLUSTER* cb = *b;
  // Counted before clu_merge_pair empties b's chain. The class of the cluster with more boxes
  // wins, a on a tie, and a class of 0 yields to the other: 2 boxes of class 0 against 1 box of
  // class 5 gives 5.
  const bool a_more = clu_box_count(ca) >= clu_box_count(cb);
  const uint16_t first = a_more ? ca->font_class : cb->font_class;
  const uint16_t other = a_more ? cb->font_class : ca->font_class;
  ca->font_class = first ? first : other;
  clu_merge_pair(ca, cb);
  if (clu_bld.current == cb) clu_bld.current = ca;
  clu_absorb(ca, b, 0);
}

// b is gone on return and no slot is cleared for the caller, so its pointer to b must not be used
// again.
void clu_merge_unsegmented(KDL_CLUSTER* a, KDL_CLUSTER* b) {
  if (a == b) {
    // A cluster merged into itself would free what it keeps.
    err_raise(2, 1001);
    return;
  }
  grow(a, b);
  a->fragments = merge_fragments(a->fragments, b->fragments);
  b->fragments = nullptr;
  // CLU_FONT_DONE follows a alone: b's flag is removed before the flags are combined if a lacks
  // it.
  if (!(a->flags & CLU_FONT_DONE)) b->flags &= ~CLU_FONT_DONE;
  a->flags |= b->flags;
  a->fragment_flags |= b->fragment_flags;
  clu_boxes_free(a);
  if (clu_bld.current == b) clu_bld.current = a;
  clu_destroy(b);
}
