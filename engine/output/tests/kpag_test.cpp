// Tagged document text in mode E: the field writers, pages loaded from
// tagged text (with paragraphs, tab gaps and tables set on the tree) and
// their exact bytes, and trees carrying numbers no writer expects.
#include "text_support.h"

#include <format/tabs.h>

#include <functional>

namespace {

// The page head every case of one region shares (engine value 23 at 1).
const char* const kHead =
    "\n[a;\"KPAG.10.0\";E;\"KDL10.1b\"]\n[d;\"test\"]\n[p;1;P;0;S;0;0;0;0;2100;2970]";
const char* const kFont0 = "\n[f;0;\"<DEFAULT>\";R;s;2540;F;655;655;655;10;100]";
const char* const kTail = "\n[g;3810;0;0;2100;2970]\n";

// The region's record of page_of: its top and height as the layout pass
// makes them from its lines (the first baseline less font 0's ascent, the
// last baseline plus its descent).
std::string region_record(int lines) {
  return "\n[t;1;1;126;" + std::to_string(50 * lines - 21) + ";A;\"\";\"\";\"\";100;100;900;" +
         std::to_string(100 + 50 * lines) + "]";
}

// A page of one region (id 1, owner 1) whose lines are written by `body`
// between 's' and 'y' (line k at baseline 150 + 50k, right end 900).
std::string page_of(int lines, const std::function<void(TaggedPage&, int)>& body) {
  TaggedPage t;
  t.header().page();
  for (int k = 0; k < lines; ++k) {
    t.line(1, 100, 0);
    if (k == 0) t.rec('e', {1});
    body(t, k);
    t.end_line(900, 0, 150 + 50 * k);
  }
  t.rec('t', {1, 1, 100, 50 * lines, 'A', "", "", "", 100, 100, 900, 100 + 50 * lines, 0});
  t.end();
  return t.s;
}

void load(const std::string& s) {
  ASSERT_EQ(load_blocks(s, s.size()), 2);
}

std::string mode_e(int32_t* rc = nullptr) { return page_text(1, rc); }

// ---- field writers ----

struct Sink {
  out_byte_fn saved = out_byte_proc;
  Sink() {
    out_text_buffer_free();
    out_byte_proc = out_putc;
  }
  ~Sink() {
    out_byte_proc = saved;
    out_text_buffer_free();
  }
  std::string text() const {
    if (!out_text_buffer) return "";
    return std::string(reinterpret_cast<const char*>(out_text_buffer->read),
                       size_t(out_text_buffer->write - out_text_buffer->read));
  }
};

TEST(FieldWriters, Cases) {
  {
    Sink s;
    write_quoted_string("a\"b");
    write_quoted_string(nullptr);
    write_number(-2147483647 - 1);
    EXPECT_EQ(s.text(), "\"a\"\"b\"\"\"-2147483648");
  }
  struct Case {
    uint8_t letter;
    std::vector<KDL_DOC_FIELD> fields;
    const char* bytes;
    int32_t rc;
  };
  const char* ab = "ab";
  const Case cases[] = {
      {'i', {{DOC_FIELD_STRING, reinterpret_cast<intptr_t>(ab)}}, "[i\"ab\"]", 0},
      {'x', {{DOC_FIELD_INT, 5}, {DOC_FIELD_CHAR, 'Q'}, {9, 7}}, "[x5;Q;]", 0},
      {'B', {}, "[B", 0},  // an upper-case letter ends its record
      {'g', {{DOC_FIELD_INT, 1}}, "[g1]", -2},
      {'Z', {}, "[Z", -3},
  };
  for (const Case& c : cases) {
    Sink s;
    KDL_DOC_FIELD f[4];
    std::copy(c.fields.begin(), c.fields.end(), f);
    KDL_DOC_RECORD r{c.letter, uint16_t(c.fields.size()), f};
    EXPECT_EQ(write_record_open(&r), c.rc);
    EXPECT_EQ(s.text(), c.bytes);
  }
  // Without a byte routine nothing is written.
  out_byte_proc = nullptr;
  out_text_buffer_free();
  write_number(5);
  EXPECT_EQ(out_text_buffer, nullptr);
}

// ---- pages ----

// The cells of region 1 from `at` on replaced by `codes`.
void cells_set(int at, const std::vector<uint8_t>& codes) {
  KDL_DOC_REGION* g = page_region(1);
  for (size_t i = 0; i < codes.size(); ++i) g->text[at + int(i)].code = codes[i];
}

struct PageCase {
  const char* name;
  int lines;
  std::function<void(TaggedPage&, int)> body;
  std::function<void()> tree;  // changes to the loaded tree
  std::string content;         // the bytes between the font and the page end
  std::function<void()> analysed = nullptr;  // the tree as format analysis leaves it
};

void run_cases(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    eng_values_reset();
    text_session(1);
    load(page_of(c.lines, c.body));
    if (c.tree) c.tree();
    after_analysis(c.analysed);
    int32_t rc;
    // The layout analysis takes a page of one line for a running head ('k'
    // of kind H); more lines are one section of one column: 'k' with the
    // column's edges from the layout pass's column table, closed by 'X'.
    const bool flow = c.lines > 1;
    const std::string want = kHead + region_record(c.lines) + kFont0 +
                             (flow ? "\n[k;T;1;0;0;99;903]" : "\n[k;H;0;1;0]") + c.content + (flow ? "[X" : "") + kTail;
    EXPECT_EQ(mode_e(&rc), want);
    EXPECT_EQ(rc, int32_t(want.size()));
  }
  eng_values_reset();
}

TEST(ModeE, Characters) {
  run_cases({
      {"plain", 1, [](TaggedPage& t, int) { t.text("ab"); }, nullptr,
       "\n[s;1;100;0;150;p;0][e;1][c;0]ab[y;900;0;150;0;H]"},
      {"two '[' cells", 1, [](TaggedPage& t, int) { t.text("xqqy"); },
       [] { cells_set(1, {'[', '['}); }, "\n[s;1;100;0;150;p;0][e;1][c;0]x[[y[y;900;0;150;0;H]"},
      {"one '[' cell and an object", 1, [](TaggedPage& t, int) { t.text("xqy").mark('E'); },
       [] { cells_set(1, {'['}); }, "\n[s;1;100;0;150;p;0][e;1][c;0]x[Ey[E[y;900;0;150;0;H]"},
      {"qualities 0 to 999 with value 26", 1,
       [](TaggedPage& t, int) {
         t.rec('q', {0}).text("a").rec('q', {999}).text("b").rec('q', {1000}).text("c");
       },
       [] { eng_value_set(26, 1); },
       "\n[s;1;100;0;150;p;0][e;1][c;0][q;0]a[q;999]bc[y;900;0;150;0;H]"},
      {"an unreliable line", 1, [](TaggedPage& t, int) { t.text("ab").gap(300, 20).text("c"); },
       [] { page_region(1)->first_line->line_flags |= DOC_LINE_UNRELIABLE; },
       "\n[s;1;100;0;150;p;0][e;1][c;0][E[E[h;300;20][E[y;900;0;150;0;H]"},
      {"marks in place", 1,
       [](TaggedPage& t, int) { t.text("a").mark('B').text("b").rec('i', {"n\"x"}).text("c"); },
       nullptr, "\n[s;1;100;0;150;p;0][e;1][c;0]a[Bb[i\"n\"\"x\"]c[y;900;0;150;0;H]"},
  });
}

TEST(ModeE, HeaderLineEndsAndPages) {
  eng_values_reset();
  eng_value_set(23, 2);
  text_session(1);
  load(page_of(1, [](TaggedPage& t, int) { t.text("a"); }));
  std::string first = mode_e();
  EXPECT_EQ(first.rfind("\r[a;\"KPAG.10.0\";E;\"KDL10.1b\"]\r[d;\"test\"]\r[p;1;P;", 0), 0u);
  eng_value_set(23, 0);
  // The second page of the session: no header, its own page record.
  eng_status_set(STATUS_STATE, int32_t(STATE_ACQUISITION));
  load(page_of(1, [](TaggedPage& t, int) { t.text("b"); }).substr(TaggedPage().header().s.size()));
  std::string second = mode_e();
  // Records before the page's first choice of line end keep the one in
  // force; the region's content makes the new one.
  EXPECT_EQ(second.rfind("\r[p;1;P;0;S;0;0;", 0), 0u);
  EXPECT_NE(second.find("\r\n[s;1;"), std::string::npos);
  EXPECT_EQ(second.find("[a;"), std::string::npos);
  EXPECT_EQ(second.find("[d;"), std::string::npos);
  eng_values_reset();
}

// A page whose font 1 is defined: 'f' for it after font 0.
TEST(ModeE, FontsToBeWritten) {
  text_session(1);
  TaggedPage t;
  t.header().page().fontdef(1, "Serif", 'B', 2000, 12);
  t.line(1, 100, 0).rec('e', {1}).font(1).text("a").end_line(900, 0, 150);
  t.rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0}).end();
  load(t.s);
  const std::string s = mode_e();
  // The second attribute read as 's' (3) is written 'q'.
  EXPECT_NE(s.find(std::string(kFont0) + "\n[f;1;\"Serif\";B;q;2000;V;30;20;10;12;100]"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("[e;1][c;1]a"), std::string::npos) << s;
}

// Paragraph records set on the tree as format analysis leaves them.
TEST(ModeE, Paragraphs) {
  const auto three = [](TaggedPage& t, int k) { t.text(std::string(1, char('a' + k))); };
  run_cases({
      {"three lines, one paragraph", 3, three, nullptr,
       "\n[s;1;100;0;150;p;0][e;1][c;0]a[y;900;0;150;1;S]"
       "\n[s;1;100;0;200;p;0]b[y;900;0;200;1;S]"
       "\n[s;1;100;0;250;p;0]c[y;900;0;250;0;H]",
       [] {
         KDL_DOC_REGION* g = page_region(1);
         KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_NORMAL);
         e->paras->current_line = g->last_line;
       }},
      {"a centred paragraph", 2, three, [] { page_region(1)->last_line->left_x = 400; },
       // The first line's indent is its x (0: none), the next one's the
       // previous line's x.
       "\n[s;1;100;0;150;c;0][e;1][c;0]a[y;900;0;150;1;S]"
       "\n[s;1;100;300;200;c;0]b[y;900;0;200;0;H]",
       [] {
         KDL_DOC_REGION* g = page_region(1);
         KDL_PARA_ENTRY* e = fa_paragraph_get(g->first_line, FA_CENTERED);
         e->paras->current_line = g->last_line;
       }},
      {"one line a paragraph each, an indent", 2, three,
       [] {
         page_region(1)->last_line->left_x = 400;
         page_region(1)->format_flags |= 0x02;  // formatted: the region pass gives it no paragraphs
       },
       "\n[s;1;100;0;150;p;0][e;1][c;0]a[y;900;0;150;1;H]"
       "\n[s;1;100;300;200;p;0;11]b[y;900;0;200;0;H]"},
      // Not shown, still live: the spacing reaches it.
      {"a skip-marked line is not shown", 2, three,
       [] { page_region(1)->last_line->line_flags |= DOC_LINE_SKIP; },
       "\n[s;1;100;0;150;p;0][e;1][c;0]a[y;900;0;150;1;H]"},
  });
}

// The underline records around the line's tab gap, by underline state,
// underscore mode and leader.
// A session and one line "ab" (or "a_" with underscore) and "cd" with a
// leader gap between them, underlined throughout when asked.
void leader_line(bool underline, bool underscore, const char* leader) {
  text_session(1);
  load(page_of(1, [&](TaggedPage& t, int) {
    if (underline) t.mark('U');
    t.text(underscore ? "a_" : "ab").leader(leader, 300, 100).text("cd");
    if (underline) t.mark('U');
  }));
}

TEST(ModeE, TabGapUnderline) {
  struct Row {
    const char* name;
    bool underline;
    bool underscore;  // the text before the gap ends in '_'
    const char* leader;
    const char* line;
  } rows[] = {
      // '_' closes the running underline and the next character reopens it.
      {"on, underscore, '_' leader", true, true, "_", "[Ua[U_[U[l;\"_\";300;100;3][U[Ucd[U"},
      {"on, underscore, '.' leader", true, true, ".", "[Ua[U_[l;\".\";300;100;3][Ucd[U"},
      {"on, '_' leader", true, false, "_", "[Uab[l;\"_\";300;100;3]cd[U"},
      {"on, '.' leader", true, false, ".", "[Uab[U[l;\".\";300;100;3][Ucd[U"},
      {"off, '_' leader", false, false, "_", "ab[U[l;\"_\";300;100;3][Ucd"},
      {"off, '.' leader", false, false, ".", "ab[l;\".\";300;100;3]cd"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    leader_line(r.underline, r.underscore, r.leader);
    KDL_DOC_LINE* l = page_region(1)->first_line;
    l->leading_tab_gap = l->first_white;
    const std::string s = mode_e();
    const std::string want = std::string("[e;1][c;0]") + r.line + "[y;900;0;150;0;H]";
    EXPECT_NE(s.find(want), std::string::npos) << s;
  }
}

// A tabular group of two lines (a left stop, then a decimal one with a
// leader) and a paragraph after it: letter 't', gaps that reach a stop as
// tabs at the stop's position (a decimal stop without a separator x: its
// right edge) with their cells and the stops passed, every group line
// ending in 'H'. With the underline off a leader that covers half of its gap or less
// is left out; one that covers more stays.
TEST(ModeE, TabularGroup) {
  text_session(1);
  const char* rows[2][3] = {{"ab", "xy", "12.5"}, {"cd", "z", "325"}};
  load(page_of(3, [&](TaggedPage& t, int k) {
    if (k == 2) {
      t.text("zz");
      return;
    }
    t.text(rows[k][0]).gap(200, 200).text(rows[k][1]);
    if (k == 0)
      t.leader(".", 500, 200);
    else
      t.leader("..", 500, 200);
    t.text(rows[k][2]);
  }));
  after_analysis([] {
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
    set.stops[1] = {w2->end, l1->right_x, -2, -2, FA_WHITE_TAB, {'.', 0}, FA_TAB_DECIMAL, 0};
    set.descriptor = fa_tpd_new_local(0);
    for (KDL_DOC_LINE* l = l1; l != l1->next->next; l = l->next)
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) w->flag_word = FA_WHITE_TAB;
    // The first line's leader covers half of its gap, the second's all of it.
    l1->first_white->next->leader_end = int16_t(l1->first_white->next->leader_start + 100);
    ASSERT_NE(fa_tabset_store(&set, g->tab_descriptors), nullptr);
    fa_paragraph_get(g->last_line, FA_NORMAL);
  });
  const std::string s = mode_e();
  EXPECT_NE(s.find("\n[s;1;100;0;150;t;0][e;1][c;0]ab[h;400;200;7;1]xy[h;900;200;7;1]12.5[y;900;0;150;1;H]"
                   "\n[s;1;100;0;200;t;0]cd[h;400;200;7;1]z[l;\"..\";900;200;7;1]325[y;900;0;200;1;H]"
                   "\n[s;1;100;0;250;p;0]zz[y;900;0;250;0;H]"),
            std::string::npos)
      << s;
}

// The tab-stop column of the gap and tab underline table: a one-line group
// whose gap reaches a left stop, by underline state, underscore mode and
// leader (a '_' leader over the whole gap qualifies; '.' leaders over all
// or half of it).
TEST(ModeE, TabStopGapUnderline) {
  struct Row {
    const char* name;
    bool underline, underscore;
    const char* leader;
    bool half;
    const char* line;
  } rows[] = {
      {"on, underscore, '_'", true, true, "_", false, "[Ua[U_[l;\"_\";400;100;3;1][Ucd[U"},
      {"on, underscore, '.' all", true, true, ".", false, "[Ua[U_[l;\".\";400;100;3;1][Ucd[U"},
      {"on, underscore, '.' half", true, true, ".", true, "[Ua[U_[h;400;100;3;1][Ucd[U"},
      {"on, '_'", true, false, "_", false, "[Uab[l;\"_\";400;100;3;1]cd[U"},
      {"on, '.' all", true, false, ".", false, "[Uab[U[l;\".\";400;100;3;1][Ucd[U"},
      {"on, '.' half", true, false, ".", true, "[Uab[U[h;400;100;3;1][Ucd[U"},
      {"off, '_'", false, false, "_", false, "ab[U[l;\"_\";400;100;3;1][Ucd"},
      {"off, '.' all", false, false, ".", false, "ab[l;\".\";400;100;3;1]cd"},
      {"off, '.' half", false, false, ".", true, "ab[h;400;100;3;1]cd"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    leader_line(r.underline, r.underscore, r.leader);
    const bool half = r.half;
    after_analysis([half] {
      KDL_DOC_REGION* g = page_region(1);
      fa_tabset_list_free(g->tab_descriptors);
      g->tab_descriptors = static_cast<KDL_TABSET_LIST*>(fa_alloc(sizeof(KDL_TABSET_LIST)));
      KDL_DOC_LINE* l = g->first_line;
      KDL_DOC_WHITE* w = l->first_white;
      w->flag_word = FA_WHITE_TAB;
      if (half) w->leader_end = int16_t(w->leader_start + (w->end - w->start) / 2);
      KDL_TABSET set{};
      set.first = set.last = l;
      set.count = 1;
      set.stops[0] = {w->end, l->right_x, -2, -2, FA_WHITE_TAB, {0, 0}, FA_TAB_LEFT, 0};
      set.descriptor = fa_tpd_new_local(0);
      ASSERT_NE(fa_tabset_store(&set, g->tab_descriptors), nullptr);
    });
    const std::string s = mode_e();
    const std::string want = std::string("[s;1;100;0;150;t;0][e;1][c;0]") + r.line + "[y;900;0;150;0;H]";
    EXPECT_NE(s.find(want), std::string::npos) << s;
  }
}

// A two-cell table: its begin once, rows and cells as the walk gives
// them, its end after the second region.
TEST(ModeE, TwoCellTable) {
  text_session(1);
  TaggedPage t;
  t.header().page();
  for (int id = 1; id <= 2; ++id) {
    t.line(id, 100 * id, 0).rec('e', {id});
    t.rec('j', {9, 100, 100, 300, 150}).rec('n', {9});
    t.text(id == 1 ? "L" : "R").end_line(100 * id + 100, 0, 140);
    t.rec('t', {id, id, 100, 50, 'A', "", "", "", 100 * id, 100, 100 * id + 100, 150, 0});
  }
  t.end();
  load(t.s);
  ASSERT_NE(doc_page->first_table, nullptr);
  // The table's grid as the analysis leaves it.
  after_analysis([] {
    KDL_DOC_TABLE* table = doc_page->first_table;
    mem_free(table->block);
    auto* bounds = static_cast<int32_t*>(fa_alloc(sizeof(int32_t) * 3));
    bounds[0] = 100, bounds[1] = 200, bounds[2] = 300;
    table->block = bounds;
    table->block_count = 3;
    table->words[0] = 2, table->words[1] = 1;
    for (int id = 1; id <= 2; ++id) {
      int16_t* m = page_region(id)->measures;
      m[DOC_CELL_C0] = m[DOC_CELL_C1] = int16_t(id - 1);
      m[DOC_CELL_R0] = m[DOC_CELL_R1] = 0;
    }
  });
  const std::string s = mode_e();
  EXPECT_NE(s.find("[j;9;100;100;300;150;2;1;0;100;200;200;300][o;0;15;15][n;9;1;1;1;0;0;2;0]"
                   "\n[s;1;100;0;140;p;0][e;1][c;0]L[y;200;0;140;0;H]"
                   "[n;9;2;1;1;0;0;2;0]\n[s;2;200;0;140;p;0][e;2][c;0]R[y;300;0;140;0;H][A"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("[j;", s.find("[j;") + 1), std::string::npos);
}

// Zone records before a region's content; "[X" after a kind-1 zone's end.
TEST(ModeE, ZoneRecords) {
  struct Case {
    uint16_t kind, value;
    int16_t second;
    uint16_t flags;
    const char* k;
  } cases[] = {
      {10, 0, 5, 0, "\n[k;H;0;2;0]"},
      {15, 0, 5, 0, "\n[k;F;0;3;0]"},
      {3, 0, 5, 0, "\n[k;S;0;1;0]"},
      {2, 0, 5, 0, "\n[k;C;0;5;1]"},
      {7, 1, 5, 0, "\n[k;T;1;5;0]"},  // value 21 off: 'T' (pairs for kind 7)
      {1, 2, 4, DOC_REGION_T_FLAG | DOC_REGION_END, "\n[k;T;2;4;1;0;0;0;0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    text_session(1);
    load(page_of(1, [](TaggedPage& t, int) { t.text("a"); }));
    after_analysis([&c] {
      KDL_DOC_REGION* g = page_region(1);
      g->region_kind = c.kind;
      g->kind_word = c.value;
      g->format_value = c.second;
      g->region_flags |= DOC_REGION_KIND_RECORD | c.flags;
    });
    const std::string s = mode_e();
    std::string want = std::string(c.k) + "\n[s;1;100;0;150;p;0][e;1][c;0]a[y;900;0;150;0;H]";
    if (c.kind == 7) want = "\n[k;T;1;5;0;0;0]\n[s;";
    if (c.flags & DOC_REGION_END) want += "[X";
    EXPECT_NE(s.find(want), std::string::npos) << s;
  }
}

// Region output: header and page record when pending, fonts, the region's
// content; no region, picture, rule, table or page-end records.
TEST(ModeE, OneRegionsOutput) {
  text_session(1);
  TaggedPage t;
  t.header().page().line(1, 100, 0).rec('e', {1}).text("ab").end_line(900, 0, 150);
  t.rec('t', {1, 1, 100, 50, 'A', "", "", "", 100, 100, 900, 150, 0});
  t.rec('x', {3, 7, 1000, 300, 1700, 900, "pic"}).rec('r', {1000, 950, 'H', 700, 's', 3, 0, 0});
  t.end();
  load(t.s);
  Sink s;
  out_kpag_region(page_region(1));
  EXPECT_EQ(s.text(), std::string(kHead) + kFont0 +
                          "\n[s;1;100;0;150;p;0][e;1][c;0]ab[y;900;0;150;0;H]");
  // Written once: a second call has only the font.
  out_text_buffer_free();
  out_kpag_region(nullptr);
  EXPECT_EQ(s.text(), kFont0);
}

// Numbers a loaded tree can carry reach the writer's arrays and divisors.
TEST(ModeE, NumbersFromLoadedText) {
  text_session(1);
  load(page_of(2, [](TaggedPage& t, int k) { t.text(k ? "b" : "a"); }));
  after_analysis([] {
    KDL_DOC_REGION* g = page_region(1);
    g->region_flags |= DOC_REGION_KIND_RECORD;
    g->region_kind = 1;
    g->kind_word = 60000;  // 120,000 pair fields: the array holds 2,000
    g->first_line->line_font = 200;
    g->last_line->line_font = -7;
    g->start_font = 99;
    fa_fonts[0].line_height = 0;  // the last line's spacing divides by it
  });
  int32_t rc;
  const std::string s = mode_e(&rc);
  EXPECT_GT(rc, 0);
  const size_t k = s.find("\n[k;T;60000;");
  ASSERT_NE(k, std::string::npos);
  const std::string krec = s.substr(k, s.find(']', k) - k);
  EXPECT_EQ(std::count(krec.begin(), krec.end(), ';'), 2000);
  EXPECT_NE(s.find("a[y;900;0;150;1;H]"), std::string::npos) << s;
  fa_font_table_reset();
  doc_page_release();
  doc_page_release();
}

}  // namespace
