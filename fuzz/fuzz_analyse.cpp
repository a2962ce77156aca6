// fuzz_analyse: tagged document text into the document tree, then the page
// format analysis over it, page after page.
//
// Input: the first byte picks the analysis output kind (0, 1, 2, 3, 102),
// full (bit 0x8), the page-image flag of every page (bit 0x10), whether
// fonts are one class when their indexes agree modulo 4 (bit 0x20) and
// whether the cancel bit is set at the third progress call (bit 0x40) and
// whether each region's whites are classified and its tab stops found
// (bit 0x80: with bit 0x4 one range per region and the structure pass
// played by one tab set with a stop per word of the range's first line,
// each evaluated; without it the white channels, the structure pass, the
// review and the relations, every line but the last with the block mark,
// the structure pass finding the same tab sets with and without the kept
// measures of its search (in regions of up to 60 lines); then the tab-stop match of every line, the one-line row pass over a
// one-line paragraph per line no tab set covers, and the move of the
// region's relations into the session), and whether the session is of
// output kind 2, whose style lasts from page to page (bit 0x2); the rest
// is the text. Each page is analysed and dumped; without a cancel, the
// paragraphs of every region the analysis formatted cover each of its shown
// lines once, in line order, and a second run changes nothing. At the end
// the page is released and the session ended, and both pools of the
// document model must then be empty. The structure pass's depth is 0 after each region
// and no relation passes its limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/fa_layout.h"
#include "format/format.h"
#include "format/channels.h"
#include "format/para.h"
#include "format/relations.h"
#include "format/tabs.h"
#include "output/text_out.h"
#include "page/region.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int progress_calls = 0, cancel_at = 0;
int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  if (code == C_INTERACT_PROGRESS && ++progress_calls == cancel_at)
    eng_status_set(STATUS_STATE, STATE_PAGE_TEXT);
  return 0;
}
void* host_malloc(size_t n) { return __builtin_malloc(n); }
void host_free(void* p) { __builtin_free(p); }

bool started = false;
void start() {
  static const KDL_HOST host = {host_malloc, host_free, interact};
  eng_host_set(&host);
  check(mem_init(1 << 30, 1 << 20) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  check(region_init() == 0);
  out_format_hooks_install();
  check(fa_startup() == 0);
  started = true;
}

int live(int pool) {
  static int n;
  n = 0;
  mem_pool_for_each(pool, [](void*) { ++n; });
  return n;
}

size_t dumped;
void sink(void*, const char*, size_t n) { dumped += n; }
void text_sink(void* ctx, const char* t, size_t n) { static_cast<std::string*>(ctx)->append(t, n); }

int classes_mod4(int a, int b) { return (a & 3) == (b & 3) ? 0 : 1; }

int whole_region(KDL_DOC_LINE* line, KDL_RANGE** range, KDL_DOC_LINE** last) {
  *range = reinterpret_cast<KDL_RANGE*>(line);
  *last = fa_last_live(line->region);
  return *last != nullptr;
}

void first_line_columns(KDL_RANGE* range, KDL_TABSET_LIST* out) {
  KDL_DOC_LINE* first = reinterpret_cast<KDL_DOC_LINE*>(range);
  static KDL_TABSET s;
  s = KDL_TABSET{};
  s.first = s.last = first;
  for (KDL_DOC_LINE* l = fa_next_live(first); l; l = fa_next_live(l)) s.last = l;
  int16_t left = first->left_x;
  for (KDL_DOC_WHITE* w = first->first_white; s.count < FA_TAB_STOPS; w = w->next) {
    KDL_TABSET_STOP& t = s.stops[s.count++];
    t.left = left;
    t.right = w ? w->start : first->right_x;
    t.align_x = t.centre_x = -2;
    fa_stop_evaluate(&t, s.first, s.last->line_number);
    if (!w) break;
    left = w->end;
  }
  fa_tabset_store(&s, out);
}

void relations_within_limits(const KDL_RELATION* r, bool session) {
  for (int n = 0; r; r = r->next, ++n) {
    check(n < 100000);
    check(r->ncols <= FA_REL_COLS && r->ntpds <= FA_REL_TPDS && r->nsets <= FA_REL_SETS);
    check(!session || r->nsets == 0);
    for (int i = 0; i < r->ntpds; ++i) check(r->tpds[i] && (!session || r->tpds[i]->compid > 0));
  }
}

// The tab sets the structure pass finds over each range of the region,
// with the search's kept measures or (off) measuring every candidate anew.
std::string structure_sets(KDL_DOC_REGION* g, int off) {
  std::string t;
  fa_tabset_memo_off = off;
  for (KDL_DOC_LINE* line = fa_first_live(g); line;) {
    KDL_RANGE range;
    if (!fa_range_build(line, &range, 1) || !range.first || !range.last) {
      fa_range_free(&range);
      break;
    }
    KDL_TABSET_LIST out{};
    fa_structure_pass(&range, &out);
    for (int i = 0; i < out.count; ++i) {
      const KDL_TABSET* s = out.sets[i];
      t += std::to_string(s->first->line_number) + ".." + std::to_string(s->last->line_number) + " " +
           std::to_string(s->left) + ".." + std::to_string(s->right) + " " + std::to_string(s->flags) + ":";
      for (int k = 0; k < s->count; ++k) {
        const KDL_TABSET_STOP& p = s->stops[k];
        for (int v : {int(p.left), int(p.right), int(p.type), int(p.misfit), int(p.align_x), int(p.centre_x),
                      int(p.flags), int(p.leader[0]), int(p.leader[1])})
          t += " " + std::to_string(v);
      }
      t += "\n";
      fa_tabset_free(out.sets[i]);
    }
    KDL_DOC_LINE* next = fa_next_live(range.last);
    fa_range_free(&range);
    if (!next || next->line_number <= line->line_number) break;
    line = next;
  }
  fa_tabset_memo_off = 0;
  return t;
}

void tab_stops(KDL_DOC_REGION* g, uint8_t mode) {
  fa_item_text_pass(g);
  const FA_TAB_CALLS saved = fa_tab_calls;
  if (mode & 0x4) {
    fa_tab_calls.range_build = whole_region;
    fa_tab_calls.range_free = nullptr;
    fa_tab_calls.structure_pass = first_line_columns;
  } else {
    for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
      if (fa_next_live(l)) l->line_flags |= 0x8;
    // A cancel comes at a progress call, and the kept measures make fewer;
    // the search without them takes long on tall regions.
    int lines = 0;
    for (KDL_DOC_LINE* l = fa_first_live(g); l && lines <= 60; l = fa_next_live(l)) ++lines;
    if (!(mode & 0x40) && lines <= 60) check(structure_sets(g, 0) == structure_sets(g, 1));
  }
  fa_region_tab_pass(g);
  fa_tab_calls = saved;
  check(fa_structure_depth == 0);
  const KDL_TABSET_LIST* list = g->tab_descriptors;
  if (list) relations_within_limits(static_cast<const KDL_RELATION*>(list->relations), false);
  for (int i = 0; list && i < list->count; ++i)
    for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l)) {
      int index;
      fa_at_tab_stop(nullptr, l, list->sets[i], &index);
      check(index >= 0 && index <= list->sets[i]->count);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        fa_at_tab_stop(w, l, list->sets[i], &index);
        check(index >= 0 && index <= list->sets[i]->count);
      }
    }
  for (KDL_DOC_LINE* l = fa_first_live(g); l; l = fa_next_live(l))
    if (!(l->line_flags & DOC_LINE_SKIP)) fa_paragraph_get(l, FA_NORMAL);
  fa_one_line_rows(g);
  check(fa_structure_depth == 0);
  fa_rel_to_session(g);
  relations_within_limits(static_cast<const KDL_RELATION*>(doc_info.relation_head), true);
}

// Every shown line of a region this analysis formatted in one paragraph,
// in line order (`fresh` holds the ids of the regions it found unformatted).
void check_paragraphs(const KDL_DOC_PAGE* page, const bool* fresh) {
  for (const KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (g->region_id > 250 || !fresh[g->region_id]) continue;
    if (!(g->format_flags & 0x02) || !g->paragraphs) continue;
    const KDL_DOC_LINE* next = fa_first_shown(g);
    for (const KDL_PARA_ENTRY* e = g->paragraphs; e; e = e->next) {
      check(e->paras && !e->paras->next);
      check(e->first_line == next);
      const KDL_DOC_LINE* cur = e->paras->current_line;
      check(cur && cur->line_number >= e->first_line->line_number);
      next = fa_next_shown(cur);
    }
    check(next == nullptr);
  }
}

void analyse(uint8_t mode) {
  static const uint16_t kinds[] = {0, 1, 2, 3, 102};
  doc_page->image_flag = (mode & 0x10) ? 1 : 0;
  const uint16_t kind = out_kind;
  out_kind = kinds[mode % 5];
  bool fresh[251] = {};
  for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
    if (g->region_id <= 250 && !(g->format_flags & 0x02)) fresh[g->region_id] = true;
  fa_analyse_page(doc_page, (mode & 0x8) ? 1 : 0);
  if (!(mode & 0x40)) {
    // A second run of a whole analysis changes nothing.
    std::string before, after;
    doc_tree_dump(doc_page, text_sink, &before);
    fa_analyse_page(doc_page, (mode & 0x8) ? 1 : 0);
    doc_tree_dump(doc_page, text_sink, &after);
    check(before == after);
    check_paragraphs(doc_page, fresh);
  }
  if (mode & 0x80)
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) tab_stops(g, mode);
  out_kind = kind;
  eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
  doc_tree_dump(doc_page, sink, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  check(out_session_start((mode & 0x2) ? 2 : 1, "fuzz") == 0);
  fa_font_classes_differ = (mode & 0x20) ? classes_mod4 : nullptr;
  progress_calls = 0;
  cancel_at = (mode & 0x40) ? 3 : 0;
  for (size_t i = 1; i < size; ++i) {
    int r = doc_tok_feed(data[i]);
    if (r == -2 || r == -3) {
      doc_tok_free();
      if (r == -2) analyse(mode);
    }
  }
  doc_tok_free();
  analyse(mode);
  doc_page_free(doc_page);
  fa_end_session(0);
  check(live(fa_pool_misc()) == 0);
  check(live(fa_pool_markup()) == 0);
  return 0;
}
