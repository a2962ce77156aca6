// The layout drawing (kind 13): the vocabulary as exact texts, page bytes
// on loaded tagged pages, and a two-page session rendered by Ghostscript.
#include "text_support.h"

#include <output/ps_out.h>

#include <format/tabs.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace {

// The drawing functions write through a plain function pointer with no context argument, so their
// text collects in this one string. Nothing but emitted() clears it, so an emitted() call nested
// in another would wipe the outer call's text.
std::string captured;
// Has the signature the ps_ functions take for their output routine and reports success with 0.
int capture(const char* t) {
  captured += t;
  return 0;
}
// Returns a copy, so an earlier result stays valid when a later call clears the buffer.
std::string emitted(const std::function<void()>& f) {
  captured.clear();
  f();
  return captured;
}

// The braces zero the remaining fields, and snprintf cuts a name that is longer than the field
// while keeping its terminator.
KDL_PS_FONT font(const char* name, int size, int style, int pitch) {
  KDL_PS_FONT f{};
  snprintf(f.name, sizeof f.name, "%s", name);
  f.point_size = uint16_t(size);
  f.style = int16_t(style);
  f.pitch = int16_t(pitch);
  return f;
}

// Entry 0 is a recognisable font that selects as "7 /_Times-Roman F", and the other entries are
// zero. An index outside the table leaves it unchanged, so a fallback to entry 0 shows in the
// text.
std::string select(const KDL_PS_FONT& f, int index = 5) {
  std::vector<KDL_PS_FONT> table(PS_FONTS);
  table[0] = font("T", 7, 1, 2);
  if (index >= 0 && index < PS_FONTS) table[size_t(index)] = f;
  return emitted([&] { ps_select_font(capture, index, table.data()); });
}

// The expected values fit len * 100 / 353 cut toward zero: 353 gives 100, 352 gives 99 and -352
// gives -99. Points expected further down follow the same rule, so a rounding conversion would
// shift many of them by one.
TEST(PsDraw, LengthsToPoints) {
  const std::pair<int32_t, int32_t> cases[] = {{353, 100}, {352, 99}, {3, 0}, {-352, -99}, {0, 0}};
  for (auto [len, pts] : cases) EXPECT_EQ(length_to_points(len), pts) << len;
  int32_t p[2];
  // y is turned over, because PostScript counts upward: 2970 is 841 points and 700 is 198, which
  // leaves 643. Height and y are converted separately and then subtracted; the 587 expected for y
  // 900 in TabGroups depends on that, since converting 2070 in one go gives 586.
  ps_point(353, 700, 2970, p);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], 643);
}

TEST(PsDraw, PrimitivesWriteTheirTexts) {
  // Four distinct points make the corner order visible: ps_quad walks a, c, d, b and back to a, so
  // its arguments are two pairs of corners and not a path.
  const int32_t a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {5, 6}, d[2] = {7, 8};
  const struct {
    std::function<void()> call;
    // The placement cases follow from the size in points. A page within 532 by 752 is only moved
    // up by 792 less its height: 2500 is 708 points, so 84. A larger one is scaled by the smaller
    // ratio cut to two digits: 594 by 841 gives .895 and .894, so .89.
    const char* text;
  } cases[] = {
      {[] { ps_header(capture); }, "%!\n"},
      {[] { ps_page_comment(capture, 7); }, "%%Page: 7\n"},
      {[] { ps_page_placement(capture, 2100, 2970); }, ".89 .89 scale\n40 40 translate\n"},
      {[] { ps_page_placement(capture, 1800, 2500); }, "0 84 translate\n"},
      // Exactly 532 by 752 points: translated only.
      {[] { ps_page_placement(capture, 1878, 2655); }, "0 40 translate\n"},
      // A factor under 10 keeps two digits: .09, not .9.
      {[] { ps_page_placement(capture, 20000, 2000); }, ".09 .09 scale\n40 40 translate\n"},
      {[] { ps_showpage(capture); }, "showpage\n"},
      {[] { ps_line(capture, 1, 2, 3, 4, 5); }, "\nnewpath\n5 setlinewidth\n1 2 moveto\n3 4 lineto\nstroke\n"},
      {[&] { ps_quad(capture, a, b, c, d); },
       "\nnewpath\n1 setlinewidth\n1 2 moveto\n5 6 lineto\n7 8 lineto\n3 4 lineto\n1 2 lineto\nstroke\n"},
      {[] { ps_moveto(capture, -3, 4); }, "-3 4 moveto\n"},
      {[] { ps_rmoveto(capture, 9); }, "9 0 rmoveto\n"},
      {[] { ps_show_begin(capture); ps_tilde(capture); ps_backslash(capture); ps_percent(capture);
            // The single backslash in the result comes from ps_backslash; ps_percent writes a bare
            // '%'. A caller that wants an escaped character has to write the prefix first.
            ps_show_end(capture); }, "(~\\%) show\n"},
      {[] { ps_set_color(capture, "1.0 1.0 0.0"); }, "1.0 1.0 0.0 setrgbcolor\n"},
      {[] { ps_mark_square_below(capture); },
       "gsave\n0 -4 rmoveto\n0 3 rlineto\n3 0 rlineto\n0 -3 rlineto\nfill\nstroke\ngrestore\n"},
      {[] { ps_mark_square(capture, 12); },
       "gsave\n0 4 rmoveto\n0 3 rlineto\n3 0 rlineto\n0 -3 rlineto\nfill\nstroke\ngrestore\n"
       "gsave\n\n9 /_Times-Roman F\n3 0 rmoveto\n(12) show\ngrestore\n"},
      {[] { ps_mark_square_red(capture); },
       "gsave\n1.0 0.0 0.0 setrgbcolor\n0 4 rmoveto\n0 3 rlineto\n3 0 rlineto\n0 -3 rlineto\nfill\n"
       "stroke\n0.0 0.0 0.0 setrgbcolor\ngrestore\n"},
      {[] { ps_mark_triangle(capture, 2); },
       "gsave\n0 6 rlineto\n6 0 rlineto\nfill\nstroke\ngrestore\ngsave\n\n9 /_Times-Roman F\n5 0 rmoveto\n"
       "(2) show\ngrestore\n"},
      {[] { ps_mark_corner_top_left(capture, 10, 20); },
       "\n1 setlinewidth\n\n9 /_Times-Roman F\n\n10 20 moveto\n6 0 rlineto\n-6 0 rmoveto\n0 -6 rlineto\n"
       "stroke\n"},
      {[] { ps_mark_corner_bottom_right(capture, 10, 20); },
       "\n1 setlinewidth\n\n9 /_Times-Roman F\n\n10 20 moveto\n-6 0 rlineto\n6 0 rmoveto\n0 6 rlineto\n"
       "stroke\n"},
      {[] { ps_banner(capture, "a(b"); },
       "gsave\n1.0 0.0 1.0 setrgbcolor\n20 775 moveto\n\n9 /_Times-Roman F\n(a(b) show\ngrestore\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(emitted(c.call), c.text);
}

TEST(PsDraw, RegionLabels) {
  // The label starts two points above the given y, hence 22 for 20.
  const std::string head = "1.0 0.5 0.0 setrgbcolor\n\n1 setlinewidth\n\n9 /_Times-Roman F\n\n10 22 moveto\n";
  const struct {
    const char* kind;
    int flag;
    // The kind decides which numbers follow the region number 3: T, TV and L add the 7, E adds the
    // four row and column numbers instead, and HL and FR add nothing. A set flag appends '#'.
    const char* tail;
  } cases[] = {
      {"T", 0, "(3T7) show\n"}, {"TV", 1, "(3TV7#) show\n"}, {"L", 0, "(3L7) show\n"},
      {"E", 0, "(3E1r2c4c5) show\n"}, {"HL", 0, "(3HL) show\n"}, {"FR", 1, "(3FR#) show\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(emitted([&] { ps_region_label(capture, 10, 20, c.kind, 3, 7, c.flag, 1, 2, 4, 5); }),
              head + c.tail)
        << c.kind;
}

// A known code fixes the family, so "C" stays Courier even with pitch 2. For an unknown name the
// pitch decides: 1 gives Courier and 2 gives Times. Styles 2, 3 and 4 are bold, italic and both;
// 7, which is none of these, comes out upright.
TEST(PsDraw, FontSelection) {
  const struct {
    KDL_PS_FONT f;
    const char* text;
  } cases[] = {
      {font("TE", 11, 3, 2), "11 /_Times-Italic F\n"},
      {font("HC", 8, 1, 2), "8 /_Helvetica-Narrow F\n"},
      {font("X", 10, 4, 1), "10 /_Courier-BoldOblique F\n"},
      {font("X", 10, 4, 2), "10 /_Times-BoldItalic F\n"},
      {font("T", 10, 2, 2), "10 /_Times-Bold F\n"},
      {font("TC", 9, 7, 2), "9 /_Times-Roman F\n"},
      {font("H", 12, 1, 2), "12 /_Helvetica F\n"},
      {font("HE", 12, 3, 2), "12 /_Helvetica-Oblique F\n"},
      {font("C", 9, 3, 2), "9 /_Courier-Oblique F\n"},
      {font("HC", 9, 2, 2), "9 /_Helvetica-Narrow-Bold F\n"},
      // A whole-name match: "TX" is no code.
      {font("TX", 9, 1, 1), "9 /_Courier F\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(select(c.f), c.text) << c.f.name;
  // An index outside the table selects entry 0.
  for (int i : {-1, 64, 1000}) EXPECT_EQ(select(font("H", 12, 1, 2), i), "7 /_Times-Roman F\n") << i;
}

// Every font name the selection writes is one the prologue defines.
TEST(PsDraw, SelectedFontsAreDefined) {
  // Taken before the loop, because select() goes through emitted() and clears the shared buffer.
  const std::string prologue = emitted([] { EXPECT_EQ(ps_font_prologue(capture), 0); });
  for (const char* code : {"T", "H", "HC", "C"})
    for (int style = 1; style <= 4; ++style) {
      std::string line = select(font(code, 10, style, 2));
      const size_t slash = line.find('/'), end = line.find(' ', slash);
      // The name keeps its slash: "10 /_Times-Roman F" gives "/_Times-Roman". Dropping the first
      // two characters then leaves the built-in font's name, and the prologue must hold the RE
      // line that derives one from the other.
      const std::string name = line.substr(slash, end - slash);
      EXPECT_NE(prologue.find("stdencoding " + name + " /" + name.substr(2) + " RE\n"), std::string::npos)
          << name;
    }
}

// The names of the encoding vector, codes 128 to 255.
std::vector<std::string> encoding_names(const std::string& p) {
  // An empty result means that the vector was not found, so callers assert 128 names before they
  // index by code - 128.
  std::vector<std::string> names;
  const size_t at = p.find("/stdencoding [ 128");
  if (at == std::string::npos) return names;
  const size_t end = p.find("] def\n", at);
  // The search starts one past `at`, because the slash there belongs to /stdencoding itself and
  // would otherwise count as the first name.
  for (size_t i = p.find('/', at + 1); i < end; i = p.find('/', i + 1)) {
    size_t j = i + 1;
    while (j < end && p[j] != '/' && p[j] != '\n' && p[j] != ' ') ++j;
    names.push_back(p.substr(i + 1, j - i - 1));
  }
  return names;
}

TEST(PsDraw, EncodingVector) {
  const std::string p = emitted([] { ps_font_prologue(capture); });
  // rfind with position 0 can match only at the start, so this is a prefix test; the same form is
  // used for the page texts below.
  EXPECT_EQ(p.rfind("/F {findfont exch scalefont setfont} bind def\n/RE {\n", 0), 0u);
  const std::vector<std::string> names = encoding_names(p);
  ASSERT_EQ(names.size(), 128u);
  const std::pair<int, const char*> known[] = {{128, ".notdef"}, {129, "quoteleft"}, {133, "emdash"},
                                               {138, "quotesinglbase"}, {144, "onesuperior"},
                                               {159, "caron"}, {160, ".notdef"}, {173, "hyphen"},
                                               {233, "eacute"}, {255, "ydieresis"}};
  for (auto [code, name] : known) EXPECT_EQ(names[size_t(code - 128)], name) << code;
  size_t lines = 0;
  for (char c : p) lines += c == '\n';
  // Pins the prologue's length at 54 lines, so a line added or lost elsewhere in it fails here
  // even if the vector is intact.
  EXPECT_EQ(lines, 1u + 20 + 17 + 16);
}

// ---- pages ----

std::string ps_text(int16_t number = 1) { return page_text(13, nullptr, number); }

// The writer called on the current page, which stays loaded.
std::string drawn() {
  // Calls the writer directly instead of going through page_text, so a test can look at the tree
  // after drawing, or draw the same page twice.
  out_ps_page(doc_page);
  BufIop o;
  if (out_text_copy(&o.iop) <= 0) return "";
  std::string s = o.text();
  // A closing NUL in the copied text would break the exact comparisons, so it is dropped.
  if (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Closes the tagged text and loads it, so every record has to be added to the builder before this
// object is made. There is no destructor: the page stays loaded after the object's scope ends,
// which lets a test call ps_text() outside the block.
struct Loaded {
  explicit Loaded(TaggedPage& t) {
    t.end();
    EXPECT_EQ(load_blocks(t.s, t.s.size()), 2);
  }
};

// The defaults convert to the point (100, 643) that many expected texts contain. The text is left
// open, so a caller can append further lines, rules or boxes before Loaded closes it.
TaggedPage one_line_page(const std::string& text, int left = 353, int base = 700) {
  TaggedPage t;
  t.header().page();
  t.line(1, left, 0).rec('e', {1}).text(text).end_line(1800, 0, base);
  t.region(1, 1, 100, 50, 100, 100, 1900, 900);
  return t;
}

TEST(PsOut, FirstPageHeaderThenEachPageItsComment) {
  text_session(13);
  {
    TaggedPage t = one_line_page("ab");
    Loaded l(t);
  }
  const std::string first = ps_text();
  // Built from the functions tested above, so this test checks only that the page starts with the
  // header, then the prologue, then its page comment.
  const std::string prologue = emitted([] { ps_header(capture); ps_font_prologue(capture); });
  ASSERT_EQ(first.rfind(prologue + "%%Page: 1\n.89 .89 scale\n40 40 translate\n", 0), 0u) << first;
  EXPECT_NE(first.find("\nnewpath\n1 setlinewidth\n0 841 moveto\n0 0 lineto\n594 0 lineto\n594 841 lineto\n"
                       "0 841 lineto\nstroke\n"),
            std::string::npos);
  EXPECT_NE(first.find("100 643 moveto\n10 /_Courier F\n(ab) show\nshowpage\n"), std::string::npos) << first;
  // The state is set by hand and text_session is not called again: the session goes on, which is
  // why the next text begins at its page comment with no header or prologue.
  eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  // No header() here, since the document head belongs to the session's first page only.
  TaggedPage t;
  t.page(2).line(1, 353, 0).rec('e', {1}).text("cd").end_line(1800, 0, 700);
  t.region(1, 1, 100, 50, 100, 100, 1900, 900);
  Loaded l(t);
  const std::string second = ps_text(2);
  EXPECT_EQ(second.rfind("%%Page: 2\n", 0), 0u) << second;
}

TEST(PsOut, RunsMovesAndEscapes) {
  // The expected moves are in points: a gap of 35 is 9.9 points, cut to 9. In the case with \xE9
  // the hex escape ends at 'y', which is no hex digit, and the byte is expected as octal 351.
  const struct {
    std::function<void(TaggedPage&)> body;
    const char* want;
  } cases[] = {
      // A gap of 35 moves 9 points past the first word.
      {[](TaggedPage& t) { t.text("ab").gap(700, 35).text("cd"); }, "(ab) show\n9 0 rmoveto\n(cd) show\n"},
      {[](TaggedPage& t) { t.text("A(b)"); }, "(A\\(b\\)) show\n"},
      {[](TaggedPage& t) { t.text("x\xE9y%"); }, "(x\\351y\\%) show\n"},
      // A '[' of the text is a pair of cells: one escaped '['.
      {[](TaggedPage& t) { t.text("a[b"); }, "(a\\[b) show\n"},
      {[](TaggedPage& t) { t.text("a{b}<c>\\"); }, "(a\\{b\\}\\<c\\>\\\\) show\n"},
      // Blanks write nothing: the spacing comes from the moves.
      {[](TaggedPage& t) { t.text("a b"); }, "(ab) show\n"},
      // A hyphen record at a character goes before it; one after the last
      // character after that character.
      {[](TaggedPage& t) { t.text("ab").mark('H').text("cd"); }, "(ab-cd) show\n"},
      {[](TaggedPage& t) { t.text("abcd").mark('H'); }, "(abcd-) show\n"},
  };
  for (const auto& c : cases) {
    text_session(13);
    TaggedPage t;
    t.header().page().line(1, 353, 0).rec('e', {1});
    c.body(t);
    t.end_line(1800, 0, 700).region(1, 1, 100, 50, 100, 100, 1900, 900);
    Loaded l(t);
    const std::string s = ps_text();
    // With the font line put in front, the match also proves that the run starts right after the
    // font selection and has nothing before it.
    EXPECT_NE(s.find(std::string("10 /_Courier F\n") + c.want), std::string::npos) << c.want << "\n" << s;
  }
}

TEST(PsOut, UnreadableCellsShowAsTilde) {
  text_session(13);
  TaggedPage t = one_line_page("a[bc");
  Loaded l(t);
  KDL_DOC_REGION* g = page_region(1);
  // The '[' of the text takes two cells, so "a[bc" fills five: a, [, [, b, c. Index 2 is thus the
  // second half of the pair and index 4 is the c.
  ASSERT_GE(g->cell_count, 5);
  g->text[2].code = 'x';              // a single '[' cell
  g->text[4].code = DOC_OBJECT_CODE;  // an object
  EXPECT_NE(ps_text().find("(a~xb~) show\n"), std::string::npos);
}

TEST(PsOut, FontChangesInsideARun) {
  text_session(13);
  TaggedPage t;
  t.header().page().fontdef(3, "T", 'B', 2540, 12).fontdef(4, "H", 'R', 2540, 9);
  t.line(1, 353, 0).rec('e', {1}).font(4).text("ab").font(3).text("cd").font(4).text("ef");
  t.font(3).text("g").end_line(1800, 0, 700).region(1, 1, 100, 50, 100, 100, 1900, 900);
  Loaded l(t);
  // A change naming no font of the table keeps the font in effect.
  KDL_DOC_CHANGE* c = page_region(1)->first_font_change;
  // Both changes have to exist, because the next statement writes through c->next.
  ASSERT_TRUE(c && c->next);
  // This is the change at "ef". With 70 it selects nothing, so "ef" stays in Times-Bold and joins
  // "cd" in one run. The change at "g" names the font already in effect and still writes its
  // selection.
  c->next->value = 70;
  // Font 4 is defined but not marked to be written: it still selects its own
  // size and family, not an empty entry.
  fa_fonts[4].flags &= uint16_t(~0x2);
  const std::string s = ps_text();
  EXPECT_NE(s.find("100 643 moveto\n9 /_Helvetica F\n(ab) show\n12 /_Times-Bold F\n(cdef) show\n"
                   "12 /_Times-Bold F\n(g) show\n"),
            std::string::npos)
      << s;
}

TEST(PsOut, LongFontNamesStayInBounds) {
  text_session(13);
  TaggedPage t;
  // Sixty T's are not the code "T", as names match whole. The family expected below is therefore
  // the one an unknown name falls back to, while size 11 and the italic style still come from the
  // definition.
  const std::string name(60, 'T');
  t.header().page().fontdef(2, name.c_str(), 'I', 2540, 11);
  t.line(1, 353, 0).rec('e', {1}).font(2).text("ab").end_line(1800, 0, 700);
  t.region(1, 1, 100, 50, 100, 100, 1900, 900);
  Loaded l(t);
  const std::string s = ps_text();
  EXPECT_NE(s.find("11 /_Times-Italic F\n(ab) show\n"), std::string::npos) << s;
}

TEST(PsOut, EngineValuesChangeNothing) {
  // Starts a session of its own on each call, so both texts include the header and prologue and
  // can be compared whole.
  auto draw = [] {
    text_session(13);
    TaggedPage t = one_line_page("ab");
    t.line(1, 353, 0).text("cd").end_line(1800, 0, 800);
    Loaded l(t);
    return ps_text();
  };
  const std::string plain = draw();
  for (uint32_t tag : {13u, 14u, 25u, 26u, 27u}) eng_value_set(tag, 1);
  const std::string set = draw();
  // Reset before the test ends, so the values do not reach the tests that run after it.
  eng_values_reset();
  EXPECT_EQ(set, plain);
}

TEST(PsOut, RulesBoxesAndASecondDrawing) {
  text_session(13);
  TaggedPage t = one_line_page("ab");
  // Centre x and y, direction, length, then width. 1050 less and plus half of 706 is 697 and 1403,
  // so 197 to 397 points; y 1000 gives 841 - 283 = 558; the width 14 is 3.9 points, cut to 3.
  t.rec('r', {1050, 1000, 'H', 706, 's', 14, 0, 0});
  // A vertical rule is drawn from its lower end upward, 508 to 608, and its width 7 is cut to 1
  // point.
  t.rec('r', {353, 1000, 'V', 353, 's', 7, 0, 0});
  t.rec('x', {2, 1, 353, 1059, 706, 1412, ""});
  Loaded l(t);
  // Uses drawn() because the second call must meet this same tree, with the marks the first
  // drawing left in it.
  const std::string first = drawn();
  const std::string rules =
      "\nnewpath\n3 setlinewidth\n197 558 moveto\n397 558 lineto\nstroke\n"
      "\nnewpath\n1 setlinewidth\n100 508 moveto\n100 608 lineto\nstroke\n";
  const std::string boxes =
      "1.0 1.0 0.0 setrgbcolor\n\nnewpath\n1 setlinewidth\n100 541 moveto\n100 441 lineto\n"
      "200 441 lineto\n200 541 lineto\n100 541 lineto\nstroke\n0.0 0.0 0.0 setrgbcolor\n";
  // One search string covers the order too: rules, then boxes, then the text, so text is painted
  // over them.
  EXPECT_NE(first.find(rules + boxes + "100 643 moveto\n"), std::string::npos) << first;
  // The lines are written now: a second drawing gives only rules, boxes and
  // the page end.
  EXPECT_EQ(drawn(), rules + boxes + "showpage\n");
}

// An underline running over a line end: the next line's opening toggle is
// taken out of the tree, and the state carries on.
TEST(PsOut, UnderlineOverALineEndRemovesTheNextToggle) {
  text_session(13);
  TaggedPage t;
  t.header().page().line(1, 353, 0).rec('e', {1}).text("a").mark('U').text("bc").end_line(1800, 0, 700);
  t.line(1, 353, 0).text("de").mark('U').text("f").end_line(1800, 0, 800);
  t.region(1, 1, 100, 50, 100, 100, 1900, 900);
  Loaded l(t);
  KDL_DOC_REGION* g = page_region(1);
  KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
  // Extends the first line's paragraph to the last line, so the line end that the underline
  // crosses lies inside one paragraph.
  e->paras->current_line = g->last_line;
  KDL_DOC_LINE* second = g->first_line->next;
  ASSERT_NE(second->first_mark, nullptr);
  ASSERT_EQ(second->first_mark->letter, 'U');
  // The test itself puts no mark before "de", so this confirms the precondition: the loaded second
  // line opens with a toggle at its first cell.
  ASSERT_EQ(int(second->first_mark->position), second->first_index);
  const std::string s = drawn();
  EXPECT_NE(s.find("(abc) show\n"), std::string::npos) << s;
  EXPECT_NE(s.find("(def) show\n"), std::string::npos) << s;
  // The pointer is read again from the line, because the mark it named before the drawing has been
  // taken out. What remains first is the toggle after "de", so its position lies past the line's
  // first cell.
  ASSERT_NE(second->first_mark, nullptr);
  EXPECT_GT(int(second->first_mark->position), second->first_index);
}

TEST(PsOut, DropCapitalMovesAndComesBack) {
  text_session(13);
  TaggedPage t;
  // The box's left 353 and bottom 706 are 100 and 200 points, so the word with the capital is
  // drawn at (100, 841 - 200 = 641), two points below the line's own 643.
  t.header().page().line(1, 353, 0).rec('e', {1}).rec('u', {500, 353, 706, 706, 1}).text("Tab");
  t.gap(800, 71).text("cd").end_line(1800, 0, 700);
  // This line's left edge, 1059, is the 300 at which the first line resumes after the capital; the
  // gap of 71 then adds 20 points.
  t.line(1, 1059, 0).text("ef").end_line(1800, 0, 800);
  t.region(1, 1, 100, 50, 100, 100, 1900, 900);
  Loaded l(t);
  const std::string s = ps_text();
  // The capital at its box's bottom left, the rest back at the line's y,
  // starting at the next line's left.
  EXPECT_NE(s.find("100 643 moveto\n10 /_Courier F\n100 641 moveto\n(Tab) show\n300 643 moveto\n20 0 rmoveto\n"
                   "(cd) show\n"),
            std::string::npos)
      << s;
}

// A region's tab sets are drawn as tab groups: a gap reaching a stop moves
// to it absolutely, and fill characters before a stop are trimmed.
KDL_TABSET* group_over(KDL_DOC_REGION* g, KDL_DOC_LINE* first, KDL_DOC_LINE* last,
                       std::initializer_list<std::pair<int, int>> stops, uint8_t fill = 0) {
  // Adds to the region's list if there is one, so repeated calls give a region several groups. A
  // new list is cleared by hand before it is used.
  if (!g->tab_descriptors) {
    auto* list = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
    memset(list, 0, sizeof *list);
    g->tab_descriptors = list;
  }
  KDL_TABSET t{};
  t.first = first;
  t.last = last;
  for (auto [left, right] : stops) {
    // The count moves on with each stop and is not checked against the array, so a caller must
    // pass no more stops than it holds.
    KDL_TABSET_STOP& s = t.stops[t.count++];
    s.left = int16_t(left);
    s.right = int16_t(right);
    s.align_x = s.centre_x = -2;
    s.type = FA_TAB_LEFT;
    s.flags = 0x10;
    // A fill of 0 means that the stop has no leader character.
    s.leader[0] = fill;
  }
  return fa_tabset_store(&t, g->tab_descriptors);
}

TEST(PsOut, TabGroups) {
  // A gap from 500 to 1200 reaching a stop: an absolute move to 339 (1200)
  // at the line's y; the paragraph line before the group moves relatively.
  text_session(13);
  TaggedPage t = one_line_page("xy");
  t.line(1, 353, 0).text("ab").gap(500, 700).text("cd").end_line(1800, 0, 800);
  // The gap from 700 ends at 1000, the left edge of the second stop set below, which makes the
  // absolute move go to 283. The four dots belong to the text until the drawing trims them.
  t.line(1, 353, 0).text("Total....").gap(700, 300).text("12").end_line(1800, 0, 900);
  Loaded l(t);
  KDL_DOC_REGION* g = page_region(1);
  KDL_DOC_LINE* second = g->first_line->next;
  KDL_DOC_LINE* third = second->next;
  // The gap from 500 ends at 1200, exactly on the second stop's left edge.
  group_over(g, second, second, {{353, 450}, {1200, 1300}});
  group_over(g, third, third, {{353, 450}, {1000, 1100}}, '.');
  const std::string s = drawn();
  EXPECT_NE(s.find("100 643 moveto\n10 /_Courier F\n(xy) show\n100 615 moveto\n(ab) show\n339 615 moveto\n(cd) show\n"),
            std::string::npos)
      << s;
  // The dots go and the gap takes them as its leader; the next run moves to
  // the stop.
  EXPECT_NE(s.find("100 587 moveto\n(Total) show\n283 587 moveto\n(12) show\n"), std::string::npos) << s;
  // Shows that the trimming changes the tree and not only the output.
  EXPECT_EQ(third->first_white->leader_marks[0], '.');
}

// ---- Ghostscript ----

struct Ppm {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // Pixels are stored row by row, three bytes each. The coordinates are not checked, so callers
  // clamp them first.
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

bool read_ppm(const std::string& path, Ppm* out) {
  std::ifstream f(path, std::ios::binary);
  // Header fields parted by white space and comment lines.
  auto field = [&f] {
    std::string t;
    while (f >> t && t[0] == '#') std::getline(f, t);
    return t;
  };
  const std::string magic = field();
  out->w = std::atoi(field().c_str());
  out->h = std::atoi(field().c_str());
  const int maxval = std::atoi(field().c_str());
  // At the end of the file atoi gets no number and returns 0, so a header cut short is refused
  // here before the size is used.
  if (magic != "P6" || maxval != 255 || out->w <= 0 || out->h <= 0) return false;
  // Exactly one white-space byte parts the header from the pixels. Reading it with >> would also
  // swallow leading pixel bytes that happen to look like white space.
  f.get();
  out->rgb.resize(size_t(out->w) * size_t(out->h) * 3);
  f.read(reinterpret_cast<char*>(out->rgb.data()), std::streamsize(out->rgb.size()));
  // A short read sets the stream's fail bit, so a truncated image returns false.
  return bool(f);
}

// Appends stdout and stderr to `output` without clearing it, so a caller that reuses the string
// has to empty it. Returns the exit status, or -1 if the command could not be started or did not
// exit normally.
int run(const std::string& cmd, std::string* output) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Device pixel of a point of the drawing on an A4 page at 72 dpi on a
// Letter sheet: scaled by .89, then moved by 40 40 in scaled units.
std::pair<int, int> device(int32_t px, int32_t py) {
  // Image rows count downward from the top of the 792-point sheet. For (100, 643): x is 0.89 *
  // 140, so 124, and y is 792 - 0.89 * 683, so 184.
  return {int(0.89 * (40 + px)), int(792 - 0.89 * (40 + py))};
}

bool dark_near(const Ppm& m, int x0, int y0, int x1, int y1) {
  // Both corners are included and the box is clamped to the image, so a box wholly outside it
  // finds nothing.
  for (int y = std::max(0, y0); y <= std::min(m.h - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(m.w - 1, x1); ++x) {
      const uint8_t* p = m.at(x, y);
      if (p[0] < 96 && p[1] < 96 && p[2] < 96) return true;
    }
  return false;
}

bool yellow_near(const Ppm& m, int x0, int y0, int x1, int y1) {
  for (int y = std::max(0, y0); y <= std::min(m.h - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(m.w - 1, x1); ++x) {
      const uint8_t* p = m.at(x, y);
      // The low blue limit excludes white paper, and the high red and green limits exclude black
      // ink.
      if (p[0] > 160 && p[1] > 160 && p[2] < 96) return true;
    }
  return false;
}

// Codes 161 to 255 carry the ISO 8859-1 names, as Ghostscript's own Latin-1
// vector has them.
TEST(PsOut, EncodingMatchesGhostscriptsLatin1) {
  std::string out;
  // The == operator prints each name with its slash, one to a line, which is why a "/" is put
  // before our names in the comparison.
  ASSERT_EQ(run("gs -q -dNODISPLAY -dSAFER -c '161 1 255 { ISOLatin1Encoding exch get == } for quit'", &out), 0)
      << out;
  const std::vector<std::string> ours = encoding_names(emitted([] { ps_font_prologue(capture); }));
  ASSERT_EQ(ours.size(), 128u);
  std::istringstream in(out);
  std::string name;
  for (size_t code = 161; code <= 255 && in >> name; ++code) EXPECT_EQ("/" + ours[code - 128], name) << code;
}

TEST(PsOut, GhostscriptRendersATwoPageSession) {
  text_session(13);
  std::string doc;
  {
    // "HHHH" has no descenders, so the area under the baseline that is checked below must stay
    // empty. The escape \xE9 ends at 't', which is no hex digit.
    TaggedPage t = one_line_page("HHHH Page (1) \xE9t\xE9");
    t.rec('r', {1050, 1500, 'H', 706, 's', 14, 0, 0});
    t.rec('x', {2, 1, 353, 2000, 1059, 2600, ""});
    Loaded l(t);
    doc += ps_text();
  }
  eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  {
    TaggedPage t;
    t.page(2).line(1, 353, 0).rec('e', {1}).text("Second [page]").end_line(1800, 0, 700);
    t.region(1, 1, 100, 50, 100, 100, 1900, 900);
    Loaded l(t);
    // Appended to the first page's text, because this page uses the procedures and fonts that only
    // the first one defines.
    doc += ps_text(2);
  }
  const std::string dir = KREL_PS_OUT_DIR;
  // The result is ignored, as the directory may be there from an earlier run; a real failure shows
  // when the images cannot be read.
  mkdir(dir.c_str(), 0755);
  const std::string ps = dir + "/session.ps";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before Ghostscript opens it.
  std::ofstream(ps, std::ios::binary) << doc;
  std::string out;
  // At 72 dpi one pixel is one point, and the fixed Letter sheet gives the 612 by 792 image that
  // device() assumes.
  const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sPAPERSIZE=letter -dFIXEDMEDIA ";
  ASSERT_EQ(run(gs + "-sDEVICE=png16m -sOutputFile=" + dir + "/session-%d.png " + ps, &out), 0) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  // run() appends, and the check after the next call expects no output at all.
  out.clear();
  ASSERT_EQ(run(gs + "-sDEVICE=ppmraw -sOutputFile=" + dir + "/session-%d.ppm " + ps, &out), 0) << out;
  EXPECT_TRUE(out.empty()) << out;
  Ppm page1, page2;
  ASSERT_TRUE(read_ppm(dir + "/session-1.ppm", &page1));
  ASSERT_TRUE(read_ppm(dir + "/session-2.ppm", &page2));
  EXPECT_EQ(page1.w, 612);
  EXPECT_EQ(page1.h, 792);
  // The text line: starts at (100, 643), glyphs above the baseline.
  auto [tx, ty] = device(100, 643);
  // Looks in the eight rows above the baseline; the two checks after it need the bands below and
  // above to be blank, so misplaced or upside-down text fails.
  EXPECT_TRUE(dark_near(page1, tx, ty - 8, tx + 20, ty + 1));
  EXPECT_FALSE(dark_near(page1, tx, ty + 3, tx + 20, ty + 14));
  EXPECT_FALSE(dark_near(page1, tx, ty - 20, tx + 20, ty - 9));
  EXPECT_TRUE(dark_near(page2, tx, ty - 8, tx + 20, ty + 1));
  // The rule: centre (297, 416) in points, 200 long.
  auto [rx, ry] = device(297, 841 - 424);
  EXPECT_TRUE(dark_near(page1, rx - 2, ry - 3, rx + 2, ry + 3));
  // Half the rule is 100 points, or 89 pixels after scaling, so 76 to 80 pixels left of the centre
  // is still on it.
  EXPECT_TRUE(dark_near(page1, rx - 80, ry - 3, rx - 76, ry + 3));
  EXPECT_FALSE(dark_near(page1, rx - 2, ry - 30, rx + 2, ry - 10));
  // The box: left edge x 100 from y 841 - 566 to 841 - 736 points.
  auto [bx, by] = device(100, 841 - 650);
  // The point is about halfway down the left edge, away from the corners, and the margin of two
  // pixels absorbs rounding in the conversion and the scaling.
  EXPECT_TRUE(yellow_near(page1, bx - 2, by - 2, bx + 2, by + 2));
  // The second page has no box, so yellow here would mean that marks of the first page had carried
  // over.
  EXPECT_FALSE(yellow_near(page2, bx - 2, by - 2, bx + 2, by + 2));
}

}  // namespace
