// kpag.cpp: tagged document text in mode E (output kind 1) and mode L
// (output kind 3, the mode the engine reads back).
//
//   writer:    out_kpag_page, out_kpag_region, out_kpag_l_page,
//              out_kpag_l_region, out_kpag_header, out_kpag_record
//   content:   region_content (E), region_content_l (L), para_write,
//              line_write, run_write, gap_write
//   records:   the field array (fld_num, fld_chr, fld_str) and the records
//              of the page, regions, pictures, rules and fonts
//   tables:    out_kpag_table_emitters
//   fields:    write_record_open, write_field, write_quoted_string,
//              write_number
//
// Coordinates are written as page positions, whichever form the page holds
// its lines in (fa_line_place): an 's' carries the region's x origin and
// the line's x relative to it, and a gap its own start on the page.
//
// Each mode has its own state record (w points at the one writing); the
// character runs, marks, underline and gap records are shared. Where the
// engine's reader reads a field otherwise than mode E writes it (a region's
// height, a font's second attribute), mode L writes what the reader reads
// back.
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

// Capacity of the field array. fld drops a field past it without a sign, so the loops that write a
// variable number of fields also test it.
constexpr int kFields = DOC_MAX_FIELDS;
// The listing helpers' results are read from index 1 up to their count, so 2001 slots leave room
// for 2000 codes.
constexpr int kCodes = 2001;
constexpr uint16_t kUnderscoreClass = 0x4000;
// Bounds the mutual recursion of words_write and keyed_write.
constexpr int kKeyedDepth = 8;

// Everything one mode remembers while writing. The two instances live as long as the program, and
// begin resets only part of them: the line end and the settings copied with 'p' stay in force for
// later region calls on the same page.
struct Kpag {
  explicit Kpag(bool l) : mode_l(l) {}
  bool mode_l;
  const KDL_DOC_REGION* prev_written = nullptr;  // mode L: where tables begin
  // Owned, as is codes; both exist only between begin and end. A string field holds the caller's
  // pointer, so the text must stay alive until the record is written.
  KDL_DOC_FIELD* fields = nullptr;
  int32_t* codes = nullptr;  // flag codes of 'v' (list_flag_codes writes from [1])
  int n = 0;
  KDL_DOC_PAGE* page = nullptr;
  KDL_DOC_REGION* region = nullptr;
  const char* eol = "\r\n";
  // Settings copied when 'p' is written.
  int32_t v13 = 999, v14 = 0, v21 = 0, v25 = 0, v26 = 0, v27 = 0, v28 = 0;
  // ul is the underline as the marks give it. us says the last character counted as an underscore,
  // for which no 'U' stays open, so a 'U' is open in the output only while ul is set and us is
  // not. reopen carries an underline into the next line's first word. owed asks for the 'U' that
  // ends one written ahead of a gap. unreliable covers the next run only.
  bool ul = false, us = false, reopen = false, owed = false, unreliable = false;
  bool font_pending = false;
  // Set for an underlined last character of a run, so that a 'U' closing the underline at the gap
  // can go out before it.
  int held = -1;  // held-back character, -1 none
  // Number of tab stops already passed on the line being written; the next gap reports its stop
  // relative to this.
  int16_t tab_count = 0;
  int16_t font = 0;
  const KDL_TABSET* set = nullptr;  // the tabular group being written
};
Kpag state_e(false), state_l(true);
// The state the helpers below work on; begin must have chosen it before they are called.
Kpag* w = &state_e;

// The line's positions on the page, in whichever form the page holds them.
FA_LINE_PLACE place(const KDL_DOC_LINE* l) { return fa_line_place(w->page, l); }

void put(int c) { out_putc(c & 0xFF); }
void puts_raw(const char* s) {
  while (*s) put(*s++);
}
void eol(void) { puts_raw(w->eol); }

void eol_choose(void) {
  switch (eng_value_get(23)) {
    case 1: w->eol = "\n"; break;
    case 2: w->eol = "\r"; break;
    default: w->eol = "\r\n";
  }
}

// ---- field array ----

void fld(uint16_t kind, intptr_t value) {
  if (!w->fields || w->n >= kFields) return;
  w->fields[w->n].kind = kind;
  w->fields[w->n].value = value;
  w->n++;
}
void fld_num(int32_t v) { fld(DOC_FIELD_INT, v); }
void fld_chr(int c) { fld(DOC_FIELD_CHAR, c & 0xFF); }
void fld_str(const char* s) { fld(DOC_FIELD_STRING, reinterpret_cast<intptr_t>(s)); }
void rec(uint8_t letter) { out_kpag_record(letter, w->n); }
// The line end goes before the record, not after it, so whatever follows the record continues on
// the same line.
void rec_eol(uint8_t letter) {
  eol();
  rec(letter);
}
// A record without fields or ']'. It is used for upper-case letters, which end at the letter
// itself.
void bare(uint8_t letter) {
  put('[');
  put(letter);
}

// Both arrays or neither: when one allocation fails the other is given back, so the field pointer
// alone tells fld whether it can store.
bool arrays_alloc(void) {
  w->fields = static_cast<KDL_DOC_FIELD*>(fa_alloc(sizeof(KDL_DOC_FIELD) * kFields));
  w->codes = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * kCodes));
  w->n = 0;
  if (w->fields && w->codes) return true;
  mem_free(w->fields);
  mem_free(w->codes);
  w->fields = nullptr;
  w->codes = nullptr;
  return false;
}
void arrays_free(void) {
  mem_free(w->fields);
  mem_free(w->codes);
  w->fields = nullptr;
  w->codes = nullptr;
  w->n = 0;
}

// Null for an index outside the font table, which lets callers pass font numbers from the document
// unchecked.
KDL_FONT_ENTRY* font_entry(int f) { return f >= 0 && f < FA_FONTS ? &fa_fonts[f] : nullptr; }
int16_t line_height_of(int f) {
  const KDL_FONT_ENTRY* e = font_entry(f);
  return e ? e->line_height : 0;
}
bool font_usable(int f) {
  const KDL_FONT_ENTRY* e = font_entry(f);
  return e && e->column_width != FA_EMPTY_FONT;
}

// Distance in line heights, rounded and held within 1..3 (1 for a height
// that is not positive).
int32_t spacing_of(int32_t distance, int16_t height) {
  if (height <= 0) return 1;
  // Adding half the height rounds to the nearest line: distance 100 at height 42 gives 121 / 42 =
  // 2, while distance 20 gives 41 / 42 = 0, which is raised to 1.
  int32_t s = (distance + height / 2) / height;
  return s < 1 ? 1 : s > 3 ? 3 : s;
}

// ---- page-level records ----

void header_write(void) {
  eol_choose();
  fld_str("KPAG.10.0");
  fld_chr(w->mode_l ? 'L' : 'E');
  fld_str("KDL10.1b");
  rec_eol('a');
  // The document name goes out once. Clearing the bit makes a later header carry an empty name
  // until the bit is set again.
  if (doc_info.document_flags & 0x1) {
    fld_str(doc_info.document_name);
    doc_info.document_flags &= ~uint16_t(0x1);
  } else {
    fld_str("");
  }
  rec_eol('d');
  // Cleared here so that pending_records doesn't repeat the header on the next page or region.
  out_header_pending = 0;
}

// The engine values are copied at this moment and used for all the page's content, so a change
// made between two region calls has no effect until the next 'p'.
void page_record_write(KDL_DOC_PAGE* p) {
  w->v25 = eng_value_get(25);
  w->v27 = eng_value_get(27);
  w->v26 = eng_value_get(26);
  w->v28 = eng_value_get(28);
  w->v13 = eng_value_get(13);
  w->v14 = eng_value_get(14);
  w->v21 = eng_value_get(21);
  fld_num(p->page_number);
  fld_chr(p->orientation);
  fld_num(p->page_kind);
  fld_chr(p->flow_flag == 2 ? 'F' : 'S');
  fld_num(p->deskew_angle);
  fld_num(p->skew_applied);
  fld_num(p->origin_x);
  fld_num(p->origin_y);
  fld_num(p->width);
  fld_num(p->height);
  rec_eol('p');
  // Marks the page record as written; pending_records tests this bit.
  p->page_mark |= 0x1;
}

// The header must come before the page record. A null page still gets the header.
void pending_records(KDL_DOC_PAGE* p) {
  if (out_header_pending) header_write();
  if (p && !(p->page_mark & 0x1)) page_record_write(p);
}

void region_record_write(const KDL_DOC_REGION* g) {
  fld_num(g->region_id);
  fld_num(g->order);
  fld_num(g->top);
  // Mode L counts both edge rows: top 100 and bottom 149 give 49 in mode E and 50 in mode L.
  fld_num(int32_t(g->bottom) - g->top + (w->mode_l ? 1 : 0));
  fld_chr(g->origin == 1 ? 'M' : 'A');
  fld_str(g->begin_text);
  fld_str(g->end_text);
  fld_str(g->label);
  fld_num(g->box_left);
  fld_num(g->box_top);
  fld_num(g->box_right);
  fld_num(g->box_bottom);
  // One number per set bit of the mask, appended after the box. With an empty mask the record ends
  // at the box.
  if (g->attr_mask) {
    int count = 0;
    list_set_bits(&count, w->codes, g->attr_mask);
    for (int i = 1; i <= count; ++i) fld_num(w->codes[i]);
  }
  rec_eol('t');
}

void graphic_write(const KDL_DOC_GRAPHIC* x) {
  fld_num(x->region_id);
  fld_num(x->kind);
  fld_num(x->left);
  fld_num(x->top);
  fld_num(x->right);
  fld_num(x->bottom);
  fld_str(x->label);
  rec_eol('x');
}

void rule_write(const KDL_DOC_RULE* r) {
  fld_num(r->x);
  fld_num(r->y);
  fld_chr(r->horizontal ? 'H' : 'V');
  fld_num(r->length);
  fld_chr(r->style == 2 ? 'd' : r->style == 3 ? 't' : 's');
  fld_num(r->width1);
  fld_num(r->width2);
  fld_num(r->marked);
  rec_eol('r');
}

// Writes table entry i as an 'f' record and sets its 0x1 flag. A style or second attribute above 4
// falls back to the first letter of its table, so a bad value can't index past the end.
void font_write(int i) {
  KDL_FONT_ENTRY& f = fa_fonts[i];
  f.flags |= 0x1;
  static const char kStyle[] = {'R', 'R', 'B', 'I', 'T'};
  static const char kSecond[] = {'s', 's', 't', 'q', 'r'};
  static const char kSecondL[] = {'q', 'q', 'r', 's', 't'};
  const char* second = w->mode_l ? kSecondL : kSecond;
  fld_num(i);
  fld_str(f.name);
  fld_chr(f.style <= 4 ? kStyle[f.style] : 'R');
  fld_chr(second[f.second_style <= 4 ? f.second_style : 0]);
  // Entry 0 is written even when its column width is unset (negative); 2540 then stands in for it.
  // Other entries keep their value as it is.
  fld_num(i == 0 && f.column_width < 0 ? 2540 : f.column_width);
  fld_chr(f.pitch == -4 ? 'V' : 'F');
  // Mode L writes an unset (negative) measure as 0, which the reader leaves
  // unset; mode E writes the unsigned value.
  for (int16_t m : {f.measure1, f.measure2, f.measure3})
    fld_num(w->mode_l && m < 0 ? 0 : uint16_t(m) / 100);
  fld_num(f.point_size);
  fld_num(f.width);
  rec_eol('f');
}

// Entry 0 goes out unconditionally, the others only when their 0x2 flag is set.
void fonts_write(void) {
  font_write(0);
  for (int i = 1; i < FA_FONTS; ++i)
    if (fa_fonts[i].flags & 0x2) font_write(i);
}

// Zone letter, level and flag of 'k' by zone kind.
void zone_record_write(const KDL_DOC_REGION* g) {
  const int kind = g->region_kind;
  char letter;
  int32_t level = g->format_value;
  int32_t flag = 0;
  // In each of the three ranges of four kinds the last is level 3, the one before it level 2, and
  // the first two level 1: kinds 8 and 9 give 'H' 1, kind 10 gives 'H' 2, kind 11 gives 'H' 3.
  if (kind >= 8 && kind <= 11) {
    letter = 'H', level = kind == 11 ? 3 : kind == 10 ? 2 : 1;
  } else if (kind >= 12 && kind <= 15) {
    letter = 'F', level = kind == 15 ? 3 : kind == 14 ? 2 : 1;
  } else if (kind >= 3 && kind <= 6) {
    letter = 'S', level = kind == 6 ? 3 : kind == 5 ? 2 : 1;
  } else if (kind == 2) {
    // The level stays the region's own format value here and in the two branches below.
    letter = 'C', flag = 1;
  } else if (kind == 7 && w->v21) {
    letter = 'L';
  } else {
    letter = 'T', flag = (g->region_flags & DOC_REGION_T_FLAG) ? 1 : 0;
  }
  fld_chr(letter);
  fld_num(g->kind_word);
  fld_num(level);
  fld_num(flag);
  // The zone's value pairs: its section's column edges (the layout pass's
  // column table, extra_count pairs), 0 past them, as many as the field
  // array holds.
  if ((kind == 1 || kind == 7) && !(g->region_flags & DOC_REGION_CELL)) {
    const auto* cols = static_cast<const int32_t*>(g->extra);
    const int32_t have = cols ? 2 * int32_t(g->extra_count) : 0;
    for (int32_t i = 0; i < 2 * int32_t(g->kind_word) && w->n < kFields; ++i) fld_num(i < have ? cols[i] : 0);
  }
  rec_eol('k');
}

// ---- marks ----

// The first mark of the line at `pos` not yet taken, from *cursor on.
KDL_DOC_MARK* mark_at(KDL_DOC_MARK** cursor, int pos) {
  while (*cursor && int((*cursor)->position) < pos) *cursor = (*cursor)->next;
  if (*cursor && int((*cursor)->position) == pos) {
    KDL_DOC_MARK* m = *cursor;
    *cursor = m->next;
    return m;
  }
  return nullptr;
}

void mark_write(const KDL_DOC_MARK* m) {
  // The record lives on the stack, which is enough because write_record_open finishes with it
  // before returning. Only an 'i' mark carries its text; other letters are written without fields.
  KDL_DOC_FIELD f{DOC_FIELD_STRING, reinterpret_cast<intptr_t>(m->text)};
  KDL_DOC_RECORD r{m->letter, uint16_t(m->letter == 'i' ? 1 : 0), &f};
  write_record_open(&r);
}

void ul_record(void) { bare('U'); }

// ---- element records after 's' and after a gap ----

void element_records(int16_t key, uint16_t no_flags, uint32_t flag_mask, int16_t l, int16_t t,
                     int16_t r, int16_t b) {
  if (w->v25 && key >= 0) {
    fld_num(key);
    rec('w');
  }
  if (w->v27 && no_flags == 0) {
    int count = 0;
    list_flag_codes(&count, w->codes, int32_t(flag_mask));
    for (int i = 1; i <= count; ++i) fld_num(w->codes[i]);
    rec('v');
  }
  if (w->v28 && key <= w->v13) {
    fld_num(l);
    fld_num(t);
    fld_num(r);
    fld_num(b);
    rec('b');
  }
}

// ---- runs and gaps ----

bool underscore_class(uint8_t c) { return (fa_char_class(c) & kUnderscoreClass) != 0; }

// The cursors of one line in progress. They only advance. The change lists belong to the whole
// region, so each line starts at their head and changes_at skips what lies before it.
struct Line {
  KDL_DOC_LINE* line;
  KDL_DOC_MARK* marks;  // cursor over the line's marks
  KDL_DOC_CHANGE* fonts;
  KDL_DOC_CHANGE* owners;
};

void changes_at(Line& L, int pos) {
  const KDL_DOC_REGION* g = L.line->region;
  while (L.owners && L.owners->position < pos) L.owners = L.owners->next;
  // Every change at this position is written, owners before fonts, so the character that follows
  // stands under all of them.
  while (L.owners && L.owners->position == pos) {
    fld_num(L.owners->value);
    rec('e');
    L.owners = L.owners->next;
  }
  while (L.fonts && L.fonts->position < pos) L.fonts = L.fonts->next;
  while (L.fonts && L.fonts->position == pos) {
    // A font without a usable table entry is passed over: no 'c' is written and the current font
    // stays.
    if (font_usable(L.fonts->value)) {
      fld_num(L.fonts->value);
      rec('c');
      w->font = L.fonts->value;
    }
    L.fonts = L.fonts->next;
  }
  (void)g;
}

// The marks standing at pos: 'U' toggles the underline, the others are written.
void toggles_at(Line& L, int pos) {
  while (KDL_DOC_MARK* m = mark_at(&L.marks, pos)) {
    if (m->letter == 'U')
      w->ul = !w->ul;
    else
      mark_write(m);
  }
}

// Applies the underline toggles that lead the marks at pos; the others stay.
void u_toggles(Line& L, int pos) {
  while (L.marks && int(L.marks->position) < pos) L.marks = L.marks->next;
  while (L.marks && int(L.marks->position) == pos && L.marks->letter == 'U') {
    w->ul = !w->ul;
    L.marks = L.marks->next;
  }
}

// Tells whether the character at pos counts as an underscore. '_' does anywhere. A character of
// the underscore class does only at the start of a run, outside a tabular group, and when the gap
// before it isn't an underscore leader.
bool run_underscore_start(const KDL_TEXT_CELL* cells, int pos, int first,
                          const KDL_DOC_WHITE* gap_before) {
  const uint8_t c = cells[pos].code;
  if (c == '_') return true;
  return pos == first && !fa_underscore_leader(gap_before, true) && !w->set && underscore_class(c);
}

// Writes cells first to last, putting underline, owner and font records in front of the character
// they take effect at. An underlined "a_b" gives "[Ua[U_[Ub": the underline opens at 'a', closes
// for the '_', which shows it by itself, and opens again at 'b'.
void run_write(Line& L, int first, int last, const KDL_DOC_WHITE* gap_before,
               const KDL_DOC_WHITE* gap_after) {
  const KDL_DOC_REGION* g = L.line->region;
  const KDL_TEXT_CELL* cells = g->text;
  // A range reaching past the region's text drops the whole run, not just its tail.
  if (!cells || first > last || last >= g->cell_count) return;
  for (int pos = first; pos <= last; ++pos) {
    // Compared after the toggles rather than reacting to each mark, so two 'U' marks at one
    // position cancel and write nothing.
    const bool before = w->ul;
    toggles_at(L, pos);
    const bool special = run_underscore_start(cells, pos, first, gap_before);
    if (w->ul != before) {
      if (w->ul) {
        if (special) {
          w->us = true;
        } else {
          w->us = false;
          w->owed = false;
          ul_record();
        }
      } else if (!w->us) {
        ul_record();
      }
    }
    changes_at(L, pos);
    if (special) {
      if (w->ul && !w->us) ul_record();
      w->us = true;
    } else {
      if (w->ul && w->us) ul_record();
      w->us = false;
    }
    if (w->owed && !w->ul) {
      ul_record();
      w->owed = false;
    }
    const uint8_t c = cells[pos].code;
    // '[' opens a record, so a single one can't stand in the text and becomes 'E' below. Two in a
    // row go out as "[[" and both cells are used up. Three in a row give "[[", then "[E".
    if (c == '[' && pos < last && cells[pos + 1].code == '[') {
      puts_raw("[[");
      ++pos;
      continue;
    }
    // In an unreliable run every character becomes 'E', unless engine value 25 is set, in which
    // case the characters themselves are kept.
    if (c == '[' || c == DOC_OBJECT_CODE || (w->unreliable && !w->v25)) {
      bare('E');
      continue;
    }
    // The closing 'U' may turn out to belong before this character, which isn't known until the
    // toggles at the gap are read, so it waits until the end of the run. It gets no 'q' record.
    if (pos == last && w->ul && !w->set && underscore_class(c)) {
      w->held = c;
      continue;
    }
    const int32_t q = cells[pos].attribute;
    if (w->v26 && q >= w->v14 && q <= w->v13 && (w->v25 || !w->unreliable)) {
      fld_num(q);
      rec('q');
    }
    put(c);
  }
  // An underline ending with the run closes before the gap (the toggles at
  // the line's end are the line's).
  const bool before = w->ul;
  if (gap_after) u_toggles(L, last + 1);
  if (before && !w->ul && !w->us && !(gap_after && fa_underscore_leader(gap_after, false))) ul_record();
  if (w->held >= 0) {
    put(w->held);
    w->held = -1;
  }
  // The flag holds for one run; words_write sets it again after each gap of an unreliable line.
  w->unreliable = false;
}

// A gap as 'h' or 'l'; the line's tab gap with its cell count and the
// underline records of its row.
// The leader covers more than half of the gap.
// In a tabular group: the stop the word after the gap stands at, -1 none.
int group_stop(const Line& L, const KDL_DOC_WHITE* gap) {
  int index = -1;
  if (!w->set || !fa_at_tab_stop(gap, L.line, w->set, &index)) return -1;
  // The index must lie within both the set's count and the fixed size of its stops array, since it
  // is used on that array directly.
  return index >= 0 && index < w->set->count && index < FA_TAB_STOPS ? index : -1;
}

// Writes the gap's record: 'l' with the leader marks or 'h' without, then start, width and, where
// a tab is involved, cell and stop counts. The records of the word that follows the gap come last.
void gap_write(Line& L, const KDL_DOC_WHITE* gap) {
  const bool tab = !w->mode_l && gap == L.line->leading_tab_gap && !w->set;
  const int stop = w->mode_l ? -1 : group_stop(L, gap);
  const bool qualifying = fa_underscore_leader(gap, false);
  bool wrap = false, keep_leader = true;
  // Makes the underline over the gap match its leader. A 'U' is open only with ul set and us
  // clear; when that differs from what the gap needs, a 'U' on each side flips it for the gap
  // alone. Open underline and no underscore leader: off for the gap. No open underline but an
  // underscore leader: on for the gap.
  if (tab) wrap = (w->ul && w->us) ? qualifying : w->ul ? !qualifying : qualifying;
  if (stop >= 0) {
    // The underline records of a gap that reaches a stop.
    const bool over = fa_leader_percent(gap) > 50;
    if (w->ul && w->us) {
      keep_leader = qualifying || over;
    } else if (w->ul) {
      wrap = !qualifying;
      keep_leader = qualifying || over;
    } else if (qualifying) {
      ul_record();
      // Only the opening 'U' is written now. run_write adds the second one at the next character
      // that isn't underlined.
      w->owed = true;
    } else {
      keep_leader = over;
    }
  }
  if (wrap) ul_record();
  const bool leader = keep_leader && gap->leader_start != -2 && gap->leader_marks[0] != 0;
  char marks[3] = {char(gap->leader_marks[0]), char(gap->leader_marks[1]), 0};
  if (leader) fld_str(marks);
  int32_t x = gap->start;
  if (stop >= 0) {
    // The record starts at the tab stop only when the stop lies at or beyond the gap's end;
    // otherwise it keeps the gap's own start. The width below stays that of the gap in either
    // case.
    const int16_t at = fa_stop_x(w->set->stops[stop]);
    if (at >= gap->end) x = at;
  }
  // Gap positions are in the form the page holds its lines in; dx moves them onto the page.
  fld_num(x + place(L.line).dx);
  fld_num(int32_t(gap->end) - gap->start);
  if (stop >= 0) {
    const int16_t cells =
        fa_cells_between(gap->start, gap->end, 0, fa_font_at_pos(L.line->region, gap->position));
    // Stops advanced since the last one reported. With tab_count 1, a gap reaching stop index 2
    // gives 3 - 1 = 2, and the count becomes 3.
    const int32_t passed = stop + 1 - int32_t(w->tab_count);
    w->tab_count = int16_t(stop + 1);
    // The cell count is written whenever the stop count is, so a reader can tell them by place: no
    // cells and two stops give "0;2", five cells and no stop just "5".
    if (cells != 0 || passed != 0) fld_num(cells);
    if (passed != 0) fld_num(passed);
  } else if (tab) {
    const int16_t cells =
        fa_cells_between(gap->start, gap->end, 0, fa_font_at_pos(L.line->region, gap->position));
    const int32_t stops = 0 - int32_t(w->tab_count);
    w->tab_count = 0;
    if (cells != 0 || stops != 0) fld_num(cells);
    if (stops != 0) fld_num(stops);
  }
  rec(leader ? 'l' : 'h');
  if (wrap) ul_record();
  element_records(gap->word_key, gap->no_flags, gap->flag_mask, gap->word_left, gap->word_top,
                  gap->word_right, gap->word_bottom);
}

void words_write(Line& L, int depth);

// Writes the line attached to the word after this gap (null: the line's first word) in place,
// ahead of that word and without 's' and 'y' records of its own.
void keyed_write(KDL_DOC_LINE* line, const KDL_DOC_WHITE* gap, int depth) {
  // Tested before the line is taken, so at the limit it isn't taken at all.
  if (depth >= kKeyedDepth) return;
  KDL_DOC_LINE* k = fa_take_keyed(line, gap);
  // A line that is its own attachment would recurse on itself, and one from another region would
  // be read against the wrong text and change lists.
  if (!k || k == line || k->region != line->region) return;
  // The attached line takes over the fonts of the line it is written into.
  k->line_font = line->line_font;
  k->largest_font = line->largest_font;
  Line K{k, k->first_mark, line->region->first_font_change, line->region->first_element_change};
  words_write(K, depth + 1);
}

// Splits the line into runs at its gaps. A gap's position is the cell after it: with first_index
// 10, a gap at 14 and last_index 20, the runs are 10..13 and 14..20. A gap at the line's first
// cell gives an empty run, so it is written first.
void words_write(Line& L, int depth) {
  KDL_DOC_LINE* l = L.line;
  int pos = l->first_index;
  const KDL_DOC_WHITE* before = nullptr;
  for (const KDL_DOC_WHITE* gap = l->first_white;; gap = gap->next) {
    const int end = gap ? gap->position - 1 : l->last_index;
    if (end >= pos) {
      // Resumes an underline carried over from an earlier line. The toggles at this position are
      // applied first, so a 'U' mark here ends it before anything is written. A leading '_' needs
      // no record, only us.
      if (w->reopen) {
        w->reopen = false;
        w->ul = true;
        u_toggles(L, pos);
        if (w->ul) {
          if (l->region->text && pos < l->region->cell_count && l->region->text[pos].code == '_')
            w->us = true;
          else
            ul_record();
        }
      }
      keyed_write(l, before, depth);
      run_write(L, pos, end, before, gap);
      pos = end + 1;
    }
    if (!gap) break;
    gap_write(L, gap);
    // Set after gap_write and before the next run, because run_write clears it each time.
    if (l->line_flags & DOC_LINE_UNRELIABLE) w->unreliable = true;
    before = gap;
  }
}

// ---- lines and paragraphs ----

int16_t x_origin(const KDL_DOC_REGION* g) { return g->least_indent_left == -2 ? 0 : g->least_indent_left; }

// The line's own font number counts only if it lies within the table; otherwise the font at its
// first character is taken.
int16_t line_font(const KDL_DOC_LINE* l) {
  if (font_entry(l->line_font)) return l->line_font;
  return fa_font_at_pos(l->region, l->first_index);
}

char para_letter(const KDL_PPD* d) {
  if (!d) return 'p';
  switch (d->type) {
    case 2: return 'c';
    case 3: return 't';
    default: return 'p';
  }
}

// Writes one line from 's' through its words, leaving the 'y' record to the caller. indent matters
// only in mode E and only when positive; it becomes a number of cells in the line's font.
void line_write(KDL_DOC_LINE* l, char letter, int32_t indent) {
  KDL_DOC_REGION* g = l->region;
  const int16_t origin = x_origin(g);
  const int16_t font = line_font(l);
  const FA_LINE_PLACE at = place(l);
  fld_num(g->region_id);
  fld_num(origin);
  // The line's x is relative to the region's: a line at 340 in a region starting at 300 gives 300
  // and 40.
  fld_num(at.left - origin);
  fld_num(at.baseline);
  if (!w->mode_l) {
    fld_chr(letter);
    fld_num(font);
    int32_t cells = 0, stop = 0;
    if (indent > 0 || w->set) cells = fa_cells_between(0, int16_t(indent > 0 ? indent : 0), 0, font);
    if (w->set) {
      // A line of a group starts the running stop count afresh: at its
      // first stop when it starts at one, else at 0.
      int index = -1;
      // A line starting at stop index 0 sets the count to 1, so its next gap, reaching index 1,
      // reports 2 - 1 = 1 stop.
      if (fa_at_tab_stop(nullptr, l, w->set, &index) && index >= 0 && index < w->set->count) stop = index + 1;
      w->tab_count = int16_t(stop);
    }
    if (cells != 0 || stop != 0) fld_num(cells);
    if (stop != 0) fld_num(stop);
  }
  rec_eol('s');
  if (const KDL_DOC_DROPCAP* d = l->drop_capital) {
    fld_num(d->top);
    fld_num(d->left);
    fld_num(d->right);
    fld_num(d->bottom);
    fld_num(d->kind);
    fld_num(d->value);
    rec('u');
  }
  // Covers the first run; words_write repeats it after every gap.
  if (l->line_flags & DOC_LINE_UNRELIABLE) w->unreliable = true;
  element_records(l->key, l->no_flags, l->flag_mask, l->word_left, l->word_top, l->word_right,
                  l->word_bottom);
  Line L{l, l->first_mark, g->first_font_change, g->first_element_change};
  // The first line written for a region states its owner and font. Mode L has already written the
  // owner at the region's start, so it adds the font only.
  if (w->font_pending) {
    w->font = fa_font_at_pos(g, l->first_index);
    if (KDL_FONT_ENTRY* f = font_entry(w->font)) f->flags |= 0x1;
    if (!w->mode_l) {
      fld_num(fa_region_id_at_pos(g, l->first_index));
      rec('e');
    }
    fld_num(w->font);
    rec('c');
    w->font_pending = false;
    // The changes at the first character are written with it.
    while (L.owners && L.owners->position <= l->first_index) L.owners = L.owners->next;
    while (L.fonts && L.fonts->position <= l->first_index) L.fonts = L.fonts->next;
  }
  words_write(L, 0);
  // Marks left at the end of the line.
  const bool at_end = w->ul;
  for (KDL_DOC_MARK* m = L.marks; m; m = m->next) {
    if (m->letter == 'U') {
      w->ul = !w->ul;
    } else if (m->letter == 'H') {
      if (w->ul != at_end && !w->us) ul_record();
    } else {
      mark_write(m);
    }
  }
  L.marks = nullptr;
  // The underline changed after the last character. If the next line begins with a 'U' mark, the
  // two cancel: the underline runs on across the line break and no record is written. That mark is
  // removed from the document itself, not just skipped in the output.
  if (w->ul != at_end) {
    KDL_DOC_LINE* next = fa_next_live(l);
    KDL_DOC_MARK* first = next ? next->first_mark : nullptr;
    if (next && first && first->letter == 'U' && first->position == uint16_t(next->first_index)) {
      doc_mark_unlink_free(next, first);
      w->ul = at_end;
    } else if (!w->us) {
      ul_record();
    }
  }
  if (w->held >= 0) {
    put(w->held);
    w->held = -1;
  }
}

void line_end_write(const KDL_DOC_LINE* l, int32_t spacing, char letter) {
  const KDL_DOC_REGION* g = l->region;
  const int16_t right = g->greatest_right;
  const FA_LINE_PLACE at = place(l);
  fld_num(right);
  // Distance from the line's right end to the region's right edge, not a position.
  fld_num(int32_t(right) - at.right);
  fld_num(at.baseline);
  if (!w->mode_l) {
    fld_num(spacing);
    fld_chr(letter);
  }
  rec('y');
}

// Spacing to the next live line, or 0 when there is none; inside a paragraph the common inner
// spacing is used instead.
int32_t last_spacing(const KDL_DOC_LINE* l) {
  const KDL_DOC_LINE* next = fa_next_live(l);
  if (!next) return 0;
  return spacing_of(place(next).baseline - place(l).baseline, line_height_of(line_font(l)));
}

// Writes the lines first to last under one descriptor, each ending in 'S' except the last, which
// ends in 'H'. Lines already marked as written are passed over.
void para_write(KDL_DOC_LINE* first, KDL_DOC_LINE* last, const KDL_PPD* d) {
  // The previous paragraph closed its 'U' at its last line, so an underline still on has to be
  // opened anew at this one's first word.
  if (w->ul) {
    w->reopen = true;
    w->ul = false;
  }
  int32_t inner = 1;
  if (d && d->ppdfz[0]) {
    // A negative mean means no measurement and counts as single spacing.
    const int16_t mean = fa_mean(d->ppdfz[0]);
    inner = mean < 0 ? 1 : spacing_of(mean, line_height_of(d->ppdfz[0]->font));
  }
  const bool normal = !d || d->type == FA_NORMAL;
  // The margins are measured on the lines' own x (page or region form):
  // the indent is taken from the region's x origin on the page.
  const int16_t origin = x_origin(first->region);
  const int32_t dx = place(first).dx;
  // -2 means no margin. Otherwise a mean of 120 with dx 200 and origin 300 gives 20. Paragraphs
  // that aren't normal take their indent from the lines themselves.
  const auto margin = [&](int slot) -> int32_t {
    const int16_t m = normal && d && d->ppdfz[slot] ? fa_mean(d->ppdfz[slot]) : -2;
    return m < 0 ? -2 : int32_t(m) + dx - origin;
  };
  const int32_t indent_first = margin(1), indent_rest = margin(2);
  int32_t prev_x = -2;
  bool is_first = true;
  // The loop ends by line number rather than by meeting last, so it also stops when last isn't
  // among the live lines.
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    const int32_t x = place(l).left - origin;
    int32_t indent;
    if (normal)
      indent = is_first ? indent_first : indent_rest;
    else
      indent = is_first ? x : prev_x;
    // Updated before the written test, so a line after an already written one still gets the right
    // indent.
    prev_x = x;
    is_first = false;
    if (out_line_written(l)) continue;
    out_line_written_set(l, 1);
    line_write(l, para_letter(d), indent);
    if (l == last || l->line_number >= last->line_number) {
      if (w->ul && !w->us) ul_record();
      line_end_write(l, last_spacing(l), 'H');
    } else {
      line_end_write(l, inner, 'S');
    }
  }
}

// A tabular group: every line with letter 't', the group's tab set and the
// line's x as indent, each ending in 'H'.
void group_write(const KDL_TABSET* set) {
  KDL_DOC_LINE* first = set->first;
  KDL_DOC_LINE* last = set->last;
  int32_t inner = 1;
  if (const KDL_TPD* d = set->descriptor; d && d->ivspfz) {
    const int16_t mean = fa_mean(d->ivspfz);
    inner = mean < 0 ? 1 : spacing_of(mean, line_height_of(d->ivspfz->font));
  }
  const int16_t origin = x_origin(first->region);
  // While set is in place, line_write and gap_write report stops, and the special treatment of
  // underscore-class characters is off. It has to be cleared before ordinary paragraphs follow.
  w->set = set;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    if (out_line_written(l)) continue;
    // Every line of a group closes its 'U' at its end, so an underline that goes on is reopened
    // line by line.
    if (w->ul) {
      w->reopen = true;
      w->ul = false;
    }
    out_line_written_set(l, 1);
    line_write(l, 't', place(l).left - origin);
    if (w->ul && !w->us) ul_record();
    const bool is_last = l == last || l->line_number >= last->line_number;
    line_end_write(l, is_last ? last_spacing(l) : inner, 'H');
  }
  w->set = nullptr;
  w->tab_count = 0;
}

int group_count(const KDL_DOC_REGION* g) {
  const KDL_TABSET_LIST* t = g->tab_descriptors;
  return t && t->count > 0 ? (t->count < FA_TABSETS ? t->count : FA_TABSETS) : 0;
}

// The region's next tabular group from index *at on (null when none).
const KDL_TABSET* next_group(const KDL_DOC_REGION* g, int* at) {
  for (; *at < group_count(g); ++*at) {
    const KDL_TABSET* t = g->tab_descriptors->sets[*at];
    if (t && t->first && t->last && t->first->region == g) return t;
  }
  return nullptr;
}

// Merges the region's tabular groups and its paragraphs in line order. The paragraph list is
// followed in step with the shown lines that no group covers.
void region_content(KDL_DOC_REGION* g) {
  w->region = g;
  w->font_pending = true;
  w->ul = w->us = w->reopen = w->owed = false;
  w->held = -1;
  eol_choose();
  KDL_PARA_ENTRY* next_para = g->paragraphs;
  int group_at = 0;
  for (KDL_DOC_LINE* l = fa_first_shown(g);;) {
    // A group whose first line comes no later than the current line goes
    // first; the shown lines it covers are done with it.
    const KDL_TABSET* t = w->mode_l ? nullptr : next_group(g, &group_at);
    // With no shown line left, the remaining groups are still written.
    if (t && (!l || t->first->line_number <= l->line_number)) {
      group_write(t);
      ++group_at;
      while (l && l->line_number <= t->last->line_number) l = fa_next_shown(l);
      continue;
    }
    if (!l) break;
    KDL_PARA_ENTRY* e = next_para;
    // Once the list runs out it stays empty, and every further paragraph is looked up from its
    // first line.
    if (e)
      next_para = e->next;
    else
      e = fa_paragraph_get(l, FA_NORMAL), next_para = nullptr;
    KDL_DOC_LINE* last = l;
    const KDL_PPD* d = nullptr;
    if (e && e->paras) {
      d = e->paras->descriptor;
      // The paragraph's end counts only if it lies in this region and after l; otherwise the
      // paragraph is this one line.
      if (e->paras->current_line && e->paras->current_line->region == g &&
          e->paras->current_line->line_number > l->line_number)
        last = e->paras->current_line;
    }
    para_write(l, last, d);
    KDL_DOC_LINE* n = fa_next_shown(l);
    while (n && n->line_number <= last->line_number) n = fa_next_shown(n);
    l = n;
  }
  if (g->region_kind == 1 && (g->region_flags & DOC_REGION_END)) bare('X');
}

bool same_table(const KDL_DOC_REGION* a, const KDL_DOC_REGION* b) {
  return a && b && (a->region_flags & DOC_REGION_CELL) && (b->region_flags & DOC_REGION_CELL) &&
         a->table == b->table;
}

// Mode L: the owner at the region's start, its table records, every live
// line not yet written.
void region_content_l(KDL_DOC_REGION* g) {
  w->region = g;
  w->font_pending = true;
  w->ul = w->us = w->reopen = w->owed = false;
  w->held = -1;
  eol_choose();
  const KDL_DOC_LINE* first = fa_first_live(g);
  eol();
  fld_num(fa_region_id_at_pos(g, first ? first->first_index : 0));
  rec('e');
  const bool cell = (g->region_flags & DOC_REGION_CELL) != 0;
  if (cell) {
    const KDL_DOC_TABLE* t = g->table;
    // 'j' goes out when the region written before wasn't in the same table. begin clears
    // prev_written, so cells written by separate region calls each get their own 'j'.
    if (!same_table(w->prev_written, g) && t) {
      fld_num(t->table_region_id);
      fld_num(t->left);
      fld_num(t->top);
      fld_num(t->right);
      fld_num(t->bottom);
      rec('j');
    }
    if (t) {
      fld_num(t->table_region_id);
      rec('n');
    }
  }
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    if (out_line_written(l)) continue;
    if (w->ul) {
      w->reopen = true;
      w->ul = false;
    }
    out_line_written_set(l, 1);
    line_write(l, 'p', 0);
    if (w->ul && !w->us) ul_record();
    line_end_write(l, 0, 'H');
    w->us = false;
  }
  // The end of the table is judged by the next region on the page, not by the next one written.
  if (cell && g->table && !same_table(g, g->next)) bare('A');
  w->prev_written = g;
}

struct Session {
  out_byte_fn saved;
  bool ok;
};

// Selects the mode's state, allocates its arrays and redirects the field writers. Each begin needs
// its end, also when ok is false, since the byte routine has been replaced by then.
Session begin(KDL_DOC_PAGE* page, bool mode_l) {
  w = mode_l ? &state_l : &state_e;
  w->prev_written = nullptr;
  Session s{out_byte_proc, arrays_alloc()};
  // put sends bytes to out_putc directly while the field writers use out_byte_proc. Both must
  // reach the same buffer, or a record's brackets and its fields would part.
  out_byte_proc = out_putc;
  w->page = page;
  w->tab_count = 0;
  w->font = 0;
  fa_fonts[0].flags |= 0x1;
  fa_table_emitters_by_kind[1] = out_kpag_table_emitters;
  return s;
}

void end(const Session& s) {
  arrays_free();
  out_byte_proc = s.saved;
}

void page_end_write(const KDL_DOC_PAGE* page) {
  eol();
  fld_num(page->skew);
  fld_num(page->origin_x);
  fld_num(page->origin_y);
  fld_num(page->width);
  fld_num(page->height);
  rec('g');
  eol();
}

// ---- table emitters ----

void tb_begin(int32_t id, int columns, int rows, int zero, const int32_t* extents, int16_t top,
              int16_t left, int16_t right, int16_t bottom) {
  fld_num(id);
  fld_num(left);
  fld_num(top);
  fld_num(right);
  fld_num(bottom);
  fld_num(columns);
  fld_num(rows);
  fld_num(zero);
  for (int i = 0; i < 2 * columns && w->n < kFields; ++i) fld_num(extents[i]);
  rec('j');
}
void tb_row(int zero, int columns, const int16_t* cells) {
  fld_num(zero);
  for (int i = 0; i < columns && w->n < kFields; ++i) {
    const int16_t* f = cells + 4 * i;  // top, left, bottom, right
    // One number per cell, a bit for each nonzero side: a cell with only top and bottom set gives
    // 8 + 2 = 10.
    fld_num((f[0] ? 8 : 0) + (f[1] ? 4 : 0) + (f[2] ? 2 : 0) + (f[3] ? 1 : 0));
  }
  rec('o');
}
void tb_cell(int32_t id, int column, int span, int rows, int flag, int a, int b, int c) {
  for (int32_t v : {id, int32_t(column), int32_t(span), int32_t(rows), int32_t(flag), int32_t(a),
                    int32_t(b), int32_t(c)})
    fld_num(v);
  rec('n');
}
void tb_end(void) { bare('A'); }

}  // namespace

// Filled by position, so the order must match the members of FA_TABLE_EMITTERS.
const FA_TABLE_EMITTERS out_kpag_table_emitters = {tb_begin, tb_row, tb_cell, tb_end};

// ---- writer ----

void out_kpag_record(uint8_t letter, int count) {
  if (count > w->n) count = w->n;
  put('[');
  put(letter);
  for (int i = 0; i < count; ++i) {
    put(';');
    write_field(&w->fields[i]);
  }
  if (count > 0) put(']');
  w->n = 0;
}

void out_kpag_header(void) { header_write(); }

void out_kpag_page(KDL_DOC_PAGE* page) {
  if (!page) return;
  const Session s = begin(page, false);
  if (!s.ok) {
    end(s);
    return;
  }
  pending_records(page);
  // Regions, pictures, rules and fonts are all declared before any content, which refers to
  // regions and fonts by number.
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) region_record_write(g);
  for (KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) graphic_write(x);
  for (KDL_DOC_RULE* r = page->first_rule; r; r = r->next) rule_write(r);
  fonts_write();
  KDL_DOC_REGION* prev = nullptr;
  for (KDL_DOC_REGION* g = page->first_region; g; prev = g, g = g->next) {
    if (g->region_flags & DOC_REGION_KIND_RECORD) zone_record_write(g);
    const bool cell = (g->region_flags & DOC_REGION_CELL) != 0;
    if (cell) {
      // The table opens at the first of consecutive regions sharing it and closes at the last,
      // while fa_table_cells runs for each of them.
      if (!same_table(prev, g)) fa_table_begin(g);
      fa_table_cells(g);
    }
    region_content(g);
    if (cell) fa_table_end(g, !same_table(g, g->next));
  }
  page_end_write(page);
  end(s);
}

namespace {

// Works on the current page, which must exist when region is null. The fonts are written on each
// call, the header and page record only while pending.
void region_output(KDL_DOC_REGION* region, bool mode_l) {
  KDL_DOC_PAGE* page = doc_page;
  const Session s = begin(page, mode_l);
  if (!s.ok) {
    end(s);
    return;
  }
  eol_choose();
  pending_records(page);
  fonts_write();
  for (KDL_DOC_REGION* g = region ? region : page->first_region; g; g = g->next) {
    if (mode_l) {
      region_content_l(g);
    } else {
      if (g->region_flags & DOC_REGION_KIND_RECORD) zone_record_write(g);
      region_content(g);
    }
    if (region) break;
  }
  end(s);
}

}  // namespace

void out_kpag_region(KDL_DOC_REGION* region) { region_output(region, false); }

void out_kpag_l_region(KDL_DOC_REGION* region) { region_output(region, true); }

void out_kpag_l_page(KDL_DOC_PAGE* page) {
  if (!page) return;
  const Session s = begin(page, true);
  if (!s.ok) {
    end(s);
    return;
  }
  pending_records(page);
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) region_record_write(g);
  for (KDL_DOC_GRAPHIC* x = page->first_graphic; x; x = x->next) graphic_write(x);
  for (KDL_DOC_RULE* r = page->first_rule; r; r = r->next) rule_write(r);
  fonts_write();
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) region_content_l(g);
  page_end_write(page);
  end(s);
}

// ---- shared field writers ----

namespace {
// Goes through out_byte_proc, so the writers below also serve callers that direct the bytes
// elsewhere.
void emit(int c) {
  if (out_byte_proc) out_byte_proc(c & 0xFF);
}
}  // namespace

void write_number(int32_t value) {
  // The longest value, -2147483648, takes 11 characters and the ending zero, so the text is never
  // cut.
  char text[16];
  const int n = snprintf(text, sizeof text, "%ld", long(value));
  for (int i = 0; i < n; ++i) emit(text[i]);
}

void write_quoted_string(const char* s) {
  emit('"');
  for (; s && *s; ++s) {
    // The doubled quote keeps the string's end recognisable: a"b is written as "a""b".
    if (*s == '"') emit('"');
    emit(*s);
  }
  emit('"');
}

void write_field(const KDL_DOC_FIELD* field) {
  switch (field->kind) {
    case DOC_FIELD_STRING: write_quoted_string(reinterpret_cast<const char*>(field->value)); break;
    case DOC_FIELD_INT: write_number(int32_t(field->value)); break;
    case DOC_FIELD_CHAR: emit(int(field->value & 0xFF)); break;
    default: break;
  }
}

int32_t write_record_open(const KDL_DOC_RECORD* record) {
  emit('[');
  emit(record->letter);
  for (int i = 0; i < record->count; ++i) {
    // The separator stands between fields only, so the first one follows the letter directly: an
    // 'i' with the text x gives [i"x"].
    if (i > 0) emit(';');
    write_field(&record->fields[i]);
  }
  // A reader ends an upper-case record at its letter: a ']' would be text.
  const bool upper = record->letter >= 'A' && record->letter <= 'Z';
  if (!upper || record->count > 0) emit(']');
  if (record->letter == 'g') return -2;
  if (record->letter == 'Z') return -3;
  return 0;
}
