// box.cpp: character boxes, comb links and box graphs.
//
//   pools:   seg_pools_init, rec_box_alloc, rec_box_free, rec_comb_alloc,
//            rec_comb_free, rec_comb_new
//   boxes:   rec_box_from_fragment, rec_box_add_fragment, rec_box_chain_free,
//            rec_box_comb_run, rec_box_comb_count, rec_box_stroke_width
//   graphs:  rec_graph_recount (mark, count), rec_graph_remove (redirect)
#include "recog/box.h"

#include <core/errors.h>
#include <core/mem.h>

#include <cstring>

#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/span.h"
#include "recog/template.h"

namespace {

// Pool handles set by seg_pools_init, which has to run before a box or comb is allocated or freed
// here.
int pool_box, pool_comb;

// Reserved value of gap_or_refs, the highest a uint16_t holds, so a real reference count has to
// stay below it.
constexpr uint16_t kMarked = 65535;
// A transient flag of the redirect walk; set and cleared within one call.
constexpr uint32_t kVisited = 0x80000000u;

// ---- graphs ----

void mark(KDL_BOX* n) {
  // Stopping at a marked node keeps shared nodes from being walked twice. The old count is
  // overwritten, so it need not be valid.
  if (!n || n->gap_or_refs == kMarked) return;
  n->gap_or_refs = kMarked;
  mark(n->next);
  mark(n->alt);
}

// Counts incoming links in post-order: a node is zeroed only after its successors are done, and
// then adds one to each. The walk needs an acyclic graph whose nodes mark() has all set. If root
// has next A and alt B, and both have next C, then C ends with 2, A and B with 1, and root with 0.
void count(KDL_BOX* n) {
  if (!n || n->gap_or_refs != kMarked) return;
  count(n->next);
  count(n->alt);
  n->gap_or_refs = 0;
  if (n->next) n->next->gap_or_refs++;
  if (n->alt) n->alt->gap_or_refs++;
}

// State shared by one redirect walk. The number left lets the walk stop as soon as the last
// reference is found.
struct Redirect {
  KDL_BOX* node;  // the node going
  KDL_BOX* alt;   // its alt successor, which takes its references
  int left;       // references still to redirect
};

// Here p is the referring node and link one of its own two links. Without a successor the link
// becomes null and p loses its guesses too; clearing the pointer keeps rec_box_free from freeing
// them again.
void replace(KDL_BOX* p, KDL_BOX** link, Redirect* r) {
  *link = r->alt;
  r->left--;
  if (r->alt) {
    r->alt->gap_or_refs++;
  } else {
    rec_guess_free_list(p->guesses);
    p->guesses = nullptr;
  }
}

// Finds the referrers by walking down from the root, since nodes hold no back links. The flag is
// set before descending, so a shared node is handled once, and unvisit has to clear it afterwards.
void redirect(KDL_BOX* p, Redirect* r) {
  if (!p || r->left <= 0 || (p->flags & kVisited)) return;
  p->flags |= kVisited;
  if (p->alt == r->node) replace(p, &p->alt, r);
  // The alt link may have used up the last reference, so the number left is tested again.
  if (p->next == r->node && r->left > 0) replace(p, &p->next, r);
  redirect(p->next, r);
  redirect(p->alt, r);
}

// Descends only through flagged nodes, so it ends at the edge of what redirect visited.
void unvisit(KDL_BOX* p) {
  if (!p || !(p->flags & kVisited)) return;
  p->flags &= ~kVisited;
  unvisit(p->next);
  unvisit(p->alt);
}

// ---- stroke width ----

// The length at which a run-length histogram's running sum passes half,
// one less when the sum overshoots by more than it fell short and the
// short side is substantial.
int median_length(const uint32_t* hist, int w, int half) {
  // With half 5 and counts of 5 at length 3 and 5 at length 4, the sum passes at 4. It overshoots
  // by 5, fell short by 0, and the short side 5 exceeds 5 - 1, so the result is 3.
  uint32_t sum = 0, before = 0;
  int i = 0;
  for (; i <= w; i++) {
    before = sum;
    sum += hist[i];
    if (int64_t(sum) > half) break;
  }
  if (i > w) return w;
  if (int64_t(sum) - half > int64_t(half) - before && half - half / 4 < int64_t(before)) return i - 1;
  return i;
}

}  // namespace

// ---- pools ----

int seg_pools_init(void) {
  pool_box = mem_pool_create("box", MEM_CAT_RECOGNITION, 1, sizeof(KDL_BOX), 40, nullptr);
  pool_comb = mem_pool_create("comb", MEM_CAT_RECOGNITION, 1, sizeof(KDL_COMB), 40, nullptr);
  return pool_box && pool_comb ? KDL_OK : KDL_ERR_NOMEM;
}

KDL_BOX* rec_box_alloc(void) {
  KDL_BOX* b = static_cast<KDL_BOX*>(mem_pool_alloc(pool_box));
  if (b) std::memset(b, 0, sizeof *b);
  return b;
}

// Releases the combs, guesses and template that hang on the box. The fragments the combs point to,
// and boxes linked by next or alt, are left alone.
void rec_box_free(KDL_BOX* box) {
  if (!box) return;
  KDL_COMB* c = box->combs;
  while (c) {
    KDL_COMB* next = c->next;
    rec_comb_free(c);
    c = next;
  }
  rec_guess_free_list(box->guesses);
  if (box->tmpl) tmpl_data_free(box->tmpl);
  mem_pool_free(pool_box, box);
}

KDL_COMB* rec_comb_alloc(void) {
  KDL_COMB* c = static_cast<KDL_COMB*>(mem_pool_alloc(pool_comb));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

void rec_comb_free(KDL_COMB* link) {
  if (link) mem_pool_free(pool_comb, link);
}

KDL_COMB* rec_comb_new(KDL_FRAGMENT* fragment) {
  KDL_COMB* c = rec_comb_alloc();
  if (c) c->item = fragment;
  return c;
}

// ---- boxes ----

KDL_BOX* rec_box_from_fragment(KDL_FRAGMENT* fragment) {
  if (!fragment) return nullptr;
  KDL_BOX* b = rec_box_alloc();
  if (!b) return nullptr;
  b->combs = rec_comb_new(fragment);
  if (!b->combs) {
    // The box goes straight back to the pool because it was zeroed and owns nothing yet.
    mem_pool_free(pool_box, b);
    return nullptr;
  }
  b->top = fragment->box.top;
  b->bottom = fragment->box.bottom;
  b->left = fragment->box.left;
  b->right = fragment->box.right;
  return b;
}

// Appends at the tail, so combs keep the order of the calls. The extents grow only once the comb
// exists; a failed allocation leaves the box unchanged.
void rec_box_add_fragment(KDL_BOX* box, KDL_FRAGMENT* fragment) {
  if (!box || !fragment) return;
  KDL_COMB* c = rec_comb_new(fragment);
  if (!c) return;
  KDL_COMB** tail = &box->combs;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  if (fragment->box.top < box->top) box->top = fragment->box.top;
  if (fragment->box.left < box->left) box->left = fragment->box.left;
  if (fragment->box.bottom > box->bottom) box->bottom = fragment->box.bottom;
  if (fragment->box.right > box->right) box->right = fragment->box.right;
}

// Follows next only; boxes reached through alt are not freed.
void rec_box_chain_free(KDL_BOX* box) {
  while (box) {
    KDL_BOX* next = box->next;
    rec_box_free(box);
    box = next;
  }
}

// Returns 0 when the combs hold fragments that follow one another in the fragments' own next
// chain, else 1 with both outputs untouched. A box without combs gives 0, a count of 0 and a null
// last.
int rec_box_comb_run(const KDL_BOX* box, int* count, KDL_FRAGMENT** last) {
  int n = 0;
  const KDL_FRAGMENT* expect = box->combs ? static_cast<KDL_FRAGMENT*>(box->combs->item) : nullptr;
  KDL_FRAGMENT* at = nullptr;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    if (c->item != expect || !expect) return 1;
    at = static_cast<KDL_FRAGMENT*>(c->item);
    expect = at->next;
    n++;
  }
  if (count) *count = n;
  if (last) *last = at;
  return 0;
}

int rec_box_comb_count(const KDL_BOX* box) {
  int n = 0;
  for (const KDL_COMB* c = box->combs; c; c = c->next) n++;
  return n;
}

// Takes a median of the horizontal span lengths in the box's middle rows. The stroke stays 0 when
// an allocation fails or no span qualifies.
void rec_box_stroke_width(KDL_BOX* box) {
  box->stroke = 0;
  const int h = box->bottom - box->top + 1, w = box->right - box->left + 1;
  if (h <= 0 || w <= 0) return;
  const int m = h < w ? h : w;
  // A span counts as short up to 9/16 of the smaller side: 18 for a side of 32.
  const int shorter = m / 2 + m / 16;
  uint32_t* all = static_cast<uint32_t*>(mem_calloc(size_t(w) + 1, sizeof(uint32_t)));
  uint32_t* few = all ? static_cast<uint32_t*>(mem_calloc(size_t(w) + 1, sizeof(uint32_t))) : nullptr;
  if (!all || !few) {
    if (all) mem_free(all);
    return;
  }
  // Cuts an eighth of the height off both ends: a box on rows 0 to 39 is sampled on rows 5 to 34.
  const int band_top = box->top + (h >> 3), band_bottom = box->bottom - (h >> 3);
  int total = 0, nshort = 0;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f) continue;
    uint32_t prev = 0, cur = f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      // The link is the XOR of both neighbours' indices, so the previous index recovers the next.
      // Both must advance before the row tests, or a skipped span would break the walk.
      const uint32_t next = s->link ^ prev;
      prev = cur;
      cur = next;
      if (s->row < band_top) continue;
      if (s->row > band_bottom) break;
      const int len = s->last - s->first + 1;
      // The histograms have w + 1 entries, so a longer span would index past their end.
      if (len > w) continue;
      all[len]++;
      total++;
      if (len <= shorter) {
        few[len]++;
        nshort++;
      }
    }
  }
  if (total > 0) {
    // Short spans decide alone only if there are more than a sixteenth of the total, and at least
    // two: out of 160, it takes 11.
    const int floor16 = total / 16 > 1 ? total / 16 : 1;
    const bool use_short = nshort > floor16;
    const int n = use_short ? nshort : total;
    int half = (n + 1) / 2;
    // Only n = 1 gets here. With half at 1 the sum could never pass it, and the full width would
    // be returned.
    if (half == n) half--;
    const int i = median_length(use_short ? few : all, w, half);
    box->stroke = uint16_t(i < m ? (i > 0 ? i : 0) : m);
  }
  mem_free(all);
  mem_free(few);
}

// ---- box graphs ----

void rec_graph_recount(KDL_BOX* root) {
  mark(root);
  count(root);
}

void rec_graph_remove(KDL_BOX** slot, KDL_BOX* root) {
  KDL_BOX* n = slot ? *slot : nullptr;
  if (!n) return;
  while (n->next && n->next->gap_or_refs == 1) rec_graph_remove(&n->next, root);
  // By now next is null or its count is not 1, as the loop has removed successors that only this
  // node held.
  Redirect r{n, n->alt, n->gap_or_refs};
  if (r.left > 0) {
    redirect(root, &r);
    unvisit(root);
    unvisit(n);  // what only the node still reaches
  }
  // Withdraws the node's own links. An alt successor held once, whose node had two referrers, goes
  // from 1 to 3 in the walk and back to 2 here.
  if (n->next && n->next->gap_or_refs > 0) n->next->gap_or_refs--;
  if (r.alt && r.alt->gap_or_refs > 0) r.alt->gap_or_refs--;
  n->alt = nullptr;
  // The walk changes links inside nodes only, so the slot is also written by hand in case it is
  // the caller's own pointer.
  KDL_BOX* alt = r.alt;
  rec_box_free(n);
  *slot = alt;
}
