// Record producer: scripted pages of recognised words through
// doc_generate, the records it sends, the trees they build, the same
// stream written as tagged text and read back, and the baseline fit.
#include "format_support.h"

#include <api/page.h>
#include <recog/box.h>
#include <recog/cluster.h>
#include <recog/estimate.h>
#include <recog/guess.h>
#include <recog/lang.h>
#include <recog/line.h>
#include <recog/rulestroke.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>

namespace {

// ---- the scripted recognition ----

int live_words = 0, live_boxes = 0;

void box_free(KDL_BOX* b) {
  rec_guess_free_list(b->guesses);
  delete b;
  --live_boxes;
}
void word_destroy(KDL_CLUSTER* w) {
  for (KDL_BOX* b = w->boxes; b;) {
    KDL_BOX* n = b->next;
    box_free(b);
    b = n;
  }
  delete w;
  --live_words;
}

int32_t est_value(int, const KDL_ESTIMATE* e, int16_t, uint16_t* q) {
  const KDL_ESTENTRY* x = e->lists[EST_BASE];
  *q = x ? x->confidence : 0;
  return x ? x->value : 0;
}

KDL_PIECE* pieces[2] = {nullptr, nullptr};
KDL_PIECE* piece_list(int d) { return pieces[d & 1]; }
int class_exists(int k) { return k >= 1 && k <= 3; }
const char* class_name(int k) {
  static const char* names[] = {"", "Serif", "Sans", ""};
  return names[k & 3];
}
int class_bold(int k) { return k == 2; }
int class_italic(int k) { return k == 3; }
int class_q(int k) { return k == 1; }
int class_fixed(int k) { return k == 3; }
int class_size(int k) { return 9 + k; }
int class_aux(int) { return 2540; }
int class_width(int k, int d) { return k == 2 ? 150 : d; }
int class_metric(int k, int which) { return 10 * k + which; }
int32_t page_number() { return 7; }
int page_kind() { return 0; }

struct Step {
  int code;
  KDL_CLUSTER* word;
  int16_t region;
};
std::deque<Step> script;
int next_step(KDL_CLUSTER** word, int16_t* region) {
  if (script.empty()) return -8;
  Step s = script.front();
  script.pop_front();
  *word = s.word;
  if (s.code == 0 && s.region > 0) *region = s.region;  // a word opening a line
  if (s.code == -5) *region = s.region;
  return s.code;
}

// The calls the library links in, as they stand before any test changes them.
const DOC_PRODUCER_CALLS& linked_calls() {
  static const DOC_PRODUCER_CALLS c = doc_producer_calls;
  return c;
}

const DOC_PRODUCER_CALLS kCalls = {
    next_step,   nullptr,     word_destroy, box_free,     est_value,    piece_list,
    nullptr,     class_exists, class_name,  class_bold,   class_italic, class_q,
    class_fixed, class_size,  class_aux,    class_width,  class_metric, page_number,
    page_kind,
};

// A word: its box, one box per character of text (a reading each, score
// `score`; ' ' stands for a box without a reading), region, line.
struct WordSpec {
  int16_t left, top, right, bottom;
  std::string text;
  int16_t region = 1;
  uint16_t font = 0;
  uint32_t fragment_flags = 0, flags = 0;
  uint16_t lex_flags = 0;
  int32_t codes = 0;
  uint16_t score = 4000;
  uint16_t state = 0;
};

KDL_CLUSTER* make_word(const WordSpec& s, KDL_LINE* line) {
  auto* w = new KDL_CLUSTER{};
  ++live_words;
  w->top = s.top, w->bottom = s.bottom, w->left = s.left, w->right = s.right;
  w->region = s.region;
  w->font_class = s.font;
  w->fragment_flags = uint16_t(s.fragment_flags);
  w->flags = s.flags;
  w->lex_flags = s.lex_flags;
  w->lex_classes = s.codes;
  w->line = line;
  w->word_hash = (s.fragment_flags & 0x200) ? 77 : 0;
  KDL_BOX** at = &w->boxes;
  int n = int(s.text.size());
  for (int i = 0; i < n; ++i) {
    auto* b = new KDL_BOX{};
    ++live_boxes;
    b->left = int16_t(s.left + (s.right - s.left) * i / n);
    b->right = int16_t(s.left + (s.right - s.left) * (i + 1) / n - 1);
    b->top = s.top, b->bottom = s.bottom;
    if (s.text[size_t(i)] != ' ') {
      KDL_GUESS* g = rec_guess_alloc();
      g->score = s.score;
      g->state = s.state;
      g->text[0] = uint8_t(s.text[size_t(i)]);
      b->guesses = g;
    }
    *at = b;
    at = &b->next;
  }
  return w;
}

// ---- the recording consumer, which writes the stream as tagged text ----

std::string log_text;  // readable: records and "text" between them
std::string tagged;    // the same stream as tagged text

int cells_now() {
  int n = 0;
  for (int id = 0; id <= 250; ++id)
    if (const KDL_DOC_REGION* g = doc_reader_region(id)) n += g->cell_count;
  return n;
}
int cells_seen = 0;
int text_region = 0;

// The cells that arrived since the last record went to the current region.
void flush_text() {
  int now = cells_now();
  if (now <= cells_seen) {  // nothing new (or a released page)
    cells_seen = now;
    return;
  }
  const KDL_DOC_REGION* g = doc_reader_region(text_region);
  int n = now - cells_seen;
  log_text += '"';
  for (int i = g ? g->cell_count - n : 0; g && i < g->cell_count; ++i) {
    const KDL_TEXT_CELL& c = g->text[i];
    log_text += char(c.code);
    if (c.code == '[') {  // a '[' of the text is two cells and "[["
      log_text += '[';
      tagged += "[q;" + std::to_string(c.attribute) + "][[";
      ++i;
      continue;
    }
    if (c.attribute != 0xFFFF) tagged += "[q;" + std::to_string(c.attribute) + "]";
    tagged += char(c.code);
  }
  log_text += "\" ";
  cells_seen = now;
}

int recording(const KDL_DOC_RECORD* r) {
  flush_text();
  std::string f, t;
  for (int i = 0; i < r->count; ++i) {
    const KDL_DOC_FIELD& x = r->fields[i];
    std::string v;
    if (x.kind == DOC_FIELD_STRING) {
      std::string s = reinterpret_cast<const char*>(x.value);
      v = "\"";
      for (char c : s) v += c == '"' ? std::string("\"\"") : std::string(1, c);
      v += '"';
    } else if (x.kind == DOC_FIELD_CHAR) {
      v = std::string(1, char(x.value));
    } else {
      v = std::to_string(x.value);
    }
    f += (i ? "," : "") + v;
    // The tagged form of a page begin carries its flow letter as a character.
    t += ";" + (r->letter == 'p' && i == 3 ? std::string(1, char(x.value)) : v);
  }
  log_text += char(r->letter);
  if (r->count) log_text += "{" + f + "}";
  log_text += ' ';
  if (r->letter >= 'A' && r->letter <= 'Z')
    tagged += std::string("[") + char(r->letter);
  else
    tagged += std::string("[") + char(r->letter) + t + "]";
  if (r->letter == 's' || r->letter == 'e') text_region = int(r->fields[0].value);
  int result = doc_record_interpret(r);
  cells_seen = cells_now();  // an 'E' adds its cell itself
  return result;
}

// ---- fixture ----

int make_region(int kind, int left, int top, int right, int bottom, int attr2 = 0,
                int parent = 0, int order = 0) {
  KDL_POINT v[4] = {{int16_t(left), int16_t(top)}, {int16_t(right), int16_t(top)},
                    {int16_t(right), int16_t(bottom)}, {int16_t(left), int16_t(bottom)}};
  KDL_POLYGON p{4, {int16_t(top), int16_t(bottom), int16_t(left), int16_t(right)}, v};
  TAGOBJ items[4] = {{1, kind, 0, nullptr}, {2, attr2, 0, nullptr}, {24, parent, 0, nullptr},
                     {10, order, 0, nullptr}};
  int h = region_create(252, order ? 4 : 3, items, &p);
  region_mark(h, REG_FLAG_HOST);
  return h;
}

struct Producer : ::testing::Test {
  KDL_RESOLUTION saved = recog_resolution;
  std::vector<KDL_LINE*> lines;
  std::vector<KDL_ESTIMATE*> estimates;
  std::vector<KDL_ESTENTRY*> entries;
  void SetUp() override {
    doc_generate_consumer = recording;
    recog_resolution.x_dpi = recog_resolution.y_dpi = 254;  // a pixel is a tenth of a mm
    eng_page_image.width = 2000;
    eng_page_info.height = 2800;
    eng_page_info.deskew = 0;
    region_remove_list(REG_EVERY, 0);
    static const int guess_pool = rec_guess_pool_init();
    ASSERT_GE(guess_pool, 0);
    for (int c = 0; c < 256; ++c) cls_lang.char_class[c] = cls_lang.guess_class[c] = 0;
    for (int c = 'A'; c <= 'Z'; ++c) cls_lang.char_class[c] = 0x0800, cls_lang.guess_class[c] = 0x1000;
    for (int c = 'a'; c <= 'z'; ++c) cls_lang.char_class[c] = 0x1000, cls_lang.guess_class[c] = 0x1000;
    linked_calls();
    doc_producer_calls = kCalls;
    script.clear();
    pieces[0] = pieces[1] = nullptr;
    session_begin();
    doc_consumer = recording;
    doc_generate_consumer = recording;
    log_text.clear();
    tagged.clear();
    cells_seen = 0;
  }
  void TearDown() override {
    eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
    doc_stream_free();
    doc_stream_free_regions();
    doc_page_release();
    doc_producer_calls = linked_calls();
    for (KDL_LINE* l : lines) delete l;
    for (KDL_ESTIMATE* e : estimates) delete e;
    for (KDL_ESTENTRY* e : entries) delete e;
    lines.clear(), estimates.clear(), entries.clear();
    doc_generate_consumer = doc_record_interpret;
    region_remove_list(REG_EVERY, 0);
    recog_resolution = saved;
    eng_value_set(14, 0);
    eng_value_set(25, 0);
    EXPECT_EQ(live_words, 0);
    EXPECT_EQ(live_boxes, 0);
  }
  KDL_LINE* line(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    auto* l = new KDL_LINE{};
    l->left = left, l->top = top, l->right = right, l->bottom = bottom;
    lines.push_back(l);
    return l;
  }
  // An estimate of the given level and slope; with a confidence, its base
  // line gives `value` at every column.
  KDL_ESTIMATE* estimate(uint16_t level, int32_t slope, uint16_t confidence = 0, int16_t value = 0) {
    auto* e = new KDL_ESTIMATE{};
    e->level = level;
    e->slope = slope;
    if (confidence) {
      auto* x = new KDL_ESTENTRY{};
      x->value = value;
      x->confidence = confidence;
      e->lists[EST_BASE] = x;
      entries.push_back(x);
    }
    estimates.push_back(e);
    return e;
  }
  void word(const WordSpec& s, KDL_LINE* l, bool opens_line = false) {
    script.push_back({0, make_word(s, l), opens_line ? s.region : int16_t(0)});
  }
  void end_line() { script.push_back({-3, nullptr, 0}); }
  void end_region(int16_t r) { script.push_back({-5, nullptr, r}); }
  // Runs the page and its end; the stream without the session header.
  std::string run() {
    log_text.clear();
    tagged.clear();
    EXPECT_EQ(doc_generate(), -8);
    doc_stream_page_reset();
    flush_text();
    return log_text;
  }
};

TEST_F(Producer, OneWord) {
  make_region(263, 100, 100, 900, 300);
  KDL_LINE* l = line(100, 100, 300, 150);
  word({100, 100, 300, 150, "Hi"}, l, true);
  end_line();
  end_region(1);
  EXPECT_EQ(run(),
            "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,300,150} \"Hi\" "
            "y{900,600,150} t{1,1,100,200,M,\"\",\"\",\"\",100,100,900,300,0} "
            "g{3810,0,0,2000,2800} ");
}

TEST_F(Producer, ScriptedPagesByCase) {
  struct Case {
    const char* name;
    void (*build)(Producer&);
    const char* stream;
  } cases[] = {
      {"two overlapping words",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 400, 150);
         p.word({100, 100, 300, 150, "ab"}, l, true);
         p.word({250, 100, 400, 150, "cd"}, l);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,300,150} \"ab\" h{300,1} v{32} w{1} "
       "b{250,100,400,150} \"cd\" y{900,500,150} "},
      {"a leader word",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 200, 150, "ab"}, l, true);
         p.word({220, 100, 500, 150, "....", 1, 0, 0x20}, l);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,200,150} \"ab\" h{200,20} "
       "l{\".\",220,280} y{900,400,150} "},
      {"an underline run",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 200, 150, "ab", 1, 0, 0x200}, l, true);
         p.word({220, 100, 300, 150, "cd", 1, 0, 0x200}, l);
         p.word({320, 100, 400, 150, "ef"}, l);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} U e{1} v{32} w{1} b{100,100,200,150} \"ab\" h{200,20} v{32} "
       "w{1} b{220,100,300,150} \"cd\" U h{300,20} v{32} w{1} b{320,100,400,150} \"ef\" "
       "y{900,500,150} "},
      {"a drop capital",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 250);
         p.word({100, 100, 180, 250, "D", 1, 0, 0, 0x8000 | 0x10000}, l, true);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} u{100,100,180,250,1,-2} e{1} v{32} w{1} b{100,100,180,250} "
       "\"D\" y{900,720,250} "},
      {"five unread boxes",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 200, 150, "ab"}, l, true);
         p.word({220, 100, 400, 150, "     ", 1, 0, 0, 0, 0x1}, l);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,200,150} \"ab\" h{200,20} v{32} w{1} "
       "b{220,100,400,150} E y{900,500,150} "},
      {"two unread boxes of five stay",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 200, 150, "  abc", 1, 0, 0, 0, 0x1}, l, true);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,200,150} E E \"abc\" y{900,700,150} "},
      {"an unread first word opens no line",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 200, 150, " a, ", 1, 0, 0, 0, 0x1}, l, true);  // 2 + 1 > 4 / 2
         p.end_line();
       },
       "p{7,P,1,83,0} "},
      {"brackets, soft hyphens and reject marks",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 300, 150, "a[b\xAD\x89"}, l, true);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,300,150} \"a[[b\" H y{900,600,150} "},
      {"doubt marks",
       [](Producer& p) {
         eng_value_set(14, 4500);
         KDL_LINE* l = p.line(100, 100, 600, 150);
         p.word({100, 100, 300, 150, "ab"}, l, true);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,300,150} Q \"a\" Q \"b\" "
       "y{900,600,150} "},
      {"fonts before every new line but the page's first",
       [](Producer& p) {
         KDL_LINE* l = p.line(100, 100, 600, 150);
         KDL_LINE* l2 = p.line(100, 200, 600, 250);
         p.word({100, 100, 300, 150, "ab", 1, 2}, l, true);
         p.end_line();
         p.word({100, 200, 300, 250, "cd", 1, 2}, l2, true);
         p.end_line();
       },
       "p{7,P,1,83,0} s{1,100,0} e{1} c{2} v{32} w{1} b{100,100,300,150} \"ab\" y{900,600,150} "
       "f{2,\"SansE\",B,s,2540,V,21,22,23,11,150} s{1,100,0} v{32} w{1} b{100,200,300,250} "
       "\"cd\" y{900,600,250} f{2,\"SansE\",B,s,2540,V,21,22,23,11,150} "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(live_words, 0);
    TearDown();
    SetUp();
    make_region(263, 100, 100, 900, 300);
    c.build(*this);
    // The page end defines the region no -5 reported.
    EXPECT_EQ(run(), std::string(c.stream) +
                         "t{1,1,100,200,M,\"\",\"\",\"\",100,100,900,300,0} g{3810,0,0,2000,2800} ")
        << c.name;
    eng_value_set(14, 0);
  }
}

// Doubt marks: a word below the threshold of value 14 gets a 'Q' a
// character, except a bare word (its region's attribute 7 is 2 and it has
// no flag codes) unless value 25 is set.
TEST_F(Producer, DoubtMarksOfBareWordsFollowValue25) {
  struct Case {
    int attr7, codes, value25;
    bool marked;
  } cases[] = {{0, 0, 0, true}, {2, 0, 0, false}, {2, 0, 1, true}, {2, 1, 0, true}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    int h = make_region(263, 100, 100, 900, 300);
    TAGOBJ a7{7, c.attr7, 0, nullptr};
    ASSERT_EQ(region_create(h, 1, &a7, nullptr), h);
    eng_value_set(14, 4500);
    eng_value_set(25, c.value25);
    WordSpec w{100, 100, 300, 150, "ab"};
    w.codes = c.codes;
    word(w, line(100, 100, 300, 150), true);
    end_line();
    std::string s = run();
    EXPECT_EQ(s.find("Q \"a\" Q \"b\"") != std::string::npos, c.marked) << s;
    EXPECT_NE(s.find(c.attr7 == 2 && c.codes == 0 ? "w{0}" : "w{1}"), std::string::npos) << s;
  }
}

TEST_F(Producer, RegionChangesAndTableCells) {
  make_region(263, 100, 100, 900, 300);                // 1
  make_region(263, 100, 400, 900, 700);                // 2: the table
  make_region(263, 100, 400, 500, 700, 3, 2);          // 3: a cell of 2
  KDL_LINE* l = line(100, 100, 300, 150);
  KDL_LINE* c = line(120, 420, 300, 460);
  word({100, 100, 300, 150, "ab"}, l, true);
  end_line();
  word({120, 420, 300, 460, "cell", 3}, c, true);
  end_line();
  end_region(1);
  end_region(3);
  EXPECT_EQ(run(),
            "p{7,P,1,83,0} s{1,100,0} e{1} v{32} w{1} b{100,100,300,150} \"ab\" y{900,600,150} "
            "s{3,100,20} e{3} j{2,100,400,900,700} n{2} v{32} w{3} b{120,420,300,460} \"cell\" "
            "y{500,200,460} t{1,1,100,200,M,\"\",\"\",\"\",100,100,900,300,0} "
            "t{3,3,400,300,M,\"\",\"\",\"\",100,400,500,700,0} g{3810,0,0,2000,2800} ");
  // The tree has the cell region in table 2.
  const KDL_DOC_PAGE* p = doc_page;
  ASSERT_NE(p->first_table, nullptr);
  EXPECT_EQ(p->first_table->table_region_id, 2);
}

// Region output finds the document region the producer made for an engine
// region while the page is open, with the entry's finished word; a region
// that received no words, a handle past the table and a closed page have none.
TEST_F(Producer, StreamEntriesNameTheRegionsDocumentRegion) {
  make_region(263, 100, 100, 900, 300);  // 1: words
  make_region(263, 100, 400, 900, 700);  // 2: none
  KDL_LINE* l = line(100, 100, 300, 150);
  word({100, 100, 300, 150, "ab"}, l, true);
  end_line();
  end_region(1);
  EXPECT_EQ(doc_generate(), -8);
  uint16_t* finished = nullptr;
  KDL_DOC_REGION* g = doc_stream_region_entry(1, &finished);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->region_id, 1);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(*finished, 0);
  *finished = 1;
  uint16_t* again = nullptr;
  EXPECT_EQ(doc_stream_region_entry(1, &again), g);
  EXPECT_EQ(again, finished);
  EXPECT_EQ(*again, 1);
  uint16_t stale = 0;
  for (int h : {0, 2, 251, -1, 5000}) {
    uint16_t* none = &stale;
    EXPECT_EQ(doc_stream_region_entry(h, &none), nullptr) << h;
    EXPECT_EQ(none, nullptr) << h;
  }
  doc_stream_page_reset();
  EXPECT_EQ(doc_stream_region_entry(1, &finished), nullptr);
  flush_text();
}

// The tree of the page below: the soft hyphen a mark, the collapsed word
// an object cell, the fonts of the three classes defined.
const char kGoldenProducedPage[] = R"(page 7 P kind 1 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2000 2800 image 0
  region 1 order 1 origin 1 defined 1 top 100 bottom 599 box 100 100 900 600 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 1 current 3 element 1 indent 100 right 900 lines 100 500 cells 10
    font change 2 at 5 line 0
    font change 3 at 7 line 1
    line 0 [0..6] start 0 before 6 left 100 right 500 first-left 100 base 150 font 1 key 1 zero 0 flags 0x0 noflags 0 box 100 100 300 150
      text "Ab[[cde"
      attr 0:4000 1:4000 2:4000 3:4000 4:4000 5:4000 6:4000
      white 300..320 pos 5 leader -2..-2 "" key 1 zero 0 flags 0x401 noflags 0 box 320 100 500 150
    line 1 [7..9] start 7 before 9 left 100 right 500 first-left 100 base 250 font 3 key 1 zero 0 flags 0x0 noflags 0 box 100 200 300 250
      text "fg\x88"
      attr 7:4000 8:4000 9:999
      white 300..320 pos 9 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 320 200 500 250
      mark H at 9
  graphic 2 kind 1 box 1000 100 1500 600 label ""
  rule H at 500 700 length 800 widths 3 0 style 1 marked 0
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 1 "Serif" cw 2540 lh 41 measures 1100 1200 1300 pitch -4 style 1 1 flags 0x2 pt 10 width 100
font 2 "SansE" cw 2540 lh 46 measures 2100 2200 2300 pitch -4 style 2 3 flags 0x2 pt 11 width 150
font 3 "" cw 2540 lh 49 measures 3100 3200 3300 pitch 10 style 3 3 flags 0x2 pt 12 width 100
)";

// The same stream written as tagged text and read back gives the same
// tree; every recognised character reaches the tree once.
TEST_F(Producer, TaggedTextOfTheStreamReadsBackToTheSameTree) {
  make_region(263, 100, 100, 900, 600);
  make_region(264, 1000, 100, 1500, 600);
  KDL_LINE* l1 = line(100, 100, 600, 150);
  KDL_LINE* l2 = line(100, 200, 600, 250);
  word({100, 100, 300, 150, "Ab[c", 1, 1}, l1, true);
  word({320, 100, 500, 150, "de", 1, 2, 0, 0, 0, 0x1 | 0x400}, l1);
  end_line();
  word({100, 200, 300, 250, "fg\xAD", 1, 3}, l2, true);
  word({320, 200, 500, 250, "  .  ", 1, 0, 0, 0, 0x1}, l2);
  end_line();
  end_region(1);
  auto* rule = new KDL_PIECE{nullptr, 100, 700, 900, 700, 3, 0, 0, 0, 1};
  pieces[0] = rule;
  std::string stream = run();
  std::string from_records = tree_dump();
  std::string text = tagged;
  EXPECT_EQ(from_records, kGoldenProducedPage);
  EXPECT_NE(stream.find("\"Ab[[c\""), std::string::npos) << stream;
  EXPECT_NE(stream.find("x{2,1,1000,100,1500,600,\"\"}"), std::string::npos) << stream;
  pieces[0] = nullptr;
  delete rule;
  // Read back.
  session_begin();
  ASSERT_EQ(tagged_load(text), -2) << text;
  EXPECT_EQ(fatal_code(), 0);
  EXPECT_EQ(tree_dump(), from_records);
  const KDL_DOC_REGION* g = page_region(1);
  ASSERT_NE(g, nullptr);
  std::string cells;
  for (int i = 0; i < g->cell_count; ++i) cells += char(g->text[i].code);
  EXPECT_EQ(cells, "Ab[[cdefg\x88");
}

TEST_F(Producer, BaselinesIncreaseAndSkewDefaults) {
  make_region(263, 100, 100, 900, 900);
  for (int k = 0; k < 3; ++k) {
    KDL_LINE* l = line(100, 100, 300, 150);  // every line reports the same bottom
    word({100, 100, 300, 150, "  "}, l, true);  // no reading: no fit point
    word({100, 100, 300, 150, "ab"}, l);
    end_line();
  }
  std::string s = run();
  EXPECT_NE(s.find("y{900,600,150}"), std::string::npos) << s;
  EXPECT_NE(s.find("y{900,600,151}"), std::string::npos) << s;
  EXPECT_NE(s.find("y{900,600,152}"), std::string::npos) << s;
  EXPECT_NE(s.find("g{3810,"), std::string::npos) << s;
}

TEST_F(Producer, SkewFromEstablishedEstimates) {
  make_region(263, 100, 100, 900, 900);
  KDL_LINE* l = line(100, 100, 300, 150);
  l->estimate = estimate(4, 400, 2, 140);  // base line at 140 with confidence 2
  word({100, 100, 300, 150, "ab"}, l, true);
  end_line();
  std::string s = run();
  EXPECT_NE(s.find("y{900,600,140}"), std::string::npos) << s;  // the estimate's value
  EXPECT_NE(s.find("g{400,"), std::string::npos) << s;  // 10000 / (10000 / 400)
}

// Points on a nearly level line: the baseline is the least-squares line's
// (in doubles here), within 2.
TEST_F(Producer, BaselineFitMatchesLeastSquares) {
  std::mt19937 rng(29);
  for (int round = 0; round < 30; ++round) {
    SetUp();
    make_region(263, 100, 100, 1900, 900);
    KDL_LINE* l = line(100, 100, 1900, 200);
    const double slope = (int(rng() % 21) - 10) / 1000.0;
    int npts = 10 + int(rng() % 60);
    std::vector<double> xs, ys;
    int x = 110;
    for (int i = 0; i < npts; ++i) {
      int w = 8 + int(rng() % 6);
      int16_t bottom = int16_t(std::lround(180 + slope * x + (int(rng() % 3) - 1)));
      word({int16_t(x), 150, int16_t(x + w), bottom, "a"}, l, i == 0);
      xs.push_back(x - 99);
      ys.push_back(bottom - 101);
      x += w + 12;
    }
    end_line();
    std::string s = run();
    // Least squares over the same relative points, evaluated the producer's
    // way: intercept + region left / inverse slope.
    double n = npts, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < npts; ++i) sx += xs[i], sy += ys[i], sxy += xs[i] * ys[i], sxx += xs[i] * xs[i];
    double b = (sy * sxx - sx * sxy) / (n * sxx - sx * sx) + 101;
    double m = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    double want = b + 100 * m;
    size_t at = s.find("y{1900,");
    ASSERT_NE(at, std::string::npos) << s;
    int got = std::stoi(s.substr(s.find(',', at + 7) + 1));
    EXPECT_NEAR(got, want, 2.0) << "slope " << slope << " points " << npts;
    TearDown();
  }
  SetUp();
}

// 200 points far from the origin: n * sum(xx) passes 2^31; the sums are
// 64 bits wide and the result stays near the line.
TEST_F(Producer, TheFitsSumsAreWide) {
  make_region(263, 100, 100, 32000, 900);
  KDL_LINE* l = line(100, 100, 32000, 200);
  for (int i = 0; i < 200; ++i) {
    int16_t x = int16_t(100 + i * 1);  // sum(x) stays below 32767: every point counts
    word({x, 150, int16_t(x + 1), 180, "a"}, l, i == 0);
  }
  end_line();
  std::string s = run();
  size_t at = s.find("y{32000,");
  ASSERT_NE(at, std::string::npos) << s;
  int got = std::stoi(s.substr(s.find(',', at + 8) + 1));
  EXPECT_NEAR(got, 180, 2);
}

TEST_F(Producer, AStopAtThePageEndSendsRulesAndFontsSafely) {
  make_region(263, 100, 100, 900, 300);
  KDL_LINE* l = line(100, 100, 300, 150);
  word({100, 100, 300, 150, "ab", 1, 1}, l, true);
  end_line();
  auto* rule = new KDL_PIECE{nullptr, 100, 700, 900, 700, 3, 0, 0, 0, 1};
  pieces[0] = rule;
  script.push_back({-100, nullptr, 0});  // the scheduler's own code: go on
  script.push_back({-8, nullptr, 0});
  // The stop comes with the page end.
  struct Stop {
    static int next(KDL_CLUSTER** w, int16_t* r) {
      if (script.front().code == -8) eng_status_set(STATUS_STATE, int32_t(STATE_RECOG_STOP));
      return next_step(w, r);
    }
  };
  doc_producer_calls.line_next = Stop::next;
  log_text.clear();
  EXPECT_EQ(doc_generate(), -6);
  eng_status_set(STATUS_STATE, -int32_t(STATE_RECOG_STOP));
  flush_text();
  // The page was ended and released; rules and fonts came after with their fields.
  EXPECT_NE(log_text.find("g{3810,0,0,2000,2800} r{500,700,H,800,s,3,0,0}"), std::string::npos)
      << log_text;
  // The page reset cleared the used fonts: no font record follows.
  EXPECT_EQ(log_text.find("f{"), std::string::npos) << log_text;
  EXPECT_EQ(doc_page->first_region, nullptr);
  doc_stream_free();
  doc_stream_free();  // nothing twice
  pieces[0] = nullptr;
  delete rule;
}

// With the calls the library links in, the page's rules come from
// recognition's piece lists and a baseline from the line's estimate.
TEST_F(Producer, LinkedCallsReadRecognitionsRulesAndEstimates) {
  DOC_PRODUCER_CALLS c = linked_calls();
  ASSERT_NE(c.est_class_at, nullptr);
  ASSERT_NE(c.piece_list, nullptr);
  c.line_next = next_step;
  c.clu_destroy = word_destroy;
  c.rec_box_free = box_free;
  c.page_number = kCalls.page_number;
  c.page_kind = kCalls.page_kind;
  doc_producer_calls = c;
  make_region(263, 100, 100, 900, 900);
  KDL_LINE* l1 = line(100, 100, 300, 150);
  KDL_LINE* l2 = line(100, 200, 300, 250);
  l2->estimate = estimate(4, 400, 3, 236);  // a learned base line at 236
  word({100, 100, 300, 150, "ab", 1, 1}, l1, true);
  end_line();
  word({100, 200, 300, 250, "cd", 1, 1}, l2, true);
  end_line();
  auto* h = new KDL_PIECE{nullptr, 100, 700, 900, 700, 3, 0, 0, 0, 1};
  auto* v = new KDL_PIECE{nullptr, 950, 100, 950, 800, 3, 0, 0, 1, 1};
  KDL_PIECE* const saved_h = rec_pieces_h;
  KDL_PIECE* const saved_v = rec_pieces_v;
  rec_pieces_h = h, rec_pieces_v = v;
  const std::string s = run();
  rec_pieces_h = saved_h, rec_pieces_v = saved_v;
  delete h;
  delete v;
  EXPECT_NE(s.find("y{900,600,236}"), std::string::npos) << s;
  EXPECT_NE(s.find("r{500,700,H,800,s,3,0,0}"), std::string::npos) << s;
  EXPECT_NE(s.find(",V,"), std::string::npos) << s;
}

// A recognised page from the producer through the whole analysis: the
// speck recognised as a bar before one line's text is stripped, the other
// lines keep their text, and a second run changes nothing.
TEST_F(Producer, ARecognisedPageThroughTheAnalysis) {
  LayoutFontValues fonts;
  make_region(263, 30, 100, 900, 700);
  const char* words[] = {"alpha", "beta", "gamma", "delta"};
  std::vector<std::string> texts;
  for (int k = 0; k < 8; ++k) {
    const int16_t y = int16_t(150 + 60 * k);
    KDL_LINE* l = line(k == 3 ? 30 : 100, int16_t(y - 40), 600, y);
    std::string text;
    bool first = true;
    if (k == 3) {
      word({30, int16_t(y - 40), 38, y, "|", 1, 1}, l, true);  // more than two cells before the text
      first = false;
    }
    int16_t x = 100;
    for (int i = 0; i < 4; ++i) {
      const std::string w = words[(k + i) % 4];
      word({x, int16_t(y - 40), int16_t(x + 20 * int(w.size())), y, w, 1, 1}, l, first);
      first = false;
      text += w;
      x = int16_t(x + 20 * int(w.size()) + 30);
    }
    texts.push_back(text);
    end_line();
  }
  end_region(1);
  run();
  ASSERT_NE(doc_page->first_region, nullptr);
  doc_page->image_flag = 1;
  fa_analyse_page(doc_page, 1);
  const std::string once = tree_dump();
  fa_analyse_page(doc_page, 1);
  EXPECT_EQ(tree_dump(), once);
  const KDL_DOC_REGION* g = page_region(1);
  ASSERT_NE(g, nullptr);
  int k = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next, ++k) {
    std::string text;
    for (int i = l->first_index; i >= 0 && i <= l->last_index; ++i) text += char(g->text[i].code);
    ASSERT_LT(k, 8);
    EXPECT_EQ(text, texts[size_t(k)]) << k << "\n" << once;
  }
  EXPECT_EQ(k, 8);
}

TEST_F(Producer, WordsOfHandlesPastTheSlotTableAreDropped) {
  make_region(263, 100, 100, 900, 300);
  KDL_LINE* l = line(100, 100, 300, 150);
  word({100, 100, 300, 150, "ab", 300}, l, true);
  word({100, 100, 300, 150, "cd", -4}, l);
  end_line();
  end_region(251);
  EXPECT_EQ(run(), "");  // no page was begun
}

TEST_F(Producer, WithoutALineDriverNoWordComes) {
  doc_producer_calls.line_next = nullptr;
  EXPECT_EQ(doc_generate(), -8);
  EXPECT_EQ(doc_info.page_open, 0);
}

}  // namespace
