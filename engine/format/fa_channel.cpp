// fa_channel.cpp: white channels and line ranges, the stops a tab set
// takes from the channels, and the column whites.
//
// A channel follows white space down from line to line: the margins of a
// line (left of its start, right of its end, within the region's line
// extent) and the whites of its chain of flagged whites. Widths are in
// quarter cells of the line's font: a channel goes on only while the part
// common to it and the next line's item is a character cell wide, with the
// same tab flag and the same line kind (line flags 0xC0).
#include <format/channels.h>

#include <core/mem.h>

#include <cstring>

namespace {

int font_of_line(const KDL_DOC_LINE* l) { return fa_font_valid(l->line_font) ? l->line_font : 0; }

int16_t clamp16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Width in quarter cells of the line's font.
int16_t qc(int32_t w, const KDL_DOC_LINE* l) {
  return fa_to_quarter_cells(clamp16(w < 0 ? 0 : w), &fa_fonts[font_of_line(l)]);
}

int16_t region_left(const KDL_DOC_REGION* g) {
  if (g->least_line_left != -2) return g->least_line_left;
  return g->least_indent_left != -2 ? g->least_indent_left : 0;
}
int16_t region_right(const KDL_DOC_REGION* g) {
  if (g->greatest_line_right != -2) return g->greatest_line_right;
  return g->greatest_right != -2 ? g->greatest_right : 32767;
}

// The channel's neighbours in a list ordered by left x.
void insert_ordered(KDL_WHITE_CHANNEL** head, KDL_WHITE_CHANNEL* c) {
  KDL_WHITE_CHANNEL* prev = nullptr;
  KDL_WHITE_CHANNEL* at = *head;
  while (at && at->left <= c->left) prev = at, at = at->next;
  c->prev = prev;
  c->next = at;
  if (at) at->prev = c;
  if (prev)
    prev->next = c;
  else
    *head = c;
}

void unlink(KDL_WHITE_CHANNEL** head, KDL_WHITE_CHANNEL* c) {
  if (c->prev) c->prev->next = c->next;
  if (c->next) c->next->prev = c->prev;
  if (*head == c) *head = c->next;
  c->next = c->prev = nullptr;
}

void list_free(KDL_WHITE_CHANNEL** head) {
  for (KDL_WHITE_CHANNEL* c = *head; c;) {
    KDL_WHITE_CHANNEL* n = c->next;
    mem_free(c);
    c = n;
  }
  *head = nullptr;
}

// One item a line offers the channels.
struct Item {
  int16_t left, right;
  uint16_t flags;
  uint8_t leader[2];
  bool taken;
};

// The items of a line: its margins and the whites of its chain.
int line_items(const KDL_DOC_LINE* l, Item* items, int max) {
  const KDL_DOC_REGION* g = l->region;
  int n = 0;
  const int16_t rl = region_left(g), rr = region_right(g);
  if (l->left_x > rl && n < max) items[n++] = Item{rl, l->left_x, FA_CHANNEL_LEFT_MARGIN, {0, 0}, false};
  int guard = 0;
  for (const KDL_DOC_WHITE* w = l->flagged_whites; w && n < max && guard < 4096; w = w->chain_link, ++guard)
    if (w->position > l->first_index && w->position <= l->last_index && w->end > w->start)
      items[n++] = Item{w->start, w->end, w->flag_word, {w->leader_marks[0], w->leader_marks[1]}, false};
  if (l->right_x < rr && n < max) items[n++] = Item{l->right_x, rr, FA_CHANNEL_RIGHT_MARGIN, {0, 0}, false};
  return n;
}

KDL_WHITE_CHANNEL* channel_open(const KDL_DOC_LINE* l, const Item& it) {
  auto* c = static_cast<KDL_WHITE_CHANNEL*>(fa_alloc(sizeof(KDL_WHITE_CHANNEL)));
  if (!c) return nullptr;
  c->first = c->last = c->clip_first = c->clip_last = const_cast<KDL_DOC_LINE*>(l);
  c->left = c->wleft = it.left;
  c->right = c->wright = it.right;
  c->flags = it.flags;
  c->leader[0] = it.leader[0];
  c->leader[1] = it.leader[1];
  return c;
}

// The part of the channel common with [left, right].
void narrow(KDL_WHITE_CHANNEL* c, int16_t left, int16_t right) {
  if (left > c->left) c->left = left;
  if (right < c->right) c->right = right;
  c->wleft = c->left;
  c->wright = c->right;
}

// Upward over lines before the range's first that carry its first line's
// channels: any white of the line (flagged or not) or its margin that
// keeps a channel a cell wide.
void range_check(KDL_RANGE* range, KDL_DOC_LINE* given) {
  for (KDL_DOC_LINE* l = fa_prev_live(range->first); l && l->line_number >= given->line_number;
       l = fa_prev_live(l)) {
    bool any = false;
    for (KDL_WHITE_CHANNEL* c = range->closed; c; c = c->next) {
      if (c->first != fa_next_live(l)) continue;
      const KDL_DOC_REGION* g = l->region;
      bool carried = false;
      if (l->left_x > region_left(g))
        carried = fa_channel_continue(c, l, region_left(g), l->left_x, FA_CHANNEL_LEFT_MARGIN);
      for (const KDL_DOC_WHITE* w = l->first_white; w && !carried; w = w->next)
        carried = fa_channel_continue(c, l, w->start, w->end, w->flag_word);
      if (!carried && l->right_x < region_right(g))
        carried = fa_channel_continue(c, l, l->right_x, region_right(g), FA_CHANNEL_RIGHT_MARGIN);
      if (!carried) continue;
      c->first = c->clip_first = l;
      any = true;
    }
    if (!any) break;
    range->first = l;
  }
}

// ---- qualification ----

// One line of the qualification: the bounds narrow; 1 the line counts, 2
// it ends the current run, 0 neither.
int qualify_step(const KDL_WHITE_CHANNEL* c, const KDL_DOC_LINE* l, int32_t& lo, int32_t& hi) {
  if (c->left < l->left_x) {
    const int32_t a = c->right < l->left_x ? c->right : l->left_x;
    if (qc(a - lo, l) >= 3 && l->left_x < hi) hi = l->left_x;
    return 0;
  }
  if (c->right > l->right_x) {
    const int32_t a = c->left > l->right_x ? c->left : l->right_x;
    if (qc(hi - a, l) >= 3 && l->right_x > lo) lo = l->right_x;
    return 0;
  }
  const KDL_DOC_WHITE* w = fa_channel_white(c, l);
  if (!w) return 2;
  const int32_t nlo = lo > w->start ? lo : w->start;
  const int32_t nhi = hi < w->end ? hi : w->end;
  if (nhi < nlo || qc(nhi - nlo, l) < 3) return 0;
  if (!w->flag_word) return 2;
  lo = nlo;
  hi = nhi;
  return 1;
}

// The bounds' start: the region's text extent.
void qualify_bounds(const KDL_DOC_REGION* g, int32_t* lo, int32_t* hi) {
  *lo = g->least_indent_left != -2 ? g->least_indent_left : region_left(g);
  *hi = g->greatest_right != -2 ? g->greatest_right : region_right(g);
}

// A channel's track over the kept lines of a search: the bounds after each
// line of the last qualification run over them, the count so far (less
// `base` before the run's first line) and the length of the run ended at
// each line (-1 none), the leaves of a tree of their greatest. Tracks live
// while the search's memo is open. The bounds after a line decide everything after it, so a run
// from another first line that meets the track's bounds at some line goes
// on as the track does: it is measured only up to there.
struct Track {
  const KDL_WHITE_CHANNEL* channel;
  int16_t left, right, wleft, wright;
  uint32_t used;
  int lo, hi;             // the window of lines the track holds; none while hi < lo
  int32_t base, tail;     // the count before lo; at the last run end up to hi (or base)
  int32_t* bound_lo;      // one a kept line
  int32_t* bound_hi;
  int32_t* count;
  int32_t* tree;          // the greatest run ended over spans of lines
  int size;               // the tree's leaves
};

constexpr int kTracks = 48;
Track tracks[kTracks];
uint32_t track_clock;

void track_release(Track* t) {
  if (t->bound_lo) mem_free(t->bound_lo);
  *t = Track{};
  t->hi = -1;
}

void tree_set(Track* t, int i, int32_t v) {
  int p = i + t->size;
  t->tree[p] = v;
  for (p >>= 1; p >= 1; p >>= 1) t->tree[p] = t->tree[2 * p] > t->tree[2 * p + 1] ? t->tree[2 * p] : t->tree[2 * p + 1];
}

int32_t tree_max(const Track* t, int a, int b) {
  int32_t v = -1;
  for (int l = a + t->size, r = b + t->size + 1; l < r; l >>= 1, r >>= 1) {
    if (l & 1) v = t->tree[l] > v ? t->tree[l] : v, ++l;
    if (r & 1) --r, v = t->tree[r] > v ? t->tree[r] : v;
  }
  return v;
}

// The first line of a..b where a run ended; -1 none.
int tree_first(const Track* t, int a, int b) {
  if (a > b || tree_max(t, a, b) < 0) return -1;
  // Narrow a..b by halves: the answer is the least line whose prefix holds one.
  int lo = a, hi = b;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (tree_max(t, a, mid) >= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

Track* track_of(const KDL_WHITE_CHANNEL* c, int lines) {
  Track* oldest = nullptr;
  for (Track& t : tracks) {
    const bool live = t.bound_lo != nullptr;
    if (live && t.channel == c && t.left == c->left && t.right == c->right && t.wleft == c->wleft &&
        t.wright == c->wright) {
      t.used = ++track_clock;
      return &t;
    }
    // A free entry first, then the least recently used.
    if (!oldest || (oldest->bound_lo && (!live || t.used < oldest->used))) oldest = &t;
  }
  track_release(oldest);
  int size = 1;
  while (size < lines) size <<= 1;
  auto* block = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * (size_t(lines) * 3 + size_t(size) * 2)));
  if (!block) return nullptr;
  Track& t = *oldest;
  t.channel = c;
  t.left = c->left;
  t.right = c->right;
  t.wleft = c->wleft;
  t.wright = c->wright;
  t.used = ++track_clock;
  t.lo = 0;
  t.hi = -1;
  t.bound_lo = block;
  t.bound_hi = block + lines;
  t.count = block + 2 * size_t(lines);
  t.tree = block + 3 * size_t(lines);
  t.size = size;
  for (int i = 0; i < 2 * size; ++i) t.tree[i] = -1;
  return &t;
}

// The qualification over kept lines i0..i1 through the channel's track:
// the bounds after i1, the count and the longest run ended; false without
// room.
bool qualify_tracked(const KDL_WHITE_CHANNEL* c, int i0, int i1, int32_t* lo, int32_t* hi, int32_t* count,
                     int32_t* longest) {
  Track* t = track_of(c, fa_span_memo_count());
  if (!t) return false;
  const KDL_DOC_LINE* first = fa_span_memo_line(i0);
  int32_t b_lo, b_hi;
  qualify_bounds(first->region, &b_lo, &b_hi);
  const int old_lo = t->lo, old_hi = t->hi;
  int32_t n = 0, last_end = 0, met_count = 0;
  int met = -1, i = i0;
  for (; i <= i1; ++i) {
    const int e = qualify_step(c, fa_span_memo_line(i), b_lo, b_hi);
    tree_set(t, i, e == 2 ? n - last_end : -1);
    if (e == 2)
      last_end = n;
    else
      n += e;
    const bool same = i >= old_lo && i <= old_hi && t->bound_lo[i] == b_lo && t->bound_hi[i] == b_hi;
    if (same) met_count = t->count[i];
    t->bound_lo[i] = b_lo;
    t->bound_hi[i] = b_hi;
    t->count[i] = n;
    if (same) {
      met = i;
      break;
    }
  }
  if (met >= 0) {
    // The track's counts after the meeting line go on from this run's.
    const int32_t shift = met_count - n;
    for (int j = i0; j <= met; ++j) t->count[j] += shift;
    t->base = shift;
    last_end += shift;
    const int r = tree_first(t, met + 1, old_hi);
    if (r >= 0) {
      tree_set(t, r, t->count[r] - last_end);
    } else {
      t->tail = last_end;
    }
    t->lo = i0;
    t->hi = old_hi;
  } else {
    t->base = 0;
    t->tail = last_end;
    t->lo = i0;
    t->hi = i1;
  }
  // Lines past the track's end: it goes on from there.
  if (t->hi < i1) {
    int32_t x_lo = t->bound_lo[t->hi], x_hi = t->bound_hi[t->hi];
    int32_t m = t->count[t->hi], end = t->tail;
    for (int j = t->hi + 1; j <= i1; ++j) {
      const int e = qualify_step(c, fa_span_memo_line(j), x_lo, x_hi);
      tree_set(t, j, e == 2 ? m - end : -1);
      if (e == 2)
        end = m;
      else
        m += e;
      t->bound_lo[j] = x_lo;
      t->bound_hi[j] = x_hi;
      t->count[j] = m;
    }
    t->tail = end;
    t->hi = i1;
  }
  *lo = t->bound_lo[i1];
  *hi = t->bound_hi[i1];
  *count = t->count[i1] - t->base;
  *longest = tree_max(t, i0, i1);
  return true;
}

}  // namespace

void fa_channel_tracks_free(void) {
  for (Track& t : tracks) track_release(&t);
}

// ---------------------------------------------------------------------------
// Channels and ranges
// ---------------------------------------------------------------------------

KDL_WHITE_CHANNEL* fa_channel_new(const KDL_WHITE_CHANNEL* from) {
  auto* c = static_cast<KDL_WHITE_CHANNEL*>(fa_alloc(sizeof(KDL_WHITE_CHANNEL)));
  if (!c) return nullptr;
  *c = *from;
  c->next = c->prev = nullptr;
  return c;
}

int fa_channel_continue(const KDL_WHITE_CHANNEL* c, const KDL_DOC_LINE* line, int16_t left, int16_t right,
                        uint16_t flags) {
  const uint16_t margins = FA_CHANNEL_LEFT_MARGIN | FA_CHANNEL_RIGHT_MARGIN;
  // Margins carry no tab flag; a white must agree with the channel's.
  if (!(flags & margins) && !(c->flags & margins) && (flags & FA_WHITE_TAB) != (c->flags & FA_WHITE_TAB))
    return 0;
  if ((c->last->line_flags & 0xC0) != (line->line_flags & 0xC0)) return 0;
  const int16_t lo = left > c->left ? left : c->left;
  const int16_t hi = right < c->right ? right : c->right;
  return hi > lo && qc(int32_t(hi) - lo, line) >= 4;
}

int fa_range_build(KDL_DOC_LINE* line, KDL_RANGE* range, int mode) {
  range->first = range->last = nullptr;
  range->closed = range->open = nullptr;
  range->word = -2;
  if (!line || !line->region) return 0;
  enum { kItems = 64 };
  Item items[kItems];
  KDL_DOC_LINE* prev = nullptr;
  for (KDL_DOC_LINE* l = line; l; prev = l, l = fa_next_live(l)) {
    const int n = line_items(l, items, kItems);
    if (range->open) {
      // Carry the open channels over: each takes the first free item that
      // goes on with it; the others close.
      bool any = false;
      for (KDL_WHITE_CHANNEL* c = range->open; c;) {
        KDL_WHITE_CHANNEL* next = c->next;
        int k = 0;
        while (k < n && (items[k].taken || !fa_channel_continue(c, l, items[k].left, items[k].right, items[k].flags)))
          ++k;
        if (k < n) {
          items[k].taken = true;
          narrow(c, items[k].left, items[k].right);
          c->flags |= items[k].flags;
          if (!c->leader[0]) c->leader[0] = items[k].leader[0], c->leader[1] = items[k].leader[1];
          c->last = c->clip_last = l;
          any = true;
        } else {
          unlink(&range->open, c);
          insert_ordered(&range->closed, c);
        }
        c = next;
      }
      if (!any) break;
      // A narrowed channel keeps the open list in order.
      KDL_WHITE_CHANNEL* open = range->open;
      range->open = nullptr;
      while (open) {
        KDL_WHITE_CHANNEL* next = open->next;
        open->next = open->prev = nullptr;
        insert_ordered(&range->open, open);
        open = next;
      }
    }
    for (int k = 0; k < n; ++k) {
      if (items[k].taken) continue;
      if (KDL_WHITE_CHANNEL* c = channel_open(l, items[k])) insert_ordered(&range->open, c);
    }
    (void)prev;
  }
  while (KDL_WHITE_CHANNEL* c = range->open) {
    unlink(&range->open, c);
    insert_ordered(&range->closed, c);
  }
  for (KDL_WHITE_CHANNEL* c = range->closed; c; c = c->next) {
    if (!range->first || c->first->line_number < range->first->line_number) range->first = c->first;
    if (!range->last || c->last->line_number > range->last->line_number) range->last = c->last;
  }
  if (mode == 1 && range->first && range->first != line) range_check(range, line);
  return range->closed != nullptr;
}

void fa_range_free(KDL_RANGE* range) {
  if (!range) return;
  list_free(&range->closed);
  list_free(&range->open);
}

KDL_DOC_WHITE* fa_channel_white(const KDL_WHITE_CHANNEL* c, const KDL_DOC_LINE* line) {
  if (!(c->wright > line->left_x && c->wleft < line->right_x)) return nullptr;
  for (KDL_DOC_WHITE* w = line->first_white; w && w->start <= c->wleft; w = w->next)
    if (w->end >= c->wright) return w;
  return nullptr;
}

int fa_channel_qualifies(KDL_WHITE_CHANNEL* c, KDL_DOC_LINE* first, int last) {
  int32_t lo, hi, count = 0;
  int i0, i1;
  int32_t longest;
  if (fa_span_memo_lines(first, last, &i0, &i1) && i1 - i0 + 1 >= FA_SUMMED_LINES &&
      qualify_tracked(c, i0, i1, &lo, &hi, &count, &longest)) {
    if (longest > c->longest_run) c->longest_run = longest;
  } else {
    qualify_bounds(first->region, &lo, &hi);
    int32_t run = 0;
    for (KDL_DOC_LINE* l = first; l && l->line_number <= last; l = fa_next_live(l)) {
      const int e = qualify_step(c, l, lo, hi);
      if (e == 1) {
        ++count;
        ++run;
      } else if (e == 2) {
        if (run > c->longest_run) c->longest_run = run;
        run = 0;
      }
    }
  }
  if (lo > hi) return 0;
  c->wleft = clamp16(lo);
  c->wright = clamp16(hi);
  return int(count);
}

// The leader and tab-flag test: the whites holding the channel over its
// clip lines agree on one leader, and at least one of them is a tab white,
// a wide white or a leader.
int fa_channel_leader_check(const KDL_WHITE_CHANNEL* c) {
  bool evidence = false, seen = false;
  uint8_t leader = 0;
  if (!c->clip_first || !c->clip_last) return 0;
  for (KDL_DOC_LINE* l = c->clip_first; l && l->line_number <= c->clip_last->line_number; l = fa_next_live(l)) {
    const KDL_DOC_WHITE* w = fa_channel_white(c, l);
    if (!w) continue;
    if (w->leader_marks[0]) {
      if (seen && w->leader_marks[0] != leader) return 0;
      seen = true;
      leader = w->leader_marks[0];
    }
    if (w->flag_word & (FA_WHITE_TAB | FA_WHITE_WIDE | FA_WHITE_VERY_WIDE) || w->leader_marks[0]) evidence = true;
  }
  return evidence;
}

void fa_channels_thin(KDL_RANGE* range, const KDL_TABSET* set) {
  for (KDL_WHITE_CHANNEL* c = range->closed; c; c = c->next)
    if (c->active && (c->wright <= c->wleft || qc(int32_t(c->wright) - c->wleft, set->first) < 3)) c->active = 0;
}

// Of two active channels that overlap or lie closer than two character
// cells, one stays: a leader wins, then the tab flag, then the passing
// leader test, then the wider; the other's flags join the one kept.
void fa_channels_merge(KDL_RANGE* range, const KDL_TABSET* set) {
  for (KDL_WHITE_CHANNEL* a = range->closed; a; a = a->next) {
    if (!a->active) continue;
    for (KDL_WHITE_CHANNEL* b = a->next; b; b = b->next) {
      if (!b->active) continue;
      const KDL_WHITE_CHANNEL* lo = a->wleft <= b->wleft ? a : b;
      const KDL_WHITE_CHANNEL* hi = lo == a ? b : a;
      if (hi->wleft >= lo->wright && qc(int32_t(hi->wleft) - lo->wright, set->first) >= 8) continue;
      auto rank = [](const KDL_WHITE_CHANNEL* c) {
        return (c->leader[0] ? 8 : 0) + (c->flags & FA_WHITE_TAB ? 4 : 0) + (fa_channel_leader_check(c) ? 2 : 0);
      };
      const int ra = rank(a), rb = rank(b);
      const bool keep_a = ra != rb ? ra > rb : int32_t(a->wright) - a->wleft >= int32_t(b->wright) - b->wleft;
      KDL_WHITE_CHANNEL* kept = keep_a ? a : b;
      KDL_WHITE_CHANNEL* gone = keep_a ? b : a;
      kept->flags |= gone->flags & ~(FA_CHANNEL_LEFT_MARGIN | FA_CHANNEL_RIGHT_MARGIN);
      gone->active = 0;
      if (!a->active) break;
    }
  }
}

void fa_stops_from_channels(KDL_RANGE* range, KDL_TABSET* set) {
  const KDL_DOC_LINE* f = set->first;
  set->count = 1;
  KDL_TABSET_STOP* cur = &set->stops[0];
  *cur = KDL_TABSET_STOP{};
  cur->left = set->left;
  cur->align_x = cur->centre_x = -2;
  cur->type = FA_TAB_LEFT;
  // Active channels by working left x.
  KDL_WHITE_CHANNEL* order[256];
  int n = 0;
  for (KDL_WHITE_CHANNEL* c = range->closed; c && n < 256; c = c->next)
    if (c->active) {
      int at = n++;
      while (at > 0 && order[at - 1]->wleft > c->wleft) order[at] = order[at - 1], --at;
      order[at] = c;
    }
  for (int i = 0; i < n && set->count < FA_TAB_STOPS; ++i) {
    KDL_WHITE_CHANNEL* c = order[i];
    if (!(c->wright > set->left && c->wleft < set->right)) continue;
    if (c->wleft <= cur->left) continue;
    if (qc(int32_t(c->wleft) - cur->left, f) <= 4 && qc(int32_t(c->wright) - c->wleft, f) <= 6) continue;
    cur->right = c->wleft;
    cur = &set->stops[set->count++];
    *cur = KDL_TABSET_STOP{};
    cur->left = c->wright;
    cur->align_x = cur->centre_x = -2;
    cur->type = FA_TAB_LEFT;
    cur->flags = c->flags & ~(FA_CHANNEL_LEFT_MARGIN | FA_CHANNEL_RIGHT_MARGIN);
    cur->leader[0] = c->leader[0];
    cur->leader[1] = c->leader[1];
  }
  cur->right = set->right;
  if (set->count > 1 && qc(int32_t(cur->right) - cur->left, f) <= 0) --set->count;
}

void fa_tabset_from_channels(KDL_RANGE* range, KDL_TABSET* set) {
  const int last = set->last->line_number;
  const int16_t lines_left = fa_lines_left(set->first, last);
  const int16_t lines_right = fa_lines_right(set->first, last);
  for (KDL_WHITE_CHANNEL* c = range->closed; c; c = c->next) {
    c->active = 0;
    c->clip_first = c->first;
    c->clip_last = c->last;
    if (c->last->line_number < set->first->line_number || c->first->line_number > last) continue;
    if (!(lines_left <= c->right && lines_right >= c->left)) continue;
    c->active = 1;
    c->wleft = c->left;
    c->wright = c->right;
    c->longest_run = 0;
    if (!fa_channel_qualifies(c, set->first, last)) {
      c->active = 0;
      continue;
    }
    if (c->clip_first->line_number < set->first->line_number) c->clip_first = set->first;
    if (c->clip_last->line_number > last) c->clip_last = set->last;
  }
  fa_channels_thin(range, set);
  fa_channels_merge(range, set);
  fa_stops_from_channels(range, set);
  for (int k = 0; k < set->count; ++k) fa_stop_evaluate(&set->stops[k], set->first, last);
}

// ---------------------------------------------------------------------------
// Column whites
// ---------------------------------------------------------------------------

void fa_column_whites(KDL_DOC_REGION* region) {
  KDL_WHITE_CHANNEL* confirmed = nullptr;
  for (KDL_DOC_LINE* line = fa_first_live(region); line;) {
    KDL_RANGE range;
    if (!fa_range_build(line, &range, 1)) {
      fa_range_free(&range);
      break;
    }
    for (KDL_WHITE_CHANNEL* k = range.closed; k; k = k->next) {
      const int n = k->last->line_number - k->first->line_number + 1;
      if (n < 3) break;
      k->wleft = k->left;
      k->wright = k->right;
      k->clip_first = k->first;
      k->clip_last = k->last;
      int i = 0, m = 0;
      for (KDL_DOC_LINE* l = k->first; l && l->line_number <= k->last->line_number; l = fa_next_live(l)) {
        if (fa_channel_white(k, l))
          ++i;
        else if (k->right <= l->left_x)
          ++m;
      }
      if (i < 2) continue;
      if (n >= 10 && 100 * m / n >= 50)
        for (KDL_DOC_LINE* l = k->first; l && l->line_number <= k->last->line_number; l = fa_next_live(l))
          if (KDL_DOC_WHITE* w = fa_channel_white(k, l)) w->flag_word |= FA_WHITE_TAB;
      if (KDL_WHITE_CHANNEL* c = fa_channel_new(k)) {
        c->next = confirmed;
        confirmed = c;
      }
    }
    KDL_DOC_LINE* next = range.last ? fa_next_live(range.last) : nullptr;
    fa_range_free(&range);
    if (!next || next->line_number <= line->line_number) break;
    line = next;
  }
  for (KDL_WHITE_CHANNEL* k = confirmed; k; k = k->next)
    for (KDL_DOC_LINE* l = k->first; l && l->line_number <= k->last->line_number; l = fa_next_live(l)) {
      KDL_DOC_WHITE* w = fa_channel_white(k, l);
      if (!w || !fa_spacing_regular(l)) continue;
      const uint16_t f = w->flag_word;
      if ((f & FA_WHITE_TAB) || ((f & 0x3) && (f & 0xC))) w->flag_word |= FA_WHITE_COLUMN;
    }
  list_free(&confirmed);
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

int fa_tab_slot_range_build(KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last) {
  *range = nullptr;
  *last = nullptr;
  auto* r = static_cast<KDL_RANGE*>(fa_alloc(sizeof(KDL_RANGE)));
  if (!r) return 0;
  if (!fa_range_build(line, r, 1) || !r->last) {
    fa_range_free(r);
    mem_free(r);
    return 0;
  }
  *range = r;
  *last = r->last;
  return 1;
}

void fa_tab_slot_range_free(KDL_RANGE* range) {
  fa_range_free(range);
  mem_free(range);
}
