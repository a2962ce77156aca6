// fa_page.cpp: the page format-analysis driver and its first passes.
//   driver:       fa_page_passes, fa_analyse_page, fa_para_decision
//   deskew:       fa_shear_x, fa_deskew_line, fa_deskew_region, fa_deskew_rule,
//                 fa_deskew_page
//   line fonts:   fa_font_run_length, fa_line_fonts
//   font changes: fa_font_change_delete, fa_pos_outside_line, fa_pos_to_next_line,
//                 fa_font_changes_merge_classes, fa_font_changes_clean
#include <format/fa_layout.h>
#include <format/format.h>
#include <format/channels.h>
#include <format/para.h>
#include <format/relations.h>
#include <format/tabs.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <recog/font.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Takes a page from recognised lines to formatted regions: it straightens x positions, picks fonts
// for each line, lays the page out, formats region by region and finally sets single_flow.
// fa_analyse_page is the way in and reaches most steps through the fa_page_passes table. Deskewing
// and line fonts come first because they work on page positions, which layout later makes relative
// to each region. Marks in page->analysed and bit 0x02 of a region's format_flags record finished
// work, so a repeated call does only what is left.
KDL_DOC_REGION* fa_last_formatted_region = nullptr;
// decide_single_flow tests this pointer before the call, so setting it to null leaves tab sets out
// of that decision.
KDL_DOC_LINE* (*fa_tabset_last_line)(const KDL_TABSET_LIST* list) = fa_tabset_list_last_line;
int (*fa_font_classes_differ)(int a, int b) = font_classes_differ;

namespace {

bool cancelled() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

// The value is a divisor, x moving by about y / c, so a smaller c shears more. Zero cannot divide,
// and from 3810 upwards in either direction no shear is made.
bool shear_active(int32_t c) { return c > -3810 && c < 3810 && c != 0; }

// An index outside the font table gives style 0, which counts as neither bold nor italic, so
// callers may pass an invalid font.
uint16_t font_style(int f) { return f >= 0 && f < FA_FONTS ? fa_fonts[f].style : 0; }
bool is_bold(int f) { return font_style(f) == 2 || font_style(f) == 4; }
bool is_italic(int f) { return font_style(f) == 3 || font_style(f) == 4; }

// KREL_FA_DUMP=<dir>: the tree after every step as <dir>/page-<n>-<step>.txt.
void dump_sink(void* ctx, const char* text, size_t n) {
  std::fwrite(text, 1, n, static_cast<FILE*>(ctx));
}
int dump_serial = 0;
// The hook runs on each call, whether or not a dump directory is set. A file that cannot be opened
// is passed over and the analysis goes on.
void dump_step(const KDL_DOC_PAGE* page, const char* step) {
  if (fa_step_hook) fa_step_hook(page, step);
  const char* dir = std::getenv("KREL_FA_DUMP");
  if (!dir || !*dir) return;
  std::string path = std::string(dir) + "/page-" + std::to_string(dump_serial) + "-" + step + ".txt";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  doc_tree_dump(page, dump_sink, f);
  std::fclose(f);
}

}  // namespace

void (*fa_step_hook)(const KDL_DOC_PAGE* page, const char* step) = nullptr;

// Entries are filled by position, so their order must match the members of FA_PAGE_PASSES. The
// driver tests each entry first, and a null one skips its step.
FA_PAGE_PASSES fa_page_passes = {
    fa_deskew_page,
    fa_font_changes_merge_classes,
    fa_line_fonts,
    fa_page_cleanup,
    fa_layout_pass,
    fa_page_layout,
    fa_region_format,
    fa_one_line_rows,
    fa_rel_to_session,
};

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

int16_t fa_para_decision(const KDL_PARA* para) {
  if (!para || !para->descriptor) return -2;
  const int16_t f = para->flush_decision, r = para->ragged_decision;
  switch (para->descriptor->jrule) {
    case FA_FLUSH: return f;
    case FA_RAGGED: return r;
    default:
      // For other rules the two decisions must agree or one must be positive, with flush asked
      // first. Flush -4 with ragged 3 gives 3, -4 with -4 gives -4, and -4 with -1 gives -2.
      if (f == r) return f;
      if (f > 0) return f;
      if (r > 0) return r;
      return -2;
  }
}

namespace {

// Reads last_region without a test, so the page must have a region; the driver returns early when
// it has none.
void decide_single_flow(KDL_DOC_PAGE* page) {
  KDL_DOC_REGION* g = page->last_region;
  KDL_DOC_LINE* t = nullptr;
  if (g->tab_descriptors && fa_tabset_last_line) t = fa_tabset_last_line(g->tab_descriptors);
  KDL_PARA* p = nullptr;
  // Only the last entry matters: p ends as the head of its paras, or null when the region has no
  // entries.
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
    if (!e->next) p = e->paras;
  // When the tab set's last line comes after the paragraph's current line, that line ends the
  // text. It supplies the font and the paragraph is not consulted.
  if (t && p && p->current_line && t->line_number > p->current_line->line_number) {
    page->single_flow = 1;
    doc_info.cfont = uint16_t(t->line_font);
    return;
  }
  if (!p) {
    page->single_flow = 1;
    return;
  }
  if (p->descriptor && p->descriptor->type == FA_NORMAL) {
    const int32_t m = int32_t(page->height) - page->layout_words[DOC_LAYOUT_TEXT_BOTTOM];
    uint16_t flow;
    // With height 14000 and text bottom 13400, m is 600: the flow is 1 unless the paragraph's
    // decision is -4. Above 762 it is always 1, and at 508 or less always 0.
    if (m > 762)
      flow = 1;
    else if (fa_para_decision(p) == -4)
      flow = 0;
    else
      flow = m > 508 ? 1 : 0;
    page->single_flow = flow;
    if (flow) p->continued = 0;
  } else {
    page->single_flow = 1;
  }
  if (p->current_line) doc_info.cfont = uint16_t(p->current_line->line_font);
}

}  // namespace

void fa_analyse_page(KDL_DOC_PAGE* page, int full) {
  if (!page) return;
  ++dump_serial;
  const FA_PAGE_PASSES& ps = fa_page_passes;
  C_interact(1);
  // Nothing has been changed yet, so a cancel here sets no stopped mark and the page can still be
  // analysed later.
  if (cancelled()) return;
  if (page->orientation == 0) return;
  // A page whose analysis was stopped half way is not analysed again: its
  // caller releases it, and the passes cannot take up a half-formatted
  // region where they left it.
  if (page->analysed & FA_ANALYSED_STOPPED) return;
  const auto stop = [page] {
    if (!cancelled()) return false;
    page->analysed |= FA_ANALYSED_STOPPED;
    return true;
  };
  if (!page->first_region) {
    page->single_flow = 1;
    return;
  }
  if (!(page->analysed & FA_ANALYSED_LINES)) {
    if (ps.deskew) ps.deskew(page);
    dump_step(page, "deskew");
    if (page->image_flag == 1 && ps.merge_classes) {
      ps.merge_classes(page);
      dump_step(page, "merge");
    }
    for (KDL_DOC_REGION* g = page->first_region; g; g = g->next)
      if (ps.line_fonts) ps.line_fonts(g);
    for (KDL_DOC_REGION* g = page->first_region; g; g = g->next)
      for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
        KDL_DOC_WHITE* w = l->flagged_whites;
        while (w) {
          // The next link is read before it is cleared, otherwise the walk would end at the first
          // white.
          KDL_DOC_WHITE* n = w->chain_link;
          w->chain_link = nullptr;
          w = n;
        }
        l->flagged_whites = nullptr;
      }
    page->analysed |= FA_ANALYSED_LINES;
    dump_step(page, "fonts");
  }
  // Regions a later page end linked to a laid-out page hold page positions.
  if (full && (page->analysed & FA_ANALYSED_LAYOUT) && ps.page_layout) fa_page_layout_joined(page);
  if (full && !(page->analysed & FA_ANALYSED_LAYOUT)) {
    // The layout passes make line positions relative to their regions: a
    // second run would read them as page positions.
    page->analysed |= FA_ANALYSED_LAYOUT;
    if (page->image_flag == 1 && ps.cleanup) {
      ps.cleanup(page, full);
      dump_step(page, "cleanup");
    }
    // The list is tested again after cleanup, because the end of the analysis relies on a last
    // region.
    if (!page->first_region) {
      page->single_flow = 1;
      return;
    }
    if (ps.layout) {
      ps.layout(page);
      dump_step(page, "layout");
    }
    if (ps.page_layout) {
      ps.page_layout(page);
      dump_step(page, "pagelayout");
    }
  }
  // For these output kinds no region is formatted, and decide_single_flow is not reached.
  if (out_kind == 102 || out_kind == 103 || out_kind == 3) return;
  fa_last_formatted_region = nullptr;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (g->format_flags & 0x02) continue;
    if (ps.format_region) ps.format_region(g);
    if (stop()) return;
    if (ps.one_line_rows) ps.one_line_rows(g);
    if (stop()) return;
    if (ps.rel_to_session) ps.rel_to_session(g);
    if (stop()) return;
    // Set only after all three steps, so a region stopped part way does not pass for finished.
    // Deskewing and line fonts skip regions with this bit too.
    g->format_flags |= 0x02;
    fa_last_formatted_region = g;
  }
  dump_step(page, "regions");
  C_interact(1);
  if (stop()) return;
  decide_single_flow(page);
}

// ---------------------------------------------------------------------------
// Deskew
// ---------------------------------------------------------------------------

int16_t fa_shear_x(int32_t c, int16_t x, int16_t y) {
  int32_t r = x;
  // Half of c is added so that the division rounds. With c = 200, x = 500 and y = 1000 the shift
  // is 1100 / 200 = 5, giving 505.
  if (shear_active(c)) r = x + (int32_t(y) + (c >> 1)) / c;
  // The limits apply even without a shear: a negative x becomes 0, and the cast to int16_t cannot
  // wrap.
  if (r < 0) r = 0;
  if (r > 32767) r = 32767;
  return int16_t(r);
}

// The baseline serves as y for each x on the line, so the line moves sideways as one piece and its
// whites keep their widths, except where fa_shear_x hits a limit.
void fa_deskew_line(int32_t c, KDL_DOC_LINE* l) {
  const int16_t y = l->baseline;
  for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
    w->start = fa_shear_x(c, w->start, y);
    w->end = fa_shear_x(c, w->end, y);
    if (w->leader_marks[0] != 0) {
      w->leader_start = fa_shear_x(c, w->leader_start, y);
      w->leader_end = fa_shear_x(c, w->leader_end, y);
    }
  }
  l->left_x = fa_shear_x(c, l->left_x, y);
  l->right_x = fa_shear_x(c, l->right_x, y);
}

void fa_deskew_region(int32_t c, KDL_DOC_REGION* g) {
  if (g->format_flags & 0x02) return;
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) fa_deskew_line(c, l);
}

void fa_deskew_rule(int32_t c, KDL_DOC_RULE* r) { r->x = fa_shear_x(c, r->x, r->y); }

void fa_deskew_page(KDL_DOC_PAGE* page) {
  const int32_t s = page->skew;
  // d is the distance from s to 3810 on the same side of zero. Adding all of it to s would give
  // exactly 3810 or -3810, where shear_active turns the shear off.
  const int32_t d = s > 0 ? 3810 - s : -3810 - s;
  const int32_t c =
      s + fa_interpolate(page->skew_applied, 0, int16_t(s), int16_t(d < -32768 ? -32768 : d));
  page->origin_x = fa_shear_x(c, page->origin_x, page->origin_y);
  page->width = fa_shear_x(c, page->width, page->height);
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) fa_deskew_region(c, g);
  for (KDL_DOC_RULE* r = page->first_rule; r; r = r->next) fa_deskew_rule(c, r);
  // The applied skew feeds the interpolation above on a later run, so it changes only when a shear
  // was really made.
  if (shear_active(c)) page->skew_applied = page->skew;
}

// ---------------------------------------------------------------------------
// Line fonts
// ---------------------------------------------------------------------------

uint16_t fa_font_run_length(int16_t from, int16_t last, int16_t font, const KDL_DOC_CHANGE* e) {
  // Counts the positions from..last set in font, including stretches where it returns after other
  // changes. With from 10, last 19, font 3 and changes to 5 at 14 and back to 3 at 17, the result
  // is 4 + 3 = 7.
  if (from > last) return 0;
  int32_t count = 0, start = from;
  int16_t cur = font;
  for (; e && e->position <= last; e = e->next) {
    if (cur == font && e->position > start) count += e->position - start;
    cur = e->value;
    if (e->position > start) start = e->position;
  }
  if (cur == font && last >= start) count += last - start + 1;
  return uint16_t(count);
}

// Walks lines and font changes side by side: e and cur carry over from line to line, so changes
// must be in position order.
void fa_line_fonts(KDL_DOC_REGION* g) {
  if (g->format_flags & 0x02) return;
  const KDL_DOC_CHANGE* e = g->first_font_change;
  int16_t cur = g->start_font;
  while (!fa_font_valid(cur) && e) {
    cur = e->value;
    e = e->next;
  }
  if (!fa_font_valid(cur)) cur = 0;
  uint16_t size_to_beat = 0;
  int32_t width_to_beat = 0;
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    l->line_flags &= ~uint32_t(DOC_LINE_UNDERLINED | DOC_LINE_ITALIC | DOC_LINE_BOLD);
    // Changes up to the line's first position are used up here; an invalid one is dropped and the
    // earlier font stays.
    for (; e && e->position <= l->first_index; e = e->next)
      if (fa_font_valid(e->value)) cur = e->value;
    if (fa_font_valid(cur)) {
      size_to_beat = fa_fonts[cur].point_size;
      width_to_beat = fa_fonts[cur].column_width;
    }
    int16_t best = cur, largest = cur;
    if (e && e->line == l) {
      bool bold = is_bold(cur), italic = is_italic(cur);
      uint16_t best_count = fa_font_run_length(l->first_index, l->last_index, cur, e);
      for (; e && e->line == l; e = e->next) {
        // A change overtaken by the next one at the same position covers no text, and must not
        // clear bold or italic.
        if (e->next && e->next->position <= e->position) continue;
        cur = e->value;
        bold = bold && is_bold(cur);
        italic = italic && is_italic(cur);
        const uint16_t n = fa_font_run_length(e->position, l->last_index, cur, e->next);
        // Ties keep the font met first on the line.
        if (n > best_count) {
          best = cur;
          best_count = n;
        }
        // A font needs at least three positions to count as the line's largest, so one or two
        // stray characters cannot set it.
        if (fa_font_valid(cur) && n > 2) {
          const KDL_FONT_ENTRY& f = fa_fonts[cur];
          if (f.point_size > size_to_beat ||
              (f.point_size == size_to_beat && f.column_width > width_to_beat)) {
            largest = cur;
            size_to_beat = f.point_size;
            width_to_beat = f.column_width;
          }
        }
      }
      if (bold) l->line_flags |= DOC_LINE_BOLD;
      if (italic) l->line_flags |= DOC_LINE_ITALIC;
    } else {
      if (is_bold(cur)) l->line_flags |= DOC_LINE_BOLD;
      if (is_italic(cur)) l->line_flags |= DOC_LINE_ITALIC;
    }
    l->line_font = fa_font_valid(best) ? best : 0;
    l->largest_font = fa_font_valid(largest) ? largest : 0;
    // Underlining: 'U' marks toggle it.
    bool on = false;
    const KDL_DOC_MARK* m = l->first_mark;
    for (; m && int32_t(m->position) <= l->first_index; m = m->next)
      if (m->letter == 'U') on = !on;
    // Only a line already underlined at its first position can qualify. Off at 12 and on again at
    // 12 leaves no gap, while on again at 14 does, and the underline must still be on at the end.
    if (on) {
      bool covered = true;
      int32_t off_at = -1;
      for (; m && int32_t(m->position) <= l->last_index; m = m->next) {
        if (m->letter != 'U') continue;
        on = !on;
        if (!on)
          off_at = m->position;
        else if (int32_t(m->position) > off_at)
          covered = false;
      }
      if (covered && on) l->line_flags |= DOC_LINE_UNDERLINED;
    }
  }
}
