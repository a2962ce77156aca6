// fa_ppd.cpp: paragraph descriptors, the region's paragraph list and its
// hypotheses.
//
//   descriptors:  fa_ppd_init, fa_ppd_init_local, fa_ppd_new, fa_ppd_set_font,
//                 fa_ppd_set_jrule, fa_ppd_free, fa_ppd_unlink_free,
//                 fa_ppd_list_free, fa_ppd_merge, fa_ppd_absorb
//   comparison:   fa_ppd_similar, fa_ppd_similar_same, fa_ppd_covers,
//                 fa_ppd_find_permanent, fa_ppd_unify, fa_ppd_alias_root
//   paragraphs:   fa_paragraph_get, fa_paragraph_end, fa_paragraph_split,
//                 fa_paragraph_extend
#include <format/format.h>

#include <core/mem.h>

#include <algorithm>

namespace {

// A compid of 0 or below marks a page-local descriptor; ids for those are handed out by counting
// doc_page->ppd_ids down. Only the others can be in the session list.
bool is_local(const KDL_PPD* p) { return p->compid <= 0; }

// Head and tail move only when they point at p itself, so a descriptor whose links are both null
// and that is not the head or tail leaves the session list untouched.
void session_unlink(KDL_PPD* p) {
  if (p->prev)
    p->prev->next = p->next;
  else if (doc_info.ppd_head == p)
    doc_info.ppd_head = p->next;
  if (p->next)
    p->next->prev = p->prev;
  else if (doc_info.ppd_tail == p)
    doc_info.ppd_tail = p->prev;
  p->next = p->prev = nullptr;
}

void session_push_front(KDL_PPD* p) {
  p->prev = nullptr;
  p->next = doc_info.ppd_head;
  if (doc_info.ppd_head) doc_info.ppd_head->prev = p;
  doc_info.ppd_head = p;
  if (!doc_info.ppd_tail) doc_info.ppd_tail = p;
}

// Compares addresses along the whole list, so the answer depends neither on compid nor on p's own
// links.
bool in_session(const KDL_PPD* p) {
  for (const KDL_PPD* c = doc_info.ppd_head; c; c = c->next)
    if (c == p) return true;
  return false;
}

// The indent class test: a's d constrains b's d.
bool indent_class_holds(int da, int db) {
  // The differences are in quarter units. Below -6 asks for a negative partner, above 6 for a
  // positive one, and in between for a partner within -6 to 6; exactly -6 or 6 asks for nothing.
  // The test is one-sided: -8 accepts -3, but -3 rejects -8, so indent_pair runs it both ways.
  if (da < -6) return db < 0;
  if (da > 6) return db > 0;
  if (da > -6 && da < 6) return db >= -6 && db <= 6;
  return true;
}

bool indent_pair(const KDL_PPD* a, const KDL_PPD* b, int hi, int lo) {
  const KDL_PERMFZ *ah = a->ppdfz[hi], *al = a->ppdfz[lo];
  const KDL_PERMFZ *bh = b->ppdfz[hi], *bl = b->ppdfz[lo];
  // With one of the four measures missing there is no indent to compare, and the pair counts as
  // matching.
  if (!ah || !al || !bh || !bl) return true;
  int da = fa_mean_quarters(ah) - fa_mean_quarters(al);
  int db = fa_mean_quarters(bh) - fa_mean_quarters(bl);
  return indent_class_holds(da, db) && indent_class_holds(db, da);
}

// a's line spacing against b's smallest distance below.
bool spacing_holds(const KDL_PPD* a, const KDL_PPD* b) {
  const KDL_PERMFZ* s = a->ppdfz[0];
  if (!s || b->mnspbelow == -2) return true;
  // One unit of slack is allowed: against a mean spacing of 48, a distance below of 47 still holds
  // and 46 does not.
  return fa_to_quarter_units(b->mnspbelow, s) + 1 >= fa_mean_quarters(s);
}

bool tristate_compatible(int16_t a, int16_t b) { return a < 0 || b < 0 || a == b; }

// A copy of a measure for a split copy's own use: page-local measures are
// copied, permanent ones shared.
KDL_PERMFZ* measure_for_copy(KDL_PERMFZ* m) {
  if (!m) return nullptr;
  // perm_refs is -1 on a page-local measure. Sharing a permanent one takes a further page
  // reference for the new holder.
  if (m->perm_refs >= 0) {
    m->page_refs++;
    return m;
  }
  auto* c = static_cast<KDL_PERMFZ*>(fa_alloc(sizeof(KDL_PERMFZ)));
  if (!c) return nullptr;
  *c = *m;
  // The structure copy also brought over the original's link and counts; the new measure is in no
  // chain and has exactly one page holder.
  c->link = nullptr;
  c->page_refs = 1;
  c->perm_refs = -1;
  return c;
}

KDL_PPD* ppd_alias_walk(KDL_PPD* ppd, KDL_PPD** chain, int depth);

}  // namespace

void fa_ppd_init(KDL_PPD* ppd, int type) {
  ppd->next = ppd->prev = nullptr;
  for (KDL_PERMFZ*& m : ppd->ppdfz) m = nullptr;
  ppd->inst = 0;
  // -2 stands for "not known yet". fa_ppd_merge and fa_ppd_unify fill such fields from the other
  // descriptor, and fa_ppd_similar lets an unset jrule or flag match any value.
  ppd->mnspbelow = ppd->primfont = ppd->jrule = -2;
  ppd->underlined = ppd->first_super = ppd->bullet = -2;
  ppd->type = uint16_t(type);
}

void fa_ppd_init_local(KDL_PPD* ppd, int type) {
  fa_ppd_init(ppd, type);
  ppd->compid = --doc_page->ppd_ids;
}

KDL_PPD* fa_ppd_new(KDL_DOC_LINE* line, int type) {
  auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  if (!p) return nullptr;
  fa_ppd_init_local(p, type);
  p->inst = 1;
  // No slot holds a measure yet, so this call sets primfont alone.
  fa_ppd_set_font(p, line->starting_font);
  if (type == FA_NORMAL) {
    fa_ppd_add_sample(line->left_x, p, 1);
    if (line->leading_tab_gap) fa_ppd_add_sample(line->leading_tab_gap->end, p, 3);
  } else {
    // For the other types slot 1 holds the midpoint of the line, not its left edge: a line from
    // 1000 to 5000 gives 3000.
    fa_ppd_add_sample(int16_t((int32_t(line->left_x) + line->right_x) >> 1), p, 1);
  }
  if (const KDL_DOC_LINE* n = fa_next_live(line)) p->mnspbelow = int16_t(n->baseline - line->baseline);
  return p;
}

void fa_ppd_set_font(KDL_PPD* ppd, int font) {
  ppd->primfont = int16_t(font);
  for (KDL_PERMFZ* m : ppd->ppdfz)
    if (m) m->font = int16_t(font);
}

void fa_ppd_set_jrule(KDL_PPD* ppd, int jrule) {
  // While jrule is unset, fa_paragraph_extend collects right ends for both readings. Settling on a
  // rule drops the evidence for the other one: slot 5 for FA_FLUSH, slot 4 for any other value.
  fa_ppd_slot_release(ppd, jrule == FA_FLUSH ? 5 : 4);
  ppd->jrule = int16_t(jrule);
}

void fa_ppd_free(KDL_PPD* ppd) {
  if (!ppd) return;
  // Measures can be shared between descriptors, so each slot only gives up its hold. The
  // descriptor is not unlinked here; one that is in the session list has to go through
  // fa_ppd_unlink_free.
  for (int s = 0; s < FA_PPD_SLOTS; ++s) fa_ppd_slot_release(ppd, s);
  mem_free(ppd);
}

void fa_ppd_unlink_free(KDL_PPD* ppd) {
  if (!ppd) return;
  if (!is_local(ppd)) session_unlink(ppd);
  fa_ppd_free(ppd);
}

void fa_ppd_list_free(void) {
  for (KDL_PPD* p = doc_info.ppd_head; p;) {
    KDL_PPD* n = p->next;
    mem_free(p);
    p = n;
  }
  doc_info.ppd_head = doc_info.ppd_tail = nullptr;
}

// Moves what from knows into into, leaving from allocated but with its slots emptied. Known values
// of into win, except that the smaller distance below is kept: 40 and 36 give 36.
void fa_ppd_merge(KDL_PPD* from, KDL_PPD* into) {
  // The rule comes before the slots because setting it releases one slot of into; done after the
  // loop, it could throw away a measure just taken over from from.
  if (into->jrule == -2 && from->jrule != -2) fa_ppd_set_jrule(into, from->jrule);
  if (from->mnspbelow != -2 && (into->mnspbelow == -2 || from->mnspbelow < into->mnspbelow))
    into->mnspbelow = from->mnspbelow;
  for (int s = 0; s < FA_PPD_SLOTS; ++s) {
    KDL_PERMFZ* fm = from->ppdfz[s];
    if (!fm) continue;
    KDL_PERMFZ*& im = into->ppdfz[s];
    if (im && fm->perm_refs < 0) {
      // The slot is cleared first, since fm no longer exists after the merge.
      from->ppdfz[s] = nullptr;
      fa_permfz_merge(fm, im);  // im takes fm's page references, fm goes
      // Two descriptors held the measures and only into is left: one reference each adds up to 2,
      // and from's share is taken off again.
      if (im->page_refs > 0) im->page_refs--;
    } else if (im) {
      // A shared permanent measure: from only lets go of it.
      fa_ppd_slot_release(from, s);
    } else {
      from->ppdfz[s] = nullptr;
      im = fa_permfz_make_permanent(fm);
      // The hold changes kind as it moves: into counts as a permanent holder, and the page
      // reference that from had is given back.
      im->perm_refs++;
      if (im->page_refs > 0) im->page_refs--;
    }
  }
  if (into->underlined < 0) into->underlined = from->underlined;
  if (into->first_super < 0) into->first_super = from->first_super;
  if (into->bullet < 0) into->bullet = from->bullet;
  into->inst = uint16_t(into->inst + from->inst);
  // A session descriptor that was just used moves to the front, so fa_ppd_find_permanent, which
  // takes the first match, meets recently used ones first.
  if (in_session(into)) {
    session_unlink(into);
    session_push_front(into);
  }
}

// from is freed here, so whoever still points at it has to be redirected to into.
void fa_ppd_absorb(KDL_PPD* from, KDL_PPD* into) {
  fa_ppd_merge(from, into);
  fa_ppd_unlink_free(from);
}

int fa_ppd_similar(const KDL_PPD* a, const KDL_PPD* b) {
  if (a->type != b->type) return 0;
  if (a->type == FA_CENTERED) return fa_permfz_similar(a->ppdfz[1], b->ppdfz[1]);
  if (a->type != FA_NORMAL) return 0;
  if (!(a->jrule < 0 || b->jrule < 0 || a->jrule == b->jrule)) return 0;
  // A first line with a leading tab gap and one without are different layouts even if all other
  // measures agree.
  if ((a->ppdfz[3] == nullptr) != (b->ppdfz[3] == nullptr)) return 0;
  for (int s = 0; s < FA_PPD_SLOTS; ++s)
    if (!fa_permfz_similar(a->ppdfz[s], b->ppdfz[s])) return 0;
  // Slot 2 comes from the second line on. A one-line paragraph lacks it, and then there is no
  // first-line indent to test.
  if (a->ppdfz[2] && b->ppdfz[2]) {
    if (!indent_pair(a, b, 1, 2)) return 0;
    // Testing a's slot 3 is enough, as both descriptors have it or neither does by now.
    if (a->ppdfz[3] && !indent_pair(a, b, 3, 2)) return 0;
  }
  if (!spacing_holds(a, b) || !spacing_holds(b, a)) return 0;
  return tristate_compatible(a->underlined, b->underlined) &&
                 tristate_compatible(a->first_super, b->first_super) &&
                 tristate_compatible(a->bullet, b->bullet)
             ? 1
             : 0;
}

int fa_ppd_similar_same(const KDL_PPD* a, const KDL_PPD* b) {
  return a->type == b->type && a->primfont == b->primfont && fa_ppd_similar(a, b) ? 1 : 0;
}

int fa_ppd_covers(const KDL_PPD* a, const KDL_PPD* b) {
  // This makes the relation one-sided: a one-line descriptor can be covered by one that also has
  // slot 2, but not the other way round.
  for (int s = 0; s < FA_PPD_SLOTS; ++s)
    if (a->ppdfz[s] && !b->ppdfz[s]) return 0;
  return fa_ppd_similar(a, b);
}

KDL_PPD* fa_ppd_find_permanent(const KDL_PPD* ppd) {
  for (KDL_PPD* c = doc_info.ppd_head; c; c = c->next)
    if (c->primfont == ppd->primfont && fa_ppd_similar(ppd, c)) return c;
  return nullptr;
}

// Both descriptors stay alive and keep their measures and counts; only fields unknown on one side
// are filled from the other. Values known on both sides stay as they are, even when they differ.
void fa_ppd_unify(KDL_PPD* a, KDL_PPD* b) {
  auto fill = [](int16_t& x, int16_t& y) {
    if (x == -2 && y != -2) x = y;
    else if (y == -2 && x != -2) y = x;
  };
  fill(a->primfont, b->primfont);
  fill(a->mnspbelow, b->mnspbelow);
  fill(a->underlined, b->underlined);
  fill(a->first_super, b->first_super);
  fill(a->bullet, b->bullet);
  if (a->jrule == -2 && b->jrule != -2)
    fa_ppd_set_jrule(a, b->jrule);
  else if (b->jrule == -2 && a->jrule != -2)
    fa_ppd_set_jrule(b, a->jrule);
}

namespace {

constexpr int kAliasDepth = 64;

// The alias search of one descriptor; `chain` holds the descriptors whose
// search led here. A best candidate already on the chain closes a cycle:
// it counts as having an alias, so no descriptor of the cycle gets one.
KDL_PPD* ppd_alias_walk(KDL_PPD* ppd, KDL_PPD** chain, int depth) {
  KDL_PPD* best = nullptr;
  int level = ppd->inst;
  for (KDL_PPD* c = doc_info.ppd_head; c; c = c->next) {
    // The comparison with the current level lets later candidates replace equal ones: starting
    // from 2, candidates with 3, 5 and 5 end at the second 5.
    if (c->inst >= level && c->primfont == ppd->primfont && fa_ppd_covers(ppd, c)) {
      best = c;
      level = c->inst;
    }
  }
  // If the descriptor itself is the best candidate, nothing stands above it and it needs no alias.
  if (!best || best == ppd) return nullptr;
  for (int i = 0; i < depth; ++i)
    if (chain[i] == best) return best;
  if (depth + 1 >= kAliasDepth) return best;
  chain[depth] = ppd;
  // Only a descriptor without an alias of its own may serve as one. If A leads to B and B leads to
  // C, B gets C while A gets nothing.
  if (ppd_alias_walk(best, chain, depth + 1)) return nullptr;
  return best;
}

}  // namespace

KDL_PPD* fa_ppd_alias_root(KDL_PPD* ppd) {
  KDL_PPD* chain[kAliasDepth];
  return ppd_alias_walk(ppd, chain, 0);
}

// ---- paragraphs ----

KDL_PARA_ENTRY* fa_paragraph_get(KDL_DOC_LINE* line, int type) {
  KDL_DOC_REGION* g = line->region;
  KDL_PARA_ENTRY** at = &g->paragraphs;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    // An existing entry is returned as it is, and the requested type is ignored. Otherwise the new
    // entry goes in by line number, an order other walks of the list rely on.
    if (e->first_line == line) return e;
  }
  while (*at && (*at)->first_line->line_number <= line->line_number) at = &(*at)->next;
  auto* e = static_cast<KDL_PARA_ENTRY*>(fa_alloc(sizeof(KDL_PARA_ENTRY)));
  auto* p = static_cast<KDL_PARA*>(fa_alloc(sizeof(KDL_PARA)));
  KDL_PPD* d = p ? fa_ppd_new(line, type) : nullptr;
  if (!e || !p || !d) {
    mem_free(e);
    mem_free(p);
    return nullptr;
  }
  p->entry = e;
  p->current_line = line;
  p->descriptor = d;
  p->flush_decision = p->ragged_decision = -2;
  e->first_line = line;
  e->paras = p;
  e->next = *at;
  *at = e;
  return e;
}

void fa_paragraph_end(KDL_PARA* para) {
  para->ended = 1;
  // The next shown line gets its paragraph at once, unless an entry already starts there.
  if (KDL_DOC_LINE* n = fa_next_shown(para->current_line)) fa_paragraph_get(n, FA_NORMAL);
}

// Adds a second hypothesis beside para: the copy takes in the next line while para stays at its
// current one. On failed allocation nothing has changed and null comes back.
KDL_PARA* fa_paragraph_split(KDL_PARA* para) {
  auto* c = static_cast<KDL_PARA*>(fa_alloc(sizeof(KDL_PARA)));
  auto* d = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  if (!c || !d) {
    mem_free(c);
    mem_free(d);
    return nullptr;
  }
  *c = *para;
  const KDL_PPD* o = para->descriptor;
  *d = *o;
  // The structure copy still carries the original's links, id and measure pointers. Each is
  // replaced, so that the two descriptors can change and be freed independently.
  d->next = d->prev = nullptr;
  d->compid = --doc_page->ppd_ids;
  for (int s = 0; s < FA_PPD_SLOTS; ++s) d->ppdfz[s] = measure_for_copy(o->ppdfz[s]);
  c->descriptor = d;
  c->next = para->next;
  para->next = c;
  c->ended = 0;
  c->flush_decision = c->ragged_decision = -3;
  if (fa_next_shown(c->current_line)) fa_paragraph_extend(c);
  return c;
}

void fa_paragraph_extend(KDL_PARA* para) {
  KDL_DOC_LINE* l = para->current_line;
  KDL_DOC_LINE* m = fa_next_live(l);
  if (!m) return;
  KDL_PPD* d = para->descriptor;
  para->continued = 1;
  para->current_line = m;
  bool object_between =
      (l->line_flags & DOC_LINE_PICTURE_AFTER) && (m->line_flags & DOC_LINE_PICTURE_BEFORE);
  // An object between the two lines would inflate the distance, so such a pair gives no spacing
  // sample.
  if (!object_between) fa_ppd_add_sample(int16_t(m->baseline - l->baseline), d, 0);
  if (d->type != FA_NORMAL) return;
  fa_ppd_add_sample(m->left_x, d, 2);
  // The right end sampled is that of l, the line left behind. Only now is it known not to be the
  // paragraph's last line, whose right end says nothing about the margin.
  if (d->jrule == FA_RAGGED || d->jrule == -2) fa_ppd_add_right_end(l->right_x, fa_line_end_if_joined(l), d);
  if (d->jrule == FA_FLUSH || d->jrule == -2) fa_ppd_add_sample(l->right_x, d, 4);
  const KDL_DOC_LINE* after = fa_next_live(m);
  // The distance below belongs to the paragraph's last line, so it is measured again from m; -2
  // says that no live line follows.
  d->mnspbelow = after ? int16_t(after->baseline - m->baseline) : -2;
}
