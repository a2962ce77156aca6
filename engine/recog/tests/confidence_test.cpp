// Box and cluster confidences: the cluster and step rules as tables, with
// a network that rises with the candidate's score.
#include "recog/cluster.h"
#include "recog/confidence.h"
#include "recog/net.h"
#include "lang_support.h"

namespace {

// One layer, 60 inputs, header 29: about 27 at score 0, 973 at 5000.
LcNet rising_net() {
  LcNet n;
  n.header = 29;
  LcLayer l{0, 60, 1, {-64}, std::vector<int8_t>(60, 0), 1800};
  l.weights[0] = 127;
  n.layers = {l};
  n.labels = {0};
  return n;
}

// The network's value for a first candidate of `score`, the slow way.
int net_value(int score) {
  const int64_t x = score * 512 / 5000;
  const int64_t v = ((-64 * 512 + 127 * x) * 1800 / 6) >> 15;
  return cls_activation(int32_t(v)) + 500;
}

class Confidence : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_set_resolution(300, 300);
    LcPack p = lc_minimal_pack(0);
    p.net_a = p.net_b = rising_net();
    ASSERT_EQ(load_pack(lc_write_pack(p)), 1);
  }
  void TearDown() override {
    D_RemoveLanguage(1);
    eng_value_set(11, 999);
  }
};

struct Box {
  const char* text;  // null: no candidate
  int score;
  uint16_t sources;
};

struct Words {
  std::deque<TestBox> boxes;
  KDL_CLUSTER c{};
  explicit Words(const std::vector<Box>& spec) {
    KDL_BOX** link = &c.boxes;
    for (const Box& b : spec) {
      boxes.emplace_back();
      if (b.text) boxes.back().add(b.text, b.score, b.sources);
      *link = &boxes.back().box;
      link = &boxes.back().box.next;
    }
  }
};

TEST_F(Confidence, NetworkRisesWithTheScore) {
  EXPECT_NEAR(net_value(0), 27, 3);
  EXPECT_NEAR(net_value(5000), 973, 3);
}

TEST_F(Confidence, ClusterRules) {
  const uint8_t reject[2] = {GUESS_REJECT, 0};
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    int confidence;
  };
  const std::vector<Case> cases = {
      {"a box without candidates", {{"a", 5000, 1}, {nullptr, 0, 0}}, 1},
      {"verified", {{"a", 100, GSRC_VERIFY}}, 999},
      {"code-list filler of score 0", {{"a", 5000, 1}, {"e", 0, GSRC_CODE_LIST}}, 1},
      {"the network", {{"a", 5000, 1}, {"b", 2500, 1}}, net_value(2500)},
  };
  for (const Case& k : cases) {
    Words w(k.boxes);
    Words before({{"x", 5000, 1}});
    before.c.next = &w.c;
    cls_score_clusters(&before.c, &w.c);
    EXPECT_EQ(w.c.confidence, k.confidence) << k.name;
  }
  // The reject mark keeps a fifth of its score; a settled "_" is only rescaled.
  Words only_reject({});
  only_reject.boxes.emplace_back();
  rec_guess_add(&only_reject.boxes.back().box, reject, nullptr, 2500, 1);
  only_reject.c.boxes = &only_reject.boxes.back().box;
  cls_score_clusters(&only_reject.c, &only_reject.c);
  EXPECT_EQ(only_reject.c.confidence, 500);
  Words settled({{"_", 4000, 1}});
  settled.c.flags = 0x20;
  settled.c.confidence = 77;
  Words head({});
  head.c.next = &settled.c;
  cls_score_clusters(&head.c, &settled.c);
  EXPECT_EQ(settled.boxes[0].box.guesses->score, 800);
  EXPECT_EQ(settled.c.confidence, 77);
  EXPECT_EQ(head.c.confidence, 0);  // the line's first word without boxes
}

TEST_F(Confidence, StepRules) {
  eng_value_set(11, 900);
  Words strong({{"a", 5000, 1}, {"b", 5000, 1}});
  strong.boxes[0].box.flags = BOX_RECLASSIFY;
  EXPECT_EQ(cls_score_confidence_step(&strong.c), 0);
  EXPECT_EQ(strong.boxes[0].box.flags & BOX_RECLASSIFY, 0u);
  EXPECT_EQ(strong.boxes[0].box.guesses->score, 5000);  // nothing applied
  Words weak({{"a", 5000, 1}, {"b", 400, 1}});
  weak.boxes[1].add("h", 300);
  EXPECT_EQ(cls_score_confidence_step(&weak.c), 1);
  EXPECT_TRUE(weak.boxes[1].box.flags & BOX_RECLASSIFY);
  // Every recorded candidate takes its value: a box's candidates share the
  // value of its first candidate's inputs.
  EXPECT_EQ(texts_of(weak.boxes[1].box), "b:" + std::to_string(net_value(400)) + " h:" + std::to_string(net_value(400)));
  EXPECT_EQ(weak.boxes[0].box.guesses->score, net_value(5000));
  Words empty({{"a", 5000, 1}, {nullptr, 0, 0}});
  EXPECT_EQ(cls_score_confidence_step(&empty.c), 1);
  const uint8_t reject[2] = {GUESS_REJECT, 0};
  Words rej({{"a", 5000, 1}});
  rec_guess_add(&rej.boxes[0].box, reject, nullptr, 100, 1);
  EXPECT_EQ(cls_score_confidence_step(&rej.c), 1);
  rej.c.lex_classes = -1;  // a word added at run time: the mark counts not
  rej.boxes[0].box.guesses->score = 5000;
  EXPECT_EQ(cls_score_confidence_step(&rej.c), 0);
  eng_value_set(11, 0);
  EXPECT_EQ(cls_score_confidence_step(&empty.c), 0);
}

}  // namespace
