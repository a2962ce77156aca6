// fuzz_tagged: arbitrary bytes as tagged document text, fed character by
// character through the tokenizer and the record interpreter as the
// engine's document load feeds them, page after page (the tokenizer's
// buffer released after every page end or discard, as the load does).
//
// Input: the first byte picks the output kind (1, 2 or the structure kind
// 500) and whether a page image is present; the rest is the text. After
// the input the tree is dumped, the page released and the session ended;
// both pools of the document model must then be empty.
#include <cstddef>
#include <cstdint>

#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "format/format.h"
#include "output/text_out.h"
#include "page/region.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The fatal wait ends at once: the record is dropped and the text goes on.
int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(STATUS_STATE, -int32_t(STATE_FATAL));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) start();
  if (size == 0) return 0;
  static const uint16_t kinds[] = {1, 2, DOC_KIND_STRUCTURE};
  const uint8_t mode = data[0];
  check(out_session_start(1, "fuzz") == 0);
  eng_status_set(STATUS_STATE, (mode & 0x4) ? int32_t(STATE_PAGE_IMAGE) : -int32_t(STATE_PAGE_IMAGE));
  out_kind = kinds[mode % 3];
  for (size_t i = 1; i < size; ++i) {
    int r = doc_tok_feed(data[i]);
    if (r == -2 || r == -3) {
      doc_tok_free();
      doc_tree_dump(doc_page, sink, nullptr);
    }
  }
  doc_tok_free();
  doc_tree_dump(doc_page, sink, nullptr);
  out_kind = 1;
  doc_page_free(doc_page);
  fa_end_session(0);
  check(live(fa_pool_misc()) == 0);
  check(live(fa_pool_markup()) == 0);
  check(fa_fonts[0].column_width == 2540);
  for (int i = 1; i < FA_FONTS; ++i) check(fa_fonts[i].column_width == FA_EMPTY_FONT);
  return 0;
}
