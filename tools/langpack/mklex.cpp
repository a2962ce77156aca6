// mklex: a lexicon image from a word list.
//
//   mklex [-o OUT] [LIST]
//
// LIST is a UTF-8 word list, one word a line (default the system's
// american-english). Words that start with a capital are names (class
// 0x8000), the others words of class 0x1. Prints the words taken and left
// out and the image size; writes the image to OUT (default american.lex).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lexwrite.h"

int main(int argc, char** argv) {
  std::string out = "american.lex", list = "/usr/share/dict/american-english";
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[++i];
    else
      list = argv[i];
  }
  std::ifstream in(list);
  if (!in) {
    std::fprintf(stderr, "mklex: cannot read %s\n", list.c_str());
    return 1;
  }
  std::vector<LexWord> words;
  std::string line, text;
  size_t bad = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!lex_latin1(line, &text)) {
      bad++;
      continue;
    }
    const unsigned char first = static_cast<unsigned char>(text[0]);
    const bool name = (first >= 'A' && first <= 'Z') || (first >= 0xC0 && first <= 0xDE);
    words.push_back({text, name ? 0x8000u : 0x1u});
  }
  LexOptions opt = lex_word_list_options();
  LexImage img = lex_build_image(words, opt);
  if (img.bytes.empty()) {
    std::fprintf(stderr, "mklex: the list does not fit an image\n");
    return 1;
  }
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char*>(img.bytes.data()), static_cast<std::streamsize>(img.bytes.size()));
  if (!o) {
    std::fprintf(stderr, "mklex: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("taken %u words, left out %zu, image %zu bytes (storage %u)\n", img.words,
              img.left_out.size() + bad, img.bytes.size(), img.storage_size);
  return 0;
}
