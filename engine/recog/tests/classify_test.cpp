// The prototype classifier and the networks: features from drawn boxes,
// scores, the search windows and the offers, against slow references.
#include <cmath>
#include <cstring>
#include <vector>

#include "recog/classify.h"
#include "recog/net.h"
#include "recog/proto.h"
#include "lang_support.h"

namespace {

class Classify : public ::testing::Test {
 protected:
  void SetUp() override { rec_set_resolution(300, 300); }
  void TearDown() override {
    if (cls_lang.bit) D_RemoveLanguage(static_cast<int32_t>(cls_lang.bit));
  }
};

// The feature record of a drawn box.
CLS_FEATURES features_of(const std::vector<std::string>& rows, int thicken = 0, int reduce = 0,
                         int* ok = nullptr) {
  Drawn d(rows);
  TestBox b(d.order);
  CLS_FEATURES f;
  const int r = cls_feature_grid(&b.box, &f, thicken, reduce);
  if (ok) *ok = r;
  return f;
}

TEST_F(Classify, SixBySixSpreadsEachPixelOverTwoCells) {
  const std::vector<std::string> rows = {"#.....", ".#....", "..#..#", "......", "#...#.", ".....#"};
  int ok;
  CLS_FEATURES f = features_of(rows, 0, 0, &ok);
  ASSERT_EQ(ok, 1);
  for (int cy = 0; cy < 12; cy++)
    for (int cx = 0; cx < 12; cx++)
      EXPECT_EQ(f.cells[12 * cy + cx], rows[size_t(cy / 2)][size_t(cx / 2)] == '#' ? 1 : 0) << cx << "," << cy;
  // The vector holds the cells block by block, first row in the top nibble.
  EXPECT_EQ(f.vec[0], 0xCC33);  // rows 0-3, columns 0-3: pixels (0,0) and (1,1)
  EXPECT_EQ(f.bytes[0], 0xCC);
  EXPECT_EQ(f.black, 28);
}

TEST_F(Classify, AspectTest) {
  int ok;
  features_of(std::vector<std::string>(20, "#"), 0, 0, &ok);
  EXPECT_EQ(ok, 0);  // 1 wide, 20 high: 20 > 16
  features_of({std::string(20, '#')}, 0, 0, &ok);
  EXPECT_EQ(ok, 0);
  CLS_FEATURES f = features_of(std::vector<std::string>(20, "##"), 0, 0, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(f.aspect, 128 * 2 / 20);
  // With ydpi 0 the height is taken as it is.
  rec_set_resolution(300, 0);
  features_of(std::vector<std::string>(20, "##"), 0, 0, &ok);
  EXPECT_EQ(ok, 1);
  rec_set_resolution(600, 300);  // h' = 2h: 1 x 10 becomes 1 x 20
  features_of(std::vector<std::string>(10, "#"), 0, 0, &ok);
  EXPECT_EQ(ok, 0);
}

TEST_F(Classify, LargeBoxesSetCellsByHalfCoverage) {
  // 24 x 24: each cell 2 x 2 pixels; a cell is set with 2 of its 4 pixels,
  // not with 1.
  std::vector<std::string> rows(24, std::string(24, '.'));
  for (int cy = 0; cy < 12; cy++)
    for (int cx = 0; cx < 12; cx++) {
      rows[size_t(2 * cy)][size_t(2 * cx)] = '#';
      if ((cx + cy) % 2 == 0) rows[size_t(2 * cy + 1)][size_t(2 * cx + 1)] = '#';
    }
  int ok;
  CLS_FEATURES f = features_of(rows, 0, 0, &ok);
  ASSERT_EQ(ok, 1);
  for (int cy = 0; cy < 12; cy++)
    for (int cx = 0; cx < 12; cx++) EXPECT_EQ(f.cells[12 * cy + cx], (cx + cy) % 2 == 0 ? 1 : 0);
}

TEST(ClassifyScore, Cases) {
  EXPECT_EQ(cls_match_score(0, 20, 0), 5000);
  EXPECT_EQ(cls_match_score(20, 20, 0), 1200);  // at the limit: accepted at 1200
  EXPECT_EQ(cls_match_score(10, 20, 0), 3100);
  EXPECT_EQ(cls_match_score(24, 20, 4), 720);
  EXPECT_EQ(cls_search_slack(9), 20);
}

// What a line asks of its boxes at 300 dpi, where an 11-point character
// is 11 x 300 / 72 = 45 pixels high: thickening from 45 on (or region
// attribute 2 = 4), reduction from 90 on when 3W < H, small text up to 11
// for boxes below 2H (or always in mode 3), and the level rises.
TEST_F(Classify, LineSizeDecidesPreparationAndSets) {
  struct Case {
    bool line;
    int H, W, box_h, attr2, attr7, mode;
    CLS_PREP want;  // thicken, reduce, small_text, mark_small, level_rise
  };
  const Case cases[] = {
      {false, 0, 0, 30, 0, 0, 0, {0, 0, 0, 0, 0}},
      {false, 0, 0, 30, 4, 0, 0, {1, 0, 0, 0, 0}},
      {true, 44, 20, 50, 0, 0, 0, {0, 0, 0, 0, 0}},
      {true, 45, 20, 50, 0, 0, 0, {1, 0, 0, 0, 0}},
      {true, 90, 29, 95, 0, 0, 0, {1, 1, 0, 0, 2}},
      {true, 90, 30, 95, 0, 0, 0, {1, 0, 0, 0, 2}},
      {true, 89, 10, 95, 0, 0, 0, {1, 0, 0, 0, 0}},
      {true, 11, 8, 21, 0, 0, 0, {0, 0, 1, 1, 0}},
      {true, 11, 8, 22, 0, 0, 0, {0, 0, 0, 0, 0}},
      {true, 12, 8, 14, 0, 0, 0, {0, 0, 0, 0, 0}},
      {true, 11, 8, 21, 0, 5, 0, {0, 0, 1, 1, 3}},
      {false, 0, 0, 30, 0, 5, 3, {0, 0, 1, 0, 3}},
      {true, 90, 29, 95, 0, 0, 3, {1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const CLS_LINE_SIZE size{c.H, c.W};
    const CLS_PREP p = cls_prep_rule(c.line ? &size : nullptr, c.box_h, c.attr2, c.attr7, c.mode);
    EXPECT_EQ(std::vector<int>({p.thicken, p.reduce, p.small_text, p.mark_small, p.level_rise}),
              std::vector<int>({c.want.thicken, c.want.reduce, c.want.small_text, c.want.mark_small,
                                c.want.level_rise}))
        << "H " << c.H << " W " << c.W << " box " << c.box_h << " mode " << c.mode;
  }
}

TEST(Networks, ActivationTable) {
  const int16_t* act = cls_act_table();
  const int listed[][2] = {{1, 2},     {32, 93},   {64, 179},  {100, 264}, {128, 318},
                           {256, 454}, {300, 473}, {448, 496}, {511, 499}};
  for (auto [y, v] : listed) EXPECT_EQ(act[y], v) << y;
  EXPECT_EQ(act[0], 0);
  for (int y = 1; y < 512; y++) {
    ASSERT_GE(act[y], act[y - 1]) << y;
    ASSERT_LE(std::abs(act[y] - 500 * std::tanh(y / 170.0)), 2.0) << y;
  }
  EXPECT_EQ(cls_activation(600), 499);
  EXPECT_EQ(cls_activation(-600), -499);
  EXPECT_EQ(cls_activation(-32), -93);
}

TEST(Networks, ForwardAndRun) {
  int32_t v[1] = {32768};
  const int8_t w[1] = {1}, b[1] = {0};
  cls_nn_forward(v, 1, 6, w, b);
  EXPECT_EQ(v[0], 2);  // (32768 * 6 / 6) >> 15 = 1, act(1) = 2
  KDL_NET* net = nullptr;
  ASSERT_EQ(cls_nn_create(3, 2, 1, &net, 1), 0);
  for (int i = 0; i < 6; i++) net->layers[0].weights[i] = 127;
  net->layers[0].scale = 6;
  net->layers[1].weights[0] = net->layers[1].weights[1] = 127;
  net->layers[1].scale = 60000;
  const int32_t big[3] = {INT32_MAX, INT32_MAX, INT32_MAX};  // wide products
  ASSERT_EQ(cls_nn_run(big, net), 0);
  EXPECT_EQ(net->outputs[0], 499);
  const int32_t low[3] = {-INT32_MAX, -INT32_MAX, -INT32_MAX};
  ASSERT_EQ(cls_nn_run(low, net), 0);
  EXPECT_EQ(net->outputs[0], -499);
  net->layers[1].inputs = 3;  // sizes that do not chain
  EXPECT_EQ(cls_nn_run(big, net), -100);
  net->layers[1].inputs = 2;
  cls_nn_free(net);
  EXPECT_EQ(mem_count_live(MEM_CAT_LANGUAGE), 0);
}

// ---- search and offers ----

// A ring 16 pixels high (boxes of 11 or fewer are small text).
const std::vector<std::string> kRing = {
    "....########....", "....########....", "..##........##..", "..##........##..",
    "##............##", "##............##", "##............##", "##............##",
    "##............##", "##............##", "##............##", "##............##",
    "..##........##..", "..##........##..", "....########....", "....########...."};
const std::vector<std::string> kBar(16, "....####........");

KDL_PROTOTYPE proto_of(const CLS_FEATURES& f, uint16_t code, uint8_t threshold) {
  KDL_PROTOTYPE p{};
  std::memcpy(p.features, f.bytes, 18);
  p.class_be[0] = static_cast<uint8_t>(code >> 8);
  p.class_be[1] = static_cast<uint8_t>(code);
  p.threshold = threshold;
  p.shape = static_cast<uint8_t>(0x70 | (f.aspect / 16));
  return p;
}

// f with n isolated cells flipped (each costs exactly 1).
CLS_FEATURES flipped(CLS_FEATURES f, int n) {
  for (int k = 0; k < n; k++) {
    const int cy = 2 * (k / 6), cx = 2 * (k % 6);
    f.cells[12 * cy + cx] ^= 1;
  }
  cls_pack_cells(&f);
  return f;
}

// A pack whose set 0 holds the prototypes, scanned without a tree.
LcPack pack_of(const std::vector<KDL_PROTOTYPE>& protos) {
  LcPack p = lc_minimal_pack(0);
  for (int c = 0; c < 256; c++) p.attrs[2 * c + 1] = 0;
  p.sets.resize(1);
  p.sets[0].tree = false;
  p.sets[0].nodes.clear();
  p.sets[0].protos = protos;
  return p;
}

std::string classify_ring(const LcPack& p, int* reason = nullptr) {
  EXPECT_EQ(load_pack(lc_write_pack(p)), 1);
  Drawn d(kRing);
  TestBox b(d.order);
  int r = -1;
  cls_classify_char(&b.box, nullptr, 0, 0, &r);
  if (reason) *reason = r;
  std::string out = texts_of(b.box);
  D_RemoveLanguage(1);
  return out;
}

TEST_F(Classify, WindowAndOneMatchPerClass) {
  const CLS_FEATURES f = features_of(kRing);
  // Best 4000 (window 1000): 1000 below is kept, more is dropped.
  EXPECT_EQ(classify_ring(pack_of({proto_of(flipped(f, 5), 'o', 19), proto_of(flipped(f, 10), 'a', 19),
                                   proto_of(flipped(f, 11), 'e', 19)})),
            "o:4000 a:3000");
  // Best 5000 (window 1250).
  EXPECT_EQ(classify_ring(pack_of({proto_of(f, 'o', 19), proto_of(flipped(f, 25), 'a', 76),
                                   proto_of(flipped(f, 25), 'e', 75)})),
            "o:5000 a:3750");
  // Two prototypes of one class: only the better one.
  EXPECT_EQ(classify_ring(pack_of({proto_of(flipped(f, 2), 'o', 19), proto_of(f, 'o', 19)})), "o:5000");
}

TEST_F(Classify, ReasonClassesEndTheWalk) {
  const CLS_FEATURES f = features_of(kRing);
  int reason;
  EXPECT_EQ(classify_ring(pack_of({proto_of(f, 'o', 19), proto_of(flipped(f, 1), 140, 19)}), &reason),
            "o:5000");
  EXPECT_EQ(reason, 1);
  EXPECT_EQ(classify_ring(pack_of({proto_of(flipped(f, 1), 141, 19), proto_of(f, 'o', 19)}), &reason),
            "o:5000");
  EXPECT_EQ(reason, 2);
}

TEST_F(Classify, OffersTheAlternativesTheAttributesAskFor) {
  const CLS_FEATURES f = features_of(kRing);
  LcPack p = pack_of({proto_of(f, 'c', 19)});
  p.attrs[2 * 'c' + 1] = ATTR_MINUS32 | ATTR_LISTED | ATTR_UNIVERSAL;
  p.listed = {{{'e', 0, 0, 0}, 'c', 1}, {{'o', 0, 0, 0}, 'c', 1}, {{'x', 0, 0, 0}, 'd', 1}};
  p.universal = "0";
  EXPECT_EQ(classify_ring(p), "c:5000 C:4992 e:4984 o:4976 0:4968");
  // Expansion classes: the row's texts, 8 apart; a class without its row
  // offers nothing.
  LcPack e = pack_of({proto_of(f, 256, 19), proto_of(flipped(f, 1), 257 + 2, 19)});
  EXPECT_EQ(classify_ring(e), "fi:4680 ff:4673");  // one piece, texts of two: less 1/16
  // Forced italic and upright codes.
  LcPack it = pack_of({proto_of(f, 0x4000 | 'o', 19)});
  ASSERT_EQ(load_pack(lc_write_pack(it)), 1);
  Drawn d(kRing);
  TestBox b(d.order);
  int reason;
  cls_classify_char(&b.box, nullptr, 0, 0, &reason);
  ASSERT_NE(b.box.guesses, nullptr);
  EXPECT_EQ(b.box.guesses->attr[1], 1);
}

TEST_F(Classify, TreeSearchTakesTheLikelyLeafFirst) {
  const CLS_FEATURES ring = features_of(kRing);
  const CLS_FEATURES bar = features_of(kBar);
  LcPack p = pack_of({proto_of(ring, 'o', 19), proto_of(bar, 'l', 19)});
  p.sets[0].tree = true;
  LcNode root;
  root.flags = TREE_TWO_VALUE;
  // Weight 0 on the bar's cells: x = 127 * black - sum of weights is large
  // for the bar, small for the ring; B lies between.
  root.weights.fill(127);
  for (int i = 0; i < bar.black; i++) root.weights[bar.black_list[i]] = 0;
  auto x_of = [&](const CLS_FEATURES& f) {
    int x = 127 * f.black;
    for (int i = 0; i < f.black; i++) x -= root.weights[f.black_list[i]];
    return x;
  };
  ASSERT_LT(x_of(ring), x_of(bar));
  root.a = 0;  // A = 0: the sign of B - x decides
  root.b = static_cast<uint32_t>((x_of(ring) + x_of(bar)) / 2);
  LcNode first, second;
  first.protos = {0};
  second.protos = {1};
  p.sets[0].nodes = {root, first, second};
  ASSERT_EQ(load_pack(lc_write_pack(p)), 1);
  for (auto [rows, expected] : {std::pair{kRing, "o:5000"}, std::pair{kBar, "l:5000"}}) {
    Drawn d(rows);
    TestBox b(d.order);
    int reason;
    cls_classify_char(&b.box, nullptr, 0, 0, &reason);
    EXPECT_EQ(texts_of(b.box).substr(0, 6), expected);
  }
}

}  // namespace
