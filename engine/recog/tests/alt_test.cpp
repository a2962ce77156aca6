// Alternative rules: the scores, the handler table, and accent marks seen
// on small drawn marks.
#include "recog/alt.h"
#include "lang_support.h"

namespace {

// Loads a minimal language pack for tests whose handlers depend on the language. The pack must
// load as 1, the number TearDown removes. TearDown also clears the source-count hook, so a
// function installed by one test does not reach the next.
class Alt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(load_pack(lc_write_pack(lc_minimal_pack(0))), 1); }
  void TearDown() override {
    cls_alt_source_count = nullptr;
    D_RemoveLanguage(1);
  }
};

TEST(AltScore, Cases) {
  EXPECT_EQ(alt_score(300, 500), 250);   // t = 0: s = b / 2
  EXPECT_EQ(alt_score(100, 500), 250);
  // The values fit t = a - 300, held at 0 from below. Here t = 1700 is above b and is returned
  // unchanged, while alt_capped stops the same input at b.
  EXPECT_EQ(alt_score(2000, 500), 1700);
  EXPECT_EQ(alt_capped(2000, 500), 500);
  EXPECT_EQ(alt_score(600, 500), 400);   // t = 300 below b: (t + b) / 2
  // t = 500 equals b, the point where both forms meet: (500 + 500) / 2 is 500 as well.
  EXPECT_EQ(alt_score(800, 500), 500);
}

// The candidates a handler adds to a box holding only the source.
std::string run_handler(int handler, const char* text, int a, int b, TestBox& box,
                        int score = 3000) {
  // The source enters at 3000 by default, above both a and b of the callers, so a candidate listed
  // ahead of it must have had its score raised.
  KDL_GUESS* src = box.add(text, score, GSRC_CLASSIFIER);
  alt_handler_table[handler](&box.box, src, a, b);
  return texts_of(box.box);
}

struct HandlerCase {
  int handler;
  const char* text;
  int a, b;
  const char* expected;
};

TEST_F(Alt, HandlersOnOnePieceBoxes) {
  Drawn d({"####", "####", "####", "####"});  // a square: no hole, one piece
  // With a = 2000 and b = 500, 1700 is the alt_score result and 500 the capped one; handler 16
  // gives "i" the plain 2000. Rows listing only the source expect no candidate on this shape. The
  // escapes are single-byte Latin-1 letters, and the colon after each ends the hex escape.
  const std::vector<HandlerCase> cases = {
      {2, "0", 2000, 500, "0:3000 O:1700 o:1700"},
      {3, "O", 2000, 500, "O:3000 0:1700 o:1700"},
      {4, "5", 2000, 500, "5:3000 s:1700 S:1700"},
      {5, "s", 600, 500, "s:3000 S:200 5:200"},
      {5, "S", 2000, 500, "S:3000 s:500 5:500"},
      {6, ".", 2000, 500, ".:3000 ,:500"},
      {7, ".", 2000, 500, ".:3000 ':500"},
      {8, "p", 2000, 500, "p:3000 P:1700"},
      {9, "P", 2000, 500, "P:3000 p:1700"},
      {10, "f", 2000, 500, "f:3000 fl:1700"},
      {13, "f", 2000, 500, "f:3000 ffi:1700"},
      {14, "a", 2000, 500, "a:3000 \xe2:1700 \xe3:1700 \xe1:1700 \xe0:1700"},
      {15, "e", 2000, 500, "e:3000 \xea:1700 \xe9:1700 \xe8:1700"},
      {16, "l", 2000, 500, "l:3000 i:2000 \xee:1700 \xed:1700 \xec:1700"},
      {19, "A", 2000, 500, "A:3000 \xc2:1700 \xc3:1700 \xc1:1700 \xc0:1700"},
      {24, "x", 2000, 500, "x:3000"},
      {25, "x", 2000, 500, "x:3000"},
      {26, "o", 2000, 500, "o:3000"},
      {27, "o", 2000, 500, "o:3000 c:500 C:500"},
      {28, "o", 2000, 500, "o:3000 O:1700 0:1700"},
      {29, "b", 2000, 500, "b:3000 6:1700"},
      {30, "a", 2000, 500, "a:3000 \xe1:1700"},
      {31, "B", 2000, 500, "B:3000 3:1700"},
      {32, "C", 2000, 500, "C:3000 \xc7:1700"},
      {33, "O", 2000, 500, "O:3000 0:1700"},
      {34, "I", 2000, 500, "I:3000 \xce:1700"},
      {35, "l", 2000, 500, "l:3000 1:1700"},
      {36, "l", 2000, 500, "l:3000 I:1700"},
      {37, "e", 2000, 500, "e:3000"},
      {38, "i", 2000, 500, "i:3000"},
  };
  for (const HandlerCase& c : cases) {
    // A fresh box for each row, so candidates of one handler cannot merge with those of the one
    // before.
    TestBox box({d.order[0]});
    EXPECT_EQ(run_handler(c.handler, c.text, c.a, c.b, box), c.expected) << "handler " << c.handler;
  }
}

TEST_F(Alt, CandidateAddMergesIntoAnEqualCandidate) {
  TestBox box;
  KDL_GUESS* src = box.add("o", 3000);
  int record = 7;
  src->source = &record;
  src->source_value = 42;
  box.add("0", 1000, GSRC_OBJECT_LIST);
  // "0" is already in the box at 1000: no second entry appears, the higher 1700 replaces its
  // score, and the new source bit joins the old one.
  alt_candidate_add(&box.box, src, reinterpret_cast<const uint8_t*>("0"), 1700);
  EXPECT_EQ(texts_of(box.box), "o:3000 0:1700");
  EXPECT_EQ(box.box.guesses->next->sources, GSRC_OBJECT_LIST | GSRC_ALTERNATIVE);
  // A text not yet in the box makes a new candidate, which takes over the record and value of src
  // but carries only the alternative bit.
  KDL_GUESS* g = alt_candidate_add(&box.box, src, reinterpret_cast<const uint8_t*>("Q"), 100);
  EXPECT_EQ(g->sources, GSRC_ALTERNATIVE);
  EXPECT_EQ(g->source, &record);
  EXPECT_EQ(g->source_value, 42);
}

TEST_F(Alt, StrokeAndLigatureHandlersNeedTheSourceRecord) {
  // Static, because the hook is a plain function pointer: the lambda may not capture, yet can
  // still reach a static local.
  static int calls_with_null = 0;
  cls_alt_source_count = [](const void* r) {
    if (!r) calls_with_null++;
    return 1;
  };
  Drawn tall({"#", "#", "#", "#", "#", "#"});
  Drawn i_dot({"a", ".", "b", "b", "b", "b"});
  // Runs all 39 handlers on a one-piece and a two-piece box with guesses that were given no
  // record. The candidates are not looked at; only the null count matters.
  for (int h = 0; h < 39; h++) {
    TestBox one({tall.order[0]}), two(i_dot.order);
    run_handler(h, "l", 2000, 500, one);
    run_handler(h, "l", 2000, 500, two);
  }
  EXPECT_EQ(calls_with_null, 0);
  // Only the address serves as a record, as the hook tests it for null and returns 1 for anything
  // else.
  int record = 0;
  // With a record of count 1: "l", "I", "1" at b on a narrow one-piece box.
  {
    TestBox box({tall.order[0]});
    KDL_GUESS* src = box.add("|", 3000);
    src->source = &record;
    alt_handler_table[0](&box.box, src, 2000, 500);
    // The language has the i accents: one piece shows no mark.
    EXPECT_EQ(texts_of(box.box), "|:3000 \xee:1700 \xed:1700 \xec:1700 l:500 I:500 1:500");
  }
  // The i test: a narrow box of two pieces gets "i" at the raised score.
  {
    TestBox box(i_dot.order);
    KDL_GUESS* src = box.add("l", 3000);
    src->source = &record;
    // The raised score is 3001, one above the source. "i" ends 375 higher at 3376, and the
    // accented form at 3002, so both pass the source.
    alt_handler_table[1](&box.box, src, 2000, 500);
    // A one-pixel dot passes the circumflex test; "i" gains the piece bonus.
    EXPECT_EQ(texts_of(box.box), "i:3376 \xee:3002 l:3000");
  }
  // Ligatures: raised with count 1 on two pieces, else s.
  {
    TestBox box(i_dot.order);
    KDL_GUESS* src = box.add("f", 3000);
    src->source = &record;
    // Two pieces and a count of 1 lift "fi" to 3001, just ahead of "f".
    alt_handler_table[11](&box.box, src, 2000, 500);
    EXPECT_EQ(texts_of(box.box), "fi:3001 f:3000");
  }
  // Without a record the stroke handler uses the raised score.
  {
    TestBox box({tall.order[0]});
    KDL_GUESS* src = box.add("|", 3000);
    // Same box and source as in the first block, but with no record the three strokes rise from
    // 500 to 3001 and overtake the source.
    alt_handler_table[0](&box.box, src, 2000, 500);
    EXPECT_EQ(texts_of(box.box), "l:3001 I:3001 1:3001 |:3000 \xee:1700 \xed:1700 \xec:1700");
  }
}

// One drawing with the result expected from each of the two mark tests, which are independent: a
// drawing may show a circumflex and a diaeresis at once.
struct MarkCase {
  const char* name;
  std::vector<std::string> rows;  // 'm' the mark, 'b' the letter's body, 'd', 'e' dots
                                  // (a one-pixel dot passes the circumflex test)
  unsigned marks;
  bool diaeresis;
};

TEST(AltMarks, DrawnMarks) {
  const std::vector<MarkCase> cases = {
      {"circumflex", {"...m...", "..m.m..", ".m...m.", "m.....m", ".......", "bbbbbbb", "bbbbbbb",
                      "bbbbbbb", "bbbbbbb"}, ALT_MARK_CIRCUMFLEX, false},
      {"tilde", {".mm...m", "m..m..m", "....mm.", ".......", "bbbbbbb", "bbbbbbb", "bbbbbbb",
                 "bbbbbbb"}, ALT_MARK_TILDE, false},
      {"acute", {"....mm", "...mm.", "..mm..", ".mm...", "......", "bbbbbb", "bbbbbb", "bbbbbb",
                 "bbbbbb"}, ALT_MARK_ACUTE, false},
      {"grave", {"mm....", ".mm...", "..mm..", "...mm.", "......", "bbbbbb", "bbbbbb", "bbbbbb",
                 "bbbbbb"}, ALT_MARK_GRAVE, false},
      {"diaeresis", {"..........", ".d....e...", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.",
                     "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb."}, ALT_MARK_CIRCUMFLEX, true},
      {"a dot on the right is no diaeresis", {"........e.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.",
                                              "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.",
                                              "..bbbbbbb."}, ALT_MARK_CIRCUMFLEX, false},
  };
  for (const MarkCase& c : cases) {
    Drawn d(c.rows);
    TestBox box(d.order);
    // Puts the left edge at the drawing's column 0, which in the two dot drawings lies left of any
    // ink.
    box.box.left = 0;
    EXPECT_EQ(alt_mark_tests(&box.box), c.marks) << c.name;
    // The diaeresis needs a dot on either side: dots in columns 1 and 6 over a body in columns 2
    // to 8 pass, a lone dot in column 8 does not.
    EXPECT_EQ(alt_shows_diaeresis(&box.box), c.diaeresis) << c.name;
  }
}

TEST_F(Alt, AccentFamiliesFollowTheMarks) {
  struct Case {
    int handler;
    const char* source;
    std::vector<std::string> rows;
    const char* expected;
  };
  // Where a mark is seen, only the matching accent is added, at 3002 and so ahead of the source;
  // the square without a mark got the whole family at 1700. The "u" row shows that the diaeresis
  // wins although its dots pass the circumflex test too.
  const std::vector<Case> cases = {
      {15, "e", {"....mm", "...mm.", "..mm..", ".mm...", "......", "bbbbbb", "bbbbbb", "bbbbbb", "bbbbbb"},
       "\xe9:3002 e:3000"},
      {17, "o", {".mm...m", "m..m..m", "....mm.", ".......", "bbbbbbb", "bbbbbbb", "bbbbbbb", "bbbbbbb"},
       "\xf5:3002 o:3000"},
      {20, "E", {"...m...", "..m.m..", ".m...m.", "m.....m", ".......", "bbbbbbb", "bbbbbbb", "bbbbbbb",
                 "bbbbbbb"}, "\xca:3002 E:3000"},
      {18, "u", {"..........", ".d....e...", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.",
                 "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb.", "..bbbbbbb."}, "\xfc:3002 u:3000"},
  };
  for (const Case& c : cases) {
    Drawn d(c.rows);
    TestBox box(d.order);
    box.box.left = 0;
    EXPECT_EQ(run_handler(c.handler, c.source, 2000, 500, box), c.expected) << c.handler;
  }
  // å: the upper of the first two pieces has one hole.
  Drawn ring({"rrr", "r.r", "rrr", "...", "bbb", "bbb"});
  // The hole count is set by hand, so the case does not depend on what the drawing helper fills
  // in.
  ring.frags[0].holes = 1;
  TestBox box(ring.order);
  EXPECT_EQ(run_handler(14, "a", 2000, 500, box), "\xe5:3002 a:3000");
}

TEST_F(Alt, DispatchByCodeAndByText) {
  Drawn d({"####", "####", "####", "####"});
  TestBox box({d.order[0]});
  KDL_GUESS* src = box.add("o", 3000);
  cls_add_alternatives(&box.box, src, 2000, 500);  // 'o' has handler 3
  // Handler 3 gave "O" both "0" and "o"; from "o" it adds only "0".
  EXPECT_EQ(texts_of(box.box), "o:3000 0:1700");
  TestBox lig({d.order[0]});
  src = lig.add("fl", 3000);
  cls_add_alternatives(&lig.box, src, 2000, 500);  // "fl" has handler 10
  // Handler 10 offers "fl", which the source already reads, so no entry is added and the 3000
  // stands.
  EXPECT_EQ(texts_of(lig.box), "fl:3000");
  TestBox none({d.order[0]});
  src = none.add("q", 3000);
  cls_add_alternatives(&none.box, src, 2000, 500);
  // "q" gains no alternatives and the box is left as it was.
  EXPECT_EQ(texts_of(none.box), "q:3000");
}

}  // namespace
