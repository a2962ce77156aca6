// The cluster pass on scripted lines with a real lexicon: splits at gaps
// that are spaces, joins where a gap was none, drop capitals, hyphenated
// words and filler runs; refused attempts leave the record as saved.
#include <cstring>

#include "clupass_support.h"
#include "recog/font.h"
#include "recog/lexcheck.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new ClupassEnv);

const std::vector<LexWord> kWords = {
    {"in", 1}, {"to", 1}, {"into", 1}, {"every", 1}, {"one", 1}, {"everyone", 1}, {"hand", 1},
    {"some", 1}, {"the", 1}, {"The", 1}, {"under", 1}, {"stand", 1}, {"understand", 1}, {"go", 1},
    {"on", 1}, {"ten", 1}, {"tent", 1}, {"am", 1}, {"I", 1}, {"Am", 1}, {"12345", 2}, {"abcde", 1},
};

class ClusterPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_pack(lc_write_pack(clupass_pack(kWords))), 8);
    clupass_region(1, 8);
    Services::install();
    clu_pass_init();
  }
  void TearDown() override {
    clu_pass_calls = CLU_PASS_CALLS{};
    D_RemoveLanguage(8);
  }
  // One cluster of the text, a space standing for a gap of `space`.
  KDL_CLUSTER* spaced(KDL_LINE* line, const std::string& text, int x, int space) {
    std::vector<BoxSpec> boxes;
    for (char ch : text) {
      if (ch == ' ') {
        x += space - 2;
        continue;
      }
      boxes.push_back(World::char_box(uint8_t(ch), x));
      x = boxes.back().right + 3;
    }
    return w.word(line, boxes);
  }
  World w;
};

// A box count outside 3..119 is never split; 3 or 4 boxes only by force.
TEST_F(ClusterPass, SplitBoxCounts) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* two = spaced(l, "i n", 40, 20);
  KDL_BOX* remembered = nullptr;
  EXPECT_EQ(clu_split_gaps(two, 1, &remembered), -1);
  std::string many(120, 'a');
  KDL_LINE* l2 = w.new_line();
  KDL_CLUSTER* big = spaced(l2, many, 40, 20);
  EXPECT_EQ(clu_split_gaps(big, 1, &remembered), -1);
  KDL_LINE* l3 = w.new_line();
  KDL_CLUSTER* below = spaced(l3, std::string(119, 'a'), 40, 20);
  EXPECT_EQ(clu_split_gaps(below, 1, &remembered), 0);  // no gap qualifies

  struct Case {
    const char* text;
    bool forced;
    const char* after;
  } cases[] = {
      {"in to", false, "into"},
      {"in to", true, "in to"},
      {"every one", false, "every one"},
      {"under stand", false, "under stand"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    World ww;
    if (k.forced) cls_lang.guess_class['n'] |= 0x8000;
    else cls_lang.guess_class['n'] &= uint16_t(~0x8000);
    KDL_LINE* line = ww.new_line();
    KDL_CLUSTER* c = nullptr;
    {
      std::vector<BoxSpec> boxes;
      int x = 40;
      for (char ch : std::string(k.text)) {
        if (ch == ' ') {
          x += 12;
          continue;
        }
        boxes.push_back(World::char_box(uint8_t(ch), x));
        x = boxes.back().right + 3;
      }
      c = ww.word(line, boxes);
    }
    KDL_CLUSTER* slot = c;
    clu_pass_words(&slot, 1);
    EXPECT_EQ(word_texts(line), k.after);
    dump_line("split", line);
  }
}

// A split cuts the word into clusters of the line and the waiting list,
// each with its own boxes, fragments, box and lexicon result.
TEST_F(ClusterPass, SplitMakesWordsOfTheLine) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* before = w.text_word(l, "go", 10);
  KDL_CLUSTER* c = spaced(l, "every one", 40, 14);
  KDL_CLUSTER* after = w.text_word(l, "on", 200);
  c->serial = 7;
  c->fragment_flags = 0x04;
  KDL_CLUSTER* slot = c;
  ASSERT_EQ(clu_pass_words(&slot, 1), 1);
  ASSERT_EQ(word_texts(l), "go every one on");
  KDL_CLUSTER* second = c->next;
  ASSERT_NE(second, after);
  EXPECT_EQ(second->next, after);
  EXPECT_EQ(after->prev, second);
  EXPECT_EQ(before->next, c);
  EXPECT_EQ(second->prev, c);
  EXPECT_EQ(second->line, l);
  EXPECT_EQ(second->serial, 7);
  EXPECT_EQ(c->fragment_flags & 0x400, 0x400);
  EXPECT_EQ(second->fragment_flags & 0x404, 0x404);
  EXPECT_TRUE(c->flags & CLU_ACCEPTED);
  EXPECT_TRUE(second->flags & CLU_ACCEPTED);
  // Each piece's box comes from its boxes and its fragments from theirs.
  EXPECT_EQ(c->left, c->boxes->left);
  KDL_BOX* last = c->boxes;
  int n = 0;
  while (last->next) last = last->next, n++;
  EXPECT_EQ(c->right, last->right);
  EXPECT_EQ(n + 1, 5);
  int frags = 0;
  for (KDL_FRAGMENT* f = second->fragments; f; f = f->next) frags++;
  EXPECT_EQ(frags, 3);
  frags = 0;
  for (KDL_FRAGMENT* f = c->fragments; f; f = f->next) frags++;
  EXPECT_EQ(frags, 5);
  // The new word waits right after the word it was cut from.
  EXPECT_EQ(second->list_prev, c);
  EXPECT_EQ(c->list_next, second);
}

// A split the word check refuses, a word ending in a separator, and the
// widest-gap search with two equal widest gaps: the record stays as saved
// byte for byte and the box list is whole.
TEST_F(ClusterPass, RefusedSplitLeavesTheRecord) {
  struct Case {
    const char* text;
    int kind;
  } cases[] = {
      {"wbkj xqzv", 1},   // no piece is a word
      {"every one-", 1},  // a separator at the end
      {"every o?ne", 1},  // a box without candidates before the final pass
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* c = nullptr;
    std::vector<BoxSpec> boxes;
    int x = 40;
    for (char ch : std::string(k.text)) {
      if (ch == ' ') {
        x += 12;
        continue;
      }
      BoxSpec b = World::char_box(uint8_t(ch), x);
      if (ch == '?') b.cands.clear();
      boxes.push_back(b);
      x = b.right + 3;
    }
    c = ww.word(l, boxes);
    int before = 0;
    for (KDL_BOX* b = c->boxes; b; b = b->next) before++;
    KDL_CLUSTER saved;
    std::memcpy(static_cast<void*>(&saved), c, sizeof saved);
    KDL_CLUSTER* slot = c;
    EXPECT_EQ(clu_pass_words(&slot, k.kind), 0);
    EXPECT_EQ(std::memcmp(&saved, c, sizeof saved), 0);
    int after = 0;
    for (KDL_BOX* b = c->boxes; b; b = b->next) after++;
    EXPECT_EQ(after, before);
    EXPECT_EQ(l->first, l->last);
  }
  // Two equal widest gaps: the widest-gap search makes no split.
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* c = spaced(l, "ab cd ef", 40, 12);
  EXPECT_EQ(clu_split_widest(c, 1, nullptr), 0);
  KDL_LINE* l2 = w.new_line();
  KDL_CLUSTER* c2 = spaced(l2, "every one", 40, 12);
  EXPECT_EQ(clu_split_widest(c2, 1, nullptr), 1);
  EXPECT_EQ(word_texts(l2), "every one");
}

// The six join limits from the line's statistics and the word.
TEST_F(ClusterPass, JoinLimits) {
  struct Case {
    KDL_SIZE_STATS st;
    const char* word;
    uint32_t flags;
    CLU_JOIN_LIMITS want;
  } cases[] = {
      // u = 10: limit 12, tight 12/4 + 12/8 + 1 = 5, far w.
      {{2, 8, 10, 4, 8, 20, 0}, "hand", 0, {5, 12, 12, 8, 0, 0}},
      // Fixed or undecided pitch widens the far limit by a quarter.
      {{2, 8, 10, 4, 16, 20, 2}, "hand", 0, {5, 12, 12, 20, 0, 0}},
      // The tight limit is at most w, even.
      {{2, 8, 40, 4, 7, 20, 0}, "hand", 0, {6, 46, 46, 7, 0, 0}},
      // A word of digits: w'' = 18, far 16 + 8, limit max(4, 5), extended max(11, 5).
      {{2, 8, 4, 4, 16, 20, 0}, "123", 0, {2, 5, 11, 24, 0, 0}},
      {{2, 8, 4, 4, 16, 20, 0}, "hand", 0x200, {2, 5, 11, 24, 0, 0}},
      // A word of a fixed-pitch font class (high bit: class 5, fixed).
      {{2, 8, 10, 4, 16, 20, 0}, "hand", 0x80000000u, {5, 12, 12, 20, 0, 0}},
  };
  KDL_FONT_CLASS* fixed = font_class_alloc();
  ASSERT_NE(fixed, nullptr);
  fixed->flags = FONT_FIXED;
  font_class_table[5] = fixed;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    World ww;
    KDL_LINE* l = ww.new_line();
    l->size_stats = k.st;
    KDL_CLUSTER* c = ww.text_word(l, k.word, 40);
    c->flags |= k.flags & ~0x80000000u;
    if (k.flags & 0x80000000u) c->font_class = 5;
    CLU_JOIN_LIMITS lim;
    clu_join_limits(c, &lim);
    EXPECT_EQ(lim.tight, k.want.tight);
    EXPECT_EQ(lim.limit, k.want.limit);
    EXPECT_EQ(lim.extended, k.want.extended);
    EXPECT_EQ(lim.far_limit, k.want.far_limit);
    EXPECT_EQ(lim.left_permission, k.want.left_permission);
    EXPECT_EQ(lim.right_permission, k.want.right_permission);
  }
  font_class_table[5] = nullptr;
  font_class_free(fixed);
  // Permissions: a word of marks (class 0x4000) close to the word before
  // joins left when its mark trails (0x0002), right when it leads (0x0001).
  cls_lang.char_class['('] = 0x4000 | 0x0001;
  struct Perm {
    const char* mark;
    int before, after;
    int16_t left, right;
  } perms[] = {
      {".", 2, 30, 1, 0},
      {"(", 30, 2, 0, 1},
      {".", 30, 2, 0, 0},  // leads nothing
      {"(", 2, 30, 0, 0},  // trails nothing
  };
  for (const Perm& p : perms) {
    SCOPED_TRACE(p.mark);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* a = ww.text_word(l, "hand", 10);
    KDL_CLUSTER* m = ww.text_word(l, p.mark, a->right + 1 + p.before);
    ww.text_word(l, "some", m->right + 1 + p.after);
    CLU_JOIN_LIMITS lim;
    clu_join_limits(m, &lim);
    EXPECT_EQ(lim.left_permission, p.left);
    EXPECT_EQ(lim.right_permission, p.right);
  }
}

TEST_F(ClusterPass, NumberContinues) {
  cls_lang.char_class['$'] = 0x0040;
  cls_lang.char_class['%'] = 0x0080;
  struct Case {
    const char *first, *second;
    int want;
  } cases[] = {
      {"12", "34", 1}, {"12", "$4", 1}, {"1%", "34", 1}, {"1%", "$4", 0}, {"ab", "34", 0}, {"12", "ab", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.first) + " " + k.second);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* a = ww.text_word(l, k.first, 10);
    KDL_CLUSTER* b = ww.text_word(l, k.second, 60);
    EXPECT_EQ(clu_number_continues(a, b), k.want);
  }
}

// A gap the first cut misjudged: within the limit the words join when the
// word check accepts the whole; a real space stays.
TEST_F(ClusterPass, JoinsWhereTheWordCheckAccepts) {
  struct Case {
    const char* first;
    const char* second;
    int gap;
    const char* after;
  } cases[] = {
      {"in", "to", 10, "into"},         // loose, accepted
      {"in", "to", 24, "in to"},        // beyond the limit and the line's height
      {"in", "xq", 10, "in xq"},        // loose and not a word
      {"in", "xq", 4, "inxq"},          // tight: joined without the check
      {"under", "stand", 9, "understand"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.first) + "|" + k.second);
    World ww;
    Services::install();
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* a = ww.text_word(l, k.first, 40);
    ww.text_word(l, k.second, a->right + 1 + k.gap);
    CLU_JOIN_LIMITS lim;
    clu_join_limits(a, &lim);
    KDL_CLUSTER* slot = a;
    KDL_CLUSTER saved;
    std::memcpy(static_cast<void*>(&saved), a, sizeof saved);
    clu_join_forward(&slot, &lim, 1);
    EXPECT_EQ(slot, a);
    EXPECT_EQ(word_texts(l), k.after);
    if (std::string(k.after).find(' ') != std::string::npos) {
      EXPECT_EQ(std::memcmp(&saved, a, sizeof saved), 0);
      EXPECT_EQ(a->next->prev, a);
      int n = 0;
      for (KDL_BOX* b = a->boxes; b; b = b->next) n++;
      EXPECT_EQ(n, int(std::strlen(k.first)));  // the link made is cut again
    } else {
      EXPECT_EQ(l->first, l->last);
      EXPECT_EQ(a->right, l->right);
    }
    dump_line("join", l);
  }
  // Backward: the word before joins into the cluster.
  KDL_LINE* l = w.new_line();
  w.text_word(l, "in", 40);
  KDL_CLUSTER* b = w.text_word(l, "to", 40 + 18 + 10);
  CLU_JOIN_LIMITS lim;
  clu_join_limits(b, &lim);
  KDL_CLUSTER* slot = b;
  clu_join_backward(&slot, &lim, 1);
  EXPECT_EQ(word_texts(l), "into");
  EXPECT_EQ(l->first, b);
  EXPECT_EQ(b->left, 40);
}

// A number that continues joins over a gap within the extended limit;
// letters over the same gap do not.
TEST_F(ClusterPass, NumbersJoinWithinTheExtendedLimit) {
  struct Case {
    const char *first, *second;
    int gap;
    const char* after;
  } cases[] = {
      {"12", "345", 9, "12345"},   // limit 5, extended 11
      {"12", "345", 12, "12 345"}, // beyond the extended limit
      {"ab", "cde", 9, "ab cde"},  // no number: the limit holds
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.first) + "|" + k.second);
    World ww;
    Services::install();
    KDL_LINE* l = ww.new_line();
    l->size_stats = KDL_SIZE_STATS{2, 4, 4, 3, 16, 20, 0};
    // Boxes wider than half their height: the tall-box allowance stays out.
    auto boxes = [](const char* t, int x) {
      std::vector<BoxSpec> v;
      for (const char* p = t; *p; p++, x += 14) v.push_back({x, x + 11, 100, 120, {{std::string(1, *p), 4000}}});
      return v;
    };
    KDL_CLUSTER* a = ww.word(l, boxes(k.first, 40));
    ww.word(l, boxes(k.second, a->right + k.gap));
    CLU_JOIN_LIMITS lim;
    clu_join_limits(a, &lim);
    KDL_CLUSTER* slot = a;
    clu_join_forward(&slot, &lim, 1);
    EXPECT_EQ(word_texts(l), k.after);
  }
}

// Dots of equal size beside a large piece, and a word beginning with such a
// dot within the far limit: one word, flags 0x1080, every box leading ".".
TEST_F(ClusterPass, DotLeaderJoins) {
  KDL_LINE* l = w.new_line();
  l->size_stats = KDL_SIZE_STATS{2, 4, 5, 3, 16, 20, 0};  // limit 6, far 16
  KDL_CLUSTER* a = w.text_word(l, ".....", 40, 3);
  a->fragment_flags = 0x40;  // dots are not sized
  KDL_CLUSTER* b = w.text_word(l, "...", a->right + 1 + 12, 3);
  b->fragment_flags = 0;
  // The next word's first box reads "." only as its second candidate.
  rec_guess_add(b->boxes, reinterpret_cast<const uint8_t*>(","), nullptr, 4500, GSRC_CLASSIFIER);
  CLU_JOIN_LIMITS lim;
  clu_join_limits(a, &lim);
  ASSERT_EQ(lim.far_limit, 16);
  KDL_CLUSTER* slot = a;
  clu_join_forward(&slot, &lim, 1);
  ASSERT_EQ(l->first, l->last);
  EXPECT_EQ(a->flags & 0x1080, 0x1080u);
  EXPECT_TRUE(a->fragment_flags & 0x100);
  EXPECT_EQ(word_text(a), "........");
  EXPECT_EQ(a->flags & CLU_WORDS_BUILT, 0u);  // segmented again
  // Without the large neighbour the run makes no word: the join is undone.
  World ww;
  KDL_LINE* l2 = ww.new_line();
  l2->size_stats = l->size_stats;
  KDL_CLUSTER* c = ww.text_word(l2, ".....", 40, 3);
  c->fragment_flags = 0;
  ww.text_word(l2, "...", c->right + 1 + 12, 3)->fragment_flags = 0;
  clu_join_limits(c, &lim);
  slot = c;
  clu_join_forward(&slot, &lim, 1);
  EXPECT_NE(l2->first, l2->last);
}

// Through the step: a leader gets flag 0x10 only; a drop capital is never
// split or joined by gaps, only with its word through clu_join_next.
TEST_F(ClusterPass, LeadersAndDropCapitals) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* leader = w.text_word(l, ".......", 40, 1);
  leader->fragment_flags = 0x20;
  leader->flags = 0x2;
  KDL_CLUSTER* slot = leader;
  clu_pass(&slot, 1);
  EXPECT_EQ(leader->flags, 0x12u);
  EXPECT_EQ(word_texts(l), ".......");

  World ww;
  KDL_LINE* l2 = ww.new_line();
  KDL_CLUSTER* cap = ww.text_word(l2, "T", 40);
  cap->flags = 0x2 | CLU_DROP_CAP;
  KDL_CLUSTER* rest = ww.text_word(l2, "he", cap->right + 1 + 4);
  slot = cap;
  clu_pass(&slot, 1);
  EXPECT_EQ(word_texts(l2), "T he");  // not merged
  EXPECT_EQ(cap->flags & 0x18081, 0x18081u);
  EXPECT_EQ(rest->flags & 0x18081, 0x10081u);
  EXPECT_EQ(cap->word_hash, rest->word_hash);
  EXPECT_EQ(cap->lex_classes, 1);
  EXPECT_EQ(cap->boxes->next, nullptr);  // the link is cut again

  // A drop capital whose word the lexicon does not know stays as it was.
  World w3;
  KDL_LINE* l3 = w3.new_line();
  KDL_CLUSTER* cap3 = w3.text_word(l3, "X", 40);
  cap3->flags = 0x2 | CLU_DROP_CAP;
  KDL_CLUSTER* rest3 = w3.text_word(l3, "he", cap3->right + 5);
  slot = cap3;
  clu_pass(&slot, 1);
  EXPECT_EQ(cap3->flags, 0x2u | 0x10u | CLU_DROP_CAP);
  EXPECT_EQ(rest3->flags & 0x10000, 0u);
  EXPECT_EQ(cap3->boxes->next, nullptr);
}

// A word hyphenated at a line's end and the next line's first word become
// one lexicon group, the hyphen turned into 173, when the lexicon knows
// the word and letters stand beside the break.
TEST_F(ClusterPass, HyphenatedWords) {
  struct Case {
    const char *end, *start;
    bool joined;
  } cases[] = {
      {"under-", "stand", true},
      {"in-", "to", true},
      {"t-", "en", true},    // a first part of two boxes
      {"xq-", "to", false},  // no such word
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.end) + k.start);
    World ww;
    Services::install();
    KDL_LINE* l1 = ww.new_line();
    ww.text_word(l1, "go", 40);
    KDL_CLUSTER* a = ww.text_word(l1, k.end, 80);
    KDL_LINE* l2 = ww.new_line();
    KDL_CLUSTER* b = ww.text_word(l2, k.start, 40, 2, 140);
    ww.text_word(l2, "on", 120, 2, 140);
    clu_join_hyphenated(a, 1);
    KDL_BOX* last = a->boxes;
    while (last->next) last = last->next;
    EXPECT_EQ(last->guesses->text[0], k.joined ? 173 : '-');
    EXPECT_EQ(last->next, nullptr);
    EXPECT_EQ(a->word_hash == b->word_hash && a->word_hash != 0, k.joined);
    EXPECT_EQ((a->flags & b->flags & 0x80) != 0, k.joined);
    // From the second part's side the same join is found.
    World w2;
    Services::install();
    KDL_LINE* m1 = w2.new_line();
    KDL_CLUSTER* a2 = w2.text_word(m1, k.end, 80);
    KDL_LINE* m2 = w2.new_line();
    KDL_CLUSTER* b2 = w2.text_word(m2, k.start, 40, 2, 140);
    clu_join_hyphenated(b2, 1);
    EXPECT_EQ(a2->word_hash == b2->word_hash && a2->word_hash != 0, k.joined);
  }
}

TEST_F(ClusterPass, HyphenSides) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"in-", "to", 1}, {"t-", "en", 1}, {"i9-", "to", 0}, {"in-", "9o", 0}, {"-", "to", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.a) + k.b);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* a = ww.text_word(l, k.a, 40);
    KDL_CLUSTER* b = ww.text_word(ww.new_line(), k.b, 40, 2, 140);
    EXPECT_EQ(clu_hyphen_sides(a, b), k.want);
  }
}

// The filler run: at least three marks of one size in a row, the next
// word's first box counting too.
TEST_F(ClusterPass, FillerRuns) {
  clu_pass_state.size_tolerance = 1;
  struct Case {
    std::vector<BoxSpec> boxes;
    uint16_t frag;
    int want;
  } cases[] = {
      {{World::char_box('.', 40), World::char_box('.', 46), World::char_box('.', 52)}, 0x04, 1},
      {{World::char_box('.', 40), World::char_box('.', 46), World::char_box('.', 52)}, 0x00, 0},
      // a mark two rows lower breaks the run
      {{World::char_box('.', 40), World::char_box('.', 46, 4000, 102), World::char_box('.', 52)}, 0x04, 0},
      {{World::char_box('-', 40), World::char_box('-', 50), World::char_box('-', 60)}, 0x40, 1},
      {{World::char_box('a', 40), World::char_box('.', 50), World::char_box('.', 56)}, 0x04, 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* c = ww.word(l, cases[i].boxes);
    c->fragment_flags = cases[i].frag;
    EXPECT_EQ(clu_filler_run(c), cases[i].want);
  }
}

// The size tolerance follows the page it is set up for.
TEST_F(ClusterPass, SizeToleranceIsPerPage) {
  const uint16_t kept = rec_small_object_height;
  rec_small_object_height = 12;
  clu_pass_page_setup();
  EXPECT_EQ(clu_pass_state.size_tolerance, 4);
  rec_small_object_height = 0;
  clu_pass_page_setup();
  EXPECT_EQ(clu_pass_state.size_tolerance, 1);
  rec_small_object_height = kept;
}

}  // namespace
