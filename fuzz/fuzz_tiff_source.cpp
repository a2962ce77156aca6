// fuzz_tiff_source.cpp: a TIFF file in memory read through a TIFF image
// source token as the client library does: every page read (strips
// loaded, buffer sized), and on each page the sub-picture list walked
// with its information read, each picture written to a file token, and
// the Software string copied.
#include <cstdint>
#include <vector>

#include "imgfmt.h"
#include "krelapi.h"
#include "mem_stream.h"

namespace {

// A token in the table over a memory stream.
int32_t mem_token(mem_file *f, int32_t kind) {
  int32_t n = tok_alloc();
  io_token *t = tok_get(n);
  t->free_flag = 0;
  t->kind = kind;
  t->stream = &f->st;
  return n;
}

void drop_token(int32_t n) {
  io_token *t = tok_get(n);
  tok_free_mem(t->buffer);
  t->buffer = nullptr;
  if (t->release != nullptr)
    t->release(t->extra);
  t->release = nullptr;
  t->extra = nullptr;
  t->stream = nullptr;
  tok_release_slot(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  session_record s{};
  mem_file f(std::vector<uint8_t>(data, data + size));
  mem_file out;
  int32_t n = mem_token(&f, KREL_TOKEN_FILE_READ);
  int32_t o = mem_token(&out, KREL_TOKEN_FILE_CREATE);
  io_token *t = tok_get(n);
  t->format = 77;
  t->page_reader = tiff_src_open_page;
  t->release = tiff_src_close;
  tiff_probe(t);
  for (int page = 0; page < 64; page++) {
    acq_params p{};
    int32_t kind = 0;
    if (tiff_src_open_page(&s, &p, t, &kind) != 0)
      break;
    if (udGPSPictList(&s, n) == 0) {
      for (int i = 0; i < 64 && udGNxtPSPict(&s, n) == 0; i++) {
        int32_t v[6], jpeg;
        udGPSPictInf(&s, n, v, &jpeg);
        out.data.clear();
        out.pos = 0;
        udWPSPict(&s, n, o);
      }
    }
    char soft[40];
    udSoftStrng(&s, n, soft, sizeof soft);
  }
  drop_token(o);
  drop_token(n);
  return 0;
}
