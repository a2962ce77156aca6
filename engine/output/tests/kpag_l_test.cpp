// Tagged document text in mode L: the text the engine reads back. Pages
// loaded, written, loaded and written again give the same bytes; mode L's
// own records as exact bytes.
#include "text_support.h"

namespace {

void load_in(const std::string& s, size_t block) {
  int32_t rc = 0;
  ASSERT_EQ(load_blocks(s, block, &rc), 2) << s;
  ASSERT_EQ(rc, 0);
}

std::string mode_l() {
  int32_t rc;
  std::string s = page_text(3, &rc);
  EXPECT_GT(rc, 0);
  return s;
}

// Loads `s` in blocks of `block` bytes into a fresh session and writes it
// in mode L (with `tree` changing the loaded tree first).
std::string cycle(const std::string& s, size_t block, void (*tree)() = nullptr) {
  text_session(3);
  load_in(s, block);
  if (tree) tree();
  return mode_l();
}

// A page with three regions: two plain ones (fonts, gaps with and without
// leaders, a companion record, element records, qualities, a line marked
// skipped, an underline over a line end) and a table of three cells.
std::string rich_page() {
  TaggedPage t;
  t.header().page(3, 'P', 0, 'F', 0);
  t.fontdef(1, "Serif", 'B', 2000, 12).fontdef(2, "Mono", 'I', 2540, 10);
  t.line(1, 100, 0).rec('e', {1}).font(1).rec('u', {100, 100, 180, 200, 1, -2});
  t.word(3, 100, 100, 180, 140, "Dro").mark('U').text("p");
  t.gap(180, 30).word(0, 210, 100, 400, 140, "cap").end_line(900, 10, 140);
  t.line(1, 100, 20).text("under").mark('U').leader("..", 300, 200);
  t.rec('q', {40}).text("9").font(2).text("x").end_line(900, 0, 190);
  t.line(1, 100, 0).text("skipped").end_line(900, 300, 240);
  t.region(1, 1, 100, 150, 100, 100, 900, 250, "body");
  t.line(2, 1000, 0).rec('e', {2}).text("Right").gap(1300, 20).text("col").mark('H');
  t.end_line(1900, 0, 140);
  t.rec('t', {2, 2, 100, 50, 'M', "b", "e", "two", 1000, 100, 1900, 150, 3, 12});
  for (int id = 3; id <= 5; ++id) {
    t.line(id, 100 * id, 0).rec('e', {id});
    t.rec('j', {9, 300, 400, 600, 450}).rec('n', {9});
    t.text("c" + std::to_string(id)).end_line(100 * id + 90, 0, 440);
    t.rec('t', {id, id, 400, 50, 'A', "", "", "", 100 * id, 400, 100 * id + 90, 450, 0});
  }
  t.rec('x', {6, 7, 1000, 300, 1700, 900, "pic"}).rec('r', {1000, 950, 'H', 700, 'd', 3, 0, 1});
  t.end(3700, 2100, 2970);
  return t.s;
}

void values_on() {
  for (uint32_t v : {25u, 26u, 27u, 28u}) eng_value_set(v, 1);
}

TEST(ModeL, RoundTrip) {
  const std::string src = rich_page();
  eng_values_reset();
  values_on();
  const std::string first = cycle(src, src.size(), [] {
    page_region(1)->first_line->next->next->line_flags |= DOC_LINE_SKIP;
  });
  ASSERT_NE(first.find("skipped"), std::string::npos) << first;
  for (size_t block : {size_t(1), size_t(5), size_t(64), first.size()}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(cycle(first, block), first);
  }
  eng_values_reset();
  const std::string plain = cycle(src, 7);
  EXPECT_EQ(cycle(plain, 3), plain);
  EXPECT_EQ(plain.find("[w;"), std::string::npos);
  EXPECT_EQ(plain.find("[q;"), std::string::npos);
}

// Two pages of one session: the second page's first table begins afresh
// although the first page ended inside a table.
TEST(ModeL, TwoPagesOfASession) {
  TaggedPage t;
  t.header().page(1);
  for (int id = 1; id <= 2; ++id) {
    t.line(id, 100, 0).rec('e', {id}).rec('j', {id, 1, 2, 3, 4}).rec('n', {id});
    t.text("p1").end_line(900, 0, 140);
    t.rec('t', {id, id, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0});
  }
  t.end();
  TaggedPage u;
  u.page(2).line(1, 100, 0).rec('e', {1}).rec('j', {2, 1, 2, 3, 4}).rec('n', {2});
  u.text("p2").end_line(900, 0, 140);
  u.rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0}).end();
  text_session(3);
  load_in(t.s, 9);
  const std::string one = mode_l();
  eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  load_in(u.s, 9);
  const std::string two = mode_l();
  EXPECT_NE(one.find("[j;1;1;2;3;4][n;1]"), std::string::npos) << one;
  EXPECT_NE(one.find("[j;2;1;2;3;4][n;2]"), std::string::npos) << one;
  EXPECT_NE(two.find("\n[e;1][j;2;1;2;3;4][n;2]\n[s;1;100;0;140]"), std::string::npos) << two;
  EXPECT_EQ(two.find("[a;"), std::string::npos);
  // Together they load back as two pages with the same bytes.
  text_session(3);
  load_in(one, 4);
  EXPECT_EQ(mode_l(), one);
}

TEST(ModeL, ItsOwnRecords) {
  TaggedPage t;
  t.header().page();
  t.line(1, 100, 0).rec('e', {1}).text("ab").gap(300, 40).text("c").leader(".", 400, 50);
  t.text("d").end_line(900, 0, 150);
  t.line(1, 100, 0).text("e").end_line(900, 0, 200);
  t.rec('t', {1, 1, 100, 100, 'A', "", "", "", 100, 100, 900, 200, 0}).end();
  text_session(3);
  load_in(t.s, t.s.size());
  KDL_DOC_REGION* g = page_region(1);
  g->region_flags |= DOC_REGION_KIND_RECORD | DOC_REGION_END;
  EXPECT_EQ(mode_l(),
            "\n[a;\"KPAG.10.0\";L;\"KDL10.1b\"]\n[d;\"test\"]\n[p;1;P;0;S;0;0;0;0;2100;2970]"
            // The region's top and height from its lines (the layout pass).
            "\n[t;1;1;126;80;A;\"\";\"\";\"\";100;100;900;200]"
            "\n[f;0;\"<DEFAULT>\";R;q;2540;F;0;0;0;10;100]"
            "\n[e;1]\n[s;1;100;0;150][c;0]ab[h;300;40]c[l;\".\";400;50]d[y;900;0;150]"
            "\n[s;1;100;0;200]e[y;900;0;200]"
            "\n[g;3810;0;0;2100;2970]\n");
}

// Region output in mode L: no 't', 'k' or 'g'.
TEST(ModeL, OneRegion) {
  text_session(3);
  TaggedPage t;
  t.header().page().line(1, 100, 0).rec('e', {1}).text("ab").end_line(900, 0, 150);
  t.rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0}).end();
  load_in(t.s, t.s.size());
  out_text_buffer_free();
  out_kpag_l_region(page_region(1));
  ASSERT_NE(out_text_buffer, nullptr);
  const std::string s(reinterpret_cast<const char*>(out_text_buffer->read),
                      size_t(out_text_buffer->write - out_text_buffer->read));
  out_text_buffer_free();
  EXPECT_NE(s.find("\n[e;1]\n[s;1;100;0;150][c;0]ab[y;900;0;150]"), std::string::npos) << s;
  EXPECT_EQ(s.find("[t;"), std::string::npos);
  EXPECT_EQ(s.find("[g;"), std::string::npos);
}

}  // namespace
