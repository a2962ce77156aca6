// fuzz_pagetext: arbitrary bytes as tagged document text loaded with
// D_LoadDocument in blocks of the size the input picks, and every page that
// completes written out: first its region text (the record stream's entry
// played by the target, drained in pieces), then its page text of the
// session's kind.
//
// Format analysis is played by the two layout passes for the page text
// (so its writers meet lines relative to their regions), by a tab set over
// the first two shown lines of every region whose box right edge is odd
// (a stop at the end of each of the first line's gaps, types in turn), and
// then by giving every other shown line a paragraph of its own (NORMAL or
// CENTERED by line number).
//
// Input: byte 0 the block size (1 to 32, low five bits) and the session
// kind (high three bits modulo 6: 1, 2, 3, 102, 103, 13), byte 1 switches (bit 0..4:
// engine values 23 = 1 + bit 0, 25, 26, 27, 28; bit 5 gives tables their
// grids from their coordinates; bit 6 marks zones for 'k' records; bit 7
// caps the page text record at 64 bytes); the rest is the text. At the end
// the session ends and both pools of the document model must be empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/fa_layout.h"
#include "format/format.h"
#include "format/tabs.h"
#include "output/region_out.h"
#include "output/text_out.h"
#include "page/region.h"
#include "page/region_output.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
  return 0;
}
void* host_malloc(size_t n) { return malloc(n); }
void host_free(void* p) { free(p); }

// A tab set over the region's first two shown lines, stored in its list.
KDL_TABSET* tabset_play(KDL_DOC_REGION* g) {
  KDL_DOC_LINE* a = fa_first_shown(g);
  KDL_DOC_LINE* b = a ? fa_next_shown(a) : nullptr;
  if (!a || !b || !a->first_white || g->tab_descriptors) return nullptr;
  KDL_TABSET set{};
  set.first = a;
  set.last = b;
  for (const KDL_DOC_WHITE* w = a->first_white; w && set.count < FA_TAB_STOPS; w = w->next) {
    KDL_TABSET_STOP& st = set.stops[set.count];
    st.left = w->end;
    st.right = w->next ? w->next->start : a->right_x;
    st.align_x = st.centre_x = -2;
    st.flags = FA_WHITE_TAB;
    st.leader[0] = w->leader_marks[0];
    st.leader[1] = w->leader_marks[1];
    st.type = int16_t(1 + set.count % 4);
    ++set.count;
  }
  for (KDL_DOC_LINE* l : {a, b})
    for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) w->flag_word |= FA_WHITE_TAB;
  g->tab_descriptors = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
  if (!g->tab_descriptors) return nullptr;
  set.descriptor = fa_tpd_new_local(0);
  KDL_TABSET* stored = fa_tabset_store(&set, g->tab_descriptors);
  if (!stored) fa_tpd_destroy(set.descriptor);
  return stored;
}

bool started = false;
int handle = 0;
void start() {
  static const KDL_HOST host = {host_malloc, host_free, interact};
  eng_host_set(&host);
  check(mem_init(1 << 30, 1 << 20) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  check(region_init() == 0);
  region_output_set(out_region_ops());
  out_format_hooks_install();
  check(fa_startup() == 0);
  handle = region_create_simple(252, 1, REG_KIND_TEXT);
  check(handle > 0);
  out_format_calls.analyse_page = [](KDL_DOC_PAGE* page, int full) {
    if (full) {
      fa_layout_pass(page);
      fa_page_layout(page);
    }
    for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
      KDL_TABSET* set = (g->box_right & 1) ? tabset_play(g) : nullptr;
      for (KDL_DOC_LINE* l = fa_first_shown(g); l; l = fa_next_shown(l))
        if (!set || l->line_number < set->first->line_number || l->line_number > set->last->line_number)
          fa_paragraph_get(l, (l->line_number & 1) ? FA_CENTERED : FA_NORMAL);
    }
    return 0;
  };
  out_format_calls.stream_region = [](int, uint16_t** finished) -> KDL_DOC_REGION* {
    static uint16_t done;
    done = 0;
    *finished = &done;
    return doc_page->first_region;
  };
  started = true;
}

int live(int pool) {
  static int n;
  n = 0;
  mem_pool_for_each(pool, [](void*) { ++n; });
  return n;
}

void* sys_alloc(size_t n) { return malloc(n); }
void sys_free(void* p) { free(p); }

// Grids for the page's tables from their own and their cells' coordinates.
void tables_lay_out(KDL_DOC_PAGE* page) {
  for (KDL_DOC_TABLE* t = page->first_table; t; t = t->next) {
    if (t->block) continue;
    int cols = 1 + (t->left & 0xFFFF) % 6, rows = 1 + (t->top & 0xFFFF) % 6;
    auto* b = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * size_t(cols + 1)));
    if (!b) continue;
    for (int i = 0; i <= cols; ++i) b[i] = t->left + 10 * i;
    t->block = b;
    t->words[0] = uint16_t(cols);
    t->words[1] = uint16_t(rows);
  }
  for (KDL_DOC_REGION* g = page->first_region; g; g = g->next) {
    if (!(g->region_flags & DOC_REGION_CELL)) continue;
    int16_t v[4] = {g->box_left, g->box_right, g->box_top, g->box_bottom};
    for (int k = 0; k < 4; ++k) g->measures[k] = int16_t((v[k] & 0xFF) % 8 - 1);
  }
}

int32_t session_kind = 1;

void page_out(uint8_t mode) {
  if (mode & 0x20) tables_lay_out(doc_page);
  if (mode & 0x40)
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
      g->region_flags |= DOC_REGION_KIND_RECORD;
      g->region_kind = uint16_t(g->box_left & 0xF);
      g->kind_word = uint16_t(g->box_top);
    }
  // Region text, drained in pieces.
  KDL_REGION* r = region_record(handle);
  doc_info.page_open = 1;  // the record stream's page, open while lines arrive
  out_region_reset(handle, r, session_kind);
  eng_status_set(STATUS_STATE, int32_t(STATE_REGION_TEXT));
  out_region_process(static_cast<KDL_REGION_OUTPUT*>(r->output));
  KDL_BYTEBUF* got = BytebufNew(1024, 1024, sys_alloc, sys_free);
  check(got != nullptr);
  KDL_IOP iop;
  SetIop(&iop, got, IOP_KIND_BYTEBUF);
  while (out_region_get(static_cast<KDL_REGION_OUTPUT*>(r->output), 7, &iop) > 0) {
  }
  eng_status_set(STATUS_STATE, -int32_t(STATE_REGION_TEXT));
  out_region_text_free(handle);
  doc_info.page_open = 0;
  // Page text into a growing or a small fixed record.
  BytebufFree(got);
  uint8_t small[64];
  KDL_BYTEBUF fixed;
  got = BytebufNew(1024, 1024, sys_alloc, sys_free);
  check(got != nullptr);
  if (mode & 0x80)
    BytebufInit(&fixed, small, sizeof small, 0), SetIop(&iop, &fixed, IOP_KIND_BYTEBUF);
  else
    SetIop(&iop, got, IOP_KIND_BYTEBUF);
  const int32_t n = D_GetPageText(&iop, session_kind, 1);
  check(n == -590 || n == -104 || n > 0);
  if (n > 0 && !(mode & 0x80)) check(got->write - got->read == n);
  BytebufFree(got);
  check(out_text_buffer == nullptr);
  check(doc_page->first_region == nullptr);
}

int32_t block_getc(void* h) { return BytebufGetc(static_cast<KDL_BYTEBUF*>(h)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  if (size < 2) return 0;
  const size_t block = 1 + (data[0] & 31);
  static const int32_t kinds[] = {1, 2, 3, 102, 103, 13};
  session_kind = kinds[(data[0] >> 5) % 6];
  const uint8_t mode = data[1];
  eng_values_reset();
  eng_value_set(23, 1 + (mode & 1));
  eng_value_set(25, (mode >> 1) & 1);
  eng_value_set(26, (mode >> 2) & 1);
  eng_value_set(27, (mode >> 3) & 1);
  eng_value_set(28, (mode >> 4) & 1);
  eng_status_set(STATUS_STATE, 0);
  check(out_session_start(session_kind, "fuzz") == 0);
  for (size_t at = 2; at < size; at += block) {
    eng_status_set(STATUS_STATE, int32_t(STATE_SESSION | STATE_ACQUISITION));
    KDL_BYTEBUF in;
    const size_t n = size - at < block ? size - at : block;
    BytebufInit(&in, const_cast<uint8_t*>(data + at), int32_t(n), int32_t(n));
    KDL_IOP iop;
    SetIop(&iop, &in, IOP_KIND_BYTEBUF);
    iop.getc = block_getc;
    int32_t flags = 0;
    // The rest of a block after a page end is not read: the next block
    // starts where this one was left.
    const int32_t rc = D_LoadDocument(&iop, &flags);
    check(rc == 0 || rc == -500);
    if (rc == -500) doc_page_release();
    if (flags & 2) page_out(mode);
  }
  doc_tok_free();
  doc_page_release();
  out_text_buffer_free();
  fa_end_session(0);
  eng_status_set(STATUS_STATE, 0);
  check(live(fa_pool_misc()) == 0);
  check(live(fa_pool_markup()) == 0);
  return 0;
}
