// bench_lexicon: lex_word_known against std::unordered_set<std::string>::find
// on the same words, the system word list's image loaded as a language's
// lexicon: list words (lexicon_known) and one-letter edits that are no
// words (lexicon_unknown). Results are compared before timing.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/iop.h"
#include "bench_util.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "lcwrite.h"
#include "lexwrite.h"
#include "recog/lang.h"
#include "recog/lexicon.h"

int main() {
  std::ifstream in("/usr/share/dict/american-english");
  std::vector<LexWord> list;
  std::string line, text;
  // Lines that lex_latin1 refuses and empty texts are left out; the code below relies on each word
  // having a first letter.
  while (std::getline(in, line))
    if (lex_latin1(line, &text) && !text.empty()) list.push_back({text, 1});
  if (list.empty()) {
    std::fprintf(stderr, "bench_lexicon: no american-english word list\n");
    return 1;
  }
  host_script_install(nullptr);
  if (mem_init(1 << 30, 51200) || eng_status_init() || eng_values_reset() || cls_lang_pools_init() ||
      lex_init()) return 1;
  LcPack p = lc_minimal_pack(0);
  p.lexicon = lex_build_image(list, lex_word_list_options()).bytes;  // as mklex builds it
  std::vector<uint8_t> bytes = lc_write_pack(p);
  KDL_BYTEBUF buf;
  BytebufInit(&buf, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  // The calls below pass 1 to lex_word_known and D_RemoveLanguage, so any other result ends the
  // run here.
  if (D_AddLanguage(&iop) != 1) return 1;

  // The image knows each word of a small first letter with a capital too.
  std::unordered_set<std::string> set;
  for (const LexWord& w : list) {
    set.insert(w.text);
    const unsigned char f = static_cast<unsigned char>(w.text[0]);
    // In Latin-1 a capital lies 32 below its small letter, as 0xE9 and 0xC9. 0xF7 is the division
    // sign and 0xFF has no capital there, so both are left out.
    if ((f >= 'a' && f <= 'z') || (f >= 0xE0 && f <= 0xFE && f != 0xF7))
      set.insert(char(f - 32) + w.text.substr(1));
  }
  // A fixed seed, so that each run over the same word list asks for the same words. Words are
  // drawn with replacement and may repeat.
  std::mt19937 rng(28);
  std::vector<std::string> known, unknown;
  while (known.size() < 20000) known.push_back(list[rng() % list.size()].text);
  while (unknown.size() < 20000) {
    std::string w = list[rng() % list.size()].text;
    // The new letter can equal the old one or make another word, so the edit counts only when the
    // set lacks it; otherwise a new word is drawn. The set must therefore already hold the
    // capitalised forms.
    w[rng() % w.size()] = char('a' + rng() % 26);
    if (!set.count(w)) unknown.push_back(w);
  }
  for (const auto* words : {&known, &unknown})
    for (const std::string& w : *words)
      if ((lex_word_known(1, reinterpret_cast<const uint8_t*>(w.c_str())) != 0) != (set.count(w) != 0)) {
        std::fprintf(stderr, "bench_lexicon: %s answered differently\n", w.c_str());
        return 1;
      }
  for (auto [name, words] : {std::pair{"lexicon_known", &known}, std::pair{"lexicon_unknown", &unknown}}) {
    // Storing the counts in a volatile keeps the compiler from dropping the lookups as unused.
    volatile long sink = 0;
    auto ours = [&] {
      long n = 0;
      for (const std::string& w : *words) n += lex_word_known(1, reinterpret_cast<const uint8_t*>(w.c_str())) != 0;
      sink = sink + n;
    };
    auto ref = [&] {
      long n = 0;
      for (const std::string& w : *words) n += set.find(w) != set.end();
      sink = sink + n;
    };
    const bench::Timing t = bench::interleaved(ours, ref, 3, 3, 5);
    // Each lambda goes through the whole list, so dividing by its 20000 words gives the time of
    // one lookup.
    bench::report(name, t.ours / double(words->size()), t.ref / double(words->size()));
  }
  D_RemoveLanguage(1);
  mem_destroy_all();
  return 0;
}
