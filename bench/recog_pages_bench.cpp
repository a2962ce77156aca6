// bench_recog_pages: each page of the whole-page check, ours from the first
// G4 byte handed to the acquisition to the page end of recognition in the
// started engine, the reference the wall time of the tesseract process on
// the same TIFF (OMP_THREAD_LIMIT=1). Also the pages' character error
// rates, floored at 0.05 for the ratio.
#include "bench_util.h"

#include "pages.h"
#include "ref.h"
#include "run.h"
#include "score.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main() {
  char dir_template[] = "/tmp/bench_recog_pages_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const char* what = "";
  if (pc_engine_start(KREL_ENGLISH_LC, &what) != 0) {
    std::fprintf(stderr, "bench_recog_pages: %s failed\n", what);
    pc_engine_stop();
    return 1;
  }
  std::vector<std::string> cer_lines, time_lines;
  for (const PC_PAGE_SPEC& spec : pc_pages()) {
    PC_PAGE page;
    if (!pc_page_render(spec, &page)) {
      bench::expect_same(false, std::string("drawing ") + spec.name);
      continue;
    }
    const std::string base = std::string(dir) + "/" + spec.name;
    std::vector<std::vector<uint8_t>> strips;
    int w = 0, h = 0, rps = 0;
    if (pc_write_g4((base + ".tif").c_str(), page) != 0 ||
        pc_read_g4_strips((base + ".tif").c_str(), &strips, &w, &h, &rps) != 0) {
      bench::expect_same(false, std::string("the TIFF of ") + spec.name);
      continue;
    }
    PC_READ read;
    int rc = 0;
    double ours = 1e30, ref = 1e30;
    std::string ref_text;
    for (int rep = 0; rep < 3; rep++) {
      ours = std::min(ours, bench::time_ns([&] { rc = pc_read_g4(strips, w, h, rps, PC_DPI, &read); }));
      long long ns = 0;
      if (rep < 2 && pc_tesseract(base + ".tif", base + ".ref", &ref_text, &ns) == 0) ref = std::min(ref, double(ns));
    }
    bench::expect_same(rc == 0, std::string("our reading of ") + spec.name);
    bench::expect_same(ref < 1e30, std::string("tesseract on ") + spec.name);
    const std::vector<uint32_t> truth = pc_from_utf8(page.truth);
    const double cer_ours = pc_score(truth, pc_from_engine(read.text)).cer;
    const double cer_ref = pc_score(truth, pc_from_utf8(ref_text)).cer;
    char line[160];
    std::snprintf(line, sizeof line, "cer_%s ours=%.2f ref=%.2f ratio=%.2f", spec.name, cer_ours, cer_ref,
                  std::max(cer_ours, 0.05) / std::max(cer_ref, 0.05));
    cer_lines.push_back(line);
    std::snprintf(line, sizeof line, "recognise_page_%s ours=%.0f ref=%.0f ratio=%.3f", spec.name, ours, ref,
                  ours / ref);
    time_lines.push_back(line);
    for (const char* ext : {".tif", ".ref.txt"}) unlink((base + ext).c_str());
  }
  pc_engine_stop();
  rmdir(dir);
  for (const std::string& l : cer_lines) std::printf("%s\n", l.c_str());
  for (const std::string& l : time_lines) std::printf("%s\n", l.c_str());
  return bench::exit_code();
}
