// net.cpp: networks read from a language pack, in the language pools.
//
//   reading:   cls_net_read
#include "recog/net.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "recog/lang.h"

// Reads a network of one or two layers from a language pack. The stream holds the layer count and
// a header byte, then tag, sizes, biases, weights and scale for each layer, and last one label
// byte per output. *out is set on success alone; a failure after cls_nn_new frees what was built.
int cls_net_read(KDL_IOP* iop, KDL_NET** out) {
  *out = nullptr;
  uint8_t head[2];
  if (!cls_read_bytes(head, 2, iop)) return LANG_ERR_DATA;
  if (head[0] != 1 && head[0] != 2) return LANG_ERR_DATA;
  KDL_NET* n = cls_nn_new(head[0], cls_lang_alloc);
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
    rc = cls_nn_layer_alloc(&l, lh[1], lh[2], 1, cls_lang_alloc);
    if (rc != 0) break;
    uint8_t scale[2] = {0, 0};
    if (!cls_read_bytes(l.biases, l.outputs_n, iop) ||
        !cls_read_bytes(l.weights, size_t(l.outputs_n) * l.inputs, iop) ||
        !cls_read_bytes(scale, 2, iop))
      rc = LANG_ERR_DATA;
    // Stored high byte first: 1 and 128 give 384.
    l.scale = static_cast<uint16_t>(scale[0] << 8 | scale[1]);
  }
  if (rc == KDL_OK) {
    const KDL_NN_LAYER& last = n->layers[n->layers_n - 1];
    n->inputs = n->layers[0].inputs;
    n->outputs_n = last.outputs_n;
    // Points into the last layer, which keeps the block.
    n->outputs = last.outputs;
    n->labels = static_cast<uint8_t*>(cls_lang_alloc(last.outputs_n ? last.outputs_n : 1));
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
