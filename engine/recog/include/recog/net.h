// net.h: small integer feed-forward networks.
//
//   records:   KDL_NET, KDL_NN_LAYER
//   lifetime:  cls_nn_create, cls_nn_new, cls_nn_layer_alloc, cls_nn_free
//   reading:   cls_net_read
//
// A network and its arrays come from the language pools; a network built
// over program data (cls_nn_create without weights) does not own its
// biases and weights.
#pragma once
#include <cstddef>
#include <cstdint>

struct KDL_IOP;

struct KDL_NN_LAYER {
  uint8_t tag;          // layer number (the file's byte for loaded networks)
  uint8_t inputs;
  uint8_t outputs_n;    // output count
  int32_t* outputs;
  int32_t* sums;
  int8_t* biases;       // one per output
  int8_t* weights;      // outputs x inputs, output by output
  uint16_t scale;
  uint8_t owns_weights; // this build's own: 0 when biases and weights are program data
};

struct KDL_NET {
  uint8_t layers_n;     // 1 or 2
  uint8_t inputs;       // the first layer's
  uint8_t outputs_n;    // the last layer's
  uint8_t header;       // for a confidence network: index of the cluster inputs
  uint8_t* labels;      // one per output; null for a built network
  int32_t* outputs;     // the last layer's outputs
  KDL_NN_LAYER* layers;
};

// cls_nn_create: a two-layer network inputs -> hidden -> outputs in *out.
// with_weights nonzero allocates biases and weights, else they stay null for
// the caller to point at its own data. 0, or -130 (nothing kept).
int cls_nn_create(int inputs, int hidden, int outputs, KDL_NET** out, int with_weights);
// The engine allocator a network's blocks come from.
using KDL_NN_ALLOC = void* (*)(size_t);
// A zeroed record with `layers` zeroed layers; null when refused.
KDL_NET* cls_nn_new(int layers, KDL_NN_ALLOC alloc);
// A layer's outputs and sums, and its biases and weights with_weights;
// 0, or -130 (what was made stays for cls_nn_free).
int cls_nn_layer_alloc(KDL_NN_LAYER* layer, int inputs, int outputs, int with_weights, KDL_NN_ALLOC alloc);
// Frees the arrays, layers, labels and record (each block to its own
// pool); null is ignored.
void cls_nn_free(KDL_NET* net);
// cls_net_read: one network in the file layout into *out. 0; -320 for a
// layer count other than 1 or 2 or a short read; -130 no memory. The
// partial network is freed on failure.
int cls_net_read(KDL_IOP* iop, KDL_NET** out);

// ---- running ----

// The activation table act(0..511), rising from 0 to 499: within two units
// of 500 tanh(y / 170) and through the listed points act(1) = 2, act(32) = 93,
// act(64) = 179, act(100) = 264, act(128) = 318, act(256) = 454,
// act(300) = 473, act(448) = 496, act(511) = 499.
const int16_t* cls_act_table(void);
// The activation of a signed value: act(v), -act(-v), +-act(511) beyond.
int32_t cls_activation(int32_t v);
// One layer on the input vector: sum = weights . input; v = ((bias * 512 +
// sum) * scale / 6) >> 15; output = activation(v). Returns 0.
int cls_nn_layer_forward(const int32_t* input, KDL_NN_LAYER* layer);
// Layer 0 on the input, each further layer on the previous outputs; -100
// when the sizes do not chain (outputs then keep their old values), else 0.
int cls_nn_run(const int32_t* input, KDL_NET* net);
// The element-wise form of a layer, in place: values[i] :=
// activation(((biases[i] * 512 + values[i] * weights[i]) * scale / 6) >> 15).
void cls_nn_forward(int32_t* values, int count, int scale, const int8_t* weights,
                    const int8_t* biases);
