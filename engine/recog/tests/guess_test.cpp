// Guess lists: the merge and order rules, against a model kept the slow way.
#include <algorithm>
#include <random>

#include "lang_support.h"

namespace {

// One add to a box. The italic value becomes the second attribute: 1 and -1 contradict each other,
// 0 is undecided.
struct Step {
  const char* text;
  int score;
  uint16_t sources;
  int8_t italic;
};

struct OrderCase {
  const char* name;
  std::vector<Step> steps;
  const char* expected;
};

// Each case starts on an empty box. A new source bit combines the scores as s + t - s * t / 5000,
// so 2000 and 3000 give 5000 - 1200 = 3800, and 5000 twice stays 5000.
TEST(GuessList, MergeAndOrderCases) {
  const std::vector<OrderCase> cases = {
      {"descending, equal scores in arrival order", {{"a", 3000, 1, 0}, {"o", 3500, 1, 0}, {"e", 3000, 1, 0}},
       "o:3500 a:3000 e:3000"},
      {"same source keeps the larger", {{"a", 2000, 1, 0}, {"a", 3000, 1, 0}}, "a:3000"},
      {"new source combines", {{"a", 2000, 1, 0}, {"a", 3000, 0x10, 0}}, "a:3800"},
      {"contradicting italic stays apart", {{"a", 2000, 1, 1}, {"a", 3000, 1, -1}}, "a:3000 a:2000"},
      {"undecided italic merges", {{"a", 2000, 1, 1}, {"a", 3000, 1, 0}}, "a:3000"},
      {"texts cut at five", {{"abcdefg", 100, 1, 0}, {"abcdexyz", 200, 1, 0}}, "abcde:200"},
      {"score kept within 5000", {{"a", 5000, 1, 0}, {"a", 5000, 2, 0}}, "a:5000"},
  };
  for (const OrderCase& c : cases) {
    TestBox b;
    for (const Step& s : c.steps) {
      const int8_t attr[2] = {0, s.italic};
      ASSERT_NE(b.add(s.text, s.score, s.sources, attr), nullptr);
    }
    EXPECT_EQ(texts_of(b.box), c.expected) << c.name;
  }
  TestBox b;
  b.add("a", 2000, 1);
  const int8_t plus[2] = {0, 1};
  b.add("a", 2000, 1, plus);
  EXPECT_EQ(b.box.guesses->attr[1], 1);
  KDL_GUESS* g = b.add("a", 3000, 0x10);
  EXPECT_EQ(g->sources, 0x11);
}

// The expected scores fit a bonus of one eighth, rounded down: 4000 gains 500, and 4445 gains 555
// to land exactly on 5000. It takes two pieces and a single character of the right class, so a, ii
// and the one-piece box keep 4000.
TEST(GuessList, PieceBonusOnBoxesOfSeveralPieces) {
  LoadedPack lp(lc_minimal_pack(0));  // 'i' has guess_class bit 0x0001
  ASSERT_GT(lp.rc, 0);
  Drawn d({"#.#"});
  TestBox two({d.order[0], d.order[0]}), one({d.order[0]});
  EXPECT_EQ(two.add("i", 4000)->score, 4500);
  EXPECT_EQ(two.add("j", 4445)->score, 5000);
  EXPECT_EQ(two.add("a", 4000)->score, 4000);
  EXPECT_EQ(two.add("ii", 4000)->score, 4000);
  EXPECT_EQ(one.add("i", 4000)->score, 4000);
}

// After a merge the guess already listed is returned and g must not be used again; without a match
// the passed guess itself is linked in. The merge lifts a past o, while e ties with o at 2500 and
// goes behind it.
TEST(GuessList, ReinsertMergesAndFreesTheGuessPassedIn) {
  TestBox b;
  KDL_GUESS* a = b.add("a", 2000, 1);
  b.add("o", 2500, 1);
  KDL_GUESS* g = rec_guess_alloc();
  g->text[0] = 'a';
  g->score = 3000;
  g->sources = 0x10;
  EXPECT_EQ(rec_guess_reinsert(&b.box, g), a);
  EXPECT_EQ(texts_of(b.box), "a:3800 o:2500");
  KDL_GUESS* e = rec_guess_alloc();
  e->text[0] = 'e';
  e->score = 2500;
  e->next = a;  // ignored
  EXPECT_EQ(rec_guess_reinsert(&b.box, e), e);
  EXPECT_EQ(texts_of(b.box), "a:3800 o:2500 e:2500");
}

// The model: entries ordered by score, then by the time they (re)arrived.
struct Entry {
  std::string text;
  int8_t italic;
  int score;
  uint16_t sources;
  // Renewed on a merge too, so a merged entry goes behind others of equal score.
  int seq;
};

// An undecided e can match both an entry with italic 1 and one with -1 of the same text; each
// absorbs it and they stay apart.
void model_add(std::vector<Entry>& m, int& seq, Entry e) {
  std::vector<Entry> absorbed;
  for (auto it = m.begin(); it != m.end();) {
    const bool clash = (it->italic == 1 && e.italic == -1) || (it->italic == -1 && e.italic == 1);
    if (it->text != e.text || clash) {
      ++it;
      continue;
    }
    Entry g = *it;
    if (e.italic) g.italic = e.italic;
    // The larger score is kept only if e brings no new source bit: 0x1 onto 0x11 does that, 0x11
    // onto 0x1 combines.
    if ((g.sources & e.sources) == e.sources) {
      g.score = std::max(g.score, e.score);
    } else {
      g.sources |= e.sources;
      g.score = g.score + e.score - g.score * e.score / 5000;
    }
    g.seq = seq++;
    absorbed.push_back(g);
    it = m.erase(it);
  }
  if (absorbed.empty()) {
    e.seq = seq++;
    absorbed.push_back(e);
  }
  m.insert(m.end(), absorbed.begin(), absorbed.end());
  std::stable_sort(m.begin(), m.end(), [](const Entry& x, const Entry& y) {
    return x.score != y.score ? x.score > y.score : x.seq < y.seq;
  });
}

std::string model_text(const std::vector<Entry>& m) {
  std::string s;
  for (const Entry& e : m) {
    if (!s.empty()) s += ' ';
    s += e.text + ':' + std::to_string(e.score);
  }
  return s;
}

TEST(GuessList, RandomAddsAndReinsertsMatchTheModel) {
  std::mt19937 rng(25);
  const char* texts[] = {"a", "o", "e", "ab", "rn"};
  const uint16_t sources[] = {0x1, 0x10, 0x200, 0x11};
  for (int round = 0; round < 200; round++) {
    TestBox b;
    std::vector<Entry> model;
    int seq = 0;
    for (int step = 0; step < 30; step++) {
      if (b.box.guesses && rng() % 4 == 0) {
        // Take a random guess off the list and put it back, rescored.
        int k = static_cast<int>(rng() % model.size());
        // Holding the address of the link lets the head be unlinked like any later guess.
        KDL_GUESS** link = &b.box.guesses;
        for (int i = 0; i < k; i++) link = &(*link)->next;
        KDL_GUESS* g = *link;
        *link = g->next;
        g->score = static_cast<uint16_t>(rng() % 5001);
        Entry e = model[k];
        model.erase(model.begin() + k);
        // The score must be taken before the reinsert, which may free g.
        e.score = g->score;
        rec_guess_reinsert(&b.box, g);
        model_add(model, seq, e);
      } else {
        // Braced initialisers run left to right, so the random draws keep a fixed order. The cast
        // to int comes before the subtraction because an unsigned 0 - 1 would wrap.
        Entry e{texts[rng() % 5], static_cast<int8_t>(int(rng() % 3) - 1), int(rng() % 5001),
                sources[rng() % 4], 0};
        const int8_t attr[2] = {0, e.italic};
        b.add(e.text.c_str(), e.score, e.sources, attr);
        model_add(model, seq, e);
      }
      ASSERT_EQ(texts_of(b.box), model_text(model)) << round << " " << step;
    }
  }
}

}  // namespace
