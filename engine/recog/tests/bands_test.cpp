// Reference bands and the word step: bands of a word measured on itself,
// bands made from their neighbours, borrowed bands, displacement marks
// (not on texts the rules pass over), neighbour borrowing in the final
// pass, drop capitals and marks attached to a neighbour.
#include <recog/posrules.h>

#include "estimate_support.h"

namespace {

const bool registered = est_env_register();

std::vector<KDL_BOX*> row_of(const char* text, int left, int top = 100, int bottom = 120, int tall_top = 90) {
  std::vector<KDL_BOX*> boxes;
  for (int i = 0; text[i]; i++) {
    const bool tall = (cls_guess_class(uint8_t(text[i])) & 0x0E00) == 0x0200;
    boxes.push_back(make_box(tall ? tall_top : top, bottom, left + 15 * i, left + 15 * i + 11,
                             {{std::string(1, text[i]), 4000}}));
  }
  return boxes;
}

TEST(ReferenceBands, MeasuredOnItself) {
  Latin latin;
  struct Case {
    const char* text;
    int own;
    int usable;
    bool tall_rejected, desc_rejected;
    int xheight_count, tall_count, body;
  } cases[] = {
      {"nuon", 1, 1, true, true, 4, 1, 20},   // one top line of x-height letters
      {"nuon", 0, 1, false, false, 4, 1, 20}, // measured for another word: no rejects
      {"hnhn", 1, 1, false, true, 2, 2, 20},  // both top lines
      {"HHKH", 1, 1, false, true, 1, 4, 30},  // one top line of tall letters
  };
  for (const Case& c : cases) {
    Word w(row_of(c.text, 100));
    Line line({&w}, 11, 20);
    KDL_BAND_TABLE t;
    EXPECT_EQ(word_band_collect(&w.c, c.own, &t), c.usable) << c.text;
    const KDL_POS_BAND* B = t.bands;
    EXPECT_EQ(B[POS_BAND_TALL].reject != 0, c.tall_rejected) << c.text;
    EXPECT_EQ(B[POS_BAND_DESC].reject != 0, c.desc_rejected) << c.text;
    EXPECT_EQ(B[POS_BAND_XHEIGHT].count, c.xheight_count) << c.text;
    EXPECT_EQ(B[POS_BAND_TALL].count, c.tall_count) << c.text;
    // Base-line samples only: the descender band a quarter of the body
    // height below the base band.
    EXPECT_EQ(B[POS_BAND_BASE].mid, 120) << c.text;
    EXPECT_EQ(B[POS_BAND_DESC].mid, 120 + c.body / 4) << c.text;
    EXPECT_EQ(B[POS_BAND_DESC].count, 1) << c.text;
  }
  // An x-height word: the x-height band is band 0's copy, the tall band
  // made a quarter of the body above it.
  Word w(row_of("nuon", 100));
  Line line({&w}, 11, 20);
  KDL_BAND_TABLE t;
  word_band_collect(&w.c, 1, &t);
  EXPECT_EQ(t.bands[POS_BAND_XHEIGHT].mid, 100);
  EXPECT_EQ(t.bands[POS_BAND_TALL].mid, 95);
}

TEST(ReferenceBands, BorrowedBandsWiden) {
  KDL_BAND_TABLE t{};
  for (KDL_POS_BAND& b : t.bands) b = {0, 0, 0, 50, 60, 4, 0, 1, 0};
  word_band_shift(&t, 1000);
  for (const KDL_POS_BAND& b : t.bands) {
    EXPECT_EQ(b.band_top, 45);
    EXPECT_EQ(b.band_bottom, 65);
    EXPECT_EQ(b.tolerance, 9);
  }
  word_band_shift(&t, 199);  // under 200 pixels: no shift
  EXPECT_EQ(t.bands[0].band_top, 45);
}

TEST(ReferenceBands, DisplacementMarks) {
  Latin latin;
  cls_lang.char_class[uint8_t('0')] |= 0x8000;  // 0 and O look alike
  struct Case {
    const char* name;
    int top, bottom;
    std::string text;
    uint16_t state;
    bool displaced;
  } cases[] = {
      {"raised o", 80, 100, "o", GSTATE_HIGH, true},
      // A letter is marked only when its bottom stands well above the
      // word's; digits either way.
      {"lowered o", 115, 135, "o", 0, false},
      {"lowered 0", 115, 135, "0", GSTATE_LOW, true},
      {"o in place", 100, 120, "o", 0, false},
      {"raised n: not a look-alike", 80, 100, "n", 0, false},
      // Texts the rules pass over are never marked, and lose old marks.
      {"raised skipped text", 80, 100, "\x87o", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<KDL_BOX*> boxes = row_of("nnnn", 100);
    boxes.push_back(make_box(c.top, c.bottom, 170, 181, {{c.text, 3000}}));
    boxes.back()->guesses->state = GSTATE_HIGH | GSTATE_LOW;
    boxes.back()->flags = BOX_DISPLACED;
    Word w(boxes);
    Line line({&w}, 11, 20);
    KDL_BAND_TABLE t;
    word_band_collect(&w.c, 1, &t);
    const KDL_BOX* x = boxes.back();
    EXPECT_EQ(x->guesses->state & (GSTATE_HIGH | GSTATE_LOW), c.state) << c.name;
    EXPECT_EQ((x->flags & BOX_DISPLACED) != 0, c.displaced) << c.name;
  }
}

TEST(WordStep, BorrowsANeighboursBandsInTheFinalPass) {
  Latin latin;
  Dpi dpi(300, 300);
  for (int mode : {1, 2}) {
    Word p(row_of("hnhn", 100));
    Word w({make_box(100, 120, 240, 251, {{"O", 3000}, {"o", 2900}})});
    Line line({&p, &w}, 11, 20);
    line.l.estimate = est_new();
    KDL_CLUSTER* slot = &w.c;
    word_gap_rules(&slot, mode);
    EXPECT_EQ(texts_of(w.c.boxes)[0], mode == 2 ? "o" : "O") << mode;
    EXPECT_EQ((w.c.flags & 0x4) != 0, mode == 2) << mode;
  }
}

TEST(WordStep, DropCapital) {
  Latin latin;
  Dpi dpi(300, 300);
  Word w({make_box(60, 140, 100, 160, {{"o", 3100}, {"O", 3000}, {"0", 2000}, {"Oo", 1000}}),
          make_box(100, 120, 170, 181, {{"n", 4000}})});
  w.c.flags = CLU_DROP_CAP;
  KDL_CLUSTER* slot = &w.c;
  word_gap_rules(&slot, 1);
  EXPECT_EQ(texts_of(w.c.boxes), (std::vector<std::string>{"O", "Oo"}));
  EXPECT_EQ(texts_of(w.c.boxes->next), std::vector<std::string>{"n"});
  EXPECT_TRUE(w.c.flags & 0x4);
}

KDL_CLUSTER* merged_a;
KDL_CLUSTER* merged_b;

TEST(WordStep, MarksJoinTheirNeighbour) {
  Latin latin;
  Dpi dpi(300, 300);
  auto saved = word_rule_hooks;
  word_rule_hooks.clu_merge_into = [](KDL_CLUSTER** a, KDL_CLUSTER** b) {
    merged_a = *a;
    merged_b = *b;
  };
  struct Case {
    int top, bottom, gap;
    bool merged;
  } cases[] = {{80, 92, 4, true}, {100, 120, 4, false}, {80, 92, 40, false}};
  for (const Case& c : cases) {
    Word p(row_of("hnhn", 100));
    Word w({make_box(c.top, c.bottom, p.c.right + c.gap, p.c.right + c.gap + 8, {{"o", 3000}})});
    Line line({&p, &w}, 11, 20);
    merged_a = merged_b = nullptr;
    KDL_CLUSTER* slot = &w.c;
    word_attach_marks(&slot);
    EXPECT_EQ(merged_a == &w.c && merged_b == &p.c, c.merged) << c.top << " " << c.gap;
    EXPECT_EQ((w.c.fragment_flags & 0x80) != 0, c.merged);
  }
  word_rule_hooks = saved;
}

}  // namespace
