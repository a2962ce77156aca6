// The accent decision: its rules on chosen network outputs, the inputs of
// drawn boxes (a leaning stroke stands upright), and the network's life
// from first use to the language release.
#include <array>
#include <cstring>

#include "lang_support.h"
#include "recog/classify.h"
#include "recog/net.h"

namespace {

TEST(AccentScore, OutputsMapToScores) {
  const int cases[][2] = {{-499, 2}, {-400, 250}, {-1, 1247}, {0, 1250}, {1, 1257}, {300, 3500}, {499, 4992}};
  for (auto [v, s] : cases) EXPECT_EQ(cls_accent_score(v), s) << v;
}

struct Cand {
  const char* text;
  int score;
};

std::string applied(std::initializer_list<Cand> cands, std::array<int32_t, 6> out, TestBox* b) {
  for (const Cand& c : cands) b->add(c.text, c.score);
  cls_accent_apply(&b->box, out.data());
  return texts_of(b->box);
}

// Outputs with one of them high and the others low.
std::array<int32_t, 6> winner(int k, int32_t high = 400) {
  std::array<int32_t, 6> out;
  out.fill(-400);
  out[size_t(k)] = high;
  return out;
}

TEST(AccentDecision, RulesOnChosenOutputs) {
  struct Case {
    const char* what;
    std::initializer_list<Cand> cands;
    std::array<int32_t, 6> out;
    const char* want;
  };
  const Case cases[] = {
      // Each one-character candidate takes the mean with its letter's
      // output; the decided letter is added with its capital 15 below.
      {"i acute read, e grave decided", {{"\xed", 3000}, {"e", 2000}}, winner(0),
       "\xe8:4250 \xc8:4235 \xed:1625 e:1125"},
      {"its own letter decided", {{"\xe8", 3000}, {"e", 2000}}, winner(0), "\xe8:3000 e:2000"},
      {"its own letter decided, in capitals", {{"\xc8", 3000}}, winner(0), "\xc8:3000"},
      {"code 185 decided", {{"\xed", 3000}, {"e", 2000}}, winner(3), "\xed:3000 e:2000"},
      {"code 187 decided", {{"\xed", 3000}, {"e", 2000}}, winner(4), "\xed:3000 e:2000"},
      {"no accent decided: the others gain", {{"\xe8", 3000}, {"\xe9", 2800}}, winner(5), "\xe9:3525 \xe8:1625"},
      {"capitals lose 15", {{"\xcd", 3000}, {"E", 1000}}, winner(2, 300), "\xef:3500 \xcf:3485 \xcd:1610 E:610"},
      {"ties: the first output", {{"\xed", 3000}}, {0, 0, 0, 0, 0, 0}, "\xed:2125 \xe8:1250 \xc8:1235"},
      {"a candidate has the letter: nothing added, texts untouched",
       {{"\xed", 3000}, {"ti", 2500}, {"\xe8", 1000}}, winner(0), "\xe8:2625 ti:2500 \xed:1625"},
  };
  for (const Case& k : cases) {
    TestBox b;
    EXPECT_EQ(applied(k.cands, k.out, &b), k.want) << k.what;
  }
}

TEST(AccentDecision, SourcesAndAttributes) {
  TestBox b;
  const int8_t italic[2] = {0, 1};
  b.add("\xed", 3000, GSRC_CLASSIFIER, italic);
  b.add("ti", 2500, GSRC_WORD_BOX);
  const std::array<int32_t, 6> out = winner(0);
  cls_accent_apply(&b.box, out.data());
  for (const KDL_GUESS* g = b.box.guesses; g; g = g->next) {
    const std::string t(reinterpret_cast<const char*>(g->text));
    if (t == "ti") {
      EXPECT_EQ(g->sources, GSRC_WORD_BOX);  // not a one-character candidate
      continue;
    }
    EXPECT_TRUE(g->sources & GSRC_ACCENT) << t;
    EXPECT_TRUE(g->sources & GSRC_CLASSIFIER) << t;
    EXPECT_EQ(g->attr[1], 1) << t;  // the added letters take the first candidate's pair
  }
}

// ---- inputs ----

class AccentBox : public ::testing::Test {
 protected:
  void SetUp() override { rec_set_resolution(300, 300); }
  void TearDown() override {
    if (cls_lang.bit) D_RemoveLanguage(static_cast<int32_t>(cls_lang.bit));
  }
};

std::array<int32_t, 81> inputs_of(const std::vector<std::string>& rows, int* ok = nullptr) {
  Drawn d(rows);
  TestBox b(d.order);
  std::array<int32_t, 81> in{};
  const int r = cls_accent_inputs(&b.box, in.data());
  if (ok) *ok = r;
  return in;
}

// A stroke 3 wide and 16 high, leaning one column every 4 rows.
std::vector<std::string> leaning(int lean_every) {
  std::vector<std::string> rows;
  for (int y = 0; y < 16; y++) {
    const int x = (15 - y) / lean_every;
    rows.push_back(std::string(size_t(x), '.') + "###" + std::string(size_t(3 + 15 / lean_every - x), '.'));
  }
  return rows;
}

TEST_F(AccentBox, LeaningStrokeStandsUpright) {
  const std::array<int32_t, 81> upright = inputs_of(std::vector<std::string>(16, "..###.."));
  // Cropped to the ink, 3 columns over 9 cells: every third cell column
  // holds pixels, all black.
  for (int cy = 0; cy < 9; cy++)
    for (int cx = 0; cx < 9; cx++) EXPECT_EQ(upright[size_t(9 * cy + cx)], cx % 3 == 0 ? 512 : 0) << cx << "," << cy;
  EXPECT_EQ(inputs_of(leaning(4)), upright);
  // A lean of under 3 columns over the height is left as it is.
  EXPECT_NE(inputs_of(leaning(8)), upright);
}

TEST_F(AccentBox, CellsScaleToTheLargest) {
  // 18 x 18: each cell 2 x 2; the top-left cell a quarter black, the one
  // right of it half: after scaling 256 and 512.
  std::vector<std::string> rows(18, std::string(18, '.'));
  rows[0][0] = '#';
  rows[0][2] = rows[1][2] = '#';
  rows[17][17] = '#';
  int ok;
  const std::array<int32_t, 81> in = inputs_of(rows, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(in[0], 256);
  EXPECT_EQ(in[1], 512);
  EXPECT_EQ(in[80], 256);
  EXPECT_EQ(in[40], 0);
}

TEST_F(AccentBox, NetworkLivesFromFirstUseToTheRelease) {
  ASSERT_EQ(load_pack(lc_write_pack(lc_minimal_pack(0))), 1);
  Drawn d(std::vector<std::string>(16, "..###.."));
  {
    // Only e grave, i acute and i diaeresis and their capitals are decided.
    TestBox b(d.order);
    b.add("e", 3000);
    b.add("\xe8", 2000);
    EXPECT_EQ(cls_classify_accent(&b.box), 0);
    EXPECT_EQ(texts_of(b.box), "e:3000 \xe8:2000");
    EXPECT_EQ(cls_accent_net(), nullptr);
  }
  TestBox b(d.order);
  b.add("\xef", 3000);
  EXPECT_EQ(cls_classify_accent(&b.box), 0);
  const KDL_NET* net = cls_accent_net();
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->inputs, 81);
  EXPECT_EQ(net->layers[0].outputs_n, 10);
  EXPECT_EQ(net->outputs_n, 6);
  EXPECT_EQ(net->layers[0].scale, 502);
  EXPECT_EQ(net->layers[1].scale, 1552);
  EXPECT_EQ(net->layers[0].weights, cls_accent_values.weight0);
  EXPECT_EQ(net->layers[1].biases, cls_accent_values.bias1);
  D_RemoveLanguage(1);
  EXPECT_EQ(cls_accent_net(), nullptr);
  ASSERT_EQ(load_pack(lc_write_pack(lc_minimal_pack(0))), 1);
  EXPECT_EQ(cls_classify_accent(&b.box), 0);
  EXPECT_NE(cls_accent_net(), nullptr);
}

}  // namespace
