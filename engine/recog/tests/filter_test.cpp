// The cluster filter: region kinds, the majority rule, pair rules and the
// code-list rule, on hand-built clusters with a test lexicon.
#include <set>

#include "page/region.h"
#include "recog/cluster.h"
#include "recog/filter.h"
#include "recog/lexcheck.h"
#include "recog/lexicon.h"
#include "lang_support.h"

namespace {

// The hooks take no context argument, so the word set is global. Nothing clears it between tests:
// a test that depends on it assigns it first.
std::set<std::string> lexicon;

// Matches the exact spelling, case included, and ignores the first argument. That is why the cases
// with HOUSE and HOUSe can tell an upper-case fill from a lower-case one.
int32_t test_word_known(uint32_t, const uint8_t* word) {
  return lexicon.count(reinterpret_cast<const char*>(word)) ? 1 : 0;
}

// Accepts the cluster when its boxes' first candidates spell a word, as
// the lexicon step does after moving candidates.
int test_cluster_step(void* slot, int mode) {
  EXPECT_EQ(mode, 2);
  KDL_CLUSTER* c = *static_cast<KDL_CLUSTER**>(slot);
  // Starting from one empty string lets the first box extend it. Each box then multiplies the
  // spellings by all its candidates: {c, e} followed by {l} gives cl and el. A box without
  // candidates empties the set, so such a cluster is never accepted.
  std::set<std::string> spelt = {""};
  for (KDL_BOX* b = c->boxes; b; b = b->next) {
    std::set<std::string> next;
    for (const std::string& s : spelt)
      for (KDL_GUESS* g = b->guesses; g; g = g->next) next.insert(s + reinterpret_cast<char*>(g->text));
    spelt = next;
  }
  for (const std::string& s : spelt)
    if (lexicon.count(s)) c->flags |= CLU_ACCEPTED;
  // The verdict travels in the flag alone; the return value is the same for a known and an unknown
  // word.
  return 0;
}

using BoxSpec = std::vector<std::pair<const char*, int>>;

// One row of the table. An expected string lists a box's candidates in chain order as text:score,
// separated by spaces, and is empty for a box left without candidates.
struct FilterCase {
  const char* name;
  int32_t kinds;         // region attribute 5
  int32_t code_list;     // engine value 17
  std::vector<const char*> words;  // the test lexicon
  std::vector<BoxSpec> boxes;
  std::vector<const char*> expected;  // each box's candidates after the filter
};

// Owns the boxes and chains them into a cluster. A deque keeps its elements in place as it grows
// at the end; in a vector the next pointers would dangle after a reallocation.
struct Cluster {
  std::deque<TestBox> boxes;
  KDL_CLUSTER c{};
  explicit Cluster(const std::vector<BoxSpec>& spec) {
    KDL_BOX** link = &c.boxes;
    for (const BoxSpec& s : spec) {
      boxes.emplace_back();
      for (auto [text, score] : s) boxes.back().add(text, score);
      *link = &boxes.back().box;
      link = &boxes.back().box.next;
    }
    // The same region number that Cases gives its attributes to.
    c.region = 1;
  }
};

class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(region_init(), 0);
    LcPack p = lc_minimal_pack(1);
    p.fset = {'x', 's', 'y'};
    p.pairs = {{'c', 'l', 'd', 0}, {'r', 'n', 'm', 0}};
    // The pack must load as language 2: Cases puts that number into region attribute 4, and
    // TearDown removes the language by it.
    ASSERT_EQ(load_pack(lc_write_pack(p)), 2);
    cls_lang_hooks.lex_word_known = test_word_known;
    cls_lang_hooks.lex_cluster_step = test_cluster_step;
  }
  // Hooks and engine values are global, so the real lexicon functions and a zero value 17 go back
  // for whatever runs next in this process.
  void TearDown() override {
    cls_lang_hooks.lex_word_known = lex_word_known;
    cls_lang_hooks.lex_cluster_step = lex_cluster_step;
    eng_value_set(17, 0);
    D_RemoveLanguage(2);
  }
};

TEST_F(Filter, Cases) {
  // The scores show which rule acted. A promoted candidate takes the top score (l goes from 3500
  // to 4000), a pair reading is appended one below the last candidate (3000 gives 2999), and a
  // code-list fill scores 0.
  const std::vector<FilterCase> cases = {
      {"letters-only region promotes the best letter", 1, 0, {},
       {{{"1", 4000}, {"l", 3500}}, {{"0", 3000}, {"8", 2900}, {"o", 2000}}},
       {"l:4000 1:4000", "o:3000 0:3000 8:2900"}},
      {"digits-only region promotes the best digit", 0x2, 0, {},
       {{{"l", 4000}, {"1", 3500}}, {{"7", 3000}}}, {"1:4000 l:4000", "7:3000"}},
      {"D = U = L changes nothing", 0, 0, {},
       {{{"a", 4000}, {"b", 2000}}, {{"7", 4000}, {"1", 2000}}, {{"B", 4000}, {"E", 2000}}},
       {"a:4000 b:2000", "7:4000 1:2000", "B:4000 E:2000"}},
      {"lower-case majority", 0, 0, {},
       {{{"b", 4000}}, {{"0", 4000}, {"o", 3500}}, {{"o", 4000}}, {{"k", 4000}}},
       {"b:4000", "o:4000 0:4000", "o:4000", "k:4000"}},
      {"upper-case majority", 0, 0, {},
       {{{"B", 4000}}, {{"0", 4000}, {"O", 3500}}, {{"O", 4000}}, {{"K", 4000}}},
       {"B:4000", "O:4000 0:4000", "O:4000", "K:4000"}},
      {"digit majority", 0, 0, {},
       {{{"1", 4000}}, {{"2", 4000}}, {{"l", 4000}, {"1", 3500}}, {{"4", 4000}}},
       {"1:4000", "2:4000", "1:4000 l:4000", "4:4000"}},
      {"pair rule c + l gives d", 0, 0, {"dl"},
       {{{"c", 4000}, {"e", 3000}}, {{"l", 4000}}}, {"c:4000 e:3000 d:2999", "l:4000"}},
      {"pair rule without a word goes on to the vote", 0, 0, {},
       {{{"c", 4000}}, {{"l", 4000}}}, {"c:4000 d:3999", "l:4000"}},
      {"code list fills the five-box gap", 0, 1, {"house"},
       {{{"h", 4000}}, {{"o", 4000}}, {{"u", 4000}}, {}, {{"e", 4000}}},
       {"h:4000", "o:4000", "u:4000", "s:0", "e:4000"}},
      {"code list in upper case after a capital", 0, 1, {"HOUSE"},
       {{{"H", 4000}}, {{"O", 4000}}, {{"U", 4000}}, {}, {{"E", 4000}}},
       {"H:4000", "O:4000", "U:4000", "S:0", "E:4000"}},
      {"code list in upper case after two capitals", 0, 1, {"HOUSe"},
       {{{"H", 4000}}, {{"O", 4000}}, {{"U", 4000}}, {}, {{"e", 4000}}},
       {"H:4000", "O:4000", "U:4000", "S:0", "e:4000"}},
      {"no fill at three characters", 0, 1, {"hos", "ho"},
       {{{"h", 4000}}, {{"o", 4000}}, {}}, {"h:4000", "o:4000", ""}},
      {"fill at four characters", 0, 1, {"hoss"},
       {{{"h", 4000}}, {{"o", 4000}}, {{"s", 4000}}, {}}, {"h:4000", "o:4000", "s:4000", "s:0"}},
      {"no fill with two gaps", 0, 1, {"house"},
       {{{"h", 4000}}, {}, {{"u", 4000}}, {}, {{"e", 4000}}}, {"h:4000", "", "u:4000", "", "e:4000"}},
      {"no fill without value 17", 0, 0, {"house"},
       {{{"h", 4000}}, {{"o", 4000}}, {{"u", 4000}}, {}, {{"e", 4000}}},
       {"h:4000", "o:4000", "u:4000", "", "e:4000"}},
  };
  for (const FilterCase& fc : cases) {
    // Region, value 17 and lexicon are all set again for each row, before the filter runs, so no
    // row inherits the settings of the one before.
    ASSERT_EQ(region_create_simple(1, 5, fc.kinds), 1);
    ASSERT_EQ(region_create_simple(1, 4, 2), 1);
    eng_value_set(17, fc.code_list);
    lexicon = {fc.words.begin(), fc.words.end()};
    Cluster cl(fc.boxes);
    cls_filter_cluster(&cl.c);
    for (size_t i = 0; i < fc.expected.size(); i++)
      EXPECT_EQ(texts_of(cl.boxes[i].box), fc.expected[i]) << fc.name << ", box " << i;
  }
}

TEST_F(Filter, PairRulesAnswerOneOnlyWhenTheLexiconAccepts) {
  lexicon = {"dl"};
  Cluster cl({{{"c", 4000}}, {{"l", 4000}}});
  EXPECT_EQ(cls_pair_rules(&cl.c), 1);
  // The hook raises this flag to accept dl, yet it must not stay on the cluster: the caller learns
  // of the match from the return value only.
  EXPECT_EQ(cl.c.flags & CLU_ACCEPTED, 0u);
  // A two-box word whose second box starts with a class-0x0002 code.
  Cluster dot({{{"c", 4000}}, {{".", 4000}}});
  EXPECT_EQ(cls_pair_rules(&dot.c), 0);
  Cluster one({{{"c", 4000}}});
  EXPECT_EQ(cls_pair_rules(&one.c), 0);
  // With no words the answer is 0, but the readings that both pairs suggest remain as extra
  // candidates, each one below the 4000 of its box.
  lexicon.clear();
  Cluster cl2({{{"r", 4000}}, {{"n", 4000}}, {{"c", 4000}}, {{"l", 4000}}});
  EXPECT_EQ(cls_pair_rules(&cl2.c), 0);
  EXPECT_EQ(texts_of(cl2.boxes[0].box), "r:4000 m:3999");
  EXPECT_EQ(texts_of(cl2.boxes[2].box), "c:4000 d:3999");
}

TEST_F(Filter, KindsOfTextsAndBoxes) {
  TestBox b;
  b.add("ab", 4000);
  b.add("a1", 2999);
  EXPECT_TRUE(cls_text_of_kind(b.box.guesses, CHAR_LOWER));
  EXPECT_TRUE(cls_box_of_kind(&b.box, CHAR_LOWER));  // the other lies 1001 below
  // 3000 lies exactly 1000 below the best score and still counts, so the digit spoils the
  // lower-case verdict, while letters and digits together still pass as alphanumeric.
  b.add("9", 3000);
  EXPECT_FALSE(cls_box_of_kind(&b.box, CHAR_LOWER));
  EXPECT_TRUE(cls_box_of_kind(&b.box, CHAR_ALNUM));
  // A text without characters has none of the wrong kind, so it passes for any kind asked.
  KDL_GUESS empty{};
  EXPECT_TRUE(cls_text_of_kind(&empty, CHAR_DIGIT));
}

}  // namespace
