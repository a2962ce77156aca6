// fa_blockstats.cpp: statistics of a graph node's lines and the tests
// that decide whether two nodes are joined.
//
//   spread:     fa_variance (64-bit sums)
//   statistics: fa_block_stats (made once per node)
//   classes:    fa_white_channels, fa_block_tabular, fa_block_tabular_ragged,
//               fa_block_short_lines, fa_block_plain, fa_block_running_text,
//               fa_block_irregular
//   joins:      fa_join_test_horizontal, fa_join_test_vertical and their
//               parts: fa_baselines_match, fa_side_consistent,
//               fa_columns_match, fa_columns_agree, fa_stack_consistent,
//               fa_mixed_stack, fa_columns_wanted
#include <format/fa_layout.h>

#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Measures how the lines of a layout node are spread and uses those measures to decide whether two
// nodes may be joined side by side or stacked. A node's statistics are built on first demand and
// kept on the node, so the class tests and the join tests after them share one result. The classes
// build on each other: running text requires plain, and plain rules out tabular and short-lined
// nodes. The join tests combine these classes with geometry, moving both nodes' lines or columns
// into a common frame before comparing them. Tests answer 1 or 0, and a node whose statistics
// cannot be allocated fails its class tests.
template <class T>
T* first_of(const KDL_BLOCK_LIST* l) {
  return l ? static_cast<T*>(l->first) : nullptr;
}
template <class T>
T* last_of(const KDL_BLOCK_LIST* l) {
  return l ? static_cast<T*>(l->last) : nullptr;
}

bool has_words(const KDL_BLOCK_LINE* l) { return l && l->words && l->words->count > 0; }

// Node-relative sums can leave the 16-bit range, so they saturate here instead of wrapping to the
// opposite sign and spoiling a variance.
int16_t clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

bool below(int32_t spread, int32_t bound) { return spread < bound; }  // -1 is below any bound
bool within(int32_t spread, int32_t low, int32_t high) { return spread >= low && spread < high; }

// A neighbour list may exist and still be empty, so the count is tested as well as the pointer.
bool has_side(const KDL_BLOCK_NODE* n) {
  return (n->left_nb && n->left_nb->count) || (n->right_nb && n->right_nb->count);
}
KDL_BLOCK_NODE* first_link(const KDL_BLOCK_LIST* l) {
  const KDL_BLOCK_LINK* k = first_of<KDL_BLOCK_LINK>(l);
  return k ? k->node : nullptr;
}

}  // namespace

// Sample variance of v[from..to], both ends included. An empty range gives -1 and one value gives
// 0; real results are never negative, so -1 stays a clear mark for "no data". For {0, 40} the sums
// are s = 40 and q = 1600, giving 1600/1 - 1600/2 = 800: the bound of 800 used by the classes is
// thus reached by two positions 40 apart.
int32_t fa_variance(const int16_t* v, int from, int to) {
  if (to < from) return -1;
  if (to == from) return 0;
  const int64_t m = int64_t(to) - from + 1;
  int64_t s = 0, q = 0;
  for (int i = from; i <= to; ++i) {
    s += v[i];
    q += int64_t(v[i]) * v[i];
  }
  const int64_t r = q / (m - 1) - (s * s) / (m * (m - 1));
  return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

// The result belongs to the node and is returned unchanged by later calls, so lines altered
// afterwards are not reflected. On failed allocation nothing is stored and null is returned, which
// lets a later call try again.
const KDL_BLOCK_STATS* fa_block_stats(KDL_BLOCK_NODE* node) {
  if (!node) return nullptr;
  if (node->stats) return node->stats;
  KDL_BLOCK_STATS* st = static_cast<KDL_BLOCK_STATS*>(mem_alloc(sizeof(KDL_BLOCK_STATS)));
  if (!st) return nullptr;
  std::memset(st, 0, sizeof *st);
  const KDL_BLOCK_LIST* lines = fa_node_lines(node);
  const int n = lines ? lines->count : 0;
  // At least one element is requested, so a node without lines does not ask for a zero-sized
  // block.
  const size_t cap = size_t(n > 0 ? n : 1);
  int16_t* arrays[8] = {};
  bool ok = true;
  for (int16_t*& a : arrays) ok = ok && (a = static_cast<int16_t*>(mem_alloc(sizeof(int16_t) * cap)));
  if (!ok) {
    for (int16_t* a : arrays) mem_free(a);
    mem_free(st);
    return nullptr;
  }
  int16_t *starts = arrays[0], *ends = arrays[1], *centres = arrays[2], *counts = arrays[3];
  int16_t *ragged = arrays[4], *indents = arrays[5], *lastw = arrays[6], *firstw = arrays[7];
  const int32_t w = int32_t(node->right) - node->left;
  int k = 0, j = 0, nr = 0, ni = 0;
  int64_t heights = 0, words = 0, width = 0, gaps = 0, early = 0;
  // j counts all lines and k only those with words; both stay within the arrays because the loop
  // also stops at j == n, even if the chain were longer than its count.
  for (const KDL_BLOCK_LINE* l = first_of<KDL_BLOCK_LINE>(lines); l && j < n; l = l->next) {
    heights += int32_t(l->baseline) - l->top;
    if (has_words(l)) {
      const KDL_BLOCK_WORD* fw = first_of<KDL_BLOCK_WORD>(l->words);
      const KDL_BLOCK_WORD* lw = last_of<KDL_BLOCK_WORD>(l->words);
      const int32_t s = int32_t(l->left) + fw->left, e = int32_t(l->left) + lw->right;
      starts[k] = clamp16(s);
      ends[k] = clamp16(e);
      centres[k] = clamp16((s + e) >> 1);
      counts[k] = clamp16(l->words->count);
      if (has_words(l->next)) {
        const KDL_BLOCK_WORD* nf = first_of<KDL_BLOCK_WORD>(l->next->words);
        // The end of this line is recorded only if the next one starts within 20 of the node's
        // left edge, that is, where the text simply wraps.
        if (int32_t(l->next->left) + nf->left < 20) ragged[nr++] = clamp16(e);
        // The next line's first word would have fitted into the space left here, so the line was
        // broken before it was full.
        if (int32_t(nf->right) - nf->left < w - e) ++early;
      }
      if (has_words(l->prev)) {
        const KDL_BLOCK_WORD* pl = last_of<KDL_BLOCK_WORD>(l->prev->words);
        // The counterpart for starts: the previous line ran to within 20 of the right edge, so
        // this line's left position belongs to a continuation and not to a new paragraph.
        if (w - (int32_t(l->prev->left) + pl->right) < 20 && l->left < 20) indents[ni++] = l->left;
      }
      width += int32_t(lw->right) - fw->left;
      words += l->words->count;
      for (const KDL_BLOCK_WORD* x = fw; x && x->next; x = x->next) gaps += int32_t(x->next->left) - x->right;
      ++k;
    }
    // Edges in the node's frame: its right is w, its left 0.
    const KDL_BLOCK_RANGE* w1 = first_of<KDL_BLOCK_RANGE>(l->whites);
    const KDL_BLOCK_RANGE* wn = last_of<KDL_BLOCK_RANGE>(l->whites);
    lastw[j] = wn ? wn->from : clamp16(w);
    firstw[j] = w1 ? w1->to : 0;
    ++j;
  }
  st->lefts = fa_variance(starts, 0, k - 1);
  // With the first line left out, a first-line indent no longer disturbs the spread. At least
  // three lines with words are needed.
  st->lefts_after_first = k > 2 ? fa_variance(starts, 1, k - 1) : -1;
  // The spread counts only when more than half of the worded lines supplied a value: with k = 5,
  // three indents are enough and two give -1. The ragged ends follow the same rule.
  st->indents = ni > k / 2 ? fa_variance(indents, 0, ni - 1) : -1;
  st->rights = fa_variance(ends, 0, k - 1);
  st->ragged_ends = nr > k / 2 ? fa_variance(ragged, 0, nr - 1) : -1;
  st->centres = fa_variance(centres, 0, k - 1);
  st->word_counts = fa_variance(counts, 0, k - 1);
  st->last_whites = fa_variance(lastw, 0, j - 1);
  st->first_whites = fa_variance(firstw, 0, j - 1);
  auto cap32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  st->words = cap32(words);
  st->text_width = cap32(width);
  st->gaps = cap32(gaps);
  st->early_breaks = cap32(early);
  st->mean_line_height = j ? cap32(heights / j) : 0;
  for (int16_t* a : arrays) mem_free(a);
  node->stats = st;
  return st;
}

// ---- classes ----

int fa_white_channels(KDL_BLOCK_NODE* node) {
  const KDL_BLOCK_LIST* lines = fa_node_lines(node);
  const int n = lines ? lines->count : 0;
  if (n <= 1) return 0;
  const int32_t w = int32_t(node->right) - node->left + 1;
  if (w <= 0) return 0;
  uint16_t* h = static_cast<uint16_t*>(mem_alloc(sizeof(uint16_t) * size_t(w)));
  if (!h) return 0;
  std::memset(h, 0, sizeof(uint16_t) * size_t(w));
  for (const KDL_BLOCK_LINE* l = first_of<KDL_BLOCK_LINE>(lines); l; l = l->next)
    for (const KDL_BLOCK_RANGE* r = first_of<KDL_BLOCK_RANGE>(l->whites); r; r = r->next) {
      // Whites that reach the node's right edge or beyond are left out, which also keeps the index
      // inside the histogram.
      if (r->to >= w) continue;
      for (int32_t x = std::max<int32_t>(r->from, 0); x <= r->to; ++x)
        if (h[x] < 0xFFFF) ++h[x];
    }
  // Up to four lines must all be white at a position; beyond that four fifths suffice, so 5 lines
  // need 4 and 10 lines need 8.
  const int32_t t = n <= 4 ? n : 8 * n / 10;
  int wide = 0;
  int32_t open = -1;
  for (int32_t x = 0; x < w; ++x) {
    if (open < 0 && h[x] >= t) {
      open = x;
    } else if (open >= 0 && h[x] < t) {
      // A strip is counted when it closes, so one still open at the right edge adds nothing.
      if (x - open >= 20) ++wide;
      open = -1;
    }
  }
  mem_free(h);
  return wide >= 2 ? 1 : 0;
}

int fa_block_tabular(KDL_BLOCK_NODE* node) {
  const KDL_BLOCK_STATS* s = fa_block_stats(node);
  if (!s) return 0;
  // Gaps between words must exceed 35% of the text width, which itself includes the gaps: for a
  // width of 1000, more than 350. White strips are searched only if this fails.
  return 20 * int64_t(s->gaps) > 7 * int64_t(s->text_width) || fa_white_channels(node) ? 1 : 0;
}

int fa_block_tabular_ragged(KDL_BLOCK_NODE* node) {
  const KDL_BLOCK_STATS* s = fa_block_stats(node);
  if (!s) return 0;
  return fa_node_line_count(node) >= 2 && fa_block_tabular(node) && s->last_whites > 800 ? 1 : 0;
}

int fa_block_short_lines(KDL_BLOCK_NODE* node) {
  const KDL_BLOCK_STATS* s = fa_block_stats(node);
  if (!s) return 0;
  const int n = fa_node_line_count(node);
  if (n == 1) return s->words <= 2 ? 1 : 0;
  // About one word per line, with steady margins on both sides. An unknown spread of -1 passes
  // these bounds.
  if (s->words <= n + 2 && below(s->first_whites, 800) && below(s->last_whites, 800)) return 1;
  // Beyond this point lines may average about two words, but their number must hardly vary; -1,
  // meaning no worded line, is refused.
  if (s->words > 2 * n + 2 || (s->word_counts != 0 && s->word_counts != 1)) return 0;
  // The four tests accept a common left edge, a common right edge, a common centre with both edges
  // loose, and a common left edge after the first line. With fewer than three worded lines the
  // last one rests on the right edges alone, as its first spread is -1.
  if (below(s->lefts, 800) && below(s->rights, 3200)) return 1;
  if (below(s->rights, 800) && below(s->lefts, 3200)) return 1;
  if (below(s->centres, 800) && s->lefts > 3200 && s->rights > 3200) return 1;
  if (below(s->lefts_after_first, 800) && below(s->rights, 3200)) return 1;
  return 0;
}

int fa_block_plain(KDL_BLOCK_NODE* node) {
  return fa_node_line_count(node) >= 2 && !fa_block_tabular(node) &&
                 !fa_block_tabular_ragged(node) && !fa_block_short_lines(node)
             ? 1
             : 0;
}

int fa_block_running_text(KDL_BLOCK_NODE* node) {
  if (!fa_block_plain(node)) return 0;
  const KDL_BLOCK_STATS* s = fa_block_stats(node);
  if (!s) return 0;
  const int64_t n = fa_node_line_count(node);
  // Seven words per line settle it as text and three or fewer rule it out; between them the edges
  // decide.
  if (s->words >= 7 * n) return 1;
  if (s->words <= 3 * n) return 0;
  // Unlike the bounds for short lines, these start at 0, so a missing spread of -1 is no evidence
  // for text.
  if (within(s->indents, 0, 400) && within(s->ragged_ends, 0, 400)) return 1;
  return (within(s->lefts, 0, 400) || within(s->lefts_after_first, 0, 400)) && n > 2 &&
                 10 * int64_t(s->early_breaks) < 2 * n
             ? 1
             : 0;
}

int fa_block_irregular(KDL_BLOCK_NODE* node) {
  const KDL_BLOCK_STATS* s = fa_block_stats(node);
  if (!s) return 0;
  return fa_node_line_count(node) >= 2 && (s->lefts > 800 || s->rights > 800) ? 1 : 0;
}

// ---- join tests ----

int fa_baselines_match(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  const int32_t d = int32_t(p->top) - q->top;
  const KDL_BLOCK_LINE* a = first_of<KDL_BLOCK_LINE>(fa_node_lines(p));
  const KDL_BLOCK_LINE* b = first_of<KDL_BLOCK_LINE>(fa_node_lines(q));
  int matches = 0;
  while (a && b) {
    const int32_t e = int32_t(a->baseline) - b->baseline + d;
    if (std::abs(e) < 20) {
      ++matches;
      a = a->next, b = b->next;
    } else if (e < 1) {
      // The line of p lies higher, so it cannot meet any later line of q and is passed.
      a = a->next;
    } else {
      b = b->next;
    }
  }
  const int smaller = std::min(fa_node_line_count(p), fa_node_line_count(q));
  return matches >= 1 && matches >= smaller / 2 ? 1 : 0;
}

namespace {

KDL_BLOCK_NODE* included_from(KDL_BLOCK_NODE* n) {
  while (n && !n->included) n = n->next;
  return n;
}

}  // namespace

// Restricts only pairs in which both nodes have text_first; other pairs pass at once.
int fa_side_consistent(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  const bool texts = p->text_first && q->text_first;
  if (!texts) return 1;
  if (p->below && q->below) {
    KDL_BLOCK_NODE* c1 = included_from(first_link(p->below));
    KDL_BLOCK_NODE* c2 = included_from(first_link(q->below));
    // Two different nodes hang below the pair and at least one is plain text, so p and q head
    // separate columns and stay apart.
    if (c1 && c2 && c1 != c2 && (fa_block_plain(c1) || fa_block_plain(c2))) return 0;
  }
  const KDL_BLOCK_LINE* q1 = first_of<KDL_BLOCK_LINE>(fa_node_lines(q));
  // A p with less than half of q's lines that starts below q's first baseline is refused; the test
  // is not mirrored for q.
  if (fa_node_line_count(p) < fa_node_line_count(q) / 2 && q1 &&
      p->top > int32_t(q->top) + q1->baseline)
    return 0;
  const KDL_BLOCK_STATS* sp = fa_block_stats(p);
  const KDL_BLOCK_STATS* sq = fa_block_stats(q);
  if (!sp || !sq) return 0;
  if (std::abs(sp->mean_line_height - sq->mean_line_height) > 20) return 0;
  return 1;
}

int fa_join_test_horizontal(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  if (p->text_first && fa_block_running_text(p)) return 0;
  if (q->text_first && fa_block_running_text(q)) return 0;
  if (!fa_baselines_match(p, q)) return 0;
  if (!fa_side_consistent(p, q)) return 0;
  if (!(p->text_first && q->text_first)) return 1;
  const int tp = fa_block_tabular(p), tq = fa_block_tabular(q);
  const int sp = fa_block_short_lines(p), sq = fa_block_short_lines(q);
  // This must precede the ragged test: a ragged tabular node is also tabular, and beside short
  // lines it is still joined.
  if ((tp && sq) || (tq && sp)) return 1;
  if (fa_block_tabular_ragged(p) || fa_block_tabular_ragged(q)) return 0;
  if (tp || tq) return 1;
  if (sp || sq) return 1;
  if (fa_block_irregular(p) && fa_block_irregular(q)) return 0;
  // Reached only when neither node is tabular or short-lined, so two single lines of several words
  // each stay separate.
  if (fa_node_line_count(p) == 1 && fa_node_line_count(q) == 1) return 0;
  return 1;
}

int fa_columns_agree(const KDL_BLOCK_LIST* la, const KDL_BLOCK_LIST* lb, int16_t shift) {
  const KDL_BLOCK_RANGE* a = first_of<KDL_BLOCK_RANGE>(la);
  const KDL_BLOCK_RANGE* b = first_of<KDL_BLOCK_RANGE>(lb);
  auto meets = [shift](const KDL_BLOCK_RANGE* x, const KDL_BLOCK_RANGE* y) {
    // Both comparisons are strict, so ranges that merely touch do not meet: 0..50 against 40..80
    // with a shift of 10 compares 50 with 50 and fails.
    return x->from < int32_t(y->to) + shift && int32_t(y->from) + shift < x->to;
  };
  int c = 0;
  while (a && b) {
    if (meets(a, b)) {
      // One range may face several on the other side; the extra ones are passed uncounted. For
      // 0..100 against 0..40 and 60..100 only the last pair counts.
      if (b->next && meets(a, b->next)) {
        b = b->next;
      } else if (a->next && meets(a->next, b)) {
        a = a->next;
      } else {
        ++c;
        a = a->next, b = b->next;
      }
    } else {
      ++c;
      if (a->to <= int32_t(b->from) + shift)
        a = a->next;
      else
        b = b->next;
    }
  }
  return c;
}

int fa_columns_match(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  if (!p->columns_first || !q->columns_first) return 0;
  const KDL_BLOCK_LIST* a = p->columns_first->columns;
  const KDL_BLOCK_LIST* b = q->columns_first->columns;
  // Q's ranges into P's frame: x + (Q's left - P's left).
  const int16_t shift = clamp16(int32_t(q->left) - p->left);
  const int m = std::min(a ? a->count : 0, b ? b->count : 0);
  return fa_columns_agree(a, b, shift) >= m / 2 ? 1 : 0;
}

int fa_stack_consistent(const KDL_BLOCK_NODE* p, const KDL_BLOCK_NODE* q) {
  if (!has_side(p) && !has_side(q)) {
    // Without side neighbours, position alone decides: q may start at most 200 below p, and both
    // edges must agree within 40.
    if (int32_t(q->top) - p->bottom > 200) return 0;
    return std::abs(int32_t(p->left) - q->left) <= 40 && std::abs(int32_t(p->right) - q->right) <= 40
               ? 1
               : 0;
  }
  const KDL_BLOCK_NODE* pl = first_link(p->left_nb);
  const KDL_BLOCK_NODE* pr = first_link(p->right_nb);
  const KDL_BLOCK_NODE* ql = first_link(q->left_nb);
  const KDL_BLOCK_NODE* qr = first_link(q->right_nb);
  // A shared nearest neighbour on either side places both nodes in the same column.
  if ((pl && pl == ql) || (pr && pr == qr)) return 1;
  // Otherwise a neighbour on a side must stand on that side of the other node too; one of the two
  // cross tests is enough.
  if ((pl || ql) && !((pl && fa_is_left(q, pl)) || (ql && fa_is_left(p, ql)))) return 0;
  if ((pr || qr) && !((pr && fa_is_right(q, pr)) || (qr && fa_is_right(p, qr)))) return 0;
  return 1;
}

// k is the node with columns and t the one with text. A single text line needs side neighbours at
// both nodes; otherwise one neighbour at either suffices, and without any, t must be tabular
// itself.
int fa_mixed_stack(KDL_BLOCK_NODE* k, KDL_BLOCK_NODE* t) {
  const int nk = fa_node_line_count(k), nt = fa_node_line_count(t);
  if ((nt == 1 && nk == 1) || (nk > 1 && nt == 1))
    if (!has_side(k) || !has_side(t)) return 0;
  if (has_side(k) || has_side(t)) return 1;
  return fa_block_tabular(t);
}

int fa_join_test_vertical(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  const bool pc = p->columns_first, qc = q->columns_first;
  const bool pt = p->text_first, qt = q->text_first;
  // Columns take precedence: when both nodes have them, text that they also hold is not consulted.
  if (pc && qc) return fa_columns_match(p, q);
  if (pt && qt)
    return !fa_block_running_text(p) && !fa_block_running_text(q) && fa_stack_consistent(p, q) ? 1 : 0;
  if (pc && qt) return !fa_block_running_text(q) && fa_mixed_stack(p, q) ? 1 : 0;
  if (pt && qc) return !fa_block_running_text(p) && fa_mixed_stack(q, p) ? 1 : 0;
  return 1;
}

// Two nodes of several lines get columns at once, while a single line beside several does not. Two
// single lines depend on their white.
int fa_columns_wanted(KDL_BLOCK_NODE* p, KDL_BLOCK_NODE* q) {
  const int np = fa_node_line_count(p), nq = fa_node_line_count(q);
  if ((np == 1) != (nq == 1)) return 0;
  if (np > 1 && nq > 1) return 1;
  if (np != 1) return 0;
  const KDL_BLOCK_STATS* sp = fa_block_stats(p);
  const KDL_BLOCK_STATS* sq = fa_block_stats(q);
  if (!sp || !sq) return 0;
  const int64_t s = int64_t(q->left) - p->right;
  const int64_t g = int64_t(sp->gaps) + sq->gaps + s;
  const int64_t t = int64_t(sp->text_width) + sq->text_width + s;
  // White, including the distance from p to q, must reach 30% of the joint width: gaps 10 + 10 and
  // distance 100 make 120, widths 150 + 150 and the same 100 make 400, and 1200 >= 1200 passes.
  return 10 * g >= 3 * t ? 1 : 0;
}
