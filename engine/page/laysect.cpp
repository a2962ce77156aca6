// laysect.cpp: sections (bands of the page joined where their columns go
// on), and the columns, gaps and rules of each section.
//
//   sections:  lay_interval_insert, lay_assign_sections (with the join
//              tests lay_join_pair_test, lay_join_skip_test,
//              lay_join_columns_test)
//   columns:   lay_text_proportion, lay_column_gaps (lay_section_columns,
//              lay_section_rules)
#include <page/layout.h>

#include <core/mem.h>
#include <page/region.h>

#include <algorithm>
#include <cstring>

namespace {

// These kinds set a section's vertical extent and count as its open starts and ends. Cells, added
// by section_kind, are numbered and linked with a section but stay out of those counts.
bool flow_kind(const KDL_LAYOUT_BLOCK& b) {
  return b.kind == LAY_KIND_BODY || b.kind == LAY_KIND_TABLE || b.kind == LAY_KIND_HEADING;
}
bool section_kind(const KDL_LAYOUT_BLOCK& b) { return flow_kind(b) || b.kind == LAY_KIND_CELL; }
bool head(const KDL_LAYOUT_BLOCK& b) { return b.chained == 0; }
int64_t height_of(const KDL_LAYOUT_BLOCK& b) { return int64_t(b.bottom) - b.top + 1; }
int64_t width_of(const KDL_LAYOUT_BLOCK& b) { return int64_t(b.right) - b.left + 1; }

// Caps section numbers at 0 to 39. When the page yields more intervals, the blocks further down
// stay in the last section.
constexpr int kMaxSections = 40;

// What the section joins read.
struct Sections {
  KDL_LAYOUT_BLOCK* b;
  int n;
  const KDL_LAYOUT_BLOCK* rules;
  int rn;
  // Predecessor (in) and successor (out) counts per block, indexed like b. Zero marks an open
  // start or end. section_join raises them as it links blocks, so they are working state during
  // the joins.
  uint16_t* in;
  uint16_t* out;
  LAY_SPAN_SCRATCH* scratch;
  // Counts of open wide flow heads per section, kept by recount. The table flag beside them
  // records that a section holds a wide table head.
  int16_t starts[kMaxSections + 1];
  int16_t ends[kMaxSections + 1];
  int16_t table[kMaxSections + 1];
};

// Heads of section s: ends (no successor) or starts (no predecessor); with
// `wide` only wide ones, at most `room`, in array order.
int ends_or_starts(const Sections& S, int s, bool ends, bool wide, uint8_t* list, int room) {
  // The list holds 8-bit block indices, so n must not exceed 256. A full list drops later blocks
  // by array order, not by their place on the page.
  int count = 0;
  for (int i = 0; i < S.n && count < room; i++) {
    const KDL_LAYOUT_BLOCK& x = S.b[i];
    if (x.section != s || !head(x) || !flow_kind(x) || (wide && !x.wide)) continue;
    if ((ends ? S.out[i] : S.in[i]) == 0) list[count++] = uint8_t(i);
  }
  return count;
}

// The block of least left (greatest right with `rightmost`); block 0 when
// there is none.
int extreme(const Sections& S, const uint8_t* list, int count, bool rightmost) {
  int best = -1;
  for (int k = 0; k < count; k++) {
    const KDL_LAYOUT_BLOCK& x = S.b[list[k]];
    if (best < 0 || (rightmost ? x.right > S.b[best].right : x.left < S.b[best].left)) best = list[k];
  }
  return best < 0 ? 0 : best;
}

// Must run again for a section whenever its members or their in and out counts change, since the
// join loop chooses its test from these two numbers.
void recount(Sections& S, int s) {
  S.starts[s] = S.ends[s] = 0;
  for (int i = 0; i < S.n; i++) {
    const KDL_LAYOUT_BLOCK& x = S.b[i];
    if (x.section != s || !head(x) || !flow_kind(x) || !x.wide) continue;
    if (S.in[i] == 0) S.starts[s]++;
    if (S.out[i] == 0) S.ends[s]++;
  }
}

}  // namespace

namespace {

// Compares the leftmost open end of section k with the leftmost open start of k + 1. Narrow heads
// take part here, although the counts that lead to this test cover wide ones only.
bool lay_join_pair_test(Sections& S, int k) {
  uint8_t e[LAY_MAX_BLOCKS], s[LAY_MAX_BLOCKS];
  const int ne = ends_or_starts(S, k, true, false, e, LAY_MAX_BLOCKS);
  const int ns = ends_or_starts(S, k + 1, false, false, s, LAY_MAX_BLOCKS);
  return lay_above(&S.b[extreme(S, e, ne, false)], &S.b[extreme(S, s, ns, false)]);
}

// Takes the rightmost end above and the leftmost start below. True speaks against a join: the
// caller reads it as the lower block following on from the last column rather than the first.
bool lay_join_skip_test(Sections& S, int k) {
  uint8_t e[LAY_MAX_BLOCKS], s[LAY_MAX_BLOCKS];
  const int ne = ends_or_starts(S, k, true, false, e, LAY_MAX_BLOCKS);
  const int ns = ends_or_starts(S, k + 1, false, false, s, LAY_MAX_BLOCKS);
  const KDL_LAYOUT_BLOCK* a = &S.b[extreme(S, e, ne, true)];
  const KDL_LAYOUT_BLOCK* c = &S.b[extreme(S, s, ns, false)];
  return lay_above_reach(a, c) && !lay_separated(a, c, S.b, S.n, S.rules, S.rn, S.scratch, false, true, false);
}

// Decides whether the columns above continue in those below, matching wide ends and starts from
// left to right. Equal numbers are compared pair by pair; unequal numbers must line up by their
// edges within 20 points.
bool lay_join_columns_test(Sections& S, int k) {
  uint8_t e[10], s[10];
  const int ne = ends_or_starts(S, k, true, true, e, 10);
  const int ns = ends_or_starts(S, k + 1, false, true, s, 10);
  lay_sort_left(S.b, e, ne, 0);
  lay_sort_left(S.b, s, ns, 0);
  const KDL_LAYOUT_BLOCK* b = S.b;
  auto separated = [&S](int x, int y, bool text, bool owned) {
    return lay_separated(&S.b[x], &S.b[y], S.b, S.n, S.rules, S.rn, S.scratch, text, false, owned);
  };
  // Each end must reach its own start. For neighbouring columns, an end that also lies above the
  // start next door refuses the join unless something separates the two, because the columns would
  // then cross.
  if (ne == ns) {
    for (int j = 0; j < ne; j++) {
      if (!lay_above_reach(&b[e[j]], &b[s[j]])) return false;
      if (j + 1 >= ne) continue;
      if (separated(e[j], s[j], false, true)) return false;
      if (lay_above(&b[e[j]], &b[s[j + 1]]) && !separated(e[j], s[j + 1], true, false)) return false;
      if (lay_above(&b[e[j + 1]], &b[s[j]]) && !separated(e[j + 1], s[j], true, false)) return false;
    }
    return ne > 0;
  }
  if (ne < 1 || ns < 1) return false;
  int ie = 0, is = 0;
  // A column on one side may begin further left than the other side's first one. With ends at left
  // 72 and 320 and a single start at 318, d is -246: the end at 72 is passed over (92 < 318) and
  // matching begins at 320. The last block passed over may run at most 20 points beyond the
  // start's reach_left.
  const int32_t d = b[e[0]].left - b[s[0]].left;
  if (d < -20) {
    while (ie < ne && b[e[ie]].left + 20 < b[s[0]].left) ie++;
    if (ie == ne || b[s[0]].reach_left + 20 < b[e[ie - 1]].right) return false;
  } else if (d > 20) {
    while (is < ns && b[s[is]].left + 20 < b[e[0]].left) is++;
    if (is == ns || b[e[0]].reach_left + 20 < b[s[is - 1]].right) return false;
  }
  int last_e = -1, last_s = -1;
  // From the aligned position on, both edges of each pair must agree within 20 points; one
  // mismatch refuses the join.
  for (; ie < ne && is < ns; ie++, is++) {
    const KDL_LAYOUT_BLOCK &x = b[e[ie]], &y = b[s[is]];
    if (std::abs(x.left - y.left) > 20 || std::abs(x.right - y.right) > 20) return false;
    last_e = e[ie], last_s = s[is];
  }
  if (ie == ne && is == ns) return true;
  if (last_e < 0) return false;
  if (ie == ne) return b[last_s].left + 20 >= b[e[ne - 1]].reach_right;
  return b[last_e].left + 20 >= b[s[ns - 1]].reach_right;
}

}  // namespace

// ---- sections ----

// Inserts [start, end] into the sorted, disjoint list; blocks within 4
// points of an interval join it.
void lay_interval_insert(int32_t* starts, int32_t* ends, int* count, int room, int32_t start, int32_t end) {
  // Walks from the last interval back, which is quick when blocks arrive roughly top to bottom. It
  // stops at the first interval lying wholly before the new one, leaving k + 1 as the place that
  // keeps the list sorted.
  int k = *count - 1;
  for (; k >= 0; k--) {
    if (ends[k] + 4 < start) break;
    if (end + 4 >= starts[k]) {
      starts[k] = std::min(starts[k], start);
      ends[k] = std::max(ends[k], end);
      // The widened interval may now overlap earlier ones, which are folded in to keep the list
      // disjoint. With [10,50] and [60,90], inserting [48,58] first gives [48,90], then [10,90],
      // and the count falls to 1.
      while (k > 0 && ends[k - 1] >= starts[k]) {
        starts[k - 1] = std::min(starts[k - 1], starts[k]);
        ends[k - 1] = std::max(ends[k - 1], ends[k]);
        std::memmove(starts + k, starts + k + 1, sizeof(int32_t) * size_t(*count - k - 1));
        std::memmove(ends + k, ends + k + 1, sizeof(int32_t) * size_t(*count - k - 1));
        --*count;
        --k;
      }
      return;
    }
  }
  // A full list leaves the new interval out without a signal; merging, handled above, still works
  // when there is no room.
  if (*count >= room) return;
  const int at = k + 1;
  std::memmove(starts + at + 1, starts + at, sizeof(int32_t) * size_t(*count - at));
  std::memmove(ends + at + 1, ends + at, sizeof(int32_t) * size_t(*count - at));
  starts[at] = start;
  ends[at] = end;
  ++*count;
}

namespace {

// Merges section k + 1 into k and links their open blocks, so the result can be tested against the
// section that follows.
void section_join(Sections& S, int k, int* count) {
  KDL_LAYOUT_BLOCK* b = S.b;
  uint8_t e[LAY_MAX_BLOCKS], s[LAY_MAX_BLOCKS];
  int ne = 0, ns = 0;
  for (int i = 0; i < S.n; i++) {
    // The ends and starts are gathered before the renumbering below, after which the two sections
    // can no longer be told apart. Cells and narrow heads are included, unlike in recount.
    if (!head(b[i]) || !section_kind(b[i])) continue;
    if (b[i].section == k && S.out[i] == 0) e[ne++] = uint8_t(i);
    if (b[i].section == k + 1 && S.in[i] == 0) s[ns++] = uint8_t(i);
  }
  // The sections below k move up one; chain members go with their heads.
  for (int i = 0; i < S.n; i++)
    if (section_kind(b[i]) && b[i].section > k) b[i].section--;
  for (int x = 0; x < ne; x++)
    for (int y = 0; y < ns; y++)
      if (lay_above_reach(&b[e[x]], &b[s[y]])) {
        // A linked block is no longer open. An end that reaches no start keeps its zero and
        // remains an open end of the merged section.
        S.out[e[x]]++;
        S.in[s[y]]++;
      }
  const int16_t table = int16_t(S.table[k] || S.table[k + 1]);
  // Entries k + 2 and up move down one place. With count 5 and k 1, tail is 2 and entries 3 and 4
  // become 2 and 3.
  const int tail = *count - k - 2;
  if (tail > 0) {
    std::memmove(S.starts + k + 1, S.starts + k + 2, sizeof(int16_t) * size_t(tail));
    std::memmove(S.ends + k + 1, S.ends + k + 2, sizeof(int16_t) * size_t(tail));
    std::memmove(S.table + k + 1, S.table + k + 2, sizeof(int16_t) * size_t(tail));
  }
  --*count;
  S.table[k] = table;
  // Only entry k needs counting afresh: the links just made touch no block of a later section.
  recount(S, k);
}

}  // namespace

// Splits the page into bands at the vertical gaps that no counted block crosses, numbers the
// blocks by band, then joins neighbouring bands whose columns continue. The precedence matrix m
// and the in and out counts are filled on the way; the counts include the links added by joins.
int lay_assign_sections(int32_t** m, KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics,
                        int gn, const KDL_LAYOUT_BLOCK* rules, int rn, int32_t page_width,
                        int32_t page_height, int* section_count, uint16_t* in, uint16_t* out,
                        LAY_SPAN_SCRATCH* scratch) {
  // Text and graphics blocks each bring up to 250 intervals.
  constexpr int kRoom = 2 * LAY_MAX_BLOCKS;
  int32_t starts[kRoom], ends[kRoom];
  int intervals = 0;
  for (int i = 0; i < n; i++) {
    const KDL_LAYOUT_BLOCK& x = text[i];
    // Captions help to bridge vertical gaps although they get no section number here. Margin
    // strips are left out, since a tall one would fuse bands that the text keeps apart.
    if ((flow_kind(x) || x.kind == LAY_KIND_CAPTION) && !lay_margin_strip(&x, page_width))
      lay_interval_insert(starts, ends, &intervals, kRoom, x.top, x.bottom);
  }
  // Graphics taller than 60 percent of the page are ignored, as they would swallow its bands. On a
  // page 792 high, a graphic of 475 counts and one of 476 does not.
  for (int i = 0; graphics && i < gn; i++)
    if (height_of(graphics[i]) * 10 <= int64_t(page_height) * 6)
      lay_interval_insert(starts, ends, &intervals, kRoom, graphics[i].top, graphics[i].bottom);
  int count = std::min(intervals, kMaxSections);
  int32_t boundary[kMaxSections];
  if (count == 0) count = 1;
  // A boundary is the first point below its interval. A block takes the lowest k whose boundary
  // lies under its bottom edge: with interval ends 100, 300 and 500, a block with bottom 250
  // starts in section 2, passes 250 < 301 and stays in 1.
  for (int k = 1; k < count; k++) boundary[k - 1] = ends[k - 1] + 1;
  for (int i = 0; i < n; i++) {
    KDL_LAYOUT_BLOCK& x = text[i];
    if (!section_kind(x)) continue;
    x.section = int16_t(count - 1);
    for (int k = count - 2; k >= 0; k--)
      if (x.bottom < boundary[k]) x.section = int16_t(k);
  }
  lay_precedence_build(m, text, n, scratch, false);
  lay_in_degrees(m, n, in);
  lay_out_degrees(m, n, out);
  Sections S{};
  S.b = text, S.n = n, S.rules = rules, S.rn = rules ? rn : 0, S.in = in, S.out = out, S.scratch = scratch;
  for (int k = 0; k < count; k++) recount(S, k);
  for (int i = 0; i < n; i++)
    if (head(text[i]) && text[i].kind == LAY_KIND_TABLE && text[i].wide && text[i].section >= 0 &&
        text[i].section < count)
      S.table[text[i].section] = 1;
  // k does not advance after a join, so the merged section is tried against its new neighbour. A
  // chain of continuing bands thus collapses into one section.
  for (int k = 0; k < count - 1;) {
    const int a = S.ends[k], c = S.starts[k + 1];
    bool join;
    // A table facing a different number of columns holds the sections apart when its own side has
    // a single open wide block. This comes first because the last branch would otherwise join on a
    // zero count.
    if (a != c && ((S.table[k] && a == 1) || (S.table[k + 1] && c == 1)))
      join = false;
    else if (a >= 1 && c >= 2)
      join = lay_join_columns_test(S, k);
    else if (a == 2 && c == 1)
      join = !lay_join_skip_test(S, k) && lay_join_pair_test(S, k);
    else
      join = (a == 1 && c == 1) || a == 0 || c == 0;
    if (join)
      section_join(S, k, &count);
    else
      k++;
  }
  *section_count = count;
  return count;
}

// ---- columns ----

bool lay_text_proportion(const KDL_LAYOUT_BLOCK* b, int32_t size_measure) {
  const bool more = b->lines > 1 || b->next >= 0;
  int k = b->lines == 2 || b->next >= 0 ? 27 : 29;
  if (b->bold || b->italic) k--;
  return more && b->font_size <= (int64_t(k) * size_measure + 50) / 100;
}

namespace {

struct Column {
  int64_t left, weight, width, text_width;
};

// What the column walk of one analysis reads.
struct Gaps {
  KDL_LAYOUT_BLOCK* b;
  int n;
  const KDL_LAYOUT_BLOCK* g;
  int gn;
  const uint8_t* order;
  int order_length;
  int32_t flow_right;
  int32_t size_measure;
};

// Text width and right of b: its own when it reads as text, else the widest
// text-like member of its chain.
void text_extent(const Gaps& G, int i, int64_t* width, int64_t* right) {
  if (lay_text_proportion(&G.b[i], G.size_measure)) {
    *width = width_of(G.b[i]);
    *right = G.b[i].right;
    return;
  }
  *width = *right = 0;
  // The step limit ends the walk even if the chain loops. If no member qualifies, both results
  // stay 0 and the caller keeps the block's own width.
  int at = G.b[i].next;
  for (int steps = 0; steps < G.n && at >= 0 && at < G.n; steps++, at = G.b[at].next)
    if (lay_text_proportion(&G.b[at], G.size_measure)) {
      *width = std::max(*width, width_of(G.b[at]));
      *right = std::max<int64_t>(*right, G.b[at].right);
    }
}

// Packs the columns against the flow's right limit: gaps of at least 11
// points; what passes the limit is taken from the gaps' slack, then from the
// first column's left. A few rounds settle it: once the first column stands
// at 0 with no slack left nothing more can move.
void pack(Column* c, int count, int32_t flow_right) {
  // Needs at least one column. Take lefts 72 and 300, widths 200 and 220, flow_right 500. The
  // excess is 19; the gap gives 17 (300 to 283) and the first column 2 (72 to 70). The second
  // round uses the new slack of 2, giving 281, and the last column ends at point 500.
  for (int round = 0; round < 4; round++) {
    for (int k = 1; k < count; k++) c[k].left = std::max(c[k].left, c[k - 1].left + c[k - 1].width + 11);
    int64_t excess = c[count - 1].left + c[count - 1].width - flow_right - 1;
    if (excess <= 0) return;
    int64_t moved = 0;
    for (int k = 1; k < count; k++) {
      const int64_t slack = c[k].left - (c[k - 1].left + c[k - 1].width + 11);
      moved = std::min(excess, std::max<int64_t>(slack, 0));
      c[k].left -= moved;
    }
    excess -= moved;
    if (excess <= 0 || c[0].left <= 0) return;
    c[0].left = std::max<int64_t>(c[0].left - excess, 0);
  }
}

// Walks the section's blocks in reading order, opening a column when a block jumps up and to the
// right, then fits the columns to the flow width and writes their edges.
void section_columns(const Gaps& G, int k, int16_t* column_count, void** table, int16_t* flags) {
  KDL_LAYOUT_BLOCK* b = G.b;
  auto in_section = [&](int i) { return b[i].section == k; };
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (int p = 0; p < G.order_length; p++) {
    const int i = G.order[p];
    if (in_section(i) && head(b[i]) && flow_kind(b[i])) {
      top = std::min<int64_t>(top, b[i].top);
      bottom = std::max<int64_t>(bottom, b[i].bottom);
    }
  }
  if (top == INT64_MAX) top = bottom = 0;
  // Limits for the short column test. For top 100 and bottom 699, depth is min(664, 674) = 664 and
  // low is 460.
  const int64_t depth = std::min(top + (94 * (bottom - top + 1) + 50) / 100, bottom - 25);
  const int64_t low = top + (60 * (bottom - top + 1) + 50) / 100;
  Column col[LAY_MAX_BLOCKS];
  int count = 0, number = 0;
  int prev = -1, column_first = -1;
  int64_t text_right = INT64_MIN;
  bool any_short = false;
  for (int p = 0; p < G.order_length; p++) {
    const int i = G.order[p];
    if (!in_section(i)) continue;
    // Blocks that do not shape columns, such as captions, keep the number of the column being
    // walked; a block that opens a column is renumbered below.
    b[i].column = int16_t(number);
    bool takes = (head(b[i]) && flow_kind(b[i]) && b[i].wide) || b[i].kind == LAY_KIND_TABLE;
    // Until a column exists, a narrow block may open one if it is chained onward or the last
    // before a change. The section's last block in the order qualifies at the latest, so a section
    // with ordered blocks gets at least one column.
    if (!takes && count == 0) {
      const bool last = p + 1 == G.order_length;
      const KDL_LAYOUT_BLOCK* after = last ? nullptr : &b[G.order[p + 1]];
      takes = last || b[i].next >= 0 ||
              (after && (after->section != k || after->kind == LAY_KIND_FOOT || after->kind == LAY_KIND_CAPTION));
    }
    if (!takes) continue;
    int64_t tw, tr;
    text_extent(G, i, &tw, &tr);
    const int64_t h = std::max<int64_t>(height_of(b[i]), 1);
    const bool fresh = count == 0 || (b[i].top < b[prev].bottom && text_right + 18 < b[i].right &&
                                      !lay_above_reach(&b[i], &b[prev]));
    if (fresh) {
      if (count > 0) {
        number++;
        // Runs only when a further column opens, so the last column is never marked. The finished
        // column is short if nothing lies below its last block and it stops above depth, ends
        // within 88 points of the top, or starts below low with nothing above.
        if (!lay_has_below(b, G.n, G.g, G.gn, prev) &&
            (b[prev].bottom < depth || b[prev].bottom - top < 88 ||
             (b[column_first].top > low && !lay_has_above(b, G.n, G.g, G.gn, prev)))) {
          b[prev].short_column = 1;
          any_short = true;
        }
      }
      if (count < LAY_MAX_BLOCKS) {
        Column& c = col[count++];
        // count has already been raised, so 1 means the first column, whose left is the least of
        // its blocks. Later columns collect a mean weighted by height: lefts 320 and 324 with
        // heights 100 and 300 come to 323 after the division below.
        c.left = count == 1 ? b[i].left : int64_t(b[i].left) * h;
        c.weight = count == 1 ? 1 : h;
        c.width = width_of(b[i]);
        c.text_width = tw;
      }
      column_first = i;
    } else if (count > 0) {
      Column& c = col[count - 1];
      if (count == 1) {
        c.left = std::min<int64_t>(c.left, b[i].left);
      } else {
        c.left += int64_t(b[i].left) * h;
        c.weight += h;
      }
      c.width = std::max(c.width, width_of(b[i]));
      c.text_width = std::max(c.text_width, tw);
    }
    text_right = std::max(text_right, tr);
    b[i].column = int16_t(number);
    prev = i;
  }
  int64_t total = 0;
  for (int c = 0; c < count; c++) {
    if (col[c].text_width > 0) col[c].width = col[c].text_width;
    col[c].left = col[c].weight > 0 ? (col[c].left + col[c].weight / 2) / col[c].weight : col[c].left;
    total += col[c].width;
  }
  *table = nullptr;
  if (count > 0) {
    // The share by which widths must shrink to fit with gaps of 11. Three columns of 200 from left
    // 50 with flow_right 580 are 92 over, so 15 percent.
    auto percent = [&]() -> int64_t {
      const int64_t over = (count - 1) * 11 + total + col[0].left - G.flow_right;
      if (over <= 0 || total <= 0) return 0;
      return std::min<int64_t>((over * 100 + total / 2) / total, 75);
    };
    int64_t pct = percent();
    // Rather than shrink by more than 20 percent, the narrowest column is dropped and its blocks
    // pass to the column on its left. If the first is dropped, its successor takes over its left
    // edge.
    while (pct > 20 && count > 1) {
      int d = 0;
      for (int c = 1; c < count; c++)
        if (col[c].width < col[d].width) d = c;
      const int64_t first_left = col[0].left;
      total -= col[d].width;
      for (int p = 0; p < G.order_length; p++) {
        KDL_LAYOUT_BLOCK& x = b[G.order[p]];
        if (x.section == k && x.column >= d) x.column = int16_t(std::max(0, x.column - 1));
      }
      std::memmove(col + d, col + d + 1, sizeof(Column) * size_t(count - d - 1));
      count--;
      if (d == 0) col[0].left = first_left;
      pct = percent();
    }
    if (pct > 0)
      for (int c = 0; c < count; c++) {
        col[c].width = (100 - pct) * col[c].width / 100;
        if (c > 0) col[c].left = col[c - 1].left + col[c - 1].width + 11;
      }
    pack(col, count, G.flow_right);
    // Two int32_t values per column, left and right edge. If the allocation fails the table is
    // null while the column count stays set, so readers must check the table itself.
    auto* t = static_cast<int32_t*>(mem_alloc_nonfatal(8 * size_t(count)));
    if (t)
      for (int c = 0; c < count; c++) {
        // The upper clamp keeps a product with 254 within int32_t.
        t[2 * c] = lay_points_to_tenthmm(int32_t(std::clamp<int64_t>(col[c].left, 0, INT32_MAX / 254)));
        t[2 * c + 1] =
            lay_points_to_tenthmm(int32_t(std::clamp<int64_t>(col[c].left + col[c].width, 0, INT32_MAX / 254)));
      }
    *table = t;
  }
  *column_count = int16_t(count);
  int16_t f = 0;
  // Both bits are set when a condition is absent. A short column clears 0x80 with two or more
  // columns, and 0x40 with exactly two.
  if (count < 2 || count > 2 || !any_short) f |= 0x40;
  if (count < 2 || !any_short) f |= 0x80;
  *flags = f;
}

void section_rules(const Gaps& G, int count, const KDL_LAYOUT_BLOCK* rules, int rn, int32_t page_left,
                   int32_t page_right, LAY_SECTIONS* sec) {
  int64_t prev_bottom = -1;
  for (int k = 0; k < count; k++) {
    int64_t top = INT64_MAX, bottom = INT64_MIN, least = INT64_MAX, most = INT64_MIN;
    for (int i = 0; i < G.n; i++) {
      const KDL_LAYOUT_BLOCK& x = G.b[i];
      if (x.section != k || !flow_kind(x)) continue;
      top = std::min<int64_t>(top, x.top);
      bottom = std::max<int64_t>(bottom, x.bottom);
      const int64_t centre = (int64_t(x.left) + x.right) / 2;
      least = std::min(least, centre);
      most = std::max(most, centre);
    }
    if (top == INT64_MAX) top = bottom = least = most = 0;
    // Starts below zero by the columns beyond two, and each tall enough rule cluster adds one. A
    // positive result therefore needs at least one cluster per gap: three columns start at -1 and
    // reach 1 with two clusters.
    sec->rules[k] = int16_t(std::min(2 - sec->columns[k], 0));
    sec->graphic_above[k] = -1;
    int64_t best_bottom = INT64_MIN;
    // Looks for a graphic spanning the page width, less 4 points, between the previous section and
    // this one; the lowest wins.
    for (int i = 0; G.g && i < G.gn; i++) {
      const KDL_LAYOUT_BLOCK& g = G.g[i];
      if (g.top >= prev_bottom && g.bottom <= top && width_of(g) >= int64_t(page_right) - page_left - 4 &&
          g.bottom > best_bottom) {
        best_bottom = g.bottom;
        sec->graphic_above[k] = int16_t(g.id);
      }
    }
    // Set before the early continue, so that a section with a single column still bounds the
    // graphic search of the next.
    prev_bottom = bottom;
    if (sec->columns[k] <= 1 || !rules) continue;
    int64_t at[LAY_MAX_BLOCKS], tall[LAY_MAX_BLOCKS];
    int clusters = 0;
    const int64_t h = bottom - top + 1;
    for (int i = 0; i < rn; i++) {
      const KDL_LAYOUT_BLOCK& r = rules[i];
      if (r.source != REG_KIND_VLINE) continue;
      const int64_t overlap = std::min<int64_t>(r.bottom, bottom) - std::max<int64_t>(r.top, top) + 1;
      if (overlap <= 0 || height_of(r) < 18) continue;
      if (r.next != -1 && overlap < h * 50 / 100) continue;
      const int64_t centre = (int64_t(r.left) + r.right) / 2;
      // Keeps to rules between the centres of the outermost blocks, which leaves out lines along
      // the section's sides.
      if (centre < least || centre > most) continue;
      int c = 0;
      while (c < clusters && !(at[c] <= int64_t(r.left) + 18 && int64_t(r.right) - 18 <= at[c])) c++;
      if (c == clusters) {
        at[clusters] = centre;
        tall[clusters++] = 0;
      }
      // Pieces within 18 points of a cluster's first centre add up, so a broken rule counts as
      // one. When bottom - top is 600, two pieces of 30 reach the 10 percent needed.
      tall[c] += height_of(r);
    }
    for (int c = 0; c < clusters; c++)
      if ((bottom - top) * 10 <= tall[c] * 100) sec->rules[k]++;
  }
}

}  // namespace

// Columns must be settled for all sections before section_rules, which reads sec->columns.
void lay_column_gaps(KDL_LAYOUT_BLOCK* text, int n, const KDL_LAYOUT_BLOCK* graphics, int gn,
                     const KDL_LAYOUT_BLOCK* rules, int rn, int32_t flow_right, int32_t page_left,
                     int32_t page_right, const uint8_t* order, int order_length, int section_count,
                     int32_t size_measure, LAY_SECTIONS* sec) {
  const Gaps G{text, n, graphics, graphics ? gn : 0, order, order_length, flow_right, size_measure};
  const int count = std::clamp(section_count, 1, kMaxSections);
  for (int k = 0; k < count; k++) {
    int16_t f = 0;
    section_columns(G, k, &sec->columns[k], &sec->column_tables[k], &f);
    sec->flags[k] = uint8_t(f);
  }
  // Ends the list with a null, so column_tables needs count + 1 entries. Earlier entries can be
  // null too, so the null alone does not give the length.
  sec->column_tables[count] = nullptr;
  section_rules(G, count, rules, rules ? rn : 0, page_left, page_right, sec);
  sec->columns_analysed = true;
}
