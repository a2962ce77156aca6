// Style files: the description and state form written from the model, the
// reader, and the round trip between them.
#include "text_support.h"

#include <output/style.h>

#include <format/relations.h>
#include <format/tabs.h>
#include <recog/lang.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

// Checks the style writer and reader by building a small document model in the globals doc_info
// and fa_fonts, writing it out and comparing the text. D_GetFAOutput turns the model into waiting
// bytes and D_GetFAData drains them, while load passes text to D_LoadStyle, which fills the same
// globals again. Since reader, writer and builders share this state, the fixture starts a session
// before a test and clears the model after it. Round trips write, clear, load and write again,
// then compare the two texts. Reader errors show up in fatal_code, not in the return value, so
// tests call fatal_reset before the step they check.
static ::testing::Environment* const kEnv = format_env_register();

namespace {

// Scale flag 0 selects letter paper and 1 selects A4, so a test that wants A4 sets the flag itself
// after this has run.
void style_session() {
  text_session(1);
  out_fa_output_reset(0);
  doc_info.scale_flag = 0;
  doc_info.scale_factor = 100;
}

// The bytes D_GetFAOutput leaves waiting, drained through D_GetFAData.
std::string style_text(int mode, int32_t* rc = nullptr) {
  const int32_t n = D_GetFAOutput(mode);
  if (rc) *rc = n;
  // A negative code or an empty result gives an empty string without touching D_GetFAData, so a
  // caller who cares about the difference must pass rc.
  if (n <= 0) return std::string();
  BufIop out;
  // One drain must return the full count that D_GetFAOutput announced, which ties the two entry
  // points together whenever a test fetches text.
  EXPECT_EQ(D_GetFAData(&out.iop), n);
  return out.text();
}

// Matches a whole line. The newline put in front lets the very first line match too, and the one
// behind keeps PPDID=1 from matching PPDID=10.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Fills one slot of the global font table. The measures, pitch, style and flags are fixed, so
// tests vary just the name, column width, line height and point size. A point size of 0 leaves the
// writer to work one out.
void font_define(int i, const char* name, int32_t colw, int16_t lineh, uint16_t pt) {
  KDL_FONT_ENTRY& f = fa_fonts[i];
  snprintf(f.name, sizeof f.name, "%s", name);
  f.column_width = colw;
  f.line_height = lineh;
  f.measure1 = 30;
  f.measure2 = 20;
  f.pitch = 10;
  f.style = 2;
  f.flags = 1;
  f.point_size = pt;
  f.width = 100;
}

// Gives the measure two samples, v and v + 4, so written values come from more than one number.
// The reference count is left alone: whoever stores the pointer in a descriptor must raise
// perm_refs, as slot_set does.
KDL_PERMFZ* measure(int kind, int16_t v, int font) {
  KDL_PERMFZ* m = fa_permfz_get(v, kind, font);
  fa_permfz_add(int16_t(v + 4), m);
  return m;
}

KDL_PPD* ppd_add(int type, int font) {
  auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init(p, type);
  // Ids come from the counter that tpd_add uses too, so paragraph and table descriptors never
  // share an id within a model, and the first one built gets 1.
  p->compid = int16_t(++doc_info.descriptor_counter);
  // This is the number that comes out as COUNT=3 in the description.
  p->inst = 3;
  p->primfont = int16_t(font);
  p->mnspbelow = 12;
  // Justification is set for normal paragraphs; the other types get -2, the value these tests also
  // use for a flag that is not set.
  p->jrule = type == FA_NORMAL ? FA_FLUSH : -2;
  // Appends at the tail, so list order is the order of creation and ppd_head stays the descriptor
  // with the lowest id.
  p->prev = doc_info.ppd_tail;
  if (doc_info.ppd_tail)
    doc_info.ppd_tail->next = p;
  else
    doc_info.ppd_head = p;
  doc_info.ppd_tail = p;
  return p;
}

// Stores the pointer and counts the reference together, so perm_refs stays in step with the number
// of slots that point to the measure.
void slot_set(KDL_PPD* p, int slot, KDL_PERMFZ* m) {
  p->ppdfz[slot] = m;
  m->perm_refs++;
}

// Two fonts, measures of several kinds, three descriptors, page values.
void model_build() {
  font_define(1, "Times Roman", 2540, 42, 10);
  font_define(2, "Helvetica", 2117, 50, 12);
  KDL_PPD* a = ppd_add(FA_NORMAL, 1);
  slot_set(a, 0, measure(0, 42, 1));
  slot_set(a, 1, measure(1, 300, 1));
  slot_set(a, 2, measure(2, 400, 1));
  a->underlined = 1;
  KDL_PPD* b = ppd_add(FA_CENTERED, 2);
  slot_set(b, 0, measure(0, 50, 2));
  slot_set(b, 1, measure(1, 900, 2));
  KDL_PPD* c = ppd_add(FA_NORMAL, 2);
  slot_set(c, 1, measure(1, 600, 2));
  slot_set(c, 3, measure(3, 700, 2));
  slot_set(c, 5, measure(5, 1500, 2));
  c->jrule = FA_RAGGED;
  c->bullet = 1;
  // This measure belongs to no descriptor. It checks that the state form writes measures from
  // their lists, and its u value is the one looked for as "u=3".
  measure(7, 800, 1)->u = 3;
  doc_info.cfont = 1;
  doc_info.pv_primfont = 2;
  doc_info.pgwd = 2100;
  doc_info.pght = 2970;
  doc_info.pgTopMarg = 100;
  doc_info.pgBotMarg = 2800;
  doc_info.pgLMarg = 200;
  doc_info.pgRMarg = 1900;
  doc_info.bi = 1;
  // These three page values point to measures that descriptors already own, so the state form has
  // to write them as references, a kind and an id, instead of as numbers of their own.
  doc_info.cfz_bpvsp = a->ppdfz[0];
  doc_info.bi_lmarg = a->ppdfz[2];
  doc_info.bi_rmarg = c->ppdfz[3];
}

// The description closes with a capital END and the state form with a small end, so the first END
// line is the border. The 5 skips that line with its two newlines. Text that stops at END gives an
// empty string.
std::string state_part(const std::string& text) {
  const size_t at = text.find("\nEND\n");
  return at == std::string::npos ? std::string() : text.substr(at + 5);
}

// Returns the reader's own result, which is 0 even for the malformed texts below; look at
// fatal_code to learn whether the text was accepted.
int32_t load(const std::string& text) {
  BufIop in(0, text);
  return D_LoadStyle(&in.iop);
}

// Empties the model, font table and document state, so that what a later load produces can come
// from the text alone. Tests call it midway and the fixture calls it again at the end, so it has
// to work on a model that is already empty.
void model_clear() {
  style_model_clear();
  fa_font_table_reset();
  fa_state_reset(&doc_info);
  doc_info.scale_flag = 0;
  doc_info.scale_factor = 100;
}

int count_ppds() {
  int n = 0;
  for (KDL_PPD* p = doc_info.ppd_head; p; p = p->next) n++;
  return n;
}
// Measures are chained through link, not next, with a separate chain for each index of
// measure_lists.
int count_measures(int list) {
  int n = 0;
  for (KDL_PERMFZ* m = doc_info.measure_lists[list]; m; m = m->link) n++;
  return n;
}

// A tab descriptor of n stops at 400, 800, ... with the stop types in turn
// left, decimal, right, centre; stop i spans columns 100 i + 10 .. 100 i + 90.
KDL_TPD* tpd_add(int font, int n) {
  auto* t = static_cast<KDL_TPD*>(fa_alloc(sizeof(KDL_TPD)));
  fa_tpd_init(t);
  t->compid = int16_t(++doc_info.descriptor_counter);
  t->inst = 2;
  t->primfont = int16_t(font);
  t->ivspfz = measure(0, 42, font);
  // The line spacing measure is held by this descriptor, so its reference is counted here just as
  // for the stops below.
  t->ivspfz->perm_refs++;
  static const int16_t kTypes[4] = {FA_TAB_LEFT, FA_TAB_DECIMAL, FA_TAB_RIGHT, FA_TAB_CENTRE};
  for (int i = 0; i < n; i++) {
    auto* s = static_cast<KDL_TABSTOP*>(fa_alloc(sizeof(KDL_TABSTOP)));
    fa_tabstop_init(s);
    s->tstype = kTypes[i % 4];
    s->measure = measure(7, int16_t(400 * (i + 1)), font);
    s->measure->u = s->tstype;
    s->measure->perm_refs++;
    // The counters get distinct small numbers, so a swapped pair of fields in the written text
    // shows up. For stop 0 the line reads "1 2", for stop 1 "2 3".
    s->tsmxtancur = int16_t(i + 1);
    s->tsmxtacur = int16_t(i + 2);
    // All stops carry these four values, but the description prints them for the decimal stop
    // alone: "2 3 3 4 5 6" against "1 2" for the left one.
    s->dtsmxccncur = 3, s->dtsmxcccur = 4, s->dtsmxrtncur = 5, s->dtsmxrtcur = 6;
    s->lfcol = int16_t(100 * i + 10);
    s->rtcol = int16_t(100 * i + 90);
    s->maxnextcol = int16_t(i % 3);
    // maxnextcol is the last valid index, not a count, hence the <=. Stop 2 has maxnextcol 2 and
    // so three pairs: 10 20, 11 21 and 12 22.
    for (int k = 0; k <= s->maxnextcol; k++) {
      s->maxbetweencur[k] = int16_t(10 + k);
      s->maxbetweenncur[k] = int16_t(20 + k);
    }
    // Just the second stop gets a leader, so a test can check both that the leader line appears
    // and that it appears once.
    if (i == 1) s->leader[0] = 46;
    t->stops[t->count++] = s;
  }
  t->prev = doc_info.tpd_tail;
  if (doc_info.tpd_tail)
    doc_info.tpd_tail->next = t;
  else
    doc_info.tpd_head = t;
  doc_info.tpd_tail = t;
  return t;
}

// A session relation of ncols columns 100 wide from `left`, at the list's end.
KDL_RELATION* relation_add(int ncols, int16_t left, std::initializer_list<KDL_TPD*> tpds) {
  KDL_RELATION* r = fa_rel_new();
  // Fills the relation's side of the link. The pointer from a descriptor back to its relation is
  // not set here.
  for (KDL_TPD* t : tpds) r->tpds[r->ntpds++] = t;
  r->ncols = uint16_t(ncols);
  for (int c = 0; c < ncols; c++) {
    r->lfedge[c] = int16_t(left + 100 * c);
    // A column ends 5 units before the next one begins: with left 0 the edges are 0 to 95, 100 to
    // 195 and so on. The edges are 16 bits wide, which limits left and ncols together.
    r->rtedge[c] = int16_t(left + 100 * c + 95);
  }
  // The document state holds the relation ends as untyped pointers, so they need a cast before
  // next and prev can be reached.
  auto* tail = static_cast<KDL_RELATION*>(doc_info.relation_tail);
  r->prev = tail;
  if (tail)
    tail->next = r;
  else
    doc_info.relation_head = r;
  doc_info.relation_tail = r;
  return r;
}

// The text between the first line `from` and the line `to` after it
// (both included), or "" when not there.
std::string section(const std::string& text, const std::string& from, const std::string& to,
                    size_t start = 0) {
  // The newline put in front shifts the searched string by one, so the position of the newline
  // found there is the position of the line's first character in text. That is why a can be used
  // on text directly, and why a section that begins exactly at start is still found.
  const size_t a = ("\n" + text).find("\n" + from + "\n", start);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find("\n" + to + "\n", a);
  // b is the newline before the closing line; adding that newline, the line and its own newline
  // gives the + 2.
  return b == std::string::npos ? std::string() : text.substr(a, b + to.size() + 2 - a);
}

// The model lives in globals, so a test that left descriptors, fonts or scale settings behind
// would change the text written by the next one.
class Style : public ::testing::Test {
 protected:
  void SetUp() override { style_session(); }
  void TearDown() override { model_clear(); }
};

}  // namespace

// The boxes are in points with a margin of 72. Letter is 612 by 792, so its far edges are 540 and
// 720; A4 rounds to 595 by 842, giving 523 and 770. LTMARG has the two far edges exchanged.
TEST_F(Style, NoAnalysedPageWritesTheDefaultPage) {
  struct Case {
    int flag;
    const char* paper;
    const char* pt;
    const char* lt;
  } cases[] = {{0, "PAGESIZE=LETTER", "PTMARG=72 72 540 720", "LTMARG=72 72 720 540"},
               {1, "PAGESIZE=A4", "PTMARG=72 72 523 770", "LTMARG=72 72 770 523"}};
  for (const Case& c : cases) {
    doc_info.scale_flag = uint16_t(c.flag);
    const std::string t = style_text(0);
    EXPECT_EQ(t.substr(0, 16), "VERSION=FA0.10X\n");
    EXPECT_TRUE(has_line(t, c.paper)) << t;
    EXPECT_TRUE(has_line(t, c.pt)) << t;
    EXPECT_TRUE(has_line(t, c.lt)) << t;
    EXPECT_TRUE(has_line(t, "SCALING=100")) << t;
    EXPECT_TRUE(has_line(t, "DECSEP=.")) << t;
    EXPECT_TRUE(has_line(t, "THOUSEP=,")) << t;
    EXPECT_EQ(t.substr(t.size() - 4), "END\n");
  }
}

// Lengths are tenths of a millimetre: letter is 2159 by 2794 and the A4 long side 2970. The 127 is
// taken off a paper side for both margins together. The 4000 wide case gives (100 * 2843 + 2000) /
// 4000 = 71, where the 2000 rounds to the nearest percent.
TEST_F(Style, PageGeometryByCase) {
  struct Case {
    STYLE_LAYOUT_STATS s;
    int flag;
    int paper;
    int32_t scaling;
  } cases[] = {
      // wider than the A4 short side holds: A3, the smaller ratio
      {{1, 1, 1, 2600, 2700, 0, 0, 0, 2600, 2700, 300, 300}, 1, 3, 100},
      // far wider than A3: scaled down
      {{1, 1, 1, 4000, 2000, 0, 0, 0, 4000, 2000, 300, 300}, 1, 3, (100 * (2970 - 127) + 2000) / 4000},
      // letter content longer than letter: legal
      {{2, 2, 2, 1800, 3200, 0, 0, 0, 1800, 3200, 100, 100}, 0, 2, 100},
      // fits letter
      {{2, 2, 2, 1500, 2000, 0, 0, 0, 1500, 2000, 100, 100}, 0, 1, 100},
  };
  for (const Case& c : cases) {
    // The scaling goes in and out through this variable: it starts at 100 and must hold the chosen
    // percentage afterwards, as the writer keeps it between calls.
    int32_t kept = 100;
    STYLE_GEOMETRY g;
    style_page_geometry(&c.s, c.flag, &kept, &g);
    EXPECT_EQ(g.paper, c.paper);
    EXPECT_EQ(g.scaling, c.scaling);
    EXPECT_EQ(kept, c.scaling);
  }
  // Two kind-1 pages are centred; the other box is kind 1's turned.
  STYLE_LAYOUT_STATS s{2, 2, 2, 1500, 2000, 0, 0, 0, 1500, 2000, 100, 100};
  int32_t kept = 100;
  STYLE_GEOMETRY g;
  style_page_geometry(&s, 0, &kept, &g);
  // Centring 2000 on 2794 leaves 397 before and puts the end at 2397. Across, 1500 on 2159 leaves
  // 329. The turned box ends at 2397 + 2159 - 2794 = 1762, keeping the same distance from the
  // paper's edge.
  EXPECT_EQ(g.kind1_box[1], (2794 - 2000) / 2);
  EXPECT_EQ(g.kind1_box[2], (2794 - 2000) / 2 + 2000);
  EXPECT_EQ(g.kind1_box[0], (2159 - 1500) / 2);
  EXPECT_EQ(g.other_box[2], g.kind1_box[2] + 2159 - 2794);
  // One page: the averaged edges, raised to 64, bottom at most L - 64.
  STYLE_LAYOUT_STATS one{1, 1, 1, 1500, 2900, 0, 0, 0, 1500, 2900, 10, 10};
  style_page_geometry(&one, 0, &kept, &g);
  EXPECT_EQ(g.paper, 1);
  // (100 * 2667 + 1450) / 2900 = 92, so a page slightly too long stays on letter and shrinks. The
  // 3200 long case above would have needed about 83 percent and moved to legal instead.
  EXPECT_EQ(g.scaling, (100 * (2794 - 127) + 1450) / 2900);
  EXPECT_EQ(g.kind1_box[1], 64);
  EXPECT_EQ(g.kind1_box[0], 64);
  EXPECT_EQ(g.kind1_box[2], 2794 - 64);
}

TEST_F(Style, FontsAndPointSizes) {
  // An empty name and a point size of 0 make the writer supply both. The other numbers are
  // converted to points: 42 * 72 / 254 = 11.9 gives LINEH=12, and 2540, held in hundredths, gives
  // 7.2 and so COLW=7.
  font_define(3, "", 2540, 42, 0);
  std::string t = style_text(0);
  EXPECT_TRUE(has_line(t, "FONTID=3")) << t;
  EXPECT_TRUE(has_line(t, "NAME=<UN-NAMED>")) << t;
  EXPECT_TRUE(has_line(t, "PTSIZE=9")) << t;
  EXPECT_TRUE(has_line(t, "STYLE=BOLD")) << t;
  EXPECT_TRUE(has_line(t, "COLW=7")) << t;
  EXPECT_TRUE(has_line(t, "LINEH=12")) << t;
  // The nearest sized entry, lower index first.
  font_define(1, "a", 2540, 42, 20);
  // Entries 1 and 5 are both two places away from entry 3, so this is a true tie and the result
  // shows which side wins.
  font_define(5, "b", 2540, 42, 30);
  // A negative pitch is written as the word VAR, not as a number.
  fa_fonts[3].pitch = -4;
  t = style_text(0);
  EXPECT_TRUE(has_line(t, "PTSIZE=19")) << t;
  EXPECT_TRUE(has_line(t, "PITCH=VAR")) << t;
}

// Arguments 0, 1 and 2 give the forms the test calls six, five and four. The first two end at END;
// the third goes on with the state form, so the description checks run on the first and the permfz
// checks on the last.
TEST_F(Style, ModesSixFiveAndFour) {
  model_build();
  const std::string six = style_text(0);
  EXPECT_EQ(six.find("ALIAS"), std::string::npos);
  EXPECT_EQ(six.substr(six.size() - 4), "END\n");
  EXPECT_TRUE(has_line(six, "PPDID=1"));
  EXPECT_TRUE(has_line(six, "TYPE=NORMAL"));
  EXPECT_TRUE(has_line(six, "TYPE=CENTERED"));
  EXPECT_TRUE(has_line(six, "JUST=FLUSH"));
  EXPECT_TRUE(has_line(six, "JUST=RAGGED"));
  EXPECT_TRUE(has_line(six, "UNDERLINED"));
  EXPECT_TRUE(has_line(six, "BULLET"));
  EXPECT_TRUE(has_line(six, "COUNT=3"));
  const std::string five = style_text(1);
  EXPECT_EQ(five.substr(five.size() - 4), "END\n");
  const std::string four = style_text(2);
  const std::string state = state_part(four);
  EXPECT_FALSE(state.empty());
  EXPECT_EQ(state.substr(state.size() - 4), "end\n");
  EXPECT_TRUE(has_line(state, "permfztype=0"));
  EXPECT_TRUE(has_line(state, "    u=3"));
  // The six numbers are measure ids by slot, with 0 for an empty slot. The first descriptor fills
  // slots 0 to 2, and its third id, 4, comes back in bi_lmarg=2 4 because both point to the same
  // measure; the 2 there is its kind.
  EXPECT_TRUE(has_line(state, "  ppdfz=2 5 4 0 0 0"));
  EXPECT_TRUE(has_line(state, "bi_lmarg=2 4"));
  EXPECT_EQ(five.find("permfz"), std::string::npos);
}

TEST_F(Style, AliasLinesInModeFive) {
  model_build();
  // A fourth descriptor like the first: its alias root.
  KDL_PPD* d = ppd_add(FA_NORMAL, 1);
  // Sharing the very same measures makes the new descriptor equal to the first, and slot_set
  // counts the extra references.
  for (int i = 0; i < 3; i++) slot_set(d, i, doc_info.ppd_head->ppdfz[i]);
  KDL_PPD* root = fa_ppd_alias_root(d);
  const std::string five = style_text(1);
  // The root may be null, in which case no alias line is demanded. The check below holds either
  // way: argument 0 writes no alias.
  if (root) {
    EXPECT_TRUE(has_line(five, "ALIAS=" + std::to_string(root->compid))) << five;
  }
  EXPECT_EQ(style_text(0).find("ALIAS"), std::string::npos);
}

TEST_F(Style, EntryWritesADescriptorOnce) {
  model_build();
  // The marks remember which descriptors were written. Without a reset here, what an earlier write
  // marked could suppress the first entry too.
  style_marks_reset();
  style_write_entry(2, 6);
  style_write_entry(2, 6);
  // There is no descriptor 99, and asking for it must not disturb the entry already waiting or add
  // a second header.
  style_write_entry(99, 6);
  BufIop out;
  ASSERT_GT(D_GetFAData(&out.iop), 0);
  const std::string t = out.text();
  EXPECT_EQ(t.find("PPDID=2"), t.rfind("PPDID=2"));
  EXPECT_NE(t.find("PPDID=2"), std::string::npos);
  EXPECT_EQ(t.find("VERSION="), t.rfind("VERSION="));
}

TEST_F(Style, DecimalSeparatorFromValue35) {
  // The value is three bytes long, yet DECSEP shows the comma alone: the first byte is the
  // separator.
  TAGOBJ dec{35, 0, 3, const_cast<char*>(",;x")};
  TAGOBJ th{36, 0, 1, const_cast<char*>("'")};
  ASSERT_EQ(eng_opt_set(&dec, eng_value_table), 0);
  ASSERT_EQ(eng_opt_set(&th, eng_value_table), 0);
  const std::string t = style_text(0);
  EXPECT_TRUE(has_line(t, "DECSEP=,")) << t;
  EXPECT_TRUE(has_line(t, "THOUSEP='")) << t;
  // Engine values are not part of what model_clear resets, so they are emptied here with zero
  // length values; otherwise later tests would see these separators.
  TAGOBJ none{35, 0, 0, nullptr}, none2{36, 0, 0, nullptr};
  eng_opt_set(&none, eng_value_table);
  eng_opt_set(&none2, eng_value_table);
}

// A write must leave no mark or scaling behind that alters the next one. Without page layouts,
// both writes therefore give the same text.
TEST_F(Style, SecondWriteGivesTheDefaults) {
  const std::string a = style_text(0);
  const std::string b = style_text(0);
  EXPECT_EQ(a, b);
}

TEST_F(Style, RoundTripOfTheStateForm) {
  model_build();
  // The state form carries no underline, superscript or bullet flags.
  for (KDL_PPD* p = doc_info.ppd_head; p; p = p->next) p->underlined = p->bullet = -2;
  const std::string first = style_text(2);
  model_clear();
  fatal_reset();
  EXPECT_EQ(load(first), 0);
  EXPECT_EQ(fatal_code(), 0);
  EXPECT_EQ(count_ppds(), 3);
  EXPECT_EQ(fa_fonts[1].column_width, 2540);
  EXPECT_STREQ(fa_fonts[2].name, "Helvetica");
  const std::string second = style_text(2);
  // Comparing the full text covers ids, references and list order at once, including fields that
  // have no check of their own here.
  EXPECT_EQ(first, second);
}

TEST_F(Style, EntriesAndTheirCodes) {
  EXPECT_EQ(D_GetFAOutput(7), STYLE_BAD_MODE);
  BufIop out;
  EXPECT_EQ(D_GetFAData(&out.iop), STYLE_NOTHING_WAITING);
  const int32_t n = D_GetFAOutput(0);
  ASSERT_GT(n, 20);
  // An argument of -1 writes nothing new and reports how many bytes are waiting, so it can be
  // asked before draining.
  EXPECT_EQ(D_GetFAOutput(-1), n);
  // Drained in pieces through a small fixed record.
  std::string all;
  // The bound keeps a drain that never reports its end from hanging the test. With 16 bytes a
  // round and more than 20 waiting, at least two rounds are needed, so the position must be kept
  // between calls.
  for (int round = 0; round < 1000; round++) {
    BufIop small(16);
    const int32_t r = D_GetFAData(&small.iop);
    if (r == STYLE_NOTHING_WAITING) break;
    EXPECT_LE(r, 16);
    all += small.text();
  }
  EXPECT_EQ(int32_t(all.size()), n);
  EXPECT_EQ(out_style_waiting(), -1);
  EXPECT_EQ(all.substr(0, 8), "VERSION=");
}

TEST_F(Style, MalformedStyles) {
  // The head is a complete description, so whatever a row appends is read as the state form. Code
  // 16 marks malformed content and 23 a version line that is absent in form or different in value.
  const std::string head = "VERSION=FA0.10X\nPAGESIZE=LETTER\nEND\n";
  // The counts tell how much of the model survives a failed load. A descriptor with primfont=64
  // raises 16 but stays in the list, while a first measure with id=2 is not kept, since ids must
  // begin at 1.
  struct Case {
    std::string text;
    int code;
    int ppds;
    int measures0;
  } cases[] = {
      {"VERSION=FA0.10X\nPPDID=1\n", 16, 0, 0},
      {head, 0, 0, 0},
      {"VERSION\nEND\nend\n", 23, 0, 0},
      {"VERSION=FA0.11X\nEND\nend\n", 23, 0, 0},
      {head + "permfztype=0\n  permfz\n    id=2\n  endpermfz\nendpermfztype\nend\n", 16, 0, 0},
      {head + "permfztype=0\n  permfz\n    id=1\n    fztype=0\n  endpermfz\nendpermfztype\nend\n", 0, 0, 1},
      {head + "tpd\n  tabstop\n    tstype=1\n    ts=0\nendtpd\nend\n", 16, 0, 0},
      {head + "tpd\n  tabstop\n    ts=0\n    tstype=1\n    tsmxtancur=1\n    tsmxtacur=1\n"
              "    dtsmxccncur=1\n    dtsmxcccur=1\n    dtsmxrtncur=1\n    dtsmxrtcur=1\n"
              "    maxnextcol=0\n    maxbetweenncur=0  \n    maxbetweencur=0  \n  lfcol=0  \n"
              "  rtcol=0  \nendtpd\nend\n", 0, 0, 0},
      {head + "abcdefghijklmnopq=1\nend\n", 16, 0, 0},
      {head + "# comment\n   \nppd\n  compid=4\n\n#x\nendppd\nend\n", 0, 1, 0},
      {head + "ppd\n  primfont=64\nendppd\nend\n", 16, 1, 0},
      {head + "ppd\n  primfont=-7\nendppd\nend\n", 16, 1, 0},
      {head + "cfont=99\nend\n", 16, 0, 0},
      {head + "pv_primfont=-1\nend\n", 16, 0, 0},
      {head + "cfz_bpvsp=-1 1\nend\n", 16, 0, 0},
      {head + "cfz_bpvsp=0 1\nend\n", 16, 0, 0},
      {head + "permfztype=0\n  permfz\n    id=1\n    font=70\n  endpermfz\nendpermfztype\nend\n", 16, 0, 1},
      {head + "permfztype=0\n  permfz\n    id=1\n    fztype=-1\n  endpermfz\nendpermfztype\nend\n", 16, 0, 1},
      {head + "relation\n  ncols=-1\nendrelation\nend\n", 16, 0, 0},
      {head + "relation\n  ntpds=5000\nendrelation\nend\n", 16, 0, 0},
      {head + "tpd\n  tabstop\n    ts=0\n    tstype=1\n    tsmxtancur=1\n    tsmxtacur=1\n"
              "    dtsmxccncur=1\n    dtsmxcccur=1\n    dtsmxrtncur=1\n    dtsmxrtcur=1\n"
              "    maxnextcol=-1\nendtpd\nend\n", 16, 0, 0},
      {head + "pgwd=123456789012345\nend\n", 16, 0, 0},
      {head + "font\n  id=5\n  name=New Century Schoolbook\nendfont\nend\n", 0, 0, 0},
  };
  // A failed load can leave descriptors or measures behind, so both the model and the error code
  // are cleared before the next row.
  for (const Case& c : cases) {
    model_clear();
    fatal_reset();
    EXPECT_EQ(load(c.text), 0);
    EXPECT_EQ(fatal_code(), c.code) << c.text;
    EXPECT_EQ(count_ppds(), c.ppds) << c.text;
    EXPECT_EQ(count_measures(0), c.measures0) << c.text;
  }
  model_clear();
  load(head + "font\n  id=5\n  name=Old  Style Serif\nendfont\nend\n");
  // The double space must survive: a font name is the rest of the line as it stands, not a list of
  // words. The next check shows that reading a font sets its flags to 1 though the text has no
  // such line.
  EXPECT_STREQ(fa_fonts[5].name, "Old  Style Serif");
  EXPECT_EQ(fa_fonts[5].flags, 1);
  model_clear();
  load(head + "pgwd=2100\nend\n");
  EXPECT_EQ(doc_info.pgwd, 2100);
  // 2147483648 is past 32 bits; -2147483648 is not.
  model_clear();
  fatal_reset();
  load(head + "pgwd=2147483648\nend\n");
  EXPECT_EQ(fatal_code(), 16);
  fatal_reset();
  load(head + "pgwd=-2147483648\nend\n");
  EXPECT_EQ(fatal_code(), 0);
}

TEST_F(Style, LongLinesReadWithinTheBuffer) {
  std::string text = "VERSION=FA0.10X\nEND\npgwd=";
  // Far more digits than a number or a line can hold must end in code 16, with the reader still
  // returning normally.
  text += std::string(5000, '1');
  text += "\nend\n";
  fatal_reset();
  EXPECT_EQ(load(text), 0);
  EXPECT_EQ(fatal_code(), 16);
  // A line of 80 edges fits the reader.
  std::string rel = "VERSION=FA0.10X\nEND\nrelation\n  ncols=80\n  lfedge=";
  // Five digits and two spaces make 7 characters an edge, so the line is 560 characters long plus
  // its key. The values stay below 32767, so they fit the 16 bit edges.
  for (int i = 0; i < 80; i++) rel += std::to_string(10000 + i) + "  ";
  rel += "\nendrelation\nend\n";
  fatal_reset();
  load(rel);
  EXPECT_EQ(fatal_code(), 0);
  // A written line past the limit is dropped with 2/20.
  fatal_reset();
  // The length equals the limit itself, so the longest line that can be written is shorter than
  // STYLE_LINE_MAX. Nothing may be left waiting from the dropped line.
  style_put_line(std::string(STYLE_LINE_MAX, 'x').c_str());
  EXPECT_EQ(fatal_code(), STYLE_ERR_LINE);
  EXPECT_EQ(out_style_waiting(), -1);
  out_fa_output_reset(-1);
}

TEST_F(Style, RelationsAndTableDescriptors) {
  font_define(1, "Times Roman", 2540, 42, 10);
  KDL_TPD* a = tpd_add(1, 3);
  KDL_TPD* b = tpd_add(1, 1);
  relation_add(3, 0, {a, b});
  const std::string t = style_text(2);
  // The description: columns in points, the relation's descriptors as tables.
  const std::string rel = section(t, "RELATION_BEGIN", "RELATION_END");
  EXPECT_EQ(rel,
            "RELATION_BEGIN\n\nCOLUMN_POS=0 27\nCOLUMN_POS=28 55\nCOLUMN_POS=57 84\n"
            "PPDID=1\nTYPE=TABLE\nCOUNT=2\nFONT=1\nLINESP=2 12\n"
            "TABSTOP=32 114 LEFT 1 2 0 0  10 20  0\n"
            "TABSTOP=63 227 DECIMAL 2 3 3 4 5 6 1 1  10 20  1\n        11 21\n"
            "TABSTOP=95 341 RIGHT 3 4 2 2  10 20  2\n        11 21  12 22\n"
            "PPDID=2\nTYPE=TABLE\nCOUNT=2\nFONT=1\nLINESP=2 12\n"
            "TABSTOP=32 114 LEFT 1 2 0 0  10 20  0\nRELATION_END\n")
      << t;
  EXPECT_NE(t.find("RELATION_END\n\n\nEND\n"), std::string::npos) << t;
  // The state form: stops, a leader line only where there is a leader, the
  // relation's ids and edges.
  const std::string state = state_part(t);
  const std::string tpd = section(state, "tpd", "endtpd");
  EXPECT_NE(tpd.find("  tabstop\n    ts=2\n    tstype=3\n    leader=46 0\n    tsmxtancur=2\n"), std::string::npos)
      << tpd;
  // Looking for a second "leader" after the first proves that the two stops without one wrote no
  // line at all, not even an empty one.
  EXPECT_EQ(tpd.find("leader", tpd.find("leader") + 1), std::string::npos) << tpd;
  EXPECT_NE(tpd.find("    maxnextcol=2\n    maxbetweenncur=20  21  22  \n    maxbetweencur=10  11  12  \n"),
            std::string::npos);
  EXPECT_NE(tpd.find("  lfcol=10  110  210  \n  rtcol=90  190  290  \nendtpd\n"), std::string::npos) << tpd;
  EXPECT_EQ(section(state, "relation", "endrelation"),
            "relation\n  ntpds=2\n  reltpd=1 2 \n  ncols=3\n  lfedge=0  100  200  \n"
            "  rtedge=95  195  295  \nendrelation\n");
  // relation_add does not set this back pointer, so it was made during the write above.
  EXPECT_EQ(a->relation, doc_info.relation_head);
}

TEST_F(Style, AStopWithoutALeaderHasNoLeaderLine) {
  font_define(1, "Times Roman", 2540, 42, 10);
  // The descriptor is in no relation, yet the state form still writes it; the description leaves
  // such descriptors out. Its one stop is the first, which tpd_add gives no leader, so tstype is
  // followed directly by tsmxtancur.
  tpd_add(1, 1);
  const std::string state = state_part(style_text(2));
  EXPECT_EQ(state.find("leader"), std::string::npos) << state;
  EXPECT_NE(state.find("    tstype=1\n    tsmxtancur=1\n"), std::string::npos) << state;
}

TEST_F(Style, EntryWritesATableDescriptorOnce) {
  font_define(1, "Times Roman", 2540, 42, 10);
  KDL_TPD* a = tpd_add(1, 2);
  relation_add(2, 0, {a});
  KDL_TPD* lone = tpd_add(1, 2);
  style_marks_reset();
  style_write_entry(a->compid, 6);
  style_write_entry(a->compid, 6);
  style_write_entry(lone->compid, 6);
  BufIop out;
  ASSERT_GT(D_GetFAData(&out.iop), 0);
  const std::string t = out.text();
  EXPECT_EQ(t.find("PPDID=1\nTYPE=TABLE"), t.rfind("PPDID=1\nTYPE=TABLE")) << t;
  // In its relation it has stops; out of any relation none.
  EXPECT_NE(section(t, "PPDID=1", "FONT=1").size(), 0u);
  const size_t lone_at = t.find("PPDID=2\n");
  ASSERT_NE(lone_at, std::string::npos);
  EXPECT_EQ(t.find("TABSTOP=", lone_at), std::string::npos) << t;
  // Counting the letter works because no other word written for these table entries contains a
  // capital V; a font description with PITCH=VAR would break it.
  EXPECT_EQ(std::count(t.begin(), t.end(), 'V'), 1);  // one header
  // A second whole write clears the marks and writes both again.
  const std::string all = style_text(0);
  EXPECT_NE(all.find("PPDID=1\n"), std::string::npos);
  EXPECT_EQ(all.find("PPDID=2\n"), std::string::npos) << "only relations write table descriptors";
}

// Read into a cleared model and written again: the same text, but with the
// relations in reverse order (the reader puts each at the head).
TEST_F(Style, RoundTripWithRelationsReversed) {
  font_define(1, "Times Roman", 2540, 42, 10);
  font_define(2, "Helvetica", 2117, 50, 12);
  KDL_TPD* a = tpd_add(1, 4);
  KDL_TPD* b = tpd_add(2, 2);
  KDL_TPD* c = tpd_add(2, 3);
  relation_add(4, 100, {a, b});
  relation_add(3, 900, {c});
  a->underlined = -2;
  const std::string first = style_text(2);
  model_clear();
  fatal_reset();
  EXPECT_EQ(load(first), 0);
  EXPECT_EQ(fatal_code(), 0);
  const std::string second = style_text(2);
  // Guards the comparison that follows: if both texts were equal, the swap below would not be
  // testing the reversal.
  EXPECT_NE(first, second);
  // Swap the two relations of the first text, in the description and in
  // the state form: that is the second text.
  std::string expect = first;
  // Exchanges the first two sections between the given lines and keeps the text between them in
  // place. The second search starts right behind the first section, so it cannot find the same one
  // again. An ASSERT inside leaves just this lambda, and the later comparison still runs.
  auto swap = [&](const std::string& open, const std::string& close) {
    const std::string r1 = section(expect, open, close);
    const size_t at1 = expect.find(r1);
    const std::string r2 = section(expect, open, close, at1 + r1.size());
    const size_t at2 = expect.find(r2, at1 + r1.size());
    ASSERT_FALSE(r1.empty());
    ASSERT_FALSE(r2.empty());
    expect = expect.substr(0, at1) + r2 + expect.substr(at1 + r1.size(), at2 - at1 - r1.size()) + r1 +
             expect.substr(at2 + r2.size());
  };
  swap("RELATION_BEGIN", "RELATION_END");
  swap("relation", "endrelation");
  EXPECT_EQ(second, expect);
  // Twice reversed is the original order.
  model_clear();
  load(second);
  EXPECT_EQ(style_text(2), first);
}

// Uses the largest sizes the reader accepts, 24 stops and 80 columns, which also give the longest
// lines a relation can need.
TEST_F(Style, RoundTripOfWideTables) {
  for (int cols : {60, 80}) {
    font_define(1, "Times Roman", 2540, 42, 10);
    KDL_TPD* a = tpd_add(1, 24);
    KDL_RELATION* r = relation_add(cols, 0, {a});
    for (int c = 0; c < cols; c++) {
      // With 80 columns the last left edge is -30000 + 700 * 79 = 25300 and the right one 25600,
      // so the values use most of the 16 bit range without passing 32767. The minus signs make the
      // lines longer still.
      r->lfedge[c] = int16_t(-30000 + 700 * c);
      r->rtedge[c] = int16_t(-29700 + 700 * c);
    }
    fatal_reset();
    const std::string first = style_text(2);
    EXPECT_EQ(fatal_code(), 0) << cols;
    EXPECT_NE(first.find("  ncols=" + std::to_string(cols) + "\n"), std::string::npos);
    model_clear();
    EXPECT_EQ(load(first), 0);
    EXPECT_EQ(fatal_code(), 0) << cols;
    ASSERT_NE(doc_info.relation_head, nullptr);
    EXPECT_EQ(static_cast<KDL_RELATION*>(doc_info.relation_head)->ncols, cols);
    EXPECT_EQ(doc_info.tpd_head->count, 24);
    EXPECT_EQ(style_text(2), first) << cols;
    // The next round builds its own font and descriptor from nothing, with ids starting over at
    // the values the text is checked against.
    model_clear();
  }
}

TEST_F(Style, MalformedTablesAndRelations) {
  const std::string head = "VERSION=FA0.10X\nEND\n";
  const std::string stop =
      "  tabstop\n    ts=0\n    tstype=1\n    tsmxtancur=1\n    tsmxtacur=1\n    dtsmxccncur=1\n"
      "    dtsmxcccur=1\n    dtsmxrtncur=1\n    dtsmxrtcur=1\n    maxnextcol=0\n    maxbetweenncur=0\n"
      "    maxbetweencur=0\n";
  std::string stops25;
  // One stop more than a descriptor can hold: the reader keeps 24 and raises code 16.
  for (int i = 0; i < 25; i++) stops25 += stop;
  // The rows show what is dropped and what is fatal. In reltpd=3 9 the unknown id 9 is left out,
  // ntpds falls from 2 to 1 and the code stays 0. A list longer than its announced count raises
  // 16, as does a count of 81, which leaves the field at 0.
  struct Case {
    std::string text;
    int code;
    int tpds, stops;    // descriptors, stops of the first
    int relations, ncols, ntpds;  // of the head relation
  } cases[] = {
      {head + "tpd\n  compid=3\n" + stop + "endtpd\nend\n", 0, 1, 1, 0, 0, 0},
      {head + "tpd\n" + stops25 + "endtpd\nend\n", 16, 1, 24, 0, 0, 0},
      {head + "tpd\n" + stop + "  lfcol=1  2\nendtpd\nend\n", 16, 1, 1, 0, 0, 0},
      {head + "tpd\n  ivspfz=1\nendtpd\nend\n", 16, 1, 0, 0, 0, 0},
      {head + "tpd\n  compid=3\nendtpd\nrelation\n  ntpds=2\n  reltpd=3 9\n  ncols=1\n  lfedge=5\n"
              "  rtedge=9\n  other=1 2 3\nendrelation\nend\n", 0, 1, 0, 1, 1, 1},
      {head + "relation\n  ncols=81\nendrelation\nend\n", 16, 0, 0, 1, 0, 0},
      {head + "relation\n  ntpds=81\nendrelation\nend\n", 16, 0, 0, 1, 0, 0},
      {head + "relation\n  ncols=2\n  lfedge=1 2 3\nendrelation\nend\n", 16, 0, 0, 1, 2, 0},
      {head + "relation\n  ntpds=1\n  reltpd=1 2\nendrelation\nend\n", 16, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    model_clear();
    fatal_reset();
    EXPECT_EQ(load(c.text), 0);
    EXPECT_EQ(fatal_code(), c.code) << c.text;
    int tpds = 0;
    for (KDL_TPD* t = doc_info.tpd_head; t; t = t->next) tpds++;
    EXPECT_EQ(tpds, c.tpds) << c.text;
    if (doc_info.tpd_head) {
      EXPECT_EQ(doc_info.tpd_head->count, c.stops) << c.text;
    }
    int rels = 0;
    for (auto* r = static_cast<KDL_RELATION*>(doc_info.relation_head); r; r = r->next) rels++;
    EXPECT_EQ(rels, c.relations) << c.text;
    if (auto* r = static_cast<KDL_RELATION*>(doc_info.relation_head)) {
      EXPECT_EQ(r->ncols, c.ncols) << c.text;
      EXPECT_EQ(r->ntpds, c.ntpds) << c.text;
      if (r->ntpds) {
        // The file names descriptors by id, so this checks that the id was turned into a pointer
        // to the descriptor read earlier.
        EXPECT_EQ(r->tpds[0], doc_info.tpd_head);
      }
    }
  }
}

TEST_F(Style, PageLayoutsGiveThePaperAndTheBoxes) {
  auto layout = [](int16_t l, int16_t r, int16_t t, int16_t b, uint16_t landscape, uint16_t single) {
    auto* p = static_cast<KDL_PAGE_LAYOUT*>(fa_alloc(sizeof(KDL_PAGE_LAYOUT)));
    // An edge of -1 stands for a page without graphics, so the content is then measured from the
    // text frame and zone alone.
    p->graphics_left = p->graphics_right = p->graphics_top = p->graphics_bottom = -1;
    p->frame_left = l, p->frame_right = r, p->zone_top = t, p->zone_bottom = b;
    p->landscape = landscape;
    p->single_text_zone = single;
    // Appends at the end of the list, so pages are gathered in the order they were added.
    KDL_PAGE_LAYOUT** at = &doc_info.page_layouts;
    while (*at) at = &(*at)->next;
    *at = p;
    return p;
  };
  // An upright page whose text fits A4: A4, the text's own edges.
  doc_info.scale_flag = 1;
  layout(200, 1900, 300, 2700, 0, 4);
  STYLE_LAYOUT_STATS s;
  style_layouts_gather(&s);
  // Gathering takes the list apart, so the statistics can be had once; a later call sees just the
  // pages added since.
  EXPECT_EQ(doc_info.page_layouts, nullptr);
  EXPECT_EQ(s.layouts, 1);
  EXPECT_EQ(s.with_content, 1);
  EXPECT_EQ(s.kind1, 1);
  EXPECT_EQ(s.kind1_w, 1700);
  EXPECT_EQ(s.kind1_h, 2400);
  EXPECT_EQ(s.short_extent, 1700);
  EXPECT_EQ(s.long_extent, 2400);
  EXPECT_EQ(s.avg_left, 200);
  EXPECT_EQ(s.avg_top, 300);
  // A picture past the text widens the content; a landscape page counts
  // its height along the short side.
  KDL_PAGE_LAYOUT* p = layout(200, 1900, 300, 2700, 0, 4);
  p->graphics_left = 100, p->graphics_right = 2400, p->graphics_top = 250, p->graphics_bottom = 900;
  layout(100, 2800, 100, 1900, 1, 0);
  style_layouts_gather(&s);
  EXPECT_EQ(s.layouts, 2);
  EXPECT_EQ(s.with_content, 1);
  // The picture runs from 100 to 2400, so the width is 2300. The height goes from the picture's
  // top at 250 to the text's bottom at 2700, which is 2450.
  EXPECT_EQ(s.kind1_w, 2300);
  EXPECT_EQ(s.kind1_h, 2450);
  EXPECT_EQ(s.other, 1);
  EXPECT_EQ(s.other_w, 2700);
  EXPECT_EQ(s.other_h, 1800);
  EXPECT_EQ(s.short_extent, 2300);
  EXPECT_EQ(s.long_extent, 2700);
  EXPECT_EQ(s.avg_left, 100);
  // Both pages count in the averages, although with_content is 1: (250 + 100) / 2 = 175.
  EXPECT_EQ(s.avg_top, 175);
  // Through the writer: the first write takes the layouts, the second the
  // defaults.
  layout(200, 1900, 300, 2700, 0, 4);
  std::string t = style_text(0);
  EXPECT_TRUE(has_line(t, "PAGESIZE=A4")) << t;
  // The four numbers are left 200, top 300, bottom 2700 and right 1900 in points: 56.7, 85.0,
  // 765.4 and 538.6, each rounded.
  EXPECT_TRUE(has_line(t, "LTMARG=57 85 765 539")) << t;
  EXPECT_TRUE(has_line(t, "SCALING=100")) << t;
  t = style_text(0);
  EXPECT_TRUE(has_line(t, "LTMARG=72 72 770 523")) << t;
  // Pages without the single-text-zone bit leave the default boxes.
  layout(200, 1900, 300, 2700, 0, 0);
  t = style_text(0);
  EXPECT_TRUE(has_line(t, "LTMARG=72 72 770 523")) << t;
  // The list is emptied even when its pages do not affect the boxes, so they cannot reach a later
  // write.
  EXPECT_EQ(doc_info.page_layouts, nullptr);
}

TEST_F(Style, SeparatorsFromTheLanguagePack) {
  // The language pack is global and outlives the fixture, so its two bytes are kept here and put
  // back at the end.
  const uint8_t saved[2] = {cls_lang.defaults[4], cls_lang.defaults[5]};
  cls_lang.defaults[4] = ',';
  cls_lang.defaults[5] = ' ';
  std::string t = style_text(0);
  EXPECT_TRUE(has_line(t, "DECSEP=,")) << t;
  EXPECT_TRUE(has_line(t, "THOUSEP= ")) << t;
  // Engine values 35 and 36 go first.
  TAGOBJ dec{35, 0, 1, const_cast<char*>(";")};
  ASSERT_EQ(eng_opt_set(&dec, eng_value_table), 0);
  t = style_text(0);
  EXPECT_TRUE(has_line(t, "DECSEP=;")) << t;
  TAGOBJ none{35, 0, 0, nullptr};
  eng_opt_set(&none, eng_value_table);
  cls_lang.defaults[4] = saved[0];
  cls_lang.defaults[5] = saved[1];
}

// The output buffer that cannot be made: 2/6, nothing waits.
TEST_F(Style, BufferRefusedRaisesSix) {
  fatal_reset();
  KDL_HOST_SCRIPT script{1, -1, 1};
  host_script_set(&script);
  const int32_t n = D_GetFAOutput(0);
  // The working script is put back before the checks, so that the rest of the test and the
  // teardown run with a host that no longer refuses.
  KDL_HOST_SCRIPT fine{0, 0, 1};
  host_script_set(&fine);
  EXPECT_EQ(fatal_code(), STYLE_ERR_NOMEM);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(out_style_waiting(), -1);
  BufIop out;
  EXPECT_EQ(D_GetFAData(&out.iop), STYLE_NOTHING_WAITING);
}
