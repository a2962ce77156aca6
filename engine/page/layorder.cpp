// layorder.cpp: the precedence matrix, block chains, reach and the reading
// order.
//
//   precedence:  lay_precedence_test, lay_precedence_build, lay_in_degrees,
//                lay_out_degrees, lay_flow_limits
//   chains:      lay_block_link, lay_kind_chain, lay_kind_to_body,
//                lay_margins_merge, lay_captions_group, lay_label_merge
//   reach:       lay_blocks_reach
//   sorting:     lay_sort_left, lay_sort_left_above, lay_sort_corner
//   order:       lay_sources, lay_flow_merge, lay_reading_order
//
// Chains come from the caller too, so every walk along `next` is bounded by
// the block count and stops at an index outside the array.
#include <page/layout.h>

#include <algorithm>
#include <cstring>

namespace {

// Only these three kinds take part in precedence, reach and the walk over the matrix; the
// remaining kinds are placed by append_kind or come in as cells of a table.
bool flow_kind(const KDL_LAYOUT_BLOCK& b) {
  return b.kind == LAY_KIND_BODY || b.kind == LAY_KIND_TABLE || b.kind == LAY_KIND_HEADING;
}
bool head(const KDL_LAYOUT_BLOCK& b) { return b.chained == 0; }
bool valid(int i, int n) { return i >= 0 && i < n; }

// The last member of i's chain.
int chain_root(const KDL_LAYOUT_BLOCK* b, int n, int i) {
  // The bound of n steps makes a chain that loops end at some member instead of hanging; i itself
  // must be a valid index.
  for (int steps = 0; steps < n && valid(b[i].next, n); steps++) i = b[i].next;
  return i;
}

}  // namespace

// ---- precedence ----

int lay_precedence_test(const KDL_LAYOUT_BLOCK* b, int n, int i, int j, LAY_SPAN_SCRATCH* scratch) {
  // The kind of i is not tested here, so lay_precedence_build filters its rows before asking. The
  // result is 0 for no relation, 1 when the two are separated and 3 for a direct predecessor.
  if (i == j || b[i].section != b[j].section || !flow_kind(b[j]) || !lay_above_reach(&b[i], &b[j]))
    return 0;
  return lay_separated(&b[i], &b[j], b, n, nullptr, 0, scratch, true, false, false) ? 1 : 3;
}

void lay_precedence_build(int32_t** m, const KDL_LAYOUT_BLOCK* b, int n, LAY_SPAN_SCRATCH* scratch,
                          bool all_rows) {
  // Cleared row by row, because m is an array of row pointers and the rows need not be adjacent in
  // memory.
  for (int i = 0; i < n; i++) std::memset(m[i], 0, sizeof(int32_t) * size_t(n));
  for (int i = 0; i < n; i++) {
    if (!flow_kind(b[i]) || !head(b[i]) || (!all_rows && !b[i].wide)) continue;
    // Edges of a chain are kept at its last member, since visit follows `next` before it looks at
    // children. With chain 2 -> 5 and a separated block 7, the entry is m[5][7], not m[2][7].
    const int root = chain_root(b, n, i);
    for (int j = 0; j < n; j++) {
      if (!head(b[j])) continue;
      const int r = lay_precedence_test(b, n, i, j, scratch);
      if (r == 1) {
        m[root][j] = 1;
      } else if (r == 3) {
        // A direct edge goes to the last member only if that member itself reaches j; otherwise it
        // stays in the row of the chain's head.
        if (lay_above_reach(&b[root], &b[j]))
          m[root][j] = 3;
        else
          m[i][j] = 3;
        // Clears the opposite entry so that two unchained blocks do not precede each other; when
        // both tests give 3, the later row wins.
        m[j][i] = 0;
      } else {
        m[i][j] = 0;
      }
    }
  }
  // A block with a direct predecessor keeps only the direct ones; one whose
  // predecessors are all separated keeps them all.
  for (int j = 0; j < n; j++) {
    if (!head(b[j])) continue;
    bool direct = false;
    for (int i = 0; i < n && !direct; i++) direct = m[i][j] == 3;
    // `direct` is settled before any entry of the column changes. A column 1, 3, 0 becomes 0, 3,
    // 0, while 1, 1, 0 becomes 3, 3, 0, so no 1 remains in the column of a chain head.
    for (int i = 0; i < n; i++)
      if (m[i][j] == 1) m[i][j] = direct ? 0 : 3;
  }
}

// Counts the non-zero entries of each column. The walk lowers these counts along with the matrix,
// so they must be built from the same matrix that is walked.
void lay_in_degrees(const int32_t* const* m, int n, uint16_t* out) {
  for (int j = 0; j < n; j++) {
    uint16_t d = 0;
    for (int i = 0; i < n; i++) d = uint16_t(d + (m[i][j] != 0));
    out[j] = d;
  }
}

void lay_out_degrees(const int32_t* const* m, int n, uint16_t* out) {
  for (int i = 0; i < n; i++) {
    uint16_t d = 0;
    for (int j = 0; j < n; j++) d = uint16_t(d + (m[i][j] != 0));
    out[i] = d;
  }
}

// Without any flow block the start values remain, so left is greater than right.
void lay_flow_limits(const KDL_LAYOUT_BLOCK* b, int n, int32_t* left, int32_t* right) {
  *left = 9999999;
  *right = 0;
  for (int i = 0; i < n; i++)
    if (flow_kind(b[i])) {
      *left = std::min(*left, b[i].left);
      *right = std::max(*right, b[i].right);
    }
}

// ---- chains ----

int lay_block_link(KDL_LAYOUT_BLOCK* b, int n, int a, int c) {
  if (!valid(a, n) || !valid(c, n) || a == c) return -1;
  const int16_t old_next = b[a].next;
  const uint16_t old_chained = b[c].chained;
  // The link is written before the search so that a loop shows up. With chain 3 -> 4, linking 4 to
  // 3 marks 3 as chained; going back from 4 leads to 3, whose predecessor is now 4 again, and the
  // link is refused.
  b[a].next = int16_t(c);
  b[c].chained = 1;
  // The head of a's chain, found backwards. A chain is at most n blocks
  // long, so a longer search means a broken chain: refuse the link then,
  // as when the search comes back to a (the link would close a loop).
  int h = a;
  bool ok = true;
  for (int steps = 0; ok && b[h].chained; steps++) {
    int p = -1;
    for (int k = 0; k < n && p < 0; k++)
      if (b[k].next == h) p = k;
    if (p < 0 || p == a || steps >= n) ok = false;
    h = p;
  }
  if (!ok) {
    // Both fields go back to their old values, so a refused link leaves the blocks unchanged.
    b[a].next = old_next;
    b[c].chained = old_chained;
    return -1;
  }
  // Only the head takes in the new part; members in between keep their own boxes. If c already
  // heads a chain, its box and line count stand for its members too, so adding B alone is enough:
  // 3 lines and 2 lines make 5.
  KDL_LAYOUT_BLOCK& H = b[h];
  const KDL_LAYOUT_BLOCK& B = b[c];
  H.reach_left = std::min(H.reach_left, B.reach_left);
  H.left = std::min(H.left, B.left);
  H.top = std::min(H.top, B.top);
  H.right = std::max(H.right, B.right);
  H.bottom = std::max(H.bottom, B.bottom);
  if (B.wide) H.wide = 1;
  H.lines = int16_t(H.lines + B.lines);
  return 0;
}

// Links the blocks of one kind from left to right: left edges 300, 20, 150 give the chain 20 ->
// 150 -> 300. A refused link is skipped and the remaining pairs are still tried.
void lay_kind_chain(KDL_LAYOUT_BLOCK* b, int n, uint32_t kind) {
  uint8_t list[LAY_MAX_BLOCKS];
  int count = 0;
  for (int i = 0; i < n && count < LAY_MAX_BLOCKS; i++)
    if (b[i].kind == kind) list[count++] = uint8_t(i);
  lay_sort_left(b, list, count, 0);
  for (int k = 0; k + 1 < count; k++) lay_block_link(b, n, list[k], list[k + 1]);
}

void lay_kind_to_body(KDL_LAYOUT_BLOCK* b, int n, uint32_t kind) {
  for (int i = 0; i < n; i++)
    if (b[i].kind == kind) b[i].kind = LAY_KIND_BODY;
}

void lay_margins_merge(KDL_LAYOUT_BLOCK* b, int n) {
  for (uint32_t kind : {LAY_KIND_MARGIN, LAY_KIND_HEAD, LAY_KIND_FOOT}) {
    // Chaining must come before the change of kind, because lay_kind_chain finds its blocks by
    // kind and the former margins, heads and feet would then be mixed with the body.
    lay_kind_chain(b, n, kind);
    lay_kind_to_body(b, n, kind);
  }
}

void lay_captions_group(KDL_LAYOUT_BLOCK* t, int n, const KDL_LAYOUT_BLOCK* g, int gn) {
  uint8_t lists[4][LAY_MAX_BLOCKS];
  for (int k = 0; k < gn; k++) {
    const KDL_LAYOUT_BLOCK& G = g[k];
    int counts[4] = {};
    for (int i = 0; i < n; i++) {
      const KDL_LAYOUT_BLOCK& c = t[i];
      if (c.kind != LAY_KIND_CAPTION || c.graphic != int16_t(G.id)) continue;
      const int32_t mid = (c.top + c.bottom) / 2;
      // Sides are 0 above, 1 below, 2 left, 3 right. For a graphic with rows 100 to 200, a caption
      // with rows 60 to 90 has its middle at 75 and counts as above. Left and right compare the
      // edge sums, which are twice the centres; equal centres go right.
      const int side = mid < G.top ? 0 : mid > G.bottom ? 1 : c.left + c.right < G.left + G.right ? 2 : 3;
      if (counts[side] < LAY_MAX_BLOCKS) lists[side][counts[side]++] = uint8_t(i);
    }
    // Each side becomes its own chain; captions on different sides of a graphic are not linked to
    // each other here.
    for (int s = 0; s < 4; s++) {
      if (counts[s] < 2) continue;
      lay_sort_left_above(t, lists[s], counts[s], 0);
      for (int m = 0; m + 1 < counts[s]; m++) lay_block_link(t, n, lists[s][m], lists[s][m + 1]);
    }
  }
}

void lay_label_merge(KDL_LAYOUT_BLOCK* b, int n, int32_t flow_left, int32_t flow_right) {
  // The limit lies 28 percent into the flow: for 100 to 1099 it is 100 + 28 * 1000 / 100 = 380.
  // The product is formed in 64 bits so that a wide flow cannot overflow it.
  const int32_t limit = int32_t(flow_left + 28 * (int64_t(flow_right) - flow_left + 1) / 100);
  auto labelish = [](const KDL_LAYOUT_BLOCK& x) { return x.kind == LAY_KIND_BODY || x.kind == LAY_KIND_HEADING; };
  for (int a = 0; a < n; a++) {
    for (int c = 0; c < n; c++) {
      KDL_LAYOUT_BLOCK& A = b[a];
      const KDL_LAYOUT_BLOCK& B = b[c];
      // A must have no successor, since a link would overwrite its `next`. This also ends the
      // search for A after its first successful link, because the test is made afresh for each c.
      if (a == c || !labelish(A) || !labelish(B) || A.section != B.section || !head(B) || valid(A.next, n))
        continue;
      if (!(B.left > A.left && A.bottom >= B.top && A.top <= B.bottom)) continue;
      // A narrow block, at most 44 wide, is joined to one at least 72 wide; both widths count the
      // two edge columns.
      if (A.right - A.left + 1 > 44 || B.right - B.left + 1 < 72) continue;
      if (B.reach_left - A.right > 12 || B.left > limit) continue;
      bool beside = false;
      for (int x = 0; x < n && !beside; x++) {
        const KDL_LAYOUT_BLOCK& X = b[x];
        // Another flow block to the right of B in the same rows speaks against a label with its
        // text, so the pair is then left unlinked.
        beside = x != a && x != c && head(X) && flow_kind(X) && X.section == B.section && X.left > B.right &&
                 X.bottom >= B.top && X.top <= B.bottom;
      }
      if (!beside) lay_block_link(b, n, a, c);
    }
  }
}

// ---- reach ----

void lay_blocks_reach(KDL_LAYOUT_BLOCK* t, int n, const KDL_LAYOUT_BLOCK* g, int gn,
                      const KDL_LAYOUT_BLOCK* r, int rn, int32_t flow_left, int32_t flow_right) {
  // Every block starts with its own box as reach, and blocks outside the flow kinds keep it.
  for (int i = 0; i < n; i++) {
    t[i].reach_left = t[i].left;
    t[i].reach_right = t[i].right;
  }
  for (int i = 0; i < n; i++) {
    KDL_LAYOUT_BLOCK& I = t[i];
    if (!flow_kind(I)) continue;
    int32_t L = flow_left, R = flow_right;
    auto against = [&](const KDL_LAYOUT_BLOCK& c) {
      if (&c == &I || c.top > I.bottom + 2 || c.bottom < I.top) return;
      // The reach stops 12 short of the nearest neighbour: for a block from 300 to 500 with
      // neighbours ending at 250 and starting at 520, it runs from 262 to 508.
      if (I.left > L && I.left > c.left) L = std::max(L, c.right + 12);
      if (I.right < R && I.right < c.right) R = std::min(R, c.left - 12);
    };
    for (int k = 0; k < n; k++) against(t[k]);
    for (int k = 0; g && k < gn; k++) against(g[k]);
    for (int k = 0; r && k < rn; k++) against(r[k]);
    // Keeps the reach from shrinking inside the block: a neighbour ending at 295 gives L = 307,
    // but a block starting at 300 keeps 300.
    I.reach_left = std::min(I.left, L);
    I.reach_right = std::max(I.right, R);
  }
}

// ---- sorting ----

namespace {

template <typename Key>
void select_sort(const KDL_LAYOUT_BLOCK* b, uint8_t* list, int count, int first, Key key) {
  // Entries before `first` stay untouched, which lets lay_sources sort one section at the tail of
  // a shared list. Blocks with equal keys may change their relative order.
  for (int i = std::max(first, 0); i + 1 < count; i++) {
    int best = i;
    for (int k = i + 1; k < count; k++)
      if (key(b[list[k]]) < key(b[list[best]])) best = k;
    if (best != i) std::swap(list[i], list[best]);
  }
}

}  // namespace

void lay_sort_left(const KDL_LAYOUT_BLOCK* b, uint8_t* list, int count, int first) {
  select_sort(b, list, count, first, [](const KDL_LAYOUT_BLOCK& x) { return int64_t(x.left); });
}

void lay_sort_left_above(const KDL_LAYOUT_BLOCK* b, uint8_t* list, int count, int first) {
  lay_sort_left(b, list, count, first);
  // Going from the end to the front lets one block pass several others: with C clearly above A and
  // B, the list A, B, C becomes A, C, B and then C, A, B. There is only this one pass.
  for (int k = count - 2; k >= std::max(first, 0); k--)
    if (lay_clearly_above(&b[list[k + 1]], &b[list[k]])) std::swap(list[k], list[k + 1]);
}

void lay_sort_corner(const KDL_LAYOUT_BLOCK* b, uint8_t* list, int count, int first) {
  select_sort(b, list, count, first, [](const KDL_LAYOUT_BLOCK& x) {
    // The sum is twice the centre's x plus y, so blocks are ordered along the diagonal from the
    // top left corner; the 64-bit sum cannot overflow.
    return int64_t(x.top) + x.bottom + x.left + x.right;
  });
}

// ---- the order ----

namespace {

// One walk over the matrix: the visit counts and the order being made.
struct Walk {
  int32_t** m;
  KDL_LAYOUT_BLOCK* b;
  int n;
  // The caller's in-degrees, changed in place when a merge removes edges.
  uint16_t* in;
  // Zero or negative: each edge followed to a block subtracts one, so in + visits is the number of
  // predecessors still outstanding.
  int16_t visits[LAY_MAX_BLOCKS];
  bool placed[LAY_MAX_BLOCKS];
  bool seen[LAY_MAX_BLOCKS];  // visited: a block is visited once a walk
  // Null in lay_flow_merge, which walks only to build chains; order_append then does nothing.
  uint8_t* order;
  int* order_count;
};

// Appends i (a table also appends its cells); each block goes in once.
void order_append(Walk& w, int i) {
  if (!w.order || w.placed[i] || *w.order_count >= w.n) return;
  w.placed[i] = true;
  w.order[(*w.order_count)++] = uint8_t(i);
  if (w.b[i].kind != LAY_KIND_TABLE) return;
  const int from = *w.order_count;
  lay_grid_blocks(w.b, w.n, i, w.order, w.order_count);
  // Cells another table placed already stay where they were.
  int kept = from;
  // Compacts the new cells in place. If the order held 4 entries and the cells 7, 2, 9 were added
  // with 2 already placed, 7 and 9 end up at positions 4 and 5 and the count becomes 6.
  for (int k = from; k < *w.order_count; k++)
    if (!w.placed[w.order[k]]) {
      w.placed[w.order[k]] = true;
      w.order[kept++] = w.order[k];
    }
  *w.order_count = kept;
}

// Cuts i's edges to the successors it shares with c.
void drop_shared(Walk& w, int i, int c) {
  for (int k = 0; k < w.n; k++)
    if (k != c && w.m[i][k] && w.m[c][k]) {
      // Once i and c are one chain, k follows through c, and a second edge from i would count as a
      // further predecessor. The in-degree drops with the edge so that both stay in step; the test
      // keeps the unsigned count from wrapping.
      w.m[i][k] = 0;
      if (w.in[k]) w.in[k]--;
    }
}

void visit(Walk& w, int i, bool merge, bool no_append, int depth) {
  KDL_LAYOUT_BLOCK* b = w.b;
  // `seen` stops repeated visits and cycles in the matrix.
  if (!flow_kind(b[i]) || w.seen[i] || depth > w.n) return;
  w.seen[i] = true;
  if (!no_append) order_append(w, i);
  // The rest of the chain goes first, so that a chain stays together ahead of the blocks that
  // follow it.
  if (valid(b[i].next, w.n)) visit(w, b[i].next, merge, no_append, depth + 1);
  uint8_t children[LAY_MAX_BLOCKS];
  int count = 0;
  for (int c = 0; c < w.n; c++)
    if (w.m[i][c] && flow_kind(b[c])) children[count++] = uint8_t(c);
  if (count == 0) return;
  lay_sort_left_above(b, children, count, 0);
  int from = 0;
  const int c = children[0];
  // True when i is the last outstanding predecessor of the leftmost child. With in[c] = 2, the
  // first predecessor sees 2 and only counts itself off in the loop below; the second sees 1 and
  // goes on to c.
  if (w.in[c] + w.visits[c] == 1) {
    w.visits[c]--;
    // Merging further needs i to be the sole predecessor of c. The link stands last in the
    // condition because it changes the blocks, so it is tried only after every other test has
    // passed.
    if (merge && b[i].kind == b[c].kind && (b[c].kind == LAY_KIND_BODY || b[c].kind == LAY_KIND_HEADING) &&
        w.in[c] == 1 && !valid(b[i].next, w.n) && !lay_merge_blocked(b, w.n, i, c) &&
        !lay_sibling_conflict(b, c, children, count, w.in, w.m) && lay_block_link(b, w.n, i, c) == 0)
      drop_shared(w, i, c);
    visit(w, c, merge, no_append, depth + 1);
    from = 1;
  }
  for (int k = from; k < count; k++) {
    const int x = children[k];
    // The edge may have been cut by drop_shared since the children were listed; counting it off
    // again would make x seem ready too early.
    if (!w.m[i][x]) continue;
    w.visits[x]--;
    if (w.in[x] + w.visits[x] == 0) visit(w, x, merge, no_append, depth + 1);
  }
}

void walk_init(Walk& w, int32_t** m, KDL_LAYOUT_BLOCK* b, int n, uint16_t* in, uint8_t* order,
               int* order_count) {
  // The block count is held to the size of the fixed arrays in Walk, so blocks beyond
  // LAY_MAX_BLOCKS are left out of the walk.
  w.m = m, w.b = b, w.n = std::min(n, int(LAY_MAX_BLOCKS)), w.in = in;
  w.order = order, w.order_count = order_count;
  std::memset(w.visits, 0, sizeof w.visits);
  std::memset(w.placed, 0, sizeof w.placed);
  std::memset(w.seen, 0, sizeof w.seen);
}

// Appends the heads of `kind` with their chains; with merging, neighbours
// of one position become one chain.
void append_kind(Walk& w, uint32_t kind, bool merging) {
  uint8_t heads[LAY_MAX_BLOCKS];
  int count = 0;
  for (int i = 0; i < w.n; i++)
    if (w.b[i].kind == kind && head(w.b[i])) {
      w.b[i].flow_start = 1;
      heads[count++] = uint8_t(i);
    }
  if (count >= 2) (kind == LAY_KIND_CAPTION ? lay_sort_corner : lay_sort_left)(w.b, heads, count, 0);
  // Remembers where this call's entries begin, so the merging below pairs only blocks appended
  // here.
  const int first = *w.order_count;
  for (int k = 0; k < count; k++) {
    int at = heads[k];
    for (int steps = 0; steps < w.n && valid(at, w.n); steps++, at = w.b[at].next) order_append(w, at);
  }
  if (count < 2 || !merging) return;
  // The order is already fixed at this point; linking only records which neighbours belong
  // together. A block that has a successor, or is already chained, is passed over.
  for (int k = first; k + 1 < *w.order_count; k++) {
    const int a = w.order[k], c = w.order[k + 1];
    if (w.b[a].position == w.b[c].position && !valid(w.b[a].next, w.n) && head(w.b[c]))
      lay_block_link(w.b, w.n, a, c);
  }
}

}  // namespace

// Collects the flow heads without predecessors, section by section, so the list is grouped by
// ascending section and each group is sorted by itself. `sources` needs room for n entries.
int lay_sources(const KDL_LAYOUT_BLOCK* b, int n, int section_count, const uint16_t* in, uint8_t* sources) {
  int count = 0;
  for (int s = 0; s < section_count; s++) {
    const int from = count;
    for (int i = 0; i < n; i++)
      if (b[i].section == s && head(b[i]) && flow_kind(b[i]) && in[i] == 0) sources[count++] = uint8_t(i);
    if (count - from >= 2) lay_sort_left_above(b, sources, count, from);
  }
  return count;
}

void lay_flow_merge(int32_t** m, KDL_LAYOUT_BLOCK* b, int n, int section_count, uint16_t* in,
                    uint8_t* sources, int* source_count) {
  Walk w;
  int none = 0;
  walk_init(w, m, b, n, in, nullptr, &none);
  *source_count = lay_sources(b, w.n, section_count, in, sources);
  // Merges change b, m and in together, while the visit counts live in the local Walk; a later
  // lay_reading_order can therefore walk the same matrix from fresh counts.
  for (int k = 0; k < *source_count; k++) visit(w, sources[k], true, true, 0);
}

void lay_reading_order(int32_t** m, KDL_LAYOUT_BLOCK* b, int n, int section_count, uint16_t* in,
                       uint8_t* sources, int* source_count, uint8_t* order, int* order_length, bool merge) {
  Walk w;
  *order_length = 0;
  walk_init(w, m, b, n, in, order, order_length);
  *source_count = lay_sources(b, w.n, section_count, in, sources);
  // Sources are grouped by section, so comparing with the previous one finds the first source of
  // each section.
  for (int k = 0; k < *source_count; k++)
    if (k == 0 || b[sources[k]].section != b[sources[k - 1]].section) b[sources[k]].flow_start = 1;
  // Margins are chained from left to right before they are appended, so append_kind takes them out
  // along their chain.
  lay_kind_chain(b, w.n, LAY_KIND_MARGIN);
  append_kind(w, LAY_KIND_MARGIN, true);
  append_kind(w, LAY_KIND_HEAD, true);
  // Flow blocks enter the order only when a source leads to them or a table brings them in as
  // cells, so the final length can be less than n.
  for (int k = 0; k < *source_count; k++) visit(w, sources[k], merge, false, 0);
  append_kind(w, LAY_KIND_CAPTION, false);
  append_kind(w, LAY_KIND_FOOT, true);
}
