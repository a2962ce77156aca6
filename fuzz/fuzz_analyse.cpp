// fuzz_analyse: tagged document text into the document tree, then the page
// format analysis over it, page after page.
//
// Input: the first byte picks the analysis output kind (0, 1, 2, 3, 102),
// full (bit 0x8), the page-image flag of every page (bit 0x10), whether
// fonts are one class when their indexes agree modulo 4 (bit 0x20) and
// whether the cancel bit is set at the third progress call (bit 0x40); the
// rest is the text. Each page is analysed and dumped; at the end the page is
// released and the session ended, and both pools of the document model
// must then be empty.
#include <cstddef>
#include <cstdint>

#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/fa_layout.h"
#include "format/format.h"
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
  // The font classes' two values, so that the layout passes run.
  if (!fa_layout_calls.first_class) fa_layout_calls.first_class = [] { return 2; };
  if (!fa_layout_calls.const_69) fa_layout_calls.const_69 = [] { return 69; };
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

int classes_mod4(int a, int b) { return (a & 3) == (b & 3) ? 0 : 1; }

void analyse(uint8_t mode) {
  static const uint16_t kinds[] = {0, 1, 2, 3, 102};
  doc_page->image_flag = (mode & 0x10) ? 1 : 0;
  const uint16_t kind = out_kind;
  out_kind = kinds[mode % 5];
  fa_analyse_page(doc_page, (mode & 0x8) ? 1 : 0);
  out_kind = kind;
  eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
  doc_tree_dump(doc_page, sink, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  check(out_session_start(1, "fuzz") == 0);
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
