// net.cpp: network records: building, reading and freeing.
//
//   lifetime:  cls_nn_create, cls_nn_free
//   reading:   cls_net_read
#include "recog/net.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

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

int cls_nn_create(int inputs, int hidden, int outputs, KDL_NET** out, int with_weights) {
  *out = nullptr;
  if (inputs < 0 || inputs > 255 || hidden < 0 || hidden > 255 || outputs < 0 || outputs > 255)
    return KDL_ERR_BADARG;
  KDL_NET* n = net_new(2);
  if (!n) return KDL_ERR_NOMEM;
  if (layer_alloc(n->layers[0], inputs, hidden, with_weights) != 0 ||
      layer_alloc(n->layers[1], hidden, outputs, with_weights) != 0) {
    cls_nn_free(n);
    return KDL_ERR_NOMEM;
  }
  n->layers[0].tag = 0;
  n->layers[1].tag = 1;
  n->inputs = static_cast<uint8_t>(inputs);
  n->outputs_n = static_cast<uint8_t>(outputs);
  n->outputs = n->layers[1].outputs;
  *out = n;
  return KDL_OK;
}

void cls_nn_free(KDL_NET* net) {
  if (!net) return;
  if (net->layers) {
    for (int i = 0; i < net->layers_n; i++) {
      KDL_NN_LAYER& l = net->layers[i];
      cls_lang_free(l.outputs);
      cls_lang_free(l.sums);
      if (l.owns_weights) {
        cls_lang_free(l.biases);
        cls_lang_free(l.weights);
      }
    }
    cls_lang_free(net->layers);
  }
  cls_lang_free(net->labels);
  cls_lang_free(net);
}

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

// ---- running ----

namespace {

struct ACT_TABLE {
  int16_t v[512];
  ACT_TABLE() {
    // 500 tanh(y / 170), bent through the listed points by a correction
    // interpolated linearly between them.
    static constexpr int kY[] = {0, 1, 32, 64, 100, 128, 256, 300, 448, 511};
    static constexpr int kAct[] = {0, 2, 93, 179, 264, 318, 454, 473, 496, 499};
    auto f = [](int y) { return 500.0 * std::tanh(y / 170.0); };
    for (int k = 0; k + 1 < int(std::size(kY)); k++) {
      const double c0 = kAct[k] - f(kY[k]), c1 = kAct[k + 1] - f(kY[k + 1]);
      for (int y = kY[k]; y <= kY[k + 1]; y++) {
        const double t = double(y - kY[k]) / (kY[k + 1] - kY[k]);
        v[y] = static_cast<int16_t>(std::lround(f(y) + c0 + (c1 - c0) * t));
      }
    }
  }
};

}  // namespace

const int16_t* cls_act_table(void) {
  static const ACT_TABLE table;
  return table.v;
}

int32_t cls_activation(int32_t v) {
  const int16_t* act = cls_act_table();
  if (v > 511) return act[511];
  if (v < -511) return -act[511];
  return v >= 0 ? act[v] : -act[-v];
}

int cls_nn_layer_forward(const int32_t* input, KDL_NN_LAYER* layer) {
  for (int o = 0; o < layer->outputs_n; o++) {
    const int8_t* w = layer->weights + size_t(o) * layer->inputs;
    int64_t sum = 0;
    for (int i = 0; i < layer->inputs; i++) sum += int64_t(w[i]) * input[i];
    // Wide products: the sum and the scaled value are kept in 64 bits and
    // held to the 32-bit range the activation reads.
    const int64_t v = ((int64_t(layer->biases[o]) * 512 + sum) * layer->scale / 6) >> 15;
    layer->sums[o] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    layer->outputs[o] = cls_activation(static_cast<int32_t>(std::clamp<int64_t>(v, -1024, 1024)));
  }
  return 0;
}

int cls_nn_run(const int32_t* input, KDL_NET* net) {
  for (int i = 1; i < net->layers_n; i++)
    if (net->layers[i].inputs != net->layers[i - 1].outputs_n) return KDL_ERR_BADARG;
  if (!net->layers[0].biases || !net->layers[0].weights) return KDL_ERR_BADARG;
  const int32_t* in = input;
  for (int i = 0; i < net->layers_n; i++) {
    cls_nn_layer_forward(in, &net->layers[i]);
    in = net->layers[i].outputs;
  }
  return 0;
}

void cls_nn_forward(int32_t* values, int count, int scale, const int8_t* weights,
                    const int8_t* biases) {
  for (int i = 0; i < count; i++) {
    const int64_t v = ((int64_t(biases[i]) * 512 + int64_t(values[i]) * weights[i]) * scale / 6) >> 15;
    values[i] = cls_activation(static_cast<int32_t>(std::clamp<int64_t>(v, -1024, 1024)));
  }
}
