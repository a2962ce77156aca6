// Tagged-text tokenizer: the syntax by case, malformed records and their
// codes, the limits, and random valid pages read back cell for cell.
#include "format_support.h"

#include <random>
#include <vector>

namespace {

// Every record the tokenizer hands to the consumer, as text:
// letter{kind:value ...} with strings quoted.
std::string rec_log;
int recording_consumer(const KDL_DOC_RECORD* r) {
  rec_log += char(r->letter);
  rec_log += '{';
  for (int i = 0; i < r->count; ++i) {
    const KDL_DOC_FIELD& f = r->fields[i];
    if (i) rec_log += ' ';
    if (f.kind == DOC_FIELD_STRING)
      rec_log += '"' + std::string(reinterpret_cast<const char*>(f.value)) + '"';
    else
      rec_log += std::to_string(f.kind) + ':' + std::to_string(f.value);
  }
  rec_log += '}';
  return doc_record_interpret(r);
}

// A page with region 1 and a line open; returns region 1's cells as
// "code" and "code/attribute" lists after the input was fed.
struct Cells {
  std::string text;
  std::vector<uint16_t> attrs;
};
Cells cells_after(const std::string& input, int* result = nullptr) {
  session_begin();
  doc_consumer = recording_consumer;
  rec_log.clear();
  tagged_load(TaggedPage().page().line(1, 0, 0).s);
  rec_log.clear();
  int last = 0;
  for (char c : input) last = doc_tok_feed(static_cast<unsigned char>(c));
  if (result) *result = last;
  tagged_load(TaggedPage().end_line(9, 0, 9).end().s);
  Cells out;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
    if (g->region_id != 1) continue;
    for (int i = 0; i < g->cell_count; ++i) {
      out.text += char(g->text[i].code);
      out.attrs.push_back(g->text[i].attribute);
    }
  }
  doc_consumer = doc_record_interpret;
  return out;
}

TEST(TaggedText, SyntaxByCase) {
  struct Case {
    const char* input;
    std::string cells;
    std::string records;
  } cases[] = {
      {"AB[[C", "AB[[C", ""},
      {"[Ex", "\x88x", "E{}"},
      {"x]y", "x]y", ""},                      // ']' outside a record is text
      {"[c;-]", "", "c{2:0}"},                 // a lone '-' is 0
      {"[c5]", "", "c{2:5}"},                  // the ';' after the letter is optional
      {"[w;-12]", "", "w{2:-12}"},
      {"[v;33;34;35;36;37;38;39;40;41;42;43;44]", "", "v{2:33 2:34 2:35 2:36 2:37 2:38 2:39 2:40 2:41 2:42 2:43 2:44}"},
      {"[l;\"a;]\"\"b\";1;2]", "", "l{\"a;]\"b\" 2:1 2:2}"},
      {"[h;1;2;3;4;5;6]", "", "h{2:1 2:2 2:3 2:4 0:0 0:0}"},  // unexpected fields: kind 0
      {"[k;x;1]", "", "k{3:120 2:1}"},
      {"[z;anything]", "", "z{0:0}"},           // a letter not in the table
      {"a\r\n b\tc", "abc", ""},                // white space is not stored
  };
  for (const Case& c : cases) {
    Cells got = cells_after(c.input);
    EXPECT_EQ(got.text, c.cells) << c.input;
    EXPECT_EQ(rec_log, c.records + "y{2:9 2:0 2:9}g{2:3810 2:0 2:0 2:2100 2:2970}") << c.input;
    EXPECT_EQ(fatal_code(), 0) << c.input;
  }
}

TEST(TaggedText, ObjectsAndConfidenceSetTheAttribute) {
  Cells got = cells_after("[q;7]xy[Ez[q;9][[w");
  EXPECT_EQ(got.text, "xy\x88z[[w");
  EXPECT_EQ(got.attrs, (std::vector<uint16_t>{7, 0xFFFF, 999, 0xFFFF, 9, 9, 0xFFFF}));
}

TEST(TaggedText, DocumentNameWithDoubledQuotes) {
  session_begin();
  tagged_load("[d;\"a\"\"b\"]");
  EXPECT_STREQ(doc_info.document_name, "a\"b");
  EXPECT_EQ(doc_info.document_flags & 1, 1);
}

TEST(TaggedText, ThePageEndEndsTheLoad) {
  session_begin();
  std::string two = golden_page_text() + golden_page_order();
  size_t pos = 0;
  EXPECT_EQ(tagged_load(two, &pos), -2);
  EXPECT_EQ(pos, golden_page_text().size());  // the first 'g' record's ']' ended it
  EXPECT_EQ(doc_page->page_number, 1);
  EXPECT_EQ(tagged_load(two, &pos), -2);
  EXPECT_EQ(doc_page->page_number, 2);
  EXPECT_EQ(pos, two.size());
  int r = 0;
  for (char c : std::string("[Z")) r = doc_tok_feed(c);
  EXPECT_EQ(r, -3);
  doc_tok_free();
}

// Malformed input: the code, one fatal wait, the record dropped; the page
// after it reads as it would alone.
TEST(TaggedText, MalformedRecordsAndTheirCodes) {
  const std::string page = TaggedPage().page().s;
  const std::string line = page + TaggedPage().line(1, 0, 0).s;
  std::string many_fields = "[v";
  for (int i = 0; i < 2001; ++i) many_fields += ";33";
  many_fields += "]";
  struct Case {
    std::string input;
    int code;
  } cases[] = {
      {"[d;abc]", 12},
      {"[d;\"a\"x]", 12},
      {line + "[c;1x]", 12},
      {line + "[c;]", 12},
      {line + "[c;4294967296]", 12},
      {line + "[c;-2147483649]", 12},
      {"[p;1;PP;0;S;0]", 12},
      {"[t;1;1;0;0;A;\"" + std::string(200, 'a') + "\";\"" + std::string(57, 'b') + "\";\"\"]", 12},
      {line + "[c;" + std::string(260, '1') + "]", 12},
      {line + many_fields, 12},
      {page + "[a;\"KPAG.10.0\";L;\"x\"]", 12},
      {page + "[d;\"x\"]", 12},
      {page + "[s;0;0;0]", 12},
      {page + "[s;251;0;0]", 12},
      {page + "[t;251;1;0;0;A;\"\";\"\";\"\";0;0;0;0]", 12},
      {page + "[t;0;1;0;0;A;\"\";\"\";\"\";0;0;0;0]", 12},
      {page + "[x;251;1;0;0;0;0;\"\"]", 12},
      {page + "[e;251]", 12},
      {page + "[y;1;1;1]", 12},
      {page + "[h;1;1]", 12},
      {page + "[l;\".\";1;1]", 12},
      {page + "[c;1]", 12},
      {page + "[v;33]", 12},
      {page + "[w;1]", 12},
      {page + "[b;1;2;3;4]", 12},
      {page + "[B", 12},
      {page + "[i;\"note\"]", 12},
      {line + "[c;64]", 12},
      {page + "[f;64;\"F\";R;s;2540;V;1;1;1;10;100]", 12},
      {page + "[f;1;\"F\";X;s;2540;V;1;1;1;10;100]", 12},
      {page + "[f;1;\"F\";R;x;2540;V;1;1;1;10;100]", 12},
      {page + "[f;1;\"F\";R;s;2540;X;1;1;1;10;100]", 12},
      {page + "text", 12},
      {"[a;\"KPAG.10.1\";L;\"x\"]", 17},
      {"[a;\"KPAG.10.0\";E;\"x\"]", 17},
  };
  session_begin();
  ASSERT_EQ(tagged_load(golden_page_order()), -2);
  const std::string want = tree_dump();
  for (const Case& c : cases) {
    session_begin();
    int rounds = fatal_rounds();
    tagged_load(c.input);
    EXPECT_EQ(fatal_code(), c.code) << c.input.substr(0, 80);
    EXPECT_EQ(fatal_rounds(), rounds + (c.input == page + "text" ? 4 : 1)) << c.input.substr(0, 80);
    fatal_reset();
    tagged_load(TaggedPage().end().s);  // ends whatever page is open
    ASSERT_EQ(tagged_load(golden_page_order()), -2);
    EXPECT_EQ(fatal_code(), 0) << c.input.substr(0, 80);
    EXPECT_EQ(tree_dump(), want) << c.input.substr(0, 80);
  }
}

// The string pool holds 257 characters; a record of 2000 fields fits.
TEST(TaggedText, LimitsThatFit) {
  session_begin();
  std::string s257(257, 's');
  std::string in = TaggedPage().page().line(1, 0, 0).s + "[i;\"" + s257 + "\"]";
  in += "[v";
  for (int i = 0; i < 2000; ++i) in += ";35";
  in += "]";
  in += "[l;\"" + std::string(100, '-') + "\";1;2][i;\"" + std::string(156, 'x') + "\"]";
  tagged_load(in + TaggedPage().end_line(9, 0, 9).end().s);
  EXPECT_EQ(fatal_code(), 0);
  KDL_DOC_LINE* l = doc_page->first_region->first_line;
  ASSERT_NE(l->first_mark, nullptr);
  EXPECT_EQ(std::string(l->first_mark->text), s257);
  EXPECT_EQ(l->flag_mask, 0x4u);
  ASSERT_NE(l->first_white, nullptr);
  EXPECT_EQ(l->first_white->leader_marks[0], '-');
  EXPECT_EQ(std::string(l->last_mark->text), std::string(156, 'x'));
  doc_page_release();
}

// With output kind 500 only the structure is kept: 'd' and 't'.
TEST(TaggedText, StructureKindKeepsRegionsOnly) {
  session_begin();
  out_kind = DOC_KIND_STRUCTURE;
  tagged_load(golden_page_text());
  out_kind = 1;
  EXPECT_EQ(doc_info.page_open, 0);
  // The 't' records made their regions; no line, no cell.
  tagged_load(TaggedPage().end().s);
  int n = 0;
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next, ++n) {
    EXPECT_EQ(g->cell_count, 0);
    EXPECT_EQ(g->first_line, nullptr);
    EXPECT_EQ(g->defined, 1);
  }
  EXPECT_EQ(n, 2);
  doc_page_release();
}

// Random valid pages: every text character lands in its region once and
// in order ('[' as two cells), and the lines cover the cells in order.
TEST(TaggedText, RandomPagesPlaceEveryCharacterOnce) {
  std::mt19937 rng(11);
  const std::string alphabet = "abcXYZ019.,;]\"[";
  for (int round = 0; round < 200; ++round) {
    session_begin();
    TaggedPage t;
    t.page();
    std::vector<std::string> want(8);
    int regions = 1 + int(rng() % 7);
    for (int k = 0; k < 1 + int(rng() % 12); ++k) {
      int id = 1 + int(rng() % regions);
      t.line(id, int(rng() % 500), int(rng() % 50));
      for (int w = 0; w < 1 + int(rng() % 4); ++w) {
        if (w) t.gap(int(rng() % 900), int(rng() % 90));
        std::string word;
        for (int c = 0; c < 1 + int(rng() % 8); ++c) word += alphabet[rng() % alphabet.size()];
        t.word(id, 0, 0, 1, 1, word);
        for (char c : word) want[id] += c == '[' ? "[[" : std::string(1, c);
      }
      t.end_line(1000, int(rng() % 100), 10 * k);
    }
    for (int id = 1; id <= regions; ++id)
      t.rec('t', {id, int(rng() % 3), 0, 10, 'A', "", "", "", 0, 0, 9, 9, 0});
    t.end();
    ASSERT_EQ(tagged_load(t.s), -2);
    ASSERT_EQ(fatal_code(), 0) << t.s;
    for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
      std::string got, by_lines;
      for (int i = 0; i < g->cell_count; ++i) got += char(g->text[i].code);
      EXPECT_EQ(got, want[g->region_id]);
      int next = 0;
      for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
        EXPECT_EQ(l->first_index, next);
        for (int i = l->first_index; i <= l->last_index; ++i) by_lines += char(g->text[i].code);
        next = l->last_index + 1;
      }
      EXPECT_EQ(by_lines, got);
    }
  }
  doc_page_release();
}

}  // namespace
