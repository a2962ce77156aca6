// fa_fontchg.cpp: keeping a region's font-change list consistent.
//   operations: fa_font_change_delete, fa_pos_outside_line, fa_pos_to_next_line
//   passes:     fa_font_changes_merge_classes, fa_font_changes_clean
#include <format/format.h>

#include <core/mem.h>

namespace {

// The list is singly linked, so the predecessor is found by walking from the head; null means e is
// the first entry.
KDL_DOC_CHANGE* pred_of(const KDL_DOC_REGION* g, const KDL_DOC_CHANGE* e) {
  KDL_DOC_CHANGE* p = nullptr;
  for (KDL_DOC_CHANGE* c = g->first_font_change; c && c != e; c = c->next) p = c;
  return p;
}

// Unlinks e (predecessor p) from the list and from its line's range; frees it.
void unlink_free(KDL_DOC_REGION* g, KDL_DOC_CHANGE* p, KDL_DOC_CHANGE* e) {
  if (p)
    p->next = e->next;
  else
    g->first_font_change = e->next;
  if (g->last_font_change == e) g->last_font_change = p;
  // A line's range is a pair of pointers into the region's list. They must move off e before it is
  // freed, or the line would keep a dangling pointer.
  if (KDL_DOC_LINE* l = e->line) {
    if (l->first_font_change == e) {
      if (l->last_font_change == e)
        l->first_font_change = l->last_font_change = nullptr;
      else
        l->first_font_change = e->next;
    } else if (l->last_font_change == e) {
      if (p && p->line == l)
        l->last_font_change = p;
      else
        l->first_font_change = l->last_font_change = nullptr;
    }
  }
  mem_free(e);
}

// Takes n out of its line's range (n is that range's first entry).
void detach_first(KDL_DOC_CHANGE* n) {
  // Only the line's range changes; n stays in the region's list.
  KDL_DOC_LINE* l = n->line;
  if (!l || l->first_font_change != n) return;
  if (l->last_font_change == n)
    l->first_font_change = l->last_font_change = nullptr;
  else
    l->first_font_change = n->next;
}

}  // namespace

// Deletes the entry at the cursor, then any followers that would only restore the font already in
// force. With start font 1 and changes to 2, 1 and 3, deleting the 2 also removes the 1. The
// cursor ends on the 3, the first survivor, or null.
void fa_font_change_delete(KDL_DOC_REGION* g, KDL_DOC_CHANGE** cursor) {
  KDL_DOC_CHANGE* e = *cursor;
  if (!e) return;
  KDL_DOC_CHANGE* p = pred_of(g, e);
  const int16_t before = p ? p->value : g->start_font;
  KDL_DOC_CHANGE* n = e->next;
  unlink_free(g, p, e);
  while (n && n->value == before) {
    KDL_DOC_CHANGE* nn = n->next;
    unlink_free(g, p, n);
    n = nn;
  }
  *cursor = n;
}

int fa_pos_outside_line(const KDL_DOC_LINE* l, int16_t pos) {
  return l->first_index < 0 || pos < l->first_index || pos > l->last_index ? 1 : 0;
}

// Past the line's end, the position moves to the first cell of the next live line; otherwise it
// snaps to this line's first cell. Returns 0 with both arguments unchanged when no live line
// follows.
int fa_pos_to_next_line(KDL_DOC_LINE** line, int16_t* pos) {
  if (*pos > (*line)->last_index) {
    KDL_DOC_LINE* n = fa_next_live(*line);
    if (!n) return 0;
    *line = n;
    *pos = n->first_index;
    return 1;
  }
  *pos = (*line)->first_index;
  return 1;
}

void fa_font_changes_merge_classes(KDL_DOC_PAGE* page) {
  // The comparison is an optional hook; without it no entries are merged.
  if (!fa_font_classes_differ) return;
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    int16_t prev = g->start_font;
    KDL_DOC_CHANGE* e = g->first_font_change;
    while (e) {
      const int16_t f = e->value;  // read before the entry may go
      if (fa_font_classes_differ(prev, f) == 0)
        fa_font_change_delete(g, &e);
      else
        e = e->next;
      // prev follows the last font seen, even if its entry was deleted, so each entry is compared
      // with its original neighbour.
      prev = f;
    }
  }
}

namespace {

void clean_region(KDL_DOC_REGION* g, KDL_DOC_LINE* F) {
  // 1-2: absorb leading entries.
  while (g->first_font_change) {
    KDL_DOC_CHANGE* e = g->first_font_change;
    if (e->position > F->first_index && fa_font_valid(g->start_font)) break;
    // The start font is set before the deletion, so followers that repeat the new font go too.
    // While the start font is invalid, entries are absorbed whatever their position.
    g->start_font = e->value;
    fa_font_change_delete(g, &e);
  }
  if (!fa_font_valid(g->start_font)) g->start_font = 0;
  // 3: leading repeats.
  while (KDL_DOC_CHANGE* e = g->first_font_change) {
    if (!fa_equal16(e->value, g->start_font) && fa_font_valid(e->value)) break;
    fa_font_change_delete(g, &e);
  }
  // 4: the walk.
  KDL_DOC_CHANGE* prev = nullptr;
  KDL_DOC_CHANGE* e = g->first_font_change;
  int again = 0;
  while (e) {
    // The next entry starts at or before this one, so this font would cover no cell.
    if (e->next && e->next->position <= e->position) {
      fa_font_change_delete(g, &e);
      again = 0;
      continue;
    }
    KDL_DOC_LINE* old = e->line;
    // An entry without a line, or one looked at again twice, cannot be placed.
    if (!old || again > 2) {
      fa_font_change_delete(g, &e);
      again = 0;
      continue;
    }
    if (fa_pos_outside_line(old, e->position)) {
      KDL_DOC_LINE* nl = old;
      int16_t pos = e->position;
      if (!fa_pos_to_next_line(&nl, &pos)) {
        while (e) fa_font_change_delete(g, &e);
        break;
      }
      // The position was snapped within the same line; the entry is checked again before it is
      // accepted.
      if (nl == old) {
        e->position = pos;
        ++again;
        continue;
      }
      // The entry moves past these lines, so their own entries, now behind its new position, are
      // removed to keep the list in order.
      for (KDL_DOC_LINE* b = old->next; b && b != nl; b = b->next)
        while (b->first_font_change) {
          KDL_DOC_CHANGE* c = b->first_font_change;
          if (c == e) break;
          fa_font_change_delete(g, &c);
        }
      // The old line's range now ends at prev, or is emptied if prev does not belong to that line.
      if (old->first_font_change == e || !prev || old->first_index == -1 ||
          prev->position < old->first_index || prev->line != old)
        old->first_font_change = old->last_font_change = nullptr;
      else
        old->last_font_change = prev;
      e->line = nl;
      e->position = pos;
      if (!nl->last_font_change) nl->last_font_change = e;
      nl->first_font_change = e;
      ++again;
      continue;
    }
    prev = e;
    again = 0;
    if (e->next && e->next->value == prev->value) {
      KDL_DOC_CHANGE* n = e->next;
      fa_font_change_delete(g, &n);
    }
    e = e->next;
  }
  // 5: the default font at the start.
  while (g->first_font_change && (g->start_font == 0 || !fa_font_valid(g->start_font))) {
    KDL_DOC_CHANGE* c = g->first_font_change;
    g->start_font = c->value;
    fa_font_change_delete(g, &c);
  }
  // 6: runs in the default font.
  e = g->first_font_change;
  while (e) {
    if (fa_font_valid(e->value) && e->value != 0) {
      e = e->next;
      continue;
    }
    KDL_DOC_CHANGE* n = e->next;
    bool join = false;
    // A run in font 0 is given to a neighbouring font. If it is shorter than the stretch before
    // it, the following font takes it; otherwise the preceding font runs on. On the first line
    // cells are counted: A=20 and B=5 join forwards. Elsewhere baseline distances are compared.
    if (n && e->line == F && n->line == F) {
      const uint16_t A = uint16_t((e->position - 1) + fa_cells_in_range(F, 0, e->position));
      const uint16_t B = uint16_t((n->position - e->position - 1) +
                                  fa_cells_in_range(F, e->position, n->position));
      join = B < A;
    } else if (n && e->line && n->line) {
      const int32_t a = int32_t(e->line->baseline) - F->baseline;
      const int32_t b = int32_t(n->line->baseline) - e->line->baseline;
      join = b < a;
    }
    if (join) {
      n->position = e->position;
      if (n->line != e->line) {
        // n leaves its own line's range and becomes the last entry of e's line. This precedes the
        // deletion of e, which then hands the start of the range to n if e held it.
        detach_first(n);
        n->line = e->line;
        if (e->line) e->line->last_font_change = n;
      }
    }
    fa_font_change_delete(g, &e);
  }
}

}  // namespace

void fa_font_changes_clean(KDL_DOC_PAGE* page) {
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next)
    if (KDL_DOC_LINE* F = fa_first_live(g)) clean_region(g, F);
}
