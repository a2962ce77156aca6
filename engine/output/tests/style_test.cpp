// Style files: the description and state form written from the model, the
// reader, and the round trip between them.
#include "text_support.h"

#include <output/style.h>

#include <cstring>
#include <string>

static ::testing::Environment* const kEnv = format_env_register();

namespace {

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
  if (n <= 0) return std::string();
  BufIop out;
  EXPECT_EQ(D_GetFAData(&out.iop), n);
  return out.text();
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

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

KDL_PERMFZ* measure(int kind, int16_t v, int font) {
  KDL_PERMFZ* m = fa_permfz_get(v, kind, font);
  fa_permfz_add(int16_t(v + 4), m);
  return m;
}

KDL_PPD* ppd_add(int type, int font) {
  auto* p = static_cast<KDL_PPD*>(fa_alloc(sizeof(KDL_PPD)));
  fa_ppd_init(p, type);
  p->compid = int16_t(++doc_info.descriptor_counter);
  p->inst = 3;
  p->primfont = int16_t(font);
  p->mnspbelow = 12;
  p->jrule = type == FA_NORMAL ? FA_FLUSH : -2;
  p->prev = doc_info.ppd_tail;
  if (doc_info.ppd_tail)
    doc_info.ppd_tail->next = p;
  else
    doc_info.ppd_head = p;
  doc_info.ppd_tail = p;
  return p;
}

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
  doc_info.cfz_bpvsp = a->ppdfz[0];
  doc_info.bi_lmarg = a->ppdfz[2];
  doc_info.bi_rmarg = c->ppdfz[3];
}

std::string state_part(const std::string& text) {
  const size_t at = text.find("\nEND\n");
  return at == std::string::npos ? std::string() : text.substr(at + 5);
}

int32_t load(const std::string& text) {
  BufIop in(0, text);
  return D_LoadStyle(&in.iop);
}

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
int count_measures(int list) {
  int n = 0;
  for (KDL_PERMFZ* m = doc_info.measure_lists[list]; m; m = m->link) n++;
  return n;
}

class Style : public ::testing::Test {
 protected:
  void SetUp() override { style_session(); }
  void TearDown() override { model_clear(); }
};

}  // namespace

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
  EXPECT_EQ(g.kind1_box[1], (2794 - 2000) / 2);
  EXPECT_EQ(g.kind1_box[2], (2794 - 2000) / 2 + 2000);
  EXPECT_EQ(g.kind1_box[0], (2159 - 1500) / 2);
  EXPECT_EQ(g.other_box[2], g.kind1_box[2] + 2159 - 2794);
  // One page: the averaged edges, raised to 64, bottom at most L - 64.
  STYLE_LAYOUT_STATS one{1, 1, 1, 1500, 2900, 0, 0, 0, 1500, 2900, 10, 10};
  style_page_geometry(&one, 0, &kept, &g);
  EXPECT_EQ(g.paper, 1);
  EXPECT_EQ(g.scaling, (100 * (2794 - 127) + 1450) / 2900);
  EXPECT_EQ(g.kind1_box[1], 64);
  EXPECT_EQ(g.kind1_box[0], 64);
  EXPECT_EQ(g.kind1_box[2], 2794 - 64);
}

TEST_F(Style, FontsAndPointSizes) {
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
  font_define(5, "b", 2540, 42, 30);
  fa_fonts[3].pitch = -4;
  t = style_text(0);
  EXPECT_TRUE(has_line(t, "PTSIZE=19")) << t;
  EXPECT_TRUE(has_line(t, "PITCH=VAR")) << t;
}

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
  EXPECT_TRUE(has_line(state, "  ppdfz=2 5 4 0 0 0"));
  EXPECT_TRUE(has_line(state, "bi_lmarg=2 4"));
  EXPECT_EQ(five.find("permfz"), std::string::npos);
}

TEST_F(Style, AliasLinesInModeFive) {
  model_build();
  // A fourth descriptor like the first: its alias root.
  KDL_PPD* d = ppd_add(FA_NORMAL, 1);
  for (int i = 0; i < 3; i++) slot_set(d, i, doc_info.ppd_head->ppdfz[i]);
  KDL_PPD* root = fa_ppd_alias_root(d);
  const std::string five = style_text(1);
  if (root) {
    EXPECT_TRUE(has_line(five, "ALIAS=" + std::to_string(root->compid))) << five;
  }
  EXPECT_EQ(style_text(0).find("ALIAS"), std::string::npos);
}

TEST_F(Style, EntryWritesADescriptorOnce) {
  model_build();
  style_marks_reset();
  style_write_entry(2, 6);
  style_write_entry(2, 6);
  style_write_entry(99, 6);
  BufIop out;
  ASSERT_GT(D_GetFAData(&out.iop), 0);
  const std::string t = out.text();
  EXPECT_EQ(t.find("PPDID=2"), t.rfind("PPDID=2"));
  EXPECT_NE(t.find("PPDID=2"), std::string::npos);
  EXPECT_EQ(t.find("VERSION="), t.rfind("VERSION="));
}

TEST_F(Style, DecimalSeparatorFromValue35) {
  TAGOBJ dec{35, 0, 3, const_cast<char*>(",;x")};
  TAGOBJ th{36, 0, 1, const_cast<char*>("'")};
  ASSERT_EQ(eng_opt_set(&dec, eng_value_table), 0);
  ASSERT_EQ(eng_opt_set(&th, eng_value_table), 0);
  const std::string t = style_text(0);
  EXPECT_TRUE(has_line(t, "DECSEP=,")) << t;
  EXPECT_TRUE(has_line(t, "THOUSEP='")) << t;
  TAGOBJ none{35, 0, 0, nullptr}, none2{36, 0, 0, nullptr};
  eng_opt_set(&none, eng_value_table);
  eng_opt_set(&none2, eng_value_table);
}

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
  EXPECT_EQ(first, second);
}

TEST_F(Style, EntriesAndTheirCodes) {
  EXPECT_EQ(D_GetFAOutput(7), STYLE_BAD_MODE);
  BufIop out;
  EXPECT_EQ(D_GetFAData(&out.iop), STYLE_NOTHING_WAITING);
  const int32_t n = D_GetFAOutput(0);
  ASSERT_GT(n, 20);
  EXPECT_EQ(D_GetFAOutput(-1), n);
  // Drained in pieces through a small fixed record.
  std::string all;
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
  const std::string head = "VERSION=FA0.10X\nPAGESIZE=LETTER\nEND\n";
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
  text += std::string(5000, '1');
  text += "\nend\n";
  fatal_reset();
  EXPECT_EQ(load(text), 0);
  EXPECT_EQ(fatal_code(), 16);
  // A line of 80 edges fits the reader.
  std::string rel = "VERSION=FA0.10X\nEND\nrelation\n  ncols=80\n  lfedge=";
  for (int i = 0; i < 80; i++) rel += std::to_string(10000 + i) + "  ";
  rel += "\nendrelation\nend\n";
  fatal_reset();
  load(rel);
  EXPECT_EQ(fatal_code(), 0);
  // A written line past the limit is dropped with 2/20.
  fatal_reset();
  style_put_line(std::string(STYLE_LINE_MAX, 'x').c_str());
  EXPECT_EQ(fatal_code(), STYLE_ERR_LINE);
  EXPECT_EQ(out_style_waiting(), -1);
  out_fa_output_reset(-1);
}
