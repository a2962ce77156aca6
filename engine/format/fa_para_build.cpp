// fa_para_build.cpp: paragraph building, the justification runs, the
// segmentation search over the chains of hypotheses, pruning and commit.
//
//   building:  fa_paragraphs_build, fa_paragraphs_assemble, fa_jrule_runs
//   arrays:    fa_para_array_new, fa_para_array_free, fa_para_array_copy
//   search:    fa_search, fa_segment_search, fa_segment_score,
//              fa_right_edge_compare, fa_para_centred,
//              fa_para_find_earlier_similar, fa_permanent_rank_penalty
//   result:    fa_segment_prune, fa_paragraphs_commit
//
// The enumeration keeps its own stack of entries (one frame a paragraph of
// the chain), so a region of many lines cannot exhaust the call stack.
#include <format/para.h>

#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>

#include <algorithm>
#include <vector>

// Search state shared by enter, enumerate, run_pass, fa_segment_score and
// fa_para_find_earlier_similar. chain is the hypothesis list being tried and best the highest
// scoring one so far, both ended by a null. fa_paragraphs_assemble allocates the two arrays, and
// each of its exits after that frees them and sets the pointers back to null.
FA_SEARCH fa_search = {};

namespace {

bool cancelled() { return (uint32_t(eng_status_get(STATUS_STATE)) & STATE_PAGE_TEXT) != 0; }

bool one_line(const KDL_PARA* h) { return h->current_line == h->entry->first_line; }

// Takes the highest line number rather than the number of nodes, so an array sized from it still
// fits when numbers are skipped.
int line_count_of(const KDL_DOC_REGION* g) {
  int n = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) n = std::max<int>(n, l->line_number);
  return n;
}

}  // namespace

// ---- building ----

void fa_paragraphs_build(KDL_DOC_REGION* g) {
  KDL_DOC_LINE* first = fa_first_shown(g);
  if (!first) return;
  if (!fa_paragraph_get(first, FA_NORMAL)) return;
  // e->next and h->next are read after the inner work, so entries and hypotheses linked further
  // back while a paragraph is decided or extended are still visited.
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    for (KDL_PARA* h = e->paras; h; h = h->next) {
      while (!h->ended) {
        fa_para_decide(h);
        if (h->ended) break;
        KDL_DOC_LINE* at = h->current_line;
        if (fa_next_shown(at)) fa_paragraph_extend(h);
        // Without progress the while loop would spin forever, so a hypothesis whose current line
        // did not move is closed. This also covers the last shown line, where no extension is
        // tried.
        if (h->current_line == at) h->ended = 1;
      }
    }
  }
}

// Spreads known justification rules to undecided descriptors (jrule -2). Complete paragraphs with
// the same rule form a run, which undecided ones do not break. For flush, -2, flush, ragged the
// first run covers the first three and the second starts at the ragged one.
void fa_jrule_runs(KDL_DOC_REGION* g) {
  // The complete paragraphs in list order.
  std::vector<KDL_PARA*> complete;
  int reach = -1;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
    for (KDL_PARA* h = e->paras; h; h = h->next) {
      if (fa_para_decision(h) == -4 && e->first_line->line_number > reach) complete.push_back(h);
      if (h->current_line) reach = std::max<int>(reach, h->current_line->line_number);
    }
  bool seen_flush = false, seen_ragged = false;
  size_t i = 0;
  while (i < complete.size()) {
    while (i < complete.size() && complete[i]->descriptor->jrule == -2) ++i;
    if (i == complete.size()) break;
    KDL_PARA* first = complete[i];
    const int16_t j = first->descriptor->jrule;
    KDL_PARA* last = first;
    size_t k = i + 1;
    for (; k < complete.size(); ++k) {
      const int16_t jk = complete[k]->descriptor->jrule;
      if (jk == j)
        last = complete[k];
      else if (jk != -2)
        break;
    }
    (j == FA_FLUSH ? seen_flush : seen_ragged) = true;
    // The fill covers every hypothesis of the entries in the run's line range, not just the
    // complete ones collected above.
    const int upto = last->current_line->line_number;
    for (KDL_PARA_ENTRY* e = first->entry; e && e->first_line->line_number <= upto; e = e->next)
      for (KDL_PARA* h = e->paras; h; h = h->next)
        if (h->descriptor->jrule == -2) fa_ppd_set_jrule(h->descriptor, j);
    i = k;
  }
  // The leftovers get a rule when the region showed exactly one kind. With both kinds or neither
  // there is no basis for a choice and they stay at -2.
  if (seen_flush == seen_ragged) return;
  const int j = seen_flush ? FA_FLUSH : FA_RAGGED;
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next)
    for (KDL_PARA* h = e->paras; h; h = h->next)
      if (h->descriptor->jrule == -2) fa_ppd_set_jrule(h->descriptor, j);
}

// ---- arrays ----

namespace {
// Paragraphs of a chain start on strictly later lines, so numbers 0 to n allow at most n + 1 of
// them. The other slot holds the closing null.
int32_t array_size(const KDL_DOC_REGION* g) { return line_count_of(g) + 2; }
}  // namespace

KDL_PARA** fa_para_array_new(const KDL_DOC_REGION* g) {
  return static_cast<KDL_PARA**>(fa_alloc(size_t(array_size(g)) * sizeof(KDL_PARA*)));
}

void fa_para_array_free(KDL_PARA** array) { mem_free(array); }

// Copies up to and including the null and checks no bounds, so both arrays must be sized for the
// same region.
void fa_para_array_copy(KDL_PARA** to, KDL_PARA* const* from) {
  int i = 0;
  for (; from[i]; ++i) to[i] = from[i];
  to[i] = nullptr;
}

// ---- scoring ----

int fa_para_centred(const KDL_PARA* h) {
  // The line flag settles it at once. Otherwise just a one-line paragraph can qualify, and it
  // needs a second live line of the region that is marked centred and matches it.
  const KDL_DOC_LINE* l = h->current_line;
  if (l->line_flags & DOC_LINE_CENTRED) return 1;
  if (!one_line(h)) return 0;
  for (const KDL_DOC_LINE* x = fa_first_live(l->region); x; x = fa_next_live(x))
    if (x != l && x->centred && fa_centred_like(l, x)) return 1;
  return 0;
}

// Looks at the chain members ahead of para. One that shares para's own descriptor is not a match,
// and outside a search, when chain is null, the answer is null.
KDL_PARA* fa_para_find_earlier_similar(const KDL_PARA* para) {
  if (!fa_search.chain) return nullptr;
  for (int i = 0; i < fa_search.size && fa_search.chain[i] && fa_search.chain[i] != para; ++i) {
    KDL_PARA* e = fa_search.chain[i];
    if (e->descriptor != para->descriptor && fa_ppd_similar(e->descriptor, para->descriptor)) return e;
  }
  return nullptr;
}

// Costs 2 when more permanent descriptors have a larger inst than a smaller one. With inst 9, 5
// and 1, the 5 has one on each side and costs nothing, while the 1 costs 2.
int fa_permanent_rank_penalty(const KDL_PPD* ppd) {
  int higher = 0, lower = 0;
  for (const KDL_PPD* c = doc_info.ppd_head; c; c = c->next) {
    if (c->inst > ppd->inst) ++higher;
    if (c->inst < ppd->inst) ++lower;
  }
  return higher > lower ? 2 : 0;
}

// Returns 0 when the edges agree or one is unknown (null or negative mean), 1 when b's mean lies
// left of a's, else -1. Swapping the arguments can change more than the sign: the slack is about
// four times wider when a is fztype 4 and b is not than when a is another type.
int fa_right_edge_compare(const KDL_PERMFZ* a, const KDL_PERMFZ* b) {
  if (!a || !b) return 0;
  const int32_t ma = fa_mean(a), mb = fa_mean(b);
  if (ma < 0 || mb < 0) return 0;
  bool agree;
  if (a->fztype == 4) {
    if (b->fztype == 4) {
      agree = fa_permfz_fits(int16_t(ma), b) && fa_permfz_fits(int16_t(mb), a);
    } else {
      int16_t lo, hi;
      fa_interval_of(b, &lo, &hi);
      const int32_t q = 2 * int32_t(fa_quarter_cells_to_len(16, b->font));
      agree = ma >= lo - q && ma <= hi + q;
    }
  } else {
    int16_t lo, hi;
    fa_interval_of(a, &lo, &hi);
    const int32_t w = fa_quarter_cells_to_len(16, a->font) >> 1;
    // Widening may leave the 16-bit range, so it is done in 32 bits and clamped before
    // fa_interval_near gets it.
    const int32_t wl = lo - w, wh = hi + w;
    if (b->fztype == 4)
      agree = mb >= wl && mb <= wh;
    else
      agree = fa_interval_near(int16_t(std::max<int32_t>(wl, -32768)),
                               int16_t(std::min<int32_t>(wh, 32767)), b) != 0;
  }
  if (agree) return 0;
  return mb < ma ? 1 : -1;
}

namespace {

// A one-line paragraph's right edge: a range of right ends of one sample.
KDL_PERMFZ edge_of(const KDL_DOC_LINE* l) {
  KDL_PERMFZ m{};
  m.perm_refs = -1;
  // Any type but 4 sends fa_right_edge_compare down its interval branch, which gives this single
  // sample some slack.
  m.fztype = 5;
  m.font = l->line_font;
  m.mn = m.mx = m.u = l->right_x;
  m.count = 1;
  m.xavg = l->right_x;
  return m;
}

bool fits(int16_t v, const KDL_PERMFZ* m) { return m && fa_permfz_fits(v, m); }

// Layout of the last multi-line paragraph in the chain, plus the furthest reaching one-line
// paragraph seen since. The pointers borrow from descriptors and lines, so an object must not
// outlive the scoring of one chain.
struct Consistency {
  const KDL_PERMFZ* right = nullptr;
  const KDL_PERMFZ* left = nullptr;
  const KDL_PERMFZ* first = nullptr;
  const KDL_PERMFZ* spacing = nullptr;
  bool indented = false;
  const KDL_DOC_LINE* pending = nullptr;

  void take_pending(const KDL_DOC_LINE* l) {
    if (!pending || pending->right_x < l->right_x) pending = l;
  }

  // Returns 0 or 40, however many conditions hold. A one-line paragraph has no reliable right edge
  // of its own, so it leaves the stored layout alone and at most becomes pending.
  int penalty(const KDL_PARA* h) {
    const KDL_PPD* d = h->descriptor;
    const KDL_PERMFZ* r = d->ppdfz[5] ? d->ppdfz[5] : d->ppdfz[4];
    const KDL_PERMFZ *f1 = d->ppdfz[1], *f2 = d->ppdfz[2];
    const KDL_DOC_LINE* l = h->current_line;
    int p = 0;
    if (one_line(h)) {
      if (right) {
        const KDL_PERMFZ t = edge_of(l);
        // A result above 0 means the line sticks out beyond the established right edge. A line
        // that stays inside it says nothing and is ignored.
        if (fa_right_edge_compare(&t, right) > 0) {
          if (pending && (fa_permfz_similar(f1, first) || fa_mean(first) < fa_mean(f1))) p = 40;
          take_pending(l);
        }
      } else {
        take_pending(l);
      }
      return p;
    }
    auto pending_right_of_r = [&]() {
      if (!pending) return false;
      const KDL_PERMFZ t = edge_of(pending);
      return fa_right_edge_compare(&t, r) > 0;
    };
    if (right) {
      if (pending_right_of_r()) {
        if (fits(pending->left_x, f1) || fa_mean(f1) < pending->left_x) p = 40;
      } else {
        const int c = fa_right_edge_compare(r, right);
        const bool s1 = fa_permfz_similar(f1, first) != 0;
        if (c > 0) {
          if (s1 || fa_mean(first) < fa_mean(f1)) p = 40;
        } else if (c < 0) {
          if (s1 || fa_mean(first) > fa_mean(f1)) p = 40;
        } else if (fa_spacing_regular(l)) {
          // With equal right edges the first line has to follow the left edge: if the left edge
          // moves, the first line must move the same way to avoid the 40.
          if (fa_permfz_similar(f2, left)) {
            if (!s1 && indented) p = 40;
          } else if (fa_mean(f2) < fa_mean(left)) {
            if (s1 || fa_mean(f1) > fa_mean(first)) p = 40;
          } else {
            if (s1 || fa_mean(f1) < fa_mean(first)) p = 40;
          }
        }
      }
    } else if (pending_right_of_r()) {
      if (fits(pending->left_x, f1) || fa_mean(f1) < pending->left_x) p = 40;
    }
    // Stored after a penalty too, so each multi-line paragraph is compared with its direct
    // predecessor and one change of layout is charged once.
    right = r;
    left = f2;
    first = f1;
    spacing = d->ppdfz[0];
    indented = !fa_permfz_similar(f1, f2);
    pending = nullptr;
    return p;
  }
};

}  // namespace

// Starts at 30000 and only subtracts, so a partial score below the best already settles that the
// chain loses. j stands in for the rule of descriptors still at -2.
int16_t fa_segment_score(int j) {
  int32_t score = 30000;
  int counted = 0;
  bool seen[3] = {};
  Consistency st;
  const KDL_DOC_REGION* g = fa_search.region;
  for (int i = 0; i < fa_search.size && fa_search.chain[i]; ++i) {
    KDL_PARA* h = fa_search.chain[i];
    const KDL_PPD* d = h->descriptor;
    const bool centred = fa_para_centred(h) != 0;
    if (!centred) ++counted;
    if (const KDL_PPD* p = fa_ppd_find_permanent(d)) {
      score -= fa_permanent_rank_penalty(p);
    } else {
      // A new descriptor costs 8 once permanent ones exist, and 16 more if it is neither centred
      // nor like an earlier one in the chain. The first of two similar new styles thus costs 24
      // and the second 8.
      if (doc_info.ppd_head) score -= 8;
      if (!centred && !fa_para_find_earlier_similar(h)) score -= 16;
    }
    if (d->type == FA_NORMAL) {
      const int jh = d->jrule != -2 ? d->jrule : j;
      const int other = jh == FA_FLUSH ? FA_RAGGED : FA_FLUSH;
      // Charged for each paragraph that follows one of the opposite rule: flush, ragged, ragged
      // costs 80. The range check also guards the index into seen.
      if (jh >= 1 && jh <= 2 && seen[other]) score -= 40;
      if (jh >= 1 && jh <= 2) seen[jh] = true;
      if (const KDL_PERMFZ* s0 = d->ppdfz[0]) {
        const KDL_PERMFZ* r = d->ppdfz[5] ? d->ppdfz[5] : d->ppdfz[4];
        // Same left edge and first line but a different right edge and line spacing. This has to
        // run before st.penalty, which overwrites the stored layout with this paragraph's.
        if (!one_line(h) && st.spacing && fa_permfz_similar(d->ppdfz[2], st.left) &&
            fa_permfz_similar(d->ppdfz[1], st.first) && fa_right_edge_compare(r, st.right) != 0 &&
            !fa_permfz_similar(s0, st.spacing))
          score -= 40;
      }
      const int pf = fa_font_valid(d->primfont) ? d->primfont : 0;
      if (d->mnspbelow != -2 && int32_t(d->mnspbelow) < 2 * int32_t(fa_fonts[pf].line_height) &&
          fa_next_live(h->current_line))
        score -= 10;
      // The last line of a justified paragraph normally stops short, so one that fills the measure
      // hints that the paragraph was cut too early.
      if (jh == FA_FLUSH && g && g->right_edge && fa_permfz_fits(h->current_line->right_x, g->right_edge))
        score -= 10;
      score -= st.penalty(h);
    }
    if (score < fa_search.best_score) return int16_t(score);
  }
  // Favours chains with fewer paragraphs: three that are not centred cost 12. A chain that only
  // ties with the best therefore does not replace it.
  if (score >= fa_search.best_score) score -= 4 * counted;
  return int16_t(std::max<int32_t>(score, -32768));
}

// ---- the search ----

namespace {

struct Frame {
  KDL_PARA* next;  // the next hypothesis of the entry to try
  int lim;         // largest current line number tried; -1 none
};

// The last shown line is accepted whatever the rules say, since a paragraph has to end there.
bool qualifies(const KDL_PARA* h, int j, const KDL_DOC_LINE* s) {
  return fa_para_end_decision(h, j) != -3 || h->current_line == s;
}

// One step of the enumeration at depth: a complete chain is scored, a cut
// off pass raises its best; otherwise the frame of the entry to extend.
bool enter(int depth, int j, const KDL_DOC_LINE* s, Frame* frame) {
  FA_SEARCH& st = fa_search;
  // A chain is counted only below the limit: the count never passes it.
  if (st.evaluated >= st.limit) {
    // Each step refused after the limit adds 100, up to 30000, without changing the stored chain.
    // A best of 29800 becomes 29900, then 30000, which favours the ragged pass when
    // fa_segment_search compares the two.
    if (j == FA_RAGGED && st.region->align_class != 1)
      st.best_score = int16_t(std::min<int32_t>(int32_t(st.best_score) + 100, 30000));
    return false;
  }
  KDL_PARA_ENTRY* start = st.region->paragraphs;
  if (depth > 0) {
    const int after = st.chain[depth - 1]->current_line->line_number;
    while (start && start->first_line->line_number <= after) start = start->next;
  }
  // No entry starts after the chain's last line, so the chain is finished and can be scored.
  if (!start) {
    st.evaluated++;
    const int16_t score = fa_segment_score(j);
    if (score > st.best_score) {
      fa_para_array_copy(st.best, st.chain);
      st.best_score = score;
    }
    return false;
  }
  KDL_PARA_ENTRY* e = start;
  // Entries without a usable hypothesis are passed over. The last entry is taken even so;
  // enumerate then finds nothing to try in it and the chain is dropped unscored.
  for (;; e = e->next) {
    bool any = false;
    for (const KDL_PARA* h = e->paras; h && !any; h = h->next) any = qualifies(h, j, s);
    if (any || !e->next) break;
  }
  int lim = -1;
  for (const KDL_PARA* h = e->paras; h; h = h->next)
    if (fa_para_end_decision(h, j) == -4 && (lim < 0 || h->current_line->line_number < lim))
      lim = h->current_line->line_number;
  frame->next = e->paras;
  frame->lim = lim;
  // A frame at this depth writes chain[depth + 1], so the search stops where that slot would fall
  // outside the array.
  return depth + 1 < st.size;
}

void enumerate(int j) {
  FA_SEARCH& st = fa_search;
  const KDL_DOC_LINE* s = fa_last_shown(st.region);
  std::vector<Frame> stack;
  stack.reserve(16);
  st.chain[0] = nullptr;
  Frame f{};
  if (enter(0, j, s, &f)) stack.push_back(f);
  while (!stack.empty()) {
    Frame& top = stack.back();
    KDL_PARA* h = top.next;
    while (h && !((top.lim < 0 || h->current_line->line_number <= top.lim) && qualifies(h, j, s)))
      h = h->next;
    if (!h) {
      stack.pop_back();
      continue;
    }
    // Must happen before the push below, which may move the stack's storage and leave top
    // dangling.
    top.next = h->next;
    const int depth = int(stack.size()) - 1;
    st.chain[depth] = h;
    // Hides members left over from a deeper branch, so the scorer stops at the current depth.
    st.chain[depth + 1] = nullptr;
    Frame nf{};
    if (enter(depth + 1, j, s, &nf)) stack.push_back(nf);
  }
}

void run_pass(int j, int cls) {
  FA_SEARCH& st = fa_search;
  st.best_score = 0;
  st.evaluated = 0;
  st.jrule = int16_t(j);
  // The pass that matches the region's alignment class may score 400 chains and the other 60, or
  // 1600 and 240 when out_kind is 2.
  st.limit = (cls == j ? 400 : 60) * (out_kind == 2 ? 4 : 1);
  st.best[0] = nullptr;
  enumerate(j);
  st.pass_evaluated[j] = st.evaluated;
  st.pass_limit[j] = st.limit;
  st.pass_best[j] = st.best_score;
}

}  // namespace

void fa_segment_search(KDL_DOC_REGION* g) {
  FA_SEARCH& st = fa_search;
  for (int j = 0; j < 3; ++j) st.pass_evaluated[j] = st.pass_limit[j] = st.pass_best[j] = 0;
  C_interact(1);
  if (cancelled()) return;
  KDL_PARA** local = fa_para_array_new(g);
  if (!local) return;
  st.region = g;
  run_pass(FA_RAGGED, g->align_class);
  // The flush pass reuses st.best, so the ragged result is set aside first. On a tie the ragged
  // chain wins and is copied back.
  fa_para_array_copy(local, st.best);
  const int16_t ragged = st.best_score;
  C_interact(1);
  if (cancelled()) {
    fa_para_array_free(local);
    return;
  }
  run_pass(FA_FLUSH, g->align_class);
  int chosen = FA_FLUSH;
  if (ragged >= st.best_score) {
    fa_para_array_copy(st.best, local);
    st.best_score = ragged;
    chosen = FA_RAGGED;
  }
  // Only descriptors of the winning chain take the chosen rule; those of rejected hypotheses stay
  // undecided.
  for (int i = 0; i < st.size && st.best[i]; ++i)
    if (st.best[i]->descriptor->jrule == -2) fa_ppd_set_jrule(st.best[i]->descriptor, chosen);
  fa_para_array_free(local);
}

// ---- pruning and commit ----

void fa_segment_prune(KDL_DOC_REGION* g, KDL_PARA* const* chain) {
  KDL_PARA_ENTRY** at = &g->paragraphs;
  while (*at) {
    KDL_PARA_ENTRY* e = *at;
    KDL_PARA* keep = nullptr;
    for (int i = 0; chain[i] && !keep; ++i)
      if (chain[i]->entry == e) keep = chain[i];
    if (!keep) {
      // Has to come before the entry is freed, as the line is reached through it.
      e->first_line->leading_tab_gap = nullptr;
      *at = doc_para_list_free(e);
      continue;
    }
    for (KDL_PARA* h = e->paras; h;) {
      KDL_PARA* n = h->next;
      if (h != keep) doc_para_link_free(h);
      h = n;
    }
    // keep may have stood in mid-list, so its old link could point to a freed hypothesis.
    keep->next = nullptr;
    e->paras = keep;
    at = &e->next;
  }
}

void fa_paragraphs_commit(KDL_DOC_REGION* g) {
  for (KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
    for (KDL_PARA* h = e->paras; h; h = h->next) {
      KDL_PPD* d = h->descriptor;
      if (!d || d->compid > 0) continue;
      // A matching permanent descriptor takes over and the paragraph is pointed at it; otherwise
      // the paragraph's own descriptor becomes permanent.
      if (KDL_PPD* p = fa_ppd_find_permanent(d)) {
        fa_ppd_absorb(d, p);
        h->descriptor = p;
      } else {
        fa_ppd_promote(d);
      }
      // Starts at the second line, so a gap on the paragraph's first line survives.
      for (KDL_DOC_LINE* l = e->first_line->next; l && l->line_number <= h->current_line->line_number;
           l = l->next)
        l->leading_tab_gap = nullptr;
    }
  }
}

// Order matters: rules are spread before the search scores them, and pruning leaves one hypothesis
// per entry before the tab and centring steps and the commit. Cancelling or running out of memory
// here leaves the paragraphs unpruned and uncommitted.
void fa_paragraphs_assemble(KDL_DOC_REGION* g) {
  if (!g->paragraphs) return;
  fa_jrule_runs(g);
  FA_SEARCH& st = fa_search;
  st.region = g;
  st.size = array_size(g);
  st.chain = fa_para_array_new(g);
  st.best = fa_para_array_new(g);
  if (!st.chain || !st.best) {
    fa_para_array_free(st.chain);
    fa_para_array_free(st.best);
    st.chain = st.best = nullptr;
    return;
  }
  fa_segment_search(g);
  // fa_segment_search returns nothing, so the status is read again before st.best is relied on.
  if (cancelled()) {
    fa_para_array_free(st.chain);
    fa_para_array_free(st.best);
    st.chain = st.best = nullptr;
    return;
  }
  if (!st.best[0]) {
    // No chain was complete: the paragraphs as they follow each other.
    int i = 0;
    // Takes the first hypothesis of an entry, then jumps to the first entry starting after its
    // current line. The bound keeps one slot for the closing null.
    for (KDL_PARA_ENTRY* e = g->paragraphs; e && i + 1 < st.size;) {
      st.best[i++] = e->paras;
      const int after = e->paras->current_line->line_number;
      while (e && e->first_line->line_number <= after) e = e->next;
    }
    st.best[i] = nullptr;
  }
  fa_segment_prune(g, st.best);
  fa_para_array_free(st.chain);
  fa_para_array_free(st.best);
  st.chain = st.best = nullptr;
  fa_tab_gaps(g);
  for (int k = 0; k < 3; ++k) {
    fa_centred_runs(g);
    fa_tab_gaps(g);
  }
  fa_paragraphs_commit(g);
  fa_tab_items(g);
}
