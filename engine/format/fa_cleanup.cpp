// fa_cleanup.cpp: the clean-up of a recognised page before its layout:
// empty regions, crowded baselines, noise at line ends, region extents.
//   fa_is_lookalike, fa_cell_object_or_q, fa_drop_empty_regions, fa_page_cleanup
#include <format/format.h>

namespace {

int16_t line_height(int font) {
  // An index outside the fa_fonts table falls back to font 0, and a stored height of -2 also takes
  // font 0's height.
  int f = font >= 0 && font < FA_FONTS ? font : 0;
  int16_t h = fa_fonts[f].line_height;
  return h == -2 ? fa_fonts[0].line_height : h;
}

// The value is checked while still 32 bits wide. Anything outside 0 to 32767 leaves y as it was,
// so a refused move keeps the old baseline.
bool set_y(int16_t& y, int32_t v) {
  if (v < 0 || v > 32767) return false;
  y = int16_t(v);
  return true;
}

// Treats a line that sits too close under P. A regular neighbour decides which of the two moves: L
// if PP is regular, otherwise P if N is. With PP=100, P=140, L=150, N=220 and heights of 30, d_pp
// is 40 and r is 80-40=40, above 30, so L goes to 180.
void repair_baselines(KDL_DOC_REGION* g) {
  for (KDL_DOC_LINE* L = fa_first_live(g); L; L = fa_next_live(L)) {
    if (fa_spacing_regular(L)) continue;
    KDL_DOC_LINE* P = fa_prev_live(L);
    KDL_DOC_LINE* N = fa_next_live(L);
    if (!P || !N) continue;
    const int32_t d_prev = int32_t(L->baseline) - P->baseline;
    const int32_t d_next = int32_t(N->baseline) - L->baseline;
    const int32_t h = line_height(L->line_font);
    if (!(d_next > d_prev && h > d_prev)) continue;
    KDL_DOC_LINE* PP = fa_prev_live(P);
    if (PP && fa_spacing_regular(PP)) {
      const int32_t d_pp = int32_t(P->baseline) - PP->baseline;
      const int32_t hN = line_height(N->line_font);
      const int32_t S = int32_t(N->baseline) - P->baseline;
      // r is the room left above N if L took P's own spacing. If N's height does not fit there, L
      // goes halfway between P and N, but only when r still exceeds the present gap d_prev.
      const int32_t r = S - d_pp;
      if (r > hN)
        set_y(L->baseline, P->baseline + (d_pp > 2 * h ? h : d_pp));
      else if (r > d_prev)
        set_y(L->baseline, P->baseline + (S >> 1));
    } else if (fa_spacing_regular(N)) {
      // With no line above P to limit it, P simply takes the spacing below L: P=100, L=110, N=150
      // moves P to 70.
      if (!PP) {
        set_y(P->baseline, L->baseline - d_next);
      } else {
        const int32_t hP = line_height(P->line_font);
        const int32_t S2 = int32_t(L->baseline) - PP->baseline;
        const int32_t r2 = S2 - d_next;
        if (r2 > hP)
          set_y(P->baseline, L->baseline - (d_next > 2 * h ? h : d_next));
        else if (r2 > d_prev)
          set_y(P->baseline, L->baseline - (S2 >> 1));
      }
    }
  }
}

bool has_leader(const KDL_DOC_WHITE* w) { return w->leader_marks[0] != 0; }

// One cell that is neither a lookalike, an object nor a Q mark makes the word real, and so does a
// position outside the region. An empty range would pass, so callers first check that the word has
// a cell.
bool noise(const KDL_DOC_LINE* l, int from, int to) {
  const KDL_DOC_REGION* g = l->region;
  for (int p = from; p <= to; ++p) {
    if (p < 0 || p >= g->cell_count) return false;
    if (!fa_is_lookalike(g->text[p].code) && !fa_cell_object_or_q(l, int16_t(p))) return false;
  }
  return true;
}

// Frees w, so the caller must not read it afterwards.
void drop_white(KDL_DOC_LINE* l, KDL_DOC_WHITE* w) {
  if (l->first_white == w) {
    l->first_white = w->next;
    if (!w->next) l->last_white = nullptr;
  } else {
    KDL_DOC_WHITE* p = fa_prev_white(w);
    if (p) p->next = w->next;
    if (l->last_white == w) l->last_white = p;
    if (!l->first_white) l->last_white = nullptr;
  }
  if (l->leading_tab_gap == w) l->leading_tab_gap = nullptr;
  fa_markup_free(w);
}

void drop_last_white(KDL_DOC_LINE* l, KDL_DOC_WHITE* w) {
  // w must be the last white, because the list is cut off right after its predecessor.
  KDL_DOC_WHITE* p = fa_prev_white(w);
  l->last_white = p;
  if (p)
    p->next = nullptr;
  else
    l->first_white = nullptr;
  if (l->leading_tab_gap == w) l->leading_tab_gap = nullptr;
  fa_markup_free(w);
}

// One sweep over the region's line ends; true when it changed an end.
bool strip_sweep(KDL_DOC_REGION* g) {
  // Only the first 100 live lines feed the quartiles; the stripping loop below still visits every
  // line.
  int16_t lefts[100], rights[100];
  int n = 0;
  for (KDL_DOC_LINE* l = fa_first_live(g); l && n < 100; l = fa_next_live(l)) {
    lefts[n] = l->left_x;
    rights[n] = l->right_x;
    ++n;
  }
  if (n == 0) return false;
  fa_sort(lefts, n, sizeof(int16_t), fa_cmp_i16);
  fa_sort(rights, n, sizeof(int16_t), fa_cmp_i16);
  // With n=10 these are entries 2 and 6 of the sorted edges; with fewer than 4 lines both are
  // entry 0.
  const int16_t q1 = lefts[n / 4], q3 = rights[(n / 4) * 3];
  bool changed = false;
  for (KDL_DOC_LINE* L = g->first_line; L; L = L->next) {
    if (L->first_index < 0) continue;
    KDL_FONT_ENTRY* font = &fa_fonts[fa_font_at_pos(g, L->first_index)];
    // Clamping comes before the cast because a difference of two int16_t values may not fit in
    // one.
    auto qc = [&](int32_t x) {
      return fa_to_quarter_cells(int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x), font);
    };
    // Leading word, else leading white.
    KDL_DOC_WHITE* W = L->first_white;
    bool white_step = true;
    // The first word is a noise candidate if it is at most 4 units wide, the white after it starts
    // left of q1, and more than 8 units of blank follow before the leader or the white's end.
    if (W && W->position > L->first_index && W->start < q1 && qc(W->start - L->left_x) <= 4 &&
        qc((has_leader(W) ? W->leader_start : W->end) - W->start) > 8) {
      // Also keeps the next step from reading W once drop_white has freed it.
      white_step = false;
      if (noise(L, L->first_index, W->position - 1)) {
        L->first_index = W->position;
        if (!has_leader(W)) {
          L->left_x = W->end;
          drop_white(L, W);
        } else {
          // A white with a leader survives, shortened to start at the leader. It now stands at the
          // line's start, so the next sweep can treat it as leading white.
          L->left_x = W->start = W->leader_start;
        }
        changed = true;
      }
    }
    if (white_step && W && W->position == L->first_index) {
      if (!has_leader(W)) {
        L->left_x = W->end;
        drop_white(L, W);
        changed = true;
      } else {
        if (W->start < W->leader_start) {
          L->left_x = W->start = W->leader_start;
          changed = true;
        }
        // The leader itself goes when it is a single lookalike mark ending left of q1, or when a
        // wide blank separates it from the text.
        if ((W->leader_marks[1] == 0 && fa_is_lookalike(W->leader_marks[0]) &&
             q1 > W->leader_end) ||
            qc(W->end - W->leader_end) > 8) {
          L->left_x = W->end;
          drop_white(L, W);
          changed = true;
        }
      }
    }
    // Trailing word, else trailing white.
    W = L->last_white;
    white_step = true;
    // Mirror of the leading case, measured against q3. W was reloaded from last_white, since the
    // leading step may have freed the line's only white.
    if (W && L->last_index >= W->position && q3 < W->end && qc(L->right_x - W->end) <= 4 &&
        qc(W->end - (has_leader(W) ? W->leader_end : W->start)) > 8) {
      white_step = false;
      if (noise(L, W->position, L->last_index)) {
        L->last_index = int16_t(W->position - 1);
        if (!has_leader(W)) {
          L->right_x = W->start;
          drop_last_white(L, W);
        } else {
          L->right_x = W->end = W->leader_end;
        }
        changed = true;
      }
    }
    // A white's position is the index of the cell after it, so trailing white has the index just
    // past the last cell.
    if (white_step && W && W->position == L->last_index + 1) {
      if (!has_leader(W)) {
        L->right_x = W->start;
        drop_last_white(L, W);
        changed = true;
      } else {
        if (W->end > W->leader_end) {
          L->right_x = W->end = W->leader_end;
          changed = true;
        }
        if ((W->leader_marks[1] == 0 && fa_is_lookalike(W->leader_marks[0]) &&
             q3 < W->leader_start) ||
            qc(W->leader_start - W->start) > 8) {
          L->right_x = W->start;
          drop_last_white(L, W);
          changed = true;
        }
      }
    }
    // An index of -1 marks the line dead; later sweeps skip it.
    if (int32_t(L->right_x) - L->left_x < 8) L->first_index = L->last_index = -1;
  }
  return changed;
}

void region_extents(KDL_DOC_PAGE* page) {
  for (KDL_DOC_REGION* R = page->first_region; R; R = R->next) {
    if (R->origin != 2) continue;
    KDL_DOC_LINE* F = fa_first_live(R);
    KDL_DOC_LINE* Lst = fa_last_live(R);
    if (!F) continue;
    const int32_t top = int32_t(F->baseline) - line_height(F->line_font);
    if (top < R->top) R->top = int16_t(top < -32768 ? -32768 : top);
    if (Lst->baseline > R->bottom) R->bottom = Lst->baseline;
    for (KDL_DOC_REGION* R2 = page->first_region; R2; R2 = R2->next) {
      if (R2 == R) continue;
      KDL_DOC_LINE* F2 = fa_first_live(R2);
      KDL_DOC_LINE* L2 = fa_last_live(R2);
      if (!F2) continue;
      // Another region's last baseline inside the blank strip above R's text pulls the top down:
      // R->top=100, top=140 and a baseline of 120 give 120.
      if (L2->baseline > R->top && top > L2->baseline) R->top = L2->baseline;
      const int32_t t2 = int32_t(F2->baseline) - line_height(F2->line_font);
      if (t2 < R->bottom && t2 > Lst->baseline) R->bottom = int16_t(t2);
    }
  }
}

}  // namespace

int fa_is_lookalike(int c) {
  static const char set[] = ".-,'/\\`~^I1il|!_";
  if (c == 0xB0) return 1;
  for (const char* p = set; *p; ++p)
    if (uint8_t(*p) == c) return 1;
  return 0;
}

int fa_cell_object_or_q(const KDL_DOC_LINE* line, int16_t position) {
  const KDL_DOC_REGION* g = line->region;
  if (g && g->text && position >= 0 && position < g->cell_count &&
      g->text[position].code == DOC_OBJECT_CODE)
    return 1;
  // The search relies on marks being in ascending position.
  const KDL_DOC_MARK* m = line->first_mark;
  while (m && int32_t(m->position) < position) m = m->next;
  return m && int32_t(m->position) == position && m->letter == 'Q' ? 1 : 0;
}

void fa_drop_empty_regions(KDL_DOC_PAGE* page) {
  KDL_DOC_REGION* g = page->first_region;
  while (g) {
    KDL_DOC_REGION* n = g->next;
    if (!g->text || g->cell_count == 0 || !fa_first_live(g)) doc_region_unlink_free(page, g);
    g = n;
  }
  // The tail is found again by walking the remaining list, which leaves it null for an empty page.
  page->last_region = nullptr;
  for (KDL_DOC_REGION* r = page->first_region; r; r = r->next) page->last_region = r;
}

void fa_page_cleanup(KDL_DOC_PAGE* page, int /*full*/) {
  fa_drop_empty_regions(page);
  fa_font_changes_clean(page);
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (g->region_flags & DOC_REGION_CELL) continue;
    repair_baselines(g);
    // Every changing sweep removes a white, a word or a leader's slack.
    for (int sweeps = 0; sweeps < 65536 && strip_sweep(g); ++sweeps) {
    }
  }
  // Extents need the final baselines and live lines. Stripping also moves line starts and kills
  // lines, so font changes and empty regions are then cleaned a second time.
  region_extents(page);
  fa_font_changes_clean(page);
  fa_drop_empty_regions(page);
}
