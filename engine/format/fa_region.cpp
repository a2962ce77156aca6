// fa_region.cpp: the region formatting pass: white classification, block
// and list marks, the tab-stop pass, two rounds of paragraph building and
// assembly, and the region's alignment class and representative measures.
//
//   pass:      fa_region_format, fa_gap_exceeds
//   marks:     fa_block_marks, fa_next_block, fa_list_marks, fa_list_region
//   values:    fa_alignment_class, fa_region_left_margin, fa_region_right_edge,
//              fa_region_spacing
#include <format/para.h>

#include <core/values.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

bool cancelled() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

bool empty(const KDL_DOC_LINE* l) { return l->first_index < 0 || l->first_index > l->last_index; }
// Any index outside the region's text yields 0, so callers can pass positions they have not
// checked.
uint8_t code_at(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}
bool has(const KDL_DOC_LINE* l, uint32_t bit) { return (l->line_flags & bit) != 0; }
uint16_t cls(uint8_t c) { return fa_char_class(c); }
// The result indexes fa_fonts, so an invalid font falls back to entry 0.
int line_font(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }

// -2 stands for a missing neighbour; callers test for it before they compare gaps.
int16_t gap_between(const KDL_DOC_LINE* a, const KDL_DOC_LINE* b) {
  if (!a || !b) return -2;
  return int16_t(b->baseline - a->baseline);
}

// Characters [from, to] that neither have class 0x0080 nor are objects.
int plain_count(const KDL_DOC_LINE* l, int from, int to) {
  int n = 0;
  for (int i = from; i <= to; ++i) {
    const uint8_t c = code_at(l, i);
    if (!(cls(c) & 0x0080) && c != DOC_OBJECT_CODE) ++n;
  }
  return n;
}

bool kinds_3_to_15(uint16_t k) { return (k >= 3 && k <= 6) || (k >= 8 && k <= 15); }

}  // namespace

int16_t fa_gap_exceeds(int16_t a, int16_t b, int flag, const KDL_DOC_LINE* line) {
  const int f = line_font(line);
  // Flag 0 compares horizontal positions, with a tolerance in character cells; any other flag
  // compares vertical gaps, with a tolerance taken from the line height.
  const int32_t tol = flag == 0 ? fa_quarter_cells_to_len(3, f) : fa_quarter_mul(1, fa_fonts[f].line_height);
  const int32_t d = int32_t(a) - b;
  // The sign tells which value is larger, and 0 means equal within the tolerance. Clamping keeps
  // the sign: a difference of 40000 would turn negative in 16 bits.
  return std::abs(d) > tol ? int16_t(std::clamp<int32_t>(d, -32768, 32767)) : 0;
}

// ---- block and list marks ----

void fa_block_marks(KDL_DOC_REGION* g) {
  // A block mark on a line says that the next live line belongs to the same block, so a block's
  // last line carries no mark. Old marks go first because the loop below reads marks as its own
  // state.
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) l->line_flags &= ~uint32_t(DOC_LINE_BLOCK);
  KDL_DOC_LINE* p = nullptr;
  KDL_DOC_LINE* l0 = fa_first_live(g);
  KDL_DOC_LINE* l1 = l0 ? fa_next_live(l0) : nullptr;
  KDL_DOC_LINE* l2 = l1 ? fa_next_live(l1) : nullptr;
  KDL_DOC_LINE* l3 = l2 ? fa_next_live(l2) : nullptr;
  int16_t gp = -2;
  bool carry = false;
  while (l0) {
    const int16_t g0 = gap_between(l0, l1), g1 = gap_between(l1, l2), g2 = gap_between(l2, l3);
    const int16_t gb = gap_between(p, l0);
    if (p && has(p, DOC_LINE_BLOCK)) {
      // The test that opened the block already compared this line with its neighbours, so it takes
      // the mark without another check.
      if (carry) {
        l0->line_flags |= DOC_LINE_BLOCK;
        carry = false;
      } else {
        // The line leaves the block if its left edge moves, if the gap above differs from the
        // block's previous gap, or if the gap below is clearly smaller than the one above, which
        // ties it to what follows. With gaps 40, 40, 60 and a tolerance under 20, the line above
        // the 60 still belongs and becomes the last one.
        const bool off = fa_gap_exceeds(l0->left_x, p->left_x, 0, l0) != 0 ||
                         (gp != -2 && fa_gap_exceeds(gb, gp, 1, l0) != 0) ||
                         (g0 != -2 && fa_gap_exceeds(g0, gb, 1, l0) < 0);
        if (off)
          p->line_flags &= ~uint32_t(DOC_LINE_BLOCK);
        else
          l0->line_flags |= DOC_LINE_BLOCK;
      }
    }
    // A block that has just ended leaves p unmarked, so the same line may open the next one.
    // Opening takes three lines with equal left edges and equal gaps; the gaps above and below
    // this group may be larger or absent, but not smaller.
    if ((!p || !has(p, DOC_LINE_BLOCK)) && l2) {
      const bool starts = fa_gap_exceeds(l0->left_x, l1->left_x, 0, l0) == 0 &&
                          fa_gap_exceeds(l1->left_x, l2->left_x, 0, l1) == 0 &&
                          fa_gap_exceeds(g0, g1, 1, l0) == 0 &&
                          (g2 == -2 || fa_gap_exceeds(g2, g1, 1, l1) >= 0) &&
                          (gb == -2 || fa_gap_exceeds(gb, g0, 1, l0) >= 0);
      if (starts) {
        l0->line_flags |= DOC_LINE_BLOCK;
        carry = true;
      }
    }
    gp = gb;
    p = l0;
    l0 = l1;
    l1 = l2;
    l2 = l3;
    l3 = l3 ? fa_next_live(l3) : nullptr;
  }
  // Nothing follows the last live line, so a mark there would break the meaning of the mark.
  if (KDL_DOC_LINE* last = fa_last_live(g)) last->line_flags &= ~uint32_t(DOC_LINE_BLOCK);
}

// Returns the first marked line from cursor on and sets *last to the first unmarked line after it,
// or to the last live line. Without a block both are null. A caller goes on from the line after
// *last.
KDL_DOC_LINE* fa_next_block(KDL_DOC_LINE* cursor, KDL_DOC_LINE** last) {
  KDL_DOC_LINE* f = cursor;
  while (f && !has(f, DOC_LINE_BLOCK)) f = fa_next_live(f);
  *last = nullptr;
  if (!f) return nullptr;
  KDL_DOC_LINE* e = f;
  while (has(e, DOC_LINE_BLOCK) && fa_next_live(e)) e = fa_next_live(e);
  *last = e;
  return f;
}

namespace {

bool ends_in_underscore(const KDL_DOC_LINE* l) {
  if (empty(l)) return false;
  const KDL_DOC_WHITE* w = l->last_white;
  // White after the last character decides alone: its leader has to be exactly one underscore
  // mark.
  if (w && w->position > l->last_index) return w->leader_marks[0] == '_' && w->leader_marks[1] == 0;
  return code_at(l, l->last_index) == '_';
}

bool last_word_short(const KDL_DOC_LINE* l) {
  if (empty(l)) return false;
  int from = l->first_index;
  if (l->last_white && l->last_white->position <= l->last_index) from = std::max<int>(from, l->last_white->position);
  // With white after the last character the last word is empty, so only the closing parenthesis
  // can still make the line count.
  if (l->last_white && l->last_white->position > l->last_index) from = l->last_index + 1;
  const bool ok = from <= l->last_index && plain_count(l, from, l->last_index) <= 1;
  return ok || code_at(l, l->last_index) == ')';
}

bool first_word_short(const KDL_DOC_LINE* l) {
  if (empty(l)) return false;
  // A white's position is the index of the character after it, so the first word ends one before.
  int to = l->first_white ? l->first_white->position - 1 : l->last_index;
  to = std::min<int>(to, l->last_index);
  return to >= l->first_index && plain_count(l, l->first_index, to) <= 1;
}

// Division truncates, so 2 of 3 gives 66 and misses a limit of 67; an empty total gives 0.
int pct(int x, int n) { return n > 0 ? 100 * x / n : 0; }

}  // namespace

void fa_list_marks(KDL_DOC_REGION* g) {
  KDL_DOC_LINE* cursor = fa_first_live(g);
  KDL_DOC_LINE* e = nullptr;
  for (KDL_DOC_LINE* f = fa_next_block(cursor, &e); f; f = fa_next_block(cursor, &e)) {
    // n comes from the line numbers while the text counters skip empty lines, so empty lines lower
    // every share.
    const int n = e->line_number - f->line_number + 1;
    int a = 0, b = 0, c = 0, d = 0, ee = 0, h = 0, ff = 0, y = 0, z = 0;
    for (KDL_DOC_LINE* l = f; l; l = fa_next_live(l)) {
      if (!empty(l)) {
        const uint8_t first = code_at(l, l->first_index), last = code_at(l, l->last_index);
        if (ends_in_underscore(l)) ++a;
        if (fa_line_starts_item(l)) ++b;
        if ((cls(first) & 0x0080) || first == '(') ++c;
        if (last_word_short(l)) ++d;
        if (first_word_short(l)) ++ee;
        if (fa_is_upper(first) || (cls(first) & 0x0080) || first == '(') ++ff;
        if (fa_line_ends_hyphen(l) && fa_is_lower(last)) ++y;
        if (last == ',') ++z;
      }
      if (l->last_mark && l->last_mark->letter == 'H') ++h;
      if (l == e) break;
    }
    // The count of 'H' marks bars a list below, but only if the block's first line has a first
    // mark.
    if (!f->first_mark) h = 0;
    bool list;
    // One strong sign is enough here. Blocks that show none are judged by how their lines start,
    // and the fewer the lines, the stricter the test: three lines must all qualify, 3 of 4 pass
    // only if no line ends in a comma, and from five lines on 80 percent suffices, such as 4 of 5.
    if ((pct(a, n) >= 75 || pct(b, n) >= 75 || pct(c, n) >= 90 || pct(d, n) >= 60 || pct(ee, n) >= 40) &&
        h == 0)
      list = true;
    else if (n == 3)
      list = pct(ff, n) >= 100 && y == 0 && h == 0 && z == 0;
    else if (n == 4)
      list = pct(ff, n) >= 75 && y == 0 && h == 0 && (pct(ff, n) >= 100 || z == 0);
    else
      list = n > 4 && pct(ff, n) >= 80;
    // The verdict covers the whole block, last line included, and also clears list marks left from
    // before.
    for (KDL_DOC_LINE* l = f; l; l = fa_next_live(l)) {
      if (list)
        l->line_flags |= DOC_LINE_LIST;
      else
        l->line_flags &= ~uint32_t(DOC_LINE_LIST);
      if (l == e) break;
    }
    cursor = fa_next_live(e);
  }
  // This has to follow the loop, which would otherwise clear list marks that the region test sets.
  fa_list_region(g);
}

void fa_list_region(KDL_DOC_REGION* g) {
  const KDL_DOC_LINE* head = g->first_line;
  if (!head) return;
  int n = 0, c = 0;
  // The region's first line is left out of both the count and the marking.
  for (KDL_DOC_LINE* l = fa_next_live(head); l; l = fa_next_live(l)) {
    if (empty(l)) continue;
    ++n;
    if (cls(code_at(l, l->first_index)) & 0x0080) ++c;
  }
  // 8 of 11 lines give 72 and pass, 7 of 10 give exactly 70 and do not. The flag is not cleared
  // here, so a region already flagged gets its marks whatever the count.
  if (n >= 10 && 100 * c / n > 70) g->list_region = 1;
  if (!g->list_region) return;
  for (KDL_DOC_LINE* l = fa_next_live(head); l; l = fa_next_live(l))
    if (!empty(l)) l->line_flags |= DOC_LINE_LIST;
}

// ---- region values ----

namespace {

struct RightEnd {
  int16_t line_number;
  int16_t x;
};

int cmp_right(const void* a, const void* b) {
  return fa_cmp_i16(&static_cast<const RightEnd*>(a)->x, &static_cast<const RightEnd*>(b)->x);
}

struct Group {
  int first, count;  // into the sorted array (descending walk)
  int32_t sum;
};

bool three_consecutive(const std::vector<int16_t>& numbers) {
  // Works on a sorted copy, since the caller's numbers are in right-edge order. 9, 4, 6, 5 holds
  // the run 4, 5, 6; 4, 5, 7 holds none.
  std::vector<int16_t> v = numbers;
  if (v.size() < 3) return false;
  fa_sort(v.data(), int(v.size()), sizeof(int16_t), fa_cmp_i16);
  for (size_t i = 0; i + 2 < v.size(); ++i) {
    // k, k+1, k+2 anywhere in the sorted run (duplicates are passed over).
    int16_t k = v[i];
    bool k1 = false, k2 = false;
    for (size_t j = i + 1; j < v.size(); ++j) {
      if (v[j] == k + 1) k1 = true;
      if (v[j] == k + 2) k2 = true;
    }
    if (k1 && k2) return true;
  }
  return false;
}

bool one_line_paragraph_at(const KDL_DOC_REGION* g, const KDL_DOC_LINE* l) {
  for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    // The list is ordered by line number, so the search can stop once it has passed l.
    if (e->first_line->line_number > l->line_number) return false;
    // A paragraph has one line as long as its first hypothesis has not moved beyond the starting
    // line.
    if (e->first_line == l) return e->paras && e->paras->current_line == l;
  }
  return false;
}

}  // namespace

// Returns 1 when right edges line up, 3 when over three quarters of the lines are centred, 4 when
// as many are list lines or one-line paragraphs, and 2 otherwise. The right edges are judged on
// the first 60 shown lines at most.
int16_t fa_alignment_class(KDL_DOC_REGION* g) {
  RightEnd ends[60];
  int n = 0;
  for (KDL_DOC_LINE* l = fa_first_shown(g); l && n < 60; l = fa_next_shown(l))
    ends[n++] = RightEnd{int16_t(l->line_number), l->right_x};
  fa_sort(ends, n, sizeof(RightEnd), cmp_right);
  std::vector<std::vector<int16_t>> numbers;
  std::vector<Group> groups;
  for (int i = n - 1; i >= 0; --i) {
    // Groups are measured from their rightmost member, so they cannot drift: from 500, the edges
    // 495 and 492 join and 491 opens the next group.
    if (groups.empty() || ends[i].x < ends[groups.back().first].x - 8) {
      groups.push_back(Group{i, 0, 0});
      numbers.emplace_back();
    }
    groups.back().count++;
    groups.back().sum += ends[i].x;
    numbers.back().push_back(ends[i].line_number);
  }
  if (n > 0) {
    const int32_t top = ends[n - 1].x;
    int total = 0, largest = -1;
    for (size_t k = 0; k < groups.size(); ++k) {
      // Groups run from right to left, so the first whose mean is under a fifth of the rightmost
      // edge ends the search: with 500, a mean of 99 stops it and 100 does not.
      if (5 * (groups[k].sum / groups[k].count) < top) break;
      total += groups[k].count;
      if (largest < 0 || groups[k].count > groups[size_t(largest)].count) largest = int(k);
    }
    if (largest >= 0) {
      const Group& big = groups[size_t(largest)];
      const bool big3 = three_consecutive(numbers[size_t(largest)]);
      // With 15 or more lines, either the rightmost group needs over a fifth of them or the
      // largest over half, and the group must hold three consecutive lines. From 5 to 14 only the
      // largest group is asked for such a run; fewer lines cannot give 1.
      if (total >= 15) {
        if ((5 * groups[0].count > total && three_consecutive(numbers[0])) ||
            (2 * big.count > total && big3))
          return 1;
      } else if (total >= 5 && big3) {
        return 1;
      }
    }
  }
  int lines = 0, centred = 0, listed = 0;
  for (KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l)) {
    ++lines;
    if (has(l, DOC_LINE_CENTRED)) ++centred;
    if (has(l, DOC_LINE_LIST) || one_line_paragraph_at(g, l)) ++listed;
  }
  if (lines >= 10) {
    // Truncated: for 10 lines the limit is 7, so 8 must qualify.
    const int t = (3 * lines) >> 2;
    if (centred > t) return 3;
    if (listed > t) return 4;
  }
  return 2;
}

KDL_PERMFZ* fa_region_left_margin(KDL_DOC_REGION* g) {
  // align_class is read here, so fa_region_format sets it before asking for the margin.
  if (g->align_class != 1 && g->align_class != 2) return nullptr;
  KDL_PERMFZ *s2 = nullptr, *s1 = nullptr;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    const KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
    if (!d) continue;
    // Each slot keeps its best-supported measure, the earlier paragraph winning a tie; of the two
    // winners the one further left becomes the margin.
    if (KDL_PERMFZ* m = d->ppdfz[2]; m && m->count > 0 && (!s2 || m->count > s2->count)) s2 = m;
    if (KDL_PERMFZ* m = d->ppdfz[1]; m && m->count > 0 && (!s1 || m->count > s1->count)) s1 = m;
  }
  if (s1 && s2) return fa_mean(s2) < fa_mean(s1) ? s2 : s1;
  return s1 ? s1 : s2;
}

KDL_PERMFZ* fa_region_right_edge(KDL_DOC_REGION* g) {
  if (g->align_class != 1) return nullptr;
  KDL_PERMFZ* best = nullptr;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    const KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
    if (KDL_PERMFZ* m = d ? d->ppdfz[4] : nullptr; m && (!best || fa_mean(m) > fa_mean(best))) best = m;
  }
  return best;
}

// The use counts are kept aside: a measure's page references stay as they are.
KDL_PERMFZ* fa_region_spacing(KDL_DOC_REGION* g) {
  // Measures are told apart by address, so a use counts only where paragraphs really share one
  // measure. At least two uses are needed, and among equals the tighter spacing wins.
  std::vector<KDL_PERMFZ*> measures;
  std::vector<int> uses;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    const KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
    KDL_PERMFZ* m = d ? d->ppdfz[0] : nullptr;
    if (!m) continue;
    auto it = std::find(measures.begin(), measures.end(), m);
    if (it == measures.end()) {
      measures.push_back(m);
      uses.push_back(1);
    } else {
      uses[size_t(it - measures.begin())]++;
    }
  }
  KDL_PERMFZ* best = nullptr;
  int best_uses = 1;
  for (size_t i = 0; i < measures.size(); ++i) {
    if (uses[i] < 2) continue;
    if (uses[i] > best_uses || (uses[i] == best_uses && best && fa_mean(measures[i]) < fa_mean(best))) {
      best = measures[i];
      best_uses = uses[i];
    }
  }
  return best;
}

// ---- the pass ----

void fa_region_format(KDL_DOC_REGION* g) {
  // The second flag bit keeps the whole pass away from a region.
  if (!g || !fa_first_live(g) || (g->format_flags & 0x02)) return;
  // Paragraphs some other step already gave the region are kept.
  if (g->paragraphs) return;
  if (!kinds_3_to_15(g->region_kind)) fa_item_text_pass(g);
  // List marks are decided block by block, so the block marks have to be there first.
  fa_block_marks(g);
  fa_list_marks(g);
  fa_region_tab_pass(g);
  fa_paragraphs_build(g);
  if (!g->paragraphs) return;
  fa_paragraphs_assemble(g);
  // A stopped assembly leaves page-local measures the region must not keep.
  if (cancelled()) return;
  // The class comes first because the two margin functions read it. All four values are drawn from
  // the first round's paragraphs and must be taken before those are freed.
  g->align_class = fa_alignment_class(g);
  g->left_margin = fa_region_left_margin(g);
  g->right_edge = fa_region_right_edge(g);
  g->spacing = fa_region_spacing(g);
  while (g->paragraphs) g->paragraphs = doc_para_list_free(g->paragraphs);
  // The second round starts from an empty paragraph list, now with the region's class and measures
  // set.
  fa_paragraphs_build(g);
  fa_paragraphs_assemble(g);
}
