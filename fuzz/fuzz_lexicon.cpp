// fuzz_lexicon: lex_create on arbitrary bytes, then lookups, additions and
// the truncation back to the loaded image.
//
// Input: a lexicon image (read through a byte-buffer KDL_IOP). Its last
// 32 bytes also make the words looked up and added. The whole-word lookup
// (through the index of the loaded image) must answer as the walk
// character by character, before, during and after the additions; after
// the truncation every lookup must answer as before them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "recog/lang.h"
#include "recog/lexicon.h"
#include "../engine/recog/lexicon_index.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool setup() {
  KDL_HOST_SCRIPT script{0, 0, 1};
  host_script_install(&script);
  check(mem_init(1 << 28, 51200) == 0);
  check(eng_status_init() == 0);
  check(cls_lang_pools_init() == 0);
  return true;
}

int32_t known(KDL_LEXICON* lex, const std::string& w) {
  KDL_LEX_CURSOR c;
  if (!lex_cursor_at(&c, 0, lex)) return 0;
  const int32_t whole = lex_word_from(&c, reinterpret_cast<const uint8_t*>(w.c_str()));
  int32_t walked = 0;
  bool ok = true;
  for (unsigned char ch : w)
    if (!(ok = lex_match(ch, &c) != 0)) break;
  if (ok) walked = lex_word_classes(&c);
  check(whole == walked);
  return walked;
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
  KDL_LEXICON* lex = lex_create(&iop);
  if (lex) {
    lex_index_build(lex);  // as a long run of lookups builds it
    std::vector<std::string> words = {"a", "and", "hand", "Anne", "", "zz", "caf\xe9"};
    const size_t tail = size > 32 ? size - 32 : 0;
    for (size_t i = tail; i + 4 <= size; i += 4) words.push_back(std::string(data + i, data + i + 4));
    for (std::string& w : words) w = w.c_str();  // up to the first NUL
    std::vector<int32_t> before;
    for (const std::string& w : words) before.push_back(known(lex, w));
    if (lex_begin_additions(lex, 0, 8192)) {
      for (size_t i = 0; i < words.size(); i++) {
        lex_insert_word(reinterpret_cast<const uint8_t*>(words[i].c_str()), int32_t(i % 3 ? 1 << i : 0), lex, 0);
        for (const std::string& w : words) known(lex, w);
      }
    }
    check(lex_truncate(lex, 0) == 1);
    for (size_t i = 0; i < words.size(); i++) check(known(lex, words[i]) == before[i]);
    lex_destroy(lex);
  }
  check(mem_count_live(MEM_CAT_LANGUAGE) == 0);
  return 0;
}
