// olist.cpp: object-list segmentation, reading a box as a sequence of
// learned character shapes found corner by corner.
//
//   entry:      rec_word_olists (box_budget, mark_candidates)
//   graph:      rec_olist_build (split_box), rec_olist_split, rec_olist_group,
//               rec_olist_extend_left, rec_olist_extend_right (extend,
//               wire_to), rec_olist_remainder, rec_olist_split_due,
//               rec_olist_cost_note, rec_olist_prune, rec_olist_whole
//   kind 2:     rec_olist_classify_mid, rec_olist_cut_thin
//   boxes:      rec_column_counts, rec_box_from_columns, rec_box_combs_from
//
// The nodes of a reading graph are boxes: next is the following character
// of a reading, alt another reading of the same place. Every candidate of
// a node carries its match cost as its source value; the search keeps the
// three cheapest complete readings so far to bound what it still tries.
// Costs are 16-bit and every sum is held at 65535.
#include "olist_int.h"

#include <core/mem.h>
#include <core/recparams.h>

#include <cstring>

#include "recog/alt.h"
#include "recog/box.h"
#include "recog/cellgrid.h"
#include "recog/classify.h"
#include "recog/cluster.h"
#include "recog/estimate.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/line.h"
#include "recog/profile.h"
#include "recog/span.h"
#include "recog/template.h"

// Reads a box as sequences of characters by matching templates at the corners of its ink.
// rec_word_olists calls rec_olist_build for a box and the parts split off it; rec_olist_split
// finds candidates at a corner, rec_olist_group makes nodes of them, and the extend functions read
// what is left beside a node, by rec_olist_whole and by calling rec_olist_split again. The
// finished graph is pruned to the budget and scored through the rec_olist_needs hooks, which may
// be unset. box_state and both_shifts are file-wide, so one box is searched at a time.
rec_olist_question_fn rec_olist_question = rec_olist_lookup;

namespace {

// The search state of the box being read.
struct BoxState {
  int nodes;          // made by grouping
  int16_t left_split, right_split;
};
BoxState box_state;

inline int cw() { return word_cell_grid.cell_width; }
inline int ch() { return word_cell_grid.cell_height; }
inline uint16_t sat16(int64_t v) { return uint16_t(v > 0xFFFF ? 0xFFFF : v < 0 ? 0 : v); }
inline uint16_t add16(uint32_t a, uint32_t b) { return sat16(int64_t(a) + b); }

int text_len(const uint8_t* t) {
  int n = 0;
  while (n < GUESS_TEXT_MAX && t[n]) n++;
  return n;
}

const KDL_MPD* tmpl_of(const KDL_GUESS* g) { return static_cast<const KDL_MPD*>(g->source); }

// The third best cost less c, never below 0.
inline uint16_t budget_after(const REC_OLIST_COSTS* costs, uint32_t c) {
  // With a third best of 400 and 150 already spent, 250 remain for the rest.
  return costs->best[2] > c ? uint16_t(costs->best[2] - c) : 0;
}

// Extent (hi - lo) of a column of part p; negative without ink.
inline int extent(const KDL_PROFILE_ENTRY* profile, const KDL_BBOX* p, int x) {
  if (x < p->left || x > p->right) return -1;
  const KDL_PROFILE_ENTRY& e = profile[x - p->left];
  return e.hi - e.lo;
}

bool push_leaf(KDL_COMB** leaves, KDL_BOX* node) {
  KDL_COMB* c = rec_comb_alloc();
  if (!c) return false;
  c->item = node;
  c->next = *leaves;
  *leaves = c;
  return true;
}

void leaves_free(KDL_COMB* c) {
  while (c) {
    KDL_COMB* next = c->next;
    rec_comb_free(c);
    c = next;
  }
}

// Stands for a stretch in which nothing was found. It has no candidates, so pruning removes it,
// and a reading that can go on only through it falls too.
KDL_BOX* empty_node(const KDL_BBOX* p, KDL_COMB** leaves) {
  KDL_BOX* n = rec_box_alloc();
  if (!n) return nullptr;
  n->top = p->top;
  n->bottom = p->bottom;
  n->left = p->left;
  n->right = p->right;
  push_leaf(leaves, n);
  return n;
}

void empty_out(KDL_BOX* node) {
  rec_guess_free_list(node->guesses);
  node->guesses = nullptr;
  node->left = int16_t(node->right + 1);
}

uint32_t cheapest(const KDL_BOX* node, uint32_t c) {
  uint32_t m = 0xFFFFFFFF;
  for (const KDL_GUESS* g = node->guesses; g; g = g->next)
    if (c + g->source_value < m) m = c + g->source_value;
  return m;
}

void note_each(REC_OLIST_COSTS* costs, const KDL_BOX* node, uint32_t c) {
  for (const KDL_GUESS* g = node->guesses; g; g = g->next)
    rec_olist_cost_note(costs, add16(c, g->source_value));
}

// Which split column a rest beside the node asks for.
void note_split(const KDL_BBOX* rest, const KDL_BOX* root) {
  if (rest->left - root->left > root->right - rest->right)
    box_state.left_split = rest->left;
  else
    box_state.right_split = rest->right;
}

KDL_BOX** alt_end(KDL_BOX** slot) {
  while (*slot) slot = &(*slot)->alt;
  return slot;
}

// Every box on the leaf list has its reading followed through next links
// to its last box, which is then followed by node; the links are freed.
void wire_to(KDL_COMB* leaves, KDL_BOX* node) {
  for (KDL_COMB* c = leaves; c; c = c->next) {
    KDL_BOX* b = static_cast<KDL_BOX*>(c->item);
    while (b->next) b = b->next;
    // A reading that already ends in node is left alone, since linking node to itself would make
    // the walk above endless.
    if (b != node) b->next = node;
  }
  leaves_free(leaves);
}

struct Extend {
  KDL_BOX* root;
  const KDL_BBOX* part;
  REC_OLIST_COSTS* costs;
  uint16_t cost;
  const KDL_PROFILE_ENTRY* profile;
  KDL_COMB** leaves;
  int kind, chars;
  uint32_t area;
};

// What becomes of one node in one pass.
enum Outcome { kEnded, kEmptied, kRead };

// Steps 1 to 4 of extending a node: ends, empties or reads the rest beside
// it. For a left corner the rest's readings follow the node; for a right
// corner (*before set) they are returned in *before, wired to the node.
Outcome extend_node(const Extend& e, KDL_BOX* node, int shift, KDL_BOX** before) {
  const int k = e.chars + text_len(node->guesses->text);
  KDL_BBOX rest{};
  const int small = rec_olist_remainder(&rest, e.part, node, shift, e.profile);
  const int split = small ? 0 : rec_olist_split_due(&rest, e.root, k, e.costs);
  if (small || split) {
    push_leaf(e.leaves, node);
    note_each(e.costs, node, e.cost);
    if (split) note_split(&rest, e.root);
    return kEnded;
  }
  const uint32_t third = e.costs->best[2];
  // With 100 spent before the node, its candidates at 50 and 80 and a third best of 400, m is 150:
  // the whole rest may cost 250, and the deeper search starts from 150.
  uint32_t m = cheapest(node, e.cost);
  if (m > third) m = third;
  if (k < OLIST_PATH_CHARS && m < third) {
    const KDL_PROFILE_ENTRY* from = e.profile + (rest.left - e.part->left);
    KDL_BOX* w = rec_olist_whole(e.root, &rest, uint16_t(third - m), e.kind, e.area);
    if (w) {
      // These pairs count as complete readings; noting them first can lower the third best and so
      // narrow the split search below.
      for (const KDL_GUESS* g1 = node->guesses; g1; g1 = g1->next)
        for (const KDL_GUESS* g2 = w->guesses; g2; g2 = g2->next)
          rec_olist_cost_note(e.costs, add16(add16(e.cost, g1->source_value), g2->source_value));
    }
    if (!before) {
      if (w) {
        push_leaf(e.leaves, w);
        // What node->next already holds from an earlier pass becomes the alternative of w rather
        // than being lost.
        w->alt = node->next;
        node->next = w;
      }
      *alt_end(&node->next) = rec_olist_split(e.root, &rest, e.costs, uint16_t(m), from, e.leaves,
                                              e.kind, k, e.area);
    } else {
      KDL_BOX** tail = alt_end(before);
      if (w) {
        w->next = node;
        *tail = w;
        tail = &w->alt;
      }
      // The rest lies to the left here, so its leaves have to run on into node; a list of their
      // own keeps them apart from the caller's leaves.
      KDL_COMB* own = nullptr;
      *tail = rec_olist_split(e.root, &rest, e.costs, uint16_t(m), from, &own, e.kind, k, e.area);
      wire_to(own, node);
    }
    return kRead;
  }
  if (k >= OLIST_PATH_CHARS) rec_olist_cost_note(e.costs, uint16_t(m));
  push_leaf(e.leaves, node);
  empty_out(node);
  return kEmptied;
}

// Set while a box that read as nothing is searched again with both cuts.
bool both_shifts;
int passes(int kind) { return kind == 2 || both_shifts ? 2 : 1; }
// The first cut overlaps the node by two columns; the second pass, when there is one, starts two
// columns beyond it.
constexpr int kShifts[2] = {-2, 2};

}  // namespace

// ---- the search ----

void rec_olist_cost_note(REC_OLIST_COSTS* costs, uint16_t cost) {
  // Keeps the three costs in rising order and bounds the later ones by the new cost plus step.
  // From {400, 400, 400} with step 100, noting 200 gives {200, 400, 400} and then {200, 300, 300};
  // noting 400 at the start changes nothing, since equal costs stay ahead.
  int i = 0;
  while (i < 3 && costs->best[i] <= cost) i++;
  if (i == 3) return;
  for (int j = 2; j > i; j--) costs->best[j] = costs->best[j - 1];
  costs->best[i] = cost;
  const uint16_t cap = add16(cost, costs->step);
  for (int j = i + 1; j < 3; j++)
    if (costs->best[j] > cap) costs->best[j] = cap;
}

// The search starts out with equal first and third costs, so while they are equal no better
// reading stands out. The threshold grows with the height: 40 rows at equal resolutions give v =
// 20, and a split is due once 5 * (20 - 5) = 75 columns of the box lie outside the rest.
int rec_olist_split_due(const KDL_BBOX* rest, const KDL_BOX* root, int chars,
                        const REC_OLIST_COSTS* costs) {
  if (chars < OLIST_PATH_CHARS || costs->best[0] != costs->best[2]) return 0;
  const int h = root->bottom - root->top;
  const int x = rec_page_res.x_dpi, y = rec_page_res.y_dpi;
  const int v = (x == y || y == 0) ? h / 2 : (h * x / y) / 2;
  const int outside = (rest->left - root->left) + (root->right - rest->right);
  return outside >= 5 * (v - v / 4) ? 1 : 0;
}

// Finds the part of p the node leaves unread, to its right if the node starts at p->left, else to
// its left. Returns 1 if too little is left to read, otherwise 0 with rest filled in.
int rec_olist_remainder(KDL_BBOX* rest, const KDL_BBOX* p, KDL_BOX* node, int shift,
                        const KDL_PROFILE_ENTRY* profile) {
  int x;
  if (node->left == p->left) {
    if (p->right - node->right <= 2) return 1;
    x = node->right + shift;
    if (x < p->left) x = p->left;
    if (x > p->right) x = p->right;
    rest->right = p->right;
    int thinnest = -1;
    // Moves the cut to the thinnest of the next five columns if that is at least 2 thinner than x;
    // on a tie the nearest wins. Inkless columns have a negative extent and so win over inked
    // ones.
    for (int c = x + 1; c <= x + 5 && c <= p->right; c++)
      if (thinnest < 0 || extent(profile, p, c) < extent(profile, p, thinnest)) thinnest = c;
    if (thinnest >= 0 && extent(profile, p, thinnest) < extent(profile, p, x) &&
        extent(profile, p, x) - extent(profile, p, thinnest) >= 2)
      x = thinnest;
    while (x < p->right && extent(profile, p, x) <= 0) x++;
    rest->left = int16_t(x);
  } else {
    if (node->left - p->left <= 2) return 1;
    // The sign is turned, so that -2 overlaps the node on this side too.
    x = node->left - shift;
    if (x < p->left) x = p->left;
    if (x > p->right) x = p->right;
    rest->left = p->left;
    int thinnest = -1;
    for (int c = x - 1; c >= x - 5 && c >= p->left; c--)
      if (thinnest < 0 || extent(profile, p, c) < extent(profile, p, thinnest)) thinnest = c;
    if (thinnest >= 0 && extent(profile, p, thinnest) < extent(profile, p, x) &&
        extent(profile, p, x) - extent(profile, p, thinnest) >= 2)
      x = thinnest;
    while (x > p->left && extent(profile, p, x) <= 0) x--;
    rest->right = int16_t(x);
  }
  if (rest->right - rest->left <= 0) return 1;
  const int width = rest->right - rest->left;
  if (!rec_box_fit_profile(rest, profile + (rest->left - p->left))) return 1;
  const int a = width * (rest->bottom - rest->top);
  if (a >= 16 && width > cw() && rest->bottom - rest->top > ch()) return 0;
  // A small leftover is not read but paid for: 3 columns by 4 rows give an area of 12 and add 144
  // to each candidate of the node, so a reading that ignores more ink costs more.
  const uint32_t a2 = uint32_t(a > 0 ? a : 0) * uint32_t(a > 0 ? a : 0);
  for (KDL_GUESS* g = node->guesses; g; g = g->next) g->source_value = add16(g->source_value, a2);
  return 1;
}

// Takes the candidate list apart, leaving each candidate in a node or freed. A candidate whose
// template width is within one column of a node's width joins that node; one that fits no node
// gets a new one at the end of the alt chain.
KDL_BOX* rec_olist_group(KDL_GUESS* candidates, const KDL_BBOX* p, const KDL_CORNER* k) {
  KDL_BOX* chain = nullptr;
  const int pw = p->right - p->left + 1;
  while (candidates) {
    KDL_GUESS* g = candidates;
    candidates = g->next;
    g->next = nullptr;
    const KDL_MPD* t = tmpl_of(g);
    const int w = t ? t->width : 1, h = t ? t->height : 1;
    KDL_BOX** at = &chain;
    for (; *at; at = &(*at)->alt) {
      const int nw = (*at)->right - (*at)->left + 1;
      if ((nw - w < 2 && w - nw < 2) || (nw > pw && w > pw)) break;
    }
    if (*at) {
      g->next = (*at)->guesses;
      (*at)->guesses = g;
      continue;
    }
    KDL_BOX* n = rec_box_alloc();
    if (!n) {
      rec_guess_free(g);
      continue;
    }
    box_state.nodes++;
    n->guesses = g;
    // An even side means that the corner gives the left edge, an odd one the right; sides below 2
    // fix the top, the others the bottom. The far edges come from the template size, held inside
    // the part.
    if (k->side % 2 == 0) {
      n->left = k->column;
      n->right = int16_t(k->column + w - 1 < p->right ? k->column + w - 1 : p->right);
    } else {
      n->right = k->column;
      n->left = int16_t(k->column - w + 1 > p->left ? k->column - w + 1 : p->left);
    }
    if (k->side < 2) {
      n->top = k->row;
      n->bottom = int16_t(k->row + h - 1 < p->bottom ? k->row + h - 1 : p->bottom);
    } else {
      n->bottom = k->row;
      n->top = int16_t(k->row - h + 1 > p->top ? k->row - h + 1 : p->top);
    }
    *at = n;
  }
  for (KDL_BOX* n = chain; n; n = n->alt) {
    // The pointers are gathered first because cls_add_alternatives is given the same node, so that
    // candidates it adds are not expanded in turn.
    KDL_GUESS* own[64];
    int count = 0;
    for (KDL_GUESS* g = n->guesses; g && count < 64; g = g->next)
      if (g->sources == GSRC_OBJECT_LIST) own[count++] = g;
    for (int i = 0; i < count; i++)
      if (own[i]->sources == GSRC_OBJECT_LIST)
        cls_add_alternatives(n, own[i], own[i]->score, OLIST_SCORE_FLOOR);
  }
  return chain;
}

// One step of the recursion: candidates at a corner, nodes from them, then the rest beside a node,
// which comes back here. The result is a chain of alternatives, or one empty node when no
// candidate is found. profile has to start at p->left.
KDL_BOX* rec_olist_split(KDL_BOX* root, const KDL_BBOX* p, REC_OLIST_COSTS* costs, uint16_t cost,
                         const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves, int kind, int chars,
                         uint32_t area) {
  if (box_state.nodes > OLIST_NODE_LIMIT) return empty_node(p, leaves);
  KDL_CORNER set[4];
  rec_object_corners(root, p, profile, set);
  const uint16_t b = budget_after(costs, cost);
  const KDL_CORNER* corner = &set[0];
  KDL_GUESS* candidates = rec_olist_question(root, p, b, corner, kind, area);
  // The second corner is tried only for a part that touches neither end of the box.
  if (!candidates && p->left > root->left && p->right < root->right) {
    corner = &set[1];
    candidates = rec_olist_question(root, p, b, corner, kind, area);
  }
  if (!candidates) return empty_node(p, leaves);
  KDL_BOX* nodes = rec_olist_group(candidates, p, corner);
  if (corner->side % 2 == 0)
    return rec_olist_extend_left(root, nodes, p, costs, cost, profile, leaves, kind, chars, area);
  return rec_olist_extend_right(root, nodes, p, costs, cost, profile, leaves, kind, chars, area);
}

// Nodes start at the left edge of the part, so they head their readings: the chain is returned as
// it came, and the rests hang from next links. A node emptied in the first pass is skipped in the
// second, since extend_node needs a candidate to read.
KDL_BOX* rec_olist_extend_left(KDL_BOX* root, KDL_BOX* nodes, const KDL_BBOX* p,
                               REC_OLIST_COSTS* costs, uint16_t cost,
                               const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves, int kind,
                               int chars, uint32_t area) {
  const Extend e{root, p, costs, cost, profile, leaves, kind, chars, area};
  for (int pass = 0; pass < passes(kind); pass++)
    for (KDL_BOX* n = nodes; n; n = n->alt)
      if (n->guesses) extend_node(e, n, kShifts[pass], nullptr);
  return nodes;
}

// Nodes end at the right edge, so the readings of the rest come first and lead to the node. What
// is returned is the chain of those first boxes, together with nodes that ended or were emptied;
// nodes with a rest are reached through next links.
KDL_BOX* rec_olist_extend_right(KDL_BOX* root, KDL_BOX* nodes, const KDL_BBOX* p,
                                REC_OLIST_COSTS* costs, uint16_t cost,
                                const KDL_PROFILE_ENTRY* profile, KDL_COMB** leaves, int kind,
                                int chars, uint32_t area) {
  const Extend e{root, p, costs, cost, profile, leaves, kind, chars, area};
  KDL_BOX* result = nullptr;
  for (int pass = 0; pass < passes(kind); pass++) {
    KDL_BOX** at = &nodes;
    while (*at) {
      KDL_BOX* n = *at;
      if (!n->guesses) {
        at = &n->alt;
        continue;
      }
      KDL_BOX* before = nullptr;
      const Outcome o = extend_node(e, n, kShifts[pass], &before);
      if (o == kRead) {
        *alt_end(&result) = before;
        at = &n->alt;
        continue;
      }
      *at = n->alt;  // off the node chain, to the end of the result chain
      // Cleared before the node is appended, or it would bring the remaining nodes with it.
      n->alt = nullptr;
      *alt_end(&result) = n;
    }
  }
  // The nodes read after a rest end their readings: they are leaves.
  while (nodes) {
    KDL_BOX* n = nodes;
    nodes = n->alt;
    n->alt = nullptr;
    if (n->guesses) {
      push_leaf(leaves, n);
    } else {
      *alt_end(&result) = n;  // an empty node of the chain goes with the rest
    }
  }
  return result;
}

namespace {

// ---- removing a node of a reading graph ----
//
// As rec_graph_remove, but an alt link names another reading of the same
// place, not a successor: a node whose alt link is replaced by nothing
// keeps its candidates. Only a node whose next link is replaced by nothing
// (its reading can no longer be finished) loses them.

constexpr uint32_t kWalked = 0x40000000u;  // set and cleared within one removal

struct Going {
  KDL_BOX* node;
  KDL_BOX* alt;
  // Links to node not yet redirected, taken from its reference count; at 0 the walk can stop.
  int left;
};

void take_over(KDL_BOX* p, KDL_BOX** link, bool through_next, Going* g) {
  *link = g->alt;
  g->left--;
  if (g->alt) {
    g->alt->gap_or_refs++;
  } else if (through_next) {
    rec_guess_free_list(p->guesses);
    p->guesses = nullptr;
  }
}

void redirect_walk(KDL_BOX* p, Going* g) {
  if (!p || g->left <= 0 || (p->flags & kWalked)) return;
  p->flags |= kWalked;
  if (p->alt == g->node) take_over(p, &p->alt, false, g);
  if (p->next == g->node && g->left > 0) take_over(p, &p->next, true, g);
  redirect_walk(p->next, g);
  redirect_walk(p->alt, g);
}

// Follows marked nodes from the root. It has to run before the next removal, whose walk would stop
// at a mark left behind.
void unwalk(KDL_BOX* p) {
  if (!p || !(p->flags & kWalked)) return;
  p->flags &= ~kWalked;
  unwalk(p->next);
  unwalk(p->alt);
}

// Removes the node at *slot and puts its alternative there. Successors with a count of 1, reached
// through this node alone, go first; links to the node then move to its alternative, and the
// counts held by its own links are given back. The counts must be right beforehand, which is why
// rec_olist_build calls rec_graph_recount before it prunes.
void node_remove(KDL_BOX** slot, KDL_BOX* root) {
  KDL_BOX* n = *slot;
  if (!n) return;
  while (n->next && n->next->gap_or_refs == 1) node_remove(&n->next, root);
  Going g{n, n->alt, n->gap_or_refs};
  if (g.left > 0 && root != n) {
    redirect_walk(root, &g);
    unwalk(root);
  }
  if (n->next && n->next->gap_or_refs > 0) n->next->gap_or_refs--;
  if (g.alt && g.alt->gap_or_refs > 0) g.alt->gap_or_refs--;
  n->alt = nullptr;
  rec_box_free(n);
  *slot = g.alt;
}

bool prune_visit(KDL_BOX** slot, KDL_BOX* root, uint16_t limit, KDL_BOX** kept, int* nkept,
                 int cap) {
  KDL_BOX* n = *slot;
  if (!n) return true;
  for (int i = 0; i < *nkept; i++)
    if (kept[i] == n) return true;
  // Alternatives and successors are handled before the node itself: when its last way on is
  // removed, take_over clears its candidates and the test below drops it too, so dead ends unravel
  // backwards.
  prune_visit(&n->alt, root, limit, kept, nkept, cap);
  // The slot is read again, since a removal further down may have changed it.
  n = *slot;
  if (!n) return true;
  prune_visit(&n->next, root, limit, kept, nkept, cap);
  bool keep = false;
  for (const KDL_GUESS* g = n->guesses; g && !keep; g = g->next) keep = g->source_value <= limit;
  if (keep) {
    if (*nkept < cap) kept[(*nkept)++] = n;
    return true;
  }
  node_remove(slot, root);
  return true;
}

}  // namespace

void rec_olist_prune(KDL_BOX** slot, KDL_BOX* root, uint16_t limit) {
  // Nodes already kept are not walked again: a node read by many paths
  // would otherwise be visited once per path.
  KDL_BOX* kept[256];
  int nkept = 0;
  prune_visit(slot, root, limit, kept, &nkept, 256);
}

// Matches the rest as one character. The budget becomes a distance limit: with 24 cells, area 12
// and budget 400 it is 200, capped at 300, or at 450 for kind 2. A distance turns back into a cost
// by u, here (24 + 6) / 12 = 2, so a distance of 100 costs 200 and scores 3500 unless the floor is
// higher. The caller owns the box; null means that no reading was found.
KDL_BOX* rec_olist_whole(KDL_BOX* root, const KDL_BBOX* rest, uint16_t budget, int kind,
                         uint32_t area) {
  KDL_BOX* x = rec_box_alloc();
  if (!x) return nullptr;
  x->top = rest->top;
  x->bottom = rest->bottom;
  x->left = rest->left;
  x->right = rest->right;
  if (rec_box_combs_from(root, x) != 0) {
    rec_box_free(x);
    return nullptr;
  }
  const uint32_t cells = uint32_t((x->right - x->left + cw()) / cw()) *
                         uint32_t((x->bottom - x->top + ch()) / ch());
  uint64_t maxd = cells ? uint64_t(budget) * area / cells : 0;
  const uint64_t cap = kind == 2 ? 450 : 300;
  if (maxd > cap) maxd = cap;
  KDL_MPD* t[3];
  uint32_t d[3];
  const int found = word_match_templates(x, uint32_t(maxd), 3, area, t, d);
  if (!found) {
    rec_box_free(x);
    return nullptr;
  }
  const uint64_t u = area ? (cells + area / 2) / area : 0;
  for (int i = 0; i < found; i++) {
    const int64_t s = 5000 - 15 * int64_t(d[i]);
    const int score = int(s > int64_t(OLIST_SCORE_FLOOR) ? s : int64_t(OLIST_SCORE_FLOOR));
    for (const KDL_ALTER* a = t[i]->alternatives; a; a = a->next) {
      if (a->text[0] == '.') continue;
      KDL_GUESS* g = rec_guess_add(x, a->text, reinterpret_cast<const int8_t*>(a->votes), score,
                                   GSRC_OBJECT_LIST);
      if (!g) continue;
      // A candidate whose source is already set keeps the template and cost it was given first.
      if (!g->source) {
        g->source = t[i];
        g->source_value = sat16(int64_t(d[i]) * int64_t(u));
      }
      cls_add_alternatives(x, g, score, OLIST_SCORE_FLOOR);
    }
  }
  if (!x->guesses) {
    rec_box_free(x);
    return nullptr;
  }
  return x;
}

// ---- kind 2 ----

void rec_olist_classify_mid(KDL_FRAGMENT* fragment, KDL_BOX* graph, KDL_CLUSTER* cluster, int low,
                            int high) {
  // Follows one reading by its next links; alternatives are not visited. Boxes with a candidate of
  // 850 or more, or a width outside the open range low to high, are left as they are.
  for (KDL_BOX* x = graph; x; x = x->next) {
    int best = -1;
    for (const KDL_GUESS* g = x->guesses; g; g = g->next)
      if (g->score > best) best = g->score;
    const int w = x->right - x->left;
    if ((best >= 0 && best >= 850) || !(low < w && w < high) || (x->flags & OLIST_BOX_MID))
      continue;
    if (x->left == fragment->box.left && x->right == fragment->box.right) continue;
    KDL_COMB* list = rec_comb_new(fragment);
    if (!list) return;
    x->flags |= OLIST_BOX_MID;
    int reason = 0;
    cls_classify_char_pieces(x, cluster, 1, 0, list, &reason);
    rec_comb_free(list);
  }
}

// Counts the spans crossing each column, clipped to the box. The result has n + 1 entries, the
// last a stop value of 0xFFFF, and the caller frees it with mem_free.
uint16_t* rec_column_counts(const KDL_BOX* box, int n) {
  if (n < 0) return nullptr;
  uint16_t* counts = static_cast<uint16_t*>(mem_calloc(size_t(n) + 1, sizeof(uint16_t)));
  if (!counts) return nullptr;
  counts[n] = 0xFFFF;
  for (const KDL_COMB* c = box->combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f) continue;
    uint32_t prev = 0, cur = f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      // Spans are linked both ways through one field, previous XOR next: a span with link 12
      // reached from 5 leads to 9. The walk therefore keeps the index it came from, and index 0
      // ends it.
      const uint32_t next = s->link ^ prev;
      prev = cur;
      cur = next;
      if (s->row < box->top) continue;
      // Relies on the spans running from top to bottom, so that none after this one lies in the
      // box.
      if (s->row > box->bottom) break;
      const int a = s->first > box->left ? s->first : box->left;
      int b = s->last < box->right ? s->last : box->right;
      if (b - box->left >= n) b = box->left + n - 1;
      for (int x = a; x <= b; x++)
        if (counts[x - box->left] < 0xFFFF) counts[x - box->left]++;
    }
  }
  return counts;
}

// Puts a box for the columns left to right at the head of the chain, with rows taken from the
// spans touching those columns. It gets no comb list. Returns -130 with the chain unchanged if no
// box can be had.
int rec_box_from_columns(KDL_BOX** chain, const KDL_COMB* combs, int left, int right) {
  KDL_BOX* b = rec_box_alloc();
  if (!b) return -130;
  int top = 32767, bottom = -32768;
  for (const KDL_COMB* c = combs; c; c = c->next) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>(c->item);
    if (!f || f->box.right < left || f->box.left > right) continue;
    uint32_t prev = 0, cur = f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      const uint32_t next = s->link ^ prev;
      prev = cur;
      cur = next;
      if (s->last < left || s->first > right) continue;
      if (s->row < top) top = s->row;
      if (s->row > bottom) bottom = s->row;
    }
  }
  if (top > bottom) top = bottom = 0;
  b->top = int16_t(top);
  b->bottom = int16_t(bottom);
  b->left = int16_t(left);
  b->right = int16_t(right);
  b->next = *chain;
  *chain = b;
  return 0;
}

// Links the fragments of root that overlap the box; they are shared, not copied. After -130 the
// links made so far stay on the box.
int rec_box_combs_from(const KDL_BOX* root, KDL_BOX* box) {
  KDL_COMB** tail = &box->combs;
  while (*tail) tail = &(*tail)->next;
  for (const KDL_COMB* c = root->combs; c; c = c->next) {
    KDL_FRAGMENT* f = static_cast<KDL_FRAGMENT*>(c->item);
    if (!f || f->box.right < box->left || f->box.left > box->right || f->box.bottom < box->top ||
        f->box.top > box->bottom)
      continue;
    KDL_COMB* link = rec_comb_new(f);
    if (!link) return -130;
    *tail = link;
    tail = &link->next;
  }
  return 0;
}

// Cuts a box at thin joins between thick parts, scanning from the right, and returns the pieces in
// left to right order, or null without a cut. For a typical width of 20, a smaller T and a typical
// height of 32, u = 10, q = 5, thin = 3 and thick = 7: a column counting at most 3 is cut if a
// count above 7 occurs within 5 columns on both sides.
KDL_BOX* rec_olist_thin_pieces(const KDL_CLUSTER* cluster, const KDL_BOX* box) {
  const KDL_LINE* line = cluster ? cluster->line : nullptr;
  const int t = line ? line->size_stats.typical_width : 0;
  const int th = line ? line->size_stats.typical_height : box->bottom - box->top;
  const int T = rec_thin_stroke_width;
  int u = (t > T ? t : T) / 2;
  if (u < 4) u = 4;
  const int q = u / 2;
  const int thin = (th + 8) / 16 + 1, thick = 2 * thin + thin / 2;
  const int n = box->right - box->left + 1;
  uint16_t* counts = rec_column_counts(box, n);
  if (!counts) return nullptr;
  KDL_BOX* pieces = nullptr;
  int right = box->right;
  bool cut = false, failed = false;
  // The margins of u columns at both ends, and the step of u after a cut, keep the pieces from
  // becoming slivers.
  for (int i = n - 1 - u; i > u && !failed;) {
    bool before = false, after = false;
    if (counts[i] <= thin) {
      for (int j = i - q; j < i; j++) before |= j >= 0 && counts[j] > thick;
      for (int j = i + 1; j <= i + q && j < n; j++) after |= counts[j] > thick;
    }
    if (before && after) {
      failed = rec_box_from_columns(&pieces, box->combs, box->left + i, right) != 0;
      right = box->left + i - 1;
      cut = true;
      i -= u;
    } else {
      i--;
    }
  }
  mem_free(counts);
  if (cut && !failed) failed = rec_box_from_columns(&pieces, box->combs, box->left, right) != 0;
  if (!cut || failed) {
    rec_box_chain_free(pieces);
    return nullptr;
  }
  return pieces;
}

// The pieces are scored just when all of them got a candidate; otherwise, or without the
// height_groups hook, the result is 0. They are freed in either case.
uint16_t rec_olist_cut_thin(KDL_CLUSTER* cluster, KDL_BOX* box) {
  KDL_BOX* pieces = rec_olist_thin_pieces(cluster, box);
  if (!pieces) return 0;
  uint16_t result = 0;
  bool all = true;
  for (KDL_BOX* p = pieces; p; p = p->next) {
    int reason = 0;
    cls_classify_char_pieces(p, cluster, 1, 0, box->combs, &reason);
    all &= p->guesses != nullptr;
  }
  if (all) {
    if (rec_olist_needs.gap_analysis) rec_olist_needs.gap_analysis(cluster, pieces, 2, 300);
    if (rec_olist_needs.height_groups)
      result = sat16(rec_olist_needs.height_groups(box, pieces, 1, 300, 9));
  }
  rec_box_chain_free(pieces);
  return result;
}

// ---- one box ----

namespace {

// Nodes may be shared between readings, so the first node is removed until none is left, instead
// of freeing along the links.
void graph_free(KDL_BOX* graph) {
  while (graph) rec_graph_remove(&graph, graph);
}

}  // namespace

// Splits the box into two neighbours; a right split takes precedence. For a box from 0 to 99,
// right_split 39 gives 0 to 39 and 40 to 99, and *box becomes the second; left_split 60 gives 0 to
// 59 and 60 to 99, and *box stays the first. A column that would leave a part empty is refused,
// and *next is not touched.
void rec_olist_split_box(KDL_BOX** box, KDL_BOX** next, int left_split, int right_split) {
  KDL_BOX* b = *box;
  const bool right = right_split != 0;
  const int at = right ? right_split : left_split;
  if (right ? (at < b->left || at >= b->right) : (at <= b->left || at > b->right)) return;
  KDL_BOX* b2 = rec_box_alloc();
  if (!b2) return;
  // Freed before the copy, or both boxes would hold the same template data.
  tmpl_data_free(b->tmpl);
  b->tmpl = nullptr;
  *b2 = *b;
  b2->next = b->next;
  b->next = b2;
  KDL_BOX* keeps;  // the part with the graph, which keeps the comb list
  KDL_BOX* hands;  // the part returned in next
  if (right) {
    b->right = int16_t(at);
    b2->left = int16_t(at + 1);
    keeps = b2;
    hands = b;
    *box = b2;
  } else {
    b->right = int16_t(at - 1);
    b2->left = int16_t(at);
    keeps = b;
    hands = b2;
  }
  // The struct copy shared these lists; from here on they belong to keeps alone.
  hands->guesses = nullptr;
  hands->combs = nullptr;
  KDL_COMB** tail = &hands->combs;
  for (const KDL_COMB* c = keeps->combs; c; c = c->next) {
    KDL_FRAGMENT* f = static_cast<KDL_FRAGMENT*>(c->item);
    if (!f || f->box.right < hands->left || f->box.left > hands->right) continue;
    KDL_COMB* link = rec_comb_new(f);
    if (!link) break;
    *tail = link;
    tail = &link->next;
  }
  // Done after the loop above, which still needs the untrimmed list. A fragment crossing the cut
  // stays in both lists.
  for (KDL_COMB** p = &keeps->combs; *p;) {
    const KDL_FRAGMENT* f = static_cast<const KDL_FRAGMENT*>((*p)->item);
    if (f && (f->box.right < keeps->left || f->box.left > keeps->right)) {
      KDL_COMB* gone = *p;
      *p = gone->next;
      rec_comb_free(gone);
    } else {
      p = &(*p)->next;
    }
  }
  keeps->flags |= BOX_WORD_TESTED;
  hands->flags |= BOX_WORD_TESTED;
  *next = hands;
}

namespace {

bool good_first(const KDL_ESTIMATE* e, int kind) {
  return e->lists[kind] && e->lists[kind]->confidence >= 3;
}

// The cells of a box, at least 2 by 2.
uint32_t box_cells(const KDL_BOX* b) {
  int columns = (b->right - b->left + cw()) / cw(), rows = (b->bottom - b->top + ch()) / ch();
  if (columns < 2) columns = 2;
  if (rows < 2) rows = 2;
  return uint32_t(columns) * uint32_t(rows);
}

// A factor of 300 with 24 cells and area 12 gives 600. The result is at least 1, also for a zero
// area.
uint16_t budget_of(uint32_t factor, uint32_t cells, uint32_t area) {
  const uint64_t n = area ? uint64_t(factor) * cells / area : 0;
  return n == 0 ? 1 : sat16(int64_t(n));
}

}  // namespace

uint16_t rec_olist_budget(const KDL_BOX* box, int kind) {
  return budget_of(kind == 2 ? 450 : 300, box_cells(box), word_score_consts.olist_area);
}

// Searches the box within budget n and returns the graph, which the caller frees, or null. After a
// split *box may be another box, and *next is the part still to be read.
KDL_BOX* rec_olist_build(KDL_CLUSTER* cluster, int kind, KDL_BOX** box, uint16_t n, uint32_t area,
                         int* marked, KDL_BOX** next) {
  KDL_BOX* b = *box;
  box_state = {0, 0, 0};
  *next = nullptr;
  *marked = 0;
  KDL_COMB* leaves = nullptr;
  REC_OLIST_COSTS costs{{n, n, n}, uint16_t(n / 4)};
  KDL_PROFILE_ENTRY* profile = rec_object_profile(b);
  if (!profile) return nullptr;
  const KDL_BBOX whole = {b->top, b->bottom, b->left, b->right};
  KDL_BOX* graph = rec_olist_split(b, &whole, &costs, 0, profile, &leaves, kind, 0, area);
  if (kind == 2 && b->combs && !b->combs->next && cluster && cluster->line) {
    // A typical width of 20 gives low = 15, so widths 16 to 29 are looked at.
    const int t = cluster->line->size_stats.typical_width;
    const int low = t - t / 4;
    rec_olist_classify_mid(static_cast<KDL_FRAGMENT*>(b->combs->item), graph, cluster, low,
                           2 * low);
  }
  if (graph) {
    rec_graph_recount(graph);
    rec_olist_prune(&graph, graph, n);
  }
  // A rest cut two columns into the node before it starts inside the
  // node's serif when serifs touch, and no corner of the next letter is
  // found there: a box that reads as nothing is searched again with the
  // cut two columns past the node too, as the last pass kind does.
  if (!graph && kind != 2) {
    // The first search left its leaves, split columns and costs behind; they are reset so that the
    // second starts afresh.
    leaves_free(leaves);
    leaves = nullptr;
    box_state = {0, 0, 0};
    costs = REC_OLIST_COSTS{{n, n, n}, uint16_t(n / 4)};
    both_shifts = true;
    graph = rec_olist_split(b, &whole, &costs, 0, profile, &leaves, kind, 0, area);
    both_shifts = false;
    if (graph) {
      rec_graph_recount(graph);
      rec_olist_prune(&graph, graph, n);
    }
  }
  if (graph) {
    KDL_ESTIMATE* e = nullptr;
    if (cluster && rec_olist_needs.estimate) rec_olist_needs.estimate(&e, cluster, b->left);
    if (cluster && rec_olist_needs.gap_analysis) {
      rec_olist_needs.gap_analysis(cluster, graph, kind, 0);
      rec_olist_prune(&graph, graph, n);
    }
    if (e) {
      *marked = good_first(e, EST_BASE) && (good_first(e, EST_UPPER) || good_first(e, EST_MIDDLE));
      if (rec_olist_needs.estimate_free) rec_olist_needs.estimate_free(e);
    }
  }
  rec_profile_free(profile);
  leaves_free(leaves);
  rec_olist_clear();
  // A split can be asked for even when no graph came out.
  if (box_state.right_split || box_state.left_split)
    rec_olist_split_box(box, next, box_state.left_split, box_state.right_split);
  return graph;
}

// Goes over the box and then the parts split off it, not the boxes that follow it in the chain,
// and returns the best score. A part is narrower than the box it came from, so the loop ends.
// Templates made for another resolution are not used, and the result is then 0.
uint16_t rec_word_olists(KDL_BOX* box, uint16_t threshold, int kind, KDL_CLUSTER* cluster) {
  const KDL_TEMPLATE_SET* set = tmpl_current;
  if (!box || !set || set->x_dpi != recog_resolution.x_dpi || set->y_dpi != recog_resolution.y_dpi)
    return 0;
  const uint32_t area = word_score_consts.olist_area;
  uint16_t best = 0;
  for (KDL_BOX* b = box; b;) {
    // Taken before rec_olist_build, which may narrow b.
    const uint32_t cells = box_cells(b);
    const uint16_t n = rec_olist_budget(b, kind);
    int marked = 0;
    KDL_BOX* next = nullptr;
    KDL_BOX* graph = rec_olist_build(cluster, kind, &b, n, area, &marked, &next);
    // Kind 2 is searched with a factor of 450 but scored on the scale of 300.
    const int scale = kind == 2 ? budget_of(300, cells, area) : n;
    uint16_t score = 0;
    if (graph && rec_olist_needs.height_groups)
      score = sat16(rec_olist_needs.height_groups(b, graph, 1, scale, 8));
    if (marked)
      for (KDL_GUESS* g = b->guesses; g; g = g->next)
        if (g->sources & GSRC_OBJECT_LIST) g->state |= GSTATE_PENALISED;
    graph_free(graph);
    // At a threshold of 400, a score under 500 is tried again by cutting, if the box has a single
    // fragment.
    if (kind == 2 && score < threshold + threshold / 4 && b->combs && !b->combs->next) {
      const uint16_t cut = rec_olist_cut_thin(cluster, b);
      if (cut > score) score = cut;
    }
    if (score > best) best = score;
    b = next;
  }
  return best;
}
