// fa_measure.cpp: fuzzy measures, their eight session lists, and the unit
// conversions of format analysis.
//
//   units:      fa_mean, fa_quarters_of, fa_to_halves, fa_to_quarter_cells,
//               fa_to_half_cells, fa_quarter_cells_to_len, fa_quarter_mul,
//               fa_to_points, fa_to_quarter_units, fa_mean_quarters
//   tolerance:  fa_tolerance_normal, fa_tolerance_wide
//   measures:   fa_permfz_new, fa_permfz_free, fa_permfz_add, fa_permfz_fits,
//               fa_permfz_find, fa_permfz_get, fa_permfz_similar,
//               fa_permfz_make_permanent, fa_permfz_merge, fa_permfz_reset,
//               fa_interval_of, fa_interval_near
//   descriptor slots: fa_ppd_add_sample, fa_ppd_add_right_end,
//               fa_ppd_slot_release, fa_ppd_promote, fa_tpd_add_spacing,
//               fa_tpd_spacing_release, fa_tabstop_measure_new,
//               fa_tabstop_measure_release, fa_tpd_promote
//
// Values are i16 and divisions truncate; products are taken in 32 bits.
#include <format/format.h>
#include <format/tabs.h>

#include <core/mem.h>

#include <algorithm>

// Gathers samples of page distances into ranges that tolerate small differences, so that nearly
// equal values share one measure. Samples enter through the descriptor slots or fa_permfz_get; a
// value joins a measure if the widened range stays within the kind's tolerance, counted in quarter
// lines or quarter cells of the measure's font. Measures of a local descriptor are counted in
// page_refs and stay off the lists; promotion moves them to the lists in doc_info, merging with a
// similar one, and counts them in perm_refs. Kinds 1, 2 and 3 share list 2, so a search for one
// can return another.
const uint8_t fa_measure_list[FA_MEASURE_KINDS] = {0, 2, 2, 2, 4, 5, 6, 7};
// In quarter units; a range passes while its width is below twice this number. The entries for
// kinds 1, 2, 3 and 7 change at run time through fa_tolerance_normal and fa_tolerance_wide.
int16_t fa_tolerance[FA_MEASURE_KINDS] = {1, 3, 3, 3, 4, 16, 1, 3};
// 1 measures the kind against the font's line height, 0 against its column width.
const uint8_t fa_measure_vertical[FA_MEASURE_KINDS] = {1, 0, 0, 0, 0, 0, 1, 0};

namespace {

// An out-of-range type is treated as kind 0, which keeps the table lookups in bounds.
int kind_of(const KDL_PERMFZ* m) { return m->fztype < FA_MEASURE_KINDS ? m->fztype : 0; }

// The font entry of a measure; entry 0 for a font that is no index.
KDL_FONT_ENTRY* font_entry(int font) { return &fa_fonts[font >= 0 && font < FA_FONTS ? font : 0]; }

KDL_PERMFZ*& list_head(int kind) { return doc_info.measure_lists[fa_measure_list[kind]]; }

void list_link(KDL_PERMFZ* m) {
  KDL_PERMFZ*& head = list_head(kind_of(m));
  m->link = head;
  head = m;
}

void list_unlink(KDL_PERMFZ* m) {
  for (KDL_PERMFZ** p = &list_head(kind_of(m)); *p; p = &(*p)->link) {
    if (*p == m) {
      *p = m->link;
      m->link = nullptr;
      return;
    }
  }
}

bool contains(const KDL_PERMFZ* m, int16_t v) { return m->mn <= v && v <= m->mx; }

// The width in quarter units of m's range widened to v.
int16_t widened_quarters(int16_t v, const KDL_PERMFZ* m) {
  int16_t lo = std::min(m->mn, v), hi = std::max(m->mx, v);
  return fa_to_quarter_units(int16_t(hi - lo), m);
}

bool is_local(const KDL_PPD* ppd) { return ppd->compid <= 0; }

// Drops one reference of a descriptor to m; frees m when none is left.
void release_ref(KDL_PERMFZ* m, bool local) {
  if (local) {
    if (m->page_refs > 0) m->page_refs--;
  } else {
    m->perm_refs--;
  }
  // The measure goes only when neither pages nor permanent descriptors count it; perm_refs is -1
  // for one that was never listed.
  if (m->page_refs == 0 && m->perm_refs <= 0) fa_permfz_free(m);
}

}  // namespace

// ---- units ----

int16_t fa_mean(const KDL_PERMFZ* m) {
  if (!m || m->count <= 0) return -2;
  // xavg holds the sum of the samples, not their mean. A sum of 100 over 3 samples gives (100 + 1)
  // / 3 = 33.
  return int16_t((m->xavg + (m->count >> 1)) / m->count);
}

int16_t fa_quarters_of(int16_t a, int16_t b) {
  if (b <= 0) return 4;
  return int16_t((4 * int32_t(a) + (b >> 1)) / b);
}

int16_t fa_to_halves(int16_t a, int16_t b) {
  if (b <= 0) return 1;
  return int16_t((2 * int32_t(a) + (b >> 1)) / b);
}

int16_t fa_to_quarter_cells(int16_t x, KDL_FONT_ENTRY* font) {
  if (font->column_width == FA_EMPTY_FONT) return int16_t((400 * int32_t(x) + 1270) / 2540);
  // Stores the default width in the font entry, so this conversion can change the font table;
  // fa_to_half_cells uses the same default without storing it.
  if (font->column_width <= 0) font->column_width = 2540;
  int32_t cw = font->column_width;
  // Column widths are in hundredths of a unit. At 2540, a distance of 64 gives (25600 + 1270) /
  // 2540 = 10 quarter cells, or two and a half cells.
  return int16_t((400 * int32_t(x) + (cw >> 1)) / cw);
}

int16_t fa_to_half_cells(int16_t x, const KDL_FONT_ENTRY* font) {
  if (font->column_width == FA_EMPTY_FONT) return int16_t((200 * int32_t(x) + 1270) / 2540);
  int32_t cw = font->column_width > 0 ? font->column_width : 2540;
  return int16_t((200 * int32_t(x) + (cw >> 1)) / cw);
}

int16_t fa_quarter_cells_to_len(int16_t q, int font) {
  int32_t cw = 2540;
  if (font >= 0 && font < FA_FONTS && fa_fonts[font].column_width != FA_EMPTY_FONT)
    cw = fa_fonts[font].column_width;
  return int16_t(((int64_t(q) * cw + 50) / 100) >> 2);
}

int16_t fa_quarter_mul(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 2); }

int16_t fa_to_points(int16_t x) { return int16_t((72 * int32_t(x) + 127) / 254); }

int16_t fa_to_quarter_units(int16_t x, const KDL_PERMFZ* m) {
  KDL_FONT_ENTRY* f = font_entry(m->font);
  if (fa_measure_vertical[kind_of(m)]) return fa_quarters_of(x, f->line_height);
  return fa_to_quarter_cells(x, f);
}

int16_t fa_mean_quarters(const KDL_PERMFZ* m) { return fa_to_quarter_units(fa_mean(m), m); }

// ---- tolerance ----

void fa_tolerance_normal(void) {
  for (int k : {1, 2, 3, 7}) fa_tolerance[k] = 3;
}

void fa_tolerance_wide(void) {
  for (int k : {1, 2, 3, 7}) fa_tolerance[k] = 6;
}

// ---- measures ----

KDL_PERMFZ* fa_permfz_new(int kind, int font) {
  auto* m = static_cast<KDL_PERMFZ*>(fa_alloc(sizeof(KDL_PERMFZ)));
  if (!m) return nullptr;
  // -1 marks a measure that is on no list; fa_permfz_free unlinks only from 0 upward. Whoever
  // lists a measure must therefore raise this too.
  m->perm_refs = -1;
  m->fztype = uint16_t(kind);
  m->font = int16_t(font);
  m->mn = m->mx = -2;
  m->u = (kind == 5 || kind == 7) ? -2 : 0;
  return m;
}

void fa_permfz_free(KDL_PERMFZ* m) {
  if (!m) return;
  if (m->perm_refs >= 0) list_unlink(m);
  mem_free(m);
}

void fa_permfz_add(int16_t value, KDL_PERMFZ* m) {
  if (m->mn == -2) {
    m->mn = m->mx = value;
  } else if (kind_of(m) != 7) {
    m->mn = std::min(m->mn, value);
    m->mx = std::max(m->mx, value);
  }
  m->count++;
  m->xavg += value;
}

int fa_permfz_fits(int16_t value, const KDL_PERMFZ* m) {
  if (contains(m, value)) return 1;
  // For kind 0 the limit is 2 quarter lines. With line height 42 and range 100 to 110, value 115
  // widens it to 15, which is 1 quarter, and fits; 125 widens it to 25, which is 2, and does not.
  return widened_quarters(value, m) < 2 * fa_tolerance[kind_of(m)] ? 1 : 0;
}

KDL_PERMFZ* fa_permfz_find(int16_t value, int kind, int font) {
  // Ranges that already hold the value are tried first, so a merely near measure earlier in the
  // list is not widened for nothing.
  for (KDL_PERMFZ* m = list_head(kind); m; m = m->link)
    if (m->font == font && contains(m, value)) return m;
  for (KDL_PERMFZ* m = list_head(kind); m; m = m->link)
    if (m->font == font && fa_permfz_fits(value, m)) return m;
  return nullptr;
}

KDL_PERMFZ* fa_permfz_get(int16_t value, int kind, int font) {
  KDL_PERMFZ* m = fa_permfz_find(value, kind, font);
  if (!m) {
    m = fa_permfz_new(kind, font);
    if (!m) return nullptr;
    // Listed but not yet referenced: the caller has to count its own reference.
    m->perm_refs = 0;
    list_link(m);
  }
  fa_permfz_add(value, m);
  return m;
}

int fa_permfz_similar(const KDL_PERMFZ* a, const KDL_PERMFZ* b) {
  if (!a || !b) return 1;
  int kind = kind_of(a);
  if (kind == 4 || kind == 5) return 1;
  auto size = [kind](const KDL_PERMFZ* m) -> int32_t {
    const KDL_FONT_ENTRY* f = font_entry(m->font);
    return fa_measure_vertical[kind] ? f->line_height : (f->column_width + 50) / 100;
  };
  int32_t sa = size(a), sb = size(b);
  const KDL_PERMFZ* big = sa >= sb ? a : b;
  const KDL_PERMFZ* small = sa >= sb ? b : a;
  int32_t smaller = std::min(sa, sb);
  // Font sizes may differ by less than a quarter of the smaller: 40 and 49 pass, 40 and 50 do not.
  // The inner test lets equal sizes through when that quarter is 0.
  if (std::abs(sa - sb) >= (smaller >> 2)) {
    if (sa != sb) return 0;
  }
  if (kind == 7 && a->u != b->u) return 0;
  if (fa_mean(a) < 0 || fa_mean(b) < 0) return 1;
  // Both ends must fit the measure with the smaller font, whose finer unit makes the test the
  // stricter one.
  return fa_permfz_fits(big->mn, small) && fa_permfz_fits(big->mx, small) ? 1 : 0;
}

// A listed measure of m's kind and font that holds m's range (for kind 7
// also its type), or else one similar to m.
static KDL_PERMFZ* find_equal(const KDL_PERMFZ* m) {
  int kind = kind_of(m);
  for (KDL_PERMFZ* c = list_head(kind); c; c = c->link)
    if (c->font == m->font && c->mn <= m->mn && m->mx <= c->mx && (kind != 7 || c->u == m->u))
      return c;
  for (KDL_PERMFZ* c = list_head(kind); c; c = c->link)
    if (c->font == m->font && fa_permfz_similar(c, m)) return c;
  return nullptr;
}

KDL_PERMFZ* fa_permfz_make_permanent(KDL_PERMFZ* m) {
  if (m->perm_refs >= 0) return m;
  // Here m is merged into the listed measure and freed, so the caller must go on with the returned
  // pointer.
  if (KDL_PERMFZ* c = find_equal(m)) {
    fa_permfz_merge(m, c);
    return c;
  }
  m->perm_refs = 0;
  list_link(m);
  return m;
}

void fa_permfz_merge(KDL_PERMFZ* from, KDL_PERMFZ* into) {
  // Page references move over, but perm_refs does not. Adding counts and sums keeps the mean
  // weighted by samples.
  into->page_refs = uint16_t(into->page_refs + from->page_refs);
  into->count += from->count;
  into->xavg += from->xavg;
  if (from->mn != -2) {
    if (into->mn == -2) {
      into->mn = from->mn;
      into->mx = from->mx;
    } else {
      into->mn = std::min(into->mn, from->mn);
      into->mx = std::max(into->mx, from->mx);
    }
  }
  if (kind_of(into) == 5 && from->u != -2 && (into->u == -2 || from->u < into->u)) into->u = from->u;
  fa_permfz_free(from);
}

void fa_permfz_reset(void) {
  for (KDL_PERMFZ*& head : doc_info.measure_lists) {
    while (head) {
      KDL_PERMFZ* n = head->link;
      mem_free(head);
      head = n;
    }
  }
  // These point at measures that may just have been freed, so they are cleared with the lists.
  doc_info.cfz_bpvsp = nullptr;
  doc_info.bi_lmarg = doc_info.bi_rmarg = nullptr;
  doc_info.mrnpnbi_lmarg = doc_info.mrnpnbi_rmarg = nullptr;
}

void fa_interval_of(const KDL_PERMFZ* m, int16_t* low, int16_t* high) {
  *low = std::min(m->mx, m->u);
  *high = std::max(m->mx, m->u);
}

int fa_interval_near(int16_t a, int16_t b, const KDL_PERMFZ* m) {
  int16_t low, high;
  fa_interval_of(m, &low, &high);
  // The gap is 0 when a to b touches the interval. The limit is four cells: at width 2540 it comes
  // to 101, so a gap of 100 is near and 101 is not.
  int32_t gap = b < low ? low - b : high < a ? a - high : 0;
  return gap < fa_quarter_cells_to_len(16, m->font) ? 1 : 0;
}

// ---- descriptor slots ----

namespace {

// A sample into a descriptor's measure m of the given kind: a measure that
// would grow too wide is let go first; a permanent descriptor looks for a
// permanent measure before it makes one.
void slot_add(KDL_PERMFZ*& m, int16_t value, int kind, int font, bool local) {
  if (m && widened_quarters(value, m) >= 2 * fa_tolerance[kind_of(m)] && !contains(m, value)) {
    KDL_PERMFZ* old = m;
    // The slot is emptied before the release, which may free the measure.
    m = nullptr;
    release_ref(old, local);
  }
  if (!m) {
    if (!local) {
      m = fa_permfz_find(value, kind, font);
      if (m) m->perm_refs++;
    }
    if (!m) {
      m = fa_permfz_new(kind, font);
      if (!m) return;
      if (local) {
        m->page_refs = 1;
      } else {
        m->perm_refs = 1;
        list_link(m);
      }
    }
  }
  fa_permfz_add(value, m);
}

// A measure made permanent in its place, its reference moved over.
void slot_promote(KDL_PERMFZ*& m) {
  if (!m) return;
  // The result may be another measure than the one passed in. A sole page reference becomes
  // page_refs 0 and perm_refs 1; after a merge, the reference carried over is turned into a
  // permanent one in the same way.
  m = fa_permfz_make_permanent(m);
  if (m->page_refs > 0) m->page_refs--;
  m->perm_refs++;
}

}  // namespace

void fa_ppd_add_sample(int16_t value, KDL_PPD* ppd, int slot) {
  if (slot < 0 || slot >= FA_PPD_SLOTS) return;
  // The slot number doubles as the measure kind.
  slot_add(ppd->ppdfz[slot], value, slot, ppd->primfont, is_local(ppd));
}

void fa_ppd_add_right_end(int16_t v, int16_t w, KDL_PPD* ppd) {
  KDL_PERMFZ*& m = ppd->ppdfz[5];
  if (!m) {
    m = fa_permfz_new(5, ppd->primfont);
    if (!m) return;
    m->mn = m->mx = v;
    m->u = w;
    if (is_local(ppd)) {
      m->page_refs = 1;
    } else {
      m->perm_refs = 1;
      list_link(m);
    }
  } else {
    // Unlike slot_add, this widens the range without a tolerance test. v goes into range and mean,
    // while u keeps the smallest w.
    m->mn = m->mn == -2 ? v : std::min(m->mn, v);
    m->mx = m->mx == -2 ? v : std::max(m->mx, v);
    m->u = m->u == -2 ? w : std::min(m->u, w);
  }
  m->count++;
  m->xavg += v;
}

void fa_ppd_slot_release(KDL_PPD* ppd, int slot) {
  if (slot < 0 || slot >= FA_PPD_SLOTS) return;
  KDL_PERMFZ* m = ppd->ppdfz[slot];
  if (!m) return;
  ppd->ppdfz[slot] = nullptr;
  release_ref(m, is_local(ppd));
}

void fa_ppd_promote(KDL_PPD* ppd) {
  for (KDL_PERMFZ*& m : ppd->ppdfz) slot_promote(m);
  ppd->prev = nullptr;
  ppd->next = doc_info.ppd_head;
  if (doc_info.ppd_head) doc_info.ppd_head->prev = ppd;
  doc_info.ppd_head = ppd;
  if (!doc_info.ppd_tail) doc_info.ppd_tail = ppd;
  doc_info.descriptor_counter++;
  // A positive compid ends the local state, so later releases lower perm_refs instead of
  // page_refs. It is set after the slots have had their references moved. Tab descriptors draw on
  // the same counter.
  ppd->compid = int16_t(doc_info.descriptor_counter);
}

// ---- tab descriptor measures ----

void fa_tpd_add_spacing(int16_t value, KDL_TPD* tpd) {
  slot_add(tpd->ivspfz, value, 0, tpd->primfont, tpd->compid <= 0);
}

void fa_tpd_spacing_release(KDL_TPD* tpd) {
  KDL_PERMFZ* m = tpd->ivspfz;
  if (!m) return;
  tpd->ivspfz = nullptr;
  release_ref(m, tpd->compid <= 0);
}

void fa_tabstop_measure_new(int16_t value, KDL_TPD* tpd, int stop, int type) {
  if (stop < 0 || stop >= FA_TAB_STOPS || !tpd->stops[stop]) return;
  KDL_TABSTOP* t = tpd->stops[stop];
  if (t->measure) fa_tabstop_measure_release(tpd, stop);
  KDL_PERMFZ* m = fa_permfz_new(7, tpd->primfont);
  if (!m) return;
  // The type is kept in u, and fa_permfz_similar lets two kind 7 measures match only if it agrees.
  m->u = int16_t(type);
  m->page_refs = 1;
  fa_permfz_add(value, m);
  t->measure = m;
}

void fa_tabstop_measure_release(KDL_TPD* tpd, int stop) {
  if (stop < 0 || stop >= FA_TAB_STOPS || !tpd->stops[stop]) return;
  KDL_PERMFZ* m = tpd->stops[stop]->measure;
  if (!m) return;
  tpd->stops[stop]->measure = nullptr;
  release_ref(m, tpd->compid <= 0);
}

void fa_tpd_promote(KDL_TPD* tpd) {
  slot_promote(tpd->ivspfz);
  for (KDL_TABSTOP* t : tpd->stops)
    if (t) slot_promote(t->measure);
  tpd->prev = nullptr;
  tpd->next = doc_info.tpd_head;
  if (doc_info.tpd_head) doc_info.tpd_head->prev = tpd;
  doc_info.tpd_head = tpd;
  if (!doc_info.tpd_tail) doc_info.tpd_tail = tpd;
  doc_info.descriptor_counter++;
  tpd->compid = int16_t(doc_info.descriptor_counter);
}
