// Object lists with the built english.lc loaded: in pass kind 2 a box of
// touching letters that no template reads is cut at its thin columns and
// the pieces are read by the prototype classifier.
#include <api/iop.h>
#include <core/bytebuf.h>
#include <recog/classify.h>
#include <recog/cluster.h>
#include <recog/lang.h>
#include <recog/line.h>

#include <fstream>

#include "fontglyphs.h"
#include "olist_support.h"

namespace {

class WithEnglish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(glyph_engine_start());
    ASSERT_EQ(seg_pools_init(), 0);
    ASSERT_EQ(tmpl_init(), 0);
    std::ifstream in(KREL_ENGLISH_LC, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << KREL_ENGLISH_LC;
    KDL_BYTEBUF buf;
    BytebufInit(&buf, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
    buf.end = 1;
    KDL_IOP iop;
    SetIop(&iop, &buf, IOP_KIND_BYTEBUF);
    ASSERT_EQ(D_AddLanguage(&iop), 1);
  }
  static void TearDownTestSuite() { glyph_engine_stop(); }
  static inline std::vector<uint8_t> bytes;
};

// Serif letters whose feet touch: the columns between them dip to the
// thin level between thick stems. With the line's typical width and
// height of such text the box is cut there, the pieces are read by the
// classifier and the combination makes the word of them.
TEST_F(WithEnglish, KindTwoCutsAtThinColumnsAndReadsThePieces) {
  OlistPage page;  // no templates: the object lists read nothing themselves
  KDL_LINE line{};
  line.size_stats.typical_width = 22;
  line.size_stats.typical_height = 24;
  KDL_CLUSTER cluster{};
  cluster.line = &line;
  for (const char* word : {"nn", "un"}) {
    SCOPED_TRACE(word);
    Ink ink(render_touching(serif_font_path(), word, 42));
    ASSERT_EQ(ink.pieces(), 1u);
    KDL_BOX* pieces = rec_olist_thin_pieces(&cluster, ink.box);
    int n = 0;
    for (KDL_BOX* p = pieces; p; p = p->next) ++n;
    rec_box_chain_free(pieces);
    EXPECT_EQ(n, 2);
    EXPECT_GT(rec_word_olists(ink.box, 550, 2, &cluster), 0);
    ASSERT_NE(ink.box->guesses, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(ink.box->guesses->text), word);
    // Pass kind 0 never cuts: nothing is read without templates.
    Ink again(render_touching(serif_font_path(), word, 42));
    EXPECT_EQ(rec_word_olists(again.box, 550, 0, &cluster), 0);
    EXPECT_EQ(again.box->guesses, nullptr);
  }
  // Stems joined at full height: no thin column, no cut, nothing read.
  Ink solid(render_touching(glyph_font_path(), "nn", 42));
  EXPECT_EQ(rec_olist_thin_pieces(&cluster, solid.box), nullptr);
  EXPECT_EQ(rec_word_olists(solid.box, 550, 2, &cluster), 0);
}

}  // namespace
