// i_allrun.cpp: the runs of one row into a reusable run list.
//
//   i_allrun
#include <pixmill/shrpixr.h>

#include <bit>

namespace {

// The record after `prev`: the one already chained there, or a new one.
PM_RUN* allrun_next_record(PM_RUN* prev, PM_HEAP* pool) {
  if (prev->next) return prev->next;
  void* rec;
  if (i_heap_get(pool, &rec) != 0) return nullptr;
  auto* r = static_cast<PM_RUN*>(rec);
  r->next = nullptr;
  prev->next = r;
  return r;
}

}  // namespace

int i_allrun(const PM_WORD* row, int last, int first, PM_RUN* head, PM_HEAP* pool) {
  if (!head || !pool) return PIXMILL_ERR_BADARG;
  if (first < PM_RUN_HEAD + 1 || last > PM_RUN_SENTINEL - 1) return PIXMILL_ERR_BADARG;
  head->first = head->last = PM_RUN_HEAD;
  head->owner = nullptr;
  // A list always keeps one record behind its head for the sentinel.
  if (!head->next && !allrun_next_record(head, pool)) return PIXMILL_ERR_NOMEM;
  PM_RUN* prev = head;
  int result = PIXMILL_OK;
  auto emit = [&](int a, int b) -> bool {
    PM_RUN* r = allrun_next_record(prev, pool);
    if (!r) {
      result = PIXMILL_ERR_NOMEM;
      return false;
    }
    r->first = int16_t(a);
    r->last = int16_t(b);
    r->row = 0;
    r->owner = nullptr;
    prev = r;
    return true;
  };
  if (row && first >= 0 && last >= first) {
    const int fw = first >> 5, lw = last >> 5;
    int open = -1;  // start of a run reaching the end of the previous word
    for (int w = fw; w <= lw && result == PIXMILL_OK; ++w) {
      uint32_t v = row[w];
      if (w == fw) v &= 0xFFFFFFFFu >> (first & 31);
      if (w == lw && (last & 31) != 31) v &= ~(0xFFFFFFFFu >> ((last & 31) + 1));
      const int base = w << 5;
      if (open >= 0) {
        if (v == 0xFFFFFFFFu) continue;
        const int n = std::countl_one(v);
        if (!emit(open, base + n - 1)) break;
        open = -1;
        if (n) v &= 0xFFFFFFFFu >> n;
      }
      while (v) {
        const int s = std::countl_zero(v);
        const uint32_t rest = ~v & (0xFFFFFFFFu >> s);
        if (!rest) {
          open = base + s;
          break;
        }
        const int e = std::countl_zero(rest);
        if (!emit(base + s, base + e - 1)) break;
        v &= 0xFFFFFFFFu >> e;  // e < 32: rest has a bit at e
      }
    }
    if (open >= 0 && result == PIXMILL_OK) emit(open, last);
  }
  // Close the list; out of memory, the last run made gives way to the sentinel.
  PM_RUN* s = result == PIXMILL_OK ? allrun_next_record(prev, pool) : nullptr;
  if (!s) {
    result = PIXMILL_ERR_NOMEM;
    s = prev == head ? head->next : prev;
  }
  s->first = s->last = PM_RUN_SENTINEL;
  s->owner = nullptr;
  return result;
}
