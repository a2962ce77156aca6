// Field text (kinds 102 and 103): the cases of the format as one table,
// column stops against a slow oracle on random zones, numbers from loaded
// text, and a sample form written for a person to read.
#include "text_support.h"

#include <output/field.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace {

// Font 1 (12 points: line height 49, cells of 20 units) on every line.
struct Zone {
  // The lines are collected here as tagged text. done() ends the page and returns that text, so it
  // comes last in a chain of calls.
  TaggedPage t;
  int id;
  Zone(int id_ = 1) : id(id_) { t.header().page().fontdef(1, "Mono", 'R', 2000, 12); }
  // Words are given as x and text, from left to right, because each gap is measured from the end
  // of the word before. The first word gets no gap even where its x differs from the line's.
  Zone& line(int x, int baseline, const std::vector<std::pair<int, std::string>>& words,
             bool hyphen = false) {
    t.line(id, x, 0);
    // Written once per zone, inside its first line; later lines go without it.
    if (first) t.rec('e', {id});
    first = false;
    t.font(1);
    bool head = true;
    int end = x;
    for (const auto& [wx, text] : words) {
      if (!head) t.gap(end, wx - end);
      // Blanks inside a word's text are one-cell gaps.
      int at = wx;
      size_t i = 0;
      // The "<=" lets the last piece through, where j is the text's size and i then steps past it.
      // "Ink cartridges" at 500 gives "Ink" up to 560, a gap of 20, then ten cells from 580 to
      // 780.
      while (i <= text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (i > 0) t.gap(at, 20), at += 20;
        t.text(text.substr(i, j - i));
        at += 20 * int(j - i);
        i = j + 1;
      }
      end = at;
      head = false;
    }
    if (hyphen) t.mark('H');
    t.end_line(end, 0, baseline);
    return *this;
  }
  // The 't' record follows the zone's lines and carries its two markers. Its box is the same
  // whatever lines were added.
  std::string done(const char* begin = "", const char* endm = "") {
    t.rec('t', {id, 1, 100, 500, 'A', begin, endm, "", 100, 100, 1900, 600, 0});
    t.end();
    return t.s;
  }
  bool first = true;
};

// Returns void because ASSERT_EQ can only stand in a void function. The item's length leaves out
// the terminating zero.
void string_value(uint32_t tag, const char* s) {
  TAGOBJ item{tag, 0, int32_t(strlen(s)), const_cast<char*>(s)};
  ASSERT_EQ(eng_opt_set(&item, eng_value_table), 0);
}

// The order matters: the session is started for the kind, the page loaded, then `tree` may alter
// what was loaded, and only then is the text written. The checks are EXPECT because this function
// returns a value.
std::string field_text(int kind, const std::string& page, void (*tree)() = nullptr) {
  text_session(kind);
  int32_t rc = 0;
  EXPECT_EQ(load_blocks(page, page.size(), &rc), 2);
  if (tree) tree();
  std::string s = page_text(kind, &rc);
  EXPECT_GT(rc, 0);
  return s;
}

// `setup` runs before the page is loaded and sets engine values; `tree` runs after it and changes
// loaded cells or lines. Either may be null.
struct Case {
  const char* name;
  int kind;
  std::string page;
  void (*setup)();
  void (*tree)();
  std::string text;
};

TEST(FieldText, Cases) {
  const std::string one = Zone().line(100, 150, {{100, "ab"}}).done();
  // Two worked cases: baselines 150, 199, 346 and 836 lie 49, 147 and 490 apart, giving one, three
  // and again three line ends, so ten heights leave no more blank lines than three. In the wide
  // gap case x 300 is (300 - 100) / 20 = 10 cells in, so "c" and "d" both stand in column 10.
  const Case cases[] = {
      {"kind 102 has no markers", 102, one, nullptr, nullptr, "ab\n\n"},
      {"kind 103 default markers", 103, one, nullptr, nullptr,
       "<beginfield>ab<endfield>\n\n\n"},
      {"kind 103 the zone's own", 103, Zone().line(100, 150, {{100, "ab"}}).done("[[", "]]"),
       nullptr, nullptr, "[[ab]]\n\n\n"},
      {"lines 1, 3 and 10 heights apart", 102,
       Zone()
           .line(100, 150, {{100, "a"}})
           .line(100, 199, {{100, "b"}})
           .line(100, 346, {{100, "c"}})
           .line(100, 836, {{100, "d"}})
           .done(),
       nullptr, nullptr, "a\nb\n\n\nc\n\n\nd\n\n"},
      {"value 23 at 2", 102, Zone().line(100, 150, {{100, "a"}}).line(100, 199, {{100, "b"}}).done(),
       [] { eng_value_set(23, 2); }, nullptr, "a\rb\r\r"},
      {"value 23 at 5", 102, Zone().line(100, 150, {{100, "a"}}).line(100, 199, {{100, "b"}}).done(),
       [] { eng_value_set(23, 5); }, nullptr, "a\r\nb\r\n\r\n"},
      {"an unreadable character", 102, Zone().line(100, 150, {{100, "aqb"}}).done(), nullptr,
       [] { page_region(1)->text[1].code = DOC_OBJECT_CODE; }, "a~b\n\n"},
      {"value 39 marks it", 102, Zone().line(100, 150, {{100, "aqb"}}).done(),
       [] { string_value(39, "?!"); }, [] { page_region(1)->text[1].code = DOC_OBJECT_CODE; },
       "a?b\n\n"},
      {"value 14 = 50 with value 38", 102, Zone().line(100, 150, {{100, "abc"}}).done(),
       [] {
         eng_value_set(14, 50);
         string_value(38, "^");
       },
       [] {
         // With the limit at 50, the cells of 49 and 50 share one pair of marks, while 0 stays
         // outside it: "^ab^c".
         KDL_TEXT_CELL* c = page_region(1)->text;
         c[0].attribute = 49, c[1].attribute = 50, c[2].attribute = 0;
       },
       "^ab^c\n\n"},
      {"the mapping", 102, Zone().line(100, 150, {{100, "abcde"}}).done(), nullptr,
       [] {
         KDL_TEXT_CELL* c = page_region(1)->text;
         // Five codes give three characters: 0x85 becomes '-', 0x86 becomes '*', 0xE9 passes
         // unchanged, and 0xA0 and 0x01 leave nothing behind.
         c[0].code = 0x85, c[1].code = 0x86, c[2].code = 0xA0, c[3].code = 0xE9, c[4].code = 0x01;
       },
       "-*\xE9\n\n"},
      {"an unreadable line", 102, Zone().line(100, 150, {{100, "ab"}}).line(100, 199, {{100, "cd"}}).done(),
       nullptr, [] { page_region(1)->first_line->line_flags |= DOC_LINE_UNRELIABLE; }, "~~\ncd\n\n"},
      {"a soft hyphen", 102, Zone().line(100, 150, {{100, "ab"}}, true).done(), nullptr, nullptr,
       "ab-\n\n"},
      {"a '[' of the text", 102, Zone().line(100, 150, {{100, "a[b"}}).done(), nullptr, nullptr,
       "a[b\n\n"},
      {"a wide gap starts a column", 102,
       Zone().line(100, 150, {{100, "ab"}, {300, "c"}}).line(300, 199, {{300, "d"}}).done(),
       nullptr, nullptr, "ab        c\n          d\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eng_values_reset();
    // Value 23 picks the line end, here "\n". It is set before the case's own setup so that the
    // cases for 2 and 5 can override it.
    eng_value_set(23, 1);
    if (c.setup) c.setup();
    EXPECT_EQ(field_text(c.kind, c.page, c.tree), c.text);
  }
  eng_values_reset();
  eng_values_free();
}

// ---- column stops against an oracle ----

struct Word {
  int x;
  std::string text;
};

// The oracle reads the written lines back: every word of a line must stand
// where its text is found, after the text before it, and words starting at
// one x on different lines must start in one column.
TEST(FieldText, ColumnStopsAgainstAnOracle) {
  // A fixed seed, so a failing round named by the trace comes up again on the next run.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int lines = 1 + int(rng() % 8);
    // Two to seven word positions are shared by all lines of the zone, which makes words on
    // different lines start at the same x.
    const int xs = 2 + int(rng() % 6);
    std::vector<int> columns;
    for (int i = 0; i < xs; ++i) columns.push_back(100 + int(rng() % 1500));
    std::vector<std::vector<Word>> page{size_t(lines)};
    Zone z;
    for (int l = 0; l < lines; ++l) {
      std::vector<int> picks;
      for (int x : columns)
        if (rng() % 2) picks.push_back(x);
      std::sort(picks.begin(), picks.end());
      std::vector<std::pair<int, std::string>> words;
      // Far enough left that the first pick always passes the gap check below.
      int end = -1000;
      for (int x : picks) {
        // A three-letter word at 200 ends at 260, so a pick at 290 is dropped and one at 300 kept.
        // This also drops an x drawn twice.
        if (x < end + 40) continue;  // the gap before a word is at least 2 cells
        std::string w(1 + rng() % 12, char('a' + rng() % 26));
        words.push_back({x, w});
        page[size_t(l)].push_back({x, w});
        end = x + 20 * int(w.size());
      }
      // A line without picks still needs text, so that output line l stays the counterpart of
      // page[l].
      if (words.empty()) {
        words.push_back({columns[0], "z"});
        page[size_t(l)].push_back({columns[0], "z"});
      }
      // Baselines exactly one line height apart bring no blank lines, which the line by line
      // comparison relies on.
      z.line(words[0].first, 150 + 49 * l, words);
    }
    eng_values_reset();
    eng_value_set(23, 1);
    const std::string s = field_text(102, z.done());
    // Split the output into its lines.
    std::vector<std::string> out;
    size_t at = 0;
    // Takes only as many lines as were put in; the line end that closes the zone is left unread.
    while (out.size() < size_t(lines)) {
      size_t nl = s.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << s;
      out.push_back(s.substr(at, nl - at));
      at = nl + 1;
    }
    // Kept across all lines of the round: the first line to use an x sets its column, and later
    // ones must agree.
    std::map<int, size_t> column_of_x;
    for (int l = 0; l < lines; ++l) {
      size_t pos = 0;
      for (const Word& w : page[size_t(l)]) {
        const size_t found = out[size_t(l)].find(w.text, pos);
        ASSERT_NE(found, std::string::npos) << out[size_t(l)];
        // Only blanks between the text before and this word.
        for (size_t i = pos; i < found; ++i) ASSERT_EQ(out[size_t(l)][i], ' ') << out[size_t(l)];
        // The first word of a line may stand at column 0, so only the words after it need a blank
        // before them.
        if (pos > 0) {
          EXPECT_GT(found, pos) << out[size_t(l)];  // a blank at least
        }
        auto [it, fresh] = column_of_x.insert({w.x, found});
        if (!fresh) {
          EXPECT_EQ(it->second, found) << "x " << w.x << ": " << s;
        }
        pos = found + w.text.size();
      }
      // Nothing may follow the last word, not even blanks.
      EXPECT_EQ(pos, out[size_t(l)].size());
    }
  }
}

// ---- numbers from loaded text ----

TEST(FieldText, NumbersFromLoadedText) {
  // Each case spoils one number after loading. The writer must then either give text or return
  // -590; the layout itself is not checked.
  struct Case {
    const char* name;
    void (*tree)();
  } cases[] = {
      {"a negative right edge", [] { page_region(1)->greatest_right = -50; }},
      {"a huge right edge", [] { page_region(1)->greatest_right = 32767; }},
      {"a left edge beyond the right", [] { page_region(1)->least_indent_left = 30000; }},
      {"narrow columns", [] { fa_fonts[1].column_width = 60; }},
      {"line heights of 0", [] { fa_fonts[1].line_height = 0; }},
      {"fonts outside the table", [] {
         for (KDL_DOC_LINE* l = page_region(1)->first_line; l; l = l->next) l->starting_font = 300;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page =
        Zone().line(100, 150, {{100, "ab"}, {400, "cd"}}).line(100, 150, {{400, "e"}}).done();
    text_session(102);
    int32_t rc;
    ASSERT_EQ(load_blocks(page, page.size()), 2);
    c.tree();
    const std::string s = page_text(102, &rc);
    EXPECT_TRUE(rc > 0 || rc == -590);
    if (rc > 0) {
      EXPECT_NE(s.find("ab"), std::string::npos);
    }
    // Some cases change fa_fonts rather than the page's tree, so the table is reset before the
    // next case.
    fa_font_table_reset();
  }
}

// A map that cannot be had skips the zone.
TEST(FieldText, AMapRefusedSkipsTheZone) {
  const std::string page = Zone().line(100, 150, {{100, "ab"}}).done();
  text_session(102);
  ASSERT_EQ(load_blocks(page, page.size()), 2);
  // Starting without a buffer makes the 'x' below its only content.
  out_text_buffer_free();
  out_putc('x');  // the sink's buffer, made before memory runs out
  KDL_HOST_SCRIPT script{1, -1, 1};
  host_script_set(&script);
  out_field_region(page_region(1));
  // Replaced before the first ASSERT, since a failing one leaves the test at once and the refusing
  // script would stay set.
  KDL_HOST_SCRIPT fine{0, 0, 1};
  host_script_set(&fine);
  ASSERT_NE(out_text_buffer, nullptr);
  // Only the 'x' is pending, so the skipped zone wrote neither markers nor line ends.
  EXPECT_EQ(out_text_buffer->write - out_text_buffer->read, 1);
  out_text_buffer_free();
  doc_page_release();
}

// KREL_FIELD_SAMPLE=<file> writes the field text of a sample form page
// (labels and values in columns) there for a person to open.
TEST(FieldText, SampleForm) {
  Zone z;
  const char* rows[][2] = {{"Name:", "Jane Roe"},       {"Street:", "12 Long Road"},
                           {"City:", "Harbour Town"},   {"Phone:", "555 0100"},
                           {"Account no.:", "88-1234"}, {"Amount due:", "1,250.00"}};
  int y = 150;
  for (const auto& r : rows) {
    z.line(100, y, {{100, r[0]}, {500, r[1]}});
    // Two line heights, which leaves a blank line between form rows; the table below uses single
    // steps of 49.
    y += 98;
  }
  z.line(100, y, {{100, "Item"}, {500, "Qty"}, {800, "Price"}});
  z.line(100, y + 49, {{100, "Paper"}, {500, "10"}, {800, "4.50"}});
  z.line(100, y + 98, {{100, "Ink cartridges"}, {500, "2"}, {800, "31.00"}});
  eng_values_reset();
  eng_value_set(23, 1);
  const std::string s = field_text(103, z.done());
  EXPECT_NE(s.find("Name:"), std::string::npos);
  // Measured from each row's label, so the begin marker in front of "Name:" cancels out and equal
  // differences mean equal columns.
  EXPECT_EQ(s.find("Jane Roe") - s.find("Name:"), s.find("12 Long Road") - s.find("Street:"));
  if (const char* path = getenv("KREL_FIELD_SAMPLE")) {
    // Binary mode keeps the line ends as the engine wrote them.
    std::ofstream(path, std::ios::binary) << s;
    printf("field text written to %s\n", path);
  }
}

}  // namespace
