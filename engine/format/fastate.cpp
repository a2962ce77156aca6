// fastate.cpp: the document record shared by the tree and format analysis,
// the font table, the two pools of format analysis, and the start-up and
// end-of-session resets.
//
//   pools:     fa_pools_create, fa_alloc, fa_markup_alloc, fa_markup_free,
//              fa_strdup
//   resets:    fa_startup, fa_end_session, style_model_clear, fa_state_reset,
//              doc_page_init, fa_font_table_reset
//   output:    fa_output_hooks_set
#include <format/format.h>
#include <format/relations.h>
#include <format/tabs.h>

#include "format_int.h"

#include <core/mem.h>

#include <cstring>

// Keeps the document record, the current page and the two pools that format analysis shares, and
// brings them to a known empty state when a session starts and ends. fa_startup must come first,
// because fa_alloc and fa_markup_alloc return null until the pools exist. It nulls the list heads
// outright, whereas fa_end_session first has style_model_clear release what hangs from them.
// Document output is reached only through a table of optional hooks, each tested before its call.
KDL_DOC_INFO doc_info;
KDL_FONT_ENTRY* fa_fonts = doc_info.fonts;
static KDL_DOC_PAGE the_page;
KDL_DOC_PAGE* doc_page = &the_page;

namespace {

int pool_markup = 0;
int pool_misc = 0;
FA_OUTPUT_HOOKS out_hooks{};

}  // namespace

void fa_output_hooks_set(const FA_OUTPUT_HOOKS* hooks) {
  // The table is copied, so the caller's need not outlive the call; null removes every hook.
  out_hooks = hooks ? *hooks : FA_OUTPUT_HOOKS{};
}

void fa_out_byte_proc_clear(void) {
  if (out_hooks.byte_proc_clear) out_hooks.byte_proc_clear();
}

// ---- pools ----

int fa_pools_create(void) {
  pool_markup = mem_pool_create("white markup", MEM_CAT_FORMAT, 0, int32_t(sizeof(KDL_DOC_WHITE)),
                                60, nullptr);
  pool_misc = mem_pool_create("fa miscellaneous", MEM_CAT_FORMAT, -1, -1, -1, nullptr);
  // A zero handle counts as refusal, and both pools are needed for success.
  return pool_markup && pool_misc ? 0 : KDL_FA_NOPOOL;
}

int fa_pool_misc(void) { return pool_misc; }
int fa_pool_markup(void) { return pool_markup; }

void* fa_alloc(size_t n) {
  if (!pool_misc) return nullptr;
  // A request for 0 bytes takes 1, so a null result means refusal and not an empty request.
  void* p = mem_pool_alloc_size(pool_misc, n ? n : 1);
  if (p) memset(p, 0, n);
  return p;
}

void* fa_markup_alloc(void) {
  if (!pool_markup) return nullptr;
  void* p = mem_pool_alloc(pool_markup);
  if (p) memset(p, 0, sizeof(KDL_DOC_WHITE));
  return p;
}

void fa_markup_free(void* white) {
  if (white) mem_pool_free(pool_markup, white);
}

char* fa_strdup(const char* s, size_t max) {
  if (!s) return nullptr;
  // At most max bytes are read, so s may lack a terminator within them. With max 4, "abcdef" gives
  // n = 4 and a 5-byte block, whose last byte is already 0 from fa_alloc.
  size_t n = strnlen(s, max);
  char* c = static_cast<char*>(fa_alloc(n + 1));
  if (c) memcpy(c, s, n);
  return c;
}

// ---- resets ----

void fa_font_table_reset(void) {
  for (KDL_FONT_ENTRY& f : doc_info.fonts) {
    f.name[0] = 0;
    f.column_width = FA_EMPTY_FONT;
    f.line_height = f.measure1 = f.measure2 = f.measure3 = f.pitch = -2;
    // The fields are unsigned, so they hold 65534; comparing them with a plain -2 would fail
    // without the same cast.
    f.style = f.second_style = uint16_t(-2);
    f.flags = 0;
    f.point_size = 0;
  }
  // Entry 0 is filled after the loop, which would otherwise overwrite it with the empty marks.
  KDL_FONT_ENTRY& d = doc_info.fonts[0];
  strcpy(d.name, "<DEFAULT>");
  d.style = 1;
  d.column_width = 2540;
  d.pitch = 10;
  d.point_size = 10;
  d.line_height = 41;
  d.width = 100;
  doc_info.highest_font = 0;
  doc_info.font_base = 0;
  doc_info.cfont = 0;
}

void fa_state_reset(KDL_DOC_INFO* info) {
  info->document_name[0] = 0;
  info->descriptor_counter = 0;
  info->document_flags = 0;
  info->header_flag = 0;
  info->output_kind = 0;
  info->cfz_bpvsp = nullptr;
  info->mrnpnbi_lmarg = info->mrnpnbi_rmarg = nullptr;
  info->bi = 0;
  info->scale_mode = 1;
  info->pv_primfont = -2;
  info->pgwd = info->pght = -2;
  info->pgTopMarg = info->pgBotMarg = info->pgLMarg = info->pgRMarg = -2;
  // The pointer is dropped, not freed, hence fa_end_session calls doc_page_layouts_free before
  // this.
  info->page_layouts = nullptr;
  fa_font_table_reset();
}

// Frees nothing: lists still hanging from the page would be lost.
void doc_page_init(KDL_DOC_PAGE* page) {
  page->page_number = 0;
  page->orientation = 0;
  page->page_mark = 0;
  page->first_region = page->last_region = nullptr;
  page->first_graphic = page->last_graphic = nullptr;
  page->first_rule = page->last_rule = nullptr;
  page->first_table = page->last_table = nullptr;
  page->skew = 0;
  page->origin_x = page->origin_y = 0;
  page->width = page->height = 0;
  for (int16_t& w : page->layout_words) w = 0;
  page->frame_left = page->frame_right = page->zone_top = page->zone_bottom = 0;
  page->graphics_left = page->graphics_right = page->graphics_top = page->graphics_bottom = 0;
  page->body_top = page->body_bottom = page->header_top = page->footer_bottom = 0;
  page->lines_relative = 0;
  page->analysed = 0;
}

void style_model_clear(void) {
  // The page's paragraph records and tab sets go first: their page-local
  // descriptors share permanent measures that the clear frees.
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
    while (g->paragraphs) g->paragraphs = doc_para_list_free(g->paragraphs);
    fa_tabset_list_free(g->tab_descriptors);
    // The region stays on the page, so a stale pointer here would be freed again by the next
    // clear.
    g->tab_descriptors = nullptr;
  }
  fa_permfz_reset();
  fa_ppd_list_free();
  fa_tpd_list_free();
  fa_relation_list_free();
}

int fa_startup(void) {
  if (fa_pools_create() != 0) return KDL_FA_NOPOOL;
  fa_fonts = doc_info.fonts;
  fa_state_reset(&doc_info);
  doc_page = &the_page;
  doc_info.page = doc_page;
  doc_page_init(doc_page);
  doc_tok_reset();
  for (KDL_PERMFZ*& l : doc_info.measure_lists) l = nullptr;
  doc_info.relation_head = doc_info.relation_tail = nullptr;
  doc_info.ppd_head = doc_info.ppd_tail = nullptr;
  doc_info.tpd_head = doc_info.tpd_tail = nullptr;
  fa_tolerance_normal();
  doc_reader_reset();
  doc_info.header_flag = 0;
  fa_font_table_reset();
  return 0;
}

void fa_end_session(int flag) {
  style_model_clear();
  doc_page_layouts_free();
  fa_font_table_reset();
  fa_state_reset(&doc_info);
  doc_reader_reset();
  doc_info.header_flag = 0;
  if (out_hooks.reset) out_hooks.reset(flag);
  // Flag 0 skips this hook, though the reset hook still gets it. Running last keeps the resets
  // above from wiping anything the hook stores in the record.
  if (flag != 0 && out_hooks.style_read) out_hooks.style_read(flag);
}
