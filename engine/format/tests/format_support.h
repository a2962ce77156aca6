// format_support.h: what the document-model test programs share.
//   set-up:     FormatEnv (host, pools, values, region store, format state),
//               format_env_register
//   session:    session_begin (a fresh output session), fatal_reset,
//               fatal_rounds, fatal_code
//   tagged:     TaggedPage (writes small tagged pages), tagged_load (as the
//               engine's document load reads one page), tagged_feed_all
//   tree:       tree_dump (the current page as text), pool_live (live
//               objects of a format pool)
#pragma once
#include <gtest/gtest.h>

#include <core/errors.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/recparams.h>
#include <core/values.h>
#include <format/fa_layout.h>
#include <format/format.h>
#include <output/text_out.h>
#include <page/region.h>

#include <initializer_list>
#include <vector>
#include <string>

// ---- set-up ----

class FormatEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    KDL_HOST_SCRIPT script{0, 0, 1};
    host_script_install(&script);
    ASSERT_EQ(mem_init(1 << 30, 51200), 0);
    ASSERT_EQ(eng_status_init(), 0);
    ASSERT_EQ(eng_values_reset(), 0);
    ASSERT_EQ(region_init(), 0);
    out_format_hooks_install();
    ASSERT_EQ(fa_startup(), 0);
  }
  void TearDown() override {
    doc_tok_free();
    doc_page_release();
    fa_end_session(0);
    mem_destroy_all();
    eng_host_set(nullptr);
  }
};

inline ::testing::Environment* format_env_register() {
  return ::testing::AddGlobalTestEnvironment(new FormatEnv);
}

// ---- errors ----

inline void fatal_reset() { eng_status_set(STATUS_FATAL_CODE, 0); }
inline int fatal_rounds() { return host_script_counts()->fatal_rounds; }
inline int fatal_code() { return eng_status_get(STATUS_FATAL_CODE); }

// A fresh output session of kind 1 and an empty page.
inline void session_begin(int kind = 1) {
  doc_tok_free();
  doc_tok_reset();
  doc_page_release();
  ASSERT_EQ(out_session_start(kind, "test"), 0);
  fatal_reset();
}

// ---- tagged text ----

// One field of a tagged record: an integer, a character or a string
// (quoted, inner quotes doubled).
struct TF {
  std::string t;
  TF(int v) : t(std::to_string(v)) {}
  TF(char c) : t(1, c) {}
  TF(const char* s) : TF(std::string(s)) {}
  TF(const std::string& s) {
    t = "\"";
    for (char c : s) t += c == '"' ? std::string("\"\"") : std::string(1, c);
    t += '"';
  }
};

// A tagged page written record by record.
struct TaggedPage {
  std::string s;

  TaggedPage& rec(char letter, std::initializer_list<TF> fields) {
    s += '[';
    s += letter;
    for (const TF& f : fields) {
      s += ';';
      s += f.t;
    }
    if (letter < 'A' || letter > 'Z') s += ']';
    return *this;
  }
  TaggedPage& mark(char letter) {  // an upper-case record: letter only
    s += '[';
    s += letter;
    return *this;
  }
  TaggedPage& text(const std::string& t) {
    for (char c : t) s += c == '[' ? std::string("[[") : std::string(1, c);
    return *this;
  }
  TaggedPage& header() { return rec('a', {"KPAG.10.0", 'L', "KDL10.1b"}); }
  TaggedPage& page(int number = 1, char orient = 'P', int kind = 0, char flow = 'S',
                   int deskew = 0) {
    return rec('p', {number, orient, kind, flow, deskew});
  }
  TaggedPage& line(int region, int left, int indent) { return rec('s', {region, left, indent}); }
  TaggedPage& end_line(int right, int dist, int base) { return rec('y', {right, dist, base}); }
  TaggedPage& gap(int x, int w) { return rec('h', {x, w}); }
  TaggedPage& leader(const char* marks, int x, int w) { return rec('l', {marks, x, w}); }
  TaggedPage& font(int i) { return rec('c', {i}); }
  TaggedPage& key(int k) { return rec('w', {k}); }
  TaggedPage& box(int l, int t, int r, int b) { return rec('b', {l, t, r, b}); }
  TaggedPage& word(int key, int l, int t, int r, int b, const std::string& w) {
    rec('v', {32});
    this->key(key);
    box(l, t, r, b);
    return text(w);
  }
  TaggedPage& region(int id, int order, int top, int height, int l, int t, int r, int b,
                     const char* label = "") {
    return rec('t', {id, order, top, height, 'A', "", "", label, l, t, r, b, 0});
  }
  TaggedPage& fontdef(int i, const char* name, char style, int cw, int size) {
    return rec('f', {i, name, style, 's', cw, 'V', 30, 20, 10, size, 100});
  }
  TaggedPage& end(int skew = 3810, int w = 2100, int h = 2970) {
    return rec('g', {skew, 0, 0, w, h});
  }
};

// Feeds s from *pos as the engine's document load does: character by
// character up to the end or a page end (-2), then frees the tokenizer's
// buffer. Returns the last result (-2 page end, -3 discard, 0).
inline int tagged_load(const std::string& s, size_t* pos = nullptr) {
  size_t p = pos ? *pos : 0;
  int last = 0;
  while (p < s.size()) {
    int r = doc_tok_feed(static_cast<unsigned char>(s[p++]));
    if (r == -3) last = r;
    if (r == -2) {
      last = r;
      break;
    }
  }
  doc_tok_free();
  if (pos) *pos = p;
  return last;
}

// ---- tree ----

inline std::string tree_dump(const KDL_DOC_PAGE* page = doc_page) {
  std::string out;
  doc_tree_dump(
      page, [](void* ctx, const char* t, size_t n) { static_cast<std::string*>(ctx)->append(t, n); },
      &out);
  return out;
}

inline int pool_live(int pool) {
  static int count;
  count = 0;
  mem_pool_for_each(pool, [](void*) { ++count; });
  return count;
}

// ---- golden pages ----

// A page with two text regions (one a table cell), a font definition and
// change, flags, keys, boxes, a gap, a leader, bold marks, a '[' of the
// text, a graphics region and a rule.
inline std::string golden_page_text() {
  TaggedPage t;
  t.header().page(1, 'P', 0, 'S', 0);
  t.rec('f', {1, "Times", 'R', 's', 2540, 'V', 30, 20, 10, 12, 100});
  t.line(1, 200, 0).font(1).rec('v', {33}).key(1).box(200, 100, 400, 140).text("Hello");
  t.gap(400, 30).word(0, 430, 100, 600, 140, "world").end_line(1800, 1200, 140);
  t.line(1, 200, 50).word(1, 250, 160, 500, 200, "").mark('B').text("bold").mark('B');
  t.gap(500, 20).leader(".", 520, 300).word(1, 840, 160, 900, 200, "9[1");
  t.end_line(1800, 900, 200);
  t.rec('t', {1, 1, 100, 120, 'A', "", "", "body", 200, 100, 1800, 220, 0});
  t.line(2, 200, 0).rec('e', {2}).rec('j', {5, 150, 300, 1700, 600}).rec('n', {5});
  t.word(2, 200, 320, 300, 360, "cell").end_line(900, 600, 360);
  t.rec('t', {2, 2, 320, 50, 'A', "", "", "", 200, 320, 900, 370, 3, 12});
  t.rec('x', {3, 7, 1000, 300, 1700, 900, "pic"});
  t.rec('r', {1000, 950, 'H', 700, 's', 3, 0, 0});
  t.end(3810, 2100, 2970);
  return t.s;
}

// A page whose regions arrive out of order, with equal order values, a
// line begun before the region's definition, a drop capital, an 'i' mark
// and an underline run across two lines.
inline std::string golden_page_order() {
  TaggedPage t;
  t.header().page(2, 'L', 1, 'F', 12);
  t.line(7, 100, 10).rec('u', {100, 100, 180, 200, 1, -2}).word(7, 110, 100, 180, 200, "D");
  t.gap(180, 5).mark('U').word(7, 190, 100, 400, 140, "rop").end_line(900, 500, 140);
  t.line(7, 100, 0).word(7, 100, 150, 300, 190, "cap").mark('U');
  t.rec('i', {"note \"x\""}).end_line(900, 600, 190);
  t.rec('t', {7, 4, 100, 100, 'M', "b", "e", "seven", 100, 100, 900, 200, 1, 2, 12});
  t.line(3, 50, 0).word(3, 50, 300, 200, 340, "three").end_line(800, 600, 340);
  t.rec('t', {3, 4, 300, 50, 'A', "", "", "", 50, 300, 800, 350, 0});
  t.line(9, 50, 0).word(9, 50, 400, 90, 440, "x").end_line(800, 710, 440);
  t.rec('t', {9, 1, 400, 50, 'A', "", "", "", 50, 400, 800, 450, 0});
  t.end(3700, 2970, 2100);
  return t.s;
}

// ---- format analysis ----

// A character-class table for the tests: upper case 0x0800, lower case
// 0x1000, digits 0x2000 (as the language pack marks them), and '$' with
// bits 0x0080 and 0x0020; installed for one scope.
struct CharClasses {
  uint16_t table[256] = {};
  const uint16_t* saved = fa_char_class_table;
  CharClasses() {
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = 0x0800;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = 0x1000;
    for (int c = '0'; c <= '9'; ++c) table[c] = 0x2000;
    table[uint8_t('$')] = 0x00A0;
    fa_char_class_table = table;
  }
  ~CharClasses() { fa_char_class_table = saved; }
};

// Text cells of a string (attribute 0xFFFF).
inline std::vector<KDL_TEXT_CELL> cells_of(const std::string& s) {
  std::vector<KDL_TEXT_CELL> v;
  for (char c : s) v.push_back(KDL_TEXT_CELL{0xFFFF, uint8_t(c)});
  return v;
}

// A region of the current page by id, or null.
inline KDL_DOC_REGION* page_region(int id) {
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
    if (g->region_id == id) return g;
  return nullptr;
}

// A page with one region (id 1) whose lines are given as words separated
// by spaces; line k has baseline 100 + 50 k and starts at x 100; each word
// is 10 units a character with 20-unit gaps. Every line gets line font
// `font`.
inline KDL_DOC_REGION* lines_page(const std::vector<std::string>& lines, int font = 0) {
  session_begin();
  TaggedPage t;
  t.page();
  int k = 0;
  for (const std::string& line : lines) {
    t.line(1, 100, 0);
    int x = 100;
    size_t i = 0;
    bool first = true;
    while (i <= line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      std::string w = line.substr(i, j - i);
      if (!first) t.gap(x, 20), x += 20;
      t.word(1, x, 0, x + int(w.size()) * 10, 10, w);
      x += int(w.size()) * 10;
      first = false;
      i = j + 1;
    }
    t.end_line(x, 0, 100 + 50 * k);
    ++k;
  }
  t.rec('t', {1, 1, 0, 10, 'A', "", "", "", 0, 0, 2000, 2000, 0}).end();
  tagged_load(t.s);
  KDL_DOC_REGION* g = page_region(1);
  if (g)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = int16_t(font);
  return g;
}

// ---- layout passes ----

// The font-class values the layout passes read (2 and 69, what the font
// classes give), scripted for one scope.
struct LayoutFontValues {
  int (*saved_first)(void) = fa_layout_calls.first_class;
  int (*saved_69)(void) = fa_layout_calls.const_69;
  LayoutFontValues() {
    fa_layout_calls.first_class = [] { return 2; };
    fa_layout_calls.const_69 = [] { return 69; };
  }
  ~LayoutFontValues() {
    fa_layout_calls.first_class = saved_first;
    fa_layout_calls.const_69 = saved_69;
  }
};
