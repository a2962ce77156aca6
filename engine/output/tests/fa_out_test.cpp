// Format-analysis tagged text (kind 2): a record checker written from the
// record table reads every output back; exact bytes for the format's
// cases; numbers that reach divisors; the work buffer refused.
#include "text_support.h"

#include <output/fa_out.h>

#include <format/tabs.h>

#include <gtest/gtest-spi.h>

#include <map>

namespace {

// ---- the record checker ----

// Field counts by letter: {least, step} (a count is least + k * step; step
// 0: exactly least).
struct Shape {
  int least, step;
};
const std::map<char, Shape> kShapes = {
    {'a', {2, 0}},  {'s', {6, 0}}, {'d', {2, 0}}, {'m', {10, 0}}, {'y', {7, 0}}, {'k', {7, 2}},
    {'z', {14, 0}}, {'x', {0, 1}}, {'i', {2, 0}}, {'v', {2, 0}},  {'p', {1, 0}}, {'c', {2, 0}},
    {'e', {1, 0}},  {'r', {2, 0}}, {'u', {6, 0}}, {'f', {1, 0}},  {'w', {1, 0}}, {'l', {4, 0}},
    {'h', {2, 0}},  {'q', {1, 0}}, {'b', {4, 0}}, {'j', {2, 2}},  {'o', {1, 4}}, {'t', {7, 0}},
    {'n', {1, 0}},
};
const std::string kOpeners = "KLUETRNAX";

// Checks the text; returns the records' letters in order ("" and a failure
// when it breaks a rule).
std::string check_records(const std::string& s) {
  std::string letters;
  bool list = false, ul = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\r' || c == '\n') {
      ADD_FAILURE() << "line end at " << i;
      return "";
    }
    if (c != '[') {
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) {
      ADD_FAILURE() << "'[' at the end";
      return "";
    }
    const char l = s[i + 1];
    i += 2;
    if (l == '[') continue;  // "[[": a '[' of the text
    letters += l;
    if (kOpeners.find(l) != std::string::npos) {
      if (l == 'K') {
        if (list) ADD_FAILURE() << "'K' inside a list";
        list = true;
      } else if (l == 'L') {
        if (!list) ADD_FAILURE() << "'L' without a list";
        list = false;
      } else if (l == 'U') {
        ul = !ul;
      } else if ((l == 'R' || l == 'N') && ul) {
        ADD_FAILURE() << "underline on at '" << l << "' (" << i << ")";
      }
      continue;
    }
    auto shape = kShapes.find(l);
    if (shape == kShapes.end()) {
      ADD_FAILURE() << "unknown record '" << l << "'";
      return "";
    }
    int fields = 0;
    if (i < s.size() && s[i] != '[') {
      // Fields up to ']': strings quoted with doubled quotes.
      std::string field;
      bool in_string = false, quoted = false;
      for (;; ++i) {
        if (i >= s.size()) {
          ADD_FAILURE() << "record '" << l << "' not closed";
          return "";
        }
        const char d = s[i];
        if (in_string) {
          if (d == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            ++i;
          } else if (d == '"') {
            in_string = false;
          }
          continue;
        }
        if (d == '"' && field.empty()) {
          in_string = quoted = true;
          continue;
        }
        if (d == ';' || d == ']') {
          ++fields;
          if (!quoted && !field.empty() && field[0] == '-')
            ADD_FAILURE() << "negative number in '" << l << "': " << field;
          field.clear();
          quoted = false;
          if (d == ']') {
            ++i;
            break;
          }
          continue;
        }
        if (d == '\r' || d == '\n') {
          ADD_FAILURE() << "line end in a record";
          return "";
        }
        field += d;
      }
    }
    const Shape sh = shape->second;
    const bool ok = sh.step == 0 ? fields == sh.least
                                 : fields >= sh.least && (fields - sh.least) % sh.step == 0;
    if (!ok) ADD_FAILURE() << "'" << l << "' with " << fields << " fields";
    if (l == 'n' && list) ADD_FAILURE() << "a list open at the page end";
  }
  return letters;
}

TEST(FaChecker, CatchesWhatItShould) {
  EXPECT_EQ(check_records("[p3][R"), "pR");
  const char* bad[] = {"[p3]\n", "[p-3]", "[p1;2]", "[K[K", "[L", "[U[R", "[z1]", "[y1;2", "[n0][K[nR]"};
  for (const char* b : bad) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      check_records(b);
    }
    EXPECT_GT(failures.size(), 0) << b;
  }
}

// ---- pages ----

// A page with the zones given as {id, zone type, lines of text}; each zone
// gets its type and one NORMAL paragraph over its lines as format analysis
// leaves them (after_analysis).
struct ZoneSpec {
  int id;
  int type;
  std::vector<std::string> lines;
};

void load_zones(const std::vector<ZoneSpec>& zones, bool paragraphs = true) {
  text_session(2);
  TaggedPage t;
  t.header().page();
  for (const ZoneSpec& z : zones) {
    int y = 150;
    bool first = true;
    for (const std::string& s : z.lines) {
      t.line(z.id, 100, 0);
      if (first) t.rec('e', {z.id});
      first = false;
      t.text(s).end_line(900, 0, y);
      y += 50;
    }
    t.rec('t', {z.id, z.id, 100, 50 * int(z.lines.size()), 'A', "", "", "", 100, 100, 900,
                100 + 50 * int(z.lines.size()), 0});
  }
  t.end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  after_analysis([zones, paragraphs] {
    for (const ZoneSpec& z : zones) {
      KDL_DOC_REGION* g = page_region(z.id);
      g->region_kind = uint16_t(z.type);
      if (!paragraphs) continue;
      KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
      e->paras->current_line = g->last_line;
    }
  });
}

std::string fa_text(int32_t* rc = nullptr) {
  int32_t r;
  std::string s = page_text(2, &r);
  if (rc) *rc = r;
  check_records(s);
  return s;
}

// A page of one zone is one text zone (the 's' flag) and its text area
// gives the layout measures ('m').
const char* const kHeadFa =
    "[a\"FA0.10X\";\"test\"][s1;P;S;0;0;1][d596;842][m0;0;0;0;36;58;28;255;0;0]";

// The layout analysis gives the zone's section one column: 'k' names it
// with its edges (99 and 903 tenths of a millimetre), 'X' ends it.
TEST(FaOut, OneZoneTwoLines) {
  load_zones({{1, 1, {"ab", "cd"}}});
  EXPECT_EQ(fa_text(), std::string(kHeadFa) +
                           "[kT;1;1;0;7;0;0;28;256][z28;28;227;29;0;0;14;0;63;5;0;0;2;0][x0][p0][f0]ab[Rcd[N[X[nR]");
}

// The space before a text zone leaves out the page object the zone names
// (the picture above it): a picture taller than the space leaves 1.
TEST(FaOut, SpaceBeforeLeavesOutThePictureAbove) {
  for (int16_t height : {0, 20, 2000}) {
    SCOPED_TRACE(height);
    load_zones({{1, 1, {"ab", "cd"}}});
    after_analysis([height] {
      if (height == 0) return;
      auto* x = static_cast<KDL_DOC_GRAPHIC*>(fa_alloc(sizeof(KDL_DOC_GRAPHIC)));
      x->region_id = 7;
      x->left = 100, x->right = 900, x->top = 0, x->bottom = int16_t(height - 1);
      x->next = doc_page->first_graphic;
      doc_page->first_graphic = x;
      page_region(1)->second_format_value = 7;
    });
    const std::string s = fa_text();
    const size_t k = s.find("[kT;1;1;0;");
    ASSERT_NE(k, std::string::npos) << s;
    const int space = std::stoi(s.substr(k + 10));
    EXPECT_EQ(space, height == 0 ? 7 : height == 20 ? 6 : 1) << s;
  }
}

TEST(FaOut, UnsetRightEdgeTakesThePageEdge) {
  load_zones({{1, 1, {"ab"}}});
  page_region(1)->box_right = -2;
  const std::string s = fa_text();
  EXPECT_NE(s.find("[z28;28;567;"), std::string::npos) << s;
}

TEST(FaOut, ZoneOrderAndPageFlag4) {
  for (bool flag4 : {false, true}) {
    SCOPED_TRACE(flag4);
    load_zones({{1, 1, {"T"}}, {2, 2, {"C"}}, {3, 9, {"H"}}, {4, 13, {"F"}}, {5, 4, {"S"}}});
    after_analysis([flag4] {
      if (flag4)
        doc_page->page_word |= 0x4;
      else
        doc_page->page_word &= uint16_t(~0x4);
    });
    const std::string s = fa_text();
    // Letters of the text only (the 's' record's 'S' and 'F' fields aside).
    std::string texts;
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == ']' && std::string("TCHFS").find(s[i + 1]) != std::string::npos) texts += s[i + 1];
    EXPECT_EQ(texts, flag4 ? "CHFST" : "HSTCF") << s;
  }
}

TEST(FaOut, ZonesWithoutParagraphsAreRemoved) {
  load_zones({{1, 1, {"ab"}}, {2, 1, {"cd"}}});
  after_analysis([] {
    KDL_DOC_REGION* g = page_region(2);
    doc_para_list_free(g->paragraphs);
    g->paragraphs = nullptr;
  });
  const std::string s = fa_text();
  EXPECT_EQ(s.find("cd"), std::string::npos) << s;
  EXPECT_NE(s.find("ab"), std::string::npos);
}

// A zone removed while the reader still holds a line it never ended.
TEST(FaOut, RemovingAZoneWithAnOpenLine) {
  text_session(2);
  TaggedPage t;
  t.header().page().line(1, 100, 0).rec('e', {1}).text("ab").end_line(900, 0, 150);
  t.rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0});
  t.line(2, 100, 0).text("open").end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  ASSERT_NE(page_region(2), nullptr);
  fa_paragraph_get(page_region(1)->first_line, FA_NORMAL);
  const std::string s = fa_text();
  EXPECT_NE(s.find("ab[N"), std::string::npos) << s;
  EXPECT_EQ(page_region(2), nullptr);
}

TEST(FaOut, EscapesAndValue24) {
  load_zones({{1, 1, {"x[[y", "aqb"}}});
  page_region(1)->text[7].code = DOC_OBJECT_CODE;  // x [ [ [ [ y, then a q b
  eng_value_set(24, 1);
  const std::string s = fa_text();
  eng_values_reset();
  EXPECT_NE(s.find("[r150;100][f0]x[[[[y[q900][R[r200;100]a[Eb[q900][N"), std::string::npos) << s;
}

// A line recognition marked unreadable: every character of it is "[E".
TEST(FaOut, UnreadableLine) {
  load_zones({{1, 1, {"ab", "cd"}}});
  after_analysis([] { page_region(1)->first_line->line_flags |= DOC_LINE_UNRELIABLE; });
  const std::string s = fa_text();
  EXPECT_NE(s.find("[f0][E[E[Rcd[N"), std::string::npos) << s;
}

// Value 24: a run after a gap is followed by 'h' with the gap.
TEST(FaOut, GapsUnderValue24) {
  text_session(2);
  TaggedPage t;
  t.header().page().line(1, 100, 0).rec('e', {1}).text("ab").gap(300, 40).text("cd");
  t.end_line(900, 0, 150).rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0}).end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  fa_paragraph_get(page_region(1)->first_line, FA_NORMAL);
  eng_value_set(24, 1);
  const std::string s = fa_text();
  eng_values_reset();
  EXPECT_NE(s.find("[r150;100][f0]ab cd[h300;40][q900][N"), std::string::npos) << s;
}

// A list: 'K' before an indented paragraph that shares the right limit of
// the one before, 'L' when the next does not continue it.
TEST(FaOut, ListsOpenAndClose) {
  text_session(2);
  TaggedPage t;
  t.header().page();
  const int xs[] = {100, 300, 300, 100};
  for (int k = 0; k < 4; ++k) {
    t.line(1, xs[k], 0);
    if (k == 0) t.rec('e', {1});
    t.text(std::string(1, char('a' + k))).end_line(900, 0, 150 + 50 * k);
  }
  t.rec('t', {1, 1, 100, 200, 'A', "", "", "", 100, 100, 900, 300, 0}).end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  KDL_DOC_REGION* g = page_region(1);
  std::vector<KDL_PPD*> d;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    d.push_back(fa_paragraph_get(l, FA_NORMAL)->paras->descriptor);
    fa_ppd_add_sample(l->left_x, d.back(), 2);
  }
  fa_ppd_add_sample(900, d[0], 4);
  for (int k = 1; k < 3; ++k) {
    d[k]->ppdfz[4] = d[0]->ppdfz[4];
    d[0]->ppdfz[4]->page_refs++;
  }
  // The third continues the list with the second's left margin; the fourth
  // has its own.
  fa_ppd_slot_release(d[2], 2);
  d[2]->ppdfz[2] = d[1]->ppdfz[2];
  d[1]->ppdfz[2]->page_refs++;
  std::string s = fa_text();
  for (size_t v; (v = s.find("[v")) != std::string::npos;) s.erase(v, s.find(']', v) - v + 1);
  EXPECT_NE(s.find("a[N[K[p0]b[N[p0]c[N[L[p0]d[N[X[nR]"), std::string::npos) << s;
}

// Underlining across a line end is closed before 'R' and opened again.
TEST(FaOut, UnderlineNeverCrossesALineEnd) {
  text_session(2);
  TaggedPage t;
  t.header().page();
  t.line(1, 100, 0).rec('e', {1}).mark('U').text("ab").end_line(900, 0, 150);
  t.line(1, 100, 0).text("c_d.").mark('U').end_line(900, 0, 200);
  t.rec('t', {1, 1, 100, 100, 'A', "", "", "", 100, 100, 900, 200, 0}).end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  KDL_DOC_REGION* g = page_region(1);
  fa_paragraph_get(g->first_line, FA_NORMAL)->paras->current_line = g->last_line;
  const std::string s = fa_text();
  EXPECT_NE(s.find("[Uab[U[R[Uc[U_[Ud[U.[N"), std::string::npos) << s;
}

// A table of two cell zones through the four emitters.
TEST(FaOut, ATable) {
  text_session(2);
  TaggedPage t;
  t.header().page();
  for (int id = 1; id <= 2; ++id) {
    t.line(id, 100 * id, 0).rec('e', {id}).rec('j', {9, 100, 100, 300, 150}).rec('n', {9});
    t.text(id == 1 ? "L" : "R").end_line(100 * id + 100, 0, 140);
    t.rec('t', {id, id, 100, 50, 'A', "", "", "", 100 * id, 100, 100 * id + 100, 150, 0});
  }
  t.end();
  ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
  ASSERT_NE(doc_page->first_table, nullptr);
  after_analysis([] {
    KDL_DOC_TABLE* table = doc_page->first_table;
    mem_free(table->block);
    auto* bounds = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * 3));
    bounds[0] = 100, bounds[1] = 200, bounds[2] = 300;
    table->block = bounds;
    table->block_count = 3;
    table->words[0] = 2, table->words[1] = 1;
    for (int id = 1; id <= 2; ++id) {
      KDL_DOC_REGION* g = page_region(id);
      g->measures[DOC_CELL_C0] = g->measures[DOC_CELL_C1] = int16_t(id - 1);
      g->measures[DOC_CELL_R0] = g->measures[DOC_CELL_R1] = 0;
      fa_paragraph_get(g->first_line, FA_NORMAL);
    }
  });
  const std::string s = fa_text();
  EXPECT_NE(s.find("[j2;0;28;57;57;85][o0;1;1;1;1;1;1;1;1][t1;1;1;0;0;2;0][z"), std::string::npos)
      << s;
  EXPECT_NE(s.find("R[N[A[nR]"), std::string::npos) << s;
}

// A tab group of two lines (a left stop, then a second stop of each type)
// and a paragraph after it: 'e', the stops as 'b' between the blanks of
// their gaps (split at the stop's alignment x when that lies inside the
// gap), and the descriptor's id in 'x'. The alignment counts are the
// characters and cells before the alignment point of the text the stop
// governs: none for a left stop, all for a right one, half for a centred
// one, those before the separator for a decimal one (all without one).
TEST(FaOut, TabGroupWritesItsStops) {
  struct Case {
    int16_t type;
    bool centre_inside;  // the centre x 100 into the gap
    const char* second;  // the second stop of line 1 and of line 2
    const char* second2;
  } cases[] = {
      {FA_TAB_DECIMAL, false, "xy       [b2;\".\";2;2]12.5", "z       [b2;\".\";3;3]325"},
      {FA_TAB_RIGHT, false, "xy       [b2;\".\";4;4]12.5", "z       [b2;\".\";3;3]325"},
      {FA_TAB_CENTRE, false, "xy       [b2;\".\";2;2]12.5", "z       [b2;\".\";1;1]325"},
      {FA_TAB_CENTRE, true, "xy   [b2;\".\";2;2]   12.5", "z   [b2;\".\";1;1]   325"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    text_session(2);
    TaggedPage t;
    t.header().page();
    const char* rows[2][3] = {{"ab", "xy", "12.5"}, {"cd", "z", "325"}};
    for (int k = 0; k < 2; ++k) {
      t.line(1, 100, 0);
      if (k == 0) t.rec('e', {1});
      t.text(rows[k][0]).gap(200, 200).text(rows[k][1]).gap(500, 200).text(rows[k][2]);
      t.end_line(900, 0, 150 + 50 * k);
    }
    t.line(1, 100, 0).text("zz").end_line(900, 0, 250);
    t.rec('t', {1, 1, 100, 150, 'A', "", "", "", 100, 100, 900, 250, 0}).end();
    ASSERT_EQ(load_blocks(t.s, t.s.size()), 2);
    after_analysis([c] {
      KDL_DOC_REGION* g = page_region(1);
      fa_tabset_list_free(g->tab_descriptors);
      g->tab_descriptors = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
      KDL_DOC_LINE* l1 = g->first_line;
      const KDL_DOC_WHITE* w1 = l1->first_white;
      const KDL_DOC_WHITE* w2 = w1->next;
      KDL_TABSET set{};
      set.first = l1;
      set.last = l1->next;
      set.count = 2;
      set.stops[0] = {w1->end, int16_t(w2->start - 1), -2, -2, FA_WHITE_TAB, {0, 0}, FA_TAB_LEFT, 0};
      const int16_t centre = c.centre_inside ? int16_t(w2->start + 100) : int16_t(-2);
      set.stops[1] = {w2->end, l1->right_x, -2, centre, FA_WHITE_TAB, {'.', 0}, c.type, 0};
      set.descriptor = fa_tpd_new_local(0);
      for (KDL_DOC_LINE* l = l1; l != l1->next->next; l = l->next)
        for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) w->flag_word = FA_WHITE_TAB;
      ASSERT_NE(fa_tabset_store(&set, g->tab_descriptors), nullptr);
      fa_paragraph_get(g->last_line, FA_NORMAL);
    });
    const std::string s = fa_text();
    EXPECT_NE(s.find(std::string("[x0;0][e0][f0]ab       [b1;\"\";0;0]") + c.second + "[Rcd       [b1;\"\";0;0]" +
                     c.second2 + "[N"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("[p0]zz[N"), std::string::npos) << s;
  }
}

TEST(FaOut, RegionOutput) {
  load_zones({{1, 1, {"ab"}}});
  after_analysis_run();  // region output runs no analysis
  doc_page->first_region->region_flags |= DOC_REGION_KIND_RECORD;
  out_text_buffer_free();
  out_fa_region(page_region(1));
  ASSERT_NE(out_text_buffer, nullptr);
  const std::string s(reinterpret_cast<const char*>(out_text_buffer->read),
                      size_t(out_text_buffer->write - out_text_buffer->read));
  out_text_buffer_free();
  check_records(s);
  for (const char* none : {"[y", "[k", "[j", "[n"}) EXPECT_EQ(s.find(none), std::string::npos) << s;
  EXPECT_NE(s.find("[z"), std::string::npos);
}

// Numbers a loaded tree can carry: an empty first font, line heights of 0.
TEST(FaOut, NumbersReachingDivisors) {
  for (int32_t width : {int32_t(FA_EMPTY_FONT), int32_t(0)}) {
    SCOPED_TRACE(width);
    load_zones({{1, 1, {"ab", "cd"}}, {2, 1, {"ef"}}});
    fa_fonts[0].column_width = width;
    fa_fonts[0].line_height = 0;
    page_region(1)->box_left = 30000;  // negatives come out as 0
    int32_t rc;
    const std::string s = fa_text(&rc);
    EXPECT_GT(rc, 0);
    fa_font_table_reset();
  }
}

// The work buffer refused: nothing of the page reaches the page text and
// the result says so (-590); the header stays pending.
TEST(FaOut, WorkBufferRefused) {
  load_zones({{1, 1, {"ab"}}});
  after_analysis_run();  // the paragraph is had before allocations are refused
  KDL_HOST_SCRIPT script{1, -1, 1};
  host_script_set(&script);
  int32_t rc;
  const std::string s = page_text(2, &rc);
  KDL_HOST_SCRIPT fine{0, 0, 1};
  host_script_set(&fine);
  EXPECT_EQ(rc, -590);
  EXPECT_EQ(s, "");
  EXPECT_EQ(out_header_pending, 1);
}

}  // namespace

namespace {

// A price table amid prose, every word placed by x (a character one cell
// of font 0), as the page text gets it.
std::string price_page_text() {
  struct Word {
    const char* text;
    int x;
  };
  const std::vector<std::vector<Word>> lines = {
      {{"The", 100}, {"shop", 220}, {"sells", 360}, {"these", 520}, {"goods", 680}, {"this", 840}, {"week:", 960}},
      {{"Tea", 100}, {"Leafbag", 625}, {"2.50", 1075}},
      {{"Coffee", 100}, {"Tin", 725}, {"12.75", 1050}},
      {{"Cake", 100}, {"Slice", 675}, {"3.00", 1075}},
      {{"Lemonade", 100}, {"Bottle", 650}, {"145.20", 1025}},
      {{"Milk", 100}, {"Pt", 750}, {"0.99", 1075}},
      {{"Prices", 100}, {"include", 280}, {"the", 480}, {"tax", 590}, {"and", 700}, {"are", 810}, {"valid.", 920}},
  };
  TaggedPage t;
  t.header().page();
  int k = 0;
  for (const auto& l : lines) {
    t.line(1, l.front().x, 0);
    if (k == 0) t.rec('e', {1});
    int end = l.front().x;
    bool first = true;
    for (const Word& w : l) {
      if (!first) t.gap(end, w.x - end);
      const int right = w.x + int(strlen(w.text)) * 25;
      t.word(1, w.x, 0, right, 10, w.text);
      end = right;
      first = false;
    }
    t.end_line(end, 0, 150 + 50 * k);
    ++k;
  }
  t.rec('t', {1, 1, 100, 50 * k, 'A', "", "", "", 100, 100, 1300, 100 + 50 * k, 0}).end();
  return t.s;
}

}  // namespace

// The page driver's own analysis finds the table and hands its tab sets to
// the writers: kind 2 writes a tab group with stops, mode E a tabular group.
TEST(TabGroups, ThroughTheRealAnalysis) {
  CharClasses classes;
  text_session(2);
  ASSERT_EQ(load_blocks(price_page_text(), 64), 2);
  const std::string fa = fa_text();
  EXPECT_NE(fa.find("[e"), std::string::npos) << fa;
  EXPECT_NE(fa.find("[b"), std::string::npos) << fa;
  EXPECT_NE(fa.find("Lemonade"), std::string::npos) << fa;
  text_session(1);
  ASSERT_EQ(load_blocks(price_page_text(), 64), 2);
  const std::string e = page_text(1);
  EXPECT_NE(e.find(";t;"), std::string::npos) << e;
  EXPECT_NE(e.find("145.20"), std::string::npos) << e;
  // The decimal column: the characters before the point of "145.20".
  EXPECT_NE(fa.find("\"\";3;3]145.20"), std::string::npos) << fa;
}
