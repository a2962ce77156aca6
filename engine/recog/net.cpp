// net.cpp: networks read from a language pack, in the language pools.
//
//   reading:   cls_net_read
#include "recog/net.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "recog/lang.h"

namespace {

template <typename T>
T* lang_array(size_t n) {
  void* p = cls_lang_alloc(n ? n * sizeof(T) : 1);
  if (p) std::memset(p, 0, n ? n * sizeof(T) : 1);
  return static_cast<T*>(p);
}

// The working arrays of one layer, and its weights when `weights` is set.
int layer_alloc(KDL_NN_LAYER& l, int inputs, int outputs, bool weights) {
  l.inputs = static_cast<uint8_t>(inputs);
  l.outputs_n = static_cast<uint8_t>(outputs);
  l.outputs = lang_array<int32_t>(outputs);
  l.sums = lang_array<int32_t>(outputs);
  if (!l.outputs || !l.sums) return KDL_ERR_NOMEM;
  if (weights) {
    l.owns_weights = 1;
    l.biases = lang_array<int8_t>(outputs);
    l.weights = lang_array<int8_t>(size_t(outputs) * inputs);
    if (!l.biases || !l.weights) return KDL_ERR_NOMEM;
  }
  return KDL_OK;
}

KDL_NET* net_new(int layers) {
  KDL_NET* n = lang_array<KDL_NET>(1);
  if (!n) return nullptr;
  n->layers = lang_array<KDL_NN_LAYER>(layers);
  if (!n->layers) {
    cls_lang_free(n);
    return nullptr;
  }
  n->layers_n = static_cast<uint8_t>(layers);
  return n;
}

}  // namespace

int cls_net_read(KDL_IOP* iop, KDL_NET** out) {
  *out = nullptr;
  uint8_t head[2];
  if (!cls_read_bytes(head, 2, iop)) return LANG_ERR_DATA;
  if (head[0] != 1 && head[0] != 2) return LANG_ERR_DATA;
  KDL_NET* n = net_new(head[0]);
  if (!n) return KDL_ERR_NOMEM;
  n->header = head[1];
  int rc = KDL_OK;
  for (int i = 0; i < n->layers_n && rc == KDL_OK; i++) {
    KDL_NN_LAYER& l = n->layers[i];
    uint8_t lh[3];
    if (!cls_read_bytes(lh, 3, iop)) {
      rc = LANG_ERR_DATA;
      break;
    }
    l.tag = lh[0];
    rc = layer_alloc(l, lh[1], lh[2], true);
    if (rc != 0) break;
    uint8_t scale[2] = {0, 0};
    if (!cls_read_bytes(l.biases, l.outputs_n, iop) ||
        !cls_read_bytes(l.weights, size_t(l.outputs_n) * l.inputs, iop) ||
        !cls_read_bytes(scale, 2, iop))
      rc = LANG_ERR_DATA;
    l.scale = static_cast<uint16_t>(scale[0] << 8 | scale[1]);
  }
  if (rc == KDL_OK) {
    const KDL_NN_LAYER& last = n->layers[n->layers_n - 1];
    n->inputs = n->layers[0].inputs;
    n->outputs_n = last.outputs_n;
    n->outputs = last.outputs;
    n->labels = lang_array<uint8_t>(last.outputs_n);
    if (!n->labels)
      rc = KDL_ERR_NOMEM;
    else if (!cls_read_bytes(n->labels, last.outputs_n, iop))
      rc = LANG_ERR_DATA;
  }
  if (rc != KDL_OK) {
    cls_nn_free(n);
    return rc;
  }
  *out = n;
  return KDL_OK;
}
