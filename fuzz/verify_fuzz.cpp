// fuzz_verify: a fixed hand-built word of three boxes verified by a
// verifier whose every move comes from the input.
//
// Input: byte 0 engine value 3 (low nibble) and 4 (high nibble), byte 1
// value 5 (8, 16, 32 or a refused value), byte 2 bit 0 whole-word
// verification, bit 1 the ruler; then, each time the engine waits, moves
// until a command: 'r' reads the results, 'i' + rows + width + mode makes
// and fetches an image, 's' reads the supplement, 'w' + n + n characters
// writes characters, 'c' + command answers (0..10; 9 rewinds, 10 is
// refused), anything else answers 8. When the input runs out the verifier
// answers 8.
#include "api/engine.h"
#include "api/iop.h"
#include "api/verify.h"
#include "core/bytebuf.h"
#include "core/host.h"
#include "core/values.h"
#include "recog/box.h"
#include "recog/cluster.h"
#include "recog/guess.h"
#include "recog/vfy.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const uint8_t* in;
size_t left;

int next(void) {
  if (!left) return -1;
  --left;
  return *in++;
}

void* sys_alloc(size_t n) { return malloc(n); }
void sys_free(void* p) { free(p); }

void verifier(void) {
  for (int guard = 0; guard < 64 && (eng_status_get(1) & STATE_VERIFY_WAIT); ++guard) {
    const int op = next();
    KDL_BYTEBUF* buf = BytebufNew(256, 256, sys_alloc, sys_free);
    KDL_IOP io{};
    SetIop(&io, buf, IOP_KIND_BYTEBUF);
    if (op == 'r') {
      D_ReadVResults(&io);
    } else if (op == 'i') {
      const int rows = next(), width = next(), mode = next();
      int32_t size;
      if (D_VImageGenerate(rows < 0 ? 0 : rows, width < 0 ? 0 : width, int8_t(mode), mode & 1, mode & 2, &size) == 0)
        D_GetVImage(&io);
    } else if (op == 's') {
      int32_t sup[9];
      D_ReadVImageSupplement(sup);
    } else if (op == 'w') {
      const int n = next();
      std::vector<uint32_t> w;
      for (int k = 0; k < n; ++k) {
        const int c = next();
        if (c < 0) break;
        w.push_back(uint32_t(c));
      }
      if (!w.empty()) BytebufWrite(buf, w.data(), 4, int32_t(w.size()));
      D_WriteVResults(&io);
    } else if (op == 'c') {
      const int c = next();
      D_VerifierCommandRet(c < 0 ? 8 : c % 11, 0);
    } else {
      D_VerifierCommandRet(8, 0);
    }
    BytebufFree(buf);
  }
  if (eng_status_get(1) & STATE_VERIFY_WAIT) D_VerifierCommandRet(8, 0);
}

int interact(int code) {
  if (code == C_INTERACT_FATAL_WAIT) eng_status_set(1, -int32_t(STATE_FATAL));
  if (code == 2) verifier();
  return 0;
}

KDL_CLUSTER* word(void) {
  static const struct {
    int l, t, r, b;
    const char* text;
    int score;
    bool doubtful;
  } boxes[] = {{0, 0, 9, 19, "c", 4000, false}, {12, 5, 21, 19, "e", 900, true}, {24, 0, 33, 19, "t", 4000, false}};
  KDL_CLUSTER* c = clu_alloc();
  if (!c) return nullptr;
  KDL_BOX** tail = &c->boxes;
  c->top = 0, c->bottom = 19, c->left = 0, c->right = 33;
  for (const auto& x : boxes) {
    KDL_BOX* b = rec_box_alloc();
    if (!b) break;
    b->left = int16_t(x.l), b->top = int16_t(x.t), b->right = int16_t(x.r), b->bottom = int16_t(x.b);
    rec_guess_add(b, reinterpret_cast<const uint8_t*>(x.text), nullptr, x.score, GSRC_CLASSIFIER);
    if (x.doubtful) b->flags |= 0x1000;
    *tail = b;
    tail = &b->next;
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    static const KDL_HOST host = {sys_alloc, sys_free, interact};
    eng_host_set(&host);
    TAGOBJ opt{1, 64 << 20, 0, nullptr};
    return D_StartupKrel(1, &opt) == 0 && D_StartSession(1, "") == 0;
  }();
  if (!started || size < 3) return 0;
  eng_values_reset();
  eng_value_set(3, data[0] & 15);
  eng_value_set(4, data[0] >> 4);
  eng_value_set(5, data[1]);
  eng_value_set(12, data[2] & 1);
  in = data + 3;
  left = size - 3;
  KDL_CLUSTER* w = word();
  if (!w) return 0;
  KDL_CLUSTER* slot = w;
  rec_engine_calls.vfy_collect(&slot);
  KDL_CLUSTER* held = rec_engine_calls.vfy_submit();
  if (held) clu_destroy(held);
  else if (slot == w) clu_destroy(w);
  return 0;
}
