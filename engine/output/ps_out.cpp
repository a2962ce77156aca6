// ps_out.cpp: the layout drawing (output kind 13).
//
//   entries:   out_ps_page, out_ps_text
//   workers:   out_ps_header, out_ps_page_frame, out_ps_font_table,
//              out_ps_rules, out_ps_boxes, out_ps_region, out_ps_paragraph,
//              out_ps_tab_group, out_ps_line, out_ps_runs, out_ps_chars,
//              out_ps_move_gap, out_ps_move_stop_gap, out_ps_move_tab_gap,
//              out_ps_char, out_ps_cancel_next_toggle
//
// Lines are drawn at their page positions whichever form the page holds
// them in (fa_line_place): a gap's move is worked out on the line's own
// values and its region's x origin added where it becomes a page position.
//
// Each stretch of text between two moves is one "(...) show": the string
// is closed before every font selection, every move and after each line.
//
// Underlining is not drawn. The toggles are still followed, as the tagged
// writers follow them: they decide which 'U' records leave the lines and
// when a punctuation mark held back at a run's end is written.
//
// A region's tab sets are its tab groups: drawn in line order among its
// paragraphs, each line's words moved to the stops they stand at.
#include <output/ps_out.h>

#include <output/text_out.h>

#include <core/values.h>
#include <format/fa_layout.h>
#include <format/format.h>
#include <format/tabs.h>

#include <cstdio>
#include <initializer_list>

// The server's error print; the engine alone prints nothing.
__attribute__((weak)) int32_t srv_noop(void*, const char*, ...) { return 0; }

KDL_PS_FONT out_ps_fonts[PS_FONTS];

namespace {

constexpr int kKeyedDepth = 8;
constexpr uint16_t kUnderlineClass = 0x4000;

struct Ps {
  KDL_DOC_PAGE* page;
  KDL_DOC_REGION* region;
  int32_t page_height;   // tenths of a millimetre, of the last page frame
  int32_t y;             // points: the last line start or absolute move
  bool open;             // a "(" is owed its ") show"
  bool region_font_pending;
  KDL_DOC_CHANGE* font_cursor;
  bool ul, underscore, reopen;
  int held;              // a character held back at a run's end; -1 none
  int32_t dx;            // the x origin of the line being drawn (fa_line_place)
};
Ps s;

const ps_emit_fn E = out_ps_text;

void values_read(void) {
  for (uint32_t tag : {25u, 27u, 26u, 13u, 14u}) (void)eng_value_get(tag);
}

void close_string(void) {
  if (!s.open) return;
  ps_show_end(E);
  s.open = false;
}

void open_string(void) {
  if (s.open) return;
  ps_show_begin(E);
  s.open = true;
}

int16_t font_at(int16_t position) { return fa_font_at_pos(s.region, position); }

void font_use(int f) {
  doc_info.cfont = uint16_t(f);
  fa_fonts[f].flags |= 0x1;
}

void select_font(int f) {
  font_use(f);
  close_string();
  ps_select_font(E, f, out_ps_fonts);
}

uint8_t cell(const KDL_DOC_REGION* g, int i) {
  return g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}

KDL_DOC_LINE* para_last(const KDL_PARA_ENTRY* e) {
  KDL_DOC_LINE* last = e->first_line;
  const KDL_DOC_LINE* c = e->paras ? e->paras->current_line : nullptr;
  if (c && c->region == last->region && c->line_number > last->line_number)
    last = const_cast<KDL_DOC_LINE*>(c);
  return last;
}

// ---- characters ----

void out_ps_char(int c) {
  c &= 0xFF;
  if (c == '\r' || c == '\n' || c == '\f' || c == ' ' || c == '\t') return;
  open_string();
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}':
    case '\\': case '%':
      ps_backslash(E);
      break;
    default: break;
  }
  char t[8];
  if (c < 0x7F)
    t[0] = char(c), t[1] = 0;
  else
    snprintf(t, sizeof t, "\\%o", unsigned(c));
  E(t);
}

void held_write(void) {
  if (s.held < 0) return;
  out_ps_char(s.held);
  s.held = -1;
}

// The 'U' records from *cursor on positioned at pos toggle a state that
// starts at `state` and leave the line; returns the state.
bool toggles_take(KDL_DOC_LINE* L, KDL_DOC_MARK** cursor, int pos, bool state) {
  for (KDL_DOC_MARK* m = *cursor; m && int(m->position) <= pos;) {
    KDL_DOC_MARK* next = m->next;
    if (int(m->position) == pos && m->letter == 'U') {
      state = !state;
      if (*cursor == m) *cursor = next;
      doc_mark_unlink_free(L, m);
    }
    m = next;
  }
  return state;
}

// Removes a 'U' of the next live line at or before its first character;
// 1 when it did.
int out_ps_cancel_next_toggle(const KDL_DOC_LINE* L) {
  KDL_DOC_LINE* n = fa_next_live(L);
  if (!n) return 0;
  KDL_DOC_MARK* m = n->first_mark;
  while (m && m->letter != 'U' && int(m->position) < n->first_index) m = m->next;
  if (!m || m->letter != 'U' || int(m->position) > n->first_index) return 0;
  doc_mark_unlink_free(n, m);
  return 1;
}

void out_ps_chars(KDL_DOC_LINE* L, int a, int b, const KDL_DOC_WHITE* before,
                  const KDL_DOC_WHITE* after, const KDL_TABSET* tabs, KDL_DOC_MARK** cursor) {
  const KDL_DOC_REGION* g = L->region;
  s.held = -1;
  // Changes positioned before the run (in lines not drawn) are passed over.
  while (s.font_cursor && s.font_cursor->position < a) s.font_cursor = s.font_cursor->next;
  for (int i = a; i <= b; ++i) {
    while (*cursor && int((*cursor)->position) == i) {
      const uint8_t letter = (*cursor)->letter;
      if (letter == 'U') s.ul = !s.ul;
      if (letter == 'H') out_ps_char('-');
      *cursor = (*cursor)->next;
    }
    if (s.font_cursor && s.font_cursor->position == i) {
      const int f = s.font_cursor->value;
      if (fa_font_valid(f)) select_font(f);
      s.font_cursor = s.font_cursor->next;
    }
    const uint8_t c = cell(g, i);
    const bool pair = c == '[' && i < b && cell(g, i + 1) == '[';
    const bool marked =
        c == '_' || (i == a && !tabs && !fa_underscore_leader(before, true) && (fa_char_class(c) & kUnderlineClass));
    if (marked) {
      s.underscore = true;
      out_ps_char(c);
      if (pair) ++i;
      continue;
    }
    s.underscore = false;
    if (s.ul && i == b && !tabs && (fa_char_class(c) & kUnderlineClass) && c != '[') {
      s.held = c;
    } else if (pair) {
      out_ps_char('[');
      ++i;
    } else if (c == '[' || c == DOC_OBJECT_CODE) {
      open_string();
      ps_tilde(E);  // unreadable
    } else {
      out_ps_char(c);
    }
  }
  if (s.ul && b < L->last_index) {
    if (!fa_underscore_leader(after, false) && !toggles_take(L, cursor, b + 1, true)) s.ul = false;
    held_write();
  }
}

// ---- moves ----

void out_ps_move_gap(const KDL_DOC_WHITE* G, int32_t ref, bool absolute) {
  if (!G) return;
  bool abs_move = false;
  if (absolute) abs_move = fa_cells_between(G->start, G->end, 0, font_at(G->position)) != 0;
  int32_t x = ref < G->start ? G->start : ref;
  close_string();
  if (abs_move)
    ps_moveto(E, length_to_points(x + G->end - G->start + s.dx), s.y);
  else
    ps_rmoveto(E, length_to_points(int32_t(G->end) - G->start));
}

void out_ps_move_stop_gap(const KDL_DOC_WHITE* G, const KDL_TABSET* T) { out_ps_move_gap(G, T->left, true); }

void out_ps_move_tab_gap(const KDL_DOC_WHITE* G) {
  out_ps_move_gap(G, G->line ? G->line->first_left_x : G->start, true);
}

// ---- runs and lines ----

void out_ps_runs(KDL_DOC_LINE* L, const KDL_TABSET* T, int type, KDL_DOC_MARK** cursor, int depth) {
  const int32_t outer_dx = s.dx;
  s.dx = fa_line_place(s.page, L).dx;
  bool companion = false;
  int32_t kept_y = s.y;
  if (const KDL_DOC_DROPCAP* d = L->drop_capital) {
    int32_t c[2];
    ps_point(d->left, d->bottom, s.page_height, c);
    s.y = c[1];
    close_string();
    ps_moveto(E, c[0], c[1]);
    companion = true;
  }
  const KDL_DOC_WHITE* before = nullptr;
  KDL_DOC_WHITE* after = L->first_white;
  int pos = L->start_index;
  for (bool first = true;; first = false) {
    // Gaps that start at or before the line's first character part nothing.
    while (after && after->position <= L->first_index) {
      before = after;
      pos = after->position;
      after = after->next;
    }
    int end = after ? after->position - 1 : L->last_index;
    if (end > L->last_index) end = L->last_index;
    int stop;
    if (T && before && fa_at_tab_stop(before, L, T, &stop))
      out_ps_move_stop_gap(before, T);
    else if (before && before == L->leading_tab_gap && type == FA_NORMAL)
      out_ps_move_tab_gap(before);
    else if (before)
      out_ps_move_gap(before, 0, false);
    if (pos <= L->last_index && end >= pos) {
      if (s.reopen) {
        s.reopen = false;
        s.ul = toggles_take(L, cursor, pos, true);
        if (cell(L->region, pos) == '_') s.ul = false;
      }
      // Fill characters of the stop the gap after reaches end the run no
      // more: they become that gap's leader.
      if (T && after && fa_at_tab_stop(after, L, T, &stop) && stop < T->count) {
        const uint8_t* fill = T->stops[stop].leader;
        while (end >= pos && (cell(L->region, end) == fill[0] || cell(L->region, end) == fill[1]) &&
               (fill[0] || fill[1])) {
          --end;
          after->leader_marks[0] = fill[0];
          after->leader_marks[1] = fill[1];
        }
      }
      KDL_DOC_LINE* keyed = nullptr;
      const uint16_t key = before ? before->key : L->anchor_key;
      if (key && depth < kKeyedDepth) keyed = fa_take_keyed(L, before);
      if (keyed && keyed != L) {
        keyed->starting_font = L->starting_font;
        keyed->line_font = L->line_font;
        KDL_DOC_MARK* k_cursor = keyed->first_mark;
        out_ps_runs(keyed, T, type, &k_cursor, depth + 1);
      } else if (end >= pos) {
        out_ps_chars(L, pos, end, before, after, T, cursor);
      }
    }
    if (first && companion) {
      if (const KDL_DOC_LINE* n = L->next) {
        close_string();
        ps_moveto(E, length_to_points(fa_line_place(s.page, n).left), kept_y);
        s.y = kept_y;
      } else {
        srv_noop(nullptr, "Error? Not line after line of drop cap!\n");
      }
      companion = false;
    }
    if (!after || end >= L->last_index) break;
    before = after;
    pos = after->position;
    after = after->next;
  }
  s.dx = outer_dx;
}

void out_ps_line(KDL_DOC_LINE* L, const KDL_TABSET* T, int type) {
  int32_t p[2];
  const FA_LINE_PLACE at = fa_line_place(s.page, L);
  ps_point(at.left, at.baseline, s.page_height, p);
  s.y = p[1];
  ps_moveto(E, p[0], p[1]);
  s.open = false;
  if (s.region_font_pending) {
    select_font(font_at(L->first_index));
    s.region_font_pending = false;
  }
  KDL_DOC_MARK* cursor = L->first_mark;
  out_ps_runs(L, T, type, &cursor, 0);
  // Records the runs left, in list order, against a copy of the state.
  bool local = s.ul;
  for (KDL_DOC_MARK* m = cursor; m; m = m->next) {
    if (m->letter == 'U') {
      local = !local;
    } else if (m->letter == 'H') {
      s.ul = local;
      held_write();
      out_ps_char('-');
    } else {
      held_write();
    }
  }
  if (!(local != s.ul && !s.underscore && out_ps_cancel_next_toggle(L))) s.ul = local;
  held_write();
}

void out_ps_paragraph(KDL_PARA_ENTRY* e) {
  if (s.ul) {
    s.reopen = true;
    s.ul = false;
  }
  const KDL_PPD* d = e->paras ? e->paras->descriptor : nullptr;
  const int type = d ? int(d->type) : int(FA_NORMAL);
  const KDL_DOC_LINE* last = para_last(e);
  for (KDL_DOC_LINE* l = e->first_line; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    if (out_line_written(l)) continue;
    out_line_written_set(l, 1);
    out_ps_line(l, nullptr, type);
    close_string();
  }
}

void out_ps_tab_group(const KDL_TABSET* T) {
  for (KDL_DOC_LINE* l = T->first; l && l->line_number <= T->last->line_number; l = fa_next_live(l)) {
    if (out_line_written(l)) continue;
    out_line_written_set(l, 1);
    if (s.ul) {
      s.reopen = true;
      s.ul = false;
    }
    out_ps_line(l, T, 3);
    s.underscore = false;
    close_string();
  }
}

void out_ps_region(KDL_DOC_REGION* g) {
  s.region = g;
  s.region_font_pending = true;
  s.ul = s.underscore = s.reopen = false;
  s.font_cursor = g->first_font_change;
  values_read();
  // Paragraphs and tab groups by their first line numbers, a group first
  // on equal numbers; the shown lines a group covers start no paragraph.
  const KDL_TABSET_LIST* groups = g->tab_descriptors;
  const int count = groups ? groups->count : 0;
  KDL_PARA_ENTRY* node = g->paragraphs;
  KDL_DOC_LINE* l = fa_first_shown(g);
  for (int gi = 0; l || gi < count;) {
    const KDL_TABSET* t = gi < count ? groups->sets[gi] : nullptr;
    if (l && (!t || l->line_number < t->first->line_number)) {
      KDL_PARA_ENTRY* e = node ? node : fa_paragraph_get(l, FA_NORMAL);
      if (!e) break;
      node = node ? node->next : nullptr;
      e->first_line = l;
      out_ps_paragraph(e);
      l = fa_next_shown(para_last(e));
      continue;
    }
    out_ps_tab_group(t);
    ++gi;
    while (l && l->line_number <= t->last->line_number) l = fa_next_shown(l);
  }
}

// ---- the page ----

void out_ps_header(void) {
  ps_header(E);
  ps_font_prologue(E);
  out_header_pending = 0;
}

void quad(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  int32_t a[2], b[2], c[2], d[2];
  ps_point(left, top, s.page_height, a);
  ps_point(right, top, s.page_height, b);
  ps_point(left, bottom, s.page_height, c);
  ps_point(right, bottom, s.page_height, d);
  ps_quad(E, a, b, c, d);
}

void out_ps_page_frame(KDL_DOC_PAGE* p) {
  ps_page_comment(E, p->page_number);
  s.page_height = int32_t(p->height) - p->origin_y;
  ps_page_placement(E, p->width, p->height);
  quad(p->origin_x, p->origin_y, p->width, p->height);
  p->page_mark |= 0x1;
}

// Every entry in use is rebuilt at each page: a font change may select any
// non-empty entry, not only those marked to be written.
void out_ps_font_table(void) {
  for (int i = 0; i < PS_FONTS; ++i) {
    const KDL_FONT_ENTRY& f = fa_fonts[i];
    if (i != 0 && f.column_width == FA_EMPTY_FONT && !(f.flags & 0x2)) continue;
    KDL_PS_FONT& t = out_ps_fonts[i];
    snprintf(t.name, sizeof t.name, "%.*s", int(sizeof f.name), f.name);
    t.point_size = f.point_size;
    t.style = int16_t(f.style >= 2 && f.style <= 4 ? int(f.style) : 1);
    t.pitch = int16_t(f.pitch == -4 ? 2 : 1);
  }
}

void out_ps_rules(const KDL_DOC_PAGE* p) {
  for (const KDL_DOC_RULE* u = p->first_rule; u; u = u->next) {
    const int32_t w = length_to_points(u->width1), len = length_to_points(u->length), half = len / 2;
    int32_t c[2];
    ps_point(u->x, u->y, s.page_height, c);
    if (u->horizontal)
      ps_line(E, c[0] - half, c[1], c[0] - half + len, c[1], w);
    else
      ps_line(E, c[0], c[1] - half, c[0], c[1] - half + len, w);
  }
}

void out_ps_boxes(const KDL_DOC_PAGE* p) {
  for (const KDL_DOC_GRAPHIC* x = p->first_graphic; x; x = x->next) {
    ps_set_color(E, "1.0 1.0 0.0");
    quad(x->left, x->top, x->right, x->bottom);
    ps_set_color(E, "0.0 0.0 0.0");
  }
}

}  // namespace

int out_ps_text(const char* text) {
  for (const char* t = text; t && *t; ++t) out_putc(static_cast<unsigned char>(*t));
  return 0;
}

void out_ps_page(KDL_DOC_PAGE* page) {
  if (!page) return;
  s.page = page;
  s.open = false;
  s.held = -1;
  font_use(0);
  const out_byte_fn saved = out_byte_proc;
  out_byte_proc = out_putc;
  values_read();
  if (out_header_pending) out_ps_header();
  if (!(page->page_mark & 0x1)) out_ps_page_frame(page);
  out_ps_font_table();
  out_ps_rules(page);
  out_ps_boxes(page);
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) out_ps_region(g);
  close_string();
  ps_showpage(E);
  out_byte_proc = saved;
}
