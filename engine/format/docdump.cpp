// docdump.cpp: the document tree as indented text, for tests, tools and
// the reading of a page by eye.
//
//   entry:    doc_tree_dump
//   workers:  dump_region, dump_line, dump_text (escaped cells)
//
// One record a line; children two spaces deeper than their parent. Text
// is quoted with \\, \" and \xNN escapes; cells whose attribute is not
// 0xFFFF are listed by index after the text.
#include <format/format.h>
#include <format/relations.h>
#include <format/tabs.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// Carries the caller's sink and its context through all the dump functions. put formats one
// complete record; raw passes on pieces of a record that may grow longer than put's buffer. The
// sink gets a byte count and no terminator, and put's bytes sit on the stack, so the sink must use
// them before it returns.
struct Out {
  doc_dump_sink sink;
  void* ctx;
  // The format attribute counts the implicit object as argument 1, which makes fmt number 3. It
  // lets the compiler check each record's arguments against its format.
  void put(int depth, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char buf[512];
    int n = 0;
    // Indentation stops growing at 64 spaces, 32 levels, so deep nesting cannot use up the buffer.
    for (int i = 0; i < depth && n < 64; ++i) buf[n++] = ' ', buf[n++] = ' ';
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(buf + n, sizeof buf - size_t(n) - 1, fmt, ap);
    va_end(ap);
    // A negative result means the formatting failed; the record then consists of its indentation
    // alone.
    if (m < 0) m = 0;
    n += m;
    // vsnprintf returns the length it wanted, not the length written. At depth 1 a 600-character
    // record gives n = 602, which is cut to 510; the newline goes to index 510 and the sink gets
    // 511 bytes. Without the cut the newline would land outside buf.
    if (n > int(sizeof buf) - 2) n = int(sizeof buf) - 2;
    buf[n++] = '\n';
    sink(ctx, buf, size_t(n));
  }
  void raw(const char* s, size_t n) { sink(ctx, s, n); }
};

// A quoted, escaped copy of s (at most cap - 1 bytes).
const char* quoted(const char* s, char* buf, size_t cap) {
  // A null s gives an empty pair of quotes. The quotes and the terminator are written without a
  // check, so cap must be at least 3. The result is buf itself, so two calls within one record
  // need two buffers.
  size_t n = 0;
  buf[n++] = '"';
  // Six bytes are kept free: four for the longest escape, \xNN, one for the closing quote and one
  // for the terminator. Text that does not fit is dropped without a mark.
  for (; s && *s && n + 6 < cap; ++s) {
    // Through unsigned char the byte 0xE9 prints as \xE9. As a negative char it would be
    // sign-extended and print as FFFFFFE9.
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\')
      buf[n++] = '\\', buf[n++] = char(c);
    else if (c < 0x20 || c >= 0x7F)
      n += size_t(snprintf(buf + n, cap - n, "\\x%02X", c));
    else
      buf[n++] = char(c);
  }
  buf[n++] = '"';
  buf[n] = 0;
  return buf;
}

// Cells first..last of a region, escaped, then the attributes that are set.
void dump_text(Out& o, int depth, const KDL_DOC_REGION* g, int first, int last) {
  // The range is inclusive and is cut to the cells the region has. With no cells last becomes -1,
  // which leads to the empty text below.
  if (first < 0) first = 0;
  if (last >= g->cell_count) last = g->cell_count - 1;
  if (!g->text || first > last) {
    o.put(depth, "text \"\"");
    return;
  }
  char buf[96];
  int n = 0;
  // The width argument pads an empty string to depth * 2 blanks. This record is sent in pieces
  // through raw, so a long line is not cut at put's 510 characters.
  n += snprintf(buf + n, sizeof buf - size_t(n), "%*stext \"", depth * 2, "");
  o.raw(buf, size_t(n));
  for (int i = first; i <= last; ++i) {
    unsigned char c = g->text[i].code;
    if (c == '"' || c == '\\')
      n = snprintf(buf, sizeof buf, "\\%c", c);
    else if (c < 0x20 || c >= 0x7F)
      n = snprintf(buf, sizeof buf, "\\x%02X", c);
    else
      n = snprintf(buf, sizeof buf, "%c", c);
    o.raw(buf, size_t(n));
  }
  o.raw("\"\n", 2);
  bool any = false;
  // A second pass, because the attributes form a record of their own after the text. The index
  // printed is the cell's place in the region, not in the line, so a line starting at cell 40
  // lists its first cell as 40.
  for (int i = first; i <= last; ++i) {
    if (g->text[i].attribute == 0xFFFF) continue;
    // The heading waits for the first attribute that is set, so a line without any gets no attr
    // record.
    if (!any) {
      n = snprintf(buf, sizeof buf, "%*sattr", depth * 2, "");
      o.raw(buf, size_t(n));
      any = true;
    }
    n = snprintf(buf, sizeof buf, " %d:%u", i, g->text[i].attribute);
    o.raw(buf, size_t(n));
  }
  if (any) o.raw("\n", 1);
}

// Line flags of the page-layout pass: obstacles and full-width pictures.
constexpr uint32_t kLayoutLineFlags = DOC_LINE_LEFT_OBSTACLE | DOC_LINE_RIGHT_OBSTACLE |
                                      DOC_LINE_PICTURE_AFTER | DOC_LINE_PICTURE_BEFORE;

// Serves both the main and the secondary line list, told apart only by the word in what. Optional
// parts get records one level deeper, and only when they are present.
void dump_line(Out& o, int depth, const char* what, const KDL_DOC_REGION* g,
               const KDL_DOC_LINE* l) {
  o.put(depth,
        "%s %u [%d..%d] start %d before %d left %d right %d first-left %d base %d font %d "
        "key %d zero %u flags 0x%X noflags %u box %d %d %d %d",
        what, l->line_number, l->first_index, l->last_index, l->start_index, l->before_index,
        l->left_x, l->right_x, l->first_left_x, l->baseline, l->starting_font, l->key,
        l->key_is_zero, l->flag_mask, l->no_flags, l->word_left, l->word_top, l->word_right,
        l->word_bottom);
  // Cuts the flag word down to the layout bits, so other flags do not bring up this record.
  const uint32_t beside = l->line_flags & kLayoutLineFlags;
  if (beside || l->picture_gap)
    o.put(depth + 1, "beside 0x%X picture gap %d", beside, l->picture_gap);
  dump_text(o, depth + 1, g, l->first_index, l->last_index);
  char q[64];
  for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
    // The two marks are single cells without a terminator, so they are made into a string first.
    // If the first one is 0 the quoted result is empty, even if the second is set.
    char marks[3] = {char(w->leader_marks[0]), char(w->leader_marks[1]), 0};
    o.put(depth + 1,
          "white %d..%d pos %d leader %d..%d %s key %d zero %u flags 0x%X noflags %u box %d %d "
          "%d %d",
          w->start, w->end, w->position, w->leader_start, w->leader_end,
          quoted(marks, q, sizeof q), w->word_key, w->key_is_zero, w->flag_mask, w->no_flags,
          w->word_left, w->word_top, w->word_right, w->word_bottom);
    if (w->flag_word) o.put(depth + 2, "white flags 0x%X", w->flag_word);
  }
  if (l->line_flags & 0x3) o.put(depth + 1, "first word 0x%X", l->line_flags & 0x3);
  char t[160];
  // t holds 160 bytes, so a long mark text is shortened by quoted. A mark without text is printed
  // without quotes, which keeps it apart from one whose text is empty.
  for (const KDL_DOC_MARK* m = l->first_mark; m; m = m->next) {
    if (m->text)
      o.put(depth + 1, "mark %c at %u %s", m->letter, m->position, quoted(m->text, t, sizeof t));
    else
      o.put(depth + 1, "mark %c at %u", m->letter, m->position);
  }
  if (const KDL_DOC_DROPCAP* d = l->drop_capital)
    o.put(depth + 1, "dropcap kind %u value %d box %d %d %d %d", d->kind, d->value, d->left,
          d->top, d->right, d->bottom);
}

// A change need not be tied to a line; its line number is printed only when the pointer is set.
void dump_changes(Out& o, int depth, const char* what, const KDL_DOC_CHANGE* c) {
  for (; c; c = c->next) {
    if (c->line)
      o.put(depth, "%s %d at %d line %u", what, c->value, c->position, c->line->line_number);
    else
      o.put(depth, "%s %d at %d", what, c->value, c->position);
  }
}

// Used for descriptors reached through a paragraph and for those on the document-wide list, so the
// same descriptor can appear twice in a dump. The id in compid ties the two together.
void dump_ppd(Out& o, int depth, const KDL_PPD* d) {
  o.put(depth, "ppd %d type %u jrule %d font %d inst %u below %d marks %d %d %d", d->compid,
        d->type, d->jrule, d->primfont, d->inst, d->mnspbelow, d->underlined, d->first_super,
        d->bullet);
  // Empty slots are skipped but k keeps counting, so the number printed is the slot's real index.
  for (int k = 0; k < FA_PPD_SLOTS; ++k) {
    const KDL_PERMFZ* m = d->ppdfz[k];
    if (!m)
      continue;
    o.put(depth + 1, "slot %d kind %u font %d range %d..%d u %d count %d mean %d refs %d/%u", k,
          m->fztype, m->font, m->mn, m->mx, m->u, m->count, fa_mean(m), m->perm_refs,
          m->page_refs);
  }
}

void dump_paragraphs(Out& o, const KDL_DOC_REGION* g) {
  for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    // Lines are shown by number rather than by address, which keeps dumps comparable from run to
    // run. 0 stands for no line.
    o.put(2, "para line %u", e->first_line ? e->first_line->line_number : 0);
    for (const KDL_PARA* p = e->paras; p; p = p->next) {
      o.put(3, "hyp line %u ended %u continued %u decisions %d %d",
            p->current_line ? p->current_line->line_number : 0, p->ended, p->continued,
            p->flush_decision, p->ragged_decision);
      if (p->descriptor) dump_ppd(o, 4, p->descriptor);
    }
  }
}

void dump_tabsets(Out& o, const KDL_DOC_REGION* g) {
  const KDL_TABSET_LIST* list = g->tab_descriptors;
  // The region may have no list at all, hence the null test in the condition. The stored count is
  // also held to the array size, so a count that is too high cannot lead past the end.
  for (int i = 0; list && i < list->count && i < FA_TABSETS; ++i) {
    const KDL_TABSET* s = list->sets[i];
    o.put(2, "tabset lines %u..%u limits %d..%d flags 0x%X", s->first->line_number,
          s->last->line_number, s->left, s->right, s->flags);
    for (int k = 0; k < s->count && k < FA_TAB_STOPS; ++k) {
      const KDL_TABSET_STOP& t = s->stops[k];
      o.put(3, "stop %d..%d type %d misfit %d align %d centre %d flags 0x%X", t.left, t.right, t.type,
            t.misfit, t.align_x, t.centre_x, t.flags);
    }
    if (const KDL_TPD* d = s->descriptor) {
      o.put(3, "tpd %d font %d inst %u count %u", d->compid, d->primfont, d->inst, d->count);
      for (int k = 0; k < d->count && k < FA_TAB_STOPS; ++k) {
        const KDL_TABSTOP* t = d->stops[k];
        // Gaps in the stops are allowed; k still names the position in the array.
        if (!t) continue;
        // A stop without a measure prints -2 as its mean.
        o.put(4, "tabstop %d type %d cols %d..%d mean %d", k, t->tstype, t->lfcol, t->rtcol,
              t->measure ? fa_mean(t->measure) : -2);
      }
    }
  }
}

// A relation: its columns, its descriptors' ids and its rows' lines.
void dump_relation(Out& o, int depth, const KDL_RELATION* r) {
  char text[1024];
  o.put(depth, "relation cols %u tpds %u sets %u linked %d", r->ncols, r->ntpds, r->nsets, r->linked);
  // Joins n short items into one record. Each item may write up to 24 bytes, and the loop stops
  // once fewer than 25 are left in text, so an item always has its full room. The finished record
  // goes through put and is subject to its length limit as well.
  auto list = [&](const char* key, int n, auto item) {
    size_t at = 0;
    text[0] = 0;
    for (int i = 0; i < n && at + 24 < sizeof text; ++i) at += size_t(item(text + at, i));
    o.put(depth + 1, "%s%s", key, text);
  };
  // The header above prints the stored counts as they are, while the lists stop at the array
  // sizes. A count above the limit therefore shows up as a list shorter than its header says.
  list("columns", std::min<int>(r->ncols, FA_REL_COLS),
       [&](char* t, int i) { return std::snprintf(t, 24, " %d..%d", r->lfedge[i], r->rtedge[i]); });
  list("tpds", std::min<int>(r->ntpds, FA_REL_TPDS),
       [&](char* t, int i) { return std::snprintf(t, 24, " %d", r->tpds[i] ? r->tpds[i]->compid : 0); });
  // Every set within the count must be present, with its first and last line; unlike the tpds
  // these pointers are not tested.
  if (r->nsets)
    list("rows", std::min<int>(r->nsets, FA_REL_SETS), [&](char* t, int i) {
      return std::snprintf(t, 24, " %u..%u", r->sets[i]->first->line_number, r->sets[i]->last->line_number);
    });
}

void dump_region(Out& o, const KDL_DOC_REGION* g) {
  // Three buffers, because the label record quotes three strings in one call and each result
  // points into its own buffer.
  char a[80], b[80], c[80];
  o.put(1,
        "region %u order %u origin %u defined %u top %d bottom %d box %d %d %d %d mask 0x%X "
        "flags 0x%X kind %u table %d",
        g->region_id, g->order, g->origin, g->defined, g->top, g->bottom, g->box_left,
        g->box_top, g->box_right, g->box_bottom, g->attr_mask, g->region_flags, g->region_kind,
        g->table ? g->table->table_region_id : -1);
  o.put(2, "label %s begin %s end %s", quoted(g->label, a, sizeof a),
        quoted(g->begin_text, b, sizeof b), quoted(g->end_text, c, sizeof c));
  o.put(2, "fonts start %d current %d element %d indent %d right %d lines %d %d cells %u",
        g->start_font, g->current_font, g->start_element, g->least_indent_left,
        g->greatest_right, g->least_line_left, g->greatest_line_right, g->cell_count);
  // -2 marks a measure that has not been set, so one differing value is enough to make the record
  // below worth printing.
  const bool measured = g->measures[0] != -2 || g->measures[1] != -2 || g->measures[2] != -2 ||
                        g->measures[3] != -2;
  // The layout record is left out while everything in it is at its default. Bit 0x02 of the format
  // flags does not count as a difference, but it is printed once something else brings the record
  // up.
  if (g->kind_word || g->format_value != -2 || g->second_format_value || g->layout_word ||
      g->span_top || g->span_bottom || (g->format_flags & ~0x02) || measured || g->extra)
    o.put(2,
          "layout kind-word %u format %d %d column %d format-flags 0x%X measures %d %d %d %d "
          "span %d..%d extra %s %u",
          g->kind_word, g->format_value, g->second_format_value, g->layout_word, g->format_flags,
          g->measures[0], g->measures[1], g->measures[2], g->measures[3], g->span_top,
          g->span_bottom, g->extra ? "yes" : "no", g->extra_count);
  dump_changes(o, 2, "font change", g->first_font_change);
  dump_changes(o, 2, "element change", g->first_element_change);
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) dump_line(o, 2, "line", g, l);
  for (const KDL_DOC_LINE* l = g->first_secondary; l; l = l->next)
    dump_line(o, 2, "secondary", g, l);
  dump_paragraphs(o, g);
  dump_tabsets(o, g);
  // The relations hang off the tab descriptors, so a region without descriptors has none to show.
  // The list head is cast to its real type before it is walked.
  if (g->tab_descriptors)
    for (const auto* r = static_cast<const KDL_RELATION*>(g->tab_descriptors->relations); r; r = r->next)
      dump_relation(o, 2, r);
}

}  // namespace

// Prints the page record, then its regions, graphics, rules and tables. The paragraph descriptors,
// relations, page layouts and fonts that follow come from the globals doc_info and fa_fonts, not
// from the page passed in, so they show whatever those hold at the time of the call. A null page
// or sink gives no output at all.
void doc_tree_dump(const KDL_DOC_PAGE* page, doc_dump_sink sink, void* ctx) {
  if (!page || !sink) return;
  Out o{sink, ctx};
  // An orientation of 0 is shown as a dash, since %c would otherwise put a zero byte into the
  // text.
  o.put(0,
        "page %d %c kind %u flow %u skew %d applied %d deskew %d origin %d %d size %d %d "
        "image %u",
        page->page_number, page->orientation ? page->orientation : '-', page->page_kind,
        page->flow_flag, page->skew, page->skew_applied, page->deskew_angle, page->origin_x,
        page->origin_y, page->width, page->height, page->image_flag);
  const int16_t* w = page->layout_words;
  // Printed only when at least one of these words is nonzero. The relative flag at the end of the
  // record is not part of the test, so on its own it does not show.
  if (w[0] || w[1] || w[2] || w[3] || page->page_word || page->frame_left || page->frame_right ||
      page->zone_top || page->zone_bottom || page->graphics_left || page->graphics_right ||
      page->graphics_top || page->graphics_bottom || page->body_top || page->body_bottom ||
      page->header_top || page->footer_bottom)
    o.put(1,
          "layout word 0x%X text %d %d %d %d frame %d %d zones %d..%d graphics %d %d %d %d "
          "body %d..%d header %d footer %d relative %u",
          page->page_word, w[0], w[1], w[2], w[3], page->frame_left, page->frame_right,
          page->zone_top, page->zone_bottom, page->graphics_left, page->graphics_right,
          page->graphics_top, page->graphics_bottom, page->body_top, page->body_bottom,
          page->header_top, page->footer_bottom, page->lines_relative);
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) dump_region(o, g);
  char q[80];
  for (const KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next)
    o.put(1, "graphic %u kind %d box %d %d %d %d label %s", x->region_id, x->kind, x->left,
          x->top, x->right, x->bottom, quoted(x->label, q, sizeof q));
  for (const KDL_DOC_RULE* u = page->first_rule; u; u = u->next)
    o.put(1, "rule %c at %d %d length %d widths %d %d style %u marked %u",
          u->horizontal ? 'H' : 'V', u->x, u->y, u->length, u->width1, u->width2, u->style,
          u->marked);
  // The grid size is added when either of its two words is nonzero; otherwise the table is shown
  // by its box alone.
  for (const KDL_DOC_TABLE* t = page->first_table; t; t = t->next)
    if (t->words[0] || t->words[1])
      o.put(1, "table %d box %d %d %d %d grid %u x %u", t->table_region_id, t->left, t->top,
            t->right, t->bottom, t->words[0], t->words[1]);
    else
      o.put(1, "table %d box %d %d %d %d", t->table_region_id, t->left, t->top, t->right,
            t->bottom);
  for (const KDL_PPD* d = doc_info.ppd_head; d; d = d->next) dump_ppd(o, 0, d);
  for (const auto* r = static_cast<const KDL_RELATION*>(doc_info.relation_head); r; r = r->next)
    dump_relation(o, 0, r);
  for (const KDL_PAGE_LAYOUT* p = doc_info.page_layouts; p; p = p->next)
    o.put(0, "page layout graphics %d %d %d %d frame %d %d zones %d..%d landscape %u single %u",
          p->graphics_left, p->graphics_right, p->graphics_top, p->graphics_bottom, p->frame_left,
          p->frame_right, p->zone_top, p->zone_bottom, p->landscape, p->single_text_zone);
  // The index i is the font number the other records refer to, so unused entries are skipped
  // without renumbering the rest.
  for (int i = 0; i < FA_FONTS; ++i) {
    const KDL_FONT_ENTRY& f = fa_fonts[i];
    if (f.column_width == FA_EMPTY_FONT) continue;
    // The casts show the two style words as signed 16-bit numbers, so 0xFFFF appears as -1.
    o.put(0,
          "font %d %s cw %d lh %d measures %d %d %d pitch %d style %d %d flags 0x%X pt %u "
          "width %d",
          i, quoted(f.name, q, sizeof q), f.column_width, f.line_height, f.measure1, f.measure2,
          f.measure3, f.pitch, int16_t(f.style), int16_t(f.second_style), f.flags, f.point_size,
          f.width);
  }
}
