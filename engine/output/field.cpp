// field.cpp: field text (output kinds 102 and 103): each zone as plain
// text on a grid of character columns, kind 103 framed by its markers.
//
//   entries:   out_field_page, out_field_region
//   zone:      zone_setup, stops_build (the column-stop map), column_of,
//              line_write, run_emit
//
// Columns count from 1 at the zone's left edge in cells of its dominant
// font. Every run of text after a wide gap starts at a stop: stops lie at
// the x positions runs start at, those within 0.4 of a cell merged into
// one, and each stop's column is at least its own x in columns and one
// past the end of the text any line writes before it. The columns are
// settled in x order, so a stop never moves after a later one relied on
// it. Lines and gaps are placed at their page positions, whichever form
// the page holds them in (fa_line_place).
#include <output/field.h>

#include <output/text_out.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/fa_layout.h>
#include <format/format.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kRejectDefault = '~';

struct Run {
  int16_t x;       // where the run starts
  int16_t from, to;  // cell positions, inclusive
  int32_t stop;    // group of its start
  int32_t prev;    // the run before it on its line, -1 none
  int32_t length;  // characters written
};

struct Zone {
  int kind;  // 102 or 103
  int16_t left, right;
  int16_t cell;   // grid cell width, coordinate units
  int16_t font;   // dominant font
  int16_t wide;   // a gap at least this wide separates runs
  const char* eol;
  uint8_t reject;
  uint8_t suspect;  // 0 none
  int32_t suspect_limit;
  int32_t* group_of;  // per x position 0..right: its stop group, -1 none
  Run* runs;
  int32_t run_count;
  int32_t* stop_x;    // per group: its position
  int32_t* stop_col;  // per group: its column
  int32_t groups;
};

int32_t suspect_limit = 0;

void put(int c) { out_putc(c & 0xFF); }
void puts_raw(const char* s) {
  while (*s) put(*s++);
}

bool stopped(void) { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

// The mapping of a byte; 0 when it writes nothing.
uint8_t mapped(uint8_t c) {
  if ((c >= 0x20 && c <= 0x7E) || c >= 0xA1) return c;
  switch (c) {
    case 0x81: return '`';
    case 0x82: return '\'';
    case 0x83: case 0x84: case 0x8B: return '"';
    case 0x85: return '-';
    case 0x86: return '*';
    case 0x8A: return ',';
    default: return 0;
  }
}

void put_mapped(uint8_t c) {
  if (uint8_t m = mapped(c)) put(m);
}
void puts_mapped(const char* s) {
  while (*s) put_mapped(uint8_t(*s++));
}

const char* line_end(void) {
  switch (eng_value_get(23)) {
    case 1: return "\n";
    case 2: return "\r";
    default: return "\r\n";
  }
}

uint8_t first_byte_of(uint32_t tag, uint8_t deflt) {
  const char* s = reinterpret_cast<const char*>(eng_value_get_ptr(tag));
  return s && *s ? uint8_t(*s) : deflt;
}

const KDL_FONT_ENTRY* font_entry(int f) { return f >= 0 && f < FA_FONTS ? &fa_fonts[f] : nullptr; }

// The most frequent column width (in coordinate units) among the starting
// fonts of the zone's lines, the smaller on a tie; 1 when none has a font.
int16_t cell_width(const KDL_DOC_REGION* g) {
  int32_t widths[FA_FONTS];
  int32_t counts[FA_FONTS];
  int n = 0;
  for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    const KDL_FONT_ENTRY* f = font_entry(l->starting_font);
    if (!f || f->column_width == FA_EMPTY_FONT) continue;
    const int32_t wdt = f->column_width / 100;
    int i = 0;
    while (i < n && widths[i] != wdt) ++i;
    if (i == n) {
      if (n == FA_FONTS) continue;
      widths[n] = wdt, counts[n] = 0, ++n;
    }
    counts[i]++;
  }
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (best < 0 || counts[i] > counts[best] || (counts[i] == counts[best] && widths[i] < widths[best]))
      best = i;
  const int32_t wdt = best < 0 ? 1 : widths[best];
  return int16_t(std::clamp<int32_t>(wdt, 1, 32767));
}

// ---- runs ----

// The characters of cells from..to as written (emit: write them too).
int32_t run_emit(const Zone& z, const KDL_DOC_LINE* l, int from, int to, bool emit) {
  const KDL_DOC_REGION* g = l->region;
  int32_t n = 0;
  const KDL_DOC_WHITE* gap = l->first_white;
  for (int pos = from; pos <= to && pos < g->cell_count; ++pos) {
    while (gap && gap->position < pos) gap = gap->next;
    if (gap && gap->position == pos && pos != from) {  // a narrow gap: one space
      if (emit) put(' ');
      ++n;
    }
    const KDL_TEXT_CELL& c = g->text[pos];
    // An unreadable character, and every character of a line recognition
    // marked unreadable, is the reject mark.
    if (c.code == DOC_OBJECT_CODE || (l->line_flags & DOC_LINE_UNRELIABLE)) {
      if (emit) put(z.reject);
      ++n;
      continue;
    }
    if (z.suspect && c.attribute < z.suspect_limit) {
      if (emit) put_mapped(z.suspect);
      n += mapped(z.suspect) ? 1 : 0;
    }
    uint8_t code = c.code;
    if (code == '[' && pos < to && g->text[pos + 1].code == '[') ++pos;
    if (emit) put_mapped(code);
    n += mapped(code) ? 1 : 0;
  }
  return n;
}

bool wide(const Zone& z, const KDL_DOC_WHITE* w) { return int32_t(w->end) - w->start >= z.wide; }

int32_t clamp_x(const Zone& z, int32_t x) { return std::clamp<int32_t>(x, 0, z.right); }

// The runs of every live line: split at wide gaps.
bool runs_build(Zone& z, const KDL_DOC_REGION* g) {
  int32_t count = 0;
  for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    ++count;
    for (const KDL_DOC_WHITE* w = l->first_white; w; w = w->next) count += wide(z, w) ? 1 : 0;
  }
  z.runs = static_cast<Run*>(fa_alloc(sizeof(Run) * size_t(count + 1)));
  if (!z.runs) return false;
  z.run_count = 0;
  for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    int32_t prev = -1;
    const FA_LINE_PLACE at = fa_line_place(doc_page, l);
    int32_t x = at.left;
    int16_t from = l->first_index;
    for (const KDL_DOC_WHITE* w = l->first_white;; w = w->next) {
      while (w && !wide(z, w)) w = w->next;
      const int16_t to = w ? int16_t(w->position - 1) : l->last_index;
      Run& r = z.runs[z.run_count];
      r = Run{int16_t(x), from, to, -1, prev, run_emit(z, l, from, to, false)};
      prev = z.run_count++;
      if (!w) break;
      x = w->end + at.dx;
      from = w->position;
    }
  }
  return true;
}

// Stops: run starts grouped (positions within 0.4 cell of the previous one,
// a group spanning less than a cell), each group at the position most runs
// use; columns settled in x order.
bool stops_build(Zone& z) {
  const int32_t size = int32_t(z.right) + 1;
  z.group_of = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(size)));
  int32_t* uses = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(size)));
  z.stop_x = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(z.run_count + 1)));
  z.stop_col = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(z.run_count + 1)));
  if (!z.group_of || !uses || !z.stop_x || !z.stop_col) {
    mem_free(uses);
    return false;
  }
  for (int32_t i = 0; i < size; ++i) z.group_of[i] = -1;
  for (int32_t i = 0; i < z.run_count; ++i) uses[clamp_x(z, z.runs[i].x)]++;
  const int32_t near = (4 * int32_t(z.cell) + 5) / 10;
  z.groups = 0;
  int32_t start = -1, last = -1, best = -1;
  for (int32_t x = 0; x <= size; ++x) {
    const bool used = x < size && uses[x] > 0;
    if (!used && x < size) continue;
    if (used && start >= 0 && x - last <= near && x - start < z.cell) {
      if (uses[x] > uses[best]) best = x;
      last = x;
      continue;
    }
    if (start >= 0) {
      for (int32_t p = start; p <= last; ++p) z.group_of[p] = z.groups;
      z.stop_x[z.groups++] = best;
    }
    start = last = best = used ? x : -1;
  }
  mem_free(uses);
  for (int32_t i = 0; i < z.run_count; ++i) z.runs[i].stop = z.group_of[clamp_x(z, z.runs[i].x)];
  // Runs in the order of their stops; a stop's column is settled once every
  // run before it on its line is.
  for (int32_t s = 0; s < z.groups; ++s)
    z.stop_col[s] = 1 + fa_cells_between(z.left, int16_t(z.stop_x[s]), 0, z.font);
  int32_t* order = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(z.run_count + 1)));
  if (!order) return false;
  for (int32_t i = 0; i < z.run_count; ++i) order[i] = i;
  std::stable_sort(order, order + z.run_count,
                   [&](int32_t a, int32_t b) { return z.runs[a].stop < z.runs[b].stop; });
  for (int32_t k = 0; k < z.run_count; ++k) {
    const Run& r = z.runs[order[k]];
    if (r.prev < 0) continue;
    const Run& p = z.runs[r.prev];
    // p's stop lies before r's (runs of a line go left to right).
    const int32_t need = z.stop_col[p.stop] + p.length + 1;
    if (p.stop < r.stop && z.stop_col[r.stop] < need) z.stop_col[r.stop] = need;
  }
  mem_free(order);
  return true;
}

void zone_free(Zone& z) {
  mem_free(z.group_of);
  mem_free(z.runs);
  mem_free(z.stop_x);
  mem_free(z.stop_col);
  z.group_of = nullptr;
  z.runs = nullptr;
  z.stop_x = z.stop_col = nullptr;
}

int32_t line_ends_after(const KDL_DOC_LINE* l) {
  const KDL_DOC_LINE* n = fa_next_live(l);
  if (!n) return 0;
  const KDL_FONT_ENTRY* f = font_entry(l->starting_font);
  const int32_t h = f ? f->line_height : 0;
  if (h <= 0) return 1;
  const int32_t d = fa_line_place(doc_page, n).baseline - fa_line_place(doc_page, l).baseline;
  return std::clamp<int32_t>((d + h / 2) / h, 1, 3);
}

void spaces_to(int32_t* col, int32_t target) {
  while (*col < target) {
    put(' ');
    ++*col;
  }
}

void zone_write(Zone& z, const KDL_DOC_REGION* g) {
  int32_t r = 0;
  for (const KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
    int32_t col = 1;
    // The line's runs: its first (no run before it) and those after it.
    for (bool first = true; r < z.run_count && (first || z.runs[r].prev >= 0); ++r) {
      const Run& run = z.runs[r];
      const int32_t target = run.stop >= 0 ? z.stop_col[run.stop] : col;
      // A run never starts inside the text before it.
      if (!first && target <= col) {
        put(' ');
        ++col;
      }
      spaces_to(&col, target);
      run_emit(z, l, run.from, run.to, true);
      col += run.length;
      first = false;
    }
    if (l->last_mark && l->last_mark->letter == 'H') put('-');
    const int32_t ends = line_ends_after(l);
    for (int32_t i = 1; i < ends; ++i) puts_raw(z.eol);
    if (fa_next_live(l)) puts_raw(z.eol);
  }
}

}  // namespace

void out_field_region(KDL_DOC_REGION* region) {
  if (!region) return;
  C_interact(C_INTERACT_PROGRESS);
  if (stopped()) return;
  Zone z{};
  z.left = region->least_indent_left;
  z.right = region->greatest_right;
  if (z.left == -2 || z.right == -2 || z.right < 0) return;
  const out_byte_fn saved = out_byte_proc;
  out_byte_proc = out_putc;
  z.kind = int16_t(out_kind);
  z.eol = line_end();
  z.reject = first_byte_of(39, kRejectDefault);
  z.suspect = first_byte_of(38, 0);
  z.suspect_limit = suspect_limit;
  doc_page->page_mark |= 0x1;  // no page records in this output
  z.font = fa_dominant_font(region);
  z.cell = cell_width(region);
  z.wide = int16_t((16 * int32_t(z.cell) + 5) / 10);
  if (runs_build(z, region) && stops_build(z)) {
    if (z.kind == 103) puts_mapped(region->begin_text ? region->begin_text : "<beginfield>");
    zone_write(z, region);
    if (z.kind == 103) {
      const char* end = region->end_text ? region->end_text : "<endfield>";
      if (*end) puts_mapped(end);
      puts_raw(z.eol);
    }
    puts_raw(z.eol);
    puts_raw(z.eol);
  }
  zone_free(z);
  out_byte_proc = saved;
}

void out_field_page(KDL_DOC_PAGE* page) {
  const out_byte_fn saved = out_byte_proc;
  out_byte_proc = out_putc;
  C_interact(C_INTERACT_PROGRESS);
  if (!stopped() && page) {
    suspect_limit = eng_value_get(14);
    for (KDL_DOC_REGION* g = page->first_region; g && !stopped(); g = g->next) out_field_region(g);
    C_interact(C_INTERACT_PROGRESS);
  }
  out_byte_proc = saved;
}
