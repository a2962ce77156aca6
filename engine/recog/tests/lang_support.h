// lang_support.h: what the language-pack test programs share.
//   set-up:     LangEnv (scripted host, pools, statuses, values, the span
//               pool and fragment pools, the language pools, the guess
//               pool and the lexicon slots), registered once
//   input:      BufIop (a KDL_IOP over bytes the test owns)
//   loading:    load_pack, LoadedPack (a pack loaded for one scope)
//   drawing:    Drawn (fragments drawn from rows of text, with their spans
//               in the span pool), TestBox (a box over fragments)
//   guesses:    texts_of (a box's candidate texts in order)
#pragma once
#include <gtest/gtest.h>
#include <api/iop.h>
#include <core/bytebuf.h>
#include <core/errors.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <recog/box.h>
#include <recog/fragment.h>
#include <recog/profile.h>
#include <recog/span.h>
#include <recog/guess.h>
#include <recog/lang.h>
#include <recog/lexicon.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "lcwrite.h"

class LangEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    KDL_HOST_SCRIPT script{0, 0, 1};
    host_script_install(&script);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    ASSERT_EQ(eng_status_init(), 0);
    ASSERT_EQ(eng_values_reset(), 0);
    eng_opt_reset(eng_startup_options);
    ASSERT_EQ(rec_fragment_pools_init(), 0);
    ASSERT_EQ(rec_extents_init(), 0);
    ASSERT_NE(span_pool_reset(), nullptr);
    ASSERT_EQ(cls_lang_pools_init(), 0);
    ASSERT_EQ(rec_guess_pool_init(), 0);
    ASSERT_EQ(lex_init(), 0);
  }
  void TearDown() override {
    cls_lang_remove_all();
    span_pool_release();
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};

// A KDL_IOP over a copy of the bytes; at its end once they are read.
struct BufIop {
  std::vector<uint8_t> bytes;
  KDL_BYTEBUF buf{};
  KDL_IOP iop{};
  explicit BufIop(std::vector<uint8_t> b) : bytes(std::move(b)) {
    BytebufInit(&buf, bytes.data(), static_cast<int32_t>(bytes.size()),
                static_cast<int32_t>(bytes.size()));
    buf.end = 1;
    SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  }
  BufIop(const BufIop&) = delete;
};

inline int32_t load_pack(const std::vector<uint8_t>& bytes) {
  BufIop in(bytes);
  return D_AddLanguage(&in.iop);
}

// A pack loaded for one scope and released at its end.
struct LoadedPack {
  int32_t rc;
  explicit LoadedPack(const LcPack& p) : rc(load_pack(lc_write_pack(p))) {}
  ~LoadedPack() {
    if (cls_lang.bit) D_RemoveLanguage(static_cast<int32_t>(cls_lang.bit));
  }
};

// Fragments drawn from rows of text ('#' black), one per connected group
// named by the character used: every character other than '.' and ' '
// draws into the fragment of that character, so "aa.bb" makes two. The
// spans come from the span pool and go back to it at the end.
struct Drawn {
  std::deque<KDL_FRAGMENT> frags;
  std::vector<KDL_FRAGMENT*> order;  // in order of first appearance

  Drawn(const std::vector<std::string>& rows, int top = 0, int left = 0) {
    std::string names;
    for (const std::string& r : rows)
      for (char c : r)
        if (c != '.' && c != ' ' && names.find(c) == std::string::npos) names += c;
    for (char name : names) {
      KDL_FRAGMENT f{};
      f.box = {32767, 0, 32767, 0};
      for (size_t y = 0; y < rows.size(); y++)
        for (size_t x = 0; x < rows[y].size(); x++) {
          if (rows[y][x] != name || (x > 0 && rows[y][x - 1] == name)) continue;
          size_t e = x;
          while (e + 1 < rows[y].size() && rows[y][e + 1] == name) e++;
          KDL_SPAN* s = span_take();
          EXPECT_NE(s, nullptr);
          if (!s) return;
          s->row = uint16_t(top + y);
          s->first = uint16_t(left + x);
          s->last = uint16_t(left + e);
          span_chain_append(&f.first_span, &f.last_span, span_number(s));
          f.box.top = std::min<int16_t>(f.box.top, int16_t(top + y));
          f.box.bottom = std::max<int16_t>(f.box.bottom, int16_t(top + y));
          f.box.left = std::min<int16_t>(f.box.left, int16_t(left + x));
          f.box.right = std::max<int16_t>(f.box.right, int16_t(left + e));
          f.pixels += uint32_t(e - x + 1);
        }
      frags.push_back(f);
    }
    for (KDL_FRAGMENT& f : frags) order.push_back(&f);
  }
  ~Drawn() {
    for (KDL_FRAGMENT& f : frags) span_free_chain(f.first_span, f.last_span);
  }
  Drawn(const Drawn&) = delete;
};

// A box over fragments with comb links the test owns.
struct TestBox {
  KDL_BOX box{};
  std::deque<KDL_COMB> combs;
  explicit TestBox(const std::vector<KDL_FRAGMENT*>& pieces = {}) {
    box.top = box.left = 32767;
    box.bottom = box.right = -1;
    KDL_COMB** link = &box.combs;
    for (KDL_FRAGMENT* f : pieces) {
      combs.push_back({nullptr, f});
      *link = &combs.back();
      link = &combs.back().next;
      box.top = std::min(box.top, f->box.top);
      box.bottom = std::max(box.bottom, f->box.bottom);
      box.left = std::min(box.left, f->box.left);
      box.right = std::max(box.right, f->box.right);
    }
    if (pieces.empty()) box.top = box.left = 0, box.bottom = box.right = 9;
  }
  ~TestBox() { rec_guess_free_list(box.guesses); }
  TestBox(const TestBox&) = delete;
  KDL_GUESS* add(const char* text, int score, uint16_t sources = GSRC_CLASSIFIER,
                 const int8_t* attr = nullptr) {
    return rec_guess_add(&box, reinterpret_cast<const uint8_t*>(text), attr, score, sources);
  }
};

// The box's candidates as "text:score" in list order.
inline std::string texts_of(const KDL_BOX& b) {
  std::string s;
  for (const KDL_GUESS* g = b.guesses; g; g = g->next) {
    if (!s.empty()) s += ' ';
    s += reinterpret_cast<const char*>(g->text);
    s += ':' + std::to_string(g->score);
  }
  return s;
}
