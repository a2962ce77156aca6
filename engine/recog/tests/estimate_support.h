// estimate_support.h: what the estimate, combination and rule tests share.
//   set-up:    EstEnv (RecogEnv with the estimate pools and engine values),
//              est_env_register, Latin (a small class table for ASCII)
//   building:  Cand, make_box, Word (a cluster that owns its boxes), Line
//   reading:   texts_of, scores_of
#pragma once
#include <core/recparams.h>
#include <core/values.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/lang.h>
#include <recog/line.h>

#include <cstring>
#include <string>
#include <vector>

#include "recog_support.h"

class EstEnv : public RecogEnv {
 public:
  void SetUp() override {
    RecogEnv::SetUp();
    ASSERT_EQ(eng_values_reset(), 0);
    ASSERT_EQ(est_pools_init(), 0);
  }
};

inline bool est_env_register() {
  static bool done = (::testing::AddGlobalTestEnvironment(new EstEnv), true);
  return done;
}

// Position and kind classes of a Latin alphabet, installed for one scope.
struct Latin {
  uint16_t saved_char[256], saved_guess[256];
  Latin() {
    std::memcpy(saved_char, cls_lang.char_class, sizeof saved_char);
    std::memcpy(saved_guess, cls_lang.guess_class, sizeof saved_guess);
    std::memset(cls_lang.char_class, 0, sizeof saved_char);
    std::memset(cls_lang.guess_class, 0, sizeof saved_guess);
    auto set = [](const char* chars, uint16_t cc, uint16_t gc) {
      for (const char* p = chars; *p; p++) {
        cls_lang.char_class[uint8_t(*p)] = cc;
        cls_lang.guess_class[uint8_t(*p)] = gc;
      }
    };
    set("acemnorsuvwxz", CHAR_LOWER, 0x0400 | 0x1000);
    set("bdfhklt", CHAR_LOWER, 0x0200 | 0x1000);
    set("gpqy", CHAR_LOWER, 0x0400 | 0x2000);
    set("i", CHAR_LOWER, 0x0200 | 0x1000 | 0x0001 | 0x0002);
    set("j", CHAR_LOWER, 0x0200 | 0x2000 | 0x0001 | 0x0002);
    set("ABCDEFGHIJKLMNOPRSTUVWXYZ", CHAR_UPPER, 0x0200 | 0x1000);
    set("Q", CHAR_UPPER, 0x0200 | 0x3000);
    set("0123456789", CHAR_DIGIT, 0x0200 | 0x1000);
    set(".", 0x4000, 0x0800 | 0x1000 | 0x0004);
    set(",", 0x4000, 0x0800 | 0x3000 | 0x0004);
    set("'", 0x4000, 0x0200 | 0x4000 | 0x0004);
    set("-", 0x4000, 0x0800 | 0x4000);
    // Letters whose two cases differ only in size.
    for (const char* p = "cosuvwxzpCOSUVWXZP"; *p; p++) cls_lang.char_class[uint8_t(*p)] |= 0x8000;
  }
  ~Latin() {
    std::memcpy(cls_lang.char_class, saved_char, sizeof saved_char);
    std::memcpy(cls_lang.guess_class, saved_guess, sizeof saved_guess);
  }
};

// The recognition resolution for one scope, with the estimate constants.
struct Dpi {
  KDL_RESOLUTION saved = recog_resolution;
  KDL_REC_RESOLUTION saved_rec = rec_page_res;
  Dpi(int x, int y) {
    recog_resolution.x_dpi = uint16_t(x);
    recog_resolution.y_dpi = uint16_t(y);
    rec_set_resolution(uint16_t(x), uint16_t(y));
    est_page_setup();
  }
  ~Dpi() {
    recog_resolution = saved;
    rec_page_res = saved_rec;
    est_page_setup();
  }
};

struct Cand {
  std::string text;
  int score;
  uint16_t sources = 0;
  uint16_t source_value = 0;
};

// A box of the given extent with the candidates in the order given (kept
// in that order, whatever their scores).
inline KDL_BOX* make_box(int top, int bottom, int left, int right, const std::vector<Cand>& cands) {
  KDL_BOX* b = rec_box_alloc();
  b->top = int16_t(top);
  b->bottom = int16_t(bottom);
  b->left = int16_t(left);
  b->right = int16_t(right);
  KDL_GUESS** tail = &b->guesses;
  for (const Cand& c : cands) {
    KDL_GUESS* g = rec_guess_alloc();
    std::memcpy(g->text, c.text.data(), std::min<size_t>(c.text.size(), 5));
    g->score = uint16_t(c.score);
    g->sources = c.sources;
    g->source_value = c.source_value;
    *tail = g;
    tail = &g->next;
  }
  return b;
}

inline std::vector<std::string> texts_of(const KDL_BOX* b) {
  std::vector<std::string> out;
  for (const KDL_GUESS* g = b->guesses; g; g = g->next) out.emplace_back(reinterpret_cast<const char*>(g->text));
  return out;
}
inline std::vector<int> scores_of(const KDL_BOX* b) {
  std::vector<int> out;
  for (const KDL_GUESS* g = b->guesses; g; g = g->next) out.push_back(g->score);
  return out;
}

// A cluster over its boxes (chained left to right); frees them at the end.
struct Word {
  KDL_CLUSTER c{};
  explicit Word(std::vector<KDL_BOX*> boxes) {
    c.top = c.left = 32767;
    for (size_t i = 0; i < boxes.size(); i++) {
      if (i + 1 < boxes.size()) boxes[i]->next = boxes[i + 1];
      c.top = std::min(c.top, boxes[i]->top);
      c.bottom = std::max(c.bottom, boxes[i]->bottom);
      c.left = std::min(c.left, boxes[i]->left);
      c.right = std::max(c.right, boxes[i]->right);
    }
    c.boxes = boxes.empty() ? nullptr : boxes[0];
  }
  ~Word() { rec_box_chain_free(c.boxes); }
  Word(const Word&) = delete;
};

// A line over words (linked through next and prev), with an estimate it
// owns and its size statistics set by the test.
struct Line {
  KDL_LINE l{};
  Line(std::vector<Word*> words, int typical_width, int typical_height) {
    l.size_stats.typical_width = int16_t(typical_width);
    l.size_stats.typical_height = int16_t(typical_height);
    l.top = l.left = 32767;
    for (size_t i = 0; i < words.size(); i++) {
      KDL_CLUSTER& c = words[i]->c;
      c.line = &l;
      c.prev = i ? &words[i - 1]->c : nullptr;
      c.next = i + 1 < words.size() ? &words[i + 1]->c : nullptr;
      l.top = std::min(l.top, c.top);
      l.bottom = std::max(l.bottom, c.bottom);
      l.left = std::min(l.left, c.left);
      l.right = std::max(l.right, c.right);
    }
    if (!words.empty()) l.first = &words.front()->c, l.last = &words.back()->c;
  }
  ~Line() { est_destroy(l.estimate); }
  Line(const Line&) = delete;
};
