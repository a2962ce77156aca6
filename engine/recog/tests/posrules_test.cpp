// Reference bands and position rules: the rules on a hand-made band
// table, settling of removed candidates, the chain limit of the analysis,
// and a word accepted by the lexicon whose text the rules change.
#include <recog/posrules.h>

#include <leptonica/allheaders.h>

#include <cstdlib>

#include "estimate_support.h"
#include "glyphs.h"

namespace {

const bool registered = est_env_register();

KDL_BAND_TABLE x_height_table() {
  KDL_BAND_TABLE t{};
  KDL_POS_BAND* B = t.bands;
  B[POS_BAND_TALL] = {90, 88, 92, 0, 95, 4, 30, 2, 0};
  B[POS_BAND_XHEIGHT] = {102, 100, 104, 100, 104, 4, 30, 3, 0};
  B[POS_BAND_BASE] = {120, 119, 121, 118, 122, 4, 0, 4, 0};
  B[POS_BAND_DESC] = {126, 125, 127, 124, 130, 4, 0, 1, 0};
  B[POS_BAND_TOPS] = {95, 90, 100, 0, 0, 1, 30, 4, 0};
  B[POS_BAND_BOTTOMS] = {120, 120, 120, 0, 0, 1, 20, 4, 0};
  return t;
}

TEST(PositionRules, OnAHandMadeTable) {
  Latin latin;
  struct Case {
    const char* name;
    int top, bottom;
    std::vector<Cand> cands;
    bool tall_rejected;
    std::vector<std::string> texts;
    std::vector<int> scores;
    uint32_t box_flags;
  } cases[] = {
      // Two rows above the x-height band, tolerance 4: half the score.
      {"o two rows high", 98, 120, {{"o", 4000}}, false, {"o"}, {2000}, BOX_RULED},
      {"o in its band", 101, 120, {{"o", 4000}}, false, {"o"}, {4000}, BOX_RULED},
      // A tall reading of an x-height box drops to 0 and is freed; the
      // x-height reading stays.
      {"O on an o", 101, 120, {{"O", 3000}, {"o", 2900}}, false, {"o"}, {2900}, BOX_RULED},
      // A rejected band takes every candidate of its class; a box left
      // without any is marked.
      {"h rejected", 90, 120, {{"h", 4000}}, true, {}, {}, BOX_RULED | BOX_NO_CANDIDATES},
      // A descender whose bottom stays on the base line.
      {"p on the base line", 101, 120, {{"p", 4000}, {"n", 3500}}, false, {"n"}, {3500}, BOX_RULED},
      // A box three rows below the base band: the base-line reading loses
      // three quarters and comes back below the descender.
      {"p below the base line", 101, 125, {{"n", 3800}, {"p", 3700}}, false, {"p", "n"}, {3700, 950}, BOX_RULED},
      // Half way between: both lose, both come back.
      {"p above n", 101, 123, {{"p", 4000}, {"n", 3800}}, false, {"p", "n"}, {3000, 2850}, BOX_RULED},
  };
  for (const Case& c : cases) {
    KDL_BAND_TABLE t = x_height_table();
    t.bands[POS_BAND_TALL].reject = c.tall_rejected;
    Word w({make_box(c.top, c.bottom, 10, 30, c.cands)});
    word_position_rules(&w.c, w.c.boxes, 600, &t);
    EXPECT_EQ(texts_of(w.c.boxes), c.texts) << c.name;
    EXPECT_EQ(scores_of(w.c.boxes), c.scores) << c.name;
    EXPECT_EQ(w.c.boxes->flags, c.box_flags) << c.name;
  }
}

TEST(PositionRules, SettlingRemovedCandidates) {
  Latin latin;
  struct Case {
    const char* name;
    std::vector<Cand> kept;
    Cand removed;
    uint16_t state;
    std::vector<std::string> texts;
    std::vector<int> scores;
  } cases[] = {
      {"below the threshold: freed", {{"n", 3000}}, {"h", 500}, GSTATE_PENALISED, {"n"}, {3000}},
      {"at the threshold: back", {{"n", 3000}}, {"h", 600}, GSTATE_PENALISED, {"n", "h"}, {3000, 600}},
      {"capped below the last kept", {{"n", 3000}}, {"h", 4000}, GSTATE_PENALISED, {"n", "h"}, {3000, 2999}},
      {"displaced: half the first", {{"n", 3000}}, {"o", 100}, GSTATE_HIGH, {"n", "o"}, {3000, 2998}},
      {"displaced alone", {}, {"o", 100}, GSTATE_LOW, {"o"}, {4998}},
  };
  for (const Case& c : cases) {
    KDL_BOX* b = make_box(100, 120, 10, 30, c.kept);
    KDL_GUESS* g = rec_guess_alloc();
    std::memcpy(g->text, c.removed.text.data(), c.removed.text.size());
    g->score = uint16_t(c.removed.score);
    g->state = c.state;
    word_rules_settle(&g, b, 600);
    EXPECT_EQ(texts_of(b), c.texts) << c.name;
    EXPECT_EQ(scores_of(b), c.scores) << c.name;
    rec_box_free(b);
  }
}

TEST(PositionRules, ChainsOfTenAreNotAnalysed) {
  Latin latin;
  Dpi dpi(300, 300);
  std::vector<KDL_BOX*> word;
  for (int i = 0; i < 4; i++) word.push_back(make_box(i == 2 ? 90 : 100, 120, 10 + 20 * i, 25 + 20 * i, {{i == 2 ? "h" : "n", 4000}}));
  Word w(word);
  Line line({&w}, 15, 20);
  for (int n : {9, 10}) {
    std::vector<KDL_BOX*> chain;
    for (int i = 0; i < n; i++) chain.push_back(make_box(100, 120, 10 + 8 * i, 16 + 8 * i, {{"O", 3000}, {"o", 2900}}));
    for (int i = 0; i + 1 < n; i++) chain[size_t(i)]->next = chain[size_t(i + 1)];
    word_gap_analysis(&w.c, chain[0], 0);
    for (KDL_BOX* b : chain) {
      EXPECT_EQ(texts_of(b), (n < 10 ? std::vector<std::string>{"o"} : std::vector<std::string>{"O", "o"})) << n;
      EXPECT_EQ(w.c.flags & 0x4, 0u);
    }
    rec_box_chain_free(chain[0]);
  }
}

TEST(PositionRules, AcceptedWordWhoseTextChanges) {
  Latin latin;
  Dpi dpi(300, 300);
  for (bool changes : {true, false}) {
    std::vector<Cand> last = changes ? std::vector<Cand>{{"O", 3000}, {"o", 2900}}
                                     : std::vector<Cand>{{"o", 3000}, {"O", 2900}};
    Word w({make_box(100, 120, 10, 25, {{"n", 4000}}), make_box(100, 120, 30, 45, {{"u", 4000}}),
            make_box(90, 120, 50, 65, {{"h", 4000}}), make_box(100, 120, 70, 85, last)});
    Line line({&w}, 15, 20);
    line.l.estimate = est_new();
    w.c.flags = CLU_ACCEPTED | 0x200;
    w.c.lex_classes = 5;
    KDL_CLUSTER* slot = &w.c;
    word_gap_rules(&slot, 0);
    ASSERT_EQ(slot, &w.c);
    EXPECT_TRUE(w.c.flags & 0x4);
    const KDL_BOX* o = w.c.boxes->next->next->next;
    EXPECT_EQ(texts_of(o), std::vector<std::string>{"o"}) << changes;
    EXPECT_EQ((w.c.flags & (CLU_ACCEPTED | 0x200)) == 0, changes);
    EXPECT_EQ(w.c.lex_classes == 0, changes);
  }
}

// A word drawn glyph by glyph on one base line with DejaVu Sans; each
// glyph is one box over its fragments.
struct Rendered {
  Bitmap bm{400, 160};
  Fragments* frags = nullptr;
  std::vector<KDL_BOX*> boxes;
  std::vector<std::pair<int, int>> columns;
  explicit Rendered(const std::string& text, int px = 48, int baseline = 100) {
    int x = 10;
    for (char ch : text) {
      GLYPH_IMAGE g;
      if (glyph_render(glyph_font_path(), uint8_t(ch), px, 0, &g) != 0) return;
      int first = 1 << 30, last = -1;
      for (int gy = 0; gy < g.height; gy++)
        for (int gx = 0; gx < g.width; gx++)
          if (g.get(gx, gy)) {
            bm.set(x + gx, baseline - g.baseline + gy);
            first = std::min(first, x + gx);
            last = std::max(last, x + gx);
          }
      columns.push_back({first, last});
      x += g.width + 6;
    }
    frags = new Fragments(bm);
    for (auto [a, b] : columns) {
      std::vector<KDL_FRAGMENT*> mine;
      for (KDL_FRAGMENT* f : frags->list)
        if (f->box.left >= a && f->box.right <= b) mine.push_back(f);
      boxes.push_back(box_over(mine));
    }
  }
  ~Rendered() { delete frags; }
};

// With KREL_RECOG_DUMP=<dir>: the word, its boxes, the line's estimate
// (upper red, middle green, base line blue, lower magenta) and the
// acceptance bands (dotted, lighter, in the colour of their line: tall,
// x-height, base, descender), as a PNG for a person.
void dump_word(const char* name, const Bitmap& bm, const KDL_CLUSTER& w, const KDL_BAND_TABLE& t,
               const KDL_ESTIMATE* e) {
  const char* dir = std::getenv("KREL_RECOG_DUMP");
  if (!dir || !*dir) return;
  PIX* pix = pixCreate(bm.width, bm.height, 32);
  pixSetAll(pix);
  auto put = [&](int x, int y, uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < bm.width && y < bm.height) pixSetPixel(pix, x, y, rgb << 8);
  };
  // Each band's first and last row, dotted, in its line's colour.
  const uint32_t band_colours[5] = {0, 0xFF8080, 0x80C080, 0x8080FF, 0xFF80FF};
  for (int b = POS_BAND_TALL; b <= POS_BAND_DESC; b++)
    for (int x = w.left - 10; x <= w.right + 10; x += 2) {
      if (b != POS_BAND_TALL) put(x, t.bands[b].band_top, band_colours[b]);
      put(x + 1, t.bands[b].band_bottom, band_colours[b]);
    }
  for (int y = 0; y < bm.height; y++)
    for (int x = 0; x < bm.width; x++)
      if (bm.get(x, y)) put(x, y, 0x000000);
  for (const KDL_BOX* x = w.boxes; x; x = x->next)
    for (int c = x->left; c <= x->right; c++) put(c, x->top - 1, 0xFFA000), put(c, x->bottom + 1, 0xFFA000);
  const uint32_t colours[4] = {0x0000FF, 0x00A000, 0xFF0000, 0xFF00FF};  // by estimate kind
  for (int k = 0; e && k < 4; k++)
    for (int x = 0; x < bm.width; x++) {
      uint16_t conf;
      const int y = est_class_at(k, e, int16_t(x), &conf);
      if (conf) put(x, y, colours[k]);
    }
  pixWrite((std::string(dir) + "/" + name + ".png").c_str(), pix, IFF_PNG);
  pixDestroy(&pix);
}

TEST(PositionRules, RenderedLookAlikes) {
  Latin latin;
  Dpi dpi(300, 300);
  struct Case {
    const char* word;
    int at;           // the box with the two readings
    const char* other;
  } cases[] = {
      {"hnon", 2, "O"}, {"hnOn", 2, "o"}, {"hnpn", 2, "P"}, {"hnPn", 2, "p"},
      {"hncn", 2, "C"}, {"hnCn", 2, "c"}, {"hn,n", 2, "'"}, {"hn'n", 2, ","},
  };
  for (const Case& c : cases) {
    Rendered r(c.word);
    ASSERT_EQ(r.boxes.size(), std::strlen(c.word)) << c.word;
    for (size_t i = 0; i < r.boxes.size(); i++) {
      ASSERT_NE(r.boxes[i], nullptr) << c.word;
      const std::string own(1, c.word[i]);
      KDL_BOX* src = make_box(0, 0, 0, 0, int(i) == c.at ? std::vector<Cand>{{c.other, 3000}, {own, 3000}}
                                                           : std::vector<Cand>{{own, 4000}});
      r.boxes[i]->guesses = src->guesses;
      src->guesses = nullptr;
      rec_box_free(src);
    }
    Word w(r.boxes);
    const KDL_BOX* h = r.boxes[0];
    Line line({&w}, (w.c.right - w.c.left) / int(r.boxes.size()), h->bottom - h->top);
    line.l.estimate = est_new();
    for (KDL_BOX* b : r.boxes) est_merge(&w.c, b, line.l.estimate);
    KDL_CLUSTER* slot = &w.c;
    word_gap_rules(&slot, 1);
    const KDL_BOX* x = r.boxes[size_t(c.at)];
    ASSERT_NE(x->guesses, nullptr) << c.word;
    EXPECT_EQ(x->guesses->text[0], uint8_t(c.word[c.at])) << c.word << ": " << ::testing::PrintToString(texts_of(x));
    KDL_BAND_TABLE t;
    word_band_collect(&w.c, 0, &t);
    dump_word(c.word[c.at] == ',' ? "comma" : c.word[c.at] == '\'' ? "apostrophe" : c.word, r.bm, w.c, t,
              line.l.estimate);
  }
}

}  // namespace
