// fuzz_train: D_LoadTraining fed arbitrary blocks in arbitrary pieces.
//
// Input: byte 0 chooses the piece size (1..255, 0 for 4096); the rest is
// the block. A block that loads is made again; that block must load too
// and make the same block once more.
#include "api/engine.h"
#include "api/iop.h"
#include "api/train.h"
#include "core/bytebuf.h"
#include "core/values.h"
#include "recog/template.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int32_t load(const std::vector<uint8_t>& block, size_t piece) {
  std::vector<uint8_t> copy(block);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  int32_t rc = 1;
  for (size_t at = 0; at < copy.size() && rc > 0; at += piece) {
    const size_t n = copy.size() - at < piece ? copy.size() - at : piece;
    rc = D_LoadTraining(int32_t(n), &iop);
  }
  return rc;
}

std::vector<uint8_t> make(void) {
  std::vector<uint8_t> out;
  const int32_t total = D_MakeTraining();
  if (total <= 0) std::abort();
  out.resize(size_t(total));
  KDL_BYTEBUF bb;
  BytebufInit(&bb, out.data(), total, 0);
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  if (D_GetTraining(total, &iop) != total || D_GetTraining(1, &iop) != 0) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    TAGOBJ opt{1, 64 << 20, 0, nullptr};
    return D_StartupKrel(1, &opt) == 0 && D_StartSession(1, "") == 0;
  }();
  if (!started || size < 1) return 0;
  const size_t piece = data[0] ? data[0] : 4096;
  const std::vector<uint8_t> block(data + 1, data + size);
  tmpl_end_session();
  train_reset();
  if (load(block, piece) != 0) {
    train_reset();
    return 0;
  }
  const std::vector<uint8_t> again = make();
  tmpl_end_session();
  if (load(again, piece) != 0) std::abort();
  if (make() != again) std::abort();
  return 0;
}
