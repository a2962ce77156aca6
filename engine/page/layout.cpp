// layout.cpp: layout blocks and the analysis pipeline.
//
//   units:     lay_pixels_to_points, lay_tenthmm_to_points, lay_points_to_tenthmm
//   blocks:    lay_block_init, lay_blocks_build
//   pipeline:  the work arrays, set-up (narrow blocks, size measure, fixed
//              pitch, between marks), lay_blocks_extents, lay_rules_own,
//              lay_type_marks, lay_blocks_analyse
//   results:   lay_entries_make, lay_order_to_regions
#include <page/layout.h>

#include <core/mem.h>
#include <page/prep.h>
#include <page/region.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- units ----

int32_t lay_pixels_to_points(int32_t v, int16_t dpi) {
  // A resolution of zero or less gives 0 instead of a division by zero. Adding half the divisor
  // rounds to the nearest point: at 300 dpi, 103 pixels give (7416 + 150) / 300 = 25, where plain
  // truncation would give 24. Negative input counts as 0, and the 64-bit product keeps large
  // coordinates from overflowing.
  if (dpi <= 0) return 0;
  return int32_t((int64_t(std::max(v, 0)) * 72 + dpi / 2) / dpi);
}
// 254 tenths of a millimetre and 72 points are both one inch, so 127 is the rounding half. 100
// gives 7327 / 254 = 28.
int32_t lay_tenthmm_to_points(int32_t v) { return int32_t((int64_t(std::max(v, 0)) * 72 + 127) / 254); }
// The way back rounds too, but a round trip is not exact: 100 tenths become 28 points, and 28
// points become 7148 / 72 = 99 tenths.
int32_t lay_points_to_tenthmm(int32_t v) { return int32_t((int64_t(std::max(v, 0)) * 254 + 36) / 72); }

// ---- blocks ----

void lay_block_init(KDL_LAYOUT_BLOCK* b, uint16_t id) {
  // These fields are read before the clear and put back after it, so they must hold real values on
  // entry; everything else in the block is reset.
  const uint32_t source = b->source, kind = b->kind;
  const int32_t top = b->top, left = b->left, bottom = b->bottom, right = b->right;
  const int32_t rl = b->reach_left, rr = b->reach_right;
  std::memset(b, 0, sizeof *b);
  b->source = source, b->kind = kind;
  b->top = top, b->left = left, b->bottom = bottom, b->right = right;
  b->reach_left = rl, b->reach_right = rr;
  b->id = id;
  // Zero is a valid block index, so the cleared value cannot stand for "no successor"; -1 does,
  // here and for the graphic.
  b->next = -1;
  b->graphic = -1;
  b->font_size = 10;
  b->wide = 1;
}

namespace {

void block_from_region(KDL_LAYOUT_BLOCK* b, int h, uint32_t source, int16_t xdpi, int16_t ydpi) {
  // lay_block_init keeps the source, kind and box it finds, so raw storage has to be zeroed first
  // or it would carry garbage over.
  std::memset(b, 0, sizeof *b);
  lay_block_init(b, uint16_t(h));
  b->source = source;
  // A missing region or polygon falls back to the empty box, so the block is still made and the
  // counts stay in step with the region list.
  const KDL_REGION* r = region_record(h);
  const KDL_BBOX box = r && r->polygon ? r->polygon->box : BBOX_EMPTY;
  b->kind = source == REG_KIND_GRAPHICS ? LAY_KIND_GRAPHIC
            : prep_box_outside_limits(&box) ? LAY_KIND_MARGIN
                                            : LAY_KIND_BODY;
  // Vertical edges scale by the vertical resolution and horizontal edges by the horizontal one;
  // the two may differ in a scan.
  b->top = lay_pixels_to_points(box.top, ydpi);
  b->left = lay_pixels_to_points(box.left, xdpi);
  b->bottom = lay_pixels_to_points(box.bottom, ydpi);
  b->right = lay_pixels_to_points(box.right, xdpi);
  // The reach starts as the box itself. Until it is widened, the reach test in lay_block_overlap
  // accepts nothing that its plain test refuses.
  b->reach_left = b->left;
  b->reach_right = b->right;
}

}  // namespace

// Fills caller-owned arrays by walking the text list and then the graphics list. The room applies
// to each array separately, so both must hold that many blocks.
int lay_blocks_build(KDL_LAYOUT_BLOCK* text, int* text_count, KDL_LAYOUT_BLOCK* graphics,
                     int* graphics_count, KDL_LAYOUT_BLOCK* rules, int* rule_count, int16_t x_dpi,
                     int16_t y_dpi, int room) {
  (void)rules;
  KDL_LAYOUT_BLOCK* arrays[2] = {text, graphics};
  int* counts[2] = {text_count, graphics_count};
  const int32_t lists[2] = {REG_KIND_TEXT, REG_KIND_GRAPHICS};
  for (int k = 0; k < 2; k++) {
    *counts[k] = 0;
    // The walk continues from the list's current position, so each list is rewound before it is
    // read.
    region_rewind(lists[k]);
    // The room is tested before region_next is called, so a full array neither overruns nor takes
    // another handle. A handle of zero or less ends the list.
    for (int h; *counts[k] < room && (h = region_next(lists[k])) > 0;)
      block_from_region(&arrays[k][(*counts[k])++], h, uint32_t(lists[k]), x_dpi, y_dpi);
  }
  *rule_count = 0;
  return 0;
}

// ---- extents and rules ----

void lay_blocks_extents(const KDL_LAYOUT_BLOCK* text, int tn, const KDL_LAYOUT_BLOCK* graphics,
                        int gn, LAY_EXTENTS* e) {
  // A start value beyond any page coordinate lets the first block set the minimum.
  e->text_left = 9999999;
  e->text_right = 0;
  for (int i = 0; i < tn; i++) {
    e->text_left = std::min(e->text_left, text[i].left);
    e->text_right = std::max(e->text_right, text[i].right);
  }
  // With no text the limits stay at 9999999 and 0 and the width comes out negative, which is why
  // the analysis clamps it to at least 1 before sizing or indexing anything with it.
  e->text_width = e->text_right - e->text_left + 1;
  // The page limits start from the text limits and can only be widened by graphics, never
  // narrowed.
  e->page_left = e->text_left;
  e->page_right = e->text_right;
  for (int i = 0; i < gn; i++) {
    e->page_left = std::min(e->page_left, graphics[i].left);
    e->page_right = std::max(e->page_right, graphics[i].right);
  }
  // The head line is the lowest bottom among the margin blocks: bottoms of 40 and 52 give 52.
  // Without margin blocks it is the top of the highest graphic, and without graphics it is 0.
  // Running heads are later measured from it.
  bool margin = false;
  int32_t head = 0;
  for (int i = 0; i < tn; i++)
    if (text[i].kind == LAY_KIND_MARGIN) {
      head = margin ? std::max(head, text[i].bottom) : text[i].bottom;
      margin = true;
    }
  if (!margin) {
    head = gn > 0 ? 9999999 : 0;
    for (int i = 0; i < gn; i++) head = std::min(head, graphics[i].top);
  }
  e->head_line = head;
}

// Decides which rules belong to something, using next as the mark: -1 means free, anything else
// owned. lay_separated tests it only against -1. The checks run in turn and stop at the first that
// succeeds, so a rule that arrives with an owner keeps it.
void lay_rules_own(KDL_LAYOUT_BLOCK* rules, int rn, const KDL_LAYOUT_BLOCK* graphics, int gn) {
  constexpr int tol = 6;
  for (int i = 0; i < rn; i++) {
    KDL_LAYOUT_BLOCK& r = rules[i];
    const bool vertical = r.source == REG_KIND_VLINE;
    // A rule 20 points or more thick is marked with its own index, which takes it out of the free
    // rules without naming an owner.
    if (r.next == -1 && ((vertical && r.right - r.left >= 20) || (!vertical && r.bottom - r.top >= 20)))
      r.next = int16_t(i);
    for (int k = 0; r.next == -1 && k < gn; k++) {
      const KDL_LAYOUT_BLOCK& g = graphics[k];
      const bool inside = r.top >= g.top && r.bottom <= g.bottom && r.left >= g.left && r.right <= g.right;
      // Outside a graphic, a rule must run along one of its sides within 6 points and may not
      // stick out past the ends of that side by more than 6.
      const bool touches =
          vertical ? (std::abs(r.right - g.left) <= tol || std::abs(r.left - g.right) <= tol) &&
                         r.top + tol >= g.top && g.bottom + tol >= r.bottom
                   : (std::abs(r.bottom - g.top) <= tol || std::abs(r.top - g.bottom) <= tol) &&
                         r.left + tol >= g.left && g.right + tol >= r.right;
      // The rule's own index is stored, not the graphic's, so next does not tell which graphic
      // owns it.
      if (inside || touches) r.next = int16_t(i);
    }
    // A rule still free is matched with rules of the other direction that it crosses or touches
    // within the tolerance. The two tests mirror each other, so a crossing pair can end up
    // pointing at one another; following next through rules may therefore loop.
    for (int k = 0; r.next == -1 && k < rn; k++) {
      const KDL_LAYOUT_BLOCK& q = rules[k];
      if (k == i) continue;
      if (vertical && q.source == REG_KIND_HLINE && q.left - tol <= r.left && q.right + tol >= r.right &&
          r.top - tol <= q.top && r.bottom + tol >= q.bottom)
        r.next = int16_t(k);
      if (!vertical && q.source == REG_KIND_VLINE && r.left - tol <= q.left && r.right + tol >= q.right &&
          q.top - tol <= r.top && q.bottom + tol >= r.bottom)
        r.next = int16_t(k);
    }
  }
}

void lay_type_marks(KDL_LAYOUT_BLOCK* text, int tn) {
  for (int i = 0; i < tn; i++) {
    KDL_LAYOUT_BLOCK& b = text[i];
    if (!b.item) continue;
    // Turns the classes of lay_position_class (1 left, 2 centre, 3 right) into offsets 0 to 2. A
    // centred head is thus written as 10 and a right-hand foot as 15. Position 0 counts as left.
    const int pos = b.position == 2 ? 1 : b.position == 3 ? 2 : 0;
    if (b.kind == LAY_KIND_HEAD)
      *b.item = uint16_t(9 + pos);
    else if (b.kind == LAY_KIND_FOOT)
      *b.item = uint16_t(13 + pos);
    else if (b.kind == LAY_KIND_CAPTION)
      *b.item = 2;
  }
}

// ---- entries ----

int lay_entries_make(KDL_LAYOUT_BLOCK* text, int tn, const uint8_t* order, int on,
                     const LAY_SECTIONS* sec, uint16_t headings, KDL_LAYOUT_ENTRY* entries) {
  // Entries are packed: skipped blocks leave no hole, so n can be smaller than on and the index of
  // an entry is not its place in the order.
  int n = 0;
  bool flow_pending = false;
  // The section arrays have 41 slots, so the number is clamped before it indexes them.
  auto section_of = [](const KDL_LAYOUT_BLOCK& b) { return std::clamp<int>(b.section, 0, 40); };
  for (int k = 0; k < on; k++) {
    if (order[k] >= tn) continue;
    KDL_LAYOUT_BLOCK& b = text[order[k]];
    if (b.kind == LAY_KIND_TABLE) {
      // A table block makes no entry, so its flow start is remembered and passed on to the next
      // block that does make one.
      if (b.flow_start) flow_pending = true;
      // The table is released here and its pointer cleared, so a later pass over the blocks cannot
      // free it twice.
      mem_free(b.table);
      b.table = nullptr;
      continue;
    }
    KDL_LAYOUT_ENTRY& e = entries[n++];
    std::memset(&e, 0, sizeof e);
    const int s = section_of(b);
    e.graphic_above = -1;
    e.section_columns = 0;
    if (b.cell) {
      e.cell = b.cell;
      e.section_columns = uint16_t(sec->columns[s]);
      e.graphic_above = sec->graphic_above[s];
    }
    e.id = b.id;
    e.kind = b.kind;
    e.position = b.position;
    e.flags = uint8_t((b.short_column ? 0x04 : 0) | (b.aside ? 0x10 : 0) | (b.caption_below ? 0x08 : 0));
    e.flags2 = b.margin_note ? 0x02 : 0;
    if (b.kind == LAY_KIND_HEADING) {
      if (headings) {
        if (b.spans_page) e.flags |= 0x02;
      } else {
        // With headings off only the entry turns into body text. The block keeps its kind, and the
        // tests below accept both kinds, so the section fields are filled either way.
        e.kind = LAY_KIND_BODY;
      }
    }
    if (b.flow_start || flow_pending) {
      e.flags |= 0x20;
      flow_pending = false;
      // The entry receives the pointer itself, not a copy. lay_blocks_analyse later compares these
      // pointers to decide which tables it still has to free.
      if (sec->columns_analysed &&
          (b.kind == LAY_KIND_BODY || b.kind == LAY_KIND_HEADING || b.kind == LAY_KIND_CELL))
        e.column_table = sec->column_tables[s];
    }
    if (b.kind == LAY_KIND_CAPTION) e.graphic = uint16_t(b.graphic);
    if (b.kind == LAY_KIND_BODY || b.kind == LAY_KIND_HEADING) {
      if (sec->columns_analysed && sec->rules[s] > 0) e.flags |= 0x01;
      // Only the two top bits come from the section; the lower bits were set above from the block
      // and must not be mixed with other section flags.
      e.flags |= sec->flags[s] & 0xC0;
      e.section_columns = uint16_t(sec->columns[s]);
      e.graphic_above = sec->graphic_above[s];
    }
    // For now this is just a yes or no: does the block have a successor in its chain? The backward
    // pass below turns it into a count.
    e.followers = b.next != -1 ? 1 : 0;
    e.column = uint16_t(b.column);
  }
  // Walking from the end turns the marks into the number of entries that still follow in the
  // chain: marks 1, 1, 0 become 2, 1, 0. This holds only if the blocks of a chain stand next to
  // each other in the order.
  uint16_t after = 0;
  for (int k = n - 1; k >= 0; k--) {
    if (entries[k].followers) {
      entries[k].followers = uint16_t(after + 1);
      after = entries[k].followers;
    } else {
      after = 0;
    }
  }
  return n;
}

int lay_order_to_regions(const KDL_LAYOUT_BLOCK* text, int text_count,
                         const KDL_LAYOUT_ENTRY* entries, int entry_count) {
  (void)text;
  // The smaller count bounds the loop. The first region that cannot be made ends it with -5, after
  // earlier entries have already been handed on.
  const int n = std::min(text_count, entry_count);
  for (int k = 0; k < n; k++)
    if (region_create_simple(entries[k].id, 10, k) < 0) return -5;
  return 0;
}

// ---- the pipeline ----

namespace {

// The work arrays of one analysis.
struct lay_work {
  // A nonzero value at row i, column j makes j a successor of i; lay_no_successor reads a row that
  // way.
  int32_t** matrix;   // precedence, text count x text count
  uint16_t* in_degree;
  uint16_t* out_degree;
  uint8_t* sources;
  // Block indices are stored in bytes, so the limit on text blocks must not exceed 256.
  uint8_t* order;
  uint16_t* open;     // the open-span scratch
  LAY_SECTIONS sections;
};

// Takes the same n as work_make, since the number of rows is not stored. It also serves a
// half-built set: work_make clears the struct and the row table first, so pointers not yet reached
// are null and not garbage.
void work_free(lay_work* w, int n) {
  if (w->matrix)
    for (int i = 0; i < n; i++) mem_free(w->matrix[i]);
  mem_free(w->matrix);
  mem_free(w->in_degree);
  mem_free(w->out_degree);
  mem_free(w->sources);
  mem_free(w->order);
  mem_free(w->open);
  // This also wipes the column table pointers without freeing them, so the caller has to settle
  // those first.
  std::memset(w, 0, sizeof *w);
}

template <typename T>
T* zalloc(size_t count) {
  // At least one element is requested, so an empty page still gets real pointers and a null result
  // can only mean failure.
  void* p = mem_alloc_nonfatal(std::max<size_t>(count, 1) * sizeof(T));
  if (p) std::memset(p, 0, std::max<size_t>(count, 1) * sizeof(T));
  return static_cast<T*>(p);
}

bool work_make(lay_work* w, int n, int32_t text_width) {
  std::memset(w, 0, sizeof *w);
  w->matrix = zalloc<int32_t*>(size_t(n));
  if (!w->matrix) return false;
  for (int i = 0; i < n; i++)
    if (!(w->matrix[i] = zalloc<int32_t>(size_t(n)))) return false;
  w->in_degree = zalloc<uint16_t>(size_t(n));
  w->out_degree = zalloc<uint16_t>(size_t(n));
  w->sources = zalloc<uint8_t>(size_t(n));
  w->order = zalloc<uint8_t>(size_t(n));
  // One slot for each point of text width, held between 1 and 65536. The scratch in
  // lay_blocks_analyse repeats the same clamp; if the two differed, indexing could run past this
  // array.
  w->open = zalloc<uint16_t>(size_t(std::clamp<int32_t>(text_width, 1, 1 << 16)));
  // Zero would name the first graphic, so "none above" needs -1.
  for (int s = 0; s < 41; s++) w->sections.graphic_above[s] = -1;
  return w->in_degree && w->out_degree && w->sources && w->order && w->open;
}

bool body(const KDL_LAYOUT_BLOCK& b) { return b.kind == LAY_KIND_BODY; }

// Narrow blocks and margin notes, fixed pitch, between marks; returns the
// size measure.
int32_t setup_marks(KDL_LAYOUT_BLOCK* text, int n, int32_t page_width) {
  int64_t sizes = 0;
  int bodies = 0, fixed = 0;
  for (int i = 0; i < n; i++) {
    KDL_LAYOUT_BLOCK& b = text[i];
    // A block under 54 points wide counts as narrow, and as a margin note if it also starts in the
    // last twentieth of the page: on a 612-point page, from 582 on.
    if (b.right - b.left + 1 < 54) {
      b.wide = 0;
      if (int64_t(b.left) * 100 > 95 * int64_t(page_width)) b.margin_note = 1;
    }
    if (body(b)) {
      sizes += b.font_size;
      bodies++;
      if (b.fixed_pitch) fixed++;
    }
  }
  // Five times the mean font size of the body blocks: sizes 10, 12 and 14 give 60. The later
  // limits are percentages of this figure. With no body text it is 50, matching the default size
  // of 10.
  const int32_t measure = bodies ? int32_t(5 * sizes / bodies) : 50;
  // Fixed pitch is useful only as an exception. If more than one body block has it and they exceed
  // 15 percent of all text blocks, the mark is cleared everywhere: 2 of 10 clears it, 2 of 20 does
  // not.
  if (fixed > 1 && 100 * fixed > 15 * n)
    for (int i = 0; i < n; i++) text[i].fixed_pitch = 0;
  for (int i = 0; i < n; i++) {
    KDL_LAYOUT_BLOCK& b = text[i];
    if (!body(b)) continue;
    bool above = false, below = false;
    for (int j = 0; j < n && !(above && below); j++) {
      const KDL_LAYOUT_BLOCK& c = text[j];
      if (j == i || !body(c)) continue;
      // Neighbours must share enough width and end no more than 48 points away; overlapping blocks
      // give a negative distance and pass. The plain lay_above is used because the reach has not
      // been worked out at this stage.
      if (c.bottom <= b.bottom && b.top - c.bottom <= 48 && lay_above(&c, &b)) above = true;
      if (b.bottom <= c.bottom && c.top - b.bottom <= 48 && lay_above(&b, &c)) below = true;
    }
    if (above && below) b.between = 1;
  }
  return measure;
}

}  // namespace

int lay_blocks_analyse(KDL_LAYOUT_BLOCK* text, int text_count, KDL_LAYOUT_BLOCK* graphics,
                       int graphics_count, KDL_LAYOUT_BLOCK* rules, int rule_count,
                       KDL_LAYOUT_ENTRY* entries, int32_t page_width, int32_t page_height,
                       uint16_t full, uint16_t host_text, uint16_t merge_margins,
                       uint16_t headings, uint16_t type_marks, uint16_t classify_only,
                       int* entry_count) {
  // Cleared first, so each early return leaves a count of 0.
  if (entry_count) *entry_count = 0;
  const int tn = std::clamp(text_count, 0, LAY_MAX_BLOCKS);
  const int gn = graphics ? std::clamp(graphics_count, 0, LAY_MAX_BLOCKS) : 0;
  const int rn = rules ? std::clamp(rule_count, 0, LAY_MAX_BLOCKS) : 0;
  if (!text) return 0;
  // 1. Work set-up.
  LAY_EXTENTS ext;
  // Must come before work_make, which sizes the open-span scratch from the text width.
  lay_blocks_extents(text, tn, graphics, gn, &ext);
  lay_work w;
  if (!work_make(&w, tn, ext.text_width)) {
    work_free(&w, tn);
    return -2;
  }
  // Runs before the block passes, which read the between and fixed-pitch marks and take the size
  // measure for their limits.
  const int32_t size_measure = setup_marks(text, tn, page_width);
  // 2, 3. Extents (above) and the open-span scratch over the text width.
  LAY_SPAN_SCRATCH scratch{w.open, ext.text_left, std::clamp<int32_t>(ext.text_width, 1, 1 << 16)};
  // 4. Rule ownership.
  if (rules) lay_rules_own(rules, rn, graphics, gn);
  // 5, 6. Precedence over every text block, then the block passes.
  lay_precedence_build(w.matrix, text, tn, &scratch, true);
  // The degrees are derived from the matrix, so each rebuild of the matrix is followed by a
  // recount; stale counts would describe the previous graph.
  lay_in_degrees(w.matrix, tn, w.in_degree);
  lay_block_passes(w.matrix, text, tn, graphics, gn, w.in_degree, page_width, page_height, ext.text_width,
                   ext.text_left, ext.text_right, ext.head_line, host_text, full, headings, size_measure);
  // 7.
  if (merge_margins) lay_margins_merge(text, tn);
  // 8.
  if (type_marks) lay_type_marks(text, tn);
  // 9.
  if (classify_only) {
    // Here the result is the changed text blocks themselves; no entries are made and the count
    // stays 0.
    work_free(&w, tn);
    return 0;
  }
  // 10.
  if (full) lay_captions_group(text, tn, graphics, gn);
  // 11, 12. Extents again: their text limits bound the reach.
  LAY_EXTENTS ext2;
  lay_blocks_extents(text, tn, graphics, gn, &ext2);
  lay_blocks_reach(text, tn, graphics, gn, rules, rn, ext2.text_left, ext2.text_right);
  // 13. Precedence without narrow predecessors.
  lay_precedence_build(w.matrix, text, tn, &scratch, false);
  lay_in_degrees(w.matrix, tn, w.in_degree);
  lay_out_degrees(w.matrix, tn, w.out_degree);
  // 14, 15. Flow limits and sections.
  int32_t flow_left, flow_right;
  lay_flow_limits(text, tn, &flow_left, &flow_right);
  int sections = 1;
  lay_assign_sections(w.matrix, text, tn, graphics, gn, rules, rn, page_width, page_height, &sections,
                      w.in_degree, w.out_degree, &scratch);
  int source_count = 0;
  // 16. The full analysis's merges: labels with their text, then the flow.
  if (full) {
    lay_blocks_reach(text, tn, graphics, gn, rules, rn, flow_left, flow_right);
    lay_label_merge(text, tn, flow_left, flow_right);
    // Merging labels changes the blocks, so the matrix and both degree arrays are rebuilt before
    // the flow merge reads them.
    lay_precedence_build(w.matrix, text, tn, &scratch, true);
    lay_in_degrees(w.matrix, tn, w.in_degree);
    lay_out_degrees(w.matrix, tn, w.out_degree);
    lay_flow_merge(w.matrix, text, tn, sections, w.in_degree, w.sources, &source_count);
    lay_blocks_reach(text, tn, graphics, gn, rules, rn, flow_left, flow_right);
  }
  // 17. The reading order.
  lay_precedence_build(w.matrix, text, tn, &scratch, true);
  // The reading order needs degrees that match the matrix just built, not those the flow merge
  // worked with.
  lay_in_degrees(w.matrix, tn, w.in_degree);
  int order_count = 0;
  lay_reading_order(w.matrix, text, tn, sections, w.in_degree, w.sources, &source_count, w.order,
                    &order_count, full != 0);
  // 18. Columns, gaps and rules of each section.
  if (full)
    lay_column_gaps(text, tn, graphics, gn, rules, rn, flow_right, ext.page_left, ext.page_right, w.order,
                    order_count, sections, size_measure, &w.sections);
  // 19. Entries.
  const int made = lay_entries_make(text, tn, w.order, order_count, &w.sections, headings, entries);
  if (entry_count) *entry_count = made;
  // 20. A column table no entry took goes now; the others go with the
  // entries.
  for (int s = 0; s < 41; s++) {
    void* t = w.sections.column_tables[s];
    bool taken = false;
    for (int k = 0; k < made && !taken; k++) taken = entries[k].column_table == t;
    if (t && !taken) mem_free(t);
  }
  // Has to follow the loop over the column tables, because it clears the section data that holds
  // their pointers.
  work_free(&w, tn);
  return 0;
}
