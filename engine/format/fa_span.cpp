// fa_span.cpp: line spans, the value test and the stop evaluation.
//
//   spans:   fa_line_span, fa_value_span
//   misfit:  fa_span_misfit, fa_stop_misfit, fa_spans_reach_right
//   fits:    fa_stop_centre_fit, fa_stop_decimal_fit
//   stops:   fa_stop_evaluate_as, fa_stop_evaluate
//   memo:    fa_span_memo_begin, fa_span_memo_end
//
// "The lines first..last" are the live lines from first on whose number is
// at most last; each keeps its span of the stop in hand in its span cursor.
//
// While a memo is open over a range of lines (the candidate search opens
// one), a line's span of a stop, its value span and its misfits as a left
// and as a right stop are measured once for each stop extent and then
// copied: they depend on the stop's left and right and the line only.
#include <format/channels.h>
#include <format/tabs.h>

#include "format_int.h"

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr uint16_t kClassDigit = 0x2000;

int line_font(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }
KDL_FONT_ENTRY* font_of(int f) { return &fa_fonts[fa_font_valid(f) ? f : 0]; }

uint8_t cell(const KDL_DOC_LINE* l, int i) {
  const KDL_DOC_REGION* g = l->region;
  return g && g->text && i >= 0 && i < g->cell_count ? g->text[i].code : 0;
}

bool span_empty(const KDL_LINE_SPAN& s) { return s.first > s.last; }

template <typename F>
void lines_each(KDL_DOC_LINE* first, int last, F f);

bool at_region_edge(KDL_DOC_LINE* first, int last) {
  const KDL_DOC_REGION* g = first->region;
  if (first == fa_first_live(g)) return true;
  const KDL_DOC_LINE* e = fa_last_live(g);
  return e && e->line_number == last;
}

int16_t value_span(const KDL_LINE_SPAN* c, uint8_t dec, uint8_t thou, int* value, int* separator);

// ---- the misfit of a span ----

// How far the span stands from where the stop aligns its text.
int32_t span_offset(const KDL_LINE_SPAN* c) {
  const KDL_TABSET_STOP* t = c->interval;
  switch (t->type) {
    case FA_TAB_LEFT: return int32_t(t->left) - c->start_x;
    case FA_TAB_RIGHT: return int32_t(t->right) - c->end_x;
    case FA_TAB_DECIMAL: return int32_t(t->align_x) - c->line->align_x;
    default: return int32_t(t->centre_x) - ((int32_t(c->start_x) + c->end_x) >> 1);
  }
}

// Half the stop's width in quarter cells of f, at least 24: the offset
// that counts as misfit 100.
int16_t half_width(const KDL_TABSET_STOP* t, KDL_FONT_ENTRY* f) {
  const int16_t w = int16_t(fa_to_quarter_cells(int16_t(int32_t(t->right) - t->left), f) / 2);
  return w < 24 ? 24 : w;
}

int16_t misfit_at(int32_t d, KDL_FONT_ENTRY* f, int16_t w) {
  const int32_t ad = std::abs(d);
  const int16_t q = fa_to_quarter_cells(int16_t(ad > 32767 ? 32767 : ad), f);
  return fa_interpolate(q, 0, w, 100);
}

// ---- the memo ----

// One line under one stop extent: its span and, when it has text there,
// the measures a stop of that extent takes of it.
struct MemoLine {
  KDL_LINE_SPAN span;
  KDL_FONT_ENTRY* font;         // the line's
  KDL_FONT_ENTRY* centre_font;  // the font at the span's first character
  int16_t value_x, misfit_left, misfit_right, half;
  uint8_t value, separator, empty;
  uint8_t have;  // kHave* bits
  uint32_t gen;  // the entry's generation the measures belong to
};
enum : uint8_t { kHaveSpan = 1, kHaveMeasures = 2 };

constexpr int kPlaces = 9;

struct MemoStop {
  int16_t left, right;
  uint32_t used;
  uint32_t gen;     // a new one each time the entry takes an extent
  MemoLine* lines;  // one a line of the range, made on first use
  // The first few value x and middle positions of its lines, taken from
  // the lines first asked in the entry's generation.
  struct Places {
    uint32_t gen;
    int count;
    int16_t at[kPlaces];
  } places[2];
};

constexpr int kMemoStops = 32;
constexpr int kMemoHash = 128;

// Per-line values of a key (a stop extent, a tab set's stops, ...) over a
// window of the memo's lines, kept as running sums: the sum over any lines
// inside the window is a difference of two rows. A window grows (at least
// doubling) when asked for lines outside it; values already measured are
// taken over.
constexpr int kSumEntries = 512;
constexpr int kSumHash = 4096;
constexpr int kSumKey = 104;
constexpr int kSumValues = 10;
constexpr int64_t kSumBytes = 8 << 20;
struct SumEntry {
  uint8_t key[kSumKey];
  int key_len, values;
  uint32_t hash, used;
  bool recent;  // used since the hand last passed
  int lo, hi;       // the window; none while hi < lo
  int64_t* rows;    // (hi - lo + 2) rows of `values` running sums
  int64_t bytes;
};

// A key of a stop extent's sums.
struct ExtentKey {
  int16_t tag, left, right, a, b;
};

// The least of per-line values of a key over a window of the memo's lines,
// with the first line holding it, or the line whose value lies nearest a
// given one: a table a power of two, grown like the sums' windows. Values
// are kept as value * 2^21 + line.
constexpr int kLeastEntries = 64;
constexpr int kLeastHash = 256;
struct LeastEntry {
  ExtentKey key;
  uint32_t used;
  int lo, hi, levels;
  int64_t* table;  // levels rows of (hi - lo + 1)
};

// Least and greatest of per-line positions over any lines: one table a
// power of two.
struct Span16 {
  int levels;
  int16_t* least;  // levels rows of `lines`
  int16_t* most;
};

struct Memo {
  bool open;
  int8_t hash[kMemoHash];  // a stop extent's likely entry; -1 none
  int first_number, numbers;
  int32_t* slot;        // the index of line number first_number + i; -1 none
  int32_t* upto;        // the index of the last line numbered at most first_number + i
  KDL_DOC_LINE** line;  // the range's live lines
  int lines;
  MemoStop stops[kMemoStops];
  int count;
  uint32_t clock, gens;
  SumEntry sums[kSumEntries];
  int16_t sum_hash[kSumHash];  // a key's likely entry; -1 none
  int64_t sum_bytes;
  uint32_t sum_clock;
  int sum_hand;
  Span16 limits;  // the lines' left and right limits (fa_lines_left/right)
  LeastEntry leasts[kLeastEntries];
  int8_t least_hash[kLeastHash];  // a key's likely entry; -1 none
  uint8_t decimal, thousands;  // the separators when the memo opened: its value spans hold for them
};

Memo memo;

int memo_index(const KDL_DOC_LINE* l) {
  const int i = int(l->line_number) - memo.first_number;
  if (!memo.open || i < 0 || i >= memo.numbers || memo.slot[i] < 0) return -1;
  return memo.line[memo.slot[i]] == l ? memo.slot[i] : -1;
}

// The live lines from first on up to line number last (through the memo's
// list while it holds them).
template <typename F>
void lines_each(KDL_DOC_LINE* first, int last, F f) {
  int i = first ? memo_index(first) : -1;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last;) {
    f(l);
    if (i >= 0 && i + 1 < memo.lines) {
      l = memo.line[++i];
    } else {
      i = -1;
      l = fa_next_live(l);
    }
  }
}

// The entry of the stop's extent (the least recently used one is taken
// over when all are in use); null with no memo or no room.
MemoStop* memo_stop(const KDL_TABSET_STOP* stop) {
  if (!memo.open) return nullptr;
  int8_t& h = memo.hash[(uint32_t(uint16_t(stop->left)) * 31u + uint16_t(stop->right)) % kMemoHash];
  MemoStop* m = h >= 0 ? &memo.stops[h] : nullptr;
  if (!m || m->left != stop->left || m->right != stop->right) {
    m = nullptr;
    MemoStop* oldest = nullptr;
    for (int i = 0; i < memo.count && !m; ++i) {
      if (memo.stops[i].left == stop->left && memo.stops[i].right == stop->right) m = &memo.stops[i];
      if (!oldest || memo.stops[i].used < oldest->used) oldest = &memo.stops[i];
    }
    if (!m) {
      m = memo.count < kMemoStops ? &memo.stops[memo.count++] : oldest;
      m->gen = ++memo.gens;
      m->left = stop->left;
      m->right = stop->right;
    }
    h = int8_t(m - memo.stops);
  }
  m->used = ++memo.clock;
  if (!m->lines) {
    m->lines = static_cast<MemoLine*>(mem_alloc_nonfatal(sizeof(MemoLine) * size_t(memo.lines)));
    if (!m->lines) return nullptr;
    // Generation 0 is no entry's: every line is measured on first use.
    for (int i = 0; i < memo.lines; ++i) m->lines[i].gen = 0;
  }
  return m;
}

MemoLine* memo_span(MemoStop* m, int i) {
  MemoLine* ml = &m->lines[i];
  if (ml->gen != m->gen) ml->have = 0, ml->gen = m->gen;
  if (!(ml->have & kHaveSpan)) {
    KDL_TABSET_STOP extent{};
    extent.left = m->left;
    extent.right = m->right;
    fa_line_span(&extent, memo.line[i], &ml->span);
    ml->span.interval = nullptr;
    ml->empty = span_empty(ml->span);
    ml->have |= kHaveSpan;
  }
  return ml;
}

MemoLine* memo_measure(MemoStop* m, int i) {
  MemoLine* ml = memo_span(m, i);
  if (ml->have & kHaveMeasures || ml->empty) return ml;
  KDL_DOC_LINE* l = memo.line[i];
  KDL_TABSET_STOP extent{};
  extent.left = m->left;
  extent.right = m->right;
  ml->font = font_of(line_font(l));
  ml->centre_font = font_of(fa_font_at_pos(l->region, ml->span.first));
  ml->half = half_width(&extent, ml->font);
  ml->misfit_left = misfit_at(int32_t(m->left) - ml->span.start_x, ml->font, ml->half);
  ml->misfit_right = misfit_at(int32_t(m->right) - ml->span.end_x, ml->font, ml->half);
  int value, sep;
  ml->value_x = value_span(&ml->span, memo.decimal, memo.thousands, &value, &sep);
  ml->value = uint8_t(value);
  ml->separator = uint8_t(sep);
  ml->have |= kHaveMeasures;
  return ml;
}

// The line's span and measures under the extent, measured when not yet.
inline MemoLine* memo_measures(MemoStop* m, int i) {
  MemoLine* ml = &m->lines[i];
  if (ml->gen == m->gen && (ml->have & kHaveMeasures || (ml->have & kHaveSpan && ml->empty))) return ml;
  return memo_measure(m, i);
}


// ---- windows and tables ----

// The window of lines a key needs for lines i0..i1 when it holds lo..hi
// (none while hi < lo): both, grown by their length on each side that
// widens, within the memo's lines.
void window_for(int i0, int i1, int* lo, int* hi) {
  if (*hi < *lo) {
    *lo = i0;
    *hi = i1;
    return;
  }
  const int a = *lo < i0 ? *lo : i0, b = *hi > i1 ? *hi : i1;
  const int grow = b - a + 1;
  *lo = a < *lo ? (a - grow < 0 ? 0 : a - grow) : a;
  *hi = b > *hi ? (b + grow >= memo.lines ? memo.lines - 1 : b + grow) : b;
}

// Tables a power of two over w values: row k holds the best of the 2^k
// values from each place on (better(x, y): x is better than y); the caller
// fills row 0.
int table_levels(int w) {
  int levels = 1;
  while ((1 << levels) <= w) ++levels;
  return levels;
}

template <typename T, typename Better>
void table_build(T* t, int w, int levels, Better better) {
  for (int k = 1; k < levels; ++k) {
    T* row = t + size_t(k) * size_t(w);
    const T* up = row - w;
    const int half = 1 << (k - 1);
    for (int i = 0; i + (1 << k) <= w; ++i) row[i] = better(up[i + half], up[i]) ? up[i + half] : up[i];
  }
}

// The best of values a..b.
template <typename T, typename Better>
T table_best(const T* t, int w, int a, int b, Better better) {
  const int k = std::bit_width(unsigned(b - a + 1)) - 1;
  const T* row = t + size_t(k) * size_t(w);
  const T x = row[a], y = row[b - (1 << k) + 1];
  return better(y, x) ? y : x;
}

// ---- running sums ----

uint32_t key_hash(const uint8_t* k, int n) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ k[i]) * 16777619u;
  return h;
}

void sum_release(SumEntry* e) {
  if (e->rows) mem_free(e->rows);
  memo.sum_bytes -= e->bytes;
  e->rows = nullptr;
  e->bytes = 0;
  e->lo = 0;
  e->hi = -1;
}

// The entry of a key (one not used lately is taken over); null when the
// key is too long.
SumEntry* sum_entry(const void* key, int key_len, int values) {
  if (key_len <= 0 || key_len > kSumKey || values <= 0 || values > kSumValues) return nullptr;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t h = key_hash(k, key_len);
  auto same = [&](const SumEntry& e) {
    return e.key_len == key_len && e.values == values && e.hash == h && !memcmp(e.key, k, size_t(key_len));
  };
  // A key is found through its hash's slot only: a key whose slot another
  // took is measured again in a new entry (the old one ages out).
  int16_t& slot = memo.sum_hash[h % kSumHash];
  if (slot >= 0 && same(memo.sums[slot])) {
    SumEntry* e = &memo.sums[slot];
    e->used = ++memo.sum_clock;
    e->recent = true;
    return e;
  }
  // The next entry not used since the hand last passed it.
  SumEntry* e;
  for (;;) {
    e = &memo.sums[memo.sum_hand];
    memo.sum_hand = (memo.sum_hand + 1) % kSumEntries;
    if (!e->recent) break;
    e->recent = false;
  }
  slot = int16_t(e - memo.sums);
  sum_release(e);
  memcpy(e->key, k, size_t(key_len));
  e->key_len = key_len;
  e->values = values;
  e->hash = h;
  e->used = ++memo.sum_clock;
  e->recent = true;
  return e;
}

// Makes the entry's window hold lines i0..i1; fill(i, out) measures line i.
template <typename F>
bool sum_cover(SumEntry* e, int i0, int i1, F fill) {
  if (e->lo <= i0 && i1 <= e->hi) return true;
  const bool have = e->lo <= e->hi;
  int lo = e->lo, hi = e->hi;
  window_for(i0, i1, &lo, &hi);
  const int v = e->values;
  const int64_t bytes = int64_t(sizeof(int64_t)) * v * (hi - lo + 2);
  // Room for it: the least recently used windows go first.
  while (memo.sum_bytes - e->bytes + bytes > kSumBytes) {
    SumEntry* oldest = nullptr;
    for (SumEntry& o : memo.sums)
      if (&o != e && o.rows && (!oldest || o.used < oldest->used)) oldest = &o;
    if (!oldest) break;
    sum_release(oldest);
  }
  auto* rows = static_cast<int64_t*>(mem_alloc_nonfatal(size_t(bytes)));
  if (!rows) return false;
  int64_t line[kSumValues];
  for (int j = 0; j < v; ++j) rows[j] = 0;
  for (int i = lo; i <= hi; ++i) {
    const int64_t* at = rows + int64_t(i - lo) * v;
    if (have && i >= e->lo && i <= e->hi) {
      const int64_t* old = e->rows + int64_t(i - e->lo) * v;
      for (int j = 0; j < v; ++j) line[j] = old[v + j] - old[j];
    } else {
      for (int j = 0; j < v; ++j) line[j] = 0;
      fill(i, line);
    }
    for (int j = 0; j < v; ++j) rows[int64_t(i - lo + 1) * v + j] = at[j] + line[j];
  }
  sum_release(e);
  e->rows = rows;
  e->bytes = bytes;
  memo.sum_bytes += bytes;
  e->lo = lo;
  e->hi = hi;
  return true;
}

int64_t sum_of(const SumEntry* e, int i0, int i1, int j) {
  return e->rows[int64_t(i1 - e->lo + 1) * e->values + j] - e->rows[int64_t(i0 - e->lo) * e->values + j];
}

// The first of lines i0..i1 whose value j is not 0 (values j not negative);
// -1 none.
int sum_first(const SumEntry* e, int i0, int i1, int j) {
  const int64_t base = e->rows[int64_t(i0 - e->lo) * e->values + j];
  if (sum_of(e, i0, i1, j) <= 0) return -1;
  int a = i0, b = i1;  // the answer lies in a..b
  while (a < b) {
    const int mid = a + (b - a) / 2;
    if (e->rows[int64_t(mid - e->lo + 1) * e->values + j] > base)
      b = mid;
    else
      a = mid + 1;
  }
  return a;
}

// Sums of `values` values over lines i0..i1 of the key's window; false
// without room.
template <typename F>
bool sums_over(const void* key, int key_len, int values, int i0, int i1, F fill, int64_t* out,
               const SumEntry** entry = nullptr) {
  SumEntry* e = sum_entry(key, key_len, values);
  if (!e || !sum_cover(e, i0, i1, fill)) return false;
  for (int j = 0; j < values; ++j) out[j] = sum_of(e, i0, i1, j);
  if (entry) *entry = e;
  return true;
}

void least_release(LeastEntry* e) {
  if (e->table) mem_free(e->table);
  e->table = nullptr;
  e->lo = 0;
  e->hi = -1;
}

constexpr int kLeastShift = 21;

// Rows of a sorted table: row k holds the values in blocks of 2^k lines,
// each block in order.
void sort_build(int64_t* t, int w, int levels) {
  for (int k = 1; k < levels; ++k) {
    const int64_t* up = t + size_t(k - 1) * size_t(w);
    int64_t* row = t + size_t(k) * size_t(w);
    const int half = 1 << (k - 1);
    for (int b = 0; b < w; b += 2 * half) {
      const int m = b + half < w ? b + half : w, e = b + 2 * half < w ? b + 2 * half : w;
      std::merge(up + b, up + m, up + m, up + e, row + b);
    }
  }
}

// The entry of a key whose window holds lines i0..i1 (value(i) of the
// lines with one; the others give INT32_MAX): a table of the least values
// or, sorted, of the values in order by blocks; null without room. A
// key's tag names its values and its kind (8 only sorted, 9 and 10 only
// least), so an entry found by its key is of the kind asked.
template <typename F>
LeastEntry* least_table(const ExtentKey& key, int i0, int i1, F value, bool sorted = false) {
  if (memo.lines >= (1 << kLeastShift)) return nullptr;
  int8_t& slot = memo.least_hash[key_hash(reinterpret_cast<const uint8_t*>(&key), sizeof key) % kLeastHash];
  LeastEntry* e = slot >= 0 && memo.leasts[slot].table && !memcmp(&memo.leasts[slot].key, &key, sizeof key)
                      ? &memo.leasts[slot]
                      : nullptr;
  LeastEntry* oldest = nullptr;
  for (int i = 0; i < kLeastEntries && !e; ++i) {
    LeastEntry& o = memo.leasts[i];
    if (o.table && !memcmp(&o.key, &key, sizeof key)) e = &o;
    if (!oldest || o.used < oldest->used) oldest = &o;
  }
  if (!e) {
    e = oldest;
    least_release(e);
    e->key = key;
  }
  slot = int8_t(e - memo.leasts);
  e->used = ++memo.sum_clock;
  if (!(e->table && e->lo <= i0 && i1 <= e->hi)) {
    int lo = e->lo, hi = e->table ? e->hi : -1;
    window_for(i0, i1, &lo, &hi);
    const int w = hi - lo + 1;
    const int levels = table_levels(w);
    auto* t = static_cast<int64_t*>(mem_alloc_nonfatal(sizeof(int64_t) * size_t(w) * size_t(levels)));
    if (!t) return nullptr;
    for (int i = lo; i <= hi; ++i) {
      const bool old = e->table && i >= e->lo && i <= e->hi;
      t[i - lo] = old ? e->table[i - e->lo] : int64_t(value(i)) * (int64_t(1) << kLeastShift) + i;
    }
    if (sorted)
      sort_build(t, w, levels);
    else
      table_build(t, w, levels, std::less<int64_t>());
    least_release(e);
    e->table = t;
    e->lo = lo;
    e->hi = hi;
    e->levels = levels;
  }
  return e;
}

// The least value over lines i0..i1 of the entry's window and the first
// line holding it.
int64_t least_value(const LeastEntry* e, int i0, int i1, int* line) {
  const int64_t x = table_best(e->table, e->hi - e->lo + 1, i0 - e->lo, i1 - e->lo, std::less<int64_t>());
  if (line) *line = int(x & ((int64_t(1) << kLeastShift) - 1));
  return x >> kLeastShift;
}

// The first of lines i0..i1 of a sorted table whose value lies nearest x;
// -1 none.
int nearest_in(const LeastEntry* e, int i0, int i1, int32_t x) {
  const int w = e->hi - e->lo + 1;
  const int64_t unit = int64_t(1) << kLeastShift;
  int64_t best_d = 0;
  int best = -1;
  auto take = [&](int64_t v) {
    const int64_t value = v >> kLeastShift;
    if (value == INT32_MAX) return;
    const int line = int(v & (unit - 1));
    const int64_t d = value > x ? value - x : x - value;
    if (best < 0 || d < best_d || (d == best_d && line < best)) best_d = d, best = line;
  };
  // Whole blocks of the rows, the largest that fit at each place: in each
  // the first line of the least value from x on and of the greatest below.
  for (int p = i0 - e->lo, b = i1 - e->lo; p <= b;) {
    int k = 0;
    while (k + 1 < e->levels && (p & ((2 << k) - 1)) == 0 && p + (2 << k) - 1 <= b) ++k;
    const int64_t* row = e->table + size_t(k) * size_t(w) + p;
    const int64_t* end = row + (1 << k);
    const int64_t* at = std::lower_bound(row, end, int64_t(x) * unit);
    if (at != end) take(*at);
    if (at != row) take(*std::lower_bound(row, at, (at[-1] >> kLeastShift) * unit));
    p += 1 << k;
  }
  return best;
}

// ---- the lines' limits ----

int16_t limit_left(const KDL_DOC_LINE* l) {
  const KDL_DOC_WHITE* w = l->first_white;
  return w && w->position <= l->first_index ? w->end : l->left_x;
}
int16_t limit_right(const KDL_DOC_LINE* l) {
  const KDL_DOC_WHITE* w = l->last_white;
  return w && w->position > l->last_index ? w->start : l->right_x;
}

void limits_make() {
  Span16& t = memo.limits;
  const int levels = table_levels(memo.lines);
  const size_t n = size_t(memo.lines) * size_t(levels);
  t.least = static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * n));
  t.most = t.least ? static_cast<int16_t*>(mem_alloc_nonfatal(sizeof(int16_t) * n)) : nullptr;
  if (!t.most) {
    if (t.least) mem_free(t.least);
    t = Span16{};
    return;
  }
  t.levels = levels;
  for (int i = 0; i < memo.lines; ++i) {
    t.least[i] = limit_left(memo.line[i]);
    t.most[i] = limit_right(memo.line[i]);
  }
  table_build(t.least, memo.lines, levels, std::less<int16_t>());
  table_build(t.most, memo.lines, levels, std::greater<int16_t>());
}

int16_t mean(int32_t sum, int32_t k) { return k ? int16_t((sum + k / 2) / k) : 0; }

// A font whose quarter cells grow with the width over all of i16 (and
// that the conversion leaves as it is).
bool steady_font(const KDL_FONT_ENTRY* f) { return f->column_width == FA_EMPTY_FONT || f->column_width >= 400; }

// The greatest width of at most six quarter cells of f.
int32_t six_quarters(KDL_FONT_ENTRY* f) {
  int32_t a = 0, b = 32767;
  while (a < b) {
    const int32_t m = a + (b - a + 1) / 2;
    if (fa_to_quarter_cells(int16_t(m), f) <= 6)
      a = m;
    else
      b = m - 1;
  }
  return a;
}

// More than six quarter cells of f (d not negative), through the width
// that six quarter cells make, kept for the last fonts asked.
bool beyond_six(int32_t d, KDL_FONT_ENTRY* f) {
  if (d > 32767) d = 32767;
  if (!steady_font(f)) return fa_to_quarter_cells(int16_t(d), f) > 6;
  struct Six {
    const KDL_FONT_ENTRY* font;
    int32_t width, six;
  };
  static Six kept[8];
  static int next;
  for (const Six& k : kept)
    if (k.font == f && k.width == f->column_width) return d > k.six;
  Six& k = kept[next++ % 8];
  k = Six{f, f->column_width, six_quarters(f)};
  return d > k.six;
}

// ---- the decimal and centre fits ----

// A line with text as a fit sees it: the value x (decimal) or the middle
// of its span (centre), and the font distances to it are measured in.
struct FitLine {
  int32_t x;
  bool value, separator;
  KDL_FONT_ENTRY* font;
};

// More than six quarter cells of f, measured afresh.
bool quarters_far(int32_t d, KDL_FONT_ENTRY* f) { return fa_to_quarter_cells(int16_t(d > 32767 ? 32767 : d), f) > 6; }

// The fits run over lines given by each(pass, f), which calls f for every
// line with text in order while f returns true (pass 1 reads only x, as
// pass 0 left it); far(d, font) tells a distance beyond six quarter cells.

// Centre: every middle within six quarter cells of the running mean of
// those before it. The mean and the lines with text; false when one strays.
template <typename Each, typename Far>
bool centre_run(Each each, Far far, int32_t* centre, int32_t* lines) {
  int32_t c = -2, sum = 0, n = 0;
  bool off = false;
  each(0, [&](const FitLine& e) {
    ++n;
    if (c != -2 && far(std::abs(e.x - c), e.font)) return !(off = true);
    if (c == -2) {
      c = sum = e.x;
    } else {
      sum += e.x;
      c = (sum + n / 2) / n;
    }
    return true;
  });
  *centre = c;
  *lines = n;
  return !off;
}

// Decimal: past the third line, no value with a separator farther than six
// quarter cells from the running mean of those before it. The stop aligns
// at the value nearest that mean (or the mean of all values without a
// separator); it fits when at least half the lines hold a value. align is
// -2 when a value strays.
template <typename Each, typename Far>
bool decimal_run(Each each, Far far, int32_t* align) {
  int32_t a = -2, b = -2, n = 0, v = 0, s = 0, sum = 0;
  bool off = false;
  *align = -2;
  each(0, [&](const FitLine& e) {
    ++n;
    if (e.value && e.separator && a != -2 && n > 3 && far(std::abs(e.x - a), e.font)) return !(off = true);
    if (!e.value) return true;
    ++v;
    if (e.separator) {
      ++s;
      if (a == -2) {
        a = sum = e.x;
      } else {
        sum += e.x;
        a = (sum + s / 2) / s;
      }
    }
    b = b == -2 ? e.x : b + e.x;
    return true;
  });
  if (off) return false;
  if (a == -2 && b != -2 && v > 0) a = (b + v / 2) / v;
  int32_t best = -1;
  each(1, [&](const FitLine& e) {
    const int32_t d = std::abs(e.x - a);
    if (best < 0 || d < best) best = d, *align = e.x;
    return true;
  });
  return v > 0 && n / 2 <= v;
}

// The kept lines i0..i1 as the fits see them.
auto kept_fit_lines(MemoStop* m, int i0, int i1, bool centre) {
  return [=](int, auto&& f) {
    for (int i = i0; i <= i1; ++i) {
      const MemoLine& e = *memo_measures(m, i);
      if (e.empty) continue;
      const FitLine x = centre ? FitLine{(int32_t(e.span.start_x) + e.span.end_x) >> 1, false, false, e.centre_font}
                               : FitLine{e.value_x, e.value != 0, e.separator != 0, e.font};
      if (!f(x)) return;
    }
  };
}

int32_t fit_position(const MemoLine* ml, int kind) {
  return kind == 5 ? ml->value_x : (int32_t(ml->span.start_x) + ml->span.end_x) >> 1;
}

// The misfit sum over lines i0..i1, all of font f, of the stop placed at
// x: a line's misfit depends on its position alone, so when the lines hold
// only the extent's first few positions it is the count at each position
// times its misfit. False: they hold others.
bool misfit_by_places(MemoStop* m, int kind, int32_t x, int i0, int i1, KDL_FONT_ENTRY* f, int64_t* t) {
  MemoStop::Places& pl = m->places[kind == 5 ? 0 : 1];
  if (pl.gen != m->gen) {
    pl.gen = m->gen;
    pl.count = 0;
    for (int i = i0; i <= i1; ++i) {
      const MemoLine* ml = memo_measures(m, i);
      if (ml->empty) continue;
      const int16_t p = int16_t(fit_position(ml, kind));
      if (std::find(pl.at, pl.at + pl.count, p) != pl.at + pl.count) continue;
      if (pl.count == kPlaces) break;
      pl.at[pl.count++] = p;
    }
  }
  if (pl.count == 0) return false;
  struct {
    ExtentKey extent;
    int16_t at[kPlaces];
  } key{{int16_t(kind + 10), m->left, m->right, int16_t(pl.count), 0}, {}};
  std::copy(pl.at, pl.at + pl.count, key.at);
  const int n = pl.count;
  int64_t c[kPlaces + 1];
  if (!sums_over(&key, sizeof key, n + 1, i0, i1,
                 [&](int i, int64_t* v) {
                   const MemoLine* ml = memo_measures(m, i);
                   if (ml->empty) return;
                   const int32_t p = fit_position(ml, kind);
                   const int j = int(std::find(key.at, key.at + n, p) - key.at);
                   v[j] = 1;
                 },
                 c) ||
      c[n] != 0)
    return false;
  KDL_TABSET_STOP extent{};
  extent.left = m->left;
  extent.right = m->right;
  const int16_t half = half_width(&extent, f);
  *t = 0;
  for (int j = 0; j < n; ++j)
    if (c[j]) *t += c[j] * misfit_at(x - key.at[j], f, half);
  return true;
}

// The mean misfit over lines i0..i1 (k with text) of the stop placed at x:
// decimal (kind 5, x against the value x) or centre (kind 7, against the
// middle), from running sums over long runs (from the lines' positions
// when all are of font one).
int16_t misfit_mean(MemoStop* m, int kind, int32_t x, int i0, int i1, int32_t k, KDL_FONT_ENTRY* one = nullptr) {
  auto at = [&](const MemoLine* ml) { return misfit_at(x - fit_position(ml, kind), ml->font, ml->half); };
  int64_t t = 0;
  if (one && i1 - i0 + 1 >= FA_SUMMED_LINES && misfit_by_places(m, kind, x, i0, i1, one, &t))
    return mean(int32_t(t), k);
  if (i1 - i0 + 1 >= FA_SUMMED_LINES && x >= -32768 && x <= 32767) {
    ExtentKey key{int16_t(kind), m->left, m->right, int16_t(x), 0};
    if (sums_over(&key, sizeof key, 1, i0, i1,
                  [&](int i, int64_t* v) {
                    const MemoLine* ml = memo_measures(m, i);
                    if (!ml->empty) v[0] = at(ml);
                  },
                  &t))
      return mean(int32_t(t), k);
  }
  for (int i = i0; i <= i1; ++i)
    if (const MemoLine* ml = memo_measures(m, i); !ml->empty) t += at(ml);
  return mean(int32_t(t), k);
}

// The stop's type and misfit from the left, right, decimal and centre
// misfits: right when clearly better than left, then centre and decimal
// when within 5 of the best so far.
void choose_type(KDL_TABSET_STOP* stop, int16_t m1, int16_t m2, int16_t m3, int16_t m4) {
  int16_t type = FA_TAB_LEFT, misfit = m1;
  if (m2 + 3 < m1) type = FA_TAB_RIGHT, misfit = m2;
  if (m4 <= misfit + 5) type = FA_TAB_CENTRE, misfit = m4;
  if (m3 <= misfit + 5) type = FA_TAB_DECIMAL, misfit = m3;
  stop->type = type;
  stop->misfit = misfit;
}

// The decimal fit over the kept lines i0..i1, k of them with text: its
// misfit, 101 when it does not fit.
int16_t decimal_kept(KDL_TABSET_STOP* stop, MemoStop* m, int i0, int i1, int32_t k) {
  int32_t align;
  const bool fits = decimal_run(kept_fit_lines(m, i0, i1, false), beyond_six, &align);
  stop->align_x = int16_t(align);
  return fits ? misfit_mean(m, 5, stop->align_x, i0, i1, k) : 101;
}

// The centre fit likewise.
int16_t centre_kept(KDL_TABSET_STOP* stop, MemoStop* m, int i0, int i1, int32_t k) {
  int32_t centre, n;
  const bool fits = centre_run(kept_fit_lines(m, i0, i1, true), beyond_six, &centre, &n);
  stop->centre_x = int16_t(fits ? centre : -2);
  return fits && n > 1 ? misfit_mean(m, 7, stop->centre_x, i0, i1, k) : 101;
}


// After n lines of middle sum S (not negative), whether no middle of a
// block of c lines, the least A and the greatest B, can stand farther than
// six from the rounded running mean of those before it, whatever their
// order: the means a line of the block meets lie between those after all
// the lines before it stood at A, and at B; those move steadily toward A
// (B) with each line, so the extremes are the mean of the n lines and the
// mean moved by all the block's lines but the last.
bool block_stays(int64_t S, int64_t n, int64_t c, int64_t A, int64_t B, int32_t six) {
  auto moved = [&](int64_t x, int64_t j) { return (S + j * x + (n + j) / 2) / (n + j); };
  const int64_t r = c - 1;
  const int64_t lo = std::min(moved(A, 0), moved(A, r)), hi = std::max(moved(B, 0), moved(B, r));
  return B - lo <= six && hi - A <= six;
}

// The centre fit of lines i0..i1 (one steady font, middles not negative,
// the sums of key 1 in e) as centre_run gives it, by blocks of lines: a
// block whose lines cannot stray (block_stays) is taken whole; otherwise
// smaller blocks, down to a few lines measured one by one.
bool centre_blocks(MemoStop* m, const SumEntry* e, int lines_at, int mid_at, int i0, int i1, int32_t six,
                   int32_t* centre, int32_t* lines) {
  auto mid = [&](int i) {
    const MemoLine* ml = memo_measures(m, i);
    return ml->empty ? -1 : (int32_t(ml->span.start_x) + ml->span.end_x) >> 1;
  };
  *centre = -2;
  *lines = 0;
  const int f = sum_first(e, i0, i1, lines_at);
  if (f < 0) return true;
  const ExtentKey lk{9, m->left, m->right, 0, 0}, hk{10, m->left, m->right, 0, 0};
  const LeastEntry* least = least_table(lk, i0, i1, [&](int i) { return mid(i) < 0 ? INT32_MAX : mid(i); });
  const LeastEntry* most = least_table(hk, i0, i1, [&](int i) { return mid(i) < 0 ? INT32_MAX : -mid(i); });
  if (!least || !most) return centre_run(kept_fit_lines(m, i0, i1, true), beyond_six, centre, lines);
  int64_t S = mid(f), n = 1;
  int k = 1;
  for (int i = f + 1; i <= i1;) {
    const int b = i + k - 1 < i1 ? i + k - 1 : i1;
    const int64_t c = sum_of(e, i, b, lines_at);
    if (c > 0) {
      const int64_t A = least_value(least, i, b, nullptr), B = -least_value(most, i, b, nullptr);
      if (!block_stays(S, n, c, A, B, six)) {
        if (k > 4) {
          k /= 4;
          continue;
        }
        for (; i <= b; ++i) {
          const int32_t x = mid(i);
          if (x < 0) continue;
          if (std::abs(x - int32_t((S + n / 2) / n)) > six) return false;
          S += x;
          ++n;
        }
        continue;
      }
      S += sum_of(e, i, b, mid_at);
      n += c;
    }
    i = b + 1;
    k *= 2;
  }
  *centre = int32_t((S + n / 2) / n);
  *lines = int32_t(n);
  return true;
}

// evaluate_kept over a long run of lines from running sums: the same
// results whenever the sums can show them (the decimal and centre fits
// cannot stop early: every value the fit compares lies within six quarter
// cells of every other, all lines in one font, positions not negative);
// false: evaluate line by line.
bool evaluate_summed(KDL_TABSET_STOP* stop, MemoStop* m, int i0, int i1, KDL_DOC_LINE* first, int last) {
  KDL_FONT_ENTRY* f0 = font_of(line_font(memo.line[0]));
  if (!steady_font(f0)) return false;
  const MemoLine* L = m->lines;
  auto mid = [&](int i) { return (int32_t(L[i].span.start_x) + L[i].span.end_x) >> 1; };
  enum { kLines, kLeft, kRight, kValues, kSeps, kSepSum, kValueSum, kMidSum, kOdd, kCount };
  int64_t e[kCount];
  ExtentKey key{1, m->left, m->right, 0, 0};
  auto fill = [&](int i, int64_t* v) {
    const MemoLine* ml = memo_measures(m, i);
    if (ml->empty) return;
    v[kLines] = 1;
    v[kLeft] = ml->misfit_left;
    v[kRight] = ml->misfit_right;
    v[kValues] = ml->value;
    v[kSeps] = ml->value && ml->separator;
    v[kSepSum] = v[kSeps] ? ml->value_x : 0;
    v[kValueSum] = ml->value ? ml->value_x : 0;
    v[kMidSum] = mid(i);
    v[kOdd] = ml->value_x < 0 || mid(i) < 0 || ml->font != f0 || ml->centre_font != f0;
  };
  if (!sums_over(&key, sizeof key, kCount, i0, i1, fill, e)) return false;
  const int32_t k = int32_t(e[kLines]);
  if (k == 0 || e[kOdd]) return false;
  // Left: misfit 101 when every span reaches the right edge of the
  // region's lines at the region's edge.
  int16_t m1 = mean(int32_t(e[kLeft]), k);
  if (at_region_edge(first, last)) {
    const int f = line_font(first);
    KDL_FONT_ENTRY* ff = font_of(f);
    if (!steady_font(ff)) return false;
    const int16_t right = first->region->greatest_line_right;
    ExtentKey rk{2, m->left, m->right, int16_t(f), right};
    int64_t short_of;
    if (!sums_over(&rk, sizeof rk, 1, i0, i1,
                   [&](int i, int64_t* v) {
                     const MemoLine* ml = memo_measures(m, i);
                     const int32_t d = int32_t(right) - ml->span.end_x;
                     v[0] = !ml->empty && d > 0 && fa_to_quarter_cells(int16_t(d > 32767 ? 32767 : d), ff) > 6;
                   },
                   &short_of))
      return false;
    if (short_of == 0) m1 = 101;
  }
  const int16_t m2 = mean(int32_t(e[kRight]), k);
  const int32_t six = six_quarters(f0), h = six / 2;
  // Lines read directly are measured again (the extent's entry may have
  // been taken over since the sums were made).
  bool measured = false;
  auto measure_all = [&] {
    if (!measured)
      for (int i = i0; i <= i1; ++i) memo_measures(m, i);
    measured = true;
  };
  // Decimal: when no value with a separator stands farther than h from
  // their mean, none is more than six quarter cells from a running mean;
  // otherwise the fit goes line by line.
  int16_t m3 = 101;
  int32_t a = -2;
  bool steady = true;
  if (e[kSeps] > 0) {
    a = int32_t((e[kSepSum] + e[kSeps] / 2) / e[kSeps]);
    ExtentKey dk{3, m->left, m->right, int16_t(a), 0};
    int64_t apart;
    if (!sums_over(&dk, sizeof dk, 1, i0, i1,
                   [&](int i, int64_t* v) {
                     const MemoLine* ml = memo_measures(m, i);
                     v[0] = !ml->empty && ml->value && ml->separator && std::abs(ml->value_x - a) > h;
                   },
                   &apart))
      return false;
    steady = apart == 0;
  } else if (e[kValues] > 0) {
    a = int32_t((e[kValueSum] + e[kValues] / 2) / e[kValues]);
  }
  if (!steady) {
    m3 = decimal_kept(stop, m, i0, i1, k);
  } else {
    // The first line nearest a: how many lie within 0..7 of it; when none
    // does (or without a value, a being -2), from the values in order.
    int best = -1;
    constexpr int kNear = 8;
    ExtentKey bk{4, m->left, m->right, int16_t(a), 0};
    int64_t near[kNear];
    const SumEntry* be = nullptr;
    if (!sums_over(&bk, sizeof bk, kNear, i0, i1,
                   [&](int i, int64_t* v) {
                     const MemoLine* ml = memo_measures(m, i);
                     if (ml->empty) return;
                     const int32_t d = std::abs(int32_t(ml->value_x) - a);
                     for (int j = d; j < kNear; ++j) v[j] = 1;
                   },
                   near, &be))
      return false;
    for (int j = 0; j < kNear && best < 0; ++j)
      if (near[j] > 0) best = sum_first(be, i0, i1, j);
    if (best < 0) {
      const ExtentKey nk{8, m->left, m->right, 0, 0};
      const LeastEntry* ne = least_table(
          nk, i0, i1,
          [&](int i) {
            const MemoLine* ml = memo_measures(m, i);
            return ml->empty ? INT32_MAX : int32_t(ml->value_x);
          },
          true);
      if (ne) best = nearest_in(ne, i0, i1, a);
    }
    if (best >= 0) {
      memo_measures(m, best);
    } else {
      measure_all();
      int32_t nearest = -1;
      for (int i = i0; i <= i1; ++i) {
        if (L[i].empty) continue;
        const int32_t d = std::abs(int32_t(L[i].value_x) - a);
        if (nearest < 0 || d < nearest) nearest = d, best = i;
      }
    }
    stop->align_x = L[best].value_x;
    if (e[kValues] > 0 && k / 2 <= e[kValues]) m3 = misfit_mean(m, 5, stop->align_x, i0, i1, k, f0);
  }
  // Centre: likewise no middle farther than h from their mean.
  int16_t m4 = 101;
  const int32_t c = int32_t((e[kMidSum] + k / 2) / k);
  ExtentKey ck{6, m->left, m->right, int16_t(c), 0};
  int64_t apart;
  if (!sums_over(&ck, sizeof ck, 1, i0, i1,
                 [&](int i, int64_t* v) {
                   const MemoLine* ml = memo_measures(m, i);
                   v[0] = !ml->empty && std::abs(mid(i) - c) > h;
                 },
                 &apart))
    return false;
  if (apart) {
    // Lines read directly are measured again (the extent's entry may have
    // been taken over since the sums were made).
    const SumEntry* se;
    int64_t again[kCount];
    int32_t centre, n;
    if (!sums_over(&key, sizeof key, kCount, i0, i1, fill, again, &se)) return false;
    const bool fits = centre_blocks(m, se, kLines, kMidSum, i0, i1, six, &centre, &n);
    stop->centre_x = int16_t(fits ? centre : -2);
    if (fits && n > 1) m4 = misfit_mean(m, 7, stop->centre_x, i0, i1, k, f0);
  } else {
    stop->centre_x = int16_t(c);
    if (k > 1) m4 = misfit_mean(m, 7, stop->centre_x, i0, i1, k, f0);
  }
  choose_type(stop, m1, m2, m3, m4);
  return true;
}

// fa_stop_evaluate over the memo's lines i0..i1 (first..last): the same
// four fits from the kept measures.
void evaluate_kept(KDL_TABSET_STOP* stop, MemoStop* m, int i0, int i1, KDL_DOC_LINE* first, int last) {
  if (i1 - i0 + 1 >= FA_SUMMED_LINES && evaluate_summed(stop, m, i0, i1, first, last)) return;
  MemoLine* L = m->lines;
  for (int i = i0; i <= i1; ++i) memo_measures(m, i);
  // Left: misfit 101 when every span reaches the right edge of the
  // region's lines at the region's edge.
  int32_t k = 0, sum_left = 0, sum_right = 0, most = 0;
  bool any = false;
  const int32_t right = first->region->greatest_line_right;
  for (int i = i0; i <= i1; ++i) {
    if (L[i].empty) continue;
    ++k;
    sum_left += L[i].misfit_left;
    sum_right += L[i].misfit_right;
    const int32_t d = right - L[i].span.end_x;
    if (!any || d > most) most = d;
    any = true;
  }
  const bool reach =
      any && (most <= 0 || fa_to_quarter_cells(int16_t(most > 32767 ? 32767 : most), font_of(line_font(first))) <= 6);
  const int16_t m1 = reach && at_region_edge(first, last) ? 101 : mean(sum_left, k);
  const int16_t m2 = mean(sum_right, k);
  const int16_t m3 = decimal_kept(stop, m, i0, i1, k);
  const int16_t m4 = centre_kept(stop, m, i0, i1, k);
  choose_type(stop, m1, m2, m3, m4);
}

// The memo's indices of the lines first..last, when it holds all of them.
bool kept_lines(KDL_DOC_LINE* first, int last, int* i0, int* i1) {
  *i0 = memo_index(first);
  if (*i0 < 0 || first->line_number > last) return false;
  const int k = last - memo.first_number;
  const int a = k < memo.numbers ? memo.upto[k] : memo.lines - 1;
  if (a + 1 == memo.lines) {
    const KDL_DOC_LINE* next = fa_next_live(memo.line[a]);
    if (next && next->line_number <= last) return false;
  }
  *i1 = a;
  return true;
}

void spans_take(const KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  lines_each(first, last, [&](KDL_DOC_LINE* l) { fa_line_span(stop, l, &l->span); });
}

}  // namespace

int fa_centre_block_stays(int64_t sum, int64_t lines, int64_t count, int64_t least, int64_t most, int32_t six) {
  return sum >= 0 && lines > 0 && count > 0 && least <= most && block_stays(sum, lines, count, least, most, six);
}

int fa_span_memo_begin(KDL_DOC_LINE* first, KDL_DOC_LINE* last) {
  if (memo.open || !first || !last || last->line_number < first->line_number) return 0;
  memo = Memo{};
  memset(memo.hash, -1, sizeof memo.hash);
  memset(memo.sum_hash, -1, sizeof memo.sum_hash);
  memset(memo.least_hash, -1, sizeof memo.least_hash);
  for (SumEntry& e : memo.sums) e.hi = -1;
  for (LeastEntry& e : memo.leasts) e.hi = -1;
  memo.decimal = fa_separator(35, '.');
  memo.thousands = fa_separator(36, ',');
  memo.first_number = first->line_number;
  memo.numbers = last->line_number - first->line_number + 1;
  memo.slot = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * 2 * size_t(memo.numbers)));
  if (!memo.slot) return 0;
  memo.upto = memo.slot + memo.numbers;
  int n = 0;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) ++n;
  memo.line = static_cast<KDL_DOC_LINE**>(mem_alloc_nonfatal(sizeof(KDL_DOC_LINE*) * size_t(n ? n : 1)));
  if (!memo.line) {
    mem_free(memo.slot);
    memo = Memo{};
    return 0;
  }
  for (int i = 0; i < memo.numbers; ++i) memo.slot[i] = -1;
  for (KDL_DOC_LINE* l = first; l && l->line_number <= last->line_number; l = fa_next_live(l)) {
    memo.slot[l->line_number - memo.first_number] = memo.lines;
    memo.line[memo.lines++] = l;
  }
  for (int i = 0, at = -1; i < memo.numbers; ++i) {
    if (memo.slot[i] >= 0) at = memo.slot[i];
    memo.upto[i] = at;
  }
  memo.open = true;
  return 1;
}

void fa_span_memo_end(void) {
  if (!memo.open) return;
  fa_channel_tracks_free();
  for (int i = 0; i < memo.count; ++i) mem_free(memo.stops[i].lines);
  for (SumEntry& e : memo.sums) sum_release(&e);
  for (LeastEntry& e : memo.leasts) least_release(&e);
  if (memo.limits.least) mem_free(memo.limits.least);
  if (memo.limits.most) mem_free(memo.limits.most);
  mem_free(memo.slot);
  mem_free(memo.line);
  memo = Memo{};
}

void fa_span_memo_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* c) {
  fa_span_memo_span_in(nullptr, interval, line, c);
}

const void* fa_span_memo_extent(const KDL_TABSET_STOP* interval) { return memo_stop(interval); }

void fa_span_memo_span_in(const void* extent, const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line,
                          KDL_LINE_SPAN* c) {
  const int i = memo_index(line);
  // The entry may have been taken over by another extent since.
  MemoStop* m = const_cast<MemoStop*>(static_cast<const MemoStop*>(extent));
  if (i >= 0 && (!m || m->left != interval->left || m->right != interval->right || !m->lines))
    m = memo_stop(interval);
  if (i < 0 || !m) {
    fa_line_span(interval, line, c);
    return;
  }
  *c = memo_span(m, i)->span;
  c->interval = interval;
}

int fa_span_memo_sums(const void* key, int key_len, KDL_DOC_LINE* first, int last, int values,
                      void (*fill)(void* ctx, KDL_DOC_LINE* line, int64_t* out), void* ctx, int64_t* sums) {
  int i0, i1;
  if (!memo.open || !first || !kept_lines(first, last, &i0, &i1)) return 0;
  return sums_over(key, key_len, values, i0, i1, [&](int i, int64_t* v) { fill(ctx, memo.line[i], v); }, sums);
}

int fa_span_memo_count(void) { return memo.open ? memo.lines : 0; }
KDL_DOC_LINE* fa_span_memo_line(int i) { return memo.line[i]; }
int fa_span_memo_lines(KDL_DOC_LINE* first, int last, int* i0, int* i1) {
  return memo.open && first && kept_lines(first, last, i0, i1);
}

int fa_span_memo_first(const void* key, int key_len, KDL_DOC_LINE* first, int last, int values, int j,
                       void (*fill)(void* ctx, KDL_DOC_LINE* line, int64_t* out), void* ctx, int64_t* sums,
                       int* index) {
  int i0, i1;
  const SumEntry* e = nullptr;
  if (j < 0 || j >= values || !memo.open || !first || !kept_lines(first, last, &i0, &i1) ||
      !sums_over(key, key_len, values, i0, i1, [&](int i, int64_t* v) { fill(ctx, memo.line[i], v); }, sums, &e))
    return 0;
  *index = sum_first(e, i0, i1, j);
  return 1;
}

int fa_span_memo_limits(const KDL_DOC_LINE* first, int last, int16_t* least, int16_t* most) {
  int i0, i1;
  if (!memo.open || !first || !kept_lines(const_cast<KDL_DOC_LINE*>(first), last, &i0, &i1)) return 0;
  if (!memo.limits.levels) limits_make();
  const Span16& t = memo.limits;
  if (!t.levels) return 0;
  *least = table_best(t.least, memo.lines, i0, i1, std::less<int16_t>());
  *most = table_best(t.most, memo.lines, i0, i1, std::greater<int16_t>());
  return 1;
}

KDL_DOC_LINE* fa_span_memo_next(const KDL_DOC_LINE* line) {
  const int i = memo_index(line);
  return i >= 0 && i + 1 < memo.lines ? memo.line[i + 1] : fa_next_live(line);
}

void fa_line_span(const KDL_TABSET_STOP* interval, KDL_DOC_LINE* line, KDL_LINE_SPAN* c) {
  c->interval = interval;
  c->line = line;
  c->before = c->after = nullptr;
  C_interact(1);
  const int16_t lo = interval->left, hi = interval->right;
  if (line->left_x >= hi) {
    c->first = line->first_index;
    c->last = int16_t(c->first - 1);
    return;
  }
  if (line->right_x <= lo) {
    c->last = line->last_index;
    c->first = int16_t(c->last + 1);
    return;
  }
  KDL_DOC_WHITE* from = line->first_white;
  if (!from || lo <= from->start) {
    c->first = line->first_index;
    c->start_x = line->left_x;
  } else {
    while (lo > from->end && from->next && lo >= from->next->start) from = from->next;
    c->first = from->position;
    c->start_x = from->end;
    c->before = from;
  }
  c->line_flags = line->line_flags;
  for (KDL_DOC_WHITE* x = from; x; x = x->next) {
    if (hi < x->end) {
      c->last = int16_t(x->position - 1);
      c->end_x = x->start;
      c->after = x;
      return;
    }
  }
  c->last = line->last_index;
  c->end_x = line->right_x;
}

namespace {

// fa_value_span with the decimal and thousands separators dec and thou.
int16_t value_span(const KDL_LINE_SPAN* c, uint8_t dec, uint8_t thou, int* value, int* separator) {
  const KDL_DOC_LINE* L = c->line;
  const int32_t width = font_of(line_font(L))->column_width;
  const int32_t cw = width == FA_EMPTY_FONT ? 2540 : width;
  const int n = c->last - c->first + 1;
  if (n <= 0) {
    *value = 1;
    *separator = 0;
    return c->end_x;
  }
  int d = 0, s = 0, a = 0, p = 0;
  for (int i = c->last; i >= c->first; --i) {
    const uint8_t ch = cell(L, i);
    d += (fa_char_class(ch) & kClassDigit) || ((ch == 'l' || ch == 'o' || ch == 'O') && c->last - c->first >= 4);
    if (ch == '(' || ch == ')' || ch == '-' || ch == '+') ++s;
    if (p == 0) ++a;
    if (ch == dec) ++p;
  }
  int32_t x = p == 0 ? c->end_x : c->end_x - (a * cw + 50) / 100;
  // One or two words: the white after is the white after the white before,
  // or the one after that.
  const KDL_DOC_WHITE* w1 = c->before ? c->before->next : L->first_white;
  const bool words = c->after == w1 || (w1 && c->after == w1->next);
  // A list marker or an empty entry counts as all digits: asked only when
  // the digits alone do not make a value.
  const KDL_DOC_REGION* g = L->region;
  bool v = p < 2 && !fa_is_lower(cell(L, c->first)) && words;
  if (v && !(d > 0 && 2 * d >= n - p - s))
    v = n > 1 && g->text && c->first >= 0 && c->last < g->cell_count &&
        fa_marker_or_empty_with(g->text + c->first, n, dec, thou);
  *value = v;
  *separator = x > 0 && x < c->end_x;
  if (x < 0 || (v && !*separator)) x = c->end_x;
  return int16_t(x);
}

}  // namespace

int16_t fa_value_span(const KDL_LINE_SPAN* c, int* value, int* separator) {
  return value_span(c, fa_separator(35, '.'), fa_separator(36, ','), value, separator);
}

int16_t fa_span_misfit(const KDL_LINE_SPAN* c) {
  KDL_FONT_ENTRY* f = font_of(line_font(c->line));
  return misfit_at(span_offset(c), f, half_width(c->interval, f));
}

// The sum is taken wide: 16 bits overflow past about 324 lines of misfit 100.
int16_t fa_stop_misfit(KDL_DOC_LINE* first, int last) {
  int32_t sum = 0, k = 0;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (span_empty(l->span)) return;
    sum += fa_span_misfit(&l->span);
    ++k;
  });
  return k ? int16_t((sum + k / 2) / k) : 0;
}

int fa_stop_centre_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  auto each = [&](int, auto&& f) {
    bool go = true;
    lines_each(first, last, [&](KDL_DOC_LINE* l) {
      if (!go || span_empty(l->span)) return;
      const int32_t mid = (int32_t(l->span.start_x) + l->span.end_x) >> 1;
      go = f(FitLine{mid, false, false, font_of(fa_font_at_pos(l->region, l->span.first))});
    });
  };
  int32_t centre, n;
  const bool fits = centre_run(each, quarters_far, &centre, &n);
  stop->centre_x = int16_t(fits ? centre : -2);
  return fits && n > 1;
}

// Each line's value x is left in its align_x.
int fa_stop_decimal_fit(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  const uint8_t dec = fa_separator(35, '.'), thou = fa_separator(36, ',');
  auto each = [&](int pass, auto&& f) {
    bool go = true;
    lines_each(first, last, [&](KDL_DOC_LINE* l) {
      if (!go || span_empty(l->span)) return;
      int value = 0, sep = 0;
      if (pass == 0) l->align_x = value_span(&l->span, dec, thou, &value, &sep);
      go = f(FitLine{l->align_x, value != 0, sep != 0, font_of(line_font(l))});
    });
  };
  int32_t align;
  const bool fits = decimal_run(each, quarters_far, &align);
  stop->align_x = int16_t(align);
  return fits;
}

// Every span with characters ends within six quarter cells of the right
// edge of the region's lines.
int fa_spans_reach_right(KDL_DOC_LINE* first, int last) {
  const int32_t right = first->region->greatest_line_right;
  KDL_FONT_ENTRY* f = font_of(line_font(first));
  int32_t most = 0;
  bool any = false;
  lines_each(first, last, [&](KDL_DOC_LINE* l) {
    if (span_empty(l->span)) return;
    const int32_t d = right - l->span.end_x;
    if (!any || d > most) most = d;
    any = true;
  });
  if (!any) return 0;
  return most <= 0 || fa_to_quarter_cells(int16_t(most > 32767 ? 32767 : most), f) <= 6;
}

void fa_stop_evaluate_as(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int type, int last) {
  stop->type = int16_t(type);
  spans_take(stop, first, last);
  switch (type) {
    case FA_TAB_LEFT:
      stop->misfit = fa_spans_reach_right(first, last) && at_region_edge(first, last)
                         ? 100
                         : fa_stop_misfit(first, last);
      break;
    case FA_TAB_RIGHT: stop->misfit = fa_stop_misfit(first, last); break;
    case FA_TAB_DECIMAL:
      stop->misfit = fa_stop_decimal_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
      break;
    default:
      stop->misfit = fa_stop_centre_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
      break;
  }
}

void fa_stop_evaluate(KDL_TABSET_STOP* stop, KDL_DOC_LINE* first, int last) {
  C_interact(1);
  int i0, i1;
  if (memo.open && kept_lines(first, last, &i0, &i1))
    if (MemoStop* m = memo_stop(stop)) {
      evaluate_kept(stop, m, i0, i1, first, last);
      return;
    }
  spans_take(stop, first, last);
  int16_t m1;
  stop->type = FA_TAB_LEFT;
  if (fa_spans_reach_right(first, last) && at_region_edge(first, last))
    m1 = 101;
  else
    m1 = fa_stop_misfit(first, last);
  stop->type = FA_TAB_RIGHT;
  const int16_t m2 = fa_stop_misfit(first, last);
  stop->type = FA_TAB_DECIMAL;
  const int16_t m3 = fa_stop_decimal_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
  stop->type = FA_TAB_CENTRE;
  const int16_t m4 = fa_stop_centre_fit(stop, first, last) ? fa_stop_misfit(first, last) : 101;
  choose_type(stop, m1, m2, m3, m4);
}
