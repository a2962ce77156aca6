// nn.cpp: small integer networks: building, freeing and running. On the
// engine core alone, so that layout analysis can run one too.
//
//   lifetime:  cls_nn_create, cls_nn_new, cls_nn_layer_alloc, cls_nn_free
//   running:   cls_act_table, cls_activation, cls_nn_layer_forward,
//              cls_nn_run, cls_nn_forward
#include "recog/net.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/errors.h"
#include "core/mem.h"

namespace {

// Builds, frees and runs layered integer networks. cls_nn_create makes a two-layer net in one go,
// while cls_nn_new followed by cls_nn_layer_alloc for each layer serves callers that bring their
// own allocator. cls_nn_run feeds each layer's outputs to the next through cls_nn_layer_forward,
// and the results stay inside the net, so one net cannot serve two runs at once. Blocks start
// zeroed, so a half-built net can be handed to cls_nn_free.
void* zeroed(size_t n, KDL_NN_ALLOC alloc) {
  void* p = alloc(n ? n : 1);
  if (p) std::memset(p, 0, n ? n : 1);
  return p;
}

}  // namespace

// On failure the blocks made so far stay in the layer for cls_nn_free to release; owns_weights is
// set before the weight blocks are asked for, so they are covered too. Counts are stored in 8
// bits, so callers keep them within 0 to 255.
int cls_nn_layer_alloc(KDL_NN_LAYER* l, int inputs, int outputs, int with_weights, KDL_NN_ALLOC alloc) {
  l->inputs = static_cast<uint8_t>(inputs);
  l->outputs_n = static_cast<uint8_t>(outputs);
  l->outputs = static_cast<int32_t*>(zeroed(sizeof(int32_t) * size_t(outputs), alloc));
  l->sums = static_cast<int32_t*>(zeroed(sizeof(int32_t) * size_t(outputs), alloc));
  if (!l->outputs || !l->sums) return KDL_ERR_NOMEM;
  if (with_weights) {
    l->owns_weights = 1;
    l->biases = static_cast<int8_t*>(zeroed(size_t(outputs), alloc));
    l->weights = static_cast<int8_t*>(zeroed(size_t(outputs) * size_t(inputs), alloc));
    if (!l->biases || !l->weights) return KDL_ERR_NOMEM;
  }
  return KDL_OK;
}

KDL_NET* cls_nn_new(int layers, KDL_NN_ALLOC alloc) {
  auto* n = static_cast<KDL_NET*>(zeroed(sizeof(KDL_NET), alloc));
  if (!n) return nullptr;
  n->layers = static_cast<KDL_NN_LAYER*>(zeroed(sizeof(KDL_NN_LAYER) * size_t(layers), alloc));
  if (!n->layers) {
    mem_free(n);
    return nullptr;
  }
  n->layers_n = static_cast<uint8_t>(layers);
  return n;
}

int cls_nn_create(int inputs, int hidden, int outputs, KDL_NET** out, int with_weights) {
  *out = nullptr;
  if (inputs < 0 || inputs > 255 || hidden < 0 || hidden > 255 || outputs < 0 || outputs > 255)
    return KDL_ERR_BADARG;
  KDL_NET* n = cls_nn_new(2, mem_alloc_nonfatal);
  if (!n) return KDL_ERR_NOMEM;
  if (cls_nn_layer_alloc(&n->layers[0], inputs, hidden, with_weights, mem_alloc_nonfatal) != 0 ||
      cls_nn_layer_alloc(&n->layers[1], hidden, outputs, with_weights, mem_alloc_nonfatal) != 0) {
    cls_nn_free(n);
    return KDL_ERR_NOMEM;
  }
  n->layers[0].tag = 0;
  n->layers[1].tag = 1;
  n->inputs = static_cast<uint8_t>(inputs);
  n->outputs_n = static_cast<uint8_t>(outputs);
  // An alias of the last layer's block, which is freed with that layer.
  n->outputs = n->layers[1].outputs;
  *out = n;
  return KDL_OK;
}

// Every engine block goes back to its own pool, whichever made it.
void cls_nn_free(KDL_NET* net) {
  if (!net) return;
  if (net->layers) {
    for (int i = 0; i < net->layers_n; i++) {
      KDL_NN_LAYER& l = net->layers[i];
      mem_free(l.outputs);
      mem_free(l.sums);
      if (l.owns_weights) {
        mem_free(l.biases);
        mem_free(l.weights);
      }
    }
    mem_free(net->layers);
  }
  mem_free(net->labels);
  mem_free(net);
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
        // Points shared by two stretches are written twice with the same value: at y = 128 the
        // correction is 318 - f(128) from either side, giving 318.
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

// The curve is odd, so the table holds v >= 0 and negative input takes the mirrored value; beyond
// 511 either way the result stays at the end value, 499.
int32_t cls_activation(int32_t v) {
  const int16_t* act = cls_act_table();
  if (v > 511) return act[511];
  if (v < -511) return -act[511];
  return v >= 0 ? act[v] : -act[-v];
}

// A bias of 10 with no weighted input and a scale of 384 gives 5120 * 384 / 6 >> 15 = 10, and the
// output is act[10].
int cls_nn_layer_forward(const int32_t* input, KDL_NN_LAYER* layer) {
  for (int o = 0; o < layer->outputs_n; o++) {
    const int8_t* w = layer->weights + size_t(o) * layer->inputs;
    int64_t sum = 0;
    for (int i = 0; i < layer->inputs; i++) sum += int64_t(w[i]) * input[i];
    // Wide products: the sum and the scaled value are kept in 64 bits and
    // held to the 32-bit range the activation reads.
    const int64_t v = ((int64_t(layer->biases[o]) * 512 + sum) * layer->scale / 6) >> 15;
    layer->sums[o] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    // Clamping at 1024 loses nothing, as the activation is flat beyond 511.
    layer->outputs[o] = cls_activation(static_cast<int32_t>(std::clamp<int64_t>(v, -1024, 1024)));
  }
  return 0;
}

int cls_nn_run(const int32_t* input, KDL_NET* net) {
  // Adjoining layers must agree in size, or a layer would read past the outputs of the one before.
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

// One weight and one bias per value, with no sums across values; the results replace the input in
// place.
void cls_nn_forward(int32_t* values, int count, int scale, const int8_t* weights,
                    const int8_t* biases) {
  for (int i = 0; i < count; i++) {
    const int64_t v = ((int64_t(biases[i]) * 512 + int64_t(values[i]) * weights[i]) * scale / 6) >> 15;
    values[i] = cls_activation(static_cast<int32_t>(std::clamp<int64_t>(v, -1024, 1024)));
  }
}
