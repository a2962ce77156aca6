// The cluster pass on lines rendered with a real font, the text known: the
// boxes sit where the glyphs' ink sits, the line's statistics come from
// its fragments, and the first cut is made where the layout says. The pass
// must end with the words the text has.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "clupass_support.h"
#include "glyphs.h"
#include "recog/lexcheck.h"
#include "recog/sizestats.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(new ClupassEnv);

// "into" and "garden" are words; their parts are not.
const std::vector<LexWord> kWords = {
    {"we", 1}, {"went", 1}, {"into", 1}, {"the", 1}, {"house", 1}, {"and", 1}, {"under", 1},
    {"stand", 1}, {"understand", 1}, {"garden", 1}, {"it", 1}, {"can", 1},
};

// One glyph's ink box at a pen position.
struct Ink {
  int left, right, top, bottom;
  int advance;
};

class Renderer {
 public:
  explicit Renderer(int pixels) {
    ok_ = !FT_Init_FreeType(&lib_) && !FT_New_Face(lib_, glyph_font_path(), 0, &face_) &&
          !FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels));
  }
  ~Renderer() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  // The ink of the character with the pen at (x, baseline); false for a
  // glyph without ink (its advance still in *out).
  bool ink(uint8_t ch, int x, int baseline, Ink* out) {
    *out = Ink{0, -1, 0, -1, 0};
    if (FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return false;
    const FT_GlyphSlot g = face_->glyph;
    out->advance = int(g->advance.x >> 6);
    const FT_Bitmap& bm = g->bitmap;
    int l = 1 << 20, r = -1, t = 1 << 20, b = -1;
    for (int y = 0; y < int(bm.rows); y++)
      for (int xx = 0; xx < int(bm.width); xx++)
        if (bm.buffer[y * bm.pitch + xx] >= 128) l = std::min(l, xx), r = std::max(r, xx), t = std::min(t, y), b = std::max(b, y);
    if (r < 0) return false;
    out->left = x + g->bitmap_left + l;
    out->right = x + g->bitmap_left + r;
    out->top = baseline - g->bitmap_top + t;
    out->bottom = baseline - g->bitmap_top + b;
    return true;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

class Rendered : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*glyph_font_path()) GTEST_SKIP() << "no font";
    ASSERT_EQ(load_pack(lc_write_pack(clupass_pack(kWords))), 8);
    clupass_region(1, 8);
    Services::install();
    clu_pass_init();
  }
  void TearDown() override {
    clu_pass_calls = CLU_PASS_CALLS{};
    if (cls_lang.bit) D_RemoveLanguage(8);
  }
  // The text rendered at 300 dpi, 10 points (42 pixels to the em): a space
  // is a space, '|' a cut of the first cut inside a word with `extra`
  // pixels of tracking added there, '+' no cut where a space stands.
  KDL_LINE* render(World& w, const std::string& text, int extra, int baseline = 200) {
    Renderer r(42);
    EXPECT_TRUE(r.ok());
    KDL_LINE* line = w.new_line();
    std::vector<BoxSpec> word;
    int x = 40;
    auto flush = [&] {
      if (!word.empty()) w.word(line, word);
      word.clear();
    };
    for (char ch : text) {
      Ink ink;
      if (ch == '|') {
        flush();
        x += extra;
        continue;
      }
      if (ch == ' ' || ch == '+') {
        r.ink(' ', x, baseline, &ink);
        x += ink.advance;
        if (ch == ' ') flush();
        continue;
      }
      if (r.ink(uint8_t(ch), x, baseline, &ink))
        word.push_back({ink.left, ink.right, ink.top, ink.bottom, {{std::string(1, ch), 4200}}});
      x += ink.advance;
    }
    flush();
    word_size_stats(line->first, line->last, &line->size_stats);
    return line;
  }
  // The lexicon step on every word of the line, as the steps run it first.
  static void check(KDL_LINE* line, int kind) {
    for (KDL_CLUSTER* c = line->first; c; c = c == line->last ? nullptr : c->next) {
      c->flags = 0x2 | CLU_WORDS_BUILT;
      lex_check_words(c, kind, 1);
    }
  }
  // Then the pass on every word the pass has not seen.
  static void pass(KDL_LINE* line, int kind) {
    for (KDL_CLUSTER* c = line->first; c;) {
      KDL_CLUSTER* slot = c;
      if (!(c->flags & 0x10)) clu_pass(&slot, kind);
      c = slot == line->last ? nullptr : slot->next;
    }
  }
};

// A gap the first cut misjudged ends as the text says.
TEST_F(Rendered, MisjudgedGaps) {
  struct Case {
    const char* layout;
    int extra;
    const char* text;
  } cases[] = {
      {"we went in|to the house", 6, "we went into the house"},
      {"we went in to the house", 0, "we went in to the house"},
      {"we went gar|den and", 5, "we went garden and"},
      {"we went+into the house", 0, "we went into the house"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layout);
    World w;
    Services::install();
    KDL_LINE* line = render(w, k.layout, k.extra);
    const KDL_SIZE_STATS& st = line->size_stats;
    ASSERT_GT(st.typical_width, 0);
    ASSERT_GT(st.upper_word_gap, 0);
    check(line, 1);
    pass(line, 1);
    EXPECT_EQ(word_texts(line), k.text) << "gap " << st.word_gap << " upper " << st.upper_word_gap << " lower "
                                         << st.lower_word_gap << " width " << st.typical_width;
    dump_line("rendered", line);
  }
}

// A word hyphenated at a line's end and the first word of the next line
// become one lexicon group, the hyphen turned into the soft hyphen, when
// the lexicon knows the word.
TEST_F(Rendered, HyphenatedOverTheLineEnd) {
  struct Case {
    const char *first, *second;
    bool joined;
  } cases[] = {
      {"we can under-", "stand it", true},
      {"we went gar-", "den and", true},
      {"we went gar-", "dom and", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.first) + " / " + k.second);
    World w;
    Services::install();
    KDL_LINE* l1 = render(w, k.first, 0, 200);
    KDL_LINE* l2 = render(w, k.second, 0, 260);
    check(l1, 1);
    check(l2, 1);
    pass(l1, 1);
    pass(l2, 1);
    KDL_CLUSTER* a = l1->last;
    KDL_CLUSTER* b = l2->first;
    KDL_BOX* end = a->boxes;
    while (end->next) end = end->next;
    EXPECT_EQ(end->guesses->text[0], k.joined ? 173 : '-');
    EXPECT_EQ(a->word_hash != 0 && a->word_hash == b->word_hash, k.joined);
    EXPECT_EQ((a->flags & b->flags & CLU_ACCEPTED) != 0, k.joined);
    dump_line("rendered", l1);
    dump_line("rendered", l2);
  }
}

}  // namespace
