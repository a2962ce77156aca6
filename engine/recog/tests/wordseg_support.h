// wordseg_support.h: what the word segmentation tests share.
//   set-up:     WordEnv (RecogEnv plus engine values), SegTest (scripted
//               calls restored after each test, 300 dpi)
//   clusters:   Word (a cluster of drawn or given fragments, released at
//               the end of the scope), frag_box
//   scripting:  Script (classifier answers by box extent), scripted_*
//   reading:    box_extents, best_text, live_records
#pragma once
#include <core/recparams.h>
#include <core/values.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/fragment.h>
#include <recog/guess.h>
#include <recog/line.h>
#include <recog/olist.h>
#include <recog/wordseg.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recog_support.h"

// One scripted answer: a box spanning exactly columns [left, right] reads
// `text` at `score`; reason asks for a change when the score is 0.
struct Answer {
  int left, right;
  const char* text;
  int score;
  int reason;
};

struct Script {
  std::vector<Answer> answers;
  int fallback_score = 0;  // boxes without an answer
  int calls = 0;
  std::vector<std::pair<int, int>> seen;  // extents classified, in order
};
inline Script* script_now = nullptr;

inline int scripted_classify(KDL_BOX* box, const KDL_CLUSTER*, int, int, int* reason) {
  *reason = 0;
  Script* s = script_now;
  if (!s) return 0;
  s->calls++;
  s->seen.push_back({box->left, box->right});
  for (const Answer& a : s->answers)
    if (a.left == box->left && a.right == box->right) {
      if (a.score > 0) rec_guess_add(box, reinterpret_cast<const uint8_t*>(a.text), nullptr, a.score, GSRC_CLASSIFIER);
      *reason = a.score == 0 ? a.reason : 0;
      return a.score;
    }
  if (s->fallback_score > 0)
    rec_guess_add(box, reinterpret_cast<const uint8_t*>("x"), nullptr, s->fallback_score, GSRC_CLASSIFIER);
  return s->fallback_score;
}

inline uint16_t scripted_no_object(KDL_BOX*, int, int) { return 0; }

// Fragments with a box and no ink, for the rules that read only extents.
inline KDL_FRAGMENT* frag_box(int top, int bottom, int left, int right, uint16_t flags = 0) {
  KDL_FRAGMENT* f = rec_fragment_alloc();
  std::memset(f, 0, sizeof *f);
  f->box = {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)};
  f->flags = flags;
  return f;
}

// A cluster over fragments (taken over), left to right as given.
struct Word {
  KDL_CLUSTER c{};
  explicit Word(std::vector<KDL_FRAGMENT*> frags) {
    KDL_FRAGMENT** t = &c.fragments;
    for (KDL_FRAGMENT* f : frags) {
      f->next = nullptr;
      *t = f;
      t = &f->next;
      c.fragment_flags |= f->flags;
    }
    recompute();
  }
  void recompute() {
    c.top = c.left = 32767;
    c.bottom = c.right = -1;
    for (KDL_FRAGMENT* f = c.fragments; f; f = f->next) {
      c.top = std::min(c.top, f->box.top);
      c.bottom = std::max(c.bottom, f->box.bottom);
      c.left = std::min(c.left, f->box.left);
      c.right = std::max(c.right, f->box.right);
    }
  }
  ~Word() { release(); }
  void release() {
    rec_box_chain_free(c.boxes);
    c.boxes = nullptr;
    for (KDL_FRAGMENT* f = c.fragments; f;) {
      KDL_FRAGMENT* n = f->next;
      rec_fragment_free(f);
      f = n;
    }
    c.fragments = nullptr;
  }
  int box_count() const {
    int n = 0;
    for (const KDL_BOX* b = c.boxes; b; b = b->next) n++;
    return n;
  }
  int fragment_count() const {
    int n = 0;
    for (const KDL_FRAGMENT* f = c.fragments; f; f = f->next) n++;
    return n;
  }
};

// A box over the given fragments of a word (by index), with a candidate.
inline KDL_BOX* box_of(const std::vector<KDL_FRAGMENT*>& fs, const char* text = nullptr, int score = 0,
                       uint16_t sources = GSRC_CLASSIFIER) {
  KDL_BOX* b = rec_box_from_fragment(fs[0]);
  for (size_t i = 1; i < fs.size(); i++) rec_box_add_fragment(b, fs[i]);
  if (text) rec_guess_add(b, reinterpret_cast<const uint8_t*>(text), nullptr, score, sources);
  return b;
}

// Appends boxes to a cluster's list in order.
inline void set_boxes(KDL_CLUSTER* c, std::vector<KDL_BOX*> boxes) {
  KDL_BOX** t = &c->boxes;
  while (*t) t = &(*t)->next;
  for (KDL_BOX* b : boxes) {
    *t = b;
    t = &b->next;
  }
}

inline std::vector<std::pair<int, int>> box_extents(const KDL_CLUSTER* c) {
  std::vector<std::pair<int, int>> out;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) out.push_back({b->left, b->right});
  return out;
}

inline std::string best_text(const KDL_BOX* b) {
  if (!b->guesses) return "";
  return std::string(reinterpret_cast<const char*>(b->guesses->text));
}

inline std::string word_text(const KDL_CLUSTER* c) {
  std::string s;
  for (const KDL_BOX* b = c->boxes; b; b = b->next) s += b->guesses ? best_text(b) : "?";
  return s;
}

inline bool has_reject(const KDL_BOX* b) {
  for (const KDL_GUESS* g = b->guesses; g; g = g->next)
    if (g->text[0] == GUESS_REJECT && g->text[1] == 0 && g->score == 50 && g->sources == GSRC_WORD_BOX)
      return true;
  return false;
}

// Live records of the recognition pools (boxes, links, guesses, fragments).
inline int32_t live_records() { return mem_count_live(MEM_CAT_RECOGNITION); }

class WordEnv : public RecogEnv {
 public:
  void SetUp() override {
    RecogEnv::SetUp();
    ASSERT_EQ(eng_values_reset(), 0);
  }
};

inline bool word_env_register() {
  static bool done = (::testing::AddGlobalTestEnvironment(new WordEnv), true);
  return done;
}

// Every test starts at 300 dpi with the scripted classifier, no object
// scoring, no box tests; the engine's table comes back afterwards.
class SegTest : public ::testing::Test {
 protected:
  Script script;
  void SetUp() override {
    rec_set_resolution(300, 300);
    recog_resolution.x_dpi = recog_resolution.y_dpi = 300;
    seg_page_setup();
    seg_page.join_slack = 2;  // as the step sets them at 300 dpi
    seg_page.thin_height = 3;
    seg_calls = seg_calls_default;
    seg_calls.cls_classify_char = scripted_classify;
    seg_calls.word_score_object = scripted_no_object;
    seg_calls.word_box_tests = nullptr;
    // The rules and the combination only where a test asks for them.
    seg_calls.word_rules_ili = nullptr;
    seg_calls.word_rules_punct = nullptr;
    seg_calls.word_height_groups = nullptr;
    seg_calls.word_gap_analysis = nullptr;
    seg_calls.font_is_italic = nullptr;
    saved_olists = rec_olist_calls;
    rec_olist_calls.word_olists = nullptr;
    script_now = &script;
    eng_status_set(12, 0);
    eng_status_set(14, 0);
  }
  void TearDown() override {
    seg_calls = seg_calls_default;
    rec_olist_calls = saved_olists;
    script_now = nullptr;
  }
  REC_OLIST_CALLS saved_olists{};
};
