// lcpack: writes a minimal language pack, or loads a pack through the
// engine and prints what it holds.
//
//   lcpack write FILE [LANGUAGE]   a minimal complete pack for the number
//   lcpack show FILE               load it and print the loaded tables
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/iop.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/mem.h"
#include "core/values.h"
#include "lcwrite.h"
#include "recog/lang.h"
#include "recog/net.h"

namespace {

// Command-line tool with two modes chosen by main. Writing builds a minimal pack in memory and
// saves it in one go. Showing reads the file whole, sets up the engine's memory, values and
// language pools, loads the pack through D_AddLanguage and prints the tables from the global
// cls_lang, then removes the language and tears the engine down. Exit codes are 0 for success, 1
// for a failed operation and 2 for wrong usage.
int usage() {
  std::fprintf(stderr, "usage: lcpack write FILE [LANGUAGE] | lcpack show FILE\n");
  return 2;
}

int write_pack(const char* path, int language) {
  std::vector<uint8_t> bytes = lc_write_pack(lc_minimal_pack(language));
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "lcpack: cannot write %s\n", path);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("%s: %zu bytes, language %d\n", path, bytes.size(), language);
  return 0;
}

// A null net prints nothing, so a missing line in the output means the loaded language has no such
// net.
void print_net(const char* name, const KDL_NET* n) {
  if (!n) return;
  std::printf("net %s: %d layers, %d inputs, %d outputs, header %d\n", name, n->layers_n,
              n->inputs, n->outputs_n, n->header);
}

// Reads the global cls_lang, so it has to run after D_AddLanguage and before the language is
// removed.
void print_language() {
  const CLS_LANGUAGE& l = cls_lang;
  int upper = 0, lower = 0, digit = 0, handlers = 0;
  for (int c = 0; c < 256; c++) {
    upper += (l.char_class[c] & CHAR_UPPER) != 0;
    lower += (l.char_class[c] & CHAR_LOWER) != 0;
    digit += (l.char_class[c] & CHAR_DIGIT) != 0;
    // A negative handler means the character has no entry in the alternative map.
    handlers += l.handlers[c] >= 0;
  }
  std::printf("classes: %d upper, %d lower, %d digits\n", upper, lower, digit);
  std::printf("alternatives: universal %u, listed %u, forced %u, expansion rows %u\n",
              l.universal_len, l.listed_count, l.forced_count, l.expansion_count);
  for (int i = 0; i < 3; i++)
    std::printf("set %d: %u prototypes, tree of %u nodes\n", i, l.sets[i].count,
                l.sets[i].tree ? l.sets[i].nodes : 0);
  std::printf("alternative map: %d characters, %u texts\n", handlers, l.altmap_count);
  std::printf("pair rules: %u\n", l.pair_count);
  // The list ends at its first zero, or after 128 codes when it is full.
  int codes = 0;
  while (codes < 128 && l.fset[codes]) codes++;
  std::printf("code list: %d\n", codes);
  // The precision stops printing at six bytes, so the field needs no terminating zero.
  std::printf("defaults: %.6s\n", reinterpret_cast<const char*>(l.defaults));
  print_net("A", l.net_a);
  print_net("B", l.net_b);
}

int show_pack(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "lcpack: cannot read %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);

  host_script_install(nullptr);
  if (mem_init(-1, -1) != 0 || eng_status_init() != 0 || eng_values_reset() != 0 ||
      cls_lang_pools_init() != 0) {
    std::fprintf(stderr, "lcpack: engine set-up failed\n");
    return 1;
  }
  KDL_BYTEBUF buf;
  BytebufInit(&buf, bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  const int32_t rc = D_AddLanguage(&iop);
  std::printf("%s: D_AddLanguage = %d\n", path, rc);
  // Tables are printed even when the load reports no success, provided cls_lang.bit shows that a
  // language is in place.
  if (rc > 0 || cls_lang.bit) print_language();
  // The language is removed by its bit while the engine's memory still exists; with no bit set
  // there is nothing to remove and the step counts as passed.
  const int removed = cls_lang.bit ? D_RemoveLanguage(static_cast<int32_t>(cls_lang.bit)) : 0;
  mem_destroy_all();
  eng_host_set(nullptr);
  return rc > 0 && removed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // Without a number, or with text atoi cannot read, the language is 0.
  if (std::strcmp(argv[1], "write") == 0) return write_pack(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
  if (std::strcmp(argv[1], "show") == 0) return show_pack(argv[2]);
  return usage();
}
