// fuzz_recog_page: the first two bytes give the sides (8..263 by 8..263
// pixels), the rest the packed rows (cut or padded with white). Each page
// goes through the started engine as the whole-page check drives it; one
// with text regions must reach the page end (not a stop), and nothing of
// recognition may be left behind.
#include "run.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    const char* what = "";
    return pc_engine_start(nullptr, &what) == 0;
  }();
  if (!started) std::abort();
  if (size < 2) return 0;
  const int width = 8 + data[0], height = 8 + data[1];
  const size_t bytes = size_t((width + 7) / 8) * size_t(height);
  std::vector<uint8_t> rows(bytes, 0);
  std::memcpy(rows.data(), data + 2, std::min(bytes, size - 2));
  PC_READ read;
  if (pc_read_rows(rows.data(), width, height, 300, &read) != 0) return 0;
  const bool page_end = read.last == -6 || read.last == -7 || read.last == -8;
  if ((read.runs > 0 && (!page_end || read.stopped)) || read.live_after != 0) std::abort();
  return 0;
}
