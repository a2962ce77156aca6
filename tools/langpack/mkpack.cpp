// mkpack: builds the English language pack from rendered fonts.
//
//   mkpack [-o english.lc] [-w WORDLIST] [-s SHEETDIR]
//   mkpack -g DIR
//
// Renders the training text with the training faces (regular, bold,
// italic) at 200, 300 and 400 dpi, 6 to 14 points and three pixel phases,
// cuts each glyph into a box with the fragment builder, takes its feature
// vector with the classifier's own grid, prepared as the classifier's rule
// asks for a line of that size, and groups the vectors of each class (and
// of upright and italic faces apart) into prototypes, each its members'
// majority: boxes the classifier reads as small text go to set 1, the
// others to set 0; each set gets a decision tree whose leaves the search
// visits best first. The character
// tables, alternatives, code list, two confidence networks and the
// lexicon of the word list (as mklex builds it) complete the pack. With
// -s, one PGM sheet per set shows its prototypes. The same fonts give the
// same bytes: nothing of the machine goes into the pack.
//
// With -g, mkpack instead trains the engine's accent network and derives
// its italic thresholds on the same faces, and writes them into DIR as the
// sources classify_accent_values.cpp and classify_italic_values.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "derive.h"
#include "fontglyphs.h"
#include "lcwrite.h"
#include "lexwrite.h"
#include "recog/classify.h"
#include "recog/proto.h"

namespace {

struct Sample {
  uint8_t code;
  bool italic;
  bool small;
  uint16_t vec[9];
  uint8_t aspect;
};

int distance(const uint16_t* a, const uint16_t* b) {
  int d = 0;
  for (int i = 0; i < 9; i++) d += cls_distance_entry(static_cast<uint16_t>(a[i] ^ b[i]));
  return d;
}

struct Proto {
  const Sample* seed;
  int max_d = 0;
  std::vector<const Sample*> members;
};

constexpr int kRadius = 9;

// The phases each glyph is rendered at, in 64ths of a pixel: where the
// outline falls on the pixel grid changes which pixels it sets.
constexpr std::pair<int, int> kPhases[] = {{0, 0}, {21, 43}, {43, 21}};

// Prototypes of one group: each vector joins the nearest prototype within
// the radius or starts a new one.
std::vector<Proto> group_protos(const std::vector<const Sample*>& group) {
  std::vector<Proto> protos;
  for (const Sample* s : group) {
    int best = -1, best_d = 1 << 20;
    for (size_t i = 0; i < protos.size(); i++) {
      const int d = distance(s->vec, protos[i].seed->vec);
      if (d < best_d) best_d = d, best = int(i);
    }
    if (best >= 0 && best_d <= kRadius) {
      Proto& p = protos[size_t(best)];
      p.max_d = std::max(p.max_d, best_d);
      p.members.push_back(s);
    } else {
      protos.push_back({s, 0, {s}});
    }
  }
  return protos;
}

// The aspect classes of every vector of a set: over all samples and by
// class, for finding the other classes' glyphs that share a prototype's
// vector exactly.
struct VecKey {
  uint16_t v[9];
  bool operator<(const VecKey& o) const { return std::memcmp(v, o.v, sizeof v) < 0; }
};
struct VecAspects {
  std::array<int, 16> all{};
  std::map<uint8_t, std::array<int, 16>> by_code;
};
using VecIndex = std::map<VecKey, VecAspects>;

VecKey key_of(const Sample* s) {
  VecKey k;
  std::memcpy(k.v, s->vec, sizeof k.v);
  return k;
}

// Whether the classifier's shape rule accepts a box of aspect class a for
// a prototype of aspect class c, tolerance t and the tight bit.
bool shape_accepts(int a, int c, int t, bool tight) {
  const int tol = std::max((a > 2 && a < 15 && !tight) ? 5 : 3, t);
  return std::abs(a - c) <= tol;
}

// The shape byte: an aspect class, a tolerance and the tight bit that
// accept every member, chosen to turn away as many glyphs of other classes
// with the very same vector as can be (their aspect is all that tells
// them apart: a bar is an l, an I or a quote by its height alone); among
// equals the seed's aspect with the smallest tolerance that still reaches
// the members.
uint8_t shape_byte(const Proto& p, uint8_t code, const VecIndex& index) {
  int members[16] = {}, others[16] = {};
  std::set<VecKey> keys;
  for (const Sample* m : p.members) {
    members[std::min(m->aspect / 16, 15)]++;
    keys.insert(key_of(m));
  }
  for (const VecKey& k : keys) {
    const VecAspects& v = index.at(k);
    const auto own = v.by_code.find(code);
    for (int a = 0; a < 16; a++) others[a] += v.all[size_t(a)] - (own != v.by_code.end() ? own->second[size_t(a)] : 0);
  }
  const int seed_a = std::min(p.seed->aspect / 16, 15);
  int best = -1, best_cost = 1 << 30;
  for (int tight = 0; tight < 2; tight++)
    for (int t = 0; t < 8; t++)
      for (int c = 0; c < 16; c++) {
        bool all = true;
        int taken = 0;
        for (int a = 0; a < 16; a++) {
          const bool ok = shape_accepts(a, c, t, tight);
          if (members[a] && !ok) all = false;
          if (others[a] && ok) taken += others[a];
        }
        if (!all) continue;
        // Impostors first; then stay near the seed and keep the reach small.
        const int cost = taken * 1000 + std::abs(c - seed_a) * 16 + t * 2 + tight;
        if (cost < best_cost) best_cost = cost, best = (tight << 7) | (t << 4) | c;
      }
  return static_cast<uint8_t>(best < 0 ? (7 << 4) | seed_a : best);
}

// The cells most of the members set.
void majority(const Proto& p, uint16_t* vec) {
  for (int w = 0; w < 9; w++) {
    uint16_t v = 0;
    for (int b = 0; b < 16; b++) {
      size_t n = 0;
      for (const Sample* m : p.members) n += (m->vec[w] >> b) & 1;
      if (2 * n > p.members.size() || (2 * n == p.members.size() && ((p.seed->vec[w] >> b) & 1))) v |= uint16_t(1u << b);
    }
    vec[w] = v;
  }
}

KDL_PROTOTYPE to_record(const Proto& p, uint8_t code, bool italic, const VecIndex& index) {
  KDL_PROTOTYPE r{};
  uint16_t vec[9];
  majority(p, vec);
  int max_d = 0;
  for (const Sample* m : p.members) max_d = std::max(max_d, distance(m->vec, vec));
  for (int i = 0; i < 9; i++) {
    r.features[2 * i] = static_cast<uint8_t>(vec[i] >> 8);
    r.features[2 * i + 1] = static_cast<uint8_t>(vec[i]);
  }
  const uint16_t cls = static_cast<uint16_t>(code | (italic ? 0x4000 : 0x8000));
  r.class_be[0] = static_cast<uint8_t>(cls >> 8);
  r.class_be[1] = static_cast<uint8_t>(cls);
  // The prototype's reach: its farthest sample and a margin for faces not
  // trained, at least 50. Segmentation takes a box scoring 1250 or more
  // (well inside a prototype's reach) as read and never cuts it: with a
  // floor of 90 two touching letters ("ar" in a serif face, 82 from a "y")
  // passed as one, and with the denser prototypes of three pixel phases
  // "ak" still did at 55; at 50 a few more letters of faces not trained
  // fall outside.
  r.threshold = static_cast<uint8_t>(std::clamp(max_d + 32, 50, 120));
  r.shape = shape_byte(p, code, index);
  return r;
}

// Small letters before capitals, capitals before digits, digits before
// accented letters, accented before the marks.
int text_rank(uint8_t c) {
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 4;
  return 5;
}

// Where each character stands between the lines of the text: its top
// (0x0200 on the upper line, 0x0400 on the middle line, 0x0600 either,
// 0x0800 no top of its own) and its bottom (0x1000 on the base line,
// 0x2000 below it, 0x3000 either, 0x4000 above it); 0x0002 marks a
// character of several pieces whose main part stands at x-height, 0x0004
// a small mark. The position rules judge every candidate by these.
void position_classes(LcPack& p) {
  struct Row {
    const char* chars;
    uint16_t cls;
  };
  static const Row rows[] = {
      {"ABCDEFGHIKLMNOPRSTUVWXYZ0123456789bdfhkl!?&%", 0x0200 | 0x1000},
      {"JQ()/$", 0x0200 | 0x3000},
      {"'\"\x81\x82\x83\x84", 0x0200 | 0x4000},
      {"acemnorsuvwxz", 0x0400 | 0x1000},
      {"gpqy", 0x0400 | 0x2000},
      {"t", 0x0600 | 0x1000},
      {"i", 0x0600 | 0x1000 | 0x0002},
      {"j", 0x0600 | 0x2000 | 0x0002},
      {":", 0x0400 | 0x1000},
      {";", 0x0400 | 0x3000},
      {".", 0x0800 | 0x1000 | 0x0004},
      {",", 0x0800 | 0x3000},
      {"-", 0x0800 | 0x4000 | 0x0004},
      // Accented small letters: the accent may reach the upper line.
      {"\xe0\xe2\xe4\xe8\xe9\xea\xeb\xee\xef\xed\xf4\xf6\xfb\xfc\xf1", 0x0600 | 0x1000 | 0x0002},
      {"\xe7", 0x0600 | 0x3000 | 0x0002},
      {"\xc9\xc8\xcd\xcf", 0x0200 | 0x1000},
  };
  for (const Row& r : rows)
    for (const char* c = r.chars; *c; c++) p.guess_class[uint8_t(*c)] |= r.cls;
}

void tables(LcPack& p) {
  p.char_class.fill(0);
  p.guess_class.fill(0);
  p.attrs.fill(0);
  p.handlers.fill(-1);
  for (int c = 'A'; c <= 'Z'; c++) {
    p.char_class[c] = CHAR_UPPER;
    p.char_class[c + 32] = CHAR_LOWER;
  }
  for (int c = 0xC0; c <= 0xDE; c++)
    if (c != 0xD7) p.char_class[c] = CHAR_UPPER, p.char_class[c + 32] = CHAR_LOWER;
  p.char_class[0xDF] = CHAR_LOWER;
  for (int c = '0'; c <= '9'; c++) p.char_class[c] = CHAR_DIGIT;
  for (uint8_t c : std::string(".,;:!?)\"'")) p.char_class[c] |= 0x0002;
  for (uint8_t c : std::string("(\"'")) p.char_class[c] |= 0x0001;
  for (uint8_t c : std::string("-'")) p.char_class[c] |= 0x0008;
  for (int c = 0; c < 256; c++) {
    p.fold[c] = static_cast<uint8_t>((p.char_class[c] & CHAR_UPPER) ? c + 32 : c);
    p.font_code[c] = (p.char_class[c] & CHAR_ALNUM) ? static_cast<uint16_t>(c) : 0;
    p.attrs[2 * c] = 1;
  }
  for (uint8_t c : std::string("ij!?:;%\"=\xe0\xe2\xe7\xe8\xe9\xea\xee\xed\xf4\xfb\xf1\xc9\xc8\xcd"))
    p.attrs[2 * c] = 2, p.guess_class[c] |= 0x0001;
  for (uint8_t c : std::string("\xe4\xeb\xef\xf6\xfc\xcf")) p.attrs[2 * c] = 3, p.guess_class[c] |= 0x0001;
  position_classes(p);
  // Letters whose capitals look like them small.
  for (uint8_t c : std::string("cosuvwxz")) {
    p.attrs[2 * c + 1] |= ATTR_MINUS32;
    p.attrs[2 * (c - 32) + 1] |= ATTR_PLUS32;
  }
  for (uint8_t c : std::string("l1I0O")) p.attrs[2 * c + 1] |= ATTR_LISTED;
  p.listed = {{{'0', 0, 0, 0}, 'O', 1}, {{'o', 0, 0, 0}, 'O', 1}, {{'O', 0, 0, 0}, '0', 1},
              {{'l', 0, 0, 0}, '1', 1}, {{'I', 0, 0, 0}, '1', 1}, {{'l', 0, 0, 0}, 'I', 1},
              {{'1', 0, 0, 0}, 'I', 1}, {{'1', 0, 0, 0}, 'l', 1}, {{'I', 0, 0, 0}, 'l', 1}};
  std::sort(p.listed.begin(), p.listed.end(), [](const CLS_ALT_ENTRY& a, const CLS_ALT_ENTRY& b) {
    return a.source < b.source;
  });
  p.universal = "";
  // Opening and closing single and double quotes in the engine's codes,
  // the decimal and the thousands separator.
  p.defaults = {0x81, 0x82, 0x83, 0x84, '.', ','};
  p.handlers['O'] = 3;
  p.handlers['0'] = 2;
  p.handlers['S'] = 4;
  p.handlers['s'] = 5;
  p.handlers['a'] = 14;
  p.handlers['e'] = 15;
  p.handlers['o'] = 17;
  p.handlers['u'] = 18;
  p.handlers['E'] = 20;
  p.handlers['c'] = 27;
  // A stroke stands for l, I and 1 whichever source read it (a learned
  // template carries only the letter it was learned from).
  for (uint8_t c : std::string("lI1")) p.handlers[c] = 0;
  p.altmap = {{10, "fl"}, {11, "fi"}, {12, "ffl"}, {13, "ffi"}};
  p.pairs = {};
  p.fset = {'e', 'a', 'o', 'i', 'n', 's', 't', 'r', 'l', 'u'};
}

// A confidence network of one layer rising with the first input (the
// candidate's score scaled to 0..512): about 27 at 0 and 973 at 5000.
LcNet confidence_net() {
  LcNet n;
  n.header = 29;
  LcLayer l{0, 60, 1, {-64}, std::vector<int8_t>(60, 0), 1800};
  l.weights[0] = 127;
  n.layers = {l};
  n.labels = {0};
  return n;
}

void write_sheet(const std::string& path, const std::vector<KDL_PROTOTYPE>& protos) {
  const int per_row = 32, cell = 14, scale = 3;
  const int rows = int((protos.size() + per_row - 1) / per_row);
  const int W = per_row * cell * scale, H = std::max(1, rows) * cell * scale;
  std::vector<uint8_t> img(size_t(W) * size_t(H), 255);
  for (size_t k = 0; k < protos.size(); k++) {
    const int ox = int(k % per_row) * cell * scale, oy = int(k / per_row) * cell * scale;
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) {
        const int word = 3 * (y / 4) + x / 4;
        const uint16_t v = static_cast<uint16_t>(protos[k].features[2 * word] << 8 | protos[k].features[2 * word + 1]);
        if (!(v & (0x8000 >> (4 * (y % 4) + x % 4)))) continue;
        for (int dy = 0; dy < scale; dy++)
          for (int dx = 0; dx < scale; dx++)
            img[size_t(oy + (y + 1) * scale + dy) * size_t(W) + size_t(ox + (x + 1) * scale + dx)] = 0;
      }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P5\n%d %d\n255\n", W, H);
  std::fwrite(img.data(), 1, img.size(), f);
  std::fclose(f);
}

// ---- decision trees ----

// A split of prototypes (their vectors) by a linear cell weighting: u is
// the difference of the two halves' cell means (2-means, a few rounds),
// B the median projection, A its spread; prototypes near B go to both
// children, so a search that follows one child still meets them.
int cell_of(const KDL_PROTOTYPE& p, int c) {
  const int y = c / 12, x = c % 12, word = 3 * (y / 4) + x / 4;
  const uint16_t v = static_cast<uint16_t>(p.features[2 * word] << 8 | p.features[2 * word + 1]);
  return (v >> (15 - (4 * (y % 4) + x % 4))) & 1;
}

constexpr size_t kLeafSize = 100;
// The pack's limit is 2000 nodes a tree.
constexpr size_t kMaxNodes = 1999;

// A node while the tree grows: a leaf's members, or an inner node's split
// and its two children.
struct Growing {
  LcNode node;
  std::vector<uint16_t> members;
  int child[2] = {-1, -1};
  bool final = false;  // a leaf no split separates
};

// Splits members by 2-means on the cells into an inner node and the two
// member lists; false when the split leaves one side with every member.
bool split(const std::vector<KDL_PROTOTYPE>& P, const std::vector<uint16_t>& members, LcNode* node,
           std::vector<uint16_t>* low, std::vector<uint16_t>* high) {
  // 2-means on the cells, seeded by the first member and the one farthest from it.
  std::vector<double> m0(144), m1(144);
  std::vector<int> side(members.size());
  const KDL_PROTOTYPE& a = P[members[0]];
  size_t far = 0;
  int far_d = -1;
  for (size_t i = 0; i < members.size(); i++) {
    int d = 0;
    for (int c = 0; c < 144; c++) d += cell_of(a, c) != cell_of(P[members[i]], c);
    if (d > far_d) far_d = d, far = i;
  }
  for (int c = 0; c < 144; c++) m0[size_t(c)] = cell_of(a, c), m1[size_t(c)] = cell_of(P[members[far]], c);
  for (int round = 0; round < 4; round++) {
    std::vector<double> s0(144), s1(144);
    int n0 = 0, n1 = 0;
    for (size_t i = 0; i < members.size(); i++) {
      double d0 = 0, d1 = 0;
      for (int c = 0; c < 144; c++) {
        const double v = cell_of(P[members[i]], c);
        d0 += (v - m0[size_t(c)]) * (v - m0[size_t(c)]);
        d1 += (v - m1[size_t(c)]) * (v - m1[size_t(c)]);
      }
      side[i] = d1 < d0;
      for (int c = 0; c < 144; c++) (side[i] ? s1 : s0)[size_t(c)] += cell_of(P[members[i]], c);
      (side[i] ? n1 : n0)++;
    }
    if (!n0 || !n1) break;
    for (int c = 0; c < 144; c++) m0[size_t(c)] = s0[size_t(c)] / n0, m1[size_t(c)] = s1[size_t(c)] / n1;
  }
  // Weights: x = sum over set cells of u[c], u = 127 - w; first child where x is low.
  node->flags = TREE_TWO_VALUE;
  node->protos.clear();
  double top = 1e-9;
  for (int c = 0; c < 144; c++) top = std::max(top, std::abs(m1[size_t(c)] - m0[size_t(c)]));
  std::vector<int> u(144);
  for (int c = 0; c < 144; c++) {
    u[size_t(c)] = int(std::lround(127.0 * (m1[size_t(c)] - m0[size_t(c)]) / top));
    node->weights[size_t(c)] = static_cast<uint8_t>(127 - u[size_t(c)]);
  }
  std::vector<int> x(members.size());
  for (size_t i = 0; i < members.size(); i++)
    for (int c = 0; c < 144; c++) x[i] += cell_of(P[members[i]], c) * u[size_t(c)];
  std::vector<int> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  const int B = sorted[sorted.size() / 2];
  const int spread = std::max(1, (sorted[sorted.size() * 3 / 4] - sorted[sorted.size() / 4]) / 2);
  node->a = static_cast<uint32_t>(spread);
  node->b = static_cast<uint32_t>(B);
  low->clear();
  high->clear();
  for (size_t i = 0; i < members.size(); i++) {
    if (x[i] <= B + spread / 3) low->push_back(members[i]);
    if (x[i] >= B - spread / 3) high->push_back(members[i]);
  }
  return low->size() < members.size() && high->size() < members.size();
}

void preorder(const std::vector<Growing>& g, int i, std::vector<LcNode>* out) {
  const Growing& n = g[size_t(i)];
  if (n.child[0] < 0) {
    LcNode leaf;
    leaf.flags = TREE_LEAF;
    leaf.protos = n.members;
    out->push_back(leaf);
    return;
  }
  out->push_back(n.node);
  preorder(g, n.child[0], out);
  preorder(g, n.child[1], out);
}

// The tree grows by splitting its largest leaf until every leaf holds at
// most kLeafSize prototypes or the node limit is reached, so that the
// leaves stay even in size.
void add_tree(LcSet& set) {
  if (set.protos.size() <= kLeafSize) return;
  std::vector<Growing> g(1);
  g[0].members.resize(set.protos.size());
  for (size_t i = 0; i < set.protos.size(); i++) g[0].members[i] = static_cast<uint16_t>(i);
  while (g.size() + 2 <= kMaxNodes) {
    int largest = -1;
    for (size_t i = 0; i < g.size(); i++)
      if (g[i].child[0] < 0 && !g[i].final && g[i].members.size() > kLeafSize &&
          (largest < 0 || g[i].members.size() > g[size_t(largest)].members.size()))
        largest = int(i);
    if (largest < 0) break;
    LcNode node;
    std::vector<uint16_t> low, high;
    if (!split(set.protos, g[size_t(largest)].members, &node, &low, &high)) {
      g[size_t(largest)].final = true;
      continue;
    }
    Growing lo, hi;
    lo.members = std::move(low);
    hi.members = std::move(high);
    g.push_back(std::move(lo));
    g.push_back(std::move(hi));
    Growing& parent = g[size_t(largest)];
    parent.node = node;
    parent.child[0] = int(g.size()) - 2;
    parent.child[1] = int(g.size()) - 1;
    parent.members.clear();
  }
  set.tree = true;
  set.nodes.clear();
  preorder(g, 0, &set.nodes);
}

// ---- the engine's derived program data ----

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The accent network and the italic thresholds, trained and derived on the
// training faces, as the two sources the engine compiles.
// The accent network's sample of one rendered glyph; false when it gives none.
bool accent_sample(FontFace& face, uint8_t ch, int pt, int dpi, AccentSample* s) {
  GlyphBitmap g;
  GlyphBox box;
  *s = AccentSample{};
  if (!render_glyph(face, ch, pt, dpi, &g) || !box.make(g, dpi) || !cls_accent_inputs(&box.box, s->in)) return false;
  s->label = static_cast<uint8_t>(accent_label(ch));
  return true;
}

int write_derived(const std::string& dir) {
  std::vector<AccentSample> accent;
  std::vector<SlantSample> slants;
  std::string slant_text;
  for (int c = 0x21; c < 0x7F; c++) slant_text += char(c);
  for (int c = 0xA1; c <= 0xFF; c++)
    if (c != 0xAD) slant_text += char(c);
  int faces = 0;
  for (const FontFile& ff : kTrainFaces) {
    FontFace face(ff.path);
    if (!face.ok()) continue;
    faces++;
    // The accents at six resolutions, the slants at three and even sizes.
    for (int dpi : {150, 200, 250, 300, 350, 400})
      for (int pt = 6; pt <= 14; pt++) {
        for (unsigned char ch : kAccentText) {
          AccentSample s;
          if (accent_sample(face, ch, pt, dpi, &s)) accent.push_back(s);
        }
        if (pt % 2 || dpi % 100) continue;
        for (unsigned char ch : slant_text) {
          GlyphBitmap g;
          GlyphBox box;
          CLS_FEATURES f;
          if (!render_glyph(face, ch, pt, dpi, &g) || !box.make(g, dpi) || !cls_feature_grid(&box.box, &f, 0, 0))
            continue;
          slants.push_back({ch, ff.style == 2, f.slant});
        }
      }
  }
  if (faces == 0) {
    std::fprintf(stderr, "mkpack: no training fonts\n");
    return 1;
  }
  AccentTraining report;
  const CLS_ACCENT_VALUES values = train_accent_net(accent, &report);
  // For a person: the decisions on the held-out faces.
  int right[CLS_ACCENT_OUTPUTS] = {}, seen[CLS_ACCENT_OUTPUTS] = {};
  for (const FontFile& ff : kHeldOutFaces) {
    FontFace face(ff.path);
    if (!face.ok()) continue;
    for (int dpi : {200, 300, 400})
      for (int pt : {7, 9, 11})
        for (unsigned char ch : kAccentText) {
          AccentSample s;
          if (!accent_sample(face, ch, pt, dpi, &s)) continue;
          seen[s.label]++;
          right[s.label] += accent_decide(values, s.in) == s.label;
        }
  }
  std::printf("accent network on the held-out faces, right by output:");
  for (int k = 0; k < CLS_ACCENT_OUTPUTS; k++)
    std::printf(" %d: %.1f%% of %d", k, seen[k] ? 100.0 * right[k] / seen[k] : 0.0, seen[k]);
  std::printf("\n");
  int16_t italic[384], data[384];
  derive_italic(slants, italic, data);
  std::printf("italic thresholds kept where the data says otherwise:");
  for (int c = 0; c < 256; c++)
    if (italic[c] != data[c]) std::printf(" %c %d (data %d)", c, italic[c], data[c]);
  std::printf("\n");
  if (!write_text(dir + "/classify_accent_values.cpp", accent_values_source(values)) ||
      !write_text(dir + "/classify_italic_values.cpp", italic_values_source(italic))) {
    std::fprintf(stderr, "mkpack: cannot write into %s\n", dir.c_str());
    return 1;
  }
  std::printf("accent network: %zu glyphs, %.1f%% right (float), %.1f%% right (integer)%s; "
              "italic thresholds from %zu glyphs\n",
              accent.size(), 100 * report.float_rate, 100 * report.int_rate,
              report.stand_in ? ", stand-in written" : "", slants.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = "english.lc", list = "/usr/share/dict/american-english", sheets, derived;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-o")) out = argv[i + 1];
    if (!std::strcmp(argv[i], "-w")) list = argv[i + 1];
    if (!std::strcmp(argv[i], "-s")) sheets = argv[i + 1];
    if (!std::strcmp(argv[i], "-g")) derived = argv[i + 1];
  }
  if (!glyph_engine_start()) {
    std::fprintf(stderr, "mkpack: engine set-up failed\n");
    return 1;
  }
  if (!derived.empty()) {
    const int rc = write_derived(derived);
    glyph_engine_stop();
    return rc;
  }
  std::vector<Sample> samples;
  int faces = 0;
  for (const FontFile& ff : kTrainFaces) {
    FontFace face(ff.path);
    if (!face.ok()) {
      std::fprintf(stderr, "mkpack: no font %s\n", ff.path);
      continue;
    }
    faces++;
    for (int dpi : {200, 300, 400})
      for (int pt = 6; pt <= 14; pt++) {
        // The glyphs as they stand on a line of their size: the classifier's
        // own rule says how each is prepared and which set it searches first.
        CLS_LINE_SIZE line;
        const bool has_line = line_size_of(face, pt, dpi, &line);
        for (unsigned char ch : kTrainText)
        for (const auto& [sx, sy] : kPhases) {
          GlyphBitmap g;
          if (!render_glyph(face, ch, pt, dpi, &g, sx, sy)) continue;
          GlyphBox box;
          if (!box.make(g, dpi)) continue;
          const CLS_PREP prep =
              cls_prep_rule(has_line ? &line : nullptr, box.box.bottom - box.box.top + 1, 0, 0, 0);
          CLS_FEATURES f;
          if (!cls_feature_grid(&box.box, &f, prep.thicken, prep.reduce)) continue;
          Sample s{ch, ff.style == 2, f.small || prep.mark_small, {}, f.aspect};
          std::memcpy(s.vec, f.vec, sizeof s.vec);
          samples.push_back(s);
        }
      }
  }
  if (faces == 0) {
    std::fprintf(stderr, "mkpack: no training fonts\n");
    return 1;
  }
  // Prototypes stand in a set by how common their class is in text, so
  // that of two at the same distance the search finds the commoner first.
  std::map<std::tuple<int, int, int, bool>, std::vector<const Sample*>> groups;
  for (const Sample& s : samples) groups[{s.small ? 1 : 0, text_rank(s.code), s.code, s.italic}].push_back(&s);
  LcPack p = lc_minimal_pack(0);
  p.sets.assign(2, LcSet{});
  p.sets[1].index = 1;
  VecIndex index[2];
  for (const Sample& s : samples) {
    VecAspects& v = index[s.small ? 1 : 0][key_of(&s)];
    const int a = std::min(s.aspect / 16, 15);
    v.all[size_t(a)]++;
    v.by_code[s.code][size_t(a)]++;
  }
  for (auto& [key, group] : groups) {
    const auto [set, rank, code, italic] = key;
    for (const Proto& pr : group_protos(group))
      p.sets[size_t(set)].protos.push_back(to_record(pr, uint8_t(code), italic, index[set]));
  }
  for (LcSet& set : p.sets) add_tree(set);
  tables(p);
  p.net_a = p.net_b = confidence_net();
  p.expansion.clear();
  p.forced.clear();
  // The lexicon as mklex builds it.
  std::ifstream in(list);
  std::vector<LexWord> words;
  std::string line, text;
  while (std::getline(in, line)) {
    if (!lex_latin1(line, &text) || text.empty()) continue;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    words.push_back({text, (first >= 'A' && first <= 'Z') || (first >= 0xC0 && first <= 0xDE) ? 0x8000u : 0x1u});
  }
  LexOptions lo = lex_word_list_options();
  p.lexicon = lex_build_image(words, lo).bytes;
  if (p.lexicon.empty() && !words.empty()) {
    std::fprintf(stderr, "mkpack: the word list does not fit a lexicon image\n");
    return 1;
  }
  if (p.lexicon.empty()) p.lexicon = lex_build_image({{"a", 1}}).bytes;
  const std::vector<uint8_t> bytes = lc_write_pack(p);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "mkpack: cannot write %s\n", out.c_str());
    return 1;
  }
  std::fclose(f);
  if (!sheets.empty())
    for (int s = 0; s < 2; s++) write_sheet(sheets + "/set" + std::to_string(s) + ".pgm", p.sets[size_t(s)].protos);
  std::printf("%s: %zu bytes from %d faces, %zu glyphs; set 0 %zu prototypes (tree of %zu nodes), set 1 %zu (%zu); "
              "lexicon %zu words\n",
              out.c_str(), bytes.size(), faces, samples.size(), p.sets[0].protos.size(), p.sets[0].nodes.size(),
              p.sets[1].protos.size(), p.sets[1].nodes.size(), words.size());
  glyph_engine_stop();
  return 0;
}
