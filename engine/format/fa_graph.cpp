// fa_graph.cpp: the text-block adjacency graph and its walk.
//
//   lists:      list_make, list_append, list_insert_before, list_unlink,
//               list_release (each element type has next and prev)
//   nodes:      fa_graph_build, fa_graph_node, fa_node_lines
//   geometry:   fa_overlap_*, fa_is_*, fa_edge_*, fa_fits_*
//   neighbours: fa_graph_neighbours (sorted lists), fa_graph_prune
//   joins:      fa_join_horizontal, fa_join_vertical
//   walk:       fa_graph_walk, fa_adjacency_pairs, fa_graph_release
//
// Every record comes from mem_alloc; a refused allocation marks the graph
// failed, and a failed graph records no pair.
#include <format/fa_layout.h>

#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

KDL_BLOCK_GRAPH* current_graph = nullptr;  // the graph being built or walked

template <class T>
T* make() {
  // Records come back zeroed, so unset pointers are null and flags are 0. A refusal is noted on
  // current_graph, which is why the entry points set it before allocating; callers can stop early
  // and leave the check of failed to the end.
  void* p = mem_alloc(sizeof(T));
  if (!p) {
    if (current_graph) current_graph->failed = 1;
    return nullptr;
  }
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

KDL_BLOCK_LIST* list_make() { return make<KDL_BLOCK_LIST>(); }

template <class T>
T* first_of(const KDL_BLOCK_LIST* l) {
  // A null list reads as empty. The list stores untyped pointers, so T must be the type that was
  // put in.
  return l ? static_cast<T*>(l->first) : nullptr;
}

template <class T>
void list_append(KDL_BLOCK_LIST* l, T* e) {
  // e must not be in another list, since its links are overwritten.
  T* last = static_cast<T*>(l->last);
  e->prev = last;
  e->next = nullptr;
  if (last)
    last->next = e;
  else
    l->first = e;
  l->last = e;
  ++l->count;
}

template <class T>
void list_insert_before(KDL_BLOCK_LIST* l, T* at, T* e) {
  // A null position means the end, which is what a sorted search yields when nothing comes after
  // the new element.
  if (!at) {
    list_append(l, e);
    return;
  }
  e->next = at;
  e->prev = at->prev;
  if (at->prev)
    at->prev->next = e;
  else
    l->first = e;
  at->prev = e;
  ++l->count;
}

template <class T>
void list_unlink(KDL_BLOCK_LIST* l, T* e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    l->first = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    l->last = e->prev;
  // The element is only detached. Freeing it, or putting it in another list, is up to the caller.
  e->next = e->prev = nullptr;
  --l->count;
}

template <class T>
T* list_nth(const KDL_BLOCK_LIST* l, int n) {
  T* e = first_of<T>(l);
  while (e && n-- > 0) e = e->next;
  return e;
}

template <class T>
void list_release(KDL_BLOCK_LIST* l) {
  // Frees the elements and the list header, so it fits only lists from list_make, not the node
  // list embedded in the graph.
  if (!l) return;
  for (T* e = first_of<T>(l); e;) {
    T* n = e->next;
    mem_free(e);
    e = n;
  }
  mem_free(l);
}

void line_release(KDL_BLOCK_LINE* line) {
  // The line is not unlinked here; the caller has either detached it or saved its next pointer.
  list_release<KDL_BLOCK_WORD>(line->words);
  list_release<KDL_BLOCK_RANGE>(line->whites);
  mem_free(line);
}

void lines_release(KDL_BLOCK_LIST* lines) {
  if (!lines) return;
  for (KDL_BLOCK_LINE* l = first_of<KDL_BLOCK_LINE>(lines); l;) {
    KDL_BLOCK_LINE* n = l->next;
    line_release(l);
    l = n;
  }
  mem_free(lines);
}

void node_release(KDL_BLOCK_NODE* n) {
  // A node owns its lines, columns, links and stats, but not the nodes its links point to. Links
  // from other nodes to this one must be removed first, as neighbours_join does.
  if (n->text_first) {
    lines_release(n->text_first->lines);
    mem_free(n->text_first);
  }
  if (n->columns_first) {
    lines_release(n->columns_first->lines);
    list_release<KDL_BLOCK_RANGE>(n->columns_first->columns);
    mem_free(n->columns_first);
  }
  list_release<KDL_BLOCK_LINK>(n->left_nb);
  list_release<KDL_BLOCK_LINK>(n->right_nb);
  list_release<KDL_BLOCK_LINK>(n->above);
  list_release<KDL_BLOCK_LINK>(n->below);
  mem_free(n->stats);
  mem_free(n);
}

// Ends are clamped to the 16-bit range instead of wrapping, so 40000 is stored as 32767.
KDL_BLOCK_RANGE* range_add(KDL_BLOCK_LIST* l, int32_t from, int32_t to) {
  KDL_BLOCK_RANGE* r = make<KDL_BLOCK_RANGE>();
  if (!r) return nullptr;
  r->from = int16_t(std::clamp<int32_t>(from, -32768, 32767));
  r->to = int16_t(std::clamp<int32_t>(to, -32768, 32767));
  list_append(l, r);
  return r;
}

KDL_BLOCK_WORD* word_add(KDL_BLOCK_LIST* l, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  KDL_BLOCK_WORD* w = make<KDL_BLOCK_WORD>();
  if (!w) return nullptr;
  w->left = int16_t(std::clamp<int32_t>(left, -32768, 32767));
  w->top = int16_t(std::clamp<int32_t>(top, -32768, 32767));
  w->right = int16_t(std::clamp<int32_t>(right, -32768, 32767));
  w->bottom = int16_t(std::clamp<int32_t>(bottom, -32768, 32767));
  list_append(l, w);
  return w;
}

int16_t to16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

// An invalid font uses font 0, and a height that is not positive counts as 0, so a line's top
// never falls below its baseline.
int16_t line_height_of(int font) {
  const int16_t h = fa_font_valid(font) ? fa_fonts[font].line_height : fa_fonts[0].line_height;
  return h > 0 ? h : 0;
}

int first_class() { return fa_layout_calls.first_class ? fa_layout_calls.first_class() : 2; }

// ---- neighbour lists ----

enum Dir { kLeft, kRight, kAbove, kBelow };
constexpr Dir kOpposite[4] = {kRight, kLeft, kBelow, kAbove};

// Returns a reference to the list pointer so that link_add can create the list on first use.
KDL_BLOCK_LIST*& dir_list(KDL_BLOCK_NODE* n, int d) {
  switch (d) {
    case kLeft: return n->left_nb;
    case kRight: return n->right_nb;
    case kAbove: return n->above;
    default: return n->below;
  }
}

// Whether x goes before y in a list of direction d (nearest first).
bool goes_before(int d, const KDL_BLOCK_NODE* x, const KDL_BLOCK_NODE* y) {
  // The facing edge decides: of two left neighbours, the one with the larger right edge is nearer.
  // Equal edges are ordered by top for left and right, and by left for above and below.
  switch (d) {
    case kLeft: return x->right != y->right ? x->right > y->right : x->top < y->top;
    case kRight: return x->left != y->left ? x->left < y->left : x->top < y->top;
    case kAbove: return x->bottom != y->bottom ? x->bottom > y->bottom : x->left < y->left;
    default: return x->top != y->top ? x->top < y->top : x->left < y->left;
  }
}

bool list_has(const KDL_BLOCK_LIST* l, const KDL_BLOCK_NODE* x) {
  for (KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(l); k; k = k->next)
    if (k->node == x) return true;
  return false;
}

void link_add(KDL_BLOCK_NODE* owner, int d, KDL_BLOCK_NODE* x) {
  KDL_BLOCK_LIST*& l = dir_list(owner, d);
  // Lists are created on demand, hold a node at most once and stay sorted. nearest_other relies on
  // all of this.
  if (!l && !(l = list_make())) return;
  if (list_has(l, x)) return;
  KDL_BLOCK_LINK* k = make<KDL_BLOCK_LINK>();
  if (!k) return;
  k->node = x;
  KDL_BLOCK_LINK* at = first_of<KDL_BLOCK_LINK>(l);
  while (at && !goes_before(d, x, at->node)) at = at->next;
  list_insert_before(l, at, k);
}

void link_remove(KDL_BLOCK_NODE* owner, int d, const KDL_BLOCK_NODE* x) {
  KDL_BLOCK_LIST* l = dir_list(owner, d);
  for (KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(l); k;) {
    KDL_BLOCK_LINK* n = k->next;
    if (k->node == x) {
      list_unlink(l, k);
      mem_free(k);
    }
    k = n;
  }
}

// Returns the nearest neighbour apart from the partner. Checking the head is enough: the partner
// occurs at most once, so the second link is another node.
KDL_BLOCK_NODE* nearest_other(const KDL_BLOCK_LIST* l, const KDL_BLOCK_NODE* partner) {
  KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(l);
  if (k && k->node == partner) k = k->next;
  return k ? k->node : nullptr;
}

// True when b lies on side d of a, not the other way round.
bool stands(int d, const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  switch (d) {
    case kLeft: return fa_is_left(a, b);
    case kRight: return fa_is_right(a, b);
    case kAbove: return fa_is_above(a, b);
    default: return fa_is_below(a, b);
  }
}

// ---- direction helpers ----

int32_t width_of(const KDL_BLOCK_NODE* n) { return int32_t(n->right) - n->left; }
int32_t height_of(const KDL_BLOCK_NODE* n) { return int32_t(n->bottom) - n->top; }

// Accepts a gap, or a small overlap of less than 20 that is also at most half the smaller block.
// For d=-15 a smaller size of 30 passes (30 <= 30), while 28 fails.
bool near_edge(int32_t d, int32_t smaller) { return d >= 0 || (-d < 20 && 2 * -d <= smaller); }

// ---- line copies ----

// A copy of a line shifted by dx, dy (words unchanged); none when refused.
KDL_BLOCK_LINE* line_copy(const KDL_BLOCK_LINE* s, int32_t dx, int32_t dy) {
  KDL_BLOCK_LINE* l = make<KDL_BLOCK_LINE>();
  if (!l) return nullptr;
  l->left = to16(s->left + dx);
  l->right = to16(s->right + dx);
  l->baseline = to16(s->baseline + dy);
  l->top = to16(s->top + dy);
  // Words are measured from their line's left edge and need no shift; whites are measured from the
  // node's left edge and move with dx.
  if (s->words) {
    // A partly filled copy may be returned here, because the graph is already marked failed and
    // the join throws the result away.
    if (!(l->words = list_make())) return l;
    for (KDL_BLOCK_WORD* w = first_of<KDL_BLOCK_WORD>(s->words); w; w = w->next)
      word_add(l->words, w->left, w->top, w->right, w->bottom);
  }
  if (s->whites) {
    if (!(l->whites = list_make())) return l;
    for (KDL_BLOCK_RANGE* r = first_of<KDL_BLOCK_RANGE>(s->whites); r; r = r->next)
      range_add(l->whites, r->from + dx, r->to + dx);
  }
  return l;
}

void lines_copy_into(KDL_BLOCK_LIST* into, const KDL_BLOCK_NODE* n, const KDL_BLOCK_NODE* m) {
  const KDL_BLOCK_LIST* lines = fa_node_lines(n);
  // Line coordinates are relative to their node's corner, so the distance between the corners
  // converts them into m's frame.
  const int32_t dx = int32_t(n->left) - m->left, dy = int32_t(n->top) - m->top;
  for (KDL_BLOCK_LINE* l = first_of<KDL_BLOCK_LINE>(lines); l; l = l->next)
    if (KDL_BLOCK_LINE* c = line_copy(l, dx, dy)) list_append(into, c);
}

// Moves the words of s into d, shifted by dx; the whites too.
void line_take(KDL_BLOCK_LINE* d, KDL_BLOCK_LINE* s, int32_t dx) {
  // The words are moved rather than copied, and dx makes up for the new line's different left
  // edge. The whites are already in the joined node's frame and go over unshifted. s keeps its
  // emptied lists, which its release then frees.
  if (s->words) {
    if (!d->words && !(d->words = list_make())) return;
    while (KDL_BLOCK_WORD* w = first_of<KDL_BLOCK_WORD>(s->words)) {
      list_unlink(s->words, w);
      w->left = to16(w->left + dx);
      w->right = to16(w->right + dx);
      list_append(d->words, w);
    }
  }
  if (s->whites) {
    if (!d->whites && !(d->whites = list_make())) return;
    while (KDL_BLOCK_RANGE* r = first_of<KDL_BLOCK_RANGE>(s->whites)) {
      list_unlink(s->whites, r);
      list_append(d->whites, r);
    }
  }
}

// The copies of both nodes' lines merged by baseline into M's frame.
void lines_merge_by_baseline(KDL_BLOCK_LIST* into, const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q,
                             const KDL_BLOCK_NODE* m) {
  // Both sides are first copied into scratch lists in m's frame, so p and q remain whole if the
  // join has to be abandoned.
  KDL_BLOCK_LIST* lp = list_make();
  KDL_BLOCK_LIST* lq = list_make();
  if (lp && lq) {
    lines_copy_into(lp, p, m);
    lines_copy_into(lq, q, m);
    for (;;) {
      KDL_BLOCK_LINE* a = first_of<KDL_BLOCK_LINE>(lp);
      KDL_BLOCK_LINE* b = first_of<KDL_BLOCK_LINE>(lq);
      if (!a && !b) break;
      // Baselines less than 20 apart count as one line: 100 and 110 give a single line at 105,
      // spanning both widths and holding p's words before q's.
      if (a && b && std::abs(int32_t(a->baseline) - b->baseline) < 20) {
        list_unlink(lp, a);
        list_unlink(lq, b);
        KDL_BLOCK_LINE* l = make<KDL_BLOCK_LINE>();
        if (l) {
          l->left = std::min(a->left, b->left);
          l->right = std::max(a->right, b->right);
          l->baseline = to16((int32_t(a->baseline) + b->baseline) / 2);
          l->top = to16((int32_t(a->top) + b->top) / 2);
          line_take(l, a, int32_t(a->left) - l->left);
          line_take(l, b, int32_t(b->left) - l->left);
          list_append(into, l);
        }
        line_release(a);
        line_release(b);
        continue;
      }
      // Lines with no partner go out in baseline order, with p's first on a tie, so the result
      // stays sorted if both inputs are.
      KDL_BLOCK_LIST* from = !b || (a && a->baseline <= b->baseline) ? lp : lq;
      KDL_BLOCK_LINE* t = first_of<KDL_BLOCK_LINE>(from);
      list_unlink(from, t);
      list_append(into, t);
    }
  }
  // The loop has emptied both lists, so only the headers are left to free; either may be null
  // after a refusal.
  lines_release(lp);
  lines_release(lq);
}

// A node's columns shifted by dx into d: its ranges, or one range over
// its width.
void columns_into(KDL_BLOCK_LIST* d, const KDL_BLOCK_NODE* n, int32_t dx) {
  if (n->columns_first && n->columns_first->columns) {
    for (KDL_BLOCK_RANGE* r = first_of<KDL_BLOCK_RANGE>(n->columns_first->columns); r; r = r->next)
      range_add(d, r->from + dx, r->to + dx);
  } else {
    // A node without columns counts as one column across its whole width.
    range_add(d, dx, dx + width_of(n));
  }
}

bool overlaps(const KDL_BLOCK_RANGE* a, const KDL_BLOCK_RANGE* b) {
  // Ranges that merely touch do not overlap.
  return a->from < b->to && b->from < a->to;
}

// The union of two column lists walked left to right.
void columns_union(KDL_BLOCK_LIST* d, const KDL_BLOCK_LIST* la, const KDL_BLOCK_LIST* lb) {
  const KDL_BLOCK_RANGE* a = first_of<KDL_BLOCK_RANGE>(la);
  const KDL_BLOCK_RANGE* b = first_of<KDL_BLOCK_RANGE>(lb);
  // Where one range covers several in the other list, it is split at their gaps. With a=[0,100]
  // and b=[0,40],[60,120], the first step adds [0,40] and carries 60 as the next start; the second
  // adds [60,120].
  bool carry = false;
  int32_t carried = 0;
  while (a && b) {
    if (overlaps(a, b)) {
      const int32_t from = carry ? carried : std::min(a->from, b->from);
      if (b->next && overlaps(a, b->next)) {
        range_add(d, from, b->to);
        carry = true, carried = b->next->from;
        b = b->next;
      } else if (a->next && overlaps(a->next, b)) {
        range_add(d, from, a->to);
        carry = true, carried = a->next->from;
        a = a->next;
      } else {
        range_add(d, from, std::max(a->to, b->to));
        carry = false;
        a = a->next, b = b->next;
      }
    } else if (a->to <= b->from) {
      range_add(d, carry ? carried : a->from, a->to);
      carry = false;
      a = a->next;
    } else {
      range_add(d, carry ? carried : b->from, b->to);
      carry = false;
      b = b->next;
    }
  }
  for (; a; a = a->next, carry = false) range_add(d, carry ? carried : a->from, a->to);
  for (; b; b = b->next, carry = false) range_add(d, carry ? carried : b->from, b->to);
}

void words_to_columns(KDL_BLOCK_NODE* m) {
  if (!m->columns_first) return;
  const KDL_BLOCK_LIST* cols = m->columns_first->columns;
  for (KDL_BLOCK_LINE* l = first_of<KDL_BLOCK_LINE>(m->columns_first->lines); l; l = l->next)
    for (KDL_BLOCK_WORD* w = first_of<KDL_BLOCK_WORD>(l->words); w; w = w->next) {
      // The line's left edge plus the word's offset gives x in the node's frame, the same frame as
      // the columns. Both column ends count as inside, the first match wins, and a word outside
      // every column keeps a null pointer.
      const int32_t x = int32_t(l->left) + w->left;
      w->column = nullptr;
      for (KDL_BLOCK_RANGE* r = first_of<KDL_BLOCK_RANGE>(cols); r; r = r->next)
        if (x >= r->from && x <= r->to) {
          w->column = r;
          break;
        }
    }
}

// M's neighbour lists from P's and Q's; every link to P or Q goes.
void neighbours_join(KDL_BLOCK_GRAPH* g, KDL_BLOCK_NODE* m, KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  // Works in three passes: collect the outer neighbours of p and q for m, remove every link to p
  // and q, then link the neighbours back to m. m is not yet in the graph's list, so the second
  // pass does not visit it.
  for (int d = 0; d < 4; ++d) {
    for (KDL_BLOCK_NODE* src : {p, q})
      for (KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(dir_list(src, d)); k; k = k->next)
        if (k->node != p && k->node != q) link_add(m, d, k->node);
  }
  for (KDL_BLOCK_NODE* x = first_of<KDL_BLOCK_NODE>(&g->nodes); x; x = x->next)
    for (int d = 0; d < 4; ++d) {
      link_remove(x, d, p);
      link_remove(x, d, q);
    }
  for (int d = 0; d < 4; ++d) {
    KDL_BLOCK_LIST* l = dir_list(m, d);
    for (KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(l); k;) {
      KDL_BLOCK_LINK* n = k->next;
      // The joined box is larger than either part, so an old neighbour may no longer stand on that
      // side. Such a link is dropped, which keeps links mutual.
      if (stands(d, m, k->node)) {
        link_add(k->node, kOpposite[d], m);
      } else {
        list_unlink(l, k);
        mem_free(k);
      }
      k = n;
    }
  }
}

KDL_BLOCK_NODE* node_union(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  KDL_BLOCK_NODE* m = make<KDL_BLOCK_NODE>();
  if (!m) return nullptr;
  // The new node is left unvisited, so the walk examines it again with its new size.
  m->included = 1;
  // The union goes on under p's id, so later pairs name p's region for the whole joined block.
  m->id = p->id;
  m->left = std::min(p->left, q->left);
  m->top = std::min(p->top, q->top);
  m->right = std::max(p->right, q->right);
  m->bottom = std::max(p->bottom, q->bottom);
  return m;
}

bool give_text(KDL_BLOCK_NODE* m) {
  KDL_BLOCK_TEXT* t = make<KDL_BLOCK_TEXT>();
  if (!t) return false;
  // Attached before its list is made, so that node_release can free it even if the next allocation
  // is refused.
  m->text_first = m->text_last = t;
  return (t->lines = list_make()) != nullptr;
}

bool give_columns(KDL_BLOCK_NODE* m) {
  KDL_BLOCK_COLUMNS* c = make<KDL_BLOCK_COLUMNS>();
  if (!c) return false;
  m->columns_first = m->columns_last = c;
  return (c->lines = list_make()) && (c->columns = list_make());
}

// Replaces P and Q by M at the end of the graph.
KDL_BLOCK_NODE* join_finish(KDL_BLOCK_GRAPH* g, KDL_BLOCK_NODE* m, KDL_BLOCK_NODE* p,
                            KDL_BLOCK_NODE* q) {
  // The order matters: links to p and q must be gone before the two are freed, and m joins the
  // list only after its neighbours are settled.
  words_to_columns(m);
  neighbours_join(g, m, p, q);
  list_unlink(&g->nodes, p);
  list_unlink(&g->nodes, q);
  node_release(p);
  node_release(q);
  list_append(&g->nodes, m);
  return m;
}

}  // namespace

// ---- nodes ----

KDL_BLOCK_LIST* fa_node_lines(const KDL_BLOCK_NODE* n) {
  if (!n) return nullptr;
  // Columns take precedence over plain text; a node with neither, such as an excluded region, has
  // no lines.
  if (n->columns_first) return n->columns_first->lines;
  if (n->text_first) return n->text_first->lines;
  return nullptr;
}

int fa_node_line_count(const KDL_BLOCK_NODE* n) {
  const KDL_BLOCK_LIST* l = fa_node_lines(n);
  return l ? l->count : 0;
}

KDL_BLOCK_NODE* fa_graph_node(KDL_BLOCK_GRAPH* g, const KDL_DOC_REGION* r) {
  KDL_BLOCK_GRAPH* saved = current_graph;
  current_graph = g;
  KDL_BLOCK_NODE* n = make<KDL_BLOCK_NODE>();
  if (n) {
    n->left = r->least_indent_left;
    n->top = r->top;
    n->right = r->greatest_right;
    n->bottom = r->bottom;
    // Excluded regions use up an id too, so ids follow the order of the region array.
    n->id = g ? g->next_id++ : 0;
    n->included = 1;
    const uint16_t k = r->region_kind;
    const bool kind_out = k == 2 || (k >= 9 && k <= 11) || (k >= 13 && k <= 15);
    // With no hook first_class() is 2, so only a start font of 1 matches here.
    const bool font1 = r->start_font > 0 && r->start_font < first_class();
    // An excluded region keeps its box and can still stand in the way as a neighbour, but it gets
    // no lines and takes no part in joins.
    if (kind_out || (r->region_flags & DOC_REGION_CELL) || font1) {
      n->included = 0;
    } else if (give_text(n)) {
      const int32_t x0 = r->least_indent_left;
      for (const KDL_DOC_LINE* s = r->first_line; s; s = s->next) {
        // Lines starting left of the region's edge or above its top are skipped, so the offsets
        // below cannot be negative.
        if (s->left_x < r->least_indent_left || s->baseline < r->top) continue;
        KDL_BLOCK_LINE* l = make<KDL_BLOCK_LINE>();
        if (!l) break;
        // Appended before it is filled, so a line left incomplete by a refusal is still freed with
        // the node.
        list_append(n->text_first->lines, l);
        const int32_t h = line_height_of(s->line_font);
        l->left = to16(s->left_x - x0);
        l->right = to16(s->right_x - x0);
        l->baseline = to16(int32_t(s->baseline) - r->top);
        l->top = to16(int32_t(l->baseline) - h);
        if (!(l->words = list_make())) break;
        // Without whites the whole line is a single word. Word tops and bottoms are measured from
        // the baseline, hence -h and 0.
        if (!s->first_white) {
          word_add(l->words, 0, -h, int32_t(s->right_x) - s->left_x, 0);
          continue;
        }
        if (!(l->whites = list_make())) break;
        for (const KDL_DOC_WHITE* w = s->first_white; w; w = w->next)
          range_add(l->whites, int32_t(w->start) - x0, int32_t(w->end) - x0);
        // Words are the stretches between whites: a line from 0 to 100 with whites [30,40] and
        // [60,70] gives 0-30, 40-60 and 70-100. A white at either end of the line leaves no word
        // there.
        const KDL_BLOCK_RANGE* w1 = first_of<KDL_BLOCK_RANGE>(l->whites);
        const KDL_BLOCK_RANGE* wn = static_cast<KDL_BLOCK_RANGE*>(l->whites->last);
        const int32_t left = l->left;
        if (w1 && w1->from > left) word_add(l->words, 0, -h, w1->from - left, 0);
        for (const KDL_BLOCK_RANGE* w = w1; w && w->next; w = w->next)
          word_add(l->words, w->to - left, -h, w->next->from - left, 0);
        if (wn && l->right > wn->to) word_add(l->words, wn->to - left, -h, l->right - left, 0);
      }
    }
  }
  current_graph = saved;
  return n;
}

KDL_BLOCK_GRAPH* fa_graph_build(KDL_DOC_REGION* const* regions) {
  // The graph is allocated directly because make would report a refusal to current_graph, which
  // does not point to this graph yet.
  KDL_BLOCK_GRAPH* g = static_cast<KDL_BLOCK_GRAPH*>(mem_alloc(sizeof(KDL_BLOCK_GRAPH)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  // The region array ends with a null pointer; a null array gives an empty graph.
  for (int i = 0; regions && regions[i]; ++i) {
    KDL_BLOCK_NODE* n = fa_graph_node(g, regions[i]);
    if (!n) {
      g->failed = 1;
      break;
    }
    list_append(&g->nodes, n);
  }
  return g;
}

void fa_graph_release(KDL_BLOCK_GRAPH* g) {
  if (!g) return;
  for (KDL_BLOCK_NODE* n = first_of<KDL_BLOCK_NODE>(&g->nodes); n;) {
    KDL_BLOCK_NODE* next = n->next;
    node_release(n);
    n = next;
  }
  mem_free(g);
}

// ---- geometry ----

int fa_overlap_y(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  // The shared height must exceed a tenth of the smaller block's height: for heights of 50 and 200
  // it must be more than 5.
  const int32_t o = std::min<int32_t>(a->bottom, b->bottom) - std::max<int32_t>(a->top, b->top);
  return 10 * o > std::min(height_of(a), height_of(b)) ? 1 : 0;
}
int fa_overlap_x(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  const int32_t o = std::min<int32_t>(a->right, b->right) - std::max<int32_t>(a->left, b->left);
  return 10 * o > std::min(width_of(a), width_of(b)) ? 1 : 0;
}
// Asks whether b lies to the left of a; the other edge tests name b's side in the same way.
int fa_edge_left(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  return near_edge(int32_t(a->left) - b->right, std::min(width_of(a), width_of(b))) ? 1 : 0;
}
int fa_edge_right(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  return near_edge(int32_t(b->left) - a->right, std::min(width_of(a), width_of(b))) ? 1 : 0;
}
int fa_edge_above(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  return near_edge(int32_t(a->top) - b->bottom, std::min(height_of(a), height_of(b))) ? 1 : 0;
}
int fa_edge_below(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) {
  return near_edge(int32_t(b->top) - a->bottom, std::min(height_of(a), height_of(b))) ? 1 : 0;
}
int fa_is_left(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) { return fa_overlap_y(a, b) && fa_edge_left(a, b); }
int fa_is_right(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) { return fa_overlap_y(a, b) && fa_edge_right(a, b); }
int fa_is_above(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) { return fa_overlap_x(a, b) && fa_edge_above(a, b); }
int fa_is_below(const KDL_BLOCK_NODE* a, const KDL_BLOCK_NODE* b) { return fa_overlap_x(a, b) && fa_edge_below(a, b); }

// p is the left block and q the right one. A neighbour above or below one of them must also clear
// the other, or the joined box would run into it. The checks on p's right and q's left neighbours
// catch a block standing between the two.
int fa_fits_side_by_side(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  const KDL_BLOCK_NODE* x;
  if ((x = nearest_other(p->above, q)) && !fa_edge_above(q, x)) return 0;
  if ((x = nearest_other(p->below, q)) && !fa_edge_below(q, x)) return 0;
  if ((x = nearest_other(q->above, p)) && !fa_edge_above(p, x)) return 0;
  if ((x = nearest_other(q->below, p)) && !fa_edge_below(p, x)) return 0;
  if ((x = nearest_other(p->right_nb, q)) && !fa_edge_right(q, x)) return 0;
  if ((x = nearest_other(q->left_nb, p)) && !fa_edge_left(p, x)) return 0;
  return 1;
}

// The same test with p above q: side neighbours must clear both blocks, and the last two checks
// look for a block in between.
int fa_fits_stacked(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  const KDL_BLOCK_NODE* x;
  if ((x = nearest_other(p->left_nb, q)) && !fa_edge_left(q, x)) return 0;
  if ((x = nearest_other(p->right_nb, q)) && !fa_edge_right(q, x)) return 0;
  if ((x = nearest_other(q->left_nb, p)) && !fa_edge_left(p, x)) return 0;
  if ((x = nearest_other(q->right_nb, p)) && !fa_edge_right(p, x)) return 0;
  if ((x = nearest_other(p->below, q)) && !fa_edge_below(q, x)) return 0;
  if ((x = nearest_other(q->above, p)) && !fa_edge_above(p, x)) return 0;
  return 1;
}

// ---- neighbours and pruning ----

void fa_graph_neighbours(KDL_BLOCK_GRAPH* g) {
  KDL_BLOCK_GRAPH* saved = current_graph;
  current_graph = g;
  for (KDL_BLOCK_NODE* c = first_of<KDL_BLOCK_NODE>(&g->nodes); c; c = c->next)
    for (KDL_BLOCK_NODE* e = c->next; e; e = e->next) {
      // Each pair is visited once and linked from both ends. The first direction that holds wins,
      // left and right before above and below, so a pair is not both side by side and stacked.
      for (int d = 0; d < 4; ++d)
        if (stands(d, c, e)) {
          link_add(c, d, e);
          link_add(e, kOpposite[d], c);
          break;
        }
    }
  current_graph = saved;
}

void fa_graph_prune(KDL_BLOCK_GRAPH* g) {
  for (KDL_BLOCK_NODE* c = first_of<KDL_BLOCK_NODE>(&g->nodes); c; c = c->next)
    for (KDL_BLOCK_NODE* e = c->next; e; e = e->next) {
      // Boxes that only touch are left alone. Of two that overlap, the one with the smaller area
      // is excluded; on a tie it is e, the later one.
      if (!(c->left < e->right && e->left < c->right && c->top < e->bottom && e->top < c->bottom))
        continue;
      // 64 bits are needed because width and height can each reach 65535.
      const int64_t ac = int64_t(width_of(c)) * height_of(c);
      const int64_t ae = int64_t(width_of(e)) * height_of(e);
      (ac < ae ? c : e)->included = 0;
    }
}

// ---- joins ----

KDL_BLOCK_NODE* fa_join_horizontal(KDL_BLOCK_GRAPH* g, KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  KDL_BLOCK_GRAPH* saved = current_graph;
  current_graph = g;
  KDL_BLOCK_NODE* m = node_union(p, q);
  KDL_BLOCK_NODE* r = nullptr;
  if (m) {
    // Columns are kept once either block has them; fa_columns_wanted is asked only when neither
    // does.
    const bool cols = p->columns_first || q->columns_first || fa_columns_wanted(p, q);
    KDL_BLOCK_LIST* lines = nullptr;
    if (cols && give_columns(m)) {
      // p is the left block, so its columns go in first to keep the list running left to right.
      columns_into(m->columns_first->columns, p, int32_t(p->left) - m->left);
      columns_into(m->columns_first->columns, q, int32_t(q->left) - m->left);
      lines = m->columns_first->lines;
    } else if (!cols && give_text(m)) {
      lines = m->text_first->lines;
    }
    if (lines) lines_merge_by_baseline(lines, p, q, m);
    // After a refused allocation m is thrown away, while p and q stay in the graph untouched.
    // Otherwise join_finish frees p and q, and the caller must not use them again.
    if (g->failed) {
      node_release(m);
    } else {
      r = join_finish(g, m, p, q);
    }
  }
  current_graph = saved;
  return r;
}

KDL_BLOCK_NODE* fa_join_vertical(KDL_BLOCK_GRAPH* g, KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  KDL_BLOCK_GRAPH* saved = current_graph;
  current_graph = g;
  KDL_BLOCK_NODE* m = node_union(p, q);
  KDL_BLOCK_NODE* r = nullptr;
  if (m) {
    KDL_BLOCK_LIST* lines = nullptr;
    if (p->columns_first || q->columns_first) {
      if (give_columns(m)) {
        lines = m->columns_first->lines;
        const int32_t dp = int32_t(p->left) - m->left, dq = int32_t(q->left) - m->left;
        // Two column layouts are merged through scratch lists, already shifted into m's frame. If
        // only one block has columns, its ranges serve the joined block and the other's words are
        // assigned to them later.
        if (p->columns_first && q->columns_first) {
          KDL_BLOCK_LIST* a = list_make();
          KDL_BLOCK_LIST* b = list_make();
          if (a && b) {
            columns_into(a, p, dp);
            columns_into(b, q, dq);
            columns_union(m->columns_first->columns, a, b);
          }
          list_release<KDL_BLOCK_RANGE>(a);
          list_release<KDL_BLOCK_RANGE>(b);
        } else {
          columns_into(m->columns_first->columns, p->columns_first ? p : q,
                       p->columns_first ? dp : dq);
        }
      }
    } else if (give_text(m)) {
      lines = m->text_first->lines;
    }
    if (lines) {
      // Stacked blocks share no lines, so p's are followed by q's without merging.
      lines_copy_into(lines, p, m);
      lines_copy_into(lines, q, m);
    }
    if (g->failed) {
      node_release(m);
    } else {
      r = join_finish(g, m, p, q);
    }
  }
  current_graph = saved;
  return r;
}

// ---- the walk ----

int fa_graph_walk(KDL_BLOCK_GRAPH* g, KDL_BLOCK_NODE* n, int16_t* pa, int16_t* pb, int room) {
  int count = 0;
  if (room > 0) pa[0] = pb[0] = -1;
  while (n && !g->failed) {
    // Each round either joins two nodes into one or uses up an unvisited node, so the walk comes
    // to an end.
    n->visited = 1;
    KDL_BLOCK_NODE* next = nullptr;
    KDL_BLOCK_NODE* x;
    int16_t first = -1, second = -1;
    if (n->included) {
      // Only the nearest neighbour on each side is tried, in the order left, right, above, below.
      // The first that is included, fits and passes the join test is taken.
      if ((x = nearest_other(n->left_nb, nullptr)) && x->included && fa_fits_side_by_side(x, n) &&
          fa_join_test_horizontal(x, n)) {
        // The ids are read before the join, which frees both nodes. Each pair names the left or
        // upper block first.
        first = int16_t(x->id), second = int16_t(n->id);
        next = fa_join_horizontal(g, x, n);
      } else if ((x = nearest_other(n->right_nb, nullptr)) && x->included &&
                 fa_fits_side_by_side(n, x) && fa_join_test_horizontal(n, x)) {
        first = int16_t(n->id), second = int16_t(x->id);
        next = fa_join_horizontal(g, n, x);
      } else if ((x = nearest_other(n->above, nullptr)) && x->included && fa_fits_stacked(x, n) &&
                 fa_join_test_vertical(x, n)) {
        first = int16_t(x->id), second = int16_t(n->id);
        next = fa_join_vertical(g, x, n);
      } else if ((x = nearest_other(n->below, nullptr)) && x->included && fa_fits_stacked(n, x) &&
                 fa_join_test_vertical(n, x)) {
        first = int16_t(n->id), second = int16_t(x->id);
        next = fa_join_vertical(g, n, x);
      }
    }
    if (g->failed) break;
    if (next) {
      // One slot stays reserved for the closing -1, so a room of 3 holds two pairs. Joining goes
      // on when the arrays are full, but further pairs are not recorded.
      if (count + 1 < room) {
        pa[count] = first, pb[count] = second;
        pa[count + 1] = pb[count + 1] = -1;
        ++count;
      }
    } else {
      // With no join to follow, the walk resumes at the last unvisited node in the list.
      for (KDL_BLOCK_NODE* v = static_cast<KDL_BLOCK_NODE*>(g->nodes.last); v; v = v->prev)
        if (!v->visited) {
          next = v;
          break;
        }
    }
    n = next;
  }
  // A failure drops the pairs already found, so the caller sees an empty result rather than a
  // partial one.
  if (g->failed) {
    count = 0;
    if (room > 0) pa[0] = pb[0] = -1;
  }
  return count;
}

void fa_adjacency_pairs(int16_t* a, int16_t* b, KDL_DOC_REGION* const* regions) {
  int n = 0;
  while (regions && regions[n]) ++n;
  // Both arrays must hold three entries per region. n regions allow at most n-1 joins, so 4
  // regions use up to 3 pairs and the closing -1 out of 12 entries.
  const int room = 3 * n;
  // Written before the graph is built, so a refused build still leaves an ended, empty result.
  // With no regions nothing is written.
  if (room > 0) a[0] = b[0] = -1;
  if (n == 0) return;
  KDL_BLOCK_GRAPH* g = fa_graph_build(regions);
  if (!g) return;
  KDL_BLOCK_GRAPH* saved = current_graph;
  current_graph = g;
  if (!g->failed) {
    // Neighbours are linked before pruning, so excluded blocks stay in the lists and can still
    // block a join.
    fa_graph_neighbours(g);
    fa_graph_prune(g);
  }
  if (!g->failed) fa_graph_walk(g, static_cast<KDL_BLOCK_NODE*>(g->nodes.last), a, b, room);
  current_graph = saved;
  fa_graph_release(g);
}
