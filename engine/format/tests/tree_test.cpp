// Document tree: golden dumps of tagged pages, the interpreter's edge
// cases, and the faults it mends.
#include "format_support.h"

#include <vector>

namespace {

// ASSERT macros return only from this helper, so a failed load does not stop the calling test; the
// dump comparison after it then fails as well. The -2 is what tagged_load returns here once a page
// end was read; text that leaves the page open gives 0.
void load(const std::string& s) {
  session_begin();
  ASSERT_EQ(tagged_load(s), -2);
  ASSERT_EQ(fatal_code(), 0);
}

const char kGoldenText[] = R"(page 1 P kind 0 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2100 2970 image 0
  region 1 order 1 origin 2 defined 1 top 100 bottom 219 box 200 100 1800 220 mask 0x0 flags 0x0 kind 1 table -1
    label "body" begin "" end ""
    fonts start 1 current 1 element 0 indent 200 right 1800 lines 200 900 cells 18
    line 0 [0..9] start 0 before 9 left 200 right 600 first-left 200 base 140 font 1 key 1 zero 0 flags 0x1 noflags 0 box 200 100 400 140
      text "Helloworld"
      white 400..430 pos 5 leader -2..-2 "" key 0 zero 1 flags 0x0 noflags 0 box 430 100 600 140
    line 1 [10..17] start 10 before 17 left 250 right 900 first-left 250 base 200 font 1 key 1 zero 0 flags 0x0 noflags 0 box 250 160 500 200
      text "bold9[[1"
      white 500..820 pos 14 leader 520..820 "." key 1 zero 0 flags 0x0 noflags 0 box 840 160 900 200
      mark B at 10
      mark B at 14
  region 2 order 2 origin 2 defined 1 top 320 bottom 369 box 200 320 900 370 mask 0x1004 flags 0x4 kind 1 table 5
    label "" begin "" end ""
    fonts start 0 current 0 element 2 indent 200 right 900 lines 200 300 cells 4
    line 0 [0..3] start 0 before 3 left 200 right 300 first-left 200 base 360 font 0 key 2 zero 0 flags 0x0 noflags 0 box 200 320 300 360
      text "cell"
  graphic 3 kind 7 box 1000 300 1700 900 label "pic"
  rule H at 1000 950 length 700 widths 3 0 style 1 marked 0
  table 5 box 150 300 1700 600
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Times" cw 2540 lh 49 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 12 width 100
)";

const char kGoldenOrder[] = R"(page 2 L kind 1 flow 2 skew 3700 applied 0 deskew 12 origin 0 0 size 2970 2100 image 0
  region 9 order 1 origin 2 defined 1 top 400 bottom 449 box 50 400 800 450 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 0 current 0 element 0 indent 50 right 800 lines 50 90 cells 1
    line 0 [0..0] start 0 before 0 left 50 right 90 first-left 50 base 440 font 0 key 9 zero 0 flags 0x0 noflags 0 box 50 400 90 440
      text "x"
  region 3 order 4 origin 2 defined 1 top 300 bottom 349 box 50 300 800 350 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 0 current 0 element 0 indent 50 right 800 lines 50 200 cells 5
    line 0 [0..4] start 0 before 4 left 50 right 200 first-left 50 base 340 font 0 key 3 zero 0 flags 0x0 noflags 0 box 50 300 200 340
      text "three"
  region 7 order 4 origin 1 defined 1 top 100 bottom 199 box 100 100 900 200 mask 0x1003 flags 0x0 kind 1 table -1
    label "seven" begin "b" end "e"
    fonts start 0 current 0 element 0 indent 100 right 900 lines 100 400 cells 7
    line 0 [0..3] start 0 before 3 left 110 right 400 first-left 110 base 140 font 0 key 7 zero 0 flags 0x0 noflags 0 box 110 100 180 200
      text "Drop"
      white 180..185 pos 1 leader -2..-2 "" key 7 zero 0 flags 0x0 noflags 0 box 190 100 400 140
      mark U at 1
      mark U at 4
      dropcap kind 1 value -2 box 100 100 180 200
    line 1 [4..6] start 4 before 6 left 100 right 300 first-left 100 base 190 font 0 key 7 zero 0 flags 0x0 noflags 0 box 100 150 300 190
      text "cap"
      mark U at 4
      mark U at 7
      mark i at 7 "note \"x\""
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
)";

// Each load begins a new session, so the second dump lists font 0 alone and nothing of the first
// page's font 1.
TEST(DocTree, GoldenDumps) {
  load(golden_page_text());
  EXPECT_EQ(tree_dump(), kGoldenText);
  load(golden_page_order());
  EXPECT_EQ(tree_dump(), kGoldenOrder);
}

// The page record's sixth field reaches skew_applied only when no page image is set: 25 is kept in
// the last case and dropped in the second, while a record of five fields gives 0 either way.
TEST(DocTree, PageBeginKeepsSkewAppliedOnlyWithoutImage) {
  struct Case {
    bool image;
    bool sixth;
    int applied;
  } cases[] = {{true, false, 0}, {true, true, 0}, {false, false, 0}, {false, true, 25}};
  for (const Case& c : cases) {
    session_begin();
    // A positive value sets the state and the same value negated clears it, so each case fixes the
    // state whatever the one before it left.
    eng_status_set(STATUS_STATE, c.image ? int32_t(STATE_PAGE_IMAGE) : -int32_t(STATE_PAGE_IMAGE));
    TaggedPage t;
    if (c.sixth)
      t.rec('p', {4, 'X', 0, 'S', 9, 25});
    else
      t.page(4, 'X', 0, 'S', 9);
    // The page is left open on purpose, so the result is not compared; the checks read the page as
    // the 'p' record alone made it.
    tagged_load(t.s);
    EXPECT_EQ(doc_page->skew_applied, c.applied) << c.image << c.sixth;
    EXPECT_EQ(doc_page->image_flag, c.image ? 1 : 0);
    EXPECT_EQ(doc_page->orientation, 'P');  // anything but 'L'
    EXPECT_EQ(doc_page->skew, 3810);
    EXPECT_EQ(doc_info.page_open, 1);
  }
  // The image state outlives the test, so it is cleared again before the page goes.
  eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_IMAGE));
  doc_page_release();
}

// The text line of a fresh page with region 1 begun at x 100.
TaggedPage line_page() {
  TaggedPage t;
  t.page().line(1, 100, 0);
  return t;
}

// Finds listed regions only. A region joins the page's list at the page end, so before that this
// gives null even for a region whose text is being read.
KDL_DOC_REGION* region_of(int id) {
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
    if (g->region_id == id) return g;
  return nullptr;
}

TEST(DocTree, GapsWithoutCellsBetweenShareOneWhite) {
  session_begin();
  TaggedPage t = line_page();
  // The first two gaps cover 200..230 and 260..300 with no cell between, so they become one white
  // 200..300 at position 2. The gap after "c" would cover 150..160, but both its ends are raised
  // to 300, which leaves a white of no width.
  t.text("ab").gap(200, 30).gap(260, 40).text("c").gap(150, 10).text("d").end_line(900, 0, 50);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 900, 10, 0}).end();
  ASSERT_EQ(tagged_load(t.s), -2);
  KDL_DOC_LINE* l = region_of(1)->first_line;
  ASSERT_NE(l->first_white, nullptr);
  KDL_DOC_WHITE* w = l->first_white;
  EXPECT_EQ(w->start, 200);
  EXPECT_EQ(w->end, 300);
  EXPECT_EQ(w->position, 2);
  ASSERT_NE(w->next, nullptr);
  EXPECT_EQ(w->next->start, 300);  // a new white starts no earlier than the last one ended
  EXPECT_EQ(w->next->end, 300);
  EXPECT_EQ(w->next->next, nullptr);
  // The list's tail must follow the last white, since later gaps are appended there.
  EXPECT_EQ(l->last_white, w->next);
}

TEST(DocTree, FontChangesBeforeAndInsideTheText) {
  session_begin();
  TaggedPage t = line_page();
  // Font 3 comes before any cell and becomes the region's start font. Font 4 after "ab" is a
  // change at position 2; naming it again adds nothing, because it is already current.
  t.font(3).text("ab").font(4).text("c").font(4).end_line(900, 0, 50);
  t.line(1, 100, 0).font(5).text("d").end_line(900, 0, 90);
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 900, 10, 0}).end();
  ASSERT_EQ(tagged_load(t.s), -2);
  KDL_DOC_REGION* g = region_of(1);
  EXPECT_EQ(g->start_font, 3);
  ASSERT_NE(g->first_font_change, nullptr);
  EXPECT_EQ(g->first_font_change->value, 4);
  EXPECT_EQ(g->first_font_change->position, 2);
  ASSERT_NE(g->first_font_change->next, nullptr);
  KDL_DOC_CHANGE* c5 = g->first_font_change->next;
  EXPECT_EQ(c5->value, 5);
  EXPECT_EQ(c5->position, 3);
  EXPECT_EQ(c5->next, nullptr);
  KDL_DOC_LINE* l2 = g->first_line->next;
  EXPECT_EQ(l2->starting_font, 5);  // the change sits at the line's first index
  EXPECT_EQ(l2->first_font_change, c5);
  // A line points into the region's one chain of changes and holds no copies, so freeing or
  // relinking a change concerns both.
  EXPECT_EQ(g->first_line->first_font_change, g->first_font_change);
}

// Cells are added directly, between two loads of the same open page. 800 cells fill four steps of
// 200, so the 801st needs a fifth and the capacity ends at 1000.
TEST(DocTree, CellArraysGrowBy200) {
  session_begin();
  TaggedPage t = line_page();
  ASSERT_EQ(tagged_load(t.s), 0);
  for (int i = 0; i < 801; ++i) doc_text_char('a', 1);
  ASSERT_EQ(tagged_load(TaggedPage().end_line(900, 0, 9).rec('t', {1, 1, 0, 9, 'A', "", "", "", 0, 0, 9, 9, 0}).end().s), -2);
  KDL_DOC_REGION* g = region_of(1);
  EXPECT_EQ(g->cell_count, 801);
  EXPECT_EQ(g->cell_capacity, 1000);
  EXPECT_EQ(g->first_line->last_index, 800);
}

// Positions are i16: the 32768th cell is refused with 13, nothing wraps.
TEST(DocTree, ThePositionsOfARegionNeverWrap) {
  session_begin();
  ASSERT_EQ(tagged_load(line_page().s), 0);
  for (int i = 0; i < 32767; ++i) doc_text_char('a', 1);
  EXPECT_EQ(fatal_code(), 0);
  // Taken right before the refused cell, so that exactly one more round proves the refusal was
  // reported once.
  int rounds = fatal_rounds();
  doc_text_char('b', 1);
  EXPECT_EQ(fatal_code(), 13);
  EXPECT_EQ(fatal_rounds(), rounds + 1);
  KDL_DOC_REGION* g = doc_page->first_region ? doc_page->first_region : nullptr;
  EXPECT_EQ(g, nullptr);  // not yet listed
  // The error does not stop the page: the line and page end still go through and list the region
  // with the cells it had, 32767 of them, the last at index 32766.
  ASSERT_EQ(tagged_load(TaggedPage().end_line(9, 0, 9).end().s), -2);
  g = region_of(1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->cell_count, 32767);
  EXPECT_EQ(g->first_line->last_index, 32766);
  doc_page_release();
}

TEST(DocTree, ACellArrayRefusedGives13AndTheNextPageReadsRight) {
  session_begin();
  ASSERT_EQ(tagged_load(line_page().s), 0);
  int rounds = fatal_rounds();
  KDL_HOST_SCRIPT refuse{1, 1, 1};
  // The script stays in force until another is set, so it is replaced right after the one call
  // that is to be refused.
  host_script_set(&refuse);
  doc_text_char('a', 1);
  KDL_HOST_SCRIPT none{0, 0, 1};
  host_script_set(&none);
  EXPECT_EQ(fatal_code(), 13);
  EXPECT_GT(fatal_rounds(), rounds);
  EXPECT_EQ(doc_page->first_region, nullptr);
  // Without this the 13 from the refused cell would still stand when the code is compared with 0
  // below.
  fatal_reset();
  ASSERT_EQ(tagged_load(TaggedPage().end().s), -2);
  // No new session is begun here: the golden dump must come out right with only the page end
  // between it and the failed page.
  ASSERT_EQ(tagged_load(golden_page_text()), -2);
  EXPECT_EQ(fatal_code(), 0);
  EXPECT_EQ(tree_dump(), kGoldenText);
}

// The cases pin the limits of a font definition. The name is cut to 20 characters and a column
// width of 99999 to 16000. Measures are kept times 100, so 30 gives 3000 and 400 stops at 32767;
// zero or less gives -2. A point size of 2000000 stops at 65535. With 'F' the pitch follows from
// the column width, 25400 / 2540 = 10, and with 'V' it is -4.
TEST(DocTree, FontDefinitionsByCase) {
  struct Case {
    std::vector<TF> fields;
    int cw, pitch, lh, m1, pt;
    std::string name;
  } cases[] = {
      {{1, "Times", 'R', 's', 2540, 'V', 30, 20, 10, 10, 100}, 2540, -4, 41, 3000, 10, "Times"},
      {{1, "ABCDEFGHIJKLMNOPQRSTUVWXY", 'B', 'q', 2540, 'F', 0, 0, 0, 8, 100},
       2540, 10, 32, -2, 8, "ABCDEFGHIJKLMNOPQRST"},
      {{1, "Big", 'T', 't', 99999, 'U', 400, 1, 1, 13, 100}, 16000, 2, 59, 32767, 13, "Big"},
      {{1, "Neg", 'I', 'r', -2, 'F', -1, 1, 1, 2000000, 100}, 2540, -2, 32767, -2, 65535, "Neg"},
      {{1, "Odd", 'R', 's', -5, 'F', 1, 1, 1, 12, 100}, -5, -5079, 49, 100, 12, "Odd"},
      {{1, "Zero", 'R', 's', 0, 'F', 1, 1, 1, 0, 100}, 0, -2, 4, 100, 0, "Zero"},
  };
  for (const Case& c : cases) {
    session_begin();
    TaggedPage t;
    t.page().rec('f', {});
    t.s.pop_back();  // reopen the record to append the case's fields
    for (const TF& f : c.fields) t.s += ';' + f.t;
    t.s += ']';
    tagged_load(t.s);
    EXPECT_EQ(fatal_code(), 0) << c.name;
    const KDL_FONT_ENTRY& f = fa_fonts[1];
    EXPECT_EQ(f.column_width, c.cw) << c.name;
    EXPECT_EQ(f.pitch, c.pitch) << c.name;
    EXPECT_EQ(f.line_height, c.lh) << c.name;
    EXPECT_EQ(f.measure1, c.m1) << c.name;
    EXPECT_EQ(f.point_size, c.pt) << c.name;
    EXPECT_EQ(std::string(f.name), c.name);
    // This bit tells a font the document defined from the built-in entry; in the golden dump font
    // 1 has it and font 0 does not.
    EXPECT_EQ(f.flags & 0x2, 0x2);
  }
  doc_page_release();
}

// Fields a record does not carry read as absent: no string, integer 0.
TEST(DocTree, MissingFieldsReadAsAbsent) {
  session_begin();
  int rounds = fatal_rounds();
  // Each record carries its id and nothing else, and that must not raise an error round.
  ASSERT_EQ(tagged_load(TaggedPage().page().s + "[t;5][x;3]"), 0);
  EXPECT_EQ(fatal_rounds(), rounds);
  ASSERT_NE(doc_page->first_graphic, nullptr);
  EXPECT_EQ(doc_page->first_graphic->label, nullptr);
  EXPECT_EQ(doc_page->first_graphic->left, 0);
  tagged_load("[f;1]");  // no style letter: 12, the entry untouched
  EXPECT_EQ(fatal_code(), 12);
  // An unused entry is known by this value in its column width, so a refused record must not write
  // the field.
  EXPECT_EQ(fa_fonts[1].column_width, FA_EMPTY_FONT);
  EXPECT_EQ(doc_info.highest_font, 0);
  ASSERT_EQ(tagged_load(TaggedPage().end().s), -2);
  // The short 't' record alone is enough to create region 5 and mark it defined, though no line
  // was ever begun in it.
  KDL_DOC_REGION* g = region_of(5);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->label, nullptr);
  EXPECT_EQ(g->begin_text, nullptr);
  EXPECT_EQ(g->defined, 1);
  // The absent header fields give 17, not a crash.
  session_begin();
  tagged_load("[a]");
  EXPECT_EQ(fatal_code(), 12);  // the token of a string field is empty
  fatal_reset();
  doc_info.page_open = 0;
  // The record is handed to the interpreter directly, because as text it already fails with 12
  // while its fields are read and would not get as far as the 17.
  KDL_DOC_RECORD bare{'a', 0, nullptr};
  doc_record_interpret(&bare);
  EXPECT_EQ(fatal_code(), 17);
}

// Index 70 is refused with 12 and must not raise highest_font, since the next header takes that
// value as the base for the indexes after it: here 2, so -2 + 2 = 0 is the lowest entry and -3
// falls below the table.
TEST(DocTree, ABadFontIndexLeavesHighestAndBase) {
  session_begin();
  TaggedPage t;
  t.page().fontdef(2, "A", 'R', 2540, 10).fontdef(70, "B", 'R', 2540, 10).end();
  ASSERT_EQ(tagged_load(t.s), -2);
  EXPECT_EQ(fatal_code(), 12);
  EXPECT_EQ(doc_info.highest_font, 2);
  ASSERT_EQ(tagged_load(TaggedPage().header().s), 0);
  EXPECT_EQ(doc_info.font_base, 2);
  // Indexes count from the base: -2 names entry 0, -3 is refused.
  ASSERT_EQ(tagged_load(TaggedPage().page().fontdef(-2, "C", 'R', 2540, 10).end().s), -2);
  EXPECT_STREQ(fa_fonts[0].name, "C");
  fatal_reset();
  ASSERT_EQ(tagged_load(TaggedPage().page().fontdef(-3, "D", 'R', 2540, 10).end().s), -2);
  EXPECT_EQ(fatal_code(), 12);
  EXPECT_EQ(doc_info.highest_font, 2);
  doc_page_release();
}

// Regions and lines that no page end listed go with the page: 'Z', a new
// 'p', the release, and a line begun again before its end.
TEST(DocTree, UnlistedRegionsAndLinesAreFreed) {
  const int misc = fa_pool_misc(), markup = fa_pool_markup();
  session_begin();
  // Measured after the session has begun, so that what the session itself holds in the pool is not
  // taken for a leak.
  const int base = pool_live(misc);
  // Leaves something of each kind unfinished: two regions with open lines, cells, a gap, a mark,
  // and a third region known only by its record with three strings.
  std::string open = TaggedPage().page().line(1, 0, 0).text("ab").gap(5, 5).line(2, 0, 0)
                         .text("c").mark('B').rec('t', {3, 1, 0, 1, 'A', "x", "y", "z", 0, 0, 1, 1, 0}).s;
  for (const char* end : {"[Z", "[p;2;P;0;S;0]", ""}) {
    // The bare letter records need no closing bracket; the text "xy" gives the line begun again
    // some cells of its own to free.
    tagged_load(open + "[s;1;0;0]xy" + end);  // region 1's first line is begun again
    if (!*end) doc_page_release();
    EXPECT_EQ(fatal_code(), 0) << end;
    EXPECT_EQ(pool_live(misc), base) << end;
    EXPECT_EQ(pool_live(markup), 0) << end;
    doc_page_release();
  }
}

// A second page end does not list a region twice; lines ended after it go
// to the secondary list.
TEST(DocTree, LinesAfterThePageEndGoToTheSecondaryList) {
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_text()), -2);
  // Region 1 already holds cells 0 to 17, so "late" takes 18 to 21 and the count becomes 22. The
  // region was listed by the first page end, and the count of two regions shows that the second
  // end did not list it again.
  ASSERT_EQ(tagged_load(TaggedPage().line(1, 0, 0).text("late").end_line(900, 0, 500).end().s), -2);
  int n = 0;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) ++n;
  EXPECT_EQ(n, 2);
  KDL_DOC_REGION* g = region_of(1);
  ASSERT_NE(g->first_secondary, nullptr);
  EXPECT_EQ(g->first_secondary->first_index, 18);
  EXPECT_EQ(g->first_secondary->last_index, 21);
  EXPECT_EQ(g->cell_count, 22);
  doc_page_release();
}

TEST(DocTree, UnlinkFreesKeepTheListEndsRight) {
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_order()), -2);
  KDL_DOC_REGION* last = doc_page->last_region;
  // The page lists 9, 3, 7. Freeing the tail makes 3 the last, and freeing the head then leaves 3
  // as both ends.
  doc_region_unlink_free(doc_page, last);
  ASSERT_NE(doc_page->last_region, nullptr);
  EXPECT_EQ(doc_page->last_region->region_id, 3);
  EXPECT_EQ(doc_page->last_region->next, nullptr);
  doc_region_unlink_free(doc_page, doc_page->first_region);
  EXPECT_EQ(doc_page->first_region, doc_page->last_region);
  KDL_DOC_LINE l{};
  KDL_DOC_MARK* m[3];
  for (auto*& x : m) {
    // The marks must come from fa_alloc, because unlinking also frees them; the line itself may
    // stand on the stack, as only its two list ends are used.
    x = static_cast<KDL_DOC_MARK*>(fa_alloc(sizeof(KDL_DOC_MARK)));
    if (l.last_mark) l.last_mark->next = x; else l.first_mark = x;
    l.last_mark = x;
  }
  // Tail, head and sole element are taken in turn, the three cases in which a list end has to
  // move.
  doc_mark_unlink_free(&l, m[2]);
  EXPECT_EQ(l.last_mark, m[1]);
  doc_mark_unlink_free(&l, m[0]);
  EXPECT_EQ(l.first_mark, m[1]);
  doc_mark_unlink_free(&l, m[1]);
  EXPECT_EQ(l.first_mark, nullptr);
  EXPECT_EQ(l.last_mark, nullptr);
  doc_page_release();
}

}  // namespace
