// fa_out.cpp: format-analysis tagged text (output kind 2, "FA0.10X"): the
// analysed page as zones, paragraphs, lines and words with their
// formatting. No line ends; no negative number (0 instead); lengths in
// points.
//
//   entries:   out_fa_page, out_fa_region, out_fa_header
//   tables:    out_fa_table_emitters
//   workers:   zone_record, zone_body, para_write, tab_group_write,
//              line_write, run_write, gap_write, stop_write, spacing_write
//
// A zone's paragraphs and tab groups (the tab sets of its tab-descriptor
// list) are written together in line order. In a tab group a gap where
// the next word stands at a later stop of the group's tab set is written
// as that stop: blanks up to the stop's alignment x, 'b', blanks for the
// rest. 'b' carries the stop number, its leader and, for the text the stop
// governs (up to the next gap at a stop), the characters and the character
// cells before its alignment point: none for a left stop, half for a
// centred one, all for a right one, those before the decimal separator
// (all without one) for a decimal stop.
//
// Underlining: `ul` is the state the toggles give, `shown` whether the text
// written so far has it open. A character that is written underlined opens
// it; an underscore, a closing punctuation mark at a run's end, the blanks
// of a gap and every line end close it; so every 'U' switches the state
// and none stays open over a line end.
//
// Line and gap positions are page positions whichever form the page holds
// its lines in (fa_line_place).
#include <output/fa_out.h>

#include <output/kpag.h>
#include <output/text_out.h>

#include <core/mem.h>
#include <core/values.h>
#include <format/fa_layout.h>
#include <format/format.h>
#include <format/tabs.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kWorkBuffer = 12000;
// Bounds the recursion in words_write: a line at this depth takes no further keyed lines, so lines
// keyed to one another cannot recurse without end.
constexpr int kKeyedDepth = 8;

// One static instance holds the whole writing state, so two outputs cannot run at once.
// entry_begin resets the fields that span an entry, such as the open list and the running height;
// zone_body resets those of one zone. The list measures outlive a zone on purpose, since a list
// may go on in the next one.
struct Fa {
  uint8_t* work;  // stored attribute records (held per entry)
  KDL_DOC_PAGE* page;
  KDL_DOC_REGION* region;
  bool list_open;
  const KDL_PERMFZ* list_left;
  const KDL_PERMFZ* list_right;
  const KDL_PERMFZ* prev_left;  // the previous NORMAL paragraph's measures
  const KDL_PERMFZ* prev_right;
  bool ul, shown;
  // A closing mark at the end of an underlined run, held back after the underline is closed; the
  // next gap or the line end writes it.
  int pending_punct;  // -1 none
  // The line height that the half-line counts of the 'k' and 'i' records are taken against.
  int16_t ref_height;
  int16_t font;
  int16_t mean_distance;
  int32_t prev_y;     // -1: none
  // The half-line count of the last 'v' record. An equal count writes nothing, and -1 forces the
  // next record out.
  int32_t last_halves;
  const KDL_PERMFZ* last_measure;
  int16_t spacing_font;
  // The bottom of the last heading, 'S' or 'T' zone that had a zone record; it starts at the page
  // origin and gives the space above the next 'T' zone.
  int32_t running_y;
  bool header_last;
  bool first_run;  // the zone's first run is still to come
  // Switches read from the engine in page_records: v24 turns on the position records 'r', 'h' and
  // 'q', v25 the 'w' keys, and v28 the 'l' boxes of words whose key is at most v13.
  int32_t v13 = 999, v24 = 0, v25 = 0, v28 = 0;
};
Fa s;

void put(int c) { out_putc(c & 0xFF); }

FA_LINE_PLACE place(const KDL_DOC_LINE* l) { return fa_line_place(s.page, l); }

// ---- records ----

void open_rec(uint8_t letter) {
  put('[');
  put(letter);
}
void opener(uint8_t letter) { open_rec(letter); }

// The constructor writes the bracket and letter, the destructor the closing bracket. Fields 12 and
// 3 of a 'v' record come out as [v12;3], with no separator before the first. A temporary closes at
// the end of its statement, but a named Rec stays open to the end of its scope, so nothing else
// may be written there.
struct Rec {
  bool first = true;
  explicit Rec(uint8_t letter) { open_rec(letter); }
  void sep() {
    if (!first) put(';');
    first = false;
  }
  Rec& num(int64_t v) {
    sep();
    char t[24];
    const int n = snprintf(t, sizeof t, "%ld", long(v < 0 ? 0 : v));
    for (int i = 0; i < n; ++i) put(t[i]);
    return *this;
  }
  // The length is cut to 16 bits before it is converted, so callers must keep it within that
  // range.
  Rec& pts(int32_t len) { return num(fa_to_points(int16_t(len))); }
  Rec& chr(int c) {
    sep();
    put(c);
    return *this;
  }
  // A quote inside the text is doubled, and a null string is written as an empty pair of quotes.
  Rec& str(const char* t) {
    sep();
    put('"');
    for (; t && *t; ++t) {
      if (*t == '"') put('"');
      put(*t);
    }
    put('"');
    return *this;
  }
  // A record without fields is its letter alone.
  ~Rec() {
    if (!first) put(']');
  }
};

// An index outside the table falls back to entry 0, so callers never get null.
KDL_FONT_ENTRY* font_entry(int f) { return f >= 0 && f < FA_FONTS ? &fa_fonts[f] : &fa_fonts[0]; }
int16_t height_of(int f) { return font_entry(f)->line_height; }

// ---- underline ----

void ul_show(bool want) {
  if (s.shown != want) {
    opener('U');
    s.shown = want;
  }
}
void ul_close(void) { ul_show(false); }
void punct_flush(void) {
  if (s.pending_punct >= 0) {
    put(s.pending_punct);
    s.pending_punct = -1;
  }
}

// ---- page records ----

void page_records(KDL_DOC_PAGE* p) {
  s.v25 = eng_value_get(25);
  s.v24 = eng_value_get(24);
  s.v28 = eng_value_get(28);
  s.v13 = eng_value_get(13);
  Rec('s').num(p->page_number).chr(p->orientation ? p->orientation : 'P')
      .chr(p->flow_flag == 2 ? 'F' : 'S').num(p->page_kind).num(p->deskew_angle)
      .num(p->page_word & 0x4 ? 1 : 0);
  // Edges are inclusive: a width of 2100 with origin 0 is a length of 2101 before conversion.
  Rec('d').pts(int32_t(p->width) - p->origin_x + 1).pts(int32_t(p->height) - p->origin_y + 1);
  // The ten layout measures: the tree keeps four (1 to 4); 5 to 10 are 0.
  int32_t m[11] = {};
  for (int i = 0; i < 4; ++i) m[i + 1] = p->layout_words[i];
  Rec r('m');
  // Measures are written in this order, not by number, so the four the tree keeps come out as
  // fields five to eight: 3, 4, 1, 2.
  for (int i : {5, 6, 7, 8, 3, 4, 1, 2, 9, 10}) r.pts(m[i]);
}

void objects_write(const KDL_DOC_PAGE* p) {
  for (const KDL_DOC_GRAPHIC* x = p->first_graphic; x; x = x->next)
    Rec('y').num(x->region_id).num(x->kind).pts(x->top).pts(x->left).pts(x->right).pts(x->bottom)
        .str(x->label);
}

// ---- zones ----

int16_t zone_left(const KDL_DOC_REGION* g) { return g->box_left == -2 ? s.page->origin_x : g->box_left; }
int16_t zone_right(const KDL_DOC_REGION* g) { return g->box_right == -2 ? s.page->width : g->box_right; }
int16_t zone_top(const KDL_DOC_REGION* g) { return g->box_top == -2 ? s.page->origin_y : g->box_top; }
int16_t zone_bottom(const KDL_DOC_REGION* g) {
  return g->box_bottom == -2 ? s.page->height : g->box_bottom;
}

// The height of the page object with that id; 0 when there is none.
int32_t object_height(int32_t id) {
  if (id < 0) return 0;
  // Both edges count: top 300 and bottom 900 give 601, and a box with its edges reversed gives 0.
  for (const KDL_DOC_GRAPHIC* x = s.page->first_graphic; x; x = x->next)
    if (x->region_id == id) return x->bottom >= x->top ? int32_t(x->bottom) - x->top + 1 : 0;
  return 0;
}

// Writes the 'k' record and moves the running height on. In the 'H', 'F' and 'S' groups the two
// lowest kinds share level 1, so 8 and 9 give 1, 10 gives 2 and 11 gives 3; 'C' and 'T' carry
// their kind_word instead. 'F' and 'C' zones leave running_y alone, so they do not affect the
// space above the text that follows.
void zone_record(const KDL_DOC_REGION* g) {
  const int kind = g->region_kind;
  char letter = 'T';
  int32_t level = 0, flag1 = 0, space = 0;
  if (kind >= 8 && kind <= 11) {
    letter = 'H', level = kind == 11 ? 3 : kind == 10 ? 2 : 1;
    s.running_y = g->bottom;
    s.header_last = true;
  } else if (kind >= 12 && kind <= 15) {
    letter = 'F', level = kind == 15 ? 3 : kind == 14 ? 2 : 1;
  } else if (kind >= 3 && kind <= 6) {
    letter = 'S', level = kind == 6 ? 3 : kind == 5 ? 2 : 1;
    s.running_y = g->bottom;
  } else if (kind == 2) {
    letter = 'C', level = g->kind_word;
  } else {
    letter = 'T', level = g->kind_word;
    flag1 = (g->region_flags & DOC_REGION_T_FLAG) ? 1 : 0;
    // After a heading, or with no height run up yet, the space is measured in lines of font 0.
    if (s.header_last || s.running_y == 0) {
      s.ref_height = fa_fonts[0].line_height;
      s.font = 0;
    }
    if (s.running_y < g->top) {
      // An object tied to the zone fills part of the gap and is taken off. With the running height
      // at 219, a top of 320 and no object, the gap is 101.
      int32_t d = int32_t(g->top) - s.running_y - object_height(g->second_format_value);
      if (d < 0) d = 0;
      if (d > 32767) d = 32767;
      // The added 1 keeps 0 for zones that do not start below the running height.
      space = fa_to_halves(int16_t(d), s.ref_height) + 1;
    }
    s.running_y = g->bottom;
    s.header_last = false;
  }
  // Text zones carry their section's columns (the layout pass's column
  // table: extra_count pairs of left and right edges).
  const auto* cols = (kind == 1 || kind == 7) ? static_cast<const int32_t*>(g->extra) : nullptr;
  // The untyped extra data is read as column edges for kinds 1 and 7 only; other kinds write a
  // count of 0 and no edges.
  const int ncols = cols ? g->extra_count : 0;
  Rec r('k');
  r.chr(letter).num(ncols).num(level).num(flag1).num(space).num(0).num(0);
  for (int i = 0; i < 2 * ncols; ++i) r.pts(cols[i]);
}

// The paragraph's current line counts as its end only when it lies in the same region and further
// down. Otherwise the first line is the end, so a paragraph reaching into another region is not
// followed there.
KDL_DOC_LINE* para_last(const KDL_PARA_ENTRY* e) {
  KDL_DOC_LINE* last = e->first_line;
  if (e->paras && e->paras->current_line && e->paras->current_line->region == e->first_line->region &&
      e->paras->current_line->line_number > last->line_number)
    last = e->paras->current_line;
  return last;
}

const KDL_PPD* para_ppd(const KDL_PARA_ENTRY* e) { return e && e->paras ? e->paras->descriptor : nullptr; }

// ---- paragraphs and tab groups in line order ----

int tabset_count(const KDL_DOC_REGION* g) {
  const KDL_TABSET_LIST* t = g->tab_descriptors;
  // The count is held to the size of the table, and a missing or empty list gives 0, so loops over
  // sets need no check of their own.
  return t && t->count > 0 ? (t->count < FA_TABSETS ? t->count : FA_TABSETS) : 0;
}

bool tabset_ok(const KDL_TABSET* t) { return t && t->first && t->last; }

// The zone's next item at or after the cursors: a paragraph (*para) or a
// tab set (*set); false when none is left.
struct Items {
  KDL_PARA_ENTRY* para;
  int set;
};
// Merges two lists that are each in line order, by the line number of their first lines. On a tie
// the paragraph goes first. Only the cursor of the item returned moves on, so the other one is
// compared again at the next call.
bool next_item(const KDL_DOC_REGION* g, Items* at, KDL_PARA_ENTRY** para, KDL_TABSET** set) {
  *para = nullptr;
  *set = nullptr;
  KDL_TABSET* t = nullptr;
  while (at->set < tabset_count(g) && !tabset_ok(t = g->tab_descriptors->sets[at->set])) ++at->set;
  // The loop above can run out with t still holding the last unusable set; this keeps it from
  // being returned.
  if (at->set >= tabset_count(g)) t = nullptr;
  if (at->para && (!t || at->para->first_line->line_number <= t->first->line_number)) {
    *para = at->para;
    at->para = at->para->next;
    return true;
  }
  if (t) {
    *set = t;
    ++at->set;
    return true;
  }
  return false;
}

bool in_tabset(const KDL_DOC_REGION* g, const KDL_DOC_LINE* l) {
  for (int i = 0; i < tabset_count(g); ++i) {
    const KDL_TABSET* t = g->tab_descriptors->sets[i];
    if (tabset_ok(t) && t->first->line_number <= l->line_number && t->last->line_number >= l->line_number)
      return true;
  }
  return false;
}

// Writes the zone's place, size and the four distances from its edges to the text, first in
// points, then the size and distances again in half cells and half lines of the zone's leading
// font.
void zone_head(KDL_DOC_REGION* g) {
  const int16_t left = zone_left(g), right = zone_right(g), top = zone_top(g), bottom = zone_bottom(g);
  const int32_t width = int32_t(right) - left + 1, height = int32_t(bottom) - top + 1;
  const KDL_PPD* d = para_ppd(g->paragraphs);
  // A zone without a described first paragraph is measured in font 0.
  int font = d ? d->primfont : 0;
  // A zone whose first line is a tab line takes its tab descriptor's font.
  if (const KDL_DOC_LINE* first = fa_first_live(g); first && tabset_count(g) > 0) {
    const KDL_TABSET* t = g->tab_descriptors->sets[0];
    if (tabset_ok(t) && t->first == first && t->descriptor) font = t->descriptor->primfont;
  }
  const KDL_FONT_ENTRY* f = font_entry(font);
  const KDL_DOC_LINE* first = fa_first_live(g);
  const KDL_DOC_LINE* last = fa_last_live(g);
  const int32_t text_start = g->least_line_left == -2 ? 0 : int32_t(g->least_line_left) - left;
  // Without a known right end the text is taken to fill the zone, which makes the right distance
  // 0.
  const int32_t text_end = g->greatest_line_right == -2 ? width - 1 : int32_t(g->greatest_line_right) - left;
  // For a box from 200 to 1800 whose longest line ends at 900, the width is 1601, text_end 700 and
  // the right distance 1601 - 1 - 700 = 900.
  const int32_t f3 = width, f4 = height, f5 = text_start, f6 = width - 1 - text_end;
  const int32_t f7 = first ? place(first).baseline - top : 0;
  int32_t f8 = last ? height - 1 - (place(last).baseline - top) : 0;
  // The last baseline may lie below the zone's bottom edge; the distance is then 0.
  if (f8 < 0) f8 = 0;
  const int16_t lh = f->line_height;
  Rec r('z');
  r.pts(int32_t(left) - s.page->origin_x).pts(int32_t(top) - s.page->origin_y).pts(f3).pts(f4);
  r.pts(f5).pts(f6).pts(f7).pts(f8);
  const auto cells = [&](int32_t v) { return fa_to_half_cells(int16_t(v), f); };
  const auto halves = [&](int32_t v) { return fa_to_halves(int16_t(v), lh); };
  r.num(cells(f3)).num(halves(f4)).num(cells(f5)).num(cells(f6)).num(halves(f7)).num(halves(f8));
}

// ---- spacing ----

void spacing_write(const KDL_DOC_LINE* l) {
  const int16_t lh_spacing = height_of(s.spacing_font);
  int32_t distance;
  int16_t base;
  if (s.prev_y >= 0) {
    distance = place(l).baseline - s.prev_y;
    if (distance < -32768) distance = -32768;
    if (distance > 32767) distance = 32767;
    // The mean of the shared measure replaces the distance measured here, so items under one
    // measure write the same value despite small differences on the page.
    const KDL_PERMFZ* m = fa_permfz_get(int16_t(distance), 6, s.spacing_font);
    if (m) {
      const int16_t mean = fa_mean(m);
      if (mean >= 0) distance = mean;
      // Another measure forces a record even if it rounds to the same number of half lines.
      if (m != s.last_measure) s.last_halves = -1;
      s.last_measure = m;
    }
    // A line with a drop capital never gets less than its own line height.
    if (l->drop_capital && distance < height_of(l->starting_font)) distance = height_of(l->starting_font);
    // The previous item's mean distance serves as the unit only when it is plausible for the font.
    // For a line height of 41 that is 20 to 51; outside it, as for the -2 of an item without a
    // measure, the line height is used.
    base = (s.mean_distance >= lh_spacing / 2 && s.mean_distance <= lh_spacing * 5 / 4) ? s.mean_distance
                                                                                          : lh_spacing;
  } else {
    // The first item of a zone has nothing above it to measure from, so only a drop capital gets a
    // record there.
    if (!l->drop_capital) return;
    distance = height_of(l->starting_font);
    base = lh_spacing;
  }
  const int32_t halves = fa_to_halves(int16_t(distance), base);
  if (halves == s.last_halves) return;
  s.last_halves = halves;
  Rec('v').pts(distance).num(halves);
}

// ---- text ----

bool closing_punct(uint8_t c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')';
}

KDL_DOC_MARK* marks_at(KDL_DOC_MARK* m, int pos) {
  while (m && int(m->position) < pos) m = m->next;
  return m;
}

// The marks standing at pos from *cursor on: 'U' switches the state, 'i' is
// skipped, the others are written as stored.
void marks_write(KDL_DOC_MARK** cursor, int pos) {
  KDL_DOC_MARK* m = marks_at(*cursor, pos);
  // Several marks may share a position and all are taken. 'U' changes just the wanted state here;
  // the toggle itself waits for the next character, so two at one position cancel and write
  // nothing.
  while (m && int(m->position) == pos) {
    if (m->letter == 'U') {
      s.ul = !s.ul;
    } else if (m->letter != 'i') {
      KDL_DOC_RECORD r{m->letter, 0, nullptr};
      write_record_open(&r);
    }
    m = m->next;
  }
  *cursor = m;
}

void element_records(int16_t key, int16_t l, int16_t t, int16_t r, int16_t b) {
  if (s.v25) Rec('w').num(key);
  if (s.v28 && key <= s.v13) Rec('l').num(l).num(r).num(t).num(b);
}

// The cursors of one line. Marks and font changes are passed only forwards, and a copy can look
// ahead without disturbing the original.
struct Walk {
  KDL_DOC_LINE* line;
  KDL_DOC_MARK* marks;
  KDL_DOC_CHANGE* fonts;
  bool unreadable;
  const KDL_TABSET* set = nullptr;  // in a tab group
  int last_stop = -1;               // the stop last written on the line
};

// Writes the characters from one gap to the next, with the records that precede them. Both
// positions are inclusive cell indexes of the region, and before is the gap in front of the run,
// null for the line's first.
void run_write(Walk& W, int from, int to, const KDL_DOC_WHITE* before) {
  const KDL_DOC_REGION* g = W.line->region;
  if (s.first_run) {
    s.first_run = false;
    // The zone's first run names its font even without a change there, so a reader knows it from
    // the start.
    s.font = fa_font_at_pos(g, int16_t(from));
    font_entry(s.font)->flags |= 0x1;
    Rec('f').num(s.font);
  } else {
    while (W.fonts && W.fonts->position < from) W.fonts = W.fonts->next;
    if (W.fonts && W.fonts->position == from) {
      const int f = W.fonts->value;
      // A change to an undefined font is passed over and the font written before stays in force.
      if (f >= 0 && f < FA_FONTS && fa_fonts[f].column_width != FA_EMPTY_FONT) {
        fa_fonts[f].flags |= 0x1;
        s.font = int16_t(f);
        Rec('f').num(f);
      }
      W.fonts = W.fonts->next;
    }
  }
  if (before)
    element_records(before->word_key, before->word_left, before->word_top, before->word_right,
                    before->word_bottom);
  else
    element_records(W.line->key, W.line->word_left, W.line->word_top, W.line->word_right,
                    W.line->word_bottom);
  if (g->text)
    for (int pos = from; pos <= to && pos < g->cell_count; ++pos) {
      // Marks come before the character at their position, so a 'U' there already applies to that
      // character.
      marks_write(&W.marks, pos);
      const uint8_t c = g->text[pos].code;
      // A single '[' in the tree, an object or a line that could not be read is written as 'E'.
      // Only a doubled '[' inside the run is a real bracket, as a single one would look like the
      // start of a record.
      if (W.unreadable || c == DOC_OBJECT_CODE || (c == '[' && !(pos < to && g->text[pos + 1].code == '['))) {
        ul_show(s.ul);
        opener('E');
        continue;
      }
      if (c == '_' || (pos == to && closing_punct(c) && s.ul)) {
        ul_close();
        if (c != '_') {
          s.pending_punct = c;
          continue;
        }
        put(c);
        continue;
      }
      ul_show(s.ul);
      if (c == '[') {
        put('[');
        put('[');
        // Skips the second cell of the pair, which was written together with the first.
        ++pos;
        continue;
      }
      put(c);
    }
  if (s.v24 && before)
    Rec('h').num(before->start + place(W.line).dx).num(int32_t(before->end) - before->start);
}

// The stop of the word after w, when it is a later stop than the last one
// written on the line; -1 otherwise.
int stop_after(const Walk& W, const KDL_DOC_WHITE* w) {
  int index = -1;
  if (!W.set || !fa_at_tab_stop(w, W.line, W.set, &index)) return -1;
  // A stop at or before the last one written would send the reader backwards, so such a gap falls
  // through to plain blanks.
  return index > W.last_stop && index < W.set->count && index < FA_TAB_STOPS ? index : -1;
}

uint8_t decimal_separator(void) {
  const char* v = reinterpret_cast<const char*>(eng_value_get_ptr(35));
  return v && v[0] ? uint8_t(v[0]) : '.';
}

void blanks(int32_t n) {
  for (int32_t i = 0; i < n; ++i) put(' ');
}

void stop_write(Walk& W, const KDL_DOC_WHITE* w, int index) {
  const KDL_TABSET_STOP& st = W.set->stops[index];
  const KDL_DOC_LINE* l = W.line;
  const int font = fa_font_at_pos(l->region, w->position);
  // The stop's x is held inside the gap, so the blanks before and after it add up to the gap and
  // neither part is negative.
  int16_t x = fa_stop_x(st);
  if (x < w->start) x = w->start;
  if (x > w->end) x = w->end;
  // The governed text: from the word after w to the next gap at a stop.
  const int from = w->position;
  int end = l->last_index;
  // The copy lets the search treat this stop as written already without changing the line's own
  // state.
  Walk probe = W;
  probe.last_stop = index;
  for (const KDL_DOC_WHITE* n = w->next; n; n = n->next)
    if (stop_after(probe, n) >= 0) {
      end = n->position - 1;
      break;
    }
  // Left stops keep this value and so count no characters before the point.
  int point = from;  // the alignment point
  if (st.type == FA_TAB_RIGHT) {
    point = end + 1;
  } else if (st.type == FA_TAB_CENTRE) {
    // For cells 10 to 14 the point is 10 + 5 / 2 = 12, which puts two characters before it.
    point = from + (end + 1 - from) / 2;
  } else if (st.type == FA_TAB_DECIMAL) {
    const uint8_t dec = decimal_separator();
    // Without a separator the whole text stands before the point, as for a right stop; "12.50" at
    // 10 to 14 finds it at 12 and gives two characters.
    point = end + 1;
    for (int p = from; p <= end && l->region->text && p < l->region->cell_count; ++p)
      if (l->region->text[p].code == dec) {
        point = p;
        break;
      }
  }
  if (point < from) point = from;
  const int32_t chars = point - from;
  // Cells are the characters plus the blank cells of gaps among them. The test on chars avoids
  // asking for a range that ends before it starts.
  const int32_t cells = chars > 0 ? chars + fa_cells_in_range(l, int16_t(from), int16_t(point - 1)) : 0;
  // The underline is closed and the held mark written before the blanks, so that the mark stays
  // with its word.
  ul_close();
  punct_flush();
  blanks(fa_cells_between(w->start, x, 0, font));
  // The second character is taken only after a first one, and the final 0 ends the string in any
  // case.
  char leader[3] = {char(st.leader[0]), char(st.leader[0] ? st.leader[1] : 0), 0};
  Rec('b').num(index + 1).str(leader).num(chars).num(cells);
  blanks(fa_cells_between(x, w->end, 0, font));
  W.last_stop = index;
}

// Writes a gap in one of three ways: as a stop of the tab set, as 'T' for a normal paragraph's
// leading tab, or as blanks.
void gap_write(Walk& W, const KDL_DOC_WHITE* w, bool normal) {
  if (const int index = stop_after(W, w); index >= 0) {
    stop_write(W, w, index);
    return;
  }
  if (normal && w == W.line->leading_tab_gap) {
    const bool on = s.ul && s.shown;
    punct_flush();
    // The tab takes the state it needs by itself: underlined for an underscore leader, plain
    // otherwise. Where that differs from the present state it stands between two 'U's, which
    // leaves the state as it was, so `shown` stays right without being touched.
    if (fa_underscore_leader(w, false) ? !on : on) {
      opener('U');
      opener('T');
      opener('U');
    } else {
      opener('T');
    }
    return;
  }
  int32_t cells = fa_cells_between(w->start, w->end, 0, fa_font_at_pos(W.line->region, w->position));
  // At least one blank is written, however narrow the gap, so that two words never run together.
  if (cells <= 0) cells = 1;
  ul_close();
  punct_flush();
  for (int32_t i = 0; i < cells; ++i) put(' ');
}

// Alternates runs and gaps. The last turn has no white and takes the run up to the line's last
// cell.
void words_write(Walk& W, bool normal, int depth) {
  KDL_DOC_LINE* l = W.line;
  int pos = l->first_index;
  const KDL_DOC_WHITE* before = nullptr;
  for (const KDL_DOC_WHITE* w = l->first_white;; w = w->next) {
    const int end = w ? w->position - 1 : l->last_index;
    if (depth < kKeyedDepth)
      if (KDL_DOC_LINE* k = fa_take_keyed(l, before); k && k != l && k->region == l->region) {
        // A line keyed to this word is written in front of it, with cursors of its own and no tab
        // set, so its gaps can only become 'T' or blanks.
        Walk K{k, k->first_mark, l->region->first_font_change, W.unreadable};
        words_write(K, normal, depth + 1);
      }
    // Two gaps at one position leave no cells between them; the run is skipped and the position
    // stays.
    if (end >= pos) {
      run_write(W, pos, end, before);
      pos = end + 1;
    }
    if (!w) break;
    gap_write(W, w, normal);
    before = w;
  }
}

// Writes one line without its end record, which the caller adds. The underline is closed and the
// held mark written here, before that end.
void line_write(KDL_DOC_LINE* l, bool normal, const KDL_TABSET* set = nullptr) {
  // The tree's mark for a line recognition could not read: every
  // character of it is 'E'.
  Walk W{l, l->first_mark, l->region->first_font_change, (l->line_flags & DOC_LINE_UNRELIABLE) != 0};
  W.set = set;
  const FA_LINE_PLACE at = place(l);
  if (s.v24) Rec('r').num(at.baseline).num(at.left);
  if (const KDL_DOC_DROPCAP* d = l->drop_capital)
    Rec('u').pts(d->right).pts(d->bottom).pts(d->left).pts(d->kind).num(d->top).num(d->value);
  words_write(W, normal, 0);
  // Records left after the last character.
  for (KDL_DOC_MARK* m = W.marks; m; m = m->next) {
    if (m->letter == 'U') {
      s.ul = !s.ul;
    } else if (m->letter != 'i') {
      KDL_DOC_RECORD r{m->letter, 0, nullptr};
      write_record_open(&r);
    }
  }
  ul_close();
  punct_flush();
  if (s.v24) Rec('q').num(at.right);
}

// ---- paragraphs ----

const KDL_PERMFZ* right_limit(const KDL_PPD* d) {
  return d ? d->ppdfz[d->jrule == FA_RAGGED ? 5 : 4] : nullptr;
}

// The paragraph after a list item belongs to the list if it is NORMAL and its left and right
// measures, where it has them, are the very ones the list was opened with. No descriptor ends the
// list.
bool continues_list(const KDL_PPD* d) {
  if (!d || d->type != FA_NORMAL) return false;
  const KDL_PERMFZ* left = d->ppdfz[2];
  const KDL_PERMFZ* right = right_limit(d);
  if (left && left != s.list_left) return false;
  if (right && right != s.list_right) return false;
  return true;
}

void para_write(KDL_DOC_REGION* g, KDL_PARA_ENTRY* e, const KDL_PARA_ENTRY* next_para) {
  KDL_DOC_LINE* first = e->first_line;
  KDL_DOC_LINE* last = para_last(e);
  const KDL_PPD* d = para_ppd(e);
  if (!(first->line_flags & DOC_LINE_SKIP)) spacing_write(first);
  const bool normal = !d || d->type == FA_NORMAL;
  if (normal) {
    const KDL_PERMFZ* left = d ? d->ppdfz[2] : nullptr;
    const KDL_PERMFZ* right = right_limit(d);
    // A list opens where a paragraph shares the right measure of the NORMAL one before it but
    // starts further right.
    if (!s.list_open && s.prev_left && s.prev_right && left && right == s.prev_right &&
        fa_mean(left) > fa_mean(s.prev_left)) {
      opener('K');
      s.list_open = true;
      s.list_left = left;
      s.list_right = right;
    }
    // While a list is open the measures of the paragraph before it are kept, so that the first
    // paragraph after the list is compared with that one and not with a list item.
    if (!s.list_open) {
      s.prev_left = left;
      s.prev_right = right;
    }
    Rec('p').num(d ? d->compid : 0);
  } else {
    // Other types carry their length in cells, summed over the lines as characters plus the blank
    // cells of their gaps.
    int32_t length = 0;
    for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l))
      length += (l->last_index - l->first_index + 1) + fa_cells_in_range(l, l->first_index, l->last_index);
    Rec('c').num(d->compid).num(length);
  }
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    // A line marked as written is passed over. The mark is set before the line is written, so it
    // already stands while the line's keyed lines are looked up.
    if (out_line_written(l)) continue;
    out_line_written_set(l, 1);
    line_write(l, normal);
    opener(l == last || l->line_number >= last->line_number ? 'N' : 'R');
  }
  // Left for spacing_write of the next item: the baseline to measure from, the font, and the usual
  // distance, with -2 for none.
  s.prev_y = place(last).baseline;
  s.spacing_font = last->starting_font;
  s.mean_distance = d && d->ppdfz[0] ? fa_mean(d->ppdfz[0]) : -2;
  // The decision needs the paragraph that follows, which may lie in a later zone; when there is
  // none, the list ends here.
  if (s.list_open && !continues_list(para_ppd(next_para))) {
    opener('L');
    s.list_open = false;
  }
  (void)g;
}

// Does for a tab set what para_write does for a paragraph, but with an 'e' record, without leading
// tabs, and without touching the list state: a list open before the group stays open after it.
void tab_group_write(KDL_TABSET* set) {
  KDL_DOC_LINE* first = set->first;
  KDL_DOC_LINE* last = set->last;
  const KDL_TPD* d = set->descriptor;
  if (!(first->line_flags & DOC_LINE_SKIP)) spacing_write(first);
  Rec('e').num(d ? d->compid : 0);
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    if (out_line_written(l)) continue;
    out_line_written_set(l, 1);
    line_write(l, false, set);
    opener(l == last || l->line_number >= last->line_number ? 'N' : 'R');
  }
  s.prev_y = place(last).baseline;
  s.spacing_font = last->starting_font;
  s.mean_distance = d && d->ivspfz ? fa_mean(d->ivspfz) : -2;
}

// Writes a zone in a fixed order: the 'z' measures, the 'x' list of its items, a drop capital's
// 'i', then the items themselves.
void zone_body(KDL_DOC_REGION* g) {
  s.region = g;
  s.first_run = true;
  s.ul = s.shown = false;
  s.prev_y = -1;
  s.last_halves = -1;
  zone_head(g);
  // Make sure every shown line stands in a paragraph.
  for (KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l)) {
    bool covered = false;
    for (KDL_PARA_ENTRY* e = g->paragraphs; e && !covered; e = e->next)
      covered = e->first_line->line_number <= l->line_number && para_last(e)->line_number >= l->line_number;
    // Lines in neither a paragraph nor a tab set get a paragraph now. It must happen before the
    // 'x' record, which lists the items the loop below will write.
    if (!covered && !in_tabset(g, l)) fa_paragraph_get(l, FA_NORMAL);
  }
  {
    // The block ends the record: its closing bracket is written when r leaves the scope, before
    // the next record opens.
    Rec r('x');
    Items at{g->paragraphs, 0};
    KDL_PARA_ENTRY* e;
    KDL_TABSET* t;
    while (next_item(g, &at, &e, &t)) {
      if (e) {
        const KDL_PPD* d = para_ppd(e);
        r.num(d ? d->compid : 0);
      } else {
        r.num(t->descriptor ? t->descriptor->compid : 0);
      }
    }
  }
  const KDL_DOC_LINE* first = fa_first_live(g);
  if (first && first->drop_capital) {
    const int16_t lh = height_of(first->starting_font);
    // Uses the reference height from before this zone; the zone's own is set only below.
    Rec('i').pts(lh).num(fa_to_halves(lh, s.ref_height));
  }
  if (g->region_kind == 1) {
    const KDL_DOC_LINE* last = fa_last_live(g);
    s.font = last ? (last->first_font_change ? last->first_font_change->value : last->starting_font) : 0;
  } else {
    s.font = 0;
  }
  s.ref_height = height_of(s.font);
  Items at{g->paragraphs, 0};
  KDL_PARA_ENTRY* e;
  KDL_TABSET* t;
  while (next_item(g, &at, &e, &t)) {
    if (t) {
      tab_group_write(t);
      continue;
    }
    const KDL_PARA_ENTRY* next = e->next;
    // The search runs on into later regions, so that a list can continue across a zone's end.
    if (!next)
      for (const KDL_DOC_REGION* n = g->next; n && !next; n = n->next) next = n->paragraphs;
    para_write(g, e, next);
  }
  if (g->region_kind == 1 && (g->region_flags & DOC_REGION_END)) opener('X');
}

// Zone groups by type, in page order within each.
bool in_group(int kind, int group) {
  switch (group) {
    case 0: return kind == 2;
    case 1: return kind >= 8 && kind <= 11;
    case 2: return kind >= 12 && kind <= 15;
    case 3: return kind >= 3 && kind <= 6;
    default: return !(kind == 2 || (kind >= 3 && kind <= 6) || (kind >= 8 && kind <= 15));
  }
}

// Two missing neighbours, or zones that are not cells, never count as one table, which makes the
// first and last cell of each table stand out.
bool same_table(const KDL_DOC_REGION* a, const KDL_DOC_REGION* b) {
  return a && b && (a->region_flags & DOC_REGION_CELL) && (b->region_flags & DOC_REGION_CELL) &&
         a->table == b->table;
}

struct Entry {
  out_byte_fn saved;
  bool ok;
};

Entry entry_begin(KDL_DOC_PAGE* page) {
  Entry e{out_byte_proc, false};
  // Allocated before anything is changed, so that a failure leaves the output state as it was; the
  // caller then returns without writing.
  s.work = static_cast<uint8_t*>(fa_alloc(kWorkBuffer));
  if (!s.work) return e;
  e.ok = true;
  out_byte_proc = out_putc;
  s.page = page;
  s.last_measure = nullptr;
  s.list_open = false;
  s.prev_left = s.prev_right = nullptr;
  s.pending_punct = -1;
  fa_fonts[0].flags |= 0x1;
  s.ref_height = fa_fonts[0].line_height;
  s.font = 0;
  s.running_y = page->origin_y;
  s.header_last = false;
  s.spacing_font = 0;
  s.mean_distance = -2;
  fa_table_emitters_by_kind[2] = out_fa_table_emitters;
  if (out_header_pending) out_fa_header();
  // The page records go out once per page, however many of its regions are written one by one.
  if (!(page->page_mark & 0x1)) {
    page_records(page);
    page->page_mark |= 0x1;
  }
  return e;
}

void entry_end(const Entry& e) {
  mem_free(s.work);
  s.work = nullptr;
  // Gives the byte output back to whoever held it before the entry.
  if (e.ok) out_byte_proc = e.saved;
}

// ---- table emitters ----

void tb_begin(int32_t, int columns, int, int zero, const int32_t* extents, int16_t, int16_t, int16_t,
              int16_t) {
  Rec r('j');
  r.num(columns).num(zero);
  // Two edges for each column, so extents must hold twice the column count.
  for (int i = 0; i < 2 * columns; ++i) r.pts(extents[i]);
}
void tb_row(int zero, int columns, const int16_t* cells) {
  Rec r('o');
  r.pts(zero);
  // Four values for each column, written as plain numbers and not as points.
  for (int i = 0; i < 4 * columns; ++i) r.num(cells[i]);
}
void tb_cell(int32_t, int column, int span, int rows, int flag, int a, int b, int c) {
  Rec r('t');
  for (int v : {column, span, rows, flag, a, b, c}) r.num(v);
}
void tb_end(void) { opener('A'); }

}  // namespace

const FA_TABLE_EMITTERS out_fa_table_emitters = {tb_begin, tb_row, tb_cell, tb_end};

void out_fa_header(void) {
  const bool named = (doc_info.document_flags & 0x1) != 0;
  Rec('a').str("FA0.10X").str(named ? doc_info.document_name : "");
  // The name is used up: a later header carries an empty one unless the flag is set again.
  if (named) doc_info.document_flags &= ~uint16_t(0x1);
  out_header_pending = 0;
}

void out_fa_page(KDL_DOC_PAGE* page) {
  if (!page) return;
  const Entry e = entry_begin(page);
  if (!e.ok) return;
  objects_write(page);
  for (KDL_DOC_REGION* g = page->first_region; g;) {
    KDL_DOC_REGION* next = g->next;
    // Zones without paragraphs and tab sets are removed from the tree itself, not just left out,
    // so the page is changed by being written. The next pointer is read first because g is freed.
    if (!g->paragraphs && !g->tab_descriptors) doc_region_unlink_free(page, g);
    g = next;
  }
  static const int kWith4[] = {0, 1, 2, 3, 4}, kWithout4[] = {1, 3, 4, 0, 2};
  // With the bit set the groups run 'C', 'H', 'F', 'S', then the rest; without it 'H', 'S', the
  // rest, 'C' and 'F'.
  const int* order = (page->page_word & 0x4) ? kWith4 : kWithout4;
  for (int k = 0; k < 5; ++k) {
    KDL_DOC_REGION* prev = nullptr;
    for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
      if (!in_group(g->region_kind, order[k])) continue;
      if (g->region_flags & DOC_REGION_KIND_RECORD) zone_record(g);
      const bool cell = order[k] == 4 && (g->region_flags & DOC_REGION_CELL);
      if (cell) {
        // A table is begun at its first cell zone and ended after the last: prev is the zone
        // written before in this group, g->next the neighbour in the page list.
        if (!same_table(prev, g)) fa_table_begin(g);
        fa_table_cells(g);
      }
      zone_body(g);
      if (cell) fa_table_end(g, !same_table(g, g->next));
      prev = g;
    }
  }
  // A list still open at the end is closed here, so each 'K' has its 'L' within the entry.
  if (s.list_open) opener('L');
  s.list_open = false;
  Rec('n').chr(page->single_flow ? 'R' : 'O');
  entry_end(e);
}

// Writes one region, or all of the current page's when given null, in list order and without zone,
// object or table records or the closing 'n'.
void out_fa_region(KDL_DOC_REGION* region) {
  KDL_DOC_PAGE* page = doc_page;
  const Entry e = entry_begin(page);
  if (!e.ok) return;
  for (KDL_DOC_REGION* g = region ? region : page->first_region; g; g = g->next) {
    zone_body(g);
    if (region) break;
  }
  if (s.list_open) opener('L');
  s.list_open = false;
  entry_end(e);
}
