// fuzz_tiff.cpp: TIFF files as the client library reads them, in memory:
// the page chain walked with its strips loaded, every page's SubIFDs
// read as sub-pictures and written out, the Software string, and the
// walk to the last link.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imgfmt.h"
#include "mem_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mem_file f(std::vector<uint8_t>(data, data + size));
  tiff_dir_t d{};
  tiff_chain pages{};
  int32_t rc = tiff_read_header(&f.st, &d);
  while (rc == TRC_OK && d.next != 0 && tiff_chain_visit(&pages, d.next) == TRC_OK) {
    rc = tiff_read_next(&f.st, &d);
    if (rc != TRC_OK)
      break;
    if (tiff_alloc_strips(&f.st, &d, -1) == TRC_OK) {
      tiff_load_strips(&f.st, &d);
      tiff_free_strips(&d);
    }
    uint8_t soft[64];
    uint32_t n = sizeof soft;
    tiff_read_software(&f.st, &d, soft, &n);
    uint32_t subs[8];
    n = 8;
    if (tiff_read_subifds(&f.st, &d, subs, &n) == TRC_OK) {
      for (uint32_t i = 0; i < n; i++) {
        tiff_dir_t sub = d;
        sub.strip_offsets = sub.strip_counts = nullptr;
        int32_t jpeg = 0;
        tiff_read_sub_ifd(&f.st, &sub, subs[i], &jpeg);
        sub = d;
        sub.strip_offsets = sub.strip_counts = nullptr;
        mem_file out;
        tiff_write_picture(&f.st, &out.st, &sub, subs[i]);
      }
    }
  }
  tiff_chain_free(&pages);
  tiff_seek_last_link(&f.st);
  return 0;
}
