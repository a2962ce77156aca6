// doctree.cpp: the document tree of the current page and the record
// interpreter that builds it.
//
//   interpreter:  doc_record_interpret (one handler per letter, dispatched
//                 through kLetters), doc_text_char
//   reader:       doc_reader_reset, reader entries by region id 0..250
//   release:      doc_page_release, doc_page_free, doc_region_free,
//                 doc_line_free, doc_region_unlink_free, doc_mark_unlink_free,
//                 doc_para_link_free, doc_para_list_free, doc_tpd_link_free,
//                 doc_page_layouts_free
//
// Fields are read through field_int / field_str, which treat a field past
// the record's count as absent (0, or no string). Integers are 32 bits;
// sums are taken in 64 bits and stored with the 16-bit truncation the
// tree's fields have.
#include <format/format.h>
#include <format/tabs.h>

#include "format_int.h"

#include <core/mem.h>
#include <core/values.h>
#include <page/region.h>

#include <algorithm>
#include <cstring>

namespace {

// Builds the tree of the current page from records and text characters, and frees it again. A
// record's letter picks a handler, and the handlers share one reader state, so the effect of a
// record depends on those before it. Region and line records set the current place, characters
// become cells there, a line end links the line into its region and a page end links the regions
// into the page. Until then the reader's entries are what hold them, so the release code must free
// or forget both sides together.
enum { kErrTagged = 12, kErrCells = 13, kErrVersion = 17 };
constexpr int kMaxRegionId = 250;
constexpr int kMaxCells = 32767;  // positions are i16

// What the reader keeps for one region id. While closed is 0 the entry holds the region; after a
// page end the page list owns it and the entry merely points at it. In the same way last_line
// belongs to the entry until its linked flag is set.
struct doc_reader_entry {
  KDL_DOC_REGION* region;
  KDL_DOC_LINE* last_line;
  uint16_t current_font;
  uint16_t current_element;
  uint16_t closed;
};

// The state shared by the handlers. Apart from the entries, these are borrowed pointers into the
// tree, so code that frees a region or line has to clear them first. The def_ values are copied
// into a region each time a line begins in it.
struct Reader {
  doc_reader_entry* entries[kMaxRegionId + 1];
  int current_id;
  KDL_DOC_REGION* region;
  KDL_DOC_LINE* line;
  KDL_DOC_GRAPHIC* graphic;
  KDL_DOC_TABLE* last_table;
  int u_open;
  uint16_t def_region_kind;
  uint16_t def_kind_word;
  int16_t def_format_value;
};
Reader rd;

void fail(int code) { err_raise(ERR_FATAL, code); }

// ---- fields ----

int32_t field_int(const KDL_DOC_RECORD* r, int i) {
  if (i < 1 || i > r->count) return 0;
  const KDL_DOC_FIELD& f = r->fields[i - 1];
  // The value of a string field is a pointer, which would be meaningless as a number.
  if (f.kind == DOC_FIELD_STRING) return 0;
  return int32_t(f.value);
}
const char* field_str(const KDL_DOC_RECORD* r, int i) {
  if (i < 1 || i > r->count) return nullptr;
  const KDL_DOC_FIELD& f = r->fields[i - 1];
  if (f.kind != DOC_FIELD_STRING) return nullptr;
  return reinterpret_cast<const char*>(f.value);
}
uint8_t field_char(const KDL_DOC_RECORD* r, int i) { return uint8_t(field_int(r, i) & 0xFF); }

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// ---- allocation ----

template <class T>
T* alloc_record() {
  return static_cast<T*>(fa_alloc(sizeof(T)));
}

// A copy of a string of length 1..59, else null.
char* label_copy(const char* s) {
  if (!s) return nullptr;
  size_t n = strnlen(s, 60);
  // Counting up to 60 tells a 59-character label from a longer one, so a longer label is refused
  // rather than cut.
  if (n < 1 || n > 59) return nullptr;
  return fa_strdup(s, 59);
}

// ---- regions and entries ----

KDL_DOC_REGION* region_new(int id) {
  auto* g = alloc_record<KDL_DOC_REGION>();
  if (!g) return nullptr;
  g->region_id = uint16_t(id);
  // The value -2 stands for "not set yet"; on_line_begin tests for it before it takes a minimum.
  g->least_indent_left = g->greatest_right = -2;
  g->least_line_left = g->greatest_line_right = -2;
  g->format_word = -2;
  g->format_value = -2;
  for (int16_t& m : g->measures) m = -2;
  g->region_kind = 1;
  g->kind_word = 0;
  return g;
}

// The entry of a region id, made with its region when absent; the region
// becomes current. Null when memory is short.
doc_reader_entry* entry_get(int id) {
  // The id indexes the array unchecked, so callers pass it through region_id_ok first.
  doc_reader_entry* e = rd.entries[id];
  if (!e) {
    e = alloc_record<doc_reader_entry>();
    if (!e) return nullptr;
    e->region = region_new(id);
    if (!e->region) {
      // The slot is filled only once both parts exist, so an entry found there has a region.
      mem_free(e);
      return nullptr;
    }
    e->current_element = uint16_t(id);
    rd.entries[id] = e;
  }
  rd.current_id = id;
  rd.region = e->region;
  return e;
}

// The id alone is not enough: the slot may be empty or hold another region of the same id, so the
// pointer is compared as well.
doc_reader_entry* entry_of(const KDL_DOC_REGION* g) {
  if (!g || g->region_id > kMaxRegionId) return nullptr;
  doc_reader_entry* e = rd.entries[g->region_id];
  return e && e->region == g ? e : nullptr;
}

// Clears the references a region's change lists hold to a line going away.
void forget_line(KDL_DOC_REGION* g, const KDL_DOC_LINE* l) {
  // The change records stay, because their position counts cells of the region and still holds
  // without the line.
  for (KDL_DOC_CHANGE* c = g->first_font_change; c; c = c->next)
    if (c->line == l) c->line = nullptr;
  for (KDL_DOC_CHANGE* c = g->first_element_change; c; c = c->next)
    if (c->line == l) c->line = nullptr;
}

void free_changes(KDL_DOC_CHANGE* c) {
  while (c) {
    KDL_DOC_CHANGE* n = c->next;
    mem_free(c);
    c = n;
  }
}

// Frees every reader entry. A line that no line end linked is freed with
// it; a region of an entry no page end closed stands in no page list and
// is freed too. The current records are forgotten.
void entries_free(void) {
  for (doc_reader_entry*& e : rd.entries) {
    if (!e) continue;
    KDL_DOC_LINE* l = e->last_line;
    if (l && !l->linked) {
      // A closed region outlives its entry, so its change records must not keep pointing at the
      // line freed next.
      forget_line(e->region, l);
      doc_line_free(l);
    }
    // A closed region is in the page list and is freed from there; freeing it here as well would
    // release it twice.
    if (e->closed == 0) doc_region_free(e->region);
    mem_free(e);
    e = nullptr;
  }
  rd.current_id = 0;
  rd.region = nullptr;
  rd.line = nullptr;
  rd.graphic = nullptr;
  rd.last_table = nullptr;
}

void line_defaults(void) {
  rd.def_region_kind = 1;
  rd.def_kind_word = 0;
  rd.def_format_value = -2;
}

// The current line, with error 12 when there is none.
KDL_DOC_LINE* need_line(void) {
  if (!rd.line) fail(kErrTagged);
  return rd.line;
}

// The lower bound is 0 for element records and 1 for the other callers. A refused id raises error
// 12 and the caller drops its record.
bool region_id_ok(int32_t id, int32_t low) {
  if (id < low || id > kMaxRegionId) {
    fail(kErrTagged);
    return false;
  }
  return true;
}

template <class T>
void append(T*& first, T*& last, T* item) {
  // Clearing next makes the item the tail, so an item must not be in a list already. The two list
  // ends are either both null or both set.
  item->next = nullptr;
  if (last)
    last->next = item;
  else
    first = item;
  last = item;
}

// ---- marks and whites ----

void mark_add(KDL_DOC_LINE* l, uint8_t letter, const char* text) {
  auto* m = alloc_record<KDL_DOC_MARK>();
  if (!m) return;
  // Marks are placed by cell index within the region: this is the index the next character of the
  // line will get.
  m->position = uint16_t(l->last_index + 1);
  m->letter = letter;
  if (text) m->text = fa_strdup(text, 4096);
  append(l->first_mark, l->last_mark, m);
}

// The list is linked forwards only, so the predecessor is found by walking from the start. The
// result is null when w is the first white.
KDL_DOC_WHITE* white_prev(const KDL_DOC_LINE* l, const KDL_DOC_WHITE* w) {
  KDL_DOC_WHITE* p = nullptr;
  for (KDL_DOC_WHITE* x = l->first_white; x && x != w; x = x->next) p = x;
  return p;
}

// ---- letters ----

int on_header(const KDL_DOC_RECORD* r) {
  doc_info.header_flag = 1;
  if (doc_info.page_open) {
    fail(kErrTagged);
    return 0;
  }
  const char* v = field_str(r, 1);
  // Comparing ten characters takes in the terminating zero after the nine of the version, so a
  // longer string that merely starts the same is refused.
  if (!v || strncmp(v, "KPAG.10.0", 10) != 0) {
    fail(kErrVersion);
    return 0;
  }
  // Font numbers of the records that follow are counted from here: with a highest font of 12, font
  // 1 of this document is stored at index 13.
  doc_info.font_base = doc_info.highest_font;
  doc_info.scale_flag = eng_value_get(29) != 0 ? 1 : 0;
  doc_info.scale_factor = uint16_t(eng_value_get(30));
  if (field_char(r, 2) != 'L') {
    fail(kErrVersion);
    return 0;
  }
  const char* e = field_str(r, 3);
  size_t n = e ? strnlen(e, sizeof doc_info.engine_version - 1) : 0;
  memcpy(doc_info.engine_version, e ? e : "", n);
  doc_info.engine_version[n] = 0;
  return 0;
}

int on_docname(const KDL_DOC_RECORD* r) {
  if (doc_info.page_open) {
    fail(kErrTagged);
    return 0;
  }
  if (const char* s = field_str(r, 1)) {
    size_t n = strnlen(s, 255);
    memcpy(doc_info.document_name, s, n);
    doc_info.document_name[n] = 0;
    doc_info.document_flags |= 0x1;
  }
  return 0;
}

int on_page_begin(const KDL_DOC_RECORD* r) {
  KDL_DOC_PAGE* p = doc_page;
  // This has to come before page_open is set, since doc_page_free clears that flag. It also
  // empties the reader's entries, so ids start afresh on the new page.
  doc_page_free(p);
  if (out_kind != 2) style_model_clear();
  doc_info.page_open = 1;
  doc_info.page_begun = 1;
  p->page_mark = 0;
  p->page_number = int16_t(field_int(r, 1));
  p->orientation = field_char(r, 2) == 'L' ? 'L' : 'P';
  p->page_kind = uint16_t(field_int(r, 3));
  p->flow_flag = field_int(r, 4) == 'F' ? 2 : 0;
  p->deskew_angle = int16_t(field_int(r, 5));
  p->skew_applied = 0;
  p->page_word = 0;
  p->image_flag = (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_IMAGE) ? 1 : 0;
  if (p->image_flag == 0 && r->count >= 6) p->skew_applied = int16_t(field_int(r, 6));
  // A provisional value; the page end record replaces it with its first field.
  p->skew = 3810;
  p->ppd_ids = 0;
  line_defaults();
  return 0;
}

int on_page_end(const KDL_DOC_RECORD* r) {
  KDL_DOC_PAGE* p = doc_page;
  doc_info.page_open = 0;
  p->skew = int16_t(field_int(r, 1));
  p->origin_x = int16_t(field_int(r, 2));
  p->origin_y = int16_t(field_int(r, 3));
  p->width = int16_t(field_int(r, 4));
  p->height = int16_t(field_int(r, 5));
  // Entries closed before (an earlier 'g' of this page) have their region
  // in the list already; only the others are linked, by (order, id).
  KDL_DOC_REGION* open[kMaxRegionId + 1];
  int n = 0;
  for (doc_reader_entry* e : rd.entries) {
    if (!e || e->closed) continue;
    // From now on lines that end in this region go to its secondary list, and a later page end
    // will not link the region again.
    e->closed = 1;
    open[n++] = e->region;
  }
  // The entries were collected in id order and the sort is stable, so equal orders stay sorted by
  // id: ids 3, 5, 8 with orders 2, 1, 2 are linked as 5, 3, 8.
  std::stable_sort(open, open + n, [](const KDL_DOC_REGION* a, const KDL_DOC_REGION* b) {
    return a->order < b->order;
  });
  for (int i = 0; i < n; ++i) append(p->first_region, p->last_region, open[i]);
  // Regions that join an analysed page still need their line fonts; the
  // layout passes, which made the older lines relative, are not run again
  // (the driver makes the new regions' lines relative).
  if (n > 0) p->analysed = uint16_t(p->analysed & ~FA_ANALYSED_LINES);
  // The tokenizer returns the same value for this letter, as it does -3 for the discard record.
  return -2;
}

int on_discard(const KDL_DOC_RECORD*) {
  // A page that has already ended is kept; just one still being built is thrown away.
  if (doc_info.page_open) doc_page_free(doc_page);
  return -3;
}

int on_text_region(const KDL_DOC_RECORD* r) {
  int32_t id = field_int(r, 1);
  if (!region_id_ok(id, 1)) return 0;
  doc_reader_entry* e = rd.entries[id];
  // A region that a page end has closed keeps its definition. The slot is read directly here, so
  // the current region does not change either.
  if (e && e->closed) return 0;
  e = entry_get(id);
  if (!e) return 0;
  KDL_DOC_REGION* g = e->region;
  g->order = uint16_t(field_int(r, 2));
  g->top = int16_t(field_int(r, 3));
  // The fourth field is a height and bottom is inclusive: top 100 with height 50 gives 149. The
  // sum is taken in 64 bits so that large fields cannot overflow.
  g->bottom = int16_t(int64_t(field_int(r, 3)) + field_int(r, 4) - 1);
  g->origin = field_char(r, 5) == 'A' ? 2 : 1;
  g->defined = 1;
  if (doc_page->image_flag == 1) {
    int32_t a2 = region_get(id, 2);
    if (a2 == 1) g->region_flags |= g->origin == 2 ? DOC_REGION_AUTO_K1 : DOC_REGION_HOST_K1;
    if (a2 == 4) g->region_flags |= DOC_REGION_K4;
  }
  g->t_word1 = g->t_word2 = 0;
  char** strings[3] = {&g->begin_text, &g->end_text, &g->label};
  for (int k = 0; k < 3; ++k) {
    // A label that is absent, empty or too long leaves the earlier one in place; a usable one
    // replaces it and the old copy is freed.
    if (char* c = label_copy(field_str(r, 6 + k))) {
      mem_free(*strings[k]);
      *strings[k] = c;
    }
  }
  g->box_left = int16_t(field_int(r, 9));
  g->box_top = int16_t(field_int(r, 10));
  g->box_right = int16_t(field_int(r, 11));
  g->box_bottom = int16_t(field_int(r, 12));
  uint32_t mask = 0;
  // The fields from 13 on are a list of codes of any length, merged into one mask.
  for (int i = 13; i <= r->count; ++i) mask |= bit_code_to_mask(field_int(r, i));
  g->attr_mask = mask;
  return 0;
}

int on_graphic(const KDL_DOC_RECORD* r) {
  int32_t id = field_int(r, 1);
  if (!region_id_ok(id, 1)) return 0;
  auto* x = alloc_record<KDL_DOC_GRAPHIC>();
  if (!x) return 0;
  x->region_id = uint16_t(id);
  x->kind = int16_t(field_int(r, 2));
  x->left = int16_t(field_int(r, 3));
  x->top = int16_t(field_int(r, 4));
  x->right = int16_t(field_int(r, 5));
  x->bottom = int16_t(field_int(r, 6));
  x->label = label_copy(field_str(r, 7));
  // Graphics join the page list at once, unlike regions, which wait for the page end.
  append(doc_page->first_graphic, doc_page->last_graphic, x);
  rd.graphic = x;
  return 0;
}

int on_line_begin(const KDL_DOC_RECORD* r) {
  int32_t id = field_int(r, 1);
  if (!region_id_ok(id, 1)) return 0;
  doc_reader_entry* e = entry_get(id);
  if (!e) return 0;
  KDL_DOC_REGION* g = e->region;
  auto* l = alloc_record<KDL_DOC_LINE>();
  if (!l) return 0;
  KDL_DOC_LINE* prev = e->last_line;
  // Line indices count cells of the region, and an empty line has last_index one below
  // first_index. The first line starts as 0 and -1; after a line whose last cell is 9 the next
  // starts as 10 and 9. The value is read now because prev may be freed below.
  int16_t prev_last = prev ? prev->last_index : -1;
  l->region = g;
  l->first_index = int16_t(prev_last + 1);
  l->last_index = l->before_index = prev_last;
  l->start_index = l->first_index;
  l->left_x = l->first_left_x = clamp16(int64_t(field_int(r, 2)) + field_int(r, 3));
  l->starting_font = g->current_font;
  l->line_font = l->largest_font = -2;
  l->format_value = -2;
  l->key = -1;
  l->key_is_zero = 0;
  l->no_flags = 1;
  // A line begun again before its line end never reaches a list: drop it.
  if (prev && !prev->linked) {
    // The current-line pointer and the region's change records are cleared before the line is
    // freed, or they would dangle. Its cells stay in the region, which is why the new line counts
    // on from them.
    if (rd.line == prev) rd.line = nullptr;
    forget_line(g, prev);
    doc_line_free(prev);
  }
  e->last_line = l;
  rd.line = l;
  int16_t f2 = int16_t(field_int(r, 2));
  if (g->least_indent_left == -2 || f2 < g->least_indent_left) g->least_indent_left = f2;
  if (g->least_line_left == -2 || l->left_x < g->least_line_left) g->least_line_left = l->left_x;
  g->region_kind = rd.def_region_kind;
  g->kind_word = rd.def_kind_word;
  g->format_value = rd.def_format_value;
  // An open U span is closed at each line end and opened again here, so each line carries its own
  // pair of marks.
  if (rd.u_open) mark_add(l, 'U', nullptr);
  return 0;
}

// Links the current line into its region and records its right edge and baseline. The line stays
// current afterwards, so characters that follow still extend it until another line begins or the
// region changes.
int on_line_end(const KDL_DOC_RECORD* r) {
  if (!rd.region || !rd.line) {
    fail(kErrTagged);
    return 0;
  }
  KDL_DOC_LINE* l = rd.line;
  KDL_DOC_REGION* g = l->region;
  doc_reader_entry* e = entry_of(g);
  // A repeated line end updates the measures below but must not append the line twice.
  if (!l->linked) {
    // The region was closed by a page end, so the line is a late addition. It goes to the
    // secondary list, whose line numbers start at 0 on their own.
    bool secondary = e && e->closed;
    KDL_DOC_LINE*& first = secondary ? g->first_secondary : g->first_line;
    KDL_DOC_LINE*& last = secondary ? g->last_secondary : g->last_line;
    l->line_number = last ? uint16_t(last->line_number + 1) : 0;
    l->prev = last;
    append(first, last, l);
    l->linked = 1;
  }
  if (rd.u_open) mark_add(l, 'U', nullptr);
  int16_t f1 = int16_t(field_int(r, 1));
  g->greatest_right = std::max(g->greatest_right, f1);
  l->right_x = clamp16(int64_t(field_int(r, 1)) - field_int(r, 2));
  g->greatest_line_right = std::max(g->greatest_line_right, l->right_x);
  l->baseline = int16_t(field_int(r, 3));
  return 0;
}

int on_dropcap(const KDL_DOC_RECORD* r) {
  // Without a line the record is ignored quietly, where most line records raise error 12 through
  // need_line.
  if (!rd.line) return 0;
  auto* d = alloc_record<KDL_DOC_DROPCAP>();
  if (!d) return 0;
  d->kind = uint16_t(field_int(r, 5));
  d->value = -2;
  d->left = int16_t(field_int(r, 2));
  d->right = int16_t(field_int(r, 3));
  d->top = int16_t(field_int(r, 1));
  d->bottom = int16_t(field_int(r, 4));
  // A line holds one drop capital; a later record replaces the earlier one.
  mem_free(rd.line->drop_capital);
  rd.line->drop_capital = d;
  return 0;
}

// 'h' and 'l': a white gap, with a leader for 'l'.
int on_gap(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  bool leader = r->letter == 'l';
  // A leader record has its mark string in field 1, which moves position and width up by one.
  int base = leader ? 2 : 1;
  KDL_DOC_WHITE* w = l->last_white;
  KDL_DOC_WHITE* prev;
  // Gap records with no character between them describe the same white space, so they share one
  // record. That is the case when the last white already sits at the next cell position.
  bool fresh = !(w && w->position == l->last_index + 1);
  if (fresh) {
    prev = l->last_white;
    // Whites come from the markup allocator and must go back through fa_markup_free, as
    // line_free_parts does.
    w = static_cast<KDL_DOC_WHITE*>(fa_markup_alloc());
    if (!w) return 0;
    w->start = w->end = w->leader_start = w->leader_end = -2;
    w->line = l;
    append(l->first_white, l->last_white, w);
  } else {
    prev = white_prev(l, w);
  }
  int64_t x = field_int(r, base);
  int64_t x2 = x + field_int(r, base + 1);
  // A new white may not start before the end of the one before it, and the first white of a line
  // may not start left of the line.
  if (fresh && prev)
    x = std::max<int64_t>(x, prev->end);
  else if (!prev)
    x = std::max<int64_t>(x, l->left_x);
  // Keeping b at or above a turns a negative width into an empty gap.
  int64_t a = x, b = std::max(a, x2);
  if (leader) {
    const char* marks = field_str(r, 1);
    uint8_t m1 = marks && marks[0] ? uint8_t(marks[0]) : 0;
    uint8_t m2 = m1 && marks[1] ? uint8_t(marks[1]) : 0;
    // A leader added to an existing white may not begin before that white does.
    if (w->start != -2) {
      a = std::max<int64_t>(a, w->start);
      b = std::max(b, a);
    }
    if (w->leader_start == -2) {
      w->leader_start = clamp16(a);
      w->leader_end = clamp16(b);
      w->leader_marks[0] = m1;
      w->leader_marks[1] = m2;
    } else {
      int64_t s = w->leader_start, e = w->leader_end;
      int64_t d = b - s, gap = a - e;
      // Two leaders in one white are joined unless the space between them is at least 20 percent
      // of the whole span; then the longer one is kept. With 100..200 stored, a new 210..300 gives
      // 10 * 100 / 200 = 5 and they join to 100..300, while 260..300 gives 30 and the stored one
      // stays. Testing d first avoids a division by zero.
      if (d > 0 && gap * 100 / d >= 20) {
        if (b - a > e - s) {
          w->leader_start = clamp16(a);
          w->leader_end = clamp16(b);
          w->leader_marks[0] = m1;
          w->leader_marks[1] = m2;
        }
      } else {
        w->leader_start = clamp16(std::min(a, s));
        w->leader_end = clamp16(std::max(b, e));
      }
    }
  }
  // The first record fixes the start; later ones in the same white can only move the end to the
  // right.
  if (w->start == -2) w->start = clamp16(a);
  w->end = clamp16(std::max<int64_t>(w->end, b));
  // Key and flags are reset even when an existing white is extended, so the records that set them
  // must come after the last gap record of that white.
  w->word_key = -1;
  w->flag_mask = 0;
  w->key_is_zero = 0;
  w->no_flags = 1;
  w->position = int16_t(l->last_index + 1);
  return 0;
}

// The position of a change made now in region g: after the current line's
// last cell when the line is g's, else after g's last cell.
int16_t change_position(const KDL_DOC_REGION* g, KDL_DOC_LINE** line) {
  if (rd.line && rd.line->region == g) {
    *line = rd.line;
    return int16_t(rd.line->last_index + 1);
  }
  *line = nullptr;
  return int16_t(g->cell_count);
}

int on_element(const KDL_DOC_RECORD* r) {
  int32_t id = field_int(r, 1);
  if (!region_id_ok(id, 0)) return 0;
  doc_reader_entry* e = entry_get(id);
  if (!e) return 0;
  KDL_DOC_REGION* g = e->region;
  // Before the first cell an element record sets the starting element, and no change is recorded.
  if (g->cell_count == 0) {
    e->current_element = uint16_t(id);
    g->start_element = int16_t(id);
  } else if (id != e->current_element) {
    e->current_element = uint16_t(id);
    auto* c = alloc_record<KDL_DOC_CHANGE>();
    if (!c) return 0;
    c->value = int16_t(id);
    c->position = change_position(g, &c->line);
    append(g->first_element_change, g->last_element_change, c);
  }
  return 0;
}

int on_font_change(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  // Record font numbers are relative to the document: with a font base of 12, font 1 means index
  // 13.
  int64_t i = int64_t(field_int(r, 1)) + doc_info.font_base;
  if (i < 0 || i >= FA_FONTS) {
    fail(kErrTagged);
    return 0;
  }
  KDL_DOC_REGION* g = l->region;
  doc_reader_entry* e = entry_of(g);
  g->current_font = int16_t(i);
  // As long as the region has no cells, the font is its starting font rather than a change; the
  // test further down then leaves before a change record is made.
  if (g->cell_count == 0) {
    if (e) e->current_font = uint16_t(i);
    g->start_font = int16_t(i);
  }
  if (l->starting_font == 0) {
    l->starting_font = int16_t(i);
    return 0;
  }
  if (!e || i == e->current_font) return 0;
  e->current_font = uint16_t(i);
  if (g->cell_count == 0) return 0;
  auto* c = alloc_record<KDL_DOC_CHANGE>();
  if (!c) return 0;
  c->value = int16_t(i);
  c->line = l;
  c->position = int16_t(l->last_index + 1);
  append(g->first_font_change, g->last_font_change, c);
  // A change in front of the line's first cell takes effect for the whole line, so it is the
  // line's starting font too.
  if (c->position == l->first_index) l->starting_font = int16_t(i);
  // The line merely points into the region's change list. The records belong to the region, and
  // line_free_parts leaves them alone.
  if (!l->first_font_change) l->first_font_change = c;
  l->last_font_change = c;
  return 0;
}

// Flags, key and box describe the word now being read. After a white gap that word's data is kept
// on the white before it; the first word of a line has no white, so the line itself holds them.
// Several flag codes are merged into one mask.
int on_flags(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  uint32_t mask = 0;
  for (int i = 1; i <= r->count; ++i) mask |= uint32_t(flag_code_to_mask(field_int(r, i)));
  if (KDL_DOC_WHITE* w = l->last_white) {
    w->flag_mask = mask;
    w->no_flags = 0;
  } else {
    l->no_flags = 0;
    l->flag_mask = mask;
  }
  return 0;
}

int on_key(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  int16_t k = int16_t(field_int(r, 1));
  // Zero is tested on the full 32-bit field: 65536 is stored as a 16-bit 0 but is not marked as a
  // zero key.
  bool zero = field_int(r, 1) == 0;
  if (KDL_DOC_WHITE* w = l->last_white) {
    w->word_key = k;
    if (zero) w->key_is_zero = 1;
  } else {
    l->key = k;
    if (zero) l->key_is_zero = 1;
  }
  return 0;
}

// Stores the four edges left, top, right, bottom with the word, choosing white or line as on_flags
// does.
int on_box(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  int16_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = int16_t(field_int(r, i + 1));
  if (KDL_DOC_WHITE* w = l->last_white) {
    w->word_left = v[0], w->word_top = v[1], w->word_right = v[2], w->word_bottom = v[3];
  } else {
    l->word_left = v[0], l->word_top = v[1], l->word_right = v[2], l->word_bottom = v[3];
  }
  return 0;
}

int on_table(const KDL_DOC_RECORD* r) {
  int32_t id = field_int(r, 1);
  // The table is looked up by id first, so a repeated record selects the existing table and keeps
  // its first rectangle.
  KDL_DOC_TABLE* t = doc_page->first_table;
  while (t && t->table_region_id != id) t = t->next;
  if (!t) {
    t = alloc_record<KDL_DOC_TABLE>();
    if (!t) return 0;
    t->left = int16_t(field_int(r, 2));
    t->top = int16_t(field_int(r, 3));
    t->right = int16_t(field_int(r, 4));
    t->bottom = int16_t(field_int(r, 5));
    t->table_region_id = id;
    append(doc_page->first_table, doc_page->last_table, t);
  }
  rd.last_table = t;
  // The region borrows the table; the page list owns it and doc_page_free releases it.
  if (rd.region) rd.region->table = t;
  return 0;
}

int on_cell(const KDL_DOC_RECORD*) {
  if (rd.region) {
    rd.region->region_flags |= DOC_REGION_CELL;
    // This is the table most recently named on the page, or null when none was, as entries_free
    // clears it.
    rd.region->table = rd.last_table;
  }
  return 0;
}

int on_font_def(const KDL_DOC_RECORD* r) {
  if (!doc_info.page_open) return 0;
  int64_t i = int64_t(field_int(r, 1)) + doc_info.font_base;
  uint16_t style, second;
  switch (field_char(r, 3)) {
    case 'R': style = 1; break;
    case 'B': style = 2; break;
    case 'I': style = 3; break;
    case 'T': style = 4; break;
    default: style = 0;
  }
  uint8_t s4 = field_char(r, 4);
  // The letters q to t map to 1 to 4, so 's' gives 3; 0 marks a bad letter and is refused below.
  second = s4 >= 'q' && s4 <= 't' ? uint16_t(s4 - 'q' + 1) : 0;
  int16_t pitch;
  switch (field_char(r, 6)) {
    case 'F': case 'U': pitch = -2; break;
    case 'V': pitch = -4; break;
    default: pitch = 0;
  }
  // The index is checked before it can become the highest (and so the
  // font base of a later header).
  if (i < 0 || i >= FA_FONTS || style == 0 || second == 0 || pitch == 0) {
    fail(kErrTagged);
    return 0;
  }
  // The next header takes this as its font base, so fonts of later documents are placed after
  // these.
  if (i > doc_info.highest_font) doc_info.highest_font = uint16_t(i);
  KDL_FONT_ENTRY& f = doc_info.fonts[i];
  f.flags |= 0x2;
  const char* name = field_str(r, 2);
  size_t n = name ? strnlen(name, sizeof f.name - 1) : 0;
  memcpy(f.name, name ? name : "", n);
  f.name[n] = 0;
  f.style = style;
  f.second_style = second;
  f.column_width = std::min<int32_t>(field_int(r, 5), 16000);
  f.pitch = pitch;
  // A fixed pitch is worked out from the column width, rounded to nearest: a width of 2540 gives
  // (25400 + 1270) / 2540 = 10. The zero test guards the division.
  if (pitch == -2 && f.column_width != 0)
    f.pitch = clamp16((25400 + int64_t(f.column_width) / 2) / f.column_width);
  int16_t* measures[3] = {&f.measure1, &f.measure2, &f.measure3};
  for (int k = 0; k < 3; ++k) {
    int64_t m = int64_t(field_int(r, 7 + k)) * 100;
    // A measure that is absent, zero or negative leaves the stored one unchanged.
    if (m > 0) *measures[k] = clamp16(m);
  }
  if (field_int(r, 10) > 0) f.point_size = uint16_t(std::min<int32_t>(field_int(r, 10), 65535));
  f.width = field_int(r, 11);
  int64_t p = f.point_size;
  // The leading is 1 point up to size 8, 1.5 up to 10, 2 up to 12 and 28 percent of the size above
  // that, with one point counted as 25400.
  int64_t lead = p <= 8 ? 25400 : p <= 10 ? 38100 : p <= 12 ? 50800 : (7 * p * 25400 + 12) / 25;
  // Dividing by 7200 turns that scale into tenths of a millimetre, and 3600 rounds to nearest.
  // Size 10 gives (254000 + 38100 + 3600) / 7200 = 41.
  f.line_height = clamp16((p * 25400 + lead + 3600) / 7200);
  if (f.column_width == -2) {
    f.column_width = 2540;
    f.pitch = -2;
  }
  return 0;
}

int on_rule(const KDL_DOC_RECORD* r) {
  if (!doc_info.page_open) return 0;
  auto* u = alloc_record<KDL_DOC_RULE>();
  if (!u) return 0;
  u->x = int16_t(field_int(r, 1));
  u->y = int16_t(field_int(r, 2));
  // Anything but 'V' counts as horizontal, and in the same way an unknown style letter below
  // becomes style 1.
  u->horizontal = field_char(r, 3) == 'V' ? 0 : 1;
  u->length = int16_t(field_int(r, 4));
  uint8_t s = field_char(r, 5);
  u->style = s == 'd' ? 2 : s == 't' ? 3 : 1;
  u->width1 = int16_t(field_int(r, 6));
  u->width2 = int16_t(field_int(r, 7));
  u->marked = uint16_t(field_int(r, 8));
  append(doc_page->first_rule, doc_page->last_rule, u);
  return 0;
}

int on_object(const KDL_DOC_RECORD*) {
  // The object takes one cell in the text like a character, so cell positions after it stay
  // consistent.
  doc_text_char(DOC_OBJECT_CODE, 999);
  return 0;
}

int on_mark(const KDL_DOC_RECORD* r) {
  KDL_DOC_LINE* l = need_line();
  if (!l) return 0;
  mark_add(l, r->letter, r->letter == 'i' ? field_str(r, 1) : nullptr);
  // The toggle comes after the mark is added. While it is on, line ends and line begins add U
  // marks of their own.
  if (r->letter == 'U') rd.u_open = !rd.u_open;
  return 0;
}

typedef int (*letter_fn)(const KDL_DOC_RECORD*);

// Maps each record letter to its handler and is built at compile time. Letters not listed stay
// null, and doc_record_interpret ignores them.
struct LetterTable {
  letter_fn fn[256];
  constexpr LetterTable() : fn{} {
    fn[uint8_t('a')] = on_header;
    fn[uint8_t('d')] = on_docname;
    fn[uint8_t('p')] = on_page_begin;
    fn[uint8_t('g')] = on_page_end;
    fn[uint8_t('Z')] = on_discard;
    fn[uint8_t('t')] = on_text_region;
    fn[uint8_t('x')] = on_graphic;
    fn[uint8_t('s')] = on_line_begin;
    fn[uint8_t('y')] = on_line_end;
    fn[uint8_t('u')] = on_dropcap;
    fn[uint8_t('h')] = on_gap;
    fn[uint8_t('l')] = on_gap;
    fn[uint8_t('e')] = on_element;
    fn[uint8_t('c')] = on_font_change;
    fn[uint8_t('v')] = on_flags;
    fn[uint8_t('w')] = on_key;
    fn[uint8_t('b')] = on_box;
    fn[uint8_t('j')] = on_table;
    fn[uint8_t('n')] = on_cell;
    fn[uint8_t('f')] = on_font_def;
    fn[uint8_t('r')] = on_rule;
    fn[uint8_t('E')] = on_object;
    for (uint8_t m : {'B', 'S', 'i', 'U', 'Q', 'H'}) fn[m] = on_mark;
  }
};
constexpr LetterTable kLetters;

// Cell arrays: grown 200 cells at a time, up to the positions i16 holds.
bool cells_grow(KDL_DOC_REGION* g) {
  int cap;
  // The first block has 800 cells, or 250 once the page has 25 or more text regions. Later calls
  // add 200, so 800 becomes 1000, and the last step is cut to 32767.
  if (!g->text)
    cap = D_RegionCount(REG_KIND_TEXT) < 25 ? 800 : 250;
  else
    cap = std::min(g->cell_capacity + 200, kMaxCells);
  // The new block is obtained before the old one is freed, so when memory is short the region
  // keeps its text.
  auto* cells = static_cast<KDL_TEXT_CELL*>(fa_alloc(sizeof(KDL_TEXT_CELL) * size_t(cap)));
  if (!cells) return false;
  if (g->text) memcpy(cells, g->text, sizeof(KDL_TEXT_CELL) * g->cell_count);
  mem_free(g->text);
  g->text = cells;
  g->cell_capacity = uint16_t(cap);
  return true;
}

// Releases what a line owns: whites, marks and the drop capital. Font changes are left out because
// they belong to the region.
void line_free_parts(KDL_DOC_LINE* l) {
  for (KDL_DOC_WHITE* w = l->first_white; w;) {
    KDL_DOC_WHITE* n = w->next;
    fa_markup_free(w);
    w = n;
  }
  for (KDL_DOC_MARK* m = l->first_mark; m;) {
    KDL_DOC_MARK* n = m->next;
    mem_free(m->text);
    mem_free(m);
    m = n;
  }
  mem_free(l->drop_capital);
}

void lines_free(KDL_DOC_LINE* l) {
  while (l) {
    KDL_DOC_LINE* n = l->next;
    doc_line_free(l);
    l = n;
  }
}

}  // namespace

// Checks the record and calls the handler for its letter, passing on its result: -2 after a page
// end, -3 after a discard, otherwise 0. A record with no fields may have a null field array.
int doc_record_interpret(const KDL_DOC_RECORD* record) {
  if (!record) return 0;
  if (record->count > 0 && !record->fields) return 0;
  letter_fn fn = kLetters.fn[record->letter];
  return fn ? fn(record) : 0;
}

void doc_text_char(uint8_t c, uint16_t attribute) {
  // White space makes no cell; gaps between words arrive as gap records instead.
  if (c == '\r' || c == '\n' || c == '\f' || c == ' ' || c == '\t') return;
  KDL_DOC_REGION* g = rd.region;
  if (!g) {
    fail(kErrTagged);
    return;
  }
  // At the limit the character is dropped with error 13, since a further position would not fit 16
  // bits.
  if (g->cell_count >= kMaxCells) {
    fail(kErrCells);
    return;
  }
  if ((!g->text || g->cell_count >= g->cell_capacity) && !cells_grow(g)) {
    fail(kErrCells);
    return;
  }
  g->text[g->cell_count].attribute = attribute;
  g->text[g->cell_count].code = c;
  g->cell_count++;
  // An element record can change the region while the line stays, so the line's indices move only
  // when the cell went into its own region.
  if (KDL_DOC_LINE* l = rd.line; l && l->region == g) {
    l->last_index++;
    l->before_index = l->last_index;
  }
}

const KDL_DOC_REGION* doc_reader_region(int id) {
  if (id < 0 || id > kMaxRegionId || !rd.entries[id]) return nullptr;
  return rd.entries[id]->region;
}

// Returns 0 once the region has been defined by a text region record or closed by a page end, and
// 1 otherwise, also for an id out of range or without an entry.
int doc_reader_region_open(int id) {
  if (id < 0 || id > kMaxRegionId) return 1;
  const doc_reader_entry* e = rd.entries[id];
  return !e || (!e->closed && !e->region->defined) ? 1 : 0;
}

// Drops the entries together with regions and lines not yet linked, and ends an open U span.
// Regions already in the page list are not touched.
void doc_reader_reset(void) {
  entries_free();
  doc_info.page_open = 0;
  rd.u_open = 0;
  line_defaults();
}

void doc_page_release(void) {
  doc_page_free(doc_page);
  // The entries are already gone at this point; the call is needed for the U span and the line
  // defaults, which doc_page_free does not reset.
  doc_reader_reset();
}

void doc_page_free(KDL_DOC_PAGE* page) {
  if (!page) return;
  // This must run before the regions are freed, because clearing an entry still reads and edits
  // its region. For a page other than the current one the reader's state does not matter.
  if (page == doc_page) entries_free();
  for (KDL_DOC_TABLE* t = page->first_table; t;) {
    KDL_DOC_TABLE* n = t->next;
    mem_free(t->block);
    mem_free(t);
    t = n;
  }
  for (KDL_DOC_REGION* g = page->first_region; g;) {
    KDL_DOC_REGION* n = g->next;
    doc_region_free(g);
    g = n;
  }
  for (KDL_DOC_RULE* u = page->first_rule; u;) {
    KDL_DOC_RULE* n = u->next;
    mem_free(u);
    u = n;
  }
  for (KDL_DOC_GRAPHIC* x = page->first_graphic; x;) {
    KDL_DOC_GRAPHIC* n = x->next;
    mem_free(x->label);
    mem_free(x);
    x = n;
  }
  // The page structure itself is not freed but emptied for reuse, so the list ends must not keep
  // pointing at released records.
  page->first_table = page->last_table = nullptr;
  page->first_region = page->last_region = nullptr;
  page->first_rule = page->last_rule = nullptr;
  page->first_graphic = page->last_graphic = nullptr;
  page->page_number = 0;
  page->orientation = 0;
  page->skew = 0;
  page->origin_x = page->origin_y = 0;
  page->width = page->height = 0;
  for (int16_t& w : page->layout_words) w = 0;
  page->frame_left = page->frame_right = page->zone_top = page->zone_bottom = 0;
  page->graphics_left = page->graphics_right = page->graphics_top = page->graphics_bottom = 0;
  page->body_top = page->body_bottom = page->header_top = page->footer_bottom = 0;
  page->lines_relative = 0;
  page->analysed = 0;
  doc_info.page_open = 0;
}

// Frees the region with the text, lines, paragraphs and changes it owns, but not its table, which
// the page owns. Callers take the region out of the page list and the reader first.
void doc_region_free(KDL_DOC_REGION* g) {
  if (!g) return;
  mem_free(g->label);
  mem_free(g->begin_text);
  mem_free(g->end_text);
  mem_free(g->extra);
  mem_free(g->text);
  fa_tabset_list_free(g->tab_descriptors);
  lines_free(g->first_line);
  lines_free(g->first_secondary);
  // doc_para_list_free returns the next node, which is what moves this loop on.
  for (KDL_PARA_ENTRY* e = g->paragraphs; e;) e = doc_para_list_free(e);
  free_changes(g->first_font_change);
  free_changes(g->first_element_change);
  mem_free(g);
}

void doc_line_free(KDL_DOC_LINE* l) {
  if (!l) return;
  line_free_parts(l);
  mem_free(l);
}

void doc_region_unlink_free(KDL_DOC_PAGE* page, KDL_DOC_REGION* region) {
  if (!page || !region) return;
  KDL_DOC_REGION* prev = nullptr;
  KDL_DOC_REGION* g = page->first_region;
  while (g && g != region) prev = g, g = g->next;
  // A region that is not in this page's list is left untouched.
  if (!g) return;
  if (prev)
    prev->next = g->next;
  else
    page->first_region = g->next;
  if (page->last_region == g) page->last_region = prev;
  // The reader lets go of the region too: its entry (with a line no line
  // end linked) and the current records.
  if (doc_reader_entry* e = entry_of(g)) {
    // A line that no line end linked is in neither region list, so doc_region_free would miss it.
    if (e->last_line && !e->last_line->linked) {
      if (rd.line == e->last_line) rd.line = nullptr;
      doc_line_free(e->last_line);
    }
    // Emptying the slot lets a later record with this id make a new region.
    rd.entries[g->region_id] = nullptr;
    mem_free(e);
  }
  // Linked lines are about to be freed with the region, so a current line among them has to be
  // dropped now.
  if (rd.line && rd.line->region == g) rd.line = nullptr;
  if (rd.region == g) rd.region = nullptr;
  doc_region_free(g);
}

// Finds the mark by address, joins its neighbours and frees it with its text; a mark that is not
// on this line is left alone.
void doc_mark_unlink_free(KDL_DOC_LINE* line, KDL_DOC_MARK* mark) {
  if (!line || !mark) return;
  KDL_DOC_MARK* prev = nullptr;
  for (KDL_DOC_MARK* m = line->first_mark; m; prev = m, m = m->next) {
    if (m != mark) continue;
    if (prev)
      prev->next = m->next;
    else
      line->first_mark = m->next;
    if (line->last_mark == m) line->last_mark = prev;
    mem_free(m->text);
    mem_free(m);
    return;
  }
}

void doc_para_link_free(KDL_PARA* link) {
  if (!link) return;
  // A descriptor with a positive compid is not freed along with the link.
  if (link->descriptor && link->descriptor->compid <= 0) fa_ppd_free(link->descriptor);
  mem_free(link);
}

// Frees one node with its paragraph links and returns the node after it, so a caller can walk the
// list while freeing it.
KDL_PARA_ENTRY* doc_para_list_free(KDL_PARA_ENTRY* node) {
  if (!node) return nullptr;
  for (KDL_PARA* p = node->paras; p;) {
    KDL_PARA* n = p->next;
    doc_para_link_free(p);
    p = n;
  }
  KDL_PARA_ENTRY* next = node->next;
  mem_free(node);
  return next;
}

void doc_tpd_link_free(void* link) { fa_tabset_free(static_cast<KDL_TABSET*>(link)); }

void doc_page_layouts_free(void) {
  for (KDL_PAGE_LAYOUT* p = doc_info.page_layouts; p;) {
    KDL_PAGE_LAYOUT* n = p->next;
    mem_free(p);
    p = n;
  }
  doc_info.page_layouts = nullptr;
}

// Lets go of the region's linked lines, so that they can be freed or replaced without the reader
// pointing at them. A line not yet linked is kept, because the entry is what holds it. With
// last_line cleared, the next line begun in the region counts its cells from 0.
void doc_reader_forget_lines(const KDL_DOC_REGION* region) {
  if (doc_reader_entry* e = entry_of(region))
    if (e->last_line && e->last_line->linked) e->last_line = nullptr;
  if (rd.line && rd.line->region == region && rd.line->linked) rd.line = nullptr;
}
