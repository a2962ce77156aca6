// region_out_stub.cpp: placeholder text output of regions until the
// document writers exist: it keeps a byte buffer that nothing fills yet and
// hands out what it holds. Graphics regions: region_image.cpp.
//
//   text:      out_region_reset, out_region_process, out_region_get,
//              out_region_text_free
#include <output/region_out.h>

#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/mem.h>
#include <core/values.h>
#include <page/region.h>

namespace {

void* out_alloc(size_t size) { return mem_alloc_nonfatal(size); }
void out_free(void* block) { mem_free(block); }

KDL_REGION_OUTPUT* output_new(int32_t kind, int handle, int32_t output_kind) {
  auto* out = static_cast<KDL_REGION_OUTPUT*>(mem_alloc_nonfatal(sizeof(KDL_REGION_OUTPUT)));
  if (!out) return nullptr;
  out->kind = kind;
  out->handle = handle;
  out->output_kind = output_kind;
  out->buf = BytebufNew(1024, 1024, out_alloc, out_free);
  if (!out->buf) {
    mem_free(out);
    return nullptr;
  }
  return out;
}

void output_free(int handle) {
  KDL_REGION* r = region_record(handle);
  if (!r || !r->output) return;
  auto* out = static_cast<KDL_REGION_OUTPUT*>(r->output);
  BytebufFree(out->buf);
  mem_free(out);
  r->output = nullptr;
}

bool iop_usable(const KDL_IOP* iop) { return iop && iop->write; }

}  // namespace

int out_region_reset(int handle, KDL_REGION* region, int32_t output_kind) {
  if (!region) return 0;
  out_region_text_free(handle);
  region->output = output_new(REG_KIND_TEXT, handle, output_kind);
  return 0;
}

int out_region_process(KDL_REGION_OUTPUT* out) {
  const uint32_t state = static_cast<uint32_t>(eng_status_get(STATUS_STATE));
  if ((state & STATE_PAGE_TEXT) || !out || !out->buf) return KDL_ERR_NOOUTPUT;
  // Format analysis of the region writes its text into out->buf here.
  return 0;
}

int32_t out_region_get(KDL_REGION_OUTPUT* out, int32_t count, const KDL_IOP* iop) {
  if (!out) return KDL_ERR_NOMORE;
  if (!iop_usable(iop)) return KDL_ERR_BADARG;
  int32_t n = 0;
  while (n < count) {
    if (iop->exhausted && iop->exhausted(iop->handle)) break;
    const int c = BytebufGetc(out->buf);
    if (c < 0) break;
    uint8_t byte = static_cast<uint8_t>(c);
    if (iop->write(&byte, 1, 1, iop->handle) < 1) {
      // The byte stays pending.
      BytebufSeek(out->buf, 0, -1, 1);
      break;
    }
    n++;
  }
  return n;
}

void out_region_text_free(int handle) { output_free(handle); }
