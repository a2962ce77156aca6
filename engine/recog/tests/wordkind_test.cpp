// Word kinds and the not-text decision on scripted lines.
#include <cstring>

#include "clupass_support.h"
#include "core/recparams.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new ClupassEnv);

class WordKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    LcPack p = clupass_pack({{"hand", 1}});
    p.char_class['l'] |= 0x0080;  // read as a digit too
    p.char_class['*'] = 0x0420;   // a lone mark that may be text
    p.char_class['-'] = 0x0008 | 0x0020;
    ASSERT_EQ(load_pack(lc_write_pack(p)), 8);
    clupass_region(1, 8);
    Services::install();
    clu_pass_init();
    rec_page_res = {300, 300};
    recog_resolution.width_100 = 850;
    recog_resolution.height_100 = 1100;
    rec_small_object_height = 6;
    rec_thin_stroke_width = 2;
  }
  void TearDown() override {
    clu_pass_calls = CLU_PASS_CALLS{};
    rec_small_object_height = rec_thin_stroke_width = 0;
    D_RemoveLanguage(8);
  }
  // A word of boxes whose candidates are given per box.
  KDL_CLUSTER* word(KDL_LINE* l, int x, const std::vector<std::vector<std::pair<std::string, int>>>& boxes,
                    int top = 100) {
    std::vector<BoxSpec> specs;
    for (const auto& cands : boxes) {
      specs.push_back({x, x + 7, top, top + 20, cands});
      x += 10;
    }
    return w.word(l, specs);
  }
  World w;
};

// Digits or letters: by the word's own score margins, else by the words
// around it.
TEST_F(WordKinds, Harmonize) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<std::string, int>>> boxes;
    uint32_t above;   // flags of the overlapping word in the line above (0: none)
    uint32_t beside;  // flags of the next word (0: none)
    const char* texts;
    uint32_t flags;
  } cases[] = {
      {"digits far ahead", {{{"1", 4000}, {"l", 3300}}, {{"0", 4000}, {"o", 3000}}}, 0, 0, "10", 0x280},
      {"letters far ahead", {{{"i", 4000}, {"1", 3300}}, {{"o", 4000}, {"0", 3300}}}, 0x200, 0, "io", 0},
      {"'l' counts for digits first", {{{"l", 4000}, {"i", 3300}}}, 0, 0, "l", 0x280},
      {"split votes: above digits", {{{"1", 4000}, {"l", 3300}}, {{"o", 4000}, {"0", 3300}}}, 0x200, 0, "10", 0x280},
      {"split votes: above letters", {{{"1", 4000}, {"l", 3300}}, {{"o", 4000}, {"0", 3300}}}, 0x80, 0, "lo", 0},
      {"close: the next word", {{{"1", 4000}, {"i", 3900}}}, 0, 0x400, "1", 0x280},
      {"close: nothing decides", {{{"1", 4000}, {"i", 3900}}}, 0, 0, "1", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World ww;
    KDL_LINE* up = ww.new_line();
    KDL_CLUSTER* far = ww.text_word(up, "hand", 400);  // no overlap
    far->flags |= 0x80;
    if (k.above) ww.text_word(up, "word", 30)->flags |= k.above;
    KDL_LINE* l = ww.new_line();
    std::vector<BoxSpec> specs;
    int x = 40;
    for (const auto& cands : k.boxes) {
      specs.push_back({x, x + 7, 140, 160, cands});
      x += 10;
    }
    KDL_CLUSTER* c = ww.word(l, specs);
    c->flags |= 0x400;
    if (k.beside) ww.text_word(l, "xx", 200, 2, 140)->flags |= k.beside;
    clu_kind_harmonize(c);
    std::string first;
    for (KDL_BOX* b = c->boxes; b; b = b->next) first += reinterpret_cast<const char*>(b->guesses->text);
    EXPECT_EQ(first, k.texts);
    EXPECT_EQ(c->flags & 0x280, k.flags);
    if (std::string(k.name).find("decides") == std::string::npos) {
      // Every candidate of the other kind is gone; 'l' counts for digits
      // (0x0080) and stays among them.
      for (KDL_BOX* b = c->boxes; b; b = b->next)
        for (KDL_GUESS* g = b->guesses; g; g = g->next) {
          const uint16_t cl = cls_char_class(g->text[0]);
          EXPECT_TRUE((cl & (k.flags ? 0x2080 : 0x1800)) || !(cl & 0x3880)) << g->text;
        }
    }
  }
}

// The not-text decision, case by case.
TEST_F(WordKinds, NotText) {
  enum Expect { kText, kNotText };
  struct Case {
    const char* name;
    int kind;
    std::vector<std::vector<std::pair<std::string, int>>> boxes;
    uint16_t frag;
    bool neighbours;
    int want;
    uint16_t frag_after;  // fragment flags expected after (0x04 bit)
  } cases[] = {
      {"a one-box piece flagged 0x08 alone", 2, {{{"o", 4000}}}, 0x0c, false, kNotText, 0},
      {"the same beside a large piece is judged further", 2, {{{"o", 4000}}}, 0x4c, true, kText, 0x04},
      {"a lone mark well inside the page", 1, {{{"*", 3000}}}, 0x04, false, kText, 0x04},
      {"too small among nothing", 2, {{{"o", 4000}}}, 0x00, false, kNotText, 0},
      {"pass 1 undecided is left alone", 1, {{{"x", 700}}, {{"y", 700}}, {{"z", 700}}}, 0x40, true, kText, 0},
      {"final pass: letters read as text", 2, {{{"a", 900}}, {{"b", 900}}, {{"c", 900}}}, 0x04, true, kText, 0x04},
      {"final pass: weak reading is not", 2, {{{"a", 800}}, {{"b", 800}}, {{"c", 800}}}, 0x04, true, kNotText, 0},
      {"final pass: one strong mark of the mask", 2, {{{"~", 900}}, {{"~", 800}}}, 0x04, true, kText, 0x04},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* before = k.neighbours ? ww.text_word(l, "hand", 10) : nullptr;
    std::vector<BoxSpec> specs;
    int x = 100;
    for (const auto& cands : k.boxes) {
      specs.push_back({x, x + 7, 100, 120, cands});
      x += 10;
    }
    KDL_CLUSTER* c = ww.word(l, specs);
    c->fragment_flags = k.frag;
    if (k.neighbours) ww.text_word(l, "hand", x + 10);
    if (std::string(k.name).find("mask") != std::string::npos)
      c->boxes->guesses->sources = 0x0800;
    (void)before;
    EXPECT_EQ(clu_not_text(c, k.kind), k.want);
    EXPECT_EQ(c->fragment_flags & 0x04, (k.frag | k.frag_after) & 0x04);
  }
}

// Through the pass: a cluster found not to be text is marked and finished
// (0x1000 keeps every step off it); segmentation's first-pass flag 0x800
// or an accepted word keeps the decision away.
TEST_F(WordKinds, ThroughThePass) {
  struct Case {
    const char* name;
    uint32_t flags;
    int kind;
    bool marked;
  } cases[] = {
      {"a lone speck", 0x2, 2, true},
      {"in the first pass kind", 0x2 | 0x800, 0, false},
      {"an accepted word", 0x2 | 0x80, 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World ww;
    KDL_LINE* l = ww.new_line();
    KDL_CLUSTER* c = ww.word(l, {{100, 103, 100, 103, {{"o", 4000}}}});
    c->fragment_flags = 0x08;
    c->flags = k.flags;
    KDL_CLUSTER* slot = c;
    clu_pass(&slot, k.kind);
    EXPECT_EQ(slot, c);
    EXPECT_EQ((c->flags & 0x109f) == 0x109f, k.marked);
    EXPECT_EQ(c->boxes->guesses->text[0] == 137, k.marked);
  }
}

// A cluster of a graphics-bearing region that lies clear of its
// neighbours is text and gets fragment flag 0x04.
TEST_F(WordKinds, GraphicsRegionClearOfNeighbours) {
  ASSERT_EQ(region_create_simple(2, 2, 1), 2);
  // Region 2 is graphics-bearing; region 3 is its part around the word.
  KDL_REGION* r2 = region_record(2);
  ASSERT_NE(r2, nullptr);
  r2->attr2 = 2;
  ASSERT_EQ(region_create_simple(3, 24, 2), 3);
  KDL_REGION* r3 = region_record(3);
  ASSERT_NE(r3, nullptr);
  ASSERT_NE(r3->polygon, nullptr);
  r3->polygon->box = KDL_BBOX{90, 130, 90, 140};
  w.region = 2;
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* left = w.text_word(l, "ab", 10);
  KDL_CLUSTER* c = word(l, 100, {{{"o", 300}}});
  c->fragment_flags = 0;
  w.text_word(l, "cd", 160);
  EXPECT_EQ(clu_not_text(c, 2), 0);
  EXPECT_EQ(c->fragment_flags & 0x04, 0x04);
  // A neighbour reaching into the part: judged as any other.
  left->right = 95;
  c->fragment_flags = 0;
  EXPECT_EQ(clu_not_text(c, 2), 1);
}

// Marking: 137 at 5000 leads every box, flags 0x109f; a neighbour beside a
// large piece loses 0x40 unless the word beyond it is close and sized.
TEST_F(WordKinds, MarkNotText) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* a = w.text_word(l, "ab", 10);
  KDL_CLUSTER* b = w.text_word(l, "cd", 40);
  KDL_CLUSTER* c = w.text_word(l, "xyz", 80);
  KDL_CLUSTER* d = w.text_word(l, "ef", 140);
  KDL_CLUSTER* e = w.text_word(l, "gh", 600);
  b->fragment_flags |= 0x40;  // a close to b and sized: b keeps 0x40
  d->fragment_flags |= 0x40;  // e far (more than 3/8 inch at 300 dpi): d loses it
  c->flags = 0x2;
  clu_mark_not_text(c);
  for (KDL_BOX* x = c->boxes; x; x = x->next) {
    EXPECT_EQ(x->guesses->text[0], 137);
    EXPECT_EQ(x->guesses->text[1], 0);
    EXPECT_EQ(x->guesses->score, 5000);
    EXPECT_EQ(x->guesses->attr[0] | x->guesses->attr[1], 0);
    ASSERT_NE(x->guesses->next, nullptr);  // the old reading stays below
  }
  EXPECT_EQ(c->flags, 0x109fu);
  EXPECT_TRUE(b->fragment_flags & 0x40);
  EXPECT_FALSE(d->fragment_flags & 0x40);
  (void)a;
  (void)e;
}

// A list mark: the first word of its line, one box of class 0x0400, the
// same mark at the start of an aligned line above. The memory carries a
// yes to the first line of the next region.
TEST_F(WordKinds, ListMarkRepeatedAbove) {
  cls_lang.char_class['*'] = 0x0400;
  KDL_LINE* l1 = w.new_line();
  w.text_word(l1, "*", 42, 2, 60);
  w.text_word(l1, "hand", 60, 2, 60);
  KDL_LINE* l2 = w.new_line();
  KDL_CLUSTER* mark = w.text_word(l2, "*", 40, 2, 100);
  w.text_word(l2, "hand", 60, 2, 100);
  EXPECT_EQ(clu_list_mark(mark), 1);
  EXPECT_EQ(clu_pass_state.list_mark, 1);
  // Not aligned: no.
  l1->left = 200;
  EXPECT_EQ(clu_list_mark(mark), 0);
  EXPECT_EQ(clu_pass_state.list_mark, 0);
  // Through the decision: the mark is kept as text, put on top at 5000.
  l1->left = 42;
  mark->boxes->guesses->score = 2000;
  EXPECT_EQ(clu_not_text(mark, 2), 0);
  EXPECT_EQ(mark->boxes->guesses->score, 5000);
  EXPECT_EQ(mark->flags & 0x1080, 0x1080u);
}

// The text sizes: a font class of the line gives them; without one H falls
// to the small-object height and W to half the typical width.
TEST_F(WordKinds, TextSizes) {
  KDL_LINE* l = w.new_line();
  KDL_CLUSTER* c = w.text_word(l, "ab", 10);
  KDL_CLUSTER* other = w.text_word(l, "cd", 40);
  int H, W;
  clu_text_sizes(c, &H, &W);
  EXPECT_EQ(H, 6);
  EXPECT_EQ(W, 4);
  other->font_class = 3;
  KDL_FONT_CLASS* f = font_class_alloc();
  ASSERT_NE(f, nullptr);
  font_class_table[3] = f;
  font_measure_add(&f->capital, 30);
  font_measure_add(&f->small, 20);
  font_measure_add(&f->width[0], 16);
  clu_text_sizes(c, &H, &W);
  EXPECT_EQ(H, 15);  // 3/4 of the small height
  EXPECT_EQ(W, 4);   // a quarter of width 1
  font_measure_add(&f->width[1], 14);
  font_measure_clear(&f->small);
  clu_text_sizes(c, &H, &W);
  EXPECT_EQ(H, 15);  // half the capital height
  EXPECT_EQ(W, 7);   // half width 2
  // The class of the line before stands in when the line has none.
  other->font_class = 0;
  World up;
  KDL_LINE* above = up.new_line();
  up.text_word(above, "ef", 10)->font_class = 3;
  above->next = l;
  l->prev = above;
  clu_text_sizes(c, &H, &W);
  EXPECT_EQ(W, 7);
  l->prev = nullptr;
  font_class_table[3] = nullptr;
  font_class_free(f);
  World ww;
  KDL_LINE* alone = ww.new_line();
  KDL_CLUSTER* only = ww.text_word(alone, "ab", 10);
  clu_text_sizes(only, &H, &W);
  EXPECT_EQ(H, 6);
  EXPECT_EQ(W, 2);  // the thin-stroke width
}

}  // namespace
