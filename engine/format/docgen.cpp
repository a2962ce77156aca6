// docgen.cpp: the record producer: the recognised words of a page into
// document records for the consumer, the characters straight to the tree.
//
//   entry:     doc_generate
//   resets:    doc_stream_reset, doc_stream_page_reset, doc_stream_free,
//              doc_page_open_clear, doc_stream_free_regions
//   records:   emit_line_begin, emit_page_begin, emit_word, emit_element,
//              emit_gap, emit_line_end, emit_page_end, emit_text_region,
//              emit_graphics_region, emit_page_rules, emit_font_defs
//   baseline:  fit_collect, fit_sums, fit_inverse_slope, fit_intercept
//
// Recognition and engine control are reached through doc_producer_calls
// (null entries are not called). Region slots cover handles 0..250; a word
// or region with another handle is not output.
#include <format/format.h>

#include "format_int.h"

#include <api/page.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <page/region.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/guess.h>
#include <recog/lang.h>
#include <recog/font.h>
#include <recog/line.h>
#include <recog/rulestroke.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
KDL_PIECE* page_pieces(int direction) { return direction == 0 ? rec_pieces_h : rec_pieces_v; }
}  // namespace

// The font classes, the line estimates and the rule pieces of recognition
// are linked in; the line driver's entries are filled by engine control.
DOC_PRODUCER_CALLS doc_producer_calls = [] {
  // Value-initialising leaves each entry not assigned below null. The code in this unit tests an
  // entry before using it, so engine control can fill in the remaining ones later.
  DOC_PRODUCER_CALLS c{};
  c.est_class_at = est_class_at;
  c.piece_list = page_pieces;
  c.font_classes_finish = font_classes_finish;
  c.font_class_exists = font_class_exists;
  c.font_name = font_name;
  c.font_is_bold = font_is_bold;
  c.font_is_italic = font_is_italic;
  c.font_flag_q = font_flag_q;
  c.font_is_fixed = font_is_fixed;
  c.font_size_value = font_size_value;
  c.font_aux_value = font_aux_value;
  c.font_width_percent = font_width_percent;
  c.font_metric = font_metric;
  return c;
}();
// doc_generate copies this into doc_consumer at its start, so a replacement takes effect with the
// next run.
doc_consumer_fn doc_generate_consumer = doc_record_interpret;

namespace {

constexpr int kMaxSlot = 250;
constexpr int kFitPoints = 200;
constexpr uint32_t kLeaderFlag = 0x20, kUnderlineFlag = 0x200;  // fragment flags
constexpr uint32_t kDropCap = 0x8000, kDropKind = 0x10000;       // cluster flags
constexpr uint8_t kSoftHyphen = 0xAD, kReject = 0x89;

// State kept per region handle. slot_new makes it zeroed for the region's first word, and a page
// reset frees it.
struct RegionSlot {
  uint16_t has_text;
  uint16_t line_open;
  // A shallow copy taken before the cluster is destroyed. emit_line_end follows its line pointer,
  // so that line has to outlive the cluster.
  KDL_CLUSTER last_word;
  int16_t last_right;
  // -2 means that the region has no baseline yet.
  int16_t last_baseline;
  uint16_t current_font;
  uint16_t element_region;
  int16_t table_parent;
  uint16_t finished;  // region output has written the region's last lines
};

// Box bottoms gathered for the open line, as offsets from x0, y0. The origin is set anew by each
// word, so the points agree only while the words come from one line.
struct Fit {
  int n;
  int16_t x[kFitPoints], y[kFitPoints];
  int16_t x0, y0;
};

struct Producer {
  int16_t region;
  RegionSlot* slots[kMaxSlot + 1];
  // Marked by emit_font_change and cleared by the page reset; emit_font_defs defines just the
  // marked classes.
  uint8_t used_fonts[FA_FONTS];
  int16_t page_w, page_h;
  int32_t skew_sum;
  uint16_t skew_count;
  uint32_t underline;  // 0 closed, else the reference of the word that opened it
  Fit fit;
  int32_t value14, value18, value25;
};
Producer pr;

DOC_PRODUCER_CALLS& calls() { return doc_producer_calls; }

// ---- records ----

void add_int(int32_t v) { doc_record_add_field(&v, DOC_FIELD_INT); }
void add_char(uint8_t c) { doc_record_add_field(&c, DOC_FIELD_CHAR); }
void add_str(const char* s) { doc_record_add_field(s ? s : "", DOC_FIELD_STRING); }
// Coordinates travel as 16-bit values, so v has to fit -32768..32767: 40000 would come out as
// -25536.
void add_x(int32_t v) {
  int16_t p = int16_t(v);
  doc_record_add_field(&p, DOC_COORD_X);
}
void add_y(int32_t v) {
  int16_t p = int16_t(v);
  doc_record_add_field(&p, DOC_COORD_Y);
}
void begin(char letter) { doc_record_begin(uint8_t(letter)); }
void send() { doc_record_emit(); }
void send0(char letter) { doc_record_emit0(uint8_t(letter)); }

bool slot_handle(int h) { return h >= 0 && h <= kMaxSlot; }

// Null for handle 0, for a handle past the slots, for an unknown region and for one without a
// polygon. Slot 0 can exist, but having no box it never opens a line.
const KDL_BBOX* region_box(int h) {
  const KDL_REGION* r = h >= 1 && h <= kMaxSlot ? region_record(h) : nullptr;
  return r && r->polygon ? &r->polygon->box : nullptr;
}

// Both lookup errors read as 0, so callers can't tell a missing region or item from a stored 0.
int32_t attr(int h, uint32_t tag) {
  int32_t v = region_get(h, tag);
  return v == KDL_ERR_NOREGION || v == KDL_ERR_NOITEM ? 0 : v;
}

const KDL_GUESS* best(const KDL_BOX* b) { return b ? b->guesses : nullptr; }

uint8_t first_char(const KDL_BOX* b) {
  const KDL_GUESS* g = best(b);
  return g ? g->text[0] : 0;
}

void destroy(KDL_CLUSTER* w) {
  if (calls().clu_destroy) calls().clu_destroy(w);
}

// ---- fonts ----

bool font_exists(int k) {
  // The range test also guards used_fonts, which emit_font_change indexes with the same number.
  return k > 0 && k < FA_FONTS && calls().font_class_exists && calls().font_class_exists(k);
}

// With an unknown class nothing is sent and current_font stays as it was, so the caller's
// comparison fails again at the next word and the change is retried.
void emit_font_change(RegionSlot* s, int k) {
  if (!font_exists(k)) return;
  s->current_font = uint16_t(k);
  pr.used_fonts[k] = 1;
  begin('c');
  add_int(k);
  send();
}

// Runs before each new line and at the end of doc_generate. A class first used inside a line is
// therefore defined after its 'c' record, and a class may be defined several times.
void emit_font_defs(void) {
  if (calls().font_classes_finish) calls().font_classes_finish();
  for (int k = 1; k < FA_FONTS; ++k) {
    if (!pr.used_fonts[k]) continue;
    auto call = [k](int (*f)(int)) { return f ? f(k) : 0; };
    const char* base = calls().font_name ? calls().font_name(k) : "";
    if (!base) base = "";
    int width = calls().font_width_percent ? calls().font_width_percent(k, 100) : 100;
    char name[40];
    size_t n = strnlen(base, 32);
    memcpy(name, base, n);
    // Widths 80..140 leave the name alone, and an empty name gets no suffix. At most 32
    // characters, one suffix and the terminator make 34 bytes, within the 40 of the buffer.
    if (n && width < 80) name[n++] = 'C';
    else if (n && width > 140) name[n++] = 'E';
    name[n] = 0;
    int bold = call(calls().font_is_bold), italic = call(calls().font_is_italic);
    begin('f');
    add_int(k);
    add_str(name);
    add_char(bold && italic ? 'T' : bold ? 'B' : italic ? 'I' : 'R');
    add_char(call(calls().font_flag_q) ? 'q' : 's');
    add_int(call(calls().font_aux_value));
    add_char(call(calls().font_is_fixed) ? 'F' : 'V');
    for (int m = 1; m <= 3; ++m) add_int(calls().font_metric ? calls().font_metric(k, m) : 0);
    add_int(call(calls().font_size_value));
    add_int(width);
    send();
  }
}

// ---- baseline fit ----

void fit_clear(void) { pr.fit.n = 0; }

// A box counts when each character has guess class bit 0x1000 and all characters share at least
// one bit of 0x3800. Classes 0x1800 and 0x3000 share 0x1000 and pass; 0x0800 and 0x2000 share
// nothing and fail.
bool box_qualifies(const KDL_BOX* b) {
  const KDL_GUESS* g = best(b);
  if (!g || (b->flags & (0x800 | 0x1000)) || (g->state & (0x0002 | 0x0004))) return false;
  uint16_t common = 0x3800;
  for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; ++i) {
    if (!(cls_guess_class(g->text[i]) & 0x1000)) return false;
    common &= cls_char_class(g->text[i]);
  }
  return common != 0;
}

void fit_collect(const KDL_CLUSTER* w) {
  if (!w->line) return;
  pr.fit.x0 = int16_t(w->line->left - 1);
  pr.fit.y0 = int16_t(w->line->top + 1);
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    if (!box_qualifies(b)) continue;
    // Once 200 points are held, each further one overwrites the last entry, so the arrays can't
    // overflow.
    int i = pr.fit.n < kFitPoints ? pr.fit.n++ : kFitPoints - 1;
    pr.fit.x[i] = int16_t(b->left - pr.fit.x0);
    pr.fit.y[i] = int16_t(b->bottom - pr.fit.y0);
  }
}

struct Sums {
  int64_t x, y, xy, xx;
  int64_t n;
};

// The sums over the held points in stepped order; summing stops before
// the point that would take the x sum past 32767.
Sums fit_sums(void) {
  Sums s{0, 0, 0, 0, 0};
  const int n = pr.fit.n;
  if (n == 0) return s;
  // Takes the largest step from 17 down that does not divide n. For n = 34, 17 divides, so the
  // step is 16 and the order is 0, 16, 32, 1, 17, 33, 2 and so on. Each index comes up once, and a
  // sum cut short still holds points spread over the line.
  int step = 17;
  while (step > 1 && n % step == 0) --step;
  int visited = 0;
  for (int start = 0; start < step && visited < n; ++start) {
    for (int i = start; i < n && visited < n; i += step, ++visited) {
      int64_t x = pr.fit.x[i], y = pr.fit.y[i];
      if (s.x + x > 32767) return s;
      s.x += x, s.y += y, s.xy += x * y, s.xx += x * x, s.n++;
    }
  }
  return s;
}

// Least squares slope turned over: the distance across per unit of rise. Points (0,0), (100,1),
// (200,2) give d = 3*50000 - 300*300 = 60000 and nn = 3*500 - 300*3 = 600, so 100. A level line,
// or no points at all, has nn = 0 and gives 3810.
int64_t fit_inverse_slope(const Sums& s) {
  int64_t d = s.n * s.xx - s.x * s.x;
  int64_t nn = s.n * s.xy - s.x * s.y;
  return nn == 0 ? 3810 : d / nn;
}

// The usual intercept (y*xx - x*xy) / d with y, xy and d first divided by a common cc, which keeps
// the products small. Adding y0 turns the offset back into a page coordinate. Fewer than two
// points give y0 itself.
int64_t fit_intercept(const Sums& s) {
  if (s.n < 2) return pr.fit.y0;
  int64_t d = s.n * s.xx - s.x * s.x;
  // Cast to unsigned, a negative sum becomes huge and can't win the minimum over a non-negative
  // one.
  uint64_t c = std::min({uint64_t(s.xx), uint64_t(s.y), uint64_t(s.x), uint64_t(s.xy)});
  int64_t cc = int64_t(std::min<uint64_t>(c, uint64_t(INT64_MAX)));
  if (d < cc) cc = d;
  // Reached when one of the sums is zero or when all x are equal (d = 0); it keeps the division
  // below away from zero.
  if (cc <= 0) return pr.fit.y0;
  int64_t q = d / cc;
  if (q == 0) return pr.fit.y0;
  return ((s.y / cc) * s.xx - s.x * (s.xy / cc)) / q + pr.fit.y0;
}

// ---- page, lines, words ----

RegionSlot* slot_new(int h) {
  auto* s = static_cast<RegionSlot*>(mem_alloc(sizeof(RegionSlot)));
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  // The zeroed record needs these markers for "nothing yet". The font number is replaced by 0 in
  // emit_line_begin before the first word of the region is written.
  s->last_word.top = -1;
  s->last_baseline = -2;
  s->current_font = 500;
  pr.slots[h] = s;
  return s;
}

void emit_page_begin(void) {
  pr.skew_sum = 0;
  pr.skew_count = 0;
  if (!doc_info.header_flag) doc_header_emit();
  pr.page_w = int16_t(eng_page_image.width);
  pr.page_h = int16_t(eng_page_info.height);
  int16_t cw = pr.page_w, ch = pr.page_h;
  // Both sides are converted with their own axis before comparing, since pixel counts alone would
  // mislead when the two resolutions differ.
  bool landscape = doc_coord_to_mm10(cw, DOC_COORD_X) > doc_coord_to_mm10(ch, DOC_COORD_Y);
  begin('p');
  add_int(calls().page_number ? calls().page_number() : 0);
  add_char(landscape ? 'L' : 'P');
  add_int((calls().page_kind ? calls().page_kind() : 0) + 1);
  add_int('S');
  add_int(eng_page_info.deskew);
  send();
}

void emit_line_end(void);

// Leaves line_open at 0 when the region has no box or no reading has been seen yet; word() tests
// the flag again afterwards and then writes nothing for the word.
void emit_line_begin(RegionSlot* s, const KDL_CLUSTER* w) {
  const KDL_BBOX* box = region_box(pr.region);
  if (!box) return;
  bool fresh = !s->has_text;
  if (s->line_open) emit_line_end();
  if (fresh) {
    s->has_text = 0;
    // The page record is sent lazily, by the first line begun in any region, even if that line is
    // then refused for having no readings.
    if (!doc_info.page_open) emit_page_begin();
    s->last_baseline = -2;
    s->current_font = 0;
    for (const KDL_BOX* b = w->boxes; b; b = b->next)
      if (best(b)) s->has_text = 1;
  }
  if (!s->has_text) return;
  begin('s');
  add_int(pr.region);
  add_x(box->left);
  // Indent of the line from the region's left edge, not a page position.
  add_x(w->left - box->left);
  send();
  s->line_open = 1;
  if (w->flags & kDropCap) {
    begin('u');
    add_y(w->top);
    add_x(w->left);
    add_x(w->right);
    add_y(w->bottom);
    add_int((w->flags & kDropKind) ? 1 : 2);
    add_int(-2);
    send();
  }
  // Inverse slopes are turned back to slopes times 10000 so that they can be averaged: 250 adds
  // 40. emit_page_end turns the mean over again.
  const KDL_ESTIMATE* e = w->line ? w->line->estimate : nullptr;
  if (e && e->level >= 3) {
    pr.skew_sum += 10000 / (e->slope ? e->slope : 3810);
    pr.skew_count++;
  }
}

void emit_element(RegionSlot* s, int r) {
  s->element_region = uint16_t(r);
  begin('e');
  add_int(r);
  send();
  if (attr(r, 2) != 3) return;
  int p = attr(r, 24);
  // The 'j' record with the parent's box goes out for the first parent and whenever a positive
  // parent changes; the 'n' record below follows each time.
  if (s->table_parent == 0 || (s->table_parent > 0 && s->table_parent != p)) {
    s->table_parent = int16_t(p);
    if (const KDL_BBOX* b = region_box(p)) {
      begin('j');
      add_int(p);
      add_x(b->left);
      add_y(b->top);
      add_x(b->right);
      add_y(b->bottom);
      send();
    }
  }
  begin('n');
  add_int(p);
  send();
}

void emit_gap(RegionSlot* s, const KDL_CLUSTER* w) {
  begin('h');
  add_x(s->last_right);
  // Words that touch or overlap still get a gap of 1: a last right edge of 100 and a left edge of
  // 97 would otherwise give -3.
  add_x(std::max(1, w->left - s->last_right));
  send();
}

bool bare_word(const KDL_CLUSTER* w) { return attr(w->region, 7) == 2 && w->lex_classes == 0; }

// 'Q' goes before each character whose score is under value14, except in a bare word while value25
// is 0. It is sent before the character is looked at, so a reject mark, which itself writes
// nothing, can still leave its 'Q'.
void emit_chars(const KDL_GUESS* g, bool bare) {
  for (int i = 0; i < GUESS_TEXT_MAX && g->text[i]; ++i) {
    uint8_t c = g->text[i];
    if (pr.value14 > g->score && (pr.value25 != 0 || !bare)) send0('Q');
    if (c == '[') {
      doc_text_char('[', g->score);
      doc_text_char('[', g->score);
    } else if (c == kSoftHyphen) {
      send0('H');
    } else if (c != kReject) {
      doc_text_char(c, g->score);
    }
  }
}

void emit_word(RegionSlot* s, const KDL_CLUSTER* w) {
  // A leader becomes a single 'l' record with its fill character, '.' when the first box has no
  // reading. It skips the element, flag and box records.
  if (w->fragment_flags & kLeaderFlag) {
    if (w->font_class != 0 && font_exists(w->font_class) && w->font_class != s->current_font)
      emit_font_change(s, w->font_class);
    char mark[2] = {char(first_char(w->boxes)), 0};
    if (!mark[0]) mark[0] = '.';
    begin('l');
    add_str(mark);
    add_x(w->left);
    add_x(w->right - w->left);
    send();
    return;
  }
  if (w->region != s->element_region) emit_element(s, w->region);
  if (w->font_class != s->current_font) emit_font_change(s, w->font_class);
  {
    // list_flag_codes fills from index 1 and writes at least one entry (32 when no flag is set),
    // so the 'v' record always has a field. Being static, the list is shared between calls.
    static int32_t codes[2001];
    int n = 0;
    list_flag_codes(&n, codes, w->lex_classes);
    begin('v');
    for (int i = 1; i <= n; ++i) add_int(codes[i]);
    send();
  }
  bool bare = bare_word(w);
  begin('w');
  add_int(bare ? 0 : w->region);
  send();
  begin('b');
  add_x(w->left);
  add_y(w->top);
  add_x(w->right);
  add_y(w->bottom);
  send();
  // 'B' and 'S' are toggles: the same record opens and closes a run. Opening one kind first closes
  // the other, so the runs don't overlap.
  bool run_b = false, run_s = false;
  const uint16_t line_font = s->current_font;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    const KDL_GUESS* g = best(b);
    // A box without a reading sends only 'E' and leaves an open run open.
    if (!g) {
      send0('E');
      continue;
    }
    bool gb = (g->state & 0x0004) != 0, gs = (g->state & 0x0002) != 0;
    if (gb != run_b) {
      if (gb && run_s) send0('S'), run_s = false;
      send0('B');
      run_b = gb;
    }
    if (run_b) {
      if (w->font_class != s->current_font) emit_font_change(s, w->font_class);
    } else if (!gs && line_font != s->current_font) {
      emit_font_change(s, line_font);
    }
    if (gs != run_s) {
      if (gs && run_b) send0('B'), run_b = false;
      send0('S');
      run_s = gs;
    }
    if (run_s) {
      if (w->font_class != s->current_font) emit_font_change(s, w->font_class);
    } else if (!gb && line_font != s->current_font) {
      emit_font_change(s, line_font);
    }
    emit_chars(g, bare);
  }
  // Runs don't carry over to the next word, which starts with both flags false, so an open one has
  // to be toggled off here.
  if (run_b) send0('B');
  if (run_s) send0('S');
}

// Works on pr.region, so it must run before pr.region moves on. The early returns leave line_open
// set, which is why callers clear it themselves.
void emit_line_end(void) {
  if (!slot_handle(pr.region)) return;
  RegionSlot* s = pr.slots[pr.region];
  const KDL_BBOX* box = region_box(pr.region);
  if (!s || !box) return;
  s->line_open = 0;
  // The underline toggle has to be closed before the 'y' record ends the line.
  if (pr.underline) {
    send0('U');
    pr.underline = 0;
  }
  const KDL_CLUSTER& last = s->last_word;
  int32_t f1 = box->right;
  int32_t f2 = f1 - last.right;
  int64_t y;
  uint16_t quality = 0;
  int32_t est = 0;
  if (last.line && last.line->estimate && calls().est_class_at)
    est = calls().est_class_at(EST_BASE, last.line->estimate, box->left, &quality);
  Sums sums = fit_sums();
  // Sources for the baseline in falling order of preference: the recognition estimate, a fit over
  // at least 10 points, the mean bottom of the held points, and last the bottom of the line or
  // word.
  if (quality >= 1) {
    y = est;
  } else if (sums.n >= 10) {
    int64_t inv = fit_inverse_slope(sums);
    // Values from -3 to 3 become 4, which rules out a division by zero and an overly steep
    // baseline.
    if (std::llabs(inv) < 4) inv = 4;
    y = box->left / inv + fit_intercept(sums);
  } else if (pr.fit.n >= 1) {
    // The mean of the held points (sums.n may have stopped short).
    int64_t sy = 0;
    for (int i = 0; i < pr.fit.n; ++i) sy += pr.fit.y[i];
    y = sy / pr.fit.n + pr.fit.y0;
  } else {
    y = last.line ? last.line->bottom : last.bottom;
  }
  // The next line must start without these points, and everything above has finished reading them.
  fit_clear();
  y = std::clamp<int64_t>(y, INT16_MIN, INT16_MAX);
  // Baselines within a region strictly increase: after 500, a computed 498 is written as 501. Only
  // the 16-bit limit can stop the increase.
  if (s->last_baseline != -2 && y <= s->last_baseline) y = s->last_baseline + 1;
  s->last_baseline = int16_t(std::min<int64_t>(y, INT16_MAX));
  // The page size grows to take in text beyond the image; the 'g' record and the rule length
  // limits use the grown values.
  pr.page_w = std::max<int16_t>(pr.page_w, last.right);
  pr.page_h = std::max<int16_t>(pr.page_h, s->last_baseline);
  begin('y');
  add_x(f1);
  add_x(f2);
  add_y(s->last_baseline);
  send();
}

void emit_text_region(int r) {
  const KDL_REGION* g = r >= 1 && r <= kMaxSlot ? region_record(r) : nullptr;
  const KDL_BBOX* box = region_box(r);
  if (!g || !box) return;
  begin('t');
  add_int(r);
  add_int(attr(r, 10));
  add_y(box->top);
  add_y(box->bottom - box->top);
  add_char((g->flags & REG_FLAG_HOST) ? 'M' : 'A');
  add_str(g->str17);
  add_str(g->str18);
  add_str(g->str16);
  add_x(box->left);
  add_y(box->top);
  add_x(box->right);
  add_y(box->bottom);
  int n = 0;
  // list_set_bits writes at most nine entries from index 1, so 16 is enough. Flags 0x1005 have
  // bits 0, 2 and 12 and list as 1, 3, 12; no flags list as a single 0.
  int32_t bits[16];
  list_set_bits(&n, bits, uint32_t(attr(r, 4)));
  for (int i = 1; i <= n; ++i) add_int(bits[i]);
  send();
}

void emit_graphics_region(int r) {
  const KDL_REGION* g = region_record(r);
  const KDL_BBOX* box = region_box(r);
  if (!g || !box) return;
  begin('x');
  add_int(r);
  add_int(attr(r, 9));
  add_x(box->left);
  add_y(box->top);
  add_x(box->right);
  add_y(box->bottom);
  add_str(g->str16);
  send();
}

// Sent as centre and length: x1 = 100 and x2 = 300 give centre 200, length 200. Without a second
// width the style is 's'; with one, it is 't' or 'd' by the thick flag.
void emit_rule(const KDL_PIECE* p, char letter) {
  int t = attr(p->region, 2) == 2 ? 1 : 0;
  begin('r');
  add_x((p->x1 + p->x2) / 2);
  add_y((p->y1 + p->y2) / 2);
  add_char(uint8_t(letter));
  if (letter == 'H')
    add_x(p->x2 - p->x1);
  else
    add_y(p->y2 - p->y1);
  add_char(p->second_width == 0 ? 's' : (p->flags & PIECE_THICK) ? 't' : 'd');
  add_y(p->width);
  add_y(p->second_width);
  add_int(t);
  send();
}

// A piece must be longer than a hundredth of the page: at width 2480 the limit is 24, so 25 is the
// shortest written. The page reset keeps page_w and page_h, so this still works after the page has
// ended.
void emit_page_rules(void) {
  if (!calls().piece_list) return;
  for (const KDL_PIECE* p = calls().piece_list(0); p; p = p->next)
    if (!(p->flags & PIECE_UNDERLINE) && p->x2 - p->x1 > pr.page_w / 100) emit_rule(p, 'H');
  for (const KDL_PIECE* p = calls().piece_list(1); p; p = p->next)
    if (!(p->flags & PIECE_UNDERLINE) && p->y2 - p->y1 > pr.page_h / 100) emit_rule(p, 'V');
}

void emit_page_end(void) {
  for (int h = 1; h <= kMaxSlot; ++h) {
    const KDL_REGION* g = region_record(h);
    if (!g) continue;
    if (g->kind == REG_KIND_TEXT && pr.slots[h]) {
      if (doc_reader_region_open(h)) emit_text_region(h);
      // Makes the region's next line count as fresh, which restarts its baseline and font.
      pr.slots[h]->has_text = 0;
    } else if (g->kind == REG_KIND_GRAPHICS) {
      emit_graphics_region(h);
    }
  }
  int32_t skew = 3810;
  if (pr.skew_count) {
    int32_t m = pr.skew_sum / pr.skew_count;
    // Mean slope back to an inverse one, held to 3810 either way: 40 gives 250, while 2 gives 5000
    // and is cut to 3810.
    if (m != 0) skew = std::clamp(10000 / m, -3810, 3810);
  }
  begin('g');
  add_int(skew);
  add_x(0);
  add_y(0);
  add_x(pr.page_w);
  add_y(pr.page_h);
  send();
  // Releases the field buffer, so callers must allocate it again before writing another record.
  doc_record_buffer_free();
}

// Drops a word's readings down to one box without a reading.
void word_collapse(KDL_CLUSTER* w) {
  if (!(w->lex_flags & 0x1) || !w->boxes) return;
  int n = 0, u = 0, d = 0;
  for (const KDL_BOX* b = w->boxes; b; b = b->next) {
    ++n;
    uint8_t c = first_char(b);
    if (!best(b)) ++u;
    else if (c == '.' || c == ',') ++d;
  }
  // Needs at least two unread boxes, and then either five of them or unread boxes, dots and commas
  // together above n / 2. With two unread and two dots, 7 boxes collapse (4 > 3) but 8 do not (4 >
  // 4 fails).
  if (!(u >= 2 && (u >= 5 || u + d > n / 2))) return;
  KDL_BOX* first = w->boxes;
  for (KDL_BOX* b = first->next; b;) {
    KDL_BOX* next = b->next;
    b->next = nullptr;
    if (calls().rec_box_free) calls().rec_box_free(b);
    b = next;
  }
  first->next = nullptr;
  rec_guess_free_list(first->guesses);
  // The box that stays has no reading, so emit_word sends a lone 'E' for the word.
  first->guesses = nullptr;
}

// The word's centre lies strictly inside the region's polygon box.
bool word_in_region(int h, const KDL_CLUSTER* w) {
  const KDL_BBOX* b = region_box(h);
  if (!b) return false;
  int32_t width = w->right - w->left, height = w->bottom - w->top;
  // Half the size, rounded up, is taken off the far edge: left 100 and right 121 give (21*5 + 5) /
  // 10 = 11 and a centre of 110.
  int32_t cx = w->right - (width * 5 + 5) / 10, cy = w->bottom - (height * 5 + 5) / 10;
  return cx > b->left && cx < b->right && cy > b->top && cy < b->bottom;
}

// Takes ownership of w: every way out destroys it. A word is first assigned to its region or
// dropped, then opens or continues that region's line, and is then remembered for the next gap and
// the line end.
void word(KDL_CLUSTER* w) {
  word_collapse(w);
  const bool kind1 = attr(w->region, 2) == 1;
  bool moved = false, drop = false;
  int r = w->region;
  // Follows the chain of attribute 25 to the first region that holds the word's centre; if none
  // does, the word is dropped. The guard ends the walk even if the chain loops.
  if (pr.value18 == 0 && slot_handle(r) && attr(r, 24) <= 0 && attr(r, 25) > 0) {
    drop = true;
    int h = attr(r, 25);
    for (int guard = 0; h > 0 && guard <= kMaxSlot; ++guard, h = attr(h, 25)) {
      if (word_in_region(h, w)) {
        w->region = int16_t(h);
        moved = true;
        drop = false;
        break;
      }
    }
  }
  if ((moved || kind1) && first_char(w->boxes) == '_') drop = true;
  if (drop || !slot_handle(w->region)) {
    destroy(w);
    return;
  }
  // The old region's line is closed first, because emit_line_end reads pr.region.
  if (w->region != pr.region) {
    if (slot_handle(pr.region) && pr.slots[pr.region] && pr.slots[pr.region]->line_open) {
      emit_line_end();
      pr.slots[pr.region]->line_open = 0;
    }
    pr.region = w->region;
  }
  // The line driver names the region of a new line itself, so the slot is
  // made whenever it is missing.
  if (!pr.slots[pr.region] && !slot_new(pr.region)) {
    destroy(w);
    return;
  }
  RegionSlot* s = pr.slots[pr.region];
  // Has to come after the region switch, whose emit_line_end clears the held points and would lose
  // this word's.
  fit_collect(w);
  const bool leader = (w->fragment_flags & kLeaderFlag) != 0;
  const bool underlined = (w->fragment_flags & kUnderlineFlag) != 0;
  // Closed ahead of the gap record, so the space before a plain word lies outside the underline.
  // Leaders, moved words and words of kind 1 leave the state alone.
  if (!moved && !kind1 && pr.underline && !leader && !underlined) {
    send0('U');
    pr.underline = 0;
  }
  if (s->line_open) {
    emit_gap(s, w);
  } else {
    emit_font_defs();
    emit_line_begin(s, w);
  }
  if (s->line_open) {
    if (!moved && !kind1 && !pr.underline && !leader && underlined) {
      send0('U');
      // A zero hash is stored as 1, since 0 stands for closed.
      pr.underline = w->word_hash ? w->word_hash : 1;
    }
    emit_word(s, w);
    s->last_right = w->right;
  }
  s->last_word = *w;
  if (calls().clu_forget_output) calls().clu_forget_output(w);
  destroy(w);
}

}  // namespace

// Pulls from line_next until it ends: 0 brings a word (or none), -3 ends a line, -5 ends a region,
// and -6, -7 or -8 finish the run. A requested stop is reported as -6.
int doc_generate(void) {
  doc_consumer = doc_generate_consumer;
  pr.value25 = eng_value_get(25);
  pr.value18 = eng_value_get(18);
  pr.value14 = eng_value_get(14);
  doc_record_buffer_alloc();
  // Slot: without the line driver's line_next no word comes.
  if (!calls().line_next) return -8;
  for (;;) {
    KDL_CLUSTER* w = nullptr;
    int r = calls().line_next(&w, &pr.region);
    const bool stop = (uint32_t(eng_status_get(STATUS_STATE)) & STATE_RECOG_STOP) != 0;
    if (r == -6 || r == -7 || r == -8) {
      // A stop at the page end ends the open page and releases the tree;
      // the rules and fonts follow either way, with a field buffer of
      // their own (the page end released the one it wrote into).
      if (stop) {
        doc_stream_page_reset();
        doc_page_release();
      }
      doc_record_buffer_alloc();
      emit_page_rules();
      emit_font_defs();
      return stop ? -6 : r;
    }
    // Any other nonzero result under a stop returns at once, without closing the page or writing
    // rules and fonts.
    if (r != 0 && stop) return -6;
    if (r == 0) {
      if (!w) continue;
      if (stop) {
        // Under a stop, words already on their way are still taken and released until line_next
        // reports something else.
        destroy(w);
        continue;
      }
      word(w);
    } else if (r == -3) {
      if (slot_handle(pr.region) && pr.slots[pr.region] && pr.slots[pr.region]->line_open) {
        emit_line_end();
        pr.slots[pr.region]->line_open = 0;
      }
    } else if (r == -5) {
      if (slot_handle(pr.region)) {
        RegionSlot* s = pr.slots[pr.region];
        if (s && s->has_text && pr.underline) {
          send0('U');
          pr.underline = 0;
        }
        emit_text_region(pr.region);
      }
      pr.region = 0;
    }
  }
}

// The slots go before the page reset, so an open page is ended without 't' records for its text
// regions.
void doc_stream_reset(void) {
  for (RegionSlot*& s : pr.slots) {
    mem_free(s);
    s = nullptr;
  }
  doc_record_buffer_free();
  fit_clear();
  doc_stream_page_reset();
}

// The slots are freed only after emit_page_end, which reads them to choose the text regions.
int doc_stream_page_reset(void) {
  if (doc_info.page_open) {
    doc_record_buffer_alloc();
    emit_page_end();
  }
  pr.underline = 0;
  pr.region = 0;
  doc_stream_free_regions();
  memset(pr.used_fonts, 0, sizeof pr.used_fonts);
  return 0;
}

void doc_stream_free(void) { doc_record_buffer_free(); }

// Sends no records; the next fresh line simply begins a new page.
void doc_page_open_clear(void) { doc_info.page_open = 0; }

// The finished pointer leads into the slot itself, so it is good only until the slots are freed.
// It stays null when the reader doesn't know the region.
KDL_DOC_REGION* doc_stream_region_entry(int handle, uint16_t** finished) {
  if (finished) *finished = nullptr;
  if (!slot_handle(handle) || !pr.slots[handle]) return nullptr;
  // The reader's region of the id, linked into the page by its end or not.
  auto* g = const_cast<KDL_DOC_REGION*>(doc_reader_region(handle));
  if (g && finished) *finished = &pr.slots[handle]->finished;
  return g;
}

void doc_stream_free_regions(void) {
  for (RegionSlot*& s : pr.slots) {
    mem_free(s);
    s = nullptr;
  }
}
