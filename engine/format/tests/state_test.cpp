// Format-analysis session state: the font table after the resets, the
// font base of a second header, the pools after the release.
#include "format_support.h"

namespace {

// A finished page and a half-read one are loaded first, so the end of the session has fonts and
// pool blocks to clear away.
TEST(SessionState, EndOfSessionLeavesTheDefaultFontAndEmptyPools) {
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_text()), -2);
  ASSERT_EQ(tagged_load(golden_page_order().substr(0, 200)), 0);  // a page left open
  // Shows that the page text did fill slot 1; otherwise the loop below could pass with nothing
  // reset.
  EXPECT_NE(fa_fonts[1].column_width, FA_EMPTY_FONT);
  // Cleared by hand so that the 1 expected below can only be set during the end of the session.
  out_header_pending = 0;
  doc_page_free(doc_page);
  fa_end_session(0);
  EXPECT_EQ(out_header_pending, 1);  // out_reset ran
  // Starts at 1 because slot 0 holds the default font, which has its own values below.
  for (int i = 1; i < FA_FONTS; ++i) {
    EXPECT_EQ(fa_fonts[i].column_width, FA_EMPTY_FONT) << i;
    EXPECT_EQ(fa_fonts[i].name[0], 0) << i;
  }
  EXPECT_STREQ(fa_fonts[0].name, "<DEFAULT>");
  EXPECT_EQ(fa_fonts[0].column_width, 2540);
  EXPECT_EQ(fa_fonts[0].line_height, 41);
  EXPECT_EQ(fa_fonts[0].pitch, 10);
  EXPECT_EQ(doc_info.highest_font, 0);
  EXPECT_EQ(doc_info.header_flag, 0);
  EXPECT_EQ(doc_info.pgwd, -2);
  EXPECT_EQ(doc_info.scale_mode, 1);
  EXPECT_EQ(pool_live(fa_pool_misc()), 0);
  EXPECT_EQ(pool_live(fa_pool_markup()), 0);
}

TEST(SessionState, ASecondHeaderMovesTheFontBase) {
  session_begin();
  TaggedPage t;
  t.header().page();
  for (int i = 0; i <= 5; ++i) t.fontdef(i, "F", 'R', 2540, 10);
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  EXPECT_EQ(doc_info.highest_font, 5);
  TaggedPage u;
  u.header().page().fontdef(2, "Late", 'B', 2540, 10).end();
  ASSERT_EQ(tagged_load(u.s), -2);
  // The base is the highest font before the second header, so font 2 lands in slot 5 + 2 = 7 and
  // leaves slots 0 to 5 alone.
  EXPECT_EQ(doc_info.font_base, 5);
  EXPECT_STREQ(fa_fonts[7].name, "Late");
  EXPECT_EQ(fa_fonts[7].style, 2);
  EXPECT_EQ(doc_info.highest_font, 7);
  doc_page_release();
}

TEST(SessionState, HeaderReadsScaleValues) {
  session_begin();
  // Both values must be set before the load, since reading the header copies them into doc_info.
  ASSERT_EQ(eng_value_set(29, 1), 0);
  ASSERT_EQ(eng_value_set(30, 150), 0);
  tagged_load(TaggedPage().header().s);
  EXPECT_EQ(doc_info.scale_flag, 1);
  EXPECT_EQ(doc_info.scale_factor, 150);
  EXPECT_STREQ(doc_info.engine_version, "KDL10.1b");
  ASSERT_EQ(eng_value_set(29, 0), 0);
  ASSERT_EQ(eng_value_set(30, 100), 0);
}

}  // namespace
