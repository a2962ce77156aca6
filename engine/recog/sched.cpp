// sched.cpp: the cluster scheduler.
//
//   state:     clu_sched_init, clu_sched_reset, clu_page_mode_setup
//   running:   clu_schedule, clu_wait_reason, clu_force_head, clu_run_steps
//   finishing: clu_finish, clu_reduce_candidates, clu_progress
//
// New clusters come from cluster building; each gets its first sweep over
// the step table at once and then waits in the waiting list until the
// estimate step calls it complete, the page has shown enough, or it is
// forced. One finished cluster is handed out per call.
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"
#include "recog/line.h"
#include "recog/span.h"
#include "recog/template.h"
#include "recog/vfy.h"

namespace {

// Sweeps of one run when step 0 never reports its words built: the first
// and at most three more.
constexpr int kMaxSweeps = 4;

uint32_t state_word(void) { return uint32_t(eng_status_get(1)); }
bool stop_requested(void) { return state_word() & 0x4; }
bool spans_low(void) { return span_pool.free_count < span_pool.low_water; }

uint32_t learned_count(void) { return tmpl_current ? tmpl_current->alternatives_total : 0; }

// Without an estimator the answer is 0, not complete, so clusters then leave the list only by
// other ways, such as being forced. The slot is passed by address because the call may change it;
// clu_run_steps reads it again afterwards.
int est_ask(KDL_CLUSTER** slot, int mode) {
  return clu_est_calls.cluster_step ? clu_est_calls.cluster_step(slot, mode) : 0;
}

void est_learn(KDL_CLUSTER* c, int mode) {
  if (clu_est_calls.learn_from_cluster && c) clu_est_calls.learn_from_cluster(c, mode);
}

void completed(void) {
  eng_status_set(3, 1);
  // Comes second because clu_progress reads status 3.
  clu_progress();
}

// Takes over the cluster held for verification: 1 with it finished.
bool take_verified(KDL_CLUSTER** out) {
  KDL_CLUSTER* c = eng_vfy_submit();
  if (!c) return false;
  // Learning has to come before clu_finish, which cuts each box down to one guess.
  est_learn(c, 2);
  clu_finish(c, out);
  return true;
}

// Passes the box shown before to rec_draw_box again ahead of the new one. shown must not outlive
// its cluster, so clu_finish and clu_run_steps clear it.
void show(KDL_CLUSTER* c) {
  if (clu_sched.shown == c) return;
  if (clu_sched.shown) rec_draw_box(1, clu_sched.shown);
  clu_sched.shown = c;
  rec_draw_box(1, c);
}

bool first_learned(const KDL_CLUSTER* c) {
  return c && c->boxes && c->boxes->guesses && (c->boxes->guesses->state & 0x0008);
}

}  // namespace

int clu_sched_init(void) {
  clu_sched_reset();
  clu_sched.max_passes = 4;
  return 0;
}

// Forgets the waiting clusters without freeing them and leaves max_passes as it is.
void clu_sched_reset(void) {
  clu_sched.head = clu_sched.tail = nullptr;
  clu_sched.pending = 0;
  clu_sched.shown = nullptr;
  eng_vfy_pending = 0;
  // Building's queue and current word lie in the recognition pools that
  // the clean-up clears: nothing may point into them afterwards.
  clu_bld.queue = nullptr;
  clu_bld.current = nullptr;
}

void clu_page_mode_setup(void) { clu_sched.max_passes = eng_value_get(16) == 3 ? 5 : 4; }

// 0 means the cluster may run now. 1 waits for more learning or building, 2 for clusters queued
// above it, and 3 is out of passes and leaves only by force.
int clu_wait_reason(const KDL_CLUSTER* c) {
  switch (c->schedule_state) {
    case CLU_STATE_READY:
      return 0;
    case CLU_STATE_DEFERRED:
      // Either limit ends the wait. Deferred with 10 learned and 3 batches taken, a cluster runs
      // again at 42 learned or at batch 9.
      return learned_count() < c->retry_templates && clu_bld.batches_taken < c->retry_batch ? 1 : 0;
    case CLU_STATE_FIRST_DONE: {
      const KDL_LINE* l = c->line;
      if (l && l->estimate && l->next) return 0;
      return l && clu_queued_above(c->region, l->bottom) ? 2 : 0;
    }
    case CLU_STATE_LIMIT:
      return 3;
    default:
      return 0;
  }
}

// Hands back the head in *slot, to be finished by the caller whatever the steps answered. A null
// slot means the list was empty or a step used the cluster up.
void clu_force_head(KDL_CLUSTER** slot) {
  *slot = clu_sched.head;
  KDL_CLUSTER* c = *slot;
  if (!c) return;
  for (const KDL_BOX* b = c->boxes; b; b = b->next)
    if (b->flags & 0x42) return;
  if (clu_run_steps(slot, 1) != 0 && *slot) clu_run_steps(slot, 2);
}

// Returns 0 when the cluster is complete, otherwise the reason it now waits (1 deferred, 2 first
// run done, 3 out of passes). -1 means that the slot is empty or that a mode 2 run ended without
// completion.
int clu_run_steps(KDL_CLUSTER** slot, int mode) {
  KDL_CLUSTER* c = *slot;
  if (!c) return -1;
  const int ask = c->schedule_state == CLU_STATE_FIRST_DONE ? 0 : mode == 2 ? 1 : mode;
  // Asked before any step runs, since what was learned meanwhile may already complete the cluster.
  if (est_ask(slot, ask)) {
    completed();
    return 0;
  }
  if (!(c = *slot)) return -1;
  // Flags choose the table rows, so the bits cleared here decide which steps this run can repeat.
  // The choice needs the old state, which the next statement overwrites.
  if (c->schedule_state == CLU_STATE_FIRST_DONE) c->flags &= ~uint32_t(0x4 | 0x10 | 0x40);
  else if (c->schedule_state == CLU_STATE_DEFERRED && !(c->flags & CLU_ACCEPTED)) c->flags &= ~uint32_t(0x1 | 0x10);
  else if (mode == 2) c->flags &= ~uint32_t(0x1 | 0x10);
  c->schedule_state = CLU_STATE_READY;
  c->passes++;
  for (int sweep = 0; sweep < kMaxSweeps; sweep++) {
    for (const CLU_STEP& s : cluster_step_table) {
      // Read afresh for each row: an earlier routine or its clear_after may have opened or closed
      // this one.
      const uint32_t f = c->flags;
      if ((f & s.must_set) != s.must_set || (f & s.must_clear)) continue;
      if (!s.routine) continue;
      show(c);
      s.routine(slot, mode);
      // A routine may replace the cluster or use it up, so c has to be taken from the slot again
      // before its flags are touched.
      c = *slot;
      if (!c) {
        clu_sched.shown = nullptr;
        return -1;
      }
      c->flags &= ~s.clear_after;
    }
    if (c->flags & (CLU_WORDS_BUILT | CLU_FINISHED)) break;
  }
  if (c->fragment_flags & CLU_FF_RESEGMENT) {
    c->fragment_flags &= uint16_t(~CLU_FF_RESEGMENT);
    // The request is used up here, and the words count as not built so that a later run can build
    // them anew.
    c->flags &= ~CLU_WORDS_BUILT;
  }
  c->retry_templates = learned_count() + 32;
  if (est_ask(slot, mode)) {
    completed();
    return 0;
  }
  if (!(c = *slot)) return -1;
  if (mode == 2) return -1;
  if (mode == 0) {
    c->schedule_state = CLU_STATE_FIRST_DONE;
    return 2;
  }
  // With max_passes 4, a cluster counted from 0 has its first run, is deferred after passes 2 and
  // 3, and reaches the limit at pass 4.
  if (c->passes < clu_sched.max_passes) {
    c->schedule_state = CLU_STATE_DEFERRED;
    // The first deferral waits six batches at most. A later one sets the batch limit out of reach,
    // which leaves the learned count to end the wait.
    c->retry_batch = c->retry_batch == 0 ? uint16_t(clu_bld.batches_taken + 6) : uint16_t(65535);
    return 1;
  }
  c->schedule_state = CLU_STATE_LIMIT;
  return 3;
}

// Leaves at most one guess per box and returns 1 when the whole cluster is rejected. A cluster
// without boxes is not rejected.
int clu_reduce_candidates(KDL_CLUSTER* c) {
  if (!(c->flags & CLU_ACCEPTED)) {
    // A cluster with neighbours on both sides has one more state bit that can protect a guess from
    // rejection.
    const bool inside = c->next && c->prev;
    const uint16_t keep_mask = inside ? 0x0810 : 0x0800;
    bool all = c->boxes != nullptr;
    // Every box must have a reject guess ahead of any protected one; a box without guesses fails
    // this, and one failure ends the search.
    for (const KDL_BOX* b = c->boxes; b && all; b = b->next) {
      bool rejected = false;
      for (const KDL_GUESS* g = b->guesses; g; g = g->next) {
        if (g->text[0] == GUESS_REJECT) {
          rejected = true;
          break;
        }
        if (g->state & keep_mask) break;
      }
      all = rejected;
    }
    if (all) {
      for (KDL_BOX* b = c->boxes; b; b = b->next) {
        // Found for every box, since the loop above has just proved it; the other guesses are
        // freed around it.
        KDL_GUESS* keep = b->guesses;
        while (keep && keep->text[0] != GUESS_REJECT) keep = keep->next;
        for (KDL_GUESS* g = b->guesses; g;) {
          KDL_GUESS* n = g->next;
          if (g != keep) rec_guess_free(g);
          g = n;
        }
        b->guesses = keep;
        if (keep) keep->next = nullptr;
      }
      return 1;
    }
  }
  bool all = c->boxes != nullptr;
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    KDL_GUESS* g = b->guesses;
    if (g) {
      // The usual case: the first guess wins and the rest of the chain is freed.
      rec_guess_free_list(g->next);
      g->next = nullptr;
    }
    if (!g || g->text[0] != GUESS_REJECT) all = false;
  }
  return all ? 1 : 0;
}

// Hands c to the caller. The guesses are cut first because the drawing and the counts below work
// from the single one left, and c must be off the waiting list before it is given away.
void clu_finish(KDL_CLUSTER* c, KDL_CLUSTER** out) {
  *out = c;
  const int rejected = clu_reduce_candidates(c);
  clu_sched_unlink(c);
  rec_draw_box(3, c);
  rec_draw_text(c);
  if (clu_sched.shown == c) clu_sched.shown = nullptr;
  // A rejected cluster gives back its entries in the built and done counts and reports no
  // characters.
  if (rejected) {
    eng_status_set(2, -1);
    eng_status_set(3, -1);
    return;
  }
  // Both counts start at 1. Boxes reading "a" and "rn" and one without a guess give chars 5 and
  // fresh 4; a reclassified box adds to chars only.
  int32_t chars = 1, fresh = 1;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    const KDL_GUESS* g = b->guesses;
    if (!g) {
      chars++;
      continue;
    }
    if (g->text[0] == GUESS_REJECT) continue;
    int n = 0;
    while (n < GUESS_TEXT_MAX && g->text[n]) n++;
    chars += n;
    if (!(b->flags & BOX_RECLASSIFY)) fresh += n;
  }
  eng_status_set(4, chars);
  eng_status_set(5, fresh);
}

int32_t clu_progress(void) {
  const int64_t lowest = clu_bld.lowest_row;
  const int64_t built = eng_status_get(2), done = eng_status_get(3);
  // 64 bits: 100 x done x lowest passes 32 bits on large dense pages.
  int64_t value = 0;
  // The share of clusters done times the share of rows reached: 40 of 50 done at row 1000 of 2000
  // gives 40. If nothing is built or the page has no rows, it stays 0.
  if (lowest > 0) {
    const int64_t div = built * int64_t(clu_sched.page_rows);
    if (div > 0) value = 100 * done * lowest / div;
  } else if (built > 0) {
    value = 100 * done / built;
  }
  const int32_t v = value > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(value);
  eng_status_set(6, v);
  return v;
}

// Returns 0 with one finished cluster in *out, or a negative code with *out null. Each round tries
// the cheapest source first: the verifier, then the waiting list, then forcing, and only then
// building. pending carries a reason or end code from one round or call to the next.
int clu_schedule(KDL_CLUSTER** out) {
  *out = nullptr;
  for (;;) {
    // 1. A cluster the verifier has answered goes first.
    if (eng_value_get(10) == 0 && eng_vfy_current() && take_verified(out)) return 0;
    // 2.
    if (eng_vfy_pending) eng_vfy_advance();
    // 3.
    C_interact(1);
    // Checked right after the host had its turn, so a stop set there takes effect before more work
    // is done.
    if (stop_requested()) {
      rec_recognition_cleanup();
      return -6;
    }
    // 4.
    if (!clu_sched.head) {
      int32_t& p = clu_sched.pending;
      // Both only ask for the list to be forced out, and it is already empty.
      if (p == 1 || p == -1) p = 0;
      if ((p == -6 || p == -4) && eng_vfy_current() && take_verified(out)) return 0;
      if (p != 0) {
        const int32_t code = p;
        // Cleared before the return so that the code is reported once.
        p = 0;
        C_interact(1);
        return code;
      }
    }
    // 5. The walk over the waiting list.
    int passed = 0;
    if (clu_sched.pending != -1) {
      for (KDL_CLUSTER* c = clu_sched.head; c;) {
        if (int32_t(c->serial) <= eng_value_get(15)) {
          // Clusters up to this serial may not wait any longer. The head of the list is the one
          // forced, even if c stands further down.
          KDL_CLUSTER* s = nullptr;
          clu_force_head(&s);
          if (s) {
            clu_finish(s, out);
            return 0;
          }
          break;
        }
        if (clu_wait_reason(c) == 0) {
          KDL_CLUSTER* s = c;
          if (clu_run_steps(&s, 1) == 0) {
            clu_finish(s, out);
            return 0;
          }
          // The cluster is gone, and with it the link to the next one, so the walk ends for this
          // round.
          if (!s) break;
          c = s->list_next;
        } else {
          // Clusters that have had only their first run are left out: they wait for the lines
          // above and not for learning.
          if (c->schedule_state != CLU_STATE_FIRST_DONE) passed++;
          c = c->list_next;
        }
      }
    }
    // 6.
    if (clu_sched.pending == 0 && eng_value_get(10) != 0 && passed > 20) clu_sched.pending = 1;
    // 7.
    if (clu_sched.pending != 0) {
      int32_t& p = clu_sched.pending;
      bool skip_force = false;
      // Memory has recovered, so the waiting clusters need not be pushed out.
      if (p == -1 && !mem_is_low() && !spans_low()) p = 0;
      // The older clusters are out and the head has had only its first run; building more serves
      // it better than forcing.
      if (p == 1 && clu_sched.head && clu_sched.head->schedule_state == CLU_STATE_FIRST_DONE) {
        p = 0;
        skip_force = true;
      } else if (p == -4) {
        p = 0;
        skip_force = true;
      }
      if (!skip_force) {
        // One cluster per call leaves here, with pending untouched so that the next call goes on.
        // A null slot moves on to the new head.
        while (clu_sched.head) {
          KDL_CLUSTER* s = nullptr;
          clu_force_head(&s);
          if (s) {
            clu_finish(s, out);
            return 0;
          }
        }
        if ((p == -6 || p == -4) && eng_vfy_current() && take_verified(out)) return 0;
        const int32_t was = p;
        p = 0;
        // An end code is reported only now, after the waiting list has been emptied.
        if (was != 0 && was != 1) return was;
      }
    }
    // 8. Build.
    {
      KDL_LINE* chosen = nullptr;
      for (;;) {
        KDL_CLUSTER* c = nullptr;
        const int code = clu_build(&c);
        if (code != 0) {
          // Kept for the next round, which lets the waiting clusters out before the code is
          // returned.
          clu_sched.pending = code;
          break;
        }
        eng_status_set(2, 1);
        clu_sched.pending = 0;
        C_interact(1);
        if (stop_requested()) break;
        c->flags = CLU_PASS_DONE | CLU_WPASS_DONE;
        // Listed before its first run because clu_finish unlinks it if that run completes it.
        clu_sched_insert(clu_sched.tail, c);
        KDL_CLUSTER* s = c;
        if (clu_run_steps(&s, 0) == 0) {
          clu_finish(s, out);
          return 0;
        }
        if (mem_is_low()) {
          clu_sched.pending = -1;
          break;
        }
        if (s && first_learned(s)) break;
        // Building goes on until a cluster falls on another line than the first one of this batch,
        // then the waiting list gets its turn.
        if (s && chosen && s->line != chosen) break;
        if (!chosen && s) chosen = s->line;
      }
    }
    // 9.
    if (clu_sched.pending == -1 && mem_is_low() && !clu_sched.head) {
      const int32_t built = eng_status_get(2);
      // Memory is low, nothing waits, and no cluster was built since the last such check, so
      // another round would change nothing. The host is told, and if spans are still short status
      // 1 is given the value stop_requested tests for.
      if (built == clu_sched.built_at_check) {
        C_interact(4);
        if (!stop_requested() && spans_low()) {
          C_interact(5);
          eng_status_set(1, 4);
        }
      } else {
        clu_sched.built_at_check = built;
      }
    }
    // 10.
    if (clu_sched.pending == -8) {
      clu_sched.pending = 0;
      return -8;
    }
  }
}
