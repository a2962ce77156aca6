// Words with e grave, i acute and i diaeresis rendered with real fonts
// (held-out faces and one of the training faces, 9 to 12 points at 300 dpi)
// through the fragment builder and the segmentation step with the engine's
// classifier and english.lc: the accented letters as read with the accent
// decision (a language whose bit is 0x1000 loaded) and without it (the same
// pack as language 0).
#include <gtest/gtest.h>

#include <api/iop.h>
#include <core/bytebuf.h>
#include <recog/cellgrid.h>
#include <recog/classify.h>
#include <recog/lang.h>
#include <recog/lexicon.h>
#include <recog/template.h>
#include <recog/wordpass.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>

#include "lcwrite.h"
#include "wordseg_support.h"

namespace {

class AccentEnv : public WordEnv {
 public:
  void SetUp() override {
    WordEnv::SetUp();
    ASSERT_EQ(cls_lang_pools_init(), 0);
    ASSERT_EQ(lex_init(), 0);
  }
  void TearDown() override {
    cls_lang_remove_all();
    WordEnv::TearDown();
  }
};
const bool registered = (::testing::AddGlobalTestEnvironment(new AccentEnv), true);

// english.lc loaded as language `number`; its bit, or the load's error.
int32_t load_english(int number) {
  std::ifstream in(KREL_ENGLISH_LC, std::ios::binary);
  std::vector<uint8_t> pack{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (pack.size() < 24) return -1;
  const std::vector<uint8_t> head = lc_header(number);
  std::copy(head.begin(), head.end(), pack.begin());
  KDL_BYTEBUF buf;
  BytebufInit(&buf, pack.data(), int32_t(pack.size()), int32_t(pack.size()));
  buf.end = 1;
  KDL_IOP iop;
  SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
  return D_AddLanguage(&iop);
}

// A text rendered on one baseline at 300 dpi.
struct Rendered {
  Bitmap bm{1600, 200};
  int glyphs = 0;
  bool ok = false;
  Rendered(const char* font, const std::string& text, int pt) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return;
    FT_Face face;
    if (FT_New_Face(lib, font, 0, &face) == 0) {
      ok = FT_Set_Char_Size(face, 0, pt * 64, 300, 300) == 0;
      int pen = 20;
      for (size_t i = 0; ok && i < text.size(); i++) {
        if (FT_Load_Char(face, uint8_t(text[i]), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
          ok = false;
          break;
        }
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        for (int y = 0; y < int(b.rows); y++)
          for (int x = 0; x < int(b.width); x++)
            if (b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8))) {
              const int X = pen + g->bitmap_left + x, Y = 120 - g->bitmap_top + y;
              if (X >= 0 && Y >= 0 && X < bm.width && Y < bm.height) bm.set(X, Y);
            }
        pen += int(g->advance.x >> 6) + 4;
        glyphs++;
      }
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }
};

class AccentWords : public ::testing::Test {
 protected:
  void SetUp() override {
    template_page_300();
    seg_page_setup();
    word_page_setup();
    seg_calls = seg_calls_default;
  }
  void TearDown() override {
    seg_calls = seg_calls_default;
    tmpl_slots_reset();
    tmpl_current = nullptr;
    cls_lang_remove_all();
  }
};

bool accented(uint8_t c) {
  return c == 0xE8 || c == 0xC8 || c == 0xED || c == 0xCD || c == 0xEF || c == 0xCF;
}

// The accented letters of the words read right, as language `number`.
int accents_read(int number, int* total) {
  static const char* const kFonts[] = {
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  static const std::string kWords[] = {
      "cr\xe8me", "na\xefve", "pa\xeds", "fid\xe8le", "ma\xefs", "\xe8re", "\xcd" "DOLO", "NA\xcf" "F", "\xc8RE",
  };
  const int32_t bit = load_english(number);
  EXPECT_EQ(bit, 1 << number);
  int right = 0;
  *total = 0;
  for (const char* font : kFonts)
    for (int pt : {9, 10, 12})
      for (const std::string& text : kWords) {
        Rendered r(font, text, pt);
        EXPECT_TRUE(r.ok) << font;
        Fragments frags(r.bm);
        std::vector<KDL_FRAGMENT*> fs = frags.list;
        frags.list.clear();
        std::sort(fs.begin(), fs.end(), [](const KDL_FRAGMENT* a, const KDL_FRAGMENT* b) {
          return a->box.left < b->box.left || (a->box.left == b->box.left && a->box.top < b->box.top);
        });
        Word w(fs);
        KDL_CLUSTER* slot = &w.c;
        seg_build_word(&slot, 0);
        const std::string got = word_text(&w.c);
        for (size_t i = 0; i < text.size(); i++) {
          if (!accented(uint8_t(text[i]))) continue;
          (*total)++;
          right += got.size() == text.size() && got[i] == text[i];
        }
      }
  D_RemoveLanguage(bit);
  return right;
}

TEST_F(AccentWords, AccentedLettersReadRightInRenderedWords) {
  int without_total, with_total;
  const int without = accents_read(0, &without_total);
  const int with = accents_read(12, &with_total);
  ASSERT_GT(with_total, 0);
  std::printf("accented letters read right in rendered words: %d of %d without the accent decision, %d with it\n",
              without, without_total, with);
  // Measured 57 of 81 both ways: the decision runs only on a box read as
  // one of the six letters, and leaves a wrong case as it is (most misreads
  // here are i diaeresis read as its capital, or e grave as e circumflex).
  EXPECT_GE(with, without);
  EXPECT_GE(100 * with, KREL_BAR_ACCENT_WORDS * with_total);
}

}  // namespace
