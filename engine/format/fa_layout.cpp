// fa_layout.cpp: the layout pass: the page's regions, tables, graphics and
// rules as blocks for the layout analysis, merges of regions that belong
// together, and the analysis's order, kinds and flags applied to the tree.
//
//   seams:     fa_layout_calls (analysis, zoning's text count, font values)
//   pass:      fa_layout_pass, fa_single_text_zone, fa_region_extents
//   blocks:    fa_layout_blocks_build, fa_layout_blocks_free
//   merges:    fa_adjacency_merge, fa_layout_merge_marks
//   results:   fa_layout_result, fa_regions_reorder, fa_layout_results_apply
#include <format/fa_layout.h>

#include <core/mem.h>
#include <core/values.h>
#include <page/region.h>
#include <page/zone.h>
#include <recog/font.h>

#include <algorithm>
#include <cstring>

// The page writers read line positions through fa_line_place, so they
// take a page in either form the page-layout pass may leave it in.
FA_LAYOUT_CALLS fa_layout_calls = {
    lay_blocks_analyse,
    zone_text_count,
    font_first_class,
    font_const_69,
};

namespace {

// A count of zero still yields one element, so null means only that the allocation failed. The
// elements are raw zeroed bytes with no constructor run, so T has to be a plain struct, number or
// pointer.
template <class T>
T* zeroed(size_t count) {
  const size_t bytes = sizeof(T) * std::max<size_t>(count, 1);
  void* p = mem_alloc(bytes);
  if (p) std::memset(p, 0, bytes);
  return static_cast<T*>(p);
}

int count_regions(const KDL_DOC_PAGE* page) {
  int n = 0;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) ++n;
  return n;
}

// Both tests matter: callers that get true go on to use g->table without checking it again.
bool is_cell(const KDL_DOC_REGION* g) { return (g->region_flags & DOC_REGION_CELL) && g->table; }

int32_t pts(int32_t v) { return lay_tenthmm_to_points(v); }

void block_box(KDL_LAYOUT_BLOCK* b, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  b->top = pts(top);
  b->bottom = pts(bottom);
  b->left = pts(left);
  b->right = pts(right);
  b->reach_left = b->left;
  b->reach_right = b->right;
}

void block_init(KDL_LAYOUT_BLOCK* b, uint16_t index, uint32_t source, uint32_t kind) {
  std::memset(b, 0, sizeof *b);
  lay_block_init(b, index);
  b->source = source;
  b->kind = kind;
  b->builder_flag = 1;
}

// Takes a percentage of the point size and gives tenths of a millimetre, rounded: a point is
// 254/72 units, and the factor 100 in 7200 removes the percent. For 12 points at 80 percent,
// (243840 + 3600) / 7200 gives 34. fa_region_extent also uses it for the space below the baseline.
int16_t ascent(int font, int percent) {
  const int f = fa_font_valid(font) ? font : 0;
  return int16_t((254 * int32_t(percent) * fa_fonts[f].point_size + 3600) / 7200);
}

int first_class() { return fa_layout_calls.first_class(); }

// Compares addresses only. The pass relies on it so that a column table shared by several results
// goes to one region and is not freed while that region holds it.
bool owned_by_region(const KDL_DOC_PAGE* page, const void* block) {
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (g->extra == block) return true;
  return false;
}

bool owned_by_table(const KDL_DOC_PAGE* page, const void* block) {
  for (const KDL_DOC_TABLE* t = page->first_table; t; t = t->next)
    if (t->block == block) return true;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (g->table && g->table->block == block) return true;
  return false;
}

}  // namespace

// ---- results ----

KDL_LAYOUT_RESULT fa_layout_result(const KDL_LAYOUT_ENTRY* e) {
  // extra and cell are copied as pointers, so the build must outlive the result. The flag bytes
  // are joined into one word: flags 0x04 with flags2 0x02 gives 0x0204, which
  // fa_layout_results_apply tests as 0x0004 and 0x0200.
  KDL_LAYOUT_RESULT r{};
  r.region_id = e->id;
  r.format_value = int16_t(e->graphic);
  r.second_format_value = e->graphic_above;
  r.type = int32_t(e->kind);
  r.subtype = int32_t(e->position);
  r.kind_word = e->section_columns;
  r.layout_word = int16_t(e->column);
  r.flags = uint16_t(e->flags | (e->flags2 << 8));
  r.extra = e->column_table;
  r.cell = e->cell;
  r.merge_mark = int16_t(e->followers);
  return r;
}

// ---- single text zone, extents ----

int fa_single_text_zone(const KDL_DOC_PAGE* page) {
  if (eng_value_get(18) != 0) return 0;
  uint32_t d = 0;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (g->region_flags & DOC_REGION_HOST_K1) ++d;
  const uint32_t z = fa_layout_calls.text_count ? fa_layout_calls.text_count() : 0;
  // Two marked regions and two text zones give 1; no marked region and three zones give 0. With no
  // marked region, a single zone is still accepted.
  return d == z || (d == 0 && z <= 1) ? 1 : 0;
}

void fa_region_extents(KDL_DOC_PAGE* page) {
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) fa_region_extent(page, g);
}

void fa_region_extent(KDL_DOC_PAGE* page, KDL_DOC_REGION* g) {
  if (!fa_layout_calls.const_69) return;
  const int c = fa_layout_calls.const_69();
  const int descent = (100 - c) / 2;
  KDL_DOC_LINE* first = fa_first_live(g);
  if (!first) return;
  g->top = int16_t(std::max(0, int32_t(first->baseline) - ascent(first->line_font, c)));
  // -2 stands for no value yet, which is why lower and raise test for it before comparing; without
  // that test a real left position would lose to -2.
  int16_t l = -2, r = -2;
  auto lower = [&l](int16_t v) {
    if (l == -2 || v < l) l = v;
  };
  auto raise = [&r](int16_t v) {
    if (r == -2 || v > r) r = v;
  };
  KDL_DOC_LINE* last = first;
  for (KDL_DOC_LINE* x = first; x; x = fa_next_live(x)) {
    last = x;
    lower(x->left_x);
    raise(x->right_x);
    for (const KDL_DOC_WHITE* w = x->first_white; w; w = w->next) {
      // Text stops at the start of a plain gap and resumes at its end, so these two are candidates
      // for the right and left sides. Where leader marks fill the gap, the ends of the leader
      // count instead.
      if (w->leader_marks[0] == 0) {
        if (w->end < l) l = w->end;
        if (w->start > r) r = w->start;
      } else {
        if (w->leader_start < l) l = w->leader_start;
        if (w->leader_end > r) r = w->leader_end;
      }
    }
  }
  // The sum is taken in 32 bits and capped, since a bottom above 32767 would not fit the int16_t
  // field.
  g->bottom = int16_t(std::min<int32_t>(32767, int32_t(last->baseline) + ascent(last->line_font, descent)));
  g->least_line_left = g->least_indent_left = l;
  g->greatest_line_right = g->greatest_right = r;
  if (g->greatest_right > page->width) page->width = g->greatest_right;
}

// ---- blocks ----

int fa_layout_blocks_build(KDL_DOC_PAGE* page, int mode, FA_LAYOUT_BUILD* b) {
  std::memset(b, 0, sizeof *b);
  b->page = page;
  int tables = 0;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    ++b->region_count;
    if (!is_cell(g)) continue;
    KDL_DOC_TABLE* t = g->table;
    // The id indexes b->tables, so it is forced into range and written back to the table. Later
    // cells of the same table find the slot taken, so the table is counted once when the arrays
    // are sized.
    t->table_region_id = std::clamp<int32_t>(t->table_region_id, 0, FA_TABLE_SLOTS - 1);
    if (!b->tables[t->table_region_id]) {
      b->tables[t->table_region_id] = t;
      ++tables;
    }
  }
  for (KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) ++b->graphic_count;
  for (KDL_DOC_RULE* u = page->first_rule; u; u = u->next) b->rule_count += u->marked == 0;
  // Has to run before the text blocks are filled: regions that are not cells take their box from
  // the fields written here.
  fa_region_extents(page);
  const int n = b->region_count;
  b->text = zeroed<KDL_LAYOUT_BLOCK>(size_t(n + tables + 1));
  // Room for an entry per text block, whatever the analysis makes of tables.
  b->results = zeroed<KDL_LAYOUT_ENTRY>(size_t(n + tables + 1));
  if (b->rule_count) b->rules = zeroed<KDL_LAYOUT_BLOCK>(size_t(b->rule_count + 1));
  if (b->graphic_count) b->graphics = zeroed<KDL_LAYOUT_BLOCK>(size_t(b->graphic_count + 1));
  if (!b->text || !b->results || (b->rule_count && !b->rules) ||
      (b->graphic_count && !b->graphics)) {
    fa_layout_blocks_free(b);
    return -130;
  }
  int k = 0;
  // Blocks 0 to n - 1 follow the region list in order; the table blocks come after them, in slot
  // order.
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next, ++k) {
    KDL_LAYOUT_BLOCK* t = &b->text[k];
    block_init(t, g->region_id, REG_KIND_TEXT, LAY_KIND_BODY);
    t->item = &g->region_kind;
    const int16_t f = fa_dominant_font(g);
    const KDL_FONT_ENTRY& e = fa_fonts[fa_font_valid(f) ? f : 0];
    t->bold = e.style == 2 || e.style == 4;
    t->italic = e.style == 3 || e.style == 4;
    t->fixed_pitch = e.pitch != -4;
    t->font_size = int16_t(e.point_size);
    int lines = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) ++lines;
    t->lines = int16_t(std::min(lines, 32767));
    // This test comes before the cell test, so a cell with such a start font gets kind 4 and no
    // cell record, even in mode 1. Its box is still the cell box, because the choice below asks
    // is_cell and not the kind.
    if (g->start_font > 0 && g->start_font < first_class()) {
      t->kind = 4;
    } else if (is_cell(g)) {
      t->kind = LAY_KIND_CELL;
      if (mode == 1) {
        t->cell = zeroed<KDL_LAYOUT_CELL>(1);
        if (!t->cell) {
          fa_layout_blocks_free(b);
          return -130;
        }
        t->cell->table_id = uint16_t(g->table->table_region_id);
      }
    }
    if (is_cell(g))
      block_box(t, g->box_top, g->box_bottom, g->box_left, g->box_right);
    else
      block_box(t, g->top, g->bottom, g->least_indent_left, g->greatest_right);
  }
  for (int slot = 0; slot < FA_TABLE_SLOTS; ++slot) {
    const KDL_DOC_TABLE* tb = b->tables[slot];
    if (!tb) continue;
    KDL_LAYOUT_BLOCK* t = &b->text[k++];
    // The slot is the block's index and equals the table_id that cells carry in mode 1, which ties
    // cells to their table.
    block_init(t, uint16_t(slot), REG_KIND_TEXT, LAY_KIND_TABLE);
    if (mode == 1 && !(t->table = zeroed<KDL_LAYOUT_TABLE>(1))) {
      b->text_count = k;
      fa_layout_blocks_free(b);
      return -130;
    }
    block_box(t, tb->top, tb->bottom, tb->left, tb->right);
  }
  b->text_count = k;
  int r = 0;
  for (const KDL_DOC_RULE* u = page->first_rule; u; u = u->next) {
    if (u->marked) continue;
    KDL_LAYOUT_BLOCK* t = &b->rules[r];
    // x and y are the middle of the rule. A horizontal one at x 1000, y 500 with length 300 and
    // width 5 spans 850 to 1150 across and 498 to 502 down; the thickness is taken as inclusive,
    // hence w - 1.
    const int32_t x = u->x, y = u->y, len = u->length, w = u->width1;
    if (u->horizontal) {
      block_init(t, uint16_t(FA_RULE_FIRST_INDEX + r), REG_KIND_HLINE, LAY_KIND_GRAPHIC);
      const int32_t left = x - len / 2, top = y - w / 2;
      block_box(t, top, top + std::max(w - 1, 0), left, left + len);
    } else {
      block_init(t, uint16_t(FA_RULE_FIRST_INDEX + r), REG_KIND_VLINE, LAY_KIND_GRAPHIC);
      const int32_t left = x - w / 2, top = y - len / 2;
      block_box(t, top, top + len, left, left + std::max(w - 1, 0));
    }
    ++r;
  }
  int q = 0;
  for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next, ++q) {
    KDL_LAYOUT_BLOCK* t = &b->graphics[q];
    block_init(t, x->region_id, REG_KIND_GRAPHICS, LAY_KIND_GRAPHIC);
    block_box(t, x->top, x->bottom, x->left, x->right);
  }
  return 0;
}

void fa_layout_blocks_free(FA_LAYOUT_BUILD* b) {
  if (!b) return;
  // Column lines are shared by a table's cells; those no table took go once.
  for (int i = 0; b->text && i < b->text_count; ++i) {
    KDL_LAYOUT_BLOCK& t = b->text[i];
    if (t.cell) {
      uint32_t* lines = t.cell->column_lines;
      if (lines && !(b->page && owned_by_table(b->page, lines))) {
        // Starting at i is enough, since earlier blocks have already lost their cells. Clearing
        // the pointer in the later ones stops them from freeing the same lines again.
        for (int j = i; j < b->text_count; ++j)
          if (b->text[j].cell && b->text[j].cell->column_lines == lines)
            b->text[j].cell->column_lines = nullptr;
        mem_free(lines);
      }
      mem_free(t.cell);
      t.cell = nullptr;
    }
    mem_free(t.table);
    t.table = nullptr;
  }
  // Column tables no region took.
  for (int i = 0; b->results && i < b->result_count; ++i) {
    void* ct = b->results[i].column_table;
    if (!ct) continue;
    for (int j = i; j < b->result_count; ++j)
      if (b->results[j].column_table == ct) b->results[j].column_table = nullptr;
    if (!(b->page && owned_by_region(b->page, ct))) mem_free(ct);
  }
  mem_free(b->text);
  mem_free(b->results);
  mem_free(b->rules);
  mem_free(b->graphics);
  b->text = b->rules = b->graphics = nullptr;
  b->results = nullptr;
  b->text_count = b->rule_count = b->graphic_count = b->result_count = 0;
}

// ---- reordering and results ----

void fa_regions_reorder(KDL_DOC_PAGE* page, int n, const KDL_LAYOUT_RESULT* results, int count) {
  // The slot arrays are sized by n, so it must match the list as it stands now. On a mismatch or a
  // failed allocation the old order stays.
  if (n <= 0 || n != count_regions(page)) return;
  count = std::clamp(count, 0, n);
  KDL_DOC_REGION** slots = zeroed<KDL_DOC_REGION*>(size_t(n));
  uint8_t* named = zeroed<uint8_t>(size_t(n));
  if (!slots || !named) {
    mem_free(slots);
    mem_free(named);
    return;
  }
  int k = 0;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next, ++k)
    for (int i = 0; i < count; ++i)
      if (results[i].region_id == g->region_id && !slots[i]) {
        slots[i] = g;
        named[k] = 1;
        break;
      }
  // Regions that no result named fill the free slots from the back. With five regions and results
  // for three, slots 3 and 4 are free and the first unnamed region takes 4. There are as many
  // regions left as free slots, so the relinking meets no null slot.
  int back = n - 1;
  k = 0;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next, ++k) {
    if (named[k]) continue;
    while (back >= 0 && slots[back]) --back;
    if (back >= 0) slots[back] = g;
  }
  for (int i = 0; i < n; ++i) {
    slots[i]->next = i + 1 < n ? slots[i + 1] : nullptr;
    slots[i]->order = uint16_t(i + 1);
  }
  page->first_region = slots[0];
  page->last_region = slots[n - 1];
  mem_free(slots);
  mem_free(named);
}

void fa_layout_results_apply(KDL_DOC_PAGE* page, int n, KDL_LAYOUT_RESULT* results, int count) {
  count = std::clamp(count, 0, n);
  int i = 0;
  // Result i is paired with the i-th region, so fa_regions_reorder has to come first. Where the
  // ids differ, the region keeps its old values.
  for (KDL_DOC_REGION* g = page->first_region; g && i < count; g = g->next, ++i) {
    KDL_LAYOUT_RESULT& r = results[i];
    if (r.region_id != g->region_id) continue;
    const int32_t t = r.type, u = r.subtype;
    switch (t) {
      case 1: g->region_kind = u == 2 ? 14 : u == 3 ? 15 : 13; break;
      case 2: g->region_kind = u == 2 ? 10 : u == 3 ? 11 : 9; break;
      case 4: g->region_kind = 3; break;
      case 7: g->region_kind = 7; break;
      case 3: g->region_kind = 2; break;
      case 0: g->region_kind = 1; break;
      default: break;
    }
    if (r.flags & 0x0004) g->region_flags |= 0x0100;
    if (r.flags & 0x0020) {
      g->region_flags |= 0x0001;
      // The kind tested is the one the switch has just set, or the old one if the type has no
      // case. Once a region holds the column table, owned_by_region keeps the next result with the
      // same pointer from taking it too.
      if ((g->region_kind == 1 || g->region_kind == 7) && r.extra && g->extra != r.extra &&
          !owned_by_region(page, r.extra)) {
        mem_free(g->extra);
        g->extra = r.extra;
        g->extra_count = r.kind_word;
      }
    }
    if (r.flags & 0x0040) g->region_flags |= 0x0800;
    if (r.flags & 0x0080) g->region_flags |= 0x1000;
    if (r.flags & 0x0200) g->region_flags |= 0x2000;
    if (r.flags & 0x0002) g->region_flags |= 0x0020;
    if (r.flags & 0x0001) g->region_flags |= 0x0002;
    if (t == 5 && r.cell) {
      g->region_kind = 1;
      const KDL_LAYOUT_CELL* c = r.cell;
      g->measures[0] = int16_t(c->column_first);
      g->measures[1] = int16_t(c->column_last);
      g->measures[2] = int16_t(c->row_first);
      g->measures[3] = int16_t(c->row_last);
      if (KDL_DOC_TABLE* tb = g->table) {
        // The first cell hands its column lines to the table, which owns them from then on, so
        // fa_layout_blocks_free leaves them alone. Three columns need four positions, hence
        // columns + 1.
        if (!tb->block && c->column_lines) {
          tb->block = c->column_lines;
          tb->block_count = uint16_t(c->columns + 1);
        }
        // The counts go with the column positions they describe: a table
        // that kept a block of its own keeps its counts too (the writers
        // read columns + 1 positions from the block).
        if (!tb->block || tb->block == c->column_lines) {
          tb->words[0] = c->columns;
          tb->words[1] = c->rows;
        }
      }
    }
    g->kind_word = r.kind_word;
    g->format_value = r.format_value;
    g->second_format_value = r.second_format_value;
    g->layout_word = r.layout_word;
  }
}

void fa_layout_merge_marks(KDL_DOC_PAGE* page, int n, const KDL_LAYOUT_RESULT* results, int count) {
  count = std::clamp(count, 0, n);
  KDL_DOC_REGION* g = page->first_region;
  for (int i = 0; i < count && g; ++i) {
    // After a merge g stays where it is while i moves on, because the next result belonged to the
    // region just absorbed. With marks 1, 1, 0 on regions A, B, C, A takes in B and then C.
    if (results[i].merge_mark > 0 && fa_text_merge(page, g, g->next) == 0) continue;
    g = g->next;
  }
}

void fa_adjacency_merge(KDL_DOC_PAGE* page) {
  const int n = count_regions(page);
  if (n == 0) return;
  // The extra element stays null and ends the array, as fa_adjacency_pairs is given no count.
  KDL_DOC_REGION** regions = zeroed<KDL_DOC_REGION*>(size_t(n + 1));
  int16_t* a = zeroed<int16_t>(size_t(3 * n));
  int16_t* b = zeroed<int16_t>(size_t(3 * n));
  if (regions && a && b) {
    int k = 0;
    for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) regions[k++] = g;
    fa_adjacency_pairs(a, b, regions);
    for (int p = 0; p < 3 * n && a[p] != -1 && b[p] != -1; ++p) {
      // Entries left at zero in both arrays form a pair of a region with itself and are skipped
      // here.
      if (a[p] < 0 || a[p] >= n || b[p] < 0 || b[p] >= n || a[p] == b[p]) continue;
      KDL_DOC_REGION* ra = regions[a[p]];
      KDL_DOC_REGION* rb = regions[b[p]];
      if (!ra || !rb) continue;
      ra->format_flags |= 0x40;
      // A region that was merged away is struck out, so later pairs naming it are passed over by
      // the null test above.
      if (fa_text_merge(page, ra, rb) == 0) regions[b[p]] = nullptr;
    }
  }
  mem_free(regions);
  mem_free(a);
  mem_free(b);
}

// ---- the pass ----

namespace {

int analyse(FA_LAYOUT_BUILD* b, int32_t w, int32_t h, uint16_t zones, uint16_t multi, uint16_t v21,
            uint16_t mode) {
  const int tn = std::min(b->text_count, int(LAY_MAX_BLOCKS));
  const int gn = std::min(b->graphic_count, int(LAY_MAX_BLOCKS));
  const int rn = std::min(b->rule_count, int(LAY_MAX_BLOCKS));
  int made = 0;
  const int rc = fa_layout_calls.analyse(b->text, tn, b->graphics, gn, b->rules, rn, b->results, w,
                                         h, 1, zones, multi, v21, mode, mode, &made);
  // A failed analysis counts as no entries, and the clamp to region_count keeps the later loops
  // within the results array.
  b->result_count = rc < 0 ? 0 : std::clamp(made, 0, b->region_count);
  return rc;
}

}  // namespace

void fa_layout_pass(KDL_DOC_PAGE* page) {
  if (!page || !page->first_region) return;
  if (!fa_layout_calls.analyse || !fa_layout_calls.first_class || !fa_layout_calls.const_69) return;
  if (!doc_info.page_begun) return;
  // One region of origin 1 without the host flag is enough to leave the whole page untouched.
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (g->origin == 1 && !(g->region_flags & DOC_REGION_HOST_K1)) return;
  const int s = fa_single_text_zone(page);
  const int a = eng_value_get(20) == 0 ? 1 : 0;
  const uint32_t z = fa_layout_calls.text_count ? fa_layout_calls.text_count() : 0;
  const uint16_t zones = z > 0 ? 1 : 0;
  const uint16_t v21 = eng_value_get(21) != 0 ? 1 : 0;
  const uint16_t multi = s == 1 && a == 1 ? 0 : 1;
  if (s == 1) page->page_word |= 0x0004;
  const int32_t w = pts(int32_t(page->width) - page->origin_x);
  const int32_t h = pts(int32_t(page->height) - page->origin_y);

  // The first round uses blocks without cell or table records, and its entries are not read here.
  // The merge after it can remove regions, so the second round builds its blocks afresh. Note that
  // build mode and analysis mode run opposite: 0 with 1, then 1 with 0.
  FA_LAYOUT_BUILD b;
  if (fa_layout_blocks_build(page, 0, &b) != 0) return;
  analyse(&b, w, h, zones, multi, v21, 1);
  fa_adjacency_merge(page);
  fa_layout_blocks_free(&b);

  if (fa_layout_blocks_build(page, 1, &b) != 0) return;
  if (analyse(&b, w, h, zones, multi, v21, 0) >= 0) {
    const int n = b.region_count;
    KDL_LAYOUT_RESULT* r = zeroed<KDL_LAYOUT_RESULT>(size_t(n + 1));
    if (r) {
      for (int i = 0; i < b.result_count; ++i) r[i] = fa_layout_result(&b.results[i]);
      fa_regions_reorder(page, n, r, b.result_count);
      fa_layout_results_apply(page, n, r, b.result_count);
      // Extra blocks the regions took are theirs now.
      for (int i = 0; i < b.result_count; ++i)
        if (owned_by_region(page, b.results[i].column_table)) b.results[i].column_table = nullptr;
      // Merging comes last because it takes regions out of the list. The order and result pairing
      // above need the full list, and owned_by_region has to see every owner before the pointers
      // are cleared.
      fa_layout_merge_marks(page, n, r, b.result_count);
      mem_free(r);
    }
  }
  // Comes after the results are applied, since they point into the build's cells and column
  // tables.
  fa_layout_blocks_free(&b);
}
