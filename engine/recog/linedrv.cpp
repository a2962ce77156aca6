// linedrv.cpp: the line driver.
//
//   driver:  line_page_setup, line_next, line_drive, line_take_word,
//            clu_strip_marker, line_drop_test, line_region_ready,
//            line_pending_above, line_region_done, line_settle_cluster,
//            line_free_all
//
// The driver pulls finished clusters from the scheduler, settles each and
// has it placed into a line of its region; a region's first line is
// taken once nothing of the region can still arrive above its bottom row,
// and its words are handed out one per call.
#include <core/bbox.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/region.h>

#include <cstring>

#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/confidence.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/line.h"
#include "recog/lineanal.h"
#include "recog/span.h"
#include "recog/template.h"
#include "recog/vfy.h"


namespace {

// Turns the scheduler's clusters into words, handed out one per call. line_next gives out the
// words of the held line through line_take_word; once they run out it reports the end of the line,
// then a finished region, or calls line_drive, which settles clusters until nothing pending lies
// above the bottom of some region's first line. line_drv carries the state between calls: held is
// the line being read, pending the next cluster in it, and last_result tells the next call where
// to resume. line_page_setup has to run before the first call on a page.
constexpr uint8_t kMarker = 0x87;

// Walks list 267 in order with the cursors kept; stops when fn returns
// a nonzero value and returns it.
template <typename Fn>
int walk_regions(Fn fn) {
  int32_t saved[8];
  region_cursors_save(saved);
  region_rewind(REG_LIST_LINES);
  int found = 0;
  for (int h; !found && (h = region_next(REG_LIST_LINES)) > 0;) found = fn(h);
  region_cursors_restore(saved);
  return found;
}

// Looks at the first candidate alone. A box without candidates is not rejected and stays in its
// cluster, while an empty text counts as rejected.
bool rejected_box(const KDL_BOX* b) {
  const KDL_GUESS* g = b->guesses;
  if (!g) return false;
  for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; i++)
    if (g->text[i] != GUESS_REJECT) return false;
  return true;
}

bool thin_char(uint8_t ch) {
  return ch == 'I' || ch == '1' || ch == 'l' || ch == 'i' || (cls_char_class(ch) & 0x4000);
}

bool spans_low(void) { return span_pool.free_count < span_pool.low_water; }

}  // namespace

// ---- driver ----

void line_page_setup(void) {
  // At 300 dpi this gives a minimum line height of 12 rows and a distance limit of 90 columns.
  line_drv.min_height = rec_page_res.y_dpi * 4 / 100;
  line_drv.distance_limit = rec_page_res.x_dpi * 3 / 10;
  line_drv.pending = nullptr;
  line_drv.held = nullptr;
  line_drv.last_result = 0;
  line_drv.sched_result = 0;
  for (LINE_CANDIDATE& e : line_table) e = {};
}

void clu_strip_marker(KDL_CLUSTER* w) {
  for (KDL_BOX* b = w->boxes; b; b = b->next) {
    KDL_GUESS* g = b->guesses;
    if (g && g->text[0] == kMarker) std::memmove(g->text, g->text + 1, sizeof g->text - 1), g->text[sizeof g->text - 1] = 0;
  }
}

// Cuts the pending cluster after the first box marked as a word end. With boxes A, B, C and the
// mark on B, this call returns a new cluster with A and B, and the next call returns C in the
// original one. With the mark on the last box, or when clu_alloc fails, the cluster is returned
// whole. pending must not be null.
KDL_CLUSTER* line_take_word(void) {
  KDL_CLUSTER* p = line_drv.pending;
  KDL_BOX* cut = nullptr;
  for (KDL_BOX* b = p->boxes; b; b = b->next) {
    const KDL_GUESS* g = b->guesses;
    if (!g || !(g->state & 0x0080)) continue;
    if (!(g->sources & GSRC_VERIFY)) {
      // A word end only the verifier may set, on a settled candidate.
      err_raise(2, 1004);
      continue;
    }
    cut = b;
    break;
  }
  KDL_CLUSTER* out = p;
  KDL_CLUSTER* copy = cut && cut->next ? clu_alloc() : nullptr;
  if (copy) {
    *copy = *p;
    copy->boxes = p->boxes;
    p->boxes = cut->next;
    cut->next = nullptr;
    // The struct copy is shallow, so the fragment list stays with the remainder alone, or two
    // clusters would hold it.
    copy->fragments = nullptr;
    copy->list_next = copy->list_prev = nullptr;
    clu_box_recompute(copy);
    clu_box_recompute(p);
    out = copy;
  } else {
    line_drv.pending = p->next && p->next->line == p->line ? p->next : nullptr;
    if (line_drv.pending) line_drv.pending->prev = nullptr;
  }
  out->next = out->prev = nullptr;
  return out;
}

// Drops a line that is too low or looks like noise. With 12 characters, 10 of them thin, and 2 of
// 3 words unaccepted, 40 > 36 and 4 > 3 hold and the line goes; with 9 thin, 36 > 36 fails and it
// stays. A box without candidates counts as one thin character. After a return of 1 the line and
// its clusters are gone.
int line_drop_test(KDL_LINE* l) {
  int chars = 0, thin = 0, words = 0, unaccepted = 0;
  for (KDL_CLUSTER* w = l->first; w; w = w == l->last ? nullptr : w->next) {
    words++;
    if (!(w->flags & CLU_ACCEPTED)) unaccepted++;
    for (const KDL_BOX* b = w->boxes; b; b = b->next) {
      if (!b->guesses) {
        chars++;
        thin++;
        continue;
      }
      for (int i = 0; i < GUESS_TEXT_MAX && b->guesses->text[i]; i++) {
        chars++;
        if (thin_char(b->guesses->text[i])) thin++;
      }
    }
  }
  const bool drop = (chars > 10 && 4 * thin > 3 * chars && 2 * unaccepted > words) ||
                    l->bottom - l->top < line_drv.min_height;
  if (!drop) return 0;
  // The loop relies on clu_destroy to take the cluster off the line, which moves l->first on.
  while (KDL_CLUSTER* w = l->first) {
    if (w->line != l) break;
    clu_destroy(w);
  }
  line_release(l);
  return 1;
}

int line_pending_above(int region, int row) {
  if (clu_queued_above(region, row)) return 1;
  const KDL_CLUSTER* v = eng_vfy_current();
  if (v && v->region == region && v->top < row) return 1;
  for (const KDL_CLUSTER* c = clu_sched.head; c; c = c->list_next)
    if (c->region == region && c->top < row) return 1;
  return 0;
}

int line_region_ready(int region) {
  KDL_LINE** head = line_region_head(region);
  return head && *head && !line_pending_above(region, (*head)->bottom) ? 1 : 0;
}

// Judges just the first region not yet marked REG_FLAG_LINES, so regions are reported in list
// order and a later one waits for it. The mark set here keeps a region from being reported twice.
int line_region_done(int16_t* region) {
  const int h = walk_regions([](int h) {
    const KDL_REGION* r = region_record(h);
    return r && !(r->flags & REG_FLAG_LINES) ? h : 0;
  });
  if (h <= 0) return 0;
  const KDL_REGION* r = region_record(h);
  if (r->lines || !(r->flags & REG_FLAG_CLUSTERS)) return 0;
  if (line_pending_above(h, r->polygon ? r->polygon->box.bottom : 32767)) return 0;
  region_mark(h, REG_FLAG_LINES);
  *region = int16_t(h);
  return 1;
}

int line_settle_cluster(KDL_CLUSTER* c) {
  bool removed = false;
  for (KDL_BOX** b = &c->boxes; *b;) {
    if (rejected_box(*b) || ((*b)->guesses && !(*b)->guesses->text[0])) {
      KDL_BOX* gone = *b;
      *b = gone->next;
      gone->next = nullptr;
      rec_box_free(gone);
      removed = true;
    } else {
      b = &(*b)->next;
    }
  }
  if (removed && c->boxes) clu_box_recompute(c);
  if (!c->boxes) {
    // Line and region are read out first, as c is gone after clu_destroy.
    KDL_LINE* l = c->line;
    const int region = c->region;
    clu_destroy(c);
    if (l) {
      if (l->first) {
        line_recompute(l);
      } else {
        if (l->estimate) line_list_unlink(l, region);
        line_release(l);
      }
    }
    return 0;
  }
  if (!c->line || !c->line->estimate) {
    // line_place may replace the cluster or take it away, so c is picked up again from slot.
    KDL_CLUSTER* slot = c;
    line_place(&slot, 1);
    if (!slot) return 0;
    c = slot;
  }
  clu_free_work(c);
  return 1;
}

void line_free_all(void) {
  walk_regions([](int h) {
    KDL_LINE** head = line_region_head(h);
    for (KDL_LINE* l = head ? *head : nullptr; l;) {
      KDL_LINE* n = l->next;
      while (KDL_CLUSTER* w = l->first) {
        if (w->line != l) break;
        clu_destroy(w);
      }
      line_release(l);
      l = n;
    }
    if (head) *head = nullptr;
    return 0;
  });
}

int line_drive(KDL_CLUSTER** pending, int16_t* region) {
  int h = walk_regions([](int h) { return line_region_ready(h) ? h : 0; });
  while (h <= 0) {
    KDL_CLUSTER* c = nullptr;
    int r = clu_schedule(&c);
    line_drv.sched_result = r;
    if (r == -1) {
      if (mem_is_low()) {
        C_interact(4);
        if (!(eng_status_get(1) & 0x4) && spans_low()) {
          C_interact(5);
          eng_status_set(1, 4);
        }
      }
      continue;
    }
    if (r > 0) r = 0;
    if (r != 0) return r;
    if (!c) continue;
    // Saved before settling, which may destroy c.
    const int cr = c->region;
    line_settle_cluster(c);
    if (cr > 0 && line_region_ready(cr)) h = cr;
  }
  KDL_LINE** head = line_region_head(h);
  KDL_LINE* l = *head;
  line_analyse(l);
  *pending = l->first;
  *region = int16_t(h);
  *head = l->next;
  if (l->next) l->next->prev = nullptr;
  l->next = nullptr;
  return 0;
}

int line_next(KDL_CLUSTER** word, int16_t* region) {
  *word = nullptr;
  if (!line_drv.pending) {
    if (line_drv.last_result == -3) {
      line_release(line_drv.held);
      line_drv.held = nullptr;
    }
    // The held line is already off its region's list, so its end is reported before
    // line_region_done is asked; otherwise the region could seem finished too early.
    if (line_drv.held) {
      line_drv.last_result = -3;
    } else if (line_region_done(region)) {
      line_drv.last_result = -5;
    } else {
      while (!line_drv.held) {
        const int r = line_drive(&line_drv.pending, region);
        line_drv.last_result = r;
        if (r != 0) {
          line_drv.pending = nullptr;
          if (r == -6) {
            line_free_all();
            tmpl_prune();
          }
          break;
        }
        KDL_LINE* l = line_drv.pending->line;
        if (line_drop_test(l)) {
          // The dropped line took its clusters along, so the pointer into it must go before the
          // next try.
          line_drv.pending = nullptr;
          continue;
        }
        line_drv.held = l;
        cls_score_clusters(l->first, l->last);
      }
    }
  }
  if (line_drv.pending && line_drv.last_result == 0) {
    *word = line_take_word();
    clu_strip_marker(*word);
  }
  // Copied before the reset below, so the caller still sees -6 while the next call starts afresh.
  const int r = line_drv.last_result;
  if (r == -6) {
    line_drv.held = nullptr;
    line_drv.last_result = 0;
  }
  return r;
}
