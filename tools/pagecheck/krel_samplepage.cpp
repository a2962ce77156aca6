// krel_samplepage.cpp: draws the sample page scripts/run recognises: a
// paragraph of known text in a face the language pack is trained on, at
// 300 dpi, written as a G4 TIFF, and its text beside it when asked.
//
//   krel_samplepage PAGE.tif [TRUTH.txt]
#include "pages.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: krel_samplepage PAGE.tif [TRUTH.txt]\n");
    return 2;
  }
  PC_PAGE page;
  if (!pc_page_render(pc_sample_page(), &page)) {
    std::fprintf(stderr, "krel_samplepage: the page's face cannot be had\n");
    return 1;
  }
  if (pc_write_g4(argv[1], page) != 0) {
    std::fprintf(stderr, "krel_samplepage: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fprintf(f, "%s\n", page.truth.c_str()) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "krel_samplepage: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
