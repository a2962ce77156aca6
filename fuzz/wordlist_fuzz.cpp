// fuzz_wordlist: the server's word-list loader and tag/value map.
//
// Input: byte 0 picks the part. Even: the rest is a word list, cut into
// blocks whose sizes the next bytes give (1..64), ended by the empty block.
// Odd: the rest is value items of 12 bytes {tag, value, length (low 8
// bits)} mapped into objects and back, in either kingdom.
#include "core/mem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api.h"
#include "api/engine.h"
#include "api_lang.h"
#include "lcwrite.h"
#include "lexwrite.h"
#include "server.h"

namespace {

bool start(void) {
  init_params p{16384, 0, 0, 0, 1};
  if (tp_initialize(&p) != 0) return false;
  char dir[] = "/tmp/fuzz_wordlist_XXXXXX";
  if (!mkdtemp(dir)) return false;
  const std::string path = std::string(dir) + "/english.lc";
  LcPack pack = lc_minimal_pack(0);
  pack.lexicon = lex_build_image({{"abandon", 1}, {"stab", 1}, {"dust", 1}}).bytes;
  const std::vector<uint8_t> bytes = lc_write_pack(pack);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (api_lang_scan((std::string(dir) + "/").c_str()) != 1) return false;
  return tp_load_language(1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = start();
  if (!started || size < 1) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;
  if ((mode & 1) == 0) {
    api_lex_reset();
    context_reset(CTX_NONE);
    if (tp_load_lex() != 1) return 0;
    size_t at = 0, cut = 0;
    while (at < size) {
      size_t n = size_t(data[cut % size] % 64) + 1;
      cut++;
      if (n > size - at) n = size - at;
      if (addlexlist(data + at, int32_t(n)) != 0) break;
      at += n;
    }
    addlexlist(nullptr, 0);
    context_reset(CTX_NONE);
    return 0;
  }
  const int32_t kingdom = (mode >> 1) & 1;
  const size_t count = size / 12 < 32 ? size / 12 : 32;
  if (count == 0) return 0;
  std::vector<value_item> items(count);
  std::vector<std::vector<uint8_t>> buffers(count);
  for (size_t i = 0; i < count; i++) {
    int32_t w[3];
    std::memcpy(w, data + 12 * i, 12);
    items[i].tag = w[0];
    items[i].value = w[1];
    items[i].length = w[2] & 0xFF;
    if (w[2] & 0x100) items[i].length = -items[i].length;
    if (items[i].length > 0) {
      buffers[i].assign(size_t(items[i].length), uint8_t('a' + i));
      items[i].data = buffers[i].data();
    }
  }
  TAGOBJ* objects = Mtagobjs_from_tagvals(int32_t(count), items.data(), kingdom, mode & 4 ? 1 : 0);
  if (objects) {
    Ctagobjs_to_tagvals(int32_t(count), objects, items.data(), kingdom);
    free_tagobjs(int32_t(count), objects);
  }
  return 0;
}
