// classify_accent.cpp: the accent decision over e grave, i acute and
// i diaeresis.
//
//   network:   cls_accent_net_create, cls_accent_net_free (over the program
//              data of classify_accent_values.cpp)
//   inputs:    straightening, cropping, the 9 by 9 grid: cls_accent_inputs
//   decision:  cls_accent_run, cls_accent_score, cls_classify_accent
#include <algorithm>
#include <cstring>
#include <vector>

#include "classify_int.h"
#include "core/errors.h"
#include "core/mem.h"
#include "recog/box.h"
#include "recog/classify.h"
#include "recog/guess.h"
#include "recog/net.h"

const uint8_t cls_accent_codes[CLS_ACCENT_OUTPUTS] = {0xE8, 0xED, 0xEF, 185, 187, 0};

namespace {

constexpr int kNone = 5;

// The network and its input vector, from first use to the language release.
struct ACCENT {
  KDL_NET* net;
  int32_t* inputs;
} accent;

// ---- straightening ----

// Left margin: the first black column of the left half (the half's width
// when it has none); right margin: the distance from the right edge to the
// last black column of the right half.
void margins(const CLS_RASTER& r, int y, int* left, int* right) {
  const uint8_t* row = r.px + size_t(y) * size_t(r.w);
  const int half = r.w / 2;
  *left = half;
  for (int x = 0; x < half; x++)
    if (row[x]) {
      *left = x;
      break;
    }
  *right = r.w - half;
  for (int x = r.w - 1; x >= half; x--)
    if (row[x]) {
      *right = r.w - 1 - x;
      break;
    }
}

// A leaning raster is straightened: row y moves left by dL - y / (h / dL)
// (dL at the top, one less every h / dL rows). The rows are moved right by
// what is left of dL instead, into a raster dL wider: the ink stands the
// same once cropped, and none is pushed past the left edge. False when no
// memory for the wider raster.
bool straighten(CLS_RASTER* r) {
  const int h = r->h, w = r->w;
  if (h < 4) return true;
  const int q = h / 4;
  int top_l = 0, top_r = 0, bottom_l = 0, bottom_r = 0;
  for (int k = 0; k < q; k++) {
    int l, rr;
    margins(*r, k, &l, &rr);
    top_l += l, top_r += rr;
    margins(*r, h - 1 - k, &l, &rr);
    bottom_l += l, bottom_r += rr;
  }
  if (!(top_l > bottom_l && top_r < bottom_r)) return true;
  const int dl = (top_l - bottom_l) * 4 / (3 * q), dr = (bottom_r - top_r) * 4 / (3 * q);
  if (dl < 3 || dr < 3 || std::abs(dl - dr) > std::max(1, (w + 4) / 8)) return true;
  const int period = std::max(1, h / dl), nw = w + dl;
  auto* px = static_cast<uint8_t*>(mem_alloc_nonfatal(size_t(nw) * size_t(h)));
  if (!px) return false;
  std::memset(px, 0, size_t(nw) * size_t(h));
  for (int y = 0; y < h; y++) {
    const int right = dl - std::max(0, dl - y / period);
    std::memcpy(px + size_t(y) * size_t(nw) + size_t(right), r->px + size_t(y) * size_t(w), size_t(w));
  }
  mem_free(r->px);
  r->px = px;
  r->w = nw;
  return true;
}

// The ink's bounding rectangle; false when there is none.
bool ink_extent(const CLS_RASTER& r, int* x0, int* y0, int* x1, int* y1) {
  *x0 = r.w, *y0 = r.h, *x1 = -1, *y1 = -1;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++)
      if (r.px[size_t(y) * size_t(r.w) + size_t(x)]) {
        *x0 = std::min(*x0, x), *x1 = std::max(*x1, x);
        *y0 = std::min(*y0, y), *y1 = std::max(*y1, y);
      }
  return *x1 >= 0;
}

bool single(const KDL_GUESS* g) { return g->text[0] && !g->text[1]; }

// The output a one-character candidate takes.
int output_of(uint8_t c) {
  switch (c | 0x20) {
    case 0xE8: return 0;
    case 0xED: return 1;
    case 0xEF: return 2;
    default: return kNone;
  }
}

bool considered(uint8_t c) {
  return c == 0xE8 || c == 0xC8 || c == 0xED || c == 0xCD || c == 0xEF || c == 0xCF;
}

// Stable: among equal scores the earlier guess stays first.
void sort_guesses(KDL_BOX* box) {
  std::vector<KDL_GUESS*> v;
  for (KDL_GUESS* g = box->guesses; g; g = g->next) v.push_back(g);
  std::stable_sort(v.begin(), v.end(), [](const KDL_GUESS* a, const KDL_GUESS* b) { return a->score > b->score; });
  KDL_GUESS** link = &box->guesses;
  for (KDL_GUESS* g : v) {
    *link = g;
    link = &g->next;
  }
  *link = nullptr;
}

}  // namespace

int cls_accent_inputs(const KDL_BOX* box, int32_t inputs[CLS_ACCENT_INPUTS]) {
  std::fill(inputs, inputs + CLS_ACCENT_INPUTS, 0);
  CLS_RASTER r{0, 0, nullptr};
  if (!box || !cls_raster_draw(box, &r)) return 0;
  int x0, y0, x1, y1;
  if (!straighten(&r) || !ink_extent(r, &x0, &y0, &x1, &y1)) {
    mem_free(r.px);
    return 0;
  }
  const int W = x1 - x0 + 1, H = y1 - y0 + 1;
  // Cell of a pixel in 14-bit fixed point: (y * 9 / H) * 9 + x * 9 / W.
  const int32_t fx = (9 << 14) / W, fy = (9 << 14) / H;
  int pixels[CLS_ACCENT_INPUTS] = {}, black[CLS_ACCENT_INPUTS] = {};
  for (int y = 0; y < H; y++) {
    const int cy = int((int64_t(y) * fy) >> 14);
    const uint8_t* row = r.px + size_t(y + y0) * size_t(r.w) + size_t(x0);
    for (int x = 0; x < W; x++) {
      const int cell = cy * 9 + int((int64_t(x) * fx) >> 14);
      pixels[cell]++;
      black[cell] += row[x] != 0;
    }
  }
  mem_free(r.px);
  int32_t top = 0;
  for (int i = 0; i < CLS_ACCENT_INPUTS; i++) {
    inputs[i] = pixels[i] ? black[i] * 512 / pixels[i] : 0;
    top = std::max(top, inputs[i]);
  }
  for (int i = 0; i < CLS_ACCENT_INPUTS && top > 0; i++) inputs[i] = inputs[i] * 512 / top;
  return 1;
}

int cls_accent_net_create(void) {
  if (accent.net) return KDL_OK;
  KDL_NET* net = nullptr;
  if (cls_nn_create(CLS_ACCENT_INPUTS, CLS_ACCENT_HIDDEN, CLS_ACCENT_OUTPUTS, &net, 0) != KDL_OK)
    return KDL_ERR_NOMEM;
  auto* in = static_cast<int32_t*>(mem_alloc_nonfatal(sizeof(int32_t) * CLS_ACCENT_INPUTS));
  if (!in) {
    cls_nn_free(net);
    return KDL_ERR_NOMEM;
  }
  // The layers point at the program data; the network does not own it.
  KDL_NN_LAYER& l0 = net->layers[0];
  KDL_NN_LAYER& l1 = net->layers[1];
  l0.biases = const_cast<int8_t*>(cls_accent_values.bias0);
  l0.weights = const_cast<int8_t*>(cls_accent_values.weight0);
  l0.scale = CLS_ACCENT_SCALE0;
  l1.biases = const_cast<int8_t*>(cls_accent_values.bias1);
  l1.weights = const_cast<int8_t*>(cls_accent_values.weight1);
  l1.scale = CLS_ACCENT_SCALE1;
  accent.net = net;
  accent.inputs = in;
  return KDL_OK;
}

void cls_accent_net_free(void) {
  cls_nn_free(accent.net);
  mem_free(accent.inputs);
  accent = ACCENT{nullptr, nullptr};
}

int cls_accent_run(const KDL_BOX* box, int32_t outputs[CLS_ACCENT_OUTPUTS]) {
  if (cls_accent_net_create() != KDL_OK || !cls_accent_inputs(box, accent.inputs)) return -1;
  if (cls_nn_run(accent.inputs, accent.net) != 0) return -1;
  int best = 0;
  for (int i = 0; i < CLS_ACCENT_OUTPUTS; i++) {
    outputs[i] = accent.net->outputs[i];
    if (outputs[i] > outputs[best]) best = i;
  }
  return best;
}

int cls_accent_score(int32_t v) {
  v = std::clamp<int32_t>(v, -500, 500);
  return v < 0 ? (v + 500) * 1250 / 500 : v * 3750 / 500 + 1250;
}

const KDL_NET* cls_accent_net(void) { return accent.net; }

void cls_accent_apply(KDL_BOX* box, const int32_t out[CLS_ACCENT_OUTPUTS]) {
  if (!box || !box->guesses) return;
  const KDL_GUESS* first = box->guesses;
  int decided = 0;
  for (int i = 1; i < CLS_ACCENT_OUTPUTS; i++)
    if (out[i] > out[decided]) decided = i;
  if (decided == 3 || decided == 4) return;
  const uint8_t letter = cls_accent_codes[decided];
  if (decided != kNone && first->text[0] && letter == (first->text[0] | 0x20)) return;
  const int8_t attr[2] = {first->attr[0], first->attr[1]};
  int count = 0;
  bool carried = false;
  for (KDL_GUESS* g = box->guesses; g; g = g->next) {
    count++;
    if (!single(g)) continue;
    const uint8_t c = g->text[0];
    if (decided != kNone && c == letter) carried = true;
    int s = (g->score + cls_accent_score(out[output_of(c)])) / 2;
    if (!(c & 0x20)) s = std::max(0, s - 15);
    g->score = static_cast<uint16_t>(std::min(s, int(GUESS_MAX_SCORE)));
    g->sources |= GSRC_ACCENT;
  }
  if (count >= 2) sort_guesses(box);
  if (decided != kNone && !carried) {
    const int s = cls_accent_score(out[decided]);
    const uint8_t lower[2] = {letter, 0}, upper[2] = {static_cast<uint8_t>(letter - 32), 0};
    rec_guess_add(box, lower, attr, s, GSRC_CLASSIFIER | GSRC_ACCENT);
    rec_guess_add(box, upper, attr, std::max(0, s - 15), GSRC_CLASSIFIER | GSRC_ACCENT);
  }
}

int cls_classify_accent(KDL_BOX* box) {
  if (!box || !box->guesses) return KDL_OK;
  const KDL_GUESS* first = box->guesses;
  if (!single(first) || !considered(first->text[0])) return KDL_OK;
  if (cls_accent_net_create() != KDL_OK) return KDL_ERR_NOMEM;
  int32_t out[CLS_ACCENT_OUTPUTS];
  if (cls_accent_run(box, out) >= 0) cls_accent_apply(box, out);
  return KDL_OK;
}
