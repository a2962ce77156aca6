// fa_tpd.cpp: tab paragraph descriptors and their tab stops.
//
//   records:   fa_tpd_init, fa_tpd_init_local, fa_tabstop_init, fa_tpd_new_local
//   release:   fa_tpd_destroy, fa_tpd_unlink_destroy, fa_tpd_list_free
//   matching:  fa_tpd_match, fa_tpd_same, fa_tpd_find_permanent
//   merging:   fa_tpd_merge, fa_tpd_merge_destroy
//   style:     fa_tpd_alias_root
//
// A descriptor owns its stops; the measures are shared and counted (page
// references for page-local descriptors, permanent ones for the session's).
#include <format/relations.h>
#include <format/tabs.h>

#include <core/mem.h>

#include <algorithm>

namespace {

void list_unlink(KDL_TPD* t) {
  if (t->prev) t->prev->next = t->next;
  if (t->next) t->next->prev = t->prev;
  if (doc_info.tpd_head == t) doc_info.tpd_head = t->next;
  if (doc_info.tpd_tail == t) doc_info.tpd_tail = t->prev;
  t->next = t->prev = nullptr;
}

void list_push_head(KDL_TPD* t) {
  t->prev = nullptr;
  t->next = doc_info.tpd_head;
  if (doc_info.tpd_head) doc_info.tpd_head->prev = t;
  doc_info.tpd_head = t;
  if (!doc_info.tpd_tail) doc_info.tpd_tail = t;
}

bool in_list(const KDL_TPD* t) {
  for (const KDL_TPD* c = doc_info.tpd_head; c; c = c->next)
    if (c == t) return true;
  return false;
}

// A page-local measure merged into a permanent one, or the permanent made
// of it; the page reference the local descriptor held is given up.
void measure_fold(KDL_PERMFZ*& from, KDL_PERMFZ*& into) {
  if (into) {
    if (from->perm_refs < 0) fa_permfz_merge(from, into);
  } else {
    into = fa_permfz_make_permanent(from);
    into->perm_refs++;
  }
  if (into->page_refs > 0) into->page_refs--;
  from = nullptr;
}

}  // namespace

void fa_tpd_init(KDL_TPD* t) {
  t->next = t->prev = nullptr;
  t->relation = nullptr;
  t->ivspfz = nullptr;
  for (KDL_TABSTOP*& s : t->stops) s = nullptr;
  t->inst = 0;
  t->count = 0;
  t->primfont = t->underlined = t->first_super = t->bullet = -2;
}

void fa_tpd_init_local(KDL_TPD* t) {
  fa_tpd_init(t);
  t->compid = --doc_page->ppd_ids;
}

void fa_tabstop_init(KDL_TABSTOP* s) {
  s->measure = nullptr;
  s->tstype = -2;
  s->tsmxtancur = s->tsmxtacur = s->dtsmxccncur = s->dtsmxcccur = s->dtsmxrtncur = s->dtsmxrtcur = 0;
  for (int i = 0; i < 8; ++i) s->maxbetweencur[i] = s->maxbetweenncur[i] = -1;
  s->maxnextcol = 0;
  s->leader[0] = s->leader[1] = 0;
}

KDL_TPD* fa_tpd_new_local(int font) {
  auto* t = static_cast<KDL_TPD*>(fa_alloc(sizeof(KDL_TPD)));
  if (!t) return nullptr;
  fa_tpd_init_local(t);
  t->inst = 1;
  t->primfont = int16_t(font);
  return t;
}

void fa_tpd_destroy(KDL_TPD* t) {
  if (!t) return;
  fa_tpd_spacing_release(t);
  for (int i = 0; i < FA_TAB_STOPS; ++i) {
    if (!t->stops[i]) continue;
    fa_tabstop_measure_release(t, i);
    mem_free(t->stops[i]);
    t->stops[i] = nullptr;
  }
  mem_free(t);
}

void fa_tpd_unlink_destroy(KDL_TPD* t) {
  if (!t) return;
  fa_rel_forget_tpd(t);
  if (in_list(t)) list_unlink(t);
  fa_tpd_destroy(t);
}

// Every stop slot is freed, not only those below the count: a merge may
// have filled a slot past it.
void fa_tpd_list_free(void) {
  for (KDL_TPD* t = doc_info.tpd_head; t;) {
    KDL_TPD* n = t->next;
    for (KDL_TABSTOP*& s : t->stops) {
      mem_free(s);
      s = nullptr;
    }
    mem_free(t);
    t = n;
  }
  doc_info.tpd_head = doc_info.tpd_tail = nullptr;
}

int fa_tpd_match(const KDL_TPD* a, const KDL_TPD* b) {
  if (a->ivspfz && b->ivspfz && !fa_permfz_similar(a->ivspfz, b->ivspfz)) return 0;
  if (a->count != b->count) return 0;
  for (int i = 0; i < a->count && i < FA_TAB_STOPS; ++i) {
    const KDL_TABSTOP* sa = a->stops[i];
    const KDL_TABSTOP* sb = b->stops[i];
    if (!sa || !sb) return 0;
    if (sa->tstype != -2 && sb->tstype != -2 && sa->tstype != sb->tstype) return 0;
    if (sa->leader[0] != sb->leader[0] || sa->leader[1] != sb->leader[1]) return 0;
    if (sa->measure && sb->measure && !fa_permfz_similar(sa->measure, sb->measure)) return 0;
  }
  return 1;
}

int fa_tpd_same(const KDL_TPD* a, const KDL_TPD* b) {
  return a->primfont == b->primfont && fa_tpd_match(a, b);
}

KDL_TPD* fa_tpd_find_permanent(const KDL_TPD* t) {
  for (KDL_TPD* c = doc_info.tpd_head; c; c = c->next)
    if (fa_tpd_same(t, c)) return c;
  return nullptr;
}

void fa_tpd_merge(KDL_TPD* from, KDL_TPD* into) {
  if (from->ivspfz) measure_fold(from->ivspfz, into->ivspfz);
  for (int i = 0; i < FA_TAB_STOPS; ++i) {
    KDL_TABSTOP* f = from->stops[i];
    if (!f || !f->measure) continue;
    KDL_TABSTOP*& t = into->stops[i];
    if (t && t->measure) {
      t->lfcol = std::min(t->lfcol, f->lfcol);
    } else {
      auto* n = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
      if (!n) continue;
      mem_free(t);
      fa_tabstop_init(n);
      n->tstype = f->tstype;
      n->leader[0] = f->leader[0];
      n->leader[1] = f->leader[1];
      n->lfcol = f->lfcol;
      n->rtcol = f->rtcol;
      t = n;
    }
    measure_fold(f->measure, t->measure);
  }
  for (int i = 1; i < into->count && i < FA_TAB_STOPS; ++i) {
    KDL_TABSTOP* a = into->stops[i - 1];
    KDL_TABSTOP* b = into->stops[i];
    if (a && b && a->rtcol > b->lfcol) a->rtcol = b->lfcol;
  }
  if (into->underlined == -2) into->underlined = from->underlined;
  if (into->first_super == -2) into->first_super = from->first_super;
  if (into->bullet == -2) into->bullet = from->bullet;
  into->inst = uint16_t(into->inst + from->inst);
  if (in_list(into)) list_unlink(into);
  list_push_head(into);
}

void fa_tpd_merge_destroy(KDL_TPD* from, KDL_TPD* into) {
  fa_tpd_merge(from, into);
  fa_tpd_destroy(from);
}

// The session relation holding t, searched for the matching descriptor with
// the most uses (ties to the later one); none when that is t or has an
// alias root itself. The depth bound keeps a cycle of equal uses finite.
namespace {
KDL_TPD* alias_root(KDL_TPD* t, int depth) {
  const KDL_RELATION* r = fa_rel_session_of(t);
  if (!r || depth > FA_REL_TPDS) return nullptr;
  KDL_TPD* best = nullptr;
  unsigned bar = t->inst;
  for (int i = 0; i < r->ntpds; ++i) {
    KDL_TPD* c = r->tpds[i];
    if (!c || c->inst < bar || c->primfont != t->primfont || !fa_tpd_match(t, c)) continue;
    best = c;
    bar = c->inst;
  }
  if (!best || best == t || alias_root(best, depth + 1)) return nullptr;
  return best;
}
}  // namespace

KDL_TPD* fa_tpd_alias_root(KDL_TPD* t) { return t ? alias_root(t, 0) : nullptr; }
