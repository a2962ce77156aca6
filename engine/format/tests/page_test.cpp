// The page driver, the coordinate deskew, line fonts and font-change
// clean-up.
#include "format_support.h"

#include <random>
#include <string>
#include <vector>

namespace {

// ---- driver with recording passes ----

std::string ran;
int ticks_to_cancel = 0;  // sets the cancel bit at this pass call (0 never)
int ticks = 0;
// Shared by the recording passes: it logs the name and, on the chosen call, raises the cancel bit
// from inside a pass, as a cancel arriving in mid-run would. Calls count from 1, so 0 never
// matches.
void tick(const char* name) {
  ran += name;
  ran += ' ';
  if (++ticks == ticks_to_cancel) eng_status_set(STATUS_STATE, STATE_PAGE_TEXT);
}

// Swaps the global pass table for recorders while in scope. The member initialiser copies the real
// table before the constructor body overwrites it. The destructor puts it back and undoes the
// state bit with the negated value, so neither leaks into the next case, even after an early
// return.
struct PassesScope {
  FA_PAGE_PASSES saved = fa_page_passes;
  PassesScope() {
    ran.clear();
    ticks = ticks_to_cancel = 0;
    fa_page_passes = FA_PAGE_PASSES{
        [](KDL_DOC_PAGE*) { tick("deskew"); },
        [](KDL_DOC_PAGE*) { tick("merge"); },
        [](KDL_DOC_REGION*) { tick("fonts"); },
        [](KDL_DOC_PAGE*, int) { tick("cleanup"); },
        [](KDL_DOC_PAGE*) { tick("layout"); },
        [](KDL_DOC_PAGE*) { tick("pagelayout"); },
        [](KDL_DOC_REGION*) { tick("region"); },
        [](KDL_DOC_REGION*) { tick("rows"); },
        [](KDL_DOC_REGION*) { tick("rel"); },
    };
  }
  ~PassesScope() {
    fa_page_passes = saved;
    eng_status_set(STATUS_STATE, -int32_t(STATE_PAGE_TEXT));
  }
};

TEST(PageDriver, PassesRunByCase) {
  // The rows separate the driver's conditions. Orientation 0 stops it before the first pass; merge
  // needs the image flag, cleanup the image flag and a full run, layout and pagelayout a full run.
  // Kinds 102, 3 and 103 end before the region passes and leave single_flow at 7, whereas a page
  // without regions gets 1.
  struct Case {
    int orientation, regions, full, kind, image;
    const char* passes;
    int flow;  // single flow after (start value 7)
  } cases[] = {
      {0, 2, 1, 0, 1, "", 7},
      {'P', 0, 1, 0, 1, "", 1},
      {'P', 2, 0, 0, 0, "deskew fonts fonts region rows rel region rows rel ", 1},
      {'P', 2, 1, 0, 1,
       "deskew merge fonts fonts cleanup layout pagelayout region rows rel region rows rel ", 1},
      {'P', 1, 1, 102, 1, "deskew merge fonts cleanup layout pagelayout ", 7},
      {'P', 1, 1, 3, 0, "deskew fonts layout pagelayout ", 7},
      {'P', 1, 0, 103, 1, "deskew merge fonts ", 7},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = lines_page({"a b", "c"});
    ASSERT_NE(g, nullptr);
    if (c.regions == 2) {
      TaggedPage t;
      t.line(2, 100, 0).word(2, 100, 0, 110, 10, "x").end_line(110, 0, 500);
      t.rec('t', {2, 2, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
      tagged_load(t.s);
    }
    PassesScope scope;
    KDL_DOC_PAGE* p = doc_page;
    if (c.regions == 0) {
      doc_page_free(p);
      doc_page->orientation = 'P';
    }
    if (c.orientation == 0) p->orientation = 0;
    p->image_flag = uint16_t(c.image);
    // The odd value 7 shows whether the driver wrote the field at all.
    p->single_flow = 7;
    const uint16_t saved_kind = out_kind;
    out_kind = uint16_t(c.kind);
    fa_analyse_page(p, c.full);
    out_kind = saved_kind;
    EXPECT_EQ(ran, c.passes) << c.orientation << " " << c.regions << " " << c.kind;
    EXPECT_EQ(p->single_flow, c.flow) << c.passes;
    doc_page_release();
  }
}

// With the cancel bit set at the Nth pass, no pass runs after the driver's
// next check and no region formatted after the cancel carries the mark.
TEST(PageDriver, CancelStopsAtTheNextCheck) {
  // Two regions make 7 page passes and 3 region passes each, 13 in all, so call 12 is the last one
  // with a pass still left to stop.
  for (int n = 1; n <= 12; ++n) {
    KDL_DOC_REGION* g = lines_page({"a", "b"});
    ASSERT_NE(g, nullptr);
    TaggedPage t;
    t.line(2, 100, 0).word(2, 100, 0, 110, 10, "x").end_line(110, 0, 500);
    t.rec('t', {2, 2, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
    tagged_load(t.s);
    PassesScope scope;
    // This has to follow the scope, whose constructor resets the count to 0. The image flag set
    // next is needed as well, or merge and cleanup would drop out of the seven page passes.
    ticks_to_cancel = n;
    doc_page->image_flag = 1;
    fa_analyse_page(doc_page, 1);
    // The driver checks after each region pass; the page passes run on to
    // the first of them.
    int formatted = 0;
    for (KDL_DOC_REGION* r = doc_page->first_region; r; r = r->next)
      formatted += (r->format_flags & 0x02) ? 1 : 0;
    const int page_passes = 7;  // deskew merge fonts fonts cleanup layout pagelayout
    if (n <= page_passes) {
      EXPECT_EQ(ticks, page_passes + 1) << n;  // the first check follows a region pass
      EXPECT_EQ(formatted, 0) << n;
    } else {
      EXPECT_EQ(ticks, n) << n;  // stopped at the check after the pass
      // Call 10 is the last pass of the first region: (10 - 8) / 3 is 0, so a cancel there still
      // denies it the mark. Call 11 belongs to the second region, and (11 - 8) / 3 gives 1.
      EXPECT_EQ(formatted, (n - page_passes - 1) / 3) << n;
    }
    doc_page_release();
  }
}

// The single-flow decision from the last region's last paragraph.
TEST(PageDriver, SingleFlowFromTheLastParagraph) {
  // What counts first is the page height less the text bottom. At 800 the flow is single for both
  // decisions, at 500 for neither, and at 600 the decision settles it: -2 gives 1, -4 gives 0. A
  // single flow clears the continued flag of a normal paragraph; the centred one gets flow 1 at
  // 500 and keeps its flag.
  struct Case {
    int above, decision, type;
    int flow, continued;
  } cases[] = {
      {800, -2, FA_NORMAL, 1, 0},   {800, -4, FA_NORMAL, 1, 0},  {600, -2, FA_NORMAL, 1, 0},
      {600, -4, FA_NORMAL, 0, 1},   {500, -2, FA_NORMAL, 0, 1},  {500, -4, FA_NORMAL, 0, 1},
      {500, -4, FA_CENTERED, 1, 1},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = lines_page({"a", "b"});
    ASSERT_NE(g, nullptr);
    PassesScope scope;
    fa_page_passes.format_region = nullptr;
    static KDL_PPD ppd;
    static KDL_PARA para;
    static KDL_PARA_ENTRY entry;
    ppd = KDL_PPD{};
    ppd.type = uint16_t(c.type);
    ppd.jrule = FA_FLUSH;
    para = KDL_PARA{};
    para.descriptor = &ppd;
    para.flush_decision = int16_t(c.decision);
    para.continued = 1;
    para.current_line = g->last_line;
    // The fonts pass is a recorder and leaves this 5 in place. As cfont is cleared to 0 before the
    // run, the 5 found afterwards must come from the paragraph's current line.
    g->last_line->line_font = 5;
    entry = KDL_PARA_ENTRY{nullptr, g->first_line, &para};
    g->paragraphs = &entry;
    doc_page->height = 2970;
    doc_page->layout_words[DOC_LAYOUT_TEXT_BOTTOM] = int16_t(2970 - c.above);
    doc_info.cfont = 0;
    fa_analyse_page(doc_page, 0);
    EXPECT_EQ(doc_page->single_flow, c.flow) << c.above << " " << c.decision;
    EXPECT_EQ(para.continued, c.continued) << c.above << " " << c.decision;
    EXPECT_EQ(doc_info.cfont, 5);
    // Unhooked before the release, which must not reach the static paragraph objects through the
    // region.
    g->paragraphs = nullptr;
    doc_page_release();
  }
}

TEST(PageDriver, ParaDecisionByJustification) {
  KDL_PPD d{};
  KDL_PARA p{};
  p.descriptor = &d;
  // A decided jrule picks its own decision. With -2, equal values stand, a positive value beats a
  // negative one, 2 and 3 give 2, and two different negative values fall back to -2.
  struct Case {
    int jrule, flush, ragged, result;
  } cases[] = {{FA_FLUSH, -4, 3, -4}, {FA_RAGGED, -4, 3, 3}, {-2, -4, -4, -4},
               {-2, 2, 3, 2},         {-2, -4, 3, 3},        {-2, -4, -3, -2}};
  for (const Case& c : cases) {
    d.jrule = int16_t(c.jrule);
    p.flush_decision = int16_t(c.flush);
    p.ragged_decision = int16_t(c.ragged);
    EXPECT_EQ(fa_para_decision(&p), c.result) << c.jrule << " " << c.flush << " " << c.ragged;
  }
}

// ---- deskew ----

TEST(Deskew, ShearOfOneCoordinate) {
  // The shift is y over the skew: 2000 / 400 moves x by 5. Rounding is not symmetric, so -400
  // takes off 4 and not 5. A skew of 3810 either way leaves x as it is, and a negative x comes
  // back as 0 even without skew.
  EXPECT_EQ(fa_shear_x(400, 1000, 2000), 1005);
  EXPECT_EQ(fa_shear_x(-400, 1000, 2000), 996);
  EXPECT_EQ(fa_shear_x(3810, 1000, 2000), 1000);
  EXPECT_EQ(fa_shear_x(0, -5, 2000), 0);
  EXPECT_EQ(fa_shear_x(-3810, 10, 2000), 10);
}

// A level page sheared by the test comes back within 1; a second run
// changes nothing.
TEST(Deskew, ShearedPageComesBack) {
  for (int s : {400, -400, 1000, -1500}) {
    KDL_DOC_REGION* g = lines_page({"ab cd ef", "gh ij", "kl", "mn op qr st"});
    ASSERT_NE(g, nullptr);
    std::vector<int16_t> level;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
      l->baseline = int16_t(l->baseline * 10);
      // The edges are stored in walk order, left, right, then start and end of each white; the
      // checks below index them in the same order.
      level.push_back(l->left_x);
      level.push_back(l->right_x);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        level.push_back(w->start);
        level.push_back(w->end);
      }
    }
    // Shear opposite to the correction: x - y / s.
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
      // This division truncates, while the correction rounds in its own way, so an exact return
      // cannot be expected and the check allows a difference of 1.
      auto sh = [&](int16_t& x) { x = int16_t(x - l->baseline / s); };
      sh(l->left_x);
      sh(l->right_x);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) sh(w->start), sh(w->end);
    }
    doc_page->skew = int16_t(s);
    doc_page->skew_applied = 0;
    fa_deskew_page(doc_page);
    EXPECT_EQ(doc_page->skew_applied, s);
    size_t i = 0;
    std::vector<int16_t> once;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
      auto chk = [&](int16_t x) {
        EXPECT_LE(std::abs(x - level[i]), 1) << s << " at " << i;
        ++i;
        once.push_back(x);
      };
      chk(l->left_x);
      chk(l->right_x);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) chk(w->start), chk(w->end);
    }
    // skew_applied now equals skew, so nothing is left to correct. The values must match those of
    // the first run exactly, without the tolerance.
    fa_deskew_page(doc_page);
    i = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
      EXPECT_EQ(l->left_x, once[i++]);
      EXPECT_EQ(l->right_x, once[i++]);
      for (KDL_DOC_WHITE* w = l->first_white; w; w = w->next) {
        EXPECT_EQ(w->start, once[i++]);
        EXPECT_EQ(w->end, once[i++]);
      }
    }
    doc_page_release();
  }
}

TEST(Deskew, AppliedSkewInterpolates) {
  KDL_DOC_REGION* g = lines_page({"ab cd"});
  ASSERT_NE(g, nullptr);
  KDL_DOC_LINE* l = g->first_line;
  l->baseline = 2000;
  l->first_white->start = 1000;
  doc_page->skew = 400;
  doc_page->skew_applied = 400;  // already applied: nothing changes
  fa_deskew_page(doc_page);
  EXPECT_EQ(l->first_white->start, 1000);
  // A skew of 3810 is treated as none: the white stays put at baseline 2000, and skew_applied
  // remains 0 and does not take the requested value.
  doc_page->skew = 3810;
  doc_page->skew_applied = 0;
  fa_deskew_page(doc_page);
  EXPECT_EQ(l->first_white->start, 1000);
  EXPECT_EQ(doc_page->skew_applied, 0);
  doc_page_release();
}

// ---- line fonts ----

void define_font(int i, int style, int size, int width = 254) {
  fa_fonts[i].column_width = width;
  fa_fonts[i].style = uint16_t(style);
  fa_fonts[i].point_size = uint16_t(size);
}

// Sets the region's font changes: (line index, position in the line, font).
struct Change {
  int line, pos, font;
};
// Entries are appended as given, without sorting or range checks, so a test can build out-of-order
// or out-of-line lists on purpose. They hang on one region-wide list; a line just points at the
// first and last entry of its own stretch.
void set_changes(KDL_DOC_REGION* g, int start, const std::vector<Change>& cs) {
  for (KDL_DOC_CHANGE* c = g->first_font_change; c;) {
    KDL_DOC_CHANGE* n = c->next;
    mem_free(c);
    c = n;
  }
  g->first_font_change = g->last_font_change = nullptr;
  std::vector<KDL_DOC_LINE*> lines;
  for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) {
    // Otherwise the lines would keep pointers to the entries freed above.
    l->first_font_change = l->last_font_change = nullptr;
    lines.push_back(l);
  }
  g->start_font = int16_t(start);
  for (const Change& c : cs) {
    auto* e = static_cast<KDL_DOC_CHANGE*>(fa_alloc(sizeof(KDL_DOC_CHANGE)));
    KDL_DOC_LINE* l = lines[size_t(c.line)];
    e->line = l;
    e->value = int16_t(c.font);
    e->position = int16_t(l->first_index + c.pos);
    if (g->last_font_change)
      g->last_font_change->next = e;
    else
      g->first_font_change = e;
    g->last_font_change = e;
    if (!l->first_font_change) l->first_font_change = e;
    l->last_font_change = e;
  }
}

TEST(LineFonts, MostCharactersLargestAndStyles) {
  session_begin();
  define_font(3, 1, 10);
  define_font(5, 1, 12);
  define_font(6, 2, 10);
  // The line font is the one with most characters, and the earlier font wins a tie: 7 and 7 give
  // font 3. largest_font goes by point size but needs three characters, so two of size 12 are
  // ignored. A style flag needs the whole line: ten bold characters followed by two roman ones
  // leave it unset.
  struct Case {
    const char* text;
    int start;
    std::vector<Change> changes;
    int line_font, largest;
    uint32_t flags;
  } cases[] = {
      {"aaaaaaaaaabbbb", 3, {{0, 10, 5}}, 3, 5, 0},
      {"aaaaaaaaaabbbbbbbbbbb", 3, {{0, 10, 5}}, 5, 5, 0},
      {"aaaaaaabbbbbbb", 3, {{0, 7, 5}}, 3, 5, 0},
      {"aaaaaaabb", 3, {{0, 7, 5}}, 3, 3, 0},    // two larger characters
      {"aaaaaabbb", 3, {{0, 6, 5}}, 3, 5, 0},    // three
      {"bbbbbbbbbbaa", 6, {{0, 10, 3}}, 6, 6, 0},  // bold then roman
      {"bbbbbb", 6, {}, 6, 6, DOC_LINE_BOLD},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = lines_page({c.text});
    ASSERT_NE(g, nullptr);
    define_font(3, 1, 10);
    define_font(5, 1, 12);
    define_font(6, 2, 10);
    set_changes(g, c.start, c.changes);
    fa_line_fonts(g);
    KDL_DOC_LINE* l = g->first_line;
    EXPECT_EQ(l->line_font, c.line_font) << c.text;
    EXPECT_EQ(l->largest_font, c.largest) << c.text;
    EXPECT_EQ(l->line_flags & (DOC_LINE_BOLD | DOC_LINE_ITALIC | DOC_LINE_UNDERLINED), c.flags)
        << c.text;
    doc_page_release();
  }
}

TEST(LineFonts, UnderlineMarks) {
  // Marks switch underlining on and off by turns, and the line counts as underlined if it is on
  // from the first character to the last. In {0, 3, 3} it goes off and on again at one position,
  // so nothing is left bare; {0, 3, 5} leaves characters 3 and 4 without it.
  struct Case {
    std::vector<int> marks;  // 'U' positions relative to the line's first index
    bool underlined;
  } cases[] = {{{0}, true}, {{0, 3}, false}, {{}, false}, {{2}, false}, {{0, 3, 3}, true},
               {{0, 3, 5}, false}};
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = lines_page({"abcdefgh"});
    ASSERT_NE(g, nullptr);
    KDL_DOC_LINE* l = g->first_line;
    for (int p : c.marks) {
      auto* m = static_cast<KDL_DOC_MARK*>(fa_alloc(sizeof(KDL_DOC_MARK)));
      m->letter = 'U';
      m->position = uint16_t(l->first_index + p);
      if (l->last_mark)
        l->last_mark->next = m;
      else
        l->first_mark = m;
      l->last_mark = m;
    }
    fa_line_fonts(g);
    EXPECT_EQ((l->line_flags & DOC_LINE_UNDERLINED) != 0, c.underlined) << c.marks.size();
    doc_page_release();
  }
}

// On random lines of valid fonts the line font is the font with most
// cells (the earliest on ties), counted by painting each cell.
TEST(LineFonts, LineFontMatchesAPainter) {
  std::mt19937 rng(40);
  for (int round = 0; round < 200; ++round) {
    KDL_DOC_REGION* g = lines_page({"abcdefghijklmnopqrst", "abcdefghij", "abcdefghijklmno"});
    ASSERT_NE(g, nullptr);
    for (int f = 1; f <= 4; ++f) define_font(f, 1, 10 + f);
    std::vector<Change> cs;
    int li = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++li) {
      int n = l->last_index - l->first_index + 1;
      int pos = 0;
      int k = int(rng() % 4);
      for (int i = 0; i < k; ++i) {
        pos += 1 + int(rng() % 5);
        if (pos >= n) break;
        cs.push_back({li, pos, 1 + int(rng() % 4)});
      }
    }
    const int start = 1 + int(rng() % 4);
    set_changes(g, start, cs);
    fa_line_fonts(g);
    // The painter.
    int font = start;
    // Neither the font nor this index is reset per line: a line without a change at its start
    // inherits the font in force at the end of the line before.
    size_t ci = 0;
    li = 0;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++li) {
      int counts[5] = {};
      std::vector<int> order;
      for (int p = l->first_index; p <= l->last_index; ++p) {
        while (ci < cs.size() && cs[ci].line == li &&
               g->first_line->first_index + 0 <= p &&
               [&] {
                 int k = 0;
                 KDL_DOC_LINE* x = g->first_line;
                 while (k < cs[ci].line) x = x->next, ++k;
                 return x->first_index + cs[ci].pos == p;
               }())
          font = cs[ci++].font;
        // Fonts are listed by first appearance, so the strict comparison below lets the earliest
        // one keep a tie.
        if (counts[font]++ == 0) order.push_back(font);
      }
      int best = order[0];
      for (int f : order)
        if (counts[f] > counts[best]) best = f;
      EXPECT_EQ(l->line_font, best) << round << " line " << li;
    }
    doc_page_release();
  }
}

// ---- font changes ----

std::string changes_of(const KDL_DOC_REGION* g) {
  std::string s = std::to_string(g->start_font);
  for (const KDL_DOC_CHANGE* c = g->first_font_change; c; c = c->next)
    s += " " + std::to_string(c->position) + ":" + std::to_string(c->value);
  return s;
}

// Every entry is owned by a line whose range holds it; ranges are
// contiguous; the list is in order and repeats no font.
void expect_invariants(const KDL_DOC_REGION* g, const char* what) {
  int16_t prev_font = g->start_font;
  const KDL_DOC_CHANGE* prev = nullptr;
  for (const KDL_DOC_CHANGE* c = g->first_font_change; c; prev = c, c = c->next) {
    EXPECT_NE(c->value, prev_font) << what << " " << changes_of(g);
    prev_font = c->value;
    if (prev) {
      EXPECT_LT(prev->position, c->position) << what << " " << changes_of(g);
    }
    ASSERT_NE(c->line, nullptr);
    const KDL_DOC_LINE* l = c->line;
    bool inside = false;
    // The search has to stop at the line's last entry, because next runs on into the entries of
    // the lines after it.
    for (const KDL_DOC_CHANGE* x = l->first_font_change; x; x = x->next) {
      if (x == c) inside = true;
      if (x == l->last_font_change) break;
    }
    EXPECT_TRUE(inside) << what;
  }
  EXPECT_EQ(g->last_font_change, prev);
}

TEST(FontChanges, CleanUpByCase) {
  session_begin();
  // The clean-up folds an entry at the region's first character into start_font, lets the later of
  // two at one position win, and drops repeats, font 0 and entries past the last line. The
  // undefined start font 9 gives way to the first valid change.
  struct Case {
    const char* name;
    int start;
    std::vector<Change> changes;
    std::string after;  // relative positions: start font, then pos:font
  } cases[] = {
      {"only entry at the first character", 1, {{0, 0, 2}}, "2"},
      {"two at one position", 1, {{1, 2, 3}, {1, 2, 4}}, "1 1:4"},
      {"font 4 after font 4", 1, {{0, 2, 4}, {1, 1, 4}}, "1 0:4"},
      {"a repeat of the start font", 1, {{0, 2, 1}, {1, 1, 3}}, "1 1:3"},
      {"after the last line", 1, {{0, 2, 3}, {4, 40, 2}, {4, 50, 1}}, "1 0:3"},
      {"outside its line moves to the next", 1, {{0, 20, 3}}, "1 1:3"},
      {"invalid font at the start", 9, {{0, 3, 2}, {1, 2, 3}}, "2 1:3"},
      {"font 0 on line 2, next on line 5", 1, {{1, 1, 0}, {4, 1, 3}}, "1 4:3"},
  };
  for (const Case& c : cases) {
    KDL_DOC_REGION* g = lines_page({"abcdef", "ghijkl", "mnopqr", "stuvwx", "yzabcd"});
    ASSERT_NE(g, nullptr);
    for (int f = 1; f <= 4; ++f) define_font(f, 1, 10);
    set_changes(g, c.start, c.changes);
    fa_font_changes_clean(doc_page);
    expect_invariants(g, c.name);
    // Start font, then owning line:font.
    std::string got = std::to_string(g->start_font);
    for (const KDL_DOC_CHANGE* e = g->first_font_change; e; e = e->next) {
      // The number before the colon is the index of the owning line, so "1 1:4" reads as start
      // font 1, then font 4 on the second line.
      int li = 0;
      for (KDL_DOC_LINE* l = g->first_line; l && l != e->line; l = l->next) ++li;
      got += " " + std::to_string(li) + ":" + std::to_string(e->value);
    }
    EXPECT_EQ(got, c.after) << c.name;
    doc_page_release();
  }
}

// Deleting an entry between two entries of one font deletes the second.
TEST(FontChanges, DeleteTakesTheRepeatWithIt) {
  KDL_DOC_REGION* g = lines_page({"abcdefghij", "klmno"});
  ASSERT_NE(g, nullptr);
  set_changes(g, 1, {{0, 2, 3}, {0, 4, 2}, {0, 6, 3}, {1, 1, 4}});
  KDL_DOC_CHANGE* c = g->first_font_change->next;
  // The pointer goes in by address and comes back on the next surviving entry. Without the 2, a 3
  // would follow a 3, so the second 3 goes as well and c lands on the 4 of the next line.
  fa_font_change_delete(g, &c);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 4);
  EXPECT_EQ(g->first_line->first_font_change, g->first_font_change);
  EXPECT_EQ(g->first_line->last_font_change, g->first_font_change);
  expect_invariants(g, "delete");
  // The last entry of a line and of the list.
  c = g->last_font_change;
  // With no entry after it c becomes null, and both the region's tail and the second line's two
  // pointers have to follow.
  fa_font_change_delete(g, &c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(g->last_font_change, g->first_font_change);
  EXPECT_EQ(g->first_line->next->first_font_change, nullptr);
  EXPECT_EQ(g->first_line->next->last_font_change, nullptr);
  doc_page_release();
}

// The class merge reads each entry's font before deleting it.
TEST(FontChanges, ClassMergeDeletesOneClass) {
  auto saved = fa_font_classes_differ;
  // Fonts 5 and 9 are one class; everything else differs.
  fa_font_classes_differ = [](int a, int b) {
    if (a == b) return 0;
    if ((a == 5 && b == 9) || (a == 9 && b == 5)) return 0;
    return 1;
  };
  KDL_DOC_REGION* g = lines_page({"abcdefghij"});
  ASSERT_NE(g, nullptr);
  // The 9 at 2 shares a class with start font 5 and goes. The 1 stays, the 9 at 6 differs from
  // that 1 and stays, and the 5 at 8 goes because it follows a 9. The surviving 9 is not rewritten
  // to 5.
  set_changes(g, 5, {{0, 2, 9}, {0, 4, 1}, {0, 6, 9}, {0, 8, 5}});
  fa_font_changes_merge_classes(doc_page);
  int16_t f0 = g->first_line->first_index;
  EXPECT_EQ(changes_of(g), "5 " + std::to_string(f0 + 4) + ":1 " + std::to_string(f0 + 6) + ":9");
  expect_invariants(g, "merge");
  fa_font_classes_differ = saved;
  doc_page_release();
}

// Random change lists: after every deletion and after the clean-up the
// list keeps its invariants; where every entry is valid, not 0 and inside
// its line, the font at every cell is unchanged by the clean-up.
TEST(FontChanges, RandomListsKeepTheirInvariants) {
  std::mt19937 rng(113);
  for (int round = 0; round < 300; ++round) {
    KDL_DOC_REGION* g = lines_page({"abcdefgh", "ijklmnop", "qrstuvwx", "yzabcdef"});
    ASSERT_NE(g, nullptr);
    for (int f = 1; f <= 5; ++f) define_font(f, 1, 10);
    // Even rounds build lists that already keep the rules, to show that cleaning alters no font.
    // Odd rounds break them, with offsets from -2 to 9 on lines of 8 characters and fonts from -1
    // to 6 where 1 to 5 are defined.
    const bool tidy = round % 2 == 0;
    std::vector<Change> cs;
    for (int li = 0; li < 4; ++li) {
      int pos = tidy ? 0 : -1;
      const int k = int(rng() % 3);
      for (int i = 0; i < k; ++i) {
        pos += tidy ? 1 + int(rng() % 3) : int(rng() % 4);
        if (tidy && pos > 7) break;
        const int font = tidy ? 1 + int(rng() % 5) : int(rng() % 8) - 1;
        cs.push_back({li, tidy ? pos : int(rng() % 12) - 2, font});
      }
    }
    // Remove repeats in the tidy lists so they start consistent.
    if (tidy) {
      std::vector<Change> t;
      // Starts at 1 because a tidy list is set up below with start font 1, which makes a first
      // change to 1 a repeat as well.
      int prev = 1;
      for (const Change& c : cs)
        if (c.font != prev) t.push_back(c), prev = c.font;
      cs = t;
    }
    set_changes(g, tidy ? 1 : int(rng() % 6), cs);
    std::vector<int16_t> before;
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
      for (int p = l->first_index; p <= l->last_index; ++p)
        before.push_back(fa_font_at_pos(g, int16_t(p)));
    if (!tidy) {
      // A few single deletions first.
      for (int d = 0; d < 2 && g->first_font_change; ++d) {
        KDL_DOC_CHANGE* c = g->first_font_change;
        for (int s = int(rng() % 3); s > 0 && c->next; --s) c = c->next;
        fa_font_change_delete(g, &c);
        for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
          if (l->first_font_change) {
            ASSERT_NE(l->last_font_change, nullptr);
          }
      }
    }
    fa_font_changes_clean(doc_page);
    expect_invariants(g, tidy ? "tidy" : "noisy");
    for (const KDL_DOC_CHANGE* c = g->first_font_change; c; c = c->next)
      EXPECT_FALSE(fa_pos_outside_line(c->line, c->position)) << round;
    // Noisy rounds are left out, since cleaning them moves or drops entries and may change the
    // font of a cell.
    if (tidy) {
      size_t i = 0;
      for (KDL_DOC_LINE* l = g->first_line; l; l = l->next)
        for (int p = l->first_index; p <= l->last_index; ++p)
          EXPECT_EQ(fa_font_at_pos(g, int16_t(p)), before[i++]) << round << " at " << p;
    }
    doc_page_release();
  }
}

}  // namespace
