// i_bndbox.cpp: connected components by a two-row run sweep.
//
//   i_bndbox      components as boxes with counts
//   pm_cc_sweep   the sweep (shared with i_ccruns)
//
// The sweep keeps the runs of the previous and the current row and the
// components still open. Runs of the previous row that meet one run of the
// current row are merged first (union-find with path halving); then every
// run of the current row takes the component of the runs above it, and a
// component that no run of the current row continues is closed.
#include <pixmill/shros.h>

#include "ccsweep.h"

namespace {

struct PmComp {
  int32_t first_col, first_row, last_col, last_row;
  int32_t refs;      // runs of the previous row that belong to it
  int32_t pixels, runs;
  int32_t run_col, run_row;  // first pixel in row order
  int32_t sorted;    // run list in delivery order (no merge since)
  PmComp* merged;    // survivor this record was merged into
  PmComp* absorbed;  // records merged into this one (freed with it)
  PmComp* absorbed_tail;
  PmComp* absorbed_next;
  PM_RUN* run_head;  // i_ccruns: the component's runs, newest first
  PM_RUN* run_tail;
};

enum { CC_COMPS_PER_BLOCK = 128, CC_RUNS_PER_BLOCK = 256 };

struct Sweep {
  PM_HEAP* comps = nullptr;
  PM_HEAP* runs = nullptr;
  PM_HEAP* kept = nullptr;  // i_ccruns: run copies of the components
  bool keep_runs = false;
  int c = 0;
  unsigned min_w = 0, min_h = 0;
  void* user = nullptr;
  PM_BNDBOX_FN bndbox_fn = nullptr;
  PM_CCRUNS_FN ccruns_fn = nullptr;
};

PmComp* comp_find(PmComp* c) {
  while (c->merged) {
    if (c->merged->merged) c->merged = c->merged->merged;
    c = c->merged;
  }
  return c;
}

// Delivery order: last row first, right to left within a row.
bool run_before(const PM_RUN* a, const PM_RUN* b) {
  return a->row > b->row || (a->row == b->row && a->first > b->first);
}

bool comp_keep_run(Sweep& s, PmComp* c, const PM_RUN* run, int row) {
  void* rec;
  if (i_heap_get(s.kept, &rec) != 0) return false;
  auto* k = static_cast<PM_RUN*>(rec);
  k->first = run->first;
  k->last = run->last;
  k->row = row;
  k->owner = c;
  if (c->run_head && !run_before(k, c->run_head)) c->sorted = 0;
  k->next = c->run_head;
  c->run_head = k;
  if (!c->run_tail) c->run_tail = k;
  return true;
}

// A component started by `run` of `row`.
PmComp* comp_new(Sweep& s, const PM_RUN* run, int row) {
  void* rec;
  if (i_heap_get(s.comps, &rec) != 0) return nullptr;
  auto* c = static_cast<PmComp*>(rec);
  *c = PmComp{};
  c->first_col = run->first;
  c->last_col = run->last;
  c->first_row = c->last_row = row;
  c->refs = 1;
  c->pixels = run->last - run->first + 1;
  c->runs = 1;
  c->run_col = run->first;
  c->run_row = row;
  c->sorted = 1;
  if (s.keep_runs && !comp_keep_run(s, c, run, row)) {
    void* v = c;
    i_heap_put(s.comps, &v);
    return nullptr;
  }
  return c;
}

// Adds a run of `row` to c; `ref` is 1 when the run is one more reference.
bool comp_add_run(Sweep& s, PmComp* c, const PM_RUN* run, int row, int ref) {
  if (s.keep_runs && !comp_keep_run(s, c, run, row)) return false;
  if (run->first < c->first_col) c->first_col = run->first;
  if (run->last > c->last_col) c->last_col = run->last;
  if (row > c->last_row) c->last_row = row;
  c->pixels += run->last - run->first + 1;
  c->runs += 1;
  c->refs += ref;
  return true;
}

// Merges two roots; the one whose first pixel comes first in row order
// survives. Returns the survivor.
PmComp* comp_merge(PmComp* a, PmComp* b) {
  if (b->run_row < a->run_row || (b->run_row == a->run_row && b->run_col < a->run_col)) {
    PmComp* t = a;
    a = b;
    b = t;
  }
  if (b->first_col < a->first_col) a->first_col = b->first_col;
  if (b->last_col > a->last_col) a->last_col = b->last_col;
  if (b->first_row < a->first_row) a->first_row = b->first_row;
  if (b->last_row > a->last_row) a->last_row = b->last_row;
  a->pixels += b->pixels;
  a->runs += b->runs;
  a->refs += b->refs;
  b->merged = a;
  // b and the records it absorbed go to a's list.
  PmComp* head = b;
  PmComp* tail = b;
  if (b->absorbed) {
    b->absorbed_next = b->absorbed;
    tail = b->absorbed_tail;
  }
  tail->absorbed_next = a->absorbed;
  if (!a->absorbed) a->absorbed_tail = tail;
  a->absorbed = head;
  b->absorbed = b->absorbed_tail = nullptr;
  if (b->run_head) {
    b->run_tail->next = a->run_head;
    if (!a->run_head) a->run_tail = b->run_tail;
    a->run_head = b->run_head;
    a->sorted = 0;
    b->run_head = b->run_tail = nullptr;
  }
  return a;
}

PM_RUN* runs_sort(PM_RUN* list) {
  // Merge sort of a singly linked list (recursion depth log n).
  if (!list || !list->next) return list;
  PM_RUN* slow = list;
  for (PM_RUN* fast = list->next; fast && fast->next; fast = fast->next->next)
    slow = slow->next;
  PM_RUN* b = runs_sort(slow->next);
  slow->next = nullptr;
  PM_RUN* a = runs_sort(list);
  PM_RUN* out = nullptr;
  PM_RUN** tail = &out;
  while (a && b) {
    if (run_before(b, a)) {
      *tail = b;
      b = b->next;
    } else {
      *tail = a;
      a = a->next;
    }
    tail = &(*tail)->next;
  }
  *tail = a ? a : b;
  return out;
}

// Closes a component at sweep row r: delivers it when large enough and
// returns its records to the pools. Returns the callback's value.
int comp_close(Sweep& s, PmComp* c, int r) {
  const unsigned w = unsigned(c->last_col - c->first_col + 1);
  const unsigned h = unsigned(r - c->first_row);
  int stop = 0;
  if (w >= s.min_w && h >= s.min_h) {
    if (s.keep_runs) {
      if (!c->sorted) c->run_head = runs_sort(c->run_head);
      stop = s.ccruns_fn(s.user, c->first_col, c->first_row, int(w), int(h), c->run_head);
    } else {
      stop = s.bndbox_fn(s.user, c->first_col, c->first_row, int(w), int(h), c->pixels,
                         c->runs, c->run_col, c->run_row);
    }
  }
  if (s.keep_runs) {
    for (PM_RUN* k = c->run_head; k;) {
      PM_RUN* next = k->next;
      void* v = k;
      i_heap_put(s.kept, &v);
      k = next;
    }
  }
  for (PmComp* m = c->absorbed; m;) {
    PmComp* next = m->absorbed_next;
    void* v = m;
    i_heap_put(s.comps, &v);
    m = next;
  }
  void* v = c;
  i_heap_put(s.comps, &v);
  return stop;
}

void* sweep_alloc(size_t n) { return pixmill_alloc(n); }
void sweep_free(void* p) { pixmill_free(p); }

// One step of the sweep: P holds row r - 1, C row r (sentinel only past
// the area). Returns 0, 1 out of memory or 13 stopped.
int sweep_step(Sweep& s, PM_RUN* P, PM_RUN* C, int r, int* stop_value) {
  const int c = s.c;
  // Merges, and components for runs that nothing above continues.
  PM_RUN* q = C->next;
  PM_RUN* pl = nullptr;
  for (PM_RUN* p = P->next; p->first != PM_RUN_SENTINEL; p = p->next) {
    while (q->first != PM_RUN_SENTINEL && q->last + c < p->first) q = q->next;
    PmComp* cp = p->owner ? comp_find(static_cast<PmComp*>(p->owner)) : nullptr;
    if (pl && q->first != PM_RUN_SENTINEL && q->first - c <= p->last &&
        q->first - c <= pl->last) {
      PmComp* cl = comp_find(static_cast<PmComp*>(pl->owner));
      if (!cp) {
        if (!comp_add_run(s, cl, p, r - 1, 1)) return PIXMILL_ERR_NOMEM;
        cp = cl;
      } else if (cp != cl) {
        cp = comp_merge(cl, cp);
      }
    }
    if (!cp && !(cp = comp_new(s, p, r - 1))) return PIXMILL_ERR_NOMEM;
    p->owner = cp;
    pl = p;
  }
  // Runs of row r take the components above; closed components go out.
  q = C->next;
  for (PM_RUN* p = P->next; p->first != PM_RUN_SENTINEL; p = p->next) {
    PmComp* cp = comp_find(static_cast<PmComp*>(p->owner));
    while (q->first != PM_RUN_SENTINEL && q->last + c < p->first) q = q->next;
    for (PM_RUN* t = q; t->first != PM_RUN_SENTINEL && t->first - c <= p->last; t = t->next) {
      if (t->owner) continue;  // holds cp already
      if (!comp_add_run(s, cp, t, r, 1)) return PIXMILL_ERR_NOMEM;
      t->owner = cp;
    }
    if (--cp->refs == 0) {
      const int stop = comp_close(s, cp, r);
      if (stop) {
        if (stop_value) *stop_value = stop;
        return 13;
      }
    }
  }
  return PIXMILL_OK;
}

}  // namespace

int pm_cc_sweep(const void* base, int bpr, int x, int y, int width, int height,
                unsigned min_width, unsigned min_height, int connectivity, void* user,
                PM_BNDBOX_FN bndbox_fn, PM_CCRUNS_FN ccruns_fn, int* stop_value) {
  if (!base || (!bndbox_fn && !ccruns_fn)) return PIXMILL_ERR_BADARG;
  if (connectivity < 0 || connectivity > 1) return PIXMILL_ERR_BADARG;
  if (bpr <= 0 || x < 0 || y < 0 || width < 0 || height < 0) return PIXMILL_ERR_BADARG;
  if (int64_t(x) + width > PM_RUN_SENTINEL || int64_t(x) + width > int64_t(bpr) * 8)
    return PIXMILL_ERR_BADARG;
  if (width == 0 || height == 0) return PIXMILL_OK;

  Sweep s;
  s.keep_runs = ccruns_fn != nullptr;
  s.c = connectivity;
  s.min_w = min_width;
  s.min_h = min_height;
  s.user = user;
  s.bndbox_fn = bndbox_fn;
  s.ccruns_fn = ccruns_fn;
  int result = i_heap_grow(&s.comps, int(sizeof(PmComp)), CC_COMPS_PER_BLOCK, sweep_alloc,
                           sweep_free);
  if (result == PIXMILL_OK)
    result = i_heap_grow(&s.runs, int(sizeof(PM_RUN)), CC_RUNS_PER_BLOCK, sweep_alloc,
                         sweep_free);
  if (result == PIXMILL_OK && s.keep_runs)
    result = i_heap_grow(&s.kept, int(sizeof(PM_RUN)), CC_RUNS_PER_BLOCK, sweep_alloc,
                         sweep_free);
  PM_RUN lists[2][2] = {};  // head and initial sentinel of each row list
  PM_RUN* P = &lists[0][0];
  PM_RUN* C = &lists[1][0];
  for (auto& l : lists) {
    l[0].first = l[0].last = PM_RUN_HEAD;
    l[0].next = &l[1];
    l[1].first = l[1].last = PM_RUN_SENTINEL;
  }
  const auto* rows = static_cast<const uint8_t*>(base);
  for (int r = y; result == PIXMILL_OK && r <= y + height; ++r) {
    PM_RUN* t = P;
    P = C;
    C = t;
    if (r < y + height) {
      const auto* row = reinterpret_cast<const PM_WORD*>(rows + size_t(r) * size_t(bpr));
      result = i_allrun(row, x + width - 1, x, C, s.runs);
    } else {
      C->next->first = C->next->last = PM_RUN_SENTINEL;
    }
    if (result == PIXMILL_OK) result = sweep_step(s, P, C, r, stop_value);
  }
  i_heap_free_all(&s.comps);
  i_heap_free_all(&s.runs);
  i_heap_free_all(&s.kept);
  return result;
}

int i_bndbox(const void* base, int bpr, int x, int y, int width, int height,
             unsigned min_width, unsigned min_height, int connectivity, void* user,
             PM_BNDBOX_FN callback, int* stop_value) {
  if (!callback) return PIXMILL_ERR_BADARG;
  return pm_cc_sweep(base, bpr, x, y, width, height, min_width, min_height, connectivity,
                     user, callback, nullptr, stop_value);
}
