// wordsplit.cpp: the word box tests, which split a box of touching
// characters at the valleys of its column profile.
//
//   tests:     word_box_tests (try_split), word_deslant
//   split:     word_split_touching: cuts (word_split_profile,
//              word_split_valleys), cells (lattice_cells, strip_cells),
//              trying (try_cells, refine: lattice_pair, strip_join), the
//              sure path (sure_cuts), reading (read_as_lists, cut_box)
//   shapes:    word_aspect_class, word_size_flags
#include "recog/wordpass.h"

#include <core/mem.h>

#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/classify.h"
#include "recog/cluster.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/sizestats.h"
#include "recog/span.h"
#include "recog/template.h"
#include "recog/wordseg.h"

#include <initializer_list>

namespace {

constexpr int kDeslanted = 0x800;      // kind bit: an attempt on the deslanted form
constexpr int kMaxRefine = 5;          // joined alternatives of one cell
constexpr int kMaxAlts = 1 + kMaxRefine;
constexpr uint32_t kNotClassified = WSF_SHORT | WSF_THIN | 0x1000;  // class 5
constexpr int kWideRatio = 10;         // wider than this times the height: not tested

const uint8_t kDash[2] = {'-', 0};
const uint8_t kReject[2] = {GUESS_REJECT, 0};

int imin(int a, int b) { return a < b ? a : b; }
int imax(int a, int b) { return a > b ? a : b; }

template <class F>
void for_spans(const KDL_FRAGMENT* f, F fn) {
  uint32_t prev = 0, cur = f->first_span;
  for (uint32_t guard = f->pixels + 1; cur && guard; guard--) {
    KDL_SPAN* s = span_at(cur);
    fn(s);
    const uint32_t next = span_step(prev, cur);
    prev = cur;
    cur = next;
  }
}

void fit_fragment(KDL_FRAGMENT* f) {
  bool any = false;
  KDL_BBOX b{32767, 0, 32767, 0};
  for_spans(f, [&](const KDL_SPAN* s) {
    any = true;
    b.top = int16_t(imin(b.top, s->row));
    b.bottom = int16_t(imax(b.bottom, s->row));
    b.left = int16_t(imin(b.left, s->first));
    b.right = int16_t(imax(b.right, s->last));
  });
  if (any) f->box = b;
}

// ---- cells ----

// One cell of the split: the interval's box first, then the joined
// alternatives made from it; the interval's last column.
struct Cell {
  KDL_BOX* alt[kMaxAlts];
  int n;
  int cut;  // page column
  int last_cell[kMaxAlts];  // index of the cell each alternative ends in
};

struct Split {
  KDL_BOX* box;
  KDL_CLUSTER* cluster;
  int kind, level, big, scale;
  KDL_SPLIT_PROFILE* profile;
  Cell* cells;
  int n_cells;
  bool strips;
  KDL_FRAGMENT* pieces;  // the strip route's fragments, freed at the end
  int best;
};

KDL_SPLIT_COLUMN* column(const Split& s, int x) { return &s.profile->columns[x - s.box->left]; }

// Rows and columns of the ink of columns [l, r]; false when none.
bool fit(const Split& s, int l, int r, KDL_BBOX* out) {
  int top = 9999, bottom = -1, left = -1, right = -1;
  for (int x = l; x <= r; x++) {
    const KDL_SPLIT_COLUMN* c = column(s, x);
    if (!c->count) continue;
    if (left < 0) left = x;
    right = x;
    top = imin(top, c->first);
    bottom = imax(bottom, c->last);
  }
  if (left < 0) return false;
  *out = {int16_t(s.box->top + top), int16_t(s.box->top + bottom), int16_t(left), int16_t(right)};
  return true;
}

// A box over the rectangle linking the fragments of `from` that meet it.
KDL_BOX* rect_box(const KDL_BBOX& r, const KDL_COMB* from) {
  KDL_BOX* b = rec_box_alloc();
  if (!b) return nullptr;
  b->top = r.top;
  b->bottom = r.bottom;
  b->left = r.left;
  b->right = r.right;
  KDL_COMB** t = &b->combs;
  for (const KDL_COMB* k = from; k; k = k->next) {
    const KDL_BBOX& f = static_cast<const KDL_FRAGMENT*>(k->item)->box;
    if (f.right < r.left || f.left > r.right || f.bottom < r.top || f.top > r.bottom) continue;
    KDL_COMB* c = rec_comb_new(static_cast<KDL_FRAGMENT*>(k->item));
    if (!c) {
      rec_box_free(b);
      return nullptr;
    }
    *t = c;
    t = &c->next;
  }
  return b;
}

void free_cells(Split& s) {
  for (int i = 0; i < s.n_cells; i++)
    for (int a = 0; a < s.cells[i].n; a++) rec_box_free(s.cells[i].alt[a]);
  mem_free(s.cells);
  s.cells = nullptr;
  s.n_cells = 0;
  while (s.pieces) {
    KDL_FRAGMENT* n = s.pieces->next;
    rec_fragment_free(s.pieces);
    s.pieces = n;
  }
}

// Lattice route: one cell per interval between cuts that holds ink.
bool lattice_cells(Split& s, const int16_t* cuts, int n_cuts) {
  int start = s.box->left;
  for (int i = 0; i < n_cuts; i++) {
    const int cut = s.box->left + cuts[i];
    KDL_BBOX r;
    const bool ink = fit(s, start, cut, &r);
    start = cut + 1;
    if (!ink) continue;
    KDL_BOX* b = rect_box(r, s.box->combs);
    if (!b) return false;
    const int32_t flags = word_size_flags(b, s.box, 0);
    b->flags = uint32_t(flags < 0 ? 0 : flags);
    Cell& c = s.cells[s.n_cells++];
    c = Cell{};
    c.alt[0] = b;
    c.n = 1;
    c.cut = cut;
    c.last_cell[0] = s.n_cells - 1;
  }
  return true;
}

// ---- the strip route ----

struct StripSpans {
  KDL_SPAN* runs;  // row, first, last of the clipped runs, in row then column order
  int n, next;
};

int strip_producer(KDL_SPAN** span, uint16_t* region, void* context) {
  auto* st = static_cast<StripSpans*>(context);
  *region = 0;
  if (st->next >= st->n) return SPAN_LIST_END;
  KDL_SPAN* s = span_take();
  if (!s) return SPAN_NO_FREE;
  const KDL_SPAN& r = st->runs[st->next++];
  s->row = r.row;
  s->first = r.first;
  s->last = r.last;
  *span = s;
  return SPAN_OK;
}

// The pieces of the box's ink inside columns [l, r], through the fragment
// builder; false when they cannot be had.
bool strip_pieces(Split& s, int l, int r, KDL_FRAGMENT** out) {
  *out = nullptr;
  int total = 0;
  for (const KDL_COMB* k = s.box->combs; k; k = k->next)
    for_spans(static_cast<const KDL_FRAGMENT*>(k->item), [&](const KDL_SPAN*) { total++; });
  StripSpans st{static_cast<KDL_SPAN*>(mem_alloc_nonfatal(sizeof(KDL_SPAN) * size_t(total + 1))), 0, 0};
  if (!st.runs) return false;
  for (const KDL_COMB* k = s.box->combs; k; k = k->next)
    for_spans(static_cast<const KDL_FRAGMENT*>(k->item), [&](const KDL_SPAN* sp) {
      if (sp->row < s.box->top || sp->row > s.box->bottom || sp->last < l || sp->first > r) return;
      st.runs[st.n++] = {0, sp->row, uint16_t(imax(sp->first, l)), uint16_t(imin(sp->last, r))};
    });
  // Row order, then column order (insertion sort: the runs come nearly sorted).
  for (int i = 1; i < st.n; i++)
    for (int j = i; j > 0; j--) {
      KDL_SPAN& a = st.runs[j - 1];
      KDL_SPAN& b = st.runs[j];
      if (a.row < b.row || (a.row == b.row && a.first <= b.first)) break;
      const KDL_SPAN t = a;
      a = b;
      b = t;
    }
  KDL_FRAG_BUILDER builder;
  rec_fragment_builder_init(&builder, 1);
  rec_fragment_set_noise_limits(0, 0, &builder);
  builder.shortest_kept = 0;
  bool ok = true;
  KDL_FRAGMENT** tail = out;
  for (;;) {
    KDL_FRAGMENT* f = nullptr;
    const int code = rec_fragment_next(&f, &builder, strip_producer, &st);
    if (code == SPAN_LIST_END) break;
    if (code != 0) {
      ok = false;
      break;
    }
    *tail = f;
    tail = &f->next;
  }
  rec_fragment_builder_release(&builder);
  mem_free(st.runs);
  if (!ok)
    while (*out) {
      KDL_FRAGMENT* n = (*out)->next;
      rec_fragment_free(*out);
      *out = n;
    }
  return ok;
}

// A box over the pieces (taken over as links; the pieces join s.pieces).
KDL_BOX* pieces_box(Split& s, KDL_FRAGMENT* pieces) {
  KDL_BOX* b = rec_box_alloc();
  if (!b) return nullptr;
  b->top = b->left = 32767;
  b->bottom = b->right = 0;
  KDL_COMB** t = &b->combs;
  for (KDL_FRAGMENT* p = pieces; p; p = p->next) {
    KDL_COMB* c = rec_comb_new(p);
    if (!c) {
      rec_box_free(b);
      return nullptr;
    }
    *t = c;
    t = &c->next;
    b->top = int16_t(imin(b->top, p->box.top));
    b->bottom = int16_t(imax(b->bottom, p->box.bottom));
    b->left = int16_t(imin(b->left, p->box.left));
    b->right = int16_t(imax(b->right, p->box.right));
  }
  (void)s;
  return b;
}

// Strip route: the box cut into strips at the cuts; false when a strip is
// of no usable size (or cannot be had): the lattice route is taken then.
bool strip_cells(Split& s, const int16_t* cuts, int n_cuts) {
  KDL_FRAGMENT** lists = static_cast<KDL_FRAGMENT**>(mem_calloc(size_t(n_cuts), sizeof(KDL_FRAGMENT*)));
  int* lefts = static_cast<int*>(mem_calloc(size_t(n_cuts), sizeof(int)));
  if (!lists || !lefts) {
    mem_free(lists);
    mem_free(lefts);
    return false;
  }
  bool ok = true;
  int start = s.box->left;
  for (int i = 0; i < n_cuts && ok; i++) {
    lefts[i] = start;
    ok = strip_pieces(s, start, s.box->left + cuts[i], &lists[i]);
    start = s.box->left + cuts[i] + 1;
  }
  // A small piece at a strip's edge goes to the neighbouring strip.
  const int h = s.box->bottom - s.box->top + 1;
  for (int i = 0; i < n_cuts && ok; i++) {
    const int l = lefts[i], r = s.box->left + cuts[i], w = r - l + 1;
    for (KDL_FRAGMENT** p = &lists[i]; *p;) {
      KDL_FRAGMENT* f = *p;
      const int fw = f->box.right - f->box.left + 1, fh = f->box.bottom - f->box.top + 1;
      const bool small = 4 * fw < w && 4 * fh < h;
      int to = -1;
      if (small && f->box.left == l && i > 0) to = i - 1;
      else if (small && f->box.right == r && i + 1 < n_cuts) to = i + 1;
      if (to < 0) {
        p = &f->next;
        continue;
      }
      *p = f->next;
      f->next = lists[to];
      lists[to] = f;
    }
  }
  for (int i = 0; i < n_cuts && ok; i++) {
    if (!lists[i]) continue;
    KDL_BOX* b = pieces_box(s, lists[i]);
    // The pieces now belong to the split either way.
    KDL_FRAGMENT* last = lists[i];
    while (last->next) last = last->next;
    last->next = s.pieces;
    s.pieces = lists[i];
    lists[i] = nullptr;
    if (!b) {
      ok = false;
      break;
    }
    const int32_t flags = word_size_flags(b, s.box, 1);
    if (flags < 0 || (flags & WSF_UNUSABLE)) {
      rec_box_free(b);
      ok = false;
      break;
    }
    b->flags = uint32_t(flags);
    Cell& c = s.cells[s.n_cells++];
    c = Cell{};
    c.alt[0] = b;
    c.n = 1;
    c.cut = s.box->left + cuts[i];
    c.last_cell[0] = s.n_cells - 1;
  }
  for (int i = 0; i < n_cuts; i++)
    while (lists[i]) {
      KDL_FRAGMENT* n = lists[i]->next;
      rec_fragment_free(lists[i]);
      lists[i] = n;
    }
  mem_free(lists);
  mem_free(lefts);
  return ok;
}

// ---- trying ----

// The alternative joined with the cell after it; null when none.
KDL_BOX* refine(Split& s, const KDL_BOX* alt, int next_cell) {
  if (next_cell >= s.n_cells) return nullptr;
  const KDL_BOX* nb = s.cells[next_cell].alt[0];
  KDL_BOX* b = nullptr;
  if (!s.strips) {
    KDL_BBOX r;
    if (!fit(s, alt->left, nb->right, &r)) return nullptr;
    b = rect_box(r, s.box->combs);
  } else {
    // word_strip_join: the pieces of both.
    b = rec_box_alloc();
    if (!b) return nullptr;
    b->top = int16_t(imin(alt->top, nb->top));
    b->bottom = int16_t(imax(alt->bottom, nb->bottom));
    b->left = alt->left;
    b->right = nb->right;
    KDL_COMB** t = &b->combs;
    for (const KDL_BOX* from : {alt, nb})
      for (const KDL_COMB* k = from->combs; k; k = k->next) {
        KDL_COMB* c = rec_comb_new(static_cast<KDL_FRAGMENT*>(k->item));
        if (!c) {
          rec_box_free(b);
          return nullptr;
        }
        *t = c;
        t = &c->next;
      }
  }
  if (!b) return nullptr;
  const int32_t flags = word_size_flags(b, s.box, 1);
  if ((b->left <= s.box->left && b->right >= s.box->right) || flags < 0 || (flags & WSF_UNUSABLE)) {
    rec_box_free(b);
    return nullptr;
  }
  b->flags = uint32_t(flags);
  return b;
}

bool wants_refining(const KDL_BOX* b, int score) {
  if (score < 2000 || b->bottom - b->top > b->right - b->left) return true;
  const uint8_t c = b->guesses ? b->guesses->text[0] : 0;
  return c == 'n' || c == 'r' || c == 'u' || c == 'v';
}

// Classifies one alternative; its score (0 when none).
int try_alternative(Split& s, KDL_BOX* b) {
  if (b->flags & WSF_UNUSABLE) {
    rec_guess_add(b, kDash, nullptr, 50, GSRC_WORD_BOX);
    return 50;
  }
  if (b->flags & kNotClassified) return 0;
  int score = 0;
  if (seg_calls.cls_classify_char) {
    int reason = 0;
    score = seg_calls.cls_classify_char(b, s.cluster, s.level, 0, &reason);
  }
  if (seg_calls.word_rules_ili) seg_calls.word_rules_ili(b);
  return b->guesses ? b->guesses->score : score;
}

void try_cells(Split& s) {
  for (int i = 0; i < s.n_cells; i++) {
    Cell& c = s.cells[i];
    bool scored = false;
    for (int a = 0; a < c.n; a++) {
      KDL_BOX* b = c.alt[a];
      const int score = try_alternative(s, b);
      if (b->guesses) scored = true;
      s.best = imax(s.best, score);
      if (a < kMaxRefine && c.n < kMaxAlts && a == c.n - 1 && wants_refining(b, score)) {
        KDL_BOX* j = refine(s, b, c.last_cell[a] + 1);
        if (j) {
          c.alt[c.n] = j;
          c.last_cell[c.n] = c.last_cell[a] + 1;
          c.n++;
        }
      }
    }
    if (!scored)
      while (c.n > 1) rec_box_free(c.alt[--c.n]);
  }
}

// Links the cells from..to into a lattice: the alternatives of a cell
// through alt (its own box first), each one's next the own box of the cell
// after the one it ends in. A path through a box without candidates ends
// there; a joined alternative (a bridge between letters taken in with the
// letter after it) carries it past. Links leaving the cells are cut, and
// alternatives reaching past them take no part.
KDL_BOX* link_lattice(Split& s, int from, int to) {
  for (int i = from; i <= to; i++) {
    Cell& c = s.cells[i];
    KDL_BOX** chain = nullptr;
    for (int a = 0; a < c.n; a++) {
      KDL_BOX* b = c.alt[a];
      b->next = b->alt = nullptr;
      if (c.last_cell[a] > to) continue;
      b->next = c.last_cell[a] + 1 <= to ? s.cells[c.last_cell[a] + 1].alt[0] : nullptr;
      if (chain) *chain = b;
      chain = &b->alt;
    }
  }
  return s.cells[from].alt[0];
}

void unlink_lattice(Split& s) {
  for (int i = 0; i < s.n_cells; i++)
    for (int a = 0; a < s.cells[i].n; a++) s.cells[i].alt[a]->next = s.cells[i].alt[a]->alt = nullptr;
}

// The sure path: the cells at which a kept cut stands. The reach is the
// furthest right edge of the alternatives with candidates met since the
// last kept cut; a cut is kept at a cell without a joined alternative of
// its own (after those without candidates are dropped) where the reach ends.
int sure_cuts(Split& s, int* kept) {
  for (int i = 0; i < s.n_cells; i++) {
    Cell& c = s.cells[i];
    int n = 1;
    for (int a = 1; a < c.n; a++) {
      if (c.alt[a]->guesses) {
        c.alt[n] = c.alt[a];
        c.last_cell[n] = c.last_cell[a];
        n++;
      } else {
        rec_box_free(c.alt[a]);
      }
    }
    c.n = n;
  }
  int k = 0, reach = -1;
  for (int i = 0; i < s.n_cells; i++) {
    const Cell& c = s.cells[i];
    for (int a = 0; a < c.n; a++)
      if (c.alt[a]->guesses) reach = imax(reach, c.alt[a]->right);
    if (c.n == 1 && reach <= c.alt[0]->right) {
      kept[k++] = i;
      reach = -1;
    }
  }
  return k;
}

int read_cells(Split& s, KDL_BOX* target, int from, int to) {
  KDL_BOX* lattice = link_lattice(s, from, to);
  if (!lattice) return 0;
  if (seg_calls.word_gap_analysis) seg_calls.word_gap_analysis(s.cluster, lattice, s.level, 0);
  int score = 0;
  if (seg_calls.word_height_groups) score = seg_calls.word_height_groups(target, lattice, 1, s.scale, 8);
  unlink_lattice(s);
  return score;
}

}  // namespace

namespace {

// Step 8: the box cut at the kept cuts. A kept cut stands for the cells
// from the previous kept cut to it; it merges with the next only when no
// alternative of those cells that ends at it has candidates. The box
// becomes the first of the chain; the last box keeps its comb list less
// the fragments outside its columns.
int cut_box(Split& s, const int* kept, int n_kept) {
  // Group ends after the merges.
  int* ends = static_cast<int*>(mem_alloc_nonfatal(sizeof(int) * size_t(n_kept)));
  if (!ends) return 0;
  int n = 0, from = 0;
  for (int g = 0; g < n_kept; g++) {
    const int end = kept[g];
    bool read = false;
    for (int i = from; i <= end && !read; i++)
      for (int a = 0; a < s.cells[i].n && !read; a++)
        read = s.cells[i].last_cell[a] == end && s.cells[i].alt[a]->guesses;
    if (!read && g + 1 < n_kept) continue;
    ends[n++] = end;
    from = end + 1;
  }
  KDL_BOX* box = s.box;
  rec_guess_free_list(box->guesses);
  box->guesses = nullptr;
  KDL_COMB* const old = box->combs;
  box->combs = nullptr;
  const uint32_t flags = box->flags;
  const uint16_t stroke = box->stroke;
  const int right = box->right;
  int best = 0;
  from = 0;
  KDL_BOX* prev = nullptr;
  for (int g = 0; g < n; g++) {
    const int end = ends[g];
    const bool last = g + 1 == n;
    KDL_BOX* b = g == 0 ? box : rec_box_alloc();
    if (!b) break;  // the chain ends here; the old links stay with the box
    b->top = 32767;
    b->bottom = 0;
    for (int i = from; i <= end; i++) {
      b->top = int16_t(imin(b->top, s.cells[i].alt[0]->top));
      b->bottom = int16_t(imax(b->bottom, s.cells[i].alt[0]->bottom));
    }
    b->left = s.cells[from].alt[0]->left;
    b->right = int16_t(last ? right : s.cells[end].cut);
    b->flags = flags;
    b->stroke = stroke;
    b->next = nullptr;
    if (prev) prev->next = b;
    prev = b;
    if (last) {
      // The old list less the fragments outside the box's columns.
      KDL_COMB** t = &b->combs;
      for (KDL_COMB* k = old; k;) {
        KDL_COMB* next = k->next;
        const KDL_BBOX& f = static_cast<const KDL_FRAGMENT*>(k->item)->box;
        if (f.right < b->left || f.left > b->right) {
          rec_comb_free(k);
        } else {
          k->next = nullptr;
          *t = k;
          t = &k->next;
        }
        k = next;
      }
    } else {
      KDL_COMB** t = &b->combs;
      for (const KDL_COMB* k = old; k; k = k->next) {
        const KDL_BBOX& f = static_cast<const KDL_FRAGMENT*>(k->item)->box;
        if (f.right < b->left || f.left > b->right) continue;
        KDL_COMB* c = rec_comb_new(static_cast<KDL_FRAGMENT*>(k->item));
        if (!c) break;
        *t = c;
        t = &c->next;
      }
    }
    best = imax(best, read_cells(s, b, from, end));
    from = end + 1;
    if (last) {
      mem_free(ends);
      return best;
    }
  }
  // Out of memory part-way: the last box made keeps the old links.
  if (prev && !prev->combs) {
    prev->combs = old;
  } else {
    for (KDL_COMB* k = old; k;) {
      KDL_COMB* next = k->next;
      rec_comb_free(k);
      k = next;
    }
  }
  mem_free(ends);
  return best;
}

}  // namespace

// ---- profile and valleys ----

KDL_SPLIT_PROFILE* word_split_profile(const KDL_BOX* box) {
  const int n = box->right - box->left + 1, h = box->bottom - box->top + 1;
  if (n <= 0 || h <= 0) return nullptr;
  auto* p = static_cast<KDL_SPLIT_PROFILE*>(mem_alloc_nonfatal(sizeof(KDL_SPLIT_PROFILE)));
  if (!p) return nullptr;
  p->n = n;
  p->columns = static_cast<KDL_SPLIT_COLUMN*>(mem_alloc_nonfatal(sizeof(KDL_SPLIT_COLUMN) * size_t(n)));
  p->reverse = static_cast<uint32_t*>(mem_alloc_nonfatal(sizeof(uint32_t) * size_t(n)));
  if (!p->columns || !p->reverse) {
    word_split_profile_free(p);
    return nullptr;
  }
  for (int i = 0; i < n; i++) p->columns[i] = {9999, 0, 0, 0};
  for (const KDL_COMB* k = box->combs; k; k = k->next)
    for_spans(static_cast<const KDL_FRAGMENT*>(k->item), [&](const KDL_SPAN* s) {
      if (s->row < box->top || s->row > box->bottom) return;
      const int y = s->row - box->top;
      for (int x = imax(s->first, box->left); x <= imin(s->last, box->right); x++) {
        KDL_SPLIT_COLUMN& c = p->columns[x - box->left];
        c.first = int16_t(imin(c.first, y));
        c.last = int16_t(imax(c.last, y));
        if (c.count < 0xFFFF) c.count++;
      }
    });
  for (int i = 0; i < n; i++) {
    KDL_SPLIT_COLUMN& c = p->columns[i];
    const int t = c.count ? c.last - c.first + 1 + h / 8 : 1;
    c.cost = 4u * uint32_t(c.count + t);
    p->reverse[n - 1 - i] = c.cost;
  }
  return p;
}

void word_split_profile_free(KDL_SPLIT_PROFILE* p) {
  if (!p) return;
  mem_free(p->columns);
  mem_free(p->reverse);
  mem_free(p);
}

int word_split_valleys(const uint32_t* costs, int n, int16_t* cuts, int max) {
  int k = 0;
  if (n <= 0 || max <= 0) return 0;
  uint64_t peak = costs[0], low = 0;
  bool in_valley = false;
  int at = 0;
  for (int i = 1; i < n; i++) {
    const uint64_t v = costs[i];
    if (!in_valley) {
      if (v > peak) {
        peak = v;
      } else if (4 * v < 3 * peak) {
        in_valley = true;
        low = v;
        at = i;
      }
    } else if (v < low) {
      low = v;
      at = i;
    } else if (4 * v > 5 * low) {
      if (k < max - 1) cuts[k++] = int16_t(at);
      in_valley = false;
      peak = v;
    }
  }
  if (k == 0 || cuts[k - 1] != n - 1) cuts[k++] = int16_t(n - 1);
  return k;
}

// ---- shapes ----

int word_aspect_class(int w, int h) {
  const int xr = rec_page_res.x_dpi, yr = rec_page_res.y_dpi;
  int64_t wp = yr > 0 ? (int64_t(yr) / 2 + int64_t(xr) * w) / yr : w;
  int64_t hh = h;
  if (wp < 8 || hh < 8) {
    wp *= 8;
    hh *= 8;
  }
  if (16 * hh < wp || 16 * wp < hh) return 5;
  if (3 * hh < wp) return 0;
  if (2 * hh < wp) return 1;
  if (wp < 3 * hh / 8) return 4;
  if (wp <= 3 * hh / 4) return 3;
  return 2;
}

int32_t word_size_flags(const KDL_BOX* b, const KDL_BOX* whole, int strip) {
  const int w = b->right - b->left + 1, h = b->bottom - b->top + 1;
  const int wh = whole->bottom - whole->top + 1;
  uint32_t f = 0;
  // An empty set (largest sizes 0) has no sizes to compare with.
  if (const KDL_TEMPLATE_SET* t = tmpl_current; t && t->max_width > 0 && t->max_height > 0) {
    if (w > t->max_width) f |= WSF_WIDE;
    if (h > t->max_height) f |= WSF_HIGH;
    if (w < t->min_width) f |= WSF_NARROW;
    if (h < t->min_height) f |= WSF_LOW;
  }
  if (h < imax(wh / 4, rec_small_object_height)) f |= WSF_SHORT;
  if (w < rec_thin_stroke_width) f |= WSF_THIN;
  const int c = word_aspect_class(w, h);
  f |= WSF_CLASS0 << c;
  const bool doubled = rec_page_res.x_dpi == 200 && rec_page_res.y_dpi == 100;
  const bool wider = w > (doubled ? 2 * h : h);
  if (c == 5) f |= wider ? WSF_FLAT5 : WSF_UPRIGHT5;
  if (!strip) {
    if ((f & WSF_WIDE) && (f & WSF_SHORT)) f |= WSF_UNUSABLE;
  } else if (c == 5 && wider) {
    if (!(f & WSF_SHORT)) return -1;
    f |= WSF_UNUSABLE;
  }
  return int32_t(f);
}

// ---- splitting ----

uint16_t word_split_touching(KDL_BOX* box, int kind, KDL_CLUSTER* cluster, int scale, int threshold,
                             int big) {
  (void)threshold;  // passed on by the callers, read by nobody here
  // Without the combination the pieces' readings cannot come back.
  if (!seg_calls.word_height_groups) return 0;
  Split s{};
  s.box = box;
  s.cluster = cluster;
  s.kind = kind;
  s.level = kind & ~kDeslanted;
  if (s.level > 2) s.level = 2;
  s.big = big;
  s.scale = scale;
  s.profile = word_split_profile(box);
  if (!s.profile) return 0;
  const int n = s.profile->n;
  int16_t* cuts = static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * size_t(4 * (n + 1))));
  s.cells = static_cast<Cell*>(mem_alloc_nonfatal(sizeof(Cell) * size_t(n + 1)));
  int* kept = static_cast<int*>(mem_alloc_nonfatal(sizeof(int) * size_t(n + 1)));
  uint32_t* forward = static_cast<uint32_t*>(mem_alloc_nonfatal(sizeof(uint32_t) * size_t(n)));
  int result = 0;
  if (cuts && s.cells && kept && forward) {
    for (int i = 0; i < n; i++) forward[i] = s.profile->columns[i].cost;
    int16_t* a = cuts;
    int16_t* b = cuts + n + 1;
    const int na = word_split_valleys(forward, n, a, n + 1);
    int nb = word_split_valleys(s.profile->reverse, n, b, n + 1);
    // The right-to-left walk's cuts as columns; its forced end (column 0)
    // is no cut.
    nb--;
    for (int i = 0; i < nb; i++) b[i] = int16_t(n - 1 - b[i]);
    // Both into one ascending list without duplicates.
    int16_t* m = cuts + 2 * (n + 1);
    int nm = 0;
    for (int i = 0; i < na; i++) m[nm++] = a[i];
    for (int i = 0; i < nb && nm < 2 * (n + 1); i++) m[nm++] = b[i];
    for (int i = 1; i < nm; i++)
      for (int j = i; j > 0 && m[j - 1] > m[j]; j--) {
        const int16_t t = m[j - 1];
        m[j - 1] = m[j];
        m[j] = t;
      }
    int u = 0;
    for (int i = 0; i < nm; i++)
      if (u == 0 || m[u - 1] != m[i]) m[u++] = m[i];
    nm = u;
    if (nm > 1) {
      s.strips = big && (nm <= 2 || (kind & kDeslanted));
      if (s.strips && !strip_cells(s, m, nm)) {
        for (int i = 0; i < s.n_cells; i++)
          for (int c = 0; c < s.cells[i].n; c++) rec_box_free(s.cells[i].alt[c]);
        s.n_cells = 0;
        while (s.pieces) {
          KDL_FRAGMENT* nx = s.pieces->next;
          rec_fragment_free(s.pieces);
          s.pieces = nx;
        }
        s.strips = false;
      }
      bool ok = true;
      if (!s.strips) ok = lattice_cells(s, m, nm);
      if (ok && s.n_cells > 0) {
        try_cells(s);
        bool any = false;
        for (int i = 0; i < s.n_cells && !any; i++)
          for (int c = 0; c < s.cells[i].n && !any; c++) any = s.cells[i].alt[c]->guesses != nullptr;
        if (any) {
          const int n_kept = sure_cuts(s, kept);
          if (s.best < 2000 || nm < 3 || s.strips || (kind & kDeslanted))
            result = read_cells(s, box, 0, s.n_cells - 1);
          else
            result = cut_box(s, kept, n_kept);
        }
      }
    }
  }
  if (s.cells) free_cells(s);
  mem_free(cuts);
  mem_free(kept);
  mem_free(forward);
  word_split_profile_free(s.profile);
  return uint16_t(result < 0 ? 0 : result > 65535 ? 65535 : result);
}

// ---- deslanting ----

// Rows further down move further right: the top of an italic stroke leans
// right, so this stands it upright; back, they move left again.
int word_deslant(KDL_BOX* box, int top, int direction) {
  const int sign = direction > 0 ? 1 : -1;
  // The fragments of the chain, each once.
  int count = 0;
  for (const KDL_BOX* b = box; b; b = b->next) count += rec_box_comb_count(b);
  KDL_FRAGMENT** frags = static_cast<KDL_FRAGMENT**>(mem_alloc_nonfatal(sizeof(KDL_FRAGMENT*) * size_t(count + 1)));
  if (!frags) return -1;
  int n = 0;
  for (const KDL_BOX* b = box; b; b = b->next)
    for (const KDL_COMB* k = b->combs; k; k = k->next) {
      KDL_FRAGMENT* f = static_cast<KDL_FRAGMENT*>(k->item);
      bool seen = false;
      for (int i = 0; i < n && !seen; i++) seen = frags[i] == f;
      if (!seen) frags[n++] = f;
    }
  auto shift = [&](int row) { return (row - top) >> 2; };
  // Nothing may leave the page: columns stay within 0 .. 32767.
  bool fits = true;
  for (int i = 0; i < n && fits; i++)
    for_spans(frags[i], [&](const KDL_SPAN* sp) {
      const int d = sign * shift(sp->row);
      if (sp->first + d < 0 || sp->last + d > 32767) fits = false;
    });
  if (!fits) {
    mem_free(frags);
    return -1;
  }
  // Each box's columns follow its ink: its fragments' runs inside its
  // rectangle, moved.
  for (KDL_BOX* b = box; b; b = b->next) {
    int l = 32767, r = -1;
    for (const KDL_COMB* k = b->combs; k; k = k->next)
      for_spans(static_cast<const KDL_FRAGMENT*>(k->item), [&](const KDL_SPAN* sp) {
        if (sp->row < b->top || sp->row > b->bottom || sp->last < b->left || sp->first > b->right) return;
        const int d = sign * shift(sp->row);
        l = imin(l, imax(sp->first, b->left) + d);
        r = imax(r, imin(sp->last, b->right) + d);
      });
    if (r >= 0) {
      b->left = int16_t(l);
      b->right = int16_t(r);
    }
  }
  for (int i = 0; i < n; i++) {
    for_spans(frags[i], [&](KDL_SPAN* sp) {
      const int d = sign * shift(sp->row);
      sp->first = uint16_t(sp->first + d);
      sp->last = uint16_t(sp->last + d);
    });
    fit_fragment(frags[i]);
  }
  mem_free(frags);
  return 0;
}

// ---- the box tests ----

namespace {

// One attempt on the deslanted form: there, split, and back. The box's
// chain is what the split left.
uint16_t deslanted(KDL_BOX* box, int kind, KDL_CLUSTER* c, int scale, int threshold, int big) {
  const int top = box->top;
  if (word_deslant(box, top, 1) != 0) return 0;
  const uint16_t r = word_split_touching(box, kind | kDeslanted, c, scale, threshold, big);
  word_deslant(box, top, -1);
  return r;
}

// Every box of the chain still without candidates tried once more the
// other way (deslanted when `slant`, upright otherwise).
uint16_t retry_unread(KDL_BOX* box, int kind, KDL_CLUSTER* c, int scale, int threshold, int big, bool slant) {
  uint16_t best = 0;
  for (KDL_BOX* b = box; b;) {
    KDL_BOX* const next = b->next;
    if (!b->guesses) {
      b->next = nullptr;
      const uint16_t r = slant ? deslanted(b, kind, c, scale, threshold, big)
                               : word_split_touching(b, kind, c, scale, threshold, big);
      if (r > best) best = r;
      KDL_BOX* end = b;
      while (end->next) end = end->next;
      end->next = next;
    }
    b = next;
  }
  return best;
}

}  // namespace

uint16_t word_box_tests(KDL_BOX* box, int threshold, int kind, KDL_CLUSTER* cluster,
                        const KDL_SIZE_STATS* statistics) {
  const KDL_TEMPLATE_SET* t = tmpl_current;
  if (!t || t->x_dpi != rec_page_res.x_dpi || t->y_dpi != rec_page_res.y_dpi) return 0;
  const int w = box->right - box->left + 1, h = box->bottom - box->top + 1;
  if (w <= 0 || h <= 0 || w > kWideRatio * h) return 0;
  const int cw = word_cell_grid.cell_width ? word_cell_grid.cell_width : 1;
  const int ch = word_cell_grid.cell_height ? word_cell_grid.cell_height : 1;
  const int columns = imax((w + cw - 1) / cw, 2), rows = imax((h + ch - 1) / ch, 2);
  const uint32_t area = word_score_consts.score_area ? word_score_consts.score_area : 1;
  const int scale = imax(int(300u * uint32_t(rows) * uint32_t(columns) / area), 1);
  const int big = statistics && statistics->typical_height >= word_pass_state.eight_points ? 1 : 0;
  box->flags &= ~BOX_FORCE_CLASSIFY;
  KDL_BOX* const next = box->next;
  box->next = nullptr;
  const bool italic = cluster && cluster->font_class && seg_calls.font_is_italic &&
                      seg_calls.font_is_italic(cluster->font_class) != 0;
  int r;
  if (!italic) {
    r = word_split_touching(box, kind, cluster, scale, threshold, big);
    r = imax(r, retry_unread(box, kind, cluster, scale, threshold, big, true));
  } else {
    r = deslanted(box, kind, cluster, scale, threshold, big);
    r = imax(r, retry_unread(box, kind, cluster, scale, threshold, big, false));
  }
  if (kind == 2)
    for (KDL_BOX* b = box; b; b = b->next)
      if (!b->guesses && (b->bottom - b->top + 1 < t->min_height || b->right - b->left + 1 < t->min_width))
        rec_guess_add(b, kReject, nullptr, 50, GSRC_WORD_BOX);
  KDL_BOX* end = box;
  while (end->next) end = end->next;
  end->next = next;
  return uint16_t(r);
}
