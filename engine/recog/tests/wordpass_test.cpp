// The word pass (turning a line and comparing readings) and the word box
// tests (splitting touching characters), on drawn words with a scripted
// classifier that reads the ink. KREL_RECOG_DUMP=<dir> writes each word and
// the turned line as PNGs with their boxes outlined.
#include <gtest/gtest.h>

#include <allheaders.h>
#include <recog/cellgrid.h>
#include <recog/lang.h>
#include <recog/sizestats.h>
#include <recog/template.h>
#include <recog/wordpass.h>

#include <cstdlib>
#include <memory>

#include "wordseg_support.h"

namespace {

const bool registered = word_env_register();

// A word drawn on a bitmap, as a cluster of its fragments (8-connected,
// left to right), with a line whose statistics say gap 4, width 20,
// height 30 unless the test sets others.
struct DrawnWord {
  Bitmap bm;
  std::unique_ptr<Fragments> frags;
  std::unique_ptr<Word> word;
  KDL_LINE line{};
  DrawnWord(int w, int h) : bm(w, h) {}
  KDL_CLUSTER* make() {
    frags = std::make_unique<Fragments>(bm);
    std::vector<KDL_FRAGMENT*> fs = frags->list;
    std::sort(fs.begin(), fs.end(), [](const KDL_FRAGMENT* a, const KDL_FRAGMENT* b) {
      return a->box.left < b->box.left || (a->box.left == b->box.left && a->box.top < b->box.top);
    });
    frags->list.clear();  // the word owns them now
    word = std::make_unique<Word>(fs);
    line.size_stats.char_gap = 4;
    line.size_stats.word_gap = 12;
    line.size_stats.typical_width = 20;
    line.size_stats.typical_height = 30;
    word->c.line = &line;
    line.first = line.last = &word->c;
    return &word->c;
  }
};

// Every run of every fragment, in list and chain order.
std::vector<std::vector<SpanRun>> runs_of(const KDL_CLUSTER* c) {
  std::vector<std::vector<SpanRun>> out;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) out.push_back(chain_runs(f->first_span));
  return out;
}

std::vector<KDL_BBOX> fragment_boxes(const KDL_CLUSTER* c) {
  std::vector<KDL_BBOX> out;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) out.push_back(f->box);
  return out;
}

bool same(const std::vector<KDL_BBOX>& a, const std::vector<KDL_BBOX>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
  return true;
}

// KREL_RECOG_DUMP: the word's ink in grey and its boxes outlined.
void dump(const KDL_CLUSTER* c, const std::string& name) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir || !c->fragments) return;
  int w = 0, h = 0;
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next) {
    w = std::max(w, f->box.right + 8);
    h = std::max(h, f->box.bottom + 8);
  }
  PIX* pix = pixCreate(w, h, 32);
  pixSetAllArbitrary(pix, 0xFFFFFF00);
  for (const KDL_FRAGMENT* f = c->fragments; f; f = f->next)
    for (const SpanRun& r : chain_runs(f->first_span))
      for (int x = r.first; x <= r.last; x++) pixSetPixel(pix, x, r.row, 0x80808000);
  for (const KDL_BOX* b = c->boxes; b; b = b->next) {
    BOX* box = boxCreate(b->left, b->top, b->right - b->left + 1, b->bottom - b->top + 1);
    pixRenderBoxArb(pix, box, 1, 255, 0, 0);
    boxDestroy(&box);
  }
  pixWrite((std::string(dir) + "/" + name + ".png").c_str(), pix, IFF_PNG);
  pixDestroy(&pix);
}

// A classifier that reads an "L": a box whose bottom row holds more ink than
// its top row reads "L" at 3000; the other way up it reads nothing.
int count_row(const KDL_BOX* b, int row) {
  int n = 0;
  for (const KDL_COMB* k = b->combs; k; k = k->next)
    for (const SpanRun& r : chain_runs(static_cast<const KDL_FRAGMENT*>(k->item)->first_span))
      if (r.row == row) n += std::min<int>(r.last, b->right) - std::max<int>(r.first, b->left) + 1;
  return n;
}
int read_l(KDL_BOX* b, const KDL_CLUSTER*, int, int, int* reason) {
  *reason = 0;
  if (count_row(b, b->bottom) <= count_row(b, b->top)) return 0;
  rec_guess_add(b, reinterpret_cast<const uint8_t*>("L"), nullptr, 3000, GSRC_CLASSIFIER);
  return 3000;
}

// An L 20 wide and 30 high with its foot at the bottom (or, turned, at the top).
void draw_l(Bitmap& bm, int x, int y, bool turned) {
  if (!turned) {
    bm.fill(x, y, x + 3, y + 29);
    bm.fill(x, y + 26, x + 19, y + 29);
  } else {
    bm.fill(x + 16, y, x + 19, y + 29);
    bm.fill(x, y, x + 19, y + 3);
  }
}

class WordPass : public SegTest {
 protected:
  void SetUp() override {
    SegTest::SetUp();
    seg_calls.cls_classify_char = read_l;
    word_pass_init();
    word_page_setup();
    eng_status_set(12, 0);
  }
};

TEST_F(WordPass, TurnTwiceGivesTheClusterBack) {
  DrawnWord d(200, 60);
  draw_l(d.bm, 10, 10, false);
  d.bm.fill(40, 12, 45, 30);
  d.bm.fill(60, 20, 80, 22);
  d.bm.set(90, 50);
  KDL_CLUSTER* c = d.make();
  const auto runs = runs_of(c);
  const auto boxes = fragment_boxes(c);
  const KDL_CLUSTER before = *c;
  const int W = c->right + 1, H = c->bottom + 1;
  word_pass_turn(c, W, H);
  // Turned: every run moved to (H - row, W - last .. W - first); the list
  // is reversed and each chain runs in row order again.
  auto turned = runs_of(c);
  ASSERT_EQ(turned.size(), runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    std::vector<SpanRun> expect;
    for (const SpanRun& r : runs[runs.size() - 1 - i]) expect.push_back({H - r.row, W - r.last, W - r.first});
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(turned[i], expect) << i;
  }
  EXPECT_EQ(c->left, W - before.right);
  EXPECT_EQ(c->top, H - before.bottom);
  word_pass_turn(c, W, H);
  EXPECT_EQ(runs_of(c), runs);
  EXPECT_TRUE(same(fragment_boxes(c), boxes));
  EXPECT_EQ(std::memcmp(c, &before, sizeof before), 0);
}

TEST_F(WordPass, DeslantThereAndBackGivesTheBoxBack) {
  DrawnWord d(200, 60);
  for (int y = 10; y < 50; y++) d.bm.fill(40 + (50 - y) / 4, y, 44 + (50 - y) / 4, y);  // a slanted stroke
  d.bm.fill(70, 10, 74, 49);
  KDL_CLUSTER* c = d.make();
  KDL_BOX* b = box_of({c->fragments, c->fragments->next});
  const auto runs = runs_of(c);
  const auto boxes = fragment_boxes(c);
  const KDL_BOX kept = *b;
  ASSERT_EQ(word_deslant(b, b->top, 1), 0);
  // The slanted stroke now stands nearly upright (it was 14 columns wide).
  const KDL_BBOX s = c->fragments->box;
  EXPECT_LE(s.right - s.left, 5);
  EXPECT_GT(b->right, kept.right);
  ASSERT_EQ(word_deslant(b, kept.top, -1), 0);
  EXPECT_EQ(runs_of(c), runs);
  EXPECT_TRUE(same(fragment_boxes(c), boxes));
  EXPECT_EQ(b->left, kept.left);
  EXPECT_EQ(b->right, kept.right);
  rec_box_free(b);
}

// Three words of two L's each on one line; the line's clusters read in kind 0.
struct LineOfWords {
  Bitmap bm{400, 60};
  std::unique_ptr<Fragments> frags;
  std::vector<std::unique_ptr<Word>> words;
  KDL_LINE line{};
  LineOfWords(int n, bool turned) {
    for (int i = 0; i < n; i++) {
      draw_l(bm, 10 + 70 * i, 10, turned);
      draw_l(bm, 35 + 70 * i, 10, turned);
    }
    frags = std::make_unique<Fragments>(bm);
    std::vector<KDL_FRAGMENT*> fs = frags->list;
    frags->list.clear();
    std::sort(fs.begin(), fs.end(), [](auto* a, auto* b) { return a->box.left < b->box.left; });
    line.size_stats = {4, 12, 13, 3, 20, 30, 0};
    KDL_CLUSTER* prev = nullptr;
    for (int i = 0; i < n; i++) {
      words.push_back(std::make_unique<Word>(std::vector<KDL_FRAGMENT*>{fs[size_t(2 * i)], fs[size_t(2 * i + 1)]}));
      KDL_CLUSTER* c = &words.back()->c;
      c->line = &line;
      c->prev = prev;
      if (prev) prev->next = c;
      else line.first = c;
      line.last = c;
      prev = c;
      KDL_CLUSTER* slot = c;
      seg_build_word(&slot, 0);
    }
  }
};

TEST_F(WordPass, FirstLineWithBalanceFiveDecidesWithoutTurning) {
  LineOfWords l(3, false);  // 6 characters read
  int calls = 0;
  static int* counter;
  counter = &calls;
  seg_calls.cls_classify_char = [](KDL_BOX* b, const KDL_CLUSTER* c, int k, int i, int* r) {
    (*counter)++;
    return read_l(b, c, k, i, r);
  };
  KDL_CLUSTER* slot = &l.words[0]->c;
  word_pass(&slot, 1);
  EXPECT_EQ(eng_status_get(12), 2);
  EXPECT_EQ(calls, 0) << "no word was read turned";
  EXPECT_TRUE(l.words[0]->c.flags & 0x40);
  EXPECT_TRUE(l.line.flags & LINE_WORD_PASS_DONE);
}

TEST_F(WordPass, TurnedLineIsUpsideDownInKindsZeroAndTwo) {
  for (int kind : {0, 2}) {
    word_pass_init();
    eng_status_set(12, 0);
    LineOfWords l(3, true);
    dump(&l.words[0]->c, "wordpass_turned_" + std::to_string(kind));
    KDL_CLUSTER* slot = &l.words[0]->c;
    word_pass(&slot, kind);
    EXPECT_EQ(eng_status_get(12), -2) << kind;
  }
}

TEST_F(WordPass, UprightShortLineIsUprightOnlyInTheLastPass) {
  for (int kind : {0, 2}) {
    word_pass_init();
    eng_status_set(12, 0);
    LineOfWords l(2, false);  // balance 4: the turned readings decide
    KDL_CLUSTER* slot = &l.words[0]->c;
    word_pass(&slot, kind);
    EXPECT_EQ(eng_status_get(12), kind == 2 ? 2 : 0) << kind;
    // A judged line is not judged again.
    eng_status_set(12, 0);
    word_pass(&slot, 2);
    EXPECT_EQ(eng_status_get(12), 0);
  }
}

TEST_F(WordPass, TrialLeavesEveryWordAsItWas) {
  LineOfWords l(2, true);
  for (auto& w : l.words) {
    w->c.flags |= CLU_ACCEPTED;
    w->c.fragment_flags |= 0x2000;
  }
  std::vector<KDL_CLUSTER> before;
  std::vector<std::vector<std::vector<SpanRun>>> runs;
  for (auto& w : l.words) {
    before.push_back(w->c);
    runs.push_back(runs_of(&w->c));
  }
  const int32_t live = live_records();
  KDL_CLUSTER* slot = &l.words[1]->c;
  word_pass(&slot, 1);
  EXPECT_EQ(live_records(), live);
  for (size_t i = 0; i < l.words.size(); i++) {
    KDL_CLUSTER& c = l.words[i]->c;
    EXPECT_EQ(c.boxes, before[i].boxes);
    EXPECT_EQ(c.fragments, before[i].fragments);
    EXPECT_EQ(c.fragment_flags, before[i].fragment_flags);
    EXPECT_EQ(c.flags & ~0x40u, before[i].flags & ~0x40u);
    EXPECT_EQ(runs_of(&c), runs[i]);
  }
}

// A word whose box falls short of its fragments still turns inside the
// page: no piece is read at a negative column.
int least_left = 32767;
int note_left(KDL_BOX* b, const KDL_CLUSTER* c, int k, int i, int* r) {
  least_left = std::min<int>(least_left, b->left);
  return read_l(b, c, k, i, r);
}

TEST_F(WordPass, StaleWordBoxStillTurnsInsideThePage) {
  LineOfWords l(2, true);
  l.words[0]->c.right = int16_t(l.words[0]->c.right - 30);
  const auto runs = runs_of(&l.words[0]->c);
  least_left = 32767;
  seg_calls.cls_classify_char = note_left;
  KDL_CLUSTER* slot = &l.words[0]->c;
  word_pass(&slot, 2);
  EXPECT_GE(least_left, 0);
  EXPECT_EQ(runs_of(&l.words[0]->c), runs);
}

TEST_F(WordPass, PassesOverWordsOutsideTheTextAndDecidedPages) {
  LineOfWords l(3, false);
  l.words[0]->c.fragment_flags |= 0x1000;
  KDL_CLUSTER* slot = &l.words[0]->c;
  word_pass(&slot, 2);
  EXPECT_EQ(eng_status_get(12), 0);
  EXPECT_FALSE(l.line.flags & LINE_WORD_PASS_DONE);
  eng_status_set(12, -2);
  slot = &l.words[1]->c;
  word_pass(&slot, 2);
  EXPECT_EQ(eng_status_get(12), -2);
}

TEST_F(WordPass, ScoreCountsSureCharactersLessUnreadBoxes) {
  std::vector<KDL_FRAGMENT*> fs;
  for (int i = 0; i < 4; i++) fs.push_back(frag_box(0, 30, 20 * i, 20 * i + 10));
  Word w(fs);
  set_boxes(&w.c, {box_of({fs[0]}, "ab", 3000), box_of({fs[1]}, "c", 2500), box_of({fs[2]}), box_of({fs[3]}, "d", 2600)});
  EXPECT_EQ(word_pass_score(&w.c), 3 - 1);
  w.c.flags |= CLU_ACCEPTED;
  EXPECT_EQ(word_pass_score(&w.c), 4);
  const uint16_t saved = cls_lang.guess_class[uint8_t('a')];
  cls_lang.guess_class[uint8_t('a')] |= 0x0080;
  EXPECT_EQ(word_pass_score(&w.c), 2);
  cls_lang.guess_class[uint8_t('a')] = saved;
}

// ---- the box tests ----

// The current template set at the page's resolution.
struct TemplatePage {
  TemplatePage() {
    word_cell_setup();
    word_score_setup();
    tmpl_slots_reset();
    tmpl_current = &tmpl_sets[0];
    tmpl_buckets = tmpl_current->buckets;
    tmpl_current->x_dpi = tmpl_current->y_dpi = 300;
    tmpl_current->min_height = 5;
    tmpl_current->max_height = 200;
    tmpl_current->min_width = 3;
    tmpl_current->max_width = 200;
  }
  ~TemplatePage() {
    tmpl_slots_reset();
    tmpl_current = nullptr;
  }
};

// The candidate combination as a test oracle: along the lattice, at each
// step the first alternative that has candidates, the best texts joined at
// the smallest of their scores.
std::vector<std::string> combined;
int path_groups(KDL_BOX* target, KDL_BOX* first, int, int, int kind) {
  std::string text;
  int score = 5000;
  for (KDL_BOX* b = first; b;) {
    while (b && !b->guesses) b = b->alt;
    if (!b) return 0;
    if (b->left < target->left || b->right > target->right) break;
    text += best_text(b);
    score = std::min<int>(score, b->guesses->score);
    b = b->next;
  }
  combined.push_back(text);
  if (text.empty() || text.size() > 5) return 0;
  rec_guess_add(target, reinterpret_cast<const uint8_t*>(text.c_str()), nullptr, score, uint16_t(kind));
  return score;
}

class BoxTests : public SegTest {
 protected:
  TemplatePage page;
  void SetUp() override {
    SegTest::SetUp();
    word_page_setup();
    seg_calls.word_height_groups = path_groups;
    combined.clear();
    rec_small_object_height = 0;
    rec_thin_stroke_width = 0;
  }
};

// Blocks 30 high joined at their feet by thin bridges: touching letters.
struct Touching {
  DrawnWord d;
  KDL_BOX* box = nullptr;
  Touching(std::vector<std::pair<int, int>> blocks) : d(400, 60) {
    for (size_t i = 0; i < blocks.size(); i++) {
      d.bm.fill(blocks[i].first, 10, blocks[i].second, 39);
      if (i + 1 < blocks.size()) d.bm.fill(blocks[i].second + 1, 39, blocks[i + 1].first - 1, 39);
    }
    KDL_CLUSTER* c = d.make();
    box = box_of({c->fragments});
  }
  ~Touching() { rec_box_chain_free(box); }
};

TEST_F(BoxTests, ElevenTimesAsWideAsHighIsNotTested) {
  for (int right : {109, 119}) {  // 110 and 120 wide by 11 high
    DrawnWord d(200, 40);
    const int mid = right / 2;  // two blocks joined at their feet
    d.bm.fill(0, 10, mid - 5, 20);
    d.bm.fill(mid - 4, 20, mid + 4, 20);
    d.bm.fill(mid + 5, 10, right, 20);
    KDL_CLUSTER* c = d.make();
    KDL_BOX* b = box_of({c->fragments});
    script.fallback_score = 0;
    const int calls = script.calls;
    word_box_tests(b, 500, 1, c, &d.line.size_stats);
    if (right == 109) {
      EXPECT_GT(script.calls, calls) << "10 times as wide is tested";
    } else {
      EXPECT_EQ(script.calls, calls);
    }
    rec_box_chain_free(b);
  }
}

TEST_F(BoxTests, OnlyWithTemplatesOfThePagesResolution) {
  Touching t({{10, 29}, {34, 53}});
  tmpl_current->x_dpi = 200;
  EXPECT_EQ(word_box_tests(t.box, 500, 1, &t.d.word->c, &t.d.line.size_stats), 0);
  EXPECT_EQ(script.calls, 0);
}

// Each cell reads by its extent; the chain of boxes takes the readings.
TEST_F(BoxTests, TouchingLettersBecomeAChainOfBoxes) {
  Touching t({{10, 29}, {34, 53}, {58, 77}});
  KDL_FRAGMENT* const piece = t.d.word->c.fragments;
  KDL_COMB* const old_link = t.box->combs;
  rec_guess_add(t.box, reinterpret_cast<const uint8_t*>("m"), nullptr, 700, GSRC_CLASSIFIER);
  t.box->flags = BOX_CLASSIFIED_1;
  t.box->stroke = 4;
  // The bridges are too low to read; each is taken in with the letter after it.
  script.answers = {{10, 30, "a", 3000, 0}, {34, 54, "b", 3000, 0}, {58, 77, "c", 3000, 0},
                    {31, 54, "b", 3000, 0}, {55, 77, "c", 3000, 0}};
  const uint16_t r = word_box_tests(t.box, 500, 1, &t.d.word->c, &t.d.line.size_stats);
  EXPECT_EQ(r, 3000);
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> extents;
  int n = 0;
  const KDL_BOX* last = nullptr;
  for (const KDL_BOX* b = t.box; b; b = b->next, n++) {
    texts.push_back(best_text(b));
    extents.push_back({b->left, b->right});
    EXPECT_EQ(rec_box_comb_count(b), 1);
    EXPECT_EQ(b->combs->item, piece) << "a piece across a cut is linked on both sides";
    EXPECT_EQ(b->flags, uint32_t(BOX_CLASSIFIED_1));
    EXPECT_EQ(b->stroke, 4);
    last = b;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(extents.front().first, 10);
  EXPECT_EQ(extents.back().second, 77);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(last->combs, old_link) << "the last box keeps the box's links";
}

// The whole box keeps the joined reading when a cell reads weakly.
TEST_F(BoxTests, WeakCellsAreReadAsTheBoxsCandidates) {
  Touching t({{10, 29}, {34, 53}});
  // The bridge between them is too low to classify; taken in with the n
  // it reads as the n.
  script.answers = {{10, 30, "r", 1500, 0}, {34, 53, "n", 1800, 0}, {31, 53, "n", 1800, 0}};
  word_box_tests(t.box, 500, 1, &t.d.word->c, &t.d.line.size_stats);
  EXPECT_EQ(t.box->next, nullptr);
  EXPECT_EQ(best_text(t.box), "rn");
}

// Refinement: an "m" at 2500 wider than high is left as it is; an "r" is
// joined with the cell after it whatever its score.
TEST_F(BoxTests, RefiningByTextScoreAndShape) {
  for (const char* text : {"m", "r"}) {
    Touching t({{10, 49}, {54, 93}});  // 40 wide, 30 high
    script = Script{};
    script.answers = {{10, 50, text, 2500, 0}, {54, 93, "n", 3000, 0}};
    word_box_tests(t.box, 500, 1, &t.d.word->c, &t.d.line.size_stats);
    bool joined = false;
    for (auto& e : script.seen) joined = joined || (e.first == 10 && e.second > 50);
    EXPECT_EQ(joined, std::string(text) == "r") << text;
  }
}

// A flat piece wider than the widest template and low in the box reads "-".
TEST_F(BoxTests, FlatUnusablePieceReadsAsDash) {
  tmpl_current->max_width = 25;
  DrawnWord d(200, 60);
  d.bm.fill(10, 10, 29, 49);   // a stem 40 high
  d.bm.fill(40, 46, 79, 49);   // a bar 40 wide, 4 high
  KDL_CLUSTER* c = d.make();
  KDL_BOX* b = box_of({c->fragments, c->fragments->next});
  script.answers = {{10, 29, "o", 1500, 0}};
  word_box_tests(b, 500, 1, c, &d.line.size_stats);
  ASSERT_FALSE(combined.empty());
  EXPECT_EQ(combined.front(), "o-");
  EXPECT_EQ(best_text(b), "o-");
  rec_box_chain_free(b);
}

// An italic word is split on its deslanted form first.
int first_right = -1;
int note_first(KDL_BOX* b, const KDL_CLUSTER* c, int k, int i, int* r) {
  if (first_right < 0) first_right = static_cast<const KDL_FRAGMENT*>(b->combs->item)->box.right;
  return scripted_classify(b, c, k, i, r);
}
int italic_class(int) { return 1; }

TEST_F(BoxTests, ItalicWordIsDeslantedFirst) {
  for (bool italic : {false, true}) {
    Touching t({{10, 29}, {34, 53}});
    const int right = t.d.word->c.fragments->box.right;
    first_right = -1;
    seg_calls.cls_classify_char = note_first;
    seg_calls.font_is_italic = italic_class;
    t.d.word->c.font_class = italic ? 3 : 0;
    word_box_tests(t.box, 500, 1, &t.d.word->c, &t.d.line.size_stats);
    ASSERT_GE(first_right, 0);
    if (italic) {
      EXPECT_GT(first_right, right);
    } else {
      EXPECT_EQ(first_right, right);
    }
    EXPECT_EQ(t.d.word->c.fragments->box.right, right) << "the piece is back in place";
  }
}

// In the last pass a small unread piece gets the reject candidate.
TEST_F(BoxTests, SmallUnreadBoxRejectedInTheLastPass) {
  tmpl_current->min_height = 40;
  Touching t({{10, 29}, {34, 53}});
  seg_calls.word_height_groups = [](KDL_BOX*, KDL_BOX*, int, int, int) { return 0; };
  word_box_tests(t.box, 500, 2, &t.d.word->c, &t.d.line.size_stats);
  EXPECT_TRUE(has_reject(t.box));
}

// The segmentation step runs the box tests on a weak wide box in kind 1.
TEST_F(BoxTests, StepSplitsATouchingPairAndReadsIt) {
  Touching t({{10, 29}, {34, 53}});
  rec_box_free(t.box);
  t.box = nullptr;
  seg_calls = seg_calls_default;
  seg_calls.cls_classify_char = scripted_classify;
  seg_calls.word_score_object = scripted_no_object;
  seg_calls.word_height_groups = path_groups;
  t.d.line.size_stats.typical_width = 30;
  script.answers = {{10, 53, "m", 800, 0}, {10, 30, "r", 3000, 0}, {34, 53, "n", 3000, 0},
                    {31, 53, "n", 3000, 0}};
  KDL_CLUSTER* slot = &t.d.word->c;
  KDL_CLUSTER* c = slot;
  seg_build_word(&slot, 1);
  dump(c, "touching_rn");
  EXPECT_EQ(word_text(c), "rn");
}

}  // namespace
