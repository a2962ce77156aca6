// The estimate step: completion over modes and flag words, reject marks
// on small and normal boxes, the confidence cap, words that teach
// nothing, and the verification branch through scripted answers.
#include <recog/vfy.h>

#include <deque>

#include "estimate_support.h"

namespace {

// Initialising this constant runs the registration during static initialisation, before gtest
// starts its tests. The static inside est_env_register keeps a second test file in the same
// program from adding the environment twice.
const bool registered = est_env_register();

// The five low bits, 0x1f together. Cases take a bit away (without 0x8 it is 0x17) or add others
// such as 0x80.
constexpr uint32_t kSteps = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;

// Three clear words on a line with an estimate; the middle one is tested.
struct Page {
  // Member order matters: the class tables and the resolution are set before the words and the
  // line exist, and are restored only after both are gone. The line comes last because it points
  // into the three words.
  Latin latin;
  Dpi dpi{300, 300};
  Word a{{make_box(100, 130, 0, 20, {{"n", 4000}})}};
  Word w;
  Word z{{make_box(100, 130, 400, 420, {{"n", 4000}})}};
  Line line;
  // Takes ownership of the boxes through w, whose destructor frees them, so a caller must not free
  // them again. The estimate is freed by Line.
  explicit Page(std::vector<KDL_BOX*> boxes) : w(std::move(boxes)), line({&a, &w, &z}, 20, 30) {
    line.l.estimate = est_new();
  }
};

// Both boxes stand on row 130, and their tops (100 for n, 90 for h) suit the different top classes
// Latin gives these letters. One candidate per box leaves no ambiguity.
std::vector<KDL_BOX*> clear_word() {
  return {make_box(100, 130, 100, 120, {{"n", 4000}}), make_box(90, 130, 125, 145, {{"h", 3500}})};
}

TEST(EstimateStep, CompletionByModeAndFlags) {
  struct Case {
    const char* name;
    int mode;
    uint32_t flags;
    uint16_t fragment_flags, font_class, lex_flags;
    bool last_word;
    int complete;
  } cases[] = {
      {"all steps done", 1, kSteps, 0, 0, 0, false, 1},
      {"font class step missing", 1, kSteps & ~0x8u, 0, 0, 0, false, 0},
      {"nothing done", 1, 0, 0, 0, 0, false, 0},
      {"accepted without a font class", 1, kSteps | 0x80, 0, 0, 0, false, 0},
      {"accepted with a font class", 1, kSteps | 0x80, 0, 3, 0, false, 1},
      {"mode 0, accepted, not the last word", 0, kSteps | 0x80, 0, 3, 0, false, 1},
      {"mode 0, last word", 0, kSteps | 0x80, 0, 3, 0, true, 0},
      {"mode 0, not all six", 0, kSteps, 0, 3, 0, false, 0},
      {"mode 0, lexicon class flag", 0, kSteps | 0x80 | 0x200, 0, 3, 0, false, 0},
      {"held back by 0x4000", 1, kSteps | 0x4000, 0, 0, 0, false, 0},
      {"fragment flag 0x20", 1, kSteps, 0x20, 0, 0, false, 1},
      {"finished cluster", 1, 0x1000 | 0x8, 0, 0, 0, false, 1},
      {"finished but font class open", 1, 0x1000, 0, 0, 0, false, 0},
      {"lexicon flag 0x8 clears acceptance", 1, kSteps | 0x80, 0, 0, 0x8, false, 1},
      {"0x800 without acceptance", 1, kSteps | 0x800, 0, 0, 0, false, 0},
      {"mode 2 with stored readings only", 2, kSteps, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    Page p(clear_word());
    p.w.c.flags = c.flags;
    p.w.c.fragment_flags = c.fragment_flags;
    p.w.c.font_class = c.font_class;
    p.w.c.lex_flags = c.lex_flags;
    // The Line constructor made z the last word. Only the last pointer moves here; w still has z
    // as its next.
    if (c.last_word) p.line.l.last = &p.w.c;
    KDL_CLUSTER* slot = &p.w.c;
    EXPECT_EQ(est_cluster_step(&slot, c.mode), c.complete) << c.name;
    // Clearing 0x80 also explains the result: the font class is 0 here, and an accepted word
    // without one would be incomplete.
    if (c.lex_flags & 0x8) {
      EXPECT_EQ(p.w.c.flags & 0x80, 0u) << c.name;
    }
  }
  // A cluster without boxes is never complete.
  Word empty({});
  EXPECT_EQ(est_cluster_pass(&empty.c, 1), 0);
}

TEST(EstimateStep, RejectMarks) {
  struct Case {
    const char* name;
    int size;  // box side
    int mode;
    std::vector<Cand> cands;
    int complete;
    const char* first;  // the first candidate afterwards
  } cases[] = {
      {"dot-sized reject", 4, 2, {{"\x89", 100}}, 0, "\x89"},
      {"normal reject, mode 2", 30, 2, {{"\x89", 100}}, 0, "\x89"},
      {"normal reject, strong stored alternative", 30, 1, {{"\x89", 100}, {"o", 1200, 0x800}}, 0, "o"},
      {"normal reject, weak alternative", 30, 1, {{"\x89", 100}, {"o", 900, 0x800}}, 1, "\x89"},
      {"dot-sized reject, strong alternative", 4, 1, {{"\x89", 100}, {"o", 1200, 0x800}}, 1, "\x89"},
  };
  for (const Case& c : cases) {
    std::vector<KDL_BOX*> boxes = clear_word();
    // The bottom stays on the base line, so side 4 gives rows 126 to 130 and columns 150 to 154,
    // right of the h that ends at 145.
    boxes.push_back(make_box(130 - c.size, 130, 150, 150 + c.size, c.cands));
    Page p(boxes);
    p.w.c.flags = kSteps;
    KDL_CLUSTER* slot = &p.w.c;
    const int r = est_cluster_step(&slot, c.mode);
    // clear_word supplies two boxes, so the third in the chain is the one appended above.
    const KDL_BOX* last = p.w.c.boxes->next->next;
    EXPECT_EQ(r, c.complete) << c.name;
    ASSERT_NE(last->guesses, nullptr) << c.name;
    // The cast matters where char is signed: 0x89 would be negative there and never equal the
    // unsigned text byte.
    EXPECT_EQ(last->guesses->text[0], uint8_t(c.first[0])) << c.name;
  }
}

TEST(EstimateStep, AmbiguousBoxesAreCapped) {
  struct Case {
    std::vector<Cand> cands;
    uint32_t flags;
    int complete;
  } cases[] = {
      {{{"n", 4000}, {"m", 3100}}, kSteps, 0},          // 900 apart: capped at 1000
      {{{"n", 4000}, {"m", 2900}}, kSteps, 1},          // 1100 apart
      {{{"n", 4000}, {"n", 3900}}, kSteps, 1},          // same text
      {{{"n", 4000}, {"m", 3100}}, kSteps | 0x80, 1},   // accepted words settle
  };
  for (const Case& c : cases) {
    Page p({make_box(100, 130, 100, 120, c.cands)});
    p.w.c.flags = c.flags;
    // Set for each row so that the accepted one is not held back by a missing font class. The
    // first and last rows then differ only in 0x80.
    p.w.c.font_class = 1;
    KDL_CLUSTER* slot = &p.w.c;
    EXPECT_EQ(est_cluster_step(&slot, 1), c.complete) << c.cands[1].text << c.cands[1].score;
  }
}

TEST(EstimateStep, ThinWordsTeachNothing) {
  struct Case {
    const char* text;
    bool teaches;
  } cases[] = {{"Il1", false}, {"lil", false}, {"l", true}, {"ln", true}, {"1", true}};
  for (const Case& c : cases) {
    std::vector<KDL_BOX*> boxes;
    // Boxes are 4 columns wide and start 10 apart, so a third letter spans 120 to 124.
    for (int i = 0; c.text[i]; i++)
      boxes.push_back(make_box(90, 130, 100 + 10 * i, 104 + 10 * i, {{std::string(1, c.text[i]), 4500}}));
    Page p(boxes);
    est_learn_from_cluster(&p.w.c, 0);
    bool any = false;
    for (const KDL_ESTENTRY* l : p.line.l.estimate->lists) any |= l != nullptr;
    EXPECT_EQ(any, c.teaches) << c.text;
    // Either bit of 0x48 counts as a mark, but a word that teaches nothing must have neither.
    EXPECT_EQ((p.w.c.boxes->guesses->state & 0x48) != 0, c.teaches) << c.text;
  }
}

// Verification: scripted confidence answers and a collect that either
// keeps or takes the cluster.
std::deque<int> confidence_answers;
// The scripted lambdas capture nothing, so they report through these variables, which each case
// sets anew.
int collects, advances;
bool take_on_collect;

TEST(EstimateStep, VerificationBranch) {
  // Both tables are global and copied back at the end. The loop uses only EXPECT checks, so a
  // failed one does not skip that.
  auto saved = est_hooks;
  auto saved_calls = rec_engine_calls;
  est_hooks.confidence_step = [](KDL_CLUSTER*) {
    // An empty queue answers 0, the same as nothing to verify, so a second question within a case
    // starts no further collect.
    const int a = confidence_answers.empty() ? 0 : confidence_answers.front();
    if (!confidence_answers.empty()) confidence_answers.pop_front();
    return a;
  };
  rec_engine_calls.vfy_advance = [] { advances++; };
  rec_engine_calls.vfy_collect = [](KDL_CLUSTER** slot) {
    collects++;
    // Only the caller's pointer is cleared. The cluster still belongs to the Page, which frees its
    // boxes.
    if (take_on_collect) *slot = nullptr;
  };
  struct Case {
    int value10, mode;
    uint32_t flags;
    int answer;
    bool take, pending;
    int result, collected, advanced;
  } cases[] = {
      {0, 1, kSteps, 1, false, true, 1, 0, 0},   // no verification: the pass alone
      {1, 1, kSteps, 0, false, true, 1, 0, 0},   // nothing to verify
      {1, 1, kSteps, 1, false, true, 1, 1, 1},   // collected and kept: complete
      {1, 1, kSteps, 1, false, false, 1, 1, 0},  // no answer awaited: no advance
      {1, 1, kSteps, 1, true, true, 0, 1, 1},    // collected and taken
      {1, 1, 0, 1, false, true, 0, 0, 0},        // incomplete, not mode 2: not asked
      {1, 2, 0, 1, false, true, 1, 1, 1},        // mode 2 asks anyway
  };
  for (const Case& c : cases) {
    eng_value_set(10, c.value10);
    Page p(clear_word());
    p.w.c.flags = c.flags;
    // Replaces the whole queue, since a case that never asks leaves its answer behind.
    confidence_answers = {c.answer};
    collects = advances = 0;
    take_on_collect = c.take;
    eng_vfy_pending = c.pending;
    KDL_CLUSTER* slot = &p.w.c;
    EXPECT_EQ(est_cluster_step(&slot, c.mode), c.result);
    EXPECT_EQ(collects, c.collected);
    EXPECT_EQ(advances, c.advanced);
    if (c.collected && !c.take) {
      EXPECT_TRUE(p.w.c.boxes->guesses->state & 0x40);
    }
  }
  // The environment resets engine values only once, before all tests, so this one would otherwise
  // carry over into later tests.
  eng_value_set(10, 0);
  eng_vfy_pending = 0;
  est_hooks = saved;
  rec_engine_calls = saved_calls;
}

}  // namespace
