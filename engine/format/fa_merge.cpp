// fa_merge.cpp: joining a second text region into a first, in place.
//
//   tests:    fa_merge_allowed, fa_lines_side_by_side, fa_line_pairs
//   merge:    fa_text_merge (check, plan, allocate, then commit)
//   workers:  the region check, the font plan, line move and line join
//
// Everything the merge needs is allocated before the first record is
// touched, so a refused allocation leaves both regions as they were.
#include <format/fa_layout.h>

#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format_int.h"

// Folds one text region into another by walking both line lists down the page and building one new
// line for each side-by-side pair or unpaired line. Pairing and font planning only read the
// regions; their results, kept in Scratch, fix how many lines, whites and font changes the commit
// will use up. The commit lays out the new text in pair order, hands the old whites, marks and
// font changes to the new lines with shifted positions, then frees the old line records and the
// second region. The text copy and the line loop must walk the pairs in the same order, or
// positions stop matching the text.
FA_MERGE_MEMORY fa_merge_memory = {fa_alloc, fa_markup_alloc, mem_alloc};

namespace {

constexpr int kMaxCells = 32767;

// Both indexes are inclusive, so start 5 and before 4 give 0 cells. Any greater shortfall is
// clamped to -1, which region_check takes as a reason to refuse.
int16_t cells_of(const KDL_DOC_LINE* l) {
  const int32_t n = int32_t(l->before_index) - l->start_index + 1;
  return int16_t(std::clamp<int32_t>(n, -1, kMaxCells));
}

int line_count(const KDL_DOC_REGION* g) {
  int n = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) ++n;
  return n;
}

// The region's chain of font changes as an array (scratch), with a mark
// per change for those inside some line's range. The lines' cells must
// partition the start of the text in order and their change ranges must
// follow the chain in order; false otherwise (the merge is refused).
struct ChainView {
  KDL_DOC_CHANGE** items;
  // One byte per item. An item still 0 at commit belongs to no line, and its record is freed.
  uint8_t* covered;
  int count;
};

// Fills v->covered as it goes, so the view must come fresh from scratch_view with its marks at
// zero.
bool region_check(const KDL_DOC_REGION* g, ChainView* v) {
  int32_t at = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    const int16_t n = cells_of(l);
    if (n < 0) return false;
    if (n > 0) {
      // With lines of 10 and 4 cells, the second must start at cell 10. The copy and the offsets
      // in fa_text_merge count on this, because they add up line lengths instead of looking
      // positions up.
      if (l->start_index != at || at + n > g->cell_count || !g->text) return false;
      at += n;
    }
  }
  int k = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    if (!l->first_font_change) continue;
    // A line may name only its first change; its range is then that single record.
    const KDL_DOC_CHANGE* last = l->last_font_change ? l->last_font_change : l->first_font_change;
    while (k < v->count && v->items[k] != l->first_font_change) ++k;
    // The search goes on from the previous line's range and does not restart, so a change that
    // lies earlier in the chain, or was already claimed, is not found and the merge is refused.
    if (k == v->count) return false;
    for (;; ++k) {
      if (k == v->count) return false;
      // In a chain of five where one line holds items 1 to 2 and the next holds item 4, the marks
      // end as 0,1,1,0,1.
      v->covered[k] = 1;
      if (v->items[k] == last) break;
    }
    // Steps past the range's last item so that two lines cannot claim the same change.
    ++k;
  }
  return true;
}

int chain_length(const KDL_DOC_REGION* g) {
  int n = 0;
  // The bound ends the count even if the chain loops back on itself.
  for (const KDL_DOC_CHANGE* c = g->first_font_change; c && n <= kMaxCells * 4; c = c->next) ++n;
  return n;
}

// What one pair needs besides its line: a change inserted for the A part
// (or the single line) and one for the B part of a joined line.
struct PairPlan {
  // Each flag set here uses up one spare change in take_changes, so the sum from plan_fonts must
  // equal the number of spares allocated.
  uint8_t insert_a;
  uint8_t insert_b;
};

// When true, the line's own first change already sets the font at its first cell, and no inserted
// one is needed.
bool change_at_first(const KDL_DOC_LINE* s) {
  return s->first_font_change && s->first_font_change->position == s->first_index;
}
// Gives the font in force at the line's end, or the passed font when the line has no changes.
int16_t last_change_value(const KDL_DOC_LINE* s, int16_t otherwise) {
  const KDL_DOC_CHANGE* c = s->last_font_change ? s->last_font_change : s->first_font_change;
  return c ? c->value : otherwise;
}

// The font plan of the whole merge: which changes get inserted.
int plan_fonts(const KDL_DOC_REGION* a, const FA_LINE_PAIR* pairs, int n, PairPlan* plan) {
  // Holds the font in force where the previous output line ended. It starts from the first
  // region's start font.
  int16_t prev = a->start_font;
  int inserts = 0;
  for (int i = 0; i < n; ++i) {
    const FA_LINE_PAIR& p = pairs[i];
    PairPlan& q = plan[i];
    q = PairPlan{0, 0};
    const KDL_DOC_LINE* s = p.a ? p.a : p.b;
    // If the previous line ended in font 3 and this one starts in font 5 with no change on its
    // first cell, a change to 5 is inserted. A next line that also starts in 5 then needs none.
    q.insert_a = s->first_index >= 0 && s->starting_font != prev && !change_at_first(s);
    int16_t end = last_change_value(s, s->starting_font);
    if (p.a && p.b) {
      // With no changes on either side and no cells in the left part, the join gets no inserted
      // change.
      const bool none = !p.a->first_font_change && !p.b->first_font_change && p.a_cells <= 0;
      q.insert_b = p.b->starting_font != end && !none;
      // The right part decides the font at the end of a joined line; without changes or an
      // insertion there, the left part's end font carries on.
      end = last_change_value(p.b, q.insert_b ? p.b->starting_font : end);
    }
    inserts += q.insert_a + q.insert_b;
    prev = end;
  }
  return inserts;
}

// The commit's running state: the new chain and the spare records.
struct Commit {
  KDL_DOC_REGION* a;
  KDL_DOC_CHANGE* chain_first;
  KDL_DOC_CHANGE* chain_last;
  // Taken from the back by take_changes without a check for empty; the plan's count guarantees
  // enough.
  KDL_DOC_CHANGE** spare_changes;
  int spare_change_count;
};

// Links c at the end of the region's chain and stretches the line's range over it. Calls must
// therefore come in text order, line by line.
void chain_append(Commit& m, KDL_DOC_LINE* l, KDL_DOC_CHANGE* c) {
  if (m.chain_last)
    m.chain_last->next = c;
  else
    m.chain_first = c;
  m.chain_last = c;
  c->next = nullptr;
  if (!l->first_font_change) l->first_font_change = c;
  l->last_font_change = c;
}

// The changes of s's range, renumbered by off, then the inserted one
// (placed first) when asked.
void take_changes(Commit& m, KDL_DOC_LINE* l, const KDL_DOC_LINE* s, int off, bool insert) {
  if (insert) {
    // The inserted change sits on the line's first cell in new numbering and goes in before the
    // line's own changes, which keeps the chain ordered by position.
    KDL_DOC_CHANGE* c = m.spare_changes[--m.spare_change_count];
    c->value = s->starting_font;
    c->position = int16_t(s->first_index + off);
    c->line = l;
    chain_append(m, l, c);
  }
  KDL_DOC_CHANGE* c = s->first_font_change;
  if (!c) return;
  KDL_DOC_CHANGE* last = s->last_font_change ? s->last_font_change : c;
  for (;;) {
    // Read before chain_append, which clears c->next.
    KDL_DOC_CHANGE* next = c->next;
    c->line = l;
    c->position = int16_t(c->position + off);
    chain_append(m, l, c);
    // Stopping at the range's last change leaves the following line's changes for that line's own
    // call.
    if (c == last || !next) break;
    c = next;
  }
}

// The whites are handed over, not copied: each gets its new owner and position, and the last one
// visited becomes the line's last white.
void take_whites(KDL_DOC_LINE* l, KDL_DOC_WHITE* first, int off) {
  for (KDL_DOC_WHITE* w = first; w; w = w->next) {
    w->line = l;
    w->position = int16_t(w->position + off);
    l->last_white = w;
  }
}

void take_marks(KDL_DOC_LINE* l, KDL_DOC_MARK* first, int off) {
  for (KDL_DOC_MARK* k = first; k; k = k->next) {
    k->position = uint16_t(k->position + off);
    l->last_mark = k;
  }
}

// A single line into l: its whites, marks and changes renumbered by off,
// its scalar fields copied, its indexes shifted.
void line_move(Commit& m, int off, const KDL_DOC_LINE* s, KDL_DOC_LINE* l, bool insert) {
  // The structure copy below overwrites the links and number that fa_text_merge has already set,
  // so they are saved here and put back after it.
  KDL_DOC_LINE* const next = l->next;
  KDL_DOC_LINE* const prev = l->prev;
  const uint16_t number = l->line_number;
  *l = *s;
  l->next = next;
  l->prev = prev;
  l->line_number = number;
  l->region = m.a;
  l->linked = 1;
  // The copied list ends still describe the old line. The font pair must be null in particular,
  // since chain_append sets the first change only when there is none.
  l->first_white = l->last_white = nullptr;
  l->first_mark = l->last_mark = nullptr;
  l->first_font_change = l->last_font_change = nullptr;
  l->first_white = s->first_white;
  take_whites(l, s->first_white, off);
  l->first_mark = s->first_mark;
  take_marks(l, s->first_mark, off);
  take_changes(m, l, s, off, insert);
  // A negative index means the line has no such position, so it stays as it is and is not shifted
  // into a valid-looking one.
  if (s->first_index >= 0) {
    l->first_index = int16_t(s->first_index + off);
    l->last_index = int16_t(s->last_index + off);
  }
  if (s->start_index >= 0) {
    l->start_index = int16_t(s->start_index + off);
    l->before_index = int16_t(s->before_index + off);
  }
}

// a and b side by side into l: a's part, a new white, b's part.
void line_join(Commit& m, int oa, int ob, const FA_LINE_PAIR& p, KDL_DOC_LINE* l,
               KDL_DOC_WHITE* w, const PairPlan& q) {
  KDL_DOC_LINE* b = p.b;
  // The joined line keeps the left line's drop capital through the copy in line_move; the right
  // one has no place in it and is freed here.
  mem_free(b->drop_capital);
  b->drop_capital = nullptr;
  line_move(m, oa, p.a, l, q.insert_a);
  w->line = l;
  w->key = b->anchor_key;
  w->flag_mask = b->flag_mask;
  // The gap runs from the left part's right edge to the right part's left edge. This must be read
  // before right_x is replaced at the end.
  w->start = l->right_x;
  w->end = b->left_x;
  w->leader_start = w->leader_end = 0;
  w->leader_marks[0] = w->leader_marks[1] = 0;
  // A white's position is the first cell of the word after it, here the right part's first cell in
  // the new text.
  w->position = int16_t(b->first_index + ob);
  w->flag_word = 0;
  w->word_key = b->key;
  w->key_is_zero = b->key_is_zero;
  w->no_flags = b->no_flags;
  w->word_left = b->word_left;
  w->word_right = b->word_right;
  w->word_top = b->word_top;
  w->word_bottom = b->word_bottom;
  // Linked ahead of the right line's whites before take_whites runs, so that last_white ends on
  // the true tail.
  w->next = b->first_white;
  if (l->last_white)
    l->last_white->next = w;
  else
    l->first_white = w;
  l->last_white = w;
  take_whites(l, b->first_white, ob);
  if (b->first_mark) {
    if (l->last_mark)
      l->last_mark->next = b->first_mark;
    else
      l->first_mark = b->first_mark;
    take_marks(l, b->first_mark, ob);
  }
  take_changes(m, l, b, ob, q.insert_b);
  // line_move has already shifted before_index to the left part's last cell, so 19 plus 3
  // right-hand cells gives 22.
  l->last_index = int16_t(l->before_index + p.b_cells);
  l->before_index = l->last_index;
  l->right_x = b->right_x;
}

// The value -2 stands for not set: lesser(-2, 40) is 40, where a plain minimum would keep -2. Two
// unset values stay -2.
int16_t lesser(int16_t x, int16_t y) {
  if (x == -2) return y;
  if (y == -2) return x;
  return std::min(x, y);
}
int16_t greater(int16_t x, int16_t y) {
  if (x == -2) return y;
  if (y == -2) return x;
  return std::max(x, y);
}

bool on_page(const KDL_DOC_PAGE* page, const KDL_DOC_REGION* g) {
  for (const KDL_DOC_REGION* r = page->first_region; r; r = r->next)
    if (r == g) return true;
  return false;
}

// Both old lines of a joined pair lead to the same new line. Gives null for a line that is in no
// pair.
KDL_DOC_LINE* new_line_of(const FA_LINE_PAIR* pairs, KDL_DOC_LINE* const* lines, int n,
                          const KDL_DOC_LINE* old) {
  if (!old) return nullptr;
  for (int i = 0; i < n; ++i)
    if (pairs[i].a == old || pairs[i].b == old) return lines[i];
  return nullptr;
}

// Frees the line records alone. Their whites, marks and covered font changes hang on the new lines
// by now.
void free_bare_lines(KDL_DOC_LINE* l) {
  while (l) {
    KDL_DOC_LINE* n = l->next;
    mem_free(l);
    l = n;
  }
}

// Everything the merge allocates, so that one release undoes it.
struct Scratch {
  FA_LINE_PAIR* pairs;
  PairPlan* plan;
  KDL_TEXT_CELL* text;
  KDL_DOC_LINE** lines;
  KDL_DOC_WHITE** whites;
  KDL_DOC_CHANGE** changes;
  ChainView views[2];
  // These count records actually obtained so far, not those wanted, so a release halfway through
  // frees exactly what exists.
  int line_count, white_count, change_count;
};

void scratch_release(Scratch& s, bool records_too) {
  // On refusal the new records go too. After a commit they belong to the merged region, and only
  // the working arrays are freed.
  if (records_too) {
    mem_free(s.text);
    for (int i = 0; s.lines && i < s.line_count; ++i) mem_free(s.lines[i]);
    for (int i = 0; s.whites && i < s.white_count; ++i) fa_markup_free(s.whites[i]);
    for (int i = 0; s.changes && i < s.change_count; ++i) mem_free(s.changes[i]);
  }
  mem_free(s.pairs);
  mem_free(s.plan);
  mem_free(s.lines);
  mem_free(s.whites);
  mem_free(s.changes);
  for (ChainView& v : s.views) {
    mem_free(v.items);
    mem_free(v.covered);
  }
}

bool scratch_view(ChainView& v, const KDL_DOC_REGION* g) {
  v.count = chain_length(g);
  // The extra element keeps the request above zero bytes for a region without font changes.
  v.items = static_cast<KDL_DOC_CHANGE**>(fa_merge_memory.scratch(sizeof(void*) * size_t(v.count + 1)));
  v.covered = static_cast<uint8_t*>(fa_merge_memory.scratch(size_t(v.count + 1)));
  if (!v.items || !v.covered) return false;
  std::memset(v.covered, 0, size_t(v.count + 1));
  int k = 0;
  for (KDL_DOC_CHANGE* c = g->first_font_change; c && k < v.count; c = c->next) v.items[k++] = c;
  return true;
}

}  // namespace

int fa_merge_allowed(const KDL_DOC_REGION* a, const KDL_DOC_REGION* b) {
  if (!a || !b || !a->first_line || !b->first_line || !a->last_line) return 0;
  const KDL_DOC_LINE* b1 = b->first_line;
  // Three placements pass: starting below the first region's last line, lying wholly to its right,
  // or starting within its height with a first word beyond its right edge. In the last case the
  // start may be up to 15 units above the first baseline, so 90 passes against 100 and 80 does
  // not.
  if (b1->baseline > a->last_line->baseline) return 1;
  if (b->least_indent_left > a->greatest_right) return 1;
  if (b1->baseline >= a->first_line->baseline - 15 && b1->baseline <= a->last_line->baseline &&
      b1->word_left > a->greatest_right)
    return 1;
  return 0;
}

// The order of arguments matters: b must start to the right of a. Baselines 100 and 114 count as
// one row, 100 and 115 do not.
int fa_lines_side_by_side(const KDL_DOC_LINE* a, const KDL_DOC_LINE* b) {
  return b->left_x > a->left_x && std::abs(int32_t(a->baseline) - b->baseline) < 15 ? 1 : 0;
}

// The caller's array needs room for the lines of both regions together, the case where nothing
// pairs up. With baselines 100, 120 and 105, 140, the second region to the right, the result is a
// joined pair, then 120 alone, then 140 alone.
int fa_line_pairs(const KDL_DOC_REGION* ra, const KDL_DOC_REGION* rb, FA_LINE_PAIR* pairs) {
  if (!pairs || !ra || !rb || !ra->first_line) return -1;
  int n = 0;
  KDL_DOC_LINE* a = ra->first_line;
  KDL_DOC_LINE* b = rb->first_line;
  while (a && b) {
    if (fa_lines_side_by_side(a, b)) {
      pairs[n++] = FA_LINE_PAIR{a, b, cells_of(a), cells_of(b)};
      a = a->next, b = b->next;
    } else if (a->baseline < b->baseline) {
      pairs[n++] = FA_LINE_PAIR{a, nullptr, cells_of(a), 0};
      a = a->next;
    } else if (b->baseline < a->baseline) {
      pairs[n++] = FA_LINE_PAIR{nullptr, b, 0, cells_of(b)};
      b = b->next;
    } else {
      // Equal baselines without the second line lying to the right leave no order to choose, so
      // pairing fails.
      return -1;
    }
  }
  for (; a; a = a->next) pairs[n++] = FA_LINE_PAIR{a, nullptr, cells_of(a), 0};
  for (; b; b = b->next) pairs[n++] = FA_LINE_PAIR{nullptr, b, 0, cells_of(b)};
  return n;
}

// Returns 0 after a merge and -1 when refused. After 0, b has been unlinked and freed and must not
// be used again.
int fa_text_merge(KDL_DOC_PAGE* page, KDL_DOC_REGION* a, KDL_DOC_REGION* b) {
  if (!page || a == b || !fa_merge_allowed(a, b)) return -1;
  // Records that point at lines (paragraphs, tab sets) or lines outside
  // the main list would be left pointing at freed lines: not merged.
  if (a->paragraphs || b->paragraphs || a->tab_descriptors || b->tab_descriptors ||
      a->first_secondary || b->first_secondary)
    return -1;
  if (!on_page(page, a) || !on_page(page, b)) return -1;
  const int32_t cells = int32_t(a->cell_count) + b->cell_count;
  // Positions are stored in 16 signed bits, so a larger total could not be numbered.
  if (cells > kMaxCells) return -1;

  // Zeroed so that refuse can run at any step and find null arrays and zero counts.
  Scratch s{};
  auto refuse = [&s]() {
    scratch_release(s, true);
    return -1;
  };
  if (!scratch_view(s.views[0], a) || !scratch_view(s.views[1], b)) return refuse();
  if (!region_check(a, &s.views[0]) || !region_check(b, &s.views[1])) return refuse();
  s.text = static_cast<KDL_TEXT_CELL*>(fa_merge_memory.record(sizeof(KDL_TEXT_CELL) * size_t(cells + 2)));
  if (!s.text) return refuse();
  const int room = line_count(a) + line_count(b) + 1;
  s.pairs = static_cast<FA_LINE_PAIR*>(fa_merge_memory.scratch(sizeof(FA_LINE_PAIR) * size_t(room)));
  if (!s.pairs) return refuse();
  const int n = fa_line_pairs(a, b, s.pairs);
  if (n <= 0) return refuse();
  s.plan = static_cast<PairPlan*>(fa_merge_memory.scratch(sizeof(PairPlan) * size_t(n)));
  if (!s.plan) return refuse();
  const int inserts = plan_fonts(a, s.pairs, n, s.plan);
  int joins = 0;
  for (int i = 0; i < n; ++i) joins += s.pairs[i].a && s.pairs[i].b;
  s.lines = static_cast<KDL_DOC_LINE**>(fa_merge_memory.scratch(sizeof(void*) * size_t(n)));
  s.whites = static_cast<KDL_DOC_WHITE**>(fa_merge_memory.scratch(sizeof(void*) * size_t(joins + 1)));
  s.changes = static_cast<KDL_DOC_CHANGE**>(fa_merge_memory.scratch(sizeof(void*) * size_t(inserts + 1)));
  if (!s.lines || !s.whites || !s.changes) return refuse();
  // The count rises only after a record is obtained, which keeps scratch_release exact when one
  // fails.
  for (; s.line_count < n; ++s.line_count)
    if (!(s.lines[s.line_count] = static_cast<KDL_DOC_LINE*>(fa_merge_memory.record(sizeof(KDL_DOC_LINE)))))
      return refuse();
  for (; s.white_count < joins; ++s.white_count)
    if (!(s.whites[s.white_count] = static_cast<KDL_DOC_WHITE*>(fa_merge_memory.white())))
      return refuse();
  for (; s.change_count < inserts; ++s.change_count)
    if (!(s.changes[s.change_count] =
              static_cast<KDL_DOC_CHANGE*>(fa_merge_memory.record(sizeof(KDL_DOC_CHANGE)))))
      return refuse();

  // Commit: nothing below can fail.
  int at = 0;
  for (int i = 0; i < n; ++i) {
    const FA_LINE_PAIR& p = s.pairs[i];
    if (p.a && p.a_cells > 0) {
      std::memcpy(s.text + at, a->text + p.a->start_index, sizeof(KDL_TEXT_CELL) * size_t(p.a_cells));
      at += p.a_cells;
    }
    if (p.b && p.b_cells > 0) {
      std::memcpy(s.text + at, b->text + p.b->start_index, sizeof(KDL_TEXT_CELL) * size_t(p.b_cells));
      at += p.b_cells;
    }
  }
  // Links and numbers must be set before the line loop, because line_move preserves them from the
  // new record.
  for (int i = 0; i < n; ++i) {
    KDL_DOC_LINE* l = s.lines[i];
    l->prev = i > 0 ? s.lines[i - 1] : nullptr;
    l->next = i + 1 < n ? s.lines[i + 1] : nullptr;
    l->line_number = uint16_t(i);
  }
  Commit m{a, nullptr, nullptr, s.changes, s.change_count};
  int oa = 0, ob = 0, w = 0;
  for (int i = 0; i < n; ++i) {
    const FA_LINE_PAIR& p = s.pairs[i];
    KDL_DOC_LINE* l = s.lines[i];
    // A right-hand cell moves up by all left-hand cells placed before it, this row's included, so
    // ob grows first. After 10 left and 6 right cells, a row of 4 and 3 has oa 6 and ob 14: its
    // parts land at 16 to 19 and 20 to 22.
    if (p.a_cells > 0) ob += p.a_cells;
    if (p.a && p.b)
      line_join(m, oa, ob, p, l, s.whites[w++], s.plan[i]);
    else if (p.a)
      line_move(m, oa, p.a, l, s.plan[i].insert_a);
    else
      line_move(m, ob, p.b, l, s.plan[i].insert_a);
    // Raised only after the row is built, since this row's right part comes after its left part.
    if (p.b_cells > 0) oa += p.b_cells;
  }
  // Changes no line's range held are dropped with the old lines.
  for (const ChainView& v : s.views)
    for (int k = 0; k < v.count; ++k)
      if (!v.covered[k]) mem_free(v.items[k]);

  mem_free(a->text);
  a->text = s.text;
  if (a->first_element_change && b->first_element_change) {
    a->last_element_change->next = b->first_element_change;
    a->last_element_change = b->last_element_change;
    b->first_element_change = b->last_element_change = nullptr;
  }
  // Runs while the old lines still exist, as it finds the new line by comparing old addresses.
  for (KDL_DOC_CHANGE* c = a->first_element_change; c; c = c->next)
    c->line = new_line_of(s.pairs, s.lines, n, c->line);
  doc_reader_forget_lines(a);
  doc_reader_forget_lines(b);
  free_bare_lines(a->first_line);
  free_bare_lines(b->first_line);
  a->first_line = s.lines[0];
  a->last_line = s.lines[n - 1];
  // The lines are freed and the font changes now hang on a, so b must let go of both before it is
  // freed itself.
  b->first_line = b->last_line = nullptr;
  b->first_font_change = b->last_font_change = nullptr;
  a->cell_count = uint16_t(cells);
  a->cell_capacity = uint16_t(cells + 2);
  a->least_indent_left = lesser(a->least_indent_left, b->least_indent_left);
  a->greatest_right = greater(a->greatest_right, b->greatest_right);
  a->top = lesser(a->top, b->top);
  a->bottom = greater(a->bottom, b->bottom);
  a->box_left = lesser(a->box_left, b->box_left);
  a->box_top = lesser(a->box_top, b->box_top);
  a->box_right = greater(a->box_right, b->box_right);
  a->box_bottom = greater(a->box_bottom, b->box_bottom);
  a->least_line_left = lesser(a->least_line_left, b->least_line_left);
  a->greatest_line_right = greater(a->greatest_line_right, b->greatest_line_right);
  // The top line may have come from b, so the start font is taken from the merged first line.
  a->start_font = s.lines[0]->starting_font;
  a->first_font_change = m.chain_first;
  a->last_font_change = m.chain_last;
  // Cleared before b is freed, so the global does not keep its address.
  if (fa_last_formatted_region == b) fa_last_formatted_region = nullptr;
  doc_region_unlink_free(page, b);
  if (!a->next) page->last_region = a;
  s.text = nullptr;
  scratch_release(s, false);
  return 0;
}
