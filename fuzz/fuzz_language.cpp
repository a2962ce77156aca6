// fuzz_language: D_AddLanguage and D_RemoveLanguage on arbitrary bytes.
//
// Input: a language pack, read through a byte-buffer KDL_IOP. A pack that
// loads classifies a box drawn from the input's first 32 bytes (a 16 by 16
// bitmap). After the load, whatever bit it left is removed, and every byte
// of language data must be back in the pools.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/box.h"
#include "recog/classify.h"
#include "recog/fragment.h"
#include "recog/guess.h"
#include "recog/lang.h"
#include "recog/span.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool setup() {
  KDL_HOST_SCRIPT script{0, 0, 1};
  host_script_install(&script);
  check(mem_init(1 << 28, 51200) == 0);
  check(eng_status_init() == 0);
  check(eng_values_reset() == 0);
  eng_opt_reset(eng_startup_options);
  check(rec_fragment_pools_init() == 0);
  check(span_pool_reset() != nullptr);
  check(cls_lang_pools_init() == 0);
  check(rec_guess_pool_init() == 0);
  rec_set_resolution(300, 300);
  return true;
}

// Classifies the box of one fragment drawn from 32 bytes of bitmap.
void classify_bitmap(const uint8_t* bits, size_t n) {
  KDL_FRAGMENT f{};
  f.box = {32767, 0, 32767, 0};
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const size_t i = size_t(y) * 2 + size_t(x / 8);
      if (i >= n || !(bits[i] & (0x80 >> (x % 8)))) continue;
      KDL_SPAN* s = span_take();
      if (!s) break;
      s->row = uint16_t(y), s->first = s->last = uint16_t(x);
      span_chain_append(&f.first_span, &f.last_span, span_number(s));
      f.box.top = std::min<int16_t>(f.box.top, int16_t(y));
      f.box.bottom = std::max<int16_t>(f.box.bottom, int16_t(y));
      f.box.left = std::min<int16_t>(f.box.left, int16_t(x));
      f.box.right = std::max<int16_t>(f.box.right, int16_t(x));
      f.pixels++;
    }
  if (f.first_span) {
    KDL_COMB comb{nullptr, &f};
    KDL_BOX box{};
    box.top = f.box.top, box.bottom = f.box.bottom, box.left = f.box.left, box.right = f.box.right;
    box.combs = &comb;
    int reason;
    cls_classify_char(&box, nullptr, int(bits[0] % 7), 0, &reason);
    check(reason >= 0 && reason <= 2);
    for (KDL_GUESS* g = box.guesses; g; g = g->next) check(g->score <= 5000 && (!g->next || g->next->score <= g->score));
    // The accent decision on the same box, read as e grave first.
    const uint8_t grave[2] = {0xE8, 0};
    rec_guess_add(&box, grave, nullptr, 5000, GSRC_CLASSIFIER);
    check(cls_classify_accent(&box) == 0);
    for (KDL_GUESS* g = box.guesses; g; g = g->next) check(g->score <= 5000 && (!g->next || g->next->score <= g->score));
    rec_guess_free_list(box.guesses);
    span_free_chain(f.first_span, f.last_span);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  (void)ready;
  std::vector<uint8_t> bytes(data, data + size);
  KDL_BYTEBUF buf;
  BytebufInit(&buf, bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  const int32_t rc = D_AddLanguage(&iop);
  const uint32_t bits = static_cast<uint32_t>(eng_status_get(14));
  if (rc > 0) check(bits == static_cast<uint32_t>(rc) && cls_lang_ready() == bits);
  if (rc > 0) classify_bitmap(data, std::min<size_t>(size, 32));
  if (rc <= 0) check(cls_lang_ready() == 0);
  if (bits) check(D_RemoveLanguage(static_cast<int32_t>(bits)) == 0);
  check(eng_status_get(14) == 0);
  check(mem_count_live(MEM_CAT_LANGUAGE) == 0);
  return 0;
}
