// derive.cpp: the accent network's training and the italic thresholds,
// and the C++ sources that carry them into the engine.
//
//   accent:   labels, the float net in integer units, Adam over
//             mini-batches, rounding, the integer check, the source
//   italic:   the best split of upright and italic slants, the source
#include "derive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "recog/net.h"

const std::string kAccentText =
    "\xe8\xc8\xed\xcd\xef\xcf\xb9\xbb"
    "e\xe9\xea\xeb"
    "E\xc9\xca\xcb"
    "i\xec\xee"
    "I\xcc\xce";

int accent_label(uint8_t c) {
  switch (c) {
    case 0xE8: case 0xC8: return 0;
    case 0xED: case 0xCD: return 1;
    case 0xEF: case 0xCF: return 2;
    case 0xB9: return 3;
    case 0xBB: return 4;
    default: return kAccentText.find(char(c)) != std::string::npos ? 5 : -1;
  }
}

namespace {

constexpr int NI = CLS_ACCENT_INPUTS, NH = CLS_ACCENT_HIDDEN, NO = CLS_ACCENT_OUTPUTS;

// One unit of a weight or bias in the float net's terms: layer 0 takes its
// inputs as x / 512, layer 1 its inputs as h / 500; v = ((512 b + sum w x)
// * scale / 6) >> 15 and act(v) ~ 500 tanh(v / 170).
constexpr double kUnit0 = 512.0 * double(CLS_ACCENT_SCALE0) / (6.0 * 32768 * 170);
constexpr double kUnit1 = 500.0 * double(CLS_ACCENT_SCALE1) / (6.0 * 32768 * 170);
constexpr double kBias1 = 512.0 * double(CLS_ACCENT_SCALE1) / (6.0 * 32768 * 170);
constexpr double kLimit = 127;
constexpr double kNoAccentWeight = 0.15;

// A 64-bit linear congruential generator: the same numbers everywhere.
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
};

// Parameters in units of the integer values (w, b as bytes would hold
// them), all in one array so one optimiser walks them.
struct Params {
  double w0[NH][NI], b0[NH], w1[NO][NH], b1[NO];
  static constexpr int kCount = NH * NI + NH + NO * NH + NO;
  double* data() { return &w0[0][0]; }
};
static_assert(sizeof(Params) == Params::kCount * sizeof(double));

struct Forward {
  double h[NH], y[NO];
};

void forward(const Params& p, const double* x, Forward* f) {
  for (int j = 0; j < NH; j++) {
    double a = p.b0[j];
    for (int i = 0; i < NI; i++) a += p.w0[j][i] * x[i];
    f->h[j] = std::tanh(a * kUnit0);
  }
  for (int k = 0; k < NO; k++) {
    double a = p.b1[k] * kBias1;
    for (int j = 0; j < NH; j++) a += p.w1[k][j] * kUnit1 * f->h[j];
    f->y[k] = std::tanh(a);
  }
}

int argmax(const double* y) {
  int best = 0;
  for (int k = 1; k < NO; k++)
    if (y[k] > y[best]) best = k;
  return best;
}

CLS_ACCENT_VALUES round_values(const Params& p) {
  CLS_ACCENT_VALUES v{};
  auto byte = [](double x) { return static_cast<int8_t>(std::clamp<long>(std::lround(x), -127, 127)); };
  for (int j = 0; j < NH; j++) {
    v.bias0[j] = byte(p.b0[j]);
    for (int i = 0; i < NI; i++) v.weight0[j * NI + i] = byte(p.w0[j][i]);
  }
  for (int k = 0; k < NO; k++) {
    v.bias1[k] = byte(p.b1[k]);
    for (int j = 0; j < NH; j++) v.weight1[k * NH + j] = byte(p.w1[k][j]);
  }
  return v;
}

CLS_ACCENT_VALUES stand_in() {
  CLS_ACCENT_VALUES v{};
  v.bias1[3] = 64;
  return v;
}

// The integer net over v, as the engine builds it.
struct IntNet {
  KDL_NET* net = nullptr;
  explicit IntNet(const CLS_ACCENT_VALUES& v) {
    if (cls_nn_create(NI, NH, NO, &net, 0) != 0) return;
    net->layers[0].biases = const_cast<int8_t*>(v.bias0);
    net->layers[0].weights = const_cast<int8_t*>(v.weight0);
    net->layers[0].scale = CLS_ACCENT_SCALE0;
    net->layers[1].biases = const_cast<int8_t*>(v.bias1);
    net->layers[1].weights = const_cast<int8_t*>(v.weight1);
    net->layers[1].scale = CLS_ACCENT_SCALE1;
  }
  ~IntNet() { cls_nn_free(net); }
  int decide(const int32_t* in) {
    if (!net || cls_nn_run(in, net) != 0) return -1;
    int best = 0;
    for (int k = 1; k < NO; k++)
      if (net->outputs[k] > net->outputs[best]) best = k;
    return best;
  }
};

// The mean over the outputs of the share of each one's samples decided right.
template <typename Decide>
double balanced_rate(const std::vector<AccentSample>& samples, Decide decide) {
  double right[NO] = {}, seen[NO] = {};
  for (size_t i = 0; i < samples.size(); i++) {
    seen[samples[i].label]++;
    right[samples[i].label] += decide(i) == samples[i].label;
  }
  double sum = 0;
  for (int k = 0; k < NO; k++) sum += seen[k] ? right[k] / seen[k] : 0;
  return sum / NO;
}

}  // namespace

int accent_decide(const CLS_ACCENT_VALUES& v, const int32_t* in) { return IntNet(v).decide(in); }

CLS_ACCENT_VALUES train_accent_net(const std::vector<AccentSample>& samples, AccentTraining* report) {
  AccentTraining local;
  if (!report) report = &local;
  *report = AccentTraining{};
  const size_t n = samples.size();
  size_t per_class[NO] = {};
  for (const AccentSample& s : samples) per_class[s.label]++;
  for (size_t c : per_class)
    if (c == 0) {
      report->stand_in = true;
      return stand_in();
    }
  // Each class weighs the same whatever its count, but for "no accent":
  // deciding it wrongly takes a right reading away (the others then rise),
  // while deciding one of the three wrongly mostly changes nothing, so it
  // weighs less and the net answers it only when it is plain.
  double weight[NO];
  for (int k = 0; k < NO; k++) weight[k] = double(n) / (NO * double(per_class[k]));
  weight[5] *= kNoAccentWeight;
  std::vector<double> x(n * NI);
  for (size_t s = 0; s < n; s++)
    for (int i = 0; i < NI; i++) x[s * NI + i] = samples[s].in[i] / 512.0;

  Lcg rng{20261228};
  Params p{};
  for (int j = 0; j < NH; j++)
    for (int i = 0; i < NI; i++) p.w0[j][i] = rng.uniform(-15, 15);
  for (int k = 0; k < NO; k++)
    for (int j = 0; j < NH; j++) p.w1[k][j] = rng.uniform(-20, 20);

  // Each input is jittered by up to kNoise (of 512) at every visit: the
  // training faces are few, and the net is to read faces it has not seen.
  constexpr int kEpochs = 60, kBatch = 32;
  constexpr double kRate = 1.0, kBeta1 = 0.9, kBeta2 = 0.999, kEps = 1e-8, kNoise = 0.2;
  std::vector<double> m(Params::kCount, 0.0), v(Params::kCount, 0.0);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  Params grad;
  long step = 0;
  for (int epoch = 0; epoch < kEpochs; epoch++) {
    for (size_t i = n - 1; i > 0; i--) std::swap(order[i], order[rng.next() % (i + 1)]);
    const double rate = kRate * (epoch < kEpochs / 2 ? 1.0 : epoch < kEpochs * 5 / 6 ? 0.3 : 0.1);
    for (size_t start = 0; start < n; start += kBatch) {
      std::memset(&grad, 0, sizeof grad);
      const size_t end = std::min(n, start + kBatch);
      for (size_t b = start; b < end; b++) {
        const size_t s = order[b];
        double xn[NI];
        for (int i = 0; i < NI; i++) xn[i] = std::clamp(x[s * NI + i] + rng.uniform(-kNoise, kNoise), 0.0, 1.0);
        const double* xs = xn;
        Forward f;
        forward(p, xs, &f);
        double dh[NH] = {};
        for (int k = 0; k < NO; k++) {
          const double t = k == samples[s].label ? 0.9 : -0.9;
          const double da = weight[samples[s].label] * (f.y[k] - t) * (1 - f.y[k] * f.y[k]);
          grad.b1[k] += da * kBias1;
          for (int j = 0; j < NH; j++) {
            grad.w1[k][j] += da * kUnit1 * f.h[j];
            dh[j] += da * kUnit1 * p.w1[k][j];
          }
        }
        for (int j = 0; j < NH; j++) {
          const double da = dh[j] * (1 - f.h[j] * f.h[j]) * kUnit0;
          grad.b0[j] += da;
          for (int i = 0; i < NI; i++) grad.w0[j][i] += da * xs[i];
        }
      }
      step++;
      const double c1 = 1 - std::pow(kBeta1, double(step)), c2 = 1 - std::pow(kBeta2, double(step));
      double* w = p.data();
      const double* g = grad.data();
      for (int i = 0; i < Params::kCount; i++) {
        const double gi = g[i] / double(end - start);
        m[size_t(i)] = kBeta1 * m[size_t(i)] + (1 - kBeta1) * gi;
        v[size_t(i)] = kBeta2 * v[size_t(i)] + (1 - kBeta2) * gi * gi;
        w[i] -= rate * (m[size_t(i)] / c1) / (std::sqrt(v[size_t(i)] / c2) + kEps);
        w[i] = std::clamp(w[i], -kLimit, kLimit);
      }
    }
  }
  report->float_rate = balanced_rate(samples, [&](size_t s) {
    Forward f;
    forward(p, &x[s * NI], &f);
    return argmax(f.y);
  });
  CLS_ACCENT_VALUES values = round_values(p);
  IntNet net(values);
  report->int_rate = balanced_rate(samples, [&](size_t s) { return net.decide(samples[s].in); });
  if (report->int_rate < 0.9) {
    report->stand_in = true;
    return stand_in();
  }
  return values;
}

namespace {

void append_bytes(std::string& s, const int8_t* v, int count, int per_line) {
  char buf[16];
  for (int i = 0; i < count; i++) {
    if (i % per_line == 0) s += "     ";
    std::snprintf(buf, sizeof buf, " %d,", v[i]);
    s += buf;
    if (i % per_line == per_line - 1 || i == count - 1) s += "\n";
  }
}

}  // namespace

std::string accent_values_source(const CLS_ACCENT_VALUES& v) {
  std::string s =
      "// classify_accent_values.cpp: the accent network's values, trained by\n"
      "// mkpack -g on the training faces (written by it; do not edit).\n"
      "#include \"recog/classify.h\"\n\n"
      "const CLS_ACCENT_VALUES cls_accent_values = {\n";
  s += "    {\n";
  append_bytes(s, v.bias0, NH, NH);
  s += "    },\n    {\n";
  append_bytes(s, v.weight0, NH * NI, 9);
  s += "    },\n    {\n";
  append_bytes(s, v.bias1, NO, NO);
  s += "    },\n    {\n";
  append_bytes(s, v.weight1, NO * NH, NH);
  s += "    },\n};\n";
  return s;
}

// ---- italic thresholds ----

namespace {

struct Example {
  int code, t;
};
constexpr Example kExamples[] = {
    {'0', 24}, {'7', 27}, {'A', 24}, {'F', 30}, {'L', 19}, {'P', 30}, {'a', 23},
    {'b', 17}, {'d', 30}, {'h', 16}, {'i', 25}, {'q', 18}, {'r', 28}, {'y', 28},
};

// Upright and italic glyphs of one class told apart with this error or less
// take a threshold; beyond it the slant decides nothing.
constexpr double kMaxError = 0.2;

}  // namespace

void derive_italic(const std::vector<SlantSample>& samples, int16_t out[384], int16_t* derived) {
  constexpr int kSlants = 45;  // the slant runs 0..44
  std::vector<std::vector<int>> up(256, std::vector<int>(kSlants, 0)), it = up;
  for (const SlantSample& s : samples) {
    const int v = std::clamp<int>(s.slant, 0, kSlants - 1);
    (s.italic ? it : up)[s.code][size_t(v)]++;
  }
  std::vector<int> letters;
  for (int c = 0; c < 384; c++) out[c] = 127;
  for (int c = 0; c < 256; c++) {
    int nu = 0, ni = 0;
    for (int v = 0; v < kSlants; v++) nu += up[size_t(c)][size_t(v)], ni += it[size_t(c)][size_t(v)];
    if (nu == 0 || ni == 0) continue;
    // Balanced error of "italic above t": upright above it, italic at or below.
    double best = 2;
    int lo = 0, hi = 0;
    for (int t = 0; t < kSlants; t++) {
      int u_above = 0, i_below = 0;
      for (int v = 0; v < kSlants; v++) {
        if (v > t) u_above += up[size_t(c)][size_t(v)];
        if (v <= t) i_below += it[size_t(c)][size_t(v)];
      }
      const double e = 0.5 * u_above / nu + 0.5 * i_below / ni;
      if (e < best - 1e-12) best = e, lo = hi = t;
      else if (e < best + 1e-12 && t == hi + 1) hi = t;
    }
    if (best > kMaxError) continue;
    out[c] = static_cast<int16_t>((lo + hi) / 2);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters.push_back(out[c]);
  }
  if (derived) std::copy(out, out + 384, derived);
  for (const Example& e : kExamples) out[e.code] = static_cast<int16_t>(e.t);
  // The expansion classes have no glyphs of their own: the letters' median.
  if (!letters.empty()) {
    std::sort(letters.begin(), letters.end());
    const int16_t m = static_cast<int16_t>(letters[letters.size() / 2]);
    for (int c = 256; c < 384; c++)
      if (c <= 271 || c >= 320) out[c] = m;
  }
}

std::string italic_values_source(const int16_t* t) {
  std::string s =
      "// classify_italic_values.cpp: the italic threshold of each class, derived\n"
      "// by mkpack -g from the slants of the training faces (written by it; do\n"
      "// not edit). 127: the slant decides nothing.\n"
      "#include \"recog/classify.h\"\n\n"
      "const int16_t cls_italic_values[384] = {\n";
  char buf[32];
  for (int row = 0; row < 384; row += 16) {
    s += "   ";
    for (int c = row; c < row + 16; c++) {
      std::snprintf(buf, sizeof buf, " %d,", t[c]);
      s += buf;
    }
    std::snprintf(buf, sizeof buf, "  // %d\n", row);
    s += buf;
  }
  s += "};\n";
  return s;
}
