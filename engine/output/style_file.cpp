// style_file.cpp: the style output buffer and its entries, the style
// writer (description and state form) and the style reader.
#include <output/style.h>

#include <output/text_out.h>

#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/mem.h>
#include <core/values.h>
#include <format/format.h>
#include <format/relations.h>
#include <format/tabs.h>
#include <recog/lang.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kGateOutput = 11, kGateData = 10, kGateLoad = 28;
// Set in written_marks or marks once the entry's description is out. style_marks_reset clears this
// bit alone, and the writers skip an entry while any bit is set.
constexpr uint16_t kWritten = 0x1;

// Created by the first out_style_putc, and freed by out_fa_output_reset or by D_GetFAData once it
// is drained. Null means that nothing is buffered.
KDL_BYTEBUF* style_buf = nullptr;
// Borrowed from the caller of D_LoadStyle and set only while that call runs; at other times
// out_style_getc reports the end of the input.
const KDL_IOP* style_input = nullptr;
// Nonzero until write_header has run. style_marks_reset sets it again, so the next
// style_write_entry starts with a header.
int header_pending = 1;

// ---- lines ----

struct Line {
  // Slightly larger than style_put_line accepts: a line of STYLE_LINE_MAX characters still fits
  // here and is refused there.
  char text[STYLE_LINE_MAX + 2];
  size_t n;
  bool over;
};

void line_start(Line* l) {
  l->n = 0;
  l->over = false;
  l->text[0] = 0;
}

void line_add(Line* l, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void line_add(Line* l, const char* fmt, ...) {
  // After an overflow the later pieces are dropped, so a short tail is not joined to a cut line.
  // line_put then raises the error and writes nothing of the line.
  if (l->over) return;
  va_list ap;
  va_start(ap, fmt);
  const size_t room = sizeof l->text - l->n;
  const int w = vsnprintf(l->text + l->n, room, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs without its terminator, so a result equal to
  // room already means a cut. With 10 bytes of room, 9 characters fit and 10 do not.
  if (w < 0 || size_t(w) >= room) {
    l->over = true;
    return;
  }
  l->n += size_t(w);
}

// The line with its line feed; too long: 2/20.
void line_put(Line* l) {
  if (l->over) {
    err_raise(ERR_FATAL, STYLE_ERR_LINE);
    return;
  }
  style_put_line(l->text);
}

void put(const char* text) { style_put_line(text); }

// The level is the field width of an empty string, which yields that many spaces: level 2 with key
// compid and value 5 gives two spaces and then compid=5. The reader skips the indent.
void put_kv(int level, const char* key, long v) {
  Line l;
  line_start(&l);
  line_add(&l, "%*s%s=%ld", level, "", key, v);
  line_put(&l);
}

void put_key(int level, const char* key) {
  Line l;
  line_start(&l);
  line_add(&l, "%*s%s", level, "", key);
  line_put(&l);
}

// ---- model helpers ----

bool font_index_ok(long f) { return f >= 0 && f < FA_FONTS; }

// The entry of a font index; an empty entry for any other index.
KDL_FONT_ENTRY font_copy(int f) {
  // A measure may carry font -2, so an index outside the table must still give usable fields. The
  // result is a copy; changing it does not touch fa_fonts.
  if (font_index_ok(f)) return fa_fonts[f];
  KDL_FONT_ENTRY e{};
  e.column_width = FA_EMPTY_FONT;
  e.line_height = -2;
  return e;
}

// write_header and write_state list only marked fonts, so a font has to be marked before the font
// section is reached.
void font_mark(int f) {
  if (font_index_ok(f)) fa_fonts[f].flags |= 1;
}

int list_of(int kind) { return kind >= 0 && kind < FA_MEASURE_KINDS ? fa_measure_list[kind] : -1; }

// 1-based position of m in the list of its kind; 0 when not found.
long measure_position(const KDL_PERMFZ* m) {
  // Zero is also the written form of "no measure": reference turns it back into null.
  if (!m) return 0;
  const int list = list_of(m->fztype);
  if (list < 0) return 0;
  long i = 1;
  for (const KDL_PERMFZ* c = doc_info.measure_lists[list]; c; c = c->link, i++)
    if (c == m) return i;
  return 0;
}

// 254 units make 72 points, which is an inch in tenths of a millimetre, and 127 rounds to the
// nearest point: 254 gives 18415 / 254 = 72, and 2100 gives 151327 / 254 = 595.
int32_t points_of(int32_t x) { return int32_t((72 * int64_t(x) + 127) / 254); }

// ---- description ----

// halves and points of a length
void add_pair(Line* l, int16_t v, int font, int flag) {
  const KDL_FONT_ENTRY f = font_copy(font);
  int32_t points = fa_to_points(v);
  int32_t halves;
  // With the flag the length is counted against the font's line height, without it against the
  // cells of the font.
  if (flag) {
    halves = fa_to_halves(v, f.line_height);
  } else {
    halves = fa_to_half_cells(v, &f);
    // One half cell or less counts as no distance at all. The points are cleared with the halves
    // so that the two numbers of the pair agree.
    if (halves <= 1) halves = points = 0;
  }
  line_add(l, "%ld %ld", long(halves), long(points));
}

void add_measure(Line* l, const KDL_PERMFZ* m) {
  const int kind = m->fztype;
  // Kinds 0 and 6 are the ones converted by line height; the other kinds go through cell widths in
  // add_pair.
  const int flag = (kind == 0 || kind == 6) ? 1 : 0;
  int16_t v;
  // Kind 5 is written from mx, the other kinds from fa_mean. For a kind without the flag, an mn of
  // at most three quarter cells makes the length 0, whatever the mean is.
  if (kind == 5) {
    v = m->mx;
  } else if (!flag) {
    KDL_FONT_ENTRY f = font_copy(m->font);
    v = fa_to_quarter_cells(m->mn, &f) <= 3 ? 0 : fa_mean(m);
  } else {
    v = fa_mean(m);
  }
  add_pair(l, v, m->font, flag);
}

bool has_samples(const KDL_PERMFZ* m) { return m && m->count > 0; }

void put_measure_line(const char* key, const KDL_PERMFZ* m) {
  Line l;
  line_start(&l);
  line_add(&l, "%s", key);
  add_measure(&l, m);
  line_put(&l);
}

// The first character of string value 35 or 36, else the loaded language
// pack's separator (its special codes 4 and 5), else the fallback.
uint8_t separator(uint32_t value, uint8_t fallback) {
  const char* s = reinterpret_cast<const char*>(eng_value_get_ptr(value));
  if (s && s[0]) return uint8_t(s[0]);
  const uint8_t pack = cls_lang.defaults[value == 35 ? 4 : 5];
  return pack ? pack : fallback;
}

// The three paper tables share one index, the paper number that style_page_geometry picks from 1
// to 4, so they must stay in the same order. Sides are in tenths of a millimetre: A4 is 2100 by
// 2970.
const char* const kPaperName[5] = {"LETTER", "LETTER", "LEGAL", "A3", "A4"};
const int32_t kPaperShort[5] = {2159, 2159, 2159, 2970, 2100};
const int32_t kPaperLong[5] = {2794, 2794, 3556, 4200, 2970};

// Point size p at s percent, times 0.94 and rounded: 12 at 100 gives 117800 / 10000 = 11, and 10
// at 100 gives 99000 / 10000 = 9. A small size at a low scale can round to 0, which write_font
// handles.
int32_t ptsize_of(int32_t p, int32_t s) { return int32_t((int64_t(p) * s * 94 + 5000) / 10000); }

void write_font(int i, int32_t scaling) {
  const KDL_FONT_ENTRY& f = fa_fonts[i];
  static const char* const kStyle[5] = {"ROMAN", "ROMAN", "BOLD", "ITALIC", "BOLD/ITALIC"};
  Line l;
  put("");
  put_kv(0, "FONTID", i);
  line_start(&l);
  line_add(&l, "NAME=%.20s", f.name[0] ? f.name : "<UN-NAMED>");
  line_put(&l);
  line_start(&l);
  line_add(&l, "STYLE=%s", kStyle[f.style <= 4 ? f.style : 0]);
  line_put(&l);
  // Column widths use a unit a hundred times finer than points_of takes, 25400 to the inch: 2540
  // gives 195580 / 25400 = 7 points.
  put_kv(0, "COLW", long((72 * int64_t(f.column_width) + 12700) / 25400));
  put_kv(0, "LINEH", fa_to_points(f.line_height));
  if (f.pitch == -4)
    put("PITCH=VAR");
  else
    put_kv(0, "PITCH", f.pitch);
  int32_t pt = ptsize_of(f.point_size, scaling);
  // A font with no usable size borrows that of the nearest used font, by index distance and with
  // the lower index first. Font 5 tries 4, 6, 3, 7 and so on. Font 0 is not a source on the lower
  // side, and 10 is used when no font has a size.
  if (pt == 0) {
    int32_t p = 10;
    for (int d = 1; d < FA_FONTS; d++) {
      const int lo = i - d, hi = i + d;
      if (lo > 0 && fa_fonts[lo].column_width != FA_EMPTY_FONT && fa_fonts[lo].point_size) {
        p = fa_fonts[lo].point_size;
        break;
      }
      if (hi < FA_FONTS && fa_fonts[hi].column_width != FA_EMPTY_FONT && fa_fonts[hi].point_size) {
        p = fa_fonts[hi].point_size;
        break;
      }
    }
    pt = ptsize_of(p, scaling);
  }
  put_kv(0, "PTSIZE", pt);
  put_kv(0, "WIDTH", f.width);
}

void write_header(void) {
  // Cleared first, so that entries written later do not repeat the header.
  header_pending = 0;
  Line l;
  put("VERSION=FA0.10X");
  line_start(&l);
  line_add(&l, "DECSEP=%c", separator(35, '.'));
  line_put(&l);
  line_start(&l);
  line_add(&l, "THOUSEP=%c", separator(36, ','));
  line_put(&l);
  // Gathering also frees the page layouts, so their extents are available to this one header only.
  STYLE_LAYOUT_STATS stats{};
  style_layouts_gather(&stats);
  // A stored factor of 0 means none has been set and counts as 100 percent. style_page_geometry
  // may lower the value, and the result is stored back for later headers and used for the font
  // sizes below.
  int32_t kept = doc_info.scale_factor ? doc_info.scale_factor : 100;
  STYLE_GEOMETRY g;
  style_page_geometry(&stats, doc_info.scale_flag == 1, &kept, &g);
  doc_info.scale_factor = uint16_t(kept);
  put("");
  line_start(&l);
  line_add(&l, "PAGESIZE=%s", kPaperName[g.paper]);
  line_put(&l);
  put("");
  line_start(&l);
  line_add(&l, "PTMARG=%ld %ld %ld %ld", long(points_of(g.other_box[0])),
           long(points_of(g.other_box[1])), long(points_of(g.other_box[2])),
           long(points_of(g.other_box[3])));
  line_put(&l);
  line_start(&l);
  line_add(&l, "LTMARG=%ld %ld %ld %ld", long(points_of(g.kind1_box[0])),
           long(points_of(g.kind1_box[1])), long(points_of(g.kind1_box[2])),
           long(points_of(g.kind1_box[3])));
  line_put(&l);
  put_kv(0, "SCALING", g.scaling);
  for (int i = 0; i < FA_FONTS; i++)
    if (fa_fonts[i].column_width != FA_EMPTY_FONT && (fa_fonts[i].flags & 1)) write_font(i, kept);
}

void write_flags(int16_t underlined, int16_t first_super, int16_t bullet) {
  if (underlined == 1) put("UNDERLINED");
  if (first_super == 1) put("1SUPER");
  if (bullet == 1) put("BULLET");
}

void write_ppd(KDL_PPD* p, int mode) {
  // An entry goes out once until style_marks_reset; this lets style_write_entry and style_write
  // meet the same descriptor without doubling it.
  if (p->written_marks != 0) return;
  put_kv(0, "PPDID", p->compid);
  if (mode == 5) {
    // The alias search runs under the wide tolerance, and the normal one must be back in place
    // before anything else compares measures.
    fa_tolerance_wide();
    KDL_PPD* root = fa_ppd_alias_root(p);
    fa_tolerance_normal();
    if (root) put_kv(0, "ALIAS", root->compid);
  }
  put(p->type == FA_NORMAL ? "TYPE=NORMAL" : p->type == FA_CENTERED ? "TYPE=CENTERED" : "TYPE=");
  put_kv(0, "COUNT", p->inst);
  put_kv(0, "FONT", p->primfont);
  // Slots without samples have no mean to write, so their lines are left out.
  if (has_samples(p->ppdfz[0])) {
    Line l;
    line_start(&l);
    line_add(&l, "LINESP=");
    add_pair(&l, fa_mean(p->ppdfz[0]), p->primfont, 1);
    line_put(&l);
  }
  if (p->type == FA_CENTERED) {
    if (has_samples(p->ppdfz[1])) put_measure_line("ALIGN=", p->ppdfz[1]);
    if (has_samples(p->ppdfz[2])) put_measure_line("LMARG=", p->ppdfz[2]);
  } else if (p->type == FA_NORMAL) {
    if (p->jrule == FA_FLUSH) put("JUST=FLUSH");
    if (p->jrule == FA_RAGGED) put("JUST=RAGGED");
    if (p->ppdfz[1])
      put_measure_line("L1MARG=", p->ppdfz[1]);
    else
      put("L1MARG=0 0");  // no slot-1 measure: no value defined
    // Slot 2 supplies the left margin, and slot 3 stands in for it when slot 2 has no samples.
    // Slot 3 also gives the tab stop below, so one measure can appear in both lines.
    if (has_samples(p->ppdfz[2]))
      put_measure_line("LMARG=", p->ppdfz[2]);
    else if (has_samples(p->ppdfz[3]))
      put_measure_line("LMARG=", p->ppdfz[3]);
    if (has_samples(p->ppdfz[3])) {
      Line l;
      line_start(&l);
      line_add(&l, "TABSTOP=");
      add_measure(&l, p->ppdfz[3]);
      line_add(&l, " LEFT 0 0");
      line_put(&l);
    }
  }
  write_flags(p->underlined, p->first_super, p->bullet);
  p->written_marks |= kWritten;
}

const char* const kStopKind[5] = {" LEFT ", " LEFT ", " RIGHT ", " DECIMAL ", " CENTER "};

// The first column of rel whose right edge is at or right of x; the column
// count when there is none.
long column_of(const KDL_RELATION* rel, int16_t x) {
  const int n = std::min<int>(rel->ncols, FA_REL_COLS);
  for (int c = 0; c < n; c++)
    if (rel->rtedge[c] >= x) return c;
  return n;
}

// Bounds the index into maxbetweencur and maxbetweenncur to 0..7. Callers use n + 1 entries, so 2
// means the entries 0, 1 and 2, and a negative value still leaves entry 0.
int next_cols(const KDL_TABSTOP* s) {
  return s->maxnextcol < 0 ? 0 : s->maxnextcol > 7 ? 7 : s->maxnextcol;
}

// A tab descriptor as a table descriptor; its stops only when it belongs
// to a relation (rel). ALIAS only in mode 5.
void write_tpd(KDL_TPD* t, const KDL_RELATION* rel, int mode) {
  // A descriptor that belongs to several relations is written under the first one only, since the
  // mark is set by then.
  if (t->marks != 0) return;
  put_kv(0, "PPDID", t->compid);
  if (mode == 5) {
    fa_tolerance_wide();
    KDL_TPD* root = fa_tpd_alias_root(t);
    fa_tolerance_normal();
    if (root) put_kv(0, "ALIAS", root->compid);
  }
  put("TYPE=TABLE");
  put_kv(0, "COUNT", t->inst);
  put_kv(0, "FONT", t->primfont);
  if (has_samples(t->ivspfz)) {
    Line l;
    line_start(&l);
    line_add(&l, "LINESP=");
    add_pair(&l, fa_mean(t->ivspfz), t->primfont, 1);
    line_put(&l);
  }
  // A null rel ends this loop at once, so a descriptor outside a relation gets no TABSTOP lines;
  // column_of below needs the relation's edges.
  for (int i = 0; rel && i < t->count && i < FA_TAB_STOPS; i++) {
    const KDL_TABSTOP* s = t->stops[i];
    if (!s || !s->measure) continue;
    Line l;
    line_start(&l);
    line_add(&l, "TABSTOP=");
    add_measure(&l, s->measure);
    line_add(&l, "%s%d %d", kStopKind[s->tstype >= 1 && s->tstype <= 4 ? s->tstype : 1],
             s->tsmxtancur, s->tsmxtacur);
    // Only decimal stops carry the four extra counts, so the number of values on the line depends
    // on the stop kind.
    if (s->tstype == FA_TAB_DECIMAL)
      line_add(&l, " %d %d %d %d", s->dtsmxccncur, s->dtsmxcccur, s->dtsmxrtncur, s->dtsmxrtcur);
    const long col = column_of(rel, s->rtcol);
    const int n = next_cols(s);
    line_add(&l, " %ld %ld  %d %d  %d", col, col, s->maxbetweencur[0], s->maxbetweenncur[0], n);
    line_put(&l);
    // Pair 0 is already on the TABSTOP line and the rest go on a continuation line. With n = 2
    // that line holds pairs 1 and 2; with n = 0 there is none.
    if (n > 0) {
      line_start(&l);
      line_add(&l, "        %d %d", s->maxbetweencur[1], s->maxbetweenncur[1]);
      for (int k = 2; k <= n; k++) line_add(&l, "  %d %d", s->maxbetweencur[k], s->maxbetweenncur[k]);
      line_put(&l);
    }
  }
  write_flags(t->underlined, t->first_super, t->bullet);
  t->marks |= kWritten;
}

KDL_RELATION* session_relations(void) { return static_cast<KDL_RELATION*>(doc_info.relation_head); }

void write_relations(void) {
  bool any = false;
  for (KDL_RELATION* r = session_relations(); r; r = r->next) {
    any = true;
    put("");
    put("RELATION_BEGIN");
    put("");
    const int ncols = std::min<int>(r->ncols, FA_REL_COLS);
    for (int c = 0; c < ncols; c++) {
      Line l;
      line_start(&l);
      line_add(&l, "COLUMN_POS=%ld %ld", long(points_of(r->lfedge[c])), long(points_of(r->rtedge[c])));
      line_put(&l);
    }
    for (int i = 0; i < r->ntpds && i < FA_REL_TPDS; i++) {
      KDL_TPD* t = r->tpds[i];
      if (!t) continue;
      // Set even when write_tpd then skips the descriptor as already written, so t->relation names
      // the last relation that lists it.
      t->relation = r;
      write_tpd(t, r, 6);
    }
    put("RELATION_END");
    put("");
  }
  if (any) put("");
}

// ---- state form ----

void put_values(Line* l, const int16_t* v, int n, const char* after) {
  // The separator also follows the last value; parse skips trailing blanks, so the count it finds
  // is still n.
  for (int i = 0; i < n; i++) line_add(l, "%d%s", v[i], after);
}

// Writes the lines in the order read_tab_stop demands. Measures are written as positions in their
// lists, so the permfz sections must come earlier in the output than this one.
void write_state_tpd(const KDL_TPD* t) {
  put_key(0, "tpd");
  put_kv(2, "compid", t->compid);
  put_kv(2, "inst", t->inst);
  put_kv(2, "primfont", t->primfont);
  put_kv(2, "ivspfz", measure_position(t->ivspfz));
  // The edges of the stops actually written are collected here, because read_tpd wants exactly one
  // lfcol and one rtcol value for each tabstop section before them. Null stops are skipped in both
  // places.
  int16_t lf[FA_TAB_STOPS], rt[FA_TAB_STOPS];
  int n = 0;
  for (int i = 0; i < t->count && i < FA_TAB_STOPS; i++) {
    const KDL_TABSTOP* s = t->stops[i];
    if (!s) continue;
    put_key(2, "tabstop");
    put_kv(4, "ts", measure_position(s->measure));
    put_kv(4, "tstype", s->tstype);
    if (s->leader[0] != 0) {
      Line l;
      line_start(&l);
      line_add(&l, "    leader=%d %d", s->leader[0], s->leader[1]);
      line_put(&l);
    }
    put_kv(4, "tsmxtancur", s->tsmxtancur);
    put_kv(4, "tsmxtacur", s->tsmxtacur);
    put_kv(4, "dtsmxccncur", s->dtsmxccncur);
    put_kv(4, "dtsmxcccur", s->dtsmxcccur);
    put_kv(4, "dtsmxrtncur", s->dtsmxrtncur);
    put_kv(4, "dtsmxrtcur", s->dtsmxrtcur);
    const int next = next_cols(s);
    put_kv(4, "maxnextcol", next);
    Line l;
    line_start(&l);
    line_add(&l, "    maxbetweenncur=");
    put_values(&l, s->maxbetweenncur, next + 1, "  ");
    line_put(&l);
    line_start(&l);
    line_add(&l, "    maxbetweencur=");
    put_values(&l, s->maxbetweencur, next + 1, "  ");
    line_put(&l);
    lf[n] = s->lfcol;
    rt[n] = s->rtcol;
    n++;
  }
  Line l;
  line_start(&l);
  line_add(&l, "  lfcol=");
  put_values(&l, lf, n, "  ");
  line_put(&l);
  line_start(&l);
  line_add(&l, "  rtcol=");
  put_values(&l, rt, n, "  ");
  line_put(&l);
  put_key(0, "endtpd");
  // Marks the font for the font sections, which write_state puts out after the descriptors.
  font_mark(t->primfont);
}

void write_state_relation(const KDL_RELATION* r) {
  const int ntpds = std::min<int>(r->ntpds, FA_REL_TPDS);
  const int ncols = std::min<int>(r->ncols, FA_REL_COLS);
  put_key(0, "relation");
  // Counts the descriptors present, not the slots: the reader rejects a reltpd line whose number
  // of ids differs from ntpds. Slots holding 3, null and 5 give ntpds=2 and the ids 3 and 5.
  int named = 0;
  for (int i = 0; i < ntpds; i++) named += r->tpds[i] != nullptr;
  put_kv(2, "ntpds", named);
  Line l;
  line_start(&l);
  line_add(&l, "  reltpd=");
  for (int i = 0; i < ntpds; i++)
    if (r->tpds[i]) line_add(&l, "%d ", r->tpds[i]->compid);
  line_put(&l);
  // Has to precede the two edge lines, since the reader checks their length against it.
  put_kv(2, "ncols", ncols);
  line_start(&l);
  line_add(&l, "  lfedge=");
  put_values(&l, r->lfedge, ncols, "  ");
  line_put(&l);
  line_start(&l);
  line_add(&l, "  rtedge=");
  put_values(&l, r->rtedge, ncols, "  ");
  line_put(&l);
  put_key(0, "endrelation");
}

// The order of sections matters to the reader. Measures come first because descriptors refer to
// them by position, table descriptors come before the relations that name their ids, and fonts
// come late because the earlier sections mark which ones are in use.
void write_state(void) {
  for (int t = 0; t < FA_MEASURE_LISTS; t++) {
    if (!doc_info.measure_lists[t]) continue;
    put_kv(0, "permfztype", t);
    // Ids are the 1-based places in the list, the same numbers measure_position returns, and
    // read_measure accepts them only in unbroken order.
    long id = 1;
    for (const KDL_PERMFZ* m = doc_info.measure_lists[t]; m; m = m->link, id++) {
      put_key(2, "permfz");
      put_kv(4, "id", id);
      put_kv(4, "fztype", m->fztype);
      put_kv(4, "count", long(m->count));
      put_kv(4, "font", m->font);
      put_kv(4, "mn", m->mn);
      put_kv(4, "mx", m->mx);
      if (m->fztype == 5 || m->fztype == 7) put_kv(4, "u", m->u);
      put_kv(4, "xavg", long(m->xavg));
      put_key(2, "endpermfz");
      font_mark(m->font);
    }
    put_key(0, "endpermfztype");
  }
  for (const KDL_PPD* p = doc_info.ppd_head; p; p = p->next) {
    put_key(0, "ppd");
    put_kv(2, "compid", p->compid);
    put_kv(2, "type", p->type);
    put_kv(2, "inst", p->inst);
    put_kv(2, "primfont", p->primfont);
    put_kv(2, "mnspbelow", p->mnspbelow);
    if (p->type == FA_NORMAL) put_kv(2, "jrule", p->jrule);
    Line l;
    line_start(&l);
    line_add(&l, "  ppdfz=");
    for (int i = 0; i < FA_PPD_SLOTS; i++)
      line_add(&l, i ? " %ld" : "%ld", measure_position(p->ppdfz[i]));
    line_put(&l);
    put_key(0, "endppd");
    font_mark(p->primfont);
  }
  for (const KDL_TPD* t = doc_info.tpd_head; t; t = t->next) write_state_tpd(t);
  for (const KDL_RELATION* r = session_relations(); r; r = r->next) write_state_relation(r);
  for (int i = 0; i < FA_FONTS; i++) {
    const KDL_FONT_ENTRY& f = fa_fonts[i];
    // Unused table entries and fonts that nothing marked are left out.
    if (f.column_width == FA_EMPTY_FONT || !(f.flags & 1)) continue;
    put_key(0, "font");
    put_kv(2, "id", i);
    if (f.name[0]) {
      Line l;
      line_start(&l);
      line_add(&l, "  name=%.20s", f.name);
      line_put(&l);
    }
    put_kv(2, "style", f.style);
    put_kv(2, "colw", long(f.column_width));
    put_kv(2, "lineht", f.line_height);
    put_kv(2, "htbigwod", f.measure1);
    put_kv(2, "htsmwd", f.measure2);
    put_kv(2, "pitch", f.pitch);
    put_kv(2, "ptsize", f.point_size);
    put_kv(2, "width", long(f.width));
    put_key(0, "endfont");
  }
  // The cast restores the sign of a value kept unsigned: 65534 is written as -2, which
  // font_value_ok accepts on reading.
  put_kv(0, "cfont", int16_t(doc_info.cfont));
  put_kv(0, "pv_primfont", doc_info.pv_primfont);
  put_kv(0, "pgwd", doc_info.pgwd);
  put_kv(0, "pght", doc_info.pght);
  put_kv(0, "pgTopMarg", doc_info.pgTopMarg);
  put_kv(0, "pgBotMarg", doc_info.pgBotMarg);
  put_kv(0, "pgLMarg", doc_info.pgLMarg);
  put_kv(0, "pgRMarg", doc_info.pgRMarg);
  put_kv(0, "bi", doc_info.bi);
  // These lines carry two numbers, the kind and the position in its list. The reader recognises
  // them by that count and passes them to set_reference.
  struct Ref {
    const char* key;
    const KDL_PERMFZ* m;
    bool when;
  } refs[] = {{"cfz_bpvsp", doc_info.cfz_bpvsp, true},
              {"bi_lmarg", doc_info.bi_lmarg, doc_info.bi != 0},
              {"bi_rmarg", doc_info.bi_rmarg, doc_info.bi != 0},
              {"mrnpnbi_lmarg", doc_info.mrnpnbi_lmarg, true},
              {"mrnpnbi_rmarg", doc_info.mrnpnbi_rmarg, true}};
  for (const Ref& r : refs) {
    // The two bi_ margins are written only while bi is nonzero, and a null reference gets no line.
    if (!r.m || !r.when) continue;
    Line l;
    line_start(&l);
    line_add(&l, "%s=%d %ld", r.key, int(r.m->fztype), measure_position(r.m));
    line_put(&l);
  }
  put("end");
}

// ---- reader ----

struct Parsed {
  // Holds 15 characters and the terminator; the longest key the reader looks for, maxbetweenncur,
  // has 14.
  char key[16];
  int count;
  int32_t v[STYLE_VALUES_MAX];
  char name[STYLE_LINE_MAX + 1];
};

char line_buf[STYLE_LINE_MAX + 1];
// The line being interpreted, shared by the whole reader. next overwrites it, so a value needed
// later must be copied out first.
Parsed cur;

bool blank(char c) { return c == ' ' || c == '\t'; }

// A token of at most 15 characters: "-"? digits, within 32 bits.
bool number_of(const char* s, size_t n, int32_t* out) {
  // Up to 15 characters are taken, which leaves room for leading zeros and cannot overflow the
  // 64-bit sum.
  if (n == 0 || n > 15) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == n) return false;
  int64_t v = 0;
  for (; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // One more than INT32_MAX is let through until the sign is applied: -2147483648 is valid,
    // while 2147483648 fails the check after the loop.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = int32_t(v);
  return true;
}

// Splits a line into key and numbers. A line without "=" has count 0, which is how section
// openings and endings are told from values. For example, "reltpd=3 5" gives key reltpd, count 2
// and the values 3 and 5.
void parse(const char* s, Parsed* p) {
  p->key[0] = 0;
  p->count = 0;
  p->name[0] = 0;
  while (blank(*s)) s++;
  size_t k = 0;
  while (s[k] && s[k] != '=') k++;
  size_t kl = k;
  while (kl > 0 && blank(s[kl - 1])) kl--;
  // An overlong key is cut to 15 characters and its values are not read, so the line arrives with
  // count 0.
  if (kl > 15) {
    memcpy(p->key, s, 15);
    p->key[15] = 0;
    return;
  }
  memcpy(p->key, s, kl);
  p->key[kl] = 0;
  const char* rest = s[k] == '=' ? s + k + 1 : nullptr;
  if (strcmp(p->key, "VERSION") == 0) {
    if (!rest || strcmp(rest, "FA0.10X") != 0) err_raise(ERR_FATAL, STYLE_ERR_VERSION);
    return;
  }
  // The name is kept as raw text, blanks included. Its count is set to 1 so that it passes the
  // one-value check in read_font.
  if (strcmp(p->key, "name") == 0) {
    if (rest) {
      const size_t n = strnlen(rest, STYLE_LINE_MAX);
      memcpy(p->name, rest, n);
      p->name[n] = 0;
      p->count = 1;
    }
    return;
  }
  if (!rest) return;
  while (p->count < STYLE_VALUES_MAX) {
    while (blank(*rest)) rest++;
    if (!*rest) break;
    size_t n = 0;
    while (rest[n] && !blank(rest[n])) n++;
    // The first token that is not a number ends the list. The numbers before it stay counted, and
    // the callers judge the line by that count.
    if (!number_of(rest, n, &p->v[p->count])) break;
    p->count++;
    rest += n;
  }
}

int read_char(void) { return out_style_getc(); }

// Null at the end of the input.
const char* next_line(void) {
  for (;;) {
    size_t n = 0;
    bool have = false;
    for (;;) {
      int c = read_char();
      // Characters after the last line feed are not returned, so the closing line needs its line
      // feed as well.
      if (c < 0) return nullptr;
      if (c == '\n') {
        have = true;
        break;
      }
      if (n == STYLE_LINE_MAX) {
        // full: the line ends, this character is dropped
        have = true;
        break;
      }
      line_buf[n++] = char(c);
    }
    // Input with carriage return and line feed reads the same as input with line feeds alone.
    if (n > 0 && line_buf[n - 1] == '\r') n--;
    line_buf[n] = 0;
    (void)have;
    // A comment needs its "#" in the first column. Comments and lines of spaces are skipped here
    // and do not reach parse.
    if (line_buf[0] == '#') continue;
    size_t i = 0;
    while (line_buf[i] == ' ') i++;
    if (line_buf[i] == 0) continue;
    return line_buf;
  }
}

// The next parsed line; false at the end of the input (2/16: inside a section).
bool next(void) {
  const char* l = next_line();
  if (!l) {
    // Inside a section the end of the input is an error, because the section's end line has not
    // been seen.
    err_raise(ERR_FATAL, STYLE_ERR_SYNTAX);
    return false;
  }
  parse(l, &cur);
  return true;
}

bool is(const char* key) { return strcmp(cur.key, key) == 0; }
bool fail(void) {
  // Returns false so that a caller can report and leave in one statement.
  err_raise(ERR_FATAL, STYLE_ERR_SYNTAX);
  return false;
}

// A measure reference; *ok false after 2/16.
KDL_PERMFZ* reference(int32_t kind, int32_t pos, bool* ok) {
  *ok = true;
  if (kind < 0 || kind > 7 || pos < 0) {
    *ok = fail();
    return nullptr;
  }
  if (pos == 0) return nullptr;
  // The kind selects the list and the position is counted from 1: position 3 follows link twice. A
  // position beyond the end is an error, so the list must already be loaded.
  KDL_PERMFZ* m = doc_info.measure_lists[fa_measure_list[kind]];
  for (int32_t i = 1; m && i < pos; i++) m = m->link;
  if (!m) *ok = fail();
  return m;
}

// Besides table indexes, -2 is accepted, the value read_measure gives to a new measure.
bool font_value_ok(int32_t f) { return f == -2 || font_index_ok(f); }

void read_font(void) {
  KDL_FONT_ENTRY* f = nullptr;
  while (next()) {
    if (is("endfont") && cur.count == 0) return;
    if (cur.count != 1) {
      fail();
      return;
    }
    const int32_t v = cur.v[0];
    if (is("id")) {
      // An entry already in use cannot be loaded over, except entry 0, which may be replaced.
      if (!font_index_ok(v) || (v != 0 && fa_fonts[v].column_width != FA_EMPTY_FONT)) {
        fail();
        return;
      }
      f = &fa_fonts[v];
      // Marks the loaded font as used, so that a later header or state form lists it.
      f->flags = 1;
      continue;
    }
    // The id line picks the table entry, so it must come before the other fields; those may follow
    // in any order.
    if (!f) {
      fail();
      return;
    }
    if (is("name")) {
      // The placeholder that the description prints for a missing name is turned back into an
      // empty one.
      if (strcmp(cur.name, "<UN-NAMED>") == 0) cur.name[0] = 0;
      const size_t n = strnlen(cur.name, sizeof f->name - 1);
      memcpy(f->name, cur.name, n);
      f->name[n] = 0;
    } else if (is("style")) {
      f->style = uint16_t(v);
    } else if (is("colw")) {
      f->column_width = v;
    } else if (is("lineht")) {
      f->line_height = int16_t(v);
    } else if (is("htbigwod")) {
      f->measure1 = int16_t(v);
    } else if (is("htsmwd")) {
      f->measure2 = int16_t(v);
    } else if (is("pitch")) {
      f->pitch = int16_t(v);
    } else if (is("ptsize")) {
      f->point_size = uint16_t(v);
    } else if (is("width")) {
      f->width = v;
    } else {
      fail();
      return;
    }
  }
}

bool read_measure(int t) {
  KDL_PERMFZ* m = nullptr;
  while (next()) {
    if (is("endpermfz") && cur.count == 0) return true;
    if (cur.count != 1) return fail();
    const int32_t v = cur.v[0];
    if (is("id")) {
      if (m) return fail();
      int32_t have = 0;
      KDL_PERMFZ** tail = &doc_info.measure_lists[t];
      for (; *tail; tail = &(*tail)->link) have++;
      // The id must be the next free place in the list: with two measures present only 3 is
      // accepted. This keeps the positions used by later references equal to the ids in the input.
      if (v != have + 1) return fail();
      // The kind passed here is provisional; the fztype line replaces it after checking that the
      // kind belongs to this list.
      m = fa_permfz_new(t == 2 ? 1 : t, -2);
      if (!m) {
        err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
        return false;
      }
      // A new measure starts without references; read_ppd and read_tpd add one for each slot or
      // stop that uses it.
      m->perm_refs = 0;
      *tail = m;
      continue;
    }
    if (!m) return fail();
    if (is("fztype")) {
      if (v < 0 || v > 7 || fa_measure_list[v] != t) return fail();
      m->fztype = uint16_t(v);
    } else if (is("count")) {
      m->count = v;
    } else if (is("font")) {
      if (!font_value_ok(v)) return fail();
      m->font = int16_t(v);
    } else if (is("mn")) {
      m->mn = int16_t(v);
    } else if (is("mx")) {
      m->mx = int16_t(v);
    } else if (is("u")) {
      m->u = int16_t(v);
    } else if (is("xavg")) {
      m->xavg = v;
    } else {
      return fail();
    }
  }
  return false;
}

void read_measure_list(int t) {
  while (next()) {
    if (cur.count != 0) {
      fail();
      return;
    }
    if (is("endpermfztype")) return;
    if (!is("permfz")) {
      fail();
      return;
    }
    if (!read_measure(t)) return;
  }
}

void raise_ids(int32_t id) {
  // Raises the counter to the highest loaded id and never lowers it: from 4, id 3 changes nothing
  // and id 9 makes it 9. Ids above 65535 are ignored.
  if (id > doc_info.descriptor_counter && id <= UINT16_MAX)
    doc_info.descriptor_counter = uint16_t(id);
}

// x at the tail of the session list head..tail.
template <class T>
void append(T*& head, T*& tail, T* x) {
  // x->next is not touched, so x must arrive with a null next; the list walks stop there.
  x->prev = tail;
  if (tail)
    tail->next = x;
  else
    head = x;
  tail = x;
}

void read_ppd(void) {
  auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  if (!p) {
    err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
    return;
  }
  fa_ppd_init(p, FA_NORMAL);
  // Linked before its fields are read, so after a syntax error the partly filled descriptor stays
  // in the session list.
  append(doc_info.ppd_head, doc_info.ppd_tail, p);
  while (next()) {
    if (is("endppd") && cur.count == 0) return;
    if (is("ppdfz") && cur.count == FA_PPD_SLOTS) {
      // All slots are resolved before any is stored, so a bad position leaves the old slots and
      // their reference counts as they were. Slot i takes its measure from the list of kind i.
      KDL_PERMFZ* found[FA_PPD_SLOTS];
      for (int i = 0; i < FA_PPD_SLOTS; i++) {
        bool ok;
        found[i] = reference(i, cur.v[i], &ok);
        if (!ok) return;
      }
      for (int i = 0; i < FA_PPD_SLOTS; i++) {
        if (p->ppdfz[i]) p->ppdfz[i]->perm_refs--;
        p->ppdfz[i] = found[i];
        if (found[i]) found[i]->perm_refs++;
      }
      continue;
    }
    if (cur.count != 1) {
      fail();
      return;
    }
    const int32_t v = cur.v[0];
    if (is("inst")) {
      p->inst = uint16_t(v);
    } else if (is("primfont")) {
      if (!font_value_ok(v)) {
        fail();
        return;
      }
      p->primfont = int16_t(v);
    } else if (is("mnspbelow")) {
      p->mnspbelow = int16_t(v);
    } else if (is("compid")) {
      p->compid = int16_t(v);
      raise_ids(v);
    } else if (is("type")) {
      p->type = uint16_t(v);
    } else if (is("jrule")) {
      p->jrule = int16_t(v);
    } else {
      fail();
      return;
    }
  }
}

// The same upper bound that next_cols applies when writing.
enum { kNextColMax = 7 };

// Out-of-range values are limited instead of wrapped: 40000 becomes 32767.
int16_t clamp16(int32_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// One tab stop's lines in their order into *s; false after 2/16.
bool read_tab_stop(KDL_TABSTOP* s) {
  struct Field {
    const char* key;
    int16_t KDL_TABSTOP::*field;
  };
  static const Field kOrder[] = {{"tsmxtancur", &KDL_TABSTOP::tsmxtancur},
                                 {"tsmxtacur", &KDL_TABSTOP::tsmxtacur},
                                 {"dtsmxccncur", &KDL_TABSTOP::dtsmxccncur},
                                 {"dtsmxcccur", &KDL_TABSTOP::dtsmxcccur},
                                 {"dtsmxrtncur", &KDL_TABSTOP::dtsmxrtncur},
                                 {"dtsmxrtcur", &KDL_TABSTOP::dtsmxrtcur}};
  fa_tabstop_init(s);
  if (!next() || !is("ts") || cur.count != 1) return fail();
  bool ok;
  s->measure = reference(7, cur.v[0], &ok);
  if (!ok) return false;
  if (!next() || !is("tstype") || cur.count != 1) return fail();
  s->tstype = clamp16(cur.v[0]);
  if (!next()) return false;
  // The leader line is optional, as the writer leaves it out when there is none, so one line is
  // read ahead to decide. The field loop below therefore starts with its first line already in
  // cur.
  if (is("leader")) {
    if (cur.count != 2) return fail();
    s->leader[0] = uint8_t(cur.v[0]);
    s->leader[1] = uint8_t(cur.v[1]);
    if (!next()) return false;
  }
  // The six counts must come in this order. Each pass reads the following line, so cur holds
  // maxnextcol when the loop ends.
  for (const Field& f : kOrder) {
    if (!is(f.key) || cur.count != 1) return fail();
    s->*f.field = clamp16(cur.v[0]);
    if (!next()) return false;
  }
  if (!is("maxnextcol") || cur.count != 1) return fail();
  const int32_t n = cur.v[0];
  // Checked before n bounds the two fills below. A value of 2 calls for three numbers on both
  // lines, for the entries 0 to 2.
  if (n < 0 || n > kNextColMax) return fail();
  s->maxnextcol = int16_t(n);
  if (!next() || !is("maxbetweenncur") || cur.count != n + 1) return fail();
  for (int i = 0; i <= n; i++) s->maxbetweenncur[i] = clamp16(cur.v[i]);
  if (!next() || !is("maxbetweencur") || cur.count != n + 1) return fail();
  for (int i = 0; i <= n; i++) s->maxbetweencur[i] = clamp16(cur.v[i]);
  return true;
}

void read_tpd(void) {
  auto* t = static_cast<KDL_TPD*>(fa_alloc(sizeof(KDL_TPD)));
  if (!t) {
    err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
    return;
  }
  fa_tpd_init(t);
  append(doc_info.tpd_head, doc_info.tpd_tail, t);
  while (next()) {
    if (cur.count == 0 && is("endtpd")) return;
    if (cur.count == 0 && is("tabstop")) {
      if (t->count >= FA_TAB_STOPS) {
        fail();
        return;
      }
      // Read into a local first, so that a faulty tab stop leaves neither an allocation nor a
      // half-filled entry in the descriptor.
      KDL_TABSTOP s;
      if (!read_tab_stop(&s)) return;
      auto* slot = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
      if (!slot) {
        err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
        return;
      }
      *slot = s;
      if (slot->measure) slot->measure->perm_refs++;
      t->stops[t->count++] = slot;
      continue;
    }
    if (is("lfcol") || is("rtcol")) {
      // One edge per stop, so these lines must follow the tabstop sections; before them the count
      // would be 0.
      if (cur.count != t->count) {
        fail();
        return;
      }
      const bool left = is("lfcol");
      for (int i = 0; i < t->count; i++) (left ? t->stops[i]->lfcol : t->stops[i]->rtcol) = clamp16(cur.v[i]);
      continue;
    }
    if (cur.count != 1) {
      fail();
      return;
    }
    const int32_t v = cur.v[0];
    if (is("inst")) {
      t->inst = uint16_t(v);
    } else if (is("ivspfz")) {
      bool ok;
      KDL_PERMFZ* m = reference(0, v, &ok);
      if (!ok) return;
      // The reference is moved: the measure held so far loses one and the new one gains one,
      // either of which may be null.
      if (t->ivspfz) t->ivspfz->perm_refs--;
      t->ivspfz = m;
      if (m) m->perm_refs++;
    } else if (is("primfont")) {
      if (!font_value_ok(v)) {
        fail();
        return;
      }
      t->primfont = int16_t(v);
    } else if (is("compid")) {
      t->compid = clamp16(v);
      raise_ids(v);
    } else {
      fail();
      return;
    }
  }
}

// The first match in list order wins, and only descriptors read so far can be found.
KDL_TPD* tpd_with_id(int32_t id) {
  for (KDL_TPD* t = doc_info.tpd_head; t; t = t->next)
    if (t->compid == id) return t;
  return nullptr;
}

// A relation at the head of the session list. Counts are checked against
// the relation's limits before anything is stored; a "reltpd" id that no
// descriptor has names none.
void read_relation(void) {
  KDL_RELATION* r = fa_rel_new();
  if (!r) {
    err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
    return;
  }
  auto* head = static_cast<KDL_RELATION*>(doc_info.relation_head);
  r->next = head;
  if (head)
    head->prev = r;
  else
    doc_info.relation_tail = r;
  doc_info.relation_head = r;
  // Both limits start at 0, so ntpds must come before reltpd and ncols before the edge lines;
  // otherwise a line with values fails its count check.
  int32_t ntpds = 0, ncols = 0;
  while (next()) {
    if (cur.count == 0 && is("endrelation")) return;
    if (is("ntpds") || is("ncols")) {
      const int32_t limit = is("ntpds") ? FA_REL_TPDS : FA_REL_COLS;
      if (cur.count != 1 || cur.v[0] < 0 || cur.v[0] > limit) {
        fail();
        return;
      }
      if (is("ntpds")) {
        ntpds = cur.v[0];
      } else {
        ncols = cur.v[0];
        r->ncols = uint16_t(ncols);
      }
    } else if (is("reltpd")) {
      if (cur.count != ntpds) {
        fail();
        return;
      }
      // Found descriptors are packed together. For the ids 3, 9 and 5, with 9 unknown, slots 0 and
      // 1 hold 3 and 5 and ntpds becomes 2.
      r->ntpds = 0;
      for (int i = 0; i < ntpds; i++)
        if (KDL_TPD* t = tpd_with_id(cur.v[i])) r->tpds[r->ntpds++] = t;
    } else if (is("lfedge") || is("rtedge")) {
      if (cur.count != ncols) {
        fail();
        return;
      }
      int16_t* edge = is("lfedge") ? r->lfedge : r->rtedge;
      for (int i = 0; i < ncols; i++) edge[i] = clamp16(cur.v[i]);
    }
  }
}

void set_page_value(void) {
  const int32_t v = cur.v[0];
  // These two are font indexes and are checked against the table; the page values below are stored
  // without a range check.
  if (is("cfont") || is("pv_primfont")) {
    if (!font_value_ok(v)) {
      fail();
      return;
    }
    if (is("cfont"))
      doc_info.cfont = uint16_t(v);
    else
      doc_info.pv_primfont = int16_t(v);
    return;
  }
  struct {
    const char* key;
    int16_t* field;
  } table[] = {{"pgwd", &doc_info.pgwd},           {"pght", &doc_info.pght},
               {"pgTopMarg", &doc_info.pgTopMarg}, {"pgBotMarg", &doc_info.pgBotMarg},
               {"pgLMarg", &doc_info.pgLMarg},     {"pgRMarg", &doc_info.pgRMarg}};
  for (auto& e : table) {
    if (is(e.key)) {
      *e.field = int16_t(v);
      return;
    }
  }
  if (is("bi")) {
    doc_info.bi = uint16_t(v);
    return;
  }
  fail();
}

void set_reference(void) {
  struct {
    const char* key;
    KDL_PERMFZ** field;
  } table[] = {{"cfz_bpvsp", &doc_info.cfz_bpvsp},
               {"bi_lmarg", &doc_info.bi_lmarg},
               {"bi_rmarg", &doc_info.bi_rmarg},
               {"mrnpnbi_lmarg", &doc_info.mrnpnbi_lmarg},
               {"mrnpnbi_rmarg", &doc_info.mrnpnbi_rmarg}};
  for (auto& e : table) {
    if (is(e.key)) {
      bool ok;
      // The first number is the kind, the second the position. The field keeps its old value when
      // the reference is bad, while position 0 clears it.
      KDL_PERMFZ* m = reference(cur.v[0], cur.v[1], &ok);
      if (ok) *e.field = m;
      return;
    }
  }
  fail();
}

}  // namespace

// 6 writes the plain description, 5 adds the ALIAS lines and 4 appends the state form that
// style_read can load.
int style_writing_mode = 6;

// ---- buffer ----

int out_fa_output_reset(int mode) {
  // The buffer goes first, so unread output is lost even when the mode turns out to be bad. Mode
  // -1 empties the buffer and keeps the writing mode.
  BytebufFree(style_buf);
  style_buf = nullptr;
  switch (mode) {
    case 0: style_writing_mode = 6; return 0;
    case 1: style_writing_mode = 5; return 0;
    case 2: style_writing_mode = 4; return 0;
    case -1: return 0;
    default: return STYLE_BAD_MODE;
  }
}

int out_style_putc(int c) {
  // The buffer is made on first use, which lets a reset simply drop it.
  if (!style_buf) {
    style_buf = BytebufNew(2000, 1000, fa_alloc, mem_free);
    if (!style_buf) {
      err_raise(ERR_FATAL, STYLE_ERR_NOMEM);
      return -1;
    }
  }
  return BytebufPutc(style_buf, c);
}

int out_style_getc(void) {
  // -1 is the end mark that next_line looks for, so a missing source reads as empty input.
  if (!style_input || !style_input->getc) return -1;
  return style_input->getc(style_input->handle);
}

int32_t out_style_waiting(void) {
  // Bytes written and not yet read. -1 tells a missing buffer from an empty one.
  return style_buf ? int32_t(style_buf->write - style_buf->read) : -1;
}

// ---- writer ----

void style_put_line(const char* text) {
  const size_t n = strlen(text);
  // The longest line accepted has STYLE_LINE_MAX - 1 characters. The check comes before the first
  // byte, so a refused line leaves nothing in the buffer.
  if (n >= STYLE_LINE_MAX) {
    err_raise(ERR_FATAL, STYLE_ERR_LINE);
    return;
  }
  for (size_t i = 0; i < n; i++) out_style_putc(uint8_t(text[i]));
  out_style_putc('\n');
}

void style_marks_reset(void) {
  for (KDL_PPD* p = doc_info.ppd_head; p; p = p->next) p->written_marks &= uint16_t(~kWritten);
  for (KDL_TPD* t = doc_info.tpd_head; t; t = t->next) t->marks &= uint16_t(~kWritten);
  header_pending = 1;
}

// Writes the whole document afresh: clearing the marks first makes entries eligible again that
// style_write_entry has already put out. Table descriptors come out through their relations,
// paragraph descriptors after them.
void style_write(int mode) {
  style_marks_reset();
  write_header();
  write_relations();
  for (KDL_PPD* p = doc_info.ppd_head; p; p = p->next) {
    if (p->written_marks != 0) continue;
    put("");
    write_ppd(p, mode);
  }
  // Separates the description from the state form; style_read skips everything up to this line.
  put("END");
  if (mode == 4) write_state();
}

void style_write_entry(int id, int mode) {
  if (header_pending) write_header();
  // Paragraph descriptors are searched before table descriptors. An id found in neither list
  // writes nothing beyond a pending header.
  for (KDL_PPD* p = doc_info.ppd_head; p; p = p->next) {
    if (p->compid == id) {
      write_ppd(p, mode);
      return;
    }
  }
  for (KDL_TPD* t = doc_info.tpd_head; t; t = t->next) {
    if (t->compid == id) {
      // May be null, in which case write_tpd leaves out the tab stops.
      KDL_RELATION* rel = fa_rel_session_of(t);
      t->relation = rel;
      write_tpd(t, rel, mode);
      return;
    }
  }
}

void style_layouts_gather(STYLE_LAYOUT_STATS* s) {
  *s = STYLE_LAYOUT_STATS{};
  int64_t left_sum = 0, top_sum = 0;
  for (const KDL_PAGE_LAYOUT* p = doc_info.page_layouts; p; p = p->next) {
    int32_t l = p->frame_left, r = p->frame_right, t = p->zone_top, b = p->zone_bottom;
    // The graphics box widens the text box only where it reaches further out: a frame left of 300
    // with graphics at 200 gives 200. A negative graphics_bottom means there is no box to add.
    if (p->graphics_bottom >= 0) {
      if (p->graphics_left < l) l = p->graphics_left;
      if (p->graphics_right > r) r = p->graphics_right;
      if (p->graphics_top < t) t = p->graphics_top;
      if (p->graphics_bottom > b) b = p->graphics_bottom;
    }
    // A box with crossed edges counts as size 0 and so cannot lower the running maxima.
    const int32_t w = r - l > 0 ? r - l : 0, h = b - t > 0 ? b - t : 0;
    s->layouts++;
    if (p->single_text_zone) s->with_content++;
    // Upright pages are kind 1: their width lies along the paper's short side.
    if (!p->landscape) {
      s->kind1++;
      if (w > s->kind1_w) s->kind1_w = w;
      if (h > s->kind1_h) s->kind1_h = h;
      if (w > s->short_extent) s->short_extent = w;
      if (h > s->long_extent) s->long_extent = h;
    } else {
      s->other++;
      if (w > s->other_w) s->other_w = w;
      if (h > s->other_h) s->other_h = h;
      // Here the height lies along the short side: a landscape page 2500 wide and 1700 high raises
      // long_extent to 2500 and short_extent to 1700. Both orientations can then be tested against
      // one paper.
      if (h > s->short_extent) s->short_extent = h;
      if (w > s->long_extent) s->long_extent = w;
    }
    left_sum += l;
    top_sum += t;
  }
  if (s->layouts > 0) {
    s->avg_left = int32_t(left_sum / s->layouts);
    s->avg_top = int32_t(top_sum / s->layouts);
  }
  // The layouts are used up; a second call finds none unless new pages have been added.
  doc_page_layouts_free();
}

void style_page_geometry(const STYLE_LAYOUT_STATS* s, int paper_flag, int32_t* kept,
                         STYLE_GEOMETRY* g) {
  int paper = paper_flag ? 4 : 1;
  // Averages below 64 are raised so that the placed box keeps at least that margin.
  const int32_t left = s->avg_left < 64 ? 64 : s->avg_left;
  const int32_t top = s->avg_top < 64 ? 64 : s->avg_top;
  g->scaling = 100;
  if (s->with_content > 0) {
    // A side holds an extent up to 115 percent of its length less 127; the excess is taken up by
    // scaling. For the short side of A4, (1973 * 115 + 50) / 100 = 2269 is the largest extent that
    // holds.
    auto holds = [](int32_t d, int32_t e) { return ((d - 127) * 115 + 50) / 100 >= e; };
    // From A4 the only step is to A3. From Letter, a long extent that fits only Legal selects
    // Legal and anything larger selects A3: 2000 by 3500 exceeds Letter's 3067 but not Legal's
    // 3943, so paper becomes 2.
    if (paper == 4) {
      if (!holds(kPaperShort[4], s->short_extent) || !holds(kPaperLong[4], s->long_extent))
        paper = 3;
    } else if (!holds(kPaperShort[1], s->short_extent) ||
               !holds(kPaperLong[2], s->long_extent)) {
      paper = 3;
    } else if (!holds(kPaperLong[1], s->long_extent)) {
      paper = 2;
    }
  }
  const int32_t S = kPaperShort[paper], L = kPaperLong[paper];
  int32_t* o = g->other_box;
  int32_t* k = g->kind1_box;
  // Both boxes are ordered left, top, bottom, right. These defaults leave 254 on each side and are
  // what the caller gets when no layout has content.
  o[0] = 254, o[1] = 254, o[2] = S - 254, o[3] = L - 254;
  k[0] = 254, k[1] = 254, k[2] = L - 254, k[3] = S - 254;
  g->paper = paper;
  if (s->with_content <= 0) return;
  auto ratio = [](int32_t d, int32_t e) {
    // Avoids a division by zero for pages of size 0.
    if (e < 1) e = 1;
    return int32_t((100 * int64_t(d - 127) + e / 2) / e);
  };
  // The tighter side decides, and pages are never enlarged. On A4 a short extent of 2200 gives
  // (197300 + 1100) / 2200 = 90 percent.
  int32_t sc = ratio(S, s->short_extent);
  const int32_t rl = ratio(L, s->long_extent);
  if (rl < sc) sc = rl;
  if (sc > 100) sc = 100;
  // The factor already kept multiplies in: 90 with a kept factor of 50 gives 45.
  sc = int32_t(int64_t(sc) * *kept / 100);
  g->scaling = sc;
  *kept = sc;
  int32_t w1 = s->kind1_w, h1 = s->kind1_h, w2 = s->other_w, h2 = s->other_h;
  if (sc != 100) {
    auto scale = [sc](int32_t v) { return int32_t((int64_t(v) * sc + 50) / 100); };
    w1 = scale(w1), h1 = scale(h1), w2 = scale(w2), h2 = scale(h2);
  }
  // A single layout stays where it was measured, with its far edge held 64 inside the paper.
  // Several layouts share one centred box: an extent of 1500 on a side of 2100 runs from 300 to
  // 1800.
  auto place = [&](int32_t avg, int32_t extent, int32_t side, int32_t* a, int32_t* b) {
    if (s->layouts == 1) {
      *a = avg;
      *b = avg + extent;
      if (*b > side - 64) *b = side - 64;
    } else {
      *a = (side - extent) / 2;
      *b = *a + extent;
    }
  };
  if (s->kind1 > 0) {
    place(top, h1, L, &k[1], &k[2]);
    place(left, w1, S, &k[0], &k[3]);
  }
  if (s->other > 0) {
    place(top, h2, S, &o[1], &o[2]);
    place(left, w2, L, &o[0], &o[3]);
  }
  // An orientation without pages takes its box from the other one, with the same distances to the
  // paper edges. On A4, a bottom of 1900 on the 2100 side is 200 from the edge and becomes 1900 -
  // 2100 + 2970 = 2770.
  if (s->kind1 <= 0 && s->other > 0) {
    k[0] = o[0], k[1] = o[1], k[2] = o[2] - S + L, k[3] = o[3] + S - L;
  } else if (s->other <= 0 && s->kind1 > 0) {
    o[0] = k[0], o[1] = k[1], o[2] = k[2] + S - L, o[3] = k[3] - S + L;
  }
}

// ---- reader ----

const char* style_read_line(void) { return next_line(); }

// Loads the state form in two passes over one stream: lines up to END are only parsed, which still
// checks VERSION, and the sections after it fill doc_info and fa_fonts. The entries are added to
// the lists already there.
void style_read(void) {
  for (;;) {
    const char* l = next_line();
    if (!l) {
      err_raise(ERR_FATAL, STYLE_ERR_SYNTAX);
      return;
    }
    parse(l, &cur);
    if (is("END")) break;
  }
  for (;;) {
    const char* l = next_line();
    // Between sections the end of the input is accepted, so a missing final "end" line is no
    // error, unlike a missing END.
    if (!l) return;
    parse(l, &cur);
    // Section names are tested before the general cases by count, because permfztype also carries
    // one value and would otherwise be taken for a page value.
    if (is("font") || is("ppd") || is("tpd")) {
      if (cur.count != 0) {
        fail();
        continue;
      }
      if (is("font"))
        read_font();
      else if (is("ppd"))
        read_ppd();
      else
        read_tpd();
    } else if (is("permfztype")) {
      if (cur.count != 1 || cur.v[0] < 0 || cur.v[0] > 7) {
        fail();
        continue;
      }
      read_measure_list(cur.v[0]);
    } else if (is("relation") && cur.count == 0) {
      read_relation();
    } else if (cur.count == 2) {
      set_reference();
    } else if (cur.count == 0 && is("end")) {
      return;
    } else if (cur.count == 1) {
      set_page_value();
    } else {
      fail();
    }
  }
}

// ---- entries ----

void out_style_entry_write(style_byte_fn proc, int id) {
  out_byte_fn saved = out_byte_proc;
  out_byte_proc = proc;
  style_write_entry(id, style_writing_mode);
  out_byte_proc = saved;
}

int32_t out_style_write_all(style_byte_fn proc) {
  out_byte_fn saved = out_byte_proc;
  out_byte_proc = proc;
  style_write(style_writing_mode);
  out_byte_proc = saved;
  // Counts all unread bytes in the buffer, including those that waited there before this call.
  return out_style_waiting();
}

void out_style_reload(void) { style_read(); }

int out_style_restart(int mode) {
  // With the marks cleared and the buffer dropped, the next entry begins a new output with its own
  // header.
  style_marks_reset();
  return out_fa_output_reset(mode);
}

int out_style_rewind(void) {
  if (style_buf) BytebufSeek(style_buf, 0, 0, 0);
  return 0;
}

int32_t D_GetFAOutput(int32_t mode) {
  if (int32_t r = eng_state_gate(kGateOutput)) return r;
  // The reset empties the buffer, so the returned count covers this output alone. Mode -1 repeats
  // the mode used last.
  if (out_fa_output_reset(mode) != 0) return STYLE_BAD_MODE;
  return out_style_write_all(out_style_putc);
}

int32_t D_GetFAData(const KDL_IOP* iop) {
  if (int32_t r = eng_state_gate(kGateData)) return r;
  // A missing buffer and a fully read one give the same answer.
  if (!style_buf || style_buf->write == style_buf->read) return STYLE_NOTHING_WAITING;
  int32_t copied = 0;
  if (iop && iop->write) {
    while (style_buf->read < style_buf->write) {
      if (iop->exhausted && iop->exhausted(iop->handle)) break;
      // The byte is only looked at here; read moves on after the receiver has taken it, so a
      // refused byte is the first one of the next call.
      uint8_t byte = *style_buf->read;
      if (iop->write(&byte, 1, 1, iop->handle) < 1) break;
      style_buf->read++;
      copied++;
    }
  }
  // Drained output is released at once, and a further call then reports that nothing is waiting.
  if (style_buf->read == style_buf->write) {
    BytebufFree(style_buf);
    style_buf = nullptr;
  }
  return copied;
}

int32_t D_LoadStyle(const KDL_IOP* iop) {
  if (int32_t r = eng_state_gate(kGateLoad)) return r;
  // Set for the length of the read only, so no pointer to the caller's stream is kept afterwards.
  // Errors in the input are raised through err_raise; the return value past the gate is 0.
  style_input = iop;
  style_read();
  style_input = nullptr;
  return 0;
}
