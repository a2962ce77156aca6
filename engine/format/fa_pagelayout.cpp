// fa_pagelayout.cpp: the page-layout pass: lines beside pictures, drop
// capitals and other regions, full-width pictures that split a region,
// the page's text, picture and zone extents with one page-layout record
// per page, line coordinates made relative to their region, the page
// frame and the vertical spans of region groups.
//
//   pass:       fa_page_layout
//   obstacles:  fa_obstacles, fa_box_intrusion, fa_left_obstacle_lines,
//               fa_right_obstacle_lines, fa_picture_split, fa_dropcap_lines
//   extents:    fa_text_area_extend, fa_table_frame, fa_zone_extents,
//               fa_page_layout_append, fa_page_extend, fa_region_spans
//   lines:      fa_lines_to_region, fa_line_place (a line's page positions)
#include <format/fa_layout.h>

#include <core/mem.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Both bounds are excluded, so a value lying exactly on an edge does not count as inside.
bool strictly(int32_t low, int32_t v, int32_t high) { return low < v && v < high; }
bool near(int32_t a, int32_t b, int32_t within) { return std::abs(a - b) < within; }

int16_t& text_left(KDL_DOC_PAGE* p) { return p->layout_words[DOC_LAYOUT_TEXT_LEFT]; }
int16_t& text_right(KDL_DOC_PAGE* p) { return p->layout_words[DOC_LAYOUT_TEXT_RIGHT]; }
int16_t& text_top(KDL_DOC_PAGE* p) { return p->layout_words[DOC_LAYOUT_TEXT_TOP]; }
int16_t& text_bottom(KDL_DOC_PAGE* p) { return p->layout_words[DOC_LAYOUT_TEXT_BOTTOM]; }

// -1 means that no value has been taken yet, so the first x replaces it whatever its size.
void take_least(int16_t& v, int16_t x) {
  if (v == -1 || x < v) v = x;
}
void take_greatest(int16_t& v, int16_t x) {
  if (v == -1 || x > v) v = x;
}

// Lines beside an obstacle: 0x4000 with left x, 0x8000 with right x.
void obstacle_lines(const FA_BOX* box, KDL_DOC_REGION* g, bool right) {
  // The region is marked even if no line turns out to lie beside the box.
  g->format_flags |= right ? 0x10 : 0x08;
  const uint32_t flag = right ? DOC_LINE_RIGHT_OBSTACLE : DOC_LINE_LEFT_OBSTACLE;
  auto x_of = [right](const KDL_DOC_LINE* l) { return int32_t(right ? l->right_x : l->left_x); };
  bool run = false;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    const bool beside = strictly(box->top, l->baseline, box->bottom) && (!right || l->right_x < box->left);
    if (beside) {
      l->line_flags |= flag;
      // The first line beside the box also marks the lines above it, as long as each starts or
      // ends within 80 of its neighbour. The comparison is from line to line, so edges at 100, 170
      // and 240 stay in one run.
      if (!run)
        for (KDL_DOC_LINE* p = l->prev; p && near(x_of(p), x_of(p->next), 80); p = p->prev)
          p->line_flags |= flag;
      run = true;
    } else if (run) {
      // Below the box the run goes on until the edge jumps by 80 or more; a later line beside the
      // box can start a new run.
      if (l->prev && near(x_of(l), x_of(l->prev), 80))
        l->line_flags |= flag;
      else
        run = false;
    }
  }
}

bool covered(const KDL_DOC_REGION* g) { return g->region_kind == 1 || g->region_kind == 7; }

}  // namespace

FA_BOX fa_region_box(const KDL_DOC_REGION* g) {
  return FA_BOX{g->least_indent_left, g->greatest_right, g->top, g->bottom};
}
FA_BOX fa_graphic_box(const KDL_DOC_GRAPHIC* x) { return FA_BOX{x->left, x->right, x->top, x->bottom}; }

// ---- obstacles ----

void fa_left_obstacle_lines(const FA_BOX* box, KDL_DOC_REGION* g) { obstacle_lines(box, g, false); }
void fa_right_obstacle_lines(const FA_BOX* box, KDL_DOC_REGION* g) { obstacle_lines(box, g, true); }

// Decides from the box's vertical position whether it concerns the region, then from the
// horizontal one which side it takes. Needs page positions for the box, the region and its lines.
void fa_box_intrusion(const FA_BOX* b, KDL_DOC_REGION* g) {
  // The third case (a box wholly below the region) is kept as the pass
  // has always had it.
  const bool v = strictly(g->top, b->top, g->bottom) ||
                 (b->top < g->top && strictly(g->top, b->bottom, g->bottom)) || b->top > g->bottom;
  if (!v) return;
  // The left side is tested first, so a box that reaches over both edges of the region counts as a
  // left obstacle only.
  if (strictly(b->left, g->least_indent_left, b->right))
    fa_left_obstacle_lines(b, g);
  else if (strictly(b->left, g->greatest_right, b->right))
    fa_right_obstacle_lines(b, g);
}

void fa_picture_split(const FA_BOX* b, KDL_DOC_REGION* g) {
  if (!(b->top > g->top && b->bottom < g->bottom)) return;
  // The picture must come within 400 of both region edges or pass them. For a region from 1000 to
  // 5000 its right edge must be above 4600 and its left edge below 1400.
  if (!(b->right > int32_t(g->greatest_right) - 400 && b->left < int32_t(g->least_indent_left) + 400))
    return;
  if (!g->first_line || g->first_line->first_index == -1) return;
  for (KDL_DOC_LINE* l = g->first_line; l && l->next; l = l->next) {
    KDL_DOC_LINE* n = l->next;
    // A pair of lines is marked when the picture's top or bottom falls between their baselines, or
    // when both baselines lie inside the picture. With baselines 1900 and 2700 and a picture from
    // 2000 to 2600, both lines get a gap of 600. A tall picture can mark several pairs.
    if (strictly(l->baseline, b->top, n->baseline) || strictly(l->baseline, b->bottom, n->baseline) ||
        (l->baseline > b->top && b->bottom > n->baseline)) {
      l->line_flags |= DOC_LINE_PICTURE_AFTER;
      n->line_flags |= DOC_LINE_PICTURE_BEFORE;
      g->format_flags |= 0x20;
      l->picture_gap = n->picture_gap = int16_t(b->bottom - b->top);
    }
  }
}

// Stores in each drop capital it handles the number of lines in its run, counting the capital's
// own line. The left-obstacle flags set here are read later by fa_lines_to_region.
void fa_dropcap_lines(KDL_DOC_REGION* g) {
  KDL_DOC_LINE* l = g->first_line;
  while (l) {
    KDL_DOC_DROPCAP* d = l->drop_capital;
    if (!d) {
      l = l->next;
      continue;
    }
    int32_t count = 1;
    KDL_DOC_LINE* last = l;
    if (KDL_DOC_LINE* n = l->next) {
      n->line_flags |= DOC_LINE_LEFT_OBSTACLE;
      count = 2;
      last = n;
      // The run goes past the second line only if that line starts right of the capital and its
      // baseline lies within the capital's height. After that the left edge alone decides, within
      // 10 of the second line's.
      if (n->left_x > d->right && strictly(d->top, n->baseline, d->bottom))
        for (KDL_DOC_LINE* m = n->next; m && near(m->left_x, n->left_x, 10); m = m->next) {
          m->line_flags |= DOC_LINE_LEFT_OBSTACLE;
          ++count;
          last = m;
        }
    }
    d->value = count;
    l = last->next ? last->next->next : nullptr;
  }
}

// Has to run while baselines are still page positions, since they are compared with picture and
// region boxes.
void fa_obstacles(KDL_DOC_PAGE* page) {
  for (KDL_DOC_REGION* r = page->first_region; r; r = r->next) {
    for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) {
      const FA_BOX b = fa_graphic_box(x);
      fa_box_intrusion(&b, r);
      fa_picture_split(&b, r);
    }
    // The region itself is not left out of this loop: its own edges never lie strictly inside its
    // own box, so it cannot become its own obstacle.
    for (const KDL_DOC_REGION* q = page->first_region; q; q = q->next) {
      const FA_BOX b = fa_region_box(q);
      fa_box_intrusion(&b, r);
    }
  }
  for (KDL_DOC_REGION* r = page->first_region; r; r = r->next) fa_dropcap_lines(r);
}

// ---- extents ----

void fa_text_area_extend(KDL_DOC_PAGE* page, const FA_BOX* b) {
  // An edge of -2 is left out. The area can only grow, so the four words need real starting
  // values, which fa_page_layout takes from the first region.
  if (b->left != -2 && b->left < text_left(page)) text_left(page) = b->left;
  if (b->right != -2 && b->right > text_right(page)) text_right(page) = b->right;
  if (b->top != -2 && b->top < text_top(page)) text_top(page) = b->top;
  if (b->bottom != -2 && b->bottom > text_bottom(page)) text_bottom(page) = b->bottom;
}

void fa_page_extend(KDL_DOC_PAGE* page, const FA_BOX* b) {
  if (b->left != -2 && b->left < page->origin_x) page->origin_x = b->left;
  // The right edge is compared with width directly, and the bottom with height below, so both act
  // as positions on the page and not as distances from the origin.
  if (b->right != -2 && b->right > page->width) page->width = b->right;
  if (b->top != -2 && b->top < page->origin_y) page->origin_y = b->top;
  if (b->bottom != -2 && b->bottom > page->height) page->height = b->bottom;
}

// Widens only the frame, so table edges beyond the text do not change the text area.
void fa_table_frame(KDL_DOC_PAGE* page) {
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (!(g->region_flags & DOC_REGION_CELL) || !g->table) continue;
    page->frame_left = std::min(page->frame_left, g->table->left);
    page->frame_right = std::max(page->frame_right, g->table->right);
  }
}

int fa_page_layout_append(KDL_DOC_PAGE* page) {
  auto* p = static_cast<KDL_PAGE_LAYOUT*>(fa_alloc(sizeof(KDL_PAGE_LAYOUT)));
  if (!p) return -130;
  // The values are copied, so a later change to the page's extents does not reach the record.
  p->graphics_left = page->graphics_left;
  p->graphics_right = page->graphics_right;
  p->graphics_top = page->graphics_top;
  p->graphics_bottom = page->graphics_bottom;
  p->frame_left = page->frame_left;
  p->frame_right = page->frame_right;
  p->zone_top = page->zone_top;
  p->zone_bottom = page->zone_bottom;
  p->landscape = page->orientation == 'L' ? 1 : 0;
  p->single_text_zone = page->page_word & 0x0004;
  // The walk to the end of the list stops at a null link, so the new last record must carry one.
  p->next = nullptr;
  KDL_PAGE_LAYOUT** at = &doc_info.page_layouts;
  while (*at) at = &(*at)->next;
  *at = p;
  return 0;
}

void fa_zone_extents(KDL_DOC_PAGE* page) {
  if (!page->first_region) return;
  // -1 remains in an extent for which the page has no region of the right kind.
  page->zone_top = page->zone_bottom = -1;
  page->body_top = page->body_bottom = -1;
  page->header_top = page->footer_bottom = -1;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    take_least(page->zone_top, g->top);
    take_greatest(page->zone_bottom, g->bottom);
    if (covered(g)) {
      take_least(page->body_top, g->top);
      take_greatest(page->body_bottom, g->bottom);
    }
    if (g->region_kind >= 8 && g->region_kind <= 11) take_least(page->header_top, g->top);
    if (g->region_kind >= 12 && g->region_kind <= 15) take_greatest(page->footer_bottom, g->bottom);
  }
  // The result is not looked at: if the allocation fails, the page goes on without a record.
  fa_page_layout_append(page);
}

// Bit 0x0001 opens a group that lasts until the next region with the bit. Regions with tops 100
// and 80 and bottoms 300 and 420 all get the span 80 to 420. Regions before the first such bit
// keep their spans unchanged.
void fa_region_spans(KDL_DOC_PAGE* page) {
  KDL_DOC_REGION* g = page->first_region;
  while (g && !(g->region_flags & 0x0001)) g = g->next;
  while (g) {
    int32_t top = g->top, bottom = g->bottom;
    KDL_DOC_REGION* end = g->next;
    while (end && !(end->region_flags & 0x0001)) {
      top = std::min<int32_t>(top, end->top);
      bottom = std::max<int32_t>(bottom, end->bottom);
      end = end->next;
    }
    for (KDL_DOC_REGION* r = g; r != end; r = r->next) {
      r->span_top = top;
      r->span_bottom = bottom;
    }
    g = end;
  }
}

// ---- coordinates relative to the region ----

void fa_lines_to_region(KDL_DOC_PAGE* page) {
  const KDL_DOC_REGION* group = nullptr;
  int32_t last_table = -1;
  for (KDL_DOC_REGION* r = page->first_region; r; r = r->next) {
    if (r->region_flags & 0x0001) group = r;
    const bool cell = (r->region_flags & DOC_REGION_CELL) != 0;
    const uint16_t k = r->region_kind;
    // A region laid out before (a later page end linked the others) keeps
    // its lines as they are.
    const bool laid_out = r->lines_laid_out != 0;
    // These regions take the page's text area as their own edges, so their lines are measured from
    // the common text margin and not from their own leftmost line.
    if (!laid_out && r->kind_word == 1 && !cell && (k == 1 || (k >= 9 && k <= 11))) {
      r->least_line_left = r->least_indent_left = text_left(page);
      r->greatest_line_right = r->greatest_right = text_right(page);
    }
    KDL_DOC_TABLE* t = r->table;
    // last_table keeps the positions from being shifted again for each further cell of the same
    // table.
    if (cell && t && group && group->extra && group->kind_word > 1 &&
        t->table_region_id != last_table) {
      // The entry and the positions stay within their blocks.
      const int entries = std::min<int>(group->kind_word, group->extra_count);
      if (!laid_out && r->layout_word >= 0 && r->layout_word < entries && t->block && t->block_count > 0) {
        int16_t d;
        // Each entry takes 8 bytes and starts with a 16-bit value. It is copied out because extra
        // is read as plain bytes.
        std::memcpy(&d, static_cast<const uint8_t*>(group->extra) + 8 * size_t(r->layout_word), sizeof d);
        int32_t* pos = static_cast<int32_t*>(t->block);
        // With d = 500, positions 600 and 1200 become 100 and 700. Positions whose first value is
        // not above d stay as they are.
        if (d < pos[0]) {
          const int n = std::min<int>(t->words[0] + 1, t->block_count);
          for (int i = 0; i < n; ++i) pos[i] -= d;
        }
      }
      last_table = t->table_region_id;
    }
    if (laid_out) continue;
    // Marks the region so that a later call does not subtract its origin a second time.
    r->lines_laid_out = 1;
    const int16_t x0 = r->least_line_left;
    for (KDL_DOC_LINE* l = fa_first_live(r); l; l = fa_next_live(l)) {
      l->left_x = int16_t(l->left_x - x0);
      l->right_x = int16_t(l->right_x - x0);
      // Keeps the true relative left edge, because left_x may be replaced below for lines beside
      // an obstacle.
      l->first_left_x = l->left_x;
      l->baseline = int16_t(l->baseline - r->top);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        w->start = int16_t(w->start - x0);
        w->end = int16_t(w->end - x0);
        if (w->leader_marks[0] != 0) {
          w->leader_start = int16_t(w->leader_start - x0);
          w->leader_end = int16_t(w->leader_end - x0);
        }
      }
      if (l->line_flags & DOC_LINE_LEFT_OBSTACLE) {
        KDL_DOC_LINE* p = l->prev;
        // The first line of an obstacle run, or the line after a drop capital, has no earlier line
        // to be measured against and gets 1.
        if (!p || p->drop_capital || !(p->line_flags & DOC_LINE_LEFT_OBSTACLE)) {
          l->left_x = 1;
        } else if (p->first_left_x > l->first_left_x + 10) {
          p->left_x = int16_t(p->first_left_x - l->first_left_x);
          l->left_x = 1;
        } else if (p->first_left_x < l->first_left_x - 10) {
          l->left_x = int16_t(l->left_x - p->first_left_x);
        } else {
          l->left_x = 1;
        }
      }
    }
    // Done after the loop, because the baselines above are measured from the top as it was.
    if (r->top < 0) r->top = 0;
  }
}

FA_LINE_PLACE fa_line_place(const KDL_DOC_PAGE* page, const KDL_DOC_LINE* l) {
  // Starts with the line's stored values and zero offsets, which is also the answer for a line
  // that was not moved.
  FA_LINE_PLACE p{l->left_x, l->right_x, l->first_left_x, l->baseline, 0, 0};
  // Only live lines were moved (fa_lines_to_region walks the live ones).
  if (!page || !page->lines_relative || l->first_index < 0 || !l->region || !l->region->lines_laid_out) return p;
  p.dx = l->region->least_line_left;
  p.dy = l->region->top;
  // Beside a left obstacle left_x no longer holds a position, so first_left_x is used. With a
  // region left of 900 and a first_left_x of 300 the result is 1200.
  const int32_t left = (l->line_flags & DOC_LINE_LEFT_OBSTACLE) ? l->first_left_x : l->left_x;
  p.left = left + p.dx;
  p.right += p.dx;
  p.first_left += p.dx;
  p.baseline += p.dy;
  return p;
}

// ---- the pass ----

void fa_page_layout_joined(KDL_DOC_PAGE* page) {
  // Handles regions added to a page that is already laid out. Only those get new extents and
  // relative lines; the page's text area, frame and layout record stay as the first pass left
  // them.
  if (!page || !page->lines_relative || !fa_layout_calls.const_69) return;
  bool any = false;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (!g->lines_laid_out) {
      fa_region_extent(page, g);
      any = true;
    }
  if (any) fa_lines_to_region(page);
}

// The order matters: region extents come first, obstacles need page positions, and the text area
// must be complete before fa_lines_to_region uses it. Region boxes stay in page positions
// throughout, so page size and spans can follow afterwards.
void fa_page_layout(KDL_DOC_PAGE* page) {
  if (!page || !page->first_region) return;
  if (!fa_layout_calls.const_69) return;
  fa_region_extents(page);
  fa_obstacles(page);
  const FA_BOX first = fa_region_box(page->first_region);
  text_left(page) = first.left;
  text_right(page) = first.right;
  text_top(page) = first.top;
  text_bottom(page) = first.bottom;
  if (const KDL_DOC_GRAPHIC* x = page->first_graphic) {
    page->graphics_left = x->left;
    page->graphics_right = x->right;
    page->graphics_top = x->top;
    page->graphics_bottom = x->bottom;
  } else {
    // -1 in all four marks a page without pictures; the loop that widens them then has nothing to
    // visit.
    page->graphics_left = page->graphics_right = page->graphics_top = page->graphics_bottom = -1;
  }
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    const FA_BOX b = fa_region_box(g);
    fa_text_area_extend(page, &b);
  }
  // The frame is taken before pictures widen the text area, so it covers only regions and, after
  // the next call, table edges.
  page->frame_left = text_left(page);
  page->frame_right = text_right(page);
  fa_table_frame(page);
  fa_zone_extents(page);
  for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) {
    page->graphics_left = std::min(page->graphics_left, x->left);
    page->graphics_top = std::min(page->graphics_top, x->top);
    page->graphics_right = std::max(page->graphics_right, x->right);
    page->graphics_bottom = std::max(page->graphics_bottom, x->bottom);
    const FA_BOX b = fa_graphic_box(x);
    fa_text_area_extend(page, &b);
  }
  fa_lines_to_region(page);
  // From here on fa_line_place adds the region's origin back, and fa_page_layout_joined accepts
  // the page.
  page->lines_relative = 1;
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    const FA_BOX b = fa_region_box(g);
    fa_page_extend(page, &b);
  }
  for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) {
    const FA_BOX b = fa_graphic_box(x);
    fa_page_extend(page, &b);
  }
  // Comes after fa_lines_to_region, which raises negative region tops to 0, so the spans use the
  // final tops.
  fa_region_spans(page);
}
